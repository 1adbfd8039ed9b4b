// Support of the organising pass kept in the store: asking again about the records that were not
// placed, and the sentence that says why records are not being looked up.

#include "library/library.h"

#include "library/db.h"

#include <QMetaObject>
#include <QSqlQuery>

int Library::forgetUnmatched(const QSqlDatabase &db) const
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    int unplaced = 0;
    if (quenlet::db::run(q, QStringLiteral("SELECT COUNT(*) FROM enrich_album WHERE mb_status IN ('MB_NOMATCH','MB_MAYBE')"),
                         {}, "forgetUnmatched: count")
        && q.next())
        unplaced = q.value(0).toInt();
    q.finish();
    if (unplaced > 0) {
        // Inside the caller's transaction when it has one; a failure is logged and the pass goes on.
        quenlet::db::run(q,
                         QStringLiteral("UPDATE enrich_album SET mb_status=NULL, mbid=NULL, confidence=NULL, names_at=NULL "
                                        "WHERE mb_status IN ('MB_NOMATCH','MB_MAYBE')"),
                         {}, "forgetUnmatched: clear");
    }
    return unplaced;
}

void Library::postIndexProgress(const QString &text)
{
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (m_prepProblem == text)
                return;
            m_prepProblem = text;
            emit prepProblemChanged();
        },
        Qt::QueuedConnection);
}
