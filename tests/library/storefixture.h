#pragma once

#include "core/settings.h"

// Shared by the library store's tests: a home with its own data and settings folders, a library
// file at the current schema with location keys in use (anchor @1 at the music folder), records
// written the way the scan stores them, and a Library made over it once its tidying is done.

#include "library/db.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "tests/library/schemafixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace store {

// Points the data folder and the settings store into a fresh temporary folder. Call before
// anything reads a setting (the settings store fixes its folder at first use).
class Home
{
public:
    Home()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        QDir().mkpath(music());
    }
    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString &rel) const { return m_dir.filePath(rel); }
    QString music() const { return m_dir.filePath(QStringLiteral("music")); }

private:
    QTemporaryDir m_dir;
};

inline const QString fixtureConnection()
{
    return QStringLiteral("store-fixture");
}

// A connection of the test's own to the library file (not the Library's "quenlet").
inline QSqlDatabase testDb()
{
    if (QSqlDatabase::contains(fixtureConnection()))
        return QSqlDatabase::database(fixtureConnection());
    return fixture::openLibrary(libraryDbPath(), fixtureConnection());
}

// The Library's own main connection (GUI thread).
inline QSqlDatabase mainDbForTest()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

inline void closeTestDb()
{
    if (!QSqlDatabase::contains(fixtureConnection()))
        return;
    QSqlDatabase::database(fixtureConnection(), false).close();
    QSqlDatabase::removeDatabase(fixtureConnection());
}

// A new library file at the current version, keys in use, anchor @1 at `musicFolder` and the
// music folders `roots` (keys) in table root. The anchors are loaded into this process too.
inline void prepareLibrary(const QString &musicFolder, const QStringList &roots = {QStringLiteral("@1")})
{
    closeTestDb();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(libraryDbPath() + QString::fromLatin1(suffix));
    QSqlDatabase db = testDb();
    QString error;
    // The climb places anchors for the listed music folders; this fixture places its own.
    const QVariant folders = quenlet::Settings().value(QStringLiteral("library/folders"));
    quenlet::Settings().remove(QStringLiteral("library/folders"));
    const bool climbed = fixture::climb(db, quenlet::schema::currentVersion, &error);
    if (folders.isValid())
        quenlet::Settings().setValue(QStringLiteral("library/folders"), folders);
    QVERIFY2(climbed, qPrintable(error));
    QCOMPARE(fixture::run(db, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('loc_keys','1'),"
                                             "('loc_tracks','1'),('loc_covers','1')")),
             QString());
    QCOMPARE(fixture::run(db, QStringLiteral("INSERT INTO anchor(id,uuid,inner,at) VALUES(1,NULL,'',?)"),
                          {musicFolder}),
             QString());
    for (int i = 0; i < roots.size(); ++i) {
        QCOMPARE(fixture::run(db, QStringLiteral("INSERT INTO root(dir,pos) VALUES(?,?)"), {roots[i], i}), QString());
    }
    QVERIFY(quenlet::libint::loadAnchors(db));
}

struct Album
{
    QString dir; // a key
    QString title;
    QString artist;
    QVariantList tracks; // entries with real paths, as the scan reads them
    QString genre = QStringLiteral("Jazz");
    QVariant year = {};
    QString cover = {};
};

// Writes a record the way the scan stores it (tracklist paths relative to the record's key).
inline qint64 addAlbum(const Album &album)
{
    QSqlDatabase db = testDb();
    const QVariantList stored = quenlet::libint::storeTracklist(album.dir, album.tracks);
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(stored)).toJson(QJsonDocument::Compact));
    const QString error = fixture::run(
        db,
        QStringLiteral("INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,"
                       "year,first_seen,search,artist_search) VALUES(?,1,?,?,?,?,'FLAC','#101010','#c0c0c0',?,?,?,1,'','')"),
        {album.dir, album.title, album.artist, album.genre, album.cover, int(album.tracks.size()), json, album.year});
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    fixture::run(db, QStringLiteral("INSERT OR IGNORE INTO album_genre(dir,genre,share,top,source) VALUES(?,?,1000,1,'tag')"),
                 {album.dir, album.genre});
    return fixture::value(db, QStringLiteral("SELECT id FROM albums WHERE dir=?"), {album.dir}).toLongLong();
}

inline QVariantMap track(const QString &title, const QString &path, const QString &artist = QString())
{
    QVariantMap t{{QStringLiteral("title"), title}, {QStringLiteral("time"), QStringLiteral("3:00")},
                  {QStringLiteral("path"), path}};
    if (!artist.isEmpty())
        t.insert(QStringLiteral("artist"), artist);
    return t;
}

// A Library over the prepared file, returned once its tidying thread has ended.
inline std::unique_ptr<Library> openedLibrary()
{
    closeTestDb();
    auto lib = std::make_unique<Library>();
    if (!QTest::qWaitFor([&lib] { return !lib->tidyingThreadRunning(); }, 20000))
        qWarning("the tidying thread did not end");
    QCoreApplication::processEvents();
    return lib;
}

} // namespace store
