// Album records and tracklist entries of every kind, with exactly their keys: loose files, cue
// sheets, SACD images, raw CD images, Blu-ray folders and DVD-Audio images read by the real readers;
// the time text, the fallback colours, the stored JSON form and the meta reader.

#include "scan/records.h"
#include "library/tagsuffix.h"
#include "tests/scan/recordfixtures.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/cd/cdimage.h"
#include "sources/dvd/dvdaudio.h"
#include "sources/dsd/sacd.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quenlet::scan;

namespace {

// Turns an ASCII literal into a QString record key; Latin-1 conversion is exact for the plain
// ASCII key names used throughout.
QString key(const char *k)
{
    return QString::fromLatin1(k);
}

// Returns the given keys sorted, because QVariantMap::keys() comes back in ascending key order, so
// the result can be compared with QCOMPARE against an entry's keys and catch both missing and
// extra keys. For example, {"title", "time", "path"} becomes path, time, title.
QStringList sortedKeys(std::initializer_list<const char *> keys)
{
    QStringList out;
    for (const char *k : keys)
        out.append(QString::fromLatin1(k));
    out.sort();
    return out;
}

// Reads entry i of a tracklist as a map; i must be in range, as QList::at requires, so callers
// check the list size before reaching for an index.
QVariantMap entryAt(const QVariantList &list, qsizetype i)
{
    return list.at(i).toMap();
}

} // namespace

// QtTest fixture: each private slot is one test function, and each _data slot supplies rows that
// the slot of the same name reads back with QFETCH.
class TestRecords final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void timeText_data();
    void timeText();
    void colours_data();
    void colours();
    void looseEntries_data();
    void looseEntries();
    void cueEntries();
    void cueEntriesAcrossFiles();
    void cueEntryBeforeAStartOfZero();
    void sacdEntries_data();
    void sacdEntries();
    void cdImageEntries();
    void blurayEntries_data();
    void blurayEntries();
    void blurayRecords();
    void dvdaudioEntries();
    void records();
    void mixtape();
    void storedJson();
    void metaText();
    void tagSuffixes_data();
    void tagSuffixes();

private:
    // Temporary directory for the running test. init replaces it, which destroys the previous
    // QTemporaryDir and removes it along with every fixture written into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Builds an absolute path inside the temporary directory. The file need not exist: the loose
    // and cue tests only use the path text.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void TestRecords::init()
{
    // QtTest calls init before each test function runs, so every test writes its fixtures into a
    // new, empty directory.
    m_dir = std::make_unique<QTemporaryDir>();
    // isValid is false when the directory could not be created; failing here stops the test before
    // any fixture is written.
    QVERIFY(m_dir->isValid());
}

void TestRecords::timeText_data()
{
    // Rows pin trackTimeText: zero or negative gives empty text, seconds are truncated, and
    // minutes never roll over into hours. For example, 75*60000+999 ms is 4500999 ms, which is
    // 4500 whole seconds, giving 75:00.
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::addRow("zero") << qint64(0) << QString();
    QTest::addRow("negative") << qint64(-5) << QString();
    QTest::addRow("under a second") << qint64(999) << QStringLiteral("0:00");
    QTest::addRow("a minute and a second") << qint64(61000) << QStringLiteral("1:01");
    QTest::addRow("not wrapped at an hour") << qint64((62 * 60 + 5) * 1000) << QStringLiteral("62:05");
    QTest::addRow("seventy-five minutes") << qint64(75 * 60000 + 999) << QStringLiteral("75:00");
    // 5000000000 ms is 5000000 s, or 83333 min and 20 s. The value does not fit in 32 bits, so
    // this row checks that the qint64 stays whole through the conversion.
    QTest::addRow("beyond 32 bits") << qint64(5000000000) << QStringLiteral("83333:20");
}

void TestRecords::timeText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(trackTimeText(ms), text);
}

void TestRecords::colours_data()
{
    // Each row gives a path, its expected fnv1a hash and the colour pair setFallbackColours must
    // pick. The empty path hashes to 2166136261, the FNV-1a 32-bit offset basis, because no unit
    // is mixed in.
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint32>("hash");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("accent");
    QTest::addRow("empty") << QString() << 2166136261u << QStringLiteral("#143b34") << QStringLiteral("#2f7d6f");
    QTest::addRow("one letter") << QStringLiteral("a") << 3826002220u << QStringLiteral("#272019")
                                << QStringLiteral("#d8a24a");
    // Per the row name, a UTF-16 code unit above 255 is hashed as a whole unit, so "Ω" gets its
    // own hash rather than that of a single byte.
    QTest::addRow("a code unit above 255 goes in whole") << QStringLiteral("Ω") << 2886558724u
                                                         << QStringLiteral("#2a2138") << QStringLiteral("#8a5fb0");
    // "/music/Album" and "/music/album" differ only in case, yet they hash apart and get different
    // base colours while sharing an accent. The path is therefore hashed exactly as given, without
    // case folding.
    QTest::addRow("upper case") << QStringLiteral("/music/Album") << 836119005u << QStringLiteral("#1a2230")
                                << QStringLiteral("#c9a45a");
    QTest::addRow("lower case: another pair") << QStringLiteral("/music/album") << 105583997u
                                              << QStringLiteral("#1d2a1c") << QStringLiteral("#c9a45a");
}

void TestRecords::colours()
{
    QFETCH(QString, path);
    QFETCH(quint32, hash);
    QFETCH(QString, base);
    QFETCH(QString, accent);
    // The hash is checked first so that a wrong colour can be told apart from a wrong hash.
    QCOMPARE(fnv1a(path), hash);
    // Only the path key is set; setFallbackColours reads it and adds base and accent to the same
    // map.
    QVariantMap record{{key("path"), path}};
    setFallbackColours(record);
    QCOMPARE(record.value(key("base")).toString(), base);
    QCOMPARE(record.value(key("accent")).toString(), accent);
}

void TestRecords::looseEntries_data()
{
    // Rows trace how looseTrackEntry derives a title from the file name: a leading track number
    // and the dash, dot, underscore or parenthesis after it are dropped along with the extension.
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("keys");

    // Entries with no artist and no DSD flag carry exactly these three keys. "time" is present
    // even when ms is 0 and its text is empty.
    const QStringList plain = sortedKeys({"title", "time", "path"});
    QTest::addRow("dash after the number") << QStringLiteral("01 - Intro.flac") << qint64(61000) << QString()
                                           << QStringLiteral("Intro") << plain;
    QTest::addRow("dot after the number") << QStringLiteral("01. Intro.flac") << qint64(0) << QString()
                                          << QStringLiteral("Intro") << plain;
    // A four-digit lead such as a year is kept as the title instead of being taken for a track
    // number.
    QTest::addRow("four digits are no number") << QStringLiteral("1999.flac") << qint64(1) << QString()
                                               << QStringLiteral("1999") << plain;
    // When removing the number would leave nothing, the number itself becomes the title.
    QTest::addRow("nothing left after the number") << QStringLiteral("07.flac") << qint64(1) << QString()
                                                   << QStringLiteral("07") << plain;
    // The upper-case .DSF suffix still marks the entry dsd, and the non-empty artist adds an
    // artist key.
    QTest::addRow("dsf with an artist") << QStringLiteral("3_Song.DSF") << qint64(1) << QStringLiteral("Band")
                                        << QStringLiteral("Song")
                                        << sortedKeys({"title", "time", "path", "artist", "dsd"});
    // ".dff" is also flagged dsd, and "2) " is stripped like the other separators.
    QTest::addRow("dff") << QStringLiteral("2) Other.dff") << qint64(1) << QString() << QStringLiteral("Other")
                         << sortedKeys({"title", "time", "path", "dsd"});
    // Only the last suffix is removed, so the dot inside "Op. 10" stays in the title.
    QTest::addRow("more dots") << QStringLiteral("12 Op. 10.wav") << qint64(1) << QString()
                               << QStringLiteral("Op. 10") << plain;
}

void TestRecords::looseEntries()
{
    QFETCH(QString, file);
    QFETCH(qint64, ms);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QStringList, keys);
    const QString p = path(file);
    // The path goes into the entry unchanged, as the path check below confirms.
    const QVariantMap entry = looseTrackEntry(p, ms, artist);
    QCOMPARE(entry.keys(), keys);
    QCOMPARE(entry.value(key("title")).toString(), title);
    // The time text is exactly what trackTimeText gives for the same ms; for example, 61000 ms
    // gives 1:01.
    QCOMPARE(entry.value(key("time")).toString(), trackTimeText(ms));
    QCOMPARE(entry.value(key("path")).toString(), p);
    // dsd appears only on DSD files and is then true; other files lack the key rather than storing
    // false.
    if (entry.contains(key("dsd")))
        QCOMPARE(entry.value(key("dsd")), QVariant(true));
    // The artist key appears only when a non-empty artist was passed, matching the key list of
    // each row.
    if (!artist.isEmpty())
        QCOMPARE(entry.value(key("artist")).toString(), artist);
}

void TestRecords::cueEntries()
{
    // One image file of 500000 ms: track 2 starts at 3:20:37 (200493 ms); track 3 lies past its end.
    const QString file = path(QStringLiteral("img.flac"));
    // Track 1 runs 0 to 200493 ms, which is 200 whole seconds, so its time is 3:20. Track 2's time
    // uses the file end: 500000 - 200493 = 299507 ms, giving 4:59.
    const QList<CueTrack> tracks{{QStringLiteral("Intro"), file, QString(), 0},
                                 {QString(), file, QStringLiteral("Guest"), 200493},
                                 {QStringLiteral("Ghost"), file, QString(), 600000}};
    // Counts calls to the length callback.
    int asked = 0;
    const QVariantList entries = cueTrackEntries(tracks, [&](const QString &f) {
        ++asked;
        return f == file ? 500000 : 0;
    });
    // One call for three tracks in the same file: the length is asked once per distinct file, not
    // once per track.
    QCOMPARE(asked, 1);
    QCOMPARE(entries.size(), 3);

    const QVariantMap first = entryAt(entries, 0);
    // No artist key here, because the first track's artist is empty.
    QCOMPARE(first.keys(), sortedKeys({"title", "time", "path", "startMs", "endMs"}));
    QCOMPARE(first.value(key("title")).toString(), QStringLiteral("Intro"));
    QCOMPARE(first.value(key("startMs")).toLongLong(), 0);
    QCOMPARE(first.value(key("endMs")).toLongLong(), 200493);
    QCOMPARE(first.value(key("time")).toString(), QStringLiteral("3:20"));
    QCOMPARE(first.value(key("path")).toString(), file);

    const QVariantMap second = entryAt(entries, 1);
    QCOMPARE(second.keys(), sortedKeys({"title", "artist", "time", "path", "startMs", "endMs"}));
    // An empty cue title is replaced by "Track" followed by the 1-based position in the list.
    QCOMPARE(second.value(key("title")).toString(), QStringLiteral("Track 2"));
    QCOMPARE(second.value(key("artist")).toString(), QStringLiteral("Guest"));
    // The stored end is the raw next start, even though it lies past the file's end; only the time
    // text is clamped.
    QCOMPARE(second.value(key("endMs")).toLongLong(), 600000);
    // Its end is the next start, but never past the file's end.
    QCOMPARE(second.value(key("time")).toString(), QStringLiteral("4:59"));

    const QVariantMap last = entryAt(entries, 2);
    // The last track has no following start, so its end is stored as -1.
    QCOMPARE(last.value(key("endMs")).toLongLong(), -1);
    // Ghost starts at 600000 ms, past the 500000 ms file end, and gets no time text.
    QCOMPARE(last.value(key("time")).toString(), QString());
}

void TestRecords::cueEntriesAcrossFiles()
{
    const QString a = path(QStringLiteral("a.flac"));
    const QString b = path(QStringLiteral("b.wav"));
    // Two tracks in a.flac, then two in b.wav that both start at 0.
    const QList<CueTrack> tracks{{QStringLiteral("One"), a, QString(), 0},
                                 {QStringLiteral("Two"), a, QString(), 90000},
                                 {QStringLiteral("Three"), b, QString(), 0},
                                 {QStringLiteral("Four"), b, QString(), 0}};
    QStringList asked;
    const QVariantList entries = cueTrackEntries(tracks, [&](const QString &f) {
        asked.append(f);
        return f == a ? 200000 : 0; // b's length is unknown
    });
    // Lengths are asked once per file, in the order the files first appear: a, then b.
    QCOMPARE(asked, (QStringList{a, b}));
    // The last track of a file runs to its end.
    QCOMPARE(entryAt(entries, 1).value(key("endMs")).toLongLong(), -1);
    // Two is the last track of a, so it runs from 90000 ms to a's 200000 ms end: 110000 ms, which
    // gives 1:50.
    QCOMPARE(entryAt(entries, 1).value(key("time")).toString(), QStringLiteral("1:50"));
    // A next start of 0 in the same file is no end; with an unknown length the time is unknown.
    QCOMPARE(entryAt(entries, 2).value(key("endMs")).toLongLong(), -1);
    QCOMPARE(entryAt(entries, 2).value(key("time")).toString(), QString());
    // Four is last and its file has no known length (the callback returned 0), so no time text is
    // given.
    QCOMPARE(entryAt(entries, 3).value(key("time")).toString(), QString());
    // An empty track list gives an empty result, even with an empty length callback.
    QVERIFY(cueTrackEntries({}, {}).isEmpty());
}

void TestRecords::cueEntryBeforeAStartOfZero()
{
    // Track 2 has no INDEX 01 (start 0): track 1 gets no end and runs to the end of the file, as it plays.
    const QString file = path(QStringLiteral("img.flac"));
    const QList<CueTrack> tracks{{QStringLiteral("One"), file, QString(), 30000},
                                 {QStringLiteral("Two"), file, QString(), 0}};
    // Every file reports 200000 ms.
    const QVariantList entries = cueTrackEntries(tracks, [](const QString &) { return 200000; });
    for (int i : {0, 1})
        QCOMPARE(entryAt(entries, i).value(key("endMs")).toLongLong(), -1);
    // One runs from 30000 ms to the file end: 170000 ms, which gives 2:50. Two runs from 0 to the
    // end, which gives 3:20.
    QCOMPARE(entryAt(entries, 0).value(key("time")).toString(), QStringLiteral("2:50"));
    QCOMPARE(entryAt(entries, 1).value(key("time")).toString(), QStringLiteral("3:20"));
}

void TestRecords::sacdEntries_data()
{
    // Rows say which areas the image holds. area is the index the entries must name: 0 is the
    // stereo area, 1 the multichannel area, and the stereo area wins when both exist.
    QTest::addColumn<bool>("stereo");
    QTest::addColumn<bool>("multichannel");
    QTest::addColumn<int>("area");
    // mchChannels is the multichannel area's channel count, or 0 when the image has no such area.
    QTest::addColumn<int>("mchChannels");
    QTest::addRow("both areas: the stereo one is listed") << true << true << 0 << 6;
    QTest::addRow("stereo only") << true << false << 0 << 0;
    QTest::addRow("multichannel only") << false << true << 1 << 5;
}

void TestRecords::sacdEntries()
{
    QFETCH(bool, stereo);
    QFETCH(bool, multichannel);
    QFETCH(int, area);
    QFETCH(int, mchChannels);
    sacdtest::SacdImageSpec spec;
    if (stereo)
        spec.areas[0] = recordtest::sacdArea(2, {80, 4505}, {" Opening ", ""});
    if (multichannel)
        spec.areas[1] = recordtest::sacdArea(mchChannels, {80, 4505}, {" Opening ", ""});
    const QString image = path(QStringLiteral("disc.iso"));
    QString error;
    // On failure, writeSacdImage fills error, which becomes the failure message.
    QVERIFY2(sacdtest::writeSacdImage(image, spec, nullptr, &error), qPrintable(error));
    quenlet::sacd::Iso iso;
    QVERIFY(quenlet::sacd::openIso(iso, image.toStdString()));

    // Entries come from one area only, so there are two rows even when both areas hold the same
    // two tracks.
    const QVariantList entries = sacdTrackEntries(iso, image);
    QCOMPARE(entries.size(), 2);
    // Every SACD entry carries exactly these nine keys.
    const QStringList keys = sortedKeys({"title", "time", "path", "sacd", "iso", "area", "track", "mchChannels", "hasStereo"});
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap e = entryAt(entries, i);
        QCOMPARE(e.keys(), keys);
        QCOMPARE(e.value(key("path")).toString(), image);
        QCOMPARE(e.value(key("iso")).toString(), image);
        QCOMPARE(e.value(key("sacd")), QVariant(true));
        QCOMPARE(e.value(key("area")), QVariant(area));
        // track is 0-based within the area, while the fallback title number is 1-based.
        QCOMPARE(e.value(key("track")), QVariant(int(i)));
        QCOMPARE(e.value(key("mchChannels")), QVariant(mchChannels));
        // hasStereo tells whether the image has a stereo area, whichever area is listed.
        QCOMPARE(e.value(key("hasStereo")), QVariant(stereo));
    }
    // Disc text trimmed; a track without text is numbered from 1.
    QCOMPARE(entryAt(entries, 0).value(key("title")).toString(), QStringLiteral("Opening"));
    QCOMPARE(entryAt(entries, 1).value(key("title")).toString(), QStringLiteral("Track 2"));
    // 80 frames: 1 s and 5 frames; 4505 frames: 1 min 0 s 5 frames.
    QCOMPARE(entryAt(entries, 0).value(key("time")).toString(), QStringLiteral("0:01"));
    QCOMPARE(entryAt(entries, 1).value(key("time")).toString(), QStringLiteral("1:00"));

    // A default-constructed Iso gives no entries, even with a real image path.
    QVERIFY(sacdTrackEntries(quenlet::sacd::Iso{}, image).isEmpty());
}

void TestRecords::cdImageEntries()
{
    // Track 2: 150 sectors from sector 75.
    const QString image = path(QStringLiteral("Band - Album/image.bin"));
    // The image has 225 sectors, with tracks starting at sectors 0 and 75. At 75 sectors a second,
    // sector 75 is 1000 ms and sector 225 is 3000 ms, so track 2 lasts 2000 ms, giving 0:02.
    QVERIFY(recordtest::writeCdImage(image, 225, {0, 75}));
    const QList<quenlet::cdimage::Track> tracks = quenlet::cdimage::tracks(image);
    // The real reader must find both tracks before the entries are built from them.
    QCOMPARE(tracks.size(), 2);

    const QVariantList entries = cdImageTrackEntries(tracks, image);
    QCOMPARE(entries.size(), 2);
    const QVariantMap second = entryAt(entries, 1);
    // Raw CD image entries add start and end times and the track number to the basic keys.
    QCOMPARE(second.keys(), sortedKeys({"title", "time", "path", "startMs", "endMs", "track"}));
    QCOMPARE(second.value(key("title")).toString(), QStringLiteral("Track 2"));
    // track is the 1-based CD track number, unlike the 0-based SACD track index.
    QCOMPARE(second.value(key("track")).toInt(), 2);
    QCOMPARE(second.value(key("startMs")).toLongLong(), 1000);
    QCOMPARE(second.value(key("endMs")).toLongLong(), 3000);
    QCOMPARE(second.value(key("time")).toString(), QStringLiteral("0:02"));
    QCOMPARE(second.value(key("path")).toString(), image);
    // Track 1 ends exactly where track 2 starts.
    QCOMPARE(entryAt(entries, 0).value(key("endMs")).toLongLong(), 1000);

    // Each product is divided by 75 on its own: 1 sector starts at 13 ms and lasts 13 ms.
    const QVariantList odd = cdImageTrackEntries({quenlet::cdimage::Track{1, 1, 1}}, image);
    QCOMPARE(entryAt(odd, 0).value(key("startMs")).toLongLong(), 13);
    QCOMPARE(entryAt(odd, 0).value(key("endMs")).toLongLong(), 26);
    // 13 ms is under a second, so the time text is 0:00.
    QCOMPARE(entryAt(odd, 0).value(key("time")).toString(), QStringLiteral("0:00"));
}

void TestRecords::blurayEntries_data()
{
    QTest::addColumn<QList<int>>("presentations"); // per LPCM 96 kHz stream of the one clip
    // The row names show presentation 3 as stereo and 6 as surround. channels is 2 when a stereo
    // stream exists, otherwise 6. mchChannels is 6 when surround is present, and 2 with stereo
    // only.
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("hasStereo");
    QTest::addColumn<int>("mchChannels");
    QTest::addRow("stereo and surround: the stereo one shows") << QList<int>{3, 6} << 2 << true << 6;
    QTest::addRow("surround only") << QList<int>{6} << 6 << false << 6;
    QTest::addRow("stereo only") << QList<int>{3} << 2 << true << 2;
}

void TestRecords::blurayEntries()
{
    QFETCH(QList<int>, presentations);
    QFETCH(int, channels);
    QFETCH(bool, hasStereo);
    QFETCH(int, mchChannels);
    QList<bdtest::ClipAudio> audio;
    for (int p : presentations)
        audio.append(bdtest::ClipAudio{0x80, p, 4});
    const QString root = path(QStringLiteral("Band - Live"));
    // One record: playlist 00800 playing clip 00001.
    QVERIFY(recordtest::writeBluray(root, {{QStringLiteral("00800"), QStringLiteral("00001"), audio}}));
    const bluray::Disc disc = bluray::readDisc(root);
    // An empty error means the reader parsed the written disc.
    QCOMPARE(disc.error, QString());
    const int stream = bluray::bestStream(disc, 0, 2);
    // bestStream must pick some stream; the entries then describe that choice.
    QVERIFY(stream >= 0);

    const QVariantList entries = blurayTrackEntries(disc, root, 0, stream);
    // The fixture's default record gives 12 tracks, each checked below at 3:20.
    QCOMPARE(entries.size(), 12);
    const QStringList keys = sortedKeys({"title", "time", "path", "bdDisc", "bluray", "record", "records", "playlist",
                                         "track", "channels", "hasStereo", "mchChannels", "ways"});
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap e = entryAt(entries, i);
        QStringList expected = keys;
        // Only the first entry carries the sounds list; later entries omit the key.
        if (i == 0) {
            expected.append(key("sounds"));
            expected.sort();
        }
        QCOMPARE(e.keys(), expected);
        QCOMPARE(e.value(key("title")).toString(), QStringLiteral("Track %1").arg(i + 1));
        QCOMPARE(e.value(key("track")).toInt(), int(i) + 1);
        QCOMPARE(e.value(key("time")).toString(), QStringLiteral("3:20"));
        QCOMPARE(e.value(key("path")).toString(), root);
        QCOMPARE(e.value(key("bdDisc")).toString(), root);
        QCOMPARE(e.value(key("bluray")), QVariant(true));
        QCOMPARE(e.value(key("record")), QVariant(0));
        QCOMPARE(e.value(key("records")), QVariant(1));
        QCOMPARE(e.value(key("playlist")).toString(), QStringLiteral("00800"));
        QCOMPARE(e.value(key("channels")), QVariant(channels));
        QCOMPARE(e.value(key("hasStereo")), QVariant(hasStereo));
        QCOMPARE(e.value(key("mchChannels")), QVariant(mchChannels));
        // ways counts the record's audio streams, one per presentation.
        QCOMPARE(e.value(key("ways")), QVariant(int(presentations.size())));
    }
    const QVariantList sounds = entryAt(entries, 0).value(key("sounds")).toList();
    QCOMPARE(sounds.size(), presentations.size());
    // Each sound is keyed the way streamWayKey names the stream, so a stored choice can be matched
    // back to the disc.
    QCOMPARE(sounds.first().toMap().value(key("key")).toString(), bluray::streamWayKey(disc.streams.first()));
    // The rate matches the 96 kHz LPCM streams the fixture writes.
    QCOMPARE(sounds.first().toMap().value(key("rate")).toInt(), 96000);

    // A stream that is not the record's gives nothing.
    QVERIFY(blurayTrackEntries(disc, root, 1, stream).isEmpty());
    // A stream index equal to the stream count is out of range and gives nothing.
    QVERIFY(blurayTrackEntries(disc, root, 0, int(disc.streams.size())).isEmpty());
    // So does -1, which is what a failed stream choice would give.
    QVERIFY(blurayTrackEntries(disc, root, 0, -1).isEmpty());
}

void TestRecords::blurayRecords()
{
    // Two records of different programmes: each record's entries name how many records the disc has.
    const QString root = path(QStringLiteral("Two"));
    // The second record holds two surround streams; its trailing numbers match the 6 entries and
    // 5:00 times checked below.
    QVERIFY(recordtest::writeBluray(root, {{QStringLiteral("00800"), QStringLiteral("00001"),
                                            {bdtest::ClipAudio{0x80, 3, 1}}, 12, 200000},
                                           {QStringLiteral("00801"), QStringLiteral("00002"),
                                            {bdtest::ClipAudio{0x83, 6, 1}, bdtest::ClipAudio{0x81, 6, 1}}, 6, 300000}}));
    const bluray::Disc disc = bluray::readDisc(root);
    // Both playlists are counted as records.
    QCOMPARE(disc.recordCount, 2);
    const int stream = bluray::bestStream(disc, 1, 2);
    const QVariantList entries = blurayTrackEntries(disc, root, 1, stream);
    QCOMPARE(entries.size(), 6);
    const QVariantMap first = entryAt(entries, 0);
    QCOMPARE(first.value(key("record")), QVariant(1));
    QCOMPARE(first.value(key("records")), QVariant(2));
    QCOMPARE(first.value(key("playlist")).toString(), QStringLiteral("00801"));
    QCOMPARE(first.value(key("time")).toString(), QStringLiteral("5:00"));
    // Record 1 has no stereo stream, so hasStereo is false, and its two streams give two ways and
    // two sounds.
    QCOMPARE(first.value(key("hasStereo")), QVariant(false));
    QCOMPARE(first.value(key("ways")), QVariant(2));
    QCOMPARE(first.value(key("sounds")).toList().size(), 2);
}

void TestRecords::dvdaudioEntries()
{
    const QString lpcm = path(QStringLiteral("Band - Quiet Songs.iso"));
    // An empty string from the fixture writer means the image was written.
    QCOMPARE(recordtest::writeLpcmDvdAudio(lpcm), QString());
    QVariantList entries = dvdaudioTrackEntries(dvdaudio::readImage(lpcm), lpcm);
    // The LPCM fixture holds three tracks, whose times are listed below.
    QCOMPARE(entries.size(), 3);
    // DVD-Audio entries name the image twice, as path and iso, like SACD entries.
    const QStringList keys = sortedKeys({"title", "time", "path", "iso", "dvda", "track", "channels", "hasStereo", "ways"});
    const QStringList times{QStringLiteral("0:01"), QStringLiteral("0:00"), QStringLiteral("0:02")};
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap e = entryAt(entries, i);
        QStringList expected = keys;
        if (i == 0) {
            expected.append(key("sounds"));
            expected.sort();
        }
        QCOMPARE(e.keys(), expected);
        QCOMPARE(e.value(key("title")).toString(), QStringLiteral("Track %1").arg(i + 1));
        QCOMPARE(e.value(key("track")), QVariant(int(i) + 1));
        QCOMPARE(e.value(key("time")).toString(), times.at(i));
        QCOMPARE(e.value(key("path")).toString(), lpcm);
        QCOMPARE(e.value(key("iso")).toString(), lpcm);
        QCOMPARE(e.value(key("dvda")), QVariant(true));
        QCOMPARE(e.value(key("channels")), QVariant(2));
        // On this stereo-only LPCM disc, hasStereo is false, while a stereo-only Blu-ray reports
        // true.
        QCOMPARE(e.value(key("hasStereo")), QVariant(false));
        QCOMPARE(e.value(key("ways")), QVariant(1));
    }
    const QVariantMap sound = entryAt(entries, 0).value(key("sounds")).toList().first().toMap();
    // The first entry's single sound carries a display label for the stream.
    QCOMPARE(sound.value(key("label")).toString(), QStringLiteral("Stereo · LPCM 96 kHz"));
    // The sound key is compared as exact text.
    QCOMPARE(sound.value(key("key")).toString(), QStringLiteral("audio/LPCM/2/96000/24/0/3"));

    // A multichannel MLP title with a stereo substream: the disc's channels, hasStereo, two ways.
    const QString mlp = path(QStringLiteral("mlp.iso"));
    QCOMPARE(recordtest::writeMlpDvdAudio(mlp), QString());
    entries = dvdaudioTrackEntries(dvdaudio::readImage(mlp), mlp);
    QCOMPARE(entries.size(), 1);
    // channels follows the disc's multichannel layout, while hasStereo records the stereo
    // substream.
    QCOMPARE(entryAt(entries, 0).value(key("channels")), QVariant(6));
    QCOMPARE(entryAt(entries, 0).value(key("hasStereo")), QVariant(true));
    QCOMPARE(entryAt(entries, 0).value(key("ways")), QVariant(2));
    QCOMPARE(entryAt(entries, 0).value(key("time")).toString(), QStringLiteral("1:00"));

    // An image that does not exist gives no entries, whatever path is passed with it.
    QVERIFY(dvdaudioTrackEntries(dvdaudio::readImage(path(QStringLiteral("none.iso"))), mlp).isEmpty());
}

void TestRecords::records()
{
    const QString folder = path(QStringLiteral("Band - Album"));
    // A picture next to the folder's files becomes the cover of every record made from that
    // folder.
    QVERIFY(recordtest::writePicture(folder + QStringLiteral("/cover.jpg")));
    const QString folderUrl = QUrl::fromLocalFile(folder + QStringLiteral("/cover.jpg")).toString();
    const QVariantList tracks{looseTrackEntry(folder + QStringLiteral("/01 A.flac"), 1000, QString()),
                              looseTrackEntry(folder + QStringLiteral("/02 B.flac"), 2000, QString())};

    // Every record carries these keys. Image and disc records also carry dir.
    const QStringList common = sortedKeys({"path", "title", "artist", "genre", "cover", "badge", "tracks", "tracklist",
                                           "base", "accent"});
    QStringList withDir = common;
    withDir.append(key("dir"));
    withDir.sort();

    // One expected outcome per record builder: the path, genre, badge and cover the record must
    // show, and its exact key set.
    struct Case
    {
        const char *name;
        QVariantMap record;
        QString path;
        QString genre;
        QString badge;
        QString cover;
        QStringList keys;
    };
    const QString image = folder + QStringLiteral("/disc.iso");
    const QString bare = path(QStringLiteral("Bare/disc.iso"));
    const QString bdRoot = path(QStringLiteral("Disc"));
    QVERIFY(recordtest::writePicture(bdRoot + QStringLiteral("/folder.png")));
    // Image and disc builders take no genre and store "Unspecified", and each sets its own kind
    // badge. The cover is the picture beside the image, or in the Blu-ray root, as a file URL. The
    // bare image has none, so its cover is empty.
    const QList<Case> cases{
        {"loose files", folderRecord(folder, QStringLiteral("Album"), QStringLiteral("Band"), QStringLiteral("Jazz"),
                                     QStringLiteral("96kHz"), tracks),
         folder, QStringLiteral("Jazz"), QStringLiteral("96kHz"), folderUrl, common},
        {"sacd folder", sacdRecord(folder, QStringLiteral("Album"), QStringLiteral("Band"), QStringLiteral("Unspecified"),
                                   tracks),
         folder, QStringLiteral("Unspecified"), QStringLiteral("SACD"), folderUrl, common},
        {"cd image", cdImageRecord(image, QStringLiteral("Album"), QStringLiteral("Band"), tracks), image,
         QStringLiteral("Unspecified"), QStringLiteral("CD"), folderUrl, withDir},
        {"cd image without a sleeve", cdImageRecord(bare, QStringLiteral("Album"), QString(), tracks), bare,
         QStringLiteral("Unspecified"), QStringLiteral("CD"), QString(), withDir},
        {"blu-ray", blurayRecord(bdRoot, QStringLiteral("Live"), QString(), tracks), bdRoot,
         QStringLiteral("Unspecified"), QStringLiteral("Blu-ray"),
         QUrl::fromLocalFile(bdRoot + QStringLiteral("/folder.png")).toString(), withDir},
        {"dvd-audio", dvdaudioRecord(image, QStringLiteral("Album"), QStringLiteral("Band"), tracks), image,
         QStringLiteral("Unspecified"), QStringLiteral("DVD-A"), folderUrl, withDir},
    };
    for (const Case &c : cases) {
        const QByteArray what(c.name);
        // QVERIFY2 with the case name identifies which record failed, since the cases share one
        // loop.
        QVERIFY2(c.record.keys() == c.keys, what);
        QVERIFY2(c.record.value(key("path")).toString() == c.path, what);
        if (c.keys.contains(key("dir")))
            QVERIFY2(c.record.value(key("dir")).toString() == c.path, what);
        QVERIFY2(c.record.value(key("genre")).toString() == c.genre, what);
        QVERIFY2(c.record.value(key("badge")).toString() == c.badge, what);
        // The message also shows the cover actually found, so a wrong path can be read off the
        // failure.
        QVERIFY2(c.record.value(key("cover")).toString() == c.cover,
                 QByteArray(what + ": " + c.record.value(key("cover")).toString().toUtf8()).constData());
        QVERIFY2(c.record.value(key("tracks")) == QVariant(2), what);
        // The tracklist is stored as given, and the tracks key holds its length.
        QVERIFY2(c.record.value(key("tracklist")).toList() == tracks, what);
        // Fallback colours come from the table at the index derived from the record's path.
        const int index = fallbackColourIndex(c.path);
        QVERIFY2(c.record.value(key("base")).toString() == QString(fallbackColours.base[size_t(index)]), what);
        QVERIFY2(c.record.value(key("accent")).toString() == QString(fallbackColours.accent[size_t(index)]), what);
    }
}

void TestRecords::mixtape()
{
    // A folder record with no title, no artist and an empty tracklist.
    QVariantMap record = folderRecord(path(QStringLiteral("Mix")), QString(), QString(), QStringLiteral("Unspecified"),
                                      QStringLiteral("MP3"), {});
    // markMixtape adds the mixtape flag, the title, the per-genre counts and the artist count to
    // the existing record.
    markMixtape(record, QStringLiteral("Summer Hits"), {{QStringLiteral("pop"), 4}, {QStringLiteral("rock"), 2}}, 5);
    QCOMPARE(record.value(key("mixtape")), QVariant(true));
    QCOMPARE(record.value(key("majTitle")).toString(), QStringLiteral("Summer Hits"));
    QCOMPARE(record.value(key("mixArtists")), QVariant(5));
    const QVariantMap genres = record.value(key("mixGenres")).toMap();
    QCOMPARE(genres.value(QStringLiteral("pop")), QVariant(4));
    QCOMPARE(genres.value(QStringLiteral("rock")), QVariant(2));
    // tracks stays 0 for the empty tracklist; marking does not change it.
    QCOMPARE(record.value(key("tracks")), QVariant(0));
}

void TestRecords::storedJson()
{
    // The first entry mixes a start beyond 32 bits, a negative end, a bool and a nested list of
    // maps. The second holds non-ASCII text and quotes.
    const QVariantList tracklist{
        QVariantMap{{key("title"), QStringLiteral("Track 1")},
                    {key("time"), QStringLiteral("3:20")},
                    {key("path"), QStringLiteral("/m/Disc")},
                    {key("bluray"), true},
                    {key("record"), 0},
                    {key("startMs"), qint64(6000000000)},
                    {key("endMs"), qint64(-1)},
                    {key("sounds"), QVariantList{QVariantMap{{key("ch"), 2}, {key("lossless"), false}}}}},
        QVariantMap{{key("title"), QStringLiteral("Ünïcode \"quoted\"")}, {key("time"), QString()}}};
    const QByteArray json = tracklistJson(tracklist);
    // Output is compact, with keys sorted at every level. Non-ASCII text is written as raw UTF-8
    // and quotes are escaped.
    QCOMPARE(json, QByteArray(R"([{"bluray":true,"endMs":-1,"path":"/m/Disc","record":0,"sounds":[{"ch":2,"lossless":false}],)"
                              R"("startMs":6000000000,"time":"3:20","title":"Track 1"},{"time":"","title":"Ünïcode \"quoted\""}])"));

    bool ok = false;
    const QVariantList back = tracklistFromJson(json, &ok);
    QVERIFY(ok);
    // Reading back and writing again gives identical bytes.
    QCOMPARE(tracklistJson(back), json);
    // 6000000000 survives the round trip exactly instead of being rounded through a double.
    QCOMPARE(back.first().toMap().value(key("startMs")).toLongLong(), 6000000000);
    // true comes back as a Bool, not as a number.
    QCOMPARE(back.first().toMap().value(key("bluray")).typeId(), QMetaType::Bool);

    // An object at the top level, truncated text and empty input each give an empty list and set
    // ok to false.
    for (const QByteArray &bad : {QByteArray("{\"title\":1}"), QByteArray("[{"), QByteArray()}) {
        QVERIFY(tracklistFromJson(bad, &ok).isEmpty());
        QVERIFY(!ok);
    }
    // An empty tracklist is stored as an empty array, not as empty bytes.
    QCOMPARE(tracklistJson({}), QByteArray("[]"));
}

void TestRecords::metaText()
{
    // Any Qt warning during this test fails it. metaText must therefore answer missing keys,
    // closed connections and missing tables quietly.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    {
        // The block scope destroys the QSqlDatabase handle before removeDatabase, which warns, and
        // so fails here, while a handle to that connection is still alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records_meta"));
        db.setDatabaseName(path(QStringLiteral("library.db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)")));
        // Values are stored as text and returned as stored.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO meta VALUES('hint_mapv','7'),('mb_db_stamp','schema=11')")));
        QCOMPARE(quenlet::scan::metaText(db, "hint_mapv"), QStringLiteral("7"));
        QCOMPARE(quenlet::scan::metaText(db, "mb_db_stamp"), QStringLiteral("schema=11"));
        // A key with no row gives an empty string.
        QCOMPARE(quenlet::scan::metaText(db, "lone_genre_at"), QString());
        // finish releases the query's active result before the connection closes.
        q.finish();
        db.close();
        // A closed connection gives an empty string.
        QCOMPARE(quenlet::scan::metaText(db, "hint_mapv"), QString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records_meta"));
    {
        // A database without the table answers "" too.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records_empty"));
        db.setDatabaseName(path(QStringLiteral("empty.db")));
        QVERIFY(db.open());
        QCOMPARE(quenlet::scan::metaText(db, "hint_mapv"), QString());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records_empty"));
}

void TestRecords::tagSuffixes_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("takes");
    // flac and dsf take tags, dff and iso do not, and an empty suffix counts as taking them.
    QTest::addRow("flac") << QStringLiteral("flac") << true;
    QTest::addRow("dsf") << QStringLiteral("dsf") << true;
    QTest::addRow("dff") << QStringLiteral("dff") << false;
    QTest::addRow("iso") << QStringLiteral("iso") << false;
    QTest::addRow("empty") << QString() << true;
}

void TestRecords::tagSuffixes()
{
    QFETCH(QString, suffix);
    QFETCH(bool, takes);
    QCOMPARE(suffixTakesTags(suffix), takes);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
