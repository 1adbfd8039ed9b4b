/*
 * Turns one DVD-Audio LPCM track, or a run of tracks up to the end, into an address string, and
 * later opens such an address as a raw stereo 24-bit little-endian 96 kHz stream for FFmpeg.
 * dvdaLpcmAddress computes the sample range [f0, f1) and the sectors, and records the address as
 * issued; openDvdaLpcmInput accepts only issued addresses. openDvdaLpcmInput wraps a
 * DvdaLpcmReader in a custom AVIOContext whose read and seek callbacks drive it. The reader walks
 * the sectors of the title's set, checks each packet's timestamp against the running sample count,
 * and reorders the 12-byte sample groups into output frames. A registry keyed by the AVIOContext
 * keeps each open input's address, so closing it can lower that address's open count.
 */
#include "sources/dvd/dvdalpcm.h"

#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"

#include <QDebug>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cstring>
#include <map>

namespace quenlet {

namespace {

constexpr qint64 kSector = 2048;
// The only sample rate this input plays; parseDvdaLpcmAddress refuses any other.
constexpr int kRate = 96000;
constexpr int kFrameBytes = 6;  // 24 bits x 2 channels
constexpr int kGroupBytes = 12; // two frames, high and middle bytes first, then the low bytes
constexpr int kIoBuffer = 65536;
// The most sector reads a seekToSample may spend before settling on its best packet.
constexpr int kSeekSteps = 64;

// Addresses this process wrote; only these are opened, so a text from elsewhere (a peer's request,
// a stored string) can never make the input open an arbitrary file. Each maps to the number of its
// inputs now open; the address leaves when its last input closes (unless that input was kept), so
// the set holds what is written and playing, not every address of the session.
QMutex &issuedLock()
{
    static QMutex lock;
    return lock;
}
QHash<QString, int> &issued()
{
    static QHash<QString, int> addresses;
    return addresses;
}
void noteIssued(const QString &address)
{
    // An address that is already present keeps its open count; only a new one starts at 0.
    const QMutexLocker locker(&issuedLock());
    if (!issued().contains(address))
        issued().insert(address, 0);
}
bool wasIssued(const QString &address)
{
    const QMutexLocker locker(&issuedLock());
    return issued().contains(address);
}
void noteOpened(const QString &address)
{
    const QMutexLocker locker(&issuedLock());
    ++issued()[address];
}
void noteClosed(const QString &address, bool keep)
{
    const QMutexLocker locker(&issuedLock());
    const auto at = issued().find(address);
    if (at == issued().end())
        return;
    // With keep, the address stays at count 0 so it can be opened again; without it, the address
    // leaves and wasIssued refuses it.
    if (--*at <= 0) {
        if (keep)
            *at = 0;
        else
            issued().erase(at);
    }
}

// The LPCM input registry: the custom inputs that carry a DvdaLpcmReader, with the address each
// opened and whether that address stays openable after the input closes.
struct RegisteredInput
{
    QString address;
    bool keep = false;
};
QMutex &registryLock()
{
    static QMutex lock;
    return lock;
}
// Keyed by the AVIOContext pointer, so an input can be traced back to its address from the context
// alone.
std::map<AVIOContext *, RegisteredInput> &registry()
{
    static std::map<AVIOContext *, RegisteredInput> inputs;
    return inputs;
}

int readCallback(void *opaque, uint8_t *buffer, int size)
{
    auto *reader = static_cast<DvdaLpcmReader *>(opaque);
    const int n = reader->read(buffer, size);
    if (n > 0)
        return n;
    if (n == 0)
        return AVERROR_EOF;
    qWarning().noquote() << QStringLiteral("[dvda-lpcm] ") + reader->lastError();
    return AVERROR(EIO);
}

int64_t seekCallback(void *opaque, int64_t offset, int whence)
{
    auto *reader = static_cast<DvdaLpcmReader *>(opaque);
    const qint64 size = (reader->f1() - reader->f0()) * kFrameBytes;
    whence &= ~AVSEEK_FORCE;
    qint64 target = 0;
    switch (whence) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        // position_ moves forward when a packet is converted, so the converted bytes not yet
        // handed out are subtracted. Example: position_ = f0 + 1000 with 600 bytes pending gives
        // byte 6000 − 600 = 5400.
        target = offset + (reader->position() - reader->f0()) * kFrameBytes - reader->pendingLeft();
        break;
    case SEEK_END:
        target = offset + size;
        break;
    default:
        return -1;
    }
    // Only whole frames inside the stream are accepted. A target equal to size is allowed and
    // places the reader at f1.
    if (target < 0 || target > size || target % kFrameBytes != 0)
        return -1;
    if (!reader->seekToSample(reader->f0() + target / kFrameBytes, -1)) {
        qWarning().noquote() << QStringLiteral("[dvda-lpcm] ") + reader->lastError();
        return -1;
    }
    return target;
}

void freeCustomInput(AVIOContext *io)
{
    // The reader lives in the context's opaque pointer, so it is deleted here, before the context
    // itself is freed.
    delete static_cast<DvdaLpcmReader *>(io->opaque);
    io->opaque = nullptr;
    quenlet::ff::IoContextFreer()(io);
}

} // namespace

QString dvdaLpcmAddress(const QString &imagePath, const dvdaudio::Disc &disc,
                        const QList<dvdaudio::Track> &tracks, int trackIndex, int rate, bool toEnd)
{
    if (trackIndex < 0 || trackIndex >= tracks.size() || rate <= 0)
        return {};
    const int set = tracks.at(trackIndex).set;
    if (set < 0 || set >= disc.sets.size())
        return {};

    // The index of the set's last track in the list; only that track may have a length that is not
    // a whole number of samples.
    qsizetype lastOfSet = -1;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks.at(i).set == set)
            lastOfSet = i;
    }
    const qsizetype end = toEnd ? tracks.size() - 1 : trackIndex;
    qint64 f0 = 0;
    qint64 f1 = 0;
    qint64 z = 0;
    for (qsizetype i = 0; i <= end; ++i) {
        const dvdaudio::Track &t = tracks.at(i);
        if (t.set != set)
            continue;
        if (t.lengthPts < 1)
            return {};
        // lengthPts is on the 90 kHz clock, so rate × pts / 90000 is the sample count. For
        // example, 16200000 pts (180 s) at 96000 Hz gives 17280000 samples.
        const qint64 ticks = qint64(rate) * t.lengthPts;
        // Where the next track must start on an exact frame, this one must be whole samples long.
        const bool mayBeInexact = i == lastOfSet || (!toEnd && i == trackIndex);
        // For example, 90001 pts at 96000 Hz leaves 6000 ticks over. That is refused unless the
        // track is the set's last, or the end track of a single-track address.
        if (ticks % 90000 != 0 && !mayBeInexact)
            return {};
        const qint64 samples = ticks / 90000;
        // f0 sums the set's tracks before trackIndex. f1 sums trackIndex through end, and after f1
        // += f0 it is the end sample.
        if (i < trackIndex)
            f0 += samples;
        else
            f1 += samples;
        z = t.lastSector;
    }
    f1 += f0;
    // Without toEnd, reading may go on into the next track's first sector, since this track's last
    // samples can lie there.
    if (!toEnd && trackIndex + 1 < tracks.size() && tracks.at(trackIndex + 1).set == set)
        z = tracks.at(trackIndex + 1).firstSector;

    DvdaLpcmFields fields;
    // t0 is the first sector of the list's first track; s is the first sector of the chosen track.
    fields.t0 = tracks.first().firstSector;
    fields.s = tracks.at(trackIndex).firstSector;
    fields.z = z;
    fields.f0 = f0;
    fields.f1 = f1;
    fields.set = disc.sets.at(set);
    fields.image = imagePath;
    const QString address = formatDvdaLpcmAddress(fields);
    // Recorded so that openDvdaLpcmInput will later accept this exact text.
    noteIssued(address);
    return address;
}

DvdaLpcmReader::DvdaLpcmReader(const DvdaLpcmFields &fields, int channels, int bits, bool secondGroup)
    : image_(fields.image), fields_(fields), channels_(channels), bits_(bits), secondGroup_(secondGroup)
{
}

DvdaLpcmReader::~DvdaLpcmReader() = default;

bool DvdaLpcmReader::open()
{
    return image_.open(QIODevice::ReadOnly);
}

void DvdaLpcmReader::setStop(StopCallback callback, void *opaque)
{
    stop_ = callback;
    stopOpaque_ = opaque;
}

bool DvdaLpcmReader::stopAsked() const
{
    return stop_ && stop_(stopOpaque_) != 0;
}

qint64 DvdaLpcmReader::imageOffset(qint64 sector) const
{
    // Sectors are numbered on through the set's spans, each span counted in whole sectors.
    // Example: spans of 10 and 5 sectors put sector 12 at the second span's offset + 2 × 2048.
    // Past the last span the result is -1.
    if (sector < 0)
        return -1;
    qint64 before = 0;
    for (const ByteSpan &span : fields_.set) {
        const qint64 count = span.length > 0 ? span.length / kSector : 0;
        if (before + count > sector)
            return span.offset + (sector - before) * kSector;
        before += count;
    }
    return -1;
}

std::optional<dvdaudio::LpcmPacket> DvdaLpcmReader::readSector(qint64 sector)
{
    // Three outcomes: nullopt on a failure with lastError_ set, an empty packet for a sector
    // without audio, or an LPCM packet whose format matches the one fixed at parse time.
    const qint64 offset = imageOffset(sector);
    if (offset < 0 || !image_.seek(offset)) {
        lastError_ = QStringLiteral("sector %1 is outside the disc image").arg(sector);
        return std::nullopt;
    }
    sectorBytes_ = image_.read(kSector);
    if (sectorBytes_.size() < kSector) {
        lastError_ = QStringLiteral("the disc image could not be read at sector %1").arg(sector);
        return std::nullopt;
    }
    std::optional<dvdaudio::LpcmPacket> packet = dvdaudio::readLpcmPacket(sectorBytes_);
    if (!packet)
        return dvdaudio::LpcmPacket{}; // a navigation pack, padding or another stream: no audio here
    if (packet->bits != bits_ || packet->rate != rate_ || packet->channels != channels_ || packet->secondGroup) {
        lastError_ = QStringLiteral("the audio format changes inside the title (sector %1)").arg(sector);
        return std::nullopt;
    }
    return packet;
}

std::optional<qint64> DvdaLpcmReader::firstFrame(const dvdaudio::LpcmPacket &packet) const
{
    if (!packet.hasPts)
        return std::nullopt;
    // Turns the packet's pts, relative to the title's first pts, into the index of the sample at
    // the packet's first audio byte. Example: pts − pts0 = 900 gives 960 samples; firstUnitOffset
    // 12 then gives 960 − 2 = 958. Returns nullopt when the division is not exact.
    const qint64 ticks = (packet.pts - pts0_) * rate_;
    const int u = packet.firstUnitOffset;
    if (ticks % 90000 != 0 || u < 0 || u % kFrameBytes != 0)
        return std::nullopt;
    return ticks / 90000 - u / kFrameBytes;
}

void DvdaLpcmReader::convert(const dvdaudio::LpcmPacket &packet, qint64 first, qint64 from, qint64 to)
{
    // pending_ is replaced outright; read only calls nextPacket once everything pending has been
    // handed out.
    pending_.resize((to - from) * kFrameBytes);
    pendingPos_ = 0;
    const auto *data = reinterpret_cast<const uchar *>(sectorBytes_.constData()) + packet.data;
    auto *out = reinterpret_cast<uchar *>(pending_.data());
    for (qint64 frame = from; frame < to; ++frame) {
        const qint64 index = frame - first;
        const uchar *group = data + (index / 2) * kGroupBytes;
        const int b = int(index % 2); // frame A or B of the group
        // left: high and middle at 4b, low at 8 + 2b; right: at 4b + 2 and 9 + 2b.
        *out++ = group[8 + 2 * b];
        *out++ = group[4 * b + 1];
        *out++ = group[4 * b];
        *out++ = group[9 + 2 * b];
        *out++ = group[4 * b + 3];
        *out++ = group[4 * b + 2];
    }
}

bool DvdaLpcmReader::nextPacket()
{
    // Past the last sector it succeeds without adding samples; read then stops on the same test.
    if (sector_ > fields_.z)
        return true;
    if (stopAsked()) {
        lastError_ = QStringLiteral("stopped by the caller");
        return false;
    }
    const qint64 at = sector_;
    const std::optional<dvdaudio::LpcmPacket> packet = readSector(at);
    if (!packet)
        return false;
    ++sector_;
    // A sector without audio only advances sector_.
    if (packet->size <= 0)
        return true;
    const int c = packet->size;
    if (c % kGroupBytes != 0) {
        lastError_ = QStringLiteral("a packet that does not hold whole sample groups (sector %1)").arg(at);
        return false;
    }
    const std::optional<qint64> clock = firstFrame(*packet);
    qint64 d = 0;
    // After the first packet the running count is authoritative and a clock only has to agree with
    // it. The first packet, however, must carry a clock to start the count.
    if (running_ >= 0) {
        if (clock && *clock != running_) {
            lastError_ = QStringLiteral("the sample count and the disc's clock disagree at sector %1 (%2 against %3)")
                             .arg(at)
                             .arg(running_)
                             .arg(*clock);
            return false;
        }
        d = running_;
    } else if (!clock) {
        lastError_ = QStringLiteral("no timestamp where one is needed (sector %1)").arg(at);
        return false;
    } else {
        d = *clock;
    }
    // Example: d = 1000 and c = 4032 bytes give 672 frames and g = 1672. With position_ 1200, only
    // frames 1200 to 1671 are converted.
    const qint64 g = d + c / kFrameBytes;
    running_ = g;
    const qint64 from = std::max(position_, d);
    const qint64 to = std::min(g, fields_.f1);
    if (from < to) {
        convert(*packet, d, from, to);
        position_ = to;
    }
    return true;
}

int DvdaLpcmReader::read(unsigned char *buffer, int n)
{
    // A failure stands until a seek places the reader again: reading on past a refused packet
    // would hand out a stream with a hole in it.
    if (failed_)
        return -1;
    int copied = 0;
    // Copies from pending_ first, then fetches packets. After a failure the bytes copied so far
    // are returned, and -1 on the next call.
    while (copied < n) {
        const qint64 left = pending_.size() - pendingPos_;
        if (left > 0) {
            const int take = int(std::min<qint64>(left, n - copied));
            std::memcpy(buffer + copied, pending_.constData() + pendingPos_, size_t(take));
            pendingPos_ += take;
            copied += take;
            continue;
        }
        // Returns the bytes copied so far (0 if none) once f1 is reached or the sectors run out.
        if (position_ >= fields_.f1 || sector_ > fields_.z)
            break;
        pending_.clear();
        pendingPos_ = 0;
        if (!nextPacket()) {
            failed_ = true;
            return copied > 0 ? copied : -1;
        }
    }
    return copied;
}

bool DvdaLpcmReader::seekToSample(qint64 target, qint64 hintSector)
{
    // estimate_ is the audio bytes per sector, taken from the track's first packet, and is used as
    // at least 1. The first guess is t0 + target × 6 / estimate_, unless a hint sector is given.
    // The loop keeps the latest packet that starts at or before the target. It jumps forward when
    // that packet ends before the target, jumps back when a packet starts after it, and stops when
    // the target falls inside one.
    target = std::clamp(target, fields_.f0, fields_.f1);
    const qint64 estimate = std::max(1, estimate_);
    qint64 at = hintSector >= 0 ? hintSector : fields_.t0 + target * kFrameBytes / estimate;
    at = std::clamp(at, fields_.t0, fields_.z);

    qint64 bestSector = -1;
    qint64 bestFirst = 0;
    for (int step = 0; step < kSeekSteps; ++step) {
        if (stopAsked()) {
            lastError_ = QStringLiteral("stopped by the caller");
            return false;
        }
        const std::optional<dvdaudio::LpcmPacket> packet = readSector(at);
        if (!packet)
            return false;
        const std::optional<qint64> clock = packet->size > 0 ? firstFrame(*packet) : std::nullopt;
        // A sector without a clock moves the search back one sector; at t0 the search stops.
        if (!clock) {
            if (at <= fields_.t0)
                break;
            --at;
            continue;
        }
        const qint64 s0 = *clock;
        const qint64 frames = packet->size / kFrameBytes;
        if (s0 <= target) {
            if (bestSector < 0 || s0 > bestFirst) {
                bestSector = at;
                bestFirst = s0;
            }
            if (s0 + frames <= target && at < fields_.z) {
                const qint64 forward = std::max<qint64>(1, (target - frames - s0) * kFrameBytes / estimate);
                const qint64 next = std::min(at + forward, fields_.z);
                if (next == at)
                    break;
                at = next;
                continue;
            }
            break;
        }
        if (at <= fields_.t0)
            break;
        const qint64 back = std::max<qint64>(1, (s0 - target) * kFrameBytes / estimate);
        at = std::max(fields_.t0, at - back);
    }
    if (bestSector < 0) {
        lastError_ = QStringLiteral("could not find the place asked for");
        return false;
    }
    // running_ becomes the first frame of the chosen packet, so the next nextPacket's clock check
    // agrees. position_ = target makes conversion begin exactly there. A successful seek also ends
    // a failed state.
    sector_ = bestSector;
    failed_ = false;
    running_ = bestFirst;
    position_ = target;
    pending_.clear();
    pendingPos_ = 0;
    return true;
}

std::unique_ptr<DvdaLpcmReader> parseDvdaLpcmAddress(const QString &address, QString *errorText)
{
    const auto refuse = [errorText](const QString &why) {
        if (errorText)
            *errorText = why;
        return std::unique_ptr<DvdaLpcmReader>();
    };
    DvdaLpcmFields fields;
    const QString unread = readDvdaLpcmAddress(address, &fields);
    if (!unread.isEmpty())
        return refuse(unread);
    // The format is not known yet: these are taken from the title's first packet below.
    auto reader = std::make_unique<DvdaLpcmReader>(fields, 0, 0, false);
    if (!reader->open())
        return refuse(QStringLiteral("the DVD-Audio image could not be opened"));

    const QString notLpcm = QStringLiteral("the first packet of the title is not DVD-Audio LPCM");
    // The sector is read directly, not through readSector, because the format fields are still 0
    // and readSector would refuse the packet.
    const qint64 firstOffset = reader->imageOffset(fields.t0);
    if (firstOffset < 0 || !reader->image_.seek(firstOffset))
        return refuse(notLpcm);
    reader->sectorBytes_ = reader->image_.read(kSector);
    if (reader->sectorBytes_.size() < kSector)
        return refuse(notLpcm);
    const std::optional<dvdaudio::LpcmPacket> first = dvdaudio::readLpcmPacket(reader->sectorBytes_);
    if (!first || !first->hasPts)
        return refuse(notLpcm);
    if (first->channels != 2 || first->bits != 24 || first->rate != kRate || first->secondGroup)
        return refuse(QStringLiteral("a DVD-Audio LPCM variant Quenlet can't decode yet (%1 channels, %2-bit)")
                          .arg(first->channels)
                          .arg(first->bits));
    // With no offset, pts0 is the time of sample 0 of the title.
    if (first->firstUnitOffset != 0)
        return refuse(QStringLiteral("the title's first packet does not start with its timed sample"));

    reader->channels_ = first->channels;
    reader->bits_ = first->bits;
    reader->secondGroup_ = first->secondGroup;
    reader->rate_ = kRate;
    reader->pts0_ = first->pts;

    if (fields.t0 == fields.s) {
        reader->sector_ = fields.t0;
        // running_ -1 lets the first packet's clock start the count.
        reader->running_ = -1;
        reader->position_ = fields.f0;
        return reader;
    }

    const std::optional<dvdaudio::LpcmPacket> start = reader->readSector(fields.s);
    if (!start)
        return refuse(reader->lastError_);
    if (start->size <= 0 || !reader->firstFrame(*start))
        return refuse(QStringLiteral("the track's first packet has no clock"));
    reader->estimate_ = start->size;
    const bool found = reader->seekToSample(fields.f0, fields.s);
    // The seek is accepted only if it lands on sector s or the one before it; the track's first
    // sample may sit at the end of the preceding packet.
    if (!found || reader->sector_ < fields.s - 1 || reader->sector_ > fields.s) {
        const QString where = !found && !reader->lastError_.isEmpty() ? reader->lastError_
                                                                      : QString::number(reader->sector_);
        return refuse(QStringLiteral("the track does not begin where the disc's tables say (%1, near sector %2: %3)")
                          .arg(fields.f0)
                          .arg(fields.s)
                          .arg(where));
    }
    reader->position_ = fields.f0;
    return reader;
}

int openDvdaLpcmInput(AVFormatContext **formatContext, const QString &address)
{
    // On a failure this frees a context the caller passed in and leaves *formatContext null.
    const auto dropContext = [formatContext] {
        if (formatContext && *formatContext) {
            avformat_free_context(*formatContext);
            *formatContext = nullptr;
        }
    };
    if (!formatContext)
        return AVERROR(EINVAL);
    if (!wasIssued(address)) {
        qWarning().noquote() << QStringLiteral("[dvda-lpcm] refusing an address this program did not write");
        dropContext();
        return AVERROR_INVALIDDATA;
    }
    QString why;
    std::unique_ptr<DvdaLpcmReader> reader = parseDvdaLpcmAddress(address, &why);
    if (!reader) {
        qWarning().noquote() << QStringLiteral("[dvda-lpcm] ") + why;
        dropContext();
        return AVERROR_INVALIDDATA;
    }

    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
    AVIOContext *io = buffer ? avio_alloc_context(buffer, kIoBuffer, 0, reader.get(), readCallback, nullptr,
                                                  seekCallback)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        dropContext();
        return AVERROR(ENOMEM);
    }
    if (!*formatContext)
        *formatContext = avformat_alloc_context();
    if (!*formatContext) {
        quenlet::ff::IoContextFreer()(io);
        return AVERROR(ENOMEM);
    }
    AVFormatContext *context = *formatContext;
    // The reader's stop check follows FFmpeg's interrupt callback, so an interrupted open or read
    // ends the sector loops.
    reader->setStop(context->interrupt_callback.callback, context->interrupt_callback.opaque);
    reader.release(); // the custom input owns it from here on

    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "sample_rate", kRate, 0);
    av_dict_set(&options, "ch_layout", "stereo", 0);
    const int status = openCustomInput(formatContext, io, "dvdalpcm", av_find_input_format("s24le"), &options);
    // Any options left over were not taken by the demuxer; a non-zero count makes the stream
    // refused below.
    const int unused = av_dict_count(options);
    av_dict_free(&options);
    if (status < 0) {
        // FFmpeg has freed the format context; the custom input is still ours.
        freeCustomInput(io);
        return status;
    }
    {
        const QMutexLocker locker(&registryLock());
        // keep starts false; keepDvdaLpcmAddress may set it before the input closes.
        registry().insert_or_assign(io, RegisteredInput{address, false});
    }
    noteOpened(address);

    const AVFormatContext *opened = *formatContext;
    // The stream is played only when FFmpeg reports exactly one stereo s24le stream at 96 kHz and
    // took every option.
    const bool asGiven = unused == 0 && opened->nb_streams == 1
        && opened->streams[0]->codecpar->codec_id == AV_CODEC_ID_PCM_S24LE
        && opened->streams[0]->codecpar->sample_rate == kRate
        && opened->streams[0]->codecpar->ch_layout.nb_channels == 2;
    if (!asGiven) {
        qWarning().noquote() << QStringLiteral(
            "[dvda-lpcm] FFmpeg did not take the raw format as given — refusing to play");
        closeInput(formatContext);
        return AVERROR(EINVAL);
    }
    return status;
}

bool keepDvdaLpcmAddress(const AVFormatContext *context)
{
    // Only contexts using custom I/O can carry a registered input; a marked address stays openable
    // after its last input closes.
    if (!context || !(context->flags & AVFMT_FLAG_CUSTOM_IO))
        return false;
    const QMutexLocker locker(&registryLock());
    const auto at = registry().find(context->pb);
    if (at == registry().end())
        return false;
    at->second.keep = true;
    return true;
}

bool takeDvdaLpcmInput(AVIOContext *io)
{
    if (!io)
        return false;
    RegisteredInput input;
    {
        const QMutexLocker locker(&registryLock());
        const auto at = registry().find(io);
        if (at == registry().end())
            return false;
        // The registry lock is released before noteClosed takes the address lock, so the two locks
        // are never held together.
        input = std::move(at->second);
        registry().erase(at);
    }
    noteClosed(input.address, input.keep);
    return true;
}

void freeDvdaLpcmInput(AVIOContext *io)
{
    // A null context is ignored; otherwise the reader and the context are both freed.
    if (io)
        freeCustomInput(io);
}

} // namespace quenlet
