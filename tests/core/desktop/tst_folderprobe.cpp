/*
 * Checks two probes: unreadableErrno, which turns an errno value into a yes or no on whether a
 * folder counts as unreadable, and folderUnreadable, which tests a real path. The errnoRule rows
 * fix that rule: permission, I/O and lost-connection errors count as unreadable, while success, a
 * missing entry and a non-folder do not. realFolders shows that a missing path, a plain file and
 * an empty string all give false. lockedFolder builds a folder that cannot be listed and checks
 * it, from a forked child without root when the test itself runs as root.
 */
#include "core/desktop/folderprobe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using quenlet::desktop::folderUnreadable;
using quenlet::desktop::unreadableErrno;

class TestFolderProbe : public QObject
{
    Q_OBJECT

private slots:
    void errnoRule_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("unreadable");
        QTest::addRow("success") << 0 << false;
        QTest::addRow("EACCES") << EACCES << true;
        QTest::addRow("EPERM") << EPERM << true;
        QTest::addRow("EIO") << EIO << true;
        QTest::addRow("ENOTCONN") << ENOTCONN << true;
        QTest::addRow("EHOSTDOWN") << EHOSTDOWN << true;
        QTest::addRow("ESTALE") << ESTALE << true;
        QTest::addRow("ENOENT") << ENOENT << false;
        QTest::addRow("ENOTDIR") << ENOTDIR << false;
    }
    void errnoRule()
    {
        QFETCH(int, error);
        QFETCH(bool, unreadable);
        QCOMPARE(unreadableErrno(error), unreadable);
    }

    void realFolders()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QVERIFY(!folderUnreadable(tmp.path()));
        QVERIFY(!folderUnreadable(tmp.filePath(QStringLiteral("missing"))));
        QFile file(tmp.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!folderUnreadable(file.fileName()));
        QVERIFY(!folderUnreadable(QString()));
    }

    // A mode-000 folder refuses listing to anyone but root; as root the check runs in a child that
    // has given up its privileges.
    void lockedFolder()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
        const QString locked = tmp.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkdir(locked));
        // The temporary folder was opened to 0755 just above so that a child without root can
        // still reach this folder; mode 0 then refuses listing to anyone but root.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        if (::geteuid() != 0) {
            QVERIFY(folderUnreadable(locked));
        } else {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // If the child cannot switch to the unprivileged group and user it exits with 3,
                // so the parent's check fails with a code that differs from 1, which means the
                // folder was seen as readable.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(3);
                ::_exit(folderUnreadable(locked) ? 0 : 1);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        ::chmod(QFile::encodeName(locked).constData(), 0755);
    }
};

QTEST_GUILESS_MAIN(TestFolderProbe)
#include "tst_folderprobe.moc"
