#pragma once

// The answer of every lookup that names a release for a folder, the candidate records passed between
// the text search and the name rules, the fit of a release's formats to a folder's medium, and the
// orderings that choose among several releases. Plain values, copied freely.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quenlet::mb {

class Matcher;

// Medium of a folder, from its badge: 0 unknown, 1 lossy, 2 CD quality, 3 high resolution or DSD,
// 4 SACD, 5 DVD-Audio, 6 Blu-ray.
enum Medium { MediumUnknown = 0, MediumLossy, MediumCd, MediumHiRes, MediumSacd, MediumDvdAudio, MediumBluray };

struct Match
{
    int kind = 0; // 0 none, 1 uncertain, 2 sure
    qint64 releaseId = 0;
    QString mbid;
    QString artist;
    QString title;
    QString year;
    int trackCount = 0;
    bool coverArt = false;
    // Filled by the lookup by lengths only.
    bool inAnotherOrder = false;
    int discCount = 1;
    int alikeEditions = 0;
    int largestDifference = -1;
    bool sameLengthCaveat = false;
    QString verdict;
};

struct Candidate
{
    qint64 releaseId = 0;
    QString artist;
    QString title;
    QString albumTrackWords;
    QString year;
    QString mbid;
    int trackCount = 0;
    bool coverArt = false;
    int status = 0; // 3 Bootleg, 4 Pseudo-Release rank last
    QString formats;
};

struct RankedCandidate
{
    double score = -1; // share of common track words; -1 not measured
    Candidate candidate;
    bool named = false;
};

struct EditionFit
{
    bool unofficial = false;
    int trackDifference = 0;
    int formatFit = 1;
};

struct EditionContext
{
    bool specialMedium = false; // medium 4, 5 or 6
    Matcher *matcher = nullptr;
    int medium = 0;
    int folderTracks = 0;
};

struct RankContext
{
    QString cleanedTitle;
    int folderTrackNames = 0;
    Matcher *matcher = nullptr;
    int medium = 0;
};

// One release whose track lengths fit the folder's.
struct LengthsCandidate
{
    int largestDifference = 0;
    bool inAnotherOrder = false;
    int copies = 1;
    Match match;
    qint64 album = 0;
    int formatFit = 1;
    int status = 0;
};

// Sets kind, release id, MBID, artist, title, year, track count, cover art and verdict; the fields of
// the lookup by lengths stay as they are.
void fillCandidate(Match &match, const Candidate &candidate, int kind, const QString &verdict);

// 0 a format names the medium, 1 nothing to say, 2 contradicts.
int formatsFit(int medium, const QStringList &names);
bool formatsContradict(int medium, const QStringList &names);

// The candidate's track count per SACD layer for an SACD folder, else its track count.
int unitTrackCount(Matcher &matcher, int medium, const Candidate &candidate);
// nameSimilarity of the folded text and the folded candidate title (1 equal, 0 either empty).
double editionFitScore(const QString &text, const Candidate &candidate);

EditionFit editionFormatFit(const EditionContext &context, const Candidate &candidate);
// The candidate that fits a special-medium folder best; the first for any other folder.
Candidate bestFittingEdition(const EditionContext &context, const QList<Candidate> &candidates);
bool candidateRanksHigher(const RankContext &context, const RankedCandidate &a, const RankedCandidate &b);
bool lengthsCandidateBefore(int medium, const LengthsCandidate &a, const LengthsCandidate &b);

} // namespace quenlet::mb
