#pragma once

#include "audio/alsa/alsa.h"
#include "audio/audiosink.h"

#include <QHash>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlet {

// The ALSA output. Device ids are ALSA PCM names: "default" is the system default, opened shared
// (through the sound server, with ALSA's conversions); any other name is opened directly with no
// conversion at all, which on a hw: device means exclusive, bit-perfect use. When that fails and
// the caller allows it, the stream goes to "default" instead (fallsBackToDefault answers true).
//
// The music thread writes into a ring; a render thread of the sink's own moves frames from the
// ring to the device one period at a time, converting the container where the device's differs,
// re-stamping DoP markers, and padding with silence (or DoP idle) when the ring runs dry.
//
// Threads: the music thread owns the open stream (pcm_, the setup members, the ring set-up);
// renderThread_ runs renderLoop. deviceLock_ guards every call on pcm_ once the render thread
// runs, the start and the device buffer; ringLock_ guards ring_, readPos_ and filledBytes_; when
// both are taken deviceLock_ comes first. capsLock_ guards knownCaps_ (any thread). The pending
// capability update belongs to the music thread.
class AlsaSink final : public AudioSink
{
public:
    AlsaSink();
    ~AlsaSink() override;

    QList<Device> listDevices(const QString &keepVisibleId) override;
    bool supportsChannels(const QString &id, int32_t channels) override;
    Caps probeCaps(const QString &id) override;
    bool takeCapsUpdate(QString *id, Caps *caps) override;
    int32_t open(const QString &id, const Format &format, bool exclusiveOnly) override;
    Format format() const override;
    int32_t write(const void *frames, int32_t count) override;
    void setBufferMicros(int32_t micros) override;
    VolumeState volumeState() override;
    bool fallsBackToDefault() const override;
    bool heldByOther() const override;
    QString holderName() const override;
    int32_t endpointVolumePercent() override;
    bool monoOnBothChannels() const override;
    bool canNativeDsd() const override;
    int64_t lostMs() override;
    void drain() override;
    void reset() override;
    void close() override;

    // The list entry of one card device (HDMI of a card that is not USB goes to "other" unless it
    // is keepVisibleId).
    static Device cardEntry(const alsa::CardPcm &pcm, const QString &keepVisibleId);

    // What the render side is doing, for the log and for tests.
    bool running() const { return started_.load(); }
    bool isLost() const { return lost_.load(); }
    int64_t submittedFrames() const { return submittedFrames_.load(); }
    uint32_t bufferFrames() const { return static_cast<uint32_t>(bufferFrames_); }
    uint32_t ringCapacity() const { return static_cast<uint32_t>(ringFrames_); }

private:
    // Opens `id` without conversion, trying again while it is busy (7 attempts, 50 ms apart).
    int openDirect(const QString &id);
    // One exclusive try of a container on the open pcm_; records the set-up on success.
    int tryContainer(alsa::Container container, int channels, unsigned rate);
    void learnFromOpen(const QString &id);
    // After a busy answer from `name`: held by another program, and by whom when the kernel says.
    void noteHolder(const QString &name, int err);
    unsigned deviceBufferMicros() const;

    // Render side (alsasink_render.cpp).
    void startIfReady();
    bool fillDevice(unsigned long frames, bool prefill);
    void convertFrames(uint8_t *out, unsigned long frames);
    void padFrames(uint8_t *out, unsigned long frames);
    bool deviceGone(long err);
    bool recoverDevice(long err);
    void renderLoop();
    void wakeRender();
    void stopRenderThread();
    // Waits on ringChanged_ for ms, ending early when stopping_ is set.
    void pauseFor(int ms);

    // The open stream.
    alsa::Pcm pcm_;
    bool exclusive_ = false;
    unsigned long bufferFrames_ = 0;
    unsigned long periodFrames_ = 0;
    alsa::Container deviceContainer_ = alsa::Container::S32;
    int deviceSampleBytes_ = 4;
    int deviceChannels_ = 2;
    bool monoOnBoth_ = false;
    Format openedFormat_;
    QString deviceId_;
    bool inUseByOther_ = false;
    QString holder_;
    bool fellBack_ = false;
    int cardIndex_ = -1;
    std::vector<uint8_t> deviceBuffer_; // one device buffer, converted (render thread)
    // Converted frames the device has not taken yet (it answered "try again"): they go first on
    // the next turn. pendingReal_ of them, at their front, are music rather than padding.
    unsigned long pendingStart_ = 0;
    unsigned long pendingFrames_ = 0;
    unsigned long pendingReal_ = 0;
    int wakeFd_ = -1;                   // eventfd: wakes the render thread's poll
    std::thread renderThread_;

    // The ring, in the caller's layout.
    int ringSampleBytes_ = 4;
    int ringChannels_ = 2;
    int ringFrameBytes_ = 8;
    size_t ringFrames_ = 0;
    std::vector<uint8_t> ring_;
    size_t readPos_ = 0;
    size_t filledBytes_ = 0;
    std::mutex ringLock_;
    std::condition_variable ringChanged_;
    bool dop_ = false;
    bool nativeDsd_ = false;
    uint8_t dopPhase_ = 0; // marker the next DoP frame carries; 0 when no sequence runs

    // Render state.
    std::mutex deviceLock_;
    std::atomic_bool started_{false};
    std::atomic_bool lost_{false};
    std::atomic_bool stopping_{false};
    std::atomic_int underrunNotices_{0};
    bool inUnderrun_ = false;
    std::atomic<int64_t> submittedFrames_{0};
    int64_t paddedFrames_ = 0; // padding handed to the device since the last reset (deviceLock_)
    int64_t startedNs_ = 0;    // when the device last started from a reset (deviceLock_)
    std::atomic<int64_t> audioEnd_{0};
    std::atomic<int64_t> lastProgressNs_{0};
    int bufferErrors_ = 0;

    int32_t bufferMicros_ = 0;

    // Capability memory.
    mutable std::mutex capsLock_;
    QHash<QString, Caps> knownCaps_;
    QString pendingId_;
    Caps pendingCaps_;
    bool pendingFlag_ = false;
};

} // namespace quenlet
