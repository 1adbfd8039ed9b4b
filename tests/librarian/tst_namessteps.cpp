// The names and spellings steps on a real library and the generator's album database with a few
// releases added: what gets named or respelled, what is never touched, the rows kept for the
// switch, failures that roll a batch back, and batches that let the window's writes in between.

#include "tests/librarian/namesfixture.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/names.h"
#include "library/db.h"
#include "library/library.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using fixture::column;
using fixture::run;
using fixture::value;
using namesfix::overrideRows;
using namesfix::trackTitles;
using namespace Qt::Literals::StringLiterals;

namespace {

// Release ids are consecutive from firstId, so each constant is one more than the one before.
constexpr int releaseA = namesfix::firstId;      // "Real Artist" - "Real Title", 3 tracks
// releaseTen gives this id as its second field, which ties the two releases together for
// titlesFromASiblingRelease.
constexpr int releaseTwelve = namesfix::firstId + 1; // 12 tracks, album shared with releaseTen
constexpr int releaseTen = namesfix::firstId + 2;
constexpr int releaseLone = namesfix::firstId + 3;   // 12 tracks, no sibling
constexpr int releaseUmlaut = namesfix::firstId + 4; // "Motörhead"
constexpr int releaseCyr = namesfix::firstId + 5;    // Cyrillic artist
constexpr int releaseLong = namesfix::firstId + 6;   // a 60-character title
constexpr int releaseBox = namesfix::firstId + 7;    // three discs of 3 tracks

// Lengths and titles of releaseA; most records below reuse them so they line up with it track by
// track.
const QList<int> secsA{200, 260, 320};
const QStringList titlesA{u"Opening"_s, u"Middle"_s, u"Closing"_s};

// Returns the placeholder titles "Track 1" to "Track n"; numbered(3) gives Track 1, Track 2, Track
// 3, and n of 0 or less gives an empty list.
QStringList numbered(int n)
{
    QStringList t;
    for (int i = 1; i <= n; ++i)
        t << u"Track %1"_s.arg(i);
    return t;
}

// Lengths 23 s apart from base: lengths(3) gives 150, 173, 196, so every track in a list has a
// different length.
QList<int> lengths(int n, int base = 150)
{
    QList<int> s;
    for (int i = 0; i < n; ++i)
        s << base + 23 * i;
    return s;
}

} // namespace

// Each test slot gets a fresh home, album database and library from init; cleanup tears them down
// again.
class TstNamesSteps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    // Names.
    void placeholdersNamedWithWas();
    void swappedTracksLeftUnnamed();
    void folderNameTitle_data();
    void folderNameTitle();
    void listenerRowsNeverTouched();
    void titlesFromASiblingRelease_data();
    void titlesFromASiblingRelease();
    void failedWriteRollsTheBatchBack();
    void onlyTheGivenFolders();
    void releaseMissingOnlyMarksTheRecord();
    void switchedOffRowShowsAgain();
    // Spellings.
    void spellings_data();
    void spellings();
    void spellingsWaitForNames();
    void spellingKeepsTheFirstWas();
    void emptyVerdictReidentified();
    // Batches.
    void windowWritesBetweenBatches();
    void laterBatchFailureKeepsEarlierBatches();

private:
    // An empty list hands stepNames no folders; onlyTheGivenFolders checks that a non-empty list
    // keeps the step to those folders.
    void names(const QStringList &dirs = {});
    void spell(const QStringList &dirs = {});
    qint64 namesAt(const QString &dir) const;
    // Members are reset in cleanup, roughly in the reverse order of creation.
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<namesfix::AlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    // Made on the first names() or spell() call and then reused by both for the rest of that test.
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

// Builds eight releases in the album database before the library is opened with the librarian
// installed.
void TstNamesSteps::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_mb = std::make_unique<namesfix::AlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    using R = namesfix::AlbumDb::Release;
    R a{releaseA, 0, u"Real Artist"_s, u"Real Title"_s, titlesA, secsA};
    QVERIFY(m_mb->add(a));
    R twelve{releaseTwelve, 0, u"Big Band"_s, u"Long Player"_s, numbered(12).replaceInStrings(u"Track"_s, u"Song"_s),
             lengths(12)};
    // Only releaseTwelve is given a date.
    twelve.date = u"2001-01-01"_s;
    QVERIFY(m_mb->add(twelve));
    // The ten-track release carries releaseTwelve as its second field, with the same artist and
    // album name as the twelve-track one.
    R ten{releaseTen, releaseTwelve, u"Big Band"_s, u"Long Player"_s,
          QStringList{u"Ten One"_s, u"Ten Two"_s, u"Ten Three"_s, u"Ten Four"_s, u"Ten Five"_s, u"Ten Six"_s,
                      u"Ten Seven"_s, u"Ten Eight"_s, u"Ten Nine"_s, u"Ten Ten"_s},
          lengths(10)};
    QVERIFY(m_mb->add(ten));
    QVERIFY(m_mb->add(R{releaseLone, 0, u"Lone"_s, u"Lone Player"_s, numbered(12).replaceInStrings(u"Track"_s, u"Tune"_s),
                        lengths(12)}));
    QVERIFY(m_mb->add(R{releaseUmlaut, 0, u"Motörhead"_s, u"Ace of Spades"_s,
                        QStringList{u"Ace of Spades"_s, u"Love Me Like a Reptile"_s, u"Shoot You in the Back"_s},
                        secsA}));
    QVERIFY(m_mb->add(R{releaseCyr, 0, u"Кино"_s, u"Группа крови"_s, titlesA, secsA}));
    QVERIFY(m_mb->add(R{releaseLong, 0, u"Long Names"_s,
                        u"An Extraordinarily Long Title For A Rather Ordinary Record!"_s,
                        QStringList{u"A Title Far Longer Than The One On The Disc Itself Ever Was"_s, u"Two"_s,
                                    u"Three"_s},
                        secsA}));
    // Nine titles Box 1 to Box 9, split by the last field into three discs of 3 tracks.
    QVERIFY(m_mb->add(R{releaseBox, 0, u"Box Artist"_s, u"The Box"_s, numbered(9).replaceInStrings(u"Track"_s, u"Box"_s),
                        lengths(9), u"3,3,3"_s}));
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
}

// The batch-gap hook is cleared first so that a hook set by windowWritesBetweenBatches does not
// reach later tests.
void TstNamesSteps::cleanup()
{
    quenlet::librarian::setNamesBatchGapForTest({});
    // The matcher and library are released before the test database is closed, and the album
    // database and home go last.
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

// A failing QVERIFY inside this helper only returns from the helper; the calling test then goes on
// to its own checks.
void TstNamesSteps::names(const QStringList &dirs)
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    QVERIFY(m_matcher->isOpen());
    m_lib->stepNames(store::testDb(), *m_matcher, dirs);
}

void TstNamesSteps::spell(const QStringList &dirs)
{
    // No scripts told: only Latin spellings are accepted (the pass tells the matcher Greek and
    // Cyrillic besides those of the library).
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    QVERIFY(m_matcher->isOpen());
    m_lib->stepSpellings(store::testDb(), *m_matcher, dirs);
}

// A NULL stamp reads as 0, so the checks use 0 for "not looked at" and > 0 for "looked at".
qint64 TstNamesSteps::namesAt(const QString &dir) const
{
    return value(store::testDb(), u"SELECT coalesce(names_at,0) FROM enrich_album WHERE dir=?"_s, {dir}).toLongLong();
}

// Placeholder names are replaced, and the override rows keep what the disc said before.
void TstNamesSteps::placeholdersNamedWithWas()
{
    const QString dir = u"@1/Music/Unknown"_s;
    namesfix::record(dir, u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, releaseA);
    QSignalSpy shelves(m_lib.get(), &Library::shelvesChanged);
    names();

    QCOMPARE(value(store::testDb(), u"SELECT title||' / '||artist FROM albums WHERE dir=?"_s, {dir}).toString(),
             u"Real Title / Real Artist"_s);
    QCOMPARE(trackTitles(dir), titlesA);
    // Rows read as index|title|source|was: index -1 is the album row, whose was holds the old
    // artist and title as JSON, and each track row holds its old title.
    QCOMPARE(overrideRows(dir),
             (QStringList{u"-1|Real Title|mb|{\"artist\":\"Unknown Artist\",\"title\":\"Unknown Album\"}"_s,
                          u"0|Opening|mb|Track 1"_s, u"1|Middle|mb|Track 2"_s, u"2|Closing|mb|Track 3"_s}));
    QVERIFY(namesAt(dir) > 0);
    // State 1 is the suggestion shown; switchedOffRowShowsAgain gets 2 after the record is
    // switched off.
    QCOMPARE(m_lib->suggestedNamesState(dir), 1);
    // The log entry and the shelvesChanged signal may arrive after names() has returned, hence the
    // waiting checks.
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().join(u'\n').contains(u"Named 1 records that said nothing: 1 titles, 1 artists, 3 track names"_s),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(!shelves.isEmpty(), 10000);
    // The search finds the record by its new names.
    QVERIFY(value(store::testDb(), u"SELECT search FROM albums WHERE dir=?"_s, {dir}).toString().contains(u"real"_s));

    // Looked at once per identification: a second run writes nothing.
    run(store::testDb(), u"UPDATE albums SET title='Unknown Album' WHERE dir=?"_s, {dir});
    // names_at is already set, so the record is not due and the hand-restored placeholder title
    // stays.
    names();
    QCOMPARE(value(store::testDb(), u"SELECT title FROM albums WHERE dir=?"_s, {dir}).toString(), u"Unknown Album"_s);
}

// The lengths are 260, 200, 320 against the release's 200, 260, 320, so only the third track lines
// up by length.
void TstNamesSteps::swappedTracksLeftUnnamed()
{
    const QString dir = u"@1/Music/Swapped"_s;
    namesfix::record(dir, u"Real Artist"_s, u"Real Title"_s, numbered(3), {secsA[1], secsA[0], secsA[2]}, releaseA);
    names();
    // The two swapped tracks are other songs at their places; the third is where it belongs.
    QCOMPARE(trackTitles(dir), (QStringList{u"Track 1"_s, u"Track 2"_s, u"Closing"_s}));
    // Only the track that was renamed gets an override row; the two unmatched placeholders get
    // none.
    QCOMPARE(overrideRows(dir), QStringList{u"2|Closing|mb|Track 3"_s});
    QVERIFY(namesAt(dir) > 0);
}

// Whether the listener chose releaseA for the folder decides whether a title equal to the folder
// name is replaced.
void TstNamesSteps::folderNameTitle_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("title");
    QTest::newRow("chosen release") << true << u"Real Title"_s;
    QTest::newRow("not chosen") << false << u"Folder Title"_s;
}

void TstNamesSteps::folderNameTitle()
{
    QFETCH(bool, chosen);
    QFETCH(QString, title);
    const QString dir = u"@1/Folder Title"_s;
    // The folder is created on disk, so the album title "Folder Title" really is the folder's
    // name.
    QVERIFY(QDir().mkpath(m_home->music() + u"/Folder Title"_s));
    namesfix::record(dir, u"Real Artist"_s, u"Folder Title"_s, titlesA, secsA, releaseA);
    // run gives an empty string when the statement succeeds.
    if (chosen)
        QCOMPARE(run(store::testDb(), u"INSERT INTO listener_version(dir,chosen_mbid) VALUES(?,?)"_s,
                     {dir, libfix::mbid(releaseA)}),
                 QString());
    // Without a chosen release the title that repeats the folder name is left as it is.
    names();
    QCOMPARE(value(store::testDb(), u"SELECT title FROM albums WHERE dir=?"_s, {dir}).toString(), title);
}

// Rows with a NULL source are the listener's own; the step leaves them, and the album names they
// hold, as they are.
void TstNamesSteps::listenerRowsNeverTouched()
{
    const QString dir = u"@1/Music/Corrected"_s;
    namesfix::record(dir, u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, releaseA);
    QCOMPARE(run(store::testDb(),
                 u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source) VALUES "
                 "(?,-1,'Unknown Album','Unknown Artist','',1,NULL),(?,1,'Track 2','','',1,NULL)"_s,
                 {dir, dir}),
             QString());
    names();
    QCOMPARE(value(store::testDb(), u"SELECT title||' / '||artist FROM albums WHERE dir=?"_s, {dir}).toString(),
             u"Unknown Album / Unknown Artist"_s);
    // Track 1 keeps the listener's "Track 2", while tracks 0 and 2, which have no listener row,
    // are named with source mb.
    QCOMPARE(trackTitles(dir), (QStringList{u"Opening"_s, u"Track 2"_s, u"Closing"_s}));
    QCOMPARE(overrideRows(dir), (QStringList{u"-1|Unknown Album|NULL|"_s, u"0|Opening|mb|Track 1"_s,
                                             u"1|Track 2|NULL|"_s, u"2|Closing|mb|Track 3"_s}));
}

// The record has ten tracks of lengths(10), identified as a twelve-track release.
void TstNamesSteps::titlesFromASiblingRelease_data()
{
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("first");
    QTest::newRow("a sibling with ten tracks") << releaseTwelve << u"Ten One"_s;
    QTest::newRow("no sibling") << releaseLone << u"Track 1"_s;
}

// With releaseTwelve the ten titles come from the tied ten-track release; releaseLone has nothing
// with ten tracks, so "Track 1" stays, but the record is stamped either way.
void TstNamesSteps::titlesFromASiblingRelease()
{
    QFETCH(int, release);
    QFETCH(QString, first);
    const QString dir = u"@1/Music/Ten"_s;
    namesfix::record(dir, u"Big Band"_s, u"Long Player"_s, numbered(10), lengths(10), release);
    names();
    QCOMPARE(trackTitles(dir).value(0), first);
    QVERIFY(namesAt(dir) > 0);
}

// A failed write in one folder undoes the names of every record in the same batch.
void TstNamesSteps::failedWriteRollsTheBatchBack()
{
    QStringList dirs;
    for (int i = 1; i <= 4; ++i) {
        dirs << u"@1/Music/R%1"_s.arg(i);
        namesfix::record(dirs.last(), u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, releaseA);
    }
    // The trigger aborts any update of tracklist for R3 only, so R1, R2 and R4 could have been
    // written on their own.
    QCOMPARE(run(store::testDb(),
                 u"CREATE TRIGGER refuse AFTER UPDATE OF tracklist ON albums WHEN NEW.dir='@1/Music/R3' "
                 "BEGIN SELECT RAISE(ABORT,'refused'); END"_s),
             QString());
    // Both warnings must be logged by the step for the test to pass.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"stepNames: upTracks"_s));
    QTest::ignoreMessage(QtWarningMsg, "[stepNames] the last batch was NOT saved — rolled back; asked again next pass");
    names();
    for (const QString &dir : dirs) {
        // All four are unstamped, with no overrides and their placeholders, so they are all due
        // again on the next run.
        QCOMPARE(namesAt(dir), 0);
        QVERIFY(overrideRows(dir).isEmpty());
        QCOMPARE(trackTitles(dir), numbered(3));
    }
    // Pending events are handled before checking that no "Named" line reached the log.
    QCoreApplication::processEvents();
    QVERIFY(!m_lib->organiseLog().join(u'\n').contains(u"Named"_s));

    // Once the write can be made, the next run names them all.
    run(store::testDb(), u"DROP TRIGGER refuse"_s);
    // Their stamps are still NULL, so this run takes all four again.
    names();
    for (const QString &dir : dirs)
        QCOMPARE(trackTitles(dir), titlesA);
}

// A folder with no record in the list is passed over, and a record that is not listed is neither
// renamed nor stamped.
void TstNamesSteps::onlyTheGivenFolders()
{
    namesfix::record(u"@1/Music/Given"_s, u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, releaseA);
    namesfix::record(u"@1/Music/Other"_s, u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, releaseA);
    names({u"@1/Music/Given"_s, u"@1/Music/Missing"_s});
    QCOMPARE(trackTitles(u"@1/Music/Given"_s), titlesA);
    QCOMPARE(trackTitles(u"@1/Music/Other"_s), numbered(3));
    QCOMPARE(namesAt(u"@1/Music/Other"_s), 0);
}

// firstId + 99 is not in the album database: both steps stamp the record and write no names or
// overrides.
void TstNamesSteps::releaseMissingOnlyMarksTheRecord()
{
    const QString dir = u"@1/Music/Gone"_s;
    namesfix::record(dir, u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, namesfix::firstId + 99);
    names();
    spell();
    QVERIFY(namesAt(dir) > 0);
    QVERIFY(value(store::testDb(), u"SELECT coalesce(spell_at,0) FROM enrich_album WHERE dir=?"_s, {dir}).toLongLong() > 0);
    QVERIFY(overrideRows(dir).isEmpty());
    QCOMPARE(trackTitles(dir), numbered(3));
}

// After the record is switched off, clearing names_at makes the names step show its suggestion
// again.
void TstNamesSteps::switchedOffRowShowsAgain()
{
    const QString dir = u"@1/Music/Again"_s;
    namesfix::record(dir, u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, releaseA);
    names();
    QVERIFY(m_lib->toggleSuggestedNames(dir));
    QCOMPARE(m_lib->suggestedNamesState(dir), 2);
    // Switching off brings back the disc's own title and sets the state to 2.
    QCOMPARE(value(store::testDb(), u"SELECT title FROM albums WHERE dir=?"_s, {dir}).toString(), u"Unknown Album"_s);
    // A new identification makes the record due again and its suggestion shows again.
    run(store::testDb(), u"UPDATE enrich_album SET names_at=NULL WHERE dir=?"_s, {dir});
    names();
    QCOMPARE(m_lib->suggestedNamesState(dir), 1);
    // The rerun sets the state back to 1 and the suggested title in place of the placeholder.
    QCOMPARE(value(store::testDb(), u"SELECT title FROM albums WHERE dir=?"_s, {dir}).toString(), u"Real Title"_s);
}

// Each row gives a release, the verdict stored with the identification, the disc's names and
// lengths, and what the names must be after one spellings run.
void TstNamesSteps::spellings_data()
{
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<QList<int>>("secs");
    QTest::addColumn<QString>("wantArtist");
    QTest::addColumn<QString>("wantTitle");
    QTest::addColumn<QStringList>("wantTracks");

    QTest::newRow("disc id, a missing diaeresis")
        << releaseUmlaut << u"disc id"_s << u"Motorhead"_s << u"Ace Of Spades"_s
        << QStringList{u"Ace of spades"_s, u"Love me like a reptile"_s, u"Shoot you in the back"_s} << secsA
        << u"Motörhead"_s << u"Ace of Spades"_s
        << QStringList{u"Ace of Spades"_s, u"Love Me Like a Reptile"_s, u"Shoot You in the Back"_s};
    // A weak verdict leaves the other album names and "Openin" alone, yet "1999 - Middle" still
    // becomes "Middle".
    QTest::newRow("a weak lengths verdict takes only the same name")
        << releaseA << u"same lengths, 3 tracks within 8 s"_s << u"Someone Else"_s << u"Another Record Entirely"_s
        << QStringList{u"Openin"_s, u"1999 - Middle"_s, u"Closing"_s} << secsA << u"Someone Else"_s
        << u"Another Record Entirely"_s << QStringList{u"Openin"_s, u"Middle"_s, u"Closing"_s};
    // A barcode verdict takes the release's names for artist, title and every track, even "Other
    // Song".
    QTest::newRow("a strong verdict takes another spelling")
        << releaseA << u"barcode"_s << u"Someone Else"_s << u"Real Titel"_s
        << QStringList{u"Other Song"_s, u"Midle"_s, u"Closing"_s} << secsA << u"Real Artist"_s << u"Real Title"_s
        << QStringList{u"Opening"_s, u"Middle"_s, u"Closing"_s};
    // The lengths 200, 201, 202 are all alike, so this verdict, unlike the row above it, changes
    // nothing.
    QTest::newRow("lengths all alike are not strong")
        << releaseA << u"same lengths, 3 tracks within 1 s"_s << u"Real Artist"_s << u"Real Titel"_s
        << QStringList{u"Other Song"_s, u"Midle"_s, u"Closing"_s} << QList<int>{200, 201, 202} << u"Real Artist"_s
        << u"Real Titel"_s << QStringList{u"Other Song"_s, u"Midle"_s, u"Closing"_s};
    QTest::newRow("an untrusted verdict")
        << releaseA << u"title and artist"_s << u"Real Artist"_s << u"Real Titel"_s
        << QStringList{u"Other Song"_s, u"Midle"_s, u"Closing"_s} << secsA << u"Real Artist"_s << u"Real Titel"_s
        << QStringList{u"Other Song"_s, u"Midle"_s, u"Closing"_s};
    // spell() tells the matcher no scripts, so the Cyrillic spellings are not taken and the Latin
    // names stay.
    QTest::newRow("a Cyrillic artist outside the scripts expected")
        << releaseCyr << u"disc id"_s << u"Kino"_s << u"Gruppa krovi"_s << titlesA << secsA << u"Kino"_s
        << u"Gruppa krovi"_s << titlesA;
    // The album keeps its short title while the track still takes the long name from the release.
    QTest::newRow("a 60-character title at album level only")
        << releaseLong << u"disc id"_s << u"Long Names"_s << u"A Short Record Title"_s
        << QStringList{u"A Short Track Name"_s, u"Two"_s, u"Three"_s} << secsA << u"Long Names"_s
        << u"A Short Record Title"_s
        << QStringList{u"A Title Far Longer Than The One On The Disc Itself Ever Was"_s, u"Two"_s, u"Three"_s};
    // Three tracks of lengths(3) fit no disc of the box, so neither album names nor track names
    // change.
    QTest::newRow("disc 2 of a box: album names stay, no track list fits")
        << releaseBox << u"disc id"_s << u"Box Artiste"_s << u"The Boxx"_s << numbered(3).replaceInStrings(u"Track"_s, u"Bux"_s)
        << lengths(3) << u"Box Artiste"_s << u"The Boxx"_s << numbered(3).replaceInStrings(u"Track"_s, u"Bux"_s);
    // Track names that are placeholders stay as they are, though the release's names are at hand.
    QTest::newRow("placeholders are left to the names step")
        << releaseA << u"disc id"_s << u"Real Artist"_s << u"Real Title"_s << numbered(3) << secsA << u"Real Artist"_s
        << u"Real Title"_s << numbered(3);
}

void TstNamesSteps::spellings()
{
    QFETCH(int, release);
    QFETCH(QString, verdict);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QStringList, tracks);
    QFETCH(QList<int>, secs);
    QFETCH(QString, wantArtist);
    QFETCH(QString, wantTitle);
    QFETCH(QStringList, wantTracks);
    const QString dir = u"@1/Music/Spelled"_s;
    // The record is saved with the given verdict, and names_at is set so that the spellings step
    // does not wait for names.
    namesfix::record(dir, artist, title, tracks, secs, release, verdict);
    run(store::testDb(), u"UPDATE enrich_album SET names_at=1 WHERE dir=?"_s, {dir});
    spell();
    QCOMPARE(value(store::testDb(), u"SELECT artist FROM albums WHERE dir=?"_s, {dir}).toString(), wantArtist);
    QCOMPARE(value(store::testDb(), u"SELECT title FROM albums WHERE dir=?"_s, {dir}).toString(), wantTitle);
    QCOMPARE(trackTitles(dir), wantTracks);
    // Each row stamps spell_at, whether or not a name was changed.
    QVERIFY(value(store::testDb(), u"SELECT coalesce(spell_at,0) FROM enrich_album WHERE dir=?"_s, {dir}).toLongLong() > 0);
    // The disc's own names are kept for the switch.
    if (wantArtist != artist) {
        const QString was = value(store::testDb(), u"SELECT was FROM overrides WHERE dir=? AND track_index=-1"_s, {dir})
                                .toString();
        QVERIFY2(was.contains(u"\"artist\":\"%1\""_s.arg(artist)), qPrintable(was));
        QVERIFY(m_lib->toggleSuggestedNames(dir));
        QCOMPARE(value(store::testDb(), u"SELECT artist FROM albums WHERE dir=?"_s, {dir}).toString(), artist);
    }
}

// With names_at still NULL the spellings step skips the record: no respelling and spell_at stays
// NULL.
void TstNamesSteps::spellingsWaitForNames()
{
    const QString dir = u"@1/Music/Waiting"_s;
    namesfix::record(dir, u"Motorhead"_s, u"Ace of Spades"_s, titlesA, secsA, releaseUmlaut);
    spell();
    QCOMPARE(value(store::testDb(), u"SELECT artist FROM albums WHERE dir=?"_s, {dir}).toString(), u"Motorhead"_s);
    QVERIFY(value(store::testDb(), u"SELECT spell_at FROM enrich_album WHERE dir=?"_s, {dir}).isNull());
}

// A respelled track keeps the first was it had, not the spelling it replaces.
void TstNamesSteps::spellingKeepsTheFirstWas()
{
    const QString dir = u"@1/Music/Kept"_s;
    namesfix::record(dir, u"Real Artist"_s, u"Real Title"_s, {u"Opning"_s, u"Midle"_s, u"Clsing"_s}, secsA, releaseA);
    run(store::testDb(), u"UPDATE enrich_album SET names_at=1 WHERE dir=?"_s, {dir});
    // Track 0 already shows a suggestion over the disc's "Opnin"; track 1 is the listener's own.
    QCOMPARE(run(store::testDb(),
                 u"INSERT INTO overrides(dir,track_index,title,updated_at,source,was) VALUES "
                 "(?,0,'Opning',1,'mb','Opnin'),(?,1,'Midle',1,NULL,NULL)"_s,
                 {dir, dir}),
             QString());
    spell();
    // Track 0 becomes "Opening" over the earlier suggestion, the listener's "Midle" on track 1
    // stays, and track 2 gets a new row.
    QCOMPARE(trackTitles(dir), (QStringList{u"Opening"_s, u"Midle"_s, u"Closing"_s}));
    // Track 0's was stays "Opnin", not "Opning", and track 2 records its disc name "Clsing".
    QCOMPARE(overrideRows(dir), (QStringList{u"0|Opening|mb|Opnin"_s, u"1|Midle|NULL|"_s, u"2|Closing|mb|Clsing"_s}));
    // Two track names count as respelled (tracks 0 and 2), and the log line arrives after spell()
    // returns.
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().join(u'\n').contains(
        u"Spelled 1 records as the album database does: 0 titles, 0 artists, 2 track names"_s), 10000);
}

void TstNamesSteps::emptyVerdictReidentified()
{
    // Nothing in the folder makes the re-identification sure: only the stamp is written.
    const QString dir = u"@1/Music/NoVerdict"_s;
    // The verdict is empty and every length is 0.
    namesfix::record(dir, u"Motorhead"_s, u"Ace Of Spades"_s, titlesA, {0, 0, 0}, releaseUmlaut, QString());
    run(store::testDb(), u"UPDATE enrich_album SET names_at=1, mb_why='' WHERE dir=?"_s, {dir});
    spell();
    QCOMPARE(value(store::testDb(), u"SELECT artist FROM albums WHERE dir=?"_s, {dir}).toString(), u"Motorhead"_s);
    // mb_why stays empty; spell() does not write a verdict for the record.
    QCOMPARE(value(store::testDb(), u"SELECT mb_why FROM enrich_album WHERE dir=?"_s, {dir}).toString(), QString());
    QVERIFY(value(store::testDb(), u"SELECT coalesce(spell_at,0) FROM enrich_album WHERE dir=?"_s, {dir}).toLongLong() > 0);
    QVERIFY(overrideRows(dir).isEmpty());
}

// The step runs on a thread of its own, as in the organising pass; between its batches the window
// switches a record's names on the main connection.
void TstNamesSteps::windowWritesBetweenBatches()
{
    // This record is named first so that there is a suggestion to switch off while the worker is
    // between batches.
    const QString shown = u"@1/Music/Shown"_s;
    namesfix::record(shown, u"Unknown Artist"_s, u"Unknown Album"_s, numbered(3), secsA, releaseA);
    names({shown});
    QCOMPARE(m_lib->suggestedNamesState(shown), 1);
    {
        // 2000 more due records are saved in one transaction: arg(i, 4, 10, '0') pads the names,
        // so i = 7 gives "@1/Many/R0007".
        QSqlDatabase db = store::testDb();
        QVERIFY(db.transaction());
        for (int i = 0; i < 2000; ++i)
            namesfix::record(u"@1/Many/R%1"_s.arg(i, 4, 10, QLatin1Char('0')), u"Unknown Artist"_s,
                             u"Unknown Album"_s, numbered(3), secsA, releaseA);
        QVERIFY(db.commit());
    }

    QSemaphore gap;
    QSemaphore resume;
    // The hook runs on the worker between batches: it signals gap, then blocks until the main
    // thread releases resume.
    quenlet::librarian::setNamesBatchGapForTest([&] {
        gap.release();
        resume.acquire();
    });
    const QString path = m_home->path(u"mb.db"_s);
    Library *lib = m_lib.get();
    const QString libraryFile = store::testDb().databaseName();
    // The worker uses its own connection to the library file and its own matcher, not the main
    // connection or m_matcher.
    QThread *worker = QThread::create([lib, path, libraryFile] {
        quenlet::db::WorkerConnection connection(u"test_names"_s, libraryFile);
        quenlet::mb::Matcher matcher(path);
        lib->stepNames(connection.database(), matcher, {});
    });
    worker->start();

    // Waits up to 60 s for the first gap; exactly namesBatchSize of the many records must then be
    // stamped.
    QVERIFY(gap.tryAcquire(1, 60000));
    // One batch is written and the lock is free: the window's switch goes through at once.
    QCOMPARE(value(store::testDb(), u"SELECT count(*) FROM enrich_album WHERE names_at IS NOT NULL AND dir LIKE "
                                    "'@1/Many/%'"_s)
                 .toInt(),
             quenlet::librarian::namesBatchSize);
    // The switch on the main connection succeeds while the worker is paused after its first batch.
    QVERIFY(m_lib->toggleSuggestedNames(shown));
    QCOMPARE(m_lib->suggestedNamesState(shown), 2);
    // Three permits let later gaps pass without waiting, so the worker can finish alone.
    resume.release(3);
    QVERIFY(worker->wait(120000));
    delete worker;
    // With the worker done, no record is left unstamped, neither the shown one nor any of the
    // 2000.
    QCOMPARE(value(store::testDb(), u"SELECT count(*) FROM enrich_album WHERE names_at IS NULL"_s).toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().join(u'\n').contains(u"Named 2000 records"_s), 10000);
}

// 1200 due records, with the write failing only for the last one saved.
void TstNamesSteps::laterBatchFailureKeepsEarlierBatches()
{
    {
        QSqlDatabase db = store::testDb();
        QVERIFY(db.transaction());
        for (int i = 0; i < 1200; ++i)
            namesfix::record(u"@1/Many/R%1"_s.arg(i, 4, 10, QLatin1Char('0')), u"Unknown Artist"_s,
                             u"Unknown Album"_s, numbered(3), secsA, releaseA);
        QVERIFY(db.commit());
    }
    // The record with the highest rowid, that is, the last one inserted above.
    const QString last = fixture::value(store::testDb(),
                                        u"SELECT a.dir FROM albums a JOIN enrich_album e ON e.dir=a.dir "
                                        "ORDER BY a.rowid DESC LIMIT 1"_s)
                             .toString();
    QCOMPARE(run(store::testDb(),
                 u"CREATE TRIGGER refuse AFTER UPDATE OF tracklist ON albums WHEN NEW.dir='%1' "
                 "BEGIN SELECT RAISE(ABORT,'refused'); END"_s.arg(last)),
             QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"stepNames: upTracks"_s));
    QTest::ignoreMessage(QtWarningMsg, "[stepNames] the last batch was NOT saved — rolled back; asked again next pass");
    names();
    // 1000 of the 1200 stay stamped and the other 200 do not, so the earlier batch is kept though
    // a later one was rolled back.
    QCOMPARE(value(store::testDb(), u"SELECT count(*) FROM enrich_album WHERE names_at IS NOT NULL"_s).toInt(), 1000);
    // The log counts only the 1000 records that were kept.
    QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().join(u'\n').contains(u"Named 1000 records that said nothing"_s), 10000);
}

QTEST_MAIN(TstNamesSteps)
#include "tst_namessteps.moc"
