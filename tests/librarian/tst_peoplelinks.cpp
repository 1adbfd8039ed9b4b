// People links on a small album database: the pass's step (stamps, special-purpose credits, the
// summary counts, a stop, a lookup that could not ask) and the index on demand (refusals, its run on
// the librarian worker, a missing album database, the library closing during it).

#include "tests/librarian/librarianfixture.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "librarian/steps.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>

using fixture::column;
using fixture::run;
using fixture::value;
using libfix::MiniAlbumDb;
using namespace Qt::Literals::StringLiterals;

class TstPeopleLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void linksAndStampsWaitingRecords();
    void nothingWaitingStillCounts();
    void stopLeavesRecordsWaiting();
    void lookupThatCouldNotAskWritesNothing();
    void indexRefusals();
    void indexLinksRecordsWithoutLinks();
    void indexWithoutAlbumDatabase();
    void indexEndsWhenTheLibraryCloses();

private:
    void stepLink();
    QStringList drainedLog();
    store::Home m_home;
    QString m_albumDb;
    std::unique_ptr<MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
};

void TstPeopleLinks::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The album database in use for the whole run: the people index opens it by itself.
    m_albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!m_albumDb.isEmpty());
}

void TstPeopleLinks::init()
{
    QFile::remove(m_albumDb);
    m_mb = std::make_unique<MiniAlbumDb>(m_albumDb);
    QVERIFY(m_mb->isValid());
    QVERIFY(m_mb->artist(1, u"Anna Field"_s, 1950));
    QVERIFY(m_mb->artist(2, u"Ben Stroud"_s, 1960));
    QVERIFY(m_mb->artist(3, u"[unknown]"_s, 0));
    QVERIFY(m_mb->artist(4, u"[anonymous]"_s, 0));
    QVERIFY(m_mb->release(1, u"Anna Field"_s, u"First"_s, {1}));
    QVERIFY(m_mb->release(2, u"Anna Field"_s, u"Second"_s, {1}));
    QVERIFY(m_mb->release(3, u"Various"_s, u"Nobody"_s));
    QVERIFY(m_mb->credit(1, 1) && m_mb->credit(1, 2, 2) && m_mb->credit(2, 1) && m_mb->credit(3, 3) && m_mb->credit(3, 4));
    store::prepareLibrary(m_home.music());
    libfix::identified(u"@1/a"_s, u"Anna Field"_s, 1);
    libfix::identified(u"@1/b"_s, u"Anna Field"_s, 2);
    libfix::identified(u"@1/c"_s, u"Various"_s, 3);
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    drainedLog();
}

void TstPeopleLinks::cleanup()
{
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
}

void TstPeopleLinks::stepLink()
{
    quenlet::mb::Matcher matcher(m_albumDb);
    QVERIFY(matcher.isOpen());
    m_lib->stepLink(store::testDb(), matcher);
}

// The organise lines queued so far.
QStringList TstPeopleLinks::drainedLog()
{
    QCoreApplication::processEvents();
    return m_lib->organiseLog();
}

void TstPeopleLinks::linksAndStampsWaitingRecords()
{
    stepLink();
    QSqlDatabase db = store::testDb();
    const QString anna = MiniAlbumDb::artistMbid(1);
    const QString ben = MiniAlbumDb::artistMbid(2);
    QCOMPARE(column(db, u"SELECT dir||' '||person FROM album_person ORDER BY dir, person"_s),
             QStringList({u"@1/a "_s + anna, u"@1/a "_s + ben, u"@1/b "_s + anna}));
    // The record with special-purpose credits only is stamped all the same, with one stamp for all.
    QCOMPARE(value(db, u"SELECT COUNT(DISTINCT people_at) FROM enrich_album WHERE people_at IS NOT NULL"_s).toInt(), 1);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE people_at IS NULL"_s).toInt(), 0);
    const QStringList log = drainedLog();
    QCOMPARE(log.size(), 2);
    QVERIFY2(log.at(0).startsWith(u"And on 3 albums identified before: "_s), qPrintable(log.at(0)));
    // Anna is on two records: once in each count.
    QCOMPARE(log.at(1), u"2 musicians, engineers and producers in all, 1 of them on more than one of your records"_s);
    QCOMPARE(m_lib->scanPhase(), u"people"_s);
    QCOMPARE(m_lib->scanDone(), 3);
}

void TstPeopleLinks::nothingWaitingStillCounts()
{
    stepLink();
    drainedLog();
    QSqlDatabase db = store::testDb();
    const QStringList before = column(db, u"SELECT dir||people_at FROM enrich_album ORDER BY dir"_s);
    const int logged = m_lib->organiseLog().size();
    stepLink();
    QCOMPARE(column(db, u"SELECT dir||people_at FROM enrich_album ORDER BY dir"_s), before);
    QCoreApplication::processEvents();
    QCOMPARE(m_lib->organiseLog().mid(logged),
             QStringList{u"2 musicians, engineers and producers in all, 1 of them on more than one of your records"_s});
}

void TstPeopleLinks::stopLeavesRecordsWaiting()
{
    m_lib->stopForNow();
    stepLink();
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_person"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE people_at IS NULL"_s).toInt(), 3);
}

void TstPeopleLinks::lookupThatCouldNotAskWritesNothing()
{
    quenlet::mb::Matcher matcher(m_albumDb);
    QVERIFY(matcher.isOpen());
    // The credits table goes away under the open matcher: its lookups can no longer be asked.
    QVERIFY(m_mb->exec(u"ALTER TABLE credit RENAME TO credit_gone"_s));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot ask about"_s));
    QTest::ignoreMessage(QtWarningMsg, "[stepLink] a batch was NOT saved — rolled back; asked again next pass");
    m_lib->stepLink(store::testDb(), matcher);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_person"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE people_at IS NULL"_s).toInt(), 3);
}

void TstPeopleLinks::indexRefusals()
{
    QSignalSpy scanning(m_lib.get(), &Library::scanningChanged);
    // While a scan runs.
    m_lib->setScanning(true);
    scanning.clear();
    m_lib->indexPeople();
    QVERIFY(m_lib->scanning());
    QCOMPARE(scanning.size(), 0);
    m_lib->setScanning(false);
    scanning.clear();
    // Every identified record already has a link.
    QSqlDatabase db = store::testDb();
    for (const QString &dir : {u"@1/a"_s, u"@1/b"_s, u"@1/c"_s})
        QCOMPARE(run(db, u"INSERT INTO album_person(dir,person) VALUES(?,'x')"_s, {dir}), QString());
    m_lib->indexPeople();
    QVERIFY(!m_lib->scanning());
    QCOMPARE(scanning.size(), 0);
}

void TstPeopleLinks::indexLinksRecordsWithoutLinks()
{
    QSignalSpy scanning(m_lib.get(), &Library::scanningChanged);
    QTest::ignoreMessage(QtInfoMsg, "[credits] who-plays-on-what: 3 albums indexed");
    m_lib->indexPeople();
    QVERIFY(m_lib->scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->scanning(), 30000);
    QCOMPARE(scanning.size(), 2);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_person"_s).toInt(), 3);
    // The index leaves the step's stamps alone.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE people_at IS NULL"_s).toInt(), 3);
    QCOMPARE(m_lib->scanPhase(), QString());
    QCOMPARE(m_lib->scanEtaSec(), -1);
}

void TstPeopleLinks::indexWithoutAlbumDatabase()
{
    m_mb.reset();
    QVERIFY(QFile::remove(m_albumDb));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[credits\\] η βάση δίσκων δεν χρησιμοποιείται: "_s));
    QTest::ignoreMessage(QtInfoMsg, "[credits] who-plays-on-what: 0 albums indexed");
    m_lib->indexPeople();
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->scanning(), 30000);
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM album_person"_s).toInt(), 0);
}

// Closing the window during the index: the index ends after the batch in hand, so the join in the
// destructor does not wait for every record; the rest wait for the next index.
void TstPeopleLinks::indexEndsWhenTheLibraryCloses()
{
    // 100 records wait: five batches of 20.
    for (int i = 0; i < 97; ++i)
        libfix::identified(u"@1/more%1"_s.arg(i), u"Anna Field"_s, 1);
    Library *lib = m_lib.get();
    std::atomic<int> batches{0};
    quenlet::librarian::watchIndexBatchesForTest([lib, &batches](int) {
        // The first batch is saved; the index holds here until the library is closing.
        if (++batches == 1)
            QTest::qWaitFor([lib] { return lib->isClosing(); }, 60000);
    });
    m_lib->indexPeople();
    QVERIFY(m_lib->scanning());
    QTRY_VERIFY_WITH_TIMEOUT(batches.load() >= 1, 60000);
    m_lib.reset();
    quenlet::librarian::watchIndexBatchesForTest({});
    QCOMPARE(batches.load(), 1);
    QSqlDatabase db = store::testDb();
    const int linked = value(db, u"SELECT COUNT(DISTINCT dir) FROM album_person"_s).toInt();
    QVERIFY2(linked > 0 && linked <= 20, qPrintable(QString::number(linked)));
    QVERIFY(value(db, u"SELECT COUNT(*) FROM enrich_album e WHERE NOT EXISTS "
                      "(SELECT 1 FROM album_person p WHERE p.dir = e.dir)"_s)
                .toInt()
            >= 80);
}

QTEST_GUILESS_MAIN(TstPeopleLinks)
#include "tst_peoplelinks.moc"
