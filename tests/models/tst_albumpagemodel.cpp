// The album page model over a generated library of 40,000 albums: counts, pages loaded on demand
// with at most four kept, every shelf order, pinned folders, covers arriving, stale answers, the
// counting state, and the QML type the window makes.

#include "library/db.h"
#include "library/libraryflags.h"
#include "library/schema/schema.h"
#include "models/albumpagemodel.h"
#include "models/offgui.h"
#include "models/qmltypes.h"
#include "tests/models/genlibrary.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

namespace {

// Size of the shared library built in initTestCase. It is also handed to setLibraryTotal in
// everyOrder.
constexpr int libraryAlbums = 40000;

// Shorthand for turning UTF-8 literals into QString; used for names, SQL and paths throughout.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// One model under the item-model tester.
struct Shelf
{
    // The model is declared before its tester, so it is built first and destroyed last. The tester
    // watches it for its whole life and turns each complaint into a QtTest failure.
    std::unique_ptr<AlbumPageModel> model = std::make_unique<AlbumPageModel>();
    std::unique_ptr<QAbstractItemModelTester> tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
};

// An empty path means the row's page is not loaded. Reading through data() is also what asks the
// model for that page, as load() and the page tests rely on.
QString pathAt(const AlbumPageModel &model, int row)
{
    return model.data(model.index(row), AlbumPageModel::PathRole).toString();
}

// The folder's own title, also on a face that shows its family's title.
QString ownTitle(const QVariantMap &row)
{
    // Title order is checked on each folder's own title. A family face carries folderTitle beside
    // a title taken from its family, and this picks folderTitle when present.
    return row.value(row.contains(QStringLiteral("folderTitle")) ? QStringLiteral("folderTitle") : QStringLiteral("title"))
        .toString();
}

// Waits until the model has settled after a restart: the count applied and no count running.
bool settle(AlbumPageModel &model, QSignalSpy &countSpy)
{
    // A spy that already holds a countChanged from earlier passes at once, so callers clear it
    // before a second restart. The 30-second limit makes a stuck count fail instead of hanging.
    return QTest::qWaitFor([&] { return !countSpy.isEmpty() && !model.counting(); }, 30000);
}

// Reads a row and waits until its page has arrived.
bool load(AlbumPageModel &model, int row)
{
    // The first pathAt call both checks and asks for the page. qWaitFor then spins the event loop
    // until the page's answer has been applied to the row.
    if (!pathAt(model, row).isEmpty())
        return true;
    return QTest::qWaitFor([&] { return !pathAt(model, row).isEmpty(); }, 30000);
}

} // namespace

// The cases share one generated library of 40,000 albums, built once in initTestCase. A second
// connection over the same file lets the SQL reference counts be worked out independently of the
// model.
class TestAlbumPageModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Connection named "reference", used only by scalar() for expected counts.
    QSqlDatabase m_db;

    int scalar(const QString &sql)
    {
        QSqlQuery q(m_db);
        // A failed query or an empty result gives -1. That can never equal a real count, so a
        // broken reference query fails the comparison.
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The XDG folders must be set before libraryDbPath() is read, so the path resolves inside
        // the temporary folder. The next check confirms it did before anything is written there.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(s("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(s("config"))));
        const QString path = libraryDbPath();
        QVERIFY(path.startsWith(m_dir.path()));
        genlib::Options options;
        options.albums = libraryAlbums;
        options.tracksPerAlbum = 3;
        // Each family member costs the schema's hiding triggers a walk over its shelf: fewer families
        // keep the fill short while the several-versions shelf still spans pages.
        options.familyEvery = 150;
        const QString error = genlib::generate(path, options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_db = genlib::connect(path, s("reference"));
        QVERIFY(m_db.isOpen());
    }

    // With a known count for a genre shelf the model takes it as given and starts no count job, so
    // countingChanged never fires. The count still lands a turn later: it reads 0 right after the
    // setters and 250 after countChanged.
    void genreShelfWithAKnownCountAsksNothing()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counting(&m, &AlbumPageModel::countingChanged);
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        QSignalSpy changed(&m, &AlbumPageModel::dataChanged);
        m.setGenre(s("Jazz"));
        m.setInitialCount(250);
        QCOMPARE(m.count(), 0);
        QVERIFY(counted.wait());
        QCOMPARE(m.count(), 250);
        QVERIFY(counting.isEmpty());
        // Reading an unloaded row answers an empty text and an empty map, and asks for its page.
        // The page's arrival is then told as one dataChanged over rows 0 to 99 with an empty role
        // list.
        QCOMPARE(m.data(m.index(0), AlbumPageModel::TitleRole), QVariant(QString()));
        QCOMPARE(m.data(m.index(0), AlbumPageModel::AlbumDataRole), QVariant(QVariantMap()));
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30000);
        const QList<QVariant> args = changed.constFirst();
        QCOMPARE(args.at(0).toModelIndex().row(), 0);
        QCOMPARE(args.at(1).toModelIndex().row(), 99);
        QVERIFY(args.at(2).value<QList<int>>().isEmpty());
        QVERIFY(!pathAt(m, 0).isEmpty());
        QVERIFY(counting.isEmpty());
    }

    // setGenre, setOrder and setPinned each emit paramsChanged at once. The restart they cause is
    // made once for the turn, so one countChanged and one on/off pair of countingChanged follow.
    // The pinned folder comes first at row 0.
    void threeChangesInOneTurnRestartOnce()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counting(&m, &AlbumPageModel::countingChanged);
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        QSignalSpy params(&m, &AlbumPageModel::paramsChanged);
        m.setGenre(s("Rock"));
        m.setOrder(s("year"));
        m.setPinned({genlib::albumKey(3)});
        QCOMPARE(params.size(), 3);
        QVERIFY(settle(m, counted));
        QCOMPARE(counted.size(), 1);
        // One count job: on and off once.
        QCOMPARE(counting.size(), 2);
        QCOMPARE(m.data(m.index(0), AlbumPageModel::PathRole).toString(), genlib::albumKey(3));
    }

    // Each row sets one kind of shelf and gives SQL that counts the same shelf straight from the
    // tables. "Whole wall" counts each family once, through its face. The recent shelf is expected
    // to hold exactly 40 rows. In the search rows every word must occur in the album's search text
    // or its track search text.
    void everyOrder_data()
    {
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("recent");
        QTest::addColumn<bool>("several");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("countSql");
        QTest::addRow("artist order") << s("Jazz") << QString() << false << false << QString()
                                      << s("SELECT COUNT(*) FROM album_genre WHERE genre='Jazz' AND hidden IS NULL AND "
                                           "(top=1 OR share>=500)");
        QTest::addRow("title order, whole wall") << QString() << s("title") << false << false << QString()
                                                 << s("SELECT COUNT(*) FROM albums WHERE family IS NULL OR face=1");
        QTest::addRow("year order, whole wall") << QString() << s("year") << false << false << QString()
                                                << s("SELECT COUNT(*) FROM albums WHERE family IS NULL OR face=1");
        QTest::addRow("recent") << QString() << QString() << true << false << QString() << s("SELECT 40");
        QTest::addRow("several versions") << QString() << QString() << false << true << QString()
                                          << s("SELECT COUNT(*) FROM albums WHERE face=1 AND family_n>1");
        QTest::addRow("search, title order") << QString() << s("title") << false << false << s("river love")
                                             << s("SELECT COUNT(*) FROM albums WHERE (instr(search,'river') OR "
                                                  "instr(track_search,'river')) AND (instr(search,'love') OR "
                                                  "instr(track_search,'love'))");
        // This reference checks the shelf only through top/share, not the hidden flag, and needs
        // both words' conditions to hold on the album.
        QTest::addRow("search on a shelf, artist order")
            << s("Rock") << QString() << false << false << s("night")
            << s("SELECT COUNT(*) FROM albums a WHERE (instr(search,'night') OR instr(track_search,'night')) AND "
                 "EXISTS (SELECT 1 FROM album_genre g WHERE g.dir=a.dir AND g.genre='Rock' AND (top=1 OR share>=500))");
    }

    void everyOrder()
    {
        QFETCH(QString, genre);
        QFETCH(QString, order);
        QFETCH(bool, recent);
        QFETCH(bool, several);
        QFETCH(QString, search);
        QFETCH(QString, countSql);
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        m.setGenre(genre);
        m.setOrder(order);
        m.setRecent(recent);
        m.setSeveral(several);
        m.setSearchQuery(search);
        // setLibraryTotal goes in with the other settings. In libraryTotalAloneAsksNothing it
        // starts no count of its own.
        m.setLibraryTotal(libraryAlbums);
        QVERIFY(settle(m, counted));
        const int expected = scalar(countSql);
        // An empty shelf or a failed reference (-1) would make the walk below meaningless, so it
        // fails here.
        QVERIFY(expected > 0);
        QCOMPARE(m.count(), expected);

        // Walk the shelf page by page (at most 12 pages), checking the order and what stays loaded.
        QStringList seen;
        QVariantMap previous;
        bool undatedTail = false;
        // Pages are 100 rows each, rounded up and capped at 12. A count of 267 gives (267+99)/100
        // = 3 pages, and 40,000 gives 12.
        const int pages = std::min(12, (m.count() + 99) / 100);
        for (int p = 0; p < pages; ++p) {
            // The last row of page p is clipped to the count. For 267 rows, page 2 ends at
            // min(267, 300) − 1 = 266.
            const int last = std::min(m.count(), (p + 1) * 100) - 1;
            // Waiting on the page's first row is enough; the whole page arrives in one answer,
            // which the next check enforces row by row.
            QVERIFY(load(m, p * 100));
            for (int r = p * 100; r <= last; ++r) {
                const QVariantMap row = m.data(m.index(r), AlbumPageModel::AlbumDataRole).toMap();
                QVERIFY2(!row.isEmpty(), qPrintable(QStringLiteral("row %1 of page %2").arg(r).arg(p)));
                seen.append(row.value(s("path")).toString());
                if (!previous.isEmpty()) {
                    const QString a = previous.value(s("artist")).toString().toLower();
                    const QString b = row.value(s("artist")).toString().toLower();
                    // Artist order holds only on a plain shelf in the default order. It is
                    // compared case-blind and only between two non-empty artists.
                    if (order.isEmpty() && !recent && !several && !a.isEmpty() && !b.isEmpty())
                        QVERIFY2(a <= b, qPrintable(a + QStringLiteral(" > ") + b));
                    // Albums without an artist close the default order: once one is seen, every
                    // later row must have none.
                    if (order.isEmpty() && !recent && !several && a.isEmpty())
                        QVERIFY(b.isEmpty());
                    const int ya = previous.value(s("year")).toInt();
                    const int yb = row.value(s("year")).toInt();
                    // Undated albums close the year order; a face among them may show its family's year.
                    undatedTail = undatedTail || ya == 0;
                    if (order == QLatin1String("year") && !undatedTail && yb > 0)
                        QVERIFY2(ya <= yb, qPrintable(QStringLiteral("%1 > %2").arg(ya).arg(yb)));
                    if (order == QLatin1String("title"))
                        QVERIFY(ownTitle(previous).toLower() <= ownTitle(row).toLower());
                }
                // The several-versions shelf may show only faces whose family has more than one
                // version.
                if (several)
                    QVERIFY(row.value(s("versions")).toInt() > 1);
                previous = row;
            }
        }
        // Never more than four pages stay loaded; reading the others only asks for them again.
        int resident = 0;
        for (int p = 0; p < pages; ++p)
            resident += pathAt(m, p * 100).isEmpty() ? 0 : 1;
        // The page read last must still be held, so at least one is loaded. The cap is the model's
        // own maxPages.
        QVERIFY(resident >= 1);
        QVERIFY2(resident <= AlbumPageModel::maxPages, qPrintable(QString::number(resident)));
        // Every row walked was recorded once. For a 40,000-row shelf that is 12 × 100 = 1200
        // paths, and the next line checks that none repeats across pages.
        QCOMPARE(seen.size(), std::min(m.count(), pages * 100));
        QCOMPARE(QSet<QString>(seen.cbegin(), seen.cend()).size(), seen.size());
    }

    void leastRecentlyReadPageGoes()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        m.setGenre(s("Folk"));
        // A known count of 3000 gives 30 pages. Loading rows 0, 100, 200 and 300 fills all four
        // slots.
        m.setInitialCount(3000);
        QVERIFY(settle(m, counted));
        for (int row : {0, 100, 200, 300})
            QVERIFY(load(m, row));
        // Reading row 5 makes page 0 the most recent; page 1 is the one to go.
        QVERIFY(!pathAt(m, 5).isEmpty());
        // Page 4 needs a slot. The read order is now 1, 2, 3, 0, so page 1 goes.
        QVERIFY(load(m, 400));
        QVERIFY(!pathAt(m, 5).isEmpty());
        // This read of an evicted row asks for page 1 again; the next load waits for it.
        QVERIFY(pathAt(m, 100).isEmpty());
        QVERIFY(load(m, 100));
        // And page 2, now the oldest, went for it.
        QVERIFY(pathAt(m, 250).isEmpty());
    }

    void pinnedRowsComeFirst()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        QSignalSpy changed(&m, &AlbumPageModel::dataChanged);
        QSignalSpy params(&m, &AlbumPageModel::paramsChanged);
        const QStringList seven{genlib::albumKey(10), s("@1/music/gone"), genlib::albumKey(20), s("@1/x"),
                                s("@1/y"),            genlib::albumKey(30), genlib::albumKey(40)};
        m.setGenre(s("Pop"));
        m.setPinned(seven);
        // Only the first five pins are kept; the sixth and seventh are dropped.
        QCOMPARE(m.pinned(), seven.mid(0, 5));
        m.setPinned(seven.mid(0, 5) + QStringList{s("@1/other")});
        // setGenre and the first setPinned each emit paramsChanged. The second list cuts to the
        // same five pins, changes nothing and emits nothing, so there are two.
        QCOMPARE(params.size(), 2);
        QVERIFY(settle(m, counted));
        // Of the five pins only albumKey(10) and albumKey(20) exist in the library. They take rows
        // 0 and 1 in pin order, and the others vanish without leaving empty rows.
        QCOMPARE(pathAt(m, 0), genlib::albumKey(10));
        QCOMPARE(pathAt(m, 1), genlib::albumKey(20));
        // The pinned folders are left out of the shelf count, so they are not counted twice. The
        // model's count is that plus the two pins.
        const int shelfCount = scalar(s("SELECT COUNT(*) FROM album_genre WHERE genre='Pop' AND hidden IS NULL AND "
                                        "(top=1 OR share>=500) AND dir NOT IN ('@1/music/000010','@1/music/000020')"));
        QCOMPARE(m.count(), shelfCount + 2);
        changed.clear();
        QVERIFY(pathAt(m, 2).isEmpty());
        // Shelf pages start after the pins: the first one covers rows 2 to 101.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30000);
        QCOMPARE(changed.constFirst().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.constFirst().at(1).toModelIndex().row(), 101);
        // A pinned album is not repeated where the shelf order would have put it.
        QVERIFY(pathAt(m, 2) != genlib::albumKey(10));
    }

    void missingPinsStillCount()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        QSignalSpy counting(&m, &AlbumPageModel::countingChanged);
        m.setGenre(s("Pop"));
        m.setInitialCount(123);
        // Pins make the model count even with an initial count of 123, so counting goes on and off
        // once. Because none is found, the count is that of the bare shelf.
        m.setPinned({s("@1/none"), s("@1/neither")});
        QVERIFY(settle(m, counted));
        QCOMPARE(counting.size(), 2);
        // No pin was found, so the shelf is counted afresh, as if it had none.
        QCOMPARE(m.count(), scalar(s("SELECT COUNT(*) FROM album_genre WHERE genre='Pop' AND hidden IS NULL AND "
                                     "(top=1 OR share>=500)")));
    }

    void severalWithoutGenreHidingShowsOnlyPins()
    {
        // The genre-hiding flag is global. It is set back to true right after the model settles,
        // so later cases see it on.
        quenlet::schema::setGenreHidingReady(false);
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        m.setSeveral(true);
        m.setPinned({genlib::albumKey(7)});
        QVERIFY(settle(m, counted));
        quenlet::schema::setGenreHidingReady(true);
        // With hiding not ready, the several-versions shelf holds the found pins and nothing else.
        QCOMPARE(m.count(), 1);
        QCOMPARE(pathAt(m, 0), genlib::albumKey(7));
    }

    void libraryTotalAloneAsksNothing()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        m.setGenre(s("Jazz"));
        m.setInitialCount(10);
        QVERIFY(settle(m, counted));
        counted.clear();
        QSignalSpy counting(&m, &AlbumPageModel::countingChanged);
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        // Changing only the library total must start no count and no reset. Waiting 200 ms gives
        // any stray restart time to show.
        m.setLibraryTotal(40000);
        QVERIFY(!counted.wait(200));
        QVERIFY(counting.isEmpty());
        QVERIFY(reset.isEmpty());
    }

    void coversArrive()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        m.setGenre(s("Classical"));
        m.setOrder(s("title"));
        m.setPinned({genlib::albumKey(1)});
        QVERIFY(settle(m, counted));
        // One pin sits at row 0, so loading row 1 brings in the shelf page for rows 1 to 100. That
        // makes row 50 a loaded row.
        QVERIFY(load(m, 1));
        const QString loaded = pathAt(m, 50);
        QSignalSpy changed(&m, &AlbumPageModel::dataChanged);
        // An empty cover text, and a folder on no loaded row, both leave the model silent.
        m.coverArrived(loaded, QString());
        m.coverArrived(s("@1/music/not-loaded"), s("file:///x.jpg"));
        QVERIFY(changed.isEmpty());
        const QList<int> roles{AlbumPageModel::CoverRole, AlbumPageModel::AlbumDataRole};
        // A cover for a loaded folder emits one dataChanged on that row alone, naming both the
        // cover role and the album map.
        m.coverArrived(loaded, s("file:///new.jpg"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.constFirst().at(0).toModelIndex().row(), 50);
        QCOMPARE(changed.constFirst().at(1).toModelIndex().row(), 50);
        QCOMPARE(changed.constFirst().at(2).value<QList<int>>(), roles);
        QCOMPARE(m.data(m.index(50), AlbumPageModel::CoverRole).toString(), s("file:///new.jpg"));
        // Pinned rows are updated too, here row 0, and the new cover shows in the row's map.
        m.coverArrived(genlib::albumKey(1), s("file:///pin.jpg"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 0);
        QCOMPARE(m.data(m.index(0), AlbumPageModel::AlbumDataRole).toMap().value(s("cover")).toString(),
                 s("file:///pin.jpg"));
    }

    void staleAnswersAreDropped()
    {
        QThreadPool *pool = quenlet::models::listQueryPool();
        const int threads = pool->maxThreadCount();
        // Like PoolGate: with one thread, held by a job that waits on the semaphore, the Jazz
        // count queues behind it and cannot answer before the restart.
        pool->setMaxThreadCount(1);
        QSemaphore gate;
        pool->start([&gate] { gate.acquire(); });

        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        m.setGenre(s("Jazz"));
        m.setPinned({genlib::albumKey(2)});
        // Waiting until counting is on shows the Jazz count was started before the genre changes.
        QTRY_VERIFY(m.counting());
        // The Jazz count waits behind the gate; a restart makes its answer stale.
        m.setGenre(s("Rock"));
        gate.release();
        QVERIFY(settle(m, counted));
        pool->waitForDone(30000);
        QCoreApplication::processEvents();
        pool->setMaxThreadCount(threads);
        // Only the Rock count is applied; the Jazz answer, coming from an earlier question, is
        // dropped without a countChanged.
        QCOMPARE(counted.size(), 1);
        const int rock = scalar(s("SELECT COUNT(*) FROM album_genre WHERE genre='Rock' AND hidden IS NULL AND (top=1 "
                                  "OR share>=500) AND dir<>'@1/music/000002'"));
        // The pinned albumKey(2) leads, and the Rock shelf count leaves it out.
        QCOMPARE(m.count(), rock + 1);
    }

    void aModelGoneBeforeItsPage()
    {
        // Any warning from here on fails the case, including one from a page answer reaching a
        // destroyed model.
        QTest::failOnWarning(QRegularExpression(s(".*")));
        auto shelf = std::make_unique<Shelf>();
        QSignalSpy counted(shelf->model.get(), &AlbumPageModel::countChanged);
        shelf->model->setGenre(s("Jazz"));
        shelf->model->setInitialCount(500);
        QVERIFY(settle(*shelf->model, counted));
        // Row 300 is on page 3, not loaded yet. This read asks for it just before the model is
        // destroyed.
        QVERIFY(pathAt(*shelf->model, 300).isEmpty());
        shelf.reset();
        quenlet::models::listQueryPool()->waitForDone(30000);
        // Draining the pool and the event queue delivers any late answer after the model is gone.
        QCoreApplication::processEvents();
        // Nothing leaks: at most the one kept connection of each pool thread.
        QVERIFY(QSqlDatabase::connectionNames().filter(QRegularExpression(s("^quenlet_"))).size()
                <= quenlet::models::listQueryPool()->maxThreadCount());
    }

    void emptyShelf()
    {
        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        m.setGenre(s("Nothing here"));
        // A known count of zero gives an empty model.
        m.setInitialCount(0);
        QVERIFY(settle(m, counted));
        QCOMPARE(m.rowCount(), 0);
        // index(0) is invalid with no rows, so data answers an invalid variant rather than the
        // empty text an unloaded row gives.
        QCOMPARE(m.data(m.index(0), AlbumPageModel::TitleRole), QVariant());
    }

    // A new count never resets the model: the views keep the delegates they hold. The difference is
    // removed or inserted at the end, the kept rows change, and only another question (not the same
    // one counted again) says the rows restarted. A small library of its own, whose shelf loses
    // albums to the hidden flag between the counts.
    void aNewCountKeepsTheViewsRows_data()
    {
        // Numbers of the shelf's albums hidden before and after the second question, counted from
        // the start of dir order; -1 hides every one.
        QTest::addColumn<int>("hiddenBefore");
        QTest::addColumn<int>("hiddenAfter");
        // "tick": the same question counted again; "known": the shelf's known count changes;
        // "order": another question.
        QTest::addColumn<QString>("how");
        QTest::addRow("counted again, more rows") << 5 << 2 << s("tick");
        QTest::addRow("counted again, fewer rows") << 0 << 4 << s("tick");
        QTest::addRow("counted again, the same rows") << 3 << 3 << s("tick");
        QTest::addRow("counted again, none left") << 0 << -1 << s("tick");
        QTest::addRow("counted again, none before") << -1 << 0 << s("tick");
        QTest::addRow("a known count grows") << 4 << 0 << s("known");
        QTest::addRow("a known count shrinks") << 2 << 7 << s("known");
        QTest::addRow("another order, more rows") << 6 << 1 << s("order");
        QTest::addRow("another order, fewer rows") << 1 << 6 << s("order");
    }

    void aNewCountKeepsTheViewsRows()
    {
        QFETCH(int, hiddenBefore);
        QFETCH(int, hiddenAfter);
        QFETCH(QString, how);
        const bool known = how == QLatin1String("known");
        const bool anotherQuestion = how == QLatin1String("order");
        // Each data row builds its own file and connection, named after the tag with spaces made
        // dashes, so no row sees another's hidden flags.
        const QString path = m_dir.filePath(s("small-%1.db").arg(QString::fromUtf8(QTest::currentDataTag())).replace(u' ', u'-'));
        genlib::Options options;
        options.albums = 120;
        options.tracksPerAlbum = 2;
        // No families, so each shelf album is one row and the shelf matches the album_genre rows
        // exactly.
        options.familyEvery = 0;
        QString error = genlib::generate(path, options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QSqlDatabase db = genlib::connect(path, s("small-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
        const QString genre = genlib::genres().constFirst();
        // The same shelf condition the other cases' reference counts use.
        const QString onShelf = s("genre=:g AND hidden IS NULL AND (top=1 OR share>=500)");
        QStringList dirs;
        {
            QSqlQuery q(db);
            QVERIFY(q.prepare(s("SELECT dir FROM album_genre WHERE %1 ORDER BY dir").arg(onShelf)));
            q.bindValue(s(":g"), genre);
            QVERIFY(q.exec());
            while (q.next())
                dirs.append(q.value(0).toString());
        }
        // More than eight shelf albums leave rows shown even when seven are hidden.
        QVERIFY(dirs.size() > 8);
        const int whole = int(dirs.size());
        // Hides the first n albums of the shelf and shows the rest (-1 hides them all).
        const auto hide = [&](int n) {
            const int upTo = n < 0 ? whole : n;
            QSqlQuery q(db);
            for (int i = 0; i < whole; ++i) {
                if (!q.prepare(s("UPDATE album_genre SET hidden=:h WHERE genre=:g AND dir=:d")))
                    return false;
                // Shown albums get a typed NULL so that "hidden IS NULL" selects them again.
                q.bindValue(s(":h"), i < upTo ? QVariant(1) : QVariant(QMetaType(QMetaType::Int)));
                q.bindValue(s(":g"), genre);
                q.bindValue(s(":d"), dirs.at(i));
                if (!q.exec())
                    return false;
            }
            return true;
        };
        // Rows the shelf shows after hiding n. With 20 albums, n = 5 gives 15 and n = −1 gives 0.
        const auto shown = [&](int n) { return n < 0 ? 0 : whole - n; };

        Shelf shelf;
        AlbumPageModel &m = *shelf.model;
        // Points this model at the small file instead of the shared library.
        m.setDatabasePathForTests(path);
        QSignalSpy counted(&m, &AlbumPageModel::countChanged);
        // Hiding before the genre is set means the first count already sees it.
        QVERIFY(hide(hiddenBefore));
        m.setGenre(genre);
        if (known)
            m.setInitialCount(shown(hiddenBefore));
        else
            m.setOrder(s("year"));
        QVERIFY(settle(m, counted));
        const int before = shown(hiddenBefore);
        QCOMPARE(m.rowCount(), before);
        // Row 0's page is loaded, so the second answer has old rows to replace.
        if (before > 0)
            QVERIFY(load(m, 0));

        // What the model says, in order, from the second question on.
        QStringList said;
        // probe is the receiver of every connection. It is destroyed before said, so no lambda
        // runs once said is gone.
        QObject probe;
        const auto range = [](const char *what, const QModelIndex &a, const QModelIndex &b) {
            return s("%1 %2-%3").arg(QLatin1String(what)).arg(a.row()).arg(b.row());
        };
        connect(&m, &QAbstractItemModel::modelReset, &probe, [&] { said.append(s("reset")); });
        connect(&m, &QAbstractItemModel::rowsRemoved, &probe,
                [&](const QModelIndex &, int a, int b) { said.append(s("removed %1-%2").arg(a).arg(b)); });
        connect(&m, &QAbstractItemModel::rowsInserted, &probe,
                [&](const QModelIndex &, int a, int b) { said.append(s("inserted %1-%2").arg(a).arg(b)); });
        connect(&m, &QAbstractItemModel::dataChanged, &probe,
                [&](const QModelIndex &a, const QModelIndex &b) { said.append(range("changed", a, b)); });
        connect(&m, &AlbumPageModel::countChanged, &probe, [&] { said.append(s("count %1").arg(m.count())); });
        connect(&m, &AlbumPageModel::restarted, &probe, [&] { said.append(s("restarted")); });

        QVERIFY(hide(hiddenAfter));
        counted.clear();
        if (anotherQuestion)
            m.setOrder(s("title"));
        else if (known)
            m.setInitialCount(shown(hiddenAfter));
        else
            m.setRefreshTick(m.refreshTick() + 1);
        QVERIFY(settle(m, counted));
        const int after = shown(hiddenAfter);
        QStringList expected;
        // Worked case: 20 shown before and 16 after gives "removed 16-19", then "changed 0-15",
        // then "count 16". Growing from 15 to 18 gives "inserted 15-17", then "changed 0-14".
        if (after < before)
            expected.append(s("removed %1-%2").arg(after).arg(before - 1));
        if (after > before)
            expected.append(s("inserted %1-%2").arg(before).arg(after - 1));
        if (std::min(before, after) > 0)
            expected.append(s("changed 0-%1").arg(std::min(before, after) - 1));
        expected.append(s("count %1").arg(after));
        if (anotherQuestion)
            expected.append(s("restarted"));
        // Pages read later add their own changes after these.
        QCOMPARE(said.mid(0, expected.size()), expected);
        QCOMPARE(m.rowCount(), after);

        // The kept rows are the new answer's, not the old pages' rows.
        if (after > 0) {
            QVERIFY(load(m, after - 1));
            QVERIFY(load(m, 0));
            QStringList rows;
            for (int r = 0; r < after; ++r)
                rows.append(pathAt(m, r));
            // The rows still shown are the dirs past the first hiddenAfter. Both lists are sorted
            // because the model's order may not be dir order.
            QStringList wanted = dirs.mid(hiddenAfter < 0 ? whole : hiddenAfter);
            std::sort(rows.begin(), rows.end());
            std::sort(wanted.begin(), wanted.end());
            QCOMPARE(rows, wanted);
        }
        // The model never resets, and restarted is said only in the expected prefix, never again.
        QVERIFY(!said.contains(s("reset")));
        QVERIFY(!said.mid(expected.size()).contains(s("restarted")));
        db.close();
    }

    void madeFromQml()
    {
        // Registers the list model types under the Quenlet import used in the component text
        // below.
        registerListModels();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Quenlet 1.0\nAlbumPageModel { genre: \"Jazz\"; initialCount: 3 }", QUrl());
        std::unique_ptr<QObject> made(component.create());
        QVERIFY2(made, qPrintable(component.errorString()));
        // The count set from QML arrives asynchronously, so it is waited for rather than read at
        // once.
        QTRY_COMPARE(made->property("count").toInt(), 3);
        QCOMPARE(made->property("counting").toBool(), false);
        const QMetaProperty counting =
            made->metaObject()->property(made->metaObject()->indexOfProperty("counting"));
        // counting is read-only from QML and notifies through countingChanged.
        QVERIFY(!counting.isWritable());
        QVERIFY(counting.hasNotifySignal());
        QCOMPARE(counting.notifySignal().name(), QByteArray("countingChanged"));
    }
};

// Runs the cases under a QCoreApplication without a GUI. The moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestAlbumPageModel)
#include "tst_albumpagemodel.moc"
