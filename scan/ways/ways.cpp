/*
 * Derives edition hints for an album folder: whether it is a vinyl rip, the bit depth of its first
 * audio file, and the remarks bracketed in its name. It also turns a badge plus those hints into
 * short medium text. wayOfFolder puts a process-wide cache in front of readWayHints, keyed by
 * resolved path and checked against the folder's modification time. readWayHints combines name
 * tests and folderNote with tags read from the file that firstAudioFile picks. badgeText and
 * describeWay are pure string functions over values the caller supplies.
 */
#include "scan/ways/ways.h"

#include "library/locations/locationkeys.h"
#include "library/taglibfile.h"
#include "text/scantext.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <mutex>

using namespace Qt::StringLiterals;

namespace quenlet::ways {

namespace {

struct Cached
{
    // The folder's modification time when the hints were read. A different time makes the entry
    // stale.
    qint64 mtimeMs = 0;
    WayHints hints;
};

std::mutex g_lock;
// Every read and write of g_cache holds g_lock, because wayOfFolder may run on several threads.
QHash<QString, Cached> g_cache; // resolved path -> hints, under g_lock
// Once the cache holds more than this many entries, it is cleared wholesale rather than trimmed.
constexpr int cacheCap = 4000;

QString stripSeparators(QString s)
{
    // Strips runs of commas, semicolons, colons, middle dots, full stops, hyphens and whitespace,
    // but only at the two ends.
    static const QRegularExpression seps(u"^[,;:·.\\-\\s]+|[,;:·.\\-\\s]+$"_s);
    return s.remove(seps);
}

} // namespace

QString firstAudioFile(const QString &folder)
{
    static const QStringList patterns{u"*.flac"_s, u"*.wav"_s, u"*.aif"_s,  u"*.aiff"_s, u"*.m4a"_s,
                                      u"*.alac"_s, u"*.wv"_s,  u"*.ape"_s,  u"*.mp3"_s,  u"*.ogg"_s,
                                      u"*.opus"_s, u"*.dsf"_s, u"*.dff"_s};
    QDir dir(folder);
    QStringList names;
    // The suffixes match without regard to case.
    for (const QString &n : dir.entryList(QDir::Files, QDir::NoSort)) {
        for (const QString &p : patterns) {
            // p.mid(1) drops the "*", so each pattern acts as a case-insensitive suffix test. For
            // example, "01 Intro.FLAC" matches ".flac".
            if (n.endsWith(p.mid(1), Qt::CaseInsensitive)) {
                names.append(n);
                break;
            }
        }
    }
    // A plain QString sort compares code units, so "B.flac" comes before "a.flac".
    std::sort(names.begin(), names.end());
    return names.isEmpty() ? QString() : dir.filePath(names.first());
}

QString folderNote(const QString &name)
{
    // Captures the text inside one pair of brackets of any kind, up to the first closing bracket.
    static const QRegularExpression bracket(u"[\\(\\[\\{]([^\\)\\]\\}]*)[\\)\\]\\}]"_s);
    static const QRegularExpression noise(
        u"\\b(flac|mp3|aac|alac|wav|web|cd|lp|vinyl|rip|ripped|hi-?res|\\d+(?:[.,-/]\\d+)?\\s*(?:k?hz|bit|kbps)|"
        "\\d{2}[ ._-]\\d{2,3}|24[ ._-]?bit|16[ ._-]?bit|remaster(?:ed)?|rem\\.?|eu|us|uk|jp|\\d+\\s*(?:tracks?|tr|cds?|discs?))\\b"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression years(u"\\b(19|20)\\d{2}\\b"_s);
    QStringList kept;
    auto it = bracket.globalMatch(name);
    while (it.hasNext()) {
        QString remark = it.next().captured(1);
        // Format, rate, rip and region words are removed first, then separators. For "Album (24-96
        // FLAC) [Deluxe Edition]", the first remark becomes empty and the second stays "Deluxe
        // Edition".
        remark = stripSeparators(remark.remove(noise).simplified());
        // Years are removed only for the length test. A remark like "(1998)" is dropped, but "Live
        // 1998" keeps its year.
        const QString plain = stripSeparators(QString(remark).remove(years).simplified());
        if (plain.size() <= 2)
            continue;
        bool seen = false;
        for (const QString &k : std::as_const(kept))
            seen = seen || k.compare(remark, Qt::CaseInsensitive) == 0;
        if (!seen)
            kept.append(remark);
    }
    return kept.join(u", "_s);
}

WayHints readWayHints(const QString &folder)
{
    static const QRegularExpression vinylName(
        u"[\\(\\[\\{][^\\)\\]\\}]*\\bvinyl\\b|\\bvinyl[ ._-]*(rips?|ripped|\\d)|\\b\\d{2,3}\\s*g(r|ram)?[ ._-]*vinyl\\b|"
        "\\blp[ ._-]?rips?\\b|\\bneedle[ ._-]?drops?\\b"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression vinylParent(u"^\\s*(vinyl|lp)[ ._-]*(rips?|ripped)?\\s*$"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression vinylTag(u"\\b(vinyl|lp[ ._-]?rip|needle[ ._-]?drop)\\b"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    WayHints hints;
    const QFileInfo info(folder);
    // Vinyl can be signalled by the folder's own name, or by a parent folder named only like
    // "Vinyl" or "LP rips".
    hints.vinyl = vinylName.match(info.fileName()).hasMatch()
                  || vinylParent.match(QFileInfo(info.absolutePath()).fileName()).hasMatch();
    hints.note = folderNote(info.fileName());
    const QString file = firstAudioFile(folder);
    // With no audio file, only the name-based hints are returned and bitsPerSample stays 0.
    if (file.isEmpty())
        return hints;
    tags::TagLibFile tags(text::longPathW(file));
    if (!tags.isOpen())
        return hints;
    hints.bitsPerSample = tags.bitsPerSample();
    // Tags are searched only when the names did not already say vinyl. The search stops at the
    // first matching value, keys taken in the listed order.
    if (!hints.vinyl) {
        for (const QString &key : {u"MEDIA"_s, u"SOURCE"_s, u"SOURCEMEDIA"_s, u"COMMENT"_s}) {
            for (const QString &value : tags.property(key)) {
                if (vinylTag.match(value).hasMatch()) {
                    hints.vinyl = true;
                    break;
                }
            }
            if (hints.vinyl)
                break;
        }
    }
    return hints;
}

WayHints wayOfFolder(const QString &keyOrPath)
{
    // The key is resolved to a path first, so the cache is keyed by path.
    const QString path = libint::resolve(keyOrPath);
    const QDateTime t = QFileInfo(path).lastModified();
    // A folder without a valid modification time is stored under 0.
    const qint64 mtime = t.isValid() ? t.toMSecsSinceEpoch() : 0;
    {
        std::lock_guard guard(g_lock);
        const auto it = g_cache.constFind(path);
        // A cached entry is returned only while the folder's modification time is unchanged.
        if (it != g_cache.cend() && it->mtimeMs == mtime)
            return it->hints;
    }
    // The tags are read outside the lock, so other threads are not held up by file reads. Two
    // threads may read the same folder at once, and the later insert wins.
    const WayHints hints = readWayHints(path);
    std::lock_guard guard(g_lock);
    if (g_cache.size() > cacheCap)
        g_cache.clear();
    g_cache.insert(path, Cached{mtime, hints});
    return hints;
}

int cachedWays()
{
    std::lock_guard guard(g_lock);
    return int(g_cache.size());
}

QString badgeText(const QString &badge, int bits, bool vinyl)
{
    if (badge == u"SACD")
        return u"SACD"_s;
    if (badge.startsWith(u"DSD"))
        return badge;
    if (badge.startsWith(u"DVD"))
        return u"DVD-Audio"_s;
    if (badge.startsWith(u"Blu"))
        return u"Blu-ray"_s;
    if (badge.endsWith(u"kHz")) {
        const QString rate = badge.chopped(3);
        // Vinyl with a known depth shows depth/rate, e.g. bits 24 and "96kHz" give "Vinyl 24/96".
        if (vinyl)
            return bits >= 1 ? u"Vinyl %1/%2"_s.arg(bits).arg(rate) : u"Vinyl "_s + badge;
        bool ok = false;
        const double r = rate.toDouble(&ok);
        // An unparseable rate counts as 0. Above 48.5 is hi-res by rate alone, so 44.1 and 48 go
        // on to the bit-depth test.
        if ((ok ? r : 0) > 48.5)
            return u"Hi-res "_s + badge;
        // "44.1kHz" with 24 bits gives "Hi-res 24/44.1". The same rate with 16 bits or less gives
        // "CD".
        if (bits > 16)
            return u"Hi-res %1/%2"_s.arg(bits).arg(rate);
        return u"CD"_s;
    }
    if (badge == u"CD" || badge == u"FLAC")
        return u"CD"_s;
    return vinyl ? u"Vinyl "_s + badge : badge;
}

QString describeWay(const QVariantMap &way, const QString &year)
{
    static const QRegularExpression surround(u"Surround|5\\.1|Multi"_s);
    // A "medium" entry wins over the badge. The badge alone is read with no bit depth and no vinyl
    // flag.
    QString text = way.contains(u"medium"_s) ? way.value(u"medium"_s).toString()
                                              : badgeText(way.value(u"badge"_s).toString(), 0, false);
    const QString sound = way.value(u"sound"_s).toString();
    // The surround sound word is added only when the way has a non-empty wayKind.
    if (!way.value(u"wayKind"_s).toString().isEmpty() && surround.match(sound).hasMatch())
        text += u" "_s + sound;
    // yearFits defaults to true. An empty year, or "0", is never appended.
    if (way.value(u"yearFits"_s, true).toBool() && !year.isEmpty() && year != u"0")
        text += u" "_s + year;
    const QString note = way.value(u"note"_s).toString();
    if (!note.isEmpty())
        text += u" · "_s + note;
    return text;
}

} // namespace quenlet::ways
