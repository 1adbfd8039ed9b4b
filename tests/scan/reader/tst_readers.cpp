/*
 * Tests the folder readers against fixed inputs: audio format labels, cleaned folder and artist
 * names, the ordering of folder listings, tag reading with per-folder votes, and cue-sheet
 * parsing. The file-based tests build their files inside a QTemporaryDir with the scanfix helpers.
 * Each data-driven test pairs a _data slot that declares columns and rows with a slot that fetches
 * them by the same names and types.
 */
#include "scan/reader/readers.h"

#include "tests/scan/scanfixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

class TestReaders : public QObject
{
    Q_OBJECT

private slots:
    // 5644800 is 128 × 44100, which expects DSD128, while 45158400 is 1024 × 44100 and expects
    // plain DSD.
    void labels_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("alac");
        QTest::addColumn<QString>("label");
        // A rate of whole kHz drops the decimal: 96000 expects 96kHz, but 44100 expects 44.1kHz.
        QTest::addRow("flac 44.1") << u"flac"_s << 44100 << false << u"44.1kHz"_s;
        QTest::addRow("flac 96") << u"flac"_s << 96000 << false << u"96kHz"_s;
        QTest::addRow("dsf 128") << u"dsf"_s << 5644800 << false << u"DSD128"_s;
        QTest::addRow("dff odd rate") << u"dff"_s << 45158400 << false << u"DSD"_s;
        // For m4a the alac flag alone decides between a rate label and AAC.
        QTest::addRow("m4a alac") << u"m4a"_s << 44100 << true << u"44.1kHz"_s;
        QTest::addRow("m4a aac") << u"m4a"_s << 44100 << false << u"AAC"_s;
        // The suffix match is case-sensitive here, so MP3 gets a rate label rather than a format
        // name.
        QTest::addRow("upper-case MP3 is not on the list") << u"MP3"_s << 44100 << false << u"44.1kHz"_s;
        // With a rate of 0 the label is the suffix in capitals.
        QTest::addRow("wav unknown rate") << u"wav"_s << 0 << false << u"WAV"_s;
        QTest::addRow("iso") << u"iso"_s << 0 << false << u"SACD"_s;
        QTest::addRow("opus") << u"opus"_s << 48000 << false << u"OPUS"_s;
    }
    void labels()
    {
        QFETCH(QString, suffix);
        QFETCH(int, rate);
        QFETCH(bool, alac);
        QFETCH(QString, label);
        QCOMPARE(formatLabel(suffix, rate, alac), label);
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        // Bracketed and parenthesised parts and the trailing dash go, leaving only the name.
        QTest::addRow("brackets and dash") << u"The Band [FLAC] (1999) –"_s << u"The Band"_s;
        QTest::addRow("group tag") << u"@GRP@ Artist"_s << u"Artist"_s;
        // Names made only of a year, digits, a remark or underscores expect an empty result.
        QTest::addRow("year") << u"1999"_s << QString();
        QTest::addRow("two digits") << u"07"_s << QString();
        QTest::addRow("only a remark") << u"(Live)"_s << QString();
        QTest::addRow("underscores") << u"___"_s << QString();
    }
    void folderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(quenlet::names::cleanFolderName(name), clean);
    }

    void artistRemarks_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("tidy");
        QTest::addRow("live") << u"Some Band (Live)"_s << u"Some Band"_s;
        QTest::addRow("bootlegs") << u"Some Band [Bootlegs]"_s << u"Some Band"_s;
        QTest::addRow("blanks inside") << u"Some Band ( remastered )"_s << u"Some Band"_s;
        // When removing the remark would leave nothing, the artist is kept as given.
        QTest::addRow("nothing left") << u"(Live)"_s << u"(Live)"_s;
        QTest::addRow("a word of the name") << u"Live Band"_s << u"Live Band"_s;
        // Only a short known remark is removed; a longer parenthesised text stays.
        QTest::addRow("a longer remark") << u"Some Band (Live in Paris)"_s << u"Some Band (Live in Paris)"_s;
    }
    void artistRemarks()
    {
        QFETCH(QString, artist);
        QFETCH(QString, tidy);
        QCOMPARE(quenlet::names::tidyArtist(artist), tidy);
    }

    void folderListings()
    {
        QTemporaryDir tmp;
        // The numbered files are created out of order so the listing must sort 10 after 2; only
        // Album.CUE should count as a sheet, not the hidden one or the .txt file.
        for (const char *n : {"10 Ten.flac", "2 Two.flac", "1 One.flac", "Album.CUE", ".hidden.cue", "album.cue.txt"})
            QVERIFY(scanfix::writeFile(tmp.filePath(QString::fromUtf8(n))));
        // Disc folders should be ordered by their number whatever their prefix or case, and Extras
        // should be left out.
        for (const char *d : {"Disc 3", "Extras", "CD 1", "cd 02"})
            QVERIFY(QDir().mkpath(tmp.filePath(QString::fromUtf8(d))));
        QStringList names;
        for (const QFileInfo &f : folderFiles(tmp.path()))
            names.append(f.fileName());
        // Only the first three entries are compared, so the order of the rest of the listing is
        // not checked.
        QCOMPARE(names.mid(0, 3), (QStringList{u"1 One.flac"_s, u"2 Two.flac"_s, u"10 Ten.flac"_s}));
        QCOMPARE(cueSheetsIn(tmp.path()), QStringList{tmp.filePath(u"Album.CUE"_s)});
        QCOMPARE(discSubfolders(tmp.path()),
                 (QStringList{tmp.filePath(u"CD 1"_s), tmp.filePath(u"cd 02"_s), tmp.filePath(u"Disc 3"_s)}));
        QCOMPARE(firstAudioInFolder(tmp.path()), tmp.filePath(u"1 One.flac"_s));
    }

    // Tags through TagLib, the votes of a folder and the file-name titles.
    void looseTracksAndVotes()
    {
        QTemporaryDir tmp;
        // The fixture returns an empty string on success and an error text otherwise.
        QCOMPARE(scanfix::makeFlac(tmp.filePath(u"01 - Intro.flac"_s), u"Blue Train (CD1)"_s, u"Coltrane"_s, u"Intro"_s,
                                   1.0, u"Jazz"_s),
                 QString());
        QCOMPARE(scanfix::makeFlac(tmp.filePath(u"02. Next.flac"_s), u"Blue Train"_s, u"Coltrane"_s, u"Next"_s, 2.0,
                                   u"jazz"_s),
                 QString());
        QVERIFY(scanfix::writeFile(tmp.filePath(u"1999.flac"_s), 100)); // no tags, unreadable audio
        TagVotes votes;
        std::atomic<int> read{0};
        const QVariantList tracks = readLooseTracks(tmp.path(), &votes, &read);
        // The counter counts every file read, including the one with unreadable audio.
        QCOMPARE(read.load(), 3);
        QCOMPARE(tracks.size(), 3);
        QCOMPARE(tracks.at(0).toMap().value(u"title"_s).toString(), u"Intro"_s);
        QCOMPARE(tracks.at(0).toMap().value(u"artist"_s).toString(), u"Coltrane"_s);
        QCOMPARE(tracks.at(1).toMap().value(u"title"_s).toString(), u"Next"_s);
        // A duration of 2.0 seconds is expected as 0:02.
        QCOMPARE(tracks.at(1).toMap().value(u"time"_s).toString(), u"0:02"_s);
        // Without tags the title comes from the file name.
        QCOMPARE(tracks.at(2).toMap().value(u"title"_s).toString(), u"1999"_s);
        QVERIFY(!tracks.at(2).toMap().contains(u"artist"_s));
        QCOMPARE(votes.tracks, 3);
        // Only the two tagged files carry an album.
        QCOMPARE(votes.tracksWithAlbum, 2);
        QCOMPARE(votes.albumVotes.size(), 1); // the disc tag is no other album
        // Jazz and jazz are counted under one lower-case key, giving 2.
        QCOMPARE(votes.genreVotes.value(u"jazz"_s), 2);
        QCOMPARE(votes.artists.size(), 1);
    }

    void cueSheets_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("albumTitle");
        // INDEX times are minutes:seconds:frames at 75 frames per second.
        QTest::addRow("one file, two tracks")
            << u"REM GENRE \"Jazz\"\nPERFORMER \"Band\"\nTITLE \"Album\"\nFILE \"whole.flac\" WAVE\n"
               "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:37\n"_s
            << 2 << u"Album"_s;
        // The sheet names a file that does not exist, yet both tracks are expected, resolved to
        // whole.flac, the only audio file in the folder.
        QTest::addRow("a file named otherwise matches the one audio file")
            << u"FILE \"other name.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n"_s
            << 2 << QString();
        QTest::addRow("a data track is no track")
            << u"FILE \"whole.flac\" WAVE\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n"_s
            << 0 << QString(); // one track left, one audio file: the file is the track
        // Every FILE path leads out of the folder, so no entry is expected.
        QTest::addRow("a path outside the folder names nothing")
            << u"FILE \"../elsewhere.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "FILE \"../x.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"_s
            << 0 << QString();
    }
    void cueSheets()
    {
        QFETCH(QString, sheet);
        QFETCH(int, entries);
        QFETCH(QString, albumTitle);
        QTemporaryDir tmp;
        QCOMPARE(scanfix::makeFlac(tmp.filePath(u"whole.flac"_s), u"A"_s, u"B"_s, u"C"_s, 3.0), QString());
        QString title, performer, genre;
        // title, performer and genre are output parameters filled from the sheet.
        const QVariantList got = readCueSheet(sheet, tmp.path(), tmp.filePath(u"x.cue"_s), title, performer, genre);
        QCOMPARE(got.size(), entries);
        QCOMPARE(title, albumTitle);
        // Only the first row has a title and two entries, so only it checks these details.
        if (entries == 2 && !albumTitle.isEmpty()) {
            QCOMPARE(performer, u"Band"_s);
            QCOMPARE(genre, u"Jazz"_s);
            const QVariantMap second = got.at(1).toMap();
            // 00:01:37 is 1 s plus 37 frames: 1000 + 37000 / 75 = 1000 + 493 = 1493 ms with
            // integer division.
            QCOMPARE(second.value(u"startMs"_s).toLongLong(), 1000 + 37 * 1000 / 75);
            // Each entry ends where the next starts, and the last one has -1 as its end.
            QCOMPARE(got.at(0).toMap().value(u"endMs"_s).toLongLong(), second.value(u"startMs"_s).toLongLong());
            QCOMPARE(second.value(u"endMs"_s).toLongLong(), -1);
            QCOMPARE(second.value(u"path"_s).toString(), tmp.filePath(u"whole.flac"_s));
        }
    }

    void sheetOfTooManyTracks()
    {
        QTemporaryDir tmp;
        QCOMPARE(scanfix::makeFlac(tmp.filePath(u"whole.flac"_s), u"A"_s, u"B"_s, u"C"_s), QString());
        QString sheet = u"FILE \"whole.flac\" WAVE\n"_s;
        // All 401 tracks start at 00:00:00; the count alone is what the reader rejects.
        for (int i = 1; i <= 401; ++i)
            sheet += u"  TRACK %1 AUDIO\n    INDEX 01 00:00:00\n"_s.arg(i);
        QString t, p, g;
        // The warning text must match exactly; QTest fails the test if an ignored message never
        // arrives.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(u"[scan] ignoring %1 — a sheet claiming 401 tracks is not describing a disc"_s.arg(
                                 tmp.filePath(u"big.cue"_s))));
        QVERIFY(readCueSheet(sheet, tmp.path(), tmp.filePath(u"big.cue"_s), t, p, g).isEmpty());
    }

    void embeddedSheet()
    {
        QTemporaryDir tmp;
        const QString sheet = u"FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n"_s;
        const QString file = tmp.filePath(u"whole.flac"_s);
        // The sheet is stored in the file's CUESHEET tag.
        QCOMPARE(scanfix::makeAudio(file, u"sine=d=2"_s, {{u"CUESHEET"_s, sheet}}), QString());
        // Both sides are trimmed so that differences only in surrounding whitespace do not matter.
        QCOMPARE(embeddedCueSheet(file).trimmed(), sheet.trimmed());
        QString t, p, g;
        // The extra last argument is the file that holds the sheet; the entries are expected to
        // point at it, not at the x.wav the sheet names.
        const QVariantList got = readCueSheet(embeddedCueSheet(file), tmp.path(), file, t, p, g, file);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(1).toMap().value(u"path"_s).toString(), file);
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application, and the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestReaders)
#include "tst_readers.moc"
