#pragma once

// Releases known by the lengths of a folder's tracks (Matcher::releaseByDurations and
// Matcher::releasesByLengths live in lengthlookups.cpp) and the tests that tell how far a lengths
// verdict can be trusted. Pure functions; safe on any thread.

#include <QList>
#include <QString>

namespace quenlet::mb {

// Nearly all the tracks are within 5 s of the median length (4 in 5 or more).
bool lengthsAlike(const QList<int> &lengths);
// The verdict is a weak lengths verdict (fewer than 6 tracks or more than 5 s) and the names
// contradict the release.
bool weakLengthsContradicted(const QString &verdict, const QString &artist, const QString &title,
                             const QString &releaseArtist, const QString &releaseTitle);
// The folder's names plainly name another record than the release's.
bool namesContradict(const QString &artist, const QString &title, const QString &releaseArtist,
                     const QString &releaseTitle);

} // namespace quenlet::mb
