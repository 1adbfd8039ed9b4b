// Stream choice, decoder names, disc ids and the remembered choices in a settings file of the test.

#include "core/settings.h"
#include "tests/sources/bluray/bdwriter.h"
#include "library/locations/locationkeys.h"
#include "sources/bluray/bluray_choice.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a stream with a single bluray::Track made from 1, 0 and 600000, so tests vary only the
// fields that feed choice and keys.
bluray::Stream stream(const QString &playlist, const QString &kind, int channels, int rate, bool lossless, int record)
{
    bluray::Stream s;
    s.playlist = playlist;
    s.kind = kind;
    s.channels = channels;
    s.rate = rate;
    s.lossless = lossless;
    s.record = record;
    s.tracks = {bluray::Track{1, 0, 600000}};
    return s;
}

// The stream order is fixed because tests check indices: 0 and 1 belong to record 0 on playlist
// 00800, 2 and 3 to record 1 on 00801, and record 2 has none.
bluray::Disc twoRecordDisc()
{
    bluray::Disc disc;
    disc.recordCount = 3; // record 2 lists no audio stream
    disc.streams = {stream(QStringLiteral("00800"), QStringLiteral("LPCM"), 2, 96000, true, 0),
                    stream(QStringLiteral("00800"), QStringLiteral("TrueHD"), 6, 96000, true, 0),
                    stream(QStringLiteral("00801"), QStringLiteral("LPCM"), 2, 48000, true, 1),
                    stream(QStringLiteral("00801"), QStringLiteral("TrueHD"), 6, 96000, true, 1)};
    return disc;
}

// Ids and keys are derived from this path, so the expected id strings below depend on it exactly.
const QString discPath = QStringLiteral("/discs/Concert");

} // namespace

// Every slot starts from cleared settings and empty anchors, and all settings are written into a
// temporary directory rather than the user's own.
class TestBlurayChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void decoderNames_data();
    void decoderNames();
    void bestStream_data();
    void bestStream();
    void bestStreamOfARecord();
    void keys();
    void discIdFollowsTheLocationKey();
    void rememberedStreams();
    void rememberedRecords();
    void stamps();
    void choicesSurviveARereadDisc();

private:
    // Lives as long as the test object, so its path stays valid for every test's settings.
    QTemporaryDir m_settingsDir;
};

void TestBlurayChoice::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    // Both formats are redirected, so whichever one the settings use lands in the temporary
    // directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

void TestBlurayChoice::init()
{
    quenlet::Settings settings;
    // Clears choices left by an earlier test so each one starts with nothing remembered.
    settings.clear();
    // With no anchors, discId derives from the path itself, which is what the keys test expects.
    quenlet::libint::setAnchors({});
}

void TestBlurayChoice::cleanup()
{
    // Keeps anchors set by a test from changing the ids seen by the next one.
    quenlet::libint::setAnchors({});
}

void TestBlurayChoice::decoderNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("decoder");
    QTest::addRow("LPCM") << QStringLiteral("LPCM") << QStringLiteral("pcm_bluray");
    QTest::addRow("TrueHD") << QStringLiteral("TrueHD") << QStringLiteral("truehd");
    QTest::addRow("DTS-HD MA") << QStringLiteral("DTS-HD MA") << QStringLiteral("dca");
    QTest::addRow("DTS-HD") << QStringLiteral("DTS-HD") << QStringLiteral("dca");
    QTest::addRow("DTS") << QStringLiteral("DTS") << QStringLiteral("dca");
    QTest::addRow("AC3") << QStringLiteral("AC3") << QStringLiteral("ac3");
    QTest::addRow("AC3+") << QStringLiteral("AC3+") << QStringLiteral("eac3");
    QTest::addRow("AC3+ secondary") << QStringLiteral("AC3+ (secondary)") << QString();
    QTest::addRow("DTS-HD secondary") << QStringLiteral("DTS-HD (secondary)") << QString();
    // Kind matching is case-sensitive, and secondary or unknown kinds give an empty decoder name.
    QTest::addRow("lpcm in small letters") << QStringLiteral("lpcm") << QString();
    QTest::addRow("empty") << QString() << QString();
}

void TestBlurayChoice::decoderNames()
{
    QFETCH(QString, kind);
    QFETCH(QString, decoder);
    QCOMPARE(bluray::decoderName(kind), decoder);
}

void TestBlurayChoice::bestStream_data()
{
    QTest::addColumn<QList<bluray::Stream>>("streams");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("best");

    const QString p = QStringLiteral("00800");
    const QList<bluray::Stream> stereoAndSix{stream(p, QStringLiteral("LPCM"), 2, 96000, true, 0),
                                             stream(p, QStringLiteral("TrueHD"), 6, 96000, true, 0)};
    // The numbers in the row names are the scores compared; ties go to the earlier stream, as in
    // the "4 wanted" row.
    QTest::addRow("2 wanted: stereo 172 against 112") << stereoAndSix << 2 << 0;
    QTest::addRow("6 wanted: multichannel 172 against 112") << stereoAndSix << 6 << 1;
    QTest::addRow("4 wanted: 112 each, the earlier") << stereoAndSix << 4 << 0;
    QTest::addRow("8 wanted: lossless stereo 124 over lossy six 66")
        << QList<bluray::Stream>{stream(p, QStringLiteral("AC3"), 6, 48000, false, 0),
                                 stream(p, QStringLiteral("LPCM"), 2, 192000, true, 0)}
        << 8 << 1;
    QTest::addRow("rate 0 adds nothing")
        << QList<bluray::Stream>{stream(p, QStringLiteral("LPCM"), 2, 0, true, 0),
                                 stream(p, QStringLiteral("LPCM"), 1, 48000, true, 0)}
        << 1 << 0; // 160 against 106
    QTest::addRow("199999 Hz adds like 192000 Hz")
        << QList<bluray::Stream>{stream(p, QStringLiteral("LPCM"), 2, 192000, true, 0),
                                 stream(p, QStringLiteral("LPCM"), 2, 199999, true, 0)}
        << 2 << 0; // 184 each: the earlier
    QTest::addRow("384000 Hz adds 25")
        << QList<bluray::Stream>{stream(p, QStringLiteral("LPCM"), 2, 192000, true, 0),
                                 stream(p, QStringLiteral("LPCM"), 2, 384000, true, 0)}
        << 2 << 1; // 184 against 185
    QTest::addRow("none fits, one still wins")
        << QList<bluray::Stream>{stream(p, QStringLiteral("AC3"), 6, 48000, false, 0),
                                 stream(p, QStringLiteral("DTS"), 1, 96000, false, 0)}
        << 2 << 1; // 6 against 12
    // The only stream belongs to record 1 while record 0 is asked for, so the result is -1.
    QTest::addRow("no stream of the record") << QList<bluray::Stream>{stream(p, QStringLiteral("LPCM"), 2, 48000, true, 1)}
                                             << 2 << -1;
}

void TestBlurayChoice::bestStream()
{
    QFETCH(QList<bluray::Stream>, streams);
    QFETCH(int, wanted);
    QFETCH(int, best);
    bluray::Disc disc;
    disc.streams = streams;
    // Two records make record 0 valid; the expected value is an index into disc.streams.
    disc.recordCount = 2;
    QCOMPARE(bluray::bestStream(disc, 0, wanted), best);
}

void TestBlurayChoice::bestStreamOfARecord()
{
    const bluray::Disc disc = twoRecordDisc();
    // Results index the whole disc, not the record, so record 1's stereo LPCM is index 2.
    QCOMPARE(bluray::bestStream(disc, 1, 2), 2);
    QCOMPARE(bluray::bestStream(disc, 1, 6), 3);
    // Record 2 lies within recordCount but has no stream, giving -1.
    QCOMPARE(bluray::bestStream(disc, 2, 2), -1);
    QCOMPARE(bluray::streamsOfRecord(disc, 1).size(), 2);
    // streamsOfRecord keeps disc order, so TrueHD stays second.
    QCOMPARE(bluray::streamsOfRecord(disc, 1)[1].kind, QStringLiteral("TrueHD"));
    QVERIFY(bluray::streamsOfRecord(disc, 2).isEmpty());
}

void TestBlurayChoice::keys()
{
    const bluray::Stream s = stream(QStringLiteral("00800"), QStringLiteral("TrueHD"), 6, 96000, true, 0);
    // The key holds playlist, kind, channels and rate only; lossless and record are not part of
    // it.
    QCOMPARE(bluray::streamKey(s), QStringLiteral("00800/TrueHD/6/96000"));
    QCOMPARE(bluray::streamWayKey(s), QStringLiteral("00800/TrueHD/6/96000"));
    QCOMPARE(bluray::streamKey(stream(QStringLiteral("00001"), QStringLiteral("DTS-HD MA"), 6, 0, true, 0)),
             QStringLiteral("00001/DTS-HD MA/6/0"));
    // Names are taken as they are, never as places for the numbers.
    QCOMPARE(bluray::streamKey(stream(QStringLiteral("0%3"), QStringLiteral("%4"), 2, 48000, true, 0)),
             QStringLiteral("0%3/%4/2/48000"));

    // No anchor holds the path: the id comes from the path itself.
    QCOMPARE(bluray::discId(discPath), QStringLiteral("14b9e9dc70c3a575"));
    // Stream choices are kept per disc id and record; the record choice at 481 is one per disc.
    QCOMPARE(bluray::choiceKey(discPath, 1), QStringLiteral("bluray/choice/14b9e9dc70c3a575/1"));
    QCOMPARE(bluray::recordKey(discPath), QStringLiteral("bluray/record/14b9e9dc70c3a575"));
}

void TestBlurayChoice::discIdFollowsTheLocationKey()
{
    // With an anchor covering "/discs", the id is taken from the location key instead of the raw
    // path.
    quenlet::libint::setAnchors({quenlet::loc::Anchor{7, QString(), QString(), QStringLiteral("/discs")}});
    QCOMPARE(bluray::discId(discPath), QStringLiteral("08f32949f15b1adf")); // of "@7/Concert"

    // The drive now sits elsewhere: the key, and with it the id, stays.
    quenlet::libint::setAnchors({quenlet::loc::Anchor{7, QString(), QString(), QStringLiteral("/media/usb")}});
    QCOMPARE(bluray::discId(QStringLiteral("/media/usb/Concert")), QStringLiteral("08f32949f15b1adf"));

    // Seen through another anchor, the same folder is another disc with its own choices.
    bluray::rememberStreamKey(QStringLiteral("/media/usb/Concert"), 0, QStringLiteral("00800/LPCM/2/96000"));
    quenlet::libint::setAnchors({quenlet::loc::Anchor{8, QString(), QString(), QStringLiteral("/media")}});
    QVERIFY(bluray::discId(QStringLiteral("/media/usb/Concert")) != QStringLiteral("08f32949f15b1adf"));
    QVERIFY(bluray::rememberedStreamKey(QStringLiteral("/media/usb/Concert"), 0).isEmpty());
}

void TestBlurayChoice::rememberedStreams()
{
    const bluray::Disc disc = twoRecordDisc();
    QCOMPARE(bluray::rememberedStream(disc, discPath, 1), -1);

    // Stored as the stream's key and resolved back to its index on lookup.
    bluray::rememberStream(discPath, 1, disc.streams[3]);
    QCOMPARE(bluray::rememberedStreamKey(discPath, 1), QStringLiteral("00801/TrueHD/6/96000"));
    QCOMPARE(bluray::rememberedStream(disc, discPath, 1), 3);
    // Choices are per record, so record 0 still has none.
    QCOMPARE(bluray::rememberedStream(disc, discPath, 0), -1);

    // Stored as text under the settings group "bluray".
    {
        quenlet::Settings settings;
        QCOMPARE(settings.value(QStringLiteral("bluray/choice/14b9e9dc70c3a575/1")).toString(),
                 QStringLiteral("00801/TrueHD/6/96000"));
    }

    // A key that names a stream of another record does not count for this one.
    bluray::rememberStreamKey(discPath, 0, QStringLiteral("00801/LPCM/2/48000"));
    // Playlist 00801 belongs to record 1, so the key matches no stream of record 0.
    QCOMPARE(bluray::rememberedStream(disc, discPath, 0), -1);

    // The playlist left the disc: -1, and the choice stays until it is replaced.
    bluray::Disc changed = disc;
    changed.streams.removeLast();
    // Without stream 3 the key no longer resolves, but it stays stored, and the best six-channel
    // stream falls back to index 2.
    QCOMPARE(bluray::rememberedStream(changed, discPath, 1), -1);
    QCOMPARE(bluray::rememberedStreamKey(discPath, 1), QStringLiteral("00801/TrueHD/6/96000"));
    QCOMPARE(bluray::bestStream(changed, 1, 6), 2);

    // An empty key removes the setting entirely, as the next two checks confirm.
    bluray::rememberStreamKey(discPath, 1, QString());
    QVERIFY(bluray::rememberedStreamKey(discPath, 1).isEmpty());
    QVERIFY(!quenlet::Settings().contains(bluray::choiceKey(discPath, 1)));

    bluray::rememberStream(discPath, 1, disc.streams[2]);
    QCOMPARE(bluray::rememberedStream(disc, discPath, 1), 2);
    // Forgetting clears the choice just as an empty key does.
    bluray::forgetStreamChoice(discPath, 1);
    QCOMPARE(bluray::rememberedStream(disc, discPath, 1), -1);
}

void TestBlurayChoice::rememberedRecords()
{
    const bluray::Disc disc = twoRecordDisc();
    QCOMPARE(bluray::rememberedRecord(disc, discPath), -1);
    bluray::rememberRecord(discPath, disc, 1);
    // The record is stored as its playlist name rather than its index, so it still resolves if
    // record numbering shifts.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("bluray/record/14b9e9dc70c3a575")).toString(),
             QStringLiteral("00801"));
    QCOMPARE(bluray::rememberedRecord(disc, discPath), 1);

    // No record has that playlist any more.
    bluray::Disc changed = disc;
    // Removing both streams of record 1 leaves no record on playlist 00801.
    changed.streams.remove(2, 2);
    changed.recordCount = 1;
    QCOMPARE(bluray::rememberedRecord(changed, discPath), -1);

    // A record with no stream, or past the last, removes the choice.
    bluray::rememberRecord(discPath, disc, 2);
    QVERIFY(!quenlet::Settings().contains(bluray::recordKey(discPath)));
    bluray::rememberRecord(discPath, disc, 0);
    QCOMPARE(bluray::rememberedRecord(disc, discPath), 0);
    // Record 9 is past recordCount, so it clears the record 0 choice stored just before.
    bluray::rememberRecord(discPath, disc, 9);
    QCOMPARE(bluray::rememberedRecord(disc, discPath), -1);
    QVERIFY(!quenlet::Settings().contains(bluray::recordKey(discPath)));
}

// The stamps are added into albums' change stamps, so their numbers must never change.
void TestBlurayChoice::stamps()
{
    // With nothing remembered both stamps are zero; the fixed values below pin the exact stamps
    // for these keys.
    QCOMPARE(bluray::streamChoiceStamp(discPath, 0), 0);
    QCOMPARE(bluray::recordChoiceStamp(discPath), 0);
    bluray::rememberStreamKey(discPath, 0, QStringLiteral("00800/TrueHD/6/96000"));
    QCOMPARE(bluray::streamChoiceStamp(discPath, 0), 0x4255);
    // The stamp is per record, so record 1 stays at zero.
    QCOMPARE(bluray::streamChoiceStamp(discPath, 1), 0);
    bluray::rememberRecord(discPath, twoRecordDisc(), 0);
    QCOMPARE(bluray::recordChoiceStamp(discPath), 0xF3D3);
    bluray::rememberStreamKey(discPath, 0, QStringLiteral("00801/LPCM/2/48000"));
    QCOMPARE(bluray::streamChoiceStamp(discPath, 0), 0xA899);
}

void TestBlurayChoice::choicesSurviveARereadDisc()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Concert"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/BDMV/PLAYLIST")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/BDMV/CLIPINF")));
    QFile mpls(root + QStringLiteral("/BDMV/PLAYLIST/00800.mpls"));
    QVERIFY(mpls.open(QIODevice::WriteOnly));
    // One 2400000 ms item with marks at 0 and 1200000, both falling on item 0 since 1200000 /
    // 2400000 is 0.
    mpls.write(bdtest::writeMpls(bdtest::simplePlaylist({QStringLiteral("00001")}, 2400000, {0, 1200000})));
    mpls.close();
    QFile clpi(root + QStringLiteral("/BDMV/CLIPINF/00001.clpi"));
    QVERIFY(clpi.open(QIODevice::WriteOnly));
    // A single sequence of two 96 kHz streams (rate code 4): stereo with coding type 0x80 and
    // multichannel with 0x83.
    clpi.write(bdtest::writeClpi({{bdtest::ClipAudio{0x80, 3, 4}, bdtest::ClipAudio{0x83, 12, 4}}}));
    clpi.close();

    bluray::Disc disc = bluray::readDisc(root);
    QCOMPARE(disc.streams.size(), 2);
    // For two channels the stereo stream at index 0 is best.
    QCOMPARE(bluray::bestStream(disc, 0, 2), 0);
    // The choice differs from the best stream, so reading it back proves it comes from settings.
    bluray::rememberStream(root, 0, disc.streams[1]);
    bluray::rememberRecord(root, disc, 0);

    // A fresh read builds a new Disc, and the stored keys must resolve against it.
    disc = bluray::readDisc(root);
    QCOMPARE(bluray::rememberedStream(disc, root, 0), 1);
    QCOMPARE(bluray::rememberedRecord(disc, root), 0);
    QCOMPARE(bluray::decoderName(disc.streams[bluray::rememberedStream(disc, root, 0)].kind), QStringLiteral("truehd"));
}

QTEST_GUILESS_MAIN(TestBlurayChoice)
#include "tst_bluray_choice.moc"
