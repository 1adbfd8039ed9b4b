#pragma once

// Artist keys and the tracklist summaries the scan writer and the launch repairs compare.
// artistKey and trackSearchText (with Library::fold) are stored formats: album_artist.akey,
// albums.artist_search and albums.track_search hold their results, so they never change.
// All functions are pure and may run on any thread.

#include "text/fold.h"

#include <QString>
#include <QStringList>
#include <QVariantList>


// Every non-empty track title joined with blanks, folded.
QString trackSearchText(const QVariantList &tracks);

// Summary of a tracklist's times.
struct TrackTimes
{
    int count = 0;
    QString times;        // each entry's trimmed "time", joined with ","
    bool allKnown = true; // false when some trimmed time is empty or "0:00"
};

TrackTimes trackTimes(const QVariantList &tracks);
// The same for a tracklist given as its JSON text; an unreadable or non-array text counts as empty.
TrackTimes trackTimesOfJson(const QString &json);

namespace quenlet::names {

// Whether a record's track artists make it a compilation: at least 5 entries, at least 5 different
// lead artists, and no lead artist on more than a quarter of the tracks. An empty entry stands for
// the album artist.
bool looksLikeCompilation(const QStringList &trackArtists, const QString &albumArtist);

} // namespace quenlet::names
