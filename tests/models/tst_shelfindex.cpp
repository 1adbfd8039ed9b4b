// The genre shelves over a generated library of 3,000 albums: the unfiltered count and the filtered
// ones against the sqlite3 program's rows, records and versions, the genre-count order, the count
// limits, the lead rows, copying a source, the arrival count with its bursts, the crate pictures
// and the first match.

#include "models/shelfindexmodel.h"
#include "models/offgui.h"
#include "models/searchclauses.h"
#include "tests/models/libraryhome.h"
#include "text/fold.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>

#include <numeric>

#include <memory>

namespace {

// Builds a QString from a UTF-8 literal, so the non-ASCII search terms and genres below keep their
// characters.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Pairs a fresh model with a QAbstractItemModelTester that checks every signal the model emits
// against its rows for as long as the pair lives; the tester is declared second, so it is built
// after the model and destroyed before it.
struct Tested
{
    std::unique_ptr<ShelfIndexModel> model = std::make_unique<ShelfIndexModel>();
    QAbstractItemModelTester tester{model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// Renders each row as "genre|count", the same text m_home.reference gives for a two-column query,
// so model rows and sqlite3 rows compare as plain string lists.
QStringList rowsOf(const ShelfIndexModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex i = model.index(r, 0);
        out.append(model.data(i, ShelfIndexModel::GenreRole).toString() + QLatin1Char('|')
                   + model.data(i, ShelfIndexModel::CountRole).toString());
    }
    return out;
}

// Parses "genre|count" strings back into GenreCount values; a missing or non-numeric count becomes
// 0, so "|0" yields an empty genre with count 0.
QList<GenreCount> counts(const QStringList &rows)
{
    QList<GenreCount> out;
    for (const QString &row : rows) {
        const QStringList f = row.split(QLatin1Char('|'));
        out.append({f.value(0), f.value(1).toInt()});
    }
    return out;
}

} // namespace

class TestShelfIndex : public QObject
{
    Q_OBJECT

    libhome::Home m_home;

    // A model over the library with the given filters, after its first answer.
    std::unique_ptr<Tested> made(const QString &shelf, const QString &artist, const QString &search,
                                 const std::function<void(ShelfIndexModel &)> &more = {})
    {
        // The spy is attached and every filter set before setLib, so the first query already
        // carries the filters and its countChanged cannot be missed.
        auto t = std::make_unique<Tested>();
        QSignalSpy counted(t->model.get(), &ShelfIndexModel::countChanged);
        t->model->setShelfFilter(shelf);
        t->model->setArtistFilter(artist);
        t->model->setSearchQuery(search);
        // Optional extra settings such as count limits or lead rows, applied before the library is
        // set for the same reason.
        if (more)
            more(*t->model);
        t->model->setLib(m_home.lib());
        // An empty answer changes nothing, so it may come without a signal.
        if (!QTest::qWaitFor([&] { return !counted.isEmpty(); }, 2000) && !libhome::poolSettled())
            qWarning("no answer");
        return t;
    }

private slots:
    // Generates the 3000-album library once for all tests; the album count is also handed to the
    // library, and arrivalsLeaveOutBursts relies on it for its burst threshold.
    void initTestCase()
    {
        genlib::Options options;
        options.albums = 3000;
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_home.lib()->setAlbumCount(3000);
    }

    // Restores the default ready state before each test, since searchedCountsMatchTheJoin switches
    // it with arguments.
    void init() { libhome::Home::setReady(); }

    void genreCountOrder_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("sorted");
        // sortGenreCounts orders by count, highest first, keeps the given order among equal
        // counts, and puts "Unspecified" last whatever its count: here Jazz|12 stays ahead of
        // Rock|12 and Unspecified|40 goes below Blues|3.
        QTest::addRow("equal counts keep their order, Unspecified last")
            << QStringList{s("Blues|3"), s("Jazz|12"), s("Rock|12"), s("Unspecified|40")}
            << QStringList{s("Jazz|12"), s("Rock|12"), s("Blues|3"), s("Unspecified|40")};
        QTest::addRow("Unspecified last with the smallest count")
            << QStringList{s("Unspecified|1"), s("Folk|2"), s("Pop|9")}
            << QStringList{s("Pop|9"), s("Folk|2"), s("Unspecified|1")};
        // Only the exact spelling "Unspecified" goes last; "unspecified|1" is sorted by its count
        // like any other genre.
        QTest::addRow("case matters") << QStringList{s("unspecified|1"), s("Folk|2")}
                                      << QStringList{s("Folk|2"), s("unspecified|1")};
    }

    void genreCountOrder()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sorted);
        QList<GenreCount> rows = counts(given);
        sortGenreCounts(rows);
        QCOMPARE(rows, counts(sorted));
    }

    // Without filters the model's rows must equal album_wall grouped by genre, in genre-text
    // order, and totalCount is the sum of those counts.
    void wholeLibrary()
    {
        auto t = made(QString(), QString(), QString());
        const QStringList expected = m_home.reference(s("SELECT genre, COUNT(*) FROM album_wall GROUP BY genre ORDER BY genre;"));
        QCOMPARE(rowsOf(*t->model), expected);
        int sum = 0;
        for (const GenreCount &row : counts(expected))
            sum += row.count;
        QCOMPARE(t->model->totalCount(), sum);
        QCOMPARE(t->model->indexOfGenre(s("Jazz")), expected.indexOf(QRegularExpression(s("Jazz\\|.*"))));
        // indexOfGenre matches case-sensitively and gives -1 when no row has that genre.
        QCOMPARE(t->model->indexOfGenre(s("jazz")), -1);

        // Records: a family once; versions: every album of a family of several, and every other record.
        const int members = m_home.reference(s("SELECT COUNT(*) FROM albums WHERE family IS NOT NULL AND face IS NULL;"))
                                .value(0)
                                .toInt();
        // One row: the number of family faces and the sum of their family_n, split on '|'.
        const QStringList faces = m_home.reference(s("SELECT COUNT(*), SUM(family_n) FROM albums WHERE face=1;")).value(0).split(QLatin1Char('|'));
        QVERIFY(members > 0);
        // Records arrive after the first countChanged, hence the retrying compare. Each family
        // member that is not a face is left out, so a family of three with one face counts once:
        // 3000 - 2.
        QTRY_COMPARE(t->model->records(), 3000 - members);
        // Versions are the family sizes summed over the faces plus every album outside a family,
        // which is 3000 minus members minus faces.
        QCOMPARE(t->model->versions(), faces.value(1).toInt() + 3000 - members - faces.value(0).toInt());
    }

    // Each row pairs model filters with an SQL condition over album_shelf s joined to albums a
    // that should select the same shelf rows.
    void filteredCounts_data()
    {
        QTest::addColumn<QString>("shelf");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("where");
        // An album belongs to the artist through an album_artist row keyed 'ann arbor', or, when
        // it has no album_artist row at all, through its own artist or artist_search column.
        const QString byArtist = s("(a.dir IN (SELECT dir FROM album_artist WHERE akey='ann arbor') OR (a.dir NOT IN "
                                   "(SELECT dir FROM album_artist) AND (a.artist='Ann Arbor' OR "
                                   "a.artist_search='ann arbor')))");
        // The same artist condition rewritten onto alias f by turning each "a." into "f.", to test
        // the family's face album.
        const QString faceByArtist = QString(byArtist).replace(s("a."), s("f."));
        const QString love = s("(instr(a.search,'love')>0 OR instr(a.track_search,'love')>0)");
        QTest::addRow("one genre, hidden rows stay hidden") << s("Jazz") << QString() << QString()
                                                            << s("s.genre='Jazz' AND s.hidden IS NULL");
        QTest::addRow("an artist: hidden unless the family's face is the artist's")
            << QString() << s("Ann Arbor") << QString()
            << byArtist + s(" AND (s.hidden IS NULL OR NOT EXISTS (SELECT 1 FROM albums f WHERE f.family=a.family AND "
                            "f.face IS NOT NULL AND ") + faceByArtist + s("))");
        QTest::addRow("a search shows hidden rows") << QString() << QString() << s("love") << love;
        // "Love" against the lower-case 'love' condition shows that the search ignores case.
        QTest::addRow("a search on one genre") << s("Rock") << QString() << s("Love") << s("s.genre='Rock' AND ") + love;
        // "0" is a condition no row meets, so the expected list is empty.
        QTest::addRow("a search that finds nothing") << QString() << QString() << s("zzqzz") << s("0");
    }

    void filteredCounts()
    {
        QFETCH(QString, shelf);
        QFETCH(QString, artist);
        QFETCH(QString, search);
        QFETCH(QString, where);
        const QStringList expected = m_home.reference(
            s("SELECT s.genre, COUNT(*) FROM album_shelf s JOIN albums a ON a.dir=s.dir WHERE %1 GROUP BY s.genre "
              "ORDER BY s.genre;")
                .arg(where));
        // A minimum count of 100000 would drop every genre if count limits applied here, so rows
        // equal to the reference show that any filter turns the limits off.
        auto t = made(shelf, artist, search, [](ShelfIndexModel &m) { m.setMinCount(100000); });
        // Count limits apply only without filters.
        QCOMPARE(rowsOf(*t->model), expected);
        // Guards against a vacuous pass: every row but the "0" one must find some shelves.
        if (where != s("0"))
            QVERIFY(!expected.isEmpty());
        // With a filter set, records() reports -1.
        QCOMPARE(t->model->records(), -1);
    }

    // A search alone is counted over the shelves held for the connection: the same rows, in the same
    // order, as joining every shelf row to its album, and a shelf written afterwards is counted.
    void searchedCountsMatchTheJoin_data()
    {
        QTest::addColumn<QString>("search");
        for (const char *term : {"lo", "love", "LOVE night", "ka mor", "東京", "京", "100%", "a_b", "%",
                                 "café", "ca", "e", "ann arbor", "zzqzz", "  "})
            QTest::addRow("%s", term) << QString::fromUtf8(term);
    }

    void searchedCountsMatchTheJoin()
    {
        QFETCH(QString, search);
        const QSqlDatabase db = m_home.db();
        // Builds the reference straight from the same search clause, hidden-row clause and
        // bindings the model uses; a failed exec yields an empty list.
        const auto joined = [&db, &search] {
            const SearchClause clause = searchClause(search);
            QSqlQuery q(db);
            q.prepare(s("SELECT s.genre, COUNT(*) FROM album_shelf s JOIN albums ON albums.dir=s.dir WHERE 1=1%1%2 "
                        "GROUP BY s.genre ORDER BY s.genre")
                          .arg(clause.sql, shelfHiddenClause(search, QString())));
            bindSearchQuery(q, search, clause);
            QList<GenreCount> rows;
            if (q.exec()) {
                while (q.next())
                    rows.append({q.value(0).toString(), q.value(1).toInt()});
            }
            return rows;
        };
        // Both settings of the first two ready flags must give the join's rows.
        for (bool fts : {true, false}) {
            libhome::Home::setReady(fts, fts, true);
            const ShelfAnswer answer = shelfIndexAnswer(db, QString(), QString(), search, false, 3000);
            QVERIFY(answer.ok);
            QCOMPARE(answer.rows, joined());
        }
        // Only for "zzqzz": one album gets a new shelf and the term in its search text, and the
        // fts row is rewritten from albums, so the next answer must find that shelf with count 1.
        if (search == s("zzqzz")) {
            libhome::Home::setReady();
            const QString fts = s("UPDATE albums_fts SET search=(SELECT search FROM albums WHERE dir=?) WHERE rowid=(SELECT "
                                  "id FROM albums WHERE dir=?)");
            QCOMPARE(m_home.run(s("INSERT INTO album_genre(dir,genre,share,top) SELECT dir,'Zzqzz Shelf',1000,1 FROM albums "
                                  "WHERE dir=?"),
                                {genlib::albumKey(7)}),
                     QString());
            QCOMPARE(m_home.run(s("UPDATE albums SET search=search||' zzqzz' WHERE dir=?"), {genlib::albumKey(7)}), QString());
            QCOMPARE(m_home.run(fts, {genlib::albumKey(7), genlib::albumKey(7)}), QString());
            const ShelfAnswer answer = shelfIndexAnswer(db, QString(), QString(), search, false, 3000);
            QVERIFY(answer.rows.contains(GenreCount{s("Zzqzz Shelf"), 1}));
            QCOMPARE(answer.rows, joined());
            // Undoes the edits for later tests: the shelf rows go, the six characters " zzqzz" are
            // cut from the search text and the fts row is copied again.
            QCOMPARE(m_home.run(s("DELETE FROM album_genre WHERE genre='Zzqzz Shelf'")), QString());
            QCOMPARE(m_home.run(s("UPDATE albums SET search=substr(search,1,length(search)-6) WHERE dir=?"),
                                {genlib::albumKey(7)}),
                     QString());
            QCOMPARE(m_home.run(fts, {genlib::albumKey(7), genlib::albumKey(7)}), QString());
        }
    }

    void countLimitsWithoutFilters()
    {
        const QList<GenreCount> all = counts(m_home.reference(s("SELECT genre, COUNT(*) FROM album_wall GROUP BY genre ORDER BY genre;")));
        // The third genre in genre-text order sets the limit, so the library needs at least three
        // genres; it is not a median.
        const int middle = all.at(2).count;
        auto atLeast = made(QString(), QString(), QString(), [middle](ShelfIndexModel &m) { m.setMinCount(middle); });
        auto atMost = made(QString(), QString(), QString(), [middle](ShelfIndexModel &m) { m.setMaxCount(middle); });
        int sum = 0;
        QList<GenreCount> expectHigh;
        QList<GenreCount> expectLow;
        for (const GenreCount &row : all) {
            sum += row.count;
            // Both limits include the limit itself, so the genre whose count equals middle appears
            // under both.
            if (row.count >= middle)
                expectHigh.append(row);
            if (row.count <= middle)
                expectLow.append(row);
        }
        QCOMPARE(counts(rowsOf(*atLeast->model)), expectHigh);
        QCOMPARE(counts(rowsOf(*atMost->model)), expectLow);
        // The total is the sum before the model's own filters.
        QCOMPARE(atLeast->model->totalCount(), sum);
        QCOMPARE(atMost->model->totalCount(), sum);
    }

    void leadRowsAndSource()
    {
        // Sorted by count with both lead rows on: an empty-genre row with count 0 comes first,
        // then the several-versions row, then the shelves.
        auto source = made(QString(), QString(), QString(), [](ShelfIndexModel &m) {
            m.setByCount(true);
            m.setLeadRecent(true);
            m.setLeadSeveral(true);
        });
        const QStringList rows = rowsOf(*source->model);
        // The several-versions row is only expected when some album has several versions.
        QVERIFY(source->model->severalCount() > 0);
        QCOMPARE(rows.value(0), s("|0"));
        QCOMPARE(rows.value(1), severalVersionsRowGenre() + s("|0"));
        const QList<GenreCount> shelves = counts(rows.mid(2));
        QVERIFY(std::is_sorted(shelves.cbegin(), shelves.cend(),
                               [](const GenreCount &a, const GenreCount &b) { return a.count > b.count; }));
        // Lead rows count 0, so the sum over the shelves alone must still equal totalCount.
        const int sum = std::accumulate(shelves.cbegin(), shelves.cend(), 0,
                                        [](int n, const GenreCount &row) { return n + row.count; });
        QCOMPARE(source->model->totalCount(), sum);

        // A copy takes the source's rows, lead rows included, sorted by genre text.
        Tested copy;
        QSignalSpy copied(copy.model.get(), &ShelfIndexModel::countChanged);
        // The copy answers asynchronously through countChanged; the wait allows up to ten seconds.
        copy.model->setSource(source->model.get());
        QVERIFY(copied.wait(10000));
        QStringList sortedRows = rows;
        // Sorts by the genre part only; the empty lead genre sorts first. Genres are distinct, so
        // std::sort needs no stability here.
        std::sort(sortedRows.begin(), sortedRows.end(), [](const QString &a, const QString &b) {
            return a.section(QLatin1Char('|'), 0, 0) < b.section(QLatin1Char('|'), 0, 0);
        });
        QCOMPARE(rowsOf(*copy.model), sortedRows);

        // A source that goes away leaves none behind.
        source.reset();
        // Destroying the source must clear the copy's link to it rather than leave a dangling
        // pointer.
        QVERIFY(copy.model->source() == nullptr);
    }

    // A changed answer moves the rows it changes and keeps the others, so the wall keeps the shelves
    // that stay: the exact signals, never a reset, and the rows as a reset would show them.
    void answersApplyAsChanges_data()
    {
        QTest::addColumn<bool>("byCount");
        QTest::addColumn<bool>("lead");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("severalAfter");
        // Changes are recorded as "insert first last", "remove first last", "move first last
        // destination" and "data first last", in signal order.
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("shown");
        const QStringList abc{s("A|3"), s("B|2"), s("C|1")};
        QTest::addRow("the same answer") << false << false << abc << abc << 0 << QStringList() << abc;
        QTest::addRow("a count changed") << false << false << abc << QStringList{s("A|3"), s("B|5"), s("C|1")} << 0
                                         << QStringList{s("data 1 1")} << QStringList{s("A|3"), s("B|5"), s("C|1")};
        QTest::addRow("a genre added") << false << false << QStringList{s("A|3"), s("C|1")} << abc << 0
                                       << QStringList{s("insert 1 1")} << abc;
        QTest::addRow("genres added at both ends")
            << false << false << QStringList{s("B|2")} << QStringList{s("A|1"), s("B|2"), s("C|1"), s("D|1")} << 0
            << QStringList{s("insert 0 0"), s("insert 2 3")} << QStringList{s("A|1"), s("B|2"), s("C|1"), s("D|1")};
        QTest::addRow("a genre removed") << false << false << abc << QStringList{s("A|3"), s("C|1")} << 0
                                         << QStringList{s("remove 1 1")} << QStringList{s("A|3"), s("C|1")};
        QTest::addRow("every genre gone") << false << false << abc << QStringList() << 0
                                          << QStringList{s("remove 0 2")} << QStringList();
        QTest::addRow("a count rises to the top") << true << false << abc << QStringList{s("A|3"), s("B|2"), s("C|9")}
                                                  << 0 << QStringList{s("move 2 2 0"), s("data 0 0")}
                                                  << QStringList{s("C|9"), s("A|3"), s("B|2")};
        QTest::addRow("two swap by count") << true << false << QStringList{s("A|3"), s("B|2")}
                                           << QStringList{s("A|1"), s("B|2")} << 0
                                           << QStringList{s("move 1 1 0"), s("data 1 1")}
                                           << QStringList{s("B|2"), s("A|1")};
        // Traced: removing A at row 0 leaves B4 C3 D2; moving C from row 1 to 0 gives C B D;
        // inserting E at row 1 gives C E B D; then row 0's count goes from 3 to 9.
        QTest::addRow("removed, moved, added and counted at once")
            << true << false << QStringList{s("A|5"), s("B|4"), s("C|3"), s("D|2")}
            << QStringList{s("B|4"), s("C|9"), s("D|2"), s("E|7")} << 0
            << QStringList{s("remove 0 0"), s("move 1 1 0"), s("insert 1 1"), s("data 0 0")}
            << QStringList{s("C|9"), s("E|7"), s("B|4"), s("D|2")};
        const QString several = severalVersionsRowGenre() + s("|0");
        // With both lead rows on, the versions row sits at row 1 after the empty-genre row, so its
        // arrival is "insert 1 1".
        QTest::addRow("the versions row comes") << false << true << QStringList{s("A|3")} << QStringList{s("A|3")} << 4
                                                << QStringList{s("insert 1 1")}
                                                << QStringList{s("|0"), several, s("A|3")};
        QTest::addRow("the versions row goes") << false << true << QStringList{s("A|3")} << QStringList{s("A|3")} << 0
                                               << QStringList{s("remove 1 1")} << QStringList{s("|0"), s("A|3")};
    }

    void answersApplyAsChanges()
    {
        QFETCH(bool, byCount);
        QFETCH(bool, lead);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, severalAfter);
        QFETCH(QStringList, changes);
        QFETCH(QStringList, shown);
        // A shelf no album is on: the model's own first answer is empty.
        const QString shelf = s("No Such Shelf");
        Tested t;
        ShelfIndexModel &model = *t.model;
        model.setShelfFilter(shelf);
        model.setByCount(byCount);
        model.setLeadRecent(lead);
        model.setLeadSeveral(lead);
        QVERIFY(libhome::poolSettled());
        // Each hand-made answer carries the model's shelf filter and the given rows and several
        // count.
        const auto answer = [&shelf](const QStringList &rows, int several) {
            ShelfAnswer a;
            a.ok = true;
            a.shelfFilter = shelf;
            a.rows = counts(rows);
            a.several = several;
            return a;
        };
        // The first answer starts at several 0 when the second brings versions, and at 4
        // otherwise, so "the versions row goes" sees it leave; the recorders are connected only
        // afterwards, so only the second answer's signals are recorded.
        model.answered(answer(before, severalAfter > 0 ? 0 : 4));

        QStringList seen;
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [&seen](const QModelIndex &, int a, int b) { seen.append(s("insert %1 %2").arg(a).arg(b)); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [&seen](const QModelIndex &, int a, int b) { seen.append(s("remove %1 %2").arg(a).arg(b)); });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [&seen](const QModelIndex &, int a, int b, const QModelIndex &, int to) {
                             seen.append(s("move %1 %2 %3").arg(a).arg(b).arg(to));
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [&seen](const QModelIndex &a, const QModelIndex &b, const QList<int> &roles) {
                             // Only the count role may be reported changed; a genre never changes
                             // in place.
                             QCOMPARE(roles, QList<int>{ShelfIndexModel::CountRole});
                             seen.append(s("data %1 %2").arg(a.row()).arg(b.row()));
                         });
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counted(&model, &ShelfIndexModel::countChanged);
        model.answered(answer(after, severalAfter));
        QCOMPARE(seen, changes);
        QCOMPARE(reset.size(), 0);
        // countChanged fires once for any change and not at all when the answer is the same.
        QCOMPARE(counted.size(), changes.isEmpty() ? 0 : 1);
        QCOMPARE(rowsOf(model), shown);
    }

    // The copies' versions row follows the count the source's answer carries.
    void copyTakesTheSourcesSeveralCount()
    {
        auto source = made(QString(), QString(), QString());
        QTRY_VERIFY(source->model->rowCount() > 0);
        Tested copy;
        // The copy has only the several-versions lead row, so that row is expected at index 0.
        copy.model->setLeadSeveral(true);
        copy.model->setSource(source->model.get());
        QTRY_COMPARE(copy.model->data(copy.model->index(0, 0), ShelfIndexModel::GenreRole).toString(),
                     severalVersionsRowGenre());
        QVERIFY(libhome::poolSettled());
        QList<GenreCount> rows;
        // The source has no lead rows, so its rows are all shelves and are passed back unchanged.
        for (const QString &row : rowsOf(*source->model))
            rows.append(counts({row}));
        ShelfAnswer none;
        none.ok = true;
        none.rows = rows;
        none.several = 0;
        // Feeding the source the same shelves with several 0 must make the copy drop its versions
        // row and end up with exactly the source's rows.
        source->model->answered(none);
        QTRY_VERIFY(copy.model->indexOfGenre(severalVersionsRowGenre()) < 0);
        QCOMPARE(copy.model->rowCount(), source->model->rowCount());
    }

    void cratePicturesAndFirstMatch()
    {
        Tested t;
        // An empty genre gives no pictures.
        QCOMPARE(t.model->covers(QString()), QStringList());
        // Eight albums of one title on a shelf of their own give one picture.
        int placed = 0;
        // Walks every third album, skipping any that belong to a family, until eight share one
        // title on the Zydeco shelf; these edits stay for the tests that follow.
        for (int i = 0; placed < 8; i += 3) {
            if (m_home.value(s("SELECT family IS NULL FROM albums WHERE dir=?"), {genlib::albumKey(i)}).toBool()) {
                QCOMPARE(m_home.run(s("UPDATE albums SET title='Same Title' WHERE dir=?"), {genlib::albumKey(i)}), QString());
                QCOMPARE(m_home.run(s("INSERT INTO album_genre(dir,genre,share,top) VALUES(?,'Zydeco',1000,1)"),
                                    {genlib::albumKey(i)}),
                         QString());
                ++placed;
            }
        }
        QCOMPARE(t.model->covers(s("Zydeco")).size(), 1);
        const QStringList jazz = t.model->covers(s("Jazz"));
        QCOMPARE(jazz.size(), 8);
        QVERIFY(jazz.first().startsWith(s("file://")));
        QCOMPARE(t.model->recentCovers().size(), 8);
        QCOMPARE(t.model->severalCovers().size(), 8);

        t.model->setShelfFilter(s("Rock"));
        t.model->setSearchQuery(s("love"));
        // The first match is the Rock album matching "love" that sorts first by lower-case artist,
        // lower-case title, then dir, and its "path" must equal that dir.
        const QStringList first = m_home.reference(
            s("SELECT dir FROM albums WHERE dir IN (SELECT dir FROM album_shelf WHERE genre='Rock') AND "
              "(instr(search,'love')>0 OR instr(track_search,'love')>0) ORDER BY lower(artist),lower(title),dir LIMIT 1;"));
        QCOMPARE(t.model->firstMatch().value(s("path")).toString(), first.value(0));
        t.model->setSearchQuery(s("zzqzz"));
        // A search that finds nothing gives an empty map.
        QVERIFY(t.model->firstMatch().isEmpty());
    }

    // Run last: it moves every album's arrival time.
    void arrivalsLeaveOutBursts()
    {
        const double now = double(QDateTime::currentMSecsSinceEpoch());
        const double day = 86400000.0;
        const double t0 = now - day;
        // Puts every album's arrival at 1000 ms after the epoch, far outside any window, so only
        // the four groups set below can count.
        QCOMPARE(m_home.run(s("UPDATE albums SET first_seen=1000")), QString());
        // Sets the arrival time of n albums taken in dir order from offset from; the groups 0-4,
        // 5-7, 8-407 and 408-414 do not overlap.
        auto arrive = [&](int from, int n, double at) {
            QCOMPARE(m_home.run(s("UPDATE albums SET first_seen=? WHERE dir IN (SELECT dir FROM albums ORDER BY dir "
                                  "LIMIT ? OFFSET ?)"),
                                {at, n, from}),
                     QString());
        };
        arrive(0, 5, t0);
        arrive(5, 3, t0 + 60000);
        arrive(8, 400, t0 + 600000);
        arrive(408, 7, now - 35 * day);
        const QSqlDatabase db = libraryDatabase();
        // With 2000 as the last argument the 400 albums of one moment are left out and the 5 + 3
        // remain; with 10000 all 408 count.
        QCOMPARE(countArrivalsSince(db, now - 2 * day, 2000), 8);
        QCOMPARE(countArrivalsSince(db, now - 2 * day, 10000), 408);
        // Never more than 30 days back: the seven of 35 days ago stay out.
        QCOMPARE(countArrivalsSince(db, now - 40 * day, 2000), 8);

        Tested t;
        // recentCount(0) counts nothing, while recentCount(90) reaches the eight; arrivalsSince
        // stays at eight even 40 days back.
        QCOMPARE(t.model->recentCount(0), 0);
        QCOMPARE(t.model->recentCount(90), 8);
        QCOMPARE(t.model->arrivalsSince(now - 40 * day), 8);
        // The library size sets the burst threshold: 3000 / 20 = 150 is still below 400.
        t.model->setLib(m_home.lib());
        QCOMPARE(t.model->recentCount(2), 8);
    }
};

// A main without a GUI application runs the slots in declaration order, which
// arrivalsLeaveOutBursts relies on to run last.
QTEST_GUILESS_MAIN(TestShelfIndex)
#include "tst_shelfindex.moc"
