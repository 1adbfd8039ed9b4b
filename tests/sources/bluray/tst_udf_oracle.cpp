// The UDF reader beside an outside one: libudfread (the reader libbluray opens disc images with)
// lists and reads the same images, made by the test writer in each of its layouts and by
// genisoimage, and must find the same files, sizes, bytes and first blocks. On a Blu-ray image,
// libbluray (reading through libudfread) and the disc reader agree on playlist lengths and chapters.

#include "sources/bluray/bluray.h"
#include "sources/bluray/udf.h"
#include "tests/sources/bluray/bdwriter.h"
#include "tests/sources/bluray/libblurayplaylists.h"
#include "tests/sources/bluray/udfwriter.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <udfread/udfread.h>
}

using quenlet::udf::File;

namespace {

struct OracleFile
{
    qint64 size = 0;
    QByteArray bytes;
    quint32 firstBlock = 0; // absolute block of the file's first byte; 0 for data inside its entry
};

// Every regular file of the image as libudfread sees it, by path; false when it cannot open it.
bool readWithLibudfread(const QString &imagePath, QMap<QString, OracleFile> &files)
{
    udfread *udf = udfread_init();
    if (!udf)
        return false;
    if (udfread_open(udf, QFile::encodeName(imagePath).constData()) < 0) {
        udfread_close(udf);
        return false;
    }
    std::function<void(const QString &)> walk = [&](const QString &dir) {
        UDFDIR *d = udfread_opendir(udf, dir.isEmpty() ? "/" : dir.toUtf8().constData());
        if (!d)
            return;
        udfread_dirent entry;
        while (udfread_readdir(d, &entry)) {
            const QString name = QString::fromUtf8(entry.d_name);
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            const QString path = dir + QLatin1Char('/') + name;
            if (entry.d_type == UDF_DT_DIR) {
                walk(path);
                continue;
            }
            UDFFILE *f = udfread_file_open(udf, path.toUtf8().constData());
            if (!f)
                continue;
            OracleFile file;
            file.size = udfread_file_size(f);
            file.firstBlock = udfread_file_lba(f, 0);
            file.bytes.resize(qsizetype(file.size));
            qint64 got = 0;
            while (got < file.size) {
                const ssize_t n = udfread_file_read(f, file.bytes.data() + got, size_t(file.size - got));
                if (n <= 0)
                    break;
                got += n;
            }
            file.bytes.truncate(qsizetype(got));
            udfread_file_close(f);
            files.insert(path, file);
        }
        udfread_closedir(d);
    };
    walk(QString());
    udfread_close(udf);
    return true;
}

QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 11 + seed * 5 + (i >> 9)) & 0xFF);
    return bytes;
}

// The files every image holds: Blu-ray structure names, a file over several blocks, a directory
// whose listing needs several blocks, and names beyond Latin-1.
QMap<QString, QByteArray> content()
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("/BDMV/index.bdmv"), pattern(120, 1));
    files.insert(QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), pattern(300, 2));
    files.insert(QStringLiteral("/BDMV/CLIPINF/00001.clpi"), pattern(1500, 3));
    files.insert(QStringLiteral("/BDMV/STREAM/00001.m2ts"), pattern(5 * 2048 + 100, 4));
    files.insert(QStringLiteral("/BDMV/META/DL/Δίσκος ένα.xml"), pattern(64, 5));
    for (int i = 0; i < 40; ++i)
        files.insert(QStringLiteral("/BDMV/JAR/long file name number %1.jar").arg(i), pattern(10 + i, i));
    return files;
}

} // namespace

Q_DECLARE_METATYPE(udftest::Options)

class TestUdfOracle : public QObject
{
    Q_OBJECT

private slots:
    void writerImages_data();
    void writerImages();
    void genisoimageImage();
    void blurayImageThroughLibbluray();

private:
    void compare(const QString &imagePath, const QMap<QString, QByteArray> &expected, bool oracleReads);
};

void TestUdfOracle::compare(const QString &imagePath, const QMap<QString, QByteArray> &expected, bool oracleReads)
{
    QString error;
    const QList<File> ours = quenlet::udf::listFiles(imagePath, &error);
    QVERIFY2(!ours.isEmpty(), qPrintable(error));
    QStringList ourPaths;
    for (const File &file : ours)
        ourPaths.append(file.path);
    ourPaths.sort();
    QCOMPARE(ourPaths, QStringList(expected.keys()));

    QMap<QString, OracleFile> theirs;
    if (!oracleReads) {
        // Outside what libudfread reads: the written content is the judge.
        for (const File &file : ours) {
            QVERIFY2(file.size == expected.value(file.path).size(), qPrintable(file.path));
            QVERIFY2(quenlet::udf::readFile(imagePath, file) == expected.value(file.path), qPrintable(file.path));
        }
        return;
    }
    QVERIFY(readWithLibudfread(imagePath, theirs));
    QCOMPARE(ourPaths, theirs.keys());
    for (const File &file : ours) {
        const OracleFile &other = theirs.value(file.path);
        QVERIFY2(file.size == other.size, qPrintable(file.path));
        QVERIFY2(other.bytes == expected.value(file.path), qPrintable(file.path));
        QVERIFY2(quenlet::udf::readFile(imagePath, file) == other.bytes, qPrintable(file.path));
        if (file.spans.isEmpty())
            continue;
        // Data inside the entry starts within the entry's sector, not at a block of its own.
        if (file.spans.first().offset % quenlet::udf::kBlockSize == 0)
            QVERIFY2(file.spans.first().offset == qint64(other.firstBlock) * quenlet::udf::kBlockSize,
                     qPrintable(file.path));
    }
}

// Layouts libudfread does not read (extended allocation descriptors, a metadata file in several
// pieces, no volume recognition sequence) are still listed and read against what was written.
void TestUdfOracle::writerImages_data()
{
    using udftest::Ads;
    QTest::addColumn<udftest::Options>("options");
    QTest::addColumn<bool>("oracleReads");
    udftest::Options o;
    QTest::addRow("2.50 metadata, extended entries, embedded directories") << o << true;
    o.directoryAds = Ads::Short;
    QTest::addRow("2.50 metadata, short directory extents") << o << true;
    o.directoryAds = Ads::Long;
    o.fileAds = Ads::Long;
    o.fileExtentBytes = 4096;
    QTest::addRow("long descriptors, split files") << o << true;
    o.directoryAds = Ads::Extended;
    o.fileAds = Ads::Extended;
    o.extendedEntries = false;
    QTest::addRow("extended descriptors in file entries") << o << false;
    udftest::Options pieces;
    pieces.metadataPieces = 3;
    pieces.directoryAds = Ads::Short;
    QTest::addRow("metadata in three pieces") << pieces << false;
    udftest::Options plain;
    plain.metadata = false;
    plain.extendedEntries = false;
    QTest::addRow("plain partition, file entries") << plain << true;
    plain.fileAds = Ads::Embedded;
    QTest::addRow("plain partition, embedded data") << plain << true;
    udftest::Options late;
    late.vdsSector = 257;
    late.partitionStart = 300;
    late.writeVrs = false;
    QTest::addRow("descriptors after the anchor, no recognition sequence") << late << false;
    udftest::Options wide;
    wide.nameCompression = 16;
    QTest::addRow("16-bit names") << wide << true;
}

void TestUdfOracle::writerImages()
{
    QFETCH(udftest::Options, options);
    QFETCH(bool, oracleReads);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QMap<QString, QByteArray> files = content();
    udftest::Image image;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        image.addFile(it.key(), it.value());
    image.addDir(QStringLiteral("/CERTIFICATE"));
    const QString path = dir.filePath(QStringLiteral("w.udf"));
    QString error;
    QVERIFY2(image.write(path, options, &error), qPrintable(error));
    compare(path, files, oracleReads);
}

// genisoimage's UDF 1.02 bridge.
void TestUdfOracle::genisoimageImage()
{
    const QString genisoimage = QStandardPaths::findExecutable(QStringLiteral("genisoimage"));
    if (genisoimage.isEmpty())
        QSKIP("genisoimage is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QMap<QString, QByteArray> files = content();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString target = dir.filePath(QStringLiteral("tree") + it.key());
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    const QString path = dir.filePath(QStringLiteral("g.iso"));
    QProcess process;
    process.start(genisoimage, {QStringLiteral("-quiet"), QStringLiteral("-udf"), QStringLiteral("-input-charset"),
                                QStringLiteral("utf-8"), QStringLiteral("-o"), path, dir.filePath(QStringLiteral("tree"))});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    compare(path, files, true);
}

// A Blu-ray image of the test writers: two record playlists over their own clips and a short one.
// For every playlist the disc reader lists, libbluray gives the same length (to the millisecond)
// and as many chapters as the reader has tracks.
void TestUdfOracle::blurayImageThroughLibbluray()
{
    using namespace bdtest;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto even = [](const QString &clip, qint64 lengthMs, int tracks) {
        QList<qint64> marks;
        for (int i = 0; i < tracks; ++i)
            marks.append(i * (lengthMs / tracks));
        return writeMpls(simplePlaylist({clip}, lengthMs, marks));
    };
    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/index.bdmv"), "INDX0200");
    image.addFile(QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), even(QStringLiteral("00001"), 2400000, 10));
    image.addFile(QStringLiteral("/BDMV/PLAYLIST/00801.mpls"), even(QStringLiteral("00002"), 1800000, 6));
    image.addFile(QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), even(QStringLiteral("00001"), 60000, 2));
    image.addFile(QStringLiteral("/BDMV/CLIPINF/00001.clpi"), writeClpi({{ClipAudio{0x80, 3, 1}}}));
    image.addFile(QStringLiteral("/BDMV/CLIPINF/00002.clpi"), writeClpi({{ClipAudio{0x80, 6, 4}}}));
    image.addSparseFile(QStringLiteral("/BDMV/STREAM/00001.m2ts"), 192 * 1000);
    image.addSparseFile(QStringLiteral("/BDMV/STREAM/00002.m2ts"), 192 * 1000);
    const QString path = dir.filePath(QStringLiteral("disc.iso"));
    QVERIFY(image.write(path, udftest::Options()));

    const bluray::Disc disc = bluray::readDisc(path);
    QVERIFY2(disc.error.isEmpty(), qPrintable(disc.error));
    QVERIFY(!disc.streams.isEmpty());

    QStringList seen;
    QList<int> numbers;
    for (const bluray::Stream &stream : disc.streams) {
        if (!seen.contains(stream.playlist)) {
            seen.append(stream.playlist);
            numbers.append(stream.playlist.toInt());
        }
    }
    QList<LibblurayPlaylist> theirs;
    QVERIFY(libblurayPlaylists(path, numbers, theirs));
    for (const bluray::Stream &stream : disc.streams) {
        const LibblurayPlaylist &other = theirs.at(seen.indexOf(stream.playlist));
        QVERIFY2(stream.durationMs == other.lengthMs,
                 qPrintable(QStringLiteral("%1: %2 ms, libbluray %3 ms").arg(stream.playlist).arg(stream.durationMs).arg(other.lengthMs)));
        QVERIFY2(stream.tracks.size() == other.chapters, qPrintable(stream.playlist));
    }
    QCOMPARE(seen, (QStringList{QStringLiteral("00800"), QStringLiteral("00801")}));
}

QTEST_GUILESS_MAIN(TestUdfOracle)
#include "tst_udf_oracle.moc"
