// Libraries this program must not or cannot write: one set up by a newer program, whose file
// stays byte for byte as it was whatever the listener asks; and library files that cannot be used
// as they are (not a database, read-only, in a folder where nothing can be written), each with its
// own note and left as they are.

#include "library/libraryflags.h"
#include "library/schema/schema.h"
#include "tests/library/storefixture.h"

#include "core/settings.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>

#include <functional>

#include <unistd.h>

using fixture::run;
using fixture::value;
using store::addAlbum;
using store::testDb;
using store::track;

namespace {

// fromUtf8 matters here: several expected messages hold the non-ASCII dash, which must be decoded
// as UTF-8.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// SHA-256 of the whole file, used to show that a library stayed byte for byte the same. A file
// that cannot be opened gives an empty QByteArray.
QByteArray digestOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every file of the library: the database and whatever journal lies beside it.
QStringList libraryFiles()
{
    // Lists, by name, the files in the database's folder whose names start with the database
    // file's name, such as library.db beside a library.db-wal or library.db-journal.
    const QFileInfo db(libraryDbPath());
    return QDir(db.absolutePath()).entryList({db.fileName() + s("*")}, QDir::Files, QDir::Name);
}

// Permissions do not bind the superuser: the rows that rely on them cannot be made as root.
bool permissionsBind()
{
    // Only an effective user id of 0 (root) is treated as not bound by permissions.
    return ::geteuid() != 0;
}

} // namespace

// Each test builds its own library in the shared home. cleanup restores the permissions and the
// process-wide newer flag after every test, so a failed test does not leave the next one facing a
// read-only library.
class TestUnwritableLibrary : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    // Absolute path of rel inside the home's music folder, as the scanner would see it.
    QString music(const QString &rel) const { return m_home->music() + QLatin1Char('/') + rel; }

    // A library one schema newer than this program's, with one record and one correction, every
    // connection closed.
    void newerLibrary()
    {
        store::prepareLibrary(m_home->music());
        addAlbum({s("@1/Jazz/Blue Train"), s("Blue Train"), s("John Coltrane"),
                  {track(s("Blue Train"), music(s("Jazz/Blue Train/01.flac")))}});
        QCOMPARE(run(testDb(), s("INSERT INTO overrides(dir,track_index,title,updated_at) "
                                 "VALUES('@1/Jazz/Blue Train',-1,'Blue Train',1)")),
                 QString());
        // schema_version is set one past currentVersion, which makes this a library from a newer
        // program. The relocate_undo entry records a move from @1 to @2 for undoMove to refuse.
        QCOMPARE(run(testDb(), s("INSERT OR REPLACE INTO meta(key,value) VALUES('schema_version','%1'),"
                                 "('relocate_undo','{\"from\":\"@1\",\"to\":\"@2\",\"anchor\":0,\"was\":\"\"}')")
                         .arg(quenlet::schema::currentVersion + 1)),
                 QString());
        // Closes every test connection, so the file is settled before
        // newerLibraryRefusesEveryWrite takes its digest.
        store::closeTestDb();
    }

    // Replaces the library with the given bytes (and nothing beside it).
    void libraryFileWith(const QByteArray &bytes)
    {
        // Closed first so no open connection still holds the files that are removed next.
        store::closeTestDb();
        // Removes the database and any journal beside it, so only the bytes written below remain.
        for (const QString &name : libraryFiles())
            QFile::remove(QFileInfo(libraryDbPath()).absoluteDir().filePath(name));
        QFile f(libraryDbPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is closed when f goes out of scope, before the caller opens the library.
        f.write(bytes);
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
    }

    void cleanup()
    {
        store::closeTestDb();
        // libraryIsNewer is a process-wide flag. Clearing it here keeps one test's newer library
        // from colouring the next.
        quenlet::schema::setLibraryIsNewer(false);
        // Owner read, write and execute on the folder, and owner read and write on the file, undo
        // what the unwritable rows take away.
        QFile::setPermissions(QFileInfo(libraryDbPath()).absolutePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(libraryDbPath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    // ---- A library set up by a newer program ----

    void newerLibraryRefusesEveryWrite()
    {
        newerLibrary();
        // Only library.db and no journal, so the digest taken next covers the whole library.
        QCOMPARE(libraryFiles(), QStringList{s("library.db")});
        const QByteArray before = digestOf(libraryDbPath());
        // Compared again at the end, to show that the refusals write nothing to the settings
        // either.
        const QStringList settingsBefore = quenlet::Settings().allKeys();
        const QString note = quenlet::schema::newerLibraryNote();
        {
            // Expected once, while the library opens: the warning that this program will not scan
            // a newer library.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("newer Quenlet does — no scan from this one")));
            auto lib = store::openedLibrary();
            // Opening the file is what sets the process-wide flag.
            QVERIFY(quenlet::schema::libraryIsNewer());
            QCOMPARE(lib->dbNote(), note);
            QSignalSpy failed(lib.get(), &Library::saveFailed);

            // Each writer: its answer (empty for those that answer nothing) and whether the note
            // also reaches the listener through saveFailed.
            struct Writer
            {
                const char *name;
                std::function<QString(Library &)> call;
                bool answers;
                bool tells;
            };
            const QString dir = s("@1/Jazz/Blue Train");
            const QString folder = music(s("Jazz"));
            // setAllHere and setMixtape return a bool, so their lambdas map false to the note and
            // it counts as answering it. chooseBlurayRecord maps false to an empty string, since
            // it is expected to answer nothing and only signal.
            const std::vector<Writer> writers = {
                {"freshStart", [](Library &l) { return l.freshStart(); }, true, false},
                {"setAlbumTags", [&](Library &l) { return l.setAlbumTags(dir, s("T"), s("A"), s("Soul")); }, true, false},
                {"setTrackTitle", [&](Library &l) { return l.setTrackTitle(dir, 0, s("T")); }, true, false},
                {"setTrackArtist", [&](Library &l) { return l.setTrackArtist(dir, 0, s("A")); }, true, false},
                {"writeTagsToFiles", [&](Library &l) { return l.writeTagsToFiles(dir, {}); }, true, false},
                {"revertFileTags", [&](Library &l) { return l.revertFileTags(dir, {}); }, true, false},
                {"relocateFolder", [&](Library &l) { return l.relocateFolder(s("@1"), folder); }, true, true},
                {"setAllHere", [&](Library &l) { return l.setAllHere(dir, true) ? s("true") : note; }, true, true},
                {"setMixtape", [&](Library &l) { return l.setMixtape(dir, true) ? s("true") : note; }, true, true},
                {"addFolder", [&](Library &l) { l.addFolder(folder); return QString(); }, false, true},
                {"removeFolder", [&](Library &l) { l.removeFolder(s("@1")); return QString(); }, false, true},
                {"answerMoved", [&](Library &l) { l.answerMoved(s("@1"), true); return QString(); }, false, true},
                {"undoMove", [&](Library &l) { l.undoMove(s("@1")); return QString(); }, false, true},
                {"fileBlamed", [&](Library &l) { l.fileBlamed(music(s("Jazz/Blue Train/01.flac")), s("clicks at 0:01")); return QString(); }, false, false},
                {"recheckDrives", [&](Library &l) { l.recheckDrives(); return QString(); }, false, false},
                {"addRoot", [&](Library &l) { l.addRoot(folder, s("Jazz")); return QString(); }, false, true},
                {"chooseBlurayRecord", [&](Library &l) { return l.chooseBlurayRecord(folder, 1) ? s("true") : QString(); }, false, true},
            };
            for (const Writer &w : writers) {
                // Cleared per writer, so each one's saveFailed count is checked on its own.
                failed.clear();
                const QString answer = w.call(*lib);
                // QVERIFY2 carries the writer's name, so a failure says which writer broke the
                // rule.
                QVERIFY2(answer == (w.answers ? note : QString()), w.name);
                QVERIFY2(failed.size() == (w.tells ? 1 : 0), w.name);
                if (w.tells)
                    QVERIFY2(failed.at(0).at(0).toString() == note, w.name);
            }
            // The marks the scan and the file checks write on their own connections.
            QSqlDatabase own = testDb();
            // These writers take a connection of their own, like the scan and the file checks.
            // Both with a result refuse with false, and markNotAllHere must leave the single album
            // as it was.
            QVERIFY(!lib->clearNotAllHere(own, dir, s("x")));
            QVERIFY(!lib->writeNotAllHereTracks(own, dir, {music(s("Jazz/Blue Train/01.flac"))}, {}));
            lib->markNotAllHere(own, dir, music(s("Jazz/Blue Train/01.flac")), s("it does not open as music"));
            QCOMPARE(value(own, s("SELECT COUNT(*) FROM albums")), QVariant(1));
            // Closed before lib goes out of scope at the brace, so no connection is open when the
            // files are checked.
            store::closeTestDb();
        }
        // Byte for byte as it was, with nothing left beside it, and the settings untouched.
        QCOMPARE(libraryFiles(), QStringList{s("library.db")});
        QCOMPARE(digestOf(libraryDbPath()), before);
        QCOMPARE(quenlet::Settings().allKeys(), settingsBefore);

        // The next launch still sees a newer library.
        quenlet::schema::setLibraryIsNewer(false);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("newer Quenlet does — no scan from this one")));
        auto again = store::openedLibrary();
        QVERIFY(quenlet::schema::libraryIsNewer());
        QCOMPARE(again->dbNote(), note);
        // Still readable: the one album is shown even though nothing can be written.
        QCOMPARE(again->albumCount(), 1);
        again.reset();
        // Opening and closing a second time changes no byte either.
        QCOMPARE(digestOf(libraryDbPath()), before);
    }

    // ---- Library files that cannot be used as they are ----

    void notADatabaseIsLeftAsItIs()
    {
        // 41 bytes repeated 200 times, 8,200 bytes in all, none of them a database header.
        const QByteArray junk = QByteArray("These bytes are a letter, not a library. ").repeated(200);
        libraryFileWith(junk);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] .*library\\.db is not a database")));
        {
            // Made directly, not through store::openedLibrary.
            Library lib;
            QCOMPARE(lib.dbNote(), s("The library file %1 is not a database Quenlet can read, so nothing is shown. It "
                                     "has been left as it is; move it away and Quenlet starts a new library.")
                                       .arg(libraryDbPath()));
            // No tidying thread starts for a file that is not a database.
            QVERIFY(!lib.tidyingThreadRunning());
            // Each writer has its own wording for a closed database: a sentence from setAlbumTags,
            // a lowercase phrase from freshStart.
            QCOMPARE(lib.setAlbumTags(s("@1/x"), s("t"), s("a"), s("g")), s("The library database is not open."));
            QCOMPARE(lib.freshStart(), s("the library database is not open"));
        }
        // No journal was created, and the junk is read back unchanged.
        QCOMPARE(libraryFiles(), QStringList{s("library.db")});
        QFile f(libraryDbPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), junk);
    }

    void unwritable_data()
    {
        QTest::addColumn<bool>("folder"); // the folder cannot be written, else the file
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("why");
        QTest::addRow("read-only file")
            << false
            << s("The library file %1 is read-only, so Quenlet shows the library but cannot save any change to it. "
                 "Make the file writable and open Quenlet again.")
            << s("the library file is read-only");
        QTest::addRow("folder where nothing can be written")
            << true
            << s("Nothing can be written in the library's folder %1, so Quenlet shows the library but cannot save "
                 "any change to it. Make the folder writable and open Quenlet again.")
            << s("nothing can be written in its folder");
    }

    void unwritable()
    {
        QFETCH(bool, folder);
        QFETCH(QString, note);
        QFETCH(QString, why);
        // Under root neither permission change would stop a write, so both rows are skipped.
        if (!permissionsBind())
            QSKIP("file permissions do not bind the superuser");
        // A library as an earlier run of this program left it: not in WAL mode yet.
        store::prepareLibrary(m_home->music());
        addAlbum({s("@1/Jazz/Blue Train"), s("Blue Train"), s("John Coltrane"), {}});
        QCOMPARE(run(testDb(), s("PRAGMA journal_mode=DELETE")), QString());
        store::closeTestDb();
        const QString data = QFileInfo(libraryDbPath()).absolutePath();
        // Folder row: owner read and execute but no write, so nothing new can be created beside
        // the file. File row: the file itself is read-only.
        if (folder)
            QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
        else
            QVERIFY(QFile::setPermissions(libraryDbPath(), QFile::ReadOwner));
        // Taken after the permissions change, so it covers exactly what the library is opened on.
        const QByteArray before = digestOf(libraryDbPath());
        // Any one warning with the [db] prefix is expected while the library opens.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] ")));
        {
            auto lib = store::openedLibrary();
            // The note names the folder in the folder row and the file in the file row.
            QCOMPARE(lib->dbNote(), note.arg(folder ? data : libraryDbPath()));
            QCOMPARE(lib->albumCount(), 1); // shown
            QSignalSpy failed(lib.get(), &Library::saveFailed);
            // For example "The library cannot be written: the library file is read-only."
            const QString refusal = s("The library cannot be written: %1.").arg(why);
            QCOMPARE(lib->setAlbumTags(s("@1/Jazz/Blue Train"), s("T"), s("A"), s("Jazz")), refusal);
            QVERIFY(!lib->setMixtape(s("@1/Jazz/Blue Train"), true));
            // A single saveFailed across the two calls, carrying the same refusal as
            // setAlbumTags's answer.
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), refusal);
            // A writer that meets the refusal only at its statement says why too, not "busy".
            failed.clear();
            QTest::ignoreMessage(QtWarningMsg, qPrintable(s("[db] NOT SAVED: your answer — the library cannot be "
                                                            "written (%1)").arg(why)));
            // Stands for a writer whose statement fails. The warning and the signal give the same
            // reason as the refusal above.
            lib->noteNotSaved(s("your answer"));
            QCOMPARE(failed.at(0).at(0).toString(), s("Not saved: your answer. The library cannot be written: %1.").arg(why));
        }
        // Neither the refusals nor closing the library changed the file.
        QCOMPARE(digestOf(libraryDbPath()), before);
    }

    void noLibraryInAFolderWhereNothingCanBeWritten()
    {
        if (!permissionsBind())
            QSKIP("file permissions do not bind the superuser");
        // Closes the test database and clears away every library file, then the empty file it
        // leaves is removed too, so no library exists at all.
        libraryFileWith(QByteArray());
        QFile::remove(libraryDbPath());
        const QString data = QFileInfo(libraryDbPath()).absolutePath();
        // The folder keeps owner read and execute only, so the library cannot create its file
        // there.
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
        // Two warnings are expected, in this order: the open fails, then the folder is found
        // unwritable.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] could not open quenlet")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] nothing can be written in ")));
        Library lib;
        QCOMPARE(lib.dbNote(), s("Nothing can be written in the library's folder %1, so Quenlet cannot keep a library "
                                 "there. Make the folder writable and open Quenlet again.")
                                   .arg(data));
        // No library file was created while the note was produced.
        QVERIFY(!QFile::exists(libraryDbPath()));
    }
};

// A QCoreApplication without a GUI is all these tests need.
QTEST_GUILESS_MAIN(TestUnwritableLibrary)
#include "tst_unwritablelibrary.moc"
