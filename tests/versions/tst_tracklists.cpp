// The tracklist and title helpers: the readers of track times side by side, title keys, plainly
// different tracklists, artist and name agreement, the disc number of a folder, and the ways of disc
// records written by the scan's own readers from discs made here.

#include "albumdb/identify/folderevidence.h"
#include "scan/records.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/dsd/sacd.h"
#include "sources/dvd/dvdaudio.h"
#include "tests/scan/recordfixtures.h"
#include "versions/align.h"
#include "versions/tracklists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace quenlet::family;

namespace {

// Builds a QString from UTF-8 text, so the Greek literals arrive intact.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Compact JSON array of the entries, the form the tracklist readers take.
QString jsonOf(const QVariantList &entries)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(entries)).toJson(QJsonDocument::Compact));
}

// Ten distinct titles per side; the first `shared` of B are A's.
QStringList titlesFrom(const char *prefix, int count)
{
    // count must stay within these twelve words.
    static const char *words[] = {"Alpha",  "Bravo",  "Charlie", "Delta",  "Echo",  "Foxtrot",
                                  "Golf",   "Hotel",  "India",   "Juliet", "Kilo",  "Lima"};
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(s(prefix) + QLatin1Char(' ') + s(words[i]));
    return out;
}

QList<int> repeated(int seconds, int count)
{
    // count equal lengths; repeated(240, 10) totals 2400 s.
    return QList<int>(count, seconds);
}

} // namespace

// Tests the family's tracklist, title, artist and disc-number helpers on literal inputs. It also
// tests the ways counted for disc records that the scan's readers make from images and folders
// written here.
class TestTracklists final : public QObject
{
    Q_OBJECT

private slots:
    // First, so the patterns and the word set are still unbuilt.
    void twoFirstCallersAtOnce();

    void timeReadersStayApart_data();
    void timeReadersStayApart();
    void secondsOfOddTimes_data();
    void secondsOfOddTimes();
    void titlesAndSecondsOfBadJson();
    void tracklistOfARow();

    void titleKeys_data();
    void titleKeys();
    void genericTitlesOfKeyAndAlignment();
    void tracklistsDiffer_data();
    void tracklistsDiffer();

    void artistsAgree_data();
    void artistsAgree();
    void namesAgree_data();
    void namesAgree();
    void longWords();
    void discNumberNamed_data();
    void discNumberNamed();

    void waysOfScannedDiscs();
    void waysOfOtherTracklists_data();
    void waysOfOtherTracklists();
};

void TestTracklists::twoFirstCallersAtOnce()
{
    // Both slots exist before the threads start, so each thread writes only its own list and the
    // outer list never grows while they run.
    QList<QStringList> results(2);
    const auto work = [&results](int slot) {
        QStringList &out = results[slot];
        // 200 rounds of four calls each, running alongside the other thread.
        for (int i = 0; i < 200; ++i) {
            out.append(titleKey(s("1. Blue in Green (take %1)").arg(i)));
            // i % 9 + 1 keeps the disc numbers to single digits from 1 to 9.
            out.append(QString::number(quenlet::family::discNumberNamed(s("@1/Set/Album CD%1").arg(i % 9 + 1), QString())));
            out.append(quenlet::family::artistsAgree(s("Unknown Artist"), s("Unknown")) ? s("yes") : s("no"));
            out.append(alignTitle({s("[Live] 2 Intro")}, 0, true));
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    // Equal lists show that both first callers got the same answers while the shared patterns were
    // being built.
    QCOMPARE(results.at(0), results.at(1));
    // The number and the remark are dropped, b folds to v and a doubled letter to one: "1. Blue in
    // Green (take 0)" gives "vlue in gren".
    QCOMPARE(results.at(0).at(0), s("vlue in gren"));
    QCOMPARE(results.at(0).at(1), s("1"));
    // An unknown artist never agrees.
    QCOMPARE(results.at(0).at(2), s("no"));
    // The bracketed remark and the leading number are dropped.
    QCOMPARE(results.at(0).at(3), s("intro"));
}

// The identification's reader wants two or three parts and a real length for every track; the
// family's readers take any number of parts and read what they cannot as 0.
void TestTracklists::timeReadersStayApart_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QList<int>>("identification");
    QTest::addColumn<QList<int>>("family");
    const QString first = s("{\"title\":\"One\",\"time\":\"4:05\"}");
    const auto two = [&first](const char *second) -> QString { return s("[") + first + s(",") + s(second) + s("]"); };
    // "4:05" is 245 s and "1:02:03" is 3600 + 120 + 3 = 3723 s.
    QTest::addRow("4:05 and 1:02:03") << two("{\"time\":\"1:02:03\"}") << QList<int>{245, 3723}
                                      << QList<int>{245, 3723};
    // A bare number has one part. The identification reader then rejects the whole list, while the
    // family readers read it as 245 s.
    QTest::addRow("a bare 245") << two("{\"time\":\"245\"}") << QList<int>{} << QList<int>{245, 245};
    // The family folds any number of parts in base 60: ((1·60+2)·60+3)·60+4 = 223384.
    QTest::addRow("1:2:3:4") << two("{\"time\":\"1:2:3:4\"}") << QList<int>{} << QList<int>{245, 223384};
    // A zero length or a missing time makes the identification reader reject the list, while the
    // family readers read 0.
    QTest::addRow("0:00") << two("{\"time\":\"0:00\"}") << QList<int>{} << QList<int>{245, 0};
    QTest::addRow("a missing time") << two("{\"title\":\"Two\"}") << QList<int>{} << QList<int>{245, 0};
}

void TestTracklists::timeReadersStayApart()
{
    QFETCH(QString, json);
    QFETCH(QList<int>, identification);
    QFETCH(QList<int>, family);
    QCOMPARE(quenlet::parseTracklist(json), identification);
    QCOMPARE(tracklistSeconds(json), family);
    QList<int> durations{7};
    QStringList titles{s("kept")};
    // readTracklist appends after what the lists hold, so 7 and "kept" stay first.
    readTracklist(json.toUtf8(), durations, titles);
    QCOMPARE(durations, QList<int>{7} + family);
    // Every track gets a title entry, even one without a title.
    QCOMPARE(titles.size(), family.size() + 1);
    QCOMPARE(titles.at(1), s("One"));
}

void TestTracklists::secondsOfOddTimes_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("seconds");
    // "xx" reads as 0, so the time is 1·60 + 0 = 60.
    QTest::addRow("1:xx") << s("1:xx") << 60;
    // The empty middle part is 0: 1·3600 + 0·60 + 5 = 3605.
    QTest::addRow("empty part in the middle") << s("1::5") << 3605;
    QTest::addRow("a lone colon") << s(":") << 0;
    QTest::addRow("empty") << QString() << 0;
    QTest::addRow("words") << s("later") << 0;
    // Seven parts of 99 overflow an int, and the result clamps to INT_MAX.
    QTest::addRow("seven parts saturate") << s("99:99:99:99:99:99:99") << INT_MAX;
}

void TestTracklists::secondsOfOddTimes()
{
    QFETCH(QString, time);
    QFETCH(int, seconds);
    QCOMPARE(timeSeconds(time), seconds);
    // The same time inside a one-track JSON list must read alike.
    const QString json = jsonOf({QVariantMap{{s("time"), time}}});
    QCOMPARE(tracklistSeconds(json), QList<int>{seconds});
}

void TestTracklists::titlesAndSecondsOfBadJson()
{
    // A null text, an object rather than an array, cut-off JSON and plain words.
    for (const QString &bad : {QString(), s("{\"time\":\"1:00\"}"), s("[1,2"), s("not json")}) {
        QVERIFY(tracklistSeconds(bad).isEmpty());
        QVERIFY(tracklistTitles(bad).isEmpty());
        QList<int> durations;
        QStringList titles;
        // On bad input readTracklist adds nothing.
        readTracklist(bad.toUtf8(), durations, titles);
        QVERIFY(durations.isEmpty() && titles.isEmpty());
    }
    // An element that is not an object counts, with no title and no length.
    const QString json = s("[{\"title\":\"A\",\"time\":\"1:00\"},7,{\"time\":\"0:30\"}]");
    // The element 7 gives a null title and a length of 0, which keeps both lists aligned with the
    // tracks.
    QCOMPARE(tracklistTitles(json), (QStringList{s("A"), QString(), QString()}));
    QCOMPARE(tracklistSeconds(json), (QList<int>{60, 0, 30}));
}

void TestTracklists::tracklistOfARow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // Uses its own named connection in a temporary folder. The inner scope ends db and the
        // queries before removeDatabase, which wants no copy of the connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tracklists"));
        db.setDatabaseName(dir.filePath(QStringLiteral("library.db")));
        QVERIFY(db.open());
        QSqlQuery setup(db);
        QVERIFY(setup.exec(s("CREATE TABLE albums(dir TEXT PRIMARY KEY, tracklist TEXT)")));
        // "@1/b" has a NULL tracklist.
        QVERIFY(setup.exec(s("INSERT INTO albums VALUES('@1/a','[{\"title\":\"x\"}]'),('@1/b',NULL)")));

        QSqlQuery q(db);
        // coalesce turns a NULL tracklist into ''. The statement is prepared once and reused for
        // every call.
        QVERIFY(q.prepare(s("SELECT coalesce(tracklist,'') FROM albums WHERE dir=?")));
        QString out = s("old");
        // A found row gives true and its text.
        QVERIFY(tracklistOf(q, s("@1/a"), out));
        QCOMPARE(out, s("[{\"title\":\"x\"}]"));
        QVERIFY(tracklistOf(q, s("@1/b"), out));
        QCOMPARE(out, QStringLiteral(""));
        out = s("old");
        // A missing row is not a failure: the answer is true and out is cleared.
        QVERIFY(tracklistOf(q, s("@1/none"), out));
        QVERIFY(out.isEmpty());

        // The table goes away under the prepared statement: the run fails and says so.
        QVERIFY(setup.exec(s("DROP TABLE albums")));
        // The table was dropped, so the prepared statement now fails.
        out = s("old");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] family: tracklist failed: ")));
        QVERIFY(!tracklistOf(q, s("@1/a"), out));
        // out is cleared on failure too.
        QVERIFY(out.isEmpty());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tracklists"));
}

void TestTracklists::titleKeys_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("keys");
    const QStringList blue{s("vlue in gren")};
    QTest::addRow("plain") << s("Blue in Green") << blue;
    // A leading number with a point and a bracketed remark after the words are dropped.
    QTest::addRow("number, point, remark after the words") << s("1. Blue in Green (remastered)") << blue;
    // A leading Roman numeral with a colon is dropped too.
    QTest::addRow("Roman numeral and colon") << s("IV: Blue in Green") << blue;
    QTest::addRow("two leading numbers") << s("2) 3. Blue in Green") << blue;
    QTest::addRow("leading digits and blanks") << s("01 Song") << QStringList{s("song")};
    QTest::addRow("unclosed bracket") << s("Song (live") << QStringList{s("song")};
    // Greek is spelled out in Latin letters, so both spellings give "simera".
    QTest::addRow("Greek and its Latin spelling") << s("Σήμερα") << QStringList{s("simera")};
    QTest::addRow("Latin spelling") << s("Simera") << QStringList{s("simera")};
    // A generic word with a number gives no key at all.
    QTest::addRow("track and number") << s("Track 7") << QStringList{};
    QTest::addRow("untitled and number") << s("Untitled 3") << QStringList{};
    QTest::addRow("audio track") << s("Audio Track 2") << QStringList{};
    QTest::addRow("title and number") << s("Title 4") << QStringList{};
    QTest::addRow("digits only") << s("07") << QStringList{};
    // A bare remark, bare digits or a single letter leaves nothing.
    QTest::addRow("only a remark") << s("(bonus)") << QStringList{};
    QTest::addRow("one letter") << s("A") << QStringList{};
    // With " - " the first key keeps both parts and the second key holds the part after the dash.
    QTest::addRow("artist - title") << s("Artist - Song") << QStringList{s("artist song"), s("song")};
    // Underscores read as blanks.
    QTest::addRow("underscored file name") << s("Artist_-_Old_Song") << QStringList{s("artist old song"), s("old song")};
    QTest::addRow("dash at the start") << s(" - Song") << QStringList{s("song")};
    // A second key equal to the first is dropped.
    QTest::addRow("second key equal to the first") << s("Song - (live)") << QStringList{s("song")};
    // A generic first part still yields the whole key and the second. A generic second part yields
    // only the whole.
    QTest::addRow("generic first part") << s("Track 1 - Hello") << QStringList{s("trak 1 helo"), s("helo")};
    QTest::addRow("generic second part") << s("Hello - Track 2") << QStringList{s("helo trak 2")};
}

void TestTracklists::titleKeys()
{
    QFETCH(QString, title);
    QFETCH(QStringList, keys);
    QCOMPARE(quenlet::family::titleKeys(title), keys);
    // titleKey is the first key, or the empty text when there is none, as keys.value(0) gives.
    QCOMPARE(titleKey(title), keys.value(0));
}

void TestTracklists::genericTitlesOfKeyAndAlignment()
{
    // The key knows "audio track" and "title" as generic words; the alignment's title does not.
    for (const QString &title : {s("Audio Track 2"), s("Title 4")}) {
        // The key knows these words as generic, but alignTitle keeps these titles in both of its
        // modes.
        QVERIFY(titleKey(title).isEmpty());
        QVERIFY(!alignTitle({title}, 0, false).isEmpty());
        QVERIFY(!alignTitle({title}, 0, true).isEmpty());
    }
    // These titles are generic to the key and to the alignment alike.
    for (const QString &title : {s("Track 2"), s("Untitled 4"), s("No Title"), s("Piste 3"), s("Unknown")}) {
        QVERIFY2(titleKey(title).isEmpty(), qPrintable(title));
        QVERIFY2(alignTitle({title}, 0, false).isEmpty(), qPrintable(title));
    }
    // The keys of a tracklist leave out the titles that give none.
    const QList<QStringList> keys = tracklistKeys({s("Track 1"), s("So What"), s("Untitled"), s("A - B Side")});
    // "Track 1" and "Untitled" give no key and are left out, so four titles give two entries. w
    // folds to o ("so ohat") and b to v.
    QCOMPARE(keys, (QList<QStringList>{{s("so ohat")}, {s("a v side"), s("v side")}}));
}

void TestTracklists::tracklistsDiffer_data()
{
    QTest::addColumn<QStringList>("titlesA");
    QTest::addColumn<QList<int>>("secondsA");
    QTest::addColumn<QStringList>("titlesB");
    QTest::addColumn<QList<int>>("secondsB");
    QTest::addColumn<bool>("differ");

    // No title of one list shares a key with the other.
    const QStringList a = titlesFrom("Red", 10);
    const QStringList b = titlesFrom("Blue", 10);
    // sharing(n) takes the first n titles of a and the rest from b, ten in all.
    const auto sharing = [&a, &b](int n) -> QStringList { return a.mid(0, n) + b.mid(n); };
    const QList<int> len240 = repeated(240, 10); // 2400 s
    const QList<int> len250 = repeated(250, 10); // 2500 s, 4 % longer, no position within 3 s

    // One shared title in ten, with totals of 2400 and 2500 s: they differ.
    QTest::addRow("10 and 10 sharing 1, 4 percent apart") << a << len240 << sharing(1) << len250 << true;
    // Two shared titles in ten are enough to keep them from differing.
    QTest::addRow("sharing 2 (20 percent)") << a << len240 << sharing(2) << len250 << false;
    // Only 3 titles on the shorter side give keys, since the Track names give none. That is too
    // few to judge, so they do not differ.
    QTest::addRow("3 keyed titles on one side") << a.mid(0, 3) + QStringList{s("Track 4"), s("Track 5")}
                                                << repeated(240, 5) << b << len250 << false;
    // Four positions whose lengths lie within 3 s of 240 (242 each) keep them from differing;
    // three such positions do not.
    QTest::addRow("4 of 10 positions within 3 s")
        << a << len240 << sharing(1) << QList<int>{242, 242, 242, 242, 255, 255, 255, 255, 256, 256} << false;
    QTest::addRow("3 of 10 positions within 3 s")
        << a << len240 << sharing(1) << QList<int>{242, 242, 242, 253, 253, 253, 253, 253, 255, 255} << true;
    // Totals of 2460 and 2400 s are too close to differ.
    QTest::addRow("totals 2.4 percent apart") << a << len240 << sharing(1) << QList<int>(10, 246) << false;
    // With no lengths on a side they never differ.
    QTest::addRow("no lengths known") << a << QList<int>(10, 0) << sharing(1) << QList<int>(10, 0) << false;
    QTest::addRow("one side without lengths") << a << len240 << sharing(1) << QList<int>{} << false;
    // On a shorter side of 4, one shared title is 25 percent and they do not differ. On a side of
    // 7 it is about 14 percent and they do.
    QTest::addRow("shorter side 4 sharing 1 of 10 (25 percent)")
        << a << len240 << QStringList{a.at(0), b.at(1), b.at(2), b.at(3)} << repeated(500, 4) << false;
    QTest::addRow("shorter side 7 sharing 1 of 10 (14 percent)")
        << a << len240 << QStringList{a.at(0)} + b.mid(1, 6) << repeated(500, 7) << true;
    // The same count as the row above, but the shared title appears only through the second key of
    // "Someone - Red Alpha".
    QTest::addRow("shared title in a second key")
        << a << len240 << QStringList{s("Someone - ") + a.at(0), b.at(1), b.at(2), b.at(3), b.at(4), b.at(5), b.at(6)}
        << repeated(500, 7) << true;
}

void TestTracklists::tracklistsDiffer()
{
    QFETCH(QStringList, titlesA);
    QFETCH(QList<int>, secondsA);
    QFETCH(QStringList, titlesB);
    QFETCH(QList<int>, secondsB);
    QFETCH(bool, differ);
    // Swapping the two sides must give the same answer.
    QCOMPARE(quenlet::family::tracklistsDiffer(titlesA, secondsA, titlesB, secondsB), differ);
    QCOMPARE(quenlet::family::tracklistsDiffer(titlesB, secondsB, titlesA, secondsA), differ);
}

void TestTracklists::artistsAgree_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("agree");
    // "VARIOUS" and "Various Artists" both read as various artists and agree. Various against a
    // name never does.
    QTest::addRow("both various artists") << s("Various Artists") << s("VARIOUS") << true;
    QTest::addRow("various against a name") << s("Various Artists") << s("John Coltrane") << false;
    QTest::addRow("a name against various") << s("John Coltrane") << s("Various Artists") << false;
    // An empty side never agrees.
    QTest::addRow("empty folder artist") << QString() << s("John Coltrane") << false;
    QTest::addRow("empty release artist") << s("John Coltrane") << QString() << false;
    // An unknown artist never agrees, not even with itself, nor after trimming and case folding.
    QTest::addRow("unknown artist on both") << s("Unknown Artist") << s("Unknown Artist") << false;
    QTest::addRow("unknown") << s(" unknown ") << s("Unknown") << false;
    // Compared after folding case and accents.
    QTest::addRow("equal after folding") << s("Björk") << s("bjork") << true;
    // One name contained in the other agrees.
    QTest::addRow("one inside the other") << s("John Coltrane") << s("The John Coltrane Quartet") << true;
    // Word order differs, but a shared word of three or more letters is enough.
    QTest::addRow("a shared long word") << s("Coltrane, John") << s("John Coltrane") << true;
    // Shared two-letter words do not count.
    QTest::addRow("only short words shared") << s("Al Di") << s("Al Ko") << false;
    QTest::addRow("different people") << s("Miles Davis") << s("Bill Evans") << false;
    // Greek is compared through its Latin spelling, in both directions.
    QTest::addRow("Greek and its Latin spelling") << s("Μίκης Θεοδωράκης") << s("Mikis Theodorakis") << true;
    QTest::addRow("Latin and its Greek spelling") << s("Mikis Theodorakis") << s("Μίκης Θεοδωράκης") << true;
    QTest::addRow("Greek and another name") << s("Μίκης Θεοδωράκης") << s("Manos Loizos") << false;
}

void TestTracklists::artistsAgree()
{
    QFETCH(QString, folder);
    QFETCH(QString, release);
    QFETCH(bool, agree);
    QCOMPARE(quenlet::family::artistsAgree(folder, release), agree);
}

void TestTracklists::namesAgree_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("agree");
    // An empty name never agrees, not even with another empty one.
    QTest::addRow("empty") << QString() << s("abc") << false;
    QTest::addRow("both empty") << QString() << QString() << false;
    QTest::addRow("equal") << s("abc") << s("abc") << true;
    QTest::addRow("inside") << s("ab") << s("xaby") << true;
    // No case folding happens here.
    QTest::addRow("letter case counts") << s("ABC") << s("abc") << false;
    // One shared word of three letters suffices; words of two do not.
    QTest::addRow("a word of three shared") << s("the who") << s("who are") << true;
    QTest::addRow("words of two only") << s("ab cd") << s("ab ef") << false;
}

void TestTracklists::namesAgree()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, agree);
    QCOMPARE(quenlet::family::namesAgree(a, b), agree);
    // Swapping the arguments must give the same answer.
    QCOMPARE(quenlet::family::namesAgree(b, a), agree);
}

void TestTracklists::longWords()
{
    // Keeps words of at least three letters, without duplicates. The double blank yields no empty
    // word.
    QCOMPARE(quenlet::family::longWords(s("a bb ccc  dddd ccc")), (QSet<QString>{s("ccc"), s("dddd")}));
    QVERIFY(quenlet::family::longWords(QString()).isEmpty());
    // Letters are counted rather than bytes, so a six-letter Greek word is kept.
    QCOMPARE(quenlet::family::longWords(s("δίσκος")), QSet<QString>{s("δίσκος")});
}

void TestTracklists::discNumberNamed_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("disc");
    // A marker (cd, disc, disk or δίσκος, in any case) may be followed by a blank, a dash, an
    // underscore or '#' and then one or two digits. "cd02" gives 2.
    QTest::addRow("cd2") << s("@1/Band/Album CD2") << QString() << 2;
    QTest::addRow("Cd 2") << s("@1/Band/Album Cd 2") << QString() << 2;
    QTest::addRow("cd-2") << s("@1/Band/Album cd-2") << QString() << 2;
    QTest::addRow("cd02") << s("@1/Band/Album (cd02)") << QString() << 2;
    QTest::addRow("disc 10") << s("@1/Band/Album Disc 10") << QString() << 10;
    QTest::addRow("DISK #3") << s("@1/Band/DISK #3") << QString() << 3;
    QTest::addRow("disc_4") << s("/music/Band/disc_4") << QString() << 4;
    // Three digits, or a marker glued to a letter before it, give 0.
    QTest::addRow("three digits") << s("@1/Band/Album CD123") << QString() << 0;
    QTest::addRow("glued to a letter") << s("@1/Band/AbCD2") << QString() << 0;
    // The title is read when the folder names no disc.
    QTest::addRow("in the title") << s("@1/Band/Album") << s("Album (Disc 2)") << 2;
    // Only the last path segment is read.
    QTest::addRow("an earlier segment only") << s("@1/Band/CD2/Album") << QString() << 0;
    QTest::addRow("Greek") << s("@1/Μπάντα/Άλμπουμ δίσκος 2") << QString() << 2;
    QTest::addRow("Greek capitals") << s("@1/Μπάντα/ΔΊΣΚΟΣ 3") << QString() << 3;
    QTest::addRow("nothing named") << s("@1/Band/Album") << s("Album") << 0;
    // Without a slash the whole text is the segment.
    QTest::addRow("folder without a slash") << s("Album CD 5") << QString() << 5;
}

void TestTracklists::discNumberNamed()
{
    QFETCH(QString, folder);
    QFETCH(QString, title);
    QFETCH(int, disc);
    QCOMPARE(quenlet::family::discNumberNamed(folder, title), disc);
}

void TestTracklists::waysOfScannedDiscs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    using namespace quenlet::scan;

    // SACD images: both areas, stereo only, multichannel only.
    struct SacdCase
    {
        bool stereo;
        bool multichannel;
        int ways;
    };
    // Both areas, stereo only, and multichannel only, with the ways each should give.
    for (const SacdCase &c : {SacdCase{true, true, 2}, SacdCase{true, false, 1}, SacdCase{false, true, 1}}) {
        sacdtest::SacdImageSpec spec;
        // A two-channel area and a six-channel area hold the same two tracks.
        if (c.stereo)
            spec.areas[0] = recordtest::sacdArea(2, {80, 4505}, {"One", "Two"});
        if (c.multichannel)
            spec.areas[1] = recordtest::sacdArea(6, {80, 4505}, {"One", "Two"});
        const QString image = dir.filePath(QStringLiteral("sacd-%1%2.iso").arg(c.stereo).arg(c.multichannel));
        QString error;
        QVERIFY2(sacdtest::writeSacdImage(image, spec, nullptr, &error), qPrintable(error));
        quenlet::sacd::Iso iso;
        QVERIFY(quenlet::sacd::openIso(iso, image.toStdString()));
        // The JSON the scan writes for this image.
        const QString json = jsonOf(sacdTrackEntries(iso, image));
        // Both areas give 2 ways; one area gives 1. Under a badge other than SACD the same
        // tracklist counts 1.
        QCOMPARE(waysOfRecord(QString(sacdBadge), json), c.ways);
        // The same tracklist under another badge is one sound.
        QCOMPARE(waysOfRecord(s("FLAC"), json), 1);
    }

    // Blu-ray folders: stereo and surround streams give two ways, surround alone one.
    struct BdCase
    {
        QList<int> presentations;
        int ways;
    };
    int n = 0;
    for (const BdCase &c : {BdCase{{3, 6}, 2}, BdCase{{6}, 1}}) {
        QList<bdtest::ClipAudio> audio;
        // One audio stream per presentation value in the row.
        for (int p : c.presentations)
            audio.append(bdtest::ClipAudio{0x80, p, 4});
        const QString root = dir.filePath(QStringLiteral("bd%1").arg(++n));
        QVERIFY(recordtest::writeBluray(root, {{QStringLiteral("00800"), QStringLiteral("00001"), audio}}));
        const bluray::Disc disc = bluray::readDisc(root);
        QCOMPARE(disc.error, QString());
        // The tracklist is built for the stream bestStream picks, so that stream must exist.
        const int stream = bluray::bestStream(disc, 0, 2);
        QVERIFY(stream >= 0);
        QCOMPARE(waysOfRecord(QString(blurayBadge), jsonOf(blurayTrackEntries(disc, root, 0, stream))), c.ways);
    }

    // DVD-Audio images: an LPCM stereo title is one way; a multichannel MLP title with a stereo
    // substream is two.
    const QString lpcm = dir.filePath(QStringLiteral("lpcm.iso"));
    // The image writers return the empty text on success.
    QCOMPARE(recordtest::writeLpcmDvdAudio(lpcm), QString());
    QCOMPARE(waysOfRecord(QString(dvdAudioBadge), jsonOf(dvdaudioTrackEntries(dvdaudio::readImage(lpcm), lpcm))), 1);
    const QString mlp = dir.filePath(QStringLiteral("mlp.iso"));
    QCOMPARE(recordtest::writeMlpDvdAudio(mlp), QString());
    QCOMPARE(waysOfRecord(QString(dvdAudioBadge), jsonOf(dvdaudioTrackEntries(dvdaudio::readImage(mlp), mlp))), 2);
}

void TestTracklists::waysOfOtherTracklists_data()
{
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("ways");
    // A six-channel track without stereo and a stereo track: a DVD counts 2 ways.
    const QString stereoSix = s("[{\"channels\":6,\"hasStereo\":false},{\"channels\":2,\"hasStereo\":true}]");
    const QString surround = s("[{\"mchChannels\":6,\"hasStereo\":true}]");
    QTest::addRow("DVD without ways: six channels and stereo") << s("DVD-A") << stereoSix << 2;
    // A ways of 0 reads as absent and falls back to the channels.
    QTest::addRow("DVD with ways 0 falls back") << s("DVD-A")
                                                << s("[{\"ways\":0,\"channels\":6,\"hasStereo\":true}]") << 2;
    // A ways given as text still reads as a number.
    QTest::addRow("DVD with ways as text") << s("DVD-Video") << s("[{\"ways\":\"3\"}]") << 3;
    // ways is read from the first track only.
    QTest::addRow("DVD ways only on the first track") << s("DVD-A") << s("[{},{\"ways\":4}]") << 1;
    // Five channels with stereo count as 1.
    QTest::addRow("DVD five channels") << s("DVD-A") << s("[{\"channels\":5,\"hasStereo\":true}]") << 1;
    // A DVD reads "channels", not "mchChannels".
    QTest::addRow("DVD surround counts by channels") << s("DVD-A") << surround << 1;
    // Blu-ray reads "mchChannels" and "hasStereo".
    QTest::addRow("Blu-ray surround and stereo") << s("Blu-ray") << surround << 2;
    QTest::addRow("Blu-ray without stereo") << s("Blu-ray") << s("[{\"mchChannels\":6}]") << 1;
    // For SACD a ways field is ignored.
    QTest::addRow("SACD ignores ways") << s("SACD") << s("[{\"ways\":5}]") << 1;
    QTest::addRow("badge letter case counts") << s("sacd") << surround << 1;
    // No tracklist, or JSON that is not an array, gives 1.
    QTest::addRow("Blu-ray and no tracklist") << s("Blu-ray") << QString() << 1;
    QTest::addRow("DVD and not an array") << s("DVD-A") << s("{\"ways\":3}") << 1;
    // A CD badge counts 1 whatever the tracklist holds.
    QTest::addRow("a CD") << s("CD") << surround << 1;
}

void TestTracklists::waysOfOtherTracklists()
{
    QFETCH(QString, badge);
    QFETCH(QString, json);
    QFETCH(int, ways);
    QCOMPARE(waysOfRecord(badge, json), ways);
}

QTEST_GUILESS_MAIN(TestTracklists)
#include "tst_tracklists.moc"
