/*
 * Tests the ISO 9660 reader's `filesInDirectory`, `readDirectory` and `readSectors` on three kinds
 * of image: ones that xorriso and genisoimage made through `makeIso`, a UDF-only image that
 * mkudffs made, and byte arrays built by hand from `isoSkeleton`, `isoRecord` and `putSector`.
 * Each image is read through a `QFile` or a `QBuffer`. The checks cover listed names and their
 * order, each entry's sector and size, and that unusable or cut-short structures give empty lists.
 */
#include "tests/sources/dvd/dvdwriter.h"
#include "sources/dvd/iso9660.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace dvdtest;
using quenlet::iso9660::Entry;
namespace iso = quenlet::iso9660;

class TstIso9660 final : public QObject
{
    Q_OBJECT

private:
    // Holds the images the tests write; each tool row gets its own file name.
    QTemporaryDir dir_;

    // Keeps only the names, in the order the reader returned them, so whole listings compare in
    // one `QCOMPARE`.
    static QStringList names(const QList<Entry> &entries)
    {
        QStringList out;
        for (const Entry &e : entries)
            out << e.name;
        return out;
    }

private slots:
    void imagesOfRealTools_data()
    {
        // The tool travels as an int and is cast back to `Tool` in the test.
        QTest::addColumn<int>("tool");
        QTest::addRow("xorriso") << int(Tool::Xorriso);
        QTest::addRow("genisoimage") << int(Tool::Genisoimage);
    }

    // The listing of an image the tools made: every file found where its bytes really are.
    void imagesOfRealTools()
    {
        QFETCH(int, tool);
        // The files are listed out of order to test the sorting. The sizes sit on and around
        // sector edges: 6144 is three whole sectors, 4097 is one byte past two, and 3000 ends
        // mid-sector.
        const QList<File> files{
            {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), QByteArray(6144, 'a')},
            {QStringLiteral("AUDIO_TS/ATS_01_0.IFO"), QByteArray(3000, 'i')},
            {QStringLiteral("AUDIO_TS/ATS_01_2.AOB"), QByteArray(4097, 'b')},
            {QStringLiteral("AUDIO_TS/INNER/X.BIN"), QByteArray(10, 'x')},
            {QStringLiteral("VIDEO_TS/VTS_01_0.IFO"), QByteArray(2048, 'v')},
        };
        const QString image = dir_.filePath(QStringLiteral("tools%1.iso").arg(tool));
        // `makeIso` gives empty text on success, so a failure shows its error text in the
        // comparison.
        QCOMPARE(makeIso(image, files, Tool(tool)), QString());
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadOnly));

        const QList<Entry> audio = iso::filesInDirectory(f, QStringLiteral("AUDIO_TS"));
        // Sorted, version suffixes gone, the inner directory left out.
        QCOMPARE(names(audio), QStringList({QStringLiteral("ATS_01_0.IFO"), QStringLiteral("ATS_01_1.AOB"),
                                            QStringLiteral("ATS_01_2.AOB")}));
        for (const Entry &e : audio) {
            QVERIFY(!e.directory);
            const File *source = nullptr;
            // Finds the source file by its full path, so each listed entry is checked against the
            // bytes that were written for it.
            for (const File &file : files) {
                if (file.path == QStringLiteral("AUDIO_TS/") + e.name)
                    source = &file;
            }
            QVERIFY(source);
            QCOMPARE(e.size, source->bytes.size());
            // An entry's data starts at `sector * 2048`; reading exactly `e.size` bytes there must
            // give the source bytes back.
            QVERIFY(f.seek(e.sector * 2048));
            QCOMPARE(f.read(e.size), source->bytes);
        }
        // The lookup is given the name in lower case and must still find `VIDEO_TS`.
        QCOMPARE(names(iso::filesInDirectory(f, QStringLiteral("video_ts"))),
                 QStringList{QStringLiteral("VTS_01_0.IFO")});
        // A directory that is not on the image gives an empty list rather than an error.
        QVERIFY(iso::filesInDirectory(f, QStringLiteral("BDMV")).isEmpty());
        // The root's own listing holds "." and ".." as \0 and \1, then the two directories.
        const QByteArray pvd = iso::readSectors(f, 16, 1);
        // The root's directory record starts at byte 156 of the primary volume descriptor. Its
        // extent location is at 158 and its data length at 166, each read as the little-endian
        // half of a both-endian field.
        const qint64 rootSector = qFromLittleEndian<quint32>(pvd.constData() + 158);
        const qint64 rootLength = qFromLittleEndian<quint32>(pvd.constData() + 166);
        const QList<Entry> root = iso::readDirectory(f, rootSector, rootLength);
        // `readDirectory` lists raw records: unlike `filesInDirectory`, it keeps the dot entries
        // and directories and leaves names as they are.
        QCOMPARE(names(root), QStringList({QString(QChar(0)), QString(QChar(1)), QStringLiteral("AUDIO_TS"),
                                           QStringLiteral("VIDEO_TS")}));
        QVERIFY(root.at(2).directory);
    }

    // A UDF-only image has no "CD001" in sector 16.
    void udfOnlyImageListsNothing()
    {
        // A 4 MiB zero-filled file is made first; mkudffs then formats it in place.
        const QString image = dir_.filePath(QStringLiteral("udf.img"));
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(4 * 1024 * 1024));
        }
        QProcess p;
        p.start(QStringLiteral("mkudffs"), {QStringLiteral("-b"), QStringLiteral("2048"),
                                            QStringLiteral("--media-type=hd"), image});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Sector 16 holds the UDF "BEA01" descriptor at byte 1 instead of "CD001", so the reader
        // finds no ISO directory tree.
        QCOMPARE(iso::readSectors(f, 16, 1).mid(1, 5), QByteArray("BEA01"));
        QVERIFY(iso::filesInDirectory(f, QStringLiteral("AUDIO_TS")).isEmpty());
    }

    // Hand-made directories for what the tools never write.
    void oddDirectories()
    {
        // Root at 20; AUDIO_TS (in lower case) at 22, two sectors: the first sector's tail unused.
        QByteArray root = isoRecord(QByteArray(1, '\0'), 20, 2048, true) + isoRecord(QByteArray(1, '\1'), 20, 2048, true)
            + isoRecord("audio_ts", 22, 4096, true) + isoRecord("AUDIO_TS", 40, 2048, true);
        // A 64-sector image whose root is at sector 20, 2048 bytes long. The lower-case `audio_ts`
        // at 22 comes before `AUDIO_TS` at 40, so `WRONG.AOB` must never appear.
        QByteArray image = isoSkeleton(64, 20, 2048);
        putSector(image, 20, root);
        // The directory's first sector holds only its "\0" entry, two files and a record with an
        // empty name; the rest of that sector is zeros.
        QByteArray first = isoRecord(QByteArray(1, '\0'), 22, 4096, true) + isoRecord("ATS_01_2.AOB;1", 50, 100, false)
            + isoRecord("ATS_01_1.AOB;1", 31, 200, false) + isoRecord(";1", 32, 5, false);
        // The second sector holds another `ATS_01_1.AOB`, a lower-case file without a version, and
        // a subdirectory that must be left out.
        QByteArray second = isoRecord("ATS_01_1.AOB;1", 30, 300, false) + isoRecord("ats_01_0.ifo", 33, 2048, false)
            + isoRecord("SUB", 34, 2048, true);
        putSector(image, 22, first);
        putSector(image, 23, second);
        putSector(image, 40, isoRecord("WRONG.AOB", 60, 1, false));

        QBuffer device(&image);
        QVERIFY(device.open(QIODevice::ReadOnly));
        const QList<Entry> files = iso::filesInDirectory(device, QStringLiteral("AUDIO_TS"));
        // The first matching directory in disc order wins; the empty name is skipped; the sector
        // tail is skipped; equal names come in sector order; upper case before lower case.
        QCOMPARE(names(files), QStringList({QStringLiteral("ATS_01_1.AOB"), QStringLiteral("ATS_01_1.AOB"),
                                            QStringLiteral("ATS_01_2.AOB"), QStringLiteral("ats_01_0.ifo")}));
        // The sector-30 copy sorts first even though it sits in the directory's second sector, so
        // ties are ordered by sector and not by where the record sits.
        QCOMPARE(files.at(0).sector, 30);
        QCOMPARE(files.at(0).size, 300);
        QCOMPARE(files.at(1).sector, 31);
        QCOMPARE(files.at(2).sector, 50);
    }

    void directorySizes_data()
    {
        // Directory lengths around the reader's limit: 64 sectors, which is 131072 bytes, is the
        // largest that is read.
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("read");
        QTest::addRow("zero") << qint64(0) << false;
        QTest::addRow("one byte") << qint64(1) << true;
        QTest::addRow("64 sectors") << qint64(64 * 2048) << true;
        QTest::addRow("64 sectors and a byte") << qint64(64 * 2048 + 1) << false;
        QTest::addRow("65 sectors") << qint64(65 * 2048) << false;
    }

    void directorySizes()
    {
        QFETCH(qint64, length);
        QFETCH(bool, read);
        QByteArray image(100 * 2048, '\0');
        // One record sits at the extent's first sector, and another at its 64th (10 + 63), which
        // only a full 64-sector length reaches.
        putSector(image, 10, isoRecord("A.AOB", 1, 1, false));
        putSector(image, 10 + 63, isoRecord("LAST.AOB", 2, 2, false));
        QBuffer device(&image);
        QVERIFY(device.open(QIODevice::ReadOnly));
        // Zero bytes, or anything over 64 sectors, must give nothing. Even one byte reads the
        // first sector's record.
        const QList<Entry> entries = iso::readDirectory(device, 10, length);
        QCOMPARE(!entries.isEmpty(), read);
        if (length == 64 * 2048)
            QCOMPARE(names(entries), QStringList({QStringLiteral("A.AOB"), QStringLiteral("LAST.AOB")}));
    }

    void brokenRecords()
    {
        // A record whose length runs past the extent ends the walk; what came before stays.
        QByteArray dirBytes = isoRecord("A.AOB", 1, 1, false);
        for (int i = 0; i < 8; ++i) {
            QByteArray filler = isoRecord("F" + QByteArray::number(i), 3, 3, false);
            // The length byte is overwritten and the record padded to match, so the next record
            // starts right after it.
            filler[0] = char(i < 7 ? 250 : 200);
            filler.resize(uchar(filler[0]), '\0');
            dirBytes += filler;
        }
        QByteArray tail = isoRecord("B.AOB", 2, 2, false);
        tail[0] = char(100); // 1988 + 100 runs past the sector
        dirBytes += tail;
        QByteArray image(40 * 2048, '\0');
        image.replace(39 * 2048, dirBytes.size(), dirBytes);
        QBuffer device(&image);
        QVERIFY(device.open(QIODevice::ReadOnly));
        const QList<Entry> walked = iso::readDirectory(device, 39, 2048);
        // A.AOB plus F0 to F7 make 9 entries; B.AOB is dropped.
        QCOMPARE(walked.size(), 9);
        QCOMPARE(walked.last().name, QStringLiteral("F7"));
        // A descriptor that is cut short, or a root at sector 0, lists nothing.
        QByteArray cut = isoSkeleton(17, 20, 2048).left(16 * 2048 + 100);
        QBuffer cutDevice(&cut);
        QVERIFY(cutDevice.open(QIODevice::ReadOnly));
        QVERIFY(iso::filesInDirectory(cutDevice, QStringLiteral("AUDIO_TS")).isEmpty());
        QByteArray zeroRoot = isoSkeleton(30, 0, 2048);
        QBuffer zeroDevice(&zeroRoot);
        QVERIFY(zeroDevice.open(QIODevice::ReadOnly));
        QVERIFY(iso::filesInDirectory(zeroDevice, QStringLiteral("AUDIO_TS")).isEmpty());
        // Sectors past the end: short or empty.
        QCOMPARE(iso::readSectors(device, 39, 4).size(), 2048);
        // Sector 1000 is byte 2048000, past the buffer's end, and `QBuffer` warns about that seek.
        QTest::ignoreMessage(QtWarningMsg, "QBuffer::seek: Invalid pos: 2048000");
        QVERIFY(iso::readSectors(device, 1000, 1).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstIso9660)
#include "tst_iso9660.moc"
