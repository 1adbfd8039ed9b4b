// Checking and placing database files: the quick check of a damaged copy, the read-back past the
// page cache (with and without O_DIRECT), placing, installing, marking checked and removing the
// local structures, on real files.
#include "albumdbfixture.h"

#include "albumdb/store/currentdb.h"
#include "albumdb/store/placing.h"
#include "albumdb/store/placing_p.h"
#include "albumdb/store/recordsfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// The open flags of the descriptor this process holds on the file, from /proc/self/fdinfo; -1 when none.
int openFlagsOf(const QString &path)
{
    // The entries in /proc/self/fd are symlinks to the open files. The canonical path lets them be
    // compared directly.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd) != canonical)
            continue;
        const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/fdinfo/") + fd).split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("flags:"))
                return line.mid(6).trimmed().toInt(nullptr, 8);
        }
    }
    return -1;
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestPlacing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void quickChecks();
    void readBackDirectAndCached();
    void readBackEdges_data();
    void readBackEdges();
    void placing_data();
    void placing();
    void placingRefusesTheFileInUse();
    void installing();
    void installingFailures();
    void markingChecked();
    void droppingLocalStructures();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestPlacing::init()
{
    // Beside the build, where O_DIRECT is normally allowed (tmpfs refuses it).
    dir = std::make_unique<QTemporaryDir>(QDir::currentPath() + QStringLiteral("/placing-XXXXXX"));
    QVERIFY(dir->isValid());
    mb::setDataDir(dir->path());
    QVERIFY(QDir().mkpath(mb::recordsDir()));
}

void TestPlacing::quickChecks()
{
    const QString good = dir->filePath(QStringLiteral("good.db"));
    QVERIFY(writeAlbumDb(good, AlbumDbOptions{.releases = 3000}));
    QCOMPARE(mb::quickCheck(good), QStringLiteral("ok"));

    const QString damaged = dir->filePath(QStringLiteral("damaged.db"));
    QVERIFY(QFile::copy(good, damaged));
    // The third leaf page of the tracklist table. page > 1 keeps the first page, which holds the
    // schema, intact.
    const int page = leafPageOf(damaged, QStringLiteral("tracklist"), 3);
    QVERIFY(page > 1);
    QVERIFY(damagePage(damaged, page));
    // The first row may itself run over several lines.
    const QString first = sqliteTool(damaged, QStringLiteral("select * from pragma_quick_check limit 1"));
    QVERIFY(first != QLatin1String("ok"));
    QCOMPARE(mb::quickCheck(damaged), first);

    const QString refused = dir->filePath(QStringLiteral("refused.db"));
    QVERIFY(QFile::copy(good, refused));
    sqliteTool(refused, QStringLiteral("create view v as select 1"));
    // The refusal also logs a warning; declaring it here keeps it from counting as unexpected.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[mb\\] refused ")));
    QCOMPARE(mb::quickCheck(refused),
             QStringLiteral("could not open: it contains a view «v» that Quenlet does not make"));
    const QString missing = dir->filePath(QStringLiteral("missing.db"));
    // A missing file is reported with its path, and no empty database is created.
    QCOMPARE(mb::quickCheck(missing), QStringLiteral("could not open: no database at ") + missing);
}

void TestPlacing::readBackDirectAndCached()
{
    // 70 MiB and a little: two progress calls, a short last block.
    const QString path = dir->filePath(QStringLiteral("big.bin"));
    QByteArray bytes(70 * 1024 * 1024 + 1234, '\0');
    // A byte pattern every 4093 bytes, so a block read from the wrong place changes the hash.
    for (int i = 0; i < bytes.size(); i += 4093)
        bytes[i] = char(i * 31);
    QVERIFY(writeFile(path, bytes));
    const QString expected = sha256Of(bytes);

    for (const bool allowDirect : {true, false}) {
        int flags = -1;
        QList<qint64> progress;
        // Starts at the opposite of the expected value, so the checks below only pass if
        // readBackWith actually wrote it.
        bool usedDirect = !allowDirect;
        const mb::ReadBack r = mb::detail::readBackWith(
            path,
            [&] {
                // The cancel callback runs while the file is open. Its first call records the
                // descriptor's flags, and returning false lets the read go on.
                if (flags < 0)
                    flags = openFlagsOf(path);
                return false;
            },
            [&](qint64 done) { progress << done; }, allowDirect, &usedDirect);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.sha256, expected);
        QCOMPARE(r.bytesRead, qint64(bytes.size()));
        QVERIFY(r.error.isEmpty());
        // Progress is reported every 32 MiB: 70 MiB plus 1234 bytes gives calls at 32 and 64 MiB,
        // and none for the short last block.
        QCOMPARE(progress, (QList<qint64>{qint64(32) * 1024 * 1024, qint64(64) * 1024 * 1024}));
        QVERIFY(flags >= 0);
        if (allowDirect) {
            QVERIFY2(usedDirect, "O_DIRECT was refused beside the build");
            QVERIFY(flags & O_DIRECT);
        } else {
            QVERIFY(!usedDirect);
            QVERIFY(!(flags & O_DIRECT));
        }
    }
    // The plain readBack gives the same hash as both modes.
    QCOMPARE(mb::readBack(path).sha256, expected);
}

void TestPlacing::readBackEdges_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addRow("empty file") << QStringLiteral("empty") << true << QString();
    QTest::addRow("cancelled at once") << QStringLiteral("cancel") << false << QString();
    // Eight MiB is 8388608 bytes. Growing by 100 makes the read end at 8388708, and shrinking to 4
    // MiB ends it at 4194304. Both are failures.
    QTest::addRow("grows while read") << QStringLiteral("grow") << false
                                      << QStringLiteral("it ended at byte 8388708 of 8388608");
    QTest::addRow("shrinks while read") << QStringLiteral("shrink") << false
                                        << QStringLiteral("it ended at byte 4194304 of 8388608");
    // Error 2 is ENOENT, the errno for a missing file.
    QTest::addRow("missing") << QStringLiteral("missing") << false << QStringLiteral("could not open it (error 2)");
}

void TestPlacing::readBackEdges()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    const QString path = dir->filePath(QStringLiteral("f.bin"));
    if (kind == QLatin1String("empty"))
        QVERIFY(writeFile(path, QByteArray()));
    else if (kind != QLatin1String("missing"))
        QVERIFY(writeFile(path, QByteArray(8 * 1024 * 1024, 'x')));
    int asked = 0;
    const mb::ReadBack r = mb::readBack(path, [&] {
        ++asked;
        if (kind == QLatin1String("cancel"))
            return true;
        // The file changes on the second call, after reading has begun, so the size taken at the
        // start no longer holds.
        if (asked == 2 && kind == QLatin1String("grow")) {
            QFile f(path);
            f.open(QIODevice::Append);
            f.write(QByteArray(100, 'y'));
        } else if (asked == 2 && kind == QLatin1String("shrink")) {
            QFile::resize(path, 4 * 1024 * 1024);
        }
        return false;
    });
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.error, error);
    QCOMPARE(r.cancelled, kind == QLatin1String("cancel"));
    if (kind == QLatin1String("empty"))
        QCOMPARE(r.sha256, sha256Of(QByteArray()));
    else
        QVERIFY(r.sha256.isEmpty());
    if (kind == QLatin1String("cancel"))
        QCOMPARE(r.bytesRead, qint64(0));
}

void TestPlacing::placing_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("install");
    QTest::addColumn<QString>("error");
    QTest::addRow("placed only") << QString() << false << QString();
    QTest::addRow("placed and installed") << QString() << true << QString();
    // A schema-12 file is refused with the short reason "schema".
    QTest::addRow("schema 12") << QStringLiteral("update meta set value='12' where key='schema'") << true
                               << QStringLiteral("schema");
    QTest::addRow("no data_version") << QStringLiteral("delete from meta where key='data_version'") << true
                                     << QStringLiteral("the unpacked file could not be read");
    QTest::addRow("schema 11, bad epoch") << QStringLiteral("update meta set value='XYZ' where key='id_epoch'")
                                          << true << QStringLiteral("the unpacked file could not be read");
}

void TestPlacing::placing()
{
    QFETCH(QString, sql);
    QFETCH(bool, install);
    QFETCH(QString, error);
    const Stamp stamp;
    const QString target = mb::recordsDir() + QLatin1Char('/') + recordsName(stamp);
    // An older file of the same name, not in use, with companions and a mark.
    QVERIFY(!makeRecordsFile(stamp, true).isEmpty());
    QVERIFY(writeFile(target + QStringLiteral("-wal"), "old journal"));
    // Forgotten so the older file is not in use, which would make placing refuse it (see
    // placingRefusesTheFileInUse).
    mb::forgetCurrentDatabase();

    const QString unpacked = dir->filePath(QStringLiteral("download.db.part"));
    QVERIFY(makeDatabase(unpacked, stamp, 7));
    if (!sql.isEmpty())
        sqliteTool(unpacked, sql);
    QString why;
    // 64 b's as the plain hash. The last argument says whether to install as well as place.
    const QString placed = mb::placeUnpacked(unpacked, QString(64, QLatin1Char('b')), &why, install);
    QCOMPARE(why, error);
    if (!error.isEmpty()) {
        QCOMPARE(placed, QString());
        QVERIFY(QFile::exists(unpacked)); // stays where it was
        // A refused file leaves the existing target and its mark untouched.
        QVERIFY(mb::readOkMark(target));
        return;
    }
    QCOMPARE(placed, target);
    QVERIFY(!QFile::exists(unpacked));
    // The old journal is removed, so it cannot be replayed over the new file.
    QVERIFY(!QFile::exists(target + QStringLiteral("-wal")));
    QCOMPARE(sqliteTool(target, QStringLiteral("select count(*) from release")), QStringLiteral("7"));
    mb::OkMark mark;
    // The file is marked only when installed as well as placed.
    QCOMPARE(mb::readOkMark(target, &mark), install);
    if (install) {
        QCOMPARE(mark.plainSha256, QString(64, QLatin1Char('b')));
        QVERIFY(!mark.adopted);
        QCOMPARE(readFile(mb::currentPointerPath()), recordsName(stamp).toUtf8() + '\n');
        // An installed download does not await a check.
        QVERIFY(!mb::awaitsCheck(target));
    }
}

void TestPlacing::placingRefusesTheFileInUse()
{
    const Stamp stamp;
    const QString inUse = makeRecordsFile(stamp, true);
    // Reading the path makes this file the one in use.
    QCOMPARE(mb::currentDatabasePath(), inUse);
    const QString unpacked = dir->filePath(QStringLiteral("download.db.part"));
    QVERIFY(makeDatabase(unpacked, stamp, 7));
    QString why;
    QCOMPARE(mb::placeUnpacked(unpacked, QString(), &why, true), QString());
    QCOMPARE(why, QStringLiteral("it is the database in use; close and open Quenlet first"));
    QVERIFY(QFile::exists(unpacked));
    // The file in use still has its 20 releases, so it was not overwritten.
    QCOMPARE(sqliteTool(inUse, QStringLiteral("select count(*) from release")), QStringLiteral("20"));
    QVERIFY(mb::readOkMark(inUse));
}

void TestPlacing::installing()
{
    // Nothing in use yet: the installed file serves at once.
    Stamp first;
    const QString a = mb::recordsDir() + QLatin1Char('/') + recordsName(first);
    QVERIFY(makeDatabase(a, first));
    // With the journal empty, installing has nothing to carry over from it.
    QVERIFY(writeFile(a + QStringLiteral("-wal"), QByteArray())); // empty journal: nothing to flush
    mb::forgetCurrentDatabase();
    QString why;
    // With nothing in use, the installed file becomes current at once.
    QVERIFY2(mb::installPrepared(a, QString(64, QLatin1Char('c')), &why), qPrintable(why));
    QCOMPARE(mb::currentDatabasePath(), a);

    // Another one while that is in use: the pointer names it, the process keeps the first.
    Stamp second;
    // Version 8 gives the second file a different records name from the first.
    second.version = QStringLiteral("8");
    const QString b = mb::recordsDir() + QLatin1Char('/') + recordsName(second);
    QVERIFY(makeDatabase(b, second));
    QVERIFY(mb::installPrepared(b, QString(64, QLatin1Char('d')), &why));
    QCOMPARE(readFile(mb::currentPointerPath()), recordsName(second).toUtf8() + '\n');
    // The process keeps the first file, while a fresh pick follows the pointer to b.
    QCOMPARE(mb::currentDatabasePath(), a);
    QCOMPARE(mb::findCurrentDatabase(), b);
}

void TestPlacing::installingFailures()
{
    const QString unreadable = mb::recordsDir() + QStringLiteral("/records-0123456789ab-v9.db");
    // Junk under a valid records name, so the check that fails is the one reading the database
    // back.
    QVERIFY(writeFile(unreadable, "not a database"));
    QString why;
    QVERIFY(!mb::installPrepared(unreadable, QString(), &why));
    QCOMPARE(why, QStringLiteral("the prepared database could not be read back"));

}

void TestPlacing::markingChecked()
{
    const Stamp stamp;
    const QString path = makeRecordsFile(stamp, true, true, false);
    QVERIFY(mb::awaitsCheck(path));
    QString why;
    QVERIFY(mb::markChecked(path, &why));
    mb::OkMark mark;
    QVERIFY(mb::readOkMark(path, &mark));
    QVERIFY(mark.checked);
    QVERIFY(mark.adopted);
    QCOMPARE(mark.distill, stamp.distill);
    QVERIFY(!mb::awaitsCheck(path));

    // Replaces the mark with JSON that markChecked refuses to read as this file's mark.
    QVERIFY(writeFile(mb::markPath(path), R"({"id_epoch":"ffffffffffffffff","data_version":7})"));
    QVERIFY(!mb::markChecked(path, &why));
    QCOMPARE(why, QStringLiteral("its mark could not be read"));
}

void TestPlacing::droppingLocalStructures()
{
    const QString path = dir->filePath(QStringLiteral("local.db"));
    QVERIFY(writeAlbumDb(path, AlbumDbOptions{.releases = 50}));
    bool ok = false;
    // Adds local tables, a full-text index and an extra album column, which dropLocalStructures is
    // expected to remove.
    sqliteTool(path,
               QStringLiteral("create virtual table ftx using fts5(txt, tokenize=\"trigram\", content='', columnsize=0);"
                              "create table ftx_meta(schema int, ident text, last int, done int, at int);"
                              "create table durfp(n int, rid int); create table durfp_meta(schema int);"
                              "create table boxdisc(n int); create table boxdisc_meta(schema int);"
                              "create table tracksbag_meta(schema int);"
                              "alter table album add column tracks text;"),
               &ok);
    QVERIFY(ok);
    QString why;
    QVERIFY2(mb::dropLocalStructures(path, &why), qPrintable(why));
    // None of the listed names remain afterwards, whether or not each was made here.
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from sqlite_master where name in ('ftx','ftx_meta',"
                                             "'durfp','durfp_meta','boxdisc','boxdisc_meta','tracksbag_meta',"
                                             "'ftx_data','i_cr','i_ca','i_rel_album','i_rl_release',"
                                             "'i_catno_release','i_an_artist')")),
             QStringLiteral("0"));
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from pragma_table_info('album') where name='tracks'")),
             QStringLiteral("0"));
    // The published indexes stay.
    QCOMPARE(sqliteTool(path, QStringLiteral("select count(*) from sqlite_master where name='i_artist_nocase'")),
             QStringLiteral("1"));
    // Nothing left to drop: still true.
    QVERIFY(mb::dropLocalStructures(path, &why));
    const QString missing = dir->filePath(QStringLiteral("missing.db"));
    // A missing file gives false, with its path in the reason.
    QVERIFY(!mb::dropLocalStructures(missing, &why));
    QCOMPARE(why, QStringLiteral("no database at ") + missing);
}

QTEST_GUILESS_MAIN(TestPlacing)
#include "tst_placing.moc"
