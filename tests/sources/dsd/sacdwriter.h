#pragma once

// Writes SACD disc images for the tests: Master TOC, Master Text, the Area TOCs with their track
// lists and track text, and audio sectors whose packets carry plain DSD or DST frames split over
// sectors as discs have them. Any sector pitch and data offset (bytes in front of the image
// included); unused space can be left as holes so that images past 4 GiB stay cheap.

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace sacdtest {

struct SacdTrackSpec
{
    int frames = 0;
    std::string title;
    std::string performer;
};

struct SacdAreaSpec
{
    bool present = false;
    int channels = 2;
    bool dst = false;
    quint32 tocSector = 0;  // 0: chosen by the writer
    quint32 audioStart = 0; // the area's first audio sector; 0: chosen by the writer
    std::vector<SacdTrackSpec> tracks;
    // One payload per frame of the whole area, tracks back to back: plain DSD (channels × 4704
    // bytes) or DST frames.
    std::vector<std::vector<unsigned char>> frames;
    // Instead of frames: sourceFrames frames of sourceFrameBytes bytes each, made on demand.
    std::function<std::vector<unsigned char>(int)> frameSource;
    int sourceFrames = 0;
    int sourceFrameBytes = 0;
    int paddingEvery = 0;          // a padding packet in front of every Nth sector
    int maxFrameStartsPerSector = 7;
    quint32 firstFrameTime = 0;    // time code of the area's first frame, in frames
    bool brokenTimeCodes = false;  // every frame info says 0:00:00 (seeks must fall back)
    bool secondTextChannel = false;
    std::string secondChannelPrefix = "other ";
};

struct SacdImageSpec
{
    qint32 pitch = 2048;
    qint32 dataOffset = 0;
    std::array<SacdAreaSpec, 2> areas; // [0] two-channel, [1] multichannel
    std::string albumTitle;
    std::string albumArtist;
    int genreTable = 1;
    int genreIndex = 0;
    std::string albumCatalog; // raw, up to 16 bytes (NUL-padded)
    std::string discCatalog;
    bool writeMasterText = true;
    bool fillGaps = true; // fill what is not written with bytes; false leaves holes
};

struct SacdWrittenTrack
{
    quint32 startSector = 0;
    quint32 lengthSectors = 0;
};

struct SacdWritten
{
    std::array<std::vector<SacdWrittenTrack>, 2> tracks;
    // Per area: the sector where each frame starts, and how many frames start in each audio sector.
    std::array<std::vector<quint32>, 2> frameSectors;
    std::array<quint32, 2> audioSectors{};
    qint64 fileSize = 0;
};

// False with a reason in *error when the file cannot be written.
bool writeSacdImage(const QString &path, const SacdImageSpec &spec, SacdWritten *written = nullptr,
                    QString *error = nullptr);

// Plain DSD frames of channels × 4704 bytes whose bytes name their frame and place, cheap to make
// in quantity.
std::vector<unsigned char> patternFrame(int channels, int frame, int seed);
std::vector<std::vector<unsigned char>> patternFrames(int channels, int frames, int seed);
// DSD frames made by makeDsd, one vector per frame.
std::vector<std::vector<unsigned char>> dsdFrames(int channels, int frames, quint32 seed);
// A quiet frame: each channel one byte value repeated (index picks the values), which a filter that
// looks 8 bits back predicts whole: DST codes it in a few dozen bytes.
std::vector<unsigned char> quietFrame(int channels, int index);
// DST frames of the given DSD frames: settings fitted to each frame, as a disc holds them (quiet
// frames with a filter that repeats the byte).
std::vector<std::vector<unsigned char>> dstFrames(int channels, const std::vector<std::vector<unsigned char>> &dsd);
// A DST frame the decoder refuses (a filter with coding method 3), of about size bytes.
std::vector<unsigned char> brokenDstFrame(int channels, int size);

} // namespace sacdtest
