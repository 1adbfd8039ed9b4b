#include "core/desktop/desktop.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The lock is process-wide, so the competing holder is a second run of this very test program,
// started with the "hold" argument.
class TestLibraryLock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void heldByAnotherProcess();
    void staleLockOfDeadProcessIsTakenOver();
};

void TestLibraryLock::heldByAnotherProcess()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".lock"));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold"), path});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("0"));

    QCOMPARE(quenlet::desktop::lockLibrary(path), 1);

    holder.write("go\n");
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(quenlet::desktop::lockLibrary(path), 0);
    quenlet::desktop::unlockLibrary();
    QVERIFY(!QFile::exists(path));
}

void TestLibraryLock::staleLockOfDeadProcessIsTakenOver()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".lock"));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold"), path});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("0"));
    holder.kill(); // leaves the lock file behind, owned by a pid that is gone
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(QFile::exists(path));
    // The lock object keeps the first path it was given; this test program's lock was made above
    // with another path, so try the takeover in a fresh process.
    QProcess taker;
    taker.start(QCoreApplication::applicationFilePath(), {QStringLiteral("try"), path});
    QVERIFY(taker.waitForFinished(10000));
    QCOMPARE(taker.readAllStandardOutput().trimmed(), QByteArray("0"));
}

int main(int argc, char **argv)
{
    if (argc == 3 && (qstrcmp(argv[1], "hold") == 0 || qstrcmp(argv[1], "try") == 0)) {
        QCoreApplication app(argc, argv);
        const int result = quenlet::desktop::lockLibrary(QString::fromLocal8Bit(argv[2]));
        std::printf("%d\n", result);
        std::fflush(stdout);
        if (qstrcmp(argv[1], "hold") == 0) {
            char line[8];
            if (!std::fgets(line, sizeof line, stdin))
                return 1;
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestLibraryLock test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_librarylock.moc"
