/*
 * Builds the analysis tests' audio folder and tells the tests where it is. makeAll first renders
 * the WAV sources in parallel, then runs the ffmpeg tool two at a time to encode each Variant from
 * a source and a filter into FLAC, then deletes the WAVs and writes the "ready" mark last. A
 * folder counts as complete only when that mark exists. folder() settles on one folder per
 * process: the shared folder from the environment when marked ready, otherwise a temporary folder
 * made here. The score and timing functions expose the inputs the renders came from, so tests can
 * compute expected times with musicgen::mapTime.
 */
#include "renders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <cmath>
#include <functional>
#include <memory>

namespace renders {

namespace {

// An empty file that makeAll creates only after every render has been made.
const QString readyMark = QStringLiteral("ready");

// One output: its FLAC name, the WAV it reads (empty when the filter itself is the lavfi input)
// and the filter applied with -af.
struct Variant
{
    QString name;
    QString source; // a WAV written here; empty for a lavfi source
    QString filter;
};

// Made from A unless another source is named.
const QList<Variant> &variants()
{
    // short ends at sample 379200 (7.9 s) and a20 at 960000 (20 s); half20 then plays those 20 s
    // at half tempo, giving 40 s. behind resamples to 48001 Hz and relabels it 48000, so it runs
    // 48001/48000 as long; fast01 and fast15 relabel as 48048 and 48720 Hz, playing 0.1 % and 1.5
    // % fast.
    static const QList<Variant> list = {
        {QStringLiteral("a.flac"), QStringLiteral("a.wav"), QString()},
        {QStringLiteral("delay1500.flac"), QStringLiteral("a.wav"), QStringLiteral("adelay=1500|1500")},
        {QStringLiteral("inverted.flac"), QStringLiteral("a.wav"), QStringLiteral("volume=-1")},
        {QStringLiteral("delay5000.flac"), QStringLiteral("a.wav"), QStringLiteral("adelay=5000|5000")},
        {QStringLiteral("delay12000.flac"), QStringLiteral("a.wav"), QStringLiteral("adelay=12000|12000")},
        {QStringLiteral("behind.flac"), QStringLiteral("a.wav"), QStringLiteral("aresample=48001,asetrate=48000")},
        {QStringLiteral("fast01.flac"), QStringLiteral("a.wav"), QStringLiteral("asetrate=48048,aresample=48000")},
        {QStringLiteral("tempo101.flac"), QStringLiteral("a.wav"), QStringLiteral("atempo=1.01")},
        {QStringLiteral("fast15.flac"), QStringLiteral("a.wav"), QStringLiteral("asetrate=48720,aresample=48000")},
        {QStringLiteral("short.flac"), QStringLiteral("a.wav"), QStringLiteral("atrim=end_sample=379200")},
        {QStringLiteral("tempo08.flac"), QStringLiteral("a.wav"), QStringLiteral("atempo=0.8")},
        {QStringLiteral("tempo06.flac"), QStringLiteral("a.wav"), QStringLiteral("atempo=0.6")},
        {QStringLiteral("a20.flac"), QStringLiteral("a.wav"), QStringLiteral("atrim=end_sample=960000")},
        {QStringLiteral("half20.flac"), QStringLiteral("a.wav"), QStringLiteral("atrim=end_sample=960000,atempo=0.5")},
        {QStringLiteral("mix700.flac"), QStringLiteral("mix.wav"), QStringLiteral("adelay=700|700")},
        {QStringLiteral("phrase.flac"), QStringLiteral("phrase.wav"), QString()},
        {QStringLiteral("phrase300.flac"), QStringLiteral("phrase.wav"), QStringLiteral("adelay=300|300")},
        {QStringLiteral("perf1.flac"), QStringLiteral("perf1.wav"), QString()},
        {QStringLiteral("perf2.flac"), QStringLiteral("perf2.wav"), QString()},
        {QStringLiteral("perf3.flac"), QStringLiteral("perf3.wav"), QString()},
        {QStringLiteral("silence.flac"), QString(), QStringLiteral("anullsrc=r=48000:cl=stereo")},
    };
    return list;
}

// A 2-s phrase whose decays wrap round to its start, so that tiling it 20 times gives a 40-s
// track that repeats sample for sample.
std::vector<float> repeatedPhrase()
{
    // Seed 5, 2 s, 3 voices at default timing, so every onset lies before 2 s.
    const musicgen::Score phrase = musicgen::compose(5, 2.0, 3);
    musicgen::Rendering how;
    // With the 2.5-s tail the render holds ceil(4.5·48000) = 216000 frames, 432000 floats.
    how.tail = 2.5;
    const std::vector<float> once = musicgen::render(phrase, how);
    // Two seconds of interleaved stereo: 96000 frames × 2 floats.
    const size_t loop = 2 * 96000;
    std::vector<float> folded(loop, 0.0f);
    // Float i lands on i mod loop, so decays ringing past 2 s add onto the start; loop is even, so
    // left and right stay in their places.
    for (size_t i = 0; i < once.size(); ++i)
        folded[i % loop] += once[i];
    // Folding changes the peak, so it is normalised again to 0.8.
    float peak = 1e-9f;
    for (const float v : folded)
        peak = std::max(peak, std::abs(v));
    for (float &v : folded)
        v *= 0.8f / peak;
    std::vector<float> out;
    out.reserve(loop * 20);
    // 20 copies give 40 s in which every 2-s block is identical.
    for (int k = 0; k < 20; ++k)
        out.insert(out.end(), folded.begin(), folded.end());
    return out;
}

QStringList ffmpegArguments(const QString &dir, const Variant &v)
{
    // -y overwrites outputs already there, and -nostdin keeps ffmpeg from reading the terminal.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                     QStringLiteral("error"), QStringLiteral("-y")};
    if (v.source.isEmpty()) {
        // The filter is the input itself, and -t 20 limits the generated audio to 20 s.
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << v.filter
             << QStringLiteral("-t") << QStringLiteral("20");
    } else {
        args << QStringLiteral("-i") << QDir(dir).filePath(v.source);
        if (!v.filter.isEmpty())
            args << QStringLiteral("-af") << v.filter;
    }
    // Every output is written as 48-kHz 16-bit FLAC, whatever its filter did to the rate.
    args << QStringLiteral("-ar") << QStringLiteral("48000") << QStringLiteral("-sample_fmt") << QStringLiteral("s16")
         << QStringLiteral("-c:a") << QStringLiteral("flac") << QDir(dir).filePath(v.name);
    return args;
}

} // namespace

musicgen::Score songScore()
{
    // Seed 72, 100 s, 4 voices.
    return musicgen::compose(72, 100.0);
}

musicgen::Score performanceScore()
{
    return musicgen::compose(31, 45.0);
}

musicgen::Timing firstPerformance()
{
    // {stretch, wobble, period}: the local tempo moves between 1/1.12 and 1/0.88 over a 20-s
    // cycle.
    return {1.0, 0.12, 20.0};
}

musicgen::Timing secondPerformance()
{
    return {1.08, 0.15, 27.0};
}

musicgen::Timing slowerPerformance()
{
    // No wobble: each score second takes 1.25 s, so the 45-s score takes 56.25 s before its tail.
    return {1.25, 0.0, 30.0};
}

bool makeAll(const QString &dir, QString *error)
{
    QDir().mkpath(dir);
    // Removing the mark first means a run that fails halfway leaves a folder folder() will not
    // accept.
    QFile::remove(QDir(dir).filePath(readyMark));

    struct Source
    {
        QString name;
        std::function<std::vector<float>()> make;
    };
    QList<Source> sources = {
        {QStringLiteral("a.wav"), [] { return musicgen::render(songScore(), {}); }},
        {QStringLiteral("mix.wav"),
         [] {
             musicgen::Rendering how;
             how.mix = 7;
             return musicgen::render(songScore(), how);
         }},
        {QStringLiteral("phrase.wav"), [] { return repeatedPhrase(); }},
        {QStringLiteral("perf1.wav"),
         [] {
             musicgen::Rendering how;
             how.timing = firstPerformance();
             return musicgen::render(performanceScore(), how);
         }},
        {QStringLiteral("perf2.wav"),
         [] {
             musicgen::Rendering how;
             how.timing = secondPerformance();
             return musicgen::render(performanceScore(), how);
         }},
        {QStringLiteral("perf3.wav"),
         [] {
             musicgen::Rendering how;
             how.timing = slowerPerformance();
             return musicgen::render(performanceScore(), how);
         }},
    };
    QMutex failMutex;
    QString failed;
    // blockingMap returns only after every source is written; failures are recorded under the
    // mutex, and when several fail only one name is kept.
    QtConcurrent::blockingMap(sources, [&](const Source &s) {
        if (!musicgen::writeWav(QDir(dir).filePath(s.name), s.make(), 48000)) {
            QMutexLocker lock(&failMutex);
            failed = QStringLiteral("could not write ") + s.name;
        }
    });
    if (!failed.isEmpty()) {
        *error = failed;
        return false;
    }

    // Two encoders at a time: CI machines have two cores.
    const QList<Variant> &list = variants();
    for (qsizetype first = 0; first < list.size(); first += 2) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (qsizetype i = first; i < std::min(first + 2, list.size()); ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QStringLiteral("ffmpeg"), ffmpegArguments(dir, list[i]));
            running.push_back(std::move(process));
        }
        for (qsizetype k = 0; k < qsizetype(running.size()); ++k) {
            QProcess &p = *running[size_t(k)];
            // Waits up to 300000 ms (5 min) for each encoder and fails on a timeout, a crash or a
            // nonzero exit; list[first + k] names the variant that process was started for.
            if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                *error = QStringLiteral("ffmpeg could not make ") + list[first + k].name;
                return false;
            }
        }
    }
    // The WAV sources go only after every encoder has finished, because the variants read them.
    for (const Source &s : sources)
        QFile::remove(QDir(dir).filePath(s.name));
    // Opening for writing creates the mark as an empty file.
    QFile mark(QDir(dir).filePath(readyMark));
    if (!mark.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("could not mark the renders ready");
        return false;
    }
    return true;
}

QString folder()
{
    static QMutex mutex;
    static QString made;
    // Holds the temporary folder for the rest of the process; QTemporaryDir deletes it when
    // destroyed.
    static std::unique_ptr<QTemporaryDir> own;
    QMutexLocker lock(&mutex);
    if (!made.isEmpty())
        return made;
    const QString shared = qEnvironmentVariable("QUENLET_ANALYSIS_RENDERS");
    // The shared folder is used only when its ready mark exists; otherwise renders are made here
    // even if the variable is set.
    if (!shared.isEmpty() && QFileInfo::exists(QDir(shared).filePath(readyMark))) {
        made = shared;
        return made;
    }
    own = std::make_unique<QTemporaryDir>();
    QString error;
    // On failure made stays empty, so a later call makes a new temporary folder and tries again.
    if (own->isValid() && makeAll(own->path(), &error))
        made = own->path();
    else
        qWarning("renders: %s", qPrintable(error));
    return made;
}

QString path(const QString &name)
{
    // An empty folder gives an empty path, so a test opening it fails to read rather than touching
    // another folder.
    const QString dir = folder();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(name);
}

} // namespace renders
