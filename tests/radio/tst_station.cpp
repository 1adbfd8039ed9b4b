// Radio stations on real worker threads over a small library file: the facade's generations and
// states, the worker's answers and failure texts, thresholds and wander, guest radios and their
// shared profile, and stations going away (pulse connections, a busy batch).

#include "albumdb/store/recordsfiles.h"
#include "library/library.h"
#include "radio/guestradios.h"
#include "radio/libraryhooks.h"
#include "radio/planner.h"
#include "radio/profile.h"
#include "radio/pulse.h"
#include "radio/station.h"
#include "tests/library/storefixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <thread>

#include <unistd.h>

using fixture::run;
using namespace quenlet::radio;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs f on the station's worker thread and returns once it has run, so everything sent to the
// worker before has run too; answers the worker sent are then delivered here.
template<typename F>
void onWorker(RadioStation &station, F f)
{
    // BlockingQueuedConnection holds this thread until f has run on the worker. The worker takes
    // queued calls in order, so every earlier request has been handled by then. Calling this from
    // the worker's own thread would deadlock.
    QMetaObject::invokeMethod(station.stationWorker(), f, Qt::BlockingQueuedConnection);
    // The worker's answers come back as events posted to this thread. Delivering them here lets
    // spies on the station see picks or dry as soon as onWorker returns, without waiting on an
    // event loop.
    QCoreApplication::sendPostedEvents();
}

// An empty job used as a barrier. Once it returns, every request sent before has run on the worker
// and its answer has reached the station.
void settle(RadioStation &station)
{
    onWorker(station, [] {});
}

int pulseConnections()
{
    // QStringList::filter keeps names that contain the prefix anywhere. Tests compare this count
    // before and after a station lives, to see that each station holds exactly one pulse
    // connection and drops it.
    return int(QSqlDatabase::connectionNames().filter(u"quenlet-radio-pulse-"_s).size());
}

} // namespace

// Each test gets a fresh Home and library from init, and a closed database and removed Home from
// cleanup. So a record added in one test is never seen by another.
class TestStation : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    QSqlDatabase db() const { return store::testDb(); }

    // Stores one album under the key "@1/<name>" with trackCount tracks and returns that key.
    // Paths are taken from files in order; any track beyond files gets a made-up .flac path in an
    // empty folder, so no file exists for it.
    QString add(const QString &name, const QString &artist, const QStringList &files = {},
                const QString &genre = u"Jazz"_s, int trackSeconds = 200, int trackCount = 4)
    {
        const QString dir = u"@1/"_s + name;
        const QString folder = m_home->music() + u"/"_s + name;
        QDir().mkpath(folder);
        QVariantList tracks;
        for (int n = 1; n <= trackCount; ++n) {
            // Example: with two files and trackCount 4, tracks 1 and 2 use the given files, while
            // tracks 3 and 4 get folder + "/3.flac" and folder + "/4.flac".
            const QString path = n <= files.size() ? files.at(n - 1) : folder + u"/%1.flac"_s.arg(n);
            // The time is written as minutes:seconds with the seconds padded to two digits: 200
            // gives "3:20", 480 gives "8:00", 65 gives "1:05".
            tracks.append(QVariantMap{{u"title"_s, u"%1 song %2"_s.arg(name).arg(n)},
                                      {u"time"_s, u"%1:%2"_s.arg(trackSeconds / 60).arg(trackSeconds % 60, 2, 10, QLatin1Char('0'))},
                                      {u"path"_s, path}});
        }
        store::Album album{dir, name, artist, tracks};
        album.genre = genre;
        store::addAlbum(album);
        // artist_search is set to the folded artist after the album is stored. heardAndSkipped
        // relies on this, expecting "artist 3" for the artist "Artist 3".
        run(db(), u"UPDATE albums SET artist_search=? WHERE dir=?"_s, {Library::fold(artist), dir});
        return dir;
    }
    // Builds one seed record by "Seed" plus records r0 to r(records-1), each by its own artist.
    // All are Jazz with four 200-second tracks, so only the seed's companions can be picked.
    void library(int records)
    {
        add(u"seed"_s, u"Seed"_s);
        for (int i = 0; i < records; ++i)
            add(u"r%1"_s.arg(i), u"Artist %1"_s.arg(i));
    }
    int pulseRows()
    {
        // The test opens the pulse cache on a private connection name, so it never shares a
        // connection with the stations under test.
        QSqlDatabase pulse = fixture::openLibrary(pulseCachePath(), u"pulse-count"_s);
        // -1 stays if the query fails, for example when the table does not exist yet. It stays
        // apart from a real count of zero.
        int rows = -1;
        {
            // The query lives in its own scope so it is destroyed before the connection is closed
            // and removed.
            QSqlQuery q(pulse);
            if (q.exec(u"SELECT COUNT(*) FROM pulse"_s) && q.next())
                rows = q.value(0).toInt();
        }
        pulse.close();
        // Qt warns when a connection is removed while a QSqlDatabase copy still refers to it. So
        // the handle is emptied before removeDatabase.
        pulse = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"pulse-count"_s);
        return rows;
    }

private slots:
    void init()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        // Each test starts from a prepared, empty library in the new Home's music folder.
        store::prepareLibrary(m_home->music());
        quenlet::mb::setDataDir(m_home->path(u"albumdata"_s)); // none there: stations run without one
        // The shared profile is process-wide. Forgetting it here keeps a profile built in an
        // earlier test from leaking into this one.
        forgetProfile(sharedProfile());
    }
    void cleanup()
    {
        // The test database is closed before the Home is destroyed, so its files are not held open
        // when they are removed.
        store::closeTestDb();
        m_home.reset();
    }

    void startAndPicks()
    {
        library(12);
        RadioStation station;
        QSignalSpy changed(&station, &RadioStation::onChanged);
        QSignalSpy picks(&station, &RadioStation::picks);
        // With an empty seed dir, start does nothing: no onChanged signal is sent and the station
        // stays off.
        station.start(QString(), u"x"_s);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!station.isOn());

        // With these arguments the first answer holds two picks. Every pick comes from an r
        // record, never the seed itself.
        station.start(u"@1/seed"_s, QString(), -1, 8);
        QCOMPARE(changed.size(), 1);
        QVERIFY(station.isOn());
        // An empty title falls back to the last part of the dir.
        QCOMPARE(station.seedTitle(), u"seed"_s); // the folder's own name
        QVERIFY(picks.wait(30000));
        const QVariantList list = picks.first().first().toList();
        QCOMPARE(list.size(), 2);
        for (const QVariant &item : list) {
            const QVariantMap map = item.toMap();
            qInfo().noquote() << "pick:" << map;
            // Each pick carries exactly these nine keys, no more and no fewer.
            QCOMPARE(QSet<QString>(map.keyBegin(), map.keyEnd()),
                     (QSet<QString>{u"dir"_s, u"trackIndex"_s, u"title"_s, u"artist"_s, u"albumTitle"_s, u"why"_s,
                                    u"seconds"_s, u"era"_s, u"pulse"_s}));
            QVERIFY(map.value(u"dir"_s).toString().startsWith(u"@1/r"_s));
            QCOMPARE(map.value(u"seconds"_s).toInt(), 200);
            QCOMPARE(map.value(u"pulse"_s).toDouble(), -1.0); // the files are not there
        }

        // Starting again while on counts as a new start. It sends onChanged and takes the new
        // title over the folder name.
        station.start(u"@1/seed"_s, u"A Title"_s);
        QCOMPARE(station.seedTitle(), u"A Title"_s);
        QVERIFY(picks.wait(30000));

        station.stop();
        QVERIFY(!station.isOn());
        QVERIFY(station.seedTitle().isEmpty());
        // Three changes: the two starts and the stop. The refused start with an empty dir counted
        // none.
        QCOMPARE(changed.size(), 3);
    }

    void oneRequestAtATime()
    {
        library(12);
        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        // The spy on the worker's ready signal counts every answer the worker sends, including
        // answers the facade later drops. Comparing it with picks shows what was dropped.
        QSignalSpy answers(station.stationWorker(), &StationWorker::ready);
        station.start(u"@1/seed"_s, QString());
        QVERIFY(picks.wait(30000));
        // The first answer has already arrived, so this request goes out. The next call finds it
        // still outstanding.
        station.more();
        station.more(); // ignored: one request is out
        settle(station);
        // Two answers: the one for start and the one for the first more.
        QCOMPARE(answers.size(), 2);
        QCOMPARE(picks.size(), 2);
        // With no count given, this answer holds four picks.
        QCOMPARE(picks.at(1).first().toList().size(), 4);

        // Calls made while off send nothing.
        station.stop();
        station.more();
        station.heard(30);
        station.skipped(u"@1/r1"_s);
        // While the station is off, none of these four calls reaches the worker. The answer count
        // stays at 2.
        station.replan();
        settle(station);
        QCOMPARE(answers.size(), 2);
        // Stopping also clears the worker's planner. The check runs on the worker thread so it
        // does not race with it.
        onWorker(station, [&] { QVERIFY(!station.stationWorker()->currentPlanner()); });
    }

    void heardAndSkipped()
    {
        library(12);
        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        station.start(u"@1/seed"_s, QString());
        QVERIFY(picks.wait(30000));
        // Zero and negative seconds add nothing: only the 40 ends up in listenedSeconds.
        station.heard(0);
        station.heard(-5);
        station.heard(40);
        // An empty dir is ignored. r3's artist is stored in its folded form.
        station.skipped(QString());
        station.skipped(u"@1/r3"_s);
        onWorker(station, [&] {
            StationPlanner *p = station.stationWorker()->currentPlanner();
            QCOMPARE(p->listenedSeconds, 40);
            QCOMPARE(p->skippedArtists, QSet<QString>{u"artist 3"_s});
        });
    }

    void stopDropsTheLateAnswer()
    {
        library(12);
        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        QSignalSpy dry(&station, &RadioStation::dry);
        QSignalSpy answers(station.stationWorker(), &StationWorker::ready);
        // Stop follows at once, before the begin answer can come back. The worker still answers,
        // but the facade no longer wants that answer.
        station.start(u"@1/seed"_s, QString());
        station.stop();
        settle(station);
        QCOMPARE(answers.size(), 1); // begin ran, then end
        // Any answer still posted is delivered here. This shows that neither picks nor dry arrives
        // late.
        QCoreApplication::processEvents();
        QCOMPARE(picks.size(), 0);
        QCOMPARE(dry.size(), 0);
        onWorker(station, [&] { QVERIFY(!station.stationWorker()->currentPlanner()); });
    }

    void replanDropsTheAnswerOut()
    {
        library(12);
        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        QSignalSpy answers(station.stationWorker(), &StationWorker::ready);
        station.start(u"@1/seed"_s, QString());
        QVERIFY(picks.wait(30000));
        // more(1) is still out when replan is called.
        station.more(1);
        station.replan();
        station.more(2); // sent at once
        settle(station);
        // Three answers come back: for start, for more(1) and for more(2). Only start's answer and
        // more(2)'s answer reach picks, since replan dropped more(1)'s answer. The last one holds
        // two picks.
        QCOMPARE(answers.size(), 3);
        QCOMPARE(picks.size(), 2);
        QCOMPARE(picks.last().first().toList().size(), 2);
    }

    void twoStartsInARow()
    {
        library(12);
        add(u"other"_s, u"Other"_s);
        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        QSignalSpy answers(station.stationWorker(), &StationWorker::ready);
        station.start(u"@1/seed"_s, QString());
        // The second start replaces the first before the first answers. Both begin answers come
        // from the worker, but only the second reaches picks. The worker's planner is seeded with
        // "other".
        station.start(u"@1/other"_s, QString());
        settle(station);
        QCOMPARE(answers.size(), 2);
        QCOMPARE(picks.size(), 1);
        onWorker(station, [&] { QCOMPARE(station.stationWorker()->currentPlanner()->seed.dir, u"@1/other"_s); });
    }

    void dryTexts()
    {
        add(u"seed"_s, u"Seed"_s);
        add(u"lonely"_s, u"Lonely"_s, {}, u"Polka"_s, 200, 1); // its one song is the seed
        RadioStation station;
        QSignalSpy dry(&station, &RadioStation::dry);
        QStringList order;
        // The order list records onChanged and dry together, in the order the station sends them.
        connect(&station, &RadioStation::onChanged, this, [&] { order << u"changed"_s; });
        // When dry arrives the station must already be off, so a listener sees the state matching
        // the text.
        connect(&station, &RadioStation::dry, this, [&](const QString &why) {
            QVERIFY(!station.isOn());
            order << why;
        });

        // ignoreMessage must be set before start. It hides this warning and fails the test if the
        // warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[radio\\] ο σπόρος δεν διαβάστηκε: @1/none — "_s));
        station.start(u"@1/none"_s, QString());
        QVERIFY(dry.wait(30000));
        // A seed that cannot be read gives two changes, on then off, before the dry text.
        QCOMPARE(order, (QStringList{u"changed"_s, u"changed"_s, u"that record could not be read"_s}));

        // A lonely record: nothing goes with it (a local station without history).
        station.start(u"@1/lonely"_s, QString());
        QVERIFY(dry.wait(30000));
        // A lonely record gives the same text as a missing one.
        QCOMPARE(dry.last().first().toString(), u"that record could not be read"_s);

        // The seed's only companion is used up after its songs: dry on a later more.
        QSignalSpy picks(&station, &RadioStation::picks);
        add(u"two"_s, u"Two"_s);
        station.start(u"@1/two"_s, QString(), -1, 0);
        QVERIFY(picks.wait(30000));
        // Each round asks for four more and waits for its answer before the next one. This keeps
        // the one-request-at-a-time rule from dropping a call. The loop stops once the station
        // goes off, after 20 rounds at most.
        for (int i = 0; i < 20 && station.isOn(); ++i) {
            const qsizetype answered = picks.size() + dry.size();
            station.more(4);
            QTRY_VERIFY_WITH_TIMEOUT(picks.size() + dry.size() > answered, 30000);
        }
        QVERIFY(!station.isOn());
        QCOMPARE(dry.last().first().toString(), u"nothing else in the library goes with this"_s);

        // The worker keeps its planner after running dry; one never started has none.
        RadioStation fresh;
        QSignalSpy workerDry(fresh.stationWorker(), &StationWorker::dry);
        // The worker's next is called by name with no start at all. The first argument comes back
        // unchanged as the first argument of dry.
        QMetaObject::invokeMethod(fresh.stationWorker(), "next", Qt::QueuedConnection, Q_ARG(int, 99), Q_ARG(int, 1));
        settle(fresh);
        QCOMPARE(workerDry.last().at(1).toString(), u"the station is not on"_s);
        QCOMPARE(workerDry.last().at(0).toInt(), 99);
    }

    void libraryNotOpened()
    {
        library(2);
        // The test connection is closed before the file is removed, so nothing holds the file
        // open.
        store::closeTestDb();
        QVERIFY(QFile::remove(libraryDbPath()));
        RadioStation station;
        QSignalSpy dry(&station, &RadioStation::dry);
        station.start(u"@1/seed"_s, QString());
        QVERIFY(dry.wait(30000));
        QCOMPARE(dry.first().first().toString(), u"the library could not be opened"_s);
        QVERIFY(!QFile::exists(libraryDbPath())); // read-only: never made
    }

    void thresholdsAndWander_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("plateau");
        // With a base step of 12 and plateau of 18, integer math gives gentle 8 and 12, and free
        // 20 and 30. Normal, empty and "Gentle" keep 12 and 18, because the mode names are matched
        // case-sensitively.
        QTest::newRow("gentle") << u"gentle"_s << pulseStep() * 2 / 3 << pulsePlateau() * 2 / 3;
        QTest::newRow("free") << u"free"_s << pulseStep() * 5 / 3 << pulsePlateau() * 5 / 3;
        QTest::newRow("normal") << u"normal"_s << pulseStep() << pulsePlateau();
        QTest::newRow("empty") << QString() << pulseStep() << pulsePlateau();
        QTest::newRow("Gentle is not gentle") << u"Gentle"_s << pulseStep() << pulsePlateau();
    }
    void thresholdsAndWander()
    {
        QFETCH(QString, mode);
        QFETCH(int, step);
        QFETCH(int, plateau);
        // The numbers in the data rows depend on these two base values.
        QCOMPARE(pulseStep(), 12);
        QCOMPARE(pulsePlateau(), 18);
        library(4);
        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        station.setWander(false); // before the first start
        station.setTransitions(u"free"_s);
        // The last setTransitions wins. "free" is replaced by the row's mode, and an empty or
        // unknown mode falls back to the base values.
        station.setTransitions(mode);
        station.start(u"@1/seed"_s, QString());
        QVERIFY(picks.wait(30000));
        onWorker(station, [&] {
            StationPlanner *p = station.stationWorker()->currentPlanner();
            QCOMPARE(p->wanderScale, 400);
            QCOMPARE(p->step, step);
            QCOMPARE(p->plateau, plateau);
        });
        // Both setters also reach a planner that is already running. onWorker makes sure those
        // updates have run before the fields are read.
        station.setWander(true);
        station.setTransitions(u"gentle"_s);
        onWorker(station, [&] {
            StationPlanner *p = station.stationWorker()->currentPlanner();
            QCOMPARE(p->wanderScale, 50);
            QCOMPARE(p->step, 8);
            QCOMPARE(p->plateau, 12);
        });
    }

    void guestRadios()
    {
        library(6);
        GuestRadios radios;
        // An empty share or device gets no station.
        QCOMPARE(radios.stationFor(QString(), u"d"_s), nullptr);
        QCOMPARE(radios.stationFor(u"s"_s, QString()), nullptr);
        RadioStation *first = radios.stationFor(u"s1"_s, u"d1"_s);
        QVERIFY(first);
        QCOMPARE(radios.stationFor(u"s1"_s, u"d1"_s), first);
        QCOMPARE(radios.find(u"s1"_s, u"d1"_s), first);
        QCOMPARE(radios.find(u"s1"_s, u"d2"_s), nullptr);
        QVERIFY(radios.stationFor(u"s2"_s, u"d1"_s) != first); // the same device on another share
        // Ten more devices on s1 bring the count to the limit of twelve.
        for (int i = 2; i <= 11; ++i)
            QVERIFY(radios.stationFor(u"s1"_s, u"d%1"_s.arg(i)));
        QCOMPARE(radios.count(), 12);
        QTest::ignoreMessage(QtWarningMsg, "remote: guest radio refused — all 12 stations are in use");
        QCOMPARE(radios.stationFor(u"s3"_s, u"d13"_s), nullptr);
        // At the limit, only new pairs are refused. A pair that exists still gets its station.
        QCOMPARE(radios.stationFor(u"s1"_s, u"d5"_s), radios.find(u"s1"_s, u"d5"_s)); // existing, though full
        // The key joins share and device with the U+001F unit separator.
        QCOMPARE(GuestRadios::keyFor(u"a"_s, u"b"_s), u"a\u001Fb"_s);

        // Answers come tagged; the stored dir is passed as is.
        QSignalSpy picks(&radios, &GuestRadios::picks);
        first->start(u"@1/seed"_s, QString());
        QVERIFY(picks.wait(30000));
        // GuestRadios re-sends each station's picks tagged with its share and device.
        QCOMPARE(picks.first().at(0).toString(), u"s1"_s);
        QCOMPARE(picks.first().at(1).toString(), u"d1"_s);
        const QVariantMap pick = picks.first().at(2).toList().first().toMap();
        QCOMPARE(pick.size(), 9);
        QVERIFY(pick.value(u"dir"_s).toString().startsWith(u"@1/r"_s));
        // A stopped station still counts.
        first->stop();
        QCOMPARE(radios.count(), 12);

        // A station that cannot start: an empty list, and the station is off.
        RadioStation *other = radios.find(u"s1"_s, u"d2"_s);
        other->start(u"@1/none"_s, QString());
        QVERIFY(picks.wait(30000));
        QCOMPARE(picks.last().at(1).toString(), u"d2"_s);
        QVERIFY(picks.last().at(2).toList().isEmpty());
        QVERIFY(!other->isOn());

        // drop of a device without a station changes nothing, not even the profile.
        QVERIFY(sharedProfile().profile);
        radios.drop(u"s1"_s, u"d99"_s);
        QVERIFY(sharedProfile().profile);
        // Dropping d1 frees a place, which s3/d13 then takes.
        radios.drop(u"s1"_s, u"d1"_s);
        QCOMPARE(radios.count(), 11);
        QVERIFY(radios.stationFor(u"s3"_s, u"d13"_s)); // a place again
        // Dropping s1 removes its ten remaining devices, d2 to d11. This leaves s2/d1 and s3/d13,
        // so the count is 2.
        radios.dropShare(u"s1"_s);
        QCOMPARE(radios.count(), 2);
        QVERIFY(sharedProfile().profile);
        radios.dropShare(u"s2"_s);
        radios.dropShare(u"s3"_s);
        QCOMPARE(radios.count(), 0);
        // The shared profile is forgotten only when the last guest station is gone.
        QVERIFY(!sharedProfile().profile);
    }

    void guestProfileFollowsTheLibrary()
    {
        library(4);
        GuestRadios radios;
        QSignalSpy picks(&radios, &GuestRadios::picks);
        RadioStation *a = radios.stationFor(u"s"_s, u"a"_s);
        RadioStation *b = radios.stationFor(u"s"_s, u"b"_s);
        a->start(u"@1/seed"_s, QString());
        b->start(u"@1/seed"_s, QString());
        QTRY_COMPARE_WITH_TIMEOUT(picks.size(), 2, 30000);
        const auto shared = sharedProfile().profile;
        QVERIFY(shared);
        // The profile was built from the library as it stood, which has no Blues.
        QVERIFY(!shared->genreCounts.contains(u"Blues"_s));
        // After the last drop the next guest builds it again, and sees what was added.
        radios.dropShare(u"s"_s);
        QVERIFY(!sharedProfile().profile);
        add(u"new"_s, u"New"_s, {}, u"Blues"_s);
        // The next guest after the last drop builds a new profile. That profile includes the Blues
        // record added in between.
        radios.stationFor(u"s"_s, u"c"_s)->start(u"@1/seed"_s, QString());
        QTRY_COMPARE_WITH_TIMEOUT(picks.size(), 3, 30000);
        QVERIFY(sharedProfile().profile);
        QVERIFY(sharedProfile().profile != shared);
        QVERIFY(sharedProfile().profile->genreCounts.contains(u"Blues"_s));
    }

    void guestStrangerSeedIsEmpty()
    {
        add(u"seed"_s, u"Seed"_s);
        add(u"lonely"_s, u"Lonely"_s, {}, u"Polka"_s, 200, 1); // its one song is the seed
        GuestRadios radios;
        QSignalSpy picks(&radios, &GuestRadios::picks);
        radios.stationFor(u"s"_s, u"d"_s)->start(u"@1/lonely"_s, QString());
        QVERIFY(picks.wait(30000));
        QVERIFY(picks.first().at(2).toList().isEmpty());
    }

    void libraryChangesForgetTheProfile_data()
    {
        // 0 is a scan that saved changes, 1 is a scan with no changes, and 2 is a change to the
        // shelves.
        QTest::addColumn<int>("change"); // 0 scan saved, 1 scan without changes, 2 shelves
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("scan saved") << 0 << true;
        QTest::newRow("scan saved nothing") << 1 << false;
        QTest::newRow("shelves changed") << 2 << true;
    }
    void libraryChangesForgetTheProfile()
    {
        QFETCH(int, change);
        QFETCH(bool, forgotten);
        library(3);
        auto lib = store::openedLibrary();
        // This links the library's signals to forgetting the shared profile.
        forgetProfileOnChanges(*lib);
        GuestRadios radios;
        QSignalSpy picks(&radios, &GuestRadios::picks);
        radios.stationFor(u"s"_s, u"a"_s)->start(u"@1/seed"_s, QString());
        QVERIFY(picks.wait(30000));
        const auto before = sharedProfile().profile;
        QVERIFY(before);
        // The Blues record is added after the profile was built. Only a forgotten profile will be
        // rebuilt to include it.
        add(u"added"_s, u"Added"_s, {}, u"Blues"_s);
        if (change == 2)
            emit lib->shelvesChanged();
        else
            emit lib->scanSettled(change == 0, false);
        // A scan that saved nothing keeps the old profile. The second guest then reuses it and
        // still sees no Blues.
        QCOMPARE(!sharedProfile().profile, forgotten);
        radios.stationFor(u"s"_s, u"b"_s)->start(u"@1/seed"_s, QString());
        QVERIFY(picks.wait(30000));
        QCOMPARE(sharedProfile().profile->genreCounts.contains(u"Blues"_s), forgotten);
    }

    void forgetDuringABuild()
    {
        library(2);
        ProfileHolder holder;
        std::atomic_bool inBuild = false;
        std::atomic_bool release = false;
        // The hook holds the builder thread in the middle of a build until release is set. This
        // lets forgetProfile run during the build.
        holder.whileBuilding = [&] {
            inBuild = true;
            while (!release)
                std::this_thread::yield();
        };
        std::shared_ptr<const LibraryProfile> built;
        std::thread builder([&] {
            // A QSqlDatabase connection may only be used in the thread that made it, so the
            // builder opens and removes its own.
            QSqlDatabase own = fixture::openLibrary(libraryDbPath(), u"builder"_s);
            built = profileFor(holder, own, nullptr);
            own.close();
            own = QSqlDatabase();
            QSqlDatabase::removeDatabase(u"builder"_s);
        });
        QTRY_VERIFY_WITH_TIMEOUT(inBuild.load(), 30000);
        // forgetProfile must not wait for the held build. If it did, this line would never return
        // while release is false.
        forgetProfile(holder); // returns while the build is held
        QVERIFY(!release);
        release = true;
        builder.join();
        QVERIFY(built);
        // A build that was forgotten while it ran still returns its profile to the caller, but the
        // holder does not keep it.
        QVERIFY(!holder.profile); // handed to its caller, not kept
        // The hook is cleared so the next build does not spin.
        holder.whileBuilding = {};
        const auto fresh = profileFor(holder, db(), nullptr);
        QVERIFY(fresh != built);
        QCOMPARE(holder.profile, fresh);
    }

    void endedStationsLeaveNoPulseConnection()
    {
        library(4);
        const int before = pulseConnections();
        // Twenty rounds of starting and destroying a station catch any connection left open by a
        // station.
        for (int i = 0; i < 20; ++i) {
            QSqlDatabase pulse = fixture::openLibrary(pulseCachePath(), u"pulse-clear"_s);
            // The table is emptied before each round. Then pulseRows() > 0 shows that this round's
            // station wrote rows.
            QSqlQuery(pulse).exec(u"DELETE FROM pulse"_s);
            pulse.close();
            pulse = QSqlDatabase();
            QSqlDatabase::removeDatabase(u"pulse-clear"_s);
            {
                auto station = std::make_unique<RadioStation>(nullptr, true);
                QSignalSpy picks(station.get(), &RadioStation::picks);
                station->start(u"@1/seed"_s, QString());
                QVERIFY(picks.wait(30000));
                // While the station lives it holds exactly one pulse connection. Once the block
                // ends and it is destroyed, the count returns to before.
                QCOMPARE(pulseConnections(), before + 1);
            }
            QCOMPARE(pulseConnections(), before);
            QVERIFY2(pulseRows() > 0, qPrintable(u"station %1"_s.arg(i)));
        }
    }

    void destroyingABusyStation()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed");
        // One long file, hard-linked under many names: every name is measured afresh.
        const QString source = m_home->path(u"long.flac"_s);
        QProcess p;
        // This makes a 480-second mono sine at 22050 Hz with ffmpeg's lavfi source.
        p.start(ffmpeg, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=300:duration=480"_s,
                         u"-ac"_s, u"1"_s, u"-ar"_s, u"22050"_s, source});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        QStringList seedFiles;
        for (int r = 0; r <= 20; ++r) {
            const QString name = r == 0 ? u"seed"_s : u"r%1"_s.arg(r);
            QStringList files;
            for (int t = 1; t <= 4; ++t) {
                const QString link = m_home->path(u"%1-%2.flac"_s.arg(name).arg(t));
                // link returns 0 on success. The hard links share the one file's data without
                // copying it.
                QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()) == 0);
                files << link;
            }
            // The track time of 480 seconds matches the generated file.
            add(name, u"Artist %1"_s.arg(r), files, u"Jazz"_s, 480);
        }

        // Left alone, a batch of 15 measures many tracks.
        int full = 0;
        {
            RadioStation station;
            QSignalSpy picks(&station, &RadioStation::picks);
            // The first station runs until its first answer. The rows it leaves are the number a
            // full batch measures.
            station.start(u"@1/seed"_s, QString(), -1, 60);
            QVERIFY(picks.wait(120000));
            full = pulseRows();
        }
        QVERIFY(full > 3);
        QSqlDatabase pulse = fixture::openLibrary(pulseCachePath(), u"pulse-clear"_s);
        // The cache is emptied so the second station starts from zero rows.
        QSqlQuery(pulse).exec(u"DELETE FROM pulse"_s);
        pulse.close();
        pulse = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"pulse-clear"_s);

        {
            RadioStation station;
            station.start(u"@1/seed"_s, QString(), -1, 60);
            // The test waits until measuring has started, with at least one row written. Then it
            // destroys the station while its batch is still running.
            QTRY_VERIFY_WITH_TIMEOUT(pulseRows() >= 1, 60000);
        }
        // The interrupted station leaves fewer rows than the full batch. This shows that
        // destruction stopped the batch rather than waiting for it to finish.
        QVERIFY2(pulseRows() < full, qPrintable(u"%1 of %2"_s.arg(pulseRows()).arg(full)));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
