/*
 * Checks the format facts the audio engine reports: channel, rate and encoding texts, codec names
 * and lossiness, MP3 header kinds, and the summaries that merge several files' texts into one.
 * Real files are encoded into one shared temporary folder through made(), which reuses a file
 * already there, so each file name must stand for one set of encoder arguments. Decoder-only cases
 * build an FFmpeg codec context in memory and set its profile instead of reading a file. The
 * asynchronous cases call requestFileFacts and watch fileFactsReady, whose first argument echoes
 * the request number and whose second is the merged map.
 */
#include "audio/audioengine.h"
#include "audio/formats.h"
#include "core/settings.h"
#include "sources/ffmpeg/ffmpeg.h"
#include "tests/audio/alsatestrig.h"
#include "tests/audio/audiofiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Splits a '|'-separated literal into a list so a table row stays on one line; an empty literal
// would give one empty string, not an empty list, so the "none" row uses QStringList() instead.
QStringList list(const char *texts)
{
    return QString::fromUtf8(texts).split(QLatin1Char('|'));
}

} // namespace

// Each *_data slot fills the table its namesake runs row by row; rig and dir live for the whole
// run, so a file made for one row is still there for later ones.
class TestFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // If either check fails here, QtTest skips every test function that follows.
    void initTestCase();

    void channelText_data();
    void channelText();
    void factsOfRealFiles_data();
    void factsOfRealFiles();
    void dtsAndDolbyNames_data();
    void dtsAndDolbyNames();
    void mp3Headers_data();
    void mp3Headers();
    void factsRefuseWhatIsNotALocalFile_data();
    void factsRefuseWhatIsNotALocalFile();
    void immersiveTagOfAPlainFile();
    void rangeSummary_data();
    void rangeSummary();
    void encodingSummary_data();
    void encodingSummary();
    void factsOfAnAlbum();
    void noPathsAnswerAtOnce();
    void newerRequestWins();

private:
    QString made(const QString &name, double seconds, int rate, int channels, const QStringList &codec);

    AlsaTestRig rig;
    QTemporaryDir dir;
};

void TestFormats::initTestCase()
{
    QVERIFY(rig.install());
    QVERIFY(dir.isValid());
}

// Returns the path for name inside the temporary folder, encoding seconds of noise at rate and
// channels with the given codec arguments only when no file of that name exists yet; an empty
// string means encoding failed, and callers check for it with QVERIFY.
QString TestFormats::made(const QString &name, double seconds, int rate, int channels, const QStringList &codec)
{
    const QString path = dir.filePath(name);
    if (!QFile::exists(path) && !audiofiles::makeNoise(path, seconds, rate, channels, codec))
        return {};
    return path;
}

void TestFormats::channelText_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("text");
    // One and two channels get words, five and six get layout names, and other counts such as 3
    // and 8 fall back to the count followed by "ch".
    QTest::addRow("1") << 1 << "Mono";
    QTest::addRow("2") << 2 << "Stereo";
    QTest::addRow("3") << 3 << "3ch";
    QTest::addRow("5") << 5 << "5.0";
    QTest::addRow("6") << 6 << "5.1";
    QTest::addRow("8") << 8 << "8ch";
}

void TestFormats::channelText()
{
    QFETCH(int, channels);
    QFETCH(QString, text);
    QCOMPARE(AudioEngine::channelText(channels), text);
}

void TestFormats::factsOfRealFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("codecArgs");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("lossy");
    QTest::addColumn<QString>("enc"); // a prefix for bit rates, which the encoder chooses near the asked one
    QTest::addColumn<QString>("rateText");
    QTest::addColumn<QString>("chan");
    // Splits on single spaces so each option and each value becomes its own encoder argument.
    const auto args = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::addRow("FLAC 16") << "a.flac" << 44100 << 2 << args("-c:a flac -sample_fmt s16") << "FLAC" << false
                             << "16-bit" << "44.1 kHz" << "Stereo";
    QTest::addRow("FLAC 24/96 mono") << "b.flac" << 96000 << 1
                                     << args("-c:a flac -sample_fmt s32 -bits_per_raw_sample 24") << "FLAC" << false
                                     << "24-bit" << "96 kHz" << "Mono";
    QTest::addRow("WAV") << "c.wav" << 48000 << 2 << args("-c:a pcm_s16le") << "PCM" << false << "16-bit"
                         << "48 kHz" << "Stereo";
    QTest::addRow("ALAC") << "d.m4a" << 44100 << 2 << args("-c:a alac -sample_fmt s16p") << "ALAC" << false << "16-bit" << "44.1 kHz"
                          << "Stereo";
    QTest::addRow("WavPack") << "e.wv" << 44100 << 2 << args("-c:a wavpack -sample_fmt s16p") << "WavPack" << false << "16-bit"
                             << "44.1 kHz" << "Stereo";
    QTest::addRow("MP3 CBR") << "f.mp3" << 44100 << 2 << args("-c:a libmp3lame -b:a 128k") << "MP3" << true
                             << "128 kbps CBR" << "44.1 kHz" << "Stereo";
    // For VBR only the "VBR ~" start is checked, since the mean rate depends on the noise content.
    QTest::addRow("MP3 VBR") << "g.mp3" << 44100 << 2 << args("-c:a libmp3lame -q:a 2") << "MP3" << true << "VBR ~"
                             << "44.1 kHz" << "Stereo";
    QTest::addRow("Dolby Digital 5.1") << "h.ac3" << 48000 << 6 << args("-c:a ac3 -b:a 384k") << "Dolby Digital"
                                       << true << "384 kbps" << "48 kHz" << "5.1";
    QTest::addRow("Dolby Digital Plus") << "i.eac3" << 48000 << 2 << args("-c:a eac3 -b:a 192k")
                                        << "Dolby Digital Plus" << true << "192 kbps" << "48 kHz" << "Stereo";
    // Opus and AAC rates are not pinned: an empty prefix accepts any text, and "1" accepts any
    // text starting with 1, such as a rate near the asked 128 kbps.
    QTest::addRow("Opus") << "j.opus" << 48000 << 2 << args("-c:a libopus -b:a 96k") << "Opus" << true << ""
                          << "48 kHz" << "Stereo";
    QTest::addRow("AAC") << "k.m4a" << 44100 << 2 << args("-c:a aac -b:a 128k") << "AAC" << true << "1"
                         << "44.1 kHz" << "Stereo";
}

void TestFormats::factsOfRealFiles()
{
    QFETCH(QString, name);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QStringList, codecArgs);
    QFETCH(QString, codec);
    QFETCH(bool, lossy);
    QFETCH(QString, enc);
    QFETCH(QString, rateText);
    QFETCH(QString, chan);
    // Two seconds of noise per row; the file name differs per row, so no row picks up another
    // row's file.
    const QString path = made(name, 2.0, rate, channels, codecArgs);
    QVERIFY(!path.isEmpty());
    const QVariantMap facts = AudioEngine::fileFacts(path, 5000, nullptr, 0);
    QCOMPARE(facts.value(QStringLiteral("codec")).toString(), codec);
    QCOMPARE(facts.value(QStringLiteral("lossy")).toBool(), lossy);
    // On a mismatch the actual enc text is printed as the failure message.
    QVERIFY2(facts.value(QStringLiteral("enc")).toString().startsWith(enc),
             qPrintable(facts.value(QStringLiteral("enc")).toString()));
    QCOMPARE(facts.value(QStringLiteral("rate")).toString(), rateText);
    QCOMPARE(facts.value(QStringLiteral("chan")).toString(), chan);
}

void TestFormats::dtsAndDolbyNames_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lossy");
    // The dca decoder yields three different names depending only on the profile set on the
    // context, and an unknown profile falls back to the core name.
    QTest::addRow("DTS-HD MA") << "dca" << FF_PROFILE_DTS_HD_MA << "DTS-HD MA" << false;
    QTest::addRow("DTS-HD HRA") << "dca" << FF_PROFILE_DTS_HD_HRA << "DTS-HD" << true;
    QTest::addRow("DTS core") << "dca" << FF_PROFILE_DTS << "DTS" << true;
    QTest::addRow("DTS without a profile") << "dca" << FF_PROFILE_UNKNOWN << "DTS" << true;
    QTest::addRow("TrueHD") << "truehd" << FF_PROFILE_UNKNOWN << "Dolby TrueHD" << false;
    QTest::addRow("MLP") << "mlp" << FF_PROFILE_UNKNOWN << "MLP" << false;
    QTest::addRow("Blu-ray LPCM") << "pcm_bluray" << FF_PROFILE_UNKNOWN << "LPCM" << false;
    QTest::addRow("DVD LPCM") << "pcm_dvd" << FF_PROFILE_UNKNOWN << "LPCM" << false;
    QTest::addRow("WMA Lossless") << "wmalossless" << FF_PROFILE_UNKNOWN << "WMA Lossless" << false;
    QTest::addRow("WMA Pro") << "wmapro" << FF_PROFILE_UNKNOWN << "WMA Pro" << true;
    QTest::addRow("WMA") << "wmav2" << FF_PROFILE_UNKNOWN << "WMA" << true;
    QTest::addRow("Monkey's Audio") << "ape" << FF_PROFILE_UNKNOWN << "Monkey's Audio" << false;
    QTest::addRow("Musepack") << "mpc8" << FF_PROFILE_UNKNOWN << "MPC8" << true;
    QTest::addRow("HE-AAC") << "aac" << FF_PROFILE_AAC_HE << "AAC (HE)" << true;
    QTest::addRow("HE-AAC v2") << "aac" << FF_PROFILE_AAC_HE_V2 << "AAC (HE v2)" << true;
    QTest::addRow("MP2") << "mp2" << FF_PROFILE_UNKNOWN << "MP2" << true;
}

void TestFormats::dtsAndDolbyNames()
{
    QFETCH(QString, decoder);
    QFETCH(int, profile);
    QFETCH(QString, name);
    QFETCH(bool, lossy);
    // No file is read: the decoder is looked up by name and an empty context is allocated for it,
    // so the profile is the only field the test changes.
    const AVCodec *codec = avcodec_find_decoder_by_name(decoder.toLatin1().constData());
    QVERIFY(codec);
    quenlet::ff::CodecContext context(avcodec_alloc_context3(codec));
    context->profile = profile;
    QCOMPARE(quenlet::codecDisplayName(codec, context.get()), name);
    const quenlet::CodecDescription description =
        quenlet::describeCodec(nullptr, nullptr, codec, context.get(), QString(), 24);
    QCOMPARE(description.lossy, lossy);
    QCOMPARE(description.enc, lossy ? QString() : QStringLiteral("24-bit"));
}

void TestFormats::mp3Headers_data()
{
    QTest::addColumn<QStringList>("codecArgs");
    QTest::addColumn<int>("kind");
    // Kind 1 is expected for a VBR file whose title tag puts ID3 data ahead of the audio frames, 2
    // for CBR, and 0 when -write_xing 0 stops the encoder writing its header frame.
    QTest::addRow("VBR behind an ID3 tag") << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                                          QStringLiteral("-q:a"), QStringLiteral("4"),
                                                          QStringLiteral("-metadata"), QStringLiteral("title=x")}
                                           << 1;
    QTest::addRow("CBR") << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                        QStringLiteral("192k")}
                         << 2;
    QTest::addRow("no header") << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                              QStringLiteral("-write_xing"), QStringLiteral("0")}
                               << 0;
}

void TestFormats::mp3Headers()
{
    QFETCH(QStringList, codecArgs);
    QFETCH(int, kind);
    // The file name carries kind, so the three rows never reuse each other's file through made().
    const QString path = made(QStringLiteral("header-%1.mp3").arg(kind), 1.0, 44100, 2, codecArgs);
    QVERIFY(!path.isEmpty());
    QCOMPARE(quenlet::mp3HeaderKind(path), kind);
    // A file that does not exist also reads as kind 0.
    QCOMPARE(quenlet::mp3HeaderKind(dir.filePath(QStringLiteral("absent.mp3"))), 0);
}

void TestFormats::factsRefuseWhatIsNotALocalFile_data()
{
    QTest::addColumn<QString>("path");
    // Each of these must give an empty map: an empty path, a URL, an FFmpeg concat: protocol
    // string and a local path that does not exist.
    QTest::addRow("empty") << "";
    QTest::addRow("web") << "http://127.0.0.1:1/a.flac";
    QTest::addRow("concatenation") << "concat:/etc/passwd|/etc/hosts";
    QTest::addRow("missing") << "/no/such/file.flac";
}

void TestFormats::factsRefuseWhatIsNotALocalFile()
{
    QFETCH(QString, path);
    QVERIFY(AudioEngine::fileFacts(path, 1000, nullptr, 0).isEmpty());
}

void TestFormats::immersiveTagOfAPlainFile()
{
    const QString path = made(QStringLiteral("plain-ac3.ac3"), 0.5, 48000, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("ac3")});
    QCOMPARE(quenlet::immersiveTagOf(path), QString());
    // A second identical call must give the same empty answer as the first, and a missing file
    // also gives an empty string.
    QCOMPARE(quenlet::immersiveTagOf(path), QString());
    QCOMPARE(quenlet::immersiveTagOf(dir.filePath(QStringLiteral("absent.m2ts"))), QString());
}

void TestFormats::rangeSummary_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("summary");
    // Equal texts collapse to one, texts sharing a unit become a sorted low–high range (44.1 leads
    // although 96 is listed first), and differing units or texts without numbers are joined with
    // commas in their given order.
    QTest::addRow("none") << QStringList() << "";
    QTest::addRow("one") << list("96 kHz|96 kHz") << "96 kHz";
    QTest::addRow("range") << list("96 kHz|44.1 kHz|48 kHz") << "44.1–96 kHz";
    QTest::addRow("units differ") << list("48 kHz|2.8 MHz") << "48 kHz, 2.8 MHz";
    QTest::addRow("no number") << list("Stereo|5.1") << "Stereo, 5.1";
}

void TestFormats::rangeSummary()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, summary);
    QCOMPARE(AudioEngine::rangeSummary(texts), summary);
}

void TestFormats::encodingSummary_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("summary");
    // Depths become a range, VBR rates are averaged so (190 + 245) / 2 = 217.5 shows as 218, CBR
    // rates become a range without the CBR word, and mixed kinds are joined with a comma.
    QTest::addRow("depths") << list("16-bit|24-bit|16-bit") << "16–24-bit";
    QTest::addRow("one depth") << list("24-bit") << "24-bit";
    QTest::addRow("VBR mean") << list("VBR ~190 kbps|VBR ~245 kbps") << "VBR ~218 kbps";
    QTest::addRow("CBR range") << list("128 kbps CBR|320 kbps CBR") << "128–320 kbps";
    QTest::addRow("VBR without numbers") << list("VBR|VBR") << "VBR";
    QTest::addRow("depth and rate") << list("16-bit|256 kbps") << "16-bit, 256 kbps";
    QTest::addRow("DSD") << list("1-bit DSD") << "1-bit DSD";
}

void TestFormats::encodingSummary()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, summary);
    QCOMPARE(AudioEngine::summariseEncodings(texts), summary);
}

void TestFormats::factsOfAnAlbum()
{
    // Two short FLAC files that differ in rate and depth, so the merged facts must show ranges.
    const QString a = made(QStringLiteral("album-16.flac"), 0.5, 44100, 2,
                           {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                            QStringLiteral("s16")});
    const QString b = made(QStringLiteral("album-24.flac"), 0.5, 96000, 2,
                           {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
                            QStringLiteral("s32"), QStringLiteral("-bits_per_raw_sample"), QStringLiteral("24")});
    AudioEngine engine;
    QSignalSpy ready(&engine, &AudioEngine::fileFactsReady);
    // The list also holds an empty path, a duplicate of a and a missing file; the expected texts
    // show these add nothing beyond what a and b give, and 7 comes back as the first signal
    // argument.
    engine.requestFileFacts({a, QString(), b, a, dir.filePath(QStringLiteral("gone.flac"))}, 7);
    // Facts arrive asynchronously; the spy waits up to ten seconds for the emission.
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.at(0).at(0).toInt(), 7);
    const QVariantMap facts = ready.at(0).at(1).toMap();
    QCOMPARE(facts.value(QStringLiteral("rate")).toString(), QStringLiteral("44.1–96 kHz"));
    QCOMPARE(facts.value(QStringLiteral("enc")).toString(), QStringLiteral("16–24-bit"));
    QCOMPARE(facts.value(QStringLiteral("chan")).toString(), QStringLiteral("Stereo"));
}

void TestFormats::noPathsAnswerAtOnce()
{
    AudioEngine engine;
    QSignalSpy ready(&engine, &AudioEngine::fileFactsReady);
    // With only empty paths the signal is emitted before requestFileFacts returns, so the spy
    // already holds it without any wait, carrying an empty map.
    engine.requestFileFacts({QString(), QString()}, 3);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).toInt(), 3);
    QVERIFY(ready.at(0).at(1).toMap().isEmpty());
}

void TestFormats::newerRequestWins()
{
    QStringList many;
    // Six files give the first request more work than the single-file second one.
    for (int i = 0; i < 6; ++i)
        many.append(made(QStringLiteral("many-%1.flac").arg(i), 0.3, 44100, 2, {QStringLiteral("-c:a"),
                                                                               QStringLiteral("flac")}));
    AudioEngine engine;
    QSignalSpy ready(&engine, &AudioEngine::fileFactsReady);
    engine.requestFileFacts(many, 1);
    // The second request replaces the first before any answer has arrived.
    engine.requestFileFacts({many.first()}, 2);
    QVERIFY(ready.wait(10000));
    // A further half-second with no emission shows the first request's answer is never delivered
    // late.
    QVERIFY(!ready.wait(500));
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).toInt(), 2);
}

QTEST_MAIN(TestFormats)
#include "tst_formats.moc"
