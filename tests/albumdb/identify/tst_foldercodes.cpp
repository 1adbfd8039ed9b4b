// Codes of a record read from its folder (SACD image, cue sheets, FLAC tags, rip notes in CP1252 and
// UTF-8) and the medium of a badge; the folder evidence readers: files still arriving or half
// written, the first audio file's tag, tracklist lengths and the order of a folder's tracks.

#include "albumdb/identify/foldercodes.h"
#include "albumdb/identify/folderevidence.h"
#include "sacdwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace Qt::StringLiterals;

namespace {

// Starts the program and waits up to 60 s for it. The result is true only when the program ran to
// a normal exit with code 0, so a program that cannot start, crashes, or is still running after
// the wait gives false.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Truncates any earlier content and is true only when every byte was written. The parent folder
// must already exist, because QFile does not create it.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A short FLAC file made by FFmpeg, with tags set by metaflac.
bool makeFlac(const QString &path, const QStringList &tags = {})
{
    // FFmpeg's lavfi sine source gives 0.2 s of a 440 Hz tone encoded as FLAC, and -y overwrites
    // an existing file of that name.
    if (!run(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                           u"sine=frequency=440:duration=0.2"_s, u"-c:a"_s, u"flac"_s, path}))
        return false;
    QStringList args;
    for (const QString &t : tags)
        args << u"--set-tag="_s + t;
    // Each tag becomes one --set-tag=NAME=VALUE argument, followed by the path. With no tags
    // metaflac is not run at all, and the plain FFmpeg file counts as success.
    return tags.isEmpty() || run(u"metaflac"_s, args << path);
}

// Sets the modification time to `seconds` before now. A negative value dates the file into the
// future, for example -7200 gives two hours ahead. The file has to be open for setFileTime, so it
// is opened ReadWrite.
bool age(const QString &path, qint64 seconds)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
           && f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime);
}

// A 16-bit mono 44.1 kHz WAV of `seconds`, its samples given by the function (0 = silence).
QByteArray wav(int seconds, const std::function<qint16(int)> &sample)
{
    // One sample per 1/44100 s and two bytes per sample, so 6 seconds gives 264600 samples and
    // 529200 data bytes.
    const int n = 44100 * seconds;
    QByteArray data(n * 2, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        const qint16 s = sample(i);
        // Samples are stored little-endian, low byte first, as PCM WAV expects.
        data[2 * i] = char(s & 0xff);
        data[2 * i + 1] = char((s >> 8) & 0xff);
    }
    QByteArray h;
    // The two lambdas append little-endian 32-bit and 16-bit fields to the header.
    const auto u32 = [&h](quint32 v) { for (int k = 0; k < 4; ++k) h.append(char((v >> (8 * k)) & 0xff)); };
    const auto u16 = [&h](quint16 v) { h.append(char(v & 0xff)); h.append(char(v >> 8)); };
    h.append("RIFF");
    // The RIFF size counts everything after this field. That is "WAVE" (4) + the fmt header and
    // body (8 + 16) + the data header (8), which makes 36 plus the data.
    u32(quint32(36 + data.size()));
    h.append("WAVEfmt ");
    // A 16-byte fmt body, with format 1 (PCM) and 1 channel on the next two lines.
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    // The byte rate is 44100 × 2 = 88200, the block is 2 bytes, and samples are 16 bits.
    u32(88200);
    u16(2);
    u16(16);
    h.append("data");
    u32(quint32(data.size()));
    return h + data;
}

qint16 tone(int i)
{
    // The values run from 1000 to 2999 and are never zero, so only the spans a caller sets to 0
    // are silent. For example, i = 100 gives 1000 + 3700 % 2000 = 2700.
    return qint16(1000 + (i * 37) % 2000);
}

QByteArray noise(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    // A linear congruential sequence that can be repeated for a given seed. Each case passes its
    // own seed.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte of the state with its low bit forced on. Every byte is odd and never zero,
        // so noise can never be mistaken for zeroed or unwritten data.
        b[i] = char((x >> 24) | 1);
    }
    return b;
}

QString writeSacd(const QString &path, const std::string &album, const std::string &disc)
{
    // One present two-channel area with one track. Only the album and disc catalogue strings vary
    // between callers, and an empty `disc` leaves the disc catalogue empty.
    sacdtest::SacdImageSpec spec;
    spec.areas[0].present = true;
    spec.areas[0].channels = 2;
    spec.areas[0].tracks = {sacdtest::SacdTrackSpec{2, "One", "Someone"}};
    spec.areas[0].frames = sacdtest::dsdFrames(2, 2, 7);
    spec.albumTitle = "Album";
    spec.albumArtist = "Someone";
    spec.albumCatalog = album;
    spec.discCatalog = disc;
    QString error;
    // Success gives an empty string, so callers can check isEmpty with QVERIFY2 and print the
    // error text when the check fails.
    return sacdtest::writeSacdImage(path, spec, nullptr, &error) ? QString() : error;
}

} // namespace

class TestFolderCodes : public QObject
{
    Q_OBJECT

private slots:
    void badges_data();
    void badges();
    void cueSheets_data();
    void cueSheets();
    void textFiles_data();
    void textFiles();
    void flacTags();
    void sacdImage();
    void unfinished();
    void silenceIsNotAGap();
    void tracklist_data();
    void tracklist();
    void trackOrder_data();
    void trackOrder();
};

void TestFolderCodes::badges_data()
{
    QTest::addColumn<QString>("badge");
    QTest::addColumn<int>("medium");
    // Case and surrounding spaces are ignored ("sacd" and " SACD " both give 4). Sample rates such
    // as 96 and 192 kHz give 3, while 44.1 and 48.5 kHz give 2. A kHz badge with no number
    // ("abckHz") also gives 2. Lossy formats give 1, and Vinyl and the empty badge give 0.
    const QList<std::pair<QString, int>> rows = {
        {u"sacd"_s, 4},   {u" SACD "_s, 4},  {u"DSD64"_s, 3},    {u"DSD 128"_s, 3}, {u"DVD-Audio"_s, 5},
        {u"Blu-ray"_s, 6}, {u"96kHz"_s, 3},   {u"192 kHz"_s, 3},  {u"44.1kHz"_s, 2}, {u"48.5 kHz"_s, 2},
        {u"FLAC"_s, 2},   {u"cd"_s, 2},      {u"ogg"_s, 1},      {u"MP3"_s, 1},     {u"Vinyl"_s, 0},
        {QString(), 0},   {u"abckHz"_s, 2},
    };
    // An empty badge cannot name a row, so it is listed as "(empty)".
    for (const auto &[badge, medium] : rows)
        QTest::newRow(qPrintable(badge.isEmpty() ? u"(empty)"_s : badge)) << badge << medium;
}

void TestFolderCodes::badges()
{
    QFETCH(QString, badge);
    QFETCH(int, medium);
    QCOMPARE(mediumOfBadge(badge), medium);
}

void TestFolderCodes::cueSheets_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("barcode");
    // The first sheet's all-zero CATALOG is passed over and the second sheet answers. Seven digits
    // give nothing. A 15-digit catalogue, written in lowercase after leading spaces, gives its
    // first 14 digits.
    QTest::newRow("zeros then digits") << QByteArray("CATALOG 0000000000000\r\nTITLE \"x\"\r\n")
                                       << QByteArray("REM x\nCATALOG 5012345678900\n") << u"5012345678900"_s;
    QTest::newRow("seven digits") << QByteArray("CATALOG 1234567\n") << QByteArray() << QString();
    QTest::newRow("fifteen digits") << QByteArray("  catalog 123456789012345\n") << QByteArray()
                                    << u"12345678901234"_s;
}

void TestFolderCodes::cueSheets()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, barcode);
    QTemporaryDir dir;
    QVERIFY(writeBytes(dir.filePath(u"a.cue"_s), first));
    // A row with no second sheet writes only a.cue.
    if (!second.isEmpty())
        QVERIFY(writeBytes(dir.filePath(u"b.cue"_s), second));
    // A hidden sheet is never read.
    QVERIFY(writeBytes(dir.filePath(u".0.cue"_s), "CATALOG 9999999999999\n"));
    QCOMPARE(folderBarcode(dir.path()), barcode);
}

void TestFolderCodes::textFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("barcode");
    QTest::addColumn<QString>("catalogue");
    // Digits split by spaces give no barcode. The CP1252 row is not valid UTF-8 yet still yields
    // both codes. A catalogue made only of digits, an all-zero barcode and a .md file all give
    // nothing.
    QTest::newRow("split digits") << u"rip.nfo"_s << QByteArray("EAN: 5 012345 678900\n") << QString() << QString();
    QTest::newRow("digits together, utf-8") << u"rip.txt"_s << QByteArray("Künstler\nUPC: 012345678905\n")
                                            << u"012345678905"_s << QString();
    QTest::newRow("cp1252") << u"notes.log"_s
                            << QByteArray("K\xfcnstler \x96 Caf\xe9\r\nBarcode ..... 4006381333931\r\n"
                                          "Catalogue: AB-1234\r\n")
                            << u"4006381333931"_s << u"AB-1234"_s;
    QTest::newRow("catalogue of digits only") << u"x.info"_s << QByteArray("Cat. No.: 123456\n") << QString()
                                              << QString();
    QTest::newRow("zeros barcode") << u"z.txt"_s << QByteArray("barcode 00000000\n") << QString() << QString();
    QTest::newRow("other suffix") << u"x.md"_s << QByteArray("barcode 12345678\n") << QString() << QString();
}

void TestFolderCodes::textFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, barcode);
    QFETCH(QString, catalogue);
    QTemporaryDir dir;
    QVERIFY(writeBytes(dir.filePath(name), bytes));
    // The second argument picks the kind of code, going by the expected columns: 1 for the barcode
    // and 0 for the catalogue. The folder holds only this text file, so the folder-wide lookups
    // must agree with it.
    QCOMPARE(codeFromTextFiles(dir.path(), 1), barcode);
    QCOMPARE(codeFromTextFiles(dir.path(), 0), catalogue);
    QCOMPARE(folderBarcode(dir.path()), barcode);
    QCOMPARE(catalogNumberOf(dir.path()), catalogue);
}

void TestFolderCodes::flacTags()
{
    QTemporaryDir dir;
    // Only the first audio file by name is read.
    QVERIFY(makeFlac(dir.filePath(u"01.flac"_s), {u"BARCODE= 0724384960650 "_s}));
    QVERIFY(makeFlac(dir.filePath(u"02.flac"_s), {u"CATALOGNUMBER=XYZ-123"_s}));
    QVERIFY(writeBytes(dir.filePath(u"info.txt"_s), "Catalogue: AB-1234\n"));
    QCOMPARE(tagFromAudioFiles(dir.path(), u"BARCODE"_s), u"0724384960650"_s);
    // 02.flac carries this tag but is not the first file by name, so nothing is found.
    QCOMPARE(tagFromAudioFiles(dir.path(), u"CATALOGNUMBER"_s), QString());
    // With no catalogue tag in 01.flac, the catalogue number falls back to info.txt.
    QCOMPARE(catalogNumberOf(dir.path()), u"AB-1234"_s);
    QCOMPARE(folderBarcode(dir.path()), u"0724384960650"_s);
    // A cue sheet comes before the tag.
    QVERIFY(writeBytes(dir.filePath(u"disc.cue"_s), "CATALOG 5012345678900\n"));
    // The same folder now has a cue sheet, and its CATALOG replaces the FLAC tag as the barcode.
    QCOMPARE(folderBarcode(dir.path()), u"5012345678900"_s);

    QTemporaryDir tagged;
    QVERIFY(makeFlac(tagged.filePath(u"a.flac"_s), {u"CATALOGNUMBER=SICP-1234"_s}));
    QCOMPARE(catalogNumberOf(tagged.path()), u"SICP-1234"_s);
    QTemporaryDir empty;
    QCOMPARE(tagFromAudioFiles(empty.path(), u"BARCODE"_s), QString());
    // A folder that does not exist gives an empty result, just like an empty folder.
    QCOMPARE(tagFromAudioFiles(empty.filePath(u"missing"_s), u"BARCODE"_s), QString());
}

void TestFolderCodes::sacdImage()
{
    QTemporaryDir dir;
    // The image holds only an album catalogue. It answers for all three lookups, ahead of the cue
    // sheet written next to it.
    QString error = writeSacd(dir.filePath(u"disc.iso"_s), "4988005123456", "");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(writeBytes(dir.filePath(u"a.cue"_s), "CATALOG 5012345678900\n"));
    QCOMPARE(sacdImageCatalogue(dir.path()), u"4988005123456"_s);
    QCOMPARE(folderBarcode(dir.path()), u"4988005123456"_s);
    QCOMPARE(catalogNumberOf(dir.path()), u"4988005123456"_s);

    QTemporaryDir both;
    // When the image has a disc catalogue as well, sacdImageCatalogue gives the disc one, while
    // folderBarcode still takes the album catalogue.
    error = writeSacd(both.filePath(u"disc.iso"_s), "4988005123456", "SICP 1234");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(sacdImageCatalogue(both.path()), u"SICP 1234"_s);
    QCOMPARE(folderBarcode(both.path()), u"4988005123456"_s);

    // Not an SACD image: nothing from it, the cue sheet answers.
    QTemporaryDir other;
    // 64 KiB of 'x' under an .iso name, which is not read as an SACD image.
    QVERIFY(writeBytes(other.filePath(u"disc.iso"_s), QByteArray(64 * 1024, 'x')));
    QVERIFY(writeBytes(other.filePath(u"a.cue"_s), "CATALOG 5012345678900\n"));
    QCOMPARE(sacdImageCatalogue(other.path()), QString());
    QCOMPARE(folderBarcode(other.path()), u"5012345678900"_s);
}

void TestFolderCodes::unfinished()
{
    // 3 × 24 × 3600 = 259200 s.
    const qint64 days3 = 3 * 24 * 3600;
    // `held` is the expected return value. `culprit` says whether the out-parameter is set to
    // t.flac's absolute path or left as it was.
    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> make; // makes "t.flac" in the folder
        int probes;
        bool held;
        bool culprit;
    };
    // A file touched just now is held but names no culprit. Future-dated and old noise files are
    // not held. An old sparse 4 MiB file and an old file with a zeroed 4096-byte block are held
    // and named. With 0 probes the zeroed block goes unseen. An old 20000-byte file of zeros is
    // not held.
    const QList<Case> cases = {
        {"touched now", [](const QString &p) { return writeBytes(p, noise(50000, 1)); }, 4, true, false},
        {"dated 2 hours ahead",
         [](const QString &p) { return writeBytes(p, noise(50000, 2)) && age(p, -7200); }, 4, false, false},
        {"3 days old", [&](const QString &p) { return writeBytes(p, noise(50000, 3)) && age(p, days3); }, 4, false,
         false},
        {"sparse",
         [&](const QString &p) { return run(u"truncate"_s, {u"-s"_s, u"4M"_s, p}) && age(p, days3); }, 4, true,
         true},
        {"zeroed middle block",
         [&](const QString &p) {
             QByteArray b = noise(40000, 4);
             // Overwrites bytes 20000 to 24095 of the 40000 noise bytes with zeros, so the file
             // has data on both sides of the zeroed block.
             b.replace(20000, 4096, QByteArray(4096, '\0'));
             return writeBytes(p, b) && age(p, days3);
         },
         4, true, true},
        {"zeroed middle, no probes",
         [&](const QString &p) {
             QByteArray b = noise(40000, 5);
             b.replace(20000, 4096, QByteArray(4096, '\0'));
             return writeBytes(p, b) && age(p, days3);
         },
         0, false, false},
        {"small zero file never probed",
         [&](const QString &p) { return writeBytes(p, QByteArray(20000, '\0')) && age(p, days3); }, 4, false, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"t.flac"_s);
        // On failure the case name is printed.
        QVERIFY2(c.make(file), c.name);
        // Not audio: never looked at, even when fresh.
        QVERIFY(writeBytes(dir.filePath(u"notes.txt"_s), "x"));
        // A marker value, so the test can tell whether unfinishedFile wrote the culprit or left it
        // alone.
        QString culprit = u"given"_s;
        QCOMPARE(unfinishedFile(dir.path(), c.probes, &culprit), c.held);
        QCOMPARE(culprit, c.culprit ? QFileInfo(file).absoluteFilePath() : u"given"_s);
    }
}

void TestFolderCodes::silenceIsNotAGap()
{
    const qint64 days3 = 3 * 24 * 3600;
    QTemporaryDir dir;
    // 2 s of digital silence at the middle of a complete 6 s WAV.
    const QString complete = dir.filePath(u"complete.wav"_s);
    // Samples 88200 to 176399 are zero, which is seconds 2 to 4 of 6, with tone on both sides. A
    // file like this is not held.
    QVERIFY(writeBytes(complete, wav(6, [](int i) { return i >= 2 * 44100 && i < 4 * 44100 ? qint16(0) : tone(i); })));
    QVERIFY(age(complete, days3));
    QString culprit;
    QVERIFY(!unfinishedFile(dir.path(), 4, &culprit));
    QVERIFY(culprit.isEmpty());

    // A WAV zero-filled from its middle to its end is held.
    QTemporaryDir second;
    const QString unfilled = second.filePath(u"unfilled.wav"_s);
    // Zero from sample 3 × 44100 − 100 = 132200 to the end, which is just under the last three of
    // the six seconds.
    QVERIFY(writeBytes(unfilled, wav(6, [](int i) { return i >= 3 * 44100 - 100 ? qint16(0) : tone(i); })));
    QVERIFY(age(unfilled, days3));
    QVERIFY(unfinishedFile(second.path(), 4, &culprit));
    QCOMPARE(culprit, QFileInfo(unfilled).absoluteFilePath());

    // A preallocated WAV whose tail is a hole is held by the allocation test; one whose hole sits in
    // the middle with music after it (silence stored as a hole) is not.
    QTemporaryDir holes;
    const QString tailHole = holes.filePath(u"tail.wav"_s);
    {
        QFile f(tailHole);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(wav(1, tone)) > 0);
        QVERIFY(f.resize(8 << 20));
    }
    QVERIFY(age(tailHole, days3));
    culprit.clear();
    QVERIFY(unfinishedFile(holes.path(), 4, &culprit));
    QCOMPARE(culprit, QFileInfo(tailHole).absoluteFilePath());

    QTemporaryDir middle;
    const QString middleHole = middle.filePath(u"middle.wav"_s);
    {
        QFile f(middleHole);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(wav(1, tone)) > 0);
        // Seeks to 8 MiB and writes 64 KiB of noise. The span between the WAV's end and 8 MiB is
        // never written, so real data lies after the gap.
        QVERIFY(f.seek(8 << 20));
        QVERIFY(f.write(noise(1 << 16, 9)) > 0);
    }
    QVERIFY(age(middleHole, days3));
    culprit.clear();
    // Not held, even though a large unwritten gap sits in the middle.
    QVERIFY(!unfinishedFile(middle.path(), 4, &culprit));
}

void TestFolderCodes::tracklist_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QList<int>>("lengths");
    // "3:05" gives 3 × 60 + 5 = 185 and "1:02:03" gives 3600 + 120 + 3 = 3723. A zero or missing
    // time anywhere empties the whole list, and so does a four-part time. A non-number minutes
    // part still leaves the 30 seconds. Anything that is not a non-empty JSON array gives nothing.
    QTest::newRow("m:ss and h:mm:ss") << uR"([{"time":"3:05"},{"time":"1:02:03"}])"_s << QList<int>{185, 3723};
    QTest::newRow("zero time") << uR"([{"time":"3:05"},{"time":"2:00"},{"time":"0:00"}])"_s << QList<int>{};
    QTest::newRow("missing time") << uR"([{"time":"3:05"},{"time":"2:00"},{"title":"x"}])"_s << QList<int>{};
    QTest::newRow("four parts") << uR"([{"time":"1:2:3:4"}])"_s << QList<int>{};
    QTest::newRow("not a number part") << uR"([{"time":"x:30"}])"_s << QList<int>{30};
    QTest::newRow("not an array") << uR"({"time":"3:05"})"_s << QList<int>{};
    QTest::newRow("malformed") << u"[{"_s << QList<int>{};
    QTest::newRow("empty array") << u"[]"_s << QList<int>{};
}

void TestFolderCodes::tracklist()
{
    QFETCH(QString, json);
    QFETCH(QList<int>, lengths);
    QCOMPARE(parseTracklist(json), lengths);
}

void TestFolderCodes::trackOrder_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<int>>("releaseLengths");
    QTest::addColumn<QList<int>>("order");
    // `order` gives, for each folder track, the index of the matching release track, or -1.
    const QStringList four{u"Blue River"_s, u"Night Train"_s, u"Golden Hour"_s, u"Paper Moon"_s};
    const QList<int> rel{200, 180, 300, 240};
    // Titles and lengths both match the release with positions 0 and 2 swapped, giving 2, 1, 0, 3.
    QTest::newRow("1 and 3 swapped") << QStringList{u"Golden Hour"_s, u"Night Train"_s, u"Blue River"_s,
                                                    u"Paper Moon"_s}
                                     << QList<int>{300, 180, 200, 240} << rel << QList<int>{2, 1, 0, 3};
    // The placeholder title gets -1 even though its length 300 equals release track 2's.
    QTest::newRow("placeholder title") << QStringList{u"Track 01"_s, u"Night Train"_s, u"Blue River"_s,
                                                      u"Paper Moon"_s}
                                       << QList<int>{300, 180, 200, 240} << rel << QList<int>{-1, 1, 0, 3};
    QTest::newRow("unlike title") << QStringList{u"Something Else"_s, u"Night Train"_s, u"Blue River"_s,
                                                 u"Paper Moon"_s}
                                  << QList<int>{300, 180, 200, 240} << rel << QList<int>{-1, 1, 0, 3};
    // Only one length differs (230 against 200) and no title matches, so the folder order is kept.
    QTest::newRow("one position differs") << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}
                                          << QList<int>{230, 180, 300, 240} << rel << QList<int>{0, 1, 2, 3};
    // The release lengths here have three entries against four release titles, and the folder
    // order is kept.
    QTest::newRow("three tracks") << QStringList{u"Golden Hour"_s, u"Night Train"_s, u"Blue River"_s}
                                  << QList<int>{300, 180, 200} << QList<int>{200, 180, 300} << QList<int>{0, 1, 2};
    // One length, 250 against 240, stops the reordering. So does an unknown length of 0 in the
    // next row.
    QTest::newRow("sorted lengths differ") << four << QList<int>{300, 180, 200, 250} << rel
                                           << QList<int>{0, 1, 2, 3};
    QTest::newRow("unknown length") << four << QList<int>{300, 0, 200, 240} << rel << QList<int>{0, 1, 2, 3};
}

void TestFolderCodes::trackOrder()
{
    QFETCH(QStringList, titles);
    QFETCH(QList<int>, lengths);
    QFETCH(QList<int>, releaseLengths);
    QFETCH(QList<int>, order);
    // Each folder track is a map holding only its title. Lengths are passed separately, in the
    // same order.
    QList<QVariantMap> tracks;
    for (const QString &t : titles)
        tracks.append(QVariantMap{{u"title"_s, t}});
    // The release titles are the same for every row, and only their lengths come from the row.
    mb::TrackList release;
    release.titles = {u"Blue River"_s, u"Night Train"_s, u"Golden Hour"_s, u"Paper Moon"_s};
    release.lengths = releaseLengths;
    QCOMPARE(releaseTrackOrder(tracks, lengths, release), order);
}

QTEST_GUILESS_MAIN(TestFolderCodes)
#include "tst_foldercodes.moc"
