/*
 * Builds ISO images holding AUDIO_TS files with the dvdwriter helpers and xorriso, then checks
 * what dvdaudio reads from them. The library is expected to report the title sets and their byte
 * spans, the tracks per title, the decodable ways of playing each title, and a sentence saying why
 * an image won't play. The helpers in the anonymous namespace name ATS_nn_0.IFO and ATS_nn_k.AOB
 * files and make LPCM sectors of arbitrary content; image() writes each disc under a fresh name in
 * dir_. Lower-level readers are tested directly on hand-made bytes: track tables, sector location
 * across AOB files, and single LPCM packet headers.
 */
#include "tests/sources/dvd/dvdwriter.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/dvd/iso9660.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dvdtest;
using dvdaudio::Disc;
using quenlet::ByteSpan;

namespace {

// Each of these sentences is compared verbatim with dvdaudio::whyNotPlayable, so a change in
// wording there breaks the matching rows.
const QString kOpenFailed = QStringLiteral("a DVD-Audio image that could not be opened");
const QString kNoAudioTs = QStringLiteral(
    "an image with no AUDIO_TS to read (a DVD-Audio pressed only as UDF would look like this)");
const QString kNoIfo = QStringLiteral(
    "a DVD-Audio image with no ATS_01_0.IFO, the file that says where the tracks are");
const QString kEncrypted = QStringLiteral(
    "a DVD-Audio image whose audio is still encrypted (CPPM); the disc's key block is there and the audio will not decode");
const QString kNoTables = QStringLiteral("a DVD-Audio image whose track tables could not be read");
const QString kUndecodable = QStringLiteral("a DVD-Audio whose audio format Quenlet can't decode yet");

// 90 kHz ticks per millisecond: 60000 ms become 5,400,000 ticks.
quint32 ticksOfMs(qint64 ms)
{
    return quint32(ms * 90);
}

// A few LPCM sectors of any content, enough for tables whose tracks only need a first sector.
QByteArray lpcmSectors(int count, const LpcmFormat &format = {})
{
    return lpcmTitle(samples(qint64(count) * 334, 7), LpcmLayout{1800, 334, {}, {}, format});
}

// The set number is zero-padded to two digits, so set 1 names AUDIO_TS/ATS_01_0.IFO.
File ifo(int set, const QList<IfoTitle> &titles, quint8 quant = 0x2F, quint8 rate = 0x1F)
{
    return {QStringLiteral("AUDIO_TS/ATS_%1_0.IFO").arg(set, 2, 10, QLatin1Char('0')), atsIfo(titles, quant, rate)};
}

// Set 1, part 2 names AUDIO_TS/ATS_01_2.AOB; the part number is not padded.
File aob(int set, int part, const QByteArray &bytes)
{
    return {QStringLiteral("AUDIO_TS/ATS_%1_%2.AOB").arg(set, 2, 10, QLatin1Char('0')).arg(part), bytes};
}

IfoTitle oneTrack(quint32 first, quint32 last, qint64 ms)
{
    return {IfoTrack{first, last, ticksOfMs(ms)}};
}

} // namespace

Q_DECLARE_METATYPE(dvdtest::LpcmFormat)
Q_DECLARE_METATYPE(QList<dvdtest::File>)

class TstDvdAudio final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // Counts the images made so far, so each image() call writes discN.iso under a new name.
    int images_ = 0;
    // A six-channel MLP stream, encoded once in initTestCase, that mlpSubstreams copies and edits.
    QByteArray mlp6_;

    QString image(const QList<File> &files, const QStringList &extra = {})
    {
        const QString path = dir_.filePath(QStringLiteral("disc%1.iso").arg(++images_));
        // Any text returned by makeIso is a failure, and it stops the run because no later check
        // could mean anything without the image.
        const QString failed = makeIso(path, files, Tool::Xorriso, extra);
        if (!failed.isEmpty())
            qFatal("%s", qPrintable(failed));
        return path;
    }

    // Finds the file's first sector through the ISO 9660 directory of AUDIO_TS. It returns -1 if
    // the image can't be opened or the name is absent; names are compared exactly.
    qint64 sectorOf(const QString &path, const QString &name)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const auto &e : quenlet::iso9660::filesInDirectory(f, QStringLiteral("AUDIO_TS"))) {
            if (e.name == name)
                return e.sector;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QString error;
        mlp6_ = encodeMlp(6, 0.5, &error);
        QVERIFY2(!mlp6_.isEmpty(), qPrintable(error));
    }

    void lpcmDisc()
    {
        // Short tracks first: trailing tracks of two seconds or less would be trimmed as gaps.
        const IfoTitle tracks = lpcmTracks({90015, 60000, 180015}, 0);
        const QByteArray aobBytes = lpcmTitle(samples(352032, 1));
        const QString path = image({ifo(1, {tracks}), aob(1, 1, aobBytes)});

        QVERIFY(dvdaudio::isDvdAudioImage(path));
        QCOMPARE(dvdaudio::whyNotPlayable(path), QString());
        const Disc disc = dvdaudio::readImage(path);
        QCOMPARE(disc.titleTracks.size(), 1);
        const auto &title = disc.titleTracks.first();
        QCOMPARE(title.number, 1);
        QCOMPARE(title.set, 0);
        QCOMPARE(title.tracks.size(), 3);
        // Tracks start at frames 0, 96016 and 160016, which fall in sectors 96016 / 334 = 287 and
        // 160016 / 334 = 479. 90015, 60000 and 180015 ticks truncate to 1000, 666 and 2000 ms.
        const qint64 expectedFirst[] = {0, 287, 479};
        const qint64 expectedMs[] = {1000, 666, 2000};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(title.tracks.at(i).number, i + 1);
            QCOMPARE(title.tracks.at(i).set, 0);
            QCOMPARE(title.tracks.at(i).firstSector, expectedFirst[i]);
            QCOMPARE(title.tracks.at(i).lengthPts, qint64(tracks.at(i).lengthPts));
            QCOMPARE(title.tracks.at(i).lengthMs, expectedMs[i]);
        }
        // 352032 frames fill 1054 packets, so the last sector is 1053.
        QCOMPARE(title.tracks.last().lastSector, 1053);
        QCOMPARE(disc.sets.size(), 1);
        // A set's span is the AOB's byte offset in the image (sector × 2048) and its length.
        const QList<ByteSpan> expectedSet{ByteSpan{sectorOf(path, QStringLiteral("ATS_01_1.AOB")) * 2048, aobBytes.size()}};
        QCOMPARE(disc.sets.first(), expectedSet);
        QCOMPARE(disc.channels, 2);
        QCOMPARE(disc.rate, 96000);
        QCOMPARE(disc.bits, 24);
        QVERIFY(disc.lpcm);
        QCOMPARE(disc.substreams, 1);
        QVERIFY(!disc.encrypted);
        QCOMPARE(disc.titles.size(), 1);

        // The same bytes from memory read as the same disc.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // readImageOn reads from any QIODevice, so a QBuffer over the file's bytes must give the
        // same sets, titles and tracks.
        const Disc fromMemory = dvdaudio::readImageOn(buffer);
        QCOMPARE(fromMemory.sets, disc.sets);
        QCOMPARE(fromMemory.titles.size(), disc.titles.size());
        QCOMPARE(fromMemory.titleTracks.first().tracks.size(), 3);
        QCOMPARE(fromMemory.channels, disc.channels);
        const dvdaudio::Title &way = disc.titles.first();
        QCOMPARE(way.kind, 0);
        QCOMPARE(way.format, QStringLiteral("LPCM"));
        QCOMPARE(way.channels, 2);
        QCOMPARE(way.rate, 96000);
        QCOMPARE(way.bits, 24);
        QVERIFY(way.lossless);
        QCOMPARE(way.number, 1);
        QCOMPARE(way.stream, 0);
        // 3666 ms is the sum of the tracks' truncated lengths, 1000 + 666 + 2000.
        QCOMPARE(way.lengthMs, 3666);
        QCOMPARE(way.trackCount, 3);
        QVERIFY(way.chapterSpans.isEmpty());
        QVERIFY(way.matchesMain);
    }

    void whyNotPlayable_data()
    {
        QTest::addColumn<QList<File>>("files");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("readsAsDisc");
        // Eight LPCM sectors in the variant that plays, and eight in the 16-bit one that doesn't.
        const QByteArray good = lpcmSectors(8);
        const QByteArray sixteenBit = lpcmSectors(8, LpcmFormat{0x0F, 0x1F, 1});
        const File mkb{QStringLiteral("AUDIO_TS/DVDAUDIO.MKB"), QByteArray(4096, 'k')};
        QTest::addRow("no AUDIO_TS") << QList<File>{{QStringLiteral("VIDEO_TS/VIDEO_TS.IFO"), QByteArray(2048, 'v')}}
                                     << kNoAudioTs << false;
        QTest::addRow("only the second title set")
            << QList<File>{ifo(2, {oneTrack(0, 7, 60000)}), aob(2, 1, good)} << kNoIfo << true;
        QTest::addRow("key block and nothing decodable")
            << QList<File>{ifo(1, {oneTrack(0, 7, 60000)}), aob(1, 1, sixteenBit), mkb} << kEncrypted << true;
        QTest::addRow("tables that contradict themselves")
            << QList<File>{ifo(1, {{IfoTrack{0, 3, 90000}, IfoTrack{5, 7, 90000}}}), aob(1, 1, good)} << kNoTables
            << false;
        QTest::addRow("a variant not decoded") << QList<File>{ifo(1, {oneTrack(0, 7, 60000)}), aob(1, 1, sixteenBit)}
                                               << kUndecodable << true;
        QTest::addRow("key block beside a playable title")
            << QList<File>{ifo(1, {oneTrack(0, 7, 60000)}), aob(1, 1, good), mkb} << QString() << true;
    }

    void whyNotPlayable()
    {
        QFETCH(QList<File>, files);
        QFETCH(QString, sentence);
        QFETCH(bool, readsAsDisc);
        const QString path = image(files);
        QCOMPARE(dvdaudio::whyNotPlayable(path), sentence);
        const Disc disc = dvdaudio::readImage(path);
        QCOMPARE(!disc.titleTracks.isEmpty(), readsAsDisc);
        // disc.encrypted is true exactly in the row whose sentence is kEncrypted.
        QCOMPARE(disc.encrypted, sentence == kEncrypted);
    }

    void unreadableImages()
    {
        QCOMPARE(dvdaudio::whyNotPlayable(dir_.filePath(QStringLiteral("missing.iso"))), kOpenFailed);
        QVERIFY(!dvdaudio::isDvdAudioImage(dir_.filePath(QStringLiteral("missing.iso"))));
        const Disc missing = dvdaudio::readImage(dir_.filePath(QStringLiteral("missing.iso")));
        // An image that can't be opened yields an empty disc with 0 channels, not an error.
        QVERIFY(missing.titleTracks.isEmpty() && missing.sets.isEmpty() && missing.titles.isEmpty());
        QCOMPARE(missing.channels, 0);

        // Bytes that are no ISO 9660 at all (a UDF-only pressing looks like this to us).
        const QString noIso = dir_.filePath(QStringLiteral("noiso.img"));
        QFile f(noIso);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(40 * 2048, 'u'));
        f.close();
        // Forty sectors of filler hold no ISO 9660 volume, which is reported the same way as a
        // missing AUDIO_TS.
        QCOMPARE(dvdaudio::whyNotPlayable(noIso), kNoAudioTs);
        QVERIFY(dvdaudio::readImage(noIso).titleTracks.isEmpty());
        QVERIFY(!dvdaudio::isDvdAudioImage(noIso));
    }

    void fileNames()
    {
        // Lower-case names are found; ATS_01_10.AOB does not match the pattern; an empty AOB is none.
        const QByteArray good = lpcmSectors(4);
        // The "-l" entry is passed through to the image tool as an extra option.
        const QString path = image({{QStringLiteral("AUDIO_TS/ats_01_0.ifo"), atsIfo({oneTrack(0, 3, 60000)})},
                                    {QStringLiteral("AUDIO_TS/ats_01_1.aob"), good},
                                    {QStringLiteral("AUDIO_TS/ATS_01_10.AOB"), good},
                                    {QStringLiteral("AUDIO_TS/ATS_01_2.AOB"), QByteArray()}},
                                   {QStringLiteral("-l")});
        const Disc disc = dvdaudio::readImage(path);
        QCOMPARE(disc.sets.size(), 1);
        // Of the three AOB names, only ats_01_1.aob contributes a span: ATS_01_10.AOB is ignored
        // and the empty ATS_01_2.AOB adds none.
        QCOMPARE(disc.sets.first().size(), 1);
        QCOMPARE(disc.sets.first().first().length, good.size());
        QCOMPARE(disc.titles.size(), 1);
        QVERIFY(dvdaudio::isDvdAudioImage(path));

        const QString onlyEmpty = image({ifo(1, {oneTrack(0, 3, 60000)}), aob(1, 1, QByteArray())});
        // With its only AOB empty, the set has no audio, so the image is neither DVD-Audio nor
        // readable as a disc.
        QVERIFY(!dvdaudio::isDvdAudioImage(onlyEmpty));
        QVERIFY(dvdaudio::readImage(onlyEmpty).titleTracks.isEmpty());
    }

    void oneTrackTitles_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("titles");
        QTest::addColumn<int>("firstTracks");
        // Three or more one-track titles in a row join into a single title of that many tracks;
        // two stay as two titles.
        QTest::addRow("four join") << 4 << 1 << 4;
        QTest::addRow("three join") << 3 << 1 << 3;
        QTest::addRow("two stay apart") << 2 << 2 << 1;
    }

    void oneTrackTitles()
    {
        QFETCH(int, count);
        QFETCH(int, titles);
        QFETCH(int, firstTracks);
        QList<IfoTitle> table;
        for (int i = 0; i < count; ++i)
            table.append(oneTrack(quint32(2 * i), quint32(2 * i + 1), 60000 + i));
        // A short gap title between them does not stop the join, and is not kept.
        if (count > 2)
            table.insert(1, oneTrack(2 * count, 2 * count, 1500));
        const Disc disc = dvdaudio::readImage(image({ifo(1, table), aob(1, 1, lpcmSectors(2 * count + 1))}));
        QCOMPARE(disc.titleTracks.size(), titles);
        QCOMPARE(disc.titleTracks.first().tracks.size(), firstTracks);
        for (int i = 0; i < firstTracks; ++i) {
            QCOMPARE(disc.titleTracks.first().tracks.at(i).number, i + 1);
            // After the join the tracks are renumbered from 1 and keep their own first sectors.
            QCOMPARE(disc.titleTracks.first().tracks.at(i).firstSector, 2 * i);
        }
        QCOMPARE(disc.titles.size(), titles);
    }

    void trimming()
    {
        // Title 1: its last two tracks (1500 and 1999 ms) go. Title 2: a lone 1500 ms track, dropped
        // as a later title. Title 3: 2000 ms, kept.
        const QList<IfoTitle> table{
            {IfoTrack{0, 1, ticksOfMs(60000)}, IfoTrack{2, 3, ticksOfMs(1500)}, IfoTrack{4, 5, ticksOfMs(1999)}},
            oneTrack(6, 7, 1500),
            oneTrack(8, 9, 2000),
        };
        const Disc disc = dvdaudio::readImage(image({ifo(1, table), aob(1, 1, lpcmSectors(10))}));
        QCOMPARE(disc.titleTracks.size(), 2);
        QCOMPARE(disc.titleTracks.at(0).tracks.size(), 1);
        QCOMPARE(disc.titleTracks.at(1).number, 3);
        QCOMPARE(disc.titles.size(), 2);
        // titleTracks keeps the title's table number 3, while the way is numbered by its place in
        // titleTracks, 2.
        QCOMPARE(disc.titles.at(1).number, 2); // the way's number is the title's place in titleTracks

        // A lone short first title stays a title; its way (under 2000 ms) does not.
        const Disc shortFirst = dvdaudio::readImage(image({ifo(1, {oneTrack(0, 1, 1999)}), aob(1, 1, lpcmSectors(2))}));
        QCOMPARE(shortFirst.titleTracks.size(), 1);
        QVERIFY(shortFirst.titles.isEmpty());
        const Disc exact = dvdaudio::readImage(image({ifo(1, {oneTrack(0, 1, 2000)}), aob(1, 1, lpcmSectors(2))}));
        QCOMPARE(exact.titles.size(), 1);
    }

    void lpcmVariants_data()
    {
        QTest::addColumn<LpcmFormat>("format");
        QTest::addColumn<int>("ways");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        // Only the variant in the first row yields a way. The others still set lpcm, rate and bits
        // on the disc, but leave channels at 0.
        QTest::addRow("2/24/96") << LpcmFormat{0x2F, 0x1F, 1} << 1 << 96000 << 24;
        QTest::addRow("48 kHz") << LpcmFormat{0x2F, 0x0F, 1} << 0 << 48000 << 24;
        QTest::addRow("16 bits") << LpcmFormat{0x0F, 0x1F, 1} << 0 << 96000 << 16;
        QTest::addRow("second group") << LpcmFormat{0x22, 0x1F, 1} << 0 << 96000 << 24;
        QTest::addRow("six channels") << LpcmFormat{0x2F, 0x1F, 0x14} << 0 << 96000 << 24;
    }

    void lpcmVariants()
    {
        QFETCH(LpcmFormat, format);
        QFETCH(int, ways);
        QFETCH(int, rate);
        QFETCH(int, bits);
        const Disc disc = dvdaudio::readImage(image({ifo(1, {oneTrack(0, 3, 60000)}), aob(1, 1, lpcmSectors(4, format))}));
        QCOMPARE(disc.titles.size(), ways);
        QVERIFY(disc.lpcm);
        QCOMPARE(disc.rate, rate);
        QCOMPARE(disc.bits, bits);
        QCOMPARE(disc.channels, ways ? 2 : 0);
        QCOMPARE(disc.titleTracks.size(), 1);
    }

    void mlpSubstreams_data()
    {
        QTest::addColumn<int>("substreams");
        QTest::addColumn<QStringList>("ways");
        // Each way is formatted as format, channels and stream. With two substreams the disc
        // offers a 2-channel way on stream 1 besides the 6-channel way on stream 0.
        QTest::addRow("two substreams") << 2 << QStringList{QStringLiteral("MLP 2 1"), QStringLiteral("MLP 6 0")};
        QTest::addRow("one substream") << 1 << QStringList{QStringLiteral("MLP 6 0")};
    }

    void mlpSubstreams()
    {
        QFETCH(int, substreams);
        QFETCH(QStringList, ways);
        QByteArray stream = mlp6_;
        setMlpSubstreams(stream, substreams);
        const QByteArray sectors = mlpSectors(stream);
        // The track spans the whole MLP stream: for n sectors, the last is n − 1.
        const quint32 last = quint32(sectors.size() / 2048 - 1);
        const Disc disc = dvdaudio::readImage(image({ifo(1, {oneTrack(0, last, 60000)}), aob(1, 1, sectors)}));
        QVERIFY(!disc.lpcm);
        QCOMPARE(disc.channels, 6);
        QCOMPARE(disc.rate, 96000);
        QCOMPARE(disc.bits, 24);
        QCOMPARE(disc.substreams, substreams);
        QStringList got;
        for (const dvdaudio::Title &t : disc.titles) {
            got << QStringLiteral("%1 %2 %3").arg(t.format).arg(t.channels).arg(t.stream);
            QVERIFY(t.lossless);
            QCOMPARE(t.number, 1);
        }
        QCOMPARE(got, ways);
    }

    void matchesMain_data()
    {
        QTest::addColumn<qint64>("secondMs");
        QTest::addColumn<bool>("matches");
        // The main title is 3600000 ms long, so 5 percent is 180000 ms. The bounds 3420000 and
        // 3780000 match, since the comparison includes them, and one millisecond beyond either
        // does not.
        QTest::addRow("exactly 5 percent longer") << qint64(3780000) << true;
        QTest::addRow("a millisecond more") << qint64(3780001) << false;
        QTest::addRow("exactly 5 percent shorter") << qint64(3420000) << true;
        QTest::addRow("a millisecond less") << qint64(3419999) << false;
    }

    void matchesMain()
    {
        QFETCH(qint64, secondMs);
        QFETCH(bool, matches);
        const QList<IfoTitle> table{oneTrack(0, 1, 3600000), oneTrack(2, 3, secondMs)};
        const Disc disc = dvdaudio::readImage(image({ifo(1, table), aob(1, 1, lpcmSectors(4))}));
        QCOMPARE(disc.titles.size(), 2);
        QVERIFY(disc.titles.at(0).matchesMain);
        QCOMPARE(disc.titles.at(1).lengthMs, secondMs);
        QCOMPARE(disc.titles.at(1).matchesMain, matches);
    }

    void spansAcrossFiles_data()
    {
        QTest::addColumn<bool>("apart");
        QTest::addRow("files side by side") << false;
        QTest::addRow("files apart") << true;
    }

    // A track that runs from the end of ATS_01_1.AOB into ATS_01_2.AOB.
    void spansAcrossFiles()
    {
        QFETCH(bool, apart);
        const QByteArray sectors = lpcmSectors(8);
        // Track 2 covers sectors 3 to 7. The first AOB holds sectors 0–4, so the track has two
        // sectors in ATS_01_1.AOB and three in ATS_01_2.AOB.
        QList<File> files{ifo(1, {{IfoTrack{0, 2, 90000}, IfoTrack{3, 7, 90000}}}), aob(1, 1, sectors.left(5 * 2048)),
                          aob(1, 2, sectors.mid(5 * 2048))};
        if (apart) // sorts between the two object files, so the image places it between them
            files.append({QStringLiteral("AUDIO_TS/ATS_01_1.BIN"), QByteArray(4096, 'x')});
        const QString path = image(files);
        const Disc disc = dvdaudio::readImage(path);
        QCOMPARE(disc.sets.size(), 1);
        QCOMPARE(disc.sets.first().size(), 2);
        const qint64 one = sectorOf(path, QStringLiteral("ATS_01_1.AOB")) * 2048;
        const qint64 two = sectorOf(path, QStringLiteral("ATS_01_2.AOB")) * 2048;
        // The two AOB files are adjacent in the image exactly when no other file sits between
        // them.
        QCOMPARE(two == one + 5 * 2048, !apart);

        const dvdaudio::Track &second = disc.titleTracks.first().tracks.at(1);
        const QList<ByteSpan> spans = dvdaudio::spansOfTrack(disc, second);
        if (apart)
            QCOMPARE(spans, QList<ByteSpan>({ByteSpan{one + 3 * 2048, 2 * 2048}, ByteSpan{two, 3 * 2048}}));
        else
            QCOMPARE(spans, QList<ByteSpan>({ByteSpan{one + 3 * 2048, 5 * 2048}}));

        qint64 left = 0;
        // locateSector gives the byte offset of a sector within its set, and in left the bytes
        // from there to the end of the containing span. Sector 4 is the last of file one, leaving
        // 2048 bytes; sector 5 is the first of file two, leaving 3 × 2048.
        QCOMPARE(dvdaudio::locateSector(disc, 0, 4, &left), one + 4 * 2048);
        QCOMPARE(left, 2048);
        QCOMPARE(dvdaudio::locateSector(disc, 0, 5, &left), two);
        QCOMPARE(left, 3 * 2048);
        // Sector 8 lies past the set's eight sectors, and sets 1 and -1 don't exist, so each gives
        // -1.
        QCOMPARE(dvdaudio::locateSector(disc, 0, 8), -1);
        QCOMPARE(dvdaudio::locateSector(disc, 1, 0), -1);
        QCOMPARE(dvdaudio::locateSector(disc, -1, 0), -1);

        dvdaudio::Track beyond = second;
        beyond.lastSector = 8;
        // A track that reaches past the set, or names a set the disc lacks, yields no spans at all
        // rather than a partial list.
        QVERIFY(dvdaudio::spansOfTrack(disc, beyond).isEmpty());
        beyond = second;
        beyond.set = 3;
        QVERIFY(dvdaudio::spansOfTrack(disc, beyond).isEmpty());
    }

    void twoTitleSets()
    {
        // Sets are kept in title set order; a set without its information file is skipped.
        const QString path = image({ifo(2, {oneTrack(0, 3, 70000)}), aob(2, 1, lpcmSectors(4)),
                                    ifo(1, {oneTrack(0, 1, 60000)}), aob(1, 1, lpcmSectors(2)), aob(3, 1, lpcmSectors(2))});
        const Disc disc = dvdaudio::readImage(path);
        QCOMPARE(disc.sets.size(), 2);
        QCOMPARE(disc.titleTracks.size(), 2);
        QCOMPARE(disc.titleTracks.at(0).set, 0);
        QCOMPARE(disc.titleTracks.at(0).tracks.first().lengthMs, 60000);
        QCOMPARE(disc.titleTracks.at(1).set, 1);
        QCOMPARE(disc.titleTracks.at(1).tracks.first().set, 1);
        QCOMPARE(disc.sets.at(1).first().length, 4 * 2048);
        QCOMPARE(disc.titles.size(), 2);
        // The second set's title is 70000 ms against the main 60000 ms, about 17 percent longer,
        // beyond the 5 percent tolerance.
        QVERIFY(!disc.titles.at(1).matchesMain);
    }

    void titleTables_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("tracks");
        // Tracks cover sectors 10–19 and 20–29. Each later row changes one field of these good
        // tables, as the row's name says, and expects no tracks.
        const QByteArray good = atsIfo({{IfoTrack{10, 19, 90000}, IfoTrack{20, 29, 45000}}});
        QTest::addRow("good") << good << 2;
        QByteArray b = good;
        b[2048 + 16 + 2] = 0;
        QTest::addRow("no tracks") << b << 0;
        b = good;
        b[2048 + 16 + 3] = 1;
        QTest::addRow("fewer records than tracks") << b << 0;
        b = good;
        b[2048 + 16 + 16 + 20 + 4] = 1;
        QTest::addRow("records out of order") << b << 0;
        b = good;
        b[2048 + 16 + 16 + 20 + 4] = 3;
        QTest::addRow("record past the table") << b << 0;
        b = good;
        putBe32(b, 2048 + 16 + 16 + 20 + 10, 89);
        QTest::addRow("a track under a millisecond") << b << 0;
        b = good;
        putBe32(b, 2048 + 16 + 16 + 40 + 12 + 4, 21);
        QTest::addRow("a gap between tracks") << b << 0;
        b = good;
        putBe32(b, 2048 + 16 + 16 + 40 + 8, 9);
        QTest::addRow("ends before it starts") << b << 0;
        QTest::addRow("cut short") << good.left(2048 + 16 + 16 + 40 + 12) << 0;
    }

    void titleTables()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, tracks);
        // The table's offset is read as a big-endian 32-bit value from bytes 2048 + 12 to 2048 +
        // 15, and passed to readTitleTracks as given.
        const qint64 offset = qint64(uchar(bytes[2048 + 12])) << 24 | uchar(bytes[2048 + 13]) << 16
            | uchar(bytes[2048 + 14]) << 8 | uchar(bytes[2048 + 15]);
        const QList<dvdaudio::Track> read = dvdaudio::readTitleTracks(bytes, offset);
        QCOMPARE(read.size(), tracks);
        if (tracks == 2) {
            QCOMPARE(read.at(1).number, 2);
            QCOMPARE(read.at(1).firstSector, 20);
            QCOMPARE(read.at(1).lastSector, 29);
            // 45000 ticks × 1000 / 90000 = 500 ms.
            QCOMPARE(read.at(1).lengthMs, 500);
        }
        // A negative table offset always yields no tracks.
        QVERIFY(dvdaudio::readTitleTracks(bytes, -1).isEmpty());
    }

    void lpcmPacketHeaders()
    {
        const QByteArray data(2004, '\x11');
        // The time stamp 0x1ABCDEF01 does not fit in 32 bits, so reading it back whole shows the
        // header's 33-bit time stamp is assembled fully. The first-unit offset is 12.
        const QByteArray sector = lpcmSector(data, qint64(0x1ABCDEF01), 12);
        const auto p = dvdaudio::readLpcmPacket(sector);
        QVERIFY(p);
        QCOMPARE(p->channels, 2);
        QCOMPARE(p->rate, 96000);
        QCOMPARE(p->bits, 24);
        QVERIFY(!p->secondGroup);
        QCOMPARE(p->size, 2004);
        // data is the offset of the audio within the sector: 2048 − 2004 = 44.
        QCOMPARE(p->data, 2048 - 2004);
        QVERIFY(p->hasPts);
        QCOMPARE(p->pts, qint64(0x1ABCDEF01));
        QCOMPARE(p->firstUnitOffset, 12);

        const auto rateOf = [](quint8 code) {
            // The rate code goes in the high nibble of the second format byte. The codes mapped
            // are 0, 2, 8, 9 and 10, and code 3 yields a rate of 0 rather than a refusal.
            return dvdaudio::readLpcmPacket(lpcmSector(QByteArray(12, 0), 0, 0, LpcmFormat{0x2F, quint8(code << 4 | 0xF), 1}))->rate;
        };
        QCOMPARE(rateOf(0), 48000);
        QCOMPARE(rateOf(2), 192000);
        QCOMPARE(rateOf(8), 44100);
        QCOMPARE(rateOf(9), 88200);
        QCOMPARE(rateOf(10), 176400);
        QCOMPARE(rateOf(3), 0);

        // No time stamp: a header of five stuffing bytes, or one too short to hold it.
        QVERIFY(!dvdaudio::readLpcmPacket(lpcmSector(data, std::nullopt, 0))->hasPts);
        // The last lpcmSector argument makes a header of 3 bytes, too short for a time stamp. The
        // packet still reads, with all 2010 bytes as audio.
        const auto bare = dvdaudio::readLpcmPacket(lpcmSector(QByteArray(2010, 0), std::nullopt, 0, {}, 3));
        QVERIFY(bare && !bare->hasPts);
        QCOMPARE(bare->size, 2010);

        QVERIFY(!dvdaudio::readLpcmPacket(navSector()));
        // A sector one byte short is not read as a packet.
        QVERIFY(!dvdaudio::readLpcmPacket(sector.left(2047)));
        QByteArray b = sector;
        b[4] = 0x24; // an MPEG-1 pack
        QVERIFY(!dvdaudio::readLpcmPacket(b));
        b = sector;
        // Each change below alters one field of the good sector and expects a refusal, except the
        // channel change at the end.
        const int q = 18 + 5;
        b[q + 9] = char(0xA1); // MLP
        QVERIFY(!dvdaudio::readLpcmPacket(b));
        b = sector;
        b[q + 12] = 7; // header shorter than 8
        QVERIFY(!dvdaudio::readLpcmPacket(b));
        b = sector;
        b[18 + 4] = char(0xFF); // packet longer than the sector
        QVERIFY(!dvdaudio::readLpcmPacket(b));
        b = sector;
        b[q + 19] = 0x14; // 6 channels
        // An unsupported channel layout still parses, with channels reported as 0, whereas the
        // changes above make the packet unreadable.
        QCOMPARE(dvdaudio::readLpcmPacket(b)->channels, 0);
    }
};

QTEST_GUILESS_MAIN(TstDvdAudio)
#include "tst_dvdaudio.moc"
