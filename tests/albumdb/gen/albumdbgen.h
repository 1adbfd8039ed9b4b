#pragma once

// Test album databases: a schema-11 file with the published tables, their indexes and meta, filled
// with N generated releases grouped into albums. The same options always give the same bytes. Shared
// by the tests and benchmarks of the album database, identification, the librarian and versions;
// extend it here rather than writing another.

#include <QString>

#include <optional>

namespace quenlet::testing {

struct AlbumDbOptions
{
    quint64 seed = 1;
    int releases = 100;
    // The six lookup indexes and i_artist_nocase; false leaves them out (the other published
    // indexes are always made).
    bool lookupIndexes = true;
    // Meta values; nullopt leaves the key out.
    std::optional<QString> schema = QStringLiteral("11");
    std::optional<QString> distill = QStringLiteral("20240315-120000");
    std::optional<QString> dataVersion = QStringLiteral("7");
    std::optional<QString> idEpoch = QStringLiteral("0123456789abcdef0123");
    std::optional<QString> fold = QStringLiteral("e966d1190dd7");
    // No meta table at all.
    bool withMeta = true;
    // Composers and works, bands and members, related artists and the track lists' compositions.
    bool works = false;
};

// What the generator made, for tests that check a build against the data.
struct AlbumDbFacts
{
    qint64 releases = 0;
    qint64 albums = 0;
    qint64 maxReleaseId = 0;
    qint64 maxAlbumId = 0;
};

// Writes a new file at path (an existing one is replaced). False with the SQLite text in *error.
bool writeAlbumDb(const QString &path, const AlbumDbOptions &options, QString *error = nullptr,
                  AlbumDbFacts *facts = nullptr);

// The published schema alone (tables, and indexes as the options say), on an open sqlite3 file at
// path; for tests that fill their own rows. False with the text in *error.
bool writeEmptyAlbumDb(const QString &path, const AlbumDbOptions &options, QString *error = nullptr);

// The word that joins the titles of a track list.
inline constexpr char16_t titleSeparator = u'\u001f';

} // namespace quenlet::testing
