#pragma once

// Direct Stream Transfer: the lossless coding of one-bit audio that SACD areas may be stored in
// (ISO/IEC 14496-3, the DST subpart). One Decoder per open DST track; it turns one frame (1/75 s of
// every channel) back into plain DSD. Every frame is decoded on its own: nothing of the audio
// carries from one frame to the next, only the memory of the working tables is reused.

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace quenlet::dst {

// Bytes of one channel's DSD in one SACD frame: 2822400 bits per second / 75 / 8.
inline constexpr qint64 kSacdFrameBytes = 4704;
inline constexpr int kMaxChannels = 6;

namespace detail {

// Longest filter: orders are coded in 7 bits.
inline constexpr int kMaxOrder = 128;
// Bytes in front of a channel's first bit: the standard's starting history, alternating with the
// newest value -1 (bits 10101010).
inline constexpr int kHistoryLeadBytes = kMaxOrder / 8;
inline constexpr unsigned char kHistoryLeadByte = 0xAA;

// The prediction of one bit, by definition: sum of coefficients[j] × history[j] over taps values
// (±1 each), truncated to 16 bits as the standard's filter output. The reference the decoder's
// tables are checked against.
int16_t predictScalar(const int16_t *coefficients, const int16_t *history, int taps);

// One prediction filter in the form the decoder runs it: eight bits at a time. The prediction of
// bit k of a block of eight (a byte of the frame) is the sum of two parts, both read from tables:
// what the bytes before the block give (one table of eight 16-bit lanes per history byte the
// filter reaches, indexed by that byte's value) and what the block's own first k bits give (one
// table indexed by those bits behind a marker bit). Sums wrap at 16 bits, as the standard's do.
class BlockFilter
{
public:
    void build(const int *coefficients, int order);
    int groups() const { return m_groups; }

    // The first part for each bit of the block: past points just after the block's previous byte
    // (past[-1] is the newest, past[-groups()] the oldest byte looked at). The SIMD form adds
    // eight lanes at a time where the processor has SSE2; both forms give the same sums.
    void olderScalar(const unsigned char *past, int16_t out[8]) const;
    void olderSimd(const unsigned char *past, int16_t out[8]) const;
    // The second part for bit k: marked is 1 << k | the block's bits before k, the newest lowest.
    int16_t newer(unsigned marked) const { return m_newer[marked]; }

private:
    int m_groups = 0;
    std::vector<int16_t> m_older; // groups × 256 × 8 lanes
    int16_t m_newer[256] = {};
};

} // namespace detail

class Decoder final
{
public:
    explicit Decoder(int channels);

    int channels() const { return m_channels; }

    // Decodes one frame of frameLength bytes into out, which must hold channels × frameBytes bytes
    // (frameBytes per channel, byte-interleaved: byte k of channel c at k × channels + c, earliest
    // bit most significant). out is cleared first. True when the frame was decoded or stored
    // uncoded; false when it is refused (damaged or outside the standard), which leaves silence or
    // a partly decoded frame in out. A refused frame leaves the decoder usable. Logs nothing.
    bool decodeFrame(const unsigned char *frame, qint64 frameLength, unsigned char *out, qint64 frameBytes);

private:
    struct Segmentation
    {
        int resolution = 1;
        // Per channel: the first bit after each segment (the last segment ends with the frame).
        std::vector<std::vector<qint64>> ends;
    };
    class BitReader;

    bool readSegmentation(BitReader &bits, qint64 frameBytes, int minSegmentBits, Segmentation &seg);
    bool readMapping(BitReader &bits, const Segmentation &seg, std::vector<std::vector<int>> &map, int &count);
    bool readFilters(BitReader &bits, int count);
    bool readTables(BitReader &bits, int count);
    void decodeBits(BitReader &bits, unsigned char *out, qint64 frameBytes);

    int m_channels = 0;

    Segmentation m_filterSegments;
    Segmentation m_tableSegments;
    std::vector<std::vector<int>> m_filterMap; // [channel][segment] -> filter
    std::vector<std::vector<int>> m_tableMap;  // [channel][segment] -> probability table
    std::vector<bool> m_halfProbability;

    // Per filter: its order, its coefficients as read (clamped), and its prediction tables.
    std::vector<int> m_order;
    std::vector<std::vector<int>> m_coefficients;
    std::vector<detail::BlockFilter> m_blockFilters;
    // Per probability table: its entries (clamped to 1..128); the length is the vector's size.
    std::vector<std::vector<int>> m_tables;
    // Per channel: the frame's decoded bytes, after kHistoryLeadBytes bytes of the starting history.
    std::vector<std::vector<unsigned char>> m_history;
    // Where any channel's filter or table changes, with the frame's end.
    std::vector<qint64> m_cuts;
};


} // namespace quenlet::dst
