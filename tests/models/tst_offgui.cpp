// The off-GUI query frame: each job runs on a pool thread with a connection of its own named after
// its tag and thread, removes it before answering, answers on the GUI thread, and fails cleanly
// when the library cannot be opened or the model went away meanwhile.

#include "models/offgui.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace {

struct Seen
{
    QString connection;
    QString threadHex;
    bool onGuiThread = true;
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

    // Runs one job that reports what it saw, and waits for its answer.
    Seen runAndWait(const char *tag)
    {
        Seen answer;
        bool answered = false;
        bool doneOnGui = false;
        runOffGui<Seen>(
            tag,
            [](QSqlDatabase db) {
                Seen seen;
                seen.connection = db.connectionName();
                seen.threadHex = currentThreadHex();
                seen.onGuiThread = QThread::currentThread() == qApp->thread();
                return seen;
            },
            [&](bool ok, Seen seen) {
                answered = ok;
                doneOnGui = QThread::currentThread() == qApp->thread();
                answer = seen;
            },
            m_path);
        if (!QTest::qWaitFor([&] { return answered; }, 10000))
            qWarning("no answer");
        if (!doneOnGui)
            qWarning("the answer came on another thread");
        return answer;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("library.db"));
    }

    void init()
    {
        // A stray "still in use" or open warning would mean a connection leaked or clashed.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void jobsNameTheirConnections()
    {
        const Seen seen = runAndWait("count");
        QVERIFY(!seen.onGuiThread);
        QCOMPARE(seen.connection, QStringLiteral("quenlet_count_") + seen.threadHex);
        // Removed on the pool thread before the answer was posted.
        QVERIFY(!QSqlDatabase::contains(seen.connection));
    }

    void oneThreadTakesTagsInTurn()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        const int before = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        const Seen first = runAndWait("page");
        const Seen second = runAndWait("page");
        const Seen other = runAndWait("top");
        pool->setMaxThreadCount(before);

        QCOMPARE(first.threadHex, second.threadHex);
        QCOMPARE(second.connection, first.connection);
        QCOMPARE(other.threadHex, first.threadHex);
        QCOMPARE(other.connection, QStringLiteral("quenlet_top_") + first.threadHex);
        QVERIFY(other.connection != first.connection);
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
        QVERIFY(!QSqlDatabase::contains(connection));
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
