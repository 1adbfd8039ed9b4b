// DSD to the output untouched: DSF and DFF files and the tracks of SACD images, as DoP (16 DSD bits
// per channel in a 24-bit sample under an alternating marker) or as native DSD words, and an SACD
// area converted to PCM where the output takes neither.

#include "audio/audioengine.h"

#include "core/files.h"
#include "sources/dsd/dsdfile.h"
#include "sources/dsd/sacd.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/readahead.h"
#include "sources/resampler.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

namespace {

using quenlet::AudioSink;
namespace ff = quenlet::ff;

// Frames per read, pack and write step; it sizes both the input and the output buffers.
constexpr int blockFrames = 2048;

// 48000 gives "48", 44100 gives "44.1", 352800 gives "352.8".
QString kHzText(int rate)
{
    if (rate % 1000 == 0)
        return QString::number(rate / 1000);
    return QString::number(rate / 1000.0, 'f', 1);
}

// Deleter that fcloses the handle when a File goes out of scope.
struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One track of an SACD image: the open image, its read-ahead, its tables and the chosen area.
struct SacdRunState
{
    // Owned handle, closed by the destructor. Paths that hand off to another reader close it and
    // set it to null first.
    std::FILE *file = nullptr;
    std::unique_ptr<quenlet::readahead::Reader> readAhead;
    quenlet::sacd::Iso iso;
    // 0 or 1, as normalized by openSacdTrack.
    int areaIndex = 0;
    // Stays 2 when the area reports no channel count.
    int channels = 2;
    int rate = 0;

    // Copying is deleted because two copies would close the same handle twice.
    SacdRunState() = default;
    SacdRunState(const SacdRunState &) = delete;
    SacdRunState &operator=(const SacdRunState &) = delete;
    ~SacdRunState()
    {
        if (file)
            std::fclose(file);
    }
};

// Frames are 1/75 s. For example, 3 min 20 s 30 frames gives 180000 + 20000 + 400 = 200400 ms.
int64_t sacdTrackMs(const quenlet::sacd::Track &track)
{
    return static_cast<int64_t>(track.lengthMinutes) * 60000 + static_cast<int64_t>(track.lengthSeconds) * 1000
           + static_cast<int64_t>(track.lengthFrames) * 1000 / 75;
}

} // namespace

// The engine's nested run type takes all its members and its cleanup from SacdRunState.
struct AudioEngine::SacdRun : SacdRunState
{
};

// In DoP, an input frame holds 2 bytes per channel: the c earlier bytes, then the c later ones.
// Each output word is 0, later, earlier, marker. Stereo input L0 R0 L1 R1 gives a left word of 00
// L1 L0 marker. In native mode, input byte k of channel ch (at k*c+ch) becomes byte k of that
// channel's word. It always returns frames.
int AudioEngine::DsdPacker::pack(const uint8_t *in, int frames, uint8_t *out)
{
    const int c = channels;
    for (int f = 0; f < frames; ++f) {
        uint8_t *frame = out + static_cast<ptrdiff_t>(f) * 4 * c;
        if (dop) {
            const uint8_t *src = in + static_cast<ptrdiff_t>(f) * 2 * c;
            for (int ch = 0; ch < c; ++ch) {
                uint8_t *word = frame + 4 * ch;
                word[0] = 0;
                word[1] = src[c + ch]; // the later byte
                word[2] = src[ch];     // the earlier byte
                word[3] = marker;
            }
            // The marker alternates once per frame, shared by all channels. It lives in the
            // packer, so the next block continues the sequence.
            marker = marker == 0x05 ? 0xFA : 0x05;
        } else {
            const uint8_t *src = in + static_cast<ptrdiff_t>(f) * 4 * c;
            for (int ch = 0; ch < c; ++ch) {
                uint8_t *word = frame + 4 * ch;
                for (int k = 0; k < 4; ++k)
                    word[k] = src[k * c + ch];
            }
        }
    }
    return frames;
}

// rate is the DSD bit rate. Native carries 32 DSD bits per frame (rate/32), DoP carries 16
// (rate/16), so DSD64 at 2822400 gives 88200 and 176400. Mode "dop" tries only the DoP open. Any
// other mode tries native first, and only "auto" then asks askDop. When every open fails, the
// result is Pcm.
AudioEngine::DsdForm AudioEngine::chooseDsdForm(const QString &id, const QString &mode, int rate, int channels)
{
    const AudioSink::Format native{1, rate / 32, channels, 0, 0, false};
    const AudioSink::Format dop{0, rate / 16, channels, 32, 24, true};
    if (mode != QLatin1String("dop") && sink_->open(id, native, true) != AudioSink::Failed)
        return DsdForm::Native;
    if (mode == QLatin1String("dop") && sink_->open(id, dop, true) != AudioSink::Failed)
        return DsdForm::Dop;
    if (mode == QLatin1String("auto") && askDop(id, rate / 16, channels))
        return DsdForm::Dop;
    return DsdForm::Pcm;
}

// first is true only the first time this DoP rate plays on this device, because noteDopRate
// records it. The name divides by 44100, so 2822400 gives "DSD64". The rate shows in MHz, for
// example "2.8 MHz".
void AudioEngine::publishDsdStatus(const QString &id, DsdForm form, int rate, int channels)
{
    bitPerfect_ = true;
    statusLevel_ = 0;
    volumeKeysSet_ = false;
    const bool dop = form == DsdForm::Dop;
    const bool first = dop && noteDopRate(id, rate / 16);
    const QString path = dop ? QStringLiteral("DoP") : QStringLiteral("Native DSD");
    const QString name = QStringLiteral("DSD%1").arg(rate / 44100);
    {
        std::lock_guard lock(requestLock_);
        dopFirstSeen_ = first;
        formatInfo_ = QStringLiteral("%1 · %2 · %3").arg(name, path, id);
        fmtRate_ = QStringLiteral("%1 MHz").arg(rate / 1000000.0, 0, 'f', 1);
        fmtEnc_ = QStringLiteral("1-bit DSD");
        fmtChan_ = channelText(channels);
        fmtPath_ = path;
        fmtCodec_ = name;
        fmtLossy_ = false;
        statusText_.clear();
    }
    statusChangedPending_ = true;
    tap_.configureDsd(rate, channels);
}

// seekRequest_ packs the generation in the high 32 bits and the target in the low 32. A request
// for another generation is left in place and false is returned. If the exchange loses to a new
// request, seek holds the new value and the loop checks it again.
bool AudioEngine::takeSeek(int generation, int64_t *target)
{
    int64_t seek = seekRequest_.load();
    while (seek != -1 && static_cast<int32_t>(static_cast<uint64_t>(seek) >> 32) == generation) {
        if (seekRequest_.compare_exchange_strong(seek, -1)) {
            *target = seek & 0xFFFFFFFF;
            return true;
        }
    }
    return false;
}

// Plays a DSF or DFF file directly as DoP or native DSD. When the mode, device or output rule that
// out, it hands the file to the PCM decoder. Queued DSD files of the same channel count and rate
// continue through the same open output.
void AudioEngine::decodeAndPlayDsdFile(const QString &path, int generation)
{
    position_ = 0;
    const auto current = [this, generation] { return !quitting_.load() && playGeneration_.load() == generation; };
    quenlet::dsd::FileReader reader;
    // Lets a blocked read give up once the engine quits or a newer play replaces this one.
    reader.stopPredicate = [this, generation](qint64) {
        return quitting_.load() || playGeneration_.load() != generation;
    };
    // endMs is ms = bytes * 8000 / rate, rounded. For example, 2822400 bytes at 2822400 Hz gives
    // 8000. It is -1 when either value is unknown. The native reader is closed before the PCM path
    // opens the file.
    const auto handToPcm = [&] {
        // A DSF whose sample count stops short of its data ends where the native reader ends,
        // not after the padding FFmpeg would decode (to the nearest millisecond of the range).
        const quint64 countBytes = quenlet::dsd::dsfSampleBytes(path);
        const quint64 dsdRate = reader.sampleRate;
        const qint64 endMs = countBytes > 0 && dsdRate > 0 ? qint64((countBytes * 8000 + dsdRate / 2) / dsdRate) : -1;
        quenlet::dsd::closeFile(reader);
        Take take;
        take.dsdToPcm = true;
        decodeAndPlay(path, 0, endMs, take, generation, false);
    };
    if (!acceptsPlainPath(path) || !quenlet::dsd::openFile(reader, path)) {
        const QString why = QString::fromStdString(reader.error);
        reportFailure(why.isEmpty() ? QStringLiteral("Unsupported DSD file (DST-compressed or not stereo?).")
                                    : QStringLiteral("Can't play this DSD file: %1.").arg(why),
                      true, generation);
        return;
    }
    const int channels = static_cast<int>(reader.channels);
    const int rate = static_cast<int>(reader.sampleRate);
    // streamBytes * 8000 / (channels * rate). For example, 56448000 bytes of stereo DSD64 gives
    // 56448000 * 8000 / 5644800 = 80000 ms. It is 0 when any field is zero.
    const auto lengthOf = [](const quenlet::dsd::FileReader &r) -> int64_t {
        if (r.sampleRate == 0 || r.channels == 0 || r.streamBytes == 0)
            return 0;
        return static_cast<int64_t>(r.streamBytes * 8000 / (static_cast<quint64>(r.channels) * r.sampleRate));
    };
    int64_t duration = lengthOf(reader);
    duration_ = duration;
    QString id;
    {
        std::lock_guard lock(requestLock_);
        id = deviceId_;
    }
    const QString mode = dsdMode(id);
    // PCM mode or the default device goes straight to PCM without trying a DSD open.
    if (mode == QLatin1String("pcm") || id == QLatin1String("default")) {
        handToPcm();
        return;
    }
    const DsdForm form = chooseDsdForm(id, mode, rate, channels);
    if (form == DsdForm::Pcm) {
        handToPcm();
        return;
    }
    publishDsdStatus(id, form, rate, channels);

    DsdPacker packer;
    packer.dop = form == DsdForm::Dop;
    packer.channels = channels;
    // Bytes per frame in: 2 per channel for DoP, 4 for native. Out is always 4 per channel, so
    // stereo DoP turns 4 bytes into 8.
    const int inPerFrame = (packer.dop ? 2 : 4) * channels;
    const int outPerFrame = 4 * channels;
    std::vector<uint8_t> in(static_cast<size_t>(inPerFrame) * blockFrames);
    std::vector<uint8_t> out(static_cast<size_t>(outPerFrame) * blockFrames);
    // Bytes already read that don't yet make a whole input frame, kept at the front of in.
    size_t held = 0;
    bool ended = false;
    while (current() && !outputBroke_.load()) {
        int64_t target = 0;
        // The byte offset is proportional to the target time and rounded down to a whole input
        // frame so channels stay aligned. With target 40000 of 80000 ms and 56448000 bytes, it
        // lands at 28224000. The partial frame, the output buffer and the tap are all dropped.
        if (takeSeek(generation, &target) && reader.streamBytes > 0 && duration > 0) {
            quint64 byte = static_cast<quint64>(target) * reader.streamBytes / static_cast<quint64>(duration);
            byte -= byte % static_cast<quint64>(inPerFrame);
            quenlet::dsd::seek(reader, byte);
            held = 0;
            sink_->reset();
            tap_.reset();
        }
        // After the pause it loops back, so a seek or a generation change made during the pause is
        // seen first.
        if (playState_.load() == 2) {
            waitWhilePaused(generation);
            if (quitting_.load())
                break;
            continue;
        }
        // Reads into the space after the held bytes. A negative count ends without ended, so the
        // output is reset rather than drained.
        const int got = quenlet::dsd::read(reader, in.data() + held, static_cast<int>(in.size() - held));
        if (got < 0)
            break;
        if (got > 0) {
            held += static_cast<size_t>(got);
            // Only whole frames are packed and written. The leftover bytes move to the front for
            // the next read.
            const int frames = static_cast<int>(held / static_cast<size_t>(inPerFrame));
            if (frames >= 1) {
                packer.pack(in.data(), frames, out.data());
                if (!writeOut(out.data(), frames, outPerFrame, generation))
                    break;
                const size_t used = static_cast<size_t>(frames) * static_cast<size_t>(inPerFrame);
                // The tap sees the raw DSD bytes only after the write succeeded.
                tap_.feedDsd(in.data(), static_cast<int>(used));
                tapFrameCount += frames;
                std::memmove(in.data(), in.data() + used, held - used);
                held -= used;
            }
            if (reader.streamBytes > 0)
                position_ = static_cast<int64_t>(static_cast<quint64>(duration) * reader.position / reader.streamBytes);
            if (quitting_.load())
                break;
            continue;
        }
        // The end of the file: a queued DSD file of the same shape goes on through the open output.
        QString next;
        {
            std::lock_guard lock(requestLock_);
            if (queuedFile_ && queuedTake_.dsdToPcm) {
                next = queuedPath_;
                queuedFile_ = false;
            }
        }
        if (next.isEmpty() || !current()) {
            ended = true;
            break;
        }
        quenlet::dsd::closeFile(reader);
        if (!quenlet::dsd::openFile(reader, next) || static_cast<int>(reader.channels) != channels
            || static_cast<int>(reader.sampleRate) != rate) {
            ended = true;
            break;
        }
        {
            std::lock_guard lock(requestLock_);
            // Updated under the lock, like the other state shared with the rest of the engine.
            openFile_ = next;
        }
        duration = lengthOf(reader);
        duration_ = duration;
        position_ = 0;
        Q_EMIT segmentAdvanced();
    }
    // A natural end drains the output so the tail plays. Playback is marked finished only if this
    // play is still current. Any other exit resets the output, discarding what is buffered.
    if (ended) {
        sink_->drain();
        sink_->close();
        if (current()) {
            playState_ = 0;
            trackFinishedPending_ = true;
        }
    } else {
        sink_->reset();
        sink_->close();
    }
    // Reported only when the output broke and the engine is not quitting.
    if (outputBroke_.load() && !quitting_.load())
        reportFailure(QStringLiteral("Output device stopped responding."), false, generation);
    quenlet::dsd::closeFile(reader);
}

// Opens the image, checks the area and track; a failure is reported (skip) and gives false.
bool AudioEngine::openSacdTrack(SacdRun &run, const QString &isoPath, int area, int track, int generation)
{
    position_ = 0;
    // The image is opened twice: as a stdio handle and through a read-ahead reader that stops when
    // this play is replaced. On any failure below, the run's destructor closes the handle.
    run.file = openFileUtf8(isoPath.toUtf8().constData(), "rb");
    run.readAhead = quenlet::readahead::openReader(isoPath, [this, generation](qint64) {
        return quitting_.load() || playGeneration_.load() != generation;
    });
    if (!run.file) {
        reportFailure(QStringLiteral("Could not open the SACD ISO."), true, generation);
        return false;
    }
    if (!quenlet::sacd::openIso(run.iso, isoPath.toStdString())) {
        reportFailure(QStringLiteral("Not a valid SACD ISO."), true, generation);
        return false;
    }
    // 1 selects the second area; every other value selects the first.
    run.areaIndex = area == 1 ? 1 : 0;
    const quenlet::sacd::Area &a = run.iso.areas[static_cast<size_t>(run.areaIndex)];
    if (!a.present || track < 0 || track >= static_cast<int>(a.tracks.size())) {
        reportFailure(QStringLiteral("This SACD area/track is unavailable."), true, generation);
        return false;
    }
    run.channels = a.channels > 0 ? static_cast<int>(a.channels) : 2;
    run.rate = static_cast<int>(a.sampleRate);
    return true;
}

// A queued SACD successor of the same image and area, or -1.
int AudioEngine::takeSacdSuccessor(const QString &isoPath, int area, int trackCount)
{
    std::lock_guard lock(requestLock_);
    // The area is normalized the same way as in openSacdTrack. The queued entry is consumed only
    // when image, area and track range all match.
    if (!queuedSacd_ || queuedSacdIso_ != isoPath || (queuedSacdArea_ == 1 ? 1 : 0) != (area == 1 ? 1 : 0)
        || queuedSacdTrack_ < 0 || queuedSacdTrack_ >= trackCount)
        return -1;
    queuedSacd_ = false;
    return queuedSacdTrack_;
}

// Plays one SACD track as DoP or native DSD. It converts to PCM when the mode, the device or the
// output rule DSD out. Queued tracks of the same image and area follow without reopening the
// output.
void AudioEngine::decodeAndPlaySacd(const QString &isoPath, int area, int track, int generation)
{
    const auto current = [this, generation] { return !quitting_.load() && playGeneration_.load() == generation; };
    SacdRun run;
    if (!openSacdTrack(run, isoPath, area, track, generation))
        return;
    const quenlet::sacd::Area &a = run.iso.areas[static_cast<size_t>(run.areaIndex)];
    int64_t duration = sacdTrackMs(a.tracks[static_cast<size_t>(track)]);
    duration_ = duration;
    QString id;
    {
        std::lock_guard lock(requestLock_);
        id = deviceId_;
    }
    const QString mode = dsdMode(id);
    // The PCM path opens the image again through its own run. Nulling run.file keeps this run's
    // destructor from closing it a second time.
    const auto asPcm = [&] {
        std::fclose(run.file);
        run.file = nullptr;
        run.readAhead.reset();
        decodeAndPlaySacdAsPcm(isoPath, area, track, generation);
    };
    if (mode == QLatin1String("pcm") || id == QLatin1String("default")) {
        asPcm();
        return;
    }
    const DsdForm form = chooseDsdForm(id, mode, run.rate, run.channels);
    if (form == DsdForm::Pcm) {
        asPcm();
        return;
    }
    publishDsdStatus(id, form, run.rate, run.channels);
    DsdPacker packer;
    packer.dop = form == DsdForm::Dop;
    packer.channels = run.channels;
    const int inPerFrame = (packer.dop ? 2 : 4) * run.channels;
    const int outPerFrame = 4 * run.channels;
    std::vector<uint8_t> in(static_cast<size_t>(inPerFrame) * blockFrames);
    std::vector<uint8_t> out(static_cast<size_t>(outPerFrame) * blockFrames);

    quenlet::sacd::TrackReader reader;
    reader.reader = run.readAhead.get();
    // chooseDsdForm left the output open, so it is closed before reporting.
    if (!quenlet::sacd::openTrack(reader, run.file, a, track)) {
        sink_->close();
        reportFailure(QStringLiteral("Could not read SACD track."), true, generation);
        quenlet::sacd::closeTrack(reader);
        return;
    }
    bool ended = false;
    while (current() && !outputBroke_.load()) {
        int64_t target = 0;
        // Same proportional seek as for files, in signed 64-bit, rounded down to a whole input
        // frame.
        if (takeSeek(generation, &target) && reader.totalBytes > 0 && duration > 0) {
            int64_t byte = target * reader.totalBytes / duration;
            byte -= byte % inPerFrame;
            quenlet::sacd::seekTrack(reader, byte);
            sink_->reset();
            tap_.reset();
        }
        if (playState_.load() == 2) {
            waitWhilePaused(generation);
            continue;
        }
        // frames counts only whole frames of what was read. pack and the tap use that count; when
        // it is 0, nothing is written, and the loop goes on to the next read.
        const int got = quenlet::sacd::readTrack(reader, in.data(), static_cast<int>(in.size()));
        if (got >= 1) {
            const int frames = got / inPerFrame;
            packer.pack(in.data(), frames, out.data());
            if (frames > 0 && !writeOut(out.data(), frames, outPerFrame, generation))
                break;
            tap_.feedDsd(in.data(), frames * inPerFrame);
            tapFrameCount += frames;
            if (reader.totalBytes > 0)
                position_ = duration * reader.position / reader.totalBytes;
            continue;
        }
        // The end of the track.
        if (reader.stopped)
            break;
        const int next = takeSacdSuccessor(isoPath, area, static_cast<int>(a.tracks.size()));
        if (next < 0) {
            ended = true;
            break;
        }
        // Opened first: the window moves on only once the successor really plays.
        quenlet::sacd::closeTrack(reader);
        reader.reader = run.readAhead.get();
        if (!quenlet::sacd::openTrack(reader, run.file, a, next)) {
            ended = true;
            break;
        }
        duration = sacdTrackMs(a.tracks[static_cast<size_t>(next)]);
        duration_ = duration;
        position_ = 0;
        Q_EMIT segmentAdvanced();
    }
    // The track is closed before the output, on every path out of the loop.
    quenlet::sacd::closeTrack(reader);
    if (ended) {
        sink_->drain();
        if (current()) {
            playState_ = 0;
            trackFinishedPending_ = true;
        }
    } else {
        sink_->reset();
    }
    sink_->close();
    if (outputBroke_.load() && !quitting_.load())
        reportFailure(QStringLiteral("Output device stopped responding."), false, generation);
}

// Decodes the DSD area with the FFmpeg MSB-first DSD decoder as planar float at a quarter of the
// DSD byte rate. It resamples to 32-bit at whatever rate and channel count the output accepted,
// then writes and taps the result. Queued tracks of the same area continue through the same
// decoder and resampler.
void AudioEngine::decodeAndPlaySacdAsPcm(const QString &isoPath, int area, int track, int generation)
{
    const auto current = [this, generation] { return !quitting_.load() && playGeneration_.load() == generation; };
    SacdRun run;
    if (!openSacdTrack(run, isoPath, area, track, generation))
        return;
    const quenlet::sacd::Area &a = run.iso.areas[static_cast<size_t>(run.areaIndex)];
    int64_t duration = sacdTrackMs(a.tracks[static_cast<size_t>(track)]);
    duration_ = duration;
    const int channels = run.channels;
    // rate/8 gives the decoder's PCM rate: DSD64 at 2822400 gives 352800.
    const int wanted = run.rate / 8;

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DSD_MSBF);
    ff::CodecContext decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder) {
        reportFailure(QStringLiteral("No DSD decoder available."), true, generation);
        return;
    }
    av_channel_layout_default(&decoder->ch_layout, channels);
    decoder->sample_rate = wanted;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        decoder.reset();
        reportFailure(QStringLiteral("Could not open the DSD decoder."), true, generation);
        return;
    }

    // The output: the area's channels, else stereo; from the wanted rate down; then the default once.
    QString id;
    {
        std::lock_guard lock(requestLock_);
        id = deviceId_;
    }
    int result = AudioSink::Failed;
    int outChannels = channels;
    bool triedDefault = id == QLatin1String("default");
    for (;;) {
        AudioSink::Caps caps = capsFor(id);
        // Caps not cached for this device are probed directly.
        if (!caps.ok)
            caps = sink_->probeCaps(id);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The area's own channels first; a multichannel area is then tried folded to stereo.
            if (attempt == 1 && channels <= 2)
                break;
            const int tryChannels = attempt == 0 ? channels : 2;
            // After the first chosen rate fails, halves from wanted/2 down to 88200, skipping any
            // not below that rate. For 352800 that means 176400, then 88200; 44100 stops the loop.
            // reopenAtLowerRates then gets a last try.
            const int rate = exclusiveRateFor(caps, tryChannels, wanted);
            result = sink_->open(id, AudioSink::Format{0, rate, tryChannels, 32, 24, false}, false);
            for (int lower = wanted / 2; result == AudioSink::Failed && lower >= 88200; lower /= 2) {
                if (lower < rate)
                    result = sink_->open(id, AudioSink::Format{0, lower, tryChannels, 32, 24, false}, false);
            }
            result = reopenAtLowerRates(id, result, caps, wanted, tryChannels, 24);
            if (result != AudioSink::Failed) {
                outChannels = tryChannels;
                break;
            }
        }
        // The loop stops on success, after "default" was tried, or when another program holds the
        // device, since falling back would not free it.
        if (result != AudioSink::Failed || triedDefault || sink_->heldByOther())
            break;
        noteOpenFailure();
        fallBackToDefault();
        id = QStringLiteral("default");
        triedDefault = true;
    }
    if (result == AudioSink::Failed) {
        decoder.reset();
        if (sink_->heldByOther()) {
            reportFailure(busyText(sink_->holderName()), false, generation);
        } else {
            noteOpenFailure();
            reportFailure(QStringLiteral("No output could play this SACD (%1 ch).").arg(channels), false, generation);
        }
        return;
    }
    // The rate actually opened, which the resampler targets and the status shows.
    const int outRate = sink_->format().rate;
    const bool downmix = outChannels != channels;

    quenlet::Resampler converter;
    if (downmix)
        av_channel_layout_default(&converter.outLayout, outChannels);
    else
        av_channel_layout_copy(&converter.outLayout, &decoder->ch_layout);
    converter.outFormat = AV_SAMPLE_FMT_S32;
    converter.outRate = outRate;
    ff::Resampler swr;
    ff::Frame frame = ff::makeFrame();
    ff::Packet packet = ff::makePacket();
    bool made = false;
    // A template frame describing the decoder's output (planar float, wanted rate) sets up the
    // resampler before any packet. Its layout is released right after.
    if (frame && packet) {
        av_channel_layout_copy(&frame->ch_layout, &decoder->ch_layout);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = wanted;
        made = converter.open(swr, frame.get());
        av_channel_layout_uninit(&frame->ch_layout);
    }
    if (!made) {
        sink_->close();
        decoder.reset();
        reportFailure(QStringLiteral("Audio conversion setup failed."), false, generation);
        return;
    }

    bitPerfect_ = false;
    statusLevel_ = 2;
    // Volume keys are live when the output is shared or reports an endpoint volume.
    volumeKeysSet_ = result == AudioSink::Shared || sink_->endpointVolumePercent() >= 0;
    {
        const QString name = QStringLiteral("DSD%1").arg(run.rate / 44100);
        const QString note = downmix ? QStringLiteral(" · %1ch→%2.0 downmix").arg(channels).arg(outChannels) : QString();
        std::lock_guard lock(requestLock_);
        formatInfo_ = QStringLiteral("%1 · %2 kHz · 32-bit · DSD→PCM%3 · %4").arg(name, kHzText(outRate), note, id);
        fmtRate_ = QStringLiteral("%1 kHz").arg(kHzText(outRate));
        fmtEnc_ = QStringLiteral("32-bit PCM");
        fmtCodec_ = name;
        fmtLossy_ = false;
        fmtChan_ = downmix ? QStringLiteral("%1 (from %2ch)").arg(channelText(outChannels)).arg(channels)
                           : channelText(outChannels);
        fmtPath_ = QStringLiteral("DSD→PCM");
        statusText_.clear();
    }
    statusChangedPending_ = true;
    tap_.configurePcm(outRate, outChannels, 4, 2.0);

    quenlet::sacd::TrackReader reader;
    reader.reader = run.readAhead.get();
    if (!quenlet::sacd::openTrack(reader, run.file, a, track)) {
        swr.reset();
        sink_->close();
        reportFailure(QStringLiteral("Could not read SACD track."), true, generation);
        quenlet::sacd::closeTrack(reader);
        return;
    }
    // One packet holds blockFrames of 4 bytes per channel of DSD data.
    const int readBytes = channels * 4 * blockFrames;
    std::vector<uint8_t> converted;
    const int outFrameBytes = outChannels * 4;
    const auto writeConverted = [&](int n) {
        if (n <= 0)
            return true;
        if (!writeOut(converted.data(), n, outFrameBytes, generation))
            return false;
        tap_.feedPcm(converted.data(), n);
        tapFrameCount += n;
        return true;
    };
    bool ended = false;
    bool stopWriting = false;
    while (current() && !outputBroke_.load() && !stopWriting) {
        int64_t target = 0;
        if (takeSeek(generation, &target) && reader.totalBytes > 0 && duration > 0) {
            int64_t byte = target * reader.totalBytes / duration;
            // Rounded down to whole 4-byte-per-channel groups. The decoder is flushed so no
            // samples from before the seek come out.
            byte -= byte % (channels * 4);
            quenlet::sacd::seekTrack(reader, byte);
            avcodec_flush_buffers(decoder.get());
            sink_->reset();
            tap_.reset();
        }
        if (playState_.load() == 2) {
            waitWhilePaused(generation);
            continue;
        }
        if (av_new_packet(packet.get(), readBytes) < 0)
            break;
        const int got = quenlet::sacd::readTrack(reader, packet->data, readBytes);
        if (got >= 1) {
            packet->size = got;
            if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
                while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                    // A frame the converter cannot take is skipped, and decoding goes on with the
                    // next one.
                    const bool usable = converter.open(swr, frame.get());
                    if (usable) {
                        // Output frames are rounded up. For example, 4096 samples from 352800 to
                        // 176400 gives 2048. 16 frames of headroom cover resampler delay, and a
                        // frame whose count would not fit under the cap ends this packet's receive
                        // loop.
                        const int64_t samples = (static_cast<int64_t>(frame->nb_samples) * outRate
                                                 + frame->sample_rate - 1)
                                                / std::max(1, frame->sample_rate);
                        if (samples + 15 > 16777215) {
                            av_frame_unref(frame.get());
                            break;
                        }
                        const size_t need = static_cast<size_t>(samples + 16) * static_cast<size_t>(outFrameBytes);
                        if (converted.size() < need)
                            converted.resize(need);
                        uint8_t *outData = converted.data();
                        const int n = swr_convert(swr.get(), &outData, static_cast<int>(samples + 16),
                                                  const_cast<const uint8_t **>(frame->extended_data),
                                                  frame->nb_samples);
                        // A failed write ends the outer loop through stopWriting, without ended,
                        // so the output is reset rather than drained.
                        if (!writeConverted(n)) {
                            stopWriting = true;
                            av_frame_unref(frame.get());
                            break;
                        }
                    }
                    av_frame_unref(frame.get());
                    if (!current())
                        break;
                }
            }
            av_packet_unref(packet.get());
            if (reader.totalBytes > 0)
                position_ = duration * reader.position / reader.totalBytes;
            continue;
        }
        av_packet_unref(packet.get());
        if (reader.stopped)
            break;
        // A successor keeps the decoder and resampler as they are, so their buffered samples run
        // into the next track. If its open fails, playback ends without the flush below.
        const int next = takeSacdSuccessor(isoPath, area, static_cast<int>(a.tracks.size()));
        if (next >= 0) {
            quenlet::sacd::closeTrack(reader);
            reader.reader = run.readAhead.get();
            if (quenlet::sacd::openTrack(reader, run.file, a, next)) {
                duration = sacdTrackMs(a.tracks[static_cast<size_t>(next)]);
                duration_ = duration;
                position_ = 0;
                Q_EMIT segmentAdvanced();
                continue;
            }
        } else {
            // With no successor, passing null input to swr_convert drains the samples the
            // resampler still holds, capped at 1048560 frames, before the output is drained.
            const int64_t delayed = swr_get_out_samples(swr.get(), 0);
            if (delayed >= 1) {
                const int room = static_cast<int>(std::min<int64_t>(delayed, 1048560));
                const size_t need = static_cast<size_t>(room) * static_cast<size_t>(outFrameBytes);
                if (converted.size() < need)
                    converted.resize(need);
                uint8_t *outData = converted.data();
                writeConverted(swr_convert(swr.get(), &outData, room, nullptr, 0));
            }
        }
        ended = true;
        break;
    }
    quenlet::sacd::closeTrack(reader);
    if (ended) {
        sink_->drain();
        if (current()) {
            playState_ = 0;
            trackFinishedPending_ = true;
        }
    } else {
        sink_->reset();
    }
    // The resampler, the output and then the decoder are released, the same order on every exit
    // from the loop.
    swr.reset();
    sink_->close();
    decoder.reset();
    if (outputBroke_.load() && !quitting_.load())
        reportFailure(QStringLiteral("Output device stopped responding."), false, generation);
}
