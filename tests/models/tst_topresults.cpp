// The ranked search results over a generated library of 3,000 albums: the rows and tiers against
// the sqlite3 program's, the best match, searches the full-text index cannot serve, clearing, one
// query for several changes, and a stale answer while typing on.

#include "models/topresultsmodel.h"
#include "tests/models/libraryhome.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <memory>

namespace {

// Reads the literal as UTF-8, so accented test words such as "CAFÉ" keep their characters.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Puts QAbstractItemModelTester on a new model, so the running test fails through QtTest whenever
// the model breaks the item-model rules. The tester is declared second, so it is destroyed before
// the model.
struct Tested
{
    std::unique_ptr<TopResultsModel> model = std::make_unique<TopResultsModel>();
    QAbstractItemModelTester tester{model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest};
};

} // namespace

// Every test function shares the library that m_home opens once in initTestCase.
class TestTopResults : public QObject
{
    Q_OBJECT

    libhome::Home m_home;

    // Folder and tier of the best 12, as the sqlite3 program ranks every matching album.
    QStringList reference(const QString &word, const QString &narrow, int cap = 12)
    {
        // The word's length bounds substr, so tier 1 means the artist or album search text starts
        // with the word; for "love", n is 4 and substr(...,1,4) is compared with 'love'. Tier 2
        // means the word starts a later word, after a space, and tier 3 means it only occurs
        // inside a word. Rows then sort case-insensitively by artist and title, with dir as the
        // last tie-break.
        const QString n = QString::number(word.size());
        return m_home.reference(
            s("SELECT dir, CASE WHEN substr(artist_search,1,%2)='%1' OR substr(search,1,%2)='%1' THEN 1 WHEN "
              "instr(search,' %1')>0 THEN 2 ELSE 3 END t FROM albums WHERE (instr(search,'%1')>0 OR "
              "instr(track_search,'%1')>0)%3 ORDER BY t, lower(artist), lower(title), dir LIMIT %4;")
                .arg(word, n, narrow, QString::number(cap)));
    }

    // Turns each row into "path|tier", the shape of the reference lines, so the two lists compare
    // directly.
    static QStringList rowsOf(const TopResultsModel &m)
    {
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r) {
            const QModelIndex i = m.index(r, 0);
            out.append(m.data(i, TopResultsModel::PathRole).toString() + QLatin1Char('|')
                       + m.data(i, TopResultsModel::TierRole).toString());
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        genlib::Options options;
        options.albums = 3000;
        // A non-empty string from open is the error, and it stops the whole test class.
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Calls setReady with its default before every test, so the false set by the "index not ready"
    // row does not carry over into later tests.
    void init() { libhome::Home::setReady(); }

    // Each row gives the raw text and the two filters for the model, plus an SQL clause that
    // narrows the reference query in the same way.
    void rankedRows_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("shelf");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("narrow");
        QTest::addRow("one word") << s("love") << QString() << QString() << QString();
        QTest::addRow("any case, accents folded") << s("CAFÉ") << QString() << QString() << QString();
        QTest::addRow("on one genre") << s("night") << s("Rock") << QString()
                                      << s(" AND dir IN (SELECT dir FROM album_shelf WHERE genre='Rock')");
        // An album listed in album_artist matches by its key; an album with no rows there falls
        // back to its own artist_search text.
        QTest::addRow("by one artist") << s("moon") << QString() << s("Ann Arbor")
                                       << s(" AND (dir IN (SELECT dir FROM album_artist WHERE akey='ann arbor') OR "
                                            "(dir NOT IN (SELECT dir FROM album_artist) AND artist_search='ann arbor'))");
    }

    void rankedRows()
    {
        QFETCH(QString, search);
        QFETCH(QString, shelf);
        QFETCH(QString, artist);
        QFETCH(QString, narrow);
        // The reference SQL compares against the stored search columns, so the word must be folded
        // the same way first.
        const QString word = Library::fold(search);
        QStringList expected = reference(word, narrow);
        // An empty reference would make the comparison prove nothing.
        QVERIFY(!expected.isEmpty());
        // When every reference row is tier 3, the model is expected to show no rows at all. A
        // single tier 1 or tier 2 row keeps the whole list, tier-3 rows included.
        if (std::none_of(expected.cbegin(), expected.cend(), [](const QString &r) { return !r.endsWith(s("|3")); }))
            expected.clear();

        Tested t;
        // The filters are set before the query text, and countChanged marks the answer; the wait
        // runs the event loop for up to 60 seconds.
        QSignalSpy counted(t.model.get(), &TopResultsModel::countChanged);
        t.model->setShelfFilter(shelf);
        t.model->setArtistFilter(artist);
        t.model->setSearchQuery(search);
        QVERIFY(counted.wait(60000));
        QCOMPARE(rowsOf(*t.model), expected);
        if (!expected.isEmpty()) {
            const QModelIndex first = t.model->index(0, 0);
            const QVariantMap album = t.model->data(first, TopResultsModel::AlbumDataRole).toMap();
            // The album map carries the path but not the tier, which only TierRole gives.
            QVERIFY(!album.contains(s("tier")));
            QCOMPARE(album.value(s("path")).toString(), expected.first().section(QLatin1Char('|'), 0, 0));
            QCOMPARE(t.model->data(first, TopResultsModel::NotAllHereRole), QVariant(false));
        }
        // The best match is the first album whatever its tier, from the GUI thread's connection.
        QCOMPARE(t.model->bestMatch().value(s("path")).toString(),
                 reference(word, narrow, 1).value(0).section(QLatin1Char('|'), 0, 0));
    }

    void onlyInsideMatchesGiveNoRowsButABestMatch()
    {
        // "ove" starts no artist, album text or word; it is only inside "love".
        const QStringList inside = reference(s("ove"), QString());
        // The reference must find albums, and its best row must be tier 3, which shows "ove" only
        // occurs inside words.
        QVERIFY(!inside.isEmpty());
        QVERIFY(inside.first().endsWith(s("|3")));
        Tested t;
        // Waits on the reset rather than on countChanged, because the expected count is 0, the
        // same as before the query.
        QSignalSpy resets(t.model.get(), &QAbstractItemModel::modelReset);
        t.model->setSearchQuery(s("ove"));
        QVERIFY(resets.wait(60000));
        QCOMPARE(t.model->count(), 0);
        QCOMPARE(t.model->bestMatchFor(s("ove")).value(s("path")).toString(), inside.first().section(QLatin1Char('|'), 0, 0));
    }

    // A two-letter word, a long word with a short one, a double quote, an index that is not ready,
    // and blanks; each must give no rows and no best match.
    void searchesTheIndexCannotServe_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("indexReady");
        QTest::addRow("two letters") << s("lo") << true;
        QTest::addRow("a long word and a short one") << s("love lo") << true;
        QTest::addRow("a double quote") << s("lo\"ve") << true;
        QTest::addRow("index not ready") << s("love") << false;
        QTest::addRow("blanks") << s("   ") << true;
    }

    void searchesTheIndexCannotServe()
    {
        QFETCH(QString, search);
        QFETCH(bool, indexReady);
        libhome::Home::setReady(indexReady);
        Tested t;
        QSignalSpy resets(t.model.get(), &QAbstractItemModel::modelReset);
        t.model->setSearchQuery(search);
        // Lets any background work finish first, so a count of 0 means no query ran or it found
        // nothing, not that the answer is still on its way.
        QVERIFY(libhome::poolSettled());
        QCOMPARE(t.model->count(), 0);
        QVERIFY(t.model->bestMatchFor(search).isEmpty());
    }

    void clearingEmptiesOnce()
    {
        Tested t;
        QSignalSpy counted(t.model.get(), &TopResultsModel::countChanged);
        t.model->setSearchQuery(s("love"));
        QVERIFY(counted.wait(60000));
        QVERIFY(t.model->count() > 0);
        // The spies are made, and counted is cleared, after the first answer, so they see only
        // what clearing does.
        QSignalSpy resets(t.model.get(), &QAbstractItemModel::modelReset);
        counted.clear();
        t.model->setSearchQuery(QString());
        QTRY_COMPARE(t.model->count(), 0);
        QVERIFY(libhome::poolSettled());
        // Clearing gives exactly one reset and one count change.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(counted.size(), 1);
        // Nothing to clear: nothing happens.
        t.model->setShelfFilter(s("Jazz"));
        // A filter change while the search is empty must not start a query or reset the model.
        QVERIFY(libhome::poolSettled());
        QCOMPARE(resets.size(), 1);
    }

    void severalChangesInOneTurnAskOnce()
    {
        Tested t;
        QSignalSpy resets(t.model.get(), &QAbstractItemModel::modelReset);
        // Four setters called in the same event-loop turn must be merged into a single query,
        // which shows as one reset.
        t.model->setLib(m_home.lib());
        t.model->setSearchQuery(s("love"));
        t.model->setShelfFilter(s("Jazz"));
        t.model->setArtistFilter(QString());
        QVERIFY(libhome::poolSettled());
        QCOMPARE(resets.size(), 1);
        // The library's change signal asks again.
        emit m_home.lib()->shelvesChanged();
        QVERIFY(libhome::poolSettled());
        QCOMPARE(resets.size(), 2);
    }

    void typingOnDropsTheStaleAnswer()
    {
        Tested t;
        QSignalSpy resets(t.model.get(), &QAbstractItemModel::modelReset);
        {
            // The gate holds the pool's work until open(); the two zero waits let the "love" query
            // reach the pool before "moon" is typed.
            libhome::PoolGate gate;
            t.model->setSearchQuery(s("love"));
            QTest::qWait(0);
            QTest::qWait(0);
            // The first query waits behind the gate; the next text asks once it answers.
            t.model->setSearchQuery(s("moon"));
            QTest::qWait(0);
            gate.open();
        }
        QVERIFY(libhome::poolSettled());
        // One reset in total: the answer for "love" is dropped, and only the answer for "moon"
        // reaches the model.
        QCOMPARE(resets.size(), 1);
        QStringList expected = reference(s("moon"), QString());
        QCOMPARE(rowsOf(*t.model), expected);
    }
};

// Runs on a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestTopResults)
#include "tst_topresults.moc"
