#pragma once

// The sleeves each crate of the genres page shows: the new arrivals, the versions crate and one
// crate per genre. The choice changes once a day and whenever the shelves change, keeps an album
// out of a second crate, and is shared by every viewer through one process-wide cache.

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <optional>

class Library;
class QSqlDatabase;
class QSqlQuery;

namespace quenlet::art {

// Crate key → at most n album rows. Keys: "" new arrivals, U+0001 "versions", else the genre.
using CrateFronts = QHash<QString, QVariantList>;

// The crate select list: the album row with its not-all-here column, then the family (column 10).
QString crateSelectList();
inline constexpr int crateFamilyColumn = 10;

// What every crate of one computation shares: the folders, families and title-and-artist keys
// already taken.
struct CrateTaker {
    QSet<QString> folders;
    QSet<QString> families;
    QSet<QString> keys;
    int familyColumn = crateFamilyColumn;
};

// One crate being filled.
struct CrateFill {
    QVariantList entries;
    std::optional<QVariantMap> firstCandidate;
    QSet<QString> titles;
};

void takeCrateRow(const QSqlQuery &query, CrateFill &crate, CrateTaker &taker);
void finishCrate(CrateFronts &fronts, const QString &key, CrateFill &crate);

// The day's seed: the SplitMix64 finaliser of the day, as a non-negative 63-bit number.
qint64 crateSeed(qint64 day);

// All crates with n entries each for the day; std::nullopt when a statement fails.
std::optional<CrateFronts> computeCrateFronts(const QSqlDatabase &db, int n, qint64 day);

// The global-pool job: computes (or reuses) the crates on a read-only connection of its own and
// answers Library::cratesArrived on the GUI thread.
void crateFrontsJob(QPointer<Library> library, const QString &dbPath, qint64 day);

// A compilation's fan for the day: up to n albums with sleeves in a fixed pseudo-random order of
// the day, no family or (letter case ignored) title twice. Empty for a name that is no
// compilation. Any thread.
QVariantList dailyCrate(const QSqlDatabase &db, const QString &name, int n, qint64 day);
// The global-pool job of a fan; answers Library::artistCrateArrived on the GUI thread.
void artistCrateJob(QPointer<Library> library, const QString &name, qint64 day, const QString &dbPath);

} // namespace quenlet::art

namespace quenlet::libint {

// The crates of today and the current shelves generation, from the process-wide cache or worked
// out now; *generation gets the generation they are for, -1 on failure. Any thread.
std::optional<art::CrateFronts> crateFronts(const QSqlDatabase &db, int *generation);

} // namespace quenlet::libint
