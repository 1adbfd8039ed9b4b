// The track of another version, asked of a real library the way the window asks it: an original, a
// reissue with an extra first track, and a transfer 4 % faster on every track whose titles say
// nothing. Before start-up installs the versions work the answer is the empty one.

#include "tests/library/storefixture.h"
#include "versions/install.h"

#include <QJSEngine>
#include <QRegularExpression>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// One tracklist entry as store::addAlbum takes it: a title, an m:ss time and the track's absolute
// path.
QVariantMap entry(const QString &title, const QString &time, const QString &path)
{
    return {{s("title"), title}, {s("time"), time}, {s("path"), path}};
}

// The map that alignVersionTrack returns: the track index in the other folder, whether it is the
// same track, and that track's length in seconds. The empty answer is (-1, false, 0).
QVariantMap answer(int index, bool same, int secs)
{
    return {{s("index"), index}, {s("same"), same}, {s("secs"), secs}};
}

const QStringList kTitles{s("So What"), s("Freddie Freeloader"), s("Blue in Green"), s("All Blues"),
                          s("Flamenco Sketches")};
const QStringList kTimes{s("3:20"), s("4:35"), s("5:50"), s("7:05"), s("8:20")};    // 200 275 350 425 500
const QStringList kFastTimes{s("3:12"), s("4:24"), s("5:36"), s("6:48"), s("8:00")}; // each × 0.96
// The lengths of the Fast folder's tracks in seconds. The answer reports the length of the track
// in the target folder, not the source folder.
const QList<int> kFastSecs{192, 264, 336, 408, 480};

} // namespace

// All slots share one library, built once in initTestCase. Qt runs the slots in declaration order,
// so emptyBeforeInstall both checks the uninstalled state and installs the versions work that
// later slots need.
class TestAlignVersionTrack final : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_library;

    QString music(const QString &rel) const { return m_home->music() + QLatin1Char('/') + rel; }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void emptyBeforeInstall();
    void versions_data();
    void versions();
    void fromTheWindowsScript();
};

// Five folders are set up. Original and Reissue share titles and times, but Reissue starts with an
// extra 6:00 track. Fast has generic titles and lengths 0.96 times the originals. Empty has no
// tracks. Broken gets a raw row whose tracklist is not valid JSON.
void TestAlignVersionTrack::initTestCase()
{
    m_home = std::make_unique<store::Home>();
    QVERIFY(m_home->isValid());
    store::prepareLibrary(m_home->music());

    QVariantList original;
    QVariantList reissue{entry(s("Kind of Blue (alternate take)"), s("6:00"), music(s("Reissue/00.flac")))};
    QVariantList fast;
    for (int i = 0; i < kTitles.size(); ++i) {
        original.append(entry(kTitles.at(i), kTimes.at(i), music(s("Original/%1.flac").arg(i + 1))));
        reissue.append(entry(kTitles.at(i), kTimes.at(i), music(s("Reissue/%1.flac").arg(i + 1))));
        fast.append(entry(s("Track %1").arg(i + 1), kFastTimes.at(i), music(s("Fast/%1.flac").arg(i + 1))));
    }
    store::addAlbum({s("@1/Original"), s("Kind of Blue"), s("Miles Davis"), original});
    store::addAlbum({s("@1/Reissue"), s("Kind of Blue"), s("Miles Davis"), reissue});
    store::addAlbum({s("@1/Fast"), s("Kind of Blue"), s("Miles Davis"), fast});
    store::addAlbum({s("@1/Empty"), s("Kind of Blue"), s("Miles Davis"), {}});
    QCOMPARE(fixture::run(store::testDb(), s("INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,"
                                             "track_count,tracklist,first_seen,search,artist_search) VALUES("
                                             "'@1/Broken',1,'t','a','g','','FLAC','#000','#fff',1,'{oops',1,'','')")),
             QString());
    // The library is opened only after all the rows exist.
    m_library = store::openedLibrary();
}

// The library is released here, while the home it uses still exists.
void TestAlignVersionTrack::cleanupTestCase()
{
    m_library.reset();
}

void TestAlignVersionTrack::emptyBeforeInstall()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[versions\\] not available: ")));
    // Before install, the answer is the empty one, and a warning is printed that must match the
    // ignored message.
    QCOMPARE(m_library->alignVersionTrack(s("@1/Original"), 0, s("@1/Reissue")), answer(-1, false, 0));
    // Said once only.
    QCOMPARE(m_library->alignVersionTrack(s("@1/Original"), 1, s("@1/Reissue")), answer(-1, false, 0));
    // Installing here makes every later slot get real answers from the same library.
    quenlet::versions::install(*m_library);
}

// Here is how the expected answers follow. Original 0 maps to Reissue 1, because of Reissue's
// extra first track. Reissue 0 (the extra track) maps to Original 0 with same false: the next
// song. Reissue 3 maps back to Original 2. Fast tracks match by the 0.96 scale, and their secs are
// the fast lengths. Unknown, empty or unreadable folders give the empty answer.
void TestAlignVersionTrack::versions_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QVariantMap>("result");
    QTest::addRow("the same folder") << s("@1/Original") << 3 << s("@1/Original") << answer(3, true, 425);
    QTest::addRow("reissue: one track on") << s("@1/Original") << 0 << s("@1/Reissue") << answer(1, true, 200);
    QTest::addRow("reissue: the last track") << s("@1/Original") << 4 << s("@1/Reissue") << answer(5, true, 500);
    QTest::addRow("reissue's extra track: the next song") << s("@1/Reissue") << 0 << s("@1/Original")
                                                          << answer(0, false, 200);
    QTest::addRow("reissue back to the original") << s("@1/Reissue") << 3 << s("@1/Original") << answer(2, true, 350);
    for (int i = 0; i < kTitles.size(); ++i)
        QTest::addRow("faster transfer, track %d", i) << s("@1/Original") << i << s("@1/Fast")
                                                      << answer(i, true, kFastSecs.at(i));
    QTest::addRow("faster transfer back") << s("@1/Fast") << 2 << s("@1/Original") << answer(2, true, 350);
    QTest::addRow("index past the tracklist") << s("@1/Original") << 5 << s("@1/Reissue") << answer(-1, false, 0);
    QTest::addRow("negative index") << s("@1/Original") << -1 << s("@1/Reissue") << answer(-1, false, 0);
    QTest::addRow("empty other tracklist") << s("@1/Original") << 0 << s("@1/Empty") << answer(-1, false, 0);
    QTest::addRow("unreadable other tracklist") << s("@1/Original") << 0 << s("@1/Broken") << answer(-1, false, 0);
    QTest::addRow("other folder unknown") << s("@1/Original") << 0 << s("@1/Nowhere") << answer(-1, false, 0);
    QTest::addRow("playing folder empty") << s("@1/Empty") << 0 << s("@1/Original") << answer(-1, false, 0);
    // Absolute music paths work as well as the "@1/" folder ids. Original 1 maps to Reissue 2,
    // which is 275 s long.
    QTest::addRow("by real path") << music(s("Original")) << 1 << music(s("Reissue")) << answer(2, true, 275);
}

void TestAlignVersionTrack::versions()
{
    QFETCH(QString, from);
    QFETCH(int, index);
    QFETCH(QString, to);
    QFETCH(QVariantMap, result);
    QCOMPARE(m_library->alignVersionTrack(from, index, to), result);
}

// The window's script reaches the library as a QObject. The returned QVariantMap arrives as a JS
// object whose index, same and secs properties can be read.
void TestAlignVersionTrack::fromTheWindowsScript()
{
    QJSEngine js;
    // CppOwnership stops the JS engine from deleting a library that m_library owns.
    QJSEngine::setObjectOwnership(m_library.get(), QJSEngine::CppOwnership);
    js.globalObject().setProperty(s("library"), js.newQObject(m_library.get()));
    const QJSValue m = js.evaluate(s("library.alignVersionTrack('@1/Original', 0, '@1/Reissue')"));
    QVERIFY2(!m.isError(), qPrintable(m.toString()));
    QCOMPARE(m.property(s("index")).toInt(), 1);
    QCOMPARE(m.property(s("same")).toBool(), true);
    QCOMPARE(m.property(s("secs")).toInt(), 200);
}

QTEST_GUILESS_MAIN(TestAlignVersionTrack)
#include "tst_alignversiontrack.moc"
