/*
 * Tests SampleTap, which turns PCM frames or DSD bytes into a decimated 16-bit history ring plus
 * left and right levels. configurePcm or configureDsd sets factor, blockBytes, rate, kind and
 * scale, and the feed tests call one of them before feeding. A feed writes only when enabled is
 * set, the count is above zero and the feed matches the configured kind. Results are read back
 * through read(), which the history helper wraps, and through the atomic written, rate and level
 * fields.
 */
#include "audio/sampletap.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

using quenlet::SampleTap;

namespace {

// Copies up to n of the newest samples out of the ring, oldest first, and trims the vector to the
// count read() returns; a negative n allocates nothing.
std::vector<int16_t> history(const SampleTap &tap, int n = SampleTap::ringSize)
{
    std::vector<int16_t> out(static_cast<size_t>(std::max(n, 0)));
    out.resize(static_cast<size_t>(tap.read(out.data(), n)));
    return out;
}

} // namespace

class TestSampleTap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decimation_data();
    void decimation();
    void dsdBlocks_data();
    void dsdBlocks();
    void pcmBlockMeans_data();
    void pcmBlockMeans();
    void balancedDsdIsSilence();
    void readingKeepsTheNewest();
    void wrongKindsAndDisabledFeedsDoNothing();
    void sineLevelsAndDsdReadsTwiceAsHigh();
};

void TestSampleTap::decimation_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("factor");
    QTest::addColumn<int>("tapRate");
    // The PCM factor divides the rate down: 44100 / 4 = 11025, 96000 / 8 = 12000 and 192000 / 16 =
    // 12000; at 16 kHz the factor stays 1, and a zero rate gives factor 1 and tap rate 0.
    QTest::addRow("44.1 kHz") << 44100 << 4 << 11025;
    QTest::addRow("48 kHz") << 48000 << 4 << 12000;
    QTest::addRow("96 kHz") << 96000 << 8 << 12000;
    QTest::addRow("192 kHz") << 192000 << 16 << 12000;
    QTest::addRow("22.05 kHz") << 22050 << 2 << 11025;
    QTest::addRow("32 kHz") << 32000 << 2 << 16000;
    QTest::addRow("16 kHz is not decimated") << 16000 << 1 << 16000;
    QTest::addRow("no rate") << 0 << 1 << 0;
}

void TestSampleTap::decimation()
{
    QFETCH(int, rate);
    QFETCH(int, factor);
    QFETCH(int, tapRate);
    SampleTap tap;
    tap.configurePcm(rate, 2, 2, 1.0);
    QCOMPARE(tap.factor, factor);
    QCOMPARE(tap.rate.load(), tapRate);
    // PCM taps keep blockBytes at 0.
    QCOMPARE(tap.blockBytes, 0);
}

void TestSampleTap::dsdBlocks_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("factor");
    QTest::addColumn<int>("blockBytes");
    QTest::addColumn<int>("tapRate");
    // The DSD factor is bits per channel per output sample, 2822400 / 256 = 11025, and a block
    // holds 256 / 8 = 32 bytes per channel, so 64 for stereo and 160 for five channels; DSD128
    // doubles both the factor and the block.
    QTest::addRow("DSD64 stereo") << 2822400 << 2 << 256 << 64 << 11025;
    QTest::addRow("DSD64 mono") << 2822400 << 1 << 256 << 32 << 11025;
    QTest::addRow("DSD64 five channels") << 2822400 << 5 << 256 << 160 << 11025;
    QTest::addRow("DSD128 stereo") << 5644800 << 2 << 512 << 128 << 11025;
}

void TestSampleTap::dsdBlocks()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, factor);
    QFETCH(int, blockBytes);
    QFETCH(int, tapRate);
    SampleTap tap;
    tap.configureDsd(rate, channels);
    QCOMPARE(tap.factor, factor);
    QCOMPARE(tap.blockBytes, blockBytes);
    QCOMPARE(tap.rate.load(), tapRate);
    // kind 0 marks a DSD tap, and its scale is 2.0, matching the doubled DSD levels checked in
    // sineLevelsAndDsdReadsTwiceAsHigh.
    QCOMPARE(tap.kind, 0);
    QCOMPARE(tap.scale, 2.0);
}

void TestSampleTap::pcmBlockMeans_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("sample");
    QTest::addColumn<int>("expected");
    // kind is bytes per sample; 32-bit samples keep their top 16 bits, so 2147483647 >> 16 = 32767
    // and 1000 × 65536 gives 1000.
    QTest::addRow("16-bit 1000") << 2 << qint64(1000) << 1000;
    QTest::addRow("16-bit -32768") << 2 << qint64(-32768) << -32768;
    QTest::addRow("32-bit full scale") << 4 << qint64(2147483647) << 32767;
    QTest::addRow("32-bit lowest") << 4 << qint64(-2147483648LL) << -32768;
    QTest::addRow("32-bit 1000 << 16") << 4 << qint64(1000) * 65536 << 1000;
}

void TestSampleTap::pcmBlockMeans()
{
    QFETCH(int, kind);
    QFETCH(qint64, sample);
    QFETCH(int, expected);
    SampleTap tap;
    tap.enabled = true;
    tap.configurePcm(44100, 2, kind, 1.0);
    // Two blocks of four frames: eight equal little-endian samples each.
    QByteArray frames;
    // Sixteen samples make eight stereo frames; each sample is written as kind little-endian bytes
    // taken from its 32-bit value.
    for (int i = 0; i < 16; ++i) {
        const auto v = static_cast<uint32_t>(static_cast<int32_t>(sample));
        for (int b = 0; b < kind; ++b)
            frames.append(char((v >> (8 * b)) & 0xFF));
    }
    tap.feedPcm(frames.constData(), 3);
    QCOMPARE(tap.written.load(), 0); // a block needs four frames
    // The next five frames start 3 × 2 × kind bytes in; 3 + 5 = 8 frames complete two four-frame
    // blocks, and each block yields one history sample equal to the constant input.
    tap.feedPcm(frames.constData() + 3 * 2 * kind, 5);
    QCOMPARE(history(tap), std::vector<int16_t>({int16_t(expected), int16_t(expected)}));
}

void TestSampleTap::balancedDsdIsSilence()
{
    SampleTap tap;
    tap.enabled = true;
    tap.configureDsd(2822400, 2);
    // 200 blocks of 64 bytes; both byte patterns hold four ones, so every block is balanced and
    // must read 0 with zero levels.
    std::vector<uint8_t> bytes(64 * 200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (i / 2) % 2 ? 0xF0 : 0x0F;
    tap.feedDsd(bytes.data(), static_cast<int>(bytes.size()));
    const std::vector<int16_t> got = history(tap);
    QCOMPARE(got.size(), size_t(200));
    for (const int16_t v : got)
        QCOMPARE(v, int16_t(0));
    QCOMPARE(tap.levelLeft.load(), 0.0f);
    QCOMPARE(tap.levelRight.load(), 0.0f);
    // All ones is full positive scale.
    std::vector<uint8_t> ones(64, 0xFF);
    // One more block of all-ones bytes adds exactly one newest sample.
    tap.feedDsd(ones.data(), 64);
    QCOMPARE(history(tap, 1), std::vector<int16_t>({32767}));
}

void TestSampleTap::readingKeepsTheNewest()
{
    SampleTap tap;
    tap.enabled = true;
    tap.configurePcm(16000, 1, 2, 1.0);
    // At 16 kHz the factor is 1, so every mono sample is kept and value i marks its position.
    std::vector<int16_t> samples(5000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i);
    tap.feedPcm(samples.data(), 5000);
    const std::vector<int16_t> got = history(tap, 5000);
    // The ring keeps 4096 samples, so asking for 5000 returns the newest 4096, from 904 up to
    // 4999.
    QCOMPARE(got.size(), size_t(4096));
    QCOMPARE(got.front(), int16_t(5000 - 4096));
    QCOMPARE(got.back(), int16_t(4999));
    QCOMPARE(history(tap, 3), std::vector<int16_t>({4997, 4998, 4999}));
    QCOMPARE(history(tap, 0).size(), size_t(0));
    QCOMPARE(history(tap, -4).size(), size_t(0));
    tap.reset();
    QCOMPARE(history(tap).size(), size_t(0));
    QCOMPARE(tap.rate.load(), 16000); // the configuration stays
}

void TestSampleTap::wrongKindsAndDisabledFeedsDoNothing()
{
    const std::vector<uint8_t> bytes(4096, 0xFF);
    SampleTap dsd;
    dsd.enabled = true;
    dsd.configureDsd(2822400, 2);
    // A DSD tap ignores PCM input, a PCM tap ignores DSD input, a tap that is not enabled ignores
    // everything, and a zero count writes nothing even when enabled.
    dsd.feedPcm(bytes.data(), 512);
    QCOMPARE(dsd.written.load(), 0);

    SampleTap pcm;
    pcm.enabled = true;
    pcm.configurePcm(44100, 2, 2, 1.0);
    pcm.feedDsd(bytes.data(), 4096);
    QCOMPARE(pcm.written.load(), 0);

    SampleTap off;
    off.configurePcm(44100, 2, 2, 1.0);
    off.feedPcm(bytes.data(), 512);
    QCOMPARE(off.written.load(), 0);
    off.enabled = true;
    off.feedPcm(bytes.data(), 0);
    QCOMPARE(off.written.load(), 0);
}

void TestSampleTap::sineLevelsAndDsdReadsTwiceAsHigh()
{
    // 16-bit PCM: a 100 Hz sine of amplitude 0.5 on both channels for 500 ms.
    SampleTap pcm;
    pcm.enabled = true;
    pcm.configurePcm(44100, 2, 2, 1.0);
    std::vector<int16_t> frames(2 * 22050);
    for (size_t i = 0; i < 22050; ++i) {
        // The expected 0.354 is 0.5 / √2, the RMS of a sine with amplitude 0.5, checked within
        // 0.02 on each channel.
        const auto v = static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 100 * double(i) / 44100)));
        frames[2 * i] = frames[2 * i + 1] = v;
    }
    pcm.feedPcm(frames.data(), 22050);
    QVERIFY(std::abs(pcm.levelLeft.load() - 0.354f) < 0.02f);
    QVERIFY(std::abs(pcm.levelRight.load() - 0.354f) < 0.02f);

    // The same modulation as DSD64 bit density: each byte holds 4 + 2 sin ones on average.
    SampleTap dsd;
    dsd.enabled = true;
    dsd.configureDsd(2822400, 2);
    // 176400 bytes, 88200 per channel, interleaved one byte per channel; at 2822400 / 8 = 352800
    // bytes per second per channel that is a quarter second.
    std::vector<uint8_t> bytes(2 * 176400 / 2);
    double carry = 0;
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
        // carry passes each byte's rounding error into the next, so the count of ones tracks 4 + 2
        // sin on average; a density of (4 + 2 sin) / 8 is a bipolar signal of 0.5 sin.
        const double wanted = 4 + 2 * std::sin(2 * M_PI * 100 * double(i) / 352800) + carry;
        const int ones = std::clamp(static_cast<int>(std::lround(wanted)), 0, 8);
        carry = wanted - ones;
        // Sets the lowest ones bits: 3 ones give 0b111 and 8 give 0xFF.
        const auto byte = static_cast<uint8_t>((1u << ones) - 1);
        bytes[2 * i] = bytes[2 * i + 1] = byte;
    }
    dsd.feedDsd(bytes.data(), static_cast<int>(bytes.size()));
    // With scale 2.0 the 0.5 sine reads at full amplitude, so the level is about 2 × 0.354 ≈ 0.71,
    // with twice the PCM tolerance.
    QVERIFY2(std::abs(dsd.levelLeft.load() - 2 * 0.354f) < 0.04f, qPrintable(QString::number(dsd.levelLeft.load())));
    QVERIFY(std::abs(dsd.levelRight.load() - 2 * 0.354f) < 0.04f);
}

QTEST_APPLESS_MAIN(TestSampleTap)
#include "tst_sampletap.moc"
