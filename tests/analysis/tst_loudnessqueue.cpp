// The loudness queue on real FLAC files made by the ffmpeg tool and a real library database file:
// the order of its passes, the rows it writes, and how it stops.

#include "analysis/loudnessqueue.h"
#include "library/db.h"
#include "loudhelpers.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/dvd/dvdaudio.h"
#include "tests/sources/transcoder/transcoderdiscs.h"

#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using quenlet::loud::Queue;

namespace {

// Shared by the test's thread and the queue's thread, which calls the callbacks built in
// makeQueue. Every read and write of the two lists takes the mutex, so the test can poll counts
// while the queue is still reporting.
struct Events
{
    std::mutex mutex;
    QStringList changed;                   // "dir|sound"
    QList<QPair<QString, double>> progress; // dir, fraction
    // Called after the lock is released. A hook that parks the queue's thread, as in
    // clearAndRefocus, therefore never holds the mutex, and count() and total() on the test's
    // thread keep working meanwhile.
    std::function<void(const QString &, double)> onProgress;

    // Counts exact "dir|sound" keys. File targets leave the sound empty, so their key is the
    // folder followed by a bare bar, as in "A|".
    int count(const QString &key)
    {
        std::lock_guard lock(mutex);
        return int(changed.count(key));
    }
    int total()
    {
        std::lock_guard lock(mutex);
        return int(changed.size());
    }
    QStringList all()
    {
        std::lock_guard lock(mutex);
        return changed;
    }
};

// Both callbacks capture the shared_ptr, so Events stays alive as long as the queue can still call
// them. The progress callback ignores its middle argument.
std::unique_ptr<Queue> makeQueue(const QString &db, const std::shared_ptr<Events> &events)
{
    return std::make_unique<Queue>(
        db,
        [events](const QString &dir, const QString &sound) {
            std::lock_guard lock(events->mutex);
            events->changed << dir + u'|' + sound;
        },
        [events](const QString &dir, const QString &, double fraction) {
            {
                std::lock_guard lock(events->mutex);
                events->progress << qMakePair(dir, fraction);
            }
            // Runs outside the locked block above, so a blocking hook cannot deadlock against the
            // test's thread.
            if (events->onProgress)
                events->onProgress(dir, fraction);
        });
}

} // namespace

class TestLoudnessQueue : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_db;
    QString m_noise;  // 4 s stereo pink noise
    QString m_noise2; // the same, quieter
    QString m_silent; // 4 s of digital silence
    QString m_surround;
    QString m_long; // 20 s

    // The default time of "0:04" matches the 4 s renders of initTestCase.
    QVariantMap track(const QString &path, const QString &time = QStringLiteral("0:04"))
    {
        return {{QStringLiteral("path"), path}, {QStringLiteral("time"), time}};
    }

    // The default stamp of 20 shows up as ":20:" in the strings that rows() builds.
    Queue::Target target(const QString &dir, const QList<QVariantMap> &tracks, qint64 stamp = 20)
    {
        Queue::Target t;
        t.dir = dir;
        t.tracks = tracks;
        t.stamp = stamp;
        return t;
    }

    // Rows of the table as "track:stamp:lufs-known:ch", for one folder, by track.
    QStringList rows(const QString &dir)
    {
        // Reads through the "check" connection opened in initTestCase. It is separate from any
        // connection the queue opens, so it sees only what the queue has written to the file.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"));
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT track, stamp, lufs IS NOT NULL, ch, secs, dr IS NULL, peak IS NULL "
                                     "FROM loudness WHERE dir=? ORDER BY track"));
        query.addBindValue(dir);
        QStringList out;
        // A failed query yields a single string that no expected list contains, so the comparison
        // fails visibly instead of passing on an empty list.
        if (!query.exec())
            return {QStringLiteral("query failed")};
        // For example "-1:36:1:2" is track -1 (the album row in these tests), stamp 36, loudness
        // known and two channels.
        while (query.next())
            out << QStringLiteral("%1:%2:%3:%4").arg(query.value(0).toInt()).arg(query.value(1).toLongLong())
                       .arg(query.value(2).toInt()).arg(query.value(3).toInt());
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The database lives in the temporary directory, so every run starts from an empty file.
        m_db = m_dir.filePath(QStringLiteral("library.db"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(m_db);
        QVERIFY(openDatabase(db, libraryBusyTimeoutMs));
        QSqlQuery query(db);
        // Each row is keyed by folder, sound and track, so two sounds of one folder, such as two
        // disc titles, need different sound keys to keep separate rows.
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS loudness(dir TEXT NOT NULL, sound TEXT NOT NULL, track INTEGER NOT NULL, "
            "stamp INTEGER, lufs REAL, lra REAL, dr INTEGER, peak REAL, secs REAL, ch INTEGER, at INTEGER, "
            "PRIMARY KEY(dir, sound, track)) WITHOUT ROWID")));

        m_noise = m_dir.filePath(QStringLiteral("noise.flac"));
        m_noise2 = m_dir.filePath(QStringLiteral("noise2.flac"));
        m_silent = m_dir.filePath(QStringLiteral("silent.flac"));
        m_surround = m_dir.filePath(QStringLiteral("surround.flac"));
        m_long = m_dir.filePath(QStringLiteral("long.flac"));
        QVERIFY(loudtest::render(loudtest::plateauNoise(44100, 2, 4), m_noise));
        // The helper's filter graph ends in the label [out]. Renaming it to [mid] lets a volume
        // filter follow it and produce the new [out], which gives a copy 6 dB quieter.
        QVERIFY(loudtest::render(loudtest::plateauNoise(44100, 2, 4, 2).replace(QStringLiteral("[out]"),
                                                                                  QStringLiteral("[mid]"))
                                     + QStringLiteral(";[mid]volume=-6dB[out]"),
                                 m_noise2));
        // Digital silence, so that a pass over it has no loudness to report.
        QVERIFY(loudtest::render(QStringLiteral("anullsrc=r=44100:cl=stereo,atrim=duration=4[out]"), m_silent));
        QVERIFY(loudtest::render(loudtest::surroundNoise(48000, 4), m_surround));
        // The 20 s file gives the hooks in clearAndRefocus time to stop a pass partway through a
        // track.
        QVERIFY(loudtest::render(loudtest::plateauNoise(44100, 2, 20, 3), m_long));
    }

    void init()
    {
        // Restores the timings that lockedWrites and the stuck-read test change, and drops any
        // write hook. It also empties the table, so each test's row lists start from nothing.
        Queue::setTimingsForTest(10000, 1000, libraryBusyTimeoutMs, 0);
        Queue::setWriteFailedHookForTest({});
        QSqlQuery(QSqlDatabase::database(QStringLiteral("check"))).exec(QStringLiteral("DELETE FROM loudness"));
    }

    // Every version's first song before any whole album; each row carries its target's stamp.
    void firstSongsBeforeAlbums()
    {
        auto events = std::make_shared<Events>();
        auto queue = makeQueue(m_db, events);
        Queue::Target a = target(QStringLiteral("A"), {track(m_noise), track(m_noise2)}, 36);
        Queue::Target b = target(QStringLiteral("B"), {track(m_noise2), track(m_noise)}, 52);
        // B's first song is its second track, m_noise. Its album pass still writes rows 0, 1 and
        // -1, as checked below.
        b.track = 1;
        queue->enqueue(QStringLiteral("A"), {a, b});
        // Four reports are one first-song pass and one album pass for each of the two targets. The
        // order A, B, A, B shows that both first songs come before either album.
        QTRY_COMPARE_WITH_TIMEOUT(events->total(), 4, 60000);
        QCOMPARE(events->all(), (QStringList{QStringLiteral("A|"), QStringLiteral("B|"), QStringLiteral("A|"),
                                             QStringLiteral("B|")}));
        QCOMPARE(rows(QStringLiteral("A")),
                 (QStringList{QStringLiteral("-1:36:1:2"), QStringLiteral("0:36:1:2"), QStringLiteral("1:36:1:2")}));
        QCOMPARE(rows(QStringLiteral("B")),
                 (QStringList{QStringLiteral("-1:52:1:2"), QStringLiteral("0:52:1:2"), QStringLiteral("1:52:1:2")}));
        // The quieter copy reads about 6 dB lower; the album row lies between its tracks.
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
        // In A, track 0 is m_noise and track 1 is m_noise2, rendered 6 dB down. The check allows 1
        // dB of slack either way.
        QVERIFY(query.exec(QStringLiteral("SELECT a.lufs - b.lufs FROM loudness a, loudness b WHERE a.dir='A' AND "
                                          "a.track=0 AND b.dir='A' AND b.track=1")));
        QVERIFY(query.next());
        QVERIFY2(std::abs(query.value(0).toDouble() - 6.0) < 1.0, qPrintable(query.value(0).toString()));
        // The first-song progress runs to 1 at most, an album's never above 0.999.
        std::lock_guard lock(events->mutex);
        QVERIFY(!events->progress.isEmpty());
        // Every reported fraction must lie within [0, 1].
        for (const auto &[dir, fraction] : events->progress)
            QVERIFY(fraction >= 0 && fraction <= 1.0);
    }

    // The sound a target names is the one measured: an SACD's area, a DVD-Audio title.
    void discSounds()
    {
        const QString sacd = m_dir.filePath(QStringLiteral("disc.iso"));
        // An SACD image whose area 1 is checked below as six channels with no loudness.
        QCOMPARE(ttest::makeSacd(sacd, {150}, nullptr, {150}), QString());
        // Two stereo titles of one DVD-Audio disc, the second 12 dB down; 3.95 and 4.1 s long, so that
        // both belong to the main programme (within 5 %) and their keys (whole seconds) differ.
        const QString dvd = m_dir.filePath(QStringLiteral("titles.iso"));
        const QList<qint32> loud = dvdtest::samples(379200, 3);
        QList<qint32> quiet = dvdtest::samples(393600, 5);
        // Dividing each sample by 4 lowers the level by 20·log10(4) ≈ 12.04 dB. That is the 12 dB
        // gap checked near the end of this test.
        for (qint32 &sample : quiet)
            sample /= 4;
        const QByteArray first = dvdtest::lpcmTitle(loud);
        // The first title's size counted in 2048-byte sectors, the DVD sector size. The second
        // title's track list starts at this sector.
        const quint32 second = quint32(first.size() / 2048);
        QCOMPARE(dvdtest::makeIso(dvd, {{QStringLiteral("AUDIO_TS/ATS_01_0.IFO"),
                                         dvdtest::atsIfo({dvdtest::lpcmTracks({355500}, 0),
                                                          dvdtest::lpcmTracks({369000}, second)})},
                                        {QStringLiteral("AUDIO_TS/ATS_01_1.AOB"), first + dvdtest::lpcmTitle(quiet)}}),
                 QString());
        const dvdaudio::Disc disc = dvdaudio::readImage(dvd);
        QCOMPARE(disc.titles.size(), 2);

        QList<Queue::Target> targets;
        for (int area : {0, 1}) {
            Queue::Target t = target(QStringLiteral("sacd"),
                                     {{{QStringLiteral("path"), sacd}, {QStringLiteral("sacd"), true},
                                       {QStringLiteral("track"), 0}, {QStringLiteral("time"), QStringLiteral("0:02")}}});
            // The area picks what is read, and the sound names the rows written. With haveAlbum
            // set only the first-song pass runs, which is why the query below looks at track 0
            // alone.
            t.area = area;
            t.sound = QStringLiteral("a%1").arg(area);
            t.haveAlbum = true;
            targets << t;
        }
        QStringList keys;
        for (const auto &title : disc.titles) {
            Queue::Target t = target(QStringLiteral("dvd"),
                                     {{{QStringLiteral("path"), dvd}, {QStringLiteral("iso"), dvd},
                                       {QStringLiteral("dvda"), true}, {QStringLiteral("track"), 1},
                                       {QStringLiteral("time"), QStringLiteral("0:04")}}});
            // The two keys must differ, or both titles would share the key (dir, sound, track) and
            // one row would replace the other.
            t.sound = dvdaudio::wayKey(title);
            t.haveAlbum = true;
            keys << t.sound;
            targets << t;
        }
        QVERIFY(keys.at(0) != keys.at(1));
        auto events = std::make_shared<Events>();
        auto queue = makeQueue(m_db, events);
        // Five reports are expected: one for each of the three stereo targets and two for the
        // surround area, which writes a marker row and then fails its pass.
        queue->enqueue(QStringLiteral("discs"), targets);
        // The surround area: a marker row and a failed pass, so two reports.
        QTRY_COMPARE_WITH_TIMEOUT(events->total(), 5, 60000);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
        QVERIFY(query.exec(QStringLiteral("SELECT dir||' '||sound||' '||ch||' '||(lufs IS NOT NULL) FROM loudness "
                                          "WHERE track=0 AND dir IN ('sacd','dvd') ORDER BY dir, sound")));
        QStringList got;
        while (query.next())
            got << query.value(0).toString();
        // Sorted here because the query orders by dir and sound, and the order of the two DVD keys
        // is not known in advance.
        QStringList wanted{QStringLiteral("dvd %1 2 1").arg(keys.at(0)), QStringLiteral("dvd %1 2 1").arg(keys.at(1)),
                           QStringLiteral("sacd a0 2 1"), QStringLiteral("sacd a1 6 0")};
        std::sort(wanted.begin(), wanted.end());
        QCOMPARE(got, wanted);
        QVERIFY(query.exec(QStringLiteral("SELECT a.lufs - b.lufs FROM loudness a, loudness b WHERE a.dir='dvd' AND "
                                          "b.dir='dvd' AND a.sound='%1' AND b.sound='%2'")
                               .arg(keys.at(0), keys.at(1))));
        QVERIFY(query.next());
        QVERIFY2(std::abs(query.value(0).toDouble() - 12.0) < 1.0, qPrintable(query.value(0).toString()));
    }

    // Two stereo streams of one Blu-ray record, the second 12 dB down: each target's stream is the
    // one measured, not the disc's best stream twice.
    void blurayStreams()
    {
        const QString root = m_dir.filePath(QStringLiteral("bd"));
        // A record runs 20 minutes at least; the clip holds its first 4 s.
        QVERIFY(ttest::writeBlurayStructure(root, {{ttest::clipName(1), 1300000}}, {0},
                                            bdtest::writeClpi({{bdtest::ClipAudio{0x80, 3, 1},
                                                                bdtest::ClipAudio{0x81, 3, 1}}})));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/BDMV/STREAM")));
        QVERIFY(loudtest::ffmpeg(
            {QStringLiteral("-filter_complex"),
             loudtest::plateauNoise(48000, 2, 4, 4).replace(QStringLiteral("[out]"), QStringLiteral(",asplit=2[a][b]"))
                 + QStringLiteral(";[b]volume=-12dB,asetnsamples=n=1536:p=0[q]"),
             QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-map"), QStringLiteral("[q]"),
             QStringLiteral("-c:a:0"), QStringLiteral("pcm_bluray"), QStringLiteral("-c:a:1"), QStringLiteral("ac3"),
             QStringLiteral("-b:a:1"), QStringLiteral("448k"), QStringLiteral("-f"), QStringLiteral("mpegts"),
             QStringLiteral("-mpegts_m2ts_mode"), QStringLiteral("1"),
             root + QStringLiteral("/BDMV/STREAM/00001.m2ts")}));
        const bluray::Disc disc = bluray::readDisc(root);
        QCOMPARE(disc.streams.size(), 2);
        // The test does not fix the order of the streams on the disc, so it finds the LPCM one by
        // its kind.
        const int lpcm = disc.streams.at(0).kind == QStringLiteral("LPCM") ? 0 : 1;
        QCOMPARE(disc.streams.at(1 - lpcm).kind, QStringLiteral("AC3"));
        // Without a key the transcoder would take the best stereo stream, the LPCM one.
        QCOMPARE(bluray::bestStream(disc, 0, 2), lpcm);

        QStringList keys;
        QList<Queue::Target> targets;
        for (int n : {lpcm, 1 - lpcm}) {
            Queue::Target t = target(QStringLiteral("bd"),
                                     {{{QStringLiteral("path"), root}, {QStringLiteral("bluray"), true},
                                       {QStringLiteral("record"), 0}, {QStringLiteral("track"), 1},
                                       {QStringLiteral("time"), QStringLiteral("0:04")}}});
            // Each target names its stream by key. The 12 dB check below can only pass if the AC3
            // stream was really measured, not the LPCM one twice; twice would give a gap near 0.
            t.sound = bluray::streamWayKey(disc.streams.at(n));
            t.haveAlbum = true;
            keys << t.sound;
            targets << t;
        }
        QVERIFY(keys.at(0) != keys.at(1));
        auto events = std::make_shared<Events>();
        auto queue = makeQueue(m_db, events);
        queue->enqueue(QStringLiteral("bd"), targets);
        // Two reports: haveAlbum is set, so each target gets only its first-song pass.
        QTRY_COMPARE_WITH_TIMEOUT(events->total(), 2, 60000);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
        QVERIFY(query.exec(QStringLiteral("SELECT a.lufs - b.lufs, a.ch, b.ch FROM loudness a, loudness b WHERE "
                                          "a.dir='bd' AND b.dir='bd' AND a.track=0 AND b.track=0 AND a.sound='%1' AND "
                                          "b.sound='%2'")
                               .arg(keys.at(0), keys.at(1))));
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toInt(), 2);
        QCOMPARE(query.value(2).toInt(), 2);
        // Both rows must also report two channels, matching the stereo mix of each stream.
        QVERIFY2(std::abs(query.value(0).toDouble() - 12.0) < 1.0, qPrintable(query.value(0).toString()));
    }

    // Which targets go where, and what a failed pass leaves behind.
    void targetsAndFailures()
    {
        auto events = std::make_shared<Events>();
        auto queue = makeQueue(m_db, events);

        // With both passes already marked done, this target is never measured and its count stays
        // 0.
        Queue::Target both = target(QStringLiteral("both"), {track(m_noise)});
        both.haveFirst = both.haveAlbum = true;
        Queue::Target surround = target(QStringLiteral("surround"), {track(m_surround)});
        Queue::Target silentAlbum = target(QStringLiteral("silent"), {track(m_silent)});
        silentAlbum.haveFirst = true; // straight to the album pass
        Queue::Target gap = target(QStringLiteral("gap"), {track(m_noise), track(m_silent), track(m_noise2)});
        gap.haveFirst = true;
        // gap is the last album pass and first songs run before albums. Once gap reports,
        // surround's first song and silentAlbum's album pass are already over, so the checks that
        // follow can run at once.
        queue->enqueue(QStringLiteral("F"), {both, surround, silentAlbum, gap});

        // 5.1: the marker row, changed after the write and as the pass fails.
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("gap|")), 1, 60000);
        QCOMPARE(events->count(QStringLiteral("both|")), 0);
        QCOMPARE(events->count(QStringLiteral("surround|")), 2);
        QCOMPARE(rows(QStringLiteral("surround")), QStringList{QStringLiteral("0:20:0:6")});
        {
            QSqlQuery query(QSqlDatabase::database(QStringLiteral("check")));
            QVERIFY(query.exec(QStringLiteral("SELECT secs, dr IS NULL, peak IS NULL, lra IS NULL FROM loudness "
                                              "WHERE dir='surround'")));
            QVERIFY(query.next());
            // The 5.1 marker row carries secs 0 and leaves dr, peak and lra NULL.
            QCOMPARE(query.value(0).toDouble(), 0.0);
            QVERIFY(query.value(1).toBool() && query.value(2).toBool() && query.value(3).toBool());
        }
        // One silent track: nothing written, the album pass failed.
        QCOMPARE(events->count(QStringLiteral("silent|")), 1);
        QVERIFY(rows(QStringLiteral("silent")).isEmpty());
        // Silence in the middle: no row for it, the album row all the same.
        QCOMPARE(rows(QStringLiteral("gap")), (QStringList{QStringLiteral("-1:20:1:2"), QStringLiteral("0:20:1:2"),
                                                           QStringLiteral("2:20:1:2")}));

        // The failed passes are not taken again for the same stamp; a sentinel shows the queue moved on.
        Queue::Target sentinel = target(QStringLiteral("sentinel"), {track(m_noise)});
        sentinel.haveFirst = true;
        // surround and silentAlbum keep stamp 20. The sentinel, queued after them, reports only
        // once the queue has gone past both.
        queue->enqueue(QStringLiteral("F"), {surround, silentAlbum, sentinel});
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("sentinel|")), 1, 60000);
        QCOMPARE(events->count(QStringLiteral("surround|")), 2);
        QCOMPARE(events->count(QStringLiteral("silent|")), 1);

        // A new stamp (the folder changed) measures them again.
        surround.stamp = silentAlbum.stamp = 68;
        // With stamp 68 the earlier failures no longer apply. silent reaches 2 reports and
        // surround 4, two more each time.
        queue->enqueue(QStringLiteral("F"), {surround, silentAlbum});
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("silent|")), 2, 60000);
        QCOMPARE(events->count(QStringLiteral("surround|")), 4);
        // A single row remains, now with stamp 68, because it shares its key with the old one.
        QCOMPARE(rows(QStringLiteral("surround")), QStringList{QStringLiteral("0:68:0:6")});
    }

    // An album of ten tracks of 2 s by their times: in the middle of the fourth, (0.5 + 3) / 10.
    void albumProgress()
    {
        auto events = std::make_shared<Events>();
        auto queue = makeQueue(m_db, events);
        // Each track's length is taken from its time, 2 s each, and not from the 4 s file. That is
        // why the middle of the fourth track comes out as 3.5 / 10 = 0.35.
        Queue::Target ten = target(QStringLiteral("ten"), {});
        for (int i = 0; i < 10; ++i)
            ten.tracks << track(m_noise, QStringLiteral("0:02"));
        ten.haveFirst = true;
        queue->enqueue(QStringLiteral("ten"), {ten});
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("ten|")), 1, 60000);
        std::lock_guard lock(events->mutex);
        bool sawFourth = false;
        for (const auto &[dir, fraction] : events->progress) {
            QVERIFY(fraction <= 0.999);
            // A 0.01 tolerance around 0.35, since progress is reported at intervals and never
            // exactly mid-track.
            sawFourth = sawFourth || std::abs(fraction - 0.35) < 0.01;
        }
        QVERIFY(sawFourth);
    }

    // clear while an album pass runs: the finished tracks' rows stay, no album row, not failed;
    // a focus change while a first song is measured: no row, not failed, changed called.
    void clearAndRefocus()
    {
        auto events = std::make_shared<Events>();
        QSemaphore held;
        QSemaphore go;
        std::atomic<bool> holdOnce{true};
        // With two equal tracks, a fraction above 0.5 falls inside the second track, so the first
        // track's row is already written. exchange(false) makes the hook block only once; without
        // it every later report would block too.
        events->onProgress = [&](const QString &dir, double fraction) {
            if (dir == u"album" && fraction > 0.5 && holdOnce.exchange(false)) {
                held.release();
                go.acquire();
            }
        };
        auto queue = makeQueue(m_db, events);
        Queue::Target album = target(QStringLiteral("album"),
                                     {track(m_long, QStringLiteral("0:20")), track(m_long, QStringLiteral("0:20"))});
        album.haveFirst = true;
        queue->enqueue(QStringLiteral("album"), {album});
        // Once held is acquired, the queue's thread is parked inside the progress callback.
        // clear() is called before go is released, so the pass sees it as soon as it resumes.
        QVERIFY(held.tryAcquire(1, 60000));
        queue->clear();
        go.release();
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("album|")), 1, 60000);
        // Only the finished first track (0) has a row. There is no album row (-1), and one report
        // was still made.
        QCOMPARE(rows(QStringLiteral("album")), QStringList{QStringLiteral("0:20:1:2")});

        // Not recorded as failed: the next enqueue takes it again and finishes it.
        queue->enqueue(QStringLiteral("album"), {album});
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("album|")), 2, 60000);
        // ORDER BY track puts the album row -1 first, which shows the second enqueue completed the
        // album.
        QCOMPARE(rows(QStringLiteral("album")).first(), QStringLiteral("-1:20:1:2"));

        // Another focus ends a first-song measurement: no row, changed, and taken again later.
        holdOnce = true;
        events->onProgress = [&](const QString &dir, double) {
            if (dir == u"first" && holdOnce.exchange(false)) {
                held.release();
                go.acquire();
            }
        };
        Queue::Target first = target(QStringLiteral("first"), {track(m_long, QStringLiteral("0:20"))});
        queue->enqueue(QStringLiteral("one"), {first});
        QVERIFY(held.tryAcquire(1, 60000));
        // A new focus with an empty list is what ends the first-song measurement in progress.
        queue->enqueue(QStringLiteral("two"), {});
        go.release();
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("first|")), 1, 60000);
        // The interrupted first song leaves no row, yet it was reported, as the count above shows.
        QVERIFY(rows(QStringLiteral("first")).isEmpty());
        // Not marked failed, so the same target under the new focus is measured and written.
        queue->enqueue(QStringLiteral("two"), {first});
        QTRY_VERIFY_WITH_TIMEOUT(rows(QStringLiteral("first")).contains(QStringLiteral("0:20:1:2")), 60000);
    }

    // A locked database: each attempt waits out the busy time-out, the next comes after the pause.
    void lockedWrites()
    {
        Queue::setTimingsForTest(10000, 200, 300, 0);
        // A second connection that takes SQLite's write lock with BEGIN IMMEDIATE below, so every
        // write the queue tries meets a busy database.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(m_db);
        QVERIFY(openDatabase(holder, 0));
        {
            QSqlQuery hold(holder);
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        std::atomic<int> failures{0};
        Queue::setWriteFailedHookForTest([&](int attempt) {
            failures = attempt;
            // The hook's attempt number ends at 2, and a row exists. So the write succeeded on the
            // attempt after the second failure, once the commit had released the lock.
            if (attempt == 2) {
                // The holder's connection lives on the test's thread.
                QMetaObject::invokeMethod(qApp, [&] { QSqlQuery(holder).exec(QStringLiteral("COMMIT")); },
                                          Qt::BlockingQueuedConnection);
            }
        });
        auto events = std::make_shared<Events>();
        auto queue = makeQueue(m_db, events);
        queue->enqueue(QStringLiteral("L"), {target(QStringLiteral("locked"), {track(m_noise)})});
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("locked|")), 1, 60000);
        QCOMPARE(failures.load(), 2);
        QCOMPARE(rows(QStringLiteral("locked")), QStringList{QStringLiteral("0:20:1:2")});

        // Held for good, and cancelled while the first attempt waits: no further attempt, warning.
        queue.reset();
        {
            QSqlQuery hold(holder);
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        failures = 0;
        std::atomic<int> calls{0};
        // Set before enqueue, because the hook dereferences raw on the queue's thread as soon as
        // the first write fails.
        Queue *raw = nullptr;
        Queue::setWriteFailedHookForTest([&](int attempt) {
            failures = attempt;
            ++calls;
            QMetaObject::invokeMethod(qApp, [&] { raw->clear(); }, Qt::BlockingQueuedConnection);
        });
        events = std::make_shared<Events>();
        queue = makeQueue(m_db, events);
        raw = queue.get();
        // The warning names the folder whose rows could not be written, here "gone".
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[loudness\\] could not write gone: ")));
        queue->enqueue(QStringLiteral("G"), {target(QStringLiteral("gone"), {track(m_noise)})});
        QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("gone|")), 1, 60000);
        // A single hook call shows that clear() stopped any further attempt after the first
        // failure.
        QCOMPARE(calls.load(), 1);
        queue.reset();
        // Rolling back releases the lock. The row check then confirms nothing for "gone" reached
        // the file.
        QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
        QVERIFY(rows(QStringLiteral("gone")).isEmpty());
        holder.close();
        // Clearing the last handle first matters, because Qt's removeDatabase expects no
        // QSqlDatabase copies of that connection to remain.
        holder = {};
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }

    // The destructor returns while a read is stuck; the thread ends later on its own, calling nothing.
    void destructorDoesNotWaitForAStuckRead()
    {
        // A short first timing, so the queue's destructor gives up quickly instead of waiting the
        // usual 10000 for the stuck thread.
        Queue::setTimingsForTest(300, 1000, libraryBusyTimeoutMs, 0);
        const QByteArray fifo = m_dir.filePath(QStringLiteral("stuck.flac")).toLocal8Bit();
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        QFile source(m_noise);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray header = source.read(4096);
        std::atomic<bool> opened{false};
        QSemaphore release;
        // Opening for writing blocks until the queue opens the FIFO for reading. The writer then
        // sends a real FLAC header, so decoding starts and waits for bytes that only arrive after
        // release.
        std::thread writer([&] {
            const int fd = ::open(fifo.constData(), O_WRONLY);
            opened = true;
            if (fd >= 0) {
                [[maybe_unused]] const auto written = ::write(fd, header.constData(), size_t(header.size()));
                release.acquire();
                ::close(fd);
            }
        });
        auto events = std::make_shared<Events>();
        auto queue = makeQueue(m_db, events);
        queue->enqueue(QStringLiteral("S"), {target(QStringLiteral("stuck"), {track(QString::fromLocal8Bit(fifo))})});
        // opened becomes true only once a reader has attached, so the queue's read is now stuck on
        // the FIFO.
        QTRY_VERIFY_WITH_TIMEOUT(opened.load(), 60000);
        QTest::ignoreMessage(QtWarningMsg, "[loudness] the measurement did not stop in time; it ends on its own");
        queue.reset(); // returns after the bound
        // Letting the writer close the FIFO gives the reader end-of-file, so the queue's thread
        // can finish after the queue object is gone.
        release.release();
        writer.join();
        const auto loudConnections = [&] {
            // A reader that opens the FIFO again waits for a writer: give it one that ends at once.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            // Connection names starting with "quenlet_loud_" remain until the queue's thread has
            // finished. Their absence shows the thread has ended.
            for (const QString &name : QSqlDatabase::connectionNames())
                if (name.startsWith(u"quenlet_loud_"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!loudConnections(), 60000);
        // No report reached the callbacks after the queue was destroyed.
        QCOMPARE(events->total(), 0);
    }

    void stampWraps_data()
    {
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<qint64>("stamp");
        // The expected stamps fit mtime × 16 + 4 in wrapping 64-bit arithmetic. For example
        // 1700000000000 × 16 + 4 = 27200000000004. The largest value times 16 wraps to −16, giving
        // −12, and the smallest wraps to 0, giving 4.
        QTest::newRow("ordinary") << qint64(1700000000000) << qint64(27200000000004);
        QTest::newRow("zero") << qint64(0) << qint64(4);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << qint64(-12);
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << qint64(4);
    }
    void stampWraps()
    {
        QFETCH(qint64, mtime);
        QFETCH(qint64, stamp);
        QCOMPARE(quenlet::loud::loudnessStamp(mtime), stamp);
    }

    void trackLengths_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<double>("seconds");
        // 3:25 gives 3 × 60 + 25 = 205 and 1:02:03 gives 3600 + 2 × 60 + 3 = 3723. Empty, zero and
        // unparsable times all come out as 1 second, never 0.
        QTest::newRow("m:ss") << QStringLiteral("3:25") << 205.0;
        QTest::newRow("h:mm:ss") << QStringLiteral("1:02:03") << 3723.0;
        QTest::newRow("empty") << QString() << 1.0;
        QTest::newRow("zero") << QStringLiteral("0:00") << 1.0;
        QTest::newRow("garbage") << QStringLiteral("a:b") << 1.0;
    }
    void trackLengths()
    {
        QFETCH(QString, time);
        QFETCH(double, seconds);
        QCOMPARE(Queue::trackSeconds({{QStringLiteral("time"), time}}), seconds);
    }
};

QTEST_GUILESS_MAIN(TestLoudnessQueue)
#include "tst_loudnessqueue.moc"
