// Converting an older library, whose rows hold full paths, to location keys: ladder steps 49 to 54
// on a real library file made by the ladder's own earlier steps, with drives faked by a mount
// table and by-uuid links, and pictures in a real picture cache folder.

#include "core/settings.h"
#include "library/db.h"
#include "library/library.h"
#include "library/libraryflags.h"
#include "library/locations/locations.h"
#include "tests/library/locations/locfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quenlet;
using lfx::s;

namespace {

// One connection name shared by freshOldLibrary, closeDb and the query helpers, so closeDb can
// find that connection and remove it before a new library file is opened under the same name.
const QString &connectionName()
{
    static const QString name = QStringLiteral("conversion");
    return name;
}

// Turns a list of maps into compact JSON text, the form the tracklist column holds in these tests.
// QJsonObject keeps its keys sorted, so the expected track lists below put "path" before "title".
QString json(const QVariantList &list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(list)).toJson(QJsonDocument::Compact));
}

// Returns the first 16 hex characters of the SHA-1 of the text. The Blu-ray choice setting for a
// folder is named bluray/choice/ followed by these characters.
QString sha16(const QString &text)
{
    return libint::sha1Hex(text).left(16);
}

} // namespace

// Each data slot starts from freshOldLibrary. It fills the older tables with full paths, mounts
// fake drives, climbs the schema, and then checks the rows, files, meta keys, settings and log
// lines the conversion left.
class TestLocKeys : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home; // canonical
    // Opened by freshOldLibrary. closeDb closes it and drops it before the next file is made, or
    // before Library opens the file on its own.
    QSqlDatabase m_db;
    // Made once in initTestCase over the sys folder and dropped in cleanupTestCase. Each slot
    // calls mount with pairs of a mount point and the identity that shows up in anchor.uuid.
    std::unique_ptr<lfx::Drives> m_drives;

    // Builds a path under the canonical temporary home. For example, at("media/USB") gives
    // <home>/media/USB.
    QString at(const QString &rel) const { return m_home + QLatin1Char('/') + rel; }

    // Prepares one statement, binds the values by position in order and runs it. On failure, the
    // test fails with the driver's error followed by the SQL text.
    void run(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(m_db);
        QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text() + QStringLiteral(" in ") + sql));
        for (const QVariant &v : binds)
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text() + QStringLiteral(" in ") + sql));
    }

    // Returns the first column of every row as text, with SQL NULL shown as <null>. If the query
    // fails, the list holds only the error text, so a comparison with the expected rows fails and
    // shows the reason.
    QStringList column(const QString &sql)
    {
        QStringList out;
        QSqlQuery q(m_db);
        if (!q.exec(sql))
            return {q.lastError().text()};
        while (q.next())
            out.append(q.value(0).isNull() ? s("<null>") : q.value(0).toString());
        return out;
    }

    QString value(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(m_db);
        q.prepare(sql);
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            return s("<none>");
        return q.value(0).isNull() ? s("<null>") : q.value(0).toString();
    }

    // A new library file at version 48: the older program's tables, full paths and all.
    void freshOldLibrary()
    {
        // The earlier connection is dropped before the file and its WAL and shared-memory side
        // files are deleted, so every slot starts from a new file.
        closeDb();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(libraryDbPath() + QString::fromLatin1(suffix));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName());
        m_db.setDatabaseName(libraryDbPath());
        QVERIFY(openDatabase(m_db, libraryBusyTimeoutMs));
        run(s("PRAGMA journal_mode=WAL"));
        // meta is made before climbing, because climb records schema_version there, as the check
        // two lines down reads.
        run(s("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)"));
        QString error;
        // Runs only the ladder's steps up to 48, which gives the older layout with full paths. The
        // slots then climb from here.
        QVERIFY2(lfx::climb(m_db, 48, &error), qPrintable(error));
        QCOMPARE(value(s("SELECT value FROM meta WHERE key='schema_version'")), s("48"));
    }

    void closeDb()
    {
        // With no connection registered, for example before the first slot, there is nothing to
        // close.
        if (!QSqlDatabase::contains(connectionName()))
            return;
        // The handle is closed and the member reset before removeDatabase, because Qt warns about
        // a connection still in use while a QSqlDatabase copy of it remains.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName());
    }

    // Inserts one album row with fixed filler fields. A null QString cover or familyCover is bound
    // as a typed SQL NULL, not as an empty string. badge defaults to FLAC.
    void addAlbum(const QString &dir, const QVariant &tracklist = QVariant(), const QString &cover = QString(),
                  const QString &badge = s("FLAC"), const QString &familyCover = QString())
    {
        run(s("INSERT INTO albums(dir, mtime, title, artist, badge, cover, family_cover, tracklist, search, "
              "artist_search, first_seen) VALUES(?, 1, 't', 'a', ?, ?, ?, ?, '', '', 1)"),
            {dir, badge, cover.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(cover),
             familyCover.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(familyCover), tracklist});
    }

    // Makes the parent folders and writes a small file. Only the file's place matters, because the
    // conversion is expected to find it or carry it.
    static void writeFile(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("picture");
    }

private slots:
    // The XDG data and config folders point into the temporary home before anything reads them, so
    // the settings and files written here stay under it.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_home = QFileInfo(m_tmp.path()).canonicalFilePath();
        qputenv("XDG_DATA_HOME", QFile::encodeName(at(s("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(at(s("config"))));
        // The picture cache folder that the cache: covers and the carried sleeve files are checked
        // against in oldLibraryConverts.
        Settings().setValue(s("storage/coversDir"), at(s("covers")));
        m_drives = std::make_unique<lfx::Drives>(at(s("sys")));
    }

    void cleanupTestCase()
    {
        closeDb();
        m_drives.reset();
    }

    // Clears the folder setting and the fake media folders between slots, because both outlive a
    // slot. freshOldLibrary resets the library file itself.
    void init()
    {
        Settings().remove(s("library/folders"));
        QDir(at(s("media"))).removeRecursively();
        QDir(at(s("m"))).removeRecursively();
    }

    // Checks a full conversion. Five albums sit on a USB volume and one under a music folder on
    // the root volume. One is in a folder that differs only in letter case, and one is outside
    // every folder. There are also rows in side tables, cached sleeves, scan pace notes and a
    // Blu-ray choice.
    void oldLibraryConverts()
    {
        freshOldLibrary();
        const QString usb = at(s("media/USB"));
        const QString music = usb + s("/Music");
        const QString mMusic = at(s("m/Music"));
        const QString lower = at(s("m/music/x")); // its own folder: names differ in case only
        const QString elsewhere = at(s("elsewhere/C"));
        QStringList albumsOnUsb;
        for (int i = 1; i <= 5; ++i)
            albumsOnUsb.append(music + QStringLiteral("/A%1").arg(i));
        // Only folders are made here. Mount then gives usb its own volume, and everything else
        // falls on /.
        QVERIFY(lfx::makeFolders(albumsOnUsb + QStringList{mMusic + s("/B"), lower}));
        m_drives->mount({{s("/"), s("ROOT")}, {usb, s("USB1")}});
        // The list holds a blank entry and a duplicate with a trailing slash. Only music and
        // mMusic come back as folders at the end, in that order, as root positions 0 and 1.
        Settings().setValue(s("library/folders"), QStringList{music, mMusic, s("  "), mMusic + s("/")});

        // A sleeve taken out of A1's files, cached under the name made from its path.
        const QString oldName = s("em-") + libint::sha1Hex(albumsOnUsb[0]);
        const QString oldBucket = oldName.mid(3, 2);
        writeFile(at(s("covers/")) + oldBucket + s("/") + oldName + s(".jpg"));
        writeFile(at(s("covers/")) + oldBucket + s("/") + oldName + s("-back.png"));
        // A picture already in the cache under some other name. A3's family_cover points to it by
        // file URL.
        writeFile(at(s("covers/ab/mb-x.jpg")));

        // A1 has one track inside its folder and one outside every folder, and a cache: cover
        // named from the old path.
        addAlbum(albumsOnUsb[0],
                 json({QVariantMap{{s("title"), s("one")}, {s("path"), QString(albumsOnUsb[0] + s("/01.flac"))}},
                       QVariantMap{{s("title"), s("two")}, {s("path"), s("/nowhere/zzz.flac")}}}),
                 s("cache:") + oldBucket + s("/") + oldName + s(".jpg"));
        // A2's cover is a file URL inside the album folder and is expected to become a key.
        addAlbum(albumsOnUsb[1], QVariant(), QUrl::fromLocalFile(albumsOnUsb[1] + s("/cover.jpg")).toString());
        // A3's cover lies outside every place and stays. Its family_cover points into the cache
        // and should become cache:ab/mb-x.jpg.
        addAlbum(albumsOnUsb[2], QVariant(), s("file:///outside/pic.jpg"), s("FLAC"),
                 QUrl::fromLocalFile(at(s("covers/ab/mb-x.jpg"))).toString());
        // A4's empty track list stays [] and is not counted among the rewritten records.
        addAlbum(albumsOnUsb[3], s("[]"));
        // A5 is a Blu-ray entry whose bdDisc is the album folder itself. It becomes an empty
        // string, and the stream path becomes relative.
        addAlbum(albumsOnUsb[4],
                 json({QVariantMap{{s("bdDisc"), albumsOnUsb[4]},
                                   {s("path"), QString(albumsOnUsb[4] + s("/BDMV/STREAM/00001.m2ts"))}}}),
                 QString(), s("Blu-ray"));
        // A track name that starts with @ is expected back as ./@odd.flac, so the relative name
        // cannot be read as a key.
        addAlbum(mMusic + s("/B"), json({QVariantMap{{s("path"), QString(mMusic + s("/B/@odd.flac"))}}}));
        // A folder under m/music, which differs from m/Music only in letter case. It gets anchor 4
        // of its own instead of joining anchor 2.
        addAlbum(lower);
        // Lies outside every folder in the setting. It gets anchor 3, with no volume identity and
        // no inner path.
        addAlbum(elsewhere);
        run(s("INSERT INTO album_person(dir, person) VALUES(?, 'p')"), {albumsOnUsb[0]});
        run(s("INSERT INTO overrides(dir, track_index, title, updated_at) VALUES(?, -1, 'T', 1)"),
            {QString(mMusic + s("/B"))});
        run(s("INSERT INTO album_genre(dir, genre) VALUES(?, 'Rock'), (?, 'Jazz')"), {albumsOnUsb[0], lower});
        run(s("INSERT INTO enrich_album(dir, nah_file) VALUES(?, ?)"),
            {albumsOnUsb[2], QString(albumsOnUsb[2] + s("/03.flac"))});
        run(s("INSERT INTO tag_backup(path, saved_at) VALUES(?, 1)"), {QString(albumsOnUsb[3] + s("/01.flac"))});
        run(s("INSERT INTO health(dir, checked_at) VALUES(?, 1)"), {elsewhere});
        // Whatever the earlier steps left in family_dirty is removed, leaving one known row. The
        // end of the slot checks that this row, which is not a path column, comes through
        // unchanged.
        run(s("DELETE FROM family_dirty"));
        run(s("INSERT INTO family_dirty(family) VALUES('f1')"));
        // Pace notes keyed by the SHA-1 of the old music path, plus a stale note already under the
        // new key's hash. Afterwards the new key holds 100, so the old path's value replaces the
        // stale one.
        run(s("INSERT INTO meta(key, value) VALUES(?, '100'), (?, '200'), (?, 'stale')"),
            {QString(s("walk_us:") + libint::sha1Hex(music)), QString(s("read_us:") + libint::sha1Hex(music)),
             QString(s("walk_us:") + libint::sha1Hex(s("@1/Music")))});
        // Blu-ray choice 2 for A5, named from its old path. It should be found again under the
        // key's name.
        Settings().setValue(s("bluray/choice/") + sha16(albumsOnUsb[4]), 2);

        // Index and trigger definitions are taken before the climb, to check that the conversion
        // puts back the same text.
        const QStringList indexesBefore =
            column(s("SELECT name || ':' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"));
        const QStringList triggersBefore = column(
            s("SELECT name || ':' || sql FROM sqlite_master WHERE type='trigger' AND tbl_name='albums' ORDER BY name"));

        // Collects the log lines written during the climbs. The has checks further down read them.
        lfx::LogCapture log;
        QString error;
        // Climbs only to 54, so the index and trigger comparison sees the state right after the
        // conversion steps.
        QVERIFY2(lfx::climb(m_db, 54, &error), qPrintable(error));
        // The conversion set indexes and triggers aside for a while; they stand as they were.
        QCOMPARE(column(s("SELECT name || ':' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND "
                          "tbl_name NOT IN ('anchor','root') ORDER BY name")),
                 indexesBefore);
        // The new anchor and root tables are left out of the index check above, because they did
        // not exist at 48.
        QCOMPARE(column(s("SELECT name || ':' || sql FROM sqlite_master WHERE type='trigger' AND tbl_name='albums' "
                          "ORDER BY name")),
                 triggersBefore);
        // Finishes the ladder. Afterwards exactly the three loc_ flags must be set to 1.
        QVERIFY2(lfx::climb(m_db, schema::currentVersion, &error), qPrintable(error));
        QCOMPARE(value(s("SELECT value FROM meta WHERE key='schema_version'")), QString::number(schema::currentVersion));
        QCOMPARE(column(s("SELECT key || '=' || value FROM meta WHERE key LIKE 'loc_%' ORDER BY key")),
                 QStringList({s("loc_covers=1"), s("loc_keys=1"), s("loc_tracks=1")}));

        // Anchors: the drive as a whole, the music folder on the root volume, and a folder for each
        // stored path outside them (the lower-case folder is a folder of its own).
        QCOMPARE(column(s("SELECT id || '=' || at || '|' || coalesce(uuid,'') || '|' || inner FROM anchor ORDER BY id")),
                 QStringList({QString(s("1=") + usb + s("|USB1|")), QString(s("2=") + mMusic + s("|ROOT|") + mMusic),
                              QString(s("3=") + at(s("elsewhere")) + s("||")),
                              QString(s("4=") + at(s("m/music")) + s("|ROOT|") + at(s("m/music")))}));
        // root keeps the setting's order. The USB music folder is @1/Music at position 0, and the
        // root-volume folder is anchor @2 itself at position 1.
        QCOMPARE(column(s("SELECT dir || '@' || pos FROM root ORDER BY pos")),
                 QStringList({s("@1/Music@0"), s("@2@1")}));
        // A key is the anchor id followed by the rest of the path. For example,
        // <home>/media/USB/Music/A1 under anchor 1 at <home>/media/USB becomes @1/Music/A1.
        QCOMPARE(column(s("SELECT dir FROM albums ORDER BY id")),
                 QStringList({s("@1/Music/A1"), s("@1/Music/A2"), s("@1/Music/A3"), s("@1/Music/A4"), s("@1/Music/A5"),
                              s("@2/B"), s("@4/x"), s("@3/C")}));

        // No path is left anywhere a key belongs.
        for (const QString &table : libint::tablesWithColumn(m_db, s("dir")))
            QCOMPARE(libint::countPathsNotKeys(m_db, table, s("dir")), 0);
        // Side tables keyed by dir take the same keys as the albums rows.
        QCOMPARE(column(s("SELECT dir FROM album_person")), QStringList{s("@1/Music/A1")});
        QCOMPARE(column(s("SELECT dir FROM overrides")), QStringList{s("@2/B")});
        QCOMPARE(column(s("SELECT dir FROM album_genre ORDER BY dir")), QStringList({s("@1/Music/A1"), s("@4/x")}));
        // nah_file holds a file path, and it is rewritten the same way within A3's folder.
        QCOMPARE(column(s("SELECT nah_file FROM enrich_album WHERE nah_file IS NOT NULL")),
                 QStringList{s("@1/Music/A3/03.flac")});
        QCOMPARE(column(s("SELECT path FROM tag_backup")), QStringList{s("@1/Music/A4/01.flac")});
        QCOMPARE(column(s("SELECT dir FROM health")), QStringList{s("@3/C")});
        QCOMPARE(column(s("SELECT family FROM family_dirty")), QStringList{s("f1")});

        // Track lists: relative to the record's folder, or a key; a file outside every anchor stays.
        QCOMPARE(value(s("SELECT tracklist FROM albums WHERE dir='@1/Music/A1'")),
                 s("[{\"path\":\"01.flac\",\"title\":\"one\"},{\"path\":\"/nowhere/zzz.flac\",\"title\":\"two\"}]"));
        // A bdDisc equal to the album folder becomes empty, and the stream file becomes relative
        // to that folder.
        QCOMPARE(value(s("SELECT tracklist FROM albums WHERE dir='@1/Music/A5'")),
                 s("[{\"bdDisc\":\"\",\"path\":\"BDMV/STREAM/00001.m2ts\"}]"));
        QCOMPARE(value(s("SELECT tracklist FROM albums WHERE dir='@2/B'")), s("[{\"path\":\"./@odd.flac\"}]"));
        // An empty list stays as it was.
        QCOMPARE(value(s("SELECT tracklist FROM albums WHERE dir='@1/Music/A4'")), s("[]"));

        // Sleeves: the cached picture carried to the name made from the key, a picture in the
        // music folder as a key, a picture in the cache as "cache:", one outside all as it was.
        const QString newName = s("em-") + libint::sha1Hex(s("@1/Music/A1"));
        const QString newBucket = newName.mid(3, 2);
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/Music/A1'")),
                 QString(s("cache:") + newBucket + s("/") + newName + s(".jpg")));
        QVERIFY(QFile::exists(at(s("covers/")) + newBucket + s("/") + newName + s(".jpg")));
        // The -back picture is carried beside the front one, which is why the log counts 2
        // renamed.
        QVERIFY(QFile::exists(at(s("covers/")) + newBucket + s("/") + newName + s("-back.png")));
        QVERIFY(QFile::exists(at(s("covers/")) + oldBucket + s("/") + oldName + s(".jpg"))); // the old one stays
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/Music/A2'")), s("@1/Music/A2/cover.jpg"));
        QCOMPARE(value(s("SELECT cover FROM albums WHERE dir='@1/Music/A3'")), s("file:///outside/pic.jpg"));
        // A file URL into the picture cache becomes cache: plus its path inside the cache folder.
        QCOMPARE(value(s("SELECT family_cover FROM albums WHERE dir='@1/Music/A3'")), s("cache:ab/mb-x.jpg"));

        // The scan's pace notes and the Blu-ray choice follow the new names.
        QCOMPARE(value(s("SELECT value FROM meta WHERE key=?"), {QString(s("walk_us:") + libint::sha1Hex(s("@1/Music")))}),
                 s("100"));
        QCOMPARE(value(s("SELECT value FROM meta WHERE key=?"), {QString(s("read_us:") + libint::sha1Hex(s("@1/Music")))}),
                 s("200"));
        // The old-path note is removed, not kept beside the new one.
        QCOMPARE(value(s("SELECT count(*) FROM meta WHERE key=?"), {QString(s("walk_us:") + libint::sha1Hex(music))}),
                 s("0"));
        // The Blu-ray choice is now found by the hash of the key.
        QCOMPARE(Settings().value(s("bluray/choice/") + sha16(s("@1/Music/A5"))).toInt(), 2);

        // An anchor on a volume logs that volume's identity. One without a volume is logged as
        // having no lasting identity.
        QVERIFY(log.has(s("[loc] anchor @1 = ") + usb + s(" (volume USB1)")));
        QVERIFY(log.has(s("[loc] anchor @3 = ") + at(s("elsewhere")) + s(" (no lasting identity)")));
        // Two files renamed (the .jpg and the -back.png), and one sleeve, A1's, follows them.
        QVERIFY(log.has(s("[loc] pictures taken from the records' own files: 2 renamed to the new names, 1 sleeves follow")));
        // Three records are rewritten: A1, A5 and B. The one file outside every drive is
        // /nowhere/zzz.flac.
        QVERIFY(log.has(s("[loc] the track lists of 3 records no longer carry the drive's address (1 file(s) outside "
                          "every known drive stay as they were)")));
        // Three sleeves are rewritten: A1's cache: cover, A2's cover and A3's family_cover. A3's
        // own cover is the one left as it was.
        QVERIFY(log.has(
            s("[loc] 3 sleeves no longer carry a drive's or the cache's address (1 outside every known place stay as they were)")));
        QVERIFY(log.has(s("[loc] 1 choice(s) on Blu-ray / DVD-Audio discs carried to the new names")));

        // The library opens with keys in use and its folder list rebuilt from table root.
        closeDb();
        {
            // Library opens the file itself, so the test's connection is closed first. Its folder
            // list comes from root, without the setting's blank and duplicate entries.
            Library lib;
            QVERIFY(locKeysActive());
            QCOMPARE(lib.folders(), QStringList({music, mMusic}));
            QCOMPARE(lib.folderKeys(), QStringList({s("@1/Music"), s("@2")}));
            // Waits up to 20 seconds for Library's tidying thread to finish before Library is
            // destroyed at the end of the block.
            QVERIFY(QTest::qWaitFor([&lib] { return !lib.tidyingThreadRunning(); }, 20000));
        }
    }

    // An empty library still converts. There are no anchors and no roots, all three flags are set,
    // and the logs report counts of 0.
    void emptyLibraryConverts()
    {
        freshOldLibrary();
        m_drives->mount({{s("/"), s("ROOT")}});
        lfx::LogCapture log;
        QString error;
        QVERIFY2(lfx::climb(m_db, schema::currentVersion, &error), qPrintable(error));
        QCOMPARE(value(s("SELECT count(*) FROM anchor")), s("0"));
        QCOMPARE(value(s("SELECT count(*) FROM root")), s("0"));
        QCOMPARE(column(s("SELECT key FROM meta WHERE key LIKE 'loc_%' AND value='1' ORDER BY key")),
                 QStringList({s("loc_covers"), s("loc_keys"), s("loc_tracks")}));
        QVERIFY(log.has(s("[loc] the track lists of 0 records no longer carry the drive's address")));
        QVERIFY(log.has(s("[loc] 0 sleeves no longer carry a drive's or the cache's address")));
        closeDb();
    }

    // A trigger that silently ignores updates keeps one health row from changing. Step 52 finds
    // the path left behind and is rolled back, and the version stays at 51.
    void pathLeftBehindUndoesTheStep()
    {
        freshOldLibrary();
        m_drives->mount({{s("/"), s("ROOT")}});
        const QString folder = at(s("m/Music"));
        QVERIFY(lfx::makeFolders({folder + s("/A")}));
        Settings().setValue(s("library/folders"), QStringList{folder});
        addAlbum(folder + s("/A"));
        run(s("INSERT INTO health(dir, checked_at) VALUES(?, 1)"), {QString(folder + s("/A"))});
        run(s("INSERT INTO family_dirty(family) VALUES('kept')"));
        // Something keeps one row from changing: the step must not claim the library converted.
        run(s("CREATE TRIGGER keep_health BEFORE UPDATE ON health BEGIN SELECT RAISE(IGNORE); END"));

        lfx::LogCapture log;
        QString error;
        // climb reports failure instead of going on past step 52.
        QVERIFY(!lfx::climb(m_db, schema::currentVersion, &error));
        QCOMPARE(value(s("SELECT value FROM meta WHERE key='schema_version'")), s("51"));
        QVERIFY(log.has(s("[loc] paths that did not become keys — the step is undone: health.dir: 1")));
        // No loc_keys flag is written for a step that was rolled back.
        QCOMPARE(value(s("SELECT count(*) FROM meta WHERE key='loc_keys'")), s("0"));
        // Steps 49 to 51 stay done; step 52's rewrites are rolled back.
        QCOMPARE(value(s("SELECT dir FROM albums")), s("@1/A"));
        // health keeps the full path because step 52's rewrite was rolled back. The albums key
        // above comes from the steps that stayed done.
        QCOMPARE(value(s("SELECT dir FROM health")), QString(folder + s("/A")));

        // The next launch tries again.
        run(s("DROP TRIGGER keep_health"));
        // With the trigger gone, the same climb resumes from 51 and completes.
        QVERIFY2(lfx::climb(m_db, schema::currentVersion, &error), qPrintable(error));
        QCOMPARE(value(s("SELECT dir FROM health")), s("@1/A"));
        // The family_dirty row survives both the failed step and the retry.
        QCOMPARE(column(s("SELECT family FROM family_dirty")), QStringList{s("kept")});
        closeDb();
    }

    // The volume mounted at USB2 holds none of the album folders, so the folder is not tied to it.
    // The anchor records the folder itself, with no uuid and no inner path.
    void musicFolderOnADriveWithoutItsRecords()
    {
        freshOldLibrary();
        const QString usb = at(s("media/USB2"));
        const QString folder = usb + s("/Music");
        QVERIFY(lfx::makeFolders({folder}));
        m_drives->mount({{s("/"), s("ROOT")}, {usb, s("OTHER")}});
        Settings().setValue(s("library/folders"), QStringList{folder});
        for (int i = 1; i <= 4; ++i)
            addAlbum(folder + QStringLiteral("/Gone%1").arg(i)); // no such folders on this drive

        lfx::LogCapture log;
        QString error;
        QVERIFY2(lfx::climb(m_db, schema::currentVersion, &error), qPrintable(error));
        QVERIFY(log.has(QStringLiteral("[loc] the drive at %1 does not hold the records of %2 — the folder is noted "
                                       "without a drive, until the right one shows up")
                            .arg(usb, folder)));
        // A single anchor, at the music folder, with an empty uuid and an empty inner path.
        QCOMPARE(column(s("SELECT at || '|' || coalesce(uuid,'') || '|' || inner FROM anchor")),
                 QStringList{QString(folder + s("||"))});
        QCOMPARE(column(s("SELECT dir FROM albums ORDER BY id")),
                 QStringList({s("@1/Gone1"), s("@1/Gone2"), s("@1/Gone3"), s("@1/Gone4")}));
        closeDb();
    }

    // rewriteColumnToKeys on a plain table. Each anchor entry gives an id and, as its last field,
    // a folder. A row takes the longest folder that matches up to a slash, with letter case kept.
    // So /p/q/y goes to @2/y, while /p/qq stays under @1.
    void columnRewriteTakesTheInnermostPlace()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s("rewrite"));
        db.setDatabaseName(at(s("rewrite.db")));
        QVERIFY(openDatabase(db, libraryBusyTimeoutMs));
        {
            QSqlQuery q(db);
            // dir is UNIQUE and is indexed alone, in a pair and in a partial index. The comparison
            // further down shows that every index definition survives the rewrite.
            QVERIFY(q.exec(s("CREATE TABLE t(dir TEXT UNIQUE, other TEXT)")));
            QVERIFY(q.exec(s("CREATE INDEX i_dir ON t(dir)")));
            QVERIFY(q.exec(s("CREATE INDEX i_pair ON t(other, dir)")));
            QVERIFY(q.exec(s("CREATE INDEX i_part ON t(dir) WHERE other IS NULL")));
            QVERIFY(q.exec(s("CREATE INDEX i_other ON t(other)")));
            // The rows cover a near-miss prefix (/px), a case difference (/P/x), an existing key,
            // NULL and a non-ASCII name.
            QVERIFY(q.exec(s("INSERT INTO t(dir) VALUES('/p'), ('/p/x'), ('/px'), ('/P/x'), ('/p/q'), ('/p/q/y'), "
                             "('/p/qq'), ('@9/z'), (NULL), ('/p/\U0001F3B5/a')")));
        }
        const QStringList before = [&db] {
            QStringList out;
            QSqlQuery q(db);
            q.exec(s("SELECT name || ':' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"));
            while (q.next())
                out.append(q.value(0).toString());
            return out;
        }();
        QVERIFY(libint::rewriteColumnToKeys(db, s("t"), s("dir"),
                                            {{1, QString(), QString(), s("/p")}, {2, QString(), QString(), s("/p/q")}}));
        QStringList after;
        QStringList dirs;
        {
            QSqlQuery q(db);
            q.exec(s("SELECT name || ':' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"));
            while (q.next())
                after.append(q.value(0).toString());
            q.exec(s("SELECT coalesce(dir, '<null>') FROM t ORDER BY rowid"));
            while (q.next())
                dirs.append(q.value(0).toString());
        }
        QCOMPARE(after, before);
        QCOMPARE(dirs, QStringList({s("@1"), s("@1/x"), s("/px"), s("/P/x"), s("@2"), s("@2/y"), s("@1/qq"), s("@9/z"),
                                    s("<null>"), s("@1/\U0001F3B5/a")}));
        // An empty anchor list succeeds and changes nothing. The only paths still not keys are /px
        // and /P/x. NULL and @9/z are not counted.
        QVERIFY(libint::rewriteColumnToKeys(db, s("t"), s("dir"), {}));
        QCOMPARE(libint::countPathsNotKeys(db, s("t"), s("dir")), 2);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(s("rewrite"));
    }

    // Blank and null entries are dropped, a trailing slash is removed, and . and .. are resolved.
    // For example, /a/./c/../d gives /a/d.
    void foldersFromTheSetting()
    {
        Settings().setValue(s("library/folders"), QStringList{s("/a/b/"), s(" "), QString(), s("/a/./c/../d")});
        QCOMPARE(libint::foldersFromSettings(), QStringList({s("/a/b"), s("/a/d")}));
    }
};

// The suite runs without a GUI application object.
QTEST_GUILESS_MAIN(TestLocKeys)
#include "tst_lockeys.moc"
