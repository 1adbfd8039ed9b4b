// The album-database start check on the real Library and downloader: each of its edge cases, a first
// run end to end from adding a music folder to an installed database, the verification of an old
// single file adopted at start, and the shipped program refusing a catalog signed with the test key.

#include "albumdbfixture.h"
#include "download/logcapture.h"
#include "download/updatefixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "app/albumdbstart.h"
#include "core/settings.h"
#include "library/library.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Server path of the signed catalog; its signature is put at this path plus ".sig", and the
// settings in each case point the downloader here.
const QString catalogPath = QStringLiteral("/records/latest.json");
// Server path of the packed base file, which the catalog's only entry points at.
const QString filePath = QStringLiteral("/db/base.zst");
using Steps = QList<QPair<QString, int>>;

} // namespace

// The key, the packed base and the test server are made once in initTestCase and shared by all
// cases. Each case gets its own data folder, settings, Library and downloader from init.
class TestAlbumDbStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void firstRunEndToEnd();
    void startCheck_data();
    void startCheck();
    void adoptedSingleFileIsVerified();
    void shippedProgramRefusesTheTestKey();

private:
    // The records directory follows the last mb::setDataDir call, which init makes per round, so
    // this path is only meaningful after init.
    QString records(const QString &name) const { return mb::recordsDir() + QLatin1Char('/') + name; }
    QString musicFolder() const { return m_home.filePath(QStringLiteral("music")); }

    // Holds the config, key, base, http, music and round folders for the whole run.
    QTemporaryDir m_home;
    TestKey m_key;
    PackedBase m_base;
    std::unique_ptr<TestServer> m_http;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<MbDownload> m_download;
    // Counts init calls so that every case gets a separate round-N data folder and never sees
    // files left by an earlier case.
    int m_round = 0;
};

void TestAlbumDbStart::initTestCase()
{
    // Set before any Settings object is made, so every case writes to one settings file under the
    // temporary home; init clears it each round.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    LogCapture::install();
    QVERIFY(m_key.make(m_home.path()));
    AlbumDbOptions options;
    // The base is built once with these options; the placed file name checked in firstRunEndToEnd
    // begins with the first twelve characters of this epoch.
    options.releases = 2000;
    options.lookupIndexes = false;
    options.idEpoch = QStringLiteral("0123456789abcdef0123");
    QVERIFY(m_base.make(m_home.path(), QStringLiteral("base"), options));
    m_http = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("http")));
    QVERIFY(m_http->start());
    QVERIFY(m_http->put(filePath, m_base.packed));
    // The catalog lists one entry whose address is filePath on this server. It is signed with the
    // test key, so only a downloader that trusts m_key, as init arranges, accepts it.
    const QByteArray catalog = catalogBytes({m_base.entry(m_http->url(filePath))});
    QVERIFY(m_http->put(catalogPath, catalog));
    QVERIFY(m_http->put(catalogPath + QStringLiteral(".sig"), m_key.sign(catalog)));
    QVERIFY(QDir().mkpath(musicFolder()));
}

void TestAlbumDbStart::init()
{
    // A fresh data folder, library and settings for every case; the decision starts over.
    ++m_round;
    // For example, the third case's data lives under round-3/data.
    const QString round = m_home.filePath(QStringLiteral("round-%1").arg(m_round));
    qputenv("XDG_DATA_HOME", QFile::encodeName(round + QStringLiteral("/data")));
    // Settings are cleared first, then the catalog address is pointed at the test server, so
    // wiring uses it instead of the default.
    quenlet::Settings().clear();
    quenlet::Settings().setValue(QStringLiteral("mb/manifest"), m_http->url(catalogPath));
    // The data dir is repointed before the records directory is made, so mkpath creates it inside
    // this round's folder.
    mb::setDataDir(round + QStringLiteral("/data/quenlet"));
    QVERIFY(QDir().mkpath(mb::recordsDir()));
    QVERIFY(QDir().mkpath(round + QStringLiteral("/data/") + QCoreApplication::applicationName()));
    // The start check decides only once, so it is reset here; otherwise a case would inherit the
    // decision made in the previous one.
    resetAlbumDatabaseStartCheckForTests();
    m_library = std::make_unique<Library>();
    m_download = std::make_unique<MbDownload>();
    // Without this key the signed catalog would not verify, as shippedProgramRefusesTheTestKey
    // shows for the program itself.
    m_download->addTrustedKeyForTests(m_key.publicKey());
    m_download->setWaitTickForTests(1);
    // Both logs are emptied so the counts a case checks only include its own lines and requests.
    LogCapture::clear();
    m_http->clearLog();
}

void TestAlbumDbStart::cleanup()
{
    // The downloader is destroyed before the Library it was wired to.
    m_download.reset();
    m_library.reset();
}

void TestAlbumDbStart::firstRunEndToEnd()
{
    MbDownload &dl = *m_download;
    Steps steps;
    bool stepOneUninterruptible = false;
    // Records each distinct (phase, step) pair once in order, skipping empty phases and repeats of
    // the last pair. It also notes whether fixed step 1 was reported as uninterruptible at any
    // time.
    connect(&dl, &MbDownload::changed, this, [&] {
        const QPair<QString, int> now(dl.phase(), dl.step());
        if (!now.first.isEmpty() && (steps.isEmpty() || steps.constLast() != now))
            steps.append(now);
        if (now == QPair<QString, int>(QStringLiteral("fixed"), 1) && dl.uninterruptible())
            stepOneUninterruptible = true;
    });
    QSignalSpy finished(&dl, &MbDownload::finished);
    // Wiring returns the catalog address it chose, which here comes from the settings made in
    // init.
    const QString manifest = wireAlbumDatabase(m_library.get(), &dl);
    QCOMPARE(manifest, m_http->url(catalogPath));
    // No music folder yet: nothing happens.
    QVERIFY(!dl.active());
    QCOMPARE(m_http->requests(), 0);

    // Adding the first folder with no database present is what starts the fetch; the log line
    // names the catalog address and the reason.
    m_library->addFolder(musicFolder());
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] fetching the album database from %1 — it is not here").arg(manifest)), 1);
    QVERIFY(dl.active());
    // finished carries the success flag first and a message second, and the message is printed if
    // the flag is false.
    QVERIFY(finished.wait(120000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    QVERIFY(dl.upToDate());
    QCOMPARE(dl.localDay(), QStringLiteral("15 March 2024"));
    QCOMPARE(dl.finalCheck(), 2);
    // The expected path is a download at step 0, fixed work at step 1, steps 2 through 6, then
    // fixed again at 6.
    QCOMPARE(steps, (Steps{{QStringLiteral("download"), 0}, {QStringLiteral("fixed"), 1}, {QStringLiteral("steps"), 2},
                           {QStringLiteral("steps"), 3}, {QStringLiteral("steps"), 4}, {QStringLiteral("steps"), 5},
                           {QStringLiteral("steps"), 6}, {QStringLiteral("fixed"), 6}}));
    QVERIFY(stepOneUninterruptible);

    const QString placed = records(QStringLiteral("records-0123456789ab-v7.db"));
    QByteArray out;
    // The current file in the records directory names the database in use; it is read back with
    // cat and compared without its trailing newline.
    QVERIFY(run(QStringLiteral("cat"), {records(QStringLiteral("current"))}, QString(), &out));
    QCOMPARE(out.trimmed(), QByteArray("records-0123456789ab-v7.db"));
    mb::OkMark mark;
    // The ok mark written beside the placed file records the SHA-256 of the plain database, which
    // must equal the one of the base built in initTestCase.
    QVERIFY(mb::readOkMark(placed, &mark));
    QCOMPARE(mark.plainSha256, m_base.plainSha);
    // The placed file must be in WAL mode, and each of the three built parts must report its
    // schema with done set to 1.
    QCOMPARE(sqliteTool(placed, QStringLiteral("pragma journal_mode")), QStringLiteral("wal"));
    QCOMPARE(sqliteTool(placed, QStringLiteral("select schema,done from boxdisc_meta")), QStringLiteral("3|1"));
    QCOMPARE(sqliteTool(placed, QStringLiteral("select schema,done from ftx_meta")), QStringLiteral("1|1"));
    QCOMPARE(sqliteTool(placed, QStringLiteral("select schema,done from tracksbag_meta")), QStringLiteral("1|1"));
    // The query plan for a credit lookup must use i_cr, which shows that the index was built.
    QVERIFY(sqliteTool(placed, QStringLiteral("explain query plan select 1 from credit where release=0"))
                .contains(QStringLiteral("i_cr")));
    QCOMPARE(mb::currentDatabasePath(), placed);
    // After success no target remains, and none of the download or unpack part and note files is
    // left behind.
    QVERIFY(MbDownload::targetFileName().isEmpty());
    for (const QString &p : {mb::downloadPartPath(), mb::downloadNotePath(), mb::unpackPartPath(), mb::unpackNotePath()})
        QVERIFY(!QFile::exists(p));

    // A later folder after a usable database: nothing more.
    const int before = m_http->requests();
    // A second folder added once a usable database exists must neither start a run nor send a
    // request.
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("more-music"))));
    m_library->addFolder(m_home.filePath(QStringLiteral("more-music")));
    QVERIFY(!dl.active());
    QCOMPARE(m_http->requests(), before);
}

void TestAlbumDbStart::startCheck_data()
{
    // Selects the set-up that startCheck makes before wiring: a stored target, a damaged or
    // altered database in use, an active run, or nothing.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("firstDone");
    QTest::addColumn<QString>("log");      // a line the check logs, "" for none of its lines
    QTest::addColumn<bool>("starts");      // a run starts
    QTest::addColumn<QString>("failure");  // shown to the listener
    QTest::addColumn<bool>("olderVersion");
    QTest::addColumn<bool>("noDatabase");

    // Text shown when the database in use fails to open while first set-up is not yet done.
    const QString cannot = QStringLiteral("The album database on this computer can't be opened. Try again to download it fresh.");
    QTest::addRow("no music folder") << QStringLiteral("none") << false << false << QString() << false << QString() << false
                                     << false;
    QTest::addRow("interrupted update") << QStringLiteral("target") << true << false
                                        << QStringLiteral("[mb] resuming the album database update that was interrupted")
                                        << true << QString() << false << true;
    // Two damaged downloads make the check hold back; "*" stands for MbDownload::damagedText().
    QTest::addRow("interrupted update, two damaged downloads")
        << QStringLiteral("target damaged") << true << false
        << QStringLiteral("[mb] not fetching on its own: the last two downloads arrived or became damaged") << false
        << QStringLiteral("*") << false << true;
    // Only the start of the line is given here; startCheck checks the full line with the matcher's
    // error appended.
    QTest::addRow("older schema") << QStringLiteral("older") << true << false
                                  << QStringLiteral("[mb] fetching the album database from %1 — ") << true << QString()
                                  << true << false;
    QTest::addRow("damaged header while setting up") << QStringLiteral("page one") << true << false
                                                     << QStringLiteral("[mb] the album database can't be opened: ") << false
                                                     << cannot << false << false;
    // The same open failure after set-up is done is logged but shows no failure text, unlike the
    // page-one row.
    QTest::addRow("a view added, after set-up") << QStringLiteral("view") << true << true
                                                << QStringLiteral("[mb] the album database can't be opened: ") << false
                                                << QString() << false << false;
    QTest::addRow("damaged data page still opens") << QStringLiteral("data page") << true << false << QString() << false
                                                   << QString() << false << false;
    QTest::addRow("usable") << QStringLiteral("usable") << true << false << QString() << false << QString() << false
                            << false;
    QTest::addRow("a run already active") << QStringLiteral("active") << true << false << QString() << false << QString()
                                          << false << false;
}

void TestAlbumDbStart::startCheck()
{
    QFETCH(QString, state);
    QFETCH(bool, folder);
    QFETCH(bool, firstDone);
    QFETCH(QString, log);
    QFETCH(bool, starts);
    QFETCH(QString, failure);
    QFETCH(bool, olderVersion);
    QFETCH(bool, noDatabase);

    // first/done marks set-up as finished, which is what separates the view row from the page-one
    // row.
    if (firstDone)
        quenlet::Settings().setValue(QStringLiteral("first/done"), true);
    Stamp stamp;
    QString path;
    if (state == QLatin1String("target") || state == QLatin1String("target damaged")) {
        // A stored target, a compact JSON of the base entry round-tripped through baseFromJson and
        // baseToJson, stands for an update that was interrupted.
        quenlet::Settings().setValue(QStringLiteral("mb/target"),
                                     QString::fromUtf8(QJsonDocument(mb::baseToJson(mb::baseFromJson(
                                                                         m_base.entry(m_http->url(filePath)))))
                                                           .toJson(QJsonDocument::Compact)));
        if (state == QLatin1String("target damaged"))
            quenlet::Settings().setValue(QStringLiteral("mb/damagedDownloads"), 2);
    } else if (state != QLatin1String("none") && state != QLatin1String("active")) {
        // A marked schema-11 file made the database in use while it was sound.
        path = makeRecordsFile(stamp, true);
        // The database is set in use while it is sound; the alterations below come afterwards, so
        // the check finds the altered file already current.
        QVERIFY(mb::setCurrentDatabase(path));
        mb::setDataDir(mb::dataDir());
        QCOMPARE(mb::currentDatabasePath(), path);
        if (state == QLatin1String("older"))
            sqliteTool(path, QStringLiteral("update meta set value='10' where key='schema'"));
        if (state == QLatin1String("page one"))
            QVERIFY(damagePage(path, 1));
        if (state == QLatin1String("view"))
            sqliteTool(path, QStringLiteral("create view v as select 1"));
        if (state == QLatin1String("data page"))
            QVERIFY(damagePage(path, leafPageOf(path, QStringLiteral("photo"))));
    }
    // The active row's run spins until release is set, so the downloader stays active through
    // wiring and the checks that follow.
    std::atomic<bool> release{false};
    if (state == QLatin1String("active")) {
        QVERIFY(m_download->beginRun([this, &release] {
            while (!release.load())
                QThread::msleep(5);
            m_download->sayFinished(false, QStringLiteral("x"));
        }));
    }
    if (folder) {
        // The folder is there before start-up wires the check, as at a later launch.
        const QSignalSpy spy(m_library.get(), &Library::foldersChanged);
        // The spy confirms that adding the folder emitted foldersChanged exactly once before the
        // check was wired.
        m_library->addFolder(musicFolder());
        QCOMPARE(spy.size(), 1);
    }
    // Both spies are made before wiring, so they count everything the check emits.
    QSignalSpy changed(m_download.get(), &MbDownload::changed);
    QSignalSpy settled(m_download.get(), &MbDownload::settled);
    wireAlbumDatabase(m_library.get(), m_download.get());

    // Every line the check can log begins with one of these texts; a row with an empty log column
    // must produce none of them.
    const QStringList checkLines = {QStringLiteral("[mb] resuming the album database update"),
                                    QStringLiteral("[mb] fetching the album database from"),
                                    QStringLiteral("[mb] the album database can't be opened"),
                                    QStringLiteral("[mb] not fetching on its own"),
                                    QStringLiteral("[mb] checking the adopted album database")};
    if (log.isEmpty()) {
        for (const QString &l : checkLines)
            QCOMPARE(LogCapture::count(l), 0);
    } else {
        // A "%1" in the row's log text is filled with the catalog address before counting.
        QCOMPARE(LogCapture::count(log.contains(QStringLiteral("%1")) ? log.arg(m_http->url(catalogPath)) : log), 1);
    }
    if (state == QLatin1String("older"))
        QCOMPARE(LogCapture::count(QStringLiteral("[mb] fetching the album database from %1 — ").arg(m_http->url(catalogPath))
                                   + mb::Matcher(path).error()),
                 1);
    // Active if the row starts a run, or if the case started its own held run.
    QCOMPARE(m_download->active(), starts || state == QLatin1String("active"));
    QCOMPARE(m_download->olderVersion(), olderVersion);
    QCOMPARE(m_download->noDatabase(), noDatabase);
    // "*" asks for the damaged text; an empty failure in a row that starts nothing means the
    // downloader must not report a failure.
    if (failure == QLatin1String("*"))
        QCOMPARE(m_download->errorText(), MbDownload::damagedText());
    else if (!failure.isEmpty())
        QCOMPARE(m_download->errorText(), failure);
    else if (!starts)
        QVERIFY(!m_download->failed());
    if (state == QLatin1String("page one") || state == QLatin1String("view")) {
        QVERIFY(!m_download->cannotOpen().isEmpty());
        // Decided: another change of the folders does nothing.
        LogCapture::clear();
        // Once the check has decided, a repeated foldersChanged must log nothing from the album
        // database.
        Q_EMIT m_library->foldersChanged();
        QCOMPARE(LogCapture::count(QStringLiteral("[mb]")), 0);
    }
    // With no folder, or with a run already going, the check must not touch the downloader at all.
    if (state == QLatin1String("none") || state == QLatin1String("active"))
        QCOMPARE(changed.size(), 0);
    // The held run is released before any cancel, so its loop can end; the case then waits up to
    // 30 s for the downloader to go idle.
    release.store(true);
    if (m_download->active())
        m_download->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!m_download->active(), 30000);
}

void TestAlbumDbStart::adoptedSingleFileIsVerified()
{
    // An old program's single file, adopted at start.
    const QString legacy = mb::legacyDatabasePath();
    QVERIFY(QDir().mkpath(QFileInfo(legacy).absolutePath()));
    // Built with a default Stamp at the path where the old program kept its single file.
    QVERIFY(makeDatabase(legacy, Stamp{}));
    // The adopted file becomes current but is marked as awaiting the check that wiring then runs.
    const mb::AdoptResult adopted = mb::adoptAndClean(5000, QString());
    QVERIFY(!adopted.current.isEmpty());
    QVERIFY(mb::awaitsCheck(adopted.current));
    // A damagedHere count set beforehand must be removed by the passing check.
    quenlet::Settings().setValue(QStringLiteral("mb/damagedHere"), 1);
    m_library->addFolder(musicFolder());
    QSignalSpy finished(m_download.get(), &MbDownload::finished);
    wireAlbumDatabase(m_library.get(), m_download.get());
    // The adopted file is checked locally, with no request made to the server.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] checking the adopted album database before anything is built in it")), 1);
    QVERIFY(finished.wait(60000));
    QVERIFY(finished.at(0).at(0).toBool());
    mb::OkMark mark;
    QVERIFY(mb::readOkMark(adopted.current, &mark));
    QVERIFY(mark.checked);
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/damagedHere")));
    QCOMPARE(m_http->requests(), 0);
}

void TestAlbumDbStart::shippedProgramRefusesTheTestKey()
{
    // The program's own folders in a temporary home: a music folder set through a Library of the
    // same name, and the catalog address at the test server.
    QTemporaryDir home;
    QTemporaryDir runtime;
    // The runtime folder is made owner-only, as the XDG base directory rules require for
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    {
        // A child run of this test binary in --seed-folder mode, sharing the data and config homes
        // the program will use, stores the music folder and catalog address as the program keeps
        // them.
        QProcess seed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        seed.setProcessEnvironment(env);
        seed.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--seed-folder"), musicFolder(), m_http->url(catalogPath)});
        QVERIFY(seed.waitForFinished(60000));
        QCOMPARE(seed.exitCode(), 0);
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The offscreen platform lets the program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUENLET_BINARY), {});
    QVERIFY(program.waitForStarted());
    // The program writes its log here under the seeded data home; the test polls it because it has
    // no other view into the child.
    const QString logPath = data + QStringLiteral("/Quenlet/logs/quenlet.log");
    const QString failure = QStringLiteral("[mb] finished with a failure: Couldn't check for a newer album database. Try "
                                           "again later.");
    // The program trusts only its built-in keys, so the test-signed catalog fails, and this final
    // failure line ends the wait, for up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath).contains(failure.toUtf8()), 60000);
    const QString log = QString::fromUtf8(readAll(logPath));
    program.terminate();
    // Killed if it does not stop within 20 s of terminate.
    if (!program.waitForFinished(20000))
        program.kill();
    QVERIFY2(log.contains(QStringLiteral("[mb] fetching the album database from %1 — it is not here").arg(m_http->url(catalogPath))),
             qPrintable(log));
    // Two attempts must have failed on the signature, and no catalog-refused line may appear.
    QVERIFY(log.contains(QStringLiteral("[mb] the catalog signature does not verify (attempt 1)")));
    QVERIFY(log.contains(QStringLiteral("[mb] the catalog signature does not verify (attempt 2)")));
    QVERIFY(!log.contains(QStringLiteral("[mb] catalog refused")));
}

int main(int argc, char **argv)
{
    // Child mode: stores a music folder and the catalog address the way the program keeps them.
    if (argc == 4 && qstrcmp(argv[1], "--seed-folder") == 0) {
        QGuiApplication app(argc, argv);
        // The name is set before Settings, dataFolder and Library are used, so they resolve to the
        // program's own locations and not the test's.
        QGuiApplication::setApplicationName(QStringLiteral("Quenlet"));
        QDir().mkpath(dataFolder());
        quenlet::Settings().setValue(QStringLiteral("mb/manifest"), QString::fromLocal8Bit(argv[3]));
        Library library;
        library.addFolder(QString::fromLocal8Bit(argv[2]));
        // The exit code reports whether the Library kept the folder; the parent expects 0.
        return library.folders().isEmpty() ? 1 : 0;
    }
    // Otherwise the tests run under a GUI application.
    QGuiApplication app(argc, argv);
    TestAlbumDbStart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_albumdbstart.moc"
