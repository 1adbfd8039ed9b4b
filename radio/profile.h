#pragma once

// The radio's digest of the library: eight lookup tables read in one pass over the library
// database, completed from the album database for records the librarian has not written yet. A
// profile never changes once built and is always handled through a shared pointer, so any number of
// station threads read it without locks.

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

#include <memory>
#include <mutex>

class QSqlDatabase;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::radio {

class LibraryProfile final
{
public:
    QHash<QString, int> genreCounts;      // genre -> album_genre rows
    QHash<QString, int> personCounts;     // person -> album_person rows
    QHash<QString, int> genreShareSums;   // folder -> summed shares of its genres but "Unspecified"
    QHash<QString, int> years;            // folder -> year, years above 0 only
    QHash<QString, QString> topGenres;    // folder -> its top genre
    QSet<QString> notAllHere;             // folders marked not all here
    QHash<QString, QString> identities;   // folder -> which release it is
    QHash<QString, QString> albumDbArtists; // folder -> the album database's artist of that release

    // Builds a profile on an open library connection (the caller's thread) and, when given, an open
    // album-database matcher. Never fails as a whole: a statement that does not run leaves its table
    // empty.
    static std::shared_ptr<const LibraryProfile> build(const QSqlDatabase &connection, mb::Matcher *matcher);
};

// The profile shared by guest stations. Builds take a lock of their own, so guests starting together
// wait and share one profile; the pointer sits under a short lock, so forgetting it never waits for a
// build.
struct ProfileHolder
{
    std::mutex mutex;                               // the short lock: profile and forgets
    std::shared_ptr<const LibraryProfile> profile;
    std::mutex buildMutex;
    quint64 forgets = 0;                            // raised by every forgetProfile
    std::function<void()> whileBuilding;            // tests hold a build here; empty otherwise
};

// The process's holder, made on first use.
ProfileHolder &sharedProfile();
// The holder's profile, built on the caller's connection when the holder is empty. A build during
// which the profile was forgotten is handed to its caller but not kept.
std::shared_ptr<const LibraryProfile> profileFor(ProfileHolder &holder, const QSqlDatabase &connection,
                                                 mb::Matcher *matcher);
// Empties the holder; profiles already handed out live on with their holders.
void forgetProfile(ProfileHolder &holder);

} // namespace quenlet::radio
