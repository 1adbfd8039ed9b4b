#pragma once

// The librarian's genre work: the genres step, the genre hints step, the regions step and
// refolding, each on the calling thread with its connection (genres.cpp, genrehints.cpp,
// regions.cpp), and the keeper of a record's first replaced values.

#include <QStringList>
#include <QVariantMap>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

// Keeps, in `was` of the folder's album-level override, the first non-empty value each field
// ("genre", "title", "artist") had before the librarian replaced it; a kept value is never
// overwritten. Nothing without that row; failures are silent (the caller's transaction decides).
void rememberWas(const QSqlDatabase &db, const QString &dir, const QVariantMap &fields);

// Notes the genre map the current guesses were made under; only after a run over every record.
void stampHintMapVersion(const QSqlDatabase &db, const QStringList &dirs, const QString &mapVersion);

// The rule version of the genres step; records looked at under another are looked at again.
inline constexpr const char *genreRuleVersion = "5";
// Records written per transaction by the genres step.
inline constexpr int genreBatchSize = 500;

namespace librarian {

void stepGenres(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs);
void stepGenreHints(Library &library, const QSqlDatabase &db, mb::Matcher *matcher, const QStringList &dirs);
void regroupRegions(Library &library, const QSqlDatabase &db);
bool refoldGenres(Library &library, const QSqlDatabase &db, bool staleOnly);

// Gives the Library its genre work; librarian::install calls it.
void installGenres(Library &library);

} // namespace librarian
} // namespace quenlet
