// The loudness of the record in focus on a real Library: which record is in focus, the request
// worker's prepare answer after the versions answer, answers dropped once the listener moved on or
// the librarian was stopped, the loudness fields of both versions answers, the queue's reports as
// the library's signals, and closing while the queue's read is stuck.

#include "analysis/versionsounds.h"
#include "albumdb/matcher/matcher.h"
#include "library/peoplework.h"
#include "loudhelpers.h"
#include "tests/versions/viewsfixture.h"
#include "versions/install.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using quenlet::loud::Queue;

namespace {

// Holds the request worker at its start until opened, so questions asked meanwhile are served in
// one round.
class GatePeople final : public quenlet::PeopleWork
{
public:
    explicit GatePeople(QString albumDb)
        : m_albumDb(std::move(albumDb))
    {
    }
    void close()
    {
        std::lock_guard lock(m_lock);
        m_open = false;
    }
    void open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_wake.notify_all();
    }
    QString foldName(const QString &name) const override { return name.toLower(); }
    std::shared_ptr<quenlet::mb::Matcher> openMatcher() override
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return m_open; });
        return std::make_shared<quenlet::mb::Matcher>(m_albumDb);
    }
    QVariantMap relatedArtists(const QString &, const QSqlDatabase &, quenlet::mb::Matcher &) override { return {}; }
    QVariantList creditList(Library &, const QString &, const QSqlDatabase &, quenlet::mb::Matcher &,
                            const QHash<QString, int> &) override
    {
        return {};
    }

private:
    QString m_albumDb;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_open = true;
};

// The program's own loudness work, with a note of each versions answer it completed on the worker:
// "answer:<dir>" without a target list, "targets:<dir>" with one.
class NotingWork final : public quenlet::LoudnessWork
{
public:
    void versionSounds(QVariantMap &answer, const QString &pageDir, const QSqlDatabase &db,
                       std::any *targets) const override
    {
        m_real->versionSounds(answer, pageDir, db, targets);
        std::lock_guard lock(m_lock);
        m_notes << (targets ? u"targets:"_s : u"answer:"_s) + pageDir;
    }
    std::unique_ptr<quenlet::LoudnessQueueOwner> makeQueue(const QString &dbPath, Changed changed,
                                                           Progress progress) const override
    {
        return m_real->makeQueue(dbPath, std::move(changed), std::move(progress));
    }
    QStringList notes() const
    {
        std::lock_guard lock(m_lock);
        return m_notes;
    }
    void forget()
    {
        std::lock_guard lock(m_lock);
        m_notes.clear();
    }

private:
    std::unique_ptr<quenlet::LoudnessWork> m_real = quenlet::loud::makeLoudnessWork();
    mutable std::mutex m_lock;
    mutable QStringList m_notes;
};

Queue::Target fileTarget(const QString &dir, const QString &path, const QString &time)
{
    Queue::Target t;
    t.dir = dir;
    t.stamp = 84;
    t.tracks = {QVariantMap{{u"path"_s, path}, {u"time"_s, time}}};
    return t;
}

} // namespace

class TestLoudnessFocus final : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_library;
    GatePeople *m_gate = nullptr;
    NotingWork *m_work = nullptr;
    QString m_long; // ten minutes of a tone

    // The worker has ended its run; answers it posted wait in the event queue.
    bool idle() { return QTest::qWaitFor([this] { return m_library->requestsIdleForTest(); }, 60000); }
    // Waits for a condition without the event loop turning, so answers posted meanwhile wait.
    static bool withoutEvents(const std::function<bool()> &condition)
    {
        const QDeadlineTimer deadline(60000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            std::this_thread::yield();
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        views::Release cd(1, 10);
        cd.formats = {u"CD"_s};
        const QString albumDb = m_home->path(u"albumdb.sqlite"_s);
        QString error;
        QVERIFY2(quenlet::testing::makeRowsDatabase(albumDb, views::releaseRows({cd}), &error), qPrintable(error));
        // A family of three records of files, and one of a record and a Blu-ray of three sounds whose
        // drive is gone (answered twice).
        for (const QString &dir : {u"@1/face"_s, u"@1/copy"_s, u"@1/other"_s}) {
            views::Folder f(dir);
            f.face = dir == u"@1/face"_s;
            f.familyN = 3;
            f.mbid = views::gidOf(1);
            f.firstSeen = f.face ? 300 : 1;
            QCOMPARE(views::add(f), QString());
        }
        views::Folder face2(u"@1/face2"_s);
        face2.family = u"rg:20"_s;
        face2.face = true;
        face2.familyN = 2;
        QCOMPARE(views::add(face2), QString());
        views::Folder bd(u"@1/bd"_s);
        bd.family = u"rg:20"_s;
        bd.badge = u"Blu-ray"_s;
        bd.tracklist = views::tracklist(views::lengths(8), {{u"ways"_s, 3}, {u"bdDisc"_s, u"@1/gone"_s}});
        QCOMPARE(views::add(bd), QString());

        m_long = m_home->path(u"long.flac"_s);
        QVERIFY(loudtest::render(u"sine=frequency=440:sample_rate=44100:duration=600[out]"_s, m_long));

        m_library = store::openedLibrary();
        quenlet::versions::install(*m_library);
        auto gate = std::make_unique<GatePeople>(albumDb);
        m_gate = gate.get();
        m_library->installPeopleWork(std::move(gate));
        auto work = std::make_unique<NotingWork>();
        m_work = work.get();
        m_library->installLoudnessWork(std::move(work));
        Queue::setTimingsForTest(10000, 1000, libraryBusyTimeoutMs, 0);
    }

    void cleanupTestCase()
    {
        // The gate belongs to the library, which the last test may have destroyed.
        if (m_library) {
            m_gate->open();
            QVERIFY(idle());
        }
        m_library.reset();
        store::closeTestDb();
    }

    // A prepare answer that arrives after the focus moved on is dropped and makes no queue.
    void staleAnswerDropped()
    {
        m_work->forget();
        m_gate->close();
        m_library->measureVersions(u"@1/face"_s);
        m_gate->open();
        QVERIFY(withoutEvents([this] { return m_work->notes().contains(u"targets:@1/face"_s); }));
        QVERIFY(withoutEvents([this] { return m_library->requestsIdleForTest(); }));
        m_gate->close();
        m_library->measureVersions(u"@1/copy"_s); // its worker waits at the gate
        QCoreApplication::processEvents();
        QVERIFY(!m_library->hasLoudnessQueue());
        m_library->measureVersions(QString());
        m_gate->open();
        QVERIFY(idle());
        QCoreApplication::processEvents();
        QVERIFY(!m_library->hasLoudnessQueue());
        QCOMPARE(m_work->notes(), QStringList{u"targets:@1/face"_s});
    }

    // Both passes of a versions answer carry the loudness map on every row.
    void versionsAnswersCarryLoudness()
    {
        QSignalSpy ready(m_library.get(), &Library::versionsReady);
        m_library->versionsLater(u"@1/bd"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 60000);
        for (int answer = 0; answer < 2; ++answer) {
            int rows = 0;
            for (const QVariant &g : ready.at(answer).at(1).toMap().value(u"groups"_s).toList())
                for (const QVariant &r : g.toMap().value(u"rows"_s).toList()) {
                    ++rows;
                    QVERIFY2(r.toMap().contains(u"loud"_s), qPrintable(r.toMap().value(u"dir"_s).toString()));
                }
            QVERIFY(rows >= 2);
        }
        QVERIFY(idle());
    }

    // Asked in one round, the versions answer is served before the prepare answer, which makes the
    // queue; its targets fail (no such files) and each failure reaches the window.
    void prepareAfterVersions()
    {
        m_work->forget();
        QSignalSpy changed(m_library.get(), &Library::loudnessChanged);
        m_gate->close();
        m_library->versionsLater(u"@1/copy"_s);
        m_library->measureVersions(u"@1/copy"_s);
        m_gate->open();
        QVERIFY(idle());
        QCOMPARE(m_work->notes(), (QStringList{u"answer:@1/copy"_s, u"targets:@1/copy"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(m_library->hasLoudnessQueue(), 30000);
        // The page's folder first, then the family's other records.
        QTRY_VERIFY_WITH_TIMEOUT(changed.size() >= 3, 60000);
        QCOMPARE(changed.first().at(0).toString(), u"@1/copy"_s);
    }

    // The page's record wins over the remote's; closing the page hands the focus to the remote's
    // record; with neither, nothing is prepared and the measurement in progress ends.
    void recordInFocus()
    {
        m_work->forget();
        m_gate->close();
        m_library->noteRemoteRecord(u"@1/other"_s);
        m_library->measureVersions(u"@1/face"_s);
        QCOMPARE(m_library->preparedRecord(), u"@1/face"_s);
        m_gate->open();
        QVERIFY(idle());
        QCOMPARE(m_work->notes().last(), u"targets:@1/face"_s);
        QVERIFY(!m_work->notes().contains(u"targets:@1/other"_s));

        m_library->measureVersions(QString());
        QCOMPARE(m_library->preparedRecord(), u"@1/other"_s);
        QVERIFY(idle());
        QCOMPARE(m_work->notes().last(), u"targets:@1/other"_s);
        QCoreApplication::processEvents();

        // The remote's record is being measured when it goes too.
        QSignalSpy progress(m_library.get(), &Library::loudnessProgress);
        QSignalSpy changed(m_library.get(), &Library::loudnessChanged);
        m_library->queueLoudness(u"@1/other"_s,
                                 std::any(QList<Queue::Target>{fileTarget(u"@1/long"_s, m_long, u"10:00"_s)}));
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 60000);
        QCOMPARE(progress.first().at(0).toString(), u"@1/long"_s);
        QVERIFY(progress.first().at(2).toDouble() < 1.0);
        m_work->forget();
        m_library->noteRemoteRecord(QString());
        QCOMPARE(m_library->preparedRecord(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(changed.contains(QVariantList{u"@1/long"_s, QString()}), 60000);
        QVERIFY(idle());
        QVERIFY(m_work->notes().isEmpty());
        QSqlDatabase db = store::testDb();
        QCOMPARE(fixture::value(db, u"SELECT count(*) FROM loudness WHERE dir='@1/long'"_s).toInt(), 0);
    }

    // Once the librarian is stopped the worker drops prepare questions unanswered.
    void stoppedDropsPrepare()
    {
        m_work->forget();
        m_library->stopForNow();
        m_library->measureVersions(u"@1/face"_s);
        QVERIFY(idle());
        QCoreApplication::processEvents();
        QVERIFY(m_work->notes().isEmpty());
    }

    // Closing while the queue's read is stuck on a FIFO returns after the queue's bound; once the
    // FIFO lets go the thread ends on its own and nothing reaches the destroyed library.
    void closingWhileReadIsStuck()
    {
        Queue::setTimingsForTest(300, 1000, libraryBusyTimeoutMs, 0);
        const QByteArray fifo = m_home->path(u"stuck.flac"_s).toLocal8Bit();
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        QFile source(m_long);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray header = source.read(8192);
        m_library->measureVersions(u"@1/face"_s);
        QCOMPARE(m_library->preparedRecord(), u"@1/face"_s);
        QVERIFY(idle());
        QCoreApplication::processEvents();
        std::atomic<bool> opened{false};
        QSemaphore release;
        std::thread writer([&] {
            const int fd = ::open(fifo.constData(), O_WRONLY);
            opened = true;
            if (fd >= 0) {
                [[maybe_unused]] const auto written = ::write(fd, header.constData(), size_t(header.size()));
                release.acquire();
                ::close(fd);
            }
        });
        // A check that fails below must not leave the writer running.
        const auto done = qScopeGuard([&] {
            if (writer.joinable()) {
                release.release();
                const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
                writer.join();
                if (fd >= 0)
                    ::close(fd);
            }
        });
        m_library->queueLoudness(u"@1/face"_s, std::any(QList<Queue::Target>{
                                                   fileTarget(u"@1/stuck"_s, QString::fromLocal8Bit(fifo), u"3:00"_s)}));
        QTRY_VERIFY_WITH_TIMEOUT(opened.load(), 60000);
        QPointer<Library> gone(m_library.get());
        QTest::ignoreMessage(QtWarningMsg, "[loudness] the measurement did not stop in time; it ends on its own");
        m_library.reset();
        m_gate = nullptr;
        m_work = nullptr;
        QVERIFY(gone.isNull());
        release.release();
        writer.join();
        const auto loudConnections = [&] {
            // A reader that opens the FIFO again waits for a writer: give it one that ends at once.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            for (const QString &name : QSqlDatabase::connectionNames())
                if (name.startsWith(u"quenlet_loud_"_s))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!loudConnections(), 60000);
        QCoreApplication::processEvents();
        Queue::setTimingsForTest(10000, 1000, libraryBusyTimeoutMs, 0);
    }
};

QTEST_GUILESS_MAIN(TestLoudnessFocus)
#include "tst_loudnessfocus.moc"
