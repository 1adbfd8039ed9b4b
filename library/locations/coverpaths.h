#pragma once

// The picture cache's layout and the stored form of a cover address. A release picture lies in a
// two-character bucket of the cache folder; a stored cover is "cache:" and the path inside the
// cache folder, a location key for a picture inside a music folder, or the text as given.
// Safe on any thread.

#include <QList>
#include <QString>

#include <functional>

namespace quenlet::cache {

// The file-name pattern of a picture folder. Sleeves is never a root's kind: it is the pattern
// inside the buckets of a Covers root.
enum Kind { Covers = 0, Faces = 1, Thumbs = 2, Sleeves = 3 };

// One picture folder known to the space guard and the sweep.
struct Root {
    QString path;
    int kind = Covers;

    // Told each matching file: its clean absolute path, size, last change (ms since the epoch) and
    // whether it is a partial write.
    using FileAction = std::function<void(const QString &path, qint64 size, qint64 modifiedMs, bool isPart)>;

    // Visits the root's files (for Covers also its two-character buckets) that match the folder's
    // pattern. The stop test, when given, is asked before each folder and at every 256th file;
    // false when it ended the walk.
    bool walk(const std::function<bool()> &stop, const FileAction &action) const;
    // Adds the size of every matching file, partial ones included, to total.
    bool totalBytes(const std::function<bool()> &stop, qint64 &total) const;
};

} // namespace quenlet::cache

namespace quenlet::art {

// The cache folder, "/", the bucket of the name (its characters 3 and 4, lower-cased), "/", the
// name and the suffix.
QString shardedPath(const QString &name, const QString &suffix);
// The sharded path when a file is there; otherwise, while a cache move is leaving a folder, the
// same place in that folder (not tested for a file); otherwise the sharded path.
QString existingShardedPath(const QString &name, const QString &suffix);
// Creates the folder of the file with its parents; true when it exists afterwards.
bool ensureFolderOf(const QString &filePath);

// The picture folders, in this order: the cache folder (Covers), the faces folder beside it
// (Faces) and the thumbnail folder beside the library database (Thumbs).
QList<cache::Root> pictureFolders();
// Whether a bare file name matches the pattern of a kind (0 cassette sleeves, 1 faces, 3 release
// pictures, anything else thumbnails); on a match *isPart tells a partial write.
bool cacheFileKind(int kind, const QString &name, bool *isPart = nullptr);

// The form in which a cover is stored: a file (path or file URL) inside the cache folder, or the
// folder a cache move is leaving, becomes "cache:<rest>"; one under an anchor becomes its key;
// everything else comes back as given.
QString storedCoverForm(const QString &text);

} // namespace quenlet::art
