// The loudness meter's cost: measureBoth beside decoding plus libebur128 alone fed the same frames,
// and beside the ffmpeg tool's ebur128 filter, on generated files of 16-bit/44.1 kHz stereo,
// 24-bit/96 kHz stereo and 24-bit/48 kHz 5.1. Every figure is seconds of audio per CPU second
// (times real time on one core).
//
// bench_loudness [minutes]   (default 10)

#include "analysis/loudness.h"
#include "sources/ffmpeg/ffmpeg.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <ebur128.h>

#include <cstdio>
#include <ctime>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Declared here so posix_spawnp can hand this process's environment, PATH included, to the spawned
// ffmpeg.
extern char **environ;

namespace {

// Counts only the calling thread's CPU time, so time spent waiting is not counted, and neither is
// work done on any other thread.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The fixed options go in front of the caller's arguments: no stdin, errors only, overwrite the
// output. waitForFinished(-1) waits with no timeout. True only for a finished run that exits with
// code 0.
bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                         QStringLiteral("-v"), QStringLiteral("error"),
                                                         QStringLiteral("-y")}
                                                 + arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// Independent pink noise per channel with a slow swell, so every block differs.
QString noise(int rate, int channels, int seconds)
{
    QString graph;
    QString inputs;
    for (int c = 0; c < channels; ++c) {
        // Each channel gets its own source with seed c, so no two channels carry the same noise.
        // With 2 channels the graph reads
        // "…seed=0[n0];…seed=1[n1];[n0][n1]join=inputs=2:channel_layout=stereo,volume=…[out]". The
        // gain 0.6+0.4·sin over a 37 s period swings between 0.2 and 1.0.
        graph += QStringLiteral("anoisesrc=color=pink:sample_rate=%1:amplitude=0.4:duration=%2:seed=%3[n%3];")
                     .arg(rate)
                     .arg(seconds)
                     .arg(c);
        inputs += QStringLiteral("[n%1]").arg(c);
    }
    // Any count other than 2 is labelled 5.1(side), a layout that matches only 6 channels.
    const QString layout = channels == 2 ? QStringLiteral("stereo") : QStringLiteral("5.1(side)");
    return graph + inputs + QStringLiteral("join=inputs=%1:channel_layout=%2,").arg(channels).arg(layout)
           + QStringLiteral("volume='0.6+0.4*sin(2*PI*t/37)':eval=frame[out]");
}

// CPU seconds of the ffmpeg tool measuring the file with its ebur128 filter.
double ffmpegCpu(const QString &path)
{
    // The bytes are held in a named QByteArray because argv points into them until the spawn has
    // copied them.
    const QByteArray file = path.toUtf8();
    const char *argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v",  "error", "-i",
                          file.constData(), "-af", "ebur128=peak=true", "-f", "null", "-", nullptr};
    pid_t pid = 0;
    // A spawn is used instead of QProcess so that wait4 can return the child's own rusage. A
    // return of -1 means no figure, and main then prints no ffmpeg lines, since it checks toolCpu
    // > 0.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // Seconds and microseconds are summed apart. For example, 1.7 s user plus 0.5 s system gives 1
    // + 1.2e6/1e6 = 2.2 s.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Decoding plus one libebur128 state of the source's layout, fed every decoded frame; with
// downmix, for a source that is not stereo, a second state fed the resampler's stereo of the frames
// (the two meters measureBoth must keep for such a source).
double decodeAndLibrary(const QString &path, double *seconds, bool downmix)
{
    quenlet::Transcoder::Job job;
    job.path = path;
    job.wantRate = -1;
    int rate = 0;
    // rate stays 0 unless onFormat reports it, and then the seconds worked out at the end come to
    // 0.
    job.onFormat = [&rate](qint32 sampleRate, const QString &, qint32) { rate = sampleRate; };
    ebur128_state *state = nullptr;
    ebur128_state *stereo = nullptr;
    quenlet::ff::Resampler mixer;
    std::vector<float> mixed;
    qint64 frames = 0;
    // The same three measures the code after decoding reads, so the library pays for each of them.
    const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
    const double start = threadCpuSeconds();
    quenlet::Transcoder::decodeWithChannels(job, [&](const float *samples, int count, const QList<int> &ids) {
        if (!state) {
            // The meter is made on the first block, because the channel count is known only from
            // ids there.
            state = ebur128_init(unsigned(ids.size()), static_cast<unsigned long>(rate), mode);
            if (downmix && ids.size() != 2) {
                stereo = ebur128_init(2, static_cast<unsigned long>(rate), mode);
                AVChannelLayout in{};
                // The input is the default layout for that channel count. Both sides use the same
                // rate and packed float, so the resampler only mixes down.
                av_channel_layout_default(&in, int(ids.size()));
                AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
                SwrContext *raw = nullptr;
                swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, rate, &in, AV_SAMPLE_FMT_FLT, rate, 0, nullptr);
                mixer.reset(raw);
                if (!mixer || swr_init(mixer.get()) < 0)
                    return false;
            }
        }
        // state is null here only when ebur128_init failed.
        if (!state || ebur128_add_frames_float(state, samples, size_t(count)) != EBUR128_SUCCESS)
            return false;
        if (stereo) {
            // There is room for count stereo frames plus 32 spare frames, which matches the count
            // + 32 output limit given to swr_convert. For example, count 4096 gives 8256 floats,
            // enough for 4128 frames.
            mixed.resize(size_t(count) * 2 + 64);
            uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(mixed.data())};
            const uint8_t *inPlanes[1] = {reinterpret_cast<const uint8_t *>(samples)};
            const int made = swr_convert(mixer.get(), outPlanes, count + 32, inPlanes, count);
            if (made < 0 || ebur128_add_frames_float(stereo, mixed.data(), size_t(made)) != EBUR128_SUCCESS)
                return false;
        }
        frames += count;
        return true;
    });
    // Each call overwrites value. The results are asked for only so that their cost falls inside
    // the timing.
    double value = 0;
    if (state) {
        ebur128_loudness_global(state, &value);
        ebur128_loudness_range(state, &value);
        for (unsigned c = 0; c < state->channels; ++c)
            ebur128_true_peak(state, c, &value);
    }
    if (stereo) {
        ebur128_loudness_global(stereo, &value);
        ebur128_loudness_range(stereo, &value);
        for (unsigned c = 0; c < 2; ++c)
            ebur128_true_peak(stereo, c, &value);
    }
    // The CPU time is read after the global, range and peak calls, so their work is counted.
    const double cpu = threadCpuSeconds() - start;
    if (state)
        ebur128_destroy(&state);
    if (stereo)
        ebur128_destroy(&stereo);
    *seconds = rate > 0 ? double(frames) / rate : 0;
    return cpu;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument reads as 0 with atoi and is raised to 1 minute.
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    struct Input
    {
        const char *name;
        int rate;
        int channels;
        const char *sampleFormat;
    };
    const Input inputs[] = {{"16-bit 44.1 kHz stereo", 44100, 2, "s16"},
                            {"24-bit 96 kHz stereo", 96000, 2, "s32"},
                            {"24-bit 48 kHz 5.1", 48000, 6, "s32"}};
    std::printf("loudness meter, %d-minute files; figures in seconds of audio per CPU second\n", minutes);
    for (const Input &input : inputs) {
        // The file name is rate·10 + channels, so each input gets its own file: 441002, 960002 and
        // 480006.
        const QString path = dir.filePath(QStringLiteral("%1.flac").arg(input.rate * 10 + input.channels));
        if (!ffmpeg({QStringLiteral("-filter_complex"), noise(input.rate, input.channels, minutes * 60),
                     QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-sample_fmt"),
                     QString::fromLatin1(input.sampleFormat), path})) {
            std::fprintf(stderr, "ffmpeg could not make the %s file\n", input.name);
            return 1;
        }

        quenlet::Transcoder::Job job;
        job.path = path;
        quenlet::loud::Result out;
        quenlet::loud::Result stereo;
        const double start = threadCpuSeconds();
        const QString text = quenlet::loud::measureBoth(job, &out, &stereo, nullptr, nullptr, nullptr, {}, 0);
        const double meterCpu = threadCpuSeconds() - start;
        // A non-empty returned text counts as a failure and ends the run.
        if (!text.isEmpty()) {
            std::fprintf(stderr, "measureBoth: %s\n", qPrintable(text));
            return 1;
        }
        double fedSeconds = 0;
        const double libraryCpu = decodeAndLibrary(path, &fedSeconds, false);
        // The downmix pass runs only for sources that are not stereo. It overwrites fedSeconds
        // with the figure for the same file. For stereo, bothCpu stays 0, which hides its lines.
        const double bothCpu = input.channels != 2 ? decodeAndLibrary(path, &fedSeconds, true) : 0;
        const double toolCpu = ffmpegCpu(path);

        // The measureBoth and ffmpeg rates divide by the duration measureBoth reports, while the
        // library rates use the seconds decodeAndLibrary counted.
        const double audio = out.secs;
        std::printf("\n%s (%.0f s of audio; I %.1f LUFS, LRA %.1f LU, peak %.1f dBTP, DR %d)\n", input.name, audio,
                    out.lufs, out.lra, out.peak, out.dr);
        std::printf("  measureBoth                     %8.1f x  (%.2f CPU s)\n", audio / meterCpu, meterCpu);
        std::printf("  decoding + libebur128 alone     %8.1f x  (%.2f CPU s)\n", fedSeconds / libraryCpu, libraryCpu);
        if (toolCpu > 0)
            std::printf("  ffmpeg -af ebur128=peak=true    %8.1f x  (%.2f CPU s)\n", audio / toolCpu, toolCpu);
        if (bothCpu > 0)
            std::printf("  decoding + libebur128 on the source and on its downmix %8.1f x  (%.2f CPU s)\n",
                        fedSeconds / bothCpu, bothCpu);
        // A CPU ratio: values below 1 mean measureBoth cost less than decoding plus the library
        // alone.
        std::printf("  measureBoth / decoding + libebur128: %.3f (goal at most 1.1)\n", meterCpu / libraryCpu);
        if (bothCpu > 0)
            std::printf("  measureBoth / decoding + both libebur128 meters: %.3f\n", meterCpu / bothCpu);
        if (toolCpu > 0)
            std::printf("  measureBoth / ffmpeg: %.3f (depends on the machine)\n", meterCpu / toolCpu);
    }
    return 0;
}
