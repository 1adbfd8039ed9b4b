/*
 * Judges whether a candidate from the text search names the same release as a folder, returning 2
 * agree, 1 uncertain or 0 disagree, with an optional verdict string. nameContext folds the
 * folder's title, artist and paths once, so nameAgreement can be called for many candidates
 * against the same context. nameAgreement tests the title first, then the artist with several
 * excuses (placeholder artist, artist in the path, shared words, various-artists releases), then
 * the numbers in the titles and the track counts. commonWritingAgreement makes the same judgement
 * for candidates of the non-Latin index through skeletons and spelling keys.
 */
#include "albumdb/identify/nameagreement.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/codelookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/titles.h"

#include <algorithm>
#include <cstdlib>

namespace quenlet::mb {

namespace {

// Two decimals for verdict text, e.g. 0.8567 becomes "0.86".
QString two(double v)
{
    return QString::number(v, 'f', 2);
}

void say(QString *verdict, const QString &text)
{
    // The verdict is optional; with a null pointer nothing is written.
    if (verdict)
        *verdict = text;
}

// Both counts must be known and within one of each other: 10 and 11 are close, 0 and 1 are not.
bool closeCount(int folderTracks, int candidateTracks)
{
    return folderTracks >= 1 && candidateTracks >= 1 && std::abs(folderTracks - candidateTracks) <= 1;
}

} // namespace

NameContext nameContext(const QString &title, const QString &artist, const QString &folderPath,
                        const QString &lastTwoPathParts)
{
    NameContext c;
    c.title = title;
    c.artist = artist;
    c.foldedTitle = foldName(title);
    c.foldedArtist = foldName(artist);
    c.foldedPathText = foldName(artist + QLatin1Char(' ') + title + QLatin1Char(' ') + folderPath);
    c.foldedTailText = foldName(artist + QLatin1Char(' ') + title + QLatin1Char(' ') + lastTwoPathParts);
    c.titleWords = significantWords(c.foldedTitle);
    c.artistWords = significantWords(c.foldedArtist);
    c.placeholderArtist = isPlaceholderName(artist);
    return c;
}

int nameAgreement(const Candidate &candidate, const NameContext &context, int folderTracks, QString *verdict,
                  bool *near, bool *pathOnly)
{
    const int n = folderTracks;
    const int m = candidate.trackCount;
    double t = nameSimilarity(context.foldedTitle, foldName(candidate.title));
    // Below 0.62 title likeness nothing else is tried, and *pathOnly is left unassigned.
    if (t < 0.62) {
        say(verdict, QStringLiteral("title %1").arg(two(t)));
        return 0;
    }
    const QString fa = foldName(candidate.artist);
    bool placeholder = context.placeholderArtist;
    // A placeholder artist counts as a full match here, but it later demands a near-exact title
    // and a close track count.
    double g = placeholder ? 1.0 : nameSimilarity(context.foldedArtist, fa);
    const bool close = closeCount(n, m);

    // Only folded artist names of four or more characters are looked for in the path text.
    bool inPath = fa.size() >= 4 && context.foldedPathText.contains(fa);
    if (pathOnly)
        *pathOnly = inPath && !context.foldedTailText.contains(fa);
    const QSet<QString> candidateWords = significantWords(fa);
    // Otherwise, words of the folder artist that are not also title words and that the candidate
    // artist shares count as evidence: two such words, or one of seven or more characters.
    if (!inPath && !context.artist.isEmpty() && !placeholder) {
        QSet<QString> common = QSet<QString>(context.artistWords).subtract(context.titleWords);
        common.intersect(candidateWords);
        inPath = common.size() >= 2
                 || std::any_of(common.begin(), common.end(), [](const QString &w) { return w.size() >= 7; });
    }
    // A various-artists or soundtrack release excuses the artist only with a title of 0.85 or
    // more.
    const bool various = isVariousOrSoundtrack(candidate.artist) && t >= 0.85;
    const bool shared = context.artistWords.intersects(candidateWords);

    // The artist agrees outright at 0.8, or at 0.55 with a shared word. Evidence from the path or
    // a various-artists release lifts a weaker score to 0.8, which lets the 0.85 title rule below
    // answer 2.
    if (placeholder || g >= 0.8 || (g >= 0.55 && shared)) {
        // agrees
    } else if (inPath || various) {
        if (g < 0.55)
            g = 0.8;
    } else {
        say(verdict, QStringLiteral("artist %1 (%2)").arg(two(g), candidate.artist));
        // *near marks a title of at least 0.72 that failed only on the artist.
        if (near && t >= 0.72)
            *near = true;
        return 0;
    }

    // An artist written into the title of a folder without one.
    if (placeholder && inPath && fa.size() >= 4) {
        // When the folder title holds the candidate's artist, as in "artist album" under no
        // artist, that artist is removed and the rest compared; a better title score ends the
        // placeholder treatment.
        QString rest = context.foldedTitle;
        rest.remove(fa);
        rest = rest.simplified();
        if (!rest.isEmpty()) {
            const double t2 = nameSimilarity(foldName(rest), foldName(candidate.title));
            if (t2 > t) {
                t = t2;
                placeholder = false;
                g = 0.8;
            }
        }
    }

    const QSet<int> ours = numbersIn(context.title);
    const QSet<int> theirs = numbersIn(candidate.title);
    // Titles that both carry numbers must share one, so "Symphony 5" against "Symphony 7" is at
    // best uncertain, whatever the artist score.
    if (!ours.isEmpty() && !theirs.isEmpty() && !ours.intersects(theirs)) {
        say(verdict, QStringLiteral("title %1 but the numbers differ").arg(two(t)));
        return 1;
    }

    // With no folder artist, agreement needs a title of 0.9 and a track count within one.
    if (placeholder && !(close && t >= 0.9)) {
        say(verdict, QStringLiteral("no artist: title %1, %2 tracks vs %3").arg(two(t)).arg(m).arg(n));
        if (near && t >= 0.72)
            *near = true;
        return 0;
    }

    // The size check fails only when the folder has 8 or more tracks and the larger count is over
    // three times the smaller: 10 against 31 fails, 10 against 30 passes.
    const bool sizeOk = n < 8 || m < 1 || std::max(n, m) <= 3 * std::min(n, m);
    if (t >= 0.85 && g >= 0.8) {
        if (sizeOk) {
            say(verdict, QStringLiteral("title %1 · artist %2").arg(two(t), two(g)));
            return 2;
        }
        // The size check forces 0 only when the caller passed near; without it control falls
        // through to the close-count rule and then to 1.
        if (near) {
            *near = true;
            say(verdict, QStringLiteral("title %1 · artist %2, but %3 tracks against %4")
                             .arg(two(t), two(g))
                             .arg(m)
                             .arg(n));
            return 0;
        }
    }
    // A close track count rescues a title of 0.75 or an artist of 0.9.
    if (close && (t >= 0.75 || g >= 0.9)) {
        say(verdict, QStringLiteral("title %1 · same track count").arg(two(t)));
        return 2;
    }
    say(verdict, QStringLiteral("title %1 · artist %2").arg(two(t), two(g)));
    return 1;
}

int commonWritingAgreement(const Candidate &candidate, const QString &title, const QString &artist, int folderTracks,
                           const QSet<int> &scripts, QString *verdict)
{
    const int n = folderTracks;
    const int m = candidate.trackCount;
    const auto best = [&scripts](const QString &x, const QString &y) { return bestNameScore(scripts, x, y); };
    const QString sa = foldSkeleton(candidate.artist);
    const QString st = foldSkeleton(candidate.title);
    const double d = best(title, st);
    const bool placeholder = isPlaceholderName(artist);
    const double l = placeholder ? 1.0 : best(artist, sa);
    const bool close = closeCount(n, m);
    // A positive answer is lowered to 1 under the same size rule as in nameAgreement.
    const int sizeAnswer = n >= 8 && m >= 1 && std::max(n, m) > 3 * std::min(n, m) ? 1 : 2;

    // Artist and title are compared together first, which catches names divided differently
    // between the two fields; 0.8 together answers at once.
    const double w = best(artist + QLatin1Char(' ') + title,
                          foldSkeleton(candidate.artist + QLatin1Char(' ') + candidate.title));
    if (w >= 0.8) {
        say(verdict, QStringLiteral("common writing · together %1").arg(two(w)));
        return sizeAnswer;
    }
    if (d < 0.62) {
        say(verdict, QStringLiteral("skeleton %1").arg(two(d)));
        return 0;
    }
    if (placeholder) {
        if (!(close && d >= 0.9)) {
            say(verdict, QStringLiteral("no artist"));
            return 0;
        }
    } else if (l < 0.55) {
        // An artist unlike the folder's still leaves the answer uncertain when the skeleton title
        // reaches 0.9.
        if (d >= 0.9) {
            say(verdict, QStringLiteral("common writing · title %1, other name").arg(two(d)));
            return 1;
        }
        say(verdict, QStringLiteral("skeleton artist %1").arg(two(l)));
        return 0;
    }
    // A very close title (0.95) tolerates a weaker artist (0.6).
    if ((d >= 0.85 && l >= 0.8) || (d >= 0.95 && l >= 0.6)) {
        say(verdict, QStringLiteral("common writing · %1/%2").arg(two(d), two(l)));
        return sizeAnswer;
    }
    const bool shared = significantWords(foldName(sa)).intersects(significantWords(foldName(artist)));
    // A close track count rescues a weaker pair only when the artists share a significant word or
    // score at least 0.8.
    if (close && (d >= 0.75 || l >= 0.9) && (shared || l >= 0.8)) {
        say(verdict, QStringLiteral("common writing · same track count"));
        return sizeAnswer;
    }
    say(verdict, QStringLiteral("common writing · %1/%2").arg(two(d), two(l)));
    return 1;
}

} // namespace quenlet::mb
