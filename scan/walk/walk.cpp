/*
 * Walks one music root depth-first with an explicit stack, listing each folder once and never
 * opening a file. It sorts what it finds into album folders, each with its leading audio suffix
 * and its files in sorted order, and disc-like folders, which hold a BDMV subfolder or image
 * files. outermostRoots trims the configured folders down to the ones to walk. leadingSuffix and
 * coverNameRank judge a single folder's listing, and walkRoot ties them together while sending
 * throttled progress through the Library's signals. The scanner is polled before each folder, so a
 * stop or a change of root ends the walk early, leaving partial results in out.
 */
#include "scan/walk/walk.h"

#include "core/desktop/folderprobe.h"
#include "library/library.h"
#include "library/locations/pathrules.h"
#include "scan/scanner.h"
#include "text/entryorder.h"
#include "text/libtext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>

namespace quenlet::scan {

namespace {

// Caps the sleeve previews sent by one walkRoot call, however many album folders the walk finds.
constexpr int maxSleevesPerWalk = 96;
// Minimum milliseconds between two walkSleeve signals. The walking progress signal has its own,
// longer gap.
constexpr qint64 sleeveGapMs = 120;
constexpr qint64 walkingGapMs = 250;

bool isImageSuffix(const QString &lowerSuffix)
{
    // Expects a suffix that is already lower-cased; the caller passes e.suffix().toLower().
    return lowerSuffix == u"mdf" || lowerSuffix == u"img" || lowerSuffix == u"bin" || lowerSuffix == u"iso";
}

} // namespace

QStringList outermostRoots(const QStringList &folders)
{
    QStringList cleaned;
    // Blank entries become null strings, so indices still match folders and the loop below skips
    // them. cleanPath makes "a/b/" and "a/./b" compare equal.
    for (const QString &f : folders)
        cleaned.append(f.trimmed().isEmpty() ? QString() : QDir::cleanPath(f));
    QStringList out;
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        const QString &c = cleaned.at(i);
        if (c.isEmpty())
            continue;
        bool inside = false;
        for (qsizetype j = 0; j < cleaned.size() && !inside; ++j) {
            const QString &other = cleaned.at(j);
            // An entry never hides itself or an exact duplicate of itself. For example, {"/m",
            // "/m/jazz"} leaves only "/m".
            inside = j != i && !other.isEmpty() && other != c && libint::pathIsInside(other, c);
        }
        // Exact duplicates are handled here instead: the first copy is kept and later copies are
        // skipped by out.contains.
        if (inside || out.contains(c))
            continue;
        out.append(c);
    }
    return out;
}

bool leadingSuffix(const QFileInfoList &files, QString &suffix)
{
    bool iso = false;
    bool flac = false;
    bool wav = false;
    QString dsd;
    QString other;
    const QStringList &audio = audioSuffixes();
    for (const QFileInfo &f : files) {
        const QString s = f.suffix().toLower();
        if (s == u"iso")
            iso = true;
        else if ((s == u"dsf" || s == u"dff") && dsd.isEmpty())
            dsd = s;
        else if (s == u"flac")
            flac = true;
        else if (s == u"wav")
            wav = true;
        else if (other.isEmpty() && audio.contains(s))
            other = s;
    }
    // Priority is iso, then DSD, then flac, then wav, then any other audio suffix. A folder with
    // "01.flac" and "disc.iso" gives "iso". For DSD and other audio, the first suffix in listing
    // order wins.
    if (iso)
        suffix = QStringLiteral("iso");
    else if (!dsd.isEmpty())
        suffix = dsd;
    else if (flac)
        suffix = QStringLiteral("flac");
    else if (wav)
        suffix = QStringLiteral("wav");
    else if (!other.isEmpty())
        suffix = other;
    else
        return false;
    return true;
}

int coverNameRank(const QFileInfo &file)
{
    const QString suffix = file.suffix().toLower();
    if (suffix != u"jpg" && suffix != u"jpeg" && suffix != u"png")
        return 0;
    const qint64 size = file.size();
    // Files of 2048 bytes or less, or larger than 1572864 bytes (1.5 MiB), never rank.
    if (size <= 2048 || size > 1572864)
        return 0;
    static const QStringList names = {QStringLiteral("cover"), QStringLiteral("folder"), QStringLiteral("front"),
                                      QStringLiteral("albumart"), QStringLiteral("album")};
    const qsizetype at = names.indexOf(file.completeBaseName().toLower());
    // Earlier names rank higher: "cover" is at index 0 and scores 5 - 0 = 5, while "album" is at
    // index 4 and scores 5 - 4 = 1.
    return at < 0 ? 0 : int(names.size() - at);
}

bool walkRoot(Scanner &scan, const QString &root, Walked &out)
{
    Library &lib = scan.library();
    out.folders = {root};
    QStringList stack{root};
    QElapsedTimer clock;
    clock.start();
    // Starting one gap in the past lets the first folder send progress at once.
    qint64 lastWalking = -walkingGapMs;
    qint64 lastSleeve = -sleeveGapMs;
    int sleevesShown = 0;
    const QDir rootDir(root);

    while (!stack.isEmpty()) {
        if (scan.stopRequested() || scan.leavingThisRoot())
            return false;
        // takeLast makes the walk depth-first in listing order. out.folders is only sorted at the
        // end.
        const QString folder = stack.takeLast();
        scan.countBeat(true);
        // A folder reached through a symbolic link is listed, but its subfolders are not pushed,
        // so the walk goes no deeper through a link.
        const bool viaLink = folder != root && QFileInfo(folder).isSymLink();

        bool hasBdmv = false;
        QFileInfoList files;
        QFileInfoList images;
        const QDir dir(folder);
        const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &e : entries) {
            const QString name = e.fileName();
            // Dot-named entries are skipped, whether they are files or folders.
            if (name.startsWith(QLatin1Char('.')))
                continue;
            if (e.isDir()) {
                if (!hasBdmv) {
                    // An exact "BDMV" settles it. A differently cased name counts only if
                    // dir.exists also answers true for the exact spelling "BDMV".
                    if (name == u"BDMV")
                        hasBdmv = true;
                    else if (name.compare(u"BDMV", Qt::CaseInsensitive) == 0)
                        hasBdmv = dir.exists(QStringLiteral("BDMV"));
                }
                if (!viaLink) {
                    // Cleaned absolute form, so it matches the root's form in out.folders and the
                    // keys of the other maps.
                    const QString sub = QDir::cleanPath(e.absoluteFilePath());
                    out.folders.append(sub);
                    stack.append(sub);
                }
            } else {
                files.append(e);
                if (isImageSuffix(e.suffix().toLower()))
                    images.append(e);
            }
        }

        // A folder with no files and no BDMV may simply be unreadable. Only when folderUnreadable
        // confirms this, and never for the root, is it noted and skipped. It is then neither
        // counted as walked nor reported.
        if (files.isEmpty() && !hasBdmv && folder != root && desktop::folderUnreadable(folder)) {
            scan.noteUnopened(folder);
            continue;
        }

        QString suffix;
        const bool music = leadingSuffix(files, suffix);
        if (music) {
            out.albumFolders.insert(folder, suffix);
            QFileInfoList sorted = files;
            // Files are stored in entryCodeUnitLess order. The unsorted list stays for the sleeve
            // search below.
            std::sort(sorted.begin(), sorted.end(), entryCodeUnitLess);
            out.files.insert(folder, sorted);
        }
        const int walked = scan.nextWalkedFolder();

        const qint64 now = clock.elapsed();
        if (now - lastWalking >= walkingGapMs) {
            // Progress shows the root as an empty string and every other folder relative to the
            // root.
            emit lib.walking(walked, folder == root ? QString() : rootDir.relativeFilePath(folder));
            lastWalking = now;
        }
        // The preview uses the first file in listing order whose rank is above zero, not the
        // best-ranked file.
        if (music && sleevesShown < maxSleevesPerWalk && now - lastSleeve >= sleeveGapMs) {
            for (const QFileInfo &f : files) {
                if (coverNameRank(f) > 0) {
                    emit lib.walkSleeve(QUrl::fromLocalFile(f.absoluteFilePath()).toString());
                    ++sleevesShown;
                    lastSleeve = now;
                    break;
                }
            }
        }
        if (hasBdmv || !images.isEmpty()) {
            // Images are ordered by plain file name, which is case-sensitive.
            std::sort(images.begin(), images.end(),
                      [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
            out.discFolders.insert(folder, DiscFolder{hasBdmv, images});
        }
    }
    // A final progress signal always follows a completed walk, with the total count and an empty
    // path.
    emit lib.walking(scan.walkedFolders(), QString());
    // Sorting makes out.folders independent of the order the walk visited folders in.
    std::sort(out.folders.begin(), out.folders.end());
    return true;
}

} // namespace quenlet::scan
