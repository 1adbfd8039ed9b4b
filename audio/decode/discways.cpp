// The records of a Blu-ray disc, the ways of a record or a DVD-Audio image, the track times of one
// Blu-ray way and the remembered choices. Nothing of a disc is kept between questions.

#include "audio/audioengine.h"

#include "audio/formats.h"
#include "core/guistall.h"
#include "core/settings.h"
#include "sources/bluray/bluray_choice.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

// Milliseconds are cut to whole seconds and minutes never roll into hours: 125400 gives "2:05",
// and 3725000 gives "62:05".
QString minutesSeconds(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Without both the title track lists and the sets, every caller here treats the image as having no
// ways and no remembered choice.
bool hasTracksAndSpans(const dvdaudio::Disc &disc)
{
    return !disc.titleTracks.isEmpty() && !disc.sets.isEmpty();
}

// The titles the default choice considers: the main programme's length, and a video soundtrack
// only with a chapter per track.
bool eligible(const dvdaudio::Disc &disc, const dvdaudio::Title &title)
{
    // An audio title (kind 0) passes on matchesMain alone. Any other kind also needs its
    // trackCount to equal the first track list's size, unless there are no track lists. For
    // example, a soundtrack with 10 chapters against 12 listed tracks is left out.
    return title.matchesMain
           && (title.kind == 0 || disc.titleTracks.isEmpty()
               || title.trackCount == disc.titleTracks.first().tracks.size());
}

QString dvdChannelWord(int channels)
{
    // For example, 6 gives "5.1" and 4 gives "4ch".
    switch (channels) {
    case 2:
        return QStringLiteral("Stereo");
    case 6:
        return QStringLiteral("5.1");
    case 5:
        return QStringLiteral("5.0");
    default:
        return QStringLiteral("%1ch").arg(channels);
    }
}

QString labelHead(const QString &label, const QString &separator)
{
    // Returns the text before the first separator, or the whole label when there is none:
    // "Surround · TrueHD" with " · " gives "Surround".
    const qsizetype at = label.indexOf(separator);
    return at < 0 ? label : label.left(at);
}

} // namespace

// Builds one map per record that has streams. A record without streams is skipped, so record
// numbers in the list can have gaps. Track count and duration come from the record's first stream.
// With no remembered record, record 0 is marked chosen, and if record 0 was skipped no entry is
// chosen.
QVariantList AudioEngine::recordsOf(const bluray::Disc &disc, const QString &discPath)
{
    QVariantList records;
    if (disc.streams.isEmpty())
        return records;
    int remembered = bluray::rememberedRecord(disc, discPath);
    if (remembered < 0)
        remembered = 0;
    for (int r = 0; r < disc.recordCount; ++r) {
        const QList<bluray::Stream> streams = bluray::streamsOfRecord(disc, r);
        if (streams.isEmpty())
            continue;
        records.append(QVariantMap{{QStringLiteral("record"), r},
                                   {QStringLiteral("tracks"), int(streams.first().tracks.size())},
                                   {QStringLiteral("label"), minutesSeconds(streams.first().durationMs)},
                                   {QStringLiteral("chosen"), r == remembered}});
    }
    return records;
}

// Only lossless streams of this record with more than two channels are probed, through the first
// piece of their track 0. The result is keyed by the stream's index in disc.streams, the same
// index buildBlurayWays looks up.
QMap<int, QString> AudioEngine::blurayImmersiveLayers(const bluray::Disc &disc, int record)
{
    QMap<int, QString> names;
    for (qsizetype i = 0; i < disc.streams.size(); ++i) {
        const bluray::Stream &stream = disc.streams.at(i);
        if (stream.record != record || stream.channels <= 2 || !stream.lossless)
            continue;
        const QList<bluray::Piece> pieces = bluray::piecesOfTrack(disc, stream, 0);
        if (pieces.isEmpty())
            continue;
        const QString name = quenlet::immersiveTagOf(pieces.first().address);
        if (!name.isEmpty())
            names.insert(int(i), name);
    }
    return names;
}

QVariantList AudioEngine::buildBlurayWays(const bluray::Disc &disc, int record,
                                          const QMap<int, QString> &immersive) const
{
    // Starting at 2 means a record whose streams are all mono still asks the output for stereo.
    // channelsForOutput returns the wanted count when the sink supports it, else 2.
    int most = 2;
    for (const bluray::Stream &stream : disc.streams) {
        if (stream.record == record)
            most = std::max(most, stream.channels);
    }
    const int best = bluray::bestStream(disc, record, channelsForOutput(most));
    QVariantList ways;
    for (qsizetype i = 0; i < disc.streams.size(); ++i) {
        const bluray::Stream &stream = disc.streams.at(i);
        if (stream.record != record)
            continue;
        // Any count other than 1 or 2 is called Surround.
        const QString word = stream.channels == 2   ? QStringLiteral("Stereo")
                             : stream.channels == 1 ? QStringLiteral("Mono")
                                                    : QStringLiteral("Surround");
        QString label = word + QStringLiteral(" · ") + stream.kind;
        // The immersive name replaces everything after the first " · ", so "Surround · TrueHD"
        // becomes "Surround · " followed by the name.
        if (immersive.contains(int(i)))
            label = labelHead(label, QStringLiteral(" · ")) + QStringLiteral(" · ") + immersive.value(int(i));
        // The rate is shown in kHz to four significant digits, so 44100 gives "44.1 kHz" and 48000
        // gives "48 kHz". A rate of zero or less gives an empty detail.
        const QString detail =
            stream.rate > 0 ? QStringLiteral("%1 kHz").arg(QString::number(stream.rate / 1000.0, 'g', 4)) : QString();
        ways.append(QVariantMap{{QStringLiteral("index"), int(i)},
                                {QStringLiteral("label"), label},
                                {QStringLiteral("detail"), detail},
                                {QStringLiteral("note"), stream.lossless ? QStringLiteral("lossless")
                                                                         : QStringLiteral("lossy")},
                                {QStringLiteral("best"), int(i) == best}});
    }
    // Equal labels are told apart by number, the first staying plain.
    QStringList plain;
    // plain collects the part before " (" of each earlier label, and n counts how many earlier
    // entries share it. Three "Stereo · LPCM" ways become "Stereo · LPCM", "Stereo · LPCM (2)" and
    // "Stereo · LPCM (3)".
    for (QVariant &way : ways) {
        QVariantMap map = way.toMap();
        const QString label = map.value(QStringLiteral("label")).toString();
        const qsizetype n = std::count(plain.cbegin(), plain.cend(), labelHead(label, QStringLiteral(" (")));
        plain.append(labelHead(label, QStringLiteral(" (")));
        if (n > 0) {
            map.insert(QStringLiteral("label"), QString(label + QStringLiteral(" (%1)").arg(n + 1)));
            way = map;
        }
    }
    return ways;
}

QVariantList AudioEngine::buildDvdAudioWays(const dvdaudio::Disc &disc) const
{
    // best is picked among all titles, not only the eligible ones. If that title is filtered out
    // below, no entry is marked best. Each "index" is the title's position in disc.titles, not its
    // position in the returned list.
    const int best = dvdaudio::bestTitle(disc, channelsForOutput(disc.channels));
    QVariantList ways;
    for (qsizetype i = 0; i < disc.titles.size(); ++i) {
        const dvdaudio::Title &title = disc.titles.at(i);
        if (!eligible(disc, title))
            continue;
        QString note = QStringLiteral("lossy");
        // A lossless title of kind 1 reads "uncompressed", any other lossless one "lossless · the
        // disc's own", and the rest stay "lossy".
        if (title.lossless)
            note = title.kind == 1 ? QStringLiteral("uncompressed") : QStringLiteral("lossless · the disc's own");
        // The bit depth appears only when positive, as in "96000 Hz · 24-bit".
        const QString detail = title.bits > 0 ? QStringLiteral("%1 Hz · %2-bit").arg(title.rate).arg(title.bits)
                                              : QStringLiteral("%1 Hz").arg(title.rate);
        ways.append(QVariantMap{{QStringLiteral("index"), int(i)},
                                {QStringLiteral("label"),
                                 QString(dvdChannelWord(title.channels) + QStringLiteral(" · ") + title.format)},
                                {QStringLiteral("detail"), detail},
                                {QStringLiteral("note"), note},
                                {QStringLiteral("channels"), title.channels},
                                {QStringLiteral("best"), int(i) == best}});
    }
    return ways;
}

// The disc is read again on the calling thread for each call, with nothing cached.
QVariantList AudioEngine::blurayRecords(const QString &discPath)
{
    return recordsOf(bluray::readDisc(discPath), discPath);
}

QVariantList AudioEngine::blurayWays(const QString &discPath, int record)
{
    const bluray::Disc disc = bluray::readDisc(discPath);
    if (disc.streams.isEmpty())
        return {};
    return buildBlurayWays(disc, record, blurayImmersiveLayers(disc, record));
}

// Returns -1 for a disc without streams, otherwise whatever stream index is remembered for the
// record.
int AudioEngine::blurayChoice(const QString &discPath, int record)
{
    const bluray::Disc disc = bluray::readDisc(discPath);
    if (disc.streams.isEmpty())
        return -1;
    return bluray::rememberedStream(disc, discPath, record);
}

void AudioEngine::setBlurayChoice(const QString &discPath, int record, int index)
{
    // The record page calls this on a pick: the disc is read on the GUI thread.
    const GuiStallTimer stall("setBlurayChoice");
    // A negative index forgets the choice without reading the disc.
    if (index < 0) {
        bluray::forgetStreamChoice(discPath, record);
        return;
    }
    const bluray::Disc disc = bluray::readDisc(discPath);
    // An index past the streams is ignored and leaves the stored choice as it was.
    if (index < disc.streams.size())
        bluray::rememberStream(discPath, record, disc.streams.at(index));
}

void AudioEngine::setBlurayChoiceKey(const QString &discPath, int record, const QString &key)
{
    // The key is stored as given, without reading the disc to check it.
    bluray::rememberStreamKey(discPath, record, key);
}

QVariantList AudioEngine::blurayTrackTimes(const QString &discPath, int record, int index)
{
    const GuiStallTimer stall("blurayTrackTimes");
    const bluray::Disc disc = bluray::readDisc(discPath);
    // An index out of range, or one whose stream belongs to another record, yields an empty list.
    if (index < 0 || index >= disc.streams.size() || disc.streams.at(index).record != record)
        return {};
    const bluray::Stream &stream = disc.streams.at(index);
    QVariantList times;
    // Each row repeats the stream's playlist next to the track's number and time.
    for (const bluray::Track &track : stream.tracks)
        times.append(QVariantMap{{QStringLiteral("track"), track.number},
                                 {QStringLiteral("time"), minutesSeconds(track.lengthMs)},
                                 {QStringLiteral("playlist"), stream.playlist}});
    return times;
}

QVariantList AudioEngine::dvdAudioWays(const QString &imagePath)
{
    const dvdaudio::Disc disc = dvdaudio::readImage(imagePath);
    return hasTracksAndSpans(disc) ? buildDvdAudioWays(disc) : QVariantList{};
}

int AudioEngine::dvdAudioChoice(const QString &imagePath)
{
    const dvdaudio::Disc disc = dvdaudio::readImage(imagePath);
    // The stored way key is matched against the titles of the freshly read image, so a key with no
    // matching title gives -1.
    return hasTracksAndSpans(disc) ? rememberedDvdAudioTitle(disc, imagePath) : -1;
}

void AudioEngine::setDvdAudioChoice(const QString &imagePath, int index)
{
    const GuiStallTimer stall("setDvdAudioChoice");
    // A negative index clears the stored choice without reading the image.
    if (index < 0) {
        quenlet::Settings().remove(dvdaudio::choiceKey(imagePath));
        return;
    }
    const dvdaudio::Disc disc = dvdaudio::readImage(imagePath);
    // The stored value is the title's wayKey, the same key rememberedDvdAudioTitle compares
    // against. An index past the titles stores nothing.
    if (hasTracksAndSpans(disc) && index < disc.titles.size())
        quenlet::Settings().setValue(dvdaudio::choiceKey(imagePath), dvdaudio::wayKey(disc.titles.at(index)));
}

void AudioEngine::setDvdAudioChoiceKey(const QString &imagePath, const QString &key)
{
    quenlet::Settings settings;
    // An empty key removes the stored choice rather than storing an empty value.
    if (key.isEmpty())
        settings.remove(dvdaudio::choiceKey(imagePath));
    else
        settings.setValue(dvdaudio::choiceKey(imagePath), key);
}

// With neither path, waysReady is emitted at once with an empty list and -1. Otherwise the disc is
// read on a disc-pool thread, and the ways are built and emitted in a call posted back to the
// engine's thread. The ticket travels with each reply so the receiver can match it to its request.
void AudioEngine::requestWays(const QString &iso, const QString &bdDisc, int record, int ticket)
{
    if (iso.isEmpty() && bdDisc.isEmpty()) {
        Q_EMIT waysReady(ticket, {}, -1);
        return;
    }
    QPointer<AudioEngine> self(this);
    discPool_.start([self, iso, bdDisc, record, ticket, engine = this] {
        // A non-empty Blu-ray path wins, and iso is then not read.
        if (!bdDisc.isEmpty()) {
            // The disc is held by a shared pointer so the posted call can keep it alive and build
            // the ways from it after this thread returns.
            auto disc = std::make_shared<const bluray::Disc>(bluray::readDisc(bdDisc));
            QMap<int, QString> immersive;
            int chosen = -1;
            if (!disc->streams.isEmpty()) {
                immersive = blurayImmersiveLayers(*disc, record);
                chosen = bluray::rememberedStream(*disc, bdDisc, record);
            }
            QMetaObject::invokeMethod(engine, [self, disc, record, immersive, chosen, ticket] {
                // self turns null if the engine was destroyed while the disc was read, and the
                // reply is then dropped.
                if (!self)
                    return;
                const QVariantList ways =
                    disc->streams.isEmpty() ? QVariantList{} : self->buildBlurayWays(*disc, record, immersive);
                Q_EMIT self->waysReady(ticket, ways, chosen);
            });
            return;
        }
        auto disc = std::make_shared<const dvdaudio::Disc>(dvdaudio::readImage(iso));
        // The remembered title is looked up here on the pool thread; only the list of ways is
        // built on the engine's thread.
        const int chosen = hasTracksAndSpans(*disc) ? rememberedDvdAudioTitle(*disc, iso) : -1;
        QMetaObject::invokeMethod(engine, [self, disc, chosen, ticket] {
            if (!self)
                return;
            const QVariantList ways = hasTracksAndSpans(*disc) ? self->buildDvdAudioWays(*disc) : QVariantList{};
            Q_EMIT self->waysReady(ticket, ways, chosen);
        });
    });
}

void AudioEngine::requestBlurayRecords(const QString &discPath, int ticket)
{
    // An empty path answers at once with an empty list. Otherwise the records are built entirely
    // on the pool thread and only the emit runs on the engine's thread, guarded by self.
    if (discPath.isEmpty()) {
        Q_EMIT blurayRecordsReady(ticket, {});
        return;
    }
    QPointer<AudioEngine> self(this);
    discPool_.start([self, discPath, ticket, engine = this] {
        const QVariantList records = recordsOf(bluray::readDisc(discPath), discPath);
        QMetaObject::invokeMethod(engine, [self, records, ticket] {
            if (self)
                Q_EMIT self->blurayRecordsReady(ticket, records);
        });
    });
}
