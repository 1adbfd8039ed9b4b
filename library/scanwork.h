#pragma once

// The scan's work behind Library. The scan layer sits above the library store, so the Library
// members that scan (requests, adding a folder by hand, the slow-folder notice, a Blu-ray's record
// choice, the health check) are thin forwarders to the object the scan installs at start-up
// (quenlet::scan::install). Without one they answer the "not available" form: nothing starts,
// getters give empty values and one warning is logged.
//
// Every member runs on the GUI thread unless noted.

#include <QString>
#include <QVariantList>

namespace quenlet {

class ScanWork
{
public:
    virtual ~ScanWork() = default;

    // The scan gate; full asks for every folder to be read from disk.
    virtual void requestScan(bool full) = 0;
    // Serves the scan asked for while one ran; true when one was handed to the gate.
    virtual bool runQueuedScan() = 0;
    // Clears the scan's stop flag (incrementalScan) / raises it (stopForNow).
    virtual void clearStop() = 0;
    virtual void stopForNow() = 0;
    // The next scan forgets every librarian verdict before it reads (startOver).
    virtual void requestStartOver() = 0;
    // A scan was asked for and has not settled yet. Any thread.
    virtual bool scanUnsettled() const = 0;
    // Reads one folder into the library at once, on the calling thread.
    virtual void addRoot(const QString &path, const QString &fallbackGenre) = 0;
    virtual void dismissSlowRoot() = 0;
    virtual void skipSlowRootForNow() = 0;
    virtual void thisRootLooksStuck() = 0;
    virtual bool chooseBlurayRecord(const QString &discRoot, int record) = 0;
    // The music health check: start it (false when it cannot start) and its running flag.
    virtual bool startHealthCheck() = 0;
    virtual bool healthRunning() const = 0;
    virtual void stopMusicHealth() = 0;
    // False when a music folder lies on a network or FUSE file system.
    virtual bool musicIsLocal() const = 0;
    virtual int healthDone() const = 0;
    virtual int healthTotal() const = 0;
    virtual int healthFound() const = 0;
    virtual QString healthNote() const = 0;
    // The Library is closing: raise every stop flag and join the scan's own short-lived threads.
    virtual void closing() = 0;

    // Window state, written on the GUI thread only (atomics where the scan thread writes them).
    virtual QString slowRoot() const = 0;
    virtual bool slowRootAlone() const = 0;
    virtual bool slowRootLast() const = 0;
    virtual QString leavingRoot() const = 0;
    virtual int skippedCount() const = 0;
    virtual QVariantList skippedFolders() const = 0;
    virtual int arrivingCount() const = 0;
    virtual QStringList lastScanSkipped() const = 0;
    virtual int scanBeat() const = 0;  // any thread
    virtual int scanRead() const = 0;  // -1 while a full scan runs
    virtual int scanTick() const = 0;
};

} // namespace quenlet
