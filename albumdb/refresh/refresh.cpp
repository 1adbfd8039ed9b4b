/*
 * Walks every album identified as MB_OK with an mbid, page by page in dir order, and asks the
 * matcher again for its release, genres and credits to compare them with what the library stored.
 * Each album that differs yields a Change. writePage writes a page's changes in one transaction
 * before the next page is read, and the running totals grow only after that commit. A library
 * error or a failed matcher lookup ends the pass as paused; keepGoing can stop it between albums.
 * Either way the uncommitted page is dropped, while genreTagSet supplies the tags for the
 * comparison.
 */
#include "albumdb/refresh/refresh.h"

#include "albumdb/identify/genrelookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/names.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/schema/genretags.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <vector>

namespace quenlet::mb {

namespace {

// One album of a page as read; cover and artStatus come back as empty text when stored as null, so
// the sleeve test can compare them directly.
struct PageRow
{
    QString dir;
    QString mbid;
    QString cover;
    QString artStatus;
};

// What to write for one album: genres clears genres_at so genres are derived again, people
// replaces the album's album_person rows with newPeople and stamps people_at, sleeve turns an
// art_status of NONE back to null. Only a change with at least one flag set reaches writePage.
struct Change
{
    QString dir;
    bool genres = false;
    bool people = false;
    QStringList newPeople;
    bool sleeve = false;
};

// Logs why the pass stops and always answers RefreshPaused, so callers can return its result
// directly; error text containing locked or busy, in any case, gets the shorter message without
// the text.
int pause(const QString &error)
{
    if (error.contains(QLatin1String("locked"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("busy"), Qt::CaseInsensitive))
        qWarning().noquote() << QStringLiteral("[refresh] paused: library busy — carries on next launch");
    else
        qWarning().noquote() << QStringLiteral("[refresh] paused: a write failed (%1) — carries on next launch").arg(error);
    return RefreshPaused;
}

QString errorOf(const QSqlQuery &query)
{
    return query.lastError().text();
}

// The stored genres differ from the tags: an album-database row that is gone or says otherwise, or a
// tag no stored row of any source carries. Rows of other sources never count by themselves.
bool genresDiffer(QSqlQuery &stored, const GenreTags &tags)
{
    QSet<QString> storedGenres;
    bool differ = false;
    while (stored.next()) {
        const QString genre = stored.value(0).toString();
        storedGenres.insert(genre);
        // Once a difference is found the loop still steps through the remaining rows, so a
        // stepping error shows in the query afterwards; only rows of source mb are ever compared.
        if (differ || stored.value(2).toString() != QLatin1String("mb"))
            continue;
        const auto share = tags.shares.constFind(genre);
        // An mb row matches when its tag is still given, its share equals the summed share capped
        // at 1000, and its raw name equals the tag's first raw name; summed shares of 700 and 500
        // compare as 1000.
        if (share == tags.shares.cend() || stored.value(1).toInt() != qMin(*share, 1000)
            || stored.value(3).toString() != tags.raws.value(genre))
            differ = true;
    }
    if (differ)
        return true;
    // With every mb row matching, a new tag that no stored row of any source has still counts as a
    // difference.
    for (const QString &tag : tags.tags)
        if (!storedGenres.contains(tag))
            return true;
    return false;
}

// Person gids in order of first sight, each once; credits with no gid or named [unknown] are left
// out, so gids a, b, a give [a, b].
QStringList peopleOf(const QList<Credit> &credits)
{
    QStringList people;
    QSet<QString> seen;
    for (const Credit &credit : credits) {
        if (credit.gid.isEmpty() || credit.name == QLatin1String("[unknown]") || seen.contains(credit.gid))
            continue;
        seen.insert(credit.gid);
        people.append(credit.gid);
    }
    return people;
}

// Counts of one page's writes, handed out only after its commit, so a rolled-back page adds
// nothing to the totals.
struct PageCounts
{
    int shelves = 0;
    int credits = 0;
    int sleeves = 0;
};

// One transaction for the page's changes; 0 when committed, else the pause result.
int writePage(const QSqlDatabase &db, const std::vector<Change> &changes, PageCounts &made)
{
    // BEGIN IMMEDIATE takes the write lock at once, so a busy library fails here before any
    // statement runs; nothing has begun, so there is no rollback.
    QSqlQuery tx(db);
    if (!execLogged(tx, "BEGIN IMMEDIATE", "refresh: begin"))
        return pause(errorOf(tx));
    QSqlQuery genres(db);
    QSqlQuery peopleOut(db);
    QSqlQuery peopleIn(db);
    QSqlQuery peopleAt(db);
    QSqlQuery art(db);
    // Every failure after BEGIN goes through this, undoing the whole page and answering the pause
    // result.
    const auto rollBack = [&](const QString &error) {
        QSqlQuery undo(db);
        execLogged(undo, "ROLLBACK", "refresh: rollback");
        return pause(error);
    };
    const std::pair<QSqlQuery *, const char *> statements[] = {
        {&genres, "UPDATE enrich_album SET genres_at=NULL WHERE dir=?"},
        {&peopleOut, "DELETE FROM album_person WHERE dir=?"},
        {&peopleIn, "INSERT OR IGNORE INTO album_person(dir,person) VALUES(?,?)"},
        {&peopleAt, "UPDATE enrich_album SET people_at=? WHERE dir=?"},
        {&art, "UPDATE enrich_album SET art_status=NULL WHERE dir=? AND art_status='NONE'"}};
    for (const auto &[query, sql] : statements)
        if (!query->prepare(QString::fromLatin1(sql)))
            return rollBack(errorOf(*query));
    // One time for the whole page, so every people_at written in it carries the same stamp.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    PageCounts counted;
    for (const Change &change : changes) {
        if (change.genres) {
            genres.bindValue(0, change.dir);
            if (!db::execOrLog(genres, "refresh: genres"))
                return rollBack(errorOf(genres));
            ++counted.shelves;
        }
        if (change.people) {
            // All the album's people are removed first, then each new one inserted, so the stored
            // set ends equal to newPeople; INSERT OR IGNORE lets an existing pair pass without
            // error.
            peopleOut.bindValue(0, change.dir);
            if (!db::execOrLog(peopleOut, "refresh: people out"))
                return rollBack(errorOf(peopleOut));
            for (const QString &person : change.newPeople) {
                peopleIn.bindValue(0, change.dir);
                peopleIn.bindValue(1, person);
                if (!db::execOrLog(peopleIn, "refresh: people in"))
                    return rollBack(errorOf(peopleIn));
            }
            peopleAt.bindValue(0, now);
            peopleAt.bindValue(1, change.dir);
            if (!db::execOrLog(peopleAt, "refresh: people_at"))
                return rollBack(errorOf(peopleAt));
            ++counted.credits;
        }
        // The statement touches a row only while its art_status is still NONE, but the album is
        // counted either way.
        if (change.sleeve) {
            art.bindValue(0, change.dir);
            if (!db::execOrLog(art, "refresh: art"))
                return rollBack(errorOf(art));
            ++counted.sleeves;
        }
    }
    // Each prepared statement is finished before COMMIT so none stays active on the connection.
    for (QSqlQuery *query : {&genres, &peopleOut, &peopleIn, &peopleAt, &art})
        query->finish();
    if (!execLogged(tx, "COMMIT", "refresh: commit"))
        return rollBack(errorOf(tx));
    // made is written only here, after the commit; on any failure it keeps what the caller gave
    // it.
    made = counted;
    return RefreshDone;
}

} // namespace

int refreshIdentified(const QSqlDatabase &db, Matcher &matcher, bool otherEpoch, const RefreshKeepGoing &keepGoing,
                      const RefreshProgress &progress, RefreshCounts *counts, int pageSize)
{
    // Totals go into the caller's counts when given, else into a local that is dropped; nothing
    // here resets them.
    RefreshCounts own;
    RefreshCounts &total = counts ? *counts : own;
    // A pageSize of 0 or below is read as 1.
    const int rowsPerPage = qMax(1, pageSize);

    int identified = 0;
    {
        QSqlQuery count(db);
        // A failed count answers RefreshPaused without pause's message.
        if (!execLogged(count, "SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK' AND mbid IS NOT NULL",
                        "refresh: count")
            || !count.next())
            return RefreshPaused;
        identified = count.value(0).toInt();
    }
    progress(0, identified);
    // Without album genres no genres are asked for, so tags stay empty and no album is marked for
    // genres.
    const bool withGenres = matcher.hasAlbumGenres();

    QSqlQuery page(db);
    page.setForwardOnly(true);
    // Keyset paging: each page takes the next rowsPerPage dirs above the last dir of the page
    // before, so no offset is needed. The JOIN leaves out identified albums with no albums row.
    const QString pageSql =
        QStringLiteral("SELECT e.dir, e.mbid, coalesce(a.cover,''), coalesce(e.art_status,'') FROM enrich_album e "
                       "JOIN albums a ON a.dir=e.dir WHERE e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND e.dir > ? "
                       "ORDER BY e.dir LIMIT %1")
            .arg(rowsPerPage);
    QSqlQuery storedGenres(db);
    storedGenres.setForwardOnly(true);
    QSqlQuery storedPeople(db);
    storedPeople.setForwardOnly(true);
    if (!page.prepare(pageSql))
        return pause(errorOf(page));
    if (!storedGenres.prepare(QStringLiteral("SELECT genre, share, coalesce(source,''), coalesce(raw,'') FROM "
                                             "album_genre WHERE dir=?")))
        return pause(errorOf(storedGenres));
    if (!storedPeople.prepare(QStringLiteral("SELECT person FROM album_person WHERE dir=?")))
        return pause(errorOf(storedPeople));

    QString cursor = QStringLiteral("");
    std::vector<PageRow> rows;
    std::vector<Change> changes;
    // Left only by return: RefreshDone on the first empty page, otherwise a stop or a pause. 250
    // albums at 100 a page give pages of 100, 100 and 50, then an empty one.
    for (;;) {
        page.bindValue(0, cursor);
        if (!db::execOrLog(page, "refresh: page"))
            return pause(errorOf(page));
        rows.clear();
        while (page.next())
            rows.push_back({page.value(0).toString(), page.value(1).toString(), page.value(2).toString(),
                            page.value(3).toString()});
        // A failure while stepping shows only after the last row.
        if (page.lastError().isValid())
            return pause(errorOf(page));
        page.finish();
        if (rows.empty())
            return RefreshDone;
        // The next page starts after this page's last dir.
        cursor = rows.back().dir;

        changes.clear();
        for (const PageRow &row : rows) {
            // Asked before every album, so a stop drops this page's gathered changes while earlier
            // pages stay committed.
            if (!keepGoing(identified))
                return RefreshStopped;
            // Any failed lookup during this album's questions raises the count, so comparing
            // afterwards keeps a failure from passing as an unknown release or empty credits.
            const int failures = lookupFailureCount();
            const Match release = matcher.releaseByMbid(row.mbid);
            const bool found = release.releaseId > 0;
            QList<ReleaseGenre> genres;
            QList<Credit> credits;
            if (found) {
                if (withGenres)
                    genres = matcher.releaseGenres(row.mbid);
                credits = matcher.creditsByMbid(row.mbid);
            }
            if (lookupFailureCount() != failures) {
                qWarning().noquote()
                    << QStringLiteral("[refresh] the album database did not answer — stopping without the stamp");
                return RefreshPaused;
            }
            // An mbid the database no longer knows is counted as unknown and the album's stored
            // data is left as it is.
            if (!found) {
                ++total.unknown;
                continue;
            }

            Change change;
            change.dir = row.dir;
            const GenreTags tags = genreTagSet(genres);
            // Only an album whose release gives at least one tag is checked for genres; empty tags
            // never clear stored genres.
            if (!tags.tags.isEmpty()) {
                if (otherEpoch) {
                    change.genres = true;
                } else {
                    storedGenres.bindValue(0, row.dir);
                    if (!db::execOrLog(storedGenres, "refresh: stored genres"))
                        return pause(errorOf(storedGenres));
                    change.genres = genresDiffer(storedGenres, tags);
                    // Read before finish, once genresDiffer has stepped through every row.
                    const QSqlError failed = storedGenres.lastError();
                    storedGenres.finish();
                    if (failed.isValid())
                        return pause(failed.text());
                }
            }
            change.newPeople = peopleOf(credits);
            // Likewise empty credits never touch the stored people.
            if (!change.newPeople.isEmpty()) {
                if (otherEpoch) {
                    change.people = true;
                } else {
                    storedPeople.bindValue(0, row.dir);
                    if (!db::execOrLog(storedPeople, "refresh: stored people"))
                        return pause(errorOf(storedPeople));
                    QSet<QString> stored;
                    while (storedPeople.next())
                        stored.insert(storedPeople.value(0).toString());
                    const QSqlError failed = storedPeople.lastError();
                    storedPeople.finish();
                    if (failed.isValid())
                        return pause(failed.text());
                    // Compared as sets, so order and duplicates do not count: stored {a, b}
                    // against new [b, a] is no change.
                    change.people = stored != QSet<QString>(change.newPeople.cbegin(), change.newPeople.cend());
                }
            }
            // A sleeve is looked for again only for an album with no cover, an art_status of NONE,
            // and a release that now has cover art.
            change.sleeve = row.cover.isEmpty() && row.artStatus == QLatin1String("NONE") && release.coverArt;
            if (change.genres || change.people || change.sleeve)
                changes.push_back(std::move(change));
        }

        if (!changes.empty()) {
            PageCounts made;
            if (const int result = writePage(db, changes, made); result != RefreshDone)
                return result;
            total.shelves += made.shelves;
            total.credits += made.credits;
            total.sleeves += made.sleeves;
        }
        // Every row of the page counts as compared, unknown ones included, and progress is
        // reported after the page's write.
        total.compared += int(rows.size());
        progress(total.compared, identified);
    }
}

// Normalises each genre name to a tag, drops names that normalise to nothing, and sums shares per
// tag: two genres giving one tag with shares 300 and 200 give share 500 and the first genre's name
// as raw.
GenreTags genreTagSet(const QList<ReleaseGenre> &genres)
{
    GenreTags out;
    for (const ReleaseGenre &genre : genres) {
        const QString tag = quenlet::genres::normaliseTag(genre.name);
        if (tag.isEmpty())
            continue;
        // Order and raw name are set only at a tag's first sight; the share adds up at every
        // sight.
        if (!out.shares.contains(tag)) {
            out.tags.append(tag);
            out.raws.insert(tag, genre.name);
        }
        out.shares[tag] += genre.share;
    }
    return out;
}

QString distillDay(const QString &stamp)
{
    static const QLatin1String key("distill=");
    const qsizetype at = stamp.indexOf(key);
    if (at < 0)
        return {};
    // Takes the eight characters after the key; fewer or non-digit characters give an invalid date
    // and so an empty answer.
    const QDate day = QDate::fromString(stamp.mid(at + key.size(), 8), QStringLiteral("yyyyMMdd"));
    if (!day.isValid())
        return {};
    // An English locale keeps the month names the same whatever the system language.
    return QLocale(QLocale::English).toString(day, QStringLiteral("d MMMM yyyy"));
}

} // namespace quenlet::mb
