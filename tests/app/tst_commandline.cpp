/*
 * Tests the command-line filter, the exact switch check and the text that reports the linked
 * SQLite library. Each filter row passes a list to filterArguments and compares the whole list it
 * returns. The rows show that the first entry is always kept as the program, then every entry, the
 * first included, is kept again only if it exactly matches one of the seven switches. Order and
 * repeats are kept. The probe text is compared against the version calls of the SQLite library
 * that this test links.
 */
#include "app/commandline.h"

#include <QTest>

#include <sqlite3.h>

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filter_data();
    void filter();
    void switchTestIsExact();
    void sqliteProbe();
};

void TestCommandLine::filter_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("expected");
    const QString prog = QStringLiteral("/usr/bin/quenlet");
    // An empty list stays empty, so nothing is inserted when there is no program entry.
    QTest::addRow("empty") << QStringList() << QStringList();
    QTest::addRow("program only") << QStringList{prog} << QStringList{prog};
    QTest::addRow("all seven in order")
        << QStringList{prog, QStringLiteral("--show-result"), QStringLiteral("-v"), QStringLiteral("--version"),
                       QStringLiteral("--no-remote"), QStringLiteral("--hidden"), QStringLiteral("--remove-data"),
                       QStringLiteral("--keep-playlists")}
        << QStringList{prog, QStringLiteral("--show-result"), QStringLiteral("-v"), QStringLiteral("--version"),
                       QStringLiteral("--no-remote"), QStringLiteral("--hidden"), QStringLiteral("--remove-data"),
                       QStringLiteral("--keep-playlists")};
    QTest::addRow("other case is dropped")
        << QStringList{prog, QStringLiteral("--VERSION"), QStringLiteral("-V"), QStringLiteral("--Hidden")}
        << QStringList{prog};
    // Values joined with "=", following words, paths and other single-dash options all fail the
    // exact match and are dropped.
    QTest::addRow("unknown, values and file names dropped")
        << QStringList{prog, QStringLiteral("--hidden=1"), QStringLiteral("/music/a.flac"), QStringLiteral("--no-remote"),
                       QStringLiteral("yes"), QStringLiteral("-platform")}
        << QStringList{prog, QStringLiteral("--no-remote")};
    QTest::addRow("twice is kept twice")
        << QStringList{prog, QStringLiteral("--hidden"), QStringLiteral("--hidden")}
        << QStringList{prog, QStringLiteral("--hidden"), QStringLiteral("--hidden")};
    // The first entry is copied as the program and then also tested as a switch. Here "--hidden"
    // therefore appears twice, and "x" is dropped.
    QTest::addRow("first entry tested like the others")
        << QStringList{QStringLiteral("--hidden"), QStringLiteral("x")}
        << QStringList{QStringLiteral("--hidden"), QStringLiteral("--hidden")};
}

void TestCommandLine::filter()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, expected);
    QCOMPARE(filterArguments(input), expected);
}

void TestCommandLine::switchTestIsExact()
{
    // The check compares whole strings with case kept, so neither a different case nor a prefix is
    // accepted.
    const QStringList accepted{QStringLiteral("p"), QStringLiteral("--hidden")};
    QVERIFY(hasSwitch(accepted, QStringLiteral("--hidden")));
    QVERIFY(!hasSwitch(accepted, QStringLiteral("--HIDDEN")));
    QVERIFY(!hasSwitch(accepted, QStringLiteral("--hid")));
}

void TestCommandLine::sqliteProbe()
{
    const QString text = sqliteProbeText();
    // The driver's SQLite is the system's: the version leads the text.
    QVERIFY2(text.startsWith(QString::fromLatin1(sqlite3_libversion())), qPrintable(text));
    const int version = sqlite3_libversion_number();
    // Each feature word must appear exactly when the library's version number reaches its
    // threshold, so the probe is compared both ways: present when new enough, absent when older.
    QCOMPARE(text.contains(QStringLiteral(" trigram")), version >= 3034000);
    QCOMPARE(text.contains(QStringLiteral(" unhex")), version >= 3041000);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
