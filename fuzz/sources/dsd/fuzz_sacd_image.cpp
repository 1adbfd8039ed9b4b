// An SACD image from arbitrary bytes: the first byte picks the layout, the rest are the user bytes
// of sectors 510 onwards (everything before is a hole of zeros), so seeds stay small and every byte
// the fuzzer changes is one the reader looks at. Every track that opens is read, sought and read
// again.
#include "sources/dsd/sacd.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The image file every input is written to, removed when the process ends.
struct TempImage
{
    TempImage()
    {
        char name[] = "/tmp/quenlet-fuzz-sacd-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~TempImage() { std::remove(path.c_str()); }
    std::string path;
};

const std::string &imagePath()
{
    static const TempImage image;
    return image.path;
}

void readSome(quenlet::sacd::TrackReader &reader, int bytes)
{
    std::vector<unsigned char> buffer(8192);
    while (bytes > 0) {
        const int got = quenlet::sacd::readTrack(reader, buffer.data(), int(buffer.size()));
        if (got < 1)
            break;
        bytes -= got;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quenlet::sacd;
    if (size < 1)
        return 0;
    static const Layout layouts[] = {{2048, 0}, {2064, 12}, {2352, 16}, {2048, 5000}, {2336, 0}};
    const Layout layout = layouts[data[0] % 5];
    const std::string &path = imagePath();
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 0;
    for (size_t at = 1, sector = kMasterTocSector; at < size; at += kSectorBytes, ++sector) {
        fseeko(out, off_t(layout.offsetOf(sector)), SEEK_SET);
        std::fwrite(data + at, 1, std::min<size_t>(kSectorBytes, size - at), out);
    }
    std::fclose(out);

    Iso iso;
    if (!openIso(iso, path))
        return 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    for (const Area &area : iso.areas) {
        for (int t = 0; t < int(std::min<size_t>(area.tracks.size(), 4)); ++t) {
            TrackReader reader;
            if (!openTrack(reader, file, area, t))
                continue;
            readSome(reader, 65536);
            seekTrack(reader, reader.totalBytes / 2);
            readSome(reader, 16384);
            seekTrack(reader, 1);
            readSome(reader, 16384);
            closeTrack(reader);
        }
    }
    std::fclose(file);
    return 0;
}
