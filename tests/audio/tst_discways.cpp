/*
 * Checks what AudioEngine reports about generated discs before anything plays: the records of a
 * Blu-ray with length labels and track counts, the audio ways of a record or a DVD-Audio image
 * with labels, details, notes and the best mark, the track times of a way, and the choices stored
 * in quenlet::Settings. initTestCase writes one two-record Blu-ray and one LPCM DVD-Audio image;
 * init clears the settings so each test starts with nothing remembered. The same answers are also
 * requested through requestWays and requestBlurayRecords, whose ready signals carry back a ticket
 * number.
 */
#include "audio/audioengine.h"
#include "core/settings.h"
#include "sources/bluray/bluray_choice.h"
#include "tests/audio/alsatestrig.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

// The records of a Blu-ray disc, the ways of a record or a DVD-Audio image with their labels and
// best marks, and the remembered choices, asked directly and through the ticketed requests.
class TestDiscWays : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void blurayRecordsAndLabels();
    void blurayWayLabelsAreNumbered();
    void bestFollowsTheOutput();
    void trackTimesOnlyOfTheRecordsOwnStream();
    void blurayChoices();
    void dvdAudioWaysAndChoices();
    void unreadableGivesNothing();
    void emptyRequestsAnswerAtOnce();
    void requestsAnswerOnTheGuiThread();

private:
    // The record whose first stream has this kind.
    int recordOf(const QString &kind) const;

    // Rig devices let setDevice pick an output whose abilities decide which way is marked best.
    AlsaTestRig rig;
    QTemporaryDir dir;
    // Root of the two-record Blu-ray; dvd is the single-title LPCM DVD-Audio image.
    QString disc;
    QString dvd;
};

namespace {

// Collects one key from each map in list order; a missing key gives an empty string, so a wrong
// key shows up as a list of empties in the comparison.
QStringList field(const QVariantList &list, const char *key)
{
    QStringList out;
    for (const QVariant &v : list)
        out << v.toMap().value(QLatin1String(key)).toString();
    return out;
}

} // namespace

void TestDiscWays::initTestCase()
{
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
    disc = dir.filePath(QStringLiteral("bd"));
    // Two records of different clips: 20:50 with a mark at 10:00, and 21:40 with marks at 0 and 11:00.
    const auto record = [&](const QString &name, const QString &clip, qint64 lengthMs, const QList<qint64> &marks,
                            const QList<bdtest::ClipAudio> &audio) {
        bdtest::Mpls playlist;
        // One item over the whole record, so the record's length is the item's, e.g. 1250000 ms
        // labelled 20:50.
        playlist.items = {bdtest::Item{clip, 0, bdtest::ticks(lengthMs), -1}};
        // Each mark starts a track in that one item; the last track runs from its mark to the
        // record's end.
        for (const qint64 at : marks)
            playlist.marks.append(bdtest::Mark{1, 0, bdtest::ticks(at)});
        // Each record has its own clip, and that clip's info lists the record's audio streams in
        // order.
        return ttest::writeAt(disc + QStringLiteral("/BDMV/PLAYLIST/%1.mpls").arg(name), bdtest::writeMpls(playlist))
               && ttest::writeAt(disc + QStringLiteral("/BDMV/CLIPINF/%1.clpi").arg(clip),
                                 bdtest::writeClpi({audio}));
    };
    // The expected labels show this record's streams read back as two DTS-HD MA and two LPCM ways,
    // and the other record's as two LPCM and one DTS.
    QVERIFY(record(QStringLiteral("00800"), ttest::clipName(1), 1250000, {0, 600000},
                   {{0x86, 6, 1}, {0x86, 6, 4}, {0x80, 3, 1}, {0x80, 3, 4}}));
    QVERIFY(record(QStringLiteral("00801"), ttest::clipName(2), 1300000, {0, 660000},
                   {{0x80, 6, 4}, {0x80, 3, 4}, {0x82, 3, 5}}));
    dvd = dir.filePath(QStringLiteral("lpcm.iso"));
    QCOMPARE(ttest::makeLpcmDvd(dvd, dvdtest::samples(352032, 2)), QString());
}

void TestDiscWays::init()
{
    quenlet::Settings().clear();
}

int TestDiscWays::recordOf(const QString &kind) const
{
    // Reads the disc again on each call; only the first stream of each record is looked at, and -1
    // comes back when no record starts with that kind.
    const bluray::Disc read = bluray::readDisc(disc);
    for (int r = 0; r < read.recordCount; ++r) {
        const QList<bluray::Stream> streams = bluray::streamsOfRecord(read, r);
        if (!streams.isEmpty() && streams.first().kind == kind)
            return r;
    }
    return -1;
}

void TestDiscWays::blurayRecordsAndLabels()
{
    AudioEngine engine;
    // Record order is not assumed: each map is matched to its expectation by comparing its record
    // number with recordOf's result.
    const QVariantList records = engine.blurayRecords(disc);
    QCOMPARE(records.size(), 2);
    const int dts = recordOf(QStringLiteral("DTS-HD MA"));
    QVERIFY(dts >= 0);
    for (const QVariant &v : records) {
        const QVariantMap map = v.toMap();
        const bool isDts = map.value(QStringLiteral("record")).toInt() == dts;
        QCOMPARE(map.value(QStringLiteral("label")).toString(), isDts ? QStringLiteral("20:50") : QStringLiteral("21:40"));
        // Two marks per playlist give two tracks each.
        QCOMPARE(map.value(QStringLiteral("tracks")).toInt(), 2);
        // Nothing remembered: record 0 is the chosen one.
        QCOMPARE(map.value(QStringLiteral("chosen")).toBool(), map.value(QStringLiteral("record")).toInt() == 0);
    }
    // The same engine now reports record 1 as chosen, so the choice is read from settings on each
    // call rather than kept from the first.
    bluray::rememberRecord(disc, bluray::readDisc(disc), 1);
    for (const QVariant &v : engine.blurayRecords(disc))
        QCOMPARE(v.toMap().value(QStringLiteral("chosen")).toBool(), v.toMap().value(QStringLiteral("record")).toInt() == 1);
}

void TestDiscWays::blurayWayLabelsAreNumbered()
{
    AudioEngine engine;
    const QVariantList ways = engine.blurayWays(disc, recordOf(QStringLiteral("DTS-HD MA")));
    // Ways that would share a label get a running number from the second on, and detail carries
    // the sample rate that tells them apart.
    QCOMPARE(field(ways, "label"), (QStringList{QStringLiteral("Surround · DTS-HD MA"),
                                                QStringLiteral("Surround · DTS-HD MA (2)"),
                                                QStringLiteral("Stereo · LPCM"), QStringLiteral("Stereo · LPCM (2)")}));
    QCOMPARE(field(ways, "detail"), (QStringList{QStringLiteral("48 kHz"), QStringLiteral("96 kHz"),
                                                 QStringLiteral("48 kHz"), QStringLiteral("96 kHz")}));
    // All four here are lossless; in the other record the DTS way is marked lossy.
    QCOMPARE(field(ways, "note"), QStringList(4, QStringLiteral("lossless")));

    const QVariantList other = engine.blurayWays(disc, recordOf(QStringLiteral("LPCM")));
    QCOMPARE(field(other, "label"), (QStringList{QStringLiteral("Surround · LPCM"), QStringLiteral("Stereo · LPCM"),
                                                 QStringLiteral("Stereo · DTS")}));
    QCOMPARE(field(other, "detail"), (QStringList{QStringLiteral("96 kHz"), QStringLiteral("96 kHz"),
                                                  QStringLiteral("192 kHz")}));
    QCOMPARE(field(other, "note"), (QStringList{QStringLiteral("lossless"), QStringLiteral("lossless"),
                                                QStringLiteral("lossy")}));
    // Indexes count over the whole stream list, so one of the two records starts above 0.
    const int first = ways.first().toMap().value(QStringLiteral("index")).toInt();
    const int otherFirst = other.first().toMap().value(QStringLiteral("index")).toInt();
    // If the DTS record comes first its four streams take indexes 0–3 and the LPCM record starts
    // at 4; otherwise the LPCM record's three take 0–2 and the DTS record starts at 3.
    if (first == 0) {
        QCOMPARE(otherFirst, 4);
    } else {
        QCOMPARE(otherFirst, 0);
        QCOMPARE(first, 3);
    }
}

void TestDiscWays::bestFollowsTheOutput()
{
    AudioEngine engine;
    const int record = recordOf(QStringLiteral("LPCM"));
    // Returns the label of the first way marked best, or an empty string if none is.
    const auto best = [&] {
        for (const QVariant &v : engine.blurayWays(disc, record)) {
            if (v.toMap().value(QStringLiteral("best")).toBool())
                return v.toMap().value(QStringLiteral("label")).toString();
        }
        return QString();
    };
    // With the 16-bit device the stereo LPCM way is best, with the 32-bit one the surround way:
    // changing the device alone changes the next answer.
    engine.setDevice(QStringLiteral("dac16"));
    QCOMPARE(best(), QStringLiteral("Stereo · LPCM"));
    engine.setDevice(QStringLiteral("dac32"));
    QCOMPARE(best(), QStringLiteral("Surround · LPCM"));
}

void TestDiscWays::trackTimesOnlyOfTheRecordsOwnStream()
{
    AudioEngine engine;
    const int record = recordOf(QStringLiteral("DTS-HD MA"));
    // The first way's index is a disc-wide stream index, not a position in this record.
    const int index = engine.blurayWays(disc, record).first().toMap().value(QStringLiteral("index")).toInt();
    const QVariantList times = engine.blurayTrackTimes(disc, record, index);
    // Track 1 runs from 0 to the mark at 10:00; track 2 from 10:00 to the record's end at 20:50,
    // i.e. 10:50.
    QCOMPARE(field(times, "time"), (QStringList{QStringLiteral("10:00"), QStringLiteral("10:50")}));
    QCOMPARE(field(times, "track"), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    QCOMPARE(field(times, "playlist"), QStringList(2, QStringLiteral("00800")));
    // With records 0 and 1 only, 1 - record is the other one; an index of another record's stream,
    // one past the list or a negative one gives no times.
    QVERIFY(engine.blurayTrackTimes(disc, 1 - record, index).isEmpty());
    QVERIFY(engine.blurayTrackTimes(disc, record, 99).isEmpty());
    QVERIFY(engine.blurayTrackTimes(disc, record, -1).isEmpty());
}

void TestDiscWays::blurayChoices()
{
    AudioEngine engine;
    const int record = recordOf(QStringLiteral("DTS-HD MA"));
    const QVariantList ways = engine.blurayWays(disc, record);
    const int third = ways.at(2).toMap().value(QStringLiteral("index")).toInt();
    // -1 means nothing chosen; choices are kept per disc and record.
    QCOMPARE(engine.blurayChoice(disc, record), -1);
    engine.setBlurayChoice(disc, record, third);
    QCOMPARE(engine.blurayChoice(disc, record), third);
    engine.setBlurayChoice(disc, record, 99); // out of range: the choice stays
    QCOMPARE(engine.blurayChoice(disc, record), third);
    // -1 removes the stored choice.
    engine.setBlurayChoice(disc, record, -1);
    QCOMPARE(engine.blurayChoice(disc, record), -1);
    const bluray::Disc read = bluray::readDisc(disc);
    // Setting by stream key picks the same stream as setting its index; an empty key clears it.
    engine.setBlurayChoiceKey(disc, record, bluray::streamKey(read.streams.at(third)));
    QCOMPARE(engine.blurayChoice(disc, record), third);
    engine.setBlurayChoiceKey(disc, record, QString());
    QCOMPARE(engine.blurayChoice(disc, record), -1);
}

void TestDiscWays::dvdAudioWaysAndChoices()
{
    AudioEngine engine;
    // The LPCM image has one title, so one way in the disc's own stereo format, and it is marked
    // best.
    const QVariantList ways = engine.dvdAudioWays(dvd);
    QCOMPARE(ways.size(), 1);
    const QVariantMap way = ways.first().toMap();
    QCOMPARE(way.value(QStringLiteral("label")).toString(), QStringLiteral("Stereo · LPCM"));
    QCOMPARE(way.value(QStringLiteral("detail")).toString(), QStringLiteral("96000 Hz · 24-bit"));
    QCOMPARE(way.value(QStringLiteral("note")).toString(), QStringLiteral("lossless · the disc's own"));
    QCOMPARE(way.value(QStringLiteral("channels")).toInt(), 2);
    QCOMPARE(way.value(QStringLiteral("best")).toBool(), true);

    QCOMPARE(engine.dvdAudioChoice(dvd), -1);
    engine.setDvdAudioChoice(dvd, 0);
    QCOMPARE(engine.dvdAudioChoice(dvd), 0);
    // What is stored under the image's choice key is the title's way key, not its index.
    QCOMPARE(quenlet::Settings().value(dvdaudio::choiceKey(dvd)).toString(),
             dvdaudio::wayKey(dvdaudio::readImage(dvd).titles.first()));
    engine.setDvdAudioChoice(dvd, 5); // no such title: what is stored stays
    QCOMPARE(engine.dvdAudioChoice(dvd), 0);
    // -1 removes the setting instead of storing -1.
    engine.setDvdAudioChoice(dvd, -1);
    QCOMPARE(engine.dvdAudioChoice(dvd), -1);
    QVERIFY(!quenlet::Settings().contains(dvdaudio::choiceKey(dvd)));
    engine.setDvdAudioChoiceKey(dvd, QStringLiteral("audio/MLP/6/96000/24/0/9"));
    // A key that matches no title reads back as no choice.
    QCOMPARE(engine.dvdAudioChoice(dvd), -1); // a key no title has
    engine.setDvdAudioChoiceKey(dvd, dvdaudio::wayKey(dvdaudio::readImage(dvd).titles.first()));
    QCOMPARE(engine.dvdAudioChoice(dvd), 0);
    engine.setDvdAudioChoiceKey(dvd, QString());
    QVERIFY(!quenlet::Settings().contains(dvdaudio::choiceKey(dvd)));
}

void TestDiscWays::unreadableGivesNothing()
{
    AudioEngine engine;
    // A path that is never created: reads give empty lists and -1, and setting choices on it
    // stores nothing, as the empty settings show.
    const QString nothing = dir.filePath(QStringLiteral("nothing"));
    QVERIFY(engine.blurayRecords(nothing).isEmpty());
    QVERIFY(engine.blurayWays(nothing, 0).isEmpty());
    QCOMPARE(engine.blurayChoice(nothing, 0), -1);
    QVERIFY(engine.dvdAudioWays(nothing).isEmpty());
    QCOMPARE(engine.dvdAudioChoice(nothing), -1);
    engine.setDvdAudioChoice(nothing, 0);
    engine.setBlurayChoice(nothing, 0, 0);
    QVERIFY(quenlet::Settings().allKeys().isEmpty());
}

void TestDiscWays::emptyRequestsAnswerAtOnce()
{
    AudioEngine engine;
    QSignalSpy ways(&engine, &AudioEngine::waysReady);
    QSignalSpy records(&engine, &AudioEngine::blurayRecordsReady);
    // Empty paths are answered inside the call: the spies hold their signals before any event loop
    // runs, each carrying the ticket back with an empty list and, for ways, -1 as the choice.
    engine.requestWays(QString(), QString(), 0, 7);
    engine.requestBlurayRecords(QString(), 3);
    QCOMPARE(ways.size(), 1);
    QCOMPARE(ways.first(), (QVariantList{7, QVariantList{}, -1}));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first(), (QVariantList{3, QVariantList{}}));
}

void TestDiscWays::requestsAnswerOnTheGuiThread()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    const int record = recordOf(QStringLiteral("LPCM"));
    const QVariantList bdWays = engine.blurayWays(disc, record);
    // The second way's index is stored as the record's choice, so the answer's chosen value
    // differs from the -1 of no choice.
    const int chosen = bdWays.at(1).toMap().value(QStringLiteral("index")).toInt();
    engine.setBlurayChoice(disc, record, chosen);
    engine.setDvdAudioChoice(dvd, 0);

    QSignalSpy ways(&engine, &AudioEngine::waysReady);
    QSignalSpy records(&engine, &AudioEngine::blurayRecordsReady);
    QThread *gui = QThread::currentThread();
    QThread *answeredOn = nullptr;
    // The slot stores the thread it runs on, compared below with the test's own thread.
    connect(&engine, &AudioEngine::waysReady, this, [&] { answeredOn = QThread::currentThread(); });
    // The disc path wins over the image.
    engine.requestWays(dvd, disc, record, 11);
    engine.requestWays(dvd, QString(), 0, 12);
    engine.requestBlurayRecords(disc, 13);
    // Non-empty requests are not answered inside the call; the answers arrive later while
    // QTRY_COMPARE runs the event loop.
    QVERIFY(ways.isEmpty());
    QTRY_COMPARE(ways.size(), 2);
    QTRY_COMPARE(records.size(), 1);
    QCOMPARE(answeredOn, gui);
    // The two ways answers may come in either order, so each is recognised by its ticket.
    for (const QList<QVariant> &answer : ways) {
        if (answer.at(0).toInt() == 11) {
            QCOMPARE(answer.at(1).toList(), bdWays);
            QCOMPARE(answer.at(2).toInt(), chosen);
        } else {
            QCOMPARE(answer.at(0).toInt(), 12);
            QCOMPARE(answer.at(1).toList(), engine.dvdAudioWays(dvd));
            QCOMPARE(answer.at(2).toInt(), 0);
        }
    }
    QCOMPARE(records.first().at(0).toInt(), 13);
    QCOMPARE(records.first().at(1).toList(), engine.blurayRecords(disc));
}

QTEST_MAIN(TestDiscWays)
#include "tst_discways.moc"
