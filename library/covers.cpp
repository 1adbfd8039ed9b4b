/*
 * Picks an album's sleeve picture by scoring file names. folderCover tries the folder itself, then
 * the first picture subfolder that holds any picture. For a disc folder whose siblings are only
 * disc and picture folders, it then tries the parent, the parent's picture folders and the sibling
 * disc folders, each through bestPictureIn or bestPictureBelow. Names are ranked by
 * pictureNameRank and adjusted for a disc by rankForDisc. Only a candidate that would beat the
 * current best is opened to confirm that it decodes.
 */
#include "library/covers.h"

#include "text/libtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quenlet::art {

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;

const QRegularExpression &discFolderPattern()
{
    // Matches a name that begins with cd, disc, disk or dvd and a number, or has such a word and
    // number in parentheses anywhere. "CD 1" and "Live (Disc 2)" match; "Discography" does not.
    static const QRegularExpression re(uR"(^\s*(cd|disc|disk|dvd)\s*\d+|\((cd|disc|disk|dvd)\s*\d+\))"_s, kCaseless);
    return re;
}

bool isDiscFolderName(const QString &name)
{
    return discFolderPattern().match(name.toLower()).hasMatch();
}

QFileInfoList filesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
}

QFileInfoList subfoldersOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// The rank of a lower-cased picture name for a wanted disc: a picture named for another disc is
// out (-1); one named for this disc and ranked as a front gains 50.
int rankForDisc(const QString &lowerName, int disc)
{
    int rank = pictureNameRank(lowerName);
    if (disc < 0)
        return rank;
    const int named = discNumberOf(lowerName);
    if (named >= 0 && named != disc)
        return -1;
    // Example: "cd2 front.jpg" ranks 150 for disc 2 and -1 for disc 1. "front.jpg", with no disc
    // number, stays at 100 for any disc.
    if (named == disc && rank >= 80)
        rank += 50;
    return rank;
}

} // namespace

const QStringList &artFolderNames()
{
    static const QStringList names{u"artwork"_s, u"art"_s,   u"scans"_s,   u"scan"_s,
                                   u"covers"_s,  u"cover"_s, u"art work"_s};
    return names;
}

int pictureNameRank(const QString &lowerName)
{
    // The order of the checks settles names that hold several words. "front_thumb.jpg" is 0, and
    // "back cover.jpg" is 90 because "cover" is checked before "back".
    if (lowerName.contains(u"thumb"_s))
        return 0;
    if (lowerName.contains(u"front"_s))
        return 100;
    if (lowerName.contains(u"cover"_s))
        return 90;
    if (lowerName.contains(u"folder"_s))
        return 80;
    if (lowerName.contains(u"booklet"_s) || lowerName.contains(u"inside"_s) || lowerName.contains(u"inlay"_s))
        return 10;
    if (lowerName.contains(u"back"_s))
        return 6;
    if (lowerName.contains(u"disc"_s) || lowerName.contains(u"label"_s))
        return 5;
    return 20;
}

bool isPictureName(const QString &lowerName)
{
    if (lowerName.startsWith(u'.'))
        return false;
    qsizetype suffix = -1;
    for (const QString &ending : {u".jpg"_s, u".jpeg"_s, u".png"_s}) {
        if (lowerName.endsWith(ending)) {
            suffix = lowerName.size() - ending.size();
            break;
        }
    }
    if (suffix < 0)
        return false;
    // "01 intro.flac.jpg" belongs to a track, not to the album.
    const QString stem = lowerName.left(suffix);
    for (const QString &audio : quenlet::audioSuffixes()) {
        if (stem.endsWith(u'.' + audio))
            return false;
    }
    return true;
}

bool opensAsPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    return reader.canRead();
}

int discNumberOf(const QString &name)
{
    // The lookaheads refuse a number followed by more digits or by a range, so "cd1-2" and "CD1 -
    // CD2" give -1. Leading zeros are skipped, so "disc 02" gives 2.
    static const QRegularExpression re(
        uR"(^\s*(?:cd|disc|disk|dvd)\s*0*(\d+)(?!\d)(?![-–]\d|\s*[-–]\s*(?:cd|disc|disk|dvd)\s*\d)|\((?:cd|disc|disk|dvd)\s*0*(\d+)\))"_s,
        kCaseless);
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
        return -1;
    const QString digits = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    // A digit run too long for an int fails toInt and gives 0, not -1.
    return ok ? n : 0;
}

QString bestPictureIn(const QString &folder, int disc, int *rank)
{
    QString best;
    int bestRank = -1;
    // Files come in case-insensitive name order. Only a strictly higher rank replaces the best, so
    // a tie stays with the earlier name.
    for (const QFileInfo &file : filesOf(folder)) {
        const QString name = file.fileName().toLower();
        if (!isPictureName(name))
            continue;
        const int r = rankForDisc(name, disc);
        if (r < 0 || r <= bestRank)
            continue;
        // Only a file that would win is opened, so a folder costs one look per improvement.
        if (opensAsPicture(file.absoluteFilePath())) {
            best = file.absoluteFilePath();
            bestRank = r;
        }
    }
    if (rank)
        *rank = bestRank;
    return best;
}

QString bestPictureBelow(const QString &folder, int maxDepth, int depth, int disc)
{
    int bestRank = -1;
    QString best = bestPictureIn(folder, disc, &bestRank);
    if (depth >= maxDepth)
        return best;
    for (const QFileInfo &sub : subfoldersOf(folder)) {
        // Hidden subfolders are skipped. The depth is 0 at the starting folder, so a maxDepth of 3
        // also searches three levels beneath it.
        if (sub.fileName().startsWith(u'.'))
            continue;
        const QString found = bestPictureBelow(sub.absoluteFilePath(), maxDepth, depth + 1, disc);
        if (found.isEmpty())
            continue;
        // The rank is worked out again from the found file's name, because the recursive call does
        // not return it.
        const int r = rankForDisc(QFileInfo(found).fileName().toLower(), disc);
        if (r > bestRank) {
            best = found;
            bestRank = r;
        }
    }
    return best;
}

QString folderCover(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    const QFileInfo album(QDir::cleanPath(folder));
    // The album's own folder is searched for any disc (-1), so no name is excluded for naming
    // another disc.
    if (QString own = bestPictureIn(album.absoluteFilePath(), -1); !own.isEmpty())
        return own;

    for (const QFileInfo &sub : subfoldersOf(album.absoluteFilePath())) {
        if (!artFolderNames().contains(sub.fileName().toLower()))
            continue;
        // The first picture folder that holds any picture wins, not the best of all of them.
        if (QString found = bestPictureBelow(sub.absoluteFilePath(), 3, 0, -1); !found.isEmpty())
            return found;
    }

    // A disc of a set may borrow the set's sleeve, unless the parent is a shelf of other albums.
    const QString name = album.fileName();
    const QDir parentDir = album.absoluteDir();
    // A root folder is its own parent and has no set to borrow from.
    if (name.isEmpty() || !isDiscFolderName(name) || album.absoluteFilePath() == parentDir.absolutePath())
        return {};
    const QString parent = parentDir.absolutePath();
    const QFileInfoList siblings = subfoldersOf(parent);
    for (const QFileInfo &sub : siblings) {
        const QString lower = sub.fileName().toLower();
        // One sibling that is neither a disc folder nor a picture folder marks the parent as a
        // shelf of albums, and the search ends with nothing.
        if (!isDiscFolderName(lower) && !artFolderNames().contains(lower))
            return {};
    }

    const int disc = discNumberOf(name);
    int bestRank = -1;
    QString best = bestPictureIn(parent, disc, &bestRank);
    for (const QFileInfo &sub : siblings) {
        if (!artFolderNames().contains(sub.fileName().toLower()))
            continue;
        const QString found = bestPictureBelow(sub.absoluteFilePath(), 3, 0, disc);
        if (found.isEmpty())
            continue;
        const int r = rankForDisc(QFileInfo(found).fileName().toLower(), disc);
        // A picture from the set's picture folders replaces the parent's pick only when it is
        // front-ranked and named for this disc: at least 130, that is 80 or more plus the bonus of
        // 50. Otherwise it is taken at rank 20, and only when nothing was found yet. Example: the
        // parent holds "folder.jpg" (80) and artwork holds "cd2 cover.jpg"; for disc 2 that ranks
        // 140 and wins.
        if (r >= 130 && r > bestRank) {
            best = found;
            bestRank = r;
        } else if (best.isEmpty()) {
            best = found;
            bestRank = 20;
        }
    }
    for (const QFileInfo &sub : siblings) {
        if (sub.fileName() == name || !isDiscFolderName(sub.fileName()))
            continue;
        int r = -1;
        const QString found = bestPictureIn(sub.absoluteFilePath(), disc, &r);
        // A sibling disc folder lends only a front-ranked picture that beats the current best.
        // Pictures named for another disc were already dropped by bestPictureIn.
        if (!found.isEmpty() && r >= 80 && r > bestRank) {
            best = found;
            bestRank = r;
        }
    }
    return best;
}

bool hasPicturesNear(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // Only names are checked here; nothing is opened, so a .jpg that does not decode still counts.
    const auto holdsPicture = [](const QString &path) {
        for (const QFileInfo &file : filesOf(path)) {
            if (isPictureName(file.fileName().toLower()))
                return true;
        }
        return false;
    };
    if (holdsPicture(folder))
        return true;
    for (const QFileInfo &sub : subfoldersOf(folder)) {
        if (!sub.fileName().startsWith(u'.') && holdsPicture(sub.absoluteFilePath()))
            return true;
    }
    return false;
}

} // namespace quenlet::art
