/*
 * Reads DSD audio from DSF and DFF files as one stream of interleaved stereo bytes. openFile
 * checks the first four bytes, and openDff or openDsf walks the chunks to fill the FileReader's
 * rate, data offset and size. openFile then sets the stream counters and moves to the data,
 * optionally handing reads to a read-ahead reader. read passes DFF data through unchanged in
 * even-sized runs. DSF stores one channel's block and then the other's, so nextBlockPair
 * interleaves each pair of blocks byte by byte, reversing bit order unless the file is MSB first.
 * seek and closeFile reset the same counters; every refusal goes through fail, which closes the
 * file and keeps the reason.
 */
#include "sources/dsd/dsdfile.h"

#include "core/files.h"
#include "sources/readahead.h"

#include <algorithm>
#include <cstring>

namespace quenlet::dsd {

namespace {

// Counts chunks and PROP properties together during one DFF walk, and chunks in a DSF walk.
constexpr quint64 kMaxChunks = 64;
// Caps one read-ahead call so its size fits the int that read takes.
constexpr quint64 kMaxRawCall = 1048576;
// Sizes the stack buffers in nextBlockPair; larger DSF blocks are refused.
constexpr qint32 kMaxBlockSize = 4096;

// Succeeds only when all n bytes arrive; a null file or a negative offset fails.
bool readAt(std::FILE *file, qint64 offset, unsigned char *to, size_t n)
{
    if (!file || offset < 0 || fseeko(file, off_t(offset), SEEK_SET) != 0)
        return false;
    return std::fread(to, 1, n, file) == n;
}

// Assembles up to 8 bytes in either byte order; a failed read gives 0, which looks the same as a
// stored zero. Example: big-endian 00 00 AC 44 and little-endian 44 AC 00 00 both give 44100.
quint64 readNumber(std::FILE *file, qint64 offset, int bytes, bool bigEndian)
{
    unsigned char b[8] = {};
    if (!readAt(file, offset, b, size_t(bytes)))
        return 0;
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i) {
        const int at = bigEndian ? i : bytes - 1 - i;
        value = (value << 8) | b[at];
    }
    return value;
}

bool readId(std::FILE *file, qint64 offset, char id[4])
{
    return readAt(file, offset, reinterpret_cast<unsigned char *>(id), 4);
}

bool isId(const char id[4], const char *want)
{
    return std::memcmp(id, want, 4) == 0;
}

// Swaps nibbles, then bit pairs, then single bits; 0x01 becomes 0x80 and 0x0F becomes 0xF0.
unsigned char reverseBits(unsigned char b)
{
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

bool openDff(FileReader &r, quint64 fileSize)
{
    r.isDff = true;
    // The FRM8 size counts the bytes after the 12-byte form header. openFile refuses files under
    // 64 bytes, so fileSize - 12 cannot wrap.
    const quint64 formSize = readBigEndian64(r.file, 4);
    if (formSize > fileSize - 12)
        return r.fail("the FRM8 header claims more than the file holds");
    const quint64 formEnd = formSize + 12;
    char formType[4] = {};
    if (!readId(r.file, 12, formType) || !isId(formType, "DSD "))
        return r.fail("not a DSD form (DSDIFF)");

    quint64 count = 0;
    bool propFound = false;
    bool dsdFound = false;
    bool uncompressed = false;
    quint32 rate = 0;
    quint32 channelCount = 0;
    quint64 offset = 16;
    // Each chunk is an id, a 64-bit big-endian size and a body padded to an even length.
    while (offset <= formSize) {
        if (++count > kMaxChunks)
            return r.fail("more than 64 chunks, a damaged file");
        char id[4];
        if (!readId(r.file, qint64(offset), id))
            break;
        const quint64 s = readBigEndian64(r.file, qint64(offset + 4));
        // offset <= formSize keeps formEnd - offset - 12 from wrapping, whatever s claims.
        if (s > formEnd - offset - 12)
            return r.fail("a chunk runs past the end of the file");
        if (isId(id, "PROP")) {
            if (s < 4)
                return r.fail("the PROP chunk is too short");
            const quint64 chunkEnd = offset + 12 + s;
            // A PROP body opens with its 4-byte type, so the properties start 16 bytes into the
            // chunk.
            quint64 q = offset + 16;
            while (q + 12 <= chunkEnd) {
                if (++count > kMaxChunks)
                    return r.fail("more than 64 chunks, a damaged file");
                char pid[4];
                if (!readId(r.file, qint64(q), pid))
                    break;
                const quint64 p = readBigEndian64(r.file, qint64(q + 4));
                // The loop condition keeps chunkEnd - q - 12 from wrapping.
                if (p > chunkEnd - q - 12)
                    return r.fail("a property runs past the end of its PROP chunk");
                if (isId(pid, "FS  ")) {
                    rate = quint32(readNumber(r.file, qint64(q + 12), 4, true));
                } else if (isId(pid, "CHNL")) {
                    // Only the first 2 bytes of CHNL, the channel count, are read.
                    channelCount = quint32(readNumber(r.file, qint64(q + 12), 2, true));
                } else if (isId(pid, "CMPR")) {
                    char type[4];
                    // Only a compression type of "DSD " marks the data as uncompressed; without a
                    // CMPR property the file is refused.
                    if (readId(r.file, qint64(q + 12), type) && isId(type, "DSD "))
                        uncompressed = true;
                }
                q += 12 + p + (p & 1);
            }
            propFound = true;
        } else if (isId(id, "DSD ")) {
            r.dataOffset = offset + 12;
            r.dataSize = s;
            dsdFound = true;
        }
        if (propFound && dsdFound)
            break;
        offset += 12 + s + (s & 1);
    }
    if (!propFound || !dsdFound)
        return r.fail("no PROP or no DSD chunk");
    if (!uncompressed)
        return r.fail("DST-compressed DFF (only uncompressed plays natively)");
    // A missing CHNL property leaves the count 0, which is accepted as stereo.
    if (channelCount != 0 && channelCount != 2)
        return r.fail("not stereo");
    r.sampleRate = rate;
    r.channels = 2;
    // A block size of 0 marks DFF's byte-interleaved layout. bytesPerChannel stays 0 from
    // closeFile, so the whole data chunk is streamed.
    r.blockSize = 0;
    return true;
}

// What the "fmt " and "data" chunks of a DSF file say, any channel count.
struct DsfLayout
{
    // The fmt fields are read at fixed offsets from the chunk start: channels at 24, frequency at
    // 28, bits at 32, sample count at 36 and block size at 44.
    quint32 channels = 0;
    quint32 frequency = 0;
    quint32 bits = 0;
    quint64 sampleCount = 0;
    quint32 block = 0;
    quint64 dataOffset = 0;
    quint64 dataSize = 0;
};

// Walks the chunks after the "DSD " header; an empty text when both chunks were found.
std::string readDsfLayout(std::FILE *file, quint64 fileSize, DsfLayout &out)
{
    // The little-endian header size at offset 4 is where the chunk walk begins.
    const quint64 headerSize = readLittleEndian64(file, 4);
    if (headerSize < 12 || headerSize > fileSize)
        return "the DSD header claims more than the file holds";

    quint64 count = 0;
    bool fmtFound = false;
    bool dataFound = false;
    quint64 offset = headerSize;
    while (offset <= fileSize - 12) {
        if (++count > kMaxChunks)
            return "more than 64 chunks, a damaged file";
        char id[4];
        if (!readId(file, qint64(offset), id))
            break;
        const quint64 s = readLittleEndian64(file, qint64(offset + 4));
        // DSF chunk sizes include their own 12-byte header and have no padding, so a size of at
        // least 12 is needed for the walk to move forward.
        if (s < 12)
            return "a chunk shorter than its own header";
        if (s > fileSize - offset)
            return "a chunk runs past the end of the file";
        if (isId(id, "fmt ")) {
            if (s < 52)
                return "the fmt chunk is too short";
            out.channels = quint32(readNumber(file, qint64(offset + 24), 4, false));
            out.frequency = quint32(readNumber(file, qint64(offset + 28), 4, false));
            out.bits = quint32(readNumber(file, qint64(offset + 32), 4, false));
            out.sampleCount = readLittleEndian64(file, qint64(offset + 36));
            out.block = quint32(readNumber(file, qint64(offset + 44), 4, false));
            fmtFound = true;
        } else if (isId(id, "data")) {
            out.dataOffset = offset + 12;
            // The data size leaves out the chunk header.
            out.dataSize = s - 12;
            dataFound = true;
        }
        if (fmtFound && dataFound)
            break;
        offset += s;
    }
    if (!fmtFound || !dataFound)
        return "no fmt or no data chunk";
    return {};
}

bool openDsf(FileReader &r, quint64 fileSize)
{
    r.isDff = false;
    DsfLayout layout;
    const std::string refused = readDsfLayout(r.file, fileSize, layout);
    if (!refused.empty())
        return r.fail(refused);
    r.dataOffset = layout.dataOffset;
    r.dataSize = layout.dataSize;
    if (layout.channels != 2)
        return r.fail("not stereo");
    quint32 block = layout.block;
    // A block size of 0 is read as 4096.
    if (block == 0)
        block = 4096;
    if (block > quint32(kMaxBlockSize))
        return r.fail("block size " + std::to_string(block) + " is outside 1..4096");
    // Any bit count other than 8 is read as LSB first, so each byte is bit-reversed.
    r.msbFirst = layout.bits == 8;
    r.sampleRate = layout.frequency;
    r.channels = 2;
    r.blockSize = qint32(block);
    // One bit per sample gives the real bytes per channel, which is used only if it fits in half
    // the data. Example: 1,000,000 samples gives 125,000 bytes; with 31 blocks of 4096 (126,976
    // per channel), the last 1,976 padding bytes of each channel are dropped.
    const quint64 perChannel = layout.sampleCount / 8;
    r.bytesPerChannel = (perChannel != 0 && perChannel <= r.dataSize / 2) ? perChannel : 0;
    return true;
}

// Goes through the read-ahead reader when there is one, otherwise through the stdio file.
bool moveTo(FileReader &r, quint64 fileOffset)
{
    if (r.reader)
        return r.reader->seek(qint64(fileOffset));
    return fseeko(r.file, off_t(fileOffset), SEEK_SET) == 0;
}

} // namespace

FileReader::FileReader() = default;

FileReader::~FileReader()
{
    closeFile(*this);
}

// closeFile leaves error alone, so the reason set after closing survives.
bool FileReader::fail(const std::string &why)
{
    closeFile(*this);
    error = why;
    return false;
}

// Without read-ahead this is one fread. With it, reads go in calls of at most 1 MiB until n bytes
// or a short result. A result of -2 sets stopped, which read turns into -1 when nothing was
// delivered.
quint64 FileReader::readRaw(unsigned char *buffer, quint64 n)
{
    if (!reader)
        return quint64(std::fread(buffer, 1, size_t(n), file));
    quint64 got = 0;
    while (got < n) {
        const int want = int(std::min(n - got, kMaxRawCall));
        const int r = reader->read(reinterpret_cast<char *>(buffer + got), want);
        if (r < 1) {
            if (r == -2)
                stopped = true;
            break;
        }
        got += quint64(r);
    }
    return got;
}

bool FileReader::nextBlockPair()
{
    // With a known per-channel count, the stream ends once that count is used up, even if block
    // padding remains in the data.
    if (remaining == 0 || (bytesPerChannel != 0 && remainingPerChannel == 0))
        return false;
    unsigned char left[kMaxBlockSize];
    unsigned char right[kMaxBlockSize];
    const quint64 leftGot = readRaw(left, std::min<quint64>(remaining, quint64(blockSize)));
    if (leftGot == 0) {
        remaining = 0;
        return false;
    }
    remaining -= leftGot;
    const quint64 rightGot = readRaw(right, std::min<quint64>(remaining, quint64(blockSize)));
    if (rightGot == 0) {
        remaining = 0;
        return false;
    }
    remaining -= rightGot;
    // Takes the shorter block, cut to the per-channel bytes left. Example: with 1000 bytes left
    // per channel, 2000 interleaved bytes come out and the rest of the blocks is dropped.
    quint64 c = std::min(leftGot, rightGot);
    if (bytesPerChannel != 0) {
        c = std::min(c, remainingPerChannel);
        remainingPerChannel -= c;
    }
    interleaved.resize(size_t(2 * c));
    for (quint64 i = 0; i < c; ++i) {
        interleaved[size_t(2 * i)] = msbFirst ? left[i] : reverseBits(left[i]);
        interleaved[size_t(2 * i + 1)] = msbFirst ? right[i] : reverseBits(right[i]);
    }
    interleavedTaken = 0;
    return c > 0;
}

quint64 readBigEndian64(std::FILE *file, qint64 offset)
{
    return readNumber(file, offset, 8, true);
}

quint64 readLittleEndian64(std::FILE *file, qint64 offset)
{
    return readNumber(file, offset, 8, false);
}

quint64 dsfSampleBytes(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(openFileUtf8(utf8.constData(), "rb"), &std::fclose);
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(file.get());
    char magic[4];
    if (end < 64 || !readId(file.get(), 0, magic) || !isId(magic, "DSD "))
        return 0;
    DsfLayout layout;
    if (!readDsfLayout(file.get(), quint64(end), layout).empty() || layout.channels == 0)
        return 0;
    const quint64 perChannel = layout.sampleCount / 8;
    return perChannel != 0 && perChannel < layout.dataSize / layout.channels ? perChannel : 0;
}

bool openFile(FileReader &reader, const QString &path)
{
    // Closing first lets a reader be reused for another file.
    closeFile(reader);
    reader.error.clear();
    const QByteArray utf8 = path.toUtf8();
    reader.file = openFileUtf8(utf8.constData(), "rb");
    if (!reader.file)
        return reader.fail("the file could not be opened");
    if (fseeko(reader.file, 0, SEEK_END) != 0)
        return reader.fail("the file could not be read");
    const off_t end = ftello(reader.file);
    if (end < 0)
        return reader.fail("the file could not be read");
    const quint64 fileSize = quint64(end);
    if (fileSize < 64)
        return reader.fail("the file is too short to be a DSD file");
    char magic[4];
    if (!readId(reader.file, 0, magic))
        return reader.fail("the file could not be read");
    bool ok = false;
    if (isId(magic, "FRM8"))
        ok = openDff(reader, fileSize);
    else if (isId(magic, "DSD "))
        ok = openDsf(reader, fileSize);
    else
        return reader.fail("not a DSF or DFF file");
    if (!ok)
        return false;

    // The total number of bytes read will deliver: twice the per-channel count when it is known,
    // otherwise the whole data chunk.
    reader.streamBytes = reader.bytesPerChannel != 0 ? 2 * reader.bytesPerChannel : reader.dataSize;
    reader.remainingPerChannel = reader.bytesPerChannel;
    reader.remaining = reader.dataSize;
    reader.position = 0;
    reader.interleaved.clear();
    reader.interleavedTaken = 0;
    if (reader.sampleRate == 0)
        return reader.fail("the sample rate is zero");
    if (reader.dataSize == 0)
        return reader.fail("the data chunk is empty");
    if (fseeko(reader.file, off_t(reader.dataOffset), SEEK_SET) != 0)
        return reader.fail("the data chunk could not be reached");
    // When openReader gives no reader, readRaw and moveTo keep using the stdio file already placed
    // at the data.
    if (reader.useReadAhead)
        reader.reader = readahead::openReader(path, reader.stopPredicate, qint64(reader.dataOffset));
    return true;
}

// Returns the bytes delivered. It gives 0 at the end or for n < 1, and -1 when stopped with
// nothing delivered.
int read(FileReader &reader, unsigned char *buffer, int n)
{
    if (!reader.file || n < 1)
        return 0;
    if (reader.isDff) {
        // DFF requests are cut to what remains and rounded down to even, so each run holds whole
        // left-right pairs; fewer than 2 bytes gives 0.
        const quint64 want = std::min<quint64>(quint64(n), reader.remaining) & ~quint64(1);
        if (want < 2)
            return 0;
        const quint64 got = reader.readRaw(buffer, want);
        reader.remaining -= got;
        reader.position += got;
        if (reader.stopped && got == 0)
            return -1;
        return int(got);
    }
    quint64 delivered = 0;
    while (delivered < quint64(n)) {
        // DSF output is copied from the interleaved buffer, refilled one block pair at a time.
        if (reader.interleavedTaken >= reader.interleaved.size() && !reader.nextBlockPair())
            break;
        const quint64 take = std::min<quint64>(quint64(n) - delivered, reader.interleaved.size() - reader.interleavedTaken);
        std::memcpy(buffer + delivered, reader.interleaved.data() + reader.interleavedTaken, size_t(take));
        reader.interleavedTaken += take;
        delivered += take;
    }
    reader.position += delivered;
    if (reader.stopped && delivered == 0)
        return -1;
    return int(delivered);
}

bool seek(FileReader &reader, quint64 byteOffset)
{
    if (!reader.file)
        return false;
    if (reader.isDff) {
        // DFF seeks to the even offset, clipped to the stream length.
        const quint64 target = std::min(reader.streamBytes, byteOffset & ~quint64(1));
        moveTo(reader, reader.dataOffset + target);
        reader.position = target;
        reader.remaining = reader.streamBytes - target;
    } else {
        // DSF rounds down to the start of a block pair, where stream and file offsets agree.
        // Example: block 4096 and offset 10,000 give 5,000 per channel, which is block 1, so the
        // target is 8,192.
        const quint64 block = reader.blockSize < 1 ? 0 : ((byteOffset & ~quint64(1)) / 2) / quint64(reader.blockSize);
        const quint64 target = 2 * quint64(reader.blockSize) * block;
        moveTo(reader, reader.dataOffset + target);
        reader.position = target;
        reader.remaining = target < reader.dataSize ? reader.dataSize - target : 0;
        if (reader.bytesPerChannel != 0)
            reader.remainingPerChannel = target / 2 < reader.bytesPerChannel ? reader.bytesPerChannel - target / 2 : 0;
    }
    // Clearing the buffer makes the next read start from a fresh block pair at the new place.
    reader.interleaved.clear();
    reader.interleavedTaken = 0;
    return true;
}

void closeFile(FileReader &reader)
{
    // The read-ahead reader is dropped before the file is closed. error, useReadAhead and
    // stopPredicate are left as they are.
    reader.reader.reset();
    if (reader.file)
        std::fclose(reader.file);
    reader.file = nullptr;
    reader.stopped = false;
    reader.isDff = false;
    reader.msbFirst = false;
    reader.channels = 2;
    reader.sampleRate = 0;
    reader.dataOffset = 0;
    reader.remaining = 0;
    reader.streamBytes = 0;
    reader.position = 0;
    reader.blockSize = 0;
    reader.bytesPerChannel = 0;
    reader.remainingPerChannel = 0;
    reader.dataSize = 0;
    reader.interleaved.clear();
    reader.interleavedTaken = 0;
}

} // namespace quenlet::dsd
