// The SACD track reader: audio sectors → frames → plain DSD bytes, with time-code seeks.

#include "sources/dsd/dst.h"
#include "sources/readahead.h"
#include "sources/dsd/sacd.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cstring>

namespace quenlet::sacd {

namespace {

// Space for one frame's packets while they are collected. A plain frame of c channels needs c ×
// 4704 bytes, e.g. 28224 for six.
constexpr size_t kFrameBufferBytes = 65536;
// The largest packet length accepted. A longer packet, or one that would run past the end of the
// sector, ends the walk over that sector's packets.
constexpr int kMaxPacketBytes = 2045;
constexpr int kAudioPacket = 2;
// Bytes a move may read and drop through the Reader instead of seeking it.
constexpr qint64 kMaxForwardDrop = 4096;
// How many sectors a seek scan starts before its estimate. Each overshoot multiplies it by 4 (16,
// 64, 256, …), for at most kMaxSeekAttempts scans.
constexpr quint64 kFirstBackoff = 16;
constexpr int kMaxSeekAttempts = 24;
// The chunk size in which the fallback seek reads and drops the track from its start.
constexpr int kFallbackPiece = 8192;

// Turns an m:s:f time code into a frame count: 4500 frames a minute, 75 a second. For example,
// 2:03:10 gives 9000 + 225 + 10 = 9235.
quint32 frameCount(quint32 minutes, quint32 seconds, quint32 frames)
{
    return minutes * 4500 + seconds * kFramesPerSecond + frames;
}

} // namespace

TrackReader::TrackReader() = default;
TrackReader::~TrackReader() = default;

bool TrackReader::readSector(unsigned char *out)
{
    // The loop is there because the Reader may return fewer bytes than asked. A result below 1
    // fails the sector, and -2 means the stop predicate fired. Either way filePos becomes unknown,
    // so the next move seeks instead of trusting it.
    if (reader) {
        int got = 0;
        while (got < kSectorBytes) {
            const int n = reader->read(reinterpret_cast<char *>(out) + got, kSectorBytes - got);
            if (n < 1) {
                if (n == -2)
                    stopped = true;
                filePos = -1;
                return false;
            }
            got += n;
        }
        // filePos only advances while it is known.
        if (filePos >= 0)
            filePos += kSectorBytes;
        return true;
    }
    // Without a Reader the read takes place wherever the file now stands, so the caller must have
    // positioned it.
    return file && std::fread(out, 1, kSectorBytes, file) == size_t(kSectorBytes);
}

bool TrackReader::seekTo(qint64 offset)
{
    if (offset < 0)
        return false;
    if (reader) {
        // The Reader seeks when its position is unknown, when it is at or past the target, or when
        // the target is more than kMaxForwardDrop ahead. A target 1 to 4096 bytes ahead is read
        // and dropped instead.
        if (filePos < 0 || filePos >= offset || offset - filePos > kMaxForwardDrop) {
            if (!reader->seek(offset)) {
                filePos = -1;
                return false;
            }
            filePos = offset;
            return true;
        }
        // A short way forward: reading on is cheaper than a seek.
        char drop[kMaxForwardDrop];
        while (filePos < offset) {
            // The requested count never exceeds drop's 4096 bytes, because the branch above took
            // every larger gap.
            const int n = reader->read(drop, int(offset - filePos));
            if (n < 1) {
                if (n == -2)
                    stopped = true;
                filePos = -1;
                return false;
            }
            filePos += n;
        }
        return true;
    }
    return file && fseeko(file, off_t(offset), SEEK_SET) == 0;
}

bool startAtSector(TrackReader &reader, quint32 sector)
{
    // Every piece of frame assembly and the queue is cleared, so a frame begun elsewhere is never
    // completed with packets from this sector.
    reader.currentSector = sector;
    reader.collected = 0;
    reader.collecting = false;
    reader.packetsLeft = 0;
    reader.framesQueued = 0;
    reader.queue.clear();
    reader.queueTaken = 0;
    reader.atEnd = false;
    // Reading on from the wrong place would hand out some other sector's audio: end instead.
    if (!reader.seekTo(reader.layout.offsetOf(sector)))
        reader.atEnd = true;
    return !reader.atEnd;
}

bool TrackReader::nextSector()
{
    // endSector is exclusive: startSector + lengthSectors.
    if (currentSector >= endSector) {
        atEnd = true;
        return false;
    }
    unsigned char sector[kSectorBytes];
    // A Reader set after the track was opened starts wherever it was made: move it once.
    const bool move = !layout.isPlain() || (reader && filePos < 0);
    if ((move && !seekTo(layout.offsetOf(currentSector))) || !readSector(sector)) {
        atEnd = true;
        return false;
    }
    ++currentSector;

    AudioSectorHeader header;
    parseSectorHeader(sector, header);
    // Packets lie back to back after the header, and at holds where the next one starts. Non-audio
    // packets are skipped but still move at.
    int at = header.size;
    int nextFrameInfo = 0;
    for (int p = 0; p < header.packetCount; ++p) {
        const AudioSectorHeader::Packet &packet = header.packets[size_t(p)];
        if (packet.length > kMaxPacketBytes || at + packet.length > kSectorBytes)
            break;
        const unsigned char *data = sector + at;
        at += packet.length;
        if (packet.dataType != kAudioPacket)
            continue;
        // Each frame start takes the next entry of the header's frame info, in order: its time
        // code and, for DST, its packet count.
        if (packet.frameStart) {
            collected = 0;
            collecting = true;
            if (nextFrameInfo < header.frameCount) {
                frameTime = header.frames[size_t(nextFrameInfo)].time;
                packetsLeft = header.frames[size_t(nextFrameInfo)].sectors;
                ++nextFrameInfo;
            }
        }
        if (!collecting)
            continue; // the rest of a frame begun before the sectors read
        if (collected + quint64(packet.length) <= frameBuffer.size()) {
            std::memcpy(frameBuffer.data() + collected, data, size_t(packet.length));
            collected += quint64(packet.length);
        }
        bool complete;
        // A DST frame ends after the number of packets its frame info gave. A plain frame ends
        // once channels × 4704 bytes are in.
        if (dstCoded) {
            --packetsLeft;
            complete = packetsLeft <= 0;
        } else {
            complete = collected >= frameBytes;
        }
        if (!complete)
            continue;

        // Only frames whose time lies in [startFrame, startFrame + lengthFrames) are queued.
        // Frames outside that range in the same sectors are dropped.
        if (frameTime >= startFrame && quint64(frameTime) < quint64(startFrame) + lengthFrames) {
            const unsigned char *frame = frameBuffer.data();
            if (dstCoded) {
                const bool decodedOk = decoder
                    && decoder->decodeFrame(frameBuffer.data(), qint64(collected), decoded.data(),
                                            qint64(kChannelFrameBytes));
                // A frame that fails to decode is queued as silence, so the stream keeps its
                // length. The warning is logged only for the first bad frame of the track.
                if (!decodedOk) {
                    std::fill(decoded.begin(), decoded.end(), 0);
                    if (++badFrames == 1) {
                        qWarning().noquote() << QStringLiteral(
                            "sacd: χαλασμένο πλαίσιο DST — σιωπή αντί για θόρυβο "
                            "(δεν θα ξαναειπωθεί για αυτό το κομμάτι)");
                    }
                }
                frame = decoded.data();
            }
            queue.insert(queue.end(), frame, frame + frameBytes);
            // The track ends once lengthFrames frames are queued, even if sectors remain before
            // endSector.
            if (++framesQueued >= lengthFrames)
                atEnd = true;
        }
        collecting = false;
    }
    return true;
}

bool openTrack(TrackReader &reader, std::FILE *file, const Area &area, int index)
{
    reader.badFrames = 0;
    if (index < 0 || size_t(index) >= area.tracks.size())
        return false;
    const Track &track = area.tracks[size_t(index)];
    if (track.lengthSectors == 0)
        return false;

    reader.file = file;
    reader.stopped = false;
    // Whatever a Reader read before is no guide to where the one for this track stands.
    reader.filePos = -1;
    // For example, two channels give 9408 bytes per frame; totalBytes is lengthFrames such frames.
    reader.channels = qint32(area.channels);
    reader.dstCoded = area.frameFormat == 0;
    reader.frameBytes = quint64(area.channels) * kChannelFrameBytes;
    reader.firstSector = track.startSector;
    reader.endSector = quint64(track.startSector) + track.lengthSectors;
    reader.startFrame = frameCount(track.startMinutes, track.startSeconds, track.startFrames);
    reader.lengthFrames = frameCount(track.lengthMinutes, track.lengthSeconds, track.lengthFrames);
    reader.framesQueued = 0;
    reader.position = 0;
    reader.skip = 0;
    reader.totalBytes = qint64(area.channels) * qint64(reader.lengthFrames) * qint64(kChannelFrameBytes);
    // Both buffers are sized once here, and nextSector writes into them without resizing.
    reader.frameBuffer.assign(kFrameBufferBytes, 0);
    reader.decoded.assign(size_t(reader.frameBytes), 0);
    if (reader.dstCoded)
        reader.decoder = std::make_unique<dst::Decoder>(reader.channels);
    else
        reader.decoder.reset();
    reader.layout = area.layout;
    // The result is ignored: a failed positioning leaves atEnd set, so readTrack then returns 0.
    startAtSector(reader, reader.firstSector);
    return true;
}

int readTrack(TrackReader &reader, unsigned char *buffer, int n)
{
    // The queue is drained first, and any skip bytes a seek left are dropped before anything is
    // copied. When the queue is empty it is cleared and one more sector is read. nextSector's
    // result needs no check, because each of its failures sets atEnd, which ends the loop on the
    // next pass. position counts only bytes handed out.
    int given = 0;
    while (given < n) {
        if (reader.queueTaken < reader.queue.size()) {
            const quint64 available = reader.queue.size() - reader.queueTaken;
            if (reader.skip > 0) {
                const quint64 dropped = std::min(available, reader.skip);
                reader.queueTaken += dropped;
                reader.skip -= dropped;
                continue;
            }
            const quint64 count = std::min<quint64>(available, quint64(n - given));
            std::memcpy(buffer + given, reader.queue.data() + reader.queueTaken, size_t(count));
            reader.queueTaken += count;
            reader.position += qint64(count);
            given += int(count);
            continue;
        }
        reader.queue.clear();
        reader.queueTaken = 0;
        if (reader.atEnd)
            break;
        reader.nextSector();
    }
    return given;
}

bool seekTrack(TrackReader &reader, qint64 byteOffset)
{
    // frameBytes is 0 before openTrack and after closeTrack.
    if (reader.frameBytes == 0)
        return false;
    // An offset past the end clamps to the last byte. For example, totalBytes 94080 gives 94079,
    // which falls in the last frame.
    if (byteOffset >= reader.totalBytes)
        byteOffset = std::max<qint64>(reader.totalBytes - 1, 0);
    byteOffset = std::max<qint64>(byteOffset, 0);
    // For example, with two channels offset 20000 is frame 2, 1184 bytes into it.
    const quint64 wantedFrame = quint64(byteOffset) / reader.frameBytes;
    const quint64 inFrame = quint64(byteOffset) % reader.frameBytes;
    const Layout layout = reader.layout;

    quint64 backoff = kFirstBackoff;
    for (int attempts = 0; attempts < kMaxSeekAttempts;) {
        const quint64 span = reader.endSector - reader.firstSector;
        // The sector is guessed linearly. Example: firstSector 1000, span 3000, lengthFrames
        // 15000, wantedFrame 5000 gives sector 2000. The scan then starts 16 sectors earlier, at
        // 1984, but never before firstSector.
        const quint64 guess = reader.lengthFrames > 0
            ? reader.firstSector + span * wantedFrame / reader.lengthFrames
            : reader.firstSector;
        const quint64 scanStart = quint64(reader.firstSector) + backoff < guess ? guess - backoff : reader.firstSector;
        if (!reader.seekTo(layout.offsetOf(scanStart)))
            return false;

        bool overshot = false;
        unsigned char sector[kSectorBytes];
        // The scan moves forward until a frame with the wanted time starts. Meeting a later frame
        // first means the scan began too late, so it restarts further back.
        for (quint64 s = scanStart; s < reader.endSector && !overshot; ++s) {
            if (!layout.isPlain() && !reader.seekTo(layout.offsetOf(s)))
                break;
            if (!reader.readSector(sector))
                break;
            AudioSectorHeader header;
            parseSectorHeader(sector, header);
            // Frames of the track that begin in this sector ahead of the target: the reader will
            // queue them again from here, so their bytes are skipped too.
            quint64 earlier = 0;
            for (int f = 0; f < header.frameCount; ++f) {
                const quint32 t = header.frames[size_t(f)].time;
                if (t < reader.startFrame)
                    continue;
                const quint64 frame = t - reader.startFrame;
                if (frame == wantedFrame) {
                    if (!startAtSector(reader, quint32(s)))
                        return false;
                    // framesQueued is set as if every frame before the wanted one had been queued,
                    // minus the earlier frames in this sector that will be queued again. This
                    // keeps the lengthFrames limit exact. Example: wanted 5000 with earlier 2
                    // gives 4998, and skip becomes inFrame plus two frames.
                    reader.framesQueued = quint32(wantedFrame - earlier);
                    reader.skip = inFrame + earlier * reader.frameBytes;
                    reader.position = byteOffset;
                    return true;
                }
                if (frame > wantedFrame) {
                    overshot = true;
                    break;
                }
                ++earlier;
            }
        }
        // If the scan reached the track's end, or a read failed, without overshooting, the
        // time-code search gives up.
        if (!overshot)
            break;
        backoff *= 4;
        ++attempts;
    }

    // No time code led to the frame: read up to it from the track's start.
    reader.skip = 0;
    reader.position = 0;
    if (!startAtSector(reader, reader.firstSector))
        return false;
    unsigned char piece[kFallbackPiece];
    qint64 left = byteOffset;
    // Reads and drops bytes from the start until byteOffset have passed. It stops early at the end
    // of the track and still returns true.
    while (left > 0) {
        const int got = readTrack(reader, piece, int(std::min<qint64>(left, kFallbackPiece)));
        if (got < 1)
            break;
        left -= got;
    }
    return true;
}

void closeTrack(TrackReader &reader)
{
    // Swapping with empty vectors releases the memory, not just the sizes. frameBytes 0 makes
    // seekTrack refuse, and atEnd makes readTrack return 0, until openTrack runs again.
    reader.decoder.reset();
    std::vector<unsigned char>().swap(reader.frameBuffer);
    std::vector<unsigned char>().swap(reader.decoded);
    std::vector<unsigned char>().swap(reader.queue);
    reader.queueTaken = 0;
    reader.collected = 0;
    reader.collecting = false;
    reader.frameBytes = 0;
    reader.totalBytes = 0;
    reader.atEnd = true;
}

} // namespace quenlet::sacd
