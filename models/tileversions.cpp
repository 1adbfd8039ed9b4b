#include "models/tileversions.h"

#include "core/playablehook.h"
#include "library/coveraddress.h"
#include "library/schema/schema.h"
#include "models/searchclauses.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>

namespace quenlet::models {

namespace {

std::atomic<VersionToShow> installedChoice{nullptr};

} // namespace

QString tileVersionToShow(const QSqlDatabase &db, const QString &folder, const QString &family)
{
    const VersionToShow choice = installedChoice.load();
    if (!choice)
        return folder;
    return choice(db, folder, family, &quenlet::family::askPlayable);
}

void setTileVersionToShow(VersionToShow choice)
{
    installedChoice.store(choice);
}

} // namespace quenlet::models

namespace {

const QString pathKey = QStringLiteral("path");
const QString titleKey = QStringLiteral("title");

bool runOne(QSqlQuery &query, std::initializer_list<QVariant> values)
{
    int i = 0;
    for (const QVariant &v : values)
        query.bindValue(i++, v);
    return query.exec() && query.next();
}

} // namespace

void reportTileVersionTime(int tiles, int looked, qint64 elapsedMs)
{
    if (elapsedMs < 100)
        return;
    qInfo().noquote() << QStringLiteral("[wall] the versions of %1 tiles (%2 records) took %3 ms")
                             .arg(tiles)
                             .arg(looked)
                             .arg(elapsedMs);
}

void attachTileVersions(const QSqlDatabase &db, QList<QVariantMap> &rows, bool withNewVersion, bool ungroupMembers)
{
    if (rows.isEmpty() || !quenlet::schema::genreHidingReady())
        return;
    QElapsedTimer timer;
    timer.start();

    QSqlQuery family(db);
    family.prepare(QStringLiteral("SELECT family_n, face=1, family IS NOT NULL AND face IS NOT 2, %1, family, "
                                  "coalesce(family_title,''), coalesce(family_year,0), CASE WHEN family_cover_of IS "
                                  "family_box THEN coalesce(family_cover,'') ELSE '' END, family_box IS NOT NULL FROM "
                                  "albums WHERE dir=?")
                       .arg(withNewVersion ? QStringLiteral("family IS NOT NULL AND ") + familyPartClause()
                                           : QStringLiteral("0")));
    QSqlQuery badge(db);
    badge.prepare(QStringLiteral("SELECT coalesce(badge,'') FROM albums WHERE dir=?"));
    QSqlQuery box(db);
    box.prepare(QStringLiteral("SELECT f.dir, coalesce(f.family_title,''), coalesce(f.family_year,0), CASE WHEN "
                               "f.family_cover_of IS f.family_box THEN coalesce(f.family_cover,'') ELSE f.cover END "
                               "FROM albums f WHERE f.family=? AND f.face=1 AND f.family_box IS NOT NULL"));
    QSqlQuery parts(db);
    parts.prepare(QStringLiteral("SELECT e.part_of, CASE WHEN e.part_first=0 THEN e.part_of ELSE (SELECT COUNT(DISTINCT "
                                 "x.part_first) FROM albums y JOIN enrich_album x ON x.dir=y.dir WHERE y.family=? AND "
                                 "x.part_of=e.part_of AND x.part_from IS x.derived_from AND x.part_first > 0) END FROM "
                                 "enrich_album e WHERE e.dir=? AND e.part_from IS e.derived_from AND e.part_of > 1 AND "
                                 "e.part_first >= 0"));

    int looked = 0;
    for (QVariantMap &row : rows) {
        const QVariant path = row.value(pathKey);
        if (!runOne(family, {path})) {
            family.finish();
            continue;
        }
        const QString familyId = family.value(4).toString();
        const bool face = family.value(1).toBool();
        if (face && family.value(0).toInt() > 1)
            row.insert(QStringLiteral("versions"), family.value(0).toInt());
        bool grouped = family.value(2).toBool();
        const bool newVersion = family.value(3).toBool();
        const QString familyTitle = family.value(5).toString();
        const int familyYear = family.value(6).toInt();
        const QString familyCover = quenlet::art::coverUrl(family.value(7).toString());
        const bool hasBox = family.value(8).toBool();
        family.finish();

        if (ungroupMembers && !face)
            grouped = false;

        if (!face && !familyId.isEmpty()) {
            if (runOne(box, {familyId})) {
                row.insert(QStringLiteral("boxPath"), box.value(0).toString());
                row.insert(QStringLiteral("boxTitle"), box.value(1).toString());
                row.insert(QStringLiteral("boxYear"), box.value(2).toInt());
                row.insert(QStringLiteral("boxCover"), quenlet::art::coverUrl(box.value(3).toString()));
                grouped = false;
            }
            box.finish();
        }

        if (face && !newVersion) {
            if (!familyTitle.isEmpty()) {
                row.insert(QStringLiteral("folderTitle"), row.value(titleKey));
                row.insert(titleKey, familyTitle);
            }
            if (familyYear > 0)
                row.insert(QStringLiteral("year"), familyYear);
            if (!familyCover.isEmpty())
                row.insert(QStringLiteral("cover"), familyCover);
            if (hasBox)
                row.insert(QStringLiteral("box"), true);
        }

        if (grouped)
            row.insert(QStringLiteral("grouped"), true);
        if (newVersion)
            row.insert(QStringLiteral("newVersion"), true);

        if (face && !newVersion) {
            if (runOne(parts, {familyId, path}) && parts.value(1).toInt() > 1) {
                row.insert(QStringLiteral("cds"), parts.value(1).toInt());
                row.insert(QStringLiteral("cdsOf"), parts.value(0).toInt());
            }
            parts.finish();
        }

        if (grouped && !newVersion && !familyId.isEmpty()) {
            ++looked;
            const QString folder = path.toString();
            const QString open = quenlet::models::tileVersionToShow(db, folder, familyId);
            if (open != folder) {
                row.insert(QStringLiteral("open"), open);
                if (runOne(badge, {open}))
                    row.insert(QStringLiteral("badge"), badge.value(0).toString());
                badge.finish();
            }
        }
    }
    reportTileVersionTime(int(rows.size()), looked, timer.elapsed());
}
