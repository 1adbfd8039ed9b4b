// The video-zone reader on a DVD-Video that outside tools made, judged by an outside reader: FFmpeg
// encodes the programme streams, dvdauthor authors the disc, genisoimage writes the image, and
// lsdvd (libdvdread) says what the image holds. Our soundtracks must match lsdvd's audio streams
// (MPEG audio left out, as the reader leaves it out), lengths and chapters, title set by title set.

#include "sources/dvd/dvdaudio.h"
#include "sources/dvd/dvdvideo.h"
#include "sources/dvd/iso9660.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using dvdaudio::Title;

namespace {

// One audio entry of an lsdvd track, filled child element by child element in `parseLsdvd`. A
// field whose element lsdvd leaves out keeps its default, so a missing frequency compares as rate
// 0.
struct Stream
{
    int index = 0; // 1-based, as lsdvd numbers them
    // lsdvd's own text, such as "ac3", "lpcm" or "dts". Only these three keys of `kFormats` count
    // as usable streams.
    QString format;
    int rate = 0;
    int channels = 0;
    // Text such as "16bit", compared with the reader's `bits` followed by "bit".
    QString quantization;
};

// What lsdvd says of one title set: its titles' streams (the same in every title of a set), the
// sum of its titles' lengths and chapters, and how many titles it has.
struct LsdvdSet
{
    // Assigned, not appended, for each track, so the set keeps the stream list of its last track.
    QList<Stream> streams;
    // Sum of the tracks' length elements in seconds, with fractions kept.
    double seconds = 0;
    int chapters = 0;
    // Also sets the length tolerance: one second per title.
    int titles = 0;
};

// Runs a tool in dir with a private HOME; false with its error output on failure.
bool run(const QString &dir, const QString &program, const QStringList &arguments, QByteArray *out = nullptr,
         const QStringList &extraEnvironment = {})
{
    QProcess process;
    process.setWorkingDirectory(dir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir);
    // Each extra entry is "NAME=value", split at the first '='. Section 1 onward keeps any later
    // '=' inside the value.
    for (const QString &pair : extraEnvironment)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Waits at most three minutes. A timeout, a crash or a nonzero exit all fail, and only the
    // last 2000 bytes of standard error are shown.
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << "failed:" << process.readAllStandardError().right(2000);
        return false;
    }
    // Standard output is read once the tool has finished; with a null `out` it is dropped.
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// Walks the XML with a stack of open element names, so a child is recognised by its parent.
// Per-track length, vts, chapters and streams are gathered, then added to `sets[vts]` when the
// track closes. For example, two tracks of vts 2 lasting 9.0 s each give seconds 18, titles 2. A
// track without a vts, or with vts 0, is dropped.
QMap<int, LsdvdSet> parseLsdvd(const QByteArray &xml)
{
    QMap<int, LsdvdSet> sets;
    QXmlStreamReader reader(xml);
    // lsdvd's nesting: lsdvd > track > (length, vts, audio > fields, chapter, cell, ...).
    QStringList open;
    int vts = 0;
    double length = 0;
    int chapters = 0;
    QList<Stream> streams;
    Stream stream;
    while (!reader.atEnd()) {
        reader.readNext();
        const QString name = reader.name().toString();
        if (reader.isStartElement()) {
            // The innermost open element. Elements read with `readElementText` are never pushed,
            // so this is always a real ancestor.
            const QString parent = open.isEmpty() ? QString() : open.last();
            // A new track resets all per-track state, so nothing carries over from the previous
            // track.
            if (name == QLatin1String("track")) {
                vts = 0;
                length = 0;
                chapters = 0;
                streams.clear();
            } else if (parent == QLatin1String("track") && name == QLatin1String("length")) {
                // `readElementText` consumes the end tag as well. The `continue` skips the push,
                // which would otherwise leave a name on the stack that no end element ever pops.
                length = reader.readElementText().toDouble();
                continue;
            } else if (parent == QLatin1String("track") && name == QLatin1String("vts")) {
                vts = reader.readElementText().toInt();
                continue;
            } else if (parent == QLatin1String("track") && name == QLatin1String("chapter")) {
                // A chapter is counted and pushed, so its own children see "chapter" as their
                // parent and are ignored.
                ++chapters;
            } else if (parent == QLatin1String("track") && name == QLatin1String("audio")) {
                // Pushed below, so the audio's children see "audio" as their parent.
                stream = Stream();
            } else if (parent == QLatin1String("audio")) {
                // Every child of audio is read as text, known or not, so none of them is pushed.
                const QString text = reader.readElementText().trimmed();
                if (name == QLatin1String("ix"))
                    stream.index = text.toInt();
                else if (name == QLatin1String("format"))
                    stream.format = text;
                else if (name == QLatin1String("frequency"))
                    stream.rate = text.toInt();
                else if (name == QLatin1String("channels"))
                    stream.channels = text.toInt();
                else if (name == QLatin1String("quantization"))
                    stream.quantization = text;
                continue;
            }
            open.append(name);
        } else if (reader.isEndElement() && !open.isEmpty()) {
            // Pops on every end element; `open` mirrors only the pushed elements.
            open.removeLast();
            if (name == QLatin1String("audio"))
                streams.append(stream);
            // Only tracks with a title set number above 0 are counted; `sets[vts]` creates the
            // entry on first use.
            if (name == QLatin1String("track") && vts > 0) {
                LsdvdSet &set = sets[vts];
                set.streams = streams;
                set.seconds += length;
                set.chapters += chapters;
                ++set.titles;
            }
        }
    }
    // The sets parsed so far are still returned; the caller's count checks catch a listing that
    // was cut short.
    if (reader.hasError())
        qWarning().noquote() << "lsdvd's XML:" << reader.errorString();
    return sets;
}

} // namespace

// `initTestCase` builds one disc image and parses lsdvd's view of it once. Both tests then reopen
// that image and compare the reader's titles against it.
class TstDvdVideoOracle final : public QObject
{
    Q_OBJECT

private:
    // `image_` lives inside this directory, so the directory must outlast every test.
    QTemporaryDir dir_;
    QString image_;
    QMap<int, LsdvdSet> lsdvd_;

private slots:
    void initTestCase();
    void soundtracksMatchLsdvd();
    void chapterSpansCoverTheTitleVobs();
};

// Two title sets: the first one title of three chapters with AC-3, MPEG audio and 16-bit LPCM; the
// second two titles (two chapters, then one) with 5.1 AC-3, 24-bit LPCM and DTS.
void TstDvdVideoOracle::initTestCase()
{
    // A `QSKIP` in `initTestCase` skips every test of the class when any of the four tools is
    // missing.
    for (const char *tool : {"ffmpeg", "dvdauthor", "genisoimage", "lsdvd"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
    }
    QVERIFY(dir_.isValid());
    const QString dir = dir_.path();
    // Each call adds one lavfi input. Inputs are numbered in call order: 0 is the picture, 1 to 3
    // are the tones, and the `-map` lists rely on that.
    auto tone = [](int hz, int seconds) {
        return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(hz).arg(seconds)};
    };
    // PAL frame size and rate, to match the pal-dvd target and the `VIDEO_FORMAT` given to
    // dvdauthor.
    auto picture = [](int seconds) {
        return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=720x576:rate=25:duration=%1").arg(seconds)};
    };
    const QStringList common = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                QStringLiteral("-y")};
    // The video bitrate is cut to 300 kbit/s on top of the pal-dvd target.
    const QStringList dvdTarget = {QStringLiteral("-target"), QStringLiteral("pal-dvd"), QStringLiteral("-b:v"),
                                   QStringLiteral("300k")};
    // Output audio streams 0, 1 and 2 come from inputs 1, 2 and 3: stereo AC-3, `pcm_dvd`, and MP2
    // at 192 kbit/s. The `:a:N` options index output audio streams.
    QVERIFY(run(dir, QStringLiteral("ffmpeg"),
                common + picture(12) + tone(440, 12) + tone(660, 12) + tone(880, 12)
                    + QStringList{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                                  QStringLiteral("1:a"), QStringLiteral("-map"), QStringLiteral("2:a"),
                                  QStringLiteral("-map"), QStringLiteral("3:a")}
                    + dvdTarget
                    + QStringList{QStringLiteral("-c:a:0"), QStringLiteral("ac3"), QStringLiteral("-ac:a:0"),
                                  QStringLiteral("2"), QStringLiteral("-c:a:1"), QStringLiteral("pcm_dvd"),
                                  QStringLiteral("-c:a:2"), QStringLiteral("mp2"), QStringLiteral("-b:a:2"),
                                  QStringLiteral("192k"), QStringLiteral("first.mpg")}));
    // 6-channel AC-3, then `pcm_dvd` with s32 samples, then DTS. `-strict -2` lets ffmpeg use its
    // experimental dca encoder.
    QVERIFY(run(dir, QStringLiteral("ffmpeg"),
                common + picture(9) + tone(440, 9) + tone(500, 9) + tone(300, 9)
                    + QStringList{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                                  QStringLiteral("1:a"), QStringLiteral("-map"), QStringLiteral("2:a"),
                                  QStringLiteral("-map"), QStringLiteral("3:a")}
                    + dvdTarget
                    + QStringList{QStringLiteral("-c:a:0"), QStringLiteral("ac3"), QStringLiteral("-ac:a:0"),
                                  QStringLiteral("6"), QStringLiteral("-c:a:1"), QStringLiteral("pcm_dvd"),
                                  QStringLiteral("-sample_fmt:a:1"), QStringLiteral("s32"),
                                  QStringLiteral("-ac:a:1"), QStringLiteral("2"), QStringLiteral("-strict"),
                                  QStringLiteral("-2"), QStringLiteral("-c:a:2"), QStringLiteral("dca"),
                                  QStringLiteral("-ac:a:2"), QStringLiteral("2"), QStringLiteral("-b:a:2"),
                                  QStringLiteral("768k"), QStringLiteral("second.mpg")}));

    QFile xml(dir_.filePath(QStringLiteral("disc.xml")));
    QVERIFY(xml.open(QIODevice::WriteOnly));
    // Set 1 gets chapters at 0, 4 and 8 s of the 12 s file. Set 2 plays the 9 s file twice, with
    // two chapters and then one, so lsdvd should sum 3 chapters and about 18 s over 2 titles.
    xml.write("<dvdauthor dest=\"DVD\">\n"
              "  <vmgm />\n"
              "  <titleset><titles>\n"
              "    <pgc><vob file=\"first.mpg\" chapters=\"0,0:04,0:08\"/></pgc>\n"
              "  </titles></titleset>\n"
              "  <titleset><titles>\n"
              "    <pgc><vob file=\"second.mpg\" chapters=\"0,0:03\"/></pgc>\n"
              "    <pgc><vob file=\"second.mpg\" chapters=\"0\"/></pgc>\n"
              "  </titles></titleset>\n"
              "</dvdauthor>\n");
    xml.close();
    // The environment gives dvdauthor the PAL video format.
    QVERIFY(run(dir, QStringLiteral("dvdauthor"), {QStringLiteral("-x"), QStringLiteral("disc.xml")}, nullptr,
                {QStringLiteral("VIDEO_FORMAT=PAL")}));
    image_ = dir_.filePath(QStringLiteral("disc.iso"));
    // Writes the DVD folder that dvdauthor made as an ISO image with the volume label "ORACLE".
    QVERIFY(run(dir, QStringLiteral("genisoimage"),
                {QStringLiteral("-quiet"), QStringLiteral("-dvd-video"), QStringLiteral("-V"), QStringLiteral("ORACLE"),
                 QStringLiteral("-o"), image_, QStringLiteral("DVD")}));

    QByteArray listing;
    // `-Ox` asks lsdvd for XML on standard output.
    QVERIFY(run(dir, QStringLiteral("lsdvd"), {QStringLiteral("-x"), QStringLiteral("-Ox"), image_},
                &listing));
    // libdvdread writes a notice about encrypted discs to the same output, ahead of the XML.
    const qsizetype xmlStart = listing.indexOf("<?xml");
    // No XML header in the output fails the setup.
    QVERIFY(xmlStart >= 0);
    lsdvd_ = parseLsdvd(listing.mid(xmlStart));
    // Checked here so that a parse that lost a set or a title fails before either test runs.
    QCOMPARE(lsdvd_.size(), 2);
    QCOMPARE(lsdvd_.value(2).titles, 2);
}

void TstDvdVideoOracle::soundtracksMatchLsdvd()
{
    QFile image(image_);
    QVERIFY(image.open(QIODevice::ReadOnly));
    // Each returned `Title` is one soundtrack; `number` is its title set.
    const QList<Title> ways = dvdaudio::readVideoZone(image);

    // Within a set, the titles keep the reader's order, which is compared index by index with
    // lsdvd's usable streams.
    QMap<int, QList<Title>> bySet;
    for (const Title &way : ways)
        bySet[way.number].append(way);
    // Both must name the same title sets, in the same ascending order.
    QCOMPARE(bySet.keys(), lsdvd_.keys());

    // Maps lsdvd's format names to the reader's. MPEG audio has no key, so it is filtered out
    // below.
    static const QMap<QString, QString> kFormats = {{QStringLiteral("ac3"), QStringLiteral("AC-3")},
                                                    {QStringLiteral("lpcm"), QStringLiteral("LPCM")},
                                                    {QStringLiteral("dts"), QStringLiteral("DTS")}};
    int lpcmSeen = 0;
    for (auto it = lsdvd_.cbegin(); it != lsdvd_.cend(); ++it) {
        const int set = it.key();
        const LsdvdSet &expected = it.value();
        QList<Stream> usable;
        for (const Stream &s : expected.streams) {
            if (kFormats.contains(s.format))
                usable.append(s);
        }
        const QList<Title> &ours = bySet.value(set);
        // One soundtrack per usable stream of the set.
        QCOMPARE(ours.size(), usable.size());
        // The first set's MPEG audio is listed by lsdvd and left out by the reader.
        QCOMPARE(expected.streams.size(), usable.size() + (set == 1 ? 1 : 0));
        for (qsizetype i = 0; i < ours.size(); ++i) {
            const Title &way = ours.at(i);
            const Stream &s = usable.at(i);
            const QString where = QStringLiteral("title set %1, stream %2").arg(set).arg(s.index);
            QVERIFY2(way.kind == 1, qPrintable(where));
            // lsdvd's ix starts at 1 and the reader's stream at 0. In set 1, ix 1 (AC-3) and ix 2
            // (LPCM) become streams 0 and 1, and the MP2 stream, ix 3, is skipped.
            QVERIFY2(way.stream == s.index - 1, qPrintable(where));
            QVERIFY2(way.format == kFormats.value(s.format), qPrintable(where + QLatin1String(": ") + way.format));
            QVERIFY2(way.rate == s.rate, qPrintable(where));
            QVERIFY2(way.channels == s.channels, qPrintable(where));
            if (s.format == QLatin1String("lpcm")) {
                ++lpcmSeen;
                QVERIFY2(way.lossless, qPrintable(where));
                // For example, a `bits` of 24 must read "24bit" in lsdvd's quantization.
                QVERIFY2(QString::number(way.bits) + QLatin1String("bit") == s.quantization, qPrintable(where));
            } else {
                // Only LPCM reports a bit depth; every other format must report 0.
                QVERIFY2(way.bits == 0, qPrintable(where));
            }
            // The reader counts whole seconds of each title; lsdvd shows the frames too.
            QVERIFY2(std::abs(double(way.lengthMs) - expected.seconds * 1000) < 1000.0 * expected.titles,
                     qPrintable(where + QStringLiteral(": %1 ms, lsdvd %2 s").arg(way.lengthMs).arg(expected.seconds)));
            // The reader's track count is the set's chapter sum: 3 for set 1 (one title of three)
            // and 3 for set 2 (two plus one).
            QVERIFY2(way.trackCount == expected.chapters, qPrintable(where));
        }
    }
    // One LPCM stream in each set, so exactly two are checked.
    QCOMPARE(lpcmSeen, 2);
}

// The chapters of the one-title set are spans of its title VOBs, back to back from the first byte
// of VTS_01_1.VOB to the last of the set's VOBs.
void TstDvdVideoOracle::chapterSpansCoverTheTitleVobs()
{
    QFile image(image_);
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QList<Title> ways = dvdaudio::readVideoZone(image);
    QVERIFY(!ways.isEmpty());
    // The reader must list title set 1 first.
    const Title &first = ways.first();
    QCOMPARE(first.number, 1);
    // Three spans, one for each chapter in the disc.xml chapters attribute of the first set.
    QCOMPARE(first.chapterSpans.size(), 3);

    qint64 vobStart = -1;
    qint64 vobEnd = -1;
    // Keeps the set's title VOBs, `VTS_01_1.VOB` and up, and skips `VTS_01_0.VOB`, the title set's
    // menu VOB.
    for (const quenlet::iso9660::Entry &e : quenlet::iso9660::filesInDirectory(image, QStringLiteral("VIDEO_TS"))) {
        if (!e.name.startsWith(QLatin1String("VTS_01_")) || !e.name.endsWith(QLatin1String(".VOB"))
            || e.name.startsWith(QLatin1String("VTS_01_0")))
            continue;
        // Byte offsets are sector times 2048. The start is the lowest VOB start and the end the
        // highest VOB end, whatever the order the directory lists them in.
        vobStart = vobStart < 0 ? e.sector * 2048 : std::min(vobStart, e.sector * 2048);
        vobEnd = std::max(vobEnd, e.sector * 2048 + e.size);
    }
    // Also fails when no title VOB was found, since `vobStart` then stays -1.
    QVERIFY(vobStart > 0);
    QCOMPARE(first.chapterSpans.first().offset, vobStart);
    // Each span must begin exactly where the one before it ends: no gap and no overlap.
    for (qsizetype i = 1; i < first.chapterSpans.size(); ++i) {
        const quenlet::ByteSpan &before = first.chapterSpans.at(i - 1);
        QCOMPARE(first.chapterSpans.at(i).offset, before.offset + before.length);
    }
    const quenlet::ByteSpan &last = first.chapterSpans.last();
    // The last span must end at the last byte of the set's VOBs.
    QCOMPARE(last.offset + last.length, vobEnd);
}

QTEST_GUILESS_MAIN(TstDvdVideoOracle)
#include "tst_dvdvideo_oracle.moc"
