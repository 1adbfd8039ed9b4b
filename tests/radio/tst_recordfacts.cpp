// The record facts of the station planner on small library files: reading a record, its era
// (with a generated album database), its script, which release it is, which track and which
// version to play, the stranger fallback's record, and the shared rules.

#include "albumdb/matcher/matcher.h"
#include "library/library.h"
#include "models/artistindexsql.h"
#include "radio/planner.h"
#include "radio/pulse.h"
#include "tests/albumdb/gen/albumdbgen.h"
#include "tests/library/storefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using fixture::run;
using namespace quenlet::radio;
using namespace Qt::Literals::StringLiterals;
namespace gen = quenlet::testing;

namespace {

// A track as the library stores it in a record's track list: a title and a time written as minutes
// and seconds.
struct Track
{
    QString title;
    QString time;
};

// Turns tracks into the list of maps with "title" and "time" keys that store::Album takes as its
// track list.
QVariantList trackList(const QList<Track> &tracks)
{
    QVariantList out;
    for (const Track &t : tracks)
        out.append(QVariantMap{{u"title"_s, t.title}, {u"time"_s, t.time}});
    return out;
}

// Names the tracks "Song 1", "Song 2" and so on, and writes each length as m:ss with the seconds
// padded to two digits, e.g. 185 gives "3:05" and 700 gives "11:40".
QList<Track> lengths(const QList<int> &seconds)
{
    QList<Track> out;
    int n = 0;
    for (const int s : seconds)
        out.append({u"Song %1"_s.arg(++n), u"%1:%2"_s.arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'))});
    return out;
}

} // namespace

// Tests the planner's facts about single records on a fresh library per test; records go in
// through album(), and planners are built through planner() on the same test connection.
class TestRecordFacts : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Every helper and planner here runs on this one test connection.
    QSqlDatabase db() const { return store::testDb(); }

    // A record at "@1/<name>", its folder made on disk.
    QString album(const QString &name, const QString &artist, const QString &title, const QList<Track> &tracks,
                  const QString &badge = u"FLAC"_s, const QString &family = {})
    {
        const QString dir = u"@1/"_s + name;
        // The folder exists on disk, so a test can later remove it to stand for a version that is
        // gone.
        QDir().mkpath(m_home->music() + u"/"_s + name);
        store::addAlbum(store::Album{dir, title, artist, trackList(tracks)});
        // Badge, family and the folded artist are set after the row exists; an empty family is
        // stored as NULL rather than as an empty string.
        run(db(), u"UPDATE albums SET badge=?, family=?, artist_search=? WHERE dir=?"_s,
            {badge, family.isEmpty() ? QVariant() : QVariant(family), Library::fold(artist), dir});
        return dir;
    }
    // local=true gives the listener's own planner; false gives a guest. A null profile makes the
    // planner build its own (see construction()).
    std::unique_ptr<StationPlanner> planner(bool local = true, quenlet::mb::Matcher *matcher = nullptr,
                                            std::shared_ptr<const LibraryProfile> profile = nullptr)
    {
        return std::make_unique<StationPlanner>(db(), matcher, profile, local);
    }

private slots:
    // A new home and library before each test, so no record of one test is seen by the next.
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
    }
    void cleanup()
    {
        // The test database is closed before the home is dropped.
        store::closeTestDb();
        m_home.reset();
    }

    void readRecord()
    {
        const QString dir = album(u"a"_s, u"Bill Evans"_s, u"Sunday"_s, lengths({300, 200}));
        // Clears any genre rows of the record, so its shelves are exactly the two rows inserted
        // next.
        QCOMPARE(run(db(), u"DELETE FROM album_genre WHERE dir=?"_s, {dir}), QString());
        QCOMPARE(run(db(), u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,'Jazz',0,1,'tag'),"
                           "(?,'Piano',400,0,'tag')"_s,
                     {dir, dir}),
                 QString());
        QCOMPARE(run(db(), u"INSERT INTO album_person(dir,person) VALUES(?,'Scott LaFaro'),(?,'Paul Motian')"_s,
                     {dir, dir}),
                 QString());
        // A second record with its own person; that person must not show up among the first
        // record's persons.
        album(u"b"_s, u"Other"_s, u"Other"_s, lengths({200}));
        QCOMPARE(run(db(), u"INSERT INTO album_person(dir,person) VALUES('@1/b','Nobody')"_s), QString());

        auto p = planner();
        RecordInfo record;
        // readRecord must replace the persons it is handed, not add to them: "stale" is absent
        // from the expected set.
        record.persons.insert(u"stale"_s);
        QVERIFY(p->readRecord(dir, record));
        QCOMPARE(record.dir, dir);
        QCOMPARE(record.artist, u"Bill Evans"_s);
        QCOMPARE(record.title, u"Sunday"_s);
        QCOMPARE(record.trackCount, 2);
        // A shelf with share 0 weighs 1000.
        QCOMPARE(record.shelves, (QHash<QString, int>{{u"Jazz"_s, 1000}, {u"Piano"_s, 400}}));
        QCOMPARE(record.persons, (QSet<QString>{u"Scott LaFaro"_s, u"Paul Motian"_s}));
    }

    void readRecordFailures()
    {
        auto p = planner();
        RecordInfo record;
        record.artist = u"left over"_s;
        // A folder with no albums row fails, and the artist set beforehand is cleared even so.
        QVERIFY(!p->readRecord(u"@1/none"_s, record));
        QCOMPARE(p->problem, u"δεν υπάρχει γραμμή albums γι' αυτόν τον δρόμο"_s);
        QVERIFY(record.artist.isEmpty());

        // A statement that fails leaves the driver's text.
        QSqlDatabase other = fixture::openLibrary(m_home->path(u"bare.db"_s), u"bare"_s);
        {
            // A guest planner with an empty profile on a database that has no albums table, as the
            // driver's "no such table" text shows.
            StationPlanner bare(other, nullptr, std::make_shared<LibraryProfile>(), false);
            QVERIFY(!bare.readRecord(u"@1/a"_s, record));
            QVERIFY2(bare.problem.contains(u"no such table"_s), qPrintable(bare.problem));
            // The other facts give their defaults.
            QCOMPARE(bare.identityOf(u"@1/a"_s), u"dir:@1/a"_s);
            QCOMPARE(bare.languageOf(u"@1/a"_s), u"xx"_s);
            QVERIFY(bare.isLossless(u"@1/a"_s));
            QString title;
            int seconds = 0;
            QVariantMap entry;
            QCOMPARE(bare.chooseTrack(u"@1/a"_s, u"x"_s, title, seconds, entry), -1);
        }
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"bare"_s);
    }

    void chooseTrackEqualChances()
    {
        // Seed track of 240 s: 60 is too short, 700 lies within 720, and as neither 100 nor 700
        // lies from 120 to 480 both stay candidates with equal chance.
        const QString dir = album(u"a"_s, u"Artist"_s, u"T"_s, lengths({60, 100, 700}));
        auto p = planner();
        // targetSeconds is the seed track's length that the choice is measured against.
        p->targetSeconds = 240;
        int counts[3] = {0, 0, 0};
        // Over 2000 draws each of the two candidates expects about 1000; a bound of 850 leaves
        // room for chance while still catching a strong bias.
        for (int i = 0; i < 2000; ++i) {
            QString title;
            int seconds = 0;
            QVariantMap entry;
            const int index = p->chooseTrack(dir, u"Artist"_s, title, seconds, entry);
            QVERIFY(index == 1 || index == 2);
            ++counts[index];
            QCOMPARE(seconds, index == 1 ? 100 : 700);
            // Index i is "Song i+1" because lengths() counts titles from 1.
            QCOMPARE(title, u"Song %1"_s.arg(index + 1));
            QCOMPARE(entry.value(u"title"_s).toString(), title);
        }
        QCOMPARE(counts[0], 0);
        QVERIFY2(counts[1] > 850 && counts[2] > 850, qPrintable(u"%1 / %2"_s.arg(counts[1]).arg(counts[2])));
    }

    void chooseTrack_data()
    {
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<int>("target");
        // The rows trace the length rules: at least 90 s; at most three times the seed, but never
        // less than 720; 120 to 480 s preferred when any track lies there; and then one of the
        // five nearest to the target.
        QTest::addColumn<QList<int>>("allowed"); // indexes that may come; empty: -1
        QTest::addRow("all shorter than 90") << QList<int>{30, 89, 60} << 240 << QList<int>{};
        QTest::addRow("90 is long enough") << QList<int>{90} << 240 << QList<int>{0};
        // 3 × 600 = 1800, so 1800 is allowed and 1801 is over.
        QTest::addRow("seed of 600: 1800 allowed, 1801 not") << QList<int>{1800, 1801} << 600 << QList<int>{0};
        // 1000 and 1800 are allowed too, but 130 lies in the preferred band, so only it can come.
        QTest::addRow("seed of 600: 120 to 480 preferred") << QList<int>{1000, 130, 1800} << 600 << QList<int>{1};
        // A target of 0 counts as 240, and 3 × 240 = 720 keeps 720 while 721 is over.
        QTest::addRow("no seed length: 240 is the target, 720 the longest")
            << QList<int>{720, 721} << 0 << QList<int>{0};
        // All seven lie from 120 to 480; 400 and 470 are further from 240 than the five nearest.
        QTest::addRow("one of the five nearest")
            << QList<int>{240, 241, 250, 260, 270, 400, 470} << 240 << QList<int>{0, 1, 2, 3, 4};
        // 3 × 100 = 300 would drop 700, but the longest allowed never falls below 720.
        QTest::addRow("short seed still allows 720") << QList<int>{700} << 100 << QList<int>{0};
    }

    void chooseTrack()
    {
        QFETCH(QList<int>, seconds);
        QFETCH(int, target);
        QFETCH(QList<int>, allowed);
        const QString dir = album(u"a"_s, u"Artist"_s, u"T"_s, lengths(seconds));
        auto p = planner();
        p->targetSeconds = target;
        QSet<int> seen;
        // Over 300 draws every allowed index must come at least once and no other may; with at
        // most five equal choices a miss is all but impossible.
        for (int i = 0; i < 300; ++i) {
            QString title;
            int s = 0;
            QVariantMap entry;
            seen.insert(p->chooseTrack(dir, u"Artist"_s, title, s, entry));
        }
        if (allowed.isEmpty())
            QCOMPARE(seen, QSet<int>{-1});
        else
            QCOMPARE(seen, QSet<int>(allowed.cbegin(), allowed.cend()));
    }

    void chooseTrackSkipsPlayedSongs()
    {
        const QString dir = album(u"a"_s, u"Ábc Band"_s, u"T"_s, lengths({200, 210}));
        auto p = planner();
        // Played on another record under the same folded artist and title.
        p->playedSongs.insert(Library::fold(u"ABC BAND"_s) + u"|"_s + Library::fold(u"SONG 1"_s));
        for (int i = 0; i < 50; ++i) {
            QString title;
            int s = 0;
            QVariantMap entry;
            // Song 1 is played, so only Song 2, index 1, is left on each draw.
            QCOMPARE(p->chooseTrack(dir, u"Ábc Band"_s, title, s, entry), 1);
        }
        p->playedSongs.insert(Library::fold(u"Ábc Band"_s) + u"|"_s + Library::fold(u"Song 2"_s));
        QString title;
        int s = 0;
        QVariantMap entry;
        // Once both songs are played, nothing is left and the choice fails.
        QCOMPARE(p->chooseTrack(dir, u"Ábc Band"_s, title, s, entry), -1);
    }

    void chooseTrackBadLists()
    {
        album(u"a"_s, u"A"_s, u"T"_s, lengths({200}));
        // A track list that is a JSON object, not an array, yields no track, just as a folder with
        // no row does.
        run(db(), u"UPDATE albums SET tracklist='{\"title\":\"x\"}' WHERE dir='@1/a'"_s);
        auto p = planner();
        QString title;
        int s = 0;
        QVariantMap entry;
        QCOMPARE(p->chooseTrack(u"@1/a"_s, u"A"_s, title, s, entry), -1);
        QCOMPARE(p->chooseTrack(u"@1/missing"_s, u"A"_s, title, s, entry), -1);

        // A list that is no array leaves the language to the title and the artist.
        album(u"g"_s, u"Νίκος"_s, u"Τραγούδια"_s, lengths({200}));
        run(db(), u"UPDATE albums SET tracklist='{\"title\":\"Latin words only here\"}' WHERE dir='@1/g'"_s);
        // The Latin words in the broken list are not counted, so the Greek title and artist alone
        // decide.
        QCOMPARE(p->languageOf(u"@1/g"_s), u"el"_s);
    }

    // A release fingerprint is "fp:", the folded artist, "|", the folded title, "|", then the
    // track lengths in seconds sorted ascending, each followed by a comma.
    void identityOf()
    {
        const QString a = album(u"a"_s, u"Miles Davis"_s, u"Kind of Blue"_s, lengths({240, 185, 203}));
        const QString b = album(u"b"_s, u"MILES DAVIS"_s, u"Kind Of Blue"_s, lengths({203, 240, 185}));
        // A single second differs (186 against 185), so the fingerprint differs.
        const QString c = album(u"c"_s, u"Miles Davis"_s, u"Kind of Blue"_s, lengths({203, 240, 186}));
        const QString d = album(u"d"_s, u"Someone"_s, u"Known"_s, lengths({100}));
        const QString e = album(u"e"_s, u"Odd"_s, u"List"_s, lengths({100}));
        run(db(), u"UPDATE albums SET tracklist='not json' WHERE dir=?"_s, {e});
        auto profile = std::make_shared<LibraryProfile>();
        // An identity given by the profile wins over the fingerprint.
        profile->identities.insert(d, u"rg:42"_s);
        auto p = planner(true, nullptr, profile);

        const QString fp = u"fp:%1|%2|185,203,240,"_s.arg(Library::fold(u"Miles Davis"_s), Library::fold(u"Kind of Blue"_s));
        QCOMPARE(p->identityOf(a), fp);
        // The same release in another folder: equal folded names and equal sorted lengths.
        QCOMPARE(p->identityOf(b), fp);
        QVERIFY(p->identityOf(c) != fp);
        QCOMPARE(p->identityOf(d), u"rg:42"_s);
        // An unreadable track list leaves the fingerprint with no lengths after the last "|".
        QCOMPARE(p->identityOf(e), u"fp:%1|%2|"_s.arg(Library::fold(u"Odd"_s), Library::fold(u"List"_s)));
        // A folder with no albums row falls back to "dir:" and the folder.
        QCOMPARE(p->identityOf(u"@1/gone"_s), u"dir:@1/gone"_s);
        // Cached for the planner's life.
        run(db(), u"DELETE FROM albums WHERE dir=?"_s, {a});
        QCOMPARE(p->identityOf(a), fp);
    }

    void languageOf_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QStringList>("tracks");
        QTest::addColumn<QString>("language");
        QTest::addRow("greek") << u"Τα τραγούδια"_s << u"Νίκος"_s << QStringList{u"Ένα"_s} << "el";
        QTest::addRow("latin") << "Songs" << "Nick" << QStringList{u"One"_s} << "xx";
        // Letters of the Greek Extended block count as Greek as well.
        QTest::addRow("greek extended block") << u"ἀἐἠ"_s << "" << QStringList() << "el";
        // Placeholder titles such as "Track 01" are left out, so only the Greek title and artist
        // count.
        QTest::addRow("placeholders left out")
            << u"Ρεμπέτικα"_s << u"Μάρκος"_s
            << QStringList{u"Track 01"_s, u"Track 02"_s, u"Track 03"_s, u"Track 04"_s, u"Track 05"_s} << "el";
        // 15 Greek letters in title and artist against 44 Latin letters in the five titles: 15 of
        // 59 is about 25 per cent, not above 30.
        QTest::addRow("real latin titles count") << u"Ρεμπέτικα"_s << u"Μάρκος"_s
                                                 << QStringList{u"Blues one"_s, u"Blues two"_s, u"Blues three"_s,
                                                                u"Blues four"_s, u"Blues five"_s}
                                                 << "xx";
        // 3 greek letters against 7 latin: 3 is not above 0.3 × 10.
        QTest::addRow("30 per cent is not enough") << u"αβγ"_s << "abcdefg" << QStringList() << "xx";
        // 4 Greek letters out of 10 is above 0.3 × 10 = 3.
        QTest::addRow("40 per cent") << u"αβγδ"_s << "abcdef" << QStringList() << "el";
        // Only the two Greek letters count, with no Latin letters against them.
        QTest::addRow("digits and blanks count for nothing") << u"αβ 1234 ...."_s << "" << QStringList() << "el";
    }

    void languageOf()
    {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QStringList, tracks);
        QFETCH(QString, language);
        QList<Track> list;
        for (const QString &t : tracks)
            list.append({t, u"3:00"_s});
        const QString dir = album(u"a"_s, artist, title, list);
        auto p = planner();
        QCOMPARE(p->languageOf(dir), language);
        QCOMPARE(p->languageOf(u"@1/none"_s), u"xx"_s);
    }

    void eraOf_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<int>("year");
        QTest::addColumn<bool>("withMatcher");
        QTest::addColumn<QString>("profileArtist");
        QTest::addColumn<int>("era");
        // Era is the earlier of the album database's first year for the artist and the library
        // year, each counted only from 1900 to 2100: Era Artist's albums date from 1975-04-01 and
        // 1982, so 1975.
        QTest::addRow("first album-database year is earlier") << "Era Artist" << 1999 << true << "" << 1975;
        QTest::addRow("library year is earlier") << "Era Artist" << 1960 << true << "" << 1960;
        // Two artists share the name, so the album database gives no year and the library's 1999
        // stands.
        QTest::addRow("name carried by several artists") << "Shared Name" << 1999 << true << "" << 1999;
        // 1850 is out of range on both sides, so the era is 0.
        QTest::addRow("both outside 1900 to 2100") << "Old Artist" << 1850 << true << "" << 0;
        QTest::addRow("library year only outside") << "Era Artist" << 2200 << true << "" << 1975;
        QTest::addRow("no album database") << "Era Artist" << 1999 << false << "" << 1999;
        QTest::addRow("no year anywhere") << "Nobody Known" << 0 << true << "" << 0;
        QTest::addRow("compilation artist asks nothing") << "Various Artists" << 1999 << true << "" << 1999;
        // The profile's album-database artist for the folder is asked in place of the record's own
        // artist.
        QTest::addRow("album database's artist of the release")
            << "Somebody Else" << 1999 << true << "Era Artist" << 1975;
    }

    void eraOf()
    {
        QFETCH(QString, artist);
        QFETCH(int, year);
        QFETCH(bool, withMatcher);
        QFETCH(QString, profileArtist);
        QFETCH(int, era);

        const QString albumDb = m_home->path(u"mb.db"_s);
        gen::AlbumDbOptions options;
        options.releases = 20;
        QString error;
        QVERIFY2(gen::writeAlbumDb(albumDb, options, &error), qPrintable(error));
        {
            QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen"_s);
            a.setDatabaseName(albumDb);
            QVERIFY(a.open());
            // The test rows go in on a separate connection, whose handle ends with the block
            // before removeDatabase drops it.
            QSqlQuery q(a);
            for (const char *sql :
                 {"INSERT INTO artist(id,name) VALUES(900001,'Era Artist'),(900002,'Shared Name'),"
                  "(900003,'Shared Name'),(900004,'Old Artist')",
                  "INSERT INTO album(id,title,artist,first_date) VALUES(900001,'E','Era Artist','1975-04-01'),"
                  "(900002,'E2','Era Artist','1982'),(900003,'S','Shared Name','1970'),(900004,'O','Old Artist','1850')",
                  "INSERT INTO release(id,album,artist,title) VALUES(900001,900001,'Era Artist','E'),"
                  "(900002,900002,'Era Artist','E2'),(900003,900003,'Shared Name','S'),"
                  "(900004,900004,'Old Artist','O')"})
                QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(q.lastError().text()));
            a.close();
        }
        QSqlDatabase::removeDatabase(u"gen"_s);

        const QString dir = album(u"a"_s, artist, u"T"_s, lengths({200}));
        run(db(), u"UPDATE albums SET year=? WHERE dir=?"_s, {year, dir});
        // A profile built from the library; when a test row names an album-database artist, a copy
        // holding that artist for this folder replaces it.
        auto profile = LibraryProfile::build(db(), nullptr);
        if (!profileArtist.isEmpty()) {
            auto own = std::make_shared<LibraryProfile>(*profile);
            own->albumDbArtists.insert(dir, profileArtist);
            profile = own;
        }
        std::unique_ptr<quenlet::mb::Matcher> matcher;
        if (withMatcher) {
            matcher = std::make_unique<quenlet::mb::Matcher>(albumDb);
            QVERIFY(matcher->isOpen());
        }
        auto p = planner(true, matcher.get(), profile);
        QCOMPARE(p->eraOf(dir, artist), era);
        // The first year found for the artist is kept in firstYears.
        if (withMatcher && artist == u"Era Artist"_s)
            QCOMPARE(p->firstYears.value(artist), 1975);
    }

    void versionToPlay()
    {
        // Family F1: a lossless folder and a lossy one that the listener starred as the default.
        const QString losslessDrawn = album(u"f1-flac"_s, u"A"_s, u"R"_s, lengths({200}), u"FLAC"_s, u"F1"_s);
        const QString lossyDefault = album(u"f1-mp3"_s, u"A"_s, u"R"_s, lengths({200}), u"MP3"_s, u"F1"_s);
        run(db(), u"INSERT INTO listener_version(dir,starred) VALUES(?,1)"_s, {lossyDefault});
        // Family F2: a lossy folder whose default is lossless; F3 the same with the default gone from disk.
        const QString lossyDrawn = album(u"f2-mp3"_s, u"B"_s, u"R"_s, lengths({200}), u"MP3"_s, u"F2"_s);
        const QString losslessDefault = album(u"f2-flac"_s, u"B"_s, u"R"_s, lengths({200}), u"FLAC"_s, u"F2"_s);
        run(db(), u"INSERT INTO listener_version(dir,starred) VALUES(?,1)"_s, {losslessDefault});
        const QString lonely = album(u"f3-mp3"_s, u"C"_s, u"R"_s, lengths({200}), u"MP3"_s, u"F3"_s);
        const QString gone = album(u"f3-flac"_s, u"C"_s, u"R"_s, lengths({200}), u"FLAC"_s, u"F3"_s);
        run(db(), u"INSERT INTO listener_version(dir,starred) VALUES(?,1)"_s, {gone});
        QVERIFY(QDir(m_home->music() + u"/f3-flac"_s).removeRecursively());
        const QString single = album(u"single"_s, u"D"_s, u"R"_s, lengths({200}));

        auto p = planner();
        // A lossless draw is kept, although F1's starred default is lossy.
        QCOMPARE(p->versionToPlay(losslessDrawn), losslessDrawn);
        QCOMPARE(p->versionToPlay(lossyDefault), lossyDefault);
        // A lossy draw gives way to F2's lossless starred default.
        QCOMPARE(p->versionToPlay(lossyDrawn), losslessDefault);
        // F3's starred default has no folder any more, so the drawn folder plays.
        QCOMPARE(p->versionToPlay(lonely), lonely);
        QCOMPARE(p->versionToPlay(single), single);
        QCOMPARE(p->versionToPlay(u"@1/not-in-albums"_s), u"@1/not-in-albums"_s);
        // The defaults are cached per family, also an empty answer.
        QCOMPARE(p->familyDefaults.value(u"F2"_s), losslessDefault);
        // F3's cached default is still the starred folder; the missing folder is what makes the
        // drawn one play.
        QCOMPARE(p->familyDefaults.value(u"F3"_s), gone);

        // A guest planner plays the drawn folder.
        auto guest = planner(false);
        // A guest planner takes no listener default and plays the lossy draw as it is.
        QCOMPARE(guest->versionToPlay(lossyDrawn), lossyDrawn);
    }

    void versionToPlayBoxParts()
    {
        // Family F: the default edition is a box of two discs (mbid "box"); another edition has a
        // single disc holding part 2, and a third edition is one folder with no parts.
        const auto part = [this](const QString &name, const QString &mbid, int first, int last) {
            // Each disc row gives its release mbid, its part range and part_of 2.
            const QString dir = album(name, u"Box Artist"_s, u"Box"_s, lengths({200}), u"FLAC"_s, u"F"_s);
            run(db(), u"INSERT INTO enrich_album(dir,mbid,mb_status,derived_from,part_from,part_first,part_last,"
                      "part_of) VALUES(?,?,'MB_OK','d','d',?,?,2)"_s,
                {dir, mbid, first, last});
            return dir;
        };
        const QString box1 = part(u"box-1"_s, u"box"_s, 1, 1);
        const QString box2 = part(u"box-2"_s, u"box"_s, 2, 2);
        const QString otherDisc2 = part(u"other-2"_s, u"other"_s, 2, 2);
        const QString otherDisc3 = part(u"other-3"_s, u"other"_s, 3, 3);
        const QString whole = album(u"whole"_s, u"Box Artist"_s, u"Box"_s, lengths({200}), u"FLAC"_s, u"F"_s);
        run(db(), u"INSERT INTO listener_version(dir,starred) VALUES(?,1)"_s, {box1});

        auto p = planner();
        int first = 0;
        int last = 0;
        // familyAndParts gives the family and fills first and last with the folder's part range; a
        // folder with no parts gets -1 as first, and a folder with no row gets no family.
        QCOMPARE(p->familyAndParts(otherDisc2, first, last), u"F"_s);
        QCOMPARE(first, 2);
        QCOMPARE(last, 2);
        QCOMPARE(p->familyAndParts(whole, first, last), u"F"_s);
        QCOMPARE(first, -1);
        QCOMPARE(p->familyAndParts(u"@1/none"_s, first, last), QString());

        // A disc holding part 2 of another edition is swapped for part 2 of the starred box.
        QCOMPARE(p->versionToPlay(otherDisc2), box2);
        // No disc of the default's box with that part: the drawn disc plays.
        QCOMPARE(p->versionToPlay(otherDisc3), otherDisc3);
        QSet<QString> seen;
        // A folder with no parts can be swapped for any disc of the default box; 200 draws must
        // give both.
        for (int i = 0; i < 200; ++i)
            seen.insert(p->versionToPlay(whole));
        QCOMPARE(seen, (QSet<QString>{box1, box2}));
    }

    void isLossless_data()
    {
        QTest::addColumn<QString>("badge");
        QTest::addColumn<bool>("lossless");
        QTest::addRow("FLAC") << "FLAC" << true;
        QTest::addRow("MP3") << "MP3" << false;
        // DSD counts as lossless, like FLAC.
        QTest::addRow("DSD64") << "DSD64" << true;
    }

    void isLossless()
    {
        QFETCH(QString, badge);
        QFETCH(bool, lossless);
        const QString dir = album(u"a"_s, u"A"_s, u"T"_s, lengths({200}), badge);
        auto p = planner();
        QCOMPARE(p->isLossless(dir), lossless);
        // A folder with no row counts as lossless.
        QVERIFY(p->isLossless(u"@1/none"_s));
    }

    void recentArtistRecord()
    {
        // Ten artists with a record each, played at times 1 … 10; two records that do not qualify.
        for (int i = 1; i <= 10; ++i)
            album(u"r%1"_s.arg(i), u"Artist %1"_s.arg(i), u"T"_s, lengths({200, 200, 200, 200}));
        album(u"short"_s, u"Artist 10"_s, u"Short"_s, lengths({200, 200, 200}));
        const QString junk = album(u"junk"_s, u"Artist 9"_s, u"Mix"_s, lengths({200, 200, 200, 200}));
        run(db(), u"UPDATE album_genre SET genre='Mixtape' WHERE dir=?"_s, {junk});
        // Various Artists is a compilation artist, so its record never qualifies although its
        // history time, 100, is the latest.
        album(u"va"_s, u"Various Artists"_s, u"Hits"_s, lengths({200, 200, 200, 200}));

        auto p = planner();
        // Clears the history the planner started with; with no history there is no record to
        // offer.
        p->artistHistory.clear();
        QCOMPARE(p->recentArtistRecord(u"@1/r1"_s), QString());
        for (int i = 1; i <= 10; ++i)
            p->artistHistory.insert(Library::fold(u"Artist %1"_s.arg(i)), i);
        p->artistHistory.insert(Library::fold(u"Various Artists"_s), 100);
        // A folded artist with no record in the library is passed over.
        p->artistHistory.insert(u"nobody here"_s, 50);

        // The eight most recent artists that have a record; the seed's folder is left out, so the
        // search reaches artist 2.
        QSet<QString> seen;
        // 600 draws give each of the eight records a fair chance to show. Artist 10's only other
        // record has three tracks and so does not qualify, and Artist 9's Mixtape record is left
        // out while r9 still counts.
        for (int i = 0; i < 600; ++i)
            seen.insert(p->recentArtistRecord(u"@1/r10"_s));
        QSet<QString> expected;
        for (int i = 2; i <= 9; ++i)
            expected.insert(u"@1/r%1"_s.arg(i));
        QCOMPARE(seen, expected);

        // A guest planner has no history.
        auto guest = planner(false);
        QVERIFY(guest->artistHistory.isEmpty());
        QCOMPARE(guest->recentArtistRecord(u"@1/r1"_s), QString());
    }

    void rules_data()
    {
        QTest::addColumn<QString>("folded");
        QTest::addColumn<bool>("compilation");
        // An empty folded artist counts as a compilation.
        QTest::addRow("empty") << "" << true;
        QTest::addRow("a person") << Library::fold(u"Nina Simone"_s) << false;
        // A collection phrase in the name makes it a compilation even with a person named in it.
        QTest::addRow("collection word") << Library::fold(u"The Best of Nina"_s) << true;
        // Every key that variousArtistsKeys() lists must count as a compilation.
        for (const QString &key : variousArtistsKeys())
            QTest::addRow("various: %s", qPrintable(key)) << key << true;
    }

    void rules()
    {
        QFETCH(QString, folded);
        QFETCH(bool, compilation);
        QCOMPARE(isCompilationArtist(folded), compilation);
    }

    void shelves()
    {
        QVERIFY(isJunkShelf(u"Unspecified"_s));
        QVERIFY(isJunkShelf(u"Mixtape"_s));
        // The junk test goes by exact case: "mixtape" is not junk while "Mixtape" is.
        QVERIFY(!isJunkShelf(u"mixtape"_s));
        QVERIFY(!isJunkShelf(u"Jazz"_s));
        // The weak shelves are exactly these three.
        QCOMPARE(weakShelves(), (QSet<QString>{u"Soundtrack"_s, u"Compilation"_s, u"Various"_s}));
    }

    void construction()
    {
        album(u"a"_s, u"A"_s, u"T"_s, lengths({200}));
        run(db(), u"UPDATE albums SET year=1977 WHERE dir='@1/a'"_s);
        auto p = planner();
        // A new planner starts with these settings and no pulse measured yet: both pulses -1, no
        // measuring budget and no pulse database connection.
        QCOMPARE(p->wanderScale, 50);
        QCOMPARE(p->step, pulseStep());
        QCOMPARE(p->plateau, pulsePlateau());
        QCOMPARE(p->nextSteerAt, 5400);
        QCOMPARE(p->seedPulse, -1.0);
        QCOMPARE(p->lastPulse, -1.0);
        QCOMPARE(p->measureBudget, 0);
        QVERIFY(!p->pulseDb.isValid());
        // Without a profile a private one is built on the planner's connection.
        QVERIFY(p->profile);
        // The private profile reads the library's years, so 1977 set on the row shows up here.
        QCOMPARE(p->profile->years.value(u"@1/a"_s), 1977);
        auto shared = std::make_shared<LibraryProfile>();
        // A profile that is passed in is used as it is, not copied.
        QCOMPARE(planner(false, nullptr, shared)->profile.get(), shared.get());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRecordFacts)
#include "tst_recordfacts.moc"
