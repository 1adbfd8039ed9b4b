/*
 * Builds and recognises the paths of the picture cache, and turns a cover's text into the form the
 * database stores. A release picture's path puts its name in a two-character bucket under the
 * cache folder. Lookups fall back to the folder a cache move is leaving. cacheFileKind holds one
 * file-name pattern per folder kind, and Root::walk reports only the files that fit the pattern of
 * the folder it is reading. totalBytes is walk with an action that adds up sizes.
 */
#include "library/locations/coverpaths.h"

#include "library/coveraddress.h"
#include "library/locations/locationkeys.h"

#include "library/db.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace quenlet::art {

QString shardedPath(const QString &name, const QString &suffix)
{
    // The bucket is characters 3 and 4 of the name, so for "em-ab…" it is "ab". The prefix in
    // characters 0 to 2 never takes part in the bucket.
    return coversDir() + QLatin1Char('/') + name.mid(3, 2).toLower() + QLatin1Char('/') + name + suffix;
}

QString existingShardedPath(const QString &name, const QString &suffix)
{
    const QString path = shardedPath(name, suffix);
    if (QFileInfo::exists(path))
        return path;
    // The path in the leaving folder is returned without checking that a file is there, so the
    // caller can still get a path where no file exists.
    const QString leaving = coversMovingFrom();
    if (leaving.isEmpty())
        return path;
    return leaving + QLatin1Char('/') + name.mid(3, 2).toLower() + QLatin1Char('/') + name + suffix;
}

bool ensureFolderOf(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    // mkpath creates any missing parents, and the second test confirms the result is a folder.
    return QDir().mkpath(folder) && QFileInfo(folder).isDir();
}

QList<cache::Root> pictureFolders()
{
    const QString covers = coversDir();
    // With no cache folder, the faces root gets an empty path rather than one made up from an
    // empty base; thumbnails are treated the same way when the database path is empty.
    const QString faces = covers.isEmpty() ? QString() : QFileInfo(covers).absolutePath() + QStringLiteral("/faces");
    const QString db = libraryDbPath();
    const QString thumbs = db.isEmpty() ? QString() : QFileInfo(db).absolutePath() + QStringLiteral("/thumbs");
    return {{covers, cache::Covers}, {faces, cache::Faces}, {thumbs, cache::Thumbs}};
}

bool cacheFileKind(int kind, const QString &name, bool *isPart)
{
    // In every pattern, capture group 1 is the optional ".part" ending, with or without a hex tag,
    // so a name ending in ".png.part-1f" matches with *isPart true.
    static const QRegularExpression cassette(
        QStringLiteral(R"(^cassette-[0-9a-f]{16}-v[0-9]+\.png(\.part(?:-[0-9a-f]+)?)?$)"));
    static const QRegularExpression face(
        QStringLiteral(R"(^f-[0-9a-f]{40}\.[a-z0-9]{1,5}(\.part(?:-[0-9a-f]+)?)?$)"));
    static const QRegularExpression thumb(
        QStringLiteral(R"(^[0-9a-f]{40}\.(?:jpg|png)(\.part(?:-[0-9a-f]+)?)?$)"));
    static const QRegularExpression sleeve(QStringLiteral(
        R"(^(?:mb-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|em-[0-9a-f]{40}))"
        R"((?:-(?:back|disc|p[0-9]{2,3}))?\.[a-z0-9]{2,5}(\.part(?:-[0-9a-f]+)?)?$)"));
    // Kinds 0, 1 and 3 have their own pattern; any other value, including Thumbs, uses the
    // thumbnail pattern.
    const QRegularExpression &pattern = kind == cache::Covers    ? cassette
                                        : kind == cache::Faces   ? face
                                        : kind == cache::Sleeves ? sleeve
                                                                 : thumb;
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    if (isPart)
        *isPart = !match.captured(1).isEmpty();
    return true;
}

QString storedCoverForm(const QString &text)
{
    // Texts already in stored form ("cache:" or a key), empty texts and relative paths come back
    // unchanged; file URLs that are not local do too.
    if (text.isEmpty() || text.startsWith(QLatin1String("cache:")) || libint::isKey(text))
        return text;
    QString local;
    if (text.startsWith(QLatin1String("file:"))) {
        const QUrl url(text);
        if (!url.isLocalFile())
            return text;
        local = url.toLocalFile();
        if (local.isEmpty())
            return text;
    } else if (!libint::isRelative(text)) {
        local = text;
    } else {
        return text;
    }
    local = QDir::cleanPath(local);

    // The cache folder is tried before the remembered moving-from folder. A file in either one
    // becomes a "cache:" address.
    for (const QString &folder : {coversDir(), rememberedMovingFrom()}) {
        if (folder.isEmpty())
            continue;
        const QString clean = QDir::cleanPath(folder);
        // The size test leaves out the folder itself, and the +1 skips the slash: with clean "/c"
        // and local "/c/ab/x.png" the result is "cache:ab/x.png".
        if (libint::isUnder(clean, local) && local.size() > clean.size())
            return QStringLiteral("cache:") + local.mid(clean.size() + 1);
    }
    const QString key = libint::keyForPath(local);
    // When no key can be made for the path, the caller's text is kept as given, not the cleaned
    // path.
    return key.isEmpty() ? text : key;
}

} // namespace quenlet::art

namespace quenlet::cache {

bool Root::walk(const std::function<bool()> &stop, const FileAction &action) const
{
    // Index 0 is always the root itself. For Covers, only subfolders named by exactly two hex
    // characters follow, in name order.
    QStringList folders{path};
    if (kind == Covers) {
        static const QRegularExpression bucket(QStringLiteral("^[0-9a-f]{2}$"));
        const QStringList subs = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &sub : subs) {
            if (bucket.match(sub).hasMatch())
                folders.append(path + QLatin1Char('/') + sub);
        }
    }
    qint64 seen = 0;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (stop && stop())
            return false;
        // In a Covers root, the top folder holds cassette pictures and the buckets hold release
        // pictures, so the pattern depends on the folder index.
        const int pattern = kind != Covers ? kind : (i == 0 ? Covers : Sleeves);
        // Each folder is read flat, without going into subfolders, and symbolic links are skipped.
        QDirIterator it(folders.at(i), QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        while (it.hasNext()) {
            it.next();
            ++seen;
            // The count includes files that do not match, so a large folder of unrelated files is
            // still stopped promptly.
            if (seen % 256 == 0 && stop && stop())
                return false;
            const QFileInfo info = it.fileInfo();
            bool part = false;
            if (!art::cacheFileKind(pattern, info.fileName(), &part))
                continue;
            action(QDir::cleanPath(info.absoluteFilePath()), info.size(),
                   info.lastModified().toMSecsSinceEpoch(), part);
        }
    }
    return true;
}

bool Root::totalBytes(const std::function<bool()> &stop, qint64 &total) const
{
    // total is added to, not reset, so the caller starts it at zero or sums several roots into it.
    // The result is walk's: false when the stop test ended the walk early.
    return walk(stop, [&total](const QString &, qint64 size, qint64, bool) { total += size; });
}

} // namespace quenlet::cache
