#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace quenlet {

// One track tied to a work; becomes one track_composition row.
struct TrackWork
{
    int idx = 0;              // 0-based position in the record's tracklist
    qint64 composition = 0;   // the track's own composition (a movement stays a movement)
    qint64 canon = 0;         // that composition's canonical id
    qint64 grp = 0;           // the work the track is grouped under on this record; 0 until grouped
    QString composer;         // artist key of the composer, empty when unknown
};

// One work of a record; becomes one album_composition row.
struct AlbumWork
{
    qint64 composition = 0;
    qint64 canon = 0;
    QString title;
    QString catno;
    QString composer;
    QString composerName;
    int partsHere = 0;
    int partsAll = 1;
    int firstIdx = 0;
    int lastIdx = 0;
    bool own = false;
    bool classical = false;
};

// One record's works, ready for Library::writeCompositions.
struct WorksItem
{
    qint64 album = 0;
    QString perf; // performance key stored on every row of the record
    QList<TrackWork> tracks;
    QList<AlbumWork> works;
};

// The order of two rows of the work albums answer: complete first, then more works, then older
// (no year last).
bool worksOrder(const QVariantMap &a, const QVariantMap &b);

} // namespace quenlet
