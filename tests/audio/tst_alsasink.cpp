/*
 * Checks AlsaSink against the rig's fake ALSA devices. Each test opens a device with a format,
 * pushes frames through write or playOut, and compares the bytes the device's file PCM captured
 * with what the sink must have made of them: the same bytes, three-byte containers, duplicated
 * mono, restamped DoP markers or byte-swapped DSD words. initTestCase installs the rig and the log
 * capture once; logMatching searches that log. init clears the control word, so a stalled or
 * vanished device never carries into the next test. cardEntry, holderOf and acceptableName are
 * exercised directly with made-up inputs.
 */
#include "audio/alsa/alsasink.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/logcapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTest>

#include <algorithm>

using quenlet::AlsaSink;
using quenlet::AudioSink;

namespace {

// Prefix search over every line logged since install, so matches pile up across tests. Callers
// compare counts or take the last match.
QStringList logMatching(const QString &start)
{
    QStringList found;
    for (const QString &line : testlog::lines()) {
        if (line.startsWith(start))
            found.append(line);
    }
    return found;
}

// Frames whose every byte differs from its neighbours, so a dropped, doubled or swapped byte shows.
QByteArray pattern(int frames, int channels, int sampleBytes, quint32 seed)
{
    // A linear congruential step per byte, keeping the top 8 bits. The same seed always yields the
    // same bytes. The size is frames × channels × sample bytes; for example, 4800 × 2 × 2 = 19200.
    QByteArray bytes(frames * channels * sampleBytes, Qt::Uninitialized);
    quint32 state = seed;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The top three bytes of every 32-bit little-endian sample: what a 3-byte container receives.
QByteArray topThree(const QByteArray &samples)
{
    // Drops the lowest byte of each 4-byte little-endian sample, so 11 22 33 44 becomes 22 33 44.
    // A trailing partial sample is ignored.
    QByteArray out;
    for (qsizetype i = 0; i + 4 <= samples.size(); i += 4)
        out.append(samples.mid(i + 1, 3));
    return out;
}

// Expected output for mono on a stereo device: each sample is repeated, so 34 12 becomes 34 12 34
// 12.
QByteArray eachSampleTwice(const QByteArray &samples, int sampleBytes)
{
    QByteArray out;
    for (qsizetype i = 0; i + sampleBytes <= samples.size(); i += sampleBytes) {
        out.append(samples.mid(i, sampleBytes));
        out.append(samples.mid(i, sampleBytes));
    }
    return out;
}

// Hands every frame to the sink, then plays it out and closes.
bool playOut(AudioSink &sink, const QByteArray &data, int frameBytes)
{
    // write may take fewer frames than offered, so the loop resumes at done. A negative return
    // fails at once. Zero returns are counted in total, not in a row, and the 1001st one fails, so
    // a sink that stops accepting ends the test instead of hanging it.
    const int frames = static_cast<int>(data.size() / frameBytes);
    int done = 0;
    int zeros = 0;
    while (done < frames) {
        const int taken = sink.write(data.constData() + done * frameBytes, frames - done);
        if (taken < 0)
            return false;
        if (taken == 0 && ++zeros > 1000)
            return false;
        done += taken;
    }
    // drain before close, so every frame reaches the device, and therefore its capture file,
    // before the file is read.
    sink.drain();
    sink.close();
    return true;
}

bool onlyBytes(const QByteArray &bytes, char value)
{
    // True for an empty array.
    return std::all_of(bytes.begin(), bytes.end(), [value](char b) { return b == value; });
}

// DoP frames for two channels in 32-bit samples: marker in the top byte, two DSD bytes, zero.
QByteArray dopFrames(const QList<quint8> &markers)
{
    // Each marker gives one frame: two channels of 00, two DSD bytes and the marker, with the
    // marker in the top byte of the little-endian word. The DSD counter runs on across channels
    // and frames and wraps at 0xFF. For example, the first marker 05 gives 00 10 11 05 00 12 13
    // 05.
    QByteArray out;
    quint8 dsd = 0x10;
    for (const quint8 marker : markers) {
        for (int channel = 0; channel < 2; ++channel) {
            out.append(char(0x00));
            out.append(char(dsd++));
            out.append(char(dsd++));
            out.append(char(marker));
        }
    }
    return out;
}

} // namespace

// The rig member lives for the whole run, so its folder and configuration stay valid for every
// test slot.
class TestAlsaSink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void listsDefaultFirstThenDevices();
    void cardEntries_data();
    void cardEntries();
    void holderFromProc_data();
    void holderFromProc();

    void probeAnswers();
    void probeOfBusyOrMissingDevice_data();
    void probeOfBusyOrMissingDevice();
    void supportsChannels_data();
    void supportsChannels();

    void exclusiveOpenWritesExactBytes_data();
    void exclusiveOpenWritesExactBytes();
    void monoPlaysOnBothChannels();
    void dopMarkersAreRestamped_data();
    void dopMarkersAreRestamped();
    void dopRestartsAfterReset();
    void nativeDsdWords_data();
    void nativeDsdWords();
    void nativeDsdNeedsADeviceOfItsOwn();

    void sharedOpenAndFallback();
    void exclusiveOnlyRefusals_data();
    void exclusiveOnlyRefusals();
    void busyDeviceIsHeldByAnother();
    void namesThatDefineAPcmAreRefused_data();
    void namesThatDefineAPcmAreRefused();

    void writeBeforeOpenAndDoubleClose();
    void startsOnlyWithTwoBuffers();
    void resetDropsTheRing();
    void dryRingPadsAndReportsOnce();
    void lostDevice_data();
    void lostDevice();
    void ringSizeFollowsBufferMicros();
    void openTeachesCapabilitiesOnce();

private:
    AlsaTestRig rig;
};

void TestAlsaSink::initTestCase()
{
    // Runs before any sink is created, so the first ALSA access already reads the rig's
    // configuration.
    QVERIFY(rig.install());
    testlog::install();
}

void TestAlsaSink::init()
{
    // Clears any "stall" or "gone" left by the previous test.
    rig.setControl(QByteArray());
}

// The route of default comes from its hint description. The order of the rest follows asound.conf.
void TestAlsaSink::listsDefaultFirstThenDevices()
{
    AlsaSink sink;
    const QList<AudioSink::Device> devices = sink.listDevices(QString());
    QVERIFY(devices.size() >= 2);
    QCOMPARE(devices.first().id, QStringLiteral("default"));
    QCOMPARE(devices.first().name, QStringLiteral("System default (Shared)"));
    QCOMPARE(devices.first().category, QStringLiteral("primary"));
    QCOMPARE(devices.first().route, QStringLiteral("Test speakers"));
    QStringList ids;
    for (const AudioSink::Device &device : devices)
        ids.append(device.id);
    // Only devices of their own (file or hw PCMs), in the configuration's order; "held" is not one.
    QCOMPARE(ids, QStringList({QStringLiteral("default"), QStringLiteral("dac16"), QStringLiteral("dac24"),
                               QStringLiteral("dac32"), QStringLiteral("dacboth"), QStringLiteral("dsd"),
                               QStringLiteral("dsdle"), QStringLiteral("stall")}));
    QCOMPARE(devices.at(1).name, QStringLiteral("Test DAC 16"));
    QCOMPARE(devices.at(1).category, QStringLiteral("primary"));
    // A device without plug in front reports no route.
    QVERIFY(devices.at(1).route.isEmpty());
}

// Each row has a card name, a PCM name, a USB flag and an id to keep visible, with the expected
// name, category and note. Built-in HDMI drops to "other" unless its id equals keepVisible. USB
// HDMI stays "primary". Identical card and PCM names are not repeated.
void TestAlsaSink::cardEntries_data()
{
    QTest::addColumn<QString>("cardName");
    QTest::addColumn<QString>("pcmName");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QString>("keepVisible");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("note");
    const QString hdmiNote = QStringLiteral("HDMI · plays on that screen's own speakers");
    QTest::addRow("built-in analog") << "HDA Intel PCH" << "ALC892 Analog" << false << "" << "HDA Intel PCH, ALC892 Analog"
                                     << "primary" << "the computer's own socket";
    QTest::addRow("built-in hdmi") << "HDA Intel PCH" << "HDMI 0" << false << "" << "HDA Intel PCH, HDMI 0" << "other"
                                   << hdmiNote;
    QTest::addRow("hdmi kept visible") << "HDA Intel PCH" << "HDMI 0" << false << "hw:CARD=T,DEV=3"
                                       << "HDA Intel PCH, HDMI 0" << "primary" << hdmiNote;
    QTest::addRow("usb hdmi") << "Dock" << "HDMI Out" << true << "" << "Dock, HDMI Out" << "primary" << hdmiNote;
    QTest::addRow("s/pdif") << "HDA Intel PCH" << "ALC892 Digital" << false << "" << "HDA Intel PCH, ALC892 Digital"
                            << "primary" << "digital out · needs a DAC or amplifier";
    QTest::addRow("usb dac") << "D10s" << "USB Audio" << true << "" << "D10s, USB Audio" << "primary" << "";
    QTest::addRow("same names") << "USB DAC" << "USB DAC" << true << "" << "USB DAC" << "primary" << "";
}

void TestAlsaSink::cardEntries()
{
    QFETCH(QString, cardName);
    QFETCH(QString, pcmName);
    QFETCH(bool, usb);
    QFETCH(QString, keepVisible);
    quenlet::alsa::CardPcm pcm;
    pcm.card = 0;
    pcm.device = 3;
    // A fixed id, so the "hdmi kept visible" row's keepVisible matches it.
    pcm.id = QStringLiteral("hw:CARD=T,DEV=3");
    pcm.cardName = cardName;
    pcm.pcmName = pcmName;
    pcm.usb = usb;
    const AudioSink::Device entry = AlsaSink::cardEntry(pcm, keepVisible);
    QCOMPARE(entry.id, pcm.id);
    QTEST(entry.name, "name");
    QTEST(entry.category, "category");
    QTEST(entry.note, "note");
    QVERIFY(entry.route.isEmpty());
}

// The status text fakes a substream status file with owner_pid 4242, and program goes into
// 4242/comm. The three sound-server program names map to "sound-server"; any other program keeps
// its own name. A closed substream, or a pid without a comm file, gives an empty holder.
void TestAlsaSink::holderFromProc_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("holder");
    const QString running = QStringLiteral("state: RUNNING\nowner_pid   : 4242\ntrigger_time: 1.0\n");
    QTest::addRow("pipewire") << running << "pipewire" << "sound-server";
    QTest::addRow("pulseaudio") << running << "pulseaudio" << "sound-server";
    QTest::addRow("wireplumber") << running << "wireplumber" << "sound-server";
    QTest::addRow("another player") << running << "mpv" << "mpv";
    QTest::addRow("closed substream") << "closed\n" << "mpv" << "";
    QTest::addRow("no such process") << running << "" << "";
}

void TestAlsaSink::holderFromProc()
{
    QFETCH(QString, status);
    QFETCH(QString, program);
    // A fake /proc tree in a temporary folder. card1/pcm0p/sub0 matches holderOf(path, 1, 0).
    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    QDir root(proc.path());
    QVERIFY(root.mkpath(QStringLiteral("asound/card1/pcm0p/sub0")));
    QFile statusFile(root.filePath(QStringLiteral("asound/card1/pcm0p/sub0/status")));
    QVERIFY(statusFile.open(QIODevice::WriteOnly));
    statusFile.write(status.toUtf8());
    statusFile.close();
    if (!program.isEmpty()) {
        QVERIFY(root.mkpath(QStringLiteral("4242")));
        QFile comm(root.filePath(QStringLiteral("4242/comm")));
        QVERIFY(comm.open(QIODevice::WriteOnly));
        comm.write(program.toUtf8() + '\n');
    }
    QTEST(quenlet::alsa::holderOf(proc.path(), 1, 0), "holder");
    // Card 2 has no status file, so there is no holder.
    QCOMPARE(quenlet::alsa::holderOf(proc.path(), 2, 0), QString());
}

void TestAlsaSink::probeAnswers()
{
    AlsaSink sink;
    // The shared default reports ok but no channel count and no rate table.
    const AudioSink::Caps shared = sink.probeCaps(QStringLiteral("default"));
    QVERIFY(shared.ok);
    QVERIFY(shared.shared);
    QCOMPARE(shared.maxChannels, 0);
    QVERIFY(!shared.rates);

    // Only rates of the probe table count; a stereo-only device answers for mono as well.
    const AudioSink::Caps dac16 = sink.probeCaps(QStringLiteral("dac16"));
    QVERIFY(dac16.ok);
    QVERIFY(!dac16.shared);
    QCOMPARE(dac16.maxChannels, 2);
    QVERIFY(dac16.rates);
    // One rate-set entry for 1 channel and one for 2. dac16 also lists 32000, but only table rates
    // appear: 44100 and 48000.
    QCOMPARE(dac16.rates->size(), size_t(2));
    for (const int channels : {1, 2}) {
        const AudioSink::RateSets &sets = dac16.rates->at(channels);
        QCOMPARE(sets.p16, std::vector<int32_t>({44100, 48000}));
        QVERIFY(sets.p32.empty());
        QVERIFY(sets.dsd.empty());
    }

    // 16/16 and 24/24 at 96 kHz: the rate stands in both lists.
    const AudioSink::Caps both = sink.probeCaps(QStringLiteral("dacboth"));
    QCOMPARE(both.rates->at(2).p16, std::vector<int32_t>({44100, 96000}));
    QCOMPARE(both.rates->at(2).p32, std::vector<int32_t>({44100, 96000}));

    const AudioSink::Caps dac32 = sink.probeCaps(QStringLiteral("dac32"));
    QCOMPARE(dac32.maxChannels, 6);
    QCOMPARE(dac32.rates->at(6).p32, std::vector<int32_t>({44100, 48000, 96000, 192000}));
    // 4 is not among dac32's channel counts "2 6", so no entry exists.
    QVERIFY(!dac32.rates->count(4));

    // False until a probe finds a DSD format. Probing "dsd" turns it true.
    QVERIFY(!sink.canNativeDsd());
    const AudioSink::Caps dsd = sink.probeCaps(QStringLiteral("dsd"));
    QCOMPARE(dsd.rates->at(2).dsd, std::vector<int32_t>({88200, 176400, 352800}));
    QCOMPARE(dsd.rates->at(2).p32, std::vector<int32_t>({44100, 88200, 176400, 352800}));
    QVERIFY(sink.canNativeDsd());
}

void TestAlsaSink::probeOfBusyOrMissingDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addRow("held by another program") << "held";
    QTest::addRow("not there") << "hw:CARD=Nothing,DEV=0";
    QTest::addRow("unknown name") << "nosuchpcm";
}

// A failed probe stores nothing. supportsChannels then answers from an open attempt or its
// absence: stereo yes, 6 channels no.
void TestAlsaSink::probeOfBusyOrMissingDevice()
{
    QFETCH(QString, device);
    AlsaSink sink;
    const AudioSink::Caps caps = sink.probeCaps(device);
    QVERIFY(!caps.ok);
    QVERIFY(!caps.rates);
    // Nothing was learnt: the channel question goes to the device (or its absence) again.
    QCOMPARE(sink.supportsChannels(device, 2), true);
    QCOMPARE(sink.supportsChannels(device, 6), false);
}

// Rows with probeFirst answer from the probed table. The others ask the device, and an unreachable
// name accepts only stereo.
void TestAlsaSink::supportsChannels_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("probeFirst");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("answer");
    QTest::addRow("device takes 6") << "dac32" << false << 6 << true;
    QTest::addRow("exclusive but not 4") << "dac32" << false << 4 << false;
    QTest::addRow("known: 6") << "dac32" << true << 6 << true;
    QTest::addRow("known: 4") << "dac32" << true << 4 << false;
    QTest::addRow("known: mono of a stereo device") << "dac16" << true << 1 << true;
    QTest::addRow("known: 6 on a stereo device") << "dac16" << true << 6 << false;
    QTest::addRow("system default: 6") << "default" << false << 6 << true;
    QTest::addRow("unreachable: 2") << "nosuchpcm" << false << 2 << true;
    QTest::addRow("unreachable: 6") << "nosuchpcm" << false << 6 << false;
}

void TestAlsaSink::supportsChannels()
{
    QFETCH(QString, device);
    QFETCH(bool, probeFirst);
    QFETCH(int, channels);
    AlsaSink sink;
    if (probeFirst)
        QVERIFY(sink.probeCaps(device).ok);
    QTEST(sink.supportsChannels(device, channels), "answer");
}

// openedBits and openedValid are what format() must report after the open. threeByteContainer
// marks devices whose S24_3LE samples get only the top three bytes of each 32-bit sample.
void TestAlsaSink::exclusiveOpenWritesExactBytes_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("validBits");
    QTest::addColumn<int>("openedBits");
    QTest::addColumn<int>("openedValid");
    QTest::addColumn<bool>("threeByteContainer");
    QTest::addColumn<QString>("logTail");
    QTest::addRow("16-bit on a 16-bit device") << "dac16" << 16 << 0 << 16 << 16 << false << ", device 16-bit, period";
    QTest::addRow("24 in 32 on a 24-bit device") << "dac24" << 32 << 24 << 32 << 24 << true << ", device 24-bit, period";
    QTest::addRow("16-bit on a 24-bit device") << "dac24" << 16 << 0 << 32 << 24 << true << ", device 24-bit, period";
    QTest::addRow("32-bit on a 32-bit device") << "dac32" << 32 << 0 << 32 << 0 << false << ", device 32-bit, period";
}

void TestAlsaSink::exclusiveOpenWritesExactBytes()
{
    QFETCH(QString, device);
    QFETCH(int, bits);
    QFETCH(int, validBits);
    QFETCH(bool, threeByteContainer);
    QFETCH(QString, logTail);
    AlsaSink sink;
    // The third argument false allows a shared fallback. Here every device takes the format, so
    // the result is Exclusive.
    const int result = sink.open(device, AudioSink::Format{0, 48000, 2, bits, validBits, false}, false);
    QCOMPARE(result, int(AudioSink::Exclusive));
    const AudioSink::Format opened = sink.format();
    QCOMPARE(opened.kind, 0u);
    QCOMPARE(opened.rate, 48000);
    QCOMPARE(opened.channels, 2);
    QTEST(opened.bits, "openedBits");
    QTEST(opened.validBits, "openedValid");
    QVERIFY(!sink.fallsBackToDefault());
    QVERIFY(!sink.monoOnBothChannels());
    QCOMPARE(sink.endpointVolumePercent(), -1); // no card mixer behind a test device
    const QStringList opens = logMatching(QStringLiteral("[audio] open %1 bit-perfect (exclusive) 48000 Hz 2 ch").arg(device));
    QVERIFY(!opens.isEmpty());
    QVERIFY2(opens.last().contains(logTail), qPrintable(opens.last()));

    // Sample size comes from the opened format, not the request. For 16-bit on dac24 the sink
    // opens 32/24, so the test hands it 4-byte samples.
    const int sampleBytes = opened.bits / 8;
    // 4800 frames is 0.1 s at 48 kHz.
    const QByteArray data = pattern(4800, 2, sampleBytes, 7);
    QVERIFY(playOut(sink, data, 2 * sampleBytes));
    const QByteArray expected = threeByteContainer ? topThree(data) : data;
    if (threeByteContainer) {
        // Golden: the sample 0x..BBCCDD.. of the caller reaches the device as its top three bytes.
        QCOMPARE(expected.left(3), data.mid(1, 3));
    }
    const QByteArray got = rig.captured(device);
    // The capture may run longer than the data, because drain pads with silence after the last
    // frame.
    QVERIFY(got.size() >= expected.size());
    QCOMPARE(got.left(expected.size()), expected);
    QVERIFY(onlyBytes(got.mid(expected.size()), 0)); // then silence
}

void TestAlsaSink::monoPlaysOnBothChannels()
{
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 1, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    QVERIFY(sink.monoOnBothChannels());
    QCOMPARE(sink.format().channels, 1);
    QCOMPARE(sink.format().bits, 16);
    QVERIFY(logMatching(QStringLiteral("[audio] open dac16 bit-perfect (exclusive) 48000 Hz 1 ch (mono on both channels), "
                                       "device 16-bit"))
                .size()
            >= 1);
    // 4800 mono 16-bit frames. The first sample is set to 0x1234, little-endian, for the golden
    // check on the first four captured bytes.
    QByteArray data = pattern(4800, 1, 2, 11);
    data[0] = char(0x34);
    data[1] = char(0x12);
    QVERIFY(playOut(sink, data, 2));
    const QByteArray got = rig.captured(QStringLiteral("dac16"));
    QCOMPARE(got.left(4), QByteArray::fromHex("34123412"));
    const QByteArray expected = eachSampleTwice(data, 2);
    QCOMPARE(got.left(expected.size()), expected);
    QVERIFY(onlyBytes(got.mid(expected.size()), 0));
}

// dsd takes S32_LE, so 4 bytes reach the device. dac24 takes only S24_3LE, so 3 bytes arrive and
// validBits reads 24.
void TestAlsaSink::dopMarkersAreRestamped_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("deviceBytes");
    QTest::addRow("32-bit container") << "dsd" << 176400 << 4;
    QTest::addRow("24-bit container") << "dac24" << 88200 << 3;
}

void TestAlsaSink::dopMarkersAreRestamped()
{
    QFETCH(QString, device);
    QFETCH(int, rate);
    QFETCH(int, deviceBytes);
    AlsaSink sink;
    QCOMPARE(sink.open(device, AudioSink::Format{0, rate, 2, 32, 24, true}, true), int(AudioSink::Exclusive));
    QCOMPARE(sink.format().validBits, deviceBytes == 3 ? 24 : 0);

    // Markers as a careless source would write them: the same marker twice, a frame that is no
    // DoP at all (its marker is left alone and a new sequence starts), then FA first.
    QList<quint8> markers;
    // Two buffers plus 600 frames, so playback starts and the marker changes at frame 300 and
    // after are all played.
    const int frames = 2 * static_cast<int>(sink.bufferFrames()) + 600;
    for (int i = 0; i < frames; ++i)
        markers.append(i < 300 ? 0x05 : i == 300 ? 0x12 : 0xFA);
    const QByteArray data = dopFrames(markers);
    QVERIFY(playOut(sink, data, 8));

    // A model of the restamping. next 0 means a sequence starts, so the frame keeps its own
    // marker; after that the markers alternate. Trace: frame 0 keeps 05, frame 1 becomes FA, frame
    // 2 becomes 05. Frame 300 keeps 12 and resets next. Frame 301 keeps its own FA, and frame 302
    // becomes 05.
    QByteArray expected;
    quint8 next = 0;
    for (int i = 0; i < frames; ++i) {
        quint8 written = markers[i];
        if (written == 0x05 || written == 0xFA) {
            written = next ? next : written;
            next = written == 0x05 ? 0xFA : 0x05;
        } else {
            next = 0;
        }
        for (int channel = 0; channel < 2; ++channel) {
            const QByteArray sample = data.mid((i * 2 + channel) * 4, 4);
            // right() keeps the top deviceBytes of the little-endian sample, so the DSD bytes stay
            // and the marker byte is overwritten with the model's marker.
            QByteArray onWire = sample.right(deviceBytes);
            onWire[deviceBytes - 1] = char(written);
            expected.append(onWire);
        }
    }
    // Golden start: 05, FA, 05 whatever the source wrote.
    QCOMPARE(quint8(expected[deviceBytes - 1]), quint8(0x05));
    QCOMPARE(quint8(expected[3 * deviceBytes - 1]), quint8(0xFA));
    const QByteArray got = rig.captured(device);
    QVERIFY(got.size() > expected.size());
    QCOMPARE(got.left(expected.size()), expected);

    // When the ring runs dry the device hears DoP idle whose markers keep alternating.
    const QByteArray idle = got.mid(expected.size());
    QVERIFY(idle.size() >= 2 * 2 * deviceBytes);
    quint8 marker = next;
    // Steps one stereo frame, 2 × deviceBytes, at a time.
    for (qsizetype at = 0; at + 2 * deviceBytes <= idle.size(); at += 2 * deviceBytes) {
        for (int channel = 0; channel < 2; ++channel) {
            const QByteArray sample = idle.mid(at + channel * deviceBytes, deviceBytes);
            QByteArray want = deviceBytes == 4 ? QByteArray::fromHex("006969") : QByteArray::fromHex("6969");
            want.append(char(marker));
            if (sample != want)
                QFAIL(qPrintable(QStringLiteral("idle frame at %1: %2").arg(at).arg(QString::fromLatin1(sample.toHex()))));
        }
        marker = marker == 0x05 ? 0xFA : 0x05;
    }
}

void TestAlsaSink::dopRestartsAfterReset()
{
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("dsd"), AudioSink::Format{0, 176400, 2, 32, 24, true}, true),
             int(AudioSink::Exclusive));
    // Exactly one buffer, so the sink does not start; it needs two buffers. reset then drops these
    // frames.
    const int frames = static_cast<int>(sink.bufferFrames());
    const QByteArray before = dopFrames(QList<quint8>(frames, 0x05));
    QCOMPARE(sink.write(before.constData(), frames), frames);
    QVERIFY(!sink.running());
    sink.reset();
    // After a reset (a seek) the first frame's own marker starts the sequence again.
    QList<quint8> markers;
    // The new data starts with FA and alternates properly, so restamping must leave it unchanged.
    for (int i = 0; i < 3 * frames; ++i)
        markers.append(i % 2 ? 0x05 : 0xFA);
    QVERIFY(playOut(sink, dopFrames(markers), 8));
    const QByteArray got = rig.captured(QStringLiteral("dsd"));
    // 16 bytes is two 8-byte frames: FA then 05, as written, with none of the 05 frames from
    // before the reset.
    QCOMPARE(got.left(16), dopFrames({0xFA, 0x05}));
}

void TestAlsaSink::nativeDsdWords_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("reversed");
    QTest::addRow("bytes in the order heard") << "dsd" << false;
    QTest::addRow("little-endian words") << "dsdle" << true;
}

void TestAlsaSink::nativeDsdWords()
{
    QFETCH(QString, device);
    QFETCH(bool, reversed);
    AlsaSink sink;
    // Kind 1 at 88200 Hz; only the DSD devices open it. dsd takes DSD_U32_BE, so the bytes pass in
    // order. dsdle takes DSD_U32_LE, so each 4-byte word arrives reversed, and 01 02 03 04 becomes
    // 04 03 02 01.
    QCOMPARE(sink.open(device, AudioSink::Format{1, 88200, 2, 0, 0, false}, true), int(AudioSink::Exclusive));
    QCOMPARE(sink.format().kind, 1u);
    QCOMPARE(sink.format().rate, 88200);
    // 8820 frames is 0.1 s at 88200 Hz. The first word gets known bytes for the golden check.
    QByteArray data = pattern(8820, 2, 4, 3);
    data.replace(0, 4, QByteArray::fromHex("01020304"));
    QVERIFY(playOut(sink, data, 8));
    QByteArray expected = data;
    if (reversed) {
        for (qsizetype at = 0; at < expected.size(); at += 4)
            std::reverse(expected.begin() + at, expected.begin() + at + 4);
    }
    const QByteArray got = rig.captured(device);
    QCOMPARE(got.left(4), reversed ? QByteArray::fromHex("04030201") : QByteArray::fromHex("01020304"));
    QCOMPARE(got.left(expected.size()), expected);
    QVERIFY(onlyBytes(got.mid(expected.size()), 0x69)); // DSD silence, not zeros
}

void TestAlsaSink::nativeDsdNeedsADeviceOfItsOwn()
{
    AlsaSink sink;
    // Native DSD is refused on the shared default and on a device without a DSD format, even with
    // sharing allowed. Neither refusal counts as held, and the sink stays closed, so write returns
    // -1.
    QCOMPARE(sink.open(QStringLiteral("default"), AudioSink::Format{1, 88200, 2, 0, 0, false}, false),
             int(AudioSink::Failed));
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{1, 88200, 2, 0, 0, false}, false),
             int(AudioSink::Failed));
    QVERIFY(!sink.heldByOther());
    QCOMPARE(sink.write("\0\0\0\0\0\0\0\0", 1), -1);
}

void TestAlsaSink::sharedOpenAndFallback()
{
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("default"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Shared));
    QVERIFY(!sink.fallsBackToDefault());
    QCOMPARE(sink.format().bits, 16);
    QCOMPARE(sink.format().validBits, 0);
    QCOMPARE(sink.endpointVolumePercent(), -1);
    const AudioSink::VolumeState volume = sink.volumeState();
    QCOMPARE(volume.mixRate, 0);
    QVERIFY(volume.untouched);
    QVERIFY(!volume.known);
    // A shared open logs the "not bit-perfect" line, not an exclusive one.
    QVERIFY(!logMatching(QStringLiteral("[audio] open default SHARED system mixer - not bit-perfect 48000 Hz 2 ch")).isEmpty());
    const QByteArray data = pattern(4800, 2, 2, 5);
    QVERIFY(playOut(sink, data, 4));
    // The default device's file PCM writes shared.raw.
    QCOMPARE(rig.captured(QStringLiteral("shared")).left(data.size()), data);

    // A rate the device does not take exclusively: the stream goes to the system default.
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 22050, 2, 16, 0, false}, false),
             int(AudioSink::Shared));
    QVERIFY(sink.fallsBackToDefault());
    QVERIFY(!sink.heldByOther());
    QVERIFY(!logMatching(QStringLiteral("[audio] exclusive refused: format refused")).isEmpty());
    sink.close();
}

// Each row must fail with the third argument true, which forbids the shared fallback. 32-bit
// samples fail on dac24, whose only format is S24_3LE, although 16-bit on dac24 opens as 32/24.
void TestAlsaSink::exclusiveOnlyRefusals_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("rate");
    QTest::addRow("system default is never exclusive") << "default" << 16 << 48000;
    QTest::addRow("rate the device refuses") << "dac16" << 16 << 22050;
    QTest::addRow("32-bit samples tried as 32/32 only") << "dac24" << 32 << 48000;
    QTest::addRow("device not there") << "nosuchpcm" << 16 << 48000;
}

void TestAlsaSink::exclusiveOnlyRefusals()
{
    QFETCH(QString, device);
    QFETCH(int, bits);
    QFETCH(int, rate);
    AlsaSink sink;
    QCOMPARE(sink.open(device, AudioSink::Format{0, rate, 2, bits, 0, false}, true), int(AudioSink::Failed));
    QVERIFY(!sink.heldByOther());
    QVERIFY(sink.holderName().isEmpty());
    // No holder name and a closed sink: nothing was opened.
    QCOMPARE(sink.write("\0\0\0\0", 1), -1);
}

void TestAlsaSink::busyDeviceIsHeldByAnother()
{
    AlsaSink sink;
    QElapsedTimer clock;
    clock.start();
    // The plugin returns -EBUSY on every attempt, so the open retries until it gives up. The
    // elapsed time checks that the retries waited.
    QCOMPARE(sink.open(QStringLiteral("held"), AudioSink::Format{0, 48000, 2, 16, 0, false}, true),
             int(AudioSink::Failed));
    // Seven attempts, 50 ms apart, before it gives up.
    QVERIFY(clock.elapsed() >= 300);
    QVERIFY(sink.heldByOther());
    // heldByOther is set, but the rig's held device yields no holder name.
    QVERIFY(sink.holderName().isEmpty());
    QVERIFY(!logMatching(QStringLiteral("[audio] exclusive refused: the device is in use by another program")).isEmpty());

    // Allowed to share, the stream goes to the system default instead.
    QCOMPARE(sink.open(QStringLiteral("held"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Shared));
    QVERIFY(sink.fallsBackToDefault());
    QVERIFY(!sink.heldByOther());
    sink.close();
}

// Accepted names are plain configured names and hw: with CARD and DEV, or a bare card. Refused
// names carry arguments (named or quoted), inline definitions, a plug: prefix, an extra SUBDEV, a
// path in CARD, or nothing at all.
void TestAlsaSink::namesThatDefineAPcmAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("acceptable");
    QTest::addRow("system default") << "default" << true;
    QTest::addRow("configured name") << "dac16" << true;
    QTest::addRow("card device") << "hw:CARD=PCH,DEV=3" << true;
    QTest::addRow("card by number") << "hw:0,3" << true;
    QTest::addRow("card alone") << "hw:PCH" << true;
    QTest::addRow("argument naming a file") << "tofile:FILE=%1/evil.raw" << false;
    QTest::addRow("quoted argument") << "tofile:'%1/evil.raw'" << false;
    QTest::addRow("inline definition") << "{ type file file \"%1/evil.raw\" slave.pcm dac16 }" << false;
    QTest::addRow("plug in front") << "plug:dac16" << false;
    QTest::addRow("extra hw argument") << "hw:CARD=PCH,DEV=3,SUBDEV=0" << false;
    QTest::addRow("hw with a path") << "hw:CARD=/tmp/x" << false;
    QTest::addRow("empty") << "" << false;
}

void TestAlsaSink::namesThatDefineAPcmAreRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, acceptable);
    // Output names come from settings and from remote devices; none may make ALSA write a file.
    const QString resolved = name.contains(QLatin1String("%1")) ? name.arg(rig.folder()) : name;
    QCOMPARE(quenlet::alsa::acceptableName(resolved), acceptable);
    if (acceptable)
        return;
    const QString evil = rig.folder() + QStringLiteral("/evil.raw");
    AlsaSink sink;
    QVERIFY(!sink.probeCaps(resolved).ok);
    QCOMPARE(sink.open(resolved, AudioSink::Format{0, 48000, 2, 16, 0, false}, true), int(AudioSink::Failed));
    QVERIFY(!sink.heldByOther());
    // The file's absence shows that neither the probe nor the open handed the name to ALSA's file
    // PCM.
    QVERIFY(!QFile::exists(evil));
    // The name works for ALSA itself: refused here, not merely unknown.
    if (name.startsWith(QLatin1String("tofile:FILE="))) {
        quenlet::alsa::Pcm raw;
        QCOMPARE(raw.open(resolved, true), -ENODEV);
    }
}

void TestAlsaSink::writeBeforeOpenAndDoubleClose()
{
    AlsaSink sink;
    // Before any open, format() reports 44100 Hz, 2 channels, 32 bits, kind 0.
    const AudioSink::Format initial = sink.format();
    QCOMPARE(initial.kind, 0u);
    QCOMPARE(initial.rate, 44100);
    QCOMPARE(initial.channels, 2);
    QCOMPARE(initial.bits, 32);
    QCOMPARE(initial.validBits, 0);
    QCOMPARE(sink.write("\0\0\0\0\0\0\0\0", 1), -1);
    // close, drain and reset on a closed sink must simply return. Closing twice after an open must
    // too, and write then returns -1.
    sink.close();
    sink.close();
    sink.drain();
    sink.reset();
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    sink.close();
    sink.close();
    QCOMPARE(sink.write("\0\0\0\0", 1), -1);
}

void TestAlsaSink::startsOnlyWithTwoBuffers()
{
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    const int buffer = static_cast<int>(sink.bufferFrames());
    QVERIFY(buffer > 0);
    const QByteArray data = pattern(2 * buffer, 2, 2, 9);
    // 1.5 buffers, not enough to start.
    const int first = buffer + buffer / 2;
    QCOMPARE(sink.write(data.constData(), first), first);
    QVERIFY(!sink.running());
    // Byte offset first × 4: 16-bit stereo frames are 4 bytes. This write completes two buffers,
    // which starts the device.
    QCOMPARE(sink.write(data.constData() + first * 4, 2 * buffer - first), 2 * buffer - first);
    QVERIFY(sink.running());
    sink.drain();
    sink.close();
    QCOMPARE(rig.captured(QStringLiteral("dac16")).left(data.size()), data);
}

void TestAlsaSink::resetDropsTheRing()
{
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    const int buffer = static_cast<int>(sink.bufferFrames());
    const QByteArray dropped = pattern(buffer + buffer / 2, 2, 2, 1);
    // These 1.5 buffers are queued, then dropped by reset.
    QCOMPARE(sink.write(dropped.constData(), buffer + buffer / 2), buffer + buffer / 2);
    sink.reset();
    // The dropped frames do not count towards the start: two fresh buffers are needed.
    const QByteArray kept = pattern(2 * buffer, 2, 2, 2);
    QCOMPARE(sink.write(kept.constData(), buffer + buffer / 2), buffer + buffer / 2);
    QVERIFY(!sink.running());
    // buffer/2 + buffer%2 makes exactly two buffers even for an odd size. For example, buffer 1025
    // gives 1537 + 513 = 2050.
    QCOMPARE(sink.write(kept.constData() + (buffer + buffer / 2) * 4, buffer / 2 + buffer % 2),
             buffer / 2 + buffer % 2);
    QVERIFY(sink.running());
    sink.drain();
    sink.close();
    const QByteArray got = rig.captured(QStringLiteral("dac16"));
    // The capture starts with the kept frames, so none of the dropped frames reached the device.
    QCOMPARE(got.left(kept.size()), kept);
}

void TestAlsaSink::dryRingPadsAndReportsOnce()
{
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    const int buffer = static_cast<int>(sink.bufferFrames());
    const QByteArray data = pattern(2 * buffer, 2, 2, 4);
    // Two buffers start the device at once.
    QCOMPARE(sink.write(data.constData(), 2 * buffer), 2 * buffer);
    QVERIFY(sink.running());
    // drain keeps the device going well past the last frame: several dry periods, one report.
    sink.drain();
    // Padding counts as submitted, so the count passes the 2 × buffer frames written by more than
    // a buffer.
    QVERIFY(sink.submittedFrames() > 2 * buffer + buffer);
    // The first write after the dry spell takes nothing, returning 0 once as the report. The next
    // write takes all 10 frames.
    QCOMPARE(sink.write(data.constData(), 10), 0);
    QCOMPARE(sink.write(data.constData(), 10), 10);
    sink.close();
    const QByteArray got = rig.captured(QStringLiteral("dac16"));
    QCOMPARE(got.left(data.size()), data);
}

void TestAlsaSink::lostDevice_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QString>("warning");
    // "stall" freezes the position and hides POLLOUT, which the sink must log as gone. "gone"
    // makes the position query fail with -ENODEV, and no warning text is checked.
    QTest::addRow("stops answering") << QByteArray("stall") << "[audio] the output stopped answering — taken as gone";
    QTest::addRow("disappears") << QByteArray("gone") << "";
}

void TestAlsaSink::lostDevice()
{
    QFETCH(QByteArray, control);
    QFETCH(QString, warning);
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("stall"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    const int buffer = static_cast<int>(sink.bufferFrames());
    const QByteArray data = pattern(2 * buffer, 2, 2, 6);
    QCOMPARE(sink.write(data.constData(), 2 * buffer), 2 * buffer);
    QVERIFY(sink.running());
    // The log accumulates across tests, so the count is taken before the fault and must grow by
    // exactly one.
    const qsizetype warningsBefore = warning.isEmpty() ? 0 : logMatching(warning).size();
    rig.setControl(control);
    // Polls for up to 5 s while the sink's render thread notices the fault.
    QTRY_VERIFY_WITH_TIMEOUT(sink.isLost(), 5000);
    // Both writes fail: a lost output stays lost until the next open.
    QCOMPARE(sink.write(data.constData(), 10), -1);
    QCOMPARE(sink.write(data.constData(), 10), -1);
    if (!warning.isEmpty())
        QCOMPARE(logMatching(warning).size(), warningsBefore + 1);
    sink.drain(); // returns at once for a lost output
    sink.close();
    // Cleared before reopening, or the device would stall or vanish again at once.
    rig.setControl(QByteArray());
    // The next open starts afresh.
    QCOMPARE(sink.open(QStringLiteral("stall"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    QVERIFY(!sink.isLost());
    QCOMPARE(sink.write(data.constData(), 10), 10);
    sink.close();
}

void TestAlsaSink::ringSizeFollowsBufferMicros()
{
    AlsaSink sink;
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    // The default ring holds at least 9600 frames, which is 200 ms at 48 kHz, and never less than
    // three device buffers.
    QCOMPARE(sink.ringCapacity(), std::max(3 * sink.bufferFrames(), 9600u)); // 200 ms
    sink.setBufferMicros(80000);
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 48000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    const uint32_t buffer = sink.bufferFrames();
    // An 80 ms aim is 3840 frames at 48 kHz, and the device buffer stays under half of that.
    QVERIFY(buffer < 1920); // the device buffer shrinks with the aim
    const int64_t aimed = 3840 - 2 * int64_t(buffer);
    // The ring aims at 3840 frames minus two device buffers, but never below three buffers. For
    // example, buffer 1024 gives max(3072, 1792) = 3072.
    QCOMPARE(int64_t(sink.ringCapacity()), std::max<int64_t>(3 * int64_t(buffer), aimed));
    sink.setBufferMicros(0);
    sink.close();
}

void TestAlsaSink::openTeachesCapabilitiesOnce()
{
    AlsaSink sink;
    QString id;
    AudioSink::Caps caps;
    // Nothing known about the device: an open learns nothing.
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 32000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    QVERIFY(!sink.takeCapsUpdate(&id, &caps));
    QVERIFY(sink.probeCaps(QStringLiteral("dac16")).ok);
    // 32 kHz is outside the probe table; opening it exclusively adds it, once.
    QCOMPARE(sink.open(QStringLiteral("dac16"), AudioSink::Format{0, 32000, 2, 16, 0, false}, false),
             int(AudioSink::Exclusive));
    // The probe table left out 32000, so this exclusive open adds it, sorted into the 2-channel
    // 16-bit list.
    QVERIFY(sink.takeCapsUpdate(&id, &caps));
    QCOMPARE(id, QStringLiteral("dac16"));
    QVERIFY(caps.ok);
    QCOMPARE(caps.rates->at(2).p16, std::vector<int32_t>({32000, 44100, 48000}));
    // The update is handed out once. Later calls, even with null pointers, report nothing pending.
    QVERIFY(!sink.takeCapsUpdate(&id, &caps));
    QVERIFY(!sink.takeCapsUpdate(nullptr, nullptr));
    sink.close();
    // The sink answers from what it learnt.
    QVERIFY(sink.supportsChannels(QStringLiteral("dac16"), 2));
    QVERIFY(!sink.supportsChannels(QStringLiteral("dac16"), 6));
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestAlsaSink)
#include "tst_alsasink.moc"
