// The folder lock, and the bringing into order of the records folder at start: every state an
// adoption can leave on disk, every row of the cleaning, and a second process holding the lock.
#include "albumdbfixture.h"

#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// A is used both for the old single file and for the adoption target, so target() is the name the
// old file's stamp leads to.
const Stamp A; // records-0123456789ab-v7.db

// Gives the stamp a different epoch from A's, so no records name made from it collides with A's.
// Only version and schema vary between callers, and schema defaults to 11.
Stamp other(const QString &version, const QString &schema = QStringLiteral("11"))
{
    Stamp s;
    s.epoch = QStringLiteral("fedcba9876540000");
    s.version = version;
    s.schema = schema;
    return s;
}

// A database with a real write-ahead journal beside it: copied while its writer is still open.
bool makeWithJournal(const QString &path, const Stamp &stamp)
{
    // The database is built and journalled under a side name. The copies taken while it is still
    // open become the files under test, so their -wal file holds a row the main file does not have
    // yet.
    const QString work = path + QStringLiteral(".work");
    if (!makeDatabase(work, stamp))
        return false;
    bool ok = false;
    {
        // A named connection, so it can be removed afterwards without touching the default
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal-maker"));
        db.setDatabaseName(work);
        if (db.open()) {
            QSqlQuery q(db);
            // Write-ahead mode with automatic checkpoints off keeps the inserted row only in the
            // -wal file. If the row reached the main file, the checks that the journal came along
            // would pass even if the journal were lost.
            ok = q.exec(QStringLiteral("pragma journal_mode=wal")) && q.exec(QStringLiteral("pragma wal_autocheckpoint=0"))
                 && q.exec(QStringLiteral("insert into genre(name) values('journalled')"));
            // The copies are taken while the connection is still open, because SQLite checkpoints
            // and may delete the -wal file when the last connection closes.
            ok = ok && QFile::copy(work, path) && QFile::copy(work + QStringLiteral("-wal"), path + QStringLiteral("-wal"))
                 && QFile::copy(work + QStringLiteral("-shm"), path + QStringLiteral("-shm"));
        }
        // Closed only after copying, so whatever the close does to the work files cannot reach the
        // copies.
        db.close();
    }
    // Runs after the inner block has destroyed the QSqlDatabase object, since Qt wants no handle
    // alive when a connection is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("journal-maker"));
    // Only the copies at path remain; the work database and its companions are deleted whatever
    // happened.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(work + QLatin1String(suffix));
    return ok;
}

} // namespace

// QTest runs init() before each slot, so every test starts in a fresh data folder.
class TestAdoption : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void locksExcludeEachOther();
    void lockFileThatCannotBeOpened();
    void anotherProcessHoldsTheLock();
    void foundAtStart_data();
    void foundAtStart();
    void legacyNotAdopted_data();
    void legacyNotAdopted();
    void adoptionFailuresPutBack();
    void cleaning_data();
    void cleaning();
    void oldPlaceLeftovers();
    void onlyNewestInterruptedMarked();

private:
    // The place of the single database file used before records files, inside the mb folder made
    // by init().
    QString old() const { return mb::legacyDatabasePath(); }
    // The records file the old database becomes once adopted.
    QString target() const { return mb::recordsDir() + QLatin1Char('/') + recordsName(A); }
    QString records(const QString &name) const { return mb::recordsDir() + QLatin1Char('/') + name; }
    // Replaced in init(). Destroying the previous QTemporaryDir deletes that test's files.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestAdoption::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Setting the data folder also makes the current database be worked out afresh (see
    // tst_currentdb's cacheAndForget).
    mb::setDataDir(dir->path());
    QVERIFY(QDir().mkpath(mb::recordsDir()));
    // The old place. foundAtStart and oldPlaceLeftovers expect this folder to be gone after a run.
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("mb"))));
}

// Two FolderLock objects in one process exclude each other. Losing the race is not a failure:
// failed() stays false and error() stays empty, which is how callers tell "held by someone" apart
// from "cannot be locked".
void TestAdoption::locksExcludeEachOther()
{
    mb::FolderLock a;
    mb::FolderLock b;
    QVERIFY(a.tryLock());
    // Asking again while holding the lock succeeds and does not count as a conflict.
    QVERIFY(a.tryLock()); // already held
    QVERIFY(!b.tryLock());
    QVERIFY(!b.failed());
    QVERIFY(b.error().isEmpty());
    // Another process sees it too: flock -n exits 1 while it is held.
    const QString lockFile = mb::recordsDir() + QStringLiteral("/.lock");
    QCOMPARE(QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), lockFile, QStringLiteral("true")}), 1);
    QElapsedTimer timer;
    timer.start();
    // lock() with a timeout keeps trying for the whole 250 ms before giving up, which the timer
    // below confirms.
    QVERIFY(!b.lock(250));
    QVERIFY(timer.elapsed() >= 250);
    a.unlock();
    QVERIFY(!a.held());
    // Once a lets go, b can take the lock at once.
    QVERIFY(b.tryLock());
    b.unlock();
    // Exit status 0: flock -n got the lock, so no process holds it after both unlocks.
    QCOMPARE(QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), lockFile, QStringLiteral("true")}), 0);
    QVERIFY(QFileInfo(lockFile).isFile()); // the lock file stays
}

void TestAdoption::lockFileThatCannotBeOpened()
{
    // A folder where the lock file should be cannot be opened for writing, not even by root.
    QVERIFY(QDir().mkpath(mb::recordsDir() + QStringLiteral("/.lock")));
    // A leftover that cleaning would remove; it is still there at the end, which shows cleaning
    // was skipped.
    QVERIFY(writeFile(records(QStringLiteral("current.new")), "x"));
    mb::FolderLock lock;
    QElapsedTimer timer;
    timer.start();
    // A hard failure returns at once, well under one second, even though 5000 ms were allowed,
    // since waiting cannot make a folder into a file.
    QVERIFY(!lock.lock(5000));
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(lock.failed());
    // The message carries the errno value, which is EISDIR here because a folder stands where the
    // file should be.
    QCOMPARE(lock.error(), QStringLiteral("CreateFile error %1").arg(EISDIR));

    // An empty second argument means the update run has no target file (see cleaning, where
    // asTarget passes a name).
    const mb::AdoptResult r = mb::adoptAndClean(5000, QString());
    // Being unable to lock is not the same as another process holding the lock, so heldElsewhere
    // stays false.
    QVERIFY(!r.heldElsewhere);
    QCOMPARE(r.notes, QStringList{QStringLiteral("the album database folder cannot be locked (CreateFile error %1) — "
                                                 "adoption and cleaning skipped")
                                      .arg(EISDIR)});
    QVERIFY(QFile::exists(records(QStringLiteral("current.new"))));
}

void TestAdoption::anotherProcessHoldsTheLock()
{
    // The marked file A is made first, so even a skipped cleaning still reports a current
    // database.
    const QString current = makeRecordsFile(A, true);
    QVERIFY(writeFile(records(QStringLiteral("current.new")), "x"));
    const QString lockFile = mb::recordsDir() + QStringLiteral("/.lock");
    QProcess holder;
    // Without -n, flock waits for the lock and then holds it while sleep 5 runs. The test kills
    // the process before that ends.
    holder.start(QStringLiteral("flock"), {lockFile, QStringLiteral("sleep"), QStringLiteral("5")});
    QVERIFY(holder.waitForStarted());
    // Probe without keeping the lock, or the holder could never take it.
    const auto heldByHolder = [] {
        mb::FolderLock probe;
        // The lock counts as held by the other process when tryLock loses without failing.
        return !probe.tryLock() && !probe.failed();
    };
    // The process having started does not mean it already holds the lock, so this polls until it
    // does.
    QTRY_VERIFY_WITH_TIMEOUT(heldByHolder(), 5000);

    QElapsedTimer timer;
    timer.start();
    const mb::AdoptResult r = mb::adoptAndClean(300, QString());
    // With the lock held elsewhere, adoptAndClean waits out its full 300 ms before giving up.
    QVERIFY(timer.elapsed() >= 300);
    QVERIFY(r.heldElsewhere);
    QCOMPARE(r.notes, QStringList{QStringLiteral("another Quenlet holds the album database — adoption and cleaning "
                                                 "skipped")});
    // The current database is still found by the normal pick, even though adoption and cleaning
    // are skipped.
    QCOMPARE(r.current, current);
    QVERIFY(QFile::exists(records(QStringLiteral("current.new")))); // nothing cleaned
    // Kills the holder so it cannot outlive the test, and waits so the process is reaped before
    // the QProcess object is destroyed.
    holder.kill();
    holder.waitForFinished();
}

// Each row builds one state an adoption can leave, then runs the start's bringing into order.
void TestAdoption::foundAtStart_data()
{
    // state selects the layout built in foundAtStart. notes is the exact list expected, in order.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("notes");
    const QString name = recordsName(A);
    QTest::addRow("old file with journals, no marker")
        << QStringLiteral("fresh") << QStringList{QStringLiteral("adopted the old album database → ") + name};
    // Two notes, in this order: the journals are put back beside the old file first, then the
    // adoption runs again from the start.
    QTest::addRow("marker, journals moved, old file without its journal")
        << QStringLiteral("journals moved")
        << QStringList{QStringLiteral("an interrupted adoption: the journal was put back beside the old database"),
                       QStringLiteral("adopted the old album database → ") + name};
    QTest::addRow("marker, old file gone, target unmarked")
        << QStringLiteral("moved, unmarked")
        << QStringList{name + QStringLiteral(" was complete but unmarked (interrupted) — marked")};
    // An adoption that finished but left its marker behind gets no note, and its marker is left
    // alone (see the check on the marker below).
    QTest::addRow("target marked, marker still there") << QStringLiteral("marked, marker") << QStringList{};
    QTest::addRow("target marked and old file present")
        << QStringLiteral("marked, old")
        << QStringList{QStringLiteral("the old album database is already here as %1 — the old copy removed").arg(name)};
    // The target is a smaller, unmarked database with 3 releases. It is removed before the old
    // file is adopted in its place.
    QTest::addRow("half-finished target without mark")
        << QStringLiteral("half-finished")
        << QStringList{QStringLiteral("a half-finished %1 removed, to adopt the old one in its place").arg(name),
                       QStringLiteral("adopted the old album database → ") + name};
}

void TestAdoption::foundAtStart()
{
    QFETCH(QString, state);
    QFETCH(QStringList, notes);
    const QString marker = mb::adoptingMarkerPath(recordsName(A));
    // The marker is a hidden file named after the target, inside the records folder.
    QCOMPARE(marker, mb::recordsDir() + QStringLiteral("/.adopting-") + recordsName(A));
    if (state == QLatin1String("fresh")) {
        QVERIFY(makeWithJournal(old(), A));
    } else if (state == QLatin1String("journals moved")) {
        QVERIFY(makeWithJournal(old(), A));
        // Models an adoption stopped after moving the journals to the target's names but before
        // moving the main file.
        QVERIFY(QFile::rename(old() + QStringLiteral("-wal"), target() + QStringLiteral("-wal")));
        QVERIFY(QFile::rename(old() + QStringLiteral("-shm"), target() + QStringLiteral("-shm")));
        QVERIFY(writeFile(marker, QByteArray()));
    } else if (state == QLatin1String("moved, unmarked")) {
        // The complete target is in place, the old file is gone and the marker remains, but no
        // mark has been written.
        QVERIFY(makeDatabase(target(), A));
        QVERIFY(writeFile(marker, QByteArray()));
    } else if (state == QLatin1String("marked, marker")) {
        // A marked file, with the third argument making it an adopted one.
        QVERIFY(!makeRecordsFile(A, true, true).isEmpty());
        QVERIFY(writeFile(marker, QByteArray()));
    } else if (state == QLatin1String("marked, old")) {
        QVERIFY(!makeRecordsFile(A, true, true).isEmpty());
        QVERIFY(makeWithJournal(old(), A));
    } else if (state == QLatin1String("half-finished")) {
        // The third argument is the number of releases: here 3, and the file has no mark.
        QVERIFY(makeDatabase(target(), A, 3));
        QVERIFY(makeDatabase(old(), A));
    }

    const mb::AdoptResult r = mb::adoptAndClean(5000, QString());
    QCOMPARE(r.notes, notes);
    QVERIFY(!r.heldElsewhere);
    QCOMPARE(r.current, target());
    QCOMPARE(mb::currentDatabasePath(), target());
    mb::OkMark mark;
    // Every row ends in the same place: an adopted, unchecked mark with no plain hash, so the file
    // awaits a check.
    QVERIFY(mb::readOkMark(target(), &mark));
    QVERIFY(mark.adopted);
    QVERIFY(!mark.checked);
    QVERIFY(mark.plainSha256.isEmpty());
    QVERIFY(mb::awaitsCheck(target()));
    // Nothing is left at the old place, journals included.
    for (const char *suffix : {"", "-wal", "-shm"})
        QVERIFY(!QFile::exists(old() + QLatin1String(suffix)));
    // The marker is gone in every row except "marked, marker", where it is expected to survive.
    QCOMPARE(QFile::exists(marker), state == QLatin1String("marked, marker"));
    // The pointer is only compared in rows where this run did the adopting or marking itself.
    if (state != QLatin1String("marked, marker") && state != QLatin1String("marked, old"))
        QCOMPARE(readFile(mb::currentPointerPath()), recordsName(A).toUtf8() + '\n');
    // The journal came along: the row written only into it is still there.
    if (state == QLatin1String("fresh") || state == QLatin1String("journals moved"))
        QCOMPARE(sqliteTool(target(), QStringLiteral("select count(*) from genre where name='journalled'")),
                 QStringLiteral("1"));
    // The old mb folder made by init() is removed once the adoption is done, in every row.
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("mb"))));
}

void TestAdoption::legacyNotAdopted_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("note");
    // older is whether olderDatabasePresent() is true afterwards. A schema-10 file counts as
    // older; a schema-11 file without an epoch does not.
    QTest::addColumn<bool>("older");
    QTest::addRow("schema 10") << QStringLiteral("update meta set value='10' where key='schema'")
                               << QStringLiteral("the old album database is not one this version reads (schema 10, "
                                                 "epoch 0123456789ab, version 7) — not adopted")
                               << true;
    QTest::addRow("no id_epoch") << QStringLiteral("delete from meta where key='id_epoch'")
                                 << QStringLiteral("the old album database is not one this version reads (schema 11, "
                                                   "epoch none, version 7) — not adopted")
                                 << false;
}

void TestAdoption::legacyNotAdopted()
{
    QFETCH(QString, sql);
    QFETCH(QString, note);
    QFETCH(bool, older);
    QVERIFY(makeDatabase(old(), A));
    bool ok = false;
    // The ok flag makes a failed statement fail the test instead of leaving the file unchanged.
    sqliteTool(old(), sql, &ok);
    QVERIFY(ok);
    const mb::AdoptResult r = mb::adoptAndClean(5000, QString());
    QCOMPARE(r.notes, QStringList{note});
    // With nothing else in the records folder and the old file refused, no database is current.
    QCOMPARE(r.current, QString());
    // A refused old file is left at the old place, with no journal files beside it.
    QVERIFY(QFile::exists(old()));
    QVERIFY(!QFile::exists(old() + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(old() + QStringLiteral("-shm")));
    QCOMPARE(mb::olderDatabasePresent(), older);
}

void TestAdoption::adoptionFailuresPutBack()
{
    // The mark cannot be written (a folder stands where it goes): everything goes back beside OLD.
    QVERIFY(makeWithJournal(old(), A));
    // A non-empty folder at the mark's path makes writing the mark fail after the files have
    // already been moved.
    QVERIFY(QDir().mkpath(mb::markPath(target()) + QStringLiteral("/x")));
    mb::AdoptResult r;
    // Called directly, without the lock or the cleaning that adoptAndClean adds around it.
    mb::adoptLegacyDatabase(r);
    QCOMPARE(r.notes, QStringList{QStringLiteral("the old album database was not marked (MoveFileEx error %1) — "
                                                 "put back, used where it is")
                                      .arg(EISDIR)});
    // The database and both journals are back at the old place, and none of them remain under the
    // target name.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        QVERIFY(QFile::exists(old() + QLatin1String(suffix)));
        QVERIFY(!QFile::exists(target() + QLatin1String(suffix)));
    }
    // The marker is removed once everything is back.
    QVERIFY(!QFile::exists(mb::adoptingMarkerPath(recordsName(A))));
    // Clears the blocking folder so the second case starts from a clean folder.
    QVERIFY(QDir(mb::markPath(target())).removeRecursively());

    // The adopting marker cannot be made: nothing moves.
    QVERIFY(QDir().mkpath(mb::adoptingMarkerPath(recordsName(A)) + QStringLiteral("/x")));
    r = mb::AdoptResult();
    mb::adoptLegacyDatabase(r);
    QCOMPARE(r.notes.size(), 1);
    // Only the start and end of the note are checked, because the middle carries the platform's
    // error text.
    QVERIFY2(r.notes.at(0).startsWith(QStringLiteral("the old album database could not be adopted (")), qPrintable(r.notes.at(0)));
    QVERIFY(r.notes.at(0).endsWith(QStringLiteral(") — used where it is")));
    QVERIFY(QFile::exists(old()));
    QVERIFY(QFile::exists(old() + QStringLiteral("-wal")));
    QVERIFY(QDir(mb::adoptingMarkerPath(recordsName(A))).removeRecursively());

    // The old file serves where it is when nothing else does.
    QCOMPARE(mb::findCurrentDatabase(), old());
}

// Each row: a file in the records folder, whether a database is in use, the update run's target,
// and whether the file is still there afterwards.
void TestAdoption::cleaning_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<bool>("asTarget");
    QTest::addColumn<bool>("kept");
    // note is the single note expected, or empty for none.
    QTest::addColumn<QString>("note");
    // The stray file's name comes from version 9 and the other epoch, so it never matches A. Rows
    // that start with db make a database under this name: plain "db" unmarked, "db11"/"db12"
    // marked with that schema.
    const QString unmarked = recordsName(other(QStringLiteral("9")));
    const QString removed = QStringLiteral("removed %1 (not the current album database)");
    QTest::addRow("pointer file") << QStringLiteral("current") << true << false << true << QString();
    // The pointer file stays, but a pointer still being written is removed.
    QTest::addRow("pointer being written") << QStringLiteral("current.new") << true << false << false << QString();
    QTest::addRow("marker without its file") << QStringLiteral(".adopting-") + unmarked << true << false << false
                                             << QString();
    // A marker stays only while the file it names exists.
    QTest::addRow("marker of the file in use") << QStringLiteral(".adopting-") + recordsName(A) << true << false
                                               << true << QString();
    QTest::addRow("unmarked file, no marker") << QStringLiteral("db:") + unmarked << true << false << false
                                              << removed.arg(unmarked);
    // The update run's target is spared even though it is unmarked.
    QTest::addRow("unmarked target file") << QStringLiteral("db:") + unmarked << true << true << true << QString();
    // A marked schema-12 file is removed when another file is in use, but kept when nothing is in
    // use.
    QTest::addRow("marked schema 12 beside one in use") << QStringLiteral("db12:") + unmarked << true << false
                                                        << false << removed.arg(unmarked);
    QTest::addRow("marked schema 12, none in use") << QStringLiteral("db12:") + unmarked << false << false << true
                                                   << QString();
    QTest::addRow("marked schema 11, none in use is picked") << QStringLiteral("db11:") + unmarked << false
                                                             << false << true << QString();
    // Stray marks, and marks still being written, are removed without a note.
    QTest::addRow("mark without its file") << QStringLiteral("records-aaaaaaaaaaaa-v1.ok") << true << false << false
                                           << QString();
    QTest::addRow("mark being written") << QStringLiteral("records-0123456789ab-v7.ok.new") << true << false
                                        << false << QString();
    QTest::addRow("journal of the file in use") << recordsName(A) + QStringLiteral("-wal") << true << false << true
                                                << QString();
    // Files of a download in progress are left alone.
    QTest::addRow("download part") << QStringLiteral("download.zst.part") << true << false << true << QString();
    QTest::addRow("download note") << QStringLiteral("download.zst.part.whose") << true << false << true << QString();
}

void TestAdoption::cleaning()
{
    QFETCH(QString, make);
    QFETCH(bool, inUse);
    QFETCH(bool, asTarget);
    QFETCH(bool, kept);
    QFETCH(QString, note);
    if (inUse)
        QVERIFY(!makeRecordsFile(A, true).isEmpty());
    QString name = make;
    if (make.startsWith(QLatin1String("db"))) {
        // For "db12:records-…" the kind is "db12" and name is the part after the colon.
        const QString kind = make.section(QLatin1Char(':'), 0, 0);
        name = make.section(QLatin1Char(':'), 1);
        const Stamp s = other(QStringLiteral("9"), kind == QLatin1String("db12") ? QStringLiteral("12")
                                                                                : QStringLiteral("11"));
        QVERIFY(!makeRecordsFile(s, kind != QLatin1String("db")).isEmpty());
    } else {
        QVERIFY(writeFile(records(name), "x"));
    }
    // asTarget passes the row's own file name as the update run's target.
    const mb::AdoptResult r = mb::adoptAndClean(5000, asTarget ? name : QString());
    QCOMPARE(QFile::exists(records(name)), kept);
    QCOMPARE(r.notes, note.isEmpty() ? QStringList() : QStringList{note});
    if (inUse) {
        QCOMPARE(r.current, target());
        QVERIFY(QFile::exists(target()));
    }
    // The lock file itself is never cleaned away.
    QVERIFY(QFile::exists(records(QStringLiteral(".lock"))));
}

void TestAdoption::oldPlaceLeftovers()
{
    QVERIFY(!makeRecordsFile(A, true).isEmpty());
    // Leftovers of a download at the old place, beside a records file already in use.
    for (const char *suffix : {".part", ".zst.part", ".zst.part.whose"})
        QVERIFY(writeFile(old() + QLatin1String(suffix), "x"));
    mb::AdoptResult r = mb::adoptAndClean(5000, QString());
    // All three leftovers are reported in one note, and the mb folder goes with them.
    QCOMPARE(r.notes, QStringList{QStringLiteral("removed what was left at the old place")});
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("mb"))));
    r = mb::adoptAndClean(5000, QString());
    // A second run finds nothing left, so the note is not repeated.
    QCOMPARE(r.notes, QStringList());
}

void TestAdoption::onlyNewestInterruptedMarked()
{
    const Stamp older = other(QStringLiteral("3"));
    Stamp newer = other(QStringLiteral("4"));
    // Two unmarked files, each with its marker. Only the newer, version 4, is marked; version 3 is
    // removed.
    for (const Stamp &s : {older, newer}) {
        QVERIFY(!makeRecordsFile(s, false).isEmpty());
        QVERIFY(writeFile(mb::adoptingMarkerPath(recordsName(s)), QByteArray()));
    }
    // The update run's target is never marked, even with a marker.
    const Stamp aimed = other(QStringLiteral("5"));
    QVERIFY(!makeRecordsFile(aimed, false).isEmpty());
    QVERIFY(writeFile(mb::adoptingMarkerPath(recordsName(aimed)), QByteArray()));

    // The aimed file's name is passed as the update run's target.
    const mb::AdoptResult r = mb::adoptAndClean(5000, recordsName(aimed));
    // The marking note comes before the removal note.
    QCOMPARE(r.notes, (QStringList{recordsName(newer) + QStringLiteral(" was complete but unmarked (interrupted) — marked"),
                                   QStringLiteral("removed %1 (not the current album database)").arg(recordsName(older))}));
    QCOMPARE(r.current, records(recordsName(newer)));
    QVERIFY(!QFile::exists(records(recordsName(older))));
    QVERIFY(QFile::exists(records(recordsName(aimed))));
    // The aimed file gets no mark, and its marker is left in place.
    QVERIFY(!mb::readOkMark(records(recordsName(aimed))));
    QVERIFY(!QFile::exists(mb::adoptingMarkerPath(recordsName(newer))));
    QVERIFY(QFile::exists(mb::adoptingMarkerPath(recordsName(aimed))));
}

QTEST_GUILESS_MAIN(TestAdoption)
#include "tst_adoption.moc"
