/*
 * Tests comparison preparation. commonRate picks one playback rate from the picks' probes and the
 * output's rates. matchLevels turns loudness and peaks into per-version gains. prepare resolves
 * picks through the library database, probes and measures each version, aligns the later versions
 * to the first, and delivers exactly one map through its ready sink, either results or a lone
 * "error". runPrep calls prepare on the test thread and collects what the sinks receive. The later
 * slots go through Library: they install preparation, start runs with compareLater, stop them with
 * compareCancel, and watch compareReady, compareProgress and the running counters. This shows that
 * cancelled, superseded or orphaned runs deliver nothing. initTestCase must run first; it
 * redirects the XDG folders into the temporary dir, renders the sine files and writes the fixture
 * database.
 */
#include "analysis/compareprep.h"
#include "comparefixture.h"
#include "library/db.h"
#include "library/library.h"
#include "renders.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <new>

using namespace comparetest;
using quenlet::cmp::Info;

namespace {

// NaN and infinity stand for the loudness and peak of silent or unmeasured versions in the
// matchLevels rows.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets only the rate and the DSD flag; every other field of the Info keeps its default.
Info infoOf(int rate, bool dsd = false)
{
    Info info;
    info.inRate = rate;
    info.dsd = dsd;
    return info;
}

// A pick is the caller's extra keys plus "dir", the album folder to look up in the database; "dir"
// replaces any "dir" already in more.
QVariantMap pick(const char *dir, const QVariantMap &more = {})
{
    QVariantMap p = more;
    p.insert(QStringLiteral("dir"), QString::fromUtf8(dir));
    return p;
}

// Runs one preparation on this thread and answers what it delivered, with the progress it reported.
struct Outcome
{
    // Counts calls of the ready sink; each test expects exactly one.
    int deliveries = 0;
    QVariantMap result;
    // One list per version index 0..2; runPrep drops reports for any other index.
    QList<QList<double>> progress{{}, {}, {}};
};

Outcome runPrep(const quenlet::cmp::PrepRequest &request)
{
    Outcome out;
    // Nothing sets this flag here, so every run goes to its end.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::mutex lock;
    quenlet::cmp::PrepSinks sinks;
    // Appends go under the lock so that overlapping progress calls do not race on the lists.
    sinks.progress = [&](int i, double f) {
        std::lock_guard guard(lock);
        if (i >= 0 && i < 3)
            out.progress[i] << f;
    };
    sinks.ready = [&](const QVariantMap &r) {
        ++out.deliveries;
        out.result = r;
    };
    // The outcome is read as soon as prepare returns, so the tests rely on delivery having
    // happened by then.
    quenlet::cmp::prepare(request, stop, sinks);
    return out;
}

} // namespace

class TestComparePrep : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void commonRate_data();
    void commonRate();
    void matchLevels_data();
    void matchLevels();
    void failures_data();
    void failures();
    void aThrowingStepAnswers();
    void fourPicksCompareThree();
    void sacdPickBuildsItsArea();
    void fullResultOfThreeVersions();
    void performancesGetAWarpingPath();
    void withoutPreparationInstalled();
    void onlyTheLatestDelivers();
    void cancelDuringTheMeasures();
    void libraryGoneWhileAReadHangs();

private:
    // Builds a request against the fixture database with "/page" as the page folder and the play
    // position at 0.
    quenlet::cmp::PrepRequest request(const QVariantList &picks, int pageTrack = 0) const;

    QTemporaryDir dir;
    QString db;
    QString a;  // 5 s, 44.1 kHz
    QString b;  // 5 s, 48 kHz
    QString shortOne; // 1 s
    // 10 s and 40 s of the same tone, used as two performances that no warping path can join.
    QString tenSec;
    QString fortySec;
};

void TestComparePrep::initTestCase()
{
    QVERIFY(dir.isValid());
    // Both XDG paths point into the temporary dir, so the Library in the later slots keeps its
    // database and settings there.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    db = dir.filePath(QStringLiteral("fixture.db"));
    a = dir.filePath(QStringLiteral("a.flac"));
    b = dir.filePath(QStringLiteral("b.flac"));
    shortOne = dir.filePath(QStringLiteral("short.flac"));
    tenSec = dir.filePath(QStringLiteral("ten.flac"));
    fortySec = dir.filePath(QStringLiteral("forty.flac"));
    QVERIFY(sine(a, 440, 5, 44100));
    QVERIFY(sine(b, 440, 5, 48000));
    QVERIFY(sine(shortOne, 440, 1.0, 44100));
    QVERIFY(sine(tenSec, 330, 10, 44100));
    QVERIFY(sine(fortySec, 330, 40, 44100));
    // The page holds Song One at track 0 and Song Two at track 1; pageTrack indexes this list.
    const QJsonArray page{track(a, QStringLiteral("Song One"), QStringLiteral("0:05")),
                          track(b, QStringLiteral("Song Two"), QStringLiteral("3:20"))};
    QVERIFY(putAlbums(db, {{QStringLiteral("/page"), page},
                           {QStringLiteral("/va"), QJsonArray{track(a, QStringLiteral("Song One"), QStringLiteral("0:05"))}},
                           {QStringLiteral("/vb"), QJsonArray{track(b, QStringLiteral("Song One"), QStringLiteral("0:05"))}},
                           // Lacks the page's song but has the one after it.
                           {QStringLiteral("/lacks"), QJsonArray{track(b, QStringLiteral("Song Two"), QStringLiteral("3:20"))}},
                           {QStringLiteral("/gone"), QJsonArray{track(dir.filePath(QStringLiteral("missing.flac")),
                                                                     QStringLiteral("Song One"), QStringLiteral("0:05"))}},
                           {QStringLiteral("/short"), QJsonArray{track(shortOne, QStringLiteral("Song One"), QStringLiteral("0:01"))}},
                           {QStringLiteral("/ten"), QJsonArray{track(tenSec, QStringLiteral("Part"), QStringLiteral("0:10"))}},
                           {QStringLiteral("/forty"), QJsonArray{track(fortySec, QStringLiteral("Part"), QStringLiteral("0:40"))}}}));
}

quenlet::cmp::PrepRequest TestComparePrep::request(const QVariantList &picks, int pageTrack) const
{
    quenlet::cmp::PrepRequest r;
    r.picks = picks;
    r.pageDir = QStringLiteral("/page");
    r.pageTrack = pageTrack;
    r.atMs = 0;
    r.dbPath = db;
    return r;
}

void TestComparePrep::commonRate_data()
{
    QTest::addColumn<QList<Info>>("infos");
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<int>("expected");
    // When the picks mix families, the 44.1 kHz family wins. The answer is its highest listed rate
    // up to a ceiling, which is 352800 for 44.1 and 384000 for 48 when no list is given. For
    // example, 44.1 and 96 kHz with this list give 176400.
    const QList<int> all{44100, 48000, 88200, 96000, 176400, 192000};
    QTest::newRow("44.1 and 96 kHz") << QList<Info>{infoOf(44100), infoOf(96000)} << all << 176400;
    QTest::newRow("48 kHz family only") << QList<Info>{infoOf(48000), infoOf(96000)} << all << 192000;
    QTest::newRow("no list, 44.1") << QList<Info>{infoOf(44100), infoOf(48000)} << QList<int>{} << 352800;
    QTest::newRow("no list, 48") << QList<Info>{infoOf(48000), infoOf(96000)} << QList<int>{} << 384000;
    QTest::newRow("list holds the ceiling") << QList<Info>{infoOf(44100)} << QList<int>{48000, 352800} << 352800;
    QTest::newRow("DSD counts as 44.1") << QList<Info>{infoOf(352800, true), infoOf(48000)} << all << 176400;
    QTest::newRow("44.1 kHz on a 48 kHz output") << QList<Info>{infoOf(44100)} << QList<int>{48000, 96000} << 96000;
    // No listed rate of the family fits: the highest listed rate of any family.
    QTest::newRow("48 kHz list above the ceiling") << QList<Info>{infoOf(48000)} << QList<int>{768000, 44100} << 768000;
    // 0 means no rate; the "no common rate" failure row depends on it.
    QTest::newRow("no rate known") << QList<Info>{infoOf(0), infoOf(0)} << all << 0;
    QTest::newRow("nothing positive listed") << QList<Info>{infoOf(44100)} << QList<int>{0, -1} << 0;
}

void TestComparePrep::commonRate()
{
    QFETCH(QList<Info>, infos);
    QFETCH(QList<int>, rates);
    QFETCH(int, expected);
    QCOMPARE(quenlet::cmp::commonRate(infos, rates), expected);
}

void TestComparePrep::matchLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QList<double>>("lufs");
    QTest::addColumn<QList<double>>("peaks");
    QTest::addColumn<QList<double>>("gains");
    QTest::addColumn<double>("pad");
    QTest::addColumn<bool>("refused");
    // Level 0 lowers the louder version to the quieter one, giving gains of -4 and 0. Level 1
    // raises the quieter one, giving 0 and +4, which is refused when a peak would pass the
    // ceiling. Level 2 takes both to -15, and level 3 leaves them alone. The pad is added to every
    // gain. In the padded row the peaks become -0.1 - 4.1 = -4.2 and -0.2 - 0.1 = -0.3. In
    // "silence padded" they become 0.5 - 0.8 = -0.3, and the silent version gets the same pad.
    const QList<double> loud{-10, -14};
    QTest::newRow("0, no padding") << 0 << loud << QList<double>{-0.1, -3.0} << QList<double>{-4, 0} << 0.0 << false;
    QTest::newRow("1 refused") << 1 << loud << QList<double>{-0.1, -3.0} << QList<double>{0, 4} << 0.0 << true;
    QTest::newRow("2") << 2 << loud << QList<double>{-0.1, -3.0} << QList<double>{-5, -1} << 0.0 << false;
    QTest::newRow("3 untouched") << 3 << loud << QList<double>{-0.1, -3.0} << QList<double>{0, 0} << 0.0 << false;
    QTest::newRow("0 padded, the quiet one too")
        << 0 << loud << QList<double>{-0.1, -0.2} << QList<double>{-4.1, -0.1} << -0.1 << false;
    QTest::newRow("silence keeps 0 before padding")
        << 0 << QList<double>{-10, kNan} << QList<double>{-1.0, -kInf} << QList<double>{0, 0} << 0.0 << false;
    QTest::newRow("silence padded with the rest")
        << 0 << QList<double>{-10, kNan} << QList<double>{0.5, -kInf} << QList<double>{-0.8, -0.8} << -0.8 << false;
    QTest::newRow("no finite loudness") << 0 << QList<double>{kNan, kInf} << QList<double>{1.0, 1.0}
                                        << QList<double>{0, 0} << 0.0 << false;
    QTest::newRow("no finite peak") << 1 << loud << QList<double>{kNan, -kInf} << QList<double>{0, 4} << 0.0 << false;
}

void TestComparePrep::matchLevels()
{
    QFETCH(int, level);
    QFETCH(QList<double>, lufs);
    QFETCH(QList<double>, peaks);
    QFETCH(QList<double>, gains);
    QFETCH(double, pad);
    QFETCH(bool, refused);
    const quenlet::cmp::LevelGains g = quenlet::cmp::matchLevels(level, lufs, peaks);
    QCOMPARE(g.gains.size(), gains.size());
    for (qsizetype i = 0; i < gains.size(); ++i)
        QVERIFY2(std::abs(g.gains.at(i) - gains.at(i)) < 1e-9, qPrintable(QString::number(g.gains.at(i))));
    QVERIFY2(std::abs(g.padDb - pad) < 1e-9, qPrintable(QString::number(g.padDb)));
    QCOMPARE(g.refused, refused);
}

void TestComparePrep::failures_data()
{
    QTest::addColumn<QVariantList>("picks");
    QTest::addColumn<int>("pageTrack");
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<bool>("folderAsDatabase");
    QTest::addColumn<QString>("error"); // a prefix when it ends in ": "
    // Marks a pick as a performance of track 0; performances are compared two at a time.
    const QVariantMap perf{{QStringLiteral("perf"), true}, {QStringLiteral("track"), 0}};
    const QString pickVersions = QStringLiteral("Pick two or three versions to compare.");
    // A folder at the database path makes the library unreadable. With no picks the count is
    // rejected before any read, but a single pick is only rejected after a good read, as the next
    // rows show.
    QTest::newRow("database unreadable") << QVariantList{pick("/va"), pick("/vb")} << 0 << QList<int>{} << true
                                         << QStringLiteral("The library could not be read.");
    QTest::newRow("no picks, database unreadable") << QVariantList{} << 0 << QList<int>{} << true << pickVersions;
    QTest::newRow("one pick, database unreadable") << QVariantList{pick("/va")} << 0 << QList<int>{} << true
                                                   << QStringLiteral("The library could not be read.");
    QTest::newRow("no picks") << QVariantList{} << 0 << QList<int>{} << false << pickVersions;
    QTest::newRow("one version") << QVariantList{pick("/va")} << 0 << QList<int>{} << false << pickVersions;
    QTest::newRow("one performance") << QVariantList{pick("/va", perf)} << 0 << QList<int>{} << false
                                     << QStringLiteral("Pick two performances to compare.");
    // Track 5 is past the page's two tracks, so version A has no song to match.
    QTest::newRow("page track outside") << QVariantList{pick("/va"), pick("/vb")} << 5 << QList<int>{} << false
                                        << QStringLiteral("This song is not in version A.");
    // /lacks has a track 0, but it holds Song Two, not the page's Song One, so B is rejected.
    QTest::newRow("B has only the next song") << QVariantList{pick("/va"), pick("/lacks")} << 0 << QList<int>{}
                                              << false << QStringLiteral("This song is not in version B.");
    QTest::newRow("unknown folder") << QVariantList{pick("/va"), pick("/nowhere")} << 0 << QList<int>{} << false
                                    << QStringLiteral("This song is not in version B.");
    QTest::newRow("performance without a track")
        << QVariantList{pick("/va", perf), pick("/vb", {{QStringLiteral("perf"), true}})} << 0 << QList<int>{} << false
        << QStringLiteral("Performance B could not be found.");
    QTest::newRow("performance track outside")
        << QVariantList{pick("/va", {{QStringLiteral("perf"), true}, {QStringLiteral("track"), 3}}), pick("/vb", perf)}
        << 0 << QList<int>{} << false << QStringLiteral("Performance A could not be found.");
    // The open failure's own text follows the prefix.
    QTest::newRow("file missing") << QVariantList{pick("/gone"), pick("/vb")} << 0 << QList<int>{} << false
                                  << QStringLiteral("Version A could not be opened: ");
    // With no positive rate listed, commonRate answers 0 and preparation stops here.
    QTest::newRow("no common rate") << QVariantList{pick("/va"), pick("/vb")} << 0 << QList<int>{-1, 0} << false
                                    << QStringLiteral("No common rate this output can play.");
    // The one-second file is too short for the chroma read.
    QTest::newRow("chroma fails") << QVariantList{pick("/short", perf), pick("/va", perf)} << 0 << QList<int>{44100}
                                  << false << QStringLiteral("Performance A could not be read: ");
    QTest::newRow("no path between the performances")
        << QVariantList{pick("/ten", perf), pick("/forty", perf)} << 0 << QList<int>{44100} << false
        << QStringLiteral("Could not find the same bars in B and A. They may not be the same music, or one of them "
                          "has more on the track.");
}

void TestComparePrep::failures()
{
    QFETCH(QVariantList, picks);
    QFETCH(int, pageTrack);
    QFETCH(QList<int>, rates);
    QFETCH(bool, folderAsDatabase);
    QFETCH(QString, error);
    quenlet::cmp::PrepRequest r = request(picks, pageTrack);
    r.rates = rates;
    // Creating a directory where the database file should be makes it unreadable.
    if (folderAsDatabase) {
        r.dbPath = dir.filePath(QStringLiteral("folder.db"));
        QVERIFY(QDir().mkpath(r.dbPath));
    }
    const Outcome out = runPrep(r);
    QCOMPARE(out.deliveries, 1);
    // A failure delivers a map holding only "error".
    QCOMPARE(out.result.size(), 1);
    const QString got = out.result.value(QStringLiteral("error")).toString();
    if (error.endsWith(QLatin1String(": ")))
        QVERIFY2(got.startsWith(error) && got.size() > error.size(), qPrintable(got));
    else
        QCOMPARE(got, error);
}

void TestComparePrep::aThrowingStepAnswers()
{
    const QVariantMap perf{{QStringLiteral("perf"), true}, {QStringLiteral("track"), 0}};
    quenlet::cmp::PrepRequest r = request({pick("/va", perf), pick("/vb", perf)});
    r.rates = {44100};
    // The hook throws during the chroma step; prepare still delivers exactly once, with the
    // generic message. It is cleared again before any check, so later slots run without it.
    quenlet::cmp::setChromaHookForTest([] { throw std::bad_alloc(); });
    const Outcome out = runPrep(r);
    quenlet::cmp::setChromaHookForTest({});
    QCOMPARE(out.deliveries, 1);
    QCOMPARE(out.result, (QVariantMap{{QStringLiteral("error"), QStringLiteral("The comparison could not be prepared.")}}));
}

void TestComparePrep::fourPicksCompareThree()
{
    // Four picks are given, but only the first three become versions, and only their progress
    // lists fill.
    quenlet::cmp::PrepRequest r = request({pick("/va"), pick("/vb"), pick("/va"), pick("/vb")});
    r.rates = {44100, 48000};
    r.atMs = 1234;
    const Outcome out = runPrep(r);
    QCOMPARE(out.deliveries, 1);
    QVERIFY2(!out.result.contains(QStringLiteral("error")), qPrintable(out.result.value(QStringLiteral("error")).toString()));
    QCOMPARE(out.result.value(QStringLiteral("versions")).toList().size(), 3);
    // A is 44.1 kHz and B is 48 kHz. The 44.1 family wins, and 44100 is its only listed rate.
    QCOMPARE(out.result.value(QStringLiteral("rate")).toInt(), 44100);
    QCOMPARE(out.result.value(QStringLiteral("atMs")).toLongLong(), 1234);
    // "perf" appears in the result only when performances are compared.
    QVERIFY(!out.result.contains(QStringLiteral("perf")));
    const QVariantMap first = out.result.value(QStringLiteral("versions")).toList().first().toMap();
    // The first version is the reference: zero lag and always aligned.
    QCOMPARE(first.value(QStringLiteral("lag")).toLongLong(), 0);
    QCOMPARE(first.value(QStringLiteral("aligned")).toBool(), true);
    QCOMPARE(first.value(QStringLiteral("sameSong")).toBool(), true);
    QCOMPARE(first.value(QStringLiteral("job")).toMap().value(QStringLiteral("path")).toString(), a);
    QVERIFY(!first.contains(QStringLiteral("alignError")));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(out.progress[i].last(), 1.0);
}

void TestComparePrep::sacdPickBuildsItsArea()
{
    const QString iso = dir.filePath(QStringLiteral("disc.iso"));
    QCOMPARE(ttest::makeSacd(iso, {150, 150}, nullptr, {150, 150}), QString());
    QJsonObject song = track(iso, QStringLiteral("Song One"), QStringLiteral("0:02"));
    song.insert(QStringLiteral("sacd"), true);
    song.insert(QStringLiteral("track"), 1);
    QVERIFY(putAlbums(db, {{QStringLiteral("/sacd"), QJsonArray{song}}}));
    // The way key's number picks the disc area: "sacd/1" is the multichannel area and "sacd/0" the
    // stereo one, as isoArea in the result shows.
    const QVariantMap multi{{QStringLiteral("wayKind"), QStringLiteral("sacd")}, {QStringLiteral("wayKey"), QStringLiteral("sacd/1")}};
    const QVariantMap stereo{{QStringLiteral("wayKind"), QStringLiteral("sacd")}, {QStringLiteral("wayKey"), QStringLiteral("sacd/0")}};
    quenlet::cmp::PrepRequest r = request({pick("/sacd", multi), pick("/sacd", stereo)});
    r.pageDir = QStringLiteral("/sacd");
    r.rates = {44100, 88200};
    const Outcome out = runPrep(r);
    QVERIFY2(!out.result.contains(QStringLiteral("error")), qPrintable(out.result.value(QStringLiteral("error")).toString()));
    const QVariantList versions = out.result.value(QStringLiteral("versions")).toList();
    QCOMPARE(versions.at(0).toMap().value(QStringLiteral("job")).toMap().value(QStringLiteral("isoArea")).toInt(), 1);
    QCOMPARE(versions.at(0).toMap().value(QStringLiteral("channels")).toInt(), 6);
    QCOMPARE(versions.at(0).toMap().value(QStringLiteral("dsd")).toBool(), true);
    QCOMPARE(versions.at(1).toMap().value(QStringLiteral("job")).toMap().value(QStringLiteral("isoArea")).toInt(), 0);
    QCOMPARE(versions.at(1).toMap().value(QStringLiteral("channels")).toInt(), 2);
    // DSD counts as the 44.1 family, and 88200 is that family's highest listed rate.
    QCOMPARE(out.result.value(QStringLiteral("rate")).toInt(), 88200);
}

void TestComparePrep::fullResultOfThreeVersions()
{
    const QString renders = renders::folder();
    QVERIFY(!renders.isEmpty());
    const QString fa = dir.filePath(QStringLiteral("A.flac"));
    const QString fb = dir.filePath(QStringLiteral("B.flac"));
    const QString fc = dir.filePath(QStringLiteral("C.mp3"));
    // A is the render at 44.1 kHz, 16 bits; B is the same render delayed 1.5 s at 96 kHz, 32 bits;
    // C is a different mix encoded as MP3.
    QVERIFY(loudtest::ffmpeg({QStringLiteral("-i"), renders + QStringLiteral("/a.flac"), QStringLiteral("-ar"),
                              QStringLiteral("44100"), QStringLiteral("-sample_fmt"), QStringLiteral("s16"), fa}));
    QVERIFY(loudtest::ffmpeg({QStringLiteral("-i"), renders + QStringLiteral("/a.flac"), QStringLiteral("-af"),
                              QStringLiteral("adelay=1500|1500"), QStringLiteral("-ar"), QStringLiteral("96000"),
                              QStringLiteral("-sample_fmt"), QStringLiteral("s32"), fb}));
    QVERIFY(loudtest::ffmpeg({QStringLiteral("-i"), renders + QStringLiteral("/mix700.flac"), QStringLiteral("-c:a"),
                              QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k"), fc}));
    QVERIFY(putAlbums(db, {{QStringLiteral("/A"), QJsonArray{track(fa, QStringLiteral("Song One"), QStringLiteral("1:40"))}},
                           {QStringLiteral("/B"), QJsonArray{track(fb, QStringLiteral("Song One"), QStringLiteral("1:42"))}},
                           {QStringLiteral("/C"), QJsonArray{track(fc, QStringLiteral("Song One"), QStringLiteral("1:40"))}}}));
    quenlet::cmp::PrepRequest r = request({pick("/A"), pick("/B"), pick("/C")});
    r.pageDir = QStringLiteral("/A");
    r.atMs = 30000;
    r.rates = {44100, 48000, 96000};
    const Outcome out = runPrep(r);
    QCOMPARE(out.deliveries, 1);
    const QVariantMap result = out.result;
    QVERIFY2(!result.contains(QStringLiteral("error")), qPrintable(result.value(QStringLiteral("error")).toString()));
    // B's 96 kHz puts the 48 family beside A's 44.1, so the 44.1 family wins and 44100 is its
    // highest listed rate.
    QCOMPARE(result.value(QStringLiteral("rate")).toInt(), 44100);
    QCOMPARE(result.value(QStringLiteral("atMs")).toLongLong(), 30000);
    const QVariantList versions = result.value(QStringLiteral("versions")).toList();
    QCOMPARE(versions.size(), 3);
    // Every version carries these keys; the alignment keys appear only on versions after the
    // first.
    const QStringList common{QStringLiteral("dir"), QStringLiteral("track"), QStringLiteral("sameSong"), QStringLiteral("lag"), QStringLiteral("slope"), QStringLiteral("aligned"), QStringLiteral("job"), QStringLiteral("inRate"), QStringLiteral("dsd"), QStringLiteral("channels"), QStringLiteral("lufs"), QStringLiteral("peakDb"), QStringLiteral("durMs")};
    const QStringList alignKeys{QStringLiteral("inverted"), QStringLiteral("drift"), QStringLiteral("beat"), QStringLiteral("mixDiffers"), QStringLiteral("ambiguous"), QStringLiteral("driftMsPerMin"), QStringLiteral("alignPeak"), QStringLiteral("alignSecond"), QStringLiteral("alignError")};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap v = versions.at(i).toMap();
        QStringList keys = common + (i > 0 ? alignKeys : QStringList{});
        keys.sort();
        QStringList got = v.keys();
        got.sort();
        QCOMPARE(got, keys);
        QCOMPARE(v.value(QStringLiteral("channels")).toInt(), 2);
        QVERIFY(std::isfinite(v.value(QStringLiteral("lufs")).toDouble()));
        // B is A delayed 1.5 s, C the other mix 0.7 s later.
        const qint64 durA = versions.at(0).toMap().value(QStringLiteral("durMs")).toLongLong();
        QVERIFY(durA > 99000);
        // Each length must match A's plus its added delay within 150 ms: 1500 for B, 700 for C.
        QVERIFY2(std::abs(v.value(QStringLiteral("durMs")).toLongLong() - durA - (i == 1 ? 1500 : i == 2 ? 700 : 0)) < 150,
                 qPrintable(QString::number(v.value(QStringLiteral("durMs")).toLongLong())));
        QCOMPARE(out.progress[i].last(), 1.0);
        for (qsizetype k = 1; k < out.progress[i].size(); ++k)
            QVERIFY(out.progress[i][k] >= out.progress[i][k - 1]);
    }
    QCOMPARE(versions.at(0).toMap().value(QStringLiteral("inRate")).toInt(), 44100);
    QCOMPARE(versions.at(1).toMap().value(QStringLiteral("inRate")).toInt(), 96000);
    const QVariantMap vb = versions.at(1).toMap();
    QVERIFY2(vb.value(QStringLiteral("aligned")).toBool(), qPrintable(vb.value(QStringLiteral("alignError")).toString()));
    // Lag is counted in frames at the common rate: 1.5 s × 44100 = 66150.
    QVERIFY2(std::abs(vb.value(QStringLiteral("lag")).toLongLong() - 66150) <= 1,
             qPrintable(QString::number(vb.value(QStringLiteral("lag")).toLongLong())));
    const QVariantMap vc = versions.at(2).toMap();
    QVERIFY(vc.value(QStringLiteral("beat")).toBool());
    QVERIFY(vc.value(QStringLiteral("mixDiffers")).toBool());

    QList<double> lufs;
    QList<double> peaks;
    for (const QVariant &v : versions) {
        lufs << v.toMap().value(QStringLiteral("lufs")).toDouble();
        peaks << v.toMap().value(QStringLiteral("peakDb")).toDouble();
    }
    // The result keys gains, pad and refusal by level "0".."3". Each must equal matchLevels on the
    // delivered lufs and peaks exactly.
    for (int level = 0; level <= 3; ++level) {
        const quenlet::cmp::LevelGains g = quenlet::cmp::matchLevels(level, lufs, peaks);
        const QString l = QString::number(level);
        const QVariantList gains = result.value(QStringLiteral("gains")).toMap().value(l).toList();
        QCOMPARE(gains.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(gains.at(i).toDouble(), g.gains.at(i));
        QCOMPARE(result.value(QStringLiteral("padDb")).toMap().value(l).toDouble(), g.padDb);
        QCOMPARE(result.value(QStringLiteral("refused")).toMap().value(l).toBool(), g.refused);
    }
}

void TestComparePrep::performancesGetAWarpingPath()
{
    const QString renders = renders::folder();
    QVERIFY(!renders.isEmpty());
    QVERIFY(putAlbums(db, {{QStringLiteral("/p1"), QJsonArray{track(renders + QStringLiteral("/perf1.flac"), QStringLiteral("I"), QString())}},
                           {QStringLiteral("/p2"), QJsonArray{track(renders + QStringLiteral("/perf2.flac"), QStringLiteral("I"), QString())}}}));
    const QVariantMap perf{{QStringLiteral("perf"), true}, {QStringLiteral("track"), 0}};
    quenlet::cmp::PrepRequest r = request({pick("/p1", perf), pick("/p2", perf)});
    r.pageDir = QStringLiteral("/p1");
    r.rates = {48000};
    const Outcome out = runPrep(r);
    QVERIFY2(!out.result.contains(QStringLiteral("error")), qPrintable(out.result.value(QStringLiteral("error")).toString()));
    QCOMPARE(out.result.value(QStringLiteral("perf")).toBool(), true);
    const QVariantMap pa = out.result.value(QStringLiteral("versions")).toList().at(0).toMap();
    const QVariantMap pb = out.result.value(QStringLiteral("versions")).toList().at(1).toMap();
    // For performances only the later version carries a warping path. It starts at (0, 0), stands
    // in for a lag of 0, and leaves out the beat flag.
    QVERIFY(!pa.contains(QStringLiteral("warp")));
    QCOMPARE(pa.value(QStringLiteral("aligned")).toBool(), true);
    QCOMPARE(pb.value(QStringLiteral("perf")).toBool(), true);
    QCOMPARE(pb.value(QStringLiteral("lag")).toLongLong(), 0);
    QVERIFY(pb.value(QStringLiteral("warpCost")).toDouble() < 1.0);
    const QVariantList warp = pb.value(QStringLiteral("warp")).toList();
    QVERIFY(warp.size() > 10);
    QCOMPARE(warp.first().toList(), (QVariantList{0.0, 0.0}));
    QVERIFY(!pb.contains(QStringLiteral("beat")));
}

void TestComparePrep::withoutPreparationInstalled()
{
    // No install on this Library, so compareLater answers with the generic error. The cancel just
    // before does not suppress that answer.
    Library library;
    QSignalSpy ready(&library, &Library::compareReady);
    library.compareLater({pick("/va"), pick("/vb")}, QStringLiteral("/page"), 0, 0, {});
    library.compareCancel();
    QVERIFY(ready.wait(30000));
    QCOMPARE(ready.first().first().toMap(),
             (QVariantMap{{QStringLiteral("error"), QStringLiteral("The comparison could not be prepared.")}}));
}

void TestComparePrep::onlyTheLatestDelivers()
{
    Library library;
    // Connects preparation to this Library; the following slots depend on it.
    quenlet::cmp::install(library);
    QVERIFY(putAlbums(libraryDbPath(), {{QStringLiteral("/page"), QJsonArray{track(a, QStringLiteral("Song One"), QStringLiteral("0:05"))}},
                                         {QStringLiteral("/va"), QJsonArray{track(a, QStringLiteral("Song One"), QStringLiteral("0:05"))}},
                                         {QStringLiteral("/vb"), QJsonArray{track(b, QStringLiteral("Song One"), QStringLiteral("0:05"))}}}));
    QSignalSpy ready(&library, &Library::compareReady);
    QSignalSpy progress(&library, &Library::compareProgress);
    const QVariantList picks{pick("/va"), pick("/vb")};
    // The first finishes and queues its result before the second is asked for.
    library.compareLater(picks, QStringLiteral("/page"), 0, 1111, {44100});
    QElapsedTimer clock;
    clock.start();
    while (quenlet::cmp::preparationsRunningForTest() > 0 || library.comparesRunning() > 0) {
        QVERIFY(clock.elapsed() < 60000);
        QThread::yieldCurrentThread();
    }
    // No signal has arrived yet because events have not been processed; the first run's queued
    // result must then be dropped.
    QVERIFY(progress.isEmpty() && ready.isEmpty());
    library.compareLater(picks, QStringLiteral("/page"), 0, 2222, {44100});
    QVERIFY(ready.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(library.comparesRunning(), 0, 30000);
    // Flushes queued signals so the counts below see everything that was emitted.
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().first().toMap().value(QStringLiteral("atMs")).toLongLong(), 2222);
    // Every progress report is the second run's: each version's ends at 1.0 exactly once.
    int ends = 0;
    for (const QList<QVariant> &p : progress)
        ends += p.at(1).toDouble() == 1.0 ? 1 : 0;
    QCOMPARE(ends, 2);
}

void TestComparePrep::cancelDuringTheMeasures()
{
    const QString renders = renders::folder();
    QVERIFY(!renders.isEmpty());
    Library library;
    quenlet::cmp::install(library);
    const QString song = renders + QStringLiteral("/a.flac");
    QVERIFY(putAlbums(libraryDbPath(), {{QStringLiteral("/long"), QJsonArray{track(song, QStringLiteral("Song"), QStringLiteral("1:40"))}}}));
    QSignalSpy ready(&library, &Library::compareReady);
    QSignalSpy progress(&library, &Library::compareProgress);
    // At 352.8 kHz the measures take long enough to be stopped midway.
    library.compareLater({pick("/long"), pick("/long")}, QStringLiteral("/long"), 0, 0, {});
    QVERIFY(progress.wait(60000));
    // Cancels after the first progress report. No result may arrive, and no progress may reach
    // 1.0.
    library.compareCancel();
    QTRY_COMPARE_WITH_TIMEOUT(library.comparesRunning(), 0, 30000);
    QCOMPARE(quenlet::cmp::preparationsRunningForTest(), 0);
    QCoreApplication::processEvents();
    QVERIFY(ready.isEmpty());
    for (const QList<QVariant> &p : progress)
        QVERIFY(p.at(1).toDouble() < 1.0);
}

void TestComparePrep::libraryGoneWhileAReadHangs()
{
    const QString fifo = dir.filePath(QStringLiteral("held.flac"));
    // A named pipe blocks any reader until a writer opens it, which holds the preparation's read.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // With a 200 ms wait, destroying the library returns while the read still hangs, as the
    // running count of 1 after reset shows.
    Library::setCompareWaitForTest(std::chrono::milliseconds(200));
    auto library = std::make_unique<Library>();
    quenlet::cmp::install(*library);
    QVERIFY(putAlbums(libraryDbPath(), {{QStringLiteral("/held"), QJsonArray{track(fifo, QStringLiteral("Song One"), QStringLiteral("0:05"))}},
                                         {QStringLiteral("/vb"), QJsonArray{track(b, QStringLiteral("Song One"), QStringLiteral("0:05"))}}}));
    QSignalSpy ready(library.get(), &Library::compareReady);
    library->compareLater({pick("/held"), pick("/vb")}, QStringLiteral("/vb"), 0, 0, {});
    // The writer's end opens once the preparation reads; it gets a FLAC header and nothing more.
    int writer = -1;
    QElapsedTimer clock;
    clock.start();
    // Under POSIX, a non-blocking open for writing fails until a reader has the pipe open, so
    // success means the preparation has started reading.
    while ((writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK)) < 0) {
        QVERIFY(clock.elapsed() < 30000);
        QThread::yieldCurrentThread();
    }
    QFile header(a);
    QVERIFY(header.open(QIODevice::ReadOnly));
    // 42 bytes are the 4-byte marker, a 4-byte block header and the 34-byte STREAMINFO.
    const QByteArray head = header.read(42); // "fLaC" and the stream info block
    QCOMPARE(::write(writer, head.constData(), head.size()), head.size());
    QCOMPARE(quenlet::cmp::preparationsRunningForTest(), 1);
    library.reset();
    QCOMPARE(quenlet::cmp::preparationsRunningForTest(), 1);
    ::close(writer);
    // Released: every later opening of the pipe finds a writer that has nothing more to give.
    clock.restart();
    while (quenlet::cmp::preparationsRunningForTest() > 0) {
        QVERIFY(clock.elapsed() < 30000);
        // Each later open of the pipe for reading would block again, so a writer is opened and
        // closed to let it through.
        const int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            ::close(w);
        QThread::yieldCurrentThread();
    }
    QCoreApplication::processEvents();
    // The run ended after its library was gone, so nothing is delivered.
    QVERIFY(ready.isEmpty());
    // Restores the library's compare wait to 10000 ms.
    Library::setCompareWaitForTest(std::chrono::milliseconds(10000));
}

QTEST_MAIN(TestComparePrep)
#include "tst_compareprep.moc"
