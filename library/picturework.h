#pragma once

// The picture work behind Library. Sleeves and the other faces of a record are read by the pictures
// layer, which sits above the library store, so the Library members that need it (folder pictures,
// the sleeve fill after a scan) are thin forwarders to the object the pictures layer installs at
// start-up (quenlet::pictures::install). Without one they answer the "not available" form: an empty
// answer and one warning in the log. Also the sleeve fetcher's run, the extra faces and the artist
// photos.

#include "library/locations/coverpaths.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QSqlDatabase;

namespace quenlet {

class PictureWork
{
public:
    virtual ~PictureWork() = default;

    // The other faces of a record (disc, back, booklet pages, the release's pending kinds) from its
    // folder, the tag pictures in the cache and the downloaded faces. dir is the record's stored key
    // or path; db is the calling thread's open connection (or a closed one: then the release is not
    // looked up). Any thread.
    virtual QVariantMap folderArt(const QString &dir, const QSqlDatabase &db) = 0;

    // Gives every record without a sleeve (or with an earlier tag sleeve) the front picture of its
    // first audio file's tags and marks it probed. db is the scan thread's open connection; again
    // clears the marks first (a full scan). *looked gets the records reached; answers the sleeves
    // written.
    virtual int fillCoversFromFolders(const QSqlDatabase &db, bool again, int *looked) = 0;

    // The body of the sleeve run (the CoverDownload worker): batches of waiting albums, other
    // editions and box sleeves; ends by queueing Library::finishSleeveFetch. Worker thread.
    virtual void runSleeveFetch() {}

    // The missing extra faces of release gid (names limits them; dir names the album whose tags
    // may carry some), each announced with oneArtArrived. The FetchNow worker.
    virtual void runArtNow(const QString &, const QStringList &, const QString &) {}

    // Artist photos and the faces thread; GUI thread. The defaults do nothing (a stand-in's form).
    virtual QString artistFace(const QString &) { return {}; }
    virtual QVariantMap artistFaceCredit(const QString &) { return {}; }
    virtual void fetchFaces(const QString &, int) {}
    virtual void fetchArtistFaces() {}

    // The picture cache sweep's thread body over the picture folders taken on the GUI thread; ends
    // with Library::sweepEnded. Sweep thread.
    virtual void runCacheSweep(const QList<cache::Root> &) {}
    // Starts the repair of a picture that does not open on the serial pool: a cache picture
    // (cached) is taken off its records and removed, a music-folder picture that is no picture is
    // only forgotten by its records. GUI thread.
    virtual void startCoverRepair(const QString &, const QString &, bool) {}
    // The cache information map and the offered disks of the settings screen, from the last
    // measurement's counts. GUI thread.
    virtual QVariantMap cacheInfo(qint64, qint64) { return {}; }
    virtual QVariantList storageVolumes(qint64) const { return {}; }
    // The cache move thread's body, from the folder being left to the cache folder. Move thread.
    virtual void runCacheMove(const QString &, const QString &) {}
    // Starts the crate choice for the day on the global pool; it answers Library::cratesArrived.
    virtual void startCrateJob(qint64) {}
    // Starts the day's fan of a compilation name on the global pool; it answers
    // Library::artistCrateArrived.
    virtual void startArtistCrateJob(const QString &, qint64) {}
};

} // namespace quenlet
