// The versions of a family: candidates, merged copies, disc sounds, the default version and the
// rows grouped by edition.

#include "versions/versionviews.h"

#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "core/playablehook.h"
#include "library/db.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "scan/ways/ways.h"
#include "sources/bluray/bluray.h"
#include "sources/dvd/dvdaudio.h"
#include "versions/defaultversion.h"
#include "versions/editionview.h"
#include "versions/tracklists.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

#include <algorithm>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

// Folders beyond this cap are not read as candidates.
constexpr int candidateLimit = 64;
// Once the cache holds more than this, it is emptied completely before the next entry is inserted.
constexpr int discCacheLimit = 256;

// Guards discCache. The disc itself is read outside the lock, so two callers may read the same
// disc at once.
std::mutex discLock;

QHash<QString, QList<ways::DiscWay>> &discCache()
{
    static QHash<QString, QList<ways::DiscWay>> cache;
    return cache;
}

// Parses the tracklist as a JSON array and answers its first track object. A string that is not an
// array, or an empty array, gives an empty object.
QJsonObject firstOf(const QString &tracklist)
{
    const QJsonArray tracks = QJsonDocument::fromJson(tracklist.toUtf8()).array();
    return tracks.isEmpty() ? QJsonObject() : tracks.first().toObject();
}

// Builds one SACD stream at the DSD64 rate with 1 bit. Its key "sacd/<index>" is what a starred
// way or a default wayKey is compared with.
ways::DiscWay sacdWay(const QString &label, int index, int channels)
{
    ways::DiscWay way;
    way.label = label;
    way.index = index;
    way.key = u"sacd/%1"_s.arg(index);
    way.channels = channels;
    way.rateHz = 2822400;
    way.bits = 1;
    way.lossless = true;
    way.dsd = true;
    return way;
}

// Adapts askPlayable to the playable test that defaultVersion takes.
bool playableHere(bool dsd, int rate, int bits, int channels, bool *known)
{
    return askPlayable(dsd, rate, bits, channels, known);
}

// Builds a relation note through Library::versionNoteEntry with an empty third text; the extra
// stream rows use it.
QVariantMap noteMap(const QString &kind, const QString &label)
{
    QVariantMap note;
    Library::versionNoteEntry(note, kind, label, QString());
    return note;
}

} // namespace

// Reads the sound streams of a DVD-Audio image (kind "dvda") or of one Blu-ray record. Results are
// cached under path, record and the modification time of the image, or of BDMV/index.bdmv for a
// folder. A missing stamp file gives time 0. Empty results are not cached, so a disc that is not
// connected is tried again on the next call.
QList<ways::DiscWay> discWays(const QString &kind, const QString &path, int record)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const QFileInfo stamped(info.isDir() ? path + u"/BDMV/index.bdmv"_s : path);
    const qint64 time = stamped.exists() ? stamped.lastModified().toMSecsSinceEpoch() : 0;
    // Including the time in the key means a changed disc gets a new entry instead of a stale
    // answer.
    const QString key = path + u'\n' + QString::number(record) + u'\n' + QString::number(time);
    {
        std::lock_guard lock(discLock);
        const auto it = discCache().constFind(key);
        if (it != discCache().cend())
            return *it;
    }
    QList<ways::DiscWay> found;
    if (kind == u"dvda"_s) {
        found = dvdaudio::titleBadgeLines(dvdaudio::readImage(path));
    } else {
        // Uses the first BDMV root found under the path, or the path itself when none is found.
        const QStringList roots = bluray::bdmvRoots(path);
        found = bluray::recordBadgeLines(bluray::readDisc(roots.isEmpty() ? path : roots.first()), record);
    }
    if (!found.isEmpty()) {
        std::lock_guard lock(discLock);
        if (discCache().size() > discCacheLimit)
            discCache().clear();
        discCache().insert(key, found);
    }
    return found;
}

// Answers the number of cached disc entries; it takes the lock to do so.
int discWaysCached()
{
    std::lock_guard lock(discLock);
    return int(discCache().size());
}

void clearDiscWays()
{
    std::lock_guard lock(discLock);
    discCache().clear();
}

// Lists a family's versions, grouped by edition. The first query picks the key: the box album if
// given, else the folder's family, else its work id when the listener chose to show it separately
// (separated). Answers an empty map for an unknown folder, when no key applies, or when fewer than
// two candidates are found.
QVariantMap versionsOfFamily(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full, bool *more,
                             const QString &boxAlbum)
{
    if (more)
        *more = false;
    if (dir.isEmpty() || !db.isOpen())
        return {};

    QString key;
    bool separated = false;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q,
                     u"SELECT a.family, e.work_id, coalesce(l.separate,0), coalesce(e.mb_status,''), "
                     "coalesce(l.apart,0) <> 0 AND (l.sig IS NULL OR l.sig = coalesce(e.mbid,'')) FROM albums a "
                     "LEFT JOIN enrich_album e ON e.dir=a.dir LEFT JOIN listener_version l ON l.dir=a.dir "
                     "WHERE a.dir=?"_s,
                     {dir}, "versions: folder")
            || !q.next())
            return {};
        const QString family = q.value(0).toString();
        const QVariant workId = q.value(1);
        const bool separate = q.value(2).toInt() != 0;
        const bool sure = q.value(3).toString() == u"MB_OK"_s;
        const bool apart = q.value(4).toBool();
        // An identified folder with no family that the listener set apart answers only the apart
        // flag.
        if (family.isEmpty() && apart && sure)
            return {{u"apart"_s, true}};
        if (!boxAlbum.isEmpty()) {
            key = boxAlbum;
        } else if (!family.isEmpty()) {
            key = family;
        } else if (separate && !workId.isNull() && sure) {
            key = workId.toString();
            separated = true;
        } else {
            return {};
        }
    }

    QVariantMap answer;
    QList<Version> candidates;
    {
        // The sound print counts only if taken at the folder's current mtime. Placement facts
        // count only if they come from the current identity. The last column gives the mbid only
        // for a disc of the box being listed, via the first bound value.
        const QString columns =
            u"SELECT a.dir, coalesce(a.badge,''), coalesce(a.title,''), coalesce(a.tracklist,''), "
            "coalesce(a.track_count,0), a.face=1, CASE WHEN a.sound_fp_at IS a.mtime THEN coalesce(a.sound_fp,'') "
            "ELSE '' END, CASE WHEN e.part_from IS e.derived_from THEN coalesce(e.part_first,-1) ELSE -1 END, "
            "coalesce(e.part_last,-1), coalesce(e.part_of,0), coalesce(a.family_n,0), l.starred IS NOT NULL AND "
            "(l.sig IS NULL OR l.sig = coalesce(e.mbid,'')), coalesce(l.starred_way,''), CASE WHEN e.part_from IS "
            "e.derived_from AND e.box_album=? THEN coalesce(e.mbid,'') ELSE '' END FROM albums a LEFT JOIN "
            "enrich_album e ON e.dir=a.dir LEFT JOIN listener_version l ON l.dir=a.dir WHERE "_s;
        // When separated, the list holds identified folders of the same work, leaving out those
        // the listener set apart or marked "not this" under a valid signature.
        const QString where =
            separated ? u"e.work_id=? AND e.mb_status='MB_OK' AND NOT ((coalesce(l.apart,0)<>0 OR "
                        "coalesce(l.not_this,0)<>0) AND (l.sig IS NULL OR l.sig=coalesce(e.mbid,'')))"_s
                      // The family's rows and the box's discs, each found through its own index.
                      : u"a.dir IN (SELECT dir FROM albums WHERE family=? UNION SELECT dir FROM enrich_album WHERE "
                        "box_album=? AND part_from IS derived_from)"_s;
        // The first value fills the box_album test in the columns. The family form needs two more
        // values, the separated form one.
        const QVariantList binds = separated ? QVariantList{key, key} : QVariantList{key, key, key};
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q, columns + where + u" LIMIT %1"_s.arg(candidateLimit), binds, "versions: candidates"))
            return {};
        while (q.next()) {
            Version v;
            v.dir = q.value(0).toString();
            v.badge = q.value(1).toString();
            v.title = q.value(2).toString();
            const QString tracklist = q.value(3).toString();
            v.trackSeconds = tracklistSeconds(tracklist);
            v.trackCount = q.value(4).toInt();
            v.face = q.value(5).toBool();
            v.soundprint = q.value(6).toString();
            v.partFirst = q.value(7).toInt();
            // Placement facts of an older identity count as none.
            v.partLast = v.partFirst == -1 ? -1 : q.value(8).toInt();
            v.partOf = v.partFirst == -1 ? 0 : q.value(9).toInt();
            // The count comes from the face folder's family_n. With no face folder, the row count
            // is used at the end instead.
            if (v.face)
                answer.insert(u"count"_s, q.value(10).toInt());
            v.starred = q.value(11).toBool();
            v.starredWay = q.value(12).toString();
            v.boxMbid = q.value(13).toString();
            // A disc of the box shows as its box position (boxPart), so its set placement is
            // cleared and no "CD n of m" part is made.
            if (!v.boxMbid.isEmpty()) {
                v.boxPart = v.partFirst;
                v.partFirst = -1;
                v.partLast = -1;
                v.partOf = 0;
            }
            v.ways = waysOfRecord(v.badge, tracklist);
            v.playable = !discSoundUnknown(tracklist);
            v.firstTrack = firstOf(tracklist);
            candidates.append(v);
        }
    }
    if (candidates.size() < 2)
        return {};

    // Face folders first, then by folder, so the first version, which is the notes' reference, is
    // the face whenever one exists.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Version &a, const Version &b) {
        if (a.face != b.face)
            return a.face;
        return a.dir < b.dir;
    });

    QList<Version> versions;
    for (const Version &c : std::as_const(candidates)) {
        // Equal sound prints merge: a later folder goes into the earlier version's alsoAt. For
        // example, a and c sharing a print give one version a with alsoAt [c]. An empty print and
        // "!" never merge.
        if (!c.soundprint.isEmpty() && c.soundprint != u"!"_s) {
            auto same = std::find_if(versions.begin(), versions.end(),
                                     [&c](const Version &v) { return v.soundprint == c.soundprint; });
            if (same != versions.end()) {
                same->alsoAt.append(c.dir);
                continue;
            }
        }
        versions.append(c);
    }

    for (Version &v : versions) {
        v.edition = editionCompute(v.dir, db, matcher);
        // DVD and Blu-ray streams are read only when full is set. Otherwise more is flagged and
        // discWays stays empty, to be padded below.
        if (v.badge.startsWith(u"DVD"_s) || v.badge.startsWith(u"Blu"_s)) {
            if (!full) {
                if (more)
                    *more = true;
            } else {
                const bool dvd = v.badge.startsWith(u"DVD"_s);
                v.wayKind = dvd ? u"dvda"_s : u"bd"_s;
                const QString field = dvd ? u"iso"_s : u"bdDisc"_s;
                const QString stored = v.firstTrack.value(field).toString();
                // A Blu-ray folder whose BDMV stands in the record's own folder is stored as "": that folder.
                const bool ownFolder = !dvd && stored.isEmpty() && v.firstTrack.contains(field);
                v.wayDisc = stored.isEmpty() && !ownFolder
                                ? QString()
                                : QDir::cleanPath(libint::trackPathFor(libint::keyOrPath(v.dir), stored));
                v.wayRecord = v.firstTrack.value(u"record"_s).toInt();
                v.discWays = discWays(v.wayKind, v.wayDisc, v.wayRecord);
            }
        } else if (v.badge == u"SACD"_s) {
            v.wayKind = u"sacd"_s;
            // SACD streams come from the first track: stereo at index 0, and multichannel at index
            // 1 when it has more than two channels. Six channels are labelled 5.1, five are
            // labelled 5.0, and other counts are labelled by their number.
            if (v.firstTrack.value(u"hasStereo"_s).toBool())
                v.discWays.append(sacdWay(u"Stereo · DSD64"_s, 0, 2));
            const int channels = v.firstTrack.value(u"mchChannels"_s).toInt();
            if (channels > 2) {
                const QString label = channels == 6   ? u"Surround 5.1 · DSD64"_s
                                      : channels == 5 ? u"Surround 5.0 · DSD64"_s
                                                      : u"%1 channels · DSD64"_s.arg(channels);
                v.discWays.append(sacdWay(label, 1, channels));
            }
        }
        // Pads up to the record's way count with index -1 entries. A placeholder gets a label only
        // when an entry exists before it: with 2 ways and none read, the first placeholder is
        // unlabelled and the second labelled.
        while (v.discWays.size() < v.ways) {
            ways::DiscWay placeholder;
            placeholder.index = -1;
            placeholder.lossless = true;
            if (!v.discWays.isEmpty())
                placeholder.label = full ? u"another sound on this disc, disc not connected now"_s
                                         : u"another sound on this disc"_s;
            v.discWays.append(placeholder);
        }
    }

    // A default is chosen only for a family, not a separated list. It matches a version's folder
    // or its merged copies. wayKey picks the stream, and defaultWay stays 0 if no key matches.
    int defaultIndex = -1;
    int defaultWay = 0;
    QString defaultWhy;
    if (!separated) {
        const DefaultVersion chosen = defaultVersion(db, key, &playableHere);
        if (chosen.found) {
            for (qsizetype i = 0; i < versions.size() && defaultIndex < 0; ++i)
                if (versions.at(i).dir == chosen.dir || versions.at(i).alsoAt.contains(chosen.dir))
                    defaultIndex = int(i);
            if (defaultIndex >= 0 && !chosen.wayKey.isEmpty()) {
                const QList<ways::DiscWay> &discWays = versions.at(defaultIndex).discWays;
                for (qsizetype n = 0; n < discWays.size(); ++n)
                    if (discWays.at(n).key == chosen.wayKey)
                        defaultWay = int(n);
            }
            if (chosen.why == AddedLast)
                defaultWhy = u"because it is the one you added last; tap ☆ to keep it"_s;
        }
    }

    VersionNoteContext context;
    // Notes compare each version with the first one; context.relation is read after each
    // versionNotes call.
    context.reference = &versions.first();
    QList<QVariantMap> groups;
    QStringList groupKeys;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const Version &v = versions.at(i);
        // Versions group by edition gid. Editions whose format is unknown or elsewhere are split
        // further by ourWord and badge.
        QString groupKey = v.edition.value(u"gid"_s).toString();
        if (v.edition.contains(u"formatUnknown"_s) || v.edition.contains(u"formatElsewhere"_s))
            groupKey += u"?"_s + v.edition.value(u"ourWord"_s).toString() + v.badge;
        qsizetype g = groupKeys.indexOf(groupKey);
        if (g < 0) {
            groupKeys.append(groupKey);
            groups.append({{u"edition"_s, v.edition}, {u"badge"_s, v.badge}, {u"rows"_s, QVariantList()}});
            g = groups.size() - 1;
        }

        QVariantMap row{{u"dir"_s, v.dir}, {u"badge"_s, v.badge}, {u"title"_s, v.title}};
        // Folder hints (bits, vinyl, medium) apply only to records without a disc stream kind.
        if (v.wayKind.isEmpty()) {
            const ways::WayHints hints = ways::wayOfFolder(v.dir);
            row.insert(u"bits"_s, hints.bitsPerSample);
            row.insert(u"vinyl"_s, hints.vinyl);
            if (!hints.note.isEmpty())
                row.insert(u"note"_s, hints.note);
            row.insert(u"medium"_s, ways::badgeText(v.badge, hints.bitsPerSample, hints.vinyl));
            const bool cdFormat = v.edition.value(u"format"_s).toString().startsWith(u"CD"_s);
            // The year is marked as not fitting for vinyl, or for more than 16 bits under a CD
            // format.
            row.insert(u"yearFits"_s, !(hints.vinyl || (hints.bitsPerSample > 16 && cdFormat)));
        }
        int total = 0;
        for (int s : v.trackSeconds)
            total += s;
        // The track count is the number of durations in the tracklist when it has any, else the
        // stored count.
        row.insert(u"tracks"_s, v.trackSeconds.isEmpty() ? v.trackCount : int(v.trackSeconds.size()));
        row.insert(u"time"_s, total >= 1 ? lengthText(total) : QString());
        const QString hint = Library::versionNotes(context, v);
        row.insert(u"hint"_s, hint);
        row.insert(u"rel"_s, context.relation);
        row.insert(u"face"_s, v.face);
        row.insert(u"here"_s, v.dir == dir || v.alsoAt.contains(dir));
        row.insert(u"ways"_s, v.ways);
        row.insert(u"alsoAt"_s, v.alsoAt);
        // A sound print beginning "s:" marks the row as a copy; any other marks it as the same
        // sound.
        row.insert(u"sameBy"_s, v.soundprint.startsWith(u"s:"_s) ? u"copy"_s : u"sound"_s);
        if (v.partFirst > 0) {
            // For example, part_first 2, part_last 3 and part_of 4 give "CD 2–3 of 4".
            QString part = v.partLast > v.partFirst ? u"CD %1–%2"_s.arg(v.partFirst).arg(v.partLast)
                                                    : u"CD %1"_s.arg(v.partFirst);
            if (v.partOf > 1)
                part += u" of %1"_s.arg(v.partOf);
            row.insert(u"part"_s, part);
            row.insert(u"partOf"_s, v.partOf);
        }
        if (!v.boxMbid.isEmpty()) {
            const QString boxTitle = matcher ? matcher->releaseByMbid(v.boxMbid).title : QString();
            row.insert(u"boxPart"_s, boxTitle.isEmpty() ? u"CD %1 of a box set"_s.arg(v.boxPart)
                                                        : u"CD %1 of %2"_s.arg(v.boxPart).arg(boxTitle));
        }
        row.insert(u"playable"_s, v.playable);
        row.insert(u"wayKind"_s, v.wayKind);
        row.insert(u"wayDisc"_s, v.wayDisc);
        row.insert(u"wayRecord"_s, v.wayRecord);

        // The star falls on the stream whose key equals starredWay. If no stream matches, it falls
        // on the first stream.
        bool starMatched = false;
        for (const ways::DiscWay &way : v.discWays)
            starMatched = starMatched || (!v.starredWay.isEmpty() && way.key == v.starredWay);
        const auto starredAt = [&](qsizetype n) {
            if (!v.starred)
                return false;
            return starMatched ? v.discWays.at(n).key == v.starredWay : n == 0;
        };
        const bool isDefault = int(i) == defaultIndex;

        QVariantList rows = groups[g].value(u"rows"_s).toList();
        // A record with two or more streams gives one row per stream. Rows after the first are
        // marked "same disc" and get no alsoAt and no face.
        if (v.discWays.size() >= 2) {
            for (qsizetype n = 0; n < v.discWays.size(); ++n) {
                const ways::DiscWay &way = v.discWays.at(n);
                QVariantMap r = row;
                r.insert(u"sound"_s, way.label);
                r.insert(u"wayIndex"_s, way.index);
                r.insert(u"wayKey"_s, way.key);
                r.insert(u"starred"_s, starredAt(n));
                const bool byDefault = isDefault && n == defaultWay;
                r.insert(u"byDefault"_s, byDefault);
                if (byDefault)
                    r.insert(u"defaultWhy"_s, defaultWhy);
                if (n > 0) {
                    r.insert(u"hint"_s, u"same disc, other stream"_s);
                    r.insert(u"rel"_s, noteMap(u"none"_s, u"same disc"_s));
                    r.insert(u"alsoAt"_s, QStringList());
                    r.insert(u"face"_s, false);
                }
                rows.append(r);
            }
        } else {
            if (v.discWays.size() == 1) {
                row.insert(u"sound"_s, v.discWays.first().label);
                row.insert(u"wayIndex"_s, v.discWays.first().index);
                row.insert(u"wayKey"_s, v.discWays.first().key);
                row.insert(u"starred"_s, starredAt(0));
            } else {
                row.insert(u"starred"_s, v.starred);
            }
            const bool byDefault = isDefault && defaultWay == 0;
            row.insert(u"byDefault"_s, byDefault);
            if (byDefault)
                row.insert(u"defaultWhy"_s, defaultWhy);
            rows.append(row);
        }
        groups[g].insert(u"rows"_s, rows);
    }

    // Rows that read alike get their folder's name, so the listener can tell them apart.
    QHash<QString, int> described;
    QList<QList<QString>> texts;
    int rowCount = 0;
    for (const QVariantMap &group : std::as_const(groups)) {
        const QString year = group.value(u"edition"_s).toMap().value(u"year"_s).toString();
        QList<QString> groupTexts;
        for (const QVariant &r : group.value(u"rows"_s).toList()) {
            const QString text = ways::describeWay(r.toMap(), year);
            ++described[text];
            groupTexts.append(text);
            ++rowCount;
        }
        texts.append(groupTexts);
    }
    QVariantList groupList;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        QVariantMap group = groups.at(g);
        QVariantList rows = group.value(u"rows"_s).toList();
        for (qsizetype r = 0; r < rows.size(); ++r) {
            QVariantMap row = rows.at(r).toMap();
            // Only rows with wayIndex below 1 get a "tell": non-stream rows (absent counts as -1),
            // index 0 streams and placeholders. The tell is the last segment of the resolved
            // folder path.
            if (described.value(texts.at(g).at(r)) > 1 && row.value(u"wayIndex"_s, -1).toInt() < 1) {
                const QString path = libint::resolveLoose(row.value(u"dir"_s).toString());
                row.insert(u"tell"_s, path.section(u'/', -1, -1, QString::SectionSkipEmpty));
                rows[r] = row;
            }
        }
        group.insert(u"rows"_s, rows);
        groupList.append(group);
    }

    answer.insert(u"groups"_s, groupList);
    answer.insert(u"separated"_s, separated);
    // With no face folder, count falls back to the number of rows, stream rows included.
    if (!answer.contains(u"count"_s))
        answer.insert(u"count"_s, rowCount);
    return answer;
}

} // namespace quenlet::family
