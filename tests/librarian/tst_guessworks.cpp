// Works guessed for records the album database could not place: the classical test, disc images and
// SACD tracks read by title, a track naming two composers, the folder's composer, the two cleanings
// of unsure and non-classical works, the "file" and "folder" sources; and the step: its two storing
// rounds, its log line, a stop, batches and a new album database bringing every record back.

#include "tests/librarian/worksfixture.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/worksteps.h"

#include <QTest>

using fixture::column;
using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
using namespace worksfix;

namespace {

// Builds one track map for the rows below: the path is the folder and the file name joined by '/',
// and the title defaults to "Track", so only the rows that pass a title give the guess a title
// worth reading.
QVariantMap file(const QString &dir, const QString &name, const QString &title = u"Track"_s)
{
    return track(title, dir + u'/' + name, 300);
}

// Shared spellings used in file names, folder paths and titles, so the rows name the composer and
// the work exactly alike.
const QString lvb = u"Ludwig van Beethoven"_s;
const QString fifth = u"Symphony No. 5 in C minor, Op. 67"_s;

} // namespace

// Each test starts from a new home folder, a prepared library, a small album database with its
// works added, and a library with the librarian installed; the matcher is opened only when first
// needed.
class TstGuessWorks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void guessWorks_data();
    void guessWorks();
    void storesBothRoundsAndLogs();
    void newAlbumDatabaseBringsEveryRecordBack();
    void stopStoresNothing();
    void batchesAndFailures();

private:
    // Opens the matcher on the small album database on first use. Resetting m_matcher makes the
    // next call open it again and read the stamp afresh.
    quenlet::mb::Matcher &matcher();
    // Runs one guessing step on the test database. The default batch of 100 is larger than the
    // three records that any test here creates.
    Library::WorkIds step(int batch = 100);
    std::unique_ptr<store::Home> m_home;
    std::unique_ptr<libfix::MiniAlbumDb> m_mb;
    std::unique_ptr<Library> m_lib;
    std::unique_ptr<quenlet::mb::Matcher> m_matcher;
};

// The order matters: the album database lives in the home folder, and addWorks must succeed before
// the library is opened. A failed QVERIFY returns from init, and the test then fails.
void TstGuessWorks::init()
{
    m_home = std::make_unique<store::Home>();
    store::prepareLibrary(m_home->music());
    m_mb = std::make_unique<libfix::MiniAlbumDb>(m_home->path(u"mb.db"_s));
    QVERIFY(m_mb->isValid());
    QVERIFY(addWorks(*m_mb));
    m_lib = store::openedLibrary();
    quenlet::librarian::install(*m_lib);
}

// Tears down in the reverse order of init. The matcher reads mb.db and the library uses the test
// database, so both go before the album database and the home folder that hold them.
void TstGuessWorks::cleanup()
{
    m_matcher.reset();
    m_lib.reset();
    store::closeTestDb();
    m_mb.reset();
    m_home.reset();
}

quenlet::mb::Matcher &TstGuessWorks::matcher()
{
    if (!m_matcher)
        m_matcher = std::make_unique<quenlet::mb::Matcher>(m_mb->path());
    return *m_matcher;
}

Library::WorkIds TstGuessWorks::step(int batch)
{
    return quenlet::librarian::stepGuessWorks(*m_lib, store::testDb(), matcher(), batch);
}

// A stored row reads "idx:composition:group", the same form that guessWorks builds from
// item.tracks. An empty source means no guess was made. Movements 501 to 503 share group 500,
// which later shows up in album_composition as the whole work.
void TstGuessWorks::guessWorks_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QVariantList>("tracks");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("stored"); // idx:composition:group

    // This folder names no composer, so only file names or titles can give one.
    const QString d = u"@1/Guess"_s;
    const QString victoryFile = lvb + u" - Wellington's Victory.flac"_s;
    // The same Beethoven file gives nothing under "Pop" and composition 520 under "Classical". Its
    // group is itself, a work without parts.
    QTest::newRow("no classical word and no opus number") << d << u"Pop"_s << QVariantList{file(d, victoryFile)}
                                                          << QString() << QStringList{};
    QTest::newRow("the same named as classical") << d << u"Classical"_s << QVariantList{file(d, victoryFile)}
                                                 << u"file"_s << QStringList{u"0:520:520"_s};
    // A full "composer - work - movement" title, set on the title tag instead of the file name.
    const QString movementTitle = lvb + u" - "_s + fifth + u" - I. Allegro con brio"_s;
    // The upper-case ".ISO" suffix still counts as a disc image, so the title is read and gives
    // the first movement.
    QTest::newRow("a disc image's tracks by their titles")
        << d << u"Classical"_s << QVariantList{file(d, u"disc.ISO"_s, movementTitle)} << u"file"_s
        << QStringList{u"0:501:500"_s};
    // The sacd flag makes a .dsf track be read by its title, as a disc image is.
    QVariantMap sacd = file(d, u"area.dsf"_s, movementTitle);
    sacd.insert(u"sacd"_s, true);
    QTest::newRow("an SACD's tracks by their titles") << d << u"Classical"_s << QVariantList{sacd} << u"file"_s
                                                      << QStringList{u"0:501:500"_s};
    // The same title on a plain .flac gives nothing, because for such tracks only the file name is
    // read.
    QTest::newRow("other tracks by their file names")
        << d << u"Classical"_s << QVariantList{file(d, u"01.flac"_s, movementTitle)} << QString() << QStringList{};
    // Two composers joined by "&" in a file name give no guess at all.
    QTest::newRow("a track naming two composers in full")
        << d << u"Classical"_s
        << QVariantList{file(d, lvb + u" & Johann Sebastian Bach - "_s + fifth + u" - I. Allegro con brio.flac"_s)}
        << QString() << QStringList{};

    // The folder path gives the composer and the work, while the file names carry only a number
    // and a movement.
    const QString folder = u"@1/"_s + lvb + u'/' + fifth;
    QTest::newRow("the folder's one composer")
        << folder << u"Classical"_s
        << QVariantList{file(folder, u"01 - I. Allegro con brio.flac"_s), file(folder, u"02 - II. Andante con moto.flac"_s)}
        << u"folder"_s << QStringList{u"0:501:500"_s, u"1:502:500"_s};
    // The folder names two composers joined by "and", so no composer is taken from it.
    const QString two = u"@1/Great Composers/"_s + lvb + u" and Johann Sebastian Bach - "_s + fifth;
    QTest::newRow("a folder naming two composers gives none")
        << two << u"Classical"_s
        << QVariantList{file(two, u"01 - I. Allegro con brio.flac"_s), file(two, u"02 - II. Andante con moto.flac"_s)}
        << QString() << QStringList{};
    // Only the third file names the composer, so the answer stays "folder" and all three movements
    // are placed.
    QTest::newRow("more tracks through the folder")
        << folder << u"Classical"_s
        << QVariantList{file(folder, u"01 - I. Allegro con brio.flac"_s), file(folder, u"02 - II. Andante con moto.flac"_s),
                        file(folder, lvb + u" - III. Scherzo. Allegro.flac"_s)}
        << u"folder"_s << QStringList{u"0:501:500"_s, u"1:502:500"_s, u"2:503:500"_s};
    // With two of the three file names giving the composer, the answer is "file", yet the unnamed
    // first track still gets movement 501.
    QTest::newRow("more tracks through the file names")
        << folder << u"Classical"_s
        << QVariantList{file(folder, u"01 - I. Allegro con brio.flac"_s), file(folder, lvb + u" - II. Andante con moto.flac"_s),
                        file(folder, lvb + u" - III. Scherzo. Allegro.flac"_s)}
        << u"file"_s << QStringList{u"0:501:500"_s, u"1:502:500"_s, u"2:503:500"_s};

    // In both rows below, the song at index 0 stores nothing and the suite's first movement, index
    // 1, stores 611 in group 610.
    const QString suiteFile = u"Bach - Cello Suite No. 1 in G major, BWV 1007 - I. Prelude.flac"_s;
    // By surname alone: the song is dropped by the first cleaning, the suite's movement stays.
    QTest::newRow("a song guessed from a surname")
        << d << u"Classical"_s << QVariantList{file(d, u"Bach - Bist du bei mir.flac"_s), file(d, suiteFile)}
        << u"file"_s << QStringList{u"1:611:610"_s};
    // Named in full, it is still not classical: the second cleaning drops it.
    QTest::newRow("the song named in full")
        << d << u"Classical"_s
        << QVariantList{file(d, u"Johann Sebastian Bach - Bist du bei mir.flac"_s), file(d, suiteFile)} << u"file"_s
        << QStringList{u"1:611:610"_s};
    // With only the song, nothing is left after the cleanings, so there is no source and no works.
    QTest::newRow("the song alone") << d << u"Classical"_s
                                    << QVariantList{file(d, u"Johann Sebastian Bach - Bist du bei mir.flac"_s)}
                                    << QString() << QStringList{};
}

// Runs the guess directly, without the step, with the same fixed performer and recording strings
// in every row.
void TstGuessWorks::guessWorks()
{
    QFETCH(QString, dir);
    QFETCH(QString, genre);
    QFETCH(QVariantList, tracks);
    QFETCH(QString, source);
    QFETCH(QStringList, stored);

    // The tracks are handed over as one JSON array text, the form guessWorks reads.
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(tracks)).toJson());
    quenlet::WorksItem item;
    // Fills item in place and returns which source gave the works, or an empty string.
    const QString answer = quenlet::guessWorks(matcher(), store::testDb(), item, json, genre, u"Players"_s,
                                               u"Recording"_s, dir, u"players"_s);
    QCOMPARE(answer, source);
    QStringList rows;
    for (const quenlet::TrackWork &t : std::as_const(item.tracks))
        rows << u"%1:%2:%3"_s.arg(t.idx).arg(t.composition).arg(t.grp);
    QCOMPARE(rows, stored);
    // Works exist exactly when track rows do, and every work kept must be marked classical.
    QCOMPARE(item.works.isEmpty(), stored.isEmpty());
    for (const quenlet::AlbumWork &w : std::as_const(item.works))
        QVERIFY(w.classical);
}

// Three unplaced records, one placed by the folder, one by a file name and one pop record, plus an
// identified record that the step must pass over.
void TstGuessWorks::storesBothRoundsAndLogs()
{
    const QString folder = u"@1/"_s + lvb + u'/' + fifth;
    const qint64 byFolder = unplacedRecord(
        folder, {file(folder, u"01 - I. Allegro con brio.flac"_s), file(folder, u"02 - II. Andante con moto.flac"_s)},
        u"Classical"_s);
    const qint64 byFile = unplacedRecord(u"@1/Victory"_s, {file(u"@1/Victory"_s, lvb + u" - Wellington's Victory.flac"_s)},
                                         u"Classical"_s, u"Some Orchestra"_s, u"MB_MAYBE"_s);
    const qint64 none = unplacedRecord(u"@1/Pop"_s, {file(u"@1/Pop"_s, u"Song.flac"_s)}, u"Pop"_s, u"Singer"_s,
                                       u"MB_MIXTAPE"_s);
    // Identified records and records placed for sure are not this step's.
    identifiedRecord(u"@1/Sure"_s, u"Orchestra"_s, 3, {file(u"@1/Sure"_s, lvb + u" - Wellington's Victory.flac"_s)});
    QSqlDatabase db = store::testDb();
    // Works the pop record had are removed.
    QCOMPARE(run(db, u"INSERT INTO track_composition(album,idx,composition,canon,grp,perf,source) VALUES(?,0,9,9,9,'x',"
                     "'file')"_s,
                 {none}),
             QString());

    // Three records are counted as looked at, not four, because the identified record is left out;
    // two of them got works, three tracks in all.
    QTest::ignoreMessage(QtInfoMsg, "[librarian] έργα από ονόματα αρχείων: 3 δίσκοι κοιτάχτηκαν, 2 με έργα (3 κομμάτια)");
    QCOMPARE(step(), Library::WorkIds::Done);
    QCOMPARE(column(db, u"SELECT album||':'||idx||':'||composition||':'||source FROM track_composition ORDER BY album, idx"_s),
             (QStringList{u"%1:0:501:folder"_s.arg(byFolder), u"%1:1:502:folder"_s.arg(byFolder),
                          u"%1:0:520:file"_s.arg(byFile)}));
    // "2/4" means the folder record holds two of the work's four parts. Wellington's Victory is
    // whole on its record.
    QCOMPARE(column(db, u"SELECT album||':'||composition||':'||nparts_here||'/'||nparts_all||':'||classical FROM "
                        "album_composition ORDER BY album"_s),
             (QStringList{u"%1:500:2/4:1"_s.arg(byFolder), u"%1:520:1/1:1"_s.arg(byFile)}));
    // One composer row. Its perfs count of 2 matches the two records that got his works.
    QCOMPARE(column(db, u"SELECT name||'|'||perfs||'|'||shown FROM composer"_s), QStringList{lvb + u"|2|1"_s});
    // Every record looked at, including the pop one that got nothing, is stamped with the
    // matcher's stamp, so the next step skips them.
    QCOMPARE(column(db, u"SELECT dir FROM enrich_album WHERE guess_from IS ? ORDER BY dir"_s, {matcher().stamp()}),
             (QStringList{folder, u"@1/Pop"_s, u"@1/Victory"_s}));
    // Nothing waits now.
    QCOMPARE(step(), Library::WorkIds::Done);
}

void TstGuessWorks::newAlbumDatabaseBringsEveryRecordBack()
{
    unplacedRecord(u"@1/Victory"_s, {file(u"@1/Victory"_s, lvb + u" - Wellington's Victory.flac"_s)}, u"Classical"_s);
    unplacedRecord(u"@1/Pop"_s, {file(u"@1/Pop"_s, u"Song.flac"_s)}, u"Pop"_s);
    QCOMPARE(step(), Library::WorkIds::Done);
    const QString first = matcher().stamp();
    QSqlDatabase db = store::testDb();
    // After the first step, both records carry the first stamp.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE guess_from=?"_s, {first}).toInt(), 2);

    // Another stamp: both are looked at again.
    m_matcher.reset();
    // Changing the album database's 'distill' value gives the reopened matcher a new stamp, which
    // makes stamped records due again.
    QVERIFY(m_mb->exec(u"UPDATE meta SET value='20990101-000000' WHERE key='distill'"_s));
    QVERIFY(matcher().stamp() != first);
    // Both records are looked at again, but the work is found for only one track.
    QTest::ignoreMessage(QtInfoMsg, "[librarian] έργα από ονόματα αρχείων: 2 δίσκοι κοιτάχτηκαν, 1 με έργα (1 κομμάτια)");
    QCOMPARE(step(), Library::WorkIds::Done);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE guess_from=?"_s, {matcher().stamp()}).toInt(), 2);
    // Looking again does not store the Victory's work a second time.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM track_composition"_s).toInt(), 1);
}

// Once a stop is asked for, the step returns More, stores no works and leaves the record unstamped
// for a later run.
void TstGuessWorks::stopStoresNothing()
{
    unplacedRecord(u"@1/Victory"_s, {file(u"@1/Victory"_s, lvb + u" - Wellington's Victory.flac"_s)}, u"Classical"_s);
    m_lib->stopForNow();
    QCOMPARE(step(), Library::WorkIds::More);
    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM track_composition"_s).toInt(), 0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE guess_from IS NULL"_s).toInt(), 1);
}

// With three records and a batch of 2, the first call leaves one waiting and the second call
// finishes.
void TstGuessWorks::batchesAndFailures()
{
    for (int i = 0; i < 3; ++i)
        unplacedRecord(u"@1/P%1"_s.arg(i), {file(u"@1/P%1"_s.arg(i), u"Song.flac"_s)}, u"Pop"_s);
    QCOMPARE(step(2), Library::WorkIds::More);
    QCOMPARE(step(2), Library::WorkIds::Done);
    QCOMPARE(value(store::testDb(), u"SELECT COUNT(*) FROM enrich_album WHERE guess_from IS NULL"_s).toInt(), 0);

    // A matcher on a file that does not exist is not open, and the step then reports Failed
    // instead of Done.
    quenlet::mb::Matcher closed(m_home->path(u"missing.db"_s));
    QVERIFY(!closed.isOpen());
    QCOMPARE(quenlet::librarian::stepGuessWorks(*m_lib, store::testDb(), closed, 100), Library::WorkIds::Failed);
}

QTEST_GUILESS_MAIN(TstGuessWorks)
#include "tst_guessworks.moc"
