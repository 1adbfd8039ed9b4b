/*
 * Checks the address strings that point FFmpeg at byte ranges inside an image file or at DVD-Audio
 * LPCM data. spanAddress turns one span into a subfile address and several spans into a concat of
 * subfile addresses. formatDvdaLpcmAddress and readDvdaLpcmAddress write and parse the dvdalpcm:
 * form, and the is… predicates tell these forms apart. Table-driven slots pair each input with the
 * exact string or refusal expected. The last two slots hand real files to FFmpeg through
 * openInput, to show that the addresses decode and that the protocols allowed depend on the
 * InputOrigin given.
 */
#include "tests/sources/corehelpers.h"
#include "tests/sources/dsd/dsdwriter.h"
#include "sources/addresses.h"
#include "sources/input.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A mono 16-bit WAVE file at 8000 Hz holding the given samples.
QByteArray wave(const QByteArray &pcm)
{
    QByteArray out("RIFF");
    // The RIFF size counts every byte after this field: "WAVE" (4), the whole format chunk (8 +
    // 16) and the data chunk header (8). That is 36 plus the samples.
    testing::putLe(out, quint64(36 + pcm.size()), 4);
    out.append("WAVEfmt ");
    testing::putLe(out, 16, 4);
    // Format chunk fields in order: PCM format 1, one channel, 8000 Hz, byte rate 16000 (8000
    // samples × 2 bytes), block align 2 and 16 bits per sample.
    testing::putLe(out, 1, 2);
    testing::putLe(out, 1, 2);
    testing::putLe(out, 8000, 4);
    testing::putLe(out, 16000, 4);
    testing::putLe(out, 2, 2);
    testing::putLe(out, 16, 2);
    out.append("data");
    testing::putLe(out, quint64(pcm.size()), 4);
    return out + pcm;
}

// Decodes what FFmpeg finds at source; empty when it cannot be opened.
QByteArray decodeSource(const QString &source, quenlet::InputOrigin origin)
{
    // A negative result from openInput, for example when a protocol is not allowed for the origin,
    // gives an empty array. The whitelist checks compare against that empty array.
    AVFormatContext *raw = nullptr;
    if (quenlet::openInput(&raw, source, origin) < 0)
        return {};
    quenlet::ff::Input input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return {};
    QByteArray samples;
    // The return of decodeInto is ignored here, so a decode that stops early just yields fewer
    // bytes for the caller to compare.
    testing::decodeInto(input.get(), samples);
    return samples;
}

} // namespace

using quenlet::ByteSpan;

// Each *_data slot fills a table of named rows, and QTest runs the slot of the same name once per
// row.
class TestAddresses : public QObject
{
    Q_OBJECT

private slots:
    void spanAddress_data();
    void spanAddress();
    void dvdaRoundTrip_data();
    void dvdaRoundTrip();
    void dvdaReading_data();
    void dvdaReading();
    void dvdaWriterOrderAndEncoding();
    void recognisingForms();
    void ffmpegReadsTheAddresses_data();
    void ffmpegReadsTheAddresses();
    void whitelists();
};

void TestAddresses::spanAddress_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<ByteSpan>>("spans");
    QTest::addColumn<QString>("expected");

    // An empty span list yields an empty string, not the bare path.
    QTest::addRow("no spans") << QStringLiteral("x.iso") << QList<ByteSpan>{} << QString();
    // One span becomes a single subfile address whose end is start plus length: 1048576 + 4096 =
    // 1052672.
    QTest::addRow("one span") << QStringLiteral("D:/discs/a.iso") << QList<ByteSpan>{{1048576, 4096}}
                              << QStringLiteral("subfile,,start,1048576,end,1052672,,:D:/discs/a.iso");
    // Several spans are joined with | after concat:, one subfile entry per span.
    QTest::addRow("two spans") << QStringLiteral("x.iso") << QList<ByteSpan>{{0, 2048}, {4096, 2048}}
                               << QStringLiteral("concat:subfile,,start,0,end,2048,,:x.iso|"
                                                 "subfile,,start,4096,end,6144,,:x.iso");
    // Adjacent spans are not merged, and spans are not sorted; each keeps its own entry in the
    // order given.
    QTest::addRow("touching spans stay apart")
        << QStringLiteral("x.iso") << QList<ByteSpan>{{0, 2048}, {2048, 2048}}
        << QStringLiteral("concat:subfile,,start,0,end,2048,,:x.iso|subfile,,start,2048,end,4096,,:x.iso");
    QTest::addRow("unsorted spans keep their order")
        << QStringLiteral("x.iso") << QList<ByteSpan>{{4096, 10}, {0, 10}}
        << QStringLiteral("concat:subfile,,start,4096,end,4106,,:x.iso|subfile,,start,0,end,10,,:x.iso");
    // A | in the path is accepted with one span, since no concat list is built around it.
    QTest::addRow("one span of a path with a bar") << QStringLiteral("/m/a|b.iso") << QList<ByteSpan>{{5, 5}}
                                                   << QStringLiteral("subfile,,start,5,end,10,,:/m/a|b.iso");
    // With two spans the | would share the role of the concat separator, and the result is empty.
    QTest::addRow("two spans of a path with a bar")
        << QStringLiteral("/m/a|b.iso") << QList<ByteSpan>{{0, 1}, {2, 1}} << QString();
    // The path is copied verbatim after the options, with no escaping of %, of placeholders or of
    // ",,:".
    QTest::addRow("percent and placeholders in the path")
        << QStringLiteral("/m/%1 100%/%2,,:x.iso") << QList<ByteSpan>{{7, 3}}
        << QStringLiteral("subfile,,start,7,end,10,,:/m/%1 100%/%2,,:x.iso");
    QTest::addRow("non-ASCII path") << QStringLiteral("/m/Ψυχή/日本.iso") << QList<ByteSpan>{{0, 1}, {9, 1}}
                                    << QStringLiteral("concat:subfile,,start,0,end,1,,:/m/Ψυχή/日本.iso|"
                                                      "subfile,,start,9,end,10,,:/m/Ψυχή/日本.iso");
    // Offsets are signed: start -5 with length 2 gives end -3.
    QTest::addRow("negative offset written with a sign")
        << QStringLiteral("x") << QList<ByteSpan>{{-5, 2}} << QStringLiteral("subfile,,start,-5,end,-3,,:x");
    // 8589934592 is beyond 32 bits, so start and end must be carried and printed as 64-bit values.
    QTest::addRow("64-bit offsets") << QStringLiteral("x") << QList<ByteSpan>{{8589934592LL, 1}}
                                    << QStringLiteral("subfile,,start,8589934592,end,8589934593,,:x");
}

void TestAddresses::spanAddress()
{
    QFETCH(QString, path);
    QFETCH(QList<ByteSpan>, spans);
    QFETCH(QString, expected);
    QCOMPARE(quenlet::spanAddress(path, spans), expected);
}

void TestAddresses::dvdaRoundTrip_data()
{
    // Each image path holds characters the dvdalpcm form or a concat list uses as separators, or
    // percent signs, backslashes, blanks or non-ASCII text. The last row has only characters that
    // need no escaping.
    QTest::addColumn<QString>("image");
    QTest::addRow("plain") << QStringLiteral("/music/discs/A.iso");
    QTest::addRow("separators") << QStringLiteral("/m/a;b=c,d|e%f:g\\h i.iso");
    QTest::addRow("placeholder lookalikes") << QStringLiteral("/m/%1%2%7/x%25.iso");
    QTest::addRow("non-ASCII") << QStringLiteral("/m/Σύνθεση/Δίσκος 1/Ωδή €.iso");
    QTest::addRow("windows shape") << QStringLiteral("D:\\discs\\a b.iso");
    QTest::addRow("unreserved only") << QStringLiteral("Az09-._~");
}

void TestAddresses::dvdaRoundTrip()
{
    QFETCH(QString, image);
    // These values keep t0 ≤ s ≤ z and f0 ≠ f1, orders that dvdaReading shows the reader refusing
    // when broken.
    quenlet::DvdaLpcmFields fields;
    fields.t0 = 1000;
    fields.s = 1200;
    fields.z = 90000;
    fields.f0 = 96000;
    fields.f1 = 960000;
    fields.set = {{32768, 1073741824}, {1073774592, 500000}};
    fields.image = image;
    const QString address = quenlet::formatDvdaLpcmAddress(fields);
    // img is written last, so everything after ";img=" is the encoded image. Each of its
    // characters must be ASCII and free of ;, =, , and /, so the address splits unambiguously.
    const QString encoded = address.mid(address.indexOf(QLatin1String(";img=")) + 5);
    for (const QChar c : encoded)
        QVERIFY2(c.unicode() < 128 && c != u';' && c != u'=' && c != u',' && c != u'/', qPrintable(address));

    quenlet::DvdaLpcmFields back;
    // readDvdaLpcmAddress returns an empty string on acceptance and a refusal sentence otherwise.
    QCOMPARE(quenlet::readDvdaLpcmAddress(address, &back), QString());
    QCOMPARE(back.image, image);
    QCOMPARE(back.t0, fields.t0);
    QCOMPARE(back.s, fields.s);
    QCOMPARE(back.z, fields.z);
    QCOMPARE(back.f0, fields.f0);
    QCOMPARE(back.f1, fields.f1);
    QCOMPARE(back.set, fields.set);
}

void TestAddresses::dvdaReading_data()
{
    // The sentence shared by well-formed addresses whose fields are inconsistent or incomplete.
    // Only a wrong scheme gets a sentence of its own.
    const QString bad = QStringLiteral("the DVD-Audio image could not be opened");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QList<ByteSpan>>("set");
    QTest::addColumn<qint64>("t0");

    // The scheme is matched case-sensitively.
    QTest::addRow("capital scheme") << QStringLiteral("DVDALPCM:t0=1;s=1;z=1;f0=0;f1=1;set=0:2048;img=x")
                                    << QStringLiteral("not a DVD-Audio LPCM address") << QList<ByteSpan>{} << qint64(0);
    QTest::addRow("f0 equals f1") << QStringLiteral("dvdalpcm:t0=1;s=1;z=1;f0=5;f1=5;set=0:2048;img=x") << bad
                                  << QList<ByteSpan>{} << qint64(0);
    QTest::addRow("s below t0") << QStringLiteral("dvdalpcm:t0=2;s=1;z=3;f0=0;f1=1;set=0:2048;img=x") << bad
                                << QList<ByteSpan>{} << qint64(0);
    QTest::addRow("z below s") << QStringLiteral("dvdalpcm:t0=1;s=3;z=2;f0=0;f1=1;set=0:2048;img=x") << bad
                               << QList<ByteSpan>{} << qint64(0);
    // A missing set is refused like an inconsistent one.
    QTest::addRow("no set") << QStringLiteral("dvdalpcm:t0=1;s=1;z=1;f0=0;f1=1;img=x") << bad << QList<ByteSpan>{}
                            << qint64(0);
    // Empty parts between semicolons and between commas are skipped, trailing comma included.
    QTest::addRow("empty parts and trailing comma")
        << QStringLiteral("dvdalpcm:t0=1;;s=1;z=1;f0=0;f1=1;set=100:2048,,200:4096,;img=x") << QString()
        << QList<ByteSpan>{{100, 2048}, {200, 4096}} << qint64(1);
    // A set entry with no colon is an offset with length 0. With t0 absent it stays 0, so s = z =
    // 0 passes the ordering checks.
    QTest::addRow("set part without colon") << QStringLiteral("dvdalpcm:s=0;z=0;f0=0;f1=1;set=300;img=x")
                                            << QString() << QList<ByteSpan>{{300, 0}} << qint64(0);
    // A value with trailing junk is not read in part: 12abc gives 0, not 12, and causes no
    // refusal.
    QTest::addRow("unreadable t0 counts as 0")
        << QStringLiteral("dvdalpcm:t0=12abc;s=0;z=0;f0=0;f1=1;set=1:2;img=x") << QString()
        << QList<ByteSpan>{{1, 2}} << qint64(0);
    // Parts are applied left to right, so the later t0 and the later set replace the earlier ones
    // rather than adding to them. The unknown key q is ignored.
    QTest::addRow("last of a repeated key wins, unknown keys ignored")
        << QStringLiteral("dvdalpcm:t0=9;t0=4;s=4;z=4;q=1;f0=0;f1=1;set=9:9;set=1:1;img=x") << QString()
        << QList<ByteSpan>{{1, 1}} << qint64(4);
}

void TestAddresses::dvdaReading()
{
    QFETCH(QString, address);
    QFETCH(QString, refusal);
    quenlet::DvdaLpcmFields fields;
    QCOMPARE(quenlet::readDvdaLpcmAddress(address, &fields), refusal);
    // Expected fields are fetched only for accepted rows; refused rows leave their set and t0
    // columns unused.
    if (refusal.isEmpty()) {
        QFETCH(QList<ByteSpan>, set);
        QFETCH(qint64, t0);
        QCOMPARE(fields.set, set);
        QCOMPARE(fields.t0, t0);
        QCOMPARE(fields.image, QStringLiteral("x"));
    }
}

void TestAddresses::dvdaWriterOrderAndEncoding()
{
    quenlet::DvdaLpcmFields fields;
    fields.t0 = 1;
    fields.s = 2;
    fields.z = 3;
    fields.f0 = 4;
    fields.f1 = 5;
    fields.set = {{6, 7}, {8, 9}};
    fields.image = QStringLiteral("/a b/é;.iso");
    // Keys come out in the fixed order t0, s, z, f0, f1, set, img. Spans are written offset:length
    // joined by commas. The image is percent-encoded from UTF-8, so / becomes %2F, a blank %20 and
    // ; %3B.
    QCOMPARE(quenlet::formatDvdaLpcmAddress(fields),
             QStringLiteral("dvdalpcm:t0=1;s=2;z=3;f0=4;f1=5;set=6:7,8:9;img=%2Fa%20b%2F%C3%A9%3B.iso"));

    // A value may itself hold "=": it is everything after the first one.
    quenlet::DvdaLpcmFields back;
    QCOMPARE(quenlet::readDvdaLpcmAddress(QStringLiteral("dvdalpcm:f1=1;set=0:1;img=a=b"), &back), QString());
    QCOMPARE(back.image, QStringLiteral("a=b"));
}

void TestAddresses::recognisingForms()
{
    // Recognition is a case-sensitive prefix test with no trimming, so capitals or a leading blank
    // fail.
    QVERIFY(quenlet::isDvdaLpcmAddress(QStringLiteral("dvdalpcm:t0=1")));
    QVERIFY(!quenlet::isDvdaLpcmAddress(QStringLiteral("DVDALPCM:t0=1")));
    QVERIFY(!quenlet::isDvdaLpcmAddress(QStringLiteral(" dvdalpcm:")));
    // Both a bare subfile address and a concat: list count as protocol addresses. A path that only
    // contains "subfile" further in does not.
    QVERIFY(quenlet::isProtocolAddress(QStringLiteral("subfile,,start,0,end,1,,:x")));
    QVERIFY(quenlet::isProtocolAddress(QStringLiteral("concat:subfile,,start,0,end,1,,:x")));
    QVERIFY(!quenlet::isProtocolAddress(QStringLiteral("Concat:x")));
    QVERIFY(!quenlet::isProtocolAddress(QStringLiteral("/music/subfile,x")));
}

void TestAddresses::ffmpegReadsTheAddresses_data()
{
    QTest::addColumn<QString>("folder");
    // Folder names that imitate address syntax, so a path copied verbatim into an address must not
    // be read as options or separators.
    QTest::addRow("plain") << QStringLiteral("discs");
    QTest::addRow("blanks and commas") << QStringLiteral("a b, c,,d");
    QTest::addRow("protocol lookalikes") << QStringLiteral("subfile,,start,0,end,1,,:concat:x");
    QTest::addRow("percent and placeholders") << QStringLiteral("100% %1 %2");
    QTest::addRow("separators of the LPCM form") << QStringLiteral("a;b=c");
    QTest::addRow("non-ASCII") << QStringLiteral("Σύνθεση – 日本");
}

void TestAddresses::ffmpegReadsTheAddresses()
{
    QFETCH(QString, folder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(folder));
    // The file name adds a colon and a blank to every row's path.
    const QString image = dir.filePath(folder + QStringLiteral("/disc: one.img"));

    // A WAVE file inside an image, once whole and once cut in two with other bytes between.
    const QByteArray pcm = testing::patternBytes(0, 16000);
    // 16000 bytes of samples is one second of 16-bit mono at 8000 Hz.
    const QByteArray track = wave(pcm);
    // Image layout: 12345 filler bytes, a whole WAVE copy and 3000 'j' bytes. Then comes a second
    // copy split after its first 100 bytes by 777 'k' bytes.
    QByteArray bytes = testing::patternBytes(5, 12345) + track + QByteArray(3000, 'j');
    bytes += track.left(100) + QByteArray(777, 'k') + track.mid(100);
    QVERIFY(testing::writeFile(image, bytes));
    // The second copy starts after the filler, the first copy and the 3000-byte gap.
    const qint64 secondCopy = 12345 + track.size() + 3000;

    const QString one = quenlet::spanAddress(image, {{12345, track.size()}});
    QCOMPARE(decodeSource(one, quenlet::InputOrigin::BuiltByProgram), pcm);
    // The two spans step over the 777-byte gap: 100 bytes at secondCopy, then the rest from 100 +
    // 777 bytes further on. Concat rejoins them into the original WAVE stream.
    const QString two = quenlet::spanAddress(image, {{secondCopy, 100}, {secondCopy + 100 + 777, track.size() - 100}});
    QVERIFY(two.startsWith(QLatin1String("concat:")));
    QCOMPARE(decodeSource(two, quenlet::InputOrigin::BuiltByProgram), pcm);

    // The image opened as a plain path is just bytes (no protocol is read out of the name).
    const QString plain = dir.filePath(folder + QStringLiteral("/track.wav"));
    QVERIFY(testing::writeFile(plain, track));
    // Opened as a plain path, a folder named like a protocol is just part of the file name.
    QCOMPARE(decodeSource(plain, quenlet::InputOrigin::PlainPath), pcm);
}

void TestAddresses::whitelists()
{
    using quenlet::InputOrigin;
    // A plain path only gets file, even when the string looks like a subfile address.
    QCOMPARE(quenlet::protocolWhitelistFor(QStringLiteral("/m/a.flac"), InputOrigin::PlainPath), QStringLiteral("file"));
    QCOMPARE(quenlet::protocolWhitelistFor(QStringLiteral("subfile,,start,0,end,1,,:/x"), InputOrigin::PlainPath),
             QStringLiteral("file"));
    // A program-built address gets the protocols its prefixes name, outermost first, with file
    // last.
    QCOMPARE(quenlet::protocolWhitelistFor(QStringLiteral("subfile,,start,0,end,1,,:/x"), InputOrigin::BuiltByProgram),
             QStringLiteral("subfile,file"));
    QCOMPARE(quenlet::protocolWhitelistFor(QStringLiteral("concat:subfile,,start,0,end,1,,:/x"),
                                           InputOrigin::BuiltByProgram),
             QStringLiteral("concat,subfile,file"));
    // A URL built by the program still gets only file, so no network protocol is opened.
    QCOMPARE(quenlet::protocolWhitelistFor(QStringLiteral("http://example.invalid/a.flac"), InputOrigin::BuiltByProgram),
             QStringLiteral("file"));

    // What a whitelist keeps out fails at once, without touching the network.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.wav"));
    QVERIFY(testing::writeFile(file, wave(testing::patternBytes(0, 400))));
    // The span 0 to 444 covers the 44-byte header and all 400 sample bytes, the whole file.
    const QString span = quenlet::spanAddress(file, {{0, 444}});
    // From a plain path the subfile protocol is not allowed, so nothing decodes. Built by the
    // program, the same address decodes all 400 bytes.
    QCOMPARE(decodeSource(span, InputOrigin::PlainPath), QByteArray());
    QCOMPARE(decodeSource(span, InputOrigin::BuiltByProgram), testing::patternBytes(0, 400));
    QCOMPARE(decodeSource(QStringLiteral("concat:") + span + u'|' + span, InputOrigin::PlainPath), QByteArray());
    // Neither an http URL from the program nor pipe from a plain path yields anything.
    QCOMPARE(decodeSource(QStringLiteral("http://127.0.0.1:9/a.wav"), InputOrigin::BuiltByProgram), QByteArray());
    QCOMPARE(decodeSource(QStringLiteral("pipe:0"), InputOrigin::PlainPath), QByteArray());
}

// Supplies main with a QCoreApplication. The .moc include carries the Q_OBJECT metadata that lets
// QTest find the private slots.
QTEST_GUILESS_MAIN(TestAddresses)
#include "tst_addresses.moc"
