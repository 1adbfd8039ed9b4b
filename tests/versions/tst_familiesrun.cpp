// The family steps as the running program reaches them: FFmpeg-made FLAC folders (dated a day back)
// read by the library's scan, identities written as identification writes them for releases of the
// generator's album database in use, and the organising pass, which runs edition dates, work ids,
// the drain, the soundprints step and the drain again. Afterwards every family has one face, the
// queue is empty and each face counts its versions.

#include "tests/librarian/librarianfixture.h"
#include "tests/scan/scanfixture.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/install.h"
#include "scan/install.h"
#include "versions/install.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;

class TstFamiliesRun : public QObject
{
    Q_OBJECT

private slots:
    void scanIdentifyAndDrain();
};

void TstFamiliesRun::scanIdentifyAndDrain()
{
    store::Home home;
    QVERIFY(home.isValid());
    const QString albumDb = libfix::useAlbumDatabaseIn(home.path(u"albumdata"_s));
    QVERIFY(!albumDb.isEmpty());
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    QString error;
    QVERIFY2(quenlet::testing::writeAlbumDb(albumDb, options, &error), qPrintable(error));
    struct Release
    {
        QString mbid;
        qint64 album;
        QString artist;
    };
    QList<Release> releases;
    {
        QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen"_s);
        a.setDatabaseName(albumDb);
        QVERIFY(a.open());
        QSqlQuery q(a);
        // Releases of four different albums.
        QVERIFY(q.exec(u"SELECT hex(gid), album, artist FROM release r WHERE id=(SELECT min(id) FROM release "
                       "WHERE album=r.album) ORDER BY album LIMIT 4"_s));
        while (q.next())
            releases.append({quenlet::mb::uuidFromBlob(QByteArray::fromHex(q.value(0).toByteArray())),
                             q.value(1).toLongLong(), q.value(2).toString()});
    }
    QSqlDatabase::removeDatabase(u"gen"_s);
    QCOMPARE(releases.size(), 4);

    // Two versions (different audio) of each of the first three albums, one folder of the fourth.
    struct Folder
    {
        QString name;
        int release;
    };
    const QList<Folder> folders{{u"A1"_s, 0}, {u"A2"_s, 0}, {u"B1"_s, 1}, {u"B2"_s, 1},
                                {u"C1"_s, 2}, {u"C2"_s, 2}, {u"D1"_s, 3}};
    int tone = 300;
    for (const Folder &f : folders) {
        const Release &r = releases.at(f.release);
        for (int t = 1; t <= 2; ++t) {
            const QString path = home.music() + u"/%1/0%2 Song %2.flac"_s.arg(f.name).arg(t);
            QCOMPARE(scanfix::makeAudio(path, u"sine=frequency=%1:d=1"_s.arg(tone += 37),
                                        {{u"album"_s, u"Album %1"_s.arg(r.album)}, {u"artist"_s, r.artist},
                                         {u"title"_s, u"Song %1"_s.arg(t)}}),
                     QString());
        }
    }
    QProcess touch;
    touch.start(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d '1 day ago' {} +"_s, home.music()});
    QVERIFY(touch.waitForFinished(30000) && touch.exitCode() == 0);

    // The scan, with no librarian yet: the pass its owed-work check would start is not there.
    quenlet::Settings().setValue(u"library/folders"_s, QStringList{home.music()});
    auto lib = scanfix::libraryWithScan(home.music());
    quenlet::mb::installIdentify(*lib);
    quenlet::versions::install(*lib);
    QSignalSpy settled(lib.get(), &Library::scanSettled);
    lib->incrementalScan();
    QVERIFY(settled.wait(60000) || settled.size() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning(), 60000);

    QSqlDatabase db = store::testDb();
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM albums"_s).toInt(), folders.size());
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE work_id IS NOT NULL"_s).toInt(), 0);
    // Identities as identification writes them, under the album database the library already
    // answers to (so the pass has no refresh to do).
    for (const Folder &f : folders) {
        const QString dir = value(db, u"SELECT dir FROM albums WHERE dir LIKE ?"_s, {QString(u"%/"_s + f.name)}).toString();
        QVERIFY2(!dir.isEmpty(), qPrintable(f.name));
        QCOMPARE(run(db, u"INSERT INTO enrich_album(dir,mbid,mb_status) VALUES(?,?,'MB_OK') ON CONFLICT(dir) DO "
                         "UPDATE SET mbid=excluded.mbid, mb_status=excluded.mb_status"_s,
                     {dir, releases.at(f.release).mbid}),
                 QString());
    }
    {
        quenlet::mb::Matcher matcher(albumDb);
        QVERIFY(matcher.isOpen());
        QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp',?)"_s, {matcher.stamp()}),
                 QString());
    }

    // The organising pass on the librarian's thread.
    quenlet::librarian::install(*lib);
    lib->organiseLibrary();
    QVERIFY(lib->scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning(), 120000);
    QVERIFY2(lib->organiseLog().constLast().startsWith(u"Done. "_s), qPrintable(lib->organiseLog().join(u" | "_s)));

    // Work ids of every identified record, and the edition dates of the family members. (A record the
    // parts step then places as a disc of a larger release owes its edition title again: the next pass.)
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE work_id IS NOT NULL"_s).toInt(), folders.size());
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album e JOIN albums a ON a.dir=e.dir WHERE a.family IS NOT NULL "
                       "AND e.edition_of IS e.mbid"_s)
                 .toInt(),
             6);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM (SELECT family FROM albums WHERE family IS NOT NULL GROUP BY family "
                       "HAVING sum(face=1)<>1)"_s)
                 .toInt(),
             0);
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM family_dirty"_s).toInt(), 0);
    QCOMPARE(fixture::column(db, u"SELECT family||'='||family_n FROM albums WHERE face=1 ORDER BY family"_s),
             QStringList({u"rg:%1=2"_s.arg(releases.at(0).album), u"rg:%1=2"_s.arg(releases.at(1).album),
                          u"rg:%1=2"_s.arg(releases.at(2).album)}));
    QVERIFY(value(db, u"SELECT family FROM albums WHERE dir LIKE '%/D1'"_s).isNull());
    // The soundprints step ran between the drains: every member has a print for its current mtime.
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM albums WHERE family IS NOT NULL AND sound_fp_at IS mtime AND "
                       "length(sound_fp)=40"_s)
                 .toInt(),
             6);
    lib.reset();
    db = QSqlDatabase();
    store::closeTestDb();
}

QTEST_GUILESS_MAIN(TstFamiliesRun)
#include "tst_familiesrun.moc"
