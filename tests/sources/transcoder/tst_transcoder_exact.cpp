// Exactness checks (can a track travel bit-exact as FLAC?) and raw DSD streams with their DSDIFF
// header, from DSF and DFF files and SACD images.

#include "tests/sources/dsd/dsdwriter.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/transcoder/transcoder.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

namespace T = quenlet::Transcoder;
namespace ff = quenlet::ff;

namespace {

// Builds an unopened context that only declares a layout, format, depth and rate, which is the
// input the exactness checks read.
ff::CodecContext declared(int channels, AVSampleFormat format, int bits, int rate)
{
    ff::CodecContext context(avcodec_alloc_context3(nullptr));
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_fmt = format;
    context->bits_per_raw_sample = bits;
    context->sample_rate = rate;
    return context;
}

// A frame of 32 samples per channel, all zero but for one low byte when asked.
ff::Frame frameOf(AVSampleFormat format, int lowByteChannel = -1, int lowByteSample = 0)
{
    // The buffer is allocated for the requested format, then cleared to silence before one sample
    // is set.
    ff::Frame frame = ff::makeFrame();
    frame->format = format;
    frame->nb_samples = 32;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 2);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    av_samples_set_silence(frame->extended_data, 0, 32, 2, format);
    // Both marker values end in the byte 0x01, so the marked sample uses the low byte that a
    // 24-bit FLAC cannot hold. Planar formats take a sample from the channel's own plane;
    // interleaved formats take index sample × 2 + channel.
    if (lowByteChannel >= 0) {
        if (av_sample_fmt_is_planar(format))
            reinterpret_cast<qint32 *>(frame->extended_data[lowByteChannel])[lowByteSample] = 0x12345601;
        else
            reinterpret_cast<qint32 *>(frame->data[0])[lowByteSample * 2 + lowByteChannel] = 0x7FFFFF01;
    }
    return frame;
}

T::Job jobOf(const QString &path, qint64 startMs = 0, qint64 endMs = -1)
{
    T::Job job;
    job.path = path;
    job.startMs = startMs;
    job.endMs = endMs;
    return job;
}

// Records what a raw DSD send handed over: the accepted bytes, every sink call including a refused
// one, and the returned text.
struct Sent
{
    QByteArray bytes;
    int calls = 0;
    QString text;
};

// refuseAt is the 0-based index of the sink call that returns false; that chunk is not kept. The
// default of -1 never refuses.
Sent sendAll(const T::Job &job, int refuseAt = -1)
{
    Sent sent;
    sent.text = T::sendRawDsd(job, [&sent, refuseAt](const char *data, int size) {
        // The counter is incremented even on the refused call, so refusing call 0 still leaves
        // calls at 1.
        if (sent.calls++ == refuseAt)
            return false;
        sent.bytes.append(data, size);
        return true;
    });
    return sent;
}

} // namespace

class TestTranscoderExact : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // The left and right channels of the DSF file are kept so the tests can compare sent bytes
    // against testing::interleave(left_, right_).
    QByteArray left_;
    QByteArray right_;
    QString dsf_;
    QString path(const QString &name) const { return dir_.filePath(name); }

    // A file of 1.5 s made by the tool from raw samples (given as rawFormat) with output options.
    QString made(const QString &name, const QString &rawFormat, int rate, int channels, const QStringList &options)
    {
        const QString raw = path(name + QStringLiteral(".raw"));
        // 16-bit input uses pcm16 with seed 5; anything else gets 24-bit samples in 32-bit words
        // with seed 6. Either way there are rate × 3 / 2 frames, for example 72000 at 48000 Hz.
        const int bytes = rawFormat == QLatin1String("s16le") ? 2 : 4;
        const QByteArray pcm = bytes == 2 ? ttest::pcm16(rate * 3 / 2, channels, 5) : ttest::pcm24in32(rate * 3 / 2, channels, 6);
        if (!testing::writeFile(raw, pcm) || !ttest::encodeRaw(raw, rawFormat, rate, channels, path(name), options))
            return {};
        return path(name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // 3 s of stereo DSD64.
        left_ = testing::sigmaDeltaSine(3 * 352800, 1000);
        right_ = testing::sigmaDeltaSine(3 * 352800, 700);
        testing::DsfSpec spec;
        spec.left = left_;
        spec.right = right_;
        dsf_ = path(QStringLiteral("tone.dsf"));
        QVERIFY(testing::writeFile(dsf_, testing::makeDsf(spec)));
    }

    // An empty verdict means the file may travel exact, and the rate and bits columns give what is
    // reported. Refused rows carry zeros that the test never reads.
    void exactFormat_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("askDiscStereo");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");

        const QStringList flac{QStringLiteral("-c:a"), QStringLiteral("flac")};
        const QStringList s32{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s32")};
        QTest::addRow("16-bit FLAC") << made(QStringLiteral("a.flac"), QStringLiteral("s16le"), 44100, 2, flac) << false
                                     << QString() << 44100 << 16;
        QTest::addRow("24-bit FLAC") << made(QStringLiteral("b.flac"), QStringLiteral("s32le"), 96000, 2, s32) << false
                                     << QString() << 96000 << 24;
        QTest::addRow("24-bit WAV") << made(QStringLiteral("c.wav"), QStringLiteral("s32le"), 48000, 2,
                                            {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")})
                                    << false << QString() << 48000 << 24;
        QTest::addRow("32-bit WAV") << made(QStringLiteral("d.wav"), QStringLiteral("s32le"), 48000, 2,
                                            {QStringLiteral("-c:a"), QStringLiteral("pcm_s32le")})
                                    << false << QStringLiteral("bit depth not 16 to 24") << 0 << 0;
        QTest::addRow("float WAV") << made(QStringLiteral("e.wav"), QStringLiteral("s16le"), 48000, 2,
                                           {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")})
                                   << false << QStringLiteral("not integer samples") << 0 << 0;
        QTest::addRow("MP3") << made(QStringLiteral("f.mp3"), QStringLiteral("s16le"), 44100, 2, {}) << false
                             << QStringLiteral("not integer samples") << 0 << 0;
        QTest::addRow("5.1 FLAC") << made(QStringLiteral("g.flac"), QStringLiteral("s16le"), 48000, 6, flac) << false
                                  << QStringLiteral("not two channels") << 0 << 0;
        // 768000 Hz is above the highest rate the exactCheck rows accept (655350), so the verdict
        // is "sample rate".
        QTest::addRow("768 kHz WAV") << made(QStringLiteral("h.wav"), QStringLiteral("s16le"), 768000, 2, {}) << false
                                     << QStringLiteral("sample rate") << 0 << 0;
        QTest::addRow("DTS 5.1, the disc's stereo")
            << made(QStringLiteral("i.dts"), QStringLiteral("s16le"), 48000, 6,
                    {QStringLiteral("-c:a"), QStringLiteral("dca"), QStringLiteral("-strict"), QStringLiteral("-2")})
            << true << QStringLiteral("the disc's stereo mix is computed") << 0 << 0;
        QTest::addRow("missing") << path(QStringLiteral("missing.flac")) << false << QStringLiteral("could not open the file")
                                 << 0 << 0;
    }

    void exactFormat()
    {
        QFETCH(QString, file);
        QFETCH(bool, askDiscStereo);
        QFETCH(QString, verdict);
        QFETCH(int, rate);
        QFETCH(int, bits);
        T::Job job = jobOf(file);
        job.askDiscStereo = askDiscStereo;
        int gotRate = -1;
        int gotBits = -1;
        // On a refusal the output values must stay untouched at -1.
        QCOMPARE(T::exactFormat(job, &gotRate, &gotBits), verdict);
        if (verdict.isEmpty()) {
            QCOMPARE(gotRate, rate);
            QCOMPARE(gotBits, bits);
        } else {
            QCOMPARE(gotRate, -1);
            QCOMPARE(gotBits, -1);
        }
    }

    // Only MLP and TrueHD carry a stereo mix of their own: a TrueHD stream passes the stereo-mix
    // test and is judged on what its decoder gives (the ffmpeg tool's encoder writes no stereo
    // presentation, so here that is still six channels).
    void trueHdStereoMix()
    {
        const QString thd = made(QStringLiteral("j.thd"), QStringLiteral("s32le"), 48000, 6,
                                 {QStringLiteral("-c:a"), QStringLiteral("truehd"), QStringLiteral("-strict"), QStringLiteral("-2")});
        QVERIFY(!thd.isEmpty());
        T::Job job = jobOf(thd);
        job.askDiscStereo = true;
        // Null rate and bits pointers are accepted when only the verdict is wanted.
        QCOMPARE(T::exactFormat(job, nullptr, nullptr), QStringLiteral("not two channels"));
    }

    void exactOfSacdAndPieces()
    {
        // The image does not exist; a job with an ISO track is refused as DSD before any file is
        // read.
        T::Job sacd = jobOf(path(QStringLiteral("any.iso")));
        sacd.isoTrack = 0;
        QCOMPARE(T::exactFormat(sacd, nullptr, nullptr), QStringLiteral("DSD"));

        const QStringList s32{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s32")};
        const QString one = made(QStringLiteral("p1.flac"), QStringLiteral("s32le"), 48000, 2, s32);
        const QString two = made(QStringLiteral("p2.flac"), QStringLiteral("s32le"), 48000, 2, s32);
        const QString fast = made(QStringLiteral("p3.flac"), QStringLiteral("s32le"), 96000, 2, s32);
        T::Job job = jobOf(one, 0, 1000);
        job.pieces = {{two, 0, 1000}};
        int rate = 0;
        int bits = 0;
        // Two 48 kHz 24-bit pieces agree, and their common format is reported.
        QCOMPARE(T::exactFormat(job, &rate, &bits), QString());
        QCOMPARE(rate, 48000);
        QCOMPARE(bits, 24);
        job.pieces = {{two, 0, 1000}, {fast, 0, 1000}};
        QCOMPARE(T::exactFormat(job, &rate, &bits), QStringLiteral("the pieces of this song differ"));
        // A missing piece fails the check even though the main file opens.
        job.pieces = {{path(QStringLiteral("gone.flac")), 0, 1000}};
        QCOMPARE(T::exactFormat(job, &rate, &bits), QStringLiteral("could not open the file"));

        // A generation that moved on abandons the check.
        std::atomic<qint64> generation{2};
        // The generation counter reads 2 while the check was started for 1, so the check gives up
        // and reports the same text as an open failure.
        QCOMPARE(T::exactFormat(jobOf(one), nullptr, nullptr, &generation, 1), QStringLiteral("could not open the file"));
    }

    // exactBits depends only on the sample format: 16 for S16 and S16P, 24 for S32 and S32P
    // whatever depth is declared, and 0 for float, U8 and S64. exactCheck also weighs the declared
    // depth (16 to 24), the channel count and the rate (1 to 655350).
    void exactCheck_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("exactBits");
        QTest::addRow("16-bit") << 2 << int(AV_SAMPLE_FMT_S16) << 16 << 44100 << QString() << 16;
        QTest::addRow("16-bit planar") << 2 << int(AV_SAMPLE_FMT_S16P) << 0 << 44100 << QString() << 16;
        QTest::addRow("24 in 32") << 2 << int(AV_SAMPLE_FMT_S32) << 24 << 96000 << QString() << 24;
        QTest::addRow("20 in 32 planar") << 2 << int(AV_SAMPLE_FMT_S32P) << 20 << 96000 << QString() << 24;
        QTest::addRow("32 in 32") << 2 << int(AV_SAMPLE_FMT_S32) << 32 << 96000 << QStringLiteral("bit depth not 16 to 24") << 24;
        QTest::addRow("15 in 32") << 2 << int(AV_SAMPLE_FMT_S32) << 15 << 96000 << QStringLiteral("bit depth not 16 to 24") << 24;
        QTest::addRow("unknown depth") << 2 << int(AV_SAMPLE_FMT_S32) << 0 << 96000 << QStringLiteral("bit depth unknown") << 24;
        QTest::addRow("float") << 2 << int(AV_SAMPLE_FMT_FLTP) << 0 << 48000 << QStringLiteral("not integer samples") << 0;
        QTest::addRow("8-bit") << 2 << int(AV_SAMPLE_FMT_U8) << 8 << 8000 << QStringLiteral("not integer samples") << 0;
        QTest::addRow("64-bit") << 2 << int(AV_SAMPLE_FMT_S64) << 64 << 48000 << QStringLiteral("not integer samples") << 0;
        QTest::addRow("mono") << 1 << int(AV_SAMPLE_FMT_S16) << 16 << 44100 << QStringLiteral("not two channels") << 16;
        QTest::addRow("no rate") << 2 << int(AV_SAMPLE_FMT_S16) << 16 << 0 << QStringLiteral("sample rate") << 16;
        QTest::addRow("FLAC's highest rate") << 2 << int(AV_SAMPLE_FMT_S16) << 16 << 655350 << QString() << 16;
        QTest::addRow("above it") << 2 << int(AV_SAMPLE_FMT_S16) << 16 << 655351 << QStringLiteral("sample rate") << 16;
    }

    void exactCheck()
    {
        QFETCH(int, channels);
        QFETCH(int, format);
        QFETCH(int, bits);
        QFETCH(int, rate);
        QFETCH(QString, reason);
        QFETCH(int, exactBits);
        // The reason and the bit count are checked independently, so a refused context still
        // reports its bit count.
        const ff::CodecContext context = declared(channels, AVSampleFormat(format), bits, rate);
        QCOMPARE(T::exactCheck(context.get()), reason);
        QCOMPARE(T::exactBits(context.get()), exactBits);
    }

    // Only S32 and S32P frames with a non-zero low byte fail. 16-bit and float frames always pass.
    // Sample 31 is the last of the 32 frames.
    void fitsIn24Bits_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("sample");
        QTest::addColumn<bool>("fits");
        QTest::addRow("32-bit clean") << int(AV_SAMPLE_FMT_S32) << -1 << 0 << true;
        QTest::addRow("32-bit, low byte on the right") << int(AV_SAMPLE_FMT_S32) << 1 << 31 << false;
        QTest::addRow("32-bit planar clean") << int(AV_SAMPLE_FMT_S32P) << -1 << 0 << true;
        QTest::addRow("32-bit planar, low byte at the end") << int(AV_SAMPLE_FMT_S32P) << 1 << 31 << false;
        QTest::addRow("16-bit") << int(AV_SAMPLE_FMT_S16) << -1 << 0 << true;
        QTest::addRow("float") << int(AV_SAMPLE_FMT_FLT) << -1 << 0 << true;
    }

    void fitsIn24Bits()
    {
        QFETCH(int, format);
        QFETCH(int, channel);
        QFETCH(int, sample);
        QFETCH(bool, fits);
        const ff::Frame frame = frameOf(AVSampleFormat(format), channel, sample);
        QVERIFY(frame);
        QCOMPARE(T::fitsIn24Bits(frame.get()), fits);
    }

    // The rows show that the last suffix decides, in any letter case, and that a job with an ISO
    // track index of 0 counts as DSD whatever its name.
    void isDsdJob_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("isoTrack");
        QTest::addColumn<bool>("dsd");
        QTest::addRow("DSF") << QStringLiteral("/m/a.dsf") << -1 << true;
        QTest::addRow("DFF in capitals") << QStringLiteral("/m/x.DFF") << -1 << true;
        QTest::addRow("FLAC") << QStringLiteral("/m/a.flac") << -1 << false;
        QTest::addRow("DSF in the name only") << QStringLiteral("/m/a.dsf.flac") << -1 << false;
        QTest::addRow("SACD track") << QStringLiteral("/m/disc.iso") << 0 << true;
    }

    void isDsdJob()
    {
        QFETCH(QString, path);
        QFETCH(int, isoTrack);
        QFETCH(bool, dsd);
        T::Job job = jobOf(path);
        job.isoTrack = isoTrack;
        QCOMPARE(T::isDsdJob(job), dsd);
    }

    void dffHeaderBytes()
    {
        // The size is 2822400 Hz for one second of stereo DSD64: 705600 bytes.
        const QByteArray header = T::dffHeader(2822400, 705600);
        QCOMPARE(header.size(), 130);
        const QByteArray expected = QByteArray::fromHex(
            "46524d38" "00000000000ac4b6" "44534420"             // FRM8, 705600 + 118, "DSD "
            "46564552" "0000000000000004" "01050000"             // FVER 1.5.0.0
            "50524f50" "000000000000004a" "534e4420"             // PROP, 74, "SND "
            "46532020" "0000000000000004" "002b1100"             // FS 2822400
            "43484e4c" "000000000000000a" "0002" "534c4654" "53524754" // CHNL 2 SLFT SRGT
            "434d5052" "0000000000000013" "44534420" "0e"        // CMPR 19 "DSD " 14
            "6e6f7420636f6d70726573736564" "00"                  // "not compressed", pad
            "44534420" "00000000000ac440");                      // "DSD " 705600
        // Comparing hex strings makes a failure print the first differing byte in readable form.
        QCOMPARE(header.toHex(), expected.toHex());
    }

    // A stretch of a DSF file: the header, then exactly the DSD bytes of that stretch.
    void rawDsdOfAFile_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("length");
        QTest::addRow("one second") << qint64(1000) << qint64(2000) << qint64(705600) << qint64(705600);
        QTest::addRow("whole file") << qint64(0) << qint64(-1) << qint64(0) << qint64(3 * 705600);
        QTest::addRow("end past the file") << qint64(2500) << qint64(9000) << qint64(1764000) << qint64(352800);
        QTest::addRow("not on a block") << qint64(7) << qint64(1003) << qint64(4938) << qint64(702778);
    }

    void rawDsdOfAFile()
    {
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(qint64, from);
        QFETCH(qint64, length);
        const T::Job job = jobOf(dsf_, startMs, endMs);
        quint32 rate = 0;
        quint64 bytes = 0;
        // The reported size includes the 130-byte header, and the sent stream must be exactly that
        // long.
        QCOMPARE(T::rawDsdSize(job, &rate, &bytes), QString());
        QCOMPARE(rate, 2822400u);
        QCOMPARE(bytes, quint64(length + 130));
        const Sent sent = sendAll(job);
        QCOMPARE(sent.text, QString());
        QCOMPARE(quint64(sent.bytes.size()), bytes);
        QCOMPARE(sent.bytes.left(130), T::dffHeader(2822400, quint64(length)));
        QVERIFY(sent.bytes.mid(130) == testing::interleave(left_, right_).mid(from, length));
        // The whole stream less 12 is what its FRM8 size says.
        QCOMPARE(qint64(qFromBigEndian<quint64>(sent.bytes.constData() + 4)), sent.bytes.size() - 12);
    }

    // The stream is a DSDIFF file the tool reads as 2-channel DSD.
    void rawDsdIsAFile()
    {
        // One second from 1000 ms to 2000 ms is enough for the tool to recognise the stream.
        const Sent sent = sendAll(jobOf(dsf_, 1000, 2000));
        const QString out = path(QStringLiteral("out.dff"));
        QVERIFY(testing::writeFile(out, sent.bytes));
        const QString probed = ttest::probe(out);
        QVERIFY2(probed.contains(QLatin1String("codec_name=dsd_msbf")), qPrintable(probed));
        // 2822400 / 8 = 352800, the rate the tool gives for dsd_msbf.
        QVERIFY2(probed.contains(QLatin1String("sample_rate=352800")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("channels=2")), qPrintable(probed));
        QVERIFY2(probed.contains(QLatin1String("format_name=iff")), qPrintable(probed));
    }

    // The size counts what the reader delivers: a DSF file's zero padding after the last sample is
    // not sent, and the stream is not cut short of the size it promised.
    void paddingIsNotCounted()
    {
        testing::DsfSpec spec;
        spec.left = left_.left(10000);
        spec.right = right_.left(10000);
        const QString padded = path(QStringLiteral("padded.dsf"));
        // 10000 bytes per channel fill three 4096-byte blocks (12288 bytes), leaving 2288 bytes of
        // padding that must not be counted or sent.
        QVERIFY(testing::writeFile(padded, testing::makeDsf(spec))); // blocks of 4096: 2288 padding bytes per channel
        quint64 bytes = 0;
        QCOMPARE(T::rawDsdSize(jobOf(padded), nullptr, &bytes), QString());
        QCOMPARE(bytes, quint64(20000 + 130));
        const Sent sent = sendAll(jobOf(padded));
        QCOMPARE(sent.text, QString());
        QCOMPARE(quint64(sent.bytes.size()), bytes);
        QVERIFY(sent.bytes.mid(130) == testing::interleave(spec.left, spec.right));
    }

    void rawDsdOfDff()
    {
        testing::DffSpec spec;
        // 70560 bytes per channel is 0.2 s of DSD64, and 141120 bytes once interleaved.
        spec.interleaved = testing::interleave(left_.left(70560), right_.left(70560));
        const QString dff = path(QStringLiteral("clip.DFF"));
        QVERIFY(testing::writeFile(dff, testing::makeDff(spec)));
        // Starting at 100 ms skips 70560 interleaved bytes, which is half of the clip.
        const T::Job job = jobOf(dff, 100, -1);
        QVERIFY(T::isDsdJob(job));
        quint64 bytes = 0;
        QCOMPARE(T::rawDsdSize(job, nullptr, &bytes), QString());
        QCOMPARE(bytes, quint64(141120 - 70560 + 130));
        const Sent sent = sendAll(job);
        QCOMPARE(sent.text, QString());
        QVERIFY(sent.bytes.mid(130) == spec.interleaved.mid(70560));
    }

    void rawDsdRefusals()
    {
        quint64 bytes = 0;
        // The first refusal comes from the extension, before any file is opened.
        QCOMPARE(T::rawDsdSize(jobOf(path(QStringLiteral("a.flac"))), nullptr, &bytes), QStringLiteral("not DSD"));
        T::Job pieces = jobOf(dsf_);
        pieces.pieces = {{dsf_, 0, 1000}};
        QCOMPARE(T::rawDsdSize(pieces, nullptr, &bytes), QStringLiteral("in pieces"));
        // A start at 3000 ms is the end of the 3 s file, so nothing is left to send.
        QCOMPARE(T::rawDsdSize(jobOf(dsf_, 3000, -1), nullptr, &bytes), QStringLiteral("nothing to send"));
        QCOMPARE(T::rawDsdSize(jobOf(path(QStringLiteral("gone.dsf"))), nullptr, &bytes),
                 QStringLiteral("the file could not be opened"));
        // After the refused calls, the byte count still reads 0.
        QCOMPARE(bytes, 0u);
    }

    void sinkAndStop()
    {
        // A refused first call, the header, ends the send with no error text and no further calls.
        Sent refused = sendAll(jobOf(dsf_), 0);
        QCOMPARE(refused.text, QString());
        QCOMPARE(refused.calls, 1);
        // Refusing the third call leaves exactly three calls.
        refused = sendAll(jobOf(dsf_), 2);
        QCOMPARE(refused.text, QString());
        QCOMPARE(refused.calls, 3);

        std::atomic<bool> stop{false};
        T::Job job = jobOf(dsf_);
        job.stop = &stop;
        int calls = 0;
        const QString text = T::sendRawDsd(job, [&](const char *, int) {
            // The stop flag raised during the second call ends the send before a third call.
            if (++calls == 2)
                stop = true;
            return true;
        });
        QCOMPARE(text, QString());
        QCOMPARE(calls, 2);
    }

    void rawDsdOfSacd()
    {
        std::vector<std::vector<unsigned char>> frames;
        const QString image = path(QStringLiteral("sacd.iso"));
        const QString madeImage = ttest::makeSacd(image, {20, 90}, &frames, {10});
        QVERIFY2(madeImage.isEmpty(), qPrintable(madeImage));
        // 200 ms to 600 ms is 0.4 s: the data starts 141120 bytes in, runs for 282240 bytes, and
        // is preceded by the 130-byte header.
        T::Job job = jobOf(image, 200, 600);
        job.isoArea = 0;
        job.isoTrack = 1;
        quint32 rate = 0;
        quint64 bytes = 0;
        QCOMPARE(T::rawDsdSize(job, &rate, &bytes), QString());
        QCOMPARE(rate, 2822400u);
        QCOMPARE(bytes, quint64(282240 + 130));
        const Sent sent = sendAll(job);
        QCOMPARE(sent.text, QString());
        // The expected bytes come from the frames makeSacd reported writing, joined and cut to the
        // same stretch.
        QVERIFY(sent.bytes.mid(130) == ttest::joinedFrames(frames, 20, 90).mid(141120, 282240));

        // Area 1 of the image is refused as not stereo, track 3 does not exist, and a DSF path is
        // not accepted as an ISO image.
        job.isoArea = 1;
        job.isoTrack = 0;
        QCOMPARE(T::rawDsdSize(job, &rate, &bytes), QStringLiteral("not stereo"));
        job.isoTrack = 3;
        QCOMPARE(T::rawDsdSize(job, &rate, &bytes), QStringLiteral("this SACD area/track is unavailable"));
        job.path = dsf_;
        QCOMPARE(T::rawDsdSize(job, &rate, &bytes), QStringLiteral("not a valid SACD ISO"));

        // An image that shrinks while it is sent ends the stream early, and says so.
        job = jobOf(image);
        job.isoTrack = 1;
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[transcoder] raw DSD ended 846720 bytes before the "
                                                                     "size it promised: ") + image));
        // Every sink call cuts the image to 300 × 2048 bytes, so the reader runs out before the
        // promised size. It logs a warning and returns the shortfall as text.
        const QString text = T::sendRawDsd(job, [&image](const char *, int) { return QFile::resize(image, 300 * 2048); });
        QCOMPARE(text, QStringLiteral("the DSD ended 846720 bytes early"));
    }
};

QTEST_GUILESS_MAIN(TestTranscoderExact)
#include "tst_transcoder_exact.moc"
