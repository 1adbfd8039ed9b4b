// The organising pass runs the names and spellings steps over the records that wait for them: a
// record whose names say nothing is named, one identified by its disc id is respelled, and both are
// looked at once.

#include "tests/librarian/namesfixture.h"
#include "albumdb/identify/run.h"
#include "library/library.h"
#include "versions/install.h"

#include <QTest>

using fixture::value;
using namesfix::trackTitles;
using namespace Qt::Literals::StringLiterals;

// Runs once with a fresh home, album database and library, and checks the pass's log lines, the
// rewritten names and the stamps together.
class TstNamesPass : public QObject
{
    Q_OBJECT

private slots:
    void passNamesAndSpells();
};

void TstNamesPass::passNamesAndSpells()
{
    store::Home home;
    QVERIFY(home.isValid());
    // An empty path means the album database could not be placed in the home, so nothing after it
    // can run.
    const QString path = libfix::useAlbumDatabaseIn(home.path(u"albumdata"_s));
    QVERIFY(!path.isEmpty());
    {
        // The album database is scoped so that this handle is destroyed before the library is
        // prepared and opened.
        namesfix::AlbumDb mb(path);
        QVERIFY(mb.isValid());
        // Release firstId holds the real names and the same three lengths (200, 260, 320 s) that
        // both records below are given.
        QVERIFY(mb.add({namesfix::firstId, 0, u"Real Artist"_s, u"Real Title"_s,
                        {u"Opening"_s, u"Middle"_s, u"Closing"_s}, {200, 260, 320}}));
    }
    store::prepareLibrary(home.music());
    auto lib = store::openedLibrary();
    // The identify, versions and librarian parts are installed before organiseLibrary is called.
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);
    // All placeholders: the names step should fill in 1 title, 1 artist and 3 track names from
    // firstId.
    namesfix::record(u"@1/Unknown"_s, u"Unknown Artist"_s, u"Unknown Album"_s,
                     {u"Track 1"_s, u"Track 2"_s, u"Track 3"_s}, {200, 260, 320}, namesfix::firstId);
    // Two slips against the release ("Artsit" and "Midle") with a correct title: the log must
    // count 0 titles, 1 artist and 1 track name.
    namesfix::record(u"@1/Misspelled"_s, u"Real Artsit"_s, u"Real Title"_s, {u"Opening"_s, u"Midle"_s, u"Closing"_s},
                     {200, 260, 320}, namesfix::firstId);

    // organiseLibrary returns while the pass is still running, so scanning is true at once and the
    // test waits up to 120 s for it to end.
    lib->organiseLibrary();
    QVERIFY(lib->scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning(), 120000);
    const QString log = lib->organiseLog().join(u'\n');
    QVERIFY2(log.contains(u"Named 1 records that said nothing: 1 titles, 1 artists, 3 track names"_s), qPrintable(log));
    QVERIFY2(log.contains(u"Spelled 1 records as the album database does: 0 titles, 1 artists, 1 track names"_s),
             qPrintable(log));
    QCOMPARE(trackTitles(u"@1/Unknown"_s), (QStringList{u"Opening"_s, u"Middle"_s, u"Closing"_s}));
    QCOMPARE(value(store::testDb(), u"SELECT artist FROM albums WHERE dir='@1/Misspelled'"_s).toString(),
             u"Real Artist"_s);
    QCOMPARE(trackTitles(u"@1/Misspelled"_s), (QStringList{u"Opening"_s, u"Middle"_s, u"Closing"_s}));
    // Zero rows here means every record got both the names stamp and the spellings stamp in this
    // one pass.
    QCOMPARE(value(store::testDb(), u"SELECT count(*) FROM enrich_album WHERE names_at IS NULL OR spell_at IS NULL"_s)
                 .toInt(),
             0);
    // The library is released before the test database is closed.
    lib.reset();
    store::closeTestDb();
}

QTEST_MAIN(TstNamesPass)
#include "tst_namespass.moc"
