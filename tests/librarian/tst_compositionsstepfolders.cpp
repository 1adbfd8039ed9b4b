// The works steps as the running program reaches them: a scan of FFmpeg-made folders (dated a day
// back) and the organising pass it starts, against a generated album database that also holds a
// composer, his symphony with its catalogue number and movements, and a release carrying them. One
// folder is identified by its barcode and gets the release's works; the other, which the database
// cannot place, gets them from its file names.

#include "tests/librarian/worksfixture.h"
#include "tests/scan/scanfixture.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "scan/install.h"
#include "versions/install.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using fixture::column;
using fixture::value;
using namespace Qt::Literals::StringLiterals;
using namespace worksfix;

// Builds the album database before any library exists: the generated base, then the works, one
// album, one release and its four-track tracklist, all written by hand. It then writes both
// folders with FFmpeg and back-dates them. Only after that does it create the library, install the
// identify, versions and librarian steps in that order, and start an incremental scan. Once the
// scan and the organise log have finished, it reads the library database back.
class TstCompositionsStepFolders : public QObject
{
    Q_OBJECT

private slots:
    void worksAfterAScanAndAPass();

private:
    store::Home m_home;
};

void TstCompositionsStepFolders::worksAfterAScanAndAPass()
{
    QVERIFY(m_home.isValid());
    const QString albumDb = libfix::useAlbumDatabaseIn(m_home.path(u"albumdata"_s));
    QVERIFY(!albumDb.isEmpty());
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    QString error;
    // The 40 generated releases form the base; the rows below are added on top of it through a
    // connection scoped to the block.
    QVERIFY2(quenlet::testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
    const QStringList movements{u"I. Allegro con brio"_s, u"II. Andante con moto"_s, u"III. Scherzo. Allegro"_s,
                                u"IV. Allegro"_s};
    // One number serves as album id, release id and tracklist id. The release gid is mbid(900101)
    // and the album gid is mbid(900102), so the two never share an MBID.
    const int release = 900101;
    {
        SqlFile file(albumDb);
        QVERIFY(file.isValid());
        QVERIFY(addWorks(file));
        QVERIFY(file.exec(u"INSERT INTO album(id,gid,title,artist,type,first_year) VALUES(?,?,'Undertow Letters',"
                          "'Sable Orchard',1,2001)"_s,
                          {release, quenlet::mb::blobFromUuid(libfix::mbid(release + 1))}));
        QVERIFY(file.exec(u"INSERT INTO release(id,gid,album,artist,title,ntracks,date,art,status,formats,barcode) "
                          "VALUES(?,?,?,'Sable Orchard','Undertow Letters',4,'2001-05-01',0,1,'','0036000291452')"_s,
                          {release, quenlet::mb::blobFromUuid(libfix::mbid(release)), release}));
        // Four one-second tracks, matching the one-second files written below. The titles are the
        // movements joined by one separator character. The compositions follow the same track
        // order, which the track_composition check reads back as indices 0 to 3.
        QVERIFY(file.exec(u"INSERT INTO tracklist(id,secs,discs,titles,compositions) VALUES(?,?,'4',?,?)"_s,
                          {release, secsBlob({1, 1, 1, 1}), movements.join(QChar(0x1f)),
                           compositionsBlob({allegro, andante, scherzo, finale})}));
    }

    // The identified record, and one whose file names name the composer and the work.
    const QVariantMap undertow{{u"album"_s, u"Undertow Letters"_s}, {u"artist"_s, u"Sable Orchard"_s},
                               {u"BARCODE"_s, u"036000291452"_s}};
    // The tags carry a 12-digit barcode, while the release row stores 13 digits with one more
    // leading zero. The folder is still expected to end MB_OK.
    for (int i = 0; i < movements.size(); ++i) {
        QVariantMap tags = undertow;
        tags.insert(u"title"_s, movements.at(i));
        QCOMPARE(scanfix::makeAudio(m_home.music() + u"/Barcode/0%1.flac"_s.arg(i + 1),
                                    u"sine=frequency=440:d=1:sample_rate=8000"_s, tags),
                 QString());
    }
    const QString named = u"Ludwig van Beethoven - Symphony No. 5 in C minor, Op. 67 - "_s;
    // Only the first two movements get a file, which is why this folder's work reads 2/4 while the
    // identified one reads 4/4.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(scanfix::makeAudio(m_home.music() + u"/Loose Files/"_s + named + movements.at(i) + u".flac"_s,
                                    u"sine=frequency=%1:d=1:sample_rate=8000"_s.arg(500 + 50 * i)),
                 QString());
    QProcess touch;
    // bash receives the music path as $0, so find reaches every file and folder under it.
    touch.start(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d '1 day ago' {} +"_s, m_home.music()});
    QVERIFY(touch.waitForFinished(30000) && touch.exitCode() == 0);

    quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home.music()});
    auto lib = scanfix::libraryWithScan(m_home.music());
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    quenlet::librarian::install(*lib);

    QSignalSpy settled(lib.get(), &Library::scanSettled);
    lib->incrementalScan();
    // The spy may already hold the signal if it was emitted before wait() began, so a count above
    // zero also passes.
    QVERIFY(settled.wait(60000) || settled.size() > 0);
    // Settling alone does not show the organising pass ended. The sign used here is a last log
    // line starting with "Done. ", with up to two minutes allowed.
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning() && !lib->organiseLog().isEmpty()
                                 && lib->organiseLog().constLast().startsWith(u"Done. "_s),
                             120000);

    QSqlDatabase db = store::testDb();
    QCOMPARE(column(db, u"SELECT dir||' '||mb_status FROM enrich_album ORDER BY dir"_s),
             (QStringList{u"@1/Barcode MB_OK"_s, u"@1/Loose Files MB_NOMATCH"_s}));
    // Both folders share group 500. Only the source column tells the release's works (mb) from
    // those read off file names (file).
    QCOMPARE(column(db, u"SELECT a.dir||' '||t.idx||' '||t.composition||' '||t.grp||' '||t.source FROM track_composition "
                        "t JOIN albums a ON a.id=t.album ORDER BY a.dir, t.idx"_s),
             (QStringList{u"@1/Barcode 0 501 500 mb"_s, u"@1/Barcode 1 502 500 mb"_s, u"@1/Barcode 2 503 500 mb"_s,
                          u"@1/Barcode 3 504 500 mb"_s, u"@1/Loose Files 0 501 500 file"_s,
                          u"@1/Loose Files 1 502 500 file"_s}));
    // The catalogue number is empty, which leaves two spaces before the part counts.
    QCOMPARE(column(db, u"SELECT a.dir||' '||c.title||' '||coalesce(c.catno,'')||' '||c.nparts_here||'/'||c.nparts_all||' '||"
                        "c.classical FROM album_composition c JOIN albums a ON a.id=c.album ORDER BY a.dir"_s),
             (QStringList{u"@1/Barcode Symphony No. 5 in C minor, Op. 67  4/4 1"_s,
                          u"@1/Loose Files Symphony No. 5 in C minor, Op. 67  2/4 1"_s}));
    // One composer row covers both folders, so perfs counts 2.
    QCOMPARE(column(db, u"SELECT akey||'|'||name||'|'||perfs||'|'||shown FROM composer"_s),
             QStringList{u"ludwig van beethoven|Ludwig van Beethoven|2|1"_s});
    // Counts the folders that break the rule. Identified ones must have works_from equal to
    // derived_from, where IS NOT also catches one side being NULL. All others must have a
    // guess_from.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE (mb_status='MB_OK' AND works_from IS NOT derived_from) "
                       "OR (mb_status<>'MB_OK' AND guess_from IS NULL)"_s)
                 .toInt(),
             0);
    lib.reset();
    store::closeTestDb();
}

QTEST_GUILESS_MAIN(TstCompositionsStepFolders)
#include "tst_compositionsstepfolders.moc"
