#include "models/offgui.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"

#include <QFile>
#include <QPointer>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>

#include <sys/stat.h>

#include <memory>
#include <unordered_map>

namespace quenlet::models {

QThreadPool *listQueryPool()
{
    // Two threads: a shelf's count and a page, or two models' queries, need not wait for each
    // other; few enough that every list connection soon holds the pages the lists read. Made and
    // used on the GUI thread only.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("quenlet-lists"));
        pool->setMaxThreadCount(2);
        pool->setExpiryTimeout(-1);
    }
    return pool;
}

} // namespace quenlet::models

namespace quenlet::models::detail {

namespace {

// Which file a path names right now: a library file replaced under the same path is another file.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;

    bool operator==(const FileIdentity &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode;
    }
};

FileIdentity identityOf(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, true};
}

// A statement kept on a pool thread's connection.
struct KeptStatement
{
    explicit KeptStatement(const QSqlDatabase &db)
        : query(db)
    {
        query.setForwardOnly(true);
    }

    QSqlQuery query;
    quint64 used = 0;
    bool prepared = false;
    bool busy = false;
};

// The statements of one connection by text; past `cap` the least recently used one not in use goes.
class StatementStore
{
public:
    KeptStatement *take(const QSqlDatabase &db, const QString &text)
    {
        auto it = m_byText.find(text);
        if (it == m_byText.end()) {
            if (m_byText.size() >= cap)
                dropOldest();
            it = m_byText.emplace(text, std::make_unique<KeptStatement>(db)).first;
        }
        KeptStatement *kept = it->second.get();
        if (kept->busy)
            return nullptr;
        kept->busy = true;
        kept->used = ++m_clock;
        return kept;
    }

    void clear() { m_byText.clear(); }

private:
    // Enough for the texts of every list's jobs; each holds a few kilobytes of compiled statement.
    static constexpr size_t cap = 64;

    void dropOldest()
    {
        auto oldest = m_byText.end();
        for (auto it = m_byText.begin(); it != m_byText.end(); ++it) {
            if (!it->second->busy && (oldest == m_byText.end() || it->second->used < oldest->second->used))
                oldest = it;
        }
        if (oldest != m_byText.end())
            m_byText.erase(oldest);
    }

    std::unordered_map<QString, std::unique_ptr<KeptStatement>> m_byText;
    quint64 m_clock = 0;
};

// The pool thread's library connection, kept between jobs: opening one parses the whole schema with
// its many triggers, which costs more than most list queries. Owned and used by this thread only;
// closed and removed when the thread ends. Kept in a QThreadStorage, not thread_local: its cleanup
// runs inside the thread's finish, before a joining wait() returns, so the pool joined at exit never
// removes a connection after Qt's registry is gone.
struct ThreadConnection
{
    QString path;
    FileIdentity identity;
    std::unique_ptr<quenlet::db::WorkerConnection> connection;
    // Declared after the connection: its statements go first.
    StatementStore statements;

    void close()
    {
        statements.clear();
        connection.reset();
    }
};

QThreadStorage<ThreadConnection *> threadConnection;

} // namespace

void mapListConnection(const QSqlDatabase &db)
{
    // Up to this much of the file is read through the mapping; a larger library reads the rest as usual.
    constexpr qint64 mappedBytes = 256LL * 1024 * 1024;
    execOn(db, QStringLiteral("PRAGMA mmap_size=%1").arg(mappedBytes), "mmap_size");
}

QString workerConnectionName(const QByteArray &tag)
{
    const auto id = reinterpret_cast<quintptr>(QThread::currentThreadId());
    return QStringLiteral("quenlet_%1_%2").arg(QString::fromLatin1(tag), QString::number(id, 16));
}

void startOnListPool(std::function<void()> job)
{
    listQueryPool()->start(std::move(job), 0);
}

bool withWorkerConnection(const QByteArray &tag, const QString &path, const std::function<void(QSqlDatabase)> &use)
{
    reserveCrashStack();
    const QString file = path.isEmpty() ? libraryDbPath() : path;
    if (!threadConnection.hasLocalData())
        threadConnection.setLocalData(new ThreadConnection);
    ThreadConnection &kept = *threadConnection.localData();
    const FileIdentity identity = identityOf(file);
    if (kept.connection
        && (kept.path != file || !(kept.identity == identity) || !identity.exists || !kept.connection->isOpen()))
        kept.close();
    if (!kept.connection) {
        // A pool thread runs one job at a time and keeps one connection, so the name is free.
        auto opened = std::make_unique<quenlet::db::WorkerConnection>(workerConnectionName(tag), file);
        if (!opened->isOpen())
            return false;
        mapListConnection(opened->database());
        kept.path = file;
        // Opening may have made the file: its identity is known only now.
        kept.identity = identityOf(file);
        kept.connection = std::move(opened);
    }
    use(kept.connection->database());
    return true;
}

} // namespace quenlet::models::detail

namespace quenlet::models {

ListStatement::ListStatement(const QSqlDatabase &db, const QString &text)
{
    detail::KeptStatement *kept = nullptr;
    if (detail::threadConnection.hasLocalData()) {
        detail::ThreadConnection &thread = *detail::threadConnection.localData();
        if (thread.connection && thread.connection->database().connectionName() == db.connectionName())
            kept = thread.statements.take(db, text);
    }
    if (!kept) {
        m_own = std::make_unique<QSqlQuery>(db);
        m_own->setForwardOnly(true);
        m_prepared = m_own->prepare(text);
        m_query = m_own.get();
        return;
    }
    if (!kept->prepared)
        kept->prepared = kept->query.prepare(text);
    m_kept = kept;
    m_query = &kept->query;
    m_prepared = kept->prepared;
}

ListStatement::~ListStatement()
{
    if (!m_kept)
        return;
    m_query->finish();
    static_cast<detail::KeptStatement *>(m_kept)->busy = false;
}

bool ListStatement::exec()
{
    if (!m_prepared)
        return false;
    const bool ok = m_query->exec();
    if (!ok && m_kept)
        static_cast<detail::KeptStatement *>(m_kept)->prepared = false;
    return ok;
}

} // namespace quenlet::models

QSqlDatabase libraryDatabase()
{
    return QSqlDatabase::database(QStringLiteral("quenlet"));
}

QString nonNullString(const QString &text)
{
    if (!text.isNull())
        return text;
    return QStringLiteral("");
}
