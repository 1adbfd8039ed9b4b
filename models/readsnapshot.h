#pragma once

// One read transaction around the statements of a list job. Outside a transaction each statement
// takes and drops the library's read lock and checks the file for changes on its own, and one page
// asks a hundred small questions; inside one they also all see the same state of the library.

#include <QSqlDatabase>

class ReadSnapshot final
{
public:
    // Opens a savepoint on db, so it nests inside a transaction the caller already holds.
    explicit ReadSnapshot(const QSqlDatabase &db);
    // Ends it. Every query of the job must be finished or gone by then (declare this first).
    ~ReadSnapshot();

    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    QSqlDatabase m_db;
    bool m_open = false;
};
