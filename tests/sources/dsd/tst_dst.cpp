// The DST decoder against frames from the test encoder: lossless round trips over every syntax
// form, the refusals, and FFmpeg's own DST decoder as the judge that the encoder writes standard
// frames.

#include "sources/dsd/dst.h"
#include "tests/sources/dsd/dstencoder.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <functional>

using namespace sacdtest;
using quenlet::dst::Decoder;

using FrameMaker = std::function<std::vector<unsigned char>()>;
Q_DECLARE_METATYPE(FrameMaker)

namespace {

constexpr int kFrameBytes = 4704;

enum class Kind { Simple, Rich, Segmented, Fitted };

DstSettings settingsFor(Kind kind, int channels, const std::vector<unsigned char> &frame)
{
    switch (kind) {
    case Kind::Simple:
        return simpleDstSettings(channels);
    case Kind::Rich:
        return richDstSettings(channels);
    case Kind::Segmented:
        return segmentedDstSettings(channels);
    case Kind::Fitted:
        return fittedDstSettings(frame.data(), channels, kFrameBytes);
    }
    return simpleDstSettings(channels);
}

std::vector<unsigned char> frameOf(const std::vector<unsigned char> &dsd, int channels, int index)
{
    const size_t bytes = size_t(channels) * kFrameBytes;
    return std::vector<unsigned char>(dsd.begin() + qptrdiff(index * bytes), dsd.begin() + qptrdiff((index + 1) * bytes));
}

// The start of a coded frame for one channel: one segment, one filter, one table, no half
// probability. The caller writes the filter and table and what follows.
BitWriter oneChannelHeader()
{
    BitWriter w;
    w.bit(1); // coded
    w.bit(1); // tables segmented as filters
    w.bit(1); // same segmentation for all channels
    w.bit(1); // end of channel: one segment
    w.bit(1); // tables mapped as filters
    w.bit(1); // same mapping for all channels
    w.bit(0); // no half probability
    return w;
}

// A good one-channel frame body after the header: a plain filter and a plain table, then an
// arithmetic part of zeros.
void plainFilterAndTable(BitWriter &w)
{
    w.put(1, 7); // order 2
    w.bit(0);
    w.putSigned(-100, 9);
    w.putSigned(20, 9);
    w.put(3, 6); // table of 4
    w.bit(0);
    for (int v : {120, 90, 60, 30})
        w.put(uint32_t(v - 1), 7);
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray chunk(const char *id, const QByteArray &body)
{
    QByteArray out = QByteArray(id, 4) + be64(quint64(body.size())) + body;
    if (body.size() & 1)
        out.append('\0');
    return out;
}

// A DSDIFF file holding DST frames (dst true) or plain DSD.
QByteArray dffFile(int channels, const std::vector<std::vector<unsigned char>> &frames, bool dst)
{
    static const char *const stereo[] = {"SLFT", "SRGT"};
    static const char *const six[] = {"MLFT", "MRGT", "C   ", "LFE ", "LS  ", "RS  "};
    QByteArray chnl(2, '\0');
    qToBigEndian(quint16(channels), chnl.data());
    for (int ch = 0; ch < channels; ++ch)
        chnl += QByteArray(channels == 2 ? stereo[ch] : six[ch], 4);
    QByteArray cmpr = QByteArray(dst ? "DST " : "DSD ", 4);
    cmpr.append('\0');
    const QByteArray prop = QByteArray("SND ", 4) + chunk("FS  ", be32(2822400)) + chunk("CHNL", chnl)
        + chunk("CMPR", cmpr);
    QByteArray sound;
    if (dst) {
        QByteArray frte = be32(quint32(frames.size()));
        frte += QByteArray("\0\x4b", 2);
        sound = chunk("FRTE", frte);
        for (const auto &f : frames)
            sound += chunk("DSTF", QByteArray(reinterpret_cast<const char *>(f.data()), qsizetype(f.size())));
    } else {
        for (const auto &f : frames)
            sound += QByteArray(reinterpret_cast<const char *>(f.data()), qsizetype(f.size()));
    }
    const QByteArray body = QByteArray("DSD ", 4) + chunk("FVER", be32(0x01050000)) + chunk("PROP", prop)
        + chunk(dst ? "DST " : "DSD ", sound);
    return chunk("FRM8", body);
}

// The ffmpeg command line's float PCM of a file; empty with a failure message on error.
QByteArray ffmpegPcm(const QString &input, const QString &output)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-f"),
                                            QStringLiteral("f32le"), QStringLiteral("-acodec"),
                                            QStringLiteral("pcm_f32le"), output});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qWarning().noquote() << "ffmpeg failed:" << ffmpeg.readAllStandardError();
        return QByteArray();
    }
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class TestDst : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void uncodedFrames();
    void refusals_data();
    void refusals();
    void clampedValues();
    void oneEntryTable();
    void truncatedFrame();
    void blockTablesMatchDirectSum_data();
    void blockTablesMatchDirectSum();
    void ffmpegAgrees_data();
    void ffmpegAgrees();
};

void TestDst::roundTrip_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("kind");
    for (int channels : {1, 2, 5, 6}) {
        QTest::addRow("simple-%dch", channels) << channels << int(Kind::Simple);
        QTest::addRow("rich-%dch", channels) << channels << int(Kind::Rich);
        QTest::addRow("segmented-%dch", channels) << channels << int(Kind::Segmented);
        QTest::addRow("fitted-%dch", channels) << channels << int(Kind::Fitted);
    }
}

// DST is lossless: every frame decodes to exactly the DSD the encoder was given, with one decoder
// reused over frames of different content. Frames fitted to their audio (a 128-tap filter and a
// table per channel) are what discs hold: well under the size of their DSD.
void TestDst::roundTrip()
{
    QFETCH(int, channels);
    QFETCH(int, kind);
    const int frames = 2;
    const auto dsd = makeDsd(channels, frames, kFrameBytes, quint32(channels * 7 + kind));
    Decoder decoder(channels);
    std::vector<unsigned char> out(size_t(channels) * kFrameBytes, 0xEE);
    for (int f = 0; f < frames; ++f) {
        const auto original = frameOf(dsd, channels, f);
        const DstSettings settings = settingsFor(Kind(kind), channels, original);
        const auto coded = encodeDstFrame(original.data(), channels, kFrameBytes, settings);
        QVERIFY(coded[0] & 0x80);
        if (Kind(kind) == Kind::Fitted) {
            QCOMPARE(settings.filters.size(), size_t(channels));
            QCOMPARE(settings.filters[0].coefficients.size(), size_t(128));
            QVERIFY2(coded.size() * 10 < original.size() * 6,
                     qPrintable(QStringLiteral("%1 of %2 bytes").arg(coded.size()).arg(original.size())));
        }
        QVERIFY(decoder.decodeFrame(coded.data(), qint64(coded.size()), out.data(), kFrameBytes));
        QVERIFY2(out == original, qPrintable(QStringLiteral("frame %1 differs").arg(f)));
    }
}

void TestDst::uncodedFrames()
{
    const int channels = 2;
    const auto dsd = makeDsd(channels, 1, kFrameBytes, 5);
    const auto stored = storeDstFrame(dsd.data(), channels, kFrameBytes);
    QVERIFY(stored[0] < 0x80);
    Decoder decoder(channels);
    std::vector<unsigned char> out(size_t(channels) * kFrameBytes, 0xEE);
    QVERIFY(decoder.decodeFrame(stored.data(), qint64(stored.size()), out.data(), kFrameBytes));
    for (size_t k = 0; k < out.size(); ++k)
        QCOMPARE(out[k], stored[1 + k]);

    // Reserved bits after the flag are not looked at; a short frame gives silence after its end.
    std::vector<unsigned char> shortFrame = {0x7F, 0x11, 0x22, 0x33};
    QVERIFY(decoder.decodeFrame(shortFrame.data(), qint64(shortFrame.size()), out.data(), kFrameBytes));
    QCOMPARE(out[0], 0x11);
    QCOMPARE(out[2], 0x33);
    QVERIFY(std::all_of(out.begin() + 3, out.end(), [](unsigned char b) { return b == 0; }));

    // An empty frame is silence.
    std::fill(out.begin(), out.end(), 0xEE);
    QVERIFY(decoder.decodeFrame(nullptr, 0, out.data(), kFrameBytes));
    QVERIFY(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0; }));
}

void TestDst::refusals_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<FrameMaker>("make");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("seven channels") << 7 << FrameMaker([] {
        const auto dsd = makeDsd(7, 1, kFrameBytes, 1);
        return storeDstFrame(dsd.data(), 7, kFrameBytes);
    }) << false;

    // Four channels mapped 0, 1, 3: filter 3 is named while only 0 and 1 exist (the next new one
    // would be 2).
    auto mapping = [](int third) {
        return [third] {
            BitWriter w;
            w.bit(1);
            w.bit(1);
            w.bit(1);
            w.bit(1);
            w.bit(1); // tables mapped as filters
            w.bit(0); // a mapping per channel
            w.put(1, 1); // channel 1: filter 1 (new)
            w.put(uint32_t(third), 2); // channel 2
            w.put(0, 2); // channel 3: filter 0
            for (int ch = 0; ch < 4; ++ch)
                w.bit(0);
            for (int f = 0; f < (third == 2 ? 3 : 2); ++f) {
                w.put(0, 7);
                w.bit(0);
                w.putSigned(-50, 9);
            }
            for (int t = 0; t < (third == 2 ? 3 : 2); ++t) {
                w.put(1, 6);
                w.bit(0);
                w.put(99, 7);
                w.put(49, 7);
            }
            w.zeros(64);
            return w.bytes();
        };
    };
    QTest::addRow("mapping names an undeclared filter") << 4 << FrameMaker(mapping(3))
                                                      << false;
    QTest::addRow("mapping declares the next filter") << 4 << FrameMaker(mapping(2))
                                                    << true;

    auto filterMethod = [](int order, int method) {
        return [order, method] {
            BitWriter w = oneChannelHeader();
            w.put(uint32_t(order - 1), 7);
            w.bit(1);
            w.put(uint32_t(method), 2);
            for (int j = 0; j < std::min(order, method + 1); ++j)
                w.putSigned(-60 + j, 9);
            w.put(2, 3);
            for (int j = method + 1; j < order; ++j)
                w.rice(1, 2);
            w.put(3, 6);
            w.bit(0);
            for (int v : {120, 90, 60, 30})
                w.put(uint32_t(v - 1), 7);
            w.zeros(64);
            return w.bytes();
        };
    };
    QTest::addRow("filter coding method 3") << 1 << FrameMaker(filterMethod(8, 3))
                                            << false;
    QTest::addRow("filter method longer than the filter")
        << 1 << FrameMaker(filterMethod(1, 1)) << false;
    QTest::addRow("filter method as long as the filter")
        << 1 << FrameMaker(filterMethod(2, 1)) << true;

    auto tableMethod = [](int length, int method) {
        return [length, method] {
            BitWriter w = oneChannelHeader();
            w.put(0, 7);
            w.bit(0);
            w.putSigned(-60, 9);
            w.put(uint32_t(length - 1), 6);
            w.bit(1);
            w.put(uint32_t(method), 2);
            for (int j = 0; j < std::min(length, method + 1); ++j)
                w.put(uint32_t(100 - 10 * j), 7);
            w.put(1, 3);
            for (int j = method + 1; j < length; ++j)
                w.rice(0, 1);
            w.zeros(64);
            return w.bytes();
        };
    };
    QTest::addRow("table coding method 3") << 1 << FrameMaker(tableMethod(6, 3))
                                           << false;
    QTest::addRow("table method longer than the table")
        << 1 << FrameMaker(tableMethod(2, 2)) << false;
    QTest::addRow("table method as long as the table")
        << 1 << FrameMaker(tableMethod(3, 2)) << true;

    auto ricePrefix = [](qint64 zeros, bool cut) {
        return [zeros, cut] {
            BitWriter w = oneChannelHeader();
            w.put(1, 7); // order 2, method 0
            w.bit(1);
            w.put(0, 2);
            w.putSigned(-60, 9);
            w.put(0, 3);
            w.zeros(zeros);
            if (cut)
                return w.bytes();
            w.bit(1);
            w.bit(0); // sign
            w.put(3, 6);
            w.bit(0);
            for (int v : {120, 90, 60, 30})
                w.put(uint32_t(v - 1), 7);
            w.zeros(64);
            return w.bytes();
        };
    };
    QTest::addRow("rice prefix of 1025 bits") << 1
                                             << FrameMaker(ricePrefix(1025, false))
                                             << false;
    QTest::addRow("rice prefix of 1024 bits") << 1
                                             << FrameMaker(ricePrefix(1024, false))
                                             << true;
    QTest::addRow("rice prefix past the frame") << 1
                                               << FrameMaker(ricePrefix(40, true))
                                               << false;

    QTest::addRow("plain filter and table") << 1 << FrameMaker([] {
        BitWriter w = oneChannelHeader();
        plainFilterAndTable(w);
        w.zeros(64);
        return w.bytes();
    }) << true;
}

// Refused frames leave silence behind them in out, and the decoder goes on decoding good frames.
void TestDst::refusals()
{
    QFETCH(int, channels);
    QFETCH(FrameMaker, make);
    QFETCH(bool, accepted);
    const auto frame = make();
    Decoder decoder(channels);
    std::vector<unsigned char> out(size_t(channels) * kFrameBytes, 0xEE);
    QCOMPARE(decoder.decodeFrame(frame.data(), qint64(frame.size()), out.data(), kFrameBytes), accepted);
    if (channels > quenlet::dst::kMaxChannels)
        return;

    const auto dsd = makeDsd(channels, 1, kFrameBytes, 9);
    const auto good = encodeDstFrame(dsd.data(), channels, kFrameBytes, richDstSettings(channels));
    QVERIFY(decoder.decodeFrame(good.data(), qint64(good.size()), out.data(), kFrameBytes));
    QVERIFY(out == dsd);
}

// Coded coefficients past -256..255 and table entries past 1..128 are used clamped: the encoder
// writes the out-of-range values but predicts with the clamped ones, so only a decoder that clamps
// gets the DSD back.
void TestDst::clampedValues()
{
    const int channels = 2;
    DstSettings s = simpleDstSettings(channels);
    s.filters[0] = {{-200, 255, 300, -240, -300, 10}, 1, 5};
    s.tables[0] = {{100, 128, 140, 60, 0, -5, 20}, 0, 4};
    const auto dsd = makeDsd(channels, 1, kFrameBytes, 3);
    const auto coded = encodeDstFrame(dsd.data(), channels, kFrameBytes, s);
    Decoder decoder(channels);
    std::vector<unsigned char> out(dsd.size());
    QVERIFY(decoder.decodeFrame(coded.data(), qint64(coded.size()), out.data(), kFrameBytes));
    QVERIFY(out == dsd);
}

// A table of one entry is stored as its length alone and always gives one half.
void TestDst::oneEntryTable()
{
    const int channels = 2;
    DstSettings s = simpleDstSettings(channels);
    s.tables[0] = {{128}, -1, 0};
    const auto dsd = makeDsd(channels, 1, kFrameBytes, 4);
    const auto coded = encodeDstFrame(dsd.data(), channels, kFrameBytes, s);
    Decoder decoder(channels);
    std::vector<unsigned char> out(dsd.size());
    QVERIFY(decoder.decodeFrame(coded.data(), qint64(coded.size()), out.data(), kFrameBytes));
    QVERIFY(out == dsd);
}

// A frame whose end is missing decodes without complaint: missing bits read as 0, so the start is
// right and the rest is wrong.
void TestDst::truncatedFrame()
{
    const int channels = 2;
    const auto dsd = makeDsd(channels, 1, kFrameBytes, 6);
    auto coded = encodeDstFrame(dsd.data(), channels, kFrameBytes, richDstSettings(channels));
    coded.resize(coded.size() / 2);
    Decoder decoder(channels);
    std::vector<unsigned char> out(dsd.size());
    QVERIFY(decoder.decodeFrame(coded.data(), qint64(coded.size()), out.data(), kFrameBytes));
    QVERIFY(std::equal(out.begin(), out.begin() + 1000, dsd.begin()));
    QVERIFY(out != dsd);
}

void TestDst::blockTablesMatchDirectSum_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("extreme"); // 0 random coefficients, 1 all 255, -1 all -256
    for (int order : {1, 2, 7, 8, 9, 63, 127, 128})
        QTest::addRow("order %d", order) << order << 0;
    // Sums past 16 bits wrap the same way in both.
    QTest::addRow("128 × 255") << 128 << 1;
    QTest::addRow("128 × -256") << 128 << -1;
}

// The tables give every bit of a block the prediction the filter's definition gives, over random
// histories and every choice of the block's own earlier bits; the SIMD and scalar forms agree.
void TestDst::blockTablesMatchDirectSum()
{
    using quenlet::dst::detail::BlockFilter;
    QFETCH(int, order);
    QFETCH(int, extreme);
    QRandomGenerator random(quint32(order * 3 + extreme + 7));
    std::vector<int> coefficients(static_cast<size_t>(order));
    for (int &c : coefficients)
        c = extreme > 0 ? 255 : extreme < 0 ? -256 : int(random.bounded(512)) - 256;
    BlockFilter filter;
    filter.build(coefficients.data(), order);
    QCOMPARE(filter.groups(), (order + 7) / 8);

    const std::vector<int16_t> weights(coefficients.begin(), coefficients.end());
    for (int round = 0; round < 200; ++round) {
        // Sixteen history bytes before the block, then the block's byte.
        unsigned char bytes[17];
        for (unsigned char &b : bytes)
            b = (unsigned char)(random.bounded(256));
        if (round == 0)
            std::fill(std::begin(bytes), std::end(bytes), (unsigned char)(extreme > 0 ? 0xFF : 0x00));
        int16_t older[8];
        int16_t olderScalar[8];
        filter.olderSimd(bytes + 16, older);
        filter.olderScalar(bytes + 16, olderScalar);
        QVERIFY(std::equal(older, older + 8, olderScalar));
        for (int k = 0; k < 8; ++k) {
            // The history newest first, as ±1 values.
            std::vector<int16_t> history(static_cast<size_t>(order));
            for (int j = 0; j < order; ++j) {
                const int bitIndex = 16 * 8 + k - 1 - j; // MSB first over bytes[]
                history[size_t(j)] = (bytes[bitIndex / 8] >> (7 - bitIndex % 8)) & 1 ? 1 : -1;
            }
            const unsigned marked = (1u << k) | (unsigned(bytes[16]) >> (8 - k));
            const int16_t fromTables = int16_t(older[k] + filter.newer(k == 0 ? 1u : marked));
            QCOMPARE(fromTables, quenlet::dst::detail::predictScalar(weights.data(), history.data(), order));
        }
    }
}

void TestDst::ffmpegAgrees_data()
{
    QTest::addColumn<int>("channels");
    QTest::addRow("stereo") << 2;
    QTest::addRow("six channels") << 6;
}

// FFmpeg's DST decoder on a DSDIFF file of our frames (the mixed, simple and fitted settings) gives
// the same PCM as FFmpeg's plain DSD decoder on the DSD our decoder gave back, and that DSD is the
// encoder's input. Only coded frames with one segment per channel: FFmpeg's decoder reads no others
// (and spreads the bytes of an uncoded frame as if they were its own coded output, so it cannot
// judge those).
void TestDst::ffmpegAgrees()
{
    QFETCH(int, channels);
    const int frames = 6;
    const auto dsd = makeDsd(channels, frames, kFrameBytes, 11);
    std::vector<std::vector<unsigned char>> coded;
    std::vector<std::vector<unsigned char>> decoded;
    Decoder decoder(channels);
    for (int f = 0; f < frames; ++f) {
        const auto original = frameOf(dsd, channels, f);
        const DstSettings settings = f % 3 == 0 ? richDstSettings(channels)
            : f % 3 == 1                        ? simpleDstSettings(channels)
                                                : fittedDstSettings(original.data(), channels, kFrameBytes);
        coded.push_back(encodeDstFrame(original.data(), channels, kFrameBytes, settings));
        std::vector<unsigned char> out(original.size());
        QVERIFY(decoder.decodeFrame(coded.back().data(), qint64(coded.back().size()), out.data(), kFrameBytes));
        QVERIFY(out == original);
        decoded.push_back(out);
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dstPath = dir.filePath(QStringLiteral("dst.dff"));
    const QString dsdPath = dir.filePath(QStringLiteral("dsd.dff"));
    for (const auto &[path, dst] : {std::pair{dstPath, true}, std::pair{dsdPath, false}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(dffFile(channels, dst ? coded : decoded, dst));
    }
    const QByteArray fromDst = ffmpegPcm(dstPath, dir.filePath(QStringLiteral("dst.raw")));
    const QByteArray fromDsd = ffmpegPcm(dsdPath, dir.filePath(QStringLiteral("dsd.raw")));
    QVERIFY(!fromDst.isEmpty());
    QCOMPARE(fromDst.size(), qsizetype(frames) * kFrameBytes * channels * 4);
    QVERIFY(fromDst == fromDsd);
}

QTEST_GUILESS_MAIN(TestDst)
#include "tst_dst.moc"
