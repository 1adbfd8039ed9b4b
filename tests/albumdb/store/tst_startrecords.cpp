// The real program at start puts a generated records folder in order (while it holds the library
// lock) and logs what it did; without the lock it only says which database it uses.
#include "albumdbfixture.h"

#include "albumdb/store/recordsfiles.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

// Each test starts the real program binary with HOME and the XDG folders pointed into temporary
// folders, then reads its log file or its stderr.
class TestStartRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cleansWithTheLock();
    void waitsForAnotherHolder();
    void leavesAloneWithoutTheLock();

private:
    QProcess *start(const QString &dataHome);
    // The log lives under the data folder's "Quenlet" subfolder, so leavesAloneWithoutTheLock
    // cannot have a log file.
    QString logPath() const { return home->filePath(QStringLiteral("data/Quenlet/logs/quenlet.log")); }
    QString records(const QString &name) const { return mb::recordsDir() + QLatin1Char('/') + name; }
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QProcess> program;
};

void TestStartRecords::init()
{
    home = std::make_unique<QTemporaryDir>();
    runtime = std::make_unique<QTemporaryDir>();
    // The XDG base directory rules expect the runtime folder to be readable and writable by its
    // owner only.
    QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The folder the program will use: the generic data location + "/quenlet".
    mb::setDataDir(home->filePath(QStringLiteral("data/quenlet")));
    QVERIFY(QDir().mkpath(mb::recordsDir()));
}

void TestStartRecords::cleanup()
{
    // Terminate the program, wait up to 20 s, then kill it, so no process outlives the test and
    // holds the lock or the files.
    if (program && program->state() != QProcess::NotRunning) {
        program->terminate();
        if (!program->waitForFinished(20000))
            program->kill();
    }
    program.reset();
}

QProcess *TestStartRecords::start(const QString &dataHome)
{
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home->path());
    // XDG_DATA_HOME is a parameter so a test can point it at a folder whose "Quenlet" entry is a
    // plain file. The offscreen platform lets the program run without a display.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program->setProcessEnvironment(env);
    program->start(QStringLiteral(QUENLET_BINARY), {});
    return program.get();
}

void TestStartRecords::cleansWithTheLock()
{
    Stamp used;
    Stamp stray;
    stray.version = QStringLiteral("3");
    Stamp aimed;
    aimed.version = QStringLiteral("9");
    // The second argument is true only for the file the log later names as current. The stray v3
    // file is deleted and logged, while the v9 file is kept. The leftover ".new", the orphan mark
    // and the ".adopting-" file are removed, the ".part" download stays, and ".lock" exists
    // afterwards.
    const QString current = makeRecordsFile(used, true);
    QVERIFY(!makeRecordsFile(stray, false).isEmpty());
    QVERIFY(!makeRecordsFile(aimed, false).isEmpty());
    QVERIFY(writeFile(records(QStringLiteral("current.new")), "x"));
    QVERIFY(writeFile(records(QStringLiteral("records-aaaaaaaaaaaa-v1.ok")), "{}"));
    QVERIFY(writeFile(records(QStringLiteral(".adopting-records-aaaaaaaaaaaa-v1.db")), QByteArray()));
    QVERIFY(writeFile(records(QStringLiteral("download.zst.part")), "x"));
    {
        // The update run in progress aims at "aimed": its file is kept without a mark.
        QSettings settings(home->filePath(QStringLiteral("config/Quenlet/Quenlet.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("mb/target"),
                          QStringLiteral(R"({"epoch":"0123456789ab","version":9,"schema":11})"));
    }

    start(home->filePath(QStringLiteral("data")));
    // Wait up to 30 s for the "current:" line, then read the whole log once for the other checks.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(logPath()).contains("[records] current:"), 30000);
    const QString log = QString::fromUtf8(readFile(logPath()));
    QVERIFY2(log.contains(QStringLiteral("[records] removed %1 (not the current album database)").arg(recordsName(stray))),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("[records] current: ") + current));
    QVERIFY(!log.contains(QStringLiteral("removed %1").arg(recordsName(aimed))));
    QVERIFY(QFile::exists(current));
    QVERIFY(!QFile::exists(records(recordsName(stray))));
    QVERIFY(QFile::exists(records(recordsName(aimed))));
    QVERIFY(!QFile::exists(records(QStringLiteral("current.new"))));
    QVERIFY(!QFile::exists(records(QStringLiteral("records-aaaaaaaaaaaa-v1.ok"))));
    QVERIFY(!QFile::exists(records(QStringLiteral(".adopting-records-aaaaaaaaaaaa-v1.db"))));
    QVERIFY(QFile::exists(records(QStringLiteral("download.zst.part"))));
    QVERIFY(QFile::exists(records(QStringLiteral(".lock"))));
}

void TestStartRecords::waitsForAnotherHolder()
{
    const QString current = makeRecordsFile(Stamp{}, true);
    QVERIFY(writeFile(records(QStringLiteral("current.new")), "x"));
    QProcess holder;
    // flock holds ".lock" for 20 s. The poll repeats until "flock -n" exits with 1, meaning the
    // lock really is held before the program starts.
    holder.start(QStringLiteral("flock"), {records(QStringLiteral(".lock")), QStringLiteral("sleep"), QStringLiteral("20")});
    QVERIFY(holder.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), records(QStringLiteral(".lock")),
                                                                          QStringLiteral("true")}),
                              1, 5000);
    start(home->filePath(QStringLiteral("data")));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(logPath()).contains("[records] current:"), 30000);
    const QString log = QString::fromUtf8(readFile(logPath()));
    QVERIFY(log.contains(QStringLiteral("[records] another Quenlet holds the album database — adoption and cleaning skipped")));
    QVERIFY(log.contains(QStringLiteral("[records] current: ") + current));
    // With the lock held elsewhere, the leftover ".new" is not cleaned.
    QVERIFY(QFile::exists(records(QStringLiteral("current.new"))));
    holder.kill();
    holder.waitForFinished();
}

void TestStartRecords::leavesAloneWithoutTheLock()
{
    const QString current = makeRecordsFile(Stamp{}, true);
    QVERIFY(writeFile(records(QStringLiteral("current.new")), "x"));
    // The program's data folder is a plain file: the library lock cannot be taken (result 2).
    const QString data = home->filePath(QStringLiteral("data"));
    QVERIFY(writeFile(data + QStringLiteral("/Quenlet"), "x"));
    QProcess *p = start(data);
    QString err;
    // readAllStandardError drains the buffer, so err gathers the output over every poll until the
    // line appears.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(p->readAllStandardError())).contains(QStringLiteral("[records] current")),
                             30000);
    QVERIFY2(err.contains(QStringLiteral("[records] current (no adoption or cleaning without the library lock): ") + current),
             qPrintable(err));
    QVERIFY(QFile::exists(records(QStringLiteral("current.new"))));
}

QTEST_GUILESS_MAIN(TestStartRecords)
#include "tst_startrecords.moc"
