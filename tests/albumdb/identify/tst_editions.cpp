// A release seen as an edition, on the generator's database with a few rows of its own: facts with
// and without labels, track lists, sibling editions, another edition with cover art, how well an
// edition fits a folder, and the small lookups by MBID and album.

#include "identfixture.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdbfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::runSql;
using quenlet::testing::sqliteTool;

namespace {

// Same MBID form as in the box-set test: id 900001 becomes 00000000-0000-4000-8000-000000900001.
QString gidOf(int id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Two bytes per length, low byte first: 300 gives "2c01" and 410 gives "9a01".
QString hexOf(const QList<int> &lengths)
{
    QString hex;
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

// album goes into the SQL as written, so the text "null" stores NULL, as release 900007 uses.
// Artist and title are the same on every row: 'Eta' and 'Seven Seas'.
QString release(int id, const QString &album, int tracks, const QString &date, int art,
                const QString &formats = u"1"_s)
{
    return u"insert into release(id, gid, album, artist, title, ntracks, date, art, formats) values (%1, %2, %3, "
           u"'Eta', 'Seven Seas', %4, '%5', %6, '%7')"_s.arg(id)
        .arg(quenlet::testing::gidLiteral(gidOf(id)), album)
        .arg(tracks)
        .arg(date)
        .arg(art)
        .arg(formats);
}

// An eight-track programme in seconds, with the titles that the folder's files are named after.
const QList<int> eight{300, 410, 250, 330, 280, 390, 260, 320};
const QStringList eightTitles{u"Golden River Morning"_s, u"Silver Harbour Lantern"_s, u"Velvet Thunder"_s,
                              u"Meadow Canyon Echo"_s,   u"Island Garden"_s,          u"Mirror Glass Paper"_s,
                              u"Winter Ocean"_s,         u"Summer Shadow"_s};

// Takes the list by value and returns a copy with one track moved by the given number of seconds.
QList<int> shifted(QList<int> lengths, int at, int by)
{
    lengths[at] += by;
    return lengths;
}

} // namespace

class TestEditions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusWords_data();
    void statusWords();
    void factsWithLabels();
    void factsWithoutLabels();
    void trackLists();
    void siblingTrackList();
    void otherEditionWithArt();
    void byMbidAndAlbum();
    void folderFit_data();
    void folderFit();
    void closedMatcher();

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_folder; // eight tracks named as release 900008's titles
};

void TestEditions::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath(u"mb.db"_s);
    quenlet::testing::AlbumDbOptions options;
    options.releases = 200;
    QString error;
    QVERIFY2(quenlet::testing::writeAlbumDb(m_path, options, &error), qPrintable(error));
    // Track titles are stored in one text column separated by char(31), so the SQL concatenates
    // them with this separator.
    const QString sep = u" || char(31) || "_s;
    QList<int> three;
    // Three copies of the programme: the first track is +3 s in the first copy and +1 s in the
    // others, giving 303, 301 and 301. The Blu-ray fit below finds the closest copy at a
    // difference of 1.
    for (int k = 0; k < 3; ++k)
        three += shifted(eight, 0, k == 0 ? 3 : 1);
    // Format ids 20 and 21 are named here so that formats '1,20' and '21' resolve to names.
    // Release 900007 has no album and no track list row, and serves later as the release that
    // belongs to no album.
    const QStringList rows = {
        u"insert into format(id, name) values (20, 'SACD'), (21, 'Blu-ray')"_s,
        // No labels; two catalogue numbers; a third title left empty; five bytes of lengths.
        release(900001, u"90001"_s, 3, u"1999-02-03"_s, 0, u"1,20"_s),
        u"update release set barcode = '4006381333931', country = 'GR', status = 3, disamb = 'deluxe' where id = "
        u"900001"_s,
        u"insert into catno(release, catno) values (900001, 'ABC1'), (900001, ''), (900001, 'ABC2')"_s,
        u"insert into tracklist(id, titles, secs, discs) values (900001, 'One'"_s + sep + u"'Two'"_s + sep
            + u"'', x'2c0190011e', '3')"_s,
        // Editions of one album.
        release(900003, u"90002"_s, 8, u"2005"_s, 1),
        release(900004, u"90002"_s, 8, u"2001"_s, 0),
        release(900005, u"90002"_s, 10, u"1990"_s, 1),
        release(900006, u"90002"_s, 8, u"2003"_s, 1),
        release(900007, u"null"_s, 8, u"2003"_s, 1),
        u"insert into tracklist(id, titles, secs, discs) values (900003, 'a', x'0a00', '1'), (900004, 'b', "
        u"x'0b00', '1'), (900005, 'c', x'0c00', '1'), (900006, 'd', x'0d00', '1')"_s,
        // The programme three times on one disc, and two discs of 10 and 12.
        release(900008, u"90003"_s, 24, u"2010"_s, 0, u"21"_s),
        u"insert into tracklist(id, titles, secs, discs) values (900008, '%1', %2, '24')"_s.arg(
            QStringList(eightTitles + eightTitles + eightTitles).join(u"' || char(31) || '"_s), hexOf(three)),
        release(900009, u"90004"_s, 22, u"2011"_s, 0),
        u"insert into tracklist(id, titles, secs, discs) values (900009, '', %1, '10,12')"_s.arg(
            hexOf(QList<int>(10, 100) + eight + QList<int>{200, 201, 202, 203})),
    };
    // runSql writes to the generated file on a connection of its own, which is closed and removed
    // before any Matcher opens the file.
    QVERIFY2(runSql(m_path, rows, &error), qPrintable(error));

    // Eight empty .flac files named "01 - Golden River Morning.flac" and so on. Only their names
    // matter to the fit.
    m_folder = m_dir.filePath(u"Eight Songs"_s);
    QVERIFY(QDir().mkpath(m_folder));
    for (int k = 0; k < eightTitles.size(); ++k) {
        QFile f(m_folder + u"/%1 - %2.flac"_s.arg(k + 1, 2, 10, QLatin1Char('0')).arg(eightTitles.at(k)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

void TestEditions::statusWords_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("word");
    // Codes 0, 1 and 7 give no word, and each of 2 to 6 gives one.
    QTest::addRow("0") << 0 << QString();
    QTest::addRow("1") << 1 << QString();
    QTest::addRow("2") << 2 << u"Promotion"_s;
    QTest::addRow("3") << 3 << u"Bootleg"_s;
    QTest::addRow("4") << 4 << u"Pseudo-Release"_s;
    QTest::addRow("5") << 5 << u"Withdrawn"_s;
    QTest::addRow("6") << 6 << u"Cancelled"_s;
    QTest::addRow("7") << 7 << QString();
}

void TestEditions::statusWords()
{
    QFETCH(int, code);
    QFETCH(QString, word);
    QCOMPARE(releaseStatusWord(code), word);
}

void TestEditions::factsWithLabels()
{
    // A generated release with a disambiguation comment (every ninth).
    const QStringList row =
        sqliteTool(m_path, u"select hex(r.gid), r.date, r.barcode, r.ntracks, r.album, r.country, r.status, "
                           u"r.disamb, r.formats, l.name, rl.catno, c.catno from release r join rel_label rl on rl.release = r.id join label l on l.id = rl.label join "
                           u"catno c on c.release = r.id where r.id = 9"_s)
            .split(u'|');
    QCOMPARE(row.size(), 12);
    Matcher m(m_path);
    // The hex gid from the sqlite tool is turned back into MBID text before the lookup.
    const EditionFacts f = m.editionFacts(uuidFromBlob(QByteArray::fromHex(row.at(0).toLatin1())));
    QVERIFY(f.found);
    QCOMPARE(f.date, row.at(1));
    QCOMPARE(f.barcode, row.at(2));
    QCOMPARE(f.trackCount, row.at(3).toInt());
    QCOMPARE(f.albumId, row.at(4).toLongLong());
    QCOMPARE(f.country, row.at(5));
    QCOMPARE(f.status, row.at(6).toInt());
    QCOMPARE(f.disambiguation, u"remastered"_s);
    QCOMPARE(f.labels, (QList<QPair<QString, QString>>{{row.at(9), row.at(10)}}));
    QCOMPARE(f.catalogueNumbers, QStringList{row.at(11)});

    // An unknown or empty MBID gives found false, empty lists and zero counts.
    const EditionFacts unknown = m.editionFacts(gidOf(123456789));
    QVERIFY(!unknown.found);
    QVERIFY(unknown.date.isEmpty() && unknown.labels.isEmpty() && unknown.formats.isEmpty());
    QCOMPARE(unknown.trackCount, 0);
    QCOMPARE(unknown.albumId, 0);
    QVERIFY(!m.editionFacts(QString()).found);
}

void TestEditions::factsWithoutLabels()
{
    Matcher m(m_path);
    const EditionFacts f = m.editionFacts(gidOf(900001));
    QVERIFY(f.found);
    QVERIFY(f.labels.isEmpty());
    QCOMPARE(f.date, u"1999-02-03"_s);
    QCOMPARE(f.barcode, u"4006381333931"_s);
    // The empty catalogue number stored for 900001 is left out, and the other two come back in the
    // order shown.
    QCOMPARE(f.catalogueNumbers, QStringList({u"ABC1"_s, u"ABC2"_s}));
    QCOMPARE(f.trackCount, 3);
    QCOMPARE(f.albumId, 90001);
    // CD is format 1 in the generated rows, and SACD is the row added in initTestCase.
    QCOMPARE(f.formats, QStringList({u"CD"_s, u"SACD"_s}));
    QCOMPARE(f.country, u"GR"_s);
    QCOMPARE(f.status, 3);
    QCOMPARE(f.disambiguation, u"deluxe"_s);
}

void TestEditions::trackLists()
{
    Matcher m(m_path);
    const TrackList short5 = m.trackList(gidOf(900001));
    QCOMPARE(short5.titles, QStringList({u"One"_s, u"Two"_s, QString()}));
    // Five bytes hold two full lengths and the odd byte is dropped, so three titles come with two
    // lengths.
    QCOMPARE(short5.lengths, QList<int>({300, 400}));
    QCOMPARE(short5.discEnds, QList<int>{3});
    // discs '10,12' become running ends: 10, then 10 + 12 = 22.
    QCOMPARE(m.trackList(gidOf(900009)).discEnds, QList<int>({10, 22}));
    // A release without a track list row, an unknown and an empty MBID.
    QVERIFY(m.trackList(gidOf(900007)).titles.isEmpty());
    QVERIFY(m.trackList(gidOf(123456789)).lengths.isEmpty());
    QVERIFY(m.trackList(QString()).discEnds.isEmpty());
}

void TestEditions::siblingTrackList()
{
    Matcher m(m_path);
    // Cover art first, then the earliest date: 900006 (2003) before 900003 (2005); 900004 has none.
    QCOMPARE(m.sameAlbumTrackList(gidOf(900004), 8).titles, QStringList{u"d"_s});
    // Asking from 900006 returns its own list, so a release counts among its own album's editions.
    QCOMPARE(m.sameAlbumTrackList(gidOf(900006), 8).titles, QStringList{u"d"_s});
    // Only 900005 has 10 tracks. Asking for 9 or 0 tracks, or from a release with no album, gives
    // nothing.
    QCOMPARE(m.sameAlbumTrackList(gidOf(900004), 10).titles, QStringList{u"c"_s});
    QVERIFY(m.sameAlbumTrackList(gidOf(900004), 9).titles.isEmpty());
    QVERIFY(m.sameAlbumTrackList(gidOf(900004), 0).titles.isEmpty());
    QVERIFY(m.sameAlbumTrackList(gidOf(900007), 8).titles.isEmpty());
}

void TestEditions::otherEditionWithArt()
{
    Matcher m(m_path);
    // Nearest track count, then nearest year, then the earliest date.
    QCOMPARE(m.otherEditionWithArt(gidOf(900004), 8), gidOf(900006));
    QCOMPARE(m.otherEditionWithArt(gidOf(900004), 10), gidOf(900005));
    QCOMPARE(m.otherEditionWithArt(gidOf(900006), 8), gidOf(900003));
    QVERIFY(m.otherEditionWithArt(gidOf(900007), 8).isEmpty());
    QVERIFY(m.otherEditionWithArt(QString(), 8).isEmpty());
}

void TestEditions::byMbidAndAlbum()
{
    Matcher m(m_path);
    const Match row = m.releaseRowByMbid(gidOf(900003));
    // The row lookup fills the release fields but leaves kind at 0 and sets no verdict, unlike the
    // code lookups.
    QCOMPARE(row.kind, 0);
    QCOMPARE(row.releaseId, 900003);
    QCOMPARE(row.mbid, gidOf(900003));
    QCOMPARE(row.artist, u"Eta"_s);
    QCOMPARE(row.title, u"Seven Seas"_s);
    QCOMPARE(row.trackCount, 8);
    QCOMPARE(row.year, u"2005"_s);
    QVERIFY(row.coverArt);
    QVERIFY(row.verdict.isEmpty());
    QCOMPARE(m.releaseRowByMbid(gidOf(123456789)).releaseId, 0);

    QCOMPARE(m.albumIdByMbid(gidOf(900005)), 90002);
    // 900007 has a NULL album, so it gives 0, just as an unknown MBID does.
    QCOMPARE(m.albumIdByMbid(gidOf(900007)), 0);
    QCOMPARE(m.albumIdByMbid(gidOf(123456789)), 0);

    QStringList editions = m.editionsOfAlbum(90002);
    // The test does not rely on the order in which editions come back, so it sorts them first.
    // 900007, which has no album, is not among them.
    editions.sort();
    QCOMPARE(editions, QStringList({gidOf(900003), gidOf(900004), gidOf(900005), gidOf(900006)}));
    QVERIFY(m.editionsOfAlbum(0).isEmpty());
    // The album name is the title and artist of its releases. Id -1 and an unknown id give an
    // empty pair.
    QCOMPARE(m.albumName(90002), (QPair<QString, QString>(u"Seven Seas"_s, u"Eta"_s)));
    QCOMPARE(m.albumName(-1), (QPair<QString, QString>()));
    QCOMPARE(m.albumName(99999999), (QPair<QString, QString>()));
}

void TestEditions::folderFit_data()
{
    QTest::addColumn<int>("release");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("formatFit");
    QTest::addColumn<int>("trackDifference");
    QTest::addColumn<int>("lengthDifference");

    // Release 900008's format 21 is Blu-ray. With medium 6, the second or third copy is 1 s off,
    // so the track difference is 0 and the length difference 1. With medium 2, format fit is 1 and
    // the whole release is compared: 24 - 8 = 16 tracks, and no length difference.
    QTest::addRow("8 against 24, Blu-ray: the closer copy") << 900008 << 8 << eight << 6 << 0 << 0 << 1;
    QTest::addRow("8 against 24, CD: the whole release") << 900008 << 8 << eight << 2 << 1 << 16 << -1;
    // Track 5 becomes 280 - 280 = 0, an unknown length, so the length difference is -1 while the
    // count still fits.
    QTest::addRow("a folder length unknown") << 900008 << 8 << shifted(eight, 4, -280) << 6 << 0 << 0 << -1;
    // Twelve tracks match the second disc of 900009 exactly: its lengths are the eight plus 200 to
    // 203.
    QTest::addRow("second of two discs") << 900009 << 12 << (eight + QList<int>{200, 201, 202, 203}) << 2 << 0 << 0
                                         << 0;
    // Without lengths no length difference is formed, and without a track count no track
    // difference is formed either.
    QTest::addRow("no lengths") << 900009 << 10 << QList<int>{} << 2 << 0 << 0 << -1;
    QTest::addRow("no folder count") << 900009 << 0 << QList<int>{} << 2 << 0 << -1 << -1;
}

void TestEditions::folderFit()
{
    QFETCH(int, release);
    QFETCH(int, tracks);
    QFETCH(QList<int>, lengths);
    QFETCH(int, medium);
    QFETCH(int, formatFit);
    QFETCH(int, trackDifference);
    QFETCH(int, lengthDifference);
    Matcher m(m_path);
    // The folder's file names are compared with the release's titles to give namesShare.
    const EditionFolderFit fit = m.editionFolderFit(gidOf(release), m_folder, tracks, lengths, medium);
    QVERIFY(fit.found);
    QCOMPARE(fit.formatFit, formatFit);
    QCOMPARE(fit.trackDifference, trackDifference);
    QCOMPARE(fit.lengthDifference, lengthDifference);
    // The folder's names are release 900008's titles; release 900009 has none.
    QCOMPARE(fit.namesShare, release == 900008 ? 1.0 : -1.0);
}

void TestEditions::closedMatcher()
{
    // On a file that does not exist, every lookup returns its empty value. The fit comes back not
    // found, with trackDifference at -1 and namesShare at -1.0.
    Matcher m(m_dir.filePath(u"absent.db"_s));
    QVERIFY(!m.editionFacts(gidOf(900001)).found);
    QVERIFY(m.trackList(gidOf(900001)).titles.isEmpty());
    QVERIFY(m.editionsOfAlbum(90002).isEmpty());
    QCOMPARE(m.albumIdByMbid(gidOf(900001)), 0);
    const EditionFolderFit fit = m.editionFolderFit(gidOf(900008), m_folder, 8, eight, 6);
    QVERIFY(!fit.found);
    QCOMPARE(fit.trackDifference, -1);
    QCOMPARE(fit.namesShare, -1.0);
    Matcher open(m_path);
    // An unknown MBID on an open database is not found either.
    QVERIFY(!open.editionFolderFit(gidOf(123456789), m_folder, 8, eight, 6).found);
}

QTEST_GUILESS_MAIN(TestEditions)
#include "tst_editions.moc"
