#pragma once

// The codes printed on a record, looked for in its folder: the barcode, the catalogue number and
// the medium its files come from. Plain functions of a folder (location key or path) or a badge;
// nothing is reported, an empty answer sends the caller to its next source.

#include <QString>

namespace quenlet {

// The first *.iso of the folder by name (hidden names left out); empty when none.
QString sacdIsoInFolder(const QString &folder);
// From the SACD image, the cue sheets, the BARCODE tag, then the text files.
QString folderBarcode(const QString &folder);
// The disc catalogue number of the folder's SACD image, else its album catalogue number.
QString sacdImageCatalogue(const QString &folder);
// which 0: a catalogue number, 1: a barcode, from the folder's .nfo/.txt/.log/.info files.
QString codeFromTextFiles(const QString &folder, int which);
// 0 unknown, 1 lossy, 2 CD quality, 3 high resolution or DSD, 4 SACD, 5 DVD-Audio, 6 Blu-ray.
int mediumOfBadge(const QString &badge);

} // namespace quenlet
