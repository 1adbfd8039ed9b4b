// A whole DVD-Audio image: ISO 9660, title sets, tables, trimming, probes and the video zone, read
// from memory.
#include "sources/dvd/dvdaudio.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer image(&bytes);
    if (!image.open(QIODevice::ReadOnly))
        return 0;
    const dvdaudio::Disc disc = dvdaudio::readImageOn(image);
    for (const dvdaudio::TitleTracks &t : disc.titleTracks) {
        if (t.tracks.isEmpty() || t.set < 0 || t.set >= disc.sets.size())
            __builtin_trap();
        for (const dvdaudio::Track &track : t.tracks)
            dvdaudio::spansOfTrack(disc, track);
    }
    dvdaudio::bestTitle(disc, 2);
    return 0;
}
