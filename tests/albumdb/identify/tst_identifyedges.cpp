// The identification run's edge rows on a real library file and a generated album database: the
// listener's own choices, a verdict the listener's choice refuses, credits that name nobody, a stop
// half-way, a batch that cannot be written, folders still being written or long damaged; then the
// album database's index readiness and the box-set retry.

#include "identfixture.h"

#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "tests/albumdb/albumdbfixture.h"
#include "tests/library/storefixture.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Same gid scheme as in the ladder test: the id zero-padded to 12 digits as the last group, with
// albums at id + 500000.
QString gidOf(qint64 id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Each length is written as two bytes, low byte first, in an SQL blob literal; 95 gives "5f00".
QString hexOf(const QList<int> &lengths)
{
    QString hex;
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

// A release of its own album with its track lengths and numbered titles.
QStringList releaseRows(qint64 id, const QString &artist, const QString &title, const QList<int> &lengths,
                        const QString &discs = {})
{
    // Track titles are the release title plus the number, so "Marrowlight 1" to "Marrowlight 10".
    QStringList titles;
    for (int i = 1; i <= lengths.size(); ++i)
        titles << u"%1 %2"_s.arg(title).arg(i);
    int total = 0;
    for (int s : lengths)
        total += s;
    // Artist and title go straight into quoted SQL without quote doubling, so they must not
    // contain a single quote.
    return {u"insert into album(id, gid, title, artist, type, first_year, stypes) values (%1, %2, '%3', '%4', 1, "
            u"2001, 0)"_s.arg(id).arg(quenlet::testing::gidLiteral(gidOf(id + 500000)), title, artist),
            u"insert into release(id, gid, album, artist, title, ntracks, date, art, status, formats, dur) values "
            u"(%1, %2, %1, '%3', '%4', %5, '2001-05-01', 0, 1, '', %6)"_s.arg(id)
                .arg(quenlet::testing::gidLiteral(gidOf(id)), artist, title)
                .arg(lengths.size())
                .arg(total),
            u"insert into tracklist(id, secs, discs, titles) values (%1, %2, '%3', '%4')"_s.arg(id).arg(
                hexOf(lengths), discs.isEmpty() ? QString::number(lengths.size()) : discs,
                titles.join(quenlet::testing::titleSeparator))};
}

// Lengths of 910001, the release the matcher should name by lengths alone.
const QList<int> sureLengths{95, 402, 188, 275, 333, 141, 367, 222, 451, 309};
// Lengths of 910002, the edition the listener picks in listenerChoices and in the trigger of
// refusedVerdictAndNamelessCredits.
const QList<int> chosenLengths{121, 344, 207, 289, 176, 398, 233, 312, 265, 187};
// Lengths of the box 910003, split 5,5,5 into three media.
const QList<int> box{211, 187, 263, 199, 241, 176, 228, 254, 193, 217, 269, 182, 238, 206, 251};
// MBID of Vardell Oakes (990001), the only person expected on the third batch album.
const QString performerGid = u"11111111-2222-4333-8444-555555555555"_s;
// MBID given to the "[unknown]" artist 990002, which must not be stored as a person even though it
// has one.
const QString unknownGid = u"11111111-2222-4333-8444-000000000000"_s;
// MBID of Ismay Corrow (990004), credited on 910002 and stored when that edition is chosen.
const QString otherPerformerGid = u"11111111-2222-4333-8444-666666666666"_s;

// The sure release carries a real performer, "[unknown]" with an MBID and someone without one.
QStringList fixtureRows()
{
    // Credits put three artists on 910001, one with a real MBID, "[unknown]" with an MBID, and one
    // with a NULL gid, and one artist on 910002, all under role 9901.
    QStringList rows;
    rows << releaseRows(910001, u"Vardell Oakes"_s, u"Marrowlight"_s, sureLengths)
         << releaseRows(910002, u"Ismay Corrow"_s, u"Tidewrack Hours"_s, chosenLengths)
         << releaseRows(910003, u"Merrow Tandis"_s, u"Halvoric Chronicles"_s, box, u"5,5,5"_s)
         << u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (910003, 910003, 1, 0, 5, 1), "
            u"(910003, 910003, 2, 0, 5, 2), (910003, 910003, 3, 0, 5, 3)"_s
         << u"insert into role(id, name) values (9901, 'performer')"_s
         << u"insert into artist(id, gid, name, life_begin, life_end) values (990001, %1, 'Vardell Oakes', NULL, NULL), "
            u"(990002, %2, '[unknown]', NULL, NULL), (990003, NULL, 'Nobody Known', NULL, NULL), "
            u"(990004, %3, 'Ismay Corrow', NULL, NULL)"_s.arg(quenlet::testing::gidLiteral(performerGid),
                                                              quenlet::testing::gidLiteral(unknownGid),
                                                              quenlet::testing::gidLiteral(otherPerformerGid))
         << u"insert into credit(release, artist, role) values (910001, 990001, 9901), (910001, 990002, 9901), "
            u"(910001, 990003, 9901), (910002, 990004, 9901)"_s;
    return rows;
}

// Formats seconds as m:ss, so 95 gives "1:35" and 402 gives "6:42".
QString timeOf(int seconds)
{
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QSqlDatabase mainDb()
{
    return store::mainDbForTest();
}

// Gives an invalid QVariant when the query fails or finds no row, so isNull() covers a missing row
// as well as a NULL column.
QVariant valueOf(const QString &sql, const QVariantList &binds = {})
{
    QSqlQuery q(mainDb());
    q.prepare(sql);
    for (const QVariant &v : binds)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return {};
    return q.value(0);
}

bool exec(const QString &sql)
{
    QSqlQuery q(mainDb());
    return q.exec(sql);
}

// Sets the modification time of each plain file directly in the folder back by the given number of
// days; it stops and returns false at the first file it cannot open or touch, and returns true for
// an empty folder.
bool setAge(const QString &folder, int days)
{
    const QDateTime when = QDateTime::currentDateTime().addDays(-days);
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(info.absoluteFilePath());
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(when, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

// A WAV whose header promises more than the file holds and whose second half is silence: the probe
// takes it for a file cut short, and the check finds it broken.
QString writeCutWav(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const qint32 dataBytes = 96000;
    QByteArray wav;
    auto le32 = [&wav](qint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto le16 = [&wav](qint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    wav.append("RIFF");
    le32(36 + dataBytes);
    wav.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(1);
    le32(8000);
    le32(16000);
    le16(2);
    le16(16);
    wav.append("data");
    le32(dataBytes);
    const int kept = dataBytes * 3 / 4;
    for (int i = 0; i < kept / 2; ++i) {
        const qint16 sample = i < kept / 8 ? qint16((i % 40) * 500 - 10000) : 0;
        le16(sample);
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(wav) != wav.size())
        return u"could not write "_s + path;
    return {};
}

} // namespace

class TestIdentifyEdges : public QObject
{
    Q_OBJECT

    store::Home m_home;
    // Created in initTestCase and reset in cleanupTestCase, so it is gone before m_home.
    std::unique_ptr<Library> m_lib;
    QString m_ready; // an album database with every index built

    QString music(const QString &rel) const { return m_home.music() + u"/"_s + rel; }
    // The key used for enrich_album.dir, listener_version.dir and album_person.dir in these cases.
    static QString key(const QString &rel) { return u"@1/"_s + rel; }

    // An album row under @1 with the given track lengths (none: no usable times).
    void addAlbum(const QString &rel, const QString &title, const QString &artist, const QList<int> &lengths)
    {
        store::Album album;
        album.dir = key(rel);
        album.title = title;
        album.artist = artist;
        // Always at least one track, so an album with no lengths still has a row and a file name;
        // the files themselves are never created here.
        for (int i = 0; i < std::max<qsizetype>(1, lengths.size()); ++i) {
            QVariantMap t = store::track(u"Track %1"_s.arg(i + 1), music(rel + u"/%1.flac"_s.arg(i + 1)));
            // An empty time leaves the track with no usable length, so such albums can only be
            // found by name.
            t.insert(u"time"_s, lengths.isEmpty() ? u""_s : timeOf(lengths.at(i)));
            album.tracks << t;
        }
        QVERIFY(store::addAlbum(album) > 0);
    }

    // Returns status, reason, MBID ("NULL" when unset) and confidence, or an empty list when the
    // folder has no enrich_album row.
    QStringList verdict(const QString &rel)
    {
        QSqlQuery q(mainDb());
        q.prepare(u"SELECT mb_status, mb_why, mbid, confidence FROM enrich_album WHERE dir = ?"_s);
        q.addBindValue(key(rel));
        if (!q.exec() || !q.next())
            return {};
        return {q.value(0).toString(), q.value(1).toString(), q.value(2).isNull() ? u"NULL"_s : q.value(2).toString(),
                q.value(3).toString()};
    }
    QStringList peopleOf(const QString &rel)
    {
        QStringList people;
        QSqlQuery q(mainDb());
        // Sorted by person so lists can be compared as they stand.
        q.prepare(u"SELECT person FROM album_person WHERE dir = ? ORDER BY person"_s);
        q.addBindValue(key(rel));
        if (q.exec())
            while (q.next())
                people << q.value(0).toString();
        return people;
    }
    qsizetype logMark()
    {
        // Handles pending events first, so log lines posted from other threads are counted before
        // the mark is taken.
        QCoreApplication::processEvents();
        return m_lib->organiseLog().size();
    }
    QStringList logSince(qsizetype from)
    {
        QCoreApplication::processEvents();
        return m_lib->organiseLog().mid(from);
    }
    void clearStop()
    {
        // Starting a pass clears the stop; with no librarian installed it goes no further.
        m_lib->organiseLibrary();
        QVERIFY(!m_lib->librarianStopped());
    }
    // Writes a generated database, then the fixture rows and any extra SQL; on failure it logs the
    // error and returns an empty path, which callers check.
    QString freshDatabase(const QString &name, const quenlet::testing::AlbumDbOptions &options,
                          const QStringList &extra = {})
    {
        const QString path = m_home.path(name);
        QString error;
        if (!quenlet::testing::writeAlbumDb(path, options, &error)
            || !quenlet::testing::runSql(path, fixtureRows() + extra, &error)) {
            qWarning("%s", qPrintable(error));
            return {};
        }
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        quenlet::testing::AlbumDbOptions options;
        options.releases = 300;
        // This database gets the search index, word bag, lengths index and box index, but no
        // non-Latin index is built for it here.
        m_ready = freshDatabase(u"ready.db"_s, options);
        QVERIFY(!m_ready.isEmpty());
        quenlet::mb::Matcher m(m_ready);
        QVERIFY2(m.isOpen(), qPrintable(m.error()));
        QString error;
        QVERIFY2(m.buildSearchIndex({}, {}, &error), qPrintable(error));
        QVERIFY2(m.buildWordBag({}, {}, &error), qPrintable(error));
        QVERIFY2(m.buildLengthsIndex({}, {}, &error), qPrintable(error));
        QVERIFY2(m.buildBoxIndex({}, {}, &error), qPrintable(error));

        // The library is opened before installIdentify, and every later case uses this one
        // library.
        store::prepareLibrary(m_home.music());
        m_lib = store::openedLibrary();
        quenlet::mb::installIdentify(*m_lib);
    }
    void cleanupTestCase() { m_lib.reset(); }

    // The listener's own answers stand for the matcher's; the chosen edition's people are stored.
    void listenerChoices_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("people");
        // "-" as the chosen MBID stands for the listener's "none of these".
        QTest::newRow("none of these") << u"Choice none"_s << u"-"_s
                                       << QStringList{u"MB_NOMATCH"_s, u"you said none of these"_s, u"NULL"_s, u"0"_s}
                                       << QStringList();
        // 977777 is not among the fixture releases, so the choice points at an edition the
        // database lacks; the MBID is still stored.
        QTest::newRow("an edition gone from the database")
            << u"Choice gone"_s << gidOf(977777)
            << QStringList{u"MB_NOMATCH"_s, u"the edition you chose is no longer listed"_s, gidOf(977777), u"0"_s}
            << QStringList();
        QTest::newRow("an edition still listed")
            << u"Choice kept"_s << gidOf(910002)
            << QStringList{u"MB_OK"_s, u"chosen by you"_s, gidOf(910002), u"1"_s} << QStringList{otherPerformerGid};
    }
    void listenerChoices()
    {
        QFETCH(QString, folder);
        QFETCH(QString, chosen);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, people);
        // The lengths would name another release: the choice wins without asking.
        addAlbum(folder, u"Marrowlight"_s, u"Vardell Oakes"_s, sureLengths);
        QSqlQuery q(mainDb());
        q.prepare(u"INSERT INTO listener_version(dir, chosen_mbid) VALUES(?, ?)"_s);
        q.addBindValue(key(folder));
        q.addBindValue(chosen);
        QVERIFY(q.exec());
        quenlet::mb::Matcher matcher(m_ready);
        // identifyAlbums returns the number of sure answers, so only the row expecting MB_OK
        // counts one.
        QCOMPARE(m_lib->identifyAlbums(mainDb(), matcher, {key(folder)}), expected.at(0) == u"MB_OK"_s ? 1 : 0);
        QCOMPARE(verdict(folder), expected);
        QCOMPARE(peopleOf(folder), people);
    }

    // In one batch: the first row's write makes the listener choose another edition for the second,
    // whose verdict is then refused with its people; the third is written with its real people only.
    void refusedVerdictAndNamelessCredits()
    {
        // No lengths and names the database lacks, so this album ends as MB_NOMATCH and its insert
        // fires the trigger.
        addAlbum(u"Batch first"_s, u"Quillon Absent"_s, u"Nobody Here"_s, {});
        addAlbum(u"Batch refused"_s, u"Marrowlight"_s, u"Vardell Oakes"_s, sureLengths);
        addAlbum(u"Batch third"_s, u"Marrowlight"_s, u"Vardell Oakes"_s, sureLengths);
        // The refused one already has a row without a verdict (a sleeve was looked for).
        QVERIFY(exec(u"INSERT INTO enrich_album(dir, status) VALUES('%1', 'kept')"_s.arg(key(u"Batch refused"_s))));
        // A TEMP trigger lives only on the connection that made it, so it fires only because
        // identifyAlbums writes through the same mainDb() connection; it adds the listener's
        // choice of 910002 for the second folder after its verdict was reached and before that
        // verdict is written.
        QVERIFY(exec(u"CREATE TEMP TRIGGER choose_meanwhile AFTER INSERT ON enrich_album WHEN new.dir = '%1' BEGIN "
                     u"INSERT INTO listener_version(dir, chosen_mbid) VALUES('%2', '%3'); END"_s
                         .arg(key(u"Batch first"_s), key(u"Batch refused"_s), gidOf(910002))));
        quenlet::mb::Matcher matcher(m_ready);
        const qsizetype from = logMark();
        m_lib->identifyAlbums(mainDb(), matcher,
                              {key(u"Batch first"_s), key(u"Batch refused"_s), key(u"Batch third"_s)});
        // Dropped at once so the trigger cannot touch later cases.
        QVERIFY(exec(u"DROP TRIGGER temp.choose_meanwhile"_s));

        QCOMPARE(verdict(u"Batch first"_s).value(0), u"MB_NOMATCH"_s);
        // The refused folder keeps its earlier row: mb_status stays NULL and the status it had
        // stays "kept".
        QVERIFY(valueOf(u"SELECT mb_status FROM enrich_album WHERE dir = ?"_s, {key(u"Batch refused"_s)}).isNull());
        QCOMPARE(valueOf(u"SELECT status FROM enrich_album WHERE dir = ?"_s, {key(u"Batch refused"_s)}).toString(),
                 u"kept"_s);
        QCOMPARE(peopleOf(u"Batch refused"_s), QStringList());
        QCOMPARE(verdict(u"Batch third"_s),
                 (QStringList{u"MB_OK"_s, u"same lengths, 10 tracks within 0 s"_s, gidOf(910001), u"1"_s}));
        // "[unknown]" and the credit without an MBID are left out.
        QCOMPARE(peopleOf(u"Batch third"_s), QStringList{performerGid});
        const QStringList lines = logSince(from);
        QVERIFY2(lines.contains(u"Who plays on them: 2 names across 2 of those albums"_s), qPrintable(lines.join(u'\n')));
    }

    // Stopped during the 30th of 60: what was handled is written, the rest waits for the next run.
    void stopHalfWay()
    {
        QStringList dirs;
        // Only the 30th album has lengths that name 910001; the others have no lengths and unknown
        // names.
        for (int i = 1; i <= 60; ++i) {
            const QString rel = u"Stop %1"_s.arg(i, 2, 10, QLatin1Char('0'));
            if (i == 30)
                addAlbum(rel, u"Marrowlight"_s, u"Vardell Oakes"_s, sureLengths);
            else
                addAlbum(rel, u"Quillon Absent %1"_s.arg(i), u"Nobody Here"_s, {});
            dirs << key(rel);
        }
        // The 30th is the first sure answer, so the window hears of it at once; the stop comes then.
        m_lib->flushFound();
        QMetaObject::Connection stopper =
            connect(m_lib.get(), &Library::found, m_lib.get(), [this] { m_lib->stopForNow(); }, Qt::DirectConnection);
        quenlet::mb::Matcher matcher(m_ready);
        const qsizetype from = logMark();
        const int sure = m_lib->identifyAlbums(mainDb(), matcher, dirs);
        // Disconnected and the stop cleared so later cases and the second run below are not
        // stopped.
        disconnect(stopper);
        clearStop();

        QCOMPARE(sure, 1);
        QCOMPARE(valueOf(u"SELECT count(*) FROM enrich_album WHERE dir LIKE '@1/Stop %' AND mb_status IS NOT NULL"_s).toInt(),
                 30);
        QCOMPARE(verdict(u"Stop 30"_s).value(0), u"MB_OK"_s);
        QCOMPARE(verdict(u"Stop 31"_s), QStringList());
        const QStringList lines = logSince(from);
        QVERIFY2(lines.contains(u"30 albums still to go"_s), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.filter(QRegularExpression(u"^Recognised 1 of 30 · 0 uncertain · 29 could not be found · "_s)).size()
                == 1);

        // The next run takes the other 30.
        QCOMPARE(m_lib->identifyAlbums(mainDb(), matcher, dirs), 0);
        QCOMPARE(valueOf(u"SELECT count(*) FROM enrich_album WHERE dir LIKE '@1/Stop %' AND mb_status IS NOT NULL"_s).toInt(),
                 60);
    }

    // The second batch cannot be written: the first 25 verdicts stay and the rest wait.
    void writeFailureInSecondBatch()
    {
        QStringList dirs;
        for (int i = 1; i <= 40; ++i) {
            const QString rel = u"Batch %1"_s.arg(i, 2, 10, QLatin1Char('0'));
            addAlbum(rel, u"Quillon Absent %1"_s.arg(i), u"Nobody Here"_s, {});
            dirs << key(rel);
        }
        // Aborts only the insert for Batch 30, which lies in the second group of 25.
        QVERIFY(exec(u"CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON enrich_album WHEN new.dir = '%1' BEGIN "
                     u"SELECT RAISE(ABORT, 'refused by the test'); END"_s.arg(key(u"Batch 30"_s))));
        // Each ignoreMessage also fails the test if that warning never comes, so both the mark
        // failure and the rollback notice must appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] identify: mark failed: .*refused by the test"_s));
        QTest::ignoreMessage(QtWarningMsg, "[identify] a batch was NOT saved — rolled back; asked again next pass");
        quenlet::mb::Matcher matcher(m_ready);
        m_lib->identifyAlbums(mainDb(), matcher, dirs);
        QVERIFY(exec(u"DROP TRIGGER temp.refuse_one"_s));

        // "__" matches exactly two characters, so "Batch 01" to "Batch 40" count while "Batch
        // first" from the earlier case does not. The count of 25 shows the first group was written
        // and the whole second group rolled back, including Batch 26 to 29, which came before the
        // refused row.
        QCOMPARE(valueOf(u"SELECT count(*) FROM enrich_album WHERE dir LIKE '@1/Batch __' AND mb_status IS NOT NULL"_s).toInt(),
                 25);
        QCOMPARE(verdict(u"Batch 25"_s).value(0), u"MB_NOMATCH"_s);
        QCOMPARE(verdict(u"Batch 26"_s), QStringList());
        // With the trigger gone, the rows that waited are written, giving all 40.
        m_lib->identifyAlbums(mainDb(), matcher, dirs);
        QCOMPARE(valueOf(u"SELECT count(*) FROM enrich_album WHERE dir LIKE '@1/Batch __' AND mb_status IS NOT NULL"_s).toInt(),
                 40);
    }

    // A folder with a cut-short file: held back while recent, identified and marked once old,
    // unless the listener said it is complete.
    void damagedFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("saidComplete");
        QTest::addColumn<bool>("identified");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<int>("heldBack");
        // Three days is held back, while eight days is past the week the info message below
        // mentions.
        QTest::newRow("three days old") << u"Damaged recent"_s << 3 << false << false << false << 1;
        QTest::newRow("eight days old") << u"Damaged old"_s << 8 << false << true << true << 0;
        QTest::newRow("eight days old, said complete") << u"Damaged complete"_s << 8 << true << true << false << 0;
    }
    void damagedFolders()
    {
        QFETCH(QString, folder);
        QFETCH(int, days);
        QFETCH(bool, saidComplete);
        QFETCH(bool, identified);
        QFETCH(bool, marked);
        QFETCH(int, heldBack);
        QCOMPARE(writeCutWav(music(folder + u"/01 Cut.wav"_s)), QString());
        QVERIFY(setAge(music(folder), days));
        addAlbum(folder, u"Quillon Absent"_s, u"Nobody Here"_s, {});
        // An overrides row with track_index -1 and all_here 1 records that the listener said the
        // whole record is here, so no not_all_here mark is set.
        if (saidComplete)
            QVERIFY(exec(u"INSERT INTO overrides(dir, track_index, all_here, updated_at) VALUES('%1', -1, 1, 1)"_s.arg(key(folder))));
        if (identified)
            QTest::ignoreMessage(QtInfoMsg, "[organise] 1 records have damaged files (untouched for over a week): "
                                            "recognised from what can be read");
        const qsizetype from = logMark();
        quenlet::mb::Matcher matcher(m_ready);
        m_lib->identifyAlbums(mainDb(), matcher, {key(folder)});

        QCOMPARE(!verdict(folder).isEmpty() && !verdict(folder).at(0).isEmpty(), identified);
        QCOMPARE(!valueOf(u"SELECT not_all_here FROM enrich_album WHERE dir = ?"_s, {key(folder)}).isNull(), marked);
        // Polled rather than read once, with a timeout.
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->heldBackCount(), heldBack, 30000);
        const bool heldLine = logSince(from).contains(
            u"1 records are still being written to. Left for later, so they are not recognised from half a file"_s);
        QCOMPARE(heldLine, heldBack == 1);
    }

    // Nothing built yet: every index in its order, each with its lines; only the first step cannot be
    // stopped; the progress moves and ends at 0.
    void buildsEverythingInOrder()
    {
        quenlet::testing::AlbumDbOptions options;
        options.releases = 300;
        // Without the lookup indexes the database starts unready, which checkIndex != 0 confirms
        // below.
        options.lookupIndexes = false;
        options.fold = u"other-rules"_s;
        const QString path = freshDatabase(u"bare.db"_s, options);
        QVERIFY(!path.isEmpty());
        quenlet::mb::Matcher matcher(path);
        QVERIFY2(matcher.isOpen(), qPrintable(matcher.error()));
        QVERIFY(matcher.checkIndex() != 0);

        QSignalSpy unstoppable(m_lib.get(), &Library::unstoppableChanged);
        QSignalSpy progress(m_lib.get(), &Library::buildProgressChanged);
        const qsizetype from = logMark();
        bool mayIdentify = false;
        QVERIFY(m_lib->ensureMatcherIndexes(mainDb(), matcher, &mayIdentify));
        QVERIFY(mayIdentify);
        // Set around the first step and cleared after it; the builders report as they go, then 0.
        QTRY_COMPARE_WITH_TIMEOUT(unstoppable.size(), 2, 30000);
        QVERIFY(!m_lib->unstoppable());
        QTRY_VERIFY_WITH_TIMEOUT(progress.size() > 4, 30000);
        QCOMPARE(m_lib->buildDone(), 0);
        QCOMPARE(m_lib->buildTotal(), 0);
        QCOMPARE(m_lib->prepProblem(), QString());
        const QStringList expected{
            u"Getting the album database ready. The last part of it is worked out here rather than downloaded, once."_s,
            u"Ready. #."_s,
            u"Making the album database searchable by name, and it is worked out here rather than downloaded, once."_s,
            u"That is ready. #."_s,
            u"Rewriting the album database's index of non-Latin names for this version of Quenlet, once."_s,
            u"That is ready. #."_s,
            u"Writing down the words in every record's songs, and it is worked out here rather than downloaded, once."_s,
            u"That is written. #."_s,
            u"Writing down the shape of every record's lengths, once for this album database, so the comparing stops "
            u"opening thousands of them."_s,
            u"That is written. #."_s,
            u"Working out which records are discs inside box sets, and the list is made once for this album database, "
            u"then never again."_s,
            u"The list is ready. #."_s};
        QStringList lines = logSince(from);
        // Replaces the trailing duration so the lines compare exactly: "Ready. 340 ms." becomes
        // "Ready. #." and "1 min 5 s." becomes "#.".
        static const QRegularExpression duration(u"\\d+ (ms|s|min)( \\d+ s)?\\.$"_s);
        for (QString &line : lines)
            line.replace(duration, u"#."_s);
        QCOMPARE(lines, expected);
        QStringList stamps;
        {
            // A separate named connection reads the build stamps; the query and the database leave
            // scope before removeDatabase, so the connection is not in use when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"stamps"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const QString &table : {u"durfp_meta"_s, u"boxdisc_meta"_s})
                if (q.exec(u"SELECT schema || '|' || done FROM %1"_s.arg(table)) && q.next())
                    stamps << q.value(0).toString();
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(u"stamps"_s);
        // Both the lengths and box meta tables must show schema 3 and done 1.
        QCOMPARE(stamps, (QStringList{u"3|1"_s, u"3|1"_s}));
        // Asked again, nothing is left to do.
        const qsizetype again = logMark();
        QVERIFY(m_lib->ensureMatcherIndexes(mainDb(), matcher, &mayIdentify));
        QVERIFY(mayIdentify);
        QCOMPARE(logSince(again), QStringList());
        QCoreApplication::processEvents();
        // The second call set off no new unstoppable step, so the count is still the 2 from the
        // first build.
        QCOMPARE(unstoppable.size(), 2);
    }

    // Stopped before anything is asked: a ready database lets the pass go on silently, one that is not
    // ready pauses it.
    void stoppedOnEntry_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::newRow("ready") << true;
        QTest::newRow("not ready") << false;
    }
    void stoppedOnEntry()
    {
        QFETCH(bool, ready);
        QString path = m_ready;
        if (!ready) {
            quenlet::testing::AlbumDbOptions options;
            options.releases = 50;
            // Fifty releases and no lookup indexes make a database that is not ready.
            options.lookupIndexes = false;
            path = freshDatabase(u"paused.db"_s, options);
        }
        quenlet::mb::Matcher matcher(path);
        QVERIFY(matcher.isOpen());
        // The stop is set before the call, so nothing may be built; clearStop afterwards lets
        // later cases run.
        m_lib->stopForNow();
        const qsizetype from = logMark();
        bool mayIdentify = false;
        const bool ok = m_lib->ensureMatcherIndexes(mainDb(), matcher, &mayIdentify);
        clearStop();
        QCOMPARE(ok, ready);
        // mayIdentify is true in both rows: a pause does not block identification by itself.
        QVERIFY(mayIdentify);
        const QString paused = u"Paused. The album database is not ready yet, and getting it ready was stopped. Press "
                               u"the button again when you want Quenlet to carry on."_s;
        QCOMPARE(logSince(from), ready ? QStringList() : QStringList{paused});
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->prepProblem(), ready ? QString() : paused, 30000);
        // Nothing was built while stopped.
        QCOMPARE(matcher.checkIndex() == 0, ready);
    }

    // The word bag cannot be written (its work file cannot be made: a folder stands in its place): the
    // pass goes on, but identification waits, with the reason in the window.
    void wordBagFailure()
    {
        quenlet::testing::AlbumDbOptions options;
        options.releases = 50;
        const QString path = freshDatabase(u"nobag.db"_s, options);
        QVERIFY(!path.isEmpty());
        // A directory stands at a path inside the work folder the word bag uses, so making its
        // work file fails.
        QVERIFY(QDir().mkpath(path + u".bag-tmp/in-the-way"_s));
        quenlet::mb::Matcher matcher(path);
        QVERIFY(matcher.isOpen());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[mb\\] the word bag could not be written: work file: "_s));
        const qsizetype from = logMark();
        // Starts as true so the check below proves the call set it to false.
        bool mayIdentify = true;
        QVERIFY(m_lib->ensureMatcherIndexes(mainDb(), matcher, &mayIdentify));
        QVERIFY(!mayIdentify);
        const QStringList lines = logSince(from);
        const QStringList problems = lines.filter(u"The words in each record's songs could not be written down ("_s);
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(u"(work file: "_s), qPrintable(problems.first()));
        QVERIFY(problems.first().endsWith(
            u"). Your music and your library are untouched, and artwork, genres and the rest carry on as usual. But "
            u"records are not looked up until this works, because without it Quenlet would confidently name the wrong "
            u"record. The usual cause is a full disk."_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->prepProblem(), problems.first(), 30000);
        // The later builds still ran.
        QCOMPARE(matcher.lengthsIndexState(), quenlet::mb::IndexState::Complete);
        QCOMPARE(matcher.boxIndexState(), quenlet::mb::IndexState::Complete);
    }

    // A disc of a box set finds nothing while the box-set list is missing; the retry makes the list
    // and asks again about that folder. Without a miss the retry does nothing.
    void boxSetRetry()
    {
        quenlet::testing::AlbumDbOptions options;
        options.releases = 100;
        const QString path = freshDatabase(u"nobox.db"_s, options);
        QVERIFY(!path.isEmpty());
        {
            // Scoped so the builder closes before the matcher under test opens the file; the box
            // index is left unbuilt on purpose.
            quenlet::mb::Matcher builder(path);
            QString error;
            QVERIFY2(builder.buildSearchIndex({}, {}, &error), qPrintable(error));
            QVERIFY2(builder.buildWordBag({}, {}, &error), qPrintable(error));
            QVERIFY2(builder.buildLengthsIndex({}, {}, &error), qPrintable(error));
        }
        // Same disc-2 lengths as in the ladder test: the second five of the box with the third
        // raised from 254 to 255.
        QList<int> disc2 = box.mid(5, 5);
        disc2[2] += 1;
        addAlbum(u"Halvoric disc 2"_s, QString(), QString(), disc2);
        addAlbum(u"Plain nothing"_s, u"Quillon Absent"_s, u"Nobody Here"_s, {});
        const QStringList dirs{key(u"Halvoric disc 2"_s), key(u"Plain nothing"_s)};

        quenlet::mb::Matcher matcher(path);
        QCOMPARE(m_lib->identifyAlbums(mainDb(), matcher, dirs), 0);
        QCOMPARE(verdict(u"Halvoric disc 2"_s).value(0), u"MB_NOMATCH"_s);
        QVERIFY(matcher.boxIndexMissing());
        const qsizetype from = logMark();
        // Only the box-set disc finds a match on the retry; the plain folder stays MB_NOMATCH.
        QCOMPARE(m_lib->retryWithBoxIndex(mainDb(), matcher, dirs), 1);
        QCOMPARE(verdict(u"Halvoric disc 2"_s),
                 (QStringList{u"MB_OK"_s, u"disc 2 of 3 in a set, same lengths within 1 s"_s, gidOf(910003), u"1"_s}));
        QCOMPARE(verdict(u"Plain nothing"_s).value(0), u"MB_NOMATCH"_s);
        const QStringList lines = logSince(from);
        QCOMPARE(lines.value(0), u"Working out which records are discs inside box sets, and the list is made once for "
                                 u"this album database, then never again."_s);
        QVERIFY2(QRegularExpression(u"^The list is ready\\. \\d+ (ms|s)\\. Asking again about the records that found "
                                    u"nothing\\.$"_s)
                     .match(lines.value(1))
                     .hasMatch(),
                 qPrintable(lines.value(1)));

        // A run that never missed the list: nothing done, nothing said.
        quenlet::mb::Matcher again(path);
        QCOMPARE(m_lib->identifyAlbums(mainDb(), again, {key(u"Plain nothing"_s)}), 0);
        const qsizetype quiet = logMark();
        QCOMPARE(m_lib->retryWithBoxIndex(mainDb(), again, dirs), 0);
        QCOMPARE(logSince(quiet), QStringList());
        QCOMPARE(verdict(u"Plain nothing"_s).value(0), u"MB_NOMATCH"_s);
    }

    // Lines written from another thread reach the log in order; a progress line replaces the
    // progress line right before it, and only that.
    void organiseLogFromAThread_data()
    {
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("two progress lines") << QStringList{u"Start"_s, u"25 of 60 read"_s, u"50 of 60 read"_s}
                                            << QStringList{u"Start"_s, u"50 of 60 read"_s};
        QTest::newRow("a plain line between")
            << QStringList{u"1 of 3 done"_s, u"Something else"_s, u"2 of 3 done"_s, u"3 of 3 done"_s}
            << QStringList{u"1 of 3 done"_s, u"Something else"_s, u"3 of 3 done"_s};
        QTest::newRow("a colon after the count appends")
            << QStringList{u"50 of 60: 40 recognised"_s, u"60 of 60: 50 recognised"_s}
            << QStringList{u"50 of 60: 40 recognised"_s, u"60 of 60: 50 recognised"_s};
    }
    void organiseLogFromAThread()
    {
        QFETCH(QStringList, written);
        QFETCH(QStringList, kept);
        // A plain line first, so the rows do not lean on what the log held before.
        m_lib->noteOrganise(u"—"_s);
        const qsizetype from = logMark();
        QSignalSpy changed(m_lib.get(), &Library::organiseLogChanged);
        // The lines are written from a thread other than the one that owns the library, so they
        // must travel through the event loop.
        std::unique_ptr<QThread> worker(QThread::create([this, written] {
            for (const QString &line : written)
                m_lib->noteOrganise(line);
        }));
        worker->start();
        QVERIFY(worker->wait(30000));
        // Nothing is applied on the worker's side.
        QCOMPARE(m_lib->organiseLog().size(), from);
        // One change signal per written line, including lines that replaced a progress line.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), written.size(), 30000);
        QCOMPARE(logSince(from), kept);
    }

    // The refresh line changes, and says so, only when its text does.
    void refreshLine()
    {
        QSignalSpy changed(m_lib.get(), &Library::albumDbRefreshChanged);
        m_lib->publishRefreshState(u"Updating shelves and credits · 1 of 2 records"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->albumDbRefresh(), u"Updating shelves and credits · 1 of 2 records"_s, 30000);
        QCOMPARE(changed.size(), 1);
        // The same text again emits nothing; only the change to an empty string adds the second
        // signal.
        m_lib->publishRefreshState(u"Updating shelves and credits · 1 of 2 records"_s);
        m_lib->publishRefreshState(QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->albumDbRefresh(), QString(), 30000);
        QCOMPARE(changed.size(), 2);
    }

    // An album database that does not open: one line, nothing identified.
    void refusedDatabase()
    {
        quenlet::mb::setDataDir(m_home.path(u"albumdata"_s));
        QVERIFY(QDir().mkpath(quenlet::mb::recordsDir()));
        const quenlet::testing::Stamp stamp;
        const QString db = quenlet::mb::recordsDir() + u"/"_s + quenlet::testing::recordsName(stamp);
        // A copy of the fully built database, so it passes the checks made when it is set as
        // current.
        QVERIFY(QFile::copy(m_ready, db));
        QVERIFY(quenlet::mb::writeOkMark(db, quenlet::testing::markOf(stamp)));
        QString error;
        QVERIFY2(quenlet::mb::setCurrentDatabase(db, &error), qPrintable(error));
        QCOMPARE(quenlet::mb::currentDatabasePath(), db);
        // Spoilt after it came into use.
        {
            // Its first 4096 bytes are overwritten only after setCurrentDatabase accepted it, so
            // the refusal comes when identification opens it.
            QFile f(db);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.write(QByteArray(4096, 'x')) == 4096);
        }
        addAlbum(u"Refused"_s, u"Marrowlight"_s, u"Vardell Oakes"_s, sureLengths);
        const qsizetype from = logMark();
        // Arrivals are given as full folder paths, not "@1/" keys, and none is recognised.
        QCOMPARE(m_lib->identifyArrivals(mainDb(), {music(u"Refused"_s)}), 0);
        const QStringList lines = logSince(from);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(u"The album database cannot be used: "_s), qPrintable(lines.first()));
        // Longer than the prefix alone, so a reason follows the colon.
        QVERIFY(lines.first().size() > QStringLiteral("The album database cannot be used: ").size());
        QCOMPARE(verdict(u"Refused"_s), QStringList());
    }
};

QTEST_MAIN(TestIdentifyEdges)
#include "tst_identifyedges.moc"
