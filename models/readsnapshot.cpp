#include "models/readsnapshot.h"

#include <QSqlError>
#include <QSqlQuery>

ReadSnapshot::ReadSnapshot(const QSqlDatabase &db)
    : m_db(db)
{
    if (!m_db.isOpen())
        return;
    QSqlQuery q(m_db);
    m_open = q.exec(QStringLiteral("SAVEPOINT list_read"));
}

ReadSnapshot::~ReadSnapshot()
{
    if (!m_open)
        return;
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("RELEASE list_read")))
        return;
    // A read left open would pin this connection to an old state of the library for every later
    // job of the thread: give it up whole.
    q.exec(QStringLiteral("ROLLBACK TO list_read"));
    q.exec(QStringLiteral("RELEASE list_read"));
}
