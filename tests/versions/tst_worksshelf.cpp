// A composer's works shelf and the performances of a work's page, on a real library written through
// the works writer and a small album database of the test's own (compositions, their parents with
// numbers and part counts, and composers' life dates).

#include "tests/albumdb/identify/identfixture.h"
#include "tests/library/storefixture.h"

#include "albumdb/matcher/matcher.h"
#include "text/fold.h"
#include "versions/works.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using fixture::run;
using namespace Qt::Literals::StringLiterals;
namespace works = quenlet::works;

namespace {

// One work on a record: its tracks as (index, part composition); an empty part list records the
// work whole on one track at `whole`.
struct W
{
    qint64 comp;
    QList<QPair<int, qint64>> tracks;
    int all = 1;
    QString title = {};
    QString composer = u"Franz Schubert"_s;
    QString catno = {};
    int here = -1; // parts here; -1: one per track
    qint64 canon = 0;
};

QString minutes(int n)
{
    QJsonArray tracks;
    for (int i = 0; i < n; ++i)
        tracks.append(QJsonObject{{u"title"_s, u"t%1"_s.arg(i)}, {u"time"_s, u"%1:00"_s.arg(i + 1)}});
    return QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact));
}

QStringList albumDbRows()
{
    QStringList rows{
        // Two works recorded by movement; the serenade's first movement also under a second id.
        u"INSERT INTO composition(id,title,canon) VALUES(100,'Symphony No. 5 in C minor',100),"
        "(101,'Symphony No. 5 in C minor: I. Allegro',101),(102,'Symphony No. 5 in C minor: II. Andante',102),"
        "(103,'Symphony No. 5 in C minor: III. Scherzo',103),(200,'Serenade \u201CNight Music\u201D',200),"
        "(201,'Serenade \u201CNight Music\u201D: I. Allegro',201),(202,'Serenade \u201CNight Music\u201D: II. Romanze',202),"
        "(203,'Serenade \u201CNight Music\u201D: I. Allegro',203)"_s,
        u"INSERT INTO composition_parent VALUES(101,100,1),(102,100,2),(103,100,3),(201,200,1),(202,200,2),"
        "(203,200,1)"_s,
        // A suite, a part of another set that is not asked, an encore of no set, and a partita.
        u"INSERT INTO composition(id,title,canon) VALUES(300,'Suite',300),(301,'Suite: Gigue',301),"
        "(302,'Dances: Minuet',302),(303,'Encore',303),(304,'Suite: Prelude',304),(400,'Partita',400),"
        "(401,'Partita: Toccata',401),(900,'Dances',900)"_s,
        u"INSERT INTO composition_parent VALUES(301,300,2),(304,300,1),(302,900,1),(905,900,2),(401,400,1),"
        "(402,400,2)"_s,
        // Songs of a cycle of 12 that also stand in a collection of 30 with a lower id; a sonata
        // of a set of three; a fantasy whose only parent has one part.
        u"INSERT INTO composition(id,title,canon) VALUES(590,'Complete Songs',590),(600,'Winter Journey',600),"
        "(700,'Sonata in A',700),(710,'Three Sonatas',710),(720,'Fantasy',720),(730,'Lonely',730)"_s,
        u"INSERT INTO composition_parent VALUES(700,710,1),(7101,710,2),(7102,710,3),(720,730,1)"_s,
        u"INSERT INTO artist(id,name,life_begin,life_end) VALUES(1,'Franz Schubert','1797-01-31','1828-11-19'),"
        "(2,'Johann Strauss','1804',NULL),(3,'Johann Strauss','1825',NULL),(4,'Clara Schumann','1819',NULL)"_s,
        u"INSERT INTO artist_name(artist,name) VALUES(1,'Franz Schubert'),(2,'Johann Strauss'),"
        "(3,'Johann Strauss'),(4,'Clara Schumann')"_s,
        u"INSERT INTO composition(id,title,canon) VALUES(500,'Etudes',500)"_s};
    for (int i = 0; i < 12; ++i) {
        rows.append(u"INSERT INTO composition(id,title,canon) VALUES(%1,'Song %2',%1)"_s.arg(601 + i).arg(i + 1));
        rows.append(u"INSERT INTO composition_parent VALUES(%1,600,%2),(%1,590,%2)"_s.arg(601 + i).arg(i + 1));
    }
    for (int i = 12; i < 30; ++i)
        rows.append(u"INSERT INTO composition_parent VALUES(%1,590,%2)"_s.arg(6700 + i).arg(i + 1));
    for (int i = 0; i < 121; ++i) {
        rows.append(u"INSERT INTO composition(id,title,canon) VALUES(%1,'Etudes: No. %2',%1)"_s.arg(5000 + i).arg(i + 1));
        rows.append(u"INSERT INTO composition_parent VALUES(%1,500,%2)"_s.arg(5000 + i).arg(i + 1));
    }
    return rows;
}

QString rowText(const QVariantMap &row)
{
    QStringList ps, pi;
    for (const QVariant &v : row.value(u"ps"_s).toList())
        ps.append(v.toString());
    for (const QVariant &v : row.value(u"pi"_s).toList())
        pi.append(v.toString());
    return u"%1 w%2 p%3 s%4 %5 ps[%6] pi[%7] %8"_s.arg(row.value(u"dir"_s).toString())
        .arg(row.value(u"works"_s).toInt())
        .arg(row.value(u"parts"_s).toInt())
        .arg(row.value(u"secs"_s).toInt())
        .arg(row.value(u"complete"_s).toBool() ? u"complete"_s : u"-"_s, ps.join(u','), pi.join(u','),
             row.value(u"pdir"_s).toString());
}

QStringList rowTexts(const QVariantMap &answer)
{
    QStringList out;
    for (const QVariant &row : answer.value(u"rows"_s).toList())
        out.append(rowText(row.toMap()));
    return out;
}

QStringList partTexts(const QVariantMap &answer)
{
    QStringList out;
    for (const QVariant &part : answer.value(u"parts"_s).toList()) {
        const QVariantMap m = part.toMap();
        out.append(u"%1 %2 / %3"_s.arg(m.value(u"key"_s).toLongLong()).arg(m.value(u"title"_s).toString(),
                                                                         m.value(u"of"_s).toString()));
    }
    return out;
}

QStringList tileTexts(const QVariantMap &answer)
{
    QStringList out;
    for (const QVariant &tile : answer.value(u"rows"_s).toList()) {
        const QVariantMap m = tile.toMap();
        QStringList canons;
        for (const QVariant &c : m.value(u"canons"_s).toList())
            canons.append(c.toString());
        out.append(u"%1 [%2] [%3] p%4 c%5 w%6 %7"_s.arg(m.value(u"title"_s).toString(), m.value(u"catno"_s).toString(),
                                                      canons.join(u','))
                       .arg(m.value(u"perfs"_s).toInt())
                       .arg(m.value(u"complete"_s).toInt())
                       .arg(m.value(u"works"_s).toInt())
                       .arg(m.value(u"dirs"_s).toStringList().join(u',')));
    }
    return out;
}

} // namespace

class TstWorksShelf : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;

    QSqlDatabase db() const { return store::testDb(); }

    void addRecord(const QString &dir, const QString &perf, const QList<W> &list, int tracks = 9, bool cover = false,
                   bool face = false)
    {
        QCOMPARE(run(db(),
                     u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,"
                     "first_seen,search,artist_search,face) VALUES(?,1,?,'Performer','Classical',?,'FLAC','#000','#fff',"
                     "?,?,1,'','performer',?)"_s,
                     {dir, dir, cover ? u"cover.jpg"_s : QString(), tracks, minutes(tracks), face ? 1 : 0}),
                 QString());
        quenlet::WorksItem item;
        item.album = fixture::value(db(), u"SELECT id FROM albums WHERE dir=?"_s, {dir}).toLongLong();
        item.perf = perf;
        for (const W &w : list) {
            quenlet::AlbumWork a;
            a.composition = w.comp;
            a.canon = w.canon ? w.canon : w.comp;
            a.title = w.title.isEmpty() ? u"Work %1"_s.arg(w.comp) : w.title;
            a.catno = w.catno;
            a.composer = artistKey(w.composer);
            a.composerName = w.composer;
            a.partsHere = w.here >= 0 ? w.here : int(w.tracks.size());
            a.partsAll = w.all;
            a.firstIdx = w.tracks.first().first;
            a.lastIdx = w.tracks.last().first;
            a.classical = true;
            item.works.append(a);
            for (const auto &[idx, part] : w.tracks)
                item.tracks.append({idx, part, part, w.comp, a.composer});
        }
        QVERIFY(Library::writeCompositions(db(), {item}, u"mb"_s, u"stepCompositions"_s, [](int) { return 1; }));
    }

    static W byMovement(qint64 comp, QList<qint64> parts, int first = 0)
    {
        W w{comp, {}, int(parts.size())};
        for (qint64 p : parts)
            w.tracks.append({first++, p});
        return w;
    }

    // The symphony and the serenade by movement on one record of family rg:1 at tracks 0 to 4.
    void addMovements(const QString &dir, bool face)
    {
        addRecord(dir, u"rg:1"_s, {byMovement(100, {101, 102, 103}), byMovement(200, {201, 202}, 3)}, 9, false, face);
    }

private slots:
    // One library and one album database for all; each test starts from an empty library.
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        const QString path = m_home->path(u"albums.db"_s);
        QString error;
        QVERIFY2(quenlet::testing::makeRowsDatabase(path, albumDbRows(), &error), qPrintable(error));
        m_matcher = std::make_unique<quenlet::mb::Matcher>(path);
        QVERIFY(m_matcher->isOpen());
    }
    void init()
    {
        for (const QString &table : {u"albums"_s, u"album_composition"_s, u"track_composition"_s, u"composer"_s})
            QCOMPARE(run(db(), u"DELETE FROM "_s + table), QString());
    }
    void cleanupTestCase()
    {
        m_matcher.reset();
        store::closeTestDb();
        m_home.reset();
    }

    void partTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("movement") << u"Suite: Prelude"_s << u"Prelude"_s;
        QTest::newRow("after the last") << u"Opera: Act 1: Aria"_s << u"Aria"_s;
        QTest::newRow("leading") << u": Prelude"_s << u": Prelude"_s;
        QTest::newRow("trailing") << u"Suite: "_s << u"Suite: "_s;
        QTest::newRow("colon without blank") << u"Suite:Prelude"_s << u"Suite:Prelude"_s;
        QTest::newRow("plain") << u"Encore"_s << u"Encore"_s;
    }
    void partTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(works::partTitle(title), expected);
    }

    void workNicknames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("curly quotes") << u"Symphony No. 9 \u201CChoral\u201D"_s << u"Choral"_s;
        QTest::newRow("straight quotes") << u"Quartet \"Emperor\" No. 3"_s << u"Emperor"_s;
        QTest::newRow("number") << u"Symphony No. 5 in C minor"_s << u"No. 5"_s;
        QTest::newRow("number any case, no blank") << u"Etude NO.12"_s << u"NO.12"_s;
        QTest::newRow("inside a word") << u"Piano sonata.3"_s << u"Piano sonata.3"_s;
        QTest::newRow("whole title") << u"Goldberg Variations"_s << u"Goldberg Variations"_s;
        QTest::newRow("empty quotes") << u"Suite \"\" No. 2"_s << u"No. 2"_s;
    }
    void workNicknames()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(works::workNickname(title), expected);
    }

    void composerShelf()
    {
        QList<W> songs;
        for (int i = 0; i < 12; ++i)
            songs.append({601 + i, {{i, 601 + i}}});
        addRecord(u"@1/cycle"_s, u"a:20"_s, songs, 12);
        addRecord(u"@1/sonata"_s, u"a:21"_s, {{700, {{0, 701}, {1, 702}}, 3, u"Sonata in A"_s, u"Franz Schubert"_s,
                                               u"D 959"_s}});
        addRecord(u"@1/sonata2"_s, u"a:22"_s, {{700, {{0, 701}}, 3, u"Sonata in A"_s, u"Franz Schubert"_s, u"D 959"_s}});
        addRecord(u"@1/fantasy"_s, u"a:23"_s, {{720, {{0, 720}}, 1, u"Fantasy"_s}});
        addRecord(u"@1/small"_s, u"a:24"_s, {{740, {{0, 740}}, 1, u"allegretto"_s}});

        const QVariantMap answer = works::composerWorksCompute(u"Franz Schubert"_s, db(), m_matcher.get());
        // The cycle (fewest parts, not the collection of the lower id) makes one tile; equal
        // performance counts go by title, capitals before small letters.
        QString cycle = u"Winter Journey [] ["_s;
        for (int i = 0; i < 12; ++i)
            cycle += (i ? u","_s : QString()) + QString::number(601 + i);
        cycle += u"] p1 c1 w12 @1/cycle"_s;
        QCOMPARE(tileTexts(answer), (QStringList{u"Sonata in A [D 959] [700] p2 c0 w1 @1/sonata,@1/sonata2"_s,
                                                  u"Fantasy [] [720] p1 c1 w1 @1/fantasy"_s, cycle,
                                                  u"allegretto [] [740] p1 c1 w1 @1/small"_s}));
        QCOMPARE(answer.value(u"total"_s).toInt(), 4);
        QCOMPARE(answer.value(u"life"_s).toStringList(), (QStringList{u"1797"_s, u"1828"_s}));
        QCOMPARE(answer.value(u"rows"_s).toList().at(0).toMap().value(u"canons"_s).toList().at(0).typeId(),
                 QMetaType::LongLong);

        // Without the album database every work is a tile of its own and there is no life.
        const QVariantMap bare = works::composerWorksCompute(u"Franz Schubert"_s, db(), nullptr);
        QCOMPARE(bare.value(u"total"_s).toInt(), 15);
        QVERIFY(!bare.contains(u"life"_s));
        QCOMPARE(bare.value(u"rows"_s).toList().at(0).toMap().value(u"title"_s).toString(), u"Sonata in A"_s);
    }

    void composerUnknownOrTwin_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("life");
        QTest::newRow("known to the album database") << u"Clara Schumann"_s << QStringList{u"1819"_s, QString()};
        QTest::newRow("two of that name") << u"Johann Strauss"_s << QStringList();
        QTest::newRow("unknown") << u"Nobody"_s << QStringList();
    }
    void composerUnknownOrTwin()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, life);
        const QVariantMap answer = works::composerWorksCompute(name, db(), m_matcher.get());
        QCOMPARE(answer.value(u"total"_s, -1).toInt(), 0);
        QVERIFY(answer.contains(u"rows"_s));
        QVERIFY(answer.value(u"rows"_s).toList().isEmpty());
        QCOMPARE(answer.contains(u"life"_s), !life.isEmpty());
        QCOMPARE(answer.value(u"life"_s).toStringList(), life);
        QVERIFY(works::composerWorksCompute(QString(), db(), m_matcher.get()).isEmpty());
    }

    void composerStack()
    {
        // Records of one work read in this order: a partial sleeveless one, a complete sleeveless
        // one, a partial one with a sleeve, another complete sleeveless one, and a sleeved copy of
        // the second one's performance.
        const auto add = [this](const QString &dir, const QString &perf, int here, bool cover) {
            addRecord(dir, perf, {{800, {{0, 801}}, 3, u"Trio"_s, u"Clara Schumann"_s, QString(), here}}, 9, cover);
        };
        add(u"@1/a1"_s, u"a:1"_s, 1, false);
        add(u"@1/a2"_s, u"a:2"_s, 3, false);
        add(u"@1/a3"_s, u"a:3"_s, 2, true);
        add(u"@1/a4"_s, u"a:4"_s, 3, false);
        add(u"@1/a5"_s, u"a:2"_s, 3, true);
        const QVariantMap answer = works::composerWorksCompute(u"Clara Schumann"_s, db(), m_matcher.get());
        QCOMPARE(tileTexts(answer), QStringList{u"Trio [] [800] p4 c2 w1 @1/a5,@1/a3,@1/a4"_s});
    }

    void composerTilesCutAt300()
    {
        // Equal tiles in every sort key keep the canon order.
        QList<W> list;
        for (int i = 0; i < 301; ++i)
            list.append({qint64(20000 - i), {{i, 20000 - i}}, 1, u"Sonata"_s, u"Domenico Scarlatti"_s});
        addRecord(u"@1/k"_s, u"a:1"_s, list, 301);
        const QVariantMap answer = works::composerWorksCompute(u"Domenico Scarlatti"_s, db(), m_matcher.get());
        QCOMPARE(answer.value(u"total"_s).toInt(), 301);
        const QVariantList rows = answer.value(u"rows"_s).toList();
        QCOMPARE(rows.size(), 300);
        QCOMPARE(rows.first().toMap().value(u"canons"_s).toList(), QVariantList{qint64(19700)});
        QCOMPARE(rows.last().toMap().value(u"canons"_s).toList(), QVariantList{qint64(19999)});
    }

    void worksPerformances()
    {
        // rg:1: two records, the second its family's face. box:9: the symphony on one disc, the
        // serenade (first movement under its second id) on the other. a:7: both works whole on one
        // track each. a:8: the symphony split over two records. a:9: the symphony recorded twice
        // under one id, and again under another id of the same work.
        addMovements(u"@1/r1b"_s, false);
        addMovements(u"@1/r1"_s, true);
        addRecord(u"@1/b1"_s, u"box:9"_s, {byMovement(100, {101, 102, 103})});
        addRecord(u"@1/b2"_s, u"box:9"_s, {byMovement(200, {203, 202})});
        addRecord(u"@1/w1"_s, u"a:7"_s, {{100, {{0, 100}}}, {200, {{1, 200}}}});
        addRecord(u"@1/s1"_s, u"a:8"_s, {{100, {{0, 101}, {1, 102}}, 3}});
        addRecord(u"@1/s2"_s, u"a:8"_s, {{100, {{0, 103}}, 3}});
        W twice = byMovement(100, {101, 102, 103, 101, 102, 103});
        twice.all = 3;
        twice.here = 3;
        W again = byMovement(110, {101, 102, 103}, 6);
        again.canon = 100;
        addRecord(u"@1/t1"_s, u"a:9"_s, {twice, again});

        const QVariantMap answer = works::worksPerformancesCompute({100, 200}, db(), m_matcher.get());
        QCOMPARE(answer.value(u"works"_s).toInt(), 2);
        // The whole-work tracks are no columns; movements of one number of two works stay apart,
        // two ids under one number of one work share a column.
        QCOMPARE(partTexts(answer), (QStringList{u"101 I. Allegro / No. 5"_s, u"102 II. Andante / No. 5"_s,
                                                 u"103 III. Scherzo / No. 5"_s, u"201 I. Allegro / Night Music"_s,
                                                 u"202 II. Romanze / Night Music"_s}));
        QCOMPARE(answer.value(u"parts"_s).toList().at(0).toMap().value(u"key"_s).typeId(), QMetaType::LongLong);
        QCOMPARE(rowTexts(answer),
                 (QStringList{u"@1/r1 w2 p5 s900 complete ps[60,120,180,240,300] pi[0,1,2,3,4] @1/r1b"_s,
                              u"@1/b1 w2 p5 s540 complete ps[60,120,180,60,120] pi[0,1,2,-1,-1] @1/b1"_s,
                              u"@1/w1 w2 p2 s180 - ps[0,0,0,0,0] pi[-1,-1,-1,-1,-1] @1/w1"_s,
                              u"@1/s1 w1 p2 s180 - ps[60,120,0,0,0] pi[0,1,-1,-1,-1] @1/s1"_s,
                              u"@1/t1 w1 p3 s360 - ps[60,120,180,0,0] pi[0,1,2,-1,-1] @1/t1"_s}));

        // One work asked: no "of".
        const QVariantMap one = works::worksPerformancesCompute({100}, db(), m_matcher.get());
        QCOMPARE(partTexts(one), (QStringList{u"101 I. Allegro / "_s, u"102 II. Andante / "_s, u"103 III. Scherzo / "_s}));
        QCOMPARE(one.value(u"works"_s).toInt(), 1);

        // Without the album database: no columns, and completeness rests on the flags and the count.
        const QVariantMap bare = works::worksPerformancesCompute({100, 200}, db(), nullptr);
        QVERIFY(!bare.contains(u"parts"_s));
        QCOMPARE(rowTexts(bare), (QStringList{u"@1/r1 w2 p5 s900 complete ps[] pi[] "_s,
                                              u"@1/b1 w2 p5 s540 complete ps[] pi[] "_s,
                                              u"@1/w1 w2 p2 s180 complete ps[] pi[] "_s,
                                              u"@1/s1 w1 p2 s180 - ps[] pi[] "_s,
                                              // the repeated movements' tracks count in its time
                                              u"@1/t1 w1 p3 s1260 - ps[] pi[] "_s}));
        // A matcher whose file does not open: parts are read, but there are no columns.
        quenlet::mb::Matcher closed(m_home->path(u"missing.db"_s));
        QVERIFY(!closed.isOpen());
        const QVariantMap shut = works::worksPerformancesCompute({100, 200}, db(), &closed);
        QVERIFY(!shut.contains(u"parts"_s));
        QCOMPARE(rowTexts(shut).at(2), u"@1/w1 w2 p2 s180 complete ps[] pi[] "_s);

        QVERIFY(works::worksPerformancesCompute({}, db(), m_matcher.get()).isEmpty());
        QCOMPARE(works::worksPerformancesCompute({999}, db(), m_matcher.get()),
                 (QVariantMap{{u"works"_s, 1}, {u"rows"_s, QVariantList()}}));
    }

    void worksPerformancesColumnOrder()
    {
        // A part of a set that is not asked comes first; an encore of no set after the numbered
        // parts of the first asked work.
        addRecord(u"@1/x"_s, u"a:1"_s, {{300, {{0, 301}, {1, 302}, {2, 303}, {3, 304}}, 4}, byMovement(400, {401}, 4)});
        const QVariantMap answer = works::worksPerformancesCompute({300, 400}, db(), m_matcher.get());
        QCOMPARE(partTexts(answer), (QStringList{u"302 Minuet / Dances"_s, u"304 Prelude / Suite"_s,
                                                 u"301 Gigue / Suite"_s, u"303 Encore / "_s, u"401 Toccata / Partita"_s}));
        QCOMPARE(rowTexts(answer), QStringList{u"@1/x w2 p5 s900 complete ps[120,240,60,180,300] pi[1,3,0,2,4] @1/x"_s});
    }

    void worksPerformancesKeep120Columns()
    {
        QList<qint64> parts;
        for (int i = 0; i < 121; ++i)
            parts.append(5000 + i);
        addRecord(u"@1/etudes"_s, u"a:1"_s, {byMovement(500, parts)}, 121);
        const QVariantMap answer = works::worksPerformancesCompute({500}, db(), m_matcher.get());
        const QVariantList columns = answer.value(u"parts"_s).toList();
        QCOMPARE(columns.size(), 120);
        QCOMPARE(columns.last().toMap().value(u"title"_s).toString(), u"No. 120"_s);
        const QVariantMap row = answer.value(u"rows"_s).toList().at(0).toMap();
        QCOMPARE(row.value(u"ps"_s).toList().size(), 120);
        QCOMPARE(row.value(u"pi"_s).toList().size(), 120);
        // The lost column's time is not in the total either: 1 to 120 minutes.
        QCOMPARE(row.value(u"secs"_s).toInt(), 60 * 120 * 121 / 2);
    }
};

QTEST_GUILESS_MAIN(TstWorksShelf)
#include "tst_worksshelf.moc"
