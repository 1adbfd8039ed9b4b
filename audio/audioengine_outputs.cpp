// The engine's side of choosing an output: the list the window shows, the current output, the
// last output that played well, and the sentences for an output another program holds.

#include "audio/audioengine.h"

#include "core/desktop/crashstack.h"
#include "core/settings.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace {

// The id of the system default output; an empty id is stored as this one.
const QString defaultId = QStringLiteral("default");
const QString lastGoodKey = QStringLiteral("audio/lastGoodDevice");

} // namespace

// Every character that is not a letter or digit becomes '_', so that any id can be used in a
// settings key; "hw:0,0" and "hw_0_0" both give "hw_0_0" and so share one key.
QString AudioEngine::outputKeySuffix(const QString &id)
{
    QString suffix = id;
    for (QChar &c : suffix) {
        if (!c.isLetter() && !c.isDigit())
            c = QLatin1Char('_');
    }
    return suffix;
}

// The last good output is read under the lock so that the sink keeps it out of "other". Entries
// are ordered by how often each was chosen, and the stable sort keeps the sink's order among equal
// counts.
QVariantList AudioEngine::listDevices()
{
    QString keepVisible;
    {
        std::lock_guard lock(requestLock_);
        keepVisible = lastGoodDevice;
    }
    const QList<quenlet::AudioSink::Device> devices = sink_->listDevices(keepVisible);
    std::vector<std::pair<int, quenlet::AudioSink::Device>> counted;
    counted.reserve(static_cast<size_t>(devices.size()));
    {
        quenlet::Settings settings;
        for (const quenlet::AudioSink::Device &device : devices)
            counted.emplace_back(
                settings.value(QStringLiteral("audio/used_") + outputKeySuffix(device.id), 0).toInt(), device);
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    QVariantList list;
    for (const auto &entry : counted) {
        const quenlet::AudioSink::Device &device = entry.second;
        list.append(QVariantMap{{QStringLiteral("id"), device.id},
                                {QStringLiteral("name"), device.name},
                                {QStringLiteral("category"), device.category},
                                {QStringLiteral("route"), device.route},
                                {QStringLiteral("note"), device.note}});
    }
    return list;
}

// Only the caller that flips listingRunning from false to true starts a thread. Calls made while a
// listing runs only set listingAskedAgain, so several of them collapse into a single further
// listing.
void AudioEngine::listDevicesLater()
{
    bool idle = false;
    if (!listingRunning.compare_exchange_strong(idle, true)) {
        // The listing that runs is followed by one more, which serves this call.
        listingAskedAgain = true;
        return;
    }
    startListing();
}

void AudioEngine::startListing()
{
    // The previous listing thread has already handed off its result or is about to return, so this
    // join waits at most for it to exit.
    if (listThread_.joinable())
        listThread_.join();
    listThread_ = std::thread([this] {
        reserveCrashStack();
        const QVariantList devices = listDevices();
        // While quitting, nothing is posted and the flag is cleared by this thread itself.
        if (quitting_) {
            listingRunning = false;
            return;
        }
        QMetaObject::invokeMethod(this, [this, devices] { finishListing(devices); }, Qt::QueuedConnection);
    });
}

// The flag is cleared before the repeat request is consumed, so listDevicesLater starts a new
// thread instead of just setting listingAskedAgain again.
void AudioEngine::finishListing(const QVariantList &devices)
{
    Q_EMIT devicesListed(devices);
    listingRunning = false;
    if (listingAskedAgain.exchange(false))
        listDevicesLater();
}

// Enumerates outputs on the calling thread and falls back to the default when the last good output
// is no longer listed.
QString AudioEngine::preferredDevice()
{
    QString lastGood;
    {
        std::lock_guard lock(requestLock_);
        lastGood = lastGoodDevice;
    }
    if (lastGood.isEmpty() || lastGood == defaultId)
        return defaultId;
    const QVariantList devices = listDevices();
    for (const QVariant &device : devices) {
        if (device.toMap().value(QStringLiteral("id")).toString() == lastGood)
            return lastGood;
    }
    return defaultId;
}

void AudioEngine::setDevice(const QString &alsaDevice)
{
    {
        std::lock_guard lock(requestLock_);
        // probeCapsFlag is set under the same lock as the new id, so anything woken by
        // requestCond_ sees both together.
        deviceId_ = alsaDevice.isEmpty() ? defaultId : alsaDevice;
        probeCapsFlag = true;
    }
    requestCond_.notify_all();
    Q_EMIT deviceChanged();
}

void AudioEngine::noteDeviceChosen(const QString &deviceId)
{
    if (deviceId.isEmpty())
        return;
    quenlet::Settings settings;
    const QString key = QStringLiteral("audio/used_") + outputKeySuffix(deviceId);
    // Feeds the counts that listDevices sorts by.
    settings.setValue(key, settings.value(key, 0).toInt() + 1);
}

bool AudioEngine::showAllOutputs() const
{
    return quenlet::Settings().value(QStringLiteral("audio/showAllOutputs"), false).toBool();
}

void AudioEngine::setShowAllOutputs(bool on)
{
    quenlet::Settings().setValue(QStringLiteral("audio/showAllOutputs"), on);
}

bool AudioEngine::outputSupportsChannels(int channels)
{
    QString id;
    {
        std::lock_guard lock(requestLock_);
        id = deviceId_;
    }
    // The id is copied under the lock and the sink is asked outside it, so a slow answer does not
    // hold requestLock_.
    return sink_->supportsChannels(id, channels);
}

QString AudioEngine::dsdMode(const QString &deviceId) const
{
    // The default output always reports "auto" and has no stored mode.
    if (deviceId == defaultId)
        return QStringLiteral("auto");
    QString suffix = deviceId;
    for (QChar &c : suffix) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    }
    return quenlet::Settings().value(QStringLiteral("audio/dsdmode_") + suffix, QStringLiteral("auto")).toString();
}

void AudioEngine::noteDeviceGood()
{
    QString id;
    {
        std::lock_guard lock(requestLock_);
        // Returns without a settings write when nothing would change.
        if (deviceId_ == lastGoodDevice && openFailures == 0)
            return;
        lastGoodDevice = deviceId_;
        openFailures = 0;
        id = deviceId_;
    }
    quenlet::Settings().setValue(lastGoodKey, id);
}

void AudioEngine::noteOpenFailure()
{
    bool forget = false;
    {
        std::lock_guard lock(requestLock_);
        // Only failures of the output that is currently the last good one are counted.
        if (lastGoodDevice.isEmpty() || lastGoodDevice != deviceId_)
            return;
        // Two failures without a good open in between forget it, so preferredDevice returns the
        // default; noteDeviceGood resets the count.
        if (++openFailures >= 2) {
            lastGoodDevice.clear();
            openFailures = 0;
            forget = true;
        }
    }
    if (forget)
        quenlet::Settings().remove(lastGoodKey);
}

QString AudioEngine::busyText(const QString &holder)
{
    // "sound-server" is the name the sink gives for the system's own sound service.
    if (holder == QLatin1String("sound-server"))
        return QStringLiteral("Your computer's own sound system is holding this output and would not let it go. "
                              "Choose Shared, or try again in a moment.");
    if (holder.isEmpty())
        return QStringLiteral(
            "The output you chose is in use by another program. Close that program, or choose another output.");
    return QStringLiteral("The output you chose is in use by %1. Close that program, or choose another output.")
        .arg(holder);
}

void AudioEngine::fallBackToDefault()
{
    bool changed = false;
    {
        std::lock_guard lock(requestLock_);
        // deviceChanged is emitted only when the id actually changed.
        if (deviceId_ != defaultId) {
            deviceId_ = defaultId;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT deviceChanged();
}
