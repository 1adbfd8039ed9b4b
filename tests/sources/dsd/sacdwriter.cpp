/*
 * Builds SACD disc images for tests: three copies of the Master TOC with its text and manufacturer
 * sectors, a TOC for each present area with track list and track text, and the audio sectors that
 * carry frames split into packets. writeSacdImage first plans each area's audio from the frame
 * sizes alone (planSectors). From that plan it derives the TOC positions and each track's start
 * and length. It collects every table sector in an in-memory map, then writes the optional junk
 * filler, the tables and the audio sectors, in that order. The remaining functions make test
 * frames: patterned, sigma-delta DSD, quiet, DST-coded and a deliberately broken DST frame.
 */
#include "tests/sources/dsd/sacdwriter.h"

#include "tests/sources/dsd/dstencoder.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <map>

namespace sacdtest {

namespace {

constexpr int kSector = 2048;
// Bytes of one channel in one frame; a frame of c channels is c times this.
constexpr int kChannelFrameBytes = 4704;
// Area TOC length when the area has a second text channel; without one the TOC is one sector
// shorter.
constexpr int kTocSectors = 6;
constexpr int kPaddingBytes = 17;

// One packet of an audio sector: bytes offset to offset + length of a frame, or a padding packet
// when frame is -1. start is set only on the packet at offset 0, and only such packets get the 3
// or 4 info bytes.
struct Packet
{
    int frame = -1; // -1: padding
    int offset = 0;
    int length = 0;
    bool start = false;
};

using Sector = std::vector<unsigned char>;

void putBe16(unsigned char *p, quint32 v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)(v);
}

void putBe32(unsigned char *p, quint32 v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)(v);
}

// Minutes, seconds and frames at 75 frames per second (4500 per minute); for example 4576 frames
// gives 1, 1, 1. Minutes above 255 wrap in the byte cast.
void putTime(unsigned char *p, quint32 frames)
{
    p[0] = (unsigned char)(frames / 4500);
    p[1] = (unsigned char)((frames / 75) % 60);
    p[2] = (unsigned char)(frames % 75);
}

// Bytes that never spell an ASCII marker.
unsigned char junk(qint64 offset)
{
    // The high bit keeps every byte above ASCII, and the low seven bits cycle with the offset:
    // offset 130 gives 0x83. Keyed by file position, so the filler and the gap bytes after each
    // sector agree.
    return (unsigned char)(0x80 | (offset % 127));
}

// Which packets go into which sector, from the frame sizes alone.
std::vector<std::vector<Packet>> planSectors(const std::vector<int> &sizes, const SacdAreaSpec &area)
{
    // Each sector begins with one header byte; each packet costs a 2-byte header, and a frame's
    // first packet also costs the time code plus, for DST, a packet-count byte.
    const int infoBytes = area.dst ? 4 : 3;
    std::vector<std::vector<Packet>> sectors;
    size_t frame = 0;
    int offset = 0;
    while (frame < sizes.size()) {
        std::vector<Packet> packets;
        int used = 1;
        int starts = 0;
        // A padding packet leads sector 0 and every paddingEvery-th sector after it.
        if (area.paddingEvery > 0 && sectors.size() % size_t(area.paddingEvery) == 0) {
            packets.push_back({-1, 0, kPaddingBytes, false});
            used += 2 + kPaddingBytes;
        }
        // At most seven packets, because the header byte keeps the packet count in its top three
        // bits.
        while (frame < sizes.size() && packets.size() < 7) {
            const bool start = offset == 0;
            if (start && starts == area.maxFrameStartsPerSector)
                break;
            const int cost = 2 + (start ? infoBytes : 0);
            // Capped so the length fits below bit 11 of the packet header. Example, plain DSD:
            // sector 0 without padding has used = 1 and cost = 5, so room = 2042; the sector is
            // then full. Later continuation packets cost 2, so room = 2045.
            const int room = std::min(kSector - used - cost, 2045);
            if (room < 1)
                break;
            const int length = std::min(room, sizes[frame] - offset);
            packets.push_back({int(frame), offset, length, start});
            used += cost + length;
            starts += start;
            offset += length;
            // A finished frame moves on to the next one with offset 0, so the next packet is a
            // frame start. A zero-size frame gives one empty start packet.
            if (offset == sizes[frame]) {
                ++frame;
                offset = 0;
            }
        }
        sectors.push_back(std::move(packets));
    }
    return sectors;
}

std::string fixedField(const std::string &text)
{
    // Exactly 16 bytes: longer text is cut, shorter text is padded with NUL bytes.
    std::string field = text.substr(0, 16);
    field.resize(16, '\0');
    return field;
}

// The track text of one channel: pointers, then per track its items.
void writeTrackText(unsigned char *buffer, int size, const SacdAreaSpec &area, const std::string &prefix)
{
    // After the signature come 255 two-byte pointers, indexed by track and holding offsets from
    // the buffer start, then two more bytes; item data starts at byte 520.
    std::memcpy(buffer, "SACDTTxt", 8);
    int at = 8 + 2 * 255 + 2;
    for (size_t i = 0; i < area.tracks.size(); ++i) {
        const SacdTrackSpec &track = area.tracks[i];
        std::vector<std::pair<int, std::string>> items;
        if (!track.title.empty())
            items.push_back({1, prefix + track.title});
        if (!track.performer.empty())
            items.push_back({2, prefix + track.performer});
        // A track without title or performer keeps a zero pointer.
        if (items.empty())
            continue;
        // An upper bound: a 4-byte track header, then per item 2 header bytes, the text and up to
        // 4 bytes for the NUL and alignment.
        int needed = 4;
        for (const auto &item : items)
            needed += 2 + int(item.second.size()) + 4;
        // The first track that does not fit ends the loop, so no later track gets text either.
        if (at + needed > size)
            break;
        putBe16(buffer + 8 + 2 * i, quint32(at));
        buffer[at] = (unsigned char)(items.size());
        at += 4;
        for (const auto &[type, text] : items) {
            buffer[at] = (unsigned char)(type);
            at += 2;
            std::memcpy(buffer + at, text.data(), text.size());
            // The NUL terminator comes from the zeroed buffer, then the next item starts on a
            // multiple of 4 from the buffer start.
            at += int(text.size()) + 1;
            at = (at + 3) & ~3;
        }
    }
}

// Sector numbers here count from the area's first audio sector. frameSector is where a frame's
// start packet lies; lastSector is the last sector holding any of its bytes. packetsOfFrame goes
// into the DST info byte.
struct AreaPlan
{
    std::vector<std::vector<Packet>> sectors;
    std::vector<int> packetsOfFrame;
    std::vector<quint32> frameSector; // relative
    std::vector<quint32> lastSector;  // relative, per frame
};

} // namespace

bool writeSacdImage(const QString &path, const SacdImageSpec &spec, SacdWritten *written, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Table sectors by sector number. The map is ordered, so they are written in ascending order.
    // Its nodes never move, so the pointers sectorAt returns stay valid while later sectors are
    // added.
    std::map<quint64, Sector> tables;
    auto sectorAt = [&](quint64 n) -> unsigned char * {
        Sector &s = tables[n];
        s.resize(kSector, 0);
        return s.data();
    };

    // Where each area's TOC and audio go.
    std::array<quint32, 2> tocAt{};
    std::array<quint32, 2> audioAt{};
    std::array<AreaPlan, 2> plans;
    quint32 nextAudio = 1024;
    for (int a = 0; a < 2; ++a) {
        const SacdAreaSpec &area = spec.areas[size_t(a)];
        if (!area.present)
            continue;
        std::vector<int> sizes;
        for (const auto &frame : area.frames)
            sizes.push_back(int(frame.size()));
        // With no stored frames, the plan assumes sourceFrames frames of sourceFrameBytes each;
        // frameSource must then return frames of that size.
        if (area.frames.empty() && area.frameSource)
            sizes.assign(size_t(area.sourceFrames), area.sourceFrameBytes);
        AreaPlan &plan = plans[size_t(a)];
        plan.sectors = planSectors(sizes, area);
        plan.packetsOfFrame.assign(sizes.size(), 0);
        plan.frameSector.assign(sizes.size(), 0);
        plan.lastSector.assign(sizes.size(), 0);
        for (size_t s = 0; s < plan.sectors.size(); ++s) {
            for (const Packet &p : plan.sectors[s]) {
                if (p.frame < 0)
                    continue;
                ++plan.packetsOfFrame[size_t(p.frame)];
                if (p.start)
                    plan.frameSector[size_t(p.frame)] = quint32(s);
                plan.lastSector[size_t(p.frame)] = quint32(s);
            }
        }
        // Unless set explicitly, area 0's TOC is at 544 and area 1's at 576, and the first audio
        // area starts at 1024. The next area starts 16 sectors after the previous area's audio,
        // leaving room for the second TOC copy. An absent area leaves nextAudio unchanged.
        tocAt[size_t(a)] = area.tocSector ? area.tocSector : quint32(544 + 32 * a);
        audioAt[size_t(a)] = area.audioStart ? area.audioStart : nextAudio;
        nextAudio = audioAt[size_t(a)] + quint32(plan.sectors.size()) + 16;
    }

    // The area TOCs' lengths, and where their second copies go: right after the area's audio.
    std::array<int, 2> tocLength{};
    std::array<quint32, 2> secondTocAt{};
    for (int a = 0; a < 2; ++a) {
        // Computed for both areas, but read only for present ones; an absent area's values rest on
        // an audioAt of 0.
        tocLength[size_t(a)] = spec.areas[size_t(a)].secondTextChannel ? kTocSectors : kTocSectors - 1;
        secondTocAt[size_t(a)] = audioAt[size_t(a)] + quint32(plans[size_t(a)].sectors.size());
    }
    const bool secondTextChannel = spec.areas[0].secondTextChannel || spec.areas[1].secondTextChannel;

    // The Master TOC three times (sectors 510, 520, 530), each copy its TOC sector, the eight Master
    // Text sectors (one per text channel; channels not in use hold only the signature) and the
    // manufacturer's sector.
    for (const quint64 copy : {quint64(510), quint64(520), quint64(530)}) {
        unsigned char *m = sectorAt(copy);
        std::memcpy(m, "SACDMTOC", 8);
        m[8] = 1;
        m[9] = 20;
        putBe16(m + 16, 1); // album set size
        putBe16(m + 18, 1); // sequence number in the set
        std::memcpy(m + 24, fixedField(spec.albumCatalog).data(), 16);
        m[40] = (unsigned char)(spec.genreTable);
        putBe16(m + 42, quint32(spec.genreIndex));
        for (int a = 0; a < 2; ++a) {
            if (!spec.areas[size_t(a)].present)
                continue;
            // Per area: first TOC sector, second TOC sector, and the TOC length in sectors.
            putBe32(m + 64 + 8 * a, tocAt[size_t(a)]);
            putBe32(m + 68 + 8 * a, secondTocAt[size_t(a)]);
            putBe16(m + 84 + 2 * a, quint32(tocLength[size_t(a)]));
        }
        std::memcpy(m + 88, fixedField(spec.discCatalog).data(), 16);
        if (spec.writeMasterText) {
            const int channels = secondTextChannel ? 2 : 1;
            m[128] = (unsigned char)(channels);
            for (int c = 0; c < channels; ++c) {
                std::memcpy(m + 136 + 4 * c, "en", 2);
                m[138 + 4 * c] = 2; // ISO 8859-1
            }
            for (int c = 0; c < 8; ++c) {
                unsigned char *t = sectorAt(copy + 1 + quint64(c));
                std::memcpy(t, "SACDText", 8);
                if (c >= channels)
                    continue;
                // The second text channel uses area 0's prefix when area 0 asks for it, otherwise
                // area 1's.
                const std::string prefix = c == 0 ? std::string() : spec.areas[0].secondTextChannel
                        ? spec.areas[0].secondChannelPrefix
                        : spec.areas[1].secondChannelPrefix;
                int at = 64;
                // Offsets 16 and 18 point to the album title and artist. Their strings are packed
                // NUL-terminated from byte 64, and an empty one keeps a zero pointer.
                for (const auto &[field, text] : {std::pair{16, spec.albumTitle}, std::pair{18, spec.albumArtist}}) {
                    if (text.empty())
                        continue;
                    putBe16(t + field, quint32(at));
                    const std::string shown = prefix + text;
                    std::memcpy(t + at, shown.data(), shown.size());
                    at += int(shown.size()) + 1;
                }
            }
        }
        std::memcpy(sectorAt(copy + 9), "SACD_Man", 8);
    }
    // Area TOCs.
    for (int a = 0; a < 2; ++a) {
        const SacdAreaSpec &area = spec.areas[size_t(a)];
        if (!area.present)
            continue;
        const AreaPlan &plan = plans[size_t(a)];
        const quint32 toc = tocAt[size_t(a)];
        const int tocSectors = tocLength[size_t(a)];
        unsigned char *h = sectorAt(toc);
        std::memcpy(h, a == 0 ? "TWOCHTOC" : "MULCHTOC", 8);
        h[8] = 1;
        h[9] = 20;
        putBe16(h + 10, quint32(tocSectors));
        h[20] = 4;
        h[21] = area.dst ? 0 : 2;
        h[32] = (unsigned char)(area.channels);
        h[69] = (unsigned char)(area.tracks.size());
        putBe32(h + 72, audioAt[size_t(a)]);
        // The area's last audio sector is inclusive, hence the - 1.
        putBe32(h + 76, audioAt[size_t(a)] + quint32(plan.sectors.size()) - 1);

        unsigned char *l1 = sectorAt(toc + 1);
        unsigned char *l2 = sectorAt(toc + 2);
        std::memcpy(l1, "SACDTRL1", 8);
        std::memcpy(l2, "SACDTRL2", 8);
        int firstFrame = 0;
        std::vector<SacdWrittenTrack> trackSectors;
        for (size_t i = 0; i < area.tracks.size(); ++i) {
            const int frames = area.tracks[i].frames;
            SacdWrittenTrack placed;
            // A track with no frames, or one running past the area's frames, keeps
            // SacdWrittenTrack's initial values but still advances firstFrame. Otherwise, a track
            // whose first frame starts in relative sector 3 and whose last frame ends in sector 7
            // gets length 7 + 1 - 3 = 5.
            if (frames > 0 && size_t(firstFrame + frames) <= plan.frameSector.size()) {
                placed.startSector = audioAt[size_t(a)] + plan.frameSector[size_t(firstFrame)];
                placed.lengthSectors = audioAt[size_t(a)] + plan.lastSector[size_t(firstFrame + frames - 1)] + 1
                    - placed.startSector;
            }
            putBe32(l1 + 8 + 4 * i, placed.startSector);
            putBe32(l1 + 1028 + 4 * i, placed.lengthSectors);
            putTime(l2 + 8 + 4 * i, area.firstFrameTime + quint32(firstFrame));
            putTime(l2 + 1028 + 4 * i, quint32(frames));
            trackSectors.push_back(placed);
            firstFrame += frames;
        }
        // Track text for the first channel can span two sectors, so it is built in a 4096-byte
        // buffer and split across toc + 3 and toc + 4.
        Sector text(2 * kSector, 0);
        writeTrackText(text.data(), int(text.size()), area, std::string());
        std::memcpy(sectorAt(toc + 3), text.data(), kSector);
        std::memcpy(sectorAt(toc + 4), text.data() + kSector, kSector);
        if (area.secondTextChannel)
            writeTrackText(sectorAt(toc + 5), kSector, area, area.secondChannelPrefix);
        // The second copy of the TOC, after the area's audio.
        for (int k = 0; k < tocSectors; ++k)
            tables[secondTocAt[size_t(a)] + quint64(k)] = tables[toc + quint64(k)];
        if (written) {
            written->tracks[size_t(a)] = trackSectors;
            written->frameSectors[size_t(a)].clear();
            for (const quint32 s : plan.frameSector)
                written->frameSectors[size_t(a)].push_back(audioAt[size_t(a)] + s);
            written->audioSectors[size_t(a)] = quint32(plan.sectors.size());
        }
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(file.errorString());
    // Sector n starts at n × pitch + dataOffset; a pitch above 2048 leaves a gap after each
    // sector's data.
    auto offsetOf = [&](quint64 n) { return qint64(n) * spec.pitch + spec.dataOffset; };
    auto writeSector = [&](quint64 n, const unsigned char *data) {
        if (!file.seek(offsetOf(n)))
            return false;
        QByteArray block(reinterpret_cast<const char *>(data), kSector);
        // Gap bytes are written only with fillGaps; otherwise the write holds only the 2048 data
        // bytes.
        if (spec.fillGaps) {
            for (qint64 i = kSector; i < spec.pitch; ++i)
                block.append(char(junk(offsetOf(n) + i)));
        }
        return file.write(block) == block.size();
    };

    if (spec.fillGaps) {
        // Up to the first audio sector (or past the tables when they come later).
        quint64 firstAudio = ~quint64(0);
        for (int a = 0; a < 2; ++a) {
            if (spec.areas[size_t(a)].present)
                firstAudio = std::min<quint64>(firstAudio, audioAt[size_t(a)]);
        }
        // Filling reaches at least the end of the Master TOC copies and every area TOC, even when
        // audio comes earlier. The filler is written first, so the table and audio sectors written
        // after it overwrite their slots.
        quint64 tablesEnd = 540; // past the third Master TOC copy
        for (int a = 0; a < 2; ++a) {
            if (spec.areas[size_t(a)].present)
                tablesEnd = std::max<quint64>(tablesEnd, tocAt[size_t(a)] + quint64(tocLength[size_t(a)]));
        }
        firstAudio = std::max<quint64>(firstAudio == ~quint64(0) ? 0 : firstAudio, tablesEnd);
        const qint64 end = offsetOf(firstAudio);
        QByteArray chunk;
        for (qint64 at = 0; at < end; at += chunk.size()) {
            // Written in chunks of at most 1 MiB.
            chunk.resize(qsizetype(std::min<qint64>(1 << 20, end - at)));
            for (qsizetype i = 0; i < chunk.size(); ++i)
                chunk[i] = char(junk(at + i));
            if (file.write(chunk) != chunk.size())
                return fail(file.errorString());
        }
    }
    for (const auto &[n, data] : tables) {
        if (!writeSector(n, data.data()))
            return fail(file.errorString());
    }

    // Audio sectors.
    for (int a = 0; a < 2; ++a) {
        const SacdAreaSpec &area = spec.areas[size_t(a)];
        if (!area.present)
            continue;
        const AreaPlan &plan = plans[size_t(a)];
        int cachedFrame = -1;
        std::vector<unsigned char> cached;
        // Generated frames are cached one at a time, so a frame spread over consecutive sectors is
        // made once.
        auto frameData = [&](int k) -> const unsigned char * {
            if (!area.frames.empty())
                return area.frames[size_t(k)].data();
            if (k != cachedFrame) {
                cached = area.frameSource(k);
                cachedFrame = k;
            }
            return cached.data();
        };
        for (size_t s = 0; s < plan.sectors.size(); ++s) {
            const std::vector<Packet> &packets = plan.sectors[s];
            unsigned char sector[kSector];
            std::memset(sector, 0, sizeof sector);
            const int starts = int(std::count_if(packets.begin(), packets.end(), [](const Packet &p) { return p.start; }));
            // Header byte: packet count in bits 5 to 7, frame starts in bits 2 to 4, and bit 0 set
            // for DST.
            sector[0] = (unsigned char)((packets.size() << 5) | (starts << 2) | (area.dst ? 1 : 0));
            int at = 1;
            for (const Packet &p : packets) {
                const int type = p.frame < 0 ? 7 : 2;
                // Bit 15 marks a frame start and bits 11 to 13 hold the type: 2 for audio, 7 for
                // padding. The low bits hold the length.
                putBe16(sector + at, quint32((p.start ? 0x8000 : 0) | (type << 11) | p.length));
                at += 2;
            }
            for (const Packet &p : packets) {
                if (!p.start)
                    continue;
                putTime(sector + at, area.brokenTimeCodes ? 0 : area.firstFrameTime + quint32(p.frame));
                if (area.dst) {
                    // DST adds a fourth info byte: the number of packets the frame spans, masked
                    // to five bits and shifted into bits 2 to 6.
                    sector[at + 3] = (unsigned char)((plan.packetsOfFrame[size_t(p.frame)] & 0x1F) << 2);
                    at += 4;
                } else {
                    at += 3;
                }
            }
            for (const Packet &p : packets) {
                // Payloads follow in packet order; unused bytes to the sector's end stay zero.
                if (p.frame < 0)
                    std::memset(sector + at, 0x55, size_t(p.length));
                else
                    std::memcpy(sector + at, frameData(p.frame) + p.offset, size_t(p.length));
                at += p.length;
            }
            if (!writeSector(audioAt[size_t(a)] + s, sector))
                return fail(file.errorString());
        }
    }
    if (written)
        written->fileSize = file.size();
    return true;
}

std::vector<unsigned char> patternFrame(int channels, int f, int seed)
{
    std::vector<unsigned char> frame(size_t(channels) * kChannelFrameBytes);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (unsigned char)((f * 131 + seed * 7) ^ (i * 29) ^ (i >> 8));
    // The first bytes name the frame.
    frame[0] = (unsigned char)(f >> 8);
    frame[1] = (unsigned char)(f);
    return frame;
}

std::vector<std::vector<unsigned char>> patternFrames(int channels, int frames, int seed)
{
    std::vector<std::vector<unsigned char>> out;
    for (int f = 0; f < frames; ++f)
        out.push_back(patternFrame(channels, f, seed));
    return out;
}

// Slices one makeDsd run into frames of channels × 4704 bytes, so the tones run on across frame
// boundaries.
std::vector<std::vector<unsigned char>> dsdFrames(int channels, int frames, quint32 seed)
{
    const auto dsd = makeDsd(channels, frames, kChannelFrameBytes, seed);
    std::vector<std::vector<unsigned char>> out;
    const size_t bytes = size_t(channels) * kChannelFrameBytes;
    for (int f = 0; f < frames; ++f)
        out.emplace_back(dsd.begin() + qptrdiff(f * bytes), dsd.begin() + qptrdiff((f + 1) * bytes));
    return out;
}

std::vector<unsigned char> quietFrame(int channels, int index)
{
    std::vector<unsigned char> frame(size_t(channels) * kChannelFrameBytes);
    // Each channel repeats one byte value for the whole frame, a value that depends on index and
    // channel; isQuiet accepts such frames.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (unsigned char)(index * 37 + 11 + int(i % size_t(channels)) * 64);
    return frame;
}

namespace {

bool isQuiet(const std::vector<unsigned char> &frame, int channels)
{
    // True when every byte equals the byte of the same channel in the first interleaved group, so
    // each channel holds one value throughout. A frame of one group or less counts as quiet.
    for (size_t i = size_t(channels); i < frame.size(); ++i) {
        if (frame[i] != frame[i % size_t(channels)])
            return false;
    }
    return true;
}

} // namespace

std::vector<std::vector<unsigned char>> dstFrames(int channels, const std::vector<std::vector<unsigned char>> &dsd)
{
    // A repeated byte repeats every 8 bits: a filter that looks 8 bits back predicts it all.
    DstSettings quiet = simpleDstSettings(channels);
    // Only the eighth coefficient is set, so the prediction comes from the bit eight places back.
    quiet.filters[0] = {{0, 0, 0, 0, 0, 0, 0, 255}, -1, 0};
    quiet.tables[0] = {std::vector<int>(32, 1), -1, 0};
    std::vector<std::vector<unsigned char>> out;
    for (const auto &frame : dsd) {
        const bool still = isQuiet(frame, channels);
        // Other frames get filters and tables fitted to that frame alone, so settings differ from
        // frame to frame.
        const DstSettings settings = still ? quiet : fittedDstSettings(frame.data(), channels, kChannelFrameBytes);
        out.push_back(encodeDstFrame(frame.data(), channels, kChannelFrameBytes, settings));
    }
    return out;
}

std::vector<unsigned char> brokenDstFrame(int channels, int size)
{
    BitWriter w;
    // A leading 1, where a stored frame starts with a zero byte, followed by the bits up to the
    // coding-method field. Method 3 is the one the header's DstFilter comment says the decoder
    // must refuse.
    w.bit(1);
    for (int i = 0; i < 5; ++i)
        w.bit(1);
    for (int ch = 0; ch < channels; ++ch)
        w.bit(0);
    w.put(7, 7);
    w.bit(1);
    w.put(3, 2); // coding method 3
    std::vector<unsigned char> frame = w.bytes();
    // Padded with 0x5A up to size; a smaller size never cuts the written bits.
    frame.resize(size_t(std::max<qint64>(size, qint64(frame.size()))), 0x5A);
    return frame;
}

} // namespace sacdtest
