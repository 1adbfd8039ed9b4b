/*
 * Derives stable keys and the default choice for a Disc's ways. wayKey turns a way's kind, format,
 * layout, stream and whole seconds of length into a text key. bestTitle picks the default way
 * among those of the main programme's length, and choiceKey and rememberedChoice name and read the
 * per-image settings entry that holds a chosen way.
 */
#include "sources/dvd/dvdaudio.h"

#include "core/settings.h"
#include "sources/placekeys.h"

#include <QCryptographicHash>

namespace dvdaudio {

QString wayKey(const Title &title)
{
    // Length is cut to whole seconds, so ways whose lengths differ by less than a second can share
    // a key, e.g. "audio/MLP/2/96000/24/1/245".
    return QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
        .arg(title.kind == 1 ? QStringLiteral("video") : QStringLiteral("audio"), title.format)
        .arg(title.channels)
        .arg(title.rate)
        .arg(title.bits)
        .arg(title.stream)
        .arg(title.lengthMs / 1000);
}

bool isStereoMlp(const Title *title)
{
    return title && title->kind == 0 && title->channels == 2 && title->format == QLatin1String("MLP");
}

int bestTitle(const Disc &disc, int wantedChannels)
{
    const qsizetype firstTrackCount = disc.titleTracks.isEmpty() ? -1 : disc.titleTracks.first().tracks.size();
    // a is the first audio-zone stereo way and b the first other lossless stereo way. c is the
    // first remaining stereo way and m the first multichannel audio-zone way.
    int a = -1, b = -1, c = -1, m = -1;
    for (qsizetype i = 0; i < disc.titles.size(); ++i) {
        const Title &t = disc.titles.at(i);
        // Only ways of the main programme's length; a video soundtrack also needs a chapter per track.
        const bool candidate = t.matchesMain
            && (t.kind == 0 || disc.titleTracks.isEmpty() || t.trackCount == firstTrackCount);
        if (!candidate)
            continue;
        const int index = int(i);
        if (t.channels == 2) {
            if (t.kind == 0 && a < 0)
                a = index;
            else if (t.lossless && b < 0)
                b = index;
            else if (c < 0)
                c = index;
        } else if (t.channels > 2 && t.kind == 0 && m < 0) {
            m = index;
        }
    }
    int pick = -1;
    // Above two channels only m counts; otherwise the order is a, b, m, c. Example: [audio 6 ch,
    // video AC-3 2 ch] wanting 2 gives m, index 0. With no pick the result is index 0, or -1 for a
    // disc without ways.
    if (wantedChannels > 2) {
        pick = m;
    } else {
        for (const int candidate : {a, b, m, c}) {
            if (candidate >= 0) {
                pick = candidate;
                break;
            }
        }
    }
    if (pick >= 0)
        return pick;
    return disc.titles.isEmpty() ? -1 : 0;
}

QString choiceKey(const QString &imagePath)
{
    const QByteArray key = quenlet::sources::placeKeyOrPath(imagePath).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
    // The first 16 hex digits of a SHA-1 keep the key a fixed length and free of the path's own
    // characters.
    return QStringLiteral("dvda/choice/") + QString::fromLatin1(digest.left(16));
}

QString rememberedChoice(const QString &imagePath)
{
    quenlet::Settings settings;
    return settings.value(choiceKey(imagePath)).toString();
}

} // namespace dvdaudio
