// The title tables of an ATS information file, walked as the disc reader walks them.
#include "sources/dvd/dvdaudio.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView ifo(reinterpret_cast<const char *>(data), qsizetype(size));
    // 2050 bytes are needed to reach the two-byte big-endian title count at offset 2048.
    if (ifo.size() < 2050)
        return 0;
    const int count = (uchar(ifo[2048]) << 8) | uchar(ifo[2049]);
    // Entries are 8 bytes apart from offset 2060. At most 64 are read, and only those whose
    // four-byte offset lies wholly inside the input.
    for (int i = 0; i < count && i < 64 && 2060 + 8 * i + 4 <= ifo.size(); ++i) {
        const qint64 at = 2060 + 8 * i;
        const qint64 offset = (qint64(uchar(ifo[at])) << 24) | (uchar(ifo[at + 1]) << 16) | (uchar(ifo[at + 2]) << 8)
            | uchar(ifo[at + 3]);
        for (const dvdaudio::Track &t : dvdaudio::readTitleTracks(ifo, offset)) {
            // No track may end before it starts or last less than a millisecond.
            if (t.lastSector < t.firstSector || t.lengthMs < 1)
                __builtin_trap();
        }
    }
    return 0;
}
