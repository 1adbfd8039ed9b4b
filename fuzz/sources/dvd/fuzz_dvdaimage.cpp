// A whole DVD-Audio image: ISO 9660, title sets, tables, trimming, probes and the video zone.
#include "sources/dvd/dvdaudio.h"

#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTemporaryFile file;
    if (!file.open() || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size) || !file.flush())
        return 0;
    const dvdaudio::Disc disc = dvdaudio::readImage(file.fileName());
    for (const dvdaudio::TitleTracks &t : disc.titleTracks) {
        if (t.tracks.isEmpty() || t.set < 0 || t.set >= disc.sets.size())
            __builtin_trap();
        for (const dvdaudio::Track &track : t.tracks)
            dvdaudio::spansOfTrack(disc, track);
    }
    dvdaudio::bestTitle(disc, 2);
    dvdaudio::whyNotPlayable(file.fileName());
    return 0;
}
