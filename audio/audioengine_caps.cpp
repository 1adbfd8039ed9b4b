// What each output plays untouched: the capability cache, its stored text, and the decisions
// taken from it.

#include "audio/audioengine.h"

#include "core/settings.h"

#include <QDebug>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>

namespace {

using Caps = quenlet::AudioSink::Caps;
using RateSets = quenlet::AudioSink::RateSets;
using RateMap = quenlet::AudioSink::RateMap;

// The shared system output's id; outputPlaysNatively and reopenAtLowerRates treat it as never
// opened exclusively.
const QString defaultId = QStringLiteral("default");

// Writes rates as comma-separated decimals, e.g. {44100, 96000} gives "44100,96000". An empty list
// gives an empty string, which splitRates reads back as an empty list.
QString joinRates(const std::vector<int32_t> &rates)
{
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(rates.size()));
    for (const int32_t rate : rates)
        parts.append(QString::number(rate));
    return parts.join(QLatin1Char(','));
}

// The inverse of joinRates. Empty pieces are skipped, and a piece that is not a number becomes 0
// through toInt.
std::vector<int32_t> splitRates(const QString &text)
{
    std::vector<int32_t> rates;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        rates.push_back(part.toInt());
    return rates;
}

bool holds(const std::vector<int32_t> &list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

QString AudioEngine::capsKey(const QString &id)
{
    return QStringLiteral("audio/caps_") + outputKeySuffix(id);
}

// One "c<channels>=p16:…/p32:…/dsd:…" section follows the shared flag and channel maximum for each
// entry in the rate map. An example is "v2;shared=0;ch=2;c2=p16:44100,48000/p32:44100,96000/dsd:".
// The "v2;" prefix is what parseCapsText requires before it reads anything.
QString AudioEngine::capsText(const Caps &caps)
{
    QString text = QStringLiteral("v2;shared=%1;ch=%2").arg(caps.shared ? 1 : 0).arg(caps.maxChannels);
    if (caps.rates) {
        for (const auto &[channels, sets] : *caps.rates)
            text += QStringLiteral(";c%1=p16:%2/p32:%3/dsd:%4")
                        .arg(channels)
                        .arg(joinRates(sets.p16), joinRates(sets.p32), joinRates(sets.dsd));
    }
    return text;
}

// Unknown names and items are ignored. A later section for the same channel count replaces an
// earlier one. Any text starting with "v2;" comes back with ok true, even if it has no other
// fields.
Caps AudioEngine::parseCapsText(const QString &text)
{
    Caps caps;
    if (!text.startsWith(QLatin1String("v2;")))
        return caps;
    // rates is always set, even when empty. In that case capsAllow gets past its null check but
    // finds no channel entry.
    auto rates = std::make_shared<RateMap>();
    const QStringList parts = text.split(QLatin1Char(';'));
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? part : part.left(eq);
        const QString value = eq < 0 ? QString() : part.mid(eq + 1);
        if (name == QLatin1String("shared")) {
            caps.shared = value == QLatin1String("1");
        } else if (name == QLatin1String("ch")) {
            caps.maxChannels = value.toInt();
        } else if (name.size() > 1 && name.startsWith(QLatin1Char('c'))) {
            const int channels = name.mid(1).toInt();
            RateSets sets;
            const QStringList items = value.split(QLatin1Char('/'));
            for (const QString &item : items) {
                const qsizetype colon = item.indexOf(QLatin1Char(':'));
                const QString itemName = colon < 0 ? item : item.left(colon);
                const QString list = colon < 0 ? QString() : item.mid(colon + 1);
                if (itemName == QLatin1String("p16"))
                    sets.p16 = splitRates(list);
                else if (itemName == QLatin1String("p32"))
                    sets.p32 = splitRates(list);
                else if (itemName == QLatin1String("dsd"))
                    sets.dsd = splitRates(list);
            }
            (*rates)[channels] = sets;
        }
    }
    caps.ok = true;
    caps.rates = rates;
    return caps;
}

// The lock is released while the settings store is read. If another thread files an entry in that
// gap, emplace keeps that entry, and this call still returns what it parsed.
Caps AudioEngine::capsFor(const QString &id)
{
    {
        std::lock_guard lock(requestLock_);
        const auto cached = capsCache.find(id);
        if (cached != capsCache.end())
            return cached->second;
    }
    const Caps parsed = parseCapsText(quenlet::Settings().value(capsKey(id)).toString());
    if (!parsed.ok)
        return parsed; // not cached: the store is read again next time
    std::lock_guard lock(requestLock_);
    capsCache.emplace(id, parsed);
    return parsed;
}

// Changes are detected by comparing stored texts. An identical answer updates the cache but writes
// no settings and emits no signal. id and text are captured by value for the queued call on the
// GUI thread.
void AudioEngine::storeCaps(const QString &id, const Caps &caps)
{
    const QString text = capsText(caps);
    bool changed = true;
    {
        std::lock_guard lock(requestLock_);
        const auto cached = capsCache.find(id);
        if (cached != capsCache.end())
            changed = capsText(cached->second) != text;
        capsCache[id] = caps;
    }
    if (!changed)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, id, text] {
            quenlet::Settings().setValue(capsKey(id), text);
            qInfo().noquote() << QStringLiteral("[caps] %1 %2").arg(id, text);
            Q_EMIT capsChanged();
            // Native DSD becomes possible once a probe found an output that takes it.
            const bool nativeDsd = nativeDsdPossible();
            // shownNativeDsd_ is only touched on the GUI thread, so nativeDsdPossibleChanged fires
            // only when the answer actually flips.
            if (nativeDsd != shownNativeDsd_) {
                shownNativeDsd_ = nativeDsd;
                Q_EMIT nativeDsdPossibleChanged();
            }
        },
        Qt::QueuedConnection);
}

// deviceId_ is copied and the lock released before capsFor runs, because capsFor takes
// requestLock_ itself and std::mutex is not recursive.
bool AudioEngine::outputPlaysNatively(bool dsd, int rate, int bits, int channels, bool *known)
{
    if (known)
        *known = true;
    QString id;
    {
        std::lock_guard lock(requestLock_);
        id = deviceId_;
    }
    // The shared system output never plays untouched.
    if (id == defaultId)
        return false;
    const Caps caps = capsFor(id);
    if (!caps.ok) {
        if (known)
            *known = false;
        return false;
    }
    return capsAllow(caps, dsdMode(id), dsd, rate, bits, channels);
}

// For DSD, rate is divided by 32 for native words and by 16 for DoP. For example, 2822400 is
// native when sets.dsd holds 88200, or DoP when sets.p32 holds 176400. Only mode "dop" allows DoP,
// and every mode except "dop" and "pcm" allows native. PCM at 16 bits or fewer tries p16 first;
// wider samples check only p32.
bool AudioEngine::capsAllow(const Caps &caps, const QString &dsdMode, bool dsd, int rate, int bits, int channels)
{
    if (!caps.ok || caps.shared || rate <= 0 || !caps.rates)
        return false;
    const auto entry = caps.rates->find(channels);
    if (entry == caps.rates->end())
        return false;
    const RateSets &sets = entry->second;
    if (dsd) {
        if (dsdMode == QLatin1String("pcm"))
            return false;
        const bool native = dsdMode != QLatin1String("dop") && rate % 32 == 0 && holds(sets.dsd, rate / 32);
        // DoP carries 16 DSD bits per channel in each 24-bit sample.
        const bool dop = dsdMode == QLatin1String("dop") && rate % 16 == 0 && holds(sets.p32, rate / 16);
        return native || dop;
    }
    if (bits <= 16 && holds(sets.p16, rate))
        return true;
    return holds(sets.p32, rate);
}

// Halves toward a listed 32-bit rate, stopping below 88200. With list {44100, 88200, 176400,
// 384000}, rate 352800 gives 176400. A rate that is already listed, or above the highest listed
// rate, comes back unchanged.
int AudioEngine::exclusiveRateFor(const Caps &caps, int channels, int rate)
{
    if (!caps.ok || caps.shared)
        return rate;
    std::vector<int32_t> list;
    if (caps.rates) {
        const auto entry = caps.rates->find(channels);
        if (entry != caps.rates->end())
            list = entry->second.p32;
    }
    std::sort(list.begin(), list.end());
    if (list.empty() || holds(list, rate) || rate > list.back())
        return rate;
    for (int lower = rate / 2; lower >= 88200; lower /= 2) {
        if (holds(list, lower))
            return lower;
    }
    return rate;
}

// Only a Shared result is retried, and only at halvings below the rate actually opened. For
// example, with source 352800 opened at 352800, it tries 176400 and then 88200. If none opens
// Exclusive, the output is reopened at the opened rate with the final flag false, and that result
// is returned.
int AudioEngine::reopenAtLowerRates(const QString &id, int openResult, const Caps &caps, int sourceRate, int channels,
                                    int validBits)
{
    using quenlet::AudioSink;
    if (openResult != AudioSink::Shared)
        return openResult;
    if (id == defaultId || (caps.ok && caps.shared))
        return AudioSink::Shared;
    const int opened = sink_->format().rate;
    for (int lower = sourceRate / 2; lower >= 88200; lower /= 2) {
        if (lower >= opened)
            continue;
        const AudioSink::Format format{0, lower, channels, 32, validBits, false};
        if (sink_->open(id, format, true) == AudioSink::Exclusive)
            return AudioSink::Exclusive;
    }
    return sink_->open(id, AudioSink::Format{0, opened, channels, 32, validBits, false}, false);
}
