/*
 * Shared helpers for lookups: prepareOrWarn counts every failed prepare in a process-wide atomic
 * and logs the first failure for each label, keeping the labels already warned in a mutex-guarded
 * set, while readBuildStamp reads one value from a table st.
 */
#include "albumdb/matcher/lookups.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace quenlet::mb {

namespace {

std::atomic<int> failures{0};

struct Warned
{
    QMutex mutex;
    QSet<QByteArray> labels;
};

Warned &warned()
{
    static Warned w;
    return w;
}

} // namespace

bool prepareOrWarn(QSqlQuery &query, const QString &sql, const char *label)
{
    if (query.prepare(sql))
        return true;
    failures.fetch_add(1);
    Warned &w = warned();
    QMutexLocker lock(&w.mutex);
    const QByteArray key(label);
    // Labels are never removed, so each one warns at most once per process.
    if (!w.labels.contains(key)) {
        w.labels.insert(key);
        qWarning().noquote() << QStringLiteral("MusicBrainz database: cannot ask about %1 — %2")
                                    .arg(QLatin1String(label), query.lastError().text());
    }
    return false;
}

int lookupFailureCount()
{
    return failures.load();
}

qint64 readBuildStamp(const QSqlDatabase &db, const QString &key)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("select v from st where k=?")))
        return -1;
    q.addBindValue(key);
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

} // namespace quenlet::mb
