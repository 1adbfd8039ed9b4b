#include "models/offgui.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"

#include <QThread>
#include <QThreadPool>

namespace quenlet::models::detail {

QString workerConnectionName(const QByteArray &tag)
{
    const auto id = reinterpret_cast<quintptr>(QThread::currentThreadId());
    return QStringLiteral("quenlet_%1_%2").arg(QString::fromLatin1(tag), QString::number(id, 16));
}

void startOnGlobalPool(std::function<void()> job)
{
    QThreadPool::globalInstance()->start(std::move(job), 0);
}

bool withWorkerConnection(const QByteArray &tag, const QString &path, const std::function<void(QSqlDatabase)> &use)
{
    reserveCrashStack();
    // A pool thread runs one job at a time, so this name is free until the connection below is
    // removed again; the next job of the same tag on this thread reuses it.
    quenlet::db::WorkerConnection connection(workerConnectionName(tag), path.isEmpty() ? libraryDbPath() : path);
    if (!connection.isOpen())
        return false;
    use(connection.database());
    return true;
}

} // namespace quenlet::models::detail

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
