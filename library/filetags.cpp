/*
 * Reads a file's names into FileTags and writes names back, each through one TagLibFile opened on
 * the path. Reading trims every text and repairs its character set, using the script that
 * dominates the path as the hint. A non-empty ALBUMARTIST then replaces artist, while trackArtist
 * keeps the tag's own artist. Writing changes nothing on disk until save.
 */
#include "library/filetags.h"

#include "text/scantext.h"
#include "library/taglibfile.h"

namespace quenlet::scan {

FileTags readFileTags(const QString &path)
{
    FileTags tags;
    const tags::TagLibFile file(path);
    if (!file.isOpen())
        return tags;
    const text::Script hint = text::dominantScript(path);
    const auto clean = [hint](const QString &value) { return text::repairMojibake(value.trimmed(), hint); };
    if (file.hasTag()) {
        tags.artist = clean(file.artist());
        tags.album = clean(file.album());
        tags.genre = clean(file.genre());
        tags.title = clean(file.title());
        // Copied here, before the ALBUMARTIST check below can replace artist.
        tags.trackArtist = tags.artist;
    }
    const QStringList albumArtist = file.property(QStringLiteral("ALBUMARTIST"));
    if (!albumArtist.isEmpty()) {
        const QString value = clean(albumArtist.first());
        if (!value.isEmpty()) {
            tags.artist = value;
            tags.albumArtist = value;
        }
    }
    // Sample rate and ALAC are read even when the file has no tag.
    tags.sampleRate = file.sampleRate();
    tags.alac = file.isAlac();
    return tags;
}

} // namespace quenlet::scan

namespace quenlet::tags {

bool writeFileTags(const QString &path, const QString &album, const QString &artist,
                   const std::optional<QString> &genre, const QString &title, bool titleFlag,
                   const std::optional<QString> &albumArtist)
{
    TagLibFile file(path);
    if (!file.isOpen() || !file.hasTag())
        return false;
    file.setAlbum(album);
    file.setArtist(artist);
    if (genre)
        file.setGenre(*genre);
    if (titleFlag)
        file.setTitle(title);
    const QString albumArtistKey = QStringLiteral("ALBUMARTIST");
    if (!albumArtist)
        file.setProperty(albumArtistKey, {artist});
    else if (albumArtist->isEmpty())
        file.setProperty(albumArtistKey, {});
    else
        file.setProperty(albumArtistKey, {*albumArtist});
    // The setters only stage changes; this save's answer is the result.
    return file.save();
}

} // namespace quenlet::tags
