/*
 * Checks how AudioEngine handles outputs on a test ALSA rig: choosing and probing them, listing
 * and ranking them by use, remembering a last good output, and storing each output's capabilities
 * (Caps) as text in Settings. Static helpers such as capsText, parseCapsText, capsAllow and
 * exclusiveRateFor are tested from data tables. Engine tests wait on signals and on captured log
 * lines. Every test starts from cleared settings, and the rig and log capture are installed once
 * before any test runs. exampleCaps and exampleText hold the same answer in object form and in
 * text form.
 */
#include "core/settings.h"
#include "audio/audioengine.h"
#include "core/playablehook.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/logcapture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

using quenlet::AudioSink;
using Caps = quenlet::AudioSink::Caps;
using RateMap = quenlet::AudioSink::RateMap;

namespace {

// True only when some captured log line equals the given text exactly; a line that merely contains
// it does not count.
bool logged(const QString &line)
{
    return testlog::lines().contains(line);
}

// The example output of the stored form: stereo at 44.1 and 48 kHz in both containers and 96 kHz
// in 32 bits only; six channels at 48 kHz in 32 bits.
Caps exampleCaps()
{
    // The rate map is held by shared_ptr, so copies of the returned Caps share one map. In the
    // text form the second Caps value becomes shared= and the third becomes ch=, as exampleText
    // shows.
    auto rates = std::make_shared<RateMap>();
    (*rates)[2] = AudioSink::RateSets{{44100, 48000}, {44100, 48000, 96000}, {}};
    (*rates)[6] = AudioSink::RateSets{{}, {48000}, {}};
    return Caps{true, false, 6, rates};
}

// exampleCaps as capsText writes it: the v2 prefix, the shared flag, the channel count held in
// Caps, then one cN entry per channel count with all three rate lists, even empty ones.
const QString exampleText = QStringLiteral(
    "v2;shared=0;ch=6;c2=p16:44100,48000/p32:44100,48000,96000/dsd:;c6=p16:/p32:48000/dsd:");

// Caps marked ok and not shared, with a rate-map entry for the given channel count only; asking
// about any other channel count finds no entry.
Caps capsWith(int channels, std::vector<int32_t> p16, std::vector<int32_t> p32, std::vector<int32_t> dsd)
{
    auto rates = std::make_shared<RateMap>();
    (*rates)[channels] = AudioSink::RateSets{std::move(p16), std::move(p32), std::move(dsd)};
    return Caps{true, false, channels, rates};
}

// Collects the id of each listed device in order. An entry without an id gives an empty string, so
// the result is as long as the input.
QStringList idsOf(const QVariantList &devices)
{
    QStringList ids;
    for (const QVariant &device : devices)
        ids.append(device.toMap().value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace

// Qt Test runs these slots in declaration order: initTestCase once, then init before each test.
// All tests share one rig.
class TestEngineOutputs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void setDeviceAlwaysNotifies();
    void chosenOutputIsProbedOnceIdle();
    void busyOutputIsLearntLater();
    void listSortedByUse();
    void usedMarksOnlyForRealIds();
    void listingLaterServesCallsTogether();
    void preferredDevice_data();
    void preferredDevice();
    void lastGoodOutputAndItsFailures();
    void busyText_data();
    void busyText();
    void showAllOutputs();
    void outputSupportsChannels();
    void fallBackToDefault();

    void capsTextExample();
    void parseCapsText_data();
    void parseCapsText();
    void capsAllow_data();
    void capsAllow();
    void exclusiveRateFor_data();
    void exclusiveRateFor();
    void outputPlaysNatively();
    void storedAnswerIsReadOnce();
    void dsdModeOfAnOutput();
    void reopenAtLowerRates_data();
    void reopenAtLowerRates();
    void playableHookReachesTheEngine();

private:
    // Installed once in initTestCase and kept for the whole run, so every test's engine meets the
    // same set of outputs.
    AlsaTestRig rig;
};

void TestEngineOutputs::initTestCase()
{
    // QVERIFY stops the run here if the rig cannot be installed. Log capture is installed next so
    // that logged() can see the engine's lines.
    QVERIFY(rig.install());
    testlog::install();
}

void TestEngineOutputs::init()
{
    // Clears stored caps, use counts, the last good output and DSD modes before each test, so no
    // test sees another test's writes.
    quenlet::Settings().clear();
}

// deviceChanged fires on every setDevice call, even without a real change. An empty name becomes
// "default", and setting "default" again still counts, giving three signals.
void TestEngineOutputs::setDeviceAlwaysNotifies()
{
    AudioEngine engine;
    QSignalSpy changed(&engine, &AudioEngine::deviceChanged);
    engine.setDevice(QStringLiteral("dac16"));
    QCOMPARE(engine.currentDevice(), QStringLiteral("dac16"));
    engine.setDevice(QString());
    QCOMPARE(engine.currentDevice(), QStringLiteral("default"));
    engine.setDevice(QStringLiteral("default"));
    QCOMPARE(changed.size(), 3);
}

// Building the engine starts a probe of "default", which is stored as shared with no channel
// entries. Choosing dac16 probes it too; the answer is written under audio/caps_dac16, logged and
// cached for capsFor.
void TestEngineOutputs::chosenOutputIsProbedOnceIdle()
{
    AudioEngine engine;
    QSignalSpy changed(&engine, &AudioEngine::capsChanged);
    QVERIFY(changed.wait(2000)); // the start-up probe of "default"
    QCOMPARE(quenlet::Settings().value(AudioEngine::capsKey(QStringLiteral("default"))).toString(),
             QStringLiteral("v2;shared=1;ch=0"));
    changed.clear();
    engine.setDevice(QStringLiteral("dac16"));
    QVERIFY(changed.wait(2000));
    const QString text = QStringLiteral("v2;shared=0;ch=2;c1=p16:44100,48000/p32:/dsd:;c2=p16:44100,48000/p32:/dsd:");
    QCOMPARE(quenlet::Settings().value(QStringLiteral("audio/caps_dac16")).toString(), text);
    QVERIFY(logged(QStringLiteral("[caps] dac16 ") + text));
    QCOMPARE(AudioEngine::capsText(engine.capsFor(QStringLiteral("dac16"))), text);
    // The same answer again: nothing is written and nothing announced.
    engine.setDevice(QStringLiteral("dac16"));
    // Waiting 800 ms with no signal shows that the repeated probe of dac16 changed nothing.
    QVERIFY(!changed.wait(800));
    QCOMPARE(changed.size(), 1);
    // dac16 lists no dsd rates, so native DSD becomes possible only after the dsd output is
    // probed.
    QVERIFY(!engine.nativeDsdPossible());
    engine.setDevice(QStringLiteral("dsd"));
    QVERIFY(changed.wait(2000));
    QVERIFY(engine.nativeDsdPossible());
}

// held cannot be opened, so the probe only logs the fact. The store stays empty, and the cached
// caps have ok false.
void TestEngineOutputs::busyOutputIsLearntLater()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("held"));
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[caps] held busy or absent now — will learn it at the next play")), 2000);
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("audio/caps_held")));
    QVERIFY(!engine.capsFor(QStringLiteral("held")).ok);
}

// With no use counts, default heads the list. Use counts then rank outputs: dac24 with three uses
// comes before dsd with one, both go ahead of default, and the rest keep their former order.
void TestEngineOutputs::listSortedByUse()
{
    AudioEngine engine;
    const QStringList own = idsOf(engine.listDevices());
    QCOMPARE(own.first(), QStringLiteral("default"));
    for (int i = 0; i < 3; ++i)
        engine.noteDeviceChosen(QStringLiteral("dac24"));
    engine.noteDeviceChosen(QStringLiteral("dsd"));
    // noteDeviceChosen adds one to audio/used_<id> on each call.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("audio/used_dac24")).toInt(), 3);
    const QVariantList devices = engine.listDevices();
    QStringList expected = own;
    expected.removeAll(QStringLiteral("dac24"));
    expected.removeAll(QStringLiteral("dsd"));
    expected.prepend(QStringLiteral("dsd"));
    expected.prepend(QStringLiteral("dac24"));
    QCOMPARE(idsOf(devices), expected);
    const QVariantMap first = devices.first().toMap();
    // QVariantMap keeps its keys sorted, so this checks that each entry has exactly these five
    // keys.
    QCOMPARE(first.keys(), QStringList({QStringLiteral("category"), QStringLiteral("id"), QStringLiteral("name"),
                                        QStringLiteral("note"), QStringLiteral("route")}));
    QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("Test DAC 24"));
    QCOMPARE(first.value(QStringLiteral("category")).toString(), QStringLiteral("primary"));
}

// An empty id writes no used_ key. A real id is stored under a suffix in which ':', '=' and ','
// become '_', while non-ASCII letters such as Ä are kept.
void TestEngineOutputs::usedMarksOnlyForRealIds()
{
    AudioEngine engine;
    engine.noteDeviceChosen(QString());
    engine.noteDeviceChosen(QStringLiteral("hw:CARD=PCH,DEV=0"));
    quenlet::Settings settings;
    settings.beginGroup(QStringLiteral("audio"));
    // filter keeps every child key that contains "used_", so this also proves no key was written
    // for the empty id.
    QCOMPARE(settings.childKeys().filter(QStringLiteral("used_")), QStringList({QStringLiteral("used_hw_CARD_PCH_DEV_0")}));
    QCOMPARE(AudioEngine::outputKeySuffix(QStringLiteral("hw:CARD=PCH,DEV=0")), QStringLiteral("hw_CARD_PCH_DEV_0"));
    QCOMPARE(AudioEngine::capsKey(QStringLiteral("front:CARD=Ä1")), QStringLiteral("audio/caps_front_CARD_Ä1"));
}

void TestEngineOutputs::listingLaterServesCallsTogether()
{
    AudioEngine engine;
    QSignalSpy listed(&engine, &AudioEngine::devicesListed);
    // The first call starts a listing; the two made while it runs are served by one more.
    engine.listDevicesLater();
    engine.listDevicesLater();
    engine.listDevicesLater();
    QVERIFY(listed.wait(3000));
    // The second signal comes from the single extra listing. It must arrive within 3 s, and no
    // third signal may follow in the next 500 ms.
    QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 2, 3000);
    QVERIFY(!listed.wait(500));
    QCOMPARE(listed.size(), 2);
    // The signal's first argument is the device list itself, and its ids match a direct
    // listDevices call.
    QCOMPARE(idsOf(listed.first().first().toList()), idsOf(engine.listDevices()));
    // Later calls list again.
    engine.listDevicesLater();
    QVERIFY(listed.wait(3000));
    QCOMPARE(listed.size(), 3);
}

// A stored last good output is offered only while it is still listed. With nothing stored, or an
// output that is gone, the answer is default.
void TestEngineOutputs::preferredDevice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("preferred");
    QTest::addRow("nothing stored") << QString() << "default";
    QTest::addRow("the system default") << "default" << "default";
    QTest::addRow("an output that is there") << "dac32" << "dac32";
    QTest::addRow("an output no longer connected") << "hw:CARD=Gone,DEV=0" << "default";
}

void TestEngineOutputs::preferredDevice()
{
    QFETCH(QString, stored);
    // Rows with an empty value leave the key absent rather than storing an empty string.
    if (!stored.isEmpty())
        quenlet::Settings().setValue(QStringLiteral("audio/lastGoodDevice"), stored);
    AudioEngine engine;
    QTEST(engine.preferredDevice(), "preferred");
}

// A good play writes lastGoodDevice only after a pending failure or when the output has changed.
// Two failures in a row on the remembered output remove it. Failures on any other output leave the
// key alone.
void TestEngineOutputs::lastGoodOutputAndItsFailures()
{
    const QString key = QStringLiteral("audio/lastGoodDevice");
    quenlet::Settings().setValue(key, QStringLiteral("dac16"));
    {
        AudioEngine engine;
        engine.setDevice(QStringLiteral("dac16"));
        // Playing on the remembered output with no failure pending changes nothing.
        quenlet::Settings().remove(key);
        // The key was removed just before this call, yet nothing is written, so the check does not
        // compare against the store.
        engine.noteDeviceGood();
        QVERIFY(!quenlet::Settings().contains(key));
        // One failure, then a good play: the count starts again and the setting is written.
        engine.noteOpenFailure();
        engine.noteDeviceGood();
        QCOMPARE(quenlet::Settings().value(key).toString(), QStringLiteral("dac16"));
        engine.noteOpenFailure();
        QCOMPARE(quenlet::Settings().value(key).toString(), QStringLiteral("dac16"));
        // Two in a row: it is no longer offered.
        engine.noteOpenFailure();
        QVERIFY(!quenlet::Settings().contains(key));
        QCOMPARE(engine.preferredDevice(), QStringLiteral("default"));
        // Whatever plays well next is remembered, the system default too.
        engine.setDevice(QStringLiteral("default"));
        engine.noteDeviceGood();
        QCOMPARE(quenlet::Settings().value(key).toString(), QStringLiteral("default"));
    }
    // A second engine is used, with dac16 remembered again and dac24 current.
    quenlet::Settings().setValue(key, QStringLiteral("dac16"));
    {
        AudioEngine engine;
        engine.setDevice(QStringLiteral("dac24"));
        // Failures of an output that is not the remembered one change nothing.
        engine.noteOpenFailure();
        engine.noteOpenFailure();
        QCOMPARE(quenlet::Settings().value(key).toString(), QStringLiteral("dac16"));
    }
}

// The holder name picks the message. "sound-server" gets its own text pointing to Shared, an empty
// holder gets a generic text, and any other name is quoted in the sentence.
void TestEngineOutputs::busyText_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("text");
    QTest::addRow("sound server") << "sound-server"
                                  << "Your computer's own sound system is holding this output and would not let it go. "
                                     "Choose Shared, or try again in a moment.";
    QTest::addRow("unknown") << ""
                             << "The output you chose is in use by another program. Close that program, or choose "
                                "another output.";
    QTest::addRow("named") << "mpv"
                           << "The output you chose is in use by mpv. Close that program, or choose another output.";
}

void TestEngineOutputs::busyText()
{
    QFETCH(QString, holder);
    QTEST(AudioEngine::busyText(holder), "text");
}

// The option starts off. Each change is written to audio/showAllOutputs and is returned by the
// getter.
void TestEngineOutputs::showAllOutputs()
{
    AudioEngine engine;
    QVERIFY(!engine.showAllOutputs());
    engine.setShowAllOutputs(true);
    QVERIFY(engine.showAllOutputs());
    QVERIFY(quenlet::Settings().value(QStringLiteral("audio/showAllOutputs")).toBool());
    engine.setShowAllOutputs(false);
    QVERIFY(!engine.showAllOutputs());
}

// Channel support is judged per count, not as a maximum: dac32 takes 6 and 2 channels but not 4.
void TestEngineOutputs::outputSupportsChannels()
{
    AudioEngine engine;
    QVERIFY(engine.outputSupportsChannels(6)); // the test system default takes up to 8
    engine.setDevice(QStringLiteral("dac32"));
    QVERIFY(engine.outputSupportsChannels(6));
    QVERIFY(!engine.outputSupportsChannels(4));
    QVERIFY(engine.outputSupportsChannels(2));
}

// fallBackToDefault signals only when it changes the output; the second call, made while already
// on default, emits nothing.
void TestEngineOutputs::fallBackToDefault()
{
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac16"));
    QSignalSpy changed(&engine, &AudioEngine::deviceChanged);
    engine.fallBackToDefault();
    QCOMPARE(engine.currentDevice(), QStringLiteral("default"));
    QCOMPARE(changed.size(), 1);
    engine.fallBackToDefault();
    QCOMPARE(changed.size(), 1);
}

// Writing, parsing and writing again gives the same text, so exampleText is the canonical form. A
// shared Caps with no rate map is written without any cN entries.
void TestEngineOutputs::capsTextExample()
{
    QCOMPARE(AudioEngine::capsText(exampleCaps()), exampleText);
    const Caps parsed = AudioEngine::parseCapsText(exampleText);
    QVERIFY(parsed.ok);
    QCOMPARE(AudioEngine::capsText(parsed), exampleText);
    QCOMPARE(AudioEngine::capsText(Caps{true, true, 0, nullptr}), QStringLiteral("v2;shared=1;ch=0"));
    QCOMPARE(AudioEngine::capsKey(QStringLiteral("dac16")), QStringLiteral("audio/caps_dac16"));
}

// Each row gives input text, whether it parses as ok, and what capsText writes back. Only an exact
// lower-case "v2" prefix is accepted. shared is true only for "1", and a channel count that is not
// a number becomes 0. A later c2 entry replaces the whole earlier one, so p16 comes back empty.
// Empty items are skipped, unknown keys and set names such as q are dropped, and a rate that does
// not parse is kept as 0.
void TestEngineOutputs::parseCapsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("canonical");
    QTest::addRow("absent") << "" << false << "";
    QTest::addRow("older form") << "v1;shared=0;ch=2" << false << "";
    QTest::addRow("prefix compared with case") << "V2;shared=0;ch=2" << false << "";
    QTest::addRow("shared, nothing allowed") << "v2;shared=1;ch=2" << true << "v2;shared=1;ch=2";
    QTest::addRow("shared only when exactly 1") << "v2;shared=yes;ch=x" << true << "v2;shared=0;ch=0";
    QTest::addRow("later entry replaces earlier")
        << "v2;shared=0;ch=2;c2=p16:44100;c2=p32:96000" << true << "v2;shared=0;ch=2;c2=p16:/p32:96000/dsd:";
    QTest::addRow("empty parts and unknown names")
        << "v2;;shared=0;x=1;ch=2;c2=p16:44100,,48000/q:1/dsd:88200" << true
        << "v2;shared=0;ch=2;c2=p16:44100,48000/p32:/dsd:88200";
    QTest::addRow("numbers that do not parse") << "v2;shared=0;ch=2;c2=p32:abc" << true << "v2;shared=0;ch=2;c2=p16:/p32:0/dsd:";
}

void TestEngineOutputs::parseCapsText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const Caps caps = AudioEngine::parseCapsText(text);
    QCOMPARE(caps.ok, ok);
    // Canonical text is compared only for rows that parse, since a failed parse has nothing to
    // write back.
    if (ok)
        QTEST(AudioEngine::capsText(caps), "canonical");
}

// Higher bit depths may go through the p32 list: 96 kHz 16-bit passes although p16 stops at 48
// kHz. Six channels list only 48 kHz in p32, four channels have no entry, and a shared-only output
// or rate 0 allows nothing. For DSD64 at 2822400, p32 lists 176400 (one sixteenth of it) and dsd
// lists 88200 (one thirty-second). dop passes with p32 alone, auto passes only with the dsd list
// filled, and pcm refuses.
void TestEngineOutputs::capsAllow_data()
{
    QTest::addColumn<QString>("caps");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("dsd");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("allowed");
    const QString dsdCaps = QStringLiteral("v2;shared=0;ch=2;c2=p16:/p32:176400/dsd:88200");
    const QString dopOnly = QStringLiteral("v2;shared=0;ch=2;c2=p16:/p32:176400/dsd:");
    QTest::addRow("48k 16-bit stereo") << exampleText << "auto" << false << 48000 << 16 << 2 << true;
    QTest::addRow("96k 16-bit through p32") << exampleText << "auto" << false << 96000 << 16 << 2 << true;
    QTest::addRow("96k 24-bit six channels") << exampleText << "auto" << false << 96000 << 24 << 6 << false;
    QTest::addRow("no entry for four") << exampleText << "auto" << false << 48000 << 24 << 4 << false;
    QTest::addRow("44.1k 24-bit stereo") << exampleText << "auto" << false << 44100 << 24 << 2 << true;
    QTest::addRow("rate 0") << exampleText << "auto" << false << 0 << 16 << 2 << false;
    QTest::addRow("shared only") << "v2;shared=1;ch=2" << "auto" << false << 48000 << 16 << 2 << false;
    QTest::addRow("DSD64 as DoP") << dopOnly << "dop" << true << 2822400 << 1 << 2 << true;
    QTest::addRow("DSD64 auto without native") << dopOnly << "auto" << true << 2822400 << 1 << 2 << false;
    QTest::addRow("DSD64 auto with native") << dsdCaps << "auto" << true << 2822400 << 1 << 2 << true;
    QTest::addRow("DSD64 native mode") << dsdCaps << "native" << true << 2822400 << 1 << 2 << true;
    QTest::addRow("DSD64 pcm mode") << dsdCaps << "pcm" << true << 2822400 << 1 << 2 << false;
    QTest::addRow("DSD rate not a multiple") << dsdCaps << "auto" << true << 2822401 << 1 << 2 << false;
}

void TestEngineOutputs::capsAllow()
{
    QFETCH(QString, caps);
    QFETCH(QString, mode);
    QFETCH(bool, dsd);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QFETCH(int, channels);
    // The caps text is parsed first, so each row can describe an output in its stored form.
    QTEST(AudioEngine::capsAllow(AudioEngine::parseCapsText(caps), mode, dsd, rate, bits, channels), "allowed");
}

// Each row gives the p32 list of a stereo output, an asked rate and the expected rate. 352800
// against a list reaching 384000 becomes 176400, one halving. Against a list topping out at 176400
// it stays, being above every listed rate. The unsorted row reaches 88200 after two halvings, and
// an empty list keeps the rate.
void TestEngineOutputs::exclusiveRateFor_data()
{
    QTest::addColumn<std::vector<int32_t>>("p32");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("chosen");
    QTest::addRow("halved into the list") << std::vector<int32_t>{44100, 88200, 176400, 384000} << 352800 << 176400;
    QTest::addRow("above the largest") << std::vector<int32_t>{44100, 88200, 176400} << 352800 << 352800;
    QTest::addRow("no halving in the list") << std::vector<int32_t>{48000, 384000} << 192000 << 192000;
    QTest::addRow("in the list") << std::vector<int32_t>{44100, 352800} << 352800 << 352800;
    QTest::addRow("unsorted list") << std::vector<int32_t>{384000, 88200, 44100} << 352800 << 88200;
    QTest::addRow("empty list") << std::vector<int32_t>{} << 352800 << 352800;
}

void TestEngineOutputs::exclusiveRateFor()
{
    QFETCH(std::vector<int32_t>, p32);
    QFETCH(int, rate);
    QTEST(AudioEngine::exclusiveRateFor(capsWith(2, {}, p32, {}), 2, rate), "chosen");
    // Unknown or shared outputs, and channel counts without an entry, keep the rate.
    QCOMPARE(AudioEngine::exclusiveRateFor(Caps{}, 2, rate), rate);
    QCOMPARE(AudioEngine::exclusiveRateFor(Caps{true, true, 0, nullptr}, 2, rate), rate);
    QCOMPARE(AudioEngine::exclusiveRateFor(capsWith(2, {}, p32, {}), 6, rate), rate);
}

// known reports whether the answer rests on known caps, and it is set even when the result is
// false. The shared default is known but never native. dac99 has no caps yet, so known becomes
// false, and a null pointer for known is accepted.
void TestEngineOutputs::outputPlaysNatively()
{
    AudioEngine engine;
    bool known = false;
    QVERIFY(!engine.outputPlaysNatively(false, 48000, 16, 2, &known));
    QVERIFY(known); // the shared default never plays untouched, and that is known
    engine.setDevice(QStringLiteral("dac99"));
    known = true;
    QVERIFY(!engine.outputPlaysNatively(false, 48000, 16, 2, &known));
    QVERIFY(!known);
    QVERIFY(!engine.outputPlaysNatively(false, 48000, 16, 2, nullptr));
    // storeCaps makes the answer known at once: 48 kHz 16-bit stereo passes, while 96 kHz 24-bit
    // six channels does not, since c6 lists only 48000.
    engine.storeCaps(QStringLiteral("dac99"), exampleCaps());
    QVERIFY(engine.outputPlaysNatively(false, 48000, 16, 2, &known));
    QVERIFY(known);
    QVERIFY(!engine.outputPlaysNatively(false, 96000, 24, 6, &known));
    QVERIFY(known);
    // The spy is made after storeCaps, so the signal it catches comes later. Only then is the
    // store read, and it holds exampleText.
    QSignalSpy changed(&engine, &AudioEngine::capsChanged);
    QVERIFY(changed.wait(2000));
    QCOMPARE(quenlet::Settings().value(QStringLiteral("audio/caps_dac99")).toString(), exampleText);
}

// Stored caps are read from Settings the first time the output is asked about. 96 kHz 16-bit
// stereo passes through the p32 list of exampleText.
void TestEngineOutputs::storedAnswerIsReadOnce()
{
    quenlet::Settings().setValue(QStringLiteral("audio/caps_dac77"), exampleText);
    AudioEngine engine;
    engine.setDevice(QStringLiteral("dac77"));
    bool known = false;
    QVERIFY(engine.outputPlaysNatively(false, 96000, 16, 2, &known));
    QVERIFY(known);
    // Cached now: a change of the store is not read again in this run.
    quenlet::Settings().setValue(QStringLiteral("audio/caps_dac77"), QStringLiteral("v2;shared=1;ch=0"));
    QVERIFY(engine.outputPlaysNatively(false, 96000, 16, 2, &known));
    // An answer learnt now replaces it.
    engine.storeCaps(QStringLiteral("dac77"), Caps{true, true, 0, nullptr});
    QVERIFY(!engine.outputPlaysNatively(false, 96000, 16, 2, &known));
    QVERIFY(known);
}

// The mode is read per output from audio/dsdmode_ plus the key suffix and defaults to auto.
// default stays auto even with pcm stored for it.
void TestEngineOutputs::dsdModeOfAnOutput()
{
    AudioEngine engine;
    quenlet::Settings().setValue(QStringLiteral("audio/dsdmode_default"), QStringLiteral("pcm"));
    QCOMPARE(engine.dsdMode(QStringLiteral("default")), QStringLiteral("auto"));
    QCOMPARE(engine.dsdMode(QStringLiteral("hw:CARD=D,DEV=0")), QStringLiteral("auto"));
    quenlet::Settings().setValue(QStringLiteral("audio/dsdmode_hw_CARD_D_DEV_0"), QStringLiteral("dop"));
    QCOMPARE(engine.dsdMode(QStringLiteral("hw:CARD=D,DEV=0")), QStringLiteral("dop"));
    // The mode decides how DSD is judged on the current output.
    engine.storeCaps(QStringLiteral("hw:CARD=D,DEV=0"), capsWith(2, {}, {176400}, {}));
    engine.setDevice(QStringLiteral("hw:CARD=D,DEV=0"));
    QVERIFY(engine.outputPlaysNatively(true, 2822400, 1, 2, nullptr));
    quenlet::Settings().setValue(QStringLiteral("audio/dsdmode_hw_CARD_D_DEV_0"), QStringLiteral("pcm"));
    QVERIFY(!engine.outputPlaysNatively(true, 2822400, 1, 2, nullptr));
}

// openedAt is the rate of a first shared open, openResult is what is handed to reopenAtLowerRates,
// result is its return value, and rateAfter is the rate then open, with 0 meaning nothing is open.
// Exclusive and Failed come back unchanged without any open. default, and an output stored as
// shared-only, stay Shared at their rate. dsd at 705600 reopens exclusively at 352800, one
// halving, while dac16 stays Shared at 352800.
void TestEngineOutputs::reopenAtLowerRates_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("openedAt"); // 0: nothing opened first
    QTest::addColumn<int>("openResult");
    QTest::addColumn<QString>("caps");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("rateAfter");
    QTest::addRow("exclusive stays") << "dsd" << 0 << int(AudioSink::Exclusive) << "" << int(AudioSink::Exclusive) << 0;
    QTest::addRow("failed stays") << "dsd" << 0 << int(AudioSink::Failed) << "" << int(AudioSink::Failed) << 0;
    QTest::addRow("system default stays shared") << "default" << 352800 << int(AudioSink::Shared) << ""
                                                 << int(AudioSink::Shared) << 352800;
    QTest::addRow("known shared-only output") << "dsd" << 705600 << int(AudioSink::Shared) << "v2;shared=1;ch=0"
                                              << int(AudioSink::Shared) << 705600;
    QTest::addRow("a halving opens exclusively") << "dsd" << 705600 << int(AudioSink::Shared) << ""
                                                 << int(AudioSink::Exclusive) << 352800;
    QTest::addRow("no halving opens") << "dac16" << 352800 << int(AudioSink::Shared) << "" << int(AudioSink::Shared)
                                      << 352800;
}

void TestEngineOutputs::reopenAtLowerRates()
{
    QFETCH(QString, device);
    QFETCH(int, openedAt);
    QFETCH(int, openResult);
    QFETCH(QString, caps);
    QFETCH(int, rateAfter);
    AudioEngine engine;
    AudioSink *output = engine.output();
    // Rows with openedAt 0 skip the shared open, and the call is then given 352800.
    if (openedAt > 0)
        QCOMPARE(output->open(device, AudioSink::Format{0, openedAt, 2, 32, 24, false}, false),
                 int(AudioSink::Shared));
    QTEST(engine.reopenAtLowerRates(device, openResult, AudioEngine::parseCapsText(caps), openedAt ? openedAt : 352800,
                                    2, 24),
          "result");
    if (rateAfter == 0) {
        QCOMPARE(output->write("\0\0\0\0\0\0\0\0", 1), -1); // nothing was opened
    } else {
        QCOMPARE(output->format().rate, rateAfter);
    }
    // Closing at the end of each row means the next row starts with nothing open.
    output->close();
}

// The hook routes askPlayable to the engine's outputPlaysNatively. The lambda holds the engine by
// reference, so the hook is cleared before the engine goes out of scope. 48 kHz 24-bit stereo fits
// the p32 list of exampleCaps; 192 kHz is above its 96 kHz but is still known.
void TestEngineOutputs::playableHookReachesTheEngine()
{
    AudioEngine engine;
    engine.storeCaps(QStringLiteral("dac99"), exampleCaps());
    engine.setDevice(QStringLiteral("dac99"));
    quenlet::family::setPlayableHook([&engine](bool dsd, int rate, int bits, int channels, bool *known) {
        return engine.outputPlaysNatively(dsd, rate, bits, channels, known);
    });
    bool known = false;
    QVERIFY(quenlet::family::askPlayable(false, 48000, 24, 2, &known));
    QVERIFY(known);
    QVERIFY(!quenlet::family::askPlayable(false, 192000, 24, 2, &known));
    QVERIFY(known);
    quenlet::family::setPlayableHook({});
    // With no hook, askPlayable answers false and sets known to false.
    QVERIFY(!quenlet::family::askPlayable(false, 48000, 24, 2, &known));
    QVERIFY(!known);
}

// Runs the tests without a GUI application object. The moc include supplies the meta-object code
// the slots need.
QTEST_GUILESS_MAIN(TestEngineOutputs)
#include "tst_engineoutputs.moc"
