#pragma once

// Shared by the schema tests: a library file in a temporary folder with the opening's meta table,
// a ladder that stands in for the location-key steps 49 to 54, and small query helpers.

#include "library/db.h"
#include "library/schema/schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <vector>

namespace fixture {

inline QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The real ladder, with stand-ins for versions 49 to 54 (which convert paths to location keys and
// make the tables anchor and root) while the ladder does not have them yet, so a climb can reach
// the current version.
inline const std::vector<quenlet::schema::Step> &fullLadder()
{
    static const std::vector<quenlet::schema::Step> steps = [] {
        std::vector<quenlet::schema::Step> out;
        bool hasLocationSteps = false;
        for (const quenlet::schema::Step &step : quenlet::schema::ladder())
            hasLocationSteps = hasLocationSteps || step.version == 49;
        for (const quenlet::schema::Step &step : quenlet::schema::ladder()) {
            if (step.version == 55 && !hasLocationSteps) {
                out.push_back({49, "noting where each drive of yours is", nullptr,
                               "CREATE TABLE IF NOT EXISTS anchor(id INTEGER PRIMARY KEY, uuid TEXT, inner TEXT NOT "
                               "NULL DEFAULT '', at TEXT NOT NULL)"});
                out.push_back({50, "roots", nullptr,
                               "CREATE TABLE IF NOT EXISTS root(dir TEXT PRIMARY KEY, pos INTEGER NOT NULL)"});
                for (int v = 51; v <= 54; ++v)
                    out.push_back({v, "stand-in", nullptr, "SELECT 1"});
            }
            out.push_back(step);
        }
        return out;
    }();
    return steps;
}

// A connection to a new library file with the opening's meta table.
inline QSqlDatabase openLibrary(const QString &path, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    openDatabase(db, libraryBusyTimeoutMs);
    execOn(db, "PRAGMA journal_mode=WAL", "journal_mode");
    execOn(db, "PRAGMA synchronous=NORMAL", "synchronous");
    execOn(db, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)", "meta");
    return db;
}

inline void closeAll()
{
    for (const QString &name : QSqlDatabase::connectionNames()) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

inline bool climb(const QSqlDatabase &db, int target, QString *error = nullptr)
{
    return quenlet::schema::runLadder(db, fullLadder(), target, {}, error, {});
}

// Runs a statement that must succeed; answers the driver's text when it does not.
inline QString run(const QSqlDatabase &db, const QString &sql, const QVariantList &binds = {})
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        return q.lastError().text() + QStringLiteral(" in ") + sql;
    for (const QVariant &v : binds)
        q.addBindValue(v);
    if (!q.exec())
        return q.lastError().text() + QStringLiteral(" in ") + sql;
    return QString();
}

inline QVariant value(const QSqlDatabase &db, const QString &sql, const QVariantList &binds = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant &v : binds)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return QVariant();
    return q.value(0);
}

inline QStringList column(const QSqlDatabase &db, const QString &sql, const QVariantList &binds = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant &v : binds)
        q.addBindValue(v);
    QStringList out;
    if (!q.exec())
        return out;
    while (q.next())
        out.append(q.value(0).isNull() ? QStringLiteral("<null>") : q.value(0).toString());
    return out;
}

inline QString meta(const QSqlDatabase &db, const char *key)
{
    const QVariant v = value(db, QStringLiteral("SELECT value FROM meta WHERE key=?"), {QString::fromLatin1(key)});
    return v.isValid() ? v.toString() : QStringLiteral("<absent>");
}

inline QString triggerSql(const QSqlDatabase &db, const char *name)
{
    return value(db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?"),
                 {QString::fromLatin1(name)})
        .toString();
}

} // namespace fixture
