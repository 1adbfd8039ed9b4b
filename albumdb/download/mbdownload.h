#pragma once

// The album-database downloader: the one object through which the window ("mbdl") and start-up
// drive the local album database. It checks the signed catalog for a newer database, downloads,
// unpacks, prepares and installs one, verifies an adopted one, looks at the catalog once a week for
// news of program versions, and shows all of it through its properties.
//
// Threads: every slot, property and non-atomic member belongs to the GUI thread. Each run works on
// one std::thread of its own (joined by the next start and by the destructor) and changes the
// object only by posting function objects to the GUI thread (onGui), apart from the atomic flags
// active, stop, uninterruptible and worker done. The weekly look has a thread of its own.

#include "albumdb/download/catalog.h"
#include "albumdb/store/placing.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class QDateTime;
class QTimer;

namespace quenlet::mb {

// The unpacked file as it was placed, so that the final check can tell it is still untouched.
struct UnpackedRecord
{
    QString path;
    qint64 size = -1;
    qint64 mtime = -1;
    QString plain;
};

QString downloadPartPath();
QString downloadNotePath();
QString unpackPartPath();
QString unpackNotePath();

// The free space an update run asks for, in bytes.
qint64 updateSpaceNeed(qint64 bytes, qint64 plainBytes, bool readyHere);
// The listener's text when the available bytes (-1: unknown, never blocks) are short of the need,
// else "". noDatabase picks the text for a first download.
QString updateSpaceText(qint64 need, qint64 available, bool noDatabase);

} // namespace quenlet::mb

namespace quenlet {

class MbDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MbDownload)

    Q_PROPERTY(QString stageText READ stageText NOTIFY changed)
    Q_PROPERTY(qlonglong bytesHave READ bytesHave NOTIFY changed)
    Q_PROPERTY(qlonglong bytesTotal READ bytesTotal NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString localDay READ localDay NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool hasOffer READ hasOffer NOTIFY changed)
    Q_PROPERTY(bool upToDate READ upToDate NOTIFY changed)
    Q_PROPERTY(QString offerDay READ offerDay NOTIFY changed)
    Q_PROPERTY(qlonglong offerBytes READ offerBytes NOTIFY changed)
    Q_PROPERTY(qlonglong offerPlainBytes READ offerPlainBytes NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(bool resuming READ resuming NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
    Q_PROPERTY(bool pausedDownload READ pausedDownload NOTIFY changed)
    Q_PROPERTY(bool readyToRestart READ readyToRestart NOTIFY changed)
    Q_PROPERTY(bool lockedElsewhere READ lockedElsewhere NOTIFY changed)
    Q_PROPERTY(bool noDatabase READ noDatabase NOTIFY changed)
    Q_PROPERTY(bool olderVersion READ olderVersion NOTIFY changed)
    Q_PROPERTY(bool olderTextRules READ olderTextRules NOTIFY changed)
    Q_PROPERTY(QString cannotOpen READ cannotOpen NOTIFY changed)
    Q_PROPERTY(bool uninterruptible READ uninterruptible NOTIFY changed)
    Q_PROPERTY(bool errorOffersCheck READ errorOffersCheck NOTIFY changed)
    Q_PROPERTY(bool appKnown READ appKnown NOTIFY changed)
    Q_PROPERTY(QString appLatest READ appLatest NOTIFY changed)
    Q_PROPERTY(QString appDay READ appDay NOTIFY changed)
    Q_PROPERTY(bool appNewer READ appNewer NOTIFY changed)
    Q_PROPERTY(bool appAhead READ appAhead NOTIFY changed)
    Q_PROPERTY(bool appSame READ appSame NOTIFY changed)
    Q_PROPERTY(bool appInsecure READ appInsecure NOTIFY changed)
    Q_PROPERTY(QString appCheckedAt READ appCheckedAt NOTIFY changed)
    Q_PROPERTY(QString appNewsDay READ appNewsDay NOTIFY changed)
    Q_PROPERTY(QString appPage READ appPage NOTIFY changed)
    Q_PROPERTY(bool appFromPackage READ appFromPackage CONSTANT)

public:
    // Where the run's base comes from (the update run's third argument).
    enum Mode { FromCatalog = 0, FromCheck = 1, Resume = 2 };

    // Reads the offered sizes and the app news from the settings; starts nothing.
    explicit MbDownload(QObject *parent = nullptr);
    // Stops the weekly look and the run and waits for them; inside a step that cannot pause it
    // syncs the settings and ends the process at once (exit code 0).
    ~MbDownload() override;

    // Test seams, C++ only: a further trusted catalog key, and the length of one wait tick (100 ms)
    // of the pauses between attempts. Set before any run.
    void addTrustedKeyForTests(const QByteArray &publicKey);
    void setWaitTickForTests(int ms);

    // What setManifest and setWantFold stored.
    QString manifestUrl() const { return m_manifestUrl; }
    int wantSchema() const { return m_wantSchema; }
    QString wantFold() const { return m_wantFold; }

    // The records-file name the stored update target ("mb/target") aims at, or "".
    static QString targetFileName();
    static int damagedHereCount();
    static int damagedDownloadsCount();
    static QString damagedText();
    static bool isDamageVerdict(const QString &quickCheckText);
    // "mb/unpacked" read back; empty (path "", size and mtime -1) when its name is empty or holds a
    // slash or a backslash.
    static mb::UnpackedRecord readUnpackedRecord();

    // Start-up (GUI thread).
    void noteLocalState(bool noDatabase, bool olderVersion, const QString &cannotOpen);
    void resumePending(const QString &manifestUrl, int wantSchema);
    void weeklyCatalogLook();
    // Reloads the app news from the settings (GUI thread).
    void loadAppNews();
    // The lock re-check, on the timer (GUI thread); public so that it can be run directly.
    void lockFreeAgain();

    QString stageText() const { return m_stageText; }
    qlonglong bytesHave() const { return m_bytesHave; }
    qlonglong bytesTotal() const { return m_bytesTotal; }
    bool active() const { return m_active.load(); }
    bool failed() const { return m_failed; }
    QString errorText() const { return m_errorText; }
    QString localDay() const { return m_localDay; }
    bool checking() const { return m_checking; }
    bool hasOffer() const { return m_hasOffer; }
    bool upToDate() const { return m_upToDate; }
    QString offerDay() const { return m_offerDay; }
    qlonglong offerBytes() const { return m_offerBytes; }
    qlonglong offerPlainBytes() const { return m_offerPlainBytes; }
    QString phase() const { return m_phase; }
    int step() const { return m_step; }
    bool resuming() const { return m_resuming; }
    bool verifying() const { return m_verifying; }
    bool pausedDownload() const { return m_pausedDownload; }
    bool readyToRestart() const { return m_readyToRestart; }
    bool lockedElsewhere() const { return m_lockedElsewhere; }
    bool noDatabase() const { return m_noDatabase; }
    bool olderVersion() const { return m_olderVersion; }
    bool olderTextRules() const { return m_olderTextRules; }
    QString cannotOpen() const { return m_cannotOpen; }
    // What the window was last told, in step with phase and step; the worker's live flag is m_uninterruptible.
    bool uninterruptible() const { return m_uninterruptibleShown; }
    bool errorOffersCheck() const { return m_errorOffersCheck; }
    bool appKnown() const;
    QString appLatest() const;
    QString appDay() const;
    bool appNewer() const;
    bool appAhead() const;
    bool appSame() const;
    bool appInsecure() const;
    QString appCheckedAt() const;
    QString appNewsDay() const;
    QString appPage() const;
    bool appFromPackage() const { return false; }

    // The app properties for a given build and moment, apart for tests.
    struct AppView
    {
        bool known = false;
        QString latest, day, page, checkedAt, newsDay;
        bool newer = false, ahead = false, same = false, insecure = false;
    };
    static AppView appView(const mb::AppNews &news, qint64 checkedAtMs, const QString &versionNumber,
                           bool unreleased, const QDateTime &now);

    // Operations the procedures on the worker thread use; each posts to the GUI thread.
    void onGui(std::function<void()> fn);
    void sayStage(const QString &text);
    void sayProgress(qlonglong have, qlonglong total);
    void setStep(const QString &phase, int step);
    void setUninterruptible(bool on);
    void sayFinished(bool ok, const QString &text);
    void sayFinishedNoButton(const QString &text);
    QString checkFile(const QString &path);
    void countDamagedDownload();
    void countPlaceFailure();
    // The run starter; false (and nothing else) while a run is active.
    bool beginRun(std::function<void()> job);
    // Shows that another process holds the folder lock (GUI thread).
    void watchLockHolder();

public Q_SLOTS:
    void startFromManifest(const QString &manifestUrl, int wantSchema);
    void retry();
    void check(const QString &manifestUrl, int wantSchema);
    void checkForNewer();
    void update();
    void downloadAgain();
    void verifyAdopted(const QString &dbPath);
    void presentFailure(const QString &text);
    void presentDamaged();
    int finalCheck() const { return m_finalCheck.load(); }
    void setManifest(const QString &url, int wantSchema);
    void checkApp();
    void setWantFold(const QString &fold);
    void cancel();

Q_SIGNALS:
    void changed();
    void stage(const QString &what);
    void progress(qlonglong have, qlonglong total);
    void finished(bool ok, const QString &error);
    void settled();

private:
    void startWorker(std::function<void()> job);
    void endRun(bool ok, const QString &text, bool offersCheck);
    void runCheck(const QString &manifestUrl, int wantSchema, const QString &wantFold);
    bool fetchCatalog(const QString &url, int wantSchema, const QString &wantFold, mb::CatalogBase &base);
    void noteCatalogBody(const QByteArray &body);
    void lookAtCatalog(const QString &url, int wantSchema, const QString &wantFold);
    bool pauseTicks(int ticks);
    QList<QByteArray> trustedKeys() const;

    // Update run (mbdownload_update.cpp, mbdownload_transfer.cpp, mbdownload_unpack.cpp).
    void runUpdate(const QString &manifestUrl, int wantSchema, Mode mode, const QString &wantFold,
                   const QJsonObject &offered, const QString &abandoned);
    bool downloadBase(const QString &url, const QString &sha256, qint64 plainBytes, qint64 bytes,
                      const QString &wantFold);
    bool unpackAndPlace(const QString &sha256, qint64 plainBytes, const QString &wantFold);
    void writeUnpackedRecord(const mb::UnpackedRecord &record);
    void forgetUnpacked();

    // Preparation, damage and verification (mbdownload_prepare.cpp, mbdownload_damage.cpp).
    void prepareStructures(const QString &path, const mb::CatalogBase &base);
    void finishPrepared(const QString &path, const mb::CatalogBase &base, bool alreadyMarked);
    void handleDamaged(const QString &path, const mb::CatalogBase &base, const QString &reason, bool definite);
    void runVerify(const QString &path);
    void recheckUnopenable(const QString &path);
    mb::ReadBack readBackFile(const QString &path, qint64 total);

    // GUI-thread state behind the properties.
    QString m_stageText;
    qlonglong m_bytesHave = 0;
    qlonglong m_bytesTotal = -1;
    bool m_failed = false;
    QString m_errorText;
    QString m_localDay;
    bool m_checking = false;
    bool m_hasOffer = false;
    bool m_upToDate = false;
    QString m_offerDay;
    qlonglong m_offerBytes = 0;
    qlonglong m_offerPlainBytes = 0;
    QString m_phase;
    int m_step = 0;
    bool m_resuming = false;
    bool m_verifying = false;
    bool m_pausedDownload = false;
    bool m_readyToRestart = false;
    bool m_lockedElsewhere = false;
    bool m_noDatabase = false;
    bool m_olderVersion = false;
    bool m_olderTextRules = false;
    QString m_cannotOpen;
    bool m_errorOffersCheck = true;

    // GUI thread: what the runs are asked for.
    QString m_manifestUrl;
    int m_wantSchema = 0;
    QString m_wantFold;
    QJsonObject m_offered;
    QString m_abandoned;
    mb::AppNews m_appNews;
    qint64 m_checkedAt = 0;
    QTimer *m_lockTimer = nullptr;

    // Set before any run, read by the workers.
    QList<QByteArray> m_extraKeys;
    int m_tickMs = 100;

    // Run thread only: the update run's marks and results.
    bool m_quietStop = false;
    bool m_retriesLeft = false;
    bool m_retryable = false;
    bool m_lastTry = false;
    QString m_placedPath;
    mb::UnpackedRecord m_unpacked;
    QString m_promisedEpoch;
    qint64 m_promisedVersion = 0;
    QString m_promisedPlain;

    std::atomic<bool> m_active{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_uninterruptible{false};
    bool m_uninterruptibleShown = false; // GUI thread
    std::atomic<bool> m_workerDone{true};
    std::atomic<bool> m_weeklyStop{false};
    std::atomic<bool> m_weeklyBusy{false};
    std::atomic<bool> m_readyHere{false};
    std::atomic<int> m_finalCheck{0};
    std::thread m_worker;
    std::thread m_weekly;
};

} // namespace quenlet
