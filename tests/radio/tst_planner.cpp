// The station planner's picking on small library files written here: the first batch and its seed
// track, the stranger fallback, steering home, relax levels, skips, sampling the shelves, scoring
// and drawing candidates, pulses and the reasons shown.

#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "radio/planner.h"
#include "tests/library/storefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTest>

#include <cmath>

using fixture::run;
using namespace quenlet::radio;
using namespace Qt::Literals::StringLiterals;

namespace {

// A record to write into the library. By default it sits wholly on Jazz (share 1000), has no
// players and no year, and has four tracks of 200 to 230 s. An empty title means the name is used
// as the album title.
struct Rec
{
    Rec(const QString &name_, const QString &artist_, const QHash<QString, int> &shelves_ = {{u"Jazz"_s, 1000}},
        const QStringList &persons_ = {}, int year_ = 0)
        : name(name_), artist(artist_), shelves(shelves_), persons(persons_), year(year_)
    {
    }
    QString name;
    QString artist;
    QHash<QString, int> shelves;
    QStringList persons;
    int year = 0;
    // Seconds per track, written as "m:ss"; a 0 entry gives a track with time "0:00".
    QList<int> seconds{200, 210, 220, 230};
    QString title;
};

} // namespace

class TestPlanner : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    QSqlDatabase db() const { return store::testDb(); }

    // Writes one album folder "@1/<name>" through store::addAlbum, then overwrites the folded
    // artist and the year. It replaces the folder's genre rows with the record's shelves, marking
    // the largest share top = 1, adds one album_person row per player, and returns the folder key.
    QString add(const Rec &r)
    {
        const QString dir = u"@1/"_s + r.name;
        const QString folder = m_home->music() + u"/"_s + r.name;
        QDir().mkpath(folder);
        QVariantList tracks;
        int n = 0;
        for (const int s : r.seconds) {
            ++n;
            tracks.append(QVariantMap{{u"title"_s, u"%1 song %2"_s.arg(r.name).arg(n)},
                                      {u"time"_s, u"%1:%2"_s.arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'))},
                                      {u"path"_s, QString(folder + u"/%1.flac"_s.arg(n))}});
        }
        store::addAlbum(store::Album{dir, r.title.isEmpty() ? r.name : r.title, r.artist, tracks});
        // A year of 0 is stored as NULL, so the record's era is unknown.
        run(db(), u"UPDATE albums SET artist_search=?, year=? WHERE dir=?"_s,
            {Library::fold(r.artist), r.year > 0 ? QVariant(r.year) : QVariant(), dir});
        // Drops whatever genre rows the folder already has, so only the record's own shelves
        // remain.
        run(db(), u"DELETE FROM album_genre WHERE dir=?"_s, {dir});
        // The largest share is the record's top shelf.
        QString top;
        // On equal shares the first key in hash order stays top; a single shelf is always top.
        for (auto it = r.shelves.constBegin(); it != r.shelves.constEnd(); ++it) {
            if (top.isEmpty() || it.value() > r.shelves.value(top))
                top = it.key();
        }
        for (auto it = r.shelves.constBegin(); it != r.shelves.constEnd(); ++it) {
            const QString error = run(db(), u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,?,?,'tag')"_s,
                                      {dir, it.key(), it.value(), it.key() == top ? 1 : 0});
            if (!error.isEmpty())
                qWarning("%s", qPrintable(error));
        }
        for (const QString &p : r.persons)
            run(db(), u"INSERT INTO album_person(dir,person) VALUES(?,?)"_s, {dir, p});
        return dir;
    }

    // Many records on one shelf, written in one transaction.
    void bulk(const QString &genre, int count, const QString &prefix)
    {
        // Rows go straight into the tables with an empty tracklist and no music folder; each
        // record gets its own artist and a share of 1000 on the one shelf. All of them are written
        // in one transaction.
        QSqlDatabase d = db();
        d.transaction();
        for (int i = 0; i < count; ++i) {
            const QString dir = u"@1/%1%2"_s.arg(prefix).arg(i);
            run(d, u"INSERT INTO albums(dir,mtime,title,artist,genre,badge,base,accent,track_count,tracklist,first_seen,search,"
                   "artist_search) VALUES(?,1,?,?,?,'FLAC','#101010','#c0c0c0',1,'[]',1,'','')"_s,
                {dir, dir, u"Artist %1%2"_s.arg(prefix).arg(i), genre});
            run(d, u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,1000,1,'tag')"_s, {dir, genre});
        }
        d.commit();
    }

    std::unique_ptr<StationPlanner> planner(bool local = false)
    {
        // A fixed seed of 7 makes every random draw repeat from run to run.
        auto p = std::make_unique<StationPlanner>(db(), nullptr, nullptr, local);
        p->random.seed(7);
        return p;
    }

    // The pulse-cache key of a folder's track, as the planner computes it.
    QString keyOf(const QString &dir, int index)
    {
        // Resolves the stored tracklist the same way the planner does, so the key built here
        // matches the planner's pulse-cache key.
        const QString json = fixture::value(db(), u"SELECT tracklist FROM albums WHERE dir=?"_s, {dir}).toString();
        const QJsonArray tracks = quenlet::libint::resolveTracklistJson(dir, QJsonDocument::fromJson(json.toUtf8()).array());
        return pulseKey(tracks.at(index).toObject().toVariantMap());
    }
    void setPulse(StationPlanner &p, const QString &dir, double pulse)
    {
        // Four keys match the four tracks a default Rec has; a record with other track counts
        // would need another loop bound.
        for (int i = 0; i < 4; ++i)
            p.pulseMemory.insert(keyOf(dir, i), pulse);
    }

private slots:
    void init()
    {
        // Each test gets a new home and a freshly prepared library, so no rows carry over.
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
    }
    void cleanup()
    {
        // The database is closed before the home is reset.
        store::closeTestDb();
        m_home.reset();
    }

    // Picks equal the minutes divided by four and rounded down, with at least one: 0 and 7 give 1,
    // 8 gives 2, 60 gives 15.
    void firstBatchSize_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("picks");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("7") << 7 << 1;
        QTest::newRow("8") << 8 << 2;
        QTest::newRow("60") << 60 << 15;
    }
    void firstBatchSize()
    {
        QFETCH(int, minutes);
        QFETCH(int, picks);
        const QString seed = add({u"seed"_s, u"Seed Artist"_s});
        for (int i = 0; i < 30; ++i)
            add({u"r%1"_s.arg(i), u"Artist %1"_s.arg(i)});
        auto p = planner();
        // Arguments: the seed folder, a track title, the minutes to fill and a track index, where
        // -1 means none.
        const QList<StationPick> batch = readSeed(*p, seed, {}, minutes, -1);
        QCOMPARE(batch.size(), picks);
        QSet<QString> dirs;
        for (const StationPick &pick : batch) {
            // The seed record itself is never offered. The set check below shows each pick is a
            // different record, and picksMade counts them.
            QVERIFY(pick.dir != seed);
            QVERIFY(pick.trackIndex >= 0);
            dirs.insert(pick.dir);
        }
        QCOMPARE(dirs.size(), picks);
        QCOMPARE(p->picksMade, picks);
    }

    // An index past the last track gives no target and marks no seed song. Without a title or
    // index, the first track with a time is taken: song 1 has 0 s, so song 2 at 210 s. Titles
    // match ignoring case, and an index beats a title (index 3 → song 4, 230 s).
    void seedTrack_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("song");
        QTest::newRow("index beyond") << QString() << 9 << 0 << QString();
        QTest::newRow("no title, no index: first timed") << QString() << -1 << 210 << u"seed song 2"_s;
        QTest::newRow("title ignoring case") << u"SONG 3"_s << -1 << 220 << u"seed song 3"_s;
        QTest::newRow("index wins over title") << u"song 3"_s << 3 << 230 << u"seed song 4"_s;
    }
    void seedTrack()
    {
        QFETCH(QString, title);
        QFETCH(int, index);
        QFETCH(int, target);
        QFETCH(QString, song);
        Rec r{u"seed"_s, u"Seed Artist"_s};
        r.seconds = {0, 210, 220, 230}; // the first has no time
        const QString seed = add(r);
        for (int i = 0; i < 6; ++i)
            add({u"other%1"_s.arg(i), u"Other %1"_s.arg(i)});
        auto p = planner();
        readSeed(*p, seed, title, 0, index);
        QCOMPARE(p->targetSeconds, target);
        // playedSongs holds folded "artist|title" keys; the filter keeps the seed artist's ones to
        // see which seed song was marked.
        const QStringList seedSongs = QStringList(p->playedSongs.values()).filter(u"seed artist|"_s);
        QCOMPARE(seedSongs, song.isEmpty() ? QStringList() : QStringList{u"seed artist|"_s + song});
        QCOMPARE(p->recentArtists.first(), u"seed artist"_s);
    }

    void unreadableSeed()
    {
        auto p = planner();
        QVERIFY(readSeed(*p, u"@1/missing"_s, {}, 8, -1).isEmpty());
        // A folder with no albums row gives no picks and sets problem to this exact text.
        QCOMPARE(p->problem, u"ο σπόρος δεν διαβάστηκε: @1/missing — δεν υπάρχει γραμμή albums γι' αυτόν τον δρόμο"_s);
    }

    // The seed is the only Polka record and has one song, which becomes the seed track, so nothing
    // near it can be offered.
    void strangerFallback()
    {
        // One song only: once it is the seed track, nothing of the record is left to offer.
        Rec lonely{u"lonely"_s, u"Lonely"_s};
        lonely.shelves = {{u"Polka"_s, 1000}};
        lonely.seconds = {200};
        const QString seed = add(lonely);
        const QString known = add({u"known"_s, u"Known Artist"_s});
        add({u"friend"_s, u"Friend"_s});

        // A guest planner has no history to fall back on.
        auto guest = planner(false);
        QVERIFY(readSeed(*guest, seed, {}, 8, -1).isEmpty());

        auto local = planner(false);
        // The flag is switched on the object directly, after construction with false.
        local->local = true;
        // The folded artist gets history weight 1000, so the fallback turns to Known Artist's
        // record as the new seed.
        local->artistHistory.insert(u"known artist"_s, 1000);
        const QList<StationPick> batch = readSeed(*local, seed, {}, 4, -1);
        QCOMPARE(batch.size(), 1);
        // Known's record is now the seed and is not offered, so the only pick is Friend's record.
        QCOMPARE(batch.first().dir, u"@1/friend"_s);
        QCOMPARE(batch.first().why, u"this record is a stranger here, so starting from what you play"_s);
        QCOMPARE(local->seed.dir, known);
        QCOMPARE(local->recentArtists.first(), u"known artist"_s);
    }

    void settersAndListening()
    {
        add({u"seed"_s, u"Seed"_s});
        auto p = planner();
        const int step = p->step;
        // Passing 0 for the step leaves it unchanged; passing -1 for the plateau leaves the
        // plateau unchanged.
        p->setPulseLimits(0, 30);
        QCOMPARE(p->step, step);
        QCOMPARE(p->plateau, 30);
        p->setPulseLimits(5, -1);
        QCOMPARE(p->step, 5);
        QCOMPARE(p->plateau, 30);
        // A negative wander scale gives 50, while 400 is taken as it is.
        p->setWanderScale(-1);
        QCOMPARE(p->wanderScale, 50);
        p->setWanderScale(400);
        QCOMPARE(p->wanderScale, 400);
        // Zero and negative listening time add nothing.
        p->listened(0);
        p->listened(-20);
        QCOMPARE(p->listenedSeconds, 0);
        p->listened(30);
        QCOMPARE(p->listenedSeconds, 30);
    }

    void steeringForTime()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s});
        for (int i = 0; i < 30; ++i)
            add({u"r%1"_s.arg(i), u"Artist %1"_s.arg(i)});
        auto p = planner();
        QCOMPARE(readSeed(*p, seed, {}, 4, -1).size(), 1);
        // 5399 s stays under the 5400 s mark, so this pick does not steer and nextSteerAt stays at
        // 5400.
        p->listened(5399);
        QCOMPARE(p->next(1).size(), 1);
        QCOMPARE(p->nextSteerAt, 5400);
        QCOMPARE(p->returnHome, 0);
        // The total reaches 5400: this pick steers, the next mark moves 5400 s on, and three
        // home-bound picks remain.
        p->listened(1);
        QCOMPARE(p->next(1).size(), 1);
        QCOMPARE(p->nextSteerAt, 10800);
        QCOMPARE(p->returnHome, 3); // the pick during which it steered counts
        // The three picks spend returnHome back to 0.
        p->next(3);
        QCOMPARE(p->returnHome, 0);
        // 10 800 s listened in all reaches the mark, so it moves on to 16 200.
        p->listened(5400);
        p->next(1);
        QCOMPARE(p->nextSteerAt, 16200);
    }

    void steeringForHomeFlags()
    {
        // The seed is all Jazz; every other record sits on Rock, away from home, reached through a
        // player they share with the seed.
        const QString seed = add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 1000}}, {u"Ann"_s}});
        for (int i = 0; i < 12; ++i)
            add({u"r%1"_s.arg(i), u"Artist %1"_s.arg(i), {{u"Rock"_s, 1000}}, {u"Ann"_s}});
        auto p = planner();
        // 16 minutes give four picks, all on Rock and so all flagged away from home.
        QCOMPARE(readSeed(*p, seed, {}, 16, -1).size(), 4);
        QCOMPARE(p->homeFlags, (QList<bool>{false, false, false, false}));
        QCOMPARE(p->returnHome, 0);
        QCOMPARE(p->next(1).size(), 1);
        // Steered right after the fifth: flags cleared, three picks still to come home.
        QVERIFY(p->homeFlags.isEmpty());
        QCOMPARE(p->returnHome, 3);
        // Steering also resets the current players to the seed's.
        QCOMPARE(p->currentPersons, p->seed.persons);
    }

    void relaxBounds()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s});
        add({u"only"_s, u"Seed"_s});
        auto p = planner();
        // The only other record is by the seed's artist: it may come from relax 4 on, as may the
        // seed's own other songs.
        const QList<StationPick> first = readSeed(*p, seed, {}, 0, -1);
        QCOMPARE(first.size(), 1);
        // The first pick was made at relax 4 and relax then stepped back to 3.
        QCOMPARE(p->relax, 3);
        // Then every song not yet used, of both records (used folders come back from relax 3),
        // each once: 4 + 3 songs in all, then dry at relax 5.
        QSet<QString> songs{first.first().dir + first.first().title};
        for (int i = 0; i < 20; ++i) {
            const QList<StationPick> more = p->next(1);
            if (more.isEmpty())
                break;
            // The loop ends at the first empty answer, the expected eighth call.
            QVERIFY(p->relax >= 0 && p->relax <= 4);
            QVERIFY(!songs.contains(more.first().dir + more.first().title));
            songs.insert(more.first().dir + more.first().title);
        }
        // The seed's first song was taken as the seed track, leaving 3 of its 4 songs; with the
        // other record's 4 that makes 7.
        QCOMPARE(songs.size(), 7);
        QCOMPARE(p->relax, 5);
        QVERIFY(p->next(1).isEmpty());
        QCOMPARE(p->relax, 5);
    }

    void skipping()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s});
        const QString a = add({u"a"_s, u"Skipper"_s});
        const QString b = add({u"b"_s, u"Skipper"_s});
        const QString va = add({u"va"_s, u"Various Artists"_s});
        auto p = planner();
        readSeed(*p, seed, {}, 0, -1);
        // The seed's first pick is drawn from a, b and va; only the skip may mark one as played here.
        p->playedDirs.clear();
        p->playedIdentities.clear();
        // An empty folder is ignored. Skipping the Various Artists record leaves its artist out of
        // skippedArtists, while Skipper's folded name is added.
        p->skip(QString());
        p->skip(a);
        p->skip(va);
        QVERIFY(p->playedDirs.contains(a));
        QCOMPARE(p->skippedArtists, QSet<QString>{u"skipper"_s});
        p->relax = 0;
        // The candidates' artists are not among the recent ones, so only the played and skipped
        // rules decide.
        p->recentArtists = {u"seed"_s};
        // a is played, so it is left out at relax 0. b, by the skipped artist, is still gathered:
        // gathering does not drop skipped artists.
        const QHash<QString, double> candidates = p->gatherCandidates(0);
        QVERIFY(!candidates.contains(a));
        QVERIFY(candidates.contains(b));
        p->relax = 3;
        // From relax 3 on, played folders are gathered again.
        QVERIFY(p->gatherCandidates(0).contains(a));
    }

    // Rows gathered from one shelf. For 600 records the wander scale changes the sample, 50 at
    // scale 50 and 200 at scale 400. A 60-record shelf yields 40 rows at either scale.
    void sampleSizes_data()
    {
        QTest::addColumn<int>("shelfSize");
        QTest::addColumn<int>("wander");
        QTest::addColumn<int>("rows");
        QTest::newRow("600, wander on") << 600 << 50 << 50;
        QTest::newRow("600, wander off") << 600 << 400 << 200;
        QTest::newRow("60, wander on") << 60 << 50 << 40;
        QTest::newRow("60, wander off") << 60 << 400 << 40;
    }
    void sampleSizes()
    {
        QFETCH(int, shelfSize);
        QFETCH(int, wander);
        QFETCH(int, rows);
        bulk(u"Jazz"_s, shelfSize, u"j"_s);
        auto p = planner();
        p->wanderScale = wander;
        // The shelves are set directly, with no seed read, so every bulk record is eligible.
        p->currentShelves = {{u"Jazz"_s, 1000}};
        // Every pivot, wherever it falls, reads the whole sample across the two passes.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(p->gatherCandidates(0).size(), rows);
    }

    void contributionsBeforeRoot()
    {
        const QString both = add({u"both"_s, u"Both"_s, {{u"Jazz"_s, 500}}, {u"Ann"_s}});
        const QString person = add({u"person"_s, u"Person"_s, {{u"Blues"_s, 1000}}, {u"Ann"_s}});
        auto p = planner();
        p->currentShelves = {{u"Jazz"_s, 1000}};
        p->currentPersons = {u"Ann"_s};
        const QHash<QString, double> c = p->gatherCandidates(0);
        // Jazz: genreCounts 1 -> factor 3/ln 4; Ann in two records -> 30/2 x 3 = 45.
        const double shelf = 500 / 1000.0 * 1000 / 1000.0 * 100 * (3 / std::log(4.0));
        QVERIFY(qFuzzyCompare(c.value(both), (shelf + 45) / std::sqrt(500.0) * 22));
        // A share sum under 200 counts as 200... and 1000 as itself.
        QVERIFY(qFuzzyCompare(c.value(person), 45 / std::sqrt(1000.0) * 22));
        // From the tenth pick on, persons weigh a third, unless steering home.
        QVERIFY(qFuzzyCompare(p->gatherCandidates(10).value(person), 15 / std::sqrt(1000.0) * 22));
        // While steering home, players keep their full weight of 45 even at pick 10.
        p->returnHome = 2;
        QVERIFY(qFuzzyCompare(p->gatherCandidates(10).value(person), 45 / std::sqrt(1000.0) * 22));
    }

    void failingStatements()
    {
        add({u"a"_s, u"A"_s, {{u"Jazz"_s, 1000}}, {u"Ann"_s}});
        auto p = planner();
        p->currentShelves = {{u"Jazz"_s, 1000}};
        // run returns an empty string on success; dropping the view makes the planner's shelf
        // query fail.
        QCOMPARE(run(db(), u"DROP VIEW album_shelf"_s), QString());
        QVERIFY(p->gatherCandidates(0).isEmpty());
        QVERIFY2(p->problem.startsWith(u"το ράφι «Jazz» δεν διαβάστηκε: "_s), qPrintable(p->problem));
        p->currentShelves.clear();
        p->currentPersons = {u"Ann"_s};
        // With no current shelves, only the players' query runs, and it fails on the renamed
        // table.
        QCOMPARE(run(db(), u"ALTER TABLE album_person RENAME TO gone"_s), QString());
        QVERIFY(p->gatherCandidates(0).isEmpty());
        QVERIFY2(p->problem.startsWith(u"οι δίσκοι ενός ανθρώπου δεν διαβάστηκαν: "_s), qPrintable(p->problem));
    }

    // Each row gives the amount round adds to the gathered score. The seed's artist gains 3. With
    // the seed in 2010, an unknown era costs 4. Twenty years off costs 20 × 0.6 + 1.25 = 13.25 at
    // the first pick, 7.25 at the fourth and 1.25 at the eighth. Ten years off costs nothing at
    // the eighth pick.
    void scoring_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("picksMade");
        QTest::addColumn<double>("change"); // added to the gathered score
        QTest::newRow("plain") << u"Other"_s << false << 0 << 0 << 0.0;
        QTest::newRow("seed's artist") << u"Seed"_s << false << 0 << 0 << 3.0;
        QTest::newRow("skipped seed's artist") << u"Seed"_s << true << 0 << 0 << -1.0;
        QTest::newRow("era unknown, first pick") << u"Other"_s << false << -1 << 0 << -4.0;
        QTest::newRow("20 years off, first pick") << u"Other"_s << false << 1990 << 0 << -(20 * 0.6 + 2.5 * 0.5);
        QTest::newRow("20 years off, fourth pick") << u"Other"_s << false << 1990 << 4 << -(20 * 0.5 * 0.6 + 2.5 * 0.5);
        QTest::newRow("20 years off, eighth pick") << u"Other"_s << false << 1990 << 8 << -(2.5 * 0.5);
        QTest::newRow("10 years off, eighth pick") << u"Other"_s << false << 2000 << 8 << 0.0;
    }
    void scoring()
    {
        QFETCH(QString, artist);
        QFETCH(bool, skipped);
        QFETCH(int, year);
        QFETCH(int, picksMade);
        QFETCH(double, change);
        const bool withEra = year != 0;
        // The seed gets a year only in the era rows, so the other rows compare two unknown eras.
        const QString seed = add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 1000}}, {}, withEra ? 2010 : 0});
        // A year of -1 becomes 0, which add stores as NULL: an unknown era against the seed's
        // 2010.
        const QString c = add({u"c"_s, artist, {{u"Jazz"_s, 1000}}, {}, std::max(year, 0)});
        auto p = planner();
        readSeed(*p, seed, {}, 0, -1);
        // Resets everything the seed read changed, so c is the only candidate and only the row's
        // factors move its score.
        p->playedDirs = {seed};
        p->playedIdentities.clear();
        p->playedSongs.clear();
        p->recentArtists = {u"x"_s};
        p->relax = 0;
        p->returnHome = 0;
        p->currentShelves = {{u"Jazz"_s, 1000}};
        p->currentPersons.clear();
        p->currentEra = p->seedEra;
        if (skipped)
            p->skippedArtists.insert(Library::fold(artist));
        const double gathered = p->gatherCandidates(picksMade).value(c);
        QVERIFY(gathered > 0);
        QSet<QString> tried;
        const StationPick pick = p->round(picksMade, tried);
        QCOMPARE(pick.dir, c);
        // A skipped artist's score is scaled to 35 % instead of having the row's change added.
        const double expected = skipped ? gathered * 0.35 : gathered + change;
        QVERIFY2(std::abs(pick.score - expected) < 1e-9, qPrintable(u"%1 vs %2"_s.arg(pick.score).arg(expected)));
    }

    // An artist among the last five recent ones is held back at relax 0, the last three at relax 1
    // and the last two at relax 3; at relax 4 even the very last is offered.
    void avoidedArtists_data()
    {
        QTest::addColumn<int>("relax");
        QTest::addColumn<int>("position"); // of the candidate's artist from the end of recentArtists
        QTest::addColumn<bool>("offered");
        QTest::newRow("relax 0, fifth last") << 0 << 5 << false;
        QTest::newRow("relax 0, sixth last") << 0 << 6 << true;
        QTest::newRow("relax 1, fourth last") << 1 << 4 << true;
        QTest::newRow("relax 1, third last") << 1 << 3 << false;
        QTest::newRow("relax 3, second last") << 3 << 2 << false;
        QTest::newRow("relax 3, third last") << 3 << 3 << true;
        QTest::newRow("relax 4, last") << 4 << 1 << true;
    }
    void avoidedArtists()
    {
        QFETCH(int, relax);
        QFETCH(int, position);
        QFETCH(bool, offered);
        add({u"seed"_s, u"Seed"_s});
        const QString c = add({u"c"_s, u"Candidate"_s});
        auto p = planner();
        readSeed(*p, u"@1/seed"_s, {}, 0, -1);
        p->playedDirs = {u"@1/seed"_s};
        p->playedIdentities.clear();
        p->currentShelves = {{u"Jazz"_s, 1000}};
        QStringList recent;
        for (int i = 0; i < 8; ++i)
            recent.prepend(i + 1 == position ? u"candidate"_s : u"x%1"_s.arg(i));
        p->recentArtists = recent;
        p->relax = relax;
        QSet<QString> tried;
        QCOMPARE(p->round(0, tried).dir == c, offered);
    }

    void languageMustMatch()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s});
        Rec greek{u"gr"_s, u"Μίκης"_s};
        greek.title = u"Τραγούδια της φωτιάς"_s;
        const QString g = add(greek);
        auto p = planner();
        readSeed(*p, seed, {}, 0, -1);
        p->playedDirs = {seed};
        for (int relax = 0; relax <= 5; ++relax) {
            p->relax = relax;
            QSet<QString> tried;
            // The Greek-titled record by a Greek-named artist is offered to the Latin-named seed
            // only at relax 5.
            QCOMPARE(p->round(0, tried).dir == g, relax == 5);
        }
    }

    void pulseFit()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s});
        const QString at60 = add({u"p60"_s, u"A"_s});
        const QString at65 = add({u"p65"_s, u"B"_s});
        const QString at70 = add({u"p70"_s, u"C"_s});
        auto p = planner();
        readSeed(*p, seed, {}, 0, -1);
        setPulse(*p, at60, 60);
        setPulse(*p, at65, 65);
        setPulse(*p, at70, 70);
        // Step 12 and plateau 18 with both pulses at 50: 60 is within 12, while 65 and 70 are not.
        p->step = 12;
        p->plateau = 18;
        const auto reset = [&] {
            p->seedPulse = 50;
            p->lastPulse = 50;
            p->playedDirs = {seed};
            p->playedIdentities.clear();
            p->recentArtists = {u"seed"_s};
            p->relax = 0;
        };
        // 60 fits at once; with 70 and 65 only, the nearer one to the seed wins, whatever the order.
        for (int i = 0; i < 20; ++i) {
            reset();
            // With 65 played, 60 fits at once and wins every time, whatever the draw.
            p->playedDirs.insert(at65);
            QSet<QString> tried;
            QCOMPARE(p->round(0, tried).dir, at60);
        }
        for (int i = 0; i < 20; ++i) {
            reset();
            p->playedDirs.insert(at60);
            QSet<QString> tried;
            const StationPick pick = p->round(0, tried);
            QCOMPARE(pick.dir, at65);
            QCOMPARE(pick.pulse, 65.0);
            QCOMPARE(tried, (QSet<QString>{at65, at70})); // stopped early: every best entry tried
        }
        // nextPick takes the 65: 15 is within plateau + 6.
        reset();
        p->playedDirs.insert(at60);
        const StationPick pick = p->nextPick(0);
        QCOMPARE(pick.dir, at65);
        QCOMPARE(p->lastPulse, 65.0);
        // A track without a pulse always fits.
        reset();
        setPulse(*p, at60, -1);
        QSet<QString> tried;
        // A pulse of -1 is treated as no pulse, so 60 is taken even though its stored value is far
        // off.
        QCOMPARE(p->round(0, tried).dir, at60);
    }

    void tooFarFromSeedIsRejected()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s});
        const QString far = add({u"far"_s, u"Far"_s});
        auto p = planner();
        readSeed(*p, seed, {}, 0, -1);
        setPulse(*p, far, 80);
        p->seedPulse = 50;
        p->lastPulse = 50;
        p->playedDirs = {seed};
        p->playedIdentities.clear();
        p->recentArtists = {u"seed"_s};
        p->plateau = 18;
        // 30 is beyond 18 + 6: the round is rejected, its folder joins the played ones.
        QVERIFY(p->nextPick(0).dir.isEmpty());
        // The folder is added to playedDirs, so a later pick will not try it again.
        QVERIFY(p->playedDirs.contains(far));
    }

    void reasons()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 600}, {u"Blues"_s, 400}}, {u"Ann"_s}});
        const QString person = add({u"person"_s, u"P"_s, {{u"Rock"_s, 1000}}, {u"Ann"_s}});
        const QString shelves = add({u"shelves"_s, u"S"_s, {{u"Jazz"_s, 500}, {u"Blues"_s, 400}, {u"Mixtape"_s, 100}}});
        auto p = planner();
        readSeed(*p, seed, {}, 0, -1);
        const auto pickOf = [&](const QString &want) {
            // Playing the other non-seed record leaves the wanted one as the only candidate.
            p->playedDirs = {seed, want == person ? shelves : person};
            p->playedIdentities.clear();
            p->recentArtists = {u"seed"_s};
            // Mixtape is a current shelf but does not appear in the reason given below.
            p->currentShelves = {{u"Jazz"_s, 600}, {u"Blues"_s, 400}, {u"Mixtape"_s, 50}};
            p->currentPersons = {u"Ann"_s};
            p->returnHome = 0;
            p->relax = 0;
            return p->nextPick(0);
        };
        StationPick pick = pickOf(person);
        QCOMPARE(pick.dir, person);
        QCOMPARE(pick.why, u"someone plays on both records"_s);
        pick = pickOf(shelves);
        QCOMPARE(pick.dir, shelves);
        QCOMPARE(pick.why, u"shared shelf: Blues · Jazz"_s);
    }

    void drift()
    {
        add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 1000}}, {u"Ann"_s}});
        auto p = planner();
        readSeed(*p, u"@1/seed"_s, {}, 0, -1);
        RecordInfo record;
        record.shelves = {{u"Rock"_s, 1000}, {u"Mixtape"_s, 500}, {u"Pop"_s, 20}};
        record.persons = {u"Bob"_s};
        p->currentShelves = {{u"Jazz"_s, 1000}, {u"Blues"_s, 10}};
        p->drift(record);
        // Rock 350; Jazz 450 + 200; Blues 4 dropped; Pop 7 dropped; junk never from the record.
        QCOMPARE(p->currentShelves, (QHash<QString, int>{{u"Rock"_s, 350}, {u"Jazz"_s, 650}}));
        QCOMPARE(p->currentPersons, (QSet<QString>{u"Ann"_s, u"Bob"_s}));
        p->returnHome = 1;
        // While returnHome is set, drifting toward an empty record leaves Rock at 350.
        p->drift(RecordInfo());
        QCOMPARE(p->currentShelves.value(u"Rock"_s), 350);
        // Steering keeps a fifth of the current shares and adds four fifths of the seed's: Rock
        // 350 → 70, Jazz 650 × 0.2 + 1000 × 0.8 = 930. It also leaves returnHome at 4.
        p->steerHome();
        QCOMPARE(p->currentShelves, (QHash<QString, int>{{u"Rock"_s, 70}, {u"Jazz"_s, 930}}));
        QCOMPARE(p->returnHome, 4);
    }

    void homeShelvesAndCloseness()
    {
        add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 850}, {u"Blues"_s, 140}, {u"Unspecified"_s, 500}}, {u"Ann"_s}, 1970});
        auto p = planner();
        readSeed(*p, u"@1/seed"_s, {}, 0, -1);
        // 140 x 1000 / 990 = 141, under 150; junk counts for nothing.
        QCOMPARE(p->homeShelves, QSet<QString>{u"Jazz"_s});
        RecordInfo r;
        r.dir = u"@1/none"_s;
        r.shelves = {{u"Jazz"_s, 299}};
        // A home shelf counts toward isHome from a share of 300; 299 is not enough.
        QVERIFY(!p->isHome(r));
        r.shelves = {{u"Jazz"_s, 300}};
        QVERIFY(p->isHome(r));
        QCOMPARE(p->closeness(r, {u"Jazz"_s}, {u"Ann"_s}, 1970), 1); // era unknown for an unknown folder
        r.persons = {u"Ann"_s};
        // Closeness counts what matches: a home shelf gives 1 and a shared player another 1.
        QCOMPARE(p->closeness(r, {u"Jazz"_s}, {u"Ann"_s}, 1970), 2);
        // At share 100 the shelf no longer counts, leaving only the player.
        r.shelves = {{u"Jazz"_s, 100}};
        QCOMPARE(p->closeness(r, {u"Jazz"_s}, {u"Ann"_s}, 1970), 1);
    }

    void closenessFallback()
    {
        // No candidate is close to home: the draw still runs over the whole scored list.
        add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 1000}}});
        const QString c = add({u"c"_s, u"C"_s, {{u"Jazz"_s, 300}, {u"Rock"_s, 700}}});
        auto p = planner();
        const QList<StationPick> batch = readSeed(*p, u"@1/seed"_s, {}, 0, -1);
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch.first().dir, c);
    }

    void negativeScoreStillDrawn()
    {
        // 190 years off the seed at the first pick: below zero, still drawn with weight 0.01.
        add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 1000}}, {}, 2090});
        const QString poor = add({u"poor"_s, u"P"_s, {{u"Jazz"_s, 1000}}, {}, 1900});
        auto p = planner();
        const QList<StationPick> batch = readSeed(*p, u"@1/seed"_s, {}, 0, -1);
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch.first().dir, poor);
        QVERIFY(batch.first().score < 0);
    }

    // Records with nothing left to offer (here every track is under 90 s) outrank the playable ones
    // through the seed's people. They leave the candidates once drawn empty, so the station reaches
    // the playable records instead of spending every draw of every try on them; a new seed forgets.
    void spentRecordsLeaveTheDraw()
    {
        const QStringList people{u"p1"_s, u"p2"_s, u"p3"_s, u"p4"_s, u"p5"_s};
        const QString seed = add({u"seed"_s, u"Seed"_s, {{u"Jazz"_s, 1000}}, people});
        QSet<QString> spent;
        for (int i = 0; i < 15; ++i) {
            Rec r{u"spent%1"_s.arg(i), u"S%1"_s.arg(i), {{u"Jazz"_s, 1000}}, people};
            r.seconds = {60, 60, 60, 60};
            spent.insert(add(r));
        }
        QSet<QString> playable;
        for (int i = 0; i < 5; ++i)
            playable.insert(add({u"ok%1"_s.arg(i), u"P%1"_s.arg(i), {{u"Jazz"_s, 1000}}, {u"p5"_s}}));
        auto p = planner();
        readSeed(*p, seed, {}, 0, -1);
        p->playedDirs = {seed};
        p->relax = 0;
        const QList<StationPick> picks = p->next(1);
        QCOMPARE(picks.size(), 1);
        QVERIFY2(playable.contains(picks.first().dir), qPrintable(picks.first().dir));
        QVERIFY(!p->spentDirs.isEmpty());
        // Every spent folder is one of the 60-second records.
        QVERIFY(spent.contains(p->spentDirs));
        p->spentDirs.insert(u"@1/ok0"_s);
        // Reading a seed again empties spentDirs.
        readSeed(*p, seed, {}, 0, -1);
        QVERIFY(!p->spentDirs.contains(u"@1/ok0"_s));
    }

    void relaxRecovers()
    {
        const QString seed = add({u"seed"_s, u"Seed"_s});
        add({u"only"_s, u"Seed"_s});
        auto p = planner();
        QCOMPARE(readSeed(*p, seed, {}, 0, -1).size(), 1);
        QCOMPARE(p->relax, 3); // made at 4
        // After a pick succeeds at relax 5, relax steps back to 4.
        p->relax = 5;
        QCOMPARE(p->next(1).size(), 1);
        QCOMPARE(p->relax, 4);
    }
};

QTEST_GUILESS_MAIN(TestPlanner)
#include "tst_planner.moc"
