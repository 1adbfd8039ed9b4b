/*
 * Formats durations and matches composer names. clockText writes whole seconds as m:ss or h:mm:ss,
 * and clock clamps a double before passing it on. trackClock re-reads stored clock text and
 * reformats it only from one hour up. composerTargetFor returns the first candidate whose folded
 * text contains the folded name.
 */
#include "library/library.h"

#include "text/libtext.h"


#include <algorithm>
#include <cmath>
#include <limits>

QString Library::clockText(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    const QLatin1Char zero('0');
    // Under an hour the minutes are not padded and there is no hour field: 75 s gives "1:15", 3725
    // s gives "1:02:05".
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

QString Library::clock(double seconds) const
{
    // NaN and infinities read as zero, and negatives become zero inside clockText.
    if (!std::isfinite(seconds))
        return clockText(0);
    // Far beyond any duration; the clamp keeps the cast defined.
    constexpr double limit = 1e15;
    return clockText(qint64(std::trunc(std::clamp(seconds, -limit, limit))));
}

QString Library::trackClock(const QString &stored) const
{
    const QStringList pieces = stored.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (pieces.size() != 2 && pieces.size() != 3)
        return stored;
    qint64 total = 0;
    for (const QString &piece : pieces) {
        bool ok = false;
        const qint64 value = piece.trimmed().toLongLong(&ok, 10);
        // Rejects non-numbers and negatives, and stops before total * 60 + value could pass the
        // qint64 maximum; any bad piece returns the text unchanged.
        if (!ok || value < 0 || total > (std::numeric_limits<qint64>::max() - value) / 60)
            return stored;
        total = total * 60 + value;
    }
    // Under an hour the stored text is kept as written; "61:05" is 3665 s and becomes "1:01:05".
    return total < 3600 ? stored : clockText(total);
}

QString Library::composerTarget(const QString &name, const QStringList &candidates) const
{
    return composerTargetFor(name, candidates);
}

QString Library::composerTargetFor(const QString &name, const QStringList &candidates)
{
    const QString key = searchFold(name);
    // Folded keys under four code points are never matched inside candidates; counting UCS-4 makes
    // a surrogate pair one character.
    if (key.toUcs4().size() < 4)
        return name;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        const QString folded = searchFold(candidate);
        // A candidate equal to the name after folding is skipped; among the rest the first
        // containing the key wins, in list order.
        if (folded == key)
            continue;
        if (folded.contains(key, Qt::CaseSensitive))
            return candidate;
    }
    return name;
}
