#pragma once

// SACD disc images: the tables of an image's high-density layer (Master TOC, Master Text, the two
// Area TOCs with their track lists and track text) and the reader that hands out one track's DSD,
// decoding DST-coded areas on the way. Numbers in the image are big-endian; sector numbers are
// 32-bit, but byte offsets are 64-bit everywhere (images pass 4 GiB).
//
// Delivered bytes are DSD 64, most significant bit first, byte-interleaved over the channels (byte
// k of channel c at k × channels + c), 4704 bytes per channel per frame, 75 frames a second.
// An Iso is read-only once opened and may be shared between threads; a TrackReader is used by one
// thread at a time (the thread that reads the track).

#include <QtGlobal>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quenlet::readahead {
class Reader;
}

namespace quenlet::dst {
class Decoder;
}

namespace quenlet::sacd {

inline constexpr int kSectorBytes = 2048;
inline constexpr quint64 kChannelFrameBytes = 4704;
inline constexpr quint32 kFramesPerSecond = 75;
inline constexpr quint32 kMasterTocSector = 510;
inline constexpr quint32 kMasterTextSector = 511;

// Where the 2048 user bytes of sector n lie: n × pitch + dataOffset.
struct Layout
{
    qint32 pitch = 2048;
    qint32 dataOffset = 0;

    bool isPlain() const { return pitch == 2048 && dataOffset == 0; }
    qint64 offsetOf(quint64 sector) const { return qint64(sector) * pitch + dataOffset; }
    friend bool operator==(const Layout &, const Layout &) = default;
};

struct Track
{
    quint32 startSector = 0;
    quint32 lengthSectors = 0;
    quint32 startMinutes = 0;
    quint32 startSeconds = 0;
    quint32 startFrames = 0;
    quint32 lengthMinutes = 0;
    quint32 lengthSeconds = 0;
    quint32 lengthFrames = 0;
    std::string title;     // the bytes as stored
    std::string performer; // the bytes as stored
};

struct Area
{
    bool present = false;
    std::string tocId; // "TWOCHTOC" or "MULCHTOC"
    quint32 channels = 0;
    quint8 frameFormat = 255; // 0: DST-coded; any other value: plain DSD
    quint64 sampleRate = 0;   // Hz
    quint32 trackAreaStart = 0;
    quint32 trackAreaEnd = 0;
    std::vector<Track> tracks;
    Layout layout;
};

struct Iso
{
    bool opened = false;
    std::array<Area, 2> areas; // [0] two-channel, [1] multichannel
    std::string albumTitle;
    std::string albumArtist;
    std::string genre;
    std::string albumCatalogNumber;
    std::string discCatalogNumber;
    Layout layout;
};

// The header of one audio sector.
struct AudioSectorHeader
{
    struct Packet
    {
        bool frameStart = false;
        int dataType = 0; // 2: audio
        int length = 0;   // bytes
    };
    struct FrameInfo
    {
        quint32 time = 0; // in frames: minutes × 4500 + seconds × 75 + frames
        int sectors = 0;  // DST: sectors (packets) of the frame
    };
    bool dst = false;
    int packetCount = 0;
    int frameCount = 0;
    std::array<Packet, 7> packets;
    std::array<FrameInfo, 7> frames;
    int size = 1; // header bytes; the packet data follow
};

struct TrackReader
{
    TrackReader();
    ~TrackReader();
    TrackReader(const TrackReader &) = delete;
    TrackReader &operator=(const TrackReader &) = delete;

    std::FILE *file = nullptr;           // the image, opened by the caller ("rb"); not owned
    readahead::Reader *reader = nullptr; // when set, sectors are read through it; not owned
    bool stopped = false;                // the Reader's stop predicate fired
    qint64 filePos = -1;                 // the position reads through the Reader left; -1 unknown
    Layout layout;
    quint32 firstSector = 0;
    quint32 currentSector = 0;
    quint64 endSector = 0;
    qint32 channels = 2;
    bool dstCoded = false;
    std::unique_ptr<dst::Decoder> decoder;
    quint32 startFrame = 0;
    quint32 lengthFrames = 0;
    quint32 framesQueued = 0;
    qint64 totalBytes = 0;
    quint64 frameBytes = 0;
    std::vector<unsigned char> frameBuffer;
    std::vector<unsigned char> decoded;
    quint64 collected = 0;
    bool collecting = false;
    qint32 packetsLeft = 0;
    quint32 frameTime = 0;
    std::vector<unsigned char> queue;
    quint64 queueTaken = 0;
    bool atEnd = false;
    qint32 badFrames = 0;
    qint64 position = 0;
    quint64 skip = 0;

    // Reads the next audio sector of the track and queues the frames it completes; false (and
    // atEnd) past the track or when the image cannot be read.
    bool nextSector();
    // 2048 bytes at the current position, through the Reader when set, else from the file.
    bool readSector(unsigned char *out);
    // Moves to a byte offset of the image, through the Reader when set, else on the file.
    bool seekTo(qint64 offset);
};

// The names of the general genre table by index; empty for indices outside 2 … 29.
std::string genreName(int index);
// A fixed-size text field: the bytes up to the first NUL, blanks and tabs trimmed at both ends.
std::string fieldText(const unsigned char *field, int size);
// The text at position of a sector of size bytes, up to a NUL or the end; empty for position 0 or
// one at or past the end.
std::string textAt(const unsigned char *sector, int size, int position);

// count sectors from first into out (count × 2048 bytes); true only when every byte was read.
bool readSectors(std::FILE *file, quint64 first, quint64 count, const Layout &layout, std::vector<unsigned char> &out);
// Every layout that puts a "SACDMTOC" of the first 8 MiB at sector 510, in the order found.
std::vector<Layout> findLayouts(std::FILE *file);
// The Master TOC and Master Text with one layout; false (iso untouched) without an area.
bool readMasterToc(std::FILE *file, const Layout &layout, Iso &iso);
// One Area TOC; absent when it is not there or cannot be read.
Area readAreaToc(std::FILE *file, quint32 tocSector, const Layout &layout);
// Track titles and performers from an "SACDTTxt" sector and the bytes after it.
void readTrackText(const unsigned char *data, qint64 size, int trackCount, std::vector<Track> &tracks);
bool parseSectorHeader(const unsigned char *sector, AudioSectorHeader &header);

// Reads the tables of the image at path (UTF-8) into iso; true when at least one area was found.
bool openIso(Iso &iso, const std::string &path);

// Prepares reader for track index (from 0) of area, reading from file (an open handle of the same
// image). False when there is no such track or it has no sectors. The caller may set the Reader
// before the first read.
bool openTrack(TrackReader &reader, std::FILE *file, const Area &area, int index);
// Up to n bytes of the track's DSD; fewer only at its end or when the image cannot be read.
int readTrack(TrackReader &reader, unsigned char *buffer, int n);
// Moves to a byte offset of the track's stream (a frame found by its time code, then the bytes
// inside it dropped); false when no track is open or the image cannot be positioned.
bool seekTrack(TrackReader &reader, qint64 byteOffset);
// Frees the decoder and the buffers; the file and the Reader stay the caller's.
void closeTrack(TrackReader &reader);

// Starts reading at sector: no frame begun, nothing queued. False (and at the end) when the image
// cannot be positioned there.
bool startAtSector(TrackReader &reader, quint32 sector);

} // namespace quenlet::sacd
