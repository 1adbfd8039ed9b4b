/*
 * Turns a release listing's JSON into the front picture's bytes and the names of the release's
 * other faces, and keeps those names in the cache's ".expect" file. releasePictures drives the
 * flow. It checks the MBID with plainMbid, fetches the listing through politeGet and reads it with
 * readListing, which names faces through extraFaceNames. It then records the faces with
 * writeExpectedFaces and downloads the first front address that isPictureSource accepts.
 * expectedFaces reads the same file back, so writer and reader share the "mb-<MBID>" stem that
 * expectName builds.
 */
#include "pictures/fetch/releaselisting.h"

#include "library/locations/coverpaths.h"
#include "pictures/fetch/politefetch.h"
#include "pictures/partwrite.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>

namespace quenlet::art {

namespace {

// Time budget in milliseconds, passed separately to the listing request and to the picture
// download.
constexpr int listingBudgetMs = 35000;
// Cap on numbered pages, so names stay within "p01" to "p40"; further untyped images are skipped,
// while "back" and "disc" images are still named.
constexpr int mostPages = 40;

QString expectName(const QString &mbid)
{
    return QStringLiteral("mb-") + mbid;
}

// True when the image's "types" array holds exactly this string, so matching is case-sensitive:
// "back" would not count as "Back".
bool typed(const QJsonObject &image, const char *type)
{
    return image.value(QStringLiteral("types")).toArray().contains(QJsonValue(QString::fromLatin1(type)));
}

// The thumbnail address of the size: the first key when the object has it (usable or not), else
// the second.
QString thumbnailOf(const QJsonObject &image, bool large)
{
    const QJsonObject thumbs = image.value(QStringLiteral("thumbnails")).toObject();
    const QString first = large ? QStringLiteral("1200") : QStringLiteral("500");
    const QString second = large ? QStringLiteral("large") : QStringLiteral("small");
    // Example: small with only {"small": "u"} gives "u"; with neither key, or with a value that is
    // not a string, the result is "".
    return thumbs.contains(first) ? thumbs.value(first).toString() : thumbs.value(second).toString();
}

} // namespace

bool plainMbid(const QString &mbid)
{
    // An empty string fails. Case is not folded, so upper-case hex passes, and any text longer
    // than 64 characters is refused before the loop.
    if (mbid.isEmpty() || mbid.size() > 64)
        return false;
    for (QChar c : mbid) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex && u != u'-')
            return false;
    }
    return true;
}

QStringList extraFaceNames(const QJsonArray &images)
{
    QStringList faces;
    int pages = 0;
    // Front images are skipped, and "Back" is tested before "Medium", so an image with both types
    // becomes "back". Each other image takes the next page number; for example, the third such
    // image is "p03". A repeated "back" or "disc" appears once, at the position of its first
    // occurrence.
    for (const QJsonValue &value : images) {
        const QJsonObject image = value.toObject();
        if (image.value(QStringLiteral("front")).toBool(false))
            continue;
        QString name;
        if (typed(image, "Back")) {
            name = QStringLiteral("back");
        } else if (typed(image, "Medium")) {
            name = QStringLiteral("disc");
        } else {
            // Pages stop counting at the cap, so a skipped image never uses up a number.
            if (pages >= mostPages)
                continue;
            ++pages;
            name = QStringLiteral("p%1").arg(pages, 2, 10, QLatin1Char('0'));
        }
        if (!faces.contains(name))
            faces.append(name);
    }
    return faces;
}

ListingReading readListing(const QByteArray &listing, bool large)
{
    // Invalid JSON, a top level that is not an object, or a missing "images" key all collapse to
    // an empty array, so the reading has no faces and no fronts.
    const QJsonArray images = QJsonDocument::fromJson(listing).object().value(QStringLiteral("images")).toArray();
    ListingReading reading;
    reading.faces = extraFaceNames(images);
    for (const QJsonValue &value : images) {
        const QJsonObject image = value.toObject();
        // Fronts keep listing order. An image with no thumbnail of the size still adds an empty
        // entry, which releasePictures skips; it still counts as a front, so it ends in
        // frontUnreachable rather than noArt.
        if (image.value(QStringLiteral("front")).toBool(false))
            reading.frontAddresses.append(thumbnailOf(image, large));
    }
    return reading;
}

void writeExpectedFaces(const QString &mbid, const QStringList &faces)
{
    if (!plainMbid(mbid))
        return;
    const QString path = shardedPath(expectName(mbid), QStringLiteral(".expect"));
    if (!ensureFolderOf(path))
        return;
    // Each name goes on its own line with a trailing newline. An empty face list writes a lone
    // newline, which reads back as an empty list.
    writeThroughPart(path, faces.join(QLatin1Char('\n')).toUtf8() + '\n');
}

QStringList expectedFaces(const QString &mbid)
{
    if (!plainMbid(mbid))
        return {};
    QFile file(existingShardedPath(expectName(mbid), QStringLiteral(".expect")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty parts are dropped, so the trailing newline adds no empty face.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray releasePictures(QNetworkAccessManager &manager, const QString &mbid, bool large,
                           const std::atomic<bool> *stop, bool *noArt, bool *frontUnreachable)
{
    // The out flags are cleared first, so every early return leaves them false unless they are set
    // below.
    if (noArt)
        *noArt = false;
    if (frontUnreachable)
        *frontUnreachable = false;
    // The MBID becomes a path on the server and a file name in the cache.
    if (!plainMbid(mbid))
        return QByteArray();

    // Preset so that if politeGet leaves it unchanged, an empty reply is not read as NotFound.
    int outcome = ServiceOutcome::FellBack;
    const QByteArray listing =
        politeGet(manager, serviceReleaseUrl(mbid), caaReleaseUrl(mbid), listingBudgetMs, stop, &outcome);
    // Only a NotFound outcome sets noArt. Other empty replies, such as a time-out or a stop, leave
    // both flags false.
    if (listing.isEmpty()) {
        if (outcome == ServiceOutcome::NotFound && noArt)
            *noArt = true;
        return QByteArray();
    }

    const ListingReading reading = readListing(listing, large);
    // The faces are recorded before the front is tried, so a failed picture download still leaves
    // the ".expect" file behind.
    writeExpectedFaces(mbid, reading.faces);

    for (const QString &address : reading.frontAddresses) {
        const QUrl url(address, QUrl::TolerantMode);
        // The first acceptable address wins, and its download result is returned as is, even when
        // empty; later fronts are not tried.
        if (!address.isEmpty() && isPictureSource(url))
            return pictureGet(manager, url, listingBudgetMs, stop);
    }
    // Every front seen was unusable; none at all means the release has no front.
    if (noArt && reading.frontAddresses.isEmpty())
        *noArt = true;
    if (frontUnreachable && !reading.frontAddresses.isEmpty())
        *frontUnreachable = true;
    return QByteArray();
}

} // namespace quenlet::art
