// The default version of a family on a real library file: the candidates each folder gives (files,
// SACD layers, DVD-Audio and Blu-ray sounds with their remembered choice), the order of the criteria
// and the one that decided, with and without an output that can tell what it plays untouched, and
// the folder a record opens.

#include "tests/library/storefixture.h"
#include "core/settings.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/dvd/dvdaudio.h"
#include "versions/defaultversion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using fixture::run;
using namespace Qt::Literals::StringLiterals;
namespace fam = quenlet::family;

namespace {

// A plain files tracklist: n entries titled "Song i", lasting 3:11, 3:12 and so on.
QString tracks(int n)
{
    QJsonArray a;
    for (int i = 1; i <= n; ++i)
        a.append(QJsonObject{{u"title"_s, u"Song %1"_s.arg(i)}, {u"time"_s, u"3:%1"_s.arg(10 + i)}});
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// A tracklist holding only one object. Disc folders carry their description keys (dvda, ways,
// hasStereo, sounds, bdDisc, record) in that first entry.
QString firstTrackOnly(const QJsonObject &first)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{first}).toJson(QJsonDocument::Compact));
}

// The test-side rows for one folder. With the defaults, a folder is an 8-track FLAC of release m1,
// added at time 1, with no placement in a set, no edition date and no star.
struct Folder
{
    QString dir;
    QString badge = u"FLAC"_s;
    QString tracklist = tracks(8);
    int trackCount = 8;
    qint64 firstSeen = 1;
    QString mbid = u"m1"_s;
    QVariant partFirst = {};
    QVariant partLast = {};
    QVariant partOf = {};
    // When placed is true, part_from equals derived_from, so the placement belongs to the current
    // identity. Otherwise part_from is 'old'.
    bool placed = true;
    int notAllHere = 0;
    // edition_of is set to the folder's mbid only when a date is given, so the date belongs to the
    // folder's own release.
    QVariant editionDate = {};
    QVariant starred = {};
    QVariant starredWay = {};
    QVariant sig = {};
};

// An output that plays PCM up to `maxPcm` Hz and DSD only when `dsd`; it can always tell.
fam::PlayableFn output(int maxPcm, bool dsd)
{
    // This function ignores bits and channels, and it always sets *known to true.
    return [maxPcm, dsd](bool isDsd, int rate, int, int, bool *known) {
        *known = true;
        return isDsd ? dsd : rate <= maxPcm;
    };
}

// A candidate with only its id set. Every other field keeps its default, and the criteria tests
// change just the fields they need.
fam::VersionCandidate cand(const QString &id)
{
    fam::VersionCandidate c;
    c.id = id;
    return c;
}

} // namespace

class TstDefaultVersion : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    QSqlDatabase db() const { return store::testDb(); }

    // Inserts the albums row, then the enrich_album row with work id rg:1 and derived_from
    // "mbid|s1". It adds a listener_version row only when a star or signature is given. Finally it
    // sets the folder's family, rg:1 unless another is passed.
    void add(const Folder &f, const QString &family = u"rg:1"_s)
    {
        QCOMPARE(run(db(), u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,"
                           "tracklist,first_seen,search,artist_search) VALUES(?,5,'Album','Band','g','',?,"
                           "'#000','#fff',?,?,?,'','')"_s,
                     {f.dir, f.badge, f.trackCount, f.tracklist, f.firstSeen}),
                 QString());
        const QString derived = f.mbid + u"|s1"_s;
        QCOMPARE(run(db(), u"INSERT INTO enrich_album(dir,mbid,mb_status,work_id,derived_from,part_first,part_last,"
                           "part_of,part_from,not_all_here,edition_date,edition_of) "
                           "VALUES(?,?,'MB_OK','rg:1',?,?,?,?,?,?,?,?)"_s,
                     {f.dir, f.mbid, derived, f.partFirst, f.partLast, f.partOf,
                      f.placed ? QVariant(derived) : QVariant(u"old"_s), f.notAllHere, f.editionDate,
                      f.editionDate.isNull() ? QVariant() : QVariant(f.mbid)}),
                 QString());
        if (!f.starred.isNull() || !f.sig.isNull())
            QCOMPARE(run(db(), u"INSERT INTO listener_version(dir,starred,starred_way,sig) VALUES(?,?,?,?)"_s,
                         {f.dir, f.starred, f.starredWay, f.sig}),
                     QString());
        QCOMPARE(run(db(), u"UPDATE albums SET family=? WHERE dir=?"_s, {family, f.dir}), QString());
    }

    // An empty PlayableFn means that no output information is available.
    fam::DefaultVersion pick(const fam::PlayableFn &playable = {})
    {
        return fam::defaultVersion(db(), u"rg:1"_s, playable);
    }

private slots:
    // Each test gets a fresh home and library, so the rows of one test never reach another.
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
    }
    // The database is closed before its home directory goes away.
    void cleanup()
    {
        store::closeTestDb();
        m_home.reset();
    }

    void badges_data();
    void badges();
    void rateClasses();
    void criteriaInOrder_data();
    void criteriaInOrder();
    void pickAndRunnerUp();
    void completeSets_data();
    void completeSets();
    void unknownDiscSound_data();
    void unknownDiscSound();

    void emptyAndSingle();
    void sacdLayers();
    void classTable_data();
    void classTable();
    void outputThatCannotTell();
    void stars();
    void lossyAndAdded();
    void partsOfASet();
    void unknownSoundIsNoDefault();
    void editionDates();
    void rememberedDiscWays();
    void folderToOpen();
    void failedRead();
};

// parseBadge trims the badge and ignores case. DSD64 gives 2822400 Hz and DSD128 gives 5644800 Hz,
// and "DSDx" stays DSD with rate 0. "96kHz" brings 24 bits, while cd and FLAC mean 44100 Hz at 16
// bits. Lossy formats are mp3 and opus; unknown words and empty badges count as lossless with rate
// 0 and bits 0.
void TstDefaultVersion::badges_data()
{
    QTest::addColumn<QString>("badge");
    QTest::addColumn<bool>("dsd");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("lossless");
    QTest::addRow("lossy, lower case, blanks") << u"  mp3 "_s << false << 44100 << 16 << false;
    QTest::addRow("opus") << u"OPUS"_s << false << 44100 << 16 << false;
    QTest::addRow("dsd64") << u"DSD64"_s << true << 2822400 << 1 << true;
    QTest::addRow("dsd128 any case") << u"dsd128"_s << true << 5644800 << 1 << true;
    QTest::addRow("dsd after an en dash") << u"DSD 2.0\u201364"_s << true << 2822400 << 1 << true;
    QTest::addRow("dsd unreadable") << u"DSDx"_s << true << 0 << 1 << true;
    QTest::addRow("sacd") << u"sacd"_s << true << 2822400 << 1 << true;
    QTest::addRow("44.1kHz") << u"44.1kHz"_s << false << 44100 << 16 << true;
    QTest::addRow("48kHz") << u"48kHz"_s << false << 48000 << 16 << true;
    QTest::addRow("96 kHz is 24 bits") << u"96kHz"_s << false << 96000 << 24 << true;
    QTest::addRow("cd") << u"cd"_s << false << 44100 << 16 << true;
    QTest::addRow("flac") << u"FLAC"_s << false << 44100 << 16 << true;
    QTest::addRow("unknown word") << u"Vinyl"_s << false << 0 << 0 << true;
    QTest::addRow("empty") << QString() << false << 0 << 0 << true;
}

void TstDefaultVersion::badges()
{
    QFETCH(QString, badge);
    // The preset values differ from the expected ones in most rows. Rate and bits start at -1, so
    // an expected 0 shows that parseBadge wrote them.
    bool dsd = true;
    int rate = -1;
    int bits = -1;
    bool lossless = false;
    fam::parseBadge(badge, dsd, rate, bits, lossless);
    QTEST(dsd, "dsd");
    QTEST(rate, "rate");
    QTEST(bits, "bits");
    QTEST(lossless, "lossless");
}

// The classes interleave DSD and PCM rates: 44.1 kHz is 1, 96 kHz is 2, 192 kHz is 3, DSD64 is 4,
// 352.8 kHz is 5, DSD128 is 6 and so on. A rate of 0 or less is class 0.
void TstDefaultVersion::rateClasses()
{
    QCOMPARE(fam::rateClass(false, 0), 0);
    QCOMPARE(fam::rateClass(true, -1), 0);
    QCOMPARE(fam::rateClass(false, 44100), 1);
    QCOMPARE(fam::rateClass(false, 96000), 2);
    QCOMPARE(fam::rateClass(false, 192000), 3);
    QCOMPARE(fam::rateClass(false, 352800), 5);
    QCOMPARE(fam::rateClass(true, 2822400), 4);
    QCOMPARE(fam::rateClass(true, 5644800), 6);
    QCOMPARE(fam::rateClass(true, 11289600), 7);
    QCOMPARE(fam::rateClass(true, 22579200), 8);
}

// Each row makes `a` better than `b` on one field only, after equal earlier fields.
void TstDefaultVersion::criteriaInOrder_data()
{
    // The field numbers give the order in which the criteria are compared. why is the number that
    // betterVersion reports, which differs from it in places: starred reports 1, although it is
    // compared after sound known, which reports 2. Both edition-date rows report 9, and smaller id
    // reports 10.
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("why");
    QTest::addRow("sound known") << 1 << 2;
    QTest::addRow("starred") << 2 << 1;
    QTest::addRow("complete") << 3 << 3;
    QTest::addRow("lossless") << 4 << 4;
    QTest::addRow("native") << 5 << 5;
    QTest::addRow("whole record") << 6 << 6;
    QTest::addRow("rate class") << 7 << 7;
    QTest::addRow("added later") << 8 << 8;
    QTest::addRow("edition date over none") << 9 << 9;
    QTest::addRow("later edition date") << 10 << 9;
    QTest::addRow("smaller id") << 11 << 10;
}

// Each case gives a the edge on its field and also gives b the edge on the next field. So the test
// proves that the earlier criterion is decided before the later one. It also proves that both
// directions report the same why. native is set to 0 on both candidates, so the native criterion
// is compared.
void TstDefaultVersion::criteriaInOrder()
{
    QFETCH(int, field);
    QFETCH(int, why);
    fam::VersionCandidate a = cand(u"b#0"_s);
    fam::VersionCandidate b = cand(u"b#0"_s);
    a.native = b.native = 0;
    a.editionDate = b.editionDate = u"2000"_s;
    switch (field) {
    case 1: b.soundKnown = false; a.starred = false; b.starred = true; break;
    case 2: a.starred = true; b.complete = true; a.complete = false; break;
    case 3: b.complete = false; a.lossless = false; break;
    case 4: b.lossless = false; a.native = 0; b.native = 1; break;
    case 5: a.native = 1; b.native = 0; a.wholeRecord = false; break;
    case 6: b.wholeRecord = false; a.rateClass = 1; b.rateClass = 5; break;
    case 7: a.rateClass = 5; b.rateClass = 4; a.firstSeen = 1; b.firstSeen = 9; break;
    case 8: a.firstSeen = 9; b.firstSeen = 1; a.editionDate.clear(); break;
    case 9: b.editionDate.clear(); a.id = u"z#0"_s; break;
    case 10: a.editionDate = u"2001"_s; a.id = u"z#0"_s; break;
    case 11: a.id = u"a#0"_s; break;
    }
    int got = -1;
    QVERIFY(fam::betterVersion(a, b, &got));
    QCOMPARE(got, why);
    int back = -1;
    QVERIFY(!fam::betterVersion(b, a, &back));
    QCOMPARE(back, why);
}

// An empty list gives -1, and a single candidate gives 0, both with why 0. In the three-way case,
// best wins on rate class over third and on added time over second (firstSeen -1). why 8 describes
// the win over the runner-up. If best has an unknown sound, second wins, and why is 2.
void TstDefaultVersion::pickAndRunnerUp()
{
    int why = -1;
    QCOMPARE(fam::pickVersion({}, &why), -1);
    QCOMPARE(why, 0);
    QCOMPARE(fam::pickVersion({cand(u"a#0"_s)}, &why), 0);
    QCOMPARE(why, 0);

    // The native criterion is compared only when both sides know.
    fam::VersionCandidate best = cand(u"c#0"_s);
    best.rateClass = 3;
    fam::VersionCandidate second = cand(u"a#0"_s);
    second.rateClass = 3;
    second.firstSeen = -1;
    fam::VersionCandidate third = cand(u"b#0"_s);
    third.rateClass = 1;
    QCOMPARE(fam::pickVersion({third, second, best}, &why), 2);
    QCOMPARE(why, 8); // against the runner-up (second), not the worst

    // A starred best always says why 1.
    best.starred = true;
    second.starred = false;
    QCOMPARE(fam::pickVersion({best, second}, &why), 0);
    QCOMPARE(why, 1);
    best.soundKnown = false;
    QCOMPARE(fam::pickVersion({best, second}, &why), 1);
    QCOMPARE(why, 2);
}

// Coverage maps "mbid|part count" to the part numbers present. A set counts as all here only when
// every part is present. A one-part set never does, and a different mbid never does.
void TstDefaultVersion::completeSets_data()
{
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("all");
    QTest::addRow("both of two") << QList<int>{1, 2} << 2 << true;
    QTest::addRow("one of two") << QList<int>{2} << 2 << false;
    QTest::addRow("part 1 of one") << QList<int>{1} << 1 << false;
    QTest::addRow("three of three") << QList<int>{3, 1, 2} << 3 << true;
    QTest::addRow("nothing kept") << QList<int>{} << 2 << false;
}

void TstDefaultVersion::completeSets()
{
    QFETCH(QList<int>, present);
    QFETCH(int, parts);
    fam::PartCoverage coverage;
    if (!present.isEmpty())
        coverage.insert(u"m1|"_s + QString::number(parts), QSet<int>(present.begin(), present.end()));
    QTEST(fam::allPartsHere(coverage, u"m1"_s, parts), "all");
    QVERIFY(!fam::allPartsHere(coverage, u"m2"_s, parts));
}

// Only a DVD-A first entry without ways and without channels has an unknown sound. Files, an empty
// array and non-JSON text do not.
void TstDefaultVersion::unknownDiscSound_data()
{
    QTest::addColumn<QString>("tracklist");
    QTest::addColumn<bool>("unknown");
    QTest::addRow("dvda without ways or channels") << firstTrackOnly({{u"dvda"_s, true}}) << true;
    QTest::addRow("dvda with ways") << firstTrackOnly({{u"dvda"_s, true}, {u"ways"_s, 2}}) << false;
    QTest::addRow("dvda with channels") << firstTrackOnly({{u"dvda"_s, true}, {u"channels"_s, 6}}) << false;
    QTest::addRow("files") << tracks(3) << false;
    QTest::addRow("empty array") << u"[]"_s << false;
    QTest::addRow("not json") << u"nope"_s << false;
}

void TstDefaultVersion::unknownDiscSound()
{
    QFETCH(QString, tracklist);
    QTEST(fam::discSoundUnknown(tracklist), "unknown");
}

// An empty family, or one without folders, finds nothing. A single folder wins without a way key
// and with why 0.
void TstDefaultVersion::emptyAndSingle()
{
    QVERIFY(!fam::defaultVersion(db(), QString(), {}).found);
    QVERIFY(!pick().found);
    add({u"@1/a"_s});
    const fam::DefaultVersion d = pick();
    QVERIFY(d.found);
    QCOMPARE(d.dir, u"@1/a"_s);
    QVERIFY(d.wayKey.isEmpty());
    QCOMPARE(d.why, 0);
}

// The SACD offers a stereo layer and a 6-channel layer. When the output cannot tell them apart,
// the ids decide (why 10), and "sacd/0" wins.
void TstDefaultVersion::sacdLayers()
{
    Folder sacd{u"@1/sacd"_s};
    sacd.badge = u"SACD"_s;
    sacd.tracklist = firstTrackOnly({{u"hasStereo"_s, true}, {u"mchChannels"_s, 6}});
    add(sacd);
    // The output answers the same for both layers: the stereo layer wins on its id.
    for (const fam::PlayableFn &playable : {fam::PlayableFn{}, output(192000, true), output(192000, false)}) {
        const fam::DefaultVersion d = pick(playable);
        QVERIFY(d.found);
        QCOMPARE(d.dir, u"@1/sacd"_s);
        QCOMPARE(d.wayKey, u"sacd/0"_s);
        QCOMPARE(d.why, 10);
    }
    // An output that plays only two channels untouched decides on that criterion.
    const fam::PlayableFn stereoOnly = [](bool, int, int, int channels, bool *known) {
        *known = true;
        return channels <= 2;
    };
    // Only the stereo layer plays untouched on this output, so the native criterion decides (why
    // 5).
    QCOMPARE(pick(stereoOnly).why, 5);

    // No layer named: the stereo layer alone.
    QCOMPARE(run(db(), u"UPDATE albums SET tracklist='[]' WHERE dir='@1/sacd'"_s), QString());
    const fam::DefaultVersion bare = pick();
    QCOMPARE(bare.wayKey, u"sacd/0"_s);
    // With an empty tracklist, only the stereo layer is a candidate, so there is no runner-up and
    // why is 0.
    QCOMPARE(bare.why, 0);
}

// The DSD64 folder has rate class 4, against 2 for 96 kHz, 3 for 192 kHz and 5 for 352.8 kHz.
void TstDefaultVersion::classTable_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("winner");
    QTest::addRow("DSD64 beats 96 kHz") << u"96kHz"_s << u"@1/dsd"_s;
    QTest::addRow("DSD64 loses to 352.8 kHz") << u"352.8kHz"_s << u"@1/pcm"_s;
    QTest::addRow("DSD64 beats 192 kHz") << u"192kHz"_s << u"@1/dsd"_s;
}

void TstDefaultVersion::classTable()
{
    QFETCH(QString, other);
    Folder dsd{u"@1/dsd"_s};
    dsd.badge = u"DSD64"_s;
    add(dsd);
    Folder pcm{u"@1/pcm"_s};
    pcm.badge = other;
    add(pcm);
    // Both without an output, and with one that plays both untouched: the rate class decides.
    for (const fam::PlayableFn &playable : {fam::PlayableFn{}, output(400000, true)}) {
        const fam::DefaultVersion d = pick(playable);
        QTEST(d.dir, "winner");
        QCOMPARE(d.why, 7);
    }
    // An output that plays the PCM folder untouched but not DSD decides before the class.
    const fam::DefaultVersion natively = pick(output(400000, false));
    QCOMPARE(natively.dir, u"@1/pcm"_s);
    QCOMPARE(natively.why, 5);
}

void TstDefaultVersion::outputThatCannotTell()
{
    Folder a{u"@1/a"_s};
    a.firstSeen = 1;
    add(a);
    Folder b{u"@1/b"_s};
    b.badge = u"96kHz"_s;
    b.firstSeen = 2;
    add(b);
    // Only the 44.1 kHz folder would play untouched, but the output cannot tell.
    const fam::PlayableFn unknown = [](bool, int rate, int, int, bool *known) {
        *known = false;
        return rate <= 48000;
    };
    // *known is false, so the native criterion is not compared. The 96 kHz folder then wins on
    // rate class 2 against 1.
    const fam::DefaultVersion d = pick(unknown);
    QCOMPARE(d.dir, u"@1/b"_s);
    QCOMPARE(d.why, 7);
    // Bits unknown are asked as 24.
    int askedBits = 0;
    // askedBits keeps only the value from the last call to the output.
    pick([&askedBits](bool, int, int bits, int, bool *known) {
        askedBits = bits;
        *known = true;
        return true;
    });
    QCOMPARE(askedBits, 24);
}

void TstDefaultVersion::stars()
{
    Folder a{u"@1/a"_s};
    a.firstSeen = 9;
    add(a);
    Folder b{u"@1/b"_s};
    b.firstSeen = 1;
    // starred is set, and sig equals the folder's mbid m1. The star counts even though its way
    // names nothing, so b beats the later-added a with why 1.
    b.starred = 0;
    b.starredWay = u"no such way"_s;
    b.sig = u"m1"_s;
    add(b);
    fam::DefaultVersion d = pick();
    QCOMPARE(d.dir, u"@1/b"_s);
    QCOMPARE(d.why, 1);

    // A star signed for another release counts as none.
    QCOMPARE(run(db(), u"UPDATE listener_version SET sig='m9' WHERE dir='@1/b'"_s), QString());
    d = pick();
    QCOMPARE(d.dir, u"@1/a"_s);
    QCOMPARE(d.why, 8);
    // An unsigned star counts.
    QCOMPARE(run(db(), u"UPDATE listener_version SET sig=NULL WHERE dir='@1/b'"_s), QString());
    QCOMPARE(pick().dir, u"@1/b"_s);
}

// The lossy folder was added later but loses on lossless (why 4). Then newer (added at 5) beats
// older (added at 1) on added time (why 8). The 96 kHz single is newest and has the higher rate
// class, but it loses because it is not a whole record.
void TstDefaultVersion::lossyAndAdded()
{
    Folder lossy{u"@1/lossy"_s};
    lossy.badge = u"MP3"_s;
    lossy.firstSeen = 9;
    add(lossy);
    Folder older{u"@1/older"_s};
    older.firstSeen = 1;
    add(older);
    fam::DefaultVersion d = pick();
    QCOMPARE(d.dir, u"@1/older"_s);
    QCOMPARE(d.why, 4);

    Folder newer{u"@1/newer"_s};
    newer.firstSeen = 5;
    add(newer);
    d = pick();
    QCOMPARE(d.dir, u"@1/newer"_s);
    QCOMPARE(d.why, 8);

    // A single track is not a whole record.
    Folder single{u"@1/single"_s};
    single.badge = u"96kHz"_s;
    single.tracklist = tracks(1);
    single.trackCount = 1;
    single.firstSeen = 20;
    add(single);
    d = pick();
    QCOMPARE(d.dir, u"@1/newer"_s);
    QCOMPARE(d.why, 8); // the runner-up is the older record, which also beats the single
    // Once older and lossy leave the family, the single becomes the runner-up, and the
    // whole-record criterion decides (why 6).
    QCOMPARE(run(db(), u"UPDATE albums SET family=NULL WHERE dir IN ('@1/older','@1/lossy')"_s), QString());
    d = pick();
    QCOMPARE(d.dir, u"@1/newer"_s);
    QCOMPARE(d.why, 6);
}

// CD1 is part 1 of 2 of release "box". Alone, it loses to the whole record on completeness (why
// 3). With CD2 present, CD1 (added 9) beats CD2 (added 8) and whole (added 1), and the runner-up
// CD2 is beaten on added time (why 8).
void TstDefaultVersion::partsOfASet()
{
    Folder cd1{u"@1/set/CD1"_s};
    cd1.mbid = u"box"_s;
    cd1.partFirst = 1;
    cd1.partLast = 1;
    cd1.partOf = 2;
    cd1.firstSeen = 9;
    add(cd1);
    Folder whole{u"@1/whole"_s};
    whole.firstSeen = 1;
    add(whole);
    // CD 2 is missing: CD 1 is incomplete.
    fam::DefaultVersion d = pick();
    QCOMPARE(d.dir, u"@1/whole"_s);
    QCOMPARE(d.why, 3);

    // CD 2 of the same release in another folder completes the set.
    Folder cd2 = cd1;
    cd2.dir = u"@1/set/CD2"_s;
    cd2.partFirst = cd2.partLast = 2;
    cd2.firstSeen = 8;
    add(cd2);
    d = pick();
    QCOMPARE(d.dir, u"@1/set/CD1"_s);
    QCOMPARE(d.why, 8);

    // A placement under an older identity is not read: CD 2 then counts as a whole record and
    // CD 1 is incomplete again; the runner-up is the other complete record.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET part_from='old' WHERE dir='@1/set/CD2'"_s), QString());
    d = pick();
    QCOMPARE(d.dir, u"@1/set/CD2"_s);
    QCOMPARE(d.why, 8);

    // Marked not all here.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET not_all_here=1 WHERE dir='@1/set/CD2'"_s), QString());
    // not_all_here makes CD2 incomplete as well, which leaves the whole record as the only
    // complete one.
    QCOMPARE(pick().dir, u"@1/whole"_s);
}

void TstDefaultVersion::unknownSoundIsNoDefault()
{
    Folder dvd{u"@1/dvd"_s};
    dvd.badge = u"DVD-A"_s;
    dvd.tracklist = firstTrackOnly({{u"dvda"_s, true}});
    dvd.firstSeen = 9;
    dvd.starred = 0;
    add(dvd);
    // A DVD-A with an unknown sound is never the default, even when it is starred and alone.
    QVERIFY(!pick().found);
    Folder files{u"@1/files"_s};
    add(files);
    const fam::DefaultVersion d = pick();
    QCOMPARE(d.dir, u"@1/files"_s);
    // The files folder wins on sound known (why 2), which is decided before the DVD-A's star.
    QCOMPARE(d.why, 2);
}

void TstDefaultVersion::editionDates()
{
    Folder a{u"@1/a"_s};
    a.editionDate = u"1999"_s;
    add(a);
    Folder b{u"@1/b"_s};
    b.editionDate = u"2005-03"_s;
    add(b);
    // "2005-03" is later than "1999", so b wins on the edition date (why 9).
    fam::DefaultVersion d = pick();
    QCOMPARE(d.dir, u"@1/b"_s);
    QCOMPARE(d.why, 9);
    // A date kept for another release is read as none; equal dates go by folder.
    QCOMPARE(run(db(), u"UPDATE enrich_album SET edition_of='other' WHERE dir='@1/b'"_s), QString());
    d = pick();
    QCOMPARE(d.dir, u"@1/a"_s);
    QCOMPARE(d.why, 9);
    // Now neither folder has a date, so the smaller id decides (why 10).
    QCOMPARE(run(db(), u"UPDATE enrich_album SET edition_of=NULL WHERE dir='@1/a'"_s), QString());
    d = pick();
    QCOMPARE(d.dir, u"@1/a"_s);
    QCOMPARE(d.why, 10);
}

// The DVD-A offers two sounds: t1 at 96 kHz, 24 bits, 6 channels, and t2 at 48 kHz, 16 bits, 2
// channels. With nothing remembered, t1 wins on rate class (why 7). A remembered choice leaves
// only that sound (why 0).
void TstDefaultVersion::rememberedDiscWays()
{
    const QString dvdDir = u"@1/dvd"_s;
    const QJsonArray sounds{QJsonObject{{u"key"_s, u"t1"_s}, {u"rate"_s, 96000}, {u"bits"_s, 24}, {u"ch"_s, 6}},
                            QJsonObject{{u"key"_s, u"t2"_s}, {u"rate"_s, 48000}, {u"bits"_s, 16}, {u"ch"_s, 2}}};
    Folder dvd{dvdDir};
    dvd.badge = u"DVD-A"_s;
    dvd.tracklist = firstTrackOnly({{u"dvda"_s, true}, {u"ways"_s, 2}, {u"iso"_s, u"disc.iso"_s}, {u"sounds"_s, sounds}});
    add(dvd);
    fam::DefaultVersion d = pick();
    QCOMPARE(d.wayKey, u"t1"_s);
    QCOMPARE(d.why, 7);

    // The choice is remembered under the ISO's absolute path. The path is resolved in the same way
    // for the check.
    const QString iso = quenlet::libint::trackPathFor(dvdDir, u"disc.iso"_s);
    QVERIFY(iso.startsWith(m_home->music()));
    quenlet::Settings().setValue(dvdaudio::choiceKey(iso), u"t2"_s);
    d = pick();
    QCOMPARE(d.wayKey, u"t2"_s);
    QCOMPARE(d.why, 0);
    // A remembered key that names no sound keeps them all.
    quenlet::Settings().setValue(dvdaudio::choiceKey(iso), u"t9"_s);
    QCOMPARE(pick().wayKey, u"t1"_s);

    // A Blu-ray disc: the remembered stream of its record.
    QCOMPARE(run(db(), u"DELETE FROM albums"_s), QString());
    QCOMPARE(run(db(), u"DELETE FROM enrich_album"_s), QString());
    Folder bd{u"@1/bd"_s};
    bd.badge = u"Blu-ray"_s;
    bd.tracklist = firstTrackOnly({{u"bdDisc"_s, u"."_s}, {u"record"_s, 1}, {u"sounds"_s, sounds}});
    add(bd);
    QCOMPARE(pick().wayKey, u"t1"_s);
    // Blu-ray choices are remembered per disc path and record number. The folder's record is 1, so
    // the choice remembered for record 0 does not change it.
    bluray::rememberStreamKey(quenlet::libint::trackPathFor(u"@1/bd"_s, u"."_s), 1, u"t2"_s);
    QCOMPARE(pick().wayKey, u"t2"_s);
    bluray::rememberStreamKey(quenlet::libint::trackPathFor(u"@1/bd"_s, u"."_s), 0, u"t1"_s);
    QCOMPARE(pick().wayKey, u"t2"_s);

    // A disc without sounds gives one placeholder sound.
    QCOMPARE(run(db(), u"UPDATE albums SET tracklist='[]' WHERE dir='@1/bd'"_s), QString());
    d = pick();
    QVERIFY(d.found);
    QVERIFY(d.wayKey.isEmpty());
}

// A part of a set opens itself, even when another part is the family's default. A whole record
// opens its family's default. partRangeOf gives a folder's first and last part, or (-1, -1) for an
// unknown folder.
void TstDefaultVersion::folderToOpen()
{
    Folder cd1{u"@1/set/CD1"_s};
    cd1.mbid = u"box"_s;
    cd1.partFirst = cd1.partLast = 1;
    cd1.partOf = 2;
    cd1.firstSeen = 9;
    add(cd1);
    Folder cd2 = cd1;
    cd2.dir = u"@1/set/CD2"_s;
    cd2.partFirst = cd2.partLast = 2;
    cd2.firstSeen = 1;
    add(cd2);
    QCOMPARE(pick().dir, u"@1/set/CD1"_s);
    // CD 2 opens itself, not the default version of another part.
    QCOMPARE(fam::versionToShow(db(), u"@1/set/CD2"_s, u"rg:1"_s, {}), u"@1/set/CD2"_s);
    QCOMPARE(fam::versionToShow(db(), u"@1/set/CD1"_s, u"rg:1"_s, {}), u"@1/set/CD1"_s);
    QCOMPARE(fam::versionToShow(db(), u"@1/set/CD2"_s, QString(), {}), u"@1/set/CD2"_s);
    QCOMPARE(fam::partRangeOf(db(), u"@1/set/CD2"_s), qMakePair(2, 2));
    QCOMPARE(fam::partRangeOf(db(), u"@1/none"_s), qMakePair(-1, -1));

    // Two whole records: either opens the default.
    QCOMPARE(run(db(), u"DELETE FROM albums"_s), QString());
    QCOMPARE(run(db(), u"DELETE FROM enrich_album"_s), QString());
    Folder old{u"@1/old"_s};
    add(old);
    Folder remaster{u"@1/remaster"_s};
    remaster.badge = u"96kHz"_s;
    add(remaster);
    QCOMPARE(fam::versionToShow(db(), u"@1/old"_s, u"rg:1"_s, {}), u"@1/remaster"_s);
    // Family rg:7 has no folders, so the asked folder opens itself.
    QCOMPARE(fam::versionToShow(db(), u"@1/old"_s, u"rg:7"_s, {}), u"@1/old"_s);
}

void TstDefaultVersion::failedRead()
{
    add({u"@1/a"_s});
    // Renaming the column makes the read query fail. defaultVersion prints the warning and reports
    // that nothing was found.
    QCOMPARE(run(db(), u"ALTER TABLE enrich_album RENAME COLUMN not_all_here TO gone"_s), QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] default version failed: "_s));
    QVERIFY(!pick().found);
}

QTEST_GUILESS_MAIN(TstDefaultVersion)
#include "tst_defaultversion.moc"
