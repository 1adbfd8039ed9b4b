// Format badge texts of disc ways and the artist-name words: the channel and way lines, the badge
// lines of Blu-ray records and DVD-Audio discs (built by hand and read from real structures), the
// way maps stored under "sounds", and the names that name no artist.

#include "text/artistwords.h"
#include "scan/badges.h"
#include "text/variousartists.h"
#include "tests/scan/recordfixtures.h"
#include "sources/bluray/bluray.h"
#include "sources/dvd/dvdaudio.h"

#include <QTemporaryDir>
#include <QTest>

using quenlet::names::WayLine;

namespace {

// One line per way: "label | index | key | channels/rate/bits/lossless/dsd".
QStringList describe(const QList<WayLine> &lines)
{
    // Booleans go through int() so they print as 0 or 1, which lets each expected list be one
    // plain QStringList; a difference in any field shows up as a single differing string in
    // QCOMPARE's output.
    QStringList out;
    for (const WayLine &l : lines) {
        out.append(QStringLiteral("%1 | %2 | %3 | %4/%5/%6/%7/%8")
                       .arg(l.label)
                       .arg(l.index)
                       .arg(l.key)
                       .arg(l.channels)
                       .arg(l.rateHz)
                       .arg(l.bits)
                       .arg(int(l.lossless))
                       .arg(int(l.dsd)));
    }
    return out;
}

// Every stream built here carries the same single bluray::Track{1, 0, 1000}, so only the arguments
// tell streams apart. Bits are never set, which is why every Blu-ray line in the expected lists
// has 0 in the bits field.
bluray::Stream bdStream(const QString &playlist, const QString &kind, int channels, int rate, bool lossless, int record)
{
    bluray::Stream s;
    s.playlist = playlist;
    s.kind = kind;
    s.channels = channels;
    s.rate = rate;
    s.lossless = lossless;
    s.record = record;
    s.tracks = {bluray::Track{1, 0, 1000}};
    return s;
}

// Every title gets number 1 and lengthMs 600000, so in titleLines_data the key fields that vary
// come from the arguments. Kind 0 titles show up with keys beginning "audio/" and kind 1 titles
// with keys beginning "video/".
dvdaudio::Title dvdTitle(int kind, const QString &format, int channels, int rate, int bits, int tracks, bool main)
{
    dvdaudio::Title t;
    t.kind = kind;
    t.format = format;
    t.channels = channels;
    t.rate = rate;
    t.bits = bits;
    // Kind 0 titles count as lossless whatever the format, so the MLP title is lossless too. A
    // kind 1 title is lossless only when it is LPCM, so a kind 1 AC-3 title gets the "· lossy"
    // suffix.
    t.lossless = kind == 0 || format == QStringLiteral("LPCM");
    t.number = 1;
    t.lengthMs = 600000;
    t.trackCount = tracks;
    t.matchesMain = main;
    return t;
}

// Builds the disc's single audio program, numbered 1, with `tracks` tracks numbered from 1.
// titleLines adds it only when the row's programTracks column is above zero.
dvdaudio::TitleTracks program(int tracks)
{
    dvdaudio::TitleTracks p;
    p.number = 1;
    for (int i = 0; i < tracks; ++i)
        p.tracks.append(dvdaudio::Track{i + 1, 0, 0, 0, 0, 1000});
    return p;
}

} // namespace

// QTest::addColumn and QFETCH can carry these list types only once they are registered as
// metatypes.
Q_DECLARE_METATYPE(QList<bluray::Stream>)
Q_DECLARE_METATYPE(QList<dvdaudio::Title>)

class TestBadges final : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each foo_data slot before foo, then calls foo once for each row that the data
    // slot added.
    void channelsText_data();
    void channelsText();
    void wayLine_data();
    void wayLine();
    void recordLines_data();
    void recordLines();
    void recordLinesFromADisc();
    void titleLines_data();
    void titleLines();
    void titleLinesFromImages();
    void waysToList();
    void artistWords_data();
    void artistWords();
};

// Only 2, 5, 6 and 8 channels get a name of their own. A count of 0 falls to "Mono" like 1, and
// the other counts here (3, 4, 7, 10) read "N channels".
void TestBadges::channelsText_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("text");
    QTest::addRow("none") << 0 << QStringLiteral("Mono");
    QTest::addRow("one") << 1 << QStringLiteral("Mono");
    QTest::addRow("two") << 2 << QStringLiteral("Stereo");
    QTest::addRow("three") << 3 << QStringLiteral("3 channels");
    QTest::addRow("four") << 4 << QStringLiteral("4 channels");
    QTest::addRow("five") << 5 << QStringLiteral("Surround 5.0");
    QTest::addRow("six") << 6 << QStringLiteral("Surround 5.1");
    QTest::addRow("seven") << 7 << QStringLiteral("7 channels");
    QTest::addRow("eight") << 8 << QStringLiteral("Surround 7.1");
    QTest::addRow("ten") << 10 << QStringLiteral("10 channels");
}

void TestBadges::channelsText()
{
    QFETCH(int, channels);
    QFETCH(QString, text);
    QCOMPARE(quenlet::names::channelsText(channels), text);
}

void TestBadges::wayLine_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<QString>("line");
    // With a label, the line reads "channels · label rate". Without one, the rate follows the
    // channel text directly. A lossy way gets " · lossy" at the end. Rates show in kHz with one
    // decimal kept: 44100 gives 44.1 and 176400 gives 176.4. 2822400 gives 2822, so the decimal is
    // dropped once the whole part has four digits.
    QTest::addRow("lossless surround") << 6 << QStringLiteral("LPCM") << 96000 << true
                                       << QStringLiteral("Surround 5.1 · LPCM 96 kHz");
    QTest::addRow("lossy without label") << 2 << QString() << 48000 << false << QStringLiteral("Stereo 48 kHz · lossy");
    QTest::addRow("cd rate") << 2 << QStringLiteral("MLP") << 44100 << true << QStringLiteral("Stereo · MLP 44.1 kHz");
    QTest::addRow("one decimal kept") << 2 << QStringLiteral("LPCM") << 176400 << true
                                      << QStringLiteral("Stereo · LPCM 176.4 kHz");
    QTest::addRow("four digits at most") << 2 << QStringLiteral("DSD") << 2822400 << true
                                         << QStringLiteral("Stereo · DSD 2822 kHz");
    // A rate of 0 leaves out the kHz part entirely, so the label is followed directly by the lossy
    // suffix.
    QTest::addRow("unknown rate") << 6 << QStringLiteral("DTS") << 0 << false << QStringLiteral("Surround 5.1 · DTS · lossy");
}

void TestBadges::wayLine()
{
    QFETCH(int, channels);
    QFETCH(QString, label);
    QFETCH(int, rate);
    QFETCH(bool, lossless);
    QFETCH(QString, line);
    QCOMPARE(quenlet::names::wayLine(channels, label, rate, lossless), line);
}

// Each expected line uses describe's shape. The key here is playlist/kind/channels/rate. The index
// is the stream's position in disc.streams, not its position among the lines returned.
void TestBadges::recordLines_data()
{
    QTest::addColumn<QList<bluray::Stream>>("streams");
    QTest::addColumn<int>("record");
    QTest::addColumn<QStringList>("lines");

    const QString p = QStringLiteral("00800");
    QTest::addRow("lossless and lossy surround")
        << QList<bluray::Stream>{bdStream(p, QStringLiteral("LPCM"), 6, 96000, true, 0),
                                 bdStream(p, QStringLiteral("DTS"), 6, 48000, false, 0)}
        << 0
        << QStringList{QStringLiteral("Surround 5.1 · LPCM 96 kHz | 0 | 00800/LPCM/6/96000 | 6/96000/0/1/0"),
                       QStringLiteral("Surround 5.1 · DTS 48 kHz · lossy | 1 | 00800/DTS/6/48000 | 6/48000/0/0/0")};
    // Streams alike in kind, channels, rate and losslessness make one way even when they come from
    // different playlists. The first one's playlist stays in the key.
    QTest::addRow("two like streams: the first stands")
        << QList<bluray::Stream>{bdStream(p, QStringLiteral("LPCM"), 2, 48000, true, 0),
                                 bdStream(QStringLiteral("00801"), QStringLiteral("LPCM"), 2, 48000, true, 0)}
        << 0 << QStringList{QStringLiteral("Stereo · LPCM 48 kHz | 0 | 00800/LPCM/2/48000 | 2/48000/0/1/0")};
    // A different kind alone does not make a second way. The way keeps the label and key of the
    // first stream, TrueHD.
    QTest::addRow("the kind does not part ways")
        << QList<bluray::Stream>{bdStream(p, QStringLiteral("TrueHD"), 2, 48000, true, 0),
                                 bdStream(p, QStringLiteral("LPCM"), 2, 48000, true, 0)}
        << 0 << QStringList{QStringLiteral("Stereo · TrueHD 48 kHz | 0 | 00800/TrueHD/2/48000 | 2/48000/0/1/0")};
    // Only streams of the asked record are listed. Their indexes stay 1 and 2, their positions in
    // the whole stream list.
    QTest::addRow("other records left out, index in the disc's list")
        << QList<bluray::Stream>{bdStream(p, QStringLiteral("LPCM"), 2, 48000, true, 0),
                                 bdStream(QStringLiteral("00900"), QStringLiteral("LPCM"), 6, 96000, true, 1),
                                 bdStream(QStringLiteral("00900"), QStringLiteral("AC3"), 6, 48000, false, 1)}
        << 1
        << QStringList{QStringLiteral("Surround 5.1 · LPCM 96 kHz | 1 | 00900/LPCM/6/96000 | 6/96000/0/1/0"),
                       QStringLiteral("Surround 5.1 · AC3 48 kHz · lossy | 2 | 00900/AC3/6/48000 | 6/48000/0/0/0")};
    // Asking for a record that has no streams gives an empty list.
    QTest::addRow("no such record") << QList<bluray::Stream>{bdStream(p, QStringLiteral("LPCM"), 2, 48000, true, 0)} << 3
                                    << QStringList{};
}

// recordCount is fixed at 2 for every row. The rows vary only the streams and the asked record.
void TestBadges::recordLines()
{
    QFETCH(QList<bluray::Stream>, streams);
    QFETCH(int, record);
    QFETCH(QStringList, lines);
    bluray::Disc disc;
    disc.streams = streams;
    disc.recordCount = 2;
    QCOMPARE(describe(bluray::recordBadgeLines(disc, record)), lines);
}

void TestBadges::recordLinesFromADisc()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Band - Live"));
    // LPCM and TrueHD stereo at 48 kHz are one way to hear it; the lossy DTS-HD surround is another.
    QVERIFY(recordtest::writeBluray(root, {{QStringLiteral("00800"), QStringLiteral("00001"),
                                            {bdtest::ClipAudio{0x80, 3, 1}, bdtest::ClipAudio{0x83, 3, 1},
                                             bdtest::ClipAudio{0x85, 6, 1}}}}));
    // The disc is read back from the files just written. Three streams come back, but TrueHD
    // matches the LPCM stream in channels, rate and losslessness, so it joins that way. The DTS-HD
    // line therefore has index 2.
    const bluray::Disc disc = bluray::readDisc(root);
    QCOMPARE(disc.error, QString());
    QCOMPARE(disc.streams.size(), 3);
    QCOMPARE(describe(bluray::recordBadgeLines(disc, 0)),
             (QStringList{QStringLiteral("Stereo · LPCM 48 kHz | 0 | 00800/LPCM/2/48000 | 2/48000/0/1/0"),
                          QStringLiteral("Surround 5.1 · DTS-HD 48 kHz · lossy | 2 | 00800/DTS-HD/6/48000 | 6/48000/0/0/0")}));
    // The disc written above has streams for record 0 only, so record 1 lists nothing.
    QVERIFY(bluray::recordBadgeLines(disc, 1).isEmpty());
}

// Keys here read kind/format/channels/rate/bits, then a further field, then a last field. The last
// field is 600 for every hand-built title.
void TestBadges::titleLines_data()
{
    QTest::addColumn<QList<dvdaudio::Title>>("titles");
    QTest::addColumn<int>("programTracks"); // 0: the disc lists no audio program
    QTest::addColumn<QStringList>("lines");

    // Both shared titles are audio titles with 8 tracks and matchesMain set, so they pass every
    // filter the rows below test.
    const auto lpcm2 = dvdTitle(0, QStringLiteral("LPCM"), 2, 96000, 24, 8, true);
    const auto mlp6 = dvdTitle(0, QStringLiteral("MLP"), 6, 96000, 24, 8, true);
    QTest::addRow("stereo LPCM and multichannel MLP")
        << QList<dvdaudio::Title>{lpcm2, mlp6} << 8
        << QStringList{QStringLiteral("Stereo · LPCM 96 kHz | 0 | audio/LPCM/2/96000/24/0/600 | 2/96000/24/1/0"),
                       QStringLiteral("Surround 5.1 · MLP 96 kHz | 1 | audio/MLP/6/96000/24/0/600 | 6/96000/24/1/0")};
    // A video title whose track count (5) differs from the audio program's (8) is left out, even
    // though matchesMain is true.
    QTest::addRow("video soundtrack of other chapters left out")
        << QList<dvdaudio::Title>{lpcm2, dvdTitle(1, QStringLiteral("AC-3"), 6, 48000, 0, 5, true)} << 8
        << QStringList{QStringLiteral("Stereo · LPCM 96 kHz | 0 | audio/LPCM/2/96000/24/0/600 | 2/96000/24/1/0")};
    // With the same track count as the program, the video title is listed. It is lossy because it
    // is kind 1 and not LPCM.
    QTest::addRow("video soundtrack of the same chapters")
        << QList<dvdaudio::Title>{lpcm2, dvdTitle(1, QStringLiteral("AC-3"), 6, 48000, 0, 8, true)} << 8
        << QStringList{QStringLiteral("Stereo · LPCM 96 kHz | 0 | audio/LPCM/2/96000/24/0/600 | 2/96000/24/1/0"),
                       QStringLiteral("Surround 5.1 · AC-3 48 kHz · lossy | 1 | video/AC-3/6/48000/0/0/600 | 6/48000/0/0/0")};
    // A title with matchesMain false is dropped even though it is an audio title with the
    // program's track count. The MLP title keeps index 1, its place in the titles list.
    QTest::addRow("a title of another length is never listed")
        << QList<dvdaudio::Title>{dvdTitle(0, QStringLiteral("LPCM"), 2, 96000, 24, 8, false), mlp6} << 8
        << QStringList{QStringLiteral("Surround 5.1 · MLP 96 kHz | 1 | audio/MLP/6/96000/24/0/600 | 6/96000/24/1/0")};
    // With no audio program there is no track count to match against, so a video title with 3
    // tracks is still listed.
    QTest::addRow("no audio program: any chapter count")
        << QList<dvdaudio::Title>{dvdTitle(1, QStringLiteral("LPCM"), 2, 48000, 16, 3, true)} << 0
        << QStringList{QStringLiteral("Stereo · LPCM 48 kHz | 0 | video/LPCM/2/48000/16/0/600 | 2/48000/16/1/0")};
    // A 16-bit title differs from the 24-bit one only in bits, and that alone makes a second way.
    // The repeated lpcm2 in third place adds nothing.
    QTest::addRow("bits part ways")
        << QList<dvdaudio::Title>{lpcm2, dvdTitle(0, QStringLiteral("LPCM"), 2, 96000, 16, 8, true), lpcm2} << 8
        << QStringList{QStringLiteral("Stereo · LPCM 96 kHz | 0 | audio/LPCM/2/96000/24/0/600 | 2/96000/24/1/0"),
                       QStringLiteral("Stereo · LPCM 96 kHz | 1 | audio/LPCM/2/96000/16/0/600 | 2/96000/16/1/0")};
}

// The disc's titleTracks stay empty when programTracks is 0. That empty list is the "no audio
// program" case.
void TestBadges::titleLines()
{
    QFETCH(QList<dvdaudio::Title>, titles);
    QFETCH(int, programTracks);
    QFETCH(QStringList, lines);
    dvdaudio::Disc disc;
    if (programTracks > 0)
        disc.titleTracks.append(program(programTracks));
    disc.titles = titles;
    QCOMPARE(describe(dvdaudio::titleBadgeLines(disc)), lines);
}

// The recordtest writers return an empty string on success, which is why their results are
// compared with QString(). Each image is then read with readImage, and its lines are checked
// through titleBadgeLines.
void TestBadges::titleLinesFromImages()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lpcm = dir.filePath(QStringLiteral("lpcm.iso"));
    QCOMPARE(recordtest::writeLpcmDvdAudio(lpcm), QString());
    QCOMPARE(describe(dvdaudio::titleBadgeLines(dvdaudio::readImage(lpcm))),
             QStringList{QStringLiteral("Stereo · LPCM 96 kHz | 0 | audio/LPCM/2/96000/24/0/3 | 2/96000/24/1/0")});

    const QString mlp = dir.filePath(QStringLiteral("mlp.iso"));
    QCOMPARE(recordtest::writeMlpDvdAudio(mlp), QString());
    // The MLP image gives a stereo and a 5.1 way. Their keys differ in the sixth field (1 against
    // 0) as well as in channels.
    QCOMPARE(describe(dvdaudio::titleBadgeLines(dvdaudio::readImage(mlp))),
             (QStringList{QStringLiteral("Stereo · MLP 96 kHz | 0 | audio/MLP/2/96000/24/1/60 | 2/96000/24/1/0"),
                          QStringLiteral("Surround 5.1 · MLP 96 kHz | 1 | audio/MLP/6/96000/24/0/60 | 6/96000/24/1/0")}));

    // An image that cannot be read has no ways.
    QVERIFY(dvdaudio::titleBadgeLines(dvdaudio::readImage(dir.filePath(QStringLiteral("missing.iso")))).isEmpty());
}

// Converts WayLines into the QVariantMaps stored under "sounds". The order of each brace list
// follows WayLine's fields as describe prints them: label, index, key, channels, rate, bits,
// lossless, dsd.
void TestBadges::waysToList()
{
    const QList<WayLine> lines{
        {QStringLiteral("Stereo · LPCM 96 kHz"), 0, QStringLiteral("00800/LPCM/2/96000"), 2, 96000, 24, true, false},
        {QStringLiteral("Surround 5.1 · DTS 48 kHz · lossy"), 3, QStringLiteral("00800/DTS/6/48000"), 6, 48000, 0, false,
         false}};
    const QVariantList maps = quenlet::scan::waysToList(lines);
    QCOMPARE(maps.size(), 2);
    const QVariantMap first = maps.at(0).toMap();
    // QVariantMap::keys() comes back sorted, so this pins the exact key set. Channels go under
    // "ch", and dsd has no entry at all.
    QCOMPARE(first.keys(), (QStringList{QStringLiteral("bits"), QStringLiteral("ch"), QStringLiteral("index"),
                                        QStringLiteral("key"), QStringLiteral("label"), QStringLiteral("lossless"),
                                        QStringLiteral("rate")}));
    QCOMPARE(first.value(QStringLiteral("label")).toString(), QStringLiteral("Stereo · LPCM 96 kHz"));
    QCOMPARE(first.value(QStringLiteral("ch")).toInt(), 2);
    QCOMPARE(first.value(QStringLiteral("rate")).toInt(), 96000);
    QCOMPARE(first.value(QStringLiteral("bits")).toInt(), 24);
    // The type check makes sure lossless is stored as a bool, not as 0 or 1.
    QCOMPARE(first.value(QStringLiteral("lossless")).typeId(), QMetaType::Bool);
    const QVariantMap second = maps.at(1).toMap();
    QCOMPARE(second.value(QStringLiteral("index")).toInt(), 3);
    QCOMPARE(second.value(QStringLiteral("key")).toString(), QStringLiteral("00800/DTS/6/48000"));
    QCOMPARE(second.value(QStringLiteral("lossless")).toBool(), false);
    // An empty input gives an empty list.
    QVERIFY(quenlet::scan::waysToList({}).isEmpty());
}

// Names are trimmed and compared without regard to case, Greek capitals included. Every "various"
// name here is also special-purpose. The bracketed [Unknown], [no artist] and [Traditional] are
// special but not various. The singular "Various Artist", "[unknown artist]", bare "unknown" and
// the empty string are neither.
void TestBadges::artistWords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("various");
    QTest::addColumn<bool>("special");

    QTest::addRow("various artists with blanks") << QStringLiteral("  Various Artists ") << true << true;
    QTest::addRow("upper case") << QStringLiteral("VARIOUS") << true << true;
    QTest::addRow("singular is an artist") << QStringLiteral("Various Artist") << false << false;
    QTest::addRow("v.a.") << QStringLiteral("V.A.") << true << true;
    QTest::addRow("greek word") << QStringLiteral("συλλογή") << true << true;
    QTest::addRow("greek upper case") << QStringLiteral("ΣΥΛΛΟΓΉ") << true << true;
    QTest::addRow("russian") << QStringLiteral("Разные исполнители") << true << true;
    QTest::addRow("unknown in brackets") << QStringLiteral("[Unknown]") << false << true;
    QTest::addRow("no artist") << QStringLiteral("[no artist]") << false << true;
    QTest::addRow("traditional") << QStringLiteral(" [Traditional] ") << false << true;
    QTest::addRow("unknown artist is a name") << QStringLiteral("[unknown artist]") << false << false;
    QTest::addRow("unbracketed unknown") << QStringLiteral("unknown") << false << false;
    QTest::addRow("empty") << QString() << false << false;
    QTest::addRow("a band") << QStringLiteral("Abba") << false << false;
}

void TestBadges::artistWords()
{
    QFETCH(QString, name);
    QFETCH(bool, various);
    QFETCH(bool, special);
    QCOMPARE(quenlet::names::isVariousArtists(name), various);
    QCOMPARE(quenlet::names::isSpecialPurposeArtist(name), special);
    // These pin the sizes of both word lists and the first "various" word. Adding a word to either
    // list means changing these numbers.
    QCOMPARE(quenlet::names::variousArtistsWords().size(), 21);
    QCOMPARE(quenlet::names::variousArtistsWords().first(), QStringLiteral("va"));
    QCOMPARE(quenlet::names::specialPurposeArtists().size(), 7);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The .moc include follows because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestBadges)
#include "tst_badges.moc"
