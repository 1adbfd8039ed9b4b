/*
 * Converts stored paths to "@id/rest" keys and back, using an anchor list and a set of displaced
 * anchor ids that the whole process shares through one mutex-guarded static. Readers copy both
 * values under the lock and then compare paths on their own copies, so the lock is never held
 * during a search. setAnchors also hands keyOrPath and resolve to the sources layer. The tracklist
 * helpers apply trackPathFor or trackPathStored to the three path fields of each entry. The
 * database reads run on the caller's connection and answer empty or false when a query fails.
 */
#include "library/locations/locationkeys.h"

#include "library/locations/pathrules.h"
#include "sources/placekeys.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantMap>

#include <limits>
#include <mutex>
#include <optional>

namespace quenlet::libint {

namespace {

// The anchor lock guards both values; it is held only to copy or replace the two shared handles.
struct AnchorState
{
    std::mutex lock;
    loc::AnchorList list;
    AnchorIds displaced;
};

AnchorState &state()
{
    // A function-local static is initialised once, even when several threads reach it at the same
    // time, and every caller shares it.
    static AnchorState s;
    return s;
}

// The decimal id between "@" and the first "/": digits only, no sign, no blanks.
std::optional<qint64> parseKeyId(const QString &key)
{
    if (!isKey(key))
        return std::nullopt;
    // The search starts at index 1 because index 0 is the "@"; for "@12/a" end is 3 and the id is
    // 12.
    qsizetype end = key.indexOf(QLatin1Char('/'), 1);
    if (end < 0)
        end = key.size();
    // Both "@" and "@/x" have no digits, so they have no id.
    if (end == 1)
        return std::nullopt;
    qint64 id = 0;
    for (qsizetype i = 1; i < end; ++i) {
        const char16_t c = key.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Checked before multiplying, so id * 10 + digit can never pass the qint64 maximum; an id
        // that would overflow makes the whole key unparseable.
        if (id > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        id = id * 10 + digit;
    }
    return id;
}

const QString &pathFieldName(int i)
{
    // Valid indexes are 0 to 2 only; both tracklist loops run f from 0 to 2.
    static const QString names[3] = {QStringLiteral("path"), QStringLiteral("iso"), QStringLiteral("bdDisc")};
    return names[i];
}

template <typename Fn>
QVariantList mapTracklist(const QString &albumKey, const QVariantList &tracks, Fn fn)
{
    // The result starts as a copy of the input; entries that are not maps, and entries with no
    // changed value, stay exactly as they were.
    QVariantList out = tracks;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).metaType().id() != QMetaType::QVariantMap)
            continue;
        QVariantMap entry = out.at(i).toMap();
        bool changed = false;
        for (int f = 0; f < 3; ++f) {
            const auto it = entry.find(pathFieldName(f));
            // A field that is missing or not a string is left alone.
            if (it == entry.end() || it->metaType().id() != QMetaType::QString)
                continue;
            const QString before = it->toString();
            const QString after = fn(albumKey, before);
            if (after != before) {
                *it = after;
                changed = true;
            }
        }
        if (changed)
            out[i] = entry;
    }
    return out;
}

} // namespace

bool isKey(const QString &text)
{
    return !text.isEmpty() && text.at(0) == QLatin1Char('@');
}

qint64 anchorIdOf(const QString &text)
{
    return parseKeyId(text).value_or(0);
}

bool isRelative(const QString &text)
{
    // Linux: only a leading "/" makes a path absolute; "1: Intro.flac" is a name, not a drive.
    return !text.startsWith(QLatin1Char('/'));
}

int prefixLength(const QString &folder, const QString &path)
{
    // If path is longer than folder, the character right after the folder must be "/": folder
    // "/mnt/a" with path "/mnt/a/x" gives 6.
    if (!isSameOrInside(folder, path))
        return -1;
    // A key continues its place after a "/" of its own, even when the place ends in one.
    if (path.size() > folder.size() && path.at(folder.size()) != QLatin1Char('/'))
        return -1;
    return int(folder.size());
}

bool isUnder(const QString &folder, const QString &path)
{
    return prefixLength(folder, path) >= 0;
}

QString parentOf(const QString &text)
{
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    // "name" with no slash gives empty, and "/x" also gives empty (the text before index 0).
    return slash < 0 ? QString() : text.left(slash);
}

loc::AnchorList anchors()
{
    std::lock_guard guard(state().lock);
    return state().list;
}

void setAnchors(const loc::AnchorList &list)
{
    // The sources remember disc choices by key and resolve stored keys through these.
    sources::setPlaceKeyFunctions(&keyOrPath, &resolve);
    // The copy is made before the lock is taken. After the swap the old list sits in `copy`, which
    // is destroyed after the guard, so the old list is freed outside the lock.
    loc::AnchorList copy = list;
    std::lock_guard guard(state().lock);
    state().list.swap(copy);
}

AnchorIds displacedAnchors()
{
    std::lock_guard guard(state().lock);
    return state().displaced;
}

void setDisplacedAnchors(const AnchorIds &ids)
{
    AnchorIds copy = ids;
    std::lock_guard guard(state().lock);
    state().displaced.swap(copy);
}

loc::AnchorList readAnchorTable(const QSqlDatabase &db)
{
    loc::AnchorList list;
    QSqlQuery q(db);
    // coalesce turns a NULL uuid into the empty string that Anchor.uuid uses for "no identity".
    if (!q.exec(QStringLiteral("SELECT id, coalesce(uuid,''), inner, at FROM anchor ORDER BY id")))
        return list;
    while (q.next())
        list.append(loc::Anchor{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                                q.value(3).toString()});
    return list;
}

bool loadAnchors(const QSqlDatabase &db)
{
    const loc::AnchorList list = readAnchorTable(db);
    setAnchors(list);
    // A failed query and an empty table both give false, and in both cases the shared list is
    // replaced by an empty one.
    return !list.isEmpty();
}

QString keyForPathIn(const loc::AnchorList &list, const QString &path, const AnchorIds &displaced)
{
    // Keys give an empty answer, so keyOrPath keeps them unchanged.
    if (path.isEmpty() || isKey(path))
        return QString();
    const loc::Anchor *best = nullptr;
    for (const loc::Anchor &a : list) {
        if (prefixLength(a.at, path) < 0)
            continue;
        // The longer place is the inner one: with anchor 1 at "/mnt" and anchor 2 at "/mnt/Music",
        // the path "/mnt/Music/A" becomes "@2/A".
        if (!best || a.at.size() > best->at.size()) {
            best = &a;
            continue;
        }
        if (a.at.size() < best->at.size())
            continue;
        // On places of equal length, an anchor that is not displaced wins; if both are displaced
        // or both are present, the lower id wins.
        const bool aAway = displaced.contains(a.id);
        const bool bestAway = displaced.contains(best->id);
        if (aAway != bestAway) {
            if (!aAway)
                best = &a;
        } else if (a.id < best->id) {
            best = &a;
        }
    }
    if (!best)
        return QString();
    // The rest keeps its leading "/", and a path equal to the place becomes just "@id".
    return QLatin1Char('@') + QString::number(best->id) + QStringView(path).mid(best->at.size());
}

QString keyForPath(const QString &path)
{
    loc::AnchorList list;
    AnchorIds displaced;
    {
        // Both values are copied under a single lock, so they match each other even while another
        // thread replaces them.
        std::lock_guard guard(state().lock);
        list = state().list;
        displaced = state().displaced;
    }
    return keyForPathIn(list, path, displaced);
}

QString keyOrPath(const QString &text)
{
    if (text.isEmpty() || isKey(text))
        return text;
    const QString key = keyForPath(text);
    return key.isEmpty() ? text : key;
}

QString pathForKeyIn(const loc::AnchorList &list, const QString &key)
{
    const std::optional<qint64> id = parseKeyId(key);
    if (!id)
        return QString();
    // The rest starts at the first "/" after the "@", or is empty for a bare key.
    qsizetype slash = key.indexOf(QLatin1Char('/'), 1);
    if (slash < 0)
        slash = key.size();
    for (const loc::Anchor &a : list) {
        if (a.id == *id)
            return a.at + QStringView(key).mid(slash);
    }
    return QString();
}

QString pathForKey(const QString &key)
{
    return pathForKeyIn(anchors(), key);
}

QString livePathForKey(const QString &key)
{
    const QString path = pathForKey(key);
    if (path.isEmpty())
        return QString();
    // Keying the path again must give the same anchor. If an inner anchor, or one that is not
    // displaced, now covers the path, the ids differ and the answer is empty.
    return anchorIdOf(keyForPath(path)) == anchorIdOf(key) ? path : QString();
}

QString resolve(const QString &text)
{
    return isKey(text) ? livePathForKey(text) : text;
}

QString resolveLoose(const QString &text)
{
    return isKey(text) ? pathForKey(text) : text;
}

QString trackPathFor(const QString &albumKey, const QString &value)
{
    // Absolute paths pass through unchanged; keys count as relative, so they go on to the next
    // check.
    if (!isRelative(value))
        return value;
    if (isKey(value))
        return livePathForKey(value);
    const QString folder = livePathForKey(albumKey);
    // When the record's folder is not live, the answer is empty, so nothing under a missing drive
    // gets opened.
    if (folder.isEmpty())
        return QString();
    // An empty stored value means the record's folder itself.
    if (value.isEmpty())
        return folder;
    // The "./" that trackPathStored puts before names starting with "@" is removed here:
    // "./@x.flac" becomes the folder + "/@x.flac".
    const QStringView rest = value.startsWith(QLatin1String("./")) ? QStringView(value).mid(2) : QStringView(value);
    return folder + QLatin1Char('/') + rest;
}

QString trackPathStored(const QString &albumKey, const QString &value)
{
    if (value.isEmpty() || isRelative(value))
        return value;
    // pathForKey is used rather than the live path, so values can still be stored while the drive
    // is away.
    const QString folder = pathForKey(albumKey);
    // A value outside the record's folder is stored as its own key, or as the absolute path when
    // no anchor covers it.
    if (folder.isEmpty() || prefixLength(folder, value) < 0) {
        const QString key = keyForPath(value);
        return key.isEmpty() ? value : key;
    }
    // The +1 skips the "/". A value equal to the folder gives "", which trackPathFor turns back
    // into the folder.
    const QString rest = value.mid(folder.size() + 1);
    // Without "./", a name starting with "@" would read back as a key.
    return rest.startsWith(QLatin1Char('@')) ? QStringLiteral("./") + rest : rest;
}

QVariantList resolveTracklist(const QString &albumKey, const QVariantList &tracks)
{
    return mapTracklist(albumKey, tracks, trackPathFor);
}

QVariantList storeTracklist(const QString &albumKey, const QVariantList &tracks)
{
    return mapTracklist(albumKey, tracks, trackPathStored);
}

QJsonArray resolveTracklistJson(const QString &albumKey, const QJsonArray &tracks)
{
    // Works like mapTracklist, but only in the resolving direction, and it only looks at object
    // entries.
    QJsonArray out = tracks;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (!out.at(i).isObject())
            continue;
        QJsonObject entry = out.at(i).toObject();
        bool changed = false;
        for (int f = 0; f < 3; ++f) {
            const QJsonValue v = entry.value(pathFieldName(f));
            if (!v.isString())
                continue;
            const QString before = v.toString();
            const QString after = trackPathFor(albumKey, before);
            if (after != before) {
                entry.insert(pathFieldName(f), after);
                changed = true;
            }
        }
        if (changed)
            out.replace(i, entry);
    }
    return out;
}

QStringList readRoots(const QSqlDatabase &db)
{
    QStringList keys;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT dir FROM root ORDER BY pos")))
        return keys;
    while (q.next())
        keys.append(q.value(0).toString());
    return keys;
}

bool locKeysDone(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    // A missing row, a failed query or any value other than "1" gives false.
    return q.exec(QStringLiteral("SELECT value FROM meta WHERE key='loc_keys'")) && q.next()
        && q.value(0).toString() == QLatin1String("1");
}

bool locStepsDone(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    // A missing row or a value other than '1' for any of the three keys leaves the count below 3.
    return q.exec(QStringLiteral("SELECT count(*) FROM meta WHERE key IN ('loc_keys','loc_tracks','loc_covers') "
                                 "AND value='1'"))
        && q.next() && q.value(0).toLongLong() == 3;
}

} // namespace quenlet::libint
