/*
 * Turns a folder's suggested names on and off by relabelling its overrides rows between source
 * 'mb' and 'mb-off'. It rewrites the album row, its genre shelves and its full-text entries to
 * match. flipSuggestedNames reads the album and replays the override rows onto title, artist,
 * genre and track titles, then flips the source and writes the results in turn.
 * suggestedNamesCounts tells which state a folder is in, and flipShownSuggestedNames turns names
 * off only when they are shown.
 */
#include "librarian/suggestednames.h"

#include "library/db.h"
#include "library/library.h"
#include "library/libraryflags.h"
#include "library/namefold.h"
#include "text/genrecatalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

namespace {

// Runs one statement on a fresh query and answers db::run's success.
bool step(const QSqlDatabase &db, const QString &sql, const QVariantList &binds, const char *label)
{
    QSqlQuery q(db);
    return db::run(q, sql, binds, label);
}

} // namespace

// Answers 1 when any 'mb' row exists, even alongside 'mb-off' rows; 2 when only 'mb-off' rows
// exist; 0 when there are none or the query fails.
int suggestedNamesCounts(const QSqlDatabase &db, const QString &dir)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!db::run(q,
                 u"SELECT CASE WHEN EXISTS(SELECT 1 FROM overrides WHERE dir=? AND source='mb') THEN 1 "
                 u"WHEN EXISTS(SELECT 1 FROM overrides WHERE dir=? AND source='mb-off') THEN 2 ELSE 0 END"_s,
                 {dir, dir}, "suggested names: count")
        || !q.next())
        return 0;
    return q.value(0).toInt();
}

// Answers 0 when the album is not found, -1 at the first failed statement and 1 when done. No
// transaction is opened here, so writes made before a failure are not undone by this code.
int flipSuggestedNames(const Library &library, const QSqlDatabase &db, const QString &dir, bool off)
{
    // Turning off moves 'mb' rows to 'mb-off'; turning on moves them back.
    const QString from = off ? u"mb"_s : u"mb-off"_s;
    const QString to = off ? u"mb-off"_s : u"mb"_s;

    qint64 id = 0;
    QString title;
    QString artist;
    QString genre;
    QVariantList tracks;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q, u"SELECT id,title,artist,tracklist,genre FROM albums WHERE dir=?"_s, {dir},
                     "toggleSuggestedNames: read")
            || !q.next())
            return 0;
        id = q.value(0).toLongLong();
        title = q.value(1).toString();
        artist = q.value(2).toString();
        tracks = QJsonDocument::fromJson(q.value(3).toString().toUtf8()).array().toVariantList();
        genre = q.value(4).toString();
    }

    QString leaving;
    QString arriving;
    {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        if (!db::run(rows, u"SELECT track_index, title, artist, genre, was FROM overrides WHERE dir=? AND source=?"_s,
                     {dir, from}, "toggleSuggestedNames: rows"))
            return -1;
        while (rows.next()) {
            const int index = rows.value(0).toInt();
            const QString rowTitle = rows.value(1).toString();
            const QString rowArtist = rows.value(2).toString();
            const QString rowGenre = rows.value(3).toString();
            const QString was = rows.value(4).toString();
            // A negative track_index is the whole-album row. Its was column is JSON holding the
            // title, artist and genre that were there before.
            if (index < 0) {
                const QJsonObject w = QJsonDocument::fromJson(was.toUtf8()).object();
                const QString wt = w.value(u"title"_s).toString();
                const QString wa = w.value(u"artist"_s).toString();
                const QString wg = w.value(u"genre"_s).toString();
                // Turning on applies each suggested value that is set. Turning off restores an old
                // value only where the override set one and the old value is known. The genre pair
                // is remembered so the shelves can move.
                if (!off) {
                    if (!rowTitle.isEmpty())
                        title = rowTitle;
                    if (!rowArtist.isEmpty())
                        artist = rowArtist;
                    if (!rowGenre.isEmpty()) {
                        leaving = wg;
                        arriving = rowGenre;
                    }
                } else {
                    if (!rowTitle.isEmpty() && !wt.isEmpty())
                        title = wt;
                    if (!rowArtist.isEmpty() && !wa.isEmpty())
                        artist = wa;
                    if (!rowGenre.isEmpty() && !wg.isEmpty()) {
                        leaving = rowGenre;
                        arriving = wg;
                    }
                }
            } else if (index < tracks.size()) {
                // Track rows beyond the tracklist are ignored. When turning off, was holds the old
                // title as plain text.
                const QString newTitle = off ? was : rowTitle;
                if (!newTitle.isEmpty()) {
                    QVariantMap track = tracks.at(index).toMap();
                    track.insert(u"title"_s, newTitle);
                    tracks[index] = track;
                }
            }
        }
    }
    if (!arriving.isEmpty())
        genre = arriving;

    if (!step(db, u"UPDATE overrides SET source=? WHERE dir=? AND source=?"_s, {to, dir, from},
              "toggleSuggestedNames: flip"))
        return -1;
    const QString search = library.albumSearchText(dir, title, artist);
    const QString trackSearch = trackSearchText(tracks);
    const QString tracklist =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(tracks)).toJson(QJsonDocument::Compact));
    // artist_search follows the credit only when the album has no shelf_artist of its own.
    if (!step(db,
              u"UPDATE albums SET title=?,artist=?,genre=?,search=?,artist_search=CASE WHEN "
              u"coalesce(shelf_artist,'')<>'' THEN artist_search ELSE ? END,tracklist=?,track_search=? WHERE id=?"_s,
              {title, artist, genre, search, artistKey(artist), tracklist, trackSearch, id},
              "toggleSuggestedNames: album"))
        return -1;

    // Shelves move only when the shown genre really changes. Turning on removes the old genre's
    // own 'tag' shelf and crowns the suggested 'mb' or 'hint' shelf. Turning off gives the old
    // genre back its own 'tag' shelf with share 1000 and top, either inserting it or updating the
    // existing row.
    if (!leaving.isEmpty() && !arriving.isEmpty() && leaving != arriving) {
        if (!step(db, u"UPDATE album_genre SET top=0 WHERE dir=? AND top=1"_s, {dir}, "toggleSuggestedNames: uncrown"))
            return -1;
        if (!off) {
            if (!step(db, u"DELETE FROM album_genre WHERE dir=? AND genre=? AND source='tag'"_s, {dir, leaving},
                      "toggleSuggestedNames: own shelf away")
                || !step(db, u"UPDATE album_genre SET top=1 WHERE dir=? AND genre=? AND source IN ('mb','hint')"_s,
                         {dir, arriving}, "toggleSuggestedNames: crown"))
                return -1;
        } else if (!step(db,
                         u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,1000,1,'tag',?,?) "
                         u"ON CONFLICT(dir,genre) DO UPDATE SET top=1, share=1000, source='tag'"_s,
                         {dir, arriving, arriving, genres::catalog().mapVersion()},
                         "toggleSuggestedNames: own shelf back")) {
            return -1;
        }
    }

    // Each full-text row is replaced by a delete and an insert, and only when those tables exist.
    if (library.ftsTablesMade() && ftsReady()) {
        if (!step(db, u"DELETE FROM albums_fts WHERE rowid=?"_s, {id}, "toggleSuggestedNames: fts")
            || !step(db, u"INSERT INTO albums_fts(rowid,search) VALUES(?,?)"_s, {id, search}, "toggleSuggestedNames: fts")
            || !step(db, u"DELETE FROM tracks_fts WHERE rowid=?"_s, {id}, "toggleSuggestedNames: tracks fts")
            || !step(db, u"INSERT INTO tracks_fts(rowid,track) VALUES(?,?)"_s, {id, trackSearch},
                     "toggleSuggestedNames: tracks fts"))
            return -1;
    }
    return 1;
}

int flipShownSuggestedNames(const Library &library, const QSqlDatabase &db, const QString &dir)
{
    // Only shown names are turned off. In any other state, including a failed count, it answers 1
    // and changes nothing.
    if (suggestedNamesCounts(db, dir) != 1)
        return 1;
    return flipSuggestedNames(library, db, dir, true);
}

} // namespace quenlet
