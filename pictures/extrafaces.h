#pragma once

// The other faces of a release (back, disc label, booklet pages) fetched when somebody looks: the
// missing ones go into the picture cache as "mb-<MBID>-<face>.jpg", each announced as it arrives.

#include <QString>
#include <QStringList>

class Library;

namespace quenlet::art {

// One of the fixed face names: "back", "disc", "p01" ... "p40".
bool isFaceName(const QString &name);

// The cache file of one extra face.
QString extraFacePath(const QString &gid, const QString &face);

// Fetches the missing faces of release gid (names, when given, are the wanted ones; else the
// release's ".expect" list), skipping those the album's tags carry; queues oneArtArrived for each
// stored face and once more with an empty name at the end. A gid that is not a canonical release id
// is refused: nothing is asked and nothing announced. Worker thread.
void runArtNow(Library &library, const QString &gid, const QStringList &names, const QString &dir);

} // namespace quenlet::art
