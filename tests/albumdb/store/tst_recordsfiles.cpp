// The album-database folder's names, stamps, marks, durable writes and moves, on real files.
#include "albumdbfixture.h"

#include "albumdb/store/recordsfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

// Qt Test runs each private slot as a test and calls init before each one. Every *_data slot
// supplies rows that the test of the same name reads with QFETCH.
class TestRecordsFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void folders();
    void markPaths_data();
    void markPaths();
    void recordsFilePaths_data();
    void recordsFilePaths();
    void namePattern_data();
    void namePattern();
    void stamps_data();
    void stamps();
    void missingFileOpensNothing();
    void stampUsable();
    void marks_data();
    void marks();
    void markWrittenKeys();
    void markSizeLimit();
    void atomicWrite();
    void atomicWriteFailures();
    void moveEndsAtOnceOnOtherErrors();
    void removal();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

// Each test gets a fresh temporary folder as the data directory, with its records folder already
// made, so every mb:: path points into an empty place. Replacing the unique_ptr destroys the
// previous QTemporaryDir, which deletes that folder.
void TestRecordsFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    mb::setDataDir(dir->path());
    QVERIFY(QDir().mkpath(mb::recordsDir()));
}

void TestRecordsFiles::folders()
{
    // setDataDir normalizes what it is given. "/a/../b/" becomes ".../b", with the ".." resolved
    // and no trailing slash, and the records folder and the legacy database path are built from
    // that result.
    mb::setDataDir(dir->path() + QStringLiteral("/a/../b/"));
    QCOMPARE(mb::dataDir(), dir->path() + QStringLiteral("/b"));
    QCOMPARE(mb::recordsDir(), dir->path() + QStringLiteral("/b/records"));
    QCOMPARE(mb::legacyDatabasePath(), dir->path() + QStringLiteral("/b/mb/musicbrainz.db"));
    // A relative folder resolves against the working directory; nothing is created.
    mb::setDataDir(QStringLiteral("rel"));
    // A relative folder becomes absolute: "rel" turns into QDir::currentPath() + "/rel".
    QCOMPARE(mb::dataDir(), QDir::currentPath() + QStringLiteral("/rel"));
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/rel")));
}

// A lowercase ".db" suffix is swapped for ".ok". "x.DB" keeps its suffix and gains ".ok", just
// like a name with no suffix, so the swap is case-sensitive.
void TestRecordsFiles::markPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mark");
    QTest::addRow("records file") << QStringLiteral("/r/records-0123456789ab-v7.db")
                                  << QStringLiteral("/r/records-0123456789ab-v7.ok");
    QTest::addRow("capital DB") << QStringLiteral("/r/x.DB") << QStringLiteral("/r/x.DB.ok");
    QTest::addRow("no suffix") << QStringLiteral("/r/x") << QStringLiteral("/r/x.ok");
}

void TestRecordsFiles::markPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, mark);
    QCOMPARE(mb::markPath(path), mark);
}

// A name is produced only for an epoch of exactly 12 lowercase characters and a version from 1 to
// 99999. Any other input gives an empty string. A 13-character epoch is rejected, not cut down to
// 12.
void TestRecordsFiles::recordsFilePaths_data()
{
    QTest::addColumn<QString>("epoch");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("valid");
    QTest::addRow("valid") << QStringLiteral("0123456789ab") << qint64(7) << true;
    QTest::addRow("last version") << QStringLiteral("0123456789ab") << qint64(99999) << true;
    QTest::addRow("capitals") << QStringLiteral("0123456789AB") << qint64(7) << false;
    QTest::addRow("11 digits") << QStringLiteral("0123456789a") << qint64(7) << false;
    QTest::addRow("13 digits, not cut") << QStringLiteral("0123456789abc") << qint64(7) << false;
    QTest::addRow("version 0") << QStringLiteral("0123456789ab") << qint64(0) << false;
    QTest::addRow("version 100000") << QStringLiteral("0123456789ab") << qint64(100000) << false;
}

void TestRecordsFiles::recordsFilePaths()
{
    QFETCH(QString, epoch);
    QFETCH(qint64, version);
    QFETCH(bool, valid);
    const QString path = mb::recordsFilePath(epoch, version);
    // For example, epoch "0123456789ab" with version 7 must give recordsDir() +
    // "/records-0123456789ab-v7.db", and every invalid row must give QString().
    QCOMPARE(path, valid ? mb::recordsDir() + QStringLiteral("/records-%1-v%2.db").arg(epoch).arg(version) : QString());
}

// The pattern must match the whole bare name. Leading zeros are allowed while the version has at
// most five digits ("v007" matches, "v123456" does not). A folder prefix or a "-wal" journal
// suffix fails.
void TestRecordsFiles::namePattern_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::addRow("plain") << QStringLiteral("records-0123456789ab-v7.db") << true;
    QTest::addRow("leading zeros") << QStringLiteral("records-0123456789ab-v007.db") << true;
    QTest::addRow("six digits") << QStringLiteral("records-0123456789ab-v123456.db") << false;
    QTest::addRow("capital hex") << QStringLiteral("records-0123456789AB-v7.db") << false;
    QTest::addRow("capital name") << QStringLiteral("Records-0123456789ab-v7.db") << false;
    QTest::addRow("with a folder") << QStringLiteral("x/records-0123456789ab-v7.db") << false;
    QTest::addRow("journal") << QStringLiteral("records-0123456789ab-v7.db-wal") << false;
}

void TestRecordsFiles::namePattern()
{
    QFETCH(QString, name);
    QFETCH(bool, matches);
    // The exposed regular expression and the helper predicate must give the same answer for every
    // row.
    QCOMPARE(mb::recordsNamePattern().match(name).hasMatch(), matches);
    QCOMPARE(mb::isRecordsFileName(name), matches);
}

// Each row edits the meta table of a freshly made database with one SQL statement, where an empty
// string means no edit. An empty id_epoch or a data_version of "x7" makes ok false, and "x7" also
// gives dataVersion 0. A missing or non-numeric schema leaves ok true but gives schema 0.
void TestRecordsFiles::stamps_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("schema");
    QTest::addColumn<qint64>("version");
    QTest::addRow("complete") << QString() << true << 11 << qint64(7);
    QTest::addRow("empty id_epoch") << QStringLiteral("update meta set value='' where key='id_epoch'") << false << 11
                                    << qint64(7);
    QTest::addRow("version not a number") << QStringLiteral("update meta set value='x7' where key='data_version'")
                                          << false << 11 << qint64(0);
    QTest::addRow("no schema still ok") << QStringLiteral("delete from meta where key='schema'") << true << 0
                                        << qint64(7);
    QTest::addRow("schema not a number") << QStringLiteral("update meta set value='eleven' where key='schema'")
                                         << true << 0 << qint64(7);
}

void TestRecordsFiles::stamps()
{
    QFETCH(QString, sql);
    QFETCH(bool, ok);
    QFETCH(int, schema);
    QFETCH(qint64, version);
    const QString path = dir->filePath(QStringLiteral("s.db"));
    QVERIFY(makeDatabase(path, Stamp{}));
    if (!sql.isEmpty()) {
        bool ran = false;
        // The edit must actually have run, or the row would test the unedited database.
        sqliteTool(path, sql, &ran);
        QVERIFY(ran);
    }
    // Both values of the second readRecordsMeta argument must give the same stamp. No row touches
    // the distill or fold rows, so those values stay as written by the default Stamp.
    for (bool immutable : {true, false}) {
        const mb::DatabaseStamp s = mb::readRecordsMeta(path, immutable);
        QCOMPARE(s.ok, ok);
        QCOMPARE(s.schema, schema);
        QCOMPARE(s.dataVersion, version);
        QCOMPARE(s.distill, QStringLiteral("20240315-120000"));
        QCOMPARE(s.fold, QStringLiteral("e966d1190dd7"));
    }
}

// A failed read of an absent file must leave Qt's list of named SQL connections unchanged, so no
// connection is left open.
void TestRecordsFiles::missingFileOpensNothing()
{
    const QStringList before = QSqlDatabase::connectionNames();
    QVERIFY(!mb::readRecordsMeta(dir->filePath(QStringLiteral("absent.db")), false).ok);
    QCOMPARE(QSqlDatabase::connectionNames(), before);
    // Every read removes its connection.
    const QString path = dir->filePath(QStringLiteral("s.db"));
    QVERIFY(makeDatabase(path, Stamp{}));
    QVERIFY(mb::readRecordsMeta(path, true).ok);
    QCOMPARE(QSqlDatabase::connectionNames(), before);
}

void TestRecordsFiles::stampUsable()
{
    // The base stamp is usable. Each copy then breaks a single field: schema 10, an epoch with a
    // capital letter, an 11-character epoch, version 100000, or ok false. Any one of these makes
    // isUsable false.
    mb::DatabaseStamp s;
    s.ok = true;
    s.schema = 11;
    s.idEpoch = QStringLiteral("0123456789abcdef");
    s.dataVersion = 42;
    QVERIFY(s.isUsable());
    // fileName keeps only the first 12 characters of the epoch, so "0123456789abcdef" with version
    // 42 gives "records-0123456789ab-v42.db".
    QCOMPARE(s.fileName(), QStringLiteral("records-0123456789ab-v42.db"));
    mb::DatabaseStamp other = s;
    other.schema = 10;
    QVERIFY(!other.isUsable());
    other = s;
    other.idEpoch = QStringLiteral("0123456789aB");
    QVERIFY(!other.isUsable());
    other = s;
    other.idEpoch = QStringLiteral("0123456789a");
    QVERIFY(!other.isUsable());
    other = s;
    other.dataVersion = 100000;
    QVERIFY(!other.isUsable());
    other = s;
    other.ok = false;
    QVERIFY(!other.isUsable());
}

// A mark reads only when its JSON object agrees with the records file name. The first 12
// characters of id_epoch and the data_version must match the name. A version of 7.9 still reads,
// as 7, and "v007" in the name equals 7. The schema key may be missing. A different epoch or
// version, a short epoch, a missing version, text that is not JSON, a JSON array, or a file name
// that is not a records name all fail.
void TestRecordsFiles::marks_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("reads");
    const QString name = QStringLiteral("records-0123456789ab-v7.db");
    QTest::addRow("agrees") << name
                            << QByteArray(R"({"schema":11,"id_epoch":"0123456789abcdef","data_version":7})") << true;
    QTest::addRow("version written with a fraction")
        << name << QByteArray(R"({"id_epoch":"0123456789abcdef","data_version":7.9})") << true;
    QTest::addRow("leading zeros in the name") << QStringLiteral("records-0123456789ab-v007.db")
                                               << QByteArray(R"({"id_epoch":"0123456789ab","data_version":7})") << true;
    QTest::addRow("other epoch") << name << QByteArray(R"({"id_epoch":"ffff456789abcdef","data_version":7})")
                                 << false;
    QTest::addRow("other version") << name << QByteArray(R"({"id_epoch":"0123456789abcdef","data_version":8})")
                                   << false;
    QTest::addRow("short epoch") << name << QByteArray(R"({"id_epoch":"0123456789a","data_version":7})") << false;
    QTest::addRow("no version") << name << QByteArray(R"({"id_epoch":"0123456789abcdef"})") << false;
    QTest::addRow("not json") << name << QByteArray("schema=11") << false;
    QTest::addRow("an array") << name << QByteArray("[1,2]") << false;
    QTest::addRow("not a records name") << QStringLiteral("other.db")
                                        << QByteArray(R"({"id_epoch":"0123456789abcdef","data_version":7})") << false;
}

void TestRecordsFiles::marks()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, json);
    QFETCH(bool, reads);
    // The records file must exist beside its mark; what it contains is not checked here.
    const QString path = mb::recordsDir() + QLatin1Char('/') + fileName;
    QVERIFY(writeFile(path, "x"));
    QVERIFY(writeFile(mb::markPath(path), json));
    mb::OkMark mark;
    // The sentinel -5 shows that a failed read leaves the output untouched, because no reading row
    // has schema -5.
    mark.schema = -5;
    QCOMPARE(mb::readOkMark(path, &mark), reads);
    if (reads) {
        QVERIFY(mark.valid);
        // Every reading row expects 7, including the one written as 7.9.
        QCOMPARE(mark.dataVersion, qint64(7));
        QVERIFY(!mark.adopted);
        QVERIFY(!mark.checked);
    } else {
        QCOMPARE(mark.schema, -5); // the output is left alone
    }
    // Without the records file the mark never reads.
    QVERIFY(QFile::remove(path));
    QVERIFY(!mb::readOkMark(path));
}

// plain_sha256 is cleared before writing, to show it is still written, as an empty string.
void TestRecordsFiles::markWrittenKeys()
{
    const Stamp stamp;
    const QString path = mb::recordsDir() + QLatin1Char('/') + recordsName(stamp);
    QVERIFY(writeFile(path, "x"));
    mb::OkMark plain = markOf(stamp);
    plain.plainSha256.clear();
    QVERIFY(mb::writeOkMark(path, plain));
    // writeOkMark goes through a ".new" file, and that file must be gone once the write returns.
    QVERIFY(!QFile::exists(mb::markPath(path) + QStringLiteral(".new")));
    const QByteArray bytes = readFile(mb::markPath(path));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    // QJsonObject::keys() comes back sorted, so this compares the set of keys. With adopted and
    // checked false, neither key is written.
    QCOMPARE(o.keys(), (QStringList{QStringLiteral("data_version"), QStringLiteral("distill"),
                                    QStringLiteral("fold"), QStringLiteral("id_epoch"),
                                    QStringLiteral("plain_sha256"), QStringLiteral("schema")}));
    // The default "absent" would show through if the key were missing. An empty string means the
    // key is present and empty.
    QCOMPARE(o.value(QLatin1String("plain_sha256")).toString(QStringLiteral("absent")), QString());
    // The mark is pretty-printed with four-space indents, one key per line.
    QVERIFY(bytes.contains("\n    \"data_version\": 7,\n"));
    mb::OkMark read;
    QVERIFY(mb::readOkMark(path, &read));
    QVERIFY(!read.adopted && !read.checked);

    // This time both flags are set. They are written as JSON true and read back as true.
    QVERIFY(mb::writeOkMark(path, markOf(stamp, true, true)));
    const QJsonObject both = QJsonDocument::fromJson(readFile(mb::markPath(path))).object();
    QCOMPARE(both.value(QLatin1String("adopted")), QJsonValue(true));
    QCOMPARE(both.value(QLatin1String("checked")), QJsonValue(true));
    QVERIFY(mb::readOkMark(path, &read));
    QVERIFY(read.adopted && read.checked);
    QCOMPARE(read.idEpoch, stamp.epoch);
    QCOMPARE(read.fold, QStringLiteral("e966d1190dd7"));
}

// A mark of exactly 65536 bytes still reads, and one byte more is refused. The space padding keeps
// the JSON valid, so size alone decides.
void TestRecordsFiles::markSizeLimit()
{
    const QString path = mb::recordsDir() + QStringLiteral("/records-0123456789ab-v7.db");
    QVERIFY(writeFile(path, "x"));
    const QByteArray head = R"({"id_epoch":"0123456789abcdef","data_version":7})";
    for (int size : {65536, 65537}) {
        QByteArray json = head;
        json.append(QByteArray(size - head.size(), ' '));
        QCOMPARE(json.size(), size);
        QVERIFY(writeFile(mb::markPath(path), json));
        QCOMPARE(mb::readOkMark(path), size == 65536);
    }
}

// A leftover ".new" from an earlier run does not block the write. Both the first write and the
// overwrite land whole, no ".new" stays behind and the error stays empty. flushToDisk succeeds on
// an existing file and fails on a missing one.
void TestRecordsFiles::atomicWrite()
{
    const QString target = dir->filePath(QStringLiteral("current"));
    QVERIFY(writeFile(target + QStringLiteral(".new"), "leftover"));
    QString error;
    QVERIFY(mb::writeFileAtomically(target, "first\n", &error));
    QCOMPARE(readFile(target), QByteArray("first\n"));
    QVERIFY(mb::writeFileAtomically(target, "second\n", &error));
    QCOMPARE(readFile(target), QByteArray("second\n"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".new")));
    QVERIFY(error.isEmpty());
    QVERIFY(mb::flushToDisk(target));
    QVERIFY(!mb::flushToDisk(dir->filePath(QStringLiteral("absent"))));
}

void TestRecordsFiles::atomicWriteFailures()
{
    // No folder to write into: the file's own error, nothing left behind.
    QString error;
    const QString nowhere = dir->filePath(QStringLiteral("no/such/folder/current"));
    QVERIFY(!mb::writeFileAtomically(nowhere, "x", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(nowhere + QStringLiteral(".new")));

    // A target that cannot be replaced (a folder) stays as it was, and the ".new" goes.
    const QString target = dir->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!mb::writeFileAtomically(target, "x", &error));
    // The error text carries the errno value, here EISDIR, because the target is a folder.
    QCOMPARE(error, QStringLiteral("MoveFileEx error %1").arg(EISDIR));
    // Returning within 900 ms shows the failure ended at once instead of being retried.
    QVERIFY(timer.elapsed() < 900); // not a retried error
    QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
    QVERIFY(!QFile::exists(target + QStringLiteral(".new")));
}

void TestRecordsFiles::moveEndsAtOnceOnOtherErrors()
{
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!mb::moveReplacing(dir->filePath(QStringLiteral("absent")), dir->filePath(QStringLiteral("to")), &error));
    // A missing source gives ENOENT right away, with no retry delay.
    QCOMPARE(error, QStringLiteral("MoveFileEx error %1").arg(ENOENT));
    QVERIFY(timer.elapsed() < 900);

    // Another file system: rename(2) answers EXDEV, which no retry can mend.
    const QString shm = QStringLiteral("/dev/shm");
    if (QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()) {
        QTemporaryDir other(shm + QStringLiteral("/quenlet-move-XXXXXX"));
        const QString from = other.filePath(QStringLiteral("from"));
        QVERIFY(writeFile(from, "x"));
        timer.restart();
        // These checks apply only if the move fails. In that case the error must be EXDEV and the
        // source file must still exist.
        if (!mb::moveReplacing(from, dir->filePath(QStringLiteral("to")), &error)) {
            QCOMPARE(error, QStringLiteral("MoveFileEx error %1").arg(EXDEV));
            QVERIFY(timer.elapsed() < 900);
            QVERIFY(QFile::exists(from));
        }
    }

    // A move between folders of one disk lands, replacing the target.
    const QString from = dir->filePath(QStringLiteral("mb/musicbrainz.db"));
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("mb"))));
    QVERIFY(writeFile(from, "new"));
    const QString to = mb::recordsDir() + QStringLiteral("/x.db");
    QVERIFY(writeFile(to, "old"));
    // The existing target "old" is overwritten with "new", and the source is gone.
    QVERIFY(mb::moveReplacing(from, to, &error));
    QCOMPARE(readFile(to), QByteArray("new"));
    QVERIFY(!QFile::exists(from));
}

void TestRecordsFiles::removal()
{
    // removeRecordsFile deletes the file together with its "-wal", "-shm", ".bag-tmp" and
    // ".bag-tmp-journal" companions and its mark. A file that only shares the prefix, here
    // ".db.other", is kept.
    const QString path = mb::recordsDir() + QStringLiteral("/records-0123456789ab-v7.db");
    const QStringList companions{path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
                                 path + QStringLiteral(".bag-tmp"), path + QStringLiteral(".bag-tmp-journal"),
                                 mb::markPath(path), path};
    for (const QString &f : companions)
        QVERIFY(writeFile(f, "x"));
    const QString keep = mb::recordsDir() + QStringLiteral("/records-0123456789ab-v7.db.other");
    QVERIFY(writeFile(keep, "x"));
    mb::removeRecordsFile(path);
    for (const QString &f : companions)
        QVERIFY2(!QFile::exists(f), qPrintable(f));
    QVERIFY(QFile::exists(keep));
    mb::removeRecordsFile(path); // nothing there: no harm

    const QString other = mb::recordsDir() + QStringLiteral("/other.db");
    QVERIFY(writeFile(other, "x"));
    // removeRecordsFileIfNamed does nothing for a name that is not a records name. For a records
    // name it removes the same set as removeRecordsFile.
    mb::removeRecordsFileIfNamed(other);
    QVERIFY(QFile::exists(other));
    for (const QString &f : companions)
        QVERIFY(writeFile(f, "x"));
    mb::removeRecordsFileIfNamed(path);
    for (const QString &f : companions)
        QVERIFY(!QFile::exists(f));
}

// QTEST_GUILESS_MAIN creates a main() with a QCoreApplication. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestRecordsFiles)
#include "tst_recordsfiles.moc"
