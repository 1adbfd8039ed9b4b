#pragma once

// Blu-ray discs as folders (the folder that holds BDMV) or as one UDF image file: which playlists
// are records, the audio streams of each record, and the clip pieces of one track. Only the
// structure files are read, never the audio. No shared state and no logging: everything runs on
// the caller's thread, which may be any thread.

#include "sources/bluray/bluray_playlist.h"
#include "sources/bluray/udf.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace bluray {

// Asked before each structure file is read; true abandons the reading. May be empty.
using StopPredicate = std::function<bool()>;

// One audio stream of one record's playlist.
struct Stream
{
    QString playlist; // "00800"
    QString kind;     // "LPCM", "TrueHD", "DTS-HD MA" ...
    int channels = 0;
    int rate = 0;     // Hz, 0 when the clip information gave another code
    quint32 bits = 0; // always 0 from this reader
    bool lossless = false;
    QList<PlayItem> items;
    QList<Track> tracks; // never empty
    qint64 durationMs = 0;
    int record = 0;      // 0 ... recordCount - 1
};

// A read disc; a plain value, never changed once read.
struct Disc
{
    QString path;                       // the folder or image path given, unchanged
    QMap<QString, QString> streamFiles; // clip name -> FFmpeg address of its stream file
    QList<Stream> streams;
    int recordCount = 0;
    QString error; // empty when the disc gave streams
};

// What a reader gathers before anything is parsed.
struct DiscFiles
{
    QMap<QString, QByteArray> playlists; // playlist name -> ".mpls" bytes
    QMap<QString, QByteArray> clipInfos; // clip name -> ".clpi" bytes
    QMap<QString, QString> streamFiles;  // clip name -> stream file address
    QString error;
};

// One stretch of one clip inside a track.
struct Piece
{
    QString address;     // the clip's stream file address
    qint64 startMs = 0;  // on the clip's own clock
    qint64 lengthMs = 0;
    qint64 itemInMs = 0; // in time of the play item the stretch belongs to
};

// Reads a disc from a folder (the one that holds BDMV) or an image file. Blocks until the structure
// is read; on failure the Disc has no streams and an error sentence.
Disc readDisc(const QString &path, const StopPredicate &stop = {});
DiscFiles readFolderFiles(const QString &path, const StopPredicate &stop = {});
DiscFiles readImageFiles(const QString &path, const StopPredicate &stop = {});

// The files of a UDF image under /BDMV/ (any case), in listing order.
QList<quenlet::udf::File> imageFiles(const QString &imagePath, QString *error = nullptr);
// A regular file of at least 64 MiB holding files under /BDMV/.
bool isImage(const QString &path);
// The disc roots at or just under a path: an image, the parent of a "BDMV" folder, or the folder
// and its direct subfolders that hold BDMV. Folder names count as written (case-sensitive, as the
// reader opens them): "bdmv" is no disc.
QStringList bdmvRoots(const QString &path);
bool isBluray(const QString &path);
// Empty when some disc root under the path plays, else one sentence for the listener.
QString whyNotPlayable(const QString &path);

// The clip pieces of track trackIndex (from 0) of the stream's record; empty when the index is out
// of range or a piece's clip has no stream file address.
QList<Piece> piecesOfTrack(const Disc &disc, const Stream &stream, int trackIndex);

} // namespace bluray
