#include "models/tileversions.h"

#include "core/playablehook.h"
#include "library/coveraddress.h"
#include "library/schema/schema.h"
#include "models/readsnapshot.h"
#include "models/searchclauses.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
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

// A statement prepared on its first use: most pages need few of them, and preparing costs more
// than running one.
class LazyQuery
{
public:
    LazyQuery(const QSqlDatabase &db, QString text)
        : m_query(db)
        , m_text(std::move(text))
    {
    }

    QSqlQuery &get()
    {
        if (!m_prepared) {
            m_prepared = true;
            m_query.prepare(m_text);
        }
        return m_query;
    }

private:
    QSqlQuery m_query;
    QString m_text;
    bool m_prepared = false;
};

bool runOne(QSqlQuery &query, std::initializer_list<QVariant> values)
{
    int i = 0;
    for (const QVariant &v : values)
        query.bindValue(i++, v);
    return query.exec() && query.next();
}

// A row's family columns, as the tile keys read them.
struct FamilyFacts
{
    int versions = 0;
    bool face = false;
    bool grouped = false;
    bool newVersion = false;
    QString familyId;
    QString title;
    int year = 0;
    QString cover;
    bool hasBox = false;
};

// The family columns of the rows' folders, by folder, read in runs of at most 250 folders.
QHash<QString, FamilyFacts> familyFactsOf(const QSqlDatabase &db, const QString &columns,
                                         const QList<QVariantMap> &rows)
{
    constexpr qsizetype run = 250;
    QHash<QString, FamilyFacts> out;
    out.reserve(rows.size());
    for (qsizetype from = 0; from < rows.size(); from += run) {
        const qsizetype count = std::min(run, rows.size() - from);
        QStringList marks;
        marks.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            marks.append(QStringLiteral("?"));
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(QStringLiteral("SELECT dir, %1 FROM albums WHERE dir IN (%2)")
                           .arg(columns, marks.join(QLatin1Char(',')))))
            return out;
        for (qsizetype i = 0; i < count; ++i)
            q.bindValue(int(i), rows.at(from + i).value(pathKey));
        if (!q.exec())
            continue;
        while (q.next()) {
            FamilyFacts f;
            f.versions = q.value(1).toInt();
            f.face = q.value(2).toBool();
            f.grouped = q.value(3).toBool();
            f.newVersion = q.value(4).toBool();
            f.familyId = q.value(5).toString();
            f.title = q.value(6).toString();
            f.year = q.value(7).toInt();
            f.cover = q.value(8).toString();
            f.hasBox = q.value(9).toBool();
            out.insert(q.value(0).toString(), f);
        }
    }
    return out;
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
    const ReadSnapshot snapshot(db);

    // The family facts of every row come from one statement: a question per tile cost more in
    // statement runs than in reading.
    const QString familyColumns =
        QStringLiteral("family_n, face=1, family IS NOT NULL AND face IS NOT 2, %1, family, coalesce(family_title,''), "
                       "coalesce(family_year,0), CASE WHEN family_cover_of IS family_box THEN coalesce(family_cover,'') "
                       "ELSE '' END, family_box IS NOT NULL")
            .arg(withNewVersion ? QStringLiteral("family IS NOT NULL AND ") + familyPartClause() : QStringLiteral("0"));
    const QHash<QString, FamilyFacts> facts = familyFactsOf(db, familyColumns, rows);
    LazyQuery badgeQuery(db, QStringLiteral("SELECT coalesce(badge,'') FROM albums WHERE dir=?"));
    LazyQuery boxQuery(db, QStringLiteral("SELECT f.dir, coalesce(f.family_title,''), coalesce(f.family_year,0), CASE "
                                          "WHEN f.family_cover_of IS f.family_box THEN coalesce(f.family_cover,'') ELSE "
                                          "f.cover END FROM albums f WHERE f.family=? AND f.face=1 AND f.family_box IS "
                                          "NOT NULL"));
    LazyQuery partsQuery(db, QStringLiteral("SELECT e.part_of, CASE WHEN e.part_first=0 THEN e.part_of ELSE (SELECT "
                                            "COUNT(DISTINCT x.part_first) FROM albums y JOIN enrich_album x ON "
                                            "x.dir=y.dir WHERE y.family=? AND x.part_of=e.part_of AND x.part_from IS "
                                            "x.derived_from AND x.part_first > 0) END FROM enrich_album e WHERE e.dir=? "
                                            "AND e.part_from IS e.derived_from AND e.part_of > 1 AND e.part_first >= 0"));

    int looked = 0;
    for (QVariantMap &row : rows) {
        const QVariant path = row.value(pathKey);
        const auto known = facts.constFind(path.toString());
        if (known == facts.cend())
            continue;
        const QString &familyId = known->familyId;
        const bool face = known->face;
        if (face && known->versions > 1)
            row.insert(QStringLiteral("versions"), known->versions);
        bool grouped = known->grouped;
        const bool newVersion = known->newVersion;
        const QString &familyTitle = known->title;
        const int familyYear = known->year;
        const QString familyCover = quenlet::art::coverUrl(known->cover);
        const bool hasBox = known->hasBox;

        if (ungroupMembers && !face)
            grouped = false;

        if (!face && !familyId.isEmpty()) {
            QSqlQuery &box = boxQuery.get();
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
            QSqlQuery &parts = partsQuery.get();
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
                QSqlQuery &badge = badgeQuery.get();
                if (runOne(badge, {open}))
                    row.insert(QStringLiteral("badge"), badge.value(0).toString());
                badge.finish();
            }
        }
    }
    reportTileVersionTime(int(rows.size()), looked, timer.elapsed());
}
