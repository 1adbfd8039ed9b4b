#pragma once

// The lengths index (durfp: one row per release with its track count, total and its first and
// shortest lengths) and the box-set index (boxdisc: one row per disc of more than three tracks of a
// release of several discs), built inside the album database by the resumable batch build.

#include "albumdb/index/buildframe.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace quenlet::mb {

class Matcher;

struct LengthsRow
{
    int n = 0;
    int dur = 0;
    int s1 = 0;
    int s2 = 0;
    int smin = 0;
    int smin2 = 0;
    qint64 rid = 0;
};

struct BoxDiscRow
{
    int n = 0;
    int bucket = 0; // the disc's seconds / 10
    qint64 tl = 0;
    int off = 0;    // the disc's first track within the release, from 0
};

// The durfp row of a release from its u16 little-endian lengths; false when the count is below 1 or
// is not ntracks, or a length is 0.
bool lengthsFingerprint(qint64 rid, int ntracks, int dur, const QByteArray &secs, LengthsRow &out);
// Appends the boxdisc rows of a release whose disc counts ("12,10,14") add up to its lengths.
void boxDiscRows(qint64 id, const QString &discs, const QByteArray &secs, std::vector<BoxDiscRow> &out);

inline constexpr int lengthsBatchSize = 200000;
inline constexpr int boxBatchSize = 100000;

// The builds with a batch size of the caller's; the matcher's members pass the sizes above.
bool buildLengthsIndexBatched(Matcher &matcher, int batchSize, const KeepGoing &keepGoing,
                              const BuildProgress &progress, QString *why);
bool buildBoxIndexBatched(Matcher &matcher, int batchSize, const KeepGoing &keepGoing, const BuildProgress &progress,
                          QString *why);

} // namespace quenlet::mb
