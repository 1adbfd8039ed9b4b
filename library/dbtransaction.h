#pragma once

#include <QAnyStringView>
#include <QSqlDatabase>
#include <QString>

namespace quenlet {

// Guards one write transaction on the writer's own connection: "BEGIN IMMEDIATE" takes the write
// lock at the start, so a busy library is reported before any work is done. Every statement it
// runs is logged under the writer's label. Ending the guard while it is open rolls back.
// One guard per connection and thread; it does not begin by itself.
class DbTransaction final
{
public:
    DbTransaction(const QSqlDatabase &db, QAnyStringView label);
    ~DbTransaction();
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;

    // Takes the write transaction. On an open guard it only logs a warning and answers false.
    bool begin();
    // Ends it keeping the changes; a refused commit is rolled back and answers false.
    bool commit();
    // Ends it dropping the changes; nothing when not open.
    void rollback();

    bool isOpen() const { return m_open; }

private:
    QSqlDatabase m_db;
    QString m_label;
    bool m_open = false;
};

} // namespace quenlet
