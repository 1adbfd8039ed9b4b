// The library store over real library files: the opening with its flags and search texts, the
// music folder list in memory, the record queries, and the listener's corrections.

#include "library/libraryflags.h"
#include "library/namefold.h"
#include "library/overrides.h"
#include "library/schema/schema.h"
#include "tests/library/storefixture.h"

#include "core/settings.h"

#include <QRegularExpression>
#include <QSignalSpy>

using fixture::column;
using fixture::meta;
using fixture::run;
using fixture::value;
using store::addAlbum;
using store::testDb;
using store::track;

namespace {

// Builds a QString from UTF-8 literal text, which the middle dot in genre labels needs.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Tells whether the schema ladder has a step for version 49; newEmptyLibrary expects a different
// opened state with and without it.
bool ladderHasLocationSteps()
{
    for (const quenlet::schema::Step &step : quenlet::schema::ladder()) {
        if (step.version == 49)
            return true;
    }
    return false;
}

} // namespace

// Each test builds its library file through the store fixture under one Home made at the start,
// and cleanup closes the fixture's connection after every test.
class TestLibraryStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    // Absolute path of the fixture's music folder, or of rel inside it when rel is given.
    QString music(const QString &rel = QString()) const
    {
        return rel.isEmpty() ? m_home->music() : m_home->music() + QLatin1Char('/') + rel;
    }

    // A prepared library with a few records under @1.
    void standardLibrary()
    {
        // The music folder becomes root @1, so stored dirs start with @1 while track paths are
        // absolute. Only the first album has a genre, a year and a cover, which the query tests
        // rely on.
        store::prepareLibrary(music());
        addAlbum({s("@1/Jazz/Blue Train"), s("Blue Train"), s("John Coltrane"),
                  {track(s("Blue Train"), music(s("Jazz/Blue Train/01.flac"))),
                   track(s("Moment's Notice"), music(s("Jazz/Blue Train/02.flac")))},
                  s("Jazz"), 1957, s("@1/Jazz/Blue Train/front.jpg")});
        addAlbum({s("@1/Jazz/Kind of Blue"), s("Kind of Blue"), s("Miles Davis"),
                  {track(s("So What"), music(s("Jazz/Kind of Blue/01.flac")))}});
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        // Closes the fixture's connection after each test, so the next test can delete or rebuild
        // the library file.
        store::closeTestDb();
    }

    // ---- Opening ----

    void newEmptyLibrary()
    {
        store::closeTestDb();
        // Removes the database together with its WAL and shared-memory files, so the Library has
        // to create a brand-new file.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(libraryDbPath() + QString::fromLatin1(suffix));
        auto lib = store::openedLibrary();
        const QSqlDatabase db = testDb();
        // A new file must be in WAL mode and have every table, including both full-text tables.
        // Even so, full-text search stays unready and track search stays owed.
        QCOMPARE(value(db, s("PRAGMA journal_mode")).toString(), s("wal"));
        QVERIFY(hasColumn(db, s("albums"), s("dir")));
        QVERIFY(tableExists(db, s("albums_fts")));
        QVERIFY(tableExists(db, s("tracks_fts")));
        QVERIFY(tableExists(db, s("album_artist")));
        QVERIFY(lib->ftsTablesMade());
        QVERIFY(!quenlet::ftsReady());
        QVERIFY(!quenlet::trackFtsReady());
        // search_version is written at once, fts_version is left absent and track_version is 0;
        // meta reports a missing key as <absent>.
        QCOMPARE(meta(db, "search_version"), s("9"));
        QCOMPARE(meta(db, "fts_version"), s("<absent>"));
        QCOMPARE(meta(db, "track_version"), s("0"));
        QVERIFY(lib->trackSearchOwed());
        QVERIFY(!lib->tidying());
        if (ladderHasLocationSteps()) {
            // With the location steps on the ladder, the schema reaches the current version,
            // location keys are active and there is no note for the listener.
            QCOMPARE(quenlet::schema::schemaVersion(db), quenlet::schema::currentVersion);
            QVERIFY(quenlet::locKeysActive());
            QCOMPARE(lib->dbNote(), QString());
        } else {
            // The location steps are not on the ladder yet: the climb stops below them and says so.
            QCOMPARE(quenlet::schema::schemaVersion(db), 48);
            QVERIFY(!quenlet::locKeysActive());
            QVERIFY(!lib->dbNote().isEmpty());
        }
    }

    void journalThatCannotBeMadeIsNotCalledANetworkDrive()
    {
        store::closeTestDb();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(libraryDbPath() + QString::fromLatin1(suffix));
        // Nothing can keep a log where a folder takes its name: the file cannot be used at all,
        // which is not the slower library of a drive that answers another journal mode.
        const QString wal = libraryDbPath() + s("-wal");
        // A directory named like the WAL file makes the database unusable.
        QVERIFY(QDir().mkpath(wal));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .*library\\.db could not be used \\(")));
        {
            Library lib;
            QVERIFY2(lib.dbNote().startsWith(s("The library file %1 could not be used (").arg(libraryDbPath())),
                     qPrintable(lib.dbNote()));
            QVERIFY(lib.dbNote().endsWith(s("). It has been left as it is.")));
            QVERIFY(!lib.tidyingThreadRunning()); // the opening stopped there
            // Edits on a library that did not open give the not-open message instead of touching
            // anything.
            QCOMPARE(lib.setAlbumTags(s("@1/x"), s("t"), s("a"), s("g")), s("The library database is not open."));
        }
        // Removes the blocking folder so later tests can open the file again.
        QVERIFY(QDir(wal).removeRecursively());
    }

    void preparedLibraryOpensWithoutClimbing()
    {
        standardLibrary();
        // A library prepared at the current version opens with no climb. The folder list is read
        // from table root and is also written back into the folders setting.
        auto lib = store::openedLibrary();
        const QSqlDatabase db = testDb();
        QCOMPARE(quenlet::schema::schemaVersion(db), quenlet::schema::currentVersion);
        QVERIFY(quenlet::locKeysActive());
        QVERIFY(quenlet::schema::genreHidingReady());
        QCOMPARE(lib->dbNote(), QString());
        QVERIFY(!lib->tidying());
        QCOMPARE(lib->folders(), QStringList{music()});
        QCOMPARE(lib->folderKeys(), QStringList{s("@1")});
        QCOMPARE(quenlet::Settings().value(s("library/folders")).toStringList(), QStringList{music()});
        QCOMPARE(lib->albumCount(), 2);
        // The search texts were worked out with the music folders of table root.
        QCOMPARE(meta(db, "search_roots"), s("@1"));
        // The search text folds the title and artist, then the folder words Jazz and Blue Train
        // taken from the dir below @1.
        QCOMPARE(value(db, s("SELECT search FROM albums WHERE dir=?"), {s("@1/Jazz/Blue Train")}).toString(),
                 Library::fold(s("Blue Train John Coltrane Jazz Blue Train")));
        // artist_search holds only the artistKey of the artist.
        QCOMPARE(value(db, s("SELECT artist_search FROM albums WHERE dir=?"), {s("@1/Jazz/Kind of Blue")}).toString(),
                 artistKey(s("Miles Davis")));
    }

    void fullTextReadiness_data()
    {
        // Every row also starts with search_version 9, roots @1 and fts_version 2. A track_version
        // of 4 or none counts as current, and a missing one is then noted as 4; 0 leaves track
        // search owed and unready.
        QTest::addColumn<QString>("trackVersion"); // before the opening; "-" for none
        QTest::addColumn<bool>("ftsReady");
        QTest::addColumn<bool>("trackReady");
        QTest::addColumn<bool>("owed");
        QTest::addColumn<QString>("trackVersionAfter");
        QTest::addRow("current") << "4" << true << true << false << "4";
        QTest::addRow("never noted") << "-" << true << true << false << "4";
        QTest::addRow("owed") << "0" << true << false << true << "0";
    }

    void fullTextReadiness()
    {
        QFETCH(QString, trackVersion);
        QFETCH(bool, ftsReady);
        QFETCH(bool, trackReady);
        QFETCH(bool, owed);
        QFETCH(QString, trackVersionAfter);
        standardLibrary();
        {
            const QSqlDatabase db = testDb();
            QCOMPARE(run(db, s("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version','9'),"
                               "('search_roots','@1'),('fts_version','2')")),
                     QString());
            // A row of - writes no track_version, which tests a library that never noted one.
            if (trackVersion != s("-"))
                QCOMPARE(run(db, s("INSERT OR REPLACE INTO meta(key,value) VALUES('track_version',?)"), {trackVersion}),
                         QString());
        }
        // Search version and roots already match, so the opening must keep fts_version at 2 in
        // every row.
        auto lib = store::openedLibrary();
        QCOMPARE(quenlet::ftsReady(), ftsReady);
        QCOMPARE(quenlet::trackFtsReady(), trackReady);
        QCOMPARE(lib->trackSearchOwed(), owed);
        QCOMPARE(meta(testDb(), "track_version"), trackVersionAfter);
        QCOMPARE(meta(testDb(), "fts_version"), s("2"));
    }

    void searchTextsFollowTheRoots()
    {
        standardLibrary();
        {
            const QSqlDatabase db = testDb();
            QCOMPARE(run(db, s("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version','9'),"
                               "('search_roots','@1'),('fts_version','2'),('track_version','4')")),
                     QString());
            // Marks every search text, so any recomputation would show.
            QCOMPARE(run(db, s("UPDATE albums SET search='untouched'")), QString());
        }
        // Opened and closed at once: with matching roots the marks must survive.
        store::openedLibrary().reset();
        QCOMPARE(column(testDb(), s("SELECT DISTINCT search FROM albums")), QStringList{s("untouched")});

        // A second music folder changes the roots text: every search text is worked out again.
        QCOMPARE(run(testDb(), s("INSERT INTO root(dir,pos) VALUES('@1/Jazz',1)")), QString());
        auto lib = store::openedLibrary();
        QCOMPARE(meta(testDb(), "search_roots"), s("@1\n@1/Jazz"));
        QCOMPARE(meta(testDb(), "fts_version"), s("<absent>"));
        QVERIFY(!quenlet::ftsReady());
        QCOMPARE(value(testDb(), s("SELECT search FROM albums WHERE dir=?"), {s("@1/Jazz/Kind of Blue")}).toString(),
                 Library::fold(s("Kind of Blue Miles Davis Jazz Kind of Blue")));
    }

    void searchRootsNotedWithoutRecomputing()
    {
        standardLibrary();
        // search_roots is missing while search_version and fts_version match, so the opening only
        // notes the roots text and keeps both the marks and fts_version.
        QCOMPARE(run(testDb(), s("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version','9'),"
                                 "('fts_version','2')")),
                 QString());
        QCOMPARE(run(testDb(), s("UPDATE albums SET search='untouched'")), QString());
        store::openedLibrary().reset();
        QCOMPARE(meta(testDb(), "search_roots"), s("@1"));
        QCOMPARE(meta(testDb(), "fts_version"), s("2"));
        QCOMPARE(column(testDb(), s("SELECT DISTINCT search FROM albums")), QStringList{s("untouched")});
    }

    void newerLibraryIsOnlyShown()
    {
        standardLibrary();
        // A schema_version one past currentVersion makes the file look newer than this code.
        const QString newer = QString::number(quenlet::schema::currentVersion + 1);
        QCOMPARE(run(testDb(), QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('schema_version','%1')").arg(newer)),
                 QString());
        QCOMPARE(run(testDb(), s("UPDATE albums SET search='untouched'")), QString());
        // The setting is removed first, so the check below proves the opening did not write it
        // back.
        quenlet::Settings().remove(s("library/folders"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("newer Quenlet does — no scan from this one")));
        auto lib = store::openedLibrary();
        QVERIFY(quenlet::schema::libraryIsNewer());
        // The opening writes nothing to a newer library, not even the folder setting it derives from it.
        QVERIFY(!quenlet::Settings().contains(s("library/folders")));
        QCOMPARE(lib->dbNote(), quenlet::schema::newerLibraryNote());
        // search_version stays absent and the marks stay, so no recomputation ran on the newer
        // file.
        QCOMPARE(meta(testDb(), "search_version"), s("<absent>"));
        QCOMPARE(column(testDb(), s("SELECT DISTINCT search FROM albums")), QStringList{s("untouched")});
        QCOMPARE(meta(testDb(), "schema_version"), newer);
        lib.reset();
        // The flag outlives the Library, so it is cleared by hand for the tests that follow.
        quenlet::schema::setLibraryIsNewer(false);
    }

    void openFailureLeavesLibraryClosed()
    {
        store::closeTestDb();
        const QString file = m_home->path(s("not-a-folder"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // XDG_DATA_HOME names a regular file, so the connection cannot open; every query and edit
        // must then answer empty or with the not-open message.
        qputenv("XDG_DATA_HOME", QFile::encodeName(file));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] could not open quenlet")));
        {
            Library lib;
            QVERIFY(!lib.tidyingThreadRunning()); // no tidying thread for a closed library
            QCOMPARE(lib.albumByDir(s("@1/x")), QVariantMap());
            QCOMPARE(lib.setAlbumTags(s("@1/x"), s("t"), s("a"), s("g")), s("The library database is not open."));
            QCOMPARE(lib.setTrackTitle(s("@1/x"), 0, s("t")), s("The library database is not open."));
            // The track index is checked before the database: -1 gives Invalid track even when
            // nothing is open.
            QCOMPARE(lib.setTrackTitle(s("@1/x"), -1, s("t")), s("Invalid track."));
        }
        qputenv("XDG_DATA_HOME", saved);
    }

    // ---- The music folder list ----

    void folderListFromSettingsAndRoots()
    {
        standardLibrary();
        auto lib = store::openedLibrary();
        // Blank and whitespace-only entries are dropped on loading. Folders taken from the setting
        // carry no anchor, so their keys are empty.
        quenlet::Settings().setValue(s("library/folders"), QStringList{s("/a"), s("  "), s("/b"), QString()});
        lib->loadFolders();
        QCOMPARE(lib->folders(), (QStringList{s("/a"), s("/b")}));
        QCOMPARE(lib->folderKeys(), (QStringList{QString(), QString()})); // under no anchor

        QSignalSpy changed(lib.get(), &Library::foldersChanged);
        // An empty list leaves the current folders as they are and emits nothing; the single
        // signal counted below comes from the next write.
        lib->writeFolderSetting({});
        QCOMPARE(lib->folders(), (QStringList{s("/a"), s("/b")}));
        QTest::ignoreMessage(QtWarningMsg, "[loc] a music folder whose anchor is missing: @7/x");
        // Keys resolve through their anchors. @7 has none, so it is logged and dropped, and the
        // rest keep their order, Jazz first.
        lib->writeFolderSetting({s("@1/Jazz"), s("@7/x"), s("@1")});
        QCOMPARE(lib->folders(), (QStringList{music(s("Jazz")), music()}));
        QCOMPARE(lib->folderKeys(), (QStringList{s("@1/Jazz"), s("@1")}));
        QCOMPARE(quenlet::Settings().value(s("library/folders")).toStringList(),
                 (QStringList{music(s("Jazz")), music()}));
        QCOMPARE(changed.size(), 1);
        lib->writeFolderSetting({s("@1/Jazz"), s("@1")});
        QCOMPARE(changed.size(), 1); // the same list again: no signal
    }

    // ---- Record queries ----

    void albumByDir()
    {
        standardLibrary();
        // An enrich_album row with not_all_here set, a file and a reason; the map below must
        // report all three.
        QCOMPARE(run(testDb(), s("INSERT INTO enrich_album(dir,not_all_here,nah_file,nah_why) VALUES(?,5,?,?)"),
                     {s("@1/Jazz/Blue Train"), s("@1/Jazz/Blue Train/02.flac"), s("clicks at 0:42")}),
                 QString());
        auto lib = store::openedLibrary();

        const QVariantMap marked = lib->albumByDir(s("@1/Jazz/Blue Train"));
        QCOMPARE(marked.value(s("title")).toString(), s("Blue Train"));
        QCOMPARE(marked.value(s("tracks")).toInt(), 2);
        QCOMPARE(marked.value(s("year")), QVariant(1957));
        QCOMPARE(marked.value(s("notAllHere")), QVariant(true));
        QCOMPARE(marked.value(s("nahClicks")), QVariant(true));
        QCOMPARE(marked.value(s("notAllHereWhy")).toString(), s("clicks at 0:42"));
        // Only the file name comes back, not the stored @1 path.
        QCOMPARE(marked.value(s("notAllHereFile")).toString(), s("02.flac"));
        // The cover key under @1 is resolved to a file URL inside the music folder.
        QCOMPARE(marked.value(s("cover")).toString(),
                 QUrl::fromLocalFile(music(s("Jazz/Blue Train/front.jpg"))).toString());
        // A real path whose key is stored gives the same map.
        QCOMPARE(lib->albumByDir(music(s("Jazz/Blue Train"))), marked);

        const QVariantMap plain = lib->albumByDir(s("@1/Jazz/Kind of Blue"));
        QCOMPARE(plain.value(s("notAllHere")), QVariant(false));
        QVERIFY(!plain.contains(s("nahClicks")));
        QVERIFY(!plain.contains(s("year"))); // NULL year: no key at all
        QCOMPARE(plain.value(s("notAllHereWhy")), QVariant(QString()));
        QCOMPARE(plain.value(s("notAllHereFile")), QVariant(QString()));

        // An empty dir and a path that matches no stored album both give an empty map.
        QCOMPARE(lib->albumByDir(QString()), QVariantMap());
        QCOMPARE(lib->albumByDir(s("/elsewhere/not stored")), QVariantMap());
    }

    void albumsUnder()
    {
        store::prepareLibrary(music());
        // Neighbours whose names only start with Jazz, followed by a space, dash or digit, must
        // not count as under @1/Jazz, and @1/Jazz itself is left out.
        for (const char *dir : {"@1/Jazz", "@1/Jazz/A", "@1/Jazz/B/CD1", "@1/Jazz - Live", "@1/Jazz Live", "@1/Jazz0"})
            addAlbum({s(dir), s(dir), s("X"), {}});
        for (int i = 0; i < 60; ++i)
            addAlbum({s("@1/Many/%1").arg(i, 2, 10, QLatin1Char('0')), s("m"), s("X"), {}});
        auto lib = store::openedLibrary();
        QStringList under;
        for (const QVariant &row : lib->albumsUnder(s("@1/Jazz")))
            under.append(row.toMap().value(s("path")).toString());
        // Only dirs strictly below @1/Jazz are listed, the nested CD1 included.
        QCOMPARE(under, (QStringList{s("@1/Jazz/A"), s("@1/Jazz/B/CD1")}));
        QVERIFY(lib->albumsUnder(s("@1/Jazz")).first().toMap().contains(s("notAllHere")));
        // 60 albums lie under @1/Many but only 50 rows come back, so the list is cut at 50.
        QCOMPARE(lib->albumsUnder(s("@1/Many")).size(), 50);
        // An empty prefix gives nothing rather than every album.
        QCOMPARE(lib->albumsUnder(QString()), QVariantList());
    }

    void tracksFor()
    {
        standardLibrary();
        // This tracklist is a JSON object rather than an array, so it yields no tracks.
        QCOMPARE(run(testDb(), s("INSERT INTO albums(dir,mtime,title,tracklist) VALUES('@1/odd',1,'Odd','{\"a\":1}')")),
                 QString());
        auto lib = store::openedLibrary();
        const QVariantList tracks = lib->tracksFor(s("@1/Jazz/Blue Train"));
        QCOMPARE(tracks.size(), 2);
        QCOMPARE(tracks[1].toMap().value(s("path")).toString(), music(s("Jazz/Blue Train/02.flac")));
        QCOMPARE(tracks[1].toMap().value(s("title")).toString(), s("Moment's Notice"));
        // A real path resolves to the same stored album.
        QCOMPARE(lib->tracksFor(music(s("Jazz/Blue Train"))), tracks);
        QCOMPARE(lib->tracksFor(s("@1/odd")), QVariantList());
        QCOMPARE(lib->tracksFor(s("@1/none")), QVariantList());
    }

    void countAlbums()
    {
        standardLibrary();
        auto lib = store::openedLibrary();
        QCOMPARE(lib->albumCount(), 2);
        QSignalSpy spy(lib.get(), &Library::albumCountChanged);
        // Added behind the open Library's back, so only countAlbums picks it up: it emits once,
        // and a recount with no change emits nothing.
        addAlbum({s("@1/Third"), s("Third"), s("X"), {}});
        lib->countAlbums();
        QCOMPARE(lib->albumCount(), 3);
        QCOMPARE(spy.size(), 1);
        lib->countAlbums();
        QCOMPARE(spy.size(), 1);
    }

    void readAndApplyOverrides()
    {
        store::prepareLibrary(music());
        const QSqlDatabase db = testDb();
        const QString insert = s("INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source) "
                                 "VALUES(?,?,?,?,?,1,?)");
        const QVariant null;
        // Rows for @1/a: the album row has an empty artist, a genre and source mb. Track 0 has
        // only a title, track 1 has an empty title and artist, and track 12 lies beyond the
        // tracklist. Track 2 and the @1/b album row come from source mb-off.
        QCOMPARE(run(db, insert, {s("@1/a"), -1, s("Fixed"), s(""), s("Jazz"), s("mb")}), QString());
        QCOMPARE(run(db, insert, {s("@1/a"), 0, s("First"), null, null, null}), QString());
        QCOMPARE(run(db, insert, {s("@1/a"), 1, s(""), s(""), null, null}), QString());
        QCOMPARE(run(db, insert, {s("@1/a"), 12, s("Beyond"), s("Nobody"), null, null}), QString());
        QCOMPARE(run(db, insert, {s("@1/a"), 2, s("Suggested off"), s("Off"), null, s("mb-off")}), QString());
        QCOMPARE(run(db, insert, {s("@1/b"), -1, s("Off record"), null, null, s("mb-off")}), QString());

        // Rows from mb-off are skipped, so @1/b has no entry and track 2 is absent. Empty track
        // texts count only for the artist, so track 1 is in trackArtists but not in trackTitles.
        const QHash<QString, OverrideEntry> all = Library::readOverrides(db);
        QVERIFY(!all.contains(s("@1/b")));
        const OverrideEntry entry = all.value(s("@1/a"));
        QCOMPARE(entry.title, s("Fixed"));
        QCOMPARE(entry.artist, QString());
        QVERIFY(entry.genreOurs);
        QCOMPARE(entry.trackTitles.keys(), (QList<int>{0, 12}));
        QCOMPARE(entry.trackArtists.keys(), (QList<int>{1, 12}));

        QVariantMap record{{s("title"), s("As read")}, {s("artist"), s("Band")}, {s("genre"), s("Rock")}};
        QVariantList tracks;
        for (int i = 0; i < 10; ++i)
            tracks.append(QVariantMap{{s("title"), s("t%1").arg(i)}, {s("artist"), s("Guest")}});
        record.insert(s("tracklist"), tracks);
        // Fields are replaced only by non-empty corrections, except that an empty track performer
        // removes the key.
        applyOverrides(record, entry);
        QCOMPARE(record.value(s("title")).toString(), s("Fixed"));
        QCOMPARE(record.value(s("artist")).toString(), s("Band")); // an empty correction corrects nothing
        QCOMPARE(record.value(s("genre")).toString(), s("Jazz"));
        QCOMPARE(record.value(s("genreOurs")), QVariant(true));
        const QVariantList after = record.value(s("tracklist")).toList();
        QCOMPARE(after.size(), 10); // the correction for track 12 is ignored
        QCOMPARE(after[0].toMap().value(s("title")).toString(), s("First"));
        QVERIFY(!after[1].toMap().contains(s("artist"))); // an empty performer removes the track's own
        QCOMPARE(after[1].toMap().value(s("title")).toString(), s("t1"));
        QCOMPARE(after[2].toMap().value(s("title")).toString(), s("t2")); // switched off: not applied

        QVariantMap untouched{{s("title"), s("T")}};
        // A default entry changes nothing.
        applyOverrides(untouched, OverrideEntry{});
        QCOMPARE(untouched, (QVariantMap{{s("title"), s("T")}}));
    }

    // ---- Corrections ----

    void correctingARecord()
    {
        standardLibrary();
        const qint64 id = value(testDb(), s("SELECT id FROM albums WHERE dir=?"), {s("@1/Jazz/Blue Train")}).toLongLong();
        // A suggested album title from source mb with its previous value in was; the listener's
        // correction below must clear both.
        QCOMPARE(run(testDb(), s("INSERT INTO overrides(dir,track_index,title,updated_at,source,was) "
                                 "VALUES(?,-1,'Suggested',1,'mb','{\"title\":\"As read\"}')"),
                     {s("@1/Jazz/Blue Train")}),
                 QString());
        // Current meta keeps the full-text tables ready, and the old albums_fts row shows whether
        // the correction rewrites it.
        QCOMPARE(run(testDb(), s("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version','9'),"
                                 "('search_roots','@1'),('fts_version','2'),('track_version','4')")),
                 QString());
        auto lib = store::openedLibrary();
        QCOMPARE(run(testDb(), s("INSERT INTO albums_fts(rowid,search) VALUES(?,'old')"), {id}), QString());
        QVERIFY(quenlet::ftsReady());
        QSignalSpy shelves(lib.get(), &Library::shelvesChanged);

        // Texts are trimmed before storing, a genre of spaces only becomes an empty string, and
        // one shelvesChanged follows the save.
        QCOMPARE(lib->setAlbumTags(s("@1/Jazz/Blue Train"), s("  Blue Train (Mono) "), s(" John Coltrane "), s("   ")),
                 QString());
        QCOMPARE(shelves.size(), 1);
        const QSqlDatabase db = testDb();
        QCOMPARE(value(db, s("SELECT title FROM overrides WHERE dir=? AND track_index=-1"), {s("@1/Jazz/Blue Train")}),
                 QVariant(s("Blue Train (Mono)")));
        // Spaces only: an empty genre is stored, and the record gets the label "Unspecified".
        QCOMPARE(value(db, s("SELECT genre IS NOT NULL AND genre='' FROM overrides WHERE dir=? AND track_index=-1"),
                       {s("@1/Jazz/Blue Train")}),
                 QVariant(1));
        QCOMPARE(value(db, s("SELECT source IS NULL AND was IS NULL FROM overrides WHERE dir=? AND track_index=-1"),
                       {s("@1/Jazz/Blue Train")}),
                 QVariant(1));
        QCOMPARE(value(db, s("SELECT genre FROM albums WHERE id=?"), {id}).toString(), s("Unspecified"));
        // The search text made from the corrected title and artist, which albums and albums_fts
        // must now both hold.
        const QString search = lib->albumSearchText(s("@1/Jazz/Blue Train"), s("Blue Train (Mono)"), s("John Coltrane"));
        QCOMPARE(value(db, s("SELECT title||'|'||search FROM albums WHERE id=?"), {id}).toString(),
                 s("Blue Train (Mono)|") + search);
        QCOMPARE(column(db, s("SELECT search FROM albums_fts WHERE rowid=?"), {id}), QStringList{search});

        // A dir with no album gives this message and emits no signal.
        QCOMPARE(lib->setAlbumTags(s("@1/Gone"), s("t"), s("a"), s("g")), s("That album is no longer in the library."));
        QCOMPARE(shelves.size(), 1);
    }

    void crownLabelAsGenreIsNoChange()
    {
        standardLibrary();
        const QString dir = s("@1/Jazz/Blue Train");
        QCOMPARE(run(testDb(), s("INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,'Soul',1000,1,'tag')"),
                     {dir}),
                 QString());
        // After the tag row, albums shows the joined label, checked here.
        QCOMPARE(value(testDb(), s("SELECT genre FROM albums WHERE dir=?"), {dir}).toString(), s("Jazz · Soul"));
        auto lib = store::openedLibrary();
        // The editor hands back the label it showed, with the title changed.
        QCOMPARE(lib->setAlbumTags(dir, s("Blue Train (Mono)"), s("John Coltrane"), s(" Jazz · Soul ")), QString());
        const QSqlDatabase db = testDb();
        QCOMPARE(column(db, s("SELECT genre FROM album_genre WHERE dir=? AND top=1 ORDER BY genre"), {dir}),
                 (QStringList{s("Jazz"), s("Soul")}));
        QCOMPARE(value(db, s("SELECT genre FROM albums WHERE dir=?"), {dir}).toString(), s("Jazz · Soul"));
        QCOMPARE(value(db, s("SELECT title FROM albums WHERE dir=?"), {dir}).toString(), s("Blue Train (Mono)"));
        QVERIFY(value(db, s("SELECT genre FROM overrides WHERE dir=? AND track_index=-1"), {dir}).isNull());
        // A genre the listener really typed still replaces the rows.
        QCOMPARE(lib->setAlbumTags(dir, s("Blue Train (Mono)"), s("John Coltrane"), s("Soul")), QString());
        const QString typed = value(db, s("SELECT genre FROM overrides WHERE dir=? AND track_index=-1"), {dir}).toString();
        QVERIFY(typed.startsWith(s("Soul")));
        // The typed genre is then the only top row for the album.
        QCOMPARE(column(db, s("SELECT genre FROM album_genre WHERE dir=? AND top=1"), {dir}), QStringList{typed});
    }

    void correctionWithoutFullText()
    {
        standardLibrary();
        auto lib = store::openedLibrary();
        QVERIFY(!quenlet::ftsReady()); // the search texts were just worked out: the full-text tables are owed
        // The title is still saved, and albums_fts gets no row.
        QCOMPARE(lib->setAlbumTags(s("@1/Jazz/Kind of Blue"), s("KoB"), s("Miles"), s("jazz")), QString());
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM albums_fts")), QVariant(0));
        QCOMPARE(value(testDb(), s("SELECT title FROM albums WHERE dir='@1/Jazz/Kind of Blue'")), QVariant(s("KoB")));
    }

    void failedCorrectionChangesNothing()
    {
        standardLibrary();
        QCOMPARE(run(testDb(), s("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version','9'),"
                                 "('search_roots','@1'),('fts_version','2'),('track_version','4')")),
                 QString());
        auto lib = store::openedLibrary();
        QVERIFY(quenlet::ftsReady());
        QCOMPARE(run(testDb(), s("DROP TABLE albums_fts")), QString()); // the last statement will fail
        QSignalSpy shelves(lib.get(), &Library::shelvesChanged);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^setAlbumTags failed: .*albums_fts")));
        // None of the correction's writes remain: no override row, the old title, no Pop genre row
        // and no signal.
        QCOMPARE(lib->setAlbumTags(s("@1/Jazz/Kind of Blue"), s("Changed"), s("Changed"), s("Pop")),
                 s("Could not save the correction."));
        QCOMPARE(shelves.size(), 0);
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM overrides")), QVariant(0));
        QCOMPARE(value(testDb(), s("SELECT title FROM albums WHERE dir='@1/Jazz/Kind of Blue'")),
                 QVariant(s("Kind of Blue")));
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM album_genre WHERE dir='@1/Jazz/Kind of Blue' AND genre='Pop'")),
                 QVariant(0));
    }

    void correctingTracks()
    {
        standardLibrary();
        // A suggested title for track 1 from source mb, with its previous value in was.
        QCOMPARE(run(testDb(), s("INSERT INTO overrides(dir,track_index,title,updated_at,source,was) "
                                 "VALUES('@1/Jazz/Blue Train',1,'Suggested',1,'mb','Moments')")),
                 QString());
        auto lib = store::openedLibrary();
        const QString dir = s("@1/Jazz/Blue Train");
        // -1 is rejected outright, index 2 lies past the two tracks, and an unknown dir is
        // reported as missing from the library.
        QCOMPARE(lib->setTrackTitle(dir, -1, s("x")), s("Invalid track."));
        QCOMPARE(lib->setTrackTitle(dir, 2, s("x")), s("That track is no longer in the album."));
        QCOMPARE(lib->setTrackArtist(dir, 2, s("x")), s("That track is no longer in the album."));
        QCOMPARE(lib->setTrackTitle(s("@1/none"), 0, s("x")), s("That album is no longer in the library."));

        // A performer only: the suggested title of that row stays in force, with its source.
        QCOMPARE(lib->setTrackArtist(dir, 1, s(" Lee Morgan ")), QString());
        QCOMPARE(value(testDb(), s("SELECT artist||'|'||source||'|'||was FROM overrides WHERE dir=? AND track_index=1"),
                       {dir}),
                 QVariant(s("Lee Morgan|mb|Moments")));
        QCOMPARE(lib->tracksFor(dir)[1].toMap().value(s("artist")).toString(), s("Lee Morgan"));

        // Clearing it stores an empty performer and removes the key.
        QCOMPARE(lib->setTrackArtist(dir, 1, s("  ")), QString());
        QCOMPARE(value(testDb(), s("SELECT artist IS NOT NULL AND artist='' FROM overrides WHERE dir=? AND "
                                   "track_index=1"),
                       {dir}),
                 QVariant(1));
        QVERIFY(!lib->tracksFor(dir)[1].toMap().contains(s("artist")));

        // A title: the row becomes the listener's, the track search follows, other keys stay.
        QCOMPARE(lib->setTrackTitle(dir, 1, s(" Moment's Notice (take 2) ")), QString());
        QCOMPARE(value(testDb(), s("SELECT title||'|'||coalesce(source,'-')||'|'||coalesce(was,'-') FROM overrides "
                                   "WHERE dir=? AND track_index=1"),
                       {dir}),
                 QVariant(s("Moment's Notice (take 2)|-|-")));
        const QVariantList tracks = lib->tracksFor(dir);
        QCOMPARE(tracks[1].toMap().value(s("title")).toString(), s("Moment's Notice (take 2)"));
        // Keys the correction does not touch, such as time and path, keep their values.
        QCOMPARE(tracks[1].toMap().value(s("time")).toString(), s("3:00"));
        QCOMPARE(tracks[1].toMap().value(s("path")).toString(), music(s("Jazz/Blue Train/02.flac")));
        // track_search is rebuilt from the corrected tracklist and equals what trackSearchText
        // makes from it.
        QCOMPARE(value(testDb(), s("SELECT track_search FROM albums WHERE dir=?"), {dir}).toString(),
                 trackSearchText(tracks));
        // A performer correction on its own leaves a row without a title.
        QCOMPARE(lib->setTrackArtist(dir, 0, s("Curtis Fuller")), QString());
        QCOMPARE(value(testDb(), s("SELECT title IS NULL FROM overrides WHERE dir=? AND track_index=0"), {dir}),
                 QVariant(1));
    }

    void searchText_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("expected"); // before folding
        // Inside a root, the folder words are the dir below it.
        QTest::addRow("inside a music folder") << "@1/Jazz/Blue Train/CD1" << "T A Jazz Blue Train CD1";
        QTest::addRow("folder words dropped") << "@1/flac/Blue Train/disc" << "T A Blue Train";
        // Outside every root, only the last three folder names count, here Jazz, Blue Train and
        // FLAC, and FLAC is then dropped as a folder word.
        QTest::addRow("outside: the last three") << "/srv/share/rips/Jazz/Blue Train/FLAC" << "T A Jazz Blue Train";
        // With fewer than three names, all are used: srv and Blue Train.
        QTest::addRow("outside, short") << "/srv/Blue Train" << "T A srv Blue Train";
    }

    void searchText()
    {
        QFETCH(QString, dir);
        QFETCH(QString, expected);
        standardLibrary();
        auto lib = store::openedLibrary();
        // Title T and artist A lead, then the folder words, and both sides go through fold.
        QCOMPARE(lib->albumSearchText(dir, s("T"), s("A")), Library::fold(expected));
    }
};

QTEST_GUILESS_MAIN(TestLibraryStore)
#include "tst_librarystore.moc"
