#pragma once

// DSF and DFF (DSDIFF) files: the stereo 1-bit DSD stream of a file as one byte stream, channels
// interleaved byte by byte, most significant bit first. Multichannel and DST-compressed files are
// refused with a sentence in error; callers then hand them to FFmpeg or report the reason.
// One reader is used by one thread at a time.

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quenlet::readahead {
class Reader;
}

namespace quenlet::dsd {

struct FileReader
{
    FileReader();
    ~FileReader();
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    std::FILE *file = nullptr;
    std::unique_ptr<readahead::Reader> reader; // reads of the audio data go through it when set
    bool useReadAhead = true;                  // set by the caller before opening
    std::function<bool(qint64)> stopPredicate; // handed to the Reader (a copy)
    bool stopped = false;
    bool isDff = false;
    bool msbFirst = false; // DSF with 8 bits per sample
    quint32 channels = 2;
    quint32 sampleRate = 0;
    quint64 dataOffset = 0;
    quint64 remaining = 0;
    quint64 streamBytes = 0;
    quint64 position = 0;
    qint32 blockSize = 0;
    quint64 bytesPerChannel = 0;
    quint64 remainingPerChannel = 0;
    quint64 dataSize = 0;
    std::vector<unsigned char> interleaved;
    quint64 interleavedTaken = 0;
    std::string error;

    // Closes the reader, stores why, returns false.
    bool fail(const std::string &why);
    // n bytes of the audio from the file or the Reader; the count read (a stopped Reader sets stopped).
    quint64 readRaw(unsigned char *buffer, quint64 n);
    // DSF: reads the next left and right blocks into interleaved; false when none comes.
    bool nextBlockPair();
};

// Opens and reads the headers; false with error set (and the reader closed) when the file is refused.
bool openFile(FileReader &reader, const QString &path);
// Up to n bytes of the stream; 0 when closed, n < 1 or at the end; -1 when a stopped Reader gave nothing.
int read(FileReader &reader, unsigned char *buffer, int n);
// Moves the stream to byteOffset rounded down to where reading can start; false only when closed.
bool seek(FileReader &reader, quint64 byteOffset);
// Closes the file and the Reader and resets the stream; useReadAhead, stopPredicate and error stay.
void closeFile(FileReader &reader);

// The DSD bytes per channel that a DSF file's sample count gives, when that is fewer than its data
// chunk holds per channel (the rest is padding or junk that must not play); 0 when the count covers
// the data, is missing, or the file is no readable DSF (any channel count).
quint64 dsfSampleBytes(const QString &path);

// Numbers at an offset of the file; 0 for a negative offset, a failed seek or a short read.
quint64 readBigEndian64(std::FILE *file, qint64 offset);
quint64 readLittleEndian64(std::FILE *file, qint64 offset);

} // namespace quenlet::dsd
