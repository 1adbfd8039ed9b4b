#pragma once

// Shared by the librarian's tests: a small album database written row by row (artists with their
// names and birth dates, releases, credits), MBIDs made from numbers, and a library over the store
// fixture with the librarian installed.

#include "tests/albumdb/albumdbfixture.h"
#include "tests/albumdb/gen/albumdbgen.h"
#include "tests/library/storefixture.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "librarian/install.h"
#include "text/fold.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace libfix {

// A fixed MBID per number.
inline QString mbid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// An album database at `path` with the published schema and only the rows the test adds.
class MiniAlbumDb
{
public:
    explicit MiniAlbumDb(const QString &path, const QString &dataVersion = QStringLiteral("7"),
                         const QString &idEpoch = QStringLiteral("0123456789abcdef0123"))
        : m_path(path)
    {
        quenlet::testing::AlbumDbOptions options;
        options.dataVersion = dataVersion;
        options.idEpoch = idEpoch;
        QString error;
        m_ok = quenlet::testing::writeEmptyAlbumDb(path, options, &error);
        if (!m_ok)
            qWarning("album database: %s", qPrintable(error));
        m_name = QStringLiteral("minidb-%1").arg(quintptr(this));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_ok = m_ok && db.open();
        exec(QStringLiteral("INSERT INTO role(id,name) VALUES(1,'performer'),(2,'producer')"));
    }
    ~MiniAlbumDb()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isValid() const { return m_ok; }
    QString path() const { return m_path; }

    bool exec(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.prepare(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (!q.exec()) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    }
    // An artist (MBID from its id) with its names; born 0 leaves the birth date out.
    bool artist(int id, const QString &name, int born, const QStringList &moreNames = {})
    {
        bool ok = exec(QStringLiteral("INSERT INTO artist(id,gid,name,sort_name,type,life_begin) VALUES(?,?,?,?,1,?)"),
                       {id, quenlet::mb::blobFromUuid(mbid(1000 + id)), name, name,
                        born > 0 ? QVariant(QStringLiteral("%1-05-01").arg(born)) : QVariant()});
        for (const QString &n : QStringList{name} + moreNames)
            ok = ok && exec(QStringLiteral("INSERT INTO artist_name(artist,name) VALUES(?,?)"), {id, n});
        return ok;
    }
    static QString artistMbid(int id) { return mbid(1000 + id); }
    // A release (MBID from its id) of an album; `artists` are its release artists.
    bool release(int id, const QString &artist, const QString &title, const QList<int> &artists = {},
                 int tracks = 2, bool art = true)
    {
        bool ok = exec(QStringLiteral("INSERT INTO album(id,gid,title,artist,type,first_year) VALUES(?,?,?,?,1,2001)"),
                       {id, quenlet::mb::blobFromUuid(mbid(5000 + id)), title, artist});
        ok = ok && exec(QStringLiteral("INSERT INTO release(id,gid,album,artist,artist_id,title,date,ntracks,dur,status,"
                                       "formats,art) VALUES(?,?,?,?,?,?,'2001-02-03',?,300,1,'',?)"),
                        {id, quenlet::mb::blobFromUuid(mbid(id)), id, artist, artists.value(0), title, tracks, art ? 1 : 0});
        for (int a : artists)
            ok = ok && exec(QStringLiteral("INSERT INTO rel_artist(release,artist) VALUES(?,?)"), {id, a});
        return ok;
    }
    bool credit(int release, int artist, int role = 1)
    {
        return exec(QStringLiteral("INSERT INTO credit(release,artist,role) VALUES(?,?,?)"), {release, artist, role});
    }

private:
    QString m_path;
    QString m_name;
    bool m_ok = false;
};

// Makes the records file under dataDir the album database in use for the rest of the process (the
// answer is cached), with a first empty database in it; answers its path. Tests rewrite the file.
inline QString useAlbumDatabaseIn(const QString &dataDir)
{
    quenlet::mb::setDataDir(dataDir);
    QDir().mkpath(quenlet::mb::recordsDir());
    const quenlet::testing::Stamp stamp;
    const QString path = quenlet::mb::recordsDir() + QLatin1Char('/') + quenlet::testing::recordsName(stamp);
    {
        MiniAlbumDb first(path);
    }
    if (!quenlet::mb::writeOkMark(path, quenlet::testing::markOf(stamp)) || !quenlet::mb::setCurrentDatabase(path))
        return QString();
    return quenlet::mb::currentDatabasePath() == path ? path : QString();
}

// A record in the library, identified for sure as release `release` (MBID from the number) and
// derived as the work-ids step leaves it; answers its album id.
inline qint64 identified(const QString &dir, const QString &artist, int release, const QString &title = {})
{
    const qint64 id = store::addAlbum({dir, title.isEmpty() ? dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1) : title,
                                       artist, {store::track(QStringLiteral("One"), dir + QStringLiteral("/1.flac"))}});
    QSqlDatabase db = store::testDb();
    fixture::run(db, QStringLiteral("UPDATE albums SET artist_search=? WHERE id=?"), {artistKey(artist), id});
    const QString error = fixture::run(
        db,
        QStringLiteral("INSERT INTO enrich_album(dir,mbid,mb_status,confidence,derived_from,fetched_at) "
                       "VALUES(?,?,'MB_OK',1.0,?,1) ON CONFLICT(dir) DO UPDATE SET mbid=excluded.mbid, "
                       "mb_status=excluded.mb_status, derived_from=excluded.derived_from"),
        {dir, mbid(release), QString(mbid(release) + QStringLiteral("|1"))});
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return id;
}

} // namespace libfix
