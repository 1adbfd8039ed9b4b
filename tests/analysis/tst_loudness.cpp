// The loudness meter against the ffmpeg tool's ebur128 filter on files made by the tool, the DR
// figure on signals whose DR is known exactly, the album meters, progress, and the failures.

#include "analysis/loudness.h"

#include "tests/analysis/loudhelpers.h"
#include "tests/sources/dsd/dsdwriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace L = quenlet::loud;
namespace T = quenlet::Transcoder;

namespace {

T::Job jobOf(const QString &path)
{
    T::Job job;
    job.path = path;
    return job;
}

QString aeval(const QString &expression, double seconds, int rate = 48000)
{
    return QStringLiteral("aevalsrc='%1':sample_rate=%2:duration=%3[out]").arg(expression).arg(rate).arg(seconds);
}

const QString kSine = QStringLiteral("0.5*sin(2*PI*1000*t)");
const QString kSpiked = QStringLiteral("if(lt(mod(t,3),0.001),1,0.5*sin(2*PI*1000*t))");

// Per-channel DR values made of whole blocks, for ChannelBlocks::dr.
L::ChannelBlocks blocksOf(const std::vector<double> &rms, const std::vector<double> &peaks)
{
    L::ChannelBlocks blocks;
    blocks.blockLength = 144000;
    blocks.blockRms = rms;
    blocks.blockPeak = peaks;
    return blocks;
}

} // namespace

class TestLoudness : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void againstFfmpeg_data();
    void againstFfmpeg();
    void surroundOverTwoChannels();
    void sourceRates_data();
    void sourceRates();
    void exactDr_data();
    void exactDr();
    void shortAudio();
    void blockCountsAndTheLoudestFifth_data();
    void blockCountsAndTheLoudestFifth();
    void oneBlockUsesItsOwnPeak();
    void halvesToEven_data();
    void halvesToEven();
    void albumMeters();
    void progressOncePerSecond();
    void silence();
    void failures();

private:
    QString file(const QString &name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

void TestLoudness::initTestCase()
{
    QVERIFY(dir_.isValid());
    using loudtest::render;
    QVERIFY(render(loudtest::plateauNoise(48000, 2, 40), file(QStringLiteral("stereo.flac"))));
    QVERIFY(render(loudtest::plateauNoise(44100, 1, 40), file(QStringLiteral("mono.flac"))));
    QVERIFY(render(loudtest::surroundNoise(48000, 40), file(QStringLiteral("surround.wav"))));
    QVERIFY(render(loudtest::plateauNoise(96000, 2, 10, 3), file(QStringLiteral("hires.flac")),
                   {QStringLiteral("-sample_fmt"), QStringLiteral("s32")}));
    const QStringList f32{QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")};
    QVERIFY(render(aeval(kSine + QLatin1Char('|') + kSine, 30), file(QStringLiteral("sine.wav")), f32));
    QVERIFY(render(aeval(kSpiked + QLatin1Char('|') + kSpiked, 30), file(QStringLiteral("spiked.wav")), f32));
    QVERIFY(render(aeval(kSpiked + QStringLiteral("|0"), 30), file(QStringLiteral("halfsilent.wav")), f32));
    QVERIFY(render(aeval(kSine + QLatin1Char('|') + kSine, 2.9), file(QStringLiteral("short.wav")), f32));
    QVERIFY(render(aeval(kSine + QLatin1Char('|') + kSine, 10, 44100), file(QStringLiteral("ten44.wav")), f32));
    QVERIFY(render(aeval(kSine + QLatin1Char('|') + kSine, 3.5), file(QStringLiteral("three.wav")), f32));
    QVERIFY(render(QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000,atrim=duration=5[out]"),
                   file(QStringLiteral("silence.flac"))));
    // Album tracks: two of one format at different levels, a third at another rate.
    QVERIFY(render(loudtest::plateauNoise(48000, 2, 12, 5), file(QStringLiteral("track1.flac"))));
    QVERIFY(render(QStringLiteral("anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:duration=15:seed=61[a];"
                                  "anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:duration=15:seed=62[b];"
                                  "[a][b]join=inputs=2:channel_layout=stereo[out]"),
                   file(QStringLiteral("track2.flac"))));
    QVERIFY(render(loudtest::plateauNoise(44100, 2, 8, 7), file(QStringLiteral("track3.flac"))));

    // A DSF from the tests' writer: 2 s of a 1 kHz tone at DSD64.
    testing::DsfSpec dsf;
    dsf.left = testing::sigmaDeltaSine(2822400 * 2 / 8, 1000);
    dsf.right = testing::sigmaDeltaSine(2822400 * 2 / 8, 1000, 2822400, 1.0);
    QFile out(file(QStringLiteral("tone.dsf")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(out.write(testing::makeDsf(dsf)) > 0);
}

// Integrated loudness, range and true peak as the ffmpeg tool's filter measures them.
void TestLoudness::againstFfmpeg_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addRow("stereo 48 kHz") << QStringLiteral("stereo.flac") << 2;
    // One left channel, not dual mono: the tool's filter does the same.
    QTest::addRow("mono 44.1 kHz") << QStringLiteral("mono.flac") << 1;
    // The LFE is out of the loudness and in the peak, as in the tool's filter.
    QTest::addRow("5.1(side)") << QStringLiteral("surround.wav") << 6;
}

void TestLoudness::againstFfmpeg()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    L::Result out;
    L::Result stereo;
    int count = -1;
    QCOMPARE(L::measureBoth(jobOf(file(name)), &out, &stereo, nullptr, nullptr, &count, {}, 0), QString());
    QCOMPARE(count, channels);
    QVERIFY(std::abs(out.secs - 40.0) < 0.01);

    const loudtest::Summary own = loudtest::ebur128(file(name));
    QVERIFY(own.ok);
    QVERIFY2(std::abs(out.lufs - own.i) <= 0.1, qPrintable(QStringLiteral("%1 vs %2").arg(out.lufs).arg(own.i)));
    QVERIFY2(std::abs(out.lra - own.lra) <= 0.1, qPrintable(QStringLiteral("%1 vs %2").arg(out.lra).arg(own.lra)));
    QVERIFY2(std::abs(out.peak - own.peak) <= 0.3, qPrintable(QStringLiteral("%1 vs %2").arg(out.peak).arg(own.peak)));
    QVERIFY(out.dr >= 0);

    if (channels == 2) {
        QCOMPARE(stereo.lufs, out.lufs);
        QCOMPARE(stereo.lra, out.lra);
        QCOMPARE(stereo.peak, out.peak);
        QCOMPARE(stereo.dr, out.dr);
        QCOMPARE(stereo.secs, out.secs);
        return;
    }
    // The downmix is the resampler's default one, as aresample makes it before the filter.
    const loudtest::Summary mixed = loudtest::ebur128(file(name), QStringLiteral("aresample=ochl=stereo,"));
    QVERIFY(mixed.ok);
    QVERIFY2(std::abs(stereo.lufs - mixed.i) <= 0.1,
             qPrintable(QStringLiteral("%1 vs %2").arg(stereo.lufs).arg(mixed.i)));
    QVERIFY2(std::abs(stereo.lra - mixed.lra) <= 0.1,
             qPrintable(QStringLiteral("%1 vs %2").arg(stereo.lra).arg(mixed.lra)));
    QVERIFY2(std::abs(stereo.peak - mixed.peak) <= 0.3,
             qPrintable(QStringLiteral("%1 vs %2").arg(stereo.peak).arg(mixed.peak)));
    QCOMPARE(stereo.secs, out.secs);
}

// With a limit of two channels nothing of the 5.1 file is measured.
void TestLoudness::surroundOverTwoChannels()
{
    L::Result out;
    out.lufs = 1; // overwritten
    L::Result stereo;
    stereo.dr = 5;
    int count = 0;
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("surround.wav"))), &out, &stereo, nullptr, nullptr, &count, {}, 2),
             QStringLiteral("more than 2 channels"));
    QCOMPARE(count, 6);
    for (const L::Result *r : {&out, &stereo}) {
        QCOMPARE(r->secs, 0.0);
        QVERIFY(std::isnan(r->lufs));
        QVERIFY(std::isnan(r->peak));
        QCOMPARE(r->dr, -1);
    }
    // The LFE's tone has the loudest peak: the 5.1 peak is well above the downmix's.
    L::Result all;
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("surround.wav"))), &all, &stereo, nullptr, nullptr, nullptr, {}, 0),
             QString());
    QVERIFY(all.peak > -1.2 && all.peak < 0);
}

// PCM is measured at its own rate, DSD at 48 kHz; a job that asks for a rate keeps it.
void TestLoudness::sourceRates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("wantRate");
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("secs");
    QTest::addRow("24-bit 96 kHz") << QStringLiteral("hires.flac") << 0 << 96000 << 10.0;
    QTest::addRow("10 s at 44.1 kHz") << QStringLiteral("ten44.wav") << 0 << 44100 << 10.0;
    QTest::addRow("DSF") << QStringLiteral("tone.dsf") << 0 << 48000 << 2.0;
    QTest::addRow("96 kHz asked at 48 kHz") << QStringLiteral("hires.flac") << 48000 << 48000 << 10.0;
}

void TestLoudness::sourceRates()
{
    QFETCH(QString, name);
    QFETCH(int, wantRate);
    QFETCH(int, rate);
    QFETCH(double, secs);
    T::Job job = jobOf(file(name));
    job.wantRate = wantRate;
    int told = 0;
    job.onFormat = [&told](qint32 sampleRate, const QString &, qint32) { told = sampleRate; };
    L::AlbumMeters album;
    L::Result out;
    QCOMPARE(L::measureBoth(job, &out, nullptr, &album, nullptr, nullptr, {}, 0), QString());
    QVERIFY(told > 0); // the job's own callback is still told
    QVERIFY(album.main);
    QCOMPARE(album.rate, rate);
    QCOMPARE(album.main->rate, rate);
    QCOMPARE(album.main->blocks.at(0).blockLength, 3 * rate);
    QVERIFY2(std::abs(out.secs - secs) < 0.02, qPrintable(QString::number(out.secs)));
    // Only whole 3-second blocks count: 10 s give three, the last second is left out.
    QCOMPARE(album.main->blocks.at(0).blockRms.size(), size_t(secs / 3));
    QVERIFY(!std::isnan(out.lufs));
}

// Signals whose DR is known: a steady sine is 0 (peak = RMS × √2 / √2), a full-scale spike in every
// block over a 0.5 sine is 6; a silent channel is left out of the mean.
void TestLoudness::exactDr_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dr");
    QTest::addRow("sine") << QStringLiteral("sine.wav") << 0;
    QTest::addRow("spiked") << QStringLiteral("spiked.wav") << 6;
    QTest::addRow("one silent channel") << QStringLiteral("halfsilent.wav") << 6;
}

void TestLoudness::exactDr()
{
    QFETCH(QString, name);
    QFETCH(int, dr);
    L::Result out;
    L::AlbumMeters album;
    QCOMPARE(L::measureBoth(jobOf(file(name)), &out, nullptr, &album, nullptr, nullptr, {}, 0), QString());
    QCOMPARE(out.dr, dr);
    QCOMPARE(album.main->blocks.at(0).blockRms.size(), size_t(10));
    if (name == QLatin1String("halfsilent.wav"))
        QVERIFY(std::isnan(album.main->blocks.at(1).dr()));
}

// 2.9 s: no whole block and too short for a range; loudness and peak are there.
void TestLoudness::shortAudio()
{
    L::Result out;
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("short.wav"))), &out, nullptr, nullptr, nullptr, nullptr, {}, 0),
             QString());
    QCOMPARE(out.dr, -1);
    QVERIFY(std::isnan(out.lra));
    const loudtest::Summary own = loudtest::ebur128(file(QStringLiteral("short.wav")));
    QVERIFY(own.ok);
    QVERIFY2(std::abs(out.lufs - own.i) <= 0.1, qPrintable(QStringLiteral("%1 vs %2").arg(out.lufs).arg(own.i)));
    QVERIFY(std::abs(out.peak - 20 * std::log10(0.5)) < 0.05);
    QVERIFY(std::abs(out.secs - 2.9) < 0.001);
}

// 1 to 7 blocks use the loudest one, 8 to 12 the loudest two, 13 to 17 the loudest three.
void TestLoudness::blockCountsAndTheLoudestFifth_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("loudest");
    for (const auto &[blocks, loudest] : {std::pair{1, 1}, {2, 1}, {7, 1}, {8, 2}, {12, 2}, {13, 3}, {17, 3}, {18, 4}})
        QTest::addRow("%d blocks", blocks) << blocks << loudest;
}

void TestLoudness::blockCountsAndTheLoudestFifth()
{
    QFETCH(int, blocks);
    QFETCH(int, loudest);
    // Block i has RMS 1/(i+1), shuffled so the order of the blocks does not matter; peaks all 1.
    std::vector<double> rms;
    for (int i = blocks - 1; i >= 0; i -= 2)
        rms.push_back(1.0 / (i + 1));
    for (int i = blocks % 2 == 0 ? 0 : 1; i < blocks; i += 2)
        rms.push_back(1.0 / (i + 1));
    QCOMPARE(int(rms.size()), blocks);
    double squares = 0;
    for (int i = 0; i < loudest; ++i)
        squares += 1.0 / ((i + 1) * (i + 1));
    const double expected = 20 * std::log10(1.0 / std::sqrt(squares / loudest));
    QCOMPARE(blocksOf(rms, std::vector<double>(size_t(blocks), 1.0)).dr(), expected);
}

// One block: its own peak; two or more: the second-largest block peak.
void TestLoudness::oneBlockUsesItsOwnPeak()
{
    QCOMPARE(blocksOf({0.5}, {1.0}).dr(), 20 * std::log10(2.0));
    QCOMPARE(blocksOf({0.5, 0.25}, {1.0, 0.5}).dr(), 20 * std::log10(1.0));
    QCOMPARE(blocksOf({0.5, 0.25, 0.1}, {0.25, 1.0, 0.5}).dr(), 20 * std::log10(1.0));
    QVERIFY(std::isnan(blocksOf({}, {}).dr()));
    QVERIFY(std::isnan(blocksOf({0, 0}, {0, 0}).dr()));
}

void TestLoudness::halvesToEven_data()
{
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<int>("dr");
    QTest::addRow("10.4 and 10.6") << std::vector<double>{10.4, 10.6} << 10;
    QTest::addRow("11.4 and 11.6") << std::vector<double>{11.4, 11.6} << 12;
    QTest::addRow("NaN left out") << std::vector<double>{std::nan(""), 7.6} << 8;
    QTest::addRow("none") << std::vector<double>{std::nan("")} << -1;
    QTest::addRow("empty") << std::vector<double>{} << -1;
}

void TestLoudness::halvesToEven()
{
    QFETCH(std::vector<double>, values);
    QFETCH(int, dr);
    QCOMPARE(L::averageDr(values), dr);
}

// Two tracks make one album gated over both; a third at another rate is measured for itself.
void TestLoudness::albumMeters()
{
    L::AlbumMeters album;
    L::Result one;
    L::Result two;
    L::Result three;
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("track1.flac"))), &one, nullptr, &album, nullptr, nullptr, {}, 0),
             QString());
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("track2.flac"))), &two, nullptr, &album, nullptr, nullptr, {}, 0),
             QString());
    const qint64 framesOfTwo = album.main->frames;
    QCOMPARE(framesOfTwo, qint64(27 * 48000));
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("track3.flac"))), &three, nullptr, &album, nullptr, nullptr, {}, 0),
             QString());
    QCOMPARE(album.main->frames, framesOfTwo);
    QVERIFY(!album.stereo); // the first track was stereo
    QVERIFY(std::abs(three.secs - 8.0) < 0.01);
    QVERIFY(!std::isnan(three.lufs));

    const QString list = file(QStringLiteral("album.txt"));
    QFile listFile(list);
    QVERIFY(listFile.open(QIODevice::WriteOnly));
    listFile.write(QStringLiteral("file '%1'\nfile '%2'\n")
                       .arg(file(QStringLiteral("track1.flac")), file(QStringLiteral("track2.flac")))
                       .toUtf8());
    listFile.close();
    const loudtest::Summary joined = loudtest::ebur128(
        list, {}, {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0")});
    QVERIFY(joined.ok);
    const L::Result whole = album.main->result();
    QVERIFY2(std::abs(whole.lufs - joined.i) <= 0.05,
             qPrintable(QStringLiteral("%1 vs %2").arg(whole.lufs).arg(joined.i)));
    // Gated over the album, not an average of the tracks.
    QVERIFY(whole.lufs != (one.lufs + two.lufs) / 2);
}

// A 3.5-s source: at most three calls, none before the first whole second, none at the end.
void TestLoudness::progressOncePerSecond()
{
    QList<double> calls;
    L::Result out;
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("three.wav"))), &out, nullptr, nullptr, nullptr, nullptr,
                            [&calls](double secs) { calls.append(secs); }, 0),
             QString());
    QVERIFY(!calls.isEmpty());
    QVERIFY(calls.size() <= 3);
    double previous = 0;
    for (const double secs : std::as_const(calls)) {
        QVERIFY(secs >= 1.0);
        QVERIFY(secs - previous >= 1.0);
        QVERIFY(secs < 3.5);
        previous = secs;
    }
}

void TestLoudness::silence()
{
    L::Result out;
    L::Result stereo;
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("silence.flac"))), &out, &stereo, nullptr, nullptr, nullptr, {}, 0),
             QString());
    QVERIFY(std::isnan(out.lufs));
    QVERIFY(std::isinf(out.peak) && out.peak < 0);
    QCOMPARE(out.dr, -1);
    QVERIFY(std::abs(out.secs - 5.0) < 0.01);
}

// The transcoder's own text passes unchanged; a stop gives "stopped" with the figures so far.
void TestLoudness::failures()
{
    const QString bad = file(QStringLiteral("notes.flac"));
    QFile text(bad);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("these are not the notes you are looking for\n");
    text.close();
    const QString decoderText = T::decode(jobOf(bad), [](const float *, int) { return true; });
    QVERIFY(!decoderText.isEmpty());
    L::Result out;
    int count = -1;
    QCOMPARE(L::measureBoth(jobOf(bad), &out, nullptr, nullptr, nullptr, &count, {}, 0), decoderText);
    QCOMPARE(count, 0);
    QCOMPARE(out.secs, 0.0);

    // The stop comes from the first progress report, after at least a second was measured.
    std::atomic<bool> stop{false};
    L::Result part;
    QCOMPARE(L::measureBoth(jobOf(file(QStringLiteral("stereo.flac"))), &part, nullptr, nullptr, &stop, nullptr,
                            [&stop](double) { stop = true; }, 0),
             QStringLiteral("stopped"));
    QVERIFY(part.secs >= 1.0);
    QVERIFY(part.secs < 5.0);
    QVERIFY(!std::isnan(part.lufs));

    // A stop flag of the job's own counts the same.
    std::atomic<bool> own{true};
    T::Job job = jobOf(file(QStringLiteral("stereo.flac")));
    job.stop = &own;
    QCOMPARE(L::measureBoth(job, &part, nullptr, nullptr, nullptr, nullptr, {}, 0), QStringLiteral("stopped"));
    QCOMPARE(part.secs, 0.0);
}

QTEST_GUILESS_MAIN(TestLoudness)
#include "tst_loudness.moc"
