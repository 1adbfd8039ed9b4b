// Releases found by the lengths of a folder's tracks, through the lengths index built by the
// album-database build and through the slow query while it is missing: every edge row of the lookup,
// the albums of similar lengths, and the tests that say how far a lengths verdict can be trusted.

#include "identfixture.h"

#include "albumdb/identify/lengthlookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "albumdbfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::makeRowsDatabase;

namespace {

// Tests the lookup of a release by a folder's track lengths against a small database built from
// the Release table below. rowsOf turns each release into release and tracklist rows, and
// initTestCase writes them, copies the file and builds the lengths index only in the first copy.
// Every byDurations row runs on both files, so the indexed path and the fallback query must give
// the same answer. flags checks that only the fallback sets lengthsIndexMissed. The other slots
// cover a missing file, empty input, the index's query plan, releasesByLengths, lengthsAlike and
// the two contradiction checks on names and weak verdicts.
struct Release
{
    int id;
    // Album id: releases 6 and 7, and 9 and 10, share one. That lets the layer and edition rows
    // find two releases of one album.
    int album;
    QString artist;
    QString title;
    // Seconds per track. hexOf keeps only the low 16 bits of each value, so a length must stay
    // below 65536.
    QList<int> lengths;
    QString discs; // empty: one disc of all the tracks
};

// Builds a UUID-shaped text with the id zero-padded to 12 decimal digits, e.g. 7 gives
// "00000000-0000-4000-8000-000000000007". byDurations compares match.mbid with it.
QString gidOf(int id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Packs each length into two bytes, low byte first, as an SQLite blob literal. For example, four
// gives x'b500f2002f017c00': 181 is 0x00b5 and 303 is 0x012f.
QString hexOf(const QList<int> &lengths)
{
    QString hex;
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

// Every release gets format '1', named CD here, and the date 2001-05-01, which byDurations expects
// as year 2001.
QStringList rowsOf(const QList<Release> &releases)
{
    QStringList rows{u"insert into format(id, name) values (1, 'CD'), (2, 'Hybrid SACD'), (3, 'Blu-ray')"_s};
    for (const Release &r : releases) {
        // Sum of the lengths, stored as dur: 850 s for four, 1100 for unknownFirst and 1108 for
        // knownFirst.
        int total = 0;
        for (int s : r.lengths)
            total += s;
        rows << u"insert into release(id, gid, album, artist, title, ntracks, date, art, status, formats, dur) values "
                u"(%1, %2, %3, '%4', '%5', %6, '2001-05-01', 0, 1, '1', %7)"_s.arg(r.id)
                    .arg(quenlet::testing::gidLiteral(gidOf(r.id)))
                    .arg(r.album)
                    .arg(r.artist, r.title)
                    .arg(r.lengths.size())
                    .arg(total);
        // An empty discs field becomes the track count as one disc, e.g. "4" for release 1.
        // Release 7 keeps "8,8" and release 8 keeps "12".
        rows << u"insert into tracklist(id, secs, discs, titles) values (%1, %2, '%3', '')"_s.arg(r.id)
                    .arg(hexOf(r.lengths), r.discs.isEmpty() ? QString::number(r.lengths.size()) : r.discs);
    }
    return rows;
}

const QList<int> four{181, 242, 303, 124};
const QList<int> five{100, 200, 300, 400, 500};
const QList<int> tenRelease{180, 350, 210, 295, 160, 240, 330, 200, 270, 305};
// The same ten in another order, each within 2 s.
const QList<int> tenFolder{351, 180, 296, 209, 240, 162, 200, 331, 306, 269};
const QList<int> six{150, 320, 210, 290, 180, 250};
const QList<int> sixSorted{150, 180, 210, 250, 290, 320};
const QList<int> eight{300, 410, 250, 330, 280, 390, 260, 320};
const QList<int> bluray{330, 250, 310, 270, 350, 230};
const QList<int> seven{240, 320, 280, 300, 260, 340, 220};
const QList<int> nine{300, 360, 280, 340, 320, 290, 350, 310, 270};
// Seven lengths no more than 6 s apart plus one at 100. lengthsAlike is true for this list, so the
// match gets the caveat.
const QList<int> alike{240, 241, 242, 243, 244, 245, 246, 100};
// Same as knownFirst except a first length of 0 instead of 8. byDurations still finds release 14,
// with 8 s as the largest difference.
const QList<int> unknownFirst{0, 260, 270, 280, 290};
const QList<int> knownFirst{8, 260, 270, 280, 290};

// Fourteen releases on thirteen albums. The ids are also the album ids except for 7 and 10.
QList<Release> releases()
{
    return {
        {1, 1, u"Alpha"_s, u"Four Songs"_s, four, {}},
        {2, 2, u"Beta"_s, u"Five Songs"_s, five, {}},
        {3, 3, u"Gamma"_s, u"Ten Songs"_s, tenRelease, {}},
        // Six tracks: one in order, one only sorted (unlike title, other album).
        {4, 4, u"Delta"_s, u"In Order"_s, six, {}},
        {5, 5, u"Omega"_s, u"Quite Different"_s, sixSorted, {}},
        // Hybrid SACD: the one-disc and the two-layer release of one album.
        {6, 6, u"Epsilon"_s, u"Eight Songs"_s, eight, {}},
        {7, 6, u"Epsilon"_s, u"Eight Songs"_s, eight + eight, u"8,8"_s},
        // One Blu-ray disc holding the programme twice.
        {8, 8, u"Zeta"_s, u"Concert"_s, bluray + bluray, u"12"_s},
        // Two editions of one album.
        {9, 9, u"Eta"_s, u"Seven Songs"_s, seven, {}},
        {10, 9, u"Eta"_s, u"Seven Songs (Remastered)"_s, seven, {}},
        // Two different records of the same lengths.
        {11, 11, u"Theta"_s, u"Nine Songs"_s, nine, {}},
        {12, 12, u"Kappa"_s, u"Quite Another Record"_s, nine, {}},
        {13, 13, u"Lambda"_s, u"Drones"_s, alike, {}},
        {14, 14, u"Mu"_s, u"Short Start"_s, knownFirst, {}},
    };
}

} // namespace

class TestLengthLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void byDurations_data();
    void byDurations();
    void flags();
    void closedOrEmpty();
    void indexQueryPlan();
    void albumsOfSimilarLengths();
    void alikeLengths_data();
    void alikeLengths();
    void contradicted_data();
    void contradicted();

private:
    // Owns the directory holding both database files for the whole run.
    QTemporaryDir m_dir;
    // Database file that gets the lengths index.
    QString m_indexed;
    // Copy taken before the index is built, so lookups on it go through the slow query.
    QString m_plain;
};

void TestLengthLookups::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_indexed = m_dir.filePath(u"indexed.db"_s);
    m_plain = m_dir.filePath(u"plain.db"_s);
    QString error;
    QVERIFY2(makeRowsDatabase(m_indexed, rowsOf(releases()), &error), qPrintable(error));
    // The copy must come before buildLengthsIndex, or the plain file would carry the index too.
    QVERIFY(QFile::copy(m_indexed, m_plain));
    Matcher m(m_indexed);
    QVERIFY(m.isOpen());
    QVERIFY2(m.buildLengthsIndex({}, {}, &error), qPrintable(error));
}

void TestLengthLookups::byDurations_data()
{
    // Kind 2 is a sure match, 1 an uncertain one and 0 none. Copies is the expected discCount.
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("release");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("copies");

    QTest::addRow("four exact") << four << 2 << 2 << qint64(1) << u"same lengths, 4 tracks within 0 s"_s << 1;
    QList<int> fiveSwapped = five;
    fiveSwapped.swapItemsAt(0, 1);
    // The five lengths with the first two swapped find nothing, while the reordered ten below,
    // each off by up to 2 s, still match in another order.
    QTest::addRow("five in another order") << fiveSwapped << 2 << 0 << qint64(0) << QString() << 1;
    QTest::addRow("ten in another order") << tenFolder << 2 << 2 << qint64(3)
                                          << u"same lengths in another order, 10 tracks within 2 s"_s << 1;
    // Release 5 holds the same six lengths sorted. The in-order release 4 is the answer.
    QTest::addRow("in order beats sorted") << six << 2 << 2 << qint64(4) << u"same lengths, 6 tracks within 0 s"_s
                                           << 1;
    // Medium 4 picks the two-layer release 7, whose 16 tracks are the eight twice, with discCount
    // 2. Media 2 and 1 pick the one-disc release 6.
    QTest::addRow("hybrid SACD, medium 4") << eight << 4 << 2 << qint64(7)
                                           << u"same lengths, 8 tracks within 0 s, 2 layers"_s << 2;
    QTest::addRow("hybrid SACD, medium 2") << eight << 2 << 2 << qint64(6) << u"same lengths, 8 tracks within 0 s"_s
                                           << 1;
    QTest::addRow("hybrid SACD, medium 1") << eight << 1 << 2 << qint64(6) << u"same lengths, 8 tracks within 0 s"_s
                                           << 1;
    // Release 8's single disc of 12 holds the six lengths twice. It matches for medium 6, but the
    // same lengths with medium 2 find nothing.
    QTest::addRow("Blu-ray programme twice") << bluray << 6 << 2 << qint64(8)
                                             << u"same lengths, 6 tracks within 0 s, 2 layers"_s << 2;
    QTest::addRow("Blu-ray release, CD folder") << bluray << 2 << 0 << qint64(0) << QString() << 1;
    // Releases 9 and 10 share album and lengths. The lower id is returned and the verdict counts
    // the editions.
    QTest::addRow("two editions") << seven << 2 << 2 << qint64(9)
                                  << u"same lengths, 7 tracks within 0 s, one of 2 editions"_s << 1;
    // Releases 11 and 12 share lengths but not album, so kind falls to 1 and release 11 is
    // reported.
    QTest::addRow("two records") << nine << 2 << 1 << qint64(11) << u"same lengths fit 2 different records"_s << 1;
    QTest::addRow("nearly all the same length")
        << alike << 2 << 1 << qint64(13)
        << u"same lengths, 8 tracks within 0 s, but the tracks are nearly all the same length"_s << 1;
    QTest::addRow("unknown first length") << unknownFirst << 2 << 2 << qint64(14)
                                          << u"same lengths, 5 tracks within 8 s"_s << 1;
}

void TestLengthLookups::byDurations()
{
    QFETCH(QList<int>, lengths);
    QFETCH(int, medium);
    QFETCH(int, kind);
    QFETCH(qint64, release);
    QFETCH(QString, verdict);
    QFETCH(int, copies);
    // The same answer through the index and through the slow query.
    for (const QString &path : {m_indexed, m_plain}) {
        // Each file gets a fresh Matcher, so nothing read from one file carries over to the other.
        Matcher m(path);
        const Match match = m.releaseByDurations(lengths, 15, medium);
        QCOMPARE(match.kind, kind);
        QCOMPARE(match.releaseId, release);
        QCOMPARE(match.verdict, verdict);
        // A kind 0 answer carries no release fields, so only kind, id and verdict are compared.
        if (kind == 0)
            continue;
        QCOMPARE(match.mbid, gidOf(int(release)));
        QCOMPARE(match.discCount, copies);
        QCOMPARE(match.year, u"2001"_s);
        // Both flags must agree with the wording of the verdict.
        QCOMPARE(match.inAnotherOrder, verdict.contains(u"another order"_s));
        QCOMPARE(match.sameLengthCaveat, verdict.contains(u"nearly all"_s));
    }
}

// lengthsIndexMissed stays false on the indexed file. On the plain file it is false until the
// first lookup, which falls back to the slow query and sets it.
void TestLengthLookups::flags()
{
    {
        Matcher m(m_indexed);
        QVERIFY(m.releaseByDurations(four, 15, 2).kind == 2);
        QVERIFY(!m.lengthsIndexMissed());
    }
    Matcher m(m_plain);
    QVERIFY(!m.lengthsIndexMissed());
    QCOMPARE(m.releaseByDurations(four, 15, 2).releaseId, 1);
    QVERIFY(m.lengthsIndexMissed());
}

void TestLengthLookups::closedOrEmpty()
{
    // No file exists at this path. The lookup yields kind 0 without marking the index missed, and
    // releasesByLengths returns an empty list.
    Matcher closed(m_dir.filePath(u"absent.db"_s));
    QCOMPARE(closed.releaseByDurations(four, 15, 2).kind, 0);
    QVERIFY(!closed.lengthsIndexMissed());
    QVERIFY(closed.releasesByLengths(four, 30, 8).isEmpty());
    Matcher m(m_plain);
    // Empty lengths give kind 0 on the plain file and leave the flag unset, unlike the lookup of
    // four in flags.
    QCOMPARE(m.releaseByDurations({}, 15, 2).kind, 0);
    QVERIFY(!m.lengthsIndexMissed());
}

void TestLengthLookups::indexQueryPlan()
{
    // Runs SQLite's query planner on the index table: rows must be narrowed by n and a dur range
    // through the primary key, with no SCAN of any table.
    const QString plan = quenlet::testing::sqliteTool(
        m_indexed, u"explain query plan select rid from durfp where n = 6 and dur between 1000 and 1100 and "
                   u"((abs(s1-150) <= 15 and abs(s2-320) <= 15) or (abs(smin-150) <= 5 and abs(smin2-180) <= 5))"_s);
    QVERIFY2(plan.contains(u"USING PRIMARY KEY (n=? AND dur>? AND dur<?)"_s), qPrintable(plan));
    QVERIFY2(!plan.contains(u"SCAN"_s), qPrintable(plan));
}

void TestLengthLookups::albumsOfSimilarLengths()
{
    Matcher m(m_indexed);
    // Releases 9 and 10 share these lengths and album 9, yet only 9 comes back.
    QCOMPARE(m.releasesByLengths(seven, 30, 8), QList<qint64>{9});
    // Releases 11 and 12 are different albums, so both are listed in id order.
    QCOMPARE(m.releasesByLengths(nine, 30, 8), QList<qint64>({11, 12}));
    // The third argument caps the list: 1 keeps only release 11.
    QCOMPARE(m.releasesByLengths(nine, 30, 1), QList<qint64>{11});
    // The list with a first length of 0, which byDurations matches to release 14, yields nothing
    // here. So does a single track.
    QVERIFY(m.releasesByLengths(unknownFirst, 30, 8).isEmpty());
    QVERIFY(m.releasesByLengths({300}, 30, 8).isEmpty());
    QVERIFY(!m.lengthsIndexMissed());
    Matcher plain(m_plain);
    // On the plain file the list is empty and the flag stays unset, so releasesByLengths answers
    // only from the index.
    QVERIFY(plain.releasesByLengths(nine, 30, 8).isEmpty());
    QVERIFY(!plain.lengthsIndexMissed());
}

void TestLengthLookups::alikeLengths_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<bool>("expected");
    QTest::addRow("7 of 8 within 5 s") << alike << true;
    // Six close lengths among eight are not enough.
    QTest::addRow("6 of 8") << QList<int>{240, 241, 242, 243, 244, 245, 100, 400} << false;
    QTest::addRow("one track") << QList<int>{200} << false;
    // Two lengths 4 s apart count as alike, while a single length never does.
    QTest::addRow("two alike") << QList<int>{200, 204} << true;
    QTest::addRow("varied") << eight << false;
}

void TestLengthLookups::alikeLengths()
{
    QFETCH(QList<int>, lengths);
    QFETCH(bool, expected);
    QCOMPARE(lengthsAlike(lengths), expected);
}

void TestLengthLookups::contradicted_data()
{
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("releaseArtist");
    QTest::addColumn<QString>("releaseTitle");
    QTest::addColumn<bool>("names");
    QTest::addColumn<bool>("weak");

    // Two unrelated artist/title pairs. Most rows set a folder from one against a release from the
    // other.
    const QString a = u"Pink Floyd"_s, t = u"Animals"_s, ra = u"Miles Davis"_s, rt = u"Kind of Blue"_s;
    // Six tracks within 5 s is strong enough that clashing names do not overturn it.
    QTest::addRow("strong verdict") << u"same lengths, 6 tracks within 5 s"_s << a << t << ra << rt << true << false;
    // Five tracks matching exactly is weak, so the clashing names overturn it.
    QTest::addRow("weak verdict, other record") << u"same lengths, 5 tracks within 0 s"_s << a << t << ra << rt << true
                                                << true;
    QTest::addRow("weak in another order") << u"same lengths in another order, 8 tracks within 6 s"_s << a << t << ra
                                           << rt << true << true;
    // The same names on both sides contradict nothing, so even a weak verdict stands.
    QTest::addRow("weak verdict, same record") << u"same lengths, 5 tracks within 0 s"_s << a << t << a << t << false
                                               << false;
    // A verdict that is not about lengths is not overturned here, although the names clash.
    QTest::addRow("barcode verdict") << u"barcode 5012345678900"_s << a << t << ra << rt << true << false;
    // A placeholder folder artist cannot clash with a release artist.
    QTest::addRow("placeholder artist") << u"same lengths, 4 tracks within 0 s"_s << u"Various Artists"_s << t << ra
                                        << rt << false << false;
    QTest::addRow("empty title") << u"same lengths, 4 tracks within 0 s"_s << a << QString() << ra << rt << false
                                 << false;
    // The folder artist's words appear in the release title, which counts as agreement against a
    // placeholder release artist.
    QTest::addRow("artist named in the release title") << u"same lengths, 4 tracks within 0 s"_s << u"Miles Davis"_s
                                                       << u"Live"_s << u"Various Artists"_s
                                                       << u"Tribute to Miles"_s << false << false;
    // The release names are the folder names in Greek script, and they count as the same words.
    QTest::addRow("same words in two scripts") << u"same lengths, 4 tracks within 0 s"_s << u"Manos Hatzidakis"_s
                                               << u"Erotikos"_s << u"Μάνος Χατζιδάκις"_s << u"Ερωτικός"_s << false
                                               << false;
}

void TestLengthLookups::contradicted()
{
    QFETCH(QString, verdict);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, releaseArtist);
    QFETCH(QString, releaseTitle);
    QFETCH(bool, names);
    QFETCH(bool, weak);
    QCOMPARE(namesContradict(artist, title, releaseArtist, releaseTitle), names);
    QCOMPARE(weakLengthsContradicted(verdict, artist, title, releaseArtist, releaseTitle), weak);
}

QTEST_GUILESS_MAIN(TestLengthLookups)
#include "tst_lengthlookups.moc"
