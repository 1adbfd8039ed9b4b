// Parts of a set: the placement of one folder on one release (every verdict), the length and title
// tests, and the batch over a real library file and a hand-made album database: other editions,
// the box key, stops, a failing album database and rows that changed since they were picked.

#include "partsfixture.h"

#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "versions/editiondates.h"
#include "versions/families.h"
#include "versions/parts.h"

#include <QTest>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;
using parts::disc;
using parts::gidOf;
using parts::shifted;

namespace {

// Four track-length lists built from distinct arguments; the cases below combine them both as a
// folder's tracks and as the media of a release, and rely on them not matching one another.
const QList<int> A = disc(200);
const QList<int> B = disc(300);
const QList<int> C = disc(400);
const QList<int> D = disc(500);

// Turns a list of media into the running end index of each medium in the joined track list, e.g.
// media of 3 and 4 tracks give {3, 7}.
QList<int> ends(const QList<QList<int>> &media)
{
    QList<int> out;
    int n = 0;
    for (const QList<int> &m : media)
        out.append(n += int(m.size()));
    return out;
}

// Concatenates the media in order; together with ends() this gives fitRecord one flat track list
// plus the boundaries between media.
QList<int> joined(const QList<QList<int>> &media)
{
    QList<int> out;
    for (const QList<int> &m : media)
        out += m;
    return out;
}

// Flattens a verdict to "first last media soft why" so that a whole PartFit compares as one
// string, e.g. "-1 -1 0 - no-release" when nothing was placed.
QString text(const fam::PartFit &f)
{
    return u"%1 %2 %3 %4 %5"_s.arg(f.first).arg(f.last).arg(f.media).arg(f.soft ? u"soft"_s : u"-"_s, f.why);
}

} // namespace

class TstParts : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Path of the hand-made album database inside the test's home; each test writes it with
    // writeAlbumDb before it opens a Matcher on it.
    QString m_albumDb;

    // Fetches the shared test connection on every call rather than holding one, so cleanup can
    // close it.
    QSqlDatabase db() const { return store::testDb(); }

    // Builds the album database from the release descriptions, plus raw SQL rows in extra for
    // tables the release rows do not fill, such as boxmedium.
    void writeAlbumDb(const QList<parts::Release> &releases, const QStringList &extra = {})
    {
        QString error;
        QVERIFY2(quenlet::testing::makeRowsDatabase(m_albumDb, parts::releaseRows(releases) + extra, &error),
                 qPrintable(error));
    }

private slots:
    // Each test gets a fresh home and a prepared library, so records added by one test never reach
    // another's batch.
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        m_albumDb = m_home->path(u"mb.db"_s);
    }
    // The test database is closed before the home is released.
    void cleanup()
    {
        store::closeTestDb();
        m_home.reset();
    }

    void lengths_data();
    void lengths();
    void fitOne_data();
    void fitOne();
    void titles_data();
    void titles();

    void batchPlacesAndKeysBoxes();
    void otherEditions();
    void atMost120Editions();
    void stopWritesWhatWasFitted();
    void failingAlbumDatabaseWritesNothing();
    void changedRowWaits();
    void fullBatchAndStep();
    void editionTitleOfANewSet();
};

void TstParts::lengths_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<int>>("release");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("match");
    // A four-track release; start and count pick the window of it that the folder's lengths are
    // compared against.
    const QList<int> r{100, 200, 300, 400};
    QTest::addRow("exact") << QList<int>{200, 300} << r << 1 << 2 << true;
    // Differences of 2 and 1 give a mean of exactly 1.5, which still matches, so the mean limit is
    // inclusive.
    QTest::addRow("two seconds off") << QList<int>{202, 299} << r << 1 << 2 << true;
    QTest::addRow("three seconds off") << QList<int>{203, 300} << r << 1 << 2 << false;
    QTest::addRow("count zero") << QList<int>{} << r << 0 << 0 << false;
    QTest::addRow("count differs") << QList<int>{200} << r << 1 << 2 << false;
    QTest::addRow("negative start") << QList<int>{100, 200} << r << -1 << 2 << false;
    QTest::addRow("past the end") << QList<int>{300, 400} << r << 3 << 2 << false;
    // A zero length in the release fails the row even though the folder's lengths are equal to it.
    QTest::addRow("release length zero") << QList<int>{0, 200} << QList<int>{0, 200} << 0 << 2 << false;
    // Each track is within two seconds (2, 2, 2, 1), but the mean of 1.75 is above 1.5.
    QTest::addRow("mean too large") << QList<int>{102, 202, 302, 401} << r << 0 << 4 << false;
}

void TstParts::lengths()
{
    QFETCH(QList<int>, lengths);
    QFETCH(QList<int>, release);
    QFETCH(int, start);
    QFETCH(int, count);
    // At most two seconds a track and a mean of 1.5.
    QTEST(fam::lengthsMatch(lengths, release, start, count, 2, 1.5), "match");
}

// Columns: the folder's track lengths, the release's media, their formats, the disc number found
// in the folder's name (0 for none) and the expected verdict as text() writes it.
void TstParts::fitOne_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<QList<int>>>("media");
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<int>("named");
    QTest::addColumn<QString>("fit");
    using Media = QList<QList<int>>;
    const QStringList cds{u"CD"_s, u"CD"_s};
    QTest::addRow("no media") << A << Media{} << QStringList{} << 0 << u"-1 -1 0 - no-release"_s;
    QTest::addRow("one medium") << A << Media{C} << QStringList{} << 0 << u"0 0 1 - single-medium"_s;
    // A disc number in the name outweighs the lone medium: the verdict is soft and claims no
    // media.
    QTest::addRow("one medium, disc 3 named") << A << Media{A} << QStringList{} << 3 << u"3 3 0 soft single-medium"_s;
    QTest::addRow("whole") << A + B << Media{A, B} << cds << 0 << u"0 0 2 - whole"_s;
    // Together with the "second disc" row below, this shows that a track 3 s off still lets the
    // folder count as the whole release but not as one of its discs.
    QTest::addRow("whole with a track 3 s off") << shifted(A + B, 4, 3) << Media{A, B} << cds << 0
                                                << u"0 0 2 - whole"_s;
    QTest::addRow("second disc") << B << Media{A, B} << cds << 0 << u"2 2 2 - part"_s;
    QTest::addRow("second disc, a track 3 s off") << shifted(B, 2, 3) << Media{A, B} << cds << 0
                                                  << u"-1 -1 2 - no-fit"_s;
    // Two equal media that are both layers of one hybrid disc are one record, so the folder is the
    // whole release.
    QTest::addRow("layers") << A << Media{A, A}
                            << QStringList{u"Hybrid SACD (CD layer)"_s, u"Hybrid SACD (SACD layer)"_s} << 0
                            << u"0 0 2 - whole-layers"_s;
    QTest::addRow("one medium not a layer") << A << Media{A, A} << QStringList{u"Hybrid SACD (CD layer)"_s, u"CD"_s}
                                            << 0 << u"-1 -1 2 - tie"_s;
    // When the media are identical, only the name can choose between them, and only a name within
    // the medium count counts.
    QTest::addRow("identical discs, CD 2 named") << A << Media{A, A} << cds << 2 << u"2 2 2 - part-by-name"_s;
    QTest::addRow("identical discs, no name") << A << Media{A, A} << cds << 0 << u"-1 -1 2 - tie"_s;
    QTest::addRow("identical discs, disc 3 named") << A << Media{A, A} << cds << 3 << u"-1 -1 2 - tie"_s;
    QTest::addRow("discs 2 and 3 of 4") << B + C << Media{A, B, C, D} << QStringList{} << 0
                                        << u"2 3 4 - multi-part"_s;
    // Reversing the tracks keeps their count and total length but breaks the per-track comparison,
    // so only the count-and-total rule can place it.
    QList<int> reversed = A + B;
    std::reverse(reversed.begin(), reversed.end());
    QTest::addRow("same count and total") << reversed << Media{A, B} << cds << 0 << u"0 0 2 - whole-by-count"_s;
    QTest::addRow("nothing, disc 2 named") << C << Media{A, B} << cds << 2 << u"2 2 2 soft name-only"_s;
    // A name past the last medium still yields a soft placement, with media 0 as for the
    // lone-medium case.
    QTest::addRow("nothing, disc 5 of 3 named") << D << Media{A, B, C} << QStringList{} << 5
                                                << u"5 5 0 soft name-beyond"_s;
    QTest::addRow("nothing") << C << Media{A, B} << cds << 0 << u"-1 -1 2 - no-fit"_s;
    // The second medium's first track is moved by minus its own length to zero, and a zero release
    // length never matches, as in the lengths table.
    QTest::addRow("release length zero") << B << Media{A, shifted(B, 0, -B.first())} << cds << 0
                                          << u"-1 -1 2 - no-fit"_s;
}

void TstParts::fitOne()
{
    QFETCH(QList<int>, lengths);
    QFETCH(QList<QList<int>>, media);
    QFETCH(QStringList, formats);
    QFETCH(int, named);
    // The media are handed over flattened, with their end indexes, as the batch does with a
    // release's track list.
    QTEST(text(fam::fitRecord(lengths, joined(media), ends(media), formats, named)), "fit");
}

void TstParts::titles_data()
{
    QTest::addColumn<QStringList>("folder");
    QTest::addColumn<int>("medium");
    // The first four titles of the release below, which make up medium 1 under the layout {4, 10}.
    const QStringList one{u"Golden River"_s, u"Silver Harbour"_s, u"Velvet Thunder"_s, u"Meadow Canyon"_s};
    const QStringList two{u"Island Garden"_s, u"Mirror Glass"_s, u"Winter Ocean"_s, u"Summer Shadow"_s};
    QTest::addRow("disc two's titles") << two << 2;
    QTest::addRow("three of four") << QStringList{two.at(0), two.at(1), two.at(2), u"Bonus Piece"_s} << 2;
    // An even split between the two media decides nothing, so the first medium is -1.
    QTest::addRow("half and half") << QStringList{one.at(0), one.at(1), two.at(0), two.at(1)} << -1;
    QTest::addRow("only two titles") << QStringList{two.at(0), two.at(1)} << -1;
    // Generic "Track n" titles are not counted, which leaves two titles, too few to decide, as in
    // the row above.
    QTest::addRow("generic titles left out") << QStringList{two.at(0), two.at(1), u"Track 3"_s, u"Track 4"_s} << -1;
    QTest::addRow("mostly movements") << QStringList{u"Allegro"_s, u"Adagio"_s, u"Rondo"_s, two.at(0)} << -1;
    // Exactly half of them movements still counts the titles.
    QTest::addRow("half movements") << QStringList{u"Allegro"_s, u"Presto"_s, two.at(0), two.at(1)} << 2;
}

void TstParts::titles()
{
    QFETCH(QStringList, folder);
    QFETCH(int, medium);
    const QStringList release{u"Golden River"_s, u"Silver Harbour"_s, u"Velvet Thunder"_s, u"Meadow Canyon"_s,
                              u"Island Garden"_s, u"Mirror Glass"_s,  u"Winter Ocean"_s,   u"Summer Shadow"_s,
                              u"Allegro"_s,       u"Presto"_s};
    // {4, 10} are end indexes as ends() makes them: medium 1 holds titles 0 to 3, medium 2 titles
    // 4 to 9.
    const fam::PartFit fit = fam::fitByTitles(folder, release, {4, 10});
    QCOMPARE(fit.first, medium);
    if (medium > 0) {
        QCOMPARE(fit.last, medium);
        QCOMPARE(fit.media, 2);
        QCOMPARE(fit.why, u"part-by-titles"_s);
    }
    // A layout that does not cover the titles decides nothing.
    QCOMPARE(fam::fitByTitles(folder, release, {4, 9}).first, -1);
    // {4, 9} ends before the tenth title and {10} is a single medium, so neither may place the
    // folder.
    QCOMPARE(fam::fitByTitles(folder, release, {10}).first, -1);
}

void TstParts::batchPlacesAndKeysBoxes()
{
    // Release 1: album 10 on two CDs; release 2: a box of three whose medium 2 is album 10.
    writeAlbumDb({{1, 10, {A, B}, {u"CD"_s, u"CD"_s}}, {2, 20, {C, B, D}, {u"CD"_s, u"CD"_s, u"CD"_s}}},
                 {u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (2, 10, 2, 901, 8, 2)"_s});
    // Records are added with their track lengths, the release and album they were identified as,
    // and optionally a title.
    QCOMPARE(parts::addRecord(u"@1/X/CD2"_s, B, 1, 10), QString());
    QCOMPARE(parts::addRecord(u"@1/X/whole"_s, A + B, 1, 10), QString());
    QCOMPARE(parts::addRecord(u"@1/Box/CD2"_s, B, 2, 20), QString());
    QCOMPARE(parts::addRecord(u"@1/Other/disc 2"_s, C, 1, 10, u"Other"_s), QString());
    // Not due: not identified, no stamp, a stamp of another release.
    QCOMPARE(parts::addRecord(u"@1/no/ok"_s, B, 1, 10), QString());
    QCOMPARE(run(db(), u"UPDATE enrich_album SET mb_status='MB_MAYBE' WHERE dir='@1/no/ok'"_s), QString());
    QCOMPARE(parts::addRecord(u"@1/no/stamp"_s, B, 1, 10), QString());
    QCOMPARE(run(db(), u"UPDATE enrich_album SET derived_from=NULL WHERE dir='@1/no/stamp'"_s), QString());
    QCOMPARE(parts::addRecord(u"@1/no/other"_s, B, 1, 10), QString());
    QCOMPARE(run(db(), u"UPDATE enrich_album SET derived_from='xyz|stamp1' WHERE dir='@1/no/other'"_s), QString());

    quenlet::mb::Matcher matcher(m_albumDb);
    QVERIFY(matcher.isOpen());
    int looked = -1;
    int count = -1;
    QStringList placed;
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, &looked, &count, &placed), 0);
    // Only the four due records are looked at; the three not-due ones are skipped before fitting.
    QCOMPARE(looked, 4);
    QCOMPARE(count, 2); // the whole record is no part, the named-only disc is soft
    placed.sort();
    // Placed lists every record given a placement that is not the whole release, including the
    // soft name-only one that count leaves out.
    QCOMPARE(placed, (QStringList{u"@1/Box/CD2"_s, u"@1/Other/disc 2"_s, u"@1/X/CD2"_s}));
    QCOMPARE(parts::placement(u"@1/X/CD2"_s), u"2 2 2 - part -"_s);
    QCOMPARE(parts::placement(u"@1/X/whole"_s), u"0 0 2 - whole -"_s);
    // The box row maps medium 2 of release 2 to album 10, so this part is keyed to that album.
    QCOMPARE(parts::placement(u"@1/Box/CD2"_s), u"2 2 3 - part rg:10"_s);
    // Placement reads first, last, media, soft, reason and key; the soft flag shows here as 1.
    QCOMPARE(parts::placement(u"@1/Other/disc 2"_s), u"2 2 2 1 name-only -"_s);
    QCOMPARE(parts::placement(u"@1/no/ok"_s), u"- - - - - -"_s);
    // The placement is stamped with the release it was fitted on plus its stamp, which is what
    // keeps the record from being due again.
    QCOMPARE(value(db(), u"SELECT part_from FROM enrich_album WHERE dir='@1/X/CD2'"_s).toString(),
             gidOf(1) + u"|stamp1"_s);
    QVERIFY(value(db(), u"SELECT works_from IS NULL FROM enrich_album WHERE dir='@1/X/CD2'"_s).toBool());

    // Nothing due any more; a closed matcher cannot fit.
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, &looked, &count, &placed), 0);
    quenlet::mb::Matcher closed(m_home->path(u"missing.db"_s));
    // Return codes seen here: 0 when the batch ends with nothing left, 1 when stopped, 2 when the
    // album database cannot answer; a closed matcher is the latter, and null out-pointers are
    // accepted.
    QCOMPARE(fam::fitParts(db(), closed, 100, {}, nullptr, nullptr, nullptr), 2);
}

void TstParts::otherEditions()
{
    // Album 30: the record's own release (31) has two media that fit nothing; edition 32 holds the
    // folder as its second disc, edition 33 as its whole, shorter; edition 34 as discs 1-2 of 3.
    writeAlbumDb({{31, 30, {C, D}},
                  {32, 30, {A, B}},
                  {33, 30, {B}},
                  {34, 30, {A, B, C}},
                  {35, 30, {B, A}}});
    // Disc 2 named: the edition where it is disc 2 (32; 35 has it as disc 1).
    QCOMPARE(parts::addRecord(u"@1/S/CD2"_s, B, 31, 30), QString());
    // No name: the first candidate with as many media as the own release (32, "part-sibling").
    QCOMPARE(parts::addRecord(u"@1/S/plain"_s, B, 31, 30, u"Plain"_s), QString());
    // Discs 1 and 2 of edition 34 only.
    QCOMPARE(parts::addRecord(u"@1/S/pair"_s, A + B, 31, 30, u"Pair"_s), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, nullptr, nullptr, nullptr), 0);
    // The named disc 2 is taken from edition 32, where it is disc 2, since the record's own
    // release fits nothing.
    QCOMPARE(parts::placement(u"@1/S/CD2"_s), u"2 2 2 - part-sibling -"_s);
    QCOMPARE(parts::placement(u"@1/S/plain"_s), u"2 2 2 - part-sibling -"_s);
    QCOMPARE(parts::placement(u"@1/S/pair"_s), u"0 0 2 - whole-sibling -"_s);

    // Named disc 1: the edition that has it as disc 1 (35). Named disc 3: no edition says so, and the
    // record's own answer by its name stays.
    QCOMPARE(parts::addRecord(u"@1/T/CD1"_s, B, 31, 30, u"Other"_s), QString());
    QCOMPARE(parts::addRecord(u"@1/U/CD3"_s, B, 31, 30, u"Other"_s), QString());
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, nullptr, nullptr, nullptr), 0);
    QCOMPARE(parts::placement(u"@1/T/CD1"_s), u"1 1 2 - part-sibling -"_s);
    // The media field stays empty for a name-only answer, unlike the edition placements above.
    QCOMPARE(parts::placement(u"@1/U/CD3"_s), u"3 3 - 1 name-beyond -"_s);
}

void TstParts::atMost120Editions()
{
    // The fitting edition comes after 120 others (only the first 120 are tried) for album 40, and as
    // the 120th for album 50.
    QList<parts::Release> releases{{100, 40, {C, D}}, {5000, 50, {C, D}}};
    // Each filler edition has one medium of one track, so none can hold a folder; only the
    // position of the fitting edition differs: 121st for album 40, 120th for album 50.
    for (int i = 0; i < 120; ++i)
        releases.append({101 + i, 40, {{999}}});
    for (int i = 0; i < 119; ++i)
        releases.append({1000 + i, 50, {{999}}});
    releases.append({99999, 40, {A, B}});
    releases.append({99998, 50, {A, B}});
    writeAlbumDb(releases);
    QCOMPARE(parts::addRecord(u"@1/late"_s, B, 100, 40), QString());
    QCOMPARE(parts::addRecord(u"@1/in time"_s, B, 5000, 50), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, nullptr, nullptr, nullptr), 0);
    // The edition that would fit is beyond the cut, so the verdict from the own release's two
    // media stands.
    QCOMPARE(parts::placement(u"@1/late"_s), u"- - 2 - no-fit -"_s);
    QCOMPARE(parts::placement(u"@1/in time"_s), u"2 2 2 - part-sibling -"_s);
}

void TstParts::stopWritesWhatWasFitted()
{
    writeAlbumDb({{1, 10, {A, B}}});
    QCOMPARE(parts::addRecord(u"@1/a"_s, A, 1, 10), QString());
    QCOMPARE(parts::addRecord(u"@1/b"_s, B, 1, 10), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    int asked = 0;
    int looked = -1;
    // The stop check is asked before each record: it answers false the first time and true after,
    // so one record is fitted, written, and the call returns 1.
    QCOMPARE(fam::fitParts(db(), matcher, 100, [&asked] { return ++asked > 1; }, &looked, nullptr, nullptr), 1);
    QCOMPARE(looked, 1);
    // What was fitted before the stop is written, not dropped.
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM enrich_album WHERE part_why IS NOT NULL"_s).toInt(), 1);
    // Stopped before the first record: nothing fitted, still 1.
    QCOMPARE(fam::fitParts(db(), matcher, 100, [] { return true; }, &looked, nullptr, nullptr), 1);
    QCOMPARE(looked, 0);
    // Without a stop the remaining record is fitted and the batch returns 0.
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, &looked, nullptr, nullptr), 0);
    QCOMPARE(looked, 1);
}

void TstParts::failingAlbumDatabaseWritesNothing()
{
    writeAlbumDb({{1, 10, {A, B}}});
    QCOMPARE(parts::addRecord(u"@1/a"_s, A, 1, 10), QString());
    // An album database whose track lists cannot be read.
    QVERIFY(quenlet::testing::runSql(m_albumDb, {u"alter table tracklist rename column secs to gone"_s}));
    quenlet::mb::Matcher matcher(m_albumDb);
    QVERIFY(matcher.isOpen());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot ask about a release's track list"_s));
    int looked = -1;
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, &looked, nullptr, nullptr), 2);
    // On failure the looked count is left as it was, and no placement is written for any record.
    QCOMPARE(looked, -1);
    QCOMPARE(parts::placement(u"@1/a"_s), u"- - - - - -"_s);
}

void TstParts::changedRowWaits()
{
    writeAlbumDb({{1, 10, {A, B}}});
    QCOMPARE(parts::addRecord(u"@1/a"_s, A, 1, 10), QString());
    QCOMPARE(parts::addRecord(u"@1/b"_s, B, 1, 10), QString());
    QCOMPARE(parts::addRecord(u"@1/c"_s, B, 1, 10), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    // Between the pick and the write: b's title changes and c is identified anew.
    bool changed = false;
    // The stop check doubles as a hook that runs between the pick and the write; it changes rows
    // only once and never asks to stop.
    const auto meanwhile = [this, &changed] {
        if (!changed) {
            changed = true;
            run(db(), u"UPDATE albums SET title='Renamed' WHERE dir='@1/b'"_s);
            // A new derived_from stamps c with another identity, so c is no longer due at all,
            // unlike b.
            run(db(), u"UPDATE enrich_album SET derived_from='x|y' WHERE dir='@1/c'"_s);
        }
        return false;
    };
    QStringList placed;
    QCOMPARE(fam::fitParts(db(), matcher, 100, meanwhile, nullptr, nullptr, &placed), 0);
    QCOMPARE(placed, QStringList{u"@1/a"_s});
    // The batch compares each row with what it picked, and leaves changed rows unwritten.
    QCOMPARE(parts::placement(u"@1/b"_s), u"- - - - - -"_s);
    QCOMPARE(parts::placement(u"@1/c"_s), u"- - - - - -"_s);
    // b is still due and placed on the next batch.
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, nullptr, nullptr, &placed), 0);
    // Only b is placed on the second batch; c stays unplaced because it is no longer due.
    QCOMPARE(placed, QStringList{u"@1/b"_s});
}

void TstParts::fullBatchAndStep()
{
    writeAlbumDb({{1, 10, {A, B}}});
    for (int i = 0; i < 3; ++i)
        QCOMPARE(parts::addRecord(u"@1/r%1"_s.arg(i), A, 1, 10), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    QTest::ignoreMessage(QtInfoMsg, "[librarian] κομμάτια κουτιού: 2 φάκελοι κοιτάχτηκαν, 2 μέρη");
    // With a batch size of 2 and three due records, the first step fits two and returns 1 to show
    // that work is left.
    QCOMPARE(fam::stepParts(db(), matcher, 2, {}, QString(), {}), 1);
    QTest::ignoreMessage(QtInfoMsg, "[librarian] κομμάτια κουτιού: 1 φάκελοι κοιτάχτηκαν, 1 μέρη");
    // The last record fills a short batch, so the step returns 0; a further step finds nothing and
    // also returns 0.
    QCOMPARE(fam::stepParts(db(), matcher, 2, {}, QString(), {}), 0);
    QCOMPARE(fam::stepParts(db(), matcher, 2, {}, QString(), {}), 0);
}

void TstParts::editionTitleOfANewSet()
{
    // Album 10 as a two-disc edition; the listener has both discs in two folders, identified for
    // the first time in this pass.
    writeAlbumDb({{1, 10, {A, B}, {}, u"Album X (Deluxe Edition)"_s}});
    QCOMPARE(parts::addRecord(u"@1/X/CD1"_s, A, 1, 10), QString());
    QCOMPARE(parts::addRecord(u"@1/X/CD2"_s, B, 1, 10), QString());
    quenlet::mb::Matcher matcher(m_albumDb);
    // A fixed year stands in for each record's date; titles come from the album database by
    // release id.
    const auto date = [](const QString &) { return u"2001"_s; };
    const auto title = [&matcher](const QString &mbid) { return matcher.releaseByMbid(mbid).title; };
    // The edition dates run first, while the record has no placement: no title.
    int count = 0;
    // 2000 is passed to editionDates and count reports the two records it handled.
    QCOMPARE(fam::editionDates(db(), date, 2000, count, title), 0);
    QCOMPARE(count, 2);
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM enrich_album WHERE edition_title IS NULL"_s).toInt(), 2);
    QCOMPARE(fam::drainDirty(db(), 500, 10000, QString(), {}), 0);
    // No edition title was written, so the family recompute gives no family a title.
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM albums WHERE family_title IS NOT NULL"_s).toInt(), 0);
    // The placement on a two-disc edition makes the title due; the next dates write it.
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, nullptr, nullptr, nullptr), 0);
    // Fitting the parts clears edition_of on both records, which is what makes their dates and
    // title due again.
    QCOMPARE(value(db(), u"SELECT COUNT(*) FROM enrich_album WHERE edition_of IS NULL"_s).toInt(), 2);
    QCOMPARE(fam::editionDates(db(), date, 2000, count, title), 0);
    QCOMPARE(count, 2);
    QCOMPARE(value(db(), u"SELECT edition_title FROM enrich_album WHERE dir='@1/X/CD2'"_s).toString(),
             u"Album X (Deluxe Edition)"_s);
    QCOMPARE(value(db(), u"SELECT edition_of FROM enrich_album WHERE dir='@1/X/CD2'"_s).toString(), gidOf(1));
    // Placed again later (same identity, no new edition title owed): nothing is made due.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET part_from=NULL WHERE dir='@1/X/CD2'"_s), QString());
    QCOMPARE(fam::fitParts(db(), matcher, 100, {}, nullptr, nullptr, nullptr), 0);
    // Re-placing it leaves edition_of as written, so no new edition title is owed.
    QCOMPARE(value(db(), u"SELECT edition_of FROM enrich_album WHERE dir='@1/X/CD2'"_s).toString(), gidOf(1));
    // The family recompute gives the face the edition's title.
    QCOMPARE(fam::drainDirty(db(), 500, 10000, QString(), {}), 0);
    QCOMPARE(value(db(), u"SELECT family_title FROM albums WHERE face=1"_s).toString(), u"Album X (Deluxe Edition)"_s);
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TstParts)
#include "tst_parts.moc"
