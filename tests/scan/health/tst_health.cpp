/*
 * Tests the music health check, first through pure helpers in quenlet::health and then end to end
 * through Library::checkMusicHealth on a library over a fresh home. Damage is made by spoil, which
 * zeroes the middle of an audio file while keeping its size. runCheck starts a check and polls
 * healthRunning until it ends. Findings are then read through the library's accessors and the
 * nah_track and health tables.
 */
#include "scan/health/health.h"

#include "tests/scan/scanfixture.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

class TestHealth : public QObject
{
    Q_OBJECT

private:
    store::Home m_home;
    std::unique_ptr<Library> m_lib;
    Scanner &scan() { return scanfix::scannerOf(*m_lib); }
    QString music(const QString &rel) const { return m_home.music() + u"/"_s + rel; }

    // Gives an invalid QVariant when the query fails or finds no row, which reads as 0 through
    // toInt.
    QVariant value(const QString &sql)
    {
        QSqlQuery q(store::mainDbForTest());
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    void runCheck()
    {
        QSignalSpy changed(m_lib.get(), &Library::healthChanged);
        m_lib->checkMusicHealth();
        QVERIFY(m_lib->healthRunning());
        // The check runs off this thread, so it is polled for up to 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->healthRunning(), 60000);
    }
    // For a 1,000,000-byte file this zeroes bytes 300,000 to 699,999, leaving head, tail and size
    // intact.
    static void spoil(const QString &file)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        f.seek(size * 3 / 10);
        f.write(QByteArray(size * 4 / 10, '\0'));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_lib = scanfix::libraryWithScan(m_home.music());
    }
    void cleanupTestCase() { m_lib.reset(); }

    void pureParts()
    {
        // Only colon forms parse: 1:02:03 is 3600 + 120 + 3 = 3723 seconds, and a bare 240 gives
        // 0.
        QCOMPARE(quenlet::health::trackSeconds(u"4:00"_s), 240);
        QCOMPARE(quenlet::health::trackSeconds(u"1:02:03"_s), 3723);
        QCOMPARE(quenlet::health::trackSeconds(u"240"_s), 0);
        QCOMPARE(quenlet::health::bitrateFloor(u"flac"_s), 250);
        // A floor of 0 means the format gets no bitrate test.
        QCOMPARE(quenlet::health::bitrateFloor(u"wav"_s), 0);
        // Four minutes in a megabyte is about 33 kbit/s: too little for MP3, no test for WAV.
        QVERIFY(scanfix::writeFile(music(u"starved/a.mp3"_s), 1000000));
        QVERIFY(scanfix::writeFile(music(u"starved/a.wav"_s), 1000000));
        const QVariantMap mp3{{u"path"_s, music(u"starved/a.mp3"_s)}, {u"time"_s, u"4:00"_s}};
        const QVariantMap wav{{u"path"_s, music(u"starved/a.wav"_s)}, {u"time"_s, u"4:00"_s}};
        QCOMPARE(quenlet::health::findStarvedFile({mp3}), music(u"starved/a.mp3"_s));
        QCOMPARE(quenlet::health::findStarvedFile({wav}), QString());
        // The same file listed twice gives a signature starting with 1, then the file's
        // 1000000-byte size.
        QVERIFY(quenlet::health::tracklistSignature({mp3, mp3}).startsWith(u"1|1000000|"_s));
        // A track whose file does not exist gives an empty signature.
        QCOMPARE(quenlet::health::tracklistSignature({QVariantMap{{u"path"_s, music(u"none.flac"_s)}}}), QString());
    }

    // Two discs with a damaged file of the same name each: both are marked and stay apart.
    void damagedFilesOfTwoDiscs()
    {
        // Both discs hold a damaged file named 01.flac, so rows must be kept apart by their path
        // under the record.
        for (const QString &disc : {u"CD1"_s, u"CD2"_s}) {
            const QString file = music(u"Set/"_s + disc + u"/01.flac"_s);
            QCOMPARE(scanfix::makeAudio(file, u"anoisesrc=d=12:c=white:a=0.5"_s), QString());
            spoil(file);
        }
        const QVariantList tracks{store::track(u"a"_s, music(u"Set/CD1/01.flac"_s)),
                                  store::track(u"b"_s, music(u"Set/CD2/01.flac"_s))};
        store::addAlbum({u"@1/Set"_s, u"Set"_s, u"Band"_s, tracks});
        runCheck();
        // One record is found, with two nah_track rows stored relative to the record folder, such
        // as CD2/01.flac.
        QCOMPARE(m_lib->healthFound(), 1);
        QCOMPARE(value(u"SELECT COUNT(*) FROM nah_track WHERE dir='@1/Set'"_s).toInt(), 2);
        QCOMPARE(value(u"SELECT COUNT(*) FROM nah_track WHERE file='CD2/01.flac'"_s).toInt(), 1);
        QCOMPARE(m_lib->notAllHereFiles(u"@1/Set"_s).first(), u"01.flac"_s);
        QVERIFY(m_lib->notAllHere(u"@1/Set"_s));
        QCOMPARE(m_lib->healthNote(), u"1 record is not all here. It is marked, and named in this list."_s);

        // Nothing changed: the second run only signs the record again and writes no health row.
        const qint64 checkedAt = value(u"SELECT checked_at FROM health WHERE dir='@1/Set'"_s).toLongLong();
        QVERIFY(checkedAt > 0);
        // checked_at is set to 1 so that a rewrite of the health row would show.
        QSqlQuery(store::mainDbForTest()).exec(u"UPDATE health SET checked_at=1 WHERE dir='@1/Set'"_s);
        runCheck();
        QCOMPARE(value(u"SELECT checked_at FROM health WHERE dir='@1/Set'"_s).toLongLong(), 1);

        // The files replaced by whole ones: the mark goes.
        for (const QString &disc : {u"CD1"_s, u"CD2"_s})
            QCOMPARE(scanfix::makeAudio(music(u"Set/"_s + disc + u"/01.flac"_s), u"sine=d=3"_s), QString());
        // With whole files back, the next check clears the mark and the note.
        runCheck();
        QVERIFY(!m_lib->notAllHere(u"@1/Set"_s));
        QCOMPARE(m_lib->healthNote(), u"Every record played through. Nothing is missing."_s);
    }

    void refusedThread()
    {
        scan().setThreadStarter([](int, std::function<void()>) { return false; });
        QSignalSpy changed(m_lib.get(), &Library::healthChanged);
        QTest::ignoreMessage(QtWarningMsg, "[not-all-here] the health check's thread could not start");
        m_lib->checkMusicHealth();
        QVERIFY(!m_lib->healthRunning());
        // The refused start still emits healthChanged twice and leaves nothing running.
        QCOMPARE(changed.size(), 2);
        scan().setThreadStarter({});
    }

    void localMusic()
    {
        QVERIFY(m_lib->musicIsLocal());
    }
};

QTEST_GUILESS_MAIN(TestHealth)
#include "tst_health.moc"
