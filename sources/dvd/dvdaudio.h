#pragma once

#include "sources/addresses.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;

// DVD-Audio disc images: the titles of the audio zone (AUDIO_TS) with their tracks and sectors,
// the byte spans of each title set's AOB files, and the ways the disc can be heard (audio-zone
// titles and the video zone's soundtracks). A Disc is built by readImage, never changed after, and
// may be read from any number of threads. No function here keeps state between calls.
namespace dvdaudio {

// One track of an audio-zone title. Sector numbers count 2048-byte sectors over the title set's
// AOB files in file order (each file holds floor(size / 2048) of them).
struct Track
{
    int number = 0;          // 1 for the title's first track
    int set = 0;             // index into Disc::sets
    qint64 firstSector = 0;
    qint64 lastSector = 0;   // inclusive
    qint64 lengthPts = 0;    // 90 kHz ticks, as the title table gives it
    qint64 lengthMs = 0;     // lengthPts * 1000 / 90000, truncated
};

// One title of the audio zone.
struct TitleTracks
{
    int number = 0;          // 1-based position in its title set's title table
    int set = 0;
    QList<Track> tracks;     // never empty
};

// One playable way of the disc.
struct Title
{
    int kind = 0;            // 0 audio zone, 1 a soundtrack of the video zone
    QString format;          // "LPCM", "MLP" (audio); "AC-3", "LPCM", "DTS" (video)
    int channels = 0;
    int rate = 0;
    int bits = 0;            // 0 when unknown (AC-3, DTS)
    bool lossless = false;
    int number = 0;          // audio: 1-based index in Disc::titleTracks; video: the VTS number
    int stream = 0;          // audio: 1 for the 2-channel copy of a multichannel MLP title; video: 0..7
    qint64 lengthMs = 0;
    int trackCount = 0;      // audio: tracks; video: chapters
    QList<quenlet::ByteSpan> chapterSpans; // video only: one span of the image per chapter, or none
    QList<quenlet::ByteSpan> vobSpans;     // video only: the title VOBs, touching files joined
    bool matchesMain = false; // within 5 % of the first audio title's length
};

struct Disc
{
    QList<TitleTracks> titleTracks;
    int channels = 0;        // format at the first title's first sector; 0 when not playable
    int rate = 0;
    int bits = 0;
    int substreams = 0;      // 1 for LPCM, else the MLP substream count found there
    bool lpcm = false;
    QList<QList<quenlet::ByteSpan>> sets; // per title set: its AOB files as spans of the image
    QList<Title> titles;     // audio-zone ways first, then the video zone's
    bool encrypted = false;  // CPPM: no decodable format and a DVDAUDIO.MKB beside it
};

// What the headers of one 2048-byte sector say when it carries DVD-Audio LPCM.
struct LpcmPacket
{
    int channels = 0;        // 2 for a left/right assignment, else 0
    int rate = 0;
    int bits = 0;
    bool secondGroup = false;
    int data = 0;            // where the audio data begins inside the sector
    int size = 0;            // bytes of audio data
    bool hasPts = false;
    qint64 pts = 0;
    int firstUnitOffset = 0; // bytes from the data start to the group the time stamp belongs to
};

// What a format probe found at one place of a title set.
struct Format
{
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool lpcm = false;
};

// Reads the image; the empty disc when it cannot. Any thread.
Disc readImage(const QString &imagePath);
// The same over an open, seekable device holding the image's bytes (a file, or a buffer).
Disc readImageOn(QIODevice &image);

// True when the image opens and its AUDIO_TS lists a non-empty ".AOB" file.
bool isDvdAudioImage(const QString &imagePath);

// Empty when the image plays; otherwise one sentence for the listener.
QString whyNotPlayable(const QString &imagePath);

// Byte offset in the image of a sector of a set, -1 when it cannot be placed. bytesLeft, when
// given, receives the bytes from that sector to the end of the whole sectors of its file.
qint64 locateSector(const Disc &disc, int set, qint64 sector, qint64 *bytesLeft = nullptr);

// The spans of the image holding a track's sectors, touching pieces joined; empty when they
// cannot all be placed.
QList<quenlet::ByteSpan> spansOfTrack(const Disc &disc, const Track &track);

// The headers of one sector; nothing when it carries no DVD-Audio LPCM packet (or is short).
std::optional<LpcmPacket> readLpcmPacket(QByteArrayView sector);

// The tracks of the title at offset (relative to byte 2048) of an ATS information file; empty
// when the title's tables contradict themselves.
QList<Track> readTitleTracks(QByteArrayView ifo, qint64 offset);

// The format at offset of the image, looking at most length bytes ahead; ifo gives the fallback
// codes. LPCM is judged from the sector's own headers, anything else by FFmpeg's MPEG-PS demuxer.
Format probeFormat(QIODevice &image, qint64 offset, qint64 length, QByteArrayView ifo);

// The substream count of the first MLP major sync within length bytes at offset; 0 when none.
int mlpSubstreams(QIODevice &image, qint64 offset, qint64 length);

// Ways: the stable key of a way, the stereo-MLP test, the default way, the remembered choice.
QString wayKey(const Title &title);
bool isStereoMlp(const Title *title);
int bestTitle(const Disc &disc, int wantedChannels);
QString choiceKey(const QString &imagePath);
QString rememberedChoice(const QString &imagePath);

} // namespace dvdaudio
