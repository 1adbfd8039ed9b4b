/*
 * Implements the Library's PictureWork interface by forwarding each call, with the Library it was
 * built for, to the art module's free functions, and hands this implementation to the Library
 * through install. The only state it keeps beyond the Library reference is the ArtistFaces object
 * used on the GUI thread. The crate jobs run on the global thread pool and receive only a guarded
 * Library pointer and the database path, never this object.
 */
#include "pictures/install.h"

#include "library/db.h"
#include "library/library.h"
#include "library/picturework.h"
#include "pictures/artistphotos.h"
#include "pictures/cachemove.h"
#include "pictures/cachespace.h"
#include "pictures/cachesweep.h"
#include "pictures/coverrepair.h"
#include "pictures/coverfill.h"
#include "pictures/crates.h"
#include "pictures/extrafaces.h"
#include "pictures/folderart.h"
#include "pictures/sleevefetch.h"

#include <QThreadPool>

#include <memory>

namespace quenlet::pictures {

namespace {

class Pictures final : public PictureWork
{
public:
    explicit Pictures(Library &library)
        : m_library(library)
        , m_faces(library)
    {
    }

    QVariantMap folderArt(const QString &dir, const QSqlDatabase &db) override { return art::folderArt(dir, db); }

    // The interface name speaks of folders, but the call goes to fillCoversFromTags; again and
    // looked pass through unchanged.
    int fillCoversFromFolders(const QSqlDatabase &db, bool again, int *looked) override
    {
        return art::fillCoversFromTags(m_library, db, again, looked);
    }

    void runSleeveFetch() override { art::runSleeveFetch(m_library); }

    void runArtNow(const QString &gid, const QStringList &names, const QString &dir) override
    {
        art::runArtNow(m_library, gid, names, dir);
    }

    QString artistFace(const QString &name) override { return m_faces.artistFace(name); }
    QVariantMap artistFaceCredit(const QString &name) override { return m_faces.artistFaceCredit(name); }
    void fetchFaces(const QString &dir, int howMany) override { m_faces.fetchFaces(dir, howMany); }
    void fetchArtistFaces() override { m_faces.fetchArtistFaces(); }

    void runCacheSweep(const QList<cache::Root> &roots) override { art::runCacheSweep(m_library, roots); }
    void startCoverRepair(const QString &stored, const QString &path, bool cached) override
    {
        art::startCoverRepair(m_library, stored, path, cached);
    }
    QVariantMap cacheInfo(qint64 files, qint64 bytes) override { return art::cacheInfo(files, bytes); }
    QVariantList storageVolumes(qint64 bytes) const override { return art::storageVolumes(bytes); }
    void runCacheMove(const QString &from, const QString &to) override { art::runCacheMove(m_library, from, to); }
    void startCrateJob(qint64 day) override
    {
        // A QPointer becomes null when the Library is destroyed, so the pooled job can tell
        // instead of holding a dangling reference. The database path is read here on the calling
        // thread and copied into the job.
        QPointer<Library> guarded(&m_library);
        const QString dbPath = libraryDbPath();
        QThreadPool::globalInstance()->start([guarded, dbPath, day] { art::crateFrontsJob(guarded, dbPath, day); });
    }
    void startArtistCrateJob(const QString &name, qint64 day) override
    {
        QPointer<Library> guarded(&m_library);
        const QString dbPath = libraryDbPath();
        QThreadPool::globalInstance()->start(
            [guarded, name, day, dbPath] { art::artistCrateJob(guarded, name, day, dbPath); });
    }

private:
    // install hands this object to the Library through a unique_ptr, so the reference names its
    // owner.
    Library &m_library;
    art::ArtistFaces m_faces; // GUI thread
};

} // namespace

// Each call builds a new Pictures for this Library and passes ownership in.
void install(Library &library)
{
    library.installPictureWork(std::make_unique<Pictures>(library));
}

} // namespace quenlet::pictures
