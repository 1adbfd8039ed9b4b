#pragma once

// Helpers of the transcoder tests: deterministic PCM, real files made by the ffmpeg tool, the ffmpeg
// tool's own decode of a file as the reference, ffprobe's view of an output, and a decode of a job
// into one sample list.

#include "tests/sources/corehelpers.h"
#include "sources/transcoder/transcoder.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstring>

namespace ttest {

// Interleaved 16-bit samples that never repeat within a test file: a different pseudo-random walk
// per channel, kept well inside the range.
inline QByteArray pcm16(qint64 frames, int channels, quint32 seed)
{
    QByteArray out(frames * channels * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(out.data());
    quint32 state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < frames * channels; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = qint16(int(state >> 16) % 24000 - 12000);
    }
    return out;
}

// Interleaved 24-bit samples as 32-bit values (the low byte zero), pseudo-random.
inline QByteArray pcm24in32(qint64 frames, int channels, quint32 seed)
{
    QByteArray out(frames * channels * 4, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint32 *>(out.data());
    quint32 state = seed * 2246822519u + 7;
    for (qint64 i = 0; i < frames * channels; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = qint32((int(state >> 8) % 6000000 - 3000000)) * 256;
    }
    return out;
}

// Encodes raw PCM (rawFormat such as "s16le" or "s32le") into out with the given output options.
inline bool encodeRaw(const QString &rawPath, const QString &rawFormat, int rate, int channels, const QString &out,
                      const QStringList &options)
{
    return testing::runFfmpeg(QStringList{QStringLiteral("-f"), rawFormat, QStringLiteral("-ar"), QString::number(rate),
                                          QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-i"), rawPath}
                              + options + QStringList{out});
}

// The ffmpeg tool's decode of an input as interleaved 32-bit floats: inputOptions go before -i
// (-ss, -t, a raw format), outputOptions after (-ar, -af).
inline QList<float> cliFloats(const QString &input, const QStringList &inputOptions = {},
                              const QStringList &outputOptions = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                        QStringLiteral("error")}
                                                + inputOptions + QStringList{QStringLiteral("-i"), input}
                                                + outputOptions
                                                + QStringList{QStringLiteral("-f"), QStringLiteral("f32le"),
                                                              QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"),
                                                              QStringLiteral("pipe:1")});
    process.closeWriteChannel();
    QByteArray bytes;
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        process.waitForReadyRead(1000);
        bytes += process.readAllStandardOutput();
    }
    process.waitForFinished(120000);
    QList<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.constData(), size_t(out.size()) * 4);
    return out;
}

// ffprobe's "key=value" lines of the first audio stream (and the format name as "format_name").
inline QString probe(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                   QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,sample_rate,channels,sample_fmt,bits_per_raw_sample:format=format_name"),
                   QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Everything one decode delivered.
struct Decoded
{
    QList<float> samples;
    QList<int> channelIds;
    int calls = 0;
    QString text;
    int formatRate = 0;
    QString formatCodec;
    int formatChannels = 0;
    qint64 frames(int channels = 2) const { return samples.size() / channels; }
};

inline Decoded decodeAll(quenlet::Transcoder::Job job, bool withChannels = false)
{
    Decoded d;
    job.onFormat = [&d](qint32 rate, const QString &codec, qint32 channels) {
        d.formatRate = rate;
        d.formatCodec = codec;
        d.formatChannels = channels;
    };
    if (withChannels) {
        d.text = quenlet::Transcoder::decodeWithChannels(job, [&d](const float *s, int frames, const QList<int> &ids) {
            d.channelIds = ids;
            d.samples.append(QList<float>(s, s + qsizetype(frames) * ids.size()));
            ++d.calls;
            return true;
        });
    } else {
        d.text = quenlet::Transcoder::decode(job, [&d](const float *s, int frames) {
            d.samples.append(QList<float>(s, s + qsizetype(frames) * 2));
            ++d.calls;
            return true;
        });
    }
    return d;
}

// Transcodes into bytes.
inline QString transcodeAll(const quenlet::Transcoder::Job &job, QByteArray *out, int *calls = nullptr)
{
    int count = 0;
    const QString text = quenlet::Transcoder::transcode(job, [&](const char *data, int size) {
        out->append(data, size);
        ++count;
        return true;
    });
    if (calls)
        *calls = count;
    return text;
}

// The first sample index where two lists differ, or -1 when they are equal (lengths included).
inline qsizetype firstDifference(const QList<float> &a, const QList<float> &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return i;
    }
    return a.size() == b.size() ? -1 : n;
}

} // namespace ttest
