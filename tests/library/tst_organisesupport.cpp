// What the organising pass asks of the store: forgetting the records that were not placed, the
// sentence of why records are not looked up (posted from a worker thread), and the rank order.

#include "library/dbtransaction.h"
#include "library/rankedless.h"
#include "tests/library/storefixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <thread>

using fixture::column;
using fixture::run;

using Ranks = QHash<QString, qint32>;

namespace {

// Turns a UTF-8 literal into a QString. The SQL, the status names and the directory keys below all
// go through it.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

class TestOrganiseSupport final : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_library;

    // Replaces every enrich_album row with one row per (dir, status) pair. The mbid is built as
    // 'mbid-' plus the dir, so each row's mbid can be traced back to it. A null QVariant binds SQL
    // NULL as the status. confidence 0.5, names_at 1234, fetched_at 99 and mb_why 'why' are fixed,
    // so a later check can see which columns were cleared. run returns an empty string when the
    // statement succeeds.
    void statuses(const QList<QPair<QString, QVariant>> &rows)
    {
        QSqlDatabase db = store::testDb();
        QCOMPARE(run(db, s("DELETE FROM enrich_album")), QString());
        for (const auto &row : rows) {
            QCOMPARE(run(db, s("INSERT INTO enrich_album(dir,mbid,mb_status,confidence,names_at,fetched_at,mb_why) "
                               "VALUES(?,'mbid-'||?,?,0.5,1234,99,'why')"),
                         {row.first, row.first, row.second}),
                     QString());
        }
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void forgetsOnlyTheUnplaced();
    void nothingUnplacedWritesNothing();
    void unreadableStatusesForgetNothing();
    void rollsBackWithTheCaller();
    void prepProblemFromAWorker();
    void rankedLess_data();
    void rankedLess();
};

void TestOrganiseSupport::initTestCase()
{
    m_home = std::make_unique<store::Home>();
    QVERIFY(m_home->isValid());
    store::prepareLibrary(m_home->music());
    m_library = store::openedLibrary();
}

void TestOrganiseSupport::cleanupTestCase()
{
    m_library.reset();
    store::closeTestDb();
}

void TestOrganiseSupport::forgetsOnlyTheUnplaced()
{
    statuses({{s("@1/ok"), s("MB_OK")},
              {s("@1/mix"), s("MB_MIXTAPE")},
              {s("@1/none"), QVariant()},
              {s("@1/no"), s("MB_NOMATCH")},
              {s("@1/maybe"), s("MB_MAYBE")}});
    QSqlDatabase db = store::testDb();
    // forgetUnmatched works inside the caller's transaction (see rollsBackWithTheCaller), so the
    // test opens one and commits it.
    quenlet::DbTransaction t(db, "test: forget");
    QVERIFY(t.begin());
    // Two rows are forgotten: MB_NOMATCH and MB_MAYBE. A NULL status counts as placed here, so
    // "@1/none" keeps its mbid. MB_OK and MB_MIXTAPE are left alone.
    QCOMPARE(m_library->forgetUnmatched(db), 2);
    QVERIFY(t.commit());
    // coalesce turns the cleared NULLs into '-'. fetched_at and mb_why are not wrapped, because in
    // SQLite || with NULL yields NULL. A row whose kept columns had been cleared would therefore
    // not read back as the expected text.
    const QString rows = s("SELECT dir||':'||coalesce(mb_status,'-')||':'||coalesce(mbid,'-')||':'||"
                           "coalesce(confidence,'-')||':'||coalesce(names_at,'-')||':'||fetched_at||':'||mb_why "
                           "FROM enrich_album ORDER BY dir");
    // The forgotten rows lose mb_status, mbid, confidence and names_at but keep fetched_at (99)
    // and mb_why.
    QCOMPARE(column(db, rows), (QStringList{s("@1/maybe:-:-:-:-:99:why"), s("@1/mix:MB_MIXTAPE:mbid-@1/mix:0.5:1234:99:why"),
                                            s("@1/no:-:-:-:-:99:why"), s("@1/none:-:mbid-@1/none:0.5:1234:99:why"),
                                            s("@1/ok:MB_OK:mbid-@1/ok:0.5:1234:99:why")}));
    // Asked again: nothing is left to forget.
    QCOMPARE(m_library->forgetUnmatched(db), 0);
}

void TestOrganiseSupport::nothingUnplacedWritesNothing()
{
    statuses({{s("@1/ok"), s("MB_OK")}, {s("@1/mix"), s("MB_MIXTAPE")}});
    // On a read-only connection any write would fail and say so.
    {
        // A separate named connection to the same file, opened with SQLite's read-only flag.
        QSqlDatabase ro = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("readonly"));
        ro.setDatabaseName(libraryDbPath());
        ro.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(ro.open());
        // Any message at all fails the test. With nothing unplaced, the method must return 0
        // before it attempts the write that this connection would refuse.
        QTest::failOnWarning(QRegularExpression(s(".")));
        QCOMPARE(m_library->forgetUnmatched(ro), 0);
        ro.close();
    }
    // removeDatabase comes after the inner block, once the QSqlDatabase handle is gone; Qt warns
    // if the connection is still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("readonly"));
    // Read through the main connection: both rows are unchanged.
    QCOMPARE(column(store::testDb(), s("SELECT mb_status FROM enrich_album ORDER BY dir")),
             (QStringList{s("MB_MIXTAPE"), s("MB_OK")}));
}

void TestOrganiseSupport::unreadableStatusesForgetNothing()
{
    // A fresh database file that has no enrich_album table, so the count query fails.
    QTemporaryDir dir;
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(dir.filePath(s("other.db")));
        QVERIFY(other.open());
        // The failure is logged with this prefix and the result is 0, not an error value.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] forgetUnmatched: count failed: ")));
        QCOMPARE(m_library->forgetUnmatched(other), 0);
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

void TestOrganiseSupport::rollsBackWithTheCaller()
{
    statuses({{s("@1/no"), s("MB_NOMATCH")}});
    QSqlDatabase db = store::testDb();
    {
        quenlet::DbTransaction t(db, "test: forget");
        QVERIFY(t.begin());
        QCOMPARE(m_library->forgetUnmatched(db), 1);
        // Rolling back undoes the forget, including the cleared mbid.
        t.rollback();
    }
    QCOMPARE(column(db, s("SELECT mb_status||':'||mbid FROM enrich_album")), QStringList{s("MB_NOMATCH:mbid-@1/no")});
}

void TestOrganiseSupport::prepProblemFromAWorker()
{
    // The spy counts changes that reach the Library's own thread.
    QSignalSpy changed(m_library.get(), &Library::prepProblemChanged);
    QCOMPARE(m_library->property("prepProblem").toString(), QString());
    const QString sentence = s("Records are not being looked up while the album database is prepared.");
    // sentence is captured by reference. The join below keeps it alive for the whole run of the
    // worker.
    std::thread worker([this, &sentence] {
        // The calls are posted from another thread: set, set to the same text (no change), then
        // clear. That gives two changes and an empty final value.
        m_library->postIndexProgress(sentence);
        m_library->postIndexProgress(sentence);
        m_library->postIndexProgress(QString());
    });
    worker.join();
    // The equal second text changes nothing: two signals, not three.
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 30000);
    // Every queued post has been delivered, so the last one (the empty text) is what remains.
    QCOMPARE(m_library->prepProblem(), QString());
    // Spinning the event loop again brings no late third signal.
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 2);

    m_library->postIndexProgress(sentence);
    // Posting is queued even from the owning thread. The value only changes once QTRY spins the
    // event loop.
    QCOMPARE(m_library->prepProblem(), QString()); // queued, even on the GUI thread
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, 30000);
    QCOMPARE(m_library->property("prepProblem").toString(), sentence);
}

// Higher rank sorts first, and equal ranks fall back to the name. Names compare case-sensitively
// by UTF-16 code unit, so 'B' (0x42) comes before 'a' (0x61). A missing name ranks 0, which puts a
// negative rank after it.
void TestOrganiseSupport::rankedLess_data()
{
    QTest::addColumn<Ranks>("ranks");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("sorted");
    // Jazz and Blues tie at 3, so the name decides (Blues, then Jazz). Rock at 5 comes first.
    const QHash<QString, qint32> genres{{s("Jazz"), 3}, {s("Blues"), 3}, {s("Rock"), 5}};
    QTest::addRow("rank first, then the name") << genres << QStringList{s("Jazz"), s("Blues"), s("Rock")}
                                               << QStringList{s("Rock"), s("Blues"), s("Jazz")};
    // Ambient and Zydeco have no rank, so they take 0, fall after Jazz, and order by name.
    QTest::addRow("missing ranks 0, after every positive rank")
        << genres << QStringList{s("Ambient"), s("Jazz"), s("Zydeco"), s("Rock")}
        << QStringList{s("Rock"), s("Jazz"), s("Ambient"), s("Zydeco")};
    QTest::addRow("letter case counts") << QHash<QString, qint32>{} << QStringList{s("b"), s("B"), s("a")}
                                        << QStringList{s("B"), s("a"), s("b")};
    // U+1F3B5 is stored as the surrogates D83C DFB5, which come before U+FF21.
    QTest::addRow("UTF-16 code units") << QHash<QString, qint32>{} << QStringList{s("\uFF21"), s("\U0001F3B5")}
                                       << QStringList{s("\U0001F3B5"), s("\uFF21")};
    QTest::addRow("negative rank after missing") << QHash<QString, qint32>{{s("Noise"), -1}}
                                                 << QStringList{s("Noise"), s("Pop")} << QStringList{s("Pop"), s("Noise")};
    // Ranks at the top of qint32 still order by value: 2147483647 before 2147483646.
    QTest::addRow("largest counts") << QHash<QString, qint32>{{s("a"), 2147483647}, {s("b"), 2147483646}}
                                    << QStringList{s("b"), s("a")} << QStringList{s("a"), s("b")};
}

void TestOrganiseSupport::rankedLess()
{
    QFETCH(Ranks, ranks);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, sorted);
    // std::sort needs a strict weak ordering. The loop below checks one of its conditions: no
    // element is less than itself.
    std::sort(texts.begin(), texts.end(),
              [&ranks](const QString &a, const QString &b) { return quenlet::rankedLess(ranks, a, b); });
    QCOMPARE(texts, sorted);
    for (const QString &t : texts)
        QVERIFY(!quenlet::rankedLess(ranks, t, t));
}

// A QCoreApplication event loop, which the queued posts in prepProblemFromAWorker need.
QTEST_GUILESS_MAIN(TestOrganiseSupport)
#include "tst_organisesupport.moc"
