// An hour of listening on a generated library of some 300 records by 120 artists over a dozen
// shelves and seven decades: Greek-titled records, "Various Artists" compilations, records in a
// FLAC and an MP3 edition of one family, a box set, a damaged record and a best-of that repeats its
// artist's songs. Every track is a real FLAC of a constant level, so pulses spread from about 6 to
// 44, and an album database gives each artist's first year. The hour runs once through a station driven as the window drives it and once through a planner
// driven pick by pick, with every rule of the picks checked on the way. Picks are driven by calls:
// the hour is a sum of seconds, not a clock.

#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "radio/planner.h"
#include "radio/profile.h"
#include "radio/pulse.h"
#include "radio/station.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "tests/albumdb/albumdbfixture.h"
#include "tests/library/storefixture.h"
#include "tests/radio/hourfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

#include <unistd.h>

using fixture::run;
using namespace quenlet::radio;
using namespace hour;
using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList shelves{u"Jazz"_s, u"Rock"_s,  u"Blues"_s,     u"Folk"_s,    u"Soul"_s,    u"Pop"_s,
                          u"Electronic"_s, u"Classical"_s, u"Country"_s, u"Reggae"_s, u"Funk"_s, u"Rebetiko"_s};


struct Track
{
    QString title;
    int seconds = 0;
    int level = 0; // index into levels
};

struct Record
{
    QString folder; // under the music folder
    QString artist;
    QString title;
    QStringList shelves;     // first is top
    QList<int> shares;
    QStringList persons;
    QList<Track> tracks;
    int year = 0;
    QString badge = u"FLAC"_s;
    QString family;          // empty: none
    QString mbid;
    QString workId;
    int partFirst = 0;
    int partOf = 0;
    bool damaged = false;
    bool greek = false;
    qint64 firstSeen = 1;
};

QString dirOf(const Record &r)
{
    return u"@1/"_s + r.folder;
}

} // namespace

class TestStationHour : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    QList<Record> m_records;
    QHash<QString, int> m_byDir;       // dir -> index into m_records
    QSet<QString> m_mp3Editions;
    QSet<QString> m_damaged;
    QString m_seed;                    // a rock record
    QString m_greekSeed;               // a Greek-titled record
    QString m_albumDb;
    QHash<QString, int> m_firstYears;  // artist -> first year in the album database
    QStringList m_templates;           // one FLAC per level

    QString makeTemplate(int level)
    {
        const QString path = m_home->path(u"templates/level%1.flac"_s.arg(level));
        QDir().mkpath(QFileInfo(path).path());
        const double amplitude = std::pow(10.0, levels.at(level) / 20.0);
        QProcess p;
        p.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                              u"aevalsrc=%1:s=8000:d=370"_s.arg(amplitude, 0, 'f', 5), u"-c:a"_s, u"flac"_s,
                              u"-frame_size"_s, u"32768"_s, path});
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return {};
        return path;
    }

    // The records, chosen by a fixed generator so every run holds the same library.
    void planRecords()
    {
        QRandomGenerator rng(79);
        const auto tracksOf = [&](int count, int base, bool greek, int *nextWord) {
            QList<Track> tracks;
            for (int t = 0; t < count; ++t) {
                const QStringList &words = greek ? greekWords : songWords;
                const int w = (*nextWord)++;
                QString title = words.at(w % words.size()) + u' ' + words.at((w / words.size() + w) % words.size());
                if (greek)
                    title = u"Το "_s + title;
                const int level = std::clamp(base + int(rng.bounded(3)) - 1, 0, int(levels.size()) - 1);
                tracks.append({title, 120 + 30 * int(rng.bounded(9)), level});
            }
            // Now and then an interlude too short and a suite too long for the radio.
            if (rng.bounded(6) == 0)
                tracks.append({u"Interlude"_s, 60, base});
            if (rng.bounded(10) == 0)
                tracks.append({u"Suite"_s, 1500, base});
            return tracks;
        };

        QHash<int, QList<int>> byArtist;
        for (int a = 0; a < 120; ++a) {
            const bool greek = a >= 112;
            const QString artist = greek ? greekArtists.at(a - 112)
                                         : firstWords.at(a % firstWords.size()) + u' '
                                               + secondWords.at(a / firstWords.size());
            const int shelf = greek ? 11 : a % 11;
            const int decade = 1950 + 10 * (a % 7);
            m_firstYears.insert(artist, decade - 3);
            const QStringList members{u"%1 (member one)"_s.arg(artist), u"%1 (member two)"_s.arg(artist)};
            const int albums = 2 + (a % 4 == 0 ? 1 : 0);
            int word = a * 7;
            for (int n = 0; n < albums; ++n) {
                Record r;
                r.artist = artist;
                r.greek = greek;
                r.title = greek ? u"Τα τραγούδια της %1 %2"_s.arg(greekWords.at((a + n) % greekWords.size())).arg(n + 1)
                                : albumWords.at((a + n) % albumWords.size()) + u' ' + albumNouns.at((a * 3 + n) % albumNouns.size());
                r.folder = artist + u'/' + r.title;
                r.shelves = {shelves.at(shelf)};
                r.shares = {1000};
                if (rng.bounded(2) == 0 && !greek) {
                    r.shelves = {shelves.at(shelf), shelves.at((shelf + 1) % 11)};
                    r.shares = {600, 400};
                } else if (greek && n == 1) {
                    r.shelves = {shelves.at(11), u"Folk"_s};
                    r.shares = {700, 300};
                }
                r.persons = members;
                // Session players of the shelf, shared between its artists.
                const int sessions = int(rng.bounded(3));
                for (int s = 0; s < sessions; ++s)
                    r.persons.append(u"Session player %1-%2"_s.arg(shelf).arg(rng.bounded(4)));
                r.year = decade + int(rng.bounded(10));
                r.tracks = tracksOf(3 + int(rng.bounded(4)), int(rng.bounded(8)), greek, &word);
                byArtist[a].append(int(m_records.size()));
                m_records.append(r);
            }
        }

        // The seed: the first record of artist 1 (Rock), its first track 4 minutes long.
        Record &seed = m_records[byArtist.value(1).first()];
        seed.tracks[0].seconds = 240;
        m_seed = dirOf(seed);
        Record &greekSeed = m_records[byArtist.value(112).first()];
        greekSeed.tracks[0].seconds = 240;
        m_greekSeed = dirOf(greekSeed);

        // Compilations of eight shelves, crediting members of that shelf's artists.
        for (int c = 0; c < 8; ++c) {
            Record r;
            r.artist = u"Various Artists"_s;
            r.title = u"%1 Collection Vol. %2"_s.arg(shelves.at(c), QString::number(c + 1));
            r.folder = u"Compilations/"_s + r.title;
            r.shelves = {shelves.at(c), u"Compilation"_s};
            r.shares = {700, 300};
            for (const int a : {c, c + 11, c + 22})
                r.persons.append(m_records.at(byArtist.value(a).first()).persons.first());
            r.year = 1960 + 10 * int(rng.bounded(6)) + int(rng.bounded(10));
            int word = 500 + c * 11;
            r.tracks = tracksOf(5, int(rng.bounded(8)), false, &word);
            m_records.append(r);
        }

        // Records in two editions: the FLAC edition and a later MP3 one, in one family.
        for (int k = 0; k < 8; ++k) {
            const int index = byArtist.value(3 + 10 * k).first();
            Record &flac = m_records[index];
            flac.family = u"rg:%1"_s.arg(9000 + k);
            flac.mbid = u"edition-%1"_s.arg(k);
            flac.workId = flac.family;
            Record mp3 = flac;
            mp3.folder = flac.folder + u" [MP3]"_s;
            mp3.badge = u"MP3"_s;
            mp3.firstSeen = 2;
            m_mp3Editions.insert(dirOf(mp3));
            m_records.append(mp3);
        }

        // A box set of three discs.
        for (int disc = 1; disc <= 3; ++disc) {
            Record r = m_records.at(byArtist.value(5).first());
            r.title = u"The Complete Sessions CD%1"_s.arg(disc);
            r.folder = r.artist + u'/' + r.title;
            r.family = u"rg:9500"_s;
            r.mbid = u"box-set"_s;
            r.workId = r.family;
            r.partFirst = disc;
            r.partOf = 3;
            int word = 700 + disc * 9;
            r.tracks = tracksOf(5, 3, false, &word);
            m_records.append(r);
        }

        // A damaged record, in no family.
        {
            Record r = m_records.at(byArtist.value(7).first());
            r.title = u"Broken Takes"_s;
            r.folder = r.artist + u'/' + r.title;
            r.damaged = true;
            int word = 900;
            r.tracks = tracksOf(4, 4, false, &word);
            m_damaged.insert(dirOf(r));
            m_records.append(r);
        }

        // Best-ofs that repeat their artist's songs under another record.
        for (int a = 10; a <= 100; a += 10) {
            const QList<int> own = byArtist.value(a);
            Record r = m_records.at(own.first());
            r.title = u"Greatest Hits"_s;
            r.folder = r.artist + u'/' + r.title;
            r.tracks.clear();
            for (const int i : own)
                r.tracks.append(m_records.at(i).tracks.first());
            r.tracks.append(m_records.at(own.first()).tracks.last());
            m_records.append(r);
        }
        for (int i = 0; i < m_records.size(); ++i)
            m_byDir.insert(dirOf(m_records.at(i)), i);
    }

    QString writeRecords()
    {
        QSqlDatabase db = store::testDb();
        QString error = run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp','hour-stamp')"_s);
        if (!error.isEmpty())
            return error;
        db.transaction();
        for (const Record &r : std::as_const(m_records)) {
            const QString dir = dirOf(r);
            const QString folder = m_home->music() + u'/' + r.folder;
            QDir().mkpath(folder);
            QVariantList tracks;
            for (int t = 0; t < r.tracks.size(); ++t) {
                const Track &track = r.tracks.at(t);
                const QString path = folder + u"/%1 %2.flac"_s.arg(t + 1, 2, 10, QLatin1Char('0')).arg(t);
                if (::link(QFile::encodeName(m_templates.at(track.level)).constData(), QFile::encodeName(path).constData()) != 0)
                    return u"could not link "_s + path;
                tracks.append(QVariantMap{{u"title"_s, track.title},
                                          {u"time"_s, u"%1:%2"_s.arg(track.seconds / 60).arg(track.seconds % 60, 2, 10, QLatin1Char('0'))},
                                          {u"path"_s, path}});
            }
            const QVariantList stored = quenlet::libint::storeTracklist(dir, tracks);
            const QString json = QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(stored)).toJson(QJsonDocument::Compact));
            error = run(db,
                        u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,"
                        "year,first_seen,search,artist_search,family) VALUES(?,1,?,?,?,'',?,'#101010','#c0c0c0',?,?,?,?,'',?,?)"_s,
                        {dir, r.title, r.artist, r.shelves.first(), r.badge, int(r.tracks.size()), json, r.year,
                         r.firstSeen, Library::fold(r.artist), r.family.isEmpty() ? QVariant() : QVariant(r.family)});
            for (int s = 0; error.isEmpty() && s < r.shelves.size(); ++s)
                error = run(db,
                            u"INSERT INTO album_genre(dir,genre,share,top,source,shuffle) VALUES(?,?,?,?,'tag',abs(random()))"_s,
                            {dir, r.shelves.at(s), r.shares.at(s), s == 0 ? 1 : 0});
            for (const QString &person : r.persons) {
                if (error.isEmpty())
                    error = run(db, u"INSERT OR IGNORE INTO album_person(dir,person) VALUES(?,?)"_s, {dir, person});
            }
            if (error.isEmpty() && !r.mbid.isEmpty()) {
                const QString from = r.mbid + u"|hour-stamp"_s;
                error = run(db,
                            u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at,work_id,mb_artist,"
                            "derived_from,part_first,part_last,part_of,part_from) VALUES(?,?,'MB_OK',1.0,1,?,?,?,?,?,?,?)"_s,
                            {dir, r.mbid, r.workId, r.artist, from, r.partFirst > 0 ? QVariant(r.partFirst) : QVariant(),
                             r.partFirst > 0 ? QVariant(r.partFirst) : QVariant(),
                             r.partOf > 0 ? QVariant(r.partOf) : QVariant(), r.partOf > 0 ? QVariant(from) : QVariant()});
            }
            if (error.isEmpty() && r.damaged)
                error = run(db, u"INSERT INTO enrich_album(dir,not_all_here,nah_file,nah_why) VALUES(?,1,?,'clicks at 0:10')"_s,
                            {dir, QString(folder + u"/01 0.flac"_s)});
            if (!error.isEmpty()) {
                db.rollback();
                return error;
            }
        }
        db.commit();
        return {};
    }

    // Both seeds' first tracks are 4 minutes long.
    static constexpr int seedSeconds = 240;

    // The generator's album database, made current, with each artist's first album a few years
    // before the library's records of them: eras come from it.
    QString writeAlbumDatabase()
    {
        quenlet::mb::setDataDir(m_home->path(u"albumdata"_s));
        QDir().mkpath(quenlet::mb::recordsDir());
        m_albumDb = quenlet::testing::makeRecordsFile(quenlet::testing::Stamp(), true);
        if (m_albumDb.isEmpty())
            return u"no album database"_s;
        QString error;
        if (!quenlet::mb::setCurrentDatabase(m_albumDb, &error))
            return error;
        {
            QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"hour-albumdb"_s);
            a.setDatabaseName(m_albumDb);
            if (!a.open())
                return a.lastError().text();
            QSqlQuery q(a);
            int id = 800000;
            a.transaction();
            for (auto it = m_firstYears.constBegin(); error.isEmpty() && it != m_firstYears.constEnd(); ++it, ++id) {
                q.prepare(u"INSERT INTO artist(id,name) VALUES(?,?)"_s);
                q.addBindValue(id);
                q.addBindValue(it.key());
                bool ok = q.exec();
                q.prepare(u"INSERT INTO album(id,title,artist,first_date) VALUES(?,'First',?,?)"_s);
                q.addBindValue(id);
                q.addBindValue(it.key());
                q.addBindValue(u"%1-05-01"_s.arg(it.value()));
                ok = ok && q.exec();
                q.prepare(u"INSERT INTO release(id,album,artist,title) VALUES(?,?,?,'First')"_s);
                q.addBindValue(id);
                q.addBindValue(id);
                q.addBindValue(it.key());
                ok = ok && q.exec();
                if (!ok)
                    error = q.lastError().text();
            }
            a.commit();
            a.close();
        }
        QSqlDatabase::removeDatabase(u"hour-albumdb"_s);
        return error;
    }

    // The era a pick must carry: the earlier of the record's year and its artist's first year.
    int eraOf(const QString &dir) const
    {
        const Record &r = m_records.at(m_byDir.value(dir));
        const int first = m_firstYears.value(r.artist, 0);
        return first > 0 ? std::min(first, r.year) : r.year;
    }

    // The track entry of a pick as the planner resolves it.
    QVariantMap entryOf(const QString &dir, int index)
    {
        const QString json = fixture::value(store::testDb(), u"SELECT tracklist FROM albums WHERE dir=?"_s, {dir}).toString();
        const QJsonArray tracks = quenlet::libint::resolveTracklistJson(dir, QJsonDocument::fromJson(json.toUtf8()).array());
        return index >= 0 && index < tracks.size() ? tracks.at(index).toObject().toVariantMap() : QVariantMap();
    }

    QSet<QString> pulseKeys()
    {
        QSet<QString> keys;
        QSqlDatabase pulse = fixture::openLibrary(pulseCachePath(), u"hour-pulse"_s);
        {
            QSqlQuery q(pulse);
            if (q.exec(u"SELECT key FROM pulse"_s)) {
                while (q.next())
                    keys.insert(q.value(0).toString());
            }
        }
        pulse.close();
        pulse = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"hour-pulse"_s);
        return keys;
    }

    // What every pick of the hour must be, whichever way it was made.
    void checkPick(const QString &dir, int index, const QString &artist, const QString &title, int seconds,
                   QSet<QString> &songs)
    {
        QVERIFY2(m_byDir.contains(dir), qPrintable(dir));
        QVERIFY2(!m_damaged.contains(dir), qPrintable(dir));
        QVERIFY2(!m_mp3Editions.contains(dir), qPrintable(dir)); // the family's default is the FLAC edition
        const Record &r = m_records.at(m_byDir.value(dir));
        QVERIFY(index >= 0 && index < r.tracks.size());
        QCOMPARE(r.tracks.at(index).title, title);
        QCOMPARE(r.artist, artist);
        QCOMPARE(r.tracks.at(index).seconds, seconds);
        QVERIFY2(seconds >= 90 && seconds <= 3 * std::max(seedSeconds, 240), qPrintable(title));
        const QString key = song(artist, title);
        QVERIFY2(!songs.contains(key), qPrintable(key));
        songs.insert(key);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
            QSKIP("ffmpeg is not installed");
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        for (int level = 0; level < levels.size(); ++level) {
            m_templates.append(makeTemplate(level));
            QVERIFY(!m_templates.constLast().isEmpty());
        }
        planRecords();
        QVERIFY2(m_records.size() >= 290 && m_records.size() <= 310, qPrintable(QString::number(m_records.size())));
        QCOMPARE(writeRecords(), QString());
        QCOMPARE(writeAlbumDatabase(), QString());
        forgetProfile(sharedProfile());
    }
    void cleanupTestCase()
    {
        store::closeTestDb();
        m_home.reset();
    }

    // What makes the hour's checks bite: the MP3 editions give way to their FLAC edition and share
    // its identity, the damaged record is known as such, the Greek records read as Greek.
    void theLibraryHoldsWhatTheHourChecks()
    {
        StationPlanner planner(store::testDb(), nullptr, nullptr, true);
        QCOMPARE(m_mp3Editions.size(), 8);
        for (const QString &mp3 : std::as_const(m_mp3Editions)) {
            const QString flac = mp3.chopped(int(QStringLiteral(" [MP3]").size()));
            QVERIFY(m_byDir.contains(flac));
            QCOMPARE(planner.versionToPlay(mp3), flac);
            QCOMPARE(planner.versionToPlay(flac), flac);
            QCOMPARE(planner.identityOf(mp3), planner.identityOf(flac));
        }
        QCOMPARE(planner.profile->notAllHere, m_damaged);
        QCOMPARE(planner.languageOf(m_greekSeed), u"el"_s);
        QCOMPARE(planner.languageOf(m_seed), u"xx"_s);
        QVERIFY(planner.languageOf(u"@1/Compilations/Rock Collection Vol. 2"_s) != u"el"_s);
    }

    // The window's way: start from a record's first track, tell the station what was heard, skip
    // every fifth pick after 30 s, ask for four more when three or fewer are queued.
    void throughTheStation()
    {
        radioWarnings.clear();
        previousHandler = qInstallMessageHandler(keepRadioWarnings);
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });

        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        QSignalSpy dry(&station, &RadioStation::dry);
        station.start(m_seed, QString(), 0, 8);
        QVERIFY(picks.wait(60000));
        QList<QVariantMap> queue;
        for (const QVariant &v : picks.takeFirst().first().toList())
            queue.append(v.toMap());
        QCOMPARE(queue.size(), 2);

        const Record &seed = m_records.at(m_byDir.value(m_seed));
        QSet<QString> songs{song(seed.artist, seed.tracks.first().title)};
        QSet<QString> artists;
        QSet<QString> measured;
        QStringList skipped;
        int heard = 0;
        int played = 0;
        while (heard < 3600) {
            if (queue.size() <= 3) {
                station.more(4);
                QVERIFY2(picks.wait(60000), "the station gave no more picks");
                for (const QVariant &v : picks.takeFirst().first().toList())
                    queue.append(v.toMap());
            }
            QVERIFY2(dry.isEmpty(), qPrintable(dry.isEmpty() ? QString() : dry.first().first().toString()));
            QVERIFY(!queue.isEmpty());
            const QVariantMap pick = queue.takeFirst();
            ++played;
            const QString dir = pick.value(u"dir"_s).toString();
            const int index = pick.value(u"trackIndex"_s).toInt();
            checkPick(dir, index, pick.value(u"artist"_s).toString(), pick.value(u"title"_s).toString(),
                      pick.value(u"seconds"_s).toInt(), songs);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(pick.value(u"era"_s).toInt(), eraOf(dir));
            artists.insert(Library::fold(pick.value(u"artist"_s).toString()));
            if (pick.value(u"pulse"_s).toDouble() != -1)
                measured.insert(pulseKey(entryOf(dir, index)));
            qInfo().noquote() << u"%1. %2 — %3 (%4 s, pulse %5) %6"_s.arg(played)
                                     .arg(pick.value(u"artist"_s).toString(), pick.value(u"title"_s).toString())
                                     .arg(pick.value(u"seconds"_s).toInt())
                                     .arg(pick.value(u"pulse"_s).toDouble(), 0, 'f', 1)
                                     .arg(pick.value(u"why"_s).toString());
            if (played % 5 == 0) {
                station.heard(30);
                station.skipped(dir);
                skipped.append(dir);
                heard += 30;
            } else {
                const int seconds = pick.value(u"seconds"_s).toInt();
                station.heard(seconds);
                heard += seconds;
            }
        }
        QVERIFY(dry.isEmpty());
        // The hour spreads over many artists: at the strict levels five in a row differ.
        QVERIFY2(artists.size() * 2 >= played, qPrintable(u"%1 artists in %2 picks"_s.arg(artists.size()).arg(played)));
        QVERIFY(!measured.isEmpty());
        // The skips reached the planner: their artists now score lower.
        QSet<QString> skippedArtists;
        QMetaObject::invokeMethod(
            station.stationWorker(), [&] { skippedArtists = station.stationWorker()->currentPlanner()->skippedArtists; },
            Qt::BlockingQueuedConnection);
        for (const QString &dir : std::as_const(skipped)) {
            const QString artist = Library::fold(m_records.at(m_byDir.value(dir)).artist);
            QVERIFY2(isCompilationArtist(artist) || skippedArtists.contains(artist), qPrintable(artist));
        }
        station.stop();
        const QSet<QString> stored = pulseKeys();
        for (const QString &key : std::as_const(measured))
            QVERIFY2(stored.contains(key), qPrintable(key));
        const QMutexLocker lock(&warningsMutex);
        QVERIFY2(radioWarnings.isEmpty(), qPrintable(radioWarnings.join(u'\n')));
    }

    // The same hour on a planner, pick by pick, reading the relax level after each pick to learn
    // the level it was made at, and checking what that level allows. The Greek seed has few records
    // of its script, so its station climbs the levels.
    void throughThePlanner_data()
    {
        QTest::addColumn<bool>("greek");
        QTest::newRow("rock record") << false;
        QTest::newRow("Greek record") << true;
    }
    void throughThePlanner()
    {
        QFETCH(bool, greek);
        const QString seedDir = greek ? m_greekSeed : m_seed;
        QSqlDatabase db = store::testDb();
        quenlet::mb::Matcher matcher(m_albumDb);
        QVERIFY(matcher.isOpen());
        std::unique_ptr<StationPlanner> planner = std::make_unique<StationPlanner>(db, &matcher, nullptr, true);
        const auto closePulse = qScopeGuard([&planner] {
            planner.reset();
            for (const QString &name : QSqlDatabase::connectionNames().filter(u"quenlet-radio-pulse-"_s)) {
                QSqlDatabase::database(name, false).close();
                QSqlDatabase::removeDatabase(name);
            }
        });

        const Record &seed = m_records.at(m_byDir.value(seedDir));
        QSet<QString> songs{song(seed.artist, seed.tracks.first().title)};
        QSet<QString> used{seedDir};
        QSet<QString> usedIdentities{planner->identityOf(seedDir)};
        QStringList recent{Library::fold(seed.artist)};
        QHash<int, int> atLevel;
        int steerings = 0;
        int heard = 0;
        int played = 0;

        QList<StationPick> batch = readSeed(*planner, seedDir, QString(), 4, 0);
        QVERIFY2(planner->problem.isEmpty(), qPrintable(planner->problem));
        QCOMPARE(planner->targetSeconds, 240);
        while (heard < 3600) {
            if (batch.isEmpty())
                batch = planner->next(1);
            QVERIFY2(!batch.isEmpty(), "the planner ran dry");
            const StationPick pick = batch.takeFirst();
            ++played;
            const int level = planner->relax == 0 ? 1 : planner->relax + 1;
            ++atLevel[level];
            checkPick(pick.dir, pick.trackIndex, pick.artist, pick.title, pick.seconds, songs);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(pick.era, eraOf(pick.dir));
            const QString what = u"pick %1 (%2) at level %3"_s.arg(played).arg(pick.dir).arg(level);

            // Folders used or skipped, and their identities, come back only from level 3.
            const QString identity = planner->identityOf(pick.dir);
            if (used.contains(pick.dir) || usedIdentities.contains(identity))
                QVERIFY2(level >= 3, qPrintable(what));
            // Recent artists: the last five from level 1, the last three from 2, the last two from 4.
            const QString artist = Library::fold(pick.artist);
            const qsizetype at = recent.lastIndexOf(artist);
            const qsizetype fromEnd = at < 0 ? 1000 : recent.size() - at;
            if (fromEnd <= 2)
                QVERIFY2(level >= 4, qPrintable(what));
            else if (fromEnd <= 3)
                QVERIFY2(level >= 2, qPrintable(what));
            else if (fromEnd <= 5)
                QVERIFY2(level >= 1, qPrintable(what));
            // Another script than the seed's only at the last level.
            if (m_records.at(m_byDir.value(pick.dir)).greek != seed.greek)
                QVERIFY2(level >= 5, qPrintable(what));

            qInfo().noquote() << u"%1. level %2, pulse %3: %4 — %5 (%6) %7"_s.arg(played)
                                     .arg(level)
                                     .arg(pick.pulse, 0, 'f', 1)
                                     .arg(pick.artist, pick.title, pick.albumTitle, pick.why);

            // A steering home (for the home flags, at the end of a pick) clears the flags and brings
            // back the seed's people; it covers the next three picks.
            if (planner->returnHome == 3) {
                ++steerings;
                QVERIFY(planner->homeFlags.isEmpty());
                QCOMPARE(planner->currentPersons, planner->seed.persons);
            }

            used.insert(pick.dir);
            usedIdentities.insert(identity);
            recent.append(artist);
            if (played % 5 == 0) {
                planner->listened(30);
                planner->skip(pick.dir);
                heard += 30;
            } else {
                planner->listened(pick.seconds);
                heard += pick.seconds;
            }
        }
        QCOMPARE(planner->listenedSeconds, qint64(heard));
        qInfo().noquote() << "picks by level:" << atLevel << "steered home" << steerings << "times";
    }
};

QTEST_GUILESS_MAIN(TestStationHour)
#include "tst_stationhour.moc"
