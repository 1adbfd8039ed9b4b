#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quenlet {

// The playback engine's only view of a sound device. The engine owns one, made by create(), and
// never sees a platform type. Threads: listDevices, supportsChannels and probeCaps may run on any
// thread, also while the music thread works the open output; canNativeDsd is read on the GUI
// thread; everything else belongs to the engine's music thread (close also to the engine's
// destructor once that thread has ended). No operation throws: failures come back as Failed, -1,
// false or empty answers, and ok false, with the details in the log under "[audio]".
class AudioSink
{
public:
    // One output as the window lists it. id "default" is the system default (shared) output.
    struct Device
    {
        QString id;
        QString name;
        QString category; // "primary" or "other" (shown only when all outputs are asked for)
        QString route;    // default entry: where the system default leads; else empty
        QString note;     // short description for the listener, or empty
    };

    // A stream format. Samples are little-endian signed integers, interleaved; a 32-bit sample
    // with 24 valid bits holds them in its top three bytes. For native DSD (kind 1) rate is the DSD
    // bit rate / 32, bits and validBits are 0, and each sample is a 32-bit word of DSD bytes in the
    // order they are heard.
    struct Format
    {
        uint32_t kind = 0; // 0 PCM, 1 native DSD
        int32_t rate = 44100;
        int32_t channels = 2;
        int32_t bits = 32;      // 16 or 32 (below 17 counts as 16)
        int32_t validBits = 0;  // 0: all of bits
        bool dop = false;       // DSD over PCM (kind 0, bits 32, validBits 24)
    };

    // Rates an output takes exclusively, each list ascending without duplicates.
    struct RateSets
    {
        std::vector<int32_t> p16; // in a 16-bit container
        std::vector<int32_t> p32; // in a 24- or 32-bit container
        std::vector<int32_t> dsd; // native DSD word rates (DSD bit rate / 32)
    };
    using RateMap = std::map<int, RateSets>; // by channel count

    // What an output can play. Copies share `rates`; it is never changed once built, so a writer
    // makes a new map.
    struct Caps
    {
        bool ok = false;      // false: nothing is known, ask again later
        bool shared = false;  // only through the system mixer
        int32_t maxChannels = 0;
        std::shared_ptr<const RateMap> rates; // null when nothing is known
    };

    // For a stream open through the system mixer.
    struct VolumeState
    {
        int32_t mixRate = 0;    // 0 unknown
        bool untouched = true;  // no volume stands between the stream and the device
        bool known = false;
    };

    enum OpenResult : int32_t { Exclusive = 0, Shared = 2, Failed = 3 };

    AudioSink() = default;
    virtual ~AudioSink();
    AudioSink(const AudioSink &) = delete;
    AudioSink &operator=(const AudioSink &) = delete;

    // Every output that can be opened, the default entry first. keepVisibleId never lands in
    // category "other".
    virtual QList<Device> listDevices(const QString &keepVisibleId) = 0;
    // Whether the output opens with that many channels.
    virtual bool supportsChannels(const QString &id, int32_t channels) = 0;
    // Probes the output's exclusive formats; slow, never on the GUI thread.
    virtual Caps probeCaps(const QString &id) = 0;
    // True once after an open learned something: the output's id and its new answer (either
    // pointer may be null).
    virtual bool takeCapsUpdate(QString *id, Caps *caps) = 0;
    // Closes what was open, then opens the output for the format. exclusiveOnly: give up rather
    // than go through the system mixer. Returns an OpenResult.
    virtual int32_t open(const QString &id, const Format &format, bool exclusiveOnly) = 0;
    // The format to write: channels as requested, bits 16 only for a 16-bit device, validBits of
    // the device's container (0 when all 32). Before the first open: PCM 44100 Hz, 2 ch, 32 bits.
    virtual Format format() const = 0;
    // Hands over up to count frames; returns the frames taken (1..count), 0 once per dry spell of
    // the device or while stopping, -1 when not open or lost. Blocks while the buffer is full,
    // re-checking at least every 200 ms.
    virtual int32_t write(const void *frames, int32_t count) = 0;
    // The buffer length the next open aims at, microseconds; 0 for the sink's own choice.
    virtual void setBufferMicros(int32_t micros) = 0;
    virtual VolumeState volumeState() = 0;
    // After a Shared open: whether the system default was opened instead of the requested output.
    virtual bool fallsBackToDefault() const;
    // After a Failed open: whether another program holds the output, and its name when known
    // ("sound-server" for the system's own sound service).
    virtual bool heldByOther() const = 0;
    virtual QString holderName() const = 0;
    // Exclusive streams: the device's volume, 0 muted, the percentage below 100, -1 at full scale,
    // unknown, or not exclusive.
    virtual int32_t endpointVolumePercent() = 0;
    virtual bool monoOnBothChannels() const = 0;
    // Whether native DSD (kind 1) can ever play.
    virtual bool canNativeDsd() const;
    // How far, in ms, real time has run ahead of the music the output has played since it started:
    // time the device stalled or played padding because the music came late. 0 when not running.
    virtual int64_t lostMs() { return 0; }
    // Returns once what was written has played, the output is lost or it is being closed.
    virtual void drain() = 0;
    // Drops everything buffered and stops the device; the next write starts it again.
    virtual void reset() = 0;
    // Stops and releases everything; harmless when nothing is open.
    virtual void close() = 0;

    // The platform's output, with nothing open.
    static std::unique_ptr<AudioSink> create();
};

} // namespace quenlet
