#pragma once

// A generated library for the list-model tests and benchmarks: a real library file climbed to the
// current schema and filled through it with albums, tracklists, search texts, full-text rows,
// genre shelves, artist rows and album families written directly (as the versions subsystem would).

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace genlib {

struct Options
{
    int albums = 1000;
    int tracksPerAlbum = 10;
    quint32 seed = 7;
    // One family of three versions starts at every familyEvery-th album; 0 makes none.
    int familyEvery = 30;
    // Every noArtistEvery-th album has no artist (NULL or empty, alternately); 0 makes none.
    int noArtistEvery = 17;
};

// The shelves albums are spread over, in order.
const QStringList &genres();
// The folder key of album i.
QString albumKey(int i);

// Creates the library file at `path` (which must not exist yet), climbs it to the current schema
// and fills it in one transaction. Turns the three readiness flags on. Answers an empty text, or
// what went wrong.
QString generate(const QString &path, const Options &options);

// A connection to an existing library file under `name`, with the library's pragmas.
QSqlDatabase connect(const QString &path, const QString &name);

} // namespace genlib
