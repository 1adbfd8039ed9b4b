// The DSD mode of each output and the one question put to the listener the first time a DSD record
// goes to an output as DoP: does it sound right? A DAC that does not understand DoP plays hiss or
// silence, and only an ear can tell.

#include "audio/audioengine.h"

#include "core/settings.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

namespace {

// Settings key for the space-separated list of DoP rates already recorded for this output.
// noteDopRate reads and extends the list, and it is removed whenever the output's mode is set to
// anything other than "dop".
QString seenKey(const QString &id)
{
    return QStringLiteral("audio/dopseen_") + AudioEngine::outputKeySuffix(id);
}

// Settings key under which the output's DSD mode is stored. Both setDsdMode and settleDopQuestion
// write it.
QString modeKey(const QString &id)
{
    return QStringLiteral("audio/dsdmode_") + AudioEngine::outputKeySuffix(id);
}

} // namespace

// Any mode other than "dop" also drops the list of seen DoP rates. After a later switch back to
// "dop", noteDopRate treats every rate as new again.
void AudioEngine::setDsdMode(const QString &deviceId, const QString &mode)
{
    quenlet::Settings settings;
    settings.setValue(modeKey(deviceId), mode);
    if (mode != QLatin1String("dop"))
        settings.remove(seenKey(deviceId));
    Q_EMIT dsdModeChanged();
}

// Returns true only the first time a rate is recorded for an output, and stores it so the next
// call returns false. With "176400" stored, rate 352800 gives true and stores "176400 352800"; a
// second 352800 gives false. An empty id or a rate of zero or less gives false and stores nothing.
bool AudioEngine::noteDopRate(const QString &deviceId, int rate)
{
    if (deviceId.isEmpty() || rate <= 0)
        return false;
    quenlet::Settings settings;
    // SkipEmptyParts turns a missing setting into an empty list rather than a list holding one
    // empty entry.
    QStringList seen = settings.value(seenKey(deviceId)).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString text = QString::number(rate);
    if (seen.contains(text))
        return false;
    seen.append(text);
    settings.setValue(seenKey(deviceId), seen.join(QLatin1Char(' ')));
    return true;
}

// Only 0 (no) and 1 (yes) are accepted; anything else is ignored. The device is copied under
// requestLock_, and the lock is released before settleDopQuestion, which takes the same lock
// itself.
void AudioEngine::answerDop(int answer)
{
    if (answer != 0 && answer != 1)
        return;
    QString id;
    {
        std::lock_guard lock(requestLock_);
        id = dopQuestionDevice_;
    }
    if (!id.isEmpty())
        settleDopQuestion(id, answer);
}

// Each arming bumps the ticket, so only the latest timer acts and earlier ones return when they
// fire. settleDopQuestion also bumps it, which cancels a timer still waiting. A firing during
// pause (playState_ 2) re-arms for a full dopQuestionMs_; any other firing settles with -1,
// meaning no answer.
void AudioEngine::armDopQuestionTimer(const QString &deviceId)
{
    const int ticket = ++dopQuestionTicket_;
    QTimer::singleShot(dopQuestionMs_, this, [this, deviceId, ticket] {
        if (ticket != dopQuestionTicket_)
            return;
        // Only playing time counts: a question asked before a pause waits it out.
        if (playState_.load() == 2) {
            armDopQuestionTimer(deviceId);
            return;
        }
        settleDopQuestion(deviceId, -1);
    });
}

// Does nothing unless the question is still open for this device, so a late timer or a second
// answer has no effect. stillDop means the engine is not stopped (playState_ non-zero), the path
// is DoP, and the output is still this device.
void AudioEngine::settleDopQuestion(const QString &deviceId, int answer)
{
    bool stillDop = false;
    {
        std::lock_guard lock(requestLock_);
        if (dopQuestionDevice_ != deviceId)
            return;
        dopQuestionName_.clear();
        dopQuestionDevice_.clear();
        stillDop = playState_.load() != 0 && fmtPath_ == QLatin1String("DoP") && deviceId_ == deviceId;
        // A timeout while DoP is still playing puts the device in dopSilentDevices_. askDop checks
        // that set first and then returns false for the device.
        if (answer == -1 && stillDop)
            dopSilentDevices_.insert(deviceId);
    }
    // Invalidates any armed timer, including when the answer came from answerDop.
    ++dopQuestionTicket_;
    // Only a real answer stores a mode: yes stores "dop", no stores "pcm" and forgets the seen
    // rates, as setDsdMode does. A timeout leaves the mode unchanged.
    if (answer == 0 || answer == 1) {
        const QString mode = answer == 1 ? QStringLiteral("dop") : QStringLiteral("pcm");
        quenlet::Settings settings;
        settings.setValue(modeKey(deviceId), mode);
        if (mode != QLatin1String("dop"))
            settings.remove(seenKey(deviceId));
        Q_EMIT dsdModeChanged();
    }
    Q_EMIT dopQuestionChanged();
    // The log tells a timeout during DoP apart from one after playback left DoP or this device.
    const QString said = answer == 1   ? QStringLiteral("yes")
                         : answer == 0 ? QStringLiteral("no")
                         : stillDop    ? QStringLiteral("none")
                                       : QStringLiteral("none (the music had moved on)");
    qInfo().noquote() << QStringLiteral("[audio] DoP answer for %1 answer=%2").arg(deviceId, said);
    // Sent for "no" or a timeout, and only while DoP is still going to this device.
    if (answer != 1 && stillDop)
        Q_EMIT dopWantsPcm(deviceId);
}

// Returns true when the caller may play DoP, with the output already opened in the DoP format. It
// refuses a silent device. When caps are known, it also refuses a shared output, a missing rate
// table, an absent channel count, or a dopRate not in the 32-bit list. Unknown caps skip that
// check and go straight to the open.
bool AudioEngine::askDop(const QString &deviceId, int dopRate, int channels)
{
    QString lastGood;
    bool pending = false;
    {
        std::lock_guard lock(requestLock_);
        if (dopSilentDevices_.contains(deviceId))
            return false;
        lastGood = lastGoodDevice;
        pending = dopQuestionDevice_ == deviceId;
    }
    const quenlet::AudioSink::Caps caps = capsFor(deviceId);
    if (caps.ok) {
        if (caps.shared || !caps.rates)
            return false;
        const auto entry = caps.rates->find(channels);
        if (entry == caps.rates->end())
            return false;
        const std::vector<int32_t> &p32 = entry->second.p32;
        if (std::find(p32.begin(), p32.end(), dopRate) == p32.end())
            return false;
    }
    // When a question is already pending, the device list is not queried and the fallback name is
    // returned.
    const auto displayName = [&] {
        QString name = QStringLiteral("your DAC");
        if (pending)
            return name;
        for (const quenlet::AudioSink::Device &device : sink_->listDevices(lastGood)) {
            if (device.id == deviceId)
                name = device.name;
        }
        return name;
    };
    // A play started remotely with no question open stays PCM. The dopWaitsForDesktop notice goes
    // out only once per device, tracked in dopWaitNoticed_.
    if (startedRemotely_.load() && !pending) {
        qInfo().noquote() << QStringLiteral("[audio] DoP question for %1 waits: started from a remote, PCM for now")
                                 .arg(deviceId);
        bool first = false;
        {
            std::lock_guard lock(requestLock_);
            first = !dopWaitNoticed_.contains(deviceId);
            dopWaitNoticed_.insert(deviceId);
        }
        if (first) {
            const QString name = displayName();
            // A queued invoke makes the signal fire on the engine object's own thread rather than
            // the calling thread.
            QMetaObject::invokeMethod(this, [this, name] { Q_EMIT dopWaitsForDesktop(name); }, Qt::QueuedConnection);
        }
        return false;
    }
    const QString name = displayName();
    // The same DoP carrier as chooseDsdForm's: a 32-bit container holding 24 valid bits at
    // dopRate.
    const quenlet::AudioSink::Format dop{0, dopRate, channels, 32, 24, true};
    if (sink_->open(deviceId, dop, true) == quenlet::AudioSink::Failed)
        return false;
    // The question may have been settled between the first check and the open. If it was and the
    // stored mode is not "dop", the fresh open is undone and PCM is used. If it is still open, the
    // timer is re-armed so the listener gets the full time on this play.
    if (pending) {
        bool still = false;
        {
            std::lock_guard lock(requestLock_);
            still = dopQuestionDevice_ == deviceId;
        }
        if (!still && dsdMode(deviceId) != QLatin1String("dop")) {
            sink_->reset();
            sink_->close();
            return false;
        }
        if (still)
            QMetaObject::invokeMethod(this, [this, deviceId] { armDopQuestionTimer(deviceId); }, Qt::QueuedConnection);
        return true;
    }
    {
        // Opens the question: answerDop and the timer both settle whatever device is stored here.
        std::lock_guard lock(requestLock_);
        dopQuestionName_ = name;
        dopQuestionDevice_ = deviceId;
    }
    // The signal and timer are queued to the engine's thread; the timer is a QTimer::singleShot
    // bound to this object.
    QMetaObject::invokeMethod(
        this,
        [this, deviceId] {
            Q_EMIT dopQuestionChanged();
            armDopQuestionTimer(deviceId);
        },
        Qt::QueuedConnection);
    qInfo().noquote() << QStringLiteral("[audio] DoP question for %1 at %2 Hz (the music plays as DoP)")
                             .arg(deviceId)
                             .arg(dopRate);
    return true;
}
