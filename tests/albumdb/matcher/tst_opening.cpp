// Opening album databases: the three modes, the structure check against files changed with the
// sqlite3 tool, the matcher's refusals and word-bag check, its memory map, and the stamps.
#include "albumdbfixture.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/matcher/opening.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Every message text logged during the run. Cases clear it before the step they check.
QStringList captured;
// The handler that was active before capture was installed.
QtMessageHandler previousHandler = nullptr;

// Records each message and passes it on to the earlier handler, so the log still shows it.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    captured << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

// Test cases for opening album databases. They use one good database written once, and copy or
// regenerate files for each change made with the sqlite3 tool. Messages are read back through the
// captured log.
class TestOpening : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void textRulesLoggedOnce();
    void modes();
    void missingFile();
    void refusedStructures_data();
    void refusedStructures();
    void matcherRefusals_data();
    void matcherRefusals();
    void wordBagColumn();
    void mmapSize_data();
    void mmapSize();
    void mmapPragmaOnMatcher();
    void twoMatchersSideBySide();
    void stamps_data();
    void stamps();
    void identStampOfFile();

private:
    QTemporaryDir dir;
    QString good;
};

void TestOpening::initTestCase()
{
    QVERIFY(dir.isValid());
    good = dir.filePath(QStringLiteral("good.db"));
    // Default options give 100 releases, which the modes and stamps cases expect.
    QVERIFY(writeAlbumDb(good, AlbumDbOptions{}));
    // The capture handler stays installed for every later case.
    previousHandler = qInstallMessageHandler(capture);
}

// Declared first, so these two are the first matchers of the run. Two opens of the same file must
// log the text-rules line exactly once.
void TestOpening::textRulesLoggedOnce()
{
    captured.clear();
    {
        mb::Matcher a(good);
        mb::Matcher b(good);
        QVERIFY(a.isOpen());
        QVERIFY(b.isOpen());
    }
    QCOMPARE(captured.filter(QStringLiteral("[mb] text:")),
             QStringList{QStringLiteral("[mb] text: mbtext e966d1190dd7, Unicode 15.0.0")});
}

void TestOpening::modes()
{
    struct Case
    {
        mb::OpenMode mode;
        bool writes;
    };
    // The connection name comes from the mode's number, so each mode opens on its own connection.
    for (const Case c : {Case{mb::OpenMode::ReadOnly, false}, Case{mb::OpenMode::Writable, true},
                         Case{mb::OpenMode::Immutable, false}}) {
        const QString name = QStringLiteral("mode-%1").arg(int(c.mode));
        {
            QSqlDatabase db;
            QString why;
            QVERIFY2(mb::openAlbumDatabase(db, name, good, c.mode, &why), qPrintable(why));
            QVERIFY(why.isEmpty());
            QSqlQuery q(db);
            // trusted_schema must read 0 in every mode.
            QVERIFY(q.exec(QStringLiteral("PRAGMA trusted_schema")) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            // Only the writable mode may insert. Its row is deleted again because good is shared
            // by later cases.
            QCOMPARE(q.exec(QStringLiteral("insert into genre(name) values('x')")), c.writes);
            if (c.writes)
                QVERIFY(q.exec(QStringLiteral("delete from genre where name='x'")));
            QVERIFY(q.exec(QStringLiteral("select count(*) from release")) && q.next());
            QCOMPARE(q.value(0).toInt(), 100);
        }
        // The QSqlDatabase handle and the query are out of scope, so the connection can be
        // removed.
        QSqlDatabase::removeDatabase(name);
    }
}

void TestOpening::missingFile()
{
    const QString path = dir.filePath(QStringLiteral("none.db"));
    {
        QSqlDatabase db;
        QString why;
        // Even in the writable mode a missing file is refused with a reason naming the path.
        QVERIFY(!mb::openAlbumDatabase(db, QStringLiteral("missing"), path, mb::OpenMode::Writable, &why));
        QCOMPARE(why, QStringLiteral("no database at %1").arg(path));
        QVERIFY(!db.isOpen());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("missing"));
    // The file is still absent, so a refused open created nothing.
    QVERIFY(!QFile::exists(path));
}

// Each row is SQL that adds something to a copy of good, and the reason opening must give. Names
// longer than 60 characters are cut to 60 in the reason. An empty SQL means a zero-byte file
// instead.
void TestOpening::refusedStructures_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("why");
    QTest::addRow("view") << QStringLiteral("create view v_names as select name from artist")
                          << QStringLiteral("it contains a view «v_names» that Quenlet does not make");
    QTest::addRow("trigger") << QStringLiteral("create trigger t_genre after insert on genre begin "
                                               "delete from genre; end")
                             << QStringLiteral("it contains a trigger «t_genre» that Quenlet does not make");
    QTest::addRow("index outside the list") << QStringLiteral("create index i_title on release(title)")
                                            << QStringLiteral("it contains a index «i_title» that Quenlet does "
                                                              "not make");
    QTest::addRow("foreign table") << QStringLiteral("create table extra(x)")
                                   << QStringLiteral("it contains a table «extra» that Quenlet does not make");
    QTest::addRow("long name cut to 60")
        << QStringLiteral("create view %1 as select 1").arg(QString(70, QLatin1Char('w')))
        << QStringLiteral("it contains a view «%1» that Quenlet does not make").arg(QString(60, QLatin1Char('w')));
    // SQLite reserves sqlite_ names: an ordinary index is renamed in place.
    QTest::addRow("autoindex with sql")
        << QStringLiteral("create index i_fake on genre(name); pragma writable_schema=on; "
                          "update sqlite_master set name='sqlite_autoindex_genre_9', "
                          "sql='CREATE INDEX sqlite_autoindex_genre_9 ON genre(name)' where name='i_fake';")
        << QStringLiteral("it contains a index «sqlite_autoindex_genre_9» that Quenlet does not make");
    // The real autoindex is kept, but moving its tbl_name to a table that does not exist gets it
    // refused.
    QTest::addRow("autoindex on a foreign table")
        << QStringLiteral("pragma writable_schema=on; update sqlite_master set tbl_name='elsewhere' "
                          "where name='sqlite_autoindex_meta_1';")
        << QStringLiteral("it contains a index «sqlite_autoindex_meta_1» that Quenlet does not make");
    QTest::addRow("empty file") << QString() << QStringLiteral("it is empty");
}

// The file is removed first because QFile::copy will not overwrite.
void TestOpening::refusedStructures()
{
    QFETCH(QString, sql);
    QFETCH(QString, why);
    const QString path = dir.filePath(QStringLiteral("refused.db"));
    QFile::remove(path);
    if (sql.isEmpty()) {
        QVERIFY(writeFile(path, QByteArray()));
    } else {
        QVERIFY(QFile::copy(good, path));
        bool ok = false;
        sqliteTool(path, sql, &ok);
        QVERIFY(ok);
    }
    // The autoindex SQLite made itself (sql NULL) on an allowed table passes.
    QCOMPARE(sqliteTool(good, QStringLiteral("select count(*) from sqlite_master where name like "
                                             "'sqlite_autoindex_%' and sql is null")),
             QStringLiteral("1"));
    captured.clear();
    {
        QSqlDatabase db;
        QString reason;
        QVERIFY(!mb::openAlbumDatabase(db, QStringLiteral("refused"), path, mb::OpenMode::ReadOnly, &reason));
        QCOMPARE(reason, why);
        QVERIFY(!db.isOpen());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refused"));
    // Each refusal is also logged as "[mb] refused <path>: <reason>"; the captured log is joined
    // into the message if it is missing.
    QVERIFY2(captured.contains(QStringLiteral("[mb] refused %1: %2").arg(path, why)), qPrintable(captured.join(u'|')));
}

// Rows set what writeAlbumDb puts in meta. A wrong schema number gets the tracklists reason. A
// missing schema key or missing meta table reads as schema 0 with the no-stamp reason.
void TestOpening::matcherRefusals_data()
{
    QTest::addColumn<bool>("withMeta");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("error");
    const QString tracklists = QStringLiteral("its tracklists would come out wrong, so it is refused rather than "
                                              "trusted");
    const QString noStamp = QStringLiteral("no schema stamp at all: this is not an Quenlet album database");
    QTest::addRow("schema 10") << true << QStringLiteral("10")
                               << QStringLiteral("the album database is schema 10, this build needs 11 — ") + tracklists;
    QTest::addRow("schema 12") << true << QStringLiteral("12")
                               << QStringLiteral("the album database is schema 12, this build needs 11 — ") + tracklists;
    QTest::addRow("no schema key") << true << QString()
                                   << QStringLiteral("the album database is schema 0, this build needs 11 — ") + noStamp;
    QTest::addRow("no meta table") << false << QStringLiteral("11")
                                   << QStringLiteral("the album database is schema 0, this build needs 11 — ") + noStamp;
}

void TestOpening::matcherRefusals()
{
    QFETCH(bool, withMeta);
    QFETCH(QString, schema);
    QFETCH(QString, error);
    const QString path = dir.filePath(QStringLiteral("refusal.db"));
    AlbumDbOptions o;
    o.releases = 5;
    o.withMeta = withMeta;
    // An empty schema column becomes nullopt, which is how the "no schema key" row is written.
    o.schema = schema.isEmpty() ? std::nullopt : std::optional<QString>(schema);
    QVERIFY(writeAlbumDb(path, o));
    captured.clear();
    mb::Matcher m(path);
    QVERIFY(!m.isOpen());
    // The refusal shows in error() and in the log with the "[mb] " prefix, and stamp() stays
    // empty.
    QCOMPARE(m.error(), error);
    QCOMPARE(m.stamp(), QString());
    QVERIFY(captured.contains(QStringLiteral("[mb] ") + error));
    // The connection stays registered until the matcher goes.
    QVERIFY(QSqlDatabase::contains(m.connectionName()));
}

void TestOpening::wordBagColumn()
{
    const QString path = dir.filePath(QStringLiteral("bag.db"));
    QVERIFY(QFile::copy(good, path));
    // Logged on each open of a file without album.tracks; adding the column stops it.
    const QString warning = QStringLiteral("[mb] the word bag is not in this album database yet — records are "
                                           "matched by name, barcode and track lengths until the librarian writes it");
    captured.clear();
    {
        // Scoped, so the matcher is gone before the sqlite3 tool alters the file.
        mb::Matcher m(path);
        QVERIFY(m.isOpen());
        QVERIFY(!m.hasWordBag());
        QVERIFY(m.error().isEmpty());
    }
    QCOMPARE(captured.count(warning), 1);
    bool ok = false;
    sqliteTool(path, QStringLiteral("alter table album add column tracks text"), &ok);
    QVERIFY(ok);
    captured.clear();
    mb::Matcher m(path);
    QVERIFY(m.isOpen());
    QVERIFY(m.hasWordBag());
    QCOMPARE(captured.count(warning), 0);
}

// Rows of file size, memory and expected map size. In these rows the result is 64 MiB at the least
// and 2 GiB at the most, and equals the file size in between. A size of 0 gets the 2 GiB cap.
// Small memory still gets 64 MiB.
void TestOpening::mmapSize_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<qint64>("expected");
    const qint64 MiB = 1024 * 1024;
    const qint64 GiB = 1024 * MiB;
    QTest::addRow("40 GiB file, 16 GiB memory") << 40 * GiB << 16 * GiB << 2 * GiB;
    QTest::addRow("10 MiB file") << 10 * MiB << 16 * GiB << 64 * MiB;
    QTest::addRow("1 GiB file") << 1 * GiB << 16 * GiB << 1 * GiB;
    QTest::addRow("size unknown") << qint64(0) << 16 * GiB << 2 * GiB;
    QTest::addRow("small memory still 64 MiB") << 10 * GiB << 256 * MiB << 64 * MiB;
}

void TestOpening::mmapSize()
{
    QFETCH(qint64, fileSize);
    QFETCH(qint64, memory);
    QFETCH(qint64, expected);
    QCOMPARE(mb::matcherMmapSize(fileSize, memory), expected);
}

void TestOpening::mmapPragmaOnMatcher()
{
    mb::Matcher m(good);
    QVERIFY(m.isOpen());
    QSqlQuery q(m.d()->database());
    QVERIFY(q.exec(QStringLiteral("PRAGMA mmap_size")) && q.next());
    // good is small, so the matcher's connection gets the 64 MiB floor.
    QCOMPARE(q.value(0).toLongLong(), qint64(64) * 1024 * 1024);
}

void TestOpening::twoMatchersSideBySide()
{
    mb::Matcher a(good);
    mb::Matcher b(good);
    // Each matcher registers its own connection name under the "quenlet-mb-" prefix. Both read the
    // same stamp from the same file.
    QVERIFY(a.connectionName() != b.connectionName());
    QVERIFY(a.connectionName().startsWith(QStringLiteral("quenlet-mb-")));
    QCOMPARE(a.stamp(), b.stamp());
    QVERIFY(!a.stamp().isEmpty());
}

// Rows of SQL on the meta table and the stamp readStamp must give. Present keys appear as
// key=value joined by " · ", a NULL value shows as a placeholder, and an absent key is left out.
// With none of the five keys the stamp is maxid= and the largest release id, 100 here. With no
// releases either, it is empty.
void TestOpening::stamps_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("stamp");
    const QString full = QStringLiteral("data_version=7 · distill=20240315-120000 · fold=e966d1190dd7 · "
                                        "id_epoch=0123456789abcdef0123 · schema=11");
    QTest::addRow("all five keys") << QString() << full;
    QTest::addRow("a NULL value") << QStringLiteral("update meta set value=null where key='fold'")
                                  << QStringLiteral("data_version=7 · distill=20240315-120000 · fold=<κενό> · "
                                                    "id_epoch=0123456789abcdef0123 · schema=11");
    QTest::addRow("an absent key") << QStringLiteral("delete from meta where key='distill'")
                                   << QStringLiteral("data_version=7 · fold=e966d1190dd7 · "
                                                     "id_epoch=0123456789abcdef0123 · schema=11");
    QTest::addRow("other keys only") << QStringLiteral("delete from meta; insert into meta values('x','y')")
                                     << QStringLiteral("maxid=100");
    QTest::addRow("no meta, no releases") << QStringLiteral("delete from meta; delete from release") << QString();
}

void TestOpening::stamps()
{
    QFETCH(QString, sql);
    QFETCH(QString, stamp);
    const QString path = dir.filePath(QStringLiteral("stamp.db"));
    // Each row starts from a fresh copy of good.
    QFile::remove(path);
    QVERIFY(QFile::copy(good, path));
    if (!sql.isEmpty()) {
        bool ok = false;
        sqliteTool(path, sql, &ok);
        QVERIFY(ok);
    }
    {
        QSqlDatabase db;
        QVERIFY(mb::openAlbumDatabase(db, QStringLiteral("stamp"), path, mb::OpenMode::ReadOnly));
        QCOMPARE(mb::readStamp(db), stamp);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stamp"));
}

void TestOpening::identStampOfFile()
{
    const QStringList before = QSqlDatabase::connectionNames();
    // good gives the full five-key stamp.
    QCOMPARE(mb::identStampOfFile(good), QStringLiteral("data_version=7 · distill=20240315-120000 · "
                                                        "fold=e966d1190dd7 · id_epoch=0123456789abcdef0123 · schema=11"));
    QCOMPARE(mb::identStampOfFile(dir.filePath(QStringLiteral("absent.db"))), QString());
    const QString ten = dir.filePath(QStringLiteral("ten.db"));
    AlbumDbOptions o;
    o.releases = 3;
    o.schema = QStringLiteral("10");
    QVERIFY(writeAlbumDb(ten, o));
    // A file that does not exist, and a schema-10 file, both give an empty stamp.
    QCOMPARE(mb::identStampOfFile(ten), QString());
    // Only schema 11 gets a stamp here; the stamp of a file without meta keys is readStamp's "maxid=".
    const QString bare = dir.filePath(QStringLiteral("bare.db"));
    o.withMeta = false;
    QVERIFY(writeAlbumDb(bare, o));
    QCOMPARE(mb::identStampOfFile(bare), QString());
    // The connection list is unchanged, so identStampOfFile removes every connection it opens.
    QCOMPARE(QSqlDatabase::connectionNames(), before);
}

// Q_OBJECT is declared in this .cpp, so the moc output is included at the end.
QTEST_GUILESS_MAIN(TestOpening)
#include "tst_opening.moc"
