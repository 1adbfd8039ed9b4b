// Playlists and clip information parsed from files made by the test writer.

#include "tests/sources/bluray/bdwriter.h"
#include "sources/bluray/bluray_playlist.h"

#include <QTest>

using namespace bdtest;

namespace {

// Writes start in big-endian order into bytes 8 to 11, the playlist section's address: 41 becomes
// 00 00 00 29.
QByteArray withPlaylistStart(QByteArray bytes, quint32 start)
{
    bytes[8] = char(start >> 24);
    bytes[9] = char(start >> 16);
    bytes[10] = char(start >> 8);
    bytes[11] = char(start);
    return bytes;
}

// Numbers the tracks from 1 in list order.
QList<bluray::Track> tracksOf(const QList<QPair<qint64, qint64>> &startAndLength)
{
    QList<bluray::Track> tracks;
    int number = 1;
    for (const auto &[start, length] : startAndLength)
        tracks.append(bluray::Track{number++, start, length});
    return tracks;
}

// Lays count tracks of equal length end to end: evenTracks(3, 100000) starts them at 0, 100000 and
// 200000.
QList<bluray::Track> evenTracks(int count, qint64 lengthMs)
{
    QList<QPair<qint64, qint64>> list;
    for (int i = 0; i < count; ++i)
        list.append({i * lengthMs, lengthMs});
    return tracksOf(list);
}

} // namespace

class TestBlurayPlaylist : public QObject
{
    Q_OBJECT

private slots:
    void mplsAcceptsOrRefuses_data();
    void mplsAcceptsOrRefuses();
    void mplsReadsItemsAndTicks();
    void mplsKeepsNameAndClearsOldItems();
    void mplsMarks_data();
    void mplsMarks();
    void mplsMarkFaultsKeepThePlaylist();

    void clpiStreams_data();
    void clpiStreams();
    void clpiDamageKeepsWhatWasRead();
    void streamKinds_data();
    void streamKinds();

    void tracks_data();
    void tracks();
    void sameTracks_data();
    void sameTracks();
};

void TestBlurayPlaylist::mplsAcceptsOrRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("parses");

    const QByteArray good = writeMpls(simplePlaylist({QStringLiteral("00001")}, 60000, {0}));
    QTest::addRow("good") << good << true;
    // Thirty-nine bytes is one short of the 40 the next rows use, whatever those bytes hold.
    QTest::addRow("39 bytes") << QByteArray("MPLS0200").leftJustified(39, '\0') << false;
    // Even with 40 bytes, a start of 41 lies past the end.
    QTest::addRow("40 bytes, start past the end")
        << withPlaylistStart(QByteArray("MPLS0200").leftJustified(40, '\0'), 41) << false;
    // A start of 31 leaves only 9 bytes after it, one short of 10.
    QTest::addRow("fewer than 10 bytes after the start")
        << withPlaylistStart(QByteArray("MPLS0200").leftJustified(40, '\0'), 31) << false;
    // 0x80000000 is negative when read as a signed 32-bit number.
    QTest::addRow("negative start") << withPlaylistStart(good, 0x80000000u) << false;
    QTest::addRow("wrong magic") << QByteArray(good).replace(0, 4, "MPLZ") << false;
    QTest::addRow("no play item") << writeMpls(Mpls{}) << false;

    Mpls shortItem = simplePlaylist({QStringLiteral("00001")}, 60000, {0});
    // An item length of 17 is refused, while 18 passes.
    shortItem.items[0].lengthField = 17;
    QTest::addRow("item length 17") << writeMpls(shortItem) << false;
    shortItem.items[0].lengthField = 18;
    QTest::addRow("item length 18") << writeMpls(shortItem) << true;

    Mpls backwards = simplePlaylist({QStringLiteral("00001")}, 60000, {0});
    // An out point one tick before the in point is refused. Equal points give a zero-length item,
    // which still parses.
    backwards.items[0].inTicks = 45001;
    backwards.items[0].outTicks = 45000;
    QTest::addRow("out one tick below in") << writeMpls(backwards) << false;
    backwards.items[0].outTicks = 45001;
    QTest::addRow("out equal to in") << writeMpls(backwards) << true;

    const QByteArray two = writeMpls(simplePlaylist({QStringLiteral("00001"), QStringLiteral("00002")}, 60000, {}));
    // The second item needs 22 bytes from its start; cutting it short fails the whole playlist.
    QTest::addRow("second item cut") << two.left(58 + 10 + 50 + 10) << false;
}

void TestBlurayPlaylist::mplsAcceptsOrRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, parses);
    bluray::Playlist playlist;
    QCOMPARE(bluray::parseMpls(bytes, playlist), parses);
    // In every row, a parsed playlist has at least one item.
    if (parses)
        QVERIFY(!playlist.items.isEmpty());
}

void TestBlurayPlaylist::mplsReadsItemsAndTicks()
{
    // 45 ticks make a millisecond: 45000 ticks is 1000 ms and 90000 ticks is 2000 ms.
    Mpls m;
    m.items.append(Item{QStringLiteral("00007"), 45000, 45000 + 44, -1}); // 1000 ms to 1000 ms
    m.items.append(Item{QStringLiteral("00003"), 90000, 90000 + 45000 * 30, -1});
    bluray::Playlist playlist;
    QVERIFY(bluray::parseMpls(writeMpls(m), playlist));
    QCOMPARE(playlist.items.size(), 2);
    QCOMPARE(playlist.items[0].clip, QStringLiteral("00007"));
    QCOMPARE(playlist.items[0].inMs, 1000);
    QCOMPARE(playlist.items[0].outMs, 1000); // 45044 ticks is 1000.97 ms, truncated
    QCOMPARE(playlist.items[1].clip, QStringLiteral("00003"));
    QCOMPARE(playlist.items[1].inMs, 2000);
    // 90000 + 45000 × 30 = 1440000 ticks, which is 32000 ms.
    QCOMPARE(playlist.items[1].outMs, 32000);
    // The duration sums each item's out point minus its in point: 0 + 30000 ms.
    QCOMPARE(playlist.durationMs, 30000);
}

void TestBlurayPlaylist::mplsKeepsNameAndClearsOldItems()
{
    bluray::Playlist playlist;
    // The name set before parsing is kept, while the old items and marks are replaced rather than
    // appended to.
    playlist.name = QStringLiteral("00800");
    playlist.items.append(bluray::PlayItem{QStringLiteral("99999"), 0, 5});
    playlist.marks.append(3);
    QVERIFY(bluray::parseMpls(writeMpls(simplePlaylist({QStringLiteral("00001")}, 60000, {})), playlist));
    QCOMPARE(playlist.name, QStringLiteral("00800"));
    QCOMPARE(playlist.items.size(), 1);
    QVERIFY(playlist.marks.isEmpty());
    QCOMPARE(playlist.durationMs, 60000);
}

void TestBlurayPlaylist::mplsMarks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<qint64>>("marks");

    // Two items: clip 00001 from 10 s to 30 s, clip 00002 from 5 s to 65 s; 80 s in all.
    Mpls base;
    base.items.append(Item{QStringLiteral("00001"), ticks(10000), ticks(30000), -1});
    base.items.append(Item{QStringLiteral("00002"), ticks(5000), ticks(65000), -1});

    // Mark times are given in clip time. They become playlist times by subtracting the item's in
    // point and adding the lengths of earlier items.
    Mpls m = base;
    m.marks = {Mark{1, 0, ticks(10000)}, Mark{1, 1, ticks(6000)}};
    // The first mark is 10000 - 10000 = 0 in item 0; the second is 20000 + (6000 - 5000) = 21000
    // in item 1.
    QTest::addRow("positions over items") << writeMpls(m) << QList<qint64>{0, 21000};

    m.marks = {Mark{1, 1, ticks(6000)}, Mark{1, 0, ticks(10000)}, Mark{1, 0, ticks(10000)}};
    // Marks come out in ascending order whatever their order in the file, and both duplicates are
    // kept.
    QTest::addRow("sorted, equal kept") << writeMpls(m) << QList<qint64>{0, 0, 21000};

    m.marks = {Mark{1, 0, ticks(10000)}, Mark{2, 0, ticks(20000)}};
    // A kind 2 mark is not an entry mark and is left out.
    QTest::addRow("link point ignored") << writeMpls(m) << QList<qint64>{0};

    m.marks = {Mark{1, 0, ticks(10000)}, Mark{1, 2, ticks(5000)}};
    // Item index 2 does not exist in a two-item playlist.
    QTest::addRow("item past the last ignored") << writeMpls(m) << QList<qint64>{0};

    m.marks = {Mark{1, 0, ticks(9999)}, Mark{1, 1, ticks(65000)}, Mark{1, 1, ticks(65001)}};
    // 9999 is before item 0's in point and 65001 is after item 1's out point. 65000 maps to 20000
    // + 60000 = 80000, the playlist's end, and is kept.
    QTest::addRow("before the start and past the end dropped, the end kept")
        << writeMpls(m) << QList<qint64>{80000};
}

void TestBlurayPlaylist::mplsMarks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<qint64>, marks);
    bluray::Playlist playlist;
    QVERIFY(bluray::parseMpls(bytes, playlist));
    QCOMPARE(playlist.marks, marks);
}

void TestBlurayPlaylist::mplsMarkFaultsKeepThePlaylist()
{
    Mpls m = simplePlaylist({QStringLiteral("00001")}, 60000, {0, 10000, 20000});
    const QByteArray whole = writeMpls(m);

    // The table ends inside the third mark: the first two stay.
    bluray::Playlist playlist;
    // Cutting the last byte breaks the third mark. The two marks before it are still returned, and
    // the parse succeeds.
    QVERIFY(bluray::parseMpls(whole.left(whole.size() - 1), playlist));
    QCOMPARE(playlist.marks, (QList<qint64>{0, 10000}));

    // A mark table address past the end: no marks, the playlist still parses.
    QByteArray noTable = whole;
    // Byte 12 is the top byte of the mark table address, and 0x7F puts that address far past the
    // end. The reused playlist object has its earlier marks cleared.
    noTable[12] = char(0x7F);
    QVERIFY(bluray::parseMpls(noTable, playlist));
    QVERIFY(playlist.marks.isEmpty());
    QCOMPARE(playlist.items.size(), 1);
}

void TestBlurayPlaylist::clpiStreams_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("streams"); // kind/channels/rate/lossless

    // Channel code 3 with rate code 4 reads as 2 channels at 96000 Hz.
    QTest::addRow("LPCM stereo 96 kHz") << writeClpi({{ClipAudio{0x80, 3, 4}}})
                                        << QStringList{QStringLiteral("LPCM/2/96000/1")};
    QTest::addRow("second sequence holds the audio")
        << writeClpi({{}, {ClipAudio{0x83, 6, 5}, ClipAudio{0x81, 6, 1}}})
        << QStringList{QStringLiteral("TrueHD/6/192000/1"), QStringLiteral("AC3/6/48000/0")};
    QTest::addRow("presentation 2 skipped, rate code 2 kept as 0")
        << writeClpi({{ClipAudio{0x80, 2, 1}, ClipAudio{0x86, 12, 2}}})
        << QStringList{QStringLiteral("DTS-HD MA/6/0/1")};
    QTest::addRow("mono, 96 and 192 kHz codes 14 and 12")
        << writeClpi({{ClipAudio{0x82, 1, 14}, ClipAudio{0x84, 3, 12}}})
        << QStringList{QStringLiteral("DTS/1/96000/0"), QStringLiteral("AC3+/2/192000/0")};
    QTest::addRow("secondary audio") << writeClpi({{ClipAudio{0xA1, 3, 1}, ClipAudio{0xA2, 6, 1}}})
                                     << QStringList{QStringLiteral("AC3+ (secondary)/2/48000/0"),
                                                    QStringLiteral("DTS-HD (secondary)/6/48000/0")};
    // A clip with no audio gives an empty list, as do a wrong magic and a file shorter than 40
    // bytes.
    QTest::addRow("video only") << writeClpi({{}}) << QStringList{};
    QTest::addRow("not a clip file") << QByteArray(writeClpi({{ClipAudio{}}})).replace(0, 4, "MPLS")
                                     << QStringList{};
    QTest::addRow("39 bytes") << QByteArray("HDMV0200").leftJustified(39, '\0') << QStringList{};
}

void TestBlurayPlaylist::clpiStreams()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, streams);
    QStringList got;
    for (const bluray::ClipStream &s : bluray::parseClpi(bytes)) {
        // In every row, the clip information supplies no bit depth.
        QCOMPARE(s.bits, 0u);
        got.append(QStringLiteral("%1/%2/%3/%4").arg(s.kind).arg(s.channels).arg(s.rate).arg(int(s.lossless)));
    }
    QCOMPARE(got, streams);
}

void TestBlurayPlaylist::clpiDamageKeepsWhatWasRead()
{
    const QByteArray whole = writeClpi({{ClipAudio{0x80, 3, 1}, ClipAudio{0x83, 6, 4}}}, false);
    // Cut inside the second stream entry: the first stream is kept.
    QCOMPARE(bluray::parseClpi(whole.left(whole.size() - 2)).size(), 1);
    QCOMPARE(bluray::parseClpi(whole).size(), 2);

    // A coding-info length below 2 ends the reading at that entry.
    QByteArray tiny = whole;
    const qsizetype second = whole.size() - 8; // the second entry: PID(2) length(1) info(5)
    // second + 2 is that entry's length byte. A value of 1 is below the 2 needed, so reading stops
    // and only the first stream is kept.
    tiny[second + 2] = char(1);
    QCOMPARE(bluray::parseClpi(tiny).size(), 1);

    // A program-info address past the end gives nothing.
    QByteArray far = whole;
    // Byte 12 is the top byte of the program-info address, and 0x7F moves that address past the
    // end.
    far[12] = char(0x7F);
    QVERIFY(bluray::parseClpi(far).isEmpty());
}

void TestBlurayPlaylist::streamKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("lossless");
    QTest::addRow("0x80") << 0x80 << QStringLiteral("LPCM") << true;
    QTest::addRow("0x81") << 0x81 << QStringLiteral("AC3") << false;
    QTest::addRow("0x82") << 0x82 << QStringLiteral("DTS") << false;
    QTest::addRow("0x83") << 0x83 << QStringLiteral("TrueHD") << true;
    QTest::addRow("0x84") << 0x84 << QStringLiteral("AC3+") << false;
    QTest::addRow("0x85") << 0x85 << QStringLiteral("DTS-HD") << false;
    QTest::addRow("0x86") << 0x86 << QStringLiteral("DTS-HD MA") << true;
    QTest::addRow("0xA1") << 0xA1 << QStringLiteral("AC3+ (secondary)") << false;
    QTest::addRow("0xA2") << 0xA2 << QStringLiteral("DTS-HD (secondary)") << false;
    // Video and unlisted types give an empty kind and lossless false.
    QTest::addRow("0x1B video") << 0x1B << QString() << false;
    QTest::addRow("0x87") << 0x87 << QString() << false;
}

void TestBlurayPlaylist::streamKinds()
{
    QFETCH(int, type);
    QFETCH(QString, kind);
    QFETCH(bool, lossless);
    const auto [gotKind, gotLossless] = bluray::streamKind(quint8(type));
    QCOMPARE(gotKind, kind);
    QCOMPARE(gotLossless, lossless);
}

void TestBlurayPlaylist::tracks_data()
{
    QTest::addColumn<QList<qint64>>("marks");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QList<qint64>>("expected"); // start, length, start, length ...

    // The first track, from 0 to 3000, lasts 3000 ms and is dropped. The rest keep their lengths
    // and are renumbered from 1.
    QTest::addRow("short opening trimmed") << QList<qint64>{0, 3000, 10000} << qint64(60000)
                                           << QList<qint64>{3000, 7000, 10000, 50000};
    // With no marks there are no tracks.
    QTest::addRow("no marks") << QList<qint64>{} << qint64(60000) << QList<qint64>{};
    // A mark at the end makes a 0 ms last track, which is dropped.
    QTest::addRow("mark at the end trimmed") << QList<qint64>{0, 60000} << qint64(60000)
                                             << QList<qint64>{0, 60000};
    // All three tracks last 5000 ms, so none is left.
    QTest::addRow("only short tracks") << QList<qint64>{0, 5000, 10000} << qint64(15000) << QList<qint64>{};
    // The 2000 ms track from 10000 to 12000 stays because long tracks lie on both sides of it;
    // short tracks are trimmed only at the ends.
    QTest::addRow("short in the middle stays") << QList<qint64>{0, 10000, 12000} << qint64(30000)
                                               << QList<qint64>{0, 10000, 10000, 2000, 12000, 18000};
    // The first 20000 ms lie before any mark and belong to no track.
    QTest::addRow("before the first mark belongs to none") << QList<qint64>{20000} << qint64(30000)
                                                           << QList<qint64>{20000, 10000};
    // Tracks of 6000 ms are kept.
    QTest::addRow("6000 ms is long enough") << QList<qint64>{0, 6000} << qint64(12000)
                                            << QList<qint64>{0, 6000, 6000, 6000};
}

void TestBlurayPlaylist::tracks()
{
    QFETCH(QList<qint64>, marks);
    QFETCH(qint64, duration);
    QFETCH(QList<qint64>, expected);
    bluray::Playlist playlist;
    playlist.items.append(bluray::PlayItem{QStringLiteral("00001"), 0, duration});
    playlist.marks = marks;
    playlist.durationMs = duration;
    const QList<bluray::Track> tracks = bluray::tracksOfPlaylist(playlist);
    // expected holds start and length pairs, so half its size is the track count.
    QCOMPARE(tracks.size(), expected.size() / 2);
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        // Numbers run from 1 after trimming.
        QCOMPARE(tracks[i].number, int(i + 1));
        QCOMPARE(tracks[i].startMs, expected[2 * i]);
        QCOMPARE(tracks[i].lengthMs, expected[2 * i + 1]);
    }
}

void TestBlurayPlaylist::sameTracks_data()
{
    QTest::addColumn<QList<bluray::Track>>("a");
    QTest::addColumn<QList<bluray::Track>>("b");
    QTest::addColumn<bool>("same");

    // The lengths differ by 10000 ms per track and count as the same tracks, while 10001 ms per
    // track does not.
    QTest::addRow("10000 ms apart each") << evenTracks(10, 200000) << evenTracks(10, 210000) << true;
    QTest::addRow("10001 ms apart each") << evenTracks(10, 200000) << evenTracks(10, 210001) << false;
    // Length differences of 19999 and 0 ms average 9999.5 ms, under 10000, so a single large
    // difference is still accepted.
    QTest::addRow("mean under the bound") << tracksOf({{0, 100000}, {100000, 100000}})
                                          << tracksOf({{0, 119999}, {119999, 100000}}) << true;
    QTest::addRow("counts differ") << evenTracks(3, 100000) << evenTracks(4, 100000) << false;
    // Two empty lists do not count as the same tracks.
    QTest::addRow("both empty") << QList<bluray::Track>{} << QList<bluray::Track>{} << false;
}

void TestBlurayPlaylist::sameTracks()
{
    QFETCH(QList<bluray::Track>, a);
    QFETCH(QList<bluray::Track>, b);
    QFETCH(bool, same);
    QCOMPARE(bluray::sameTracks(a, b), same);
    // The check runs both ways, so the result must not depend on argument order.
    QCOMPARE(bluray::sameTracks(b, a), same);
}

QTEST_GUILESS_MAIN(TestBlurayPlaylist)
#include "tst_bluray_playlist.moc"
