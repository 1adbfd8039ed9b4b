// The organise log's small texts: durations, the progress-line prefix, the medium word of a title and
// the script of a text's first letter.

#include "text/organisetext.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Texts of the info messages caught while keepInfo is installed; timedStepLogs clears it first, so
// output from earlier tests cannot change the count it checks.
QStringList g_infoLines;
// Keeps only QtInfoMsg texts, so debug or warning output during the steps does not add to the two
// lines the test expects.
void keepInfo(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtInfoMsg)
        g_infoLines << text;
}
} // namespace

class TestOrganiseText : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin down the rounding: 59999 ms gives 59 s, so seconds are cut off rather than
    // rounded; 61500 gives 1 min 1 s, 120999 gives 2 min with the zero seconds dropped, and
    // 3723000 ms stays 62 min 3 s because no hour unit is used.
    void elapsed_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << u"0 ms"_s;
        QTest::newRow("999") << qint64(999) << u"999 ms"_s;
        QTest::newRow("1000") << qint64(1000) << u"1 s"_s;
        QTest::newRow("59999") << qint64(59999) << u"59 s"_s;
        QTest::newRow("60000") << qint64(60000) << u"1 min"_s;
        QTest::newRow("61500") << qint64(61500) << u"1 min 1 s"_s;
        QTest::newRow("120999") << qint64(120999) << u"2 min"_s;
        QTest::newRow("hours in minutes") << qint64(3723000) << u"62 min 3 s"_s;
    }
    void elapsed()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(quenlet::elapsedText(ms), text);
    }

    // Only a count of the form "N of M" in digits at the very start, followed by a blank and a
    // word, counts; a colon after the count, a later position, spelled numbers and an empty text
    // all give false.
    void positionPrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("prefixed");
        QTest::newRow("progress line") << u"50 of 60 read"_s << true;
        QTest::newRow("a colon after the count") << u"50 of 60: 40 recognised"_s << false;
        QTest::newRow("not at the start") << u"now 50 of 60 done"_s << false;
        QTest::newRow("words for numbers") << u"five of six done"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void positionPrefix()
    {
        QFETCH(QString, text);
        QFETCH(bool, prefixed);
        QCOMPARE(quenlet::hasPositionPrefix(text), prefixed);
    }

    // The rows expect a match regardless of case; for CD the word must close the title, trailing
    // blanks aside, and stand after a hyphen or a blank or alone, while SACD is found anywhere in
    // the title. An empty word never matches.
    void mentionsMedium_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("mentions");
        QTest::newRow("CD after a hyphen") << u"Greatest Hits-cd"_s << u"CD"_s << true;
        QTest::newRow("CD after a blank, trailing blanks") << u"Live CD  "_s << u"CD"_s << true;
        QTest::newRow("CD alone") << u"CD"_s << u"CD"_s << true;
        QTest::newRow("CD followed by more") << u"CD 2"_s << u"CD"_s << false;
        QTest::newRow("CD inside a word") << u"Abcd"_s << u"CD"_s << false;
        QTest::newRow("other word contained") << u"The sacd Edition"_s << u"SACD"_s << true;
        QTest::newRow("other word absent") << u"Vinyl"_s << u"SACD"_s << false;
        QTest::newRow("empty word") << u"Anything"_s << QString() << false;
    }
    void mentionsMedium()
    {
        QFETCH(QString, title);
        QFETCH(QString, word);
        QFETCH(bool, mentions);
        QCOMPARE(quenlet::titleMentionsMedium(title, word), mentions);
    }

    // Digits and blanks before the first letter are skipped, and a text without letters gives
    // Script_Unknown; the last row's letter lies outside the BMP, so it must be read as a
    // surrogate pair to yield Script_OldItalic.
    void firstLetter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("script");
        QTest::newRow("digits then Greek") << u"1999 Ωμέγα"_s << int(QChar::Script_Greek);
        QTest::newRow("Latin") << u"abc"_s << int(QChar::Script_Latin);
        QTest::newRow("digits only") << u"2024"_s << int(QChar::Script_Unknown);
        QTest::newRow("empty") << QString() << int(QChar::Script_Unknown);
        QTest::newRow("letter outside the BMP") << u"1 \U00010300"_s << int(QChar::Script_OldItalic);
    }
    void firstLetter()
    {
        QFETCH(QString, text);
        QFETCH(int, script);
        QCOMPARE(int(quenlet::firstLetterScript(text)), script);
    }

    // The step runs once, its result comes back, and one info line names the label and a duration.
    void timedStepLogs()
    {
        g_infoLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepInfo);
        int runs = 0;
        const int answer = quenlet::timedStep(u"regions (start)"_s, [&] {
            ++runs;
            return 42;
        });
        quenlet::timedStep(u"years"_s, [&] { ++runs; });
        // The old handler goes back before any check, since a failing QCOMPARE returns from the
        // test and would leave keepInfo installed.
        qInstallMessageHandler(previous);

        QCOMPARE(answer, 42);
        QCOMPARE(runs, 2);
        QCOMPARE(g_infoLines.size(), 2);
        // Anchored at both ends, so each line must be exactly the prefix, the label with its
        // parentheses escaped, and a whole number of ms.
        static const QRegularExpression first(u"^\\[organise\\] step regions \\(start\\): \\d+ ms$"_s);
        static const QRegularExpression second(u"^\\[organise\\] step years: \\d+ ms$"_s);
        QVERIFY2(first.match(g_infoLines.at(0)).hasMatch(), qPrintable(g_infoLines.at(0)));
        QVERIFY2(second.match(g_infoLines.at(1)).hasMatch(), qPrintable(g_infoLines.at(1)));
    }
};

QTEST_GUILESS_MAIN(TestOrganiseText)
#include "tst_organisetext.moc"
