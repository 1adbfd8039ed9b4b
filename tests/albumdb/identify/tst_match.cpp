// The answer records, the fit of formats to a folder's medium, SACD layers, the choice of edition and
// the two orderings of candidates.

#include "identfixture.h"

#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::makeRowsDatabase;
using quenlet::testing::runSql;

namespace {

// Formats 1..7 and the track lists of releases 1..6 (id, track count, discs).
const QStringList fixtureRows = {
    u"insert into format(id, name) values (1, 'CD'), (2, 'SACD (2 channels)'), (3, 'SACD (multichannel)'), "
    u"(4, 'Hybrid SACD (CD layer)'), (5, 'DVD-Audio'), (6, 'Digital Media'), (7, '')"_s,
    u"insert into tracklist(id, discs) values (1, '10,10,10'), (2, '10,10,9'), (3, '15,15'), (4, '20,10'), "
    u"(5, '6,6'), (6, '6,6')"_s,
};

// Checks the answer records and the ranking helpers that pick a release: Match defaults and
// fillCandidate, the fit of format names to a folder's medium, Matcher's format-name cache, layer
// counting, edition choice and both candidate orderings. candidate() builds the Candidate each
// test feeds in, with status 1 and an empty title unless given. initTestCase writes the format and
// tracklist rows once to a shared file, and each slot opens its own Matcher on it. The one slot
// that edits the format table builds a separate file from the same rows, so the others keep the
// original names. The comparison tests change one key at a time to pin the order in which keys are
// weighed.
Candidate candidate(qint64 id, int tracks, const QString &formats, int status = 1, const QString &title = {})
{
    Candidate c;
    c.releaseId = id;
    c.trackCount = tracks;
    c.formats = formats;
    c.status = status;
    c.title = title;
    return c;
}

} // namespace

class TestMatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaults();
    void formatFit_data();
    void formatFit();
    void formatNamesReadOnce();
    void sacdLayers_data();
    void sacdLayers();
    void editionChoice();
    void rankingByTitleLikeness();
    void rankingRules();
    void lengthsOrdering_data();
    void lengthsOrdering();
    void lengthsTieBreakers();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestMatch::initTestCase()
{
    // The shared file holds only format and tracklist rows. Release fields come from the Candidate
    // values built in each test.
    m_path = m_dir.filePath(u"mb.db"_s);
    QString error;
    QVERIFY2(makeRowsDatabase(m_path, fixtureRows, &error), qPrintable(error));
}

void TestMatch::defaults()
{
    const Match m;
    QCOMPARE(m.kind, 0);
    QCOMPARE(m.discCount, 1);
    QCOMPARE(m.largestDifference, -1);
    QCOMPARE(m.alikeEditions, 0);
    QVERIFY(m.mbid.isEmpty() && m.artist.isEmpty() && m.title.isEmpty() && m.year.isEmpty() && m.verdict.isEmpty());
    QVERIFY(!m.coverArt && !m.inAnotherOrder && !m.sameLengthCaveat);

    // A match from the lookup by lengths keeps its own fields when a candidate fills it.
    Match lengths;
    lengths.discCount = 2;
    lengths.alikeEditions = 3;
    lengths.largestDifference = 4;
    lengths.sameLengthCaveat = true;
    lengths.inAnotherOrder = true;
    Candidate c = candidate(9, 12, {});
    c.artist = u"A"_s;
    c.title = u"T"_s;
    c.year = u"1999"_s;
    c.mbid = u"m"_s;
    c.coverArt = true;
    // Copies the candidate's release fields, the kind and the verdict. The checks after it show
    // that the discCount, alikeEditions and largestDifference fields and both flags keep the
    // values set before.
    fillCandidate(lengths, c, 1, u"why"_s);
    QCOMPARE(lengths.kind, 1);
    QCOMPARE(lengths.releaseId, qint64(9));
    QCOMPARE(lengths.trackCount, 12);
    QCOMPARE(lengths.verdict, u"why"_s);
    QCOMPARE(lengths.year, u"1999"_s);
    QVERIFY(lengths.coverArt);
    QCOMPARE(lengths.discCount, 2);
    QCOMPARE(lengths.alikeEditions, 3);
    QCOMPARE(lengths.largestDifference, 4);
    QVERIFY(lengths.sameLengthCaveat && lengths.inAnotherOrder);
}

void TestMatch::formatFit_data()
{
    // Fit 0 means the names agree with the medium, 1 that they say nothing either way, and 2 that
    // they clash. formatsContradict is true exactly for 2.
    QTest::addColumn<int>("medium");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("fit");
    QTest::newRow("empty list") << 4 << QStringList() << 1;
    // A hybrid name agrees with a medium 2 folder, while a lone CD name clashes with medium 4.
    QTest::newRow("cd in sacd") << 2 << QStringList{u"Hybrid SACD"_s} << 0;
    QTest::newRow("cd download") << 2 << QStringList{u"Digital Media"_s} << 1;
    QTest::newRow("sacd vs cd") << 4 << QStringList{u"CD"_s} << 2;
    // A lowercase name still matches, and one agreeing name outweighs a clashing one.
    QTest::newRow("sacd any case") << 4 << QStringList{u"CD"_s, u"sacd"_s} << 0;
    QTest::newRow("dvd-audio") << 5 << QStringList{u"DVD-Audio"_s} << 0;
    QTest::newRow("dvd-audio vs dvd-video") << 5 << QStringList{u"DVD-Video"_s} << 2;
    QTest::newRow("blu-ray") << 6 << QStringList{u"Blu-ray"_s} << 0;
    // Media 3, 1 and 0 give 1 whatever the names.
    QTest::newRow("hi-res anything") << 3 << QStringList{u"CD"_s} << 1;
    QTest::newRow("unknown medium") << 0 << QStringList{u"Vinyl"_s} << 1;
    QTest::newRow("lossy") << 1 << QStringList{u"Vinyl"_s} << 1;
}

void TestMatch::formatFit()
{
    QFETCH(int, medium);
    QFETCH(QStringList, names);
    QFETCH(int, fit);
    QCOMPARE(formatsFit(medium, names), fit);
    QCOMPARE(formatsContradict(medium, names), fit == 2);
}

void TestMatch::formatNamesReadOnce()
{
    // Built apart from m_path because this slot rewrites the format table.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"mb.db"_s);
    QVERIFY(makeRowsDatabase(path, fixtureRows));
    Matcher m(path);
    QVERIFY(m.isOpen());
    QCOMPARE(m.formatNames(QString()), QStringList());
    // Unknown ids, empty names and empty parts are skipped; order follows the text.
    QCOMPARE(m.formatNames(u"5,,1,99,7,x"_s), (QStringList{u"DVD-Audio"_s, u"CD"_s}));
    // Read once per matcher: a later change of the table is not seen.
    QVERIFY(runSql(path, {u"update format set name = 'Vinyl' where id = 1"_s}));
    // The same matcher still says CD after the table changed to Vinyl.
    QCOMPARE(m.formatNames(u"1"_s), QStringList{u"CD"_s});
    // mediumFits uses the cached names: format 1 clashes with medium 4 and agrees with medium 2.
    QCOMPARE(m.mediumFits(4, u"1"_s), 2);
    QCOMPARE(m.mediumFits(2, u"1"_s), 0);
    // A new matcher reads the table again and sees the new name.
    Matcher fresh(path);
    QCOMPARE(fresh.formatNames(u"1"_s), QStringList{u"Vinyl"_s});
}

void TestMatch::sacdLayers_data()
{
    QTest::addColumn<qint64>("release");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QString>("formats");
    QTest::addColumn<int>("layers");
    QTest::addColumn<int>("unitSacd");
    // Three listed format ids and three equal discs of 10 give 3 layers, so a medium 4 folder is
    // compared with 10 tracks.
    QTest::newRow("three layers of 10") << qint64(1) << 30 << u"2,3,4"_s << 3 << 10;
    // Unequal discs 10, 10 and 9 give 1 layer and keep all 30 tracks.
    QTest::newRow("discs 10,10,9") << qint64(2) << 30 << u"2,3,4"_s << 1 << 30;
    QTest::newRow("two formats, 15+15") << qint64(3) << 30 << u"2,3"_s << 2 << 15;
    QTest::newRow("two formats, 20+10") << qint64(4) << 30 << u"2,3"_s << 1 << 30;
    // Twelve tracks on discs '6,6' with formats 2 and 4 give 2 layers, so 6 tracks per unit.
    QTest::newRow("12 tracks, two layers") << qint64(5) << 12 << u"2,4"_s << 2 << 6;
    // Release 6 has the same discs as release 5, but formats 2 and 5 give only 1 layer.
    QTest::newRow("plain SACD name") << qint64(6) << 12 << u"2,5"_s << 1 << 12;
    QTest::newRow("one format") << qint64(5) << 12 << u"2"_s << 1 << 12;
    // Thirteen tracks do not split over 2 layers, so the count stays 1.
    QTest::newRow("not divisible") << qint64(5) << 13 << u"2,4"_s << 1 << 13;
    // Release 50 has no tracklist row, so it counts as 1 layer.
    QTest::newRow("no track list") << qint64(50) << 12 << u"2,4"_s << 1 << 12;
}

void TestMatch::sacdLayers()
{
    QFETCH(qint64, release);
    QFETCH(int, tracks);
    QFETCH(QString, formats);
    QFETCH(int, layers);
    QFETCH(int, unitSacd);
    Matcher m(m_path);
    QVERIFY(m.isOpen());
    const Candidate c = candidate(release, tracks, formats);
    QCOMPARE(m.sacdLayers(c), layers);
    QCOMPARE(unitTrackCount(m, 4, c), unitSacd);
    // For medium 2, unitTrackCount returns the full track count whatever the layers.
    QCOMPARE(unitTrackCount(m, 2, c), tracks);
}

void TestMatch::editionChoice()
{
    Matcher m(m_path);
    QVERIFY(m.isOpen());
    // Fits 1, 0, 0 and track differences 0, 2, 1 for a DVD-Audio folder of 10 tracks.
    const QList<Candidate> three = {candidate(101, 10, {}), candidate(102, 12, u"5"_s), candidate(103, 11, u"5"_s)};
    // Fields in order: the flag, the matcher, the folder medium 5 and a folder of 10 tracks.
    EditionContext dvd{true, &m, 5, 10};
    // Fit is weighed before track difference. 101 has the worst fit despite difference 0, and 103
    // beats 102 on difference 1 against 2.
    QCOMPARE(bestFittingEdition(dvd, three).releaseId, qint64(103));
    EditionContext cd{false, &m, 2, 10};
    // With the flag false and medium 2, release 101 wins instead.
    QCOMPARE(bestFittingEdition(cd, three).releaseId, qint64(101));
    const EditionFit fit = editionFormatFit(dvd, three.at(1));
    QCOMPARE(fit.formatFit, 0);
    QCOMPARE(fit.trackDifference, 2);
    QVERIFY(!fit.unofficial);
    // No folder track count: no difference.
    QCOMPARE(editionFormatFit(EditionContext{true, &m, 5, 0}, three.at(1)).trackDifference, 0);

    // Bootleg loses to official; Promotion ties and the earlier stays.
    const QList<Candidate> bootlegFirst = {candidate(201, 10, u"5"_s, 3), candidate(202, 10, u"5"_s, 1)};
    // Official status 1 beats bootleg status 3 even though the bootleg comes first.
    QCOMPARE(bestFittingEdition(dvd, bootlegFirst).releaseId, qint64(202));
    const QList<Candidate> promoFirst = {candidate(301, 10, u"5"_s, 2), candidate(302, 10, u"5"_s, 1)};
    // Promotion status 2 ties with official, so the first in the list is kept.
    QCOMPARE(bestFittingEdition(dvd, promoFirst).releaseId, qint64(301));
    // A single candidate is returned even with 3 tracks against a folder of 10.
    QCOMPARE(bestFittingEdition(dvd, {candidate(401, 3, {})}).releaseId, qint64(401));
}

void TestMatch::rankingByTitleLikeness()
{
    Matcher m(m_path);
    // Fields in order: the cleaned folder title, the folder track count, the matcher and medium 2.
    RankContext context{u"Blue River"_s, 10, &m, 2};
    RankedCandidate a{0.93, candidate(1, 10, {}, 1, u"Blue River"_s), true};
    RankedCandidate b{0.97, candidate(2, 10, {}, 1, u"Blue River (Deluxe Edition)"_s), true};
    // Both at 0.9 or above: the title likeness decides before the score.
    QVERIFY(candidateRanksHigher(context, a, b));
    QVERIFY(!candidateRanksHigher(context, b, a));
    // Same likeness: the higher score.
    b.candidate.title = a.candidate.title;
    // With equal titles, 0.97 ranks above 0.93 and not the other way round.
    QVERIFY(candidateRanksHigher(context, b, a));
    QVERIFY(!candidateRanksHigher(context, a, b));
    // Below 0.9 the score comes before the likeness.
    a.score = 0.5;
    b.score = 0.6;
    b.candidate.title = u"Something Else"_s;
    // Score 0.6 beats 0.5 although b's title no longer resembles the folder title.
    QVERIFY(candidateRanksHigher(context, b, a));
}

void TestMatch::rankingRules()
{
    Matcher m(m_path);
    RankContext context{u"Night"_s, 10, &m, 4};
    // Score 0.5 is below 0.9, so candidates built with same() tie on everything until the test
    // changes one key.
    const auto same = [](qint64 id) { return RankedCandidate{0.5, candidate(id, 10, u"2"_s, 1, u"Night"_s), false}; };

    RankedCandidate a = same(1), b = same(2);
    b.named = true;
    // Being named outranks every later key.
    QVERIFY(candidateRanksHigher(context, b, a));
    // Unit track count nearer the folder's names.
    a = same(1), b = same(2);
    b.candidate.trackCount = 11;
    // Ten tracks equal the folder's 10, so a ranks above b with 11.
    QVERIFY(candidateRanksHigher(context, a, b));
    // Format fit to the medium.
    a = same(1), b = same(2);
    b.candidate.formats = u"1"_s;
    // Format 1 clashes with medium 4 while format 2 agrees, so a ranks higher.
    QVERIFY(candidateRanksHigher(context, a, b));
    // Official first; Promotion is official.
    a = same(1), b = same(2);
    a.candidate.status = 4;
    b.candidate.status = 2;
    // Status 2 counts as official and beats status 4.
    QVERIFY(candidateRanksHigher(context, b, a));
    // Cover art; then the title's code-unit order.
    a = same(1), b = same(2);
    b.candidate.coverArt = true;
    QVERIFY(candidateRanksHigher(context, b, a));
    a = same(1), b = same(2);
    a.candidate.title = u"Night"_s;
    b.candidate.title = u"night"_s;
    // The title "x" resembles neither candidate, so code-unit order decides: 'N' (0x4E) comes
    // before 'n' (0x6E).
    context.cleanedTitle = u"x"_s;
    QVERIFY(candidateRanksHigher(context, a, b));
    // The comparison is strict: a candidate never ranks above itself.
    QVERIFY(!candidateRanksHigher(context, a, a));
}

void TestMatch::lengthsOrdering_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("copiesA");
    QTest::addColumn<int>("fitA");
    QTest::addColumn<int>("copiesB");
    QTest::addColumn<int>("fitB");
    QTest::addColumn<bool>("aFirst");
    // For medium 4, two copies beat one even with a worse fit.
    QTest::newRow("sacd: layers first") << 4 << 2 << 1 << 1 << 0 << true;
    QTest::newRow("cd: one copy first") << 2 << 1 << 1 << 2 << 0 << true;
    // For media 2 and 1, a single copy comes first whatever the fit.
    QTest::newRow("lossy: one copy first") << 1 << 2 << 0 << 1 << 1 << false;
    // For medium 3, copies are ignored, so fit 0 beats fit 1.
    QTest::newRow("hi-res: copies ignored") << 3 << 2 << 1 << 1 << 0 << false;
    // With equal copies, the lower fit comes first.
    QTest::newRow("same copies: fit") << 4 << 1 << 0 << 1 << 2 << true;
}

void TestMatch::lengthsOrdering()
{
    QFETCH(int, medium);
    QFETCH(int, copiesA);
    QFETCH(int, fitA);
    QFETCH(int, copiesB);
    QFETCH(int, fitB);
    QFETCH(bool, aFirst);
    LengthsCandidate a, b;
    a.copies = copiesA;
    a.formatFit = fitA;
    b.copies = copiesB;
    b.formatFit = fitB;
    QCOMPARE(lengthsCandidateBefore(medium, a, b), aFirst);
    // Checked in both directions, so exactly one of the two comes first.
    QCOMPARE(lengthsCandidateBefore(medium, b, a), !aFirst);
}

void TestMatch::lengthsTieBreakers()
{
    // Each step changes one key of b; a stays the same and must rank as the comment says.
    LengthsCandidate a;
    a.largestDifference = 2;
    a.status = 1;
    a.match.coverArt = true;
    a.match.year = u"1999"_s;
    a.match.mbid = u"b"_s;
    LengthsCandidate b = a;
    // A copy of a ties both ways.
    QVERIFY(!lengthsCandidateBefore(2, a, b) && !lengthsCandidateBefore(2, b, a));
    b.match.mbid = u"a"_s; // same year: the MBID
    // MBID "a" sorts before "b".
    QVERIFY(lengthsCandidateBefore(2, b, a));
    b.match.year = u"2001"_s; // the year before the MBID
    // Year 1999 beats 2001 despite b's smaller MBID.
    QVERIFY(lengthsCandidateBefore(2, a, b));
    b.match.coverArt = false; // cover art before the year
    b.match.year = u"1980"_s;
    // The missing cover art loses even with the earlier year 1980.
    QVERIFY(lengthsCandidateBefore(2, a, b));
    b.status = 2; // Promotion counts as official
    b.match.coverArt = true;
    // With cover art back and status 2 ranked as official, 1980 beats 1999.
    QVERIFY(lengthsCandidateBefore(2, b, a));
    b.status = 3; // Bootleg after official, whatever the cover
    // Status 3 loses despite b's cover art and earlier year.
    QVERIFY(lengthsCandidateBefore(2, a, b));
    b.largestDifference = 1; // the difference before the status
    // A largest difference of 1 against 2 wins even for the bootleg.
    QVERIFY(lengthsCandidateBefore(2, b, a));
}

QTEST_GUILESS_MAIN(TestMatch)
#include "tst_match.moc"
