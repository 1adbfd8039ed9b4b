#pragma once

// The identification run: every album of the library without a verdict gets one against the album
// database in use, the quick pass over folders a scan has just read, and the readiness of the album
// database's indexes before either. Installed behind Library at start-up (library/identifywork.h).

#include <QString>

class Library;

namespace quenlet {

// 0 settled, 1 still being written, 2 damaged and untouched for over a week.
enum FolderWriteState { FolderSettled = 0, FolderBeingWritten = 1, FolderDamagedLongAgo = 2 };

// The write state of a record's folder (a location key or a path); *culprit names the unfinished or
// damaged file when the check names one.
FolderWriteState folderWriteState(const QString &folderKey, int probes, QString *culprit = nullptr);

namespace mb {

// Start-up: Library's identification members reach the run from now on.
void installIdentify(Library &library);

} // namespace mb
} // namespace quenlet
