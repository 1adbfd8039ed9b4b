// The mount watcher against the real kernel: the test process moves itself into a mount namespace
// of its own (through a user namespace, so no root is needed) and mounts and unmounts a tmpfs
// there. Where the system allows no user namespaces the kernel-driven cases are skipped.

#include "core/desktop/mountwatch.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool g_ownNamespace = false;

bool writeProc(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// Must run while the process has a single thread.
bool enterOwnMountNamespace()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeProc("/proc/self/setgroups", "deny");
    if (!writeProc("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1")
        || !writeProc("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1"))
        return false;
    // Keep what happens here from reaching the namespace we came from.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

class TestMountWatch : public QObject
{
    Q_OBJECT

private slots:
    void mountAndUnmountAreReported()
    {
        if (!g_ownNamespace)
            QSKIP("no user namespaces here: the kernel's mount events cannot be made without root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray point = QFile::encodeName(dir.path());

        quenlet::desktop::MountWatch watch;
        QVERIFY(watch.isWatching());
        QSignalSpy spy(&watch, &quenlet::desktop::MountWatch::mountsChanged);

        QCOMPARE(::mount("quenlet-test", point.constData(), "tmpfs", 0, "size=64k"), 0);
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.count(), 1);

        QCOMPARE(::umount(point.constData()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    }

    void changesWhileOneIsQueuedComeOnce()
    {
        if (!g_ownNamespace)
            QSKIP("no user namespaces here: the kernel's mount events cannot be made without root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray point = QFile::encodeName(dir.path());

        quenlet::desktop::MountWatch watch;
        QSignalSpy spy(&watch, &quenlet::desktop::MountWatch::mountsChanged);
        // Without the event loop running, every change lands while the first one is still queued.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(::mount("quenlet-test", point.constData(), "tmpfs", 0, "size=64k"), 0);
            QCOMPARE(::umount(point.constData()), 0);
        }
        QVERIFY(spy.wait(5000));
        // Let whatever else was on its way arrive; the worker had ten changes to report.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QVERIFY2(spy.count() <= 2, qPrintable(QString::number(spy.count())));
    }

    void quietTableGivesNoSignal()
    {
        // A plain file never reports a change; the watcher still starts and ends cleanly.
        QTemporaryDir dir;
        QFile table(dir.filePath(QStringLiteral("mountinfo")));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("27 1 254:0 / / rw - ext4 /dev/vda rw\n");
        table.close();
        auto watch = std::make_unique<quenlet::desktop::MountWatch>(table.fileName());
        QVERIFY(watch->isWatching());
        QSignalSpy spy(watch.get(), &quenlet::desktop::MountWatch::mountsChanged);
        QCoreApplication::processEvents();
        watch.reset(); // joins its worker
        QCOMPARE(spy.count(), 0);
    }

    void unreadableTableIsLogged()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[drives\\] cannot watch /nonexistent/mountinfo .* "
                                                               "drive changes are not noticed$")));
        quenlet::desktop::MountWatch watch(QStringLiteral("/nonexistent/mountinfo"));
        QVERIFY(!watch.isWatching());
    }
};

int main(int argc, char **argv)
{
    // Before Qt starts any thread: unshare refuses a user namespace to a multi-threaded process.
    g_ownNamespace = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestMountWatch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mountwatch.moc"
