#pragma once

// Artist photographs: the faces folder beside the picture cache, a photo file per photograph name,
// resolved.json (which artist name gave which photograph, valid for one album database), the
// status of a name, and the faces jobs that resolve names and download photographs on a thread of
// their own. The album database's photograph lookups are reached only through PhotoMatcher.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class Library;

namespace quenlet::art {

// A photograph row: the Commons file name, its author and licence; an empty file means none.
struct Photo {
    QString file;
    QString author;
    QString licence;
};

// One credit of a release: the person, and the photograph linked to them (empty when none).
struct PhotoCreditRow {
    QString personMbid;
    QString name;
    Photo photo;
    bool here = false;
};

// The photograph lookups of the album database, as this layer asks them.
class PhotoMatcher
{
public:
    virtual ~PhotoMatcher() = default;
    virtual bool isOpen() const = 0;
    virtual Photo artistPhotoByName(const QString &name) = 0;
    virtual Photo artistPhotoByGid(const QByteArray &gid) = 0;
    virtual Photo photoCredit(const QString &file) = 0;
    virtual bool hasPhotos() const = 0;
    virtual QByteArray releaseArtistGid(const QStringList &mbids) = 0;
    virtual QList<PhotoCreditRow> releaseCredits(const QString &mbid, const QStringList &libraryArtists) = 0;
};

// The one guard for the album database's photograph lookups: the GUI thread's shared matcher on
// the album database in use; null when there is none or it does not open. GUI thread only.
PhotoMatcher *sharedPhotoMatcher();
// A matcher of the calling thread's own on the album database file; null when the file does not
// open.
std::unique_ptr<PhotoMatcher> openPhotoMatcher(const QString &path);

// The folder that holds the picture cache folder, followed by "/faces".
QString facesFolder();
// "f-" + SHA-1 of the photograph name + "." + its known suffix (else "jpg"), in the faces folder.
QString facePath(const QString &photo);
// The album database in use followed by "|faces=3".
QString facesStamp();
// "resolved.json" in the faces folder.
QString resolvedFile();
// The names of resolved.json when its stamp is the current one; empty otherwise.
QHash<QString, QString> readResolved();

struct PhotoStatus {
    int status = 2; // 0 found, 1 no-photo, 2 not-yet
    QString photo;
    QString author;
    QString licence;
    QString reason;
};
// What the album database says of an artist name; matcher may be null. Any thread.
PhotoStatus photoStatus(PhotoMatcher *matcher, const QSqlDatabase &db, const QString &name);

// A faces job: the album folder (or ":artists"), the photographs to download (person, photograph)
// and the names to resolve.
struct FaceJob {
    QString key;
    QList<QPair<QString, QString>> downloads;
    QStringList names;
};
struct FaceJobResult {
    int saved = 0;
    QHash<QString, QString> resolved; // found and no-photo names only
};
// The faces thread's work for one job: resolve, download, record. Worker thread.
FaceJobResult runFaceJob(Library &library, FaceJob job, PhotoMatcher *matcher = nullptr);

// The GUI thread's side: the wanted and asked sets, the resolved names, the credit cache and the
// job queue behind Library::artistFace, artistFaceCredit, fetchFaces and fetchArtistFaces.
class ArtistFaces
{
public:
    explicit ArtistFaces(Library &library);

    QString artistFace(const QString &name);
    QVariantMap artistFaceCredit(const QString &name);
    void fetchFaces(const QString &dir, int howMany);
    void fetchArtistFaces();

    void queueFaceJob(const QString &key, const QList<QPair<QString, QString>> &downloads, const QStringList &names);
    void faceJobDone(const QString &key, int saved, const QHash<QString, QString> &resolved);

    // Tests: stand in for the album database's photograph lookups of the GUI thread and the jobs.
    void setMatcherForTest(PhotoMatcher *matcher) { m_testMatcher = matcher; }
    const QSet<QString> &wantedPhotos() const { return m_wantedPhotos; }
    const QSet<QString> &wantedNames() const { return m_wantedNames; }

private:
    PhotoMatcher *matcher() const;
    void startNextFaceJob();

    Library &m_library;
    PhotoMatcher *m_testMatcher = nullptr;
    QSet<QString> m_wantedPhotos;
    QSet<QString> m_askedPhotos;
    QSet<QString> m_wantedNames;
    bool m_resolvedRead = false;
    QHash<QString, QString> m_resolved;
    QHash<QString, QVariantMap> m_credits;
    QList<FaceJob> m_queue;
    bool m_busy = false;
    QSet<QString> m_inFlight;
};

} // namespace quenlet::art
