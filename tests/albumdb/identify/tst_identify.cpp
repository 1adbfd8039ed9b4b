// The whole ladder for one folder on the generator's database, with fixture releases of its own on
// top: which rule decides, and the verdict and kind it gives.

#include "identfixture.h"

#include "albumdb/identify/identify.h"
#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;

namespace {

struct Fixture
{
    qint64 id;
    QString artist;
    QString title;
    QList<int> lengths;
    QStringList titles;
    QString discs;
};

// Builds a UUID-shaped string whose last group is the id zero-padded to 12 digits, so 900001 gives
// "00000000-0000-4000-8000-000000900001"; rowsOf uses id + 500000 for the album so an album's gid
// never equals its release's.
QString gidOf(qint64 id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Each length becomes two bytes, low byte first, written as hex inside an SQL blob literal; 402 is
// 0x0192, so it adds "9201". Only values 0 to 65535 survive the two masks.
QString hexOf(const QList<int> &lengths)
{
    QString hex;
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

// Doubles every single quote so the text can sit inside an SQL string literal, so "O'Hara" becomes
// 'O''Hara'; the parameter is taken by value, so the caller's string is left as it was.
QString quoted(QString text)
{
    return u"'"_s + text.replace(u'\'', u"''"_s) + u"'"_s;
}

// Each fixture becomes three rows that share one id: an album, a release of that album whose dur
// is the sum of the lengths, and a tracklist whose discs field defaults to the track count ("10"
// for ten lengths) unless the fixture gives a split such as "5,5,5".
QStringList rowsOf(const QList<Fixture> &fixtures)
{
    QStringList rows;
    for (const Fixture &f : fixtures) {
        int total = 0;
        for (int s : f.lengths)
            total += s;
        rows << u"insert into album(id, gid, title, artist, type, first_year, stypes) values (%1, %2, %3, %4, 1, "
                u"2001, 0)"_s.arg(f.id)
                    .arg(quenlet::testing::gidLiteral(gidOf(f.id + 500000)), quoted(f.title), quoted(f.artist));
        rows << u"insert into release(id, gid, album, artist, title, ntracks, date, art, status, formats, dur) values "
                u"(%1, %2, %1, %3, %4, %5, '2001-05-01', 0, 1, '', %6)"_s.arg(f.id)
                    .arg(quenlet::testing::gidLiteral(gidOf(f.id)), quoted(f.artist), quoted(f.title))
                    .arg(f.lengths.size())
                    .arg(total);
        rows << u"insert into tracklist(id, secs, discs, titles) values (%1, %2, '%3', %4)"_s.arg(f.id)
                    .arg(hexOf(f.lengths), f.discs.isEmpty() ? QString::number(f.lengths.size()) : f.discs,
                         quoted(f.titles.join(quenlet::testing::titleSeparator)));
    }
    return rows;
}

// Gives stem-and-number titles from 1 to n, so ("Vellum", 3) gives "Vellum 1", "Vellum 2", "Vellum
// 3".
QStringList numbered(const QString &stem, int n)
{
    QStringList names;
    for (int i = 1; i <= n; ++i)
        names << u"%1 %2"_s.arg(stem).arg(i);
    return names;
}

// Bound to release 900001 in initTestCase, so a folder that carries it should be named by the disc
// id alone.
const QString discId = u"QuenletDiscIdOfTwentyEight__"_s;
const QStringList zephyrTitles{u"Glassy Fjordlight"_s,  u"Wandering Pellucid"_s, u"Cobalt Sarabande"_s,
                               u"Thistledown Waltz"_s,  u"Orrery of Dusk"_s,     u"Lanternfish Hymn"_s,
                               u"Brackish Nocturne"_s,  u"Quillwort Reverie"_s,  u"Saltmarsh Canticle"_s,
                               u"Umberlight Farewell"_s};
// Ten distinct lengths for 900001; closedMatcherAnswersNothing also passes them, together with the
// disc id.
const QList<int> spread10{95, 402, 188, 275, 333, 141, 367, 222, 451, 309};
const QList<int> six{150, 320, 210, 290, 180, 250};
const QList<int> five{101, 203, 305, 407, 509};
const QList<int> three{181, 242, 303};
const QList<int> eight{300, 410, 250, 330, 280, 390, 260, 320};
const QList<int> box{211, 187, 263, 199, 241, 176, 228, 254, 193, 217, 269, 182, 238, 206, 251};

// Each fixture serves ladder rows: 900001 the disc id and tag rows, 900002 the six-lengths row,
// 900003 the three-lengths row, 900004 and 900005 share the title "Brindlemoor" under two artists,
// 900006 is a three-disc box of five tracks each, 900007 has Greek names for the Latin-tags row,
// 900008 gives the values shuffled8 reorders, and 900009 the five lengths whose names disagree.
const QList<Fixture> fixtures{
    {900001, u"Quorvath Ensemble"_s, u"Zephyrine Lullabies"_s, spread10, zephyrTitles, {}},
    {900002, u"Harrowgate Vellum"_s, u"Six Wired Moons"_s, six, numbered(u"Vellum"_s, 6), {}},
    {900003, u"Pellinore Stask"_s, u"Threefold Hush"_s, three, numbered(u"Hush"_s, 3), {}},
    {900004, u"Kestrava Lune"_s, u"Brindlemoor"_s, {301, 122, 433, 214, 355, 176, 287, 398, 239}, numbered(u"Moor"_s, 9), {}},
    {900005, u"Odrik Pellam"_s, u"Brindlemoor"_s, {131, 442, 223, 364, 185, 296, 317, 248, 409}, numbered(u"Bramble"_s, 9), {}},
    {900006, u"Merrow Tandis"_s, u"Halvoric Chronicles"_s, box, numbered(u"Chronicle"_s, 15), u"5,5,5"_s},
    {900007, u"Νίκος Καρβέλας"_s, u"Θαλασσινά Όνειρα"_s, {191, 372, 233, 314, 255, 436, 177, 298}, numbered(u"Θάλασσα"_s, 8), {}},
    {900008, u"Fenwick Oradel"_s, u"Eightfold Drift"_s, eight, numbered(u"Drift"_s, 8), {}},
    {900009, u"Tobrin Vask"_s, u"Glimmerfen"_s, five, numbered(u"Fen"_s, 5), {}},
};

} // namespace

class TestIdentify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ladder_data();
    void ladder();
    void closedMatcherAnswersNothing();

private:
    QTemporaryDir m_dir;
    QString m_db;
};

void TestIdentify::initTestCase()
{
    // Everything below lives in this temporary folder, so each run starts from a new database.
    QVERIFY(m_dir.isValid());
    m_db = m_dir.filePath(u"albums.db"_s);
    quenlet::testing::AlbumDbOptions options;
    options.releases = 400;
    // Folded under other rules, so the non-Latin index is written here.
    options.fold = u"other-rules"_s;
    QString error;
    QVERIFY2(quenlet::testing::writeAlbumDb(m_db, options, &error), qPrintable(error));
    QStringList rows = rowsOf(fixtures);
    // The fixture rows go in after the generated database is written and before any index is
    // built, so every index below is made over them as well.
    rows << u"insert into discid(release, discid) values (900001, '%1')"_s.arg(discId);
    // Splits release 900006 into three media of five tracks each, matching its "5,5,5" discs
    // field.
    rows << u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (900006, 900006, 1, 0, 5, 1), "
            u"(900006, 900006, 2, 0, 5, 2), (900006, 900006, 3, 0, 5, 3)"_s;
    QVERIFY2(quenlet::testing::runSql(m_db, rows, &error), qPrintable(error));
    // Builds the lookup indexes once for all cases; ladder then opens its own Matcher on the
    // finished file.
    Matcher m(m_db);
    QVERIFY2(m.isOpen(), qPrintable(m.error()));
    QVERIFY2(m.buildSearchIndex({}, {}, &error), qPrintable(error));
    QVERIFY2(m.buildWordBag({}, {}, &error), qPrintable(error));
    QVERIFY2(m.buildNonLatinIndex({}, &error), qPrintable(error));
    QVERIFY2(m.buildLengthsIndex({}, {}, &error), qPrintable(error));
    QVERIFY2(m.buildBoxIndex({}, {}, &error), qPrintable(error));
}

void TestIdentify::ladder_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QString>("disc");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("release");
    QTest::addColumn<QString>("verdict"); // exact, or a prefix ending with "…"

    // File names follow "01 - Glassy Fjordlight.flac", numbered from 1 and padded to two digits,
    // so track names can be read from the folder.
    QStringList zephyrFiles;
    for (int i = 0; i < zephyrTitles.size(); ++i)
        zephyrFiles << u"%1 - %2.flac"_s.arg(i + 1, 2, 10, QLatin1Char('0')).arg(zephyrTitles.at(i));
    // Takes the second five lengths of the box, {176, 228, 254, 193, 217}, and adds one second to
    // the third, giving 255, so the folder matches disc 2 only within 1 s.
    QList<int> boxDisc2 = box.mid(5, 5);
    boxDisc2[2] += 1;
    // The same eight values as eight, with each neighbouring pair swapped: 300,410 becomes
    // 410,300, and so on.
    QList<int> shuffled8{410, 300, 330, 250, 390, 280, 320, 260};

    // The tags name 900008 and the count says 10, yet the disc id points at 900001 and must win.
    QTest::newRow("disc id decides whatever the tags say")
        << u"Some Folder"_s << QStringList() << u"Eightfold Drift"_s << u"Fenwick Oradel"_s << 10 << discId
        << QList<int>() << 2 << qint64(900001) << u"disc id %1"_s.arg(discId);
    QTest::newRow("six lengths within 5 s before any name")
        << u"Wrong Names"_s << QStringList() << u"Glimmerfen"_s << u"Tobrin Vask"_s << 6 << QString() << six << 2
        << qint64(900002) << u"same lengths…"_s;
    QTest::newRow("three lengths reach no lengths rule")
        << u"Nameless"_s << QStringList() << u"Ottermarsh Sundry"_s << u"Blevin Craw"_s << 3 << QString() << three
        << 0 << qint64(0) << QString();
    QTest::newRow("five lengths whose names disagree become uncertain")
        << u"Ashcombe"_s << QStringList() << u"Ashcombe Rail"_s << u"Delphy Norrow"_s << 5 << QString() << five << 1
        << qint64(900009) << u"…, but the names say another record"_s;
    QTest::newRow("lengths only in another order and no track names")
        << u"Loose"_s << QStringList() << u"Ottermarsh Sundry"_s << u"Blevin Craw"_s << 8 << QString() << shuffled8
        << 0 << qint64(0) << QString();
    QTest::newRow("tags that agree")
        << u"Zephyrine"_s << QStringList() << u"Zephyrine Lullabies"_s << u"Quorvath Ensemble"_s << 10 << QString()
        << QList<int>() << 2 << qint64(900001) << u"name agrees"_s;
    QTest::newRow("track names confirm the named release")
        << u"Zephyrine"_s << zephyrFiles << u"Zephyrine Lullabies"_s << u"Quorvath Ensemble"_s << 10 << QString()
        << QList<int>() << 2 << qint64(900001) << u"same tracks 100%"_s;
    // A release of -1 tells ladder to skip the release check, since either of the two Brindlemoor
    // releases could be named.
    QTest::newRow("two artists carry the title")
        << u"Brindlemoor"_s << QStringList() << u"Brindlemoor"_s << QString() << 9 << QString() << QList<int>()
        << 1 << qint64(-1) << u"1 others match as well"_s;
    QTest::newRow("Latin tags of a Greek release")
        << u"Thalassina"_s << QStringList() << u"Thalassina Oneira"_s << u"Nikos Karvelas"_s << 8 << QString()
        << QList<int>() << 2 << qint64(900007) << u"common writing · …"_s;
    QTest::newRow("one disc of a set, one track 1 s off")
        << u"Halvoric disc 2"_s << QStringList() << QString() << QString() << 5 << QString() << boxDisc2 << 2
        << qint64(900006) << u"disc 2 of 3 in a set, same lengths within 1 s"_s;
    QTest::newRow("nothing the database knows")
        << u"Blank"_s << QStringList() << u"Ottermarsh Sundry"_s << u"Blevin Craw"_s << 7 << QString()
        << QList<int>() << 0 << qint64(0) << QString();
}

void TestIdentify::ladder()
{
    QFETCH(QString, folderName);
    QFETCH(QStringList, files);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(int, tracks);
    QFETCH(QString, disc);
    QFETCH(QList<int>, lengths);
    QFETCH(int, kind);
    QFETCH(qint64, release);
    QFETCH(QString, verdict);

    // The track files are created empty; only their names count, and the QFile closes each one
    // when it leaves scope.
    QTemporaryDir music;
    QVERIFY(music.isValid());
    const QString folder = music.filePath(folderName);
    QVERIFY(QDir().mkpath(folder));
    for (const QString &name : files) {
        QFile f(folder + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    Matcher m(m_db);
    QVERIFY(m.isOpen());
    m.setScripts({1});
    IdentifyTrace trace;
    FolderFacts facts;
    facts.folder = folder;
    facts.title = title;
    facts.artist = artist;
    facts.trackCount = tracks;
    facts.discId = disc;
    facts.lengths = lengths;
    facts.medium = 2;
    // The trace records how much work the ladder did, so the bounds checked below apply to every
    // row.
    const Match match = identifyFolder(m, facts, &trace);
    QCOMPARE(match.kind, kind);
    if (release >= 0)
        QCOMPARE(match.releaseId, release);
    // A verdict ending in "…" is compared as a prefix and one starting with "…" as a suffix, with
    // the ellipsis removed first; any other verdict must match exactly.
    if (verdict.endsWith(u'…'))
        QVERIFY2(match.verdict.startsWith(verdict.chopped(1)), qPrintable(match.verdict));
    else if (verdict.startsWith(u'…'))
        QVERIFY2(match.verdict.endsWith(verdict.mid(1)), qPrintable(match.verdict));
    else
        QCOMPARE(match.verdict, verdict);
    QVERIFY(trace.readings <= 7);
    QVERIFY(trace.mostCandidates <= 400 + 3 * 60);
    // The member form gives the same answer.
    const Match again = m.identify(folder, title, artist, tracks, {}, {}, disc, lengths, 2);
    // Only releaseId and verdict are compared here; kind is not checked a second time.
    QCOMPARE(again.releaseId, match.releaseId);
    QCOMPARE(again.verdict, match.verdict);
}

void TestIdentify::closedMatcherAnswersNothing()
{
    // The file does not exist, so the Matcher stays closed; identify must then return an empty
    // answer even though the disc id and lengths would match 900001.
    Matcher m(m_dir.filePath(u"missing.db"_s));
    QVERIFY(!m.isOpen());
    const Match match = m.identify(m_dir.path(), u"Zephyrine Lullabies"_s, u"Quorvath Ensemble"_s, 10, {}, {},
                                   discId, spread10, 2);
    QCOMPARE(match.kind, 0);
    QVERIFY(match.verdict.isEmpty());
}

QTEST_GUILESS_MAIN(TestIdentify)
#include "tst_identify.moc"
