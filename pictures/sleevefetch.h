#pragma once

// The sleeve run: identified albums without a sleeve take their release's front from the archive
// (through the metadata service), screen albums first, in batches of at most 20 with up to four
// downloads at once; an album whose release has no front takes another edition's; then the sleeves
// of box sets. Statuses go to enrich_album (art_status, art_mbid), covers to albums.cover.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>

class Library;

namespace quenlet::art {

// One album of a batch.
struct SleeveRow {
    QString dir;
    QString mbid;
    int trackCount = 0;
};

// The answer for one row, same index.
struct SleeveResult {
    QString status;  // "OK", "NONE" or empty (nothing written this batch)
    QString cover;   // the stored picture as a file URL
    QString artMbid; // the release whose front is used
    bool noArt = false;
    bool frontUnreachable = false;
};

// A release id as the outside may give it: lower-case 8-4-4-4-12 hexadecimal.
bool isCanonicalMbid(const QString &text);

// The cache file of a release's front, "mb-<MBID>.jpg" in its bucket.
QString releaseFrontPath(const QString &mbid);

// Writes the bytes as the release's front through a ".part" file; true when the front is there.
bool storeReleaseFront(const QString &mbid, const QByteArray &bytes);

// The error text of a write that waiting may cure (it speaks of "locked" or "busy").
bool isBusyError(const QString &text);

// One download worker: takes rows through the shared index until none is left or a stop flag is up.
void runSleeveWorker(Library &library, const QList<SleeveRow> &rows, QList<SleeveResult> &results,
                     std::atomic<int> &next);

// The body of the sleeve run; ends by queueing Library::finishSleeveFetch to the GUI thread.
void runSleeveFetch(Library &library);

} // namespace quenlet::art
