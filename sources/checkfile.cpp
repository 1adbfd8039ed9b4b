/*
 * Finds damaged music files and makes some FLAC files with a zero-filled gap playable. checkFile
 * turns away missing or unreadable files and WAVE files shorter than their header, then opens the
 * file through flacPlayableAddress and decodes the best audio stream packet by packet, counting
 * samples. A decode error that is followed by a good frame counts as a click, and a decoded length
 * under 95 % of the declared one counts as short. A per-operation Deadline, restarted for each
 * packet, feeds FFmpeg's interrupt callback. Apart from that, two atomics count the log errors of
 * one watched decoder, and a mutex-guarded cache keeps the gap-skipping address per version of a
 * file.
 */
#include "sources/checkfile.h"

#include "sources/addresses.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quenlet::audio {

namespace {

// The limit in milliseconds that checkTimedOut compares with the time since the deadline was last
// started or restarted.
constexpr qint64 kPatienceMs = 20000;

// Compared only by address and never dereferenced; null means no decoder is watched.
std::atomic<const void *> g_watchedDecoder{nullptr};
// A running total over every decoder ever watched, never reset.
std::atomic<int> g_decodeErrors{0};

// Lives on checkFile's stack and goes to FFmpeg as the interrupt callback's opaque pointer, so it
// must outlive the input. Because it is restarted for each packet read, the 20 s limit applies to
// one operation and not to the whole check.
struct Deadline
{
    QElapsedTimer timer;
};

// The interrupt callback of checkFile's input: stop once one operation has taken over 20 s.
int checkTimedOut(void *opaque)
{
    return static_cast<Deadline *>(opaque)->timer.elapsed() > kPatienceMs ? 1 : 0;
}

// Codes that the file's own content explains. Any other code, such as one from an interrupted or
// failed read, makes the file count as out of reach rather than broken.
bool isDamageCode(int code)
{
    return code == AVERROR_INVALIDDATA || code == AVERROR_EOF || code == AVERROR(EINVAL);
}

// Sets exactly one of broken and unreachable, so a false verdict always means unreachable. A
// passing result is built directly instead.
FileCheck verdict(bool broken, const QString &why)
{
    FileCheck check;
    check.broken = broken;
    check.unreachable = !broken;
    check.why = why;
    return check;
}

// Rounds half up to whole seconds for non-negative values; for example 179.5 gives "180".
QString roundedSeconds(double seconds)
{
    return QString::number(qint64(seconds + 0.5));
}

} // namespace

// Sorts the times, then drops any time within 5 s of the last one written, so a burst of errors
// reads as one click. Each time is written as m:ss with unbounded minutes, and only the first six
// are listed. Example: 3, 5, 9, 70, 71 gives "clicks at 0:03, 0:09, 1:10", because 5 is under 3+5
// and 71 is under 70+5. An empty list yields only the prefix, but checkFile never passes one.
QString clickList(QList<qint64> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    QStringList written;
    qint64 last = 0;
    for (const qint64 t : seconds) {
        // The first time is always written, since last only holds a value once something has been
        // written.
        if (!written.isEmpty() && t < last + 5)
            continue;
        written.append(QString::number(t / 60) + u':' + QString::number(t % 60).rightJustified(2, u'0'));
        last = t;
    }
    QString text = QStringLiteral("clicks at ") + written.mid(0, 6).join(QStringLiteral(", "));
    if (written.size() > 6)
        text += QStringLiteral(" and %1 more").arg(written.size() - 6);
    return text;
}

FileCheck checkFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return verdict(false, QStringLiteral("the file is not there"));
    if (!info.isReadable())
        return verdict(false, QStringLiteral("no permission to read it"));

    // Started before the WAVE test and the open, so opening and probing fall under the same
    // per-operation limit.
    Deadline deadline;
    deadline.timer.start();

    // A WAVE file shorter than its RIFF header says is judged from its bytes alone, before any
    // decoding.
    const qint64 shortBy = wavBytesShort(path);
    if (shortBy > 0)
        return verdict(true, QStringLiteral("it is %1 bytes short of what its own header says").arg(shortBy));

    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return verdict(false, QStringLiteral("out of memory"));
    // Set before openInput so that opening can be interrupted too.
    raw->interrupt_callback.callback = checkTimedOut;
    raw->interrupt_callback.opaque = &deadline;
    // Decoding through the gap-skipping address keeps a FLAC that plays that way from being judged
    // broken. The origin passed tells whether the text is the path itself or an address built
    // here.
    const QString address = flacPlayableAddress(path);
    const int opened = openInput(&raw, address,
                                 address == path ? InputOrigin::PlainPath : InputOrigin::BuiltByProgram);
    if (opened < 0) {
        return isDamageCode(opened) ? verdict(true, QStringLiteral("it does not open as music"))
                                    : verdict(false, QStringLiteral("could not be reached"));
    }
    ff::Input input(raw);
    const int probed = avformat_find_stream_info(input.get(), nullptr);
    if (probed < 0) {
        return isDamageCode(probed) ? verdict(true, QStringLiteral("its stream cannot be read"))
                                    : verdict(false, QStringLiteral("could not be reached"));
    }
    FileCheck check;
    // The duration is in AV_TIME_BASE units. It stays 0 when unknown, and that turns off the
    // length test below.
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        check.declaredSeconds = double(input->duration) / AV_TIME_BASE;

    const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return verdict(true, QStringLiteral("there is no music in it"));
    const AVStream *stream = input->streams[streamIndex];
    ff::CodecContext decoder = ff::openDecoder(stream->codecpar);
    ff::Packet packet = ff::makePacket();
    ff::Frame frame = ff::makeFrame();
    if (!decoder || !packet || !frame)
        return verdict(false, QStringLiteral("this build cannot decode it"));
    // Falls back to 44100 when the decoder reports no rate, so the seconds division below never
    // divides by zero.
    const int sampleRate = decoder->sample_rate > 0 ? decoder->sample_rate : 44100;

    qint64 samples = 0;
    bool errorPending = false;
    bool clicked = false;
    QList<qint64> pendingSeconds;
    QList<qint64> clickSeconds;
    // Drains every frame the decoder has ready. EAGAIN or EOF ends the drain normally, and any
    // other negative code reports failure. Each frame received adds its samples. If an error is
    // pending, this good frame shows the decoder recovered.
    const auto takeFrames = [&]() -> bool {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            samples += frame->nb_samples;
            av_frame_unref(frame.get());
            if (errorPending) {
                // The decoder recovered: the errors before this frame were clicks.
                clickSeconds += pendingSeconds;
                pendingSeconds.clear();
                errorPending = false;
                clicked = true;
            }
        }
    };

    // Keeps the code that ended the read loop; only a damage-class code, normally EOF, lets the
    // file be judged.
    int lastRead = 0;
    for (;;) {
        lastRead = av_read_frame(input.get(), packet.get());
        if (lastRead < 0)
            break;
        // Each packet read renews the 20 s allowance.
        deadline.timer.restart();
        if (packet->stream_index == streamIndex) {
            const bool sent = avcodec_send_packet(decoder.get(), packet.get()) >= 0;
            const bool taken = takeFrames();
            // A failed send or drain records the packet's time in whole seconds (pts times time
            // base) as pending. For example, pts 441000 with base 1/44100 gives 10. A packet
            // without pts marks the error without a time.
            if (!sent || !taken) {
                if (packet->pts != AV_NOPTS_VALUE)
                    pendingSeconds.append(qint64(double(packet->pts) * av_q2d(stream->time_base)));
                errorPending = true;
            }
        }
        av_packet_unref(packet.get());
    }
    // A null packet flushes the frames the decoder still holds; failure here is ignored.
    if (avcodec_send_packet(decoder.get(), nullptr) >= 0)
        takeFrames();

    // Ending on any other code, such as an interrupted read, gives unreachable instead of a
    // judgement.
    if (!isDamageCode(lastRead))
        return verdict(false, QStringLiteral("could not be reached"));
    check.decodedSeconds = double(samples) / sampleRate;
    // For example, a declared 200 s needs at least 190 s decoded. With no declared length, any
    // decode counts as complete.
    const bool complete = check.declaredSeconds <= 0 || check.decodedSeconds >= 0.95 * check.declaredSeconds;
    // With no recovered error the only possible fault is being short. Errors never followed by a
    // good frame leave clicked false and do not break the file on their own.
    if (!clicked) {
        if (!complete) {
            check.broken = true;
            check.why = QStringLiteral("it promises %1 and holds %2")
                            .arg(roundedSeconds(check.declaredSeconds), roundedSeconds(check.decodedSeconds));
        }
        return check;
    }
    check.broken = true;
    // The click list is used only when the length is also complete and at least one click carried
    // a time; otherwise the general sentence is given.
    check.why = (complete && !clickSeconds.isEmpty()) ? clickList(clickSeconds)
                                                      : QStringLiteral("the music inside it is broken");
    return check;
}

// Reads the 12-byte RIFF header; the little-endian size in bytes 4..7 counts everything after the
// first 8 bytes. Example: a size of 1000 expects 1008 bytes, so a 900-byte file is 108 short.
// Sizes of 0 and 0xFFFFFFFF are not taken as lengths and give 0.
qint64 wavBytesShort(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = file.read(12);
    if (head.size() != 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    const quint32 riffSize = quint32(b[4]) | quint32(b[5]) << 8 | quint32(b[6]) << 16 | quint32(b[7]) << 24;
    if (riffSize == 0 || riffSize == 0xFFFFFFFFu)
        return 0;
    const qint64 expected = qint64(riffSize) + 8;
    const qint64 size = file.size();
    return size < expected ? expected - size : 0;
}

bool playedToTheEnd(double playedSeconds, double lengthSeconds)
{
    if (lengthSeconds <= 0)
        return true;
    return playedSeconds >= 0.95 * lengthSeconds;
}

QString findHollowFile(const QVariantList &tracks)
{
    // Paths are deduplicated in first-seen order, so sampling picks distinct files.
    QStringList paths;
    QSet<QString> seen;
    for (const QVariant &track : tracks) {
        const QString path = track.toMap().value(QStringLiteral("path")).toString();
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        paths.append(path);
    }
    for (const QString &path : std::as_const(paths)) {
        // One disc image or Blu-ray path anywhere in the list skips the whole list.
        if (path.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive) || path.contains(QLatin1String("/BDMV/")))
            return {};
    }
    const qsizetype n = paths.size();
    // Up to four files, spread evenly from first to last. With n=10 and k=4, the indices are
    // round(9*i/3) = 0, 3, 6, 9.
    const qsizetype k = std::min<qsizetype>(n, 4);
    for (qsizetype i = 0; i < k; ++i) {
        // The k==1 case avoids dividing by zero.
        const qsizetype index = k == 1 ? 0 : qsizetype(std::lround(double(n - 1) * double(i) / double(k - 1)));
        const QString &path = paths.at(index);
        QFile file(path);
        // Files of 65535 bytes or less, and files that cannot be opened, are passed over.
        if (file.size() <= 65535 || !file.open(QIODevice::ReadOnly))
            continue;
        const qint64 size = file.size();
        // Reads 4096 bytes at 1/5, 2/5, 3/5 and 4/5 of the size. The first full block that is all
        // zeros marks the file hollow.
        for (int part = 1; part <= 4; ++part) {
            if (!file.seek(size * part / 5))
                break;
            const QByteArray block = file.read(4096);
            if (block.size() == 4096 && std::all_of(block.cbegin(), block.cend(), [](char c) { return c == 0; }))
                return path;
        }
    }
    return {};
}

void watchDecodeErrors(const AVCodecContext *context)
{
    // Passing null stops the counting, since noteDecodeError ignores a null watch.
    g_watchedDecoder.store(context);
}

// Called from the log hook on any thread; it matches contexts by address only.
void noteDecodeError(const void *context)
{
    const void *watched = g_watchedDecoder.load();
    if (watched && context == watched)
        g_decodeErrors.fetch_add(1);
}

int decodeErrorCount()
{
    return g_decodeErrors.load();
}

} // namespace quenlet::audio

namespace quenlet {

namespace {

// When the cache reaches this size it is emptied whole rather than trimmed.
constexpr int kFlacCacheLimit = 256;
// Bounds the metadata walk, so a chain with no last flag ends.
constexpr int kMaxMetadataBlocks = 1024;
// Size of each chunk read while looking for the first frame past the gap.
constexpr qint64 kScanRead = 1048576;
// The most bytes of gap that are scanned or accepted.
constexpr qint64 kScanLimit = 67108864;

struct FlacCache
{
    QMutex mutex;
    QHash<QString, QString> addresses;
};

// A function-local static, built on first use; its initialisation is thread-safe under the C++
// standard.
FlacCache &flacCache()
{
    static FlacCache cache;
    return cache;
}

bool isFrameSync(unsigned char first, unsigned char second)
{
    return first == 0xFF && (second == 0xF8 || second == 0xF9);
}

// The fixed address for a FLAC whose first frame lies past zero bytes the metadata does not
// account for; "" when the file is fine or not such a case.
QString probeFlacGap(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(4) != "fLaC")
        return {};
    // Each metadata header holds a last-block flag in its top bit and a 24-bit big-endian length,
    // and the offset steps past header and body. Example: header 81 00 00 22 at offset 4 gives a
    // length of 34, the last flag and an audio start of 42.
    qint64 offset = 4;
    bool sawLast = false;
    for (int blocks = 0; blocks < kMaxMetadataBlocks; ++blocks) {
        if (!file.seek(offset))
            return {};
        const QByteArray header = file.read(4);
        if (header.size() < 4)
            return {};
        const auto *b = reinterpret_cast<const unsigned char *>(header.constData());
        const qint64 length = qint64(b[1]) << 16 | qint64(b[2]) << 8 | qint64(b[3]);
        offset += 4 + length;
        if (b[0] & 0x80) {
            sawLast = true;
            break;
        }
    }
    if (!sawLast)
        return {};
    const qint64 audioStart = offset;
    if (!file.seek(audioStart))
        return {};
    const QByteArray firstTwo = file.read(2);
    // A frame sync already at the audio start means the file has no gap.
    if (firstTwo.size() < 2
        || isFrameSync(quint8(firstTwo.at(0)), quint8(firstTwo.at(1))))
        return {};

    qint64 frameAt = -1;
    qint64 pos = audioStart;
    // Skips zero bytes chunk by chunk. The first non-zero byte must begin a frame sync; any other
    // byte means the gap is not plain zeros, and the file is left alone.
    while (frameAt < 0) {
        if (pos - audioStart >= kScanLimit || !file.seek(pos))
            return {};
        const QByteArray chunk = file.read(kScanRead);
        if (chunk.isEmpty())
            return {};
        qsizetype i = 0;
        while (i < chunk.size() && chunk.at(i) == 0)
            ++i;
        if (i == chunk.size()) {
            pos += chunk.size();
            continue;
        }
        if (quint8(chunk.at(i)) != 0xFF)
            return {};
        if (i + 1 >= chunk.size()) {
            if (chunk.size() < kScanRead)
                return {}; // the file ends on the 0xFF
            // Re-reading from the 0xFF lets the next chunk hold both sync bytes.
            pos += i; // read again from the 0xFF so the sync is seen whole
            continue;
        }
        if (!isFrameSync(0xFF, quint8(chunk.at(i + 1))))
            return {};
        frameAt = pos + i;
    }
    if (frameAt - audioStart > kScanLimit)
        return {};
    if (path.contains(u'|')) {
        qWarning().noquote() << QStringLiteral("[audio] FLAC with a mis-stated padding, but its path has '|':") << path;
        return {};
    }
    qWarning().noquote() << QStringLiteral("[audio] FLAC with a mis-stated padding: the music starts %1 bytes further "
                                           "on — skipping them (the file is not changed) · %2")
                                .arg(frameAt - audioStart)
                                .arg(path);
    const qint64 size = file.size();
    // Keeps bytes 0..audioStart (the header and metadata) and everything from the first frame to
    // the end, leaving out the zero gap.
    return spanAddress(path, {ByteSpan{0, audioStart}, ByteSpan{frameAt, size - frameAt}});
}

} // namespace

QString flacPlayableAddress(const QString &path)
{
    if (!path.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive))
        return path;
    const QFileInfo info(path);
    // The key holds the path, size and modification time, so a rewritten file is probed again.
    const QString key = path + u'\n' + QString::number(info.size()) + u'\n'
                        + QString::number(info.lastModified().toMSecsSinceEpoch());
    FlacCache &cache = flacCache();
    {
        QMutexLocker lock(&cache.mutex);
        const auto found = cache.addresses.constFind(key);
        if (found != cache.addresses.constEnd())
            return found.value();
    }
    // The probe runs outside the lock, so two threads may probe the same file and store the same
    // address. A file with no gap is not cached and is probed on every call.
    const QString fixed = probeFlacGap(path);
    if (fixed.isEmpty())
        return path;
    QMutexLocker lock(&cache.mutex);
    if (cache.addresses.size() >= kFlacCacheLimit)
        cache.addresses.clear();
    cache.addresses.insert(key, fixed);
    return fixed;
}

} // namespace quenlet
