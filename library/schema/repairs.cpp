/*
 * Runs the repairs owed at each launch on one connection. A fixed list of fill-in updates runs
 * first. Then come three one-time repairs, each skipped once its meta key exists; each reads the
 * rows it suspects and marks their folders for a fresh read by setting mtime to 0. Last, the
 * listener's whole-record genre overrides are written where they are not yet a top genre. A
 * closing test is asked between every stage, and a repair cut short leaves its key unwritten so
 * that it runs again at the next launch.
 */
#include "library/schema/repairs.h"

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/covers.h"
#include "library/schema/genretags.h"
#include "library/namefold.h"
#include "text/placeholders.h"
#include "library/schema/schema_genres.h"
#include "text/variousartists.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace quenlet::repairs {

namespace {

void logFailure(const char *label, const QSqlQuery &q)
{
    // The driver's error text is trimmed and logged under the given label.
    qWarning().noquote() << QStringLiteral("[db] %1 failed: %2").arg(QLatin1String(label), q.lastError().text().trimmed());
}

// albums.mtime 0 makes the next scan read the folder again. Logs a failure; answers success.
bool markForReading(const QSqlDatabase &db, const QString &dir, const char *label)
{
    // Only the folder's mtime changes; the scan's change check then sees the folder as new.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE albums SET mtime=0 WHERE dir=?"));
    q.addBindValue(dir);
    if (q.exec())
        return true;
    logFailure(label, q);
    return false;
}

// The last name of a folder or file key ("@3/Box/CD2" → "CD2").
QString lastName(const QString &path)
{
    // A key without any slash is returned whole.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Tags that say no genre, or name the record's own artist. False when closing cut it short.
bool nothingGenres(const QSqlDatabase &db, const std::function<bool()> &closing)
{
    // The folders whose genre tag says nothing, or repeats the record's artist.
    QStringList noted;
    bool readOk = false;
    {
        QSqlQuery q(db);
        // Only 'tag' and 'vote' rows with a raw value are checked.
        readOk = execLogged(q,
                            "SELECT g.dir, g.raw, a.artist FROM album_genre g JOIN albums a ON a.dir=g.dir WHERE "
                            "g.source IN ('tag','vote') AND g.raw IS NOT NULL",
                            "junk genres: read");
        while (readOk && q.next()) {
            const QString raw = q.value(1).toString();
            // A tag equal to the record's artist, compared folded, is treated as no genre, just
            // like "Other" or "N/A".
            if (quenlet::genres::isEmptyGenre(raw) || quenlet::names::sameFoldedName(raw, q.value(2).toString()))
                noted.append(q.value(0).toString());
        }
    }
    // The read block has ended, so the read query is gone before any mark is written. Stopping
    // here leaves the key absent, and the whole repair runs again.
    if (closing())
        return false;
    // A mark that fails is only logged; the key below is still written.
    for (const QString &dir : std::as_const(noted))
        markForReading(db, dir, "junk genres: mark");
    // A read that failed found nothing; the repair stays owed until one succeeds.
    if (readOk)
        execOn(db, "INSERT OR REPLACE INTO meta(key,value) VALUES('nothing_genre_v2','1')", "nothing_genre_v2");
    if (!noted.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[genres] %1 record(s) sat on a shelf named after a tag that is no genre — "
                                            "they will be read again")
                                 .arg(noted.size());
    }
    return true;
}

// A CD of a box whose sleeve is a picture named for another CD of the box.
bool boxDiscCovers(const QSqlDatabase &db, const std::function<bool()> &closing)
{
    QStringList noted;
    bool readOk = false;
    {
        QSqlQuery q(db);
        // Only covers whose key starts with '@' are checked.
        readOk = execLogged(q, "SELECT dir, cover FROM albums WHERE cover LIKE '@%'", "box disc covers: read");
        while (readOk && q.next()) {
            const QString dir = q.value(0).toString();
            const QString cover = q.value(1).toString();
            const qsizetype slash = cover.lastIndexOf(QLatin1Char('/'));
            // A cover with no folder part, or one that lies in the record's own folder, is passed
            // over.
            if (slash <= 0 || cover.left(slash) == dir)
                continue;
            const int folderDisc = quenlet::art::discNumberOf(lastName(dir));
            const int sleeveDisc = quenlet::art::discNumberOf(cover.mid(slash + 1));
            // Both names must give a disc number (-1 means none) and the two must differ. For
            // example, folder "CD2" with a sleeve named for disc 1 in a sibling folder is marked.
            if (folderDisc >= 0 && sleeveDisc >= 0 && folderDisc != sleeveDisc)
                noted.append(dir);
        }
    }
    if (closing())
        return false;
    // The key goes only with every mark, and only after a read that succeeded.
    if (readOk) {
        DbTransaction tx(db, "box disc covers");
        // Unlike the other repairs, the marks and the key are committed together. One failed mark
        // leaves the transaction uncommitted, so the key stays unwritten and the repair is owed
        // again.
        if (tx.begin()) {
            bool marked = true;
            for (const QString &dir : std::as_const(noted)) {
                if (!markForReading(db, dir, "box disc covers: mark")) {
                    marked = false;
                    break;
                }
            }
            if (marked
                && execOn(db, "INSERT OR REPLACE INTO meta(key,value) VALUES('box_disc_cover_v1','1')",
                          "box_disc_cover_v1"))
                tx.commit();
        }
    }
    if (!noted.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[covers] %1 CD(s) of a box showed another CD's sleeve — they will be read "
                                            "again")
                                 .arg(noted.size());
    }
    return true;
}

// Compilations filed under the artist of their first track.
bool compilationArtists(const QSqlDatabase &db, const std::function<bool()> &closing)
{
    QStringList noted;
    bool readOk = false;
    {
        QSqlQuery q(db);
        // The candidates are non-mixtape records that have an artist and at least five tracks, and
        // that MusicBrainz has not already matched (mb_status 'MB_OK').
        readOk = execLogged(q,
                            "SELECT a.dir, a.artist, a.tracklist FROM albums a WHERE coalesce(a.mixtape,0)=0 AND "
                            "coalesce(a.artist,'')<>'' AND a.track_count>=5 AND NOT EXISTS (SELECT 1 FROM enrich_album "
                            "e WHERE e.dir=a.dir AND e.mb_status='MB_OK')",
                            "compilation artist: read");
        while (readOk && q.next()) {
            // Checked on every row because each one parses JSON. Returning here skips the marks,
            // and the key, for this launch.
            if (closing())
                return false;
            const QString artist = q.value(1).toString();
            // Records already filed under a "Various Artists" name need nothing.
            if (quenlet::names::isVariousArtists(artist))
                continue;
            QStringList trackArtists;
            // The tracklist JSON is parsed for its per-track artists; text that is not a JSON
            // array gives an empty list.
            const QJsonArray tracks = QJsonDocument::fromJson(q.value(2).toString().toUtf8()).array();
            for (const QJsonValue &t : tracks)
                trackArtists.append(t.toObject().value(QLatin1String("artist")).toString());
            if (quenlet::names::looksLikeCompilation(trackArtists, artist))
                noted.append(q.value(0).toString());
        }
    }
    if (closing())
        return false;
    // As with the genre repair, mark failures do not hold back the key.
    for (const QString &dir : std::as_const(noted))
        markForReading(db, dir, "compilation artist: mark");
    if (readOk) {
        execOn(db, "INSERT OR REPLACE INTO meta(key,value) VALUES('compilation_artist_v1','1')",
               "compilation_artist_v1");
    }
    if (!noted.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[artists] %1 compilation(s) were filed under the artist of their first "
                                            "track — they will be read again")
                                 .arg(noted.size());
    }
    return true;
}

// The listener's genre corrections of whole records that are not their top genre yet.
void listenerGenresCatchUp(const QSqlDatabase &db)
{
    QList<std::pair<QString, QString>> rows;
    {
        QSqlQuery q(db);
        // Whole-record overrides (track_index -1) with no source and a non-empty genre, kept only
        // where that genre is not yet a top row of the record. A failed query gives no rows and
        // logs nothing.
        if (q.exec(QStringLiteral("SELECT o.dir, o.genre FROM overrides o WHERE o.track_index=-1 AND o.source IS NULL "
                                  "AND coalesce(o.genre,'')<>'' AND NOT EXISTS (SELECT 1 FROM album_genre g WHERE "
                                  "g.dir=o.dir AND g.genre=o.genre AND g.top=1)"))) {
            while (q.next())
                rows.append({q.value(0).toString(), q.value(1).toString()});
        }
    }
    for (const auto &[dir, genre] : std::as_const(rows)) {
        // The override text serves as both genre and raw value. This makes it the record's only
        // top genre and drops its tag and hint rows.
        quenlet::schema::writeTagGenres(db, dir, genre, genre);
        qInfo().noquote() << QStringLiteral("[genres] the shelf catches up with «%1», which you set").arg(genre);
    }
}

} // namespace

void runLaunchRepairs(const QSqlDatabase &db, const std::function<bool()> &closingTest)
{
    // An empty closing test becomes one that never asks to stop.
    const std::function<bool()> closing = closingTest ? closingTest : [] { return false; };

    // Each statement fills only rows that are still NULL, or resets art status only for folders
    // that now lack a cover, so repeat launches touch nothing already set.
    static const std::pair<const char *, const char *> everyLaunch[] = {
        {"album_genre: raw", "UPDATE album_genre SET raw=genre WHERE raw IS NULL"},
        {"album_genre: shuffle", "UPDATE album_genre SET shuffle=abs(random()) WHERE shuffle IS NULL"},
        {"albums: first_seen", "UPDATE albums SET first_seen=mtime WHERE first_seen IS NULL"},
        {"sleeve that went missing",
         "UPDATE enrich_album SET art_status=NULL WHERE dir IN (SELECT dir FROM albums WHERE cover='' OR cover IS "
         "NULL) AND art_status='OK'"},
    };
    for (const auto &[label, sql] : everyLaunch) {
        if (closing())
            return;
        execOn(db, sql, label);
    }

    if (closing())
        return;
    // The && runs the repair only when its key is absent. A false answer means closing interrupted
    // it, and every later stage is skipped.
    if (!hasMetaKey(db, QStringLiteral("nothing_genre_v2")) && !nothingGenres(db, closing))
        return;

    if (closing())
        return;
    if (!hasMetaKey(db, QStringLiteral("box_disc_cover_v1")) && !boxDiscCovers(db, closing))
        return;

    if (closing())
        return;
    if (!hasMetaKey(db, QStringLiteral("compilation_artist_v1")) && !compilationArtists(db, closing))
        return;

    if (closing())
        return;
    // Runs at every launch; it has no key, since its query finds only overrides that are not yet
    // on the shelf.
    listenerGenresCatchUp(db);
}

} // namespace quenlet::repairs
