/*
 * Finds releases whose stored track lengths match a folder's and judges how far such a match can
 * be trusted. releaseByDurations gathers candidate rows for one, two and three copies of the
 * folder's programme, either through the durfp index when lengthsIndexReady says it is complete or
 * through a slower scan of release by track count and total length. readTrackLengths tests each
 * row, then the candidates are ranked, counted as one or several records and turned into a verdict
 * text. releasesByLengths is a lighter, index-only lookup that returns album ids. namesContradict
 * and weakLengthsContradicted let callers demote lengths answers whose names point elsewhere; the
 * latter reads back the verdict text built here.
 */
#include "albumdb/identify/lengthlookups.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/identify/titles.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QRegularExpression>
#include <QSqlQuery>

#include <algorithm>
#include <cstdlib>

namespace quenlet::mb {

namespace {

// readTrackLengths reads these columns by index 0 to 11, so the order here and those indexes must
// move together.
const QString releaseColumns = QStringLiteral(
    "select r.id, r.gid, r.artist, r.title, r.ntracks, r.date, r.art, r.album, t.secs, t.discs, r.status, r.formats "
    "from release r join tracklist t on t.id = r.id ");

// Two bytes per track, low byte first: the bytes 0x2C and 0x01 give 44 + 256 = 300 s.
int lengthAt(const QByteArray &secs, qsizetype index)
{
    const auto *b = reinterpret_cast<const uchar *>(secs.constData());
    return int(b[2 * index]) | (int(b[2 * index + 1]) << 8);
}

// Counts the lengths lying within 5 s either side of the median.
int countNear(const QList<int> &lengths, int median)
{
    return int(std::count_if(lengths.begin(), lengths.end(), [median](int x) { return std::abs(x - median) <= 5; }));
}

struct Search
{
    QList<int> lengths;
    // The same lengths sorted, for the order-free comparison.
    QList<int> sorted;
    int tolerance = 0;
    int narrow = 0; // the total-length and sorted windows: min(tolerance, 5)
    int medium = 0;
};

// Compares one copy's lengths with the folder's; the largest difference, or -1 when it does not fit.
int compare(const QList<int> &copy, const QList<int> &folder, int largestAllowed, int sumAllowed)
{
    // Stops as soon as one difference is too large; copy {200, 305} against {203, 300} gives
    // differences 3 and 5, so 5 with sumAllowed 10 but -1 with sumAllowed 6.
    int largest = 0;
    int sum = 0;
    for (qsizetype j = 0; j < copy.size(); ++j) {
        const int diff = std::abs(copy.at(j) - folder.at(j));
        largest = std::max(largest, diff);
        if (largest > largestAllowed)
            return -1;
        sum += diff;
    }
    return sum <= sumAllowed ? largest : -1;
}

// The candidate test of one release row (the column order of releaseColumns) for i copies of the
// folder's programme; false drops the row.
bool readTrackLengths(Matcher &matcher, const QSqlQuery &q, const Search &s, int copies, LengthsCandidate &out)
{
    const qsizetype n = s.lengths.size();
    const QByteArray secs = q.value(8).toByteArray();
    // The blob must hold exactly n lengths per copy: 8 tracks and 2 copies need 32 bytes.
    if (secs.size() != 2 * n * copies)
        return false;
    // Several copies need the discs column to list one disc of n tracks per copy; on DVD-Audio or
    // Blu-ray a single disc holding all n × copies tracks is accepted too.
    if (copies > 1) {
        const QStringList parts = q.value(9).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        const bool oneDiscTwice = (s.medium == MediumDvdAudio || s.medium == MediumBluray) && parts.size() == 1
                                  && parts.at(0).trimmed().toInt() == n * copies;
        if (!oneDiscTwice) {
            if (parts.size() != copies)
                return false;
            for (const QString &part : parts)
                if (part.trimmed().toInt() != n)
                    return false;
        }
    }
    int largest = 0;
    bool sortedOnly = false;
    for (int k = 0; k < copies; ++k) {
        QList<int> copy;
        copy.reserve(n);
        for (qsizetype j = 0; j < n; ++j) {
            const int c = lengthAt(secs, k * n + j);
            // A stored length of zero drops the row.
            if (c == 0)
                return false;
            copy.append(c);
        }
        // In order, each track may differ by up to the tolerance and the sum by 5 s per track: 8
        // tracks at tolerance 15 allow 15 s each and 40 s in all.
        int diff = compare(copy, s.lengths, s.tolerance, int(5 * n));
        if (diff < 0) {
            // Only six or more tracks get the sorted comparison, and it is stricter: each within
            // narrow and the sum within 2 s per track, so 16 s for 8 tracks.
            if (n < 6)
                return false;
            std::sort(copy.begin(), copy.end());
            diff = compare(copy, s.sorted, s.narrow, int(2 * n));
            if (diff < 0)
                return false;
            sortedOnly = true;
        }
        // The row's difference is the worst over its copies, and one copy that fits only after
        // sorting marks the whole row as another order.
        largest = std::max(largest, diff);
    }
    out = LengthsCandidate();
    out.largestDifference = largest;
    out.inAnotherOrder = sortedOnly;
    out.copies = copies;
    out.album = q.value(7).toLongLong();
    out.status = q.value(10).toInt();
    out.formatFit = formatsFit(s.medium, matcher.formatNames(q.value(11).toString()));
    Match &m = out.match;
    m.releaseId = q.value(0).toLongLong();
    m.mbid = uuidFromBlob(q.value(1).toByteArray());
    m.artist = q.value(2).toString();
    m.title = q.value(3).toString();
    m.trackCount = q.value(4).toInt();
    // The year is the first four characters of the date; cover art is bit 0 of art.
    m.year = q.value(5).toString().left(4);
    m.coverArt = (q.value(6).toLongLong() & 1) != 0;
    m.inAnotherOrder = sortedOnly;
    m.discCount = copies;
    return true;
}

// Two candidates are one record when they share a nonzero album id, or when their folded titles
// are at least 0.8 alike and their artists are alike: a placeholder on either side, similarity of
// 0.6 or more, or a shared significant word.
bool sameRecord(const LengthsCandidate &best, const LengthsCandidate &other)
{
    if (best.album != 0 && other.album == best.album)
        return true;
    if (nameSimilarity(foldName(best.match.title), foldName(other.match.title)) < 0.8)
        return false;
    const QString &a = best.match.artist;
    const QString &b = other.match.artist;
    return isPlaceholderName(a) || isPlaceholderName(b) || foldedSimilarity(a, b).first >= 0.6
           || significantWords(foldName(a)).intersects(significantWords(foldName(b)));
}

// The lengths index is complete: remembered on the matcher once seen.
bool lengthsIndexReady(Matcher &matcher)
{
    // Once seen complete, the flag stays set on the matcher and the state is not asked again;
    // until then it is asked on every call.
    Matcher::Private *d = matcher.d();
    if (!d->lengthsIndexChecked && matcher.lengthsIndexState() == IndexState::Complete)
        d->lengthsIndexChecked = true;
    return d->lengthsIndexChecked;
}

} // namespace

Match Matcher::releaseByDurations(const QList<int> &lengths, int tolerance, int medium)
{
    const qsizetype n = lengths.size();
    // A closed matcher or no lengths gives an empty Match.
    if (!m_d->open || n < 1)
        return {};
    Search s;
    s.lengths = lengths;
    s.sorted = lengths;
    std::sort(s.sorted.begin(), s.sorted.end());
    s.tolerance = tolerance;
    // d, the narrow window, is never more than 5 s whatever the tolerance.
    s.narrow = std::min(tolerance, 5);
    s.medium = medium;
    qint64 total = 0;
    for (int x : lengths)
        total += x;
    const int d = s.narrow;

    const bool indexReady = lengthsIndexReady(*this);
    // lengthsIndexMissed is set whenever a lookup has to run without the index.
    if (!indexReady)
        m_d->lengthsIndexMissed = true;

    QSqlDatabase db = m_d->database();
    QSqlQuery release(db);
    release.setForwardOnly(true);
    if (!prepareOrWarn(release, releaseColumns + QStringLiteral("where r.id = ?"), "a release by its durations"))
        return {};

    // The index filter on the first lengths is added only when the first two lengths and the two
    // smallest are all at least 1; with one track only the first is checked, and it is bound twice
    // below.
    const bool firstUsable = lengths.at(0) >= 1 && s.sorted.at(0) >= 1
                             && (n < 2 || (lengths.at(1) >= 1 && s.sorted.at(1) >= 1));
    QString indexSql = QStringLiteral("select rid from durfp where n = ? and dur between ? and ?");
    if (firstUsable) {
        // A row must match the first two lengths within the tolerance or, with six or more tracks,
        // its two smallest lengths within d, so a reordered copy can still be found.
        indexSql += QStringLiteral(" and ((abs(s1-?) <= ? and abs(s2-?) <= ?)");
        indexSql += n >= 6 ? QStringLiteral(" or (abs(smin-?) <= ? and abs(smin2-?) <= ?))") : QStringLiteral(")");
    }

    QList<LengthsCandidate> candidates;
    bool inOrderFound = false;
    const auto test = [&](const QSqlQuery &row, int copies) {
        LengthsCandidate c;
        if (!readTrackLengths(*this, row, s, copies, c))
            return;
        if (!c.inAnotherOrder)
            inOrderFound = true;
        candidates.append(c);
    };

    // i is the number of copies on the release, and both track count and total scale with it: 10
    // tracks totalling 2400 s with d = 5 look at 2350 to 2450 s for i = 1, and at 20 tracks and
    // 4700 to 4900 s for i = 2.
    for (int i = 1; i <= 3; ++i) {
        const qint64 low = (total - n * d) * i;
        const qint64 high = (total + n * d) * i;
        if (indexReady) {
            // Prepared without the lookup warning: when it cannot run, the slow query stands in.
            QSqlQuery index(db);
            index.setForwardOnly(true);
            bool ran = index.prepare(indexSql);
            if (ran) {
                index.addBindValue(qint64(n) * i);
                index.addBindValue(low);
                index.addBindValue(high);
                if (firstUsable) {
                    index.addBindValue(lengths.at(0));
                    index.addBindValue(tolerance);
                    index.addBindValue(n >= 2 ? lengths.at(1) : lengths.at(0));
                    index.addBindValue(tolerance);
                    if (n >= 6) {
                        index.addBindValue(s.sorted.at(0));
                        index.addBindValue(d);
                        index.addBindValue(s.sorted.at(1));
                        index.addBindValue(d);
                    }
                }
                ran = index.exec();
            }
            if (ran) {
                // All ids are read first, then each release row is fetched with the prepared query
                // by id.
                QList<qint64> ids;
                while (index.next())
                    ids.append(index.value(0).toLongLong());
                for (qint64 id : ids) {
                    release.bindValue(0, id);
                    if (release.exec() && release.next())
                        test(release, i);
                }
                // A successful index pass skips the slow scan for this i.
                continue;
            }
        }
        // Reached without the index, or when the index query cannot be prepared or run; a failing
        // prepare here ends the whole lookup empty.
        QSqlQuery slow(db);
        slow.setForwardOnly(true);
        if (!prepareOrWarn(slow, releaseColumns + QStringLiteral("where r.ntracks = ? and r.dur between ? and ?"),
                           "candidate releases"))
            return {};
        slow.addBindValue(qint64(n) * i);
        slow.addBindValue(low);
        slow.addBindValue(high);
        if (slow.exec())
            while (slow.next())
                test(slow, i);
    }

    // Once any candidate fits in order, those that fit only after sorting are dropped.
    if (inOrderFound)
        candidates.removeIf([](const LengthsCandidate &c) { return c.inAnotherOrder; });
    if (candidates.isEmpty())
        return {};
    // Candidates that lengthsCandidateBefore ranks equal keep their query order.
    std::stable_sort(candidates.begin(), candidates.end(), [medium](const LengthsCandidate &a, const LengthsCandidate &b) {
        return lengthsCandidateBefore(medium, a, b);
    });
    const LengthsCandidate &best = candidates.front();
    Match match = best.match;
    int different = 0;
    // Kind 2 needs every other candidate to be the same record as the best; each that is not makes
    // the answer kind 1.
    for (qsizetype k = 1; k < candidates.size(); ++k)
        if (!sameRecord(best, candidates.at(k)))
            ++different;
    match.kind = different == 0 ? 2 : 1;
    match.largestDifference = best.largestDifference;
    // Same test as lengthsAlike: when 4 in 5 tracks or more lie within 5 s of the median (8 of
    // 10), the lengths say little and the answer drops to kind 1.
    if (match.kind == 2 && n >= 2 && countNear(lengths, s.sorted.at(n / 2)) * 5 >= 4 * n) {
        match.kind = 1;
        match.sameLengthCaveat = true;
    }
    // Counts candidates of the best's album with the same copies and largest difference, the best
    // included, so it is at least 1 when the album id is set.
    int alike = 0;
    if (best.album != 0)
        for (const LengthsCandidate &c : candidates)
            if (c.album == best.album && c.copies == best.copies && c.largestDifference == best.largestDifference)
                ++alike;
    match.alikeEditions = alike;

    const QString kindText =
        best.inAnotherOrder ? QStringLiteral("same lengths in another order") : QStringLiteral("same lengths");
    if (different > 0) {
        match.verdict = QStringLiteral("%1 fit %2 different records").arg(kindText).arg(different + 1);
    } else {
        // weakLengthsContradicted parses this text back ("N tracks within D s"), so its wording
        // must keep matching that pattern.
        match.verdict = QStringLiteral("%1, %2 tracks within %3 s").arg(kindText).arg(n).arg(best.largestDifference);
        if (best.copies >= 2)
            match.verdict += QStringLiteral(", %1 layers").arg(best.copies);
        if (alike > 1)
            match.verdict += QStringLiteral(", one of %1 editions").arg(alike);
    }
    if (match.sameLengthCaveat)
        match.verdict += QStringLiteral(", but the tracks are nearly all the same length");
    return match;
}

QList<qint64> Matcher::releasesByLengths(const QList<int> &lengths, int tolerance, int most)
{
    QList<qint64> albums;
    const qsizetype n = lengths.size();
    // Runs only with a complete index, at least two lengths and a positive limit; there is no slow
    // fallback.
    if (!m_d->open || n < 2 || most < 1 || !lengthsIndexReady(*this))
        return albums;
    if (std::any_of(lengths.begin(), lengths.end(), [](int x) { return x < 1; }))
        return albums;
    qint64 total = 0;
    for (int x : lengths)
        total += x;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!prepareOrWarn(q,
                       QStringLiteral("select d.rid, r.album from durfp d join release r on r.id = d.rid where "
                                      "d.n = ? and d.dur between ? and ? and abs(d.s1-?) <= ? and abs(d.s2-?) <= ? "
                                      "limit 400"),
                       "releases by their lengths"))
        return albums;
    q.addBindValue(qint64(n));
    // The total may differ by twice the tolerance and each of the first two lengths by the
    // tolerance; at most 400 rows are read.
    q.addBindValue(total - 2 * tolerance);
    q.addBindValue(total + 2 * tolerance);
    q.addBindValue(lengths.at(0));
    q.addBindValue(tolerance);
    q.addBindValue(lengths.at(1));
    q.addBindValue(tolerance);
    if (!q.exec())
        return albums;
    while (q.next()) {
        const qint64 album = q.value(1).toLongLong();
        // Albums are kept in row order, without repeats or ids below 1, until most are found.
        if (album < 1 || albums.contains(album))
            continue;
        albums.append(album);
        if (albums.size() >= most)
            break;
    }
    return albums;
}

bool lengthsAlike(const QList<int> &lengths)
{
    const qsizetype n = lengths.size();
    if (n < 2)
        return false;
    QList<int> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    // Index n/2 of the sorted list is the upper median when n is even.
    return countNear(lengths, sorted.at(n / 2)) * 5 >= 4 * n;
}

bool namesContradict(const QString &artist, const QString &title, const QString &releaseArtist,
                     const QString &releaseTitle)
{
    // Without both tag names, or with a placeholder artist, nothing counts as contradicting.
    if (artist.trimmed().isEmpty() || title.trimmed().isEmpty() || isPlaceholderName(artist))
        return false;
    // An artist word found in the release title counts as agreement.
    if (significantWords(foldName(artist)).intersects(significantWords(foldName(releaseTitle))))
        return false;
    // Both the plain names and their foldSkeleton forms must disagree before the names contradict.
    if (!joinedNameDisagrees(artist, title, releaseArtist, releaseTitle))
        return false;
    return joinedNameDisagrees(foldSkeleton(artist), foldSkeleton(title), foldSkeleton(releaseArtist),
                               foldSkeleton(releaseTitle));
}

bool weakLengthsContradicted(const QString &verdict, const QString &artist, const QString &title,
                             const QString &releaseArtist, const QString &releaseTitle)
{
    static const QRegularExpression pattern(
        QStringLiteral("^same lengths(?: in another order)?, (\\d+) tracks within (\\d+) s"));
    const QRegularExpressionMatch m = pattern.match(verdict);
    if (!m.hasMatch())
        return false;
    // Six or more tracks within 5 s is a strong verdict and is never contradicted; a verdict not
    // in this form, such as "same lengths fit 3 different records", returns false before this.
    if (m.captured(1).toInt() >= 6 && m.captured(2).toInt() <= 5)
        return false;
    return namesContradict(artist, title, releaseArtist, releaseTitle);
}

} // namespace quenlet::mb
