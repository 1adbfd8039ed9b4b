// Which album database is in use: the pointer file, the pick among marked files, the old single
// file, the cache, and the two questions of start-up, on real records folders.
#include "albumdbfixture.h"

#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Only epoch, version, distill and schema are set; schema defaults to 11.
Stamp stampOf(const QString &epoch, const QString &version, const QString &distill,
              const QString &schema = QStringLiteral("11"))
{
    Stamp s;
    s.epoch = epoch;
    s.version = version;
    s.distill = distill;
    s.schema = schema;
    return s;
}

// A has the higher version (5) but the earlier distill, so with no pointer B wins: the distill
// decides before the version.
const Stamp A = stampOf(QStringLiteral("aaaaaaaaaaaa0000"), QStringLiteral("5"), QStringLiteral("20240115-000000"));
const Stamp B = stampOf(QStringLiteral("bbbbbbbbbbbb0000"), QStringLiteral("3"), QStringLiteral("20240215-000000"));

} // namespace

class TestCurrentDb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void pick_data();
    void pick();
    void pointerFile();
    void cacheAndForget();
    void awaitsCheck_data();
    void awaitsCheck();
    void olderDatabase();

private:
    // Writes raw bytes, so malformed pointers (CRLF, padding, foreign names) can be set up.
    void setPointer(const QByteArray &bytes) { QVERIFY(writeFile(mb::currentPointerPath(), bytes)); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCurrentDb::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // A fresh folder per test, which also clears the cached current database.
    mb::setDataDir(dir->path());
    QVERIFY(QDir().mkpath(mb::recordsDir()));
}

// Each row lays out the folder: which of A (older, pointed at) and B (newer) exist and how, and what
// the pointer holds.
void TestCurrentDb::pick_data()
{
    // layout is a space-separated list of files to make: A marked, a unmarked, A7 and A10 as
    // variants of A, B, Bnoepoch, OLD and OLD9. expected names the file that should be picked, or
    // is empty for none.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("pointer");
    QTest::addColumn<QString>("expected");
    const QByteArray toA = recordsName(A).toUtf8();
    QTest::addRow("pointer wins over newer") << QStringLiteral("A B") << toA + '\n' << QStringLiteral("A");
    QTest::addRow("pointer with CRLF") << QStringLiteral("A B") << toA + "\r\n" << QStringLiteral("A");
    // Padded so the pointer is exactly 300 bytes (the name, the newline, then spaces). At that
    // size it is ignored and the pick falls back to B.
    QTest::addRow("pointer of 300 bytes") << QStringLiteral("A B") << toA + '\n' + QByteArray(300 - toA.size() - 1, ' ')
                                          << QStringLiteral("B");
    QTest::addRow("pointer to a missing file") << QStringLiteral("B") << toA + '\n' << QStringLiteral("B");
    QTest::addRow("pointer to an unmarked file") << QStringLiteral("a B") << toA + '\n' << QStringLiteral("B");
    // A pointer to a schema-10 file is not followed, and with nothing else present no file is
    // picked.
    QTest::addRow("pointer to schema 10, nothing else") << QStringLiteral("A10") << toA + '\n' << QString();
    // A name outside the records pattern is ignored, so the pointer cannot lead out of the folder.
    QTest::addRow("pointer not a records name") << QStringLiteral("A B") << QByteArray("../x.db\n")
                                                << QStringLiteral("B");
    QTest::addRow("no pointer: later month") << QStringLiteral("A B") << QByteArray() << QStringLiteral("B");
    // With equal distills, version 7 beats version 5.
    QTest::addRow("no pointer: equal distill, higher version") << QStringLiteral("A A7") << QByteArray()
                                                              << QStringLiteral("A7");
    // B is newer, but without an id_epoch in its meta it is passed over for A.
    QTest::addRow("no epoch in meta") << QStringLiteral("A Bnoepoch") << QByteArray() << QStringLiteral("A");
    QTest::addRow("old single file") << QStringLiteral("OLD") << QByteArray() << QStringLiteral("OLD");
    // A schema-9 single file is not used, so nothing is picked.
    QTest::addRow("old single file of schema 9") << QStringLiteral("OLD9") << QByteArray() << QString();
    // A marked records file is preferred over the old single file.
    QTest::addRow("records file before old single file") << QStringLiteral("OLD A") << QByteArray()
                                                         << QStringLiteral("A");
    QTest::addRow("nothing") << QString() << QByteArray() << QString();
}

void TestCurrentDb::pick()
{
    QFETCH(QString, layout);
    QFETCH(QByteArray, pointer);
    QFETCH(QString, expected);
    const Stamp A7 = stampOf(A.epoch, QStringLiteral("7"), A.distill);
    const Stamp A10 = stampOf(A.epoch, A.version, A.distill, QStringLiteral("10"));
    QHash<QString, QString> paths;
    const QStringList parts = layout.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("A"))
            paths[part] = makeRecordsFile(A, true);
        else if (part == QLatin1String("a"))
            paths[part] = makeRecordsFile(A, false);
        else if (part == QLatin1String("A7"))
            paths[part] = makeRecordsFile(A7, true);
        else if (part == QLatin1String("A10"))
            paths[part] = makeRecordsFile(A10, true);
        else if (part == QLatin1String("B"))
            paths[part] = makeRecordsFile(B, true);
        else if (part == QLatin1String("Bnoepoch")) {
            paths[part] = makeRecordsFile(B, true);
            // The mark stays in place; only the database's own meta loses its epoch.
            sqliteTool(paths[part], QStringLiteral("delete from meta where key='id_epoch'"));
        } else if (part.startsWith(QLatin1String("OLD"))) {
            QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("mb"))));
            Stamp s = A;
            if (part == QLatin1String("OLD9"))
                s.schema = QStringLiteral("9");
            QVERIFY(makeDatabase(mb::legacyDatabasePath(), s));
            // OLD and OLD9 both go under the key OLD, which is the only key the rows expect for
            // the single file.
            paths[QStringLiteral("OLD")] = mb::legacyDatabasePath();
        }
    }
    if (!pointer.isEmpty())
        setPointer(pointer);
    const QString found = mb::findCurrentDatabase();
    QCOMPARE(found, expected.isEmpty() ? QString() : paths.value(expected));
    // The cached answer agrees with the fresh pick.
    QCOMPARE(mb::currentDatabasePath(), found);
    // The rule never repairs the pointer.
    if (!pointer.isEmpty())
        QCOMPARE(readFile(mb::currentPointerPath()), pointer);
    else
        QVERIFY(!QFile::exists(mb::currentPointerPath()));
}

void TestCurrentDb::pointerFile()
{
    const QString a = makeRecordsFile(A, true);
    QString error;
    // Writing the pointer goes through a .new file, and the check below shows none is left behind.
    QVERIFY(mb::setCurrentDatabase(a, &error));
    QCOMPARE(readFile(mb::currentPointerPath()), recordsName(A).toUtf8() + '\n');
    QVERIFY(!QFile::exists(mb::currentPointerPath() + QStringLiteral(".new")));
    QVERIFY(mb::isUsableRecordsFile(a));
    mb::OkMark mark;
    // When given an OkMark, isUsableRecordsFile also fills it in from the file's mark.
    QVERIFY(mb::isUsableRecordsFile(a, &mark));
    QCOMPARE(mark.distill, A.distill);
}

void TestCurrentDb::cacheAndForget()
{
    const QString a = makeRecordsFile(A, true);
    // The first call works out the current database and keeps the answer.
    QCOMPARE(mb::currentDatabasePath(), a);
    // Worked out once: a newer file afterwards changes nothing until the folder is set again.
    const QString b = makeRecordsFile(B, true);
    QCOMPARE(mb::currentDatabasePath(), a);
    // Forgetting leaves no current database until setDataDir runs again, and nothing is worked out
    // in between.
    mb::forgetCurrentDatabase();
    QCOMPARE(mb::currentDatabasePath(), QString());
    mb::setDataDir(dir->path());
    QCOMPARE(mb::currentDatabasePath(), b);
}

void TestCurrentDb::awaitsCheck_data()
{
    // Only an adopted file that has not been checked awaits a check; an installed download never
    // does.
    QTest::addColumn<bool>("adopted");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("awaits");
    QTest::addRow("adopted, not checked") << true << false << true;
    QTest::addRow("adopted and checked") << true << true << false;
    QTest::addRow("installed download") << false << false << false;
}

void TestCurrentDb::awaitsCheck()
{
    QFETCH(bool, adopted);
    QFETCH(bool, checked);
    QFETCH(bool, awaits);
    const QString a = makeRecordsFile(A, true, adopted, checked);
    QCOMPARE(mb::awaitsCheck(a), awaits);
    // Without its mark, a file never awaits a check.
    QFile::remove(mb::markPath(a));
    QVERIFY(!mb::awaitsCheck(a));
}

void TestCurrentDb::olderDatabase()
{
    QVERIFY(!mb::olderDatabasePresent());
    makeRecordsFile(A, true);
    // A schema-11 file does not count as older.
    QVERIFY(!mb::olderDatabasePresent());
    // A marked records file of schema 10.
    const Stamp ten = stampOf(B.epoch, B.version, B.distill, QStringLiteral("10"));
    const QString b = makeRecordsFile(ten, true);
    QVERIFY(mb::olderDatabasePresent());
    // Once the schema-10 file is removed, nothing older is present.
    mb::removeRecordsFile(b);
    QVERIFY(!mb::olderDatabasePresent());
    // The old single file of schema 9: no database in use, but an older one present.
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("mb"))));
    Stamp nine = A;
    nine.schema = QStringLiteral("9");
    QVERIFY(makeDatabase(mb::legacyDatabasePath(), nine));
    // The schema-9 single file alone makes an older database present.
    QVERIFY(mb::olderDatabasePresent());
}

QTEST_GUILESS_MAIN(TestCurrentDb)
#include "tst_currentdb.moc"
