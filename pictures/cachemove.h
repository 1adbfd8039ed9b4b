#pragma once

// Moving the picture cache to a new home on a thread of its own. Only the cache's own names move
// (release and tag pictures, cassette sleeves, ".expect" lists, the ".sharded" marker, partial
// writes and the bucket folders); anything else the listener keeps in or beside the folder stays,
// and only folders left empty are removed.

#include <QString>
#include <QStringList>

class Library;

namespace quenlet::art {

// Whether a file name is one of the cache's own.
bool isCacheOwnName(const QString &name);
// The cache's own files under a folder (top level and its buckets), relative to it.
QStringList cacheOwnFiles(const QString &folder);

// The move thread's body: moves from → to, following each picture's file URL in the albums, then
// ends with Library::cacheMoveEnded on the GUI thread.
void runCacheMove(Library &library, const QString &from, const QString &to);

} // namespace quenlet::art
