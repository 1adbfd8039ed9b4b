#pragma once

// The scan's state beside one Library: the flags and counters a pass shares with the window, the
// pace of the root being worked on, the slow-folder notice, and the request gate with its queue.
// Start-up installs one Scanner into the Library (quenlet::scan::install); the Library's scan
// members forward to it.
//
// Threads: the scan thread (one pass at a time) runs the walk, the reader, the writer and the pace
// bookkeeping; the GUI thread runs every ScanWork member and the calls the scan thread queues to the
// Library object. Members written by both are atomics; the GUI-only ones are marked.

#include "library/scanwork.h"
#include "scan/scanstats.h"
#include "scan/walk/pace.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Library;
class QSqlDatabase;

namespace quenlet::scan {

class Scanner final : public ScanWork
{
public:
    explicit Scanner(Library &library);
    ~Scanner() override;
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    Library &library() const { return m_lib; }

    // ---- Any thread ----
    // The pass is to end: stopped by the listener, or the Library is closing.
    bool stopRequested() const;
    // The listener asked to leave the root now being worked on.
    bool leavingThisRoot() const;
    void addFilesRead(int n) { m_scanBeat.fetch_add(n); }
    // The counter every music file read moves (the window's scanBeat).
    std::atomic<int> *filesReadCounter() { return &m_scanBeat; }
    // Folders done in this pass (scanDone) and records read afresh (scanRead).
    int noteFolderDone() { return m_scanDone.fetch_add(1) + 1; }
    int foldersDone() const { return m_scanDone.load(); }
    void noteRead(int n) { m_scanRead.fetch_add(n); }
    // When the read pass started, ms since the epoch; 0 before.
    qint64 readStartMs() const { return m_readStartMs.load(); }

    // ---- Scan thread: the beat, the pace and the root bracket ----
    // One beat: waits for the music, counts, and checks the root's pace every 16th beat.
    void countBeat(bool walk);
    // countBeat with the clock and the music wait given (the pace tests drive time this way).
    void countBeatAt(bool walk, qint64 nowMs, qint64 waitedMs);
    // While music plays and its read-ahead runs low: waits in 50 ms steps up to 3000 ms (90 s a
    // scan at most); answers the milliseconds waited.
    qint64 waitForTheMusic();
    // True while the scan would wait for the music (playing, its read-ahead low, budget left): the
    // reading helpers begin no folder then. Any thread.
    bool readAheadPaused() const;
    // Start of a pass's walk: clears the leave request, the beat counters, the fastest paces, the
    // root serial and the notices the window shows.
    void resetScanProgress();
    void beginRootPhase(const QSqlDatabase &db, const QString &root, int index, int count, bool read);
    void endRootPhase(const QSqlDatabase &db, const QString &root);
    void endRootPhaseAt(const QSqlDatabase &db, const QString &root, qint64 nowMs);
    void noteSlowRoot(qint64 paceUs, qint64 againstUs);
    // Folders the walk or the reader could not open; the driver keeps their records.
    void noteUnopened(const QString &folder);
    QStringList takeUnopened();
    int nextWalkedFolder() { return m_walkedFolders.fetch_add(1) + 1; }
    int walkedFolders() const { return m_walkedFolders.load(); }
    void resetWalkedFolders() { m_walkedFolders = 0; }
    const RootPace &walkPace() const { return m_walkPace; }
    const RootPace &readPace() const { return m_readPace; }
    int rootSerial() const { return m_rootSerial.load(); }
    int readBeatsThisScan() const { return m_readBeats.load(); }
    int beatsWhileLeaving() const { return m_beatsWhileLeaving.load(); }
    qint64 musicWaitedMs() const { return m_musicWaitedMs.load(); }
    // Replaces the question whether playback's read-ahead runs low (tests).
    void setRunningLowProbe(std::function<bool()> probe) { m_runningLow = std::move(probe); }
    // The window's found-counters and skip lists at the end of a pass (queued to the GUI thread).
    void publishSkipped(const ScanStats &stats);

    // ---- ScanWork (GUI thread) ----
    void requestScan(bool full) override;
    bool runQueuedScan() override;
    void clearStop() override;
    void stopForNow() override;
    void addRoot(const QString &path, const QString &fallbackGenre) override;
    void dismissSlowRoot() override;
    void skipSlowRootForNow() override;
    void thisRootLooksStuck() override;
    bool chooseBlurayRecord(const QString &discRoot, int record) override;
    bool startHealthCheck() override;
    bool healthRunning() const override { return m_healthRunning.load(); }
    void closing() override;

    QString slowRoot() const override { return m_slowRoot; }
    bool slowRootAlone() const override { return m_slowRootAlone; }
    bool slowRootLast() const override { return m_slowRootLast; }
    QString leavingRoot() const override { return m_leavingRoot; }
    int skippedCount() const override { return m_skippedCount; }
    QVariantList skippedFolders() const override { return m_skippedFolders; }
    int arrivingCount() const override { return m_arrivingCount; }
    QStringList lastScanSkipped() const override { return m_lastScanSkipped; }
    int scanBeat() const override { return m_scanBeat.load(); }
    int scanRead() const override { return m_fullScan.load() ? -1 : m_scanRead.load(); }
    int scanTick() const override { return m_scanTick; }
    void setLastScanSkipped(const QStringList &roots) { m_lastScanSkipped = roots; }
    void clearLeavingRoot();
    void resetForPass();

    // ---- The pass (scan/driver) ----
    // The scan start once the schema ladder is done (GUI thread; retries every 250 ms).
    void startScanWhenTidy(bool full);
    // The body of the scan thread.
    struct PassArgs
    {
        QStringList folders;
        QStringList folderKeys;
        bool full = false;
    };
    void runPass(const PassArgs &args);
    // What a pass hands to the GUI thread at its end.
    struct Settled
    {
        bool opened = false;
        bool saved = false;
        bool stopped = false;
        bool changed = false;
        QHash<QString, bool> presence;
        QHash<QString, QString> driveNames;
    };
    void settleScan(const Settled &pass);
    // The owed-work check's body and its answer (GUI thread).
    void checkOwedWork();
    void owedAnswer(int owed);
    // The librarian's start-over: the next pass wipes its verdicts first.
    void requestStartOver() override { m_startOver = true; }
    bool startOverPending() const { return m_startOver.load(); }
    void startOverDone() { m_startOver = false; }
    // The door list and the not-all-here marks of a saved pass, in one transaction.
    void doorAndMarks(const QSqlDatabase &db, const ScanStats &stats, const QStringList &keep);
    bool scanUnsettled() const override { return m_unsettled.load(); }
    bool queuedScan() const { return m_queued.load(); }
    // Replaces the thread start of the scan and owed passes (tests of a refused start).
    void setThreadStarter(std::function<bool(int worker, std::function<void()> job)> starter)
    {
        m_threadStarter = std::move(starter);
    }

    // ---- The music health check (scan/health) ----
    void stopMusicHealth() override;
    bool musicIsLocal() const override;
    int healthDone() const override { return m_healthDone.load(); }
    int healthTotal() const override { return m_healthTotal.load(); }
    int healthFound() const override { return m_healthFound.load(); }
    QString healthNote() const override { return m_healthNote; }
    void runMusicHealth();

    // The Blu-ray record worker of one choice (its body; public for the choice's own file).
    void dropOldBlurayIdentity(const QString &discKey, quint64 generation);

private:
    void post(std::function<void()> step);

    Library &m_lib;

    // Stop flags: the scan's own (stopForNow, cleared by incrementalScan) and the health check's.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_healthStop{false};
    std::atomic<bool> m_healthRunning{false};
    std::atomic<int> m_healthDone{0};
    std::atomic<int> m_healthTotal{0};
    std::atomic<int> m_healthFound{0};
    QString m_healthNote; // GUI thread

    // The beat and the pace, scan thread (atomics: the GUI thread reads and writes the leave state).
    RootPace m_walkPace;
    RootPace m_readPace;
    std::atomic<int> m_scanBeat{0};
    std::atomic<int> m_scanRead{0};
    std::atomic<int> m_scanDone{0};
    std::atomic<qint64> m_readStartMs{0};
    std::atomic<bool> m_fullScan{false};
    std::atomic<int> m_readBeats{0};
    std::atomic<int> m_beatsWhileLeaving{0};
    std::atomic<int> m_rootSerial{0};
    std::atomic<int> m_leaveSerial{-1};
    std::atomic<bool> m_leaveRequest{false};
    std::atomic<bool> m_noticeGiven{false};
    std::atomic<bool> m_slowDismissed{false};
    std::atomic<qint64> m_musicWaitedMs{0};
    std::atomic<int> m_walkedFolders{0};
    std::atomic<int> m_rootIndex{0};
    std::atomic<int> m_rootCount{0};
    std::atomic<bool> m_readPhase{false};
    QString m_root; // scan thread
    std::function<bool()> m_runningLow;
    std::mutex m_waitLock;
    std::condition_variable m_wake; // a stop ends a music wait at once

    // Blu-ray record choices: the newest generation does the identity work; workers run one after
    // another under m_blurayLock and are joined by closing().
    std::atomic<quint64> m_recordGeneration{0};
    std::mutex m_blurayLock;
    std::mutex m_blurayThreadsLock;
    std::vector<std::thread> m_blurayWorkers;

    // Requests (GUI thread, atomics: the pass's end reads them through queued calls).
    std::atomic<bool> m_queued{false};
    std::atomic<bool> m_queuedFull{false};
    std::atomic<bool> m_unsettled{false};
    std::atomic<bool> m_owedRunning{false};
    std::atomic<bool> m_startOver{false};
    std::atomic<bool> m_firstSettled{false};
    std::function<bool(int worker, std::function<void()> job)> m_threadStarter;
    bool startThread(int worker, std::function<void()> job);
    void threadRefused(const char *what);

    QMutex m_unopenedLock;
    QStringList m_unopened;

    // GUI thread only.
    QString m_slowRoot;
    int m_slowSerial = -1;
    bool m_slowRootAlone = false;
    bool m_slowRootLast = false;
    QString m_leavingRoot;
    QStringList m_lastScanSkipped;
    int m_skippedCount = 0;
    QVariantList m_skippedFolders;
    int m_arrivingCount = 0;
    int m_scanTick = 0;
};

} // namespace quenlet::scan
