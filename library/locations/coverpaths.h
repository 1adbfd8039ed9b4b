#pragma once

// The picture cache's layout and the stored form of a cover address. A release picture lies in a
// two-character bucket of the cache folder; a stored cover is "cache:" and the path inside the
// cache folder, a location key for a picture inside a music folder, or the text as given.
// Safe on any thread.

#include <QString>

namespace quenlet::art {

// The cache folder, "/", the bucket of the name (its characters 3 and 4, lower-cased), "/", the
// name and the suffix.
QString shardedPath(const QString &name, const QString &suffix);

// The form in which a cover is stored: a file (path or file URL) inside the cache folder, or the
// folder a cache move is leaving, becomes "cache:<rest>"; one under an anchor becomes its key;
// everything else comes back as given.
QString storedCoverForm(const QString &text);

} // namespace quenlet::art
