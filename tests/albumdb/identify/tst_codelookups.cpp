// Releases named by a disc id, a barcode, a catalogue number or an MBID, on a small generated album
// database whose rows show each rule; and the query plans of the three code lookups.

#include "identfixture.h"

#include "albumdb/identify/codelookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdbfixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::makeRowsDatabase;

namespace {

// A disc id of exactly 28 characters. discId shows that ids of 27 or 29 characters find nothing.
const QString disc = QString(28, u'A');
// Its last group 3c is 60 in hex, and its 32 hex digits equal the gid blob of release 60 in the
// rows below.
const QString mbid60 = u"0123abcd-0000-4000-8000-00000000003c"_s;

// Each rule has its own rows. Two releases share the disc id, barcodes appear in several written
// forms, releases 40 and 41 share one barcode on formats 1 and 2, and the catalogue numbers XYZ99
// and SAME1 each sit on two releases.
const QStringList rows = {
    u"insert into format(id, name) values (1, 'CD'), (2, 'Hybrid SACD')"_s,
    // Disc id on two releases: the one with cover art wins.
    u"insert into release(id, gid, artist, title, ntracks, date, art) values "
    u"(1, x'00000000000000000000000000000001', 'Alpha', 'First', 10, '1999-01-01', 0), "
    u"(2, x'00000000000000000000000000000002', 'Alpha', 'First (cover)', 10, '2001', 1)"_s,
    u"insert into discid(release, discid) values (1, '"_s + disc + u"'), (2, '"_s + disc + u"')"_s,
    // Barcodes.
    u"insert into release(id, gid, artist, title, ntracks, date, art, barcode, formats) values "
    u"(10, x'0000000000000000000000000000000a', 'Beta', 'Upc', 10, '2005-03', 1, '0012345678905', '1'), "
    u"(11, x'0000000000000000000000000000000b', 'Beta', 'Short', 10, '2006', 0, '987654321098', '1'), "
    u"(20, x'00000000000000000000000000000014', 'Gamma', 'Thrice', 30, '2000', 0, '4006381333931', '1'), "
    u"(21, x'00000000000000000000000000000015', 'Gamma', 'Quarter', 25, '2000', 0, '123456789012', '1'), "
    u"(22, x'00000000000000000000000000000016', 'Gamma', 'Other form', 10, '2000', 0, '0123456789012', '1'), "
    u"(30, x'0000000000000000000000000000001e', 'Jordi Savall', 'Ensemble', 10, '2010', 0, '111122223333', '1'), "
    u"(40, x'00000000000000000000000000000028', 'Delta', 'On CD', 10, '1999', 0, '5555555555555', '1'), "
    u"(41, x'00000000000000000000000000000029', 'Delta', 'On SACD', 10, '2003', 0, '5555555555555', '2')"_s,
    // Catalogue numbers.
    u"insert into release(id, gid, artist, title, ntracks, date, art, formats) values "
    u"(50, x'00000000000000000000000000000032', 'Epsilon', 'Cat', 10, '2011', 0, '1'), "
    u"(51, x'00000000000000000000000000000033', 'Zeta', 'Shared', 10, '2012', 0, '1'), "
    u"(52, x'00000000000000000000000000000034', 'Eta', 'Shared', 10, '2013', 0, '1'), "
    u"(53, x'00000000000000000000000000000035', 'Théta', 'Same', 10, '2014', 0, '1'), "
    u"(54, x'00000000000000000000000000000036', 'THETA', 'Same', 10, '2015', 0, '2')"_s,
    u"insert into catno(release, catno) values (50, 'ABC12'), (51, 'XYZ99'), (52, 'XYZ99'), (53, 'SAME1'), "
    u"(54, 'SAME1')"_s,
    u"insert into release(id, gid, artist, title, ntracks, date, art) values "
    u"(60, x'0123abcd00004000800000000000003c', 'Iota', 'By id', 8, '', 1)"_s,
};

} // namespace

class TestCodeLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void discId();
    void barcode_data();
    void barcode();
    void catalogueNumber_data();
    void catalogueNumber();
    void mbid();
    void artists_data();
    void artists();
    void queryPlans();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestCodeLookups::initTestCase()
{
    m_path = m_dir.filePath(u"mb.db"_s);
    QString error;
    // makeRowsDatabase writes the empty schema and then every row. If a statement fails, its text
    // comes back in error.
    QVERIFY2(makeRowsDatabase(m_path, rows, &error), qPrintable(error));
}

void TestCodeLookups::discId()
{
    Matcher m(m_path);
    QVERIFY2(m.isOpen(), qPrintable(m.error()));
    // Releases 1 and 2 both carry the disc id. Release 2 is chosen because its art is 1.
    const Match found = m.releaseByDiscId(disc);
    QCOMPARE(found.kind, 2);
    QCOMPARE(found.releaseId, qint64(2));
    // The MBID is rebuilt from release 2's stored 16-byte gid, so its groups are all zeros except
    // the last digit.
    QCOMPARE(found.mbid, u"00000000-0000-0000-0000-000000000002"_s);
    QCOMPARE(found.artist, u"Alpha"_s);
    QCOMPARE(found.title, u"First (cover)"_s);
    QCOMPARE(found.year, u"2001"_s);
    QCOMPARE(found.trackCount, 10);
    QVERIFY(found.coverArt);
    QCOMPARE(found.verdict, u"disc id "_s + disc);
    // As given: no change of case; 27 and 29 characters are not asked.
    QCOMPARE(m.releaseByDiscId(disc.toLower()).kind, 0);
    QCOMPARE(m.releaseByDiscId(disc.left(27)).kind, 0);
    QCOMPARE(m.releaseByDiscId(disc + u'A').kind, 0);
}

void TestCodeLookups::barcode_data()
{
    QTest::addColumn<QString>("barcode");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<int>("medium");
    QTest::addColumn<qint64>("release"); // 0: empty match
    QTest::addColumn<QString>("verdict");
    // The spaced UPC gives 012345678905, which no row holds. The 13-digit form with a leading 0
    // finds release 10, and the verdict names the form that matched.
    QTest::newRow("upc with blanks, then with 0") << u"0 12345 67890 5"_s << 10 << QString() << 2 << qint64(10)
                                                  << u"barcode 0012345678905"_s;
    // No row holds this 13-digit form, so the lookup tries again without the leading 0 and finds
    // release 11's 987654321098.
    QTest::newRow("13 digits from 0, then without") << u"0987654321098"_s << 10 << QString() << 2 << qint64(11)
                                                    << u"barcode 987654321098"_s;
    // Only a leading 0 is dropped. 5987654321098 is tried as given and finds nothing.
    QTest::newRow("13 digits from 5, only as given") << u"5987654321098"_s << 10 << QString() << 2 << qint64(0)
                                                     << QString();
    QTest::newRow("7 digits") << u"1234567"_s << 0 << QString() << 2 << qint64(0) << QString();
    // Release 20 has 30 tracks against a folder of 10 and still passes.
    QTest::newRow("30 tracks over 10") << u"4006381333931"_s << 10 << QString() << 2 << qint64(20)
                                       << u"barcode 4006381333931"_s;
    // 123456789012 finds release 21, whose 25 tracks fail the track test against 10. The lookup
    // stops there and does not try 0123456789012, even though release 22, with 10 tracks, holds
    // that form.
    QTest::newRow("25 tracks over 10 stops") << u"123456789012"_s << 10 << QString() << 2 << qint64(0) << QString();
    // A folder count of 0 skips the track test, so release 21 passes.
    QTest::newRow("folder count 0") << u"123456789012"_s << 0 << QString() << 2 << qint64(21)
                                    << u"barcode 123456789012"_s;
    // "Various Artists", and "Savall Ensemble" with its shared word, do not conflict with "Jordi
    // Savall". An artist with no word in common rejects the only row.
    QTest::newRow("various artists") << u"111122223333"_s << 10 << u"Various Artists"_s << 2 << qint64(30)
                                     << u"barcode 111122223333"_s;
    QTest::newRow("ensemble word") << u"111122223333"_s << 10 << u"Savall Ensemble"_s << 2 << qint64(30)
                                   << u"barcode 111122223333"_s;
    QTest::newRow("other artist") << u"111122223333"_s << 10 << u"Quite Unrelated Band"_s << 2 << qint64(0)
                                  << QString();
    // Releases 40 and 41 share the barcode. Medium 2 keeps 40 (format 1, CD), and medium 4 picks
    // 41 (format 2, Hybrid SACD).
    QTest::newRow("cd folder takes the first") << u"5555555555555"_s << 10 << QString() << 2 << qint64(40)
                                               << u"barcode 5555555555555"_s;
    QTest::newRow("sacd folder takes the sacd") << u"5555555555555"_s << 10 << QString() << 4 << qint64(41)
                                                << u"barcode 5555555555555"_s;
}

void TestCodeLookups::barcode()
{
    QFETCH(QString, barcode);
    QFETCH(int, tracks);
    QFETCH(QString, artist);
    QFETCH(int, medium);
    QFETCH(qint64, release);
    QFETCH(QString, verdict);
    Matcher m(m_path);
    const Match found = m.releaseByBarcode(barcode, tracks, artist, medium);
    QCOMPARE(found.releaseId, release);
    QCOMPARE(found.kind, release ? 2 : 0);
    QCOMPARE(found.verdict, verdict);
}

void TestCodeLookups::catalogueNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("medium");
    QTest::addColumn<qint64>("release");
    QTest::addColumn<QString>("verdict");
    // The number is upper-cased and the hyphen dropped, so abc-12 is looked up as ABC12, as the
    // verdict shows.
    QTest::newRow("letters, hyphen, digits") << u"abc-12"_s << 2 << qint64(50) << u"catalogue number ABC12"_s;
    // Four letters without a digit, and the two-character a1, are not looked up.
    QTest::newRow("four letters") << u"abcd"_s << 2 << qint64(0) << QString();
    QTest::newRow("letter and digit") << u"a1"_s << 2 << qint64(0) << QString();
    // XYZ99 sits on releases by Zeta and Eta. With two artists, the number names no single
    // release.
    QTest::newRow("two artists") << u"XYZ 99"_s << 2 << qint64(0) << QString();
    // Théta and THETA fold to one artist, so SAME1 counts as one. The medium then picks release 53
    // (format 1) or release 54 (format 2).
    QTest::newRow("one artist folded") << u"same1"_s << 2 << qint64(53) << u"catalogue number SAME1"_s;
    QTest::newRow("one artist, sacd") << u"same1"_s << 4 << qint64(54) << u"catalogue number SAME1"_s;
}

void TestCodeLookups::catalogueNumber()
{
    QFETCH(QString, number);
    QFETCH(int, medium);
    QFETCH(qint64, release);
    QFETCH(QString, verdict);
    Matcher m(m_path);
    // Every row here uses a folder of 10 tracks and no folder artist, so only the number and the
    // medium decide the result.
    const Match found = m.releaseByCatalogueNumber(number, 10, QString(), medium);
    QCOMPARE(found.releaseId, release);
    QCOMPARE(found.kind, release ? 2 : 0);
    QCOMPARE(found.verdict, verdict);
    // The chosen row still has to pass the track and artist tests.
    if (release)
        QCOMPARE(m.releaseByCatalogueNumber(number, 10, u"Quite Unrelated Band"_s, medium).kind, 0);
}

void TestCodeLookups::mbid()
{
    Matcher m(m_path);
    // Upper-case MBID text still finds the stored gid, and the match keeps the text exactly as
    // given.
    const Match found = m.releaseByMbid(mbid60.toUpper());
    QCOMPARE(found.kind, 2);
    QCOMPARE(found.releaseId, qint64(60));
    QCOMPARE(found.mbid, mbid60.toUpper());
    // Release 60 has an empty date, so the year stays empty. An MBID lookup sets no verdict.
    QCOMPARE(found.year, QString());
    QCOMPARE(found.verdict, QString());
    QCOMPARE(m.releaseByMbid(QString()).kind, 0);
    // 3d is 61 in hex, and no release has that gid.
    QCOMPARE(m.releaseByMbid(u"0123abcd-0000-4000-8000-00000000003d"_s).kind, 0);
}

void TestCodeLookups::artists_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("conflict");
    // An empty folder artist, "  various artist " with its blanks, "VA", or a "Soundtrack" release
    // gives no conflict. A shared word such as "karajan", or names equal after folding accents and
    // case, also avoid one.
    QTest::newRow("empty") << QString() << u"Alpha"_s << false;
    QTest::newRow("various") << u"  various artist "_s << u"Alpha"_s << false;
    QTest::newRow("VA") << u"VA"_s << u"Alpha"_s << false;
    QTest::newRow("soundtrack release") << u"Alpha"_s << u"Soundtrack"_s << false;
    QTest::newRow("shared surname") << u"Karajan Orchestra"_s << u"Herbert von Karajan"_s << false;
    QTest::newRow("same after folding") << u"Théta"_s << u"THETA"_s << false;
    QTest::newRow("different") << u"Quite Unrelated Band"_s << u"Jordi Savall"_s << true;
}

void TestCodeLookups::artists()
{
    QFETCH(QString, folder);
    QFETCH(QString, release);
    QFETCH(bool, conflict);
    QCOMPARE(artistsConflict(folder, release), conflict);
}

void TestCodeLookups::queryPlans()
{
    // Selects shaped like the disc id, barcode and catalogue-number lookups, with 'x' in place of
    // the code.
    const QStringList queries = {
        u"select r.id from discid d join release r on r.id = d.release where d.discid = 'x' order by (r.art & 1) "
        u"desc limit 1"_s,
        u"select id from release where barcode = 'x' order by (ntracks = 1) desc, (date is null or date = '') asc, "
        u"date asc, (art & 1) desc limit 8"_s,
        u"select r.id from catno c join release r on r.id = c.release where c.catno = 'x' order by (r.ntracks = 1) "
        u"desc, (r.date is null or r.date = '') asc, r.date asc, (r.art & 1) desc limit 8"_s,
    };
    for (const QString &sql : queries) {
        bool ok = false;
        // sqliteTool runs the statement on the file and sets ok. The text it returns is shown if
        // the check fails.
        const QString plan = quenlet::testing::sqliteTool(m_path, u"explain query plan "_s + sql, &ok);
        QVERIFY2(ok, qPrintable(plan));
        // Each plan must reach its rows through an index. None may scan discid (d), catno (c) or
        // release in full.
        QVERIFY2(plan.contains(u"USING INDEX"_s) || plan.contains(u"USING COVERING INDEX"_s), qPrintable(plan));
        QVERIFY2(!plan.contains(u"SCAN d"_s) && !plan.contains(u"SCAN c"_s) && !plan.contains(u"SCAN release"_s),
                 qPrintable(plan));
    }
}

QTEST_GUILESS_MAIN(TestCodeLookups)
#include "tst_codelookups.moc"
