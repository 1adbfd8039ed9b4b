/*
 * Decimates whatever is played into a mono history of 16-bit tap samples and two channel levels. A
 * configure call chooses PCM or DSD and the factor; the feeds then fill a block of factor frames
 * (or blockBytes DSD bytes), whose mean goes into the ring through push and whose channel means go
 * to updateLevels. Block sums, channel rotation and power envelopes live in plain fields touched
 * only by the writer. The ring, written and the levels are atomics for the reading thread.
 */
#include "audio/sampletap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenlet {

namespace {

// Builds, at compile time, the count of set bits for each byte value; for example 0b1011 maps to
// 3.
constexpr std::array<uint8_t, 256> makeOnes()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int n = 0;
        for (int b = i; b; b >>= 1)
            n += b & 1;
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(n);
    }
    return table;
}

constexpr std::array<uint8_t, 256> onesIn = makeOnes();

// The bytes are assembled unsigned and then cast, so the sign comes from p[3].
int32_t readLe32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
                                | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int16_t readLe16(const uint8_t *p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

} // namespace

// Keeps doubling f while halving the tap rate would still leave it at 10000 Hz or more. For 44100,
// f=2 gives 22050, and 11025 is still at least 10000, so f becomes 4 and the tap rate 11025. For
// 96000 this ends at f=8 (12000 Hz); for DSD64 at 2822400 it ends at 256 (11025 Hz).
int32_t SampleTap::factorFor(int inputRate)
{
    if (inputRate < 20000)
        return 1;
    int32_t f = 2;
    while (inputRate / (2 * f) >= 10000)
        f *= 2;
    return f;
}

void SampleTap::clearState()
{
    blockFill = 0;
    sum = sumLeft = sumRight = 0;
    powerLeft = powerRight = 0;
    powerSteps = 0;
    dsdChannel = 0;
    levelLeft.store(0, std::memory_order_relaxed);
    levelRight.store(0, std::memory_order_relaxed);
    written.store(0);
}

void SampleTap::configurePcm(int inputRate, int inputChannels, int sampleKind, double levelScale)
{
    scale = levelScale;
    kind = sampleKind;
    channels = std::max(1, inputChannels);
    blockBytes = 0;
    factor = factorFor(inputRate);
    rate.store(inputRate / factor, std::memory_order_relaxed);
    // decay = exp(-1 / (rate × 0.06 s)); at 11025 Hz it is about 0.99849. max(…, 1) keeps the
    // division defined when the tap rate is 0.
    decay = std::exp(-1000.0 / (std::max(rate.load(std::memory_order_relaxed), 1) * 60.0));
    clearState();
}

void SampleTap::configureDsd(int inputRate, int inputChannels)
{
    scale = 2.0;
    kind = 0;
    channels = std::max(1, inputChannels);
    factor = factorFor(inputRate);
    // A DSD block must hold whole bytes, so factor is doubled until factor × channels is a
    // multiple of 8. Stereo DSD64 already is (256 × 2), giving blockBytes = 64.
    while ((factor * channels) % 8 != 0)
        factor *= 2;
    blockBytes = channels * factor / 8;
    rate.store(inputRate / factor, std::memory_order_relaxed);
    decay = std::exp(-1000.0 / (std::max(rate.load(std::memory_order_relaxed), 1) * 60.0));
    clearState();
}

void SampleTap::reset()
{
    clearState();
}

// Called only from the writing thread, so the relaxed load of its own counter is current. The
// release store publishes the slot before the new count.
void SampleTap::push(int64_t value)
{
    const int64_t n = written.load(std::memory_order_relaxed);
    ring[static_cast<size_t>(n % ringSize)].store(static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767)),
                                                  std::memory_order_relaxed);
    written.store(n + 1, std::memory_order_release);
}

void SampleTap::updateLevels(double a, double b)
{
    // Exponential averages of the squared, scaled channel means. Readers see the square roots only
    // every 64 tap samples, and powers below 1e-30 are set to exactly 0.
    powerLeft = decay * powerLeft + (1 - decay) * (scale * a) * (scale * a);
    powerRight = decay * powerRight + (1 - decay) * (scale * b) * (scale * b);
    if (++powerSteps < 64)
        return;
    if (powerLeft < 1e-30)
        powerLeft = 0;
    if (powerRight < 1e-30)
        powerRight = 0;
    levelLeft.store(static_cast<float>(std::sqrt(powerLeft)), std::memory_order_relaxed);
    levelRight.store(static_cast<float>(std::sqrt(powerRight)), std::memory_order_relaxed);
    powerSteps = 0;
}

void SampleTap::feedPcm(const void *frames, int count)
{
    // kind 0 is DSD, so PCM feeds are ignored until configurePcm has run.
    if (!enabled.load(std::memory_order_relaxed) || count <= 0 || kind == 0 || !frames)
        return;
    const auto *p = static_cast<const uint8_t *>(frames);
    const bool wide = kind != 2;
    const int width = wide ? 4 : 2;
    const double q = wide ? 1.0 / 2147483648.0 : 1.0 / 32768.0;
    for (int f = 0; f < count; ++f) {
        const uint8_t *frame = p + static_cast<ptrdiff_t>(f) * channels * width;
        for (int c = 0; c < channels; ++c) {
            const int64_t v = wide ? readLe32(frame + c * width) : readLe16(frame + c * width);
            sum += v;
            // Mono sources feed channel 0 into both sums, so left and right read the same.
            if (c == 0)
                sumLeft += v;
            if (c == (channels > 1 ? 1 : 0))
                sumRight += v;
        }
        // blockFill and the sums persist between calls, so a block may span several buffers.
        if (++blockFill < factor)
            continue;
        // The mono value is the mean over all samples of the block; 32-bit input is shifted down
        // to the 16-bit range. Stereo 16-bit with factor 4 and eight samples summing to 8000
        // pushes 1000.
        int64_t v = sum / (static_cast<int64_t>(channels) * factor);
        if (wide)
            v >>= 16;
        push(v);
        updateLevels(static_cast<double>(sumLeft) / factor * q, static_cast<double>(sumRight) / factor * q);
        blockFill = 0;
        sum = sumLeft = sumRight = 0;
    }
}

void SampleTap::feedDsd(const uint8_t *bytes, int count)
{
    if (!enabled.load(std::memory_order_relaxed) || count <= 0 || kind != 0 || blockBytes <= 0 || !bytes)
        return;
    for (int i = 0; i < count; ++i) {
        // Bytes rotate through the channels by dsdChannel, which persists between calls.
        const int ones = onesIn[bytes[i]];
        sum += ones;
        if (dsdChannel == 0)
            sumLeft += ones;
        else if (dsdChannel == 1 && channels >= 2)
            sumRight += ones;
        if (++dsdChannel >= channels)
            dsdChannel = 0;
        if (++blockFill < blockBytes)
            continue;
        // half is half the bits in a block. With blockBytes 64 (512 bits), 384 ones map to 128 ×
        // 32767 / 256 = 16383; all ones give 32767, and an even split gives 0.
        const int64_t half = static_cast<int64_t>(blockBytes) * 4;
        push((sum - half) * 32767 / half);
        // e is half the bits one channel contributes per block. The channel levels therefore run
        // from -1 to 1 around it, and mono reuses the left value.
        const double e = (blockBytes / channels) * 4.0;
        const double a = (static_cast<double>(sumLeft) - e) / e;
        const double b = channels >= 2 ? (static_cast<double>(sumRight) - e) / e : a;
        updateLevels(a, b);
        blockFill = 0;
        sum = sumLeft = sumRight = 0;
    }
}

// Caps n at the ring size and at the samples written so far. With written=5000 and n=4096, it
// copies slots 904..4999 mod 4096, oldest first.
int SampleTap::read(int16_t *out, int n) const
{
    n = std::min(n, ringSize);
    if (n <= 0 || !out)
        return 0;
    const int64_t end = written.load(std::memory_order_acquire);
    n = static_cast<int>(std::min<int64_t>(n, end));
    for (int i = 0; i < n; ++i)
        out[i] = ring[static_cast<size_t>((end - n + i) % ringSize)].load(std::memory_order_relaxed);
    return n;
}

} // namespace quenlet
