#pragma once

// Which picture file in an album folder is the album's sleeve: ranked by its name (front, cover,
// folder ...), looked for in the folder, in picture subfolders (artwork, scans, covers ...) and, for
// a disc of a set, beside and below the set's folder. Reads folder listings and, for a file that
// would win, its first bytes; keeps no state, so any thread may call it.

#include <QString>
#include <QStringList>

namespace quenlet::art {

// The picture subfolder names, compared with the lower-cased folder name.
const QStringList &artFolderNames();

// The rank of a picture by its lower-cased file name: "thumb" 0, "front" 100, "cover" 90,
// "folder" 80, booklet pages 10, "back" 6, disc labels 5, anything else 20.
int pictureNameRank(const QString &lowerName);
// A lower-cased name of a .jpg, .jpeg or .png file that is not hidden and not a track's own
// picture ("01 intro.flac.jpg").
bool isPictureName(const QString &lowerName);
// False only for a file that opens and holds no picture an image reader recognises.
bool opensAsPicture(const QString &path);
// The disc number a name speaks of ("CD 02" 2, "Live (disc 3)" 3), or -1; ranges ("cd1-2") give -1.
int discNumberOf(const QString &name);

// The best picture directly in the folder, for disc number disc (-1: any disc); "" when none.
// rank receives the winning rank, -1 when there is none.
QString bestPictureIn(const QString &folder, int disc, int *rank = nullptr);
// The same over the folder and maxDepth levels below it; a higher rank below wins, ties stay with
// the shallower, earlier find.
QString bestPictureBelow(const QString &folder, int maxDepth, int depth, int disc);

// The absolute path of the album folder's sleeve picture, or "" when it has none. Never fails.
QString folderCover(const QString &folder);

// Whether a picture file lies directly in the folder or directly in one of its subfolders whose
// name does not begin with ".".
bool hasPicturesNear(const QString &folder);

} // namespace quenlet::art
