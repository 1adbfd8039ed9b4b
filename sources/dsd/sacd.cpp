/*
 * Reads the tables of contents of an SACD disc image. openIso tries the layouts {2048, 0} and
 * {2064, 12}, then every layout findLayouts infers from where the Master TOC marker lies in the
 * image's first 8 MiB; the first whose master TOC and at least one area TOC parse wins.
 * readMasterToc fills the album fields and calls readAreaToc for the stereo and multichannel
 * areas, which read track positions, times and text. Every sector read goes through readSectors
 * and the chosen layout, and parseSectorHeader decodes the header in front of an audio sector's
 * data.
 */
#include "sources/dsd/sacd.h"

#include "core/files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace quenlet::sacd {

namespace {

// Bytes of the image searched for a Master TOC when the common layouts fail.
constexpr qint64 kSearchBytes = 8388608;
// Raw sector pitches tried when scanning, each with any offset below the pitch.
constexpr qint32 kSearchPitches[] = {2048, 2064, 2352, 2340, 2336, 2332, 2324};
// Caps the sector count an area TOC header claims.
constexpr qint64 kMaxTocSectors = 2048;

quint32 be16(const unsigned char *p)
{
    return quint32(p[0]) << 8 | p[1];
}

quint32 be32(const unsigned char *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

bool startsWith(const unsigned char *p, const char *id)
{
    // Compares exactly eight bytes, so p must hold at least eight.
    return std::memcmp(p, id, 8) == 0;
}

bool seekFile(std::FILE *file, qint64 offset)
{
    return offset >= 0 && fseeko(file, off_t(offset), SEEK_SET) == 0;
}

} // namespace

std::string genreName(int index)
{
    static const char *const names[] = {
        "Adult Contemporary", "Alternative Rock", "Children's Music", "Classical", "Contemporary Christian",
        "Country", "Dance", "Easy Listening", "Erotic", "Folk", "Gospel", "Hip Hop", "Jazz", "Latin", "Musical",
        "New Age", "Opera", "Operetta", "Pop", "Rap", "Reggae", "Rock", "Rhythm & Blues", "Sound Effects",
        "Soundtrack", "Spoken Word", "World Music", "Blues"};
    // Codes 2 to 29 map onto the 28 names in order (5 gives Classical); any other code gives an
    // empty string.
    if (index < 2 || index > 29)
        return std::string();
    return names[index - 2];
}

std::string fieldText(const unsigned char *field, int size)
{
    // Stops at the first NUL or at size, then trims spaces and tabs at both ends.
    int end = 0;
    while (end < size && field[end] != 0)
        ++end;
    int begin = 0;
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (begin < end && blank(field[begin]))
        ++begin;
    while (end > begin && blank(field[end - 1]))
        --end;
    return std::string(reinterpret_cast<const char *>(field + begin), size_t(end - begin));
}

std::string textAt(const unsigned char *sector, int size, int position)
{
    // Position 0 means no text; the text runs to a NUL or the end of the buffer.
    if (position <= 0 || position >= size)
        return std::string();
    int end = position;
    while (end < size && sector[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char *>(sector + position), size_t(end - position));
}

bool readSectors(std::FILE *file, quint64 first, quint64 count, const Layout &layout, std::vector<unsigned char> &out)
{
    // out is always resized to count sectors and zeroed, even when the read then fails.
    out.assign(size_t(count * kSectorBytes), 0);
    if (!file)
        return false;
    // A plain layout is read with one seek and one read; others seek to each sector's own offset.
    if (layout.isPlain()) {
        if (!seekFile(file, qint64(first) * kSectorBytes))
            return false;
        return std::fread(out.data(), 1, out.size(), file) == out.size();
    }
    for (quint64 i = 0; i < count; ++i) {
        if (!seekFile(file, layout.offsetOf(first + i)))
            return false;
        if (std::fread(out.data() + i * kSectorBytes, 1, kSectorBytes, file) != size_t(kSectorBytes))
            return false;
    }
    return true;
}

std::vector<Layout> findLayouts(std::FILE *file)
{
    std::vector<Layout> layouts;
    if (!file || !seekFile(file, 0))
        return layouts;
    std::vector<unsigned char> head(kSearchBytes);
    // A file shorter than the search size is searched as far as it goes.
    head.resize(std::fread(head.data(), 1, head.size(), file));

    static const std::string_view marker("SACDMTOC");
    const std::string_view text(reinterpret_cast<const char *>(head.data()), head.size());
    const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
    auto at = text.begin();
    for (;;) {
        const auto found = std::search(at, text.end(), searcher);
        if (found == text.end())
            break;
        const qint64 n = found - text.begin();
        for (const qint32 pitch : kSearchPitches) {
            // If this occurrence opens the master TOC, it lies at kMasterTocSector × pitch plus
            // the data's offset inside each raw sector; an offset from 0 to pitch - 1 makes a
            // candidate.
            const qint64 offset = n - qint64(kMasterTocSector) * pitch;
            if (offset >= 0 && offset < pitch)
                layouts.push_back({pitch, qint32(offset)});
        }
        // A plain image with extra bytes in front of it.
        const qint64 plainStart = qint64(kMasterTocSector) * kSectorBytes;
        if (n > plainStart)
            layouts.push_back({kSectorBytes, qint32(n - plainStart)});
        // Resumes one byte on so every occurrence is tried; the same layout may be listed more
        // than once.
        at = found + 1;
    }
    return layouts;
}

void readTrackText(const unsigned char *data, qint64 size, int trackCount, std::vector<Track> &tracks)
{
    const qint64 count = std::min<qint64>(trackCount, qint64(tracks.size()));
    for (qint64 i = 0; i < count; ++i) {
        // Each track's text begins at a 16-bit offset from the data's start, stored at 8 + 2 × i;
        // 0 or an offset past the data means none.
        const qint64 p = be16(data + 8 + 2 * i);
        if (p == 0 || p >= size)
            continue;
        // The byte at the offset counts the items, which begin four bytes later; each item has a
        // type byte and one more byte before its text.
        const int items = data[p];
        qint64 at = p + 4;
        for (int item = 0; item < items && at < size; ++item) {
            const int type = data[at];
            at += 2;
            const qint64 begin = at;
            while (at < size && data[at] != 0)
                ++at;
            if (at > begin) {
                std::string text(reinterpret_cast<const char *>(data + begin), size_t(at - begin));
                // Type 1 is the title and type 2 the performer; other types are read past.
                if (type == 1)
                    tracks[size_t(i)].title = std::move(text);
                else if (type == 2)
                    tracks[size_t(i)].performer = std::move(text);
            }
            // Skips the NUL padding before the next item.
            while (at < size && data[at] == 0)
                ++at;
        }
    }
}

Area readAreaToc(std::FILE *file, quint32 tocSector, const Layout &layout)
{
    Area area;
    area.layout = layout;
    std::vector<unsigned char> first;
    if (!readSectors(file, tocSector, 1, layout, first))
        return area;
    const unsigned char *head = first.data();
    // The area stays not present unless its first sector carries one of the two area ids.
    if (!startsWith(head, "TWOCHTOC") && !startsWith(head, "MULCHTOC"))
        return area;

    area.present = true;
    area.tocId.assign(reinterpret_cast<const char *>(head), 8);
    const qint64 tocSectors = std::min<qint64>(be16(head + 10), kMaxTocSectors);
    // The byte counts multiples of 705600: 4 gives 2822400.
    area.sampleRate = quint64(head[20]) * 705600;
    area.frameFormat = head[21] & 0x0F;
    area.channels = head[32];
    const int trackCount = head[69];
    area.trackAreaStart = be32(head + 72);
    area.trackAreaEnd = be32(head + 76);
    area.tracks.resize(size_t(trackCount));

    std::vector<unsigned char> toc;
    // Rereads from the first sector so toc holds the whole TOC; a failed read drops the area.
    if (!readSectors(file, tocSector, quint64(tocSectors), layout, toc)) {
        area.tracks.clear();
        area.present = false;
        return area;
    }
    // Sector 0 is the header already read; later sectors are recognised by their ids, in any
    // order.
    for (qint64 s = 1; s < tocSectors; ++s) {
        const unsigned char *sector = toc.data() + s * kSectorBytes;
        if (startsWith(sector, "SACDTRL1")) {
            for (int i = 0; i < trackCount; ++i) {
                area.tracks[size_t(i)].startSector = be32(sector + 8 + 4 * i);
                area.tracks[size_t(i)].lengthSectors = be32(sector + 1028 + 4 * i);
            }
        } else if (startsWith(sector, "SACDTRL2")) {
            for (int i = 0; i < trackCount; ++i) {
                Track &track = area.tracks[size_t(i)];
                track.startMinutes = sector[8 + 4 * i];
                track.startSeconds = sector[9 + 4 * i];
                track.startFrames = sector[10 + 4 * i];
                track.lengthMinutes = sector[1028 + 4 * i];
                track.lengthSeconds = sector[1029 + 4 * i];
                track.lengthFrames = sector[1030 + 4 * i];
            }
        } else if (startsWith(sector, "SACDTTxt")) {
            // The first text channel only: later ones find the titles already there.
            if (!area.tracks.empty() && area.tracks[0].title.empty())
                readTrackText(sector, (tocSectors - s) * kSectorBytes, trackCount, area.tracks);
        }
    }
    return area;
}

bool readMasterToc(std::FILE *file, const Layout &layout, Iso &iso)
{
    std::vector<unsigned char> toc;
    if (!readSectors(file, kMasterTocSector, 1, layout, toc) || !startsWith(toc.data(), "SACDMTOC"))
        return false;
    const unsigned char *m = toc.data();
    std::array<Area, 2> areas;
    // Sector numbers of the two area TOCs; 0 means the disc has no such area.
    const quint32 stereoToc = be32(m + 64);
    const quint32 multiToc = be32(m + 72);
    if (stereoToc != 0)
        areas[0] = readAreaToc(file, stereoToc, layout);
    if (multiToc != 0)
        areas[1] = readAreaToc(file, multiToc, layout);
    // Returns before iso is touched, so a wrong layout leaves it as openIso reset it.
    if (!areas[0].present && !areas[1].present)
        return false;

    iso.areas = std::move(areas);
    iso.layout = layout;
    const int genreIndex = int(be16(m + 42));
    // The genre code counts only when the byte before it is 1.
    iso.genre = m[40] == 1 ? genreName(genreIndex) : std::string();
    iso.albumCatalogNumber = fieldText(m + 24, 16);
    iso.discCatalogNumber = fieldText(m + 88, 16);

    std::vector<unsigned char> text;
    // The master text sector is optional: without it the album title and artist stay empty.
    if (readSectors(file, kMasterTextSector, 1, layout, text) && startsWith(text.data(), "SACDText")) {
        iso.albumTitle = textAt(text.data(), kSectorBytes, int(be16(text.data() + 16)));
        iso.albumArtist = textAt(text.data(), kSectorBytes, int(be16(text.data() + 18)));
    }
    return true;
}

bool openIso(Iso &iso, const std::string &path)
{
    iso = Iso();
    std::FILE *file = openFileUtf8(path.c_str(), "rb");
    if (!file)
        return false;
    for (const Layout &layout : {Layout{2048, 0}, Layout{2064, 12}}) {
        if (readMasterToc(file, layout, iso)) {
            iso.opened = true;
            std::fclose(file);
            return true;
        }
    }
    // The scan runs only when neither common layout gave a master TOC with an area.
    for (const Layout &layout : findLayouts(file)) {
        if (readMasterToc(file, layout, iso)) {
            iso.opened = true;
            break;
        }
    }
    std::fclose(file);
    return iso.opened;
}

bool parseSectorHeader(const unsigned char *sector, AudioSectorHeader &header)
{
    header = AudioSectorHeader();
    // Byte 0 holds the packet count in its top three bits, the frame count in bits 2 to 4 and the
    // DST flag in bit 0, so up to seven of each.
    header.packetCount = sector[0] >> 5;
    header.frameCount = (sector[0] >> 2) & 7;
    header.dst = (sector[0] & 1) != 0;
    int at = 1;
    for (int i = 0; i < header.packetCount; ++i, at += 2) {
        // Each packet takes two bytes: a flag in bit 15, a type in bits 11 to 13, a length in the
        // low 11 bits.
        const quint32 v = be16(sector + at);
        header.packets[size_t(i)] = {(v & 0x8000) != 0, int((v >> 11) & 7), int(v & 0x7FF)};
    }
    for (int i = 0; i < header.frameCount; ++i) {
        AudioSectorHeader::FrameInfo &frame = header.frames[size_t(i)];
        // Minutes, seconds and frames at 75 per second: 1, 2 and 10 give 4500 + 150 + 10 = 4660.
        frame.time = quint32(sector[at]) * 4500 + quint32(sector[at + 1]) * 75 + sector[at + 2];
        if (header.dst) {
            // DST frames carry a fourth byte with the sector count in bits 2 to 6.
            frame.sectors = (sector[at + 3] >> 2) & 0x1F;
            at += 4;
        } else {
            at += 3;
        }
    }
    // Header bytes used: two packets and one DST frame give 1 + 4 + 4 = 9.
    header.size = at;
    return true;
}

} // namespace quenlet::sacd
