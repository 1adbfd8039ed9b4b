/*
 * Generates test music from a seed and turns it into sound. compose draws a Score from one seeded
 * Random stream: each voice's notes in turn, then the percussion hits, sorted by onset. render
 * places each onset at its Timing::realTime, sums phasor-driven harmonics and noise bursts into
 * two channels, and normalises the peak. writeWav stores the floats as 16-bit PCM, and mapTime
 * converts a time between two timings through scoreTime. Separate streams seeded by mixKey keep a
 * note's timbre tied to the score, while its phases, the voice gains and the noise also depend on
 * the mix.
 */
#include "musicgen.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace musicgen {

namespace {

// splitmix64: the same numbers on every platform and standard library.
struct Random
{
    // The whole generator state: each next() adds the fixed increment and scrambles the sum, so
    // the sequence depends only on the seed.
    quint64 state;
    explicit Random(quint64 seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    quint64 next()
    {
        quint64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Draws exactly one next(), so the order of calls in compose fixes every later value for a
    // given seed.
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // An integer in [0, n) by remainder, so n must be positive; below(6) gives 0..5, which makes 3
    // to 8 harmonics.
    int below(int n) { return int(next() % quint64(n)); }
};

// Seeds a separate stream from the score seed, an item index and a tag: render uses 1 for voice
// gains, 2 for timbre, 3 + mix for phases and 1000 + mix for noise.
quint64 mixKey(quint64 a, quint64 b, quint64 c)
{
    return (a * 0x100000001B3ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (c * 0x165667B19E3779F9ull);
}

} // namespace

// With firstPerformance {1.0, 0.12, 20}, realTime(5) = 5 + 0.12·20/(2π)·sin(π/2) ≈ 5.382. The
// slope stretch + wobble·cos(2π·tau/period) stays positive while wobble < stretch, so the curve
// rises and scoreTime can bisect it.
double Timing::realTime(double tau) const
{
    return stretch * tau + wobble * period / (2.0 * M_PI) * std::sin(2.0 * M_PI * tau / period);
}

double Timing::scoreTime(double seconds) const
{
    double lo = 0;
    // Because realTime(tau) >= stretch·tau − wobble·period/(2π), this upper end already maps past
    // seconds; the max keeps the divisor positive when wobble nears stretch.
    double hi = (seconds + wobble * period) / std::max(stretch - wobble, 1e-3) + 1.0;
    // 200 halvings shrink the bracket far below double precision.
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (realTime(mid) < seconds ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// Voice streams and hits must stay in this draw order: adding or moving a draw changes every later
// note of the seed.
Score compose(quint32 seed, double seconds, int voices)
{
    Score score;
    score.seed = seed;
    score.seconds = seconds;
    score.voices = voices;
    Random random(seed);
    // MIDI ranges from bass to treble; together they span 55 Hz (33) to about 2 kHz (95).
    static const int lowest[] = {33, 45, 57, 67};
    // Voice v uses range pair v % 4, so a fifth voice reuses the bass range.
    static const int highest[] = {52, 70, 83, 95};
    for (int v = 0; v < voices; ++v) {
        double t = random.between(0.0, 0.3);
        while (t < seconds) {
            Note note;
            note.at = t;
            note.voice = v;
            // Voice 0 draws below(20), giving MIDI 33 to 52.
            const int midi = lowest[v % 4] + random.below(highest[v % 4] - lowest[v % 4] + 1);
            // Equal temperament with MIDI 69 at 440 Hz: MIDI 33 lies three octaves down, at 55 Hz.
            note.freq = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
            note.harmonics = 3 + random.below(6);
            note.level = random.between(0.4, 1.0);
            note.decay = random.between(0.08, 0.5);
            score.notes.push_back(note);
            t += random.between(0.08, 0.6);
        }
    }
    double t = random.between(0.1, 0.5);
    while (t < seconds) {
        score.hits.push_back({t, random.between(0.1, 0.25)});
        t += random.between(0.25, 1.2);
    }
    // render keys each note's timbre and phases by its index in this sorted order.
    std::sort(score.notes.begin(), score.notes.end(), [](const Note &a, const Note &b) { return a.at < b.at; });
    return score;
}

std::vector<float> render(const Score &score, const Rendering &how)
{
    const double rate = how.rate;
    // With the song (100 s, default rendering) this is ceil(101·48000) = 4,848,000 frames.
    const qint64 frames = qint64(std::ceil((how.timing.realTime(score.seconds) + how.tail) * rate));
    std::vector<double> left(size_t(frames), 0.0), right(size_t(frames), 0.0);

    Random mixRandom(mixKey(score.seed, how.mix, 1));
    std::vector<double> voiceGain(size_t(score.voices), 1.0);
    if (how.mix != 0) {
        for (double &g : voiceGain)
            g = mixRandom.between(0.4, 1.6);
    }

    std::vector<double> amp, re, im, stepRe, stepIm;
    for (size_t n = 0; n < score.notes.size(); ++n) {
        const Note &note = score.notes[n];
        const qint64 start = qint64(std::llround(how.timing.realTime(note.at) * rate));
        // A note sounds five decay times, at most 2.5 s: a decay of 0.3 s gives 1.5 s, or 72000
        // frames at 48 kHz.
        const qint64 length = qint64(std::min(5.0 * note.decay, 2.5) * rate);
        Random timbre(mixKey(score.seed, n, 2));           // the instrument: part of the score
        Random phases(mixKey(score.seed, n, 3 + how.mix)); // the mix
        amp.clear();
        re.clear();
        im.clear();
        stepRe.clear();
        stepIm.clear();
        for (int h = 1; h <= note.harmonics; ++h) {
            const double f = note.freq * h;
            // Both values are drawn before the skip below, so dropping a harmonic at a lower rate
            // does not shift the draws of the next one.
            const double weight = timbre.between(0.3, 1.0) / h;
            const double phase = phases.between(0.0, 2.0 * M_PI);
            // Harmonics at or above 0.45·rate (21.6 kHz at 48 kHz) are left out, keeping every
            // partial below the Nyquist frequency.
            if (f >= 0.45 * rate)
                continue;
            amp.push_back(weight);
            re.push_back(std::cos(phase));
            im.push_back(std::sin(phase));
            // Each frame multiplies (re, im) by this unit step, so im carries the sine of the
            // running phase without calling sin per sample.
            stepRe.push_back(std::cos(2.0 * M_PI * f / rate));
            stepIm.push_back(std::sin(2.0 * M_PI * f / rate));
        }
        // With 4 voices the pans are −0.6, −0.2, 0.2 and 0.6.
        const double pan = score.voices > 1 ? -0.6 + 1.2 * note.voice / (score.voices - 1) : 0.0;
        const double gain = 0.25 * note.level * voiceGain[size_t(note.voice)];
        // Equal-power pan: gainL² + gainR² = gain², and at pan 0 each side gets gain·√0.5.
        const double gainL = gain * std::sqrt(0.5 * (1.0 - pan));
        const double gainR = gain * std::sqrt(0.5 * (1.0 + pan));
        // Per-frame factor that lowers the envelope by 1/e after decay seconds.
        const double fall = std::exp(-1.0 / (note.decay * rate));
        // A 2-ms linear ramp, 96 frames at 48 kHz, multiplies the envelope.
        const double attack = 0.002 * rate;
        double envelope = 1.0;
        for (qint64 i = 0; i < length && start + i < frames; ++i) {
            double s = 0;
            for (size_t k = 0; k < amp.size(); ++k) {
                s += amp[k] * im[k];
                const double nextRe = re[k] * stepRe[k] - im[k] * stepIm[k];
                im[k] = re[k] * stepIm[k] + im[k] * stepRe[k];
                re[k] = nextRe;
            }
            const double e = envelope * (i < attack ? double(i) / attack : 1.0);
            envelope *= fall;
            if (start + i >= 0) {
                left[size_t(start + i)] += s * e * gainL;
                right[size_t(start + i)] += s * e * gainR;
            }
        }
    }

    for (size_t n = 0; n < score.hits.size(); ++n) {
        const Hit &hit = score.hits[n];
        Random noise(mixKey(score.seed, n, 1000 + how.mix));
        const qint64 start = qint64(std::llround(how.timing.realTime(hit.at) * rate));
        const qint64 length = qint64(0.08 * rate);
        const double fall = std::exp(-1.0 / (0.015 * rate));
        double envelope = hit.level;
        for (qint64 i = 0; i < length && start + i < frames; ++i) {
            const double v = (noise.unit() * 2.0 - 1.0) * envelope;
            envelope *= fall;
            left[size_t(start + i)] += v;
            right[size_t(start + i)] += v;
        }
    }

    // The tiny floor keeps the scale finite for an all-silent buffer.
    double peak = 1e-12;
    for (qint64 i = 0; i < frames; ++i)
        peak = std::max({peak, std::abs(left[size_t(i)]), std::abs(right[size_t(i)])});
    const double scale = 0.8 / peak;
    std::vector<float> out(size_t(frames) * 2);
    for (qint64 i = 0; i < frames; ++i) {
        out[size_t(2 * i)] = float(left[size_t(i)] * scale);
        out[size_t(2 * i + 1)] = float(right[size_t(i)] * scale);
    }
    return out;
}

bool writeWav(const QString &path, const std::vector<float> &interleaved, int rate)
{
    // Two bytes for each 16-bit sample.
    const quint32 dataBytes = quint32(interleaved.size() * 2);
    QByteArray bytes;
    bytes.reserve(int(44 + dataBytes));
    const auto u32 = [&bytes](quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&bytes](quint16 v) {
        bytes.append(char(v & 0xFF));
        bytes.append(char(v >> 8));
    };
    bytes.append("RIFF");
    // The RIFF size counts everything after this field: 36 header bytes plus the data.
    u32(36 + dataBytes);
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(quint32(rate));
    // Byte rate = rate × 2 channels × 2 bytes, then a block align of 4 and 16 bits per sample.
    u32(quint32(rate) * 4);
    u16(4);
    u16(16);
    bytes.append("data");
    u32(dataBytes);
    for (const float v : interleaved) {
        // Clamped to ±1 and scaled by 32767: 0.8 becomes 26214.
        const long s = std::lround(std::clamp(double(v), -1.0, 1.0) * 32767.0);
        u16(quint16(qint16(s)));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// With from at default timing and to = slowerPerformance {1.25, 0, 30}, second 10 maps to score
// time 10 and then to 12.5 s.
double mapTime(const Score &score, const Timing &from, const Timing &to, double seconds)
{
    const double endFrom = from.realTime(score.seconds);
    // After the last onset both renders hold only decays, so the offset past from's end carries
    // over unchanged.
    if (seconds >= endFrom)
        return to.realTime(score.seconds) + (seconds - endFrom);
    return to.realTime(from.scoreTime(seconds));
}

} // namespace musicgen
