/*
 * Finds the picture in a music file's tags that best serves as the front sleeve and files the
 * others by kind, checks downloaded picture bytes for completeness and decodability, and writes a
 * folder's non-front tag pictures into the picture cache. picturesInTags ranks pictures with
 * pictureTypeWeight and screens them by header size alone. cacheTagPictures runs it on the
 * folder's first audio file and keeps only the extras. isDecodablePicture reads the header, then
 * runs pictureBytesComplete, then does a full decode.
 */
#include "pictures/tagpictures.h"

#include "library/coveraddress.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locations.h"
#include "library/pictureroom.h"
#include "library/taglibfile.h"
#include "pictures/partwrite.h"
#include "scan/reader/readers.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

namespace quenlet::art {

namespace {

// Both sides must reach this. A 100 x 99 picture is skipped, and so is one whose header cannot be
// read, since its size is then invalid.
constexpr int kMinSide = 100;

// Page names are zero-padded to at least two digits: 3 gives "p03", 12 gives "p12" and 100 gives
// "p100".
QString pageKind(int page)
{
    return QStringLiteral("p%1").arg(page, 2, 10, QLatin1Char('0'));
}

} // namespace

int pictureTypeWeight(const QString &type)
{
    const auto has = [&type](const char *word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };
    // The tests run in this order, so a type holding several words takes the first match: "Front
    // Cover" is 100, "Other Icon" passes the exact "Other" test and gets 0, and "Leaflet Page"
    // matches nothing and gets 20.
    if (has("Front"))
        return 100;
    if (type.isEmpty() || type.compare(QLatin1String("Other"), Qt::CaseInsensitive) == 0)
        return 50;
    if (has("Illustration"))
        return 40;
    if (has("Icon"))
        return 0;
    if (has("Back") || has("Media"))
        return 5;
    if (has("Artist") || has("Band"))
        return 3;
    return 20;
}

QByteArray picturesInTags(const QString &path, QString *format, QMap<QString, TagPicture> *extras)
{
    if (format)
        format->clear();
    if (path.isEmpty())
        return {};
    const tags::TagLibFile file(path);
    if (!file.isOpen())
        return {};

    QByteArray best;
    QString bestFormat;
    // Because this starts at 0, a weight-0 picture (an icon) can never become the front and goes
    // to the extras instead. On equal weights the first picture seen stays the front.
    int bestWeight = 0;
    int pages = 0;
    for (const tags::TagLibFile::Picture &picture : file.pictures()) {
        if (picture.data.isEmpty())
            continue;
        const int weight = pictureTypeWeight(picture.type);
        QBuffer buffer;
        buffer.setData(picture.data);
        QImageReader reader(&buffer);
        // Only the header is read: the size decides, the picture is never decoded here.
        const QSize size = reader.canRead() ? reader.size() : QSize();
        if (size.width() < kMinSide || size.height() < kMinSide)
            continue;
        const QString fmt = QString::fromLatin1(reader.format()).toLower();
        if (weight > bestWeight) {
            // A front displaced by a heavier picture is filed as the next page, whatever its type,
            // so its bytes are kept.
            if (!best.isEmpty() && extras)
                extras->insert(pageKind(++pages), {best, bestFormat});
            best = picture.data;
            bestFormat = fmt;
            bestWeight = weight;
        } else if (extras) {
            QString kind;
            if (picture.type.contains(QLatin1String("Back"), Qt::CaseInsensitive))
                kind = QStringLiteral("back");
            else if (picture.type.contains(QLatin1String("Media"), Qt::CaseInsensitive))
                kind = QStringLiteral("disc");
            else
                kind = pageKind(++pages);
            // Back and disc keep the first picture of their kind and drop later ones, while every
            // page gets a fresh number.
            if (!extras->contains(kind))
                extras->insert(kind, {picture.data, fmt});
        }
    }
    if (format)
        *format = bestFormat;
    return best;
}

QSet<QString> cacheTagPictures(const QString &dir)
{
    QSet<QString> kinds;
    if (dir.isEmpty() || !roomForPictures(coversDir()))
        return kinds;
    QString format;
    QMap<QString, TagPicture> extras;
    // The front bytes returned here are not used; only the extras are cached, named "em-" plus the
    // folder hash plus the kind.
    picturesInTags(scan::firstAudioInFolder(dir), &format, &extras);
    const QString stem = QStringLiteral("em-") + libint::sha1Hex(dir);
    for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
        // An extra whose format the reader did not name is stored as .jpg.
        const QString suffix = QLatin1Char('.') + (it->format.isEmpty() ? QStringLiteral("jpg") : it->format);
        const QString target = shardedPath(stem + QLatin1Char('-') + it.key(), suffix);
        // Reported even when the write fails, so the record page does not list it as pending.
        kinds.insert(it.key());
        // A picture already cached is left as it is. A folder that cannot be made skips just this
        // picture.
        if (QFileInfo::exists(target) || !ensureFolderOf(target))
            continue;
        // Each thread writes its own temporary; only one rename lands.
        writeThroughPart(target, it->bytes, PartName::PerThread);
    }
    return kinds;
}

bool pictureBytesComplete(const QByteArray &bytes)
{
    // The first branch needs a last ffd9 pair that comes after the last ffda pair, so bytes that
    // stop before that ending fail.
    if (bytes.startsWith(QByteArray::fromHex("ffd8ff"))) {
        const qsizetype end = bytes.lastIndexOf(QByteArray::fromHex("ffd9"));
        if (end < 0)
            return false;
        return end > bytes.lastIndexOf(QByteArray::fromHex("ffda"));
    }
    // A PNG passes when "IEND" lies within its last 12 bytes.
    if (bytes.startsWith(QByteArray::fromHex("89504e470d0a1a0a")))
        return bytes.right(12).contains("IEND");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        // The length at offset 4 counts everything after the first 8 bytes, so a length of 1000
        // needs at least 1008 bytes. The 64-bit sum keeps a length near the 32-bit maximum from
        // wrapping.
        const quint32 riffLength = qFromLittleEndian<quint32>(bytes.constData() + 4);
        return quint64(bytes.size()) >= quint64(riffLength) + 8;
    }
    // Formats not recognised here are not judged and count as complete.
    return true;
}

bool isDecodablePicture(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // A reader that cannot name the format, or that gives an empty size, fails before the
    // completeness test and the decode.
    if (!reader.canRead() || reader.size().isEmpty())
        return false;
    // The cheap end-marker test before the one full decode.
    if (!pictureBytesComplete(bytes))
        return false;
    return !reader.read().isNull();
}

} // namespace quenlet::art
