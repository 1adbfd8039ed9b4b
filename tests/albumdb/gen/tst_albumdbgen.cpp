// The shared generator of test album databases: the same seed gives the same bytes, the file passes
// the opening's structure check, and it holds what the builds and lookups need to meet.
#include "albumdbfixture.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/opening.h"

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

// Qt Test case for the shared generator. It checks that equal options give byte-identical files
// and a new seed gives other bytes. It checks that the schema has the expected table and index
// counts and opens both through openAlbumDatabase and through Matcher. It reads the meta keys back
// and queries the generated rows for the shapes the builds and lookups rely on. Every file lives
// in the one temporary directory, and tests that write twice to the same name rely on writeAlbumDb
// replacing the file.
class TestAlbumDbGen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameSeedSameBytes();
    void passesTheStructureCheck_data();
    void passesTheStructureCheck();
    void metaKeys();
    void contents();

private:
    // Holds every file these tests write; the directory is removed when the test object is
    // destroyed.
    QTemporaryDir dir;
};

void TestAlbumDbGen::sameSeedSameBytes()
{
    const QString a = dir.filePath(QStringLiteral("a.db"));
    const QString b = dir.filePath(QStringLiteral("b.db"));
    const QString c = dir.filePath(QStringLiteral("c.db"));
    AlbumDbOptions o;
    o.releases = 2000;
    o.seed = 42;
    QVERIFY(writeAlbumDb(a, o));
    QVERIFY(writeAlbumDb(b, o));
    o.seed = 43;
    QVERIFY(writeAlbumDb(c, o));
    const auto hash = [](const QString &p) { return QCryptographicHash::hash(readFile(p), QCryptographicHash::Sha256); };
    QCOMPARE(hash(a), hash(b));
    // c differs from a only in its seed, so equal hashes here would mean the seed had no effect.
    QVERIFY(hash(a) != hash(c));
}

void TestAlbumDbGen::passesTheStructureCheck_data()
{
    QTest::addColumn<bool>("lookupIndexes");
    QTest::addColumn<int>("indexes");
    // The difference of 7 is the six lookup indexes plus i_artist_nocase. The "sql is not null"
    // filter keeps out the automatic indexes SQLite makes for key constraints, whose sql is null.
    QTest::addRow("all published indexes") << true << 33;
    QTest::addRow("without the lookup indexes") << false << 26;
}

void TestAlbumDbGen::passesTheStructureCheck()
{
    QFETCH(bool, lookupIndexes);
    QFETCH(int, indexes);
    const QString path = dir.filePath(QStringLiteral("check.db"));
    AlbumDbOptions o;
    o.lookupIndexes = lookupIndexes;
    QVERIFY(writeAlbumDb(path, o));
    // The table count is the same with or without the lookup indexes.
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from sqlite_master where type='table'")),
             QStringLiteral("33"));
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from sqlite_master where type='index' and sql is not null")),
             QString::number(indexes));
    {
        // Kept in its own block so the connection is destroyed before removeDatabase; Qt warns
        // when a named connection is removed while still in use.
        QSqlDatabase db;
        QString why;
        QVERIFY2(mb::openAlbumDatabase(db, QStringLiteral("gen"), path, mb::OpenMode::ReadOnly, &why), qPrintable(why));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gen"));
    // Matcher opens the file again on its own, a second way in that has to accept it.
    mb::Matcher m(path);
    QVERIFY(m.isOpen());
}

void TestAlbumDbGen::metaKeys()
{
    const QString path = dir.filePath(QStringLiteral("meta.db"));
    AlbumDbOptions o;
    o.releases = 5;
    // fold is left out and distill is replaced, while the other three keys keep their defaults,
    // giving the four sorted pairs expected below.
    o.fold.reset();
    o.distill = QStringLiteral("20250101-000000");
    QVERIFY(writeAlbumDb(path, o));
    QCOMPARE(sqliteTool(path, QStringLiteral("select group_concat(key||'='||value, ' ') from (select * from meta order by key)")),
             QStringLiteral("data_version=7 distill=20250101-000000 id_epoch=0123456789abcdef0123 schema=11"));
    // Rewriting the same path with withMeta false must drop the table even though the meta values
    // are still set.
    o.withMeta = false;
    QVERIFY(writeAlbumDb(path, o));
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from sqlite_master where name='meta'")), QStringLiteral("0"));
}

void TestAlbumDbGen::contents()
{
    const QString path = dir.filePath(QStringLiteral("contents.db"));
    AlbumDbOptions o;
    o.releases = 3000;
    AlbumDbFacts facts;
    QVERIFY(writeAlbumDb(path, o, nullptr, &facts));
    QCOMPARE(facts.releases, qint64(3000));
    QCOMPARE(sqliteTool(path, QStringLiteral("select max(id) from release")), QString::number(facts.maxReleaseId));
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from album")), QString::number(facts.albums));
    // Fewer albums than releases shows that releases were grouped.
    QVERIFY(facts.albums < facts.releases);
    const auto count = [&](const char *sql) { return sqliteTool(path, QLatin1String(sql)).toInt(); };
    // Lengths: one u16 per track, some zero lengths and some releases without a total.
    QCOMPARE(count("select count(*) from release r join tracklist t on t.id=r.id where length(t.secs) != 2*r.ntracks"), 0);
    // length() of a blob counts bytes, so a 12-track list must hold 24 bytes.
    QVERIFY(count("select count(*) from release where dur is null") > 0);
    // A zero length shows up in the hex text as four zeros.
    QVERIFY(count("select count(*) from tracklist where instr(hex(secs), '0000') > 0") > 0);
    // Titles joined by U+001F, one per track; several discs whose counts add up.
    QCOMPARE(count("select count(*) from release r join tracklist t on t.id=r.id where "
                   "length(t.titles) - length(replace(t.titles, char(31), '')) != r.ntracks - 1"),
             0);
    // A comma in discs means more than one disc.
    QVERIFY(count("select count(*) from tracklist where discs like '%,%'") > 0);
    // Names in Greek and Cyrillic, variants, credits with roles, genres with shares, catalogue numbers.
    QVERIFY(count("select count(*) from artist where unicode(name) between 880 and 1023") > 0);
    QVERIFY(count("select count(*) from artist where unicode(name) between 1024 and 1279") > 0);
    QVERIFY(count("select count(*) from artist_name") > count("select count(*) from artist"));
    // The left join finds any credit whose role has no row in role.
    QCOMPARE(count("select count(*) from credit c left join role r on r.id=c.role where r.id is null"), 0);
    QVERIFY(count("select count(*) from album_genre where share between 1 and 1000") > 0);
    // Every one of the 3000 releases has at least one catalogue number.
    QCOMPARE(count("select count(distinct release) from catno"), 3000);
}

// Runs with a QCoreApplication only, since the tests need no GUI.
QTEST_GUILESS_MAIN(TestAlbumDbGen)
#include "tst_albumdbgen.moc"
