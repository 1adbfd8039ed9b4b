#include "albumdb/matcher/opening.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace quenlet::mb {

namespace {

// Built once on the first call (C++ runs a function-local static's initializer exactly once, even
// under concurrent first calls) and only read afterwards. The list includes sqlite_sequence and
// the sqlite_stat tables, which SQLite creates by itself.
const QSet<QString> &allowedTables()
{
    static const QSet<QString> names = [] {
        const char *const list[] = {
            "meta", "artist", "artist_name", "role", "album", "album_genre", "genre", "tracklist", "release",
            "discid", "credit", "catno", "photo", "format", "label", "rel_label", "place", "rel_place", "series",
            "rel_series", "remaster", "composition", "composition_parent", "composition_artist",
            "composition_link", "rel_artist", "artist_band", "boxmedium", "album_src", "artist_src", "relmap",
            "rolemap", "fmtmap", "boxdisc", "boxdisc_meta", "durfp", "durfp_meta", "ftx_meta", "tracksbag_meta",
            "ftx", "ftx_data", "ftx_idx", "ftx_config", "ftx_content", "ftx_docsize", "ftg", "ftg_data",
            "ftg_idx", "ftg_config", "ftg_content", "ftg_docsize", "sqlite_sequence", "sqlite_stat1",
            "sqlite_stat4"};
        QSet<QString> set;
        for (const char *name : list)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

// Index names are accepted only together with an allowed table; see checkStructure.
const QSet<QString> &allowedIndexes()
{
    static const QSet<QString> names = [] {
        const char *const list[] = {
            "i_ag_album", "i_ag_genre", "i_aname", "i_artist_name", "i_artist_nocase", "i_bar", "i_ca",
            "i_catno", "i_catno_release", "i_cr", "i_disc", "i_rel_album", "i_rel_artist", "i_rel_dur",
            "i_rel_gid", "i_rl_release", "i_rp_release", "i_rs_release", "i_rm_release", "i_rm_of",
            "i_comp_gid", "i_comp_canon", "i_cp_comp", "i_cp_parent", "i_ca_comp", "i_ca_artist",
            "i_ra_release", "i_ra_artist", "i_ab_artist", "i_ab_band", "i_bm_release", "i_bm_album",
            "i_an_artist"};
        QSet<QString> set;
        for (const char *name : list)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

// Numbers each identStampOfFile connection. fetch_add is atomic, so two threads never receive the
// same name.
std::atomic<int> identSequence{0};

} // namespace

bool checkStructure(QSqlDatabase &db, QString *why)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select type, name, tbl_name, sql from sqlite_master"))) {
        if (why)
            *why = QStringLiteral("its structure cannot be read");
        return false;
    }
    bool any = false;
    // Each row is one schema entry. Views and triggers match neither branch, so allowed stays
    // false and the first one refuses the file.
    while (q.next()) {
        any = true;
        const QString type = q.value(0).toString();
        const QString name = q.value(1).toString();
        const QString table = q.value(2).toString();
        bool allowed = false;
        if (type == QLatin1String("table")) {
            allowed = allowedTables().contains(name);
        } else if (type == QLatin1String("index")) {
            // An index passes only if it sits on an allowed table and either its name is listed or
            // it is an automatic index with NULL SQL text, such as SQLite makes for UNIQUE and
            // PRIMARY KEY constraints.
            allowed = allowedTables().contains(table)
                      && (allowedIndexes().contains(name)
                          || (name.startsWith(QLatin1String("sqlite_autoindex_")) && q.value(3).isNull()));
        }
        if (!allowed) {
            if (why)
                *why = QStringLiteral("it contains a %1 «%2» that Quenlet does not make").arg(type, name.left(60));
            return false;
        }
    }
    // next() returns false both at the end of the rows and on a read error; this check tells the
    // two apart.
    if (!q.isActive() || q.lastError().isValid()) {
        if (why)
            *why = QStringLiteral("its structure cannot be read");
        return false;
    }
    if (!any) {
        if (why)
            *why = QStringLiteral("it is empty");
        return false;
    }
    return true;
}

bool openAlbumDatabase(QSqlDatabase &db, const QString &connectionName, const QString &path, OpenMode mode,
                       QString *why)
{
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    switch (mode) {
    case OpenMode::ReadOnly:
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        break;
    case OpenMode::Writable:
        db.setDatabaseName(path);
        break;
    case OpenMode::Immutable:
        // The immutable flag is only understood as a URI query parameter, so the path becomes a
        // file URL and QSQLITE_OPEN_URI lets SQLite parse it.
        db.setDatabaseName(QUrl::fromLocalFile(path).toString() + QStringLiteral("?immutable=1"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        break;
    }
    // Checked before open() because a read-write SQLite open of a missing path would create an
    // empty file.
    if (!QFileInfo::exists(path)) {
        if (why)
            *why = QStringLiteral("no database at %1").arg(path);
        return false;
    }
    if (!db.open()) {
        if (why)
            *why = db.lastError().text();
        return false;
    }
    bool off = false;
    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("PRAGMA trusted_schema=OFF")) && q.exec(QStringLiteral("PRAGMA trusted_schema"))
            && q.next())
            off = q.value(0).toInt() == 0;
        q.finish();
    }
    if (!off) {
        if (why)
            *why = QStringLiteral("trusted_schema could not be turned off");
        db.close();
        return false;
    }
    QString reason;
    if (!checkStructure(db, &reason)) {
        if (why)
            *why = reason;
        qWarning().noquote() << QStringLiteral("[mb] refused %1: %2").arg(path, reason);
        db.close();
        return false;
    }
    return true;
}

QString readStamp(QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Produces one row holding the present meta keys in key order, joined by " · ". Example: with
    // schema=11 and fold=2 present, the stamp is "fold=2 · schema=11". When none of the keys
    // exists, group_concat gives NULL, which reads as empty, and the release fallback below is
    // used.
    if (q.exec(QStringLiteral("select group_concat(k||'='||v,' · ') from (select key k, coalesce(value,'<κενό>') v "
                              "from meta  where key in ('schema','distill','data_version','id_epoch','fold')  "
                              "order by key)"))
        && q.next()) {
        const QString stamp = q.value(0).toString();
        if (!stamp.isEmpty())
            return stamp;
    }
    // On an empty release table, max(id) is NULL, so the concatenation is NULL and the result is
    // "".
    if (q.exec(QStringLiteral("select 'maxid='||max(id) from release")) && q.next())
        return q.value(0).toString();
    return QString();
}

QString identStampOfFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return QString();
    const QString name = QStringLiteral("quenlet-mb-ident-%1").arg(identSequence.fetch_add(1));
    QString stamp;
    {
        QSqlDatabase db;
        if (openAlbumDatabase(db, name, path, OpenMode::ReadOnly)) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select value from meta where key='schema'")) && q.next()
                && q.value(0).toInt() == currentSchema) {
                // Finishes the schema query so no statement stays active while readStamp runs its
                // own.
                q.finish();
                stamp = readStamp(db);
            }
        }
        // The inner block destroys db and q before removeDatabase; Qt warns that the connection is
        // still in use if a QSqlDatabase for it is still alive.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return stamp;
}

qint64 matcherMmapSize(qint64 fileSize, qint64 physicalMemory)
{
    // Worked numbers, all in bytes. A 2 GiB file with 8 GiB of memory gives cap 1 GiB, so 1 GiB. A
    // 10 MiB file with 16 GiB of memory gives 10 MiB, raised to the 64 MiB floor. An unknown size
    // (0) with 256 MiB of memory gives cap 32 MiB, also raised to 64 MiB.
    constexpr qint64 floor = qint64(64) * 1024 * 1024;
    const qint64 cap = physicalMemory / 8;
    const qint64 chosen = fileSize <= 0 ? cap : std::min(fileSize, cap);
    return std::max(chosen, floor);
}

} // namespace quenlet::mb
