// Runs the real program as separate processes, each with its own home, as a listener would.
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Returns an empty array when the file cannot be opened. This lets the QTRY polls below run before
// the program has made its log.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test. It kills any program a previous test left running, then gives the
    // next test a fresh home and runtime folder, so no lock, socket or log carries over.
    void init();
    void versionReport_data();
    void versionReport();
    void removeDataRefusesForNow();
    void secondLaunchHandsOver();
    void offscreenRefusalUsesNoSocket();

private:
    QProcess *program(const QStringList &arguments, bool offscreen = true, const QString &dataHome = {});
    QString logPath() const { return home->filePath(QStringLiteral("data/Quenlet/logs/quenlet.log")); }
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QTemporaryDir> runtime;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void TestLaunch::init()
{
    for (auto &p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    processes.clear();
    home = std::make_unique<QTemporaryDir>();
    runtime = std::make_unique<QTemporaryDir>();
    // The runtime folder is limited to its owner: read, write and enter only.
    QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts the program with HOME and the XDG data, config and runtime folders pointed into this
// test's folders. With an empty dataHome, data goes to "data" under the home.
QProcess *TestLaunch::program(const QStringList &arguments, bool offscreen, const QString &dataHome)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? home->filePath(QStringLiteral("data")) : dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    // By default the program runs offscreen. Passing false removes the platform variable instead,
    // so the program uses the session's own platform.
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(QUENLET_BINARY), arguments);
    // The test object keeps ownership of each process, so the pointer returned stays valid until
    // the next init clears the list.
    processes.push_back(std::move(p));
    return processes.back().get();
}

void TestLaunch::versionReport_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("--version") << QStringList{QStringLiteral("--version")};
    QTest::addRow("-v") << QStringList{QStringLiteral("-v")};
    // Each switch reports the same thing; with both given, and with unknown or other switches
    // mixed in, the output is still the same single report.
    QTest::addRow("both, and ignored extras")
        << QStringList{QStringLiteral("-v"), QStringLiteral("--bogus"), QStringLiteral("--version"),
                       QStringLiteral("--hidden")};
}

void TestLaunch::versionReport()
{
    QFETCH(QStringList, arguments);
    QProcess *p = program(arguments);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
    // The report ends with a newline, so splitting gives four text lines plus an empty fifth
    // piece.
    QCOMPARE(lines.size(), 5);
    QVERIFY(QRegularExpression(QStringLiteral("^Quenlet 0\\.9\\.6 \\(\\S+\\)$"))
                .match(QString::fromUtf8(lines.at(0))).hasMatch());
    QCOMPARE(lines.at(1), QByteArray("sharing: off"));
    QCOMPARE(lines.at(2), QByteArray("switches: none"));
    QVERIFY(lines.at(3).startsWith(QByteArray(QByteArray("sqlite: ") + sqlite3_libversion())));
    // The test requires the trigram feature in the SQLite the program links, not just a version
    // line.
    QVERIFY(lines.at(3).contains(" trigram"));
    // The one-shot modes never start the file log.
    QVERIFY(!QFile::exists(logPath()));
}

void TestLaunch::removeDataRefusesForNow()
{
    QDir().mkpath(home->filePath(QStringLiteral("data/Quenlet")));
    QFile keep(home->filePath(QStringLiteral("data/Quenlet/playlists.json")));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("[]");
    keep.close();
    QProcess *p = program({QStringLiteral("--version"), QStringLiteral("--remove-data")});
    QVERIFY(p->waitForFinished(20000));
    // Asking to remove data must end with code 2 and the message "Nothing was removed"; the file
    // checked afterwards must still exist.
    QCOMPARE(p->exitCode(), 2);
    QCOMPARE(p->readAllStandardOutput(), QByteArray("Nothing was removed\n"));
    QVERIFY(keep.exists());
}

void TestLaunch::secondLaunchHandsOver()
{
    QProcess *first = program({QStringLiteral("--WHATEVER")}, false);
    // A real-platform launch with an unknown switch must still start. The file selector line in
    // its log is taken as the sign that start-up got that far.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("[ui] Qt's file selector"), 20000);
    const QByteArray firstLog = readAll(logPath());

    // The second launch shares the same home and runtime folder. It is refused by the lock, exits
    // 0 and asks the first window to show itself.
    QProcess *second = program({}, false);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    const QByteArray err = second->readAllStandardError();
    QVERIFY2(err.contains("Quenlet is already open on this library.\n"
                          "Two at once cannot share it: each undoes the other's work without saying so.\n"
                          "Use the window that is already there, or close it first.\n"),
             err.constData());
    QVERIFY(err.contains("[lock] another Quenlet holds"));
    QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("[ui] a second launch asked this window to show itself"),
                             10000);
    // The second launch neither rotated nor emptied the first one's log.
    QVERIFY(readAll(logPath()).startsWith(firstLog));
    // The refused launch must not have rotated the log into a previous file.
    QVERIFY(!QFile::exists(home->filePath(QStringLiteral("data/Quenlet/logs/quenlet.previous.log"))));

    // A launch whose lock cannot be taken for another reason (here its data folder is a plain file)
    // is stopped by the single-instance socket before it touches anything.
    const QString brokenHome = home->filePath(QStringLiteral("broken"));
    QDir().mkpath(brokenHome);
    QFile blocker(brokenHome + QStringLiteral("/Quenlet"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Only the data folder differs here: a plain file named Quenlet stands where the data folder
    // would be. The runtime folder is shared, so the first instance's socket is still found.
    QProcess *third = program({}, false, brokenHome);
    QVERIFY(third->waitForFinished(20000));
    QCOMPARE(third->exitCode(), 0);
    QVERIFY(third->readAllStandardError().contains("Quenlet is already running — bringing its window forward."));

    // "quit" from the same user ends the first instance cleanly.
    QLocalSocket socket;
    // The socket sits in the runtime folder under a fixed name.
    socket.connectToServer(runtime->filePath(QStringLiteral("quenlet-single-instance")));
    QVERIFY(socket.waitForConnected(5000));
    // Commands are newline-terminated text. "quit" must make the first instance exit normally with
    // code 0 and log the close.
    socket.write("quit\n");
    QVERIFY(socket.waitForBytesWritten(5000));
    socket.disconnectFromServer();
    QVERIFY(first->waitForFinished(20000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    const QByteArray log = readAll(logPath());
    QVERIFY(log.contains("[ui] asked to close (the installer is about to update Quenlet)"));
    QVERIFY(log.contains("[quit] "));
}

void TestLaunch::offscreenRefusalUsesNoSocket()
{
    QProcess *first = program({});
    QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath()).contains("[ui] Qt's file selector"), 20000);
    // Under offscreen no socket file is made, so the second offscreen launch below is refused by
    // the lock alone.
    QVERIFY(!QFile::exists(runtime->filePath(QStringLiteral("quenlet-single-instance"))));
    QProcess *second = program({});
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(second->readAllStandardError().contains("Quenlet is already open on this library."));
    // Nothing else stops this first instance, so the test ends it itself.
    first->terminate();
    QVERIFY(first->waitForFinished(20000));
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
