#pragma once

// A deterministic generator of music-like stereo audio for the analysis tests and benchmark: a few
// voices of notes at random equal-tempered pitches between 55 Hz and 2 kHz, each note with 3 to 8
// harmonics, a sharp attack and an exponential decay; onsets 80 to 600 ms apart at irregular times;
// a little noise percussion. Nothing repeats. One score renders in several ways: along a tempo
// curve (another tempo or another performance) and as another mix (other harmonic phases, voice
// levels and percussion noise).

#include <QString>
#include <QtGlobal>

#include <vector>

namespace musicgen {

struct Note
{
    double at = 0;    // score seconds
    int voice = 0;
    double freq = 0;  // Hz
    int harmonics = 3;
    double level = 1;
    double decay = 0.3; // seconds to fall by 1/e
};

struct Hit
{
    double at = 0;
    double level = 0;
};

struct Score
{
    quint32 seed = 0;
    double seconds = 0; // the last onset lies before this
    int voices = 0;
    std::vector<Note> notes;
    std::vector<Hit> hits;
};

// The real time (s) of score time tau: stretch * tau + wobble * period / (2 pi) * sin(2 pi tau / period).
// The local tempo then moves slowly between 1 / (stretch +- wobble); keep wobble below stretch.
struct Timing
{
    double stretch = 1.0;
    double wobble = 0.0;
    double period = 30.0;

    double realTime(double tau) const;
    // The inverse of realTime, for tau >= 0.
    double scoreTime(double seconds) const;
};

// Which sound of the score: mix 0 is the score's own; another value gives other harmonic phases,
// voice levels and percussion noise.
struct Rendering
{
    Timing timing;
    quint32 mix = 0;
    int rate = 48000;
    double tail = 1.0; // seconds of decay after the last onset
};

Score compose(quint32 seed, double seconds, int voices = 4);

// Interleaved stereo floats, peak-normalised to 0.8.
std::vector<float> render(const Score &score, const Rendering &how);

// A 16-bit stereo WAV; false when it cannot be written.
bool writeWav(const QString &path, const std::vector<float> &interleaved, int rate);

// Where a performance rendered along `to` stands when another rendered along `from` is at
// `seconds`: both follow the same score, and the tails after the last onset run in real time.
double mapTime(const Score &score, const Timing &from, const Timing &to, double seconds);

} // namespace musicgen
