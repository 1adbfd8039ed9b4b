/*
 * Tests the DSF and DFF file reader (dsd::openFile, read, seek, closeFile) on files built by the
 * test writers in a temporary directory. FFmpeg's own demuxers serve as an independent reading of
 * the same file. initTestCase makes two sigma-delta sine channels, and most tests build their
 * files from them. Each test writes a file through write(), opens a FileReader on it and checks
 * the delivered stream, which is interleaved byte by byte with the most significant bit first.
 * Other tests check seek rounding, refusals of damaged headers with their exact error text, what
 * closeFile keeps, and the endian readers at file offsets.
 */
#include "tests/sources/corehelpers.h"
#include "tests/sources/dsd/dsdwriter.h"
#include "sources/dsd/dsdfile.h"
#include "sources/input.h"

#include <QTemporaryDir>
#include <QTest>

namespace dsd = quenlet::dsd;

namespace {

// What FFmpeg's own demuxers give for the file, turned into the delivered form (interleaved byte by
// byte, most significant bit first): the "dsf" demuxer hands out block pairs, "iff" interleaved bytes.
QByteArray ffmpegStream(const QString &path)
{
    // A negative result means FFmpeg could not open the file, and the empty array then fails every
    // comparison that uses it.
    AVFormatContext *raw = nullptr;
    if (quenlet::openInput(&raw, path, quenlet::InputOrigin::PlainPath) < 0)
        return {};
    quenlet::ff::Input input(raw);
    // A DSD file is expected to give exactly one stream; anything else also gives an empty result.
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams != 1)
        return {};
    const AVCodecParameters *par = input->streams[0]->codecpar;
    // The codec id gives the packet layout: planar ids carry one channel's block and then the
    // other's, and LSBF ids carry bits in the reverse of the delivered order.
    const bool planar = par->codec_id == AV_CODEC_ID_DSD_LSBF_PLANAR || par->codec_id == AV_CODEC_ID_DSD_MSBF_PLANAR;
    const bool lsbFirst = par->codec_id == AV_CODEC_ID_DSD_LSBF_PLANAR || par->codec_id == AV_CODEC_ID_DSD_LSBF;
    quenlet::ff::Packet packet = quenlet::ff::makePacket();
    QByteArray out;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const auto *p = packet->data;
        const int n = packet->size;
        const auto bit = [&](unsigned char b) { return char(lsbFirst ? testing::reversed(b) : b); };
        // A planar packet of n bytes is split into halves that are zipped together: for n = 8 the
        // output is p0, p4, p1, p5, p2, p6, p3, p7.
        if (planar) {
            for (int i = 0; i < n / 2; ++i) {
                out.append(bit(p[i]));
                out.append(bit(p[n / 2 + i]));
            }
        } else {
            for (int i = 0; i < n; ++i)
                out.append(bit(p[i]));
        }
        // The packet is unreferenced before it is reused by the next av_read_frame.
        av_packet_unref(packet.get());
    }
    return out;
}

// Reads until dsd::read gives 0 or less, asking for chunk bytes each time so that tests can drive
// odd and large request sizes; only the bytes actually returned are appended.
QByteArray readAll(dsd::FileReader &reader, int chunk = 5000)
{
    QByteArray out;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const int got = dsd::read(reader, reinterpret_cast<unsigned char *>(buffer.data()), chunk);
        if (got <= 0)
            break;
        out.append(buffer.constData(), got);
    }
    return out;
}

} // namespace

class TestDsdFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dsfMatchesFfmpeg_data();
    void dsfMatchesFfmpeg();
    void dffMatchesFfmpeg_data();
    void dffMatchesFfmpeg();
    void dsfGoldenBytes();
    void dsfSampleCountFallback_data();
    void dsfSampleCountFallback();
    void seeking();
    void refusals_data();
    void refusals();
    void closeKeepsCallerSettings();
    void numbersAtOffsets();

private:
    // Gives an empty path when the file could not be written, so the following open or QVERIFY
    // fails.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        return testing::writeFile(path, bytes) ? path : QString();
    }
    QTemporaryDir m_dir;
    QByteArray m_left;
    QByteArray m_right;
};

void TestDsdFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // 3.3 blocks per channel: the last block is padded.
    m_left = testing::sigmaDeltaSine(13600, 1000);
    // Each channel holds 13600 bytes, so a two-channel stream is 27200 bytes.
    m_right = testing::sigmaDeltaSine(13600, 1500, 2822400, 0.5);
}

void TestDsdFile::dsfMatchesFfmpeg_data()
{
    QTest::addColumn<bool>("readAhead");
    QTest::addColumn<int>("chunk");
    QTest::addRow("direct, odd reads") << false << 777;
    QTest::addRow("read-ahead, large reads") << true << 65536;
}

void TestDsdFile::dsfMatchesFfmpeg()
{
    QFETCH(bool, readAhead);
    QFETCH(int, chunk);
    testing::DsfSpec spec;
    spec.left = m_left;
    spec.right = m_right;
    const QString path = write(QStringLiteral("sine.dsf"), testing::makeDsf(spec));

    dsd::FileReader reader;
    reader.useReadAhead = readAhead;
    QVERIFY2(dsd::openFile(reader, path), reader.error.c_str());
    // The reader object exists only when read-ahead was asked for.
    QCOMPARE(bool(reader.reader), readAhead);
    QCOMPARE(reader.sampleRate, quint32(2822400));
    QCOMPARE(reader.channels, quint32(2));
    QVERIFY(!reader.isDff);
    QVERIFY(!reader.msbFirst);
    // streamBytes counts both channels without block padding: 2 × 13600 = 27200.
    QCOMPARE(reader.streamBytes, quint64(2 * m_left.size()));

    const QByteArray stream = readAll(reader, chunk);
    const QByteArray expected = testing::interleave(m_left, m_right);
    QCOMPARE(stream.size(), expected.size()); // exactly 2 x sample count / 8: no padding
    QVERIFY(stream == expected);

    // FFmpeg's demuxer is the independent reading; it may hand the last block's padding out too.
    const QByteArray oracle = ffmpegStream(path);
    QVERIFY(oracle.startsWith(stream));
    // Whatever FFmpeg gives beyond the reader's stream must be all zero bytes, that is, padding.
    QVERIFY(oracle.mid(stream.size()).count('\0') == oracle.size() - stream.size());
    // Once the whole stream has been delivered, a further read gives 0.
    QCOMPARE(dsd::read(reader, reinterpret_cast<unsigned char *>(const_cast<char *>(stream.data())), 10), 0);
}

void TestDsdFile::dffMatchesFfmpeg_data()
{
    QTest::addColumn<bool>("optionalChunks");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("readAhead");
    QTest::addRow("plain") << false << 2 << false;
    QTest::addRow("optional chunks, odd PROP") << true << 2 << true;
    QTest::addRow("no CHNL property") << false << 0 << true;
}

void TestDsdFile::dffMatchesFfmpeg()
{
    QFETCH(bool, optionalChunks);
    QFETCH(int, channels);
    QFETCH(bool, readAhead);
    testing::DffSpec spec;
    spec.interleaved = testing::interleave(m_left, m_right);
    spec.optionalChunks = optionalChunks;
    spec.channels = channels;
    const QString path = write(QStringLiteral("sine.dff"), testing::makeDff(spec));

    dsd::FileReader reader;
    reader.useReadAhead = readAhead;
    QVERIFY2(dsd::openFile(reader, path), reader.error.c_str());
    QVERIFY(reader.isDff);
    QCOMPARE(reader.sampleRate, quint32(2822400));
    QCOMPARE(reader.streamBytes, quint64(spec.interleaved.size()));
    const QByteArray stream = readAll(reader, 999); // odd sizes are cut to whole byte pairs
    QVERIFY(stream == spec.interleaved);
    // FFmpeg is consulted only when the file has a CHNL property.
    if (channels > 0)
        QVERIFY(ffmpegStream(path) == stream);
}

void TestDsdFile::dsfGoldenBytes()
{
    // Block size 4, 6 bytes per channel: the second block of each channel holds 2 bytes and 2 of padding.
    testing::DsfSpec spec;
    spec.left = QByteArray::fromHex("01020304aa55");
    spec.right = QByteArray::fromHex("8040201000ff");
    spec.blockSize = 4;
    spec.blockField = 4;
    // Sample data starts at offset 92: the 28-byte header chunk, the 52-byte fmt chunk, then the
    // 12-byte data chunk header. For example, left 0x03 is stored bit-reversed as 0xc0, and right
    // 0x80 is stored as 0x01.
    const QByteArray file = testing::makeDsf(spec);
    // In the file, 1-bit data is least significant bit first, each channel in its own block.
    QCOMPARE(file.mid(92).toHex(), QByteArray("8040c020" "01020408" "55aa0000" "00ff0000"));

    const QString path = write(QStringLiteral("golden.dsf"), file);
    dsd::FileReader reader;
    QVERIFY2(dsd::openFile(reader, path), reader.error.c_str());
    // 12 = 6 bytes × 2 channels; the 4 padding bytes are not counted.
    QCOMPARE(reader.streamBytes, quint64(12));
    // Left 0x01 arrives as 0x01 again (stored as 0x80), interleaved with right; the padding never comes.
    QCOMPARE(readAll(reader).toHex(), QByteArray("0180" "0240" "0320" "0410" "aa00" "55ff"));
}

void TestDsdFile::dsfSampleCountFallback_data()
{
    QTest::addColumn<qint64>("sampleCount");
    QTest::addColumn<quint32>("bits");
    QTest::addRow("sample count 0") << qint64(0) << quint32(1);
    // 8 × 100000 samples would be 100000 bytes per channel, far past the 5000 bytes written.
    QTest::addRow("sample count beyond the data") << qint64(8 * 100000) << quint32(1);
    QTest::addRow("8-bit samples") << qint64(0) << quint32(8);
}

void TestDsdFile::dsfSampleCountFallback()
{
    QFETCH(qint64, sampleCount);
    QFETCH(quint32, bits);
    testing::DsfSpec spec;
    spec.left = m_left.left(5000);
    spec.right = m_right.left(5000);
    spec.sampleCount = sampleCount;
    spec.bitsPerSample = bits;
    const QString path = write(QStringLiteral("fallback.dsf"), testing::makeDsf(spec));
    dsd::FileReader reader;
    QVERIFY2(dsd::openFile(reader, path), reader.error.c_str());
    // 8 bits per sample is what makes the reader treat the data as most significant bit first.
    QCOMPARE(reader.msbFirst, bits == 8);
    QCOMPARE(reader.bytesPerChannel, quint64(0));
    // When the sample count cannot be used, bytesPerChannel stays 0 and the stream falls back to
    // the whole data chunk, block padding included.
    QCOMPARE(reader.streamBytes, reader.dataSize);
    const QByteArray stream = readAll(reader);
    QCOMPARE(quint64(stream.size()), reader.dataSize); // the padding comes too: nothing says where music ends
    QVERIFY(stream.startsWith(testing::interleave(spec.left, spec.right)));
}

void TestDsdFile::seeking()
{
    testing::DsfSpec spec;
    spec.left = m_left;
    spec.right = m_right;
    const QString dsfPath = write(QStringLiteral("seek.dsf"), testing::makeDsf(spec));
    const QByteArray expected = testing::interleave(m_left, m_right);
    for (const bool readAhead : {false, true}) {
        dsd::FileReader reader;
        reader.useReadAhead = readAhead;
        QVERIFY(dsd::openFile(reader, dsfPath));
        // DSF seeks round down to a block pair: 2 channels × 4096-byte blocks makes 8192, and
        // 10000 lies in the second pair.
        QVERIFY(dsd::seek(reader, 10000));
        QCOMPARE(reader.position, quint64(8192)); // the second block pair begins there
        QVERIFY(readAll(reader) == expected.mid(8192));
        // 3 falls inside the first block pair, so the position rounds down to 0.
        QVERIFY(dsd::seek(reader, 3));
        QCOMPARE(reader.position, quint64(0));
        QVERIFY(readAll(reader, 100).left(500) == expected.left(500));
        // Seeking past the end still succeeds, but nothing is read after it.
        QVERIFY(dsd::seek(reader, 1000000)); // past the end
        QCOMPARE(readAll(reader), QByteArray());
    }

    testing::DffSpec dff;
    dff.interleaved = expected;
    const QString dffPath = write(QStringLiteral("seek.dff"), testing::makeDff(dff));
    for (const bool readAhead : {false, true}) {
        dsd::FileReader reader;
        reader.useReadAhead = readAhead;
        QVERIFY(dsd::openFile(reader, dffPath));
        // DFF data is interleaved byte by byte, so a seek rounds down to a whole byte pair: 10001
        // becomes 10000.
        QVERIFY(dsd::seek(reader, 10001));
        QCOMPARE(reader.position, quint64(10000)); // one byte earlier
        QVERIFY(readAll(reader) == expected.mid(10000));
        // A target past the end is clamped to the stream size.
        QVERIFY(dsd::seek(reader, quint64(expected.size()) + 10));
        QCOMPARE(reader.position, quint64(expected.size()));
        QCOMPARE(readAll(reader), QByteArray());
    }

    // A reader that was never opened refuses to seek and reads nothing.
    dsd::FileReader closed;
    QVERIFY(!dsd::seek(closed, 0));
    unsigned char byte = 0;
    QCOMPARE(dsd::read(closed, &byte, 1), 0);
}

void TestDsdFile::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");

    testing::DsfSpec dsf;
    dsf.left = m_left.left(3000);
    dsf.right = m_right.left(3000);
    const QByteArray goodDsf = testing::makeDsf(dsf);
    // Offsets in the written DSF: header chunk 0..27, fmt 28..79, data at 80.
    const auto patchedDsf = [&](qint64 at, quint64 value, int width) {
        QByteArray bytes = goodDsf;
        testing::patchLe(bytes, at, value, width);
        return bytes;
    };

    QTest::addRow("too short") << goodDsf.left(63) << QStringLiteral("the file is too short to be a DSD file");
    QTest::addRow("neither format") << QByteArray("RIFF").append(goodDsf.mid(4))
                                    << QStringLiteral("not a DSF or DFF file");
    // A header size of 8 is below its own 12-byte header and gets the same message as a size past
    // the file.
    QTest::addRow("dsf header under 12") << patchedDsf(4, 8, 8)
                                         << QStringLiteral("the DSD header claims more than the file holds");
    QTest::addRow("dsf header past the file") << patchedDsf(4, 1u << 30, 8)
                                              << QStringLiteral("the DSD header claims more than the file holds");
    QTest::addRow("dsf chunk under its header") << patchedDsf(32, 4, 8)
                                                << QStringLiteral("a chunk shorter than its own header");
    QTest::addRow("dsf fmt too short") << patchedDsf(32, 40, 8) << QStringLiteral("the fmt chunk is too short");
    QTest::addRow("dsf data past the end") << patchedDsf(84, 1u << 30, 8)
                                           << QStringLiteral("a chunk runs past the end of the file");
    // A size near 2^64 would wrap when added to the chunk's offset; it must still be refused as
    // running past the end.
    QTest::addRow("dsf data size that would wrap") << patchedDsf(84, 0xFFFFFFFFFFFFFFF0ull, 8)
                                                   << QStringLiteral("a chunk runs past the end of the file");
    QTest::addRow("dsf six channels") << patchedDsf(52, 6, 4) << QStringLiteral("not stereo");
    QTest::addRow("dsf block size 8192") << patchedDsf(72, 8192, 4)
                                         << QStringLiteral("block size 8192 is outside 1..4096");
    QTest::addRow("dsf rate zero") << patchedDsf(56, 0, 4) << QStringLiteral("the sample rate is zero");
    QTest::addRow("dsf without fmt") << QByteArray(goodDsf).replace(28, 4, "fmtx")
                                     << QStringLiteral("no fmt or no data chunk");
    // A data size of 12 covers only the chunk's own header, so no sample bytes remain.
    QTest::addRow("dsf empty data") << patchedDsf(84, 12, 8).left(92) + QByteArray(64, '\0')
                                    << QStringLiteral("the data chunk is empty");
    testing::DsfSpec many = dsf;
    // 70 junk chunks go past the limit of 64 chunks.
    many.junkChunksBeforeFmt = 70;
    QTest::addRow("dsf with 70 chunks") << testing::makeDsf(many) << QStringLiteral("more than 64 chunks, a damaged file");

    testing::DffSpec dff;
    dff.interleaved = testing::interleave(m_left.left(3000), m_right.left(3000));
    const QByteArray goodDff = testing::makeDff(dff);
    const auto dffWith = [&](auto change) {
        testing::DffSpec spec = dff;
        change(spec);
        return testing::makeDff(spec);
    };
    QByteArray formTooBig = goodDff;
    // The FRM8 size field excludes its 12-byte header, so the whole file's size claims 12 bytes
    // more than the file holds.
    testing::patchBe(formTooBig, 4, quint64(goodDff.size()), 8);
    QTest::addRow("dff form past the file") << formTooBig << QStringLiteral("the FRM8 header claims more than the file holds");
    QTest::addRow("dff not a DSD form") << dffWith([](testing::DffSpec &s) { s.formType = "AIFF"; })
                                        << QStringLiteral("not a DSD form (DSDIFF)");
    // The DSD chunk is last: its size field sits 8 + 4 bytes before its data.
    QByteArray dsdHuge = goodDff;
    testing::patchBe(dsdHuge, goodDff.size() - dff.interleaved.size() - 8, 0xFFFFFFFFFFFFFFF0ull, 8);
    QTest::addRow("dff chunk size that would wrap") << dsdHuge << QStringLiteral("a chunk runs past the end of the file");
    // PROP sits after FRM8 (16 bytes) and FVER (16 bytes): its size at 36, its first property's size at 52.
    QByteArray propShort = goodDff;
    // A PROP size of 2 bytes is refused as too short.
    testing::patchBe(propShort, 36, 2, 8);
    QTest::addRow("dff PROP too short") << propShort << QStringLiteral("the PROP chunk is too short");
    QByteArray propertyLong = goodDff;
    // A size of 1000 for the first property runs past its PROP chunk.
    testing::patchBe(propertyLong, 52, 1000, 8);
    QTest::addRow("dff property past PROP") << propertyLong
                                            << QStringLiteral("a property runs past the end of its PROP chunk");
    QTest::addRow("dff without DSD chunk") << dffWith([](testing::DffSpec &s) { s.dropDsdChunk = true; })
                                           << QStringLiteral("no PROP or no DSD chunk");
    // A missing CMPR property gets the same message as DST compression.
    QTest::addRow("dff without CMPR") << dffWith([](testing::DffSpec &s) { s.compression.clear(); })
                                      << QStringLiteral("DST-compressed DFF (only uncompressed plays natively)");
    QTest::addRow("dff DST") << dffWith([](testing::DffSpec &s) { s.compression = "DST "; })
                             << QStringLiteral("DST-compressed DFF (only uncompressed plays natively)");
    QTest::addRow("dff six channels") << dffWith([](testing::DffSpec &s) { s.channels = 6; })
                                      << QStringLiteral("not stereo");
    QTest::addRow("dff rate zero") << dffWith([](testing::DffSpec &s) { s.rate = 0; })
                                   << QStringLiteral("the sample rate is zero");
    QTest::addRow("dff empty DSD chunk") << dffWith([](testing::DffSpec &s) { s.interleaved.clear(); })
                                         << QStringLiteral("the data chunk is empty");
    QTest::addRow("dff with 70 chunks") << dffWith([](testing::DffSpec &s) { s.junkChunks = 70; })
                                        << QStringLiteral("more than 64 chunks, a damaged file");
}

void TestDsdFile::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    const QString path = write(QStringLiteral("refused.bin"), file);
    QVERIFY(!path.isEmpty());
    dsd::FileReader reader;
    QVERIFY(!dsd::openFile(reader, path));
    QCOMPARE(QString::fromStdString(reader.error), error);
    // A refused open leaves the reader without a file and without a read-ahead reader, and reads
    // give 0.
    QCOMPARE(reader.file, nullptr);
    QVERIFY(!reader.reader);
    unsigned char byte = 0;
    QCOMPARE(dsd::read(reader, &byte, 1), 0);
}

void TestDsdFile::closeKeepsCallerSettings()
{
    dsd::FileReader reader;
    // The refusal here happens before any file is open, and the same reader is reused below.
    QVERIFY(!dsd::openFile(reader, m_dir.filePath(QStringLiteral("missing.dsf"))));
    QCOMPARE(QString::fromStdString(reader.error), QStringLiteral("the file could not be opened"));

    testing::DsfSpec spec;
    spec.left = m_left.left(100);
    spec.right = m_right.left(100);
    const QString path = write(QStringLiteral("close.dsf"), testing::makeDsf(spec));
    reader.useReadAhead = false;
    bool asked = false;
    // The predicate only has to survive closeFile; whether it is called is not checked.
    reader.stopPredicate = [&](qint64) { return asked = true; };
    QVERIFY(dsd::openFile(reader, path));
    QVERIFY(reader.error.empty()); // cleared by a successful open
    // closeFile resets what came from the file (file, rate, stream size) and keeps what the caller
    // set: useReadAhead, stopPredicate and channels.
    dsd::closeFile(reader);
    QCOMPARE(reader.file, nullptr);
    QCOMPARE(reader.sampleRate, quint32(0));
    QCOMPARE(reader.streamBytes, quint64(0));
    QCOMPARE(reader.channels, quint32(2));
    QVERIFY(!reader.useReadAhead);
    QVERIFY(bool(reader.stopPredicate));

    // Opening again on the same reader after a refusal works.
    QVERIFY(dsd::openFile(reader, path));
    // 100 bytes per channel × 2 channels = 200.
    QCOMPARE(readAll(reader).size(), 200);
}

void TestDsdFile::numbersAtOffsets()
{
    // 11 bytes, at offsets 0 to 10.
    const QString path = write(QStringLiteral("numbers.bin"), QByteArray::fromHex("0001020304050607080910"));
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    QVERIFY(file);
    // Offset 1 reads bytes 01 to 08; the big-endian and little-endian readings are mirror images.
    QCOMPARE(dsd::readBigEndian64(file, 1), quint64(0x0102030405060708ull));
    QCOMPARE(dsd::readLittleEndian64(file, 1), quint64(0x0807060504030201ull));
    // From offset 4 only 7 bytes remain of the 8 needed, so the short read gives 0.
    QCOMPARE(dsd::readBigEndian64(file, 4), quint64(0)); // short read
    // A negative offset also gives 0.
    QCOMPARE(dsd::readBigEndian64(file, -1), quint64(0));
    std::fclose(file);
}

QTEST_GUILESS_MAIN(TestDsdFile)
#include "tst_dsdfile.moc"
