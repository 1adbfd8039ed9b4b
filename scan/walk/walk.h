#pragma once

// The root walk: which folders a music folder holds, which of them hold music and which look like
// discs. It lists directories only and never opens a file.

#include <QFileInfoList>
#include <QHash>
#include <QString>
#include <QStringList>

namespace quenlet::scan {

class Scanner;

// A folder with a BDMV subfolder or disc-image files (mdf, img, bin, iso; sorted by file name).
struct DiscFolder
{
    bool hasBdmv = false;
    QFileInfoList images;
};

// One root's walk.
struct Walked
{
    QStringList folders;                     // the root and every folder under it, cleaned absolute paths
    QHash<QString, QString> albumFolders;    // folder with music -> its leading suffix
    QHash<QString, DiscFolder> discFolders;  // folders that look like discs
    // Each album folder's audio files in entry code-unit order (the reader's natural order is its own).
    QHash<QString, QFileInfoList> files;
};

// The roots to walk, in the order given: blank entries and folders inside another listed folder go,
// and a folder listed twice (after QDir::cleanPath) is kept once. Paths compare case-sensitively.
QStringList outermostRoots(const QStringList &folders);

// The leading format of a folder's files: "iso" when any is an ISO image, else the first of "dsf" or
// "dff", else "flac", else "wav", else the first other audio suffix. False, and suffix untouched,
// when none of the files is one of these.
bool leadingSuffix(const QFileInfoList &files, QString &suffix);

// How well a picture file names a folder's sleeve: 5 cover, 4 folder, 3 front, 2 albumart, 1 album
// (base name, any case) for a jpg, jpeg or png file of more than 2048 bytes and at most 1.5 MiB;
// 0 for anything else.
int coverNameRank(const QFileInfo &file);

// Walks one root (a cleaned absolute path) into out. True when it went to the end; false when the
// scan was stopped or the listener left the root (out then holds what was found so far). Scan thread.
bool walkRoot(Scanner &scan, const QString &root, Walked &out);

} // namespace quenlet::scan
