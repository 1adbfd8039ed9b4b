// Writes the disc records of the record harness into a music folder, with the disc writers of the
// source tests: an SACD image with a stereo and a 5.1 area, a Blu-ray folder whose one record
// offers two ways (surround and stereo LPCM in a real clip) and a DVD-Audio image whose MLP title
// carries a stereo copy beside the multichannel mix.
//
//   make_record_discs MUSIC_FOLDER

#include "tests/scan/recordfixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTextStream>

namespace {

constexpr int kSacdTrackFrames = 600; // 8 s at 75 frames a second

sacdtest::SacdAreaSpec area(int channels, int seed)
{
    sacdtest::SacdAreaSpec a;
    a.present = true;
    a.channels = channels;
    const char *titles[] = {"Morning Hymn", "Evening Hymn"};
    for (const char *title : titles)
        a.tracks.push_back({kSacdTrackFrames, title, "Harbour Consort"});
    a.sourceFrames = 2 * kSacdTrackFrames;
    a.sourceFrameBytes = channels * 4704;
    // Patterned DSD, so that what plays is not silence.
    a.frameSource = [channels, seed](int frame) { return sacdtest::patternFrame(channels, frame, seed); };
    return a;
}

QString writeSacd(const QString &music)
{
    sacdtest::SacdImageSpec spec;
    spec.albumTitle = "Surround Hymns";
    spec.albumArtist = "Harbour Consort";
    spec.areas[0] = area(2, 3);
    spec.areas[1] = area(6, 5);
    const QString folder = music + QStringLiteral("/Harbour Consort/Surround Hymns");
    QDir().mkpath(folder);
    QString error;
    return sacdtest::writeSacdImage(folder + QStringLiteral("/disc.iso"), spec, nullptr, &error) ? QString() : error;
}

// One record of three tracks on one clip carrying a 5.1 and a stereo LPCM stream.
QString writeBluray(const QString &music)
{
    const QString root = music + QStringLiteral("/Harbour Consort - Live in Blue");
    const QString clip = root + QStringLiteral("/BDMV/STREAM/00001.m2ts");
    QDir().mkpath(QFileInfo(clip).absolutePath());
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=330:sample_rate=48000:duration=18"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=550:sample_rate=48000:duration=18"), QStringLiteral("-map"),
                  QStringLiteral("0:a"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-ac:a:0"),
                  QStringLiteral("6"), QStringLiteral("-ac:a:1"), QStringLiteral("2"), QStringLiteral("-c:a"),
                  QStringLiteral("pcm_bluray"), QStringLiteral("-f"), QStringLiteral("mpegts"),
                  QStringLiteral("-mpegts_m2ts_mode"), QStringLiteral("1"), clip});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg could not make the clip: ") + QString::fromUtf8(ffmpeg.readAllStandardError());
    recordtest::BdPlaylist playlist;
    playlist.audio = {bdtest::ClipAudio{0x80, 6, 1}, bdtest::ClipAudio{0x80, 3, 1}};
    playlist.tracks = 3;
    playlist.trackMs = 420000; // a record runs 20 minutes at least; the clip holds its first 18 s
    return recordtest::writeBluray(root, {playlist}) ? QString() : QStringLiteral("could not write the BDMV files");
}

// One six-channel MLP title of one 8 s track whose stream carries a two-channel substream.
QString writeDvdAudio(const QString &music)
{
    QString error;
    QByteArray stream = dvdtest::encodeMlp(6, 8.0, &error);
    if (stream.isEmpty())
        return error.isEmpty() ? QStringLiteral("no MLP stream") : error;
    dvdtest::setMlpSubstreams(stream, 2);
    const QByteArray sectors = dvdtest::mlpSectors(stream);
    const quint32 last = quint32(sectors.size() / 2048 - 1);
    const dvdtest::IfoTitle title{dvdtest::IfoTrack{0, last, 8 * 90000}};
    const QString folder = music + QStringLiteral("/Deep Water");
    QDir().mkpath(folder);
    return dvdtest::makeIso(folder + QStringLiteral("/Harbour Consort - Deep Water.iso"),
                            {recordtest::atsInfo(1, {title}), recordtest::atsObject(1, 1, sectors)});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: make_record_discs MUSIC_FOLDER\n";
        return 2;
    }
    const QString music = QDir(args.at(1)).absolutePath();
    const struct
    {
        const char *what;
        QString (*write)(const QString &);
    } discs[] = {{"the SACD image", writeSacd}, {"the Blu-ray folder", writeBluray}, {"the DVD-Audio image", writeDvdAudio}};
    for (const auto &disc : discs) {
        const QString error = disc.write(music);
        if (!error.isEmpty()) {
            err << "could not write " << disc.what << ": " << error << "\n";
            return 1;
        }
    }
    return 0;
}
