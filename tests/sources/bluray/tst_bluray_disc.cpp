// Blu-ray discs read from BDMV folders and UDF images made in the test: candidates, near copies,
// records, streams, the listener's sentences, the pieces of a track, and the disc roots.

#include "tests/sources/bluray/bdwriter.h"
#include "sources/bluray/bluray.h"
#include "tests/sources/bluray/udfwriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace bdtest;

namespace {

// Creates the parent directories first, then reports success only when the file opens and every
// byte is written. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Pads to five decimal digits, as clip and playlist names are written here: 7 gives "00007" and
// 800 gives "00800".
QString clipName(int n)
{
    return QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0'));
}

// Builds consecutive names starting at first: clipNames(1, 4) gives 00001, 00002, 00003 and 00004.
QStringList clipNames(int first, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(clipName(first + i));
    return names;
}

// Items of the given lengths laid end to end, with entry marks at the given timeline positions.
Mpls playlistOf(const QStringList &clips, const QList<qint64> &lengthsMs, const QList<qint64> &marksMs)
{
    Mpls m;
    QList<qint64> starts;
    qint64 at = 0;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        // Each item plays its clip from tick 0 to its length converted by ticks(). starts records
        // where each item begins on the playlist timeline, so lengths {1000000, 1000000} give
        // starts {0, 1000000}.
        m.items.append(Item{clips[i], 0, ticks(lengthsMs[i]), -1});
        starts.append(at);
        at += lengthsMs[i];
    }
    for (qint64 position : marksMs) {
        qsizetype item = 0;
        // Picks the last item that starts at or before the position, and stores the mark relative
        // to that item. With starts {0, 1000000}, position 1500000 lands in item 1 at 500000 ms. A
        // position exactly on a boundary goes to the later item.
        while (item + 1 < starts.size() && starts[item + 1] <= position)
            ++item;
        // Kind 1 is the mark kind the parser keeps; kind 2 is dropped, as mplsMarks_data shows.
        m.marks.append(Mark{1, int(item), ticks(position - starts[item])});
    }
    return m;
}

// One clip of lengthMs divided evenly into `tracks` tracks.
Mpls evenPlaylist(const QString &clip, qint64 lengthMs, int tracks)
{
    QList<qint64> marks;
    for (int i = 0; i < tracks; ++i)
        marks.append(i * (lengthMs / tracks));
    return playlistOf({clip}, {lengthMs}, marks);
}

// Track lengths given one by one on one clip.
Mpls tracksPlaylist(const QString &clip, const QList<qint64> &lengths)
{
    QList<qint64> marks;
    qint64 at = 0;
    for (qint64 length : lengths) {
        // Marks sit at the running sum of the lengths, and the single clip is as long as that sum,
        // so each given length becomes exactly one track.
        marks.append(at);
        at += length;
    }
    return playlistOf({clip}, {at}, marks);
}

// Default clip information for addClips: one LPCM stream that the disc reports as 2 channels at
// 96000 Hz.
const QByteArray lpcmStereo96 = writeClpi({{ClipAudio{0x80, 3, 4}}});

QStringList streamLines(const bluray::Disc &disc)
{
    QStringList lines;
    for (const bluray::Stream &s : disc.streams)
        lines.append(QStringLiteral("%1 %2/%3/%4 r%5").arg(s.playlist, s.kind).arg(s.channels).arg(s.rate).arg(s.record));
    return lines;
}

} // namespace

class TestBlurayDisc : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void candidates_data();
    void candidates();
    void nearCopies_data();
    void nearCopies();
    void records();
    void streamsPerPlaylist();
    void clipsWithoutInformation();
    void folderReading();
    void stopping();
    void realClipsInAFolder();
    void image();
    void imageErrors_data();
    void imageErrors();
    void imagePathWithBar();
    void whyNotPlayable();
    void pieces();
    void roots();
    void imageSize();

private:
    // init replaces this before every test function, so each test works in a fresh, empty
    // temporary directory. The previous directory goes away with its QTemporaryDir.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void addClips(const QString &root, const QStringList &clips, const QByteArray &clpi = lpcmStereo96);
};

void TestBlurayDisc::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Writes the same clip information for every clip named, under root/BDMV/CLIPINF with a lower-case
// .clpi ending.
void TestBlurayDisc::addClips(const QString &root, const QStringList &clips, const QByteArray &clpi)
{
    for (const QString &clip : clips)
        QVERIFY(writeFile(root + QStringLiteral("/BDMV/CLIPINF/") + clip + QStringLiteral(".clpi"), clpi));
}

void TestBlurayDisc::candidates_data()
{
    QTest::addColumn<QByteArray>("mpls");
    QTest::addColumn<QStringList>("clips");
    QTest::addColumn<QString>("error");

    // 49 items making exactly 20 minutes: 48 of 24490 ms and one of 24480 ms.
    QList<qint64> lengths(49, 24490);
    // The 48 items of 24490 ms total 1175520 ms, and the last item of 24480 ms brings the sum to
    // exactly 1200000 ms.
    lengths[48] = 24480;
    const QStringList clips49 = clipNames(1, 49);
    // Two entry marks split the 20 minutes into two 10-minute tracks.
    const QList<qint64> marks{0, 600000};
    QTest::addRow("20 minutes in 49 items") << writeMpls(playlistOf(clips49, lengths, marks)) << clips49 << QString();
    // A last item of 24479 ms leaves 1199999 ms, one millisecond under 20 minutes, and the
    // playlist is no longer a candidate.
    lengths[48] = 24479;
    QTest::addRow("a millisecond short") << writeMpls(playlistOf(clips49, lengths, marks)) << clips49
                                         << QStringLiteral("no playlist on this disc looks like a record");
    // Fifty items of 24490 ms run 1224500 ms, longer than 20 minutes, yet the playlist is still
    // refused.
    QList<qint64> lengths50(50, 24490);
    const QStringList clips50 = clipNames(1, 50);
    QTest::addRow("50 items") << writeMpls(playlistOf(clips50, lengths50, marks)) << clips50
                              << QStringLiteral("no playlist on this disc looks like a record");
    // Clip 00001 is both the first and the third item. The playlist runs 30 minutes and is still
    // refused.
    const QStringList twice{clipName(1), clipName(2), clipName(1)};
    QTest::addRow("a clip played twice") << writeMpls(playlistOf(twice, {600000, 600000, 600000}, marks)) << twice
                                         << QStringLiteral("no playlist on this disc looks like a record");
    // This playlist is an hour long but has no marks, so it has no tracks.
    QTest::addRow("no entry mark") << writeMpls(playlistOf({clipName(1)}, {3600000}, {})) << QStringList{clipName(1)}
                                   << QStringLiteral("no playlist on this disc looks like a record");
    QTest::addRow("a short last track trimmed") << writeMpls(playlistOf({clipName(1)}, {1800000}, {0, 1795000}))
                                       << QStringList{clipName(1)}
                                       << QString(); // the first track is long: one track stays
    // The magic alone does not parse, which gives a different error from playlists that parse but
    // are not records.
    QTest::addRow("nothing parses") << QByteArray("MPLS0200") << QStringList{clipName(1)}
                                    << QStringLiteral("no playlist could be read");
}

void TestBlurayDisc::candidates()
{
    QFETCH(QByteArray, mpls);
    QFETCH(QStringList, clips);
    QFETCH(QString, error);
    // Every row writes its playlist as 00800, the name streamLines shows.
    const QString root = path(QStringLiteral("disc"));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), mpls));
    addClips(root, clips);
    const bluray::Disc disc = bluray::readDisc(root);
    QCOMPARE(disc.error, error);
    QCOMPARE(disc.path, root);
    // A refused disc keeps its path but carries no streams, no stream files and no records.
    if (error.isEmpty()) {
        QCOMPARE(streamLines(disc), QStringList{QStringLiteral("00800 LPCM/2/96000 r0")});
        QCOMPARE(disc.recordCount, 1);
    } else {
        QVERIFY(disc.streams.isEmpty());
        QVERIFY(disc.streamFiles.isEmpty());
        QCOMPARE(disc.recordCount, 0);
    }
}

void TestBlurayDisc::nearCopies_data()
{
    QTest::addColumn<qint64>("secondLengthMs");
    QTest::addColumn<int>("secondTracks");
    QTest::addColumn<QStringList>("playlists");
    // The first playlist: clip 00001, 2400000 ms, 12 tracks.
    QTest::addRow("1500 ms apart, 14 tracks: the 12 goes") << qint64(2401500) << 14 << QStringList{QStringLiteral("00002")};
    // Here the second playlist has fewer tracks, 10 against 12, so 00002 is the one dropped.
    QTest::addRow("1500 ms apart, 10 tracks: the 10 goes") << qint64(2398500) << 10 << QStringList{QStringLiteral("00001")};
    // At 2001 ms apart the playlists are no longer near copies, so both stay despite having 12 and
    // 14 tracks.
    QTest::addRow("2001 ms apart: both stay") << qint64(2402001) << 14
                                              << QStringList{QStringLiteral("00001"), QStringLiteral("00002")};
    // The lengths are only 1000 ms apart, but with equal track counts neither playlist is dropped.
    QTest::addRow("same track count: both stay") << qint64(2401000) << 12
                                                 << QStringList{QStringLiteral("00001"), QStringLiteral("00002")};
}

void TestBlurayDisc::nearCopies()
{
    QFETCH(qint64, secondLengthMs);
    QFETCH(int, secondTracks);
    QFETCH(QStringList, playlists);
    const QString root = path(QStringLiteral("disc"));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), writeMpls(evenPlaylist(clipName(1), 2400000, 12))));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00002.mpls"),
                      writeMpls(evenPlaylist(clipName(1), secondLengthMs, secondTracks))));
    addClips(root, {clipName(1)});
    const bluray::Disc disc = bluray::readDisc(root);
    QStringList got;
    // Streams come in playlist order, one entry per stream, so each surviving playlist appears
    // here once with its single LPCM stream.
    for (const bluray::Stream &s : disc.streams)
        got.append(s.playlist);
    QCOMPARE(got, playlists);
}

void TestBlurayDisc::records()
{
    const QString root = path(QStringLiteral("disc"));
    const QList<qint64> a(10, 200000);
    const QList<qint64> b(10, 210000); // 10 s longer each: the same record as a
    const QList<qint64> c(10, 195000); // like a, but 15 s from b: a record of its own
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), writeMpls(tracksPlaylist(clipName(1), a))));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00002.mpls"), writeMpls(tracksPlaylist(clipName(2), b))));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00003.mpls"), writeMpls(tracksPlaylist(clipName(3), c))));
    // Five tracks of 400000 ms, a track count unlike the others.
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00004.mpls"),
                      writeMpls(tracksPlaylist(clipName(4), QList<qint64>(5, 400000)))));
    addClips(root, clipNames(1, 4));
    const bluray::Disc disc = bluray::readDisc(root);
    // Records are numbered from 0 in playlist order: 00001 and 00002 share r0, 00003 takes r1 and
    // 00004 takes r2, three in all.
    QCOMPARE(disc.recordCount, 3);
    QCOMPARE(streamLines(disc), (QStringList{QStringLiteral("00001 LPCM/2/96000 r0"),
                                             QStringLiteral("00002 LPCM/2/96000 r0"),
                                             QStringLiteral("00003 LPCM/2/96000 r1"),
                                             QStringLiteral("00004 LPCM/2/96000 r2")}));
}

void TestBlurayDisc::streamsPerPlaylist()
{
    const QString root = path(QStringLiteral("disc"));
    // Two items of 1000000 ms with a mark every 500000 ms give four tracks. The last track starts
    // at 1500000 ms on the playlist timeline, inside the second item.
    const Mpls two = playlistOf({clipName(1), clipName(2)}, {1000000, 1000000}, {0, 500000, 1000000, 1500000});
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), writeMpls(two)));
    addClips(root, {clipName(1)});
    // The same LPCM stream again in the second clip, with a TrueHD stream before it.
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/CLIPINF/00002.clpi"),
                      writeClpi({{ClipAudio{0x83, 6, 4}, ClipAudio{0x80, 3, 4}}})));
    bluray::Disc disc = bluray::readDisc(root);
    // The playlist's streams are merged over its clips. The LPCM stream found in both clips is
    // listed once and comes first, followed by the TrueHD stream from clip 00002; both belong to
    // record 0.
    QCOMPARE(streamLines(disc), (QStringList{QStringLiteral("00800 LPCM/2/96000 r0"),
                                             QStringLiteral("00800 TrueHD/6/96000 r0")}));
    const bluray::Stream &s = disc.streams[1];
    QVERIFY(s.lossless);
    // The clip information carries no bit depth, so bits stays 0.
    QCOMPARE(s.bits, 0u);
    // The duration is the sum of both items, 2 × 1000000 ms.
    QCOMPARE(s.durationMs, 2000000);
    QCOMPARE(s.items.size(), 2);
    QCOMPARE(s.items[1].clip, clipName(2));
    QCOMPARE(s.tracks.size(), 4);
    QCOMPARE(s.tracks[3].startMs, 1500000);
    // A stream file address is built from the clip name as BDMV/STREAM/<clip>.m2ts under the disc
    // root.
    QCOMPARE(disc.streamFiles.value(clipName(2)), root + QStringLiteral("/BDMV/STREAM/00002.m2ts"));
    QVERIFY(disc.error.isEmpty());
}

void TestBlurayDisc::clipsWithoutInformation()
{
    const QString root = path(QStringLiteral("disc"));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), writeMpls(evenPlaylist(clipName(1), 2400000, 10))));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00002.mpls"), writeMpls(evenPlaylist(clipName(2), 3600000, 4))));
    // Only the first record's clip has its clip information.
    addClips(root, {clipName(1)});
    bluray::Disc disc = bluray::readDisc(root);
    // Both playlists count as records, but the one whose clip has no clip information yields no
    // stream.
    QCOMPARE(disc.recordCount, 2);
    QCOMPARE(streamLines(disc), QStringList{QStringLiteral("00001 LPCM/2/96000 r0")});
    QVERIFY(disc.error.isEmpty());

    // With no clip information left, the disc has records but no stream, which is an error.
    // recordCount still counts both records.
    QVERIFY(QFile::remove(root + QStringLiteral("/BDMV/CLIPINF/00001.clpi")));
    disc = bluray::readDisc(root);
    QCOMPARE(disc.error, QStringLiteral("no audio stream in any clip"));
    QVERIFY(disc.streams.isEmpty());
    QCOMPARE(disc.recordCount, 2);
}

void TestBlurayDisc::folderReading()
{
    const QString root = path(QStringLiteral("disc"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/BDMV")));
    // A BDMV folder without PLAYLIST is an error, not an empty disc.
    QCOMPARE(bluray::readDisc(root).error, QStringLiteral("no BDMV/PLAYLIST"));

    // A PLAYLIST with no playlist in it: no streams, no error.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/BDMV/PLAYLIST/sub.mpls")));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/notes.txt"), "x"));
    bluray::Disc disc = bluray::readDisc(root);
    QVERIFY(disc.streams.isEmpty());
    QVERIFY(disc.error.isEmpty());

    // Endings in capitals count; the key is the name before the last dot.
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00800.MPLS"), writeMpls(evenPlaylist(clipName(7), 2400000, 10))));
    // The CLIPINF name is upper-case too; clip 00007 is found from the part of the name before the
    // dot.
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/CLIPINF/00007.CLPI"), lpcmStereo96));
    disc = bluray::readDisc(root);
    QCOMPARE(streamLines(disc), QStringList{QStringLiteral("00800 LPCM/2/96000 r0")});
    // The stream file is named whether or not it is there.
    QCOMPARE(disc.streamFiles.value(clipName(7)), root + QStringLiteral("/BDMV/STREAM/00007.m2ts"));
    // The address names a file that does not exist, and reading the disc still succeeds.
    QVERIFY(!QFile::exists(disc.streamFiles.value(clipName(7))));

    // Only the first 4 MiB of a structure file are read.
    QByteArray huge = writeMpls(evenPlaylist(clipName(7), 2400000, 10));
    // The mark table is the last 6 + 14 × 10 = 146 bytes of this ten-mark playlist, so marksAt is
    // where the table begins.
    const qsizetype marksAt = huge.size() - (6 + 14 * 10);
    // Inserting 4 MiB of zeros ahead of the mark table pushes it past the first 4 MiB.
    huge.insert(marksAt, QByteArray(4 * 1024 * 1024, '\0'));
    const qint64 shifted = marksAt + 4 * 1024 * 1024;
    // Bytes 12 to 15 hold the mark table's big-endian address. Rewriting them keeps the file
    // consistent, so the only loss comes from the read limit: no marks, no tracks and no record.
    huge[12] = char(shifted >> 24);
    huge[13] = char(shifted >> 16);
    huge[14] = char(shifted >> 8);
    huge[15] = char(shifted);
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00800.MPLS"), huge));
    QCOMPARE(bluray::readDisc(root).error, QStringLiteral("no playlist on this disc looks like a record"));
}

void TestBlurayDisc::stopping()
{
    const QString root = path(QStringLiteral("disc"));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), writeMpls(evenPlaylist(clipName(1), 2400000, 10))));
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00002.mpls"), writeMpls(evenPlaylist(clipName(2), 2400000, 10))));
    addClips(root, clipNames(1, 2));
    // allowed is how many times the stop callback answers false before it answers true. Each run
    // must stop on that very call, leaving asked one past allowed.
    for (int allowed : {0, 1, 2, 3}) {
        int asked = 0;
        const bluray::Disc disc = bluray::readDisc(root, [&] { return ++asked > allowed; });
        // A stopped read reports "stopped" and keeps no streams, whichever structure file it
        // stopped before.
        QCOMPARE(disc.error, QStringLiteral("stopped"));
        QVERIFY(disc.streams.isEmpty());
        QCOMPARE(asked, allowed + 1);
    }
    int asked = 0;
    // There are four calls, for two playlists and two clip information files. With a limit of 4
    // the callback never answers true.
    QVERIFY(bluray::readDisc(root, [&] { return ++asked > 4; }).error.isEmpty());
    QCOMPARE(asked, 4); // before each of the four structure files
}

// Clips made by FFmpeg for each kind a disc carries; their clip information says what they hold.
void TestBlurayDisc::realClipsInAFolder()
{
    const QString root = path(QStringLiteral("disc"));
    // Each pair holds an encoder name for makeM2ts and the clip information written beside its
    // clip. Channel code 3 with rate code 1 reads as 2 channels at 48000 Hz.
    const QList<QPair<QString, ClipAudio>> kinds{{QStringLiteral("pcm_bluray"), ClipAudio{0x80, 3, 1}},
                                                 {QStringLiteral("ac3"), ClipAudio{0x81, 3, 1}},
                                                 {QStringLiteral("eac3"), ClipAudio{0x84, 3, 1}},
                                                 {QStringLiteral("truehd"), ClipAudio{0x83, 3, 1}},
                                                 {QStringLiteral("dca"), ClipAudio{0x82, 3, 1}}};
    QStringList clips;
    QVERIFY(QDir().mkpath(root + QStringLiteral("/BDMV/STREAM")));
    for (int i = 0; i < kinds.size(); ++i) {
        const QString clip = clipName(i + 1);
        clips.append(clip);
        // makeM2ts returns an empty string on success and a message otherwise, which QVERIFY2
        // prints.
        const QString made = makeM2ts(root + QStringLiteral("/BDMV/STREAM/") + clip + QStringLiteral(".m2ts"), kinds[i].first);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        QVERIFY(writeFile(root + QStringLiteral("/BDMV/CLIPINF/") + clip + QStringLiteral(".clpi"), writeClpi({{kinds[i].second}})));
    }
    // Five items of 300000 ms each, with a mark at every item's start. Track i is exactly item i,
    // so it has one piece, in clip i + 1.
    QList<qint64> lengths(kinds.size(), 300000);
    QVERIFY(writeFile(root + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"),
                      writeMpls(playlistOf(clips, lengths, {0, 300000, 600000, 900000, 1200000}))));
    const bluray::Disc disc = bluray::readDisc(root);
    QCOMPARE(streamLines(disc), (QStringList{QStringLiteral("00800 LPCM/2/48000 r0"), QStringLiteral("00800 AC3/2/48000 r0"),
                                             QStringLiteral("00800 AC3+/2/48000 r0"), QStringLiteral("00800 TrueHD/2/48000 r0"),
                                             QStringLiteral("00800 DTS/2/48000 r0")}));
    // The probe names the fifth clip's codec "dts" although the clip was made with the "dca"
    // encoder. startsWith allows the probe to report more after that name.
    const QStringList expected{QStringLiteral("pcm_bluray"), QStringLiteral("ac3"), QStringLiteral("eac3"),
                               QStringLiteral("truehd"), QStringLiteral("dts")};
    for (int i = 0; i < kinds.size(); ++i) {
        const QList<bluray::Piece> pieces = bluray::piecesOfTrack(disc, disc.streams[0], i);
        QCOMPARE(pieces.size(), 1);
        QVERIFY(probeCodecs(pieces[0].address).startsWith(expected[i]));
    }
}

void TestBlurayDisc::image()
{
    const QString clipFile = path(QStringLiteral("a.m2ts"));
    const QString made = makeM2ts(clipFile, QStringLiteral("pcm_bluray"));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    QFile clip(clipFile);
    QVERIFY(clip.open(QIODevice::ReadOnly));

    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/index.bdmv"), "INDX0200");
    image.addFile(QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), writeMpls(evenPlaylist(clipName(1), 2400000, 10)));
    // 600000 ms in two tracks does not make a record, so only 00800 is reported.
    image.addFile(QStringLiteral("/BDMV/PLAYLIST/00001.mpls"), writeMpls(evenPlaylist(clipName(1), 600000, 2)));
    image.addFile(QStringLiteral("/BDMV/CLIPINF/00001.clpi"), writeClpi({{ClipAudio{0x80, 3, 1}}}));
    image.addFile(QStringLiteral("/BDMV/STREAM/00001.m2ts"), clip.readAll());
    // The backup copy says something else and must not be read.
    image.addFile(QStringLiteral("/BDMV/BACKUP/PLAYLIST/00900.mpls"), writeMpls(evenPlaylist(clipName(9), 2400000, 10)));
    image.addFile(QStringLiteral("/BDMV/BACKUP/CLIPINF/00001.clpi"), writeClpi({{ClipAudio{0x83, 6, 5}}}));
    image.addFile(QStringLiteral("/CERTIFICATE/id.bdmv"), "x");
    udftest::Options o;
    o.fileExtentBytes = 8192;
    const QString file = path(QStringLiteral("disc.iso"));
    QVERIFY(image.write(file, o));

    const bluray::Disc disc = bluray::readDisc(file);
    QVERIFY2(disc.error.isEmpty(), qPrintable(disc.error));
    // Only 00800 appears, and its stream is the 48000 Hz LPCM from the main CLIPINF. So neither
    // the backup playlist 00900 nor the backup TrueHD clip information was read.
    QCOMPARE(streamLines(disc), QStringList{QStringLiteral("00800 LPCM/2/48000 r0")});
    // streamFiles holds only clip 00001; clip 00009 from the backup playlist is absent.
    QCOMPARE(disc.streamFiles.keys(), QStringList{clipName(1)});
    // Ten tracks of 240000 ms put track 3 at 3 × 240000 = 720000 ms, inside the only item, so it
    // has one piece.
    const QList<bluray::Piece> pieces = bluray::piecesOfTrack(disc, disc.streams[0], 3);
    QCOMPARE(pieces.size(), 1);
    // Inside an image, a piece is addressed as a concatenation of subfile spans of the image file
    // rather than as a plain path. Probing that address still finds the LPCM stream.
    QVERIFY(pieces[0].address.startsWith(QStringLiteral("concat:subfile,,start,")));
    QCOMPARE(pieces[0].startMs, 720000);
    QCOMPARE(probeCodecs(pieces[0].address), QStringLiteral("pcm_bluray"));

    QCOMPARE(bluray::imageFiles(file).size(), 7);
    QString error;
    // A missing image gives an empty list and fills the optional error.
    QVERIFY(bluray::imageFiles(path(QStringLiteral("none.iso")), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("the image could not be opened"));
}

void TestBlurayDisc::imageErrors_data()
{
    // Each kind chooses which files go into the image, or what is done to the image after it is
    // written.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::addRow("only backup playlists") << QStringLiteral("backup") << QStringLiteral("a Blu-ray image with no playlists");
    QTest::addRow("no BDMV") << QStringLiteral("nobdmv") << QStringLiteral("a UDF image with no BDMV in it");
    // Lower-case names inside an image are accepted, unlike the lower-case folder in roots.
    QTest::addRow("bdmv in small letters") << QStringLiteral("lower") << QString();
    QTest::addRow("not UDF") << QStringLiteral("zeros") << QStringLiteral("no UDF anchor, not a Blu-ray image");
    QTest::addRow("stopped") << QStringLiteral("stop") << QStringLiteral("stopped");
}

void TestBlurayDisc::imageErrors()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString file = path(QStringLiteral("disc.iso"));
    udftest::Image image;
    const QByteArray mpls = writeMpls(evenPlaylist(clipName(1), 2400000, 10));
    if (kind == u"backup") {
        image.addFile(QStringLiteral("/BDMV/BACKUP/00800.mpls"), mpls);
        image.addFile(QStringLiteral("/BDMV/CLIPINF/00001.clpi"), lpcmStereo96);
    } else if (kind == u"nobdmv") {
        image.addFile(QStringLiteral("/AUDIO_TS/00800.mpls"), mpls);
    } else {
        image.addFile(QStringLiteral("/bdmv/playlist/00800.MPLS"), mpls);
        image.addFile(QStringLiteral("/bdmv/clipinf/00001.Clpi"), lpcmStereo96);
    }
    QVERIFY(image.write(file, udftest::Options{}));
    if (kind == u"zeros") {
        QFile f(file);
        // Truncate empties the written image, and resize then fills it with 2 MiB of zeros.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.resize(2 * 1024 * 1024));
    }
    // The callback answers true only for the stop kind, and it does so on its first call.
    const bluray::Disc disc = bluray::readDisc(file, [&] { return kind == u"stop"; });
    QCOMPARE(disc.error, error);
    // Streams are present exactly when no error is expected.
    QCOMPARE(disc.streams.isEmpty(), !error.isEmpty());
}

// An image path holding "|" cannot be named in a concatenation, nor, to keep one rule, in a span
// address: every address is empty and every track has no pieces.
void TestBlurayDisc::imagePathWithBar()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), writeMpls(evenPlaylist(clipName(1), 2400000, 10)));
    image.addFile(QStringLiteral("/BDMV/CLIPINF/00001.clpi"), lpcmStereo96);
    // These bytes are never probed; the test looks only at the address built for them.
    image.addFile(QStringLiteral("/BDMV/STREAM/00001.m2ts"), QByteArray(6144, 'x'));
    const QString file = path(QStringLiteral("a|b.iso"));
    QVERIFY(image.write(file, udftest::Options{}));
    const bluray::Disc disc = bluray::readDisc(file);
    QCOMPARE(disc.streams.size(), 1);
    QVERIFY(disc.streamFiles.contains(clipName(1)));
    // The clip is still listed, but with an empty address.
    QVERIFY(disc.streamFiles.value(clipName(1)).isEmpty());
    // As in pieces, an empty address gives no pieces.
    for (int t = 0; t < disc.streams[0].tracks.size(); ++t)
        QVERIFY(bluray::piecesOfTrack(disc, disc.streams[0], t).isEmpty());
}

void TestBlurayDisc::whyNotPlayable()
{
    const QString good = path(QStringLiteral("good"));
    QVERIFY(writeFile(good + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), writeMpls(evenPlaylist(clipName(1), 2400000, 10))));
    addClips(good, {clipName(1)});
    // An empty string means playable, and both the disc root and its BDMV folder pass.
    QCOMPARE(bluray::whyNotPlayable(good), QString());
    QCOMPARE(bluray::whyNotPlayable(good + QStringLiteral("/BDMV")), QString());

    // A path that does not exist is reported as no Blu-ray at all.
    QCOMPARE(bluray::whyNotPlayable(path(QStringLiteral("missing"))), QStringLiteral("not a Blu-ray: no BDMV directory"));

    const QString noList = path(QStringLiteral("nolist"));
    // BDMV exists but holds no PLAYLIST, so readDisc's error is reported after the prefix.
    QVERIFY(QDir().mkpath(noList + QStringLiteral("/BDMV/STREAM")));
    QCOMPARE(bluray::whyNotPlayable(noList),
             QStringLiteral("a Blu-ray whose structure gave nothing to play: no BDMV/PLAYLIST"));

    const QString short_ = path(QStringLiteral("short"));
    // 600000 ms is too short for a record, so this fails even with no clip information written.
    QVERIFY(writeFile(short_ + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"), writeMpls(evenPlaylist(clipName(1), 600000, 10))));
    QCOMPARE(bluray::whyNotPlayable(short_),
             QStringLiteral("a Blu-ray whose structure gave nothing to play: no playlist on this disc looks like a record"));

    // A box: the first disc has an empty PLAYLIST (no error), the second plays.
    const QString box = path(QStringLiteral("box"));
    QVERIFY(QDir().mkpath(box + QStringLiteral("/a/BDMV/PLAYLIST")));
    // An empty PLAYLIST gives readDisc no error, yet whyNotPlayable still reports no readable
    // playlist.
    QCOMPARE(bluray::whyNotPlayable(box + QStringLiteral("/a")), QStringLiteral("a Blu-ray with no readable playlist"));
    QVERIFY(writeFile(box + QStringLiteral("/b/BDMV/PLAYLIST/00800.mpls"), writeMpls(evenPlaylist(clipName(1), 2400000, 10))));
    addClips(box + QStringLiteral("/b"), {clipName(1)});
    // The box has no BDMV of its own, so its discs one level down are examined. One playable disc
    // among them is enough for an empty answer.
    QCOMPARE(bluray::whyNotPlayable(box), QString());
}

void TestBlurayDisc::pieces()
{
    // The disc is built by hand without files; only streamFiles and the stream's items and tracks
    // are needed.
    bluray::Disc disc;
    disc.streamFiles.insert(clipName(1), QStringLiteral("one.m2ts"));
    disc.streamFiles.insert(clipName(2), QStringLiteral("two.m2ts"));
    bluray::Stream stream;
    // Item 0 plays clip 00001 from 10000 to 70000 ms, and item 1 plays clip 00002 from 5000 to
    // 65000 ms. Each item lasts 60000 ms on the timeline, so item 1 starts at 60000.
    stream.items = {bluray::PlayItem{clipName(1), 10000, 70000}, bluray::PlayItem{clipName(2), 5000, 65000}};
    // Track 0 starts 500 ms before the end of item 0 and ends 2000 ms into item 1.
    stream.tracks = {bluray::Track{1, 59500, 2500}, bluray::Track{2, 62000, 10000}, bluray::Track{3, 0, 1000}};
    disc.streams = {stream};

    // Track 0 starts at 59500 and runs 2500 ms. It takes 500 ms of item 0 from clip time 10000 +
    // 59500 = 69500, then 2000 ms of item 1 from that item's in point 5000. itemInMs carries each
    // item's in point.
    QList<bluray::Piece> pieces = bluray::piecesOfTrack(disc, stream, 0);
    QCOMPARE(pieces.size(), 2);
    QCOMPARE(pieces[0].address, QStringLiteral("one.m2ts"));
    QCOMPARE(pieces[0].startMs, 69500);
    QCOMPARE(pieces[0].lengthMs, 500);
    QCOMPARE(pieces[0].itemInMs, 10000);
    QCOMPARE(pieces[1].address, QStringLiteral("two.m2ts"));
    QCOMPARE(pieces[1].startMs, 5000);
    QCOMPARE(pieces[1].lengthMs, 2000);
    QCOMPARE(pieces[1].itemInMs, 5000);

    // Track 1 begins 2000 ms into item 1, at clip time 5000 + 2000 = 7000, and all 10000 ms fit
    // inside that item.
    pieces = bluray::piecesOfTrack(disc, stream, 1);
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(pieces[0].startMs, 7000);
    QCOMPARE(pieces[0].lengthMs, 10000);

    QCOMPARE(bluray::piecesOfTrack(disc, stream, 2).size(), 1);
    // Track indexes outside 0 to 2 give no pieces.
    QVERIFY(bluray::piecesOfTrack(disc, stream, 3).isEmpty());
    QVERIFY(bluray::piecesOfTrack(disc, stream, -1).isEmpty());

    // A clip without a stream file address gives no pieces at all.
    disc.streamFiles.insert(clipName(2), QString());
    // A single span without an address empties the whole track, including its part in clip 00001.
    QVERIFY(bluray::piecesOfTrack(disc, stream, 0).isEmpty());
    // Track 2 lies wholly in clip 00001, so it keeps its piece.
    QCOMPARE(bluray::piecesOfTrack(disc, stream, 2).size(), 1);
    disc.streamFiles.remove(clipName(2));
    // A clip missing from streamFiles gives no pieces, the same as an empty address.
    QVERIFY(bluray::piecesOfTrack(disc, stream, 1).isEmpty());
}

void TestBlurayDisc::roots()
{
    const QString top = path(QStringLiteral("top"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/BDMV")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Disc 2/BDMV")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Disc 1/BDMV")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Extras/deeper/BDMV")));
    // The folder itself comes first, then its direct subfolders that hold BDMV, in name order:
    // "Disc 1" comes before "Disc 2" even though it was made later. Extras holds BDMV only two
    // levels down and is left out.
    QCOMPARE(bluray::bdmvRoots(top), (QStringList{top, top + QStringLiteral("/Disc 1"), top + QStringLiteral("/Disc 2")}));
    // A trailing slash changes nothing.
    QCOMPARE(bluray::bdmvRoots(top + QStringLiteral("/")), bluray::bdmvRoots(top));
    QCOMPARE(bluray::bdmvRoots(top + QStringLiteral("/Extras")), QStringList{top + QStringLiteral("/Extras/deeper")});
    QVERIFY(bluray::isBluray(top));
    // A path that does not exist is not a Blu-ray.
    QVERIFY(!bluray::isBluray(path(QStringLiteral("top/Extras/deeper/BDMV/nothing"))));
    // Two levels down is not searched.
    QVERIFY(QDir().mkpath(path(QStringLiteral("outer/box/disc/BDMV"))));
    QVERIFY(!bluray::isBluray(path(QStringLiteral("outer"))));

    // Only the name the reader opens counts: "bdmv" is no disc, directly or as an entry.
    QCOMPARE(bluray::bdmvRoots(top + QStringLiteral("/Disc 1/BDMV")), QStringList{top + QStringLiteral("/Disc 1")});
    const QString lower = path(QStringLiteral("lower"));
    QVERIFY(QDir().mkpath(lower + QStringLiteral("/bdmv/PLAYLIST")));
    // Neither the lower-case folder nor its parent is a root.
    QCOMPARE(bluray::bdmvRoots(lower + QStringLiteral("/bdmv")), QStringList());
    QCOMPARE(bluray::bdmvRoots(lower), QStringList());
    QVERIFY(!bluray::isBluray(lower + QStringLiteral("/bdmv")));
    QCOMPARE(bluray::whyNotPlayable(lower + QStringLiteral("/bdmv")), QStringLiteral("not a Blu-ray: no BDMV directory"));
    // A missing folder gives no roots.
    QCOMPARE(bluray::bdmvRoots(path(QStringLiteral("nothing here"))), QStringList());

    // Relative paths come back absolute.
    const QString here = QDir::currentPath();
    // The working directory is restored before the comparison, so a failed comparison cannot leave
    // it changed for the tests that follow.
    QVERIFY(QDir::setCurrent(top));
    const QStringList relative = bluray::bdmvRoots(QStringLiteral("Disc 1"));
    QVERIFY(QDir::setCurrent(here));
    QCOMPARE(relative, QStringList{top + QStringLiteral("/Disc 1")});
}

// Image fixtures are sparse files: 60 MiB is too small to be a disc image, 64 MiB is enough.
void TestBlurayDisc::imageSize()
{
    udftest::Image image;
    image.addFile(QStringLiteral("/BDMV/index.bdmv"), "INDX0200");
    udftest::Options o;
    const QString small = path(QStringLiteral("small.iso"));
    o.imageBytes = 60 * 1024 * 1024;
    QVERIFY(image.write(small, o));
    // At 60 MiB the file is not an image, so it yields no roots either.
    QVERIFY(!bluray::isImage(small));
    QCOMPARE(bluray::bdmvRoots(small), QStringList());

    const QString big = path(QStringLiteral("big.iso"));
    o.imageBytes = 64 * 1024 * 1024;
    QVERIFY(image.write(big, o));
    QVERIFY(bluray::isImage(big));
    // An image is its own root.
    QCOMPARE(bluray::bdmvRoots(big), QStringList{big});
    QVERIFY(bluray::isBluray(big));

    udftest::Image other;
    // A UDF image of the accepted size that holds VIDEO_TS and no BDMV is not a Blu-ray image.
    other.addFile(QStringLiteral("/VIDEO_TS/VIDEO_TS.IFO"), "DVDVIDEO");
    const QString dvd = path(QStringLiteral("dvd.iso"));
    QVERIFY(other.write(dvd, o));
    QVERIFY(!bluray::isImage(dvd));

    QFile zeros(path(QStringLiteral("zeros.iso")));
    QVERIFY(zeros.open(QIODevice::WriteOnly));
    // 64 MiB of zeros is large enough, but it holds no UDF.
    QVERIFY(zeros.resize(64 * 1024 * 1024));
    zeros.close();
    QVERIFY(!bluray::isImage(zeros.fileName()));
    // A directory is not an image.
    QVERIFY(!bluray::isImage(m_dir->path()));
}

QTEST_GUILESS_MAIN(TestBlurayDisc)
#include "tst_bluray_disc.moc"
