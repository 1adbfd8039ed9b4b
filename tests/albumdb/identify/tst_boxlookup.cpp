// One disc of a set found through the box-set index that the album-database build makes: the disc
// and its place in the set, the name check, the better disc found later, the missing index; the name
// tokens; and the album of one medium of a set on the generator's database.

#include "identfixture.h"

#include "albumdb/identify/boxlookup.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdbfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::makeRowsDatabase;

namespace {

// Packs each length in seconds as two bytes, low byte first, into an SQL blob literal. 300 is
// 0x012C and becomes "2c01", so {300, 400} gives x'2c019001'. Bits above the second byte are not
// kept.
QString hexOf(const QList<int> &lengths)
{
    QString hex;
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

// Zero-pads the id to twelve decimal digits in the last group, so 7 gives
// 00000000-0000-4000-8000-000000000007. Because every character is a hex digit, gidLiteral can
// turn the result into a blob literal.
QString gidOf(int id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Returns a release row and its track list row as two statements joined by "; ", which
// initTestCase splits before running them. Discs {disc1, disc2, disc3} give ntracks 16, a 32-byte
// secs blob and discs '5,6,5'. The two-argument arg fills the lowest placeholders still left, so
// artist and title land in %3 and %4 once %1 and %2 are filled.
QString release(int id, const QString &artist, const QString &title, const QList<QList<int>> &discs)
{
    QList<int> all;
    QStringList counts;
    for (const QList<int> &d : discs) {
        all += d;
        counts << QString::number(d.size());
    }
    return u"insert into release(id, gid, artist, title, ntracks, date, art) values (%1, %2, '%3', '%4', %5, "
           u"'1998-10', 1); insert into tracklist(id, secs, discs) values (%1, %6, '%7')"_s.arg(id)
        .arg(quenlet::testing::gidLiteral(gidOf(id)))
        .arg(artist, title)
        .arg(all.size())
        .arg(hexOf(all), counts.join(u','));
}

// Track lengths in seconds of single discs. Each folder in the data rows is one of these shapes,
// or a copy moved by a second or more.
const QList<int> disc1{200, 210, 220, 230, 240};
const QList<int> disc2{300, 310, 320, 330, 340, 350};
const QList<int> disc3{250, 260, 270, 280, 290};
const QList<int> four{400, 410, 420, 430};
const QList<int> fiveExact{500, 510, 520, 530, 540};
const QList<int> seven{100, 110, 120, 130, 140, 150, 160};

} // namespace

class TestBoxLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void discOfSet_data();
    void discOfSet();
    void indexMissing();
    void tooFewTracks();
    void tokens_data();
    void tokens();
    void mediumAlbum();

private:
    // Holds both database files, which are removed with it when the test object is destroyed.
    QTemporaryDir m_dir;
    // Database that has the box-set index built on it.
    QString m_indexed;
    // Copy taken before the index was built, so it starts without the box-set table.
    QString m_plain;
};

void TestBoxLookup::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_indexed = m_dir.filePath(u"box.db"_s);
    m_plain = m_dir.filePath(u"plain.db"_s);
    // fourOff is {400, 411, 420, 430}, one second away from "four" on its second track. sevenOff
    // has 133 in place of 130.
    QList<int> fourOff = four;
    fourOff[1] += 1;
    QList<int> sevenOff = seven;
    sevenOff[3] += 3;
    const QStringList statements = {
        release(1, u"Alpha"_s, u"Golden Box"_s, {disc1, disc2, disc3}),
        // Two sets of discs of the folder "four": the first by one second, the second exact.
        release(3, u"Gamma"_s, u"Summer Collection"_s, {{90, 95, 99, 91}, fourOff}),
        release(4, u"Gamma"_s, u"Summer Anthology"_s, {{91, 92, 93, 94}, four}),
        // Two exact sets of "fiveExact": the first stays.
        release(5, u"Delta"_s, u"Winter Box"_s, {fiveExact, {81, 82, 83, 84}}),
        release(6, u"Delta"_s, u"Winter Set"_s, {{81, 82, 83, 85}, fiveExact}),
        // A set whose names share nothing with the folder's words.
        release(7, u"Beta"_s, u"Silver Moon"_s, {{60, 61, 62, 63}, disc1}),
        // Three seconds off on one track.
        release(8, u"Epsilon"_s, u"River Set"_s, {sevenOff, {70, 71, 72, 73}}),
    };
    QStringList rows;
    // Each release() string holds two statements and must be split so that each runs on its own.
    for (const QString &s : statements)
        rows += s.split(u"; "_s);
    QString error;
    QVERIFY2(makeRowsDatabase(m_indexed, rows, &error), qPrintable(error));
    // The copy has to come before buildBoxIndex, or the plain file would carry the index as well.
    QVERIFY(QFile::copy(m_indexed, m_plain));
    Matcher m(m_indexed);
    QVERIFY2(m.buildBoxIndex({}, {}, &error), qPrintable(error));
}

void TestBoxLookup::discOfSet_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QString>("words");
    QTest::addColumn<qint64>("release");
    QTest::addColumn<QString>("verdict");

    // Adds one second to the tracks at even positions, giving {301, 310, 321, 330, 341, 350}. No
    // track is then more than 1 s off disc 2 of release 1.
    QList<int> second = disc2;
    for (int k = 0; k < second.size(); k += 2)
        second[k] += 1;
    QTest::addRow("disc 2 of 3 within 1 s") << second << u"/music/The Golden Years/Disc Two Alpha"_s << qint64(1)
                                            << u"disc 2 of 3 in a set, same lengths within 1 s"_s;
    QTest::addRow("first disc") << disc1 << u"/music/Golden Box CD1"_s << qint64(1)
                                << u"disc 1 of 3 in a set, same lengths within 0 s"_s;
    QTest::addRow("hyphenated folder words") << disc1 << u"/music/Golden-Box"_s << qint64(1)
                                    << u"disc 1 of 3 in a set, same lengths within 0 s"_s;
    // disc1 is also disc 2 of release 7, but neither "Alpha Golden Box" nor "Beta Silver Moon"
    // shares a word with "Other Things", so no set is taken.
    QTest::addRow("release names share nothing") << disc1 << u"/music/Other Things"_s << qint64(0) << QString();
    // Release 3 holds a copy one second off and release 4 an exact one. The smaller difference
    // wins even though release 4 is found later.
    QTest::addRow("the later, closer disc wins") << four << u"Gamma Summer"_s << qint64(4)
                                                 << u"disc 2 of 2 in a set, same lengths within 0 s"_s;
    QTest::addRow("equal differences, the first stays") << fiveExact << u"Winter"_s << qint64(5)
                                                        << u"disc 1 of 2 in a set, same lengths within 0 s"_s;
    // Release 8 differs by three seconds on its fourth track, which is too far for the lookup,
    // unlike the one-second cases above.
    QTest::addRow("three seconds off") << seven << u"Epsilon River"_s << qint64(0) << QString();
}

void TestBoxLookup::discOfSet()
{
    QFETCH(QList<int>, lengths);
    QFETCH(QString, words);
    QFETCH(qint64, release);
    QFETCH(QString, verdict);
    Matcher m(m_indexed);
    const Match match = m.boxSetByShape(lengths, words);
    QCOMPARE(match.releaseId, release);
    QCOMPARE(match.verdict, verdict);
    // A found set gives kind 2. Nothing found gives kind 0, together with release 0 and an empty
    // verdict.
    QCOMPARE(match.kind, release ? 2 : 0);
    QVERIFY(!m.boxIndexMissing());
    if (!release)
        return;
    QCOMPARE(match.mbid, gidOf(int(release)));
    // The year is the first part of the stored date '1998-10', and cover art comes from art = 1.
    QCOMPARE(match.year, u"1998"_s);
    QVERIFY(match.coverArt);
    QCOMPARE(match.discCount, 1);
    QCOMPARE(match.largestDifference, -1);
}

void TestBoxLookup::indexMissing()
{
    // The plain copy has no box-set table, so the lookup reports the index as missing instead of
    // giving a plain empty result.
    Matcher m(m_plain);
    const int failures = lookupFailureCount();
    QCOMPARE(m.boxSetByShape(disc1, u"Golden Box"_s).kind, 0);
    QVERIFY(m.boxIndexMissing());
    // Nothing was asked of the missing table.
    QCOMPARE(lookupFailureCount(), failures);
    QString why;
    // Building on the plain copy changes that file for the slots after this one, which QtTest runs
    // in declaration order.
    QVERIFY2(m.buildBoxIndex({}, {}, &why), qPrintable(why));
    QVERIFY(!m.boxIndexMissing());
}

void TestBoxLookup::tooFewTracks()
{
    Matcher m(m_plain);
    // Three tracks are too few for the lookup, and that empty result must not raise the
    // missing-index flag.
    QCOMPARE(m.boxSetByShape({200, 210, 220}, u"Golden Box"_s).kind, 0);
    QVERIFY(!m.boxIndexMissing());
    // A matcher on a file that does not exist returns empty matches and does not report a missing
    // index either.
    Matcher closed(m_dir.filePath(u"absent.db"_s));
    QCOMPARE(closed.boxSetByShape(disc1, u"Golden Box"_s).kind, 0);
    QVERIFY(!closed.boxIndexMissing());
}

void TestBoxLookup::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("underscore") << u"golden_river"_s << QStringList{u"golden"_s, u"river"_s};
    QTest::addRow("hyphen") << u"Golden-River"_s << QStringList{u"golden"_s, u"river"_s};
    // The rows show how tokens are made: letters are lower-cased, and words split at underscores,
    // hyphens, blanks and after an accented letter, which loses its accent. Pieces shorter than
    // three characters ("ab", "CD", "x9", the Greek "μα") are left out.
    QTest::addRow("two letters") << u"ab"_s << QStringList{};
    QTest::addRow("digits") << u"CD 123 x9"_s << QStringList{u"123"_s};
    QTest::addRow("accent splits the word") << u"Bjórkist"_s << QStringList{u"bjo"_s, u"rkist"_s};
    QTest::addRow("accent keeps a long start") << u"Beyoncé Knowles"_s << QStringList{u"beyonce"_s, u"knowles"_s};
    QTest::addRow("Greek") << u"Μάνος Χατζιδάκις"_s << QStringList{u"νος"_s, u"χατζιδα"_s, u"κις"_s};
}

void TestBoxLookup::tokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(nameTokens(text), QSet<QString>(expected.begin(), expected.end()));
}

void TestBoxLookup::mediumAlbum()
{
    const QString path = m_dir.filePath(u"generated.db"_s);
    QString error;
    quenlet::testing::AlbumDbOptions options;
    options.releases = 200;
    QVERIFY2(quenlet::testing::writeAlbumDb(path, options, &error), qPrintable(error));
    // Picks the lowest release with a medium-2 row in boxmedium. The sqlite tool prints the gid as
    // hex, then the medium and the album, separated by '|'.
    const QStringList rows =
        quenlet::testing::sqliteTool(path, u"select hex(r.gid), bm.medium, bm.album from boxmedium bm join release r "
                                           u"on r.id = bm.release where bm.medium = 2 order by r.id limit 1"_s)
            .split(u'|');
    QCOMPARE(rows.size(), 3);
    // Turns the 16 gid bytes back into the hyphenated MBID text that the matcher takes.
    const QString mbid = uuidFromBlob(QByteArray::fromHex(rows.at(0).toLatin1()));
    Matcher m(path);
    QCOMPARE(m.boxMediumAlbum(mbid, 2), rows.at(2).toLongLong());
    QVERIFY(m.boxMediumAlbum(mbid, 1) > 0);
    // A medium number past the set, medium 0, an empty MBID and an unknown MBID each give album 0.
    QCOMPARE(m.boxMediumAlbum(mbid, 99), 0);
    QCOMPARE(m.boxMediumAlbum(mbid, 0), 0);
    QCOMPARE(m.boxMediumAlbum(QString(), 1), 0);
    QCOMPARE(m.boxMediumAlbum(gidOf(999999), 1), 0);
}

QTEST_GUILESS_MAIN(TestBoxLookup)
#include "tst_boxlookup.moc"
