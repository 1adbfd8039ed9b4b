// Picture fetching against a local HTTPS server standing in for the archive, the Internet Archive,
// Wikimedia and the metadata service: the allowed sources, redirects, the size cap, the length
// check, time limits and the stop flag, the pacing gate across threads, the service's back-off and
// its silence.
//
// The service's silence lasts 60 s for the whole process. The cases that start one skip when the
// service is already silent; CMake runs each of them once more in a process of its own.

#include "pictures/fetch/politefetch.h"
#include "picturesources.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

using namespace quenlet;
using namespace quenlet::art;
using quenlet::testing::CannedReply;
using quenlet::testing::SeenRequest;

namespace {

// Turns UTF-8 literals into QString, so the expected warnings and non-ASCII names compare as text.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QUrl u(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

// A zlib stream of the bytes, as "Content-Encoding: deflate" carries it.
QByteArray deflated(const QByteArray &bytes)
{
    // qCompress puts a four-byte big-endian length before the zlib data; dropping it leaves the
    // bare stream that the deflate encoding carries.
    return qCompress(bytes, 9).mid(4);
}

} // namespace

class TestPoliteFetch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Started once for the whole run; each case only swaps the handler that answers requests.
    std::unique_ptr<testing::PictureSources> m_sources;
    // Used by cases on the main thread; cases that fetch from other threads ask the sources for a
    // manager of their own, made in that thread.
    std::unique_ptr<QNetworkAccessManager> m_manager;

    // A redirect chain on caa.test: "/hop/N" sends to "/hop/N-1", "/hop/0" answers "arrived".
    static CannedReply hops(const SeenRequest &r)
    {
        if (r.path.startsWith("/hop/")) {
            // "/hop/5" gives n = 5, so five redirects lead to "/hop/0"; a non-number after the
            // prefix gives 0 from toInt and answers at once.
            const int n = r.path.mid(5).toInt();
            if (n == 0)
                return CannedReply::ok("arrived");
            return CannedReply::answer(302).header("Location", "https://caa.test/hop/" + QByteArray::number(n - 1));
        }
        // Any other path is unknown to the chain.
        return CannedReply::answer(404);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_sources = std::make_unique<testing::PictureSources>();
        QVERIFY2(m_sources->start(m_dir.path()), "the test HTTPS server did not start");
        // The first three hosts are the ones the address builders use, as the addresses case
        // shows; the list holds the domains counted as picture sources, subdomains included.
        setPictureHosts({s("caa.test"), s("commons.wm.test"), s("vatd.test"),
                         {s("caa.test"), s("ia.test"), s("wm.test"), s("vatd.test")}});
        m_manager = m_sources->manager();
    }

    void cleanupTestCase()
    {
        // The manager is dropped before the sources that made it.
        m_manager.reset();
        m_sources.reset();
    }

    // Clears what the server saw, so each case's counts of requests start at zero.
    void init() { m_sources->forget(); }

    void pictureSources_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("source");
        QTest::addRow("the archive") << u("https://caa.test/release/x") << true;
        QTest::addRow("a subdomain") << u("https://files.ia.test/a.jpg") << true;
        QTest::addRow("upper-case host") << u("https://WM.TEST/a") << true;
        QTest::addRow("the service") << u("https://vatd.test/v1/release/x") << true;
        // Only https counts: the same host over plain http is refused.
        QTest::addRow("plain http") << u("http://caa.test/release/x") << false;
        // Without a dot before the listed domain the host is another name, so xcaa.test is refused
        // while files.ia.test counts as a subdomain.
        QTest::addRow("letters without a dot") << u("https://xcaa.test/a") << false;
        // The allowed name must end the host, not merely appear inside it.
        QTest::addRow("allowed name inside another") << u("https://caa.test.outside.test/a") << false;
        QTest::addRow("another host") << u("https://outside.test/a") << false;
        QTest::addRow("ftp") << u("ftp://caa.test/a") << false;
        QTest::addRow("empty") << QUrl() << false;
    }
    void pictureSources()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, source);
        QCOMPARE(isPictureSource(url), source);
    }

    void serviceHosts()
    {
        QVERIFY(isServiceHost(u("https://vatd.test/x")));
        // A plain suffix: no dot is needed before the domain.
        QVERIFY(isServiceHost(u("https://myvatd.test/x")));
        QVERIFY(!isServiceHost(u("https://caa.test/x")));
    }

    void refusedAddressesAskNobody_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addRow("http") << u("http://caa.test/pic");
        QTest::addRow("outside host") << u("https://outside.test/pic");
        QTest::addRow("dotless suffix") << u("https://xcaa.test/pic");
    }
    void refusedAddressesAskNobody()
    {
        QFETCH(QUrl, url);
        m_sources->setHandler([](const SeenRequest &) { return CannedReply::ok("picture"); });
        int status = -1;
        // The address is refused before any request, so the body is empty, the status becomes 0
        // and the server's log stays empty.
        QVERIFY(guardedGet(*m_manager, url, 5000, &status).isEmpty());
        QCOMPARE(status, 0);
        QVERIFY(m_sources->seen().isEmpty());
    }

    void fetchesWithItsUserAgent()
    {
        m_sources->setHandler([](const SeenRequest &) { return CannedReply::ok("picture bytes"); });
        int status = 0;
        // The space goes out percent-encoded, as the seen path shows.
        QCOMPARE(guardedGet(*m_manager, u("https://files.ia.test/a%20b.jpg"), 10000, &status),
                 QByteArray("picture bytes"));
        QCOMPARE(status, 200);
        const QList<SeenRequest> seen = m_sources->seen();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).host, QByteArray("files.ia.test"));
        QCOMPARE(seen.at(0).path, QByteArray("/a%20b.jpg"));
        QCOMPARE(seen.at(0).userAgent, QByteArray("Quenlet/0.1 ( pictures@quenlet.invalid )"));
    }

    void errorStatusKeepsStatusNotBody_data()
    {
        QTest::addColumn<int>("code");
        QTest::addRow("404") << 404;
        QTest::addRow("503") << 503;
        QTest::addRow("403") << 403;
    }
    void errorStatusKeepsStatusNotBody()
    {
        QFETCH(int, code);
        m_sources->setHandler([code](const SeenRequest &) {
            // The marker header is what sets answered, whatever the status.
            return CannedReply::answer(code, "error page").header("X-Vatd-Answer", "1");
        });
        int status = 0;
        ServiceAnswer answer;
        // On an error status the error page is dropped: the result is empty but the status is
        // kept.
        QVERIFY(guardedGet(*m_manager, u("https://vatd.test/v1/release/x"), 10000, &status, &answer).isEmpty());
        QCOMPARE(status, code);
        QVERIFY(answer.answered);
    }

    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("secs");
        // Only a whole number of seconds counts, surrounding spaces allowed; negatives, fractions,
        // the date form and a missing header all give 0.
        QTest::addRow("120") << QByteArray("120") << 120;
        QTest::addRow("padded") << QByteArray("  7 ") << 7;
        QTest::addRow("zero") << QByteArray("0") << 0;
        QTest::addRow("negative") << QByteArray("-3") << 0;
        QTest::addRow("fraction") << QByteArray("1.5") << 0;
        QTest::addRow("HTTP date") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << 0;
        QTest::addRow("missing") << QByteArray() << 0;
    }
    void retryAfter()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, secs);
        m_sources->setHandler([header](const SeenRequest &) {
            CannedReply r = CannedReply::answer(503);
            if (!header.isNull())
                r.header("Retry-After", header);
            return r;
        });
        ServiceAnswer answer;
        // Started at -1 so that each row proves the field was written, 0 included.
        answer.retryAfterSecs = -1;
        guardedGet(*m_manager, u("https://vatd.test/v1/release/x"), 10000, nullptr, &answer);
        QCOMPARE(answer.retryAfterSecs, secs);
        // No marker header is sent here, so answered stays false.
        QVERIFY(!answer.answered);
    }

    void redirects_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("warning");
        QTest::addRow("no hop") << QByteArray("/hop/0") << QByteArray("arrived") << 200 << QString();
        QTest::addRow("five hops") << QByteArray("/hop/5") << QByteArray("arrived") << 200 << QString();
        // Following "/hop/6" reaches "/hop/1" after five redirects; its redirect would be the
        // sixth, so the fetch stops there with status 0 and a warning naming that address.
        QTest::addRow("six hops") << QByteArray("/hop/6") << QByteArray() << 0
                                  << s("[art] https://caa.test/hop/1: ανακατεύθυνση 302 — πάρα πολλά άλματα");
        // A redirect status without Location ends the fetch with a warning.
        QTest::addRow("no target") << QByteArray("/nowhere") << QByteArray() << 0
                                   << s("[art] https://caa.test/nowhere: ανακατεύθυνση 301 χωρίς προορισμό");
        QTest::addRow("out of the sources")
            << QByteArray("/away") << QByteArray() << 0
            << s("[art] https://caa.test/away: η ανακατεύθυνση δείχνει έξω από τις πηγές εικόνων — σταματά");
        // A target over plain http is out of the sources even on an allowed host.
        QTest::addRow("to plain http") << QByteArray("/insecure") << QByteArray() << 0
                                       << s("[art] https://caa.test/insecure: η ανακατεύθυνση δείχνει έξω από τις "
                                            "πηγές εικόνων — σταματά");
        // A relative Location is resolved against the current address, giving "/hop/1" on caa.test
        // and then "/hop/0".
        QTest::addRow("relative, to another source") << QByteArray("/relative") << QByteArray("arrived") << 200
                                                     << QString();
    }
    void redirects()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, warning);
        m_sources->setHandler([](const SeenRequest &r) {
            if (r.path == "/nowhere")
                return CannedReply::answer(301);
            if (r.path == "/away")
                return CannedReply::answer(302).header("Location", "https://outside.test/a.jpg");
            if (r.path == "/insecure")
                return CannedReply::answer(307).header("Location", "http://caa.test/hop/0");
            if (r.path == "/relative")
                return CannedReply::answer(303).header("Location", "/hop/1");
            // Answers only if asked; the check at the end expects it never is.
            if (r.host == "outside.test")
                return CannedReply::ok("should not be asked");
            return hops(r);
        });
        // An ignored message that never appears also fails the case, so each warning row proves
        // its warning is given.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        int code = -1;
        QCOMPARE(guardedGet(*m_manager, QUrl(QStringLiteral("https://caa.test") + QString::fromLatin1(start)), 20000,
                            &code),
                 body);
        QCOMPARE(code, status);
        // Refused redirect targets are judged before they are followed, so the outside host sees
        // nothing.
        QCOMPARE(m_sources->count("outside.test"), 0);
    }

    void lengthCheck_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray thousand(1000, 'x');
        QTest::addRow("as declared") << thousand << qint64(-1) << QByteArray() << thousand;
        // 999 bytes against a declared 1000 counts as a cut-off transfer: the result is empty and
        // the status 0.
        QTest::addRow("one byte short") << thousand.left(999) << qint64(1000) << QByteArray() << QByteArray();
        // The body arrives deflated and comes back unpacked as the thousand bytes, so the length
        // check must compare against the size on the wire, not the unpacked size.
        QTest::addRow("packed: the declared length is the packed one")
            << deflated(thousand) << qint64(-1) << QByteArray("deflate") << thousand;
    }
    void lengthCheck()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, declared);
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, expected);
        m_sources->setHandler([=](const SeenRequest &) {
            CannedReply r = CannedReply::ok(body);
            r.declaredLength = declared;
            if (!encoding.isEmpty())
                r.header("Content-Encoding", encoding);
            return r;
        });
        int status = -1;
        QCOMPARE(guardedGet(*m_manager, u("https://caa.test/a.jpg"), 20000, &status), expected);
        // The status is 200 only when bytes come back; a rejected body also leaves it at 0.
        QCOMPARE(status, expected.isEmpty() ? 0 : 200);
    }

    void sizeCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        // 33554432 is 32 × 1024 × 1024, the largest body still kept; one byte more empties the
        // result and zeroes the status.
        QTest::addRow("32 MiB") << qint64(33554432) << true;
        QTest::addRow("one byte more") << qint64(33554433) << false;
    }
    void sizeCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        const QByteArray big(size, 'p');
        // The handler holds big by reference; it stays valid because the fetch ends before the
        // case returns.
        m_sources->setHandler([&big](const SeenRequest &) { return CannedReply::ok(big); });
        int status = -1;
        // A two-minute limit so that time never decides these rows.
        const QByteArray got = guardedGet(*m_manager, u("https://caa.test/big.jpg"), 120000, &status);
        QCOMPARE(got.size(), kept ? size : 0);
        QCOMPARE(status, kept ? 200 : 0);
    }

    void timeLimit()
    {
        m_sources->setHandler([](const SeenRequest &) {
            CannedReply r;
            // A hanging reply never answers, so only the time limit can end the fetch.
            r.hang = true;
            return r;
        });
        QElapsedTimer clock;
        clock.start();
        int status = -1;
        QVERIFY(guardedGet(*m_manager, u("https://caa.test/slow.jpg"), 1500, &status).isEmpty());
        QCOMPARE(status, 0);
        // The lower bound allows 100 ms of timer slack below the 1500 ms limit; the upper bound
        // only catches a limit that was not applied.
        QVERIFY(clock.elapsed() >= 1400);
        QVERIFY(clock.elapsed() < 30000);
    }

    // The service's own hosts get at least 35 s, whatever the caller gave.
    void serviceGetsItsLongerLimit()
    {
        m_sources->setHandler([](const SeenRequest &) {
            CannedReply r = CannedReply::ok("listing");
            r.delayMs = 1500;
            return r;
        });
        // The reply takes 1500 ms, five times the 300 ms asked for, yet the listing still arrives
        // because the service host's limit is raised.
        QCOMPARE(guardedGet(*m_manager, u("https://vatd.test/v1/release/x"), 300), QByteArray("listing"));
    }

    void stopFlagAbortsARequest()
    {
        std::atomic<bool> stop{false};
        qint64 askedAt = -1;
        // The flag is set as the request arrives and the reply hangs, so only the stop flag can
        // end the fetch before the 60 s limit.
        m_sources->setHandler([&stop, &askedAt, this](const SeenRequest &) {
            askedAt = m_sources->now();
            stop = true;
            CannedReply r;
            r.hang = true;
            return r;
        });
        int status = -1;
        QVERIFY(guardedGet(*m_manager, u("https://caa.test/a.jpg"), 60000, &status, nullptr, &stop).isEmpty());
        QCOMPARE(status, 0);
        // Proves the request reached the server before the flag was set.
        QVERIFY(askedAt >= 0);
        // Polled every 200 ms; the bound is loose for a busy machine.
        QVERIFY2(m_sources->now() - askedAt < 10000, "the stop flag was not seen");
    }

    void stoppedBeforeTheGate()
    {
        std::atomic<bool> stop{true};
        // With the flag already set the gate is not entered, so there is nothing to leave.
        QVERIFY(!passGate(&stop));
        m_sources->setHandler([](const SeenRequest &) { return CannedReply::ok("x"); });
        // A paced fetch whose stop flag is set sends nothing.
        QVERIFY(pacedGet(*m_manager, u("https://caa.test/a.jpg"), 5000, &stop).isEmpty());
        QVERIFY(m_sources->seen().isEmpty());
        // An empty address gives empty bytes too, with no stop flag at all.
        QVERIFY(pacedGet(*m_manager, QUrl(), 5000).isEmpty());
    }

    // A thread waiting for the gate that another holds leaves when its stop flag is set.
    void stopWhileWaitingForTheGate()
    {
        // This thread holds the gate for the whole case.
        QVERIFY(passGate());
        std::atomic<bool> stop{false};
        std::atomic<int> answer{-1};
        std::unique_ptr<QThread> waiter(QThread::create([&] { answer = passGate(&stop) ? 1 : 0; }));
        waiter->start();
        // The waiter still running after 300 ms shows it is blocked on the gate.
        QVERIFY(!waiter->wait(300));
        stop = true;
        // Setting the flag must let it leave within 10 s without passing the gate.
        QVERIFY(waiter->wait(10000));
        // Released only after the waiter has finished, so the waiter cannot have got through by
        // the gate coming free.
        leaveGate();
        // 0 means passGate returned false in the waiter.
        QCOMPARE(answer.load(), 0);
    }

    // Two paced requests asked together from two threads run one after the other, a second apart.
    void pacingAcrossThreads()
    {
        m_sources->setHandler([](const SeenRequest &) {
            CannedReply r = CannedReply::ok("paced");
            r.delayMs = 300;
            return r;
        });
        const quint16 port = m_sources->serverPort();
        QByteArray got[2];
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        auto worker = [&, port](int i) {
            return QThread::create([&, i, port] {
                // Each thread builds its own manager, routed through the test server's port as a
                // proxy, since a QObject such as the manager belongs to the thread that made it.
                QNetworkAccessManager manager;
                manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
                // Both threads report ready, then spin until go, so their paced requests start at
                // nearly the same moment.
                ++ready;
                while (!go.load())
                    QThread::yieldCurrentThread();
                got[i] = pacedGet(manager, QUrl(QStringLiteral("https://caa.test/paced/%1").arg(i)), 30000);
            });
        };
        std::unique_ptr<QThread> a(worker(0)), b(worker(1));
        a->start();
        b->start();
        // Waits, processing events, until both threads are ready, for up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(ready.load(), 2, 10000);
        go = true;
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        QCOMPARE(got[0], QByteArray("paced"));
        QCOMPARE(got[1], QByteArray("paced"));
        QList<SeenRequest> seen = m_sources->seen();
        QCOMPARE(seen.size(), 2);
        // Sorting by connect time puts whichever thread went first at index 0.
        std::sort(seen.begin(), seen.end(),
                  [](const SeenRequest &x, const SeenRequest &y) { return x.connectMs < y.connectMs; });
        // The second connected only after the first had its answer...
        QVERIFY(seen.at(1).connectMs >= seen.at(0).doneMs);
        // ...and its start came a second after the first one's (less the time a connection takes).
        QVERIFY2(seen.at(1).connectMs - seen.at(0).connectMs >= 900,
                 qPrintable(QString::number(seen.at(1).connectMs - seen.at(0).connectMs)));
    }

    // The library's picture threads are plain threads: the request's local loop works there too.
    void onAPlainThread()
    {
        m_sources->setHandler([](const SeenRequest &) { return CannedReply::ok("from a plain thread"); });
        QByteArray got;
        int status = 0;
        // A std::thread has no Qt event loop of its own; the fetch still completes there, with a
        // manager made inside that thread.
        std::thread worker([&] {
            auto manager = m_sources->manager();
            got = guardedGet(*manager, u("https://caa.test/a.jpg"), 20000, &status);
        });
        worker.join();
        QCOMPARE(got, QByteArray("from a plain thread"));
        QCOMPARE(status, 200);
    }

    void pictureGetPacesOnlyTheSources()
    {
        // The reply body is the host asked, so each result shows where the request went.
        m_sources->setHandler([](const SeenRequest &r) { return CannedReply::ok(r.host); });
        // Holding the gate here: the service's own address still comes, the archive's would wait.
        QVERIFY(passGate());
        QCOMPARE(pictureGet(*m_manager, u("https://vatd.test/pic/a.jpg"), 10000), QByteArray("vatd.test"));
        leaveGate();
        // With the gate free again, a subdomain of the archive host is fetched through it.
        QCOMPARE(pictureGet(*m_manager, u("https://img.caa.test/a.jpg"), 10000), QByteArray("img.caa.test"));
    }

    void classify_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("body");
        QTest::addColumn<int>("outcome");
        // Arguments are the status, whether the marker header came, and whether there was a body;
        // a 200 with a body is Ok marked or not.
        QTest::addRow("200 with a body") << 200 << false << true << int(ServiceOutcome::Ok);
        QTest::addRow("200 empty") << 200 << true << false << int(ServiceOutcome::FellBack);
        QTest::addRow("403") << 403 << false << false << int(ServiceOutcome::Refused);
        QTest::addRow("400") << 400 << true << false << int(ServiceOutcome::BadAddress);
        // 404 is NotFound only when marked; unmarked it counts as a bad address, like 400.
        QTest::addRow("404 from the service") << 404 << true << false << int(ServiceOutcome::NotFound);
        QTest::addRow("404 from elsewhere") << 404 << false << false << int(ServiceOutcome::BadAddress);
        // 429 means busy even without the marker, while 503 needs it; an unmarked 503 falls back
        // like no answer at all.
        QTest::addRow("429 unmarked") << 429 << false << false << int(ServiceOutcome::Busy);
        QTest::addRow("503 marked") << 503 << true << false << int(ServiceOutcome::Busy);
        QTest::addRow("503 unmarked") << 503 << false << false << int(ServiceOutcome::FellBack);
        QTest::addRow("no answer, marked") << 0 << true << false << int(ServiceOutcome::Busy);
        QTest::addRow("no answer") << 0 << false << false << int(ServiceOutcome::FellBack);
    }
    void classify()
    {
        QFETCH(int, status);
        QFETCH(bool, answered);
        QFETCH(bool, body);
        QFETCH(int, outcome);
        QCOMPARE(classifyAnswer(status, answered, body), outcome);
    }

    void busyWaits_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<quint32>("r");
        QTest::addColumn<int>("wait");
        // r spreads the wait over its range: 0 gives the low end, 0x80000000 the middle and
        // 0xffffffff just below the top, as 14999 shows; each row pins one wait in ms.
        QTest::addRow("Retry-After 120, low") << 0 << 120 << 0u << 30000;
        QTest::addRow("Retry-After 120, middle") << 0 << 120 << 0x80000000u << 60000;
        // With Retry-After 120 the wait already reaches 60000 at the middle, and the high value is
        // held to that cap.
        QTest::addRow("Retry-After 120, high: capped") << 1 << 120 << 0xffffffffu << 60000;
        QTest::addRow("Retry-After 10, high") << 0 << 10 << 0xffffffffu << 14999;
        // Without Retry-After the first attempt waits between 2500 and 7499 ms, later ones between
        // 15000 and 44999 ms.
        QTest::addRow("first default, low") << 0 << 0 << 0u << 2500;
        QTest::addRow("first default, high") << 0 << 0 << 0xffffffffu << 7499;
        QTest::addRow("later default, low") << 1 << 0 << 0u << 15000;
        QTest::addRow("later default, high") << 1 << 0 << 0xffffffffu << 44999;
    }
    void busyWaits()
    {
        QFETCH(int, attempt);
        QFETCH(int, retryAfter);
        QFETCH(quint32, r);
        QFETCH(int, wait);
        QCOMPARE(busyWaitMs(attempt, retryAfter, r), wait);
    }

    void photoWidths_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("snapped");
        // Widths round up to the next step and stop at 1280: 201 becomes 500, 641 and 5000 become
        // 1280, while 200 and 640 stay.
        for (const auto &[w, sn] : {std::pair{1, 200}, {200, 200}, {201, 500}, {640, 640}, {641, 1280}, {5000, 1280}})
            QTest::addRow("%d", w) << w << sn;
    }
    void photoWidths()
    {
        QFETCH(int, width);
        QFETCH(int, snapped);
        QCOMPARE(snapPhotoWidth(width), snapped);
    }

    void addresses()
    {
        // The archive address keeps the id's case, while the service address lowercases it.
        QCOMPARE(caaReleaseUrl(s("ABC-def")).toString(), s("https://caa.test/release/ABC-def"));
        QCOMPARE(serviceReleaseUrl(s("ABC-def")).toString(), s("https://vatd.test/v1/release/abc-def"));
        const QString name = s("Björk (live)/1.jpg");
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
        // The photo id is the MD5 hex of the name's UTF-8 bytes, set out with dashes in the
        // 8-4-4-4-12 form the pattern below checks.
        QCOMPARE(photoId(name).remove(QLatin1Char('-')), md5);
        QVERIFY(QRegularExpression(s("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(photoId(name))
                    .hasMatch());
        // The requested 300 is snapped to 500, and the whole name, slash and brackets included, is
        // percent-encoded into one path segment.
        QCOMPARE(commonsPhotoUrl(name, 300).toEncoded(),
                 QByteArray("https://commons.wm.test/wiki/Special:FilePath/Bj%C3%B6rk%20%28live%29%2F1.jpg?width=500"));
        // Here 100 snaps to 200, which sits in the path after the id and before the encoded name.
        QCOMPARE(servicePhotoUrl(name, 100).toEncoded(),
                 "https://vatd.test/v1/photo/" + photoId(name).toLatin1() + "/200/Bj%C3%B6rk%20%28live%29%2F1.jpg");
        // Built photo addresses must pass the source check, or fetching them would be refused.
        QVERIFY(isPictureSource(commonsPhotoUrl(name, 300)));
    }

    // The service's answers that end at once, without asking the source.
    void serviceAnswers_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("result");
        // In each row the service decides: a listing, a marked 404 or a 403, and the fallback
        // address is never asked.
        QTest::addRow("200") << 200 << true << QByteArray("listing") << int(ServiceOutcome::Ok) << QByteArray("listing");
        QTest::addRow("200 unmarked") << 200 << false << QByteArray("listing") << int(ServiceOutcome::Ok)
                                      << QByteArray("listing");
        QTest::addRow("404 marked") << 404 << true << QByteArray() << int(ServiceOutcome::NotFound) << QByteArray();
        QTest::addRow("403") << 403 << false << QByteArray() << int(ServiceOutcome::Refused) << QByteArray();
    }
    void serviceAnswers()
    {
        QFETCH(int, code);
        QFETCH(bool, marked);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QByteArray, result);
        m_sources->setHandler([=](const SeenRequest &r) {
            // Anything not for the service answers with a distinct body, so a wrong fallback would
            // show in the result.
            if (r.host != "vatd.test")
                return CannedReply::ok("from the source");
            CannedReply reply = CannedReply::answer(code, body);
            if (marked)
                reply.header("X-Vatd-Answer", "yes");
            return reply;
        });
        int got = -1;
        // politeGet asks the service address first and holds the archive address as the fallback;
        // the outcome lands in the last argument.
        QCOMPARE(politeGet(*m_manager, serviceReleaseUrl(s("abc")), caaReleaseUrl(s("abc")), 10000, nullptr, &got),
                 result);
        QCOMPARE(got, outcome);
        QCOMPARE(m_sources->count("caa.test"), 0);
        // None of these answers may silence the service, which would make the later cases skip.
        QVERIFY(!serviceSilenced());
    }

    // An address the service does not know as one: said once per process, the source not asked.
    void badAddress()
    {
        m_sources->setHandler([](const SeenRequest &r) {
            if (r.host != "vatd.test")
                return CannedReply::ok("from the source");
            return r.path.contains("x400") ? CannedReply::answer(400).header("X-Vatd-Answer", "1")
                                           : CannedReply::answer(404);
        });
        // a404 gets an unmarked 404, a bad address, whose warning must appear during the next
        // call.
        QTest::ignoreMessage(QtWarningMsg,
                             "[art] το vatd απέρριψε τη διεύθυνσή ΜΑΣ (404) — https://vatd.test/v1/release/a404. Δεν "
                             "είναι δικό του πρόβλημα· ο κώδικας που χτίζει τη διεύθυνση θέλει διόρθωση.");
        int outcome = -1;
        QVERIFY(politeGet(*m_manager, serviceReleaseUrl(s("a404")), caaReleaseUrl(s("a404")), 10000, nullptr, &outcome)
                    .isEmpty());
        QCOMPARE(outcome, int(ServiceOutcome::BadAddress));
        // From here on any further warning of that kind fails the case, proving it is given only
        // once per process.
        QTest::failOnWarning(QRegularExpression(s("απέρριψε")));
        outcome = -1;
        QVERIFY(politeGet(*m_manager, serviceReleaseUrl(s("b404")), caaReleaseUrl(s("b404")), 10000, nullptr, &outcome)
                    .isEmpty());
        QCOMPARE(outcome, int(ServiceOutcome::BadAddress));
        // x400 gets a marked 400, also a bad address, and also without a second warning.
        QVERIFY(politeGet(*m_manager, serviceReleaseUrl(s("x400")), caaReleaseUrl(s("x400")), 10000, nullptr, &outcome)
                    .isEmpty());
        QCOMPARE(outcome, int(ServiceOutcome::BadAddress));
        QCOMPARE(m_sources->count("caa.test"), 0);
        QVERIFY(!serviceSilenced());
    }

    // Busy three times (waits of 0.5 to 1.5 s each): empty, Busy, the source never asked.
    void busyThreeTimes()
    {
        m_sources->setHandler([](const SeenRequest &r) {
            if (r.host != "vatd.test")
                return CannedReply::ok("from the source");
            // A marked 503 with Retry-After 1 is busy every time, so the attempts run out.
            return CannedReply::answer(503).header("X-Vatd-Answer", "1").header("Retry-After", "1");
        });
        QElapsedTimer clock;
        clock.start();
        int outcome = -1;
        QVERIFY(politeGet(*m_manager, serviceReleaseUrl(s("busy")), caaReleaseUrl(s("busy")), 10000, nullptr, &outcome)
                    .isEmpty());
        QCOMPARE(outcome, int(ServiceOutcome::Busy));
        // Three asks in all, then Busy is returned without falling back.
        QCOMPARE(m_sources->count("vatd.test"), 3);
        QCOMPARE(m_sources->count("caa.test"), 0);
        // The waits of at least 0.5 s between the three asks add up to 1 s or more.
        QVERIFY(clock.elapsed() >= 1000);
        QVERIFY(!serviceSilenced());
    }

    void busyThenAnswers()
    {
        // Counts the service asks: the first gets an unmarked 429, later ones the listing.
        std::atomic<int> asked{0};
        m_sources->setHandler([&asked](const SeenRequest &r) {
            if (r.host != "vatd.test")
                return CannedReply::ok("from the source");
            if (asked++ == 0)
                return CannedReply::answer(429).header("Retry-After", "1");
            return CannedReply::ok("listing");
        });
        int outcome = -1;
        QCOMPARE(politeGet(*m_manager, serviceReleaseUrl(s("b")), caaReleaseUrl(s("b")), 10000, nullptr, &outcome),
                 QByteArray("listing"));
        QCOMPARE(outcome, int(ServiceOutcome::Ok));
        // One retry after the busy answer, and no fallback.
        QCOMPARE(asked.load(), 2);
    }

    // The stop flag set during a back-off of 30 s or more ends the wait at once; nothing is
    // silenced and the source is not asked.
    void stopDuringBackOff()
    {
        std::atomic<bool> stop{false};
        qint64 askedAt = -1;
        m_sources->setHandler([&stop, &askedAt, this](const SeenRequest &r) {
            if (r.host != "vatd.test")
                return CannedReply::ok("from the source");
            askedAt = m_sources->now();
            CannedReply reply = CannedReply::answer(503).header("X-Vatd-Answer", "1").header("Retry-After", "120");
            // Set once the answer is on its way, so that the client is already waiting.
            QTimer::singleShot(2000, [&stop] { stop = true; });
            return reply;
        });
        int outcome = -1;
        QVERIFY(politeGet(*m_manager, serviceReleaseUrl(s("s")), caaReleaseUrl(s("s")), 10000, &stop, &outcome)
                    .isEmpty());
        QVERIFY(askedAt >= 0);
        // Retry-After 120 means a wait of at least 30 s; ending within 15 s of the ask shows the
        // flag cut it short.
        QVERIFY2(m_sources->now() - askedAt < 15000, "the back-off did not see the stop flag");
        QCOMPARE(outcome, int(ServiceOutcome::Busy));
        // Only one ask: the stopped back-off does not retry.
        QCOMPARE(m_sources->count("vatd.test"), 1);
        QCOMPARE(m_sources->count("caa.test"), 0);
        QVERIFY(!serviceSilenced());
    }

    // From here on the service may be silent for the rest of the process.

    // A service that does not answer is silenced for every thread; the source is asked, paced.
    void notAnswering_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("503 without the answer header") << 503 << QByteArray("overloaded");
        QTest::addRow("200 with an empty body") << 200 << QByteArray();
    }
    void notAnswering()
    {
        // Once silent, the service stays so for 60 s of this process, so the case could not see
        // the silence start.
        if (serviceSilenced())
            QSKIP("the service is silent already; this case runs in a process of its own");
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        m_sources->setHandler([=](const SeenRequest &r) {
            if (r.host != "vatd.test")
                return CannedReply::ok("from the source " + r.path);
            // Both rows lack either the marker or a body, which classify as no answer and start
            // the silence.
            return CannedReply::answer(code, body);
        });
        QTest::ignoreMessage(QtWarningMsg, "[art] το vatd δεν απαντά — σιωπή 60 δευτ. για ΟΛΑ τα νήματα, και οι "
                                           "πηγές ρωτιούνται μία τη φορά");
        int outcome = -1;
        // The fallback address is fetched instead, and the body names its path.
        QCOMPARE(politeGet(*m_manager, serviceReleaseUrl(s("n")), caaReleaseUrl(s("n")), 10000, nullptr, &outcome),
                 QByteArray("from the source /release/n"));
        QCOMPARE(outcome, int(ServiceOutcome::FellBack));
        QVERIFY(serviceSilenced());
        QCOMPARE(m_sources->count("vatd.test"), 1);

        // While silent: no thread asks the service, and a further silence says nothing.
        QTest::failOnWarning(QRegularExpression(s("σιωπή")));
        outcome = -1;
        // A second thread with its own manager sees the same silence: the service count stays 1
        // while the archive count reaches 2.
        std::unique_ptr<QThread> other(QThread::create([&] {
            auto manager = m_sources->manager();
            politeGet(*manager, serviceReleaseUrl(s("m")), caaReleaseUrl(s("m")), 10000, nullptr, &outcome);
        }));
        other->start();
        // wait() returning also makes outcome, written by that thread, visible here.
        QVERIFY(other->wait(60000));
        QCOMPARE(outcome, int(ServiceOutcome::FellBack));
        QCOMPARE(m_sources->count("vatd.test"), 1);
        QCOMPARE(m_sources->count("caa.test"), 2);
        // Silencing again while already silent must give no second warning, as the check above
        // demands.
        silenceService();
        QVERIFY(serviceSilenced());
    }

    // Silenced by another thread during a back-off: the source is asked when the wait ends.
    void silencedDuringBackOff()
    {
        if (serviceSilenced())
            QSKIP("the service is silent already; this case runs in a process of its own");
        m_sources->setHandler([](const SeenRequest &r) {
            if (r.host != "vatd.test")
                return CannedReply::ok("from the source");
            // The silence starts just after the busy answer goes out, while the client is in its
            // one-second back-off.
            QTimer::singleShot(0, [] { silenceService(); });
            return CannedReply::answer(503).header("X-Vatd-Answer", "1").header("Retry-After", "1");
        });
        QTest::ignoreMessage(QtWarningMsg, "[art] το vatd δεν απαντά — σιωπή 60 δευτ. για ΟΛΑ τα νήματα, και οι "
                                           "πηγές ρωτιούνται μία τη φορά");
        int outcome = -1;
        // After the wait the client sees the silence, skips the retry and fetches the source.
        QCOMPARE(politeGet(*m_manager, serviceReleaseUrl(s("q")), caaReleaseUrl(s("q")), 10000, nullptr, &outcome),
                 QByteArray("from the source"));
        QCOMPARE(outcome, int(ServiceOutcome::FellBack));
        // Only the first ask reached the service.
        QCOMPARE(m_sources->count("vatd.test"), 1);
    }
};

QTEST_GUILESS_MAIN(TestPoliteFetch)
#include "tst_politefetch.moc"
