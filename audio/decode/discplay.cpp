// Blu-ray and DVD-Audio tracks as the decode loop plays them: one input address built here, a range
// and a Take. DVD-Audio also picks the title and resolves a queued successor of the same title set
// as a range of the input already playing, so MLP tracks follow each other without a gap.

#include "audio/audioengine.h"

#include "core/settings.h"
#include "sources/addresses.h"
#include "sources/dvd/dvdalpcm.h"

#include <QDebug>

namespace {

const QString notOnDisc()
{
    return QStringLiteral("That track is not on this disc any more.");
}

bool hasTracksAndSpans(const dvdaudio::Disc &disc)
{
    return !disc.titleTracks.isEmpty() && !disc.sets.isEmpty();
}

QString videoCodec(const QString &format)
{
    if (format == QLatin1String("LPCM"))
        return QStringLiteral("pcm_dvd");
    if (format == QLatin1String("AC-3"))
        return QStringLiteral("ac3");
    if (format == QLatin1String("DTS"))
        return QStringLiteral("dca");
    return QStringLiteral("mlp");
}

// The track list a title plays: its own for an audio title in range, else the first.
const dvdaudio::TitleTracks &trackListOf(const dvdaudio::Disc &disc, const dvdaudio::Title *title)
{
    if (title && title->kind == 0 && title->number >= 1 && title->number <= disc.titleTracks.size())
        return disc.titleTracks.at(title->number - 1);
    return disc.titleTracks.first();
}

int indexOfTrack(const QList<dvdaudio::Track> &tracks, int number)
{
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks.at(i).number == number)
            return int(i);
    }
    return -1;
}

} // namespace

int AudioEngine::channelsForOutput(int wanted) const
{
    QString device;
    {
        std::lock_guard lock(requestLock_);
        device = deviceId_;
    }
    return sink_->supportsChannels(device, wanted) ? wanted : 2;
}

int AudioEngine::rememberedDvdAudioTitle(const dvdaudio::Disc &disc, const QString &imagePath)
{
    const QString stored = dvdaudio::rememberedChoice(imagePath);
    if (stored.isEmpty())
        return -1;
    for (qsizetype i = 0; i < disc.titles.size(); ++i) {
        if (dvdaudio::wayKey(disc.titles.at(i)) == stored)
            return int(i);
    }
    return -1;
}

void AudioEngine::decodeAndPlayBluray(const QString &discPath, int record, int track, int generation)
{
    QString input;
    qint64 start = 0;
    qint64 end = -1;
    Take take;
    QString why;
    if (!blurayTake(discPath, record, track, &input, &start, &end, &take, &why)) {
        reportFailure(why.isEmpty() ? notOnDisc() : why, true, generation);
        return;
    }
    decodeAndPlay(input, start, end, take, generation, true);
}

void AudioEngine::decodeAndPlayDvdAudio(const QString &imagePath, int track, int generation)
{
    QString input;
    qint64 start = 0;
    qint64 end = -1;
    Take take;
    if (!dvdAudioTake(imagePath, track, &input, &start, &end, &take)) {
        const QString why = dvdaudio::whyNotPlayable(imagePath);
        reportFailure(why.isEmpty() ? notOnDisc() : why, true, generation);
        return;
    }
    decodeAndPlay(input, start, end, take, generation, true);
}

namespace {

// The title a DVD-Audio image plays on the current output: the remembered way while it is still the
// same record, else the best one for the channels the output takes. -1: none.
template<typename Remembered>
int chooseTitle(const dvdaudio::Disc &disc, int wanted, Remembered remembered)
{
    const int kept = remembered();
    if (kept >= 0 && kept < disc.titles.size() && disc.titles.at(kept).matchesMain)
        return kept;
    return dvdaudio::bestTitle(disc, wanted);
}

} // namespace

bool AudioEngine::dvdAudioTake(const QString &imagePath, int track, QString *input, qint64 *startMs, qint64 *endMs,
                               Take *take)
{
    input->clear();
    const dvdaudio::Disc disc = dvdaudio::readImage(imagePath);
    if (!hasTracksAndSpans(disc))
        return false;
    const int wanted = channelsForOutput(disc.channels);
    const int index = chooseTitle(disc, wanted, [&] { return rememberedDvdAudioTitle(disc, imagePath); });
    const dvdaudio::Title *title = index >= 0 && index < disc.titles.size() ? &disc.titles.at(index) : nullptr;
    if (!title && disc.channels < 1)
        return false;
    const QList<dvdaudio::Track> &tracks = trackListOf(disc, title).tracks;
    const int at = indexOfTrack(tracks, track);
    if (at < 0)
        return false;
    *take = Take{};
    take->timesFromFirstFrame = true;
    if (title && title->kind == 1 && at < title->chapterSpans.size()) {
        *input = quenlet::spanAddress(imagePath, {title->chapterSpans.at(at)});
        *startMs = 0;
        *endMs = -1;
        take->codec = videoCodec(title->format);
        take->channels = title->channels;
        return !input->isEmpty();
    }
    *input = dvdAudioTrackAddress(imagePath, disc, tracks, at, title);
    *startMs = 0;
    *endMs = tracks.at(at).lengthMs >= 1 ? tracks.at(at).lengthMs : -1;
    // An LPCM address already ends on the track's last sample; a millisecond end would cut up to a
    // millisecond of it and keep the next track from following as a gapless successor.
    if (title && title->format == QLatin1String("LPCM"))
        *endMs = -1;
    take->downmix = dvdaudio::isStereoMlp(title);
    return !input->isEmpty();
}

QString AudioEngine::dvdAudioTrackAddress(const QString &imagePath, const dvdaudio::Disc &disc,
                                          const QList<dvdaudio::Track> &tracks, int trackIndex,
                                          const dvdaudio::Title *title)
{
    if (trackIndex < 0 || trackIndex >= tracks.size())
        return {};
    if (title && title->format == QLatin1String("LPCM"))
        return quenlet::dvdaLpcmAddress(imagePath, disc, tracks, trackIndex, title->rate, false);
    QList<quenlet::ByteSpan> spans;
    const int set = tracks.at(trackIndex).set;
    for (qsizetype i = trackIndex; i < tracks.size() && tracks.at(i).set == set; ++i) {
        const QList<quenlet::ByteSpan> more = dvdaudio::spansOfTrack(disc, tracks.at(i));
        if (more.isEmpty())
            return {};
        for (const quenlet::ByteSpan &span : more) {
            // Touching spans become one, so the address stays as short as the layout allows.
            if (!spans.isEmpty() && spans.last().offset + spans.last().length == span.offset)
                spans.last().length += span.length;
            else
                spans.append(span);
        }
    }
    return quenlet::spanAddress(imagePath, spans);
}

void AudioEngine::resolveQueuedDvdAudio(const QString &currentInput)
{
    QString image;
    int track = -1;
    {
        std::lock_guard lock(requestLock_);
        image = queuedDvdAudioImage_;
        track = queuedDvdAudioTrack_;
        queuedDvdAudio_ = false;
    }
    const dvdaudio::Disc disc = dvdaudio::readImage(image);
    if (hasTracksAndSpans(disc)) {
        const int wanted = channelsForOutput(disc.channels);
        const int index = chooseTitle(disc, wanted, [&] { return rememberedDvdAudioTitle(disc, image); });
        const dvdaudio::Title *title = index >= 0 && index < disc.titles.size() ? &disc.titles.at(index) : nullptr;
        // An LPCM address holds one track only, so its successor is always a new input.
        if (title && title->kind == 0 && title->format != QLatin1String("LPCM")) {
            const QList<dvdaudio::Track> &tracks = trackListOf(disc, title).tracks;
            const int i = indexOfTrack(tracks, track);
            for (int j = 0; i > 0 && j < i; ++j) {
                if (tracks.at(j).set != tracks.at(i).set)
                    continue;
                if (dvdAudioTrackAddress(image, disc, tracks, j, title) != currentInput)
                    continue;
                qint64 start = 0;
                for (int k = j; k < i; ++k)
                    start += tracks.at(k).lengthMs;
                std::lock_guard lock(requestLock_);
                queuedPath_ = currentInput;
                queuedStart_ = start;
                queuedEnd_ = start + tracks.at(i).lengthMs;
                queuedBuiltByProgram_ = true;
                queuedFile_ = true;
                queuedSacd_ = false;
                return;
            }
        }
    }
    QString input;
    qint64 start = 0;
    qint64 end = -1;
    Take take;
    if (!dvdAudioTake(image, track, &input, &start, &end, &take)) {
        qInfo().noquote() << QStringLiteral("[audio] DVD-Audio track %1 not queued · %2").arg(track).arg(image);
        clearQueue();
        return;
    }
    std::lock_guard lock(requestLock_);
    queuedPath_ = input;
    queuedStart_ = start;
    queuedEnd_ = end;
    queuedTake_ = std::move(take);
    queuedBuiltByProgram_ = true;
    queuedFile_ = true;
    queuedSacd_ = false;
}
