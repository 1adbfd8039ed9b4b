// The off-GUI query frame: each job runs on a pool thread with that thread's own connection (named
// after the tag of the thread's first job and kept until the thread ends, or until the library file
// changes), answers on the GUI thread, and fails cleanly when the library cannot be opened or the
// model went away meanwhile.

#include "models/offgui.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

struct Seen
{
    QString connection;
    QString threadHex;
    bool onGuiThread = true;
    QString value;
};

bool anyPoolConnection()
{
    const QStringList names = QSqlDatabase::connectionNames();
    return std::any_of(names.cbegin(), names.cend(),
                       [](const QString &name) { return name.startsWith(QStringLiteral("quenlet_")); });
}

// While alive: one pool thread that stays idle for 30 s between jobs, so that jobs in turn share it.
class OnePoolThread
{
public:
    OnePoolThread()
        : m_threads(quenlet::models::listQueryPool()->maxThreadCount())
    {
        quenlet::models::listQueryPool()->setMaxThreadCount(1);
        quenlet::models::listQueryPool()->setExpiryTimeout(30000);
    }
    ~OnePoolThread()
    {
        quenlet::models::listQueryPool()->setMaxThreadCount(m_threads);
        quenlet::models::listQueryPool()->setExpiryTimeout(shortExpiry);
    }
    OnePoolThread(const OnePoolThread &) = delete;
    OnePoolThread &operator=(const OnePoolThread &) = delete;

    // Idle pool threads end after this long in these tests, and their connections with them.
    static constexpr int shortExpiry = 50;

private:
    int m_threads;
};

QString currentThreadHex()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
}

} // namespace

class TestOffGui : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

    // Runs one job that reports what it saw, and waits for its answer. `sql`, when given, runs on
    // the job's connection first and its first value (or its error) comes back as `value`.
    Seen runAndWait(const char *tag, const QString &sql = QString(), const QString &path = QString())
    {
        Seen answer;
        bool answered = false;
        bool doneOnGui = false;
        runOffGui<Seen>(
            tag,
            [sql](QSqlDatabase db) {
                Seen seen;
                seen.connection = db.connectionName();
                seen.threadHex = currentThreadHex();
                seen.onGuiThread = QThread::currentThread() == qApp->thread();
                if (!sql.isEmpty()) {
                    QSqlQuery q(db);
                    if (!q.exec(sql))
                        seen.value = QStringLiteral("error: ") + q.lastError().text();
                    else if (q.next())
                        seen.value = q.value(0).toString();
                }
                return seen;
            },
            [&](bool ok, Seen seen) {
                answered = ok;
                doneOnGui = QThread::currentThread() == qApp->thread();
                answer = seen;
            },
            path.isEmpty() ? m_path : path);
        if (!QTest::qWaitFor([&] { return answered; }, 10000))
            qWarning("no answer");
        if (!doneOnGui)
            qWarning("the answer came on another thread");
        return answer;
    }

    // Runs `work` as a job on the test library and waits for its answer.
    template <typename Result>
    Result runJob(std::function<Result(QSqlDatabase)> work)
    {
        Result answer{};
        bool answered = false;
        runOffGui<Result>(
            "kept", std::move(work),
            [&](bool, Result result) {
                answer = std::move(result);
                answered = true;
            },
            m_path);
        if (!QTest::qWaitFor([&] { return answered; }, 10000))
            qWarning("no answer");
        return answer;
    }

    // Runs the statement on a connection of the GUI thread's own, as another part of the program would.
    QString writeElsewhere(const QString &sql)
    {
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            db.setDatabaseName(m_path);
            QSqlQuery q(db);
            if (!db.open() || !q.exec(sql))
                error = db.lastError().text() + q.lastError().text();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        return error;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("library.db"));
        quenlet::models::listQueryPool()->setExpiryTimeout(OnePoolThread::shortExpiry);
    }

    void init()
    {
        // A stray "still in use" or open warning would mean a connection leaked or clashed.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    // Waits until every pool thread has ended and taken its connection along.
    bool poolConnectionsGone()
    {
        quenlet::models::listQueryPool()->setExpiryTimeout(OnePoolThread::shortExpiry);
        // A thread idle since before the change still waits out its old time: give it a job.
        runAndWait("wake");
        return QTest::qWaitFor([] { return !anyPoolConnection(); }, 60000);
    }

    void aBusyGlobalPoolHoldsNoListQuery()
    {
        // Picture and library jobs fill the global pool; a list query still answers meanwhile.
        QThreadPool *global = QThreadPool::globalInstance();
        const int threads = global->maxThreadCount();
        global->setMaxThreadCount(1);
        QSemaphore gate;
        global->start([&gate] { gate.acquire(); });
        const Seen seen = runAndWait("free", QStringLiteral("SELECT 7"));
        gate.release();
        global->waitForDone(30000);
        global->setMaxThreadCount(threads);
        QCOMPARE(seen.value, QStringLiteral("7"));
    }

    void theThreadsFirstJobNamesItsConnection()
    {
        QVERIFY(poolConnectionsGone());
        OnePoolThread one;
        const Seen seen = runAndWait("count");
        QVERIFY(!seen.onGuiThread);
        QCOMPARE(seen.connection, QStringLiteral("quenlet_count_") + seen.threadHex);
        // Kept for the thread's next job.
        QVERIFY(QSqlDatabase::contains(seen.connection));
    }

    void jobsInTurnShareTheThreadsConnection()
    {
        OnePoolThread one;
        // A temporary table lives as long as its connection: the later jobs see it only on the same one.
        const Seen first = runAndWait("page", QStringLiteral("CREATE TEMP TABLE kept AS SELECT 'here' AS x"));
        const Seen same = runAndWait("page", QStringLiteral("SELECT x FROM temp.kept"));
        const Seen other = runAndWait("top", QStringLiteral("SELECT x FROM temp.kept"));
        runAndWait("top", QStringLiteral("DROP TABLE temp.kept"));

        QCOMPARE(first.value, QString());
        QCOMPARE(same.threadHex, first.threadHex);
        QCOMPARE(other.threadHex, first.threadHex);
        QCOMPARE(same.connection, first.connection);
        QCOMPARE(other.connection, first.connection);
        QCOMPARE(same.value, QStringLiteral("here"));
        QCOMPARE(other.value, QStringLiteral("here"));
    }

    void aReplacedOrOtherLibraryFileIsOpenedAnew()
    {
        OnePoolThread one;
        const QString other = m_dir.filePath(QStringLiteral("other.db"));
        const QString swap = m_dir.filePath(QStringLiteral("swap.db"));
        QVERIFY(runAndWait("page", QStringLiteral("CREATE TABLE IF NOT EXISTS which(x)"), other).value.isEmpty());
        runAndWait("page", QStringLiteral("INSERT INTO which VALUES('other')"), other);
        runAndWait("page", QStringLiteral("CREATE TABLE which(x)"), swap);
        runAndWait("page", QStringLiteral("INSERT INTO which VALUES('swapped in')"), swap);

        // Another path: that file, not the kept one.
        runAndWait("page", QStringLiteral("CREATE TEMP TABLE mark(x)"));
        QCOMPARE(runAndWait("page", QStringLiteral("SELECT x FROM which"), other).value, QStringLiteral("other"));

        // The same path with another file under it (a library replaced while the thread idled): the
        // kept connection would still read the removed file.
        runAndWait("page", QStringLiteral("CREATE TEMP TABLE mark(x)"), other);
        QVERIFY(QFile::remove(other));
        QVERIFY(QFile::remove(other + QStringLiteral("-wal")) || !QFile::exists(other + QStringLiteral("-wal")));
        QFile::remove(other + QStringLiteral("-shm"));
        QVERIFY(QFile::copy(swap, other));
        const Seen after = runAndWait("page", QStringLiteral("SELECT x FROM which"), other);
        QCOMPARE(after.value, QStringLiteral("swapped in"));
        QVERIFY(runAndWait("page", QStringLiteral("SELECT count(*) FROM temp.mark"), other).value.startsWith(
            QStringLiteral("error: ")));
    }

    // A statement a job leaves half read is kept for the thread's next job, yet holds no read open:
    // the next job sees what was written meanwhile.
    void aKeptStatementHoldsNoReadOpen()
    {
        OnePoolThread one;
        QCOMPARE(writeElsewhere(QStringLiteral("CREATE TABLE IF NOT EXISTS t(x)")), QString());
        QCOMPARE(writeElsewhere(QStringLiteral("DELETE FROM t")), QString());
        QCOMPARE(writeElsewhere(QStringLiteral("INSERT INTO t VALUES('old'),('second')")), QString());
        const QString text = QStringLiteral("SELECT x FROM t ORDER BY rowid");
        using Read = QPair<quintptr, QString>;
        auto firstRow = [text](QSqlDatabase db) {
            quenlet::models::ListStatement statement(db, text);
            if (!statement.exec() || !statement.query().next())
                return Read{0, QStringLiteral("failed")};
            return Read{quintptr(&statement.query()), statement.query().value(0).toString()};
        };
        const Read before = runJob<Read>(firstRow);
        QCOMPARE(before.second, QStringLiteral("old"));
        QCOMPARE(writeElsewhere(QStringLiteral("UPDATE t SET x='new' WHERE x='old'")), QString());
        const Read after = runJob<Read>(firstRow);
        QCOMPARE(after.first, before.first);
        QCOMPARE(after.second, QStringLiteral("new"));

        // Used again while in use: the second use gets a statement of its own, and the first reads on.
        const QStringList both = runJob<QStringList>([text](QSqlDatabase db) {
            QStringList seen;
            quenlet::models::ListStatement outer(db, text);
            outer.exec();
            outer.query().next();
            seen.append(outer.query().value(0).toString());
            {
                quenlet::models::ListStatement inner(db, text);
                inner.exec();
                while (inner.query().next())
                    seen.append(inner.query().value(0).toString());
            }
            while (outer.query().next())
                seen.append(outer.query().value(0).toString());
            return seen;
        });
        QCOMPARE(both, (QStringList{QStringLiteral("new"), QStringLiteral("new"), QStringLiteral("second"),
                                    QStringLiteral("second")}));

        // A text that did not prepare is prepared again next time.
        const QString later = QStringLiteral("SELECT y FROM later");
        auto readLater = [later](QSqlDatabase db) {
            quenlet::models::ListStatement statement(db, later);
            if (!statement.isPrepared())
                return QStringLiteral("not prepared");
            return statement.exec() && statement.query().next() ? statement.query().value(0).toString()
                                                                 : QStringLiteral("failed");
        };
        QCOMPARE(runJob<QString>(readLater), QStringLiteral("not prepared"));
        QCOMPARE(writeElsewhere(QStringLiteral("CREATE TABLE later AS SELECT 'made' AS y")), QString());
        QCOMPARE(runJob<QString>(readLater), QStringLiteral("made"));
        QCOMPARE(writeElsewhere(QStringLiteral("DROP TABLE later")), QString());

        // The kept statements go before their connection when another file is opened (any "still
        // in use" warning fails the test).
        runAndWait("page", QStringLiteral("SELECT 1"), m_dir.filePath(QStringLiteral("elsewhere.db")));
    }

    void aStatementOffThePoolIsItsOwn()
    {
        QCOMPARE(writeElsewhere(QStringLiteral("CREATE TABLE IF NOT EXISTS t(x)")), QString());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gui"));
        db.setDatabaseName(m_path);
        QVERIFY(db.open());
        {
            quenlet::models::ListStatement one(db, QStringLiteral("SELECT count(*) FROM t"));
            quenlet::models::ListStatement two(db, QStringLiteral("SELECT count(*) FROM t"));
            QVERIFY(one.exec() && two.exec());
            QVERIFY(&one.query() != &two.query());
            quenlet::models::ListStatement bad(db, QStringLiteral("SELECT nothing FROM nowhere"));
            QVERIFY(!bad.isPrepared());
            QVERIFY(!bad.exec());
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("gui"));
    }

    void theConnectionEndsWithItsThread()
    {
        quenlet::models::listQueryPool()->setExpiryTimeout(OnePoolThread::shortExpiry);
        const Seen seen = runAndWait("count");
        QVERIFY(!seen.connection.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!QSqlDatabase::contains(seen.connection), 60000);
    }

    void unopenableLibraryAnswersEmpty()
    {
        const QString missing = m_dir.filePath(QStringLiteral("no/such/folder/library.db"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[db\\] could not open quenlet_findall_[0-9a-f]+ \\(")
                                                + QRegularExpression::escape(missing) + QStringLiteral("\\): .+")));
        std::atomic<bool> worked{false};
        bool answered = false;
        bool answerOk = true;
        QVariantMap answer{{QStringLiteral("stale"), 1}};
        runOffGui<QVariantMap>(
            "findall",
            [&worked](QSqlDatabase) {
                worked = true;
                return QVariantMap{{QStringLiteral("rows"), 3}};
            },
            [&](bool ok, QVariantMap result) {
                answered = true;
                answerOk = ok;
                answer = result;
            },
            missing);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QVERIFY(!answerOk);
        QVERIFY(answer.isEmpty());
        QVERIFY(!worked);
    }

    void answerForAGoneModelIsDropped()
    {
        auto *model = new QObject;
        QPointer<QObject> guard(model);
        QSemaphore release;
        QString connection;
        QMutex lock;
        bool applied = false;
        bool dropped = false;
        runOffGui<int>(
            "tracks",
            [&](QSqlDatabase db) {
                {
                    QMutexLocker hold(&lock);
                    connection = db.connectionName();
                }
                release.acquire();
                QSqlQuery q(db);
                q.exec(QStringLiteral("SELECT 41+1"));
                return q.next() ? q.value(0).toInt() : -1;
            },
            [&, guard](bool, int) {
                if (!guard) {
                    dropped = true;
                    return;
                }
                applied = true;
            },
            m_path);
        delete model;
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(dropped, 10000);
        QVERIFY(!applied);
        QMutexLocker hold(&lock);
        QVERIFY(!connection.isEmpty());
    }

    void nullTextsBindAsEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("throughHelper");
        QTest::addColumn<QVariant>("comparison");
        QTest::addRow("null, bound raw") << QString() << false << QVariant();
        QTest::addRow("null, through the helper") << QString() << true << QVariant(1);
        QTest::addRow("empty, through the helper") << QStringLiteral("") << true << QVariant(1);
        QTest::addRow("text, through the helper") << QStringLiteral("x") << true << QVariant(0);
    }

    void nullTextsBindAsEmpty()
    {
        QFETCH(QString, text);
        QFETCH(bool, throughHelper);
        QFETCH(QVariant, comparison);
        if (throughHelper) {
            QCOMPARE(nonNullString(text), text);
            QVERIFY(!nonNullString(text).isNull());
        }
        QVariant got;
        runOffGui<QVariant>(
            "bind",
            [text, throughHelper](QSqlDatabase db) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT :sf=''"));
                q.bindValue(QStringLiteral(":sf"), throughHelper ? nonNullString(text) : text);
                return q.exec() && q.next() ? q.value(0) : QVariant(QStringLiteral("failed"));
            },
            [&got](bool, QVariant value) { got = value.isNull() ? QVariant(QStringLiteral("null")) : value; },
            m_path);
        QTRY_VERIFY_WITH_TIMEOUT(got.isValid(), 10000);
        if (comparison.isValid())
            QCOMPARE(got.toInt(), comparison.toInt());
        else
            QCOMPARE(got.toString(), QStringLiteral("null"));
    }
};

QTEST_GUILESS_MAIN(TestOffGui)
#include "tst_offgui.moc"
