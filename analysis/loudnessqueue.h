#pragma once

// The loudness queue: measures, on one low-priority thread, the sounds of the record in focus and
// of its other versions, and writes their figures to the library table "loudness" the moment each
// is known. First-track work (one song every version shares) always goes before whole albums.
//
// The owner (Library) feeds it from the GUI thread; the callbacks run on the queue thread and
// must only post elsewhere.

#include "analysis/loudness.h"

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace quenlet::loud {

class Queue
{
public:
    struct Target
    {
        QString dir;
        QString sound;
        QList<QVariantMap> tracks; // each with "path" already resolved
        int area = -1;
        int track = 0;
        qint64 stamp = 0;
        bool haveFirst = false;
        bool haveAlbum = false;
    };

    using Changed = std::function<void(const QString &dir, const QString &sound)>;
    using Progress = std::function<void(const QString &dir, const QString &sound, double fraction)>;

    Queue(const QString &dbPath, Changed changed, Progress progress);
    // Stops: pending work dropped, the measurement cancelled; waits for the thread at most
    // stopWaitMs (a read stuck on a stalled share must not hold quit). A thread still running
    // then ends on its own, touching nothing but its own state.
    ~Queue();
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    // Replaces all pending work by the targets; a new focus ends the measurement in progress.
    void enqueue(const QString &focus, const QList<Target> &targets);
    // Drops the focus and all pending work and ends the measurement in progress.
    void clear();

    static QString keyOf(const Target &target, bool album);
    static QString failedKey(const Target &target, bool album);
    // Seconds of a "time" text (m:ss or h:mm:ss), at least 1.
    static double trackSeconds(const QVariantMap &track);

    // Test seams: the destructor's bound, the write retry pause, the connection's busy timeout and
    // the least gap between progress reports; and a call after each failed write attempt (from 1).
    static void setTimingsForTest(int stopWaitMs, int retryPauseMs, int busyTimeoutMs, int progressGapMs = 250);
    static void setWriteFailedHookForTest(std::function<void(int attempt)> hook);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// 16 × mtime + 4 in wrapping 64-bit arithmetic: any stored value gives a defined stamp.
qint64 loudnessStamp(qint64 mtime);

} // namespace quenlet::loud
