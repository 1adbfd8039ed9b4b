#pragma once

// Small helpers shared by the audio-source tests: files with a known byte pattern, the ffmpeg
// command-line tool for real audio, and a decoder loop that collects every sample byte.

#include "sources/ffmpeg/ffmpeg.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing {

// Byte p of the pattern: a value that changes with p and repeats only every 251 * 256 bytes.
inline char patternByte(qint64 p)
{
    return char((p * 7 + p / 251) & 0xFF);
}

inline QByteArray patternBytes(qint64 from, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i)
        bytes[i] = patternByte(from + i);
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the ffmpeg tool quietly; true when it exits with 0.
inline bool runFfmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                              QStringLiteral("error"), QStringLiteral("-y")}
                      + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Decodes the best audio stream of an open input from where it stands; appends every sample byte
// (packed formats only) to out. Stops after maxFrames frames when maxFrames > 0. Returns the last
// read result (AVERROR_EOF at a clean end).
inline int decodeInto(AVFormatContext *input, QByteArray &out, int maxFrames = 0,
                      quenlet::ff::CodecContext *keep = nullptr)
{
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return index;
    quenlet::ff::CodecContext local;
    quenlet::ff::CodecContext &decoder = keep ? *keep : local;
    if (!decoder)
        decoder = quenlet::ff::openDecoder(input->streams[index]->codecpar);
    if (!decoder)
        return AVERROR_DECODER_NOT_FOUND;
    quenlet::ff::Packet packet = quenlet::ff::makePacket();
    quenlet::ff::Frame frame = quenlet::ff::makeFrame();
    int frames = 0;
    int result = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const int bytes = frame->nb_samples * frame->ch_layout.nb_channels
                              * av_get_bytes_per_sample(AVSampleFormat(frame->format));
            out.append(reinterpret_cast<const char *>(frame->data[0]), bytes);
            av_frame_unref(frame.get());
            ++frames;
        }
    };
    while ((result = av_read_frame(input, packet.get())) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
        if (maxFrames > 0 && frames >= maxFrames)
            return 0;
    }
    if (!keep) {
        avcodec_send_packet(decoder.get(), nullptr);
        drain();
    }
    return result;
}

} // namespace testing
