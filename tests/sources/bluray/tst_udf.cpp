// The UDF reader on images made by mkudffs and genisoimage, and by the test writer for UDF 2.50
// with a metadata partition and for the damage a reader must survive.

#include "tests/sources/bluray/bdwriter.h"
#include "sources/bluray/udf.h"
#include "tests/sources/bluray/udfwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using quenlet::udf::File;

namespace {

// Looks only in the four system directories given, not on PATH, and returns an empty string when
// the tool is in none of them; callers treat empty as "not installed" and skip.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Returns the program's standard output, or "failed: " followed by its standard error when it runs
// past 60 seconds, cannot start, or exits non-zero; callers tell the two apart by the "failed"
// prefix.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Deterministic filler whose bytes depend on position, seed and 2048-byte block, so a read from a
// wrong offset or wrong sector shows up. For example, with seed 0, byte 0 is 0 but byte 2048 is
// (14336 + 1) & 0xFF = 1.
QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed * 13 + (i >> 11)) & 0xFF);
    return bytes;
}

QStringList pathsOf(const QList<File> &files)
{
    QStringList paths;
    for (const File &file : files)
        paths.append(file.path);
    return paths;
}

// Returns a pointer into the given list, valid only while that list lives, or nullptr when no file
// has the path; the first match wins.
const File *findFile(const QList<File> &files, const QString &path)
{
    for (const File &file : files) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

// Flattens a file's spans into (offset, length) pairs so they compare directly with the writer's
// dataSpans.
QList<QPair<qint64, qint64>> spanPairs(const File &file)
{
    QList<QPair<qint64, qint64>> pairs;
    for (const quenlet::ByteSpan &span : file.spans)
        pairs.append({span.offset, span.length});
    return pairs;
}

// Collapses a listing into one comparable string: the reader's error text when nothing is listed,
// otherwise the marker "(listed)", whatever the error text says.
QString listError(const QString &imagePath)
{
    QString error;
    const QList<File> files = quenlet::udf::listFiles(imagePath, &error);
    return files.isEmpty() ? error : QStringLiteral("(listed)");
}

} // namespace

// Lets udftest::Options be used as a data column with addColumn and QFETCH.
Q_DECLARE_METATYPE(udftest::Options)

class TestUdf : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and data row, giving each its own fresh temporary directory.
    void init();

    void mkudffsVolumes_data();
    void mkudffsVolumes();
    void genisoimageFiles();

    void writerLayouts_data();
    void writerLayouts();
    void metadataBlocksMapThroughTheMetadataFile();
    void openFailures_data();
    void openFailures();
    void metadataMapIdentifier_data();
    void metadataMapIdentifier();
    void damagedEntryDropsOnlyThatChild();
    void unrecordedExtentsAreNotSpans();
    void names();
    void depthLimit();
    void fileLimit();
    void addresses();
    void readFileIsCapped();
    void selfListingDirectoriesAreWalkedOnce();
    void directoryCountIsBounded();
    void directoryBytesAreBounded();
    void readsFromMemory();

private:
    // Replaced in init, so the previous row's directory and its images are removed with the old
    // object.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

void TestUdf::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Each row is the extra mkudffs arguments and the expected listError text; every readable volume
// is empty, so it reports "lists no files" rather than an error.
void TestUdf::mkudffsVolumes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const QString empty = QStringLiteral("the image's UDF volume lists no files");
    QTest::addRow("2.01 embedded") << QStringList{QStringLiteral("--ad=inicb")} << empty;
    QTest::addRow("2.01 short") << QStringList{QStringLiteral("--ad=short")} << empty;
    QTest::addRow("2.01 long") << QStringList{QStringLiteral("--ad=long")} << empty;
    QTest::addRow("2.01 file entries") << QStringList{QStringLiteral("--noefe")} << empty;
    QTest::addRow("1.50") << QStringList{QStringLiteral("--udfrev=1.50")} << empty;
    QTest::addRow("1.02") << QStringList{QStringLiteral("--udfrev=1.02")} << empty;
    // With 512-byte blocks the volume is not found by this reader, so this row stops after the
    // error check.
    QTest::addRow("512-byte blocks") << QStringList{QStringLiteral("--blocksize=512")}
                                     << QStringLiteral("no UDF anchor, not a Blu-ray image");
}

// mkudffs formats a plain file without root; it writes no files, so what is checked is the volume
// (anchor, descriptors, partition, file set, root entry) against udfinfo's own account of it.
void TestUdf::mkudffsVolumes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString mkudffs = tool(QStringLiteral("mkudffs"));
    if (mkudffs.isEmpty())
        QSKIP("mkudffs (udftools) is not installed");

    const QString image = path(QStringLiteral("mk.udf"));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An 8 MiB zero-filled file is the device mkudffs formats.
    QVERIFY(file.resize(8 * 1024 * 1024));
    file.close();
    QStringList args{QStringLiteral("--media-type=hd")};
    // The 2048-byte block size is added only when the row does not set its own, so the 512-byte
    // row is not given two block sizes.
    if (!arguments.join(QString()).contains(QStringLiteral("blocksize")))
        args.append(QStringLiteral("--blocksize=2048"));
    const QString made = run(mkudffs, args + arguments + QStringList{image});
    QVERIFY2(!made.startsWith(QStringLiteral("failed")), qPrintable(made));

    QCOMPARE(listError(image), error);
    // Only volumes that opened go on to be checked against udfinfo; the 512-byte row ends here.
    if (error != QStringLiteral("the image's UDF volume lists no files"))
        return;

    const QString info = run(tool(QStringLiteral("udfinfo")), {image});
    // udfinfo's partition-space line gives the partition's start and length in blocks, the values
    // the reader's Volume must agree with.
    const QRegularExpressionMatch space =
        QRegularExpression(QStringLiteral("start=(\\d+), blocks=(\\d+), type=PSPACE")).match(info);
    QVERIFY2(space.hasMatch(), qPrintable(info));
    QFile device(image);
    QVERIFY(device.open(QIODevice::ReadOnly));
    quenlet::udf::Volume volume(&device);
    QString openError;
    QVERIFY(volume.open(&openError));
    QCOMPARE(volume.partitionStart, space.captured(1).toUInt());
    QCOMPARE(volume.partitionLength, space.captured(2).toUInt());
    // -1 means no metadata partition was found, which these rows, all below UDF 2.50, should never
    // have.
    QCOMPARE(volume.metadataFile, -1);
}

// genisoimage writes a UDF 1.02 bridge volume with real files in it.
void TestUdf::genisoimageFiles()
{
    const QString genisoimage = tool(QStringLiteral("genisoimage"));
    if (genisoimage.isEmpty())
        QSKIP("genisoimage is not installed");
    const QString tree = path(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/BDMV/PLAYLIST")));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/BDMV/STREAM")));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/BDMV/CLIPINF")));
    // A one-clip playlist from the Blu-ray test writer, kept as bytes so the copy read back from
    // the image can be compared with it.
    const QByteArray mpls = bdtest::writeMpls(bdtest::simplePlaylist({QStringLiteral("00001")}, 60000, {0}));
    QFile playlist(tree + QStringLiteral("/BDMV/PLAYLIST/00001.mpls"));
    QVERIFY(playlist.open(QIODevice::WriteOnly));
    playlist.write(mpls);
    playlist.close();
    const QString clip = tree + QStringLiteral("/BDMV/STREAM/00001.m2ts");
    // An empty result means the clip was made; any other text is the error, shown by the check.
    const QString made = bdtest::makeM2ts(clip, QStringLiteral("pcm_bluray"));
    QVERIFY2(made.isEmpty(), qPrintable(made));

    const QString image = path(QStringLiteral("g.iso"));
    const QString out = run(genisoimage, {QStringLiteral("-quiet"), QStringLiteral("-udf"), QStringLiteral("-o"), image, tree});
    QVERIFY2(!out.startsWith(QStringLiteral("failed")), qPrintable(out));

    QString error;
    const QList<File> files = quenlet::udf::listFiles(image, &error);
    // An empty error means the bridge volume listed; the later checks need both files present, or
    // findFile would return nullptr.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList paths = pathsOf(files);
    QVERIFY2(paths.contains(QStringLiteral("/BDMV/PLAYLIST/00001.mpls")), qPrintable(paths.join(u' ')));
    QVERIFY(paths.contains(QStringLiteral("/BDMV/STREAM/00001.m2ts")));

    const File *mplsFile = findFile(files, QStringLiteral("/BDMV/PLAYLIST/00001.mpls"));
    QCOMPARE(mplsFile->size, qint64(mpls.size()));
    QCOMPARE(quenlet::udf::readFile(image, *mplsFile), mpls);

    QFile original(clip);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const File *stream = findFile(files, QStringLiteral("/BDMV/STREAM/00001.m2ts"));
    // The whole clip, read back through the listed spans, must equal the file genisoimage was
    // given.
    QCOMPARE(quenlet::udf::readFile(image, *stream), original.readAll());
    const QString address = quenlet::udf::fileAddress(image, *stream);
    // The address is a single subfile range, which fits a file written as one extent.
    QVERIFY(address.startsWith(QStringLiteral("subfile,,start,")));
    // Probing through the address finds the clip's codec only if the range points at the clip's
    // real bytes.
    QCOMPARE(bdtest::probeCodecs(address), QStringLiteral("pcm_bluray"));
}

// The first Options object is changed row by row, so each of its rows keeps the earlier rows'
// settings: for example, the "extended descriptors" row still has three metadata pieces and
// 4096-byte file extents.
void TestUdf::writerLayouts_data()
{
    using udftest::Ads;
    QTest::addColumn<udftest::Options>("options");
    udftest::Options o;
    QTest::addRow("2.50 metadata, extended entries, embedded directories") << o;
    o.metadataPieces = 3;
    o.directoryAds = Ads::Short;
    QTest::addRow("metadata in three pieces, short directory extents") << o;
    o.directoryAds = Ads::Long;
    o.fileAds = Ads::Long;
    o.fileExtentBytes = 4096;
    QTest::addRow("long descriptors, split files") << o;
    o.directoryAds = Ads::Extended;
    o.fileAds = Ads::Extended;
    o.extendedEntries = false;
    QTest::addRow("extended descriptors in file entries") << o;
    udftest::Options plain;
    plain.metadata = false;
    plain.extendedEntries = false;
    QTest::addRow("plain partition, file entries") << plain;
    plain.fileAds = Ads::Embedded;
    QTest::addRow("plain partition, embedded data") << plain;
    // The anchor sits at sector 256, so a descriptor sequence at 257 and a partition at 300 lie
    // after it, and no volume recognition sequence is written.
    udftest::Options late;
    late.vdsSector = 257;
    late.partitionStart = 300;
    late.writeVrs = false;
    QTest::addRow("descriptors after the anchor") << late;
}

void TestUdf::writerLayouts()
{
    QFETCH(udftest::Options, options);
    udftest::Image image;
    const QByteArray mpls = pattern(300, 1);
    const QByteArray clpi = pattern(1500, 2);
    // 3 × 2048 + 100 = 6244 bytes, four blocks, so with 4096-byte extents the stream is split into
    // two pieces.
    const QByteArray m2ts = pattern(3 * 2048 + 100, 3);
    image.addFile(QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), mpls);
    image.addFile(QStringLiteral("/BDMV/CLIPINF/00001.clpi"), clpi);
    image.addFile(QStringLiteral("/BDMV/STREAM/00001.m2ts"), m2ts);
    image.addDir(QStringLiteral("/CERTIFICATE"));
    // Sixty long names make /BDMV/JAR's directory need several blocks; with the three BDMV files
    // that is 63 files, and the empty /CERTIFICATE adds none.
    for (int i = 0; i < 60; ++i) // a directory whose content needs several blocks
        image.addFile(QStringLiteral("/BDMV/JAR/long file name number %1.jar").arg(i), pattern(10, i));
    const QString file = path(QStringLiteral("w.udf"));
    QString error;
    QVERIFY2(image.write(file, options, &error), qPrintable(error));

    const QList<File> files = quenlet::udf::listFiles(file, &error);
    QCOMPARE(files.size(), 63);
    // The listing keeps the order in which files were added, not name order: PLAYLIST comes before
    // CLIPINF.
    QCOMPARE(files[0].path, QStringLiteral("/BDMV/PLAYLIST/00001.mpls"));
    QCOMPARE(files[1].path, QStringLiteral("/BDMV/CLIPINF/00001.clpi"));
    QCOMPARE(files[2].path, QStringLiteral("/BDMV/STREAM/00001.m2ts"));
    QCOMPARE(files[62].path, QStringLiteral("/BDMV/JAR/long file name number 59.jar"));

    const QList<QPair<QString, QByteArray>> contents{{files[0].path, mpls}, {files[1].path, clpi}, {files[2].path, m2ts}};
    for (const auto &[name, bytes] : contents) {
        const File *f = findFile(files, name);
        QCOMPARE(f->size, qint64(bytes.size()));
        // Data fits inside the entry when it is at most 2048 - 176 = 1872 bytes; here the 300- and
        // 1500-byte files qualify, while the 6244-byte stream goes to the extent comparison below.
        if (options.fileAds == udftest::Ads::Embedded && bytes.size() <= 2048 - 176) {
            // Data inside the entry is one span within the entry's sector, and reads whole.
            QCOMPARE(f->spans.size(), 1);
            QCOMPARE(f->spans.first().length, qint64(bytes.size()));
            QCOMPARE(quenlet::udf::readFile(file, *f), bytes);
            continue;
        }
        // Every other layout must report exactly the byte ranges the writer recorded for the
        // file's data.
        QCOMPARE(spanPairs(*f), image.dataSpans(name));
        QCOMPARE(quenlet::udf::readFile(file, *f), bytes);
    }
    // The last JAR file is read back only when it has spans.
    if (!files[62].spans.isEmpty())
        QCOMPARE(quenlet::udf::readFile(file, files[62]), pattern(10, 59));
}

void TestUdf::metadataBlocksMapThroughTheMetadataFile()
{
    udftest::Image image;
    for (int i = 0; i < 20; ++i)
        image.addFile(QStringLiteral("/BDMV/f%1").arg(i), pattern(100, i));
    udftest::Options o;
    // Two metadata pieces with a gap between them, and the partition at sector 400, make
    // sectorOf's mapping visible in its numbers.
    o.metadataPieces = 2;
    o.partitionStart = 400;
    const QString file = path(QStringLiteral("m.udf"));
    QVERIFY(image.write(file, o));

    QFile device(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    quenlet::udf::Volume volume(&device);
    QVERIFY(volume.open(nullptr));
    QCOMPARE(volume.partitionStart, 400u);
    // 0 rather than -1 marks that the volume opened through a metadata partition.
    QCOMPARE(volume.metadataFile, 0);
    QCOMPARE(volume.metadataExtents.size(), 2);
    const auto &first = volume.metadataExtents[0];
    const auto &second = volume.metadataExtents[1];
    // Block counts come from extent lengths in bytes divided by the 2048-byte sector.
    const quint32 firstBlocks = quint32(first.length / 2048);
    // sectorOf walks the pieces in order: a block inside the first piece maps to 400 + position +
    // block, and a later block maps into the second piece, offset by the blocks before it. For
    // example, with a first piece at 10 of three blocks and a second piece at 20, block 2 maps to
    // 412 and block 3 to 420.
    QCOMPARE(volume.sectorOf(0), qint64(400 + first.position));
    QCOMPARE(volume.sectorOf(firstBlocks - 1), qint64(400 + first.position + firstBlocks - 1));
    QCOMPARE(volume.sectorOf(firstBlocks), qint64(400 + second.position));
    // Without the gap, a mapping that ignored the pieces would give the same sectors and pass.
    QVERIFY(second.position > first.position + firstBlocks); // a gap between the pieces
    const quint32 all = firstBlocks + quint32(second.length / 2048);
    QCOMPARE(volume.sectorOf(all - 1), qint64(400 + second.position + (all - 1 - firstBlocks)));
    // A block past the last piece has no sector and yields -1.
    QCOMPARE(volume.sectorOf(all), qint64(-1));
    QCOMPARE(quenlet::udf::listFiles(file).size(), 20);

    // Without a metadata map, blocks are partition sectors.
    udftest::Options plain;
    plain.metadata = false;
    plain.partitionStart = 333;
    // The same image is written again over the same path as a plain partition.
    QVERIFY(image.write(file, plain));
    QFile plainDevice(file);
    QVERIFY(plainDevice.open(QIODevice::ReadOnly));
    quenlet::udf::Volume plainVolume(&plainDevice);
    QVERIFY(plainVolume.open(nullptr));
    QCOMPARE(plainVolume.metadataFile, -1);
    // 333 + 7 = 340: with no metadata map a block is just an offset from the partition start.
    QCOMPARE(plainVolume.sectorOf(7), qint64(340));
    // No bound is applied here: block 1000000 maps to 1000333 whatever the partition's length.
    QCOMPARE(plainVolume.sectorOf(1000000), qint64(1000333));
}

// Each row names one kind of damage applied to a written image and the error listError must then
// give.
void TestUdf::openFailures_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::addRow("missing image") << QStringLiteral("missing") << QStringLiteral("the image could not be opened");
    QTest::addRow("ends a byte before the anchor's end") << QStringLiteral("short")
                                                         << QStringLiteral("no UDF anchor, not a Blu-ray image");
    QTest::addRow("anchor tag wrong") << QStringLiteral("anchor") << QStringLiteral("no UDF anchor, not a Blu-ray image");
    QTest::addRow("partition of no length") << QStringLiteral("partition")
                                            << QStringLiteral("the image has no UDF partition");
    QTest::addRow("metadata file entry broken") << QStringLiteral("metadata")
                                                << QStringLiteral("the UDF metadata file could not be read");
    QTest::addRow("file set broken") << QStringLiteral("fileset")
                                     << QStringLiteral("the UDF file set could not be found");
    QTest::addRow("no files") << QStringLiteral("empty") << QStringLiteral("the image's UDF volume lists no files");
    QTest::addRow("directories only") << QStringLiteral("dirs") << QStringLiteral("the image's UDF volume lists no files");
}

void TestUdf::openFailures()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    udftest::Image image;
    // "dirs" leaves only a directory and "empty" leaves nothing; every other row has one file, so
    // its error comes from the damage alone.
    if (damage == u"dirs")
        image.addDir(QStringLiteral("/BDMV/PLAYLIST"));
    else if (damage != u"empty")
        image.addFile(QStringLiteral("/BDMV/index.bdmv"), pattern(100, 0));
    udftest::Options o;
    const QString file = path(QStringLiteral("f.udf"));
    QVERIFY(image.write(file, o));
    if (damage == u"missing") {
        QVERIFY(QFile::remove(file));
    } else if (damage == u"short") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Cuts the image one byte short of the end of sector 256, where the anchor lies.
        QVERIFY(f.resize(257 * 2048 - 1));
    } else if (damage == u"anchor") {
        // Overwrites the first byte of the anchor's descriptor tag, so the descriptor at sector
        // 256 no longer reads as an anchor.
        QVERIFY(udftest::patch8(file, 256 * 2048, 3));
    } else if (damage == u"partition") {
        // Zeroes the 32-bit field at byte 192 of the descriptor at the sequence's start, the
        // partition length in this row.
        QVERIFY(udftest::patch32(file, qint64(o.vdsSector) * 2048 + 192, 0));
    } else if (damage == u"metadata") {
        // Breaks the tag of the metadata file's entry, so the metadata map cannot be followed.
        QVERIFY(udftest::patch8(file, image.metadataEntryOffset(), 0));
    } else if (damage == u"fileset") {
        // Changes the file set descriptor's tag, so the file set cannot be found.
        QVERIFY(udftest::patch8(file, image.fileSetOffset(), 1));
    }
    QCOMPARE(listError(file), error);
    // Called again with no error pointer: the failure must still return an empty list.
    QVERIFY(quenlet::udf::listFiles(file).isEmpty()); // no error text asked for: no crash either
}

void TestUdf::metadataMapIdentifier_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("lists");
    QTest::addRow("exact") << QByteArray("*UDF Metadata Partition") << true;
    // "*UDF Metadata Partiti" is 21 characters, so the reader compares only that much of the map's
    // identifier: this row's differences lie past it, while the next row's differ at the 21st
    // character.
    QTest::addRow("differs after 21 characters") << QByteArray("*UDF Metadata PartitiXX") << true;
    QTest::addRow("differs at the 21st") << QByteArray("*UDF Metadata PartitX") << false;
    QTest::addRow("sparable map") << QByteArray("*UDF Sparable Partition") << false;
}

void TestUdf::metadataMapIdentifier()
{
    QFETCH(QByteArray, id);
    QFETCH(bool, lists);
    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/index.bdmv"), pattern(100, 0));
    udftest::Options o;
    o.metadataMapId = id;
    const QString file = path(QStringLiteral("id.udf"));
    QVERIFY(image.write(file, o));
    // Read directly, block 0 of the partition is the metadata file's entry, not the file set.
    QCOMPARE(listError(file),
             lists ? QStringLiteral("(listed)") : QStringLiteral("the UDF file set could not be found"));
}

// Runs once with extended file entries and once with plain ones, because the descriptor-length
// field sits at a different offset in each.
void TestUdf::damagedEntryDropsOnlyThatChild()
{
    for (bool extended : {true, false}) {
        udftest::Image image;
        image.addFile(QStringLiteral("/BDMV/a"), pattern(100, 1));
        image.addFile(QStringLiteral("/BDMV/b"), pattern(100, 2));
        image.addFile(QStringLiteral("/BDMV/c"), pattern(100, 3));
        image.addFile(QStringLiteral("/BDMV/d"), pattern(100, 4));
        udftest::Options o;
        o.extendedEntries = extended;
        const QString file = path(QStringLiteral("d.udf"));
        QVERIFY(image.write(file, o));
        // The allocation descriptor length lies at byte 212 of an extended file entry and at byte
        // 172 of a plain one.
        const qint64 lengthField = extended ? 212 : 172;
        // A descriptor area length with its top bit set.
        QVERIFY(udftest::patch32(file, image.entryOffset(QStringLiteral("/BDMV/b")) + lengthField, 0x80000008u));
        // An area that would run past the sector.
        QVERIFY(udftest::patch32(file, image.entryOffset(QStringLiteral("/BDMV/c")) + lengthField, 2048));
        // Not a file entry at all.
        QVERIFY(udftest::patch8(file, image.entryOffset(QStringLiteral("/BDMV/d")), 0));
        // Each damaged child is dropped on its own, and the listing goes on to its siblings, so
        // only /BDMV/a remains.
        QCOMPARE(pathsOf(quenlet::udf::listFiles(file)), QStringList{QStringLiteral("/BDMV/a")});
    }
}

void TestUdf::unrecordedExtentsAreNotSpans()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/f"), pattern(5000, 1));
    // Adds 4096 bytes of allocated but unrecorded space after the file's 5000 recorded bytes.
    image.addUnrecordedTail(QStringLiteral("/BDMV/f"), 4096);
    const QString file = path(QStringLiteral("u.udf"));
    QVERIFY(image.write(file, udftest::Options{}));
    const QList<File> files = quenlet::udf::listFiles(file);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].spans.size(), 1);
    // The unrecorded tail yields no span; the one span covers the 5000 recorded bytes.
    QCOMPARE(files[0].spans[0].length, qint64(5000));
}

void TestUdf::names()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/BD/x"), pattern(10, 1));
    image.addFile(QStringLiteral("/Musik \u2013 K\u00f6ln/y"), pattern(10, 2));
    udftest::Options o;
    // Compression 16 stores each character in two bytes, which the en dash needs; compression 8
    // could not hold it.
    o.nameCompression = 16;
    const QString file = path(QStringLiteral("n.udf"));
    QVERIFY(image.write(file, o));
    QCOMPARE(pathsOf(quenlet::udf::listFiles(file)),
             (QStringList{QStringLiteral("/BD/x"), QStringLiteral("/Musik \u2013 K\u00f6ln/y")}));

    // Identifier 8: one Latin-1 character a byte.
    udftest::Image latin;
    latin.addFile(QStringLiteral("/BDMV/K\u00f6ln"), pattern(10, 1));
    QVERIFY(latin.write(file, udftest::Options{}));
    QCOMPARE(pathsOf(quenlet::udf::listFiles(file)), QStringList{QStringLiteral("/BDMV/K\u00f6ln")});
}

void TestUdf::depthLimit()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/1/2/3/4/5/6/7/8/eight"), pattern(10, 1));
    image.addFile(QStringLiteral("/1/2/3/4/5/6/7/8/9/nine"), pattern(10, 2));
    const QString file = path(QStringLiteral("deep.udf"));
    QVERIFY(image.write(file, udftest::Options{}));
    // A file in a directory eight levels below the root is listed; one in a directory nine levels
    // down is not, so the walk stops past that depth.
    QCOMPARE(pathsOf(quenlet::udf::listFiles(file)), QStringList{QStringLiteral("/1/2/3/4/5/6/7/8/eight")});
}

void TestUdf::fileLimit()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/A/f00000"), pattern(10, 1));
    // Twenty thousand more directory records all point at the same entry, giving 20001 names in
    // one directory.
    for (int i = 1; i <= 20000; ++i)
        image.addLink(QStringLiteral("/A/f%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("/A/f00000"));
    const QString file = path(QStringLiteral("many.udf"));
    udftest::Options o;
    // Short extents let the directory's content span many blocks instead of sitting inside its
    // entry.
    o.directoryAds = udftest::Ads::Short;
    QVERIFY(image.write(file, o));
    const QList<File> files = quenlet::udf::listFiles(file);
    // The listing stops at 20000 files, so the last name, /A/f20000, is dropped.
    QCOMPARE(files.size(), 20000);
    QCOMPARE(files.last().path, QStringLiteral("/A/f19999"));
}

void TestUdf::addresses()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/STREAM/00001.m2ts"), pattern(5000, 1));
    image.addFile(QStringLiteral("/BDMV/STREAM/00002.m2ts"), pattern(1000, 2));
    image.addFile(QStringLiteral("/BDMV/STREAM/empty.m2ts"), QByteArray());
    udftest::Options o;
    o.fileExtentBytes = 4096;
    const QString file = path(QStringLiteral("a.udf"));
    QVERIFY(image.write(file, o));
    const QList<File> files = quenlet::udf::listFiles(file);
    QCOMPARE(files.size(), 3);

    // With 4096-byte extents the 5000-byte file lies in two pieces: 4096 bytes, then 5000 - 4096 =
    // 904.
    const auto spans = image.dataSpans(QStringLiteral("/BDMV/STREAM/00001.m2ts"));
    QCOMPARE(spans.size(), 2);
    // Several pieces become a concat of subfile ranges joined by "|", each ending at start +
    // length and naming the image file.
    QCOMPARE(quenlet::udf::fileAddress(file, files[0]),
             QStringLiteral("concat:subfile,,start,%1,end,%2,,:%5|subfile,,start,%3,end,%4,,:%5")
                 .arg(spans[0].first)
                 .arg(spans[0].first + 4096)
                 .arg(spans[1].first)
                 .arg(spans[1].first + 904)
                 .arg(file));
    const auto one = image.dataSpans(QStringLiteral("/BDMV/STREAM/00002.m2ts"));
    QCOMPARE(quenlet::udf::fileAddress(file, files[1]),
             QStringLiteral("subfile,,start,%1,end,%2,,:%3").arg(one[0].first).arg(one[0].first + 1000).arg(file));
    // A file with no bytes gets no address at all.
    QVERIFY(quenlet::udf::fileAddress(file, files[2]).isEmpty()); // no bytes

    // A size shorter than the extents cuts the last piece; a "|" in the path gives nothing.
    File shorter = files[0];
    // A size of 100 ends inside the first piece, so the address keeps only that piece, cut to 100
    // bytes.
    shorter.size = 100;
    QCOMPARE(quenlet::udf::fileAddress(file, shorter),
             QStringLiteral("subfile,,start,%1,end,%2,,:%3").arg(spans[0].first).arg(spans[0].first + 100).arg(file));
    // "|" separates the concat parts, so an image path containing it cannot be addressed and gives
    // an empty string.
    QVERIFY(quenlet::udf::fileAddress(QStringLiteral("/discs/a|b.iso"), files[1]).isEmpty());

    // What FFmpeg reads through the address is exactly the file, split extents and all.
    const QString clip = path(QStringLiteral("c.m2ts"));
    const QString made = bdtest::makeM2ts(clip, QStringLiteral("ac3"));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    QFile clipFile(clip);
    QVERIFY(clipFile.open(QIODevice::ReadOnly));
    udftest::Image withClip;
    withClip.addFile(QStringLiteral("/BDMV/STREAM/00001.m2ts"), clipFile.readAll());
    // 6144-byte extents make the clip span several pieces, which the next check confirms before
    // probing.
    o.fileExtentBytes = 6144;
    QVERIFY(withClip.write(file, o));
    const QList<File> clipFiles = quenlet::udf::listFiles(file);
    QVERIFY(clipFiles[0].spans.size() > 1);
    QCOMPARE(bdtest::probeCodecs(quenlet::udf::fileAddress(file, clipFiles[0])), QStringLiteral("ac3"));
}

void TestUdf::readFileIsCapped()
{
    udftest::Image image;
    const QByteArray big = pattern(20 * 1024 * 1024, 5);
    image.addFile(QStringLiteral("/BDMV/big"), big);
    udftest::Options o;
    // 8 MiB extents put the 20 MiB file into three pieces.
    o.fileExtentBytes = 8 * 1024 * 1024;
    const QString file = path(QStringLiteral("big.udf"));
    QVERIFY(image.write(file, o));
    const QList<File> files = quenlet::udf::listFiles(file);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].size, qint64(big.size()));
    const QByteArray read = quenlet::udf::readFile(file, files[0]);
    // readFile returns at most 16 MiB (16777216 bytes), the file's first bytes, however large the
    // file is.
    QCOMPARE(read.size(), qsizetype(16777216));
    QVERIFY(read == big.left(16777216));
    // A missing image reads as an empty array.
    QVERIFY(quenlet::udf::readFile(path(QStringLiteral("gone.udf")), files[0]).isEmpty());
}

// A damaged image whose directories list themselves and each other: every directory is walked
// once, so the listing ends at once with each file listed once.
void TestUdf::selfListingDirectoriesAreWalkedOnce()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/L/f"), pattern(10, 1));
    image.addFile(QStringLiteral("/L/M/g"), pattern(10, 2));
    // Three links lead back to /L and one to the root, so each directory is reachable from several
    // places, including from inside itself.
    image.addLink(QStringLiteral("/L/again"), QStringLiteral("/L"));
    image.addLink(QStringLiteral("/L/more"), QStringLiteral("/L"));
    image.addLink(QStringLiteral("/L/M/up"), QStringLiteral("/L"));
    image.addLink(QStringLiteral("/L/M/root"), QStringLiteral("/"));
    const QString file = path(QStringLiteral("loop.udf"));
    QVERIFY(image.write(file, udftest::Options{}));
    // Only the two real files appear, each once and in walk order; the links, being directories,
    // add no names.
    QCOMPARE(pathsOf(quenlet::udf::listFiles(file)), (QStringList{QStringLiteral("/L/f"), QStringLiteral("/L/M/g")}));
}

void TestUdf::directoryCountIsBounded()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/f"), pattern(10, 1));
    // Four more subdirectories than the bound, each holding one link to /f.
    const int dirs = quenlet::udf::kMaxDirectories + 4;
    for (int i = 0; i < dirs; ++i)
        image.addLink(QStringLiteral("/d%1/f").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("/f"));
    const QString file = path(QStringLiteral("dirs.udf"));
    udftest::Options o;
    o.directoryAds = udftest::Ads::Short;
    QVERIFY(image.write(file, o));
    const QList<File> files = quenlet::udf::listFiles(file);
    // The root and the first subdirectories up to the bound: the root's own file and one each.
    QCOMPARE(files.size(), quenlet::udf::kMaxDirectories);
    QCOMPARE(files.last().path,
             QStringLiteral("/d%1/f").arg(quenlet::udf::kMaxDirectories - 2, 5, 10, QLatin1Char('0')));
}

void TestUdf::directoryBytesAreBounded()
{
    // Five directories whose entries claim 16 MiB of content each (zeros after the first block):
    // the fifth lies past the bound of one listing and is not read.
    udftest::Image image;
    for (int i = 1; i <= 5; ++i) {
        // Each directory's entry claims 16 MiB of content; the files inside are tiny, so the
        // padding alone uses up the listing's byte budget.
        image.addDir(QStringLiteral("/D%1").arg(i), 16 * 1024 * 1024);
        image.addFile(QStringLiteral("/D%1/f").arg(i), pattern(10, i));
    }
    const QString file = path(QStringLiteral("pad.udf"));
    udftest::Options o;
    // A plain partition, with no metadata map.
    o.metadata = false;
    QVERIFY(image.write(file, o));
    // The byte budget lets four 16 MiB directories be read but not a fifth, so /D5/f is missing.
    QCOMPARE(pathsOf(quenlet::udf::listFiles(file)),
             (QStringList{QStringLiteral("/D1/f"), QStringLiteral("/D2/f"), QStringLiteral("/D3/f"),
                          QStringLiteral("/D4/f")}));
}

void TestUdf::readsFromMemory()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/a"), pattern(3000, 1));
    const QString file = path(QStringLiteral("mem.udf"));
    QVERIFY(image.write(file, udftest::Options{}));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    // The whole image in a QBuffer: listFilesOn and readFileOn work on any open device and must
    // give the same results as the path-based calls.
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const QList<File> files = quenlet::udf::listFilesOn(buffer);
    QCOMPARE(files.size(), 1);
    QCOMPARE(quenlet::udf::readFileOn(buffer, files[0]), pattern(3000, 1));
}

// A test runner with no GUI; the moc include after it is needed because TestUdf, with Q_OBJECT, is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestUdf)
#include "tst_udf.moc"
