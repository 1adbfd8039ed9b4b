// The transcoder against the ffmpeg tool on the same jobs: a 24-bit 96 kHz stereo FLAC transcoded to
// FLAC level 2 (48 kHz, 24 bits) and to Opus 160 kb/s in Ogg, and decoded to 48 kHz float PCM and
// to PCM at its own rate. Prints each time beside the tool's and the ratio (goal: 1.1 or less).
//
// bench_transcoder [minutes (default 10)] [a FLAC to use instead of the made one]

#include "sources/transcoder/transcoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace T = quenlet::Transcoder;

namespace {

// Starts ffmpeg with -nostdin, error-only logging and -y, and forwards its stderr. The run counts
// as a success only when it exits normally with code 0; waitForFinished(-1) waits without a time
// limit.
bool runTool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                              QStringLiteral("error"), QStringLiteral("-y")}
                      + arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Returns wall seconds, or -1 when the tool failed; report then shows ratio 0 because it divides
// only by a positive time.
double timeTool(const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    if (!runTool(arguments))
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

// run returns an error text; an empty one means success and gives the seconds elapsed, any other
// text is printed and gives -1.
template <typename Run>
double timeOurs(Run &&run)
{
    QElapsedTimer timer;
    timer.start();
    const QString text = run();
    if (!text.isEmpty()) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(text));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

void report(QTextStream &out, const char *job, double ours, double tool)
{
    // The negative width left-aligns the job name in 24 columns so the times line up.
    out << QStringLiteral("%1 %2 s   ffmpeg %3 s   ratio %4\n")
               .arg(QString::fromLatin1(job), -24)
               .arg(ours, 7, 'f', 2)
               .arg(tool, 7, 'f', 2)
               .arg(tool > 0 ? ours / tool : 0.0, 5, 'f', 2);
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing argument means 10 minutes; a non-number gives toInt() 0.
    const int minutes = args.size() > 1 ? args.at(1).toInt() : 10;
    QTemporaryDir dir;
    // Without a second argument the source is made inside the temporary folder, which is deleted
    // with dir at exit.
    QString source = args.size() > 2 ? args.at(2) : QString();
    QTextStream out(stdout);
    if (source.isEmpty()) {
        source = dir.filePath(QStringLiteral("source.flac"));
        out << "making a " << minutes << "-minute 24-bit 96 kHz stereo FLAC...\n";
        out.flush();
        // A tone pair under a little noise: compresses like music rather than like pure noise.
        const QString graph = QStringLiteral("sine=f=220:r=96000:d=%1[a];sine=f=331:r=96000:d=%1[b];"
                                             "anoisesrc=r=96000:a=0.02:d=%1[n];[a][b][n]amerge=inputs=3,"
                                             "pan=stereo|c0=0.4*c0+c2|c1=0.4*c1+c2[out]")
                                  .arg(minutes * 60);
        if (!runTool({QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[out]"),
                      QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s32"),
                      source})) {
            std::fprintf(stderr, "could not make the source\n");
            return 1;
        }
    }
    out << "source: " << source << " (" << QFileInfo(source).size() / 1048576 << " MiB)\n";
    out.flush();
    // ffmpeg writes to /dev/null while our side only counts bytes, so neither time includes
    // storing the output.
    const QString sink = QStringLiteral("/dev/null");

    // Only the path is set, so the first comparison uses the Job's default settings against
    // ffmpeg's FLAC level 2 at 48 kHz.
    T::Job job;
    job.path = source;
    qint64 bytes = 0;
    // Sums every encoded chunk's size and returns true each time; both transcode jobs add into the
    // same total.
    const T::Sink count = [&bytes](const char *, int size) {
        bytes += size;
        return true;
    };

    report(out, "FLAC level 2, 48/24", timeOurs([&] { return T::transcode(job, count); }),
           timeTool({QStringLiteral("-i"), source, QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-sample_fmt"),
                     QStringLiteral("s32"), QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-compression_level"),
                     QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("flac"), sink}));

    // A copy of the first job differing only in its output codec.
    T::Job opus = job;
    opus.outCodec = QStringLiteral("opus");
    report(out, "Opus 160 kb/s in Ogg", timeOurs([&] { return T::transcode(opus, count); }),
           timeTool({QStringLiteral("-i"), source, QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"),
                     QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-f"),
                     QStringLiteral("ogg"), sink}));

    double checksum = 0;
    const T::Samples take = [&checksum](const float *samples, int frames) {
        // Reads the first and last float of each block, the last at 2 * frames - 1 as for two
        // interleaved channels, so the decoded samples are used.
        checksum += samples[0] + samples[2 * frames - 1];
        return true;
    };
    report(out, "decode to 48 kHz float", timeOurs([&] { return T::decode(job, take); }),
           timeTool({QStringLiteral("-i"), source, QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-f"),
                     QStringLiteral("f32le"), QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), sink}));

    T::Job native = job;
    // -1 for the decode at the file's own rate, timed against an ffmpeg call without -ar.
    native.wantRate = -1;
    report(out, "decode at its own rate", timeOurs([&] { return T::decode(native, take); }),
           timeTool({QStringLiteral("-i"), source, QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-c:a"),
                     QStringLiteral("pcm_f32le"), sink}));
    // Printing the byte count and checksum makes the sink and sample callbacks' results part of
    // the output.
    out << "(" << bytes << " bytes encoded, checksum " << checksum << ")\n";
    return 0;
}
