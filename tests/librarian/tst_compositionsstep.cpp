// The works of identified records: the grouping of tracks under works (shared parents, own songs,
// the classical types, missing compositions), the composer spellings the library already uses, and
// the compositions step on a real library against small and generated album databases: disc runs of
// a set, the length tolerance, tracks placed by title, a record changed before the store, a failing
// lookup, batches of 500, and the pace of its progress reports.

#include "tests/librarian/worksfixture.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "librarian/worksteps.h"

#include <QElapsedTimer>
#include <limits>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
using namespace worksfix;

namespace {

// Runs the works grouping and the compositions step of the librarian under Qt Test. Data-driven
// rows feed quenlet::groupTrackWorks and countComposerAlbums directly, while the step tests build
// a library on disk and call stepCompositions through step(). Before each test function, init
// gives it a fresh home directory, a small album database with works added, and an opened library
// with the librarian installed; cleanup tears these down in reverse order, and matcher() opens the
// matcher on first use. Helpers in the anonymous namespace make compositions and parent works
// whose canon is the id plus 10000, and flatten grouped tracks and album works into strings so one
// QCOMPARE checks every field. Step tests seed identified records and their enrich_album rows,
// then read back track_composition, album_composition, composer and enrich_album with SQL.
quenlet::mb::Composition composition(qint64 id, int type, const QString &composer, qint64 composerId,
                                     const QList<quenlet::mb::ParentWork> &parents = {}, const QString &catno = {})
{
    quenlet::mb::Composition c;
    c.id = id;
    c.canon = id + 10000;
    c.type = type;
    c.title = u"Work %1"_s.arg(id);
    c.catno = catno;
    c.composer = composer;
    c.composerId = composerId;
    c.parents = parents;
    return c;
}

// Uses the same id plus 10000 canon as composition(), which is why expected rows read 10500 for
// parent 500.
quenlet::mb::ParentWork parent(qint64 id, int parts)
{
    quenlet::mb::ParentWork p;
    p.id = id;
    p.canon = id + 10000;
    p.parts = parts;
    p.title = u"Parent %1"_s.arg(id);
    return p;
}

// Movements 501-504 of symphony 500 (4 parts); 501 also in cycle 450 (12 parts), as is 801; songs;
// one composition per type 1 to 29 (ids 1001-1029); a catalogue number; a parent of one part.
QHash<qint64, quenlet::mb::Composition> describedWorks()
{
    // Keyed by composition id, as groupTrackWorks looks works up by the track's composition.
    QHash<qint64, quenlet::mb::Composition> h;
    const QString lvb = u"Ludwig van Beethoven"_s;
    h.insert(501, composition(501, 0, lvb, 10, {parent(450, 12), parent(500, 4)}));
    for (qint64 id : {502, 503, 504})
        h.insert(id, composition(id, 0, lvb, 10, {parent(500, 4)}));
    // 801 has an empty composer and composer id 0, so its track row carries no composer while its
    // group takes Beethoven from 501.
    h.insert(801, composition(801, 0, {}, 0, {parent(450, 12)}));
    h.insert(900, composition(900, 3, u"Anna Field"_s, 20));
    h.insert(901, composition(901, 3, u"Other Writer"_s, 21));
    for (int t = 1; t <= 29; ++t)
        h.insert(1000 + t, composition(1000 + t, t, u"Some One"_s, 30));
    // 950 has no parent and the plain type 0; only its catalogue number sets it apart.
    h.insert(950, composition(950, 0, u"Some One"_s, 30, {}, u"K. 331"_s));
    // 960's parent has a single part, the case a one-part parent must not turn classical.
    h.insert(960, composition(960, 0, u"Some One"_s, 30, {parent(961, 1)}));
    return h;
}

// Flattens each grouped track to idx:composition:canon:grp:composer. The expected rows give the
// composer in lower case, so grouping writes a key there rather than the name as given.
QStringList trackRows(const QList<quenlet::TrackWork> &tracks)
{
    QStringList out;
    for (const quenlet::TrackWork &t : tracks)
        out << u"%1:%2:%3:%4:%5"_s.arg(t.idx).arg(t.composition).arg(t.canon).arg(t.grp).arg(t.composer);
    return out;
}

// One string per album work, so a wrong field shows in the QCOMPARE diff next to the right ones.
QStringList workRows(const QList<quenlet::AlbumWork> &works)
{
    QStringList out;
    // The three-argument arg fills %3 to %5, the lowest placeholders left once %1 and %2 are
    // replaced.
    for (const quenlet::AlbumWork &w : works)
        out << u"%1|%2|%3|%4|%5|%6/%7|%8-%9|own %10|classical %11"_s.arg(w.composition)
                   .arg(w.canon)
                   .arg(w.title, w.catno, w.composer)
                   .arg(w.partsHere)
                   .arg(w.partsAll)
                   .arg(w.firstIdx)
                   .arg(w.lastIdx)
                   .arg(int(w.own))
                   .arg(int(w.classical));
    return out;
}

} // namespace

class TstCompositionsStep : public QObject
{
    Q_OBJECT

private slots:
    void groupTrackWorks_data();
    void groupTrackWorks();
    void classicalTypes();
    void init();
    void cleanup();
    void countComposerAlbums_data();
    void countComposerAlbums();
    void discRunsOfASet_data();
    void discRunsOfASet();
    void lengthTolerance_data();
    void lengthTolerance();
    void trackPlacedByTitle();
    void recordChangedBeforeTheStore();
    void failedLookupStoresNothing();
    void closedMatcherFails();
    void batchOfFiveHundred_data();
    void batchOfFiveHundred();
    void progressEveryQuarterSecond();

private:
    quenlet::mb::Matcher &matcher();
    // Defaults to a batch of 500 and no progress callback.
    Library::WorkIds step(int batch = 500, const std::function<void()> &progress = {});
    // Owns the directory that holds the music folder, mb.db and any other test files; it is reset
    // last.
    std::unique_ptr<store::Home> m_home;
    // The small album database the matcher reads; init adds the works to it.
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    // Made on the first matcher() call rather than in init, so a test can alter mb.db first or
    // drop the matcher to have a fresh one opened.
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

void TstCompositionsStep::groupTrackWorks_data()
{
    QTest::addColumn<QList<qint64>>("compositions");
    QTest::addColumn<QList<qint64>>("related");
    QTest::addColumn<QString>("albumArtistKey");
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<QStringList>("works");

    const QString lvb = u"ludwig van beethoven"_s;
    // Three of symphony 500's four movements: 3/4, first 0, last 2. 501's other parent, 450, is
    // shared by one track only.
    QTest::newRow("movements under their symphony")
        << QList<qint64>{501, 502, 503} << QList<qint64>{} << QString()
        << QStringList{u"0:501:10501:500:"_s + lvb, u"1:502:10502:500:"_s + lvb, u"2:503:10503:500:"_s + lvb}
        << QStringList{u"500|10500|Parent 500||%1|3/4|0-2|own 0|classical 1"_s.arg(lvb)};
    // 501 belongs to the symphony and to the cycle; two tracks share the cycle.
    QTest::newRow("the parent more tracks share")
        << QList<qint64>{501, 801} << QList<qint64>{} << QString()
        << QStringList{u"0:501:10501:450:"_s + lvb, u"1:801:10801:450:"_s}
        << QStringList{u"450|10450|Parent 450||%1|2/12|0-1|own 0|classical 1"_s.arg(lvb)};
    // 501 alone shares 450 (12 parts) and 500 (4 parts) with one track each, so 500 wins.
    QTest::newRow("a tie goes to the parent with fewer parts")
        << QList<qint64>{501} << QList<qint64>{} << QString() << QStringList{u"0:501:10501:500:"_s + lvb}
        << QStringList{u"500|10500|Parent 500||%1|1/4|0-0|own 0|classical 1"_s.arg(lvb)};
    // A work without a parent groups under itself, 1/1. It is own because its composer key equals
    // the album artist key.
    QTest::newRow("a song of the record's own artist")
        << QList<qint64>{900} << QList<qint64>{} << u"anna field"_s << QStringList{u"0:900:10900:900:anna field"_s}
        << QStringList{u"900|10900|Work 900||anna field|1/1|0-0|own 1|classical 0"_s};
    // Other Writer's id 21 is in the related set, so the song counts as own even though the album
    // artist is Anna Field.
    QTest::newRow("a song of an artist tied to the release")
        << QList<qint64>{901} << QList<qint64>{21} << u"anna field"_s
        << QStringList{u"0:901:10901:901:other writer"_s}
        << QStringList{u"901|10901|Work 901||other writer|1/1|0-0|own 1|classical 0"_s};
    // The related set holds 20, not 21, so own stays 0.
    QTest::newRow("a song of someone else")
        << QList<qint64>{901} << QList<qint64>{20} << u"anna field"_s << QStringList{u"0:901:10901:901:other writer"_s}
        << QStringList{u"901|10901|Work 901||other writer|1/1|0-0|own 0|classical 0"_s};
    // 950 is type 0 and written by the album artist, yet the catalogue number makes it classical
    // and own 0.
    QTest::newRow("a catalogue number makes it classical")
        << QList<qint64>{950} << QList<qint64>{} << u"some one"_s << QStringList{u"0:950:10950:950:some one"_s}
        << QStringList{u"950|10950|Work 950|K. 331|some one|1/1|0-0|own 0|classical 1"_s};
    // 960 groups under its single-part parent 961 and takes that title, but the parent does not
    // make it classical.
    QTest::newRow("a parent of one part is not enough")
        << QList<qint64>{960} << QList<qint64>{} << QString() << QStringList{u"0:960:10960:961:some one"_s}
        << QStringList{u"961|10961|Parent 961||some one|1/1|0-0|own 0|classical 0"_s};
    // The missing one is dropped; the group's last track is the third.
    QTest::newRow("a track whose composition is missing")
        << QList<qint64>{501, 12345, 502} << QList<qint64>{} << QString()
        << QStringList{u"0:501:10501:500:"_s + lvb, u"2:502:10502:500:"_s + lvb}
        << QStringList{u"500|10500|Parent 500||%1|2/4|0-2|own 0|classical 1"_s.arg(lvb)};
}

void TstCompositionsStep::groupTrackWorks()
{
    QFETCH(QList<qint64>, compositions);
    QFETCH(QList<qint64>, related);
    QFETCH(QString, albumArtistKey);
    QFETCH(QStringList, tracks);
    QFETCH(QStringList, works);

    // Only idx and composition are set. groupTrackWorks fills canon, grp and composer in place and
    // removes tracks whose composition is not in the hash: in the last row idx 1 disappears while
    // lastIdx stays 2.
    QList<quenlet::TrackWork> in;
    for (int i = 0; i < compositions.size(); ++i) {
        quenlet::TrackWork t;
        t.idx = i;
        t.composition = compositions.at(i);
        in.append(t);
    }
    const QSet<qint64> relatedSet(related.cbegin(), related.cend());
    QList<quenlet::AlbumWork> out;
    // An empty related list is passed as a null pointer, not as an empty set.
    quenlet::groupTrackWorks(describedWorks(), related.isEmpty() ? nullptr : &relatedSet, albumArtistKey, in, out);
    QCOMPARE(trackRows(in), tracks);
    QCOMPARE(workRows(out), works);
}

void TstCompositionsStep::classicalTypes()
{
    // The classical types; every other type from 1 to 29 counts as a song.
    const QSet<int> classical{5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 26, 28, 29};
    QCOMPARE(quenlet::classicalWorkTypes, classical);
    // Every type on a work without parent or catalogue number, written by the record's own artist.
    for (int type = 1; type <= 29; ++type) {
        QList<quenlet::TrackWork> tracks{{0, 1000 + type, 0, 0, {}}};
        QList<quenlet::AlbumWork> works;
        quenlet::groupTrackWorks(describedWorks(), nullptr, u"some one"_s, tracks, works);
        QCOMPARE(works.size(), 1);
        // For each type exactly one of classical and own holds, so a classical type is never the
        // artist's own. The failure message names the type.
        QVERIFY2(works.first().classical == classical.contains(type), qPrintable(QString::number(type)));
        QVERIFY2(works.first().own == !classical.contains(type), qPrintable(QString::number(type)));
    }
}

void TstCompositionsStep::init()
{
    // Fresh per test function; prepareLibrary readies the music folder before the library is
    // opened on it.
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    // The mini album database lives inside the home directory, so it goes away with m_home.
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    QVERIFY(addWorks(*m_mb));
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
}

void TstCompositionsStep::cleanup()
{
    // Torn down in reverse order of dependence: the matcher reads m_mb's file, the library uses
    // the test database, and every file sits under m_home.
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

quenlet::mb::Matcher &TstCompositionsStep::matcher()
{
    // Lazily opened on m_mb's path, so a reset m_matcher is reopened on the next call.
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    return *m_matcher;
}

Library::WorkIds TstCompositionsStep::step(int batch, const std::function<void()> &progress)
{
    // Runs against the library's test connection and the shared matcher.
    return quenlet::librarian::stepCompositions(*m_lib, store::testDb(), matcher(), batch, progress);
}

void TstCompositionsStep::countComposerAlbums_data()
{
    QTest::addColumn<QStringList>("libraryArtists");
    QTest::addColumn<int>("composerId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    const QString cyrillic = u"Пётр Ильич Чайковский"_s;
    // The Cyrillic database name gives way to the one Latin spelling that has an album.
    QTest::newRow("the library's Latin spelling of a Cyrillic name")
        << QStringList{u"Pyotr Ilyich Tchaikovsky"_s} << tchaikovsky << cyrillic << u"Pyotr Ilyich Tchaikovsky"_s;
    // Three albums under a Cyrillic variant lose to one under the Latin spelling, because a
    // variant in the database name's own script is not taken.
    QTest::newRow("a variant in the database name's script is never chosen")
        << QStringList{u"Пётр Чайковский"_s, u"Пётр Чайковский"_s, u"Пётр Чайковский"_s, u"Pyotr Ilyich Tchaikovsky"_s}
        << tchaikovsky << cyrillic << u"Pyotr Ilyich Tchaikovsky"_s;
    // With only a same-script variant present, the database name stays.
    QTest::newRow("only a same-script variant in the library") << QStringList{u"Пётр Чайковский"_s} << tchaikovsky
                                                                << cyrillic << cyrillic;
    // "Piotr Tchaikovsky" and "PIOTR TCHAIKOVSKY" both count the same three albums.
    QTest::newRow("of two variants with 3 albums the one not in capitals")
        << QStringList{u"Piotr Tchaikovsky"_s, u"Piotr Tchaikovsky"_s, u"Piotr Tchaikovsky"_s,
                       u"Pyotr Ilyich Tchaikovsky"_s}
        << tchaikovsky << cyrillic << u"Piotr Tchaikovsky"_s;
    // Two albums under a name joined with '&' still leave the database name.
    QTest::newRow("a variant naming several artists is passed over")
        << QStringList{u"Tchaikovsky & Friends"_s, u"Tchaikovsky & Friends"_s} << tchaikovsky << cyrillic << cyrillic;
    // The library holds the exact name once and J. S. Bach twice; the exact name is kept despite
    // having fewer albums.
    QTest::newRow("a composer the library knows keeps the name")
        << QStringList{u"Johann Sebastian Bach"_s, u"J. S. Bach"_s, u"J. S. Bach"_s} << bach
        << u"Johann Sebastian Bach"_s << u"Johann Sebastian Bach"_s;
    // The only album is by another artist, so nothing is counted and the name stays.
    QTest::newRow("no library album at all") << QStringList{u"Somebody Else"_s} << tchaikovsky << cyrillic << cyrillic;
}

void TstCompositionsStep::countComposerAlbums()
{
    QFETCH(QStringList, libraryArtists);
    QFETCH(int, composerId);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    for (int i = 0; i < libraryArtists.size(); ++i) {
        // One album per listed artist, each in its own dir @1/a<i>. artist_search is set by hand
        // to the artist's key so the composer lookup can find it.
        const qint64 id = store::addAlbum({u"@1/a%1"_s.arg(i), u"A"_s, libraryArtists.at(i), {}});
        QCOMPARE(run(store::testDb(), u"UPDATE albums SET artist_search=? WHERE id=?"_s,
                     {artistKey(libraryArtists.at(i)), id}),
                 QString());
    }
    // Two works of the composer and one of another composer the library knows.
    QHash<qint64, quenlet::mb::Composition> h;
    h.insert(1, composition(1, 0, name, composerId));
    h.insert(2, composition(2, 0, name, composerId));
    h.insert(3, composition(3, 0, u"Nobody Here"_s, 0));
    // Rewrites the composer names inside h; the checks read them back from the same hash.
    quenlet::librarian::countComposerAlbums(h, store::testDb(), matcher());
    QCOMPARE(h.value(1).composer, expected);
    QCOMPARE(h.value(2).composer, expected);
    QCOMPARE(h.value(3).composer, u"Nobody Here"_s);
}

// Release 2 has six 200 s tracks on three discs of two. A run past the last disc, 2 to 4, takes
// the whole release with six record tracks: idx 0 and 1 face composition 0 and store nothing,
// while idx 2 to 5 get 501 to 504.
void TstCompositionsStep::discRunsOfASet_data()
{
    // partFirst and partLast give the record's disc span within the set.
    QTest::addColumn<int>("partFirst");
    QTest::addColumn<int>("partLast");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QStringList>("stored");

    // Discs 2 and 3 are release tracks 2 to 5, so the record's idx 0 to 3 get 501 to 504, all
    // under 500.
    QTest::newRow("discs 2 and 3 of three")
        << 2 << 3 << 4 << QStringList{u"0:501:500"_s, u"1:502:500"_s, u"2:503:500"_s, u"3:504:500"_s};
    // Disc 3 is release tracks 4 and 5, so 503 and 504 land on idx 0 and 1.
    QTest::newRow("disc 3 alone") << 3 << 3 << 2 << QStringList{u"0:503:500"_s, u"1:504:500"_s};
    // Discs 2 and 3 hold four tracks but the record has three, so nothing is stored.
    QTest::newRow("a span unlike the record") << 2 << 3 << 3 << QStringList{};
    // Discs beyond the release: the whole release is the range.
    QTest::newRow("a run past the last disc")
        << 2 << 4 << 6 << QStringList{u"2:501:500"_s, u"3:502:500"_s, u"4:503:500"_s, u"5:504:500"_s};
}

void TstCompositionsStep::discRunsOfASet()
{
    QFETCH(int, partFirst);
    QFETCH(int, partLast);
    QFETCH(int, tracks);
    QFETCH(QStringList, stored);

    // Three discs of two tracks; the first disc has no compositions.
    QVERIFY(addRelease(*m_mb, 2, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}, {200, 200, 200, 200, 200, 200},
                       {0, 0, allegro, andante, scherzo, finale}, {2, 2, 2}));
    QVariantList list;
    for (int t = 0; t < tracks; ++t)
        list << track(u"Track %1"_s.arg(t), u"@1/set/%1.flac"_s.arg(t), 200);
    const qint64 album = identifiedRecord(u"@1/set"_s, u"Orchestra"_s, 2, list, partFirst, partLast);
    // Works it held before: a record without works now loses them.
    QCOMPARE(run(store::testDb(), u"INSERT INTO track_composition(album,idx,composition,canon,grp,perf,source) "
                                  "VALUES(?,0,999,999,999,'x','mb')"_s,
                 {album}),
             QString());

    QCOMPARE(step(), Library::WorkIds::Done);
    QSqlDatabase db = store::testDb();
    // Whether or not the span matched, the stale 999 row is gone and works_from becomes
    // derived_from, so the record stops waiting.
    QCOMPARE(column(db, u"SELECT idx||':'||composition||':'||grp FROM track_composition ORDER BY idx"_s), stored);
    QCOMPARE(value(db, u"SELECT works_from IS derived_from FROM enrich_album"_s).toInt(), 1);
    if (!stored.isEmpty()) {
        // nparts_here follows the stored count, for example 2/4 for disc 3 alone.
        QCOMPARE(column(db, u"SELECT composition||'|'||nparts_here||'/'||nparts_all||'|'||classical FROM "
                            "album_composition"_s),
                 QStringList{u"500|%1/4|1"_s.arg(stored.size())});
        QCOMPARE(column(db, u"SELECT DISTINCT source FROM track_composition"_s), QStringList{u"mb"_s});
        // One composer row for Beethoven, with one performance.
        QCOMPARE(column(db, u"SELECT name||'|'||perfs||'|'||classical||'|'||shown FROM composer"_s),
                 QStringList{u"Ludwig van Beethoven|1|1|1"_s});
    }
    // Done: asked again, the step has nothing.
    QCOMPARE(step(), Library::WorkIds::Done);
}

// A track may differ from the release length by up to 15 s either way: 315 or 285 against 300 is
// taken, 316 or 284 is not.
void TstCompositionsStep::lengthTolerance_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("taken");
    QTest::newRow("15 s longer") << 15 << true;
    QTest::newRow("15 s shorter") << -15 << true;
    QTest::newRow("16 s longer") << 16 << false;
    QTest::newRow("16 s shorter") << -16 << false;
}

void TstCompositionsStep::lengthTolerance()
{
    QFETCH(int, offset);
    QFETCH(bool, taken);
    QVERIFY(addRelease(*m_mb, 3, {u"One"_s, u"Two"_s}, {300, 300}, {allegro, andante}));
    identifiedRecord(u"@1/len"_s, u"Orchestra"_s, 3,
                     {track(u"One"_s, u"@1/len/1.flac"_s, 300 + offset), track(u"Two"_s, u"@1/len/2.flac"_s, 300)});
    QCOMPARE(step(), Library::WorkIds::Done);
    // Only the off track loses its composition; the other keeps 502.
    QCOMPARE(column(store::testDb(), u"SELECT idx||':'||composition FROM track_composition ORDER BY idx"_s),
             taken ? QStringList({u"0:501"_s, u"1:502"_s}) : QStringList{u"1:502"_s});
}

void TstCompositionsStep::trackPlacedByTitle()
{
    // The record holds the first two movements the other way round, so the lengths at equal positions
    // differ by minutes; the titles place them.
    QVERIFY(addRelease(*m_mb, 4, {u"Allegro con brio"_s, u"Andante con moto"_s, u"Scherzo"_s, u"Finale"_s},
                       {420, 600, 300, 540}, {allegro, andante, scherzo, finale}));
    identifiedRecord(u"@1/moved"_s, u"Orchestra"_s, 4,
                     {track(u"Andante con moto"_s, u"@1/moved/1.flac"_s, 600),
                      track(u"Allegro con brio"_s, u"@1/moved/2.flac"_s, 420),
                      track(u"Scherzo"_s, u"@1/moved/3.flac"_s, 300), track(u"Finale"_s, u"@1/moved/4.flac"_s, 540)});
    QCOMPARE(step(), Library::WorkIds::Done);
    QCOMPARE(column(store::testDb(), u"SELECT idx||':'||composition FROM track_composition ORDER BY idx"_s),
             (QStringList{u"0:502"_s, u"1:501"_s, u"2:503"_s, u"3:504"_s}));
    // The swapped pair still forms one group spanning idx 0 to 3, with all four parts present.
    QCOMPARE(value(store::testDb(), u"SELECT first_idx||'-'||last_idx||' '||nparts_here FROM album_composition"_s).toString(),
             u"0-3 4"_s);
}

void TstCompositionsStep::recordChangedBeforeTheStore()
{
    QVERIFY(addRelease(*m_mb, 3, {u"One"_s, u"Two"_s}, {300, 300}, {allegro, andante}));
    // A second release with other movements, so the two records' rows differ.
    QVERIFY(addRelease(*m_mb, 5, {u"One"_s, u"Two"_s}, {300, 300}, {scherzo, finale}));
    identifiedRecord(u"@1/r"_s, u"Orchestra"_s, 3,
                     {track(u"One"_s, u"@1/r/1.flac"_s, 300), track(u"Two"_s, u"@1/r/2.flac"_s, 300)});
    identifiedRecord(u"@1/s"_s, u"Orchestra"_s, 5,
                     {track(u"One"_s, u"@1/s/1.flac"_s, 300), track(u"Two"_s, u"@1/s/2.flac"_s, 300)});
    QCOMPARE(step(), Library::WorkIds::Done);
    QSqlDatabase db = store::testDb();
    // Snapshot of both records' rows, ordered by the "album:idx:composition" string.
    const QStringList before = column(db, u"SELECT album||':'||idx||':'||composition FROM track_composition ORDER BY 1"_s);
    QCOMPARE(before.size(), 4);

    // Both wait again; while the step works, @1/r is rescanned with a new tracklist.
    QCOMPARE(run(db, u"UPDATE enrich_album SET works_from=NULL"_s), QString());
    // The family of @1/s becomes its performance key, as the check below reads 'fam' in
    // track_composition.perf.
    QCOMPARE(run(db, u"UPDATE albums SET family='fam' WHERE dir='@1/s'"_s), QString());
    bool changed = false;
    // The callback runs as records are handled; the flag makes the tracklist rewrite happen only
    // on its first call, in the middle of the step.
    QCOMPARE(step(500,
                  [&] {
                      if (changed)
                          return;
                      changed = true;
                      QCOMPARE(run(db, u"UPDATE albums SET tracklist=replace(tracklist,'One','Uno') WHERE dir='@1/r'"_s),
                               QString());
                  }),
             Library::WorkIds::Done);
    QVERIFY(changed);
    // @1/r kept its works and waits; @1/s was stored again under its new performance key.
    QCOMPARE(column(db, u"SELECT album||':'||idx||':'||composition FROM track_composition ORDER BY 1"_s), before);
    QCOMPARE(column(db, u"SELECT dir FROM enrich_album WHERE works_from IS NOT derived_from"_s), QStringList{u"@1/r"_s});
    QCOMPARE(column(db, u"SELECT DISTINCT t.perf FROM track_composition t JOIN albums a ON a.id=t.album WHERE "
                        "a.dir='@1/s'"_s),
             QStringList{u"fam"_s});
    // Once the parts step has seen the new tracklist, the next call stores it.
    QCOMPARE(run(db, u"UPDATE enrich_album SET part_from=derived_from WHERE dir='@1/r'"_s), QString());
    QCOMPARE(step(), Library::WorkIds::Done);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE works_from IS NOT derived_from"_s).toInt(), 0);
}

void TstCompositionsStep::failedLookupStoresNothing()
{
    QVERIFY(addRelease(*m_mb, 3, {u"One"_s, u"Two"_s}, {300, 300}, {allegro, andante}));
    identifiedRecord(u"@1/r"_s, u"Orchestra"_s, 3,
                     {track(u"One"_s, u"@1/r/1.flac"_s, 300), track(u"Two"_s, u"@1/r/2.flac"_s, 300)});
    // The track list cannot be asked for: the lookup's failure moves the count.
    QVERIFY(m_mb->exec(u"ALTER TABLE tracklist RENAME COLUMN discs TO discs_away"_s));
    QVERIFY(matcher().isOpen());
    // ignoreMessage also fails the test if the warning is never emitted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot ask about a release's track list"_s));
    QCOMPARE(step(), Library::WorkIds::Failed);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM track_composition"_s).toInt(), 0);
    // The record still waits, so a later call retries it.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE works_from IS NULL"_s).toInt(), 1);
    // Answering again, the same record is picked and stored.
    QVERIFY(m_mb->exec(u"ALTER TABLE tracklist RENAME COLUMN discs_away TO discs"_s));
    // Dropped so that step() opens a new matcher after the column is restored.
    m_matcher.reset();
    QCOMPARE(step(), Library::WorkIds::Done);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM track_composition"_s).toInt(), 2);
}

void TstCompositionsStep::closedMatcherFails()
{
    identifiedRecord(u"@1/r"_s, u"Orchestra"_s, 3, {track(u"One"_s, u"@1/r/1.flac"_s, 300)});
    // A path with no file behind it gives a matcher that is not open.
    quenlet::mb::Matcher closed(m_home->path(u"missing.db"_s));
    QVERIFY(!closed.isOpen());
    // The closed matcher is passed directly rather than through matcher().
    QCOMPARE(quenlet::librarian::stepCompositions(*m_lib, store::testDb(), closed, 500, {}), Library::WorkIds::Failed);
    // The record is left waiting rather than marked done.
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM enrich_album WHERE works_from IS NULL"_s).toInt(), 1);
}

void TstCompositionsStep::batchOfFiveHundred_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("first");
    // 500 records fit one batch of 500, so the first call ends Done; a 501st leaves More.
    QTest::newRow("500") << 500 << int(Library::WorkIds::Done);
    QTest::newRow("501") << 501 << int(Library::WorkIds::More);
}

void TstCompositionsStep::batchOfFiveHundred()
{
    QFETCH(int, records);
    QFETCH(int, first);

    // The generator's database, whose every fifth track list carries compositions.
    const QString path = m_home->path(u"gen.db"_s);
    // 200 generated releases with works, read through a second matcher on gen.db.
    quenlet::testing::AlbumDbOptions options;
    options.releases = 200;
    options.works = true;
    QString error;
    QVERIFY2(quenlet::testing::writeAlbumDb(path, options, &error), qPrintable(error));
    quenlet::mb::Matcher gen(path);
    QVERIFY(gen.isOpen());
    // A release's track lengths and how many of its tracks name a composition above 0.
    struct Release
    {
        QString mbid;
        QList<int> lengths;
        int named = 0;
    };
    QList<Release> releases;
    {
        // A separately named connection; the block ends before removeDatabase so that the
        // connection and query are gone when it is removed.
        QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen-read"_s);
        a.setDatabaseName(path);
        QVERIFY(a.open());
        QSqlQuery q(a);
        // gid is read as hex and turned back into bytes for uuidFromBlob.
        QVERIFY(q.exec(u"SELECT hex(r.gid) FROM release r JOIN tracklist t ON t.id=r.id WHERE t.compositions IS NOT "
                       "NULL ORDER BY r.id LIMIT 5"_s));
        while (q.next())
            releases.append({quenlet::mb::uuidFromBlob(QByteArray::fromHex(q.value(0).toByteArray())), {}});
    }
    QSqlDatabase::removeDatabase(u"gen-read"_s);
    QCOMPARE(releases.size(), 5);
    for (Release &r : releases) {
        r.lengths = gen.trackList(r.mbid).lengths;
        for (qint64 c : gen.releaseCompositions(r.mbid))
            r.named += c > 0 ? 1 : 0;
        QVERIFY(!r.lengths.isEmpty() && r.named > 0);
    }

    QSqlDatabase db = store::testDb();
    // One transaction, so the 500 or 501 inserts commit once.
    QVERIFY(db.transaction());
    for (int i = 0; i < records; ++i) {
        // The five releases are cycled, so record i uses release i % 5.
        const Release &r = releases.at(i % releases.size());
        QVariantList tracks;
        for (int t = 0; t < r.lengths.size(); ++t)
            tracks << track(u"T%1"_s.arg(t), u"@1/g%1/%2.flac"_s.arg(i).arg(t), std::max(1, r.lengths.at(t)));
        const QString dir = u"@1/g%1"_s.arg(i);
        store::addAlbum({dir, u"G"_s, u"Orchestra"_s, tracks});
        // derived_from and part_from are equal, so each record is ready for the step.
        const QString derived = r.mbid + u"|1"_s;
        QCOMPARE(run(db, u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,derived_from,part_from,fetched_at) "
                         "VALUES(?,?,'MB_OK',1.0,?,?,1)"_s,
                     {dir, r.mbid, derived, derived}),
                 QString());
    }
    QVERIFY(db.commit());

    int handled = 0;
    // The info line carries the counts of records looked at and records with works, 500 and 500.
    QTest::ignoreMessage(QtInfoMsg, "[librarian] έργα: 500 δίσκοι κοιτάχτηκαν, 500 με έργα");
    // Cast to int because the data column holds the expected result as an int.
    QCOMPARE(int(quenlet::librarian::stepCompositions(*m_lib, db, gen, 500, [&] { ++handled; })), first);
    // Progress runs once per handled record, so the count stops at the batch size even with 501
    // records.
    QCOMPARE(handled, 500);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE works_from IS derived_from"_s).toInt(), 500);
    if (records > 500) {
        QTest::ignoreMessage(QtInfoMsg, "[librarian] έργα: 1 δίσκοι κοιτάχτηκαν, 1 με έργα");
        QCOMPARE(quenlet::librarian::stepCompositions(*m_lib, db, gen, 500, {}), Library::WorkIds::Done);
    }
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE works_from IS NOT derived_from"_s).toInt(), 0);
    // Every record got at least one row from the database source.
    QCOMPARE(value(db, u"SELECT COUNT(DISTINCT album) FROM track_composition WHERE source='mb'"_s).toInt(), records);
    // Nothing is left, so another call is Done.
    QCOMPARE(quenlet::librarian::stepCompositions(*m_lib, db, gen, 500, {}), Library::WorkIds::Done);
}

void TstCompositionsStep::progressEveryQuarterSecond()
{
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    // The total is as large as possible, so this reporter never reaches it while reports are
    // counted.
    const auto progress =
        quenlet::librarian::worksProgress(std::numeric_limits<int>::max(), [&](int) { at << clock.elapsed(); });
    // Records handled without pause until three reports came.
    while (at.size() < 3 && clock.elapsed() < 60000)
        progress();
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(at.size(), 3);
    // Three reports need at least 750 ms at one report per 250 ms.
    QVERIFY(at.size() <= elapsed / 250);
    QVERIFY(at.first() >= 250);
    for (int i = 1; i < at.size(); ++i)
        QVERIFY(at.at(i) - at.at(i - 1) >= 250);

    // Past the total nothing more is told.
    QList<int> told;
    // With a total of 2 and calls for 600 ms, enough quarter-seconds pass for several reports, and
    // each must stay at or below 2.
    const auto small = quenlet::librarian::worksProgress(2, [&](int done) { told << done; });
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 600)
        small();
    for (int done : std::as_const(told))
        QVERIFY(done <= 2);
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(TstCompositionsStep)
#include "tst_compositionsstep.moc"
