#pragma once

// Answers of the genre lookups of the matcher.

#include <QString>
#include <QtGlobal>

namespace quenlet::mb {

// A genre of a release's album with its share.
struct ReleaseGenre
{
    QString name;
    int share = 0;
    bool operator==(const ReleaseGenre &) const = default;
};

// A genre of another album of the same artist.
struct ArtistAlbumGenre
{
    qint64 album = 0;
    QString name;
    int share = 0;
    bool operator==(const ArtistAlbumGenre &) const = default;
};

} // namespace quenlet::mb
