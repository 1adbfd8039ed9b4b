#pragma once

// Real audio for the engine's tests, made and decoded by the ffmpeg command with FFmpeg's own
// encoders, so what the engine plays is compared with an independent decode.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace audiofiles {

// Runs ffmpeg with the arguments, writing out; true when it succeeded.
inline bool make(const QString &out, const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error")}
                     + arguments + QStringList{out});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Noise (so every sample differs) of the given length, rate and channels; codecArgs chooses the encoding.
inline bool makeNoise(const QString &out, double seconds, int rate, int channels, const QStringList &codecArgs)
{
    return make(out, QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("anoisesrc=color=white:amplitude=0.5:seed=7:sample_rate=%1:duration=%2")
                                     .arg(rate)
                                     .arg(seconds),
                                 QStringLiteral("-ac"), QString::number(channels)}
                         + codecArgs);
}

// The file decoded to raw samples of format ("s16le", "s24le", "s32le").
inline QByteArray decode(const QString &in, const QString &format)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                       QStringLiteral("error"), QStringLiteral("-i"), in,
                                                       QStringLiteral("-f"), format, QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return ffmpeg.readAllStandardOutput();
}

inline bool onlyBytes(const QByteArray &bytes, char value)
{
    for (const char b : bytes) {
        if (b != value)
            return false;
    }
    return true;
}

} // namespace audiofiles
