#pragma once

// DVD-Audio LPCM: the "dvdalpcm:" address of a track (written from a disc's tables) and the input
// that turns such an address into raw signed 24-bit little-endian stereo PCM at 96 kHz for FFmpeg's
// "s24le" demuxer, cut exactly at the track's first and last sample frames.

#include "sources/addresses.h"
#include "sources/dvd/dvdaudio.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct AVFormatContext;
struct AVIOContext;

namespace quenlet {

// The LPCM address of the track at trackIndex of a title's track list at the title's sample rate;
// with toEnd the stretch runs on to the end of the list. Empty when no exact address can be written
// (a track whose length is not a whole number of samples where the next one must follow on).
// Only addresses made here are opened by openDvdaLpcmInput, and each only until an input of it closes:
// a caller that opens the same stretch again later writes its address again (or keeps it, below).
QString dvdaLpcmAddress(const QString &imagePath, const dvdaudio::Disc &disc,
                        const QList<dvdaudio::Track> &tracks, int trackIndex, int rate, bool toEnd);

// Reads one LPCM stretch of a DVD-Audio title packet by packet, checking every packet against the
// title's clock. Owned by one input and used only by the thread that demuxes it.
class DvdaLpcmReader final
{
public:
    using StopCallback = int (*)(void *);

    DvdaLpcmReader(const DvdaLpcmFields &fields, int channels, int bits, bool secondGroup);
    ~DvdaLpcmReader();
    DvdaLpcmReader(const DvdaLpcmReader &) = delete;
    DvdaLpcmReader &operator=(const DvdaLpcmReader &) = delete;

    // Byte offset of a sector in the image; -1 beyond the spans.
    qint64 imageOffset(qint64 sector) const;
    // Reads and parses one sector; a sector that is no LPCM packet gives a packet of size 0. Its
    // bytes stay in sectorBytes() until the next read. Nothing, with lastError, on failure.
    std::optional<dvdaudio::LpcmPacket> readSector(qint64 sector);
    // Reads the packet at the current sector and converts its wanted frames into pending bytes.
    bool nextPacket();
    // Copies up to n bytes: the count, 0 at the end of the stretch, -1 when nothing could be copied.
    int read(unsigned char *buffer, int n);
    // Positions the reader on a sample frame (counted from the title's origin); hintSector -1 guesses.
    bool seekToSample(qint64 target, qint64 hintSector);

    // Asked before every packet and every seek step; a nonzero answer stops the reader.
    void setStop(StopCallback callback, void *opaque);

    QString lastError() const { return lastError_; }
    qint64 sector() const { return sector_; }
    qint64 position() const { return position_; }
    qint64 f0() const { return fields_.f0; }
    qint64 f1() const { return fields_.f1; }
    qint64 pendingLeft() const { return pending_.size() - pendingPos_; }
    const QByteArray &sectorBytes() const { return sectorBytes_; }

private:
    friend std::unique_ptr<DvdaLpcmReader> parseDvdaLpcmAddress(const QString &, QString *);

    bool open();
    bool stopAsked() const;
    // The first frame of a packet when its clock is usable.
    std::optional<qint64> firstFrame(const dvdaudio::LpcmPacket &packet) const;
    void convert(const dvdaudio::LpcmPacket &packet, qint64 first, qint64 from, qint64 to);

    QFile image_;
    DvdaLpcmFields fields_;
    int rate_ = 96000;
    int channels_ = 0;
    int bits_ = 0;
    bool secondGroup_ = false;
    qint64 pts0_ = 0;
    int estimate_ = 2004;
    qint64 sector_ = 0;
    qint64 running_ = -1;
    qint64 position_ = 0;
    QByteArray pending_;
    qsizetype pendingPos_ = 0;
    QByteArray sectorBytes_;
    QString lastError_;
    bool failed_ = false;
    StopCallback stop_ = nullptr;
    void *stopOpaque_ = nullptr;
};

// Reads the address, opens the image and positions a new reader on frame f0; null on refusal, with
// the reason in errorText when given.
std::unique_ptr<DvdaLpcmReader> parseDvdaLpcmAddress(const QString &address, QString *errorText = nullptr);

// Opens an address made by dvdaLpcmAddress as an FFmpeg input ("s24le", 96 kHz, stereo) in
// *formatContext (allocated when null). FFmpeg's status: 0 or more on success, negative otherwise;
// on failure the context is freed and cleared. Close it with closeInput.
int openDvdaLpcmInput(AVFormatContext **formatContext, const QString &address);

// Lets the address of an open LPCM input be opened again after this input closes, for a caller that
// checks a stretch before it plays it. False, and nothing kept, for any other input.
bool keepDvdaLpcmAddress(const AVFormatContext *context);

// The LPCM branch of closeInput. takeDvdaLpcmInput, before FFmpeg closes the input, takes a custom
// input out of the LPCM input registry (its address leaves the written ones unless kept or still open
// in another input) and says whether it was one; freeDvdaLpcmInput, after the close, destroys its
// reader and frees its buffer and the custom input itself.
bool takeDvdaLpcmInput(AVIOContext *io);
void freeDvdaLpcmInput(AVIOContext *io);

} // namespace quenlet
