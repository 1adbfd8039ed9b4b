// Not-all-here marks over a real library: marking, clearing and re-checking on a connection, the
// list of damaged files, the playback engine's complaints checked on their own thread, a file
// played to its end, and the listener's word.

#include "tests/library/storefixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fixture::run;
using fixture::value;
using store::addAlbum;
using store::testDb;
using store::track;

namespace {

// Converts UTF-8 literals, such as the reasons with em dashes and guillemets, to QString.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A PCM WAVE file of `samples` 16-bit mono samples whose RIFF size claims `missing` bytes more.
void writeWave(const QString &path, int samples, int missing = 0)
{
    // Each 16-bit mono sample takes two bytes, so 800 samples give 1600 data bytes, which is 0.1 s
    // at the rate written below.
    const quint32 data = quint32(samples) * 2;
    QByteArray b;
    auto u32 = [&b](quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&b](quint16 v) {
        b.append(char(v & 0xff));
        b.append(char(v >> 8));
    };
    b.append("RIFF");
    // The RIFF size counts everything after its own field: 36 header bytes plus the data. With 800
    // samples and missing 1000 it claims 2636 bytes where only 1636 follow.
    u32(36 + data + quint32(missing));
    b.append("WAVEfmt ");
    // The fmt chunk per the WAVE layout: 16 bytes long, PCM format 1, one channel, 8000 samples
    // per second, 16000 bytes per second, 2-byte frames, 16 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    b.append("data");
    // The data chunk size also carries the missing bytes, so both sizes in the header promise more
    // than the file holds.
    u32(data + quint32(missing));
    b.append(QByteArray(int(data), '\0'));
    // Creates the record folder first, because the file may be the first one written there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(b);
}

} // namespace

class TestNotAllHere : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // The record's library key. "@1" is the anchor whose path is the music folder (see setAnchors
    // in recheckAtScan), so this key matches the folder `file()` builds.
    const QString m_album = QStringLiteral("@1/Band/Record");

    QString file(const char *name) const
    {
        return m_home->music() + QStringLiteral("/Band/Record/") + QString::fromUtf8(name);
    }

    // Every test that calls this builds its own library with two complete 800-sample files, so
    // marks from one test do not carry into the next.
    std::unique_ptr<Library> recordLibrary()
    {
        store::prepareLibrary(m_home->music());
        writeWave(file("01.wav"), 800);
        writeWave(file("02.wav"), 800);
        addAlbum({m_album, s("Record"), s("Band"), {track(s("One"), file("01.wav")), track(s("Two"), file("02.wav"))}});
        return store::openedLibrary();
    }

    // Writes the mark through the test connection, as the scan and checks would.
    void mark(Library &lib, const char *name, const char *why)
    {
        lib.markNotAllHere(testDb(), m_album, file(name), s(why));
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        // Closes the shared test connection after every test function, so the next test opens a
        // new one over its own library.
        store::closeTestDb();
    }

    void markAndClear()
    {
        auto lib = recordLibrary();
        QSignalSpy ticks(lib.get(), &Library::markTickChanged);
        QSignalSpy shelves(lib.get(), &Library::shelvesChanged);
        QTest::ignoreMessage(QtInfoMsg, "[not-all-here] @1/Band/Record — clicks at 0:02 (02.wav)");
        mark(*lib, "02.wav", "clicks at 0:02");
        QCOMPARE(ticks.size(), 0); // the tick reaches the window queued
        // Waits until the queued tick arrives.
        QVERIFY(ticks.wait(2000));
        QCOMPARE(lib->markTick(), 1);
        const QFileInfo info(file("02.wav"));
        // The mark row holds the file's key path, its size, its modification time in seconds since
        // the epoch and the reason. Joining them with "|" lets one query check all four.
        QCOMPARE(value(testDb(), s("SELECT nah_file||'|'||nah_size||'|'||nah_mtime||'|'||nah_why FROM enrich_album "
                                   "WHERE dir=? AND not_all_here IS NOT NULL"),
                       {m_album})
                     .toString(),
                 s("@1/Band/Record/02.wav|%1|%2|clicks at 0:02").arg(info.size()).arg(info.lastModified().toSecsSinceEpoch()));
        QVERIFY(lib->notAllHere(m_album));
        QCOMPARE(lib->notAllHereFile(m_album), s("02.wav"));
        QCOMPARE(lib->notAllHereFiles(m_album), QStringList{s("02.wav")}); // no list: the mark's own file
        QCOMPARE(lib->albumByDir(m_album).value(s("nahClicks")), QVariant(true));

        // Stores the list of damaged files with a reason for each. An empty reason is left out of
        // notAllHereWhys, as the next lines show.
        QVERIFY(lib->writeNotAllHereTracks(testDb(), m_album, {file("01.wav"), file("02.wav")},
                                           {{file("01.wav"), s("it stops early")}, {file("02.wav"), QString()}}));
        QCOMPARE(lib->notAllHereFiles(m_album), (QStringList{s("01.wav"), s("02.wav")}));
        QCOMPARE(lib->notAllHereWhys(m_album), (QVariantMap{{s("01.wav"), s("it stops early")}}));

        QTest::ignoreMessage(QtInfoMsg, "[not-all-here] @1/Band/Record — clear: the listener says it is fine");
        // Clearing logs the reason, and shelvesChanged arrives later, so it is awaited with QTRY.
        QVERIFY(lib->clearNotAllHere(testDb(), m_album, s("the listener says it is fine")));
        QTRY_COMPARE_WITH_TIMEOUT(shelves.size(), 1, 2000);
        QVERIFY(!lib->notAllHere(m_album));
        QCOMPARE(lib->notAllHereFiles(m_album), QStringList());
        // Clearing sets all four mark columns back to NULL, not just the flag.
        QCOMPARE(value(testDb(), s("SELECT COUNT(*) FROM enrich_album WHERE dir=? AND (nah_file IS NOT NULL OR nah_size "
                                   "IS NOT NULL OR nah_mtime IS NOT NULL OR nah_why IS NOT NULL)"),
                       {m_album}),
                 QVariant(0));
        // An empty key yields empty results rather than matching any record.
        QCOMPARE(lib->notAllHereFiles(QString()), QStringList());
        QCOMPARE(lib->notAllHereWhys(QString()), QVariantMap());
    }

    void recheckAtScan_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("mbStatusAfter");
        QTest::addColumn<int>("mtimeAfter");
        // Columns: how the marked file changes, whether the mark survives, mb_status afterwards
        // and the album's stored mtime afterwards. The mtime stays 1 unless the file was replaced,
        // when it becomes -1.
        QTest::addRow("unchanged") << "none" << true << "MB_NOMATCH" << 1;
        QTest::addRow("gone") << "remove" << false << "MB_NOMATCH" << 1;
        // A replacement clears MB_NOMATCH to NULL, but an MB_OK status from earlier is kept.
        QTest::addRow("replaced by a good copy") << "replace" << false << "" << -1;
        QTest::addRow("replaced, identified before") << "replace-ok" << false << "MB_OK" << -1;
        // The file is gone, but its key no longer reaches it, so the mark is kept rather than
        // judged.
        QTest::addRow("drive not at its place") << "away" << true << "MB_NOMATCH" << 1;
    }

    void recheckAtScan()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        QFETCH(QString, mbStatusAfter);
        QFETCH(int, mtimeAfter);
        auto lib = recordLibrary();
        mark(*lib, "02.wav", "it is 10 bytes short of what its own header says");
        // run returns an empty string on success, so comparing with QString() asserts that the
        // update worked.
        QCOMPARE(run(testDb(), s("UPDATE enrich_album SET mb_status=?, mbid='x' WHERE dir=?"),
                     {change == s("replace-ok") ? s("MB_OK") : s("MB_NOMATCH"), m_album}),
                 QString());
        if (change == s("remove"))
            QVERIFY(QFile::remove(file("02.wav")));
        if (change.startsWith(s("replace")))
            writeWave(file("02.wav"), 900);
        if (change == s("away")) {
            QVERIFY(QFile::remove(file("02.wav")));
            // Another drive is mounted inside the place: the record's key no longer reaches its file.
            quenlet::libint::setAnchors({{1, QString(), QString(), m_home->music()},
                                         {2, s("other"), QString(), m_home->music() + s("/Band")}});
        }
        QVERIFY(lib->recheckNotAllHere(testDb(), m_album));
        // Reloads the anchors from the database, undoing the in-memory anchors that the "away" row
        // set.
        quenlet::libint::loadAnchors(testDb());
        QCOMPARE(lib->notAllHere(m_album), kept);
        QCOMPARE(value(testDb(), s("SELECT coalesce(mb_status,'') FROM enrich_album WHERE dir=?"), {m_album}).toString(),
                 mbStatusAfter);
        QCOMPARE(value(testDb(), s("SELECT mtime FROM albums WHERE dir=?"), {m_album}).toInt(), mtimeAfter);
        // A record without a mark needs nothing.
        QVERIFY(lib->recheckNotAllHere(testDb(), s("@1/none")));
    }

    void wholeAgain()
    {
        auto lib = recordLibrary();
        lib->clearNotAllHereIfWhole(testDb(), m_album); // no mark: nothing
        QVERIFY(!lib->notAllHere(m_album));
        mark(*lib, "01.wav", "it stops early");
        QTest::ignoreMessage(QtInfoMsg, "[not-all-here] @1/Band/Record — clear: it plays through now");
        // Both files are complete waves, so the mark is cleared and the reason is logged.
        lib->clearNotAllHereIfWhole(testDb(), m_album);
        QVERIFY(!lib->notAllHere(m_album));
    }

    void listWriteGivesUpAfterThreeTries()
    {
        auto lib = recordLibrary();
        // This first write succeeds, so nah_track holds 01.wav before the lock is taken.
        QVERIFY(lib->writeNotAllHereTracks(testDb(), m_album, {file("01.wav")}, {}));
        // The writer's connection gives up at once while another holds the write lock.
        QSqlDatabase impatient = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("impatient"));
        impatient.setDatabaseName(libraryDbPath());
        // The 0 is the busy timeout, so every try fails as soon as it meets the lock.
        QVERIFY(openDatabase(impatient, 0));
        QSqlQuery hold(testDb());
        // BEGIN IMMEDIATE takes the write lock on the test connection and keeps it until the
        // ROLLBACK.
        QVERIFY(hold.exec(s("BEGIN IMMEDIATE")));
        QElapsedTimer timer;
        timer.start();
        // The write fails after three tries and returns false.
        QVERIFY(!lib->writeNotAllHereTracks(impatient, m_album, {file("02.wav")}, {}));
        QVERIFY(timer.elapsed() >= 1200); // 400 ms and 800 ms between the tries
        QVERIFY(hold.exec(s("ROLLBACK")));
        impatient.close();
        impatient = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("impatient"));
        // The failed write left the earlier list untouched.
        QCOMPARE(fixture::column(testDb(), s("SELECT file FROM nah_track WHERE dir=?"), {m_album}),
                 QStringList{s("01.wav")});
    }

    // A file belongs to the deepest registered record above it. A file in an unregistered CD1
    // folder still belongs to @1/Box, and @1/Both/CD2 wins over its parent. A path outside every
    // record or anchor, or an empty one, gives an empty key.
    void recordOfAFile()
    {
        store::prepareLibrary(m_home->music());
        addAlbum({s("@1/Box"), s("Box"), s("B"), {}});
        addAlbum({s("@1/Both"), s("Both"), s("B"), {}});
        addAlbum({s("@1/Both/CD2"), s("Both 2"), s("B"), {}});
        auto lib = store::openedLibrary();
        QCOMPARE(lib->albumOfFile(m_home->music() + s("/Box/CD1/01.flac")), s("@1/Box"));
        QCOMPARE(lib->albumOfFile(m_home->music() + s("/Box/01.flac")), s("@1/Box"));
        QCOMPARE(lib->albumOfFile(m_home->music() + s("/Both/CD2/01.flac")), s("@1/Both/CD2"));
        QCOMPARE(lib->albumOfFile(m_home->music() + s("/Other/01.flac")), QString());
        QCOMPARE(lib->albumOfFile(s("/nowhere/at/all.flac")), QString());
        QCOMPARE(lib->albumOfFile(QString()), QString());
    }

    void blamedFileIsCheckedFirst_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("why");
        // 03.wav is written with 1000 missing bytes, 09.wav does not exist and 01.wav is complete.
        // Only the first row expects a mark, and its reason quotes the shortfall.
        QTest::addRow("damaged") << "03.wav" << true << "it is 1000 bytes short of what its own header says";
        QTest::addRow("missing") << "09.wav" << false << "";
        QTest::addRow("plays fine") << "01.wav" << false << "";
    }

    void blamedFileIsCheckedFirst()
    {
        QFETCH(QString, name);
        QFETCH(bool, marked);
        QFETCH(QString, why);
        auto lib = recordLibrary();
        writeWave(file("03.wav"), 800, 1000);
        QSignalSpy shelves(lib.get(), &Library::shelvesChanged);
        // fileBlamed starts a check in the background, so blameChecking is true right away and the
        // result is awaited.
        lib->fileBlamed(file(name.toUtf8().constData()), s("the music inside it is broken"));
        QVERIFY(lib->blameChecking());
        QTRY_VERIFY_WITH_TIMEOUT(!lib->blameChecking(), 10000);
        if (marked)
            QTRY_COMPARE_WITH_TIMEOUT(shelves.size(), 1, 2000);
        QCoreApplication::processEvents();
        QCOMPARE(lib->notAllHere(m_album), marked);
        if (marked) {
            QCOMPARE(lib->albumByDir(m_album).value(s("notAllHereWhy")).toString(), why);
            QCOMPARE(lib->notAllHereFile(m_album), name);
        }
        // The check's own connection under that name must be removed once the check ends.
        QVERIFY(!QSqlDatabase::contains(s("quenlet_blame")));
    }

    void listenerSaidFine()
    {
        auto lib = recordLibrary();
        writeWave(file("03.wav"), 800, 1000);
        mark(*lib, "03.wav", "it stops early");
        // Saying the record is fine removes the mark and stores all_here=1 in the record-wide
        // override row, track_index -1.
        QVERIFY(lib->setAllHere(m_album, true));
        QVERIFY(!lib->notAllHere(m_album));
        QCOMPARE(value(testDb(), s("SELECT all_here FROM overrides WHERE dir=? AND track_index=-1"), {m_album}),
                 QVariant(1));
        // Later complaints about the record start no check at all.
        lib->fileBlamed(file("03.wav"), s("broken"));
        // With that override set, a complaint starts no check at all.
        QVERIFY(!lib->blameChecking());

        QVERIFY(lib->setAllHere(m_album, false));
        QCOMPARE(value(testDb(), s("SELECT all_here FROM overrides WHERE dir=? AND track_index=-1"), {m_album}),
                 QVariant(0));
        mark(*lib, "03.wav", "it stops early");
        const int before = lib->markTick();
        QSignalSpy shelves(lib.get(), &Library::shelvesChanged);
        // Repeating "not fine" writes again and still bumps the tick and emits shelvesChanged at
        // once.
        QVERIFY(lib->setAllHere(m_album, false));
        QCOMPARE(lib->markTick(), before + 1); // at once, not queued
        QCOMPARE(shelves.size(), 1);
        QVERIFY(lib->notAllHere(m_album)); // "not fine" leaves the mark where it is
    }

    void setAllHereRefusedWhenBusy()
    {
        auto lib = recordLibrary();
        QSqlQuery hold(testDb());
        // With a zero busy timeout on the holder and 50 ms on the main connection, setAllHere
        // meets the lock and gives up quickly.
        QCOMPARE(run(testDb(), s("PRAGMA busy_timeout=0")), QString());
        {
            QSqlQuery q(store::mainDbForTest());
            QVERIFY(q.exec(s("PRAGMA busy_timeout=50")));
        }
        QVERIFY(hold.exec(s("BEGIN IMMEDIATE")));
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        // A refused save logs a warning and emits saveFailed with a message for the listener
        // naming the action.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] NOT SAVED: «This record is fine» — ")));
        QVERIFY(!lib->setAllHere(m_album, true));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(),
                 s("Not saved: «This record is fine». The library was busy. Please try again in a moment."));
        QVERIFY(hold.exec(s("ROLLBACK")));
    }

    void secondComplaintWhileCheckingIsDropped()
    {
        auto lib = recordLibrary();
        const QString pipe = file("04.wav");
        // Creates a named pipe where 04.wav would be. A reader opening it blocks until a writer
        // appears, so the check stays busy.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        writeWave(file("03.wav"), 800, 1000);
        QSignalSpy ticks(lib.get(), &Library::markTickChanged);
        // The check of the pipe waits until something is written into it.
        lib->fileBlamed(pipe, s("broken"));
        QVERIFY(lib->blameChecking());
        lib->fileBlamed(file("03.wav"), s("broken")); // dropped: a check runs
        // Opening for writing succeeds once the check has the pipe open for reading.
        int fd = -1;
        // A non-blocking open for writing fails until a reader has the pipe open, so polling the
        // open shows when the check has started reading.
        QVERIFY(QTest::qWaitFor(
            [&fd, &pipe] { return (fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK)) >= 0; },
            10000));
        // Only a short header is written, far less than its size field promises, and closing the
        // writer ends the check's read.
        const QByteArray header("RIFF\xe8\x03\x00\x00WAVE", 12);
        QCOMPARE(::write(fd, header.constData(), size_t(header.size())), ssize_t(header.size()));
        ::close(fd);
        QTRY_VERIFY_WITH_TIMEOUT(!lib->blameChecking(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 1, 2000);
        // The mark names 04.wav, not 03.wav, because the complaint about 03.wav came while a check
        // was running.
        QCOMPARE(lib->notAllHereFile(m_album), s("04.wav"));
        QCOMPARE(lib->albumByDir(m_album).value(s("notAllHereWhy")).toString(),
                 s("it is 1008 bytes short of what its own header says"));
        QCoreApplication::processEvents();
        QCOMPARE(lib->markTick(), 1); // one mark: the second complaint started nothing
    }

    void playedToTheEnd()
    {
        auto lib = recordLibrary();
        mark(*lib, "02.wav", "it stops early");
        lib->filePlayedOut(file("01.wav"), 100, 100); // another file of the record
        QVERIFY(lib->notAllHere(m_album));
        // 94 of 100 seconds is not enough and 95 is, so the cut lies between the two.
        lib->filePlayedOut(file("02.wav"), 94, 100); // not far enough
        QVERIFY(lib->notAllHere(m_album));
        QTest::ignoreMessage(QtInfoMsg, "[not-all-here] @1/Band/Record — clear: it played to the end");
        lib->filePlayedOut(file("02.wav"), 95, 100);
        QVERIFY(!lib->notAllHere(m_album));

        mark(*lib, "02.wav", "it stops early");
        lib->filePlayedOut(file("02.wav"), 3, 0); // no declared length counts as played through
        QVERIFY(!lib->notAllHere(m_album));
    }
};

// QTEST_GUILESS_MAIN supplies the event loop that the queued ticks and the background checks need.
QTEST_GUILESS_MAIN(TestNotAllHere)
#include "tst_notallhere.moc"
