/*
 * Fetches the non-front faces of a release (back, disc label, numbered pages) into the picture
 * cache. Once the id is accepted, runArtNow keeps only valid face names, and only when the covers
 * folder has room. It then drops faces the album's tags carry or that are already on disk, and
 * reads the release's image listing through politeGet. Each non-front image gets a face name in
 * listing order, and only still-missing faces are downloaded through pictureGet, written through a
 * ".part" file and announced by a queued oneArtArrived; a final announcement with an empty name
 * ends every accepted run.
 */
#include "pictures/extrafaces.h"

#include "library/coveraddress.h"
#include "library/library.h"
#include "library/locations/coverpaths.h"
#include "library/pictureroom.h"
#include "pictures/fetch/politefetch.h"
#include "pictures/fetch/releaselisting.h"
#include "pictures/partwrite.h"
#include "pictures/sleevefetch.h"
#include "pictures/tagpictures.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSet>

#include <thread>

namespace quenlet::art {

namespace {

constexpr int budgetMs = 35000;
// Only the first 40 untyped images become pages p01 to p40, the range isFaceName accepts; later
// untyped images get no face.
constexpr int mostPages = 40;

bool typed(const QJsonObject &image, const char *type)
{
    // The type must match exactly, letter case included.
    return image.value(QStringLiteral("types")).toArray().contains(QJsonValue(QString::fromLatin1(type)));
}

void announce(Library &library, const QString &gid, const QString &name)
{
    // Queued, so the signal is emitted on the library's thread and not on this worker; gid and
    // name are captured by value because the call runs later.
    QMetaObject::invokeMethod(
        &library, [lib = &library, gid, name] { emit lib->oneArtArrived(gid, name, true); }, Qt::QueuedConnection);
}

// Writes the bytes over the face's file through a ".part" file; true when the rename succeeded.
bool storeFace(const QString &path, const QByteArray &bytes)
{
    // When the folder cannot be made, no write is tried.
    if (!ensureFolderOf(path))
        return false;
    return writeThroughPart(path, bytes);
}

} // namespace

bool isFaceName(const QString &name)
{
    // Accepts p01 to p40 only: "p00", "p1" and "p41" fail.
    static const QRegularExpression page(QStringLiteral("^p(0[1-9]|[1-3][0-9]|40)$"));
    return name == QLatin1String("back") || name == QLatin1String("disc") || page.match(name).hasMatch();
}

QString extraFacePath(const QString &gid, const QString &face)
{
    return shardedPath(QStringLiteral("mb-") + gid + QLatin1Char('-') + face, QStringLiteral(".jpg"));
}

void runArtNow(Library &library, const QString &gid, const QStringList &names, const QString &dir)
{
    // Refused before any file or network work and without the closing announcement; the logged id
    // is cut to 80 characters.
    if (!isCanonicalMbid(gid)) {
        qWarning().noquote() << QStringLiteral("[art] extra faces refused: \"%1\" is not a release id").arg(gid.left(80));
        return;
    }
    QStringList wanted;
    // With no room, wanted stays empty: nothing is fetched, but the closing announcement still
    // goes out.
    if (roomForPictures(coversDir())) {
        const QStringList asked = names.isEmpty() ? expectedFaces(gid) : names;
        for (const QString &n : asked) {
            if (isFaceName(n) && !wanted.contains(n))
                wanted.append(n);
        }
    }
    const QSet<QString> inTags = dir.isEmpty() ? QSet<QString>() : cacheTagPictures(dir);
    QStringList missing;
    for (const QString &face : std::as_const(wanted)) {
        if (!inTags.contains(face) && !QFileInfo::exists(extraFacePath(gid, face)))
            missing.append(face);
    }
    if (!missing.isEmpty()) {
        // A manager of this worker thread, as the fetch functions require.
        QNetworkAccessManager manager;
        const QByteArray listing = politeGet(manager, serviceReleaseUrl(gid), caaReleaseUrl(gid), budgetMs,
                                             library.fetchStopFlag());
        // A failed or unparsable listing gives an empty array, so the loop does nothing.
        const QJsonArray images = QJsonDocument::fromJson(listing).object().value(QStringLiteral("images")).toArray();
        // Pages are counted for every untyped image, wanted or not, so numbering follows the
        // listing: the third untyped image is p03 even when p01 and p02 are skipped.
        int pages = 0;
        bool first = true;
        for (const QJsonValue &value : images) {
            const QJsonObject image = value.toObject();
            if (image.value(QStringLiteral("front")).toBool(false))
                continue;
            QString face;
            // Back wins over Medium when an image carries both types.
            if (typed(image, "Back")) {
                face = QStringLiteral("back");
            } else if (typed(image, "Medium")) {
                face = QStringLiteral("disc");
            } else if (pages < mostPages) {
                ++pages;
                face = QStringLiteral("p%1").arg(pages, 2, 10, QLatin1Char('0'));
            }
            if (face.isEmpty() || !missing.contains(face))
                continue;
            // Checked only when an image is about to be fetched, so a stop ends the run before the
            // next download.
            if (library.fetchStopped() || library.librarianStopped())
                break;
            // 150 ms between downloads, none before the first; outside hosts also wait at the
            // pacing gate inside pictureGet.
            if (!first)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            first = false;
            const QJsonObject thumbs = image.value(QStringLiteral("thumbnails")).toObject();
            // The 1200 thumbnail is preferred over "large"; an address outside the picture sources
            // is skipped.
            const QString address = thumbs.contains(QStringLiteral("1200")) ? thumbs.value(QStringLiteral("1200")).toString()
                                                                              : thumbs.value(QStringLiteral("large")).toString();
            const QUrl url(address);
            if (address.isEmpty() || !isPictureSource(url))
                continue;
            const QByteArray bytes = pictureGet(manager, url, budgetMs, library.fetchStopFlag());
            // Bytes that do not decode as a picture are never written, and a face is announced
            // only after its file is in place.
            if (isDecodablePicture(bytes) && storeFace(extraFacePath(gid, face), bytes))
                announce(library, gid, face);
        }
    }
    announce(library, gid, QString());
}

} // namespace quenlet::art
