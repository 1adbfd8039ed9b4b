/*
 * Turns one DST frame back into byte-interleaved DSD. decodeFrame reads the header with BitReader
 * in a fixed order: a coded-or-stored bit, the filter and table segmentations, the maps from
 * segments to filters and tables, one half-probability flag per channel, the filter coefficients
 * (each turned at once into BlockFilter tables), then the probability tables. decodeBits hands the
 * reader's bit position to a Window and runs one arithmetic decoder shared by all channels, bit by
 * bit, each bit predicted from the channel's earlier bits. The Decoder's vectors keep their memory
 * between frames, but each frame overwrites what it uses and restarts every channel's history from
 * the lead bytes.
 */
#include "sources/dsd/dst.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlet::dst {

namespace {

// Segments per channel, for filters and for probability tables alike.
constexpr int kMaxSegments = 8;
// Shortest segments, in bits.
constexpr int kMinFilterSegmentBits = 1024;
constexpr int kMinTableSegmentBits = 32;
// Longest unary prefix of a Rice code.
constexpr qint64 kMaxRicePrefix = 1024;

// The standard's fixed predictors of the coded coefficients and table entries, per coding method.
constexpr int kFilterPrediction[3][3] = {{-8, 0, 0}, {-16, 8, 0}, {-9, -5, 6}};
constexpr int kTablePrediction[3][3] = {{-8, 0, 0}, {-16, 8, 0}, {-24, 24, -8}};

// Bits needed to write every value 0 … x.
int bitsFor(qint64 x)
{
    // Counts y up while 2^y still fits under x, capped at 62: bitsFor(0) is 0, bitsFor(1) is 1,
    // bitsFor(3) is 2 and bitsFor(4) is 3, since 4 reaches 1, 2 and 4 but not 8.
    int y = 0;
    while (y < 62 && x >= (qint64(1) << y))
        ++y;
    return y;
}

// Mirrors the low seven bits and ignores the rest: 1 becomes 64, and 3 (0000011) becomes 96
// (1100000).
int reverse7(int value)
{
    int reversed = 0;
    for (int b = 0; b < 7; ++b) {
        if (value & (1 << b))
            reversed |= 1 << (6 - b);
    }
    return reversed;
}

// Rounds a prediction the way the standard does before the residual is added.
int predictedValue(int x)
{
    // The result is minus x/8, rounded half away from zero, so with the predictors' negative
    // weights it comes out positive: method 0 with a previous value of 10 gives x = -80 and (80 +
    // 3) / 8 = 10; x = 20 gives -(24 / 8) = -3.
    return x >= 0 ? -((x + 4) / 8) : (-x + 3) / 8;
}

} // namespace

// Most significant bit first; bits past the end of the frame read as 0.
class Decoder::BitReader
{
public:
    BitReader(const unsigned char *data, qint64 size)
        : m_data(data)
        , m_size(size)
    {
    }

    // Bytes loaded so far as bits, less those still in the cache. After get(3) on a fresh reader,
    // refill has loaded eight bytes and 61 bits remain, so this is 3. Because refill keeps loading
    // zero bytes past the end, it can exceed totalBits.
    qint64 consumed() const { return m_bytePos * 8 - m_count; }
    qint64 totalBits() const { return m_size * 8; }
    const unsigned char *data() const { return m_data; }
    qint64 size() const { return m_size; }

    // n from 0 to 32.
    uint32_t get(int n)
    {
        // n = 0 must return here, since shifting the 64-bit cache right by 64 is undefined.
        if (n <= 0)
            return 0;
        // After a refill at least 57 bits are held, enough for any n up to 32; the valid bits sit
        // at the top of the cache, oldest highest.
        if (m_count < n)
            refill();
        const uint32_t value = uint32_t(m_cache >> (64 - n));
        m_cache <<= n;
        m_count -= n;
        return value;
    }
    int bit() { return int(get(1)); }
    int getSigned(int n)
    {
        const int value = int(get(n));
        // Two's complement of n bits: with n = 9, 511 gives -1 and 256 gives -256.
        return (value & (1 << (n - 1))) ? value - (1 << n) : value;
    }

    // A Rice-coded signed number; false when its prefix is too long or runs past the frame.
    bool rice(int m, int &value)
    {
        // A run of 0 bits ended by a 1, then m low bits, then a sign bit only when the number is
        // not 0. With m = 2 and the bits 0 0 1 1 0 1: run 2, low bits 2, number (2 << 2) + 2 = 10,
        // sign 1, so -10.
        qint64 run = 0;
        for (;;) {
            // Checked before each prefix bit because past the frame every bit reads 0, and the run
            // would otherwise stop only at the prefix limit.
            if (consumed() >= totalBits())
                return false;
            if (bit())
                break;
            if (++run > kMaxRicePrefix)
                return false;
        }
        int number = int((run << m) + get(m));
        if (number != 0 && bit())
            number = -number;
        value = number;
        return true;
    }

private:
    void refill()
    {
        // Adds whole bytes just below the valid bits until more than 56 are held, the most that
        // leaves room for a byte in 64 bits; bytes past the end count as 0 and still advance
        // m_bytePos.
        while (m_count <= 56) {
            const uint64_t byte = m_bytePos < m_size ? m_data[m_bytePos] : 0;
            m_cache |= byte << (56 - m_count);
            ++m_bytePos;
            m_count += 8;
        }
    }

    const unsigned char *m_data;
    qint64 m_size;
    qint64 m_bytePos = 0;
    uint64_t m_cache = 0;
    int m_count = 0;
};

namespace {

// A bit reader for the arithmetic decoder's hot loop: any count from 0 to 32 without a branch on
// the count, bits past the end reading as 0.
class Window
{
public:
    // Starts at the byte holding bitPosition and drops that byte's earlier bits, so the next take
    // begins exactly at bitPosition.
    Window(const unsigned char *data, qint64 size, qint64 bitPosition)
        : m_data(data)
        , m_size(size)
        , m_bytePos(bitPosition / 8)
    {
        take(int(bitPosition % 8));
    }

    [[gnu::always_inline]] uint32_t take(int n)
    {
        if (m_count < 32)
            refill();
        // Splitting the shift into 1 and 63 - n keeps every shift below 64: n = 0 gives (cache >>
        // 1) >> 63, which is 0, with no branch; n = 12 shifts by 52 in all and yields the top 12
        // bits.
        const uint32_t value = uint32_t((m_cache >> 1) >> (63 - n));
        m_cache <<= n;
        m_count -= n;
        return value;
    }

private:
    void refill()
    {
        while (m_count <= 56) {
            const uint64_t byte = m_bytePos < m_size ? m_data[m_bytePos] : 0;
            m_cache |= byte << (56 - m_count);
            ++m_bytePos;
            m_count += 8;
        }
    }

    const unsigned char *m_data;
    qint64 m_size;
    qint64 m_bytePos;
    uint64_t m_cache = 0;
    int m_count = 0;
};

} // namespace

namespace detail {

int16_t predictScalar(const int16_t *coefficients, const int16_t *history, int taps)
{
    // Sums in int and truncates only at the end, so the 16-bit wrap happens once, on the final
    // value.
    int sum = 0;
    for (int j = 0; j < taps; ++j)
        sum += int(coefficients[j]) * int(history[j]);
    return int16_t(sum);
}

void BlockFilter::build(const int *coefficients, int order)
{
    // c(j) is the weight of the bit j + 1 places back; nothing past the filter's order.
    auto c = [&](int j) { return j < order ? coefficients[j] : 0; };

    // Byte g back (g = 0 the newest) holds the bits 8g + 7 (its top bit) down to 8g (its lowest)
    // places before the block; for bit k of the block each is k places further back.
    m_groups = (order + 7) / 8;
    // Rounds the order up to whole history bytes: order 13 needs 2 groups, each of 256 byte values
    // × 8 lanes. Both tables count a 1 bit as +1 and a 0 bit as -1.
    m_older.resize(size_t(m_groups) * 256 * 8);
    for (int g = 0; g < m_groups; ++g) {
        int16_t *table = m_older.data() + size_t(g) * 256 * 8;
        // All bits 0 (every value -1), then each byte from the one without its lowest set bit.
        for (int k = 0; k < 8; ++k) {
            // Entry 0 has every history bit 0: lane k of group g sums -c over the weights 8g + k
            // to 8g + k + 7.
            int sum = 0;
            for (int p = 0; p < 8; ++p)
                sum -= c(8 * g + p + k);
            table[k] = int16_t(sum);
        }
        // Each byte b is built from b with its lowest set bit p cleared, a smaller index already
        // filled; turning bit p from -1 to +1 adds twice its weight. For b = 6, built from 4 with
        // p = 1, lane k gains 2 × c(8g + 1 + k). Bit 0 of a history byte is its newest bit.
        for (int b = 1; b < 256; ++b) {
            const int p = __builtin_ctz(unsigned(b));
            const int16_t *from = table + size_t(b & (b - 1)) * 8;
            int16_t *to = table + size_t(b) * 8;
            for (int k = 0; k < 8; ++k)
                to[k] = int16_t(from[k] + 2 * c(8 * g + p + k));
        }
    }

    // The block's own bits: behind the marker 1 << k, bit j (from the lowest) is the bit j + 1
    // places back.
    m_newer[0] = 0;
    // Index 1 << k | bits covers k = 0 to 7, so indices stay below 256, and k = 0 leaves
    // m_newer[1] at 0. For k = 2 and bits 01, the bit one place back is 1 and the one two back is
    // 0, so m_newer[5] = c(0) - c(1).
    for (int k = 0; k < 8; ++k) {
        for (unsigned bits = 0; bits < (1u << k); ++bits) {
            int sum = 0;
            for (int j = 0; j < k; ++j)
                sum += (bits >> j) & 1 ? c(j) : -c(j);
            m_newer[(1u << k) | bits] = int16_t(sum);
        }
    }
}

void BlockFilter::olderScalar(const unsigned char *past, int16_t out[8]) const
{
    int16_t sum[8] = {};
    for (int g = 0; g < m_groups; ++g) {
        const int16_t *lanes = m_older.data() + (size_t(g) * 256 + past[-1 - g]) * 8;
        for (int k = 0; k < 8; ++k)
            sum[k] = int16_t(sum[k] + lanes[k]);
    }
    for (int k = 0; k < 8; ++k)
        out[k] = sum[k];
}

void BlockFilter::olderSimd(const unsigned char *past, int16_t out[8]) const
{
#if defined(__SSE2__)
    // Two sums, so that consecutive table reads do not wait on one another's addition.
    __m128i sum0 = _mm_setzero_si128();
    // 16-bit additions wrap modulo 2^16, so spreading the groups over two sums and adding them at
    // the end gives the same lanes as the scalar order.
    __m128i sum1 = _mm_setzero_si128();
    const int16_t *tables = m_older.data();
    int g = 0;
    for (; g + 2 <= m_groups; g += 2) {
        const int16_t *a = tables + (size_t(g) * 256 + past[-1 - g]) * 8;
        const int16_t *b = tables + (size_t(g + 1) * 256 + past[-2 - g]) * 8;
        sum0 = _mm_add_epi16(sum0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(a)));
        sum1 = _mm_add_epi16(sum1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
    }
    // An odd group count leaves one last group for sum0.
    if (g < m_groups) {
        const int16_t *a = tables + (size_t(g) * 256 + past[-1 - g]) * 8;
        sum0 = _mm_add_epi16(sum0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(a)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_add_epi16(sum0, sum1));
#else
    olderScalar(past, out);
#endif
}

} // namespace detail

Decoder::Decoder(int channels)
    : m_channels(channels)
{
}

bool Decoder::decodeFrame(const unsigned char *frame, qint64 frameLength, unsigned char *out, qint64 frameBytes)
{
    // These checks return before out is touched, since without valid sizes its extent is unknown.
    if (!out || m_channels < 1 || frameBytes < 1)
        return false;
    // Cleared before the remaining checks, so each later refusal leaves silence or a partly
    // decoded frame.
    std::memset(out, 0, size_t(m_channels) * size_t(frameBytes));
    if (m_channels > kMaxChannels || frameLength < 0 || (frameLength > 0 && !frame))
        return false;
    if (frameLength == 0)
        return true;

    BitReader bits(frame, frameLength);
    if (!bits.bit()) {
        // Stored uncoded: plain DSD from the second byte on.
        const qint64 wanted = qint64(m_channels) * frameBytes;
        // A stored frame shorter than the output leaves its tail silent: 100 bytes for two
        // channels of 4704 copies 99; extra bytes are ignored.
        std::memcpy(out, frame + 1, size_t(std::min(frameLength - 1, wanted)));
        return true;
    }

    // Second bit: the tables reuse the filter segmentation instead of reading their own.
    const bool tablesSegmentedAsFilters = bits.bit();
    if (!readSegmentation(bits, frameBytes, kMinFilterSegmentBits, m_filterSegments))
        return false;
    if (tablesSegmentedAsFilters)
        m_tableSegments = m_filterSegments;
    else if (!readSegmentation(bits, frameBytes, kMinTableSegmentBits, m_tableSegments))
        return false;

    const bool tablesMappedAsFilters = bits.bit();
    int filterCount = 0;
    int tableCount = 0;
    if (!readMapping(bits, m_filterSegments, m_filterMap, filterCount))
        return false;
    // When tables share the filters' map, each channel needs as many table segments as filter
    // segments, which separate segmentations need not give.
    if (tablesMappedAsFilters) {
        // The same mapping only makes sense over the same segments.
        for (int ch = 0; ch < m_channels; ++ch) {
            if (m_tableSegments.ends[size_t(ch)].size() != m_filterSegments.ends[size_t(ch)].size())
                return false;
        }
        m_tableMap = m_filterMap;
        tableCount = filterCount;
    } else if (!readMapping(bits, m_tableSegments, m_tableMap, tableCount)) {
        return false;
    }

    // One flag per channel; when set, that channel's first bits, as many as the order of its first
    // segment's filter, are decoded at probability one half.
    m_halfProbability.assign(size_t(m_channels), false);
    for (int ch = 0; ch < m_channels; ++ch)
        m_halfProbability[size_t(ch)] = bits.bit() != 0;

    // Tables follow filters, and the reader is then left at the first bit of the arithmetic code,
    // where decodeBits starts.
    if (!readFilters(bits, filterCount) || !readTables(bits, tableCount))
        return false;

    decodeBits(bits, out, frameBytes);
    return true;
}

bool Decoder::readSegmentation(BitReader &bits, qint64 frameBytes, int minSegmentBits, Segmentation &seg)
{
    // largest is the most bytes a segment can take while leaving a shortest one after it: 4704
    // bytes with 1024-bit segments give 4704 - 128 = 4576.
    const qint64 frameBits = frameBytes * 8;
    const qint64 largest = frameBytes - minSegmentBits / 8;
    // The resolution is read once per segmentation, at its first explicit segment, in
    // bitsFor(largest) bits (13 for 4576); without explicit segments it stays 1.
    bool resolutionRead = false;
    seg.resolution = 1;
    seg.ends.resize(size_t(m_channels));

    auto readChannel = [&](std::vector<qint64> &ends) {
        ends.clear();
        qint64 defined = 0;
        qint64 room = largest;
        int segments = 0;
        // A 0 bit announces one more segment and a 1 ends the channel's list; at most seven
        // explicit segments, the last always running to the frame's end.
        while (!bits.bit()) {
            if (segments >= kMaxSegments - 1)
                return false;
            if (!resolutionRead) {
                seg.resolution = int(bits.get(bitsFor(largest)));
                if (seg.resolution < 1 || seg.resolution > largest)
                    return false;
                resolutionRead = true;
            }
            // Lengths are multiples of resolution bytes, so every end falls on a byte, as
            // decodeBits needs: resolution 32 and value 10 give 2560 bits. room shrinks, so later
            // values take fewer bits.
            const qint64 length = qint64(seg.resolution) * 8 * bits.get(bitsFor(room / seg.resolution));
            if (length < minSegmentBits || length > frameBits - defined - minSegmentBits)
                return false;
            defined += length;
            room -= length / 8;
            ++segments;
            ends.push_back(defined);
        }
        // Every list closes with the frame's bit count, so it is never empty and is sorted.
        ends.push_back(frameBits);
        return true;
    };

    // One bit picks a single segmentation copied to every channel or one read per channel.
    if (bits.bit()) {
        if (!readChannel(seg.ends[0]))
            return false;
        for (int ch = 1; ch < m_channels; ++ch)
            seg.ends[size_t(ch)] = seg.ends[0];
        return true;
    }
    for (int ch = 0; ch < m_channels; ++ch) {
        if (!readChannel(seg.ends[size_t(ch)]))
            return false;
    }
    return true;
}

bool Decoder::readMapping(BitReader &bits, const Segmentation &seg, std::vector<std::vector<int>> &map, int &count)
{
    // Every entry starts at 0; channel 0's first segment is never read and always uses filter or
    // table 0, which is why count starts at 1.
    map.resize(size_t(m_channels));
    for (int ch = 0; ch < m_channels; ++ch)
        map[size_t(ch)].assign(seg.ends[size_t(ch)].size(), 0);
    count = 1;

    // Each entry names a filter or table already declared, or the next new one.
    auto readEntry = [&](int &entry) {
        // Written in bitsFor(count) bits: with count 1 an entry takes 1 bit, and a value of 1
        // declares a second one, after which entries take 2 bits.
        const int value = int(bits.get(bitsFor(count)));
        if (value == count)
            ++count;
        else if (value > count)
            return false;
        entry = value;
        return true;
    };

    // With one map for all channels, channel 0's entries from its second segment on are read and
    // copied; a channel with another segment count is refused.
    if (bits.bit()) {
        std::vector<int> &first = map[0];
        for (size_t s = 1; s < first.size(); ++s) {
            if (!readEntry(first[s]))
                return false;
        }
        for (int ch = 1; ch < m_channels; ++ch) {
            if (map[size_t(ch)].size() != first.size())
                return false;
            map[size_t(ch)] = first;
        }
        return true;
    }
    for (int ch = 0; ch < m_channels; ++ch) {
        std::vector<int> &entries = map[size_t(ch)];
        for (size_t s = 0; s < entries.size(); ++s) {
            if ((ch != 0 || s != 0) && !readEntry(entries[s]))
                return false;
        }
    }
    return true;
}

bool Decoder::readFilters(BitReader &bits, int count)
{
    m_order.resize(size_t(count));
    m_coefficients.resize(size_t(count));
    m_blockFilters.resize(size_t(count));
    for (int f = 0; f < count; ++f) {
        const int order = int(bits.get(7)) + 1;
        std::vector<int> &coefficients = m_coefficients[size_t(f)];
        coefficients.assign(size_t(order), 0);
        m_order[size_t(f)] = order;
        // A 0 bit stores each coefficient as a plain 9-bit signed number; otherwise the first
        // method + 1 come plain and the rest as Rice residuals on a prediction from the previous
        // ones.
        if (!bits.bit()) {
            for (int j = 0; j < order; ++j)
                coefficients[size_t(j)] = bits.getSigned(9);
        } else {
            const int method = int(bits.get(2));
            if (method == 3)
                return false;
            const int predictionOrder = method + 1;
            if (predictionOrder > order)
                return false;
            for (int j = 0; j < predictionOrder; ++j)
                coefficients[size_t(j)] = bits.getSigned(9);
            const int m = int(bits.get(3));
            for (int j = predictionOrder; j < order; ++j) {
                int x = 0;
                for (int k = 0; k < predictionOrder; ++k)
                    x += kFilterPrediction[method][k] * coefficients[size_t(j - k - 1)];
                int residual = 0;
                if (!bits.rice(m, residual))
                    return false;
                // The clamp keeps the 9-bit signed range. Method 0, previous coefficient 10,
                // residual -3: x = -80, prediction 10, coefficient 7.
                coefficients[size_t(j)] = std::clamp(residual + predictedValue(x), -256, 255);
            }
        }

        m_blockFilters[size_t(f)].build(coefficients.data(), order);
    }
    return true;
}

bool Decoder::readTables(BitReader &bits, int count)
{
    m_tables.resize(size_t(count));
    for (int t = 0; t < count; ++t) {
        // 1 to 64 entries from 6 bits; each starts at 128, the value decodeBits uses for one half.
        const int length = int(bits.get(6)) + 1;
        std::vector<int> &entries = m_tables[size_t(t)];
        entries.assign(size_t(length), 128);
        if (length == 1)
            continue; // a one-entry table is not stored: it always gives one half
        if (!bits.bit()) {
            for (int j = 0; j < length; ++j)
                entries[size_t(j)] = int(bits.get(7)) + 1;
            continue;
        }
        const int method = int(bits.get(2));
        if (method == 3)
            return false;
        const int predictionOrder = method + 1;
        if (predictionOrder > length)
            return false;
        for (int j = 0; j < predictionOrder; ++j)
            entries[size_t(j)] = int(bits.get(7)) + 1;
        const int m = int(bits.get(3));
        for (int j = predictionOrder; j < length; ++j) {
            int x = 0;
            for (int k = 0; k < predictionOrder; ++k)
                x += kTablePrediction[method][k] * entries[size_t(j - k - 1)];
            int residual = 0;
            if (!bits.rice(m, residual))
                return false;
            // Same scheme as the coefficients, with the table predictors and a clamp to 1..128, so
            // no zero probability reaches the arithmetic decoder.
            entries[size_t(j)] = std::clamp(residual + predictedValue(x), 1, 128);
        }
    }
    return true;
}

void Decoder::decodeBits(BitReader &bits, unsigned char *out, qint64 frameBytes)
{
    using detail::kHistoryLeadBytes;
    const int channels = m_channels;

    // History buffers only grow; the lead bytes are rewritten every frame, so the starting history
    // never depends on the previous frame.
    m_history.resize(size_t(channels));
    for (auto &history : m_history) {
        if (qint64(history.size()) < kHistoryLeadBytes + frameBytes)
            history.resize(size_t(kHistoryLeadBytes + frameBytes));
        std::fill(history.begin(), history.begin() + kHistoryLeadBytes, detail::kHistoryLeadByte);
    }

    // The arithmetic decoder: a 12-bit interval after one bit that is not part of it. It reads
    // through a window of its own, kept in registers; its decisions are made without branches,
    // which audio makes unpredictable.
    Window window(bits.data(), bits.size(), bits.consumed());
    // Skips the code's first bit; the next 12 fill c.
    window.take(1);
    uint32_t a = 4095;
    uint32_t c = window.take(12);
    auto decode = [&](uint32_t p) {
        // a stays in 2048..4095, so k is 8 to 15 and q = k × p at most 1920: a - q and q are both
        // positive and a never reaches 0. With a = 4095 and p = 128: k = 15, q = 1920, a - q =
        // 2175.
        const uint32_t k = (a >> 8) | ((a >> 7) & 1);
        const uint32_t q = k * p;
        const uint32_t aq = a - q;
        // e is 1 when c lies in the lower part a - q, which becomes the interval; otherwise c
        // drops by a - q and q becomes it. With c = 3000 above: e = 0, c = 825, a = 1920.
        const uint32_t e = c < aq;
        const uint32_t lower = e - 1; // all ones when the bit is 0
        c -= aq & lower;
        a = (aq & ~lower) | (q & lower);
        // Shifts a up until its top bit is bit 11, pulling as many new bits into c: a = 1920 needs
        // n = 1, giving 3840. n never exceeds 8.
        const int n = std::max(0, __builtin_clz(a) - 20);
        a <<= n;
        c = (c << n) | window.take(n);
        return e;
    };

    // A bit the standard codes ahead of the audio; its value means nothing here.
    decode(uint32_t(reverse7(m_coefficients[0][0] & 127) + 1));

    // Byte ranges over which no channel changes its filter or table: segments are whole bytes.
    std::vector<qint64> &cuts = m_cuts;
    // The union of all channels' segment ends, sorted without repeats and ending at the frame's
    // bit count; between two cuts each channel keeps one filter and one table.
    cuts.clear();
    for (int ch = 0; ch < channels; ++ch) {
        cuts.insert(cuts.end(), m_filterSegments.ends[size_t(ch)].begin(), m_filterSegments.ends[size_t(ch)].end());
        cuts.insert(cuts.end(), m_tableSegments.ends[size_t(ch)].begin(), m_tableSegments.ends[size_t(ch)].end());
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    struct Lane
    {
        const detail::BlockFilter *filter = nullptr;
        const int *table = nullptr;
        int lastEntry = 0;
        qint64 halfBits = 0;
        unsigned char *past = nullptr; // the channel's decoded bytes, after the lead-in
        unsigned marked = 1;           // the block's bits so far behind a marker bit
        size_t filterSegment = 0;
        size_t tableSegment = 0;
        alignas(16) int16_t older[8] = {};
    };
    Lane lanes[kMaxChannels];
    for (int ch = 0; ch < channels; ++ch) {
        Lane &lane = lanes[ch];
        lane.past = m_history[size_t(ch)].data() + kHistoryLeadBytes;
        lane.halfBits = m_halfProbability[size_t(ch)] ? m_order[size_t(m_filterMap[size_t(ch)][0])] : 0;
    }

    qint64 start = 0;
    for (const qint64 end : cuts) {
        if (end <= start)
            continue;
        for (int ch = 0; ch < channels; ++ch) {
            Lane &lane = lanes[ch];
            const auto &filterEnds = m_filterSegments.ends[size_t(ch)];
            // Skips segments ending at or before this range's start; as every end is a cut, the
            // range lies inside one segment of each kind.
            while (filterEnds[lane.filterSegment] <= start)
                ++lane.filterSegment;
            const auto &tableEnds = m_tableSegments.ends[size_t(ch)];
            while (tableEnds[lane.tableSegment] <= start)
                ++lane.tableSegment;
            const int filter = m_filterMap[size_t(ch)][lane.filterSegment];
            const int table = m_tableMap[size_t(ch)][lane.tableSegment];
            lane.filter = &m_blockFilters[size_t(filter)];
            lane.table = m_tables[size_t(table)].data();
            lane.lastEntry = int(m_tables[size_t(table)].size()) - 1;
        }

        // For byte 0 the filter reaches back into the lead bytes, which cover the 16 groups of the
        // longest filter.
        for (qint64 byte = start >> 3; byte < end >> 3; ++byte) {
            for (int ch = 0; ch < channels; ++ch) {
                Lane &lane = lanes[ch];
                lane.filter->olderSimd(lane.past + byte, lane.older);
                lane.marked = 1;
            }
            const qint64 first = byte << 3;
            // All channels share the one arithmetic decoder, so at each bit position the channels
            // are decoded in this fixed order.
            for (int k = 0; k < 8; ++k) {
                for (int ch = 0; ch < channels; ++ch) {
                    Lane &lane = lanes[ch];
                    const int16_t prediction = int16_t(lane.older[k] + lane.filter->newer(lane.marked));
                    uint32_t p = 128;
                    if (first + k >= lane.halfBits) {
                        // |prediction| / 8 picks the entry, held to the table's last: a prediction
                        // of -100 uses entry 12 when the table has at least 13.
                        const int index = std::abs(int(prediction)) >> 3;
                        p = uint32_t(lane.table[std::min(index, lane.lastEntry)]);
                    }
                    // The prediction's sign bit, flipped when decode returns 1: a negative
                    // prediction and a decoded 0 give bit 1.
                    const uint32_t bit = (uint32_t(uint16_t(prediction)) >> 15) ^ decode(p);
                    lane.marked = (lane.marked << 1) | bit;
                }
            }
            for (int ch = 0; ch < channels; ++ch) {
                // After eight bits marked is 1 << 8 | byte; the cast drops the marker, leaving the
                // first decoded bit most significant. The byte goes to history for later
                // predictions and to out at its interleaved place.
                const unsigned char value = (unsigned char)(lanes[ch].marked);
                lanes[ch].past[byte] = value;
                out[byte * channels + ch] = value;
            }
        }
        start = end;
    }
}

} // namespace quenlet::dst
