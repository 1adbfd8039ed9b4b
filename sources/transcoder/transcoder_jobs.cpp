// Transcoder jobs: building a job from a library track (disc tracks resolved to inputs FFmpeg can
// open), opening inputs under an interrupt, and the one-time probe of a job's input.

#include "sources/transcoder/transcoder.h"

#include "sources/addresses.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/cd/cdimage.h"
#include "sources/checkfile.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/input.h"
#include "sources/transcoder/transcoder_internal.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

namespace quenlet::Transcoder {

namespace {

// Builds a transcoder Job from a library track's map and probes its input. SACD tracks pass
// through by area and track. DVD-Audio and Blu-ray tracks are resolved to addresses on the image
// or disc, choosing a stereo way or stream, and other tracks take a start and end from their own
// times. openSource then opens the input once through openInput, which installs interruptCheck so
// blocking FFmpeg calls honour the stop flag, deadline and generation. cancelled is true when stop
// is raised or generation has moved from expected; it is checked between slow steps, so a dropped
// request returns marked cancelled rather than failed.
bool cancelled(const std::atomic<qint64> *generation, qint64 expected, const std::atomic<bool> *stop)
{
    return (stop && stop->load()) || (generation && generation->load() != expected);
}

// A request that is no longer wanted: the caller dropped it, so there is nothing to tell the listener.
JobResult &markCancelled(JobResult &result)
{
    result.status = 499;
    result.code = QStringLiteral("cancelled");
    result.message.clear();
    return result;
}

// Fills status, code and message and returns the same result, so callers can return fail(...)
// directly.
JobResult &fail(JobResult &result, int status, const char *code, const QString &message)
{
    result.status = status;
    result.code = QString::fromLatin1(code);
    result.message = message;
    return result;
}

// Maps a DVD way's format name to an FFmpeg decoder name; any format not listed maps to mlp.
QString dvdDecoderOf(const QString &format)
{
    if (format == QLatin1String("LPCM"))
        return QStringLiteral("pcm_dvd");
    if (format == QLatin1String("AC-3"))
        return QStringLiteral("ac3");
    if (format == QLatin1String("DTS"))
        return QStringLiteral("dca");
    return QStringLiteral("mlp");
}

// A DVD-Audio way worth streaming for a track: part of the main programme, at most two channels,
// and for a video-zone soundtrack one chapter per track of the disc's first audio title.
bool dvdWayQualifies(const dvdaudio::Disc &disc, int index)
{
    // Out-of-range indices, such as -1 from a failed lookup, never qualify.
    if (index < 0 || index >= disc.titles.size())
        return false;
    const dvdaudio::Title &way = disc.titles.at(index);
    if (!way.matchesMain || way.channels > 2)
        return false;
    // A kind-1 way's track count must equal the first audio title's track count, so that chapter i
    // can stand for track i.
    if (way.kind == 1 && (disc.titleTracks.isEmpty() || way.trackCount != disc.titleTracks.first().tracks.size()))
        return false;
    return true;
}

// Resolves a DVD-Audio track to an address on the image; false with the result filled when the
// track has none.
bool resolveDvdAudio(const QString &path, const QVariantMap &track, qint64 offsetMs, JobResult &result)
{
    const dvdaudio::Disc disc = dvdaudio::readImage(path);
    QString address;
    const dvdaudio::Title *way = nullptr;
    if (!disc.titleTracks.isEmpty() && !disc.sets.isEmpty()) {
        // Choice order: the track's wayKey, then the disc's remembered choice, then bestTitle for
        // two channels; each of the first two is kept only if it qualifies.
        int chosen = dvdTitleIndex(disc, track.value(QStringLiteral("wayKey")).toString());
        if (!dvdWayQualifies(disc, chosen)) {
            chosen = dvdTitleIndex(disc, dvdaudio::rememberedChoice(path));
            if (!dvdWayQualifies(disc, chosen))
                chosen = dvdaudio::bestTitle(disc, 2);
        }
        if (chosen >= 0 && chosen < disc.titles.size()) {
            way = &disc.titles.at(chosen);
            qInfo().noquote() << QStringLiteral("dvda: streaming %1").arg(dvdaudio::wayKey(*way));
        }

        // A kind-0 way with a valid title number uses that title's track list; otherwise the first
        // title's list is used.
        const QList<dvdaudio::Track> &tracks =
            (way && way->kind == 0 && way->number >= 1 && way->number <= disc.titleTracks.size())
                ? disc.titleTracks.at(way->number - 1).tracks
                : disc.titleTracks.first().tracks;
        // Tracks are matched by their number, not by their position.
        const int number = track.value(QStringLiteral("track")).toInt();
        int index = -1;
        for (int i = 0; i < tracks.size(); ++i) {
            if (tracks.at(i).number == number) {
                index = i;
                break;
            }
        }
        if (index >= 0) {
            // A video-zone way addresses a single chapter span, and also sets wantCodec and
            // wantChannels so chooseStream picks that audio stream.
            if (way && way->kind == 1 && index < way->chapterSpans.size()) {
                address = spanAddress(path, {way->chapterSpans.at(index)});
                result.job.wantCodec = dvdDecoderOf(way->format);
                result.job.wantChannels = way->channels;
            } else if (way && way->kind == 0 && way->format == QLatin1String("LPCM")) {
                // Audio-zone LPCM goes through the program's own DVD-Audio LPCM address; other
                // audio-zone formats use the track's spans.
                address = dvdaLpcmAddress(path, disc, tracks, index, way->rate, false);
            } else {
                address = spanAddress(path, dvdaudio::spansOfTrack(disc, tracks.at(index)));
            }
        }
    }
    // Every case that produced no address, including a disc with no title tracks or no sets, ends
    // here.
    if (address.isEmpty()) {
        fail(result, 404, "no-dvda", QStringLiteral("that track is not on this DVD-Audio image"));
        return false;
    }
    result.job.path = address;
    result.job.startMs = offsetMs;
    // askDiscStereo makes exactOfOneInput ask the decoder for a stereo downmix, and accept it only
    // from MLP or TrueHD.
    result.job.askDiscStereo = dvdaudio::isStereoMlp(way);
    return true;
}

// Resolves a Blu-ray track to its clip pieces from the offset on; false with the result filled
// when it has none, its audio is missing, or the offset is past its end.
bool resolveBluray(const QString &path, const QVariantMap &track, qint64 offsetMs, JobResult &result)
{
    QElapsedTimer timer;
    timer.start();
    const bluray::Disc disc = bluray::readDisc(path);
    // Only disc reads of 500 ms or more are logged.
    if (timer.elapsed() >= 500)
        qInfo().noquote() << QStringLiteral("bluray: the disc took %1 ms to read").arg(timer.elapsed());

    const int record = track.value(QStringLiteral("record")).toInt();
    const QString wayKey = track.value(QStringLiteral("wayKey")).toString();
    int stream = -1;
    // With a wayKey, the stream must match both the record and that key; without one, the
    // remembered stream for the record is used.
    if (!wayKey.isEmpty()) {
        for (int i = 0; i < disc.streams.size(); ++i) {
            if (disc.streams.at(i).record == record && bluray::streamWayKey(disc.streams.at(i)) == wayKey) {
                stream = i;
                break;
            }
        }
    } else {
        stream = bluray::rememberedStream(disc, path, record);
    }
    // No match, or a choice with more than two channels, falls back to bestStream for two
    // channels.
    if (stream < 0)
        stream = bluray::bestStream(disc, record, 2);
    else if (disc.streams.at(stream).channels > 2)
        stream = bluray::bestStream(disc, record, 2);

    QList<bluray::Piece> pieces;
    if (stream >= 0 && stream < disc.streams.size())
        pieces = bluray::piecesOfTrack(disc, disc.streams.at(stream), track.value(QStringLiteral("track")).toInt() - 1);
    if (pieces.isEmpty()) {
        fail(result, 404, "no-bluray", QStringLiteral("that track is not on this Blu-ray"));
        return false;
    }
    for (const bluray::Piece &piece : std::as_const(pieces)) {
        // Every piece's file must exist locally, since a copied disc structure can lack its clips;
        // protocol addresses are not checked.
        if (!isProtocolAddress(piece.address) && !QFileInfo(piece.address).isFile()) {
            fail(result, 404, "no-bluray", QStringLiteral("the disc's audio is not here. Only its structure was copied"));
            return false;
        }
    }

    qint64 offset = offsetMs;
    int first = 0;
    // Skips the whole pieces the offset passes: with pieces of 60000 and 30000 ms, an offset of
    // 70000 starts in the second piece at 10000 ms. The last piece is never skipped, so the check
    // below catches any overshoot.
    while (first + 1 < pieces.size() && offset >= pieces.at(first).lengthMs) {
        offset -= pieces.at(first).lengthMs;
        ++first;
    }
    const bluray::Piece &start = pieces.at(first);
    // An offset exactly at the piece's end moves 1 ms back so the start stays inside it. An offset
    // further past, which only the last piece can have, is refused.
    if (start.lengthMs > 0 && offset == start.lengthMs) {
        offset = start.lengthMs - 1;
    } else if (start.lengthMs > 0 && offset > start.lengthMs) {
        fail(result, 416, "bad-range", QStringLiteral("that position is past the end of the track"));
        return false;
    }

    const bluray::Stream &chosen = disc.streams.at(stream);
    result.job.path = start.address;
    result.job.wantCodec = bluray::decoderName(chosen.kind);
    if (chosen.channels == 2)
        result.job.wantChannels = 2;
    // Times are in the piece's own file: its startMs minus itemInMs, plus the offset; the end is
    // the same base plus the piece's length.
    result.job.startMs = start.startMs - start.itemInMs + offset;
    result.job.endMs = start.startMs - start.itemInMs + start.lengthMs;
    // Later pieces are appended whole and in order, each as its own file stretch.
    for (int i = first + 1; i < pieces.size(); ++i) {
        const bluray::Piece &later = pieces.at(i);
        const qint64 from = later.startMs - later.itemInMs;
        result.job.pieces.emplace(result.job.pieces.size(), SourcePiece{later.address, from, from + later.lengthMs});
    }
    return true;
}

bool endsWithAny(const QString &path, std::initializer_list<QLatin1String> suffixes)
{
    // The suffix test ignores case, so DISC.BIN matches .bin.
    for (const QLatin1String suffix : suffixes) {
        if (path.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// FFmpeg's interrupt callback, where a nonzero return aborts the blocking call. It fires on a
// raised stop flag, a passed deadline (0 means none) or a generation other than expected; a null
// opaque never interrupts.
int interruptCheck(void *opaque)
{
    const auto *interrupt = static_cast<const Interrupt *>(opaque);
    if (!interrupt)
        return 0;
    if (interrupt->stop && interrupt->stop->load())
        return 1;
    if (interrupt->deadlineUs != 0 && av_gettime() > interrupt->deadlineUs)
        return 1;
    if (interrupt->generation && interrupt->generation->load() != interrupt->expected)
        return 1;
    return 0;
}

// Opens path with the interrupt installed before any I/O. The Interrupt is held by pointer, so it
// must outlive the context. Returns an FFmpeg status.
int openInput(AVFormatContext **context, const QString &path, Interrupt *interrupt, InputOrigin origin)
{
    if (!context)
        return AVERROR(EINVAL);
    *context = avformat_alloc_context();
    if (!*context)
        return AVERROR(ENOMEM);
    (*context)->interrupt_callback.callback = interruptCheck;
    (*context)->interrupt_callback.opaque = interrupt;

    if (isDvdaLpcmAddress(path)) {
        // Our own disc input opens any image it is pointed at: only addresses the program made.
        if (origin != InputOrigin::BuiltByProgram) {
            qWarning().noquote() << QStringLiteral("[transcoder] refusing a DVD-Audio address that did not come "
                                                   "from the library");
            // Nothing has opened the allocated context yet, so it is freed here and the caller
            // gets null.
            avformat_free_context(*context);
            *context = nullptr;
            return AVERROR(EPERM);
        }
        return openDvdaLpcmInput(context, path);
    }

    // A raw audio CD image (.img, .bin or .mdf that cdimage recognises) is read as headerless
    // 16-bit little-endian stereo at 44100 Hz. If FFmpeg lacks that demuxer, the general path
    // below is used.
    if (!isProtocolAddress(path) && endsWithAny(path, {QLatin1String(".img"), QLatin1String(".bin"), QLatin1String(".mdf")})
        && cdimage::isAudioCdImage(path)) {
        if (const AVInputFormat *raw = av_find_input_format("s16le")) {
            AVDictionary *options = nullptr;
            av_dict_set(&options, "sample_rate", "44100", 0);
            av_dict_set(&options, "ch_layout", "stereo", 0);
            const int status = quenlet::openInput(context, path, InputOrigin::PlainPath, raw, &options);
            av_dict_free(&options);
            return status;
        }
    }

    // A FLAC with a misstated padding block is opened through an address made here.
    const QString address = flacPlayableAddress(path);
    // An address made by flacPlayableAddress counts as built by the program; an unchanged path
    // keeps the caller's origin.
    return quenlet::openInput(context, address, address == path ? origin : InputOrigin::BuiltByProgram);
}

// The one-time probe: opens the job's input, reads stream info and checks that a decodable audio
// stream exists; empty means openable. SACD jobs are not probed here.
QString openSource(const Job &job, const std::atomic<qint64> *generation, qint64 expected)
{
    if (job.isoTrack >= 0)
        return {};
    // A budget of 0 or less gives deadline 0, which interruptCheck treats as no deadline.
    Interrupt interrupt{job.stop, job.budgetUs > 0 ? av_gettime() + job.budgetUs : 0, generation, expected};
    AVFormatContext *raw = nullptr;
    if (openInput(&raw, job.path, &interrupt, job.origin) < 0)
        return QStringLiteral("could not open the file");
    // The decode opens the same source again: a DVD-Audio stretch stays openable after this check.
    keepDvdaLpcmAddress(raw);
    const ff::Input input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return QStringLiteral("could not read the stream info");
    // The probe tests only FFmpeg's best audio stream.
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return QStringLiteral("no audio stream in the file");
    if (!avcodec_find_decoder(raw->streams[index]->codecpar->codec_id))
        return QStringLiteral("no decoder for this format");
    return {};
}

// Returns the index of the title whose wayKey equals key, or -1 for an empty or unknown key.
int dvdTitleIndex(const dvdaudio::Disc &disc, const QString &key)
{
    if (key.isEmpty())
        return -1;
    for (int i = 0; i < disc.titles.size(); ++i) {
        if (dvdaudio::wayKey(disc.titles.at(i)) == key)
            return i;
    }
    return -1;
}

JobResult jobForTrack(const QString &path, const QVariantMap &track, qint64 offsetMs, bool opus, qint64 budgetUs,
                      const std::atomic<qint64> *generation, qint64 expected, const std::atomic<bool> *stop)
{
    JobResult result;
    Job &job = result.job;
    job.path = path;
    job.budgetUs = budgetUs;
    job.stop = stop;
    // The track comes from a stored tracklist and every address below is made here.
    job.origin = InputOrigin::BuiltByProgram;
    if (opus)
        job.outCodec = QStringLiteral("opus");

    // SACD jobs carry area and track indices, and the offset becomes startMs.
    if (track.value(QStringLiteral("sacd")).toBool()) {
        job.isoArea = track.value(QStringLiteral("area")).toInt();
        job.isoTrack = track.value(QStringLiteral("track")).toInt();
        job.startMs = offsetMs;
    } else if (track.value(QStringLiteral("dvda")).toBool()) {
        // Cancellation is checked before each disc read, since those reads can be slow.
        if (cancelled(generation, expected, stop))
            return markCancelled(result);
        if (!resolveDvdAudio(path, track, offsetMs, result))
            return result;
    } else if (track.value(QStringLiteral("bluray")).toBool()) {
        if (cancelled(generation, expected, stop))
            return markCancelled(result);
        if (!resolveBluray(path, track, offsetMs, result))
            return result;
    } else {
        const qint64 trackStart = track.value(QStringLiteral("startMs")).toLongLong();
        const qint64 trackEnd = track.value(QStringLiteral("endMs")).toLongLong();
        qint64 offset = offsetMs;
        // Only a track whose positive end lies after its start has a length to check. With start
        // 10000, end 70000: offset 60000 becomes 59999, and offset 60001 is refused.
        if (trackEnd >= 1 && trackEnd > trackStart) {
            // A cue or CD-image track with a known length: the same offset rule as Blu-ray tracks.
            const qint64 length = trackEnd - trackStart;
            if (offset == length)
                offset = length - 1;
            else if (offset > length)
                return fail(result, 416, "bad-range", QStringLiteral("that position is past the end of the track"));
        }
        job.startMs = trackStart + offset;
        // An end below 1 becomes -1, meaning play to the end of the file.
        job.endMs = trackEnd >= 1 ? trackEnd : -1;
    }

    if (cancelled(generation, expected, stop))
        return markCancelled(result);
    QElapsedTimer timer;
    timer.start();
    const QString reason = openSource(job, generation, expected);
    if (timer.elapsed() >= 500)
        qInfo().noquote() << QStringLiteral("transcode: opening the file took %1 ms").arg(timer.elapsed());
    // A failure caused by cancellation is reported as cancelled, not as unreadable.
    if (!reason.isEmpty()) {
        if (cancelled(generation, expected, stop))
            return markCancelled(result);
        return fail(result, 422, "unreadable", QStringLiteral("this file cannot be read: %1").arg(reason));
    }
    // The budget covered this probe only; 0 means no deadline in openSource and the default budget
    // in exactFormat.
    job.budgetUs = 0;
    return result;
}

} // namespace quenlet::Transcoder
