/*
 * Produces DST frames for the tests. encodeDstFrame writes the header fields (segmentation,
 * mapping, half-probability flags, filter coefficients and probability tables) through a
 * BitWriter, then arithmetic-codes every bit of the interleaved DSD input against a per-channel
 * prediction; storeDstFrame wraps the bytes uncoded instead. The settings builders give fixed
 * filters and tables (simple, rich with every coding method, segmented), while fittedDstSettings
 * derives one filter and table per channel from the audio by a Levinson-Durbin fit and a scale
 * search. writeValues returns the values as the decoder will hold them, and the coding loop
 * predicts from those rather than the requested ones. makeDsd makes the input audio.
 */
#include "tests/sources/dsd/dstencoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sacdtest {

namespace {

// The channel count segmentedDstSettings builds the rich settings for, so each filter and table it
// borrows exists whatever channel count is asked.
constexpr int kMaxTestChannels = 6;
// Row m weighs the last one, two or three decoded values, newest first, for coding method m; the
// sum goes through predictedValue. Method 1 guesses the previous value, method 2 guesses 2·u1 −
// u2, method 3 writes no values.
constexpr int kFilterPrediction[4][3] = {{-8, 0, 0}, {-16, 8, 0}, {-9, -5, 6}, {0, 0, 0}};
// The same for table entries, except that method 2 guesses 3·u1 − 3·u2 + u3.
constexpr int kTablePrediction[4][3] = {{-8, 0, 0}, {-16, 8, 0}, {-24, 24, -8}, {0, 0, 0}};

// The width a field needs to hold x: the smallest y with 2^y > x, capped at 62. So bitsFor(0) = 0,
// bitsFor(1) = 1, bitsFor(4) = 3 and bitsFor(4576) = 13.
int bitsFor(qint64 x)
{
    int y = 0;
    while (y < 62 && x >= (qint64(1) << y))
        ++y;
    return y;
}

// Minus x/8 rounded, with halves going up: x = −144 gives 147/8 = 18, x = 12 gives −2, x = 4 gives
// −1 and x = −4 gives 0.
int predictedValue(int x)
{
    return x >= 0 ? -((x + 4) / 8) : (-x + 3) / 8;
}

// Mirrors the low 7 bits: 3 (0000011) becomes 96 (1100000); higher bits are ignored.
int reverse7(int value)
{
    int reversed = 0;
    for (int b = 0; b < 7; ++b) {
        if (value & (1 << b))
            reversed |= 1 << (6 - b);
    }
    return reversed;
}

// Writes one list of coefficients or entries; returns the values the decoder will use.
std::vector<int> writeValues(BitWriter &w, const std::vector<int> &values, int method, int riceM, int bits,
                             int offset, bool isSigned, const int (*prediction)[3], int low, int high)
{
    // Each entry is clamped to [low, high]; later residuals are predicted from these clamped
    // values.
    std::vector<int> used(values.size());
    auto plain = [&](size_t j) {
        // An index past the list writes low. This pads a list shorter than the prediction order,
        // and nothing is recorded for it.
        const int v = j < values.size() ? values[j] : low;
        if (isSigned)
            w.putSigned(v - offset, bits);
        else
            w.put(uint32_t(v - offset), bits);
        if (j < used.size())
            used[j] = std::clamp(v, low, high);
    };
    // Flag 0: every value follows in `bits` bits, less offset.
    if (method < 0) {
        w.bit(0);
        for (size_t j = 0; j < values.size(); ++j)
            plain(j);
        return used;
    }
    w.bit(1);
    w.put(uint32_t(method), 2);
    // Method 3 stops after the flag and the method, leaving used all zeros.
    if (method == 3)
        return used;
    const size_t predictionOrder = size_t(method) + 1;
    for (size_t j = 0; j < predictionOrder; ++j)
        plain(j);
    // A list no longer than the order is all plain values, and no Rice parameter follows.
    if (predictionOrder > values.size())
        return used;
    // Three bits, so riceM is 0 to 7.
    w.put(uint32_t(riceM), 3);
    for (size_t j = predictionOrder; j < values.size(); ++j) {
        int x = 0;
        // With method 1 and used values 10 then 14, x = −16·14 + 8·10 = −144, so the guess is 18
        // and value 20 codes the residual 2.
        for (size_t k = 0; k < predictionOrder; ++k)
            x += prediction[method][k] * used[j - k - 1];
        w.rice(values[j] - predictedValue(x), riceM);
        used[j] = std::clamp(values[j], low, high);
    }
    return used;
}

// Per channel, a 0 bit precedes each segment length, in units of seg.resolution bytes; a 1 bit
// ends the list, and the last segment runs to the end of the frame. minBits is the smallest
// segment in bits, so the lengths are sized against frameBytes − minBits/8.
void writeSegmentation(BitWriter &w, const DstSegmentation &seg, int channels, int frameBytes, int minBits)
{
    // For a 4704-byte frame, filters (minBits 1024) give 4576 and tables (minBits 32) give 4700.
    const qint64 largest = frameBytes - minBits / 8;
    bool resolutionWritten = false;
    auto writeChannel = [&](const std::vector<int> &lengths) {
        qint64 room = largest;
        for (const int length : lengths) {
            w.bit(0);
            // The resolution goes out once per call, before the first length of whichever channel
            // has one. With no segments anywhere it is not written.
            if (!resolutionWritten) {
                w.put(uint32_t(seg.resolution), bitsFor(largest));
                resolutionWritten = true;
            }
            // The width follows from the room left. With resolution 100 and room 4576, 12 goes in
            // bitsFor(45) = 6 bits; room falls to 3376, and 15 goes in bitsFor(33) = 6 bits.
            w.put(uint32_t(length), bitsFor(room / seg.resolution));
            room -= qint64(seg.resolution) * length;
        }
        w.bit(1);
    };
    const std::vector<int> none;
    auto lengthsOf = [&](int ch) -> const std::vector<int> & {
        return size_t(ch) < seg.lengths.size() ? seg.lengths[size_t(ch)] : none;
    };
    // One bit: when set, only channel 0's list is written, and it stands for every channel.
    w.bit(seg.sameForAllChannels);
    if (seg.sameForAllChannels) {
        writeChannel(lengthsOf(0));
    } else {
        for (int ch = 0; ch < channels; ++ch)
            writeChannel(lengthsOf(ch));
    }
}

// Per channel: the first bit after each segment.
std::vector<std::vector<qint64>> segmentEnds(const DstSegmentation &seg, int channels, int frameBytes)
{
    // Resolution 100 and lengths {12, 15} give ends 9600 and 21600, then frameBytes·8. A shared
    // segmentation copies channel 0's list to all channels.
    auto ends = std::vector<std::vector<qint64>>(size_t(channels));
    for (int ch = 0; ch < channels; ++ch) {
        const int source = seg.sameForAllChannels ? 0 : ch;
        qint64 at = 0;
        if (size_t(source) < seg.lengths.size()) {
            for (const int length : seg.lengths[size_t(source)]) {
                at += qint64(seg.resolution) * 8 * length;
                ends[size_t(ch)].push_back(at);
            }
        }
        // The frame end always closes the list, so the coding loop's segment search stops there.
        ends[size_t(ch)].push_back(qint64(frameBytes) * 8);
    }
    return ends;
}

// An absent channel or segment maps to 0, so an empty map puts filter and table 0 everywhere.
int mapEntry(const std::vector<std::vector<int>> &map, int ch, size_t segment)
{
    if (size_t(ch) >= map.size() || segment >= map[size_t(ch)].size())
        return 0;
    return map[size_t(ch)][segment];
}

void writeMapping(BitWriter &w, const std::vector<std::vector<int>> &map, bool same,
                  const std::vector<std::vector<qint64>> &ends, int channels)
{
    // count is how many indices have appeared. Each entry takes bitsFor(count) bits and may name
    // an earlier index or exactly count, which introduces the next one. Maps must therefore number
    // new filters in order.
    int count = 1;
    auto entry = [&](int value) {
        w.put(uint32_t(value), bitsFor(count));
        if (value == count)
            ++count;
    };
    w.bit(same);
    if (same) {
        // Channel 0's segment 0 is never written; it is 0 by the in-order rule.
        for (size_t s = 1; s < ends[0].size(); ++s)
            entry(mapEntry(map, 0, s));
        return;
    }
    // For map {0,1,0},{1,0}: 1 in 1 bit (count becomes 2), then 0, 1 and 0 in 2 bits each.
    for (int ch = 0; ch < channels; ++ch) {
        for (size_t s = 0; s < ends[size_t(ch)].size(); ++s) {
            if (ch != 0 || s != 0)
                entry(mapEntry(map, ch, s));
        }
    }
}

// The arithmetic coder that the decoder's 12-bit interval undoes.
class ArithmeticEncoder
{
public:
    explicit ArithmeticEncoder(std::vector<uint8_t> &out)
        : m_out(out)
    {
    }

    void encode(int e, uint32_t p)
    {
        // About a/256: the top four bits of a with bit 7 ORed into the lowest. a = 4095 gives 15,
        // a = 2200 gives 9.
        const uint32_t k = (m_a >> 8) | ((m_a >> 7) & 1);
        const uint32_t q = k * p;
        // A symbol of 1 keeps the lower share a − q; a 0 moves low past it and keeps q, so p/256
        // is roughly the chance of a 0. With a = 4095 and p = 24, q = 360: a 1 leaves a = 3735
        // with no output, while a 0 leaves a = 360 and shifts out three bits.
        if (e) {
            m_a -= q;
        } else {
            m_low += m_a - q;
            m_a = q;
            // low overflowed 12 bits; the overflow is added into the bits already emitted.
            if (m_low >= 4096) {
                m_low -= 4096;
                carry();
            }
        }
        // Keeps a at 2048 or more, shifting the top bit of low out on each doubling.
        while (m_a < 2048) {
            m_a <<= 1;
            m_low <<= 1;
            m_out.push_back(uint8_t((m_low >> 12) & 1));
            m_low &= 4095;
        }
    }

    // Flushes the 12 bits of low, most significant first, so the decoder can finish its interval.
    void finish()
    {
        for (int b = 11; b >= 0; --b)
            m_out.push_back(uint8_t((m_low >> b) & 1));
    }

private:
    // Adds one to the emitted bits as a binary number: trailing 1s become 0 and the 0 before them
    // becomes 1, so …011 becomes …100.
    void carry()
    {
        size_t j = m_out.size();
        while (j > m_start && m_out[j - 1] == 1)
            m_out[--j] = 0;
        if (j > m_start)
            m_out[j - 1] = 1;
    }

    std::vector<uint8_t> &m_out;
    // The bits already in m_out when the coder was made, which carry never touches. It is
    // initialised after m_out because of declaration order.
    size_t m_start = m_out.size();
    uint32_t m_a = 4095;
    uint32_t m_low = 0;
};

} // namespace

// Writes the low n bits of value, most significant first; n = 0 writes nothing.
void BitWriter::put(uint32_t value, int n)
{
    for (int b = n - 1; b >= 0; --b)
        m_bits.push_back(uint8_t((value >> b) & 1));
}

// Quotient in unary (zeros, then a 1), the low m bits, then a sign bit only for non-zero values.
// −5 with m = 2 writes 0, 1, 01, 1.
void BitWriter::rice(int value, int m)
{
    const int magnitude = std::abs(value);
    zeros(magnitude >> m);
    bit(1);
    put(uint32_t(magnitude) & ((1u << m) - 1), m);
    if (magnitude != 0)
        bit(value < 0);
}

void BitWriter::zeros(qint64 n)
{
    m_bits.insert(m_bits.end(), size_t(n), 0);
}

// Packs the bits most significant first; the last byte is padded with zero bits.
std::vector<unsigned char> BitWriter::bytes() const
{
    std::vector<unsigned char> out((m_bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < m_bits.size(); ++i) {
        if (m_bits[i])
            out[i / 8] |= (unsigned char)(0x80 >> (i % 8));
    }
    return out;
}

std::vector<unsigned char> encodeDstFrame(const unsigned char *dsd, int channels, int frameBytes,
                                          const DstSettings &s)
{
    BitWriter w;
    // The first bit is 1 here and 0 in storeDstFrame's leading byte.
    w.bit(1);
    // When set, tables reuse the filter segmentation, and their own is not written.
    w.bit(s.tableSegmentsAsFilters);
    writeSegmentation(w, s.filterSegments, channels, frameBytes, 1024);
    if (!s.tableSegmentsAsFilters)
        writeSegmentation(w, s.tableSegments, channels, frameBytes, 32);
    const auto filterEnds = segmentEnds(s.filterSegments, channels, frameBytes);
    const auto tableEnds = s.tableSegmentsAsFilters ? filterEnds : segmentEnds(s.tableSegments, channels, frameBytes);

    w.bit(s.tableMapAsFilters);
    writeMapping(w, s.filterMap, s.filterMapSameForAllChannels, filterEnds, channels);
    if (!s.tableMapAsFilters)
        writeMapping(w, s.tableMap, s.tableMapSameForAllChannels, tableEnds, channels);
    auto filterOf = [&](int ch, size_t segment) {
        return mapEntry(s.filterMap, s.filterMapSameForAllChannels ? 0 : ch, segment);
    };
    auto tableOf = [&](int ch, size_t segment) {
        const auto &map = s.tableMapAsFilters ? s.filterMap : s.tableMap;
        const bool same = s.tableMapAsFilters ? s.filterMapSameForAllChannels : s.tableMapSameForAllChannels;
        return mapEntry(map, same ? 0 : ch, segment);
    };

    for (int ch = 0; ch < channels; ++ch)
        w.bit(size_t(ch) < s.halfProbability.size() && s.halfProbability[size_t(ch)]);

    std::vector<std::vector<int>> filters;
    for (const DstFilter &f : s.filters) {
        // The count less one in 7 bits, so a filter has 1 to 128 coefficients, matching the 128
        // lead-in history values.
        w.put(uint32_t(f.coefficients.size() - 1), 7);
        // Coefficients are signed 9-bit, from −256 to 255.
        filters.push_back(writeValues(w, f.coefficients, f.method, f.riceM, 9, 0, true, kFilterPrediction, -256, 255));
    }
    std::vector<std::vector<int>> tables;
    for (const DstTable &t : s.tables) {
        // The count less one in 6 bits: 1 to 64 entries. Entries go out less 1 in 7 bits, so 128
        // is written as 127.
        w.put(uint32_t(t.entries.size() - 1), 6);
        // A one-entry table writes no values; the coder then uses 128, a probability of one half.
        if (t.entries.size() == 1)
            tables.push_back({128});
        else
            tables.push_back(writeValues(w, t.entries, t.method, t.riceM, 7, 1, false, kTablePrediction, 1, 128));
    }

    // The bit ahead of the interval, then the interval's bits.
    std::vector<uint8_t> coded;
    coded.push_back(0);
    ArithmeticEncoder coder(coded);
    // Before any DSD bit, codes one 0 symbol at a probability built from the low 7 bits of filter
    // 0's first coefficient, bit-reversed, plus one (1 to 128). The frame therefore needs at least
    // one filter.
    coder.encode(0, uint32_t(reverse7(filters[0][0] & 127) + 1));

    const qint64 frameBits = qint64(frameBytes) * 8;
    // Index 128 + i holds bit i as ±1, and 0 to 127 hold the lead-in, so a 128-tap filter never
    // reads before the start.
    std::vector<std::vector<int>> history(size_t(channels), std::vector<int>(size_t(128 + frameBits)));
    for (auto &h : history) {
        for (int k = 1; k <= 128; ++k)
            h[size_t(128 - k)] = (k & 1) ? -1 : 1;
    }
    std::vector<size_t> filterSegment(size_t(channels), 0);
    std::vector<size_t> tableSegment(size_t(channels), 0);
    for (qint64 i = 0; i < frameBits; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            // Moves to the next segment once bit i reaches the current one's end. The frame-end
            // entry stops the search.
            while (filterEnds[size_t(ch)][filterSegment[size_t(ch)]] <= i)
                ++filterSegment[size_t(ch)];
            while (tableEnds[size_t(ch)][tableSegment[size_t(ch)]] <= i)
                ++tableSegment[size_t(ch)];
            const std::vector<int> &coefficients = filters[size_t(filterOf(ch, filterSegment[size_t(ch)]))];
            const std::vector<int> &table = tables[size_t(tableOf(ch, tableSegment[size_t(ch)]))];
            const std::vector<int> &h = history[size_t(ch)];
            int sum = 0;
            for (size_t t = 0; t < coefficients.size(); ++t)
                sum += coefficients[t] * h[size_t(128 + i - 1 - qint64(t))];
            // The sum is truncated to 16 bits, as the decoder holds it.
            const int16_t predict = int16_t(sum);

            // For a channel flagged in halfProbability, the first N bits are coded at 128, N being
            // the coefficient count of the filter mapped to its first segment. These are exactly
            // the bits whose prediction still reads lead-in values.
            const bool half = size_t(ch) < s.halfProbability.size() && s.halfProbability[size_t(ch)]
                && i < qint64(filters[size_t(filterOf(ch, 0))].size());
            // The table index is |prediction| / 8, capped at the last entry: −300 with a 12-entry
            // table gives entry 11.
            const int index = std::min(std::abs(int(predict)) >> 3, int(table.size()) - 1);
            const uint32_t p = half ? 128 : uint32_t(table[size_t(index)]);

            // Byte k of every channel sits together: with 2 channels, bit 19 of channel 1 is bit 4
            // (from the low end) of byte 5.
            const int byte = dsd[(i >> 3) * channels + ch];
            const int bit = (byte >> (7 - (i & 7))) & 1;
            // The symbol is 1 when the bit agrees with the sign of the prediction (non-negative
            // means 1), so table entries act as mismatch probabilities out of 256.
            const int sign = predict < 0 ? 1 : 0;
            coder.encode(bit ^ sign, p);
            // The true bit, not the prediction, enters the history, just as a decoder would see
            // it.
            history[size_t(ch)][size_t(128 + i)] = bit ? 1 : -1;
        }
    }
    coder.finish();
    // The coded bits follow the header directly, with no byte alignment; only bytes() pads the
    // end.
    w.append(coded);
    return w.bytes();
}

// A zero byte, then the channels' interleaved bytes unchanged.
std::vector<unsigned char> storeDstFrame(const unsigned char *dsd, int channels, int frameBytes)
{
    std::vector<unsigned char> frame(1 + size_t(channels) * size_t(frameBytes), 0);
    std::copy(dsd, dsd + size_t(channels) * size_t(frameBytes), frame.begin() + 1);
    return frame;
}

// One 8-tap filter and one 12-entry table, both plain. With no maps, mapEntry gives filter and
// table 0 to every channel.
DstSettings simpleDstSettings(int channels)
{
    DstSettings s;
    s.filters.push_back({{-120, 40, -12, 6, -3, 1, 0, -1}, -1, 3});
    s.tables.push_back({{118, 104, 92, 80, 70, 60, 52, 46, 40, 36, 32, 28}, -1, 3});
    s.halfProbability.assign(size_t(channels), false);
    return s;
}

DstSettings richDstSettings(int channels)
{
    DstSettings s;
    // Filter 0: long, coded with method 2; filter 1: coded with method 1; filter 2: method 0;
    // filter 3: plain.
    std::vector<int> longFilter;
    // A decaying cosine starting at −140 for t = 0, giving all 128 taps a value for method 2 to
    // predict.
    for (int t = 0; t < 128; ++t)
        longFilter.push_back(int(std::lround(-140.0 * std::exp(-t / 9.0) * std::cos(t * 0.55))));
    s.filters.push_back({longFilter, 2, 4});
    s.filters.push_back({{-100, 30, -9, 20, -6, 3, 2, -1, 1, 0, -2, 1, 0, 0, 1, -1, 0, 1}, 1, 2});
    s.filters.push_back({{-90, 45, -20, 10, -5, 2}, 0, 4});
    s.filters.push_back({{-128, 64, -32, 16, -8, 4, -2, 1, 0, 0, 0, 1}, -1, 3});
    // Tables: coded with each method, and plain.
    s.tables.push_back({{122, 110, 99, 88, 78, 69, 61, 54, 48, 42, 37, 33, 29, 26, 23, 20, 18, 16}, 2, 3});
    s.tables.push_back({{120, 100, 84, 70, 58, 49, 41, 34, 29, 24}, 1, 2});
    s.tables.push_back({{124, 112, 96, 80, 68, 56, 44, 36}, 0, 3});
    s.tables.push_back({{110, 90, 70, 50, 40, 30, 20, 16, 12, 10, 8, 6, 5, 4, 3, 2}, -1, 3});

    // Filters by channel 0,1,2,3,1,0...; tables by a different map.
    s.filterMapSameForAllChannels = false;
    s.tableMapAsFilters = false;
    s.tableMapSameForAllChannels = false;
    // Channels beyond six wrap around (ch % 6). Both orders introduce each new index in turn, as
    // writeMapping requires.
    const int filterOrder[6] = {0, 1, 2, 3, 1, 0};
    const int tableOrder[6] = {0, 0, 1, 2, 3, 2};
    for (int ch = 0; ch < channels; ++ch) {
        s.filterMap.push_back({filterOrder[ch % 6]});
        s.tableMap.push_back({tableOrder[ch % 6]});
    }
    // Mappings must declare filters and tables in order; with fewer channels keep only those used.
    auto trim = [](std::vector<std::vector<int>> &map, auto &list) {
        int used = 0;
        for (auto &entry : map)
            used = std::max(used, entry[0] + 1);
        list.resize(size_t(used));
    };
    // With 2 channels, the filter map {0},{1} keeps filters 0 and 1, and the table map {0},{0}
    // keeps table 0 alone.
    trim(s.filterMap, s.filters);
    trim(s.tableMap, s.tables);
    // Odd channels use half probability for their first bits.
    for (int ch = 0; ch < channels; ++ch)
        s.halfProbability.push_back(ch % 2 == 1);
    return s;
}

DstSettings segmentedDstSettings(int channels)
{
    // Built for six channels so that filters 0–1 and tables 0–2 exist for any count.
    const DstSettings rich = richDstSettings(kMaxTestChannels);
    DstSettings s;
    s.filters = {rich.filters[0], rich.filters[1]};
    s.tables = {rich.tables[0], rich.tables[1], rich.tables[2]};
    // Filters: three segments (1200 and 1500 bytes, then the rest) on even channels, two (3000
    // bytes, then the rest) on odd ones, each channel mapped on its own.
    s.filterSegments.resolution = 100;
    s.filterSegments.sameForAllChannels = false;
    s.filterMapSameForAllChannels = false;
    for (int ch = 0; ch < channels; ++ch) {
        if (ch % 2 == 0) {
            s.filterSegments.lengths.push_back({12, 15});
            s.filterMap.push_back({0, 1, 0});
        } else {
            s.filterSegments.lengths.push_back({30});
            s.filterMap.push_back({1, 0});
        }
    }
    // Tables: four segments of their own, the same for every channel.
    s.tableSegmentsAsFilters = false;
    s.tableSegments.resolution = 16;
    s.tableSegments.sameForAllChannels = true;
    // Table segments end after 48, 688 and 2288 bytes, and the fourth runs to the frame end.
    s.tableSegments.lengths = {{3, 40, 100}};
    s.tableMapAsFilters = false;
    s.tableMapSameForAllChannels = true;
    // Written as 1 in 1 bit, then 0 and 2 in 2 bits each; segment 0 is implied.
    s.tableMap = {{0, 1, 0, 2}};
    for (int ch = 0; ch < channels; ++ch)
        s.halfProbability.push_back(ch % 2 == 1);
    return s;
}

namespace {

// The cheapest way to store one list of coefficients or entries: plainly, or with one of the three
// coding methods and the Rice parameter that writes it in the fewest bits.
void chooseCoding(const std::vector<int> &values, int &method, int &riceM, int bits, int offset, bool isSigned,
                  const int (*prediction)[3], int low, int high)
{
    // Keeps the first candidate with the fewest written bits, so plain coding wins ties.
    qint64 best = -1;
    for (int candidate = -1; candidate <= 2; ++candidate) {
        // Methods whose prediction order exceeds the list length are skipped, as are all higher
        // ones. Method 3 is never tried.
        if (candidate >= 0 && size_t(candidate) + 1 > values.size())
            break;
        // Plain coding has no Rice parameter, so it is tried once.
        for (int m = 0; m < (candidate < 0 ? 1 : 8); ++m) {
            BitWriter scratch;
            writeValues(scratch, values, candidate, m, bits, offset, isSigned, prediction, low, high);
            if (best < 0 || scratch.size() < best) {
                best = scratch.size();
                method = candidate;
                riceM = m;
            }
        }
    }
}

// The linear predictor of order `order` of x (±1 values) from its autocorrelation
// (Levinson-Durbin): x[i] ≈ sum of a[t] × x[i - 1 - t].
std::vector<double> solvePredictor(const std::vector<double> &x, int order)
{
    // Autocorrelation of x at lags 0 to order; for ±1 values r[0] is the length of x.
    std::vector<double> r(size_t(order) + 1, 0.0);
    for (int k = 0; k <= order; ++k) {
        double sum = 0;
        for (size_t i = size_t(k); i < x.size(); ++i)
            sum += x[i] * x[i - size_t(k)];
        r[size_t(k)] = sum;
    }
    r[0] *= 1.0001; // a little white noise keeps the solution stable
    std::vector<double> a(size_t(order) + 1, 0.0);
    std::vector<double> previous;
    double error = r[0];
    // Levinson-Durbin recursion: k is the reflection coefficient of step m. If the error reaches
    // zero, the remaining coefficients stay 0.
    for (int m = 1; m <= order && error > 0; ++m) {
        double acc = r[size_t(m)];
        for (int j = 1; j < m; ++j)
            acc -= a[size_t(j)] * r[size_t(m - j)];
        const double k = acc / error;
        previous = a;
        a[size_t(m)] = k;
        for (int j = 1; j < m; ++j)
            a[size_t(j)] = previous[size_t(j)] - k * previous[size_t(m - j)];
        error *= 1 - k * k;
    }
    // Drops a[0], leaving weights for lags 1 to order.
    return std::vector<double>(a.begin() + 1, a.end());
}

// The starting history of every frame: alternating, the newest value -1.
int leadIn(qint64 i)
{
    // Same values as the lead-in encodeDstFrame seeds: −1 for i = −1, 1 for i = −2. The fit
    // therefore sees the history the coder will use.
    return ((-i) & 1) ? -1 : 1;
}

} // namespace

// One filter and table per channel, fitted to this frame alone; channel ch maps to filter ch.
// Tables reuse the filter map, which numbers new indices in order.
DstSettings fittedDstSettings(const unsigned char *dsd, int channels, int frameBytes, int order)
{
    constexpr int kMaxTableLength = 64;
    // 1 to 128 taps, the range the 7-bit coefficient count allows.
    order = std::clamp(order, 1, 128);
    const qint64 frameBits = qint64(frameBytes) * 8;
    DstSettings s;
    s.filterMapSameForAllChannels = false;
    s.tableMapAsFilters = true;
    s.halfProbability.assign(size_t(channels), false);
    for (int ch = 0; ch < channels; ++ch) {
        std::vector<double> x(static_cast<size_t>(frameBits));
        for (qint64 i = 0; i < frameBits; ++i)
            x[size_t(i)] = (dsd[(i >> 3) * channels + ch] >> (7 - (i & 7))) & 1 ? 1.0 : -1.0;
        auto past = [&](qint64 i) { return i >= 0 ? x[size_t(i)] : double(leadIn(i)); };
        const std::vector<double> a = solvePredictor(x, order);

        // The scale of the integer filter: the one whose table would code the frame in the fewest
        // bits, judged from the exact prediction; no coefficient past 9 bits, no sum past 16.
        std::vector<double> predicted(static_cast<size_t>(frameBits));
        for (qint64 i = 0; i < frameBits; ++i) {
            double sum = 0;
            for (int t = 0; t < order; ++t)
                sum += a[size_t(t)] * past(i - 1 - t);
            predicted[size_t(i)] = sum;
        }
        double largest = 0;
        double total = 0;
        for (const double v : a) {
            largest = std::max(largest, std::abs(v));
            total += std::abs(v);
        }
        double bestScale = 8;
        double bestBits = -1;
        for (double scale = 8; scale <= 512; scale *= 1.25) {
            // Stops before a coefficient would pass 255 or a sum of ±1 history values could pass
            // 32000, within int16. If even 8 is too large, 8 is kept.
            if (scale * largest > 255 || scale * total > 32000)
                break;
            std::vector<double> errors(kMaxTableLength, 0.0);
            std::vector<double> counts(kMaxTableLength, 0.0);
            for (qint64 i = 0; i < frameBits; ++i) {
                const double p = predicted[size_t(i)] * scale;
                // Same binning as the coding loop: |prediction| / 8, capped at the last of 64
                // entries.
                const int bin = std::min(int(std::abs(p)) >> 3, kMaxTableLength - 1);
                counts[size_t(bin)] += 1;
                errors[size_t(bin)] += (p >= 0 ? 1.0 : -1.0) != x[size_t(i)] ? 1 : 0;
            }
            double bits = 0;
            for (int b = 0; b < kMaxTableLength; ++b) {
                // A smoothed mismatch rate and its cost in bits. 9 mismatches in 100 give e ≈
                // 0.094 and about 9·3.41 + 91·0.14 ≈ 43.7 bits.
                const double e = std::clamp((errors[size_t(b)] + 0.5) / (counts[size_t(b)] + 1), 1 / 256.0, 0.5);
                bits -= errors[size_t(b)] * std::log2(e) + (counts[size_t(b)] - errors[size_t(b)]) * std::log2(1 - e);
            }
            if (bestBits < 0 || bits < bestBits) {
                bestBits = bits;
                bestScale = scale;
            }
        }

        DstFilter filter;
        for (int t = 0; t < order; ++t)
            filter.coefficients.push_back(std::clamp(int(std::lround(a[size_t(t)] * bestScale)), -256, 255));

        // The table: the error rate of the integer filter per bin of |prediction| / 8, as the
        // decoder will see it.
        std::vector<qint64> errors(kMaxTableLength, 0);
        std::vector<qint64> counts(kMaxTableLength, 0);
        // The table ends at the highest bin reached, so it never has more than 64 entries.
        int used = 1;
        for (qint64 i = 0; i < frameBits; ++i) {
            int sum = 0;
            for (int t = 0; t < order; ++t)
                sum += filter.coefficients[size_t(t)] * int(past(i - 1 - t));
            // Predicts with the rounded, clamped coefficients and 16-bit truncation, as
            // encodeDstFrame will.
            const int16_t p = int16_t(sum);
            const int bin = std::min(std::abs(int(p)) >> 3, kMaxTableLength - 1);
            ++counts[size_t(bin)];
            errors[size_t(bin)] += (p >= 0 ? 1.0 : -1.0) != x[size_t(i)] ? 1 : 0;
            used = std::max(used, bin + 1);
        }
        DstTable table;
        for (int b = 0; b < used; ++b) {
            // An empty bin repeats the one before it; an empty bin 0 gets 0.5/1, or 128.
            if (counts[size_t(b)] == 0 && b > 0) {
                table.entries.push_back(table.entries.back());
                continue;
            }
            // 9 mismatches in 100 give (9.5/101)·256 ≈ 24.
            const double e = (double(errors[size_t(b)]) + 0.5) / (double(counts[size_t(b)]) + 1);
            table.entries.push_back(std::clamp(int(std::lround(e * 256)), 1, 128));
        }

        chooseCoding(filter.coefficients, filter.method, filter.riceM, 9, 0, true, kFilterPrediction, -256, 255);
        // A one-entry table is written without values, so no coding is chosen for it.
        if (table.entries.size() > 1)
            chooseCoding(table.entries, table.method, table.riceM, 7, 1, false, kTablePrediction, 1, 128);
        s.filters.push_back(std::move(filter));
        s.tables.push_back(std::move(table));
        s.filterMap.push_back({ch});
    }
    return s;
}

std::vector<unsigned char> makeDsd(int channels, int frames, int frameBytes, quint32 seed)
{
    // Bits per channel across all frames: frame n starts at byte n·channels·frameBytes, in the
    // layout encodeDstFrame reads.
    const qint64 bitsPerChannel = qint64(frames) * frameBytes * 8;
    std::vector<unsigned char> out(size_t(frames) * size_t(channels) * size_t(frameBytes), 0);
    const double rate = 2822400.0;
    for (int ch = 0; ch < channels; ++ch) {
        // Each channel and seed gets different tone frequencies: seed 0 and channel 1 give 440 Hz
        // and 1548 Hz.
        const double f1 = 220.0 * (1 + ch) + seed % 97;
        const double f2 = 1337.0 + 211.0 * ch + seed % 13;
        double s1 = 0;
        double s2 = 0;
        double y = 1;
        // The noise start differs per seed and channel, and each step is one linear congruential
        // update.
        quint32 noise = (seed + 1) * 2654435761u + quint32(ch) * 40503u;
        for (qint64 i = 0; i < bitsPerChannel; ++i) {
            const double t = double(i) / rate;
            // A noise floor, as every recording has: without it the tones are too easy to predict
            // and DST would compress them far better than it does real music.
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits scaled to [0, 1), centred, then scaled to [−0.1, 0.1).
            const double floor = 0.2 * (double(noise >> 8) / double(1 << 24) - 0.5);
            const double x = 0.3 * std::sin(2 * M_PI * f1 * t) + 0.15 * std::sin(2 * M_PI * f2 * t + seed) + floor;
            // A second-order sigma-delta modulator: two integrators of the input less the last ±1
            // output, whose sign gives the next bit.
            s1 += x - y;
            s2 += s1 - y;
            y = s2 >= 0 ? 1 : -1;
            // A +1 output sets the bit, most significant first, in that channel's byte of the
            // interleaved frame.
            if (y > 0)
                out[size_t((i >> 3) * channels + ch)] |= (unsigned char)(0x80 >> (i & 7));
        }
    }
    return out;
}

} // namespace sacdtest
