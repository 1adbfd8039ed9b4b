// A VTS information file read into video-zone ways.
#include "sources/dvd/dvdvideo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView ifo(reinterpret_cast<const char *>(data), qsizetype(size));
    // Two object spans; the second is 100 bytes longer than a whole number of 2048-byte sectors.
    const QList<quenlet::ByteSpan> vobs{{1 << 20, 40 * 2048}, {4 << 20, 3 * 2048 + 100}};
    for (const dvdaudio::Title &t : dvdaudio::readVideoTitleSet(ifo, 1, vobs)) {
        // A title that has chapter spans must have exactly one per track.
        if (!t.chapterSpans.isEmpty() && t.chapterSpans.size() != t.trackCount)
            __builtin_trap();
    }
    return 0;
}
