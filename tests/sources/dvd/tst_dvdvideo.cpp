/*
 * Tests how DVD-Video title sets are read as extra audio ways. Helpers build VIDEO_TS files from
 * IFO bytes made by vtsIfo, filler data and one real VOB encoded in initTestCase, then pack them
 * into ISO images in a temporary directory. Those images go through readVideoZone,
 * readVideoTitleSet and readImage. The checks cover stream-attribute decoding, length and chapter
 * counts, chapter byte spans inside the VOBs, skipped files, and how the video ways join the audio
 * zone's titles.
 */
#include "tests/sources/dvd/dvdwriter.h"
#include "sources/addresses.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/dvd/dvdvideo.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "sources/input.h"
#include "sources/dvd/iso9660.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dvdtest;
using dvdaudio::Title;
using quenlet::ByteSpan;

namespace {

// First attribute byte values; streamCodings shows 0x00, 0x80 and 0xC0 giving AC-3, LPCM and DTS,
// while 0x40 and 0x60 give no way.
constexpr quint8 kAc3 = 0x00;
constexpr quint8 kMpeg = 0x40;
constexpr quint8 kLpcm = 0x80;
constexpr quint8 kDts = 0xC0;

VtsStream stream(quint8 coding, int channels, int rateCode = 0, int quantCode = 0)
{
    // Second byte packs the quant code in bits 6-7, the rate code in bits 4-5 and channels-1
    // below. For example, stream(kLpcm, 2, 1, 2) gives 0x80|0x10|0x01, which is read back as
    // 24-bit 96 kHz stereo.
    return {coding, quint8((quantCode << 6) | (rateCode << 4) | (channels - 1))};
}

// Names the file VIDEO_TS/VTS_nn_p with a two-digit set number. Only part 0 starting with
// "DVDVIDEO-VTS" gets ".IFO", so part-0 filler becomes the menu VOB.
File vts(int n, int part, const QByteArray &bytes)
{
    return {QStringLiteral("VIDEO_TS/VTS_%1_%2.%3")
                .arg(n, 2, 10, QLatin1Char('0'))
                .arg(part)
                .arg(part == 0 && bytes.startsWith("DVDVIDEO-VTS") ? QStringLiteral("IFO") : QStringLiteral("VOB")),
            bytes};
}

// A chain of whole-second cells, one program per cell.
VtsChain chainOfCells(const QList<int> &cellSeconds)
{
    // Every cell is its own 1-based entry cell, so each cell is one chapter, and totalSeconds is
    // their sum.
    VtsChain chain;
    for (const int s : cellSeconds) {
        chain.totalSeconds += s;
        chain.entryCells.append(int(chain.cells.size()) + 1);
        chain.cells.append(VtsCellTime{s, 0, false});
    }
    return chain;
}

// Splits sectors into contiguous inclusive ranges, multiplying before dividing so the remainder
// goes to later cells. For example, 3 cells over 10 sectors give 0-2, 3-5 and 6-9.
QList<VtsCellAddress> evenCells(int cells, quint32 sectors)
{
    QList<VtsCellAddress> out;
    for (int i = 0; i < cells; ++i)
        out.append({quint32(sectors * i / cells), quint32(sectors * (i + 1) / cells - 1)});
    return out;
}

} // namespace

Q_DECLARE_METATYPE(dvdtest::VtsStream)

class TstDvdVideo final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // Numbers the images so each call writes a new file.
    int images_ = 0;
    // Encoded once in initTestCase and split across VOB files by soundtracks.
    QByteArray vob_;

    QString image(const QList<File> &files)
    {
        const QString path = dir_.filePath(QStringLiteral("video%1.iso").arg(++images_));
        const QString failed = makeIso(path, files);
        // A helper that returns a path cannot use QVERIFY, so a failed image aborts the whole run.
        if (!failed.isEmpty())
            qFatal("%s", qPrintable(failed));
        return path;
    }

    static QList<Title> zoneOf(const QString &path)
    {
        QFile f(path);
        // An unreadable image yields an empty list, the same as an image with no ways.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return dvdaudio::readVideoZone(f);
    }

    static qint64 offsetOf(const QString &path, const QString &name)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const auto &e : quenlet::iso9660::filesInDirectory(f, QStringLiteral("VIDEO_TS"))) {
            if (e.name == name)
                return e.sector * 2048;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QString error;
        vob_ = encodeVob(3, &error);
        QVERIFY2(!vob_.isEmpty(), qPrintable(error));
        // Whole sectors are required, since soundtracks derives the sector count and split point
        // by dividing by 2048.
        QCOMPARE(vob_.size() % 2048, 0);
    }

    // One title set with an AC-3 and a DTS soundtrack over two title VOBs, three chapters.
    void soundtracks()
    {
        const quint32 sectors = quint32(vob_.size() / 2048);
        // The split is rounded down to a whole sector so both VOB parts start on a sector
        // boundary.
        const qsizetype half = (sectors / 2) * 2048;
        const QString path = image({vts(1, 0, vtsIfo({stream(kAc3, 6), stream(kDts, 6), stream(kMpeg, 2)},
                                                     {chainOfCells({3, 3, 4})}, evenCells(3, sectors))),
                                    vts(1, 0, QByteArray(4096, 'm')), // VTS_01_0.VOB, the menu
                                    vts(1, 1, vob_.left(half)), vts(1, 2, vob_.mid(half))});
        const QList<Title> ways = zoneOf(path);
        // The MPEG stream yields no way, leaving the AC-3 and DTS ones.
        QCOMPARE(ways.size(), 2);
        const qint64 vob1 = offsetOf(path, QStringLiteral("VTS_01_1.VOB"));
        // The two title VOBs lie back to back in the image, which lets a single span cover both.
        QCOMPARE(offsetOf(path, QStringLiteral("VTS_01_2.VOB")), vob1 + half);
        const QList<ByteSpan> whole{ByteSpan{vob1, vob_.size()}};
        QList<ByteSpan> chapters;
        for (const VtsCellAddress &c : evenCells(3, sectors))
            chapters.append(ByteSpan{vob1 + qint64(c.firstSector) * 2048, qint64(c.lastSector - c.firstSector + 1) * 2048});
        for (int i = 0; i < 2; ++i) {
            const Title &w = ways.at(i);
            QCOMPARE(w.kind, 1);
            QCOMPARE(w.format, i == 0 ? QStringLiteral("AC-3") : QStringLiteral("DTS"));
            QCOMPARE(w.channels, 6);
            QCOMPARE(w.rate, 48000);
            QCOMPARE(w.bits, 0);
            QVERIFY(!w.lossless);
            // number is the title set, stream is the index among its audio streams, and 10000 ms
            // is 3+3+4 seconds.
            QCOMPARE(w.number, 1);
            QCOMPARE(w.stream, i);
            QCOMPARE(w.lengthMs, 10000);
            QCOMPARE(w.trackCount, 3);
            QCOMPARE(w.vobSpans, whole);
            QCOMPARE(w.chapterSpans, chapters);
        }

        // The chapter spans hold the soundtrack: FFmpeg finds the AC-3 stream in the second one.
        AVFormatContext *raw = nullptr;
        // Opens only the second chapter's bytes; input then owns the context and frees it.
        QVERIFY(quenlet::openInput(&raw, quenlet::spanAddress(path, {chapters.at(1)}),
                                   quenlet::InputOrigin::BuiltByProgram) >= 0);
        quenlet::ff::Input input(raw);
        QVERIFY(avformat_find_stream_info(input.get(), nullptr) >= 0);
        const int best = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        QVERIFY(best >= 0);
        QCOMPARE(int(input->streams[best]->codecpar->codec_id), int(AV_CODEC_ID_AC3));
    }

    void streamCodings_data()
    {
        QTest::addColumn<VtsStream>("attributes");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addRow("AC-3 stereo") << stream(kAc3, 2) << QStringLiteral("AC-3") << 2 << 48000 << 0;
        QTest::addRow("LPCM 24/96") << stream(kLpcm, 2, 1, 2) << QStringLiteral("LPCM") << 2 << 96000 << 24;
        QTest::addRow("LPCM 20 bits") << stream(kLpcm, 2, 0, 1) << QStringLiteral("LPCM") << 2 << 48000 << 20;
        // Rate code 2 and quant code 3 decode to 0 rate and 0 bits, yet the way is still kept.
        QTest::addRow("LPCM odd codes") << stream(kLpcm, 8, 2, 3) << QStringLiteral("LPCM") << 8 << 0 << 0;
        QTest::addRow("DTS") << stream(kDts, 6, 1) << QStringLiteral("DTS") << 6 << 96000 << 0;
        QTest::addRow("MPEG audio") << stream(kMpeg, 2) << QString() << 0 << 0 << 0;
        QTest::addRow("MPEG-2 extended") << stream(0x60, 2) << QString() << 0 << 0 << 0;
    }

    void streamCodings()
    {
        QFETCH(VtsStream, attributes);
        QFETCH(QString, format);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        const QByteArray ifo = vtsIfo({attributes}, {chainOfCells({5})}, evenCells(1, 10));
        // Reads the IFO as title set 3, whose VOB occupies the first 10 sectors.
        const QList<Title> ways = dvdaudio::readVideoTitleSet(ifo, 3, {ByteSpan{0, 10 * 2048}});
        // Codings with no format yield no way at all.
        QCOMPARE(ways.size(), format.isEmpty() ? 0 : 1);
        if (ways.isEmpty())
            return;
        QCOMPARE(ways.first().format, format);
        QCOMPARE(ways.first().channels, channels);
        QCOMPARE(ways.first().rate, rate);
        QCOMPARE(ways.first().bits, bits);
        QCOMPARE(ways.first().lossless, format == QStringLiteral("LPCM"));
        QCOMPARE(ways.first().number, 3);
    }

    void lastChapterTail_data()
    {
        // The last chapter is dropped when it starts less than 2000 ms before the end of the 10 s
        // chain.
        QTest::addColumn<bool>("dropped");
        QTest::addRow("starts 1999 ms before the end") << true;
        QTest::addRow("starts 2000 ms before the end") << false;
    }

    void lastChapterTail()
    {
        QFETCH(bool, dropped);
        VtsChain chain;
        chain.totalSeconds = 10;
        if (dropped) {
            // 7 s + 11 frames at 25/s + 8 x 2 frames at 30/s + 1 frame at 30/s = 8001 ms.
            chain.cells.append({7, 11, false});
            for (int i = 0; i < 8; ++i)
                chain.cells.append({0, 2, true});
            chain.cells.append({0, 1, true});
            chain.cells.append({1, 29, false});
            // Chapter 2 starts at the eleventh cell, 1999 ms before the end.
            chain.entryCells = {1, 11};
        } else {
            // Here chapter 2 starts at 8000 ms, exactly 2000 ms before the end, so it stays.
            chain.cells = {{8, 0, false}, {2, 0, false}};
            chain.entryCells = {1, 2};
        }
        const QList<VtsCellAddress> cells = evenCells(int(chain.cells.size()), 22);
        const QList<Title> ways = dvdaudio::readVideoTitleSet(vtsIfo({stream(kAc3, 2)}, {chain}, cells), 1,
                                                              {ByteSpan{4096, 22 * 2048}});
        QCOMPARE(ways.size(), 1);
        QCOMPARE(ways.first().trackCount, dropped ? 1 : 2);
        QCOMPARE(ways.first().chapterSpans.size(), dropped ? 1 : 2);
        // The last chapter kept runs to the last cell.
        QCOMPARE(ways.first().chapterSpans.last().offset + ways.first().chapterSpans.last().length, 4096 + 22 * 2048);
    }

    void chapterOutsideTheVobs()
    {
        // The third cell lies at sectors 40-49, beyond the 30-sector VOB span, so no chapter spans
        // are given even though three chapters are counted.
        const QList<VtsCellAddress> cells{{0, 9}, {10, 19}, {40, 49}};
        const QList<Title> ways = dvdaudio::readVideoTitleSet(
            vtsIfo({stream(kAc3, 2)}, {chainOfCells({3, 3, 4})}, cells), 1, {ByteSpan{0, 30 * 2048}});
        QCOMPARE(ways.size(), 1);
        QCOMPARE(ways.first().trackCount, 3);
        QVERIFY(ways.first().chapterSpans.isEmpty());
        // An entry cell 0 names no cell.
        VtsChain chain = chainOfCells({3, 3, 4});
        chain.entryCells = {0, 2, 3};
        // The 60-sector span now holds every cell, so only the zero entry cell empties the spans.
        QVERIFY(dvdaudio::readVideoTitleSet(vtsIfo({stream(kAc3, 2)}, {chain}, cells), 1, {ByteSpan{0, 60 * 2048}})
                    .first()
                    .chapterSpans.isEmpty());
    }

    void twoChains()
    {
        // Time and chapters add up over the chains; the spans come from the first alone, so they
        // no longer match the chapter count and are left out.
        const QList<Title> ways = dvdaudio::readVideoTitleSet(
            vtsIfo({stream(kAc3, 2)}, {chainOfCells({3, 3}), chainOfCells({4})}, evenCells(2, 10)), 1,
            {ByteSpan{0, 10 * 2048}});
        QCOMPARE(ways.size(), 1);
        // 3+3 s from the first chain and 4 s from the second.
        QCOMPARE(ways.first().lengthMs, 10000);
        QCOMPARE(ways.first().trackCount, 3);
        QVERIFY(ways.first().chapterSpans.isEmpty());
    }

    void skippedFiles()
    {
        const QByteArray ifo = vtsIfo({stream(kAc3, 2)}, {chainOfCells({5})}, evenCells(1, 2));
        QByteArray notVts = ifo;
        notVts.replace(0, 12, "DVDVIDEO-VMG");
        // Only set 3 yields a way. Set 0 is passed over, and set 2's header is VMG, so vts names
        // it VTS_02_0.VOB and it has no IFO.
        const QString path = image({vts(0, 0, ifo), vts(0, 1, QByteArray(4096, 'x')), vts(2, 0, notVts),
                                    vts(2, 1, QByteArray(4096, 'y')), vts(3, 0, ifo), vts(3, 1, QByteArray(4096, 'z'))});
        const QList<Title> ways = zoneOf(path);
        QCOMPARE(ways.size(), 1);
        QCOMPARE(ways.first().number, 3);
        QCOMPARE(ways.first().vobSpans,
                 QList<ByteSpan>({ByteSpan{offsetOf(path, QStringLiteral("VTS_03_1.VOB")), 4096}}));

        // No time, no way; nothing in an image without VIDEO_TS.
        QVERIFY(dvdaudio::readVideoTitleSet(vtsIfo({stream(kAc3, 2)}, {chainOfCells({})}, {}), 1, {}).isEmpty());
        QVERIFY(zoneOf(image({{QStringLiteral("AUDIO_TS/X.BIN"), QByteArray(10, 'x')}})).isEmpty());
    }

    // The video zone joins the audio zone's ways; a disc with only a video zone is no disc here.
    void throughTheDisc()
    {
        // Two audio tracks of 10 s each at 90000 ticks per second, matching the 20 s video chain
        // so every way matches the main length.
        const IfoTitle tracks{IfoTrack{0, 1, 10 * 90000}, IfoTrack{2, 3, 10 * 90000}};
        const QByteArray aob = lpcmTitle(samples(4 * 334, 3));
        const QByteArray ifo = vtsIfo({stream(kAc3, 6), stream(kLpcm, 2, 1, 2)}, {chainOfCells({10, 10})},
                                      evenCells(2, 2));
        const QString path = image({{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"), atsIfo({tracks})},
                                    {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), aob}, vts(1, 0, ifo),
                                    vts(1, 1, QByteArray(4096, 'v'))});
        const dvdaudio::Disc disc = dvdaudio::readImage(path);
        // One audio-zone title comes first, followed by the two video ways in stream order.
        QCOMPARE(disc.titles.size(), 3);
        QCOMPARE(disc.titles.at(0).kind, 0);
        QCOMPARE(disc.titles.at(1).format, QStringLiteral("AC-3"));
        QCOMPARE(disc.titles.at(2).format, QStringLiteral("LPCM"));
        QVERIFY(disc.titles.at(2).lossless);
        for (const Title &t : disc.titles)
            QVERIFY(t.matchesMain);

        const QString videoOnly = image({vts(1, 0, ifo), vts(1, 1, QByteArray(4096, 'v'))});
        // The same video zone without an AUDIO_TS zone gives no titles.
        QVERIFY(dvdaudio::readImage(videoOnly).titles.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstDvdVideo)
#include "tst_dvdvideo.moc"
