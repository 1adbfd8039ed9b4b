// The grouped search pane over a generated library of 3,000 albums: answers and `empty`, parking a
// cleared term for ten minutes, the see-all list page by page, closing it, and what a library
// change asks.

#include "models/findmodel.h"
#include "tests/models/libraryhome.h"

#include <QSignalSpy>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Milliseconds the injected clock returns. The parking test moves it forward by whole minutes, 9 ×
// 60000 and then 10 × 60000, to land on either side of the ten-minute limit. It is shared by every
// test that installs testClock and is never reset, so each advance carries into later tests.
qint64 clockNow = 1700000000000;

// Handed to setClockForTests so the model reads clockNow instead of the real time, which makes the
// parking window testable without waiting.
qint64 testClock()
{
    return clockNow;
}

} // namespace

// Each test builds its own FindModel, while the generated library is opened once in initTestCase
// and shared by all of them.
class TestFindModel : public QObject
{
    Q_OBJECT

    libhome::Home m_home;

private slots:
    // Only "Love at night" holds the word "love", and it has no tracks, so answersAndEmpty can
    // expect a one-entry playlists group with tracks 0.
    void initTestCase()
    {
        genlib::Options options;
        options.albums = 3000;
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_home.lib()->createPlaylist(s("Love at night"));
        m_home.lib()->createPlaylist(s("Morning run"));
    }

    // Calls setReady with its default flags before every test, so a test that changes readiness
    // does not carry it into the next.
    void init() { libhome::Home::setReady(); }

    // A fresh model is not empty before any term. "love" fills albums to the first-group limit of
    // 12, and a term nothing holds leaves found() an empty map with empty() true.
    void answersAndEmpty()
    {
        FindModel m;
        m.setLib(m_home.lib());
        QSignalSpy found(&m, &FindModel::foundChanged);
        QVERIFY(!m.empty());
        m.setTerm(s("love"));
        // The answer arrives asynchronously, so the test waits on foundChanged; the 60-second
        // limit leaves room for a find over 3,000 albums on a slow machine.
        QVERIFY(found.wait(60000));
        const QVariantMap groups = m.found();
        QVERIFY(!groups.value(s("albums")).toList().isEmpty());
        QCOMPARE(groups.value(s("albums")).toList().size(), 12);
        QCOMPARE(groups.value(s("playlists")).toList(),
                 (QVariantList{QVariantMap{{s("name"), s("Love at night")}, {s("tracks"), 0}}}));
        QVERIFY(!m.empty());

        m.setTerm(s("zzqzzq"));
        QVERIFY(found.wait(60000));
        // Waits for the pool to settle, so the comparisons below see the model after every pending
        // job has finished.
        QVERIFY(libhome::poolSettled());
        QCOMPARE(m.found(), QVariantMap());
        QVERIFY(m.empty());
    }

    // Uses the injected clock to step over the parking window without real waiting.
    void parkingKeepsTheAnswerForTenMinutes()
    {
        FindModel m;
        m.setClockForTests(&testClock);
        QSignalSpy found(&m, &FindModel::foundChanged);
        QSignalSpy term(&m, &FindModel::termChanged);
        m.setTerm(s("moon"));
        QVERIFY(found.wait(60000));
        const QVariantMap answer = m.found();
        QVERIFY(!answer.isEmpty());

        found.clear();
        m.setTerm(QString());
        QCOMPARE(m.term(), QString());
        QCOMPARE(m.found(), answer);
        // Nine minutes after parking, inside the window, so typing "moon" again must reuse the
        // parked answer with no new foundChanged.
        clockNow += 9 * 60000;
        m.setTerm(s("moon"));
        QVERIFY(libhome::poolSettled());
        QCOMPARE(found.size(), 0);
        QCOMPARE(m.found(), answer);
        // Three termChanged signals are expected: "moon", the cleared term, and "moon" again. The
        // term signal fires even when the parked answer is reused.
        QCOMPARE(term.size(), 3);

        // Parked again, and back after more than ten minutes: asked again.
        m.setTerm(QString());
        // Exactly ten minutes after the second parking is enough to ask again. The library is
        // unchanged, so the fresh answer equals the old one.
        clockNow += 10 * 60000;
        m.setTerm(s("moon"));
        QVERIFY(found.wait(60000));
        QCOMPARE(m.found(), answer);

        // Parked, then another term: the parked answer goes at once.
        m.setTerm(QString());
        found.clear();
        m.setTerm(s("garden"));
        // The parked answer is dropped synchronously: one foundChanged before any wait, and
        // found() is empty. Yet empty() stays false while the answer for "garden" is on its way.
        QCOMPARE(found.size(), 1);
        QCOMPARE(m.found(), QVariantMap());
        QVERIFY(!m.empty());
        QVERIFY(found.wait(60000));
        QVERIFY(!m.found().isEmpty());
    }

    // seeAll does nothing without a term or with an empty kind. With both, it announces the kind
    // at once with one allChanged, and pages of 100 rows follow.
    void seeAllPageByPage()
    {
        FindModel m;
        QSignalSpy all(&m, &FindModel::allChanged);
        m.seeAll(s("albums"));
        QCOMPARE(all.size(), 0);

        m.setTerm(s("mor"));
        m.seeAll(QString());
        QCOMPARE(all.size(), 0);
        m.seeAll(s("albums"));
        QCOMPARE(all.size(), 1);
        QCOMPARE(m.allKind(), s("albums"));
        QVERIFY(all.wait(60000));
        QCOMPARE(m.allRows().size(), 100);
        const int total = m.allTotal();
        QVERIFY(total > 200);
        // The reference counts albums holding "mor", with families counted through their face. A
        // member counts only if no face of its family also holds the word.
        QCOMPARE(total, m_home.value(s("SELECT count(*) FROM albums a WHERE instr(search,'mor')>0 AND (family IS NULL OR "
                                       "face IS NOT NULL OR NOT EXISTS (SELECT 1 FROM albums f WHERE "
                                       "f.family=a.family AND f.face IS NOT NULL AND instr(f.search,'mor')>0))"))
                            .toInt());
        // The total is above 200, so a second page exists to ask for.
        m.more();
        // A second ask while the page is on its way does nothing.
        m.more();
        QVERIFY(all.wait(60000));
        QVERIFY(libhome::poolSettled());
        QCOMPARE(m.allRows().size(), 200);
        // Three allChanged signals: the kind, the first page and the second. The repeated more()
        // added none.
        QCOMPARE(all.size(), 3);
        const QVariantMap firstOfSecond = m.allRows().at(100).toMap();
        // The second page starts after the first rather than repeating its last row.
        QVERIFY(firstOfSecond.value(s("path")).toString() != m.allRows().at(99).toMap().value(s("path")).toString());

        // Pages until every row is held. Each more() here must bring a signal, or the wait fails.
        while (m.allRows().size() < m.allTotal()) {
            m.more();
            QVERIFY(all.wait(60000));
        }
        QCOMPARE(m.allRows().size(), total);
        const int pages = int(all.size());
        // With all rows held, more() asks nothing, so the signal count stays at pages.
        m.more();
        QVERIFY(libhome::poolSettled());
        QCOMPARE(all.size(), pages);

        // Closing clears the kind, rows and total with one signal. The second close emits nothing,
        // hence pages + 1.
        m.closeAll();
        QCOMPARE(m.allKind(), QString());
        QCOMPARE(m.allRows().size(), 0);
        QCOMPARE(m.allTotal(), 0);
        m.closeAll();
        QCOMPARE(all.size(), pages + 1);
    }

    // A page on its way when the list is closed, the term changes or the term is parked and typed
    // again is dropped; the list still pages on afterwards.
    void aDroppedPageLeavesPagingFree_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("closed, then listed again") << s("close");
        QTest::newRow("another term, then listed") << s("term");
        QTest::newRow("parked, then typed again") << s("park");
    }
    // The second page is asked inside the PoolGate block and made stale before the block ends, in
    // the way the data row names.
    void aDroppedPageLeavesPagingFree()
    {
        QFETCH(QString, way);
        FindModel m;
        m.setClockForTests(&testClock);
        QSignalSpy found(&m, &FindModel::foundChanged);
        QSignalSpy all(&m, &FindModel::allChanged);
        m.setTerm(s("mor"));
        QVERIFY(found.wait(60000));
        m.seeAll(s("albums"));
        QVERIFY(all.wait(60000));
        QVERIFY(libhome::poolSettled());
        QCOMPARE(m.allRows().size(), 100);
        const QVariantList firstPage = m.allRows();

        {
            libhome::PoolGate gate;
            m.more();
            if (way == s("close")) {
                m.closeAll();
                m.seeAll(s("albums"));
            } else if (way == s("term")) {
                // Going to "mo" and back to "mor" ends on the same term, yet the page asked before
                // must still be dropped.
                m.setTerm(s("mo"));
                m.setTerm(s("mor"));
                m.seeAll(s("albums"));
            } else {
                m.setTerm(QString());
                m.setTerm(s("mor"));
                // A parked term typed again inside the window keeps the see-all list open, so no
                // seeAll is needed on this path.
                QCOMPARE(m.allKind(), s("albums"));
            }
        }
        QVERIFY(libhome::poolSettled());
        // The dropped page added nothing; the list holds its first page only.
        QCOMPARE(m.allRows(), firstPage);

        // Clears the spy so the wait below can only be met by the page this more() asks.
        all.clear();
        m.more();
        QVERIFY(all.wait(60000));
        QVERIFY(libhome::poolSettled());
        QCOMPARE(m.allRows().size(), 200);
        // The fresh second page follows the kept first page, and none of its rows repeats one
        // already held.
        QCOMPARE(m.allRows().mid(0, 100), firstPage);
        QVERIFY(!firstPage.contains(m.allRows().at(100)));
    }

    void tracksTakeTheirTotalFromTheHits()
    {
        FindModel m;
        QSignalSpy all(&m, &FindModel::allChanged);
        m.setTerm(s("love"));
        m.seeAll(s("tracks"));
        QVERIFY(all.wait(60000));
        QVERIFY(libhome::poolSettled());
        // More than 12 rows shows the see-all list is not capped at the first-group limit.
        QVERIFY(m.allRows().size() > 12);
        // The hits among at most 200 albums, not the albums.
        QVERIFY(m.allTotal() >= m.allRows().size());
        // Track rows must carry an "index" key.
        QVERIFY(m.allRows().first().toMap().contains(s("index")));
    }

    // allChanged must come before termChanged, so a listener reacting to the new term already sees
    // the list closed.
    void aNewTermClosesTheListBeforeItSaysSo()
    {
        FindModel m;
        QStringList order;
        connect(&m, &FindModel::allChanged, this, [&order] { order.append(s("all")); });
        connect(&m, &FindModel::termChanged, this, [&order] { order.append(s("term")); });
        m.setTerm(s("love"));
        m.seeAll(s("genres"));
        // Lets the find and the list for "love" settle before the order is recorded, so only the
        // signals of the new term are counted.
        QVERIFY(libhome::poolSettled());
        order.clear();
        m.setTerm(s("night"));
        QCOMPARE(order, (QStringList{s("all"), s("term")}));
        QCOMPARE(m.allKind(), QString());
    }

    // setLib announces only a real change of library. shelvesChanged asks again only while a term
    // is set, and after setLib(nullptr) the old library's signal is ignored.
    void libraryChangesAskOnlyWithATerm()
    {
        FindModel m;
        QSignalSpy found(&m, &FindModel::foundChanged);
        QSignalSpy lib(&m, &FindModel::libraryChanged);
        m.setLib(m_home.lib());
        m.setLib(m_home.lib());
        // The second setLib with the same library emits nothing.
        QCOMPARE(lib.size(), 1);
        emit m_home.lib()->shelvesChanged();
        QVERIFY(libhome::poolSettled());
        QCOMPARE(found.size(), 0);
        m.setTerm(s("river"));
        QVERIFY(found.wait(60000));
        emit m_home.lib()->shelvesChanged();
        QVERIFY(found.wait(60000));
        // Another library: the first one's signal no longer asks.
        Library *first = m_home.lib();
        m.setLib(nullptr);
        found.clear();
        emit first->shelvesChanged();
        QVERIFY(libhome::poolSettled());
        QCOMPARE(found.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFindModel)
#include "tst_findmodel.moc"
