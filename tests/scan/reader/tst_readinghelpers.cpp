// The reading helpers on their own: results come back in the reader's order whatever order the
// helpers finish in, the window bounds how far they run ahead, a stop or a pause never holds the
// reader up, and a failed read or a refused thread hands the folder back to the reader.

#include "scan/reader/readinghelpers.h"

#include <QTest>

#include <atomic>
#include <set>
#include <stdexcept>

using namespace quenlet::scan;
using namespace Qt::StringLiterals;

namespace {

QStringList folders(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(u"/music/%1"_s.arg(i));
    return out;
}

int indexOf(const QString &folder)
{
    return folder.mid(folder.lastIndexOf(u'/') + 1).toInt();
}

} // namespace

class TestReadingHelpers : public QObject
{
    Q_OBJECT

private slots:
    // Every result reaches the reader in its own order, each folder read once; later folders
    // finish first on purpose (they do less work).
    void resultsInTheReadersOrder()
    {
        const QStringList jobs = folders(60);
        std::atomic<int> reads{0};
        std::mutex seenLock;
        std::set<std::thread::id> threads;
        ReadingHelperOptions options;
        options.helpers = 4;
        options.window = 6;
        options.onHelperStart = [&] {
            std::lock_guard lock(seenLock);
            threads.insert(std::this_thread::get_id());
        };
        ReadingHelpers<QString> helpers(
            jobs,
            [&reads](const QString &folder) {
                ++reads;
                QString text;
                for (int spin = 0; spin < (60 - indexOf(folder)) * 200; ++spin)
                    text = QString::number(spin);
                return QString(folder + u"!"_s);
            },
            options);
        QCOMPARE(helpers.helpersStarted(), 4);
        // Let the helpers fill their window first, so some results surely come from them.
        QTRY_VERIFY_WITH_TIMEOUT(reads.load() >= options.window, 30000);
        int ownReads = 0;
        for (const QString &folder : jobs) {
            const std::optional<QString> got = helpers.take(folder);
            if (got)
                QCOMPARE(*got, folder + u"!"_s);
            else
                ++ownReads; // not begun yet: the reader reads it itself
        }
        helpers.close();
        QCOMPARE(reads.load() + ownReads, 60);
        QVERIFY(helpers.readAhead() > 0);
        QCOMPARE(int(threads.size()), 4);
        QVERIFY(!threads.contains(std::this_thread::get_id()));
    }

    // Helpers never begin a folder `window` or more places past the last one taken; folders the
    // reader skips are dropped, and a folder that is no job is the reader's own.
    void windowAndSkippedFolders()
    {
        const QStringList jobs = folders(40);
        constexpr int window = 3;
        std::atomic<int> takeCalls{0};
        std::atomic<int> beyond{0};
        ReadingHelperOptions options;
        options.helpers = 3;
        options.window = window;
        ReadingHelpers<int> helpers(
            jobs,
            [&](const QString &folder) {
                const int i = indexOf(folder);
                // take(k) lets helpers reach k + window; the counter is raised before each take.
                if (i >= takeCalls.load() * 2 + window)
                    ++beyond;
                return i;
            },
            options);
        QVERIFY(!helpers.take(u"/elsewhere"_s));
        for (int i = 0; i < 40; i += 2) {
            ++takeCalls;
            const std::optional<int> got = helpers.take(jobs.at(i));
            if (got)
                QCOMPARE(*got, i);
        }
        helpers.close();
        QCOMPARE(beyond.load(), 0);
        // A folder passed over stays the reader's own, read or not.
        QVERIFY(!helpers.take(jobs.at(1)));
    }

    // Paused helpers begin nothing: every folder comes back to the reader at once.
    void pausedHelpersHandEverythingBack()
    {
        const QStringList jobs = folders(10);
        std::atomic<int> reads{0};
        ReadingHelperOptions options;
        options.helpers = 2;
        options.paused = [] { return true; };
        ReadingHelpers<int> helpers(jobs, [&reads](const QString &) { return ++reads; }, options);
        for (const QString &folder : jobs)
            QVERIFY(!helpers.take(folder));
        helpers.close();
        QCOMPARE(reads.load(), 0);
    }

    // A stop raised half-way ends the helpers; the reader is never left waiting and what was
    // read before the stop still comes back in order.
    void stopEndsTheHelpers()
    {
        const QStringList jobs = folders(200);
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        ReadingHelperOptions options;
        options.helpers = 3;
        options.window = 4;
        options.stopped = [&stop] { return stop.load(); };
        ReadingHelpers<int> helpers(
            jobs,
            [&](const QString &folder) {
                ++reads;
                return indexOf(folder);
            },
            options);
        for (int i = 0; i < 200; ++i) {
            if (i == 20)
                stop = true;
            const std::optional<int> got = helpers.take(jobs.at(i));
            if (got)
                QCOMPARE(*got, i);
        }
        helpers.close();
        // After the stop a helper finishes at most the folder it had begun.
        QVERIFY2(reads.load() <= 20 + 4 + 3, qPrintable(QString::number(reads.load())));
    }

    // A read that throws is reported and handed back to the reader; the others are untouched.
    void failedReadIsTheReadersAgain()
    {
        const QStringList jobs = folders(8);
        ReadingHelperOptions options;
        options.helpers = 2;
        options.window = 8;
        std::atomic<int> attempts{0};
        QTest::ignoreMessage(QtWarningMsg, "[scan] reading /music/3 ahead failed (disk went away) — it is read again in its turn");
        ReadingHelpers<int> helpers(
            jobs,
            [&attempts](const QString &folder) {
                ++attempts;
                if (indexOf(folder) == 3)
                    throw std::runtime_error("disk went away");
                return indexOf(folder);
            },
            options);
        // The window holds all eight, so the helpers read every folder before the reader asks.
        QTRY_VERIFY_WITH_TIMEOUT(attempts.load() == 8, 30000);
        helpers.close();
        for (int i = 0; i < 8; ++i) {
            const std::optional<int> got = helpers.take(jobs.at(i));
            QCOMPARE(bool(got), i != 3);
            if (got)
                QCOMPARE(*got, i);
        }
    }

    // Helpers that cannot start: said once, and the reader reads every folder itself.
    void refusedThreads_data()
    {
        QTest::addColumn<int>("refuse");
        QTest::addColumn<QString>("message");
        QTest::newRow("none starts") << 3 << u"[scan] 3 of 3 reading helpers could not start (refused) — folders are read one at a time"_s;
        QTest::newRow("one refused") << 1 << u"[scan] 1 of 3 reading helpers could not start (refused) — the others read ahead"_s;
    }
    void refusedThreads()
    {
        QFETCH(int, refuse);
        QFETCH(QString, message);
        const QStringList jobs = folders(12);
        std::vector<std::thread> own;
        int asked = 0;
        ReadingHelperOptions options;
        options.helpers = 3;
        options.startThread = [&](std::function<void()> body) {
            if (asked++ < refuse)
                return false;
            own.emplace_back(std::move(body));
            return true;
        };
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        {
            ReadingHelpers<int> helpers(jobs, [](const QString &folder) { return indexOf(folder); }, options);
            QCOMPARE(helpers.helpersStarted(), 3 - refuse);
            int ownReads = 0;
            for (int i = 0; i < 12; ++i) {
                const std::optional<int> got = helpers.take(jobs.at(i));
                if (got)
                    QCOMPARE(*got, i);
                else
                    ++ownReads;
            }
            if (refuse == 3)
                QCOMPARE(ownReads, 12);
        }
        for (std::thread &t : own)
            t.join();
    }
};

QTEST_GUILESS_MAIN(TestReadingHelpers)
#include "tst_readinghelpers.moc"
