/*
 * Builds genre data for the genre tests. albumGenres and soundtrack add rows to a MiniAlbumDb.
 * record puts one library album into the test store, with or without a genre and optionally
 * identified as a release. rows and albumGenre then read back what the librarian wrote.
 */
#pragma once

// Shared by the genre tests: an album database with genres on its albums, records identified
// against it, and their genre rows as "genre|share|top|source" lines.

#include "tests/librarian/librarianfixture.h"

namespace genrefix {

// Genre names get ids in the order first seen.
inline bool albumGenres(libfix::MiniAlbumDb &mb, int album, const QList<QPair<QString, int>> &genres)
{
    bool ok = true;
    for (const auto &[name, share] : genres) {
        // Inserts the name only if it is missing, so a genre repeated across albums keeps its
        // single id; the next insert looks that id up by name.
        ok = ok && mb.exec(QStringLiteral("INSERT INTO genre(name) SELECT ? WHERE NOT EXISTS "
                                          "(SELECT 1 FROM genre WHERE name=?)"),
                           {name, name});
        // Once one insert fails, ok stays false and the remaining inserts are skipped by the
        // short-circuit.
        ok = ok && mb.exec(QStringLiteral("INSERT INTO album_genre(album,genre,share) "
                                          "SELECT ?, id, ? FROM genre WHERE name=?"),
                           {album, share, name});
    }
    return ok;
}

inline bool soundtrack(libfix::MiniAlbumDb &mb, int album)
{
    return mb.exec(QStringLiteral("UPDATE album SET stypes=2 WHERE id=?"), {album});
}

inline QStringList rows(const QString &dir)
{
    // Sorted by genre so comparisons do not depend on insert order.
    return fixture::column(store::testDb(),
                           QStringLiteral("SELECT genre||'|'||share||'|'||top||'|'||source FROM album_genre "
                                          "WHERE dir=? ORDER BY genre"),
                           {dir});
}

inline QString albumGenre(const QString &dir)
{
    return fixture::value(store::testDb(), QStringLiteral("SELECT genre FROM albums WHERE dir=?"), {dir}).toString();
}

inline qint64 record(const QString &dir, const QString &artist, const QString &genre, int release = 0,
                     const QString &title = {})
{
    // Without a title the last path segment is used: "@1/ab" gives "ab".
    store::Album a{dir, title.isEmpty() ? dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1) : title, artist,
                   {store::track(QStringLiteral("One"), dir + QStringLiteral("/1.flac"))}};
    a.genre = genre;
    const qint64 id = store::addAlbum(a);
    QSqlDatabase db = store::testDb();
    // For an empty genre, both the album_genre rows and albums.genre are cleared after the insert,
    // so the record starts with no genre whatever addAlbum stored.
    if (genre.isEmpty()) {
        fixture::run(db, QStringLiteral("DELETE FROM album_genre WHERE dir=?"), {dir});
        fixture::run(db, QStringLiteral("UPDATE albums SET genre='' WHERE id=?"), {id});
    }
    fixture::run(db, QStringLiteral("UPDATE albums SET artist_search=? WHERE id=?"), {artistKey(artist), id});
    // Only a positive release gets a sure MB_OK match with confidence 1.0; 0 leaves the record
    // unidentified.
    if (release > 0)
        fixture::run(db,
                     QStringLiteral("INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at) "
                                    "VALUES(?,?,'MB_OK',1.0,1)"),
                     {dir, libfix::mbid(release)});
    return id;
}

} // namespace genrefix
