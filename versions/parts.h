#pragma once

// Parts of a set: which media of its release an identified record holds (the first and last medium,
// how many the release has, whether only the folder name says so, and the verdict word), and the box
// key when it is one album of a box. Stored in the placement columns of enrich_album; a record is due
// while its placement was made under another identity stamp.

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "versions/sharededitions.h"

#include <functional>

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::family {

struct PartFit
{
    int first = -1;
    int last = -1;
    int media = 0;
    bool soft = false;
    QString why;
};

// Whether the folder's `lengths` match the release's tracks start .. start+count-1: the same number
// of tracks (count > 0), the range inside `release`, every release length in it above 0, no track more
// than `maxDiff` seconds off and the mean difference at most `maxMean`.
bool lengthsMatch(const QList<int> &lengths, const QList<int> &release, int start, int count, int maxDiff,
                  double maxMean);

// The placement of a folder (lengths in seconds) on one release: its lengths, its layout (the track
// count of media 1..k+1 at entry k), the format name of each medium and the disc number the folder
// name gives (0 when none). Pure.
PartFit fitRecord(const QList<int> &lengths, const QList<int> &release, const QList<int> &layout,
                  const QStringList &formats, int namedDisc);

// The medium the folder's track titles point to ("part-by-titles"); first stays -1 when the titles
// decide nothing (too few keyed titles, mostly movement names, or no clear medium). Pure.
PartFit fitByTitles(const QStringList &titles, const QStringList &releaseTitles, const QList<int> &layout);

// One batch of at most `limit` due records on the caller's connection and matcher: lookups first,
// then one write transaction ("stepParts"). 0 nothing left, 1 more due or stopped, 2 failed (nothing
// written: closed matcher, a failed statement, or a moved lookup-failure count). The counts are set
// after the commit; `placed` (may be null) gets each folder newly placed as a part of a set of several
// media whose row the update changed.
int fitParts(const QSqlDatabase &db, mb::Matcher &matcher, int limit, const std::function<bool()> &stop,
             int *looked, int *parts, QStringList *placed);

// The organising pass's parts step: one batch of fitParts, the line "[librarian] κομμάτια κουτιού: ..."
// when it looked at any record, then the shared editions of the folders it placed. 0 done, 1 more
// (a full or stopped batch, or discs moved to another edition, which are due again), 2 failed.
int stepParts(const QSqlDatabase &db, mb::Matcher &matcher, int limit, const std::function<bool()> &stop,
              const QString &coversPrefix, const NamesFlip &flip);

} // namespace quenlet::family
