// The drive watch: music folders that go missing and come back, checked off the GUI thread.

#include "app/drivewatch.h"
#include "tests/audio/logcapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates or empties the file. On failure, QVERIFY returns only from this helper, yet the running
// test is still marked failed.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Keeps only the captured log lines with the drive watch's "[drives] " prefix, so other modules'
// lines cannot change the counts.
QStringList driveLines()
{
    QStringList out;
    for (const QString &line : testlog::lines())
        if (line.startsWith(QStringLiteral("[drives] ")))
            out.append(line);
    return out;
}

} // namespace

class TestDriveWatch final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testlog::install(); }
    void presence_data();
    void presence();
    void folderComesBack();
    void firstCheckIsSilent();
    void removedFolderIsNotBack();
    void noFoldersNoCheck();
};

// An entry ending in '/' is made as a subfolder, any other non-empty entry as a file, and an empty
// entry leaves the folder empty. The second row shows that a folder holding only a dot-named file
// counts as not present.
void TestDriveWatch::presence_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("present");
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("hidden file only") << ".hidden" << false;
    QTest::addRow("a file") << "a.flac" << true;
    QTest::addRow("a folder") << "Album/" << true;
}

void TestDriveWatch::presence()
{
    QFETCH(QString, entry);
    QFETCH(bool, present);
    QTemporaryDir dir;
    if (entry.endsWith(u'/'))
        QDir(dir.path()).mkdir(entry.chopped(1));
    else if (!entry.isEmpty())
        touch(dir.filePath(entry));
    QCOMPARE(quenlet::DriveWatch::folderPresent(dir.path()), present);
    // A path that does not exist is never present, whatever the row.
    QVERIFY(!quenlet::DriveWatch::folderPresent(dir.filePath(QStringLiteral("missing"))));
}

void TestDriveWatch::folderComesBack()
{
    QTemporaryDir dir;
    const QString here = dir.filePath(QStringLiteral("here"));
    const QString plug = dir.filePath(QStringLiteral("plug"));
    QDir().mkpath(here);
    QDir().mkpath(plug);
    touch(here + QStringLiteral("/a.flac"));
    // The watch calls this function to get the folders it checks. The lambda captures by
    // reference, so it must not outlive the temporary folder.
    quenlet::DriveWatch watch([&] { return QStringList{here, plug}; });
    QSignalSpy back(&watch, &quenlet::DriveWatch::folderBack);
    QSignalSpy changed(&watch, &quenlet::DriveWatch::drivesChanged);
    // Records the signal order: 1 for folderBack, 2 for drivesChanged. The check below expects the
    // folder to be reported back before the overall change.
    QVector<int> order;
    connect(&watch, &quenlet::DriveWatch::folderBack, this, [&] { order.append(1); });
    connect(&watch, &quenlet::DriveWatch::drivesChanged, this, [&] { order.append(2); });

    // The empty mount folder counts as missing. A check asked while the first one runs follows it
    // and is the first to say drivesChanged.
    watch.startCheck();
    QVERIFY(changed.wait(5000));
    QCOMPARE(back.count(), 0);
    changed.clear();
    order.clear();

    // The disk comes back: a device change, the quiet time, one check.
    touch(plug + QStringLiteral("/b.flac"));
    // The log line count taken before the device change lets only the lines written by this one
    // check be compared.
    const qsizetype before = driveLines().size();
    watch.deviceChanged();
    // Two device changes in a row must give a single check and so one drivesChanged, which the
    // counts below confirm.
    watch.deviceChanged();
    QVERIFY(changed.wait(5000));
    QCOMPARE(back.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(order, (QVector<int>{1, 2}));
    QCOMPARE(driveLines().mid(before), QStringList{QStringLiteral("[drives] a music folder is back: ") + plug});

    // It goes again: logged as not there; a check that changes nothing still says drivesChanged.
    QFile::remove(plug + QStringLiteral("/b.flac"));
    watch.startCheck();
    QVERIFY(changed.wait(5000));
    QCOMPARE(driveLines().constLast(), QStringLiteral("[drives] a music folder is not there: ") + plug);
    watch.startCheck();
    QVERIFY(changed.wait(5000));
    QCOMPARE(back.count(), 1);
    // The count was cleared after the first phase. It then rises by one for the check after the
    // disk comes back and by one for each of the two later checks: 1 + 2 = 3.
    QCOMPARE(changed.count(), 3);
}

void TestDriveWatch::firstCheckIsSilent()
{
    QTemporaryDir dir;
    const qsizetype before = driveLines().size();
    quenlet::DriveWatch watch([&] { return QStringList{dir.filePath(QStringLiteral("gone"))}; });
    QSignalSpy changed(&watch, &quenlet::DriveWatch::drivesChanged);
    // A second check asked while the first runs comes after it, and is the first to speak.
    watch.startCheck();
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.count(), 1);
    // The first check only learns the starting state, so a folder already missing at that point
    // writes no log line.
    QCOMPARE(driveLines().size(), before);
}

void TestDriveWatch::removedFolderIsNotBack()
{
    QTemporaryDir dir;
    const QString plug = dir.filePath(QStringLiteral("plug"));
    QStringList folders{plug};
    quenlet::DriveWatch watch([&] { return folders; });
    QSignalSpy back(&watch, &quenlet::DriveWatch::folderBack);
    QSignalSpy changed(&watch, &quenlet::DriveWatch::drivesChanged);
    watch.startCheck();
    QVERIFY(changed.wait(5000));
    QDir().mkpath(plug);
    touch(plug + QStringLiteral("/a.flac"));
    // The watched list is swapped before the second check. The folder that appeared is then no
    // longer watched, so it is never reported back, even though it now holds a file.
    folders = {dir.path()};
    watch.startCheck();
    QVERIFY(changed.wait(5000));
    QCOMPARE(back.count(), 0);
    QCOMPARE(changed.count(), 2);
}

void TestDriveWatch::noFoldersNoCheck()
{
    quenlet::DriveWatch watch([] { return QStringList(); });
    QSignalSpy changed(&watch, &quenlet::DriveWatch::drivesChanged);
    watch.startCheck();
    // With no folders to watch, the check emits nothing; a 300 ms wait that sees no signal is
    // enough to show it.
    QVERIFY(!changed.wait(300));
}

QTEST_GUILESS_MAIN(TestDriveWatch)
#include "tst_drivewatch.moc"
