#pragma once

// Repairs of sleeves that do not open. A damaged picture in the program's cache is taken off
// every record that uses it and removed, so that it is fetched or taken from the music files
// again; a music-folder file whose content is no picture is only forgotten by the records and
// never touched. Each address is repaired at most three times (counted in meta across runs).
// The jobs run on the serial pool and answer on the GUI thread; when the Library is gone the
// answer is dropped.

#include <QPointer>
#include <QString>

class Library;

namespace quenlet::art {

// The meta key of an address's try count.
QString coverRepairKey(const QString &stored);

void repairCachedCover(QPointer<Library> library, const QString &dbPath, const QString &stored, const QString &path);
void forgetFolderCover(QPointer<Library> library, const QString &dbPath, const QString &stored, const QString &path);

// Starts the matching job on quenlet::serialPool. GUI thread.
void startCoverRepair(Library &library, const QString &stored, const QString &path, bool cached);

} // namespace quenlet::art
