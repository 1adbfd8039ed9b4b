/*
 * Decides whether a listener's version-choice row applies to a folder, by comparing the row's
 * signature with the folder's current release.
 */
#include "versions/choices.h"

namespace quenlet::family {

bool choicesCurrent(const QVariant &sig, const QString &mbid)
{
    if (sig.isNull())
        return true;
    return sig.toString() == mbid;
}

QString cdsApartRelease(const QVariant &sig, const QString &mbid)
{
    return sig.isNull() ? mbid : sig.toString();
}

} // namespace quenlet::family
