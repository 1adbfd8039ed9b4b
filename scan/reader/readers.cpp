/*
 * Reads what a music folder holds: its plain files in two orders, the tags and lengths of loose
 * tracks with the folder's album, genre and artist votes, cue sheets (beside the audio or
 * embedded) turned into track entries, and the single record of a Blu-ray root, DVD-Audio image or
 * CD image, with a reason string when nothing can be read. The listing helpers feed the track
 * readers. readCueSheet also calls listedFiles and readTrackTags to fill in a missing file name
 * and the lengths. formatLabel and refineDsdLabel build the badge, and the names functions reduce
 * folder names and artist remarks. No state is kept beyond function-local static patterns.
 */
#include "scan/reader/readers.h"

#include "library/filetags.h"
#include "library/locations/locationkeys.h"
#include "library/taglibfile.h"
#include "scan/records.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/cd/cdimage.h"
#include "sources/dvd/dvdaudio.h"
#include "text/discnames.h"
#include "text/entryorder.h"
#include "text/libtext.h"
#include "text/placeholders.h"
#include "text/scantext.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// readCueSheet refuses a sheet whose audio tracks exceed this count and logs a warning.
constexpr int maxCueTracks = 400;

// "iso" is excluded here whatever audioSuffixes holds, so counts and first-audio lookups never
// pick a disc image.
bool isAudioSuffix(const QString &lowerSuffix)
{
    return lowerSuffix != u"iso" && audioSuffixes().contains(lowerSuffix);
}

// A location key is resolved to its folder path; any other text is used as a path unchanged.
QString folderOf(const QString &folderOrKey)
{
    return libint::isKey(folderOrKey) ? libint::resolve(folderOrKey) : folderOrKey;
}

// Plain files only, in QDir::Name order, with hidden entries dropped; every listing in this file
// goes through here.
QFileInfoList listedFiles(const QString &folder)
{
    return dropHiddenEntries(QDir(folder).entryInfoList(QDir::Files, QDir::Name));
}

// readCueSheet uses this count to decide whether the loose files already cover the sheet's tracks.
int audioFileCount(const QString &folder)
{
    int n = 0;
    for (const QFileInfo &f : listedFiles(folder))
        n += isAudioSuffix(f.suffix().toLower()) ? 1 : 0;
    return n;
}

// A quoted value runs from the first quote to the last, so inner quotes survive: TITLE "A "B" C"
// gives A "B" C. An unquoted value is everything after the first blank (TITLE Foo Bar gives Foo
// Bar). A line with no blank gives "".
QString cueValue(const QString &line)
{
    const qsizetype first = line.indexOf(u'"');
    const qsizetype last = line.lastIndexOf(u'"');
    if (first >= 0 && last > first)
        return line.mid(first + 1, last - first - 1);
    const qsizetype blank = line.indexOf(u' ');
    return blank < 0 ? QString() : line.mid(blank + 1).trimmed();
}

// The words passed in end with a space, so "TRACKS" does not match "TRACK ".
bool startsWithWord(const QString &line, QLatin1String word)
{
    return line.startsWith(word, Qt::CaseInsensitive);
}

// Case folding and collapsed blanks make "The  Album" and "the album" one vote key.
QString foldedKey(const QString &text)
{
    return text.toCaseFolded().simplified();
}

// When removing web addresses would leave nothing, the raw text is kept.
QString tidyOrRaw(const QString &text)
{
    const QString tidy = text::stripWebAddresses(text).trimmed();
    return tidy.isEmpty() ? text : tidy;
}

// Artist and title of a disc image: its base name without a leading kind word, split with the
// folder as parent; then the folder's own name when the image named no artist.
void imageNames(const QString &image, const QString &folder, const QRegularExpression &leading, QString &artist,
                QString &title)
{
    const QFileInfo info(image);
    const QString complete = info.completeBaseName();
    // The kind word is stripped before splitting, and the unstripped complete base name is kept
    // for the fallbacks below.
    const QString base = QString(complete).remove(leading).trimmed();
    const QString folderName = QFileInfo(folder).fileName();
    splitFolderName(base, folderName, artist, title);
    if (artist.isEmpty()) {
        // Underscores become " - " so that a folder such as Artist_Title can split into an artist
        // and a title.
        const QString n = QString(folderName).remove(leading).replace(u'_', u" - "_s).trimmed();
        QString a2, t2;
        splitFolderName(n, QString(), a2, t2);
        if (!a2.isEmpty()) {
            artist = a2;
            title = t2;
        }
    }
    if (title.isEmpty())
        title = base.isEmpty() ? complete : base;
    // A placeholder title is replaced by the whole complete base name, kind word included.
    if (names::isPlaceholderTitle(title))
        title = complete;
}

} // namespace

QFileInfoList folderFiles(const QString &folder)
{
    QFileInfoList files = listedFiles(folder);
    // A stable sort over the name-ordered listing keeps QDir's order for names entryNameLess ties.
    std::stable_sort(files.begin(), files.end(), entryNameLess);
    return files;
}

FolderListing listFolder(const QString &folder)
{
    FolderListing out;
    out.byName = listedFiles(folder);
    // One directory read serves both orders; natural is a sorted copy of byName.
    out.natural = out.byName;
    std::stable_sort(out.natural.begin(), out.natural.end(), entryNameLess);
    return out;
}

QString firstAudioIn(const FolderListing &listing)
{
    for (const QFileInfo &f : listing.natural) {
        if (isAudioSuffix(f.suffix().toLower()))
            return f.absoluteFilePath();
    }
    return {};
}

QString firstAudioInFolder(const QString &folderOrKey)
{
    FolderListing listing;
    // Only the natural order is filled, because firstAudioIn reads nothing else.
    listing.natural = folderFiles(folderOf(folderOrKey));
    return firstAudioIn(listing);
}

QString isoInFolder(const QString &folderOrKey)
{
    for (const QFileInfo &f : listedFiles(folderOf(folderOrKey))) {
        if (f.suffix().toLower() == u"iso")
            return f.absoluteFilePath();
    }
    return {};
}

QStringList cueSheetsIn(const FolderListing &listing)
{
    QStringList out;
    for (const QFileInfo &f : listing.byName) {
        if (f.suffix().toLower() == u"cue")
            out.append(f.absoluteFilePath());
    }
    return out;
}

QStringList cueSheetsIn(const QString &folder)
{
    FolderListing listing;
    listing.byName = listedFiles(folder);
    return cueSheetsIn(listing);
}

QStringList discSubfolders(const QString &folder)
{
    QList<QPair<int, QString>> found;
    for (const QFileInfo &d : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const int n = discFolderNumber(d.fileName());
        if (n >= 1)
            found.append({n, d.absoluteFilePath()});
    }
    // The pairs sort by disc number, then by path, so CD2 comes before CD10. Names giving a number
    // below 1 were left out above.
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto &p : std::as_const(found))
        out.append(p.second);
    return out;
}

qint64 readTrackTags(const QString &path, QString *artist, QString *album, QString *genre)
{
    // An empty path, or a file that does not open, gives 0 and leaves the requested texts
    // untouched. Tags are read only when the file has one, but the length is returned either way.
    if (path.isEmpty())
        return 0;
    tags::TagLibFile file(text::longPathW(path));
    if (!file.isOpen())
        return 0;
    if (file.hasTag()) {
        // The script that dominates the path is the hint for repairing mis-decoded artist and
        // album text.
        const text::Script hint = text::dominantScript(path);
        if (artist)
            *artist = text::repairMojibake(file.artist().trimmed(), hint);
        if (album)
            *album = text::repairMojibake(file.album().trimmed(), hint);
        if (genre)
            *genre = file.genre().trimmed();
    }
    return file.lengthMs();
}

QString embeddedCueSheet(const QString &path)
{
    tags::TagLibFile file(text::longPathW(path));
    if (!file.isOpen())
        return {};
    const QStringList values = file.property(u"CUESHEET"_s);
    // Only the first CUESHEET value is used.
    return values.isEmpty() ? QString() : values.first();
}

QVariantList readLooseTracks(const QString &folder, TagVotes *votes, std::atomic<int> *filesRead)
{
    return readLooseTracks(folderFiles(folder), votes, filesRead);
}

QVariantList readLooseTracks(const QFileInfoList &naturalFiles, TagVotes *votes, std::atomic<int> *filesRead)
{
    QVariantList out;
    for (const QFileInfo &f : naturalFiles) {
        if (!audioSuffixes().contains(f.suffix().toLower()))
            continue;
        QString artist, album, genre;
        // Album and genre are asked for only when votes are kept. The artist is always read,
        // because the entry carries it.
        const qint64 ms = readTrackTags(f.absoluteFilePath(), &artist, votes ? &album : nullptr, votes ? &genre : nullptr);
        if (filesRead)
            filesRead->fetch_add(1);
        if (votes) {
            ++votes->tracks;
            if (!genre.isEmpty() && !names::isPlaceholderTitle(genre))
                ++votes->genreVotes[foldedKey(genre)];
            if (!artist.isEmpty())
                votes->artists.insert(foldedKey(artist));
            QString cleaned = dropDiscTag(album, DiscTagCut::TagsOnly);
            // Unbalanced parentheses are dropped entirely, so "Live (Deluxe" becomes "Live
            // Deluxe".
            if (cleaned.count(u'(') != cleaned.count(u')'))
                cleaned.remove(u'(').remove(u')');
            cleaned = cleaned.simplified();
            if (!cleaned.isEmpty() && !names::isPlaceholderTitle(cleaned)) {
                ++votes->tracksWithAlbum;
                const QString key = foldedKey(cleaned);
                // The first cleaned spelling of each key is kept, and later spellings only add
                // votes.
                if (!votes->albumSpellings.contains(key))
                    votes->albumSpellings.insert(key, cleaned);
                ++votes->albumVotes[key];
            }
        }
        out.append(looseTrackEntry(f.absoluteFilePath(), ms, artist));
    }
    return out;
}

QVariantList readCueFile(const QString &path, QString &title, QString &performer, QString &genre)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // decodeTextFile picks the text encoding, and FILE names are resolved against the sheet's own
    // folder.
    const QString text = text::decodeTextFile(file.readAll());
    return readCueSheet(text, QFileInfo(path).absolutePath(), path, title, performer, genre);
}

QVariantList readCueSheet(const QString &text, const QString &folder, const QString &sheetPath, QString &title,
                          QString &performer, QString &genre, const QString &audioFile)
{
    static const QRegularExpression lineBreaks(u"[\\r\\n]+"_s);
    QList<CueTrack> tracks;
    QString currentFile;
    int fileLines = 0;
    bool inTrack = false;
    bool audioTrack = false;
    QString trackTitle, trackPerformer;
    qint64 index01 = -1;
    QString albumTitle, albumPerformer, albumGenre;

    // Every TRACK line and the end of the text close the track before them. Only audio tracks are
    // kept, and a track with no INDEX 01 starts at 0.
    auto commit = [&] {
        if (inTrack && audioTrack)
            tracks.append(CueTrack{trackTitle, currentFile, trackPerformer, index01 < 0 ? 0 : index01});
    };
    for (const QString &raw : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (startsWithWord(line, "REM GENRE "_L1)) {
            // "REM GENRE " is ten characters long, hence mid(10). Quotes anywhere in the genre are
            // removed.
            albumGenre = line.mid(10).trimmed().remove(u'"');
        } else if (startsWithWord(line, "FILE "_L1)) {
            // An embedded sheet passes audioFile, which stands for every FILE line whatever name
            // it gives.
            currentFile = !audioFile.isEmpty() ? audioFile : resolveCueFile(folder, cueValue(line));
            ++fileLines;
        } else if (startsWithWord(line, "TRACK "_L1)) {
            commit();
            const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
            inTrack = true;
            // A TRACK line without a type counts as audio.
            audioTrack = parts.size() < 3 || parts.at(2).compare(u"AUDIO", Qt::CaseInsensitive) == 0;
            trackTitle.clear();
            trackPerformer.clear();
            index01 = -1;
        } else if (startsWithWord(line, "TITLE "_L1)) {
            (inTrack ? trackTitle : albumTitle) = cueValue(line);
        } else if (startsWithWord(line, "PERFORMER "_L1)) {
            (inTrack ? trackPerformer : albumPerformer) = cueValue(line);
        } else if (startsWithWord(line, "INDEX 01 "_L1)) {
            // Only the first INDEX 01 of a track counts. Its mm:ss:ff uses 75 frames a second, so
            // 03:20:30 gives 180000 + 20000 + 400 = 200400 ms. Any other shape gives 0.
            if (inTrack && index01 < 0) {
                const QStringList parts = line.mid(9).trimmed().split(u':');
                index01 = parts.size() == 3 ? parts[0].toLongLong() * 60000 + parts[1].toLongLong() * 1000
                                                  + parts[2].toLongLong() * 1000 / 75
                                            : 0;
            }
        }
    }
    commit();
    // The album texts are handed back even when the sheet then yields no entries.
    title = albumTitle;
    performer = albumPerformer;
    genre = albumGenre;
    if (tracks.isEmpty())
        return {};
    if (tracks.size() > maxCueTracks) {
        qWarning().noquote() << u"[scan] ignoring"_s << sheetPath << u"— a sheet claiming"_s << tracks.size()
                             << u"tracks is not describing a disc"_s;
        return {};
    }
    const bool anyUnnamed = std::any_of(tracks.cbegin(), tracks.cend(), [](const CueTrack &t) { return t.file.isEmpty(); });
    // With a single FILE line, tracks left without a file take the folder's only audio file, when
    // there is exactly one.
    if (fileLines == 1 && anyUnnamed) {
        QStringList audio;
        for (const QFileInfo &f : listedFiles(folder)) {
            if (isAudioSuffix(f.suffix().toLower()))
                audio.append(f.absoluteFilePath());
        }
        if (audio.size() == 1) {
            for (CueTrack &t : tracks) {
                if (t.file.isEmpty())
                    t.file = audio.first();
            }
        }
    }
    // Any track still naming no file rejects the whole sheet.
    if (std::any_of(tracks.cbegin(), tracks.cend(), [](const CueTrack &t) { return t.file.isEmpty(); }))
        return {};
    // When the folder has at least as many audio files as the sheet has tracks (10 tracks, 10
    // files), the sheet gives no entries.
    if (audioFileCount(folder) >= tracks.size())
        return {};
    // Lengths are cached per file, so one image shared by twelve tracks is opened once.
    QHash<QString, qint64> lengths;
    return cueTrackEntries(tracks, [&lengths](const QString &file) {
        auto it = lengths.find(file);
        if (it == lengths.end())
            it = lengths.insert(file, readTrackTags(file));
        return it.value();
    });
}

QString formatLabel(const QString &suffix, int rate, bool alac)
{
    // The "iso" test comes first, so an ISO is labelled SACD whatever its rate.
    if (suffix == u"iso")
        return u"SACD"_s;
    static const QStringList lossy{u"mp3"_s, u"ogg"_s, u"oga"_s, u"opus"_s, u"wma"_s, u"aac"_s, u"m4a"_s};
    // Lossy suffixes are shown in upper case, with m4a shown as AAC. An m4a holding ALAC falls
    // through to the rate labels.
    if (lossy.contains(suffix) && !(suffix == u"m4a" && alac))
        return suffix == u"m4a" ? u"AAC"_s : suffix.toUpper();
    switch (rate) {
    case 2822400:
        return u"DSD64"_s;
    case 5644800:
        return u"DSD128"_s;
    case 11289600:
        return u"DSD256"_s;
    case 22579200:
        return u"DSD512"_s;
    default:
        break;
    }
    // A rate above DSD64 that is none of the four named rates is plain "DSD".
    if (rate > 2822400)
        return u"DSD"_s;
    // An unknown rate (0 or below) falls back to the suffix in upper case.
    if (rate < 1)
        return suffix.toUpper();
    // Whole kHz rates print without decimals (96000 gives 96kHz); others print one decimal (44100
    // gives 44.1kHz).
    if (rate % 1000 == 0)
        return QString::number(rate / 1000) + u"kHz"_s;
    return QString::number(rate / 1000.0, 'f', 1) + u"kHz"_s;
}

QString refineDsdLabel(const QVariantList &tracks, const QString &albumFolder, const QString &label)
{
    int lowest = 0;
    int highest = 0;
    for (const QVariant &v : tracks) {
        const QVariantMap t = v.toMap();
        QString path = t.value(u"path"_s).toString();
        if (!t.value(u"dsd"_s).toBool() || path.isEmpty())
            continue;
        // Relative track paths are taken from the album folder.
        if (QFileInfo(path).isRelative())
            path = QDir(albumFolder).filePath(path);
        const int rate = readFileTags(path).sampleRate;
        // Only tracks marked dsd are read, and rates below DSD64 are ignored.
        if (rate < 2822400)
            continue;
        lowest = lowest == 0 ? rate : std::min(lowest, rate);
        highest = std::max(highest, rate);
    }
    // Rates print as multiples of 44100, so 2822400 and 11289600 give "DSD64–256". When every
    // counted rate is the same, or none was found, the label is returned unchanged.
    if (lowest > 0 && lowest != highest)
        return u"DSD%1–%2"_s.arg(lowest / 44100).arg(highest / 44100);
    return label;
}

QVariantList readBlurayAlbum(const QString &discRoot, const QFileInfo &folderInfo, QString *whyNot, const StopTest &stop)
{
    const bluray::Disc disc = bluray::readDisc(discRoot, stop ? bluray::StopPredicate(stop) : bluray::StopPredicate());
    auto fail = [whyNot](const QString &why) {
        if (whyNot)
            *whyNot = why;
        return QVariantList();
    };
    // A disc with no streams reports "stopped" when the stop test answers true, else the disc's
    // own reason.
    if (disc.streams.isEmpty())
        return fail(stop && stop() ? u"stopped"_s : bluray::whyNotPlayable(discRoot));
    int record = bluray::rememberedRecord(disc, discRoot);
    if (record < 0)
        record = 0;
    int stream = bluray::rememberedStream(disc, discRoot, record);
    // The remembered record defaults to 0. Without a remembered stream, bestStream is asked with
    // 2, and a result below 0 still fails.
    if (stream < 0)
        stream = bluray::bestStream(disc, record, 2);
    if (stream < 0)
        return fail(u"a Blu-ray with no record long enough to be one"_s);
    if (disc.streams.at(stream).tracks.isEmpty())
        return fail(u"a Blu-ray whose record has no tracks"_s);
    QString artist, title;
    splitFolderName(folderInfo.fileName(), QString(), artist, title);
    if (title.isEmpty())
        title = folderInfo.fileName();
    const QVariantList entries = blurayTrackEntries(disc, discRoot, record, stream);
    if (entries.isEmpty())
        return fail(u"a Blu-ray whose record has no tracks"_s);
    // The result is a one-element list holding the record. Names come from the folder name, and
    // the artist is tidied only when one was found.
    return {blurayRecord(discRoot, tidyOrRaw(title), artist.isEmpty() ? artist : tidyOrRaw(artist), entries)};
}

QVariantMap readDvdAudioAlbum(const QString &image, const QString &folder, const QFileInfo &, QString *whyNot)
{
    const dvdaudio::Disc disc = dvdaudio::readImage(image);
    if (disc.titleTracks.isEmpty() || disc.sets.isEmpty()) {
        if (whyNot)
            *whyNot = dvdaudio::whyNotPlayable(image);
        return {};
    }
    // Leading kind words such as "DVD-Audio", "album" or "disc" are cut from the image name before
    // the split.
    static const QRegularExpression leading(u"^(dvd[\\s._-]*audio|dvda|audio[\\s._-]*ts|album|image|disc|disk)[\\s._-]*"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trailing(
        u"[\\s._\\-\\[\\(]*(dvd[\\s._-]*audio|dvd-?a|audio[\\s._-]*dvd)[\\s._\\-\\]\\)]*$"_s,
        QRegularExpression::CaseInsensitiveOption);
    QString artist, title;
    imageNames(image, folder, leading, artist, title);
    // Trailing markers are then cut from the title, so "Title [DVD-Audio]" becomes "Title".
    title = title.remove(trailing).trimmed();
    const QVariantList entries = dvdaudioTrackEntries(disc, image);
    if (entries.isEmpty()) {
        if (whyNot)
            *whyNot = dvdaudio::whyNotPlayable(image);
        return {};
    }
    return dvdaudioRecord(image, tidyOrRaw(title), artist.isEmpty() ? artist : tidyOrRaw(artist), entries);
}

QVariantMap readCdImageAlbum(const QString &image, const QString &folder, QString *whyNot)
{
    const QList<cdimage::Track> tracks = cdimage::tracks(image);
    if (tracks.isEmpty()) {
        // The reason depends on whether a track table (.mds, .ccd or .cue) sits beside the image.
        if (whyNot)
            *whyNot = cdimage::tableFile(image).isEmpty()
                          ? u"an audio CD image with nothing beside it to say where the tracks are (.mds, .ccd or .cue)"_s
                          : u"an audio CD image whose track list could not be read"_s;
        return {};
    }
    static const QRegularExpression leading(u"^(audio\\s*cd|clonecd|image|disc|disk)[\\s._-]*"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    QString artist, title;
    imageNames(image, folder, leading, artist, title);
    return cdImageRecord(image, tidyOrRaw(title), artist.isEmpty() ? artist : tidyOrRaw(artist),
                         cdImageTrackEntries(tracks, image));
}

} // namespace quenlet::scan

namespace quenlet::names {

QString cleanFolderName(const QString &name)
{
    QString s = name;
    // Text between at-signs, square brackets and parentheses is removed in that order, so "Artist
    // [FLAC] (2001) -" is reduced to "Artist" once the trailing dash run goes.
    s.remove(QRegularExpression(u"@+[^@]*@+"_s));
    s.remove(QRegularExpression(u"\\[[^\\]]*\\]"_s));
    s.remove(QRegularExpression(u"\\([^)]*\\)"_s));
    s = s.simplified();
    // A trailing run of blanks, underscores, hyphens, en dashes or em dashes is removed.
    s.remove(QRegularExpression(u"[\\s_\\-\\x{2013}\\x{2014}]+$"_s));
    s = s.trimmed();
    // A result that isYearOrNumber accepts gives "".
    return isYearOrNumber(s) ? QString() : s;
}

QString tidyArtist(const QString &artist)
{
    static const QRegularExpression remark(
        u"\\s*[\\[(]\\s*(?:live|bootlegs?|demos?|unreleased|rarities|acoustic|unplugged|remaster(?:ed)?)\\s*[\\])]\\s*$"_s,
        QRegularExpression::CaseInsensitiveOption);
    // "Band (Live)" gives "Band". A name that is only the remark, such as "(Live)", would leave
    // nothing, so it is returned unchanged.
    const QString out = QString(artist).remove(remark).trimmed();
    return out.isEmpty() ? artist : out;
}

} // namespace quenlet::names
