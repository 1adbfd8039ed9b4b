// The compare preparation of three versions of a generated track: A, 16-bit/44.1 kHz FLAC; B, A
// delayed 1.5 s at 24-bit/96 kHz; C, an MP3 of the other mix (so that the beat alignment runs).
// Prints the wall time of each step (tracklists and jobs, probes, level measures, alignment), taken
// one after the other as the preparation takes them, then the whole preparation.
// Usage: bench_compareprep [minutes] [none] (default 5; "none": no output rates, else 44.1-192 kHz).
// Run it under taskset to choose the cores.

#include "analysis/align.h"
#include "analysis/beatalign.h"
#include "analysis/comparelevel.h"
#include "analysis/compareprep.h"
#include "comparefixture.h"
#include "musicgen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Builds the ffmpeg command as input, then the given options, then the output path.
bool encode(const QString &in, const QStringList &options, const QString &out)
{
    return loudtest::ffmpeg(QStringList{QStringLiteral("-i"), in} + options + QStringList{out});
}

// Returns the seconds since the last start or restart and restarts the clock. Consecutive calls
// therefore give the time of each step alone.
double seconds(QElapsedTimer &clock)
{
    const double s = clock.nsecsElapsed() / 1e9;
    clock.restart();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The first argument is the length unless it is "none", and "none" anywhere drops the output
    // rates. So "bench_compareprep none" runs 5 minutes with no rates, and "bench_compareprep 3
    // none" runs 3 minutes with none.
    const double minutes = args.size() > 1 && args.at(1) != QLatin1String("none") ? args.at(1).toDouble() : 5.0;
    const bool noRates = args.contains(QStringLiteral("none"));
    const QList<int> rates = noRates ? QList<int>{} : QList<int>{44100, 48000, 88200, 96000, 176400, 192000};
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("a.wav"));
    const QString mixWav = dir.filePath(QStringLiteral("mix.wav"));
    const QString a = dir.filePath(QStringLiteral("a.flac"));
    const QString b = dir.filePath(QStringLiteral("b.flac"));
    const QString c = dir.filePath(QStringLiteral("c.mp3"));
    // One score is rendered twice, once by default and once with mix 1. The two mixes share their
    // timing, which the C version needs for the beat alignment to have something to match.
    const musicgen::Score score = musicgen::compose(72, minutes * 60);
    musicgen::Rendering other;
    other.mix = 1;
    // A is 44.1 kHz s16 FLAC. B is the same mix delayed 1.5 s on both channels, at 96 kHz with s32
    // samples. C is a 256 kb/s MP3 of the other mix.
    if (!musicgen::writeWav(wav, musicgen::render(score, {}), 48000)
        || !musicgen::writeWav(mixWav, musicgen::render(score, other), 48000)
        || !encode(wav, {QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-sample_fmt"), QStringLiteral("s16")}, a)
        || !encode(wav, {QStringLiteral("-af"), QStringLiteral("adelay=1500|1500"), QStringLiteral("-ar"),
                         QStringLiteral("96000"), QStringLiteral("-sample_fmt"), QStringLiteral("s32")}, b)
        || !encode(mixWav, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("256k")}, c)) {
        std::fprintf(stderr, "bench_compareprep: could not make the test music\n");
        return 1;
    }
    const QString db = dir.filePath(QStringLiteral("library.db"));
    // The track time drops the fraction of the length, so 5.7 minutes is written as "5:00".
    const QString time = QStringLiteral("%1:00").arg(int(minutes));
    // Each version becomes an album of one track titled "Song" under its own directory. The
    // preparation below picks these directories.
    if (!comparetest::putAlbums(db, {{QStringLiteral("/a"), QJsonArray{comparetest::track(a, QStringLiteral("Song"), time)}},
                                     {QStringLiteral("/b"), QJsonArray{comparetest::track(b, QStringLiteral("Song"), time)}},
                                     {QStringLiteral("/c"), QJsonArray{comparetest::track(c, QStringLiteral("Song"), time)}}})) {
        std::fprintf(stderr, "bench_compareprep: could not write the library\n");
        return 1;
    }
    std::printf("versions: %.1f min; output rates: %s; %u cores seen\n", minutes, noRates ? "none" : "44.1-192 kHz",
                std::thread::hardware_concurrency());

    // The steps one by one.
    QElapsedTimer clock;
    clock.start();
    std::vector<quenlet::Transcoder::Job> jobs;
    // Jobs are built from the same track maps the library holds, one per version, in the order A,
    // B, C. Later steps index them by that order.
    for (const QString &path : {a, b, c}) {
        const QVariantMap track{{QStringLiteral("path"), path}};
        jobs.push_back(quenlet::Transcoder::jobForTrack(path, track, 0, false, 20000000).job);
        jobs.back().budgetUs = 0;
    }
    std::printf("jobs:           %7.2f s\n", seconds(clock));
    QList<quenlet::cmp::Info> infos;
    for (const auto &job : jobs)
        infos << quenlet::cmp::probe(job);
    std::printf("probes:         %7.2f s\n", seconds(clock));
    // The level measures and the alignment both run at the one rate chosen from the probes and the
    // allowed rates.
    const int rate = quenlet::cmp::commonRate(infos, rates);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, i] { quenlet::cmp::measure(jobs[i], rate, &infos[i], {}, nullptr); });
    }
    std::printf("level measures: %7.2f s (at %d Hz)\n", seconds(clock), rate);
    std::vector<quenlet::align::Alignment> found(3);
    {
        quenlet::align::SharedReference shared;
        std::vector<std::jthread> threads;
        for (int i = 1; i < 3; ++i)
            threads.emplace_back([&, i] { found[i] = quenlet::align::alignAt(jobs[0], jobs[i], 60000, rate, &shared); });
    }
    std::printf("alignment:      %7.2f s (B lag %lld, C beat %d)\n", seconds(clock), qint64(found[1].lag),
                int(found[2].beat));

    // The whole preparation as the program runs it.
    quenlet::cmp::PrepRequest request;
    request.picks = {QVariantMap{{QStringLiteral("dir"), QStringLiteral("/a")}},
                     QVariantMap{{QStringLiteral("dir"), QStringLiteral("/b")}},
                     QVariantMap{{QStringLiteral("dir"), QStringLiteral("/c")}}};
    request.pageDir = QStringLiteral("/a");
    request.atMs = 60000;
    request.rates = rates;
    request.dbPath = db;
    QVariantMap result;
    quenlet::cmp::PrepSinks sinks;
    sinks.ready = [&result](const QVariantMap &r) { result = r; };
    clock.restart();
    // The cancel flag is created false and never set. The time printed is up to the return of
    // prepare, and a result without an "error" key, including one never filled by ready, prints as
    // "ready".
    quenlet::cmp::prepare(request, std::make_shared<std::atomic<bool>>(false), sinks);
    std::printf("preparation:    %7.2f s (%s)\n", seconds(clock),
                result.contains(QStringLiteral("error")) ? qPrintable(result.value(QStringLiteral("error")).toString())
                                                          : "ready");
    return 0;
}
