/*
 * Collects track names for a folder and compares their words with a release's track text. namesOf
 * is the recursive worker: it reads audio file names, falls back to the cue sheets' TITLE lines,
 * and descends into disc subfolders or sibling disc folders up to two levels down.
 * folderTrackNames cleans the path and starts namesOf at level 0. namesFit gives a three-way
 * verdict from the share of shared words.
 */
#include "albumdb/identify/foldernames.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "text/discnames.h"
#include "text/libtext.h"
#include "text/scantext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace quenlet::mb {

namespace {

// The cue reader's own cap: a large file named ".cue" costs no more than a real sheet.
constexpr qint64 cueReadLimit = qint64(1) << 20;
// Disc subfolders and sibling discs are read at most this far below the asked folder.
constexpr int deepestLevel = 2;

struct Patterns
{
    // trackNumber turns "03 - Song" into "Song". discSubfolder accepts names like "CD2", "Disc 1"
    // or "disk-iv". discFolder splits "Album (Disc 2)" into "Album" and 2.
    QRegularExpression trackNumber{QStringLiteral("^\\s*\\d{1,3}\\s*[.\\-_)]*\\s*")};
    QRegularExpression cueTitle{QStringLiteral("^\\s*TITLE\\s+\"(.+?)\"")};
    QRegularExpression discSubfolder{QStringLiteral("^\\s*(?:cd|disc|disk|dvd)\\s*[-_ ]?\\s*(?:\\d{1,2}|[ivx]{1,4})\\b"),
                                     QRegularExpression::CaseInsensitiveOption};
    QRegularExpression firstNumber{QStringLiteral("\\d+")};
    QRegularExpression discFolder{
        QStringLiteral("^(.*?)[\\s\\-_.]*[\\[(]?\\s*(?:cd|disc|disk|dvd)\\s*[-_ ]?\\s*(\\d{1,2})\\s*[\\])]?\\s*$"),
        QRegularExpression::CaseInsensitiveOption};
};

const Patterns &patterns()
{
    // Built once on first use and shared by every call.
    static const Patterns p;
    return p;
}

QFileInfoList files(const QString &folder)
{
    return scan::dropHiddenEntries(QDir(folder).entryInfoList(QDir::Files, QDir::Name));
}

QFileInfoList subfolders(const QString &folder)
{
    return scan::dropHiddenEntries(QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name));
}

// number orders the discs, and linked marks a disc reached through a link so that only its own
// files are read.
struct Disc
{
    int number = 0;
    QString path;
    bool linked = false;
};

void sortDiscs(QList<Disc> &discs)
{
    // Discs are ordered by number, and equal numbers by path, so the reading order does not depend
    // on the listing.
    std::stable_sort(discs.begin(), discs.end(), [](const Disc &a, const Disc &b) {
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
}

// The cue sheets' track titles, the album title line left out.
void addCueTitles(const QFileInfoList &listing, QStringList &names)
{
    const Patterns &p = patterns();
    for (const QFileInfo &file : listing) {
        if (file.suffix().toLower() != QLatin1String("cue"))
            continue;
        QFile f(file.absoluteFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QString text = text::decodeTextFile(f.read(cueReadLimit));
        // Each cue's first TITLE line is the album title and is skipped; every later TITLE line is
        // appended. Lines are split on any newline convention.
        bool first = true;
        for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
            const QRegularExpressionMatch m = p.cueTitle.match(line);
            if (!m.hasMatch())
                continue;
            if (!first)
                names.append(m.captured(1));
            first = false;
        }
    }
}

// level: how far below the asked folder this one is; linked: reached through a link, so only its own
// files count (as the scan's walk treats linked folders).
QStringList namesOf(const QString &folder, int level, bool linked)
{
    const Patterns &p = patterns();
    const QFileInfoList listing = files(folder);
    QStringList names;
    const QStringList &audio = audioSuffixes();
    for (const QFileInfo &file : listing)
        if (audio.contains(file.suffix().toLower()))
            names.append(file.completeBaseName().remove(p.trackNumber));
    // Cue titles are added when the audio files give two names or fewer, as with one whole-album
    // file and its cue. Names already gathered stay in the list.
    if (names.size() <= 2)
        addCueTitles(listing, names);
    if (linked || level >= deepestLevel)
        return names;

    // Disc subfolders are read only when the folder itself gave no names. A disc subfolder with no
    // digits, such as "Disc IV", sorts as 99 after the numbered ones.
    if (names.isEmpty()) {
        QList<Disc> discs;
        for (const QFileInfo &sub : subfolders(folder)) {
            if (!p.discSubfolder.match(sub.fileName()).hasMatch())
                continue;
            const QRegularExpressionMatch number = p.firstNumber.match(sub.fileName());
            discs.append({number.hasMatch() ? number.captured().toInt() : 99, sub.absoluteFilePath(), sub.isSymLink()});
        }
        sortDiscs(discs);
        for (const Disc &disc : discs)
            names += namesOf(disc.path, level + 1, disc.linked);
    }

    const QFileInfo self(folder);
    const QRegularExpressionMatch own = p.discFolder.match(self.fileName());
    // A folder like "Album CD1" also reads the siblings in its parent whose folded album part
    // matches and whose number is 2 or more, such as "Album CD2". Their names are appended after
    // its own.
    if (own.hasMatch() && own.captured(2).toInt() == 1 && !own.captured(1).trimmed().isEmpty()) {
        const QString album = foldName(own.captured(1));
        QList<Disc> siblings;
        for (const QFileInfo &sibling : subfolders(self.absolutePath())) {
            const QRegularExpressionMatch m = p.discFolder.match(sibling.fileName());
            if (m.hasMatch() && m.captured(2).toInt() >= 2 && foldName(m.captured(1)) == album)
                siblings.append({m.captured(2).toInt(), sibling.absoluteFilePath(), sibling.isSymLink()});
        }
        sortDiscs(siblings);
        for (const Disc &sibling : siblings)
            names += namesOf(sibling.path, level + 1, sibling.linked);
    }
    return names;
}

} // namespace

QStringList folderTrackNames(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    // cleanPath removes a trailing slash, so fileName() later gives the folder's name rather than
    // an empty string.
    return namesOf(QDir::cleanPath(folder), 0, false);
}

QSet<QString> folderWordSet(const QStringList &names)
{
    QSet<QString> words;
    for (const QString &name : names)
        words.unite(wordSet(name));
    return words;
}

int namesFit(const QSet<QString> &folderWords, const QString &releaseTracks, double *score)
{
    if (score)
        *score = -1;
    QString text = releaseTracks;
    text.replace(QStringLiteral(" | "), QStringLiteral(" "));
    const QSet<QString> release = wordSet(text);
    // Both sets need more than 5 words, otherwise the answer is 1.
    if (folderWords.size() <= 5 || release.size() <= 5)
        return 1;
    const QString sf = scriptOf(folderWords);
    const QString sr = scriptOf(release);
    // "?" and "mix" count as undetermined, so only two different definite scripts make the
    // comparison undecidable.
    const auto comparable = [](const QString &s) { return s != QLatin1String("?") && s != QLatin1String("mix"); };
    if (sf != sr && comparable(sf) && comparable(sr))
        return 1;
    const QSet<QString> &smaller = folderWords.size() <= release.size() ? folderWords : release;
    const QSet<QString> &larger = folderWords.size() <= release.size() ? release : folderWords;
    qsizetype both = 0;
    for (const QString &w : smaller)
        if (larger.contains(w))
            ++both;
    // Dividing by the smaller set, which has more than 5 words, means 8 common words out of 12
    // folder words against 30 release words gives 0.67, which returns 2. 2 common out of 12 gives
    // 0.17, which returns 0.
    const double x = double(both) / double(smaller.size());
    if (score)
        *score = x;
    if (x >= 0.55)
        return 2;
    if (x <= 0.18)
        return 0;
    return 1;
}

} // namespace quenlet::mb
