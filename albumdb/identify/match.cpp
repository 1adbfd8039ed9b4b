/*
 * Chooses among candidate releases for a folder and rates how well a release's formats fit the
 * folder's medium. Format ids in a candidate's comma-separated formats string become names through
 * a table that the matcher loads from the database on first use and keeps in its private state.
 * formatsFit reads those names as 0 fitting, 1 saying nothing and 2 contradicting. For SACD
 * folders, sacdLayers checks whether a release's tracks are split evenly over two or three layer
 * media, so that unitTrackCount can compare one layer with the folder. bestFittingEdition,
 * candidateRanksHigher and lengthsCandidateBefore build comparisons from these measures, with
 * unofficial status, cover art and text as late tie-breakers.
 */
#include "albumdb/identify/match.h"

#include "albumdb/foldsim.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QSqlQuery>

#include <cmath>
#include <cstdlib>

namespace quenlet::mb {

namespace {

// Statuses 3 and 4 count as unofficial; each ordering below puts them after official releases once
// its earlier keys tie.
bool isUnofficial(int status)
{
    return status == 3 || status == 4;
}

// Parses a list such as "12, 7,,x" into [12, 7]: empty parts are skipped, parts that are not
// integers are dropped, and order and duplicates are kept.
QList<int> formatIds(const QString &formats)
{
    QList<int> ids;
    for (const QString &part : formats.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = part.trimmed().toInt(&ok);
        if (ok)
            ids.append(id);
    }
    return ids;
}

} // namespace

void fillCandidate(Match &match, const Candidate &candidate, int kind, const QString &verdict)
{
    match.kind = kind;
    match.releaseId = candidate.releaseId;
    match.mbid = candidate.mbid;
    match.artist = candidate.artist;
    match.title = candidate.title;
    match.year = candidate.year;
    match.trackCount = candidate.trackCount;
    match.coverArt = candidate.coverArt;
    match.verdict = verdict;
}

int formatsFit(int medium, const QStringList &names)
{
    // With no names there is nothing to judge, so the answer is the neutral 1.
    if (names.isEmpty())
        return 1;
    QString word;
    // For a CD folder a release without a CD format is not held against it, because contradicts is
    // cleared; for the three special media a missing word counts as a contradiction, e.g. an SACD
    // folder with ["CD"] gives 2.
    bool contradicts = true;
    switch (medium) {
    case MediumCd:
        word = QStringLiteral("CD");
        contradicts = false;
        break;
    case MediumSacd:
        word = QStringLiteral("SACD");
        break;
    case MediumDvdAudio:
        word = QStringLiteral("DVD-Audio");
        break;
    case MediumBluray:
        word = QStringLiteral("Blu-ray");
        break;
    // Lossy, high-resolution and unknown folders are never judged by format.
    default:
        return 1;
    }
    // The match is a case-insensitive substring test, so a name such as "Hybrid SACD" counts for
    // an SACD folder.
    for (const QString &name : names)
        if (name.contains(word, Qt::CaseInsensitive))
            return 0;
    return contradicts ? 2 : 1;
}

bool formatsContradict(int medium, const QStringList &names)
{
    return formatsFit(medium, names) == 2;
}

QStringList Matcher::formatNames(const QString &formats)
{
    if (formats.isEmpty())
        return {};
    // The table is loaded once per matcher. The flag is set before the query, so a closed database
    // or a failing query is not retried, and the table then stays empty and every later lookup
    // returns no names.
    if (!m_d->formatNamesLoaded) {
        m_d->formatNamesLoaded = true;
        if (m_d->open) {
            QSqlQuery q(m_d->database());
            if (q.exec(QStringLiteral("select id, name from format")))
                while (q.next())
                    m_d->formatNames.insert(q.value(0).toInt(), q.value(1).toString());
        }
    }
    QStringList names;
    // Ids missing from the table give an empty name and are skipped, so the result can be shorter
    // than the id list.
    for (int id : formatIds(formats)) {
        const QString name = m_d->formatNames.value(id);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

int Matcher::mediumFits(int medium, const QString &formats)
{
    return formatsFit(medium, formatNames(formats));
}

// Returns 2 or 3 only when the release looks like one SACD whose layers are each listed as a
// separate medium, and 1 otherwise; unitTrackCount divides by the result, so it is never 0.
int Matcher::sacdLayers(const Candidate &candidate)
{
    const QStringList parts = candidate.formats.split(u',', Qt::SkipEmptyParts);
    const int layers = int(parts.size());
    if (layers != 2 && layers != 3)
        return 1;
    const int tracks = candidate.trackCount;
    // Every layer must hold the same number of tracks: 12 tracks over 2 layers pass, 13 over 2
    // fail.
    if (tracks < 1 || tracks % layers != 0)
        return 1;
    const QStringList names = formatNames(candidate.formats);
    // A format id unknown to the table shortens the name list and rejects the candidate here.
    if (names.size() != layers)
        return 1;
    for (const QString &name : names) {
        // Each name must contain "SACD" and one of "layer", "channels" or "multichannel", all
        // case-sensitive.
        if (!name.contains(QLatin1String("SACD")))
            return 1;
        if (!name.contains(QLatin1String("layer")) && !name.contains(QLatin1String("channels"))
            && !name.contains(QLatin1String("multichannel")))
            return 1;
    }
    if (!m_d->open)
        return 1;
    QSqlQuery q(m_d->database());
    if (!q.prepare(QStringLiteral("select discs from tracklist where id = ?")))
        return 1;
    q.addBindValue(candidate.releaseId);
    if (!q.exec() || !q.next())
        return 1;
    // Each entry of the discs column must equal the per-layer count as text: with 12 tracks over 2
    // layers the column must read "6,6", spaces around entries allowed.
    const QStringList discs = q.value(0).toString().split(u',', Qt::SkipEmptyParts);
    if (discs.size() != layers)
        return 1;
    const QString each = QString::number(tracks / layers);
    for (const QString &disc : discs)
        if (disc.trimmed() != each)
            return 1;
    return layers;
}

int unitTrackCount(Matcher &matcher, int medium, const Candidate &candidate)
{
    // For example, an SACD folder compares a 12-track release with 2 verified layers as 6 tracks.
    if (medium != MediumSacd)
        return candidate.trackCount;
    return candidate.trackCount / matcher.sacdLayers(candidate);
}

double editionFitScore(const QString &text, const Candidate &candidate)
{
    const QString a = foldName(text);
    const QString b = foldName(candidate.title);
    if (a.isEmpty() || b.isEmpty())
        return 0;
    if (a == b)
        return 1.0;
    return nameSimilarity(a, b);
}

EditionFit editionFormatFit(const EditionContext &context, const Candidate &candidate)
{
    EditionFit fit;
    fit.unofficial = isUnofficial(candidate.status);
    // trackDifference stays 0 when the folder's track count is unknown (below 1), so it then never
    // separates candidates.
    if (context.folderTracks >= 1 && context.matcher)
        fit.trackDifference =
            std::abs(unitTrackCount(*context.matcher, context.medium, candidate) - context.folderTracks);
    else if (context.folderTracks >= 1)
        fit.trackDifference = std::abs(candidate.trackCount - context.folderTracks);
    // Without a matcher no format can be named, and formatsFit with no names gives the neutral 1.
    fit.formatFit = context.matcher ? context.matcher->mediumFits(context.medium, candidate.formats)
                                    : formatsFit(context.medium, {});
    return fit;
}

Candidate bestFittingEdition(const EditionContext &context, const QList<Candidate> &candidates)
{
    if (candidates.isEmpty())
        return {};
    if (!context.specialMedium || candidates.size() < 2)
        return candidates.first();
    qsizetype best = 0;
    EditionFit bestFit = editionFormatFit(context, candidates.first());
    // Lower formatFit wins first, then a smaller track difference, then official over unofficial;
    // on a full tie the earlier candidate stays, so input order is the last tie-break.
    for (qsizetype i = 1; i < candidates.size(); ++i) {
        const EditionFit fit = editionFormatFit(context, candidates.at(i));
        const bool better = fit.formatFit != bestFit.formatFit ? fit.formatFit < bestFit.formatFit
                            : fit.trackDifference != bestFit.trackDifference
                                ? fit.trackDifference < bestFit.trackDifference
                                : (!fit.unofficial && bestFit.unofficial);
        if (better) {
            best = i;
            bestFit = fit;
        }
    }
    return candidates.at(best);
}

bool candidateRanksHigher(const RankContext &context, const RankedCandidate &a, const RankedCandidate &b)
{
    // Named candidates come first. Two scores below 0.9 decide at once; when both reach 0.9 the
    // score waits until after title likeness, so 0.95 and 0.92 are ordered by how close each title
    // is to the cleaned folder title.
    if (a.named != b.named)
        return a.named;
    const bool bothHigh = a.score >= 0.9 && b.score >= 0.9;
    if (!bothHigh && a.score != b.score)
        return a.score > b.score;
    const double likeA = editionFitScore(context.cleanedTitle, a.candidate);
    const double likeB = editionFitScore(context.cleanedTitle, b.candidate);
    // Likeness values within 0.001 of each other count as a tie.
    if (std::fabs(likeA - likeB) > 0.001)
        return likeA > likeB;
    if (a.score != b.score)
        return a.score > b.score;
    // With a matcher, track counts are per SACD layer and format fit is known; without one only
    // raw track counts are compared.
    if (context.matcher) {
        const int diffA = std::abs(context.folderTrackNames - unitTrackCount(*context.matcher, context.medium, a.candidate));
        const int diffB = std::abs(context.folderTrackNames - unitTrackCount(*context.matcher, context.medium, b.candidate));
        if (diffA != diffB)
            return diffA < diffB;
        const int fitA = context.matcher->mediumFits(context.medium, a.candidate.formats);
        const int fitB = context.matcher->mediumFits(context.medium, b.candidate.formats);
        if (fitA != fitB)
            return fitA < fitB;
    } else {
        const int diffA = std::abs(context.folderTrackNames - a.candidate.trackCount);
        const int diffB = std::abs(context.folderTrackNames - b.candidate.trackCount);
        if (diffA != diffB)
            return diffA < diffB;
    }
    if (isUnofficial(a.candidate.status) != isUnofficial(b.candidate.status))
        return !isUnofficial(a.candidate.status);
    if (a.candidate.coverArt != b.candidate.coverArt)
        return a.candidate.coverArt;
    // The title makes the order fixed when every other key ties.
    return a.candidate.title < b.candidate.title;
}

bool lengthsCandidateBefore(int medium, const LengthsCandidate &a, const LengthsCandidate &b)
{
    const bool manyA = a.copies >= 2;
    const bool manyB = b.copies >= 2;
    // Having two or more copies matters only for some media: SACD folders prefer many copies,
    // lossy and CD folders prefer single ones, and any other medium skips this key.
    if (manyA != manyB) {
        if (medium == MediumSacd)
            return manyA;
        if (medium == MediumLossy || medium == MediumCd)
            return !manyA;
    }
    if (a.formatFit != b.formatFit)
        return a.formatFit < b.formatFit;
    if (a.largestDifference != b.largestDifference)
        return a.largestDifference < b.largestDifference;
    if (isUnofficial(a.status) != isUnofficial(b.status))
        return !isUnofficial(a.status);
    if (a.match.coverArt != b.match.coverArt)
        return a.match.coverArt;
    if (a.match.year != b.match.year)
        return a.match.year < b.match.year;
    // The MBID decides last, so equal candidates still get a fixed order.
    return a.match.mbid < b.match.mbid;
}

} // namespace quenlet::mb
