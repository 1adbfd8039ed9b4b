// The shelf of a composer's works: one tile per work, or per larger work when the library holds
// several of its parts, with up to three sleeves and the number of performances.

#include "versions/works.h"

#include "albumdb/identify/people.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "text/fold.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <map>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::works {

namespace sql {
// One row per album composition of the composer: canon, composition id, title, catalogue number,
// performance key, parts here, parts in all, folder, and whether the album has a cover.
const char16_t *const composerRows =
    u"SELECT ac.canon, ac.composition, ac.title, coalesce(ac.catno,''), ac.perf, ac.nparts_here, ac.nparts_all, "
    "a.dir, coalesce(a.cover,'')<>'' FROM album_composition ac JOIN albums a ON a.id=ac.album WHERE ac.composer=?";
} // namespace sql

namespace {

// Caps only the rows returned; "total" still counts every tile.
constexpr int mostTiles = 300;
constexpr int mostSleeves = 3;

// One per canon. The composition, title and catalogue number come from the canon's first row.
struct Work
{
    qint64 composition = 0;
    QString title;
    QString catno;
    // Distinct performance keys; complete holds those whose row had every part.
    QSet<QString> perfs;
    QSet<QString> complete;
    QHash<QString, QString> folderOf; // performance key -> the folder standing for it
    QStringList folders;              // complete performances' folders first
    QString larger;                   // title of the smallest larger work, when the album database knows one
};

} // namespace

QVariantMap composerWorksCompute(const QString &name, const QSqlDatabase &db, mb::Matcher *matcher)
{
    // An empty name or a closed database gives an empty map.
    if (name.isEmpty() || !db.isOpen())
        return {};
    // Canon ascending: the order in which works are grouped and placed, and so the order of a
    // group's canons and of tiles that tie.
    std::map<qint64, Work> works;
    QSet<QString> sleeved;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(QString::fromUtf16(sql::composerRows)))
            return {};
        q.addBindValue(artistKey(name));
        if (!q.exec())
            return {};
        while (q.next()) {
            const qint64 canon = q.value(0).toLongLong();
            // Later rows of a canon only add performances and sleeves; they never change the
            // title.
            auto [it, fresh] = works.try_emplace(canon);
            Work &w = it->second;
            if (fresh) {
                w.composition = q.value(1).toLongLong();
                w.title = q.value(2).toString();
                w.catno = q.value(3).toString();
            }
            const QString perf = q.value(4).toString();
            // Whole when the album holds at least as many parts as the work has, for example 4 of
            // 4.
            const bool whole = q.value(5).toInt() >= q.value(6).toInt();
            const QString dir = q.value(7).toString();
            const bool sleeve = q.value(8).toBool();
            if (sleeve)
                sleeved.insert(dir);
            // The first row of a performance decides its folder. Complete ones are prepended, so
            // the most recently read complete performance comes first.
            if (!w.perfs.contains(perf)) {
                w.perfs.insert(perf);
                if (whole) {
                    w.complete.insert(perf);
                    w.folders.prepend(dir);
                } else {
                    w.folders.append(dir);
                }
                w.folderOf.insert(perf, dir);
            } else if (sleeve) {
                const QString kept = w.folderOf.value(perf);
                if (!sleeved.contains(kept)) {
                    // A sleeve for the stack: the sleeved copy takes the sleeveless one's place.
                    w.folderOf.insert(perf, dir);
                    const qsizetype at = w.folders.indexOf(kept);
                    if (at >= 0)
                        w.folders[at] = dir;
                }
            }
        }
    }

    const bool albumDb = matcher && matcher->isOpen();
    QHash<QString, QList<qint64>> byLarger;
    // Without the album database, no larger works are known and every work is its own tile.
    if (albumDb && !works.empty()) {
        QList<qint64> ids;
        for (const auto &[canon, w] : works)
            ids.append(w.composition);
        const QHash<qint64, mb::Composition> found = matcher->compositionWithParents(ids);
        for (auto &[canon, w] : works) {
            QList<mb::ParentWork> parents = found.value(w.composition).parents;
            // Sorted by id, so when two parents have the same part count, the lower id wins: the
            // loop below takes only strictly smaller counts.
            std::stable_sort(parents.begin(), parents.end(),
                             [](const mb::ParentWork &a, const mb::ParentWork &b) { return a.id < b.id; });
            const mb::ParentWork *best = nullptr;
            for (const mb::ParentWork &p : std::as_const(parents))
                if (p.parts > 1 && (!best || p.parts < best->parts))
                    best = &p;
            if (best) {
                w.larger = best->title;
                // Works are grouped by the parent's title, so the group holds every canon of this
                // composer under that title.
                byLarger[best->title].append(canon);
            }
        }
    }

    struct Tile
    {
        QVariantMap map;
        int perfs = 0;
        QString title;
    };
    QList<Tile> tiles;
    QSet<qint64> placed;
    for (const auto &[canon, work] : works) {
        // A group is emitted at its first canon in ascending order; its other members are skipped
        // when the loop reaches them.
        if (placed.contains(canon))
            continue;
        const QList<qint64> group = work.larger.isEmpty() ? QList<qint64>() : byLarger.value(work.larger);
        // A larger work with only one member in the library gives a plain tile under the work's
        // own title.
        const bool grouped = group.size() > 1;
        const QList<qint64> members = grouped ? group : QList<qint64>{canon};
        QVariantList canons;
        QSet<QString> perfs, complete;
        for (qint64 c : members) {
            placed.insert(c);
            canons.append(c);
            const Work &w = works.at(c);
            perfs.unite(w.perfs);
            complete.unite(w.complete);
        }
        QStringList dirs;
        // Two passes: first sleeved folders, then any folder, up to three with no repeats. Members
        // are taken in canon order, and each member's folders in their stored order.
        for (const bool wantSleeve : {true, false})
            for (qint64 c : members)
                for (const QString &dir : works.at(c).folders)
                    if (dirs.size() < mostSleeves && (!wantSleeve || sleeved.contains(dir)) && !dirs.contains(dir))
                        dirs.append(dir);
        Tile t;
        t.title = grouped ? work.larger : work.title;
        // The sets are united, so a performance key shared by several member works counts once.
        t.perfs = int(perfs.size());
        t.map = QVariantMap{{u"title"_s, t.title},
                            {u"catno"_s, grouped ? QString() : work.catno},
                            {u"canons"_s, canons},
                            {u"perfs"_s, t.perfs},
                            {u"complete"_s, int(complete.size())},
                            {u"works"_s, int(members.size())},
                            {u"dirs"_s, dirs}};
        tiles.append(std::move(t));
    }
    // Stable, so tiles equal in both keys keep the canon order above.
    std::stable_sort(tiles.begin(), tiles.end(), [](const Tile &a, const Tile &b) {
        if (a.perfs != b.perfs)
            return a.perfs > b.perfs;
        return a.title < b.title; // UTF-16 code units: capitals first
    });

    QVariantList rows;
    for (qsizetype i = 0; i < std::min<qsizetype>(tiles.size(), mostTiles); ++i)
        rows.append(tiles.at(i).map);
    // "total" is the count before the cap of mostTiles.
    QVariantMap answer{{u"total"_s, int(tiles.size())}, {u"rows"_s, rows}};
    if (albumDb) {
        const mb::LifeDates life = matcher->lifeDatesByName(name);
        // Years are the first four characters of each date; "life" is set only when a birth date
        // is known, and the end may be empty.
        if (!life.begin.isEmpty())
            answer.insert(u"life"_s, QStringList{life.begin.left(4), life.end.left(4)});
    }
    return answer;
}

} // namespace quenlet::works
