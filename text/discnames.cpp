/*
 * Recognises disc markers in folder names, file names and titles, strips them and other repeated
 * words from titles, finds the sibling disc folders of one record, and decides which files and
 * cue-sheet references may be taken from an album folder. The folder-name patterns share
 * discNumberText for digits and roman numerals, while file names use a separate pattern that knows
 * only digits. siblingDiscFolders and belongsToAlbumFolder both rest on titledDiscFolderNumber and
 * fold, so two folders count as discs of one record only when their title parts fold alike. The
 * path checks compare canonical paths through regularFileInside and sameOrInside.
 */
#include "text/discnames.h"

#include "text/libtext.h"
#include "text/fold.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// Every pattern below matches cd, disc, disk and roman numerals in any letter case.
constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;

// A disc marker's number: digits, or a roman numeral up to xii; below 1 means none.
int discNumberText(const QString &number)
{
    // toInt gives 0 for anything that is not a plain integer, roman numerals and "0" included, so
    // those fall through to the roman lookup.
    const int value = number.toInt();
    if (value != 0)
        return value;
    static const QStringList romans = {
        u"i"_s, u"ii"_s, u"iii"_s, u"iv"_s, u"v"_s, u"vi"_s, u"vii"_s, u"viii"_s, u"ix"_s, u"x"_s, u"xi"_s, u"xii"_s,
    };
    // indexOf gives -1 for anything unlisted, so the result is 0: "iv" is index 3 and gives 4,
    // while "vv" or "xiii", which the callers' patterns let through, give 0.
    return int(romans.indexOf(number.toLower())) + 1;
}

const QRegularExpression &fileNameDiscPattern()
{
    // The marker must open the name or follow a character that is not a letter or digit, so
    // "abcd1" does not count. Leading zeros are skipped and the lookahead refuses a third digit,
    // so "CD02" gives 2 and "disc123" gives nothing.
    static const QRegularExpression pattern(uR"((?:^|[^a-z0-9])(?:cd|disc|disk)\s*0*(\d{1,2})(?![0-9]))"_s, kCaseless);
    return pattern;
}

QSet<int> discNumbersOfFileName(const QString &path)
{
    QSet<int> numbers;
    // Only the file name is searched, so disc words in folder names never count; a name holding
    // both "cd1" and "disc2" yields two numbers.
    auto it = fileNameDiscPattern().globalMatch(QFileInfo(path).fileName());
    while (it.hasNext())
        numbers.insert(it.next().captured(1).toInt());
    return numbers;
}

bool isAudioSuffix(const QFileInfo &file)
{
    // The suffix is lower-cased before the lookup, so "Song.FLAC" and "song.flac" are judged
    // alike.
    return audioSuffixes().contains(file.suffix().toLower());
}

// The canonical path of an existing regular file that lies inside the canonical folder, or empty.
QString regularFileInside(const QString &path, const QString &canonicalFolder)
{
    const QFileInfo info(path);
    // canonicalFilePath resolves links and ".." parts and is empty for a path that does not exist.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return {};
    // A bare prefix test would let "/music/ab" pass for the folder "/music/a". Requiring a "/"
    // right after the prefix, or a folder that ends in one, stops that, and the size test refuses
    // the folder itself.
    if (!canonicalFolder.isEmpty() && canonical.startsWith(canonicalFolder) && canonical.size() > canonicalFolder.size()
        && (canonicalFolder.endsWith(u'/') || canonical.at(canonicalFolder.size()) == u'/'))
        return canonical;
    return {};
}

// A plain string test on paths that are already canonical: the paths are equal, or the folder
// followed by "/" starts the path, so "/a/bc" is not inside "/a/b".
bool sameOrInside(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    if (folder.endsWith(u'/'))
        return path.startsWith(folder);
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == u'/';
}

} // namespace

int discFolderNumber(const QString &name, QString *subtitle)
{
    // The whole name must be the marker, optionally followed by a separator and a subtitle. The \b
    // after the number keeps "CD1x" out, while "Disc 2 - Live" gives 2 and "Live"; unlike the
    // file-name pattern, "dvd" counts here.
    static const QRegularExpression pattern(
        uR"(^\s*(?:cd|disc|disk|dvd)\s*[-_ ]?\s*(\d{1,2}|[ivx]{1,4})\b\s*(?:[-\x{2013}\x{2014}~:._]?\s*(.*))?$)"_s, kCaseless);
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return 0;
    const int number = discNumberText(m.captured(1));
    // A captured "0", or a roman run outside i to xii such as "vv", gives 0, so the name is not a
    // disc folder.
    if (number < 1)
        return 0;
    // The subtitle is written only on success, so a caller's earlier value survives a failed
    // match.
    if (subtitle)
        *subtitle = m.captured(2).trimmed();
    return number;
}

int titledDiscFolderNumber(const QString &name, QString *title)
{
    // The lazy title part takes as little as it can, so blanks, dashes, underscores and dots
    // before the marker fall to the separator run. "Album (Disc 2)" gives "Album" and 2. The
    // marker must end the name, apart from a closing bracket and blanks.
    static const QRegularExpression pattern(
        uR"(^(.*?)[\s\-_.\x{2013}\x{2014}]*[\[(]?\s*(?:cd|disc|disk|dvd)\s*[-_ ]?\s*(\d{1,2}|[ivx]{1,4})\s*[\])]?\s*$)"_s, kCaseless);
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return 0;
    const QString stem = m.captured(1).trimmed();
    // A name that is only a marker, such as "CD1", has an empty title and is refused here.
    if (stem.isEmpty())
        return 0;
    const int number = discNumberText(m.captured(2));
    if (number < 1)
        return 0;
    if (title)
        *title = stem;
    return number;
}

QSet<int> discNumbersInFileNames(const QVariantList &tracklist)
{
    QSet<int> numbers;
    for (const QVariant &entry : tracklist)
        numbers.unite(discNumbersOfFileName(entry.toMap().value(u"path"_s).toString()));
    return numbers;
}

void discNumbersFromFileNames(QVariantList &tracklist)
{
    QList<int> discs;
    discs.reserve(tracklist.size());
    QSet<int> distinct;
    for (const QVariant &entry : std::as_const(tracklist)) {
        const QSet<int> numbers = discNumbersOfFileName(entry.toMap().value(u"path"_s).toString());
        // One file with no disc number or with several leaves the whole tracklist unchanged, since
        // nothing has been written yet.
        if (numbers.size() != 1)
            return;
        discs.append(*numbers.cbegin());
        distinct.insert(discs.back());
    }
    // Numbers 1, 1, 2 set discs 1, 1 and 2, while 1, 1 set nothing; an empty tracklist also
    // returns here.
    if (distinct.size() < 2)
        return;
    for (qsizetype i = 0; i < tracklist.size(); ++i) {
        // toMap returns a copy, so each entry is changed as a map and written back into the list.
        QVariantMap entry = tracklist.at(i).toMap();
        entry.insert(u"disc"_s, discs.at(i));
        tracklist[i] = entry;
    }
}

QString dropDiscTag(const QString &title, DiscTagCut cut)
{
    // The Cyrillic word needs its own edge test: \b only knows ASCII word characters, so it never
    // stands before a Cyrillic letter that follows a blank.
    static const QRegularExpression tag(
        uR"([\(\[]?\s*(?:\b(?:cd|disc|disk)|(?<![\p{L}\p{N}_])дискт?)\s*0*\d{1,2}\b\s*[\)\]]?)"_s, kCaseless);
    static const QRegularExpression emptyBrackets(uR"(\(\s*\)|\[\s*\])"_s);
    static const QRegularExpression trailing(uR"([\s\-–—:,.]+$)"_s);

    // Tags are replaced by a blank rather than removed, so the words around them stay apart:
    // "Best(CD2)Of" becomes "Best Of".
    QString out = title;
    out.replace(tag, u" "_s);
    // Drops brackets holding only blanks, whether a tag emptied them or they were already in the
    // title.
    out.remove(emptyBrackets);
    out = out.simplified();
    // "Live - CD 2" comes back as "Live -" here; WholeTitle goes on to give "Live".
    if (cut == DiscTagCut::TagsOnly)
        return out;
    out.remove(trailing);
    out = out.simplified();
    // When the cut leaves nothing, as with "- Disc 1 -", the original title is returned.
    return out.isEmpty() ? title : out;
}

QString dropFormatWord(const QString &title)
{
    // Only one word at the very end, after a blank, goes: "Album DSD FLAC" loses just "FLAC", and
    // "FLAC Live" keeps its word.
    static const QRegularExpression word(uR"(\s+(flac|alac|ape|wav|aiff|dsd|dsf|dff|sacd|dsd64|dsd128)$)"_s, kCaseless);
    QString out = title;
    out.remove(word);
    return out.trimmed();
}

QString dropDiscWords(const QString &title)
{
    static const QRegularExpression words(
        uR"(\s*[\[(]?\b(?:cd|disc|disk|dvd)\s*[-_ ]?\s*(?:\d{1,2}|[ivx]{1,4})\b[\])]?\s*)"_s, kCaseless);
    static const QRegularExpression ends(uR"(^[-\x{2013}\x{2014}:·,]+|[-\x{2013}\x{2014}:·,]+$)"_s);
    QString out = title;
    // Unlike dropDiscTag, this also takes "dvd" and roman numerals: "Album - Disc II" becomes
    // "Album -", and the end cut then gives "Album".
    out.replace(words, u" "_s);
    out = out.simplified();
    // The end runs hold no blanks, so the text is simplified first to bring the dash to the very
    // end, and again afterwards to drop the blank it leaves.
    out.remove(ends);
    return out.simplified();
}

QString bareTrackTitle(const QString &trackTitle, const QString &albumTitle, const QString &albumArtist)
{
    static const QRegularExpression separators(uR"(^[\s\-–—_.:,|/\\)\]}]+)"_s);
    static const QRegularExpression discTag(uR"(^[\(\[]?\s*(?:cd|disc|disk)\s*0*\d{1,2}\s*[\)\]]?)"_s, kCaseless);
    static const QRegularExpression trackNumber(uR"(^[\(\[]?\s*\d{1,3}\s*[\)\]]?(?=$|[\s\-–—_.:,|/\\]))"_s);

    // Both names are folded once; below, prefixes of the title are folded and compared with them,
    // so case and accents do not prevent a match.
    const QString names[2] = {quenlet::text::fold(albumTitle), quenlet::text::fold(albumArtist)};
    QString t = trackTitle;

    auto dropLeading = [&t](const QRegularExpression &re) {
        const QRegularExpressionMatch m = re.match(t);
        // An empty match is not counted as a removal, so a pass in which nothing was cut always
        // ends the loop.
        if (!m.hasMatch() || m.capturedLength() == 0)
            return false;
        t.remove(0, m.capturedLength());
        return true;
    };

    // Whole passes repeat until one removes nothing, because each cut can expose another piece.
    // For "Artist - Album - 03 - Song", the passes drop the artist, then " - " and the album, then
    // " - " and "03", then the last " - ", leaving "Song".
    bool removed = true;
    while (removed) {
        removed = false;
        removed |= dropLeading(separators);
        removed |= dropLeading(discTag);
        for (const QString &folded : names) {
            // Names of one or two folded characters are skipped, so a very short name never eats
            // the start of a title.
            if (folded.size() <= 2)
                continue;
            // Folding can change a text's length (ß -> ss), so prefixes of several lengths are tried.
            for (qsizetype n = std::min(t.size(), folded.size() + 24); n >= 3; --n) {
                if (quenlet::text::fold(t.left(n)) == folded) {
                    t.remove(0, n);
                    removed = true;
                    break;
                }
            }
        }
        removed |= dropLeading(trackNumber);
    }

    t = t.trimmed();
    // A result of at most one character, or one that opens with a bracket, gives back the whole
    // original title.
    if (t.size() <= 1 || t.startsWith(u'(') || t.startsWith(u'[') || t.startsWith(u'{'))
        return trackTitle;
    // Brackets must balance and never close before they open, and some letter or digit must
    // remain: "Song (Live" and "Song) x" both return the original title.
    int round = 0, square = 0;
    bool letterOrDigit = false;
    for (const QChar c : std::as_const(t)) {
        if (c == u'(')
            ++round;
        else if (c == u')' && --round < 0)
            return trackTitle;
        else if (c == u'[')
            ++square;
        else if (c == u']' && --square < 0)
            return trackTitle;
        if (c.isLetterOrNumber())
            letterOrDigit = true;
    }
    if (round != 0 || square != 0 || !letterOrDigit)
        return trackTitle;
    return t;
}

QStringList siblingDiscFolders(const QString &folder)
{
    const QFileInfo self(folder);
    QString stem;
    // A folder whose own name is not a title with a disc marker has no siblings.
    if (titledDiscFolderNumber(self.fileName(), &stem) < 1)
        return {};
    const QString foldedStem = quenlet::text::fold(stem);

    struct Sibling {
        int disc;
        QString path;
    };
    QList<Sibling> siblings;
    const QDir parent(self.absolutePath());
    const QFileInfoList dirs = parent.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &dir : dirs) {
        QString otherStem;
        const int disc = titledDiscFolderNumber(dir.fileName(), &otherStem);
        // Titles are compared folded, so "Album CD1" and "ALBUM (Disc 2)" are siblings.
        if (disc >= 1 && quenlet::text::fold(otherStem) == foldedStem)
            siblings.append({disc, dir.absoluteFilePath()});
    }
    // A single match is only the folder itself, so there is no set of discs.
    if (siblings.size() < 2)
        return {};
    // Ties on the disc number, as with "Album CD1" and "Album Disc 1", are ordered by path, so the
    // order is fixed.
    std::sort(siblings.begin(), siblings.end(), [](const Sibling &a, const Sibling &b) {
        return a.disc != b.disc ? a.disc < b.disc : a.path < b.path;
    });
    QStringList out;
    for (const Sibling &s : std::as_const(siblings))
        out.append(s.path);
    return out;
}

qint64 newestSiblingDiscStamp(const QString &folder)
{
    qint64 newest = 0;
    const QStringList siblings = siblingDiscFolders(folder);
    for (const QString &path : siblings)
        newest = std::max(newest, QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch());
    return newest;
}

QStringList albumTrackFolders(const QVariantList &tracklist)
{
    QStringList folders;
    for (const QVariant &entry : tracklist) {
        const QString path = entry.toMap().value(u"path"_s).toString();
        if (path.isEmpty())
            continue;
        // The parent comes from the path as written, not in canonical form, so spellings that
        // differ through links stay distinct.
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

bool belongsToAlbumFolder(const QString &path, const QString &albumFolder, const QStringList &discFolders)
{
    if (path.isEmpty() || albumFolder.isEmpty())
        return false;
    // Canonical forms here, whatever the caller passed: ".." parts and links must not lead out.
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString album = QFileInfo(albumFolder).canonicalFilePath();
    // A path that does not exist has an empty canonical form and is refused here.
    if (file.isEmpty() || album.isEmpty())
        return false;
    if (sameOrInside(file, album))
        return true;

    // A file of another disc of the record: its folder must be one the record's tracklist lists,
    // a sibling of the album folder whose name is the same title with a disc marker.
    const QFileInfo fileInfo(file);
    // The file's folder is already canonical, because the file path is.
    const QString holder = fileInfo.absolutePath();
    bool listed = false;
    for (const QString &disc : discFolders) {
        // Each listed folder is made canonical before the comparison, so the list may hold paths
        // with links or "..".
        if (!disc.isEmpty() && QFileInfo(disc).canonicalFilePath() == holder) {
            listed = true;
            break;
        }
    }
    if (!listed)
        return false;
    const QFileInfo holderInfo(holder);
    const QFileInfo albumInfo(album);
    // The holder must share the album folder's parent; a listed folder anywhere else is refused,
    // even with a matching name.
    if (holderInfo.absolutePath() != albumInfo.absolutePath())
        return false;
    QString holderStem;
    QString albumStem;
    if (titledDiscFolderNumber(holderInfo.fileName(), &holderStem) < 1
        || titledDiscFolderNumber(albumInfo.fileName(), &albumStem) < 1)
        return false;
    // "Album CD2" next to the album folder "Album CD1" belongs; a folder named "Bonus" would
    // already have failed the marker test above.
    return quenlet::text::fold(holderStem) == quenlet::text::fold(albumStem);
}

QString cueFileAsWritten(const QString &folder, const QString &reference)
{
    static const QRegularExpression pathParts(uR"([/\\])"_s);
    // Absolute paths, a leading backslash, a drive letter as in "C:x.wav" and any ".." part, split
    // at either slash, are refused before the file system is touched.
    if (reference.isEmpty() || !QDir::isRelativePath(reference) || reference.startsWith(u'\\')
        || (reference.size() >= 2 && reference.at(1) == u':') || reference.split(pathParts).contains(u".."_s))
        return {};
    const QDir dir(folder);
    // This is empty when the folder does not exist, and regularFileInside then refuses every path.
    const QString canonicalFolder = QFileInfo(dir.absolutePath()).canonicalFilePath();
    // Sheets written on Windows separate folders with backslashes.
    const QString path = QDir::cleanPath(dir.absoluteFilePath(QString(reference).replace(u'\\', u'/')));
    // The check runs on the canonical form, but the cleaned path as written is returned, so a link
    // inside the folder keeps its own name.
    if (regularFileInside(path, canonicalFolder).isEmpty())
        return {};
    return path;
}

QString resolveCueFile(const QString &folder, const QString &reference)
{
    if (reference.isEmpty())
        return {};
    const QString asWritten = cueFileAsWritten(folder, reference);
    // A file that exists as written but has no audio suffix, such as a .bin image, falls through
    // to the base-name search.
    if (!asWritten.isEmpty() && isAudioSuffix(QFileInfo(asWritten)))
        return asWritten;

    // A file of the folder with the same base name, whatever its audio suffix.
    const QDir dir(folder);
    const QString canonicalFolder = QFileInfo(dir.absolutePath()).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return {};
    // This is the last piece after either kind of slash: "sub\Track 01.wav" looks for "Track 01",
    // and a reference refused as written, such as "../x.wav", can still be answered by "x.flac" in
    // the folder.
    const QString lastPart = reference.mid(std::max(reference.lastIndexOf(u'/'), reference.lastIndexOf(u'\\')) + 1);
    const QString baseName = QFileInfo(lastPart).completeBaseName();
    // Files are listed by name with hidden ones dropped, so the first fitting file in that order
    // answers.
    const QFileInfoList files = dropHiddenEntries(dir.entryInfoList(QDir::Files, QDir::Name));
    for (const QFileInfo &file : files) {
        if (!isAudioSuffix(file) || file.completeBaseName().compare(baseName, Qt::CaseInsensitive) != 0)
            continue;
        // A link that leads outside the folder fails this check, and the search goes on to the
        // next file.
        if (!regularFileInside(file.absoluteFilePath(), canonicalFolder).isEmpty())
            return file.absoluteFilePath();
    }
    return {};
}

QFileInfoList dropHiddenEntries(const QFileInfoList &entries)
{
    QFileInfoList out;
    out.reserve(entries.size());
    for (const QFileInfo &entry : entries) {
        // Only a leading dot counts; the test is on the name alone.
        if (!entry.fileName().startsWith(u'.'))
            out.append(entry);
    }
    return out;
}

} // namespace quenlet::scan
