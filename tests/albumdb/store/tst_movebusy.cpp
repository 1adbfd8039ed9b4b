// A replacing move whose target is busy (a bind-mount point, in a mount namespace of the test's own)
// is tried three times, a second apart, then reports the platform's error.
#include "albumdbfixture.h"
#include "ownnamespace.h"

#include "albumdb/store/recordsfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace quenlet;

namespace {
// Set in main before the application object exists. False means the test is skipped.
bool ownNamespace = false;
}

class TestMoveBusy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Bind-mounting cover onto target makes target a mount point, so a rename onto it fails with
    // EBUSY.
    void busyTargetIsRetried()
    {
        if (!ownNamespace)
            QSKIP("no user namespaces here: a busy mount point cannot be made without root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("current"));
        const QString cover = dir.filePath(QStringLiteral("cover"));
        const QString from = dir.filePath(QStringLiteral("current.new"));
        QVERIFY(testing::writeFile(target, "old"));
        QVERIFY(testing::writeFile(cover, "cover"));
        QVERIFY(testing::writeFile(from, "new"));
        QCOMPARE(::mount(QFile::encodeName(cover).constData(), QFile::encodeName(target).constData(), nullptr,
                         MS_BIND, nullptr),
                 0);
        QString error;
        QElapsedTimer timer;
        timer.start();
        // moveReplacing gives up after its tries and reports the error through error.
        QVERIFY(!mb::moveReplacing(from, target, &error));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(error, QStringLiteral("MoveFileEx error %1").arg(EBUSY));
        // Three tries a second apart add up to about two seconds of waiting, hence the window of
        // at least 1900 ms and under 4000 ms.
        QVERIFY2(elapsed >= 1900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        // The failed move leaves the source where it was.
        QVERIFY(QFile::exists(from));
        ::umount(QFile::encodeName(target).constData());
        // After unmounting, the original target shows it was never replaced.
        QCOMPARE(testing::readFile(target), QByteArray("old"));
    }
};

int main(int argc, char **argv)
{
    // The namespace is entered first, before the application object exists. Its result decides
    // whether the test runs or is skipped.
    ownNamespace = testing::enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestMoveBusy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_movebusy.moc"
