// The pulse of disc tracks: SACD areas (plain DSD and DST), DVD-Audio through its LPCM address and
// through byte spans, a Blu-ray track whose piece starts after its clip's in-time, and the two disc
// caches, also under several threads at once.

#include "radio/pulse.h"
#include "sources/bluray/bluray.h"
#include "sources/dvd/dvdaudio.h"
#include "tests/sources/bluray/bdwriter.h"
#include "tests/sources/dsd/dsdwriter.h"
#include "tests/sources/dsd/sacdwriter.h"
#include "tests/sources/dvd/dvdwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace quenlet::radio;

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// DSD frames of a 1 kHz sine, the same in every channel.
std::vector<std::vector<unsigned char>> sineFrames(int channels, int frames)
{
    const QByteArray one = testing::sigmaDeltaSine(qint64(frames) * 4704, 1000.0);
    std::vector<std::vector<unsigned char>> out(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        std::vector<unsigned char> &frame = out[size_t(f)];
        frame.resize(size_t(channels) * 4704);
        for (int k = 0; k < 4704; ++k)
            for (int c = 0; c < channels; ++c)
                frame[size_t(k * channels + c)] = static_cast<unsigned char>(one[qsizetype(f) * 4704 + k]);
    }
    return out;
}

sacdtest::SacdAreaSpec area(int channels, const std::vector<int> &tracks, bool dst)
{
    sacdtest::SacdAreaSpec spec;
    spec.present = true;
    spec.channels = channels;
    spec.dst = dst;
    int total = 0;
    for (const int frames : tracks) {
        spec.tracks.push_back({frames, "t", "p"});
        total += frames;
    }
    if (dst) {
        // DST coding of music is slow to make; quiet frames (one byte value repeated) code at once.
        for (int f = 0; f < total; ++f)
            spec.frames.push_back(sacdtest::quietFrame(channels, f % 3));
        spec.frames = sacdtest::dstFrames(channels, spec.frames);
    } else {
        spec.frames = sineFrames(channels, total);
    }
    return spec;
}

QVariantMap sacdEntry(const QString &iso, int areaIndex, int track, const QString &time)
{
    return {{QStringLiteral("sacd"), true},
            {QStringLiteral("iso"), iso},
            {QStringLiteral("area"), areaIndex},
            {QStringLiteral("track"), track},
            {QStringLiteral("time"), time}};
}

// Twelve seconds of 75 frames: the first window (at 5 s) holds 7 s.
constexpr int kTrackFrames = 12 * 75;

} // namespace

class TestPulseDiscs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sacd_data();
    void sacd();
    void dstMeasuresLikePlainDsd();
    void dvdaLpcm();
    void dvdaLpcmLaterWindows();
    void dvdaSpans();
    void blurayAfterInTime();
    void fifthDiscEmptiesCache();
    void threadsShareTheCaches();

private:
    QTemporaryDir m_dir;
    QString m_stereo;   // stereo area only, plain DSD
    QString m_both;     // stereo and six-channel areas
    QString m_dst;      // stereo area, DST coded
    QString m_quiet;    // the DST image's DSD, uncoded
    QString m_bdRoot;
    QString makeBluray(const QString &root, const QString &clip);
};

void TestPulseDiscs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    sacdtest::SacdImageSpec stereo;
    stereo.areas[0] = area(2, {kTrackFrames, kTrackFrames}, false);
    m_stereo = m_dir.filePath(QStringLiteral("stereo.iso"));
    QVERIFY2(sacdtest::writeSacdImage(m_stereo, stereo, nullptr, &error), qPrintable(error));

    sacdtest::SacdImageSpec both;
    both.areas[0] = area(2, {kTrackFrames}, false);
    both.areas[1] = area(6, {kTrackFrames}, false);
    m_both = m_dir.filePath(QStringLiteral("both.iso"));
    QVERIFY2(sacdtest::writeSacdImage(m_both, both, nullptr, &error), qPrintable(error));

    sacdtest::SacdImageSpec dst;
    dst.areas[0] = area(2, {kTrackFrames}, true);
    m_dst = m_dir.filePath(QStringLiteral("dst.iso"));
    QVERIFY2(sacdtest::writeSacdImage(m_dst, dst, nullptr, &error), qPrintable(error));

    // The same quiet DSD, uncoded.
    sacdtest::SacdImageSpec quiet;
    quiet.areas[0] = area(2, {kTrackFrames}, false);
    quiet.areas[0].frames.clear();
    for (int f = 0; f < kTrackFrames; ++f)
        quiet.areas[0].frames.push_back(sacdtest::quietFrame(2, f % 3));
    m_quiet = m_dir.filePath(QStringLiteral("quiet.iso"));
    QVERIFY2(sacdtest::writeSacdImage(m_quiet, quiet, nullptr, &error), qPrintable(error));
}

void TestPulseDiscs::sacd_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("track");
    QTest::addColumn<bool>("measured");
    QTest::addRow("stereo first track") << "stereo" << 0 << 0 << true;
    QTest::addRow("stereo second track") << "stereo" << 0 << 1 << true;
    QTest::addRow("multichannel") << "both" << 1 << 0 << true;
    QTest::addRow("stereo beside multichannel") << "both" << 0 << 0 << true;
    QTest::addRow("DST") << "dst" << 0 << 0 << true;
    QTest::addRow("area 1 missing") << "stereo" << 1 << 0 << false;
    QTest::addRow("track past the last") << "stereo" << 0 << 2 << false;
    QTest::addRow("negative track") << "stereo" << 0 << -1 << false;
    QTest::addRow("no image") << "absent" << 0 << 0 << false;
}

void TestPulseDiscs::sacd()
{
    QFETCH(QString, image);
    QFETCH(int, area);
    QFETCH(int, track);
    QFETCH(bool, measured);
    const QString iso = m_dir.filePath(image + QStringLiteral(".iso"));
    const double pulse = measurePulse(sacdEntry(iso, area, track, QStringLiteral("0:12")));
    if (!measured) {
        QCOMPARE(pulse, -1.0);
        QVERIFY(decodeSacdWindow(iso, area, track, 0, 60).empty());
        return;
    }
    // The first window starts 5 s into the track and holds the 7 s left.
    const std::vector<float> window = decodeSacdWindow(iso, area, track, 5, 60);
    QVERIFY(qAbs(qint64(window.size()) - 7 * 22050) < 22050 / 10);
    QVERIFY(pulse != -1.0);
    QCOMPARE(pulse, pulseOfSamples(window));
}

void TestPulseDiscs::dstMeasuresLikePlainDsd()
{
    // DST is lossless: the same DSD gives the same samples and the same pulse.
    const double plain = measurePulse(sacdEntry(m_quiet, 0, 0, QStringLiteral("0:12")));
    const double dst = measurePulse(sacdEntry(m_dst, 0, 0, QStringLiteral("0:12")));
    QVERIFY(plain != -1.0);
    QCOMPARE(dst, plain);
}

void TestPulseDiscs::dvdaLpcm()
{
    // One 96 kHz 24-bit stereo LPCM title of two tracks, 12 s and 11 s.
    const QString image = m_dir.filePath(QStringLiteral("lpcm.iso"));
    const qint64 frames = 23 * 96000;
    QList<qint32> samples;
    samples.reserve(frames * 2);
    for (qint64 i = 0; i < frames; ++i) {
        const qint32 v = qint32(3000000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 96000.0));
        samples << v << v;
    }
    const QString made = dvdtest::makeIso(
        image, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"), dvdtest::atsIfo({dvdtest::lpcmTracks({12 * 90000, 11 * 90000}, 0)})},
                {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), dvdtest::lpcmTitle(samples)}});
    QCOMPARE(made, QString());

    const QString address = dvdaPulseAddress(image, 1);
    QVERIFY2(address.startsWith(QStringLiteral("dvdalpcm:")), qPrintable(address));
    const QVariantMap entry{{QStringLiteral("dvda"), true},
                            {QStringLiteral("iso"), image},
                            {QStringLiteral("track"), 2},
                            {QStringLiteral("time"), QStringLiteral("0:11")}};
    const double pulse = measurePulse(entry);
    QVERIFY(pulse != -1.0);
    QCOMPARE(pulse, pulseOfSamples(decodeWindow(dvdaPulseAddress(image, 2), 5, 60)));

    QCOMPARE(dvdaPulseAddress(image, 3), QString());
    QCOMPARE(dvdaPulseAddress(image, 0), QString());
    QVariantMap missing = entry;
    missing[QStringLiteral("track")] = 3;
    QCOMPARE(measurePulse(missing), -1.0);
    missing[QStringLiteral("iso")] = m_dir.filePath(QStringLiteral("absent.iso"));
    QCOMPARE(measurePulse(missing), -1.0);
}

void TestPulseDiscs::dvdaLpcmLaterWindows()
{
    // A 60 s LPCM track, quiet for 40 s and loud after, measured as 2:30 long: windows at 5, 45 and
    // 67 s. The window at 45 s is the loudest and must be decoded although the first window
    // already opened the track once.
    const QString image = m_dir.filePath(QStringLiteral("lpcm-long.iso"));
    const qint64 frames = 60 * 96000;
    QList<qint32> samples;
    samples.reserve(frames * 2);
    for (qint64 i = 0; i < frames; ++i) {
        const double level = i < 40 * 96000 ? 20000.0 : 4000000.0;
        const qint32 v = qint32(level * std::sin(2.0 * M_PI * 440.0 * double(i) / 96000.0));
        samples << v << v;
    }
    QCOMPARE(dvdtest::makeIso(image, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                                       dvdtest::atsIfo({dvdtest::lpcmTracks({60 * 90000}, 0)})},
                                      {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), dvdtest::lpcmTitle(samples)}}),
             QString());
    const double first = pulseOfSamples(decodeWindow(dvdaPulseAddress(image, 1), 5, 60));
    const double second = pulseOfSamples(decodeWindow(dvdaPulseAddress(image, 1), 45, 60));
    QVERIFY(first != -1.0 && second > first);
    const double pulse = measurePulse({{QStringLiteral("dvda"), true},
                                       {QStringLiteral("iso"), image},
                                       {QStringLiteral("track"), 1},
                                       {QStringLiteral("time"), QStringLiteral("2:30")}});
    QCOMPARE(pulse, second);
}

void TestPulseDiscs::dvdaSpans()
{
    // An MLP title is reached through the byte spans of its track in the image.
    QString error;
    const QByteArray stream = dvdtest::encodeMlp(2, 12, &error);
    QVERIFY2(!stream.isEmpty(), qPrintable(error));
    const QByteArray sectors = dvdtest::mlpSectors(stream);
    const quint32 last = quint32(sectors.size() / 2048 - 1);
    const QString image = m_dir.filePath(QStringLiteral("mlp.iso"));
    QCOMPARE(dvdtest::makeIso(image, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                                       dvdtest::atsIfo({dvdtest::IfoTitle{dvdtest::IfoTrack{0, last, 12 * 90000}}})},
                                      {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), sectors}}),
             QString());
    const QString address = dvdaPulseAddress(image, 1);
    QVERIFY2(address.startsWith(QStringLiteral("subfile,")), qPrintable(address));
    const double pulse = measurePulse({{QStringLiteral("dvda"), true},
                                       {QStringLiteral("iso"), image},
                                       {QStringLiteral("track"), 1},
                                       {QStringLiteral("time"), QStringLiteral("0:12")}});
    QVERIFY(pulse != -1.0);
}

QString TestPulseDiscs::makeBluray(const QString &root, const QString &clip)
{
    // One clip of 60 s; the playlist's item plays it from 10 s on, with tracks at 0 and 20 s of the
    // playlist: the second track's piece starts at 30 s of the clip's clock.
    // A record runs 20 minutes at least: a third track fills the playlist, on a clip that ends early.
    bdtest::Mpls playlist = bdtest::simplePlaylist({QStringLiteral("00001")}, 1260000, {0, 20000, 40000}, 10000);
    if (!writeBytes(root + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), bdtest::writeMpls(playlist))
        || !writeBytes(root + QStringLiteral("/BDMV/CLIPINF/00001.clpi"),
                       bdtest::writeClpi({{bdtest::ClipAudio{0x80, 3, 1}}})))
        return QStringLiteral("could not write the structure");
    QDir().mkpath(root + QStringLiteral("/BDMV/STREAM"));
    const QString stream = root + QStringLiteral("/BDMV/STREAM/00001.m2ts");
    return QFile::link(clip, stream) ? QString() : QStringLiteral("could not link the clip");
}

void TestPulseDiscs::blurayAfterInTime()
{
    const QString clip = m_dir.filePath(QStringLiteral("clip.m2ts"));
    QCOMPARE(bdtest::makeM2ts(clip, QStringLiteral("pcm_bluray"), 2, 48000, 60), QString());
    m_bdRoot = m_dir.filePath(QStringLiteral("bd"));
    QCOMPARE(makeBluray(m_bdRoot, clip), QString());

    const bluray::Disc disc = bluray::readDisc(m_bdRoot);
    QVERIFY2(!disc.streams.isEmpty(), qPrintable(disc.error));
    const QVariantMap second{{QStringLiteral("bluray"), true},
                             {QStringLiteral("bdDisc"), m_bdRoot},
                             {QStringLiteral("playlist"), disc.streams.first().playlist},
                             {QStringLiteral("record"), disc.streams.first().record},
                             {QStringLiteral("track"), 2},
                             {QStringLiteral("time"), QStringLiteral("0:20")}};
    const BluraySource source = blurayPulseSource(second);
    QVERIFY(source.found);
    QVERIFY(source.address.endsWith(QStringLiteral("00001.m2ts")));
    // The piece starts at 30 s of the clip, 20 s after the item's in-time.
    QCOMPARE(source.startMs, 20000);
    const double pulse = measurePulse(second);
    QVERIFY(pulse != -1.0);
    QCOMPARE(pulse, measurePulseOfFile(source.address, 20, 20000));

    QVariantMap other = second;
    other[QStringLiteral("track")] = 7;
    QVERIFY(!blurayPulseSource(other).found);
    QCOMPARE(measurePulse(other), -1.0);
    other = second;
    other[QStringLiteral("playlist")] = QStringLiteral("00999");
    QVERIFY(!blurayPulseSource(other).found);
    other = second;
    other[QStringLiteral("record")] = 3;
    QVERIFY(!blurayPulseSource(other).found);
}

void TestPulseDiscs::fifthDiscEmptiesCache()
{
    // Fill the cache to four discs (discs that fail to read are kept as well), then ask a fifth.
    int n = 0;
    const auto fresh = [this, &n] { return m_dir.filePath(QStringLiteral("nowhere-%1").arg(n++)); };
    QList<std::shared_ptr<const bluray::Disc>> held;
    do
        held.append(cachedBlurayDisc(fresh()));
    while (cachedBlurayDiscCount() < 4);
    // A hit hands out the same disc and leaves the count.
    QCOMPARE(cachedBlurayDisc(held.last()->path).get(), held.last().get());
    QCOMPARE(cachedBlurayDiscCount(), 4);
    const QString fifth = fresh();
    cachedBlurayDisc(fifth);
    QCOMPARE(cachedBlurayDiscCount(), 1);
    QCOMPARE(cachedBlurayDisc(fifth)->path, fifth);
    // The discs handed out before live on in their holders; asked again they are read anew.
    QVERIFY(held.last()->path.startsWith(m_dir.path()));
    QVERIFY(cachedBlurayDisc(held.last()->path).get() != held.last().get());

    QList<std::shared_ptr<const dvdaudio::Disc>> images;
    do
        images.append(cachedDvdaDisc(fresh()));
    while (cachedDvdaDiscCount() < 4);
    cachedDvdaDisc(fresh());
    QCOMPARE(cachedDvdaDiscCount(), 1);
}

void TestPulseDiscs::threadsShareTheCaches()
{
    // Six Blu-ray folders on one clip, and four threads measuring all of them in different orders:
    // every fifth disc empties the cache under the others' feet.
    if (m_bdRoot.isEmpty())
        QSKIP("needs the Blu-ray clip of blurayAfterInTime");
    const QString clip = m_dir.filePath(QStringLiteral("clip.m2ts"));
    QList<QVariantMap> entries;
    for (int i = 0; i < 6; ++i) {
        const QString root = m_dir.filePath(QStringLiteral("shared-%1").arg(i));
        QCOMPARE(makeBluray(root, clip), QString());
        entries.append({{QStringLiteral("bluray"), true},
                        {QStringLiteral("bdDisc"), root},
                        {QStringLiteral("playlist"), QStringLiteral("00800")},
                        {QStringLiteral("record"), 0},
                        {QStringLiteral("track"), 1 + i % 2},
                        {QStringLiteral("time"), QStringLiteral("0:20")}});
    }
    const double firstTrack = measurePulse(entries.at(0));
    const double secondTrack = measurePulse(entries.at(1));
    QVERIFY(firstTrack != -1.0 && secondTrack != -1.0);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < 6; ++i) {
                    const int index = (i * (t + 1) + round) % 6;
                    const double pulse = measurePulse(entries.at(index));
                    if (pulse != (index % 2 ? secondTrack : firstTrack))
                        ++wrong;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    QVERIFY(cachedBlurayDiscCount() <= 4);
}

QTEST_GUILESS_MAIN(TestPulseDiscs)
#include "tst_pulsediscs.moc"
