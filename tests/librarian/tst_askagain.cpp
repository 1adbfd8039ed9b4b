// Asking again: which new answers replace a sure verdict and which are held as proposals, the
// batches and their failures, and the run as the window starts it (its own thread, the flag that
// holds scans back, the organising pass after "look again").

#include "tests/librarian/askagainfixture.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/run.h"
#include "librarian/askagain.h"
#include "sources/cd/cuesheet.h"

#include <QSignalSpy>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using libfix::mbid;
using askfix::Code;
using namespace Qt::Literals::StringLiterals;

// Tests of asking again. They cover how strongly each reason string counts, when one edition's fit
// over a folder dominates another's, and how recheckIdentified chooses per record between
// replacing a stored verdict, holding the new answer as a proposal and keeping the old one. They
// also cover batch writing with its failures, and the threaded reIdentify and lookAgain runs with
// their scanning flag. initTestCase computes the disc id once. init writes the editions for that
// id, empties the music folder and opens a fresh library, so each test starts from the same album
// database and an empty library. The macro lets EditionFolderFit travel through QTest data
// columns.
Q_DECLARE_METATYPE(quenlet::mb::EditionFolderFit)

class TstAskAgain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void strength_data();
    void strength();
    void dominance_data();
    void dominance();
    void recheckRows_data();
    void recheckRows();
    void secondBatchFailureKeepsTheFirst();
    void changedMeanwhileIsLeft();
    void dismissedPairIsNotProposedAgain();
    void reIdentifyRunsOnItsThread();
    void lookAgainForgetsTheUnplaced();
    void refusedWhileBusyOrWithoutDatabase();
    void arrivalsGetTheirYears();

private:
    // Joins status, mbid and why with '|' for the folder "@1/<name>", turning NULLs into empty
    // parts, so one string comparison checks the whole verdict.
    QString verdict(const QString &name) const;
    store::Home m_home;
    // Path of the album database that init rewrites before every test; one test deletes the file
    // to simulate a database not yet downloaded.
    QString m_albumDb;
    // Disc id of the probe folder, needed because the expected "disc id …" reasons and proposals
    // embed it.
    QString m_discId;
    // Recreated in init and released in cleanup, so no test sees another's library state.
    std::unique_ptr<Library> m_lib;
};

void TstAskAgain::initTestCase()
{
    // The probe folder lives outside the music folder that init wipes, so the disc id is computed
    // once and stays valid for every test.
    QVERIFY(m_home.isValid());
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
    const QString probe = m_home.path(u"probe"_s);
    QVERIFY(askfix::makeFolder(probe, u"disc"_s, Code::Disc));
    m_discId = quenlet::cue::discIdForFolder(probe + u"/disc"_s);
    // A disc id here is 28 characters; an empty or malformed id would make every disc-based
    // expectation meaningless.
    QCOMPARE(m_discId.size(), 28);
}

void TstAskAgain::init()
{
    // Editions are written before the library opens so that every identification in the test can
    // find them.
    QVERIFY(askfix::writeEditions(m_albumDb, m_discId));
    // Wiping and recreating the music folder drops the folders and records left by the previous
    // test.
    QDir(m_home.music()).removeRecursively();
    QVERIFY(QDir().mkpath(m_home.music()));
    store::prepareLibrary(m_home.music());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    quenlet::mb::installIdentify(*m_lib);
}

void TstAskAgain::cleanup()
{
    // The library is released before the test database is closed, the reverse of the order init
    // opens them in.
    m_lib.reset();
    store::closeTestDb();
}

QString TstAskAgain::verdict(const QString &name) const
{
    return value(store::testDb(),
                 u"SELECT coalesce(mb_status,'')||'|'||coalesce(mbid,'')||'|'||coalesce(mb_why,'') FROM enrich_album "
                 "WHERE dir=?"_s,
                 {QString(u"@1/"_s + name)})
        .toString();
}

// The rows show the ranking: listener 6, disc id 5, barcode and catalogue 4, set and same edition
// 3, lengths 2, anything else 1. Matching is case-sensitive and anchored at the start, so "Disc id
// abc" and "by disc id" both fall to 1, as does an empty reason.
void TstAskAgain::strength_data()
{
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("strength");
    QTest::addRow("listener") << u"confirmed by you"_s << 6;
    QTest::addRow("disc id") << u"disc id abc"_s << 5;
    QTest::addRow("barcode") << u"barcode 123"_s << 4;
    QTest::addRow("catalogue") << u"catalogue number X1"_s << 4;
    QTest::addRow("set") << u"names agree, one disc in a set"_s << 3;
    QTest::addRow("same edition") << u"the same edition as the other disc"_s << 3;
    QTest::addRow("lengths") << u"same lengths · 9 tracks"_s << 2;
    QTest::addRow("lengths in another order") << u"same lengths in another order"_s << 2;
    QTest::addRow("names") << u"names agree"_s << 1;
    QTest::addRow("empty") << QString() << 1;
    QTest::addRow("case counts") << u"Disc id abc"_s << 1;
    QTest::addRow("not at the start") << u"by disc id"_s << 1;
}

void TstAskAgain::strength()
{
    QFETCH(QString, why);
    QFETCH(int, strength);
    QCOMPARE(quenlet::whyStrength(why), strength);
}

// The rows show the rule: a dominates b only when both were found, a is better in at least one
// measured part and worse in none. formatFit and track difference count lower as better, and -1
// marks an unmeasured track part that is left out. Lengths must differ by more than 2 s (1 vs 3
// ties, 1 vs 4 counts) and names share by more than 0.05 (0.5 vs 0.56 counts) to matter.
void TstAskAgain::dominance_data()
{
    using Fit = quenlet::mb::EditionFolderFit;
    QTest::addColumn<Fit>("a");
    QTest::addColumn<Fit>("b");
    QTest::addColumn<bool>("dominates");
    const Fit base{true, 1, 0, 1, 0.5};
    // Copies base and applies one change, so each row differs from base only in the fields it
    // names.
    auto with = [&](auto change) {
        Fit f = base;
        change(f);
        return f;
    };
    QTest::addRow("equal") << base << base << false;
    QTest::addRow("a not found") << with([](Fit &f) { f.found = false; f.trackDifference = -1; }) << base << false;
    QTest::addRow("b not found, a better") << with([](Fit &f) { f.formatFit = 0; })
                                           << with([](Fit &f) { f.found = false; }) << false;
    QTest::addRow("format better") << with([](Fit &f) { f.formatFit = 0; }) << base << true;
    QTest::addRow("fewer tracks off") << base << with([](Fit &f) { f.trackDifference = 2; }) << true;
    QTest::addRow("better and worse") << with([](Fit &f) { f.formatFit = 0; })
                                      << with([](Fit &f) { f.trackDifference = -1; f.namesShare = 0.9; }) << false;
    QTest::addRow("lengths within 2 s") << base << with([](Fit &f) { f.lengthDifference = 3; }) << false;
    QTest::addRow("lengths beyond 2 s") << base << with([](Fit &f) { f.lengthDifference = 4; }) << true;
    QTest::addRow("names within 0.05") << with([](Fit &f) { f.namesShare = 0.54; }) << base << false;
    QTest::addRow("names beyond 0.05") << with([](Fit &f) { f.namesShare = 0.56; }) << base << true;
    QTest::addRow("unmeasured part left out") << with([](Fit &f) { f.trackDifference = -1; f.formatFit = 0; })
                                              << with([](Fit &f) { f.trackDifference = 0; }) << true;
    QTest::addRow("worse only") << base << with([](Fit &f) { f.formatFit = 0; }) << false;
}

void TstAskAgain::dominance()
{
    QFETCH(quenlet::mb::EditionFolderFit, a);
    QFETCH(quenlet::mb::EditionFolderFit, b);
    QFETCH(bool, dominates);
    QCOMPARE(quenlet::mb::dominates(a, b), dominates);
}

// Columns: stored release number and reason, the kind of folder (which decides the new answer and
// its reason), the stored sleeve and whether the pair is refused. The rows show that a stronger
// new reason replaces a weaker one on the spot unless the sleeve sits in the cache, in which case
// it becomes a proposal. A listener's choice is kept while its edition (release 1) exists but
// replaced when it is gone (77). Equal strengths change only when the new edition fits better.
void TstAskAgain::recheckRows_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("storedWhy");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("cover");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("expectRelease");
    QTest::addColumn<QString>("expectWhy"); // "disc id" stands for the disc's verdict
    QTest::addColumn<int>("expectProposed");
    const int disc = int(Code::Disc);
    const int catalogue = int(Code::Catalogue);
    // A sleeve fetched into the cache rather than found in the record's folder; replacing the
    // release would leave it showing the wrong cover, so such changes are held as proposals.
    const QString cached = u"cache:00/mb-00000000-0000-4000-8000-000000000001.jpg"_s;
    QTest::addRow("confirmed by you against a disc id: kept")
        << 1 << u"confirmed by you"_s << disc << QString() << false << 1 << u"confirmed by you"_s << 0;
    QTest::addRow("confirmed by you, edition gone: replaced")
        << 77 << u"confirmed by you"_s << disc << QString() << false << 5 << u"disc id"_s << 0;
    QTest::addRow("confirmed by you, edition gone, cached sleeve: proposed")
        << 77 << u"confirmed by you"_s << disc << cached << false << 77 << u"confirmed by you"_s << 1;
    QTest::addRow("barcode against catalogue number, fits no better: kept")
        << 3 << u"barcode 5000000000003"_s << catalogue << QString() << false << 3 << u"barcode 5000000000003"_s << 0;
    QTest::addRow("barcode against catalogue number, fits better: applied")
        << 4 << u"barcode 5000000000004"_s << catalogue << QString() << false << 2 << u"catalogue number ABC1234"_s
        << 0;
    QTest::addRow("same lengths against disc id, no sleeve: applied")
        << 1 << u"same lengths"_s << disc << QString() << false << 5 << u"disc id"_s << 0;
    QTest::addRow("same lengths against disc id, own folder sleeve: applied")
        << 1 << u"same lengths"_s << disc << u"@1/Record/cover.jpg"_s << false << 5 << u"disc id"_s << 0;
    QTest::addRow("same lengths against disc id, cached sleeve: proposed")
        << 1 << u"same lengths"_s << disc << cached << false << 1 << u"same lengths"_s << 1;
    QTest::addRow("stronger verdict for the same release: nothing")
        << 5 << u"same lengths"_s << disc << QString() << false << 5 << u"same lengths"_s << 0;
    QTest::addRow("refused pair: nothing") << 1 << u"same lengths"_s << disc << cached << true << 1
                                           << u"same lengths"_s << 0;
}

void TstAskAgain::recheckRows()
{
    QFETCH(int, stored);
    QFETCH(QString, storedWhy);
    QFETCH(int, code);
    QFETCH(QString, cover);
    QFETCH(bool, refused);
    QFETCH(int, expectRelease);
    QFETCH(QString, expectWhy);
    QFETCH(int, expectProposed);
    // The placeholder becomes the full reason, e.g. "disc id " followed by the 28-character id.
    if (expectWhy == u"disc id"_s)
        expectWhy = u"disc id "_s + m_discId;
    QVERIFY(askfix::makeFolder(m_home.music(), u"Record"_s, Code(code)));
    askfix::storeRecord(u"Record"_s, stored, storedWhy, cover);
    QSqlDatabase db = store::testDb();
    // Refuses release 5, the one the disc answer names, so that answer is neither applied nor
    // proposed.
    if (refused)
        QCOMPARE(run(db, u"INSERT INTO enrich_refused(dir,mbid) VALUES('@1/Record',?)"_s, {mbid(5)}), QString());

    // Starting at -1 proves recheckIdentified writes both out-parameters, even when the count is
    // zero.
    int proposed = -1;
    int applied = -1;
    QStringList changed;
    const int saved = m_lib->recheckIdentified(db, &proposed, &applied, &changed);
    // A change was applied exactly when the expected release differs from the stored one; a
    // proposal leaves the stored release in place.
    const bool isApplied = expectRelease != stored;
    QCOMPARE(proposed, expectProposed);
    QCOMPARE(applied, isApplied ? 1 : 0);
    QCOMPARE(saved, proposed + applied);
    QCOMPARE(changed, isApplied ? QStringList{u"@1/Record"_s} : QStringList());
    QCOMPARE(verdict(u"Record"_s), u"MB_OK|"_s + mbid(expectRelease) + u'|' + expectWhy);
    const QStringList proposals = column(
        db, u"SELECT dir||'|'||mbid||'|'||was_mbid||'|'||artist||'|'||title||'|'||date||'|'||why FROM enrich_proposal"_s);
    // A proposal keeps the old release in was_mbid and copies artist, title and date of the
    // proposed release 5 from the editions.
    if (expectProposed)
        QCOMPARE(proposals, QStringList{u"@1/Record|%1|%2|Anna Field|First|2001|disc id %3"_s.arg(mbid(5), mbid(stored),
                                                                                               m_discId)});
    else
        QCOMPARE(proposals, QStringList());
}

// Thirty records sorted by folder name, r01 to r30, each with a barcode answer stronger than "same
// lengths". The counts show changes written in batches of 25: r27's failure rejects the whole
// second batch, r26 included, while r01 to r25 stay saved.
void TstAskAgain::secondBatchFailureKeepsTheFirst()
{
    QSqlDatabase db = store::testDb();
    for (int i = 1; i <= 30; ++i) {
        const QString name = u"r%1"_s.arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(askfix::makeFolder(m_home.music(), name, Code::Barcode));
        askfix::storeRecord(name, 1, u"same lengths"_s);
    }
    // The 27th record refuses its update: the second batch fails.
    QCOMPARE(run(db, u"CREATE TEMP TRIGGER refuse_r27 BEFORE UPDATE OF mbid ON enrich_album WHEN NEW.dir='@1/r27' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s),
             QString());
    // Both warnings are expected; without these calls QTest would print them as unexpected output.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] ask again: apply failed: "_s));
    QTest::ignoreMessage(QtWarningMsg, "[identify] asked again: a write failed — that batch was not saved, 25 changes "
                                       "saved before it, the rest asked again next time");
    int applied = 0;
    QCOMPARE(m_lib->recheckIdentified(db, nullptr, &applied), 25);
    QCOMPARE(applied, 25);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE mbid=?"_s, {mbid(6)}).toInt(), 25);
    // The five records after r25 keep their old release 1, since a failed batch is not written in
    // part.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE mbid=? AND dir>'@1/r25'"_s, {mbid(1)}).toInt(), 5);
    // The temporary trigger is dropped so it cannot block updates after this check.
    QCOMPARE(run(db, u"DROP TRIGGER temp.refuse_r27"_s), QString());
}

// The writer checks each change against the database as it is now, not as the run read it. Chosen
// has a listener choice, Moved's mbid no longer equals wasMbid, and the second Chosen entry is
// left too, so three are left and only Plain is applied.
void TstAskAgain::changedMeanwhileIsLeft()
{
    QSqlDatabase db = store::testDb();
    for (const QString &name : {u"Chosen"_s, u"Moved"_s, u"Plain"_s})
        askfix::storeRecord(name, 1, u"same lengths"_s);
    // Since the run read them: the listener chose an edition of one, another got a new identity.
    QCOMPARE(run(db, u"INSERT INTO listener_version(dir, chosen_mbid) VALUES('@1/Chosen', ?)"_s, {mbid(3)}), QString());
    QCOMPARE(run(db, u"UPDATE enrich_album SET mbid=? WHERE dir='@1/Moved'"_s, {mbid(2)}), QString());
    auto change = [](const QString &name, bool apply) {
        quenlet::AskAgainChange c;
        c.dir = u"@1/"_s + name;
        c.mbid = mbid(5);
        c.wasMbid = mbid(1);
        c.why = u"disc id x"_s;
        c.apply = apply;
        return c;
    };
    QList<quenlet::AskAgainChange> batch{change(u"Chosen"_s, true), change(u"Moved"_s, false),
                                         change(u"Plain"_s, true), change(u"Chosen"_s, false)};
    quenlet::librarian::AskAgainTally tally;
    // The writer is built directly so a hand-made batch can be fed to it without a full recheck
    // run.
    quenlet::librarian::AskAgainWriter writer(*m_lib, db, 42);
    QVERIFY(writer.applyAskAgain(batch, tally));
    // applyAskAgain empties the batch it consumes, so the caller can reuse the list.
    QVERIFY(batch.isEmpty());
    QCOMPARE(tally.left, 3);
    QCOMPARE(tally.applied, 1);
    QCOMPARE(tally.proposed, 0);
    QCOMPARE(tally.saved, 1);
    QCOMPARE(tally.changed, QStringList{u"@1/Plain"_s});
    QCOMPARE(verdict(u"Chosen"_s), u"MB_OK|%1|same lengths"_s.arg(mbid(1)));
    QCOMPARE(verdict(u"Moved"_s), u"MB_OK|%1|same lengths"_s.arg(mbid(2)));
    QCOMPARE(verdict(u"Plain"_s), u"MB_OK|%1|disc id x"_s.arg(mbid(5)));
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 0);
    // An empty batch counts as saved.
    QVERIFY(writer.applyAskAgain(batch, tally));
    // An empty batch still returns true and leaves the tally unchanged, because saved counts
    // changes rather than batches.
    QCOMPARE(tally.saved, 1);
}

// A cached sleeve turns the disc answer into a proposal. Dismissing it records the (dir, mbid)
// pair in enrich_refused, and the next recheck then neither proposes nor applies that release
// again.
void TstAskAgain::dismissedPairIsNotProposedAgain()
{
    QVERIFY(askfix::makeFolder(m_home.music(), u"Record"_s, Code::Disc));
    askfix::storeRecord(u"Record"_s, 1, u"same lengths"_s, u"cache:00/mb-x.jpg"_s);
    QSqlDatabase db = store::testDb();
    int proposed = 0;
    m_lib->recheckIdentified(db, &proposed);
    QCOMPARE(proposed, 1);
    // proposalCount is read only after an explicit refresh, since the proposal here was created by
    // a direct recheckIdentified call.
    m_lib->refreshProposalCount();
    QCOMPARE(m_lib->proposalCount(), 1);
    QVERIFY(m_lib->dismissProposal(u"@1/Record"_s));
    QCOMPARE(m_lib->proposalCount(), 0);
    QCOMPARE(column(db, u"SELECT dir||'|'||mbid FROM enrich_refused"_s), QStringList{u"@1/Record|"_s + mbid(5)});
    QCOMPARE(m_lib->recheckIdentified(db, &proposed), 0);
    QCOMPARE(proposed, 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_proposal"_s).toInt(), 0);
}

// Record (barcode answer) is applied and Held (cached sleeve) becomes a proposal. scanning is
// raised synchronously when the run starts and lowered once when it ends, giving exactly two
// signals even though reIdentify is called twice.
void TstAskAgain::reIdentifyRunsOnItsThread()
{
    QVERIFY(askfix::makeFolder(m_home.music(), u"Record"_s, Code::Barcode));
    askfix::storeRecord(u"Record"_s, 1, u"same lengths"_s);
    QVERIFY(askfix::makeFolder(m_home.music(), u"Held"_s, Code::Disc));
    askfix::storeRecord(u"Held"_s, 1, u"same lengths"_s, u"cache:00/mb-x.jpg"_s);
    QSignalSpy scanning(m_lib.get(), &Library::scanningChanged);
    QSignalSpy proposals(m_lib.get(), &Library::proposalsChanged);
    // The two summary lines the run logs; the numbers must match one applied and one held.
    QTest::ignoreMessage(QtInfoMsg, "[identify] asked again: 2 answers changed — 1 applied (nothing was on screen to "
                                    "lose), 1 held as questions");
    QTest::ignoreMessage(QtInfoMsg, "[identify] asked again: 0 kept because their answer rests on stronger evidence, 0 "
                                    "kept because the other edition fits no better, 0 left because the record changed "
                                    "meanwhile");
    m_lib->reIdentify();
    QVERIFY(m_lib->scanning());
    QCOMPARE(scanning.size(), 1);
    // A second start meanwhile does nothing.
    m_lib->reIdentify();
    // Polls the event loop so the worker thread can finish and its signals are delivered.
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->scanning(), 60000);
    QCOMPARE(scanning.size(), 2);
    QCOMPARE(verdict(u"Record"_s), u"MB_OK|%1|barcode 5012345678900"_s.arg(mbid(6)));
    QCOMPARE(m_lib->proposalCount(), 1);
    QVERIFY(proposals.size() >= 1);
    // The names step looked at the changed record at once, not at the proposed one.
    QSqlDatabase db = store::testDb();
    // The names step ran on the applied record only; the proposal leaves Held's names_at NULL.
    QVERIFY(!value(db, u"SELECT names_at FROM enrich_album WHERE dir='@1/Record'"_s).isNull());
    QVERIFY(value(db, u"SELECT names_at FROM enrich_album WHERE dir='@1/Held'"_s).isNull());
}

// lookAgain asks again and then runs the organising pass, and each raises and lowers scanning, so
// at least four signals arrive. The unplaced record, stored as MB_NOMATCH, ends up identified by
// barcode as release 6, and nothing is left pending.
void TstAskAgain::lookAgainForgetsTheUnplaced()
{
    QVERIFY(askfix::makeFolder(m_home.music(), u"Unplaced"_s, Code::Barcode));
    askfix::storeRecord(u"Unplaced"_s, 0, u"nothing fits"_s, QString(), u"MB_NOMATCH"_s);
    QVERIFY(askfix::makeFolder(m_home.music(), u"Record"_s, Code::Disc));
    askfix::storeRecord(u"Record"_s, 1, u"same lengths"_s);
    QSignalSpy scanning(m_lib.get(), &Library::scanningChanged);
    m_lib->lookAgain();
    QVERIFY(m_lib->scanning());
    // Asking again ends, then the organising pass runs and ends.
    QTRY_VERIFY_WITH_TIMEOUT(scanning.size() >= 4 && !m_lib->scanning(), 120000);
    QCOMPARE(verdict(u"Record"_s), u"MB_OK|%1|disc id %2"_s.arg(mbid(5), m_discId));
    QCOMPARE(verdict(u"Unplaced"_s), u"MB_OK|%1|barcode 5012345678900"_s.arg(mbid(6)));
    QVERIFY(!m_lib->askAgainPending());
}

// Three refusals. While scanning is already set, neither run starts, so only the two signals from
// setScanning arrive. When the thread cannot start, the flag goes up and straight down again (4 in
// total). With the album database file removed, neither call touches the flag.
void TstAskAgain::refusedWhileBusyOrWithoutDatabase()
{
    QVERIFY(askfix::makeFolder(m_home.music(), u"Record"_s, Code::Disc));
    askfix::storeRecord(u"Record"_s, 1, u"same lengths"_s);
    QSignalSpy scanning(m_lib.get(), &Library::scanningChanged);
    m_lib->setScanning(true);
    m_lib->lookAgain();
    m_lib->reIdentify();
    m_lib->setScanning(false);
    QCOMPARE(scanning.size(), 2);
    // A thread that cannot start leaves the flag down again and no pass to follow.
    Library::refuseLibrarianThreadsForTest(true);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[librarian\\] asking again could not start: "_s));
    m_lib->lookAgain();
    Library::refuseLibrarianThreadsForTest(false);
    QVERIFY(!m_lib->scanning());
    QCOMPARE(scanning.size(), 4);
    scanning.clear();
    // From here on the album database file is gone for the rest of this test.
    QVERIFY(QFile::remove(m_albumDb));
    m_lib->lookAgain();
    m_lib->reIdentify();
    QVERIFY(!m_lib->scanning());
    QCOMPARE(scanning.size(), 0);
    // Asked directly, the re-check says why in the organise log.
    QCOMPARE(m_lib->recheckIdentified(store::testDb()), 0);
    QTRY_VERIFY(m_lib->organiseLog().contains(u"The album database has not been downloaded yet."_s));
    QCOMPARE(verdict(u"Record"_s), u"MB_OK|%1|same lengths"_s.arg(mbid(1)));
}

// Deleting the enrich_album row makes the folder look newly scanned; its hand-set year 1999 is
// replaced by 2001 from release 6. year_src becomes "mb" and year_from starts with that release's
// mbid.
void TstAskAgain::arrivalsGetTheirYears()
{
    QVERIFY(askfix::makeFolder(m_home.music(), u"Arrived"_s, Code::Barcode));
    askfix::storeRecord(u"Arrived"_s, 0, QString(), QString(), u"MB_NOMATCH"_s);
    QSqlDatabase db = store::testDb();
    QCOMPARE(run(db, u"DELETE FROM enrich_album WHERE dir='@1/Arrived'"_s), QString());
    QCOMPARE(run(db, u"UPDATE albums SET year=1999 WHERE dir='@1/Arrived'"_s), QString());
    // The quick identification of newly scanned folders gives them their years at once.
    QCOMPARE(m_lib->identifyArrivals(db, {m_home.music() + u"/Arrived"_s}), 1);
    QCOMPARE(verdict(u"Arrived"_s), u"MB_OK|%1|barcode 5012345678900"_s.arg(mbid(6)));
    QCOMPARE(value(db, u"SELECT year||'|'||year_src||'|'||(year_from LIKE ?) FROM albums WHERE dir='@1/Arrived'"_s,
                   {QString(mbid(6) + u"|%"_s)})
                 .toString(),
             u"2001|mb|1"_s);
}

// A core application without GUI is enough, and it provides the event loop that the QTRY waits and
// the cross-thread signals need.
QTEST_GUILESS_MAIN(TstAskAgain)
#include "tst_askagain.moc"
