// The slow questions of the versions views on a real Library: the newest question of a kind wins,
// an empty one cancels, the work questions keep the last eight, the versions answer comes twice
// when its quick pass skipped a disc, the edition answer precedes it, and the folder to open is
// answered from the pool; the answers also reach a QML script through the "library" property.

#include "albumdb/matcher/matcher.h"
#include "library/peoplework.h"
#include "tests/versions/viewsfixture.h"
#include "versions/install.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>

#include <condition_variable>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// Holds the request worker at its start until opened, so questions asked meanwhile wait in their
// slots; its matcher is one of the worker's own on the test's album database.
class GatePeople final : public quenlet::PeopleWork
{
public:
    // Keeps only the path of the album database; every matcher handed out is opened anew on it.
    explicit GatePeople(QString albumDb)
        : m_albumDb(std::move(albumDb))
    {
    }
    // Shuts the gate for the next call of openMatcher. It wakes no one and takes nothing back: a
    // worker already past the wait keeps the matcher it got. Each test that closes the gate opens
    // it again before it waits for answers, or the worker waits for good.
    void close()
    {
        std::lock_guard lock(m_lock);
        m_open = false;
    }
    // The flag is set under the lock so a waiter cannot read it halfway. The notify comes after
    // the lock is released, and notify_all wakes every worker blocked in openMatcher, not just
    // one.
    void open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_wake.notify_all();
    }
    // Folds names by lower case alone, so "Bach" and "bach" fold to the same text.
    QString foldName(const QString &name) const override { return name.toLower(); }
    // Runs on the request worker at its start. The predicate form of wait checks m_open again
    // after each wake-up, so a spurious wake-up does not pass a shut gate, and an open() that came
    // before the wait is not lost. Each call returns a new Matcher of its own.
    std::shared_ptr<quenlet::mb::Matcher> openMatcher() override
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return m_open; });
        return std::make_shared<quenlet::mb::Matcher>(m_albumDb);
    }
    // An empty answer, since no question tested here looks at related artists.
    QVariantMap relatedArtists(const QString &, const QSqlDatabase &, quenlet::mb::Matcher &) override { return {}; }
    // Likewise an empty credit list.
    QVariantList creditList(Library &, const QString &, const QSqlDatabase &, quenlet::mb::Matcher &,
                            const QHash<QString, int> &) override
    {
        return {};
    }

private:
    QString m_albumDb;
    std::mutex m_lock;
    std::condition_variable m_wake;
    // Starts open, so setting up the library and the tests that never call close() run without
    // waiting.
    bool m_open = true;
};

} // namespace

class TestVersionRequests final : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Created in initTestCase and shared by every test, so what one test leaves in the request
    // slots is seen by the next.
    std::unique_ptr<Library> m_library;
    // Points into the GatePeople whose unique_ptr was moved into the library, so it is valid only
    // while m_library lives; cleanupTestCase opens the gate before it resets the library.
    GatePeople *m_gate = nullptr;
    QSqlDatabase db() const { return store::testDb(); }
    // Polls the library until its request worker is idle, processing events between checks, for up
    // to 30 seconds; false on timeout, so each caller wraps it in QVERIFY.
    bool settle() { return QTest::qWaitFor([this] { return m_library->requestsIdleForTest(); }, 30000); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void newestQuestionWins();
    void emptyQuestionCancels();
    void editionBeforeVersions();
    void quickThenFullForADisc();
    void worksQuestionsStored();
    void versionToOpen();
    void answersReachQml();
    void stoppedUntilCarriedOn();
};

// One CD release in the album database and six folders in the library: three in a family with a
// face, two in a second family, one alone. The library then gets the versions views and the gated
// people work.
void TestVersionRequests::initTestCase()
{
    m_home = std::make_unique<store::Home>();
    QVERIFY(m_home->isValid());
    store::prepareLibrary(m_home->music());
    views::Release cd(1, 10);
    cd.formats = {u"CD"_s};
    const QString albumDb = m_home->path(u"albumdb.sqlite"_s);
    QString error;
    QVERIFY2(quenlet::testing::makeRowsDatabase(albumDb, views::releaseRows({cd}), &error), qPrintable(error));

    // A family of three records of files; a family of a record and a Blu-ray of three sounds whose
    // drive is gone; and a lone record.
    for (const QString &dir : {u"@1/face"_s, u"@1/copy"_s, u"@1/other"_s}) {
        views::Folder f(dir);
        // Only "@1/face" faces the family, and its firstSeen of 300 against 1 for the others makes
        // it the one added last, which versionToOpen relies on.
        f.face = dir == u"@1/face"_s;
        f.familyN = 3;
        // All three carry the gid of release 1, the only release in the album database, so the
        // worker's matcher can find their edition.
        f.mbid = views::gidOf(1);
        f.firstSeen = f.face ? 300 : 1;
        QCOMPARE(views::add(f), QString());
    }
    views::Folder face2(u"@1/face2"_s);
    // face2 and bd share family "rg:20"; familyN 2 counts these two folders.
    face2.family = u"rg:20"_s;
    face2.face = true;
    face2.familyN = 2;
    QCOMPARE(views::add(face2), QString());
    views::Folder bd(u"@1/bd"_s);
    bd.family = u"rg:20"_s;
    bd.badge = u"Blu-ray"_s;
    // Three ways on a disc at "@1/gone", a path the test never creates, so the full pass cannot
    // read the disc and calls its sounds not connected.
    bd.tracklist = views::tracklist(views::lengths(8), {{u"ways"_s, 3}, {u"bdDisc"_s, u"@1/gone"_s}});
    QCOMPARE(views::add(bd), QString());
    views::Folder lone(u"@1/lone"_s);
    // With no family the folder has no versions; versionToOpen answers it with itself.
    lone.family = QString();
    QCOMPARE(views::add(lone), QString());

    m_library = store::openedLibrary();
    // The gated people work is installed after the versions views, so the worker's matchers come
    // from GatePeople.
    quenlet::versions::install(*m_library);
    auto gate = std::make_unique<GatePeople>(albumDb);
    m_gate = gate.get();
    m_library->installPeopleWork(std::move(gate));
}

// Opens the gate first so a worker held in openMatcher can finish; settle would otherwise time
// out. The library goes before the test database is closed.
void TestVersionRequests::cleanupTestCase()
{
    if (m_gate)
        m_gate->open();
    QVERIFY(settle());
    m_library.reset();
    store::closeTestDb();
}

// While the gate is shut both versions questions land in one slot, the second replacing the first:
// opened, the worker answers "@1/face" once and "@1/copy" not at all.
void TestVersionRequests::newestQuestionWins()
{
    QSignalSpy ready(m_library.get(), &Library::versionsReady);
    m_gate->close();
    m_library->versionsLater(u"@1/copy"_s);
    m_library->versionsLater(u"@1/face"_s);
    m_gate->open();
    // ready.wait returns at the first signal; settle and processEvents then let any later queued
    // signal arrive, so the count of 1 shows no second answer came.
    QVERIFY(ready.wait(30000));
    QVERIFY(settle());
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).toString(), u"@1/face"_s);
    const QVariantMap answer = ready.at(0).at(1).toMap();
    QCOMPARE(answer.value(u"badgeKind"_s).toString(), u"versions"_s);
    // badgeN 3 is the familyN given to the three folders in initTestCase.
    QCOMPARE(answer.value(u"badgeN"_s).toInt(), 3);
}

// An empty question clears its slot: both the versions and the edition slot end empty, and no
// answer comes once the gate opens.
void TestVersionRequests::emptyQuestionCancels()
{
    QSignalSpy ready(m_library.get(), &Library::versionsReady);
    QSignalSpy edition(m_library.get(), &Library::editionReady);
    m_gate->close();
    m_library->versionsLater(u"@1/face"_s);
    m_library->versionsLater(QString());
    m_library->editionLater(u"@1/face"_s);
    m_library->editionLater(QString());
    m_gate->open();
    QVERIFY(settle());
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 0);
    QCOMPARE(edition.size(), 0);

    // An empty question alone starts no worker.
    m_library->versionsLater(QString());
    // Checked at once, without settle: an empty question into an empty slot leaves the library
    // idle.
    QVERIFY(m_library->requestsIdleForTest());
}

// Asked in the order versions, which-album, edition, the answers come edition first and versions
// last.
void TestVersionRequests::editionBeforeVersions()
{
    QStringList order;
    QVariantMap info;
    // The lambdas capture locals by reference, so all three connections are cut before the
    // function returns.
    auto a = connect(m_library.get(), &Library::editionReady, this, [&](const QString &dir, const QVariantMap &map) {
        order.append(u"edition "_s + dir);
        info = map;
    });
    auto b = connect(m_library.get(), &Library::versionsReady, this,
                     [&](const QString &dir, const QVariantMap &) { order.append(u"versions "_s + dir); });
    auto c = connect(m_library.get(), &Library::whichAlbumReady, this,
                     [&](const QString &dir, const QVariantMap &) { order.append(u"which "_s + dir); });
    m_gate->close();
    m_library->versionsLater(u"@1/face"_s);
    m_library->whichAlbumLater(u"@1/other"_s, u"kind of"_s);
    m_library->editionLater(u"@1/copy"_s);
    m_gate->open();
    // Waits for the three answers, then for the worker to be idle, so no late answer can still
    // append to order.
    QTRY_VERIFY_WITH_TIMEOUT(order.size() >= 3, 30000);
    QVERIFY(settle());
    // Disconnected here, while order and info still live.
    disconnect(a);
    disconnect(b);
    disconnect(c);
    QCOMPARE(order, (QStringList{u"edition @1/copy"_s, u"which @1/other"_s, u"versions @1/face"_s}));
    // The worker's own matcher found the edition.
    QCOMPARE(info.value(u"state"_s).toString(), u"sure"_s);
    // Release 1 is the only release in the rows database, and "@1/copy" carries its gid.
    QCOMPARE(info.value(u"gid"_s).toString(), views::gidOf(1));
    QCOMPARE(info.value(u"format"_s).toString(), u"CD"_s);
}

// No gate here, so the worker runs at once. A Blu-ray record is answered first by a quick pass
// that reads no disc, then by a full one.
void TestVersionRequests::quickThenFullForADisc()
{
    QSignalSpy ready(m_library.get(), &Library::versionsReady);
    m_library->versionsLater(u"@1/bd"_s);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 30000);
    QVERIFY(settle());
    // Collects, in row order across all groups, the sound text of the rows of "@1/bd" in the given
    // answer.
    auto sounds = [&](int answer) {
        QStringList out;
        for (const QVariant &g : ready.at(answer).at(1).toMap().value(u"groups"_s).toList())
            for (const QVariant &r : g.toMap().value(u"rows"_s).toList())
                if (r.toMap().value(u"dir"_s).toString() == u"@1/bd"_s)
                    out.append(r.toMap().value(u"sound"_s).toString());
        return out;
    };
    QCOMPARE(ready.at(0).at(0).toString(), u"@1/bd"_s);
    QCOMPARE(ready.at(1).at(0).toString(), u"@1/bd"_s);
    // The quick pass leaves the first way's sound empty and calls the other two only further
    // sounds on the disc.
    QCOMPARE(sounds(0), (QStringList{QString(), u"another sound on this disc"_s, u"another sound on this disc"_s}));
    // The full pass looks for the disc at "@1/gone", finds nothing, and says so in the
    // placeholders.
    QCOMPARE(sounds(1), (QStringList{QString(), u"another sound on this disc, disc not connected now"_s,
                                     u"another sound on this disc, disc not connected now"_s}));

    // A record without a disc is answered once.
    m_library->versionsLater(u"@1/copy"_s);
    // One more answer, for "@1/copy"; settle and processEvents then let any further signal arrive
    // before the count is checked again.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 3, 30000);
    QVERIFY(settle());
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 3);
}

void TestVersionRequests::worksQuestionsStored()
{
    // Their answers come with the works views; here only what waits in the slots.
    m_gate->close();
    // Ten questions w0 to w9; only the last eight stay, so w0 and w1 drop out.
    for (int i = 0; i < 10; ++i)
        m_library->workLater(u"@1/w%1"_s.arg(i), i);
    m_library->workLater(u"@1/w9"_s, 9); // already waiting
    m_library->workLater(QString(), 3);  // ignored
    // Index -1 does not bring w1 back: the expected list holds w2 to w9 alone.
    m_library->workLater(u"@1/w1"_s, -1);
    QVariantList expected;
    // Each stored question reads back as a list of its dir and its index.
    for (int i = 2; i < 10; ++i)
        expected.append(QVariant(QVariantList{u"@1/w%1"_s.arg(i), i}));
    QVariantMap pending = m_library->viewRequestsForTest();
    QCOMPARE(pending.value(u"work"_s).toList(), expected);

    m_library->performancesLater(u"@1/p"_s, 2);
    // The empty dir replaces "@1/p", yet its index 4 is what the slot then holds.
    m_library->performancesLater(QString(), 4);
    m_library->worksPerformancesLater({qint64(7), qint64(9)});
    // An empty list empties the canons slot filled just before.
    m_library->worksPerformancesLater({});
    m_library->composerWorksLater(u"Bach"_s);
    m_library->albumWorksLater(u"@1/aw"_s);
    m_library->workAlbumsLater(u"@1/wa"_s);
    m_library->whichAlbumLater(u"@1/which"_s, u"kind of"_s);
    pending = m_library->viewRequestsForTest();
    QCOMPARE(pending.value(u"performancesDir"_s).toString(), QString());
    QCOMPARE(pending.value(u"performancesIndex"_s).toInt(), 4);
    QCOMPARE(pending.value(u"worksCanons"_s).toList(), QVariantList());
    QCOMPARE(pending.value(u"composerWorks"_s).toString(), u"Bach"_s);
    QCOMPARE(pending.value(u"albumWorks"_s).toString(), u"@1/aw"_s);
    QCOMPARE(pending.value(u"workAlbums"_s).toString(), u"@1/wa"_s);
    QCOMPARE(pending.value(u"whichDir"_s).toString(), u"@1/which"_s);
    QCOMPARE(pending.value(u"whichText"_s).toString(), u"kind of"_s);
    // Opened so the worker can take what waits; settle then waits for it.
    m_gate->open();
    QVERIFY(settle());
    // Empty questions for these four kinds, then settle, so the next test starts from an idle
    // library.
    m_library->whichAlbumLater(QString(), QString());
    m_library->composerWorksLater(QString());
    m_library->albumWorksLater(QString());
    m_library->workAlbumsLater(QString());
    QVERIFY(settle());
}

// Unlike the versions question, every versionToOpen question is answered: four asked back to back
// give four signals.
void TestVersionRequests::versionToOpen()
{
    QSignalSpy open(m_library.get(), &Library::versionToOpen);
    m_library->versionToOpenLater(QString());
    m_library->versionToOpenLater(u"@1/lone"_s);
    m_library->versionToOpenLater(u"@1/copy"_s);
    m_library->versionToOpenLater(u"@1/unknown"_s);
    QTRY_COMPARE_WITH_TIMEOUT(open.size(), 4, 30000);
    // Keyed by the asked folder, as the order of the answers is not checked.
    QHash<QString, QString> answers;
    for (const QList<QVariant> &args : std::as_const(open))
        answers.insert(args.at(0).toString(), args.at(1).toString());
    // The "missing" default tells an empty answer to the empty question apart from no answer at
    // all.
    QCOMPARE(answers.value(QString(), u"missing"_s), QString());
    QCOMPARE(answers.value(u"@1/lone"_s), u"@1/lone"_s);
    // A folder the library does not know is answered with itself.
    QCOMPARE(answers.value(u"@1/unknown"_s), u"@1/unknown"_s);
    // The family's default: the face, added last among the equal copies.
    QCOMPARE(answers.value(u"@1/copy"_s), u"@1/face"_s);
}

void TestVersionRequests::answersReachQml()
{
    QQmlEngine engine;
    // CppOwnership keeps the QML engine from deleting the library, which m_library owns.
    QQmlEngine::setObjectOwnership(m_library.get(), QQmlEngine::CppOwnership);
    engine.rootContext()->setContextProperty(u"library"_s, m_library.get());
    QQmlComponent component(&engine);
    // Registers plain QObject under a type name so the QML root can be a bare object that holds
    // the properties.
    qmlRegisterType<QObject>("VersionsTest", 1, 0, "Holder");
    // The qrc URL only names the component; QQmlComponent::setData does not load anything from it.
    component.setData(R"(
import VersionsTest 1.0
Holder {
    property var versions: ({})
    property string asked: ""
    property string opened: ""
    property var edition: ({})
    function ask() {
        library.versionsReady.connect(function(dir, v) { asked = dir; versions = v })
        library.editionReady.connect(function(dir, info) { edition = info })
        library.versionToOpen.connect(function(askedDir, dir) { opened = dir })
        library.editionLater("@1/face")
        library.versionsLater("@1/copy")
        library.versionToOpenLater("@1/copy")
    }
}
)",
                      QUrl(u"qrc:/versionrequests.qml"_s));
    // Declared after the engine, the object is destroyed before it.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // ask() connects its handlers before it asks, so no answer can arrive unheard.
    QMetaObject::invokeMethod(object.get(), "ask");
    QTRY_COMPARE_WITH_TIMEOUT(object->property("asked").toString(), u"@1/copy"_s, 30000);
    // "@1/copy" opens as "@1/face", the face of its family.
    QTRY_COMPARE_WITH_TIMEOUT(object->property("opened").toString(), u"@1/face"_s, 30000);
    const QVariantMap versions = object->property("versions").toMap();
    QCOMPARE(versions.value(u"badgeN"_s).toInt(), 3);
    // The three versions fall into a single group.
    QCOMPARE(versions.value(u"groups"_s).toList().size(), 1);
    QCOMPARE(object->property("edition").toMap().value(u"gid"_s).toString(), views::gidOf(1));
    // Lets the worker finish before the object and the engine are destroyed.
    QVERIFY(settle());
}

void TestVersionRequests::stoppedUntilCarriedOn()
{
    QSignalSpy ready(m_library.get(), &Library::versionsReady);
    m_library->stopForNow();
    m_library->versionsLater(u"@1/face"_s);
    // settle passes although the question has no answer: a stopped library counts as idle.
    QVERIFY(settle());
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 0);

    // The next pass asked for carries the worker on (no librarian here: the pass itself says so).
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[\\w+\\] not available"_s));
    // QTest::ignoreMessage also fails the test if the warning never comes, so this checks that the
    // pass really runs.
    m_library->organiseLibrary();
    // Asked again after the pass; this time the answer comes.
    m_library->versionsLater(u"@1/face"_s);
    QVERIFY(ready.wait(30000));
    QCOMPARE(ready.at(0).at(0).toString(), u"@1/face"_s);
    QVERIFY(settle());
}

QTEST_GUILESS_MAIN(TestVersionRequests)
#include "tst_versionrequests.moc"
