#pragma once

// One station's planner: what it knows of the seed and of the records it has used, the per-record
// facts it asks again and again (what a record is, its era, its script, which release it is, which
// track and which version to play), and its share of the pulse cache. It lives on its station
// worker's thread and works on that worker's read-only library connection; it has no lock. The
// only object it shares with other threads is its library profile, which never changes.

#include "radio/profile.h"

#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::radio {

// What the planner knows of one album folder.
struct RecordInfo
{
    QString dir;                  // location key, as albums.dir stores it
    QString artist;
    QString title;
    QHash<QString, int> shelves;  // genre -> per-mille share (1000 when none or 0)
    QSet<QString> persons;
    int trackCount = 0;
};

// One pick of a station.
struct StationPick
{
    QString dir;
    int trackIndex = -1;
    QString title;
    QString artist;
    QString albumTitle;
    QString why;
    int seconds = 0;
    int era = 0;
    double pulse = -1;
    double score = 0;
};

class StationPlanner final
{
public:
    // Uses the given profile, or builds a private one on the connection now. A local planner (the
    // listener's own stations) reads the listener's artist history.
    StationPlanner(const QSqlDatabase &connection, mb::Matcher *matcher,
                   std::shared_ptr<const LibraryProfile> profile, bool local);
    StationPlanner(const StationPlanner &) = delete;
    StationPlanner &operator=(const StationPlanner &) = delete;

    // Record facts. All run on the planner's thread and never fail as a whole: a statement that
    // fails gives the default answer (readRecord alone reports it in `problem`).
    bool readRecord(const QString &dir, RecordInfo &record);
    int eraOf(const QString &dir, const QString &artist);
    QString languageOf(const QString &dir);
    QString identityOf(const QString &dir);
    // A track of the folder near the seed's length, not played yet: its index, or -1.
    int chooseTrack(const QString &dir, const QString &artist, QString &title, int &seconds, QVariantMap &entry);
    QString versionToPlay(const QString &dir);
    QString familyAndParts(const QString &dir, int &first, int &last);
    bool isLossless(const QString &dir);
    // A record of an artist the listener played recently (not the seed's folder), or empty.
    QString recentArtistRecord(const QString &seedDir);

    // Picking. readSeed (below) starts the station; next hands out up to count further picks and an
    // empty list when the station has run dry.
    QList<StationPick> next(int count);
    void skip(const QString &dir);
    void listened(qint64 seconds);
    void setWanderScale(int value);
    void setPulseLimits(int newStep, int newPlateau);

    void setSeed(const QString &dir);
    StationPick nextPick(int picksMadeNow);
    void drift(const RecordInfo &record);
    void steerHome();
    bool isHome(const RecordInfo &record) const;
    QHash<QString, double> gatherCandidates(int picksMadeNow);
    // One round: a pick with its record and pulse, and the folders it tried; an empty pick when
    // nothing was found.
    StationPick round(int picksMadeNow, QSet<QString> &tried, RecordInfo *record = nullptr);
    int closeness(const RecordInfo &record, const QSet<QString> &shelves, const QSet<QString> &persons, int era);

    // The track's pulse from memory, from the pulse cache file, or measured when mayMeasure is true
    // (which spends one of `measureBudget`); -1 when there is none.
    double pulseOf(const QVariantMap &track, bool mayMeasure);

    // Fields, in the planner's order.
    QSet<QString> homeShelves;
    QSqlDatabase connection;
    mb::Matcher *matcher = nullptr;
    QString problem;
    int wanderScale = 50;
    int step = 0;
    int plateau = 0;
    RecordInfo seed;
    QHash<QString, int> currentShelves;
    QSet<QString> currentPersons;
    QSet<QString> playedDirs;
    QHash<QString, QString> familyDefaults;
    bool local = false;
    QSet<QString> playedIdentities;
    QStringList recentArtists;
    QSet<QString> playedSongs;
    // Folders with no track left to offer: songs are only ever used up and the length bounds hold
    // until the next seed, so they stay out of the candidates instead of spending every draw.
    QSet<QString> spentDirs;
    int targetSeconds = 0;
    int picksMade = 0;
    int relax = 0;
    std::shared_ptr<const LibraryProfile> profile;
    QHash<QString, QString> languages;
    QHash<QString, QString> identityCache;
    QHash<QString, int> firstYears;
    int seedEra = 0;
    int currentEra = 0;
    RecordInfo lastRecord;
    bool hasLast = false;
    QString seedLanguage;
    QHash<QString, qint64> artistHistory;
    QSet<QString> skippedArtists;
    int returnHome = 0;
    qint64 listenedSeconds = 0;
    qint64 nextSteerAt = 5400;
    QList<bool> homeFlags;
    QSqlDatabase pulseDb;                 // invalid until openPulseCache
    QHash<QString, double> pulseMemory;   // pulse key -> pulse
    int measureBudget = 0;
    double seedPulse = -1;
    double lastPulse = -1;

    // The planner's own random source; tests seed it.
    QRandomGenerator random{QRandomGenerator::securelySeeded()};
    // Set by the station's owner when the station goes away: the current batch ends early between
    // draws, rounds and tries (its answer is dropped anyway).
    std::shared_ptr<std::atomic_bool> stopped;
    bool stopping() const { return stopped && stopped->load(); }
};

// Starts the station from a seed record and answers its first batch of picks.
QList<StationPick> readSeed(StationPlanner &planner, const QString &seedDir, const QString &trackTitle, int minutes,
                            int trackIndex);

// Opens the planner's connection to "radio-pulse.db" beside the library database, named after the
// current thread, and carries old path keys to location keys once an anchor exists. A file that
// does not open leaves the planner with its memory map only.
void openPulseCache(StationPlanner &planner);
// The name a track goes by in the pulse cache; empty for an entry without a path.
QString pulseKey(const QVariantMap &track);
// The pulse cache file of the current library.
QString pulseCachePath();

// Shared rules.
bool isCompilationArtist(const QString &foldedArtist);
bool isJunkShelf(const QString &genre);
const QSet<QString> &weakShelves();

} // namespace quenlet::radio
