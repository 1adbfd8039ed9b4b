/*
 * Tests the helpers that put into words the way an album was sourced. badgeText turns a format
 * badge, a bit depth and a vinyl flag into a medium label, and folderNote keeps a meaningful
 * bracketed remark from a folder name. describeWay joins medium, year, sound and note into one
 * line, and readWayHints and wayOfFolder find vinyl and bit-depth hints in folder names and audio
 * tags, with a per-folder cache. All cases but hints call the helpers on plain values; hints
 * builds real folders and a tagged audio file.
 */
#include "scan/ways/ways.h"

#include "tests/scan/scanfixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::ways;
using namespace Qt::StringLiterals;

class TestWays : public QObject
{
    Q_OBJECT

private slots:
    void badges_data()
    {
        QTest::addColumn<QString>("badge");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("vinyl");
        QTest::addColumn<QString>("medium");
        // A 96kHz badge is hi-res by rate. 44.1kHz needs 24 bits to be hi-res, shown as "24/44.1",
        // and with 16 bits it is "CD".
        QTest::addRow("hi-res rate") << u"96kHz"_s << 24 << false << u"Hi-res 96kHz"_s;
        QTest::addRow("hi-res depth") << u"44.1kHz"_s << 24 << false << u"Hi-res 24/44.1"_s;
        QTest::addRow("cd") << u"44.1kHz"_s << 16 << false << u"CD"_s;
        // Vinyl replaces the hi-res wording: depth and rate are shown as "24/96" when the depth is
        // known, and the badge as it stands when it is 0.
        QTest::addRow("vinyl with depth") << u"96kHz"_s << 24 << true << u"Vinyl 24/96"_s;
        QTest::addRow("vinyl without depth") << u"96kHz"_s << 0 << true << u"Vinyl 96kHz"_s;
        QTest::addRow("FLAC") << u"FLAC"_s << 0 << false << u"CD"_s;
        QTest::addRow("vinyl mp3") << u"MP3"_s << 0 << true << u"Vinyl MP3"_s;
        QTest::addRow("dsd") << u"DSD64"_s << 1 << false << u"DSD64"_s;
        // Badges are matched with case taken into account, so "sacd" is not recognised and passes
        // through unchanged.
        QTest::addRow("case counts") << u"sacd"_s << 0 << false << u"sacd"_s;
        QTest::addRow("dvd") << u"DVD-A"_s << 0 << false << u"DVD-Audio"_s;
        QTest::addRow("blu-ray") << u"Blu-ray"_s << 0 << false << u"Blu-ray"_s;
    }
    void badges()
    {
        QFETCH(QString, badge);
        QFETCH(int, bits);
        QFETCH(bool, vinyl);
        QFETCH(QString, medium);
        QCOMPARE(badgeText(badge, bits, vinyl), medium);
    }

    void notes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");
        // Remaster years and format tags are dropped as noise. A remark repeated in another case
        // is kept once, as first written. A year inside a remark that is kept stays with it.
        QTest::addRow("only noise") << u"Album (2009 Remaster) [FLAC 24-96]"_s << QString();
        QTest::addRow("edition") << u"Album (Deluxe Edition)"_s << u"Deluxe Edition"_s;
        QTest::addRow("twice in other case") << u"Album (Live) (live)"_s << u"Live"_s;
        QTest::addRow("year stays in a kept remark") << u"Album (Mono 1965)"_s << u"Mono 1965"_s;
    }
    void notes()
    {
        QFETCH(QString, name);
        QFETCH(QString, note);
        QCOMPARE(folderNote(name), note);
    }

    void descriptions_data()
    {
        QTest::addColumn<QVariantMap>("way");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("text");
        // The year is added after the medium unless yearFits is false or the year is "0".
        QTest::addRow("badge and year") << QVariantMap{{u"badge"_s, u"96kHz"_s}} << u"1975"_s << u"Hi-res 96kHz 1975"_s;
        QTest::addRow("year does not fit")
            << QVariantMap{{u"badge"_s, u"96kHz"_s}, {u"yearFits"_s, false}} << u"1975"_s << u"Hi-res 96kHz"_s;
        QTest::addRow("year 0") << QVariantMap{{u"badge"_s, u"96kHz"_s}} << u"0"_s << u"Hi-res 96kHz"_s;
        // An explicit empty medium is used as it is, so only the separating space and the year
        // remain.
        QTest::addRow("empty medium")
            << QVariantMap{{u"medium"_s, QString()}, {u"badge"_s, u"CD"_s}} << u"1975"_s << u" 1975"_s;
        // Sound is added only for a record whose sound is not Stereo.
        QTest::addRow("surround record")
            << QVariantMap{{u"medium"_s, u"Blu-ray"_s}, {u"wayKind"_s, u"record"_s}, {u"sound"_s, u"5.1 Surround"_s}}
            << QString() << u"Blu-ray 5.1 Surround"_s;
        QTest::addRow("stereo record")
            << QVariantMap{{u"medium"_s, u"Blu-ray"_s}, {u"wayKind"_s, u"record"_s}, {u"sound"_s, u"Stereo"_s}}
            << QString() << u"Blu-ray"_s;
        // A note is joined to the medium with " · ".
        QTest::addRow("note") << QVariantMap{{u"badge"_s, u"CD"_s}, {u"note"_s, u"Deluxe"_s}} << QString() << u"CD · Deluxe"_s;
    }
    void descriptions()
    {
        QFETCH(QVariantMap, way);
        QFETCH(QString, year);
        QFETCH(QString, text);
        QCOMPARE(describeWay(way, year), text);
    }

    // Hints from names, tags and the file's depth; cached until the folder changes.
    void hints()
    {
        QTemporaryDir tmp;
        const QString named = tmp.filePath(u"Album [Vinyl]"_s);
        QVERIFY(QDir().mkpath(named));
        // "[Vinyl]" in the folder's own name marks it as vinyl.
        QVERIFY(readWayHints(named).vinyl);
        QVERIFY(QDir().mkpath(tmp.filePath(u"LP Rips/Any"_s)));
        // A parent named "LP Rips" marks the folders below it.
        QVERIFY(readWayHints(tmp.filePath(u"LP Rips/Any"_s)).vinyl);
        QVERIFY(QDir().mkpath(tmp.filePath(u"Vinylized Hits"_s)));
        // "Vinylized" is not taken as the word vinyl.
        QVERIFY(!readWayHints(tmp.filePath(u"Vinylized Hits"_s)).vinyl);
        const QString tagged = tmp.filePath(u"Tagged"_s);
        // makeAudio returns an empty string when the file was made; the SOURCE tag says Vinyl.
        QCOMPARE(scanfix::makeAudio(tagged + u"/a.flac"_s, u"sine=d=1"_s, {{u"SOURCE"_s, u"Vinyl"_s}}), QString());
        const WayHints h = wayOfFolder(tagged);
        QVERIFY(h.vinyl);
        // The bit depth is read from the audio file itself, 16 here.
        QCOMPARE(h.bitsPerSample, 16);
        // Reading the tagged folder left one cached entry.
        QCOMPARE(cachedWays(), 1);
        QCOMPARE(firstAudioFile(tagged), tagged + u"/a.flac"_s);
        // A folder with no audio file gives no bit depth.
        QCOMPARE(readWayHints(tmp.filePath(u"Vinylized Hits"_s)).bitsPerSample, 0);
    }
};

QTEST_GUILESS_MAIN(TestWays)
#include "tst_ways.moc"
