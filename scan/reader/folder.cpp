/*
 * Reads the album records under one library root. The walk's folders are visited in order. Each is
 * either reused from its stored row, when the stamp computed now equals the stored one, or read
 * afresh as a Blu-ray folder, an SACD image, or loose files and cue sheets, with helper threads
 * reading loose folders ahead. Claims and joins keep folders inside a taken record from becoming
 * records of their own. After the loop, disc subfolders are joined and disc images are read, with
 * image records placed at the end, and every record read or reused leaves a stamp in newStamps.
 */
#include "scan/reader/folder.h"

#include "library/covers.h"
#include "library/filetags.h"
#include "library/library.h"
#include "library/schema/genretags.h"
#include "core/desktop/crashstack.h"
#include "scan/reader/readinghelpers.h"
#include "scan/reader/readers.h"
#include "scan/scanner.h"
#include "scan/scanstats.h"
#include "scan/walk/walk.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/cd/cdimage.h"
#include "sources/checkfile.h"
#include "sources/dsd/sacd.h"
#include "sources/dvd/dvdaudio.h"
#include "text/discnames.h"
#include "text/fold.h"
#include "text/libtext.h"
#include "text/placeholders.h"
#include "text/scantext.h"
#include "text/variousartists.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// Seven days in milliseconds, 7 × 24 × 3600 × 1000. Folders modified more recently count as recent
// at the door.
constexpr qint64 weekMs = 604800000;
// Ten seconds in nanoseconds: the probe time that all door checks of one scan share.
constexpr qint64 probeBudgetNs = 10000000000LL;

qint64 mtimeMs(const QString &path)
{
    const QDateTime t = QFileInfo(path).lastModified();
    // An invalid time gives 0, which door treats as no time, letting the folder in.
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // No slash, or only the leading one, gives "/": "a" and "/a" give "/", while "/a/b" gives
    // "/a".
    return slash <= 0 ? u"/"_s : path.left(slash);
}

QString lastPart(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool dominates(int top, int second, int n)
{
    // A title dominates with over half of the tagged tracks, or with at least a quarter of them
    // and 2.5 times the runner-up. Top 3 and second 1 of 12 dominates (12 ≥ 12 and 6 ≥ 5); top 3
    // and second 2 of 12 does not.
    return 2 * top > n || (4 * top >= n && 2 * top >= 5 * second);
}

// The chance that a sample of `sample` of n files holds at least one of c files, summed per title.
double spreadOf(const QHash<QString, int> &votes, int n, int sample)
{
    // For each title with c votes, none is the chance that drawing sample files without
    // replacement misses all c: the product of (n−c−i)/(n−i). When the sample reaches past n−c,
    // the draw cannot miss and the title adds 1, so with n = sample = 10 the spread equals the
    // number of titles.
    double spread = 0;
    for (const int c : votes) {
        double none = 1;
        for (int i = 0; i < sample; ++i) {
            const int left = n - c - i;
            if (left < 1) {
                none = 0;
                break;
            }
            none *= double(left) / double(n - i);
        }
        spread += 1 - none;
    }
    return spread;
}

bool allZeroFrom(const QString &path, qint64 from)
{
    QFile f(path);
    // A file that cannot be opened, positioned or read counts as not all zero. An offset at the
    // very end counts as all zero.
    if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
        return false;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        if (chunk.isEmpty())
            return false;
        if (!std::all_of(chunk.cbegin(), chunk.cend(), [](char c) { return c == 0; }))
            return false;
    }
    return true;
}

// Where findHollowFile's sampled zero block of the file lies, -1 when none.
qint64 firstZeroBlock(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    // Four 4096-byte blocks are sampled, at one to four fifths of the size; for 100000 bytes that
    // is 20000, 40000, 60000 and 80000. A short read never counts.
    for (int part = 1; part <= 4; ++part) {
        if (!file.seek(size * part / 5))
            break;
        const QByteArray block = file.read(4096);
        if (block.size() == 4096 && std::all_of(block.cbegin(), block.cend(), [](char c) { return c == 0; }))
            return size * part / 5;
    }
    return -1;
}

// What a folder of loose files or cue sheets holds.
struct LooseRead
{
    QVariantMap record; // empty: it has music files but none could be read now
    bool mixtape = false;
    QString namingName;
    QString namingParent;
    int filesRead = 0; // a helper's count; the reader adds it to the beat when it takes the folder
};

// A folder of loose files or cue sheets read into its record, deciding nothing: no claim, no door,
// no stamp. Any thread (the reading helpers run it ahead of the reader). firstAudio: the folder's
// first audio file when already known.
LooseRead readLoose(const QString &folder, const QString &main, const QString &root, const QString &fallbackGenre,
                    std::atomic<int> *filesRead, const QString *knownFirstAudio = nullptr)
{
    // One listing serves the first file, the sheets and the tracks.
    const FolderListing listing = listFolder(folder);
    // A known first file spares a second look at the listing.
    const QString firstAudio = knownFirstAudio ? *knownFirstAudio : firstAudioIn(listing);
    const FileTags tags = firstAudio.isEmpty() ? FileTags() : readFileTags(firstAudio);
    QVariantList entries;
    QString cueTitle, cueArtist, cueGenre;
    QSet<QString> covered;
    int sheetsUsed = 0;
    // A sheet is taken only if none of its files is covered by a sheet already taken. Taken sheets
    // are numbered as discs 1, 2 and so on, and the first non-empty title, artist and genre among
    // them win.
    auto useSheet = [&](const QVariantList &got, const QString &t, const QString &a, const QString &g) {
        if (got.isEmpty())
            return;
        for (const QVariant &v : got) {
            if (covered.contains(v.toMap().value(u"path"_s).toString()))
                return;
        }
        ++sheetsUsed;
        for (const QVariant &v : got) {
            QVariantMap e = v.toMap();
            covered.insert(e.value(u"path"_s).toString());
            e.insert(u"disc"_s, sheetsUsed);
            entries.append(e);
        }
        if (cueTitle.isEmpty())
            cueTitle = t;
        if (cueArtist.isEmpty())
            cueArtist = a;
        if (cueGenre.isEmpty())
            cueGenre = g;
    };
    for (const QString &sheet : cueSheetsIn(listing)) {
        QString t, a, g;
        const QVariantList got = readCueFile(sheet, t, a, g);
        useSheet(got, t, a, g);
    }
    // Embedded sheets are read only when no separate sheet gave tracks, and only for one to four
    // audio files other than iso. The same text found in several files is used once.
    if (entries.isEmpty()) {
        QStringList audio;
        for (const QFileInfo &f : listing.natural) {
            const QString s = f.suffix().toLower();
            if (s != u"iso" && audioSuffixes().contains(s))
                audio.append(f.absoluteFilePath());
        }
        if (!audio.isEmpty() && audio.size() <= 4) {
            QSet<QString> seenTexts;
            for (const QString &file : std::as_const(audio)) {
                const QString text = embeddedCueSheet(file);
                if (text.isEmpty() || seenTexts.contains(text))
                    continue;
                seenTexts.insert(text);
                QString t, a, g;
                const QVariantList got = readCueSheet(text, folder, file, t, a, g, file);
                useSheet(got, t, a, g);
            }
        }
    }

    QString title = !cueTitle.isEmpty() ? cueTitle : tags.album;
    // The artist falls back from the sheet to the album artist tag, then to the first file's track
    // artist.
    QString artist = !cueArtist.isEmpty() ? cueArtist : (!tags.albumArtist.isEmpty() ? tags.albumArtist : tags.trackArtist);
    if (names::isPlaceholderTitle(title))
        title.clear();
    artist = names::tidyArtist(artist);
    if (names::isVariousArtists(artist))
        artist = variousArtistsName;
    if (names::isPlaceholderTitle(artist))
        artist.clear();
    QString genre = !cueGenre.isEmpty() ? cueGenre : tags.genre;
    // The fallback genre replaces a missing, placeholder or empty-genre tag, and also one that
    // folds to the artist's name.
    if (genre.isEmpty() || names::isPlaceholderTitle(genre) || genres::isEmptyGenre(genre)
        || names::sameFoldedName(genre, artist)) {
        genre = fallbackGenre;
    } else {
        genre = genres::normaliseTag(genre);
        if (genre.isEmpty() || genres::isEmptyGenre(genre))
            genre = fallbackGenre;
    }

    bool mixtape = false;
    QString majTitle;
    TagVotes votes;
    if (entries.isEmpty()) {
        entries = readLooseTracks(listing.natural, &votes, filesRead);
        discNumbersFromFileNames(entries);
        if (cueTitle.isEmpty()) {
            // The vote decides the title only when at least half the tracks carry an album tag.
            // With 4 of 10 tagged, the first file's album stays; with 6 of 10, the title becomes
            // the winner's spelling, or is cleared when no album dominates.
            const int n = votes.tracksWithAlbum;
            int top = 0, second = 0;
            QString topKey;
            for (auto it = votes.albumVotes.cbegin(); it != votes.albumVotes.cend(); ++it) {
                if (it.value() > top) {
                    second = top;
                    top = it.value();
                    topKey = it.key();
                } else if (it.value() > second) {
                    second = it.value();
                }
            }
            if (n >= 1 && 2 * n >= votes.tracks)
                title = dominates(top, second, n) ? votes.albumSpellings.value(topKey) : QString();
            // This covers five or more tagged tracks without a dominant album. With at most 12, an
            // album spelling whose folded form is longer than three letters and appears in the
            // folded folder name becomes the title. Otherwise, a spread of at least 0.75 per
            // sampled file (at n = 10, eight titles or more) makes the folder a mixtape with no
            // title or artist, and the old title is kept as majTitle.
            if (n >= 5 && !dominates(top, second, n)) {
                bool named = false;
                if (n <= 12) {
                    const QString folded = Library::fold(QFileInfo(folder).fileName());
                    for (auto it = votes.albumSpellings.cbegin(); it != votes.albumSpellings.cend(); ++it) {
                        const QString f = Library::fold(it.value());
                        if (f.size() > 3 && folded.contains(f)) {
                            title = it.value();
                            named = true;
                            break;
                        }
                    }
                }
                const int sample = std::min(n, 10);
                if (!named && spreadOf(votes.albumVotes, n, sample) >= 0.75 * sample) {
                    mixtape = true;
                    majTitle = title;
                    title.clear();
                    artist.clear();
                }
            }
        }
    } else if (sheetsUsed < 2) {
        for (QVariant &v : entries) {
            QVariantMap e = v.toMap();
            e.remove(u"disc"_s);
            v = e;
        }
    }
    // A disc tag is dropped from the title once several discs are seen, whether through sheets or
    // through file names.
    if (!title.isEmpty() && (sheetsUsed >= 2 || discNumbersInFileNames(entries).size() > 1))
        title = dropDiscTag(title);

    const QFileInfo naming = namingFolder(QFileInfo(folder), root);
    const QString namingParent = QFileInfo(naming.absolutePath()).fileName();
    // The naming folder's name fills a missing artist or title, except for mixtapes, which stay
    // unnamed.
    if (!mixtape && (artist.isEmpty() || title.isEmpty())) {
        QString fa, ft;
        splitFolderName(naming.fileName(), namingParent, fa, ft);
        if (artist.isEmpty())
            artist = fa;
        if (title.isEmpty())
            title = ft;
    }
    if (!title.isEmpty() || !artist.isEmpty()) {
        for (QVariant &v : entries) {
            QVariantMap e = v.toMap();
            const QString t = e.value(u"title"_s).toString();
            // Track titles lose the album title or artist wherever bareTrackTitle finds them.
            const QString bare = bareTrackTitle(t, title, artist);
            if (bare != t) {
                e.insert(u"title"_s, bare);
                v = e;
            }
        }
    }
    QString badge = formatLabel(main, tags.sampleRate, tags.alac);
    // A DSD badge is refined only when there is more than one entry.
    if (badge.startsWith(u"DSD"_s) && entries.size() > 1)
        badge = refineDsdLabel(entries, folder, badge);

    LooseRead out;
    out.namingName = naming.fileName();
    out.namingParent = namingParent;
    out.mixtape = mixtape;
    // No entries leaves record empty, which useLoose reports as unreadable for now.
    if (entries.isEmpty())
        return out;
    out.record = folderRecord(folder, title, artist, genre, badge, entries);
    if (mixtape) {
        QHash<QString, int> genresCount = votes.genreVotes;
        markMixtape(out.record, majTitle, genresCount, int(votes.artists.size()));
    }
    return out;
}

// Used once per scanFolder call: run fills m_records and m_imageRecords from one root. The private
// steps below share the walk and the sets of claimed, joined and ancestor folders.
class FolderReader
{
public:
    FolderReader(Scanner &scan, const ReadArgs &args)
        : m_scan(scan)
        , m_lib(scan.library())
        , m_args(args)
    {
    }

    QVariantList run();

private:
    bool stopped() const { return m_scan.stopRequested(); }
    bool leaving() const { return m_scan.leavingThisRoot(); }
    bool underClaimed(const QString &folder) const;
    void claim(const QString &folder)
    {
        // Ancestors of album folders are not claimed, so claiming one does not hide the album
        // folders inside it.
        if (!m_ancestors.contains(folder))
            m_claimed.insert(folder);
    }
    void stamp(const QString &path, qint64 value)
    {
        // Stamps are recorded only when the caller passed a newStamps map.
        if (m_args.newStamps)
            m_args.newStamps->insert(path, value);
    }
    void skip(const QString &what, const QString &reason)
    {
        qInfo().noquote() << u"[scan] %1: skipped — %2"_s.arg(what, reason);
        if (m_args.stats)
            m_args.stats->skip(what, reason);
    }
    void counted(int n)
    {
        m_scan.noteRead(n);
        if (m_args.stats)
            m_args.stats->reRead += n;
    }
    void reusedOne()
    {
        if (m_args.stats)
            ++m_args.stats->reused;
    }
    // Reuse needs both the index of known rows and the stored stamps.
    bool canReuse() const { return m_args.reuse && m_args.stamps; }
    const ReuseIndex::Known *known(const QString &path) const
    {
        if (!m_args.reuse)
            return nullptr;
        auto it = m_args.reuse->known.constFind(path);
        return it == m_args.reuse->known.cend() ? nullptr : &it.value();
    }
    QVariantMap storedRow(const QString &path) const
    {
        if (!m_args.reuse || !m_args.reuse->readUnchanged)
            return {};
        QVariantMap row = m_args.reuse->readUnchanged(path);
        // Only a non-empty row gets fallback colours.
        if (!row.isEmpty())
            setFallbackColours(row);
        return row;
    }
    bool storedStampIs(const QString &path, qint64 value) const
    {
        auto it = m_args.stamps->constFind(path);
        return it != m_args.stamps->cend() && it.value() == value;
    }
    void announce(const QVariantMap &r)
    {
        m_lib.noteFound(r.value(u"cover"_s).toString(), r.value(u"artist"_s).toString(), r.value(u"title"_s).toString(),
                        r.value(u"tracks"_s).toInt(), r.value(u"base"_s).toString(), r.value(u"accent"_s).toString());
    }

    void progress();
    bool reuseBluray(const QString &path, QVariantList &into);
    bool reuseTitledDiscs(const QString &folder);
    bool reuseOwn(const QString &folder);
    void reuseParentOfDiscs(const QString &folder);
    void readBlurayFolder(const QString &folder);
    void readAfresh(const QString &folder, std::optional<LooseRead> ahead);
    void useLoose(const QString &folder, const LooseRead &read);
    bool insideBlurayFolder(const QString &folder) const;
    bool likelyReused(const QString &folder) const;
    std::unique_ptr<ReadingHelpers<LooseRead>> startReadingAhead();
    bool readSacdFolder(const QString &folder, const QString &iso);
    bool readImage(const QString &folder, const QFileInfo &image);
    void finish(const QString &folder, QVariantMap record, const QString &namingName, const QString &namingParent,
                bool mixtape);
    bool door(const QString &folder, const QVariantList &entries);

    Scanner &m_scan;
    Library &m_lib;
    ReadArgs m_args;
    Walked m_walk;
    // Every folder above an album folder, up to the root, filled at the start of run.
    QSet<QString> m_ancestors;
    // Folders whose record is taken; folders below them are skipped.
    QSet<QString> m_claimed;
    // Disc folders whose record is joined into another folder's row.
    QSet<QString> m_joined;
    // Known rows with no tracks, whose new stamps are raised by 2 after the loop.
    QSet<QString> m_emptyKnown;
    QVariantList m_records;
    // Image records, kept apart and appended after the folder records.
    QVariantList m_imageRecords;
    // Set when a Blu-ray image read was cut short by leaving the root, so that run returns
    // nothing.
    bool m_left = false;
};

bool FolderReader::underClaimed(const QString &folder) const
{
    QString p = folder;
    // Each parent up to the root is checked, but not the folder itself.
    while (p != m_args.root && p.size() > m_args.root.size()) {
        p = parentOf(p);
        if (m_claimed.contains(p))
            return true;
    }
    return false;
}

void FolderReader::progress()
{
    const int done = m_scan.noteFolderDone();
    m_scan.countBeat(false);
    // Progress is reported on the first folder and on every eighth.
    if (done != 1 && done % 8 != 0)
        return;
    const qint64 started = m_scan.readStartMs();
    if (started <= 0)
        return;
    const int total = m_lib.scanTotal();
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - started;
    int eta = -1;
    // An estimate needs more than 23 folders and 1.5 s. With 40 of 100 done in 10000 ms, it gives
    // 10000 / 40 × 60 / 1000 = 15 s.
    if (done > 23 && elapsed > 1500 && done < total)
        eta = int(double(elapsed) / done * (total - done) / 1000.0);
    m_lib.progressEta(u"albums"_s, done, total, eta);
}

bool FolderReader::reuseBluray(const QString &path, QVariantList &into)
{
    if (!canReuse())
        return false;
    const ReuseIndex::Known *k = known(path);
    // Blu-ray reuse needs a known row with tracks that is not a DVD, and a record remembered for
    // the path.
    if (!k || k->trackCount <= 0 || k->isDvd || !m_args.reuse->blurayRecordOf)
        return false;
    const int record = m_args.reuse->blurayRecordOf(path);
    if (record < 0)
        return false;
    // The stamp takes in the record and stream choices, so choosing another one makes it differ
    // from the stored stamp.
    const qint64 check = blurayStamp(path, record);
    if (!storedStampIs(path, check))
        return false;
    const QVariantMap row = storedRow(path);
    if (row.isEmpty())
        return false;
    into.append(row);
    stamp(path, check);
    reusedOne();
    return true;
}

bool FolderReader::reuseTitledDiscs(const QString &folder)
{
    if (!canReuse())
        return false;
    const ReuseIndex::Known *k = known(folder);
    if (!k)
        return false;
    const QStringList set = siblingDiscFolders(folder);
    // Only the first folder of a sibling set carries the joined row; the others are joined and
    // claimed along with it.
    if (set.size() < 2 || set.first() != folder)
        return false;
    const qint64 check = newestSiblingDiscStamp(folder);
    if (check < 1 || !storedStampIs(folder, check) || k->trackCount <= 0)
        return false;
    const QVariantMap row = storedRow(folder);
    if (row.isEmpty())
        return false;
    for (const QString &f : set) {
        m_joined.insert(f);
        claim(f);
    }
    m_records.append(row);
    stamp(folder, check);
    announce(row);
    reusedOne();
    return true;
}

bool FolderReader::reuseOwn(const QString &folder)
{
    if (!canReuse())
        return false;
    const ReuseIndex::Known *k = known(folder);
    if (!k)
        return false;
    // finish stamps a one-track folder at mtime plus 1, so the check adds the same. A row with no
    // tracks is never reused.
    const qint64 check = mtimeMs(folder) + (k->trackCount == 1 ? 1 : 0);
    if (!storedStampIs(folder, check) || k->trackCount <= 0)
        return false;
    const QVariantMap row = storedRow(folder);
    if (row.isEmpty())
        return false;
    m_records.append(row);
    stamp(folder, check);
    claim(folder);
    reusedOne();
    announce(row);
    return true;
}

void FolderReader::reuseParentOfDiscs(const QString &folder)
{
    if (!canReuse())
        return;
    const ReuseIndex::Known *k = known(folder);
    if (!k)
        return;
    // A folder holding disc subfolders keeps its stored row only while the disc folders' stamp
    // matches.
    const qint64 check = discFoldersStamp(folder);
    if (check < 1 || !storedStampIs(folder, check) || k->trackCount <= 0)
        return;
    const QVariantMap row = storedRow(folder);
    if (row.isEmpty())
        return;
    for (const QString &disc : discSubfolders(folder)) {
        m_joined.insert(disc);
        claim(disc);
    }
    m_records.append(row);
    stamp(folder, check);
    reusedOne();
}

void FolderReader::readBlurayFolder(const QString &folder)
{
    QString why;
    // Stopping or leaving during the read leaves the folder unstamped and unclaimed.
    const QVariantList recs = readBlurayAlbum(folder, QFileInfo(folder), &why, [this] { return stopped() || leaving(); });
    if (stopped() || leaving())
        return;
    int record = -1;
    if (!recs.isEmpty()) {
        m_records.append(recs);
        counted(int(recs.size()));
        // The stamped record is the first track's, taken from the first record; with no records it
        // stays -1.
        record = recs.first().toMap().value(u"tracklist"_s).toList().value(0).toMap().value(u"record"_s).toInt();
    } else {
        skip(folder, why);
    }
    // A skipped folder is stamped and claimed too, so what lies inside it is not read.
    stamp(folder, blurayStamp(folder, record));
    claim(folder);
}

bool FolderReader::door(const QString &folder, const QVariantList &entries)
{
    // Returns true when the folder is held back at the door. Nothing is held without stats or
    // without entries.
    ScanStats *stats = m_args.stats;
    if (!stats || entries.isEmpty())
        return false;
    const bool atDoor = m_args.atDoor && m_args.atDoor->contains(folder);
    const bool isNew = m_args.reuse && !m_args.reuse->known.contains(folder);
    // A folder the library already holds a row for is never held back.
    if (m_args.storedRows && m_args.storedRows->contains(folder))
        return false;
    // Only folders on the door list, or unknown to the reuse index, are looked at.
    if (!atDoor && !isNew)
        return false;
    const qint64 mtime = mtimeMs(folder);
    if (mtime <= 0)
        return false;
    const bool recent = QDateTime::currentMSecsSinceEpoch() - mtime < weekMs;
    // Once the scan's probe budget is spent, no more probing happens. Recent folders are then
    // counted as unprobed and let in.
    if (stats->probeNs >= probeBudgetNs) {
        if (recent)
            ++stats->unprobed;
        return false;
    }
    // A folder older than a week is probed only when it is on the door list.
    if (!recent && !atDoor)
        return false;
    QElapsedTimer timer;
    timer.start();
    // A recent folder with a culprit is held and named by that file. A whole one on the door list
    // is noted as having come in.
    if (recent) {
        const QString culprit = hollowCulprit(entries);
        stats->probeNs += timer.nsecsElapsed();
        if (!culprit.isEmpty()) {
            const QString name = lastPart(culprit);
            qInfo().noquote()
                << u"[scan] %1: not all there yet (%2) — left at the door, it will come in when its files are whole"_s.arg(
                       folder, name);
            stats->hold(folder, name);
            return true;
        }
        if (atDoor)
            stats->cameIn.append(folder);
        return false;
    }
    // An older folder is never held; a broken file in it is only noted as not all here.
    const QString hollow = audio::findHollowFile(entries);
    if (!hollow.isEmpty()) {
        const audio::FileCheck check = audio::checkFile(hollow);
        if (check.broken)
            stats->notAllHere.append({folder, hollow, check.why});
    }
    stats->probeNs += timer.nsecsElapsed();
    return false;
}

void FolderReader::finish(const QString &folder, QVariantMap record, const QString &namingName,
                          const QString &namingParent, bool mixtape)
{
    // Web addresses are stripped from titles and artists first. An empty title is taken from the
    // folder name, and the folder name itself is the last resort.
    QString title = text::stripWebAddresses(record.value(u"title"_s).toString()).trimmed();
    QString artist = text::stripWebAddresses(record.value(u"artist"_s).toString()).trimmed();
    if (title.isEmpty()) {
        QString fa, ft;
        splitFolderName(namingName, namingParent, fa, ft);
        title = text::stripWebAddresses(ft).trimmed();
        if (artist.isEmpty() && !mixtape)
            artist = text::stripWebAddresses(fa).trimmed();
        if (title.isEmpty())
            title = namingName;
    }
    QVariantList entries = record.value(u"tracklist"_s).toList();
    for (QVariant &v : entries) {
        QVariantMap t = v.toMap();
        const QString tt = text::stripWebAddresses(t.value(u"title"_s).toString()).trimmed();
        if (!tt.isEmpty())
            t.insert(u"title"_s, tt);
        if (t.contains(u"artist"_s)) {
            const QString ta = text::stripWebAddresses(t.value(u"artist"_s).toString()).trimmed();
            if (ta.isEmpty())
                t.remove(u"artist"_s);
            else
                t.insert(u"artist"_s, ta);
        }
        v = t;
    }
    // A title that is just the folder name loses its format word.
    if (title == namingName)
        title = dropFormatWord(title);
    if (artist.isEmpty() && !mixtape) {
        const QString parent = parentOf(QDir::cleanPath(QDir(folder).filePath(u".."_s) + u"/"_s + namingName));
        Q_UNUSED(parent);
        // Without an artist, the naming folder's parent name is used, unless that parent is the
        // root.
        const QFileInfo naming = namingFolder(QFileInfo(folder), m_args.root);
        const QString namingParentPath = QDir::cleanPath(naming.absolutePath());
        if (namingParentPath != m_args.root)
            artist = text::stripWebAddresses(names::cleanFolderName(QFileInfo(namingParentPath).fileName())).trimmed();
    }
    for (QVariant &v : entries) {
        QVariantMap t = v.toMap();
        const QString ta = t.value(u"artist"_s).toString();
        // A track artist is dropped when it is empty, or equal (ignoring case) to the record's
        // artist as given or as tidied.
        if (t.contains(u"artist"_s)
            && (ta.isEmpty() || ta.compare(artist, Qt::CaseInsensitive) == 0
                || names::tidyArtist(ta).compare(artist, Qt::CaseInsensitive) == 0))
            t.remove(u"artist"_s);
        v = t;
    }
    record.insert(u"title"_s, title);
    record.insert(u"artist"_s, artist);
    record.insert(u"tracklist"_s, entries);
    record.insert(u"tracks"_s, entries.size());

    // A held folder gets no stamp and no record.
    if (door(folder, entries))
        return;
    const ReuseIndex::Known *k = known(folder);
    const qint64 base = mtimeMs(folder);
    // The stamp is mtime plus 1 for a one-track record, or plus 2 when the stored row had one
    // track and this read has not. Otherwise it is the plain mtime.
    stamp(folder, base + (entries.size() == 1 ? 1 : (k && k->trackCount == 1 ? 2 : 0)));
    announce(record);
    counted(1);
    m_records.append(record);
}

bool FolderReader::readSacdFolder(const QString &folder, const QString &isoPath)
{
    sacd::Iso iso;
    // Returns false when the image will not open or yields no tracks. The folder is claimed only
    // after tracks are found.
    if (!sacd::openIso(iso, QFile::encodeName(isoPath).toStdString()))
        return false;
    const QVariantList entries = sacdTrackEntries(iso, isoPath);
    if (entries.isEmpty())
        return false;
    claim(folder);
    QString title = text::decodeTextFile(QByteArray::fromStdString(iso.albumTitle)).trimmed();
    QString artist = text::decodeTextFile(QByteArray::fromStdString(iso.albumArtist)).trimmed();
    QString genre = QString::fromUtf8(iso.genre).trimmed();
    // An empty tag takes the fallback genre, and so does a normalised tag that comes out empty or
    // as an empty genre.
    genre = genre.isEmpty() ? m_args.fallbackGenre : genres::normaliseTag(genre);
    if (genre.isEmpty() || genres::isEmptyGenre(genre))
        genre = m_args.fallbackGenre;
    if (names::isPlaceholderTitle(title))
        title.clear();
    artist = names::tidyArtist(artist);
    if (names::isVariousArtists(artist))
        artist = variousArtistsName;
    if (names::isPlaceholderTitle(artist))
        artist.clear();
    const QFileInfo naming = namingFolder(QFileInfo(folder), m_args.root);
    if (artist.isEmpty() || title.isEmpty()) {
        QString fa, ft;
        splitFolderName(naming.fileName(), QFileInfo(naming.absolutePath()).fileName(), fa, ft);
        if (artist.isEmpty())
            artist = fa;
        if (title.isEmpty())
            title = ft;
    }
    finish(folder, sacdRecord(folder, title, artist, genre, entries), naming.fileName(),
           QFileInfo(naming.absolutePath()).fileName(), false);
    return true;
}

void FolderReader::readAfresh(const QString &folder, std::optional<LooseRead> ahead)
{
    QString main = m_walk.albumFolders.value(folder);
    // A read-ahead result serves any folder except an iso one. Its file count joins the scan's
    // only now that the folder is taken.
    if (ahead && main != u"iso") {
        claim(folder);
        m_scan.addFilesRead(ahead->filesRead);
        useLoose(folder, *ahead);
        return;
    }
    const QString firstAudio = firstAudioInFolder(folder);
    if (main == u"iso") {
        const QString iso = isoInFolder(folder);
        if (!firstAudio.isEmpty()) {
            sacd::Iso probe;
            // With other audio beside it, the image counts only if it opens and yields tracks.
            // Otherwise the folder is read as loose files of the first audio file's suffix.
            const bool playable = !iso.isEmpty() && sacd::openIso(probe, QFile::encodeName(iso).toStdString())
                                  && !sacdTrackEntries(probe, iso).isEmpty();
            if (!playable) {
                main = QFileInfo(firstAudio).suffix().toLower();
            } else {
                qInfo().noquote() << u"[scan] %1: a playable SACD image shares this folder with other audio; the disc is shown and the loose files are not reachable"_s
                                         .arg(folder);
            }
        }
        // Still an iso folder: a readable SACD image wins, DVD-Audio and Blu-ray images are left
        // unclaimed, and anything else is skipped with a reason.
        if (main == u"iso") {
            if (!iso.isEmpty() && readSacdFolder(folder, iso))
                return;
            if (!iso.isEmpty() && (dvdaudio::isDvdAudioImage(iso) || bluray::isBluray(iso)))
                return; // the image pass reads it
            QString reason;
            if (iso.isEmpty()) {
                reason = u"not a disc Quenlet can read"_s;
            } else {
                QFile f(iso);
                QByteArray head;
                // The first 2 MiB (2097152 bytes) are searched for the BDMV and VIDEO_TS markers
                // to word the reason.
                if (f.open(QIODevice::ReadOnly))
                    head = f.read(2097152);
                QString what = u"holds no music Quenlet can read"_s;
                if (head.contains("BDMV"))
                    what = u"is a Blu-ray whose UDF volume could not be read"_s;
                else if (head.contains("VIDEO_TS"))
                    what = u"is a video DVD, not an album"_s;
                reason = u"%1 %2"_s.arg(QFileInfo(iso).fileName(), what);
            }
            // The folder is not claimed, so its subfolders were still read, and the reason says
            // so.
            if (!QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
                reason += u". Only this file; the folders inside were read"_s;
            skip(folder, reason);
            return;
        }
    }

    // Loose files and cue sheets.
    claim(folder);
    useLoose(folder, readLoose(folder, main, m_args.root, m_args.fallbackGenre, m_scan.filesReadCounter(), &firstAudio));
}

void FolderReader::useLoose(const QString &folder, const LooseRead &read)
{
    // An empty record means files that could not be read now. It gets no stamp and no record, so
    // the stored row stays as it was.
    if (read.record.isEmpty()) {
        qWarning().noquote() << u"[scan] %1: has music files but none could be read now (network or disk trouble?) — left as it was"_s.arg(folder);
        m_scan.noteUnopened(folder);
        return;
    }
    finish(folder, read.record, read.namingName, read.namingParent, read.mixtape);
}

bool FolderReader::insideBlurayFolder(const QString &folder) const
{
    QString p = folder;
    while (p != m_args.root && p.size() > m_args.root.size()) {
        p = parentOf(p);
        const auto disc = m_walk.discFolders.constFind(p);
        if (disc != m_walk.discFolders.cend() && disc->hasBdmv)
            return true;
    }
    return false;
}

bool FolderReader::likelyReused(const QString &folder) const
{
    // Only folders the library does not know yet are read ahead: asking a known folder's stamp
    // here would cost an unchanged scan a second look at every folder.
    return canReuse() && known(folder);
}

// The folders of loose files the loop below will read afresh, read ahead on helper threads. Left
// out, and read in their turn: disc images, Blu-ray folders and what lies inside them, and folders
// an incremental scan knows (most are reused; the changed ones are read by the reader itself). A folder the loop then skips (claimed, joined, reused)
// costs a wasted read, nothing else.
std::unique_ptr<ReadingHelpers<LooseRead>> FolderReader::startReadingAhead()
{
    // readAhead, when 0 or more, sets the helper count; otherwise the ideal thread count is used,
    // clamped to 2 to 4. Zero helpers means no reading ahead.
    const int helpers = m_args.readAhead >= 0 ? m_args.readAhead : std::clamp(QThread::idealThreadCount(), 2, 4);
    if (helpers <= 0)
        return nullptr;
    QStringList jobs;
    for (const QString &folder : std::as_const(m_walk.folders)) {
        const auto main = m_walk.albumFolders.constFind(folder);
        if (main == m_walk.albumFolders.cend() || main.value() == u"iso")
            continue;
        const auto disc = m_walk.discFolders.constFind(folder);
        if (disc != m_walk.discFolders.cend() && disc->hasBdmv)
            continue;
        if (insideBlurayFolder(folder) || likelyReused(folder))
            continue;
        jobs.append(folder);
    }
    // Fewer than two jobs are not worth starting helpers for.
    if (jobs.size() < 2)
        return nullptr;
    ReadingHelperOptions options;
    options.helpers = helpers;
    // The window is four folders per helper, so 12 for three helpers.
    options.window = 4 * helpers;
    options.paused = [this] { return m_scan.readAheadPaused(); };
    options.stopped = [this] { return stopped() || leaving(); };
    options.onHelperStart = [] {
        reserveCrashStack();
        backgroundPriority();
    };
    if (m_args.startHelper)
        options.startThread = m_args.startHelper;
    // The job copies the album folders, root and genre so helpers never touch the reader. It
    // counts its files separately, for readAfresh to add later.
    auto work = [mains = m_walk.albumFolders, root = m_args.root, genre = m_args.fallbackGenre](const QString &folder) {
        std::atomic<int> files{0};
        LooseRead read = readLoose(folder, mains.value(folder), root, genre, &files);
        read.filesRead = files.load();
        return read;
    };
    return std::make_unique<ReadingHelpers<LooseRead>>(jobs, std::move(work), std::move(options));
}

bool FolderReader::readImage(const QString &folder, const QFileInfo &image)
{
    const QString path = image.absoluteFilePath();
    if (canReuse()) {
        if (const ReuseIndex::Known *k = known(path)) {
            // An image is stamped at its mtime, plus 5 for a DVD row.
            const qint64 check = mtimeMs(path) + (k->isDvd ? 5 : 0);
            if (storedStampIs(path, check)) {
                const QVariantMap row = storedRow(path);
                if (!row.isEmpty()) {
                    m_imageRecords.append(row);
                    stamp(path, check);
                    reusedOne();
                    return true;
                }
            }
        }
    }
    // Image kinds are tried in order: audio CD, Blu-ray reuse, Blu-ray read, then DVD-Audio. Any
    // other image is passed over and the pass goes on.
    if (cdimage::isAudioCdImage(path)) {
        QString why;
        const QVariantMap rec = readCdImageAlbum(path, folder, &why);
        if (rec.isEmpty()) {
            skip(path, why);
            return true;
        }
        m_imageRecords.append(rec);
        stamp(path, mtimeMs(path));
        counted(1);
        return true;
    }
    if (reuseBluray(path, m_imageRecords))
        return true;
    if (bluray::isBluray(path)) {
        QString why;
        const QFileInfo named(QDir(folder).filePath(image.completeBaseName()));
        const QVariantList recs = readBlurayAlbum(path, named, &why, [this] { return stopped() || leaving(); });
        // Returns false to end the image pass. Leaving the root also sets m_left, so that run
        // returns nothing.
        if (stopped())
            return false;
        if (leaving()) {
            m_left = true;
            return false;
        }
        if (recs.isEmpty()) {
            skip(path, why);
            return true;
        }
        m_imageRecords.append(recs);
        counted(int(recs.size()));
        stamp(path, blurayStamp(path, recs.first().toMap().value(u"tracklist"_s).toList().value(0).toMap().value(u"record"_s).toInt()));
        return true;
    }
    if (dvdaudio::isDvdAudioImage(path)) {
        QString why;
        const QVariantMap rec = readDvdAudioAlbum(path, folder, image, &why);
        if (rec.isEmpty()) {
            skip(path, why);
            return true;
        }
        m_imageRecords.append(rec);
        stamp(path, mtimeMs(path) + 5);
        counted(1);
    }
    return true;
}

QVariantList FolderReader::run()
{
    // The root is made absolute and clean so the parent walks can stop on it by string comparison.
    m_args.root = QDir::cleanPath(QDir(m_args.root).absolutePath());
    if (m_args.walked) {
        // The walk given by the caller is moved in, and its source is reset.
        m_walk = std::move(*m_args.walked);
        *m_args.walked = Walked();
    } else if (!walkRoot(m_scan, m_args.root, m_walk)) {
        return {};
    }
    // Every parent of an album folder up to the root becomes an ancestor, which claim refuses.
    for (auto it = m_walk.albumFolders.cbegin(); it != m_walk.albumFolders.cend(); ++it) {
        QString p = it.key();
        while (p != m_args.root && p.size() > m_args.root.size()) {
            p = parentOf(p);
            m_ancestors.insert(p);
        }
    }
    if (canReuse()) {
        for (auto it = m_args.reuse->known.cbegin(); it != m_args.reuse->known.cend(); ++it) {
            if (it.value().trackCount <= 0)
                m_emptyKnown.insert(it.key());
        }
    }
    // Helpers start before the loop so their reads overlap it.
    std::unique_ptr<ReadingHelpers<LooseRead>> ahead = startReadingAhead();

    for (const QString &folder : std::as_const(m_walk.folders)) {
        if (m_args.stats)
            ++m_args.stats->dirs;
        // Folders joined into a sibling's row, or lying below a claimed folder, are passed over.
        if (m_joined.contains(folder) || underClaimed(folder))
            continue;
        const auto disc = m_walk.discFolders.constFind(folder);
        // Blu-ray folders are handled first: reused when their stamp matches, read otherwise.
        // Leaving the root discards everything read so far.
        if (disc != m_walk.discFolders.cend() && disc->hasBdmv) {
            if (stopped())
                break;
            if (leaving())
                return {};
            if (reuseBluray(folder, m_records)) {
                claim(folder);
                continue;
            }
            readBlurayFolder(folder);
            if (stopped())
                break;
            if (leaving())
                return {};
            continue;
        }
        if (stopped())
            break;
        // A folder that is not an album can only bring back a stored parent-of-discs row.
        if (!m_walk.albumFolders.contains(folder)) {
            reuseParentOfDiscs(folder);
            continue;
        }
        if (leaving())
            return {};
        progress();
        if (reuseTitledDiscs(folder) || reuseOwn(folder))
            continue;
        // The helpers' result for this folder is used when there is one.
        readAfresh(folder, ahead ? ahead->take(folder) : std::nullopt);
    }
    // The helpers are released before joining.
    ahead.reset();

    // Disc subfolders' records are joined into their parents' records before the empty-known
    // stamps are raised.
    joinDiscFolders(m_records, m_args.root, m_args.newStamps);
    if (m_args.newStamps) {
        for (const QString &f : std::as_const(m_emptyKnown)) {
            auto it = m_args.newStamps->find(f);
            if (it != m_args.newStamps->end())
                it.value() += 2;
        }
    }

    // The image pass runs after the folders and ends at the first stop or failed image.
    for (const QString &folder : std::as_const(m_walk.folders)) {
        const auto disc = m_walk.discFolders.constFind(folder);
        if (disc == m_walk.discFolders.cend())
            continue;
        bool go = true;
        for (const QFileInfo &image : disc->images) {
            if (stopped()) {
                go = false;
                break;
            }
            if (leaving())
                return {};
            if (!readImage(folder, image)) {
                if (m_left)
                    return {};
                go = false;
                break;
            }
        }
        if (!go)
            break;
    }
    // Image records always come after the folder records.
    m_records.append(m_imageRecords);
    return m_records;
}

} // namespace

qint64 blurayStamp(const QString &path, int record)
{
    // The stamp is mtime plus 7 plus the disc's record choice stamp. With a known record, its
    // stream choice stamp is added as well.
    qint64 s = mtimeMs(path) + 7 + bluray::recordChoiceStamp(path);
    if (record >= 0)
        s += bluray::streamChoiceStamp(path, record);
    return s;
}

QString hollowCulprit(const QVariantList &entries)
{
    const QString hollow = audio::findHollowFile(entries);
    if (hollow.isEmpty())
        return {};
    const QString suffix = QFileInfo(hollow).suffix().toLower();
    // DSD files are taken as culprits at once. WAV and AIFF files whose sampled zero block runs on
    // to the end are taken too.
    if (suffix == u"dsf" || suffix == u"dff")
        return hollow;
    if (suffix == u"wav" || suffix == u"aiff" || suffix == u"aif") {
        const qint64 from = firstZeroBlock(hollow);
        if (from >= 0 && allZeroFrom(hollow, from))
            return hollow;
        const QFileInfo before(hollow);
        const qint64 size = before.size();
        const QDateTime mtime = before.lastModified();
        // Otherwise, a 2 s wait tells a file still being written, by a change of size or time,
        // from one that is merely short. This sleep blocks the calling thread.
        QThread::msleep(2000);
        const QFileInfo after(hollow);
        return after.size() != size || after.lastModified() != mtime ? hollow : QString();
    }
    // Other formats count only if checkFile finds them broken.
    return audio::checkFile(hollow).broken ? hollow : QString();
}

QVariantList scanFolder(Scanner &scan, const ReadArgs &args)
{
    // One reader is built per call, and run does the whole root.
    FolderReader reader(scan, args);
    return reader.run();
}

} // namespace quenlet::scan
