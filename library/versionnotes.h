#pragma once

// What the versions list compares without listening: the track lengths and part ranges of one
// version against the reference version A, and the length text the notes and the list show.

#include <QList>
#include <QString>
#include <QVariantMap>

namespace quenlet {

// The lengths (whole seconds per track, 0 for an unknown one) and the part range (-1 when the
// version is no placed part of a set) of one version.
struct VersionLengths
{
    QList<int> trackSeconds;
    int partFirst = -1;
    int partLast = -1;
};

// One versions answer's comparison: the reference version A (the list's first) and the relation
// note of the version compared last ({kind, label, detail} or empty).
struct VersionNoteContext
{
    const VersionLengths *reference = nullptr;
    QVariantMap relation;
};

// "m:ss" below an hour, "h:mm:ss" from an hour on (3:07, 1:02:05); negative counts as 0.
QString lengthText(int seconds);

} // namespace quenlet
