/*
 * Sets up the ALSA output: lists devices, probes a device's channel counts, containers and rates,
 * opens a stream, sizes the ring and device buffer, and starts the render thread. open tries the
 * named device without conversion first, retrying while busy, then each container. Unless
 * exclusive use is required, it falls back to the shared system default. Probe results and what
 * each exclusive open learns are cached in knownCaps_ under capsLock_. learnFromOpen leaves one
 * pending update that takeCapsUpdate hands out once. open always closes the previous stream and
 * resets the ring and render state before the new render thread starts, so that thread sees a
 * complete set-up.
 */
#include "audio/alsa/alsasink.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/eventfd.h>
#include <unistd.h>

namespace quenlet {

namespace {

// The system default's id: probeCaps, supportsChannels and open never open it without conversion
// and treat it as shared.
const QString defaultId = QStringLiteral("default");

// supportsChannels also walks these to tell a device that plays exclusively, only not with the
// asked count, from one that does not open at all.
constexpr int probeChannels[] = {1, 2, 4, 6, 8};
constexpr int probeRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
// DSD word rates (DSD bit rate / 32): DSD64 to DSD1024.
constexpr int probeDsdRates[] = {88200, 176400, 352800, 705600, 1411200};

// Used when bufferMicros_ is 0; otherwise deviceBufferMicros derives the device buffer from the
// requested total.
constexpr unsigned defaultBufferMicros = 40000;
constexpr unsigned periodsPerBuffer = 4;

// Keeps the list ascending and free of duplicates. lower_bound gives the first element not below
// rate, and the value goes in there only when it differs. {44100, 96000} with 48000 becomes
// {44100, 48000, 96000}; adding 96000 again changes nothing.
void addSorted(std::vector<int32_t> &list, int32_t rate)
{
    const auto at = std::lower_bound(list.begin(), list.end(), rate);
    if (at == list.end() || *at != rate)
        list.insert(at, rate);
}

bool containsInsensitive(const QString &text, const char *word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

} // namespace

AlsaSink::AlsaSink()
{
    // Non-blocking, so the drain loop in open ends once the counter is empty. wakeFd_ stays -1
    // when eventfd fails, and every use checks that.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    openedFormat_ = Format{};
}

AlsaSink::~AlsaSink()
{
    // Stopping the render thread first means no render call is on pcm_ while it is dropped and
    // closed.
    stopRenderThread();
    // Unlike a stream left to a platform mixer, an ALSA handle is simply closed here.
    if (pcm_.isOpen()) {
        pcm_.drop();
        pcm_.close();
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// HDMI is matched in the PCM name or id; digital only when not HDMI, with "S/PDIF", "SPDIF" and
// "Digital" looked for in the name alone. A non-HDMI, non-digital USB device gets no note. The
// category hides only the HDMI of a non-USB card: a USB card's HDMI, or the one matching
// keepVisibleId, stays "primary".
AudioSink::Device AlsaSink::cardEntry(const alsa::CardPcm &pcm, const QString &keepVisibleId)
{
    const bool hdmi = containsInsensitive(pcm.pcmName, "HDMI") || containsInsensitive(pcm.pcmId, "HDMI");
    const bool digital = !hdmi
                         && (containsInsensitive(pcm.pcmName, "IEC958") || containsInsensitive(pcm.pcmName, "S/PDIF")
                             || containsInsensitive(pcm.pcmName, "SPDIF") || containsInsensitive(pcm.pcmName, "Digital")
                             || containsInsensitive(pcm.pcmId, "IEC958"));
    Device entry;
    entry.id = pcm.id;
    entry.name = pcm.pcmName.isEmpty() || pcm.pcmName == pcm.cardName
                     ? pcm.cardName
                     : QStringLiteral("%1, %2").arg(pcm.cardName, pcm.pcmName);
    if (hdmi)
        entry.note = QStringLiteral("HDMI · plays on that screen's own speakers");
    else if (digital)
        entry.note = QStringLiteral("digital out · needs a DAC or amplifier");
    else if (!pcm.usb)
        entry.note = QStringLiteral("the computer's own socket");
    entry.category = hdmi && !pcm.usb && pcm.id != keepVisibleId ? QStringLiteral("other") : QStringLiteral("primary");
    return entry;
}

// The system default comes first, then card devices, then configured PCMs, which show their hint
// description as the name.
QList<AudioSink::Device> AlsaSink::listDevices(const QString &keepVisibleId)
{
    QList<Device> devices;
    devices.append(Device{defaultId, QStringLiteral("System default (Shared)"), QStringLiteral("primary"),
                          alsa::pcmDescription(defaultId), QString()});
    for (const alsa::CardPcm &pcm : alsa::cardPlaybackPcms())
        devices.append(cardEntry(pcm, keepVisibleId));
    for (const alsa::NamedPcm &pcm : alsa::namedPcms())
        devices.append(Device{pcm.name, pcm.description, QStringLiteral("primary"), QString(), QString()});
    return devices;
}

// The default is answered as shared without opening it. A failed open returns the
// default-constructed Caps and caches nothing.
AudioSink::Caps AlsaSink::probeCaps(const QString &id)
{
    Caps caps;
    if (id == defaultId) {
        caps.ok = true;
        caps.shared = true;
        return caps;
    }
    alsa::Pcm probe;
    // Busy (another program holds it) or absent: nothing is known, the caller asks again later.
    if (probe.open(id, true) < 0)
        return caps;
    auto rates = std::make_shared<RateMap>();
    int maxChannels = 0;
    for (const int channels : probeChannels) {
        RateSets sets;
        std::vector<alsa::Container> working;
        // A container is kept for this channel count only if it takes 44.1 or 48 kHz. The full
        // rate scan below then tests just those, cutting the number of accepts calls.
        for (const alsa::Container container : {alsa::Container::S16, alsa::Container::S32, alsa::Container::S24_3}) {
            if (probe.accepts(container, channels, 44100) || probe.accepts(container, channels, 48000))
                working.push_back(container);
        }
        for (const int rate : probeRates) {
            for (const alsa::Container container : working) {
                if (!probe.accepts(container, channels, static_cast<unsigned>(rate)))
                    continue;
                // S32 and S24_3 both count as 32-bit rates; only S16 fills p16.
                addSorted(container == alsa::Container::S16 ? sets.p16 : sets.p32, rate);
            }
        }
        // DSD rates are tested in either byte order, whatever the PCM containers gave.
        for (const int rate : probeDsdRates) {
            if (probe.accepts(alsa::Container::DsdU32Be, channels, static_cast<unsigned>(rate))
                || probe.accepts(alsa::Container::DsdU32Le, channels, static_cast<unsigned>(rate)))
                addSorted(sets.dsd, rate);
        }
        // A count with no rate at all is left out, so maxChannels is the highest count that plays
        // something.
        if (sets.p16.empty() && sets.p32.empty() && sets.dsd.empty())
            continue;
        (*rates)[channels] = sets;
        maxChannels = std::max(maxChannels, channels);
    }
    // A mono stream plays on both channels of a stereo device.
    if (!rates->count(1) && rates->count(2))
        (*rates)[1] = rates->at(2);
    caps.ok = true;
    caps.shared = false;
    caps.maxChannels = maxChannels;
    caps.rates = rates;
    // The lock covers only the insert: probing used a local handle.
    std::lock_guard lock(capsLock_);
    knownCaps_.insert(id, caps);
    return caps;
}

// Cached exclusive caps answer directly. Otherwise the device is probed at 48 or 44.1 kHz. For a
// device taking only stereo asked for 6 channels, the first loop fails, then count 2 accepts at 48
// kHz and the answer is false. The default is never consulted, since such a device would open
// exclusively anyway. A device that opens but takes no count falls through to the default's check.
bool AlsaSink::supportsChannels(const QString &id, int32_t channels)
{
    {
        std::lock_guard lock(capsLock_);
        const auto known = knownCaps_.constFind(id);
        if (known != knownCaps_.constEnd() && known->ok && !known->shared && known->rates && !known->rates->empty())
            return known->rates->count(channels) > 0;
    }
    const bool isDefault = id == defaultId;
    if (!isDefault) {
        alsa::Pcm probe;
        if (probe.open(id, true) < 0)
            return channels <= 2;
        for (const alsa::Container container : {alsa::Container::S32, alsa::Container::S24_3, alsa::Container::S16}) {
            if (probe.accepts(container, channels, 48000) || probe.accepts(container, channels, 44100))
                return true;
        }
        // The device plays exclusively, only not with this many channels.
        for (const int count : probeChannels) {
            for (const alsa::Container container :
                 {alsa::Container::S32, alsa::Container::S24_3, alsa::Container::S16}) {
                if (probe.accepts(container, count, 48000))
                    return false;
            }
        }
    }
    // What the system default takes (a stream that cannot open exclusively goes there).
    alsa::Pcm shared;
    // Converting open: ALSA may change rate and format here, so only the channel count decides.
    if (shared.open(defaultId, false) < 0)
        return channels <= 2;
    for (const alsa::Container container : {alsa::Container::S16, alsa::Container::S32}) {
        if (shared.accepts(container, channels, 48000) || shared.accepts(container, channels, 44100))
            return true;
    }
    return false;
}

// One pending slot: a second learnFromOpen before this call overwrites the first. Clearing the
// flag makes each update come out once. No lock is taken, since the pending fields belong to the
// music thread.
bool AlsaSink::takeCapsUpdate(QString *id, Caps *caps)
{
    if (!pendingFlag_)
        return false;
    if (id)
        *id = pendingId_;
    if (caps)
        *caps = pendingCaps_;
    pendingFlag_ = false;
    return true;
}

// Only -EBUSY is retried; any other result, success included, returns at once. There is no sleep
// after the seventh try, so waiting totals at most 6 × 50 = 300 ms.
int AlsaSink::openDirect(const QString &id)
{
    int err = 0;
    for (int attempt = 0; attempt < 7; ++attempt) {
        err = pcm_.open(id, true);
        if (err != -EBUSY)
            return err;
        // Often a program (or the sound server) is letting go right now.
        if (attempt < 6)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return err;
}

// The device gets a quarter of the requested total, at least 5 ms: 200000 µs gives 50000, 12000
// gives 3000, raised to 5000. open gives the remainder to the ring.
unsigned AlsaSink::deviceBufferMicros() const
{
    if (bufferMicros_ > 0)
        return std::max(5000u, static_cast<unsigned>(bufferMicros_) / 4);
    return defaultBufferMicros;
}

// Records nothing on failure, so an earlier success's set-up is not overwritten by a refused
// container. S24_3 is reported as 32 bits with 24 valid: the ring keeps 4-byte samples while the
// device takes 3. S32 reports the device's valid bits only within 1 to 31; 0 means all 32. DSD has
// no PCM bit depth.
int AlsaSink::tryContainer(alsa::Container container, int channels, unsigned rate)
{
    alsa::PcmSetup setup;
    const int err = pcm_.configure(container, channels, rate, deviceBufferMicros(), periodsPerBuffer, &setup);
    if (err < 0)
        return err;
    bufferFrames_ = setup.bufferFrames;
    periodFrames_ = setup.periodFrames;
    deviceContainer_ = container;
    deviceSampleBytes_ = alsa::containerBytes(container);
    deviceChannels_ = channels;
    switch (container) {
    case alsa::Container::S16:
        openedFormat_.bits = 16;
        openedFormat_.validBits = 16;
        break;
    case alsa::Container::S24_3:
        openedFormat_.bits = 32;
        openedFormat_.validBits = 24;
        break;
    case alsa::Container::S32:
        openedFormat_.bits = 32;
        openedFormat_.validBits = setup.significantBits > 0 && setup.significantBits < 32 ? setup.significantBits : 0;
        break;
    case alsa::Container::DsdU32Be:
    case alsa::Container::DsdU32Le:
        openedFormat_.bits = 0;
        openedFormat_.validBits = 0;
        break;
    }
    return 0;
}

// Only -EBUSY marks the device as held. The holder's name is looked up only when the name resolves
// to a card and device; otherwise holder_ stays empty as open left it.
void AlsaSink::noteHolder(const QString &name, int err)
{
    if (err != -EBUSY)
        return;
    inUseByOther_ = true;
    int card = -1;
    int device = -1;
    if (alsa::cardDeviceOf(name, &card, &device))
        holder_ = alsa::holderOf(QStringLiteral("/proc"), card, device);
}

int32_t AlsaSink::open(const QString &id, const Format &format, bool exclusiveOnly)
{
    close();
    lost_ = false;
    inUseByOther_ = false;
    holder_.clear();
    fellBack_ = false;
    cardIndex_ = -1;

    // Up to 16 bits is the 16-bit class, anything wider the 32-bit one: a 24-bit source is 32.
    const int sampleClass = format.bits < 17 ? 16 : 32;
    int32_t result = Failed;
    int lastError = 0;
    monoOnBoth_ = false;
    deviceChannels_ = format.channels;
    // A rate of 0 skips both exclusive paths and makes the shared open fail with -EINVAL.
    const unsigned rate = format.rate > 0 ? static_cast<unsigned>(format.rate) : 0;

    // Native DSD never falls back, whatever exclusiveOnly says. For the default id or a zero rate,
    // lastError stays 0 and noteHolder records nothing.
    if (format.kind == 1) {
        // Native DSD plays only on a device of its own, never through the system mixer.
        if (id != defaultId && rate > 0 && format.channels > 0) {
            lastError = openDirect(id);
            if (lastError == 0) {
                for (const alsa::Container container : {alsa::Container::DsdU32Be, alsa::Container::DsdU32Le}) {
                    lastError = tryContainer(container, format.channels, rate);
                    if (lastError == 0) {
                        result = Exclusive;
                        break;
                    }
                }
            }
            if (result != Exclusive) {
                qWarning().noquote() << QStringLiteral("[audio] native DSD refused: %1 %2")
                                            .arg(alsa::reason(lastError), alsa::codeText(lastError));
                pcm_.close();
            }
        }
        if (result == Failed) {
            noteHolder(id, lastError);
            return Failed;
        }
        openedFormat_ = Format{1, format.rate, format.channels, 0, 0, false};
    } else if (id != defaultId && rate > 0 && format.channels > 0) {
        lastError = openDirect(id);
        if (lastError == 0) {
            // A mono source tries stereo first, so the device plays it on both channels, and only
            // then mono. Containers go S16 (sources up to 16 bits only), S32, then S24_3 when at
            // most 24 bits are meaningful. A 16-bit source tries all three; a 32-bit one with 32
            // valid bits tries only S32.
            std::vector<int> channelTries = {format.channels};
            if (format.channels == 1)
                channelTries = {2, 1};
            const int wantedValid = format.validBits > 0 ? format.validBits : sampleClass;
            std::vector<alsa::Container> containers;
            if (format.bits < 17)
                containers.push_back(alsa::Container::S16);
            containers.push_back(alsa::Container::S32);
            if (wantedValid <= 24)
                containers.push_back(alsa::Container::S24_3);
            for (const int channels : channelTries) {
                for (const alsa::Container container : containers) {
                    const int err = tryContainer(container, channels, rate);
                    if (err == 0) {
                        result = Exclusive;
                        monoOnBoth_ = format.channels == 1 && channels == 2;
                        break;
                    }
                    lastError = err;
                    // A vanished or busy device will not take another container or channel count,
                    // so both loops stop.
                    if (alsa::isGone(err) || err == -EBUSY)
                        break;
                }
                if (result == Exclusive || alsa::isGone(lastError) || lastError == -EBUSY)
                    break;
            }
        }
        if (result == Failed) {
            qWarning().noquote() << QStringLiteral("[audio] exclusive refused: %1 %2")
                                        .arg(alsa::reason(lastError), alsa::codeText(lastError));
            pcm_.close();
        } else {
            // Channels stay the caller's count even when the device runs stereo for mono; bits
            // come from tryContainer.
            openedFormat_ = Format{0, format.rate, format.channels, openedFormat_.bits, openedFormat_.validBits, false};
        }
    }

    if (result == Failed && exclusiveOnly) {
        noteHolder(id, lastError);
        return Failed;
    }

    // Error attribution: when the exclusive try was busy, the holder is sought for the asked
    // device, otherwise for the default.
    if (result == Failed) {
        // Through the system default: ALSA (or the sound server behind it) converts as it must.
        const alsa::Container container = sampleClass == 16 ? alsa::Container::S16 : alsa::Container::S32;
        alsa::PcmSetup setup;
        int err = rate > 0 && format.channels > 0 ? pcm_.open(defaultId, false) : -EINVAL;
        if (err == 0)
            err = pcm_.configure(container, format.channels, rate, deviceBufferMicros(), periodsPerBuffer, &setup);
        if (err < 0) {
            qWarning().noquote() << QStringLiteral("[audio] shared open failed: %1 %2")
                                        .arg(alsa::reason(err), alsa::codeText(err));
            pcm_.close();
            if (lastError == -EBUSY)
                noteHolder(id, lastError);
            else
                noteHolder(defaultId, err);
            return Failed;
        }
        result = Shared;
        bufferFrames_ = setup.bufferFrames;
        periodFrames_ = setup.periodFrames;
        deviceContainer_ = container;
        deviceSampleBytes_ = sampleClass / 8;
        deviceChannels_ = format.channels;
        monoOnBoth_ = false;
        // Set only when a specific device was asked for and the default plays instead.
        fellBack_ = id != defaultId;
        openedFormat_ = Format{0, format.rate, format.channels, sampleClass, 0, false};
    }

    exclusive_ = result == Exclusive;
    deviceId_ = fellBack_ ? defaultId : id;
    int card = -1;
    int device = -1;
    // Only an exclusive hw-style name has a card, so endpointVolumePercent reads a mixer only
    // then.
    if (exclusive_ && alsa::cardDeviceOf(id, &card, &device))
        cardIndex_ = card;

    // The ring, in the caller's layout.
    ringChannels_ = format.channels;
    // Ring samples keep the caller's layout: 4 bytes for native DSD, else bits/8 (2 for 16-bit, 4
    // for every 32-bit and S24_3 stream).
    ringSampleBytes_ = format.kind == 1 ? 4 : openedFormat_.bits / 8;
    ringFrameBytes_ = ringChannels_ * ringSampleBytes_;
    // The ring gets the requested total less two device buffers, but never less than three. With
    // no setting it holds rate/5 (200 ms). For 44100 Hz, 200000 µs and a 2205-frame device buffer:
    // 8820 − 4410 = 4410, raised to 3 × 2205 = 6615.
    size_t wanted = 0;
    if (bufferMicros_ > 0) {
        const int64_t frames = static_cast<int64_t>(format.rate) * bufferMicros_ / 1000000
                               - 2 * static_cast<int64_t>(bufferFrames_);
        wanted = frames > 0 ? static_cast<size_t>(frames) : 0;
    } else {
        wanted = static_cast<size_t>(format.rate / 5);
    }
    ringFrames_ = std::max<size_t>({3 * bufferFrames_, wanted, 1});
    ring_.assign(ringFrames_ * static_cast<size_t>(ringFrameBytes_), 0);
    // One whole device buffer in the device's layout, which can differ from the ring's in channels
    // and sample bytes.
    deviceBuffer_.assign(bufferFrames_ * static_cast<size_t>(deviceChannels_ * deviceSampleBytes_), 0);
    readPos_ = 0;
    filledBytes_ = 0;
    dop_ = format.kind == 0 && format.dop;
    nativeDsd_ = format.kind == 1;
    dopPhase_ = 0;
    submittedFrames_ = 0;
    paddedFrames_ = 0;
    audioEnd_ = 0;
    inUnderrun_ = false;
    underrunNotices_ = 0;
    stopping_ = false;
    started_ = false;
    bufferErrors_ = 0;
    // Discards wakes left from the previous stream; the non-blocking read fails once the counter
    // is empty.
    if (wakeFd_ >= 0) {
        uint64_t drained = 0;
        while (::read(wakeFd_, &drained, sizeof drained) > 0) {
        }
    }

    if (result == Exclusive)
        learnFromOpen(id);

    // Started last, once every field the render loop reads is set.
    renderThread_ = std::thread([this] { renderLoop(); });

    // Device bits come from the device container, so S24_3 logs 24 while openedFormat_ says 32.
    // "valid" appears only when fewer bits carry audio.
    const int deviceBits = 8 * deviceSampleBytes_;
    const QString valid = openedFormat_.validBits > 0 && openedFormat_.validBits < deviceBits
                              ? QStringLiteral(" (%1 valid)").arg(openedFormat_.validBits)
                              : QString();
    qInfo().noquote() << QStringLiteral("[audio] open %1 %2 %3 Hz %4 ch%5, device %6-bit%7, period %8 frames")
                             .arg(deviceId_,
                                  result == Exclusive ? QStringLiteral("bit-perfect (exclusive)")
                                                      : QStringLiteral("SHARED system mixer - not bit-perfect"))
                             .arg(format.rate)
                             .arg(format.channels)
                             .arg(monoOnBoth_ ? QStringLiteral(" (mono on both channels)") : QString())
                             .arg(deviceBits)
                             .arg(valid)
                             .arg(periodFrames_);
    return result;
}

// An id without usable cached rates learns nothing. The opened rate is added under both the
// caller's channel count and the device's, which differ when mono plays on both channels. The lock
// is released before the pending fields, which the music thread owns.
void AlsaSink::learnFromOpen(const QString &id)
{
    std::unique_lock lock(capsLock_);
    Caps entry = knownCaps_.value(id);
    if (entry.ok && entry.shared) {
        // The device opened exclusively after all.
        auto fresh = std::make_shared<RateMap>();
        (*fresh)[openedFormat_.channels] = RateSets{};
        entry = Caps{true, false, 0, fresh};
    }
    if (!entry.ok || entry.shared || !entry.rates || entry.rates->empty())
        return;
    auto rates = std::make_shared<RateMap>(*entry.rates);
    for (const int channels : {openedFormat_.channels, deviceChannels_}) {
        RateSets &sets = (*rates)[channels];
        if (openedFormat_.kind == 1)
            addSorted(sets.dsd, openedFormat_.rate);
        else
            addSorted(openedFormat_.bits == 16 ? sets.p16 : sets.p32, openedFormat_.rate);
    }
    entry.maxChannels = std::max(entry.maxChannels, deviceChannels_);
    entry.rates = rates;
    knownCaps_.insert(id, entry);
    lock.unlock();
    pendingId_ = id;
    pendingCaps_ = entry;
    pendingFlag_ = true;
}

AudioSink::Format AlsaSink::format() const
{
    return openedFormat_;
}

// Negative values become 0, meaning the default buffer; open reads it when sizing the device
// buffer and the ring.
void AlsaSink::setBufferMicros(int32_t micros)
{
    bufferMicros_ = std::max(0, micros);
}

AudioSink::VolumeState AlsaSink::volumeState()
{
    // The sound server behind "default" keeps its rate and volumes to itself.
    return VolumeState{};
}

bool AlsaSink::fallsBackToDefault() const
{
    return fellBack_;
}

bool AlsaSink::heldByOther() const
{
    return inUseByOther_;
}

QString AlsaSink::holderName() const
{
    return holder_;
}

// -1 unless an exclusive stream runs on a resolved card; mixerPercent adds its own -1 for full
// scale or no control.
int32_t AlsaSink::endpointVolumePercent()
{
    if (!pcm_.isOpen() || !exclusive_ || cardIndex_ < 0)
        return -1;
    return alsa::mixerPercent(cardIndex_);
}

bool AlsaSink::monoOnBothChannels() const
{
    return monoOnBoth_;
}

// Only devices already probed or learned count: true when any cached exclusive entry lists a DSD
// rate.
bool AlsaSink::canNativeDsd() const
{
    std::lock_guard lock(capsLock_);
    for (const Caps &caps : knownCaps_) {
        if (!caps.ok || caps.shared || !caps.rates)
            continue;
        for (const auto &entry : *caps.rates) {
            if (!entry.second.dsd.empty())
                return true;
        }
    }
    return false;
}

} // namespace quenlet
