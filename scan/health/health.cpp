/*
 * Pure helpers of the music health check: a signature over a tracklist's existing files, seconds
 * from time text, bit-rate floors per suffix, and a search for the first file whose size is too
 * small for its summed playing time. That search builds on the two helpers before it.
 */
#include "scan/health/health.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenlet::health {

QString tracklistSignature(const QVariantList &tracks)
{
    QSet<QString> seen;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 newest = 0;
    for (const QVariant &v : tracks) {
        const QString path = v.toMap().value(u"path"_s).toString();
        // A path named by several tracks, as with a cue sheet, counts once. Missing files are left
        // out, so a tracklist where none exists gives "".
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        ++files;
        bytes += info.size();
        newest = std::max<qint64>(newest, info.lastModified().toSecsSinceEpoch());
    }
    return files == 0 ? QString() : u"%1|%2|%3"_s.arg(files).arg(bytes).arg(newest);
}

qint64 trackSeconds(const QString &time)
{
    const QStringList parts = time.trimmed().split(u':');
    if (parts.size() < 2)
        return 0;
    qint64 s = 0;
    // Each part shifts the total by 60: "1:02:03" gives 3723 and "4:05" gives 245. A part that is
    // not a number reads as 0.
    for (const QString &p : parts)
        s = s * 60 + p.toLongLong();
    return s;
}

int bitrateFloor(const QString &s)
{
    if (s == u"flac" || s == u"ape" || s == u"wv" || s == u"aiff" || s == u"aif")
        return 250;
    if (s == u"mp3" || s == u"wma")
        return 48;
    if (s == u"m4a" || s == u"ogg")
        return 40;
    if (s == u"opus")
        return 24;
    return 0;
}

QString findStarvedFile(const QVariantList &tracks)
{
    QHash<QString, qint64> seconds;
    QStringList order;
    for (const QVariant &v : tracks) {
        const QVariantMap t = v.toMap();
        const QString path = t.value(u"path"_s).toString();
        if (path.isEmpty())
            continue;
        if (!seconds.contains(path))
            order.append(path);
        seconds[path] += trackSeconds(t.value(u"time"_s).toString());
    }
    std::sort(order.begin(), order.end());
    for (const QString &path : std::as_const(order)) {
        const qint64 secs = seconds.value(path);
        const QFileInfo info(path);
        const int floor = bitrateFloor(info.suffix().toLower());
        if (secs < 30 || floor <= 0 || !info.exists() || info.size() <= 0)
            continue;
        // Integer kbit/s: 3,000,000 bytes over 300 s gives 80, which is below a flac floor of 250
        // but above mp3's 48.
        if (info.size() * 8 / secs / 1000 < floor)
            return path;
    }
    return {};
}

} // namespace quenlet::health
