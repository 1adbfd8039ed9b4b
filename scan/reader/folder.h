#pragma once

// The folder reader: one music folder (a root) read into album records, reusing the stored records
// of unchanged folders, holding back folders still arriving, joining disc folders, then reading the
// disc images. It writes nothing to the database.

#include "scan/records.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace quenlet::scan {

class Scanner;
struct ScanStats;
struct Walked;

// What an incremental scan knows of the stored records, by real path.
struct ReuseIndex
{
    struct Known
    {
        int trackCount = 0;
        bool isDvd = false; // the stored badge begins with "DVD"
    };
    QHash<QString, Known> known;
    // The stored album row of a folder as a list-row map with "path" set, or {} (read it from disk).
    std::function<QVariantMap(const QString &)> readUnchanged;
    // The Blu-ray record a folder's stored tracklist shows, -1 when none.
    std::function<int(const QString &)> blurayRecordOf;
};

// One call's inputs. Every pointer may be null.
struct ReadArgs
{
    QString root;
    QString fallbackGenre = QStringLiteral("Unspecified");
    const ReuseIndex *reuse = nullptr;  // null: nothing is reused (full scan, a folder added by hand)
    const Stamps *stamps = nullptr;     // stored stamps by real path; null in a full scan
    Stamps *newStamps = nullptr;        // receives the stamp of every record returned
    ScanStats *stats = nullptr;         // null: nothing counted and nothing held at the door
    const QSet<QString> *atDoor = nullptr;          // folders of the table arriving
    const QHash<QString, qint64> *storedRows = nullptr; // every albums row by real path: never held
    Walked *walked = nullptr; // the root's walk, taken over; null: the reader walks the root itself
    // Helper threads that read folders of loose files ahead of the reader: -1 picks by the cores
    // (2 to 4), 0 reads every folder on the calling thread.
    int readAhead = -1;
    // Replaces the helpers' thread start (tests of a refused start).
    std::function<bool(std::function<void()>)> startHelper;
};

// Reads the root into records (scan thread, or the caller's thread for a folder added by hand).
// Leaving the root gives an empty list; a stop ends the pass with what was read so far, joined.
QVariantList scanFolder(Scanner &scan, const ReadArgs &args);

// The stamp a Blu-ray folder or image carries for its record and that record's remembered stream.
qint64 blurayStamp(const QString &path, int record);

// The door's question for a folder about to come in: the file to hold it for, or "". The check of
// compressed files decodes them, PCM files must be zero to their end or still growing, DSD files
// keep the hollow test alone.
QString hollowCulprit(const QVariantList &entries);

} // namespace quenlet::scan
