// The two judges of whether a text-search candidate has the folder's names: every verdict of each,
// with its answer, the near and path-only flags, and the exact two-decimal texts.

#include "albumdb/foldsim.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/nameagreement.h"

#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;

namespace {

double similarity(const QString &a, const QString &b)
{
    return nameSimilarity(foldName(a), foldName(b));
}

// Titles whose similarity is 0.55 + 0.45 * |s| / (|s| + 8) by containment: s and s with one more
// word of seven letters.
QString longer(const QString &s)
{
    return s + u" Zzzzzzz"_s;
}

const QString t061Folder = u"Ab"_s;
const QString t061Release = u"Ab Cdefghijklmn"_s;          // 0.55 + 0.45 * 2 / 15
const QString t092 = u"Abcdefghijkl Mnopqrstuvwx Yzabcdefghij"_s; // 37 code units: 0.92 against longer()
const QString t088 = u"Abcdefghij Klmnopqrstu"_s;          // 22: 0.88
const QString t080b = u"Abcd Efghi"_s;                    // 10: 0.80

} // namespace

class TestNameAgreement : public QObject
{
    Q_OBJECT

private slots:
    void constructedSimilarities();
    void context();
    void nameAgreement_data();
    void nameAgreement();
    void nearFlagOnlySet();
    void commonWriting_data();
    void commonWriting();
};

void TestNameAgreement::constructedSimilarities()
{
    // Each figure follows from the containment formula above. Here "Ab" is 2 of the 15 code units
    // of the release title, so the score is 0.55 + 0.45 * 2 / 15 = 0.55 + 0.06 = 0.61.
    QCOMPARE(QString::number(similarity(t061Folder, t061Release), 'f', 2), u"0.61"_s);
    // 37 units against 45 gives 0.55 + 0.45 * 37 / 45 ≈ 0.55 + 0.37 = 0.92.
    QCOMPARE(QString::number(similarity(t092, longer(t092)), 'f', 2), u"0.92"_s);
    // 22 units against 30 gives 0.55 + 0.33 = 0.88.
    QCOMPARE(QString::number(similarity(t088, longer(t088)), 'f', 2), u"0.88"_s);
    // 10 units against 18 gives 0.55 + 0.25 = 0.80.
    QCOMPARE(QString::number(similarity(t080b, longer(t080b)), 'f', 2), u"0.80"_s);
    // Two ten-letter words instead of one seven-letter word make the release 32 units long. That
    // gives 0.55 + 0.45 * 10 / 32 ≈ 0.69, the score the "titles apart" row below relies on.
    QCOMPARE(QString::number(similarity(t080b, u"Abcd Efghi Zzzzzzzzzz Yyyyyyyyyy"_s), 'f', 2), u"0.69"_s);
}

void TestNameAgreement::context()
{
    // The path text joins artist, title and the full path. The tail text joins the same names with
    // only the tail. Together they let the path-only rows tell an artist in the grandparent folder
    // from one in the parent folder.
    const NameContext c = nameContext(u"The Golden River 1999"_s, u"Jordi Savall"_s, u"/music/Savall/Golden"_s,
                                      u"Savall/Golden"_s);
    QCOMPARE(c.foldedTitle, foldName(u"The Golden River 1999"_s));
    QCOMPARE(c.foldedArtist, u"jordi savall"_s);
    QCOMPARE(c.foldedPathText, foldName(u"Jordi Savall The Golden River 1999 /music/Savall/Golden"_s));
    QCOMPARE(c.foldedTailText, foldName(u"Jordi Savall The Golden River 1999 Savall/Golden"_s));
    // Neither "the" nor the year 1999 is kept as a title word.
    QCOMPARE(c.titleWords, QSet<QString>({u"golden"_s, u"river"_s}));
    QCOMPARE(c.artistWords, QSet<QString>({u"jordi"_s, u"savall"_s}));
    QVERIFY(!c.placeholderArtist);
    // An empty path and tail are accepted, and "Various Artists" is flagged as a placeholder
    // artist.
    QVERIFY(nameContext(u"x"_s, u"Various Artists"_s, {}, {}).placeholderArtist);
}

void TestNameAgreement::nameAgreement_data()
{
    QTest::addColumn<QString>("title");     // the reading's
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("tail");
    // n is the reading's track count that the candidate's trackCount is weighed against. With n =
    // 20 and 6 release tracks, the verdict reads "6 tracks against 20".
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("releaseTitle");
    QTest::addColumn<QString>("releaseArtist");
    QTest::addColumn<int>("releaseTracks");
    QTest::addColumn<bool>("askNear");
    // The rows call answer 0 "rejected" and answer 1 "uncertain". Answer 2 appears where title and
    // artist, or title and track count, agree in the verdict.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("near");
    QTest::addColumn<int>("pathOnly"); // -1 left alone

    const QString abba = u"ABBA"_s;
    // Both artists are ABBA, yet a title score of 0.61 alone rejects the candidate and leaves near
    // unset.
    QTest::addRow("title 0.61 rejected")
        << t061Folder << abba << u"/m/x"_s << u"m/x"_s << 10 << t061Release << abba << 10 << true << 0
        << u"title 0.61"_s << false << -1;
    // With the placeholder "Various Artists" as the reading's artist, the verdict shows artist
    // 1.00 against "Someone". Title 0.92 with 12 tracks on each side then answers 2.
    QTest::addRow("various artists, 12 of 12, title 0.92")
        << t092 << u"Various Artists"_s << u"/m/x"_s << u"m/x"_s << 12 << longer(t092) << u"Someone"_s << 12
        << true << 2 << u"title 0.92 · artist 1.00"_s << false << 0;
    // The same placeholder at title 0.88 is rejected with near raised. So with no artist to go on,
    // the title must score somewhere above 0.88.
    QTest::addRow("various artists, title 0.88: no artist")
        << t088 << u"Various Artists"_s << u"/m/x"_s << u"m/x"_s << 12 << longer(t088) << u"Someone"_s << 12
        << true << 0 << u"no artist: title 0.88, 12 tracks vs 12"_s << true << 0;
    // Titles score 0.92, but 5 and 7 differ, and this holds the answer at 1.
    QTest::addRow("work numbers differ")
        << u"Symphony No. 5"_s << u"Gustav Mahler"_s << u"/m/x"_s << u"m/x"_s << 5 << u"Symphony No. 7"_s
        << u"Gustav Mahler"_s << 5 << true << 1 << u"title 0.92 but the numbers differ"_s << false << 0;
    // 1999 counts as a year, not a work number, so 7 has nothing to clash with. The answer of 2
    // rests on title 0.76 and the equal count of 5.
    QTest::addRow("a year is not a number")
        << u"Concert 1999"_s << u"Gustav Mahler"_s << u"/m/x"_s << u"m/x"_s << 5 << u"Concert 7"_s
        << u"Gustav Mahler"_s << 5 << true << 2 << u"title 0.76 · same track count"_s << false << 0;
    // With near asked, a 6-against-20 gap rejects the candidate and raises near.
    QTest::addRow("20 tracks against 6, near asked")
        << u"Golden River"_s << abba << u"/m/x"_s << u"m/x"_s << 20 << u"Golden River"_s << abba << 6 << true << 0
        << u"title 1.00 · artist 1.00, but 6 tracks against 20"_s << true << 0;
    // Without a near pointer, the same pair answers 1 and the verdict leaves out the counts.
    // Whether near is asked therefore changes the answer itself.
    QTest::addRow("20 tracks against 6, near not asked")
        << u"Golden River"_s << abba << u"/m/x"_s << u"m/x"_s << 20 << u"Golden River"_s << abba << 6 << false << 1
        << u"title 1.00 · artist 1.00"_s << false << 0;
    // "Jordi Savall" appears in the full path but not in the tail. The artist scores 0.80 and
    // pathOnly is set.
    QTest::addRow("artist only in the grandparent folder")
        << u"Golden River"_s << u"Hesperion"_s << u"/music/Jordi Savall/Collection/Golden River"_s
        << u"Collection/Golden River"_s << 10 << u"Golden River"_s << u"Jordi Savall"_s << 10 << true << 2
        << u"title 1.00 · artist 0.80"_s << false << 1;
    // Here the tail itself holds the artist, so the same scores come with pathOnly cleared.
    QTest::addRow("artist in the parent folder")
        << u"Golden River"_s << u"Hesperion"_s << u"/music/Collection/Jordi Savall/Golden River"_s
        << u"Jordi Savall/Golden River"_s << 10 << u"Golden River"_s << u"Jordi Savall"_s << 10 << true << 2
        << u"title 1.00 · artist 0.80"_s << false << 0;
    // The test fills %1 with the computed artist similarity. Titles at 1.00 still raise near when
    // the artists disagree.
    QTest::addRow("artist disagrees, titles close")
        << u"Golden River"_s << u"Nobody Known"_s << u"/m/x"_s << u"m/x"_s << 10 << u"Golden River"_s
        << u"Jordi Savall"_s << 10 << true << 0 << u"artist %1 (Jordi Savall)"_s << true << 0;
    // Titles at 0.69 give the same disagreement, but near stays unset.
    QTest::addRow("artist disagrees, titles apart")
        << t080b << u"Nobody Known"_s << u"/m/x"_s << u"m/x"_s << 10 << u"Abcd Efghi Zzzzzzzzzz Yyyyyyyyyy"_s << u"Jordi Savall"_s
        << 10 << true << 0 << u"artist %1 (Jordi Savall)"_s << false << 0;
    // Counts of 10 and 11 pass as the same track count and lift title 0.80 to an answer of 2. At
    // 14, in the next row, the answer drops to 1 and the verdict quotes the artist instead.
    QTest::addRow("same track count")
        << t080b << abba << u"/m/x"_s << u"m/x"_s << 10 << longer(t080b) << abba << 11 << true << 2
        << u"title 0.80 · same track count"_s << false << 0;
    QTest::addRow("uncertain")
        << t080b << abba << u"/m/x"_s << u"m/x"_s << 10 << longer(t080b) << abba << 14 << true << 1
        << u"title 0.80 · artist 1.00"_s << false << 0;
    // With an empty reading artist, the credited name is found at the head of the reading's title.
    // The verdict's title 1.00 shows the compared title no longer carries that name.
    QTest::addRow("artist hidden in the title")
        << u"Jordi Savall Lachrimae Caravaggio"_s << QString() << u"/m/x"_s << u"m/x"_s << 5
        << u"Lachrimae Caravaggio"_s << u"Jordi Savall"_s << 12 << true << 2 << u"title 1.00 · artist 0.80"_s << false
        << 0;
    // A "Various Artists" credit on the candidate scores 0.80 against the unrelated reading artist
    // and still answers 2.
    QTest::addRow("various artists credit")
        << u"Golden River"_s << u"Nobody Known"_s << u"/m/x"_s << u"m/x"_s << 10 << u"Golden River"_s
        << u"Various Artists"_s << 10 << true << 2 << u"title 1.00 · artist 0.80"_s << false << 0;
}

void TestNameAgreement::nameAgreement()
{
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, path);
    QFETCH(QString, tail);
    QFETCH(int, n);
    QFETCH(QString, releaseTitle);
    QFETCH(QString, releaseArtist);
    QFETCH(int, releaseTracks);
    QFETCH(bool, askNear);
    QFETCH(int, answer);
    QFETCH(QString, verdict);
    QFETCH(bool, near);
    QFETCH(int, pathOnly);

    Candidate c;
    c.title = releaseTitle;
    c.artist = releaseArtist;
    c.trackCount = releaseTracks;
    // Only the artist-disagreement rows carry %1. Their expected text gets the same two-decimal
    // artist score the code computes, not a fixed figure.
    if (verdict.contains(u"%1"_s))
        verdict = verdict.arg(QString::number(similarity(artist, releaseArtist), 'f', 2));
    const NameContext context = nameContext(title, artist, path, tail);
    QString got;
    bool gotNear = false;
    bool gotPathOnly = false;
    // A pathOnly of -1 passes a null pointer, so those rows also check that the output may be
    // omitted. Otherwise the flag must equal pathOnly == 1.
    bool *pathOut = pathOnly < 0 ? nullptr : &gotPathOnly;
    // gotNear starts false and is passed only when askNear is set. Rows that do not ask must
    // therefore expect false.
    QCOMPARE(quenlet::mb::nameAgreement(c, context, n, &got, askNear ? &gotNear : nullptr, pathOut), answer);
    QCOMPARE(got, verdict);
    QCOMPARE(gotNear, near);
    if (pathOut)
        QCOMPARE(gotPathOnly, pathOnly == 1);
}

void TestNameAgreement::nearFlagOnlySet()
{
    // near starts true, and an accepting answer of 2 does not clear it. The verdict pointer may
    // also be null.
    Candidate c;
    c.title = u"Golden River"_s;
    c.artist = u"ABBA"_s;
    c.trackCount = 10;
    bool near = true;
    QCOMPARE(quenlet::mb::nameAgreement(c, nameContext(u"Golden River"_s, u"ABBA"_s, {}, {}), 10, nullptr, &near), 2);
    QVERIFY(near);
}

void TestNameAgreement::commonWriting_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("releaseTitle");
    QTest::addColumn<int>("releaseTracks");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("verdict");

    // Every row compares Latin readings against a Greek title. The set {1, 2} names the expected
    // non-Latin scripts, the codes firstNonLatinScript gives Greek and Cyrillic in tst_names.
    const QString title = u"Ο Μεγάλος Ερωτικός"_s;
    QTest::addRow("together") << u"O Megalos Erotikos"_s << u"Manos Hatzidakis"_s << 10 << title << 10 << 2
                              << u"common writing · together 1.00"_s;
    // The same names with 40 release tracks against 10 drop the answer from 2 to 1, with an
    // unchanged verdict.
    QTest::addRow("together, 10 against 40") << u"O Megalos Erotikos"_s << u"Manos Hatzidakis"_s << 10 << title << 40
                                             << 1 << u"common writing · together 1.00"_s;
    // Neither title nor artist resembles the Greek side, and the skeleton score of 0.39 rejects.
    QTest::addRow("skeleton") << u"Something Else Entirely"_s << u"Nobody Known"_s << 10 << title << 10 << 0
                              << u"skeleton 0.39"_s;
    // With a placeholder reading artist, 14 tracks against 10 reject. The next row accepts the
    // same pair at 10 against 10.
    QTest::addRow("no artist") << u"O Megalos Erotikos"_s << u"Various Artists"_s << 10 << title << 14 << 0
                               << u"no artist"_s;
    QTest::addRow("no artist, same count") << u"O Megalos Erotikos"_s << u"Various Artists"_s << 10 << title << 10
                                           << 2 << u"common writing · 1.00/1.00"_s;
    // The title agrees but the reading's artist is another name, which answers 1.
    QTest::addRow("title, other name") << u"O Megalos Erotikos"_s << u"Someone Other"_s << 10 << title << 10 << 1
                                       << u"common writing · title 1.00, other name"_s;
    // A changed last title word together with a foreign artist falls to an artist skeleton of 0.39
    // below... 0.28 and is rejected.
    QTest::addRow("skeleton artist") << u"O Megalos Erotas"_s << u"Someone Other"_s << 10 << title << 10 << 0
                                     << u"skeleton artist 0.28"_s;
    // The shorter Latin title is contained in the longer Greek one. The matching count of 10 alone
    // carries the answer to 2.
    QTest::addRow("same track count")
        << u"Megalos Erotikos"_s << u"Manos Hatzidakis"_s << 10 << u"Ο Μεγάλος Ερωτικός Κύκλος Τραγουδιών Πρώτος"_s
        << 10 << 2 << u"common writing · same track count"_s;
    // Title 1.00 but artist 0.56 leaves the answer at 1.
    QTest::addRow("uncertain") << u"O Megalos Erotikos"_s << u"Hatzidakis Orchestra"_s << 10 << title << 10 << 1
                               << u"common writing · 1.00/0.56"_s;
}

void TestNameAgreement::commonWriting()
{
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(int, n);
    QFETCH(QString, releaseTitle);
    QFETCH(int, releaseTracks);
    QFETCH(int, answer);
    QFETCH(QString, verdict);
    Candidate c;
    // The candidate's artist is fixed in Greek for every row, so only the reading's title, artist
    // and counts vary.
    c.artist = u"Μάνος Χατζιδάκις"_s;
    c.title = releaseTitle;
    c.trackCount = releaseTracks;
    QString got;
    // The second call passes no verdict pointer. The answer must not depend on whether a verdict
    // text is requested.
    QCOMPARE(commonWritingAgreement(c, title, artist, n, {1, 2}, &got), answer);
    QCOMPARE(got, verdict);
    QCOMPARE(commonWritingAgreement(c, title, artist, n, {1, 2}), answer);
}

QTEST_GUILESS_MAIN(TestNameAgreement)
#include "tst_nameagreement.moc"
