// The engine's decode-and-play path against the ffmpeg tool: 24-bit 192 kHz FLAC played to a null
// output (one that takes every frame at once and keeps none) with pacing off, beside `ffmpeg -f null` decoding the same file in the same run. Prints
// CPU seconds per minute of audio for both and their ratio (goal: 1.2 or less).
//
// bench_playback [minutes (default 10)] [a FLAC to use instead of the made one]

#include "audio/audioengine.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/wait.h>

namespace {

using quenlet::AudioSink;

// Takes everything as a device that plays bit-perfect at any format would, and keeps nothing.
class NullSink final : public AudioSink
{
public:
    // Offers a single device with the id "null", which is the id setDevice selects below.
    QList<Device> listDevices(const QString &) override { return {Device{QStringLiteral("null"), QStringLiteral("Null"), QStringLiteral("primary"), {}, {}}}; }
    bool supportsChannels(const QString &, int32_t) override { return true; }
    Caps probeCaps(const QString &) override { return {}; }
    bool takeCapsUpdate(QString *, Caps *) override { return false; }
    // Keeps the requested format so that format() reports exactly what was asked for, and answers
    // Exclusive, as a device that accepted the format unchanged would.
    int32_t open(const QString &, const Format &format, bool) override
    {
        format_ = format;
        return Exclusive;
    }
    Format format() const override { return format_; }
    // Claims every frame at once and never reads the data, so the CPU measured is the engine's own
    // decoding and delivery.
    int32_t write(const void *, int32_t count) override { return count; }
    void setBufferMicros(int32_t) override {}
    VolumeState volumeState() override { return {}; }
    bool heldByOther() const override { return false; }
    QString holderName() const override { return {}; }
    int32_t endpointVolumePercent() override { return -1; }
    bool monoOnBothChannels() const override { return false; }
    void drain() override {}
    void reset() override {}
    void close() override {}

private:
    Format format_;
};

// Adds user and system time for RUSAGE_SELF or RUSAGE_CHILDREN. For example, 3 s 400000 µs of user
// time plus 1 s 700000 µs of system time gives 4 + 1.1 = 5.1 s; microsecond sums above a million
// are handled by the division.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts ffmpeg with fixed quiet, no-stdin and overwrite flags ahead of the given arguments,
// passes its stderr through to ours and waits with no time limit. It returns true only for a
// normal exit with code 0.
bool runTool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                        QStringLiteral("-v"), QStringLiteral("error"),
                                                        QStringLiteral("-y")}
                                                + arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    // The config path is set before QCoreApplication is built, so the engine never reads the
    // user's real settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    const double minutes = args.size() > 1 ? args.at(1).toDouble() : 10.0;
    QString flac = args.size() > 2 ? args.at(2) : dir.filePath(QStringLiteral("bench.flac"));
    // Only when no file is given: generates minutes × 60 seconds of stereo pink noise at 192 kHz
    // and encodes it as 24-bit FLAC held in 32-bit samples.
    if (args.size() <= 2) {
        out << "making " << minutes << " minutes of 24/192 FLAC..." << Qt::endl;
        if (!runTool({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("anoisesrc=color=pink:amplitude=0.3:sample_rate=192000:duration=%1")
                          .arg(minutes * 60),
                      QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("flac"),
                      QStringLiteral("-sample_fmt"), QStringLiteral("s32"), QStringLiteral("-bits_per_raw_sample"),
                      QStringLiteral("24"), flac}))
            return 1;
    }

    // RUSAGE_CHILDREN counts only children that have been waited for. The reading taken before
    // therefore covers the generation run, and the difference is the decode run alone.
    const double toolBefore = cpuSeconds(RUSAGE_CHILDREN);
    if (!runTool({QStringLiteral("-i"), flac, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}))
        return 1;
    const double tool = cpuSeconds(RUSAGE_CHILDREN) - toolBefore;

    double ours = 0;
    {
        AudioEngine engine(std::make_unique<NullSink>());
        // With pacing off, the engine decodes as fast as the sink takes frames and doesn't keep
        // real time.
        engine.setPaced(false);
        engine.setDevice(QStringLiteral("null"));
        QSignalSpy finished(&engine, &AudioEngine::trackFinished);
        QSignalSpy failed(&engine, &AudioEngine::trackFailed);
        QSignalSpy lost(&engine, &AudioEngine::outputLost);
        // RUSAGE_SELF covers every thread of this process, so the engine's worker threads are
        // counted together with this event loop.
        const double before = cpuSeconds(RUSAGE_SELF);
        engine.play(flac);
        // Each wait returns after one second or sooner if the signal comes; the loop ends on
        // whichever of the three signals arrives first.
        while (finished.isEmpty() && failed.isEmpty() && lost.isEmpty())
            finished.wait(1000);
        ours = cpuSeconds(RUSAGE_SELF) - before;
        if (finished.isEmpty()) {
            out << "playback failed: " << engine.formatInfo() << Qt::endl;
            return 1;
        }
        out << "engine said: " << engine.formatInfo() << Qt::endl;
    }
    out << QStringLiteral("engine  %1 CPU s per minute of audio\n").arg(ours / minutes, 0, 'f', 3);
    out << QStringLiteral("ffmpeg  %1 CPU s per minute of audio\n").arg(tool / minutes, 0, 'f', 3);
    // For example, 0.9 engine seconds against 0.8 for ffmpeg prints 1.12.
    out << QStringLiteral("ratio   %1 (goal 1.2 or less)\n").arg(ours / tool, 0, 'f', 2);
    return 0;
}
