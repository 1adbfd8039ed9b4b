#pragma once

// The frame every list model of the window shares: one query job runs on the list models' own
// thread pool on that pool thread's own library connection, and its answer is applied on the GUI
// thread by a queued call. Jobs share no memory with their models: the work function gets copies of
// the parameters, the done function reaches the model through a QPointer it captured.

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QSqlQuery;
class QThreadPool;

// One list-model query. `tag` (Latin-1) names the job and its connection; `work` runs on a pool
// thread with the job's open connection and builds the whole answer; `done` runs on the GUI
// thread with ok = false and a default-made result when the connection could not be opened.
template <typename Result>
struct OffGuiQuery
{
    QByteArray tag;
    std::function<Result(QSqlDatabase)> work;
    std::function<void(bool ok, Result result)> done;
};

namespace quenlet::models {

// The pool every list-model job runs on, made on first use as a child of the application object.
// Its threads never expire, so each keeps its library connection, warm with the pages the lists
// read, for the program's life; the picture and library jobs of the global pool never hold a list
// query back. The program waits for it at quit, before the library closes.
QThreadPool *listQueryPool();

} // namespace quenlet::models

namespace quenlet::models::detail {

// Lets the connection read the library file through a memory mapping. A job may land on any pool
// thread, and a connection that is new or has not read a page yet would otherwise copy every page
// it reads into its own cache first; a search page read on such a connection costs several times
// its usual time. Pages read through the mapping come from the system's file cache, shared by every
// connection of the process.
void mapListConnection(const QSqlDatabase &db);
// "quenlet_<tag>_<thread id in base 16>" for the calling thread.
QString workerConnectionName(const QByteArray &tag);
// Starts the function on listQueryPool() with priority 0.
void startOnListPool(std::function<void()> job);
// The pool-thread half of a job: reserves the crash stack, takes the thread's library connection on
// `path` (libraryDbPath() when empty), and calls `use` with it only when it is open. The connection
// is opened under the job's name on the thread's first job and kept for the next jobs of the
// thread whatever their tag; it is opened again when the path or the file under it changed, and
// closed and removed on this thread when the thread ends. A connection that does not open is not
// kept. Answers whether the connection is open.
bool withWorkerConnection(const QByteArray &tag, const QString &path, const std::function<void(QSqlDatabase)> &use);

} // namespace quenlet::models::detail

namespace quenlet::models {

// One statement of a list job. On the connection a pool thread keeps, a text is prepared once and
// kept for the thread's next jobs: parsing a page's statement costs about a tenth of the page.
// Anywhere else, and while the same text is in use already, it is prepared anew. The statement
// reads forward only, and is finished when this goes, so it holds no read open.
class ListStatement final
{
public:
    ListStatement(const QSqlDatabase &db, const QString &text);
    ~ListStatement();
    ListStatement(const ListStatement &) = delete;
    ListStatement &operator=(const ListStatement &) = delete;

    // The text prepared.
    bool isPrepared() const { return m_prepared; }
    QSqlQuery &query() { return *m_query; }
    // Runs the statement; a kept statement that fails is prepared anew next time.
    bool exec();

private:
    QSqlQuery *m_query = nullptr;
    std::unique_ptr<QSqlQuery> m_own;
    // The kept statement's place in its thread's store, or nullptr.
    void *m_kept = nullptr;
    bool m_prepared = false;
};

} // namespace quenlet::models

// Starts the job and returns at once. GUI thread only. `databasePath` is for tests; the program
// always uses the library database.
template <typename Result>
void runOffGui(OffGuiQuery<Result> query, const QString &databasePath = QString())
{
    quenlet::models::detail::startOnListPool([query = std::move(query), databasePath]() mutable {
        Result result{};
        const bool ok = quenlet::models::detail::withWorkerConnection(
            query.tag, databasePath, [&](QSqlDatabase db) { result = query.work(db); });
        // The answer travels to the GUI thread inside the functor; nothing else is shared.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(query.done), ok, result = std::move(result)]() mutable { done(ok, std::move(result)); },
            Qt::QueuedConnection);
    });
}

template <typename Result>
void runOffGui(const char *tag, std::function<Result(QSqlDatabase)> work, std::function<void(bool, Result)> done,
               const QString &databasePath = QString())
{
    runOffGui(OffGuiQuery<Result>{QByteArray(tag), std::move(work), std::move(done)}, databasePath);
}

// The GUI thread's own library connection ("quenlet"), opened when closed. GUI thread only.
QSqlDatabase libraryDatabase();

// The text itself, or an empty text that is not null: a null text binds as SQL NULL, and a test
// such as ":sf=''" is then never true.
QString nonNullString(const QString &text);
