#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quenlet {

// A monitor of what is being played: every decode path hands it the frames it has just written
// (integer PCM of 16 or 32 bits, or DSD bytes), and it keeps a short mono history at 10 to 20 kHz
// and two smoothed channel levels, without locks and without allocating. The engine's tap is
// AudioEngine::Tap; the remote server's visualiser shadow owns another.
//
// Threads: the owner's decoding thread configures, feeds and resets; the GUI thread reads (read,
// rate, the levels) and sets enabled. `written` is stored after its sample is in place, so a
// reader sees complete samples; a reader racing a busy writer may see one slot of the next lap.
struct SampleTap
{
    static constexpr int ringSize = 4096;

    std::atomic_bool enabled{false};
    std::atomic<int32_t> rate{0};       // tap samples per second (input rate / factor); 0 unconfigured
    std::atomic<int64_t> written{0};    // tap samples since the last configuration or reset
    std::array<std::atomic<int16_t>, ringSize> ring{}; // sample n lives in slot n % ringSize
    int32_t factor = 1;                 // input frames (PCM) or bits per channel (DSD) per tap sample
    int32_t channels = 2;
    int32_t kind = 4;                   // 0 DSD bytes, 2 16-bit PCM, other 32-bit PCM
    int32_t blockBytes = 0;             // DSD bytes of all channels per tap sample; 0 for PCM
    int32_t blockFill = 0;
    int64_t sum = 0;
    int64_t sumLeft = 0;
    int64_t sumRight = 0;
    double powerLeft = 0;
    double powerRight = 0;
    int32_t powerSteps = 0;
    int32_t dsdChannel = 0;
    double scale = 1.0;                 // 2.0 for DSD sources, also when they play as PCM
    double decay = 0;                   // per tap sample: a 60 ms time constant
    std::atomic<float> levelLeft{0};    // RMS of the block means, full scale 1.0
    std::atomic<float> levelRight{0};

    // kind: the PCM sample width in bytes (2 or 4). Resets the history and the levels.
    void configurePcm(int inputRate, int inputChannels, int sampleKind, double levelScale);
    // inputRate: the DSD bit rate of one channel (2822400 for DSD64).
    void configureDsd(int inputRate, int inputChannels);
    // Interleaved little-endian samples of the configured width.
    void feedPcm(const void *frames, int count);
    // Bytes interleaved by channel (byte k belongs to channel k % channels).
    void feedDsd(const uint8_t *bytes, int count);
    // Copies the newest min(n, 4096, written) samples, oldest first; returns their number.
    int read(int16_t *out, int n) const;
    // Forgets the block, the envelopes, the levels and the history; the configuration stays.
    void reset();

    // The decimation factor for an input rate: 1 below 20000 Hz, else the power of two that brings
    // the tap rate between 10000 and 19999 Hz.
    static int32_t factorFor(int inputRate);

private:
    void push(int64_t value);
    void updateLevels(double a, double b);
    void clearState();
};

} // namespace quenlet
