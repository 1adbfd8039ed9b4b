/*
 * Tests the audio file check. checkFile says whether a file is unreachable or broken, gives a
 * sentence in why, and reports the declared and decoded lengths in seconds. Its helpers are also
 * tested on their own: wavBytesShort, clickList, flacPlayableAddress, findHollowFile,
 * playedToTheEnd and the decode-error counter. initTestCase makes tone files into one temporary
 * folder that later slots read, copy and damage, so it has to run first. Broken input comes from
 * cutting, patching or padding those files, or from Matroska PCM whose chosen packets the decoder
 * refuses. The error counter is fed through an FFmpeg log callback installed only for the duration
 * of one slot.
 */
#include "tests/sources/corehelpers.h"
#include "sources/checkfile.h"
#include "sources/input.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace audio = quenlet::audio;

namespace {

// Raw stereo 16-bit PCM in Matroska, one packet per second; the packets of the seconds listed in
// `bad` hold a single byte, which the PCM decoder refuses while the container keeps its length.
bool writePcmWithBadPackets(const QString &path, int seconds, const QList<int> &bad, int rate = 1000)
{
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "matroska", path.toUtf8().constData()) < 0)
        return false;
    quenlet::ff::FormatContext output(raw);
    AVStream *stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        return false;
    // A time base of 1/rate makes one tick one sample, so the rescales below leave values
    // unchanged. Second 5 at rate 1000 gets pts 5000 and duration 1000.
    stream->time_base = AVRational{1, rate};
    AVCodecParameters *par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = rate;
    av_channel_layout_default(&par->ch_layout, 2);
    par->bits_per_coded_sample = 16;
    // One frame is two 16-bit samples, 4 bytes.
    par->block_align = 4;
    if (avio_open(&output->pb, path.toUtf8().constData(), AVIO_FLAG_WRITE) < 0)
        return false;
    bool ok = avformat_write_header(output.get(), nullptr) >= 0;
    // One second is rate × 4 bytes, 4000 at the default rate.
    const QByteArray second = testing::patternBytes(0, qint64(rate) * 4);
    for (int s = 0; ok && s < seconds; ++s) {
        quenlet::ff::Packet packet = quenlet::ff::makePacket();
        // A bad second gets a single byte instead of whole 4-byte frames; pts and duration below
        // are set the same as for a good second.
        const QByteArray &body = bad.contains(s) ? QByteArray(1, 'x') : second;
        ok = av_new_packet(packet.get(), int(body.size())) >= 0;
        if (!ok)
            break;
        memcpy(packet->data, body.constData(), size_t(body.size()));
        packet->pts = packet->dts = av_rescale_q(qint64(s) * rate, AVRational{1, rate}, stream->time_base);
        packet->duration = av_rescale_q(rate, AVRational{1, rate}, stream->time_base);
        packet->stream_index = 0;
        ok = av_write_frame(output.get(), packet.get()) >= 0;
    }
    // The trailer is written only if every packet went in, but the file is closed either way.
    ok = ok && av_write_trailer(output.get()) >= 0;
    avio_closep(&output->pb);
    return ok;
}

// Where the audio frames of a FLAC file start: just after its last metadata block.
qint64 flacAudioStart(const QByteArray &file)
{
    // Skips the 4-byte marker, then walks metadata block headers. The next three bytes after each
    // header's first byte are the big-endian block length, so each step moves 4 + length. A set
    // top bit in the first byte ends the walk after that block.
    qint64 at = 4;
    for (;;) {
        const auto *b = reinterpret_cast<const unsigned char *>(file.constData() + at);
        at += 4 + (qint64(b[1]) << 16 | qint64(b[2]) << 8 | b[3]);
        if (b[0] & 0x80)
            return at;
    }
}

// Counts callback calls at error level, whichever context logged them.
int logHookCalls = 0;

// What start-up's FFmpeg log callback does for the decode-error count.
void countingHook(void *context, int level, const char *, va_list)
{
    // Lower level numbers are more severe, so this takes errors and worse. noteDecodeError then
    // decides by context whether the count moves.
    if (level <= AV_LOG_ERROR) {
        ++logHookCalls;
        audio::noteDecodeError(context);
    }
}

} // namespace

// Every slot works in m_dir, which lives as long as the test object, so the files made in
// initTestCase stay there for all later slots.
class TestCheckFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missingAndUnreadable();
    void goodFiles();
    void garbageAndEmpty();
    void wavShortOfItsHeader();
    void truncatedFlac();
    void promisesMoreThanItHolds();
    void clicks_data();
    void clicks();
    void clickList();
    void flacWithMisstatedPadding();
    void hollowFiles();
    void playedToTheEnd_data();
    void playedToTheEnd();
    void decodeErrorCounting();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Runs the ffmpeg tool on a 440 Hz sine at 8000 Hz from the lavfi source for the given
    // seconds. The extra arguments go between the input and the output file.
    bool tone(const QString &name, const QStringList &extra, int seconds = 3)
    {
        return testing::runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("sine=frequency=440:sample_rate=8000:duration=%1")
                                                  .arg(seconds)}
                                  + extra + QStringList{path(name)});
    }
    QTemporaryDir m_dir;
};

void TestCheckFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    av_log_set_level(AV_LOG_FATAL); // damaged files make FFmpeg complain; the verdicts are what count
    // good.flac lasts 10 s, not the default 3; truncatedFlac, flacWithMisstatedPadding and decode
    // sizes below rely on that.
    QVERIFY(tone(QStringLiteral("good.flac"), {QStringLiteral("-c:a"), QStringLiteral("flac")}, 10));
    QVERIFY(tone(QStringLiteral("good.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}));
    // MP3's encoder delay and padding count in its stated length: long enough that they stay under 5 %.
    QVERIFY(tone(QStringLiteral("good.mp3"), {QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-c:a"),
                                              QStringLiteral("libmp3lame")},
                 10));
}

void TestCheckFile::missingAndUnreadable()
{
    // A missing file is unreachable, not broken.
    audio::FileCheck check = audio::checkFile(path(QStringLiteral("absent.flac")));
    QVERIFY(check.unreachable);
    QVERIFY(!check.broken);
    QCOMPARE(check.why, QStringLiteral("the file is not there"));

    if (::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");
    const QString locked = path(QStringLiteral("locked.flac"));
    QVERIFY(QFile::copy(path(QStringLiteral("good.flac")), locked));
    // Leaving only the owner's write bit makes the file present but unreadable, which gets its own
    // reason.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    check = audio::checkFile(locked);
    QVERIFY(check.unreachable);
    QCOMPARE(check.why, QStringLiteral("no permission to read it"));
}

void TestCheckFile::goodFiles()
{
    for (const QString &name : {QStringLiteral("good.flac"), QStringLiteral("good.wav"), QStringLiteral("good.mp3")}) {
        const audio::FileCheck check = audio::checkFile(path(name));
        QVERIFY2(!check.broken && !check.unreachable, qPrintable(name + u' ' + check.why));
        QCOMPARE(check.why, QString());
        // A 3 s tone must declare more than 2.9 s, and decoding must agree with the declared
        // length to within 0.1 s.
        QVERIFY2(check.declaredSeconds > 2.9, qPrintable(name));
        QVERIFY2(qAbs(check.decodedSeconds - check.declaredSeconds) < 0.1, qPrintable(name));
    }
}

void TestCheckFile::garbageAndEmpty()
{
    // A FLAC marker followed by nonsense: FFmpeg refuses to open it.
    QVERIFY(testing::writeFile(path(QStringLiteral("bad.flac")), QByteArray("fLaC\0\0\0\x22", 8) + QByteArray(100, '\x5A')));
    // A file that is read but does not open as media is broken, not unreachable.
    audio::FileCheck check = audio::checkFile(path(QStringLiteral("bad.flac")));
    QVERIFY(check.broken);
    QVERIFY(!check.unreachable);
    QCOMPARE(check.why, QStringLiteral("it does not open as music"));

    // Random bytes and an empty file are damaged whichever way FFmpeg's probe takes them.
    QByteArray noise(200000, Qt::Uninitialized);
    // The fixed seed gives the same noise on every run.
    QRandomGenerator random(99);
    for (char &c : noise)
        c = char(random.bounded(256));
    QVERIFY(testing::writeFile(path(QStringLiteral("noise.flac")), noise));
    QVERIFY(testing::writeFile(path(QStringLiteral("empty.mp3")), QByteArray()));
    for (const QString &name : {QStringLiteral("noise.flac"), QStringLiteral("empty.mp3")}) {
        check = audio::checkFile(path(name));
        // Only "broken with some reason" is required, since the sentence depends on how the probe
        // takes the bytes.
        QVERIFY2(check.broken && !check.unreachable, qPrintable(name));
        QVERIFY2(!check.why.isEmpty(), qPrintable(name));
    }

    // A picture is a file FFmpeg opens, but there is no music in it.
    QVERIFY(testing::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("color=c=red:s=16x16:d=1"), QStringLiteral("-frames:v"),
                                QStringLiteral("1"), path(QStringLiteral("cover.png"))}));
    // A file that opens but has no audio stream gets its own reason.
    check = audio::checkFile(path(QStringLiteral("cover.png")));
    QVERIFY(check.broken);
    QCOMPARE(check.why, QStringLiteral("there is no music in it"));
}

void TestCheckFile::wavShortOfItsHeader()
{
    const QByteArray wav = testing::readFile(path(QStringLiteral("good.wav")));
    QVERIFY(wav.size() > 2000);
    // An intact WAVE file is 0 bytes short.
    QCOMPARE(audio::wavBytesShort(path(QStringLiteral("good.wav"))), qint64(0));

    // Cutting 1000 bytes off the end leaves the header's sizes as they were, so the shortfall is
    // exactly 1000.
    QVERIFY(testing::writeFile(path(QStringLiteral("cut.wav")), wav.left(wav.size() - 1000)));
    QCOMPARE(audio::wavBytesShort(path(QStringLiteral("cut.wav"))), qint64(1000));
    const audio::FileCheck check = audio::checkFile(path(QStringLiteral("cut.wav")));
    QVERIFY(check.broken);
    QCOMPARE(check.why, QStringLiteral("it is 1000 bytes short of what its own header says"));

    // A RIFF size of 0xFFFFFFFF (too large for the field) is no measure: the file is decoded instead.
    QByteArray streaming = wav.left(wav.size() - 1000);
    // Bytes 4 to 7 are the RIFF size. With this value the same 1000 missing bytes no longer make
    // the file broken.
    streaming.replace(4, 4, QByteArray(4, '\xFF'));
    QVERIFY(testing::writeFile(path(QStringLiteral("streaming.wav")), streaming));
    QCOMPARE(audio::wavBytesShort(path(QStringLiteral("streaming.wav"))), qint64(0));
    QVERIFY(!audio::checkFile(path(QStringLiteral("streaming.wav"))).broken);

    // A non-WAVE file and a missing file both give 0, not an error.
    QCOMPARE(audio::wavBytesShort(path(QStringLiteral("good.flac"))), qint64(0));
    QCOMPARE(audio::wavBytesShort(path(QStringLiteral("absent.wav"))), qint64(0));
}

void TestCheckFile::truncatedFlac()
{
    const QByteArray flac = testing::readFile(path(QStringLiteral("good.flac")));
    // Keeps half the bytes of the 10 s FLAC. How much music that holds depends on where the cut
    // lands, so the sentence accepts any whole second from 3 to 7.
    QVERIFY(testing::writeFile(path(QStringLiteral("half.flac")), flac.left(flac.size() / 2)));
    const audio::FileCheck check = audio::checkFile(path(QStringLiteral("half.flac")));
    QVERIFY(check.broken);
    const QRegularExpression sentence(QStringLiteral("^it promises 10 and holds [3-7]$"));
    QVERIFY2(sentence.match(check.why).hasMatch(), qPrintable(check.why));
    // The declared length still comes from the intact stream information at the start.
    QCOMPARE(check.declaredSeconds, 10.0);
}

void TestCheckFile::promisesMoreThanItHolds()
{
    // A FLAC of 200 s whose stream information says 300 s (the total sample count, 36 bits at byte 21).
    QVERIFY(tone(QStringLiteral("long.flac"), {QStringLiteral("-c:a"), QStringLiteral("flac")}, 200));
    QByteArray flac = testing::readFile(path(QStringLiteral("long.flac")));
    // 300 s at the tone's 8000 Hz is 2 400 000 samples.
    const qint64 total = 300 * 8000;
    // The count's top 4 bits share byte 21 with another field, so that byte's high nibble is kept.
    // The low 32 bits fill bytes 22 to 25 big-endian.
    flac[21] = char((flac.at(21) & 0xF0) | ((total >> 32) & 0x0F));
    flac[22] = char((total >> 24) & 0xFF);
    flac[23] = char((total >> 16) & 0xFF);
    flac[24] = char((total >> 8) & 0xFF);
    flac[25] = char(total & 0xFF);
    QVERIFY(testing::writeFile(path(QStringLiteral("promise.flac")), flac));
    const audio::FileCheck check = audio::checkFile(path(QStringLiteral("promise.flac")));
    QVERIFY(check.broken);
    // The promised and held lengths appear as whole seconds; decodedSeconds is the 200 s actually
    // there.
    QCOMPARE(check.why, QStringLiteral("it promises 300 and holds 200"));
    QCOMPARE(check.decodedSeconds, 200.0);
}

void TestCheckFile::clicks_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QList<int>>("bad");
    QTest::addColumn<QString>("why");

    // Bad seconds 62, 64 and 69 are listed as 1:02 and 1:09 only, because clickList drops 64 so
    // soon after 62; clickList below shows the same.
    QTest::addRow("recovered errors") << 120 << QList<int>{62, 64, 69} << QStringLiteral("clicks at 1:02, 1:09");
    // Nine clicks: the first six are written as m:ss, the other three counted.
    QTest::addRow("nine well-spaced") << 200 << QList<int>{10, 30, 50, 70, 90, 110, 130, 150, 170}
                                      << QStringLiteral("clicks at 0:10, 0:30, 0:50, 1:10, 1:30, 1:50 and 3 more");
    // A bad last packet alone leaves the file unbroken with no reason.
    QTest::addRow("error in the last packet only") << 120 << QList<int>{119} << QString();
    // Ten bad seconds out of 100 are reported with a general sentence instead of a click list.
    QTest::addRow("clicks and a short length") << 100 << QList<int>{5, 15, 25, 35, 45, 55, 65, 75, 85, 95}
                                               << QStringLiteral("the music inside it is broken");
    QTest::addRow("no errors") << 30 << QList<int>{} << QString();
}

void TestCheckFile::clicks()
{
    QFETCH(int, seconds);
    QFETCH(QList<int>, bad);
    QFETCH(QString, why);
    // Every row overwrites the same file.
    const QString file = path(QStringLiteral("clicks.mka"));
    QVERIFY(writePcmWithBadPackets(file, seconds, bad));
    const audio::FileCheck check = audio::checkFile(file);
    QCOMPARE(check.why, why);
    // A file is broken exactly when there is a reason to report.
    QCOMPARE(check.broken, !why.isEmpty());
    QVERIFY(!check.unreachable);
    // The declared length counts every packet, bad ones included.
    QCOMPARE(check.declaredSeconds, double(seconds));
}

void TestCheckFile::clickList()
{
    // Seconds are sorted before listing.
    QCOMPARE(audio::clickList({69, 62, 64}), QStringLiteral("clicks at 1:02, 1:09"));
    // Minutes are not folded into hours, so 3600 s is 60:00. The 4 is dropped so soon after 0.
    QCOMPARE(audio::clickList({3600, 0, 4}), QStringLiteral("clicks at 0:00, 60:00"));
    // Clicks 5 s apart all stay; past six, the rest are only counted.
    QCOMPARE(audio::clickList({0, 5, 10, 15, 20, 25, 30}), QStringLiteral("clicks at 0:00, 0:05, 0:10, 0:15, 0:20, 0:25 and 1 more"));
}

void TestCheckFile::flacWithMisstatedPadding()
{
    // The padding block says 8192 bytes, but the first frame begins 40000 zero bytes later.
    const QByteArray flac = testing::readFile(path(QStringLiteral("good.flac")));
    // flacAudioStart follows the block lengths, so audioStart is where the first frame sits. The
    // two bytes checked there confirm that the gap will be inserted just before that frame.
    const qint64 audioStart = flacAudioStart(flac);
    QCOMPARE(flac.mid(audioStart, 2).toHex(), QByteArray("fff8"));
    QByteArray gapped = flac;
    gapped.insert(audioStart, QByteArray(40000, '\0'));
    // The name holds a comma, a blank and a percent sign, which must come through the address and
    // the warning as they are.
    const QString file = path(QStringLiteral("gap, 100% odd.flac"));
    QVERIFY(testing::writeFile(file, gapped));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^\\[audio\\] FLAC with a mis-stated padding: the music starts 40000 bytes "
                                           "further on — skipping them \\(the file is not changed\\) · .*gap, 100% odd\\.flac$")));
    const QString address = quenlet::flacPlayableAddress(file);
    // The address keeps bytes 0 to audioStart, header and metadata. It skips the 40000-byte gap
    // and resumes at audioStart + 40000 up to the end of the file.
    QCOMPARE(address, QStringLiteral("concat:subfile,,start,0,end,%1,,:%2|subfile,,start,%3,end,%4,,:%2")
                          .arg(audioStart)
                          .arg(file)
                          .arg(audioStart + 40000)
                          .arg(gapped.size()));
    // Remembered: asked again, the file is not probed (nor logged) a second time.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("mis-stated padding")));
    QCOMPARE(quenlet::flacPlayableAddress(file), address);

    // FFmpeg plays the address, and the check passes through it.
    AVFormatContext *raw = nullptr;
    QCOMPARE(quenlet::openInput(&raw, address, quenlet::InputOrigin::BuiltByProgram), 0);
    quenlet::ff::Input input(raw);
    QVERIFY(avformat_find_stream_info(input.get(), nullptr) >= 0);
    QByteArray samples;
    QCOMPARE(testing::decodeInto(input.get(), samples), AVERROR_EOF);
    // 10 s at 8000 Hz of 16-bit mono is 160000 bytes, so no music is lost to the skip.
    QCOMPARE(samples.size(), 10 * 8000 * 2);
    const audio::FileCheck check = audio::checkFile(file);
    QVERIFY2(!check.broken && !check.unreachable, qPrintable(check.why));

    // The address's protocols are not open to a plain path.
    AVFormatContext *refused = nullptr;
    // Refused, openInput leaves the context pointer null.
    QVERIFY(quenlet::openInput(&refused, address, quenlet::InputOrigin::PlainPath) < 0);
    QCOMPARE(refused, nullptr);

    // Files that need no fix, or cannot have one, come back as they are.
    QCOMPARE(quenlet::flacPlayableAddress(path(QStringLiteral("good.flac"))), path(QStringLiteral("good.flac")));
    QCOMPARE(quenlet::flacPlayableAddress(path(QStringLiteral("good.wav"))), path(QStringLiteral("good.wav")));
    QCOMPARE(quenlet::flacPlayableAddress(path(QStringLiteral("absent.flac"))), path(QStringLiteral("absent.flac")));
    QByteArray garbageAfter = flac;
    // Zeros followed by text where a frame should start also leave the path unchanged.
    garbageAfter.insert(audioStart, QByteArray(100, '\0') + "junk");
    QVERIFY(testing::writeFile(path(QStringLiteral("junk.flac")), garbageAfter));
    QCOMPARE(quenlet::flacPlayableAddress(path(QStringLiteral("junk.flac"))), path(QStringLiteral("junk.flac")));
}

void TestCheckFile::hollowFiles()
{
    const QDir dir(path(QStringLiteral("album")));
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    // Zeros are replaced so the full file holds none; the hollow copy then has 60000 zero bytes
    // from offset 30000.
    const QByteArray full = testing::patternBytes(1, 100000).replace('\0', 'z');
    QByteArray hollow = full;
    hollow.replace(30000, 60000, QByteArray(60000, '\0'));
    QVariantList tracks;
    for (int i = 0; i < 10; ++i) {
        const QString file = dir.filePath(QStringLiteral("%1.flac").arg(i));
        // Files 2 and 3, the third and fourth tracks, are hollow.
        QVERIFY(testing::writeFile(file, i == 3 || i == 2 ? hollow : full));
        tracks.append(QVariantMap{{QStringLiteral("path"), file}});
    }
    // Tracks 1, 4, 7 and 10 are looked at: the hollow fourth is found, the hollow third is not sampled.
    QCOMPARE(audio::findHollowFile(tracks), dir.filePath(QStringLiteral("3.flac")));
    // Restoring 3.flac leaves only the unsampled hollow track, so nothing is reported.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("3.flac")), full));
    QCOMPARE(audio::findHollowFile(tracks), QString());

    // A disc image in the album: nothing is probed.
    QVariantList withIso = tracks;
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("0.flac")), hollow));
    // 0.flac is the first track, which is sampled, so its hollow copy is found.
    QCOMPARE(audio::findHollowFile(tracks), dir.filePath(QStringLiteral("0.flac")));
    withIso.append(QVariantMap{{QStringLiteral("path"), dir.filePath(QStringLiteral("disc.ISO"))}});
    // With an .ISO path in the list, nothing is reported even though 0.flac is hollow.
    QCOMPARE(audio::findHollowFile(withIso), QString());

    // Small files are passed over; one path repeated is one file.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("small.flac")), QByteArray(65535, '\0')));
    const QVariantMap small{{QStringLiteral("path"), dir.filePath(QStringLiteral("small.flac"))}};
    // 65535 zero bytes listed twice still give nothing.
    QCOMPARE(audio::findHollowFile({small, small}), QString());
    const QVariantMap one{{QStringLiteral("path"), dir.filePath(QStringLiteral("0.flac"))}};
    // A one-track list still samples that track; an empty list gives an empty string.
    QCOMPARE(audio::findHollowFile({one}), dir.filePath(QStringLiteral("0.flac")));
    QCOMPARE(audio::findHollowFile({}), QString());
}

void TestCheckFile::playedToTheEnd_data()
{
    QTest::addColumn<double>("played");
    QTest::addColumn<double>("length");
    QTest::addColumn<bool>("atEnd");
    // The line between played and not played lies between 56.9 and 57 of 60.
    QTest::addRow("57 of 60") << 57.0 << 60.0 << true;
    QTest::addRow("56.9 of 60") << 56.9 << 60.0 << false;
    // Zero and negative lengths count as played to the end.
    QTest::addRow("no length") << 1.0 << 0.0 << true;
    QTest::addRow("negative length") << 0.0 << -5.0 << true;
}

void TestCheckFile::playedToTheEnd()
{
    QFETCH(double, played);
    QFETCH(double, length);
    QFETCH(bool, atEnd);
    QCOMPARE(audio::playedToTheEnd(played, length), atEnd);
}

void TestCheckFile::decodeErrorCounting()
{
    // &other stands for a context that is never watched, to show that unrelated contexts do not
    // count.
    int other = 0;
    // The count is global across the run, so only differences from before are compared.
    const int before = audio::decodeErrorCount();
    audio::noteDecodeError(&other); // nothing watched
    QCOMPARE(audio::decodeErrorCount(), before);

    const QString file = path(QStringLiteral("errors.mka"));
    // Seconds 2, 5 and 7 carry refused packets, so three decode errors are expected.
    QVERIFY(writePcmWithBadPackets(file, 10, {2, 5, 7}));
    AVFormatContext *raw = nullptr;
    QCOMPARE(quenlet::openInput(&raw, file, quenlet::InputOrigin::PlainPath), 0);
    quenlet::ff::Input input(raw);
    QVERIFY(avformat_find_stream_info(input.get(), nullptr) >= 0);
    quenlet::ff::CodecContext decoder = quenlet::ff::openDecoder(input->streams[0]->codecpar);
    QVERIFY(decoder);

    // The level and callback are changed only around the decode and restored below, so other slots
    // keep the FATAL level and the default callback.
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(countingHook);
    // From here only this decoder's context moves the count.
    audio::watchDecodeErrors(decoder.get());
    audio::noteDecodeError(&other); // another context
    QCOMPARE(audio::decodeErrorCount(), before);
    QByteArray samples;
    // decodeInto is given the opened decoder, so its errors are logged under the watched context.
    testing::decodeInto(input.get(), samples, 0, &decoder);
    // Watching stops before the callback is put back.
    audio::watchDecodeErrors(nullptr);
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_FATAL);

    // The callback may see more error messages than bad packets, but the counter rises by exactly
    // three.
    QVERIFY(logHookCalls >= 3);
    QCOMPARE(audio::decodeErrorCount() - before, 3);
    audio::noteDecodeError(decoder.get()); // no longer watched
    QCOMPARE(audio::decodeErrorCount() - before, 3);
}

// Supplies main with a QCoreApplication. The .moc include carries the metadata that lets QTest
// find the private slots.
QTEST_GUILESS_MAIN(TestCheckFile)
#include "tst_checkfile.moc"
