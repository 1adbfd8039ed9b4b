#include "models/readsnapshot.h"

#include "models/offgui.h"

#include <QSqlError>
#include <QSqlQuery>

ReadSnapshot::ReadSnapshot(const QSqlDatabase &db)
    : m_db(db)
{
    if (!m_db.isOpen())
        return;
    quenlet::models::ListStatement open(m_db, QStringLiteral("SAVEPOINT list_read"));
    m_open = open.exec();
}

ReadSnapshot::~ReadSnapshot()
{
    if (!m_open)
        return;
    {
        quenlet::models::ListStatement release(m_db, QStringLiteral("RELEASE list_read"));
        if (release.exec())
            return;
    }
    QSqlQuery q(m_db);
    // A read left open would pin this connection to an old state of the library for every later
    // job of the thread: give it up whole.
    q.exec(QStringLiteral("ROLLBACK TO list_read"));
    q.exec(QStringLiteral("RELEASE list_read"));
}
