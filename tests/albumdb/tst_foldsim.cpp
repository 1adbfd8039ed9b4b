// Name folding and similarity: the scores every comparison of names rests on.

#include "albumdb/foldsim.h"

#include <QTest>

using namespace quenlet::mb;

// Each slot checks one function of the name folding and scoring used to compare names; Qt Test
// runs every slot once per row that its same-named *_data slot adds.
class TestFoldSim final : public QObject
{
    Q_OBJECT

private slots:
    void folds();
    void wordSets_data();
    void wordSets();
    void matching_data();
    void matching();
    void similarity_data();
    void similarity();
    void words_data();
    void words();
    void folded();
};

void TestFoldSim::folds()
{
    // foldName lowercases, drops accents, turns "&" into "and" and a hyphen into a space, and a
    // null string stays null; foldSkeleton writes Greek in Latin letters, so the Latin and Greek
    // spellings of Zorbas share one skeleton.
    QCOMPARE(foldName(QStringLiteral("Beyoncé & Jay-Z")), QStringLiteral("beyonce and jay z"));
    QCOMPARE(foldName(QString()), QString());
    QCOMPARE(foldSkeleton(QStringLiteral("Μάνος Χατζιδάκις")), QStringLiteral("manos xatzidakis"));
    QCOMPARE(foldSkeleton(QStringLiteral("Zorbas")), foldSkeleton(QStringLiteral("Ζορμπάς")));
    // Lone surrogates from a damaged tag go through UTF-8 as replacement characters and separate.
    QCOMPARE(foldName(QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("cd")), QStringLiteral("ab cd"));
}

void TestFoldSim::matching_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("count");

    QTest::addRow("empty") << QString() << QStringLiteral("abc") << 0;
    QTest::addRow("nothing in common") << QStringLiteral("abc") << QStringLiteral("xyz") << 0;
    // Trace: the longest common run "wikim" counts 5, nothing is left to its left, and to its
    // right "edia" and "ania" share "ia" for 2 more, so 7; both sides of each match are searched
    // again.
    QTest::addRow("both sides recurse") << QStringLiteral("wikimedia") << QStringLiteral("wikimania") << 7;
    // Any one shared letter leaves the other letters on opposite sides of it in the two strings,
    // so only 1 counts.
    QTest::addRow("order matters") << QStringLiteral("abcd") << QStringLiteral("dcba") << 1;
    // Upper and lower case differ: "bba" matches for 3 and "A" against "a" adds nothing.
    QTest::addRow("case counts") << QStringLiteral("Abba") << QStringLiteral("abba") << 3;
    // "ab " and " yy" tie at 3 characters; taking " yy" leaves "xxab" and "ab zz" on the left,
    // which add "ab", so 3 + 2 = 5, and the other choice also gives 5.
    QTest::addRow("left part") << QStringLiteral("xxab yy") << QStringLiteral("ab zz yy") << 5;
}

void TestFoldSim::matching()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, count);
    QCOMPARE(matchingCharacters(a, b), count);
    // The count must not depend on which string comes first.
    QCOMPARE(matchingCharacters(b, a), count);
}

void TestFoldSim::similarity_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<double>("score");

    // An empty side scores 0.0 whatever the other side holds.
    QTest::addRow("empty") << QString() << QStringLiteral("abba") << 0.0;
    QTest::addRow("equal") << QStringLiteral("abba") << QStringLiteral("abba") << 1.0;
    // A word of 7 letters behind a three-letter article: contained, 0.55 + 0.45 * 7 / 11.
    QTest::addRow("contained behind an article") << QStringLiteral("beatles") << QStringLiteral("the beatles")
                                                 << 0.55 + 0.45 * 7 / 11;
    // One letter more: not contained (a letter follows), 2n / (2n + 1) by characters.
    QTest::addRow("one letter more") << QStringLiteral("abba") << QStringLiteral("abbas") << 8.0 / 9.0;
    // The characters stand in another order, but the two word sets are equal, and the expected
    // score is 1.0.
    QTest::addRow("words swapped") << QStringLiteral("john smith") << QStringLiteral("smith john") << 1.0;
    // Only "bb" matches, so the character score is 2 * 2 / (5 + 5) = 0.4; the one word shared of
    // two on each side does not lift the expected score above that.
    QTest::addRow("characters above words") << QStringLiteral("aa bb") << QStringLiteral("bb cc") << 0.4;
    // "bb" stands as a whole word inside the longer name, so the score is 0.55 plus 0.45 times the
    // shorter length over the longer: 0.55 + 0.45 * 2 / 8 = 0.6625.
    QTest::addRow("contained in the middle") << QStringLiteral("bb") << QStringLiteral("aa bb cc")
                                             << 0.55 + 0.45 * 2 / 8;
}

void TestFoldSim::similarity()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(double, score);
    // Expected scores are double expressions, so they are compared within 1e-9; on failure the
    // actual score is printed.
    QVERIFY2(qAbs(nameSimilarity(a, b) - score) < 1e-9, qPrintable(QString::number(nameSimilarity(a, b))));
}

void TestFoldSim::words_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("words");

    // Of the five words only "london" is expected to stay: the article, "symphony", "orchestra"
    // and the year all go.
    QTest::addRow("article, place, common words, year")
        << QStringLiteral("The London Symphony Orchestra 1999") << QStringList{QStringLiteral("london")};
    // "Ane", the "and" folded from "&" and "Co" all go, leaving "brun".
    QTest::addRow("short words go") << QStringLiteral("Ane Brun & Co") << QStringList{QStringLiteral("brun")};
    QTest::addRow("accents folded") << QStringLiteral("Orquesta Sinfónica") << QStringList{QStringLiteral("orquesta"), QStringLiteral("sinfonica")};
    // "2001" is all digits and goes; "blink182" keeps its digits and stays.
    QTest::addRow("digits only go, digits inside stay") << QStringLiteral("2001 Blink182")
                                                        << QStringList{QStringLiteral("blink182")};
}

void TestFoldSim::words()
{
    QFETCH(QString, name);
    QFETCH(QStringList, words);
    const QSet<QString> expected(words.begin(), words.end());
    // The entry point on a raw name and significantWords on an already folded name must give the
    // same set.
    QCOMPARE(nameWords(name), expected);
    QCOMPARE(significantWords(foldName(name)), expected);
}

void TestFoldSim::folded()
{
    // Case and accent differences vanish in the fold, so both scores are 1.0.
    const auto same = foldedSimilarity(QStringLiteral("Beyoncé"), QStringLiteral("BEYONCE"));
    QCOMPARE(same.first, 1.0);
    QCOMPARE(same.second, 1.0);
    const auto contained = foldedSimilarity(QStringLiteral("Beatles"), QStringLiteral("The Beatles"));
    QVERIFY(qAbs(contained.first - (0.55 + 0.45 * 7 / 11)) < 1e-9);
    // The second member is the plain character score, 2 * 7 / (7 + 11) = 14 / 18, while the first
    // carries the containment score.
    QVERIFY(qAbs(contained.second - 14.0 / 18.0) < 1e-9);
    // An empty side gives 0.0 for both scores.
    QCOMPARE(foldedSimilarity(QString(), QStringLiteral("x")), std::make_pair(0.0, 0.0));
    // Greek and Latin spellings of one name meet through their skeletons.
    QVERIFY(foldedSimilarity(foldSkeleton(QStringLiteral("Μάνος Χατζιδάκις")),
                             foldSkeleton(QStringLiteral("Manos Xatzidakis")))
                .first
            >= 0.99);
    QVERIFY(commonNameWords().contains(QStringLiteral("philharmonic")));
    // The common words are pinned at 47 entries, so adding or dropping one fails here.
    QCOMPARE(commonNameWords().size(), 47);
}

void TestFoldSim::wordSets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    // Commas split words, "money" counts once, and "intro" is not kept.
    QTest::addRow("titles of a release") << QStringLiteral("Dancing Queen Money, Money, Money Intro")
                                         << QStringList{QStringLiteral("dancing"), QStringLiteral("money"),
                                                        QStringLiteral("queen")};
    // The fold writes a final sigma as σ, so the stop word "της" no longer meets "τησ".
    QTest::addRow("greek, folded") << QStringLiteral("Τα Τραγούδια της Αγάπης")
                                   << QStringList{QStringLiteral("αγαπησ"), QStringLiteral("τησ"),
                                                  QStringLiteral("τραγουδια")};
    // "r", "and", "b", "1999" and "intro" all go, as does the dash, leaving an empty set.
    QTest::addRow("no words") << QStringLiteral("R&B 1999 — Intro") << QStringList{};
}

void TestFoldSim::wordSets()
{
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    const QSet<QString> set = quenlet::mb::wordSet(text);
    QCOMPARE(set, QSet<QString>(words.begin(), words.end()));
}

QTEST_GUILESS_MAIN(TestFoldSim)
#include "tst_foldsim.moc"
