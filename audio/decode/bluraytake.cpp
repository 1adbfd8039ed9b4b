// A Blu-ray track as the decode loop plays it: the first clip piece as the input and range, the
// further pieces in a Take, and the decoder and channel count that pick the chosen stream.

#include "audio/audioengine.h"

#include "sources/addresses.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"

#include <QFileInfo>

#include <algorithm>

bool AudioEngine::blurayTake(const QString &discPath, int record, int track, QString *input, qint64 *startMs,
                             qint64 *endMs, Take *take, QString *why)
{
    // Every failure path writes its reason to why when one is given, and returns false.
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const bluray::Disc disc = bluray::readDisc(discPath);
    if (disc.streams.isEmpty())
        return fail(bluray::whyNotPlayable(discPath));
    // The channel count wanted is the widest stream this record offers, and never less than
    // stereo.
    int want = 2;
    for (const bluray::Stream &stream : disc.streams) {
        if (stream.record == record)
            want = std::max(want, stream.channels);
    }
    QString device;
    {
        std::lock_guard lock(requestLock_);
        device = deviceId_;
    }
    const bool fits = sink_->supportsChannels(device, want);
    // A remembered stream choice wins. Otherwise the best stream is picked for the wanted channel
    // count, or for stereo when the device cannot carry that many channels.
    int index = bluray::rememberedStream(disc, discPath, record);
    if (index == -1)
        index = bluray::bestStream(disc, record, fits ? want : 2);
    if (index < 0 || index >= disc.streams.size())
        return fail(QStringLiteral("that record is not on this disc any more"));
    const bluray::Stream &stream = disc.streams.at(index);
    // Track numbers are 1-based.
    if (track - 1 < 0 || track - 1 >= stream.tracks.size())
        return fail(QStringLiteral("that track is not on this record any more"));
    const QList<bluray::Piece> pieces = bluray::piecesOfTrack(disc, stream, track - 1);
    if (pieces.isEmpty())
        return fail(QStringLiteral("that track has no stream behind it"));
    for (const bluray::Piece &piece : pieces) {
        // Protocol addresses are not checked on disk. A missing local file means only the disc's
        // structure was copied.
        if (!quenlet::isProtocolAddress(piece.address) && !QFileInfo::exists(piece.address))
            return fail(QStringLiteral("the disc's audio is not here. Only its structure was copied"));
    }
    Take made;
    // The first piece becomes the input and its range. Each later piece goes into the Take with
    // its end computed as start plus length.
    for (qsizetype i = 1; i < pieces.size(); ++i)
        made.pieces.push_back(
            quenlet::SourcePiece{pieces[i].address, pieces[i].startMs, pieces[i].startMs + pieces[i].lengthMs});
    made.codec = bluray::decoderName(stream.kind);
    made.channels = stream.channels == 2 ? 2 : 0;
    made.timesFromFirstFrame = false;
    *input = pieces.first().address;
    *startMs = pieces.first().startMs;
    *endMs = pieces.first().startMs + pieces.first().lengthMs;
    *take = std::move(made);
    return true;
}
