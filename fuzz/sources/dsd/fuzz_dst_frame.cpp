// One DST frame from arbitrary bytes. The first byte picks the channel count (1 to 8, so refused
// counts are tried too) and, with its top bit, a short frame length that makes the segment limits
// bite; the rest is the frame, decoded twice by one decoder to try the reuse of its tables.
#include "sources/dsd/dst.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int channels = 1 + (data[0] & 7);
    const qint64 frameBytes = (data[0] & 0x80) ? 160 : quenlet::dst::kSacdFrameBytes;
    std::vector<unsigned char> out(size_t(channels) * size_t(frameBytes));
    quenlet::dst::Decoder decoder(channels);
    decoder.decodeFrame(data + 1, qint64(size - 1), out.data(), frameBytes);
    decoder.decodeFrame(data + 1, qint64(size - 1) / 2, out.data(), frameBytes);
    return 0;
}
