// A movie playlist from arbitrary bytes, and the tracks of what parses.
#include "sources/bluray/bluray_playlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    bluray::Playlist playlist;
    if (bluray::parseMpls(bytes, playlist)) {
        const QList<bluray::Track> tracks = bluray::tracksOfPlaylist(playlist);
        bluray::sameTracks(tracks, tracks);
    }
    return 0;
}
