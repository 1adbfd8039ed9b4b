/*
 * Drives the compare machinery directly, with no device. CompareSource maps a reference frame to a
 * version frame through lag, slope and warp, and reports the local pace. CompareRing is a stereo
 * float ring filled by push on the decode side and drained by take on the mixing side, with
 * written and taken counts, a done flag and owed frames. CompareMixer::step mixes one block from
 * all rings into integer output and adds to the clipped and underrun counters; advance and choose
 * are called between steps. compareStart turns a source and a start frame into a decode job with
 * lead silence or skipped frames, which runCompareDecode writes into a ring.
 */
#include "audio/audioengine.h"
#include "tests/audio/audiofiles.h"

#include <QTemporaryDir>

#include <QTest>

#include <cmath>
#include <thread>

using quenlet::audio::CompareMixer;
using CompareSource = AudioEngine::CompareSource;
using CompareRing = AudioEngine::CompareRing;

// The compare timeline, its rings and the block step, on synthetic versions.
class TestCompareMix : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timeline_data();
    void timeline();
    void takeOwesWhatIsLate_data();
    void takeOwesWhatIsLate();
    void pushStopsOnTheFlag();
    void switchIsARaisedCosineCrossFade();
    void gainsAndClipping_data();
    void gainsAndClipping();
    void fasterSilentVersionIsSteered();
    void underrunsCountOnlyTheHeard();
    void startOfAVersion_data();
    void startOfAVersion();
    void decodeThreadLeadsAndSkips_data();
    void decodeThreadLeadsAndSkips();
};

namespace {

using Warp = std::vector<std::pair<double, double>>;

// A ring holding frames whose left and right samples are given.
void fill(CompareRing &ring, int64_t frames, float left, float right)
{
    // Interleaved, with left at even positions and right at odd ones.
    std::vector<float> buffer(static_cast<size_t>(frames) * 2);
    for (int64_t k = 0; k < frames; ++k) {
        buffer[size_t(k) * 2] = left;
        buffer[size_t(k) * 2 + 1] = right;
    }
    // The stop flag is never raised, so push is checked only for success.
    std::atomic_bool stop{false};
    // A failing QVERIFY here returns from fill only; the calling test carries on.
    QVERIFY(ring.push(buffer.data(), frames, stop));
}

} // namespace

void TestCompareMix::timeline_data()
{
    QTest::addColumn<qint64>("lag");
    QTest::addColumn<double>("slope");
    QTest::addColumn<Warp>("warp");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("frame");
    QTest::addColumn<double>("pace");
    // A gentle warp with slope 101 / 100, so x = 50 gives 50.5 and a pace of 1.01. Points beyond
    // either end follow the nearest segment: 200 gives 202 and −100 gives −101.
    const Warp gentle{{0, 0}, {100, 101}};
    QTest::addRow("inside a segment") << qint64(0) << 0.0 << gentle << 50.0 << 50.5 << 1.01;
    QTest::addRow("last segment extended") << qint64(0) << 0.0 << gentle << 200.0 << 202.0 << 1.01;
    QTest::addRow("first segment extended") << qint64(0) << 0.0 << gentle << -100.0 << -101.0 << 1.01;
    // Two points at x = 100 make a zero-width segment; past it the frame holds at 150 with a pace
    // of 1.
    QTest::addRow("zero-width last segment")
        << qint64(0) << 0.0 << Warp{{0, 0}, {100, 150}, {100, 160}} << 200.0 << 150.0 << 1.0;
    // With no warp, 1000 × 1.01 + 100 = 1110, and the pace is 1 + slope.
    QTest::addRow("lag and slope") << qint64(100) << 0.01 << Warp{} << 1000.0 << 1110.0 << 1.01;
    // A single point is ignored, so 10 − 5 = 5 comes from the lag alone.
    QTest::addRow("one warp point is no warp") << qint64(-5) << 0.0 << Warp{{0, 7}} << 10.0 << 5.0 << 1.0;
    // The frame still follows the segment while the pace is held back: slope 10 reports 4, and
    // slope 0.01 in the next row reports 0.25.
    QTest::addRow("steep segment limited") << qint64(0) << 0.0 << Warp{{0, 0}, {10, 100}} << 5.0 << 50.0 << 4.0;
    QTest::addRow("flat segment limited") << qint64(0) << 0.0 << Warp{{0, 0}, {100, 1}} << 50.0 << 0.5 << 0.25;
}

void TestCompareMix::timeline()
{
    QFETCH(qint64, lag);
    QFETCH(double, slope);
    QFETCH(Warp, warp);
    QFETCH(double, x);
    QFETCH(double, frame);
    QFETCH(double, pace);
    CompareSource source;
    source.lag = lag;
    source.slope = slope;
    source.warp = warp;
    QVERIFY(std::abs(source.versionFrame(x) - frame) < 1e-9);
    QVERIFY(std::abs(source.paceAt(x) - pace) < 1e-12);
}

void TestCompareMix::takeOwesWhatIsLate_data()
{
    QTest::addColumn<bool>("done");
    QTest::addRow("decoder still running") << false;
    QTest::addRow("decoder ended") << true;
}

void TestCompareMix::takeOwesWhatIsLate()
{
    QFETCH(bool, done);
    // Room for 2000 frames, more than the 600 pushed in all.
    CompareRing ring(2000);
    std::vector<float> frames(2000);
    // Frame k holds the value k in both channels, so the output shows which source frames were
    // taken.
    for (int k = 0; k < 1000; ++k)
        frames[size_t(k) * 2] = frames[size_t(k) * 2 + 1] = float(k);
    std::atomic_bool stop{false};
    QVERIFY(ring.push(frames.data(), 100, stop));
    ring.done = done;
    std::vector<float> out(441 * 2, 9.0f);
    // Only 100 frames are there, so take returns the 341 missing and fills them with zeros.
    QCOMPARE(ring.take(out.data(), 441), 341);
    QCOMPARE(out[99 * 2], 99.0f);
    QCOMPARE(out[100 * 2], 0.0f);
    QCOMPARE(out[440 * 2 + 1], 0.0f);
    // Frames are owed only while the decoder may still deliver them.
    QCOMPARE(ring.owed, done ? 0 : 341);
    QVERIFY(ring.push(frames.data() + 200, 500, stop)); // frames 100 .. 599
    std::vector<float> next(10 * 2);
    // 500 frames are available, so 10 are taken with none missing.
    QCOMPARE(ring.take(next.data(), 10), 0);
    // A late ring drops the 341 frames it owes, so the version does not fall behind.
    QCOMPARE(next[0], done ? 100.0f : 441.0f);
}

void TestCompareMix::pushStopsOnTheFlag()
{
    CompareRing ring(10);
    std::atomic_bool stop{false};
    // A 10-frame ring accepts exactly 10.
    QVERIFY(ring.push(nullptr, 10, stop));
    stop = true;
    QVERIFY(!ring.push(nullptr, 1, stop)); // full, and told to stop: does not wait
    // The refused push wrote nothing more.
    QCOMPARE(ring.written.load(), 10);
}

void TestCompareMix::switchIsARaisedCosineCrossFade()
{
    const int rate = 4800; // N = 48
    std::vector<CompareSource> sources(2);
    CompareRing a(2000);
    CompareRing b(2000);
    fill(a, 1000, 1.0f, 0.0f);
    fill(b, 1000, 0.0f, 1.0f);
    std::vector<CompareRing *> rings{&a, &b};
    // The last argument is the output bit depth, 32 here; a block is rate / 100 frames.
    CompareMixer mixer(sources, {0, 0}, rate, 0, 0, 32);
    QCOMPARE(mixer.blockFrames(), 48);
    std::vector<int32_t> out(48 * 2);
    std::atomic<int64_t> clipped{0};
    std::atomic<int64_t> underruns{0};
    mixer.step(rings, out.data(), clipped, underruns); // the fade-in block
    // In the fade-in, the first frame is silent and the last is near full scale (2^31). B, which
    // is not chosen, stays at 0.
    QVERIFY(out[0] == 0 && out[1] == 0);
    QVERIFY(out[47 * 2] > 2000000000 && out[47 * 2 + 1] == 0);
    mixer.advance();
    // Version 1 is chosen for the next block, which crossfades from A.
    mixer.choose(1);
    mixer.step(rings, out.data(), clipped, underruns);
    // 2^31, the scale of a 32-bit sample.
    const double full = 2147483648.0;
    for (int k = 0; k < 48; ++k) {
        const double wa = out[size_t(k) * 2] / full;
        const double wb = out[size_t(k) * 2 + 1] / full;
        QVERIFY2(std::abs(wa + wb - 1.0) < 1e-6, qPrintable(QString::number(k)));
        // B's weight is 0.5 − 0.5 cos(π g) with g = (k + 1) / 48. k = 23 gives 0.5, and k = 47
        // gives 1, where A has gone.
        const double g = (k + 1) / 48.0;
        QVERIFY(std::abs(wb - (g >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * g))) < 1e-6);
    }
    QVERIFY(std::abs(out[23 * 2] / full - 0.5) < 1e-6); // halfway: both at 0.5
    QCOMPARE(out[47 * 2], 0);
    // After the crossfade, A's weight is 0.
    QCOMPARE(mixer.weight(0), 0.0f);
    QCOMPARE(clipped.load(), 0);
    QCOMPARE(underruns.load(), 0);
}

void TestCompareMix::gainsAndClipping_data()
{
    QTest::addColumn<double>("gainDb");
    QTest::addColumn<float>("sample");
    QTest::addColumn<int>("bits");
    QTest::addColumn<qint64>("want");
    QTest::addColumn<int>("clippedPerBlock");
    // Samples of 1.2 clip in both channels of all 48 frames, giving 96 per block; exactly 1.0 is
    // not counted.
    QTest::addRow("1.2 to 16 bits is full scale") << 0.0 << 1.2f << 16 << qint64(32767) << 2 * 48;
    QTest::addRow("1.2 to 32 bits is full scale") << 0.0 << 1.2f << 32 << qint64(2147483647) << 2 * 48;
    QTest::addRow("-1.2 to 16 bits") << 0.0 << -1.2f << 16 << qint64(-32768) << 2 * 48;
    QTest::addRow("exactly 1.0 is not clipped") << 0.0 << 1.0f << 16 << qint64(32767) << 0;
    // +6 dB multiplies by 10^0.3, about 1.995, so 0.25 becomes about 16345.
    QTest::addRow("+6 dB") << 6.0 << 0.25f << 16 << qint64(std::lround(0.25 * std::pow(10, 0.3) * 32768)) << 0;
    // Gain stops at +24 dB, a factor of 10^1.2 ≈ 15.85.
    QTest::addRow("+30 dB stops at +24 dB") << 30.0 << 0.01f << 32
                                            << qint64(std::llround(double(0.01f * float(std::pow(10.0, 1.2))) * 2147483648.0))
                                            << 0;
    // 0.04 dB is treated as 0 dB, so 0.5 gives 16384. −20 dB is a factor of 0.1, so 0.5 gives
    // 1638.
    QTest::addRow("below 0.05 dB is unity") << 0.04 << 0.5f << 16 << qint64(16384) << 0;
    QTest::addRow("-20 dB") << -20.0 << 0.5f << 16 << qint64(std::lround(0.05 * 32768)) << 0;
}

void TestCompareMix::gainsAndClipping()
{
    QFETCH(double, gainDb);
    QFETCH(float, sample);
    QFETCH(int, bits);
    QFETCH(qint64, want);
    QFETCH(int, clippedPerBlock);
    std::vector<CompareSource> sources(1);
    sources[0].gainDb = gainDb;
    CompareRing ring(1000);
    fill(ring, 200, sample, sample);
    std::vector<CompareRing *> rings{&ring};
    CompareMixer mixer(sources, {0}, 4800, 0, 0, bits);
    std::vector<int32_t> out(48 * 2);
    std::atomic<int64_t> clipped{0};
    std::atomic<int64_t> underruns{0};
    mixer.step(rings, out.data(), clipped, underruns); // fade-in
    // The fade-in block is discarded and its clip count reset, so only a block at full gain is
    // measured.
    clipped = 0;
    mixer.step(rings, out.data(), clipped, underruns);
    // At 16 bits the buffer holds int16 samples, so index 5 is frame 2's right sample in either
    // layout.
    const qint64 got = bits == 16 ? qint64(reinterpret_cast<int16_t *>(out.data())[5]) : qint64(out[5]);
    // One unit of rounding is allowed.
    QVERIFY2(std::llabs(got - want) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(got).arg(want)));
    QCOMPARE(clipped.load(), clippedPerBlock);
}

void TestCompareMix::fasterSilentVersionIsSteered()
{
    std::vector<CompareSource> sources(2);
    sources[1].slope = 0.01; // the silent version runs 1 % faster
    CompareRing a(20000);
    CompareRing b(20000);
    fill(a, 10000, 0.1f, 0.1f);
    fill(b, 12000, 0.1f, 0.1f);
    std::vector<CompareRing *> rings{&a, &b};
    // At 48000 Hz a block is 480 frames; the 480-entry buffer holds one 16-bit stereo block.
    CompareMixer mixer(sources, {0, 0}, 48000, 0, 0, 16);
    std::vector<int32_t> out(480);
    std::atomic<int64_t> clipped{0};
    std::atomic<int64_t> underruns{0};
    for (int i = 0; i < 20; ++i) {
        mixer.step(rings, out.data(), clipped, underruns);
        mixer.advance();
    }
    // The heard version gives exactly one block per step: 9600 frames.
    QCOMPARE(a.taken.load(), 20 * 480);
    // About N × 1.01 frames a block: it stays on the heard version's musical moment.
    QCOMPARE(b.taken.load(), std::llround(20 * 480 * 1.01));
}

void TestCompareMix::underrunsCountOnlyTheHeard()
{
    std::vector<CompareSource> sources(2);
    CompareRing a(1000);
    CompareRing b(1000);
    std::vector<CompareRing *> rings{&a, &b};
    CompareMixer mixer(sources, {0, 0}, 4800, 0, 0, 16);
    // 48 entries hold one 16-bit block of 48 frames.
    std::vector<int32_t> out(48);
    std::atomic<int64_t> clipped{0};
    std::atomic<int64_t> underruns{0};
    // Both rings are still empty.
    mixer.step(rings, out.data(), clipped, underruns);
    QCOMPARE(underruns.load(), 1); // the heard version is late; the silent one does not count
    a.done = true;
    mixer.step(rings, out.data(), clipped, underruns);
    QCOMPARE(underruns.load(), 1); // an ended version is not late
}

void TestCompareMix::startOfAVersion_data()
{
    QTest::addColumn<qint64>("lag");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("jobStart");
    QTest::addColumn<qint64>("jobEnd");
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("lead");
    QTest::addColumn<qint64>("skip");
    QTest::addColumn<bool>("empty");
    // A lag of −4410 starts the version 4410 frames late, as lead silence from 0 ms.
    QTest::addRow("begins after the reference") << qint64(-4410) << qint64(0) << qint64(0) << qint64(-1)
                                                << qint64(0) << qint64(4410) << qint64(0) << false;
    // At 44100 Hz, 44150 frames is 1001 ms plus 5.9 frames. The job therefore starts at 1000 +
    // 1001 = 2001 ms and skips 6 frames.
    QTest::addRow("frames between ms") << qint64(0) << qint64(44150) << qint64(1000) << qint64(-1) << qint64(2001)
                                       << qint64(0) << qint64(6) << false;
    // 441000 frames is 10000 ms, past the job end of 5000 ms, so nothing is decoded.
    QTest::addRow("past the end") << qint64(0) << qint64(441000) << qint64(0) << qint64(5000) << qint64(10000)
                                  << qint64(0) << qint64(0) << true;
}

void TestCompareMix::startOfAVersion()
{
    QFETCH(qint64, lag);
    QFETCH(qint64, from);
    QFETCH(qint64, jobStart);
    QFETCH(qint64, jobEnd);
    QFETCH(qint64, startMs);
    QFETCH(qint64, lead);
    QFETCH(qint64, skip);
    QFETCH(bool, empty);
    CompareSource source;
    source.lag = lag;
    source.job.startMs = jobStart;
    source.job.endMs = jobEnd;
    source.job.budgetUs = 5000;
    std::atomic_bool stop{false};
    // made.job is the source's job with startMs moved, the rate and stop pointer set and the
    // budget cleared, as the checks below require.
    const quenlet::audio::CompareStart made = quenlet::audio::compareStart(source, from, 44100, &stop);
    QCOMPARE(made.job.startMs, startMs);
    QCOMPARE(made.lead, lead);
    QCOMPARE(made.skip, skip);
    QCOMPARE(made.empty, empty);
    QCOMPARE(made.job.wantRate, 44100);
    QCOMPARE(made.job.stop, &stop);
    QCOMPARE(made.job.budgetUs, 0);
}

void TestCompareMix::decodeThreadLeadsAndSkips_data()
{
    QTest::addColumn<qint64>("lag");
    QTest::addRow("lead silence") << qint64(-100);
    QTest::addRow("skip inside a millisecond") << qint64(44150);
}

void TestCompareMix::decodeThreadLeadsAndSkips()
{
    QFETCH(qint64, lag);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("noise.wav"));
    QVERIFY(audiofiles::makeNoise(file, 2.0, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}));
    quenlet::Transcoder::Job whole;
    whole.path = file;
    whole.wantRate = 44100;
    std::vector<float> reference;
    // Decodes the whole file once, collecting every frame, to compare against.
    QCOMPARE(quenlet::Transcoder::decode(whole, [&](const float *f, int n) {
                 reference.insert(reference.end(), f, f + size_t(n) * 2);
                 return true;
             }),
             QString());

    CompareSource source;
    source.job.path = file;
    source.lag = lag;
    std::atomic_bool stop{false};
    const quenlet::audio::CompareStart start = quenlet::audio::compareStart(source, 0, 44100, &stop);
    // Room for 176400 frames, twice the 88200 in the file. The decoder never waits on a take,
    // which the test makes only after join.
    CompareRing ring(88200 * 2);
    std::thread decoder([&] { quenlet::audio::runCompareDecode(ring, start, stop); });
    decoder.join();
    QVERIFY(ring.done.load());
    QCOMPARE(ring.error, QString());
    const int64_t frames = ring.available();
    std::vector<float> got(size_t(frames) * 2);
    QCOMPARE(ring.take(got.data(), frames), 0);
    // A negative lag means that many silent frames come first; a positive lag means that many
    // source frames are skipped.
    const int64_t lead = lag < 0 ? -lag : 0;
    const int64_t from = lag > 0 ? lag : 0;
    // With a lag of 44150, the ring holds the file's last 44050 frames, starting at the
    // reference's frame 44150.
    QCOMPARE(frames, int64_t(reference.size() / 2) - from + lead);
    for (int64_t k = 0; k < lead; ++k)
        QCOMPARE(got[size_t(k) * 2], 0.0f);
    // Every 997th frame's right channel is compared.
    for (int64_t k = lead; k < frames; k += 997)
        QCOMPARE(got[size_t(k) * 2 + 1], reference[size_t(k - lead + from) * 2 + 1]);
}

QTEST_MAIN(TestCompareMix)
#include "tst_comparemix.moc"
