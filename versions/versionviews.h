#pragma once

// The versions views of a record: the list of the versions of its family (one row per version or
// per sound of a disc, grouped by edition), the box of different albums a disc belongs to, and the
// versions answer that joins them with the discs of its set and the record page's badge. Read only,
// on the caller's thread with its own connection and matcher (may be null); every failure gives a
// smaller answer. The only shared state is the cache of the sounds read from discs.

#include "library/versionnotes.h"
#include "scan/badges.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSqlDatabase;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::ways {
// One sound of a disc, as the disc readers' badge lines give it (index -1 and no key: a placeholder).
using DiscWay = names::WayLine;
}

namespace quenlet::family {

// One candidate version of a family (the lengths and part range are the compared part).
struct Version : VersionLengths
{
    QString dir;
    QString badge;
    QString title;
    int trackCount = 0;
    bool face = false;
    QString soundprint;
    int partOf = 0;
    int boxPart = 0;
    QString boxMbid;
    int ways = 1;
    bool playable = true;
    QJsonObject firstTrack;
    bool starred = false;
    QString starredWay;
    QStringList alsoAt;
    QVariantMap edition;
    QString wayKind;
    QString wayDisc;
    int wayRecord = 0;
    QList<ways::DiscWay> discWays;
};

// The versions list of the folder's family (keys "groups", "count", "separated", or only "apart").
// Quick mode (full false) reads no disc and sets *more (when given) when the full mode would add the
// sounds of a DVD or Blu-ray disc.
QVariantMap versionsOfFamily(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full, bool *more,
                             const QString &boxAlbum);

// The box of different albums the folder is one disc of ({title, discs, cds}), empty when none.
// *ownFamily (when given): the record's work id is its family.
QVariantMap boxContents(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool *ownFamily);

// The versions answer: versionsOfFamily with "box", "partOf", "cdsApart", "discDirs", "badgeKind"
// and "badgeN" added.
QVariantMap versionsCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full, bool *more);

// The sounds of a DVD-Audio ("dvda") or Blu-ray ("bd") disc at `path` (record `record` of a Blu-ray),
// from the process-wide cache or read now. An empty answer (drive gone, unreadable) is not cached, so
// the next call reads again; a cache past 256 discs is emptied before the next insert.
QList<ways::DiscWay> discWays(const QString &kind, const QString &path, int record);
// The disc sounds cache (tests): entries now, and emptying it.
int discWaysCached();
void clearDiscWays();

} // namespace quenlet::family
