// Transcoder decoding: every kind of source decodes to the samples the ffmpeg tool gives for the same
// file and range (or that the test wrote, for SACD and DVD-Audio LPCM), sample-exact at the
// boundaries; rates, pieces, channels, stopping and the failures of a read.

#include "tests/sources/dsd/dsdwriter.h"
#include "sources/transcoder/transcoder.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace T = quenlet::Transcoder;

namespace {

// Builds a QVariantMap from Latin-1 keys, so the data rows can write track maps inline.
QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> entries)
{
    QVariantMap m;
    for (const auto &[key, value] : entries)
        m.insert(QString::fromLatin1(key), value);
    return m;
}

// Input options for the tool: -ss with millisecond precision, and -t only when a positive duration
// is given; 0 means to the end.
QStringList range(double start, double duration)
{
    QStringList options{QStringLiteral("-ss"), QString::number(start, 'f', 3)};
    if (duration > 0)
        options << QStringLiteral("-t") << QString::number(duration, 'f', 3);
    return options;
}

// A CD image has no header, so the tool must be told it is 16-bit little-endian stereo at 44100
// Hz.
const QStringList kCdRaw{QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ar"), QStringLiteral("44100"),
                         QStringLiteral("-ac"), QStringLiteral("2")};

// wantRate -1 keeps the source's own rate, as outputRateRules shows, so decoded frames line up
// with the tool's unresampled output.
T::Job jobOf(const QString &path, qint64 startMs = 0, qint64 endMs = -1, int wantRate = -1)
{
    T::Job job;
    job.path = path;
    job.startMs = startMs;
    job.endMs = endMs;
    job.wantRate = wantRate;
    return job;
}

// Turns a frame range into a sample range by multiplying by the channel count; for example frames
// 96000..191999 of stereo are samples 192000..383999.
QList<float> slice(const QList<float> &samples, qint64 firstFrame, qint64 frames, int channels = 2)
{
    return samples.mid(firstFrame * channels, frames * channels);
}

} // namespace

class TestTranscoderDecode : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole run, and every test writes its files there.
    QTemporaryDir dir_;
    QString flac44_;
    QString flac48_;
    QString other48_;
    QString image_;
    QString path(const QString &name) const { return dir_.filePath(name); }

    // Writes the PCM as a .raw file and encodes it with the tool. Returns an empty string when
    // either step fails, which the callers check with isEmpty.
    QString encoded(const QString &name, const QByteArray &pcm, int rate, int channels, const QStringList &options = {})
    {
        const QString raw = path(name + QStringLiteral(".raw"));
        if (!testing::writeFile(raw, pcm) || !ttest::encodeRaw(raw, QStringLiteral("s16le"), rate, channels, path(name), options))
            return {};
        return path(name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Test mode and a settings path inside the temporary directory keep the transcoder's
        // settings away from the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path(QStringLiteral("config")));
        // Distinct seeds make each file's samples differ, so pieces joined from different files
        // cannot match by accident.
        flac44_ = encoded(QStringLiteral("a44.flac"), ttest::pcm16(44100 * 3, 2, 11), 44100, 2);
        flac48_ = encoded(QStringLiteral("a48.flac"), ttest::pcm16(48000 * 3, 2, 12), 48000, 2);
        other48_ = encoded(QStringLiteral("b48.flac"), ttest::pcm16(48000 * 2, 2, 13), 48000, 2);
        QVERIFY(!flac44_.isEmpty() && !flac48_.isEmpty() && !other48_.isEmpty());
        image_ = path(QStringLiteral("disc.bin"));
        // The CD image is bare PCM, 5 s at 44100 Hz, which is 220500 frames.
        QVERIFY(testing::writeFile(image_, ttest::pcm16(44100 * 5, 2, 14)));
    }

    // Whole files and stretches of files, cue tracks and CD-image tracks, at the source's rate.
    void stretchesEqualTheTool_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QVariantMap>("track");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<double>("start");    // what the tool is asked for, seconds
        QTest::addColumn<double>("duration"); // 0: to the end
        QTest::addColumn<qint64>("frames");

        QTest::addRow("whole FLAC 44.1") << QStringLiteral("flac44") << QVariantMap() << qint64(0) << 0.0 << 0.0
                                         << qint64(132300);
        QTest::addRow("whole FLAC 48") << QStringLiteral("flac48") << QVariantMap() << qint64(0) << 0.0 << 0.0
                                       << qint64(144000);
        // 1.3 s × 44100 = 57330 frames skipped, leaving 132300 − 57330 = 74970.
        QTest::addRow("FLAC from 1.3 s") << QStringLiteral("flac44") << QVariantMap() << qint64(1300) << 1.3 << 0.0
                                         << qint64(132300 - 57330);
        QTest::addRow("cue track") << QStringLiteral("flac44") << map({{"startMs", 1000}, {"endMs", 2000}}) << qint64(0)
                                   << 1.0 << 1.0 << qint64(44100);
        // Offset 250 ms into a track from 1000 to 2000 ms: the tool starts at 1.25 s and runs 0.75
        // s, and 0.75 × 48000 = 36000 frames.
        QTest::addRow("cue track, offset") << QStringLiteral("flac48") << map({{"startMs", 1000}, {"endMs", 2000}})
                                           << qint64(250) << 1.25 << 0.75 << qint64(36000);
        // An offset equal to the track's length still yields its last millisecond, 48 frames at 48
        // kHz.
        QTest::addRow("cue track, offset at its end") << QStringLiteral("flac48") << map({{"startMs", 1000}, {"endMs", 2000}})
                                                      << qint64(1000) << 1.999 << 0.001 << qint64(48);
        // endMs -1 runs to the file's end: 3 s − 2.5 s = 0.5 s, which is 22050 frames.
        QTest::addRow("last cue track") << QStringLiteral("flac44") << map({{"startMs", 2500}, {"endMs", -1}})
                                        << qint64(0) << 2.5 << 0.0 << qint64(22050);
        QTest::addRow("CD image") << QStringLiteral("image") << QVariantMap() << qint64(0) << 0.0 << 0.0 << qint64(220500);
        // Track from 1500 to 3500 ms with offset 700: start at 2.2 s, 1.3 s left, and 1.3 × 44100
        // = 57330 frames.
        QTest::addRow("CD-image track") << QStringLiteral("image") << map({{"startMs", 1500}, {"endMs", 3500}})
                                        << qint64(700) << 2.2 << 1.3 << qint64(57330);
    }

    void stretchesEqualTheTool()
    {
        QFETCH(QString, source);
        QFETCH(QVariantMap, track);
        QFETCH(qint64, offset);
        QFETCH(double, start);
        QFETCH(double, duration);
        QFETCH(qint64, frames);
        const QString file = source == QLatin1String("flac44") ? flac44_ : source == QLatin1String("flac48") ? flac48_ : image_;
        T::JobResult result = T::jobForTrack(file, track, offset, false, 20000000);
        QCOMPARE(result.status, 0);
        // jobForTrack may choose a rate; -1 keeps the source rate so the tool's plain decode is
        // the reference.
        result.job.wantRate = -1;
        const ttest::Decoded d = ttest::decodeAll(result.job);
        QCOMPARE(d.text, QString());
        // For the image, the raw format options must come before -ss, because all of them are
        // input options.
        const QStringList input = (source == QLatin1String("image") ? kCdRaw : QStringList()) + range(start, duration);
        const QList<float> expected = ttest::cliFloats(file, input);
        // The reference length is checked first, so a wrong range given to the tool fails here and
        // not as a sample mismatch.
        QCOMPARE(expected.size(), frames * 2);
        QCOMPARE(d.frames(), frames);
        QCOMPARE(ttest::firstDifference(d.samples, expected), -1);
    }

    // The rate of decoding, and the quality filter only when a rate other than 48000 is asked for.
    void rates_data()
    {
        QTest::addColumn<int>("wantRate");
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<int>("rate");
        QTest::addRow("default") << 0 << QStringList{QStringLiteral("-af"), QStringLiteral("aformat=sample_fmts=flt,aresample=48000")}
                                 << 48000;
        QTest::addRow("odd values count as 48000")
            << -7 << QStringList{QStringLiteral("-af"), QStringLiteral("aformat=sample_fmts=flt,aresample=48000")} << 48000;
        const QString quality = QStringLiteral(
            "aformat=sample_fmts=flt,aresample=%1:filter_size=64:phase_shift=12:cutoff=0.98:exact_rational=1:"
            "internal_sample_fmt=fltp");
        QTest::addRow("22050 with the quality filter") << 22050 << QStringList{QStringLiteral("-af"), quality.arg(22050)}
                                                       << 22050;
        QTest::addRow("96000 with the quality filter") << 96000 << QStringList{QStringLiteral("-af"), quality.arg(96000)}
                                                       << 96000;
    }

    void rates()
    {
        QFETCH(int, wantRate);
        QFETCH(QStringList, filter);
        QFETCH(int, rate);
        // outputRate for a 44100 Hz FLAC source gives the rate the decode should end at.
        QCOMPARE(T::outputRate(wantRate, 44100, QStringLiteral("flac")), rate);
        const ttest::Decoded d = ttest::decodeAll(jobOf(flac44_, 0, -1, wantRate));
        QCOMPARE(d.text, QString());
        // onFormat reports the source's rate and codec, not the rate being delivered.
        QCOMPARE(d.formatRate, 44100);
        QCOMPARE(d.formatCodec, QStringLiteral("flac"));
        // Matches the tool only when the same filter chain is used, the plain one for 0 and −7 and
        // the quality one otherwise, so this checks which chain was picked.
        QCOMPARE(ttest::firstDifference(d.samples, ttest::cliFloats(flac44_, {}, filter)), -1);
    }

    // With the quality filter the first input sample used is one where input and output samples
    // coincide, so a stretch is exactly the same stretch of the whole file's resampling.
    void qualityStretchMatchesTheWhole()
    {
        const QString quality = QStringLiteral(
            "aformat=sample_fmts=flt,aresample=96000:filter_size=64:phase_shift=12:cutoff=0.98:exact_rational=1:"
            "internal_sample_fmt=fltp");
        const QList<float> whole = ttest::cliFloats(flac44_, {}, {QStringLiteral("-af"), quality});
        // 1000 to 2000 ms resampled to 96 kHz is 96000 frames.
        const ttest::Decoded d = ttest::decodeAll(jobOf(flac44_, 1000, 2000, 96000));
        QCOMPARE(d.text, QString());
        QCOMPARE(d.frames(), 96000);
        // 1 s of input is exactly 44100 samples, which map to frame 96000 of the whole file's 96
        // kHz output, so the stretch must be that slice sample for sample.
        QCOMPARE(ttest::firstDifference(d.samples, slice(whole, 96000, 96000)), -1);
    }

    void outputRateRules_data()
    {
        QTest::addColumn<int>("want");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("rate");
        QTest::addRow("own rate") << -1 << 44100 << QStringLiteral("flac") << 44100;
        // A source with no known rate falls back to 48000.
        QTest::addRow("own rate unknown") << -1 << 0 << QStringLiteral("flac") << 48000;
        // DSD codecs are brought to 48000 even when the source's own rate is asked for.
        QTest::addRow("DSD") << -1 << 352800 << QStringLiteral("dsd_lsbf_planar") << 48000;
        QTest::addRow("DST") << -1 << 352800 << QStringLiteral("dst") << 48000;
        // A name in capitals is not taken as DSD, so the source's 88200 stands.
        QTest::addRow("not DSD in capitals") << -1 << 88200 << QStringLiteral("DSD_x") << 88200;
        // An explicit rate wins, even for a DSD source.
        QTest::addRow("asked") << 22050 << 96000 << QStringLiteral("dsd_msbf") << 22050;
        QTest::addRow("zero") << 0 << 96000 << QStringLiteral("flac") << 48000;
    }

    void outputRateRules()
    {
        QFETCH(int, want);
        QFETCH(int, source);
        QFETCH(QString, codec);
        QFETCH(int, rate);
        QCOMPARE(T::outputRate(want, source, codec), rate);
    }

    // A stretch and two pieces play as one run: 3 × 48000 frames, joined sample-exactly.
    void pieces()
    {
        // wantRate 0 gives 48000, the source's own rate, so no resampling takes place.
        T::Job job = jobOf(flac48_, 0, 1000, 0);
        job.pieces = {{other48_, 0, 1000}, {flac48_, 1000, 2000}};
        const ttest::Decoded d = ttest::decodeAll(job);
        QCOMPARE(d.text, QString());
        QCOMPARE(d.frames(), 3 * 48000);
        // The reference is the tool's three stretches decoded one after another and joined.
        const QList<float> expected = ttest::cliFloats(flac48_, range(0, 1)) + ttest::cliFloats(other48_, range(0, 1))
                                      + ttest::cliFloats(flac48_, range(1, 1));
        QCOMPARE(ttest::firstDifference(d.samples, expected), -1);

        // A piece whose end is not after its start adds nothing.
        job.pieces = {{other48_, 500, 500}, {other48_, 0, -1}, {flac48_, 1000, 2000}};
        const ttest::Decoded e = ttest::decodeAll(job);
        QCOMPARE(e.text, QString());
        QCOMPARE(e.frames(), 2 * 48000);
    }

    void consumerStops()
    {
        int calls = 0;
        // Returning false from the first block stops the decode.
        const QString text = T::decode(jobOf(flac44_), [&calls](const float *, int) {
            ++calls;
            return false;
        });
        // A stop asked for by the consumer is not a failure, so no text is returned.
        QCOMPARE(text, QString());
        QCOMPARE(calls, 1);
    }

    // A raised stop flag ends decoding quietly, wherever it finds the decode.
    void stopFlag()
    {
        std::atomic<bool> stop{false};
        T::Job job = jobOf(flac44_);
        job.stop = &stop;
        int calls = 0;
        const QString text = T::decode(job, [&](const float *, int) {
            // The flag goes up inside the third block, and no fourth block follows.
            if (++calls == 3)
                stop = true;
            return true;
        });
        QCOMPARE(text, QString());
        QCOMPARE(calls, 3);

        // Already raised: nothing opens and nothing is said.
        calls = 0;
        // The flag is still raised from the run above, so this decode starts stopped.
        QCOMPARE(T::decode(job, [&](const float *, int) { return ++calls > 0; }), QString());
        QCOMPARE(calls, 0);
        // The pieces after the stretch are skipped as well.
        job.pieces = {{other48_, 0, 1000}};
        // The pieces are skipped too: no block is delivered from them.
        QCOMPARE(T::decode(job, [&](const float *, int) { return ++calls > 0; }), QString());
        QCOMPARE(calls, 0);
    }

    // A passed deadline keeps its failure text.
    void deadline()
    {
        T::Job job = jobOf(flac44_);
        // A 1 µs budget has run out before the file opens; unlike the stop flag, this ends with a
        // failure text.
        job.budgetUs = 1;
        QCOMPARE(ttest::decodeAll(job).text, QStringLiteral("could not open the file"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Empty bytes means nothing is written, so the path does not exist.
        QTest::addRow("missing") << QStringLiteral("missing.flac") << QByteArray() << QStringLiteral("could not open the file");
        // 3000 bytes of one repeated character that the tool cannot read as audio.
        QTest::addRow("not audio") << QStringLiteral("junk.flac") << QByteArray(3000, 'j')
                                   << QStringLiteral("no audio stream in the file");
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        if (!bytes.isEmpty())
            QVERIFY(testing::writeFile(path(name), bytes));
        QCOMPARE(ttest::decodeAll(jobOf(path(name))).text, text);
    }

    // A read error: zeros where sound should be mean the file is still arriving.
    void readErrors_data()
    {
        QTest::addColumn<bool>("zeros");
        QTest::addColumn<QString>("text");
        QTest::addRow("hollow") << true << QStringLiteral("This file looks unfinished, is it still copying?");
        QTest::addRow("damaged") << false << QStringLiteral("read error mid-file");
    }

    void readErrors()
    {
        QFETCH(bool, zeros);
        QFETCH(QString, text);
        const QString ogg = encoded(QStringLiteral("noise.oga"), ttest::pcm16(44100 * 4, 2, 15), 44100, 2,
                                    {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-f"), QStringLiteral("ogg")});
        QVERIFY(!ogg.isEmpty());
        QByteArray bytes = testing::readFile(ogg);
        // 131072 bytes from the middle of the file are overwritten, either with zeros or with the
        // cycle 0x55, 0x56, 0x57 that i × 7 % 3 produces.
        const qint64 middle = bytes.size() / 2;
        for (qint64 i = 0; i < 131072; ++i)
            bytes[middle + i] = zeros ? '\0' : char(0x55 + (i * 7 % 3));
        QVERIFY(testing::writeFile(ogg, bytes));
        const ttest::Decoded d = ttest::decodeAll(jobOf(ogg));
        // Only the all-zero damage is reported as a file still being copied; any other bad bytes
        // give the generic read error.
        QCOMPARE(d.text, text);
        // Frames before the damaged region are still delivered before the error text.
        QVERIFY(d.frames() > 0);
    }

    // An input that refuses to seek is decoded from the top, frames dropped by their time.
    void refusedSeek()
    {
        // A kvag file with adpcm_ima_ssi audio serves as an input that refuses to seek.
        const QString vag = encoded(QStringLiteral("tone.vag"), ttest::pcm16(44100 * 3, 2, 16), 44100, 2,
                                    {QStringLiteral("-c:a"), QStringLiteral("adpcm_ima_ssi"), QStringLiteral("-f"),
                                     QStringLiteral("kvag")});
        QVERIFY(!vag.isEmpty());
        // The transcoder logs the refused seek at info level, and the test expects exactly that
        // message.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral(
                                            "[transcoder] the file refused a seek to 1000 ms; decoding from the top: ")
                                        + vag));
        const ttest::Decoded d = ttest::decodeAll(jobOf(vag, 1000, 2000));
        QCOMPARE(d.text, QString());
        // 1000 to 2000 ms at 44100 Hz is 44100 frames, counted from the top after the earlier
        // frames are dropped.
        QCOMPARE(d.frames(), 44100);
        // The reference is frames 44100..88199 of the tool's decode of the whole file.
        QCOMPARE(ttest::firstDifference(d.samples, slice(ttest::cliFloats(vag), 44100, 44100)), -1);
    }

    // The stream a disc names is taken whatever the case of its decoder name.
    void wantedStream()
    {
        const QString raw = path(QStringLiteral("two.raw"));
        QVERIFY(testing::writeFile(raw, ttest::pcm16(48000, 2, 17)));
        const QString mka = path(QStringLiteral("two.mka"));
        // Two audio streams from the same PCM, FLAC first and WavPack second, so the choice shows
        // only in the decoder name.
        QVERIFY(testing::runFfmpeg({QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ar"), QStringLiteral("48000"),
                                    QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-i"), raw,
                                    QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-map"), QStringLiteral("0:a"),
                                    QStringLiteral("-c:a:0"), QStringLiteral("flac"), QStringLiteral("-c:a:1"),
                                    QStringLiteral("wavpack"), mka}));
        T::Job job = jobOf(mka);
        QString chosen;
        job.onStream = [&chosen](const QString &decoder, qint32 channels) { chosen = decoder + u'/' + QString::number(channels); };
        // Asked for in capitals, yet the lower-case "wavpack" stream is still chosen.
        job.wantCodec = QStringLiteral("WAVPACK");
        QCOMPARE(ttest::decodeAll(job).text, QString());
        QCOMPARE(chosen, QStringLiteral("wavpack/2"));
        job.wantChannels = 6; // no such stream: FFmpeg's choice stands
        QCOMPARE(ttest::decodeAll(job).text, QString());
        QCOMPARE(chosen, QStringLiteral("flac/2"));
    }

    void channels()
    {
        const QString six = encoded(QStringLiteral("six.flac"), ttest::pcm16(48000, 6, 18), 48000, 6);
        QVERIFY(!six.isEmpty());
        // With channel ids, all six channels arrive in the order the file has them.
        const ttest::Decoded kept = ttest::decodeAll(jobOf(six), true);
        QCOMPARE(kept.text, QString());
        QCOMPARE(kept.channelIds.size(), 6);
        // Index 0 is front left and index 3 is the LFE channel in this layout.
        QCOMPARE(kept.channelIds[0], int(AV_CHAN_FRONT_LEFT));
        QCOMPARE(kept.channelIds[3], int(AV_CHAN_LOW_FREQUENCY));
        // 6 channels × 48000 frames.
        QCOMPARE(kept.samples.size(), 6 * 48000);
        QCOMPARE(ttest::firstDifference(kept.samples, ttest::cliFloats(six)), -1);
        // Without channel ids the decode is mixed to stereo; frames() divides by 2, and there are
        // 48000 frames.
        const ttest::Decoded mixed = ttest::decodeAll(jobOf(six));
        QCOMPARE(mixed.frames(), 48000);
    }

    void dsdFiles()
    {
        testing::DsfSpec spec;
        // 352800 bytes a channel, one second of DSD, which the decode reports at rate 352800.
        spec.left = testing::sigmaDeltaSine(352800, 1000);
        spec.right = testing::sigmaDeltaSine(352800, 1500);
        const QString dsf = path(QStringLiteral("tone.dsf"));
        QVERIFY(testing::writeFile(dsf, testing::makeDsf(spec)));
        const ttest::Decoded d = ttest::decodeAll(jobOf(dsf));
        QCOMPARE(d.text, QString());
        QVERIFY(d.formatCodec.startsWith(QLatin1String("dsd")));
        QCOMPARE(d.formatRate, 352800);
        // About 1 s at 48 kHz, allowing up to 64 frames either way.
        QVERIFY(qAbs(d.frames() - 48000) < 64);
        // The tool brought to 48000 Hz is the reference, sample for sample.
        QCOMPARE(ttest::firstDifference(d.samples, ttest::cliFloats(dsf, {}, {QStringLiteral("-ar"), QStringLiteral("48000")})),
                 -1);
    }

    // A DSF file whose sample count stops before its data plays as far as the count on every path:
    // the PCM decode is the one of a file that really ends there, and the native stream as long.
    void dsfSampleCountEndsTheSound_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addRow("whole file") << qint64(0);
        QTest::addRow("from 250 ms") << qint64(250);
    }

    void dsfSampleCountEndsTheSound()
    {
        QFETCH(qint64, startMs);
        // Half a second of data is described by the count, plus 100 bytes a channel.
        const qint64 counted = 176500; // bytes per channel the count gives; the data holds 352800
        testing::DsfSpec spec;
        spec.left = testing::sigmaDeltaSine(352800, 1000);
        spec.right = testing::sigmaDeltaSine(352800, 1500);
        // The count is in bits, eight for each byte.
        spec.sampleCount = counted * 8;
        const QString longer = path(QStringLiteral("counted.dsf"));
        QVERIFY(testing::writeFile(longer, testing::makeDsf(spec)));
        spec.left.truncate(counted);
        spec.right.truncate(counted);
        spec.sampleCount = -1;
        const QString ending = path(QStringLiteral("ending.dsf"));
        QVERIFY(testing::writeFile(ending, testing::makeDsf(spec)));

        const ttest::Decoded pcm = ttest::decodeAll(jobOf(longer, startMs));
        QCOMPARE(pcm.text, QString());
        const ttest::Decoded reference = ttest::decodeAll(jobOf(ending, startMs));
        QCOMPARE(reference.text, QString());
        // For 250 ms: 176500 − 352800 × 250 / 1000 = 88300 bytes a channel remain.
        const qint64 remaining = counted - 352800 * startMs / 1000;
        // av_rescale(88300, 48000, 352800) is about 12014 frames, and the decode must land within
        // 64 of it.
        QVERIFY2(qAbs(pcm.frames() - av_rescale(remaining, 48000, 352800)) < 64, qPrintable(QString::number(pcm.frames())));
        // The long file must decode exactly like the one that really ends at the count.
        QCOMPARE(pcm.frames(), reference.frames());
        QCOMPARE(ttest::firstDifference(pcm.samples, reference.samples), -1);

        quint64 nativeBytes = 0;
        QCOMPARE(T::rawDsdSize(jobOf(longer, startMs), nullptr, &nativeBytes), QString());
        // rawDsdSize gives both channels' remaining bytes plus 130 more: 2 × 88300 + 130 = 176730
        // from 250 ms.
        QCOMPARE(nativeBytes, quint64(2 * remaining + 130));
    }

    // SACD tracks decode through "dsd_msbf" to exactly what the tool makes of the written bytes.
    void sacdTracks()
    {
        std::vector<std::vector<unsigned char>> frames;
        const QString image = path(QStringLiteral("sacd.iso"));
        const QString made = ttest::makeSacd(image, {40, 150}, &frames, {30});
        QVERIFY2(made.isEmpty(), qPrintable(made));
        // Wraps raw interleaved DSD bytes in a DFF file so the tool can decode them; returns an
        // empty path on failure.
        const auto dffOf = [this](const QByteArray &bytes, const QString &name) {
            testing::DffSpec spec;
            spec.interleaved = bytes;
            const QString file = path(name);
            return testing::writeFile(file, testing::makeDff(spec)) ? file : QString();
        };
        const QStringList to48{QStringLiteral("-ar"), QStringLiteral("48000")};

        // wantRate 0 brings the DSD to 48000.
        T::Job job = jobOf(image, 0, -1, 0);
        job.isoArea = 0;
        // isoTrack 1 is the second track, whose frames are 40 through 189 of the image.
        job.isoTrack = 1;
        const ttest::Decoded whole = ttest::decodeAll(job);
        QCOMPARE(whole.text, QString());
        QCOMPARE(whole.formatCodec, QStringLiteral("dsd_msbf"));
        QCOMPARE(whole.formatRate, 352800);
        QCOMPARE(whole.formatChannels, 2);
        const QString wholeDff = dffOf(ttest::joinedFrames(frames, 40, 150), QStringLiteral("track2.dff"));
        QCOMPARE(ttest::firstDifference(whole.samples, ttest::cliFloats(wholeDff, {}, to48)), -1);

        // From 1 s to 1.5 s: the bytes from 1 s on, and exactly 24000 frames of them.
        job.startMs = 1000;
        job.endMs = 1500;
        const ttest::Decoded part = ttest::decodeAll(job);
        QCOMPARE(part.text, QString());
        QCOMPARE(part.frames(), 24000);
        const QString tailDff = dffOf(ttest::joinedFrames(frames, 40 + 75, 75), QStringLiteral("tail.dff"));
        // Only the first 24000 frames of the tail's decode are compared, since the tail DFF runs
        // longer than the stretch.
        QCOMPARE(ttest::firstDifference(part.samples, slice(ttest::cliFloats(tailDff, {}, to48), 0, 24000)), -1);

        // The multichannel area: mixed to stereo, or kept with FFmpeg's default order for six.
        job = jobOf(image, 0, -1, 0);
        job.isoArea = 1;
        job.isoTrack = 0;
        const ttest::Decoded mixed = ttest::decodeAll(job);
        QCOMPARE(mixed.text, QString());
        QCOMPARE(mixed.formatChannels, 6);
        // 19200 frames is 0.4 s at 48 kHz, allowing up to 64 frames either way.
        QVERIFY(qAbs(mixed.frames() - 19200) < 64);
        const ttest::Decoded kept = ttest::decodeAll(job, true);
        QCOMPARE(kept.text, QString());
        // The expected ids come from FFmpeg's default six-channel layout, not from a written list.
        AVChannelLayout six{};
        av_channel_layout_default(&six, 6);
        QList<int> sixIds;
        for (unsigned i = 0; i < 6; ++i)
            sixIds.append(int(av_channel_layout_channel_from_index(&six, i)));
        QCOMPARE(kept.channelIds, sixIds);
        QCOMPARE(sixIds.first(), int(AV_CHAN_FRONT_LEFT));

        // The area has no track 5.
        job.isoTrack = 5;
        QCOMPARE(ttest::decodeAll(job).text, QStringLiteral("this SACD area/track is unavailable"));
        // A FLAC file opened as an ISO is not a valid SACD.
        job.path = flac44_;
        QCOMPARE(ttest::decodeAll(job).text, QStringLiteral("not a valid SACD ISO"));
        job.path = path(QStringLiteral("none.iso"));
        QCOMPARE(ttest::decodeAll(job).text, QStringLiteral("could not open the SACD ISO"));

        // The stop flag reaches the SACD reader too.
        std::atomic<bool> stop{true};
        job = jobOf(image, 0, -1, 0);
        job.isoTrack = 1;
        job.stop = &stop;
        const ttest::Decoded stopped = ttest::decodeAll(job);
        QCOMPARE(stopped.text, QString());
        QCOMPARE(stopped.calls, 0);
    }

    // DVD-Audio LPCM tracks decode to the very samples on the disc.
    void dvdAudioLpcm()
    {
        const QList<qint32> samples = dvdtest::samples(352032, 21);
        const QString image = path(QStringLiteral("dvda.iso"));
        const QString made = ttest::makeLpcmDvd(image, samples);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const auto expected = [&samples](qint64 first, qint64 count) {
            QList<float> out;
            for (qint64 i = first * 2; i < (first + count) * 2; ++i)
                out.append(float(samples[i]) / 8388608.0f);
            return out;
        };
        const QVariantMap second = map({{"dvda", true}, {"track", 2}});
        T::JobResult result = T::jobForTrack(image, second, 0, false, 20000000);
        QCOMPARE(result.status, 0);
        result.job.wantRate = -1;
        ttest::Decoded d = ttest::decodeAll(result.job);
        QCOMPARE(d.text, QString());
        // The disc's 96000 Hz is kept, because wantRate is −1.
        QCOMPARE(d.formatRate, 96000);
        QCOMPARE(d.frames(), ttest::kDvdTrackFrames[1]);
        // Track 2 starts right after track 1's frames in the written samples.
        QCOMPARE(ttest::firstDifference(d.samples, expected(ttest::kDvdTrackFrames[0], ttest::kDvdTrackFrames[1])), -1);

        // An offset of 250 ms at 96000 Hz skips 24000 frames.
        result = T::jobForTrack(image, second, 250, false, 20000000);
        result.job.wantRate = -1;
        d = ttest::decodeAll(result.job);
        QCOMPARE(d.text, QString());
        QCOMPARE(d.frames(), ttest::kDvdTrackFrames[1] - 24000);
        QCOMPARE(ttest::firstDifference(d.samples, expected(ttest::kDvdTrackFrames[0] + 24000,
                                                            ttest::kDvdTrackFrames[1] - 24000)),
                 -1);
    }

    // A Blu-ray track over two clips: the first from the offset, then the second, joined exactly.
    void blurayPieces()
    {
        const QString root = path(QStringLiteral("bd"));
        // Track 2 is the short one in the middle (a disc trims short tracks only at its ends).
        QVERIFY(ttest::writeBlurayStructure(root,
                                            {{ttest::clipName(3), 1200000}, {ttest::clipName(1), 2000},
                                             {ttest::clipName(2), 2000}, {ttest::clipName(4), 20000}},
                                            {0, 1200000, 1204000}, ttest::lpcmStereo48Clpi()));
        const QString one = root + QStringLiteral("/BDMV/STREAM/00001.m2ts");
        const QString two = root + QStringLiteral("/BDMV/STREAM/00002.m2ts");
        QCOMPARE(ttest::makeLpcmClip(one, ttest::pcm16(96000, 2, 22)), QString());
        QCOMPARE(ttest::makeLpcmClip(two, ttest::pcm16(96000, 2, 23)), QString());
        QVERIFY(QFile::copy(one, root + QStringLiteral("/BDMV/STREAM/00003.m2ts")));
        QVERIFY(QFile::copy(one, root + QStringLiteral("/BDMV/STREAM/00004.m2ts")));

        // Offset 500 ms: 1.5 s of the first clip, 72000 frames, then the whole second clip, 96000
        // frames.
        T::JobResult result = T::jobForTrack(root, map({{"bluray", true}, {"record", 0}, {"track", 2}}), 500, false, 20000000);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.job.pieces.size(), 1);
        result.job.wantRate = -1;
        const ttest::Decoded d = ttest::decodeAll(result.job);
        QCOMPARE(d.text, QString());
        QCOMPARE(d.formatCodec, QStringLiteral("pcm_bluray"));
        QCOMPARE(d.frames(), 72000 + 96000);
        // The reference is the tool's decode of the two clip files, joined.
        const QList<float> expected = ttest::cliFloats(one, range(0.5, 1.5)) + ttest::cliFloats(two, range(0, 2));
        QCOMPARE(ttest::firstDifference(d.samples, expected), -1);
    }
};

QTEST_GUILESS_MAIN(TestTranscoderDecode)
#include "tst_transcoder_decode.moc"
