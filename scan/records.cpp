/*
 * Builds the album records and track entries that the scan stores, with one builder per source:
 * loose files, cue sheets, SACD images, raw CD images, Blu-ray discs and DVD-Audio images. Each
 * track-entry builder turns a source's parsed tracks into maps with a formatted time and the keys
 * its player reads. Record builders wrap a finished tracklist through baseRecord, which adds the
 * shared keys and the fallback colour pair chosen from the path. Disc records also pass through
 * discRecord, which adds "dir" and the unspecified genre. Tracklists go to and from compact JSON,
 * and metaText reads one value of the meta table.
 */
#include "scan/records.h"

#include "scan/badges.h"
#include "library/covers.h"
#include "text/libtext.h"
#include "text/scantext.h"
#include "sources/bluray/bluray.h"
#include "sources/cd/cdimage.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/dsd/sacd.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// The common keys of every kind of record.
QVariantMap baseRecord(const QString &path, const QString &title, const QString &artist, const QString &genre,
                       const QString &cover, const QString &badge, const QVariantList &tracklist)
{
    // "tracks" is counted from the tracklist as passed in, so a caller that edits the tracklist
    // afterwards must update the count too.
    QVariantMap record{{u"path"_s, path},
                       {u"title"_s, title},
                       {u"artist"_s, artist},
                       {u"genre"_s, genre},
                       {u"cover"_s, cover},
                       {u"badge"_s, badge},
                       {u"tracks"_s, int(tracklist.size())},
                       {u"tracklist"_s, tracklist}};
    // This has to run after "path" is in the map, because the colour pair is chosen from that key.
    setFallbackColours(record);
    return record;
}

QVariantMap discRecord(const QString &path, const QString &title, const QString &artist, const QString &coverFolder,
                       const QString &badge, const QVariantList &tracklist)
{
    // Disc records always get the unspecified genre, and the sleeve is looked up in coverFolder,
    // which for an image file is its containing folder rather than the path itself.
    QVariantMap record = baseRecord(path, title, artist, unspecifiedText(), folderCoverUrl(coverFolder), badge, tracklist);
    // Only disc records carry "dir"; records from folderRecord do not.
    record.insert(u"dir"_s, path);
    return record;
}

QString sacdText(const std::string &bytes)
{
    // The raw SACD text bytes go through the program's text-file decoder rather than a fixed
    // encoding. Trimming turns a title padded with spaces into an empty one, which then falls back
    // to a numbered title.
    return quenlet::text::decodeTextFile(QByteArray(bytes.data(), qsizetype(bytes.size()))).trimmed();
}

} // namespace

// base[i] and accent[i] always form one pair; i comes from fallbackColourIndex, so both tables
// must keep exactly ten entries.
const FallbackColourTables fallbackColours{
    {QLatin1String("#272019"), QLatin1String("#143b34"), QLatin1String("#2a2336"), QLatin1String("#3a2620"),
     QLatin1String("#2a2138"), QLatin1String("#1a2230"), QLatin1String("#311c20"), QLatin1String("#1d2a1c"),
     QLatin1String("#202433"), QLatin1String("#3a2326")},
    {QLatin1String("#d8a24a"), QLatin1String("#2f7d6f"), QLatin1String("#7a5fa0"), QLatin1String("#d8a24a"),
     QLatin1String("#8a5fb0"), QLatin1String("#c9a45a"), QLatin1String("#c9a45a"), QLatin1String("#c9a45a"),
     QLatin1String("#c9a45a"), QLatin1String("#c75f3a")},
};

QString trackTimeText(qint64 ms)
{
    // Lengths that are unknown or not positive show nothing rather than "0:00".
    if (ms <= 0)
        return {};
    // The value is truncated to whole seconds: 62,999 ms gives "1:02", and 3,725,000 ms gives
    // "62:05" because minutes never roll over into hours.
    const qint64 seconds = ms / 1000;
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

quint32 fnv1a(const QString &text)
{
    // These are the standard 32-bit FNV-1a offset basis and prime. quint32 overflow does the
    // modulo 2^32, and each UTF-16 unit is XORed in whole, not byte by byte.
    quint32 hash = 2166136261u;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

int fallbackColourIndex(const QString &path)
{
    // The unsigned modulo keeps the index in 0..9, matching the size of both colour tables.
    return int(fnv1a(path) % 10u);
}

void setFallbackColours(QVariantMap &record)
{
    const int index = fallbackColourIndex(record.value(u"path"_s).toString());
    record.insert(u"base"_s, QString(fallbackColours.base[size_t(index)]));
    record.insert(u"accent"_s, QString(fallbackColours.accent[size_t(index)]));
}

QString folderCoverUrl(const QString &folder)
{
    // When the folder has no picture the result is an empty string, and the record then relies on
    // its base and accent colours.
    const QString picture = quenlet::art::folderCover(folder);
    return picture.isEmpty() ? QString() : QUrl::fromLocalFile(picture).toString();
}

QString numberedTrackTitle(int number)
{
    return u"Track %1"_s.arg(number);
}

QString looseTrackTitle(const QString &completeBaseName)
{
    // The negative lookahead stops a longer number from being cut: "1999 Live" fails for every
    // length from three digits down to one, so it stays whole, while "03 - Song" and "03-Song"
    // both become "Song".
    static const QRegularExpression trackNumber(uR"(^\s*\d{1,3}(?!\d)\s*[-._)]?\s*)"_s);
    QString title = completeBaseName;
    title.remove(trackNumber);
    title = title.trimmed();
    // A name that is only a number, such as "07", would otherwise end up as an empty title.
    if (title.isEmpty())
        title = completeBaseName;
    return quenlet::text::repairMojibake(title, quenlet::text::Script::None);
}

QVariantMap looseTrackEntry(const QString &path, qint64 lengthMs, const QString &artist)
{
    // completeBaseName keeps everything before the last dot, so "01. A.B.flac" gives "01. A.B",
    // and the pattern then leaves "A.B".
    const QFileInfo file(path);
    QVariantMap entry{{u"title"_s, looseTrackTitle(file.completeBaseName())},
                      {u"time"_s, trackTimeText(lengthMs)},
                      {u"path"_s, path}};
    if (!artist.isEmpty())
        entry.insert(u"artist"_s, artist);
    // The suffix is lowercased so that "DSF" and "DFF" are also marked as DSD.
    const QString suffix = file.suffix().toLower();
    if (suffix == u"dsf"_s || suffix == u"dff"_s)
        entry.insert(u"dsd"_s, true);
    return entry;
}

QVariantList cueTrackEntries(const QList<CueTrack> &tracks, const std::function<qint64(const QString &)> &fileLengthMs)
{
    // Lengths are cached per file, so the callback runs once for each distinct file, however many
    // tracks share it.
    QHash<QString, qint64> lengths;
    const auto lengthOf = [&](const QString &file) {
        const auto known = lengths.constFind(file);
        if (known != lengths.cend())
            return *known;
        // A missing callback and a negative answer both count as an unknown length of 0.
        const qint64 ms = fileLengthMs ? std::max<qint64>(0, fileLengthMs(file)) : 0;
        lengths.insert(file, ms);
        return ms;
    };

    QVariantList entries;
    entries.reserve(tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const CueTrack &track = tracks.at(i);
        const qint64 fileMs = lengthOf(track.file);
        // Only a following track in the same file can bound this one, so the last track of each
        // file runs to that file's end.
        const bool nextInSameFile = i + 1 < tracks.size() && tracks.at(i + 1).file == track.file;
        // A next start of 0 marks no end: the track runs to the file's end, and says so with -1.
        const qint64 endMs = nextInSameFile && tracks.at(i + 1).startMs > 0 ? tracks.at(i + 1).startMs : -1;
        // The end used for the length: the next start, else the file's end, never past the file.
        qint64 until = endMs < 1 ? fileMs : endMs;
        // When the next start lies past the file's end, the length is cut at the file's end. For
        // example, with a 300,000 ms file, start 240,000 and next start 310,000, the time is
        // "1:00" while "endMs" keeps 310,000. An unknown length of 0 cuts nothing.
        if (fileMs > 0 && fileMs < until)
            until = fileMs;

        // The fallback number is the track's position in the list (i + 1), not any number from the
        // cue sheet.
        QVariantMap entry{{u"title"_s, track.title.isEmpty() ? numberedTrackTitle(int(i) + 1) : track.title}};
        if (!track.performer.isEmpty())
            entry.insert(u"artist"_s, track.performer);
        // A start at or after the end gives 0, which shows as an empty time. This is what happens
        // to a file's last track when the file's length is unknown.
        entry.insert(u"time"_s, trackTimeText(track.startMs < until ? until - track.startMs : 0));
        entry.insert(u"path"_s, track.file);
        entry.insert(u"startMs"_s, track.startMs);
        entry.insert(u"endMs"_s, endMs);
        entries.append(entry);
    }
    return entries;
}

QVariantList sacdTrackEntries(const quenlet::sacd::Iso &iso, const QString &isoPath)
{
    // Index 0 is the two-channel area and index 1 the multichannel area, so the two-channel area
    // is listed whenever it exists.
    const bool hasStereo = iso.areas[0].present;
    const int area = hasStereo ? 0 : 1;
    const quenlet::sacd::Area &listed = iso.areas[size_t(area)];
    // A disc with neither area gives no entries.
    if (!listed.present)
        return {};
    // A value of 0 means the disc has no multichannel area; the count is reported even when the
    // two-channel area is the one listed.
    const int mchChannels = iso.areas[1].present ? int(iso.areas[1].channels) : 0;

    QVariantList entries;
    entries.reserve(qsizetype(listed.tracks.size()));
    for (size_t i = 0; i < listed.tracks.size(); ++i) {
        const quenlet::sacd::Track &t = listed.tracks[i];
        const QString text = sacdText(t.title);
        // Frames are multiplied by 1000 before the integer division, so the remainder loses less
        // than one millisecond instead of whole seconds.
        const qint64 ms = qint64(t.lengthMinutes) * 60000 + qint64(t.lengthSeconds) * 1000
                          + qint64(t.lengthFrames) * 1000 / quenlet::sacd::kFramesPerSecond;
        entries.append(QVariantMap{{u"title"_s, text.isEmpty() ? numberedTrackTitle(int(i) + 1) : text},
                                   {u"time"_s, trackTimeText(ms)},
                                   {u"path"_s, isoPath},
                                   {u"sacd"_s, true},
                                   {u"iso"_s, isoPath},
                                   {u"area"_s, area},
                                   {u"track"_s, int(i)},
                                   {u"mchChannels"_s, mchChannels},
                                   {u"hasStereo"_s, hasStereo}});
    }
    return entries;
}

QVariantList cdImageTrackEntries(const QList<quenlet::cdimage::Track> &tracks, const QString &imagePath)
{
    QVariantList entries;
    entries.reserve(tracks.size());
    for (const quenlet::cdimage::Track &t : tracks) {
        // Each product is divided on its own, as the stored starts and ends always were.
        const qint64 startMs = t.start * 1000 / 75;
        const qint64 lengthMs = t.length * 1000 / 75;
        entries.append(QVariantMap{{u"title"_s, numberedTrackTitle(t.number)},
                                   {u"time"_s, trackTimeText(lengthMs)},
                                   {u"path"_s, imagePath},
                                   {u"startMs"_s, startMs},
                                   {u"endMs"_s, startMs + lengthMs},
                                   {u"track"_s, t.number}});
    }
    return entries;
}

QVariantList blurayTrackEntries(const bluray::Disc &disc, const QString &discRoot, int record, int stream)
{
    // An index out of range, or a stream that belongs to another record, gives no entries.
    if (stream < 0 || stream >= disc.streams.size() || disc.streams.at(stream).record != record)
        return {};
    const bluray::Stream &chosen = disc.streams.at(stream);
    bool hasStereo = false;
    int mchChannels = 0;
    // "hasStereo" and "mchChannels" describe every stream of the record, not only the chosen one.
    for (const bluray::Stream &s : disc.streams) {
        if (s.record != record)
            continue;
        hasStereo = hasStereo || s.channels == 2;
        mchChannels = std::max(mchChannels, s.channels);
    }
    const QList<quenlet::names::WayLine> lines = bluray::recordBadgeLines(disc, record);

    QVariantList entries;
    entries.reserve(chosen.tracks.size());
    for (const bluray::Track &t : chosen.tracks) {
        QVariantMap entry{{u"title"_s, numberedTrackTitle(t.number)},
                          {u"time"_s, trackTimeText(t.lengthMs)},
                          {u"path"_s, discRoot},
                          {u"bdDisc"_s, discRoot},
                          {u"bluray"_s, true},
                          {u"record"_s, record},
                          {u"records"_s, disc.recordCount},
                          {u"playlist"_s, chosen.playlist},
                          {u"track"_s, t.number},
                          {u"channels"_s, chosen.channels},
                          {u"hasStereo"_s, hasStereo},
                          {u"mchChannels"_s, mchChannels},
                          {u"ways"_s, int(lines.size())}};
        // Only the first entry carries the full "sounds" list; the others carry just its size in
        // "ways".
        if (entries.isEmpty())
            entry.insert(u"sounds"_s, waysToList(lines));
        entries.append(entry);
    }
    return entries;
}

QVariantList dvdaudioTrackEntries(const dvdaudio::Disc &disc, const QString &imagePath)
{
    if (disc.titleTracks.isEmpty())
        return {};
    const QList<quenlet::names::WayLine> lines = dvdaudio::titleBadgeLines(disc);
    const bool hasStereo = disc.substreams > 1;

    QVariantList entries;
    // Only the tracks of the first title are listed; any further titles are left out.
    for (const dvdaudio::Track &t : disc.titleTracks.first().tracks) {
        QVariantMap entry{{u"title"_s, numberedTrackTitle(t.number)},
                          {u"time"_s, trackTimeText(t.lengthMs)},
                          {u"path"_s, imagePath},
                          {u"iso"_s, imagePath},
                          {u"dvda"_s, true},
                          {u"track"_s, t.number},
                          {u"channels"_s, disc.channels},
                          {u"hasStereo"_s, hasStereo},
                          {u"ways"_s, int(lines.size())}};
        if (entries.isEmpty())
            entry.insert(u"sounds"_s, waysToList(lines));
        entries.append(entry);
    }
    return entries;
}

QVariantMap folderRecord(const QString &folder, const QString &title, const QString &artist, const QString &genre,
                         const QString &badge, const QVariantList &tracklist)
{
    // Folder records get the folder's own sleeve and no "dir" key.
    return baseRecord(folder, title, artist, genre, folderCoverUrl(folder), badge, tracklist);
}

QVariantMap sacdRecord(const QString &folder, const QString &title, const QString &artist, const QString &genre,
                       const QVariantList &tracklist)
{
    return folderRecord(folder, title, artist, genre, sacdBadge, tracklist);
}

QVariantMap cdImageRecord(const QString &image, const QString &title, const QString &artist,
                          const QVariantList &tracklist)
{
    return discRecord(image, title, artist, QFileInfo(image).absolutePath(), cdImageBadge, tracklist);
}

QVariantMap blurayRecord(const QString &discRoot, const QString &title, const QString &artist,
                         const QVariantList &tracklist)
{
    return discRecord(discRoot, title, artist, discRoot, blurayBadge, tracklist);
}

QVariantMap dvdaudioRecord(const QString &image, const QString &title, const QString &artist,
                           const QVariantList &tracklist)
{
    return discRecord(image, title, artist, QFileInfo(image).absolutePath(), dvdAudioBadge, tracklist);
}

void markMixtape(QVariantMap &record, const QString &majTitle, const QHash<QString, int> &genreVotes, int artists)
{
    QVariantMap genres;
    // The hash is copied into a QVariantMap, which a record can hold; the copy is ordered by genre
    // key.
    for (auto it = genreVotes.cbegin(); it != genreVotes.cend(); ++it)
        genres.insert(it.key(), it.value());
    record.insert(u"mixtape"_s, true);
    record.insert(u"majTitle"_s, majTitle);
    record.insert(u"mixGenres"_s, genres);
    record.insert(u"mixArtists"_s, artists);
}

QByteArray tracklistJson(const QVariantList &tracklist)
{
    // fromVariantList turns nested QVariantMaps into JSON objects, so each entry is stored as one
    // object.
    return QJsonDocument(QJsonArray::fromVariantList(tracklist)).toJson(QJsonDocument::Compact);
}

QVariantList tracklistFromJson(const QByteArray &json, bool *ok)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Valid JSON that is not an array, such as an object, counts as a failure just as a parse
    // error does.
    const bool read = error.error == QJsonParseError::NoError && doc.isArray();
    if (ok)
        *ok = read;
    return read ? doc.array().toVariantList() : QVariantList();
}

QString metaText(const QSqlDatabase &db, const char *key)
{
    // A closed connection answers "" without the driver's warning.
    if (!db.isOpen())
        return {};
    QSqlQuery query(db);
    // A failed prepare or exec and a missing key all give the same empty answer, so callers cannot
    // tell absence from failure.
    if (!query.prepare(u"SELECT value FROM meta WHERE key=?"_s))
        return {};
    query.addBindValue(QString::fromLatin1(key));
    if (!query.exec() || !query.next())
        return {};
    // Only the first row is read if several rows share the key.
    return query.value(0).toString();
}

} // namespace quenlet::scan
