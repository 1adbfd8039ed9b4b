/*
 * Adds family-derived keys to album rows for wall tiles. Facts are read per folder in batched `IN`
 * statements by familyFactsOf, or taken from rows the caller already read through tileFactColumns
 * and tileFactsFromQuery. attachFromFacts then walks rows and facts together, adding the version
 * count, the family's title, year and cover on faces, the boxed face a member belongs to, the disc
 * counts, and for grouped tiles the folder to open and its badge. The version choice is a function
 * pointer kept in an atomic, so any thread may install or replace it while pool jobs read it.
 */
#include "models/tileversions.h"

#include "core/playablehook.h"
#include "library/coveraddress.h"
#include "library/schema/schema.h"
#include "models/offgui.h"
#include "models/readsnapshot.h"
#include "models/searchclauses.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <memory>

namespace quenlet::models {

namespace {

// Null until setTileVersionToShow stores a choice; atomic load and store let a pool job read the
// pointer while another thread swaps it, seeing either the old or the new function.
std::atomic<VersionToShow> installedChoice{nullptr};

} // namespace

QString tileVersionToShow(const QSqlDatabase &db, const QString &folder, const QString &family)
{
    const VersionToShow choice = installedChoice.load();
    // With no choice installed the asked folder comes back, so attachFromFacts sees `open ==
    // folder` and adds neither "open" nor "badge".
    if (!choice)
        return folder;
    return choice(db, folder, family, &quenlet::family::askPlayable);
}

void setTileVersionToShow(VersionToShow choice)
{
    installedChoice.store(choice);
}

} // namespace quenlet::models

using quenlet::models::ListStatement;

namespace {

const QString pathKey = QStringLiteral("path");
const QString titleKey = QStringLiteral("title");

// A statement prepared on its first use: most pages need few of them, and preparing costs more
// than running one.
class LazyQuery
{
public:
    LazyQuery(const QSqlDatabase &db, QString text)
        : m_db(db)
        , m_text(std::move(text))
    {
    }

    ListStatement &get()
    {
        // Prepared on the first get() and reused for every later row of the same pass; the
        // statement is destroyed with the LazyQuery at the end of attachFromFacts.
        if (!m_statement)
            m_statement = std::make_unique<ListStatement>(m_db, m_text);
        return *m_statement;
    }

private:
    QSqlDatabase m_db;
    QString m_text;
    std::unique_ptr<ListStatement> m_statement;
};

// Runs the statement with the values and steps to its first row; the caller finishes it.
bool runOne(ListStatement &statement, std::initializer_list<QVariant> values)
{
    // Binds positionally from index 0 in the order given, so the values must follow the order of
    // the `?` marks in the statement text.
    int i = 0;
    for (const QVariant &v : values)
        statement.query().bindValue(i++, v);
    // False when the run fails or yields no row; callers call finish() either way so the next
    // row's run starts from a reset statement.
    return statement.exec() && statement.query().next();
}

// The family columns of the rows' folders, by folder, read in runs of at most 250 folders.
QHash<QString, TileFacts> familyFactsOf(const QSqlDatabase &db, bool withNewVersion, const QList<QVariantMap> &rows)
{
    // Rows are split into runs, each with its own placeholder list: 600 rows give runs of 250, 250
    // and 100.
    constexpr qsizetype run = 250;
    const QString columns = tileFactColumns(withNewVersion);
    QHash<QString, TileFacts> out;
    out.reserve(rows.size());
    for (qsizetype from = 0; from < rows.size(); from += run) {
        const qsizetype count = std::min(run, rows.size() - from);
        QStringList marks;
        marks.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            marks.append(QStringLiteral("?"));
        ListStatement statement(
            db, QStringLiteral("SELECT dir%1 FROM albums WHERE dir IN (%2)").arg(columns, marks.join(QLatin1Char(','))));
        // A statement that fails to prepare ends the whole read with what earlier runs found; rows
        // not found keep default facts with `known` false and get no keys.
        if (!statement.isPrepared())
            return out;
        QSqlQuery &q = statement.query();
        for (qsizetype i = 0; i < count; ++i)
            q.bindValue(int(i), rows.at(from + i).value(pathKey));
        // A failed run skips only its own folders; later runs are still tried.
        if (!statement.exec())
            continue;
        while (q.next())
            out.insert(q.value(0).toString(), tileFactsFromQuery(q, 1));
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

QString tileFactColumns(bool withNewVersion)
{
    // The column order must match tileFactsFromQuery: versions, face, grouped, newVersion, family
    // id, title, year, cover, box. The cover is the family cover only when `family_cover_of IS
    // family_box` (IS also matches two NULLs), else empty; without withNewVersion the newVersion
    // column is the constant 0.
    return QStringLiteral(",family_n, face=1, family IS NOT NULL AND face IS NOT 2, %1, family, "
                          "coalesce(family_title,''), coalesce(family_year,0), CASE WHEN family_cover_of IS family_box "
                          "THEN coalesce(family_cover,'') ELSE '' END, family_box IS NOT NULL")
        .arg(withNewVersion ? QStringLiteral("family IS NOT NULL AND ") + familyPartClause() : QStringLiteral("0"));
}

TileFacts tileFactsFromQuery(const QSqlQuery &query, int first)
{
    TileFacts f;
    // Marks that the folder was found, so attachFromFacts handles the row; a default TileFacts is
    // skipped.
    f.known = true;
    f.versions = query.value(first).toInt();
    f.face = query.value(first + 1).toBool();
    f.grouped = query.value(first + 2).toBool();
    f.newVersion = query.value(first + 3).toBool();
    f.familyId = query.value(first + 4).toString();
    f.title = query.value(first + 5).toString();
    f.year = query.value(first + 6).toInt();
    f.cover = query.value(first + 7).toString();
    f.hasBox = query.value(first + 8).toBool();
    return f;
}

namespace {

// The tile keys of each row from its facts; `timer` started when the pass began.
void attachFromFacts(const QSqlDatabase &db, QList<QVariantMap> &rows, const QList<TileFacts> &facts,
                     bool ungroupMembers, const QElapsedTimer &timer)
{
    const ReadSnapshot snapshot(db);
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
    // Rows and facts are paired by position, up to the shorter list; rows past the end of facts
    // get no keys.
    for (qsizetype i = 0; i < rows.size() && i < facts.size(); ++i) {
        QVariantMap &row = rows[i];
        const TileFacts *known = &facts.at(i);
        if (!known->known)
            continue;
        const QVariant path = row.value(pathKey);
        const QString &familyId = known->familyId;
        const bool face = known->face;
        // Only a face whose family has at least two versions gets the "versions" key.
        if (face && known->versions > 1)
            row.insert(QStringLiteral("versions"), known->versions);
        bool grouped = known->grouped;
        const bool newVersion = known->newVersion;
        const QString &familyTitle = known->title;
        const int familyYear = known->year;
        const bool hasBox = known->hasBox;

        if (ungroupMembers && !face)
            grouped = false;

        // A member that is not the face looks for its family's face that has a box; when one is
        // found the tile shows that box and is no longer grouped.
        if (!face && !familyId.isEmpty()) {
            ListStatement &boxStatement = boxQuery.get();
            QSqlQuery &box = boxStatement.query();
            if (runOne(boxStatement, {familyId})) {
                row.insert(QStringLiteral("boxPath"), box.value(0).toString());
                row.insert(QStringLiteral("boxTitle"), box.value(1).toString());
                row.insert(QStringLiteral("boxYear"), box.value(2).toInt());
                row.insert(QStringLiteral("boxCover"), quenlet::art::coverUrl(box.value(3).toString()));
                grouped = false;
            }
            box.finish();
        }

        // A face that is not a newer version takes the family's title (keeping its own in
        // "folderTitle"), the year when positive, and the cover when coverUrl gives a non-empty
        // address.
        if (face && !newVersion) {
            if (!familyTitle.isEmpty()) {
                row.insert(QStringLiteral("folderTitle"), row.value(titleKey));
                row.insert(titleKey, familyTitle);
            }
            if (familyYear > 0)
                row.insert(QStringLiteral("year"), familyYear);
            const QString familyCover = quenlet::art::coverUrl(known->cover);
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
            ListStatement &partsStatement = partsQuery.get();
            QSqlQuery &parts = partsStatement.query();
            // The second column is part_of when part_first is 0, else the number of distinct
            // part_first values among the family's rows with the same part_of. For example part_of
            // 3 with two distinct discs present gives cds 2, cdsOf 3; a value of 1 adds nothing.
            if (runOne(partsStatement, {familyId, path}) && parts.value(1).toInt() > 1) {
                row.insert(QStringLiteral("cds"), parts.value(1).toInt());
                row.insert(QStringLiteral("cdsOf"), parts.value(0).toInt());
            }
            parts.finish();
        }

        // Only grouped tiles that are not newer versions ask the version choice; `looked` counts
        // these asks for the timing line.
        if (grouped && !newVersion && !familyId.isEmpty()) {
            ++looked;
            const QString folder = path.toString();
            const QString open = quenlet::models::tileVersionToShow(db, folder, familyId);
            // Keys are added only when the choice names another folder; the badge is read from
            // that chosen folder, not from the tile's own.
            if (open != folder) {
                row.insert(QStringLiteral("open"), open);
                ListStatement &badgeStatement = badgeQuery.get();
                QSqlQuery &badge = badgeStatement.query();
                if (runOne(badgeStatement, {open}))
                    row.insert(QStringLiteral("badge"), badge.value(0).toString());
                badge.finish();
            }
        }
    }
    reportTileVersionTime(int(rows.size()), looked, timer.elapsed());
}

} // namespace

void attachTileVersions(const QSqlDatabase &db, QList<QVariantMap> &rows, bool withNewVersion, bool ungroupMembers)
{
    // No work for an empty page, and none while the genre hiding is not ready.
    if (rows.isEmpty() || !quenlet::schema::genreHidingReady())
        return;
    QElapsedTimer timer;
    timer.start();
    const ReadSnapshot snapshot(db);
    // The family facts of every row come from one statement: a question per tile cost more in
    // statement runs than in reading.
    const QHash<QString, TileFacts> byFolder = familyFactsOf(db, withNewVersion, rows);
    QList<TileFacts> facts;
    facts.reserve(rows.size());
    // Facts are lined up with the rows; a folder the look-up did not return gets default facts and
    // its row is skipped.
    for (const QVariantMap &row : std::as_const(rows))
        facts.append(byFolder.value(row.value(pathKey).toString()));
    attachFromFacts(db, rows, facts, ungroupMembers, timer);
}

void attachTileVersions(const QSqlDatabase &db, QList<QVariantMap> &rows, const QList<TileFacts> &facts,
                        bool ungroupMembers)
{
    // Trusts the caller's facts to be in row order and does not check the genre hiding.
    if (rows.isEmpty())
        return;
    QElapsedTimer timer;
    timer.start();
    attachFromFacts(db, rows, facts, ungroupMembers, timer);
}
