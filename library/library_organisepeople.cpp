// The people index on demand, the uncertain albums and the window-side matcher: the Library's side
// (GUI thread, main connection); the album-database lookups are the librarian's (librarianwork.h).

#include "library/library.h"

#include "library/db.h"
#include "library/dbtransaction.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// The second argument false asks Qt for the already registered main connection without opening it,
// so every caller below tests isOpen itself.
QSqlDatabase mainDb()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

} // namespace

// Null while no librarian work is installed; the callers in this file treat a null matcher as
// having nothing to show.
quenlet::mb::Matcher *Library::matcher()
{
    return m_librarianWork ? m_librarianWork->windowMatcher() : nullptr;
}

// Starts the people index on a librarian thread only when no scan is running and at least one
// matched album (MB_OK with an MBID) still has no album_person row. Otherwise it returns without
// touching the scanning state.
void Library::indexPeople()
{
    if (m_scanning || !m_librarianWork)
        return;
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return;
    const qint64 waiting = ::queryNumber(
        db,
        QStringLiteral("SELECT COUNT(*) FROM enrich_album e WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL "
                       "AND NOT EXISTS (SELECT 1 FROM album_person p WHERE p.dir = e.dir)"),
        0);
    if (waiting <= 0)
        return;
    // m_scanning is set and announced before the thread starts, so a second call made meanwhile
    // stops at the first test.
    m_scanning = true;
    emit scanningChanged();
    startLibrarianThread(
        [this] {
            const int count = m_librarianWork->runIndexPeople(*this);
            // The count is handed back through a queued call, so endIndexPeople runs on the
            // Library's own thread and not on the librarian's.
            QMetaObject::invokeMethod(this, [this, count] { endIndexPeople(count); }, Qt::QueuedConnection);
        },
        "the people index");
}

// Closes what indexPeople opened: the scan progress fields go back to their idle values, then
// progress and scanning are announced in that order.
void Library::endIndexPeople(int count)
{
    qInfo().noquote() << QStringLiteral("[credits] who-plays-on-what: %1 albums indexed").arg(count);
    countCoversLater();
    m_scanning = false;
    m_scanPhase.clear();
    m_scanDone = 0;
    m_scanTotal = 0;
    m_scanEtaSec = -1;
    emit scanProgressChanged();
    emit scanningChanged();
}

// Empty when the main connection is closed or no matcher exists; otherwise the librarian work
// builds the list on the caller's thread with the main connection.
QVariantList Library::uncertainAlbums()
{
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return {};
    quenlet::mb::Matcher *m = matcher();
    if (!m)
        return {};
    return m_librarianWork->uncertainAlbums(db, *m);
}

// Records the listener's answer about the release shown for an uncertain album. It returns true
// only when exactly one MB_MAYBE row with the checked MBID was changed and committed. It returns
// false, with no note, when the guess changed underneath, and it returns whatever noteNotSaved
// gives on a read or write failure.
bool Library::answerUncertain(const QString &dir, bool itIs, const QString &shownMbid)
{
    const QString words = itIs ? tr("«yes, it is that record»") : tr("«no, it is not that record»");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen() || dir.isEmpty())
        return noteNotSaved(words);

    // Reads the album's stored MBID. *ok is false only when the query fails; a missing row or a
    // NULL value gives an empty string.
    const auto storedMbid = [&db, &dir](bool *ok) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        *ok = quenlet::db::run(q, QStringLiteral("SELECT mbid FROM enrich_album WHERE dir=?"), {dir},
                               "answerUncertain: mbid");
        return *ok && q.next() ? q.value(0).toString() : QString();
    };
    bool ok = false;
    const QString seen = storedMbid(&ok);
    if (!ok)
        return noteNotSaved(words);
    // The credits are read before the write lock is taken; the MBID is checked again under it.
    QStringList people;
    // Credits are only looked up for a "yes" with an MBID; for a "no" the list stays empty and no
    // album_person rows are written.
    if (itIs && !seen.isEmpty()) {
        if (quenlet::mb::Matcher *m = matcher())
            people = m_librarianWork->creditedPeople(*m, seen);
    }

    quenlet::DbTransaction tx(db, "answerUncertain");
    if (!tx.begin())
        return noteNotSaved(words);
    const QString now = storedMbid(&ok);
    if (!ok)
        return noteNotSaved(words);
    // The guess on screen may have been cleared or replaced meanwhile: the answer is about the
    // release the listener saw, so a different one (or none) changes nothing and the window reads
    // the list again.
    if (now.isEmpty() || now != seen || (!shownMbid.isEmpty() && shownMbid != now)) {
        tx.rollback();
        return false;
    }
    QSqlQuery q(db);
    if (itIs) {
        // Both updates also require mb_status='MB_MAYBE' and the checked MBID, so an album that is
        // already confirmed or rejected matches no row.
        if (!quenlet::db::run(q,
                              QStringLiteral("UPDATE enrich_album SET mb_status='MB_OK', confidence=1.0, "
                                             "mb_why='confirmed by you' WHERE dir=? AND mb_status='MB_MAYBE' AND mbid=?"),
                              {dir, now}, "answerUncertain: yes"))
            return noteNotSaved(words);
    } else {
        // A "no" clears the MBID and the confidence, which takes the album out of the MB_MAYBE
        // set.
        if (!quenlet::db::run(q,
                              QStringLiteral("UPDATE enrich_album SET mb_status='MB_NOMATCH', mbid=NULL, confidence=0 "
                                             "WHERE dir=? AND mb_status='MB_MAYBE' AND mbid=?"),
                              {dir, now}, "answerUncertain: no"))
            return noteNotSaved(words);
    }
    // Zero rows means the status was no longer MB_MAYBE; the transaction is dropped and the caller
    // sees false, as it does for a changed guess.
    if (q.numRowsAffected() != 1) {
        tx.rollback();
        return false;
    }
    // The same query object is reused for the inserts, so the update's result is released first.
    q.finish();
    for (const QString &person : std::as_const(people)) {
        // INSERT OR IGNORE skips a row that a table constraint would refuse, instead of failing
        // the whole answer.
        if (!quenlet::db::run(q, QStringLiteral("INSERT OR IGNORE INTO album_person(dir, person) VALUES(?,?)"),
                              {dir, person}, "answerUncertain: people"))
            return noteNotSaved(words);
    }
    if (!tx.commit())
        return noteNotSaved(words);
    // Covers are recounted only after the commit, and only a confirmed album starts the sleeve
    // fetch.
    countCoversLater();
    if (itIs)
        startSleeveFetch();
    return true;
}
