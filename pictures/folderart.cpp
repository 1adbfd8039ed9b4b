/*
 * Assembles a record's disc, back and booklet faces as file URLs from three sources in falling
 * priority. The first is picture files in the album folder and its picture subfolders, the second
 * is pictures from the tags cached under an "em-" stem, and the third is faces downloaded for the
 * identified release under an "mb-" stem. foldersToRead chooses the folders, folderArt sorts each
 * file by its lower-cased name, and the cache lookups fill only the kinds still empty. A last pass
 * compares the release's ".expect" list with what the tags and downloads already give, to report
 * pending kinds.
 */
#include "pictures/folderart.h"

#include "library/covers.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locationkeys.h"
#include "library/locations/locations.h"
#include "pictures/fetch/releaselisting.h"
#include "pictures/tagpictures.h"
#include "text/libtext.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QVariantList>

#include <functional>

namespace quenlet::art {

namespace {

constexpr int kMostPages = 60;      // booklet pages taken from folders
constexpr int kMostCachedPages = 40; // pages p01 to p40 in the cache
// Spent on every non-hidden subfolder looked at, whether or not it is taken, so a wide tree can
// use it up before reaching depth three.
constexpr int kMostSubfolders = 60;
// The album is level 0, so subfolders at depths 1 to 3 below it are read.
constexpr int kDeepest = 3;

const QStringList &pictureSuffixes()
{
    static const QStringList suffixes{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png")};
    return suffixes;
}

const QRegularExpression &discPicturePattern()
{
    // Matches "cd" with optional digits standing as its own word, as in "cd2.jpg" or "scan_cd.png"
    // but not "abcd.jpg". It also matches "disc", "label" or "vinyl" anywhere in the name.
    static const QRegularExpression re(QStringLiteral(R"(((^|[^a-z0-9])cd\d*([^a-z0-9]|$)|disc|label|vinyl))"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

QString pageKind(int page)
{
    return QStringLiteral("p%1").arg(page, 2, 10, QLatin1Char('0'));
}

bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// A folder that cannot be listed (or an empty path, which QDir would take as the working folder)
// lists as empty.
QFileInfoList subfoldersOf(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QFileInfoList filesByName(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    // Files are sorted by name with case counted, unlike subfolders. This order decides which back
    // file is taken and the order of the booklet pages.
    return QDir(folder).entryInfoList(QDir::Files, QDir::Name);
}

bool hasMusicBelow(const QString &folder)
{
    // Walks the whole tree below the folder with no depth limit and stops at the first file whose
    // lower-cased suffix is in audioSuffixes.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (audioSuffixes().contains(it.fileInfo().suffix().toLower()))
            return true;
    }
    return false;
}

// The album folder, then its picture subfolders down to three levels in depth-first pre-order.
// A subfolder with music anywhere in it (a disc of a set) is neither read nor entered.
QStringList foldersToRead(const QString &album)
{
    QStringList list{album};
    int budget = kMostSubfolders;
    std::function<void(const QString &, int)> collect = [&](const QString &folder, int level) {
        if (level >= kDeepest)
            return;
        for (const QFileInfo &sub : subfoldersOf(folder)) {
            // Once the budget is spent, the walk returns at every level, so no later subfolder
            // anywhere is looked at.
            if (budget <= 0)
                return;
            if (sub.fileName().startsWith(QLatin1Char('.')))
                continue;
            --budget;
            const QString path = sub.absoluteFilePath();
            // A subfolder that fails either test is not entered, so pictures deeper under it are
            // never found.
            if (hasPicturesNear(path) && !hasMusicBelow(path)) {
                list.append(path);
                collect(path, level + 1);
            }
        }
    };
    collect(album, 0);
    return list;
}

// The release the record was identified as, or "" (also when the query fails).
QString releaseOf(const QString &dir, const QSqlDatabase &db)
{
    // A closed connection yields "" without a query, which turns off both the release lookups and
    // the pending list.
    if (!db.isOpen())
        return {};
    QSqlQuery q(db);
    // Only a row with status MB_OK counts, and the first matching row is used.
    q.prepare(QStringLiteral("SELECT mbid FROM enrich_album WHERE dir=? AND mb_status='MB_OK'"));
    q.addBindValue(dir);
    if (!q.exec() || !q.next())
        return {};
    return q.value(0).toString();
}

} // namespace

QString cachedTagPictureUrl(const QString &stem, const QString &kind)
{
    for (const QString &suffix : pictureSuffixes()) {
        // Looks only at shardedPath's location, trying the suffixes in list order.
        const QString path = shardedPath(stem + QLatin1Char('-') + kind, suffix);
        if (QFileInfo::exists(path))
            return fileUrl(path);
    }
    return {};
}

QString cachedReleasePictureUrl(const QString &mbid, const QString &kind)
{
    const QString path = existingShardedPath(QStringLiteral("mb-") + mbid + QLatin1Char('-') + kind,
                                             QStringLiteral(".jpg"));
    return QFileInfo::exists(path) ? fileUrl(path) : QString();
}

QVariantMap folderArt(const QString &dir, const QSqlDatabase &db)
{
    QVariantMap art{{QStringLiteral("disc"), QString()},
                    {QStringLiteral("back"), QString()},
                    {QStringLiteral("booklet"), QVariantList()}};
    if (dir.isEmpty())
        return art;

    // The folder read from disk comes from resolving dir, while dir itself, as passed, stays the
    // key for the tag stem and the database.
    const QString album = libint::resolve(dir);
    QString disc;
    QString back;
    QVariantList booklet;
    // A disc candidate weighs 3 when its name has "label" or "disc", else 2. A later file replaces
    // the current disc only with a strictly higher weight. So "cd1.jpg" then "disc.jpg" keeps
    // "disc.jpg", while "disc.jpg" then "label.jpg" keeps the first.
    int discWeight = 0;
    const QStringList folders = foldersToRead(album);
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const bool inAlbum = i == 0;
        for (const QFileInfo &file : filesByName(folders.at(i))) {
            const QString n = file.fileName().toLower();
            // Pictures named as thumbnails are ignored.
            if (!isPictureName(n) || containsAny(n, {"thumb", "albumartsmall"}))
                continue;
            const bool frontLike = containsAny(n, {"front", "cover", "folder"});
            // A front-like name is never taken as a disc even when it also matches, for example
            // "cd-cover.jpg".
            if (!frontLike && discPicturePattern().match(n).hasMatch()) {
                const int weight = containsAny(n, {"label", "disc"}) ? 3 : 2;
                if (weight > discWeight) {
                    disc = fileUrl(file.absoluteFilePath());
                    discWeight = weight;
                }
                continue;
            }
            // Only the first back in folder order is kept. The album folder is read first, so its
            // back wins over those in subfolders.
            if (containsAny(n, {"back", "rear"})) {
                if (back.isEmpty())
                    back = fileUrl(file.absoluteFilePath());
                continue;
            }
            // The front is the record's sleeve, not one of these faces.
            if (frontLike)
                continue;
            if (booklet.size() >= kMostPages)
                continue;
            // In the album folder itself, only names with booklet-like words count. In a picture
            // subfolder, every remaining picture is a page, up to 60 in all.
            if (!inAlbum || containsAny(n, {"booklet", "inside", "inlay", "leaflet", "digipak", "scan", "page"}))
                booklet.append(fileUrl(file.absoluteFilePath()));
        }
    }

    // Pictures the tags hold, written into the cache under the record's own stem.
    if (disc.isEmpty() || back.isEmpty() || booklet.isEmpty()) {
        // The stem is built from dir as passed, not from the resolved folder.
        const QString stem = QStringLiteral("em-") + libint::sha1Hex(dir);
        if (disc.isEmpty())
            disc = cachedTagPictureUrl(stem, QStringLiteral("disc"));
        if (back.isEmpty())
            back = cachedTagPictureUrl(stem, QStringLiteral("back"));
        if (booklet.isEmpty()) {
            // Pages are read from p01 upward and stop at the first gap, so p01, p02 and p04 yield
            // two pages.
            for (int page = 1; page <= kMostCachedPages; ++page) {
                const QString pageUrl = cachedTagPictureUrl(stem, pageKind(page));
                if (pageUrl.isEmpty())
                    break;
                booklet.append(pageUrl);
            }
        }
    }

    // Faces downloaded for the record's release.
    if (disc.isEmpty() || back.isEmpty() || booklet.isEmpty()) {
        const QString mbid = releaseOf(dir, db);
        // An empty or malformed mbid fails here, so no cache name is built from it.
        if (plainMbid(mbid)) {
            if (disc.isEmpty())
                disc = cachedReleasePictureUrl(mbid, QStringLiteral("disc"));
            if (back.isEmpty())
                back = cachedReleasePictureUrl(mbid, QStringLiteral("back"));
            if (booklet.isEmpty()) {
                for (int page = 1; page <= kMostCachedPages; ++page) {
                    const QString pageUrl = cachedReleasePictureUrl(mbid, pageKind(page));
                    if (pageUrl.isEmpty())
                        break;
                    booklet.append(pageUrl);
                }
            }
        }
    }
    // Each source fills only the kinds still empty, so a back from the folder can stand beside
    // downloaded booklet pages; the booklet itself always comes whole from one source.
    art.insert(QStringLiteral("disc"), disc);
    art.insert(QStringLiteral("back"), back);
    art.insert(QStringLiteral("booklet"), booklet);

    // The kinds the release has that are neither in the tags nor downloaded yet.
    QStringList pending;
    // The release is queried again whether or not faces were found. "gid" is set for any non-empty
    // mbid, even one that plainMbid refuses.
    const QString mbid = releaseOf(dir, db);
    if (!mbid.isEmpty()) {
        art.insert(QStringLiteral("gid"), mbid);
        // A kind found in this set, or already downloaded, is not pending.
        const QSet<QString> have = cacheTagPictures(dir);
        // expectedFaces returns an empty list for a malformed mbid or a missing file, so pending
        // then stays empty.
        for (const QString &kind : expectedFaces(mbid)) {
            const QString downloaded =
                existingShardedPath(QStringLiteral("mb-") + mbid + QLatin1Char('-') + kind, QStringLiteral(".jpg"));
            if (!have.contains(kind) && !QFileInfo::exists(downloaded))
                pending.append(kind);
        }
    }
    art.insert(QStringLiteral("pending"), pending);
    return art;
}

} // namespace quenlet::art
