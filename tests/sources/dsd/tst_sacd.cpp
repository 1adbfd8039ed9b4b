// SACD images made by the test writer: layouts, tables, plain and DST tracks, refused frames,
// time-code seeks, reading through the read-ahead Reader, and images past 4 GiB.

#include "sources/readahead.h"
#include "sources/dsd/sacd.h"
#include "tests/sources/dsd/dstencoder.h"
#include "tests/sources/dsd/sacdwriter.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace sacdtest;
namespace sacd = quenlet::sacd;

namespace {

// Bytes one channel adds to one DSD frame, so a frame of n channels is n × 4704 bytes. A stereo
// frame is 9408 bytes, the figure that plainSeeks and seekWithoutTimeCodes use directly.
constexpr int kFrameBytes = 4704;

using Frames = std::vector<std::vector<unsigned char>>;

// The exact text the reader is expected to warn with for a refused DST frame. refusedFrames passes
// it to ignoreMessage, which matches the whole message, so it must agree with the reader's text
// character for character.
const QString kBadFrameWarning = QStringLiteral(
    "sacd: χαλασμένο πλαίσιο DST — σιωπή αντί για θόρυβο (δεν θα ξαναειπωθεί για αυτό το κομμάτι)");

// Concatenates frames first to first + count − 1 into one byte run, the shape a track reader hands
// out. There is no bounds check, so callers keep the range inside frames. For example,
// joined(frames, 3, 2) gives frames 3 and 4, the second track of a {3, 2} area.
std::vector<unsigned char> joined(const Frames &frames, int first, int count)
{
    std::vector<unsigned char> out;
    for (int f = first; f < first + count; ++f)
        out.insert(out.end(), frames[size_t(f)].begin(), frames[size_t(f)].end());
    return out;
}

// Calls readTrack with a chunk-sized buffer until it returns less than 1 (0 at the end, or a
// negative result), appending only the bytes each call gave. A chunk smaller than a frame, such as
// 777, makes the reader hand out partial frames across calls.
std::vector<unsigned char> readAll(sacd::TrackReader &reader, int chunk)
{
    std::vector<unsigned char> out;
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
    for (;;) {
        const int got = sacd::readTrack(reader, buffer.data(), chunk);
        if (got < 1)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

// Makes a single readTrack call. A negative result is clamped to 0, so the returned size is
// exactly the number of bytes handed out, and a short read stays short.
std::vector<unsigned char> readSome(sacd::TrackReader &reader, int n)
{
    std::vector<unsigned char> out(static_cast<size_t>(n));
    out.resize(size_t(std::max(0, sacd::readTrack(reader, out.data(), n))));
    return out;
}

// Track i gets frames[i] frames, the title "Track i+1" and the performer "Player i+1". areaTables
// relies on these default performers ("Player 1", "Player 3") for tracks whose texts it does not
// change.
std::vector<SacdTrackSpec> trackList(const std::vector<int> &frames)
{
    std::vector<SacdTrackSpec> tracks;
    for (size_t i = 0; i < frames.size(); ++i)
        tracks.push_back({frames[i], "Track " + std::to_string(i + 1), "Player " + std::to_string(i + 1)});
    return tracks;
}

int frameTotal(const std::vector<int> &frames)
{
    int total = 0;
    for (int f : frames)
        total += f;
    return total;
}

// Plain DSD area; the frames are the expected DSD.
SacdAreaSpec plainArea(int channels, const std::vector<int> &trackFrames, int seed)
{
    // The frames of all tracks are generated in one run, frameTotal of them, so the expected
    // frames of track t start at firstFrameOf(trackFrames, t) in area.frames.
    SacdAreaSpec area;
    area.present = true;
    area.channels = channels;
    area.tracks = trackList(trackFrames);
    area.frames = patternFrames(channels, frameTotal(trackFrames), seed);
    return area;
}

// DST material made once per channel count: quiet frames (tiny when coded, several begin in one
// sector) and music frames (several sectors each), all different.
struct DstMaterial
{
    // The 24 DSD frames a decoder must give back, in disc order.
    Frames dsd;
    // The DST coding of dsd, index for index: coded[k] decodes to dsd[k].
    Frames coded;
};

// Results are cached in a static map keyed by channel count, so every test with the same count
// sees identical frames and the coding runs once. The returned reference stays valid because
// std::map nodes do not move when other entries are inserted.
const DstMaterial &dstMaterial(int channels)
{
    static std::map<int, DstMaterial> made;
    auto found = made.find(channels);
    if (found != made.end())
        return found->second;
    DstMaterial material;
    // 24 frames, the total of kDstTracks (7 + 9 + 8).
    for (int k = 0; k < 24; ++k) {
        // Frames 10–15 and 20–23 are music and the rest are quiet. So track 0 (frames 0–6) is all
        // quiet, track 1 (7–15) has quiet 7–9 and then music 10–15, and track 2 (16–23) has quiet
        // 16–19 and then music 20–23.
        const bool music = (k >= 10 && k < 16) || k >= 20;
        if (music)
            material.dsd.push_back(dsdFrames(channels, 1, quint32(k * 13 + channels)).front());
        else
            material.dsd.push_back(quietFrame(channels, k));
    }
    material.coded = dstFrames(channels, material.dsd);
    // The local copy is moved into the map, and the map's element is what is returned, never the
    // moved-from local.
    return made.emplace(channels, std::move(material)).first->second;
}

// Frame counts of the three DST tracks. They add up to the 24 frames dstMaterial makes, so every
// coded frame belongs to exactly one track.
const std::vector<int> kDstTracks = {7, 9, 8};

SacdAreaSpec dstArea(int channels)
{
    SacdAreaSpec area;
    area.present = true;
    area.channels = channels;
    area.dst = true;
    area.tracks = trackList(kDstTracks);
    // The area stores the coded frames; tests compare what is read against
    // dstMaterial(channels).dsd instead.
    area.frames = dstMaterial(channels).coded;
    return area;
}

// Sums the lengths of the tracks before index. For example, firstFrameOf(kDstTracks, 2) = 7 + 9 =
// 16, matching joined(..., 16, 8) for the third DST track.
int firstFrameOf(const std::vector<int> &tracks, int index)
{
    int first = 0;
    for (int i = 0; i < index; ++i)
        first += tracks[size_t(i)];
    return first;
}

// Returns an empty path when the writer fails, after logging its error. Callers either check
// isEmpty or let the following open fail. The default name is disc.iso, so a second image in the
// same directory needs another name, as masterToc's bare.iso does.
QString writeImage(const QTemporaryDir &dir, const SacdImageSpec &spec, SacdWritten *written = nullptr,
                   const QString &name = QStringLiteral("disc.iso"))
{
    const QString path = dir.filePath(name);
    QString error;
    if (!writeSacdImage(path, spec, written, &error)) {
        qWarning().noquote() << "writing the image failed:" << error;
        return QString();
    }
    return path;
}

// An image file and one track reader over it, closed at the end.
struct OpenImage
{
    // The parsed image tables; track() takes its areas from here.
    sacd::Iso iso;
    // A separate handle opened after openIso succeeds; the track reader reads sectors through it.
    std::FILE *file = nullptr;
    sacd::TrackReader reader;

    // The reader is closed first, while the file it was opened on is still open.
    ~OpenImage()
    {
        sacd::closeTrack(reader);
        if (file)
            std::fclose(file);
    }
    // openIso parses the image by path, and only then is the file opened in binary mode for the
    // track reader. A parse failure leaves file null.
    bool open(const QString &path)
    {
        if (!sacd::openIso(iso, path.toStdString()))
            return false;
        file = std::fopen(path.toUtf8().constData(), "rb");
        return file != nullptr;
    }
    // Index 0 is the stereo area and index 1 the multichannel area, as every test here uses them.
    // area must be one of these two, since it is not range-checked here.
    bool track(int area, int index) { return sacd::openTrack(reader, file, iso.areas[size_t(area)], index); }
};

} // namespace

// Qt Test runs each slot once, or once per row of its matching _data table.
class TestSacd : public QObject
{
    Q_OBJECT

private slots:
    void layouts_data();
    void layouts();
    void masterToc_data();
    void masterToc();
    void areaTables();
    void discShapes();
    void notAnImage_data();
    void notAnImage();
    void plainTracks_data();
    void plainTracks();
    void dstTracks_data();
    void dstTracks();
    void refusedFrames();
    void plainSeeks_data();
    void plainSeeks();
    void dstSeeks_data();
    void dstSeeks();
    void seekWithoutTimeCodes();
    void throughReader_data();
    void throughReader();
    void stoppedReader();
    void pastFourGiB_data();
    void pastFourGiB();
    void truncatedImage();
    void openTrackRefusals();
};

// pitch is the stored size of one sector in the file. dataOffset combines the bytes in front of
// the first sector with where the 2048 data bytes sit inside each stored sector. For example, 2064
// with 300 bytes in front gives 300 + 12 = 312, and 2352 with 100 bytes in front gives 100 + 16 =
// 116.
void TestSacd::layouts_data()
{
    QTest::addColumn<int>("pitch");
    QTest::addColumn<int>("dataOffset");
    QTest::addRow("2048") << 2048 << 0;
    QTest::addRow("2048 with 700 bytes in front") << 2048 << 700;
    QTest::addRow("2048 with 5000 bytes in front") << 2048 << 5000;
    QTest::addRow("2064") << 2064 << 12;
    QTest::addRow("2064 with 300 bytes in front") << 2064 << 312;
    QTest::addRow("2352") << 2352 << 16;
    QTest::addRow("2352 with 100 bytes in front") << 2352 << 116;
    QTest::addRow("2336") << 2336 << 0;
    QTest::addRow("2324") << 2324 << 8;
}

// Every layout is found (the common ones directly, the others by the search) and both areas read
// back exactly: a plain stereo area and a DST-coded six-channel one.
void TestSacd::layouts()
{
    QFETCH(int, pitch);
    QFETCH(int, dataOffset);
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.pitch = pitch;
    spec.dataOffset = dataOffset;
    // The row's pitch doubles as the seed, so each layout carries different stereo frames.
    spec.areas[0] = plainArea(2, {3, 2}, pitch);
    spec.areas[1] = dstArea(6);
    const QString path = writeImage(dir, spec);
    QVERIFY(!path.isEmpty());

    OpenImage image;
    QVERIFY(image.open(path));
    QVERIFY(image.iso.opened);
    // Both the probe and the area records must report the layout the writer used.
    QCOMPARE(image.iso.layout, (sacd::Layout{pitch, dataOffset}));
    QCOMPARE(image.iso.areas[0].layout, image.iso.layout);
    QCOMPARE(image.iso.areas[1].layout, image.iso.layout);

    // Track 1 of the {3, 2} stereo area is frames 3–4. For the DST area, track 2 is frames 16–23
    // of the decoded material.
    QVERIFY(image.track(0, 1));
    QVERIFY(readAll(image.reader, 5000) == joined(spec.areas[0].frames, 3, 2));
    QVERIFY(image.track(1, 2));
    QVERIFY(readAll(image.reader, 5000) == joined(dstMaterial(6).dsd, 16, 8));
}

// In these rows, names come back for table 1 indexes 2 to 29, while index 1, index 30 and table 2
// give an empty genre.
void TestSacd::masterToc_data()
{
    QTest::addColumn<int>("genreTable");
    QTest::addColumn<int>("genreIndex");
    QTest::addColumn<QString>("genre");
    QTest::addRow("pop") << 1 << 20 << QStringLiteral("Pop");
    QTest::addRow("first name") << 1 << 2 << QStringLiteral("Adult Contemporary");
    QTest::addRow("last name") << 1 << 29 << QStringLiteral("Blues");
    QTest::addRow("rhythm and blues") << 1 << 24 << QStringLiteral("Rhythm & Blues");
    QTest::addRow("index 1") << 1 << 1 << QString();
    QTest::addRow("index 30") << 1 << 30 << QString();
    QTest::addRow("another table") << 2 << 20 << QString();
}

void TestSacd::masterToc()
{
    QFETCH(int, genreTable);
    QFETCH(int, genreIndex);
    QFETCH(QString, genre);
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.areas[0] = plainArea(2, {1}, 1);
    spec.genreTable = genreTable;
    spec.genreIndex = genreIndex;
    spec.albumTitle = "Σονάτες";
    // \xE9 is a single byte, not UTF-8. The check below expects it to come back unchanged.
    spec.albumArtist = "Quartet \xE9";
    // 16 bytes with two leading spaces and trailing NULs; the reader is expected to trim them to
    // "ABC 123".
    spec.albumCatalog = std::string("  ABC 123\0\0\0\0\0\0\0", 16);
    // A leading tab and a trailing space, which are expected to be trimmed as well.
    spec.discCatalog = "\tDISC-000123456 ";
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec)));
    QCOMPARE(QString::fromStdString(image.iso.genre), genre);
    QCOMPARE(image.iso.albumCatalogNumber, std::string("ABC 123"));
    QCOMPARE(image.iso.discCatalogNumber, std::string("DISC-000123456"));
    QCOMPARE(image.iso.albumTitle, spec.albumTitle);
    QCOMPARE(image.iso.albumArtist, spec.albumArtist);

    // Without a Master Text the image still opens, with no texts.
    spec.writeMasterText = false;
    // The catalog is cleared too, so the bare image's empty albumCatalogNumber follows from an
    // empty field.
    spec.albumCatalog.clear();
    OpenImage bare;
    QVERIFY(bare.open(writeImage(dir, spec, nullptr, QStringLiteral("bare.iso"))));
    QVERIFY(bare.iso.albumTitle.empty());
    QVERIFY(bare.iso.albumArtist.empty());
    QVERIFY(bare.iso.albumCatalogNumber.empty());
}

// An image with only a multichannel area: its TOC fields, track lists and the first text
// channel's texts (long enough to run on into the next sector).
void TestSacd::areaTables()
{
    QTemporaryDir dir;
    SacdImageSpec spec;
    // Only the multichannel area is present, so the stereo area must read as absent.
    spec.areas[1] = plainArea(6, {3, 2, 4, 1}, 2);
    SacdAreaSpec &area = spec.areas[1];
    // Time codes count 75 frames per second and 4500 per minute: 2 min 3 s 10 frames = 9235.
    area.firstFrameTime = 2 * 4500 + 3 * 75 + 10;
    area.tracks[0].title = std::string(700, 'a');
    area.tracks[1].title = std::string(650, 'b');
    area.tracks[1].performer = std::string(600, 'c');
    // A cleared title must read back empty while the performer keeps its default.
    area.tracks[2].title.clear();
    area.tracks[3].title = "Last";
    area.secondTextChannel = true;
    // The first audio sector, which the reader must report as trackAreaStart.
    area.audioStart = 3000;
    SacdWritten written;
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec, &written)));

    const sacd::Area &stereo = image.iso.areas[0];
    QVERIFY(!stereo.present);
    // An absent area reports frame format 255 and no tracks.
    QCOMPARE(stereo.frameFormat, quint8(255));
    QVERIFY(stereo.tracks.empty());

    const sacd::Area &multi = image.iso.areas[1];
    QVERIFY(multi.present);
    QCOMPARE(multi.tocId, std::string("MULCHTOC"));
    QCOMPARE(multi.channels, 6u);
    // Format 2 for plain DSD; the DST areas in dstTracks report 0.
    QCOMPARE(multi.frameFormat, quint8(2));
    // 2822400 = 64 × 44100 samples per second.
    QCOMPARE(multi.sampleRate, quint64(2822400));
    QCOMPARE(multi.trackAreaStart, 3000u);
    // trackAreaEnd is inclusive: 3000 plus the audio sector count, minus 1.
    QCOMPARE(multi.trackAreaEnd, 3000u + written.audioSectors[1] - 1);
    QCOMPARE(multi.tracks.size(), size_t(4));
    // Running starts from firstFrameTime for lengths 3, 2, 4 and 1: +0, +3, +5 and +9, giving
    // frames 10, 13, 15 and 19 of second 3.
    const quint32 starts[] = {2 * 4500 + 3 * 75 + 10, 2 * 4500 + 3 * 75 + 13, 2 * 4500 + 3 * 75 + 15,
                              2 * 4500 + 3 * 75 + 19};
    const quint32 lengths[] = {3, 2, 4, 1};
    for (size_t i = 0; i < 4; ++i) {
        const sacd::Track &t = multi.tracks[i];
        QCOMPARE(t.startSector, written.tracks[1][i].startSector);
        QCOMPARE(t.lengthSectors, written.tracks[1][i].lengthSectors);
        QCOMPARE(t.startMinutes * 4500 + t.startSeconds * 75 + t.startFrames, starts[i]);
        // Every start stays in minute 2, because the largest offset, 19 frames, is far below the
        // 4500 frames of a minute.
        QCOMPARE(t.startMinutes, 2u);
        QCOMPARE(t.lengthMinutes * 4500 + t.lengthSeconds * 75 + t.lengthFrames, lengths[i]);
    }
    QCOMPARE(multi.tracks[0].title, std::string(700, 'a'));
    QCOMPARE(multi.tracks[0].performer, std::string("Player 1"));
    QCOMPARE(multi.tracks[1].title, std::string(650, 'b'));
    QCOMPARE(multi.tracks[1].performer, std::string(600, 'c'));
    QVERIFY(multi.tracks[2].title.empty());
    QCOMPARE(multi.tracks[2].performer, std::string("Player 3"));
    QCOMPARE(multi.tracks[3].title, std::string("Last"));
}

// The images hold what a disc holds, so the reader meets real shapes: three Master TOC copies with
// eight Master Text sectors each, the area TOCs' real lengths in the Master TOC, a second copy of
// each area TOC after its audio, and DST frames smaller than their DSD. With two text channels the
// album texts come from the first.
void TestSacd::discShapes()
{
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.albumTitle = "Album";
    spec.albumArtist = "Artist";
    spec.areas[0] = plainArea(2, {2, 1}, 4);
    spec.areas[1] = dstArea(6);
    spec.areas[1].secondTextChannel = true;
    const QString path = writeImage(dir, spec);
    OpenImage image;
    QVERIFY(image.open(path));
    QCOMPARE(image.iso.albumTitle, std::string("Album"));
    QCOMPARE(image.iso.albumArtist, std::string("Artist"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reads raw sectors at offset sector × 2048, which is valid because this image is written with
    // no pitch or offset set.
    auto sectors = [&](quint64 first, int count) {
        file.seek(qint64(first) * 2048);
        return file.read(qint64(count) * 2048);
    };
    // Reads a big-endian unsigned value of 1 to 4 bytes starting at at.
    auto be = [](const QByteArray &b, int at, int bytes) {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | uchar(b[at + i]);
        return v;
    };
    // Ten sectors from sector 510 hold the Master TOC and the eight text sectors; the next two
    // copies must be byte-identical.
    const QByteArray master = sectors(510, 10);
    QVERIFY(master.startsWith("SACDMTOC"));
    QCOMPARE(sectors(520, 10), master);
    QCOMPARE(sectors(530, 10), master);
    for (int c = 1; c <= 8; ++c)
        QVERIFY2(master.mid(c * 2048, 8) == "SACDText", qPrintable(QStringLiteral("text channel %1").arg(c)));
    QCOMPARE(uchar(master[128]), uchar(2));
    // The second text channel's album text is in the text sectors, yet iso.albumTitle is "Album",
    // so the first channel was chosen.
    QVERIFY(master.mid(2048 * 2).contains("other Album"));

    for (int a = 0; a < 2; ++a) {
        const sacd::Area &area = image.iso.areas[size_t(a)];
        // Per area a, the first area TOC pointer is at byte 64 + 8a, the second at 68 + 8a, and
        // the length at 84 + 2a of the Master TOC.
        const quint32 first = be(master, 64 + 8 * a, 4);
        const quint32 second = be(master, 68 + 8 * a, 4);
        const quint32 length = be(master, 84 + 2 * a, 2);
        const QByteArray toc = sectors(first, int(length));
        // Each area TOC repeats its own length at byte 10, and that value must agree with the
        // Master TOC's figure.
        QCOMPARE(length, be(toc, 10, 2));
        QCOMPARE(length, a == 0 ? 5u : 6u);
        // The second copy lies past the last audio sector, and its bytes must equal the first
        // copy.
        QVERIFY(second > area.trackAreaEnd);
        QCOMPARE(sectors(second, int(length)), toc);
    }

    // Music frames of DST are well under the size of their DSD.
    const DstMaterial &material = dstMaterial(6);
    // coded × 10 < dsd × 6, meaning each music frame codes to under 60% of its DSD size.
    for (size_t f = 10; f < 16; ++f)
        QVERIFY2(material.coded[f].size() * 10 < material.dsd[f].size() * 6, qPrintable(QString::number(f)));
}

void TestSacd::notAnImage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("missing file") << QStringLiteral("missing");
    QTest::addRow("empty file") << QStringLiteral("empty");
    QTest::addRow("bytes without a TOC") << QStringLiteral("junk");
    QTest::addRow("no area TOC where the Master TOC points") << QStringLiteral("noarea");
    QTest::addRow("file ends after the Master TOC") << QStringLiteral("short");
}

void TestSacd::notAnImage()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("disc.iso"));
    if (kind == QLatin1String("empty") || kind == QLatin1String("junk")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("junk"))
            file.write(QByteArray(3 << 20, '\x5A'));
    } else if (kind != QLatin1String("missing")) {
        SacdImageSpec spec;
        spec.areas[0] = plainArea(2, {2}, 3);
        path = writeImage(dir, spec);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (kind == QLatin1String("noarea")) {
            // Overwrites the area TOC's identifier at sector 544, where this image's Master TOC
            // points.
            QVERIFY(file.seek(544 * 2048));
            file.write("TWOCHXXX", 8);
        } else {
            // 511 sectors end right after sector 510, leaving only the first Master TOC sector.
            QVERIFY(file.resize(511 * 2048));
        }
    }
    sacd::Iso iso;
    // A failed open is expected to clear earlier contents, and this stale title checks that.
    iso.albumTitle = "left from before";
    QVERIFY(!sacd::openIso(iso, path.toStdString()));
    QVERIFY(!iso.opened);
    QVERIFY(!iso.areas[0].present);
    QVERIFY(!iso.areas[1].present);
    QVERIFY(iso.albumTitle.empty());
}

void TestSacd::plainTracks_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chunk");
    QTest::addRow("stereo, small reads") << 2 << 777;
    QTest::addRow("stereo, large reads") << 2 << 100000;
    QTest::addRow("six channels") << 6 << 9999;
    QTest::addRow("five channels") << 5 << 4096;
}

// Plain DSD frames span several sectors; padding packets between are passed over; each track
// gives exactly its frames and then 0.
void TestSacd::plainTracks()
{
    QFETCH(int, channels);
    QFETCH(int, chunk);
    QTemporaryDir dir;
    SacdImageSpec spec;
    const std::vector<int> tracks = {4, 3, 5};
    // A stereo area goes in slot 0 and any other channel count in slot 1, the same choice a makes
    // below.
    spec.areas[channels == 2 ? 0 : 1] = plainArea(channels, tracks, channels);
    SacdAreaSpec &area = spec.areas[channels == 2 ? 0 : 1];
    area.paddingEvery = 3;
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec)));
    const int a = channels == 2 ? 0 : 1;
    QCOMPARE(image.iso.areas[size_t(a)].frameFormat, quint8(2));
    for (int t = 0; t < 3; ++t) {
        QVERIFY(image.track(a, t));
        // Bytes are frames × channels × 4704. For track 0 in stereo that is 4 × 2 × 4704 = 37632.
        QCOMPARE(image.reader.totalBytes, qint64(tracks[size_t(t)]) * channels * kFrameBytes);
        const auto bytes = readAll(image.reader, chunk);
        QVERIFY2(bytes == joined(area.frames, firstFrameOf(tracks, t), tracks[size_t(t)]),
                 qPrintable(QStringLiteral("track %1").arg(t)));
        // After the last byte the position equals totalBytes, and a further read gives nothing.
        QCOMPARE(image.reader.position, image.reader.totalBytes);
        QVERIFY(readSome(image.reader, 100).empty());
    }
}

void TestSacd::dstTracks_data()
{
    QTest::addColumn<int>("channels");
    QTest::addRow("stereo") << 2;
    QTest::addRow("six channels") << 6;
}

// DST frames of every size: several begin in one sector, others run over several sectors (many
// packets, counted by the frame info's sector count); tracks share their boundary sectors.
void TestSacd::dstTracks()
{
    QFETCH(int, channels);
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.areas[channels == 2 ? 0 : 1] = dstArea(channels);
    // Padding every 5 packets forces the reader to skip padding inside multi-sector DST frames.
    spec.areas[channels == 2 ? 0 : 1].paddingEvery = 5;
    const int a = channels == 2 ? 0 : 1;
    SacdWritten written;
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec, &written)));
    // Frame format 0 marks the DST-coded area.
    QCOMPARE(image.iso.areas[size_t(a)].frameFormat, quint8(0));

    // The material really has both shapes: frames sharing a sector, and frames over three sectors
    // or more (the next one starts two sectors on or later).
    const auto &starts = written.frameSectors[size_t(a)];
    bool shared = false;
    bool spread = false;
    // shared catches two frames starting in the same sector; spread catches a next frame starting
    // two or more sectors later.
    for (size_t f = 0; f + 1 < starts.size(); ++f) {
        shared = shared || starts[f] == starts[f + 1];
        spread = spread || starts[f + 1] >= starts[f] + 2;
    }
    QVERIFY(shared);
    QVERIFY(spread);
    // Track 1 begins on track 0's last sector, so the two tracks share that sector.
    QCOMPARE(written.tracks[size_t(a)][1].startSector,
             written.tracks[size_t(a)][0].startSector + written.tracks[size_t(a)][0].lengthSectors - 1);

    const DstMaterial &material = dstMaterial(channels);
    for (int t = 0; t < 3; ++t) {
        QVERIFY(image.track(a, t));
        QVERIFY(image.reader.dstCoded);
        const auto bytes = readAll(image.reader, 6000);
        QVERIFY2(bytes == joined(material.dsd, firstFrameOf(kDstTracks, t), kDstTracks[size_t(t)]),
                 qPrintable(QStringLiteral("track %1").arg(t)));
        // Clean material must decode without a single refused frame.
        QCOMPARE(image.reader.badFrames, 0);
    }
}

// Refused DST frames become exactly one frame of silence each; the rest plays on; the warning
// comes once per track.
void TestSacd::refusedFrames()
{
    const int channels = 2;
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.areas[0] = dstArea(channels);
    // Frames 11 and 13 both fall in track 1 (frames 7–15). One broken frame is large and the other
    // small.
    spec.areas[0].frames[11] = brokenDstFrame(channels, 5000);
    spec.areas[0].frames[13] = brokenDstFrame(channels, 60);
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec)));

    Frames expected = dstMaterial(channels).dsd;
    // The expected output for each refused frame is one frame of zeros of the same size.
    std::fill(expected[11].begin(), expected[11].end(), 0);
    std::fill(expected[13].begin(), expected[13].end(), 0);

    // Any warning fails the test, except the one message ignored per round. Track 2 at the end is
    // opened with nothing ignored, so a warning there would fail.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    for (int round = 0; round < 2; ++round) {
        // Ignored once per round: reopening track 1 must warn again, and only once, even with two
        // bad frames.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kBadFrameWarning));
        QVERIFY(image.track(0, 1));
        QVERIFY(readAll(image.reader, 3000) == joined(expected, 7, 9));
        QCOMPARE(image.reader.badFrames, 2);
    }
    QVERIFY(image.track(0, 2));
    // Opening another track starts its bad-frame count from 0.
    QCOMPARE(image.reader.badFrames, 0);
    QVERIFY(readAll(image.reader, 3000) == joined(expected, 16, 8));
}

void TestSacd::plainSeeks_data()
{
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("landing");
    const qint64 frame = 2 * kFrameBytes;
    // 13500 stereo frames of 9408 bytes: 127008000 bytes in all.
    const qint64 total = 13500 * frame;
    QTest::addRow("frame 100, byte 17") << frame * 100 + 17 << frame * 100 + 17;
    QTest::addRow("start") << qint64(0) << qint64(0);
    QTest::addRow("last byte of frame 6000") << frame * 6000 + frame - 1 << frame * 6000 + frame - 1;
    QTest::addRow("last frame") << frame * 13499 << frame * 13499;
    QTest::addRow("last byte") << total - 1 << total - 1;
    // A target past the end lands on the last byte, and a negative one lands on 0.
    QTest::addRow("past the end") << total + 5 << total - 1;
    QTest::addRow("before the start") << qint64(-40) << qint64(0);
}

// A plain stereo track of three minutes: 13500 frames; a seek lands on its frame by time code and
// the first byte handed out is the wanted byte of that frame.
void TestSacd::plainSeeks()
{
    QFETCH(qint64, target);
    QFETCH(qint64, landing);
    // Static, so the large image is written once and shared by every row.
    static QTemporaryDir dir;
    static QString path;
    const int channels = 2;
    if (path.isEmpty()) {
        SacdImageSpec spec;
        spec.areas[0].present = true;
        spec.areas[0].channels = channels;
        // Track 1 holds 13500 frames, three minutes at 75 frames per second, and its frame i is
        // source frame 20 + i.
        spec.areas[0].tracks = trackList({20, 13500});
        // Frames are generated on demand by index rather than kept in memory.
        spec.areas[0].frameSource = [](int k) { return patternFrame(2, k, 9); };
        spec.areas[0].sourceFrames = 13520;
        spec.areas[0].sourceFrameBytes = channels * kFrameBytes;
        spec.fillGaps = false;
        path = writeImage(dir, spec);
        QVERIFY(!path.isEmpty());
    }
    OpenImage image;
    QVERIFY(image.open(path));
    const sacd::Track &track = image.iso.areas[0].tracks[1];
    QCOMPARE(track.lengthMinutes, 3u);
    QCOMPARE(track.lengthSeconds, 0u);
    QVERIFY(image.track(0, 1));
    QCOMPARE(image.reader.lengthFrames, 13500u);
    QCOMPARE(image.reader.totalBytes, qint64(13500) * 9408);

    // Read a little first, so the seek starts from somewhere else.
    QCOMPARE(readSome(image.reader, 30000).size(), size_t(30000));
    QVERIFY(sacd::seekTrack(image.reader, target));
    QCOMPARE(image.reader.position, landing);
    const qint64 frameBytes = channels * kFrameBytes;
    // At most 5000 bytes, fewer at the end. The "last byte" row lands on total − 1 and asks for
    // exactly 1 byte.
    const int wanted = int(std::min<qint64>(5000, image.reader.totalBytes - landing));
    const auto bytes = readSome(image.reader, wanted);
    QCOMPARE(qint64(bytes.size()), qint64(wanted));
    const qint64 frame = landing / frameBytes;
    auto source = patternFrame(channels, int(20 + frame), 9);
    // Two source frames are joined so a 5000-byte read starting inside one frame can run into the
    // next. For example, landing 100 × 9408 + 17 is frame 100, compared from byte 17 of source
    // frames 120 and 121.
    if (frame + 1 < 13500) {
        const auto next = patternFrame(channels, int(21 + frame), 9);
        source.insert(source.end(), next.begin(), next.end());
    }
    QVERIFY(std::equal(bytes.begin(), bytes.end(), source.begin() + (landing % frameBytes)));
    QCOMPARE(image.reader.position, landing + wanted);
}

void TestSacd::dstSeeks_data()
{
    QTest::addColumn<int>("channels");
    QTest::addRow("stereo") << 2;
    QTest::addRow("six channels") << 6;
}

// Seeks to every frame of every DST track, at its start, inside and at its last byte. Quiet frames
// are small, so the proportional first guess overshoots and the back-off has to grow, and several
// frames begin in the sector where a seek lands.
void TestSacd::dstSeeks()
{
    QFETCH(int, channels);
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.areas[1] = dstArea(channels);
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec)));
    const DstMaterial &material = dstMaterial(channels);
    const qint64 frameBytes = qint64(channels) * kFrameBytes;
    for (int t = 0; t < 3; ++t) {
        QVERIFY(image.track(1, t));
        const auto expected = joined(material.dsd, firstFrameOf(kDstTracks, t), kDstTracks[size_t(t)]);
        // Frames are walked from last to first, so each seek moves backwards from where the
        // previous read stopped.
        for (int f = kDstTracks[size_t(t)] - 1; f >= 0; --f) {
            for (const qint64 inFrame : {qint64(0), qint64(333), frameBytes - 1}) {
                const qint64 target = f * frameBytes + inFrame;
                QVERIFY(sacd::seekTrack(image.reader, target));
                QCOMPARE(image.reader.position, target);
                const auto bytes = readSome(image.reader, int(frameBytes));
                // The remaining bytes cap the read. At the last frame's last byte only 1 byte
                // remains.
                const qint64 expectedCount = std::min<qint64>(frameBytes, qint64(expected.size()) - target);
                QCOMPARE(qint64(bytes.size()), expectedCount);
                QVERIFY2(std::equal(bytes.begin(), bytes.end(), expected.begin() + target),
                         qPrintable(QStringLiteral("track %1 frame %2 offset %3").arg(t).arg(f).arg(inFrame)));
            }
        }
        // After the seeks the track still reads to its end and stops there.
        QVERIFY(sacd::seekTrack(image.reader, 0));
        QVERIFY(readAll(image.reader, 7000) == expected);
    }
}

// Time codes that lead nowhere: the seek reads up to the offset from the track's start.
void TestSacd::seekWithoutTimeCodes()
{
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.areas[0] = plainArea(2, {10}, 4);
    // With unusable time codes the reader has to reach each target by reading from the track's
    // start.
    spec.areas[0].brokenTimeCodes = true;
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec)));
    QVERIFY(image.track(0, 0));
    const auto expected = joined(spec.areas[0].frames, 0, 10);
    // The targets go forward, then backward to 100, then to 408 bytes before the end (10 × 9408 −
    // (9 × 9408 + 9000)), where readSome returns fewer than 1000 bytes.
    for (const qint64 target : {qint64(9408 * 6 + 3), qint64(100), qint64(9408 * 9 + 9000)}) {
        QVERIFY(sacd::seekTrack(image.reader, target));
        QCOMPARE(image.reader.position, target);
        const auto bytes = readSome(image.reader, 1000);
        QVERIFY(!bytes.empty());
        QVERIFY(std::equal(bytes.begin(), bytes.end(), expected.begin() + target));
    }
}

void TestSacd::throughReader_data()
{
    QTest::addColumn<int>("pitch");
    QTest::addColumn<int>("dataOffset");
    QTest::addColumn<bool>("readerAtTrack");
    QTest::addRow("2048, Reader from the image's start") << 2048 << 0 << false;
    QTest::addRow("2048, Reader from the track's start") << 2048 << 0 << true;
    QTest::addRow("2064") << 2064 << 12 << false;
    QTest::addRow("2352 with bytes in front") << 2352 << 116 << true;
}

// Sectors read through the read-ahead Reader: whole tracks and seeks give the same bytes as the
// file does, also when the Reader was made at the image's start.
void TestSacd::throughReader()
{
    QFETCH(int, pitch);
    QFETCH(int, dataOffset);
    QFETCH(bool, readerAtTrack);
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.pitch = pitch;
    spec.dataOffset = dataOffset;
    spec.areas[0] = dstArea(2);
    const QString path = writeImage(dir, spec);
    OpenImage image;
    QVERIFY(image.open(path));
    const DstMaterial &material = dstMaterial(2);
    for (int t = 0; t < 3; ++t) {
        QVERIFY(image.track(0, t));
        // With readerAtTrack, the Reader starts at the byte offset of the track's first sector;
        // otherwise it starts at offset 0, far before the track.
        const qint64 start = readerAtTrack ? sacd::Layout{pitch, dataOffset}.offsetOf(image.reader.firstSector) : 0;
        // The empty stop predicate passed here lets the Reader wait without being stopped.
        auto reader = quenlet::readahead::openReader(path, {}, start);
        QVERIFY(reader);
        // Reads now go through the Reader instead of the plain file. The pointer is cleared at the
        // end of the iteration before the unique_ptr frees the Reader.
        image.reader.reader = reader.get();
        const auto expected = joined(material.dsd, firstFrameOf(kDstTracks, t), kDstTracks[size_t(t)]);
        QVERIFY(readAll(image.reader, 4000) == expected);
        // 2 × 4704 × 3 + 1000 = 29224: 1000 bytes into frame 3. Each track has at least 7 frames
        // (65856 bytes), so 20000 bytes are available after it.
        const qint64 target = 2 * kFrameBytes * 3 + 1000;
        QVERIFY(sacd::seekTrack(image.reader, target));
        const auto bytes = readSome(image.reader, 20000);
        QCOMPARE(bytes.size(), size_t(20000));
        QVERIFY(std::equal(bytes.begin(), bytes.end(), expected.begin() + target));
        QVERIFY(!image.reader.stopped);
        image.reader.reader = nullptr;
    }
}

// A Reader whose stop predicate fires while it waits: the track ends and says it was stopped.
void TestSacd::stoppedReader()
{
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.areas[0] = plainArea(2, {3}, 5);
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec)));
    QVERIFY(image.track(0, 0));

    // A pipe that never gives a byte stands for a disk that stalls.
    const QByteArray fifo = dir.filePath(QStringLiteral("stall")).toUtf8();
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // The stop predicate returns true on every call, so the Reader gives up as soon as it would
    // wait.
    auto reader = quenlet::readahead::openReader(QString::fromUtf8(fifo), [](qint64) { return true; }, 0);
    QVERIFY(reader);
    image.reader.reader = reader.get();
    QVERIFY(readSome(image.reader, 9408).empty());
    QVERIFY(image.reader.stopped);
    QVERIFY(image.reader.atEnd);
    // A stopped track reports no file position, the same as a reader that never opened.
    QCOMPARE(image.reader.filePos, qint64(-1));
    image.reader.reader = nullptr;
    // The Reader is destroyed only after the track reader no longer points at it.
    reader.reset();
    // Let the fill thread's open return so it can end.
    const int fd = ::open(fifo.constData(), O_WRONLY);
    // A failed open is tolerated here; only the attempt matters.
    if (fd >= 0)
        ::close(fd);
}

void TestSacd::pastFourGiB_data()
{
    QTest::addColumn<int>("pitch");
    QTest::addColumn<int>("dataOffset");
    QTest::addColumn<quint32>("audioStart");
    // 2200000 × 2048 = 4505600000 and 1900000 × 2352 = 4468800000, both above 2^32 = 4294967296.
    QTest::addRow("2048") << 2048 << 0 << quint32(2200000);
    QTest::addRow("2352") << 2352 << 16 << quint32(1900000);
}

// Audio sectors past 4 GiB (a sparse file): reading and seeking use 64-bit offsets.
void TestSacd::pastFourGiB()
{
    QFETCH(int, pitch);
    QFETCH(int, dataOffset);
    QFETCH(quint32, audioStart);
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.pitch = pitch;
    spec.dataOffset = dataOffset;
    // Gaps are not filled, so the file stays sparse despite its size.
    spec.fillGaps = false;
    spec.areas[0] = dstArea(2);
    spec.areas[0].audioStart = audioStart;
    SacdWritten written;
    const QString path = writeImage(dir, spec, &written);
    QVERIFY(!path.isEmpty());
    QVERIFY(written.fileSize > (qint64(1) << 32));
    OpenImage image;
    QVERIFY(image.open(path));
    QCOMPARE(image.iso.areas[0].trackAreaStart, audioStart);
    const DstMaterial &material = dstMaterial(2);
    QVERIFY(image.track(0, 2));
    const auto expected = joined(material.dsd, 16, 8);
    QVERIFY(readAll(image.reader, 9000) == expected);
    // 2 × 4704 × 5 + 77 = 47117: 77 bytes into frame 5 of track 2.
    const qint64 target = 2 * kFrameBytes * 5 + 77;
    QVERIFY(sacd::seekTrack(image.reader, target));
    const auto bytes = readSome(image.reader, 10000);
    QVERIFY(std::equal(bytes.begin(), bytes.end(), expected.begin() + target));

    // A Reader started at offset 0 has to reach sectors beyond 4 GiB on its own.
    auto reader = quenlet::readahead::openReader(path, {}, 0);
    QVERIFY(reader);
    QVERIFY(image.track(0, 1));
    image.reader.reader = reader.get();
    QVERIFY(readAll(image.reader, 9000) == joined(material.dsd, 7, 9));
    image.reader.reader = nullptr;
}

// An image cut inside a track: the track gives its whole frames up to the cut, then 0.
void TestSacd::truncatedImage()
{
    QTemporaryDir dir;
    SacdImageSpec spec;
    spec.areas[0] = plainArea(2, {10}, 6);
    SacdWritten written;
    const QString path = writeImage(dir, spec, &written);
    OpenImage image;
    QVERIFY(image.open(path));
    // The image was opened first, so its tables are intact. Cutting after the sector where frame 6
    // starts plus one more keeps frames 0–5 whole, while later frames may be cut off.
    QVERIFY(QFile::resize(path, qint64(written.frameSectors[0][6] + 2) * 2048));
    QVERIFY(image.track(0, 0));
    const auto bytes = readAll(image.reader, 5000);
    QVERIFY(image.reader.atEnd);
    // Only whole frames are handed out: at least frames 0–5, and never all 10.
    QCOMPARE(bytes.size() % (2 * kFrameBytes), size_t(0));
    QVERIFY(bytes.size() >= 6 * 2 * size_t(kFrameBytes));
    QVERIFY(bytes.size() < 10 * 2 * size_t(kFrameBytes));
    const auto expected = joined(spec.areas[0].frames, 0, 10);
    QVERIFY(std::equal(bytes.begin(), bytes.end(), expected.begin()));
}

void TestSacd::openTrackRefusals()
{
    QTemporaryDir dir;
    SacdImageSpec spec;
    // The middle track has 0 frames and therefore 0 sectors.
    spec.areas[0] = plainArea(2, {2, 0, 3}, 7);
    OpenImage image;
    QVERIFY(image.open(writeImage(dir, spec)));
    QCOMPARE(image.iso.areas[0].tracks[1].lengthSectors, 0u);
    // Index −1 and index 3 are out of range, track 1 is empty, and area 1 is absent; each is
    // refused.
    QVERIFY(!image.track(0, -1));
    QVERIFY(!image.track(0, 3));
    QVERIFY(!image.track(0, 1));
    QVERIFY(!image.track(1, 0)); // no multichannel area

    // A reader that never opened, and one closed after reading, give nothing and cannot seek.
    sacd::TrackReader fresh;
    // A default-constructed reader reports filePos −1 and 2 channels.
    QCOMPARE(fresh.filePos, qint64(-1));
    QCOMPARE(fresh.channels, 2);
    QVERIFY(readSome(fresh, 100).empty());
    QVERIFY(!sacd::seekTrack(fresh, 0));
    QVERIFY(image.track(0, 2));
    QCOMPARE(readSome(image.reader, 100).size(), size_t(100));
    sacd::closeTrack(image.reader);
    // After closeTrack the reader gives nothing and cannot seek, yet the same object can open
    // another track.
    QVERIFY(readSome(image.reader, 100).empty());
    QVERIFY(!sacd::seekTrack(image.reader, 0));
    QVERIFY(image.track(0, 0));
    QVERIFY(readAll(image.reader, 4096) == joined(spec.areas[0].frames, 0, 2));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSacd)
#include "tst_sacd.moc"
