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

    // Per filter: its order, its coefficients as read (clamped), and the same coefficients reversed
    // and padded in front with zeros to a multiple of 8, as the prediction loop uses them.
    std::vector<int> m_order;
    std::vector<std::vector<int>> m_coefficients;
    std::vector<std::vector<int16_t>> m_loopCoefficients;
    // Per probability table: its entries (clamped to 1..128); the length is the vector's size.
    std::vector<std::vector<int>> m_tables;
    // Per channel: the frame's decoded bits as +1/-1, after a lead-in of kHistoryLead values.
    std::vector<std::vector<int16_t>> m_history;
    // Where any channel's filter or table changes, with the frame's end.
    std::vector<qint64> m_cuts;
};

namespace detail {

// Longest filter: orders are coded in 7 bits.
inline constexpr int kMaxOrder = 128;
// Values in front of a channel's first bit: the standard's starting history.
inline constexpr int kHistoryLead = kMaxOrder;

// The prediction of one bit: sum of coefficients[j] × history[j] over taps values (a multiple of
// 8), truncated to 16 bits as the standard's filter output. The SIMD form runs eight taps at a time
// where the processor has SSE2; both forms give the same result.
int16_t predictScalar(const int16_t *coefficients, const int16_t *history, int taps);
int16_t predictSimd(const int16_t *coefficients, const int16_t *history, int taps);

} // namespace detail

} // namespace quenlet::dst
