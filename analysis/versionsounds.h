#pragma once

// The loudness facts of the versions of a record: the stored figures of the record's first song and
// of each whole version, which sounds cannot be measured, a short verdict of each version against a
// reference version, and the sounds still to be measured, as targets for the loudness queue.
// Reads only; runs on the caller's thread with its connection.

#include "analysis/loudnessqueue.h"
#include "library/loudnesswork.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <limits>
#include <memory>

class Library;

namespace quenlet::loud {

// The figures of one version in one scope (its first song or the whole album).
struct SoundFigures
{
    double lufs = 0.0;
    double lra = std::numeric_limits<double>::quiet_NaN();
    int dr = -1;
    bool dsd = false;
    bool lossy = false;
};

struct RelLoud
{
    QString kind;   // "same" or "diff"
    QString label;
    QString detail;
};

// From a version row's badge and one of its figures maps ("lufs", "lra", "dr").
SoundFigures figuresOf(const QVariantMap &row, const QVariantMap &figures);

// The verdict sentence of `row` against the reference (named refName), followed by the scope's
// sentence; empty when no verdict can be made.
QString relSentence(const SoundFigures &reference, const SoundFigures &row, bool album, const QString &refName);
// The short form of the same verdict; all empty when none can be made. The label and the detail
// name the reference as the sentence does.
RelLoud relLoudOf(const SoundFigures &reference, const SoundFigures &row, const QString &refName);

// Adds "loud" (and, where the figures allow, "relLoud" and a longer "hint") to every row of the
// versions answer made for pageDir. When targets is not null it is replaced by the sounds still to
// measure: those of the page's folder first, then the others, each in row order. An answer without
// groups is left alone, and so is the list.
void versionSounds(QVariantMap &answer, const QString &pageDir, QSqlDatabase db, QList<Queue::Target> *targets);

// The queue and the versions' loudness as the library asks for them; install puts it behind the
// library (start-up).
std::unique_ptr<LoudnessWork> makeLoudnessWork();
void install(Library &library);

} // namespace quenlet::loud
