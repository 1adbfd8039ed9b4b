// The moving half of the ALSA output: the ring the music thread fills, the render thread that
// feeds the device from it, and the operations that stop the flow.

#include "audio/alsa/alsasink.h"

#include "core/desktop/crashstack.h"
#include "core/desktop/realtime.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace quenlet {

namespace {

// DoP marker bytes. convertFrames and padFrames write them into the top byte of each device sample
// and switch to the other one on every frame.
constexpr uint8_t dopMarkerA = 0x05;
constexpr uint8_t dopMarkerB = 0xFA;
constexpr uint8_t dsdIdle = 0x69; // DSD silence pattern
// One second in nanoseconds. renderLoop compares steadyNs() minus lastProgressNs_ against it, so a
// started device that accepts no frames for longer ends the loop and marks the sink lost.
constexpr int64_t goneAfterNs = 1000000000; // a running device that takes nothing for 1 s is gone

// Uses the monotonic clock, so differences between stamps measure elapsed time even if the system
// clock is changed.
int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Any byte other than dopMarkerA maps to dopMarkerA, so a phase of 0 also yields dopMarkerA.
uint8_t otherMarker(uint8_t marker)
{
    return marker == dopMarkerA ? dopMarkerB : dopMarkerA;
}

} // namespace

// Called by the music thread. It copies up to count frames into the ring and returns how many it
// took. It returns 0 for a pending underrun notice or empty input, and -1 when the device is
// closed or lost. While the device runs and the ring is full it blocks on ringChanged_. Before the
// start, a full ring leads to startIfReady instead.
int32_t AlsaSink::write(const void *frames, int32_t count)
{
    if (!pcm_.isOpen() || lost_)
        return -1;
    // Each underrun notice raised by the render thread is handed back as exactly one 0 return. The
    // compare-exchange loop takes one notice at a time, so concurrent takers never push the count
    // below zero. AudioEngine::writeOut counts every such 0 as an underrun.
    int notices = underrunNotices_.load();
    while (notices > 0) {
        if (underrunNotices_.compare_exchange_weak(notices, notices - 1))
            return 0;
    }
    if (count <= 0 || !frames)
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(frames);
    const size_t ringBytes = ring_.size();
    int32_t taken = 0;
    {
        std::unique_lock lock(ringLock_);
        for (;;) {
            if (lost_)
                return -1;
            if (stopping_)
                break;
            // Free space in whole frames. Example: ringFrames_ 8192, ringFrameBytes_ 8 and
            // filledBytes_ 32768 give 8192 - 4096 = 4096 frames of room.
            const size_t room = ringFrames_ - filledBytes_ / static_cast<size_t>(ringFrameBytes_);
            if (room > 0) {
                // Takes only what fits, so a call may accept fewer frames than offered and the
                // caller loops on the rest.
                const size_t n = std::min(static_cast<size_t>(count), room);
                size_t length = n * static_cast<size_t>(ringFrameBytes_);
                // The write position is readPos_ plus the filled bytes, wrapped. The copy splits
                // in two when it crosses the ring's end. Example: ring 1000 bytes, readPos_ 900,
                // filled 50, length 100 give at 950, then 50 bytes at the end and 50 at the start.
                size_t at = (readPos_ + filledBytes_) % ringBytes;
                const size_t first = std::min(length, ringBytes - at);
                std::memcpy(ring_.data() + at, bytes, first);
                if (length > first)
                    std::memcpy(ring_.data(), bytes + first, length - first);
                filledBytes_ += length;
                taken = static_cast<int32_t>(n);
                break;
            }
            // The ring is full but the device has not started. The lock is dropped because
            // startIfReady takes deviceLock_ and then ringLock_, and calling it with ringLock_
            // held would reverse that order. If the start succeeded, the prefill freed room and
            // the loop retries; otherwise 0 frames are taken.
            if (!started_) {
                lock.unlock();
                startIfReady();
                lock.lock();
                if (started_ && !lost_)
                    continue;
                break;
            }
            // The bounded wait re-checks lost_ and stopping_ at least every 200 ms even without a
            // notification.
            ringChanged_.wait_for(lock, std::chrono::milliseconds(200));
        }
    }
    if (lost_)
        return -1;
    // Runs after every write, so the device starts as soon as the ring holds enough, even when
    // this write did not fill it.
    startIfReady();
    return taken;
}

void AlsaSink::wakeRender()
{
    if (wakeFd_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

// Starts the device once the ring holds two device buffers. It prefills under deviceLock_, starts
// the device, stamps the clocks and wakes the render thread. started_ is checked again under
// deviceLock_ so that only one caller performs the start.
void AlsaSink::startIfReady()
{
    if (started_ || lost_ || !pcm_.isOpen())
        return;
    std::lock_guard device(deviceLock_);
    if (started_)
        return;
    size_t filled = 0;
    {
        std::lock_guard ring(ringLock_);
        filled = filledBytes_ / static_cast<size_t>(ringFrameBytes_);
    }
    // Example: bufferFrames_ 4096 needs 8192 frames queued. At most one buffer goes to the
    // prefill, and the rest stays in the ring for the render thread's first turns.
    if (filled < 2 * bufferFrames_)
        return;
    const long avail = pcm_.avail();
    const bool prefilled = avail >= 0 && fillDevice(std::min<unsigned long>(static_cast<unsigned long>(avail),
                                                                            bufferFrames_),
                                                    true);
    // A failed prefill or start marks the sink lost and wakes any writer blocked on ringChanged_,
    // so write returns -1.
    if (!prefilled || pcm_.start() < 0) {
        lost_ = true;
        std::lock_guard ring(ringLock_);
        ringChanged_.notify_all();
        return;
    }
    // Both stamps take the same instant. lastProgressNs_ feeds the stall check and startedNs_ the
    // elapsed side of lostMs.
    lastProgressNs_ = steadyNs();
    startedNs_ = lastProgressNs_;
    started_ = true;
    // Until started_ is set the render thread watches only the wake descriptor. This wakes it so
    // it adds the device's descriptors.
    wakeRender();
}

// Moves frames from readPos_ into out in the device's layout. The caller holds ringLock_ and has
// checked that enough frames are filled. There are three layouts: a straight copy, a byte reversal
// inside each 32-bit word for native DSD in DsdU32Le, or the top deviceSampleBytes_ bytes of each
// wider little-endian ring sample.
void AlsaSink::convertFrames(uint8_t *out, unsigned long frames)
{
    const size_t ringBytes = ring_.size();
    const int deviceFrameBytes = deviceChannels_ * deviceSampleBytes_;
    const bool reverseWords = nativeDsd_ && deviceContainer_ == alsa::Container::DsdU32Le;
    const bool plainCopy = !reverseWords && deviceSampleBytes_ == ringSampleBytes_ && !monoOnBoth_;
    // The number of low bytes dropped from each ring sample. Example: 4-byte ring samples into a
    // 3-byte device give skip 1, so bytes 1 to 3 are copied.
    const int skip = ringSampleBytes_ - deviceSampleBytes_;
    for (unsigned long f = 0; f < frames; ++f) {
        const uint8_t *src = ring_.data() + readPos_;
        uint8_t *dst = out + f * static_cast<unsigned long>(deviceFrameBytes);
        if (plainCopy) {
            std::memcpy(dst, src, static_cast<size_t>(ringFrameBytes_));
        } else if (reverseWords) {
            for (int j = 0; j < deviceChannels_; ++j) {
                for (int k = 0; k < 4; ++k)
                    dst[j * 4 + k] = src[j * 4 + 3 - k];
            }
        } else {
            // The top bytes of each little-endian sample; a mono sample feeds both channels.
            for (int j = 0; j < deviceChannels_; ++j) {
                const uint8_t *sample = src + (monoOnBoth_ ? 0 : j) * ringSampleBytes_;
                std::memcpy(dst + j * deviceSampleBytes_, sample + skip, static_cast<size_t>(deviceSampleBytes_));
            }
        }
        // When the ring frame's top byte is a DoP marker, every device sample gets the marker that
        // continues the running alternation, not the source's own. A track starting on the other
        // phase therefore keeps the sequence unbroken. A frame without a marker resets the phase
        // to 0.
        if (dop_) {
            const uint8_t top = src[ringSampleBytes_ - 1];
            if (top == dopMarkerA || top == dopMarkerB) {
                // The markers on the wire alternate without a break, across track changes and dry spells.
                const uint8_t marker = dopPhase_ ? dopPhase_ : top;
                for (int j = 0; j < deviceChannels_; ++j)
                    dst[j * deviceSampleBytes_ + deviceSampleBytes_ - 1] = marker;
                dopPhase_ = otherMarker(marker);
            } else {
                dopPhase_ = 0;
            }
        }
        readPos_ = (readPos_ + static_cast<size_t>(ringFrameBytes_)) % ringBytes;
    }
}

// Writes silence when the ring runs short. Native DSD gets the idle byte everywhere, and PCM, or
// DoP with no sequence running, gets zeros. Otherwise each frame holds idle DSD bytes under the
// continuing marker alternation, so the markers run on through the gap.
void AlsaSink::padFrames(uint8_t *out, unsigned long frames)
{
    const size_t deviceFrameBytes = static_cast<size_t>(deviceChannels_ * deviceSampleBytes_);
    if (nativeDsd_) {
        std::memset(out, dsdIdle, frames * deviceFrameBytes);
        return;
    }
    if (!dop_ || dopPhase_ == 0) {
        std::memset(out, 0, frames * deviceFrameBytes);
        return;
    }
    for (unsigned long f = 0; f < frames; ++f) {
        uint8_t *frame = out + f * deviceFrameBytes;
        for (int j = 0; j < deviceChannels_; ++j) {
            uint8_t *sample = frame + j * deviceSampleBytes_;
            int at = 0;
            // In a 4-byte sample the lowest byte is a zero pad. The two idle bytes follow, and the
            // marker lands in the top byte for both 3-byte and 4-byte containers.
            if (deviceSampleBytes_ == 4)
                sample[at++] = 0x00;
            sample[at++] = dsdIdle;
            sample[at++] = dsdIdle;
            sample[at] = dopPhase_;
        }
        dopPhase_ = otherMarker(dopPhase_);
    }
}

// Writes up to frames frames to the device. A new batch is converted from the ring only after the
// previous one is fully written, and a short batch is padded to the requested size. It returns
// false when recovery fails or deviceGone judges the device gone, and true otherwise, including on
// -EAGAIN. A prefill runs before the start, so its shortfall is not reported as an underrun.
bool AlsaSink::fillDevice(unsigned long frames, bool prefill)
{
    frames = std::min(frames, bufferFrames_);
    if (frames == 0)
        return true;
    const size_t deviceFrameBytes = static_cast<size_t>(deviceChannels_ * deviceSampleBytes_);
    // A batch the device took only in part stays in deviceBuffer_ from pendingStart_ on.
    // Converting new ring data first would overwrite it, so while frames are pending the new
    // frames value is ignored.
    if (pendingFrames_ == 0) {
        unsigned long real = 0;
        {
            std::lock_guard ring(ringLock_);
            real = std::min<unsigned long>(frames, filledBytes_ / static_cast<size_t>(ringFrameBytes_));
            convertFrames(deviceBuffer_.data(), real);
            // Ring space is freed and writers are woken as soon as the frames are converted,
            // before the device accepts them.
            filledBytes_ -= real * static_cast<size_t>(ringFrameBytes_);
            ringChanged_.notify_all();
        }
        if (real < frames) {
            padFrames(deviceBuffer_.data() + real * deviceFrameBytes, frames - real);
            paddedFrames_ += static_cast<int64_t>(frames - real);
            // One notice per dry spell. inUnderrun_ stays set until a batch is filled entirely
            // from the ring.
            if (!prefill && !inUnderrun_) {
                inUnderrun_ = true;
                ++underrunNotices_;
            }
        } else {
            inUnderrun_ = false;
        }
        pendingStart_ = 0;
        pendingFrames_ = frames;
        // The music frames sit at the front of the batch with the padding behind, so each accepted
        // chunk is charged to music first. Example: batch 1024 with 600 real frames; the device
        // takes 700, so realDone is 600 and 100 padding frames also go out.
        pendingReal_ = real;
    }
    unsigned long done = 0;
    unsigned long realDone = 0;
    while (pendingFrames_ > 0) {
        const long written = pcm_.write(deviceBuffer_.data() + pendingStart_ * deviceFrameBytes, pendingFrames_);
        if (written == -EAGAIN)
            break; // the device took less than it offered; the rest waits for the next turn
        if (written < 0) {
            if (written == -EPIPE || written == -ESTRPIPE)
                return recoverDevice(written);
            return !deviceGone(written);
        }
        const auto taken = static_cast<unsigned long>(written);
        const unsigned long realNow = std::min(pendingReal_, taken);
        pendingReal_ -= realNow;
        realDone += realNow;
        pendingStart_ += taken;
        pendingFrames_ -= taken;
        done += taken;
    }
    // audioEnd_ is the device frame count just past the last music frame, and drain waits until
    // the played count reaches it. Example: submittedFrames_ 10000 plus realDone 600 gives 10600.
    if (realDone > 0)
        audioEnd_ = submittedFrames_ + static_cast<int64_t>(realDone);
    submittedFrames_ += static_cast<int64_t>(done);
    // Each call that gets here clears the error streak counted by deviceGone.
    bufferErrors_ = 0;
    if (done > 0)
        lastProgressNs_ = steadyNs();
    return true;
}

// An error that alsa::isGone accepts ends playback at once. Other errors are tolerated until 50
// occur without a fillDevice call reaching its end in between.
bool AlsaSink::deviceGone(long err)
{
    if (alsa::isGone(static_cast<int>(err)))
        return true;
    if (++bufferErrors_ < 50)
        return false;
    qWarning().noquote() << QStringLiteral("[audio] the output keeps refusing its buffer %1 — taken as gone")
                                .arg(alsa::codeText(static_cast<int>(err)));
    return true;
}

bool AlsaSink::recoverDevice(long err)
{
    // The device ran dry under us (the render thread was late) or was suspended: the listener heard
    // a gap, so it counts as a dry spell; then the stream starts again from a full buffer.
    if (pcm_.recover(static_cast<int>(err)) < 0)
        return false;
    // Recovery raises the same once-per-dry-spell notice, so the music thread receives it as a 0
    // from write.
    if (!inUnderrun_) {
        inUnderrun_ = true;
        ++underrunNotices_;
    }
    const long avail = pcm_.avail();
    if (avail < 0)
        return false;
    // prefill is true, so a short refill here does not add a second notice.
    if (!fillDevice(std::min<unsigned long>(static_cast<unsigned long>(avail), bufferFrames_), true))
        return false;
    return pcm_.start() >= 0;
}

// The render thread's body. It polls the wake descriptor and, once the device is started, the
// device's descriptors, and on a ready event fills as many frames as avail reports. It ends on
// stopping_, a poll failure, an unrecoverable device or a stall past goneAfterNs; in all but the
// first case it sets lost_. The final notify wakes any writer or drain waiting on ringChanged_.
void AlsaSink::renderLoop()
{
    reserveCrashStack();
    desktop::raiseRenderThreadPriority();

    std::vector<pollfd> fds(1);
    fds[0] = pollfd{wakeFd_, POLLIN, 0};
    int pcmCount = 0;
    {
        // The device's descriptors are read once, under deviceLock_. If they cannot be read,
        // pcmCount stays 0 and only the wake descriptor is ever watched.
        std::lock_guard device(deviceLock_);
        pcmCount = std::max(0, pcm_.pollCount());
        fds.resize(1 + static_cast<size_t>(pcmCount));
        if (pcmCount > 0 && pcm_.pollDescriptors(fds.data() + 1, static_cast<unsigned>(pcmCount)) < 0)
            pcmCount = 0;
    }

    bool gone = false;
    while (!stopping_ && !gone) {
        const bool running = started_ && !lost_ && pcmCount > 0;
        // Before the start only the wake descriptor is watched, so device readiness does not wake
        // the loop. The 1000 ms timeout bounds each sleep.
        const nfds_t watched = running ? fds.size() : 1;
        for (pollfd &fd : fds)
            fd.revents = 0;
        const int ready = ::poll(fds.data(), watched, 1000);
        if (stopping_)
            break;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            gone = true;
            break;
        }
        // Reading empties the wake counter so the next poll can block again.
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
        }
        if (!running)
            continue;
        {
            std::lock_guard device(deviceLock_);
            // reset may have cleared started_ since the check above. continue releases the lock
            // and goes round again.
            if (!started_)
                continue;
            unsigned short events = 0;
            if (ready > 0 && pcm_.pollRevents(fds.data() + 1, static_cast<unsigned>(pcmCount), &events) >= 0
                && (events & (POLLOUT | POLLERR))) {
                const long avail = pcm_.avail();
                if (avail < 0) {
                    if (avail == -EPIPE || avail == -ESTRPIPE) {
                        if (!recoverDevice(avail))
                            gone = true;
                    } else if (deviceGone(avail)) {
                        gone = true;
                    }
                } else if (avail > 0) {
                    if (!fillDevice(static_cast<unsigned long>(avail), false))
                        gone = true;
                }
            }
            // Checked on timeouts as well, so a device that stops signalling is still caught.
            if (!gone && steadyNs() - lastProgressNs_ > goneAfterNs) {
                qWarning().noquote() << QStringLiteral("[audio] the output stopped answering — taken as gone");
                gone = true;
            }
        }
    }
    if (gone)
        lost_ = true;
    std::lock_guard ring(ringLock_);
    ringChanged_.notify_all();
}

// Sleeps up to ms milliseconds, returning early when stopping_ is set and ringChanged_ is
// notified.
void AlsaSink::pauseFor(int ms)
{
    std::unique_lock lock(ringLock_);
    ringChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

// Plays out what is queued. If the ring never reached the start threshold, it starts the device
// itself. It then waits up to 3 s for the ring to empty and checks the device delay for up to 300
// periods until the last music frame has played. Finally it lingers 100 ms.
void AlsaSink::drain()
{
    if (!pcm_.isOpen() || lost_)
        return;
    if (!started_) {
        std::lock_guard device(deviceLock_);
        if (!started_) {
            const long avail = pcm_.avail();
            const bool prefilled = avail >= 0
                                   && fillDevice(std::min<unsigned long>(static_cast<unsigned long>(avail),
                                                                         bufferFrames_),
                                                 true);
            if (!prefilled || pcm_.start() < 0) {
                lost_ = true;
                std::lock_guard ring(ringLock_);
                ringChanged_.notify_all();
                return;
            }
            lastProgressNs_ = steadyNs();
            startedNs_ = lastProgressNs_;
            started_ = true;
            wakeRender();
        }
    }
    {
        std::unique_lock lock(ringLock_);
        ringChanged_.wait_for(lock, std::chrono::seconds(3),
                              [this] { return filledBytes_ == 0 || lost_ || stopping_; });
    }
    const int rate = std::max(1, openedFormat_.rate);
    // Example: 1024-frame periods at 48000 Hz give 21 ms between checks.
    const int periodMs = static_cast<int>(periodFrames_ * 1000 / static_cast<unsigned long>(rate));
    for (int i = 0; i < 300; ++i) {
        if (lost_ || stopping_)
            break;
        long queued = 0;
        int err = 0;
        int64_t played = 0;
        int64_t end = 0;
        bool musicWaits = false;
        {
            std::lock_guard device(deviceLock_);
            err = pcm_.delay(&queued);
            // Frames written minus frames still queued in the device; reaching audioEnd_ means the
            // last music frame has left it.
            played = submittedFrames_ - queued;
            end = audioEnd_;
            musicWaits = pendingReal_ > 0; // refused once, not yet on the device
        }
        // Without a delay figure the end cannot be measured, so it waits about four periods and
        // gives up.
        if (err < 0) {
            if (!lost_) {
                qInfo().noquote() << QStringLiteral("[audio] drain: no device clock %1").arg(alsa::codeText(err));
                pauseFor(4 * periodMs + 4);
            }
            return;
        }
        if (played >= end && !musicWaits)
            break;
        pauseFor(periodMs + 1);
    }
    if (!lost_)
        pauseFor(100);
}

// The milliseconds the listener went without music since the start: wall time since startedNs_
// minus the playback time of the music frames already played. Example: 10 s elapsed and 470400
// music frames at 48000 Hz (9800 ms) give 200. It returns 0 when the device is closed, lost, not
// started or has no delay figure.
int64_t AlsaSink::lostMs()
{
    if (!pcm_.isOpen() || lost_)
        return 0;
    std::lock_guard device(deviceLock_);
    const int rate = openedFormat_.rate;
    long queued = 0;
    if (!started_ || rate <= 0 || pcm_.delay(&queued) < 0)
        return 0;
    // Padding still queued counts as played a little early: at most one device buffer.
    const int64_t music = submittedFrames_.load() - static_cast<int64_t>(queued) - paddedFrames_;
    const int64_t ms = (steadyNs() - startedNs_) / 1000000 - std::max<int64_t>(music, 0) * 1000 / rate;
    return std::max<int64_t>(ms, 0);
}

// Drops what the device holds and prepares it for a new start. Counters, the pending batch and the
// ring return to zero, so the next write begins a fresh prefill. deviceLock_ is taken before
// ringLock_, the same order startIfReady uses.
void AlsaSink::reset()
{
    if (!pcm_.isOpen())
        return;
    std::lock_guard device(deviceLock_);
    pcm_.drop();
    pcm_.prepare();
    submittedFrames_ = 0;
    paddedFrames_ = 0;
    audioEnd_ = 0;
    started_ = false;
    pendingFrames_ = pendingStart_ = pendingReal_ = 0;
    std::lock_guard ring(ringLock_);
    filledBytes_ = 0;
    readPos_ = 0;
    underrunNotices_ = 0;
    inUnderrun_ = false;
    dopPhase_ = 0;
    ringChanged_.notify_all();
}

// Sets stopping_, then wakes both a writer blocked on ringChanged_ and the render thread in poll,
// so join does not wait out a poll timeout.
void AlsaSink::stopRenderThread()
{
    if (!renderThread_.joinable())
        return;
    stopping_ = true;
    {
        std::lock_guard ring(ringLock_);
        ringChanged_.notify_all();
    }
    wakeRender();
    renderThread_.join();
}

// The render thread is joined before pcm_ is dropped and closed, since the thread uses pcm_ until
// it exits. Swapping with empty vectors releases the buffers' memory, not just their contents.
void AlsaSink::close()
{
    stopRenderThread();
    if (pcm_.isOpen()) {
        pcm_.drop();
        pcm_.close();
    }
    started_ = false;
    stopping_ = false;
    monoOnBoth_ = false;
    deviceId_.clear();
    std::vector<uint8_t>().swap(ring_);
    std::vector<uint8_t>().swap(deviceBuffer_);
    pendingFrames_ = pendingStart_ = pendingReal_ = 0;
    filledBytes_ = 0;
    readPos_ = 0;
}

} // namespace quenlet
