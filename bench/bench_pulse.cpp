// What one pulse measure costs, the way a station pays it while music plays: the median wall time
// of measurePulse over a few runs for 4-minute stereo FLACs (44.1 kHz/16-bit and 96 kHz/24-bit), a
// cue-sheet track in the middle of a long FLAC image, an SACD track (plain DSD and DST) and a
// DVD-Audio LPCM track. Every track is long enough for all three windows, so each run decodes
// 3 × 60 s. The files are made first with the ffmpeg tool and the test disc writers.
//
//   bench_pulse [runs]    (5 by default)

#include "radio/pulse.h"
#include "tests/sources/dsd/sacdwriter.h"
#include "tests/sources/dvd/dvdwriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace quenlet::radio;

namespace {

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                              QStringLiteral("-y")}
                      + arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

// Pink noise under a slow tone: something that moves, in two channels.
bool makeFlac(const QString &path, int rate, const QString &sampleFormat, int seconds)
{
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("anoisesrc=c=pink:r=%1:a=0.3:d=%2").arg(rate).arg(seconds), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=f=110:r=%1:d=%2").arg(rate).arg(seconds), QStringLiteral("-filter_complex"),
                   QStringLiteral("amix=inputs=2,pan=stereo|c0=c0|c1=c0"), QStringLiteral("-c:a"),
                   QStringLiteral("flac"), QStringLiteral("-sample_fmt"), sampleFormat, path});
}

bool makeSacd(const QString &path, bool dst, int seconds)
{
    sacdtest::SacdImageSpec spec;
    sacdtest::SacdAreaSpec &area = spec.areas[0];
    area.present = true;
    area.channels = 2;
    area.dst = dst;
    const int frames = seconds * 75;
    area.tracks.push_back({frames, "t", "p"});
    area.sourceFrames = frames;
    if (dst) {
        // One coded frame repeated: a disc's DST stream costs the decoder about the same per frame.
        const std::vector<unsigned char> coded = sacdtest::dstFrames(2, {sacdtest::patternFrame(2, 0, 7)}).front();
        area.sourceFrameBytes = int(coded.size());
        area.frameSource = [coded](int) { return coded; };
    } else {
        area.sourceFrameBytes = 2 * 4704;
        area.frameSource = [](int frame) { return sacdtest::patternFrame(2, frame, 7); };
    }
    QString error;
    if (!sacdtest::writeSacdImage(path, spec, nullptr, &error)) {
        std::fprintf(stderr, "SACD image: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

bool makeDvda(const QString &path, int seconds)
{
    const qint64 frames = qint64(seconds) * 96000;
    QList<qint32> samples;
    samples.reserve(frames * 2);
    for (qint64 i = 0; i < frames; ++i) {
        const qint32 v = qint32(2000000.0 * std::sin(2.0 * M_PI * 220.0 * double(i) / 96000.0)
                                * (1.0 + 0.5 * std::sin(double(i) / 20000.0)));
        samples << v << v;
    }
    const QString made = dvdtest::makeIso(
        path, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                dvdtest::atsIfo({dvdtest::lpcmTracks({quint32(seconds) * 90000}, 0)})},
               {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), dvdtest::lpcmTitle(samples)}});
    if (!made.isEmpty())
        std::fprintf(stderr, "DVD-Audio image: %s\n", qPrintable(made));
    return made.isEmpty();
}

void report(const char *what, const QVariantMap &track, int runs)
{
    QList<double> times;
    double pulse = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        pulse = measurePulse(track);
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-34s median %8.1f ms  (min %.1f, max %.1f, %d runs; pulse %.1f)\n", what, times.at(times.size() / 2),
                times.first(), times.last(), runs, pulse);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const auto file = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    const QString fourMinutes = QStringLiteral("4:00");

    std::printf("making the tracks...\n");
    std::fflush(stdout);
    if (!makeFlac(file("cd.flac"), 44100, QStringLiteral("s16"), 240)
        || !makeFlac(file("hires.flac"), 96000, QStringLiteral("s32"), 240)
        || !makeFlac(file("image.flac"), 44100, QStringLiteral("s16"), 720) || !makeSacd(file("dsd.iso"), false, 240)
        || !makeSacd(file("dst.iso"), true, 240) || !makeDvda(file("dvda.iso"), 160)) {
        std::fprintf(stderr, "could not make the tracks (is ffmpeg there?)\n");
        return 1;
    }

    report("FLAC 44.1 kHz/16-bit, 4 min", {{QStringLiteral("path"), file("cd.flac")}, {QStringLiteral("time"), fourMinutes}},
           runs);
    report("FLAC 96 kHz/24-bit, 4 min",
           {{QStringLiteral("path"), file("hires.flac")}, {QStringLiteral("time"), fourMinutes}}, runs);
    report("cue-sheet track at 4:00 of 12 min",
           {{QStringLiteral("path"), file("image.flac")}, {QStringLiteral("time"), fourMinutes},
            {QStringLiteral("startMs"), 240000}},
           runs);
    const auto sacd = [&](const char *name) {
        return QVariantMap{{QStringLiteral("sacd"), true}, {QStringLiteral("iso"), file(name)},
                           {QStringLiteral("area"), 0}, {QStringLiteral("track"), 0},
                           {QStringLiteral("time"), fourMinutes}};
    };
    report("SACD plain DSD64 stereo, 4 min", sacd("dsd.iso"), runs);
    report("SACD DST stereo, 4 min", sacd("dst.iso"), runs);
    report("DVD-Audio LPCM 96/24 stereo, 2:40",
           {{QStringLiteral("dvda"), true}, {QStringLiteral("iso"), file("dvda.iso")}, {QStringLiteral("track"), 1},
            {QStringLiteral("time"), QStringLiteral("2:40")}},
           runs);
    return 0;
}
