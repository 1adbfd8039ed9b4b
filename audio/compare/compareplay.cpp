// Compare playback: up to three prepared versions decoded at once, aligned on the first one's
// timeline, level-matched, one heard at a time and switched without a gap. The music thread owns
// the output for the whole comparison; each version has its own decode thread and ring.

#include "audio/audioengine.h"

#include "sources/dvd/dvdalpcm.h"
#include "sources/input.h"
#include "sources/transcoder/comparejob.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

// A DVD-Audio address opens only while it is written and held: open it once more and keep it, so
// the comparison's decoders can open it when they start.
void keepDiscAddress(const QString &path)
{
    // Only DVD-Audio LPCM addresses need holding; any other path returns at once.
    if (!quenlet::isDvdaLpcmAddress(path))
        return;
    quenlet::Transcoder::Interrupt interrupt;
    AVFormatContext *context = nullptr;
    if (quenlet::Transcoder::openInput(&context, path, &interrupt, quenlet::InputOrigin::BuiltByProgram) < 0)
        return;
    // The address is kept before the context is closed, so it stays held after this context is
    // gone. If the open fails, nothing is kept.
    quenlet::keepDvdaLpcmAddress(context);
    quenlet::closeInput(&context);
}

QString kiloHertz(int rate)
{
    // For example, 44100 gives "44.1" and 48000 gives "48".
    return QString::number(rate / 1000.0);
}

} // namespace

void AudioEngine::playCompareSpec(const QVariantMap &prepared, int level, qlonglong fromMs, int selected)
{
    // The two entry points differ only in the built flag, which decides whether disc addresses may
    // be opened.
    playPrepared(prepared, level, fromMs, selected, false);
}

void AudioEngine::playCompareResult(const QVariantMap &prepared, int level, qint64 fromMs, int selected)
{
    playPrepared(prepared, level, fromMs, selected, true);
}

void AudioEngine::playPrepared(const QVariantMap &prepared, int level, qint64 fromMs, int selected, bool built)
{
    const QVariantList versions = prepared.value(QStringLiteral("versions")).toList();
    // Gains are stored per level, keyed by the level number as a string, with one entry per
    // version.
    const QVariantList gains =
        prepared.value(QStringLiteral("gains")).toMap().value(QString::number(level)).toList();
    const int rate = prepared.value(QStringLiteral("rate")).toInt();
    std::vector<CompareSource> sources;
    // At most three versions are used, matching the limit decodeAndPlayCompare enforces.
    for (qsizetype k = 0; k < 3 && k < versions.size(); ++k) {
        const QVariantMap version = versions.at(k).toMap();
        CompareSource source;
        source.job = quenlet::cmp::jobFromVersion(version.value(QStringLiteral("job")).toMap());
        // Disc addresses open only when the program built them: the session's own result, never a
        // map from QML.
        if (built) {
            source.job.origin = quenlet::InputOrigin::BuiltByProgram;
            keepDiscAddress(source.job.path);
        }
        source.lag = version.value(QStringLiteral("lag")).toLongLong();
        // Slope is limited to ±2.5 %, the drift the straight-line mapping may express.
        source.slope = std::clamp(version.value(QStringLiteral("slope")).toDouble(), -0.025, 0.025);
        source.gainDb = k < gains.size() ? gains.at(k).toDouble() : 0.0;
        if (rate > 0) {
            for (const QVariant &point : version.value(QStringLiteral("warp")).toList()) {
                const QVariantList pair = point.toList();
                if (pair.size() != 2)
                    continue;
                // Warp points arrive in milliseconds and are stored in frames. At 48000 Hz, [1000,
                // 1010] becomes (48000, 48480). Entries that are not pairs are skipped, and with
                // no positive rate the warp stays empty.
                source.warp.emplace_back(pair.at(0).toDouble() * rate / 1000, pair.at(1).toDouble() * rate / 1000);
            }
        }
        sources.push_back(std::move(source));
    }
    compareDurMs = versions.isEmpty() ? 0 : versions.first().toMap().value(QStringLiteral("durMs")).toLongLong();
    requestCompare(std::move(sources), rate, fromMs, selected);
}

void AudioEngine::requestCompare(std::vector<CompareSource> sources, int rate, qint64 fromMs, int selected)
{
    qInfo().noquote() << QStringLiteral("[compare] play from %1 ms, %2 versions, %3 Hz")
                             .arg(fromMs)
                             .arg(sources.size())
                             .arg(rate);
    {
        std::lock_guard lock(requestLock_);
        // A non-empty reqPath_ with compareRequested is what compareBusy reads as a comparison
        // waiting to start.
        reqPath_ = QStringLiteral("compare:");
        reqSacd_ = false;
        reqDvdAudio_ = false;
        reqBluray_ = false;
        reqDsdFile_ = false;
        compareRequested = true;
        compareSources = std::move(sources);
        compareRate = rate;
        compareFromMs = std::max<qint64>(fromMs, 0);
        queuedFile_ = false;
        queuedSacd_ = false;
        queuedDvdAudio_ = false;
        seekRequest_ = -1;
        // Raising the generation makes any running playback, including a running comparison, see
        // that it is no longer current and stop. It also ends a seek that still carries the old
        // generation.
        ++playGeneration_;
        trackFailedPending_ = false;
        outputLostPending_ = false;
    }
    compareChoice = std::max(selected, 0);
    // The serial moves even when the same index is chosen again, and the running mixer compares
    // serials once per block.
    ++compareChoiceSerial;
    compareClipped = 0;
    compareUnderruns = 0;
    playState_ = 1;
    wake();
}

void AudioEngine::compareSelect(int index)
{
    compareChoice = std::max(index, 0);
    ++compareChoiceSerial;
}

bool AudioEngine::compareBusy() const
{
    if (comparingNow.load())
        return true;
    // Taking a request sets compareStarting under this lock, so no moment between the request and
    // the comparison reads as idle.
    std::lock_guard lock(requestLock_);
    return compareStarting.load() || (compareRequested && !reqPath_.isEmpty());
}

QVariantList AudioEngine::compareRates()
{
    QString device;
    {
        std::lock_guard lock(requestLock_);
        device = deviceId_;
    }
    const quenlet::AudioSink::Caps caps = capsFor(device);
    QVariantList rates;
    // Shared mode, a failed query or a missing rate table yields an empty list.
    if (!caps.ok || caps.shared || !caps.rates)
        return rates;
    const auto stereo = caps.rates->find(2);
    if (stereo == caps.rates->end())
        return rates;
    // Stereo rates offered at 32-bit come first, followed by any 16-bit rates not already listed,
    // with no duplicates.
    for (const int32_t rate : stereo->second.p32)
        rates.append(rate);
    for (const int32_t rate : stereo->second.p16) {
        if (!rates.contains(rate))
            rates.append(rate);
    }
    return rates;
}

void AudioEngine::decodeAndPlayCompare(const std::vector<CompareSource> &sources, int rate, qint64 fromMs,
                                       int generation)
{
    // One to three versions and at least 8000 Hz; anything else is refused before the output is
    // touched.
    if (sources.empty() || sources.size() > 3 || rate < 8000) {
        reportFailure(QStringLiteral("Nothing to compare."), false, generation);
        return;
    }
    QString device;
    {
        std::lock_guard lock(requestLock_);
        device = deviceId_;
    }
    quenlet::AudioSink::Format wanted;
    wanted.kind = 0;
    wanted.rate = rate;
    wanted.channels = 2;
    wanted.bits = 32;
    wanted.validBits = 24;
    // The compare buffer length applies to this open only and is set back to zero straight after.
    sink_->setBufferMicros(compareBufferMicros);
    const int32_t opened = sink_->open(device, wanted, false);
    sink_->setBufferMicros(0);
    const QString cannot = QStringLiteral("This output cannot play the comparison at %1 kHz.").arg(kiloHertz(rate));
    if (opened == quenlet::AudioSink::Failed) {
        reportFailure(QStringLiteral("The output would not open at %1 kHz for the comparison.").arg(kiloHertz(rate)),
                      false, generation);
        return;
    }
    // Shared mode is refused unless the sink falls back to the default device or the default
    // device was asked for.
    if (opened == quenlet::AudioSink::Shared && !sink_->fallsBackToDefault() && device != QLatin1String("default")) {
        sink_->close();
        reportFailure(cannot, false, generation);
        return;
    }
    const quenlet::AudioSink::Format format = sink_->format();
    // The mixer writes at exactly this rate in stereo without resampling, so any other opened
    // format is refused.
    if (format.rate != rate || format.channels != 2) {
        sink_->close();
        reportFailure(cannot, false, generation);
        return;
    }
    // Any output wider than 16 bits gets 32-bit samples, so a stereo frame is 4 or 8 bytes.
    const int outBits = format.bits <= 16 ? 16 : 32;
    const int frameBytes = outBits / 8 * 2;
    tap_.configurePcm(rate, 2, outBits == 16 ? 2 : 4, 1.0);

    bool matched = false;
    for (const CompareSource &source : sources)
        matched = matched || std::abs(source.gainDb) >= 0.05;
    // For example, 48000 shows as "48" and 44100 as "44.1".
    const QString rateText = rate % 1000 == 0 ? QString::number(rate / 1000) : QString::number(rate / 1000.0, 'f', 1);
    {
        std::lock_guard lock(requestLock_);
        formatInfo_ = QStringLiteral("Comparing %1 versions · %2 kHz · %3 · %4")
                          .arg(sources.size())
                          .arg(rateText, matched ? QStringLiteral("levels matched") : QStringLiteral("levels as recorded"),
                               device);
        fmtRate_ = QStringLiteral("%1 kHz").arg(rateText);
        fmtEnc_ = outBits == 16 ? QStringLiteral("16-bit PCM") : QStringLiteral("32-bit PCM");
        fmtChan_ = QStringLiteral("Stereo");
        fmtPath_ = QStringLiteral("Comparison");
    }
    bitPerfect_ = false;
    statusLevel_ = 2;
    statusChangedPending_ = true;
    comparingNow = true;

    const auto &first = sources.front().job;
    // The first version is the reference, so its bounded range sets the duration. Without a
    // positive range, the prepared durMs is used instead.
    if (first.endMs - first.startMs > 0 && first.endMs > 0)
        duration_ = first.endMs - first.startMs;
    else
        duration_ = std::max<int64_t>(compareDurMs.load(), 0);

    const int count = static_cast<int>(sources.size());
    // A run stays valid while no newer request has raised the generation and the engine is not
    // quitting.
    const auto current = [&] { return playGeneration_.load() == generation && !quitting_.load(); };
    bool finished = false;
    std::vector<uint8_t> out;
    // Each pass of this loop is one run from fromMs. A seek ends the run and starts another from
    // the new position.
    while (current()) {
        // For example, fromMs 1500 at 48000 Hz gives reference frame 72000.
        const int64_t startFrame = std::llround(static_cast<double>(fromMs) * rate / 1000.0);
        std::atomic_bool stopRun{false};
        std::vector<std::unique_ptr<CompareRing>> rings;
        std::vector<CompareRing *> ringPointers;
        std::vector<quenlet::audio::CompareStart> starts;
        std::vector<int64_t> startFrames;
        std::vector<std::thread> threads;
        for (const CompareSource &source : sources) {
            // Each ring holds two seconds of frames.
            rings.push_back(std::make_unique<CompareRing>(2 * static_cast<int64_t>(rate)));
            ringPointers.push_back(rings.back().get());
            starts.push_back(quenlet::audio::compareStart(source, startFrame, rate, &stopRun));
            startFrames.push_back(starts.back().start);
        }
        // Threads start only after every start is filled, so the references into starts stay
        // valid. The threads are joined before starts, rings or stopRun leave this pass.
        for (int i = 0; i < count; ++i)
            threads.emplace_back(quenlet::audio::runCompareDecode, std::ref(*rings[i]), std::cref(starts[i]),
                                 std::cref(stopRun));
        // A choice past the last version falls back to the last one.
        int chosen = std::min(count - 1, compareChoice.load());
        int serial = compareChoiceSerial.load();
        quenlet::audio::CompareMixer mixer(sources, startFrames, rate, startFrame, chosen, outBits);
        const int n = mixer.blockFrames();
        out.assign(static_cast<size_t>(n) * static_cast<size_t>(frameBytes), 0);
        position_ = fromMs;

        const auto seekWaits = [&] {
            const int64_t seek = seekRequest_.load();
            // A seek request carries its generation in the upper 32 bits, and only a seek for this
            // run cuts the prefill short.
            return seek != -1 && static_cast<int32_t>(static_cast<uint64_t>(seek) >> 32) == generation;
        };
        // Prefill waits up to 2000 × 5 ms = 10 s for every ring to hold 0.3 s of frames (14400 at
        // 48000 Hz) or to finish.
        for (int tries = 0; tries < 2000 && current() && !seekWaits(); ++tries) {
            bool ready = true;
            for (const auto &ring : rings)
                ready = ready && (ring->done.load() || ring->available() >= 3 * static_cast<int64_t>(rate) / 10);
            if (ready)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        bool restart = false;
        while (current()) {
            bool failedVersion = false;
            for (int i = 0; i < count; ++i) {
                // One version that ends with an error ends the whole comparison. Versions are
                // named A, B, C in the message.
                if (rings[i]->done.load() && !rings[i]->error.isEmpty()) {
                    blameFile(sources[i].job.path, 0, rings[i]->error);
                    reportFailure(QStringLiteral("Version %1 could not be read: %2")
                                      .arg(QChar(u'A' + i))
                                      .arg(rings[i]->error),
                                  false, generation);
                    failedVersion = true;
                    break;
                }
            }
            if (failedVersion)
                break;
            int64_t target = 0;
            if (takeSeek(generation, &target)) {
                fromMs = target;
                restart = true;
                break;
            }
            if (playState_.load() == 2) {
                waitWhilePaused(generation);
                // The mixer restarts its fade-in after a pause, so resuming ramps up instead of
                // starting abruptly.
                mixer.fadeIn();
                continue;
            }
            if (compareChoiceSerial.load() != serial) {
                serial = compareChoiceSerial.load();
                // A changed choice is picked up at most once per block, and the mixer's per-frame
                // fade carries out the switch.
                chosen = std::min(count - 1, std::max(compareChoice.load(), 0));
                mixer.choose(chosen);
            }
            // Each block waits up to 10 × 2 ms, and only for versions that are heard. Frames owed
            // to skips are not counted as ready. After the wait, step runs anyway and fills any
            // gap with silence.
            for (int tries = 0; tries < 10 && current(); ++tries) {
                bool ready = true;
                for (int i = 0; i < count; ++i) {
                    if (i != mixer.chosen() && mixer.weight(i) <= 0)
                        continue;
                    const CompareRing &ring = *rings[i];
                    ready = ready && (ring.done.load() || ring.available() - ring.owed >= n);
                }
                if (ready)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The comparison ends only when every version's decoder is done and its ring is empty.
            bool allOut = true;
            for (const auto &ring : rings)
                allOut = allOut && ring->done.load() && ring->available() == 0;
            if (allOut) {
                finished = true;
                break;
            }
            mixer.step(ringPointers, out.data(), compareClipped, compareUnderruns);
            if (!writeOut(out.data(), n, frameBytes, generation))
                break;
            tap_.feedPcm(out.data(), n);
            tapFrameCount += n;
            mixer.advance();
            // elapsed is in reference frames, so 48000 elapsed frames at 48000 Hz add 1000 ms to
            // fromMs.
            position_ = fromMs + static_cast<int64_t>(mixer.elapsed() * 1000 / rate);
        }
        // Setting stopRun ends any push waiting on a full ring and stops the decoders, and the
        // joins follow before the run's rings go away.
        stopRun = true;
        for (std::thread &thread : threads)
            thread.join();
        if (!restart)
            break;
        // Before a restart, the audio queued for the old position is discarded from both the sink
        // and the tap.
        sink_->reset();
        tap_.reset();
        position_ = fromMs;
    }

    // On a natural end the sink drains so the final blocks are heard; any other ending discards
    // them.
    if (finished)
        sink_->drain();
    else
        sink_->reset();
    sink_->close();
    comparingNow = false;
    // A finished run is reported only if it is still current. A run superseded by a request that
    // is not another comparison is reported as stopped.
    if (finished && current()) {
        playState_ = 0;
        compareFinishedPending_ = true;
    } else if (outputBroke_.load() && !quitting_.load()) {
        reportFailure(QStringLiteral("Output device stopped responding."), false, generation);
    } else if (!finished && !quitting_.load() && playGeneration_.load() != generation) {
        std::lock_guard lock(requestLock_);
        if (!compareRequested)
            compareStoppedPending_ = true;
    }
}
