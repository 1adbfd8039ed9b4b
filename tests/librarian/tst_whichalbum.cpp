// "Which album is this?" on the generator's album database with its lengths and search indexes
// built and a few albums added: which candidates are kept, how their editions fit and are ordered,
// the library's own copies, the current guess, the stop at twelve albums, and listener's texts the
// text search must read as words.

#include "tests/librarian/namesfixture.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/names.h"
#include "library/library.h"

#include <QTest>

using fixture::run;
using namespace Qt::Literals::StringLiterals;

namespace {

// The lengths in seconds of the four tracks of the folder asked about.
const QList<int> folderSecs{200, 250, 300, 350};

// Adds by[i] to each length; by.value(i) gives 0 past its end. For example shifted(folderSecs, {0,
// 0, 31, 0}) gives {200, 250, 331, 350}.
QList<int> shifted(const QList<int> &secs, const QList<int> &by)
{
    QList<int> out = secs;
    for (int i = 0; i < out.size(); ++i)
        out[i] += by.value(i);
    return out;
}

// Album ids 100 apart, so an album's editions (id+1 to id+6) and the ten-apart filler and zebra
// albums never collide.
constexpr int albumX = namesfix::firstId + 100;
constexpr int albumY = namesfix::firstId + 200;
constexpr int albumZ = namesfix::firstId + 300;
constexpr int albumH = namesfix::firstId + 400;
constexpr int albumT = namesfix::firstId + 500;
constexpr int fillers = namesfix::firstId + 600;  // five more albums fitting by lengths
constexpr int zebras = namesfix::firstId + 700;   // twelve albums the text "Zebra" finds

QStringList gids(const QVariantMap &album)
{
    QStringList out;
    for (const QVariant &e : album.value(u"editions"_s).toList())
        out << e.toMap().value(u"gid"_s).toString();
    return out;
}

// The first album entry with that id, or an empty map when the answer has none.
QVariantMap albumOf(const QVariantMap &answer, qint64 id)
{
    for (const QVariant &a : answer.value(u"albums"_s).toList())
        if (a.toMap().value(u"album"_s).toLongLong() == id)
            return a.toMap();
    return {};
}

} // namespace

class TstWhichAlbum : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void maxLengthGap_data();
    void maxLengthGap();
    void notAskable();
    void candidatesAndTheirEditions();
    void editionsOfAnSacdFolder();
    void heldCopyComesFirst();
    void stopsAtTwelve();
    void foldersWithoutUsableLengths_data();
    void foldersWithoutUsableLengths();
    void listenersTextIsWords_data();
    void listenersTextIsWords();
    void throughTheLibrary();

private:
    QVariantMap ask(const QString &dir, const QString &text = {})
    {
        return quenlet::librarian::whichAlbumCompute(dir, text, store::testDb(), m_matcher.get());
    }
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<namesfix::AlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

// Built once for all tests, so each test must leave the library as it found it.
void TstWhichAlbum::initTestCase()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_mb = std::make_unique<namesfix::AlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    using R = namesfix::AlbumDb::Release;
    const QStringList four{u"A"_s, u"B"_s, u"C"_s, u"D"_s};
    // Every edition is credited to "Ensemble"; the fields follow the Release layout in order.
    auto edition = [&](int id, int album, const QString &title, const QList<int> &secs, const QString &formats,
                       const QString &date) {
        R r{id, album, u"Ensemble"_s, title, {}, secs, {}, formats, date};
        return m_mb->add(r);
    };
    // Album X: its editions in the order they were entered.
    QVERIFY(edition(albumX + 2, albumX, u"Xanadu Suite"_s, folderSecs, u"SACD"_s, u"1999-01-01"_s));
    QVERIFY(edition(albumX + 1, albumX, u"Xanadu Suite"_s, folderSecs, u"CD"_s, u"2001-01-01"_s));
    QVERIFY(edition(albumX + 3, albumX, u"Xanadu Suite"_s, shifted(folderSecs, {2, -2, 0, 1}), u"Enhanced CD"_s, u""_s));
    QVERIFY(edition(albumX + 4, albumX, u"Xanadu Suite"_s,
                    shifted(folderSecs, {5, 0, 0, 0}) + shifted(folderSecs, {2, 2, -2, 0}), u"CD"_s, u"2003-01-01"_s));
    QVERIFY(edition(albumX + 5, albumX, u"Xanadu Suite"_s, folderSecs + folderSecs + folderSecs + folderSecs, u"CD"_s,
                    u"2004-01-01"_s));
    QVERIFY(edition(albumX + 6, albumX, u"Xanadu Suite"_s, shifted(folderSecs, {0, 2, 0, 0}), u"CD,DVD-Video"_s,
                    u"2005-06-07"_s));
    // Edition X+1 gets both labels, each with the catalogue number "<name> 1".
    QVERIFY(m_mb->exec(u"INSERT INTO label(gid,name) VALUES(?,'Zeta Records'),(?,'Alpha Records')"_s,
                       {quenlet::mb::blobFromUuid(libfix::mbid(8000001)), quenlet::mb::blobFromUuid(libfix::mbid(8000002))}));
    QVERIFY(m_mb->exec(u"INSERT INTO rel_label(release,label,catno) SELECT ?, id, name||' 1' FROM label WHERE name "
                       "IN ('Zeta Records','Alpha Records')"_s,
                       {albumX + 1}));
    // Y misses by 31 seconds on one track; Z fits exactly; H fits by 20 but the library holds it.
    QVERIFY(edition(albumY + 1, albumY, u"Yonder"_s, shifted(folderSecs, {0, 0, 31, 0}), u"CD"_s, u"2000"_s));
    QVERIFY(edition(albumZ + 1, albumZ, u"Zenith"_s, folderSecs, u"Digital Media"_s, u"2010"_s));
    QVERIFY(edition(albumH + 1, albumH, u"Harbour"_s, shifted(folderSecs, {20, 0, 0, 0}), u"CD"_s, u"2011"_s));
    // T is found only by its name.
    QVERIFY(edition(albumT + 1, albumT, u"Quartz Ensemble Live"_s, {100, 100, 100, 100, 100, 100, 100}, u"CD"_s,
                    u"2012"_s));
    // Filler i is off by i seconds on its first track, so all five fit by lengths.
    for (int i = 0; i < 5; ++i)
        QVERIFY(edition(fillers + 10 * i + 1, fillers + 10 * i, u"Filler %1"_s.arg(i), shifted(folderSecs, {i, 0, 0, 0}),
                        u"CD"_s, u"2013"_s));
    // Two tracks each, so they fit the folder only through the text "Zebra".
    for (int i = 0; i < 12; ++i)
        QVERIFY(edition(zebras + 10 * i + 1, zebras + 10 * i, u"Zebra Crossing %1"_s.arg(i), {100, 200}, u"CD"_s,
                        u"2014"_s));
    {
        quenlet::mb::Matcher builder(m_mb->path());
        QString error;
        QVERIFY2(builder.buildSearchIndex({}, {}, &error), qPrintable(error));
        QVERIFY2(builder.buildLengthsIndex({}, {}, &error), qPrintable(error));
    }
    m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    QVERIFY(m_matcher->isOpen());
    QCOMPARE(m_matcher->lengthsIndexState(), quenlet::mb::IndexState::Complete);

    m_lib = store::openedLibrary();
    // The folder asked about, identified as X's edition 6, and the library's copy of H.
    namesfix::record(u"@1/Asked"_s, u"Nobody"_s, u"Nothing"_s, four, folderSecs, albumX + 6, u"same lengths"_s);
    // Held is H's edition with its second track 3 seconds longer; work_id "rg:<H>" ties it to
    // album H.
    namesfix::record(u"@1/Held"_s, u"Ensemble"_s, u"Harbour"_s, four, shifted(folderSecs, {0, 3, 0, 0}), albumH + 1);
    QCOMPARE(run(store::testDb(), u"UPDATE enrich_album SET work_id=? WHERE dir='@1/Held'"_s, {u"rg:%1"_s.arg(albumH)}),
             QString());
}

void TstWhichAlbum::cleanupTestCase()
{
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

void TstWhichAlbum::maxLengthGap_data()
{
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QList<int>>("b");
    QTest::addColumn<int>("gap");
    QTest::newRow("equal") << QList<int>{100, 200} << QList<int>{100, 200} << 0;
    // The gap is the largest per-track difference: 3 and 10 give 10. Different counts, empty lists
    // or a zero length give -1, checked in both orders.
    QTest::newRow("largest of the differences") << QList<int>{100, 200} << QList<int>{103, 190} << 10;
    QTest::newRow("other sizes") << QList<int>{100} << QList<int>{100, 200} << -1;
    QTest::newRow("empty") << QList<int>{} << QList<int>{} << -1;
    QTest::newRow("an unknown length") << QList<int>{100, 0} << QList<int>{100, 200} << -1;
}

void TstWhichAlbum::maxLengthGap()
{
    QFETCH(QList<int>, a);
    QFETCH(QList<int>, b);
    QFETCH(int, gap);
    QCOMPARE(quenlet::maxLengthGap(a, b), gap);
    QCOMPARE(quenlet::maxLengthGap(b, a), gap);
}

// An empty folder, an unknown folder and a missing matcher each give an empty map.
void TstWhichAlbum::notAskable()
{
    QVERIFY(ask(QString()).isEmpty());
    QVERIFY(ask(u"@1/Not Here"_s).isEmpty());
    QVERIFY(quenlet::librarian::whichAlbumCompute(u"@1/Asked"_s, {}, store::testDb(), nullptr).isEmpty());
}

// The query is the record's artist and title; the guess X+6 has worst 2 from its second track, and
// X's best is 0 from the exact CD edition.
void TstWhichAlbum::candidatesAndTheirEditions()
{
    const QVariantMap answer = ask(u"@1/Asked"_s);
    QCOMPARE(answer.value(u"dir"_s).toString(), u"@1/Asked"_s);
    QCOMPARE(answer.value(u"tracks"_s).toInt(), 4);
    QCOMPARE(answer.value(u"medium"_s).toString(), u"CD"_s);
    QCOMPARE(answer.value(u"query"_s).toString(), u"Nobody Nothing"_s);

    const QVariantMap guess = answer.value(u"guess"_s).toMap();
    QCOMPARE(guess.value(u"gid"_s).toString(), libfix::mbid(albumX + 6));
    QCOMPARE(guess.value(u"status"_s).toString(), u"MB_OK"_s);
    QCOMPARE(guess.value(u"why"_s).toString(), u"same lengths"_s);
    QCOMPARE(guess.value(u"title"_s).toString(), u"Xanadu Suite"_s);
    QCOMPARE(guess.value(u"year"_s).toString(), u"2005"_s);
    QCOMPARE(guess.value(u"tracks"_s).toInt(), 4);
    QCOMPARE(guess.value(u"worst"_s).toInt(), 2);

    const QVariantMap x = albumOf(answer, albumX);
    QVERIFY(x.value(u"guess"_s).toBool());
    QCOMPARE(x.value(u"best"_s).toInt(), 0);
    // CD editions first, by gap (the current one first among equals, then by year with an empty
    // year first), the one that cannot be compared last among them; the SACD after.
    QCOMPARE(gids(x), (QStringList{libfix::mbid(albumX + 1), libfix::mbid(albumX + 6), libfix::mbid(albumX + 3),
                                   libfix::mbid(albumX + 4), libfix::mbid(albumX + 5), libfix::mbid(albumX + 2)}));
    const QVariantList editions = x.value(u"editions"_s).toList();
    const QVariantMap first = editions.at(0).toMap();
    QCOMPARE(first.value(u"label"_s).toString(), u"Alpha Records"_s);
    QCOMPARE(first.value(u"catno"_s).toString(), u"Alpha Records 1"_s);
    QCOMPARE(first.value(u"country"_s).toString(), u"GB"_s);
    QVERIFY(!editions.at(2).toMap().contains(u"label"_s));
    const QVariantMap current = editions.at(1).toMap();
    QVERIFY(current.value(u"current"_s).toBool());
    QCOMPARE(current.value(u"format"_s).toString(), u"CD + DVD-Video"_s);
    QCOMPARE(current.value(u"year"_s).toString(), u"2005"_s);
    // Twice the tracks: the better half counts and the folder's count is shown.
    const QVariantMap twice = editions.at(3).toMap();
    QCOMPARE(twice.value(u"worst"_s).toInt(), 2);
    QCOMPARE(twice.value(u"tracks"_s).toInt(), 4);
    // Four times the tracks: not compared, its own count kept.
    const QVariantMap fourTimes = editions.at(4).toMap();
    QCOMPARE(fourTimes.value(u"worst"_s).toInt(), -1);
    QCOMPARE(fourTimes.value(u"tracks"_s).toInt(), 16);
    QVERIFY(!editions.at(5).toMap().value(u"same"_s).toBool());
    QVERIFY(editions.at(2).toMap().value(u"same"_s).toBool()); // "Enhanced CD"

    // The 31-second miss is left out; the exact fit is in.
    QVERIFY(albumOf(answer, albumY).isEmpty());
    QCOMPARE(albumOf(answer, albumZ).value(u"best"_s).toInt(), 0);
}

// The badge is set back to FLAC right after asking, before any check can end the test, so the
// shared record stays as the other tests expect it.
void TstWhichAlbum::editionsOfAnSacdFolder()
{
    QCOMPARE(run(store::testDb(), u"UPDATE albums SET badge='SACD' WHERE dir='@1/Asked'"_s), QString());
    const QVariantMap answer = ask(u"@1/Asked"_s);
    run(store::testDb(), u"UPDATE albums SET badge='FLAC' WHERE dir='@1/Asked'"_s);
    QCOMPARE(answer.value(u"medium"_s).toString(), u"SACD"_s);
    const QVariantMap x = albumOf(answer, albumX);
    QCOMPARE(gids(x).value(0), libfix::mbid(albumX + 2));
    QVERIFY(x.value(u"editions"_s).toList().at(0).toMap().value(u"same"_s).toBool());
    QVERIFY(!x.value(u"editions"_s).toList().at(1).toMap().value(u"same"_s).toBool());
}

// The library's copy of H comes first though its best is 20; libraryWorst 3 is Held's gap against
// the folder.
void TstWhichAlbum::heldCopyComesFirst()
{
    const QVariantList albums = ask(u"@1/Asked"_s).value(u"albums"_s).toList();
    QVERIFY(!albums.isEmpty());
    const QVariantMap held = albums.first().toMap();
    QCOMPARE(held.value(u"album"_s).toLongLong(), qint64(albumH));
    QCOMPARE(held.value(u"libraryDir"_s).toString(), u"@1/Held"_s);
    QCOMPARE(held.value(u"libraryBadge"_s).toString(), u"FLAC"_s);
    QCOMPARE(held.value(u"libraryWorst"_s).toInt(), 3);
    QCOMPARE(held.value(u"best"_s).toInt(), 20);
    // The rest by their best fit.
    int last = -1;
    for (int i = 1; i < albums.size(); ++i) {
        int best = albums.at(i).toMap().value(u"best"_s).toInt();
        // An album with no comparable edition (-1) counts as 1000, so it must come after every
        // album with a gap.
        if (best < 0)
            best = 1000;
        QVERIFY(best >= last);
        last = best;
    }
}

// The text is trimmed into the query; twelve zebras plus the length fits are more than twelve, yet
// twelve albums are returned, at least one of them brought by the text.
void TstWhichAlbum::stopsAtTwelve()
{
    const QVariantMap answer = ask(u"@1/Asked"_s, u"  Zebra Crossing  "_s);
    QCOMPARE(answer.value(u"query"_s).toString(), u"Zebra Crossing"_s);
    const QVariantList albums = answer.value(u"albums"_s).toList();
    QCOMPARE(albums.size(), 12);
    // Brought by the text though nothing of it fits.
    bool zebra = false;
    for (const QVariant &a : albums)
        zebra = zebra || a.toMap().value(u"title"_s).toString().startsWith(u"Zebra"_s);
    QVERIFY(zebra);
}

void TstWhichAlbum::foldersWithoutUsableLengths_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<int>>("secs");
    QTest::newRow("one track") << QStringList{u"A"_s} << QList<int>{200};
    QTest::newRow("an unknown length") << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s} << QList<int>{200, 250, 0, 350};
}

void TstWhichAlbum::foldersWithoutUsableLengths()
{
    QFETCH(QStringList, titles);
    QFETCH(QList<int>, secs);
    // The data tag names the folder, so the two rows add different records to the shared library.
    const QString dir = u"@1/Unusable %1"_s.arg(QString::fromLatin1(QTest::currentDataTag()));
    // Empty artist and title give an empty query, and release id 0 gives no guess.
    namesfix::record(dir, QString(), QString(), titles, secs, 0);
    const QVariantMap answer = ask(dir);
    QCOMPARE(answer.value(u"query"_s).toString(), QString());
    QVERIFY(!answer.contains(u"guess"_s));
    // Nothing by lengths and nothing by an empty text.
    QVERIFY(answer.value(u"albums"_s).toList().isEmpty());
    // Asked by name, every gap against it is -1.
    const QVariantMap x = albumOf(ask(dir, u"Xanadu Suite"_s), albumX);
    QVERIFY(!x.isEmpty());
    for (const QVariant &e : x.value(u"editions"_s).toList())
        QCOMPARE(e.toMap().value(u"worst"_s).toInt(), -1);
    QCOMPARE(x.value(u"best"_s).toInt(), -1);
}

void TstWhichAlbum::listenersTextIsWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quote") << u"Xanadu \"Suite"_s;
    QTest::newRow("star") << u"Xanadu*"_s;
    QTest::newRow("near") << u"NEAR(Xanadu Suite)"_s;
    QTest::newRow("and") << u"Xanadu AND"_s;
    QTest::newRow("only operators") << u"\" * AND OR NOT ( )"_s;
}

void TstWhichAlbum::listenersTextIsWords()
{
    QFETCH(QString, text);
    // Any warning fails the test, so text-search syntax in the listener's text must be read as
    // plain words instead of raising an error.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    const QVariantMap answer = ask(u"@1/Asked"_s, text);
    QCOMPARE(answer.value(u"query"_s).toString(), text.trimmed());
    QVERIFY(answer.contains(u"albums"_s));
}

// Tests run in the order declared and this one is last, so installing the names work here changes
// no other test.
void TstWhichAlbum::throughTheLibrary()
{
    // Without the names work installed the answer is empty; with it, the same as the function's.
    QVERIFY(m_lib->whichAlbumCompute(u"@1/Asked"_s, {}, store::testDb(), m_matcher.get()).isEmpty());
    quenlet::librarian::install(*m_lib);
    QCOMPARE(m_lib->whichAlbumCompute(u"@1/Asked"_s, {}, store::testDb(), m_matcher.get()), ask(u"@1/Asked"_s));
}

QTEST_MAIN(TstWhichAlbum)
#include "tst_whichalbum.moc"
