#pragma once

// The read-only handle on one album database file: one named connection per matcher, made, used and
// destroyed on one thread. Its private record (matcher_p.h) is shared with identification, which adds
// its lookups as further members; the index builds that write into the file open their own writer
// connections (albumdb/index/).

#include "albumdb/index/buildframe.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quenlet::mb {

struct ArtistAlbumGenre;
struct ArtistTies;
struct Composition;
struct ComposerIndex;
struct Candidate;
struct ArtistBirth;
struct Credit;
struct EditionFacts;
struct EditionFolderFit;
struct LifeDates;
struct Match;
struct Photo;
struct ReleaseGenre;
struct TrackList;

class Matcher final
{
public:
    // Opens the file read-only and checks it; isOpen() and error() tell how it went. The object is
    // never copied or moved while it lives (its connection name carries its address).
    explicit Matcher(const QString &path);
    ~Matcher();
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;

    bool isOpen() const;
    // Why it did not open; empty after a good open.
    QString error() const;
    // readStamp of the matcher's connection when open, else "".
    QString stamp() const;
    // The column album.tracks (the word bag) exists.
    bool hasWordBag() const;
    QString path() const;
    QString connectionName() const;

    // Lookup indexes (albumdb/index/lookupindexes.cpp). checkIndex: 0 all six as defined and used,
    // 1 one missing or different (prepareLookup mends it), 2 cannot vouch; the reason in *why.
    int checkIndex(QString *why = nullptr) const;
    // Drops and makes again only the lookup indexes that differ from their definitions.
    bool prepareLookup(QString *why = nullptr);
    // The case-insensitive artist name index; true at once when it is there.
    static bool buildArtistNocaseIndex(const QString &path, QString *why = nullptr);

    // Lengths and box-set indexes (albumdb/index/lengthsindex.cpp); builds follow the result
    // convention of buildframe.h (false with an empty *why: not finished, carries on next time).
    IndexState lengthsIndexState() const;
    IndexState boxIndexState() const;
    bool buildLengthsIndex(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why = nullptr);
    bool buildBoxIndex(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why = nullptr);
    bool boxIndexMissing() const;
    bool lengthsIndexMissed() const;

    // Search index (albumdb/index/searchindex.cpp): ftx, the trigram index of folded names.
    bool probeTrigram() const;
    // Whether this SQLite has the trigram tokenizer: probed once per process; false when not open.
    bool hasTrigram() const;
    IndexState searchIndexState() const;
    bool buildSearchIndex(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why = nullptr);

    // Word bag (albumdb/index/wordbag.cpp): album.tracks, the words of an album's track titles.
    IndexState wordBagState();
    bool buildWordBag(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why = nullptr);

    // Non-Latin names index (albumdb/index/nonlatinindex.cpp): ftg rewritten under this program's
    // text rules when the database was folded under others.
    bool foldRulesMatch() const;
    bool buildNonLatinIndex(const KeepGoing &keepGoing, QString *why = nullptr);

    // Writing systems to expect in names (albumdb/identify/stamps.cpp): the given set joined with
    // Greek and Cyrillic; empty until set.
    void setScripts(const QSet<int> &scripts);
    QSet<int> scripts() const;

    // Release facts for identification (albumdb/identify/match.cpp); format names read once.
    QStringList formatNames(const QString &formats);
    int mediumFits(int medium, const QString &formats);
    int sacdLayers(const Candidate &candidate);

    // Releases named by a code (albumdb/identify/codelookups.cpp).
    Match releaseByDiscId(const QString &discId);
    Match releaseByBarcode(const QString &barcode, int folderTracks, const QString &folderArtist, int medium);
    Match releaseByCatalogueNumber(const QString &catalogueNumber, int folderTracks, const QString &folderArtist,
                                   int medium);
    Match releaseByMbid(const QString &mbid);

    // Genres and album types (albumdb/identify/genrelookups.cpp).
    QStringList genreNames();
    QList<ReleaseGenre> releaseGenres(const QString &mbid);
    QList<ArtistAlbumGenre> artistOtherGenres(const QString &mbid);
    bool isSoundtrack(const QString &mbid);
    QString releaseArtist(const QString &mbid);
    bool hasAlbumTypes() const;
    bool hasAlbumGenres() const;
    bool hasPhotos() const;

    // Text search (albumdb/identify/textsearch.cpp): index "ftx" or "ftg" (any other name answers
    // nothing); each probe searched as one phrase; complete gets 1 per probe that returned fewer rows
    // than the limit.
    QList<Candidate> searchCandidates(const QString &index, const QStringList &probes, int limit, int requiredTracks,
                                      QByteArray *complete = nullptr);
    QList<qint64> albumsByText(const QString &text, int largest);

    // Track lengths (albumdb/identify/lengthlookups.cpp), in seconds.
    Match releaseByDurations(const QList<int> &lengths, int tolerance, int medium);
    QList<qint64> releasesByLengths(const QList<int> &lengths, int tolerance, int most);

    // One disc of a set (albumdb/identify/boxlookup.cpp).
    Match boxSetByShape(const QList<int> &lengths, const QString &folderWords);
    qint64 boxMediumAlbum(const QString &mbid, int medium);

    // Editions (albumdb/identify/editions.cpp).
    EditionFacts editionFacts(const QString &mbid);
    QStringList editionsOfAlbum(qint64 albumId);
    QPair<QString, QString> albumName(qint64 albumId);
    qint64 albumIdByMbid(const QString &mbid);
    Match releaseRowByMbid(const QString &mbid);
    QString otherEditionWithArt(const QString &mbid, int trackCount);
    TrackList trackList(const QString &mbid);
    TrackList sameAlbumTrackList(const QString &mbid, int trackCount);
    EditionFolderFit editionFolderFit(const QString &mbid, const QString &folder, int folderTracks,
                                      const QList<int> &lengths, int medium);

    // Who is credited on a release (albumdb/identify/credits.cpp), in the credit order; libraryAlbums
    // maps a folded artist name to the listener's albums of it.
    QList<Credit> creditsByMbid(const QString &mbid, const QHash<QString, int> *libraryAlbums = nullptr);
    QList<Credit> releaseCredits(qint64 releaseId, const QHash<QString, int> *libraryAlbums = nullptr);

    // The people of a record (albumdb/identify/people.cpp). releaseArtistGid answers the 16 raw bytes
    // of the artist most of the releases name (a tie goes to the only one with a photograph).
    QByteArray releaseArtistGid(const QStringList &mbids);
    Photo photoCredit(const QString &file);
    Photo artistPhotoByName(const QString &name);
    Photo artistPhotoByGid(const QByteArray &gid);
    LifeDates lifeDatesByName(const QString &name);
    int bornYear(const QString &name);
    QList<ArtistBirth> releaseArtistBirths(const QString &mbid);
    int artistFirstYear(const QString &name);

    // Artists of a release, names and ties (albumdb/people/artistnames.cpp). The two name lookups keep
    // process-wide caches, dropped when another database file is asked.
    QSet<qint64> relatedArtistIds(const QString &mbid);
    QList<ArtistTies> namesAndBands(const QString &name);
    QHash<qint64, QStringList> namesOfArtists(const QSet<qint64> &ids);
    void latiniseNames(QHash<qint64, Composition> &compositions);

    // Composers and works (albumdb/people/works.cpp); the composer index is made on first use.
    const ComposerIndex &composerIndex();
    QList<qint64> findComposer(const QString &text, bool *sure = nullptr);
    QList<qint64> releaseCompositions(const QString &mbid);
    QHash<qint64, Composition> compositionWithParents(const QList<qint64> &ids);
    qint64 bestComposerWork(qint64 composerId, const QString &title, const QString &movementText);

    // Which release one album folder is (albumdb/identify/identify.cpp); the empty match when nothing
    // is sure or likely.
    Match identify(const QString &folder, const QString &title, const QString &artist, int trackCount,
                   const QString &barcode, const QString &catalogueNumber, const QString &discId,
                   const QList<int> &lengths, int medium);

    struct Private;
    Private *d() const { return m_d; }

private:
    Private *m_d;
};

} // namespace quenlet::mb
