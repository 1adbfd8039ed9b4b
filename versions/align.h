#pragma once

// The track of another version that corresponds to a track of this one, worked out from the two
// tracklists alone (titles and lengths): a reissue's bonus tracks, a transfer that runs slightly
// fast, titles spelled differently. Pure computations on the caller's thread; the title patterns are
// compiled once and only read afterwards.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quenlet::family {

struct AlignHit
{
    int index = -1;    // the other version's track; -1 when none
    bool same = false; // it is the asked track itself, not the track after a missing one
};

// Appends one length in whole seconds (0 when unknown) and one title per element of the tracklist
// JSON array; anything that is not an array appends nothing.
void readTracklist(const QByteArray &json, QList<int> &durations, QStringList &titles);

// The track of B that corresponds to track `index` of A; when A's track has no counterpart, the
// track of B that corresponds to the first later track of A that has one (same false).
AlignHit alignOne(const QList<int> &durationsA, int index, const QList<int> &durationsB, const QStringList &titlesA,
                  const QStringList &titlesB);
// One attempt at the same question, looking at B's tracks within three of the index only, with
// lengths compared within `tolerancePercent` % (at least 3 s) at the same position; -1 when none.
int alignOne(const QList<int> &durationsA, int index, const QList<int> &durationsB, const QStringList &titlesA,
             const QStringList &titlesB, int tolerancePercent);

// The speed ratio of B to A when B runs at a steady different speed (0.5 % to 5 %), else 1.0.
double durationScale(const QList<int> &durationsA, const QList<int> &durationsB);
// How many tracks of A longer than 30 s have the track `shift` places on in B at the ratio (within 1 %).
int shiftAgreement(const QList<int> &durationsA, const QList<int> &durationsB, double ratio, int shift);

// The comparison text of title `index` (empty when out of range): folded, and in the loose form also
// without bracketed parts and leading numbers; empty when it says nothing ("Track 4", "Untitled").
QString alignTitle(const QStringList &titles, int index, bool loose);

} // namespace quenlet::family
