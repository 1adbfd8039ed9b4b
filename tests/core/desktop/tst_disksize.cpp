// sizeOnDisk counts the bytes that hold data: holes made by truncate or by seeking past the end are
// left out, whatever the data are.

#include "core/desktop/disksize.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::desktop;

class TestDiskSize : public QObject
{
    Q_OBJECT

private slots:
    void cases_data();
    void cases();
    void missingFile();
    void zerosAndHoles();
};

void TestDiskSize::cases_data()
{
    QTest::addColumn<QByteArray>("head");    // written at 0
    QTest::addColumn<qint64>("gapTo");       // then a hole up to here (0: none)
    QTest::addColumn<QByteArray>("tail");    // written after the hole
    QTest::addColumn<qint64>("sizeAtLeast"); // lower bound of the answer
    QTest::addColumn<qint64>("sizeAtMost");  // upper bound of the answer

    const QByteArray block(1 << 20, 'x');
    const QByteArray zeros(1 << 20, '\0');
    QTest::newRow("empty") << QByteArray() << qint64(0) << QByteArray() << qint64(0) << qint64(0);
    QTest::newRow("dense") << block << qint64(0) << QByteArray() << qint64(1 << 20) << qint64(1 << 20);
    // Written zeros are data, not holes.
    QTest::newRow("written zeros") << zeros << qint64(0) << QByteArray() << qint64(1 << 20) << qint64(1 << 20);
    // Sparse all through: truncate -s alone.
    QTest::newRow("all hole") << QByteArray() << qint64(8 << 20) << QByteArray() << qint64(0) << qint64(0);
    // Data, then a hole to the end.
    QTest::newRow("hole at end") << block << qint64(16 << 20) << QByteArray() << qint64(1 << 20) << qint64(2 << 20);
    // Data, a hole, data.
    QTest::newRow("hole in middle") << block << qint64(16 << 20) << block << qint64(2 << 20) << qint64(3 << 20);
}

void TestDiskSize::cases()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, gapTo);
    QFETCH(QByteArray, tail);
    QFETCH(qint64, sizeAtLeast);
    QFETCH(qint64, sizeAtMost);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(head), head.size());
    if (gapTo > 0) {
        if (tail.isEmpty()) {
            QVERIFY(f.resize(gapTo));
        } else {
            QVERIFY(f.seek(gapTo));
            QCOMPARE(f.write(tail), tail.size());
        }
    }
    f.close();
    const qint64 answer = sizeOnDisk(path);
    QVERIFY2(answer >= sizeAtLeast && answer <= sizeAtMost, qPrintable(QString::number(answer)));
    QVERIFY(answer <= QFileInfo(path).size());
}

void TestDiskSize::missingFile()
{
    QTemporaryDir dir;
    QCOMPARE(sizeOnDisk(dir.filePath(QStringLiteral("none"))), qint64(-1));
}

void TestDiskSize::zerosAndHoles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    const qint64 mib = 1 << 20;
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(QByteArray(mib, 'x')), mib);
    QCOMPARE(f.write(QByteArray(mib, '\0')), mib); // written zeros
    QVERIFY(f.seek(8 * mib));                       // a hole
    QCOMPARE(f.write(QByteArray(mib, 'y')), mib);
    QVERIFY(f.resize(16 * mib)); // a hole to the end
    f.close();
    const qint64 size = 16 * mib;
    const qint64 hole = firstHole(path, size);
    QVERIFY2(hole >= 2 * mib && hole <= 8 * mib, qPrintable(QString::number(hole)));
    QVERIFY(zerosToEnd(path, 9 * mib, size));
    QVERIFY(zerosToEnd(path, mib, 8 * mib));
    QVERIFY(!zerosToEnd(path, mib, size));
    QVERIFY(!zerosToEnd(path, 0, size));
    QVERIFY(!zerosToEnd(dir.filePath(QStringLiteral("none")), 0, 10));
}

QTEST_GUILESS_MAIN(TestDiskSize)
#include "tst_disksize.moc"
