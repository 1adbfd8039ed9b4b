// The wall's hiding worked out for the whole library: the genres a family's face shows are hidden
// on its other versions. The one-pass form must give what the row-by-row form gave, on a library
// with faces, members, families without a face and stale flags.

#include "library/db.h"
#include "library/schema/schema.h"
#include "library/schema/schema_genres.h"
#include "tests/library/schemafixture.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;

namespace {

// The row-by-row form the library used before: each member row tested against its family's faces.
const char *const rowByRow[] = {
    "INSERT OR REPLACE INTO meta(key,value) SELECT 'wallHiddenShare', coalesce((SELECT value FROM meta WHERE "
    "key='genreMinShare'),'')",
    "UPDATE album_genre SET hidden=NULL WHERE hidden IS NOT NULL AND dir NOT IN (SELECT dir FROM albums WHERE family IS "
    "NOT NULL AND face IS NULL)",
    "UPDATE album_genre SET hidden=CASE WHEN EXISTS (SELECT 1 FROM albums s JOIN album_genre sg ON sg.dir=s.dir WHERE "
    "s.family=(SELECT family FROM albums WHERE dir=album_genre.dir) AND s.face IS NOT NULL AND sg.genre=album_genre.genre "
    "AND (sg.top=1 OR sg.share >= 10*(SELECT CAST(value AS INTEGER) FROM meta WHERE key='genreMinShare'))) THEN 1 END "
    "WHERE dir IN (SELECT dir FROM albums WHERE family IS NOT NULL AND face IS NULL)",
};

// Every genre row with its flag, and the share the wall followed.
QStringList state(const QSqlDatabase &db)
{
    QStringList out = column(db, s("SELECT dir||'/'||genre||(CASE WHEN hidden IS NULL THEN '' ELSE ' hidden' END) FROM "
                                   "album_genre ORDER BY dir, genre"));
    out.append(s("share ") + meta(db, "wallHiddenShare"));
    return out;
}

// Flags the triggers never wrote: hidden on rows of faces, lone records and folders that are gone,
// shown on rows the faces show.
QString scramble(const QSqlDatabase &db)
{
    return run(db, s("UPDATE album_genre SET hidden=CASE WHEN hidden IS NULL THEN 1 END"));
}

QStringList hiddenRows(const QSqlDatabase &db)
{
    return column(db, s("SELECT dir||'/'||genre FROM album_genre WHERE hidden IS NOT NULL ORDER BY dir, genre"));
}

} // namespace

class TestWallGenres : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QSqlDatabase m_db;

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString name = QStringLiteral("lib%1").arg(++m_serial);
        m_db = openLibrary(m_dir.filePath(name + QStringLiteral(".db")), name);
        QVERIFY(climb(m_db, quenlet::schema::currentVersion));
        // F1: a face and two versions. F2: a face marked 2. F3: versions without a face. F4: two
        // faces. A lone record, and genre rows of a folder that is gone.
        QCOMPARE(run(m_db, s("INSERT INTO albums(dir,mtime,family,face) VALUES('f1',1,'F1',1),('m1a',1,'F1',NULL),"
                             "('m1b',1,'F1',NULL),('f2',1,'F2',2),('m2',1,'F2',NULL),('m3a',1,'F3',NULL),"
                             "('m3b',1,'F3',NULL),('f4a',1,'F4',1),('f4b',1,'F4',1),('m4',1,'F4',NULL),"
                             "('alone',1,NULL,NULL)")),
                 QString());
        QCOMPARE(run(m_db, s("INSERT INTO album_genre(dir,genre,share,top) VALUES"
                             "('f1','Jazz',1000,1),('f1','Rock',600,0),('f1','Folk',300,0),"
                             "('m1a','Jazz',1000,1),('m1a','Rock',600,0),('m1a','Folk',300,0),('m1a','Blues',900,0),"
                             "('m1b','Rock',1000,1),('m1b','Soul',1000,1),"
                             "('f2','Pop',1000,1),('m2','Pop',1000,1),('m2','Jazz',1000,1),"
                             "('m3a','Jazz',1000,1),('m3b','Jazz',1000,1),"
                             "('f4a','Jazz',1000,1),('f4b','Soul',400,0),('m4','Jazz',1000,1),('m4','Soul',1000,1),"
                             "('alone','Jazz',1000,1),('gone','Jazz',1000,1)")),
                 QString());
    }

    void cleanup()
    {
        m_db = QSqlDatabase();
        closeAll();
    }

    void sameAnswerAsRowByRow_data()
    {
        QTest::addColumn<QVariant>("minShare");
        QTest::addColumn<QStringList>("hidden");
        const QStringList always{s("m1a/Jazz"), s("m2/Pop"), s("m4/Jazz")};
        // Without a threshold only a face's top genres count.
        QTest::newRow("no threshold") << QVariant() << always;
        QTest::newRow("50%") << QVariant(s("50")) << (always + QStringList{s("m1a/Rock"), s("m1b/Rock")});
        QTest::newRow("30%") << QVariant(s("30"))
                             << (always + QStringList{s("m1a/Folk"), s("m1a/Rock"), s("m1b/Rock"), s("m4/Soul")});
        QTest::newRow("above every share") << QVariant(s("200")) << always;
    }

    void sameAnswerAsRowByRow()
    {
        QFETCH(QVariant, minShare);
        QFETCH(QStringList, hidden);
        if (minShare.isNull())
            QCOMPARE(run(m_db, s("DELETE FROM meta WHERE key='genreMinShare'")), QString());
        else
            QCOMPARE(run(m_db, s("INSERT OR REPLACE INTO meta(key,value) VALUES('genreMinShare',?)"), {minShare}),
                     QString());

        QCOMPARE(run(m_db, s("BEGIN")), QString());
        QCOMPARE(scramble(m_db), QString());
        for (const char *statement : rowByRow)
            QCOMPARE(run(m_db, s(statement)), QString());
        const QStringList before = state(m_db);
        QCOMPARE(run(m_db, s("ROLLBACK")), QString());

        QCOMPARE(scramble(m_db), QString());
        QVERIFY(quenlet::schema::hideWallGenres(m_db));
        QCOMPARE(state(m_db), before);
        hidden.sort();
        QCOMPARE(hiddenRows(m_db), hidden);
        QCOMPARE(meta(m_db, "wallHiddenShare"), minShare.isNull() ? QString() : minShare.toString());
    }

    void aFailedStatementAnswersFalse()
    {
        QCOMPARE(run(m_db, s("CREATE TRIGGER refuse BEFORE UPDATE OF hidden ON album_genre WHEN NEW.dir='m1b' BEGIN "
                             "SELECT RAISE(ABORT,'no'); END")),
                 QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] wall: hide failed: no")));
        QVERIFY(!quenlet::schema::hideWallGenres(m_db));
    }
};

QTEST_GUILESS_MAIN(TestWallGenres)
#include "tst_wallgenres.moc"
