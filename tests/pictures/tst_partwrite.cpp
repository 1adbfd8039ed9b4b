/*
 * Checks writeThroughPart, which puts bytes at a path by way of a temporary written beside it.
 * Each case runs in a fresh temporary folder. Each data row pairs a PartName mode with whether an
 * old file is there first. It then compares the return value, the bytes left at the path, and that
 * the folder holds only the picture afterwards. Shared overwrites an existing file while PerThread
 * refuses and keeps it, and two further cases make the write fail (a missing folder, a directory
 * at the path) and check nothing is left behind.
 */
#include "pictures/partwrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using quenlet::art::PartName;
using quenlet::art::writeThroughPart;

namespace {

// Returns an empty array when the file cannot be opened, so a missing picture compares unequal to
// any non-empty expected content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Succeeds only when the open works and every byte is written; used to plant the old file a row
// asks for.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestPartWrite : public QObject
{
    Q_OBJECT

private slots:
    void placesTheBytes_data()
    {
        // The mode is stored as an int and turned back into PartName by a cast in the test.
        QTest::addColumn<int>("name");
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("after");
        // Shared overwrites whatever already sits at the path, so both shared rows end with "new".
        QTest::newRow("shared, new file") << int(PartName::Shared) << false << true << QByteArray("new");
        QTest::newRow("shared replaces the old file") << int(PartName::Shared) << true << true << QByteArray("new");
        QTest::newRow("per thread, new file") << int(PartName::PerThread) << false << true << QByteArray("new");
        // A racing writer that comes second leaves the first whole file standing.
        QTest::newRow("per thread keeps the first file") << int(PartName::PerThread) << true << false
                                                         << QByteArray("old");
    }
    void placesTheBytes()
    {
        QFETCH(int, name);
        QFETCH(bool, oldFile);
        QFETCH(bool, ok);
        QFETCH(QByteArray, after);
        // A fresh folder per row, so an old file from one row never reaches the next.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ab/front.jpg"));
        // The parent folder must exist first; the missing-folder case shows the write does not
        // create it.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ab"))));
        if (oldFile)
            QVERIFY(writeFile(path, "old"));
        QCOMPARE(writeThroughPart(path, "new", PartName(name)), ok);
        QCOMPARE(readAll(path), after);
        // No temporary is ever left beside the picture.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("ab"))).entryList(QDir::Files), QStringList{QStringLiteral("front.jpg")});
    }

    void aFolderThatIsMissingFailsCleanly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // No mode is passed, so the default one is used; the write must fail rather than create
        // the missing folder.
        QVERIFY(!writeThroughPart(dir.filePath(QStringLiteral("missing/front.jpg")), "new"));
        // AllEntries includes directories, so this also proves that no folder was made for the
        // picture.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    void aFailedRenameKeepsTheOldFile()
    {
        // A folder where the picture should be: the rename cannot land, and the temporary goes.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("front.jpg"));
        // Creating an entry inside makes the directory at the path non-empty.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        QVERIFY(!writeThroughPart(path, "new", PartName::PerThread));
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
        // Beyond the .part name checked above, no file of any name remains at the top.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPartWrite)
#include "tst_partwrite.moc"
