// Folder moves over a real library file and real folders: the rewrite of every stored path from
// one folder key to another, and the move or undo noted for the next opening with each of its
// outcomes. The volumes are this test's own (a mount table it writes), never the machine's.

#include "tests/library/storefixture.h"
#include "tests/library/locations/locfixture.h"

#include "library/locations/coverpaths.h"
#include "library/dbtransaction.h"
#include "library/locations/foldermoves.h"
#include "library/locations/locations.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

using fixture::run;
using fixture::value;
using quenlet::libint::movedPath;
using quenlet::libint::rewriteMovedPaths;
using quenlet::libint::runPendingFolderMove;

namespace {

// Converts a UTF-8 literal to QString, so names outside ASCII, such as the clef and the accented
// letter below, reach the code under test intact.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Reads one meta value by key. Where a missing row must be told apart from an empty value, the
// tests use hasMeta instead.
QString meta(const QString &key)
{
    return value(store::testDb(), s("SELECT value FROM meta WHERE key=?"), {key}).toString();
}

bool hasMeta(const QString &key)
{
    // Counts rows instead of reading the value, so a row that exists with an empty value still
    // counts as present.
    return value(store::testDb(), s("SELECT count(*) FROM meta WHERE key=?"), {key}).toInt() > 0;
}

void setMeta(const QString &key, const QString &v)
{
    // INSERT OR REPLACE lets a test overwrite a key it set earlier, as the undo tests do with
    // relocate_pending. run returns an empty string on success. On a mismatch, QCOMPARE records
    // the failure and returns from this helper only, not from the calling test.
    QCOMPARE(run(store::testDb(), s("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)"), {key, v}), QString());
}

QString note(const QJsonObject &o)
{
    // Compact JSON is the form the tests store in relocate_pending and relocate_undo. Because
    // stored notes are later compared as whole strings, the exact serialisation matters.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Returns the first column of every row. A statement that fails to run yields an empty list.
QStringList column(const QString &sql)
{
    QStringList out;
    QSqlQuery q(store::testDb());
    if (q.exec(sql)) {
        while (q.next())
            out << q.value(0).toString();
    }
    // Sorting makes comparisons independent of row order. QString ordering puts capitals first, so
    // "@1/Other/C" sorts before "@1/old/E".
    out.sort();
    return out;
}

// The rewrite in a transaction of its own, committed only when it succeeded.
bool rewrite(const QString &from, const QString &to, QString *error)
{
    // If begin fails, the rewrite is never attempted. If the rewrite fails, the early return skips
    // the commit; rewriteRefusesAnOccupiedPlace then checks that the albums are unchanged.
    quenlet::DbTransaction tx(store::testDb(), u"test move");
    if (!tx.begin())
        return false;
    if (!rewriteMovedPaths(store::testDb(), from, to, error))
        return false;
    return tx.commit();
}

} // namespace

// Each test function builds a fresh library through library() or prepareLibrary. The temporary
// home and the mount table are created once and live for the whole run.
class TestFolderMoves : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Rooted in a folder of the home, so it must be built after m_home.
    std::unique_ptr<lfx::Drives> m_drives;

    // Joins a path relative to the music folder with a single slash, e.g. "Old" gives
    // "<music>/Old".
    QString music(const QString &rel) const { return m_home->music() + QLatin1Char('/') + rel; }

    // The system disk at "/" (with a lasting identity), and two more disks mounted inside the home
    // folder: "vol", which an anchor of the library already names, and "vol2", which none does.
    void mountDisks()
    {
        // Each pair maps a mount point to a disk identity. The disk ids are what anchor rows store
        // in their uuid column.
        m_drives->mount({{s("/"), s("system-disk")},
                         {m_home->path(s("vol")), s("disk-vol")},
                         {m_home->path(s("vol2")), s("disk-vol2")}});
    }

    // Adds a one-track record whose folder is the key dir. The track's own path is absolute and
    // lies under no folder key.
    void album(const QString &dir, const QString &title = s("Record"))
    {
        store::addAlbum({dir, title, s("Artist"), {store::track(s("One"), s("/nowhere/01.flac"))}});
    }

    // Two music folders, @1/Old with two records and @1/Other with one.
    void library()
    {
        // The two keys become the library's music folders. Every record is then added under one of
        // them.
        store::prepareLibrary(m_home->music(), {s("@1/Old"), s("@1/Other")});
        album(s("@1/Old/A"));
        album(s("@1/Old/B"));
        album(s("@1/Other/C"));
        // The target folder is removed and recreated, so each test starts with moved/Place
        // existing and empty whatever an earlier test left there.
        QDir(m_home->path(s("moved"))).removeRecursively();
        QVERIFY(QDir().mkpath(m_home->path(s("moved/Place"))));
    }

private slots:
    // Mounting and the Place folders on both extra disks are done once, because every test reuses
    // them.
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        m_drives = std::make_unique<lfx::Drives>(m_home->path(s("drives")));
        mountDisks();
        // vol/Place and vol2/Place must exist before any move note can point at them.
        QVERIFY(lfx::makeFolders({m_home->path(s("vol/Place")), m_home->path(s("vol2/Place"))}));
    }

    void cleanupTestCase()
    {
        // Drops the test's mount table once all tests have run.
        m_drives.reset();
    }

    void cleanup()
    {
        // Runs after every test function and after each of its data rows, so no row sees another
        // row's database connection.
        store::closeTestDb();
    }

    // ---- The rewrite ----

    void movedPathRule_data()
    {
        // An empty expected value means the path is not at or below the moved key, so movedPath
        // gives nothing.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::addRow("the folder itself") << s("@1/Old") << s("@2/New");
        QTest::addRow("below it") << s("@1/Old/A/01.flac") << s("@2/New/A/01.flac");
        // Matching stops at a path boundary: "@1/Older" begins with "@1/Old" but is another
        // folder.
        QTest::addRow("a sibling that extends the name") << s("@1/Older") << QString();
        // Keys compare with case, so "@1/old" is not the folder "@1/Old".
        QTest::addRow("other letter case") << s("@1/old/A") << QString();
        QTest::addRow("elsewhere") << s("@1/Other") << QString();
    }

    void movedPathRule()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // Only the prefix is swapped: "@1/Old/A/01.flac" keeps "/A/01.flac" behind "@2/New".
        QCOMPARE(movedPath(path, s("@1/Old"), s("@2/New")), expected);
    }

    void rewriteMovesEveryColumnAndNothingElse()
    {
        library();
        QSqlDatabase db = store::testDb();
        // Near misses sit beside the moved folder: a sibling whose name extends "Old" and one that
        // differs only in case. Both must keep their paths.
        album(s("@1/Older/D"));
        album(s("@1/old/E"));
        // One backup row lies inside the moved folder and one in the sibling. Only the first may
        // change.
        QCOMPARE(run(db, s("INSERT INTO tag_backup(path,saved_at) VALUES('@1/Old/A/01.flac',1),('@1/Older/D/01.flac',1)")), QString());
        QCOMPARE(run(db, s("UPDATE albums SET cover='@1/Old/A/front.jpg' WHERE dir='@1/Old/A'")), QString());
        // A row with no folder path at all. The list taken before the move must come back
        // unchanged afterwards.
        QCOMPARE(run(db, s("INSERT OR IGNORE INTO family_dirty(family) VALUES('fam-kept')")), QString());
        const QStringList familiesBefore = column(s("SELECT family FROM family_dirty"));
        // The meta key embeds a hash of the folder key, so the value must be found under the hash
        // of the new key after the move.
        setMeta(s("walk_us:") + quenlet::libint::sha1Hex(s("@1/Old")), s("12"));
        // The expected value shows the entries rewritten, sorted and joined without the trailing
        // line feed.
        setMeta(s("search_roots"), s("@1/Other\n@1/Old/B\n"));

        QString error;
        // Two records are counted, A and B. The sibling's D and the case-differing E are not under
        // "@1/Old".
        QTest::ignoreMessage(QtInfoMsg, "[loc] folder @1/Old is now @1/New: 2 records");
        QVERIFY2(rewrite(s("@1/Old"), s("@1/New"), &error), qPrintable(error));
        QCOMPARE(column(s("SELECT dir FROM albums")),
                 (QStringList{s("@1/New/A"), s("@1/New/B"), s("@1/Older/D"), s("@1/Other/C"), s("@1/old/E")}));
        // Only the root entry "@1/Old" changes. "@1/Other" stays as it is.
        QCOMPARE(column(s("SELECT dir FROM root")), (QStringList{s("@1/New"), s("@1/Other")}));
        QCOMPARE(column(s("SELECT path FROM tag_backup")), (QStringList{s("@1/New/A/01.flac"), s("@1/Older/D/01.flac")}));
        QCOMPARE(value(db, s("SELECT cover FROM albums WHERE dir='@1/New/A'")).toString(), s("@1/New/A/front.jpg"));
        QCOMPARE(column(s("SELECT family FROM family_dirty")), familiesBefore);
        QCOMPARE(meta(s("walk_us:") + quenlet::libint::sha1Hex(s("@1/New"))), s("12"));
        QCOMPARE(meta(s("search_roots")), s("@1/New/B\n@1/Other"));
    }

    // Each row occupies the new key in a different table. The refusal text names that table's
    // column and the number of rows found there.
    void rewriteRefusesAnOccupiedPlace_data()
    {
        QTest::addColumn<QString>("occupy");
        QTest::addColumn<QString>("reason");
        QTest::addRow("a music folder") << s("INSERT INTO root(dir,pos) VALUES('@1/New',9)") << s("root.dir already has 1 rows at @1/New");
        // Moving C to "@1/New/X" puts a record below the new key, which blocks the move just as a
        // row exactly at the key would.
        QTest::addRow("a record") << s("UPDATE albums SET dir='@1/New/X' WHERE dir='@1/Other/C'")
                                  << s("albums.dir already has 1 rows at @1/New");
        QTest::addRow("a tag backup") << s("INSERT INTO tag_backup(path,saved_at) VALUES('@1/New/x.flac',1)")
                                      << s("tag_backup.path already has 1 rows at @1/New");
    }

    void rewriteRefusesAnOccupiedPlace()
    {
        QFETCH(QString, occupy);
        QFETCH(QString, reason);
        library();
        // The occupying row is written before the move, so the rewrite finds it in place.
        QCOMPARE(run(store::testDb(), occupy), QString());
        const QStringList before = column(s("SELECT dir FROM albums"));
        QString error;
        // The warning is the reason with a fixed prefix. The same reason text is handed back
        // through error.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(s("[loc] folder move: ") + reason));
        QVERIFY(!rewrite(s("@1/Old"), s("@1/New"), &error));
        QCOMPARE(error, reason);
        // Nothing is left half-moved: all records stay where they were.
        QCOMPARE(column(s("SELECT dir FROM albums")), before);
    }

    void emptyFolderAndUnusualNamesMove_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("records");
        // A music folder with no records still moves, and the log counts 0.
        QTest::addRow("no records") << s("@1/Empty") << s("@1/Still empty") << 0;
        // A character outside the basic plane takes two UTF-16 code units, so the key length in
        // code units differs from its count of characters.
        QTest::addRow("outside the basic plane") << s("@1/Old") << s("@1/\U0001D11E Cl\u00e9f") << 2;
        QTest::addRow("quote and backslash") << s("@1/Old") << s("@1/Say \"Hi\" \\ Bye") << 2;
        // The name holds "%1" and "%3". The multi-argument arg call below fills in all of its
        // markers in one pass, so markers inside the substituted names stay literal.
        QTest::addRow("a name like a log field") << s("@1/Old") << s("@1/100%3 %1 sure") << 2;
    }

    void emptyFolderAndUnusualNamesMove()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, records);
        library();
        // The empty folder exists only as a root entry. The rows that move "@1/Old" simply leave
        // it in place.
        QCOMPARE(run(store::testDb(), s("INSERT INTO root(dir,pos) VALUES('@1/Empty',5)")), QString());
        QString error;
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(s("[loc] folder %1 is now %2: %3 records").arg(from, to, QString::number(records))));
        QVERIFY2(rewrite(from, to, &error), qPrintable(error));
        QVERIFY(column(s("SELECT dir FROM root")).contains(to));
        // Counts records at the new key or below it. The expected count is the records column: 0
        // for the empty folder, 2 otherwise.
        QCOMPARE(value(store::testDb(), s("SELECT count(*) FROM albums WHERE dir=? OR dir LIKE ?"),
                       {to, QString(to + s("/%"))}).toInt(),
                 records);
    }

    void trackPathsStoredAsKeysFollowEvenWhenEscaped_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addRow("plain name") << s("@1/Old");
        QTest::addRow("quote and backslash") << s("@1/Say \"Hi\" \\ Bye");
    }

    void trackPathsStoredAsKeysFollowEvenWhenEscaped()
    {
        QFETCH(QString, from);
        // The only music folder is from itself. "@1/Other" below is just a stored string, not a
        // listed folder.
        store::prepareLibrary(m_home->music(), {from});
        // One entry is relative to the record's folder, one is a key of its own under the moved
        // folder (a track of another record there), and one lies outside it.
        const QString dir = from + s("/A");
        // One entry relative to the record's folder, one a key of its own under the moved folder
        // (a track of another record there), one outside it.
        const QJsonArray tracks{QJsonObject{{s("title"), s("here")}, {s("path"), s("01.flac")}},
                                QJsonObject{{s("title"), s("there")}, {s("path"), QString(from + s("/B/02.flac"))}},
                                QJsonObject{{s("title"), s("away")}, {s("path"), s("@1/Other/03.flac")}}};
        // The row is written by hand because album() adds a fixed track list. In the JSON text a
        // quote or backslash in from appears escaped, which a match on the raw text would not
        // find.
        QCOMPARE(run(store::testDb(),
                     s("INSERT INTO albums(dir,mtime,title,artist,tracklist,track_count,search,artist_search) "
                       "VALUES(?,1,'T','A',?,3,'','')"),
                     {dir, QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact))}),
                 QString());
        QString error;
        // Only the shape of the log line is checked, because the record count depends on the row.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(s("^\\[loc\\] folder .* records$")));
        QVERIFY2(rewrite(from, s("@1/New"), &error), qPrintable(error));
        const QJsonArray after =
            QJsonDocument::fromJson(value(store::testDb(), s("SELECT tracklist FROM albums WHERE dir='@1/New/A'"))
                                        .toString()
                                        .toUtf8())
                .array();
        QCOMPARE(after.size(), 3);
        // A relative entry follows its record without any change of its own.
        QCOMPARE(after.at(0).toObject().value(s("path")).toString(), s("01.flac"));
        // The key under the moved folder is rewritten even though it belonged to the escaped JSON.
        QCOMPARE(after.at(1).toObject().value(s("path")).toString(), s("@1/New/B/02.flac"));
        QCOMPARE(after.at(2).toObject().value(s("path")).toString(), s("@1/Other/03.flac"));
    }

    // A cached sleeve is named from a hash of the record's folder key. A move must therefore
    // provide a file under the new key's name and point the cover at it.
    void sleeveNamedAfterTheFolderIsCopied()
    {
        library();
        const QString oldName = s("em-") + quenlet::libint::sha1Hex(s("@1/Old/A"));
        const QString newName = s("em-") + quenlet::libint::sha1Hex(s("@1/New/A"));
        // shardedPath gives the cache file's location for a name and extension. Its folder is
        // created before the write.
        const QString oldFile = quenlet::art::shardedPath(oldName, s(".jpg"));
        QVERIFY(QDir().mkpath(QFileInfo(oldFile).absolutePath()));
        {
            QFile f(oldFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The bytes are arbitrary; only the file's existence is checked.
            f.write("jpeg");
        }
        // The stored form of a cache file starts with "cache:", which sets it apart from a cover
        // stored as a folder path.
        const QString stored = quenlet::art::storedCoverForm(QUrl::fromLocalFile(oldFile).toString());
        QVERIFY(stored.startsWith(s("cache:")));
        QCOMPARE(run(store::testDb(), s("UPDATE albums SET cover=? WHERE dir='@1/Old/A'"), {stored}), QString());
        QString error;
        QTest::ignoreMessage(QtInfoMsg, "[loc] folder @1/Old is now @1/New: 2 records");
        QVERIFY2(rewrite(s("@1/Old"), s("@1/New"), &error), qPrintable(error));
        const QString newFile = quenlet::art::shardedPath(newName, s(".jpg"));
        QVERIFY(QFile::exists(newFile));
        // The old file is still there, so the move copies the sleeve rather than renaming it.
        QVERIFY(QFile::exists(oldFile));
        QCOMPARE(value(store::testDb(), s("SELECT cover FROM albums WHERE dir='@1/New/A'")).toString(),
                 quenlet::art::storedCoverForm(QUrl::fromLocalFile(newFile).toString()));
    }

    // ---- The pending move and its undo ----

    void pendingMoveOutcomes_data()
    {
        // pending holds the note to write, or stays empty when the row should find no note.
        // prepare may hold several statements joined by ";;". answer is the message expected back.
        // noteKept says whether relocate_pending survives the run, and moved whether the move took
        // place.
        QTest::addColumn<QString>("pending"); // empty: no note
        QTest::addColumn<QString>("prepare"); // a statement run first, or empty
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("noteKept");
        QTest::addColumn<bool>("moved");

        // The real target is only known once m_home exists, so the notes carry placeholders that
        // the test body replaces.
        const QString target = s("%TARGET%");
        const QString move = note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), target}});
        const QString notSaved = s("Moving the folder could not be saved. It will be tried again next time.");
        QTest::addRow("no note") << QString() << QString() << QString() << false << false;
        // A note that is not JSON, or whose from is an absolute path rather than a key, is dropped
        // with no message.
        QTest::addRow("not json") << s("{oops") << QString() << QString() << false << false;
        QTest::addRow("from is a path") << note({{s("kind"), s("move")}, {s("from"), s("/music/Old")}, {s("to"), target}})
                                        << QString() << QString() << false << false;
        QTest::addRow("folder no longer listed")
            << note({{s("kind"), s("move")}, {s("from"), s("@1/Gone")}, {s("to"), target}}) << QString()
            << s("A folder you moved is no longer in your list, so nothing was changed.") << false << false;
        // A missing target and the system drive's root both give this same answer.
        const QString notThere =
            s("The folder you pointed at is not there now, so nothing was changed. Try Moved? Find it… again.");
        QTest::addRow("target missing")
            << note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), s("/no/such/folder")}}) << QString()
            << notThere << false << false;
        QTest::addRow("target is the system drive")
            << note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), s("/")}}) << QString() << notThere
            << false << false;
        // A successful move of this note yields the key "@2" (see the committed row), so an
        // existing root "@2" collides with it.
        QTest::addRow("new key is another folder")
            << move << s("INSERT INTO root(dir,pos) VALUES('@2',7)")
            << s("That folder is already in your library, so nothing was moved. Remove the other entry first.") << false
            << false;
        // A backup row under "@2" makes the rewrite refuse, as in rewriteRefusesAnOccupiedPlace.
        QTest::addRow("rewrite fails")
            << move << s("INSERT INTO tag_backup(path,saved_at) VALUES('@2/x.flac',1)")
            << s("Moving the folder could not be finished, so nothing was changed.") << false << false;
        // The three triggers below each make a write fail after the rewrite has already run. In
        // each case the note stays for another try, and the records, anchors and old undo row stay
        // as they were.
        QTest::addRow("undo row cannot be written")
            << move
            << s("CREATE TRIGGER refuse_test BEFORE INSERT ON meta WHEN new.key='relocate_undo' "
                 "BEGIN SELECT RAISE(ABORT,'refused'); END")
            << notSaved << true << false;
        QTest::addRow("brake cannot be written")
            << move
            << s("CREATE TRIGGER refuse_test BEFORE INSERT ON meta WHEN new.key LIKE 'relocate_fresh:%' "
                 "BEGIN SELECT RAISE(ABORT,'refused'); END")
            << notSaved << true << false;
        QTest::addRow("new anchor cannot be inserted")
            << move
            << s("CREATE TRIGGER refuse_test BEFORE INSERT ON anchor BEGIN SELECT RAISE(ABORT,'refused'); END")
            << notSaved << true << false;
        // A row that breaks a deferred reference, added with the undo row: only the commit says no.
        QTest::addRow("commit refused")
            << move
            << s("PRAGMA foreign_keys=ON;;"
                 "CREATE TABLE fk_parent(id INTEGER PRIMARY KEY);;"
                 "CREATE TABLE fk_child(p INTEGER REFERENCES fk_parent(id) DEFERRABLE INITIALLY DEFERRED);;"
                 "CREATE TRIGGER refuse_test AFTER INSERT ON meta WHEN new.key='relocate_undo' "
                 "BEGIN INSERT INTO fk_child(p) VALUES(42); END")
            << notSaved << true << false;
        const QString already =
            s("That folder is already in your library, so nothing was moved. Remove the other entry first.");
        // Both a target inside "@1/Other" and one holding the whole music folder count as already
        // in the library.
        QTest::addRow("target inside another music folder")
            << note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), s("%MUSIC%/Other/Place")}}) << QString()
            << already << false << false;
        QTest::addRow("target holding another music folder")
            << note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), s("%MUSIC%")}}) << QString() << already
            << false << false;
        // The success message repeats the target path, and the note is gone afterwards.
        QTest::addRow("move committed") << move << QString()
                                        << s("Your music folder is now %1. Everything moved with it.").arg(target)
                                        << false << true;
    }

    void pendingMoveOutcomes()
    {
        QFETCH(QString, pending);
        QFETCH(QString, prepare);
        QFETCH(QString, answer);
        QFETCH(bool, noteKept);
        QFETCH(bool, moved);
        library();
        const QString target = m_home->path(s("moved/Place"));
        // replace changes the string in place and returns it, so the two replacements can be
        // chained.
        pending.replace(s("%TARGET%"), target).replace(s("%MUSIC%"), m_home->music());
        answer.replace(s("%TARGET%"), target);
        // Creates the folder that the "target inside another music folder" row points at, so that
        // it exists.
        QVERIFY(QDir().mkpath(music(s("Other/Place"))));
        // An older undo record is present from the start. Every failing row must leave it byte for
        // byte as it was, while a committed move replaces it.
        const QString undoBefore = note({{s("from"), s("@1/Other")}, {s("to"), s("@1/Before")}, {s("anchor"), 0}, {s("was"), QString()}});
        setMeta(s("relocate_undo"), undoBefore);
        if (!pending.isEmpty())
            setMeta(s("relocate_pending"), pending);
        for (const QString &statement : prepare.split(s(";;"), Qt::SkipEmptyParts))
            QCOMPARE(run(store::testDb(), statement), QString());
        // Anchors are taken after prepare, so a row's own statements are part of the baseline.
        const QStringList anchorsBefore = column(s("SELECT id FROM anchor"));

        QString oldKey;
        QString newKey;
        // The returned message is empty when there is nothing to tell. oldKey and newKey are
        // filled only when a move is committed.
        QCOMPARE(runPendingFolderMove(store::testDb(), &oldKey, &newKey), answer);
        // The note survives only when a write after the rewrite failed (the "could not be saved"
        // rows). Every other outcome drops it.
        QCOMPARE(hasMeta(s("relocate_pending")), noteKept);
        if (!moved) {
            QVERIFY(oldKey.isEmpty() && newKey.isEmpty());
            QCOMPARE(column(s("SELECT dir FROM albums")), (QStringList{s("@1/Old/A"), s("@1/Old/B"), s("@1/Other/C")}));
            QCOMPARE(column(s("SELECT id FROM anchor")), anchorsBefore);
            QCOMPARE(meta(s("relocate_undo")), undoBefore);
            if (noteKept)
                QCOMPARE(meta(s("relocate_pending")), pending);
            return;
        }
        QCOMPARE(oldKey, s("@1/Old"));
        QCOMPARE(newKey, s("@2"));
        QCOMPARE(column(s("SELECT dir FROM albums")), (QStringList{s("@1/Other/C"), s("@2/A"), s("@2/B")}));
        // The new anchor 2 sits at the target folder itself, which is why the new key is the bare
        // "@2".
        QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=2")).toString(), target);
        // The undo record points back from "@2" to "@1/Old". It names anchor 2, which the move
        // created, and in was it keeps the old absolute folder path.
        const QJsonObject undo = QJsonDocument::fromJson(meta(s("relocate_undo")).toUtf8()).object();
        QCOMPARE(undo.value(s("from")).toString(), s("@2"));
        QCOMPARE(undo.value(s("to")).toString(), s("@1/Old"));
        QCOMPARE(undo.value(s("anchor")).toInt(), 2);
        QCOMPARE(undo.value(s("was")).toString(), music(s("Old")));
        // A relocate_fresh note under the new key marks the folder as just moved.
        QCOMPARE(meta(s("relocate_fresh:@2")), s("1"));
    }

    // A target on a disk that an anchor already names: the move takes that anchor, notes none of
    // its own in the undo record, and its undo deletes no anchor.
    void moveIntoAnAnchorThatExists()
    {
        library();
        // Anchor 3 names the mounted disk "disk-vol" at its mount point with an empty inner path,
        // so the target vol/Place lies on it.
        QCOMPARE(run(store::testDb(), s("INSERT INTO anchor(id,uuid,inner,at) VALUES(3,'disk-vol','',?)"),
                     {m_home->path(s("vol"))}),
                 QString());
        setMeta(s("relocate_pending"),
                note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), m_home->path(s("vol/Place"))}}));
        QString oldKey;
        QString newKey;
        QCOMPARE(runPendingFolderMove(store::testDb(), &oldKey, &newKey),
                 s("Your music folder is now %1. Everything moved with it.").arg(m_home->path(s("vol/Place"))));
        QCOMPARE(newKey, s("@3/Place"));
        // Only anchors 1 and 3 exist, so the move created none of its own.
        QCOMPARE(column(s("SELECT id FROM anchor")), (QStringList{s("1"), s("3")}));
        const QJsonObject undo = QJsonDocument::fromJson(meta(s("relocate_undo")).toUtf8()).object();
        // An anchor of 0 in the undo record means the undo has no anchor to delete.
        QCOMPARE(undo.value(s("anchor")).toInt(), 0);
        QCOMPARE(undo.value(s("from")).toString(), s("@3/Place"));

        // An undo note is the stored undo record with its kind set to "undo".
        QJsonObject back = undo;
        back.insert(s("kind"), s("undo"));
        setMeta(s("relocate_pending"), note(back));
        // The keys are optional outputs, and here they are left out.
        QCOMPARE(runPendingFolderMove(store::testDb()), s("The folder is back where it was."));
        QCOMPARE(column(s("SELECT id FROM anchor")), (QStringList{s("1"), s("3")}));
        QVERIFY(column(s("SELECT dir FROM albums")).contains(s("@1/Old/A")));
    }

    // The move made an anchor for a disk at its mount point, so the folder's key continues it; the
    // undo deletes that anchor, unless another folder was added under it meanwhile.
    void undoDeletesTheMovesOwnAnchor_data()
    {
        // Whether another music folder is added under the move's own anchor before the undo.
        QTest::addColumn<bool>("otherFolder");
        QTest::addRow("nothing else under it") << false;
        QTest::addRow("another folder added under it") << true;
    }

    void undoDeletesTheMovesOwnAnchor()
    {
        QFETCH(bool, otherFolder);
        library();
        setMeta(s("relocate_pending"),
                note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), m_home->path(s("vol2/Place"))}}));
        QString newKey;
        // A null oldKey is accepted while newKey is still filled in.
        QVERIFY(!runPendingFolderMove(store::testDb(), nullptr, &newKey).isEmpty());
        QCOMPARE(newKey, s("@2/Place"));
        // vol2 had no anchor, so the move created anchor 2 at the disk's mount point, and the
        // folder's key continues it as "@2/Place".
        QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=2")).toString(), m_home->path(s("vol2")));
        if (otherFolder)
            QCOMPARE(run(store::testDb(), s("INSERT INTO root(dir,pos) VALUES('@2/Else',9)")), QString());

        QJsonObject back = QJsonDocument::fromJson(meta(s("relocate_undo")).toUtf8()).object();
        QCOMPARE(back.value(s("anchor")).toInt(), 2);
        back.insert(s("kind"), s("undo"));
        setMeta(s("relocate_pending"), note(back));
        QCOMPARE(runPendingFolderMove(store::testDb()), s("The folder is back where it was."));
        // The move's own anchor is deleted by the undo unless "@2/Else" still uses it.
        QCOMPARE(value(store::testDb(), s("SELECT count(*) FROM anchor WHERE id=2")).toInt(), otherFolder ? 1 : 0);
        QVERIFY(column(s("SELECT dir FROM albums")).contains(s("@1/Old/A")));
    }

    void undoWhoseTargetIsNoKeyIsDropped()
    {
        library();
        const QString undoBefore =
            note({{s("from"), s("@1/Old")}, {s("to"), s("@1/Before")}, {s("anchor"), 0}, {s("was"), QString()}});
        setMeta(s("relocate_undo"), undoBefore);
        // This undo note's to is an absolute path rather than a key. The note is dropped with an
        // empty answer, and the records and the undo record stay unchanged.
        setMeta(s("relocate_pending"), note({{s("kind"), s("undo")}, {s("from"), s("@1/Old")},
                                             {s("to"), music(s("Before"))}, {s("anchor"), 0}}));
        QString oldKey;
        QCOMPARE(runPendingFolderMove(store::testDb(), &oldKey), QString());
        QVERIFY(oldKey.isEmpty());
        QVERIFY(!hasMeta(s("relocate_pending")));
        QCOMPARE(meta(s("relocate_undo")), undoBefore);
        QCOMPARE(column(s("SELECT dir FROM albums")), (QStringList{s("@1/Old/A"), s("@1/Old/B"), s("@1/Other/C")}));
    }

    // Folder names may hold a line feed: the stored search roots still move key by key.
    void searchRootsWithALineFeed_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("expected");
        // Roots are separated by line feeds, and "@1/B\nZ" contains one. Moving "@1/Old" to "@1/A"
        // must leave that name whole: the sorted result is "@1/A", "@1/B\nZ", "@1/C".
        QTest::addRow("another folder's name has one") << s("@1/Old") << s("@1/A") << s("@1/A\n@1/B\nZ\n@1/C");
        // Here the name with the line feed is the one moved, so it becomes "@1/Y" and sorts last.
        QTest::addRow("the moved folder's name has one") << s("@1/B\nZ") << s("@1/Y") << s("@1/C\n@1/Old\n@1/Y");
    }

    void searchRootsWithALineFeed()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, expected);
        store::prepareLibrary(m_home->music(), {s("@1/Old"), s("@1/B\nZ"), s("@1/C")});
        album(s("@1/Old/A"));
        album(s("@1/B\nZ/D"));
        setMeta(s("search_roots"), s("@1/B\nZ\n@1/C\n@1/Old"));
        QString error;
        // Only the start of the log line is matched, because the folder names and counts differ
        // per row.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(s("^\\[loc\\] folder ")));
        QVERIFY2(rewrite(from, to, &error), qPrintable(error));
        QCOMPARE(meta(s("search_roots")), expected);
    }

    void transactionThatCannotBeginKeepsTheNote()
    {
        library();
        const QString pending = note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), m_home->path(s("moved/Place"))}});
        setMeta(s("relocate_pending"), pending);
        // A second connection to the same library file, under its own connection name.
        QSqlDatabase other = fixture::openLibrary(libraryDbPath(), s("holder"));
        // BEGIN IMMEDIATE takes the write lock, so the move's transaction cannot begin.
        QVERIFY(run(other, s("BEGIN IMMEDIATE")).isEmpty());
        // A short busy timeout makes the failing begin return after about 50 ms instead of waiting
        // longer.
        run(store::testDb(), s("PRAGMA busy_timeout=50"));
        QCOMPARE(runPendingFolderMove(store::testDb()),
                 s("Moving the folder could not start. It will be tried again next time."));
        // The holder's QSqlDatabase handle is released before removeDatabase, since Qt warns when
        // a connection being removed is still in use.
        run(other, s("ROLLBACK"));
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(s("holder"));
        // A move that could not start keeps its note unchanged for the next opening.
        QCOMPARE(meta(s("relocate_pending")), pending);
    }

    void undoOutcomes_data()
    {
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("undone");
        QTest::addColumn<bool>("anchorStays");
        // Only a committed undo deletes anchor 2 (created by the move). In every row the pending
        // note and the undo record are both gone afterwards.
        QTest::addRow("undo committed") << QString() << s("The folder is back where it was.") << true << false;
        QTest::addRow("old place is a folder now")
            << s("INSERT INTO root(dir,pos) VALUES('@1/Old',8)")
            << s("The old place is already one of your folders, so the move was not undone.") << false << true;
        // A backup row under the old place makes the rewrite back to "@1/Old" refuse.
        QTest::addRow("rewrite fails") << s("INSERT INTO tag_backup(path,saved_at) VALUES('@1/Old/x.flac',1)")
                                       << s("Moving the folder could not be finished, so nothing was changed.") << false
                                       << true;
    }

    void undoOutcomes()
    {
        QFETCH(QString, prepare);
        QFETCH(QString, answer);
        QFETCH(bool, undone);
        QFETCH(bool, anchorStays);
        library();
        setMeta(s("relocate_pending"),
                note({{s("kind"), s("move")}, {s("from"), s("@1/Old")}, {s("to"), m_home->path(s("moved/Place"))}}));
        // A real move first, to moved/Place, creates anchor 2 and the key "@2" that the undo then
        // reverses.
        QCOMPARE(runPendingFolderMove(store::testDb()).isEmpty(), false);
        const QString undoRecord = meta(s("relocate_undo"));
        QVERIFY(!undoRecord.isEmpty());
        // Notes of the scan for the moved folder and for another folder.
        setMeta(s("relocate_held:@2"), s("1/2"));
        setMeta(s("relocate_accept:@2"), s("1"));
        setMeta(s("relocate_fresh:@1/Other"), s("1"));
        setMeta(s("relocate_held:@1/Other"), s("3/9"));
        if (!prepare.isEmpty())
            QCOMPARE(run(store::testDb(), prepare), QString());

        QJsonObject undo = QJsonDocument::fromJson(undoRecord.toUtf8()).object();
        undo.insert(s("kind"), s("undo"));
        setMeta(s("relocate_pending"), note(undo));
        QString oldKey;
        QString newKey;
        QCOMPARE(runPendingFolderMove(store::testDb(), &oldKey, &newKey), answer);
        QVERIFY(!hasMeta(s("relocate_pending")));
        QVERIFY(!hasMeta(s("relocate_undo")));
        // anchorStays is the opposite of undone in every row.
        QCOMPARE(value(store::testDb(), s("SELECT count(*) FROM anchor WHERE id=2")).toInt(), anchorStays ? 1 : 0);
        // Another folder's notes stay whatever happened.
        QCOMPARE(meta(s("relocate_fresh:@1/Other")), s("1"));
        QCOMPARE(meta(s("relocate_held:@1/Other")), s("3/9"));
        if (undone) {
            QCOMPARE(oldKey, s("@2"));
            QCOMPARE(newKey, s("@1/Old"));
            QVERIFY(column(s("SELECT dir FROM albums")).contains(s("@1/Old/A")));
            // A committed undo clears all three notes kept for the moved key "@2".
            for (const char *k : {"relocate_fresh:@2", "relocate_held:@2", "relocate_accept:@2"})
                QVERIFY2(!hasMeta(QString::fromLatin1(k)), k);
        } else {
            // A refused undo leaves the records under the moved key.
            QVERIFY(column(s("SELECT dir FROM albums")).contains(s("@2/A")));
        }
    }
};

// The tests need no GUI. The moc include is required because the Q_OBJECT class is defined in this
// file.
QTEST_GUILESS_MAIN(TestFolderMoves)
#include "tst_foldermoves.moc"
