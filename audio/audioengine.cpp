/*
 * Runs playback on a separate music thread driven by requests from the GUI thread. The play and
 * queue calls write request fields under requestLock_, bump playGeneration_ and wake the thread.
 * musicLoop copies a request out, releases the lock and runs it, while writeOut pushes frames to
 * the sink and gives up as soon as the generation changes. Results come back as atomic pending
 * flags, which the 200 ms timer in tick turns into signals. When nothing waits to play, the music
 * thread also probes the output's capabilities on request.
 */
#include "audio/audioengine.h"

#include "core/desktop/crashstack.h"
#include "core/desktop/realtime.h"
#include "core/settings.h"
#include "sources/addresses.h"
#include "sources/readahead.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Passing a null sink makes the other constructor use AudioSink::create.
AudioEngine::AudioEngine(QObject *parent)
    : AudioEngine(nullptr, parent)
{
}

AudioEngine::AudioEngine(std::unique_ptr<quenlet::AudioSink> output, QObject *parent)
    : QObject(parent)
{
    // At most one job of factsPool_ runs at a time.
    factsPool_.setMaxThreadCount(1);
    sink_ = output ? std::move(output) : quenlet::AudioSink::create();
    tickTimer_ = new QTimer(this);
    tickTimer_->setInterval(200);
    connect(tickTimer_, &QTimer::timeout, this, &AudioEngine::tick);
    tickTimer_->start();
    lastGoodDevice = quenlet::Settings().value(QStringLiteral("audio/lastGoodDevice")).toString();
    // The thread starts last, after sink_ and the timer exist, since musicLoop can use them at
    // once.
    musicThread_ = std::thread([this] { musicLoop(); });
}

// quitting_ and the generation bump make musicLoop's wait and any writeOut loop return, so the
// joins end.
AudioEngine::~AudioEngine()
{
    quitting_ = true;
    ++playGeneration_;
    wake();
    if (musicThread_.joinable())
        musicThread_.join();
    if (listThread_.joinable())
        listThread_.join();
    factsTicket_ = -1;
    factsPool_.clear();
    discPool_.clear();
    // The pools wait for their running jobs as they go; sink_ goes after both threads ended.
}

// Taking and releasing requestLock_ before notifying ensures a waiter that has just checked its
// predicate is already waiting, so the wake cannot fall between its check and its wait.
void AudioEngine::wake()
{
    {
        std::lock_guard lock(requestLock_);
    }
    requestCond_.notify_all();
}

// Shared body of the play calls. It clears every request kind and lets fill set one, then drops
// any pending seek and any failure not yet reported. Incrementing playGeneration_ makes a running
// writeOut return false. playState_ becomes 1 after the lock is released, and then the music
// thread is woken.
template<typename Fill>
void AudioEngine::request(Fill fill)
{
    {
        std::lock_guard lock(requestLock_);
        reqSacd_ = false;
        reqDvdAudio_ = false;
        reqBluray_ = false;
        reqDsdFile_ = false;
        compareRequested = false;
        fill();
        seekRequest_ = -1;
        ++playGeneration_;
        trackFailedPending_ = false;
        outputLostPending_ = false;
    }
    playState_ = 1;
    wake();
}

void AudioEngine::play(const QString &filePath, qlonglong startMs, qlonglong endMs)
{
    request([&] {
        reqPath_ = filePath;
        reqStart_ = startMs;
        reqEnd_ = endMs;
        // Starting a file or DSD file empties the queue. The disc play calls leave it as it is.
        queuedFile_ = false;
        queuedSacd_ = false;
        queuedDvdAudio_ = false;
    });
}

void AudioEngine::playDsdFile(const QString &path)
{
    request([&] {
        reqPath_ = path;
        reqDsdFile_ = true;
        queuedFile_ = false;
        queuedSacd_ = false;
        queuedDvdAudio_ = false;
    });
}

void AudioEngine::playSacd(const QString &isoPath, int area, int track)
{
    request([&] {
        reqPath_ = isoPath;
        reqDiscPath_ = isoPath;
        reqSacd_ = true;
        reqArea_ = area;
        reqTrack_ = track;
    });
}

void AudioEngine::playDvdAudio(const QString &imagePath, int track)
{
    request([&] {
        reqPath_ = imagePath;
        reqDiscPath_ = imagePath;
        reqDvdAudio_ = true;
        reqArea_ = 0;
        reqTrack_ = track;
    });
}

void AudioEngine::playBluray(const QString &discPath, int record, int track)
{
    request([&] {
        reqPath_ = discPath;
        reqDiscPath_ = discPath;
        reqBluray_ = true;
        reqRecord_ = record;
        reqArea_ = 0;
        reqTrack_ = track;
    });
}

void AudioEngine::queueNext(const QString &path, qlonglong startMs, qlonglong endMs)
{
    // Text from outside (the window, a phone) may name a file on this computer and nothing else.
    if (!acceptsPlainPath(path)) {
        qInfo().noquote() << QStringLiteral("[audio] not a file on this computer, not queued: %1").arg(path);
        // A rejected path also clears the earlier queue entry, so that entry does not play in its
        // place.
        clearQueue();
        return;
    }
    std::lock_guard lock(requestLock_);
    // Marks the path as given from outside. queueNextBluray sets the flag true for the path it
    // builds itself.
    queuedBuiltByProgram_ = false;
    queuedPath_ = path;
    queuedStart_ = startMs;
    queuedEnd_ = endMs;
    queuedTake_ = Take{};
    queuedFile_ = true;
    queuedSacd_ = false;
    queuedDvdAudio_ = false;
}

void AudioEngine::queueNextDsdFile(const QString &path)
{
    if (!acceptsPlainPath(path)) {
        qInfo().noquote() << QStringLiteral("[audio] not a file on this computer, not queued: %1").arg(path);
        clearQueue();
        return;
    }
    std::lock_guard lock(requestLock_);
    queuedBuiltByProgram_ = false;
    queuedPath_ = path;
    queuedStart_ = 0;
    queuedEnd_ = -1;
    queuedTake_ = Take{};
    queuedTake_.dsdToPcm = true;
    queuedFile_ = true;
    queuedSacd_ = false;
    queuedDvdAudio_ = false;
}

// blurayTake works out the input and range before the lock is taken. On failure the reason is
// logged and the queue cleared.
void AudioEngine::queueNextBluray(const QString &discPath, int record, int track)
{
    QString input;
    qint64 start = 0;
    qint64 end = -1;
    Take take;
    QString why;
    if (!blurayTake(discPath, record, track, &input, &start, &end, &take, &why)) {
        qInfo().noquote() << QStringLiteral("[audio] Blu-ray track %1 of record %2 not queued: %3 · %4")
                                 .arg(track)
                                 .arg(record)
                                 .arg(why, discPath);
        clearQueue();
        return;
    }
    std::lock_guard lock(requestLock_);
    queuedPath_ = input;
    queuedStart_ = start;
    queuedEnd_ = end;
    queuedTake_ = std::move(take);
    queuedBuiltByProgram_ = true;
    queuedFile_ = true;
    queuedSacd_ = false;
    queuedDvdAudio_ = false;
}

void AudioEngine::queueNextSacd(const QString &isoPath, int area, int track)
{
    std::lock_guard lock(requestLock_);
    queuedSacdIso_ = isoPath;
    queuedSacdArea_ = area;
    queuedSacdTrack_ = track;
    // Queue kinds exclude each other: setting one clears the flags of the others.
    queuedSacd_ = true;
    queuedFile_ = false;
    queuedDvdAudio_ = false;
}

void AudioEngine::queueNextDvdAudio(const QString &imagePath, int track)
{
    std::lock_guard lock(requestLock_);
    queuedDvdAudioImage_ = imagePath;
    queuedDvdAudioTrack_ = track;
    queuedDvdAudio_ = true;
    queuedFile_ = false;
    queuedSacd_ = false;
}

void AudioEngine::clearQueue()
{
    std::lock_guard lock(requestLock_);
    queuedFile_ = false;
    queuedSacd_ = false;
    queuedDvdAudio_ = false;
}

// Only a playing engine (1) becomes paused (2); in any other state playState_ is left alone.
void AudioEngine::pause()
{
    int playing = 1;
    playState_.compare_exchange_strong(playing, 2);
}

// Only a paused engine resumes, and only then is the music thread woken.
void AudioEngine::resume()
{
    int paused = 2;
    if (playState_.compare_exchange_strong(paused, 1))
        wake();
}

// Clears the request and bumps the generation, so the running track's writeOut returns false and
// musicLoop waits again.
void AudioEngine::stop()
{
    playState_ = 0;
    {
        std::lock_guard lock(requestLock_);
        // A comparison not yet taken ends here; one that plays reports its own stop.
        if (compareRequested && !reqPath_.isEmpty())
            compareStoppedPending_ = true;
        reqPath_.clear();
        compareRequested = false;
        seekRequest_ = -1;
        ++playGeneration_;
        trackFailedPending_ = false;
        outputLostPending_ = false;
    }
    requestCond_.notify_all();
}

void AudioEngine::seek(qlonglong ms)
{
    // Clamped to fit the low 32 bits of the packed request.
    const qint64 target = std::clamp<qint64>(ms, 0, 2147483647);
    const auto generation = static_cast<quint32>(playGeneration_.load());
    // Packs the low 32 bits of the current generation above the target, so a seek made for an
    // earlier track can be told apart. Example: generation 3 and 5000 ms give (3 << 32) | 5000.
    seekRequest_.exchange(static_cast<qint64>((static_cast<quint64>(generation) << 32) | static_cast<quint64>(target)));
    wake();
    // The window shows the new place before the music gets there.
    position_ = target;
    Q_EMIT positionChanged();
}

// Returns the files in use: the current one and a queued plain file, without duplicates, and none
// when stopped.
QStringList AudioEngine::openFiles()
{
    std::lock_guard lock(requestLock_);
    QStringList files;
    if (playState_ == 0)
        return files;
    if (!openFile_.isEmpty())
        files.append(openFile_);
    if (queuedFile_ && !queuedPath_.isEmpty() && !files.contains(queuedPath_))
        files.append(queuedPath_);
    return files;
}

qlonglong AudioEngine::xruns() const
{
    return underruns_.load();
}

qlonglong AudioEngine::tapFrames() const
{
    return tapFrameCount.load();
}

void AudioEngine::setTapEnabled(bool on)
{
    tap_.enabled = on;
}

bool AudioEngine::acceptsPlainPath(const QString &path)
{
    return quenlet::isPlainLocalFile(path) && !quenlet::isDvdaLpcmAddress(path);
}

// Copies the text while holding requestLock_, so a reader never sees a string the music thread is
// assigning at that moment.
QString AudioEngine::textUnderLock(const QString &text) const
{
    std::lock_guard lock(requestLock_);
    return text;
}

QString AudioEngine::formatInfo() const
{
    return textUnderLock(formatInfo_);
}

QString AudioEngine::fmtRate() const
{
    return textUnderLock(fmtRate_);
}

QString AudioEngine::fmtEnc() const
{
    return textUnderLock(fmtEnc_);
}

QString AudioEngine::fmtChan() const
{
    return textUnderLock(fmtChan_);
}

QString AudioEngine::fmtPath() const
{
    return textUnderLock(fmtPath_);
}

bool AudioEngine::dopFirstTime() const
{
    std::lock_guard lock(requestLock_);
    return dopFirstSeen_ && fmtPath_ == QLatin1String("DoP");
}

QString AudioEngine::fmtCodec() const
{
    return textUnderLock(fmtCodec_);
}

bool AudioEngine::fmtLossy() const
{
    std::lock_guard lock(requestLock_);
    return fmtLossy_;
}

QString AudioEngine::currentDevice() const
{
    return textUnderLock(deviceId_);
}

QString AudioEngine::dopQuestion() const
{
    return textUnderLock(dopQuestionName_);
}

bool AudioEngine::nativeDsdPossible() const
{
    return sink_ && sink_->canNativeDsd();
}

// Ignored when a newer request has replaced the failed one. Otherwise it puts the failure text in
// the status, stops, and raises trackFailed when skip is set or outputLost when not, for tick to
// emit.
void AudioEngine::reportFailure(const QString &text, bool skip, int generation)
{
    std::lock_guard lock(requestLock_);
    if (generation != playGeneration_.load())
        return;
    qWarning().noquote() << QStringLiteral("[audio] cannot play (%1): %2")
                                .arg(skip ? QStringLiteral("skip") : QStringLiteral("stop"), text);
    formatInfo_ = text;
    fmtRate_.clear();
    fmtEnc_.clear();
    fmtChan_.clear();
    fmtPath_.clear();
    fmtCodec_.clear();
    fmtLossy_ = false;
    bitPerfect_ = false;
    statusLevel_ = 2;
    volumeKeysSet_ = false;
    statusChangedPending_ = true;
    playState_ = 0;
    if (skip)
        trackFailedPending_ = true;
    else
        outputLostPending_ = true;
}

// Pushes count frames to the sink, looping on partial takes. It returns false when quitting, when
// the generation changes, or when the sink reports the output lost (outputBroke_). Each 0 from
// write counts as an underrun. From the eighth consecutive 0 on, every retry first sleeps 2 ms.
bool AudioEngine::writeOut(const void *frames, int count, int frameBytes, int generation)
{
    QString learntId;
    quenlet::AudioSink::Caps learnt;
    // Capabilities the sink learnt while opening are stored before writing.
    if (sink_->takeCapsUpdate(&learntId, &learnt) && !learntId.isEmpty())
        storeCaps(learntId, learnt);
    const auto *bytes = static_cast<const char *>(frames);
    int retries = 0;
    while (count > 0) {
        if (quitting_ || playGeneration_.load() != generation)
            return false;
        const int taken = sink_->write(bytes, count);
        if (taken < 0) {
            outputBroke_ = true;
            return false;
        }
        const int64_t now = steadyNs();
        if (taken > 0) {
            lastWriteNs_ = now;
            if (stallMs_ > 0) {
                qWarning().noquote() << QStringLiteral("[audio] the sound stopped for ~%1 ms (underrun %2): the music "
                                                       "did not arrive in time, a slow disk or network")
                                            .arg(stallMs_)
                                            .arg(underruns_.load());
                stallMs_ = 0;
            }
            bytes += static_cast<ptrdiff_t>(taken) * frameBytes;
            count -= taken;
            retries = 0;
            continue;
        }
        ++underruns_;
        if (retries == 0) {
            // A stall is measured at most once per 2 s, as the time since the last accepted
            // frames, and logged on the next accepted write. Example: last write at t and a 0 at t
            // + 350 ms give stallMs_ 350.
            if (lastWriteNs_ != 0 && now - lastStallNs_ > 2000000000) {
                lastStallNs_ = now;
                stallMs_ = (now - lastWriteNs_) / 1000000;
            }
            retries = 1;
            continue;
        }
        if (++retries >= 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits for quit, a caps probe or a playable request, and a waiting request goes before the probe.
// The request is copied into TakenRequest and reqPath_ cleared under the lock, so runRequest works
// on its own copy while the GUI can post the next one.
void AudioEngine::musicLoop()
{
    reserveCrashStack();
    quenlet::desktop::raiseMusicThreadPriority();
    while (!quitting_) {
        std::unique_lock lock(requestLock_);
        requestCond_.wait(lock, [this] {
            return quitting_ || probeCapsFlag || (!reqPath_.isEmpty() && playState_ == 1);
        });
        if (quitting_)
            return;
        const bool requestWaits = !reqPath_.isEmpty() && playState_ == 1;
        if (probeCapsFlag && !requestWaits) {
            // Learn what the chosen output can play while nothing plays.
            probeCapsFlag = false;
            const QString id = deviceId_;
            lock.unlock();
            const quenlet::AudioSink::Caps caps = sink_->probeCaps(id);
            if (caps.ok)
                storeCaps(id, caps);
            else
                qInfo().noquote() << QStringLiteral("[caps] %1 busy or absent now — will learn it at the next play")
                                         .arg(id);
            continue;
        }
        TakenRequest taken;
        taken.path = reqPath_;
        taken.start = reqStart_;
        taken.end = reqEnd_;
        taken.sacd = reqSacd_;
        taken.dvdAudio = reqDvdAudio_;
        taken.bluray = reqBluray_;
        taken.dsdFile = reqDsdFile_;
        taken.compare = compareRequested;
        taken.record = reqRecord_;
        taken.discPath = reqDiscPath_;
        taken.area = reqArea_;
        taken.track = reqTrack_;
        if (taken.compare) {
            compareStarting = true;
            taken.compareRate = compareRate;
            taken.compareFromMs = compareFromMs;
            // The sources move into the copy. compareStarting stays true until runRequest finishes
            // the comparison.
            taken.compareSources = std::move(compareSources);
            compareSources.clear();
        }
        reqPath_.clear();
        openFile_ = taken.sacd || taken.dvdAudio || taken.bluray ? taken.discPath : taken.path;
        // Read under the same lock as the request, so it belongs to this request; a later play or
        // stop changes it.
        const int generation = playGeneration_;
        lock.unlock();
        outputBroke_ = false;
        runRequest(taken, generation);
    }
}

void AudioEngine::runRequest(const TakenRequest &taken, int generation)
{
    // In this precedence: compare, SACD, DVD-Audio, Blu-ray, DSD file, and decodeAndPlay for
    // everything else.
    if (taken.compare) {
        decodeAndPlayCompare(taken.compareSources, taken.compareRate, taken.compareFromMs, generation);
        compareStarting = false;
        return;
    }
    if (taken.sacd)
        decodeAndPlaySacd(taken.discPath, taken.area, taken.track, generation);
    else if (taken.dvdAudio)
        decodeAndPlayDvdAudio(taken.discPath, taken.track, generation);
    else if (taken.bluray)
        decodeAndPlayBluray(taken.discPath, taken.record, taken.track, generation);
    else if (taken.dsdFile)
        decodeAndPlayDsdFile(taken.path, generation);
    else
        decodeAndPlay(taken.path, taken.start, taken.end, Take{}, generation, false);
}

// Runs on the GUI thread every 200 ms. It emits positionChanged and reports changes of playing
// state, duration and status. Each pending flag set by another thread becomes its signal, cleared
// with exchange so it is emitted once.
void AudioEngine::tick()
{
    Q_EMIT positionChanged();
    const int state = playState_.load();
    const int generation = playGeneration_.load();
    if (generation != shownGeneration_) {
        shownGeneration_ = generation;
        goodNoted_ = false;
    }
    // The device is noted good once per generation, after more than 400 ms have played.
    if (state == 1 && !goodNoted_ && position_.load() > 400) {
        noteDeviceGood();
        goodNoted_ = true;
    }
    if ((state == 1) != shownPlaying_) {
        shownPlaying_ = state == 1;
        Q_EMIT playingChanged();
    }
    const qint64 length = duration_.load();
    if (length != shownDuration_) {
        shownDuration_ = length;
        Q_EMIT durationChanged();
    }
    if (statusChangedPending_.exchange(false))
        Q_EMIT statusChanged();
    if (trackFinishedPending_.exchange(false)) {
        Q_EMIT playingChanged();
        Q_EMIT trackFinished();
    }
    if (compareFinishedPending_.exchange(false)) {
        Q_EMIT playingChanged();
        Q_EMIT compareFinished();
    }
    if (compareStoppedPending_.exchange(false))
        Q_EMIT compareStopped();
    if (trackFailedPending_.exchange(false)) {
        Q_EMIT playingChanged();
        Q_EMIT trackFailed();
    }
    if (outputLostPending_.exchange(false)) {
        Q_EMIT playingChanged();
        Q_EMIT outputLost();
    }
}
