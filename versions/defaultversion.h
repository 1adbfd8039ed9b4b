#pragma once

// The default version of a family: which folder (and, on a disc with several sounds, which sound)
// plays and opens by default, and on which criterion it beat the runner-up. Every call reads the
// library afresh on the caller's connection; nothing here keeps state, so the request worker, the
// remote queries, the list models' pool and the radio call it at once.

#include "core/playablehook.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

class QSqlDatabase;

namespace quenlet::family {

// The criterion on which the default beat the runner-up. The numbers are kept by the versions view.
enum DefaultWhy : int {
    OnlyOne = 0,
    Starred = 1,
    SoundKnown = 2,
    Complete = 3,
    Lossless = 4,
    PlaysNatively = 5,
    WholeRecord = 6,
    HigherRate = 7,
    AddedLast = 8,
    NewerEdition = 9,
    FolderOrder = 10,
};

struct DefaultVersion
{
    bool found = false;
    QString dir;
    QString wayKey;
    int why = OnlyOne;
};

// One sound a folder offers. A DSD sound carries its bit rate (2822400 for DSD64) and 1 bit.
struct Sound
{
    QString key;
    bool dsd = false;
    int rate = 0;
    int bits = 0;
    int channels = 2;
    bool lossless = true;
};

// One folder with one of its sounds, the fields in the order they are compared.
struct VersionCandidate
{
    bool starred = false;
    bool soundKnown = true;
    bool complete = true;
    bool lossless = true;
    int native = -1; // 1 plays untouched, 0 does not, -1 unknown
    bool wholeRecord = true;
    int rateClass = 0;
    qint64 firstSeen = 0;
    QString editionDate;
    QString id; // folder key, "#", the sound's index in the folder
};

// The playable question (the installed hook's shape); an empty one means the output's abilities are
// unknown. Callers pass one that forwards to askPlayable.
using PlayableFn = PlayableHook;

// The parts of each set present in a family, kept under "<mbid>|<number of parts>".
using PartCoverage = QHash<QString, QSet<int>>;

// The family's default version; {found false} for an empty key, a failed read, no folder or no
// folder whose sound is known. Logs a failed read under "default version".
DefaultVersion defaultVersion(const QSqlDatabase &db, const QString &family, const PlayableFn &playable);

// The folder to open when the listener opens `dir` of `family`: the default version when it covers
// the same part range as `dir`, else `dir` itself.
QString versionToShow(const QSqlDatabase &db, const QString &dir, const QString &family, const PlayableFn &playable);

// Reads an albums badge ("FLAC", "96kHz", "DSD64", "MP3"...) into a sound; unknown words give rate 0.
void parseBadge(const QString &badge, bool &dsd, int &rate, int &bits, bool &lossless);

// True when the tracklist's first track is a DVD-Audio track that names neither ways nor channels.
bool discSoundUnknown(const QString &tracklist);

// a beats b; *why (when given) is the criterion that decided (10 when they are equal up to the id).
bool betterVersion(const VersionCandidate &a, const VersionCandidate &b, int *why);
// Index of the best candidate (-1 for none) and the criterion on which it beat the runner-up.
int pickVersion(const QList<VersionCandidate> &candidates, int *why);
// Every part from 1 to `parts` of the set is present (false for fewer than two parts).
bool allPartsHere(const PartCoverage &coverage, const QString &mbid, int parts);
// The folder's first and last part as the current identity placed them; -1, -1 when unknown.
QPair<int, int> partRangeOf(const QSqlDatabase &db, const QString &dir);

// The rate class of a sound: 0 unknown; PCM 1 up to 88.2 kHz, 2, 3 from 176.4 kHz, 5 from 352.8 kHz;
// DSD 4, 6 from DSD128, 7 from DSD256, 8 from DSD512.
int rateClass(bool dsd, int rate);

} // namespace quenlet::family
