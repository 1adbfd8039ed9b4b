// The six lookup indexes and the artist name index on generated databases: the check with its
// reasons (including an index the planner passes over), the mending of only what is wrong, and the
// artist name index from a path.
#include "albumdbfixture.h"

#include "albumdb/index/lookupindexes.h"
#include "albumdb/matcher/matcher.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

// Tests the check and mending of the six lookup indexes and the building of the artist name index.
// initTestCase writes two 400-release databases once, one with the lookup indexes and one without,
// and every slot works on a copy of one of them. The check slots alter a copy with the sqlite tool
// and then compare the outcome of Matcher::checkIndex and its reason: 0 when all is right, 1 when
// an index is missing or wrong, 2 when the planner will not use one or the database is not open.
// The mending slot shows that prepareLookup rebuilds only the faulty indexes, and the last slot
// builds the artist name index straight from a path.
class TestLookupIndexes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void definitions();
    void check_data();
    void check();
    void notOpen();
    void mendsOnlyWhatIsWrong();
    void artistNameIndex();

private:
    QString copyOf(const QString &source, const QString &name);
    QTemporaryDir dir;
    // The database that has all the lookup indexes; slots change only copies of it.
    QString withIndexes;
    // The same kind of database made without lookup indexes, for the missing cases and for
    // building them all.
    QString withoutIndexes;
};

void TestLookupIndexes::initTestCase()
{
    withIndexes = dir.filePath(QStringLiteral("with.db"));
    withoutIndexes = dir.filePath(QStringLiteral("without.db"));
    QVERIFY(writeAlbumDb(withIndexes, AlbumDbOptions{.releases = 400}));
    QVERIFY(writeAlbumDb(withoutIndexes, AlbumDbOptions{.releases = 400, .lookupIndexes = false}));
}

// Copies a base database over any earlier file of the same name; the remove is needed because
// QFile::copy does not overwrite.
QString TestLookupIndexes::copyOf(const QString &source, const QString &name)
{
    const QString path = dir.filePath(name);
    QFile::remove(path);
    QFile::copy(source, path);
    return path;
}

void TestLookupIndexes::definitions()
{
    // The six names, in the order in which they are checked, so the first fault found is the one
    // reported.
    QCOMPARE(mb::lookupIndexNames(), (QStringList{QStringLiteral("i_cr"), QStringLiteral("i_ca"),
                                                  QStringLiteral("i_rel_album"), QStringLiteral("i_rl_release"),
                                                  QStringLiteral("i_catno_release"), QStringLiteral("i_an_artist")}));
    // The statement is built from the first definition, which is over credit(release).
    QCOMPARE(mb::createIndexSql(mb::lookupIndexes().front()), QStringLiteral("CREATE INDEX i_cr ON credit(release)"));
}

void TestLookupIndexes::check_data()
{
    QTest::addColumn<bool>("base");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("why");
    // Outcome 0 leaves the reason unwritten, as the check slot tests.
    QTest::addRow("all six as defined") << true << QString() << 0 << QString();
    QTest::addRow("none there") << false << QString() << 1 << QStringLiteral("i_cr is not there");
    // Checking stops at the first fault, so only i_rl_release is named, though i_an_artist is gone
    // too.
    QTest::addRow("one missing, later ones not looked at")
        << true << QStringLiteral("drop index i_rl_release; drop index i_an_artist") << 1
        << QStringLiteral("i_rl_release is not there");
    // Definitions are compared regardless of case and spacing.
    QTest::addRow("case and blanks differ only")
        << true << QStringLiteral("drop index i_cr; create   index i_cr on credit ( release )") << 0 << QString();
    // An extra column counts as the wrong column.
    QTest::addRow("over release and artist")
        << true << QStringLiteral("drop index i_cr; create index i_cr on credit(release, artist)") << 1
        << QStringLiteral("i_cr is there but over the wrong column");
    // With stale statistics alone the planner still takes i_cr; a second index led by release,
    // rated far better, takes it away.
    QTest::addRow("the planner prefers another index")
        << true
        << QStringLiteral("drop index i_bar; create index i_bar on credit(release, artist); analyze credit; "
                          "delete from sqlite_stat1; insert into sqlite_stat1 values('credit','i_cr','20000 20000'),"
                          "('credit','i_bar','20000 1 1')")
        << 2 << QStringLiteral("i_cr is there but the database will not use it");
}

void TestLookupIndexes::check()
{
    QFETCH(bool, base);
    QFETCH(QString, sql);
    QFETCH(int, outcome);
    QFETCH(QString, why);
    const QString path = copyOf(base ? withIndexes : withoutIndexes, QStringLiteral("check.db"));
    if (!sql.isEmpty()) {
        bool ok = false;
        sqliteTool(path, sql, &ok);
        QVERIFY(ok);
    }
    mb::Matcher m(path);
    QVERIFY(m.isOpen());
    // The reason starts as a sentinel so that a passing check can be shown to leave it untouched.
    QString reason = QStringLiteral("untouched");
    QCOMPARE(m.checkIndex(&reason), outcome);
    QCOMPARE(reason, outcome == 0 ? QStringLiteral("untouched") : why);
    // For the planner case, the tool's own query plan confirms that i_bar is chosen over i_cr.
    if (outcome == 2)
        QVERIFY(sqliteTool(path, QStringLiteral("explain query plan select 1 from credit where release = 0"))
                    .contains(QStringLiteral("i_bar")));
}

void TestLookupIndexes::notOpen()
{
    // Schema 10 makes the matcher refuse to open, with a warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[mb\\] the album database is schema")));
    const QString path = dir.filePath(QStringLiteral("ten.db"));
    QVERIFY(writeAlbumDb(path, AlbumDbOptions{.releases = 3, .schema = QStringLiteral("10")}));
    mb::Matcher m(path);
    QString why;
    // A database that is not open gives outcome 2 with a fixed reason, and prepareLookup fails
    // with the same reason.
    QCOMPARE(m.checkIndex(&why), 2);
    QCOMPARE(why, QStringLiteral("the album database is not open"));
    QVERIFY(!m.prepareLookup(&why));
    QCOMPARE(why, QStringLiteral("the album database is not open"));
}

void TestLookupIndexes::mendsOnlyWhatIsWrong()
{
    const QString path = copyOf(withIndexes, QStringLiteral("mend.db"));
    // i_cr is made over the wrong columns and i_an_artist removed, while i_ca is left as it is.
    sqliteTool(path, QStringLiteral("drop index i_cr; create index i_cr on credit(release, artist); drop index i_an_artist"));
    // i_ca's root page is noted to show afterwards that it was not dropped and made again.
    const QString otherRoot = sqliteTool(path, QStringLiteral("select rootpage from sqlite_master where name='i_ca'"));
    mb::Matcher m(path);
    QVERIFY(m.isOpen());
    QString why;
    // prepareLookup mends the two faulty indexes, after which the check finds nothing wrong.
    QVERIFY2(m.prepareLookup(&why), qPrintable(why));
    QCOMPARE(m.checkIndex(&why), 0);
    QCOMPARE(sqliteTool(path, QStringLiteral("select sql from sqlite_master where name='i_cr'")),
             QStringLiteral("CREATE INDEX i_cr ON credit(release)"));
    QCOMPARE(sqliteTool(path, QStringLiteral("select rootpage from sqlite_master where name='i_ca'")), otherRoot);
    // Nothing to do on a database that is right; and from none at all, all six are made.
    QVERIFY(m.prepareLookup(&why));
    const QString bare = copyOf(withoutIndexes, QStringLiteral("bare.db"));
    mb::Matcher fresh(bare);
    QVERIFY(fresh.prepareLookup(&why));
    QCOMPARE(fresh.checkIndex(&why), 0);
}

void TestLookupIndexes::artistNameIndex()
{
    const QString path = copyOf(withoutIndexes, QStringLiteral("nocase.db"));
    QString why;
    // The index is built straight from the path, with no Matcher open.
    QVERIFY(mb::Matcher::buildArtistNocaseIndex(path, &why));
    QCOMPARE(sqliteTool(path, QStringLiteral("select sql from sqlite_master where name='i_artist_nocase'")),
             QStringLiteral("CREATE INDEX i_artist_nocase ON artist(name COLLATE NOCASE)"));
    // The planner takes the new index for a case-insensitive name lookup.
    QVERIFY(sqliteTool(path, QStringLiteral("explain query plan select id from artist where name = 'x' collate nocase"))
                .contains(QStringLiteral("i_artist_nocase")));
    // Already there: true at once, without a writer (a read-only file shows no writer was needed).
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(mb::Matcher::buildArtistNocaseIndex(path, &why));
    // Owner write access is given back once the read-only case is done.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[mb\\] could not open .* for building")));
    // A missing path fails with a fixed reason, and no file is created there.
    QVERIFY(!mb::Matcher::buildArtistNocaseIndex(missing, &why));
    QCOMPARE(why, QStringLiteral("the album database could not be opened for writing"));
    QVERIFY(!QFile::exists(missing));
}

QTEST_GUILESS_MAIN(TestLookupIndexes)
#include "tst_lookupindexes.moc"
