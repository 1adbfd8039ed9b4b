// The music folder list on the Library object: adding with every refusal, removing, saving, the
// per-folder summary, drive names, a new folder's anchor following its drive, and drive re-checks
// on their own thread. Real library files in a temporary home; drives faked by a mount table.

#include "core/settings.h"
#include "library/db.h"
#include "library/library.h"
#include "library/libraryflags.h"
#include "library/locations/locations.h"
#include "tests/library/locations/locfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenlet;
using lfx::s;

namespace {

const QString &testConnection()
{
    static const QString name = QStringLiteral("folders-test");
    return name;
}

QString notSaved(const QString &what)
{
    return QStringLiteral("Not saved: %1. The library was busy. Please try again in a moment.").arg(what);
}

} // namespace

class TestLibraryFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home;
    std::unique_ptr<lfx::Drives> m_drives;

    QString at(const QString &rel) const { return m_home + QLatin1Char('/') + rel; }

    QSqlDatabase db() const { return QSqlDatabase::database(testConnection(), false); }

    void run(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(db());
        QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text() + QStringLiteral(" in ") + sql));
        for (const QVariant &v : binds)
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text() + QStringLiteral(" in ") + sql));
    }

    QStringList column(const QString &sql)
    {
        QStringList out;
        QSqlQuery q(db());
        if (!q.exec(sql))
            return {q.lastError().text()};
        while (q.next())
            out.append(q.value(0).isNull() ? s("<null>") : q.value(0).toString());
        return out;
    }

    // A library file at the current version with location keys in use, the given anchors
    // ("id|uuid|inner|at") and music folders (keys, in order).
    void prepare(const QStringList &anchors, const QStringList &roots, const QStringList &albums = {})
    {
        // Before the climb: the conversion steps would otherwise place anchors for these folders.
        Settings().remove(s("library/folders"));
        closeDb();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(libraryDbPath() + QString::fromLatin1(suffix));
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), testConnection());
            d.setDatabaseName(libraryDbPath());
            QVERIFY(openDatabase(d, libraryBusyTimeoutMs));
        }
        run(s("PRAGMA journal_mode=WAL"));
        run(s("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)"));
        QString error;
        QVERIFY2(lfx::climb(db(), schema::currentVersion, &error), qPrintable(error));
        for (const QString &a : anchors) {
            const QStringList f = a.split(QLatin1Char('|'));
            run(s("INSERT INTO anchor(id, uuid, inner, at) VALUES(?,?,?,?)"),
                {f[0].toLongLong(), f[1].isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(f[1]),
                 f[2].isNull() ? s("") : f[2], f[3]});
        }
        for (qsizetype i = 0; i < roots.size(); ++i)
            run(s("INSERT INTO root(dir, pos) VALUES(?,?)"), {roots[i], qint64(i)});
        for (const QString &dir : albums) {
            run(s("INSERT INTO albums(dir, mtime, title, artist, search, artist_search, first_seen) "
                  "VALUES(?, 1, 't', 'a', '', '', 1)"),
                {dir});
        }
    }

    void closeDb()
    {
        if (!QSqlDatabase::contains(testConnection()))
            return;
        QSqlDatabase::database(testConnection(), false).close();
        QSqlDatabase::removeDatabase(testConnection());
    }

    static std::unique_ptr<Library> open()
    {
        auto lib = std::make_unique<Library>();
        if (!QTest::qWaitFor([&lib] { return !lib->tidyingThreadRunning(); }, 20000))
            qWarning("the tidying thread did not end");
        QCoreApplication::processEvents();
        return lib;
    }

    static void waitForDriveCheck(Library &lib)
    {
        QVERIFY(QTest::qWaitFor([&lib] { return !lib.driveCheckRunning(); }, 10000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_home = QFileInfo(m_tmp.path()).canonicalFilePath();
        qputenv("XDG_DATA_HOME", QFile::encodeName(at(s("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(at(s("config"))));
        m_drives = std::make_unique<lfx::Drives>(at(s("sys")));
    }

    void init()
    {
        QDir(at(s("m"))).removeRecursively();
        QDir(at(s("media"))).removeRecursively();
        m_drives->mount({{s("/"), s("ROOT")}});
    }

    void cleanupTestCase()
    {
        closeDb();
        m_drives.reset();
    }

    void addFolderRefusals()
    {
        const QString music = at(s("m/Music"));
        QVERIFY(lfx::makeFolders({music, at(s("m/music")), at(s("m/Other"))}));
        prepare({QStringLiteral("1|ROOT|%1|%1").arg(music)}, {s("@1")});
        auto lib = open();
        QCOMPARE(lib->folders(), QStringList{music});
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        QSignalSpy changed(lib.get(), &Library::foldersChanged);
        lfx::LogCapture log;

        lib->addFolder(QString());
        lib->addFolder(music + s("/"));
        lib->addFolder(music + s("/Jazz/.."));
        QCOMPARE(failed.count(), 0);

        lib->addFolder(s("/"));
        QCOMPARE(failed.takeFirst().at(0).toString(), s("That is the whole disk. Choose the folder your music is in."));
        QVERIFY(log.has(s("[library] η ρίζα του δίσκου δεν γίνεται φάκελος μουσικής")));

        lib->addFolder(music + s("/Jazz"));
        QCOMPARE(failed.takeFirst().at(0).toString(), QStringLiteral("That folder is already inside %1.").arg(music));
        QVERIFY(log.has(QStringLiteral("[library] %1/Jazz is already inside %1 — not adding it twice").arg(music)));

        lib->recheckDrives();
        QVERIFY(lib->driveCheckRunning());
        lib->addFolder(at(s("m/Other")));
        QCOMPARE(failed.takeFirst().at(0).toString(), s("Quenlet is checking your drives. Try again in a moment."));
        waitForDriveCheck(*lib);
        changed.clear();

        // No anchor can be written: the list stays as it was.
        run(s("CREATE TRIGGER refuse_anchor BEFORE INSERT ON anchor BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        lib->addFolder(at(s("m/Other")));
        QCOMPARE(failed.takeFirst().at(0).toString(), notSaved(s("the new music folder")));
        QCOMPARE(lib->folders(), QStringList{music});
        run(s("DROP TRIGGER refuse_anchor"));

        // Listed under its key but unreachable in the last scan: the same key is not added twice.
        lib->setRootPresence({{s("@1"), false}});
        lib->addFolder(music);
        QCOMPARE(failed.count(), 0);
        QVERIFY(log.has(QStringLiteral("[library] %1 is the same folder as one already in the list (@1)").arg(music)));
        QCOMPARE(lib->folders(), QStringList{music});
        QCOMPARE(changed.count(), 0);
        lib->setRootPresence({});

        // Letter case makes another folder here.
        lib->addFolder(at(s("m/music")));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(lib->folders(), QStringList({music, at(s("m/music"))}));
        QCOMPARE(changed.count(), 1);
    }

    void addingAWiderFolderCoversTheNarrowerOnes()
    {
        const QString music = at(s("m/Music"));
        QVERIFY(lfx::makeFolders({music + s("/Jazz"), music + s("/Rock"), at(s("m/Video"))}));
        prepare({QStringLiteral("1|ROOT|%1/Jazz|%1/Jazz").arg(music), QStringLiteral("2|ROOT|%1/Rock|%1/Rock").arg(music),
                 QStringLiteral("3|ROOT|%1|%1").arg(at(s("m/Video")))},
                {s("@1"), s("@3"), s("@2")});
        auto lib = open();
        QSignalSpy changed(lib.get(), &Library::foldersChanged);
        QSignalSpy settingUp(lib.get(), &Library::settingUpChanged);
        lfx::LogCapture log;

        lib->addFolder(music);
        QCOMPARE(lib->folders(), QStringList({at(s("m/Video")), music}));
        QCOMPARE(lib->folderKeys(), QStringList({s("@3"), s("@4")}));
        QCOMPARE(log.starting(QStringLiteral("[library] %1 now covers").arg(music)),
                 QStringList({QStringLiteral("[library] %1 now covers %1/Rock — the narrower entry is gone").arg(music),
                              QStringLiteral("[library] %1 now covers %1/Jazz — the narrower entry is gone").arg(music)}));
        QVERIFY(log.has(QStringLiteral("[loc] anchor @4 = %1 (volume ROOT)").arg(music)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settingUp.count(), 1);
        QCOMPARE(Settings().value(s("library/folders")).toStringList(), QStringList({at(s("m/Video")), music}));
        QCOMPARE(column(s("SELECT dir || '@' || pos FROM root ORDER BY pos")), QStringList({s("@3@0"), s("@4@1")}));
        QCOMPARE(column(s("SELECT coalesce(uuid,'') || '|' || inner || '|' || at FROM anchor WHERE id=4")),
                 QStringList{QStringLiteral("ROOT|%1|%1").arg(music)});
    }

    void foldersAwayNeitherContainNorDuplicate()
    {
        const QString usb = at(s("media/USB"));
        const QString music = at(s("m/Music"));
        QVERIFY(lfx::makeFolders({music + s("/Jazz"), usb + s("/Music/Jazz")}));
        prepare({QStringLiteral("1|ROOT|%1|%1").arg(music), QStringLiteral("2|USB1||%1").arg(usb)},
                {s("@1"), s("@2/Music")});
        // The USB drive is not connected: its anchor is displaced.
        auto lib = open();
        Library::installDisplacedAnchors();
        QCOMPARE(libint::displacedAnchors(), libint::AnchorIds{2});
        QSignalSpy failed(lib.get(), &Library::saveFailed);

        lib->addFolder(usb + s("/Music/Jazz"));
        // The last scan could not reach the first folder.
        lib->setRootPresence({{s("@1"), false}});
        lib->addFolder(music + s("/Jazz"));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(lib->folders(),
                 QStringList({music, usb + s("/Music"), usb + s("/Music/Jazz"), music + s("/Jazz")}));
        QCOMPARE(lib->folderKeys(), QStringList({s("@1"), s("@2/Music"), s("@2/Music/Jazz"), s("@1/Jazz")}));
    }

    void removeFolder()
    {
        const QString music = at(s("m/Music"));
        QVERIFY(lfx::makeFolders({music}));
        // Table root is empty, so the list comes from the setting: the same folder twice.
        prepare({QStringLiteral("1|ROOT|%1|%1").arg(music)}, {});
        Settings().setValue(s("library/folders"), QStringList({music, at(s("m/Other")), music}));
        auto lib = open();
        QCOMPARE(lib->folderKeys(), QStringList({s("@1"), QString(), s("@1")}));
        QSignalSpy changed(lib.get(), &Library::foldersChanged);
        QSignalSpy settingUp(lib.get(), &Library::settingUpChanged);

        lib->removeFolder(s("/not/listed"));
        lib->removeFolder(music + s("/"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(Settings().value(s("library/folders")).toStringList().size(), 3);

        lfx::LogCapture log;
        lib->removeFolder(s("@1"));
        QCOMPARE(lib->folders(), QStringList{at(s("m/Other"))});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settingUp.count(), 1);
        QCOMPARE(Settings().value(s("library/folders")).toStringList(), QStringList{at(s("m/Other"))});
        // A folder under no anchor is not noted in table root.
        QCOMPARE(column(s("SELECT count(*) FROM root")), QStringList{s("0")});
        QVERIFY(log.has(s("[loc] a music folder with no anchor — not noted in the library: ") + at(s("m/Other"))));

        lib->removeFolder(at(s("m/Other")));
        QVERIFY(lib->folders().isEmpty());
    }

    void savingTheListCanFail()
    {
        const QString music = at(s("m/Music"));
        QVERIFY(lfx::makeFolders({music, at(s("m/Other"))}));
        prepare({QStringLiteral("1|ROOT|%1|%1").arg(music)}, {s("@1")});
        auto lib = open();
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        run(s("CREATE TRIGGER refuse_root BEFORE INSERT ON root BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        lfx::LogCapture log;

        lib->addFolder(at(s("m/Other")));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.takeFirst().at(0).toString(), notSaved(s("the list of your music folders")));
        QVERIFY(log.has(s("[db] NOT SAVED: the list of your music folders — the library was busy or refused the write")));
        // The setting holds the new list; table root keeps the old one whole.
        QCOMPARE(Settings().value(s("library/folders")).toStringList(), QStringList({music, at(s("m/Other"))}));
        QCOMPARE(column(s("SELECT dir FROM root ORDER BY pos")), QStringList{s("@1")});
        QCOMPARE(lib->folders(), QStringList({music, at(s("m/Other"))}));
    }

    void folderInfoAndDriveNames()
    {
        const QString music = at(s("m/Music"));
        QVERIFY(lfx::makeFolders({music}));
        prepare({QStringLiteral("1|ROOT|%1|%1").arg(music), QStringLiteral("2|||%1").arg(at(s("nas")))}, {s("@1")},
                {s("@1/A"), s("@1/B/C"), s("@10/X"), s("@1"), s("@2/Y")});
        run(s("INSERT INTO meta(key, value) VALUES('relocate_held:@1', '1/3'), ('relocate_undo', ?)"),
            {s("{\"from\":\"@1\",\"was\":\"/old/Music\"}")});
        auto lib = open();

        lib->nameDrive({{s("@1/A"), s("Music Disk")}, {s("not a key"), s("x")}, {s("@"), s("y")}});
        QCOMPARE(column(s("SELECT id || '=' || coalesce(label, '<null>') FROM anchor ORDER BY id")),
                 QStringList({s("1=Music Disk"), s("2=<null>")}));

        const QVariantMap want{{s("albums"), 3},           {s("connected"), true}, {s("disk"), s("Music Disk")},
                               {s("held"), s("1/3")},     {s("movedFrom"), s("/old/Music")}};
        QCOMPARE(lib->folderInfo(s("@1")), want);
        QCOMPARE(lib->folderInfo(music + s("//")), want);

        lib->setRootPresence({{s("@1"), false}});
        QCOMPARE(lib->folderInfo(s("@1")).value(s("connected")).toBool(), false);

        // A drive without a name, and a folder under no anchor.
        QCOMPARE(lib->folderInfo(s("@2")),
                 QVariantMap({{s("albums"), 1}, {s("connected"), true}, {s("disk"), QString()}}));
        QCOMPARE(lib->folderInfo(s("/nowhere")), QVariantMap({{s("albums"), -1}, {s("connected"), true}}));
    }

    void folderInfoWithoutKeys()
    {
        prepare({}, {}, {s("/x/a"), s("/y/b"), s("@1/c"), s("/x/a/b")});
        run(s("DELETE FROM meta WHERE key='loc_keys'"));
        auto lib = open();
        QVERIFY(!locKeysActive());
        QCOMPARE(lib->folderInfo(s("/")), QVariantMap({{s("albums"), 3}, {s("connected"), true}}));
        QCOMPARE(lib->folderInfo(s("/x/a/")), QVariantMap({{s("albums"), 2}, {s("connected"), true}}));
        // Without keys a new folder needs no anchor, and a re-check has nothing to do.
        lfx::LogCapture log;
        lib->recheckDrives();
        QVERIFY(!lib->driveCheckRunning());
        QVERIFY(lib->ensureAnchorFor(s("/x")));
        QCOMPARE(column(s("SELECT count(*) FROM anchor")), QStringList{s("0")});
    }

    void newFolderLetsItsDrivesAnchorFollow_data()
    {
        QTest::addColumn<int>("present");
        QTest::addColumn<bool>("follows");
        QTest::addRow("three of five records there") << 3 << true;
        QTest::addRow("two of five") << 2 << false;
    }

    void newFolderLetsItsDrivesAnchorFollow()
    {
        QFETCH(int, present);
        QFETCH(bool, follows);
        const QString usb = at(s("media/USB"));
        const QString usb2 = at(s("media/USB2"));
        QStringList albums;
        for (int i = 1; i <= 5; ++i)
            albums.append(QStringLiteral("@1/Music/A%1").arg(i));
        for (int i = 1; i <= present; ++i)
            QVERIFY(QDir().mkpath(usb2 + QStringLiteral("/Music/A%1").arg(i)));
        prepare({QStringLiteral("1|USB1||%1").arg(usb)}, {s("@1/Music")}, albums);
        m_drives->mount({{s("/"), s("ROOT")}, {usb, s("USB1")}});
        auto lib = open();
        // The drive moves while the program runs, before any re-check has looked.
        m_drives->mount({{s("/"), s("ROOT")}, {usb2, s("USB1")}});
        Library::installDisplacedAnchors();
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        lfx::LogCapture log;

        lib->addFolder(usb2 + s("/Music"));
        const QStringList place = column(s("SELECT at FROM anchor WHERE id=1"));
        if (follows) {
            QCOMPARE(place, QStringList{usb2});
            QVERIFY(log.has(QStringLiteral("[loc] anchor @1 follows its drive to %1").arg(usb2)));
            // The listed folder now opens on the drive's new place; it is the same folder.
            QCOMPARE(lib->folders(), QStringList{usb2 + s("/Music")});
            QCOMPARE(lib->folderKeys(), QStringList{s("@1/Music")});
            QVERIFY(log.has(QStringLiteral("[library] %1/Music is the same folder as one already in the list "
                                           "(@1/Music)")
                                .arg(usb2)));
            QCOMPARE(failed.count(), 0);
            QCOMPARE(column(s("SELECT count(*) FROM anchor")), QStringList{s("1")});
        } else {
            QCOMPARE(place, QStringList{usb});
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), notSaved(s("the new music folder")));
            QCOMPARE(lib->folders(), QStringList{usb + s("/Music")});
        }
    }

    void recheckFollowsAMovedDrive_data()
    {
        QTest::addColumn<int>("present");
        QTest::addColumn<QString>("note");
        QTest::addRow("moved") << 5 << s("Your music on USB is now on USB2. Everything moved with it.");
        QTest::addRow("not its records") << 1 << s("A drive like USB is at USB2, but your music is not on it. Nothing was moved.");
    }

    void recheckFollowsAMovedDrive()
    {
        QFETCH(int, present);
        QFETCH(QString, note);
        const QString usb = at(s("media/USB"));
        const QString usb2 = at(s("media/USB2"));
        QStringList albums;
        for (int i = 1; i <= 5; ++i) {
            albums.append(QStringLiteral("@1/Music/A%1").arg(i));
            QVERIFY(QDir().mkpath(usb + QStringLiteral("/Music/A%1").arg(i)));
        }
        for (int i = 1; i <= present; ++i)
            QVERIFY(QDir().mkpath(usb2 + QStringLiteral("/Music/A%1").arg(i)));
        prepare({QStringLiteral("1|USB1||%1").arg(usb)}, {s("@1/Music")}, albums);
        m_drives->mount({{s("/"), s("ROOT")}, {usb, s("USB1")}});
        auto lib = open();
        QCOMPARE(lib->folders(), QStringList{usb + s("/Music")});

        // The drive comes back at another mount point.
        m_drives->mount({{s("/"), s("ROOT")}, {usb2, s("USB1")}});
        QSignalSpy noteChanged(lib.get(), &Library::placeNoteChanged);
        QSignalSpy changed(lib.get(), &Library::foldersChanged);
        lfx::LogCapture log;
        lib->recheckDrives();
        QVERIFY(lib->driveCheckRunning());
        QVERIFY(noteChanged.wait(10000));
        QCOMPARE(lib->placeNote(), note);
        QVERIFY(!lib->driveCheckRunning());
        // Once for the rebuilt list when it changed, once for the end of the re-check.
        const int announced = present == 5 ? 2 : 1;
        QCOMPARE(changed.count(), announced);
        QCOMPARE(log.count(s("[loc] drives checked again while running")), 1);

        if (present == 5) {
            QCOMPARE(column(s("SELECT at FROM anchor WHERE id=1")), QStringList{usb2});
            QCOMPARE(lib->folders(), QStringList{usb2 + s("/Music")});
            QCOMPARE(Settings().value(s("library/folders")).toStringList(), QStringList{usb2 + s("/Music")});
            QVERIFY(libint::displacedAnchors().isEmpty());
            QCOMPARE(libint::resolve(s("@1/Music/A2")), usb2 + s("/Music/A2"));
        } else {
            QCOMPARE(column(s("SELECT at FROM anchor WHERE id=1")), QStringList{usb});
            QCOMPARE(lib->folders(), QStringList{usb + s("/Music")});
            QCOMPARE(libint::displacedAnchors(), libint::AnchorIds{1});
        }

        // A re-check with nothing to say leaves the note as it was.
        m_drives->mount({{s("/"), s("ROOT")}});
        lib->recheckDrives();
        waitForDriveCheck(*lib);
        QCOMPARE(lib->placeNote(), note);
        QCOMPARE(noteChanged.count(), 1);
        QCOMPARE(changed.count(), announced + 1);
    }

    void openingFollowsAMovedDrive()
    {
        const QString usb = at(s("media/USB"));
        const QString usb2 = at(s("media/USB2"));
        QVERIFY(lfx::makeFolders({usb2 + s("/Music/A1"), usb2 + s("/Music/A2")}));
        prepare({QStringLiteral("1|USB1||%1").arg(usb)}, {s("@1/Music")}, {s("@1/Music/A1"), s("@1/Music/A2")});
        m_drives->mount({{s("/"), s("ROOT")}, {usb2, s("USB1")}});
        auto lib = open();
        QCOMPARE(lib->placeNote(), s("Your music on USB is now on USB2. Everything moved with it."));
        QCOMPARE(lib->folders(), QStringList{usb2 + s("/Music")});
        QVERIFY(libint::displacedAnchors().isEmpty());
    }

    void changeDuringARecheckGivesExactlyOneMore()
    {
        const QString usb = at(s("media/USB"));
        prepare({QStringLiteral("1|USB1||%1").arg(usb)}, {s("@1/Music")});
        auto lib = open();
        QSignalSpy changed(lib.get(), &Library::foldersChanged);
        lfx::LogCapture log;
        lib->recheckDrives();
        lib->recheckDrives();
        lib->recheckDrives();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(s("[loc] drives checked again while running")), 2, 10000);
        waitForDriveCheck(*lib);
        // Give a third re-check every chance to show itself.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(log.count(s("[loc] drives checked again while running")), 2);
        QCOMPARE(changed.count(), 2);
    }

    void destructionJoinsTheRecheck()
    {
        const QString usb = at(s("media/USB"));
        const QString usb2 = at(s("media/USB2"));
        QVERIFY(QDir().mkpath(usb2));
        prepare({QStringLiteral("1|USB1||%1").arg(usb)}, {s("@1/Music")});
        m_drives->mount({{s("/"), s("ROOT")}, {usb2, s("USB1")}});
        lfx::LogCapture log;
        {
            auto lib = open();
            lib->recheckDrives();
            QVERIFY(lib->driveCheckRunning());
        }
        // The thread ended with the library: its connection is gone and its end never ran.
        QVERIFY(!QSqlDatabase::contains(s("quenlet-drives")));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(log.count(s("[loc] drives checked again while running")), 0);
    }
};

QTEST_GUILESS_MAIN(TestLibraryFolders)
#include "tst_libraryfolders.moc"
