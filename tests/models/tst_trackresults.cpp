// The tracks of a search over a generated library of 3,000 albums and two albums of known titles:
// which tracks match and in what order, repeated titles, the caps, searches the full-text index
// cannot serve, one query for several changes, and clearing while a query runs.

#include "models/trackresultsmodel.h"
#include "library/namefold.h"
#include "tests/models/libraryhome.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

namespace {

// Reads the literal as UTF-8, so titles such as "Café Noir" keep their accents.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The tester checks every change the model makes against the item-model rules; it is destroyed
// before the model it watches.
struct Tested
{
    std::unique_ptr<TrackResultsModel> model = std::make_unique<TrackResultsModel>();
    QAbstractItemModelTester tester{model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// Writes each row as "dir#index title", where index is the track's position in its album's
// tracklist; this is the shape of the expected hits.
QStringList hitsOf(const TrackResultsModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QModelIndex i = m.index(r, 0);
        out.append(m.data(i, TrackResultsModel::PathRole).toString() + QLatin1Char('#')
                   + m.data(i, TrackResultsModel::TrackIndexRole).toString() + QLatin1Char(' ')
                   + m.data(i, TrackResultsModel::TrackRole).toString());
    }
    return out;
}

} // namespace

class TestTrackResults : public QObject
{
    Q_OBJECT

    libhome::Home m_home;

    // Gives album i these track titles, in the tracklist, the track search text and the index.
    void setTracks(int i, const QStringList &titles)
    {
        // Each title gets the same fixed time and path, and the same objects feed both the JSON
        // tracklist and trackSearchText, so the two columns stay in step.
        QJsonArray tracks;
        QVariantList list;
        for (const QString &title : titles) {
            const QJsonObject track{{s("title"), title}, {s("time"), s("3:00")}, {s("path"), s("t.flac")}};
            tracks.append(track);
            list.append(track.toVariantMap());
        }
        const QString trackSearch = trackSearchText(list);
        const QString key = genlib::albumKey(i);
        // run returns an empty string on success, so comparing against QString() shows any error
        // message in the failure.
        QCOMPARE(m_home.run(s("UPDATE albums SET tracklist=?, track_search=?, track_count=? WHERE dir=?"),
                            {QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact)), trackSearch,
                             int(titles.size()), key}),
                 QString());
        // The index row is found through the album's id; without this update, full-text search
        // would still match the generated titles.
        QCOMPARE(m_home.run(s("UPDATE tracks_fts SET track=? WHERE rowid=(SELECT id FROM albums WHERE dir=?)"),
                            {trackSearch, key}),
                 QString());
    }

    // Sets the filters before the query and waits for the pool; a pool that never settles only
    // gives a warning, and the caller's comparisons then report the failure. The Tested is
    // returned through a pointer, so the model and its tester keep one address.
    std::unique_ptr<Tested> asked(const QString &search, const QString &shelf = QString(),
                                  const QString &artist = QString())
    {
        auto t = std::make_unique<Tested>();
        t->model->setShelfFilter(shelf);
        t->model->setArtistFilter(artist);
        t->model->setSearchQuery(search);
        if (!libhome::poolSettled())
            qWarning("the pool did not settle");
        return t;
    }

private slots:
    void initTestCase()
    {
        genlib::Options options;
        options.albums = 3000;
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // "Love Song" and "LOVE SONG" fold alike, to test that a repeated title counts once; "Café
        // Noir" tests accent folding. Album 11 puts "Love Song" at index 1, after "Intro".
        setTracks(10, {s("Love Song"), s("Song of Love"), s("Love Songs"), s("Lovely Day"), s("LOVE SONG"),
                       s("Café Noir")});
        setTracks(11, {s("Intro"), s("Love Song")});
    }

    void init() { libhome::Home::setReady(); }

    void matchingTracks_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("hits");
        const QString a = genlib::albumKey(10);
        const QString b = genlib::albumKey(11);
        // Every word contained, in any order; a folded title met twice on one album is one hit.
        QTest::addRow("two words") << s("love song")
                                   << QStringList{a + s("#0 Love Song"), a + s("#1 Song of Love"),
                                                  a + s("#2 Love Songs"), b + s("#1 Love Song")};
        QTest::addRow("accents fold on both sides") << s("CAFE noir") << QStringList{a + s("#5 Café Noir")};
        QTest::addRow("a word of three letters") << s("day lovely") << QStringList{a + s("#3 Lovely Day")};
    }

    void matchingTracks()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, hits);
        auto t = asked(search);
        // Only the two albums of known titles: a generated one may hold the words too.
        QStringList got = hitsOf(*t->model).filter(
            QRegularExpression(s("^(%1|%2)#").arg(QRegularExpression::escape(genlib::albumKey(10)),
                                                  QRegularExpression::escape(genlib::albumKey(11)))));
        // Albums come in the statement's order; tracks within an album in tracklist order.
        std::stable_sort(got.begin(), got.end(),
                         [](const QString &x, const QString &y) { return x.section(QLatin1Char('#'), 0, 0) < y.section(QLatin1Char('#'), 0, 0); });
        QCOMPARE(got, hits);
        // Finds the first kept hit in the unfiltered rows to get its real model row, then checks
        // that the album map agrees with the path, album title and cover roles.
        const QModelIndex first = t->model->index(int(hitsOf(*t->model).indexOf(got.first())), 0);
        const QVariantMap album = t->model->data(first, TrackResultsModel::AlbumRole).toMap();
        QCOMPARE(album.value(s("path")).toString(), t->model->data(first, TrackResultsModel::PathRole).toString());
        QCOMPARE(t->model->data(first, TrackResultsModel::AlbumTitleRole).toString(), album.value(s("title")).toString());
        QCOMPARE(t->model->data(first, TrackResultsModel::CoverRole).toString(), album.value(s("cover")).toString());
    }

    void narrowedLikeTheWall()
    {
        const QString genre = m_home.value(s("SELECT genre FROM album_genre WHERE dir=? AND top=1"),
                                           {genlib::albumKey(11)}).toString();
        const QString artist = m_home.value(s("SELECT artist FROM albums WHERE dir=?"), {genlib::albumKey(11)}).toString();
        // An empty genre or artist would leave the search unfiltered, and the check would then
        // prove nothing.
        QVERIFY(!genre.isEmpty() && !artist.isEmpty());
        // Narrows first by album 11's top genre and then by its artist; its "Love Song" must
        // survive each filter on its own.
        for (const auto &[shelf, who] : {std::pair{genre, QString()}, std::pair{QString(), artist}}) {
            auto t = asked(s("love song"), shelf, who);
            const QStringList got = hitsOf(*t->model);
            QVERIFY2(got.contains(genlib::albumKey(11) + s("#1 Love Song")), qPrintable(got.join(s(", "))));
        }
        // An unknown genre must leave no hits at all.
        auto other = asked(s("love song"), s("No Such Genre"));
        QCOMPARE(other->model->count(), 0);
    }

    // Against the sqlite3 program: every track of the albums it finds whose folded title holds the
    // word, while fewer than 30 albums and hits are involved.
    void sameTracksAsTheReference()
    {
        const QString word = s("garden");
        const QStringList albums = m_home.reference(
            s("SELECT dir, tracklist FROM albums WHERE instr(search,'garden')>0 OR instr(track_search,'garden')>0;"));
        QStringList expected;
        for (const QString &line : albums) {
            const QString dir = line.section(QLatin1Char('|'), 0, 0);
            // section(..., 1) takes everything after the first '|', so any bars inside the
            // tracklist JSON stay in the text.
            const QJsonArray tracks = QJsonDocument::fromJson(line.section(QLatin1Char('|'), 1).toUtf8()).array();
            // seen is kept per album, so a folded title repeated within one album is expected
            // once, as the model counts it.
            QSet<QString> seen;
            for (int i = 0; i < tracks.size(); ++i) {
                const QString title = tracks.at(i).toObject().value(s("title")).toString();
                const QString folded = Library::fold(title);
                if (folded.contains(word) && !seen.contains(folded)) {
                    seen.insert(folded);
                    expected.append(dir + QLatin1Char('#') + QString::number(i) + QLatin1Char(' ') + title);
                }
            }
        }
        auto t = asked(word);
        QStringList got = hitsOf(*t->model);
        // Within 60 albums and 30 hits both lists are sorted before comparing, because the model
        // orders albums by its own statement. Past those limits the model must be full at 30, and
        // every hit must be one the reference allows.
        if (albums.size() <= 60 && expected.size() <= 30) {
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            QCOMPARE(got, expected);
        } else {
            QCOMPARE(got.size(), 30);
            for (const QString &hit : std::as_const(got))
                QVERIFY2(expected.contains(hit), qPrintable(hit));
        }
    }

    void atMostThirtyHits()
    {
        auto t = asked(s("love"));
        // Exactly 30 shows the cap at work, since "love" matches more tracks than that in this
        // library.
        QCOMPARE(t->model->count(), 30);
    }

    // A word of two letters, a double quote, an index that is not ready, and blanks; each must
    // give zero hits.
    void searchesTheIndexCannotServe_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("indexReady");
        QTest::addRow("two letters") << s("so") << true;
        QTest::addRow("a double quote") << s("love \"song") << true;
        QTest::addRow("index not ready") << s("love song") << false;
        QTest::addRow("blanks") << s("  ") << true;
    }

    void searchesTheIndexCannotServe()
    {
        QFETCH(QString, search);
        QFETCH(bool, indexReady);
        libhome::Home::setReady(indexReady);
        auto t = asked(search);
        QCOMPARE(t->model->count(), 0);
    }

    void severalChangesInOneTurnAskOnce()
    {
        Tested t;
        QSignalSpy resets(t.model.get(), &QAbstractItemModel::modelReset);
        t.model->setLib(m_home.lib());
        t.model->setSearchQuery(s("love song"));
        t.model->setShelfFilter(QString());
        // Setting the artist and clearing it again in the same turn still gives a single query.
        t.model->setArtistFilter(s("x"));
        t.model->setArtistFilter(QString());
        QVERIFY(libhome::poolSettled());
        // Every answer resets the model, even an equal one: one reset is one query.
        QCOMPARE(resets.size(), 1);
        // The library's change signal reaches the model through setLib and starts a second query.
        emit m_home.lib()->shelvesChanged();
        QVERIFY(libhome::poolSettled());
        QCOMPARE(resets.size(), 2);
    }

    void clearingWhileAQueryRuns()
    {
        Tested t;
        t.model->setSearchQuery(s("love song"));
        // A real answer comes first, so the later clearing has rows to empty.
        QVERIFY(libhome::poolSettled());
        QVERIFY(t.model->count() > 0);
        // The spy is made after the first answer, so it counts only the drop to zero.
        QSignalSpy counted(t.model.get(), &TrackResultsModel::countChanged);
        {
            // The gate holds the "garden" query; the two zero waits let it reach the pool before
            // the text is cleared.
            libhome::PoolGate gate;
            t.model->setSearchQuery(s("garden"));
            QTest::qWait(0);
            QTest::qWait(0);
            t.model->setSearchQuery(QString());
            // Empty at once, without waiting for the query.
            QTRY_COMPARE(t.model->count(), 0);
            gate.open();
        }
        QVERIFY(libhome::poolSettled());
        // The late answer for "garden" was stale and is not shown.
        QCOMPARE(t.model->count(), 0);
        // Exactly one change: the clear. The late answer for "garden" changed nothing.
        QCOMPARE(counted.size(), 1);
    }
};

// Runs on a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestTrackResults)
#include "tst_trackresults.moc"
