// The window heartbeat and the stall watchdog, on a real event loop whose GUI thread is held.

#include "app/heartbeat.h"
#include "tests/audio/logcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

// Keeps the calling thread busy without yielding to its event loop.
void holdFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        volatile double x = 0;
        for (int i = 0; i < 10000; ++i)
            x = x + i;
    }
}

QStringList linesStartingWith(const QString &prefix)
{
    QStringList out;
    for (const QString &line : testlog::lines())
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

} // namespace

class TestHeartbeat final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lateness_data();
    void lateness();
    void heldThreadIsReportedOnce();
};

void TestHeartbeat::initTestCase()
{
    testlog::install();
    quenlet::ui::startHeartbeat(QCoreApplication::instance());
}

void TestHeartbeat::lateness_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<qint64>("logged");
    QTest::addRow("on time") << qint64(200) << qint64(-1);
    QTest::addRow("350 ms is not logged") << qint64(350) << qint64(-1);
    QTest::addRow("351 ms is logged") << qint64(351) << qint64(151);
    QTest::addRow("ten seconds") << qint64(10000) << qint64(9800);
}

void TestHeartbeat::lateness()
{
    QFETCH(qint64, elapsed);
    QFETCH(qint64, logged);
    QCOMPARE(quenlet::ui::heldMsToLog(elapsed), logged);
}

void TestHeartbeat::heldThreadIsReportedOnce()
{
    // The first answer of the event loop is measured once.
    QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("[ui] startup: ")).isEmpty(), 5000);
    QVERIFY(QRegularExpression(QStringLiteral("^\\[ui\\] startup: \\d+ ms until the window could answer$"))
                .match(linesStartingWith(QStringLiteral("[ui] startup: ")).constFirst())
                .hasMatch());
    // Let the heartbeat tick once, then hold the GUI thread for 2.5 s: one stack report, then the
    // tick that ends the hold logs its length.
    QTest::qWait(450);
    holdFor(2500);
    QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(QStringLiteral("[ui] the window was held for ~")).isEmpty(), 3000);
    const QStringList reports = linesStartingWith(QStringLiteral("[ui] held for more than "));
    QCOMPARE(reports.size(), 1);
    const QStringList lines = reports.constFirst().split(u'\n');
    QCOMPARE(lines.constFirst(), QStringLiteral("[ui] held for more than 1.5 s - the window's thread is here:"));
    QVERIFY(lines.size() > 2);
    QVERIFY(lines.size() <= 49);
    const QRegularExpression frame(QStringLiteral("^  [^ ]+\\+0x[0-9a-f]+$"));
    for (int i = 1; i < lines.size(); ++i)
        QVERIFY2(frame.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    // The held code is this test program's own.
    QVERIFY2(reports.constFirst().contains(QStringLiteral("  tst_heartbeat+0x")), qPrintable(reports.constFirst()));
    const QString held = linesStartingWith(QStringLiteral("[ui] the window was held for ~")).constLast();
    const int ms = QRegularExpression(QStringLiteral("~(\\d+) ms")).match(held).captured(1).toInt();
    QVERIFY2(ms >= 2000 && ms <= 2700, qPrintable(held));
}

QTEST_GUILESS_MAIN(TestHeartbeat)
#include "tst_heartbeat.moc"
