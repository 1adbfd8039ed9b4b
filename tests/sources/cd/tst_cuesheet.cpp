/*
 * Checks cue-sheet parsing, the disc id built from a table of contents, and discIdForFolder, which
 * finds a sheet and the one audio file or CD image it describes and derives the id from them. Ids
 * are compared with libdiscid's answer for the same table through libdiscidId, and with fixed ids
 * where known. initTestCase renders one whole-disc FLAC with ffmpeg, which folder tests copy
 * rather than encode again. Sectors here count from track 1's start, without the 150-sector
 * lead-in that libdiscid's offsets include.
 */
#include "tests/sources/cd/cdwriter.h"
#include "tests/sources/corehelpers.h"
#include "library/locations/locationkeys.h"
#include "sources/cd/cuesheet.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <discid/discid.h>

#include <sys/stat.h>

namespace cue = quenlet::cue;

namespace {

// libdiscid's answer for the same table: the independent implementation of the published algorithm.
QString libdiscidId(int first, int last, qint64 leadOut, const QList<qint64> &offsets)
{
    // libdiscid takes the lead-out in slot 0 and track t's offset in slot t, each with the
    // 150-sector lead-in added; slots outside first to last stay 0.
    int table[100] = {};
    table[0] = int(leadOut + 150);
    for (int t = first; t <= last; ++t)
        table[t] = int(offsets.at(t - first) + 150);
    DiscId *disc = discid_new();
    QString id;
    // A table libdiscid refuses gives an empty string; the handle is freed either way.
    if (discid_put(disc, first, last, table))
        id = QString::fromLatin1(discid_get_id(disc));
    discid_free(disc);
    return id;
}

} // namespace

class TestCueSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parsing_data();
    void parsing();
    void missingSheet();
    void discIdKnownTables_data();
    void discIdKnownTables();
    void discIdRandomTables();
    void discIdText();
    void folderWithWholeDiscFile_data();
    void folderWithWholeDiscFile();
    void folderSheetChoice();
    void folderRefusesWhatIsNotInside();
    void folderByLocationKey();
    void cdImageFolder();

private:
    // Each call makes a new temporary directory whose owner m_dirs keeps alive until the test
    // object is destroyed.
    QString fresh()
    {
        m_dirs.append(std::make_shared<QTemporaryDir>());
        return m_dirs.last()->path();
    }
    // A FLAC of `samples` frames of a tone at `rate`.
    bool makeFlac(const QString &path, int rate, qint64 samples)
    {
        // The five-second tone is cut by atrim to exactly `samples` stereo frames, so the caller
        // sets the length; five seconds cover the 132300 frames asked for at 44.1 kHz.
        return testing::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=440:sample_rate=%1:duration=5").arg(rate),
                                   QStringLiteral("-af"), QStringLiteral("atrim=end_sample=%1").arg(samples),
                                   QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                   QStringLiteral("flac"), path});
    }
    QList<std::shared_ptr<QTemporaryDir>> m_dirs;
    // 588 stereo 16-bit frames fill one 2352-byte sector, so 225 × 588 frames are 225 sectors,
    // three seconds.
    QString m_wholeDisc; // 225 sectors at 44.1 kHz
    // INDEX 01 at 0, 00:01:00 = 75 and 00:02:00 = 150 give offsets {0, 75, 150}; track 2's INDEX
    // 00 does not count.
    static constexpr const char *kThreeTracks = "FILE \"disc.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    INDEX 00 00:00:70\n    INDEX 01 00:01:00\n"
                                                "  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n";
};

void TestCueSheet::initTestCase()
{
    m_wholeDisc = QDir(fresh()).filePath(QStringLiteral("whole.flac"));
    // Encoded once; tests needing this exact file copy it.
    QVERIFY(makeFlac(m_wholeDisc, 44100, 225 * 588));
}

void TestCueSheet::parsing_data()
{
    QTest::addColumn<QByteArray>("sheet");
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<QString>("file");

    QTest::addRow("plain") << QByteArray(kThreeTracks) << QList<qint64>{0, 75, 150} << QStringLiteral("disc.flac");
    // The quoted TITLE holds index-like text that must not be read as an index; track 2 at
    // 03:10:12 = 190 × 75 + 12 = 14262.
    QTest::addRow("CRLF, BOM, REM, titles")
        << QByteArray("\xEF\xBB\xBFREM GENRE Rock\r\nREM DATE 1999\r\nTITLE \"INDEX 01 00:00:01\"\r\n"
                      "FILE \"Band - Album.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
                      "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 03:10:12\r\n")
        << QList<qint64>{0, 14262} << QStringLiteral("Band - Album.wav");
    // A sheet spanning several files gives neither offsets nor a name, and so does an unquoted or
    // missing FILE name.
    QTest::addRow("several FILE lines") << QByteArray("FILE \"1.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                                      "FILE \"2.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n")
                                        << QList<qint64>{} << QString();
    QTest::addRow("unquoted FILE name counts as none")
        << QByteArray("FILE disc.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n") << QList<qint64>{} << QString();
    QTest::addRow("no FILE line") << QByteArray("TRACK 01 AUDIO\nINDEX 01 00:00:00\n") << QList<qint64>{} << QString();
    // Only INDEX 01 counts: 00:00:32 = 32 and 01:02:00 = 62 × 75 = 4650; INDEX 00, INDEX 02 and
    // PREGAP are passed over.
    QTest::addRow("INDEX 00 and pregaps add nothing")
        << QByteArray("FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:32\n"
                      "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 00 01:00:00\nINDEX 01 01:02:00\nINDEX 02 01:03:00\n")
        << QList<qint64>{32, 4650} << QStringLiteral("a.wav");
    // The data track's offset is left out but the file name is kept.
    QTest::addRow("data track after the audio")
        << QByteArray("FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 01 10:00:00\n")
        << QList<qint64>{0} << QStringLiteral("a.bin");
    // Unpadded 1:2:3 = 60 × 75 + 2 × 75 + 3 = 4653; the track's number does not enter the offsets.
    QTest::addRow("lower case and tabs") << QByteArray("file\t\"x y.flac\"\twave\n\ttrack 7 audio\n\t\tindex 01 1:2:3\n")
                                         << QList<qint64>{4653} << QStringLiteral("x y.flac");
    // These two names are not valid UTF-8, and the expected names show them read as Windows-1252
    // and Windows-1253; valid UTF-8 is kept as written.
    QTest::addRow("Windows-1252 name") << QByteArray("FILE \"Caf\xE9 del Mar.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n")
                                       << QList<qint64>{0} << QStringLiteral("Café del Mar.wav");
    QTest::addRow("Windows-1253 name") << QByteArray("FILE \"\xC1\xED\xE4\xF1\xDD\xE1\xF2.wav\" WAVE\nTRACK 01 AUDIO\n"
                                                     "INDEX 01 00:00:00\n")
                                       << QList<qint64>{0} << QStringLiteral("Ανδρέας.wav");
    QTest::addRow("UTF-8 name") << QByteArray("FILE \"Dvořák – 9.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n")
                                << QList<qint64>{0} << QStringLiteral("Dvořák – 9.flac");
    // Two FILE lines are refused even when they name the same file.
    QTest::addRow("later FILE line of the same sheet counts twice")
        << QByteArray("FILE \"a.wav\" WAVE\nFILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n") << QList<qint64>{}
        << QString();
    // Lines ended by CR alone still split.
    QTest::addRow("old Mac line ends") << QByteArray("FILE \"a.wav\" WAVE\rTRACK 01 AUDIO\rINDEX 01 00:00:05\r")
                                       << QList<qint64>{5} << QStringLiteral("a.wav");
}

void TestCueSheet::parsing()
{
    QFETCH(QByteArray, sheet);
    QFETCH(QList<qint64>, offsets);
    QFETCH(QString, file);
    const QString path = QDir(fresh()).filePath(QStringLiteral("s.cue"));
    QVERIFY(testing::writeFile(path, sheet));
    const cue::Sheet parsed = cue::parse(path);
    QCOMPARE(parsed.offsets, offsets);
    QCOMPARE(parsed.file, file);
}

void TestCueSheet::missingSheet()
{
    // A sheet that does not exist parses to an empty result rather than failing.
    const cue::Sheet sheet = cue::parse(QDir(fresh()).filePath(QStringLiteral("none.cue")));
    QVERIFY(sheet.offsets.isEmpty());
    QVERIFY(sheet.file.isEmpty());
}

void TestCueSheet::discIdKnownTables_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<qint64>("leadOut");
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<QString>("id");

    // A fifteen-track album (sectors here count without the lead-in).
    QList<qint64> example{150, 17510, 33275, 45910, 57805, 78310, 94650, 109580, 132010, 149160, 165115, 177710,
                          203325, 215555, 235590};
    // The listed offsets include the lead-in; subtracting 150, as for the lead-out, brings them to
    // this file's count.
    for (qint64 &o : example)
        o -= 150;
    QTest::addRow("fifteen tracks") << 1 << 15 << qint64(258725 - 150) << example
                                    << QStringLiteral("TqvKjMu7dMliSfmVEBtrL7sBSno-");
    // An empty id means only libdiscid's answer is checked.
    QTest::addRow("one track") << 1 << 1 << qint64(1000) << QList<qint64>{0} << QString(); // id checked by libdiscid
    QTest::addRow("tracks 2 to 5") << 2 << 5 << qint64(90000) << QList<qint64>{0, 20000, 40000, 60000} << QString();

    // "-" marks tables discId must refuse: lead-out not past the last offset, 100 offsets for
    // tracks 1 to 99, a count not matching first to last, first 0, last past 99, and last below
    // first.
    QTest::addRow("lead-out not above the last offset") << 1 << 1 << qint64(0) << QList<qint64>{0} << QStringLiteral("-");
    QList<qint64> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(i * 100);
    QTest::addRow("100 offsets") << 1 << 99 << qint64(20000) << hundred << QStringLiteral("-");
    QTest::addRow("count disagrees") << 1 << 2 << qint64(20000) << QList<qint64>{0, 10, 20} << QStringLiteral("-");
    QTest::addRow("first 0") << 0 << 0 << qint64(20000) << QList<qint64>{0} << QStringLiteral("-");
    QTest::addRow("last past 99") << 99 << 100 << qint64(20000) << QList<qint64>{0, 10} << QStringLiteral("-");
    QTest::addRow("no offsets") << 1 << 0 << qint64(20000) << QList<qint64>{} << QStringLiteral("-");
}

void TestCueSheet::discIdKnownTables()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(qint64, leadOut);
    QFETCH(QList<qint64>, offsets);
    QFETCH(QString, id);
    // Checked in turn: refusal, the 28-character form ending in "-", libdiscid's answer, and a
    // fixed id when the row has one.
    const QString ours = cue::discId(first, last, leadOut, offsets);
    if (id == u"-") {
        QCOMPARE(ours, QString());
        return;
    }
    QCOMPARE(ours.size(), 28);
    QVERIFY(ours.endsWith(u'-'));
    QCOMPARE(ours, libdiscidId(first, last, leadOut, offsets));
    if (!id.isEmpty())
        QCOMPARE(ours, id);
}

void TestCueSheet::discIdRandomTables()
{
    // A fixed seed keeps the 300 tables the same on every run; bounded(99 − first + 1) gives 0 to
    // 99 − first, so the last track, first + count − 1, is at most 99.
    QRandomGenerator random(20240517);
    for (int round = 0; round < 300; ++round) {
        const int first = 1 + int(random.bounded(5));
        const int count = 1 + int(random.bounded(99 - first + 1));
        QList<qint64> offsets;
        qint64 at = random.bounded(2) ? 0 : qint64(random.bounded(200));
        for (int i = 0; i < count; ++i) {
            offsets.append(at);
            at += 1 + random.bounded(4000); // within the length of a CD, which libdiscid insists on
        }
        // The offsets rise by 1 to 4000 each and the lead-out is at least one sector past the
        // last, so discId should accept every table.
        const qint64 leadOut = at + random.bounded(1000);
        const QString ours = cue::discId(first, first + count - 1, leadOut, offsets);
        // The round number is printed when discId refuses.
        QVERIFY2(!ours.isEmpty(), qPrintable(QString::number(round)));
        QCOMPARE(ours, libdiscidId(first, first + count - 1, leadOut, offsets));
    }
}

void TestCueSheet::discIdText()
{
    // 804 hex digits: 2 for the first track, 2 for the last, 8 for the lead-out and 8 for each of
    // 99 track slots; 1000 + 150 = 0x47E and track 1's 0 + 150 = 0x96.
    const QByteArray text = cue::discIdText(1, 1, 1000, {0});
    QCOMPARE(text.size(), 804);
    QCOMPARE(text, QByteArray("0101" "0000047E" "00000096") + QByteArray(98 * 8, '0'));

    // Slot 1 stays zero, lead-out 90150 = 0x16026, tracks 2 to 5 are 150 to 153 = 0x96 to 0x99,
    // and the remaining 94 slots are zero.
    const QByteArray gap = cue::discIdText(2, 5, 90000, {0, 1, 2, 3});
    QCOMPARE(gap.size(), 804);
    QCOMPARE(gap.left(12), QByteArray("0205" "00016026"));
    QCOMPARE(gap.mid(12, 8), QByteArray("00000000")); // track 1: none
    QCOMPARE(gap.mid(20, 32), QByteArray("00000096" "00000097" "00000098" "00000099"));
    QCOMPARE(gap.mid(52), QByteArray(94 * 8, '0'));
}

void TestCueSheet::folderWithWholeDiscFile_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("samples");
    QTest::addColumn<bool>("hasId");
    // Only 44.1 kHz audio filling whole sectors gives an id; 48 kHz or one extra frame gives none.
    QTest::addRow("44.1 kHz, whole sectors") << 44100 << qint64(225 * 588) << true;
    QTest::addRow("48 kHz") << 48000 << qint64(225 * 588) << false;
    QTest::addRow("not whole sectors") << 44100 << qint64(225 * 588 + 1) << false;
}

void TestCueSheet::folderWithWholeDiscFile()
{
    QFETCH(int, rate);
    QFETCH(qint64, samples);
    QFETCH(bool, hasId);
    const QDir dir(fresh());
    // The exact whole-disc file is copied; other rates and lengths are encoded here.
    if (rate == 44100 && samples == 225 * 588)
        QVERIFY(QFile::copy(m_wholeDisc, dir.filePath(QStringLiteral("disc.flac"))));
    else
        QVERIFY(makeFlac(dir.filePath(QStringLiteral("disc.flac")), rate, samples));
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("disc.cue")), kThreeTracks));
    const QString id = cue::discIdForFolder(dir.path());
    // The lead-out 225 comes from the file's length in sectors, as the sheet gives only track
    // starts.
    QCOMPARE(id, hasId ? cue::discId(1, 3, 225, {0, 75, 150}) : QString());
    if (hasId)
        QCOMPARE(id, libdiscidId(1, 3, 225, {0, 75, 150}));
}

void TestCueSheet::folderSheetChoice()
{
    const QDir dir(fresh());
    QVERIFY(QFile::copy(m_wholeDisc, dir.filePath(QStringLiteral("disc.flac"))));
    // Tried in name order: one FILE per track, then a first track at 00:02:00, then an unquoted name.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("a.cue")),
                               "FILE \"1.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                               "FILE \"2.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"));
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("b.cue")),
                               "FILE \"disc.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:02:00\n"));
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("c.cue")),
                               "FILE disc.flac WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"));
    QCOMPARE(cue::discIdForFolder(dir.path()), QString());
    // A sheet whose last track starts at or after the file's end is passed over too.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("d.cue")),
                               "FILE \"disc.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                               "TRACK 02 AUDIO\nINDEX 01 00:03:00\n"));
    // 00:03:00 = 225 is exactly the 225-sector file's end.
    QCOMPARE(cue::discIdForFolder(dir.path()), QString());
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("e.cue")), kThreeTracks));
    // e.cue gives kThreeTracks' id while the earlier sheets are still passed over.
    QCOMPARE(cue::discIdForFolder(dir.path()), cue::discId(1, 3, 225, {0, 75, 150}));
}

void TestCueSheet::folderRefusesWhatIsNotInside()
{
    const QString root = fresh();
    QVERIFY(QDir(root).mkpath(QStringLiteral("album")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("other")));
    const QDir album(root + QStringLiteral("/album"));
    QVERIFY(QFile::copy(m_wholeDisc, root + QStringLiteral("/other/disc.flac")));
    // Rewrites the same x.cue each time with tracks at 0 and 75, so each step varies only the FILE
    // name.
    const auto sheetNaming = [&](const QByteArray &name) {
        return testing::writeFile(album.filePath(QStringLiteral("x.cue")),
                                  "FILE \"" + name + "\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                  "TRACK 02 AUDIO\nINDEX 01 00:01:00\n");
    };

    // A name climbing out of the folder and an absolute path to the same file are both refused.
    QVERIFY(sheetNaming("../other/disc.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), QString());
    QVERIFY(sheetNaming(QFile::encodeName(root) + "/other/disc.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), QString());

    // A link inside the folder that leads out of it.
    QVERIFY(QFile::link(root + QStringLiteral("/other/disc.flac"), album.filePath(QStringLiteral("link.flac"))));
    QVERIFY(sheetNaming("link.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), QString());

    // Only the name as written counts: no other file with the same base name stands in for it.
    QVERIFY(QFile::copy(m_wholeDisc, album.filePath(QStringLiteral("real.flac"))));
    QVERIFY(sheetNaming("real.wav"));
    QCOMPARE(cue::discIdForFolder(album.path()), QString());

    // A FIFO is never opened (opening it would block this test).
    QCOMPARE(::mkfifo(QFile::encodeName(album.filePath(QStringLiteral("pipe.flac"))).constData(), 0600), 0);
    QVERIFY(sheetNaming("pipe.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), QString());

    // The same sheet naming the file inside the folder as written gives the id.
    QVERIFY(sheetNaming("real.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), cue::discId(1, 2, 225, {0, 75}));
    // A leading "./" still names the same file.
    QVERIFY(sheetNaming("./real.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), cue::discId(1, 2, 225, {0, 75}));

    // A subfolder written with Windows separators is the same file the scan reads.
    QVERIFY(album.mkpath(QStringLiteral("CD1")));
    QVERIFY(QFile::rename(album.filePath(QStringLiteral("real.flac")), album.filePath(QStringLiteral("CD1/disc.flac"))));
    // Backslashes count as separators, but a path through ".." is refused even when it leads back
    // inside.
    QVERIFY(sheetNaming("CD1\\disc.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), cue::discId(1, 2, 225, {0, 75}));
    QVERIFY(sheetNaming("CD1\\..\\CD1\\disc.flac"));
    QCOMPARE(cue::discIdForFolder(album.path()), QString());
}

void TestCueSheet::folderByLocationKey()
{
    const QString root = fresh();
    QVERIFY(QDir(root).mkpath(QStringLiteral("Music/Album")));
    const QDir album(root + QStringLiteral("/Music/Album"));
    QVERIFY(QFile::copy(m_wholeDisc, album.filePath(QStringLiteral("disc.flac"))));
    QVERIFY(testing::writeFile(album.filePath(QStringLiteral("disc.cue")), kThreeTracks));

    // Anchor 7 lets "@7/Album" reach root/Music/Album; "@8" has no anchor.
    quenlet::loc::Anchor anchor;
    anchor.id = 7;
    anchor.inner = QStringLiteral("/Music");
    anchor.at = root + QStringLiteral("/Music");
    quenlet::libint::setAnchors({anchor});
    QCOMPARE(cue::discIdForFolder(QStringLiteral("@7/Album")), cue::discId(1, 3, 225, {0, 75, 150}));
    QCOMPARE(cue::discIdForFolder(QStringLiteral("@8/Album")), QString()); // unknown anchor
    // setAnchors sets shared state, cleared here so later tests see no anchors.
    quenlet::libint::setAnchors({});
}

void TestCueSheet::cdImageFolder()
{
    const QDir dir(fresh());
    const QString image = dir.filePath(QStringLiteral("disc.bin"));
    QVERIFY(testing::writeFile(image, QByteArray(400 * 2352, 'x')));
    // The table ends beyond the image: the id still comes from the table alone.
    QVERIFY(testing::writeFile(dir.filePath(QStringLiteral("disc.ccd")),
                               testing::makeCcd({{QStringLiteral("1"), 0}, {QStringLiteral("2"), 300},
                                                 {QStringLiteral("0xa2"), 1000}})));
    // discIdForFolder also takes an image path, reading the .ccd beside it.
    QCOMPARE(cue::discIdForFolder(image), cue::discId(1, 2, 1000, {0, 300}));
    QCOMPARE(cue::discIdForFolder(image), libdiscidId(1, 2, 1000, {0, 300}));

    // No table: no id.
    const QString bare = QDir(fresh()).filePath(QStringLiteral("bare.bin"));
    QVERIFY(testing::writeFile(bare, QByteArray(400 * 2352, 'x')));
    QCOMPARE(cue::discIdForFolder(bare), QString());
    // An empty path gives no id.
    QCOMPARE(cue::discIdForFolder(QString()), QString());
}

QTEST_GUILESS_MAIN(TestCueSheet)
#include "tst_cuesheet.moc"
