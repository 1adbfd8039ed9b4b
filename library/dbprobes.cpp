/*
 * Small probes and one setup step, each on its own query over the caller's connection. A failed
 * prepare or exec reads as "no" (false) or as the caller's fallback, never as an error.
 */
#include "library/db.h"

#include <QSqlQuery>
#include <QVariant>

bool hasMetaKey(const QSqlDatabase &db, const QString &key)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT value FROM meta WHERE key=?")))
        return false;
    q.addBindValue(key);
    return q.exec() && q.next();
}

bool hasColumn(const QSqlDatabase &db, const QString &table, const QString &column)
{
    QSqlQuery q(db);
    // Column 1 of each table_info row is the column's name. An unknown table yields no rows, so
    // the answer is false.
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        return false;
    while (q.next()) {
        if (q.value(1).toString() == column)
            return true;
    }
    return false;
}

qint64 queryNumber(const QSqlDatabase &db, const QString &statement, qint64 fallback)
{
    QSqlQuery q(db);
    if (!q.exec(statement) || !q.next())
        return fallback;
    // A NULL in the first row reads as 0, not as the fallback.
    return q.value(0).toLongLong();
}

bool ensureAlbumArtistTable(const QSqlDatabase &db)
{
    if (!execOn(db,
                "CREATE TABLE IF NOT EXISTS album_artist(dir TEXT NOT NULL, akey TEXT NOT NULL, name TEXT NOT NULL, "
                "PRIMARY KEY(akey, dir)) WITHOUT ROWID",
                "album_artist"))
        return false;
    // The primary key leads with akey, so lookups by dir alone need this separate index.
    return execOn(db, "CREATE INDEX IF NOT EXISTS i_aa_dir ON album_artist(dir)", "i_aa_dir");
}
