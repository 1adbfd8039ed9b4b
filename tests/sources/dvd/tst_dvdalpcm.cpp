/*
 * Checks the DVD-Audio LPCM path from end to end: an address string is written from a disc's track
 * tables, parsed back into fields, opened as an FFmpeg input, and read or demuxed into 24-bit
 * little-endian stereo samples. initTestCase builds two fixtures that the tests share. The first
 * is an ISO image of one three-track title, read back into disc_. The second is a bare AOB file of
 * 20 packets, used for hand-made addresses. The later tests compare every delivered byte with
 * s24le() of the samples the fixtures were written from, and exercise seeking, refusals, read
 * failures, stop callbacks and the registry that opens only addresses this process wrote.
 */
#include "tests/sources/dvd/dvdwriter.h"
#include "sources/addresses.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/input.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/ffmpeg/ffmpeg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace dvdtest;
using quenlet::ByteSpan;
using quenlet::DvdaLpcmFields;

namespace {

// Frames per LPCM packet in the test titles. At 6 bytes per stereo 24-bit frame one packet carries
// 334 × 6 = 2004 bytes, so frame n lies in sector n / 334.
constexpr int kPacketFrames = 334;

// Builds a track from first and last sectors and a length in 90 kHz ticks, deriving lengthMs by
// integer division: 90000 ticks give 1000 ms, 90015 still give 1000.
dvdaudio::Track track(int number, qint64 first, qint64 last, qint64 pts, int set = 0)
{
    return dvdaudio::Track{number, set, first, last, pts, pts * 1000 / 90000};
}

// LPCM inputs close through the one close of every input.
void closeLpcm(AVFormatContext **context)
{
    quenlet::closeInput(context);
}

// Owns one demuxer context and closes it when the scope ends, so a failed QCOMPARE that returns
// early still releases the input.
struct LpcmInput
{
    AVFormatContext *context = nullptr;
    ~LpcmInput() { closeLpcm(&context); }
};

// Every byte the demuxer hands out, packet by packet.
QByteArray demuxAll(AVFormatContext *context, int *status = nullptr)
{
    QByteArray out;
    quenlet::ff::Packet packet = quenlet::ff::makePacket();
    int r = 0;
    // Stops at the first negative status, which is AVERROR_EOF at a clean end or an error; each
    // packet is unreferenced before the next read reuses it.
    while ((r = av_read_frame(context, packet.get())) >= 0) {
        out.append(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet.get());
    }
    // The last status is handed back so callers can tell a clean end from a failure.
    if (status)
        *status = r;
    return out;
}

// Reads through the custom input's own callback.
QByteArray readAll(quenlet::DvdaLpcmReader &reader, int chunk = 5000)
{
    QByteArray out;
    QByteArray buffer(chunk, '\0');
    for (;;) {
        // Loops until read returns 0 (end of the stretch) or a negative value (failure); a short
        // read does not end the loop.
        const int n = reader.read(reinterpret_cast<unsigned char *>(buffer.data()), chunk);
        if (n <= 0)
            break;
        out.append(buffer.constData(), n);
    }
    return out;
}

// Interrupt and stop callback. It returns 1 once the atomic flag behind opaque is set, so a test
// can stop reading from its own thread of control by flipping the flag.
int stopWhenSet(void *opaque)
{
    return static_cast<std::atomic<bool> *>(opaque)->load() ? 1 : 0;
}

} // namespace

// Depends on initTestCase having filled image_, disc_, aob_ and the sample lists before any other
// slot runs; slots that open inputs rely on those fixtures.
class TstDvdaLpcm final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // The disc image: one title of three tracks, 96016, 64000 and 192016 frames long.
    QString image_;
    // The samples the image's title was encoded from: 96016 + 64000 + 192016 = 352032 stereo
    // frames.
    QList<qint32> discSamples_;
    dvdaudio::Disc disc_;
    // A plain AOB file for the hand-made addresses: 20 packets of 334 frames.
    QString aob_;
    // The 20 × 334 = 6680 frames that aob_ was written from.
    QList<qint32> aobSamples_;

    // Aborts the whole run through qFatal if the file can't be written whole, because every later
    // check would read a truncated file.
    QString writeAob(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("could not write %s", qPrintable(path));
        return path;
    }

    // Formats an address over a single span that starts at byte 0 of path and is size bytes long.
    // t0 is the title's first sector, s and z are the first and last sectors to read, and f0 and
    // f1 bound the frames.
    static QString address(const QString &path, qint64 size, qint64 t0, qint64 s, qint64 z, qint64 f0, qint64 f1)
    {
        DvdaLpcmFields fields;
        fields.t0 = t0;
        fields.s = s;
        fields.z = z;
        fields.f0 = f0;
        fields.f1 = f1;
        fields.set = {ByteSpan{0, size}};
        fields.image = path;
        return quenlet::formatDvdaLpcmAddress(fields);
    }

    // The 20 sectors of aob_ as the only span, with the title starting at sector 0.
    QString aobAddress(qint64 s, qint64 z, qint64 f0, qint64 f1) const
    {
        return address(aob_, 20 * 2048, 0, s, z, f0, f1);
    }

    // The refusal of a title whose sectors are `bytes`.
    QString refusalOf(const QByteArray &bytes, qint64 s = 0, qint64 f0 = 0)
    {
        // Every call overwrites the same refused.aob, so each call's answer reflects only the
        // bytes passed in.
        const QString path = writeAob(QStringLiteral("refused.aob"), bytes);
        QString why;
        const auto reader = quenlet::parseDvdaLpcmAddress(
            address(path, bytes.size(), 0, s, std::max<qint64>(s, bytes.size() / 2048 - 1), f0, f0 + 100), &why);
        // An empty string means the address was accepted.
        return reader ? QString() : why;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // 352032 frames cover exactly 352032 / 334 = 1054 packets, the three track lengths
        // converted to 96 kHz frames.
        discSamples_ = samples(352032, 11);
        image_ = dir_.filePath(QStringLiteral("lpcm.iso"));
        // The track lengths in ticks become frames at 96 kHz as ticks × 96000 / 90000: 90015 gives
        // 96016, 60000 gives 64000 and 180015 gives 192016. makeIso returns an empty string on
        // success.
        QCOMPARE(makeIso(image_, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"), atsIfo({lpcmTracks({90015, 60000, 180015}, 0)})},
                                  {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), lpcmTitle(discSamples_)}}),
                 QString());
        disc_ = dvdaudio::readImage(image_);
        QCOMPARE(disc_.titleTracks.size(), 1);
        QCOMPARE(disc_.titleTracks.first().tracks.size(), 3);

        // 20 whole packets, so sector k holds frames 334k to 334k + 333.
        aobSamples_ = samples(20 * kPacketFrames, 5);
        aob_ = writeAob(QStringLiteral("title.aob"), lpcmTitle(aobSamples_));
    }

    void addressExactness_data()
    {
        QTest::addColumn<QList<qint64>>("ticks");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("toEnd");
        QTest::addColumn<qint64>("f0"); // -1: no address
        QTest::addColumn<qint64>("f1");
        // At 96 kHz, 90000 ticks are exactly 96000 frames. The third track therefore starts at 2 ×
        // 96000 and ends at 3 × 96000.
        QTest::addRow("third of two whole seconds") << QList<qint64>{90000, 90000, 90000} << 2 << false << qint64(192000)
                                                    << qint64(288000);
        // 90001 ticks are 96001.07 frames. With an inexact track before it, the third track's
        // first frame can't be placed exactly, so no address is written.
        QTest::addRow("second track a tick long") << QList<qint64>{90000, 90001, 90000} << 2 << false << qint64(-1)
                                                  << qint64(0);
        // The inexact track is the one asked for. It still starts at 96000, and its end is rounded
        // to 96000 + 96001 = 192001.
        QTest::addRow("the asked track may be inexact") << QList<qint64>{90000, 90001, 90000} << 1 << false
                                                        << qint64(96000) << qint64(192001);
        // Running on past the inexact track would carry its error into the frames after it, so
        // this is refused.
        QTest::addRow("but not when the stretch runs on") << QList<qint64>{90000, 90001, 90000} << 1 << true
                                                          << qint64(-1) << qint64(0);
        // The only inexact track is last, so the whole title runs from 0 to 96000 + 96000 + 96001
        // = 288001.
        QTest::addRow("the last track may be inexact") << QList<qint64>{90000, 90000, 90001} << 0 << true << qint64(0)
                                                       << qint64(288001);
        // 45000 ticks are 48000 frames, so the stretch from track 2 to the end runs from 96000 to
        // 96000 + 48000 + 96000 = 240000.
        QTest::addRow("to the end") << QList<qint64>{90000, 45000, 90000} << 1 << true << qint64(96000)
                                    << qint64(240000);
        QTest::addRow("a track of no length") << QList<qint64>{90000, 0, 90000} << 2 << false << qint64(-1) << qint64(0);
        QTest::addRow("index past the list") << QList<qint64>{90000} << 1 << false << qint64(-1) << qint64(0);
        QTest::addRow("negative index") << QList<qint64>{90000} << -1 << false << qint64(-1) << qint64(0);
    }

    // Tracks are laid out 20 sectors apart (10–29, 30–49, …). The checks expect t0 at the first
    // track's first sector and s at the asked track's first sector. The image path carries the
    // address's separator characters, to show that they survive formatting and reading.
    void addressExactness()
    {
        QFETCH(QList<qint64>, ticks);
        QFETCH(int, index);
        QFETCH(bool, toEnd);
        QFETCH(qint64, f0);
        QFETCH(qint64, f1);
        dvdaudio::Disc disc;
        // Only the first set's spans are expected in the address, whatever spans a second set
        // holds.
        disc.sets = {{ByteSpan{4096, 100 * 2048}, ByteSpan{1 << 20, 50 * 2048}}};
        QList<dvdaudio::Track> tracks;
        for (int i = 0; i < ticks.size(); ++i)
            tracks.append(track(i + 1, 10 + 20 * i, 29 + 20 * i, ticks.at(i)));
        const QString text = quenlet::dvdaLpcmAddress(QStringLiteral("/discs/a b;c=d,e%f|ü.iso"), disc, tracks, index,
                                                      96000, toEnd);
        if (f0 < 0) {
            QCOMPARE(text, QString());
            return;
        }
        DvdaLpcmFields fields;
        QCOMPARE(quenlet::readDvdaLpcmAddress(text, &fields), QString());
        QCOMPARE(fields.f0, f0);
        QCOMPARE(fields.f1, f1);
        QCOMPARE(fields.t0, 10);
        QCOMPARE(fields.s, 10 + 20 * index);
        // Without toEnd the stretch may read into the next track's first sector, where it ends.
        const qint64 z = toEnd || index + 1 == ticks.size() ? 29 + 20 * (ticks.size() - 1) : 10 + 20 * (index + 1);
        QCOMPARE(fields.z, z);
        QCOMPARE(fields.set, disc.sets.first());
        QCOMPARE(fields.image, QStringLiteral("/discs/a b;c=d,e%f|ü.iso"));
    }

    // Each refusal here yields an empty string rather than an error.
    void addressRefusals()
    {
        dvdaudio::Disc disc;
        disc.sets = {{ByteSpan{0, 2048}}};
        const QList<dvdaudio::Track> tracks{track(1, 0, 0, 90000)};
        QVERIFY(!quenlet::dvdaLpcmAddress(QStringLiteral("x.iso"), disc, tracks, 0, 96000, false).isEmpty());
        // A sample rate of 0 can't turn ticks into frames, so no address is written.
        QVERIFY(quenlet::dvdaLpcmAddress(QStringLiteral("x.iso"), disc, tracks, 0, 0, false).isEmpty());
        // The track names set 1 while the disc has only set 0, so nothing is written.
        QVERIFY(quenlet::dvdaLpcmAddress(QStringLiteral("x.iso"), disc, {track(1, 0, 0, 90000, 1)}, 0, 96000, false)
                    .isEmpty());
        // Tracks of another set in the list neither count nor bound the stretch.
        dvdaudio::Disc two;
        two.sets = {{ByteSpan{0, 2048}}, {ByteSpan{8192, 2048}}};
        // Track 2 belongs to set 1 and is 90001 ticks long. If it counted, track 3 would be
        // refused as following an inexact track; because it doesn't count, track 3 starts at 96000
        // after track 1 alone.
        const QString text = quenlet::dvdaLpcmAddress(
            QStringLiteral("x.iso"), two, {track(1, 0, 9, 90000), track(2, 0, 9, 90001, 1), track(3, 10, 19, 90000)},
            2, 96000, false);
        DvdaLpcmFields fields;
        QCOMPARE(quenlet::readDvdaLpcmAddress(text, &fields), QString());
        QCOMPARE(fields.f0, 96000);
        QCOMPARE(fields.f1, 192000);
    }

    void tracksSampleExact_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("toEnd");
        QTest::addColumn<qint64>("f0");
        QTest::addColumn<qint64>("f1");
        // f0 and f1 are the cumulative frame counts of the three tracks: 96016, 96016 + 64000 =
        // 160016 and 352032.
        QTest::addRow("first track") << 0 << false << qint64(0) << qint64(96016);
        QTest::addRow("second track") << 1 << false << qint64(96016) << qint64(160016);
        QTest::addRow("third track") << 2 << false << qint64(160016) << qint64(352032);
        QTest::addRow("second to the end") << 1 << true << qint64(96016) << qint64(352032);
    }

    // What FFmpeg's demuxer delivers is exactly the samples the disc was written from.
    void tracksSampleExact()
    {
        QFETCH(int, index);
        QFETCH(bool, toEnd);
        QFETCH(qint64, f0);
        QFETCH(qint64, f1);
        // The rate comes from the image's first title, so the address uses the rate that readImage
        // found on the disc.
        const QString text = quenlet::dvdaLpcmAddress(image_, disc_, disc_.titleTracks.first().tracks, index,
                                                      disc_.titles.first().rate, toEnd);
        QVERIFY(quenlet::isDvdaLpcmAddress(text));
        LpcmInput input;
        QCOMPARE(quenlet::openDvdaLpcmInput(&input.context, text), 0);
        QVERIFY(input.context);
        QCOMPARE(input.context->nb_streams, 1u);
        const AVCodecParameters *par = input.context->streams[0]->codecpar;
        QCOMPARE(int(par->codec_id), int(AV_CODEC_ID_PCM_S24LE));
        QCOMPARE(par->sample_rate, 96000);
        QCOMPARE(par->ch_layout.nb_channels, 2);
        // Whatever the demuxer might ask for, it reaches files only.
        QCOMPARE(QByteArray(input.context->protocol_whitelist), QByteArray("file"));
        int status = 0;
        const QByteArray got = demuxAll(input.context, &status);
        QCOMPARE(status, AVERROR_EOF);
        // Each frame is 2 channels × 3 bytes = 6 bytes. Track 2, for example, yields 64000 × 6 =
        // 384000 bytes.
        QCOMPARE(got.size(), (f1 - f0) * 6);
        QVERIFY(got == s24le(discSamples_, f0, f1));
        // The input reports its size as exactly the stretch, with no container bytes around it.
        QCOMPARE(avio_size(input.context->pb), (f1 - f0) * 6);
    }

    // Seeks through the custom input's own callback, and through the demuxer.
    void seeking()
    {
        const QList<dvdaudio::Track> &tracks = disc_.titleTracks.first().tracks;
        const QString text = quenlet::dvdaLpcmAddress(image_, disc_, tracks, 1, 96000, false);
        LpcmInput input;
        QCOMPARE(quenlet::openDvdaLpcmInput(&input.context, text), 0);
        AVIOContext *io = input.context->pb;
        // Track 2 starts at cumulative frame 96016. Byte offsets in the custom input count from
        // that frame, so offset 6k is frame f0 + k.
        const qint64 f0 = 96016;
        const qint64 size = 64000 * 6;
        const auto readBytes = [io](int n) {
            QByteArray b(n, '\0');
            const int got = io->read_packet(io->opaque, reinterpret_cast<uint8_t *>(b.data()), n);
            b.resize(std::max(got, 0));
            return b;
        };
        // AVSEEK_SIZE asks for the total size instead of moving.
        QCOMPARE(io->seek(io->opaque, 0, AVSEEK_SIZE), size);
        // Offsets must fall on frame boundaries (multiples of 6) and within 0 to size. Seeking to
        // exactly size is allowed below, but size + 6 is refused here, as are negative offsets and
        // an unknown whence such as 42.
        QCOMPARE(io->seek(io->opaque, 7, SEEK_SET), -1);
        QCOMPARE(io->seek(io->opaque, size + 6, SEEK_SET), -1);
        QCOMPARE(io->seek(io->opaque, -6, SEEK_SET), -1);
        QCOMPARE(io->seek(io->opaque, 0, 42), -1);

        // Into the middle: the reader guesses a sector and finds the frame.
        QCOMPARE(io->seek(io->opaque, 30001 * 6, SEEK_SET), 30001 * 6);
        QVERIFY(readBytes(6000) == s24le(discSamples_, f0 + 30001, f0 + 31001));
        // After reading 1000 frames the position is frame 31001, and SEEK_CUR by 6 moves one frame
        // on to 31002.
        QCOMPARE(io->seek(io->opaque, 6, SEEK_CUR), 31002 * 6);
        QVERIFY(readBytes(60) == s24le(discSamples_, f0 + 31002, f0 + 31012));
        // Back to the start after reading delivers frame f0 again.
        QCOMPARE(io->seek(io->opaque, 0, SEEK_SET), 0);
        QVERIFY(readBytes(600) == s24le(discSamples_, f0, f0 + 100));
        // To the end: the next read is the end.
        QCOMPARE(io->seek(io->opaque, 0, SEEK_END), size);
        // Once the position is at size, the next read reports AVERROR_EOF rather than 0.
        QCOMPARE(io->read_packet(io->opaque, reinterpret_cast<uint8_t *>(QByteArray(64, '\0').data()), 64), AVERROR_EOF);

        // The demuxer's own seek lands on the same frames (on an input of its own: the reads above
        // went round the demuxer's buffer).
        LpcmInput second;
        QCOMPARE(quenlet::openDvdaLpcmInput(&second.context, text), 0);
        // With AVSEEK_FLAG_ANY, timestamp 48000 is expected to give the first packet starting at
        // frame f0 + 48000; only its first 100 frames (600 bytes) are compared.
        QVERIFY(av_seek_frame(second.context, 0, 48000, AVSEEK_FLAG_ANY) >= 0);
        quenlet::ff::Packet packet = quenlet::ff::makePacket();
        QVERIFY(av_read_frame(second.context, packet.get()) >= 0);
        const QByteArray first(reinterpret_cast<const char *>(packet->data), std::min(packet->size, 600));
        QVERIFY(first == s24le(discSamples_, f0 + 48000, f0 + 48100));
    }

    void readerEdges()
    {
        QString why;
        // The first track of a title: no seek, the first bytes are frame f0.
        auto reader = quenlet::parseDvdaLpcmAddress(aobAddress(0, 19, 1000, 1100), &why);
        QVERIFY2(reader, qPrintable(why));
        QCOMPARE(reader->sector(), 0);
        QVERIFY(readAll(*reader) == s24le(aobSamples_, 1000, 1100));

        // The stretch ends exactly at f1 - 1 though the last packet holds more.
        reader = quenlet::parseDvdaLpcmAddress(aobAddress(3, 5, 3 * kPacketFrames + 7, 5 * kPacketFrames + 100), &why);
        QVERIFY2(reader, qPrintable(why));
        QCOMPARE(reader->sector(), 3);
        // The 333-byte chunk is not a multiple of the 6-byte frame, so frames are split across
        // reads and must still come out in order. A further read past the end returns 0.
        QVERIFY(readAll(*reader, 333) == s24le(aobSamples_, 3 * kPacketFrames + 7, 5 * kPacketFrames + 100));
        QCOMPARE(reader->read(reinterpret_cast<unsigned char *>(QByteArray(10, '\0').data()), 10), 0);

        // The tables may place a track one sector late (its first frame in the sector before).
        reader = quenlet::parseDvdaLpcmAddress(aobAddress(6, 19, 5 * kPacketFrames + 300, 5 * kPacketFrames + 400), &why);
        QVERIFY2(reader, qPrintable(why));
        QCOMPARE(reader->sector(), 5);
        QVERIFY(readAll(*reader) == s24le(aobSamples_, 5 * kPacketFrames + 300, 5 * kPacketFrames + 400));

        // Two sectors off is not where the tables say.
        QVERIFY(!quenlet::parseDvdaLpcmAddress(aobAddress(7, 19, 5 * kPacketFrames + 10, 5 * kPacketFrames + 400), &why));
        QCOMPARE(why, QStringLiteral("the track does not begin where the disc's tables say (1680, near sector 7: 5)"));

        // An image path that holds the address's own separators and more.
        const QString odd = writeAob(QStringLiteral("a;b=c,d|e%41 ü.aob"), lpcmTitle(aobSamples_));
        // The 20 whole sectors, from frame 0 to frame 50.
        reader = quenlet::parseDvdaLpcmAddress(address(odd, 20 * 2048, 0, 0, 19, 0, 50), &why);
        QVERIFY2(reader, qPrintable(why));
        QVERIFY(readAll(*reader) == s24le(aobSamples_, 0, 50));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        // The wrong case of the scheme name is enough to make the text not an address.
        QTest::addRow("other scheme") << QStringLiteral("DVDALPCM:t0=0") << QStringLiteral("not a DVD-Audio LPCM address");
        QTest::addRow("missing image") << address(dir_.filePath(QStringLiteral("none.aob")), 2048, 0, 0, 0, 0, 10)
                                       << QStringLiteral("the DVD-Audio image could not be opened");
        // f0 equal to f1 is an empty stretch. It is refused with the same sentence as a missing
        // image.
        QTest::addRow("empty stretch") << aobAddress(0, 19, 10, 10) << QStringLiteral("the DVD-Audio image could not be opened");
        // t0 = 25 lies beyond the 20 sectors of the span, and that is reported as a title whose
        // first packet is not LPCM.
        QTest::addRow("t0 past the spans") << address(aob_, 20 * 2048, 25, 25, 30, 0, 10)
                                           << QStringLiteral("the first packet of the title is not DVD-Audio LPCM");
    }

    void refusals()
    {
        QFETCH(QString, text);
        QFETCH(QString, why);
        QString got;
        QVERIFY(!quenlet::parseDvdaLpcmAddress(text, &got));
        QCOMPARE(got, why);
    }

    void titleRefusals()
    {
        // Four packets of 334 frames each make the titles that refusalOf writes.
        const QList<qint32> s = samples(4 * kPacketFrames, 9);
        // A navigation sector before the LPCM packets means sector 0 is no LPCM packet.
        QCOMPARE(refusalOf(navSector() + lpcmTitle(s)), QStringLiteral("the first packet of the title is not DVD-Audio LPCM"));
        // The layout's third field lists packets written without a time stamp. Here it is packet
        // 0, so the title's first packet has none.
        QCOMPARE(refusalOf(lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {0}, {}, {}})),
                 QStringLiteral("the first packet of the title is not DVD-Audio LPCM"));
        // The variant sentences report the channels and bits read from each packet's header. A
        // variant that reports 2 channels and 24 bits is still refused when its rate or group is
        // not the one decoded.
        QCOMPARE(refusalOf(lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {}, {}, LpcmFormat{0x0F, 0x1F, 1}})),
                 QStringLiteral("a DVD-Audio LPCM variant Quenlet can't decode yet (2 channels, 16-bit)"));
        QCOMPARE(refusalOf(lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {}, {}, LpcmFormat{0x2F, 0x1F, 0x14}})),
                 QStringLiteral("a DVD-Audio LPCM variant Quenlet can't decode yet (0 channels, 24-bit)"));
        QCOMPARE(refusalOf(lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {}, {}, LpcmFormat{0x2F, 0x0F, 1}})),
                 QStringLiteral("a DVD-Audio LPCM variant Quenlet can't decode yet (2 channels, 24-bit)"));
        QCOMPARE(refusalOf(lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {}, {}, LpcmFormat{0x22, 0x11, 1}})),
                 QStringLiteral("a DVD-Audio LPCM variant Quenlet can't decode yet (2 channels, 24-bit)"));
        // The first sector is rebuilt with a first-unit offset of 12, so its time stamp does not
        // belong to its first sample.
        QCOMPARE(refusalOf(lpcmSector(lpcmGroups(s, 0, 334), 1800, 12) + lpcmTitle(s).mid(2048)),
                 QStringLiteral("the title's first packet does not start with its timed sample"));
        // A later track whose first packet carries no time stamp.
        QCOMPARE(refusalOf(lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {2}, {}, {}}), 2, 700),
                 QStringLiteral("the track's first packet has no clock"));
        // s = 9 is past the four sectors of the image, so the first sector of the track can't be
        // read.
        QCOMPARE(refusalOf(lpcmTitle(s), 9, 700), QStringLiteral("sector 9 is outside the disc image"));
    }

    void readFailures()
    {
        const QList<qint32> s = samples(10 * kPacketFrames, 4);
        struct Case
        {
            QByteArray bytes;
            QString why;
        };
        // Sector 3 is replaced by a packet of 2010 filler bytes with no time stamp, which the
        // reader must reject when it reaches it.
        QByteArray oddPacket = lpcmTitle(s);
        oddPacket.replace(3 * 2048, 2048, lpcmSector(QByteArray(2010, 'x'), std::nullopt, 0, {}, 3));
        QByteArray sixteen = lpcmTitle(s);
        // Only sector 2 is taken from a title encoded in the 16-bit variant, so the format changes
        // partway through.
        sixteen.replace(2 * 2048, 2048, lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {}, {}, LpcmFormat{0x0F, 0x1F, 1}}).mid(2 * 2048, 2048));
        const QList<Case> cases{
            {oddPacket, QStringLiteral("a packet that does not hold whole sample groups (sector 3)")},
            {lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {}, {{5, 15}}, {}}),
             QStringLiteral("the sample count and the disc's clock disagree at sector 5 (1670 against 1686)")},
            {sixteen, QStringLiteral("the audio format changes inside the title (sector 2)")},
        };
        for (const Case &c : cases) {
            const QString path = writeAob(QStringLiteral("failing.aob"), c.bytes);
            QString why;
            // Every case opens without error because the first packet is fine; the fault is only
            // met while reading.
            auto reader = quenlet::parseDvdaLpcmAddress(address(path, c.bytes.size(), 0, 0, 9, 0, 10 * kPacketFrames), &why);
            QVERIFY2(reader, qPrintable(why));
            const QByteArray before = readAll(*reader, 1 << 20);
            // The bytes before the bad packet come out, then the failure, and it stands.
            const qint64 goodFrames = before.size() / 6;
            QVERIFY(before == s24le(s, 0, goodFrames));
            QCOMPARE(reader->lastError(), c.why);
            // A failure is sticky: once lastError is set, every later read returns -1.
            QCOMPARE(reader->read(reinterpret_cast<unsigned char *>(QByteArray(6, '\0').data()), 6), -1);
        }

        // Packets without a time stamp carry on the running count.
        const QByteArray quiet = lpcmTitle(s, LpcmLayout{1800, kPacketFrames, {3, 4, 7}, {}, {}});
        const QString path = writeAob(QStringLiteral("quiet.aob"), quiet);
        QString why;
        auto reader = quenlet::parseDvdaLpcmAddress(address(path, quiet.size(), 0, 0, 9, 0, 10 * kPacketFrames), &why);
        QVERIFY2(reader, qPrintable(why));
        QVERIFY(readAll(*reader) == s24le(s, 0, 10 * kPacketFrames));

        // Sectors the spans do not have.
        reader = quenlet::parseDvdaLpcmAddress(aobAddress(0, 25, 0, 21 * kPacketFrames), &why);
        QVERIFY2(reader, qPrintable(why));
        QCOMPARE(readAll(*reader).size(), 20 * kPacketFrames * 6);
        QCOMPARE(reader->lastError(), QStringLiteral("sector 20 is outside the disc image"));

        // The stop callback ends reading and seeking.
        std::atomic<bool> stop{false};
        reader = quenlet::parseDvdaLpcmAddress(aobAddress(0, 19, 0, 20 * kPacketFrames), &why);
        QVERIFY2(reader, qPrintable(why));
        reader->setStop(stopWhenSet, &stop);
        QByteArray buffer(2004, '\0');
        auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
        // 2004 bytes are exactly one packet of 334 frames × 6 bytes.
        QCOMPARE(reader->read(bytes, 2004), 2004); // the first packet, whole
        stop = true;
        QCOMPARE(reader->read(bytes, 2004), -1);
        QCOMPARE(reader->lastError(), QStringLiteral("stopped by the caller"));
        // seekToSample also checks the stop callback and fails while it is set, leaving the same
        // error.
        QVERIFY(!reader->seekToSample(3000, -1));
        QCOMPARE(reader->lastError(), QStringLiteral("stopped by the caller"));
        stop = false;
        // Clearing the flag lets seeking work again, and reading resumes at frame 3000 despite the
        // earlier failure.
        QVERIFY(reader->seekToSample(3000, -1));
        QVERIFY(readAll(*reader).left(60) == s24le(aobSamples_, 3000, 3010));
    }

    // The caller's interrupt callback becomes the reader's stop.
    void interruptOfTheCaller()
    {
        std::atomic<bool> stop{false};
        LpcmInput input;
        // The context is allocated by the caller with its interrupt callback already set, and
        // openDvdaLpcmInput is expected to keep this context and use the callback.
        input.context = avformat_alloc_context();
        input.context->interrupt_callback.callback = stopWhenSet;
        input.context->interrupt_callback.opaque = &stop;
        const QString text = quenlet::dvdaLpcmAddress(image_, disc_, disc_.titleTracks.first().tracks, 0, 96000, false);
        QCOMPARE(quenlet::openDvdaLpcmInput(&input.context, text), 0);
        quenlet::ff::Packet packet = quenlet::ff::makePacket();
        QVERIFY(av_read_frame(input.context, packet.get()) >= 0);
        av_packet_unref(packet.get());
        // The stop takes effect only after one packet has been read, so the warning and the
        // non-EOF error come from demuxing, not from opening.
        stop = true;
        QTest::ignoreMessage(QtWarningMsg, "[dvda-lpcm] stopped by the caller");
        int status = 0;
        demuxAll(input.context, &status);
        QVERIFY(status < 0 && status != AVERROR_EOF);
    }

    // Only addresses this process wrote are opened.
    void onlyOwnAddresses()
    {
        const QString own = quenlet::dvdaLpcmAddress(image_, disc_, disc_.titleTracks.first().tracks, 0, 96000, false);
        DvdaLpcmFields fields;
        QCOMPARE(quenlet::readDvdaLpcmAddress(own, &fields), QString());
        fields.f1 -= 1; // same image, a stretch this process never wrote
        const QString foreign = quenlet::formatDvdaLpcmAddress(fields);
        AVFormatContext *context = avformat_alloc_context();
        QTest::ignoreMessage(QtWarningMsg, "[dvda-lpcm] refusing an address this program did not write");
        // A refusal returns AVERROR_INVALIDDATA, frees the caller's context and sets the pointer
        // to null, so the caller must not free it again.
        QCOMPARE(quenlet::openDvdaLpcmInput(&context, foreign), AVERROR_INVALIDDATA);
        QVERIFY(!context);

        // A refusal while reading the address frees and clears the caller's context too.
        dvdaudio::Disc broken = disc_;
        // The address points at sector 0 of the whole ISO, where the image's own structures lie
        // instead of audio, so opening fails once the address is read.
        broken.sets = {{ByteSpan{0, 100 * 2048}}}; // sector 0 of the image is no LPCM
        const QString wrongPlace = quenlet::dvdaLpcmAddress(image_, broken, broken.titleTracks.first().tracks, 0, 96000, false);
        context = avformat_alloc_context();
        QTest::ignoreMessage(QtWarningMsg, "[dvda-lpcm] the first packet of the title is not DVD-Audio LPCM");
        QCOMPARE(quenlet::openDvdaLpcmInput(&context, wrongPlace), AVERROR_INVALIDDATA);
        QVERIFY(!context);

        // Other custom inputs are not the registry's.
        QVERIFY(!quenlet::takeDvdaLpcmInput(nullptr));
        LpcmInput input;
        QCOMPARE(quenlet::openDvdaLpcmInput(&input.context, own), 0);
        AVIOContext *io = input.context->pb;
        // Taking succeeds once per input; a second take of the same io finds nothing.
        QVERIFY(quenlet::takeDvdaLpcmInput(io));
        QVERIFY(!quenlet::takeDvdaLpcmInput(io));
        // After taking, the test closes the format context first and then frees the io itself
        // through freeDvdaLpcmInput.
        avformat_close_input(&input.context);
        quenlet::freeDvdaLpcmInput(io);
    }

    // A written address opens until its last input closes; kept inputs let it open again.
    void addressLeavesWhenItsInputCloses()
    {
        const QList<dvdaudio::Track> &tracks = disc_.titleTracks.first().tracks;
        const QString text = quenlet::dvdaLpcmAddress(image_, disc_, tracks, 2, 96000, false);
        // Every open uses the same address text, written once by dvdaLpcmAddress for track 3.
        const auto open = [&text](LpcmInput &input) { return quenlet::openDvdaLpcmInput(&input.context, text); };
        {
            LpcmInput first;
            LpcmInput second;
            QCOMPARE(open(first), 0);
            QCOMPARE(open(second), 0);
            // Closing one of two open inputs leaves the address registered, because the other
            // still holds it.
            closeLpcm(&first.context);
            LpcmInput third;
            QCOMPARE(open(third), 0); // second still holds it
        }
        // Leaving the block closed second and third, the last holders, so the address is no longer
        // known.
        LpcmInput refused;
        QTest::ignoreMessage(QtWarningMsg, "[dvda-lpcm] refusing an address this program did not write");
        QCOMPARE(open(refused), AVERROR_INVALIDDATA);

        // Written again, it opens again; a kept input leaves it openable after its close.
        QCOMPARE(quenlet::dvdaLpcmAddress(image_, disc_, tracks, 2, 96000, false), text);
        {
            LpcmInput checked;
            QCOMPARE(open(checked), 0);
            // Marks the input so that its later close does not unregister the address.
            QVERIFY(quenlet::keepDvdaLpcmAddress(checked.context));
        }
        LpcmInput played;
        QCOMPARE(open(played), 0);
        // This input was not kept, so its close unregisters the address, and reopening it with the
        // same text is refused.
        closeLpcm(&played.context);
        QTest::ignoreMessage(QtWarningMsg, "[dvda-lpcm] refusing an address this program did not write");
        QCOMPARE(open(played), AVERROR_INVALIDDATA);

        // Keeping fails for a null context and for one not opened through openDvdaLpcmInput.
        QVERIFY(!quenlet::keepDvdaLpcmAddress(nullptr));
        AVFormatContext *plain = avformat_alloc_context();
        QVERIFY(!quenlet::keepDvdaLpcmAddress(plain));
        avformat_free_context(plain);
    }
};

QTEST_GUILESS_MAIN(TstDvdaLpcm)
#include "tst_dvdalpcm.moc"
