// A refresh after a new album database killed with SIGKILL half-way: the test runs itself as the
// program (a Library with identification, versions and the librarian installed, starting a pass),
// kills it once the refresh has committed pages, and finds the library whole and the old stamp kept,
// so the next pass refreshes again.

#include "tests/librarian/librarianfixture.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "versions/install.h"

#include <QProcess>
#include <QTest>

using fixture::run;
using fixture::value;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int records = 20000;

// The child: the running program as far as the pass needs it.
int runChild(const QString &dataDir)
{
    quenlet::mb::setDataDir(dataDir);
    Library lib;
    if (!QTest::qWaitFor([&lib] { return !lib.tidyingThreadRunning(); }, 60000))
        return 3;
    quenlet::mb::installIdentify(lib);
    quenlet::versions::install(lib);
    quenlet::librarian::install(lib);
    lib.organiseLibrary();
    return QCoreApplication::exec();
}

} // namespace

class TstRefreshKill : public QObject
{
    Q_OBJECT

private slots:
    void killedHalfWay();
};

void TstRefreshKill::killedHalfWay()
{
    store::Home home;
    QVERIFY(home.isValid());
    const QString dataDir = home.path(u"albumdata"_s);
    const QString albumDb = libfix::useAlbumDatabaseIn(dataDir);
    QVERIFY(!albumDb.isEmpty());
    quenlet::testing::AlbumDbOptions options;
    options.releases = 2000;
    QVERIFY(quenlet::testing::writeAlbumDb(albumDb, options));
    QStringList mbids;
    {
        QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen"_s);
        a.setDatabaseName(albumDb);
        QVERIFY(a.open());
        QSqlQuery q(a);
        QVERIFY(q.exec(u"SELECT hex(gid) FROM release ORDER BY id"_s));
        while (q.next())
            mbids << quenlet::mb::uuidFromBlob(QByteArray::fromHex(q.value(0).toByteArray()));
    }
    QSqlDatabase::removeDatabase(u"gen"_s);
    QVERIFY(mbids.size() > 100);

    // A library identified against an older album database of another epoch.
    store::prepareLibrary(home.music());
    QSqlDatabase db = store::testDb();
    const QString oldStamp = u"data_version=6 · distill=20200101-000000 · fold=e966d1190dd7 · id_epoch=ffff · schema=11"_s;
    QCOMPARE(run(db, u"BEGIN"_s), QString());
    for (int i = 0; i < records; ++i) {
        const QString dir = u"@1/r%1"_s.arg(i, 5, 10, QLatin1Char('0'));
        const QString mbid = mbids.at(i % mbids.size());
        QCOMPARE(run(db, u"INSERT INTO albums(dir,mtime,title,artist,genre,badge,track_count,tracklist,first_seen,"
                         "search,artist_search) VALUES(?,1,?,'Someone','Jazz','FLAC',1,'[]',1,'','someone')"_s,
                     {dir, u"R%1"_s.arg(i)}),
                 QString());
        QCOMPARE(run(db, u"INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at,genres_at,people_at) "
                         "VALUES(?,?,'MB_OK',1.0,1,1,1)"_s,
                     {dir, mbid}),
                 QString());
    }
    QCOMPARE(run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp',?)"_s, {oldStamp}), QString());
    QCOMPARE(run(db, u"COMMIT"_s), QString());
    store::closeTestDb();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {u"--child"_s, dataDir});
    QVERIFY(child.waitForStarted(30000));
    // Pages committed by the refresh: records marked for their genres again.
    db = store::testDb();
    const auto marked = [&db] { return value(db, u"SELECT COUNT(*) FROM enrich_album WHERE genres_at IS NULL"_s).toInt(); };
    QVERIFY2(QTest::qWaitFor([&] { return marked() > 0 || child.state() != QProcess::Running; }, 240000),
             "the refresh did not begin");
    QCOMPARE(child.state(), QProcess::Running);
    child.kill(); // SIGKILL
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    store::closeTestDb();
    db = store::testDb();
    QCOMPARE(value(db, u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
    QCOMPARE(value(db, u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s).toString(), oldStamp);
    const int done = marked();
    QVERIFY2(done > 0 && done < records, qPrintable(QString::number(done)));
    QCOMPARE(value(db, u"SELECT COUNT(*) FROM enrich_album WHERE mb_status='MB_OK'"_s).toInt(), records);
    db = QSqlDatabase();
    store::closeTestDb();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == u"--child"_s)
        return runChild(args.at(2));
    TstRefreshKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_refreshkill.moc"
