// Credits of several artists: how a credit splits (featuring forms, ampersands, slashes, lists, a
// lead name), the name cleaning, and album_artist kept equal to the split on a real library, written
// only when it changes and left as it was when the write fails; the album-artists step's report, and
// its run at launch on the tidying thread.

#include "tests/librarian/genresfixture.h"
#include "librarian/artistcredits.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
namespace artists = quenlet::artists;

namespace {

// Renders pieces as "name=key" joined by "|", e.g. "Anna=anna|Bob=bob"; no pieces give an empty
// string, which the data rows use for a credit left whole.
QString joined(const QList<artists::Piece> &pieces)
{
    QStringList out;
    for (const artists::Piece &p : pieces)
        out << p.name + u'=' + p.key;
    return out.join(u'|');
}

// Every message text seen since the last clear.
QStringList seen;
// The "[artists]" lines written off the GUI thread.
QStringList seenOffGui;
QtMessageHandler previousHandler = nullptr;
// Records each message, noting "[artists]" lines from any thread other than the application's,
// then passes it on to the previous handler so the output still appears.
void catchMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    seen << text;
    if (text.startsWith(u"[artists]"_s) && QThread::currentThread() != QCoreApplication::instance()->thread())
        seenOffGui << text;
    previousHandler(type, context, text);
}

} // namespace

class TstArtistCredits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void cleanName_data();
    void cleanName();
    void split_data();
    void split();
    void rebuildWritesOnlyOnAChange();
    void aFailedInsertLeavesTheTable();
    void stepReportsAChangeOnce();
    void launchRunWaitsForTheFilingWork();
    void closingBeforeTheFilingWorkRunsNothing();

private:
    store::Home m_home;
    // Held by pointer so cleanup can destroy the library before the test database closes.
    std::unique_ptr<Library> m_lib;
};

void TstArtistCredits::initTestCase()
{
    previousHandler = qInstallMessageHandler(catchMessages);
}

void TstArtistCredits::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

// Each test gets a fresh library with the librarian installed. The message lists are cleared so
// counts only see this test's lines.
void TstArtistCredits::init()
{
    store::prepareLibrary(m_home.music());
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
    seen.clear();
    seenOffGui.clear();
}

void TstArtistCredits::cleanup()
{
    // The library goes first, while the database it uses is still open.
    m_lib.reset();
    store::closeTestDb();
}

void TstArtistCredits::cleanName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clean");
    // Blanks are trimmed and dangling brackets or dashes at the ends dropped, while inner brackets
    // stay; text of only punctuation gives a null string.
    QTest::newRow("blanks") << u"  Anna  "_s << u"Anna"_s;
    QTest::newRow("main run before a bracket") << u"Anna ("_s << u"Anna"_s;
    QTest::newRow("featured run before a closing bracket") << u"Bob )"_s << u"Bob"_s;
    QTest::newRow("dangling dash and bracket") << u"Carl - ["_s << u"Carl"_s;
    QTest::newRow("closing square bracket") << u"Dora]"_s << u"Dora"_s;
    QTest::newRow("inner brackets stay") << u"Eve (live) x"_s << u"Eve (live) x"_s;
    QTest::newRow("nothing left") << u" ( "_s << QString();
}

void TstArtistCredits::cleanName()
{
    QFETCH(QString, text);
    QFETCH(QString, clean);
    QCOMPARE(artists::cleanName(text), clean);
}

void TstArtistCredits::split_data()
{
    QTest::addColumn<QString>("credit");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QString>("leadName");
    QTest::addColumn<QString>("leadKey");
    QTest::addColumn<QString>("pieces");
    // known holds the keys of artists standing alone elsewhere; split asks about them through the
    // isKnown predicate.
    const QStringList both{u"anna"_s, u"bob"_s};
    const QStringList none;
    QTest::newRow("feat. with neither known") << u"Anna feat. Bob"_s << none << QString() << QString()
                                              << u"Anna=anna|Bob=bob"_s;
    QTest::newRow("lower-case bare feat") << u"Anna feat Bob"_s << none << QString() << QString()
                                          << u"Anna=anna|Bob=bob"_s;
    // An empty pieces column means split answers no pieces: the credit is not divided.
    QTest::newRow("capital bare Feat is a name") << u"Anna Feat Bob"_s << none << QString() << QString() << QString();
    QTest::newRow("FEAT. in any case") << u"Anna FEAT. Bob"_s << none << QString() << QString()
                                       << u"Anna=anna|Bob=bob"_s;
    QTest::newRow("ft. and featuring") << u"Anna featuring Bob"_s << none << QString() << QString()
                                       << u"Anna=anna|Bob=bob"_s;
    QTest::newRow("feat inside a word") << u"Featherstone"_s << none << QString() << QString() << QString();
    QTest::newRow("bracketed feat.") << u"Anna (feat. Bob)"_s << none << QString() << QString()
                                     << u"Anna=anna|Bob=bob"_s;
    // An ampersand splits only when both parts are known alone; the next row, with only "anna"
    // known, keeps the credit whole.
    QTest::newRow("ampersand both alone elsewhere") << u"Anna & Bob"_s << both << QString() << QString()
                                                    << u"Anna=anna|Bob=bob"_s;
    QTest::newRow("ampersand one never alone") << u"Anna & Bob"_s << QStringList{u"anna"_s} << QString() << QString()
                                               << QString();
    QTest::newRow("slash of unknown names") << u"AC/DC"_s << none << QString() << QString() << QString();
    QTest::newRow("part with and") << u"Simon and Garfunkel / Anna"_s << QStringList{u"anna"_s, u"simon and garfunkel"_s}
                                   << QString() << QString() << QString();
    // The featured part "Bob & Carl" splits only when both names are known; with just "bob" known
    // it stays one piece, keyed "bob carl".
    QTest::newRow("featured duo splits when known") << u"Anna ft. Bob & Carl"_s
                                                    << QStringList{u"bob"_s, u"carl"_s} << QString() << QString()
                                                    << u"Anna=anna|Bob=bob|Carl=carl"_s;
    QTest::newRow("featured duo stays whole") << u"Anna ft. Bob & Carl"_s << QStringList{u"bob"_s} << QString()
                                              << QString() << u"Anna=anna|Bob & Carl=bob carl"_s;
    QTest::newRow("list keeps known only") << u"Anna; Bob; Carl"_s << QStringList{u"bob"_s} << QString() << QString()
                                           << u"Anna=anna|Bob=bob"_s;
    QTest::newRow("list with feat") << u"Anna; Dora feat. Bob"_s << QStringList{u"bob"_s, u"dora"_s} << QString()
                                    << QString() << u"Anna=anna|Dora=dora|Bob=bob"_s;
    // A lead name takes the place of the first piece: "Anna" becomes "Ana Field" with the given
    // key.
    QTest::newRow("list lead names the first") << u"Anna; Bob"_s << QStringList{u"bob"_s} << u"Ana Field"_s
                                               << u"ana field"_s << u"Ana Field=ana field|Bob=bob"_s;
    // A list that names the same artist twice, or holds "[unknown]" or an empty first entry, is
    // left whole.
    QTest::newRow("list repeating its lead") << u"Anna; anna"_s << QStringList{u"anna"_s} << QString() << QString()
                                             << QString();
    QTest::newRow("list of unknown") << u"[unknown]; Bob"_s << QStringList{u"bob"_s} << QString() << QString()
                                     << QString();
    QTest::newRow("list with an empty first") << u"; Bob"_s << QStringList{u"bob"_s} << QString() << QString()
                                              << QString();
    QTest::newRow("lead replaces a single main piece") << u"Anna feat. Bob"_s << none << u"Anna Field"_s
                                                       << u"anna field"_s << u"Anna Field=anna field|Bob=bob"_s;
    QTest::newRow("same artist twice") << u"Anna feat. ANNA"_s << none << QString() << QString() << QString();
}

void TstArtistCredits::split()
{
    QFETCH(QString, credit);
    QFETCH(QStringList, known);
    QFETCH(QString, leadName);
    QFETCH(QString, leadKey);
    QFETCH(QString, pieces);
    const auto isKnown = [&known](const QString &key) { return known.contains(key); };
    // The third argument is empty, and the lead pair is two empty strings in the rows without a
    // lead.
    QCOMPARE(joined(artists::split(credit, isKnown, {}, {leadName, leadKey})), pieces);
}

// Of five records only "@1/ab" and "@1/af" become two-artist albums, so count is 2 and the table
// holds four rows.
void TstArtistCredits::rebuildWritesOnlyOnAChange()
{
    QSqlDatabase db = store::testDb();
    genrefix::record(u"@1/a"_s, u"Anna Field"_s, u"Jazz"_s);
    genrefix::record(u"@1/b"_s, u"Bob Stone"_s, u"Jazz"_s);
    genrefix::record(u"@1/ab"_s, u"Anna Field & Bob Stone"_s, u"Jazz"_s);
    genrefix::record(u"@1/af"_s, u"Anna Field feat. Carl Moss"_s, u"Jazz"_s);
    // Bob stands alone on no record here: the duo's own name.
    genrefix::record(u"@1/d"_s, u"Dora & Bob Lane"_s, u"Jazz"_s);

    bool changed = false;
    int count = -1;
    // rebuild answers true on success and fills changed and count.
    QVERIFY(artists::rebuild(db, &changed, &count));
    QVERIFY(changed);
    QCOMPARE(count, 2);
    const QStringList rows{u"@1/ab|anna field|Anna Field"_s, u"@1/ab|bob stone|Bob Stone"_s,
                           u"@1/af|anna field|Anna Field"_s, u"@1/af|carl moss|Carl Moss"_s};
    const QString sql = u"SELECT dir||'|'||akey||'|'||name FROM album_artist ORDER BY dir, akey"_s;
    QCOMPARE(column(db, sql), rows);

    // Nothing changed: no write (a trigger would notice one).
    QCOMPARE(run(db, u"CREATE TEMP TABLE writes(n)"_s), QString());
    // The trigger adds a row to writes on every delete from album_artist; an unchanged second
    // rebuild must leave writes empty.
    QCOMPARE(run(db, u"CREATE TEMP TRIGGER aa_w AFTER DELETE ON main.album_artist BEGIN INSERT INTO writes VALUES(1); "
                     "END"_s),
             QString());
    QVERIFY(artists::rebuild(db, &changed, &count));
    QVERIFY(!changed);
    QCOMPARE(count, 2);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM writes"_s).toInt(), 0);
    // Dropped so the rebuild below may delete rows.
    QCOMPARE(run(db, u"DROP TRIGGER temp.aa_w"_s), QString());

    // The two-artist records go (their rows with them); a row left from before still goes, and
    // emptying the table is a change.
    QCOMPARE(run(db, u"DELETE FROM albums WHERE dir IN ('@1/ab','@1/af')"_s), QString());
    // A row for a folder with no album; rebuild removes it along with the deleted records' rows.
    QCOMPARE(run(db, u"INSERT INTO album_artist(dir,akey,name) VALUES('@1/old','old','Old')"_s), QString());
    QVERIFY(artists::rebuild(db, &changed, &count));
    QVERIFY(changed);
    QCOMPARE(count, 0);
    QCOMPARE(column(db, sql), QStringList());
}

// The trigger refuses only the "gus hale" row. The failed rebuild reports no change and leaves
// "@1/af"'s two rows as they were, without adding any of "@1/ag"'s rows.
void TstArtistCredits::aFailedInsertLeavesTheTable()
{
    QSqlDatabase db = store::testDb();
    genrefix::record(u"@1/af"_s, u"Anna Field feat. Carl Moss"_s, u"Jazz"_s);
    bool changed = false;
    int count = 0;
    QVERIFY(artists::rebuild(db, &changed, &count));
    genrefix::record(u"@1/ag"_s, u"Anna Field feat. Gus Hale"_s, u"Jazz"_s);
    QCOMPARE(run(db, u"CREATE TEMP TRIGGER aa_fail BEFORE INSERT ON main.album_artist WHEN NEW.akey='gus hale' BEGIN "
                     "SELECT RAISE(ABORT, 'refused'); END"_s),
             QString());
    QVERIFY(!artists::rebuild(db, &changed, &count));
    QVERIFY(!changed);
    QCOMPARE(column(db, u"SELECT dir||'|'||akey FROM album_artist ORDER BY akey"_s),
             (QStringList{u"@1/af|anna field"_s, u"@1/af|carl moss"_s}));
    // The failure is logged with the "[db] album_artist: insert failed: " prefix.
    QVERIFY(seen.join(u'\n').contains(u"[db] album_artist: insert failed: "_s));
}

void TstArtistCredits::stepReportsAChangeOnce()
{
    QSqlDatabase db = store::testDb();
    genrefix::record(u"@1/af"_s, u"Anna Field feat. Carl Moss"_s, u"Jazz"_s);
    // The spies are attached before the step so its signals are counted.
    QSignalSpy ticks(m_lib.get(), &Library::markTickChanged);
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    const int before = m_lib->markTick();
    m_lib->stepAlbumArtists(db);
    // QTRY waits in case the signal arrives through the event loop.
    QTRY_COMPARE(ticks.count(), 1);
    QCOMPARE(shelves.count(), 1);
    QCOMPARE(m_lib->markTick(), before + 1);
    // The report gives the album count and elapsed milliseconds, separated by an em dash.
    const QRegularExpression line(u"^\\[artists\\] 1 albums now stand under two artists \\(feat\\. / &\\) — \\d+ ms$"_s);
    QCOMPARE(seen.filter(line).size(), 1);

    // Unchanged: no line, no signal.
    seen.clear();
    m_lib->stepAlbumArtists(db);
    // Lets any queued signal arrive before checking that none came.
    QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 1);
    QVERIFY(seen.filter(u"[artists]"_s).isEmpty());

    // A failure is told and changes nothing.
    QCOMPARE(run(db, u"INSERT INTO album_artist(dir,akey,name) VALUES('@1/old','old','Old')"_s), QString());
    QCOMPARE(run(db, u"CREATE TEMP TRIGGER aa_nodel BEFORE DELETE ON main.album_artist BEGIN SELECT RAISE(ABORT, "
                     "'refused'); END"_s),
             QString());
    m_lib->stepAlbumArtists(db);
    QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(seen.filter(u"[artists] the albums by two artists could not be written — tried again next pass"_s).size(),
             1);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM album_artist"_s).toInt(), 3);
}

void TstArtistCredits::launchRunWaitsForTheFilingWork()
{
    // The library is destroyed and the database closed so a new Library opens the store itself, as
    // at launch.
    m_lib.reset();
    genrefix::record(u"@1/af"_s, u"Anna Field feat. Carl Moss"_s, u"Jazz"_s);
    store::closeTestDb();
    seen.clear();
    seenOffGui.clear();
    // As start-up does it: the tidying thread starts inside the constructor, the work comes after.
    Library::setFilingWorkFollows(true);
    m_lib = std::make_unique<Library>();
    const int before = m_lib->markTick();
    QSignalSpy ticks(m_lib.get(), &Library::markTickChanged);
    quenlet::librarian::install(*m_lib);
    Library::setFilingWorkFollows(false);
    // Allows up to 20 s for the tidying thread to finish its launch run.
    QTRY_VERIFY_WITH_TIMEOUT(!m_lib->tidyingThreadRunning(), 20000);
    QTRY_COMPARE(ticks.count(), 1);
    QCOMPARE(m_lib->markTick(), before + 1);
    const QRegularExpression line(u"^\\[artists\\] 1 albums now stand under two artists \\(feat\\. / &\\) — \\d+ ms$"_s);
    QCOMPARE(seen.filter(line).size(), 1);
    // The line must also appear in seenOffGui, proving it was written off the GUI thread.
    QCOMPARE(seenOffGui.filter(line).size(), 1);
    QCOMPARE(column(store::testDb(), u"SELECT akey FROM album_artist ORDER BY akey"_s),
             (QStringList{u"anna field"_s, u"carl moss"_s}));
}

// install is never called, so the launch run has no work when the library is destroyed.
void TstArtistCredits::closingBeforeTheFilingWorkRunsNothing()
{
    m_lib.reset();
    genrefix::record(u"@1/af"_s, u"Anna Field feat. Carl Moss"_s, u"Jazz"_s);
    store::closeTestDb();
    seen.clear();
    Library::setFilingWorkFollows(true);
    auto lib = std::make_unique<Library>();
    Library::setFilingWorkFollows(false);
    // Closed before any work came: the waiting launch run gives up at once and writes nothing.
    QElapsedTimer closing;
    closing.start();
    lib.reset();
    // The 20 s bound shows closing did not wait for the launch run's time limit.
    QVERIFY2(closing.elapsed() < 20000, "closing waited for the launch run's time limit");
    QVERIFY(seen.filter(u"[artists]"_s).isEmpty());
    // The table stays empty: nothing was written.
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM album_artist"_s).toInt(), 0);
}

QTEST_GUILESS_MAIN(TstArtistCredits)
#include "tst_artistcredits.moc"
