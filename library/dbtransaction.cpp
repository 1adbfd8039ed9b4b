/*
 * Implements the write-transaction guard. begin records in m_open whether BEGIN IMMEDIATE took.
 * commit and rollback both clear that flag before sending their statement. The destructor ends
 * whatever is still open by rolling it back.
 */
#include "library/dbtransaction.h"

#include "library/db.h"

#include <QDebug>
#include <QSqlQuery>

namespace quenlet {

DbTransaction::DbTransaction(const QSqlDatabase &db, QAnyStringView label)
    : m_db(db)
    , m_label(label.toString())
{
}

DbTransaction::~DbTransaction()
{
    rollback();
}

bool DbTransaction::begin()
{
    if (m_open) {
        qWarning().noquote() << QStringLiteral("[db] %1: BEGIN inside an open transaction")
                                    .arg(m_label);
        return false;
    }
    m_open = execOn(m_db, "BEGIN IMMEDIATE", m_label);
    return m_open;
}

bool DbTransaction::commit()
{
    if (!m_open)
        return false;
    // The flag drops before COMMIT is sent, so a refused commit followed by the ROLLBACK below
    // leaves the guard closed, and the destructor sends nothing more.
    m_open = false;
    if (execOn(m_db, "COMMIT", m_label))
        return true;
    // Never leave a half-written transaction open on the connection; this result is not logged.
    QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    return false;
}

void DbTransaction::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
}

} // namespace quenlet
