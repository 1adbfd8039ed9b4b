// The two orders of directory entries: the listener's order (numbers by value, case ignored)
// and the plain code-unit order, on name pairs and on a real folder sorted from several threads.

#include "text/entryorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

class TestEntryOrder final : public QObject
{
    Q_OBJECT

private slots:
    void pairs_data();
    void pairs();
    void folderInNameOrder();
};

// nameLess reads numbers by value and ignores case; when names differ only in case, upper case
// comes first. codeUnitLess compares UTF-16 code units one by one, so "track10" comes before
// "track2" and "B" (0x42) before "a" (0x61). Only the file name is compared, so the folder plays
// no part in either order.
void TestEntryOrder::pairs_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("nameLess");
    QTest::addColumn<bool>("codeUnitLess");

    QTest::addRow("2 before 10 by value") << u"track2.flac"_s << u"track10.flac"_s << true << false;
    QTest::addRow("10 after 2 by value") << u"track10.flac"_s << u"track2.flac"_s << false << true;
    QTest::addRow("case only: upper first") << u"Abc.flac"_s << u"abc.flac"_s << true << true;
    QTest::addRow("case only: lower second") << u"abc.flac"_s << u"Abc.flac"_s << false << false;
    QTest::addRow("B after a, before it by code unit") << u"a.flac"_s << u"B.flac"_s << true << false;
    // Equal names must give false both ways; std::sort requires a strict weak ordering.
    QTest::addRow("equal names") << u"same.flac"_s << u"same.flac"_s << false << false;
    QTest::addRow("the folder plays no part") << u"/z/a.flac"_s << u"/a/b.flac"_s << true << true;
}

void TestEntryOrder::pairs()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, nameLess);
    QFETCH(bool, codeUnitLess);
    QCOMPARE(quenlet::scan::entryNameLess(QFileInfo(a), QFileInfo(b)), nameLess);
    QCOMPARE(quenlet::scan::entryCodeUnitLess(QFileInfo(a), QFileInfo(b)), codeUnitLess);
}

void TestEntryOrder::folderInNameOrder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QStringList names{u"10 Ten.flac"_s, u"2 Two.flac"_s, u"1 One.flac"_s, u"b side.flac"_s,
                            u"B Side.flac"_s, u"a side.flac"_s, u"Ä side.flac"_s, u"20 Twenty.flac"_s};
    for (const QString &name : names) {
        QFile f(tmp.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Unsorted keeps the order the file system gives, so the test does not start from an already
    // sorted list.
    const QFileInfoList listed = QDir(tmp.path()).entryInfoList(QDir::Files, QDir::Unsorted);
    QCOMPARE(listed.size(), names.size());

    // Numbers come first by value. "Ä side" sorts beside "a side", and "B Side" comes before "b
    // side" because of the upper-case-first tie-break.
    const QStringList byName{u"1 One.flac"_s, u"2 Two.flac"_s, u"10 Ten.flac"_s, u"20 Twenty.flac"_s,
                             u"a side.flac"_s, u"Ä side.flac"_s, u"B Side.flac"_s, u"b side.flac"_s};
    const QStringList byCodeUnit{u"1 One.flac"_s, u"10 Ten.flac"_s, u"2 Two.flac"_s, u"20 Twenty.flac"_s,
                                 u"B Side.flac"_s, u"a side.flac"_s, u"b side.flac"_s, u"Ä side.flac"_s};
    const auto namesOf = [](const QFileInfoList &list) {
        QStringList out;
        for (const QFileInfo &info : list)
            out.append(info.fileName());
        return out;
    };

    // Each thread sorts with its own collator; all must agree.
    std::vector<QStringList> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            QFileInfoList list = listed;
            // Reversing before every sort feeds the comparator a different input order each round.
            // Over 50 rounds in four threads, any state the threads' collators shared would likely
            // show up as a differing result.
            for (int round = 0; round < 50; ++round) {
                std::reverse(list.begin(), list.end());
                std::sort(list.begin(), list.end(), quenlet::scan::entryNameLess);
            }
            // Each thread writes only its own slot, so no lock is needed; the joins below finish
            // before any result is read.
            results[i] = namesOf(list);
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (const QStringList &result : results)
        QCOMPARE(result, byName);

    QFileInfoList plain = listed;
    // Code-unit order puts "10" before "2", upper case before lower case, and "Ä" (U+00C4) after
    // all the ASCII names.
    std::sort(plain.begin(), plain.end(), quenlet::scan::entryCodeUnitLess);
    QCOMPARE(namesOf(plain), byCodeUnit);
}

QTEST_GUILESS_MAIN(TestEntryOrder)
#include "tst_entryorder.moc"
