#pragma once

// Artists, their names and ties, and the composers and works of the album database, as the librarian's
// works and people views ask for them. The lookups are Matcher members (artistnames.cpp, works.cpp);
// here are their answer records and the free helpers.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QRegularExpression;
class QSqlDatabase;
class QSqlQuery;

namespace quenlet::mb {

// The ties of one artist: for each band it belongs to, and for each of its members, that artist's
// names, the primary name first.
struct ArtistTies
{
    QList<QStringList> alsoIn;
    QList<QStringList> members;
};

// One of a composer's works as the best-work choice weighs it.
struct ComposerWork
{
    qint64 id = 0;
    QSet<QString> catalogueNumbers;
    QSet<QString> titleWords;
    int movement = 0;
};

// Composers by name, made once per matcher on the first composer lookup.
struct ComposerIndex
{
    QHash<QString, QList<qint64>> names;
    QHash<QString, qint64> bySurname;
    QHash<qint64, int> workCounts;
    QHash<qint64, QString> surnames;
    QHash<qint64, QList<ComposerWork>> worksByComposer;
};

struct ParentWork
{
    qint64 id = 0;
    qint64 canon = 0;
    int ordinal = 0;
    int parts = 0;
    QString title;
};

struct Composition
{
    qint64 id = 0;
    qint64 canon = 0;
    int type = 0;
    QString title;
    QString catno;
    QString composer;
    qint64 composerId = 0;
    QList<ParentWork> parents;
};

// The matcher's private record of the composer lookups.
struct ComposerCache
{
    bool built = false;
    ComposerIndex index;
};

// Binds the id to every ":w" of the prepared query and answers column 0 of every row.
QStringList stringsForWord(QSqlQuery &query, qint64 id);
// No letter of the text lies above U+024F.
bool isLatinScript(const QString &text);
// The Latin-script full name among an artist's name variants; empty when none serves.
QString chooseLatinName(const QStringList &variants);

// Catalogue numbers ("bwv 1007", "k 331") in folded text.
QSet<QString> catalogueNumbers(const QString &folded);
// The significant words of folded text.
QSet<QString> titleWords(const QString &folded);
// The movement number a title carries (1 to 40), 0 when none.
int movementNumber(const QString &text);

// Empties both process-wide name caches (tests and benchmarks that time a first lookup).
void dropArtistNameCaches();

// Where each artist's photograph lies in one album-database file: the photo table has no index on its
// artist and the file's index list is fixed, so it is read once per file into (artist, row id of the
// artist's first photograph) pairs, sorted by artist. About 16 bytes a photographed artist.
struct PhotoRows
{
    std::vector<std::pair<qint64, qint64>> rows;

    // The row id of the artist's first photograph, 0 when it has none.
    qint64 rowOf(qint64 artist) const;
};

// The photograph rows of the file open on db (at path), read on the first call for that file and shared
// by every thread until another file (or the same path changed on disk) is asked for. Null when the
// photo table cannot be read; the failure is warned once under label, like a lookup's own statement.
std::shared_ptr<const PhotoRows> photoRowsOf(const QSqlDatabase &db, const QString &path, const char *label);
// Forgets the kept photograph rows (tests and benchmarks that time a first lookup).
void dropPhotoRows();

// The separators that join several artists in one credited text (";", "&", " feat. ", " with "...).
const QRegularExpression &artistSeparatorPattern();

} // namespace quenlet::mb
