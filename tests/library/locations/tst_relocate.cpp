// Relocating a music folder over a real library and real folders: which kind of move is chosen,
// the presence sample and its 9-in-10 rule, the refusals, the listener's answer to held records
// and the undo of the last move.

#include "tests/library/storefixture.h"

#include "core/settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using fixture::run;
using fixture::value;

namespace {

// Drives Library::relocateFolder over a real test database and real folders. library() builds a
// fresh library with an anchor, music folders, numbered records and a chosen share of their
// folders copied to a second place, and relocate() starts a request and waits for relocateDone.
// Each test then reads the outcome from the signals (relocateDone, relocateAsk, saveFailed,
// foldersChanged), from the anchor row and from the meta keys relocate_pending, relocate_held,
// relocate_accept and relocate_undo. cleanup closes the test database after every test function,
// so each library() call starts from a new one.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QString meta(const QString &key)
{
    return value(store::testDb(), s("SELECT value FROM meta WHERE key=?"), {key}).toString();
}

// Counts rows instead of reading the value, so a key that exists but holds empty text still counts
// as present.
bool hasMeta(const QString &key)
{
    return value(store::testDb(), s("SELECT count(*) FROM meta WHERE key=?"), {key}).toInt() > 0;
}

// The single refusal text shared by all the unfollowable targets in refusals_data.
const QString followed = s("That folder could not be followed.");

} // namespace

class TestRelocate : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    QString home(const QString &rel) const { return m_home->path(rel); }

    // Anchor @1 at the music folder, the given music folders, `records` records under the first
    // one, and a copy of `present` of their folders at `elsewhere`/<last name of the first folder>.
    std::unique_ptr<Library> library(const QStringList &roots, int records, const QString &elsewhere, int present)
    {
        // Clears drive2, so copies left by an earlier data row cannot change the presence count.
        QDir(home(s("drive2"))).removeRecursively();
        store::prepareLibrary(m_home->music(), roots);
        const QString first = roots.first();
        const QString lastName = first.section(QLatin1Char('/'), -1);
        for (int i = 0; i < records; ++i) {
            // Records are named R00, R01, …, zero-padded to two digits, which kindOfMove relies on
            // when it creates "R0%1".
            const QString name = s("R%1").arg(i, 2, 10, QLatin1Char('0'));
            run(store::testDb(),
                s("INSERT INTO albums(dir,mtime,title,artist,track_count,tracklist,search,artist_search) "
                  "VALUES(?,1,?,'A',0,'[]','','')"),
                {QString(first + QLatin1Char('/') + name), name});
            // Only the first `present` records get a copied folder; this sets the found-to-checked
            // ratio the presence rule sees.
            if (i < present)
                QDir().mkpath(elsewhere + QLatin1Char('/') + lastName + QLatin1Char('/') + name);
        }
        // Creates the target folder even when present is 0, so the "none found" row still points
        // at an existing folder.
        QDir().mkpath(elsewhere + QLatin1Char('/') + lastName);
        return store::openedLibrary();
    }

    // Starts the request and waits for its end; the refusal text, or "" when a check started.
    QString relocate(Library &lib, const QString &root, const QString &now, bool anyway, QString *why)
    {
        QSignalSpy done(&lib, &Library::relocateDone);
        const QString answer = lib.relocateFolder(root, now, anyway);
        // Refusals emit relocateDone before relocateFolder returns, so the spy may already hold
        // it; otherwise the helper waits up to 10 s.
        if (!done.size() && !QTest::qWaitFor([&done] { return done.size() > 0; }, 10000))
            return s("<no relocateDone>");
        *why = done.at(0).at(1).toString();
        return answer;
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
    }

    // The anchor itself moves only when the folder is the anchor's only one and the target has
    // exactly the same last name, letter case included. The anchor then lands at the target's
    // parent, so "Backup/Music" puts it at drive2/Backup. The anchor's own place ("@1") can move
    // to a folder with any name. Every other case is answered "restart".
    void kindOfMove_data()
    {
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("pointAt"); // below drive2
        QTest::addColumn<QString>("expectedWhy");
        QTest::addColumn<QString>("anchorAt"); // below home, when the anchor moved
        QTest::addRow("whole anchor, same name") << QStringList{s("@1/Music")} << s("Music") << QString() << s("drive2");
        QTest::addRow("whole anchor, deeper") << QStringList{s("@1/Music")} << s("Backup/Music") << QString()
                                              << s("drive2/Backup");
        QTest::addRow("other name: folder only") << QStringList{s("@1/Music")} << s("Musik") << s("restart") << QString();
        QTest::addRow("other letter case: folder only") << QStringList{s("@1/Music")} << s("music") << s("restart") << QString();
        QTest::addRow("another folder on the anchor") << QStringList{s("@1/Music"), s("@1/Audiobooks")} << s("Music")
                                                      << s("restart") << QString();
        QTest::addRow("the anchor's own place") << QStringList{s("@1")} << s("Anywhere") << QString() << s("drive2/Anywhere");
    }

    void kindOfMove()
    {
        QFETCH(QStringList, roots);
        QFETCH(QString, pointAt);
        QFETCH(QString, expectedWhy);
        QFETCH(QString, anchorAt);
        const QString target = home(s("drive2/") + pointAt);
        QDir().mkpath(target);
        // library() copies the records under the first root's last name; for "@1" that is
        // drive2/@1, which is why that folder is renamed onto the target.
        auto lib = library(roots, 3, QFileInfo(target).path(), 3);
        // The records are copied under the first folder's own last name; name the target after it.
        if (pointAt == u"Anywhere")
            QDir().rename(home(s("drive2/@1")), target);
        // Also creates R00–R02 directly in the target, so the presence check passes in the rows
        // where the target's name differs from the copied folder's.
        for (int i = 0; i < 3; ++i)
            QDir().mkpath(target + s("/R0%1").arg(i));
        QSignalSpy folders(lib.get(), &Library::foldersChanged);
        QString why;
        QCOMPARE(relocate(*lib, roots.first(), target, false, &why), QString());
        QCOMPARE(why, expectedWhy);
        // A restart leaves the anchor where it was and only writes a pending note holding the
        // kind, the old root and the new path.
        if (expectedWhy == u"restart") {
            const QJsonObject note = QJsonDocument::fromJson(meta(s("relocate_pending")).toUtf8()).object();
            QCOMPARE(note, (QJsonObject{{s("kind"), s("move")}, {s("from"), roots.first()}, {s("to"), target}}));
            QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=1")).toString(), m_home->music());
        } else {
            QVERIFY(!hasMeta(s("relocate_pending")));
            QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=1")).toString(), home(anchorAt));
            QCOMPARE(lib->folders().first(), target);
            QVERIFY(folders.size() >= 1);
        }
    }

    // Fifty records are checked. 45 of 50 found, nine in ten, still moves, with a notice counting
    // the missing ones ("1 … was", otherwise "were"). 44 of 50 asks unless `anyway` is set. None
    // found refuses even with `anyway`, and no records at all moves silently.
    void presenceRule_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("present");
        QTest::addColumn<bool>("anyway");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("notice"); // saveFailed after a move by hand
        QTest::addRow("all found") << 50 << 50 << false << QString() << QString();
        QTest::addRow("49 of 50") << 50 << 49 << false << QString()
                                  << s("Moved. 1 of the 50 records checked was not found there.");
        QTest::addRow("47 of 50") << 50 << 47 << false << QString()
                                  << s("Moved. 3 of the 50 records checked were not found there.");
        QTest::addRow("45 of 50 goes ahead") << 50 << 45 << false << QString()
                                             << s("Moved. 5 of the 50 records checked were not found there.");
        QTest::addRow("44 of 50 asks") << 50 << 44 << false << s("ask") << QString();
        QTest::addRow("44 of 50 anyway") << 50 << 44 << true << QString()
                                         << s("Moved. 6 of the 50 records checked were not found there.");
        QTest::addRow("none found") << 50 << 0 << true << s("Your records are not in that folder. Nothing was changed.")
                                    << s("Your records are not in that folder. Nothing was changed.");
        QTest::addRow("no records") << 0 << 0 << false << QString() << QString();
    }

    void presenceRule()
    {
        QFETCH(int, records);
        QFETCH(int, present);
        QFETCH(bool, anyway);
        QFETCH(QString, why);
        QFETCH(QString, notice);
        auto lib = library({s("@1/Music")}, records, home(s("drive2")), present);
        QSignalSpy ask(lib.get(), &Library::relocateAsk);
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        QString gotWhy;
        QCOMPARE(relocate(*lib, s("@1/Music"), home(s("drive2/Music")), anyway, &gotWhy), QString());
        QCOMPARE(gotWhy, why);
        if (why == u"ask") {
            // Arguments 2 and 3 of relocateAsk carry the number of records found and the number
            // checked.
            QCOMPARE(ask.size(), 1);
            QCOMPARE(ask.at(0).at(2).toInt(), present);
            QCOMPARE(ask.at(0).at(3).toInt(), records);
        } else {
            QCOMPARE(ask.size(), 0);
        }
        QCOMPARE(failed.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(failed.at(0).at(0).toString(), notice);
        // An empty reason means the anchor moved to drive2; any refusal or question leaves it at
        // the music folder.
        const bool moved = why.isEmpty();
        QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=1")).toString(),
                 moved ? home(s("drive2")) : m_home->music());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("refusal");
        // %MUSIC% and %HOME% are placeholders that refusals() replaces with real paths.
        QTest::addRow("its present place") << s("@1/Music") << s("%MUSIC%/Music") << false << followed;
        QTest::addRow("the system drive's root") << s("@1") << s("/") << false << followed;
        QTest::addRow("folder only to the system drive's root") << s("@1/Music") << s("/") << false << followed;
        QTest::addRow("no anchor") << s("/not/under/any") << s("%HOME%/drive2/Music") << false << followed;
        QTest::addRow("empty new path") << s("@1/Music") << QString() << false << followed;
        // Any relocate_pending row, even an empty object, blocks a new move.
        QTest::addRow("a move waits") << s("@1/Music") << s("%HOME%/drive2/Music") << true
                                      << s("A folder is waiting to finish moving. Open Quenlet again first.");
    }

    void refusals()
    {
        QFETCH(QString, root);
        QFETCH(QString, now);
        QFETCH(bool, pending);
        QFETCH(QString, refusal);
        now.replace(s("%MUSIC%"), m_home->music()).replace(s("%HOME%"), home(QString()).chopped(1));
        auto lib = library({s("@1/Music")}, 2, home(s("drive2")), 2);
        if (pending)
            run(store::testDb(), s("INSERT INTO meta(key,value) VALUES('relocate_pending','{}')"));
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        QSignalSpy done(lib.get(), &Library::relocateDone);
        // A refusal comes back as the return value at once, and saveFailed and relocateDone have
        // each fired exactly once by then. relocateDone's first argument is the root that was
        // asked about.
        QCOMPARE(lib->relocateFolder(root, now), refusal);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), refusal);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toString(), root);
        QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=1")).toString(), m_home->music());
    }

    // The target may not lie inside another music folder, hold one or be one; "the other folder
    // itself" gets the same "inside" text.
    void overlapWithAnotherMusicFolder_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("refusal");
        QTest::addRow("inside another folder") << s("%MUSIC%/Other/Music")
                                               << s("That folder is already inside %MUSIC%/Other.");
        QTest::addRow("holding another folder")
            << s("%MUSIC%") << s("That folder holds %MUSIC%/Other, which is already one of your music folders.");
        QTest::addRow("the other folder itself") << s("%MUSIC%/Other")
                                                 << s("That folder is already inside %MUSIC%/Other.");
    }

    void overlapWithAnotherMusicFolder()
    {
        QFETCH(QString, now);
        QFETCH(QString, refusal);
        now.replace(s("%MUSIC%"), m_home->music());
        refusal.replace(s("%MUSIC%"), m_home->music());
        auto lib = library({s("@1/Music"), s("@1/Other")}, 2, home(s("drive2")), 2);
        QVERIFY(QDir().mkpath(now));
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        QSignalSpy done(lib.get(), &Library::relocateDone);
        QCOMPARE(lib->relocateFolder(s("@1/Music"), now), refusal);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(1).toString(), refusal);
        // A refused overlap writes no pending note and leaves the anchor where it was.
        QVERIFY(!hasMeta(s("relocate_pending")));
        QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=1")).toString(), m_home->music());
    }

    // A second request while the first check runs is refused at once, but it still emits
    // relocateDone. That refusal is emitted first, so done.at(1) is the first request's result,
    // which has an empty reason.
    void oneCheckAtATime()
    {
        auto lib = library({s("@1/Music")}, 2, home(s("drive2")), 2);
        QSignalSpy done(lib.get(), &Library::relocateDone);
        QCOMPARE(lib->relocateFolder(s("@1/Music"), home(s("drive2/Music"))), QString());
        QCOMPARE(lib->relocateFolder(s("@1/Music"), home(s("drive2/Music"))),
                 s("Quenlet is still looking in the folder you chose. Try again in a moment."));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 10000);
        QCOMPARE(done.at(1).at(1).toString(), QString());
    }

    // Destroying the library while the check runs must not apply anything: after the queued events
    // are delivered, the anchor still points at the music folder.
    void destroyedWhileChecking()
    {
        auto lib = library({s("@1/Music")}, 2, home(s("drive2")), 2);
        QCOMPARE(lib->relocateFolder(s("@1/Music"), home(s("drive2/Music"))), QString());
        lib.reset(); // joins the check; its late answer finds no library
        QCoreApplication::processEvents();
        QCOMPARE(value(store::testDb(), s("SELECT at FROM anchor WHERE id=1")).toString(), m_home->music());
    }

    // answerMoved works only on an anchor key such as "@1/Music"; a plain path is ignored.
    // Answering false removes the held row without writing an accept row, while true removes it
    // and writes relocate_accept with "1". Both answers emit foldersChanged.
    void answeringHeldRecords()
    {
        auto lib = library({s("@1/Music")}, 2, home(s("drive2")), 2);
        run(store::testDb(), s("INSERT INTO meta(key,value) VALUES('relocate_held:@1/Music','1/2')"));
        QSignalSpy folders(lib.get(), &Library::foldersChanged);
        lib->answerMoved(m_home->music() + s("/Music"), true); // a path: nothing
        QCOMPARE(folders.size(), 0);
        QVERIFY(hasMeta(s("relocate_held:@1/Music")));

        lib->answerMoved(s("@1/Music"), false); // keep them
        QCOMPARE(folders.size(), 1);
        QVERIFY(!hasMeta(s("relocate_held:@1/Music")));
        QVERIFY(!hasMeta(s("relocate_accept:@1/Music")));

        run(store::testDb(), s("INSERT INTO meta(key,value) VALUES('relocate_held:@1/Music','1/2')"));
        lib->answerMoved(s("@1/Music"), true); // let them go
        QCOMPARE(folders.size(), 2);
        QVERIFY(!hasMeta(s("relocate_held:@1/Music")));
        QCOMPARE(meta(s("relocate_accept:@1/Music")), s("1"));
    }

    // The undo note names "@2/Music". A request for any other folder does nothing at all, and the
    // matching one writes a pending note of kind "undo" and reports "restart-undo".
    void undoingTheLastMove()
    {
        auto lib = library({s("@2/Music")}, 0, home(s("drive2")), 0);
        const QJsonObject undo{{s("from"), s("@2/Music")}, {s("to"), s("@1/Music")}, {s("anchor"), 2}, {s("was"), s("/old")}};
        run(store::testDb(), s("INSERT INTO meta(key,value) VALUES('relocate_undo',?)"),
            {QString::fromUtf8(QJsonDocument(undo).toJson(QJsonDocument::Compact))});
        QSignalSpy done(lib.get(), &Library::relocateDone);
        QSignalSpy failed(lib.get(), &Library::saveFailed);

        lib->undoMove(s("@1/Other")); // not the folder the undo names
        QCOMPARE(done.size() + failed.size(), 0);
        QVERIFY(!hasMeta(s("relocate_pending")));

        lib->undoMove(s("@2/Music"));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(1).toString(), s("restart-undo"));
        QJsonObject expected = undo;
        expected.insert(s("kind"), s("undo"));
        QCOMPARE(QJsonDocument::fromJson(meta(s("relocate_pending")).toUtf8()).object(), expected);

        // Once that pending note exists, another undo is refused through saveFailed alone; unlike
        // relocateFolder's refusals, it emits no further relocateDone.
        lib->undoMove(s("@2/Music")); // a note waits now
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), s("A folder is waiting to finish moving. Open Quenlet again first."));
        QCOMPARE(done.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRelocate)
#include "tst_relocate.moc"
