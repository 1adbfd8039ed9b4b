/*
 * Resolves artist names to photograph files through the album database and downloads those
 * photographs into the faces folder. On the GUI thread, ArtistFaces answers from an in-memory map
 * that is seeded once from resolved.json. It collects unresolved names, and photographs not yet on
 * disk, into bounded wanted sets, which fetchArtistFaces and fetchFaces turn into FaceJobs. The
 * jobs run one at a time on a Library worker through runFaceJob. runFaceJob settles names with
 * photoStatus on a read-only library connection, downloads the photographs and merges the names
 * into resolved.json. faceJobDone, posted back to the Library's thread, clears the job's in-flight
 * key, starts the next job, merges the names and emits facesReady.
 */
#include "pictures/artistphotos.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/people.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "core/desktop/crashstack.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/library.h"
#include "library/pictureroom.h"
#include "pictures/fetch/politefetch.h"
#include "pictures/partwrite.h"
#include "pictures/tagpictures.h"
#include "text/fold.h"
#include "text/variousartists.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QSqlQuery>
#include <QUrl>

#include <thread>

namespace quenlet::art {

namespace {

// The cap on each wanted set, so that scrolling past many unresolved artists cannot grow the sets
// without bound.
constexpr int wantedMost = 64;
// The width asked of the photo services for every download.
constexpr int photoWidth = 200;
// The time budget in milliseconds given to politeGet for each photograph.
constexpr int budgetMs = 35000;

// The in-flight key of jobs queued by fetchArtistFaces; jobs from fetchFaces use the album folder
// instead.
const QString artistsKey = QStringLiteral(":artists");

// Writes the bytes over the photo file through a ".part" file; true when the rename succeeded.
bool storePhoto(const QString &path, const QByteArray &bytes)
{
    return writeThroughPart(path, bytes);
}

// The stored names are read back first, so this job's entries override them only where names
// match. readResolved returns nothing under a different stamp, so a rewrite drops entries made for
// another album database. QSaveFile replaces the file only on commit, so no reader sees a
// half-written file.
void writeResolved(const QHash<QString, QString> &result)
{
    QJsonObject names;
    const QHash<QString, QString> before = readResolved();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        names.insert(it.key(), it.value());
    for (auto it = result.cbegin(); it != result.cend(); ++it)
        names.insert(it.key(), it.value());
    QDir().mkpath(facesFolder());
    QSaveFile file(resolvedFile());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("db"), facesStamp()}, {QStringLiteral("names"), names}})
                   .toJson(QJsonDocument::Compact));
    file.commit();
}

} // namespace

namespace {

Photo fromMb(const mb::Photo &p)
{
    return {p.file, p.author, p.licence};
}

// The album database's people lookups as this layer asks them.
class AlbumDbPhotos final : public PhotoMatcher
{
public:
    explicit AlbumDbPhotos(const QString &path) : m_matcher(path) {}

    bool isOpen() const override { return m_matcher.isOpen(); }
    QString path() const { return m_matcher.path(); }
    Photo artistPhotoByName(const QString &name) override { return fromMb(m_matcher.artistPhotoByName(name)); }
    Photo artistPhotoByGid(const QByteArray &gid) override { return fromMb(m_matcher.artistPhotoByGid(gid)); }
    Photo photoCredit(const QString &file) override { return fromMb(m_matcher.photoCredit(file)); }
    bool hasPhotos() const override { return m_matcher.hasPhotos(); }
    QByteArray releaseArtistGid(const QStringList &mbids) override { return m_matcher.releaseArtistGid(mbids); }
    QList<PhotoCreditRow> releaseCredits(const QString &mbid, const QStringList &libraryArtists) override
    {
        // Counts how many of the library's artist entries fold to each name. The counts are passed
        // only when the list is non-empty, and a credit counts as here when its libraryAlbums is
        // above zero.
        QHash<QString, int> albums;
        for (const QString &artist : libraryArtists)
            ++albums[mb::foldName(artist)];
        QList<PhotoCreditRow> rows;
        for (const mb::Credit &c : m_matcher.creditsByMbid(mbid, libraryArtists.isEmpty() ? nullptr : &albums))
            rows.append({c.gid, c.name, {c.photoFile, c.photoAuthor, c.photoLicence}, c.libraryAlbums > 0});
        return rows;
    }

private:
    mb::Matcher m_matcher;
};

} // namespace

PhotoMatcher *sharedPhotoMatcher()
{
    // The GUI thread's matcher, opened again when another album database comes into use.
    static std::unique_ptr<AlbumDbPhotos> shared;
    const QString path = mb::currentDatabasePath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        shared.reset();
        return nullptr;
    }
    if (!shared || shared->path() != path)
        shared = std::make_unique<AlbumDbPhotos>(path);
    // A matcher that did not open stays cached for its path, so later calls return null without
    // opening it again.
    return shared->isOpen() ? shared.get() : nullptr;
}

std::unique_ptr<PhotoMatcher> openPhotoMatcher(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    auto own = std::make_unique<AlbumDbPhotos>(path);
    if (!own->isOpen())
        return nullptr;
    return own;
}

QString facesFolder()
{
    return QFileInfo(coversDir()).absolutePath() + QStringLiteral("/faces");
}

// Example: "Portrait.JPG" gets the suffix "jpg", while "x.bmp" and a name with no dot both fall
// back to "jpg". The hash covers the whole name, suffix included.
QString facePath(const QString &photo)
{
    static const QStringList known = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("webp"), QStringLiteral("gif"),  QStringLiteral("tif"),
                                      QStringLiteral("tiff"), QStringLiteral("svg")};
    const int dot = photo.lastIndexOf(QLatin1Char('.'));
    QString suffix = dot >= 0 ? photo.mid(dot + 1).toLower() : QString();
    if (!known.contains(suffix))
        suffix = QStringLiteral("jpg");
    const QByteArray sha = QCryptographicHash::hash(photo.toUtf8(), QCryptographicHash::Sha1).toHex();
    return facesFolder() + QStringLiteral("/f-") + QString::fromLatin1(sha) + QLatin1Char('.') + suffix;
}

QString facesStamp()
{
    // A change of database path or of this suffix makes readResolved ignore the stored file.
    return mb::currentDatabasePath() + QStringLiteral("|faces=3");
}

QString resolvedFile()
{
    return facesFolder() + QStringLiteral("/resolved.json");
}

QHash<QString, QString> readResolved()
{
    QHash<QString, QString> names;
    QFile file(resolvedFile());
    if (!file.open(QIODevice::ReadOnly))
        return names;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    // A missing file, bad JSON or another stamp all give an empty map, so every name is resolved
    // again.
    if (o.value(QStringLiteral("db")).toString() != facesStamp())
        return names;
    const QJsonObject stored = o.value(QStringLiteral("names")).toObject();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        names.insert(it.key(), it.value().toString());
    return names;
}

// The name is looked up first, then through the artist gid of up to 40 matched releases whose
// artist key equals the name's. Status 2 means the database cannot say yet: no matcher, no matched
// albums, or no photograph table. Status 1 means a compilation name, or photographs exist but none
// fits.
PhotoStatus photoStatus(PhotoMatcher *matcher, const QSqlDatabase &db, const QString &name)
{
    if (names::isVariousArtists(name))
        return {1, {}, {}, {}, QString::fromUtf8("no-photo (συλλογή)")};
    if (!matcher || !matcher->isOpen())
        return {2, {}, {}, {}, QString::fromUtf8("not-yet (η βάση MusicBrainz δεν είναι εδώ ΑΚΟΜΗ)")};
    Photo photo = matcher->artistPhotoByName(name);
    if (photo.file.isEmpty()) {
        QStringList mbids;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT e.mbid FROM enrich_album e JOIN albums a ON a.dir=e.dir WHERE "
                                 "a.artist_search=? AND e.mbid IS NOT NULL LIMIT 40"));
        // artist_search holds the artist key, so the name is bound in that form.
        q.addBindValue(artistKey(name));
        if (q.exec()) {
            while (q.next())
                mbids << q.value(0).toString();
        }
        if (mbids.isEmpty())
            return {2, {}, {}, {}, QString::fromUtf8("not-yet (το όνομα σώπασε και οι δίσκοι δεν έχουν ταυτιστεί ακόμη)")};
        const QByteArray gid = matcher->releaseArtistGid(mbids);
        if (!gid.isEmpty())
            photo = matcher->artistPhotoByGid(gid);
    }
    if (photo.file.isEmpty()) {
        if (matcher->hasPhotos())
            return {1, {}, {}, {}, QString::fromUtf8("no-photo (ούτε όνομα ούτε ταυτότητα)")};
        return {2, {}, {}, {}, QString::fromUtf8("not-yet (η βάση δεν έχει ΚΑΘΟΛΟΥ πίνακα φωτογραφιών)")};
    }
    return {0, photo.file, photo.author, photo.licence, QStringLiteral("found")};
}

FaceJobResult runFaceJob(Library &library, FaceJob job, PhotoMatcher *matcher)
{
    reserveCrashStack();
    backgroundPriority();
    FaceJobResult result;
    if (!job.names.isEmpty()) {
        std::unique_ptr<PhotoMatcher> own;
        // Without a matcher the job opens its own for this thread. It may stay null, and
        // photoStatus then reports not-yet for every name.
        if (!matcher) {
            const QString path = mb::currentDatabasePath();
            if (!path.isEmpty() && QFileInfo::exists(path)) {
                own = openPhotoMatcher(path);
                if (own && !own->isOpen())
                    own.reset();
            }
            matcher = own.get();
        }
        // The inner scope destroys the db handle before removeDatabase; otherwise Qt reports the
        // connection as still in use.
        const QString name = QStringLiteral("quenlet_faces");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(libraryDbPath());
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (openDatabase(db, 8000)) {
                for (const QString &artist : std::as_const(job.names)) {
                    if (library.fetchStopped())
                        break;
                    const PhotoStatus status = photoStatus(matcher, db, artist);
                    // A name the database cannot settle yet stays out, so a later run asks again.
                    if (status.status == 2)
                        continue;
                    // No-photo names are recorded with an empty photograph, so artistFace finds
                    // them in m_resolved and returns at once, without asking the matcher.
                    const QString photo = status.status == 0 ? status.photo : QString();
                    result.resolved.insert(artist, photo);
                    // The cap of 24 counts downloads the caller queued: with 12 already queued,
                    // names can add at most 12 more.
                    if (!photo.isEmpty() && !QFileInfo::exists(facePath(photo)) && job.downloads.size() < 24)
                        job.downloads.append({QString(), photo});
                }
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    QNetworkAccessManager manager;
    // Without room no download is tried, but the resolved names are still written.
    if (!roomForPictures(facesFolder()))
        job.downloads.clear();
    for (const auto &download : std::as_const(job.downloads)) {
        const QString &photo = download.second;
        const QByteArray bytes = politeGet(manager, servicePhotoUrl(photo, photoWidth), commonsPhotoUrl(photo, photoWidth),
                                           budgetMs, library.fetchStopFlag());
        // Bytes that do not decode as a picture, such as a failed or stopped fetch, are neither
        // stored nor followed by the pause.
        if (!isDecodablePicture(bytes))
            continue;
        if (storePhoto(facePath(photo), bytes))
            ++result.saved;
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    // Skipped after a stop, so a stopped run leaves resolved.json as it was.
    if (!result.resolved.isEmpty() && !library.fetchStopped())
        writeResolved(result.resolved);
    return result;
}

ArtistFaces::ArtistFaces(Library &library)
    : m_library(library)
{
}

PhotoMatcher *ArtistFaces::matcher() const
{
    // The test matcher takes precedence over the shared one.
    return m_testMatcher ? m_testMatcher : sharedPhotoMatcher();
}

QString ArtistFaces::artistFace(const QString &name)
{
    if (name.isEmpty() || names::isVariousArtists(name))
        return QString();
    // resolved.json is read only on the first call; later results arrive through faceJobDone.
    if (!m_resolvedRead) {
        m_resolvedRead = true;
        const QHash<QString, QString> stored = readResolved();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            m_resolved.insert(it.key(), it.value());
    }
    QString photo;
    // A known name with an empty photograph is a settled no-photo and gives an empty result at
    // once.
    const auto known = m_resolved.constFind(name);
    if (known != m_resolved.cend()) {
        photo = known.value();
    } else {
        PhotoMatcher *m = matcher();
        if (!m)
            return QString();
        photo = m->artistPhotoByName(name).file;
        // The name is not cached here, so each later call asks the matcher again until a job
        // settles it through photoStatus's release fallback.
        if (photo.isEmpty()) {
            if (m_wantedNames.size() < wantedMost)
                m_wantedNames.insert(name);
            return QString();
        }
        m_resolved.insert(name, photo);
    }
    if (photo.isEmpty())
        return QString();
    const QString path = facePath(photo);
    if (QFileInfo::exists(path))
        return QUrl::fromLocalFile(path).toString();
    // A photograph already handed to a job is not wanted again in this session, even when its
    // download failed.
    if (!m_askedPhotos.contains(photo) && m_wantedPhotos.size() < wantedMost)
        m_wantedPhotos.insert(photo);
    return QString();
}

QVariantMap ArtistFaces::artistFaceCredit(const QString &name)
{
    // Only a face that is on disk gets a credit; artistFace also fills m_resolved on first use.
    if (artistFace(name).isEmpty())
        return {};
    const QString photo = m_resolved.value(name);
    if (photo.isEmpty())
        return {};
    const auto cached = m_credits.constFind(photo);
    if (cached != m_credits.cend())
        return cached.value();
    PhotoMatcher *m = matcher();
    if (!m)
        return {};
    Photo p = m->artistPhotoByName(name);
    // The by-name row is reused when it names the same file. Otherwise, as for a name resolved
    // through a release, the credit is looked up by file. An empty credit is cached too.
    if (p.file != photo)
        p = m->photoCredit(photo);
    QVariantMap credit;
    if (!p.file.isEmpty())
        credit = {{QStringLiteral("author"), p.author}, {QStringLiteral("licence"), p.licence}};
    m_credits.insert(photo, credit);
    return credit;
}

void ArtistFaces::fetchFaces(const QString &dir, int howMany)
{
    PhotoMatcher *m = matcher();
    // At most one job per album folder is in flight.
    if (dir.isEmpty() || m_inFlight.contains(dir) || !m)
        return;
    // The main connection is used without opening it; a folder with no MB_OK match queues nothing.
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false));
    q.prepare(QStringLiteral("SELECT mbid FROM enrich_album WHERE dir=? AND mb_status='MB_OK'"));
    q.addBindValue(dir);
    if (!q.exec() || !q.next())
        return;
    const QString mbid = q.value(0).toString();
    QList<QPair<QString, QString>> downloads;
    QSet<QString> taken;
    // The library's own artists are not known to this layer yet; the credits are asked without them.
    for (const PhotoCreditRow &credit : m->releaseCredits(mbid, QStringList())) {
        // howMany counts only photographs actually queued; those already on disk, or repeated
        // within the release, are skipped.
        if (downloads.size() >= howMany)
            break;
        const QString &photo = credit.photo.file;
        if (photo.isEmpty() || taken.contains(photo) || QFileInfo::exists(facePath(photo)))
            continue;
        taken.insert(photo);
        downloads.append({credit.personMbid, photo});
    }
    if (!downloads.isEmpty())
        queueFaceJob(dir, downloads, {});
}

void ArtistFaces::fetchArtistFaces()
{
    // Nothing is queued while any job, for an album or for artists, is in flight; requests wait in
    // the wanted sets.
    if ((m_wantedPhotos.isEmpty() && m_wantedNames.isEmpty()) || !m_inFlight.isEmpty())
        return;
    QList<QPair<QString, QString>> downloads;
    // Each job takes up to 12 photographs and 24 names; the rest wait for a later call.
    // Photographs already on disk stay in the set.
    for (auto it = m_wantedPhotos.begin(); it != m_wantedPhotos.end() && downloads.size() < 12;) {
        if (QFileInfo::exists(facePath(*it))) {
            ++it;
            continue;
        }
        downloads.append({QString(), *it});
        m_askedPhotos.insert(*it);
        it = m_wantedPhotos.erase(it);
    }
    QStringList names;
    for (auto it = m_wantedNames.begin(); it != m_wantedNames.end() && names.size() < 24;) {
        names << *it;
        it = m_wantedNames.erase(it);
    }
    // When nothing was taken, every remaining wanted photograph is already on disk, so the set is
    // cleared.
    if (!downloads.isEmpty() || !names.isEmpty())
        queueFaceJob(artistsKey, downloads, names);
    else
        m_wantedPhotos.clear();
}

void ArtistFaces::queueFaceJob(const QString &key, const QList<QPair<QString, QString>> &downloads,
                               const QStringList &names)
{
    m_inFlight.insert(key);
    m_queue.append({key, downloads, names});
    if (!m_busy)
        startNextFaceJob();
}

void ArtistFaces::startNextFaceJob()
{
    if (m_queue.isEmpty())
        return;
    // takeLast runs the newest queued job first.
    const FaceJob job = m_queue.takeLast();
    m_busy = true;
    QDir().mkpath(facesFolder());
    m_library.startWorker(Library::Worker::ArtistFaces, [this, job, lib = &m_library] {
        // No matcher is passed, so the worker opens its own through runFaceJob.
        const FaceJobResult result = runFaceJob(*lib, job);
        // The result is posted to the Library's thread, so faceJobDone and the member changes run
        // there.
        QMetaObject::invokeMethod(
            lib, [this, key = job.key, result] { faceJobDone(key, result.saved, result.resolved); },
            Qt::QueuedConnection);
    });
}

void ArtistFaces::faceJobDone(const QString &key, int saved, const QHash<QString, QString> &resolved)
{
    m_inFlight.remove(key);
    // Cleared before startNextFaceJob so the next queued job can start; that call sets m_busy
    // again only when it takes a job.
    m_busy = false;
    startNextFaceJob();
    for (auto it = resolved.cbegin(); it != resolved.cend(); ++it)
        m_resolved.insert(it.key(), it.value());
    // The key tells listeners which album folder, or ":artists", has new faces.
    if (saved > 0 || !resolved.isEmpty())
        emit m_library.facesReady(key);
}

} // namespace quenlet::art
