#pragma once

// Disc fixtures of the transcoder tests, made with the disc writers of the other source tests:
// Blu-ray folders with real clips, DVD-Audio LPCM images and SACD images.

#include "tests/sources/bluray/bdwriter.h"
#include "tests/sources/corehelpers.h"
#include "tests/sources/dvd/dvdwriter.h"
#include "tests/sources/dsd/sacdwriter.h"
#include "tests/sources/transcoder/transcoderhelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>

namespace ttest {

inline bool writeAt(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return testing::writeFile(path, bytes);
}

inline QString clipName(int n)
{
    return QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0'));
}

// A clip of 48 kHz stereo 16-bit LPCM made from the raw samples (the ffmpeg tool's pcm_bluray in
// an m2ts file). Empty text on success.
inline QString makeLpcmClip(const QString &path, const QByteArray &pcm, int rate = 48000)
{
    const QString raw = path + QStringLiteral(".raw");
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!testing::writeFile(raw, pcm))
        return QStringLiteral("could not write the raw samples");
    const bool made = encodeRaw(raw, QStringLiteral("s16le"), rate, 2, path,
                                {QStringLiteral("-c:a"), QStringLiteral("pcm_bluray"), QStringLiteral("-f"),
                                 QStringLiteral("mpegts"), QStringLiteral("-mpegts_m2ts_mode"), QStringLiteral("1")});
    QFile::remove(raw);
    return made ? QString() : QStringLiteral("ffmpeg could not make the clip");
}

struct BdItem
{
    QString clip;
    qint64 lengthMs = 0;
};

// One record playlist "00800" of items laid end to end, entry marks at the given timeline
// positions; every clip gets the clip information given. No stream files are written here.
inline bool writeBlurayStructure(const QString &root, const QList<BdItem> &items, const QList<qint64> &marksMs,
                                 const QByteArray &clpi)
{
    bdtest::Mpls playlist;
    QList<qint64> starts;
    qint64 at = 0;
    for (const BdItem &item : items) {
        playlist.items.append(bdtest::Item{item.clip, 0, bdtest::ticks(item.lengthMs), -1});
        starts.append(at);
        at += item.lengthMs;
    }
    for (const qint64 position : marksMs) {
        qsizetype item = 0;
        while (item + 1 < starts.size() && starts[item + 1] <= position)
            ++item;
        playlist.marks.append(bdtest::Mark{1, int(item), bdtest::ticks(position - starts[item])});
    }
    if (!writeAt(root + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), bdtest::writeMpls(playlist)))
        return false;
    for (const BdItem &item : items) {
        if (!writeAt(root + QStringLiteral("/BDMV/CLIPINF/") + item.clip + QStringLiteral(".clpi"), clpi))
            return false;
    }
    return true;
}

inline QByteArray lpcmStereo48Clpi()
{
    return bdtest::writeClpi({{bdtest::ClipAudio{0x80, 3, 1}}});
}

// A DVD-Audio image with one 96 kHz 24-bit stereo LPCM title of three tracks (1.000167 s, 0.666667 s
// and 2.000167 s: 96016, 64000 and 192016 frames) holding the samples given (352032 frames).
inline QString makeLpcmDvd(const QString &image, const QList<qint32> &samples)
{
    return dvdtest::makeIso(image, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                                     dvdtest::atsIfo({dvdtest::lpcmTracks({90015, 60000, 180015}, 0)})},
                                    {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), dvdtest::lpcmTitle(samples)}});
}

inline constexpr qint64 kDvdTrackFrames[3] = {96016, 64000, 192016};

// An SACD image with plain-DSD areas: a stereo area of the given track lengths (in frames of 1/75 s)
// and, when multiTracks is not empty, a six-channel area. The stereo area's frames are returned.
inline QString makeSacd(const QString &path, const std::vector<int> &stereoTracks,
                        std::vector<std::vector<unsigned char>> *stereoFrames, const std::vector<int> &multiTracks = {})
{
    sacdtest::SacdImageSpec spec;
    int total = 0;
    for (const int frames : stereoTracks)
        total += frames;
    if (total > 0) {
        sacdtest::SacdAreaSpec &area = spec.areas[0];
        area.present = true;
        area.channels = 2;
        for (const int frames : stereoTracks)
            area.tracks.push_back(sacdtest::SacdTrackSpec{frames, "t", "p"});
        area.frames = sacdtest::dsdFrames(2, total, 31);
        if (stereoFrames)
            *stereoFrames = area.frames;
    }
    if (!multiTracks.empty()) {
        sacdtest::SacdAreaSpec &area = spec.areas[1];
        area.present = true;
        area.channels = 6;
        int multiTotal = 0;
        for (const int frames : multiTracks) {
            area.tracks.push_back(sacdtest::SacdTrackSpec{frames, "m", "p"});
            multiTotal += frames;
        }
        area.frames = sacdtest::dsdFrames(6, multiTotal, 47);
    }
    QString error;
    return sacdtest::writeSacdImage(path, spec, nullptr, &error) ? QString() : error;
}

// The bytes of frames [first, first + count) joined.
inline QByteArray joinedFrames(const std::vector<std::vector<unsigned char>> &frames, int first, int count)
{
    QByteArray out;
    for (int i = first; i < first + count; ++i)
        out.append(reinterpret_cast<const char *>(frames[size_t(i)].data()), qsizetype(frames[size_t(i)].size()));
    return out;
}

} // namespace ttest
