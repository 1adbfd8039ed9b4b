// The downloader object without the network: its start values, the messages the worker posts as
// they land on the GUI thread, the slots that end or refuse without a run, the start-up findings,
// the lock-holder watch, the app properties, and the destructor inside a step that cannot pause.

#include "albumdbfixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Tests MbDownload without a network: the sizes and flags it starts with from stored settings, how
// messages posted by a worker are applied on this thread and emit signals in order, the slots that
// refuse or end without starting a run, the local-database findings, the watch on another holder
// of the folder lock, the program-news view, the damage verdict on check output, and a helper
// child that closes during a step that cannot pause. baseJson builds the compact JSON form of a
// base stored under mb/target and mb/checkBase, with a fixed epoch, version 7 and the given sizes.
// Each test starts from cleared settings and a new data folder.
QString baseJson(qint64 bytes, qint64 plainBytes)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("epoch"), QStringLiteral("0123456789ab")},
                                                       {QStringLiteral("version"), 7},
                                                       {QStringLiteral("bytes"), double(bytes)},
                                                       {QStringLiteral("plain_bytes"), double(plainBytes)}})
                                 .toJson(QJsonDocument::Compact));
}

} // namespace

class TestMbDownload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void offerSizes_data();
    void offerSizes();
    void messages_data();
    void messages();
    void presentFailureShowsWithoutARun();
    void retryWithoutAddress();
    void quietSlots();
    void refusesASecondRun();
    void localState();
    void lockHolderWatch();
    void appProperties_data();
    void appProperties();
    void storedNewsPassesTheRules();
    void damageVerdict_data();
    void damageVerdict();
    void closingInsideAStepThatCannotPause();

private:
    QTemporaryDir m_home;
    QString m_data;
};

void TestMbDownload::initTestCase()
{
    // Set before any Settings object exists, so the settings file stays under m_home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
}

void TestMbDownload::init()
{
    quenlet::Settings().clear();
    // The host of the news pages that pass; storedNewsPassesTheRules shows a page on another host
    // failing.
    quenlet::Settings().setValue(QStringLiteral("app/webHost"), QStringLiteral("www.example.org"));
    // A new data folder per test, named by the current millisecond.
    m_data = m_home.filePath(QStringLiteral("data-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    QDir().mkpath(m_data + QStringLiteral("/records"));
    mb::setDataDir(m_data);
}

void TestMbDownload::offerSizes_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("checkBase");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("plainBytes");
    // With nothing stored, or nothing complete, offerBytes and offerPlainBytes fall back to these
    // built-in figures.
    QTest::addRow("nothing stored") << QString() << QString() << qint64(2700486985) << qint64(6795575296);
    QTest::addRow("check base") << QString() << baseJson(10, 20) << qint64(10) << qint64(20);
    // A stored target base wins over the check base.
    QTest::addRow("target wins") << baseJson(30, 40) << baseJson(10, 20) << qint64(30) << qint64(40);
    // A target with plain_bytes 0 counts as incomplete, so the check base is used.
    QTest::addRow("target without plain size") << baseJson(30, 0) << baseJson(10, 20) << qint64(10) << qint64(20);
    // A target with bytes 0 and a check base that is not JSON: both are skipped, and the fallback
    // figures apply.
    QTest::addRow("neither complete") << baseJson(0, 5) << QStringLiteral("{broken") << qint64(2700486985)
                                      << qint64(6795575296);
}

void TestMbDownload::offerSizes()
{
    QFETCH(QString, target);
    QFETCH(QString, checkBase);
    QFETCH(qint64, bytes);
    QFETCH(qint64, plainBytes);
    {
        quenlet::Settings s;
        if (!target.isEmpty())
            s.setValue(QStringLiteral("mb/target"), target);
        if (!checkBase.isEmpty())
            s.setValue(QStringLiteral("mb/checkBase"), checkBase);
    }
    MbDownload dl;
    QCOMPARE(dl.offerBytes(), bytes);
    QCOMPARE(dl.offerPlainBytes(), plainBytes);
    QVERIFY(dl.errorOffersCheck());
    // -1 until a progress message gives a total.
    QCOMPARE(dl.bytesTotal(), -1);
    QVERIFY(!dl.active() && !dl.failed() && !dl.pausedDownload() && !dl.uninterruptible());
    QVERIFY(!dl.appFromPackage());
}

void TestMbDownload::messages_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariantMap>("expect");
    QTest::addColumn<QStringList>("signalOrder");

    // Each row gives the worker call, the properties expected once its message is applied, and the
    // signals in the order they fire.
    QTest::addRow("stage") << QStringLiteral("stage")
                           << QVariantMap{{QStringLiteral("stageText"), QStringLiteral("Getting there")}}
                           << QStringList{QStringLiteral("changed"), QStringLiteral("stage")};
    QTest::addRow("progress") << QStringLiteral("progress")
                              << QVariantMap{{QStringLiteral("bytesHave"), 5}, {QStringLiteral("bytesTotal"), 10}}
                              << QStringList{QStringLiteral("changed"), QStringLiteral("progress")};
    // A step and the uninterruptible flag emit only changed.
    QTest::addRow("step") << QStringLiteral("step")
                          << QVariantMap{{QStringLiteral("phase"), QStringLiteral("steps")}, {QStringLiteral("step"), 3}}
                          << QStringList{QStringLiteral("changed")};
    QTest::addRow("uninterruptible") << QStringLiteral("uninterruptible")
                                     << QVariantMap{{QStringLiteral("uninterruptible"), true}}
                                     << QStringList{QStringLiteral("changed")};
    // Every ending emits changed, then finished, then settled; errorOffersCheck is true after both
    // sayFinished rows and false only after sayFinishedNoButton.
    QTest::addRow("finished ok") << QStringLiteral("finished ok")
                                 << QVariantMap{{QStringLiteral("active"), false},
                                                {QStringLiteral("failed"), false},
                                                {QStringLiteral("errorText"), QString()},
                                                {QStringLiteral("errorOffersCheck"), true}}
                                 << QStringList{QStringLiteral("changed"), QStringLiteral("finished"),
                                                QStringLiteral("settled")};
    QTest::addRow("finished failed") << QStringLiteral("finished failed")
                                     << QVariantMap{{QStringLiteral("active"), false},
                                                    {QStringLiteral("failed"), true},
                                                    {QStringLiteral("errorText"), QStringLiteral("Bad.")},
                                                    {QStringLiteral("errorOffersCheck"), true}}
                                     << QStringList{QStringLiteral("changed"), QStringLiteral("finished"),
                                                    QStringLiteral("settled")};
    QTest::addRow("no button") << QStringLiteral("no button")
                               << QVariantMap{{QStringLiteral("active"), false},
                                              {QStringLiteral("failed"), true},
                                              {QStringLiteral("errorText"), QStringLiteral("Update.")},
                                              {QStringLiteral("errorOffersCheck"), false}}
                               << QStringList{QStringLiteral("changed"), QStringLiteral("finished"),
                                              QStringLiteral("settled")};
}

void TestMbDownload::messages()
{
    QFETCH(QString, op);
    QFETCH(QVariantMap, expect);
    QFETCH(QStringList, signalOrder);
    // A count of failed placements, used to see which endings remove it.
    quenlet::Settings().setValue(QStringLiteral("mb/placeFails"), 2);
    MbDownload dl;
    // A run that ends at once without a word, so that the active flag is set for the endings.
    QVERIFY(dl.beginRun([] {}));
    QVERIFY(dl.active());
    // Delivers everything posted so far, so the recorders below see only what the worker call
    // posts.
    QCoreApplication::processEvents();

    QStringList seen;
    connect(&dl, &MbDownload::changed, this, [&seen] { seen << QStringLiteral("changed"); });
    connect(&dl, &MbDownload::stage, this, [&seen] { seen << QStringLiteral("stage"); });
    connect(&dl, &MbDownload::progress, this, [&seen] { seen << QStringLiteral("progress"); });
    connect(&dl, &MbDownload::finished, this, [&seen] { seen << QStringLiteral("finished"); });
    connect(&dl, &MbDownload::settled, this, [&seen] { seen << QStringLiteral("settled"); });
    QSignalSpy finished(&dl, &MbDownload::finished);

    if (op == QLatin1String("stage"))
        dl.sayStage(QStringLiteral("Getting there"));
    else if (op == QLatin1String("progress"))
        dl.sayProgress(5, 10);
    else if (op == QLatin1String("step"))
        dl.setStep(QStringLiteral("steps"), 3);
    else if (op == QLatin1String("uninterruptible"))
        dl.setUninterruptible(true);
    else if (op == QLatin1String("finished ok"))
        dl.sayFinished(true, QString());
    else if (op == QLatin1String("finished failed")) {
        QTest::ignoreMessage(QtWarningMsg, "[mb] finished with a failure: Bad.");
        dl.sayFinished(false, QStringLiteral("Bad."));
    } else if (op == QLatin1String("no button")) {
        QTest::ignoreMessage(QtWarningMsg, "[mb] finished with a failure: Update.");
        dl.sayFinishedNoButton(QStringLiteral("Update."));
    }
    // Posted, not yet applied.
    QVERIFY(seen.isEmpty());
    // QTRY runs the event loop until the posted message has been applied.
    QTRY_COMPARE(seen, signalOrder);
    // expect keys are Q_PROPERTY names, read back through QObject::property.
    for (auto it = expect.begin(); it != expect.end(); ++it)
        QCOMPARE(dl.property(it.key().toLatin1().constData()), it.value());
    if (op.startsWith(QLatin1String("finished")) || op == QLatin1String("no button")) {
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), op == QLatin1String("finished ok"));
        // mb/placeFails is removed only by a successful ending; both failing endings keep it.
        QCOMPARE(quenlet::Settings().contains(QStringLiteral("mb/placeFails")), op != QLatin1String("finished ok"));
    } else {
        // Ends the run so that the object is idle when destroyed.
        dl.sayFinished(true, QString());
        QTRY_VERIFY(!dl.active());
    }
}

void TestMbDownload::presentFailureShowsWithoutARun()
{
    MbDownload dl;
    QSignalSpy changed(&dl, &MbDownload::changed);
    QSignalSpy finished(&dl, &MbDownload::finished);
    QTest::ignoreMessage(QtWarningMsg, "[mb] waiting for the listener: Something.");
    // Shows a failure with no run: failed and errorText are set and changed fires once, but
    // finished does not.
    dl.presentFailure(QStringLiteral("Something."));
    QVERIFY(dl.failed());
    QCOMPARE(dl.errorText(), QStringLiteral("Something."));
    QVERIFY(dl.errorOffersCheck());
    QVERIFY(!dl.active());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(finished.size(), 0);
}

void TestMbDownload::retryWithoutAddress()
{
    quenlet::Settings().setValue(QStringLiteral("mb/placeFails"), 3);
    MbDownload dl;
    QSignalSpy finished(&dl, &MbDownload::finished);
    QTest::ignoreMessage(QtInfoMsg, "[mb] Try again pressed (running=0)");
    // No setManifest was called, so there is no address and retry ends at once.
    dl.retry();
    const QString text = QStringLiteral("Quenlet does not know where to ask for the album database.");
    // finished fires synchronously, with false and the text, with no event processing between.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), text);
    QVERIFY(dl.failed());
    QCOMPARE(dl.errorText(), text);
    QVERIFY(!dl.active());
    // retry removes the failed-placement count even though nothing started.
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/placeFails")));
}

void TestMbDownload::quietSlots()
{
    MbDownload dl;
    QSignalSpy changed(&dl, &MbDownload::changed);
    // Nothing offered and no interrupted target: update does nothing at all.
    dl.update();
    // Cancel without a run shows nothing.
    dl.cancel();
    // Setting the address and the fold emits nothing either.
    dl.setManifest(QStringLiteral("https://a.example.org/records/latest.json"), 11);
    dl.setWantFold(QStringLiteral("e966d1190dd7"));
    QCoreApplication::processEvents();
    QCOMPARE(changed.size(), 0);
    QVERIFY(!dl.active());
    // The next run clears the raised stop flag before it begins.
    std::atomic<bool> sawStop{true};
    QVERIFY(dl.beginRun([&dl, &sawStop] {
        sawStop.store(false);
        dl.sayFinished(true, QString());
    }));
    QTRY_VERIFY(!dl.active());
    QVERIFY(!sawStop.load());
}

void TestMbDownload::refusesASecondRun()
{
    quenlet::Settings().setValue(QStringLiteral("mb/placeFails"), 2);
    MbDownload dl;
    dl.setManifest(QStringLiteral("https://a.example.org/records/latest.json"), 11);
    std::atomic<bool> release{false};
    // A job that keeps the run open until release is set, polling every 5 ms.
    QVERIFY(dl.beginRun([&dl, &release] {
        while (!release.load())
            QThread::msleep(5);
        dl.sayFinished(true, QString());
    }));
    QSignalSpy finished(&dl, &MbDownload::finished);
    QTest::ignoreMessage(QtWarningMsg, "[mb] not starting: a download is already running");
    // Refused at once: finished fires synchronously with the "already running" text.
    dl.startFromManifest(QStringLiteral("https://a.example.org/records/latest.json"), 11);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("A download is already running."));
    // The run starter drops a second job without a word.
    QVERIFY(!dl.beginRun([] {}));
    QCOMPARE(finished.size(), 1);
    // Try again while the run goes on: refused the same way, and the count of failed placements goes.
    QTest::ignoreMessage(QtInfoMsg, "[mb] Try again pressed (running=1)");
    QTest::ignoreMessage(QtWarningMsg, "[mb] not starting: a download is already running");
    dl.retry();
    // The second refusal adds a second finished with the same text.
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished.at(1).at(1).toString(), QStringLiteral("A download is already running."));
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/placeFails")));
    // The first run goes on, untouched by the refusals.
    QVERIFY(dl.active());
    release.store(true);
    QTRY_VERIFY(!dl.active());
}

void TestMbDownload::localState()
{
    Stamp stamp;
    // The distill stamp 20250305-101010 is shown as the localDay "5 March 2025".
    stamp.distill = QStringLiteral("20250305-101010");
    const QString path = makeRecordsFile(stamp, true);
    QVERIFY(!path.isEmpty());
    QVERIFY(mb::setCurrentDatabase(path));
    // The data folder is set again after installing, as in tst_mbcheck.
    mb::setDataDir(m_data);
    QCOMPARE(mb::currentDatabasePath(), path);

    MbDownload dl;
    QSignalSpy changed(&dl, &MbDownload::changed);
    dl.setWantFold(QStringLiteral("e966d1190dd7"));
    // The two calls here and at the end show the first flag becoming noDatabase and the second
    // olderVersion; the text becomes cannotOpen.
    dl.noteLocalState(false, true, QStringLiteral("why"));
    QCOMPARE(dl.localDay(), QStringLiteral("5 March 2025"));
    // The fold set just before matches the one the log below says the file was built with, so its
    // text rules are not older.
    QVERIFY(!dl.olderTextRules());
    QVERIFY(dl.olderVersion() && !dl.noDatabase());
    QCOMPARE(dl.cannotOpen(), QStringLiteral("why"));
    // One changed for one noteLocalState.
    QCOMPARE(changed.size(), 1);

    // A different wanted fold marks the text rules older, and the log line names both.
    dl.setWantFold(QStringLiteral("aaaaaaaaaaaa"));
    QTest::ignoreMessage(QtInfoMsg, "[mb] the album database was built with text rules e966d1190dd7, this Quenlet has "
                                    "aaaaaaaaaaaa — it is used, and Settings suggests updating it");
    dl.noteLocalState(false, false, QString());
    QVERIFY(dl.olderTextRules());

    // No wanted rules: never older.
    dl.setWantFold(QString());
    dl.noteLocalState(false, false, QString());
    QVERIFY(!dl.olderTextRules());

    // With no current database, localDay is empty and noDatabase follows the first flag.
    mb::forgetCurrentDatabase();
    dl.noteLocalState(true, false, QString());
    QVERIFY(dl.localDay().isEmpty());
    QVERIFY(dl.noDatabase());
}

void TestMbDownload::lockHolderWatch()
{
    // A database in use and no pending update: the re-check that finds the lock free does nothing more.
    const QString path = makeRecordsFile(Stamp{}, true);
    QVERIFY(mb::setCurrentDatabase(path));
    mb::setDataDir(m_data);

    MbDownload dl;
    // Held in this process; watchLockHolder then reports lockedElsewhere.
    auto holder = std::make_unique<mb::FolderLock>();
    QVERIFY(holder->tryLock());
    dl.watchLockHolder();
    QVERIFY(dl.lockedElsewhere());
    QSignalSpy changed(&dl, &MbDownload::changed);
    // Still held: the re-check changes nothing and emits nothing.
    dl.lockFreeAgain();
    QVERIFY(dl.lockedElsewhere());
    QCOMPARE(changed.size(), 0);

    // Releases the lock before the next re-check.
    holder.reset();
    // No catalog address: the lock is free again, nothing starts.
    dl.lockFreeAgain();
    QVERIFY(!dl.lockedElsewhere());
    // Clearing the flag emits changed once.
    QCOMPARE(changed.size(), 1);
    QVERIFY(!dl.active());

    // An address, a database in use, no target: still nothing starts.
    dl.setManifest(QStringLiteral("https://a.example.org/records/latest.json"), 11);
    dl.watchLockHolder();
    dl.lockFreeAgain();
    QVERIFY(!dl.lockedElsewhere());
    QVERIFY(!dl.active());
    QVERIFY(!dl.failed());

    // A run active: the re-check stops after clearing the flag.
    std::atomic<bool> release{false};
    QVERIFY(dl.beginRun([&dl, &release] {
        while (!release.load())
            QThread::msleep(5);
        dl.sayFinished(true, QString());
    }));
    dl.watchLockHolder();
    // The lock is free, so the flag clears; with a run active, nothing further is done.
    dl.lockFreeAgain();
    QVERIFY(!dl.lockedElsewhere());
    release.store(true);
    QTRY_VERIFY(!dl.active());

    // A folder lock that cannot even be tried counts as free.
    QFile::remove(mb::recordsDir() + QStringLiteral("/.lock"));
    QVERIFY(QDir().mkpath(mb::recordsDir() + QStringLiteral("/.lock")));
    dl.watchLockHolder();
    dl.lockFreeAgain();
    QVERIFY(!dl.lockedElsewhere());
}

void TestMbDownload::appProperties_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("insecure");
    QTest::addColumn<bool>("unreleased");
    QTest::addColumn<QString>("flags"); // n newer, a ahead, s same, i insecure

    // Each row is compared against the running version 0.9.6 that appView is given below.
    QTest::addRow("same") << QStringLiteral("0.9.6") << QString() << false << QStringLiteral("s");
    QTest::addRow("0.9.6.0 equal but not same") << QStringLiteral("0.9.6.0") << QString() << false << QString();
    QTest::addRow("newer") << QStringLiteral("0.9.7") << QString() << false << QStringLiteral("n");
    QTest::addRow("ahead") << QStringLiteral("0.9.5") << QString() << false << QStringLiteral("a");
    // insecure_below 0.9.7 is above the running 0.9.6, and 0.9.8 is newer, so both n and i are
    // set.
    QTest::addRow("insecure") << QStringLiteral("0.9.8") << QStringLiteral("0.9.7") << false << QStringLiteral("ni");
    // The same insecure floor, but nothing newer is published, so i is not set.
    QTest::addRow("insecure but nothing newer") << QStringLiteral("0.9.6") << QStringLiteral("0.9.7") << false
                                                << QStringLiteral("s");
    // An unreleased build sets none of the flags.
    QTest::addRow("unreleased build") << QStringLiteral("0.9.8") << QStringLiteral("0.9.7") << true << QString();
}

void TestMbDownload::appProperties()
{
    QFETCH(QString, published);
    QFETCH(QString, insecure);
    QFETCH(bool, unreleased);
    QFETCH(QString, flags);
    mb::AppNews news;
    news.known = true;
    news.version = published;
    news.date = QStringLiteral("2026-03-03");
    news.page = QStringLiteral("https://www.example.org/get");
    news.insecureBelow = insecure;
    // A fixed "now", so the results do not depend on the machine's clock.
    const QDateTime now(QDate(2026, 6, 16), QTime(15, 30));
    // The arguments are the news, the time of the last look (0 here), the running version, the
    // unreleased flag and now.
    const MbDownload::AppView v = MbDownload::appView(news, 0, QStringLiteral("0.9.6"), unreleased, now);
    QVERIFY(v.known);
    QCOMPARE(v.latest, published);
    QCOMPARE(v.day, QStringLiteral("3 March 2026"));
    QCOMPARE(v.page, news.page);
    QCOMPARE(v.newer, flags.contains(QLatin1Char('n')));
    QCOMPARE(v.ahead, flags.contains(QLatin1Char('a')));
    QCOMPARE(v.same, flags.contains(QLatin1Char('s')));
    QCOMPARE(v.insecure, flags.contains(QLatin1Char('i')));
    // With a last-look time of 0, checkedAt is empty.
    QVERIFY(v.checkedAt.isEmpty());

    // Dates of the news and of the last look.
    mb::AppNews dated;
    const QDateTime today(QDate(2026, 6, 16), QTime(15, 30));
    // 45 days old gives an empty newsDay; 46 days before 16 June 2026 is 1 May 2026, which is
    // shown.
    dated.published = today.date().addDays(-45).toString(Qt::ISODate);
    QVERIFY(MbDownload::appView(dated, 0, QStringLiteral("0.9.6"), false, today).newsDay.isEmpty());
    dated.published = today.date().addDays(-46).toString(Qt::ISODate);
    QCOMPARE(MbDownload::appView(dated, 0, QStringLiteral("0.9.6"), false, today).newsDay, QStringLiteral("1 May 2026"));
    // A look earlier the same day shows the time alone.
    const qint64 earlier = QDateTime(today.date(), QTime(13, 2)).toMSecsSinceEpoch();
    QCOMPARE(MbDownload::appView(dated, earlier, QStringLiteral("0.9.6"), false, today).checkedAt, QStringLiteral("13:02"));
    // A look on the day before shows the day and month as well.
    const qint64 yesterday = QDateTime(today.date().addDays(-1), QTime(13, 2)).toMSecsSinceEpoch();
    QCOMPARE(MbDownload::appView(dated, yesterday, QStringLiteral("0.9.6"), false, today).checkedAt,
             QStringLiteral("15 June, 13:02"));
    // dated was not marked known, so the view is not known and latest is empty.
    QVERIFY(!MbDownload::appView(dated, yesterday, QStringLiteral("0.9.6"), false, today).known);
    QVERIFY(MbDownload::appView(dated, yesterday, QStringLiteral("0.9.6"), false, today).latest.isEmpty());
}

void TestMbDownload::storedNewsPassesTheRules()
{
    {
        quenlet::Settings s;
        // The news is stored as JSON text under app/notice, with app/published beside it.
        s.setValue(QStringLiteral("app/notice"),
                   QStringLiteral("{\"version\":\"0.9.8\",\"date\":\"2026-01-02\",\"page\":\"https://www.example.org/get\",\"insecure_below\":\"0.9.7\"}"));
        s.setValue(QStringLiteral("app/published"), QStringLiteral("2026-01-03"));
        s.setValue(QStringLiteral("app/checkedAt"), 5);
    }
    // The constructor loads the stored news and applies the rules to it.
    MbDownload dl;
    QVERIFY(dl.appKnown());
    QCOMPARE(dl.appLatest(), QStringLiteral("0.9.8"));
    QCOMPARE(dl.appPage(), QStringLiteral("https://www.example.org/get"));
    // appDay comes from the notice's date, 2026-01-02; appNewsDay from app/published, 2026-01-03.
    QCOMPARE(dl.appDay(), QStringLiteral("2 January 2026"));
    // A page on another host no longer passes: unknown, and the texts read empty.
    quenlet::Settings().setValue(QStringLiteral("app/notice"),
                                 QStringLiteral("{\"version\":\"0.9.8\",\"date\":\"2026-01-02\",\"page\":\"https://evil.example.org/get\"}"));
    // loadAppNews reads the changed notice again.
    dl.loadAppNews();
    QVERIFY(!dl.appKnown());
    QVERIFY(dl.appLatest().isEmpty() && dl.appPage().isEmpty());
    QVERIFY(!dl.appNewer());
    // A broken notice is unknown news; the stored day is kept.
    quenlet::Settings().setValue(QStringLiteral("app/notice"), QStringLiteral("{broken"));
    dl.loadAppNews();
    QVERIFY(!dl.appKnown());
    // appNewsDay still reads app/published, which is unchanged.
    QCOMPARE(dl.appNewsDay(), QStringLiteral("3 January 2026"));
}

void TestMbDownload::damageVerdict_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("damage");
    QTest::addRow("ok") << QStringLiteral("ok") << false;
    // Texts that describe a damaged file count as damage.
    QTest::addRow("malformed answer") << QStringLiteral("database disk image is malformed") << true;
    QTest::addRow("page error") << QStringLiteral("*** in database main ***\nPage 5: btreeInitPage() returns error code 11")
                                << true;
    // Each word that points at the environment rather than at the file gives no damage verdict.
    for (const char *word : {"locked", "busy", "disk I/O", "disk is full", "database or disk is full", "readonly",
                             "read-only", "unable to open", "could not be opened", "permission", "access denied",
                             "out of memory"})
        QTest::addRow("environment: %s", word) << QStringLiteral("error: %1 here").arg(QLatin1String(word)) << false;
    // "could not open" alone is not damage; with a damage text after it, it is.
    QTest::addRow("could not open, plain") << QStringLiteral("could not open: no database at /x") << false;
    QTest::addRow("could not open, malformed") << QStringLiteral("could not open: database disk image is malformed")
                                               << true;
    QTest::addRow("could not open, not a database") << QStringLiteral("could not open: file is not a database") << true;
    // After "could not run", the text that follows decides: corrupt is damage, locked is not.
    QTest::addRow("could not run, corrupt") << QStringLiteral("quick_check could not run: corrupt index") << true;
    QTest::addRow("could not run, locked") << QStringLiteral("quick_check could not run: database is locked") << false;
}

void TestMbDownload::damageVerdict()
{
    QFETCH(QString, text);
    QFETCH(bool, damage);
    // isDamageVerdict is static, so no object is needed.
    QCOMPARE(MbDownload::isDamageVerdict(text), damage);
}

void TestMbDownload::closingInsideAStepThatCannotPause()
{
    // A config folder of the child's own, read back below for keptOnExit.
    QTemporaryDir config;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    child.setProcessEnvironment(env);
    // The helper's "uninterruptible" mode runs in a process of its own, with the data folder.
    child.start(QStringLiteral(QUENLET_MBDL_CHILD), {QStringLiteral("uninterruptible"), m_data});
    QVERIFY(child.waitForFinished(30000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(err.contains(QStringLiteral("[mb] closing inside a step that cannot pause — it starts over next time")),
             qPrintable(err));
    // The child exits normally with code 0, yet "destructor returned" is not printed, so it exits
    // from inside the destructor.
    QVERIFY(!out.contains(QStringLiteral("destructor returned")));
    const QByteArray stored = readFile(config.filePath(QStringLiteral("Quenlet/Quenlet.conf")));
    // keptOnExit=1 reaches the child's settings file before it exits.
    QVERIFY2(stored.contains("keptOnExit=1"), stored.constData());
}

QTEST_GUILESS_MAIN(TestMbDownload)
#include "tst_mbdownload.moc"
