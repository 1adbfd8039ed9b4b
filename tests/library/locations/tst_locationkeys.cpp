/*
 * Tests the location keys, which are strings of the form "@id/rest" naming a path by the place of
 * an anchor. They cover turning paths into keys and back, including ties between anchors and
 * anchors whose drive is away, and storing track paths relative to an album key. They also check
 * tracklist rewriting in both variant and JSON form, and reads of the anchor, root and meta
 * tables. Most tests install a process-wide anchor list with setAnchors or setDisplacedAnchors,
 * and cleanup empties both after every test so none leaks into the next.
 */
#include "library/db.h"
#include "library/locations/locationkeys.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace quenlet;
using namespace quenlet::libint;

namespace {

// Only id and place are filled; uuid and inner stay empty. Rows keep the order given, which the
// tie cases rely on, since ids 7 and 4 share a place and 7 comes first.
loc::AnchorList makeAnchors(std::initializer_list<std::pair<qint64, const char *>> rows)
{
    loc::AnchorList list;
    for (const auto &[id, at] : rows)
        list.append(loc::Anchor{id, QString(), QString(), QString::fromUtf8(at)});
    return list;
}

// Decodes UTF-8 so that literals with accents, Greek and non-BMP characters arrive as the intended
// QString.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

class TestLocationKeys : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function. Resetting both global lists keeps later tests, such as
    // nothingBeforeAnchorsLoad, from seeing anchors set earlier.
    void cleanup()
    {
        setAnchors({});
        setDisplacedAnchors({});
    }

    // "@" alone counts as a key, and a leading blank does not. anchorIdOf gives 0 for letters, a
    // minus sign, a 20-digit id too large for qint64, and any non-key. parentOf drops the last
    // segment, and a bare "@3" has no parent, so it returns a null string.
    void keyBasics()
    {
        QVERIFY(isKey(s("@3/a")));
        QVERIFY(isKey(s("@")));
        QVERIFY(!isKey(s("")));
        QVERIFY(!isKey(s(" @3")));
        QCOMPARE(anchorIdOf(s("@12/x/y")), 12);
        QCOMPARE(anchorIdOf(s("@12")), 12);
        QCOMPARE(anchorIdOf(s("@x/y")), 0);
        QCOMPARE(anchorIdOf(s("@-3/y")), 0);
        QCOMPARE(anchorIdOf(s("@99999999999999999999/y")), 0);
        QCOMPARE(anchorIdOf(s("/media/x")), 0);
        QCOMPARE(parentOf(s("@3/a/b")), s("@3/a"));
        QCOMPARE(parentOf(s("@3")), QString());
    }

    // Absolute texts get true in the "relative" column, and the test asserts isRelative is its
    // negation. So only a leading '/' makes a text non-relative; "E:/Music", an empty text and a
    // key all count as relative.
    void isRelative_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("relative");
        QTest::addRow("absolute") << s("/media/usb/Music") << true;
        QTest::addRow("root") << s("/") << true;
        QTest::addRow("name") << s("CD1/01.flac") << false;
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("key") << s("@3/a") << false;
        // A colon as second character is an ordinary file name on Linux, not a drive.
        QTest::addRow("colon name") << s("1: Intro.flac") << false;
        QTest::addRow("drive-like") << s("E:/Music") << false;
    }
    void isRelative()
    {
        QFETCH(QString, text);
        QFETCH(bool, relative);
        QCOMPARE(libint::isRelative(text), !relative);
    }

    // The expected rule is that the path equals the folder, or starts with it and the next
    // character is '/'. The result is then the folder's length, and otherwise -1, with case
    // mattering. Traced: "/a/" against "/a//b" has '/' at index 3, giving 3, but against "/a/b" it
    // has 'b' there, giving -1. An empty folder gives 0 for "/x" and -1 for "x".
    void prefixLength_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("length");
        QTest::addRow("below") << s("/media/usb/Music") << s("/media/usb/Music/Jazz") << 16;
        QTest::addRow("same") << s("/media/usb/Music") << s("/media/usb/Music") << 16;
        QTest::addRow("longer name") << s("/media/usb/Music") << s("/media/usb/Musical") << -1;
        QTest::addRow("outer place") << s("/media/usb") << s("/media/usb/Musical") << 10;
        QTest::addRow("other case") << s("/media/usb/Music") << s("/media/usb/music/Jazz") << -1;
        QTest::addRow("shorter path") << s("/media/usb/Music") << s("/media/usb") << -1;
        QTest::addRow("empty both") << QString() << QString() << 0;
        QTest::addRow("empty folder, absolute path") << QString() << s("/x") << 0;
        QTest::addRow("empty folder, relative path") << QString() << s("x") << -1;
        QTest::addRow("trailing slash folder") << s("/a/") << s("/a/b") << -1;
        QTest::addRow("trailing slash, double slash") << s("/a/") << s("/a//b") << 3;
    }
    void prefixLength()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(int, length);
        QCOMPARE(libint::prefixLength(folder, path), length);
        // isUnder must agree with prefixLength on every row: under exactly when the length is not
        // negative.
        QCOMPARE(isUnder(folder, path), length >= 0);
    }

    // The longest matching place wins, and the rest keeps its own letter case. Between the two
    // anchors at /media/F, the lower id wins unless it alone is displaced; with both displaced,
    // the lower id wins again. Paths under no anchor, keys and empty text give a null key.
    void keyForPathIn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<qint64>>("displaced");
        QTest::addColumn<QString>("key");
        const QList<qint64> none;
        QTest::addRow("inner place wins") << s("/media/usb/Music/Jazz") << none << s("@2/Jazz");
        QTest::addRow("place itself") << s("/media/usb/Music") << none << s("@2");
        QTest::addRow("longer name stays outer") << s("/media/usb/Musicals") << none << s("@1/Musicals");
        QTest::addRow("other case is another folder") << s("/media/usb/music/a") << none << s("@1/music/a");
        QTest::addRow("case of the rest kept") << s("/media/usb/Music/jAzZ") << none << s("@2/jAzZ");
        QTest::addRow("under no anchor") << s("/media/USB/Music") << none << QString();
        QTest::addRow("already a key") << s("@2/x") << none << QString();
        QTest::addRow("empty") << QString() << none << QString();
        QTest::addRow("tie, lower id") << s("/media/F/A") << none << s("@4/A");
        QTest::addRow("tie, displaced loses") << s("/media/F/A") << QList<qint64>{4} << s("@7/A");
        QTest::addRow("tie, other displaced") << s("/media/F/A") << QList<qint64>{7} << s("@4/A");
        QTest::addRow("tie, both displaced") << s("/media/F/A") << QList<qint64>{4, 7} << s("@4/A");
    }
    // The list puts id 7 before 4 at the same place, so the tie is settled by id and not by list
    // order.
    void keyForPathIn()
    {
        QFETCH(QString, path);
        QFETCH(QList<qint64>, displaced);
        QFETCH(QString, key);
        const loc::AnchorList list =
            makeAnchors({{7, "/media/F"}, {4, "/media/F"}, {1, "/media/usb"}, {2, "/media/usb/Music"}});
        const AnchorIds ids(displaced.cbegin(), displaced.cend());
        QCOMPARE(libint::keyForPathIn(list, path, ids), key);
    }

    // An anchor at the root file system has the empty place: its root keeps a rest of "/".
    void rootPlace()
    {
        // Anchor 9's empty place matches every absolute path with a prefix of 0, so "/srv/x"
        // becomes "@9/srv/x" and "/" becomes "@9/". The longer /media/usb place still wins for its
        // own paths, and the relative "srv/x" matches nothing.
        const loc::AnchorList list = makeAnchors({{9, ""}, {1, "/media/usb"}});
        QCOMPARE(libint::keyForPathIn(list, s("/srv/x"), {}), s("@9/srv/x"));
        QCOMPARE(libint::keyForPathIn(list, s("/"), {}), s("@9/"));
        QCOMPARE(libint::keyForPathIn(list, s("/media/usb/x"), {}), s("@1/x"));
        QCOMPARE(libint::keyForPathIn(list, s("srv/x"), {}), QString());
        QCOMPARE(libint::pathForKeyIn(list, s("@9/")), s("/"));
        QCOMPARE(libint::pathForKeyIn(list, s("@9/srv/x")), s("/srv/x"));
    }

    // The id must be plain digits that name a loaded anchor: "@+2", "@/x", "@x/y", "@5/x" and a
    // bare "@" all give a null path. A key with no rest gives the place itself.
    void pathForKeyIn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("path");
        QTest::addRow("rest") << s("@2/Jazz") << s("/media/usb/Music/Jazz");
        QTest::addRow("place itself") << s("@2") << s("/media/usb/Music");
        QTest::addRow("root rest slash") << s("@9/") << s("/");
        QTest::addRow("unknown id") << s("@5/x") << QString();
        QTest::addRow("no id") << s("@/x") << QString();
        QTest::addRow("letters") << s("@x/y") << QString();
        QTest::addRow("sign") << s("@+2/x") << QString();
        QTest::addRow("mark alone") << s("@") << QString();
        QTest::addRow("not a key") << s("/media/usb") << QString();
        QTest::addRow("empty") << QString() << QString();
    }
    void pathForKeyIn()
    {
        QFETCH(QString, key);
        QFETCH(QString, path);
        const loc::AnchorList list = makeAnchors({{9, ""}, {1, "/media/usb"}, {2, "/media/usb/Music"}});
        QCOMPARE(libint::pathForKeyIn(list, key), path);
    }

    // Names with every kind of character a listener's folders hold come back exactly.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addRow("blanks") << s("/media/usb/Music/Miles Davis/Kind of Blue");
        QTest::addRow("accents") << s("/media/usb/Music/Björk/Homogénic");
        QTest::addRow("at sign inside") << s("/media/usb/Music/Live @ Wembley/01 @home.flac");
        QTest::addRow("colon and quotes") << s("/media/usb/Music/1: \"Intro\" 'x'.flac");
        QTest::addRow("backslash") << s("/media/usb/Music/AC\\DC");
        QTest::addRow("percent and hash") << s("/media/usb/Music/100% #1 ?.flac");
        QTest::addRow("non-BMP") << s("/media/usb/Music/\xF0\x9F\x8E\xB5 notes");
        QTest::addRow("newline") << s("/media/usb/Music/odd\nname");
        QTest::addRow("greek") << s("/media/usb/Ελληνικά/Οδυσσεύς");
    }
    // Goes through the global list, not an explicit one. Every converter must agree, and keyOrPath
    // given a key returns it unchanged.
    void roundTrip()
    {
        QFETCH(QString, path);
        setAnchors(makeAnchors({{1, "/media/usb"}, {2, "/media/usb/Music"}}));
        const QString key = keyForPath(path);
        QVERIFY(isKey(key));
        QCOMPARE(pathForKey(key), path);
        QCOMPARE(livePathForKey(key), path);
        QCOMPARE(resolve(key), path);
        QCOMPARE(keyOrPath(path), key);
        QCOMPARE(keyOrPath(key), key);
    }

    void liveAndLoose()
    {
        // Anchor 4 is displaced while 7 shares its place, and anchor 2 is nested inside anchor 1.
        setAnchors(makeAnchors({{4, "/media/F"}, {7, "/media/F"}, {1, "/media/usb"}, {2, "/media/usb/Music"}}));
        setDisplacedAnchors({4});
        // Anchor 4's drive is away and 7's is here: 4's keys have no live path but keep their record.
        QCOMPARE(livePathForKey(s("@4/A")), QString());
        QCOMPARE(resolve(s("@4/A")), QString());
        QCOMPARE(pathForKey(s("@4/A")), s("/media/F/A"));
        QCOMPARE(resolveLoose(s("@4/A")), s("/media/F/A"));
        QCOMPARE(livePathForKey(s("@7/A")), s("/media/F/A"));
        // A nested anchor placed later takes over the paths below it.
        QCOMPARE(livePathForKey(s("@1/Music/x")), QString());
        // "/media/usb/Musicals" is not under anchor 2's "/media/usb/Music" because the next
        // character is not '/', so anchor 1 keeps it.
        QCOMPARE(livePathForKey(s("@1/Musicals")), s("/media/usb/Musicals"));
        // Non-keys pass through both.
        QCOMPARE(resolve(s("/elsewhere/x")), s("/elsewhere/x"));
        QCOMPARE(resolveLoose(s("relative")), s("relative"));
        QCOMPARE(keyOrPath(s("/elsewhere/x")), s("/elsewhere/x"));
        QCOMPARE(keyOrPath(QString()), QString());
        // Text that is not a valid key, such as "@odd", passes through keyOrPath untouched.
        QCOMPARE(keyOrPath(s("@odd")), s("@odd"));
    }

    // Relies on cleanup having emptied the global list: no key can be made or resolved, and
    // keyOrPath falls back to the plain path.
    void nothingBeforeAnchorsLoad()
    {
        QCOMPARE(keyForPath(s("/media/usb/x")), QString());
        QCOMPARE(resolve(s("@1/x")), QString());
        QCOMPARE(keyOrPath(s("/media/usb/x")), s("/media/usb/x"));
    }

    // The album key @3/A resolves to /media/e/A. A relative value is joined onto it, and "./"
    // escapes a name starting with '@' so that it is not read as a key. An empty value gives the
    // album folder, an absolute value stays, and a key resolves on its own. "./" alone keeps its
    // trailing slash: "/media/e/A/".
    void trackPathFor_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("path");
        QTest::addRow("relative") << s("CD1/01.flac") << s("/media/e/A/CD1/01.flac");
        QTest::addRow("escaped at name") << s("./@x.flac") << s("/media/e/A/@x.flac");
        QTest::addRow("album folder") << QString() << s("/media/e/A");
        QTest::addRow("absolute") << s("/other/y.iso") << s("/other/y.iso");
        QTest::addRow("own key") << s("@3/B/x.flac") << s("/media/e/B/x.flac");
        QTest::addRow("unknown key") << s("@8/B/x.flac") << QString();
        QTest::addRow("colon name") << s("1: Intro.flac") << s("/media/e/A/1: Intro.flac");
        QTest::addRow("dot slash only") << s("./") << s("/media/e/A/");
    }
    void trackPathFor()
    {
        QFETCH(QString, value);
        QFETCH(QString, path);
        setAnchors(makeAnchors({{3, "/media/e"}}));
        QCOMPARE(libint::trackPathFor(s("@3/A"), value), path);
    }

    // The album key's anchor 3 is not loaded, so relative and empty values cannot be placed and
    // give a null string; absolute values still pass through.
    void trackPathForWithoutAnchor()
    {
        setAnchors(makeAnchors({{5, "/media/e"}}));
        QCOMPARE(libint::trackPathFor(s("@3/A"), s("CD1/01.flac")), QString());
        QCOMPARE(libint::trackPathFor(s("@3/A"), QString()), QString());
        QCOMPARE(libint::trackPathFor(s("@3/A"), s("/abs/x.iso")), s("/abs/x.iso"));
    }

    // This is the inverse of trackPathFor. A path inside the album becomes relative, with a
    // leading '@' name escaped as "./@odd.flac", and the album folder itself becomes empty. A path
    // outside the album but under an anchor becomes a key, and anything else, including an already
    // stored value, stays as it is. "/media/e/AB/x" is outside because of the prefix boundary
    // rule.
    void trackPathStored_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        QTest::addRow("inside") << s("/media/e/A/CD1/01.flac") << s("CD1/01.flac");
        QTest::addRow("at name") << s("/media/e/A/@odd.flac") << s("./@odd.flac");
        QTest::addRow("album folder") << s("/media/e/A") << QString();
        QTest::addRow("longer name is outside") << s("/media/e/AB/x") << s("@3/AB/x");
        QTest::addRow("other case is outside") << s("/media/e/a/x") << s("@3/a/x");
        QTest::addRow("under no anchor") << s("/other/x.iso") << s("/other/x.iso");
        QTest::addRow("already relative") << s("CD1/01.flac") << s("CD1/01.flac");
        QTest::addRow("already a key") << s("@3/B/x") << s("@3/B/x");
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("colon name") << s("/media/e/A/1: Intro.flac") << s("1: Intro.flac");
    }
    void trackPathStored()
    {
        QFETCH(QString, value);
        QFETCH(QString, stored);
        setAnchors(makeAnchors({{3, "/media/e"}}));
        QCOMPARE(libint::trackPathStored(s("@3/A"), value), stored);
        // Whatever is stored reads back as the path it came from.
        if (!value.isEmpty() && value.startsWith(QLatin1Char('/')))
            QCOMPARE(libint::trackPathFor(s("@3/A"), stored), value);
    }

    // storeTracklist rewrites the path, iso and bdDisc fields of map entries relative to the
    // album. A bdDisc equal to the album folder becomes an empty string. Maps without a path, a
    // numeric path and a non-map entry are kept as they are.
    void tracklists()
    {
        setAnchors(makeAnchors({{3, "/media/e"}}));
        const QVariantMap first{{s("path"), s("/media/e/A/01.flac")}, {s("title"), s("One")}};
        const QVariantMap second{{s("path"), s("/media/e/A/x.iso#2")},
                                 {s("iso"), s("/media/e/A/x.iso")},
                                 {s("bdDisc"), s("/media/e/A")}};
        const QVariantMap third{{s("title"), s("No path")}, {s("time"), s("3:00")}};
        const QVariantMap numeric{{s("path"), 42}};
        const QVariantList tracks{first, second, third, numeric, s("not a map")};

        const QVariantList stored = storeTracklist(s("@3/A"), tracks);
        QCOMPARE(stored.size(), tracks.size());
        QCOMPARE(stored.at(0).toMap().value(s("path")).toString(), s("01.flac"));
        QCOMPARE(stored.at(0).toMap().value(s("title")).toString(), s("One"));
        QCOMPARE(stored.at(1).toMap().value(s("path")).toString(), s("x.iso#2"));
        QCOMPARE(stored.at(1).toMap().value(s("iso")).toString(), s("x.iso"));
        QCOMPARE(stored.at(1).toMap().value(s("bdDisc")).toString(), QString());
        QCOMPARE(stored.at(2), tracks.at(2));
        QCOMPARE(stored.at(3), tracks.at(3));
        QCOMPARE(stored.at(4), tracks.at(4));

        // Stored values stay as they are.
        QCOMPARE(storeTracklist(s("@3/A"), stored), stored);

        const QVariantList back = resolveTracklist(s("@3/A"), stored);
        QCOMPARE(back, tracks);

        // The JSON variant must resolve the same fields. bdDisc's empty string turns back into the
        // album folder.
        const QJsonArray json = QJsonArray::fromVariantList(stored);
        const QJsonArray resolved = resolveTracklistJson(s("@3/A"), json);
        QCOMPARE(resolved.size(), json.size());
        QCOMPARE(resolved.at(0).toObject().value(s("path")).toString(), s("/media/e/A/01.flac"));
        QCOMPARE(resolved.at(1).toObject().value(s("bdDisc")).toString(), s("/media/e/A"));
        QCOMPARE(resolved.at(2), json.at(2));
        QCOMPARE(resolved.at(4), json.at(4));
    }

    void tableReads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // Everything that uses db stays inside this block, so that removeDatabase below runs
            // when no QSqlDatabase copy remains, which Qt expects before a connection is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lk"));
            db.setDatabaseName(dir.filePath(QStringLiteral("library.db")));
            QVERIFY(openDatabase(db, 1000));

            // Nothing there yet: every read answers empty or false.
            QVERIFY(readAnchorTable(db).isEmpty());
            QVERIFY(!loadAnchors(db));
            QVERIFY(readRoots(db).isEmpty());
            QVERIFY(!locKeysDone(db));
            QVERIFY(!locStepsDone(db));

            QVERIFY(execOn(db, "CREATE TABLE anchor(id INTEGER PRIMARY KEY, uuid TEXT, inner TEXT NOT NULL DEFAULT '', "
                               "at TEXT NOT NULL, label TEXT)", "t"));
            QVERIFY(execOn(db, "INSERT INTO anchor(id,uuid,inner,at) VALUES(5,NULL,'','/media/b'),"
                               "(2,'ab-cd','/Music','/media/a/Music')", "t"));
            QVERIFY(execOn(db, "CREATE TABLE root(dir TEXT PRIMARY KEY, pos INTEGER NOT NULL)", "t"));
            QVERIFY(execOn(db, "INSERT INTO root VALUES('@5/z',1),('@2',0)", "t"));
            QVERIFY(execOn(db, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)", "t"));
            QVERIFY(execOn(db, "INSERT INTO meta VALUES('loc_keys','1'),('loc_tracks','1'),('loc_covers','2')", "t"));

            // Rows come back ordered by id: id 5 was inserted first, yet index 0 holds id 2. A
            // NULL uuid reads as a null QString.
            const loc::AnchorList list = readAnchorTable(db);
            QCOMPARE(list.size(), 2);
            QCOMPARE(list.at(0).id, 2);
            QCOMPARE(list.at(0).uuid, s("ab-cd"));
            QCOMPARE(list.at(0).inner, s("/Music"));
            QCOMPARE(list.at(0).at, s("/media/a/Music"));
            QCOMPARE(list.at(1).uuid, QString());
            // loadAnchors installs the table as the global list, which keyForPath then uses.
            QVERIFY(loadAnchors(db));
            QCOMPARE(keyForPath(s("/media/b/x")), s("@5/x"));
            // Roots come back ordered by pos, not by insertion: '@2' has pos 0.
            QCOMPARE(readRoots(db), (QStringList{s("@2"), s("@5/z")}));
            QVERIFY(locKeysDone(db));
            // locStepsDone stayed false while loc_covers was '2', and becomes true only after it
            // is set to '1'.
            QVERIFY(!locStepsDone(db));
            QVERIFY(execOn(db, "UPDATE meta SET value='1' WHERE key='loc_covers'", "t"));
            QVERIFY(locStepsDone(db));
            // The value must be exactly '1': "1 " with a trailing blank no longer counts as done.
            QVERIFY(execOn(db, "UPDATE meta SET value='1 ' WHERE key='loc_keys'", "t"));
            QVERIFY(!locKeysDone(db));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("lk"));
    }

    // Readers on many threads never see a half-replaced list: every answer fits one whole list.
    void replacedWhileRead()
    {
        // Both lists give an answer for /media/one/deep/x: list a gives "@1/deep/x", and list b's
        // deeper anchor 3 gives "@3/x". Any other answer would mean a reader saw a mix of the two.
        const loc::AnchorList a = makeAnchors({{1, "/media/one"}});
        const loc::AnchorList b = makeAnchors({{2, "/media/one"}, {3, "/media/one/deep"}});
        setAnchors(a);
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            // Four readers loop until stop is set, and each counts answers that fit neither whole
            // list.
            readers.emplace_back([&] {
                const QString path = s("/media/one/deep/x");
                while (!stop.load()) {
                    const QString key = keyForPath(path);
                    if (key != s("@1/deep/x") && key != s("@3/x"))
                        ++wrong;
                }
            });
        }
        // 20000 replacements alternate between b and a while the readers run. The threads are
        // joined before wrong is read, so the count is final.
        for (int i = 0; i < 20000; ++i)
            setAnchors(i % 2 ? a : b);
        stop = true;
        for (std::thread &t : readers)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocationKeys)
#include "tst_locationkeys.moc"
