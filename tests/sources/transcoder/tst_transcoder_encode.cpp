// Transcoder encoding: FLAC (level 2) and Opus (160 kb/s in Ogg) through the write-only sink, checked
// with ffprobe and by decoding them back; capped and exact FLAC; sinks that stop; raw DSD jobs.

#include "tests/sources/dsd/dsdwriter.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/transcoder/transcoder.h"
#include "sources/transcoder/transcoder_internal.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace T = quenlet::Transcoder;
namespace ff = quenlet::ff;

namespace {

// Fills only the path and the stretch of a job and leaves every other field at its default; an
// endMs of -1 is what the tests pass for a stretch that runs to the end of the file.
T::Job jobOf(const QString &path, qint64 startMs = 0, qint64 endMs = -1)
{
    T::Job job;
    job.path = path;
    job.startMs = startMs;
    job.endMs = endMs;
    return job;
}

// The FLAC stream's STREAMINFO: {minimum block size, sample rate, bits per sample}.
QList<int> streamInfo(const QByteArray &flac)
{
    // The check needs the "fLaC" magic, a 4-byte metadata block header and the 34-byte STREAMINFO
    // body, so 4 + 4 + 34 = 42 bytes at least; anything shorter or unmarked gives an empty list,
    // which makes the callers' size and value comparisons fail.
    if (!flac.startsWith("fLaC") || flac.size() < 42)
        return {};
    // Offset 8 skips the magic and the block header, so b points at the first byte of STREAMINFO.
    const auto *b = reinterpret_cast<const uchar *>(flac.constData()) + 8;
    // The first 16 bits of STREAMINFO, big-endian, are the minimum block size in samples.
    const int minBlock = qFromBigEndian<quint16>(b);
    // The sample rate is 20 bits: all of bytes 10 and 11 and the top nibble of byte 12. For 48000
    // (0x0BB80): 0x0B << 12 = 45056, plus 0xB8 << 4 = 2944, plus 0, gives 48000.
    const int rate = (b[10] << 12) | (b[11] << 4) | (b[12] >> 4);
    // Three bits of channel count follow the rate, then 5 bits of bits-per-sample minus one: the
    // low bit of byte 12 and the top nibble of byte 13. For 24 bits the field holds 23 (10111), so
    // byte 12 ends in 1 and byte 13 starts with 0111.
    const int bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
    return {minBlock, rate, bits};
}

// Pages of an Ogg stream that carry the end-of-stream flag.
int endOfStreamPages(const QByteArray &ogg)
{
    int pages = 0;
    // Each search resumes past the last "OggS" match. The at + 5 < size test keeps the header-type
    // byte, five bytes after the capture pattern, inside the buffer.
    for (qsizetype at = ogg.indexOf("OggS"); at >= 0 && at + 5 < ogg.size(); at = ogg.indexOf("OggS", at + 4)) {
        // In the Ogg page header the 0x04 bit of the header-type byte marks the last page of a
        // logical stream.
        if (ogg.at(at + 5) & 0x04)
            ++pages;
    }
    return pages;
}

// Root mean square of a[i] - b[i] over the count samples starting at index from. Both lists must
// hold at least from + count values, and count must be above zero.
double rmsDifference(const QList<float> &a, const QList<float> &b, qsizetype from, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = from; i < from + count; ++i)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return std::sqrt(sum / double(count));
}

} // namespace

// One temporary directory holds every file the slots make. initTestCase fills the source paths
// once, and each slot reuses them.
class TestTranscoderEncode : public QObject
{
    Q_OBJECT

private:
    // The directory and everything written into it go away when the test object is destroyed.
    QTemporaryDir dir_;
    // Three seconds of 16-bit stereo at 44100 Hz, used for the capped, exact and Opus tests.
    QString flac44_;
    // Two seconds of 24-bit samples at 96000 Hz, carried in 32-bit words.
    QString flac96_;
    // One second at 192000 Hz, 24-bit, so that a 96 kHz cap has to bring it down.
    QString flac192_;
    // One second of stereo DSD64: 352800 bytes per channel, at one bit per sample and 2822400 Hz.
    QString dsf_;
    QString path(const QString &name) const { return dir_.filePath(name); }

    // Writes the raw stereo PCM next to the target and has the tool encode it under the given
    // name. An empty string signals failure, so the caller's isEmpty check stops the test.
    QString made(const QString &name, const QByteArray &pcm, const QString &rawFormat, int rate, const QStringList &options)
    {
        const QString raw = path(name + QStringLiteral(".raw"));
        if (!testing::writeFile(raw, pcm) || !ttest::encodeRaw(raw, rawFormat, rate, 2, path(name), options))
            return {};
        return path(name);
    }

    // Writes bytes into the temporary directory and returns the path, or an empty string when the
    // write fails.
    QString saved(const QString &name, const QByteArray &bytes)
    {
        return testing::writeFile(path(name), bytes) ? path(name) : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // These options make the tool's FLAC encoder take 32-bit input samples, so the 24-bit
        // sources keep their full depth.
        const QStringList s32{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s32")};
        // Each source gets its own seed, so no two sources carry the same samples.
        flac44_ = made(QStringLiteral("a44.flac"), ttest::pcm16(44100 * 3, 2, 31), QStringLiteral("s16le"), 44100, {});
        flac96_ = made(QStringLiteral("a96.flac"), ttest::pcm24in32(96000 * 2, 2, 32), QStringLiteral("s32le"), 96000, s32);
        flac192_ = made(QStringLiteral("a192.flac"), ttest::pcm24in32(192000, 2, 33), QStringLiteral("s32le"), 192000, s32);
        QVERIFY(!flac44_.isEmpty() && !flac96_.isEmpty() && !flac192_.isEmpty());
        testing::DsfSpec spec;
        spec.left = testing::sigmaDeltaSine(352800, 1000);
        spec.right = testing::sigmaDeltaSine(352800, 700);
        dsf_ = path(QStringLiteral("tone.dsf"));
        QVERIFY(testing::writeFile(dsf_, testing::makeDsf(spec)));
    }

    // FLAC level 2 at 48000 Hz, 24 bits: what ffprobe sees, and the samples it decodes back to.
    void flacAt48k()
    {
        QByteArray out;
        int calls = 0;
        QCOMPARE(ttest::transcodeAll(jobOf(flac96_), &out, &calls), QString());
        // More than one sink call shows the output is streamed in pieces rather than handed over
        // in a single block.
        QVERIFY(calls > 1);
        // With no cap, the 96 kHz source comes out at 48000 Hz and 24 bits, in blocks of 1152
        // samples.
        QCOMPARE(streamInfo(out), (QList<int>{1152, 48000, 24})); // level 2 frames are 27 ms long
        const QString file = saved(QStringLiteral("out48.flac"), out);
        const QString probed = ttest::probe(file);
        QVERIFY2(probed.contains(QLatin1String("codec_name=flac")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("sample_rate=48000")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("bits_per_raw_sample=24")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("format_name=flac")), qPrintable(probed));

        // Decoded back: the source's own 48 kHz decode, to within 24 bits.
        const ttest::Decoded back = ttest::decodeAll(jobOf(file));
        const ttest::Decoded source = ttest::decodeAll(jobOf(flac96_));
        QCOMPARE(back.text, QString());
        QCOMPARE(back.frames(), source.frames());
        // One 24-bit step in [-1, 1) is 1/2^23, so the bound allows an RMS error of up to two
        // steps.
        QVERIFY(rmsDifference(back.samples, source.samples, 0, source.samples.size()) < 1.0 / (1 << 22));
    }

    // The rows pin the cap rules: 44.1 kHz stays under a 96 kHz cap, 192 kHz drops to the cap, DSD
    // comes out at 48000, and a cap of 0 gives 48000 even for the 44.1 kHz source.
    void cappedFlac_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("maxRate");
        QTest::addColumn<int>("rate");
        QTest::addRow("44.1 under a 96 cap") << QStringLiteral("flac44") << 96000 << 44100;
        QTest::addRow("192 under a 96 cap") << QStringLiteral("flac192") << 96000 << 96000;
        QTest::addRow("96 under a 96 cap") << QStringLiteral("flac96") << 96000 << 96000;
        QTest::addRow("DSD under a 96 cap") << QStringLiteral("dsf") << 96000 << 48000;
        QTest::addRow("no cap") << QStringLiteral("flac44") << 0 << 48000;
    }

    void cappedFlac()
    {
        QFETCH(QString, source);
        QFETCH(int, maxRate);
        QFETCH(int, rate);
        // Any name other than the three FLAC sources selects the DSF file.
        const QString file = source == QLatin1String("flac44")    ? flac44_
                             : source == QLatin1String("flac192") ? flac192_
                             : source == QLatin1String("flac96")  ? flac96_
                                                                  : dsf_;
        T::Job job = jobOf(file);
        job.maxRate = maxRate;
        QByteArray out;
        QCOMPARE(ttest::transcodeAll(job, &out), QString());
        const QList<int> info = streamInfo(out);
        // Three values come back only when the output starts with a complete STREAMINFO.
        QCOMPARE(info.size(), 3);
        QCOMPARE(info[1], rate);
        QCOMPARE(info[2], 24);
        // A capped FLAC at the source's own rate carries its samples (to within 24 bits).
        if (source == QLatin1String("flac44")) {
            T::Job back = jobOf(saved(QStringLiteral("capped.flac"), out));
            // With wantRate at -1, the decode is expected to match the tool's float decode of the
            // 44.1 kHz source in sample count and values.
            back.wantRate = -1;
            const ttest::Decoded d = ttest::decodeAll(back);
            const QList<float> expected = ttest::cliFloats(flac44_);
            // In the no-cap row (48000 Hz) this compares the size with itself, so only the 44100
            // row checks the count.
            QCOMPARE(d.samples.size(), rate == 44100 ? expected.size() : d.samples.size());
            if (rate == 44100)
                QVERIFY(rmsDifference(d.samples, expected, 0, expected.size()) < 1.0 / (1 << 22));
        }
    }

    // Opus at 160 kb/s in Ogg, 48 kHz whatever the cap says.
    void opus()
    {
        T::Job job = jobOf(flac44_);
        job.outCodec = QStringLiteral("opus");
        // The cap is set only to show it has no effect: the probe below still expects 48000 Hz.
        job.maxRate = 96000;
        QByteArray out;
        QCOMPARE(ttest::transcodeAll(job, &out), QString());
        QVERIFY(out.startsWith("OggS"));
        // Exactly one end-of-stream page shows the Ogg stream was closed once and completely.
        QCOMPARE(endOfStreamPages(out), 1);
        const QString file = saved(QStringLiteral("out.opus"), out);
        const QString probed = ttest::probe(file);
        QVERIFY2(probed.contains(QLatin1String("codec_name=opus")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("sample_rate=48000")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("channels=2")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("format_name=ogg")), qPrintable(probed));
        // About 160 kb/s over 3 s of noise.
        const double kbps = double(out.size()) * 8 / 3 / 1000;
        QVERIFY2(kbps > 130 && kbps < 190, qPrintable(QString::number(kbps)));

        // Decoded back it is the source at 48 kHz, as near as Opus comes.
        const ttest::Decoded back = ttest::decodeAll(jobOf(file));
        const ttest::Decoded source = ttest::decodeAll(jobOf(flac44_));
        QCOMPARE(back.text, QString());
        // 960 frames is 20 ms at 48 kHz, which is the slack allowed between the two decoded
        // lengths.
        QVERIFY(qAbs(back.frames() - source.frames()) < 960);
        double signal = 0;
        for (const float s : source.samples)
            signal += double(s) * double(s);
        signal = std::sqrt(signal / double(source.samples.size()));
        // A positive lag drops that many stereo frames from the decoded signal, and a negative lag
        // drops them from the source. The comparison starts at sample 9600 (0.1 s in) and covers 2
        // × 96000 samples, which is 2 s of stereo at 48 kHz.
        const auto shifted = [&](int lag) {
            return rmsDifference(back.samples.mid(qMax(0, lag) * 2), source.samples.mid(qMax(0, -lag) * 2), 9600, 2 * 96000);
        };
        // Noise at 160 kb/s is coded loosely, but in step with the source: off by a sample it is far worse.
        QVERIFY(shifted(0) < signal * 0.75);
        // Shifting by one frame either way must at least double the error, which shows the decode
        // is lined up sample for sample with the source.
        QVERIFY(shifted(0) < shifted(1) / 2);
        QVERIFY(shifted(0) < shifted(-1) / 2);
    }

    // Exact output must keep each source's own rate and depth: 16-bit at 44.1 kHz and 24-bit at 96
    // kHz.
    void exactFlac_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addRow("16-bit 44.1") << QStringLiteral("flac44") << 44100 << 16;
        QTest::addRow("24-bit 96") << QStringLiteral("flac96") << 96000 << 24;
    }

    // An exact FLAC of a stretch carries the source's samples unchanged.
    void exactFlac()
    {
        QFETCH(QString, source);
        QFETCH(int, rate);
        QFETCH(int, bits);
        const QString file = source == QLatin1String("flac44") ? flac44_ : flac96_;
        // The stretch runs from 500 ms to 1700 ms, which is 1.2 s.
        T::Job job = jobOf(file, 500, 1700);
        job.exact = true;
        job.maxRate = 48000; // ignored by exact
        QByteArray out;
        QCOMPARE(ttest::transcodeAll(job, &out), QString());
        // mid(1) drops the minimum block size, so only the rate and the bit depth are compared.
        QCOMPARE(streamInfo(out).mid(1), (QList<int>{rate, bits}));
        T::Job back = jobOf(saved(QStringLiteral("exact.flac"), out));
        back.wantRate = -1;
        const ttest::Decoded d = ttest::decodeAll(back);
        QCOMPARE(d.text, QString());
        // 1.2 s of frames: 44100 × 12 / 10 = 52920, and 96000 × 12 / 10 = 115200.
        QCOMPARE(d.frames(), qint64(rate) * 12 / 10);
        const QList<float> expected =
            ttest::cliFloats(file, {QStringLiteral("-ss"), QStringLiteral("0.5"), QStringLiteral("-t"), QStringLiteral("1.2")});
        // A result of -1 means no sample differs from the tool's decode of the same 0.5 s to 1.7 s
        // stretch.
        QCOMPARE(ttest::firstDifference(d.samples, expected), -1);
    }

    void exactRefusals()
    {
        // The image file is never created; the refusal comes from the job being a DSD track, and
        // the verdict carries the "not exact: " prefix.
        T::Job sacd = jobOf(path(QStringLiteral("disc.iso")));
        sacd.isoTrack = 0;
        sacd.exact = true;
        QByteArray out;
        QCOMPARE(ttest::transcodeAll(sacd, &out), QStringLiteral("not exact: DSD"));
        // No codec options are given, so the tool picks MP3 from the file name, and its float
        // output is refused.
        const QString mp3 = made(QStringLiteral("a.mp3"), ttest::pcm16(44100, 2, 34), QStringLiteral("s16le"), 44100, {});
        T::Job lossy = jobOf(mp3);
        lossy.exact = true;
        QCOMPARE(ttest::transcodeAll(lossy, &out), QStringLiteral("not exact: not integer samples"));
        T::Job pieces = jobOf(flac96_, 0, 500);
        pieces.exact = true;
        // The main stretch is 96 kHz and its piece is 192 kHz, so the pieces disagree.
        pieces.pieces = {{flac192_, 0, 500}};
        QCOMPARE(ttest::transcodeAll(pieces, &out), QStringLiteral("not exact: the pieces of this song differ"));
    }

    // A 24-bit exact stream whose frames change shape, or use the low byte, is stopped.
    void exactShapeChanges()
    {
        QByteArray out;
        // The sink keeps every byte it is handed and never refuses.
        const T::Sink sink = [&out](const char *data, int size) {
            out.append(data, size);
            return true;
        };
        T::FlacStream stream;
        stream.sink = &sink;
        stream.exact = true;
        // The context is never opened. Only the declared layout, format, depth and rate are set,
        // and openExactFlac reads those and writes the FLAC header at once.
        ff::CodecContext decoder(avcodec_alloc_context3(nullptr));
        av_channel_layout_default(&decoder->ch_layout, 2);
        decoder->sample_fmt = AV_SAMPLE_FMT_S32;
        decoder->bits_per_raw_sample = 24;
        decoder->sample_rate = 48000;
        QCOMPARE(stream.openExactFlac(decoder.get()), QString());
        QVERIFY(out.startsWith("fLaC"));

        // Each frame is 256 silent stereo frames. For S32 the first left sample is set to value:
        // 0x100 leaves the low byte empty, and 0x101 uses it.
        const auto frame = [](AVSampleFormat format, int rate, qint32 value) {
            ff::Frame f = ff::makeFrame();
            f->format = format;
            f->sample_rate = rate;
            f->nb_samples = 256;
            av_channel_layout_default(&f->ch_layout, 2);
            if (av_frame_get_buffer(f.get(), 0) < 0)
                return ff::Frame();
            av_samples_set_silence(f->extended_data, 0, 256, 2, format);
            if (format == AV_SAMPLE_FMT_S32)
                reinterpret_cast<qint32 *>(f->data[0])[0] = value;
            return f;
        };
        // This frame matches the declared shape and its low byte is zero, so it is accepted.
        QVERIFY(stream.push(frame(AV_SAMPLE_FMT_S32, 48000, 0x100).get()));
        QTest::ignoreMessage(QtWarningMsg, "[transcoder] exact: the stream changed shape mid-way (format/rate/channels) - stopped");
        QVERIFY(!stream.push(frame(AV_SAMPLE_FMT_S16, 48000, 0).get()));
        QTest::ignoreMessage(QtWarningMsg, "[transcoder] exact: the stream changed shape mid-way (format/rate/channels) - stopped");
        QVERIFY(!stream.push(frame(AV_SAMPLE_FMT_S32, 44100, 0).get()));
        QTest::ignoreMessage(QtWarningMsg, "[transcoder] exact: samples use the low byte that a 24-bit FLAC drops - stopped");
        QVERIFY(!stream.push(frame(AV_SAMPLE_FMT_S32, 48000, 0x101).get()));
        // Refusals are reported through push's return value and leave the stopped flag false.
        QVERIFY(!stream.stopped);

        // A later piece must match the first.
        decoder->sample_rate = 44100;
        // A second openExactFlac call stands for a later piece. It must declare the same shape as
        // the first, and once the rate is set back to 48000 the call is accepted.
        QCOMPARE(stream.openExactFlac(decoder.get()), QStringLiteral("the pieces of this song differ"));
        decoder->sample_rate = 48000;
        QCOMPARE(stream.openExactFlac(decoder.get()), QString());
    }

    // A sink that refuses the header stops everything at once.
    void sinkRefusesTheHeader()
    {
        // Both the FLAC and the Opus paths are run through the same refusing sink.
        for (const bool opus : {false, true}) {
            T::Job job = jobOf(flac44_);
            if (opus)
                job.outCodec = QStringLiteral("opus");
            int calls = 0;
            // The first call returns false (calls becomes 1, and 1 > 1 is false). An empty result
            // text and a single call show that nothing more was offered after the refusal.
            QCOMPARE(T::transcode(job, [&calls](const char *, int) { return ++calls > 1; }), QString());
            QCOMPARE(calls, 1);
        }
    }

    // A sink or stop flag that ends the stream midway: no error, and nothing after it.
    void streamsCutShort()
    {
        T::Job job = jobOf(flac44_);
        job.outCodec = QStringLiteral("opus");
        QByteArray out;
        int calls = 0;
        QCOMPARE(T::transcode(job,
                              [&](const char *data, int size) {
                                  out.append(data, size);
                                  // The first three calls are accepted and the fourth is refused.
                                  // A final count of 4 shows nothing was sent after the refusal.
                                  return ++calls < 4;
                              }),
                 QString());
        QCOMPARE(calls, 4);

        // The stop flag: the stream ends where it stands, with no end-of-stream page.
        std::atomic<bool> stop{false};
        job.stop = &stop;
        out.clear();
        calls = 0;
        QCOMPARE(T::transcode(job,
                              [&](const char *data, int size) {
                                  out.append(data, size);
                                  // The sink still returns true on the third call, so only the
                                  // stop flag can prevent a fourth call.
                                  if (++calls == 3)
                                      stop = true;
                                  return true;
                              }),
                 QString());
        QCOMPARE(calls, 3);
        QCOMPARE(endOfStreamPages(out), 0);

        // Raised before the start: only the header goes out (the Ogg pages of the Opus headers).
        out.clear();
        QCOMPARE(ttest::transcodeAll(job, &out), QString());
        QVERIFY(out.contains("OpusHead"));
        QVERIFY(out.contains("OpusTags"));
        // Only the two Opus header pages go out, and they stay well under 1000 bytes.
        QVERIFY(out.size() < 1000);
        QCOMPARE(endOfStreamPages(out), 0);
    }

    void failures()
    {
        QByteArray out;
        // A missing file is reported in the returned text, not through the sink.
        QCOMPARE(ttest::transcodeAll(jobOf(path(QStringLiteral("gone.flac"))), &out), QStringLiteral("could not open the file"));
        // The header was already on its way: the caller learns of the failure from the text.
        QVERIFY(out.startsWith("fLaC"));
    }

    // A raw DSD job sends the DSD whatever its codec, exact and cap say.
    void rawDsdJob()
    {
        // Half a second of stereo DSD64 is 0.5 × 2 × 352800 = 352800 bytes. The exact flag, the
        // Opus codec and the cap that are set below do not change the output.
        T::Job job = jobOf(dsf_, 0, 500);
        job.rawDsd = true;
        job.exact = true;
        job.outCodec = QStringLiteral("opus");
        job.maxRate = 96000;
        QByteArray out;
        QCOMPARE(ttest::transcodeAll(job, &out), QString());
        // The 130-byte DSDIFF header comes first, at 2822400 Hz and declaring 352800 data bytes.
        QCOMPARE(out.left(130), T::dffHeader(2822400, 352800));
        QCOMPARE(out.size(), 130 + 352800);
    }
};

QTEST_GUILESS_MAIN(TestTranscoderEncode)
#include "tst_transcoder_encode.moc"
