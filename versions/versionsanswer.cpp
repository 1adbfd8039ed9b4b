// The box of different albums a disc belongs to, and the versions answer of a record.

#include "versions/versionviews.h"

#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/library.h"

#include <QSet>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

// Caps the rows read for one box's discs. Rows with a repeated disc number are dropped only after
// reading, so they still count toward the cap.
constexpr int boxRowLimit = 200;
// Caps the family rows scanned for a set's sibling discs; only the first folder of each disc
// number is kept.
constexpr int discRowLimit = 400;

} // namespace

// Answers the box a folder's disc comes from, but only when that box holds discs of at least two
// different albums; otherwise an empty map. The folder must be identified (MB_OK), sit at a disc
// number above zero in a set of more than one, and have placement facts from its current identity
// (part_from IS derived_from). ownFamily, when given, tells whether the folder's work id is also
// its family. A null matcher gives an empty title.
QVariantMap boxContents(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool *ownFamily)
{
    // Cleared first so that every early return leaves it false.
    if (ownFamily)
        *ownFamily = false;
    QString mbid;
    QString workId;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q,
                     u"SELECT coalesce(e.mbid,''), coalesce(e.work_id,''), coalesce(a.family,'') FROM enrich_album e "
                     "JOIN albums a ON a.dir=e.dir WHERE e.dir=? AND e.mb_status='MB_OK' AND e.part_first > 0 AND "
                     "e.part_of > 1 AND e.part_from IS e.derived_from"_s,
                     {dir}, {})
            || !q.next())
            return {};
        mbid = q.value(0).toString();
        workId = q.value(1).toString();
        if (ownFamily)
            *ownFamily = !workId.isEmpty() && workId == q.value(2).toString();
    }
    // Without a release MBID and a work id there is nothing to match the other discs against.
    if (mbid.isEmpty() || workId.isEmpty())
        return {};

    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Every identified disc of the same work and release, sorted by disc number then folder. The
    // last column is the face folder of the family named by the disc's box_album, that is, the
    // album owned as a folder of its own.
    if (!db::run(q,
                 u"SELECT e.dir, e.part_first, coalesce(e.part_last,0), coalesce(e.box_album,''), "
                 "coalesce(a.title,''), coalesce(a.year,''), coalesce(a.cover,''), coalesce(e.part_of,0), "
                 "(SELECT o.dir FROM albums o WHERE o.family=e.box_album AND o.face=1 LIMIT 1) FROM enrich_album e "
                 "JOIN albums a ON a.dir=e.dir WHERE e.work_id=? AND e.mbid=? AND e.mb_status='MB_OK' AND "
                 "e.part_first > 0 AND e.part_from IS e.derived_from ORDER BY e.part_first, e.dir LIMIT %1"_s.arg(
                     boxRowLimit),
                 {workId, mbid}, {}))
        return {};
    QSet<int> seen;
    QSet<QString> albums;
    QVariantList cds;
    int discs = 0;
    while (q.next()) {
        const int n = q.value(1).toInt();
        // Two folders with the same disc number list only the first in sort order: CD 2 in folders
        // "a" and "b" lists "a".
        if (seen.contains(n))
            continue;
        seen.insert(n);
        const QString rowDir = q.value(0).toString();
        const int last = q.value(2).toInt();
        const QString album = q.value(3).toString();
        const QString own = q.value(8).toString();
        if (!album.isEmpty())
            albums.insert(album);
        QVariantMap cd{{u"dir"_s, rowDir},
                       {u"n"_s, n},
                       {u"title"_s, q.value(4).toString()},
                       {u"year"_s, q.value(5).toString()},
                       {u"cover"_s, art::coverUrl(q.value(6).toString())},
                       {u"album"_s, !album.isEmpty()},
                       {u"albumId"_s, album},
                       {u"alsoOwn"_s, !own.isEmpty() && own != rowDir},
                       {u"ownDir"_s, own},
                       {u"here"_s, rowDir == dir}};
        // Only a span carries "last": one folder holding discs 3 to 4 gives n 3, last 4.
        if (last > n)
            cd.insert(u"last"_s, last);
        cds.append(cd);
        discs = std::max(discs, q.value(7).toInt());
    }
    // Fewer than two distinct albums among the discs is no box of different albums: if every disc
    // has an empty box_album, the answer is empty.
    if (albums.size() < 2)
        return {};
    // The disc count is the larger of the stated set size and the discs listed, so three listed
    // discs with part_of 2 report 3.
    return {{u"title"_s, matcher ? matcher->releaseByMbid(mbid).title : QString()},
            {u"discs"_s, std::max(discs, int(cds.size()))},
            {u"cds"_s, cds}};
}

// Builds a folder's versions answer from versionsOfFamily, adding the box contents, the folder's
// place in a set, its sibling disc folders and a badge. more is cleared here and set only by
// versionsOfFamily.
QVariantMap versionsCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full, bool *more)
{
    if (more)
        *more = false;
    bool ownFamily = false;
    const QVariantMap box = boxContents(dir, db, matcher, &ownFamily);
    QString boxAlbum;
    // When the folder heads its own family, the box row marked "here" names the album it is, and
    // that album's versions stand for it; albumId may be empty.
    if (!box.isEmpty() && ownFamily) {
        for (const QVariant &cd : box.value(u"cds"_s).toList()) {
            const QVariantMap m = cd.toMap();
            if (m.value(u"here"_s).toBool()) {
                boxAlbum = m.value(u"albumId"_s).toString();
            }
        }
    }
    // A lone disc of a box (no contents, no family of its own) that is an album in its own right is
    // listed among that album's versions, so its own page lists them too.
    if (boxAlbum.isEmpty() && box.isEmpty()) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (db::run(q,
                    u"SELECT coalesce(e.box_album,'') FROM enrich_album e JOIN albums a ON a.dir=e.dir WHERE "
                    "e.dir=? AND a.family IS NULL AND e.mb_status='MB_OK' AND e.part_first > 0 AND "
                    "e.part_from IS e.derived_from"_s,
                    {dir}, "versions: album of a box disc")
            && q.next())
            boxAlbum = q.value(0).toString();
    }
    QVariantMap answer;
    // A disc of a box of different albums that is no album of its own has no versions list.
    if (box.isEmpty() || !ownFamily || !boxAlbum.isEmpty())
        answer = versionsOfFamily(dir, db, matcher, full, more, boxAlbum);
    if (!box.isEmpty())
        answer.insert(u"box"_s, box);

    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The set size, and whether any listener choice with a CDs-apart mark is signed with this
        // folder's release. Unlike the box query, disc number zero is accepted here.
        if (db::run(q,
                    u"SELECT e.part_of, EXISTS (SELECT 1 FROM listener_version l WHERE l.cds_apart IS NOT NULL AND "
                    "l.sig=e.mbid) FROM enrich_album e WHERE e.dir=? AND e.mb_status='MB_OK' AND e.part_from IS "
                    "e.derived_from AND e.part_first >= 0 AND e.part_of > 1"_s,
                    {dir}, "versions: part of a set")
            && q.next()) {
            answer.insert(u"partOf"_s, q.value(0).toInt());
            answer.insert(u"cdsApart"_s, q.value(1).toBool());
        }
    }
    // Sibling discs are looked up only for a folder known to be part of a set.
    if (answer.contains(u"partOf"_s)) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Family folders with the same set size. For each disc number, folders of the same release
        // as this one sort first (false sorts before true), then by folder name.
        if (db::run(q,
                    u"SELECT x.part_first, y.dir FROM albums h JOIN enrich_album he ON he.dir=h.dir JOIN albums y ON "
                    "y.family=h.family JOIN enrich_album x ON x.dir=y.dir WHERE h.dir=? AND h.family IS NOT NULL AND "
                    "x.part_from IS x.derived_from AND x.part_first > 0 AND x.part_of=he.part_of ORDER BY "
                    "x.part_first, x.mbid IS NOT he.mbid, y.dir LIMIT %1"_s.arg(discRowLimit),
                    {dir}, "versions: discs of the set")) {
            QStringList discDirs;
            int last = 0;
            while (q.next()) {
                const int n = q.value(0).toInt();
                // Because rows are sorted, the first row of each disc number wins. last starts at
                // 0, which no row matches because part_first is above zero.
                if (n != last) {
                    discDirs.append(q.value(1).toString());
                    last = n;
                }
            }
            // A list holding only one disc is not offered.
            if (discDirs.size() > 1)
                answer.insert(u"discDirs"_s, discDirs);
        }
    }

    // part is the "CD n of m" text of the row marked "here". If no row carries one, part stays
    // empty and the loop below matches rows that have no part text.
    const QVariantList groups = answer.value(u"groups"_s).toList();
    QString part;
    for (const QVariant &g : groups)
        for (const QVariant &r : g.toMap().value(u"rows"_s).toList()) {
            const QVariantMap row = r.toMap();
            if (row.value(u"here"_s).toBool())
                part = row.value(u"part"_s).toString();
        }
    // copies collects every folder holding the same part, including the duplicates merged into
    // alsoAt.
    QSet<QString> copies;
    int setDiscs = 0;
    for (const QVariant &g : groups)
        for (const QVariant &r : g.toMap().value(u"rows"_s).toList()) {
            const QVariantMap row = r.toMap();
            if (row.value(u"part"_s).toString() == part) {
                copies.insert(row.value(u"dir"_s).toString());
                for (const QString &also : row.value(u"alsoAt"_s).toStringList())
                    copies.insert(also);
            }
            // setDiscs is the largest set size over all rows, not only rows with the same part.
            setDiscs = std::max(setDiscs, row.value(u"partOf"_s, 0).toInt());
        }

    // Badges are chosen in order: two or more versions; else more than one folder with the same
    // part; else the set's disc count. For example, count 1 with copies {a, b} gives "versions" 2.
    // If none applies, no badge keys are set.
    const int count = answer.value(u"count"_s, 0).toInt();
    if (count >= 2) {
        answer.insert(u"badgeKind"_s, u"versions"_s);
        answer.insert(u"badgeN"_s, count);
    } else if (copies.size() > 1) {
        answer.insert(u"badgeKind"_s, u"versions"_s);
        answer.insert(u"badgeN"_s, int(copies.size()));
    } else if (!part.isEmpty() && setDiscs > 1) {
        answer.insert(u"badgeKind"_s, u"cds"_s);
        answer.insert(u"badgeN"_s, setDiscs);
    }
    return answer;
}

} // namespace quenlet::family
