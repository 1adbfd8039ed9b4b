#pragma once

// Writes small DVD-Audio and DVD-Video structures for the tests: ATS and VTS information files,
// AOB sectors (MPEG-2 program stream packs carrying DVD-Audio LPCM or MLP in private stream 1), and
// ISO 9660 images, either through xorriso/genisoimage or byte by byte for the odd cases.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace dvdtest {

// ---- bytes ----
void putBe16(QByteArray &b, qsizetype at, quint32 v);
void putBe32(QByteArray &b, qsizetype at, quint32 v);
void putLe32(QByteArray &b, qsizetype at, quint32 v);
void putBoth32(QByteArray &b, qsizetype at, quint32 v); // ISO 9660 both-byte-order field
quint8 bcd(int v);

// ---- ISO images from real tools ----
struct File
{
    QString path;      // inside the image, such as "AUDIO_TS/ATS_01_0.IFO"
    QByteArray bytes;
};
enum class Tool { Xorriso, Genisoimage };
// Writes the files into a scratch folder beside image and wraps them into an ISO 9660 image.
// extraArgs go to the tool's mkisofs-style command line. Empty text on success.
QString makeIso(const QString &image, const QList<File> &files, Tool tool = Tool::Xorriso,
                const QStringList &extraArgs = {});

// ---- hand-made ISO 9660 for the odd cases ----
// One directory record (padded to an even length).
QByteArray isoRecord(const QByteArray &identifier, quint32 sector, quint32 size, bool directory);
// An image of `sectors` zero sectors with a volume descriptor at sector 16 naming the root.
QByteArray isoSkeleton(int sectors, quint32 rootSector, quint32 rootLength);
// Puts bytes at the start of a sector, growing the image when needed.
void putSector(QByteArray &image, qint64 sector, const QByteArray &bytes);

// ---- ATS information file ----
struct IfoTrack
{
    quint32 firstSector = 0;
    quint32 lastSector = 0;
    quint32 lengthPts = 0;
};
using IfoTitle = QList<IfoTrack>;
// The table entries of a 96 kHz LPCM title cut into tracks of the given lengths (90 kHz ticks),
// laid out as lpcmTitle writes it from firstSector on: each track starts in the sector that holds
// its first frame.
IfoTitle lpcmTracks(const QList<quint32> &lengthPts, quint32 firstSector, int framesPerPacket = 334);
// "DVDAUDIO-ATS" with the given titles, one sector record per track.
QByteArray atsIfo(const QList<IfoTitle> &titles, quint8 quantByte = 0x2F, quint8 rateByte = 0x1F);

// ---- AOB sectors ----
struct LpcmFormat
{
    quint8 quant = 0x2F;     // 24 bits, no second group
    quint8 rate = 0x1F;      // 96 kHz, no second group
    quint8 assignment = 1;   // left, right
};
// One 2048-byte sector of DVD-Audio LPCM. With no pts the PES header still spends five bytes (as
// stuffing), unless pesHeaderLength says otherwise. unitOffset: bytes from the data start to the
// sample the time stamp belongs to.
QByteArray lpcmSector(const QByteArray &data, std::optional<qint64> pts, int unitOffset,
                      const LpcmFormat &format = {}, int pesHeaderLength = 5);
// A pack with only a navigation packet (private stream 2).
QByteArray navSector();

// 24-bit stereo test samples, interleaved left, right; deterministic per seed.
QList<qint32> samples(qint64 frames, quint32 seed);
// The s24le bytes of frames [from, to).
QByteArray s24le(const QList<qint32> &interleaved, qint64 from, qint64 to);
// The disc's group order for two frames: high and middle bytes of LA RA LB RB, then their low bytes.
QByteArray lpcmGroups(const QList<qint32> &interleaved, qint64 from, qint64 to);

struct LpcmLayout
{
    qint64 pts0 = 1800;
    int framesPerPacket = 334;   // 2004 bytes
    QSet<int> withoutPts;        // packet indexes that carry no time stamp
    QMap<int, qint64> ptsShift;  // packet index -> ticks added to its time stamp
    LpcmFormat format;
};
// A 96 kHz title: the samples cut into packets, each stamped with the time of its first sample
// whose frame is a multiple of 16 (so that 90 kHz ticks land on whole frames).
QByteArray lpcmTitle(const QList<qint32> &interleaved, const LpcmLayout &layout = {});
// The sector (relative to the title's first) that holds a frame.
inline qint64 sectorOfFrame(qint64 frame, int framesPerPacket = 334) { return frame / framesPerPacket; }

// MLP: an FFmpeg-encoded tone (ffmpeg's mlp encoder), and its packing into AOB sectors.
QByteArray encodeMlp(int channels, double seconds, QString *error);
// Sets the substream count of every major sync, fixing each sync's check word.
void setMlpSubstreams(QByteArray &stream, int count);
QByteArray mlpSectors(const QByteArray &stream, qint64 pts0 = 1800);

// ---- VTS information file ----
struct VtsStream
{
    quint8 coding = 0;      // byte 516 + 8i: coding mode in the top three bits
    quint8 attributes = 0;  // byte 517 + 8i
};
struct VtsCellTime
{
    int seconds = 0;        // hours, minutes and seconds are written from this
    int frames = 0;
    bool fps30 = false;
};
struct VtsChain
{
    int totalSeconds = 0;
    QList<int> entryCells;  // per program, 1-based
    QList<VtsCellTime> cells;
};
struct VtsCellAddress
{
    quint32 firstSector = 0;
    quint32 lastSector = 0;
};
QByteArray vtsIfo(const QList<VtsStream> &streams, const QList<VtsChain> &chains,
                  const QList<VtsCellAddress> &cells);
// A VOB of AC-3 audio made by FFmpeg's dvd muxer. Empty on failure.
QByteArray encodeVob(double seconds, QString *error);

} // namespace dvdtest
