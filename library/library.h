#pragma once

// The one object through which the window, the remote server and the other subsystems reach the
// library. It lives on the GUI thread: its slots and window methods run there. Worker threads reach
// it only through its atomic flags and counters, the locks below, and calls queued to the GUI thread.
//
// Several areas implement its methods in their own source files (library_<area>.cpp); this header
// is the one list of its window interface, and each area adds exactly its own members to it.

#include "library/inflight.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class QTimer;

class Library final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Library)

    Q_PROPERTY(int albumCount READ albumCount NOTIFY albumCountChanged)
    Q_PROPERTY(int genreCrateMin READ genreCrateMin NOTIFY albumCountChanged)
    Q_PROPERTY(QStringList faceOrder READ faceOrder CONSTANT)
    Q_PROPERTY(QVariantMap uiWords READ uiWords CONSTANT)
    Q_PROPERTY(QString scanPhase READ scanPhase NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanDone READ scanDone NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanTotal READ scanTotal NOTIFY scanProgressChanged)
    Q_PROPERTY(int scanEtaSec READ scanEtaSec NOTIFY scanProgressChanged)
    Q_PROPERTY(QString scanRoot READ scanRoot NOTIFY scanProgressChanged)
    Q_PROPERTY(bool tidying READ tidying NOTIFY tidyingChanged)
    Q_PROPERTY(QString dbNote READ dbNote NOTIFY dbNoteChanged)
    Q_PROPERTY(QString placeNote READ placeNote NOTIFY placeNoteChanged)
    Q_PROPERTY(QString tidyingNote READ tidyingNote NOTIFY tidyingChanged)
    Q_PROPERTY(bool unstoppable READ unstoppable NOTIFY unstoppableChanged)
    Q_PROPERTY(bool librarianStopped READ librarianStopped NOTIFY cacheChanged)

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

    // Properties.
    int albumCount() const { return m_albumCount; }
    int genreCrateMin() const { return m_albumCount < 50 ? 1 : 4; }
    static QStringList faceOrder();
    static QVariantMap uiWords();
    QString scanPhase() const { return m_scanPhase; }
    int scanDone() const { return m_scanDone.load(); }
    int scanTotal() const { return m_scanTotal.load(); }
    int scanEtaSec() const { return m_scanEtaSec.load(); }
    QString scanRoot() const { return m_scanRoot; }
    bool tidying() const { return m_tidying; }
    QString dbNote() const { return m_dbNote; }
    QString placeNote() const { return m_placeNote; }
    QString tidyingNote() const { return m_tidyingNote; }
    bool unstoppable() const { return m_unstoppable.load(); }
    bool librarianStopped() const { return m_librarianStopped.load(); }

    // Window methods of the library store.
    Q_INVOKABLE void setListening(bool playing);
    Q_INVOKABLE void stopForNow();
    Q_INVOKABLE QString clock(double seconds) const;
    Q_INVOKABLE QString trackClock(const QString &stored) const;
    Q_INVOKABLE QString composerTarget(const QString &name, const QStringList &candidates) const;
    // The library's folding of names for comparison; a stored format (albums.search and the keys
    // built from it), so it never changes. Pure: any thread may call it.
    Q_INVOKABLE static QString fold(const QString &s);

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

private:
    void openMainConnection();
    void closeMainConnection();
    void joinWorker(Worker which);
    [[noreturn]] void endProcessNow();

    // Worker threads: each is started and joined on the GUI thread only (startWorker, destructor).
    std::array<std::thread, static_cast<size_t>(Worker::Count)> m_workers;

    // Locks, each held only around its own group of members.
    std::mutex m_requestLock;    // the request worker's queues and its running flag
    std::mutex m_folderArtLock;  // the queue of folder picture requests
    std::mutex m_coverFetchLock; // the releases whose sleeves are to be fetched
    std::mutex m_playlistsLock;  // the playlists in memory
    std::mutex m_folderListLock; // the music folder list with its keys; taken before the anchor lock
    std::mutex m_progressLock;   // the progress bookkeeping below
    std::mutex m_talliesLock;    // the first-run artist set and sleeve pool
    std::mutex m_lookingAtLock;  // the records the window looks at, and sleeve request times

    // Work in flight that the destructor waits for, within bounds.
    quenlet::InFlight m_comparePreps;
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

    // Progress bookkeeping: the phase and its start under m_progressLock; the counts atomic.
    QString m_progressPhase;
    qint64 m_progressStartMs = 0;
    int m_progressStartDone = 0;
    std::atomic<int> m_scanDone{0};
    std::atomic<int> m_scanTotal{0};
    std::atomic<int> m_scanEtaSec{-1};

    // GUI-thread status values behind properties.
    int m_albumCount = 0;
    bool m_tidying = false;
    QString m_tidyingNote;
    QString m_dbNote;
    QString m_placeNote;
    QString m_scanPhase;
    QString m_scanRoot;

    QTimer *m_historyTimer = nullptr; // single-shot, 5000 ms: saves the listening history
};

// Called first thing (after reserveCrashStack) on every library worker thread: lowers its priority.
void backgroundPriority();
