/*
 * Finds the playable audio on a Blu-ray given either a disc folder or a UDF image file. Raw
 * playlist and clip-info bytes and the stream addresses are first gathered by key into DiscFiles.
 * readDisc then parses the playlists, keeps long ones without repeated clips, drops near copies
 * and groups the rest into records by matching tracks. From those it emits one Stream per distinct
 * kind, channel count and rate in each playlist. piecesOfTrack maps a track of a Stream back to
 * clip addresses and times, while bdmvRoots, isBluray and whyNotPlayable find disc roots and
 * explain failure. The stop predicate is checked before each file is read.
 */
#include "sources/bluray/bluray.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace bluray {

namespace {

// The most bytes read from each .mpls and .clpi file of a disc folder.
constexpr qint64 kFolderFileCap = 4194304;
// Files smaller than this are never taken as disc images, which spares them the UDF listing.
constexpr qint64 kImageMinimumBytes = 67108864;
// readDisc skips playlists shorter than kRecordMinimumMs or holding kRecordMaximumItems items or
// more. Two candidates whose durations differ by more than kDuplicateDurationMs are not near
// copies.
constexpr qint64 kRecordMinimumMs = 1200000;
constexpr int kRecordMaximumItems = 50;
constexpr qint64 kDuplicateDurationMs = 2000;

// An empty predicate means the read never stops.
bool stopped(const StopPredicate &stop)
{
    return stop && stop();
}

// Partial results are discarded, so readDisc sees no playlists and reports "stopped" as its error.
DiscFiles stoppedFiles()
{
    DiscFiles files;
    files.error = QStringLiteral("stopped");
    return files;
}

// The name before its last "."; the whole name when the dot is missing or leads.
QString keyOf(const QString &fileName)
{
    // "00001.mpls" gives "00001", "a.b.clpi" gives "a.b", and ".x" stays ".x". These keys tie the
    // clip names in playlists to their .clpi and .m2ts files.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? fileName : fileName.left(dot);
}

// The first bytes of a file; empty when it cannot be opened.
QByteArray readHead(const QString &path, qint64 cap)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(cap);
}

QStringList clipsOf(const Playlist &playlist)
{
    QStringList clips;
    for (const PlayItem &item : playlist.items)
        clips.append(item.clip);
    return clips;
}

struct Candidate
{
    Playlist playlist;
    QList<Track> tracks;
    int record = 0;
};

} // namespace

DiscFiles readFolderFiles(const QString &path, const StopPredicate &stop)
{
    DiscFiles files;
    const QDir bdmv(QDir(path).filePath(QStringLiteral("BDMV")));
    const QDir playlistDir(bdmv.filePath(QStringLiteral("PLAYLIST")));
    if (!QFileInfo(playlistDir.path()).isDir()) {
        files.error = QStringLiteral("no BDMV/PLAYLIST");
        return files;
    }

    // Name filters of QDir ignore case unless asked otherwise.
    const QStringList playlistNames =
        playlistDir.entryList({QStringLiteral("*.mpls")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : playlistNames) {
        if (stopped(stop))
            return stoppedFiles();
        // A second name with the same key, such as one differing only in the case of its
        // extension, replaces the first.
        files.playlists.insert(keyOf(name), readHead(playlistDir.filePath(name), kFolderFileCap));
    }

    const QDir clipDir(bdmv.filePath(QStringLiteral("CLIPINF")));
    const QString streamDir = bdmv.filePath(QStringLiteral("STREAM"));
    const QStringList clipNames =
        clipDir.entryList({QStringLiteral("*.clpi")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : clipNames) {
        if (stopped(stop))
            return stoppedFiles();
        const QString key = keyOf(name);
        files.clipInfos.insert(key, readHead(clipDir.filePath(name), kFolderFileCap));
        // The stream file is named, not checked: playback reports a missing one.
        files.streamFiles.insert(key, QString(streamDir + QLatin1Char('/') + key + QStringLiteral(".m2ts")));
    }
    return files;
}

QList<quenlet::udf::File> imageFiles(const QString &imagePath, QString *error)
{
    QString udfError;
    const QList<quenlet::udf::File> all = quenlet::udf::listFiles(imagePath, &udfError);
    QList<quenlet::udf::File> files;
    for (const quenlet::udf::File &file : all) {
        // Only entries under /BDMV/ are kept, matched case-insensitively; everything else in the
        // image is ignored.
        if (file.path.startsWith(QStringLiteral("/BDMV/"), Qt::CaseInsensitive))
            files.append(file);
    }
    // A UDF error takes precedence; the no-BDMV message is used only when listing worked but found
    // nothing under /BDMV/.
    if (error) {
        if (!udfError.isEmpty())
            *error = udfError;
        else if (files.isEmpty())
            *error = QStringLiteral("a UDF image with no BDMV in it");
    }
    return files;
}

DiscFiles readImageFiles(const QString &path, const StopPredicate &stop)
{
    DiscFiles files;
    const QList<quenlet::udf::File> listed = imageFiles(path, &files.error);
    // The error, if any, was already stored by imageFiles.
    if (listed.isEmpty())
        return files;

    for (const quenlet::udf::File &file : listed) {
        if (stopped(stop))
            return stoppedFiles();
        // The backup copies of the structure files would only shadow the real ones.
        if (file.path.contains(QStringLiteral("/BACKUP/"), Qt::CaseInsensitive))
            continue;
        // Keys come from the file name alone, so same-named files in different folders overwrite
        // each other in the maps.
        const QString name = file.path.mid(file.path.lastIndexOf(QLatin1Char('/')) + 1);
        const QString key = keyOf(name);
        if (name.endsWith(QStringLiteral(".mpls"), Qt::CaseInsensitive))
            files.playlists.insert(key, quenlet::udf::readFile(path, file));
        else if (name.endsWith(QStringLiteral(".clpi"), Qt::CaseInsensitive))
            files.clipInfos.insert(key, quenlet::udf::readFile(path, file));
        else if (name.endsWith(QStringLiteral(".m2ts"), Qt::CaseInsensitive))
            files.streamFiles.insert(key, quenlet::udf::fileAddress(path, file));
    }
    if (files.playlists.isEmpty())
        files.error = QStringLiteral("a Blu-ray image with no playlists");
    return files;
}

Disc readDisc(const QString &path, const StopPredicate &stop)
{
    Disc disc;
    disc.path = path;
    // A regular file is read as an image and anything else as a folder.
    const DiscFiles files = QFileInfo(path).isFile() ? readImageFiles(path, stop) : readFolderFiles(path, stop);
    if (files.playlists.isEmpty()) {
        disc.error = files.error;
        return disc;
    }

    // Candidates: long, not made of repeated clips, divided into tracks.
    QList<Candidate> candidates;
    // The parse count only chooses between the two error messages below.
    int parsed = 0;
    for (auto it = files.playlists.constBegin(); it != files.playlists.constEnd(); ++it) {
        Candidate candidate;
        candidate.playlist.name = it.key();
        if (!parseMpls(it.value(), candidate.playlist))
            continue;
        ++parsed;
        const Playlist &playlist = candidate.playlist;
        // For example, a long playlist with 50 items is skipped however long it is.
        if (playlist.durationMs < kRecordMinimumMs || playlist.items.size() >= kRecordMaximumItems)
            continue;
        const QStringList clips = clipsOf(playlist);
        // A clip that appears twice makes the set smaller than the list, as in a playlist that
        // loops.
        if (QSet<QString>(clips.begin(), clips.end()).size() != clips.size())
            continue;
        candidate.tracks = tracksOfPlaylist(playlist);
        if (candidate.tracks.isEmpty())
            continue;
        candidates.append(candidate);
    }
    if (candidates.isEmpty()) {
        disc.error = parsed > 0 ? QStringLiteral("no playlist on this disc looks like a record")
                                : QStringLiteral("no playlist could be read");
        return disc;
    }

    // Near copies: the same clips at nearly the same length; the one with fewer tracks goes.
    QList<bool> dropped(candidates.size(), false);
    // Each pair is compared once, and once a is dropped it is compared no further. Equal track
    // counts keep both, so a playlist with 10 tracks and a copy with the same clips, 1500 ms
    // longer, with 1 track, leaves only the 10-track one.
    for (qsizetype a = 0; a < candidates.size(); ++a) {
        for (qsizetype b = a + 1; b < candidates.size() && !dropped.at(a); ++b) {
            if (dropped.at(b))
                continue;
            const Candidate &ca = candidates.at(a);
            const Candidate &cb = candidates.at(b);
            if (clipsOf(ca.playlist) != clipsOf(cb.playlist)
                || std::llabs(ca.playlist.durationMs - cb.playlist.durationMs) > kDuplicateDurationMs
                || ca.tracks.size() == cb.tracks.size())
                continue;
            dropped[ca.tracks.size() < cb.tracks.size() ? a : b] = true;
        }
    }
    QList<Candidate> kept;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (!dropped.at(i))
            kept.append(candidates.at(i));
    }

    // Records: a candidate joins the first record all of whose members have its tracks.
    QList<QList<qsizetype>> records;
    // Grouping is greedy: a candidate joins the first record whose every member has the same
    // tracks, so the result follows the playlists' iteration order. The record index is stored on
    // the candidate for its Streams.
    for (qsizetype i = 0; i < kept.size(); ++i) {
        int joined = -1;
        for (qsizetype r = 0; r < records.size() && joined < 0; ++r) {
            const bool all = std::all_of(records.at(r).begin(), records.at(r).end(), [&](qsizetype member) {
                return sameTracks(kept.at(member).tracks, kept.at(i).tracks);
            });
            if (all)
                joined = int(r);
        }
        if (joined < 0) {
            joined = int(records.size());
            records.append(QList<qsizetype>());
        }
        records[joined].append(i);
        kept[i].record = joined;
    }
    disc.recordCount = int(records.size());

    // Streams: the first of each kind, channel count and rate over the playlist's clips.
    QMap<QString, QList<ClipStream>> clipStreams;
    for (const Candidate &candidate : std::as_const(kept)) {
        QSet<QString> seen;
        for (const PlayItem &item : candidate.playlist.items) {
            const auto info = files.clipInfos.constFind(item.clip);
            // Clips without clip info are skipped without an error.
            if (info == files.clipInfos.constEnd())
                continue;
            auto parsedClip = clipStreams.constFind(item.clip);
            if (parsedClip == clipStreams.constEnd())
                parsedClip = clipStreams.insert(item.clip, parseClpi(info.value()));
            for (const ClipStream &clip : parsedClip.value()) {
                // Bits and losslessness are not part of the key, so of two streams differing only
                // in those, the first one met is kept.
                const QString key = QStringLiteral("%1/%2/%3").arg(clip.kind).arg(clip.channels).arg(clip.rate);
                if (seen.contains(key))
                    continue;
                seen.insert(key);
                Stream stream;
                stream.playlist = candidate.playlist.name;
                stream.kind = clip.kind;
                stream.channels = clip.channels;
                stream.rate = clip.rate;
                stream.bits = clip.bits;
                stream.lossless = clip.lossless;
                stream.items = candidate.playlist.items;
                stream.tracks = candidate.tracks;
                stream.durationMs = candidate.playlist.durationMs;
                stream.record = candidate.record;
                disc.streams.append(stream);
            }
        }
    }

    // Copied so that piecesOfTrack can turn clip names into addresses from the Disc alone.
    disc.streamFiles = files.streamFiles;
    if (disc.streams.isEmpty())
        disc.error = QStringLiteral("no audio stream in any clip");
    return disc;
}

bool isImage(const QString &path)
{
    const QFileInfo info(path);
    // The cheap checks come first, so the UDF listing runs only for a large enough regular file.
    return info.isFile() && info.size() >= kImageMinimumBytes && !imageFiles(path).isEmpty();
}

QStringList bdmvRoots(const QString &path)
{
    const QFileInfo info(path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    // A file counts as a root only when it is an image, and it is returned as its cleaned absolute
    // path.
    if (info.isFile())
        return isImage(path) ? QStringList{absolute} : QStringList();
    if (!info.isDir())
        return {};
    const QFileInfo cleaned(absolute);
    // The name as the file system has it, the rule the folder reader and the scan use: a "bdmv"
    // folder is no disc here, since nothing would open its "BDMV/PLAYLIST".
    if (cleaned.fileName() == QLatin1String("BDMV"))
        return {cleaned.absolutePath()};

    QStringList roots;
    const QDir dir(absolute);
    // Only the folder itself and its direct subfolders are examined; "BDMV" may be a file or a
    // folder for this test.
    if (QFileInfo::exists(dir.filePath(QStringLiteral("BDMV"))))
        roots.append(absolute);
    const QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &name : subfolders) {
        const QString sub = dir.filePath(name);
        if (QFileInfo::exists(QDir(sub).filePath(QStringLiteral("BDMV"))) && !roots.contains(sub))
            roots.append(sub);
    }
    return roots;
}

bool isBluray(const QString &path)
{
    return !bdmvRoots(path).isEmpty();
}

QString whyNotPlayable(const QString &path)
{
    const QStringList roots = bdmvRoots(path);
    if (roots.isEmpty())
        return QStringLiteral("not a Blu-ray: no BDMV directory");
    // The first root with a stream makes the path playable, and the first root with an error ends
    // the search with that error. A root with neither is passed over.
    for (const QString &root : roots) {
        const Disc disc = readDisc(root);
        if (!disc.streams.isEmpty())
            return {};
        if (!disc.error.isEmpty())
            return QStringLiteral("a Blu-ray whose structure gave nothing to play: %1").arg(disc.error);
    }
    return QStringLiteral("a Blu-ray with no readable playlist");
}

// Items lie end to end on the playlist timeline, and each overlap with the track is mapped into
// its clip's time. For example, take items A (in 0, out 60000) and B (in 1000, out 91000) and a
// track from 50000 lasting 30000. This gives A from 50000 for 10000 and B from 1000 for 20000.
QList<Piece> piecesOfTrack(const Disc &disc, const Stream &stream, int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= stream.tracks.size())
        return {};
    const Track &track = stream.tracks.at(trackIndex);
    const qint64 start = track.startMs;
    const qint64 end = track.startMs + track.lengthMs;

    QList<Piece> pieces;
    qint64 c = 0; // the item's start on the playlist's timeline
    for (const PlayItem &item : stream.items) {
        const qint64 length = item.outMs - item.inMs;
        const qint64 s = std::max(start, c);
        const qint64 e = std::min(end, c + length);
        if (e > s) {
            const QString address = disc.streamFiles.value(item.clip);
            // A clip without an address voids the whole track instead of returning it with a gap.
            if (address.isEmpty())
                return {};
            pieces.append(Piece{address, item.inMs + (s - c), e - s, item.inMs});
        }
        c += length;
    }
    return pieces;
}

} // namespace bluray
