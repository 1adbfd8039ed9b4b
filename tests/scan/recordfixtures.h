#pragma once

// Discs, images and folders for the record tests, written with the source readers' own test writers:
// Blu-ray folders (BDMV playlists and clip information), DVD-Audio ISO images, SACD images, raw CD
// images with a cue sheet, and small pictures for sleeves.

#include "tests/sources/bluray/bdwriter.h"
#include "tests/sources/dvd/dvdwriter.h"
#include "tests/sources/dsd/sacdwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>

#include <vector>

namespace recordtest {

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A small PNG picture, whatever the file's name says.
inline QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(0xff336699);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

inline bool writePicture(const QString &path)
{
    return writeBytes(path, pngBytes());
}

// One record's playlist on a Blu-ray folder: `tracks` tracks of trackMs each on one clip that
// carries the given audio streams.
struct BdPlaylist
{
    QString name = QStringLiteral("00800");
    QString clip = QStringLiteral("00001");
    QList<bdtest::ClipAudio> audio;
    int tracks = 12;
    qint64 trackMs = 200000;
};

inline bool writeBluray(const QString &root, const QList<BdPlaylist> &playlists)
{
    for (const BdPlaylist &p : playlists) {
        QList<qint64> marks;
        for (int i = 0; i < p.tracks; ++i)
            marks.append(i * p.trackMs);
        const QByteArray mpls = bdtest::writeMpls(bdtest::simplePlaylist({p.clip}, p.tracks * p.trackMs, marks));
        if (!writeBytes(root + QStringLiteral("/BDMV/PLAYLIST/") + p.name + QStringLiteral(".mpls"), mpls)
            || !writeBytes(root + QStringLiteral("/BDMV/CLIPINF/") + p.clip + QStringLiteral(".clpi"),
                           bdtest::writeClpi({p.audio})))
            return false;
    }
    return true;
}

inline dvdtest::File atsInfo(int set, const QList<dvdtest::IfoTitle> &titles)
{
    return {QStringLiteral("AUDIO_TS/ATS_%1_0.IFO").arg(set, 2, 10, QLatin1Char('0')), dvdtest::atsIfo(titles)};
}

inline dvdtest::File atsObject(int set, int part, const QByteArray &bytes)
{
    return {QStringLiteral("AUDIO_TS/ATS_%1_%2.AOB").arg(set, 2, 10, QLatin1Char('0')).arg(part), bytes};
}

// A DVD-Audio image of one 96 kHz 24-bit stereo LPCM title of three tracks (1000, 666 and 2000 ms).
inline QString writeLpcmDvdAudio(const QString &image)
{
    const dvdtest::IfoTitle tracks = dvdtest::lpcmTracks({90015, 60000, 180015}, 0);
    return dvdtest::makeIso(image, {atsInfo(1, {tracks}),
                                    atsObject(1, 1, dvdtest::lpcmTitle(dvdtest::samples(352032, 1)))});
}

// A DVD-Audio image of one six-channel MLP title of one 60-second track whose stream carries a
// two-channel substream: two ways, the stereo copy and the multichannel title.
inline QString writeMlpDvdAudio(const QString &image)
{
    QString error;
    QByteArray stream = dvdtest::encodeMlp(6, 0.5, &error);
    if (stream.isEmpty())
        return error.isEmpty() ? QStringLiteral("no MLP stream") : error;
    dvdtest::setMlpSubstreams(stream, 2);
    const QByteArray sectors = dvdtest::mlpSectors(stream);
    const quint32 last = quint32(sectors.size() / 2048 - 1);
    const dvdtest::IfoTitle title{dvdtest::IfoTrack{0, last, 60000 * 90}};
    return dvdtest::makeIso(image, {atsInfo(1, {title}), atsObject(1, 1, sectors)});
}

// An SACD area of silent plain DSD with tracks of the given frame counts and titles.
inline sacdtest::SacdAreaSpec sacdArea(int channels, const std::vector<int> &frames,
                                       const std::vector<std::string> &titles)
{
    sacdtest::SacdAreaSpec area;
    area.present = true;
    area.channels = channels;
    int total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        area.tracks.push_back({frames[i], i < titles.size() ? titles[i] : std::string(), std::string()});
        total += frames[i];
    }
    area.sourceFrames = total;
    area.sourceFrameBytes = channels * 4704;
    area.frameSource = [channels](int) { return std::vector<unsigned char>(size_t(channels) * 4704, 0x69); };
    return area;
}

// A raw CD image of `sectors` sectors with a cue sheet beside it that starts a track at each of the
// given sectors.
inline bool writeCdImage(const QString &image, qint64 sectors, const QList<qint64> &starts)
{
    QByteArray bytes(sectors * 2352, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    QString cue = QStringLiteral("FILE \"%1\" BINARY\n").arg(QFileInfo(image).fileName());
    for (qsizetype t = 0; t < starts.size(); ++t) {
        const qint64 s = starts.at(t);
        cue += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2:%3:%4\n")
                   .arg(t + 1, 2, 10, QLatin1Char('0'))
                   .arg(s / 75 / 60, 2, 10, QLatin1Char('0'))
                   .arg(s / 75 % 60, 2, 10, QLatin1Char('0'))
                   .arg(s % 75, 2, 10, QLatin1Char('0'));
    }
    const QFileInfo info(image);
    return writeBytes(image, bytes)
           && writeBytes(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".cue"),
                         cue.toUtf8());
}

} // namespace recordtest
