#pragma once

// A record's genre rows (album_genre), its shelf label and the wall's hiding of duplicate genres.
// The label albums.genre is never written by hand: the crown triggers keep it equal to the record's
// top genres joined with " · ". Everything here works on the connection it is given, inside the
// caller's transaction when there is one.

#include <QString>

class QSqlDatabase;

namespace quenlet::schema {

// The genre label of a record whose tags give none.
inline constexpr const char *unspecifiedGenre = "Unspecified";
// The mixtape shelf, which never enters a record's label.
inline constexpr const char *mixtapeGenre = "Mixtape";

// The crown expression for a folder expression ("NEW.dir", "OLD.dir", "?", "albums.dir"): the
// record's top genres other than the mixtape shelf, ascending, joined by " · "; NULL when none.
QString genreCrownExpr(const QString &folderExpr);
// The shelf condition for a table alias: the row is its record's top genre or has at least ten
// times the meta genreMinShare percentage in thousandths.
QString shelfCondition(const QString &alias);
// "UPDATE album_genre SET hidden=..." over the rows meeting `rowCondition`: a row is hidden (1)
// when a member of its record's family that stands on the wall has that genre on its shelf, else
// shown (NULL).
QString wallHidingStatement(const QString &rowCondition);

// Creates ag_crown_i, ag_crown_u and ag_crown_d (dropped beforehand by the caller); each is tried,
// and the answer is true only when all three were made.
bool createCrownTriggers(const QSqlDatabase &db);

// Writes the genre the files' tags (or the listener) give a record: its tag and hint rows go, the
// genre becomes a top 'tag' row (an existing row of that genre is only made top). Given exactly
// "Unspecified", the remaining rows of the largest share are crowned instead when there are any.
// Every statement's success is and-ed into *ok when given; nothing is logged. Answers the record's
// label as now written.
QString writeTagGenres(const QSqlDatabase &db, const QString &dir, const QString &genre, const QString &raw,
                       bool *ok = nullptr);

// Works the wall hiding out for the whole library and notes the genreMinShare it used in
// wallHiddenShare. False when a statement failed (logged); the caller's transaction decides.
bool hideWallGenres(const QSqlDatabase &db);

} // namespace quenlet::schema
