/*
 * Walks one album folder down a ladder of evidence and returns the first answer of kind 2, or else
 * the best weaker one found along the way. The code rules (disc id, barcode, catalogue number) and
 * the lengths lookup come first. Then each title reading of the folder is searched by text, its
 * candidates are sorted by name agreement and checked against the folder's own track names. After
 * that come spelling keys in other writing systems, a box-set shape and, last of all, a held-back
 * kind 1 lengths answer. One Match, best, is overwritten by fillCandidate as rules run, and an
 * optional IdentifyTrace records which rule set it.
 */
#include "albumdb/identify/identify.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/foldernames.h"
#include "albumdb/identify/lengthlookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/nameagreement.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/textsearch.h"
#include "albumdb/identify/titles.h"
#include "albumdb/matcher/matcher.h"

#include <QDir>
#include <QSet>

#include <algorithm>

namespace quenlet::mb {

namespace {

// The folder words checked against a release's joined track titles.
int fitWithRelease(Matcher &matcher, const QSet<QString> &folderWords, const QString &mbid)
{
    // Joins the release's titles with " | " so namesFit sees one text; identifyFolder takes only a
    // result of 2 as a fit.
    return namesFit(folderWords, matcher.trackList(mbid).titles.join(QStringLiteral(" | ")));
}

// Turns native separators into slashes and drops empty parts, so a trailing slash does not count:
// "/music/Artist/Album/" with n = 2 gives "Artist/Album", and an n larger than the depth gives the
// whole path without its leading slash.
QString lastPathParts(const QString &folder, int n)
{
    const QStringList parts = QDir::fromNativeSeparators(folder).split(u'/', Qt::SkipEmptyParts);
    return parts.mid(std::max<qsizetype>(0, parts.size() - n)).join(u'/');
}

// The trace is optional; with a null trace the rule names are dropped.
void noteRule(IdentifyTrace *trace, const char *rule)
{
    if (trace)
        trace->rule = QString::fromLatin1(rule);
}

} // namespace

// Packs the loose arguments into FolderFacts and runs the ladder without a trace.
Match Matcher::identify(const QString &folder, const QString &title, const QString &artist, int trackCount,
                        const QString &barcode, const QString &catalogueNumber, const QString &discId,
                        const QList<int> &lengths, int medium)
{
    FolderFacts facts;
    facts.folder = folder;
    facts.title = title;
    facts.artist = artist;
    facts.trackCount = trackCount;
    facts.barcode = barcode;
    facts.catalogueNumber = catalogueNumber;
    facts.discId = discId;
    facts.lengths = lengths;
    facts.medium = medium;
    return identifyFolder(*this, facts);
}

Match identifyFolder(Matcher &matcher, const FolderFacts &f, IdentifyTrace *trace)
{
    // Set first so every early return, including a closed matcher, reports "none".
    noteRule(trace, "none");
    if (!matcher.isOpen())
        return {};

    // The code rules: each that runs replaces the best answer, even with nothing.
    Match best;
    // Any kind 2 answer from the code rules returns before the folder's files are read.
    if (!f.discId.isEmpty()) {
        best = matcher.releaseByDiscId(f.discId);
        if (best.kind == 2)
            return noteRule(trace, "disc id"), best;
    }
    if (!f.barcode.isEmpty()) {
        best = matcher.releaseByBarcode(f.barcode, f.trackCount, f.artist, f.medium);
        if (best.kind == 2)
            return noteRule(trace, "barcode"), best;
    }
    if (!f.catalogueNumber.isEmpty()) {
        best = matcher.releaseByCatalogueNumber(f.catalogueNumber, f.trackCount, f.artist, f.medium);
        if (best.kind == 2)
            return noteRule(trace, "catalogue number"), best;
    }
    // A weaker code answer gets a rule name here; any later rule that fills best names itself over
    // it.
    if (best.kind != 0)
        noteRule(trace, f.discId.isEmpty() ? (f.barcode.isEmpty() ? "catalogue number" : "barcode") : "disc id");

    // These names and their word set feed every namesFit check below.
    const QStringList trackNames = folderTrackNames(f.folder);
    const QSet<QString> folderWords = folderWordSet(trackNames);

    Match lengthsAnswer;
    // Needs at least four lengths and allows 15 s per track; a kind 1 answer is kept in
    // lengthsAnswer so it can still be returned at the end when nothing else is found.
    if (f.lengths.size() >= 4) {
        lengthsAnswer = matcher.releaseByDurations(f.lengths, 15, f.medium);
        // A match found only after sorting the lengths is dropped unless the folder's track names
        // fit the release's titles.
        if (lengthsAnswer.inAnotherOrder
            && (trackNames.isEmpty() || fitWithRelease(matcher, folderWords, lengthsAnswer.mbid) != 2))
            lengthsAnswer = Match();
        if (lengthsAnswer.kind == 2) {
            // Six or more tracks with every difference within 5 s is returned without any name
            // check; weakLengthsContradicted treats the same bar as a strong verdict.
            if (f.lengths.size() >= 6 && lengthsAnswer.largestDifference <= 5)
                return noteRule(trace, "lengths"), lengthsAnswer;
            // A weaker lengths match is demoted to kind 1 when the tag names point at another
            // record, unless the folder's track names fit the release; kind 1 falls through to the
            // name rules.
            if (namesContradict(f.artist, f.title, lengthsAnswer.artist, lengthsAnswer.title)
                && !(!trackNames.isEmpty() && fitWithRelease(matcher, folderWords, lengthsAnswer.mbid) == 2)) {
                lengthsAnswer.kind = 1;
                lengthsAnswer.verdict += QStringLiteral(", but the names say another record");
            }
            if (lengthsAnswer.kind == 2)
                return noteRule(trace, "lengths"), lengthsAnswer;
        }
    }

    EditionContext edition;
    // Mediums 4, 5 and 6 count as special for bestFittingEdition.
    edition.specialMedium = f.medium == 4 || f.medium == 5 || f.medium == 6;
    edition.matcher = &matcher;
    edition.medium = f.medium;
    edition.folderTracks = f.trackCount;

    // Tag artist, tag title and the folder's own name, used by wordsDisagree to test candidate
    // names.
    const QString contextText = f.artist + u' ' + f.title + u' ' + lastPathParts(f.folder, 1);
    const QString lastTwo = lastPathParts(f.folder, 2);
    const QString foldedTagsTitle = foldName(f.title);
    const QString foldedTagsArtist = foldName(f.artist);
    const QList<TitleReading> readings = titleReadings(f.folder, f.title, f.artist);

    // A kind 2 answer stops the loop, but a kind 1 does not, so a later reading can replace it.
    for (const TitleReading &reading : readings) {
        if (best.kind == 2)
            break;
        if (trace)
            ++trace->readings;
        const QString title = cleanTitleText(reading.title);
        const QString artist = cleanArtistText(reading.artist);
        // True when this reading is the tags again (folded equal, tag title non-empty); only then
        // may a lone artist among the sure candidates earn kind 2.
        const bool ownReading = !f.title.isEmpty() && foldName(title) == foldedTagsTitle
                                && foldName(artist) == foldedTagsArtist;

        const QStringList probes = searchProbes(title, artist);
        QByteArray complete;
        // complete holds one flag per probe; a zero or missing flag makes that probe eligible for
        // the second search below.
        QList<Candidate> candidates = matcher.searchCandidates(QStringLiteral("ftx"), probes, 400, 0, &complete);
        QSet<qint64> ids;
        for (const Candidate &c : std::as_const(candidates))
            ids.insert(c.releaseId);
        // Up to three such probes are searched again with a track count filter: once with the
        // folder's count, and for medium 4 also with two and three times it, adding only release
        // ids not seen yet.
        if (f.trackCount >= 1) {
            QStringList again;
            for (int p = 0; p < probes.size() && again.size() < 3; ++p)
                if (p >= complete.size() || complete.at(p) == 0)
                    again << probes.at(p);
            if (!again.isEmpty()) {
                const int rounds = f.medium == 4 ? 3 : 1;
                for (int r = 1; r <= rounds; ++r)
                    for (const Candidate &c :
                         matcher.searchCandidates(QStringLiteral("ftx"), again, 60, f.trackCount * r))
                        if (!ids.contains(c.releaseId)) {
                            ids.insert(c.releaseId);
                            candidates << c;
                        }
            }
        }
        if (trace)
            trace->mostCandidates = std::max(trace->mostCandidates, int(candidates.size()));

        const NameContext context = nameContext(title, artist, f.folder, lastTwo);
        QList<Candidate> sure;
        QSet<qint64> pathOnlyIds;
        Candidate uncertain;
        bool haveUncertain = false;
        QString uncertainVerdict;
        QList<Candidate> nearList;
        for (const Candidate &c : std::as_const(candidates)) {
            QString verdict;
            bool near = false;
            bool pathOnly = false;
            // A result of 2 goes into sure, noting whether only the folder path agreed; only the
            // first result of 1 is kept as uncertain; near candidates fill nearList up to 60.
            const int result = nameAgreement(c, context, f.trackCount, &verdict, &near, &pathOnly);
            if (result == 2) {
                sure << c;
                if (pathOnly)
                    pathOnlyIds.insert(c.releaseId);
            } else if (result == 1 && !haveUncertain) {
                uncertain = c;
                uncertainVerdict = verdict;
                haveUncertain = true;
            } else if (near && nearList.size() < 60) {
                nearList << c;
            }
        }

        bool decided = false;
        // With the folder's track names at hand, both named and near candidates are checked
        // against the folder words, and a fit here outranks the name rules below.
        if (!trackNames.isEmpty()) {
            QList<QPair<Candidate, bool>> toCheck;
            for (const Candidate &c : std::as_const(sure))
                toCheck.append({c, true});
            if (haveUncertain)
                toCheck.append({uncertain, true});
            for (const Candidate &c : std::as_const(nearList))
                toCheck.append({c, false});
            QList<RankedCandidate> confirmed;
            int namedChecked = 0;
            int namedContradicted = 0;
            for (const auto &[c, named] : std::as_const(toCheck)) {
                double score = -1;
                const int fit = namesFit(folderWords, c.albumTrackWords, &score);
                // A fit of 1 neither confirms nor contradicts, so it does not count as checked.
                if (fit == 1)
                    continue;
                if (named)
                    ++namedChecked;
                if (fit == 2) {
                    // A release with far more tracks than the folder is skipped: for 10 folder
                    // tracks anything above 30 (2.5 × 10 + 5) is too many.
                    if (f.trackCount > 0 && c.trackCount > 0 && c.trackCount > 2.5 * f.trackCount + 5)
                        continue;
                    // A near candidate also needs a known track count of at least a third of the
                    // folder's names, so 12 names need 4 or more tracks.
                    if (!named && (c.trackCount == 0 || 3 * c.trackCount < trackNames.size()))
                        continue;
                    confirmed.append({score, c, named});
                } else if (named) {
                    ++namedContradicted;
                }
            }
            if (!confirmed.isEmpty()) {
                const RankContext rank{title, int(trackNames.size()), &matcher, f.medium};
                std::sort(confirmed.begin(), confirmed.end(),
                          [&](const RankedCandidate &a, const RankedCandidate &b) {
                              return candidateRanksHigher(rank, a, b);
                          });
                // After ranking, the best named candidate wins over any near one; the top near
                // candidate counts only when none is named.
                auto chosen = std::find_if(confirmed.cbegin(), confirmed.cend(),
                                           [](const RankedCandidate &r) { return r.named; });
                if (chosen == confirmed.cend())
                    chosen = confirmed.cbegin();
                // A score of 0.87 gives "same tracks 87%".
                const int percent = int(chosen->score * 100);
                int kind = 2;
                QString verdict;
                if (chosen->named) {
                    verdict = QStringLiteral("same tracks %1%").arg(percent);
                } else if (chosen->score < 0.95
                           && wordsDisagree(contextText, chosen->candidate.artist, chosen->candidate.title)) {
                    verdict = QStringLiteral("same tracks %1%, but the names disagree").arg(percent);
                    kind = 1;
                } else {
                    verdict = QStringLiteral("same tracks %1%, name could not agree").arg(percent);
                }
                fillCandidate(best, chosen->candidate, kind, verdict);
                noteRule(trace, "names");
                decided = true;
            } else if (namedChecked > 0 && namedContradicted == namedChecked) {
                sure.clear();
                haveUncertain = false;
            }
        }
        // A decided reading skips the name-only rules; the next reading still runs if the answer
        // is kind 1.
        if (decided)
            continue;

        if (!sure.isEmpty() && best.kind != 2) {
            const QString foldedArtist = foldName(artist);
            const QSet<QString> artistWords = significantWords(foldedArtist);
            QList<Candidate> agreeing;
            // With a real artist, sure candidates whose artist is at least 0.8 similar or shares a
            // significant word, and whose names do not disagree with the context, are preferred.
            if (!artist.isEmpty() && !isPlaceholderName(artist)) {
                for (const Candidate &c : std::as_const(sure)) {
                    const bool close = foldedSimilarity(c.artist, artist).first >= 0.8
                                       || significantWords(foldName(c.artist)).intersects(artistWords);
                    if (close && !wordsDisagree(contextText, c.artist, c.title))
                        agreeing << c;
                }
            }
            // An entry whose folded title equals its folded artist gets at most kind 1 in the
            // branches below.
            auto selfTitled = [](const Candidate &c) {
                return !c.title.isEmpty() && foldName(c.title) == foldName(c.artist);
            };
            if (!agreeing.isEmpty()) {
                const Candidate chosen = bestFittingEdition(edition, agreeing);
                if (selfTitled(chosen))
                    fillCandidate(best, chosen, 1,
                                  QStringLiteral("the name agrees, but the entry is titled with the artist's own name"));
                else
                    fillCandidate(best, chosen, 2, QStringLiteral("name agrees"));
            } else if (ownReading) {
                // On the tags' own reading, the count of distinct folded artists decides: one
                // gives kind 2 unless self-titled or path-only, and three give kind 1 with "2
                // others match as well".
                QSet<QString> artists;
                for (const Candidate &c : std::as_const(sure))
                    artists.insert(foldName(c.artist));
                const Candidate chosen = bestFittingEdition(edition, sure);
                if (artists.size() == 1) {
                    if (selfTitled(chosen))
                        fillCandidate(best, chosen, 1,
                                      QStringLiteral("only one match, and it is titled with the artist's own name"));
                    else if (pathOnlyIds.contains(chosen.releaseId))
                        fillCandidate(best, chosen, 1,
                                      QStringLiteral("only one match, and only the folder path says so"));
                    else
                        fillCandidate(best, chosen, 2, QStringLiteral("only one match"));
                } else {
                    fillCandidate(best, chosen, 1, QStringLiteral("%1 others match as well").arg(artists.size() - 1));
                }
            } else {
                // Any other reading with sure candidates gives only kind 1.
                fillCandidate(best, bestFittingEdition(edition, sure), 1, QStringLiteral("from the folder"));
            }
            noteRule(trace, "names");
        } else if (haveUncertain && best.kind == 0) {
            fillCandidate(best, uncertain, 1, uncertainVerdict);
            noteRule(trace, "names");
        }
    }

    // Runs only when the matcher has scripts and there is no kind 2 answer yet; at most the first
    // three readings give keys.
    if (best.kind != 2 && !matcher.scripts().isEmpty()) {
        QStringList keys;
        for (qsizetype i = 0; i < readings.size() && i < 3; ++i) {
            const QString title = cleanTitleText(readings.at(i).title);
            const QString artist = cleanArtistText(readings.at(i).artist);
            // A reading is skipped when firstNonLatinScript is nonzero for both its title and its
            // artist.
            if (firstNonLatinScript(title) != 0 && firstNonLatinScript(artist) != 0)
                continue;
            // Keys come from the title, the artist and both joined, without repeats or keys
            // shorter than 6 characters; only the first 12 are searched.
            for (const QString &text : QStringList{title, artist, artist + u' ' + title})
                for (const QString &key : spellingKeys(text, matcher.scripts()))
                    if (key.size() >= 6 && !keys.contains(key))
                        keys << key;
        }
        if (!keys.isEmpty()) {
            const QString tagsTitle = cleanTitleText(f.title);
            const QString tagsArtist = cleanArtistText(f.artist);
            for (const Candidate &c : matcher.searchCandidates(QStringLiteral("ftg"), keys.mid(0, 12), 200, 0)) {
                QString verdict;
                const int result =
                    commonWritingAgreement(c, tagsTitle, tagsArtist, f.trackCount, matcher.scripts(), &verdict);
                // The first kind 2 agreement wins and ends the scan; a kind 1 is taken only while
                // best is empty, so the first one stays.
                if (result == 2) {
                    fillCandidate(best, c, 2, verdict);
                    noteRule(trace, "common writing");
                    break;
                }
                if (result == 1 && best.kind == 0) {
                    fillCandidate(best, c, 1, verdict);
                    noteRule(trace, "common writing");
                }
            }
        }
    }

    if (best.kind != 2 && f.lengths.size() >= 4) {
        // The box set search gets the folder path and tags as one text; only a kind 2 answer is
        // used.
        const Match box = matcher.boxSetByShape(f.lengths, f.folder + u' ' + f.title + u' ' + f.artist);
        if (box.kind == 2)
            return noteRule(trace, "box set"), box;
    }

    // The kind 1 lengths answer held back earlier is the last resort, used only when no other rule
    // found anything.
    if (best.kind == 0 && lengthsAnswer.kind == 1) {
        noteRule(trace, "lengths");
        return lengthsAnswer;
    }
    return best;
}

} // namespace quenlet::mb
