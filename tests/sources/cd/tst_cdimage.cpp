/*
 * Checks the CD-image readers: whether a raw image passes as audio, which table file belongs to an
 * image, how cue, ccd and mds tables become tracks, and how tracks() and tocOfImage() weigh a
 * table against the image's size. Each data-driven test pairs a _data method that builds rows with
 * a body that writes one file into a directory from fresh() and compares one reader's answer.
 * Tracks are compared as {number, start sector, length in sectors}, with 2352-byte sectors.
 * realImage needs ffmpeg to render real audio.
 */
#include "tests/sources/cd/cdwriter.h"
#include "tests/sources/corehelpers.h"
#include "sources/cd/cdimage.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace cd = quenlet::cdimage;
using cd::Track;

namespace {

// 300 sectors of 2352 bytes, four seconds at 75 sectors a second; rows check exactly this size and
// one byte either side of it.
constexpr qint64 kMinImage = 705600;

} // namespace

class TestCdImage : public QObject
{
    Q_OBJECT

private slots:
    void audioImageTests_data();
    void audioImageTests();
    void findingTheTable();
    void cueTables_data();
    void cueTables();
    void ccdTables_data();
    void ccdTables();
    void mdsTables_data();
    void mdsTables();
    void tracksAgainstTheImage();
    void realImage();

private:
    // Each call makes a new temporary directory; holding its owner in m_dirs keeps QTemporaryDir
    // from removing it until the test object is destroyed.
    QString fresh()
    {
        m_dirs.append(std::make_shared<QTemporaryDir>());
        return m_dirs.last()->path();
    }
    QList<std::shared_ptr<QTemporaryDir>> m_dirs;
};

void TestCdImage::audioImageTests_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("audio");

    QByteArray sound = testing::patternBytes(0, kMinImage);
    QTest::addRow("sound") << sound << true;
    QTest::addRow("one byte short") << sound.left(kMinImage - 1) << false;
    QTest::addRow("one byte long") << sound + QByteArray(1, 'x') << false;
    // 100 bytes past a whole number of sectors, so it is rejected though it is longer than the
    // passing image.
    QTest::addRow("not whole sectors") << testing::patternBytes(0, kMinImage + 100) << false;
    // An image of silence is not taken as audio.
    QTest::addRow("silence") << QByteArray(kMinImage, '\0') << false;

    // Sound only outside the three sampled stretches (at 0.2, 0.5 and 0.8 of the size, 8 sectors each).
    QByteArray outside(kMinImage, '\0');
    // A stretch starts at its fraction of the size rounded down to a sector: 0.5 × 705600 = 352800
    // (sector 150), so the middle stretch ends at 371615 and 371616 is the first byte after it;
    // bytes 0 to 63 lie before the 0.2 stretch at 141120.
    outside.replace(0, 64, QByteArray(64, 'x'));
    outside.replace(qint64(kMinImage * 0.5) / 2352 * 2352 + 18816, 100, QByteArray(100, 'x'));
    QTest::addRow("sound outside the samples") << outside << false;
    QByteArray inside(kMinImage, '\0');
    // 0.8 × 705600 = 564480 (sector 240), plus 8 × 2352 − 1 = 18815, is 583295, the last byte of
    // the last stretch; one nonzero byte there counts as sound.
    inside[qint64(kMinImage * 0.8) / 2352 * 2352 + 18815] = 1;
    QTest::addRow("one byte at the end of the last sample") << inside << true;

    QByteArray data = sound;
    // The 12-byte sync pattern that opens a raw data sector marks the image as data.
    data.replace(0, 12, QByteArray::fromHex("00ffffffffffffffffffff00"));
    QTest::addRow("raw data sectors") << data << false;
    // Where sector 16's ISO 9660 identifier sits: 16 × 2048 + 1 in 2048-byte sectors, and 16 ×
    // 2352 + 16 + 1 or 16 × 2352 + 24 + 1 after a 16- or 24-byte raw sector header.
    for (const qint64 at : {qint64(32769), qint64(37649), qint64(37657)}) {
        QByteArray iso = sound;
        iso.replace(at, 5, "CD001");
        QTest::addRow("ISO identifier at %lld", at) << iso << false;
    }
}

void TestCdImage::audioImageTests()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, audio);
    const QString path = QDir(fresh()).filePath(QStringLiteral("disc.bin"));
    QVERIFY(testing::writeFile(path, image));
    QCOMPARE(cd::isAudioCdImage(path), audio);
}

void TestCdImage::findingTheTable()
{
    const QByteArray image(kMinImage, 'x');
    {
        const QDir dir(fresh());
        QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("Disc.bin")), image));
        QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("disc.CUE")), "FILE \"Disc.bin\" BINARY\n"));
        QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("Disc.mds")), "x"));
        // A same-stem .mds wins though its content is only "x"; sidecarFile matches stem and
        // extension regardless of case ("disc.CUE" for "Disc.bin") and answers empty when no such
        // file exists.
        QCOMPARE(cd::tableFile(dir.filePath(QStringLiteral("Disc.bin"))), dir.filePath(QStringLiteral("Disc.mds")));
        QCOMPARE(cd::sidecarFile(dir.filePath(QStringLiteral("Disc.bin")), QStringLiteral("cue")),
                 dir.filePath(QStringLiteral("disc.CUE")));
        QCOMPARE(cd::sidecarFile(dir.filePath(QStringLiteral("Disc.bin")), QStringLiteral("ccd")), QString());
    }
    {
        const QDir dir(fresh());
        QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("Disc.bin")), image));
        // A sheet with another stem counts when its FILE line names the image, even in different
        // case.
        QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("Other.cue")),
                                   "REM x\r\nFILE \"DISC.BIN\" BINARY\r\n  TRACK 01 AUDIO\r\n"));
        QCOMPARE(cd::tableFile(dir.filePath(QStringLiteral("Disc.bin"))), dir.filePath(QStringLiteral("Other.cue")));
    }
    {
        const QDir dir(fresh());
        QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("Disc.bin")), image));
        // The FILE line after 8192 bytes of padding is not found, so there is no table and
        // tocOfImage returns zeros.
        QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("Far.cue")),
                                   QByteArray(8192, ' ') + "FILE \"Disc.bin\" BINARY\n"));
        QCOMPARE(cd::tableFile(dir.filePath(QStringLiteral("Disc.bin"))), QString());
        QCOMPARE(cd::readTable(dir.filePath(QStringLiteral("Disc.bin"))), QList<Track>{});
        const cd::Toc toc = cd::tocOfImage(dir.filePath(QStringLiteral("Disc.bin")));
        QCOMPARE(toc.firstTrack, 0);
        QCOMPARE(toc.leadOut, qint64(0));
        QVERIFY(toc.offsets.isEmpty());
    }
}

void TestCdImage::cueTables_data()
{
    QTest::addColumn<QByteArray>("sheet");
    QTest::addColumn<qint64>("imageBytes");
    QTest::addColumn<QList<Track>>("expected");

    const qint64 image = 30000 * 2352;
    // Track 1 runs to track 2's INDEX 01 at 04:00:00 = 4 × 60 × 75 = 18000, so the INDEX 00 pregap
    // stays in track 1; track 2 ends at the image's 30000 sectors.
    QTest::addRow("pregap of track 2") << QByteArray("FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                     "  TRACK 02 AUDIO\n    INDEX 00 03:58:10\n    INDEX 01 04:00:00\n")
                                       << image << QList<Track>{{1, 0, 18000}, {2, 18000, 12000}};
    // The data track is dropped; PREGAP does not move track 2 from 01:00:00 = 4500, and track 3 at
    // 9000 takes the remaining 21000 sectors.
    QTest::addRow("data track first") << QByteArray("FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                                    "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 01:00:00\n"
                                                    "TRACK 03 AUDIO\nINDEX 01 02:00:00\n")
                                      << image << QList<Track>{{2, 4500, 4500}, {3, 9000, 21000}};
    // Unpadded 0:2:0 is two seconds, 150 sectors, and the track keeps that start.
    QTest::addRow("CRLF, BOM, lower case, tabs")
        << QByteArray("\xEF\xBB\xBFrem GENRE x\r\nfile \"a.bin\" binary\r\n\ttrack 1 audio\r\n\t\tindex 01 0:2:0\r\n")
        << image << QList<Track>{{1, 150, 30000 - 150}};
    const QString utf16Text = QStringLiteral("TRACK 01 AUDIO\nINDEX 01 00:01:00\n");
    // A UTF-16 byte-order mark before the text's code units; with no FILE line the track is still
    // read, from 00:01:00 = 75.
    const QByteArray utf16 = QByteArray("\xFF\xFE")
                             + QByteArray(reinterpret_cast<const char *>(utf16Text.utf16()), utf16Text.size() * 2);
    QTest::addRow("UTF-16 sheet") << utf16 << image << QList<Track>{{1, 75, 30000 - 75}};
    QTest::addRow("index without a track") << QByteArray("INDEX 01 00:00:00\n") << image << QList<Track>{};
    // An overflowing minutes field yields start 0, so the one track spans the image.
    QTest::addRow("absurd time") << QByteArray("TRACK 01 AUDIO\nINDEX 01 99999999999999999999:00:00\n") << image
                                 << QList<Track>{{1, 0, 30000}};
}

// The image size in bytes gives the last track's end: 30000 × 2352 bytes are 30000 sectors.
void TestCdImage::cueTables()
{
    QFETCH(QByteArray, sheet);
    QFETCH(qint64, imageBytes);
    QFETCH(QList<Track>, expected);
    const QString path = QDir(fresh()).filePath(QStringLiteral("t.cue"));
    QVERIFY(testing::writeFile(path, sheet));
    QCOMPARE(cd::readCue(path, imageBytes), expected);
}

void TestCdImage::ccdTables_data()
{
    QTest::addColumn<QList<testing::CcdEntry>>("entries");
    QTest::addColumn<QList<Track>>("expected");

    // A2's PLBA 200000 is the lead-out and the A0/A1 points differ in hex case; track t starts at
    // (t − 1) × 15000 and the last runs to 200000 − 11 × 15000 = 35000.
    QList<testing::CcdEntry> twelve{{QStringLiteral("0xa0"), 0}, {QStringLiteral("0xA1"), 0}, {QStringLiteral("0xa2"), 200000}};
    QList<Track> tracks;
    for (int t = 1; t <= 12; ++t) {
        twelve.append({QString::number(t), (t - 1) * 15000});
        tracks.append({t, (t - 1) * 15000, t < 12 ? 15000 : 200000 - 11 * 15000});
    }
    QTest::addRow("twelve tracks") << twelve << tracks;
    QList<testing::CcdEntry> noLeadOut = twelve;
    // Index 2 is the 0xa2 entry; without a lead-out the reader returns no tracks.
    noLeadOut.removeAt(2);
    QTest::addRow("no lead-out") << noLeadOut << QList<Track>{};
    // Points may be hex in either case or decimal (162 is 0xA2); tracks come back in number order
    // with lengths 500 − 0 and 900 − 500.
    QTest::addRow("hex track points, out of order")
        << QList<testing::CcdEntry>{{QStringLiteral("0x02"), 500}, {QStringLiteral("0X01"), 0}, {QStringLiteral("162"), 900}}
        << QList<Track>{{1, 0, 500}, {2, 500, 400}};
}

void TestCdImage::ccdTables()
{
    QFETCH(QList<testing::CcdEntry>, entries);
    QFETCH(QList<Track>, expected);
    const QString path = QDir(fresh()).filePath(QStringLiteral("t.ccd"));
    QVERIFY(testing::writeFile(path, testing::makeCcd(entries)));
    QCOMPARE(cd::readCcd(path), expected);
}

void TestCdImage::mdsTables_data()
{
    QTest::addColumn<QByteArray>("mds");
    QTest::addColumn<QList<Track>>("expected");

    // Indices 0 to 2 are A0, A1 and the lead-out at 40000, 3 to 5 are tracks 1 to 3; each length
    // runs to the next start.
    const QList<testing::MdsEntry> good{{0xA0, 0}, {0xA1, 0}, {0xA2, 40000}, {1, 0}, {2, 12000}, {3, 25000}};
    QTest::addRow("three tracks") << testing::makeMds(good)
                                  << QList<Track>{{1, 0, 12000}, {2, 12000, 13000}, {3, 25000, 15000}};
    QList<testing::MdsEntry> disagreeing = good;
    // Index 4 is track 2; its start field 12001 disagrees with its address 12000, so that block is
    // dropped and track 1 runs on to 25000.
    disagreeing[4].startField = 12001;
    QTest::addRow("a block whose start disagrees") << testing::makeMds(disagreeing)
                                                   << QList<Track>{{1, 0, 25000}, {3, 25000, 15000}};
    QList<testing::MdsEntry> noLeadOut = good;
    noLeadOut.removeAt(2);
    QTest::addRow("no lead-out") << testing::makeMds(noLeadOut) << QList<Track>{};
    QTest::addRow("not a descriptor") << QByteArray("MEDIA DESCRIPTOX").append(testing::makeMds(good).mid(16))
                                      << QList<Track>{};
    QByteArray badSession = testing::makeMds(good);
    // Offset 80 holds the session block's position, 88 in a good file.
    testing::patchLe(badSession, 80, 0xFFFFFFF0u, 4);
    QTest::addRow("session past the data") << badSession << QList<Track>{};
    // 83 bytes end inside the 4-byte field at 80.
    QTest::addRow("cut short") << testing::makeMds(good).left(83) << QList<Track>{};
}

void TestCdImage::mdsTables()
{
    QFETCH(QByteArray, mds);
    QFETCH(QList<Track>, expected);
    const QString path = QDir(fresh()).filePath(QStringLiteral("t.mds"));
    QVERIFY(testing::writeFile(path, mds));
    QCOMPARE(cd::readMds(path), expected);
}

void TestCdImage::tracksAgainstTheImage()
{
    const QDir dir(fresh());
    const QString image = dir.filePath(QStringLiteral("d.img"));
    QVERIFY(testing::writeFile(image, QByteArray(1000 * 2352, 'x')));

    // First track at 150: tracks() counts from it, the table of contents keeps the table's starts.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("d.ccd")),
                               testing::makeCcd({{QStringLiteral("1"), 150}, {QStringLiteral("2"), 650},
                                                 {QStringLiteral("0xa2"), 1150}})));
    // tracks() shifts every start down by track 1's 150, so lead-out 1150 becomes 1000 and exactly
    // meets the image's end; tocOfImage keeps the table's numbers.
    QCOMPARE(cd::tracks(image), (QList<Track>{{1, 0, 500}, {2, 500, 500}}));
    cd::Toc toc = cd::tocOfImage(image);
    QCOMPARE(toc.firstTrack, 1);
    QCOMPARE(toc.lastTrack, 2);
    QCOMPARE(toc.leadOut, qint64(1150));
    QCOMPARE(toc.offsets, (QList<qint64>{150, 650}));

    // One sector past the image's end: no tracks, though the table of contents still answers.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("d.ccd")),
                               testing::makeCcd({{QStringLiteral("1"), 0}, {QStringLiteral("0xa2"), 1001}})));
    QCOMPARE(cd::tracks(image), QList<Track>{});
    toc = cd::tocOfImage(image);
    QCOMPARE(toc.leadOut, qint64(1001));
    QCOMPARE(toc.offsets, QList<qint64>{0});
}

void TestCdImage::realImage()
{
    // Three tones rendered as headerless 16-bit stereo at 44100 Hz, cut at sector boundaries.
    const QDir dir(fresh());
    QByteArray image;
    const QList<int> seconds{2, 3, 1};
    for (int i = 0; i < seconds.size(); ++i) {
        const QString part = dir.filePath(QStringLiteral("part%1.raw").arg(i));
        QVERIFY(testing::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2")
                                        .arg(300 + 200 * i)
                                        .arg(seconds.at(i)),
                                    QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-f"),
                                    QStringLiteral("s16le"), part}));
        image += testing::readFile(part);
    }
    // 44100 Hz 16-bit stereo is 176400 bytes a second, 75 sectors of 2352, so 2 + 3 + 1 seconds
    // are exactly 450 sectors.
    QCOMPARE(image.size(), qint64(6 * 75 * 2352));
    const QString bin = dir.filePath(QStringLiteral("Tones (live).bin"));
    QVERIFY(testing::writeFile(bin, image));
    // The sheet's stem differs from the image's and its FILE name differs in case; INDEX 00 is
    // ignored, so track 2 starts at 00:02:00 = 150 and track 3 at 375 takes the last 75 sectors.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("tones.cue")),
                               "PERFORMER \"Someone\"\nFILE \"tones (LIVE).bin\" BINARY\n"
                               "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n    INDEX 00 00:01:74\n    INDEX 01 00:02:00\n"
                               "  TRACK 03 AUDIO\n    INDEX 01 00:05:00\n"));
    QVERIFY(cd::isAudioCdImage(bin));
    QCOMPARE(cd::tableFile(bin), dir.filePath(QStringLiteral("tones.cue")));
    QCOMPARE(cd::tracks(bin), (QList<Track>{{1, 0, 150}, {2, 150, 225}, {3, 375, 75}}));
}

QTEST_GUILESS_MAIN(TestCdImage)
#include "tst_cdimage.moc"
