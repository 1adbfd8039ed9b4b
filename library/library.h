#pragma once

// The one object through which the window, the remote server and the other subsystems reach the
// library. It lives on the GUI thread: its slots and window methods run there. Worker threads reach
// it only through its atomic flags and counters, the locks below, and calls queued to the GUI thread.
//
// Several areas implement its methods in their own source files (library_<area>.cpp); this header
// is the one list of its window interface, and each area adds exactly its own members to it.

#include "library/askagainwork.h"
#include "library/comparework.h"
#include "library/loudnesswork.h"
#include "library/inflight.h"
#include "library/joiningthread.h"
#include "library/genreswork.h"
#include "library/librarianwork.h"
#include "library/nameswork.h"
#include "library/overrides.h"
#include "library/peoplework.h"
#include "library/shelvingwork.h"
#include "library/versionswork.h"
#include "library/worksitem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSqlDatabase;
class QTimer;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet {
class TidyingThread;
class ScanWork;
class PictureWork;
class IdentifyWork;
namespace mb {
class Matcher;
}
}

class Library final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Library)

    Q_PROPERTY(int albumCount READ albumCount NOTIFY albumCountChanged)
    Q_PROPERTY(int genreCrateMin READ genreCrateMin NOTIFY albumCountChanged)
    Q_PROPERTY(int genreMinShare READ genreMinShare WRITE setGenreMinShare NOTIFY genreMinShareChanged)
    Q_PROPERTY(QStringList faceOrder READ faceOrder CONSTANT)
    Q_PROPERTY(QVariantMap uiWords READ uiWords CONSTANT)
    Q_PROPERTY(int foundAlbums READ foundAlbums NOTIFY foundChanged)
    Q_PROPERTY(int foundFiles READ foundFiles NOTIFY foundChanged)
    Q_PROPERTY(int foundArtists READ foundArtists NOTIFY foundChanged)
    Q_PROPERTY(int foundIdentified READ foundIdentified NOTIFY foundChanged)
    Q_PROPERTY(bool settingUp READ settingUp NOTIFY settingUpChanged)
    Q_PROPERTY(QStringList folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(QStringList folderKeys READ folderKeys NOTIFY foldersChanged)
    Q_PROPERTY(QString scanPhase READ scanPhase NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanDone READ scanDone NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanTotal READ scanTotal NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanEtaSec READ scanEtaSec NOTIFY scanProgressChanged)
    Q_PROPERTY(QString scanRoot READ scanRoot NOTIFY scanProgressChanged)
    Q_PROPERTY(int markTick READ markTick NOTIFY markTickChanged)
    Q_PROPERTY(bool tidying READ tidying NOTIFY tidyingChanged)
    Q_PROPERTY(QString dbNote READ dbNote NOTIFY dbNoteChanged)
    Q_PROPERTY(QString placeNote READ placeNote NOTIFY placeNoteChanged)
    Q_PROPERTY(QString tidyingNote READ tidyingNote NOTIFY tidyingChanged)
    Q_PROPERTY(bool unstoppable READ unstoppable NOTIFY unstoppableChanged)
    Q_PROPERTY(bool librarianStopped READ librarianStopped NOTIFY cacheChanged)
    // Playlists, interface variables, history
    Q_PROPERTY(QVariantList playlists READ playlists NOTIFY playlistsChanged)
    Q_PROPERTY(int historyTick READ historyTick NOTIFY recencyChanged)
    // Scan (the work is the scan layer's, see library/scanwork.h)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(QString slowRoot READ slowRoot NOTIFY scanProgressChanged)
    Q_PROPERTY(bool slowRootAlone READ slowRootAlone NOTIFY scanProgressChanged)
    Q_PROPERTY(bool slowRootLast READ slowRootLast NOTIFY scanProgressChanged)
    Q_PROPERTY(QString leavingRoot READ leavingRoot NOTIFY scanProgressChanged)
    Q_PROPERTY(QStringList lastScanSkipped READ lastScanSkipped NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanBeat READ scanBeat NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanRead READ scanRead NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanTick READ scanTick NOTIFY scanTickChanged)
    Q_PROPERTY(int skippedCount READ skippedCount NOTIFY skippedChanged)
    Q_PROPERTY(QVariantList skippedFolders READ skippedFolders NOTIFY skippedChanged)
    Q_PROPERTY(int arrivingCount READ arrivingCount NOTIFY arrivingChanged)
    Q_PROPERTY(QVariantList arrivingFolders READ arrivingFolders NOTIFY arrivingChanged)
    Q_PROPERTY(QVariantList notAllHereRecords READ notAllHereRecords NOTIFY shelvesChanged)
    Q_PROPERTY(bool healthRunning READ healthRunning NOTIFY healthChanged)
    Q_PROPERTY(int healthDone READ healthDone NOTIFY healthChanged)
    Q_PROPERTY(int healthTotal READ healthTotal NOTIFY healthChanged)
    Q_PROPERTY(int healthFound READ healthFound NOTIFY healthChanged)
    Q_PROPERTY(QString healthNote READ healthNote NOTIFY healthChanged)
    // Organising-pass support
    Q_PROPERTY(QString prepProblem READ prepProblem NOTIFY prepProblemChanged)
    // Identification and the album database's indexes (library/library_identify.cpp)
    Q_PROPERTY(QStringList organiseLog READ organiseLog NOTIFY organiseLogChanged)
    Q_PROPERTY(QString albumDbRefresh READ albumDbRefresh NOTIFY albumDbRefreshChanged)
    Q_PROPERTY(qint64 buildDone READ buildDone NOTIFY buildProgressChanged)
    Q_PROPERTY(qint64 buildTotal READ buildTotal NOTIFY buildProgressChanged)
    // Sleeve counts and the sleeve fetcher (library/library_sleeves.cpp)
    Q_PROPERTY(int coversMissing READ coversMissing NOTIFY coversPendingChanged)
    Q_PROPERTY(int coversNoArt READ coversNoArt NOTIFY coversPendingChanged)
    Q_PROPERTY(int coversUnknown READ coversUnknown NOTIFY coversPendingChanged)
    Q_PROPERTY(int coversPending READ coversPending NOTIFY coversPendingChanged)
    Q_PROPERTY(int uncertainCount READ uncertainCount NOTIFY coversPendingChanged)
    Q_PROPERTY(bool countsReady READ countsReady NOTIFY coversPendingChanged)
    Q_PROPERTY(bool coversFetching READ coversFetching NOTIFY coverFetchChanged)
    Q_PROPERTY(int coverFetchDone READ coverFetchDone NOTIFY coverFetchChanged)
    Q_PROPERTY(int coverFetchTotal READ coverFetchTotal NOTIFY coverFetchChanged)

public:
    // The long background jobs, one joinable thread each, in the order the destructor joins them.
    enum class Worker : int {
        Tidy,          // schema ladder and launch repairs
        OwedPass,      // the owed pass after a scan
        CoverCount,    // sleeve count
        CoverDownload, // sleeve download
        FetchNow,      // immediate sleeve fetch
        FolderArt,     // folder pictures
        ProposalArt,   // proposed release picture
        CacheMeasure,  // picture cache measuring
        CacheSweep,    // picture cache sweep
        CacheMove,     // picture cache move
        Scan,
        Librarian,     // organising pass, asking again, people index
        ArtistFaces,   // artist photos
        Requests,      // credits, editions, versions, works, performances, related artists
        Health,        // music health check
        Blame,         // blame check of one file
        Count
    };

    // Name of the main connection, opened and used on the GUI thread only.
    static constexpr const char *mainConnectionName = "quenlet";

    // One music folder: its location key (empty until it has one) and its real path.
    struct FolderEntry
    {
        QString key;
        QString path;
    };

    explicit Library(QObject *parent = nullptr);
    ~Library() override;

    // Asks once per run for the first incremental scan: at the window's first swapped frame or
    // 3000 ms after construction, whichever comes first.
    void startFirstScan();

    // Progress of long work, callable from any thread. A negative estimate is worked out here from
    // the phase's own pace once it has run 5 s and 8 items (never for the phase "albums").
    void progressEta(const QString &phase, int done, int total, int etaSec);
    // progressEta with the clock given in milliseconds since the epoch.
    void progressEtaAt(const QString &phase, int done, int total, int etaSec, qint64 nowMs);
    // Any thread: sets scanRoot or scanPhase on the GUI thread.
    void postScanRoot(const QString &root);
    void postScanPhase(const QString &phase);

    // A window-facing write that could not be made: logs it, emits saveFailed, answers false.
    bool noteNotSaved(const QString &what);

    // Why nothing may be written to the library now: the sentence a writing method answers instead
    // (a library set up by a newer program, or a library file that cannot be written), or empty when
    // writes may go ahead. Any thread.
    QString writeRefusal() const;
    // writeRefusal, also handed to the listener through saveFailed; true when the write is refused.
    bool refuseWrite();

    // Starts a job on its worker thread, joining the previous run of that kind first.
    // GUI thread only. The job must watch the stop flags that apply to it.
    void startWorker(Worker which, std::function<void()> job);

    // The clock text of a duration: "m:ss" below an hour, "h:mm:ss" from there; negatives count as 0.
    static QString clockText(qint64 seconds);
    // The full name among the candidates that a short spelling of a composer stands for, or the name.
    static QString composerTargetFor(const QString &name, const QStringList &candidates);

    // Sets the record count behind albumCount and genreCrateMin.
    void setAlbumCount(int count);

    // Stop flags, read by workers between units of work.
    bool isClosing() const { return m_closing.load(); }
    bool fetchStopped() const { return m_fetchStop.load(); }
    bool isListening() const { return m_listening.load(); }
    bool firstScanAsked() const { return m_firstScanAsked.load(); }
    // The tidying thread was started and has not ended yet; scans and the librarian wait for it.
    bool tidyingThreadRunning() const { return m_tidyingRunning.load(); }
    // The library made its full-text tables when it opened.
    bool ftsTablesMade() const { return m_ftsMade.load(); }
    // The scan's writer owes the track search texts (and clears this once it has written them).
    bool trackSearchOwed() const { return m_trackSearchOwed.load(); }
    void setTrackSearchOwed(bool owed) { m_trackSearchOwed = owed; }
    // A blamed file is being checked.
    bool blameChecking() const { return m_blameRunning.load(); }

    // Properties.
    int albumCount() const { return m_albumCount; }
    int genreCrateMin() const { return m_albumCount < 50 ? 1 : 4; }
    static QStringList faceOrder();
    static QVariantMap uiWords();
    int foundAlbums() const { return m_foundAlbums.load(); }
    int foundFiles() const { return m_foundFiles.load(); }
    int foundArtists() const { return m_foundArtists.load(); }
    int foundIdentified() const { return m_foundIdentified.load(); }
    bool settingUp() const;
    QString scanPhase() const { return m_scanPhase; }
    int scanDone() const { return m_scanDone.load(); }
    int scanTotal() const { return m_scanTotal.load(); }
    int scanEtaSec() const { return m_scanEtaSec.load(); }
    QString scanRoot() const { return m_scanRoot; }
    int markTick() const { return m_markTick; }
    bool tidying() const { return m_tidying; }
    QString dbNote() const { return m_dbNote; }
    QString placeNote() const { return m_placeNote; }
    QString tidyingNote() const { return m_tidyingNote; }
    bool unstoppable() const { return m_unstoppable.load(); }
    bool librarianStopped() const { return m_librarianStopped.load(); }

    // The music folder list. Any thread: both copy the list under the folder-list lock.
    QStringList folders() const;    // real paths, in the listener's order
    QStringList folderKeys() const; // the folder key of each entry ("" for one under no anchor)
    static QString folderKeyOf(const FolderEntry &entry);
    // Fills the list from the setting "library/folders" (construction, before the database opens).
    void loadFolders();
    // Rebuilds the list from the keys of table root; an empty list of keys changes nothing.
    void writeFolderSetting(const QStringList &rootKeys);

    // Record queries and corrections.
    void countAlbums();
    // The listener's corrections in force, by record folder key, on the caller's connection.
    static QHash<QString, OverrideEntry> readOverrides(const QSqlDatabase &db);
    // The folded search text of a record; reads only the music folder list.
    QString albumSearchText(const QString &dir, const QString &title, const QString &artist) const;

    // Not-all-here marks, on the caller's connection and thread; the tick reaches the GUI thread.
    void markNotAllHere(const QSqlDatabase &db, const QString &albumKey, const QString &file, const QString &why);
    bool clearNotAllHere(const QSqlDatabase &db, const QString &albumKey, const QString &why);
    bool recheckNotAllHere(const QSqlDatabase &db, const QString &albumKey);
    void clearNotAllHereIfWhole(const QSqlDatabase &db, const QString &albumKey);
    bool writeNotAllHereTracks(const QSqlDatabase &db, const QString &albumKey, const QStringList &files,
                               const QHash<QString, QString> &whys);
    // GUI thread: the record key of a file's folder, or of the folder above; empty when none.
    QString albumOfFile(const QString &file) const;

    // First-run tallies: the scan, the sleeve fill and identification note from their threads.
    void resetFound(); // the scan, when it starts
    void noteFound(const QString &cover, const QString &artist, const QString &title, int files,
                   const QString &base, const QString &accent);
    void noteCover(const QString &cover, const QString &artist, const QString &title);
    void noteIdentified(const QString &artist, const QString &title);
    void flushFound();
    void sealFirstRun();
    // The online sleeve fetcher's next records, newest looked-at first.
    QStringList queueCoverRequests(int most);

    // Window methods of the library store.
    Q_INVOKABLE QString someCover() const;
    Q_INVOKABLE int foundCoverCount() const;
    Q_INVOKABLE int coverOnWall(const QString &url, const QStringList &shown);
    Q_INVOKABLE void lookingAt(const QString &dir);
    Q_INVOKABLE QVariantList tracksFor(const QString &dir) const;
    Q_INVOKABLE QVariantMap albumByDir(const QString &dir) const;
    Q_INVOKABLE QVariantList albumsUnder(const QString &dir) const;
    Q_INVOKABLE void setListening(bool playing);
    Q_INVOKABLE void stopForNow();
    Q_INVOKABLE QString freshStart();
    Q_INVOKABLE QString setAlbumTags(const QString &dir, const QString &title, const QString &artist,
                                     const QString &genre);
    Q_INVOKABLE QString setTrackTitle(const QString &dir, int index, const QString &title);
    Q_INVOKABLE QString setTrackArtist(const QString &dir, int index, const QString &artist);
    Q_INVOKABLE QString clock(double seconds) const;
    Q_INVOKABLE QString trackClock(const QString &stored) const;
    Q_INVOKABLE QString composerTarget(const QString &name, const QStringList &candidates) const;
    Q_INVOKABLE QString writeTagsToFiles(const QString &dir, const QStringList &busyPaths);
    Q_INVOKABLE QString revertFileTags(const QString &dir, const QStringList &busyPaths);
    Q_INVOKABLE bool hasFileBackup(const QString &dir) const;
    Q_INVOKABLE QVariantMap fileWriteInfo(const QString &dir) const;
    // The library's folding of names for comparison; a stored format (albums.search and the keys
    // built from it), so it never changes. Pure: any thread may call it.
    Q_INVOKABLE static QString fold(const QString &s);
    Q_INVOKABLE bool setAllHere(const QString &dir, bool fine);
    Q_INVOKABLE bool notAllHere(const QString &dir) const;
    Q_INVOKABLE QString notAllHereFile(const QString &dir) const;
    Q_INVOKABLE QStringList notAllHereFiles(const QString &dir) const;
    Q_INVOKABLE QVariantMap notAllHereWhys(const QString &dir) const;

    // Locations and drives (GUI thread unless noted).
    // Adds a music folder; every refusal comes back through saveFailed.
    Q_INVOKABLE void addFolder(const QString &path);
    // Removes every entry named by its folder key (a text starting "@") or by its path, exactly.
    Q_INVOKABLE void removeFolder(const QString &path);
    // One folder's summary: "albums" and "connected", and "disk", "held", "movedFrom" when known.
    Q_INVOKABLE QVariantMap folderInfo(const QString &path) const;
    // Writes "library/folders", then table root in one transaction; a refused write is noted.
    void saveFolderList();
    // Makes sure a folder lies under an anchor, letting an anchor of its drive follow it there.
    bool ensureAnchorFor(const QString &path);
    // Stores the drives' display names, by folder key.
    void nameDrive(const QHash<QString, QString> &names);
    // Follows the drives again on a thread of its own, once nothing else that moves folders runs.
    void recheckDrives();
    // The opening's drive following on the main connection; its sentences go to placeNote.
    void followDrivesAtOpening(const QSqlDatabase &db);
    // Installs the displaced set worked out from the anchor list and the volumes mounted now.
    static void installDisplacedAnchors();
    // The scan's end: which music folders (by key, or path without one) were reachable.
    void setRootPresence(const QHash<QString, bool> &presence);
    bool driveCheckRunning() const { return m_driveCheckRunning; }

    // Compare preparation: forwarders to the analysis layer's work (library/library_compare.cpp,
    // comparework.h).
public:
    // Start-up installs it once; before that compareLater answers with a failure result.
    void installCompareWork(std::unique_ptr<quenlet::CompareWork> work);
    // Abandons the current preparation and starts preparing the picks; answered by compareProgress
    // and one compareReady. GUI thread.
    Q_INVOKABLE void compareLater(const QVariantList &picks, const QString &pageDir, int pageTrack, qlonglong atMs,
                                  const QVariantList &dacRates);
    // Abandons the current preparation; does not wait. GUI thread.
    Q_INVOKABLE void compareCancel();
    // How many preparations are still running (they may outlive this object).
    int comparesRunning() const { return m_comparePreps->count(); }
    // Tests: how long the destructor waits for running preparations (10 s unless set).
    static void setCompareWaitForTest(std::chrono::milliseconds limit);

private:
    static std::chrono::milliseconds compareWaitLimit();
    std::unique_ptr<quenlet::CompareWork> m_compareWork;

    // The loudness of the versions of the record in focus: forwarders to the analysis layer's work
    // (library/library_loudness.cpp, loudnesswork.h).
public:
    // Start-up installs it once; before that nothing is measured.
    void installLoudnessWork(std::unique_ptr<quenlet::LoudnessWork> work);
    // The record page names the record whose versions list is open, the empty text when it closes
    // or the page goes. GUI thread.
    Q_INVOKABLE void measureVersions(const QString &pageDir);
    // The record a remote device is on (the remote server, GUI thread).
    void noteRemoteRecord(const QString &dir);
    // The record in focus: the page's record, else the remote's; prepared by the request worker.
    void repickPreparedRecord();
    QString preparedRecord() const { return m_preparedRecord; }
    // The request worker's prepare answer: the sounds still to measure for dir, handed to the queue
    // (made on first use) while dir is still in focus. GUI thread.
    void queueLoudness(const QString &dir, const std::any &targets);
    bool hasLoudnessQueue() const { return m_loudnessQueue != nullptr; }

private:
    // The prepare question of the request worker, and the versions answer's loudness facts.
    void servePrepare(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher);
    void addVersionSounds(QVariantMap &answer, const QString &dir, const QSqlDatabase &db) const;
    std::unique_ptr<quenlet::LoudnessWork> m_loudnessWork;
    std::unique_ptr<quenlet::LoudnessQueueOwner> m_loudnessQueue;
    QString m_pageRecord;     // GUI thread
    QString m_remoteRecord;   // GUI thread
    QString m_preparedRecord; // GUI thread
    QString m_pendingPrepare; // under m_requestLock

    // Versions: forwarders to the versions layer's work (library/library_versions.cpp, versionswork.h).
public:
    // Start-up installs it once; before that alignVersionTrack answers {-1, false, 0}.
    void installVersionsWork(std::unique_ptr<quenlet::VersionsWork> work);
    // The track of toDir that matches track fromIndex of fromDir, from both stored tracklists:
    // {index (-1 when none), same (the song itself, not the one after it), secs (that track's length,
    // 0 when index is out of range)}. GUI thread, main connection.
    Q_INVOKABLE QVariantMap alignVersionTrack(const QString &fromDir, int fromIndex, const QString &toDir) const;
    // Work ids, one batch (the label is the name): 0 nothing left, 1 call again, 2 unable (also
    // while no versions work is installed). The caller's thread, connection and matcher.
    int stepWorkIds(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs) const;
    // Parts of sets, one batch of at most `limit` records, then the shared editions of the discs it
    // placed: 0 nothing left, 1 call again, 2 failed (also while no versions work is installed). The
    // organising pass's thread, connection and matcher.
    int stepParts(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, int limit) const;
    // The listener's version choices. Each returns at once; the choice is written on
    // quenlet::serialPool, then versionsChanged(dir) follows, and when it was stored also
    // markTickChanged and shelvesChanged. GUI thread.
    Q_INVOKABLE void setVersionStar(const QString &dir, const QString &wayKey, bool on);
    Q_INVOKABLE void setShowSeparately(const QString &dir, bool on);
    Q_INVOKABLE void setCdsApart(const QString &dir, bool on);
    Q_INVOKABLE void setNotAVersion(const QString &dir, bool on);
    // The choice job (quenlet::serialPool): opens "quenlet_choice" on `path`, runs `change` on it,
    // and hands the outcome back to the GUI thread, where it does nothing once the library is gone.
    static void runVersionChoice(QPointer<Library> library, const QString &path, const QString &dir,
                                 const std::function<bool(const QSqlDatabase &)> &change);

private:
    std::unique_ptr<quenlet::VersionsWork> m_versionsWork;

    // The versions views (library/library_versionviews*.cpp). The compute functions read only and run
    // on the caller's thread with its connection and matcher (null: the library alone); they answer
    // empty maps while no versions work is installed.
public:
    QVariantMap editionCompute(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher) const;
    // The box of different albums a disc belongs to; *ownFamily: the record's family is the set's own.
    QVariantMap boxContents(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher,
                            bool *ownFamily = nullptr) const;
    // The versions list of the folder's family; quick mode (full false) reads no disc and sets *more
    // when the full mode would add a disc's sounds.
    QVariantMap versionsOfFamily(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher, bool full,
                                 bool *more, const QString &boxAlbum) const;
    // The versions answer: the list, the box, the set's discs and the badge.
    QVariantMap versionsCompute(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher, bool full,
                                bool *more) const;
    // Fills context.relation with the note of `version` against context.reference and answers the
    // sentence (empty when the two cannot be compared). Pure; any thread.
    static QString versionNotes(quenlet::VersionNoteContext &context, const quenlet::VersionLengths &version);

    // The slow questions: each stores the newest question of its kind (an empty one cancels) and
    // wakes the request worker; the answer comes as the signal of the same stem ending in Ready.
    // GUI thread.
    Q_INVOKABLE void versionsLater(const QString &dir);
    Q_INVOKABLE void editionLater(const QString &dir);
    Q_INVOKABLE void whichAlbumLater(const QString &dir, const QString &text);
    // Keeps the last 8 distinct (folder, track) pairs; an empty folder or negative index is ignored.
    Q_INVOKABLE void workLater(const QString &dir, int index);
    Q_INVOKABLE void albumWorksLater(const QString &dir);
    Q_INVOKABLE void performancesLater(const QString &dir, int index);
    Q_INVOKABLE void workAlbumsLater(const QString &dir);
    Q_INVOKABLE void composerWorksLater(const QString &name);
    Q_INVOKABLE void worksPerformancesLater(const QVariantList &canons);
    // Every call is answered by versionToOpen(asked, dir) from a global-pool job.
    Q_INVOKABLE void versionToOpenLater(const QString &dir);
    // That job: its own connection "quenlet_open_<thread id>" on `path`; the answer is posted while
    // the library lives.
    static void runVersionToOpen(QPointer<Library> library, const QString &path, const QString &asked,
                                 const quenlet::VersionToShow &show);
    // The pending questions as stored (tests): "versions", "edition", "whichDir", "whichText", "work"
    // (list of [dir, index]), "albumWorks", "performancesDir", "performancesIndex", "workAlbums",
    // "composerWorks", "worksCanons".
    QVariantMap viewRequestsForTest();

    // The works views (versions work; empty while it is not installed). Read only, on the caller's
    // thread with its connection and matcher (may be null).
    QVariantMap albumWorksCompute(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher) const;
    QVariantMap workCompute(const QString &dir, int index, const QSqlDatabase &db, quenlet::mb::Matcher *matcher) const;
    QVariantMap performancesCompute(const QString &dir, int index, const QSqlDatabase &db,
                                    quenlet::mb::Matcher *matcher) const;
    QVariantMap composerWorksCompute(const QString &name, const QSqlDatabase &db, quenlet::mb::Matcher *matcher) const;
    QVariantMap worksPerformancesCompute(const QList<qint64> &canons, const QSqlDatabase &db,
                                         quenlet::mb::Matcher *matcher) const;
    // The other performances of a record's classical works (no album database needed).
    static QVariantMap workAlbumsCompute(const QString &dir, const QSqlDatabase &db);
    // Replaces the stored works of each record in one write transaction (begun under `label`) and
    // recomputes the composer row of every composer whose records changed. `mark(i)`: below 0 drops
    // the whole batch, 0 leaves record i as stored, above 0 writes it. `db` holds no transaction.
    static bool writeCompositions(const QSqlDatabase &db, const QList<quenlet::WorksItem> &items,
                                  const QString &source, const QString &label, const std::function<int(int)> &mark);

private:
    // The pending questions of the versions views, under m_requestLock.
    struct ViewRequests
    {
        QString versions;
        QString edition;
        QString whichDir;
        QString whichText;
        QList<QPair<QString, int>> work;
        QString albumWorks;
        QString performancesDir;
        int performancesIndex = -1;
        QString workAlbums;
        QString composerWorks;
        QVariantList worksCanons;
    };
    ViewRequests m_viewRequests;

    // Organising-pass support (library/library_organise.cpp).
public:
    // Makes every record answered "MB_NOMATCH" or "MB_MAYBE" unidentified again (MBID, confidence and
    // the names stamp cleared), inside the caller's transaction on its connection; answers how many
    // there were (0 when the count fails; then nothing is written). The organising pass's thread.
    int forgetUnmatched(const QSqlDatabase &db) const;
    // Any thread: sets prepProblem on the GUI thread (the sentence saying why records are not being
    // looked up; empty clears it). An equal text changes nothing.
    void postIndexProgress(const QString &text);
    QString prepProblem() const { return m_prepProblem; }

private:
    QString m_prepProblem; // GUI thread

    // The organising pass, refresh, people links and uncertain albums: forwarders to the librarian's
    // work (library/library_organisepass.cpp, library_organisepeople.cpp, librarianwork.h).
public:
    // The answers of the pass's batch steps.
    enum class WorkIds : int { Done = 0, More = 1, Failed = 2 };
    void installLibrarianWork(std::unique_ptr<quenlet::LibrarianWork> work);
    // Starts a pass, or says why not (organiseLog and the log). GUI thread.
    Q_INVOKABLE void organiseLibrary();
    // While no scan runs: the next scan forgets every verdict, and a full scan starts. GUI thread.
    Q_INVOKABLE void startOver();
    // A pass once neither a scan nor the tidying runs (retried every 2000 ms). GUI thread.
    void organiseWhenIdle();
    void wantOrganise() { m_organiseWanted = true; }
    // The pass's body on the pass thread; posts the end of the pass.
    void runOrganisePass(const QString &albumDbPath);
    bool refreshFromNewDatabase(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, bool idsChanged);
    void stepLink(const QSqlDatabase &db, quenlet::mb::Matcher &matcher);
    int stepArtistBorn(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, int batch);
    // The people of identified records that have none, on the librarian worker. GUI thread.
    Q_INVOKABLE void indexPeople();
    // Uncertain albums (GUI thread, main connection). answerUncertain refuses when the row's guess is
    // no longer the MBID the window showed (shownMbid, when given).
    Q_INVOKABLE QVariantList uncertainAlbums();
    Q_INVOKABLE bool answerUncertain(const QString &dir, bool itIs, const QString &shownMbid = QString());
    Q_INVOKABLE void askAgainUnresolved();
    // The window-side matcher; null while the album database is missing or refused. GUI thread.
    quenlet::mb::Matcher *matcher();
    // The album database file in use (may not exist); empty without the librarian work. Any thread.
    QString albumDatabasePath() const;
    bool askAgainPending() const { return m_askAgainPending.load(); }
    // The pass exchanges it to false at its start; any thread.
    bool takeAskAgain() { return m_askAgainPending.exchange(false); }
    // Set by the end of asking again; an organising pass follows.
    void setLookAgainPending(bool on) { m_lookAgainPending = on; }
    // Holds passes back as the schema ladder does (tests). GUI thread.
    void holdForTidyingForTest(bool on) { m_tidyingRunning = on; }
    // The librarian's thread starts fail as a refused std::thread does (tests). Any thread.
    static void refuseLibrarianThreadsForTest(bool refuse);

private:
    void endOrganisePass(bool stepsRan, bool endedEarly);
    void endIndexPeople(int count);
    bool startLibrarianThread(std::function<void()> job, const char *what);
    std::unique_ptr<quenlet::LibrarianWork> m_librarianWork;
    std::atomic<bool> m_askAgainPending{false};
    std::atomic<bool> m_tidyWaitPending{false};
    bool m_lookAgainPending = false; // GUI thread
    bool m_organiseWanted = false;   // GUI thread
    bool m_idleRetryPending = false; // GUI thread

    // Asking again and proposals (library/library_askagain.cpp; the run and the proposal pictures are
    // the librarian's work, askagainwork.h). GUI thread unless noted.
    Q_PROPERTY(int proposalCount READ proposalCount NOTIFY proposalsChanged)
public:
    void installAskAgainWork(std::unique_ptr<quenlet::AskAgainWork> work);
    // Re-identifies the sure records on the librarian thread, unless a scan or pass runs or the
    // album database is missing.
    Q_INVOKABLE void reIdentify();
    // reIdentify, then an organising pass that asks again about the unplaced records.
    Q_INVOKABLE void lookAgain();
    // The thread's body; posts the end of the run. Librarian thread.
    void runReIdentify(const QString &albumDbPath);
    // On the caller's connection and thread: answers the changes saved (0 without the work).
    int recheckIdentified(const QSqlDatabase &db, int *proposed = nullptr, int *applied = nullptr,
                          QStringList *changed = nullptr);
    // The better identities waiting for the listener, newest first; main connection.
    Q_INVOKABLE QVariantList proposals(int limit = 200);
    Q_INVOKABLE bool acceptProposal(const QString &dir);
    Q_INVOKABLE bool acceptAllProposals();
    Q_INVOKABLE bool dismissProposal(const QString &dir);
    Q_INVOKABLE bool dismissAllProposals();
    // Fetches the proposed releases' front pictures missing from the sleeve cache.
    Q_INVOKABLE void fetchProposalArt();
    // Recounts the proposals; proposalsChanged when the number changed.
    void refreshProposalCount();
    int proposalCount() const { return m_proposalCount.load(); }
    // A proposal picture fetch runs; any thread.
    bool proposalArtRunning() const { return m_proposalArtRunning.load(); }
    // The picture thread's end (posted to the GUI thread).
    void proposalArtEnded();

private:
    void endReIdentify();
    // One proposal inside the caller's transaction: 1 applied, 0 gone or no longer applying (its row
    // removed), -1 a write failed.
    int acceptOneProposal(const QSqlDatabase &db, const QString &dir);
    void afterAccepting();
    bool dismissProposals(const QString &dir, bool all);
    std::unique_ptr<quenlet::AskAgainWork> m_askAgainWork;
    std::atomic<int> m_proposalCount{0};
    std::atomic<bool> m_proposalArtRunning{false};

    // People, credits and the request worker (library/library_people.cpp, library_requests.cpp); the
    // album database side is the installed people work.
public:
    void installPeopleWork(std::unique_ptr<quenlet::PeopleWork> work);
    // A person's records, by artist then title: {"dir", "artist", "title", "cover"}. GUI thread.
    Q_INVOKABLE QVariantList albumsWithPerson(const QString &personGid, const QString &personName = QString());
    // How many records are the person's, leaving out one folder; the caller's connection.
    static int countPersonAlbums(const QString &personGid, const QString &leaveOut, const QString &personName,
                                 const QSqlDatabase &db);
    // The person's records query with the select list; callers pass only fixed texts of their own.
    static QString personAlbumsSql(const QString &selectList);
    // Records by folded artist name, counted on first use and dropped at the end of a scan and of a
    // pass. GUI thread.
    QHash<QString, int> libraryArtists();
    void dropLibraryArtists();
    // {"alsoIn", "members"}: the bands and members of a name that have records here.
    QVariantMap relatedArtists(const QString &name, const QSqlDatabase &db, quenlet::mb::Matcher *matcher);
    Q_INVOKABLE void relatedLater(const QString &name);
    Q_INVOKABLE void creditsLater(const QString &dir);
    void creditsKick();
    // The people credited on an identified record, each {"name", "role", "alsoHere", "gid", "face",
    // "hasPhoto", "photoAuthor", "photoLicence", "photoFile"}.
    QVariantList creditList(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher,
                            const QHash<QString, int> &artists);
    Q_INVOKABLE QVariantList creditsFor(const QString &dir);
    // "another edition" when the sleeve shown came from another edition of the record.
    Q_INVOKABLE QString coverNote(const QString &dir);
    // What the librarian still owes: counts and a rough time in "seconds".
    Q_INVOKABLE QVariantMap organisePlan();
    Q_INVOKABLE void organisePlanLater();
    static QVariantMap planCounts(const QSqlDatabase &db);
    // Neither the request worker nor a plan computation is running (tests).
    bool requestsIdleForTest();

private:
    void serveLaterRequests();
    // One versions question on the worker: quick answer, full answer when wanted, slow ones logged.
    void serveVersions(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher);
    static void runPlanWorker(QPointer<Library> self);
    void planArrived(const QVariantMap &plan);
    std::unique_ptr<quenlet::PeopleWork> m_peopleWork;
    QString m_pendingCredits;             // under m_requestLock
    QString m_pendingRelated;             // under m_requestLock
    bool m_requestWorkerRunning = false;  // under m_requestLock
    std::atomic<bool> m_planRunning{false};
    std::atomic<bool> m_planAgain{false};
    QHash<QString, int> m_libraryArtists; // GUI thread

    // Genres, genre hints and regions: forwarders to the librarian's genre work
    // (library/library_genres.cpp, genreswork.h), and what the window reads of a record's shelves.
public:
    void installGenresWork(std::unique_ptr<quenlet::GenresWork> work);
    // The caller's thread and connection; nothing while no genre work is installed.
    void stepGenres(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs);
    void stepGenreHints(const QSqlDatabase &db, quenlet::mb::Matcher *matcher, const QStringList &dirs);
    void regroupRegions(const QSqlDatabase &db);
    bool refoldGenres(const QSqlDatabase &db, bool staleOnly);
    // A record's shelves, top first, then by share and name. GUI thread, main connection.
    Q_INVOKABLE QStringList genresOf(const QString &dir) const;
    // genresOf without "Unspecified"; when nothing is left, the trimmed fallback unless it says nothing.
    Q_INVOKABLE QStringList shelvesShown(const QString &dir, const QString &fallback) const;
    Q_INVOKABLE QStringList shelvesShown(const QString &dir) const;
    // The share in percent from which a genre row is a shelf of its record; 30 without a setting.
    int genreMinShare() const;
    // One entry of a version's notes: {"kind", "label", "detail"}, replacing what the note held.
    static void versionNoteEntry(QVariantMap &note, const QString &kind, const QString &label, const QString &detail);

private:
    std::unique_ptr<quenlet::GenresWork> m_genresWork;

    // Shelf names, albums by two artists, mixtape votes, lone genres and years: forwarders to the
    // librarian's filing work (library/library_shelving.cpp, shelvingwork.h). The caller's thread and
    // connection; nothing while no filing work is installed.
public:
    void installShelvingWork(std::unique_ptr<quenlet::ShelvingWork> work);
    // Start-up installs the filing work right after making the Library: the tidying thread's launch
    // run of the album-artists step then waits for it (until closing) instead of passing over it.
    static void setFilingWorkFollows(bool follows);
    void stepShelf(const QSqlDatabase &db, const QStringList &dirs);
    // Logs and tells the window (markTick, shelvesChanged) when the rows changed.
    void stepAlbumArtists(const QSqlDatabase &db);
    void stepMixtapeVotes(const QSqlDatabase &db, quenlet::mb::Matcher &matcher);
    void stepLoneGenres(const QSqlDatabase &db, quenlet::mb::Matcher *matcher);
    void stepYears(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs);
    // Clamped to 0..100; an equal value sends nothing. GUI thread, main connection.
    void setGenreMinShare(int percent);

private:
    std::unique_ptr<quenlet::ShelvingWork> m_shelvingWork;
    // The tidying thread's launch run reads it while start-up may still be installing the work.
    std::atomic<quenlet::ShelvingWork *> m_shelvingReady{nullptr};

    // Suggested names, spellings, the edition choice and the which-album answer: forwarders to the
    // librarian's names work (library/library_editionchoice.cpp, library_whichalbum.cpp, nameswork.h).
public:
    void installNamesWork(std::unique_ptr<quenlet::NamesWork> work);
    // The caller's thread, connection and matcher; dirs empty: every due record.
    void stepNames(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs);
    void stepSpellings(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs);
    // 0 no suggested names, 1 showing, 2 switched off. GUI thread, main connection.
    Q_INVOKABLE int suggestedNamesState(const QString &dir);
    // Switches the record between its suggested names and its own; true when switched or when there
    // was nothing to switch. GUI thread, main connection.
    Q_INVOKABLE bool toggleSuggestedNames(const QString &dir);
    // Which edition the folder is: an MBID, "-" (none of these) or "" (take the choice back).
    // Answers editionChosen then versionsChanged. GUI thread.
    Q_INVOKABLE void chooseEdition(const QString &dir, const QString &gid);
    // The choice job on quenlet::serialPool; `apply` writes the choice on the job's connection.
    static void runEditionChoice(QPointer<Library> library, const QString &path, const QString &coversPrefix,
                                 const QString &dir, const QString &gid,
                                 const std::function<bool(const QSqlDatabase &, const QString &, const QString &,
                                                          const QString &)> &apply);
    // Its continuation on the GUI thread.
    void editionChoiceDone(const QString &dir, bool ok);
    // Inside the caller's open write transaction: own names back when suggested ones show, then the
    // old identity forgotten. False: the caller rolls back.
    bool reidentifyBlurayFolder(const QSqlDatabase &db, const QString &dir);
    // The which-album answer (empty when it cannot be asked). The request worker's thread.
    QVariantMap whichAlbumCompute(const QString &dir, const QString &text, const QSqlDatabase &db,
                                  quenlet::mb::Matcher *matcher);

private:
    std::unique_ptr<quenlet::NamesWork> m_namesWork;

    // Identification: forwarders to the album-database layer's work (library/library_identify.cpp,
    // identifywork.h). Start-up installs it once; before that the runs identify nothing.
public:
    void installIdentifyWork(std::unique_ptr<quenlet::IdentifyWork> work);
    // Gives albums without a verdict one against the album database; dirs empty: every such album.
    // The calling thread's connection and a matcher made on it. Answers how many were recognised.
    int identifyAlbums(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs);
    // The quick pass over folders a scan has just read (folder paths or location keys); answers how
    // many were placed.
    int identifyArrivals(const QSqlDatabase &db, const QStringList &dirs);
    // Builds the album database's missing indexes; false: not ready, identify nothing.
    bool ensureMatcherIndexes(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, bool *mayIdentify = nullptr);
    // After a run that missed the box-set index: builds it and asks again about the no-match records.
    int retryWithBoxIndex(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs, int mode = 0);
    // Any thread: the index build's progress (queues buildProgressChanged) and the unstoppable step.
    void setBuildProgress(qint64 done, qint64 total);
    qint64 buildDone() const { return m_buildDone.load(); }
    qint64 buildTotal() const { return m_buildTotal.load(); }
    void setUnstoppable(bool on);
    // Any thread: the album database's refresh line, set on the GUI thread.
    void publishRefreshState(const QString &text);
    QString albumDbRefresh() const { return m_albumDbRefresh; }
    // Any thread: heldBackCount set on the GUI thread.
    void postHeldBackCount(int count);

private:
    std::unique_ptr<quenlet::IdentifyWork> m_identifyWork;
    std::atomic<qint64> m_buildDone{0};
    std::atomic<qint64> m_buildTotal{0};
    QString m_albumDbRefresh; // GUI thread

public slots:
    // The playback engine's complaints and completions (connected queued at start-up).
    void fileBlamed(const QString &file, const QString &why);
    void filePlayedOut(const QString &file, double heardSecs, double declaredSecs);

signals:
    void genreMinShareChanged();
    void shelvesChanged();
    void albumCountChanged();
    void foundChanged();
    void settingUpChanged();
    void found(QString cover, QString artist, QString title, QString base, QString accent);
    void walking(int folders, QString where);
    void walkSleeve(QString cover);
    void recencyChanged();
    void foldersChanged();
    void scanningChanged();
    void scanSettled(bool saved, bool stopped);
    void coversPendingChanged();
    void organiseLogChanged();
    void albumDbRefreshChanged();
    void buildProgressChanged();
    void prepProblemChanged();
    void unstoppableChanged();
    void oneArtArrived(QString gid, QString name, bool ok);
    void artArrived(QString dir, QString cover);
    void coverFetchChanged();
    void cacheChanged();
    void facesReady(QString dir);
    void folderArtReady(QString dir, QVariantMap art);
    void creditsReady(QString dir, QVariantList people);
    void editionReady(QString dir, QVariantMap info);
    void versionsReady(QString dir, QVariantMap versions);
    void versionsChanged(QString dir);
    void compareProgress(int index, double fraction);
    void compareReady(QVariantMap result);
    void loudnessChanged(QString dir, QString sound);
    void loudnessProgress(QString dir, QString sound, double fraction);
    void versionToOpen(QString asked, QString dir);
    void whichAlbumReady(QString dir, QVariantMap answer);
    void workReady(QString dir, int index, QVariantMap work);
    void albumWorksReady(QString dir, QVariantMap works);
    void performancesReady(QString dir, int index, QVariantMap perfs);
    void workAlbumsReady(QString dir, QVariantMap albums);
    void relatedReady(QString name, QVariantMap related);
    void composerWorksReady(QString name, QVariantMap works);
    void worksPerformancesReady(QVariantList canons, QVariantMap perfs);
    void editionChosen(QString dir, bool ok);
    void organisePlanReady(QVariantMap plan);
    void scanProgressChanged();
    void skippedChanged();
    void arrivingChanged();
    void markTickChanged();
    void scanTickChanged();
    void cratesChanged();
    void healthChanged();
    void tidyingChanged();
    void dbNoteChanged();
    void placeNoteChanged();
    void saveFailed(QString message);
    void relocateAsk(QString root, QString now, int found, int checked);
    void relocateDone(QString root, QString why);
    void proposalsChanged();
    void playlistsChanged();

    // Playlists, interface variables, history
public:
    // The playlists file: "playlists.json" in the data folder.
    static QString playlistsFile();
    // Any thread: the playlists in shown form (live paths, picture URLs).
    QVariantList playlists();
    // The name a playlist typed as `typed` is stored under: trimmed, without "<" and ">", at most
    // 200 UTF-16 units and never half a surrogate pair. Empty: no playlist.
    Q_INVOKABLE QString playlistName(const QString &typed) const;
    Q_INVOKABLE void createPlaylist(const QString &name);
    Q_INVOKABLE void deletePlaylist(const QString &name);
    Q_INVOKABLE void addToPlaylist(const QString &name, const QVariantList &tracks);
    Q_INVOKABLE void removeFromPlaylist(const QString &name, int index);
    Q_INVOKABLE void removeManyFromPlaylist(const QString &name, const QVariantList &indices);
    Q_INVOKABLE void moveInPlaylist(const QString &name, int from, int to);
    // Construction: reads the file once.
    void loadPlaylists();
    void savePlaylists();
    // The opening, with keys in use: tracks to stored form, then following a folder moved at start.
    void playlistsToKeys();
    void playlistsFollowMove(const QString &from, const QString &to);

    // Interface variables, "ui/<name>" in the settings store: cached, written off the GUI thread
    // 500 ms after the last change and once more at quit.
    Q_INVOKABLE QVariant uiVar(const QString &key, const QVariant &def = QVariant()) const;
    Q_INVOKABLE bool uiBool(const QString &key, bool def = false) const;
    Q_INVOKABLE int uiInt(const QString &key, int def = 0) const;
    Q_INVOKABLE void setUiVar(const QString &key, const QVariant &value);
    Q_INVOKABLE void setUiInt(const QString &key, int value);
    Q_INVOKABLE void uiMark(const QString &what);
    // The window's two shelf switches, kept here (both on from construction) and saved as the
    // interface variables "versionsShelf" and "showComposers".
    Q_INVOKABLE void setVersionsShelf(bool v);
    Q_INVOKABLE void setShowComposers(bool v);
    bool versionsShelf() const { return m_versionsShelf.load(); }
    bool showComposers() const { return m_showComposers.load(); }

    // Listening history and the listener's mixtape answer.
    int historyTick() const { return m_historyTick; }
    Q_INVOKABLE void notePlayed(const QString &artist, const QString &genre, const QString &dir = QString());
    Q_INVOKABLE bool artistRecent(const QString &name, int days) const;
    Q_INVOKABLE bool genreRecent(const QString &name, int days) const;
    void loadHistory();
    // The stored artist history, read from the settings store; any thread.
    static QHash<QString, qint64> loadArtistHistory();
    void saveHistory();
    Q_INVOKABLE bool isMixtape(const QString &dir) const;
    Q_INVOKABLE bool setMixtape(const QString &dir, bool isMixtape);

    // Relocating a music folder that is not where the library knows it. Every refusal comes back
    // as the answer and through saveFailed and relocateDone.
    Q_INVOKABLE QString relocateFolder(const QString &root, const QString &now, bool anyway = false);
    Q_INVOKABLE void answerMoved(const QString &rootKey, bool remove);
    Q_INVOKABLE void undoMove(const QString &rootKey);

    // Scan: thin forwarders to the scan layer's work (library/library_scan.cpp, scanwork.h).
    // Start-up installs it once; before that every call answers the "not available" form.
    void installScanWork(std::unique_ptr<quenlet::ScanWork> work);
    quenlet::ScanWork *scanWork() const { return m_scanWork.get(); }
    void requestScan(bool full);
    bool runQueuedScan();
    Q_INVOKABLE void incrementalScan();
    Q_INVOKABLE void rescan();
    Q_INVOKABLE void scanTransient(const QString &path);
    Q_INVOKABLE void addRoot(const QString &path, const QString &fallbackGenre);
    Q_INVOKABLE void dismissSlowRoot();
    Q_INVOKABLE void skipSlowRootForNow();
    Q_INVOKABLE void thisRootLooksStuck();
    Q_INVOKABLE bool chooseBlurayRecord(const QString &discRoot, int record);
    Q_INVOKABLE bool startHealthCheck();
    bool scanning() const { return m_scanning; }
    // A folder read by hand joins the in-memory folder list (not the setting) unless listed already.
    void addFolderEntry(const QString &path);
    // Sets the scan-running flag (GUI thread); emits scanningChanged when it changed.
    void setScanning(bool on);
    // The drive re-check's hold on scans: a scan asked for meanwhile starts at its end.
    void oweScanAfterDrives() { m_scanAfterDrives = true; }
    bool recheckWanted() const { return m_recheckWanted; }
    QString slowRoot() const;
    bool slowRootAlone() const;
    bool slowRootLast() const;
    QString leavingRoot() const;
    QStringList lastScanSkipped() const;
    int scanBeat() const;
    int scanRead() const;
    int scanTick() const;
    int skippedCount() const;
    QVariantList skippedFolders() const;
    int arrivingCount() const;
    QVariantList arrivingFolders() const;
    QVariantList notAllHereRecords() const;
    bool healthRunning() const;
    // The music health check (scan/health): start, stop, and whether the music is on local disks.
    Q_INVOKABLE void checkMusicHealth() { startHealthCheck(); }
    Q_INVOKABLE void stopMusicHealth();
    Q_INVOKABLE bool musicIsLocal() const;
    int healthDone() const;
    int healthTotal() const;
    int healthFound() const;
    QString healthNote() const;
    // Any thread: the not-all-here marks changed outside the mark helpers; the tick reaches the window.
    void noteMarksChanged() { postMarkTick(false); }

    // Pictures: thin forwarders to the pictures layer's work (library/library_pictures.cpp,
    // picturework.h). Start-up installs it once; before that the answers are empty.
    void installPictureWork(std::unique_ptr<quenlet::PictureWork> work);
    // The other faces of a record, on the main connection (GUI thread).
    Q_INVOKABLE QVariantMap folderArt(const QString &dir);
    // The same on the caller's own connection; any thread.
    QVariantMap folderArt(const QString &dir, const QSqlDatabase &db);
    // Returns at once; the answer comes as folderArtReady on the GUI thread. A newer request
    // replaces one not yet taken, and an empty dir drops it.
    Q_INVOKABLE void folderArtLater(const QString &dir);
    // The sleeve fill after a scan, on the scan thread's connection (see picturework.h).
    int fillCoversFromFolders(const QSqlDatabase &db, bool again, int *looked = nullptr);
    // Gives up the rest of the calling thread's time slice while music plays; any thread.
    void yieldWhileListening() const;

    // Sleeve counts (library/library_sleeves.cpp). countCoversLater asks for a fresh count on the
    // CoverCount worker; requests made during a count are served by one more count. GUI thread.
    void countCoversLater();
    void coverCountsArrived(int missing, int noArt, int unknown, int pending, int notLookedUp, int uncertain);
    int coversMissing() const { return m_coversMissing; }
    int coversNoArt() const { return m_coversNoArt; }
    int coversUnknown() const { return m_coversUnknown; }
    int coversPending() const { return m_coversPending; }
    int uncertainCount() const { return m_uncertainCount; }
    bool countsReady() const { return m_heldBackCount >= m_notLookedUpCount; }
    int notLookedUpCount() const { return m_notLookedUpCount; }
    // Albums the last identification run left for later; emits coversPendingChanged on a change.
    int heldBackCount() const { return m_heldBackCount; }
    void setHeldBackCount(int count);

    // The sleeve fetcher: one run at a time on the CoverDownload worker (its body is the pictures
    // layer's, see picturework.h). GUI thread unless noted.
    void startSleeveFetch();
    // The picture cache sweep and cover repair (library/library_cache.cpp); the work itself is the
    // pictures layer's.
    // GUI thread: starts a sweep of the picture folders when nothing holds it back.
    void maybeSweepCache();
    // Sweep thread: the end of a sweep (measures again after removals; a stopped one may run again).
    void sweepEnded(bool removed, bool stopped);
    // The scan sets it once it has settled, before it asks for a sweep.
    void setScanSettledOnce() { m_scanSettledOnce = true; }
    bool scanSettledOnce() const { return m_scanSettledOnce.load(); }
    bool sweepRunning() const { return m_sweepRunning.load(); }
    // A picture cache move is under way.
    bool cacheMoving() const { return m_cacheMoving.load(); }
    // A sleeve that the window or the thumbnails could not decode; any thread.
    Q_INVOKABLE void coverUnreadable(const QString &urlOrPath);
    // GUI thread: the ends of the repair jobs.
    void cachedCoverRepaired(const QString &stored, int tries, int rows, bool committed);
    void folderCoverForgotten(const QString &stored, const QString &path, int tries, int rows, bool committed,
                              bool notPicture);

private:
    void coverUnreadableOnGui(const QString &path);
    std::atomic<bool> m_scanSettledOnce{false};
    std::atomic<bool> m_sweepRunning{false};
    std::atomic<bool> m_cacheMoving{false};
    std::thread m_sweepThread; // the last sweep; joined by the next start and the destructor

public:
    // The picture cache's measurement and its home (library/library_cache.cpp).
    // Starts a measurement of the picture files unless a move runs; returns at once. GUI thread.
    Q_INVOKABLE void measureCache();
    // Where the cache is, its last measured files and bytes, and its volume's room. GUI thread.
    Q_INVOKABLE QVariantMap cacheInfo() const;
    // The disks offered as the cache's new home. GUI thread.
    Q_INVOKABLE QVariantList storageVolumes() const;
    qint64 cacheFileCount() const { return m_cacheFileCount.load(); }
    qint64 cacheByteCount() const { return m_cacheByteCount.load(); }

private:
    void measureEnded();
    std::atomic<qint64> m_cacheFileCount{0};
    std::atomic<qint64> m_cacheByteCount{0};
    std::atomic<bool> m_measureRunning{false};
    std::atomic<bool> m_measureAgain{false};
    std::thread m_measureThread; // the last measurement; joined before the next and by the destructor
    std::thread m_moveThread;    // the last cache move; joined before the next and by the destructor
    Q_PROPERTY(bool cacheMoving READ cacheMoving NOTIFY cacheChanged)
    Q_PROPERTY(int cacheMoveDone READ cacheMoveDone NOTIFY cacheChanged)
    Q_PROPERTY(int cacheMoveTotal READ cacheMoveTotal NOTIFY cacheChanged)
    Q_PROPERTY(int cacheMoveEta READ cacheMoveEta NOTIFY cacheChanged)

public:
    // Moving the picture cache to a new home (library/library_cache.cpp; the move thread is the
    // pictures layer's). GUI thread. Empty when the move has started, else why not.
    Q_INVOKABLE QString moveCache(const QString &target);
    // Starts or resumes an unfinished move; nothing when none is unfinished or one runs.
    Q_INVOKABLE void continueMove();
    int cacheMoveDone() const { return m_cacheMoveDone.load(); }
    int cacheMoveTotal() const { return m_cacheMoveTotal.load(); }
    int cacheMoveEta() const { return m_cacheMoveEta.load(); }
    // Move thread: its progress (emits cacheChanged from that thread).
    void noteMoveProgress(int done, int total, int eta, bool signal);
    // GUI thread: the end of a move.
    void cacheMoveEnded(const QString &from, const QString &to, int moved, bool complete);

private:
    std::atomic<int> m_cacheMoveDone{0};
    std::atomic<int> m_cacheMoveTotal{0};
    std::atomic<int> m_cacheMoveEta{-1};
    Q_PROPERTY(int cratesTick READ cratesTick NOTIFY cratesChanged)

public:
    // The genres page's crates (library/library_cache.cpp; the choice is the pictures layer's).
    // GUI thread: answers at once from the crates last received, {"path", "cover"} each, and
    // starts a fresh choice when the day or the shelves changed.
    Q_INVOKABLE QVariantList crateFront(const QString &key);
    int cratesTick() const { return m_cratesTick; }
    // GUI thread: a crate job's answer; a negative generation is a failed one.
    void cratesArrived(const QHash<QString, QVariantList> &fronts, int generation, qint64 day);

private:
    QHash<QString, QVariantList> m_crateFronts;
    int m_crateGeneration = -1;
    qint64 m_crateDay = -1;
    bool m_cratesComputing = false;
    bool m_crateRetryArmed = false;
    qint64 m_crateStartMs = 0;
    int m_cratesTick = 0;

public:
    // Compilation fans (library/library_cache.cpp; the choice is the pictures layer's). GUI thread.
    // Up to 5 cover URLs of the day's fan of a compilation name; the first ask of a day starts it.
    Q_INVOKABLE QStringList artistCrate(const QString &name);
    // The same fan's album folders, middle one first.
    Q_INVOKABLE QStringList artistCrateFront(const QString &name) const;
    // GUI thread: a fan job's answer.
    void artistCrateArrived(const QString &name, qint64 day, const QStringList &covers, const QStringList &folders);

private:
    qint64 m_fanDay = 0;
    QHash<QString, QStringList> m_fanCovers;
    QHash<QString, QStringList> m_fanFolders;
    QSet<QString> m_fansInFlight;

public:
    Q_INVOKABLE void findMissingCovers() { startSleeveFetch(); }
    // Starts a run and waits for it here, still processing events, at most seconds (240 below 1).
    Q_INVOKABLE int fillCoversFromMusicBrainz(int seconds = 240);
    // Counts the albums waiting for a sleeve on the caller's connection, tells the listener, and
    // starts a run when there are any.
    void reportMissingSleeves(const QSqlDatabase &db);
    // The run's end, on the GUI thread.
    void finishSleeveFetch(int found, int none, int extras);
    bool coversFetching() const { return m_coversFetching.load(); }
    int coverFetchDone() const { return m_coverFetchDone.load(); }
    int coverFetchTotal() const { return m_coverFetchTotal.load(); }
    // The sleeve thread's progress; any thread.
    void addCoverFetchDone();
    void setCoverFetchTotal(int total);
    // The stop flags as the fetching functions take them; any thread.
    const std::atomic<bool> *fetchStopFlag() const { return &m_fetchStop; }
    const std::atomic<bool> *librarianStopFlag() const { return &m_librarianStopped; }
    // Logs "[organise] <text>" and adds the text to the organising log on the GUI thread; any thread.
    void noteOrganise(const QString &text);
    QStringList organiseLog() const { return m_organiseLog; }

    // Extra faces of a release on demand: one FetchNow worker at a time, further requests wait
    // (at most 8, one per release). GUI thread.
    struct ArtNowRequest
    {
        QString gid;
        QString dir;
        QStringList names;
    };
    Q_INVOKABLE void fetchArtNow(const QString &gid, const QStringList &names = QStringList(),
                                 const QString &dir = QString());
    QList<ArtNowRequest> waitingArtNow() const;

    // Artist photos and the faces of credited people (the pictures layer's, see picturework.h).
    Q_INVOKABLE QString artistFace(const QString &name);
    Q_INVOKABLE QVariantMap artistFaceCredit(const QString &name);
    Q_INVOKABLE void fetchFaces(const QString &dir, int howMany = 8);
    Q_INVOKABLE void fetchArtistFaces();

private:
    void runCoverCounts(); // the CoverCount worker's body
    void runArtNow(const ArtNowRequest &request); // the FetchNow worker's body
    void nextArtNow();
    int m_coversMissing = 0;
    int m_coversNoArt = 0;
    int m_coversUnknown = 0;
    int m_coversPending = 0;
    int m_uncertainCount = 0;
    int m_notLookedUpCount = 0;
    int m_heldBackCount = 0;
    std::atomic<bool> m_countRunning{false};
    std::atomic<bool> m_countAgain{false};
    std::atomic<bool> m_coversFetching{false};
    std::atomic<int> m_coverFetchDone{0};
    std::atomic<int> m_coverFetchTotal{0};
    std::atomic<bool> m_artNowRunning{false};
    mutable std::mutex m_artNowLock;   // the waiting extras requests
    QList<ArtNowRequest> m_artNowQueue; // oldest first, at most 8; under m_artNowLock
    QStringList m_organiseLog;          // GUI thread

private:
    std::unique_ptr<quenlet::ScanWork> m_scanWork;

    std::unique_ptr<quenlet::PictureWork> m_pictureWork;
    // The folder-art worker's one waiting request and its running flag, under m_folderArtLock.
    QString m_folderArtWanted;
    bool m_folderArtBusy = false;
    void runFolderArt(); // the FolderArt worker's body

private:
    int playlistIndex(const QString &name) const; // under m_playlistsLock
    void playlistsEdited();                       // saves, then signals
    void flushUiVars();
    void flushUiVarsAtQuit();
    void finishRelocation(int found, int checked, const QString &root, const QString &now, const QString &place,
                          qint64 anchorId, bool anyway);
    bool refuseRelocation(const QString &root, const QString &why);

    QVariantList m_storedPlaylists; // stored form, the one source of truth; under m_playlistsLock
    QVariantList m_shownPlaylists;  // shown form, empty until rebuilt; under m_playlistsLock
    bool m_playlistsUnreadable = false;
    QHash<QString, qint64> m_artistHistory; // artist key → ms since the epoch; GUI thread
    QHash<QString, qint64> m_genreHistory;  // genre as given → ms since the epoch; GUI thread
    int m_historyTick = 0;
    QStringList m_pendingMove; // [folder key, new path] for a folder-only move; GUI thread
    // The presence check of a relocation: it only tests files; the destructor joins it.
    quenlet::JoiningThread m_relocationCheck;

private:
    void openLibrary();
    void prepareSearch(const QSqlDatabase &db, bool readOnly);
    void startTidying();
    void closeMainConnection();
    void setDbNote(const QString &note);
    // The opening's note when the library file cannot be used as it is (SQLite's error code and
    // text): true when it can still be shown, read-only.
    bool noteUnusable(const QString &path, const QString &code, const QString &reason);
    void postMarkTick(bool shelves);
    bool foundSignalDue(qint64 nowMs, bool throttleAlways) const;
    void joinWorker(Worker which);
    [[noreturn]] void endProcessNow();

    // Worker threads: each is started and joined on the GUI thread only (startWorker, destructor).
    std::array<std::thread, static_cast<size_t>(Worker::Count)> m_workers;

    // Locks, each held only around its own group of members.
    std::mutex m_requestLock;    // the request worker's queues and its running flag
    std::mutex m_folderArtLock;  // the queue of folder picture requests
    std::mutex m_coverFetchLock; // the releases whose sleeves are to be fetched
    std::mutex m_playlistsLock;  // the playlists in memory
    mutable std::mutex m_folderListLock; // the music folder list with its keys; taken before the anchor lock
    std::mutex m_progressLock;   // the progress bookkeeping below
    mutable std::mutex m_talliesLock;    // the first-run artist set and sleeve pool
    std::mutex m_lookingAtLock;  // the records the window looks at, and sleeve request times

    // Work in flight that the destructor waits for, within bounds.
    // Shared: a preparation that outlives the library still counts itself out safely.
    std::shared_ptr<quenlet::InFlight> m_comparePreps = std::make_shared<quenlet::InFlight>();
    quenlet::InFlight m_blurayChoices;

    // Stop and state flags, read and written atomically from any thread.
    std::atomic<bool> m_librarianStopped{false};
    std::atomic<bool> m_fetchStop{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_healthStop{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_tidyingRunning{false};
    std::atomic<bool> m_repairsRunning{false};
    std::atomic<bool> m_firstScanAsked{false};
    std::atomic<bool> m_blameRunning{false};
    std::atomic<bool> m_ftsMade{false};
    std::atomic<bool> m_trackSearchOwed{false};
    std::atomic<bool> m_unstoppable{false};
    std::atomic<bool> m_versionsShelf{true};
    std::atomic<bool> m_showComposers{true};

    // Progress bookkeeping: the phase and its start under m_progressLock; the counts atomic.
    QString m_progressPhase;
    qint64 m_progressStartMs = 0;
    int m_progressStartDone = 0;
    std::atomic<int> m_scanDone{0};
    std::atomic<int> m_scanTotal{0};
    std::atomic<int> m_scanEtaSec{-1};

    // The music folder list, under m_folderListLock.
    QList<FolderEntry> m_folders;

    // First-run tallies: counters atomic; the artist set and the sleeve pool under m_talliesLock.
    std::atomic<int> m_foundAlbums{0};
    std::atomic<int> m_foundFiles{0};
    std::atomic<int> m_foundArtists{0};
    std::atomic<int> m_foundIdentified{0};
    QSet<QString> m_foundArtistSet;
    QStringList m_sleevePool;            // newest last, at most 400
    std::atomic<qint64> m_lastFoundSignal{0}; // ms since the epoch; 0 when flushed

    // Under m_lookingAtLock: records the window showed without a sleeve, and sleeve request times.
    QStringList m_lookingAt;             // newest last, each once, at most 240
    QHash<QString, qint64> m_coverAskedAt; // record key → seconds since the epoch

    // GUI-thread status values behind properties.
    int m_albumCount = 0;
    int m_markTick = 0;
    bool m_tidying = false;
    QString m_tidyingNote;
    QString m_dbNote;
    // Set once by the opening, before any worker starts: the library file opened but cannot be
    // written, and the few words that say why.
    std::atomic<bool> m_unwritable{false};
    QString m_unwritableWhy;
    QString m_placeNote;
    QString m_scanPhase;
    QString m_scanRoot;

    QTimer *m_historyTimer = nullptr; // single-shot, 5000 ms: saves the listening history
    quenlet::TidyingThread *m_tidy = nullptr; // child; its run() is the Tidy worker's body

    // Locations and drives: the flags and the reachability map are read and written on the GUI
    // thread only.
    void endDriveCheck(const QStringList &texts);
    bool m_driveCheckRunning = false;  // a drive re-check runs
    bool m_recheckWanted = false;      // a re-check waits; its 5000 ms retry is pending
    bool m_scanAfterDrives = false;    // a scan asked for during a re-check starts at its end
    bool m_scanning = false;           // the scan-running flag, set and cleared by the scan
    bool m_relocationChecking = false; // set and cleared by a relocation check
    QHash<QString, bool> m_rootPresence; // folder key (or path) → reachable in the last scan
    // The re-check thread. Declared last: the destructor's other threads are joined before it,
    // and it ends early once the closing flag is up.
    quenlet::JoiningThread m_driveCheck;
};

// Called first thing (after reserveCrashStack) on every library worker thread: lowers its priority.
void backgroundPriority();
