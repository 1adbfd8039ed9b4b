#pragma once

// Reading the names a music file carries, and writing names into it. Both open the file through
// TagLib on the calling thread; neither keeps state.

#include <QString>

#include <optional>

namespace quenlet::scan {

// The tags of one file. Texts are trimmed and repaired for their character set.
struct FileTags
{
    QString artist;      // the ALBUMARTIST property when not empty, else the track artist
    QString album;
    QString genre;
    QString title;
    QString trackArtist; // the tag's own artist
    QString albumArtist; // the ALBUMARTIST property, empty when the file has none
    int sampleRate = 0;  // Hz, 0 when unknown
    bool alac = false;   // an MP4 file holding ALAC
};

// Empty texts and zeros for a file that cannot be read.
FileTags readFileTags(const QString &path);

} // namespace quenlet::scan

namespace quenlet::tags {

// Writes album, artist and genre into the file's tag, the title only with titleFlag, then
// "ALBUMARTIST": absent album artist → the artist; empty → erased; else that text. An absent genre
// leaves the file's genre as it is. False when the file does not open, has no tag or does not save.
bool writeFileTags(const QString &path, const QString &album, const QString &artist,
                   const std::optional<QString> &genre, const QString &title, bool titleFlag,
                   const std::optional<QString> &albumArtist = std::nullopt);

} // namespace quenlet::tags
