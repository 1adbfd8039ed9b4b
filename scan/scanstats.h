#pragma once

// The counts and lists of one scan pass, filled by the folder reader on the scan thread and read by
// the driver at the end of the pass.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quenlet::scan {

struct ScanStats
{
    // A folder held at the door, or a folder that came in marked not all here.
    struct Held
    {
        QString dir;
        QString culprit; // the hollow file's name
    };
    struct Mark
    {
        QString dir;
        QString file; // path of the broken file
        QString why;
    };

    static constexpr int listCap = 200;

    int dirs = 0;    // folders of the walk the first pass went through
    int reRead = 0;  // records read afresh
    int reused = 0;  // records reused unchanged
    int skipped = 0; // folders and images skipped, all of them
    QList<QPair<QString, QString>> skippedList; // (folder, reason), the first listCap
    int held = 0;                               // folders held at the door ("arriving count")
    qint64 probeNs = 0;                         // time spent looking for hollow files
    QList<Held> arrivingShown;                  // the first listCap held folders, for the window
    QList<Held> heldList;                       // every held folder, for the table arriving
    QStringList cameIn;                         // folders that were at the door and came in whole
    QList<Mark> notAllHere;                     // folders that waited long enough, still broken
    int unprobed = 0; // new folders that came in unprobed: the probe budget was spent

    // Counts every skip; keeps the pair while the list holds fewer than listCap.
    void skip(const QString &folder, const QString &reason)
    {
        ++skipped;
        if (skippedList.size() < listCap)
            skippedList.append({folder, reason});
    }

    void hold(const QString &folder, const QString &culprit)
    {
        ++held;
        if (arrivingShown.size() < listCap)
            arrivingShown.append({folder, culprit});
        heldList.append({folder, culprit});
    }
};

} // namespace quenlet::scan
