// The compare analyses on generated music: the waveform alignment, the beat alignment with its
// speed search, the chroma of two performances and the warping path between them.
// Usage: bench_compare [minutes] (default 10).

#include "analysis/align.h"
#include "analysis/perfwarp.h"
#include "musicgen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Re-encodes the input as 48 kHz 16-bit FLAC, with an optional audio filter chain. Errors go to
// this process's stderr, and waitForFinished(-1) waits with no timeout. The result is true only
// when the process finished with exit code 0.
bool ffmpeg(const QString &in, const QString &filter, const QString &out)
{
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-i"), in};
    if (!filter.isEmpty())
        args << QStringLiteral("-af") << filter;
    args << QStringLiteral("-ar") << QStringLiteral("48000") << QStringLiteral("-sample_fmt") << QStringLiteral("s16")
         << QStringLiteral("-c:a") << QStringLiteral("flac") << out;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

// Wraps a path in an otherwise default-constructed job, the input the align and perfwarp calls
// take.
quenlet::Transcoder::Job job(const QString &path)
{
    quenlet::Transcoder::Job j;
    j.path = path;
    return j;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument parses as 0. The negated comparison also rejects NaN, so only values
    // above 0.2 minutes pass.
    const double minutes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 10.0;
    if (!(minutes > 0.2)) {
        std::fprintf(stderr, "usage: bench_compare [minutes above 0.2]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("a.wav"));
    const QString a = dir.filePath(QStringLiteral("a.flac"));
    const QString late = dir.filePath(QStringLiteral("late.flac"));
    const QString fast = dir.filePath(QStringLiteral("fast.flac"));
    const QString slower = dir.filePath(QStringLiteral("slower.flac"));

    QElapsedTimer clock;
    clock.start();
    // Four versions come from one rendering. One is a plain copy. One has both channels delayed
    // 1500 ms. One is played back at 48720 Hz and resampled to 48000, which is 48720 / 48000 =
    // 1.015, so 1.5 % faster with pitch. One is slowed to tempo 0.8, which makes it 1 / 0.8 = 1.25
    // times as long. The chroma line later prints that 1.25 factor.
    if (!musicgen::writeWav(wav, musicgen::render(musicgen::compose(72, minutes * 60), {}), 48000)
        || !ffmpeg(wav, {}, a) || !ffmpeg(wav, QStringLiteral("adelay=1500|1500"), late)
        || !ffmpeg(wav, QStringLiteral("asetrate=48720,aresample=48000"), fast)
        || !ffmpeg(wav, QStringLiteral("atempo=0.8"), slower)) {
        std::fprintf(stderr, "bench_compare: could not make the test music\n");
        return 1;
    }
    std::printf("music: %.1f min rendered and varied in %lld ms\n", minutes, qint64(clock.elapsed()));

    clock.restart();
    // Both alignments start at offset 0 at 48000 Hz with no shared reference, so each one pays for
    // its own reading of A.
    const quenlet::align::Alignment wave = quenlet::align::alignAt(job(a), job(late), 0, 48000, nullptr);
    std::printf("waveform alignment (1.5 s later): %lld ms, lag %lld, aligned %d\n", qint64(clock.elapsed()),
                wave.lag, int(wave.aligned));

    clock.restart();
    const quenlet::align::Alignment beat = quenlet::align::alignAt(job(a), job(fast), 0, 48000, nullptr);
    std::printf("beat alignment with speed search (1.5 %% fast): %lld ms, slope %.5f, beat %d\n",
                qint64(clock.elapsed()), beat.slope, int(beat.beat));

    quenlet::perfwarp::Chroma ca, cb;
    clock.restart();
    const QString ta = quenlet::perfwarp::chroma(job(a), &ca, nullptr);
    const QString tb = quenlet::perfwarp::chroma(job(slower), &cb, nullptr);
    // chroma reports failure through a non-empty message; an empty string means the frames were
    // filled.
    if (!ta.isEmpty() || !tb.isEmpty()) {
        std::fprintf(stderr, "bench_compare: chroma failed: %s %s\n", qPrintable(ta), qPrintable(tb));
        return 1;
    }
    std::printf("chroma of two performances (%.1f and %.1f min): %lld ms, %zu and %zu frames\n", minutes,
                minutes * 1.25, qint64(clock.elapsed()), ca.frames.size(), cb.frames.size());

    clock.restart();
    const quenlet::perfwarp::Warp w = quenlet::perfwarp::warpPath(ca, cb);
    // The band is 15 % of B's frames plus 107, capped at 1200. For example, 5000 frames give 750 +
    // 107 = 857, while 10,000 frames would give 1607, cut to 1200. The step figure below
    // multiplies A's frames by the band width 2·band + 1 and prints it in MB, one byte per cell.
    const qint64 band = std::min<qint64>(qint64(0.15 * double(cb.frames.size())) + 107, 1200);
    std::printf("warping path: %lld ms, %zu points, cost %.4f, %s; step bytes %.1f MB\n", qint64(clock.elapsed()),
                w.points.size(), w.cost, w.error.isEmpty() ? "found" : qPrintable(w.error),
                double(ca.frames.size()) * double(2 * band + 1) / 1e6);
    return 0;
}
