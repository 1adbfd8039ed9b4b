// The works views of a record on a real library written through the works writer, with the
// movement titles and parent works read from a small album database of the test's own.

#include "tests/albumdb/identify/identfixture.h"
#include "tests/library/storefixture.h"

#include "albumdb/matcher/matcher.h"
#include "versions/works.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using fixture::run;
using namespace Qt::Literals::StringLiterals;
namespace works = quenlet::works;

namespace {

// One work's run of tracks on a record, turned by itemOf into an album work plus one track work
// per index; `all` becomes the work's whole part count, so a run of 2 tracks with all 3 reads as a
// partial performance.
struct Run
{
    qint64 grp;
    // Must not be empty: itemOf takes its first and last entries as the work's first and last
    // track index.
    QList<int> idx;
    // When not empty it must hold at least as many entries as idx, since itemOf indexes it by the
    // track's position.
    QList<qint64> compositions; // one per index; empty: the group itself
    QString title;
    QString composer; // name; the key is its lower case
    QString catno = {};
    int all = 1;
    qint64 canon = 0; // 0: the group itself
};

// Builds the works item for one album: for each run one AlbumWork and, in track order, one
// TrackWork per index, so a record's works and tracks are written together in a single
// writeCompositions call.
quenlet::WorksItem itemOf(qint64 album, const QString &perf, const QList<Run> &runs)
{
    quenlet::WorksItem it;
    it.album = album;
    it.perf = perf;
    for (const Run &r : runs) {
        quenlet::AlbumWork w;
        w.composition = r.grp;
        // A zero canon falls back to the group, so only runs with an explicit canon (such as 102
        // under 100 in workAlbums) share a canonical work with another id.
        w.canon = r.canon ? r.canon : r.grp;
        w.title = r.title;
        w.catno = r.catno;
        // The key is the lower-cased name, so "Beethoven" yields the composerKey "beethoven" that
        // workCompute reports.
        w.composer = r.composer.toLower();
        w.composerName = r.composer;
        // Counts only this run's tracks, so two runs of one work each report their own number of
        // parts here.
        w.partsHere = int(r.idx.size());
        w.partsAll = r.all;
        w.firstIdx = r.idx.first();
        w.lastIdx = r.idx.last();
        w.classical = true;
        it.works.append(w);
        for (int i = 0; i < r.idx.size(); ++i) {
            quenlet::TrackWork t;
            t.idx = r.idx[i];
            // Each track carries its movement id, or the group itself when no movements are given;
            // its canon is always that same id, not the run's canon.
            t.composition = r.compositions.isEmpty() ? r.grp : r.compositions[i];
            t.canon = t.composition;
            t.grp = r.grp;
            t.composer = w.composer;
            it.tracks.append(t);
        }
    }
    return it;
}

} // namespace

// Each test builds a fresh library home and album database in init and drops them in cleanup, so
// no records carry over between tests.
class TstWorksViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Opened on the album database that writeAlbumDb writes; some calls pass nullptr instead to
    // check the views without movement titles or parents.
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;

    QSqlDatabase db() const { return store::testDb(); }

    // Inserts one album row with 8 tracks and an empty tracklist, then writes its works through
    // the library's writer; returns the new album's id.
    qint64 addRecord(const QString &dir, const QString &title, const QString &artist, const QString &artistSearch,
                     const QString &perf, const QList<Run> &runs)
    {
        // The search form of the artist is passed apart from the display name, so a test can file
        // a record under the composer's lower-cased name.
        run(db(), u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,"
                  "first_seen,search,artist_search) VALUES(?,1,?,?,'Classical','','FLAC','#000','#fff',8,'[]',1,'',?)"_s,
            {dir, title, artist, artistSearch});
        // Reads the id back by dir, which every test keeps distinct for each record it adds.
        const qint64 id = fixture::value(db(), u"SELECT id FROM albums WHERE dir=?"_s, {dir}).toLongLong();
        // A failed write only warns; the test then fails through the views' answers rather than
        // here.
        if (!Library::writeCompositions(db(), {itemOf(id, perf, runs)}, u"mb"_s, u"stepCompositions"_s,
                                        [](int) { return 1; }))
            qWarning("works not written for %s", qPrintable(dir));
        return id;
    }

    // Sonata No. 1 (100): movements 101 to 104; parents 500 (a cycle of 6), 600 (a collection of 24)
    // and 700 (alone, 1 part).
    void writeAlbumDb()
    {
        // Titles are chosen for the movement rules: 102 repeats the work title, 103 starts in
        // another case, and 101 and 104 add a part after a colon or a comma; the sonata has three
        // parents.
        QStringList rows{
            u"INSERT INTO composition(id,title,type,canon) VALUES(100,'Sonata No. 1',14,100),"
            "(101,'Sonata No. 1: Allegro',0,101),(102,'Sonata No. 1',0,102),(103,'sonata No. 1, Adagio',0,103),"
            "(104,'Sonata No. 1, Finale',0,104),(500,'Six Sonatas',0,500),(600,'Complete Works',0,600),"
            "(700,'Lonely',0,700)"_s,
            u"INSERT INTO composition_parent(composition,parent,ordinal) VALUES(100,700,1),(100,600,1),(100,500,1)"_s};
        // Children 901 to 905 at ordinals 2 to 6 give parent 500 six parts, with the sonata as the
        // first.
        for (int i = 1; i < 6; ++i)
            rows.append(u"INSERT INTO composition_parent VALUES(%1,500,%2)"_s.arg(900 + i).arg(i + 1));
        // Children 951 to 973 at ordinals 2 to 24 give parent 600 twenty-four parts; workOfTrack
        // expects "Six Sonatas" as top, neither this nor the one-part 700.
        for (int i = 1; i < 24; ++i)
            rows.append(u"INSERT INTO composition_parent VALUES(%1,600,%2)"_s.arg(950 + i).arg(i + 1));
        // The file sits in the test's home, so it goes away with the home in cleanup.
        const QString path = m_home->path(u"albums.db"_s);
        QString error;
        QVERIFY2(quenlet::testing::makeRowsDatabase(path, rows, &error), qPrintable(error));
        m_matcher = std::make_unique<quenlet::mb::Matcher>(path);
        QVERIFY(m_matcher->isOpen());
    }

    // The sonata as recorded: id 100, Op. 2, three parts in all, by Beethoven; an empty comps list
    // puts the work id itself on each track.
    Run sonata(const QList<int> &idx, const QList<qint64> &comps) const
    {
        return {100, idx, comps, u"Sonata No. 1"_s, u"Beethoven"_s, u"Op. 2"_s, 3};
    }

private slots:
    // A new home for every test; writeAlbumDb needs m_home set, since it writes into the home's
    // path.
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        writeAlbumDb();
    }
    // Releases in the reverse order of init: the matcher and the test database before the home
    // they live in.
    void cleanup()
    {
        m_matcher.reset();
        store::closeTestDb();
        m_home.reset();
    }

    // Rows for movementName: the text after the work title and its separators, matched
    // case-sensitively; empty when nothing is left or no work title is given.
    void movementNames_data()
    {
        QTest::addColumn<QString>("composition");
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("expected");
        QTest::newRow("colon") << u"Suite: Prelude"_s << u"Suite"_s << u"Prelude"_s;
        // Both the comma and the blanks around it are dropped: "Suite ,  Gigue" leaves "Gigue".
        QTest::newRow("comma and blanks") << u"Suite ,  Gigue"_s << u"Suite"_s << u"Gigue"_s;
        QTest::newRow("same title") << u"Suite"_s << u"Suite"_s << QString();
        QTest::newRow("other case") << u"suite: Prelude"_s << u"Suite"_s << QString();
        QTest::newRow("other start") << u"Partita: Prelude"_s << u"Suite"_s << QString();
        QTest::newRow("only separators") << u"Suite: "_s << u"Suite"_s << QString();
        QTest::newRow("no work title") << u"Suite"_s << QString() << QString();
    }
    void movementNames()
    {
        QFETCH(QString, composition);
        QFETCH(QString, work);
        QFETCH(QString, expected);
        QCOMPARE(works::movementName(composition, work), expected);
    }

    // Tracks 3, 4 and 6, 7 hold the sonata, with the one-track Bagatelle at 5 between them.
    void albumHeadsAndMovements()
    {
        // Tracks 3, 4 and 6, 7 of one work with a one-track work between: two headings.
        addRecord(u"@1/a"_s, u"Recital"_s, u"Pianist"_s, u"pianist"_s, u"a:1"_s,
                  {sonata({3, 4}, {101, 102}), {200, {5}, {}, u"Bagatelle"_s, u"Beethoven"_s},
                   sonata({6, 7}, {103, 104})});
        const QVariantMap answer = works::albumWorksCompute(u"@1/a"_s, db(), m_matcher.get());
        const QVariantMap heads = answer.value(u"heads"_s).toMap();
        // Heads are keyed by the first track index of each run as text; the one-track Bagatelle
        // gets none.
        QCOMPARE(heads.keys(), (QStringList{u"3"_s, u"6"_s}));
        const QVariantMap head = heads.value(u"3"_s).toMap();
        QCOMPARE(head.value(u"title"_s).toString(), u"Sonata No. 1"_s);
        QCOMPARE(head.value(u"catno"_s).toString(), u"Op. 2"_s);
        QCOMPARE(head.value(u"composer"_s).toString(), u"Beethoven"_s);
        // parts counts the tracks under this heading, while all keeps the work's three parts.
        QCOMPARE(head.value(u"parts"_s).toInt(), 2);
        QCOMPARE(head.value(u"all"_s).toInt(), 3);
        QCOMPARE(heads.value(u"6"_s).toMap().value(u"parts"_s).toInt(), 2);
        // 102 repeats the work title, 103 starts in another case: no movement for either.
        QCOMPARE(answer.value(u"movements"_s).toMap(),
                 (QVariantMap{{u"3"_s, u"Allegro"_s}, {u"7"_s, u"Finale"_s}}));
        // Composers are listed by display name, not by key.
        QCOMPARE(answer.value(u"composers"_s).toStringList(), QStringList{u"Beethoven"_s});

        // Without an album database the headings stay and the movements go.
        const QVariantMap bare = works::albumWorksCompute(u"@1/a"_s, db(), nullptr);
        // Headings come from the library alone, so they match with or without the album database.
        QCOMPARE(bare.value(u"heads"_s), answer.value(u"heads"_s));
        QVERIFY(!bare.contains(u"movements"_s));
        // An unknown dir and an empty dir both give an empty map.
        QVERIFY(works::albumWorksCompute(u"@1/none"_s, db(), m_matcher.get()).isEmpty());
        QVERIFY(works::albumWorksCompute(QString(), db(), m_matcher.get()).isEmpty());
    }

    // Two runs of different ids whose titles differ only in case sit next to each other on tracks
    // 0 to 3.
    void albumHeadsJoinAcrossIds()
    {
        // The same work under two ids, one after the other: one heading; a number already in the
        // title (in another case) is not repeated.
        addRecord(u"@1/b"_s, u"Suites"_s, u"Cellist"_s, u"cellist"_s, u"a:2"_s,
                  {{300, {0, 1}, {}, u"Suite No. 1, BWV 1007"_s, u"Bach"_s, u"bwv 1007"_s, 6},
                   {301, {2, 3}, {}, u"SUITE No. 1, BWV 1007"_s, u"Bach"_s, u"BWV 1007"_s, 6},
                   {302, {4}, {}, u"Single"_s, u"Bach"_s}});
        const QVariantMap heads = works::albumWorksCompute(u"@1/b"_s, db(), m_matcher.get()).value(u"heads"_s).toMap();
        QCOMPARE(heads.keys(), QStringList{u"0"_s});
        // The joined heading counts 2 + 2 = 4 parts; the one-track "Single" gets no heading.
        QCOMPARE(heads.value(u"0"_s).toMap().value(u"parts"_s).toInt(), 4);
        // "bwv 1007" appears in the title when case is ignored, so the catalogue number is left
        // out.
        QVERIFY(!heads.value(u"0"_s).toMap().contains(u"catno"_s));
    }

    // The record's title matches the work's title apart from case; only the credited artist
    // decides whether headings appear.
    void recordThatIsTheWork_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("headed");
        QTest::newRow("credited to the composer") << u"Ludwig van Beethoven"_s << false;
        QTest::newRow("credited to a performer") << u"Pianist"_s << true;
    }
    void recordThatIsTheWork()
    {
        QFETCH(QString, artist);
        QFETCH(bool, headed);
        addRecord(u"@1/c"_s, u"SONATA No. 1"_s, artist, artist.toLower(), u"a:3"_s, {sonata({0, 1, 2}, {})});
        QCOMPARE(works::albumWorksCompute(u"@1/c"_s, db(), m_matcher.get()).contains(u"heads"_s), headed);
    }

    // Zelenka has 3 tracks, the 13 others one each; 1 + 11 names fill the limit of 12, so the last
    // name by order, "Mname", is left out.
    void composersListed()
    {
        // Most tracks first, ties by name, at most 12.
        QList<Run> runs{{400, {0, 1, 2}, {}, u"Big"_s, u"Zelenka"_s}};
        for (int i = 0; i < 13; ++i)
            runs.append({qint64(401 + i), {3 + i}, {}, u"W%1"_s.arg(i), QString(QChar(u'A' + 12 - i)) + u"name"_s});
        addRecord(u"@1/d"_s, u"Mixed"_s, u"Various"_s, u"various"_s, u"a:4"_s, runs);
        const QVariantMap answer = works::albumWorksCompute(u"@1/d"_s, db(), m_matcher.get());
        QStringList expected{u"Zelenka"_s};
        for (int i = 0; i < 11; ++i)
            expected.append(QString(QChar(u'A' + i)) + u"name"_s);
        QCOMPARE(answer.value(u"composers"_s).toStringList(), expected);
        // Only the three-track work gets a heading; the one-track works get none.
        QCOMPARE(answer.value(u"heads"_s).toMap().keys(), QStringList{u"0"_s});
    }

    void workOfTrack()
    {
        addRecord(u"@1/a"_s, u"Recital"_s, u"Pianist"_s, u"pianist"_s, u"a:1"_s,
                  {sonata({3, 4}, {101, 102}), {200, {5}, {}, u"Bagatelle"_s, u"Beethoven"_s}});
        // Three records of one family hold the same movement: one other performance.
        for (int i = 0; i < 3; ++i)
            addRecord(u"@1/f%1"_s.arg(i), u"Box"_s, u"Other"_s, u"other"_s, u"rg:7"_s, {sonata({0, 1}, {101, 102})});
        // Track 3 holds movement 101; the three rg:7 records count as one other performance.
        const QVariantMap work = works::workCompute(u"@1/a"_s, 3, db(), m_matcher.get());
        QCOMPARE(work,
                 (QVariantMap{{u"composer"_s, u"Beethoven"_s},
                              {u"composerKey"_s, u"beethoven"_s},
                              {u"others"_s, 1},
                              {u"classical"_s, true},
                              {u"work"_s, u"Sonata No. 1"_s},
                              {u"movement"_s, u"Allegro"_s},
                              {u"catno"_s, u"Op. 2"_s},
                              {u"top"_s, u"Six Sonatas"_s}}));

        // A whole work on one track: composer and others only.
        QCOMPARE(works::workCompute(u"@1/a"_s, 5, db(), m_matcher.get()),
                 (QVariantMap{{u"composer"_s, u"Beethoven"_s}, {u"composerKey"_s, u"beethoven"_s}, {u"others"_s, 0}}));
        // A movement title equal to the work's: no movement keys.
        QCOMPARE(works::workCompute(u"@1/a"_s, 4, db(), m_matcher.get()).value(u"movement"_s), QVariant());
        // Without an album database only the library's keys.
        QCOMPARE(works::workCompute(u"@1/a"_s, 3, db(), nullptr).keys(),
                 (QStringList{u"composer"_s, u"composerKey"_s, u"others"_s}));
        // Track 0 holds no work on this record, and -1 and 99 are out of range: all give an empty
        // map.
        for (int index : {-1, 0, 99})
            QVERIFY(works::workCompute(u"@1/a"_s, index, db(), m_matcher.get()).isEmpty());
        QVERIFY(works::workCompute(QString(), 3, db(), m_matcher.get()).isEmpty());
    }

    // The record is credited to the composer itself, so the composer keys are left out while the
    // movement stays.
    void workOfRecordFiledUnderComposer()
    {
        addRecord(u"@1/e"_s, u"Sonatas"_s, u"Beethoven"_s, u"beethoven"_s, u"a:5"_s, {sonata({0, 1}, {101, 102})});
        const QVariantMap work = works::workCompute(u"@1/e"_s, 0, db(), m_matcher.get());
        QVERIFY(!work.contains(u"composer"_s));
        QVERIFY(!work.contains(u"composerKey"_s));
        QCOMPARE(work.value(u"movement"_s).toString(), u"Allegro"_s);
    }

    void workCatalogueNumber_data()
    {
        QTest::addColumn<QString>("catno");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not in the title") << u"Op. 2"_s << u"Op. 2"_s;
        QTest::newRow("in the title, other case") << u"sonata no. 1"_s << QString();
        QTest::newRow("none") << QString() << QString();
    }
    void workCatalogueNumber()
    {
        QFETCH(QString, catno);
        QFETCH(QString, expected);
        // Track 1 carries movement 104, "Sonata No. 1, Finale", so the movement is "Finale" in
        // every row.
        Run r = sonata({0, 1}, {101, 104});
        r.catno = catno;
        addRecord(u"@1/cat"_s, u"Recital"_s, u"Pianist"_s, u"pianist"_s, u"a:1"_s, {r});
        const QVariantMap work = works::workCompute(u"@1/cat"_s, 1, db(), m_matcher.get());
        QCOMPARE(work.value(u"movement"_s).toString(), u"Finale"_s);
        QCOMPARE(work.contains(u"catno"_s), !expected.isEmpty());
        QCOMPARE(work.value(u"catno"_s).toString(), expected);
    }

    // Worked cases: 1:2:3 is 3600 + 120 + 3 = 3723, 4:05 is 245, a bare number or four pieces give
    // 0, an unreadable piece counts as 0 (x:30 gives 30) and an empty one too (3: gives 180).
    void trackSecondsOfTrack_data()
    {
        QTest::addColumn<QString>("tracklist");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("secs");
        const auto one = [](const QString &time) { return u"[{\"title\":\"a\",\"time\":\"%1\"}]"_s.arg(time); };
        QTest::newRow("h:m:s") << one(u"1:2:3"_s) << 0 << 3723;
        QTest::newRow("m:s") << one(u"4:05"_s) << 0 << 245;
        QTest::newRow("bare number") << one(u"245"_s) << 0 << 0;
        QTest::newRow("four pieces") << one(u"1:2:3:4"_s) << 0 << 0;
        QTest::newRow("zero") << one(u"0:00"_s) << 0 << 0;
        QTest::newRow("empty time") << one(QString()) << 0 << 0;
        QTest::newRow("unreadable piece") << one(u"x:30"_s) << 0 << 30;
        QTest::newRow("empty piece") << one(u"3:"_s) << 0 << 180;
        QTest::newRow("missing time") << u"[{\"title\":\"a\"}]"_s << 0 << 0;
        QTest::newRow("not an object") << u"[\"4:05\"]"_s << 0 << 0;
        QTest::newRow("past the end") << one(u"4:05"_s) << 1 << 0;
        QTest::newRow("negative index") << one(u"4:05"_s) << -1 << 0;
        QTest::newRow("second track") << u"[{\"time\":\"1:00\"},{\"time\":\"2:00\"}]"_s << 1 << 120;
    }
    void trackSecondsOfTrack()
    {
        QFETCH(QString, tracklist);
        QFETCH(int, index);
        QFETCH(int, secs);
        // Every case is a JSON array; a missing time or a non-object entry still parses and reads
        // as 0 seconds.
        const QJsonArray tracks = QJsonDocument::fromJson(tracklist.toUtf8()).array();
        QCOMPARE(quenlet::trackSeconds(tracks, index), secs);
    }

    void performancesOfTrack()
    {
        // Track times 3723 and 245 seconds; the third, a bare "245", reads as 0.
        const QString list = u"[{\"title\":\"a\",\"time\":\"1:2:3\"},{\"title\":\"b\",\"time\":\"4:05\"},"
                             "{\"title\":\"c\",\"time\":\"245\"}]"_s;
        // The asked record is not its family's face; two other records of the family are.
        addRecord(u"@1/p0"_s, u"One"_s, u"P"_s, u"p"_s, u"rg:1"_s, {sonata({0, 1}, {101, 102})});
        addRecord(u"@1/p1"_s, u"Two"_s, u"Q"_s, u"q"_s, u"rg:1"_s, {sonata({0, 1}, {101, 102})});
        // Another performance held by two records; the second read is its face.
        addRecord(u"@1/q0"_s, u"Three"_s, u"R"_s, u"r"_s, u"rg:2"_s, {sonata({0, 1}, {101, 102})});
        addRecord(u"@1/q1"_s, u"Four"_s, u"S"_s, u"s"_s, u"rg:2"_s, {sonata({1, 2}, {101, 102})});
        // A third performance whose track has no readable time.
        addRecord(u"@1/r0"_s, u"Five"_s, u"T"_s, u"t"_s, u"a:9"_s, {sonata({2, 5}, {101, 102})});
        // Every record gets this list, so each row's seconds depend only on the track index where
        // its sonata starts.
        QCOMPARE(run(db(), u"UPDATE albums SET tracklist=?"_s, {list}), QString());
        // Makes p1 and q1 the faces of rg:1 and rg:2.
        QCOMPARE(run(db(), u"UPDATE albums SET face=1 WHERE dir IN ('@1/p1','@1/q1')"_s), QString());

        // Rows: the asked p0 first and marked here, then rg:2 under its face q1 starting at index
        // 1 (245 s), then r0 at index 2 (0 s); rg:1 is not repeated under p1.
        const QVariantMap answer = works::performancesCompute(u"@1/p0"_s, 0, db(), m_matcher.get());
        QCOMPARE(answer.value(u"head"_s).toMap(), works::workCompute(u"@1/p0"_s, 0, db(), m_matcher.get()));
        // Two other performances: rg:2 and a:9.
        QCOMPARE(answer.value(u"head"_s).toMap().value(u"others"_s).toInt(), 2);
        const QVariantList rows = answer.value(u"rows"_s).toList();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toMap(), (QVariantMap{{u"dir"_s, u"@1/p0"_s}, {u"index"_s, 0}, {u"secs"_s, 3723},
                                                  {u"here"_s, true}}));
        QCOMPARE(rows.at(1).toMap(), (QVariantMap{{u"dir"_s, u"@1/q1"_s}, {u"index"_s, 1}, {u"secs"_s, 245},
                                                  {u"here"_s, false}}));
        QCOMPARE(rows.at(2).toMap(), (QVariantMap{{u"dir"_s, u"@1/r0"_s}, {u"index"_s, 2}, {u"secs"_s, 0},
                                                  {u"here"_s, false}}));

        // A work only the asked record holds: one row.
        addRecord(u"@1/solo"_s, u"Solo"_s, u"U"_s, u"u"_s, u"a:10"_s, {{800, {0}, {}, u"Alone"_s, u"Nobody"_s}});
        QCOMPARE(works::performancesCompute(u"@1/solo"_s, 0, db(), m_matcher.get()).value(u"rows"_s).toList().size(),
                 1);
        // Track 7 is within the album's 8 tracks but holds no work, so it answers empty like -1.
        for (int index : {-1, 7})
            QVERIFY(works::performancesCompute(u"@1/p0"_s, index, db(), m_matcher.get()).isEmpty());
    }

    void workAlbums()
    {
        // Indices start at the group's last digit times ten: 100 at 0 up, 201 at 10, 102 at 20, so
        // runs of one record never overlap.
        const auto work = [](qint64 grp, int here, int all, qint64 canon = 0) {
            QList<int> idx;
            for (int i = 0; i < here; ++i)
                idx.append(int(grp % 10) * 10 + i);
            return Run{grp, idx, {}, u"W%1"_s.arg(grp), u"Bach"_s, QString(), all, canon};
        };
        const auto year = [this](const QString &dir, int y) {
            QCOMPARE(run(db(), u"UPDATE albums SET year=? WHERE dir=?"_s, {y, dir}), QString());
        };
        addRecord(u"@1/x"_s, u"Asked"_s, u"P"_s, u"p"_s, u"a:1"_s, {work(100, 3, 3), work(201, 1, 1)});
        // Shares the asked record's performance a:1, so it gets no row of its own.
        addRecord(u"@1/x2"_s, u"Asked too"_s, u"P"_s, u"p"_s, u"a:1"_s, {work(100, 3, 3)}); // own family
        // Holds the work twice, the second copy under id 102 with canon 100; the row counts the
        // first copy's 2 parts.
        addRecord(u"@1/d"_s, u"Twice"_s, u"P"_s, u"p"_s, u"a:4"_s, {work(100, 2, 3), work(102, 1, 3, 100)});
        addRecord(u"@1/z"_s, u"No year"_s, u"P"_s, u"p"_s, u"rg:3"_s, {work(100, 3, 3), work(201, 1, 1)});
        addRecord(u"@1/b1"_s, u"Box 1"_s, u"P"_s, u"p"_s, u"box:1"_s, {work(100, 2, 3)});
        addRecord(u"@1/b2"_s, u"Box 2"_s, u"P"_s, u"p"_s, u"box:1"_s, {work(100, 1, 3)});
        addRecord(u"@1/e"_s, u"Tie"_s, u"P"_s, u"p"_s, u"a:5"_s, {work(100, 3, 3)});
        addRecord(u"@1/y"_s, u"Old"_s, u"P"_s, u"p"_s, u"rg:2"_s, {work(100, 3, 3), work(201, 1, 1)});
        year(u"@1/y"_s, 1958);
        year(u"@1/d"_s, 1990);
        year(u"@1/e"_s, 1990);
        year(u"@1/b2"_s, 1980);
        QCOMPARE(run(db(), u"UPDATE albums SET face=1 WHERE dir='@1/b2'"_s), QString());

        // Rows come from workAlbumsCompute over the asked record's works; the years and the box
        // face set above decide order and which dir stands for a family.
        const QVariantMap answer = Library::workAlbumsCompute(u"@1/x"_s, db());
        QCOMPARE(answer.value(u"works"_s).toInt(), 2);
        QCOMPARE(answer.value(u"sorted"_s).toBool(), true);
        QStringList got;
        for (const QVariant &row : answer.value(u"rows"_s).toList()) {
            const QVariantMap m = row.toMap();
            got.append(u"%1 w%2 p%3 y%4 %5"_s.arg(m.value(u"dir"_s).toString())
                           .arg(m.value(u"works"_s).toInt())
                           .arg(m.value(u"parts"_s).toInt())
                           .arg(m.value(u"year"_s).toInt())
                           .arg(m.value(u"complete"_s).toBool() ? u"complete"_s : u"-"_s));
        }
        // Complete first (1958 before no year), then by year; the box counts its first disc read and
        // stands under its face; "d" holds its work twice and counts the first copy.
        QCOMPARE(got, (QStringList{u"@1/y w2 p4 y1958 complete"_s, u"@1/z w2 p4 y0 complete"_s,
                                   u"@1/b2 w1 p2 y1980 -"_s, u"@1/d w1 p2 y1990 -"_s, u"@1/e w1 p3 y1990 -"_s}));

        QVERIFY(Library::workAlbumsCompute(u"@1/none"_s, db()).isEmpty());
        QVERIFY(Library::workAlbumsCompute(QString(), db()).isEmpty());
    }

    // The asked record holds 61 works; the other record holds the same 61.
    void workAlbumsLookAtSixtyWorks()
    {
        QList<Run> runs;
        for (int i = 0; i < 61; ++i)
            runs.append({qint64(1000 + i), {i}, {}, u"Piece %1"_s.arg(i), u"Scarlatti"_s});
        addRecord(u"@1/many"_s, u"Sonatas"_s, u"P"_s, u"p"_s, u"a:1"_s, runs);
        addRecord(u"@1/other"_s, u"Sonatas"_s, u"Q"_s, u"q"_s, u"a:2"_s, runs);
        const QVariantMap answer = Library::workAlbumsCompute(u"@1/many"_s, db());
        QCOMPARE(answer.value(u"works"_s).toInt(), 61);
        const QVariantList rows = answer.value(u"rows"_s).toList();
        QCOMPARE(rows.size(), 1);
        // Only 60 of the 61 works are looked at, so the other record shows 60 and is not complete.
        QCOMPARE(rows.at(0).toMap().value(u"works"_s).toInt(), 60);
        QCOMPARE(rows.at(0).toMap().value(u"complete"_s).toBool(), false);
    }

    // worksOrder is true only when a goes strictly before b: complete first, then more works, then
    // older years, with year 0 last; equal rows give false.
    void worksOrderTable_data()
    {
        QTest::addColumn<QVariantMap>("a");
        QTest::addColumn<QVariantMap>("b");
        QTest::addColumn<bool>("before");
        const auto row = [](bool complete, int works, int year) {
            return QVariantMap{{u"complete"_s, complete}, {u"works"_s, works}, {u"year"_s, year}};
        };
        QTest::newRow("complete first") << row(true, 1, 2000) << row(false, 5, 1900) << true;
        QTest::newRow("more works") << row(false, 3, 2000) << row(false, 2, 1900) << true;
        QTest::newRow("older") << row(true, 2, 1958) << row(true, 2, 0) << true;
        QTest::newRow("no year last") << row(true, 2, 0) << row(true, 2, 1958) << false;
        QTest::newRow("equal") << row(true, 2, 1958) << row(true, 2, 1958) << false;
        QTest::newRow("absent values") << QVariantMap() << row(false, 0, 9999) << false;
    }
    void worksOrderTable()
    {
        QFETCH(QVariantMap, a);
        QFETCH(QVariantMap, b);
        QFETCH(bool, before);
        QCOMPARE(quenlet::worksOrder(a, b), before);
    }

    // The reads of a work's rows by its canonical id (and of a composer's rows) go through their index.
    void readsThroughIndexes_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("index");
        // The statements are UTF-16 arrays, turned into QString for preparing and counting
        // placeholders.
        QTest::newRow("others") << QString::fromUtf16(works::sql::othersOfWork) << u"i_tc_canon"_s;
        QTest::newRow("performances") << QString::fromUtf16(works::sql::performanceCandidates) << u"i_tc_canon"_s;
        QTest::newRow("works performances") << QString::fromUtf16(works::sql::performancesOfWork) << u"i_ac_canon"_s;
        QTest::newRow("composer works") << QString::fromUtf16(works::sql::composerRows) << u"i_ac_composer"_s;
    }
    void readsThroughIndexes()
    {
        QFETCH(QString, statement);
        QFETCH(QString, index);
        QSqlQuery q(db());
        // SQLite's EXPLAIN QUERY PLAN returns the plan rows instead of running the statement.
        QVERIFY(q.prepare(u"EXPLAIN QUERY PLAN "_s + statement));
        // Binds 1 to each '?', which assumes no '?' appears inside the statements' literals.
        for (qsizetype i = 0; i < statement.count(u'?'); ++i)
            q.addBindValue(1);
        QVERIFY(q.exec());
        QStringList plan;
        while (q.next())
            plan.append(q.value(3).toString());
        // On failure the message shows the whole plan, steps split by a middle dot.
        QVERIFY2(plan.join(u' ').contains(index), qPrintable(plan.join(u" · "_s)));
    }
};

// Runs the tests without a GUI application; the moc include is needed because the class with
// Q_OBJECT is declared in this file.
QTEST_GUILESS_MAIN(TstWorksViews)
#include "tst_worksviews.moc"
