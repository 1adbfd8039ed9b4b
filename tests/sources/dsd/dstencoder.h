#pragma once

// A small DST encoder for the tests: it writes standard DST frames from plain DSD with the
// prediction filters, probability tables, segmentation and mapping it is told to use, so that every
// syntax element the decoder reads can be produced on purpose, including ones the decoder must
// refuse. fittedDstSettings derives filters and tables from the audio itself, as a disc's encoder
// does, so that the frames come out smaller than the DSD they carry. Also the bit writer the tests
// use to build frames by hand, and a DSD generator (sigma-delta modulated tones).

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace sacdtest {

// Most significant bit first.
class BitWriter
{
public:
    void put(uint32_t value, int n);
    void bit(int b) { put(uint32_t(b != 0), 1); }
    void putSigned(int value, int n) { put(uint32_t(value) & ((1u << n) - 1), n); }
    // A Rice code: |value| >> m zeros, a one, the m low bits, then a sign bit when value is not 0.
    void rice(int value, int m);
    void zeros(qint64 n);
    qint64 size() const { return qint64(m_bits.size()); }
    // Padded with zero bits to whole bytes.
    std::vector<unsigned char> bytes() const;
    void append(const std::vector<uint8_t> &bits) { m_bits.insert(m_bits.end(), bits.begin(), bits.end()); }

private:
    std::vector<uint8_t> m_bits;
};

// method -1 writes the values plainly; 0 to 2 write the first method + 1 plainly and code the rest
// with the standard's predictor and Rice parameter riceM; 3 is written as it is (the decoder must
// refuse it). A coded value outside the decoder's range is written as asked: the encoder itself
// predicts with the value the decoder will clamp it to.
struct DstFilter
{
    std::vector<int> coefficients; // 1 to 128, each -256..255 when plain
    int method = -1;
    int riceM = 3;
};

struct DstTable
{
    std::vector<int> entries; // 1 to 64, each 1..128 when plain; one entry is written as none (128)
    int method = -1;
    int riceM = 3;
};

struct DstSegmentation
{
    int resolution = 0;                    // bytes; unused when every list is empty
    bool sameForAllChannels = true;        // only lengths[0] is written
    std::vector<std::vector<int>> lengths; // per channel: every segment but the last, in resolution units
};

struct DstSettings
{
    std::vector<DstFilter> filters;
    std::vector<DstTable> tables;
    DstSegmentation filterSegments;
    bool tableSegmentsAsFilters = true;
    DstSegmentation tableSegments;
    std::vector<std::vector<int>> filterMap; // [channel][segment]; missing entries are 0
    bool filterMapSameForAllChannels = true;
    bool tableMapAsFilters = true;
    std::vector<std::vector<int>> tableMap;
    bool tableMapSameForAllChannels = true;
    std::vector<bool> halfProbability; // per channel; missing is false
};

// One DST-coded frame of dsd (channels × frameBytes bytes, byte-interleaved, MSB first).
std::vector<unsigned char> encodeDstFrame(const unsigned char *dsd, int channels, int frameBytes,
                                          const DstSettings &settings);
// One frame stored uncoded (first byte 0, then the DSD).
std::vector<unsigned char> storeDstFrame(const unsigned char *dsd, int channels, int frameBytes);

// One filter and one table shared by every channel, single segments.
DstSettings simpleDstSettings(int channels);
// Several filters and tables mapped per channel, every coefficient coding method, half probability
// on some channels; single segments, which FFmpeg's own decoder can read as well.
DstSettings richDstSettings(int channels);
// Segmented filters and tables (separate segmentations, per-channel segments and mappings).
DstSettings segmentedDstSettings(int channels);
// Settings fitted to one frame of dsd (channels × frameBytes bytes): per channel a prediction filter
// of the given order (1 to 128) solved from the frame's own correlation, and a probability table of
// the error rates that filter really makes; each list stored plainly or with the coding method that
// writes it in the fewest bits. What a disc's encoder does, so the frames compress.
DstSettings fittedDstSettings(const unsigned char *dsd, int channels, int frameBytes, int order = 128);

// frames × channels × frameBytes bytes of DSD: each channel a second-order sigma-delta modulation
// of a mix of tones that differs by channel and seed, over a low noise floor.
std::vector<unsigned char> makeDsd(int channels, int frames, int frameBytes, quint32 seed);

} // namespace sacdtest
