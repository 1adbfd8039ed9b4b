// The pulse cache: the key of every kind of track, the file beside the library database in WAL
// mode, measuring within the budget, the size guard, failed measures kept, carrying old path keys
// to location keys, and a music folder whose volume comes back elsewhere.

#include "library/locations/locationkeys.h"
#include "radio/planner.h"
#include "radio/pulse.h"
#include "tests/library/storefixture.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

using fixture::run;
using fixture::value;
using namespace quenlet::radio;
using namespace Qt::Literals::StringLiterals;

namespace {

QString threadConnection()
{
    // The name is built from the current thread's address in hex, so each thread has one
    // connection. The tests compare the planner's pulseDb name against it.
    return u"quenlet-radio-pulse-%1"_s.arg(quintptr(QThread::currentThread()), 0, 16);
}

bool makeTone(const QString &path, int seconds, int frequency = 440)
{
    QProcess ffmpeg;
    // Writes an 8 kHz sine as FLAC. A different length or frequency gives a file of another size,
    // which sizeGuard relies on.
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-nostdin"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=%1:sample_rate=8000:duration=%2"_s.arg(frequency).arg(seconds),
                               u"-c:a"_s, u"flac"_s, path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A database of its own for what a test writes into the cache file before the planner opens it.
template<typename Use>
void withCacheFile(Use use)
{
    {
        // A separate connection name keeps setup writes off the planner's per-thread connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"cache-setup"_s);
        // pulseCachePath() is the same file the planner opens next, so the rows written here are
        // what it finds.
        db.setDatabaseName(pulseCachePath());
        QVERIFY(db.open());
        use(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(u"cache-setup"_s);
}

} // namespace

class TestPulseCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    QString m_music;

    std::unique_ptr<StationPlanner> planner()
    {
        // Each call makes a planner on the test library and opens the pulse cache on this thread's
        // connection, which is where the tests expect to find it.
        auto p = std::make_unique<StationPlanner>(store::testDb(), nullptr, nullptr, false);
        openPulseCache(*p);
        return p;
    }
    QVariantMap fileTrack(const QString &name) const
    {
        // The 0:12 time matches the 12 s tones made by makeTone.
        return {{u"path"_s, QString(m_music + u"/"_s + name)}, {u"time"_s, u"0:12"_s}};
    }
    int rows()
    {
        // Takes the thread's connection without opening it. A failed query, such as a missing
        // table, gives -1 rather than 0.
        QSqlDatabase db = QSqlDatabase::database(threadConnection(), false);
        QSqlQuery q(db);
        return q.exec(u"SELECT COUNT(*) FROM pulse"_s) && q.next() ? q.value(0).toInt() : -1;
    }
    QVariantList row(const QString &key)
    {
        QSqlQuery q(QSqlDatabase::database(threadConnection(), false));
        q.prepare(u"SELECT value, size FROM pulse WHERE key=?"_s);
        q.addBindValue(key);
        // A missing key gives an empty list. Otherwise the list holds the stored value and the
        // file size.
        if (!q.exec() || !q.next())
            return {};
        return {q.value(0).toDouble(), q.value(1).toLongLong()};
    }

private slots:
    void init()
    {
        // Every test gets a new home and library, so rows and anchors never carry from one test to
        // the next.
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        m_music = m_home->music();
        store::prepareLibrary(m_music);
    }
    void cleanup()
    {
        // The thread's connection outlives planners; each test starts on a new library.
        if (QSqlDatabase::contains(threadConnection())) {
            QSqlDatabase::database(threadConnection(), false).close();
            QSqlDatabase::removeDatabase(threadConnection());
        }
        store::closeTestDb();
        m_home.reset();
    }

    void keys_data()
    {
        QTest::addColumn<QVariantMap>("track");
        QTest::addColumn<QString>("key");
        // %m stands for the music folder and is replaced in keys(). Anchor 1 is that folder, so
        // its paths become "@1…".
        const auto at = [](const QString &rel) { return QString(u"%m"_s + rel); };
        QTest::addRow("file") << QVariantMap{{u"path"_s, at(u"/A/01.flac"_s)}} << "@1/A/01.flac";
        QTest::addRow("cue track at 0 ms") << QVariantMap{{u"path"_s, at(u"/img.flac"_s)}, {u"startMs"_s, 0}}
                                           << "@1/img.flac";
        QTest::addRow("cue track at 90000 ms")
            << QVariantMap{{u"path"_s, at(u"/img.flac"_s)}, {u"startMs"_s, 90000}} << "@1/img.flac#90000";
        // Disc tracks key by their image and numbers behind a type prefix. The SACD's path is
        // ignored.
        QTest::addRow("SACD") << QVariantMap{{u"sacd"_s, true}, {u"iso"_s, at(u"/d.iso"_s)}, {u"area"_s, 0},
                                             {u"track"_s, 3}, {u"path"_s, at(u"/ignored"_s)}}
                              << "sacd:@1/d.iso#a0#t3";
        QTest::addRow("DVD-Audio") << QVariantMap{{u"dvda"_s, true}, {u"iso"_s, at(u"/dvd.iso"_s)}, {u"track"_s, 2}}
                                   << "dvda:@1/dvd.iso#t2";
        QTest::addRow("Blu-ray") << QVariantMap{{u"bluray"_s, true}, {u"bdDisc"_s, at(u"/BD"_s)},
                                                {u"playlist"_s, u"00800"_s}, {u"record"_s, 1}, {u"track"_s, 4}}
                                 << "bd:@1/BD#p00800#r1#t4";
        // A path under no anchor stays as it is, one already in "@n" form is kept, and a map with
        // no path gives an empty key.
        QTest::addRow("under no anchor") << QVariantMap{{u"path"_s, u"/nowhere/x.flac"_s}} << "/nowhere/x.flac";
        QTest::addRow("already a key") << QVariantMap{{u"path"_s, u"@1/k.flac"_s}} << "@1/k.flac";
        QTest::addRow("no path") << QVariantMap{{u"time"_s, u"3:00"_s}} << "";
    }

    void keys()
    {
        QFETCH(QVariantMap, track);
        QFETCH(QString, key);
        for (auto it = track.begin(); it != track.end(); ++it) {
            // Only string values are rewritten. Integers such as startMs and track stay untouched.
            if (it.value().typeId() == QMetaType::QString)
                it.value() = it.value().toString().replace(u"%m"_s, m_music);
        }
        QCOMPARE(pulseKey(track), key);
    }

    void fileBesideLibraryInWal()
    {
        auto p = planner();
        QVERIFY(p->pulseDb.isOpen());
        QCOMPARE(p->pulseDb.connectionName(), threadConnection());
        // The cache file is radio-pulse.db in the folder of the library database.
        QCOMPARE(QFileInfo(p->pulseDb.databaseName()).absoluteFilePath(),
                 QFileInfo(QFileInfo(libraryDbPath()).absolutePath() + u"/radio-pulse.db"_s).absoluteFilePath());
        QSqlQuery q(p->pulseDb);
        QVERIFY(q.exec(u"PRAGMA journal_mode"_s) && q.next());
        QCOMPARE(q.value(0).toString(), u"wal"_s);
        QCOMPARE(rows(), 0);
        // The next planner on this thread takes the same connection up again.
        p.reset();
        auto again = planner();
        QCOMPARE(again->pulseDb.connectionName(), threadConnection());
        QVERIFY(again->pulseDb.isOpen());
    }

    void measureStoreReuse()
    {
        QVERIFY(makeTone(m_music + u"/tone.flac"_s, 12));
        const QVariantMap track = fileTrack(u"tone.flac"_s);
        auto p = planner();
        // With a budget of 0, a call that allows measuring (true) still measures once and leaves
        // the budget at -1.
        p->measureBudget = 0;
        const double pulse = p->pulseOf(track, true);
        QVERIFY(pulse != -1.0);
        // The budget may go below 0 (the seed's measure comes before the first round).
        QCOMPARE(p->measureBudget, -1);
        // The row keeps the measured value and the file's byte size, which later reads check
        // against.
        QCOMPARE(row(u"@1/tone.flac"_s), (QVariantList{pulse, QFileInfo(m_music + u"/tone.flac"_s).size()}));
        // Memory answers first, even when the file's row is gone.
        QSqlQuery(p->pulseDb).exec(u"DELETE FROM pulse"_s);
        // With the rows gone, the second call is still answered from pulseMemory and spends
        // nothing.
        QCOMPARE(p->pulseOf(track, false), pulse);
        QCOMPARE(p->measureBudget, -1);

        // A new planner reads the file without measuring.
        QVERIFY(p->pulseOf(fileTrack(u"tone.flac"_s), true) == pulse);
        p->pulseMemory.clear();
        QSqlQuery(p->pulseDb).exec(u"DELETE FROM pulse"_s);
        // Memory and rows are cleared, so this call measures again and writes the row that the
        // next planner reads.
        p->pulseOf(track, true);
        p.reset();
        auto next = planner();
        next->measureBudget = 3;
        // A new planner starts with empty memory and finds the stored row, so its budget of 3 is
        // left whole.
        QCOMPARE(next->pulseOf(track, false), pulse);
        QCOMPARE(next->measureBudget, 3);
    }

    void nothingWithoutLeave()
    {
        QVERIFY(makeTone(m_music + u"/tone.flac"_s, 12));
        auto p = planner();
        p->measureBudget = 2;
        // Passing false never measures: an uncached track gives -1, costs no budget and stores
        // nothing in memory or the file.
        QCOMPARE(p->pulseOf(fileTrack(u"tone.flac"_s), false), -1.0);
        QCOMPARE(p->measureBudget, 2);
        QCOMPARE(rows(), 0);
        QVERIFY(p->pulseMemory.isEmpty());
        // A map with no path has an empty key and gives -1 even when measuring is allowed.
        QCOMPARE(p->pulseOf({{u"time"_s, u"3:00"_s}}, true), -1.0);
        QCOMPARE(p->measureBudget, 2);
    }

    void sizeGuard()
    {
        const QString file = m_music + u"/tone.flac"_s;
        QVERIFY(makeTone(file, 12));
        const QVariantMap track = fileTrack(u"tone.flac"_s);
        auto p = planner();
        const double first = p->pulseOf(track, true);
        QVERIFY(first != -1.0);
        p.reset();

        // Re-encoded to another size: the stored value no longer counts.
        QVERIFY(makeTone(file, 14, 880));
        const qint64 size = QFileInfo(file).size();
        auto q = planner();
        q->measureBudget = 1;
        // A row whose size differs counts as absent: false gives -1 and spends nothing.
        QCOMPARE(q->pulseOf(track, false), -1.0);
        QCOMPARE(q->measureBudget, 1);
        const double second = q->pulseOf(track, true);
        QVERIFY(second != -1.0);
        QCOMPARE(q->measureBudget, 0);
        // Measuring again replaces the row with the new size rather than adding one, so the table
        // still holds one row.
        QCOMPARE(row(u"@1/tone.flac"_s).value(1).toLongLong(), size);
        QCOMPARE(rows(), 1);
    }

    void failedMeasureIsKept()
    {
        const QString file = m_music + u"/broken.flac"_s;
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(3000, 'z'));
        }
        const QVariantMap track = fileTrack(u"broken.flac"_s);
        auto p = planner();
        QCOMPARE(p->pulseOf(track, true), -1.0);
        // A failed measure is stored as -1 with the file's 3000 bytes.
        QCOMPARE(row(u"@1/broken.flac"_s), (QVariantList{-1.0, qint64(3000)}));
        p.reset();
        // Not decoded again while its size stays: the stored -1 answers, the budget is untouched.
        auto q = planner();
        q->measureBudget = 1;
        QCOMPARE(q->pulseOf(track, true), -1.0);
        // The stored -1 answers while the size holds, so the undecodable file is not tried again
        // and the budget stays 1.
        QCOMPARE(q->measureBudget, 1);
    }

    void unopenableFileKeepsMemory()
    {
        QVERIFY(makeTone(m_music + u"/tone.flac"_s, 12));
        // A directory at the cache path keeps SQLite from opening the file, so pulseDb stays
        // closed.
        QVERIFY(QDir().mkpath(pulseCachePath()));
        auto p = std::make_unique<StationPlanner>(store::testDb(), nullptr, nullptr, false);
        openPulseCache(*p);
        QVERIFY(!p->pulseDb.isOpen());
        const double pulse = p->pulseOf(fileTrack(u"tone.flac"_s), true);
        QVERIFY(pulse != -1.0);
        // Without the file, measuring still works and pulseMemory answers the second call.
        QCOMPARE(p->pulseOf(fileTrack(u"tone.flac"_s), false), pulse);
    }

    void carrying_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("carried");
        const auto at = [](const QString &rel) { return QString(u"%m"_s + rel); };
        QTest::addRow("empty file") << QStringList() << QStringList() << 0;
        // Old keys are absolute paths. They become "@1…" keys, cue and disc suffixes and prefixes
        // kept, and the count of rewritten rows is logged.
        QTest::addRow("plain and cue keys")
            << QStringList{at(u"/a.flac"_s), at(u"/img.flac#90000"_s)}
            << QStringList{u"@1/a.flac"_s, u"@1/img.flac#90000"_s} << 2;
        QTest::addRow("disc prefixes")
            << QStringList{u"sacd:"_s + at(u"/d.iso#a1#t2"_s), u"dvda:"_s + at(u"/v.iso#t1"_s),
                           u"bd:"_s + at(u"/BD#p00800#r0#t3"_s)}
            << QStringList{u"sacd:@1/d.iso#a1#t2"_s, u"dvda:@1/v.iso#t1"_s, u"bd:@1/BD#p00800#r0#t3"_s} << 3;
        QTest::addRow("under no anchor stays") << QStringList{u"/elsewhere/x.flac"_s}
                                               << QStringList{u"/elsewhere/x.flac"_s} << 0;
        QTest::addRow("already keys stay") << QStringList{u"@1/k.flac"_s} << QStringList{u"@1/k.flac"_s} << 0;
        // When the "@1" key already exists, both rows stay as they were, and the logged count is
        // still 1 for this row.
        QTest::addRow("new key taken: the old key stays")
            << QStringList{u"@1/a.flac"_s, at(u"/a.flac"_s)} << QStringList{u"@1/a.flac"_s, at(u"/a.flac"_s)} << 1;
    }

    void carrying()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, carried);
        withCacheFile([&](QSqlDatabase &db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(u"CREATE TABLE pulse(key TEXT PRIMARY KEY, value REAL, size INTEGER)"_s));
            // Values 40, 41, … follow the order of before, so ordering by value lists the keys in
            // the same order as after.
            double v = 40;
            for (QString key : before) {
                q.prepare(u"INSERT INTO pulse(key,value,size) VALUES(?,?,1)"_s);
                q.addBindValue(key.replace(u"%m"_s, m_music));
                q.addBindValue(v++);
                QVERIFY(q.exec());
            }
        });
        // QtTest fails unless this info line appears with exactly the expected count.
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(u"[radio] %1 measured pulses carried to the new addresses"_s.arg(carried)));
        auto p = planner();
        QStringList keys;
        QSqlQuery q(p->pulseDb);
        QVERIFY(q.exec(u"SELECT key FROM pulse ORDER BY value"_s));
        while (q.next())
            keys << q.value(0).toString();
        for (QString &key : after)
            key.replace(u"%m"_s, m_music);
        QCOMPARE(keys, after);
        QVERIFY(q.exec(u"PRAGMA user_version"_s) && q.next());
        // After carrying, the file's user_version is 1.
        QCOMPARE(q.value(0).toInt(), 1);
    }

    void carryingWaitsForAnchors()
    {
        const quenlet::loc::AnchorList anchors = quenlet::libint::anchors();
        // With no anchors loaded, carrying is not done and user_version stays 0.
        quenlet::libint::setAnchors({});
        withCacheFile([&](QSqlDatabase &db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(u"CREATE TABLE pulse(key TEXT PRIMARY KEY, value REAL, size INTEGER)"_s));
            QVERIFY(q.exec(u"INSERT INTO pulse VALUES('%1/a.flac', 50, 1)"_s.arg(m_music)));
        });
        {
            auto p = planner();
            QSqlQuery q(p->pulseDb);
            QVERIFY(q.exec(u"PRAGMA user_version"_s) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
        }
        // The anchors are put back so later tests in the run key paths under @1 again.
        quenlet::libint::setAnchors(anchors);
    }

    void newerFormUntouched()
    {
        withCacheFile([&](QSqlDatabase &db) {
            QSqlQuery q(db);
            QVERIFY(q.exec(u"CREATE TABLE pulse(key TEXT PRIMARY KEY, value REAL, size INTEGER)"_s));
            QVERIFY(q.exec(u"INSERT INTO pulse VALUES('%1/a.flac', 50, 1)"_s.arg(m_music)));
            // A user_version of 2, above 1, leaves the old absolute-path key as it was.
            QVERIFY(q.exec(u"PRAGMA user_version=2"_s));
        });
        auto p = planner();
        QSqlQuery q(p->pulseDb);
        QVERIFY(q.exec(u"SELECT key FROM pulse"_s) && q.next());
        QCOMPARE(q.value(0).toString(), m_music + u"/a.flac"_s);
    }

    void volumeMountedElsewhere()
    {
        // The music folder's volume comes back at another place and its anchor follows it: the
        // key stays and the stored pulse is used without measuring.
        QVERIFY(makeTone(m_music + u"/tone.flac"_s, 12));
        // The temporary planner goes away at the end of this statement, while its row stays in the
        // cache file.
        const double pulse = planner()->pulseOf(fileTrack(u"tone.flac"_s), true);
        QVERIFY(pulse != -1.0);
        const QString moved = m_home->path(u"mounted-elsewhere"_s);
        QVERIFY(QDir().rename(m_music, moved));
        // Anchor 1 now points at the new place, and reloading makes pulseKey use it.
        QCOMPARE(run(store::testDb(), u"UPDATE anchor SET at=? WHERE id=1"_s, {moved}), QString());
        QVERIFY(quenlet::libint::loadAnchors(store::testDb()));

        const QVariantMap track{{u"path"_s, QString(moved + u"/tone.flac"_s)}, {u"time"_s, u"0:12"_s}};
        QCOMPARE(pulseKey(track), u"@1/tone.flac"_s);
        auto p = planner();
        p->measureBudget = 1;
        // The budget stays 1, so the stored pulse was found under the same key without measuring.
        QCOMPARE(p->pulseOf(track, false), pulse);
        QCOMPARE(p->measureBudget, 1);
        // Moving the folder back restores the home's layout before cleanup.
        QVERIFY(QDir().rename(moved, m_music));
    }
};

QTEST_GUILESS_MAIN(TestPulseCache)
#include "tst_pulsecache.moc"
