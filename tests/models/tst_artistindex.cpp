// The artist directory over a generated library of 3,000 albums with shared credits, families,
// composers and birth years: the counts against the sqlite3 program's rows, the orders, the
// composer places, the recent filter, and a refresh that changes nothing.

#include "models/artistindexmodel.h"
#include "models/artistindexsql.h"
#include "tests/models/libraryhome.h"
#include "text/fold.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QThreadPool>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The tester is declared after the model, so it is built after it and destroyed before it; model
// contract breaks fail the test.
struct Tested
{
    std::unique_ptr<ArtistIndexModel> model = std::make_unique<ArtistIndexModel>();
    QAbstractItemModelTester tester{model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// SQLite's lower(): ASCII letters only.
QString asciiLower(const QString &text)
{
    // Leaves non-ASCII letters as they are, so "Émile" keeps its "É".
    QString out = text;
    for (QChar &c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

} // namespace

class TestArtistIndex : public QObject
{
    Q_OBJECT

    libhome::Home m_home;

    // Looks up the row id of generated album i by its dir key.
    qint64 albumId(int i) { return m_home.value(s("SELECT id FROM albums WHERE dir=?"), {genlib::albumKey(i)}).toLongLong(); }

    // INSERT OR REPLACE replaces the composer row on a repeated name; each album gets one
    // composition row, composition and canon numbered 9000 + n with n counting from 0 in this
    // call.
    void addComposer(const QString &name, int shown, int shelf, const QList<int> &albums, int own)
    {
        QCOMPARE(m_home.run(s("INSERT OR REPLACE INTO composer(akey,name,perfs,classical,shown,shelf) VALUES(?,?,1,1,?,?)"),
                            {artistKey(name), name, shown, shelf}),
                 QString());
        int n = 0;
        for (int i : albums) {
            QCOMPARE(m_home.run(s("INSERT INTO album_composition(album,composition,canon,perf,title,composer,composer_name,"
                                  "nparts_here,nparts_all,first_idx,last_idx,own) VALUES(?,?,?,'x','Work',?,?,1,1,0,0,?)"),
                                {albumId(i), 9000 + n, 9000 + n, artistKey(name), name, own}),
                     QString());
            ++n;
        }
    }

    // Waits for the model's first answer.
    static bool answered(ArtistIndexModel &model)
    {
        // Returns false after 60 s without a countChanged.
        QSignalSpy counted(&model, &ArtistIndexModel::countChanged);
        return counted.wait(60000);
    }

    // The library is set last, after sort, place and search; noLibraryAsksNothing shows a model
    // without one emits no count.
    std::unique_ptr<Tested> made(const QString &sort, int place, const QString &search = QString())
    {
        auto t = std::make_unique<Tested>();
        t->model->setSort(sort);
        t->model->setComposerPlace(place);
        t->model->setSearchQuery(search);
        t->model->setLib(m_home.lib());
        if (!answered(*t->model))
            qWarning("no answer");
        return t;
    }

    // Album count per artist key, computed here from plain rows of the sqlite3 program: an album
    // counts for each credited artist, else for its own; without search words a family counts once
    // per artist (a member only when its face is not credited to that artist).
    std::map<QString, int> referenceCounts(const QString &searchWhere, bool familyOnce)
    {
        // Appended after the fixed WHERE conditions, so every search word narrows each query.
        const QString narrow = searchWhere.isEmpty() ? QString() : s(" AND ") + searchWhere;
        // Albums with no album_artist rows count for their own artist key; the second query adds
        // one line per credit. sqlite3 prints rows as "key|family|face", split on '|' below.
        QStringList rows = m_home.reference(
            s("SELECT artist_search, coalesce(family,''), coalesce(face,0) FROM albums a WHERE artist<>'' AND dir NOT IN "
              "(SELECT dir FROM album_artist)%1;")
                .arg(narrow));
        rows += m_home.reference(s("SELECT x.akey, coalesce(a.family,''), coalesce(a.face,0) FROM album_artist x JOIN "
                                   "albums a ON a.dir=x.dir WHERE a.artist<>''%1;")
                                     .arg(narrow));
        // Face credits over the whole library (the face itself need not match the search).
        std::map<QString, std::set<QString>> faceKeys;
        // Maps each family to every artist key credited on its face, whether by album_artist or by
        // the album's own artist.
        for (const QString &line : m_home.reference(
                 s("SELECT family, artist_search FROM albums WHERE face IS NOT NULL AND dir NOT IN (SELECT dir FROM "
                   "album_artist) UNION ALL SELECT a.family, x.akey FROM albums a JOIN album_artist x ON x.dir=a.dir "
                   "WHERE a.face IS NOT NULL;"))) {
            const QStringList f = line.split(QLatin1Char('|'));
            faceKeys[f.value(0)].insert(f.value(1));
        }
        std::map<QString, int> counts;
        for (const QString &line : rows) {
            const QStringList f = line.split(QLatin1Char('|'));
            const QString key = f.value(0);
            const QString family = f.value(1);
            const bool face = f.value(2) == s("1");
            // A member counts only when its family's face is not credited to this key; the three
            // Vera Cruz versions share one such face and count 1.
            const bool counts1 = !familyOnce || family.isEmpty() || face || !faceKeys[family].count(key);
            // Adding 0 still creates the key, so an artist with only hidden members is expected
            // with a count of 0.
            counts[key] += counts1 ? 1 : 0;
        }
        return counts;
    }

    static std::map<QString, int> modelCounts(const ArtistIndexModel &model)
    {
        std::map<QString, int> counts;
        for (int r = 0; r < model.rowCount(); ++r) {
            const QModelIndex i = model.index(r, 0);
            // Keyed by the artist key of the shown name, to match the reference keys.
            counts[artistKey(model.data(i, ArtistIndexModel::NameRole).toString())] =
                model.data(i, ArtistIndexModel::AlbCountRole).toInt();
        }
        return counts;
    }

private slots:
    void initTestCase()
    {
        genlib::Options options;
        // 3,000 generated albums.
        options.albums = 3000;
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Composers: one known only as a composer, one who is also an artist with a shelf of her own
        // works, one not shown.
        addComposer(s("Clara Wieck"), 1, 0, {100, 101, 102, 103, 104}, 0);
        addComposer(s("Ann Arbor"), 1, 3, {200, 201}, 0);
        addComposer(s("Quiet Hand"), 0, 0, {300}, 0);
        // The three versions of the first family, all by one artist and all found by one word.
        for (int i = 0; i < 3; ++i) {
            const QString search = s("familia vera cruz");
            QCOMPARE(m_home.run(s("UPDATE albums SET artist='Vera Cruz', artist_search=?, search=? WHERE dir=?"),
                                {artistKey(s("Vera Cruz")), search, genlib::albumKey(i)}),
                     QString());
            // The full-text row shares the album's id, so the new words are found through
            // albums_fts too.
            QCOMPARE(m_home.run(s("UPDATE albums_fts SET search=? WHERE rowid=?"), {search, albumId(i)}), QString());
        }
        // The three versions belong to a single family.
        QCOMPARE(m_home.value(s("SELECT count(DISTINCT family) FROM albums WHERE artist='Vera Cruz'")).toInt(), 1);
        // Birth years: Cyrus Dale 1980, Dana Evers 1965, Ann Arbor 1950.
        QCOMPARE(m_home.run(s("INSERT INTO artist_born(akey,born,src) VALUES(?,1950,'t'),(?,1980,'t'),(?,1965,'t')"),
                            {artistKey(s("Ann Arbor")), artistKey(s("Cyrus Dale")), artistKey(s("Dana Evers"))}),
                 QString());
    }

    // Runs before each test.
    void init() { libhome::Home::setReady(); }

    void countsMatchTheReference_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("familyOnce");
        // Without search a family counts once per artist; searched rows count every matching
        // version. Each word must be in the album or track search text.
        QTest::addRow("whole library, a family once per artist") << QString() << QString() << true;
        QTest::addRow("one word: every version counts")
            << s("love") << s("(instr(a.search,'love')>0 OR instr(a.track_search,'love')>0)") << false;
        QTest::addRow("a word that finds a whole family")
            << s("familia") << s("(instr(a.search,'familia')>0 OR instr(a.track_search,'familia')>0)") << false;
        QTest::addRow("two words") << s("night river")
                                   << s("(instr(a.search,'night')>0 OR instr(a.track_search,'night')>0) AND "
                                        "(instr(a.search,'river')>0 OR instr(a.track_search,'river')>0)")
                                   << false;
    }

    void countsMatchTheReference()
    {
        QFETCH(QString, search);
        QFETCH(QString, reference);
        QFETCH(bool, familyOnce);
        // Place 1, as composerPlaces shows, leaves out composer-only rows, so every row has albums
        // to compare.
        auto t = made(s("name"), 1, search);
        const std::map<QString, int> expected = referenceCounts(reference, familyOnce);
        QVERIFY(!expected.empty());
        QCOMPARE(modelCounts(*t->model), expected);
        const auto family = expected.find(artistKey(s("Vera Cruz")));
        // Without search Vera Cruz must be listed.
        QVERIFY(family != expected.end() || !search.isEmpty());
        if (family != expected.end())
            QCOMPARE(family->second, familyOnce ? 1 : 3);
        QCOMPARE(t->model->totalArtists(), int(expected.size()));
        QCOMPARE(t->model->count(), int(expected.size()));
    }

    void nameOrder()
    {
        auto t = made(s("name"), 0);
        const QStringList names = libhome::column(*t->model, ArtistIndexModel::NameRole);
        // Case-folded ASCII first, then exact text: "ABC" comes before "abc".
        QVERIFY(std::is_sorted(names.cbegin(), names.cend(), [](const QString &a, const QString &b) {
            const int byLower = asciiLower(a).compare(asciiLower(b));
            return byLower != 0 ? byLower < 0 : a < b;
        }));
    }

    void composerPlaces()
    {
        const QString clara = s("Clara Wieck");
        const QString ann = s("Ann Arbor");
        auto rowOf = [](const ArtistIndexModel &m, const QString &name) {
            for (int r = 0; r < m.rowCount(); ++r) {
                if (m.data(m.index(r, 0), ArtistIndexModel::NameRole).toString() == name)
                    return r;
            }
            return -1;
        };
        auto withComposers = made(s("name"), 0);
        auto without = made(s("name"), 1);
        // Places 0, 1 and 2 give composers included, left out, and alone.
        auto only = made(s("name"), 2);
        const ArtistIndexModel &w = *withComposers->model;

        // Known only as a composer: listed with no albums, marked.
        const int c = rowOf(w, clara);
        QVERIFY(c >= 0);
        QCOMPARE(w.data(w.index(c, 0), ArtistIndexModel::AlbCountRole).toInt(), 0);
        QCOMPARE(w.data(w.index(c, 0), ArtistIndexModel::ComposerWordRole).toBool(), true);
        QCOMPARE(rowOf(*without->model, clara), -1);
        QVERIFY(!w.contains(s("Quiet Hand")));

        // An artist with a shelf of composer works is marked, and her composer rows add no albums.
        const int a = rowOf(w, ann);
        const int b = rowOf(*without->model, ann);
        QVERIFY(a >= 0 && b >= 0);
        QVERIFY(w.data(w.index(a, 0), ArtistIndexModel::ComposerWordRole).toBool());
        QCOMPARE(w.data(w.index(a, 0), ArtistIndexModel::AlbCountRole),
                 without->model->data(without->model->index(b, 0), ArtistIndexModel::AlbCountRole));
        // Exactly one extra row, Clara: Quiet Hand is not shown and Ann is already listed as an
        // artist.
        QCOMPARE(w.count(), without->model->count() + 1);

        const QStringList marked = libhome::column(*only->model, ArtistIndexModel::NameRole);
        // Place 2 keeps only the two marked names, in name order.
        QCOMPARE(marked, (QStringList{ann, clara}));
    }

    void birthYearOrders()
    {
        auto newest = made(s("newest"), 1);
        auto oldest = made(s("oldest"), 1);
        // Birth year descending: 1980, 1965, 1950.
        QCOMPARE(libhome::column(*newest->model, ArtistIndexModel::NameRole).mid(0, 3),
                 (QStringList{s("Cyrus Dale"), s("Dana Evers"), s("Ann Arbor")}));
        QCOMPARE(libhome::column(*oldest->model, ArtistIndexModel::NameRole).mid(0, 3),
                 (QStringList{s("Ann Arbor"), s("Dana Evers"), s("Cyrus Dale")}));
        // The rest, without a year, by name.
        const QStringList rest = libhome::column(*newest->model, ArtistIndexModel::NameRole).mid(3);
        // Allows equal folded names, so case-only twins may stand in either order.
        QVERIFY(std::is_sorted(rest.cbegin(), rest.cend(),
                               [](const QString &x, const QString &y) { return asciiLower(x) < asciiLower(y); }));
    }

    void containsIsExact()
    {
        auto t = made(s("name"), 1);
        QVERIFY(t->model->contains(s("Ann Arbor")));
        QVERIFY(!t->model->contains(s("ann arbor")));
        // An empty name is never contained.
        QVERIFY(!t->model->contains(QString()));
    }

    void recentArtistsOnly()
    {
        auto t = made(s("name"), 1);
        const int total = t->model->totalArtists();
        QSignalSpy counted(t->model.get(), &ArtistIndexModel::countChanged);
        // No plays yet, so the recent filter leaves no rows while the total stays.
        t->model->setRecentDays(5);
        t->model->setRecentMode(1);
        QVERIFY(counted.wait(60000));
        QCOMPARE(t->model->count(), 0);
        QCOMPARE(t->model->totalArtists(), total);

        // A play refreshes only a model in recent mode.
        m_home.lib()->notePlayed(s("Ann Arbor"), s("Jazz"));
        QVERIFY(counted.wait(60000));
        QCOMPARE(libhome::column(*t->model, ArtistIndexModel::NameRole), QStringList{s("Ann Arbor")});

        // Mode 7 empties the list again, total unchanged.
        t->model->setRecentMode(7);
        QVERIFY(counted.wait(60000));
        QCOMPARE(t->model->count(), 0);
        QCOMPARE(t->model->totalArtists(), total);
    }

    void anUnchangedAnswerResetsNothing()
    {
        auto t = made(s("name"), 0);
        QSignalSpy resets(t->model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy counted(t->model.get(), &ArtistIndexModel::countChanged);
        // Two refreshes: the second starts once the first has answered, so both ran when it did.
        emit m_home.lib()->shelvesChanged();
        QTest::qWait(0);
        // Queued while the first refresh runs, so it answers after it.
        emit m_home.lib()->shelvesChanged();
        // Three rounds of an idle pool plus 100 ms, so both refreshes and their deliveries have
        // finished before counting signals.
        for (int settled = 0; settled < 3; ++settled) {
            QVERIFY(QTest::qWaitFor([] { return quenlet::models::listQueryPool()->activeThreadCount() == 0; }, 60000));
            QTest::qWait(100);
        }
        // Same rows as before: no reset and no countChanged.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(counted.size(), 0);
    }

    void noLibraryAsksNothing()
    {
        Tested t;
        t.model->setSort(s("name"));
        QSignalSpy counted(t.model.get(), &ArtistIndexModel::countChanged);
        // With no library no count arrives within 300 ms.
        QVERIFY(!counted.wait(300));
        QCOMPARE(t.model->count(), 0);
    }

    // Run last: the library gets two compilation-like keys with more albums than any artist.
    void amountOrderPlacesCompilationsAfterTheSixthArtist()
    {
        const QStringList compilations{s("Various Artists"), s("Greatest Collection")};
        int at = 0;
        for (int k = 0; k < 2; ++k) {
            // 70 albums for the first key, 60 for the second.
            const int albums = 70 - 10 * k;
            // at moves over every generated album; n counts only those rewritten, so skipped
            // albums do not use up the quota.
            for (int n = 0; n < albums; ++at) {
                // Only albums without a family, without album_artist credits and with their own
                // artist are renamed, so each adds exactly one to its new key.
                if (!m_home.value(s("SELECT family IS NULL AND dir NOT IN (SELECT dir FROM album_artist) AND artist<>'' "
                                    "FROM albums WHERE dir=?"),
                                  {genlib::albumKey(at)})
                         .toBool())
                    continue;
                QCOMPARE(m_home.run(s("UPDATE albums SET artist=?, artist_search=? WHERE dir=?"),
                                    {compilations.at(k), artistKey(compilations.at(k)), genlib::albumKey(at)}),
                         QString());
                ++n;
            }
        }
        auto t = made(s("amount"), 1);
        const QStringList names = libhome::column(*t->model, ArtistIndexModel::NameRole);
        QList<int> counts;
        for (const QString &c : libhome::column(*t->model, ArtistIndexModel::AlbCountRole))
            counts.append(c.toInt());
        // Both compilations stand at rows 6 and 7, after six real artists, though they have the
        // most albums.
        QCOMPARE(names.mid(6, 2), compilations);
        QCOMPARE(counts.mid(6, 2), (QList<int>{70, 60}));
        // Six real artists first, by album count; the seventh follows the compilations.
        QVERIFY(counts.at(0) < 70);
        QVERIFY(std::is_sorted(counts.cbegin(), counts.cbegin() + 6, std::greater<int>()));
        // The artist after the compilations has no more albums than the sixth.
        QVERIFY(counts.at(8) <= counts.at(5));
        QVERIFY(!names.mid(0, 6).contains(compilations.at(0)));
    }
};

QTEST_GUILESS_MAIN(TestArtistIndex)
#include "tst_artistindex.moc"
