/*
 * Reads the pulse settings once per process and turns decoded windows into a pulse. Each window is
 * split into frames of hopSamples, and the frames' RMS levels give a mean loudness in dB and a
 * flux from the rises between frames. Both become weighted z-scores around 50. measurePulse picks
 * a decoder by the entry's kind (SACD, DVD-Audio, Blu-ray or plain file), asks for up to three
 * windows and keeps the strongest. DVD-Audio and Blu-ray entries first find their audio through
 * two process-wide caches of parsed discs, each guarded by its own mutex.
 */
#include "radio/pulse.h"

#include "radio/tracktime.h"
#include "sources/bluray/bluray.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/dvd/dvdaudio.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <mutex>

namespace quenlet::radio {

namespace {

// A present key without a number reads 0; the int fields are truncated toward zero.
double numberOf(const QJsonValue &value)
{
    // Strings, booleans, null and arrays all read 0 here; callers only reach this for keys that
    // exist, so an absent key never overwrites a built-in value.
    return value.isDouble() ? value.toDouble() : 0.0;
}

int intOf(const QJsonValue &value)
{
    // Truncation goes toward zero, so 3.9 reads 3 and -2.7 reads -2; the clamp then keeps a huge
    // value such as 1e12 at 2147483647 instead of overflowing the int conversion.
    const double number = std::trunc(numberOf(value));
    if (!std::isfinite(number))
        return 0;
    return int(qBound(-2147483647.0, number, 2147483647.0));
}

template<typename T>
void keepPositive(T &field, T builtIn, const char *name)
{
    // Only strictly positive values pass; 0 and negatives alike are replaced and logged with the
    // key's name.
    if (field > 0)
        return;
    qWarning().noquote() << QStringLiteral("[radio] pulse.json: %1 must be above 0; the built-in value is used")
                                .arg(QLatin1StringView(name));
    field = builtIn;
}

} // namespace

PulseConfig readPulseConfig(const QString &path)
{
    PulseConfig config;
    QFile file(path);
    // An unreadable file and a document that is not an object both return the built-in settings
    // untouched, with no warning.
    if (!file.open(QIODevice::ReadOnly))
        return config;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return config;
    const QJsonObject json = document.object();
    const auto readDouble = [&json](const char *key, double &field) {
        const auto found = json.constFind(QLatin1StringView(key));
        if (found != json.constEnd())
            field = numberOf(*found);
    };
    const auto readInt = [&json](const char *key, int &field) {
        const auto found = json.constFind(QLatin1StringView(key));
        if (found != json.constEnd())
            field = intOf(*found);
    };
    readDouble("loudMean", config.loudMean);
    readDouble("loudSd", config.loudSd);
    readDouble("fluxMean", config.fluxMean);
    readDouble("fluxSd", config.fluxSd);
    readDouble("loudWeight", config.loudWeight);
    readDouble("fluxWeight", config.fluxWeight);
    // step, plateau and measureBudget are taken as read, 0 and negatives included; only the fields
    // checked further down are forced above 0.
    readInt("step", config.step);
    readInt("plateau", config.plateau);
    readInt("windowSecs", config.windowSecs);
    readInt("measureBudget", config.measureBudget);
    readInt("rate", config.sampleRate);
    // "rate" is read first and truncated like any int; a "sampleRate" key, read next, wins when
    // both are present.
    readInt("hopSamples", config.hopSamples);
    const auto sampleRate = json.constFind(QLatin1StringView("sampleRate"));
    if (sampleRate != json.constEnd()) {
        const double number = numberOf(*sampleRate);
        // A fractional sampleRate becomes 0 rather than being truncated, so the positivity check
        // below replaces it: 22050.5 gives 0 and then the built-in 22050 with a warning, while
        // "rate": 22050.5 quietly gives 22050.
        config.sampleRate = number == std::trunc(number) ? intOf(*sampleRate) : 0;
    }

    // These divide (or, for windowSecs, would empty every window): a value of 0 or below would
    // turn every pulse into a division by zero, so it keeps the built-in value.
    const PulseConfig builtIn;
    // A default-constructed PulseConfig carries the header's built-in values, so each rejected
    // field falls back to its own default.
    keepPositive(config.loudSd, builtIn.loudSd, "loudSd");
    keepPositive(config.fluxSd, builtIn.fluxSd, "fluxSd");
    keepPositive(config.windowSecs, builtIn.windowSecs, "windowSecs");
    keepPositive(config.sampleRate, builtIn.sampleRate, "sampleRate");
    keepPositive(config.hopSamples, builtIn.hopSamples, "hopSamples");
    return config;
}

const PulseConfig &pulseConfig()
{
    // A function-local static is initialised once even when several threads make the first call
    // together, so the settings are read only on that first call and every later call returns the
    // same object.
    static const PulseConfig config = readPulseConfig();
    return config;
}

int pulseStep()
{
    return pulseConfig().step;
}

int pulsePlateau()
{
    return pulseConfig().plateau;
}

int pulseMeasureBudget()
{
    return pulseConfig().measureBudget;
}

QList<int> pulseWindowStarts(int startSecs, int lengthSecs)
{
    // The first window always starts 5 s in; stretches of 150 s or more add one 30 s before the
    // middle and one 60 s before the 85 % point. For startSecs 0 and 300 s this gives 5, 120 and
    // 195; for 150 s it gives 5, 45 and 67; for 149 s only 5.
    QList<int> starts{startSecs + 5};
    if (lengthSecs >= 150) {
        starts.append(startSecs + std::max(0, lengthSecs / 2 - 30));
        starts.append(startSecs + std::max(0, int(0.85 * lengthSecs) - 60));
    }
    return starts;
}

double pulseOfSamples(const std::vector<float> &samples, const PulseConfig &config)
{
    // Settings passed in directly skip readPulseConfig's checks, so non-positive divisors are
    // refused here as well.
    if (config.hopSamples <= 0 || config.sampleRate <= 0 || config.loudSd <= 0 || config.fluxSd <= 0)
        return -1;
    // At least five seconds are needed at the configured rate: 110250 samples at 22050 Hz.
    if (qint64(samples.size()) < 5 * qint64(config.sampleRate))
        return -1;
    const qint64 hop = config.hopSamples;
    // Samples past the last whole frame are ignored: 1,323,000 samples with a hop of 1024 give
    // 1291 frames and drop the last 1016.
    const qint64 n = qint64(samples.size()) / hop;
    // A frame longer than the window leaves no frame to measure.
    if (n == 0)
        return -1;
    double sum = 0.0;
    double rise = 0.0;
    double previous = 0.0;
    for (qint64 i = 0; i < n; ++i) {
        double squares = 0.0;
        const float *frame = samples.data() + i * hop;
        for (qint64 k = 0; k < hop; ++k)
            squares += double(frame[k]) * double(frame[k]);
        // The tiny offset keeps a silent frame above zero, so the mean below is never 0 and both
        // log10 and the flux division stay finite.
        const double rms = std::sqrt(squares / double(hop)) + 0.000000001;
        // Only rises count toward flux; a falling level adds nothing, and the first frame has no
        // predecessor to compare with.
        if (i > 0 && rms > previous)
            rise += rms - previous;
        sum += rms;
        previous = rms;
    }
    const double mean = sum / double(n);
    // Loudness is the mean frame RMS in dB relative to full scale 1.0. Flux is the summed rises as
    // a percentage of the summed levels, so scaling the whole window's gain barely changes it.
    const double loudness = 20.0 * std::log10(mean);
    const double flux = rise / (double(n) * mean) * 100.0;
    // Each part becomes a z-score against the reference mean and deviation and is then weighted;
    // 20 points stand for one deviation. Loudness of -8.0 dB with flux at its mean 11.75 gives 50
    // + 20 × 0.45 × (4.58 / 4.59), about 59.
    return 50.0 + 20.0 * (config.loudWeight * (loudness - config.loudMean) / config.loudSd
                          + config.fluxWeight * (flux - config.fluxMean) / config.fluxSd);
}

double pulseOfSamples(const std::vector<float> &samples)
{
    return pulseOfSamples(samples, pulseConfig());
}

namespace {

// The largest pulse of the windows that gave one; -1 when none did. A window that fails never
// replaces a measured one.
template<typename Decode>
double strongestWindow(const QList<int> &starts, Decode decode)
{
    double best = -1;
    // best starts at the no-measure value; measured lets the first real pulse replace it even when
    // that pulse is below -1, which a quiet, flat window produces (-60 dB loudness alone gives
    // about -43).
    bool measured = false;
    for (const int start : starts) {
        const double pulse = pulseOfSamples(decode(start));
        // A window whose pulse is exactly -1 counts as failed, whether the -1 came from too few
        // samples or from the formula.
        if (pulse == -1)
            continue;
        if (!measured || pulse > best)
            best = pulse;
        measured = true;
    }
    return best;
}

} // namespace

double measurePulseOfFile(const QString &address, int lengthSecs, qint64 startMs, const StopFlag &stop)
{
    if (address.isEmpty())
        return -1;
    // Window starts are whole seconds: startMs 125999 gives a stretch from 125 s, so the first
    // window opens at 130 s.
    const int windowSecs = pulseConfig().windowSecs;
    return strongestWindow(pulseWindowStarts(int(startMs / 1000), lengthSecs),
                           [&](int start) { return decodeWindow(address, start, windowSecs, stop); });
}

double measurePulse(const QVariantMap &track, const StopFlag &stop)
{
    const int length = trackSeconds(track.value(QStringLiteral("time")).toString());
    const int windowSecs = pulseConfig().windowSecs;
    // The entry's kind is tested in a fixed order: SACD, then DVD-Audio, then Blu-ray. Only an
    // entry with none of the three flags is treated as a plain file path.
    if (track.value(QStringLiteral("sacd")).toBool()) {
        const QString iso = track.value(QStringLiteral("iso")).toString();
        const int area = track.value(QStringLiteral("area")).toInt();
        const int index = track.value(QStringLiteral("track")).toInt();
        // SACD windows count from 0 because decodeSacdWindow seeks within the chosen track itself.
        return strongestWindow(pulseWindowStarts(0, length), [&](int start) {
            return decodeSacdWindow(iso, area, index, start, windowSecs, stop);
        });
    }
    if (track.value(QStringLiteral("dvda")).toBool()) {
        const QString iso = track.value(QStringLiteral("iso")).toString();
        const int number = track.value(QStringLiteral("track")).toInt();
        // The address is made once up front, so an image without such a track returns -1 without
        // decoding anything; that first address then serves the first window.
        QString address = dvdaPulseAddress(iso, number);
        if (address.isEmpty())
            return -1;
        // An LPCM address opens only once, so every later window writes its own.
        return strongestWindow(pulseWindowStarts(0, length), [&](int start) {
            // After a window has used the address it is cleared, so each later window builds a new
            // one from the disc cache.
            if (address.isEmpty())
                address = dvdaPulseAddress(iso, number);
            std::vector<float> samples = decodeWindow(address, start, windowSecs, stop);
            address.clear();
            return samples;
        });
    }
    if (!track.value(QStringLiteral("bluray")).toBool())
        return measurePulseOfFile(track.value(QStringLiteral("path")).toString(), length,
                                  track.value(QStringLiteral("startMs")).toLongLong(), stop);
    // A Blu-ray entry measures the stream file of its first piece, from that piece's start offset;
    // an entry not found on the disc gives -1.
    const BluraySource source = blurayPulseSource(track);
    return source.found ? measurePulseOfFile(source.address, length, source.startMs, stop) : -1;
}

// ---- disc caches ----

namespace {

// A small per-type cache of parsed discs, keyed by the path they were read from. Entries are
// shared pointers to const discs, so callers need no lock once get returns.
template<typename Disc>
struct DiscCache
{
    std::mutex mutex;
    QHash<QString, std::shared_ptr<const Disc>> discs;

    // Reading a disc happens outside the lock, so one slow disc never holds up the other threads;
    // two threads missing the same disc both read it and the later store wins.
    template<typename Read>
    std::shared_ptr<const Disc> get(const QString &path, Read read)
    {
        {
            const std::lock_guard lock(mutex);
            const auto found = discs.constFind(path);
            if (found != discs.constEnd())
                return *found;
        }
        // The read runs unlocked. After relocking, an entry stored meanwhile by another thread is
        // returned instead of this fresh copy, so all callers share whichever disc was stored
        // first.
        auto disc = std::make_shared<const Disc>(read(path));
        const std::lock_guard lock(mutex);
        const auto found = discs.constFind(path);
        if (found != discs.constEnd())
            return *found;
        // A full cache does not evict one entry; it drops all four. A fifth distinct path leaves
        // only itself cached, so the count goes from 4 to 1.
        if (discs.size() >= 4)
            discs.clear();
        discs.insert(path, disc);
        return disc;
    }

    int count()
    {
        const std::lock_guard lock(mutex);
        return int(discs.size());
    }
};

DiscCache<bluray::Disc> &blurayCache()
{
    // Each cache is a function-local static, made on the first call and shared by every thread
    // afterwards.
    static DiscCache<bluray::Disc> cache;
    return cache;
}

DiscCache<dvdaudio::Disc> &dvdaCache()
{
    static DiscCache<dvdaudio::Disc> cache;
    return cache;
}

} // namespace

std::shared_ptr<const bluray::Disc> cachedBlurayDisc(const QString &bdmvRoot)
{
    // A disc is parsed by bluray::readDisc only on a miss, so entries from one disc parse it once
    // while it stays cached.
    return blurayCache().get(bdmvRoot, [](const QString &path) { return bluray::readDisc(path); });
}

std::shared_ptr<const dvdaudio::Disc> cachedDvdaDisc(const QString &imagePath)
{
    return dvdaCache().get(imagePath, [](const QString &path) { return dvdaudio::readImage(path); });
}

int cachedBlurayDiscCount()
{
    return blurayCache().count();
}

int cachedDvdaDiscCount()
{
    return dvdaCache().count();
}

BluraySource blurayPulseSource(const QVariantMap &track)
{
    BluraySource source;
    const QString playlist = track.value(QStringLiteral("playlist")).toString();
    const int record = track.value(QStringLiteral("record")).toInt();
    const int number = track.value(QStringLiteral("track")).toInt();
    // Every BDMV root under the entry's bdDisc is searched. The first stream with the entry's
    // playlist and record and a track of its number settles the answer, even when that track has
    // no pieces.
    for (const QString &root : bluray::bdmvRoots(track.value(QStringLiteral("bdDisc")).toString())) {
        const std::shared_ptr<const bluray::Disc> disc = cachedBlurayDisc(root);
        for (const bluray::Stream &stream : disc->streams) {
            if (stream.playlist != playlist || stream.record != record || stream.tracks.isEmpty())
                continue;
            for (qsizetype i = 0; i < stream.tracks.size(); ++i) {
                if (stream.tracks.at(i).number != number)
                    continue;
                const QList<bluray::Piece> pieces = bluray::piecesOfTrack(*disc, stream, int(i));
                if (!pieces.isEmpty()) {
                    source.address = pieces.first().address;
                    source.startMs = pieces.first().startMs - pieces.first().itemInMs;
                }
                // found depends only on a non-empty address, so an empty piece list, or a first
                // piece without an address, gives found false.
                source.found = !source.address.isEmpty();
                return source;
            }
        }
    }
    return source;
}

QString dvdaPulseAddress(const QString &imagePath, int trackNumber)
{
    const std::shared_ptr<const dvdaudio::Disc> disc = cachedDvdaDisc(imagePath);
    // An image without titles or sets yields no address; only the first title's tracks are
    // searched, and the first track with the wanted number is taken.
    if (disc->titleTracks.isEmpty() || disc->sets.isEmpty())
        return {};
    const dvdaudio::TitleTracks &title = disc->titleTracks.first();
    qsizetype index = -1;
    for (qsizetype i = 0; i < title.tracks.size(); ++i) {
        if (title.tracks.at(i).number == trackNumber) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return {};
    // LPCM discs get an address from dvdaLpcmAddress; other discs get a span address over the
    // image file.
    if (disc->lpcm)
        return dvdaLpcmAddress(imagePath, *disc, title.tracks, int(index), disc->rate, false);
    QList<ByteSpan> spans;
    const int set = title.tracks.at(index).set;
    // The spans run from the chosen track through each following track of the same set and stop at
    // the first track of another set: with sets 1, 1, 2 and the first track chosen, the spans of
    // the first two tracks are joined.
    for (qsizetype i = index; i < title.tracks.size() && title.tracks.at(i).set == set; ++i)
        spans += dvdaudio::spansOfTrack(*disc, title.tracks.at(i));
    return spanAddress(imagePath, spans);
}

} // namespace quenlet::radio
