// Placing anchors on volumes, the folder rules of this system, the folder-key operations that
// renames and moves share, and the picture cache's paths and stored cover forms.

#include "core/settings.h"
#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "library/db.h"
#include "library/locations/locations.h"
#include "library/locations/pathrules.h"
#include "tests/library/locations/locfixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quenlet;
using lfx::s;

namespace {

using Volumes = libint::Volumes;

// Renders an anchor as "at|uuid|inner" so a test row can state the expected anchor as one text. A
// null uuid or inner prints as nothing, so "no identity" and "empty identity" look the same here.
QString describe(const ::quenlet::loc::Anchor &a)
{
    return QStringLiteral("%1|%2|%3").arg(a.at, a.uuid, a.inner);
}

// Each anchor becomes "@id=at|uuid|inner", joined by spaces in list order. An empty list gives the
// empty text, which lets a list and a re-read table be compared as plain strings.
QString describe(const ::quenlet::loc::AnchorList &list)
{
    QStringList parts;
    for (const auto &a : list)
        parts.append(QStringLiteral("@%1=").arg(a.id) + describe(a));
    return parts.join(QLatin1Char(' '));
}

// A fixed volume table built once, as {mount point, uuid, inner folder}. The entry with an empty
// point is the root volume ROOT. USB is mounted whole at /media/u/USB and also bind-mounted with
// inner /Music at /srv/music. NESTED is mounted inside USB. /mnt/plain has no identity. /mnt/twice
// is listed twice with two different uuids, so the rows can check which one wins.
const Volumes &volumes()
{
    static const Volumes v = {
        {QString(), s("ROOT"), QString()},
        {s("/media/u/USB"), s("USB"), QString()},
        {s("/srv/music"), s("USB"), s("/Music")},
        {s("/media/u/USB/inside"), s("NESTED"), QString()},
        {s("/mnt/plain"), QString(), QString()},
        {s("/mnt/twice"), s("FIRST"), QString()},
        {s("/mnt/twice"), s("SECOND"), QString()},
    };
    return v;
}

} // namespace

// Each private slot is one test case, and a slot ending in _data supplies its rows. All slots
// share one SQLite connection and one temporary home, so tables made by one slot are still there
// for the later slots.
class TestAnchorPlacing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Opened once in initTestCase. The anchor-table tests rebuild their table through
    // resetAnchors. The other tests add their own tables to the same file and leave them there.
    QSqlDatabase m_db;

    // Dropping the table also drops any trigger on it, such as the "refuse" trigger from
    // failedInsertGivesZero. Rebuilding the table restarts the ids at 1, which the expected
    // "@1=..." texts depend on. uuid may be NULL, while inner is never NULL and defaults to the
    // empty text.
    void resetAnchors()
    {
        QSqlQuery q(m_db);
        QVERIFY(q.exec(QStringLiteral("DROP TABLE IF EXISTS anchor")));
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE anchor(id INTEGER PRIMARY KEY, uuid TEXT, inner TEXT NOT NULL "
                                      "DEFAULT '', at TEXT NOT NULL)")));
    }

private slots:
    // The XDG variables are set before the first Settings object is made. That way the settings,
    // and the covers folder stored in them, stay under the temporary home. shardedPath and
    // storedCoverForm later expect exactly this covers folder.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        Settings().setValue(QStringLiteral("storage/coversDir"), m_home.filePath(QStringLiteral("covers")));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("placing"));
        m_db.setDatabaseName(m_home.filePath(QStringLiteral("placing.db")));
        QVERIFY(openDatabase(m_db, libraryBusyTimeoutMs));
    }

    // m_db is closed and emptied before removeDatabase. Qt warns when a connection is removed
    // while a QSqlDatabase handle still refers to it.
    void cleanupTestCase()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("placing"));
    }

    // "exists" is the answer the stubbed existence check gives for every path, and want is
    // "at|uuid|inner". Worked case: /media/u/USBX/a only extends the name USB, so it is not on
    // that volume. It falls to the root volume, and because it exists, the path itself becomes the
    // place and the inner folder. When the check answers false, the root volume lends no identity.
    void candidateAnchor_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("want"); // at|uuid|inner

        QTest::addRow("whole volume at its mount point") << s("/media/u/USB/Music/Rock") << true << s("/media/u/USB|USB|");
        QTest::addRow("the mount point itself") << s("/media/u/USB") << true << s("/media/u/USB|USB|");
        QTest::addRow("bind mount keeps its inner folder") << s("/srv/music/Jazz") << true << s("/srv/music|USB|/Music");
        QTest::addRow("nested mount is the innermost") << s("/media/u/USB/inside/x") << true
                                                        << s("/media/u/USB/inside|NESTED|");
        QTest::addRow("a sibling that only extends the name") << s("/media/u/USBX/a") << true
                                                               << s("/media/u/USBX/a|ROOT|/media/u/USBX/a");
        QTest::addRow("letter case tells folders apart") << s("/media/u/usb/a") << true
                                                          << s("/media/u/usb/a|ROOT|/media/u/usb/a");
        QTest::addRow("volume without identity") << s("/mnt/plain/x") << true << s("/mnt/plain||");
        QTest::addRow("same mount point twice: the first entry") << s("/mnt/twice/y") << true << s("/mnt/twice|FIRST|");
        QTest::addRow("root volume, folder present") << s("/home/u/Music") << true << s("/home/u/Music|ROOT|/home/u/Music");
        QTest::addRow("root volume, folder missing") << s("/home/u/Gone") << false << s("/home/u/Gone||");
        QTest::addRow("relative path lies on no volume") << s("Music/x") << true << s("Music/x||");
    }

    // The existence check is a lambda, so no disk is touched. An id of 0 marks an anchor that has
    // not been stored.
    void candidateAnchor()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(QString, want);
        const auto got = libint::anchorForPath(volumes(), path, [exists](const QString &) { return exists; });
        QCOMPARE(got.id, 0);
        QCOMPARE(describe(got), want);
    }

    // With an empty volume list, even an existing absolute path gets no identity and becomes its
    // own place.
    void noVolumesAtAll()
    {
        QCOMPARE(describe(libint::anchorForPath({}, s("/x/y"), [](const QString &) { return true; })), s("/x/y||"));
    }

    // insertAnchor appends the new anchor to the in-memory list and returns its row id. Each
    // ignoreMessage also makes QTest fail if that info line never appears, so the log texts are
    // part of what is checked.
    void insertReusesAnIdenticalAnchor()
    {
        resetAnchors();
        ::quenlet::loc::AnchorList list;
        QTest::ignoreMessage(QtInfoMsg, "[loc] anchor @1 = /media/u/USB (volume USB)");
        QCOMPARE(libint::insertAnchor(m_db, list, {0, s("USB"), QString(), s("/media/u/USB")}), 1);
        QTest::ignoreMessage(QtInfoMsg, "[loc] anchor @2 = / (no lasting identity)");
        QCOMPARE(libint::insertAnchor(m_db, list, {0, QString(), QString(), QString()}), 2);
        // Exactly the same place, identity and inner: no row written.
        QCOMPARE(libint::insertAnchor(m_db, list, {0, s("USB"), QString(), s("/media/u/USB")}), 1);
        // Another inner path is another anchor.
        QTest::ignoreMessage(QtInfoMsg, "[loc] anchor @3 = /media/u/USB (volume USB)");
        QCOMPARE(libint::insertAnchor(m_db, list, {0, s("USB"), s("/x"), s("/media/u/USB")}), 3);
        // After the reused insert, the list and the table still agree, which shows the reuse added
        // nothing to either.
        QCOMPARE(describe(list), describe(libint::readAnchorTable(m_db)));
        // No identity is stored as NULL, an empty inner as the empty text.
        QSqlQuery q(m_db);
        // The row with no identity must hold NULL in uuid but the empty text in inner.
        QVERIFY(q.exec(QStringLiteral("SELECT uuid IS NULL, inner IS NULL FROM anchor WHERE id=2")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toInt(), 0);
    }

    // The trigger aborts every insert into anchor. insertAnchor must then return 0 and leave the
    // list untouched, and placeAnchor must report failure. The trigger lasts until the next
    // resetAnchors drops the table.
    void failedInsertGivesZero()
    {
        resetAnchors();
        QVERIFY(QSqlQuery(m_db).exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON anchor BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        ::quenlet::loc::AnchorList list;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] loc: anchor failed: .*refused")));
        QCOMPARE(libint::insertAnchor(m_db, list, {0, QString(), QString(), s("/a")}), 0);
        QVERIFY(list.isEmpty());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] loc: anchor failed")));
        QVERIFY(!libint::placeAnchor(m_db, list, volumes(), s("/zz/Music/Album")));
    }

    // Both paths resolve to /media/u/USB on volume USB. The second placement reuses anchor 1
    // instead of writing a second row.
    void placingOnOneVolumeMakesOneAnchor()
    {
        resetAnchors();
        ::quenlet::loc::AnchorList list;
        QVERIFY(libint::placeAnchor(m_db, list, volumes(), s("/media/u/USB/Music/Rock")));
        QVERIFY(libint::placeAnchor(m_db, list, volumes(), s("/media/u/USB/Video")));
        QCOMPARE(describe(libint::readAnchorTable(m_db)), s("@1=/media/u/USB|USB|"));
    }

    // No volumes are given and none of the paths exist. An album folder is anchored at its parent,
    // while a path directly below the root, or a bare name, is anchored at itself.
    void placingOffTheVolumes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("want");
        // Paths that do not exist on disk: the root volume lends no identity.
        QTest::addRow("album folder: anchor at its parent") << s("/zz/Music/Album") << s("@1=/zz/Music||");
        QTest::addRow("right below the root: itself") << s("/zz") << s("@1=/zz||");
        QTest::addRow("a name without folder: itself") << s("zz") << s("@1=zz||");
    }

    // Each row starts from an empty table, so the one anchor is always @1. The list and the stored
    // table must match.
    void placingOffTheVolumes()
    {
        QFETCH(QString, path);
        QFETCH(QString, want);
        resetAnchors();
        ::quenlet::loc::AnchorList list;
        QVERIFY(libint::placeAnchor(m_db, list, {}, path));
        QCOMPARE(describe(list), want);
        QCOMPARE(describe(libint::readAnchorTable(m_db)), want);
    }

    // The first two albums share the anchor /zz/Music. /zz/Musical only extends that name, so it
    // gets a second anchor.
    void siblingAlbumsShareTheirParentsAnchor()
    {
        resetAnchors();
        ::quenlet::loc::AnchorList list;
        QVERIFY(libint::placeAnchor(m_db, list, {}, s("/zz/Music/Album")));
        QVERIFY(libint::placeAnchor(m_db, list, {}, s("/zz/Music/Other")));
        QVERIFY(libint::placeAnchor(m_db, list, {}, s("/zz/Musical/Third")));
        QCOMPARE(describe(libint::readAnchorTable(m_db)), s("@1=/zz/Music|| @2=/zz/Musical||"));
    }

    // The rows show the rule for "inside". Paths are compared after cleaning ("/m/./Music" equals
    // "/m/Music/"). Whole folder names must match, with letter case. "/" holds everything. ".." is
    // resolved first, so "/m/Music/../Video" is outside.
    void pathIsInside_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::addRow("same") << s("/m/Music") << s("/m/Music") << true;
        QTest::addRow("same after cleaning") << s("/m/Music/") << s("/m/./Music") << true;
        QTest::addRow("below") << s("/m/Music") << s("/m/Music/Jazz") << true;
        QTest::addRow("name extends") << s("/m/Music") << s("/m/Musical") << false;
        QTest::addRow("case differs") << s("/m/Music") << s("/m/music/Jazz") << false;
        QTest::addRow("root holds everything") << s("/") << s("/m") << true;
        QTest::addRow("above") << s("/m/Music/Jazz") << s("/m/Music") << false;
        QTest::addRow("dot-dot leaves") << s("/m/Music") << s("/m/Music/../Video") << false;
    }

    void pathIsInside()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(libint::pathIsInside(folder, path), inside);
    }

    // Only "/" counts as the system drive root. A drive letter and the empty text do not.
    void systemDriveRoot()
    {
        QVERIFY(scan::isSystemDriveRoot(s("/")));
        QVERIFY(!scan::isSystemDriveRoot(s("/home")));
        QVERIFY(!scan::isSystemDriveRoot(s("C:")));
        QVERIFY(!scan::isSystemDriveRoot(QString()));
    }

    // The tables are created in reverse order and "health" is left out. pathTables must still list
    // the existing ones in the fixed order of `all`. With true it leaves out the first three
    // (overrides, listener_version, enrich_refused), hence mid(3).
    void pathTablesInTheirOrder()
    {
        const QStringList all = {s("overrides"),    s("listener_version"), s("enrich_refused"), s("enrich_album"),
                                 s("album_genre"),  s("album_person"),     s("enrich_proposal"), s("nah_track"),
                                 s("health"),       s("album_artist"),     s("loudness"),       s("genre_hint_tried"),
                                 s("shelf_seen"),   s("arriving")};
        QSqlQuery q(m_db);
        // Made in another order than the fixed one, one of them missing.
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (*it != QLatin1String("health"))
                QVERIFY(q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1(dir TEXT)").arg(*it)));
        }
        QStringList withoutHealth = all;
        withoutHealth.removeAll(s("health"));
        QCOMPARE(libint::pathTables(m_db, false), withoutHealth);
        QCOMPARE(libint::pathTables(m_db, true), withoutHealth.mid(3));
    }

    // For "@3", the matches are '@3', '@3/x' and '@3/x/y', which makes 3. '@30/x' and '@3x' only
    // extend the key, '@4' is another key, and NULL matches nothing. For "@3/x" the count is 2. A
    // missing table gives -1 and a warning. DELETE keeps the count independent of what the table
    // held before.
    void countUnderFolder()
    {
        QSqlQuery q(m_db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS counted(dir TEXT)")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM counted")));
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO counted VALUES('@3'),('@3/x'),('@3/x/y'),('@30/x'),('@3x'),('@4'),(NULL)")));
        QCOMPARE(libint::countUnderFolder(m_db, s("counted"), s("dir"), s("@3")), 3);
        QCOMPARE(libint::countUnderFolder(m_db, s("counted"), s("dir"), s("@3/x")), 2);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[db\\] move: count failed")));
        QCOMPARE(libint::countUnderFolder(m_db, s("no_such_table"), s("dir"), s("@3")), -1);
    }

    // Only abba becoming ABBA is expected. /m/x appears unchanged in both lists. /m/same is
    // untouched. Other versus other2 differs by more than case. Identical lists give no pairs.
    void caseOnlyRenames()
    {
        using Pairs = QList<QPair<QString, QString>>;
        const QStringList before = {s("/m/abba"), s("/m/x"), s("/m/X"), s("/m/same"), s("/m/Other")};
        const QStringList after = {s("/m/ABBA"), s("/m/x"), s("/m/same"), s("/m/other2")};
        // This system's file systems tell letter cases apart: no folder is a case-only rename.
        QCOMPARE(libint::caseOnlyRenames(before, after, Qt::CaseSensitive), Pairs());
        QCOMPARE(libint::caseOnlyRenames(before, after, Qt::CaseInsensitive), Pairs({{s("/m/abba"), s("/m/ABBA")}}));
        QCOMPARE(libint::caseOnlyRenames(after, after, Qt::CaseInsensitive), Pairs());
    }

    // The settings are written in an inner scope, so that Settings object is gone before the carry
    // runs. Keys under the old disc id are copied to the new id, but a key the new id already has
    // keeps its value (dvda stays 9). The old keys are not removed.
    void carryDiscSettings()
    {
        const QString oldId = s("0123456789abcdef");
        const QString newId = s("fedcba9876543210");
        {
            Settings st;
            st.setValue(s("bluray/choice/") + oldId, 3);
            st.setValue(s("bluray/record/") + oldId + s("/2"), s("stereo"));
            st.setValue(s("dvda/choice/") + oldId, 1);
            st.setValue(s("dvda/choice/") + newId, 9); // already there: stays
            st.setValue(s("bluray/choice/aaaaaaaaaaaaaaaa"), 7);
        }
        QTest::ignoreMessage(QtInfoMsg, "[loc] 2 choice(s) on Blu-ray / DVD-Audio discs carried to the new names");
        libint::carryDiscSettings({{oldId, newId}});
        Settings st;
        QCOMPARE(st.value(s("bluray/choice/") + newId).toInt(), 3);
        QCOMPARE(st.value(s("bluray/record/") + newId + s("/2")).toString(), s("stereo"));
        QCOMPARE(st.value(s("dvda/choice/") + newId).toInt(), 9);
        QCOMPARE(st.value(s("bluray/choice/") + oldId).toInt(), 3); // the old key stays
        // The unrelated disc id's key must not produce any key that merely begins with the new id.
        QVERIFY(!st.contains(s("bluray/choice/fedcba9876543210aaaa")));
        // The second time nothing is left to carry, and nothing is logged.
        lfx::LogCapture log;
        libint::carryDiscSettings({{oldId, newId}});
        libint::carryDiscSettings({});
        QCOMPARE(log.lines(), QStringList());
    }

    // The table name with a space and a quote is found and returned unquoted. The column name must
    // match exactly, so "DIR" does not count as "dir". The anchor table has no dir column.
    void tablesWithColumnAndSha1()
    {
        QSqlQuery q(m_db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"odd \"\"name\"(path TEXT, dir TEXT)")));
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS upper_dir(DIR TEXT)")));
        const QStringList withPath = libint::tablesWithColumn(m_db, s("path"));
        QCOMPARE(withPath, QStringList{s("odd \"name")});
        const QStringList withDir = libint::tablesWithColumn(m_db, s("dir"));
        QVERIFY(withDir.contains(s("odd \"name")));
        QVERIFY(!withDir.contains(s("upper_dir"))); // the name must match exactly
        QVERIFY(!withDir.contains(s("anchor")));

        // The expected digests for the empty text and "abc" are fixed hex strings. For "é" the
        // digest is compared against Qt's SHA-1 of its UTF-8 bytes, so the text must be hashed as
        // UTF-8.
        QCOMPARE(libint::sha1Hex(QString()), s("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
        QCOMPARE(libint::sha1Hex(s("abc")), s("a9993e364706816aba3e25717850c26c9cd0d89d"));
        QCOMPARE(libint::sha1Hex(s("é")), QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha1).toHex()));
    }

    // The shard folder is the two characters after the "xx-" prefix, lower-cased: "0A" becomes
    // "0a" and "3f" stays "3f". The file name keeps its case, and an empty suffix adds nothing.
    void shardedPath()
    {
        const QString covers = m_home.filePath(QStringLiteral("covers"));
        QCOMPARE(art::coversDir(), covers);
        QCOMPARE(art::shardedPath(s("mb-0A1B2c3d-0000-0000-0000-000000000000"), s(".jpg")),
                 covers + s("/0a/mb-0A1B2c3d-0000-0000-0000-000000000000.jpg"));
        QCOMPARE(art::shardedPath(s("em-3f00"), QString()), covers + s("/3f/em-3f00"));
    }

    // Paths and file URLs inside the covers folder become "cache:" plus the relative path, after
    // cleaning. Paths under anchor 7's place /music become "@7/...". Everything else comes back
    // unchanged, including the covers folder itself and a copy of it in other letter case.
    void storedCoverForm_data()
    {
        const QString covers = m_home.filePath(QStringLiteral("covers"));
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("want");
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("cache address") << s("cache:ab/x.jpg") << s("cache:ab/x.jpg");
        QTest::addRow("key") << s("@1/a/cover.jpg") << s("@1/a/cover.jpg");
        QTest::addRow("path in the cache") << QString(covers + s("/ab/f.jpg")) << s("cache:ab/f.jpg");
        QTest::addRow("file URL in the cache") << QUrl::fromLocalFile(covers + s("/ab/f.jpg")).toString()
                                               << s("cache:ab/f.jpg");
        QTest::addRow("unclean path in the cache") << QString(covers + s("/x/../ab/f.jpg")) << s("cache:ab/f.jpg");
        QTest::addRow("the cache folder itself") << covers << covers;
        QTest::addRow("letter case of the cache differs") << QString(covers.toUpper() + s("/ab/f.jpg"))
                                                          << QString(covers.toUpper() + s("/ab/f.jpg"));
        QTest::addRow("picture in a music folder") << s("/music/A/cover.jpg") << s("@7/A/cover.jpg");
        QTest::addRow("file URL in a music folder") << s("file:///music/A/cover.jpg") << s("@7/A/cover.jpg");
        QTest::addRow("outside everything, path") << s("/elsewhere/p.jpg") << s("/elsewhere/p.jpg");
        QTest::addRow("outside everything, URL") << s("file:///elsewhere/p.jpg") << s("file:///elsewhere/p.jpg");
        QTest::addRow("resource") << s("qrc:/x.png") << s("qrc:/x.png");
        QTest::addRow("provider") << s("image://art/x") << s("image://art/x");
        QTest::addRow("web") << s("https://example.org/a.jpg") << s("https://example.org/a.jpg");
        QTest::addRow("relative name") << s("cover.jpg") << s("cover.jpg");
        QTest::addRow("file URL of a host") << s("file://host/share/p.jpg") << s("file://host/share/p.jpg");
    }

    // setAnchors installs the anchor list that storedCoverForm looks up. It is emptied again so
    // later slots see no anchors.
    void storedCoverForm()
    {
        QFETCH(QString, text);
        QFETCH(QString, want);
        libint::setAnchors({{7, QString(), QString(), s("/music")}});
        QCOMPARE(art::storedCoverForm(text), want);
        libint::setAnchors({});
    }

    // A "cache:" form resolves under the covers folder, and "@7" resolves to a file URL under
    // /music. An unknown "@9" gives the empty text. A "qrc:" text is returned as it is.
    void coverUrlOfStoredForms()
    {
        const QString covers = m_home.filePath(QStringLiteral("covers"));
        libint::setAnchors({{7, QString(), QString(), s("/music")}, {8, s("U"), QString(), s("/music")}});
        QCOMPARE(art::coverUrl(s("cache:ab/f.jpg")), QUrl::fromLocalFile(covers + s("/ab/f.jpg")).toString());
        QCOMPARE(art::coverUrl(s("@7/A/c.jpg")), s("file:///music/A/c.jpg"));
        // Anchor 8 shares the place and loses the tie to the lower id: no live path.
        QCOMPARE(art::coverUrl(s("@8/A/c.jpg")), QString());
        QCOMPARE(art::coverUrl(s("@9/A/c.jpg")), QString());
        QCOMPARE(art::coverUrl(s("qrc:/x.png")), s("qrc:/x.png"));
        libint::setAnchors({});
    }
};

// Runs the test class with a non-GUI application object.
QTEST_GUILESS_MAIN(TestAnchorPlacing)
#include "tst_anchorplacing.moc"
