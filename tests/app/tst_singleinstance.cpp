// The single-instance socket: its private place, and answers from another user's listener.

#include "app/singleinstance.h"
#include "tests/audio/logcapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user and group id the child switches to. The expected log line carries the same number.
constexpr uid_t kNobody = 65534;

// The child: listens on a socket as another user until it is killed.
int listenAsNobody(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return 3;
    QLocalServer server;
    if (!server.listen(QString::fromLocal8Bit(argv[2])))
        return 4;
    // Each connection is accepted and closed without any reply.
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
        while (QLocalSocket *socket = server.nextPendingConnection())
            socket->deleteLater();
    });
    // Printed only once the server listens; the parent waits for this line before it connects.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

} // namespace

class TestSingleInstance final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testlog::install();
        // Read once, before any init points TMPDIR into the test's own folder.
        outerTemp = QDir::tempPath();
    }
    void init();
    void privateFolderWithoutRuntimeDir();
    void linkedFolderIsRefused();
    void foreignFolderIsRefused();
    void foreignListenerIsNotAnInstance();

private:
    QTemporaryDir temp;
    QString outerTemp; // the temporary folder before the tests point TMPDIR into their own
};

// Without a runtime folder the name falls back to a per-user folder under TMPDIR. Both a file or
// link and a folder of that name are removed, so each test starts with nothing there.
void TestSingleInstance::init()
{
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    QFile::remove(temp.filePath(QStringLiteral("quenlet-%1").arg(::getuid())));
    QDir(temp.filePath(QStringLiteral("quenlet-%1").arg(::getuid()))).removeRecursively();
}

void TestSingleInstance::privateFolderWithoutRuntimeDir()
{
    const QString own = temp.filePath(QStringLiteral("quenlet-%1").arg(::getuid()));
    QCOMPARE(singleInstanceSocketName(), own + QStringLiteral("/quenlet-single-instance"));
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(own).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    // The folder is made with owner-only access.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    // A folder of ours that others could enter is closed again.
    QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    QCOMPARE(singleInstanceSocketName(), own + QStringLiteral("/quenlet-single-instance"));
    QCOMPARE(::lstat(QFile::encodeName(own).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

void TestSingleInstance::linkedFolderIsRefused()
{
    QTemporaryDir elsewhere;
    // A symbolic link in place of the folder gives no name, and sending a command then fails.
    QVERIFY(QFile::link(elsewhere.path(), temp.filePath(QStringLiteral("quenlet-%1").arg(::getuid()))));
    QCOMPARE(singleInstanceSocketName(), QString());
    QVERIFY(!sendLocalCommand(QByteArrayLiteral("raise")));
}

void TestSingleInstance::foreignFolderIsRefused()
{
    if (::getuid() != 0)
        QSKIP("needs root to make a folder of another user");
    const QString own = temp.filePath(QStringLiteral("quenlet-%1").arg(::getuid()));
    QVERIFY(QDir().mkpath(own));
    // A folder owned by another user gives no name.
    QCOMPARE(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
    QCOMPARE(singleInstanceSocketName(), QString());
}

void TestSingleInstance::foreignListenerIsNotAnInstance()
{
    if (::getuid() != 0)
        QSKIP("needs root to listen as another user");
    // A folder the other user can reach: not inside this test's private temporary folder.
    QTemporaryDir shared(outerTemp + QStringLiteral("/quenlet-shared-XXXXXX"));
    // A world-writable folder with the sticky bit lets the child, once it has switched user, make
    // its socket there.
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString name = shared.filePath(QStringLiteral("quenlet-single-instance"));
    QProcess child;
    // Runs this same program again; main sends the child switch to the listener.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--listen-as-nobody"), name});
    QVERIFY(child.waitForReadyRead(10000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));

    // Another user's listener is not taken as an instance, and the log line gives that user's id.
    QVERIFY(!sendLocalCommandTo(name, QByteArrayLiteral("raise")));
    QVERIFY(testlog::lines().constLast().startsWith(
        QStringLiteral("[ui] a local socket of another user answered (65534)")));
    child.kill();
    child.waitForFinished(5000);

    // A listener of this user is an instance.
    QLocalServer ours;
    // Removes the socket file the killed child left behind, so listen can take the name.
    QLocalServer::removeServer(name);
    QVERIFY(ours.listen(name));
    QVERIFY(sendLocalCommandTo(name, QByteArrayLiteral("raise")));
}

int main(int argc, char **argv)
{
    // The child form needs exactly the switch and a socket name; any other arguments run the
    // tests.
    if (argc == 3 && std::strcmp(argv[1], "--listen-as-nobody") == 0)
        return listenAsNobody(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
