// The versions views on a real library file and a hand-made album database: the notes comparing a
// version with the reference, the edition of a folder, the box of different albums a disc belongs
// to, the versions list of a family (SACD areas, Blu-ray and DVD-Audio sounds read from generated
// discs, merged copies, stars, the default row) and the versions answer with its badge.

#include "albumdb/matcher/matcher.h"
#include "library/library.h"
#include "library/versionnotes.h"
#include "scan/ways/ways.h"
#include "tests/scan/recordfixtures.h"
#include "tests/versions/viewsfixture.h"
#include "versions/editionview.h"
#include "versions/versionviews.h"

#include <QProcess>
#include <QSqlDatabase>

using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;

namespace {

// Track lengths in seconds from a braced list, for the data rows of notes.
QList<int> secs(std::initializer_list<int> list)
{
    return QList<int>(list);
}

// n tracks of one length, e.g. repeat(12, 225) is twelve tracks of 3:45, 45:00 in all.
QList<int> repeat(int n, int value)
{
    return QList<int>(n, value);
}

// A relation note with the three keys kind, label and detail, the shape notes compares
// context.relation with.
QVariantMap note(const QString &kind, const QString &label, const QString &detail)
{
    return {{u"kind"_s, kind}, {u"label"_s, label}, {u"detail"_s, detail}};
}

// Flattens an answer's groups into one list of rows, group after group, keeping the order inside
// each; an answer without "groups" gives an empty list.
QVariantList rowsOf(const QVariantMap &answer)
{
    QVariantList rows;
    for (const QVariant &g : answer.value(u"groups"_s).toList())
        rows += g.toMap().value(u"rows"_s).toList();
    return rows;
}

// One key of every row as text. QVariant turns bools into "true" or "false", ints into digits and
// a missing key into an empty string, so flags and indexes are compared as string lists.
QStringList column(const QVariantList &rows, const QString &key)
{
    QStringList out;
    for (const QVariant &r : rows)
        out.append(r.toMap().value(key).toString());
    return out;
}

// A FLAC file of a tenth of a second at the given sample format, made by FFmpeg.
bool writeFlac(const QString &path, const QString &sampleFormat)
{
    // Makes the folder first so FFmpeg can write into it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess p;
    // Silent stereo at 44.1 kHz from the lavfi source, cut to 0.1 s; -y overwrites a file left by
    // an earlier run and -nostdin keeps FFmpeg from reading the terminal. The sample format sets
    // the bit depth the library later reads from the file.
    p.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"anullsrc=r=44100:cl=stereo"_s, u"-t"_s, u"0.1"_s, u"-sample_fmt"_s, sampleFormat,
                          u"-c:a"_s, u"flac"_s, path});
    // False when FFmpeg cannot start, runs past a minute, crashes or exits non-zero; initTestCase
    // checks it with QVERIFY, so a host without FFmpeg fails there.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestVersionViews final : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Opened once on the hand-made album database and shared by all tests; reset before the test
    // database closes.
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
    // The tests pair music(u"x") on disk with the library folder "@1/x", e.g.
    // music("hires/01.flac") with "@1/hires" and music("bdfolder") with "@1/bdfolder".
    QString music(const QString &rel) const { return m_home->music() + u'/' + rel; }
    QSqlDatabase db() const { return store::testDb(); }
    // Writes one listener row for dir with the named columns and values; returns the error text,
    // empty on success.
    QString setListening(const QString &dir, const QString &columns, const QVariantList &values);

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void lengthTexts();
    void notes_data();
    void notes();

    void catalogueNumber_data();
    void catalogueNumber();
    void formatsAndWhy();
    void editionStates_data();
    void editionStates();
    void editionFacts();
    void editionMedium_data();
    void editionMedium();
    void editionsHeldInBatches();

    void boxOfDifferentAlbums();
    void boxDiscsCountedFromRows();
    void boxLeftEmpty_data();
    void boxLeftEmpty();

    void familyWithoutList();
    void mergedCopiesAndOrder();
    void sacdAreasAndStars();
    void blurayQuickAndFull();
    void dvdAudioImage();
    void discCacheEmptiedPastLimit();
    void rowsThatLookAlike();
    void defaultAddedLastAndYearFits();

    void fourDiscSet();
    void copiesAndVersionsBadges();
    void discDirsPreferTheRelease();
    void boxDiscOfUnknownAlbum();
    void boxDiscAloneListsItsAlbum();
};

// Builds the album database once: seven editions of album 10 with varied codes, formats and
// statuses, two of album 20, the box release 50 and 450 editions of album 30. Then the matcher and
// the generated files.
void TestVersionViews::initTestCase()
{
    m_home = std::make_unique<store::Home>();
    QVERIFY(m_home->isValid());
    store::prepareLibrary(m_home->music());

    using views::Release;
    QList<Release> releases;
    // Release 1 has a barcode, two catalogue numbers and two labels, one with a number of its own;
    // editionFacts expects the label "Parlophone" and the catno "PCS 7027", the label that carries
    // a number.
    Release r1{1, 10};
    r1.barcode = u"0724383530123"_s;
    r1.catnos = {u"383530123"_s, u"CDP 7 46000 2"_s};
    r1.labels = {{u"EMI"_s, QString()}, {u"Parlophone"_s, u"PCS 7027"_s}};
    r1.formats = {u"CD"_s};
    r1.disamb = u"first pressing"_s;
    releases.append(r1);
    Release r2{2, 10};
    r2.date = u"2005"_s;
    // "--" has no letter or digit, so "abc-1" is the number editionFacts expects for this release
    // without barcode.
    r2.catnos = {u"--"_s, u"abc-1"_s};
    r2.labels = {{u"Zeta"_s, QString()}};
    r2.formats = {u"CD"_s, u"Digital Media"_s};
    // Status 2 reads back as "Promotion" in editionFacts.
    r2.status = 2;
    releases.append(r2);
    Release r3{3, 10};
    // Album 10's Blu-ray edition, which makes a Blu-ray record of release 1 "formatElsewhere" in
    // editionMedium.
    r3.formats = {u"Blu-ray"_s};
    releases.append(r3);
    Release r4{4, 10};
    // Album 10's vinyl edition: a vinyl rip of release 1 is flagged, a rip of release 4 itself is
    // not.
    r4.formats = {u"12\" Vinyl"_s};
    releases.append(r4);
    Release r5{5, 10};
    r5.formats = {u"Digital Media"_s};
    r5.status = 3; // a bootleg never counts as another edition
    releases.append(r5);
    Release r6{6, 10};
    // No formats at all; records of it get no medium note in editionMedium.
    releases.append(r6);
    Release r7{7, 10};
    // Two CD formats still make a CD edition: the 24-bit row for release 7 is flagged like the one
    // for release 1.
    r7.formats = {u"CD (HDCD)"_s, u"CD"_s};
    releases.append(r7);
    Release r20{20, 20};
    // Album 20 has this CD and a Blu-ray that does not fit, so its records find no fitting edition
    // in another medium.
    r20.formats = {u"CD"_s};
    releases.append(r20);
    Release r21{21, 20};
    r21.formats = {u"Blu-ray"_s};
    r21.tracks = 9; // no fitting track count
    releases.append(r21);
    // Release 50 gives the box its title "The Box", seen in boxContents and in the boxPart texts.
    Release box{50, 50};
    box.title = u"The Box"_s;
    box.tracks = 50;
    releases.append(box);
    // Releases 1000 to 1449, all editions of album 30, for editionsHeldInBatches.
    for (int i = 0; i < 450; ++i) {
        Release many{1000 + i, 30};
        many.title = u"Many"_s;
        releases.append(many);
    }
    const QString path = m_home->path(u"albumdb.sqlite"_s);
    QString error;
    QVERIFY2(quenlet::testing::makeRowsDatabase(path, views::releaseRows(releases), &error), qPrintable(error));
    // Its error text explains a failed open.
    m_matcher = std::make_unique<quenlet::mb::Matcher>(path);
    QVERIFY2(m_matcher->isOpen(), qPrintable(m_matcher->error()));

    // "s32" makes the 24-bit files of "@1/hires" and "s16" the 16-bit files of "@1/cdres";
    // defaultAddedLastAndYearFits reads back 24 and 16 bits.
    QVERIFY(writeFlac(music(u"hires/01.flac"_s), u"s32"_s));
    QVERIFY(writeFlac(music(u"cdres/01.flac"_s), u"s16"_s));
    // An empty folder, only so the name "(Vinyl)" exists on disk for the vinyl rows of
    // editionMedium.
    QVERIFY(QDir().mkpath(music(u"Album X (Vinyl)"_s)));
}

// Runs before every test, so each starts from an empty library and adds its own folders.
void TestVersionViews::init()
{
    QCOMPARE(views::clearLibrary(), QString());
}

// The matcher closes before the test database does.
void TestVersionViews::cleanupTestCase()
{
    m_matcher.reset();
    store::closeTestDb();
}

// One "?" for the dir and one more per value, e.g. columns "starred,starred_way" with two values
// give VALUES(?,?,?). INSERT OR REPLACE in SQLite deletes the old row first, so columns not named
// go back to their defaults: each call sets the whole listener row.
QString TestVersionViews::setListening(const QString &dir, const QString &columns, const QVariantList &values)
{
    QString marks;
    for (qsizetype i = 0; i < values.size(); ++i)
        marks += u",?"_s;
    QVariantList binds{dir};
    binds += values;
    return fixture::run(db(), u"INSERT OR REPLACE INTO listener_version(dir,%1) VALUES(?%2)"_s.arg(columns, marks), binds);
}

// Under an hour the text is m:ss with padded seconds, from 3600 on h:mm:ss; a negative length
// reads 0:00.
void TestVersionViews::lengthTexts()
{
    QCOMPARE(quenlet::lengthText(59), u"0:59"_s);
    QCOMPARE(quenlet::lengthText(187), u"3:07"_s);
    QCOMPARE(quenlet::lengthText(3599), u"59:59"_s);
    QCOMPARE(quenlet::lengthText(3600), u"1:00:00"_s);
    QCOMPARE(quenlet::lengthText(3725), u"1:02:05"_s);
    QCOMPARE(quenlet::lengthText(-4), u"0:00"_s);
}

// Each row gives this version's track lengths, its vFirst (-1 except in the box-disc row),
// reference A's lengths, the relation note expected and the sentence expected.
void TestVersionViews::notes_data()
{
    QTest::addColumn<QList<int>>("v");
    QTest::addColumn<int>("vFirst");
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QVariantMap>("rel");
    QTest::addColumn<QString>("sentence");

    const QList<int> twelve45 = repeat(12, 225);  // 45:00
    const QList<int> twelve58 = repeat(12, 290);  // 58:00
    // The totals, 45:00 against 58:00, are far enough apart for a warning that the two are not the
    // same record.
    QTest::addRow("very different length") << twelve45 << -1 << twelve58
                                           << note(u"warn"_s, u"Probably not the same record"_s, u"45:00 here, 58:00 in A"_s)
                                           << u"Very different length: 45:00 here, 58:00 in A, so the two are probably "
                                              "not the same record"_s;
    QList<int> longer = repeat(10, 200);
    longer[3] += 5;
    // Track 4 alone is 205 s against 200 s, shown as 3:25 and 3:20, which makes a different cut.
    QTest::addRow("a different cut") << longer << -1 << repeat(10, 200)
                                     << note(u"diff"_s, u"A different cut"_s, u"track 4: 3:25 here, 3:20 in A"_s)
                                     << u"A different cut from A: track 4 lasts 3:25 here and 3:20 in A"_s;
    // Each track within 2 s of A's (200/202, 302/300, 150/151) counts as the same length; no
    // loudness is given, so the note says it is not measured.
    QTest::addRow("same lengths") << secs({200, 302, 150}) << -1 << secs({202, 300, 151})
                                  << note(u"same"_s, u"Same lengths"_s, u"loudness not measured yet"_s)
                                  << u"Probably the same mastering as A, since every track has the same length. "
                                     "Loudness has not been measured yet"_s;
    // Equal totals, 650 s on both sides, while the first two tracks differ by 3 s: the same
    // recording split at other points.
    QTest::addRow("split differently") << secs({203, 297, 150}) << -1 << secs({200, 300, 150})
                                       << note(u"same"_s, u"Same recording, tracks split differently"_s, QString())
                                       << u"The same recording as A, but the tracks are divided at slightly different "
                                          "points"_s;
    // One 2400 s file against ten tracks of 240 s: equal totals, comparable only as a whole.
    QTest::addRow("single file here") << secs({2400}) << -1 << repeat(10, 240)
                                      << note(u"none"_s, u"Compared as a whole"_s, u"one of the two is a single file"_s)
                                      << u"This version is a single file, so it can only be compared with A as a whole, "
                                         "not track by track"_s;
    QTest::addRow("A a single file") << repeat(10, 240) << -1 << secs({2400})
                                     << note(u"none"_s, u"Compared as a whole"_s, u"one of the two is a single file"_s)
                                     << u"A is a single file, so this version can only be compared with it as a whole, "
                                        "not track by track"_s;
    // vFirst 3 marks a disc of a set; against a whole album it gets no note and no sentence, even
    // with equal lengths.
    QTest::addRow("box disc against a whole album") << repeat(10, 240) << 3 << repeat(10, 240) << QVariantMap()
                                                    << QString();
    // Nine tracks against ten, each of 240 s, differ by the count.
    QTest::addRow("different track list") << repeat(9, 240) << -1 << repeat(10, 240)
                                          << note(u"diff"_s, u"Different track list"_s, u"9 tracks here, 10 in A"_s)
                                          << u"Different track list: 9 tracks here, 10 in A"_s;
    // All lengths unknown here: no note at all, neither a warning nor a claim of sameness.
    QTest::addRow("no lengths here, none claimed") << repeat(8, 0) << -1 << repeat(8, 205) << QVariantMap()
                                                   << QString();
    QTest::addRow("no lengths on either side") << repeat(8, 0) << -1 << repeat(8, 0) << QVariantMap() << QString();
    // One length unknown out of four while the other three match: no note.
    QTest::addRow("one unknown track of four: no warning") << secs({0, 200, 200, 200}) << -1 << repeat(4, 200)
                                                           << QVariantMap() << QString();
    // Lengths unknown, yet 7 tracks against 8 is a difference the count alone shows.
    QTest::addRow("no lengths, different counts") << repeat(7, 0) << -1 << repeat(8, 200)
                                                  << note(u"diff"_s, u"Different track list"_s, u"7 tracks here, 8 in A"_s)
                                                  << u"Different track list: 7 tracks here, 8 in A"_s;
}

// A stale relation is put in first, so every row shows that versionNotes writes context.relation,
// an empty map where no note applies.
void TestVersionViews::notes()
{
    QFETCH(QList<int>, v);
    QFETCH(int, vFirst);
    QFETCH(QList<int>, a);
    quenlet::VersionLengths ref{a, -1, -1};
    quenlet::VersionLengths version{v, vFirst, vFirst};
    quenlet::VersionNoteContext context;
    context.reference = &ref;
    context.relation = note(u"stale"_s, u"from before"_s, QString());
    QTEST(Library::versionNotes(context, version), "sentence");
    QTEST(context.relation, "rel");

    // Given the reference itself, the same context yields A's own sentence and the "ref" note.
    QCOMPARE(Library::versionNotes(context, ref), u"A: the other versions in this list are compared with this one"_s);
    QCOMPARE(context.relation, note(u"ref"_s, u"Reference"_s, QString()));
}

// Barcode 0724383530123 in most rows: a catalogue number equal to the barcode, or to its tail once
// punctuation is dropped, is passed over.
void TestVersionViews::catalogueNumber_data()
{
    QTest::addColumn<QStringList>("catnos");
    QTest::addColumn<QString>("barcode");
    QTest::addColumn<QString>("chosen");
    // "383530-123" without its hyphen is the barcode's last nine digits, so "CDP 7" is chosen.
    QTest::addRow("barcode's tail passed over") << QStringList{u"383530-123"_s, u"CDP 7"_s} << u"0724383530123"_s
                                                << u"CDP 7"_s;
    // "X0724383530123" ends with the whole barcode and is passed over for "Y1".
    QTest::addRow("ends with the barcode") << QStringList{u"X0724383530123"_s, u"Y1"_s} << u"0724383530123"_s
                                           << u"Y1"_s;
    // The only number is the barcode with a hyphen: nothing is chosen, rather than the first.
    QTest::addRow("equal to the barcode") << QStringList{u"0724-383530123"_s} << u"0724383530123"_s << QString();
    QTest::addRow("no barcode: first with a letter or digit") << QStringList{u"--"_s, u"abc-1"_s} << QString()
                                                              << u"abc-1"_s;
    // With no barcode and no number holding a letter or digit, the first is kept as it stands.
    QTest::addRow("no barcode, nothing usable: the first") << QStringList{u"--"_s, u"/"_s} << QString() << u"--"_s;
    // No catalogue numbers: empty, whatever the barcode.
    QTest::addRow("none") << QStringList() << u"123"_s << QString();
}

void TestVersionViews::catalogueNumber()
{
    QFETCH(QStringList, catnos);
    QFETCH(QString, barcode);
    QTEST(fam::chosenCatalogueNumber(catnos, barcode), "chosen");
}

// formatText drops a repeated format, turns {"CD (HDCD)", "CD"} into "CD", joins different formats
// with " + " and drops "(x)". layersOfWhy needs the comma before "2 layers"; both parsers give 1
// when nothing matches.
void TestVersionViews::formatsAndWhy()
{
    QCOMPARE(fam::formatText({u"CD"_s, u"CD"_s}), u"CD"_s);
    QCOMPARE(fam::formatText({u"CD (HDCD)"_s, u"CD"_s}), u"CD"_s);
    QCOMPARE(fam::formatText({u"CD"_s, u"DVD-Video"_s}), u"CD + DVD-Video"_s);
    QCOMPARE(fam::formatText({u"(x)"_s, u"SACD"_s}), u"SACD"_s);
    QCOMPARE(fam::layersOfWhy(u"by barcode, 2 layers"_s), 2);
    QCOMPARE(fam::layersOfWhy(u"by barcode 2 layers"_s), 1);
    QCOMPARE(fam::editionsOfWhy(u"by lengths, one of 14 editions"_s), 14);
    QCOMPARE(fam::editionsOfWhy(u"by barcode"_s), 1);
    QCOMPARE(fam::layersOfWhy(QString()), 1);
}

// status and mbid go into the record's identification row, chosen into the listener row; info is
// the whole map expected.
void TestVersionViews::editionStates_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("mbid");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QVariantMap>("info");
    // A mixtape answers with the listener's choice alone, though the record carries the gid of
    // release 1.
    QTest::addRow("mixtape: the choice alone") << u"MB_MIXTAPE"_s << views::gidOf(1) << u"-"_s
                                               << QVariantMap{{u"chosen"_s, u"-"_s}};
    // Not matched, yet the gid names release 2, which the database has, so the answer offers it as
    // a guess; the year 2005 is release 2's date.
    QTest::addRow("no match with a guess") << u"MB_NOMATCH"_s << views::gidOf(2) << QString()
                                           << QVariantMap{{u"chosen"_s, QString()},
                                                          {u"state"_s, u"none"_s},
                                                          {u"guessTitle"_s, u"Album X"_s},
                                                          {u"guessArtist"_s, u"Band"_s},
                                                          {u"guessYear"_s, u"2005"_s}};
    // Unsure with no gid: the state and nothing to guess from.
    QTest::addRow("maybe without a guess") << u"MB_MAYBE"_s << QString() << QString()
                                           << QVariantMap{{u"chosen"_s, QString()}, {u"state"_s, u"maybe"_s}};
    // Sure of release 999, which the database lacks: the state and the listener's choice, no
    // release facts.
    QTest::addRow("sure of a release the database lacks") << u"MB_OK"_s << views::gidOf(999) << views::gidOf(3)
                                                           << QVariantMap{{u"chosen"_s, views::gidOf(3)},
                                                                          {u"state"_s, u"sure"_s}};
}

void TestVersionViews::editionStates()
{
    QFETCH(QString, status);
    QFETCH(QString, mbid);
    QFETCH(QString, chosen);
    views::Folder f{u"@1/x"_s};
    f.status = status;
    f.mbid = mbid;
    QCOMPARE(views::add(f), QString());
    // An empty chosen writes no listener row at all.
    if (!chosen.isEmpty())
        QCOMPARE(setListening(f.dir, u"chosen_mbid"_s, {chosen}), QString());
    QTEST(fam::editionCompute(f.dir, db(), m_matcher.get()), "info");

    // Without an album database nothing at all; an empty folder likewise.
    QCOMPARE(fam::editionCompute(f.dir, db(), nullptr), QVariantMap());
    QCOMPARE(fam::editionCompute(QString(), db(), m_matcher.get()), QVariantMap());
}

// The full facts of a sure record of release 1, with how many of album 10's editions and copies
// the library holds.
void TestVersionViews::editionFacts()
{
    // A listener's row without an identification row gives nothing.
    QCOMPARE(setListening(u"@1/none"_s, u"chosen_mbid"_s, {views::gidOf(1)}), QString());
    // A listener row alone, with no record in the library, gives an empty map.
    QCOMPARE(fam::editionCompute(u"@1/none"_s, db(), m_matcher.get()), QVariantMap());

    views::Folder f{u"@1/one"_s};
    f.mbid = views::gidOf(1);
    QCOMPARE(views::add(f), QString());
    views::Folder copy{u"@1/copy"_s};
    copy.mbid = views::gidOf(1);
    QCOMPARE(views::add(copy), QString());
    // A sure record of release 7, another edition of album 10.
    views::Folder other{u"@1/other"_s};
    other.mbid = views::gidOf(7);
    QCOMPARE(views::add(other), QString());
    // Unsure, so release 2 is not counted among the editions held.
    views::Folder unsure{u"@1/unsure"_s};
    unsure.mbid = views::gidOf(2);
    unsure.status = u"MB_MAYBE"_s;
    QCOMPARE(views::add(unsure), QString());
    // layers 2 and editions 14 below are parsed from this text.
    QCOMPARE(fixture::run(db(), u"UPDATE enrich_album SET mb_why='by barcode, one of 14 editions, 2 layers' WHERE dir=?"_s,
                          {f.dir}),
             QString());

    // familyEditions 2 is releases 1 and 7, held by the sure records "@1/one", "@1/copy" and
    // "@1/other"; familyCopies 3 counts those three; the unsure record counts in neither.
    const QVariantMap info = fam::editionCompute(f.dir, db(), m_matcher.get());
    const QVariantMap expected{{u"chosen"_s, QString()},
                               {u"state"_s, u"sure"_s},
                               {u"gid"_s, views::gidOf(1)},
                               {u"date"_s, u"2001-03-04"_s},
                               {u"year"_s, u"2001"_s},
                               {u"barcode"_s, u"0724383530123"_s},
                               {u"label"_s, u"Parlophone"_s},
                               {u"labels"_s, 2},
                               {u"catno"_s, u"PCS 7027"_s},
                               {u"format"_s, u"CD"_s},
                               {u"country"_s, u"GB"_s},
                               {u"status"_s, QString()},
                               {u"disamb"_s, u"first pressing"_s},
                               {u"why"_s, u"by barcode, one of 14 editions, 2 layers"_s},
                               {u"layers"_s, 2},
                               {u"editions"_s, 14},
                               {u"familyEditions"_s, 2},
                               {u"familyCopies"_s, 3}};
    QCOMPARE(info, expected);

    // No barcode: the first catalogue number with a letter or digit; a promotion's status word.
    views::Folder promo{u"@1/promo"_s};
    // Release 2 has no barcode and status 2.
    promo.mbid = views::gidOf(2);
    QCOMPARE(views::add(promo), QString());
    const QVariantMap second = fam::editionCompute(promo.dir, db(), m_matcher.get());
    QCOMPARE(second.value(u"catno"_s).toString(), u"abc-1"_s);
    QCOMPARE(second.value(u"label"_s).toString(), u"Zeta"_s);
    QCOMPARE(second.value(u"format"_s).toString(), u"CD + Digital Media"_s);
    QCOMPARE(second.value(u"status"_s).toString(), u"Promotion"_s);
    QCOMPARE(second.value(u"year"_s).toString(), u"2005"_s);
    // No layers are named for this record, so layers falls back to 1.
    QCOMPARE(second.value(u"layers"_s).toInt(), 1);
}

// ourMedium is the medium the record shows against its edition, ourWord the badge text given for
// it, and flag the key expected true: "formatElsewhere" where the rows find another edition in
// that medium, "formatUnknown" where none fits.
void TestVersionViews::editionMedium_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("medium");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("word");
    // The words the rows expect for 24-bit files at 44.1 kHz and for a vinyl rip stored as FLAC.
    const QString hiresWord = quenlet::ways::badgeText(u"44.1kHz"_s, 24, false);
    const QString vinylWord = quenlet::ways::badgeText(u"FLAC"_s, 0, true);
    // Album 10 has the Blu-ray release 3; album 20's Blu-ray has 9 tracks, no fitting count, so a
    // record of release 20 gets "formatUnknown".
    QTest::addRow("Blu-ray as a CD, a Blu-ray edition exists") << u"@1/bd"_s << u"Blu-ray"_s << 1 << u"Blu-ray"_s
                                                               << u"formatElsewhere"_s << QString();
    QTest::addRow("Blu-ray as a CD, none fits") << u"@1/bd"_s << u"Blu-ray"_s << 20 << u"Blu-ray"_s
                                                << u"formatUnknown"_s << QString();
    // Release 6 lists no formats, so nothing is said of an SACD record of it.
    QTest::addRow("SACD of an edition without formats") << u"@1/sacd"_s << u"SACD"_s << 6 << QString() << QString()
                                                        << QString();
    // "@1/hires" holds the 24-bit files made in initTestCase; album 10's digital edition is
    // release 2, since bootleg release 5 does not count.
    QTest::addRow("24 bits at 44.1 kHz as a CD") << u"@1/hires"_s << u"44.1kHz"_s << 1 << u"digital"_s
                                                 << u"formatElsewhere"_s << hiresWord;
    // Release 7's "CD (HDCD)" beside "CD" is still a CD edition.
    QTest::addRow("24 bits, two CD formats") << u"@1/hires"_s << u"44.1kHz"_s << 7 << u"digital"_s
                                             << u"formatElsewhere"_s << hiresWord;
    // Release 2 lists "Digital Media" beside "CD", so 24-bit files fit it.
    QTest::addRow("24 bits, a format that is no CD") << u"@1/hires"_s << u"44.1kHz"_s << 2 << QString() << QString()
                                                     << QString();
    // At 48 kHz against album 20, which has no digital edition.
    QTest::addRow("24 bits as a CD, no digital edition") << u"@1/hires"_s << u"48kHz"_s << 20 << u"digital"_s
                                                        << u"formatUnknown"_s
                                                        << quenlet::ways::badgeText(u"48kHz"_s, 24, false);
    // The folder name says Vinyl; the word marks a vinyl rip in FLAC.
    QTest::addRow("vinyl rip, no vinyl edition") << u"@1/Album X (Vinyl)"_s << u"FLAC"_s << 20 << u"Vinyl"_s
                                                 << u"formatUnknown"_s << vinylWord;
    // Album 10 has no SACD edition.
    QTest::addRow("SACD as a CD, none fits") << u"@1/sacd"_s << u"SACD"_s << 1 << u"SACD"_s << u"formatUnknown"_s
                                             << QString();
    // The 16-bit files of "@1/cdres" fit a CD edition.
    QTest::addRow("16 bits as a CD") << u"@1/cdres"_s << u"44.1kHz"_s << 1 << QString() << QString() << QString();
    // At 96 kHz the same 24-bit files of a CD release get no medium and no flag.
    QTest::addRow("24 bits at 96 kHz as a CD") << u"@1/hires"_s << u"96kHz"_s << 1 << QString() << QString()
                                               << QString();
    // Release 4 is album 10's vinyl edition.
    QTest::addRow("vinyl rip of a CD edition") << u"@1/Album X (Vinyl)"_s << u"FLAC"_s << 1 << u"Vinyl"_s
                                               << u"formatElsewhere"_s << vinylWord;
    QTest::addRow("vinyl rip of the vinyl edition") << u"@1/Album X (Vinyl)"_s << u"FLAC"_s << 4 << QString()
                                                    << QString() << QString();
    QTest::addRow("vinyl rip, edition without formats") << u"@1/Album X (Vinyl)"_s << u"FLAC"_s << 6 << QString()
                                                        << QString() << QString();
}

// Each row adds one folder with its badge and the gid of its release, then checks that the word
// and flag keys are present exactly when the row expects them.
void TestVersionViews::editionMedium()
{
    QFETCH(QString, dir);
    QFETCH(QString, badge);
    QFETCH(int, release);
    QFETCH(QString, medium);
    QFETCH(QString, flag);
    QFETCH(QString, word);
    views::Folder f{dir};
    f.badge = badge;
    f.mbid = views::gidOf(release);
    QCOMPARE(views::add(f), QString());
    const QVariantMap info = fam::editionCompute(dir, db(), m_matcher.get());
    QCOMPARE(info.value(u"gid"_s).toString(), f.mbid);
    QCOMPARE(info.value(u"ourMedium"_s).toString(), medium);
    QCOMPARE(info.value(u"ourWord"_s).toString(), word);
    // Tells a missing "ourWord" apart from an empty one.
    QCOMPARE(info.contains(u"ourWord"_s), !word.isEmpty());
    QCOMPARE(info.contains(u"formatElsewhere"_s), flag == u"formatElsewhere"_s);
    QCOMPARE(info.contains(u"formatUnknown"_s), flag == u"formatUnknown"_s);
    if (!flag.isEmpty())
        QCOMPARE(info.value(flag).toBool(), true);
}

void TestVersionViews::editionsHeldInBatches()
{
    // Releases 1000... are one album of 450 editions: the library holds three of them, one twice,
    // across the three lists of the count; an unsure record of a fourth does not count.
    int n = 0;
    // "@1/many1" to "@1/many4": releases 1005, 1250 and 1420 make 3 editions, the four records 4
    // copies.
    for (int release : {1005, 1250, 1420, 1420}) {
        views::Folder f{u"@1/many%1"_s.arg(++n)};
        f.mbid = views::gidOf(release);
        QCOMPARE(views::add(f), QString());
    }
    views::Folder unsure{u"@1/many-unsure"_s};
    // Release 1100, unsure, counts in neither number.
    unsure.mbid = views::gidOf(1100);
    unsure.status = u"MB_MAYBE"_s;
    QCOMPARE(views::add(unsure), QString());
    const QVariantMap info = fam::editionCompute(u"@1/many1"_s, db(), m_matcher.get());
    QCOMPARE(info.value(u"familyEditions"_s).toInt(), 3);
    QCOMPARE(info.value(u"familyCopies"_s).toInt(), 4);
}

// Four records of one box release, each disc on an album of its own: parts 1, 2 twice and 3 to 4,
// of 5.
void TestVersionViews::boxOfDifferentAlbums()
{
    const QString mbid = views::gidOf(50);
    // Adds a disc of release 50 with family and work "rg:50", parts first to last of 5 and the
    // album the disc is on its own; the title names the first part.
    auto disc = [&](const QString &dir, int first, int last, const QString &album) {
        views::Folder f{dir};
        f.family = u"rg:50"_s;
        f.workId = u"rg:50"_s;
        f.mbid = mbid;
        f.partFirst = first;
        f.partLast = last;
        f.partOf = 5;
        f.boxAlbum = album;
        f.title = u"Disc %1"_s.arg(first);
        return views::add(f);
    };
    QCOMPARE(disc(u"@1/box/cd1"_s, 1, 1, u"rg:61"_s), QString());
    QCOMPARE(disc(u"@1/box/cd2b"_s, 2, 2, u"rg:62"_s), QString());
    // "@1/box/cd2a" is a second copy of disc 2 beside "cd2b".
    QCOMPARE(disc(u"@1/box/cd2a"_s, 2, 2, u"rg:62"_s), QString());
    QCOMPARE(disc(u"@1/box/cd34"_s, 3, 4, u"rg:63"_s), QString());
    // The listener's own copy of the second album faces its family; the first disc faces its own.
    views::Folder own{u"@1/own62"_s};
    own.family = u"rg:62"_s;
    own.face = true;
    own.mbid = views::gidOf(62);
    own.workId = u"rg:62"_s;
    QCOMPARE(views::add(own), QString());
    // The first disc now faces its own album's family instead of the box's.
    QCOMPARE(fixture::run(db(), u"UPDATE albums SET family='rg:61', face=1 WHERE dir='@1/box/cd1'"_s), QString());

    bool ownFamily = true;
    // ownFamily starts true and stays true: the asked disc still sits in the box's family.
    const QVariantMap box = fam::boxContents(u"@1/box/cd2b"_s, db(), m_matcher.get(), &ownFamily);
    QCOMPARE(ownFamily, true);
    QCOMPARE(box.value(u"title"_s).toString(), u"The Box"_s);
    // 5 discs, the partOf each record carries, though only parts 1 to 4 are present.
    QCOMPARE(box.value(u"discs"_s).toInt(), 5);
    const QVariantList cds = box.value(u"cds"_s).toList();
    // One entry per part: disc 2 appears once, as "cd2a", and "cd34" covers parts 3 and 4.
    QCOMPARE(column(cds, u"dir"_s), (QStringList{u"@1/box/cd1"_s, u"@1/box/cd2a"_s, u"@1/box/cd34"_s}));
    const QVariantMap cd1 = cds.at(0).toMap();
    // cd1 faces its own family, but no other copy of its album exists, so it points to itself.
    QCOMPARE(cd1.value(u"alsoOwn"_s).toBool(), false);
    QCOMPARE(cd1.value(u"ownDir"_s).toString(), u"@1/box/cd1"_s);
    // An entry of one part has no "last".
    QVERIFY(!cd1.contains(u"last"_s));
    const QVariantMap cd2 = cds.at(1).toMap();
    QCOMPARE(cd2.value(u"n"_s).toInt(), 2);
    // The listener's "@1/own62" holds the album of disc 2, so the entry points there.
    QCOMPARE(cd2.value(u"alsoOwn"_s).toBool(), true);
    QCOMPARE(cd2.value(u"ownDir"_s).toString(), u"@1/own62"_s);
    QCOMPARE(cd2.value(u"albumId"_s).toString(), u"rg:62"_s);
    QCOMPARE(cd2.value(u"album"_s).toBool(), true);
    QCOMPARE(cd2.value(u"title"_s).toString(), u"Disc 2"_s);
    // The asked folder lost to its twin by folder key: no row is "here".
    QCOMPARE(column(cds, u"here"_s), (QStringList{u"false"_s, u"false"_s, u"false"_s}));
    const QVariantMap cd34 = cds.at(2).toMap();
    QCOMPARE(cd34.value(u"n"_s).toInt(), 3);
    QCOMPARE(cd34.value(u"last"_s).toInt(), 4);
    QCOMPARE(cd34.value(u"alsoOwn"_s).toBool(), false);

    // Asked from "@1/box/cd1", the first entry is the asked folder.
    QCOMPARE(fam::boxContents(u"@1/box/cd1"_s, db(), m_matcher.get(), nullptr).value(u"cds"_s).toList().at(0)
                 .toMap().value(u"here"_s).toBool(),
             true);
    // Without an album database the title is empty, the rest stays.
    const QVariantMap bare = fam::boxContents(u"@1/box/cd1"_s, db(), nullptr, nullptr);
    QCOMPARE(bare.value(u"title"_s).toString(), QString());
    // All three entries stay without the matcher.
    QCOMPARE(bare.value(u"cds"_s).toList().size(), 3);
}

// Four records of parts 1, 2, 3, 3 of a release said to have 2 discs: three entries and 3 discs,
// the repeated part 3 counted once.
void TestVersionViews::boxDiscsCountedFromRows()
{
    // More discs present than the release says it has; a second copy of a disc is not one more.
    int n = 0;
    for (int part : {1, 2, 3, 3}) {
        views::Folder f(u"@1/odd%1"_s.arg(++n));
        f.family = u"rg:50"_s;
        f.workId = u"rg:50"_s;
        f.mbid = views::gidOf(50);
        f.partFirst = part;
        f.partLast = part;
        f.partOf = 2;
        f.boxAlbum = u"rg:6%1"_s.arg(part);
        QCOMPARE(views::add(f), QString());
    }
    const QVariantMap box = fam::boxContents(u"@1/odd1"_s, db(), m_matcher.get(), nullptr);
    QCOMPARE(box.value(u"cds"_s).toList().size(), 3);
    QCOMPARE(box.value(u"discs"_s).toInt(), 3);
}

// change is SQL run after both discs exist; flag is the ownFamily expected and empty whether the
// box answer is then empty.
void TestVersionViews::boxLeftEmpty_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("empty");
    // One album on both discs is no box of different albums.
    QTest::addRow("every disc the same album") << u"UPDATE enrich_album SET box_album='rg:61'"_s << true << true;
    QTest::addRow("no disc an album of its own") << u"UPDATE enrich_album SET box_album=NULL"_s << true << true;
    // An unsure identity of the asked disc empties the box but leaves the flag false.
    QTest::addRow("not sure") << u"UPDATE enrich_album SET mb_status='MB_MAYBE' WHERE dir='@1/b1'"_s << false << true;
    QTest::addRow("placement of an older identity") << u"UPDATE enrich_album SET part_from='old' WHERE dir='@1/b1'"_s
                                                    << false << true;
    // part_first 0 makes the disc no part of a set.
    QTest::addRow("no part of a set") << u"UPDATE enrich_album SET part_first=0 WHERE dir='@1/b1'"_s << false << true;
    // The contents stay; only the family flag says the record now faces another family.
    QTest::addRow("family not the set's") << u"UPDATE albums SET family='rg:61' WHERE dir='@1/b1'"_s << false
                                          << false;
}

// ownFamily starts as the opposite of what is expected, so the check shows boxContents wrote it.
void TestVersionViews::boxLeftEmpty()
{
    QFETCH(QString, change);
    QFETCH(bool, flag);
    QFETCH(bool, empty);
    // Two discs of release 50, on albums "rg:61" and "rg:62", of 2.
    for (int i = 1; i <= 2; ++i) {
        views::Folder f{u"@1/b%1"_s.arg(i)};
        f.family = u"rg:50"_s;
        f.workId = u"rg:50"_s;
        f.mbid = views::gidOf(50);
        f.partFirst = i;
        f.partLast = i;
        f.partOf = 2;
        f.boxAlbum = u"rg:6%1"_s.arg(i);
        QCOMPARE(views::add(f), QString());
    }
    // Before the change the box is listed.
    QVERIFY(!fam::boxContents(u"@1/b1"_s, db(), m_matcher.get(), nullptr).isEmpty());
    QCOMPARE(fixture::run(db(), change), QString());
    bool ownFamily = !flag;
    QCOMPARE(fam::boxContents(u"@1/b1"_s, db(), m_matcher.get(), &ownFamily).isEmpty(), empty);
    QCOMPARE(ownFamily, flag);
}

// Cases where versionsOfFamily answers with no list: no family, a lapsed choice, a family of one,
// a folder the library lacks.
void TestVersionViews::familyWithoutList()
{
    views::Folder lone{u"@1/lone"_s};
    lone.family = QString();
    lone.mbid = views::gidOf(1);
    QCOMPARE(views::add(lone), QString());
    // No family: an empty map.
    QCOMPARE(fam::versionsOfFamily(lone.dir, db(), m_matcher.get(), false, nullptr, QString()), QVariantMap());

    // Set apart by the listener under its current identity: only "apart".
    QCOMPARE(setListening(lone.dir, u"apart"_s, {1}), QString());
    // Only "apart" is written here; sig is not.
    QCOMPARE(fam::versionsOfFamily(lone.dir, db(), m_matcher.get(), false, nullptr, QString()),
             (QVariantMap{{u"apart"_s, true}}));
    // Signed with another release: the choice lapsed.
    QCOMPARE(fixture::run(db(), u"UPDATE listener_version SET sig=? WHERE dir=?"_s, {views::gidOf(2), lone.dir}),
             QString());
    // sig now names release 2 while the record is of release 1, so the choice no longer counts and
    // the map is empty again.
    QCOMPARE(fam::versionsOfFamily(lone.dir, db(), m_matcher.get(), false, nullptr, QString()), QVariantMap());

    // A family of one has no list.
    views::Folder one{u"@1/one"_s};
    one.family = u"rg:77"_s;
    one.face = true;
    one.familyN = 1;
    QCOMPARE(views::add(one), QString());
    // familyN 1: an empty map.
    QCOMPARE(fam::versionsOfFamily(one.dir, db(), m_matcher.get(), false, nullptr, QString()), QVariantMap());
    // A folder missing from the library: an empty map.
    QCOMPARE(fam::versionsOfFamily(u"@1/nowhere"_s, db(), m_matcher.get(), false, nullptr, QString()), QVariantMap());
}

// Four records in one family: the face and "@1/m-copy" share a soundprint and merge into one row,
// while "@1/B" and "@1/a" share only "!" and keep a row each.
void TestVersionViews::mergedCopiesAndOrder()
{
    views::Folder face{u"@1/z-face"_s};
    face.face = true;
    face.familyN = 4;
    face.soundprint = u"s:aaaa"_s;
    face.mbid = views::gidOf(1);
    QCOMPARE(views::add(face), QString());
    views::Folder copy{u"@1/m-copy"_s};
    copy.soundprint = u"s:aaaa"_s;
    QCOMPARE(views::add(copy), QString());
    views::Folder upper{u"@1/B"_s};
    upper.soundprint = u"!"_s;
    QCOMPARE(views::add(upper), QString());
    views::Folder lower{u"@1/a"_s};
    lower.soundprint = u"!"_s;
    QCOMPARE(views::add(lower), QString());

    // Asked through the copy, which has no row of its own.
    const QVariantMap answer = fam::versionsOfFamily(copy.dir, db(), m_matcher.get(), false, nullptr, QString());
    // count 4 counts the records while three rows show them.
    QCOMPARE(answer.value(u"count"_s).toInt(), 4);
    QCOMPARE(answer.value(u"separated"_s).toBool(), false);
    const QVariantList rows = rowsOf(answer);
    // The face leads, then "@1/B" before "@1/a".
    QCOMPARE(column(rows, u"dir"_s), (QStringList{u"@1/z-face"_s, u"@1/B"_s, u"@1/a"_s}));
    const QVariantMap first = rows.at(0).toMap();
    QCOMPARE(first.value(u"alsoAt"_s).toStringList(), QStringList{u"@1/m-copy"_s});
    QCOMPARE(first.value(u"here"_s).toBool(), true); // asked through the copy
    QCOMPARE(first.value(u"sameBy"_s).toString(), u"copy"_s);
    // The face's row is the reference A the others are compared with.
    QCOMPARE(first.value(u"rel"_s).toMap().value(u"kind"_s).toString(), u"ref"_s);
    QCOMPARE(first.value(u"tracks"_s).toInt(), 8);
    QCOMPARE(rows.at(1).toMap().value(u"sameBy"_s).toString(), u"sound"_s);
    QCOMPARE(rows.at(1).toMap().value(u"rel"_s).toMap().value(u"label"_s).toString(), u"Same lengths"_s);
    QCOMPARE(rows.at(1).toMap().value(u"here"_s).toBool(), false);
}

// An SACD record with a stereo area and a six-channel area gives one row per area, and the star is
// set per area.
void TestVersionViews::sacdAreasAndStars()
{
    views::Folder face{u"@1/cd"_s};
    face.face = true;
    face.familyN = 2;
    QCOMPARE(views::add(face), QString());
    views::Folder sacd{u"@1/sacd"_s};
    sacd.badge = u"SACD"_s;
    // Six multichannel channels read back as "Surround 5.1" below.
    sacd.tracklist = views::tracklist(views::lengths(8), {{u"hasStereo"_s, true}, {u"mchChannels"_s, 6}});
    QCOMPARE(views::add(sacd), QString());

    auto sacdRows = [&] {
        QVariantList out;
        for (const QVariant &r : rowsOf(fam::versionsOfFamily(sacd.dir, db(), m_matcher.get(), false, nullptr, QString())))
            if (r.toMap().value(u"dir"_s).toString() == sacd.dir)
                out.append(r);
        return out;
    };
    QVariantList rows = sacdRows();
    QCOMPARE(column(rows, u"sound"_s), (QStringList{u"Stereo · DSD64"_s, u"Surround 5.1 · DSD64"_s}));
    QCOMPARE(column(rows, u"wayKey"_s), (QStringList{u"sacd/0"_s, u"sacd/1"_s}));
    QCOMPARE(column(rows, u"wayKind"_s), (QStringList{u"sacd"_s, u"sacd"_s}));
    const QVariantMap second = rows.at(1).toMap();
    QCOMPARE(second.value(u"hint"_s).toString(), u"same disc, other stream"_s);
    QCOMPARE(second.value(u"rel"_s).toMap().value(u"label"_s).toString(), u"same disc"_s);
    QCOMPARE(second.value(u"alsoAt"_s).toStringList(), QStringList());
    QVERIFY(!rows.at(0).toMap().contains(u"bits"_s)); // a disc is not described from its files
    QCOMPARE(column(rows, u"starred"_s), (QStringList{u"false"_s, u"false"_s}));

    // A star on way "sacd/1" marks the surround row alone; an empty way marks the first row.
    QCOMPARE(setListening(sacd.dir, u"starred,starred_way"_s, {1, u"sacd/1"_s}), QString());
    QCOMPARE(column(sacdRows(), u"starred"_s), (QStringList{u"false"_s, u"true"_s}));
    // Each call replaces the whole listener row, so only the latest star counts.
    QCOMPARE(setListening(sacd.dir, u"starred,starred_way"_s, {1, QString()}), QString());
    QCOMPARE(column(sacdRows(), u"starred"_s), (QStringList{u"true"_s, u"false"_s}));
    // A star naming a way the disc lacks falls to the first sound.
    QCOMPARE(setListening(sacd.dir, u"starred,starred_way"_s, {1, u"sacd/7"_s}), QString());
    QCOMPARE(column(sacdRows(), u"starred"_s), (QStringList{u"true"_s, u"false"_s}));
}

// A Blu-ray written on disk with three audio streams, answered first without reading the disc and
// then read in full, with the disc cache counted at each step.
void TestVersionViews::blurayQuickAndFull()
{
    // Empties the disc cache shared across tests, so the counts below start from 0.
    fam::clearDiscWays();
    const QString root = music(u"bdfolder"_s);
    QVERIFY(recordtest::writeBluray(
        root, {{u"00800"_s, u"00001"_s, {bdtest::ClipAudio{0x80, 3, 1}, bdtest::ClipAudio{0x80, 6, 1},
                                         bdtest::ClipAudio{0x80, 6, 4}}}}));
    views::Folder face{u"@1/cd"_s};
    face.face = true;
    face.familyN = 2;
    QCOMPARE(views::add(face), QString());
    views::Folder bd{u"@1/bdfolder"_s};
    bd.badge = u"Blu-ray"_s;
    // "." names the record's own folder as the disc, so the full pass reads root.
    bd.tracklist = views::tracklist(views::lengths(8), {{u"ways"_s, 3}, {u"bdDisc"_s, u"."_s}, {u"record"_s, 0}});
    QCOMPARE(views::add(bd), QString());

    // The rows of the Blu-ray record for one pass; more reports whether a fuller pass has more to
    // say.
    auto bdRows = [&](bool full, bool *more) {
        QVariantList out;
        for (const QVariant &r : rowsOf(fam::versionsOfFamily(bd.dir, db(), m_matcher.get(), full, more, QString())))
            if (r.toMap().value(u"dir"_s).toString() == bd.dir)
                out.append(r);
        return out;
    };
    bool more = false;
    QVariantList rows = bdRows(false, &more);
    // The quick pass reads no disc: more is true, the sounds are placeholders, no way has an index
    // or kind, and nothing is cached.
    QCOMPARE(more, true);
    QCOMPARE(column(rows, u"sound"_s),
             (QStringList{QString(), u"another sound on this disc"_s, u"another sound on this disc"_s}));
    QCOMPARE(column(rows, u"wayIndex"_s), (QStringList{u"-1"_s, u"-1"_s, u"-1"_s}));
    QCOMPARE(column(rows, u"wayKind"_s), (QStringList{QString(), QString(), QString()}));
    QCOMPARE(fam::discWaysCached(), 0);

    // The full pass reads the disc at root, finds the three streams and caches one disc.
    rows = bdRows(true, &more);
    QCOMPARE(more, false);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(column(rows, u"wayKind"_s), (QStringList{u"bd"_s, u"bd"_s, u"bd"_s}));
    QCOMPARE(rows.at(0).toMap().value(u"wayDisc"_s).toString(), root);
    for (const QVariant &r : rows) {
        QVERIFY(!r.toMap().value(u"sound"_s).toString().isEmpty());
        QVERIFY(!r.toMap().value(u"sound"_s).toString().startsWith(u"another sound"_s));
        QVERIFY(r.toMap().value(u"wayIndex"_s).toInt() >= 0);
    }
    QCOMPARE(fam::discWaysCached(), 1);

    // The scan stores a disc that is the record's own folder as "" (relative to that folder): the
    // same streams, not a disc that is not connected.
    fam::clearDiscWays();
    // The same tracklist with an empty disc path.
    QCOMPARE(fixture::run(db(), u"UPDATE albums SET tracklist=? WHERE dir=?"_s,
                          {views::tracklist(views::lengths(8), {{u"ways"_s, 3}, {u"bdDisc"_s, QString()},
                                                                 {u"record"_s, 0}}),
                           bd.dir}),
             QString());
    // With the cache emptied, the disc is read again from root.
    rows = bdRows(true, &more);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).toMap().value(u"wayDisc"_s).toString(), root);
    for (const QVariant &r : rows)
        QVERIFY2(!r.toMap().value(u"sound"_s).toString().startsWith(u"another sound"_s),
                 qPrintable(r.toMap().value(u"sound"_s).toString()));

    // The drive gone: placeholders say so, and nothing more is cached.
    QCOMPARE(fixture::run(db(), u"UPDATE albums SET tracklist=? WHERE dir=?"_s,
                          {views::tracklist(views::lengths(8), {{u"ways"_s, 3}, {u"bdDisc"_s, u"@1/unplugged"_s},
                                                                 {u"record"_s, 0}}),
                           bd.dir}),
             QString());
    // No disc at "@1/unplugged": placeholders after the first row, and the count stays 1.
    rows = bdRows(true, &more);
    QCOMPARE(column(rows, u"sound"_s),
             (QStringList{QString(), u"another sound on this disc, disc not connected now"_s,
                          u"another sound on this disc, disc not connected now"_s}));
    QCOMPARE(fam::discWaysCached(), 1);
}

// A DVD-Audio image in its folder, named "disc.iso" in the tracklist relative to the folder; the
// full pass reads two sounds from it.
void TestVersionViews::dvdAudioImage()
{
    fam::clearDiscWays();
    const QString image = music(u"dvda/disc.iso"_s);
    QVERIFY(QDir().mkpath(music(u"dvda"_s)));
    QCOMPARE(recordtest::writeMlpDvdAudio(image), QString());
    views::Folder face{u"@1/cd"_s};
    face.face = true;
    face.familyN = 2;
    QCOMPARE(views::add(face), QString());
    views::Folder dvd{u"@1/dvda"_s};
    dvd.badge = u"DVD-Audio"_s;
    dvd.tracklist = views::tracklist({60}, {{u"dvda"_s, true}, {u"ways"_s, 2}, {u"iso"_s, u"disc.iso"_s},
                                            {u"channels"_s, 6}});
    QCOMPARE(views::add(dvd), QString());
    const QVariantList all = rowsOf(fam::versionsOfFamily(dvd.dir, db(), m_matcher.get(), true, nullptr, QString()));
    QVariantList rows;
    for (const QVariant &r : all)
        if (r.toMap().value(u"dir"_s).toString() == dvd.dir)
            rows.append(r);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(column(rows, u"wayKind"_s), (QStringList{u"dvda"_s, u"dvda"_s}));
    // wayDisc holds the image's full path.
    QCOMPARE(rows.at(0).toMap().value(u"wayDisc"_s).toString(), image);
    QVERIFY(column(rows, u"sound"_s).at(0) != column(rows, u"sound"_s).at(1));
    QVERIFY(!column(rows, u"sound"_s).at(1).startsWith(u"another sound"_s));
    QCOMPARE(rows.at(0).toMap().value(u"playable"_s).toBool(), true);
    // One image cached.
    QCOMPARE(fam::discWaysCached(), 1);
}

// 258 symbolic links to one disc give 258 disc paths; the cache takes 257, and the next new path
// empties it and keeps only itself.
void TestVersionViews::discCacheEmptiedPastLimit()
{
    fam::clearDiscWays();
    const QString root = music(u"bdcache"_s);
    QVERIFY(recordtest::writeBluray(root, {{u"00800"_s, u"00001"_s, {bdtest::ClipAudio{0x80, 3, 1}}}}));
    // Every link is another disc path to the cache.
    const QString links = music(u"links"_s);
    QVERIFY(QDir().mkpath(links));
    // QFile::link makes symbolic links, so every path reads the same disc.
    for (int i = 0; i < 258; ++i)
        QVERIFY(QFile::link(root, links + u"/%1"_s.arg(i)));
    // 257 paths read, one stream each, 257 entries.
    for (int i = 0; i < 257; ++i)
        QCOMPARE(fam::discWays(u"bd"_s, links + u"/%1"_s.arg(i), 0).size(), 1);
    QCOMPARE(fam::discWaysCached(), 257);
    // The 258th path: the cache is emptied, this one stored, 1 entry.
    QCOMPARE(fam::discWays(u"bd"_s, links + u"/257"_s, 0).size(), 1);
    QCOMPARE(fam::discWaysCached(), 1);
    // Read again from the cache: the same answer, no new entry.
    QCOMPARE(fam::discWays(u"bd"_s, links + u"/257"_s, 0).size(), 1);
    QCOMPARE(fam::discWaysCached(), 1);
    // A missing disc gives no ways and adds no entry.
    QCOMPARE(fam::discWays(u"bd"_s, music(u"no-such-disc"_s), 0).size(), 0);
    QCOMPARE(fam::discWaysCached(), 1);
}

// Two records that look the same in their rows get their folder names as a "tell" to set them
// apart; the MP3 record differs by its badge and gets none.
void TestVersionViews::rowsThatLookAlike()
{
    views::Folder face{u"@1/Copy One"_s};
    face.face = true;
    face.familyN = 3;
    QCOMPARE(views::add(face), QString());
    views::Folder twin{u"@1/Copy Two"_s};
    QCOMPARE(views::add(twin), QString());
    views::Folder other{u"@1/Other"_s};
    other.badge = u"MP3"_s;
    QCOMPARE(views::add(other), QString());
    const QVariantList rows = rowsOf(fam::versionsOfFamily(face.dir, db(), m_matcher.get(), false, nullptr, QString()));
    QCOMPARE(column(rows, u"dir"_s), (QStringList{u"@1/Copy One"_s, u"@1/Copy Two"_s, u"@1/Other"_s}));
    QCOMPARE(column(rows, u"tell"_s), (QStringList{u"Copy One"_s, u"Copy Two"_s, QString()}));
    // No key at all, not an empty value.
    QVERIFY(!rows.at(2).toMap().contains(u"tell"_s));
}

// Two records of release 1 with the same badge: "@1/hires", first seen at 200 against 100, becomes
// the default although "@1/cdres" is the face.
void TestVersionViews::defaultAddedLastAndYearFits()
{
    views::Folder older{u"@1/cdres"_s};
    older.face = true;
    older.familyN = 2;
    older.badge = u"44.1kHz"_s;
    older.mbid = views::gidOf(1);
    older.firstSeen = 100;
    QCOMPARE(views::add(older), QString());
    views::Folder newer{u"@1/hires"_s};
    newer.badge = u"44.1kHz"_s;
    newer.mbid = views::gidOf(1);
    newer.firstSeen = 200;
    QCOMPARE(views::add(newer), QString());
    const QVariantMap answer = fam::versionsOfFamily(older.dir, db(), m_matcher.get(), false, nullptr, QString());
    const QVariantList rows = rowsOf(answer);
    QCOMPARE(column(rows, u"dir"_s), (QStringList{u"@1/cdres"_s, u"@1/hires"_s}));
    // Only the default row has a "defaultWhy".
    QCOMPARE(column(rows, u"byDefault"_s), (QStringList{u"false"_s, u"true"_s}));
    QCOMPARE(rows.at(1).toMap().value(u"defaultWhy"_s).toString(),
             u"because it is the one you added last; tap ☆ to keep it"_s);
    QVERIFY(!rows.at(0).toMap().contains(u"defaultWhy"_s));
    // The 24-bit files cannot be the CD edition's year; the 16-bit ones can.
    QCOMPARE(column(rows, u"bits"_s), (QStringList{u"16"_s, u"24"_s}));
    QCOMPARE(column(rows, u"yearFits"_s), (QStringList{u"true"_s, u"false"_s}));
    // One edition, but the 24-bit files cannot come from its CD: a group of their own.
    const QVariantList groups = answer.value(u"groups"_s).toList();
    QCOMPARE(groups.size(), 2);
    // The second group holds the 24-bit record with "digital" as its medium.
    QCOMPARE(groups.at(1).toMap().value(u"edition"_s).toMap().value(u"ourMedium"_s).toString(), u"digital"_s);
    QCOMPARE(groups.at(1).toMap().value(u"badge"_s).toString(), u"44.1kHz"_s);
}

// Four single discs of release 70, parts 1 to 4 of 4, each in a family of one; asked from the
// second.
void TestVersionViews::fourDiscSet()
{
    for (int i = 1; i <= 4; ++i) {
        views::Folder f{u"@1/set/cd%1"_s.arg(i)};
        f.family = u"rg:70"_s;
        f.workId = u"rg:70"_s;
        f.face = i == 1;
        f.familyN = 1;
        f.mbid = views::gidOf(70);
        f.partFirst = i;
        f.partLast = i;
        f.partOf = 4;
        QCOMPARE(views::add(f), QString());
    }
    // partOf 4, the discs in part order, a "cds" badge of 4 and a part text per row.
    const QVariantMap answer = fam::versionsCompute(u"@1/set/cd2"_s, db(), m_matcher.get(), false, nullptr);
    QCOMPARE(answer.value(u"partOf"_s).toInt(), 4);
    QCOMPARE(answer.value(u"cdsApart"_s).toBool(), false);
    QCOMPARE(answer.value(u"discDirs"_s).toStringList(),
             (QStringList{u"@1/set/cd1"_s, u"@1/set/cd2"_s, u"@1/set/cd3"_s, u"@1/set/cd4"_s}));
    QCOMPARE(answer.value(u"badgeKind"_s).toString(), u"cds"_s);
    QCOMPARE(answer.value(u"badgeN"_s).toInt(), 4);
    QVERIFY(!answer.contains(u"box"_s));
    QCOMPARE(column(rowsOf(answer), u"part"_s),
             (QStringList{u"CD 1 of 4"_s, u"CD 2 of 4"_s, u"CD 3 of 4"_s, u"CD 4 of 4"_s}));

    // The listener keeps this release's discs apart.
    QCOMPARE(setListening(u"@1/set/cd3"_s, u"cds_apart,sig"_s, {1, views::gidOf(70)}), QString());
    // Written on "@1/cd3" with the release's gid as sig, the choice shows when asked from
    // "@1/cd2".
    QCOMPARE(fam::versionsCompute(u"@1/set/cd2"_s, db(), m_matcher.get(), false, nullptr)
                 .value(u"cdsApart"_s).toBool(),
             true);
}

// A face and a copy sharing a soundprint: one version counted, yet the badge counts 2; no set keys
// for a record that is no part of a set.
void TestVersionViews::copiesAndVersionsBadges()
{
    views::Folder face{u"@1/face"_s};
    face.face = true;
    face.familyN = 1;
    face.soundprint = u"s:same"_s;
    QCOMPARE(views::add(face), QString());
    views::Folder copy{u"@1/copy"_s};
    copy.soundprint = u"s:same"_s;
    QCOMPARE(views::add(copy), QString());
    QVariantMap answer = fam::versionsCompute(face.dir, db(), m_matcher.get(), false, nullptr);
    QCOMPARE(answer.value(u"count"_s).toInt(), 1);
    QCOMPARE(answer.value(u"badgeKind"_s).toString(), u"versions"_s);
    QCOMPARE(answer.value(u"badgeN"_s).toInt(), 2);
    QVERIFY(!answer.contains(u"partOf"_s));
    QVERIFY(!answer.contains(u"cdsApart"_s));
    QVERIFY(!answer.contains(u"discDirs"_s));

    // Empties the library within the test for the second case.
    QCOMPARE(views::clearLibrary(), QString());
    for (const QString &dir : {u"@1/v1"_s, u"@1/v2"_s, u"@1/v3"_s}) {
        views::Folder f{dir};
        f.face = dir == u"@1/v1"_s;
        f.familyN = 3;
        QCOMPARE(views::add(f), QString());
    }
    // Three records of one family: a "versions" badge of 3, asked from a record that is not the
    // face.
    answer = fam::versionsCompute(u"@1/v2"_s, db(), m_matcher.get(), false, nullptr);
    QCOMPARE(answer.value(u"badgeKind"_s).toString(), u"versions"_s);
    QCOMPARE(answer.value(u"badgeN"_s).toInt(), 3);
}

// Disc 1 exists of release 71 and of release 70; for "@1/d2", of release 70, the list takes
// "@1/d1-b" of the same release.
void TestVersionViews::discDirsPreferTheRelease()
{
    auto disc = [](const QString &dir, int part, int release) {
        views::Folder f{dir};
        f.family = u"rg:70"_s;
        f.workId = u"rg:70"_s;
        // "@1/d2" faces the family.
        f.face = dir == u"@1/d2"_s;
        f.familyN = 2;
        f.mbid = views::gidOf(release);
        f.partFirst = part;
        f.partLast = part;
        f.partOf = 2;
        return views::add(f);
    };
    QCOMPARE(disc(u"@1/d1-a"_s, 1, 71), QString()); // another release's disc 1 sorts first
    QCOMPARE(disc(u"@1/d1-b"_s, 1, 70), QString());
    QCOMPARE(disc(u"@1/d2"_s, 2, 70), QString());
    const QVariantMap answer = fam::versionsCompute(u"@1/d2"_s, db(), m_matcher.get(), false, nullptr);
    QCOMPARE(answer.value(u"discDirs"_s).toStringList(), (QStringList{u"@1/d1-b"_s, u"@1/d2"_s}));
}

void TestVersionViews::boxDiscOfUnknownAlbum()
{
    // A box of different albums whose second disc is no album of its own; its family is the box's.
    for (int i = 1; i <= 3; ++i) {
        views::Folder f{u"@1/bx/cd%1"_s.arg(i)};
        f.family = u"rg:50"_s;
        f.workId = u"rg:50"_s;
        f.face = i == 1;
        f.familyN = 3;
        f.mbid = views::gidOf(50);
        f.partFirst = i;
        f.partLast = i;
        f.partOf = 3;
        f.boxAlbum = i == 2 ? QString() : u"rg:6%1"_s.arg(i);
        QCOMPARE(views::add(f), QString());
    }
    // Asked from the disc with no album: the box is there with 3 discs, the set keys too, but no
    // versions list and no badge.
    const QVariantMap answer = fam::versionsCompute(u"@1/bx/cd2"_s, db(), m_matcher.get(), false, nullptr);
    QVERIFY(answer.contains(u"box"_s));
    QCOMPARE(answer.value(u"box"_s).toMap().value(u"discs"_s).toInt(), 3);
    QCOMPARE(answer.value(u"partOf"_s).toInt(), 3);
    QCOMPARE(answer.value(u"discDirs"_s).toStringList().size(), 3);
    QVERIFY(!answer.contains(u"groups"_s));
    QVERIFY(!answer.contains(u"badgeKind"_s));

    // The first disc is an album of its own: its list is that album's (here only itself: none).
    const QVariantMap first = fam::versionsCompute(u"@1/bx/cd1"_s, db(), m_matcher.get(), false, nullptr);
    // The first disc's album has no other record, so it has no list either.
    QVERIFY(first.contains(u"box"_s));
    QVERIFY(!first.contains(u"groups"_s));
}

void TestVersionViews::boxDiscAloneListsItsAlbum()
{
    // Only disc 2 of the box is here: its box family does not stand and the box shows no contents,
    // but the disc is album 90 in its own right and counts among that album's versions.
    views::Folder disc{u"@1/box/cd2"_s};
    // No family, work "rg:50" and its own album "rg:90".
    disc.family = QString();
    disc.workId = u"rg:50"_s;
    disc.mbid = views::gidOf(50);
    disc.partFirst = 2;
    disc.partLast = 2;
    disc.partOf = 3;
    disc.boxAlbum = u"rg:90"_s;
    QCOMPARE(views::add(disc), QString());
    // Two records of album 90, family "rg:90", with familyN 3 counting the disc as well.
    for (const QString &dir : {u"@1/x/remaster"_s, u"@1/x/live"_s}) {
        views::Folder f{dir};
        f.family = u"rg:90"_s;
        f.workId = u"rg:90"_s;
        f.face = dir == u"@1/x/remaster"_s;
        f.familyN = 3;
        QCOMPARE(views::add(f), QString());
    }
    // The first row marked "here", or an empty map.
    const auto hereOf = [](const QVariantMap &answer) {
        for (const QVariant &r : rowsOf(answer))
            if (r.toMap().value(u"here"_s).toBool())
                return r.toMap();
        return QVariantMap();
    };

    const QVariantMap answer = fam::versionsCompute(disc.dir, db(), m_matcher.get(), false, nullptr);
    // No box: the other discs of the set are not in the library.
    QVERIFY(!answer.contains(u"box"_s));
    QCOMPARE(answer.value(u"partOf"_s).toInt(), 3);
    QCOMPARE(answer.value(u"badgeKind"_s).toString(), u"versions"_s);
    QCOMPARE(answer.value(u"badgeN"_s).toInt(), 3);
    QStringList dirs = column(rowsOf(answer), u"dir"_s);
    // Sorted, as the check is about which rows, not their order.
    dirs.sort();
    QCOMPARE(dirs, (QStringList{u"@1/box/cd2"_s, u"@1/x/live"_s, u"@1/x/remaster"_s}));
    QCOMPARE(hereOf(answer).value(u"dir"_s).toString(), disc.dir);
    // The here row names the disc by its box, with the title of release 50, and has no "part".
    QCOMPARE(hereOf(answer).value(u"boxPart"_s).toString(), u"CD 2 of The Box"_s);
    QVERIFY(!hereOf(answer).contains(u"part"_s));
    // The album's own page lists the same versions.
    QCOMPARE(column(rowsOf(fam::versionsCompute(u"@1/x/live"_s, db(), m_matcher.get(), false, nullptr)), u"dir"_s),
             column(rowsOf(answer), u"dir"_s));

    // Placement facts of an older identity name no album.
    QCOMPARE(fixture::run(db(), u"UPDATE enrich_album SET part_from='old' WHERE dir=?"_s, {disc.dir}), QString());
    // With part_from 'old' the disc's placement no longer names album 90, and the answer is empty.
    QCOMPARE(fam::versionsCompute(disc.dir, db(), m_matcher.get(), false, nullptr), QVariantMap());
}

QTEST_GUILESS_MAIN(TestVersionViews)
#include "tst_versionviews.moc"
