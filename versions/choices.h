#pragma once

// The listener's version choices carry the identity they were made for (`sig` of listener_version).
// Every reader of those choices (the family recompute, the default version, the versions view) asks
// these two, so a choice made for another release never counts.

#include <QString>
#include <QVariant>

namespace quenlet::family {

// Whether a row's choices count for a folder whose current release is `mbid` (empty when it has
// none): while `sig` is NULL (rows from before choices were signed) or equals that release.
bool choicesCurrent(const QVariant &sig, const QString &mbid);

// The release a CDs-apart mark speaks for: its `sig`, or, for an unsigned row, the folder's own
// release. The mark counts for every folder of that release, whatever the marking row's own fate.
QString cdsApartRelease(const QVariant &sig, const QString &mbid);

} // namespace quenlet::family
