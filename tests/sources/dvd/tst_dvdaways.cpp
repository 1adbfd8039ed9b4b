/*
 * Tests the dvdaudio helpers that describe, rank and remember a disc's audio ways. The `way`
 * helper builds titles and `discOf` wraps them into a Disc. The `wayKeys` test checks the key
 * string derived from one title, `stereoMlp` checks the stereo-MLP test, and `bestTitle` checks
 * which title index is picked for a wanted channel count. The `choiceKeys` test checks how a
 * remembered choice is keyed under path anchors and read back through quenlet::Settings.
 * initTestCase must run first, because it points QSettings and the standard paths into a temporary
 * directory that choiceKeys then writes to.
 */
#include "library/locations/locationkeys.h"
#include "sources/dvd/dvdaudio.h"

#include "core/settings.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using dvdaudio::Disc;
using dvdaudio::Title;

namespace {

// Default length of every way; wayKeys expects the key to end in 2712, this value in whole
// seconds.
constexpr qint64 kMain = 2712000; // 45:12

// A way; main-length and audio-zone unless told otherwise.
Title way(const QString &format, int channels, int kind = 0, bool matches = true, int trackCount = 3)
{
    Title t;
    t.kind = kind;
    t.format = format;
    t.channels = channels;
    // Only AC-3 gets 48 kHz; MLP and LPCM ways get 96 kHz, which appears as the rate field of the
    // expected keys.
    t.rate = format == QStringLiteral("AC-3") ? 48000 : 96000;
    // Audio-zone titles and any LPCM get 24 bits and everything else gets 0, so the video AC-3 key
    // carries 0 in its bits field.
    t.bits = kind == 0 || format == QStringLiteral("LPCM") ? 24 : 0;
    // Same condition as the bits, so a video-zone LPCM way counts as lossless and AC-3 never does;
    // the lossless-before-lossy bestTitle row depends on this.
    t.lossless = kind == 0 || format == QStringLiteral("LPCM");
    t.lengthMs = kMain;
    t.trackCount = trackCount;
    t.matchesMain = matches;
    return t;
}

// With withTitleTracks the disc gets one title-track list, numbered 1, holding three tracks. A
// way's default trackCount of 3 lines up with it, while rows using 4 do not.
Disc discOf(const QList<Title> &titles, bool withTitleTracks = true)
{
    Disc d;
    if (withTitleTracks) {
        dvdaudio::TitleTracks first;
        first.number = 1;
        first.tracks = {dvdaudio::Track{1, 0, 0, 9, 90000, 1000}, dvdaudio::Track{2, 0, 10, 19, 90000, 1000},
                        dvdaudio::Track{3, 0, 20, 29, 90000, 1000}};
        d.titleTracks = {first};
    }
    d.titles = titles;
    return d;
}

} // namespace

// Lets QList<Title> serve as a QTest data column in bestTitle_data.
Q_DECLARE_METATYPE(QList<dvdaudio::Title>)

class TstDvdaWays final : public QObject
{
    Q_OBJECT

private:
    // Holds the redirected settings file for the whole run; it is removed when the test object
    // goes away.
    QTemporaryDir dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // User-scope native settings are written under dir_, so quenlet::Settings in choiceKeys
        // never touches the real configuration.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("config")));
    }

    // Expected keys read zone/format/channels/rate/bits/stream/seconds. The zone is audio for kind
    // 0 and video otherwise, as the Dolby Digital row shows.
    void wayKeys_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("stream");
        QTest::addColumn<qint64>("lengthMs");
        QTest::addColumn<QString>("key");
        QTest::addRow("multichannel MLP") << 0 << "MLP" << 6 << 0 << kMain << "audio/MLP/6/96000/24/0/2712";
        QTest::addRow("its stereo copy") << 0 << "MLP" << 2 << 1 << kMain << "audio/MLP/2/96000/24/1/2712";
        // 2711999 ms gives 2711, so the seconds are truncated rather than rounded.
        QTest::addRow("a millisecond short") << 0 << "MLP" << 6 << 0 << kMain - 1 << "audio/MLP/6/96000/24/0/2711";
        QTest::addRow("Dolby Digital soundtrack") << 1 << "AC-3" << 6 << 0 << kMain << "video/AC-3/6/48000/0/0/2712";
    }

    void wayKeys()
    {
        QFETCH(int, kind);
        QFETCH(QString, format);
        QFETCH(int, channels);
        QFETCH(int, stream);
        QFETCH(qint64, lengthMs);
        QFETCH(QString, key);
        // The way helper fills in rate, bits and the default length; stream and length are then
        // overridden from the row.
        Title t = way(format, channels, kind);
        t.stream = stream;
        t.lengthMs = lengthMs;
        QCOMPARE(dvdaudio::wayKey(t), key);
    }

    void stereoMlp()
    {
        // A null title counts as not stereo MLP.
        QVERIFY(!dvdaudio::isStereoMlp(nullptr));
        const Title mlp2 = way(QStringLiteral("MLP"), 2);
        const Title mlp6 = way(QStringLiteral("MLP"), 6);
        const Title lpcm2 = way(QStringLiteral("LPCM"), 2);
        // Kind 1 makes this a video-zone title; it has two MLP channels yet is rejected like the
        // six-channel and LPCM ones.
        const Title video2 = way(QStringLiteral("MLP"), 2, 1);
        QVERIFY(dvdaudio::isStereoMlp(&mlp2));
        QVERIFY(!dvdaudio::isStereoMlp(&mlp6));
        QVERIFY(!dvdaudio::isStereoMlp(&lpcm2));
        QVERIFY(!dvdaudio::isStereoMlp(&video2));
    }

    // The best column is an index into titles, and -1 when there is none.
    void bestTitle_data()
    {
        QTest::addColumn<QList<Title>>("titles");
        QTest::addColumn<bool>("withTitleTracks");
        QTest::addColumn<int>("wanted");
        QTest::addColumn<int>("best");
        const QString mlp = QStringLiteral("MLP");
        const QString lpcm = QStringLiteral("LPCM");
        const QString ac3 = QStringLiteral("AC-3");
        Title copy = way(mlp, 2);
        copy.stream = 1;
        // Index 0 is the stereo copy on stream 1, index 1 the multichannel MLP, and index 2 a
        // video-zone AC-3 soundtrack.
        const QList<Title> usual{copy, way(mlp, 6), way(ac3, 6, 1)};
        QTest::addRow("stereo copy for two") << usual << true << 2 << 0;
        QTest::addRow("multichannel for six") << usual << true << 6 << 1;
        QTest::addRow("lone multichannel for two") << QList<Title>{way(mlp, 6)} << true << 2 << 0;
        // The six-channel soundtrack is not picked for six channels; the expected index is 0, the
        // audio-zone way whose length does not match the main one.
        QTest::addRow("only a soundtrack, six wanted")
            << QList<Title>{way(lpcm, 2, 0, false), way(ac3, 6, 1)} << true << 6 << 0;
        // matchesMain false stands for the length being off; the matching LPCM at index 1 wins.
        QTest::addRow("more than 5 percent off is no candidate")
            << QList<Title>{way(lpcm, 2, 0, false), way(lpcm, 2)} << true << 2 << 1;
        QTest::addRow("yet the fallback names it") << QList<Title>{way(lpcm, 2, 0, false)} << true << 2 << 0;
        // Four chapters do not match the three title tracks from discOf, so the stereo soundtrack
        // loses to the multichannel way; with three it wins.
        QTest::addRow("soundtrack with other chapters")
            << QList<Title>{way(mlp, 6), way(lpcm, 2, 1, true, 4)} << true << 2 << 0;
        QTest::addRow("soundtrack with a chapter per track")
            << QList<Title>{way(mlp, 6), way(lpcm, 2, 1, true, 3)} << true << 2 << 1;
        // Without title tracks the chapter counts 9 and 7 are not compared, and the lossless LPCM
        // at index 1 wins.
        QTest::addRow("no title tracks: any chapter count")
            << QList<Title>{way(ac3, 2, 1, true, 9), way(lpcm, 2, 1, true, 7)} << false << 2 << 1;
        QTest::addRow("lossless stereo before lossy stereo")
            << QList<Title>{way(ac3, 2, 1), way(lpcm, 2, 1)} << true << 2 << 1;
        QTest::addRow("lossy stereo when nothing else")
            << QList<Title>{way(ac3, 6, 1), way(ac3, 2, 1)} << true << 2 << 1;
        // The one-channel LPCM is passed over for the lossy stereo soundtrack.
        QTest::addRow("mono is never picked") << QList<Title>{way(lpcm, 1), way(ac3, 2, 1)} << true << 2 << 1;
        QTest::addRow("no ways") << QList<Title>{} << true << 2 << -1;
    }

    void bestTitle()
    {
        QFETCH(QList<Title>, titles);
        QFETCH(bool, withTitleTracks);
        QFETCH(int, wanted);
        QFETCH(int, best);
        QCOMPARE(dvdaudio::bestTitle(discOf(titles, withTitleTracks), wanted), best);
    }

    void choiceKeys()
    {
        const QString folder = dir_.filePath(QStringLiteral("music"));
        const QString image = folder + QStringLiteral("/Disc.iso");
        // Expected key: "dvda/choice/" plus the first 16 hex digits of the SHA-1 of the UTF-8
        // text.
        const auto expected = [](const QString &text) -> QString {
            return QStringLiteral("dvda/choice/")
                + QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
        };
        // Under no anchor the path is its own key.
        quenlet::libint::setAnchors({});
        // With no anchors set, the absolute image path is what gets hashed.
        QCOMPARE(dvdaudio::choiceKey(image), expected(image));

        quenlet::loc::Anchor anchor;
        anchor.id = 7;
        anchor.at = folder;
        quenlet::libint::setAnchors({anchor});
        // The image lies under the anchored folder, so keyForPath gives a form starting with '@'.
        const QString key = quenlet::libint::keyForPath(image);
        QVERIFY(key.startsWith(QLatin1Char('@')));
        // choiceKey hashes the anchored form, not the absolute path.
        QCOMPARE(dvdaudio::choiceKey(image), expected(key));
        // Passing the anchored form itself lands on the same key, so both spellings reach one
        // entry.
        QCOMPARE(dvdaudio::choiceKey(key), dvdaudio::choiceKey(image));

        // The remembered choice is what stands under that key, written as the engine does.
        QCOMPARE(dvdaudio::rememberedChoice(image), QString());
        {
            // Scoped so the Settings object is gone before rememberedChoice reads the value back.
            quenlet::Settings settings;
            settings.setValue(dvdaudio::choiceKey(image), QStringLiteral("audio/MLP/2/96000/24/1/2712"));
        }
        // A value written under the image path's key is found through the anchored key.
        QCOMPARE(dvdaudio::rememberedChoice(key), QStringLiteral("audio/MLP/2/96000/24/1/2712"));
        {
            quenlet::Settings settings;
            settings.remove(dvdaudio::choiceKey(image));
        }
        QCOMPARE(dvdaudio::rememberedChoice(image), QString());
        // Clears the anchor so no later test sees it.
        quenlet::libint::setAnchors({});
    }
};

// Builds main on QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TstDvdaWays)
#include "tst_dvdaways.moc"
