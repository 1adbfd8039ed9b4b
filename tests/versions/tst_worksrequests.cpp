// The works questions on a real Library: asked while the request worker waits at its start, they
// are answered in the worker's order (credits, composer works, works performances, related artists,
// performances, work albums, album works, then each queued work) with the answers of the works
// views over a library written through the works writer.

#include "tests/albumdb/identify/identfixture.h"
#include "tests/library/storefixture.h"

#include "albumdb/matcher/matcher.h"
#include "library/peoplework.h"
#include "versions/install.h"

#include <QSignalSpy>

#include <condition_variable>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// Holds the request worker at its start until opened; the worker's matcher is on the test's file.
class Gate final : public quenlet::PeopleWork
{
public:
    explicit Gate(QString albumDb)
        : m_albumDb(std::move(albumDb))
    {
    }
    // The flag is changed under the mutex and the waiters are woken after the lock is released.
    // notify_all wakes any openMatcher blocked on the gate.
    void set(bool open)
    {
        {
            std::lock_guard lock(m_lock);
            m_open = open;
        }
        m_wake.notify_all();
    }
    QString foldName(const QString &name) const override { return name.toLower(); }
    // The predicate wait returns at once while the gate is open and survives spurious wakeups.
    // Each call builds a new matcher on the test's album database.
    std::shared_ptr<quenlet::mb::Matcher> openMatcher() override
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return m_open; });
        return std::make_shared<quenlet::mb::Matcher>(m_albumDb);
    }
    // Related artists and credits answer empty, so those requests only show their place in the
    // serving order.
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
    // Starts open so the worker is held only between set(false) and set(true).
    bool m_open = true;
};

} // namespace

class TstWorksRequests : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<Library> m_library;
    // Borrowed pointer: installPeopleWork takes ownership of the Gate, which then lives as long as
    // m_library.
    Gate *m_gate = nullptr;

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        const QString albumDb = m_home->path(u"albums.db"_s);
        QString error;
        // The album database knows a quartet, 100, whose movements 101 and 102 are its children at
        // positions 1 and 2.
        QVERIFY2(quenlet::testing::makeRowsDatabase(
                     albumDb,
                     {u"INSERT INTO composition(id,title,canon) VALUES(100,'Quartet',100),(101,'Quartet: Allegro',101),"
                      "(102,'Quartet: Adagio',102)"_s,
                      u"INSERT INTO composition_parent VALUES(101,100,1),(102,100,2)"_s},
                     &error),
                 qPrintable(error));
        // One quartet by movement on two records of two performances.
        const QSqlDatabase db = store::testDb();
        for (const QString &dir : {u"@1/one"_s, u"@1/two"_s}) {
            QCOMPARE(fixture::run(db,
                                  u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,"
                                  "track_count,tracklist,first_seen,search,artist_search) VALUES(?,1,'Quartets',"
                                  "'Players','Classical','','FLAC','#000','#fff',2,"
                                  "'[{\"time\":\"5:00\"},{\"time\":\"6:00\"}]',1,'','players')"_s,
                                  {dir}),
                     QString());
            quenlet::WorksItem item;
            item.album = fixture::value(db, u"SELECT id FROM albums WHERE dir=?"_s, {dir}).toLongLong();
            item.perf = u"a:"_s + dir;
            // The two tracks carry the movements 101 and 102 of work 100 by haydn. partsHere and
            // partsAll of 2 record that both movements are on the record.
            item.tracks = {{0, 101, 101, 100, u"haydn"_s}, {1, 102, 102, 100, u"haydn"_s}};
            quenlet::AlbumWork w;
            w.composition = w.canon = 100;
            w.title = u"Quartet"_s;
            w.composer = u"haydn"_s;
            w.composerName = u"Haydn"_s;
            w.partsHere = w.partsAll = 2;
            w.lastIdx = 1;
            w.classical = true;
            item.works = {w};
            QVERIFY(Library::writeCompositions(db, {item}, u"mb"_s, u"stepCompositions"_s, [](int) { return 1; }));
        }
        m_library = store::openedLibrary();
        quenlet::versions::install(*m_library);
        auto gate = std::make_unique<Gate>(albumDb);
        m_gate = gate.get();
        m_library->installPeopleWork(std::move(gate));
    }
    void cleanupTestCase()
    {
        // Reopening the gate lets a worker still waiting in openMatcher go on, so the idle wait
        // can end before the library is destroyed.
        if (m_gate)
            m_gate->set(true);
        QVERIFY(QTest::qWaitFor([this] { return m_library->requestsIdleForTest(); }, 30000));
        m_library.reset();
        store::closeTestDb();
    }

    void servedInOrder()
    {
        QStringList order;
        QVariantMap composer, performances, album;
        QVariantList canons;
        Library *l = m_library.get();
        // The lambdas capture locals by reference, so every connection is kept and disconnected
        // before those locals go out of scope.
        QList<QMetaObject::Connection> links{
            connect(l, &Library::creditsReady, this, [&](const QString &dir) { order.append(u"credits "_s + dir); }),
            connect(l, &Library::composerWorksReady, this,
                    [&](const QString &name, const QVariantMap &map) {
                        order.append(u"composer "_s + name);
                        composer = map;
                    }),
            connect(l, &Library::worksPerformancesReady, this,
                    [&](const QVariantList &asked, const QVariantMap &map) {
                        order.append(u"works performances"_s);
                        canons = asked;
                        performances = map;
                    }),
            connect(l, &Library::relatedReady, this, [&](const QString &name) { order.append(u"related "_s + name); }),
            connect(l, &Library::performancesReady, this,
                    [&](const QString &dir, int index) { order.append(u"performances %1 %2"_s.arg(dir).arg(index)); }),
            connect(l, &Library::workAlbumsReady, this,
                    [&](const QString &dir) { order.append(u"work albums "_s + dir); }),
            connect(l, &Library::albumWorksReady, this,
                    [&](const QString &dir, const QVariantMap &map) {
                        order.append(u"album works "_s + dir);
                        album = map;
                    }),
            connect(l, &Library::workReady, this,
                    [&](const QString &dir, int index) { order.append(u"work %1 %2"_s.arg(dir).arg(index)); }),
        };
        // Closing the gate holds the worker at its start, so all nine requests are queued before
        // any is served. The order then reflects the worker's priorities, not the order in which
        // they were asked.
        m_gate->set(false);
        // Asked in the reverse of the serving order.
        l->workLater(u"@1/one"_s, 1);
        l->workLater(u"@1/two"_s, 0);
        l->albumWorksLater(u"@1/one"_s);
        l->workAlbumsLater(u"@1/one"_s);
        l->performancesLater(u"@1/one"_s, 0);
        l->relatedLater(u"Haydn"_s);
        l->worksPerformancesLater({qint64(100)});
        l->composerWorksLater(u"Haydn"_s);
        l->creditsLater(u"@1/two"_s);
        m_gate->set(true);
        // All nine answers must arrive, and then the worker must go idle, before the order is
        // compared.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 9, 30000);
        QVERIFY(QTest::qWaitFor([this] { return m_library->requestsIdleForTest(); }, 30000));
        for (const auto &link : std::as_const(links))
            disconnect(link);

        QCOMPARE(order, (QStringList{u"credits @1/two"_s, u"composer Haydn"_s, u"works performances"_s,
                                     u"related Haydn"_s, u"performances @1/one 0"_s, u"work albums @1/one"_s,
                                     u"album works @1/one"_s, u"work @1/one 1"_s, u"work @1/two 0"_s}));
        // The answers are the works views' own, with the worker's matcher.
        QCOMPARE(composer.value(u"total"_s).toInt(), 1);
        QCOMPARE(canons, QVariantList{qint64(100)});
        QCOMPARE(performances.value(u"rows"_s).toList().size(), 2);
        QCOMPARE(performances.value(u"parts"_s).toList().size(), 2);
        QCOMPARE(album.value(u"movements"_s).toMap(),
                 (QVariantMap{{u"0"_s, u"Allegro"_s}, {u"1"_s, u"Adagio"_s}}));
    }
};

QTEST_GUILESS_MAIN(TstWorksRequests)
#include "tst_worksrequests.moc"
