// Name comparisons: scripts, disagreeing words, titles across a year and across scripts, numbers,
// the script class of words, and the order of credited people.

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"

#include <QTest>

#include <algorithm>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;

class TestNames : public QObject
{
    Q_OBJECT

private slots:
    void scripts_data();
    void scripts();
    void similarityEdges();
    void disagree_data();
    void disagree();
    void titles_data();
    void titles();
    void spelling();
    void scriptClass_data();
    void scriptClass();
    void numbers_data();
    void numbers();
    void creditOrder();
};

void TestNames::scripts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("script");
    // The codes are 0 for no non-Latin letter, 1 Greek, 2 Cyrillic, 3 Hebrew and 4 Arabic. The
    // first such letter in text order decides.
    QTest::newRow("latin") << u"Abba 1976"_s << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("greek after latin") << u"Live in Αθήνα"_s << 1;
    QTest::newRow("cyrillic first") << u"Ночь Νύχτα"_s << 2;
    QTest::newRow("hebrew") << u"שלום"_s << 3;
    // Digits and spaces before the Arabic word are passed over like Latin letters.
    QTest::newRow("arabic") << u"123 سلام"_s << 4;
    // Letters outside the four scripts are skipped, so the later Greek word decides.
    QTest::newRow("other script passed over") << u"東京 Ωμέγα"_s << 1;
    QTest::newRow("signs only") << u"!?"_s << 0;
}

void TestNames::scripts()
{
    QFETCH(QString, text);
    QFETCH(int, script);
    QCOMPARE(firstNonLatinScript(text), script);
    // This check uses a fixed text, not the row's data, so it runs once per row. "é" and "東" are
    // its two non-ASCII characters.
    QCOMPARE(countNonAscii(u"aé東"_s), 2);
}

void TestNames::similarityEdges()
{
    // An empty side scores 0, and identical texts score 1.
    QCOMPARE(nameSimilarity(QString(), u"abc"_s), 0.0);
    QCOMPARE(nameSimilarity(u"abc"_s, u"abc"_s), 1.0);
    // Whole word behind an article: containment wins.
    const double n = 6;
    // "berlin" is contained whole, giving 0.55 + 0.45 * 6 / 10 = 0.82. The next check's 12 / 13 ≈
    // 0.92 is twice the 6 letters of "berlin" over the 13 letters of both texts.
    QCOMPARE(nameSimilarity(u"berlin"_s, u"the berlin"_s), 0.55 + 0.45 * n / (n + 4));
    // One letter more is not contained.
    QCOMPARE(nameSimilarity(u"berlin"_s, u"berlins"_s), 2 * n / (2 * n + 1));
    // Swapping the word order does not lower the score.
    QCOMPARE(nameSimilarity(u"blue river"_s, u"river blue"_s), 1.0);
    // Only "berlin" survives. "the", the year, "philharmonic" and "orchestra" are all dropped.
    QCOMPARE(significantWords(foldName(u"The Berlin Philharmonic Orchestra 1999"_s)), QSet<QString>{u"berlin"_s});
}

void TestNames::disagree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("disagree");
    // Each side here has a word the other lacks, which is the only shape in these rows that
    // answers true.
    QTest::newRow("each has its own") << u"Miles Davis"_s << u"John Coltrane"_s << QString() << true;
    // A name with no significant words never disagrees.
    QTest::newRow("name without significant words") << u"The Trio"_s << u"John Coltrane"_s << QString() << false;
    QTest::newRow("candidate words within name") << u"Miles Davis Quintet Legacy Tapes"_s << u"Miles Davis"_s
                                                 << QString() << false;
    // The name's extra word "Berliner" is excused, so only the candidate's "Wiener" remains, and
    // that alone is not a disagreement.
    QTest::newRow("extra excuses the name") << u"Karajan Berliner"_s << u"Karajan Wiener"_s << u"Berliner"_s
                                            << false;
    // "Wiener" in extra does not excuse the candidate, and "Berliner" stays unexcused on the
    // name's side, so both sides keep a word of their own.
    QTest::newRow("extra never excuses the candidate") << u"Karajan Berliner"_s << u"Karajan Wiener"_s
                                                       << u"Wiener"_s << true;
}

void TestNames::disagree()
{
    QFETCH(QString, name);
    QFETCH(QString, candidate);
    QFETCH(QString, extra);
    QFETCH(bool, disagree);
    QCOMPARE(wordsDisagree(name, candidate, extra), disagree);
}

void TestNames::titles_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // The leading year is stripped only from the first argument, so swapping the pair, as in the
    // next row, changes the answer.
    QTest::newRow("leading year on the first") << u"1977 - Golden River"_s << u"Golden River"_s << true;
    QTest::newRow("leading year on the second") << u"Golden River"_s << u"1977 - Golden River"_s << false;
    // A title of only spaces never matches.
    QTest::newRow("blank") << u"  "_s << u"x"_s << false;
    QTest::newRow("greek and cyrillic") << u"Θάλασσα"_s << u"Талаcса"_s << false;
    // With scripts {1, 2} passed by titles(), a Greek title matches its Latin spelling. This also
    // holds with the Latin side first behind a year.
    QTest::newRow("greek and its latin spelling") << u"Θάλασσα"_s << u"Thalassa"_s << true;
    QTest::newRow("latin spelling first") << u"2001. Thalassa"_s << u"Θάλασσα"_s << true;
    // Two different Latin titles have no spelling to bridge them.
    QTest::newRow("both latin, different") << u"Thalassa"_s << u"Ocean"_s << false;
}

void TestNames::titles()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(sameTitleIgnoringYear(a, b, QSet<int>{1, 2}), same);
}

void TestNames::spelling()
{
    // A Latin text has keys only in the expected scripts; a Greek text has its one skeleton.
    QVERIFY(spellingKeys(u"Thalassa"_s, {}).isEmpty());
    // Naming Greek as an expected script gives the same Latin text keys.
    QVERIFY(!spellingKeys(u"Thalassa"_s, {1}).isEmpty());
    QCOMPARE(spellingKeys(u"Θάλασσα"_s, {}).size(), 1);
    // A Latin name with no expected scripts has no keys, so even identical texts score 0.
    QCOMPARE(bestNameScore({}, u"Thalassa"_s, u"Thalassa"_s), 0.0);
    // The Greek name's one key is its skeleton, "talasa".
    QCOMPARE(bestNameScore({}, u"Θάλασσα"_s, u"Talasa"_s), 1.0);
    // "talasa" against "thalassa" gives 2 * 6 / 14 ≈ 0.86, from 6 and 8 letters.
    QCOMPARE(bestNameScore({}, u"Θάλασσα"_s, u"thalassa"_s), 2.0 * 6 / 14);
    // Neither part of the joined name appears in "John Coltrane", and there is no extra name to
    // excuse them.
    QVERIFY(joinedNameDisagrees(u"Miles"_s, u"Davis"_s, u"John Coltrane"_s, QString()));
    // The second part is the extra name: no disagreement.
    QVERIFY(!joinedNameDisagrees(u"Coltrane"_s, u"Orchestra Berliner"_s, u"Karajan"_s, u"Orchestra Berliner"_s));
}

void TestNames::scriptClass_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("klass");
    // Seven letters are not enough for a class.
    QTest::newRow("seven letters") << QStringList{u"abcdefg"_s} << u"?"_s;
    // Digits add no letters, leaving three.
    QTest::newRow("digits do not count") << QStringList{u"abc123456"_s} << u"?"_s;
    QTest::newRow("latin") << QStringList{u"golden"_s, u"river"_s} << u"lat"_s;
    QTest::newRow("greek") << QStringList{u"θαλασσα"_s, u"ουρανοσ"_s} << u"gr"_s;
    // One Greek and one Latin word give "mix".
    QTest::newRow("mixed") << QStringList{u"θαλασσα"_s, u"river"_s} << u"mix"_s;
}

void TestNames::scriptClass()
{
    QFETCH(QStringList, words);
    QFETCH(QString, klass);
    QCOMPARE(scriptOf(QSet<QString>(words.begin(), words.end())), klass);
}

void TestNames::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("numbers");
    // The year 1998 is dropped, leaving the work number 5 and the opus 67.
    QTest::newRow("work number and year") << u"Symphony No. 5, Op. 67 (1998)"_s << QList<int>{5, 67};
    // The dropped years run from 1900 to 2030 inclusive, so 1899 and 2031 are kept.
    QTest::newRow("outside the years") << u"1899 2031 1900 2030"_s << QList<int>{1899, 2031};
    // A digit run too long for int is reported as 0, not left out.
    QTest::newRow("long run") << u"disc 99999999999 and 12"_s << QList<int>{0, 12};
    // Leading zeros are read as part of the number.
    QTest::newRow("leading zero") << u"track 007"_s << QList<int>{7};
    // Only ASCII digits are read, so an Arabic-Indic three gives nothing.
    QTest::newRow("non-ascii digits left") << u"٣"_s << QList<int>{};
}

void TestNames::numbers()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, numbers);
    QCOMPARE(numbersIn(text), QSet<int>(numbers.begin(), numbers.end()));
}

void TestNames::creditOrder()
{
    // The last member is 3 only for Zed. It puts Zed ahead even of Amy, the photographed composer.
    Credit producerInLibrary{{}, u"Zed"_s, u"producer"_s, {}, {}, {}, 3};
    Credit composer{{}, u"Amy"_s, u"composer"_s, u"amy.jpg"_s, {}, {}, 0};
    Credit performer{{}, u"Yann"_s, u"vocals"_s, {}, {}, {}, 0};
    Credit producerPhoto{{}, u"Bob"_s, u"producer"_s, u"bob.jpg"_s, {}, {}, 0};
    Credit engineer{{}, u"Carl"_s, u"engineer"_s, {}, {}, {}, 0};
    QVERIFY(preferredBefore(producerInLibrary, composer));
    QVERIFY(preferredBefore(performer, producerPhoto));
    QVERIFY(preferredBefore(producerPhoto, engineer));
    // The four pairwise checks form the chain Zed, Amy, Yann, Bob, Carl, which the sort below must
    // reproduce from a shuffled list.
    QVERIFY(preferredBefore(composer, performer)); // photograph among performers
    QList<Credit> list{engineer, performer, producerPhoto, composer, producerInLibrary};
    // preferredBefore serves as the sort comparator, so it has to give a strict weak ordering over
    // these credits.
    std::sort(list.begin(), list.end(), preferredBefore);
    QStringList names;
    for (const Credit &c : list)
        names.append(c.name);
    QCOMPARE(names, (QStringList{u"Zed"_s, u"Amy"_s, u"Yann"_s, u"Bob"_s, u"Carl"_s}));
}

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
