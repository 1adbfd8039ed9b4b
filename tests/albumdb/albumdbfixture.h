#pragma once

// Small helpers the album-database tests share: the sqlite3 tool on a file, damage made with dd, and
// records files made from the generator with a chosen stamp and mark.

#include "albumdbgen.h"

#include "albumdb/store/recordsfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quenlet::testing {

// Runs the sqlite3 tool on the file; its standard output, trimmed. *ok tells whether it exited 0.
inline QString sqliteTool(const QString &path, const QString &sql, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path, sql});
    const bool finished = p.waitForFinished(120000);
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The page size of a database file, from its header.
inline int pageSizeOf(const QString &path)
{
    bool ok = false;
    return sqliteTool(path, QStringLiteral("pragma page_size"), &ok).toInt();
}

// A leaf page of the table (from dbstat), or 0.
inline int leafPageOf(const QString &path, const QString &table, int nth = 0)
{
    return sqliteTool(path, QStringLiteral("select pageno from dbstat where name='%1' and pagetype='leaf' "
                                           "order by pageno limit 1 offset %2")
                                .arg(table)
                                .arg(nth))
        .toInt();
}

// Writes garbage over one page with dd (pages count from 1).
inline bool damagePage(const QString &path, int page)
{
    const int size = pageSizeOf(path);
    if (page < 1 || size <= 0)
        return false;
    QProcess p;
    p.start(QStringLiteral("dd"), {QStringLiteral("if=/dev/urandom"), QStringLiteral("of=") + path,
                                   QStringLiteral("bs=%1").arg(size), QStringLiteral("seek=%1").arg(page - 1),
                                   QStringLiteral("count=1"), QStringLiteral("conv=notrunc")});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small generated database with this stamp.
struct Stamp
{
    QString schema = QStringLiteral("11");
    QString distill = QStringLiteral("20240315-120000");
    QString version = QStringLiteral("7");
    QString epoch = QStringLiteral("0123456789abcdef0123");
};

inline bool makeDatabase(const QString &path, const Stamp &stamp, int releases = 20)
{
    AlbumDbOptions o;
    o.releases = releases;
    o.schema = stamp.schema;
    o.distill = stamp.distill;
    o.dataVersion = stamp.version;
    o.idEpoch = stamp.epoch;
    return writeAlbumDb(path, o);
}

// The records-file name the stamp gives.
inline QString recordsName(const Stamp &stamp)
{
    return QStringLiteral("records-%1-v%2.db").arg(stamp.epoch.left(12), stamp.version);
}

// A mark that agrees with the stamp.
inline mb::OkMark markOf(const Stamp &stamp, bool adopted = false, bool checked = false)
{
    mb::OkMark m;
    m.schema = stamp.schema.toInt();
    m.distill = stamp.distill;
    m.dataVersion = stamp.version.toLongLong();
    m.idEpoch = stamp.epoch;
    m.fold = QStringLiteral("e966d1190dd7");
    m.plainSha256 = adopted ? QString() : QString(64, QLatin1Char('a'));
    m.adopted = adopted;
    m.checked = checked;
    return m;
}

// Makes records/<name> for the stamp, with its mark when marked; its path.
inline QString makeRecordsFile(const Stamp &stamp, bool marked, bool adopted = false, bool checked = false)
{
    const QString path = mb::recordsDir() + QLatin1Char('/') + recordsName(stamp);
    if (!makeDatabase(path, stamp))
        return QString();
    if (marked && !mb::writeOkMark(path, markOf(stamp, adopted, checked)))
        return QString();
    return path;
}

} // namespace quenlet::testing
