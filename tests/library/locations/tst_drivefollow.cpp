// Following drives: the state of each anchor against the mounted volumes, the records test, and
// moving anchors to where their drive is now, with the sentences the listener reads.

#include "library/db.h"
#include "library/locations/locations.h"
#include "tests/library/locations/locfixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using lfx::s;

namespace {

using Anchors = ::quenlet::loc::AnchorList;
using State = libint::AnchorState;

// Each state prints as "@id:state[:candidate][:other]", with the state as its enum's integer. In
// the rows, 0 is at its place, 1 comes with the single new place found, 2 means the drive is at
// several other places, and 3 covers the rest. ":other" means another volume sits at the anchor's
// place.
QString describe(const QList<State> &states)
{
    QStringList parts;
    for (const State &st : states) {
        parts.append(QStringLiteral("@%1:%2%3%4")
                         .arg(st.id)
                         .arg(int(st.state))
                         .arg(st.candidate.isEmpty() ? QString() : QString(QLatin1Char(':') + st.candidate))
                         .arg(st.otherVolumeAtPlace ? QStringLiteral(":other") : QString()));
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Before every test function, init rebuilds the anchor and albums tables and empties the mnt
// folder. The Drives fixture then writes the mount table that followDrives reads for that test.
class TestDriveFollow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // One connection, named "follow", is used by every slot.
    QSqlDatabase m_db;
    // Made in initTestCase and reset last in cleanupTestCase. Its destructor points the volume
    // layer away from the fake mount table.
    std::unique_ptr<lfx::Drives> m_drives;

    // Inside the temporary folder, by its canonical path (the links test compares canonical paths).
    QString at(const QString &rel) const
    {
        // Only the home folder is canonicalized, and the relative part is appended as given. So
        // at() also works for folders that do not exist yet, such as mnt/E.
        return QFileInfo(m_home.path()).canonicalFilePath() + QLatin1Char('/') + rel;
    }

    // Each bind value fills the next "?" in order. QVERIFY2 inside this helper records the failure
    // but returns only from the helper, not from the test that called it.
    void run(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(m_db);
        QVERIFY2(q.prepare(sql), qPrintable(sql));
        for (const QVariant &v : binds)
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(sql));
    }

    // Gives "at|uuid|inner", the same form as the expected texts, with a NULL uuid printed as
    // nothing. A missing row or a failed query gives the empty text.
    QString anchorPlace(qint64 id)
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT at || '|' || coalesce(uuid,'') || '|' || inner FROM anchor WHERE id=?"));
        q.addBindValue(id);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }

    // An empty uuid is stored as a NULL string value. A null inner becomes the empty text, because
    // inner is NOT NULL.
    void addAnchor(qint64 id, const QString &uuid, const QString &place, const QString &inner = QString())
    {
        run(QStringLiteral("INSERT INTO anchor(id, uuid, inner, at) VALUES(?,?,?,?)"),
            {id, uuid.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(uuid),
             inner.isNull() ? QStringLiteral("") : inner, place});
    }

    // Albums "<key>/A1" ... "<key>/An" in id order.
    void addAlbums(const QString &key, int n)
    {
        // Inserted in order, so ids follow the folder numbers. The sample tests rely on that
        // order.
        for (int i = 1; i <= n; ++i)
            run(QStringLiteral("INSERT INTO albums(dir) VALUES(?)"), {QString(key + QStringLiteral("/A%1").arg(i))});
    }

    // Album folders A1 ... An under a place on disk.
    void makeAlbums(const QString &place, int n)
    {
        // Creates only the folders A1 to An. A count of 0 creates nothing.
        for (int i = 1; i <= n; ++i)
            QVERIFY(QDir().mkpath(place + QStringLiteral("/A%1").arg(i)));
    }

private slots:
    // The config home is set before anything reads settings. The fake system files live under
    // "sys", outside mnt, so init's clearing of mnt leaves them alone.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(at(QStringLiteral("config"))));
        m_drives = std::make_unique<lfx::Drives>(at(QStringLiteral("sys")));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("follow"));
        m_db.setDatabaseName(at(QStringLiteral("follow.db")));
        QVERIFY(openDatabase(m_db, libraryBusyTimeoutMs));
    }

    // Dropping the tables also drops refusedMoveSavesNothing's trigger and restarts the ids.
    // Removing mnt clears album folders and the E link left by earlier cases.
    void init()
    {
        run(QStringLiteral("DROP TABLE IF EXISTS anchor"));
        run(QStringLiteral("DROP TABLE IF EXISTS albums"));
        run(QStringLiteral("CREATE TABLE anchor(id INTEGER PRIMARY KEY, uuid TEXT, inner TEXT NOT NULL DEFAULT '', "
                           "at TEXT NOT NULL)"));
        run(QStringLiteral("CREATE TABLE albums(id INTEGER PRIMARY KEY, dir TEXT NOT NULL UNIQUE)"));
        QDir(at(QStringLiteral("mnt"))).removeRecursively();
        QVERIFY(QDir().mkpath(at(QStringLiteral("mnt"))));
    }

    void cleanupTestCase()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("follow"));
        m_drives.reset();
    }

    // The anchors are listed in the comment below, and mounts are {place, uuid, inner}. In
    // "another drive at the place", V sitting at /e marks anchor 1 with ":other". The mount at
    // /srv/m has no uuid, so anchor 2 gets no such mark. A bind mount of /Other shows neither the
    // whole drive nor /Music, so both anchors of U count as away.
    void states_data()
    {
        QTest::addColumn<QList<platform::Mount>>("volumes");
        QTest::addColumn<QString>("want");
        // Anchors: 1 {U, "", /e}, 2 {U, /Music, /srv/m}, 3 {R, /home/u/M, /home/u/M}, 4 {no identity}.
        QTest::addRow("all at their places")
            << QList<platform::Mount>{{QString(), s("R"), QString()}, {s("/e"), s("U"), QString()},
                                      {s("/srv/m"), s("U"), s("/Music")}}
            << s("@1:0 @2:0 @3:0");
        QTest::addRow("drive at another mount point")
            << QList<platform::Mount>{{QString(), s("R"), QString()}, {s("/f"), s("U"), QString()}}
            << s("@1:1:/f @2:1:/f/Music @3:0");
        QTest::addRow("also at another folder: still at its place")
            << QList<platform::Mount>{{s("/e"), s("U"), QString()}, {s("/g"), s("U"), QString()}}
            << s("@1:0 @2:2 @3:3");
        QTest::addRow("twice elsewhere")
            << QList<platform::Mount>{{s("/f"), s("U"), QString()}, {s("/g"), s("U"), QString()}}
            << s("@1:2 @2:2 @3:3");
        QTest::addRow("the same place listed twice counts once")
            << QList<platform::Mount>{{s("/f"), s("U"), QString()}, {s("/f"), s("U"), QString()}}
            << s("@1:1:/f @2:1:/f/Music @3:3");
        QTest::addRow("another drive at the place")
            << QList<platform::Mount>{{s("/e"), s("V"), QString()}, {s("/srv/m"), QString(), QString()}}
            << s("@1:3:other @2:3 @3:3");
        QTest::addRow("letter case makes another place")
            << QList<platform::Mount>{{s("/E"), s("U"), QString()}} << s("@1:1:/E @2:1:/E/Music @3:3");
        QTest::addRow("a bind mount of another folder of the drive does not show the anchor's")
            << QList<platform::Mount>{{s("/x"), s("U"), s("/Other")}} << s("@1:3 @2:3 @3:3");
        QTest::addRow("nothing mounted") << QList<platform::Mount>{} << s("@1:3 @2:3 @3:3");
    }

    // Anchor 4 has no identity and gets no state row. displacedAnchorIds must name exactly the
    // anchors whose state is not AtPlace.
    void states()
    {
        QFETCH(QList<platform::Mount>, volumes);
        QFETCH(QString, want);
        const Anchors anchors = {{1, s("U"), QString(), s("/e")},
                                 {2, s("U"), s("/Music"), s("/srv/m")},
                                 {3, s("R"), s("/home/u/M"), s("/home/u/M")},
                                 {4, QString(), QString(), s("/nas/x")}};
        const QList<State> got = libint::anchorStates(anchors, volumes);
        QCOMPARE(describe(got), want);
        libint::AnchorIds displaced;
        for (const State &st : got) {
            if (st.state != State::AtPlace)
                displaced.insert(st.id);
        }
        QCOMPARE(libint::displacedAnchorIds(anchors, volumes), displaced);
    }

    // The total of 11 is A1 to A10 plus A1/inner. The row '@2' itself and '@20/A1', which belongs
    // to another anchor, are left out. Folders A1 to A3 exist at F, and of the sampled /A1 /A3 /A5
    // /A7 /A9, only two are present there.
    void sampleSpreadsOverTheAlbums()
    {
        addAnchor(2, s("U"), at(QStringLiteral("mnt/E")));
        run(QStringLiteral("INSERT INTO albums(dir) VALUES('@2')"));      // the anchor itself: never counted
        run(QStringLiteral("INSERT INTO albums(dir) VALUES('@20/A1')"));  // another anchor
        addAlbums(s("@2"), 10);
        run(QStringLiteral("INSERT INTO albums(dir) VALUES('@2/A1/inner')"));
        const libint::RecordSample sample = libint::sampleAnchorRecords(m_db, 2, 5, QString());
        QCOMPARE(sample.total, 11);
        // Rows 0, 2, 4, 6 and 8 of the eleven in id order.
        QCOMPARE(sample.rests, QStringList({s("/A1"), s("/A3"), s("/A5"), s("/A7"), s("/A9")}));
        QCOMPARE(libint::sampleAnchorRecords(m_db, 2, 50, QString()).rests.size(), 11);
        // With "/A1" as a prefix, only the record below A1 remains. A sample size of 0 gives no
        // rests, and anchor 3 has no records at all.
        QCOMPARE(libint::sampleAnchorRecords(m_db, 2, 5, s("/A1")).rests, QStringList{s("/inner")});
        QCOMPARE(libint::sampleAnchorRecords(m_db, 2, 0, QString()).rests, QStringList());
        QCOMPARE(libint::sampleAnchorRecords(m_db, 3, 5, QString()).total, 0);

        makeAlbums(at(QStringLiteral("mnt/F")), 3);
        const libint::RecordsPresent r = libint::countRecordsPresent(m_db, 2, at(QStringLiteral("mnt/F")), 5);
        QCOMPARE(r.present, 2); // A1 and A3
        QCOMPARE(r.sampled, 5);
        QCOMPARE(r.total, 11);
    }

    // Every row agrees with "present is more than half of sampled": 3 of 5 and 2 of 2 hold, while
    // 2 of 5 and 1 of 2 do not. An anchor with no records holds. A sample of 0 from 7 records does
    // not.
    void recordsTest_data()
    {
        QTest::addColumn<int>("present");
        QTest::addColumn<int>("sampled");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("holds");
        QTest::addRow("3 of 5") << 3 << 5 << 9 << true;
        QTest::addRow("2 of 5") << 2 << 5 << 9 << false;
        QTest::addRow("3 of 4") << 3 << 4 << 4 << true;
        QTest::addRow("2 of 2") << 2 << 2 << 2 << true;
        QTest::addRow("1 of 2") << 1 << 2 << 2 << false;
        QTest::addRow("no albums") << 0 << 0 << 0 << true;
        QTest::addRow("unreadable sample") << 0 << 0 << 7 << false;
    }

    void recordsTest()
    {
        QFETCH(int, present);
        QFETCH(int, sampled);
        QFETCH(int, total);
        QFETCH(bool, holds);
        QCOMPARE(libint::holdsRecords({present, sampled, total}), holds);
    }

    void driveAtAnotherMountPoint_data()
    {
        QTest::addColumn<int>("albums");
        QTest::addColumn<int>("there");
        QTest::addColumn<bool>("moved");
        QTest::addRow("three of five") << 5 << 3 << true;
        QTest::addRow("two of five") << 5 << 2 << false;
        QTest::addRow("both of two") << 2 << 2 << true;
        QTest::addRow("one of two") << 2 << 1 << false;
        QTest::addRow("no albums at all") << 0 << 0 << true;
    }

    // E is never made on disk, and drive U is mounted only at F. With 5 albums, 3 present at F is
    // enough to move but 2 is not. When the anchor moves, its place becomes F with the uuid kept.
    // When it does not move, the row is unchanged and the log gives both counts.
    void driveAtAnotherMountPoint()
    {
        QFETCH(int, albums);
        QFETCH(int, there);
        QFETCH(bool, moved);
        const QString e = at(QStringLiteral("mnt/E"));
        const QString f = at(QStringLiteral("mnt/F"));
        addAnchor(2, s("U"), e);
        addAlbums(s("@2"), albums);
        makeAlbums(f, there);
        m_drives->mount({{s("/"), s("ROOT")}, {f, s("U")}});

        lfx::LogCapture log;
        const QStringList texts = libint::followDrives(m_db);
        if (moved) {
            QCOMPARE(texts, QStringList{s("Your music on E is now on F. Everything moved with it.")});
            QCOMPARE(anchorPlace(2), f + s("|U|"));
            QVERIFY(log.has(QStringLiteral("[loc] drive @2 moved: %1 → %2 — every record on it follows").arg(e, f)));
        } else {
            QCOMPARE(texts, QStringList{s("A drive like E is at F, but your music is not on it. Nothing was moved.")});
            QCOMPARE(anchorPlace(2), e + s("|U|"));
            QVERIFY(log.has(QStringLiteral("[loc] a drive like @2 (%1) is at %2, but only %3 of %4 known records are "
                                           "there — not moved")
                                .arg(e, f)
                                .arg(there)
                                .arg(albums)));
        }
    }

    // Each entry is "uuid=place", with the place relative to mnt. An empty list means no sentence.
    void listenerSentences_data()
    {
        QTest::addColumn<QStringList>("mountedAt"); // "uuid=place" (place relative to mnt)
        QTest::addColumn<QStringList>("texts");
        QTest::addRow("connected twice") << QStringList{s("U=F"), s("U=G")}
                                         << QStringList{s("Your music drive E is connected twice. Nothing was moved; "
                                                          "unplug one of them.")};
        QTest::addRow("another drive took its place")
            << QStringList{s("V=E")}
            << QStringList{s("The drive at E is not the one your music was on. Its records are kept as they were.")};
        QTest::addRow("away, nothing in its place") << QStringList{} << QStringList{};
        QTest::addRow("at its place and elsewhere") << QStringList{s("U=E"), s("U=G")} << QStringList{};
    }

    // Every mounted place gets all three album folders, so missing records never explain the
    // result. In every row the anchor keeps its place at E.
    void listenerSentences()
    {
        QFETCH(QStringList, mountedAt);
        QFETCH(QStringList, texts);
        const QString e = at(QStringLiteral("mnt/E"));
        addAnchor(2, s("U"), e);
        addAlbums(s("@2"), 3);
        QList<lfx::Drives::Mount> mounts{{s("/"), s("ROOT")}};
        for (const QString &m : mountedAt) {
            const QString place = at(QStringLiteral("mnt/") + m.section(QLatin1Char('='), 1));
            makeAlbums(place, 3);
            mounts.append({place, m.section(QLatin1Char('='), 0, 0)});
        }
        m_drives->mount(mounts);
        QCOMPARE(libint::followDrives(m_db), texts);
        QCOMPARE(anchorPlace(2), e + s("|U|"));
    }

    // Anchor 5 of the same drive is already at F. Moving anchor 2 there would put two anchors of
    // one drive at one place, so it stays, and only the log reports it.
    void anotherAnchorOfTheDriveIsAlreadyThere()
    {
        const QString f = at(QStringLiteral("mnt/F"));
        addAnchor(2, s("U"), at(QStringLiteral("mnt/E")));
        addAnchor(5, s("U"), f);
        addAlbums(s("@2"), 3);
        makeAlbums(f, 3);
        m_drives->mount({{f, s("U")}});
        lfx::LogCapture log;
        QCOMPARE(libint::followDrives(m_db), QStringList());
        QCOMPARE(anchorPlace(2), at(QStringLiteral("mnt/E")) + s("|U|"));
        QVERIFY(log.has(
            QStringLiteral("[loc] @2 would land where another anchor of the same drive already is (%1) — not moved").arg(f)));
    }

    // E is a link to F. The anchor is rewritten to F, but the listener gets no sentence even
    // though the log reports the move.
    void backAtItsOldPlaceThroughALink()
    {
        const QString e = at(QStringLiteral("mnt/E"));
        const QString f = at(QStringLiteral("mnt/F"));
        addAnchor(2, s("U"), e);
        addAlbums(s("@2"), 3);
        makeAlbums(f, 3);
        QVERIFY(QFile::link(f, e));
        m_drives->mount({{f, s("U")}});
        lfx::LogCapture log;
        QCOMPARE(libint::followDrives(m_db), QStringList());
        QCOMPARE(anchorPlace(2), f + s("|U|"));
        QVERIFY(log.has(QStringLiteral("[loc] drive @2 moved: %1 → %2 — every record on it follows").arg(e, f)));
    }

    // For an nfs4 mount, the fixture uses the given source as the volume's identity. The anchor
    // learns "nas:/export" and the inner folder /Music, which is its place relative to the mount
    // point.
    void anchorLearnsItsDrive()
    {
        // Placed while the share was not mounted, so without identity.
        const QString x = at(QStringLiteral("mnt/X"));
        addAnchor(3, QString(), x + s("/Music"));
        addAlbums(s("@3"), 3);
        makeAlbums(x + s("/Music"), 3);
        m_drives->mount({{s("/"), s("ROOT")}, {x, s("nas:/export"), s("/"), s("nfs4")}});
        lfx::LogCapture log;
        QCOMPARE(libint::followDrives(m_db), QStringList());
        QCOMPARE(anchorPlace(3), x + s("/Music|nas:/export|/Music"));
        QVERIFY(log.has(QStringLiteral("[loc] anchor @3 (%1/Music) is on volume nas:/export — it will follow that "
                                       "drive from now on")
                            .arg(x)));

        // From now on it follows the share to another mount point.
        const QString y = at(QStringLiteral("mnt/Y"));
        makeAlbums(y + s("/Music"), 3);
        m_drives->mount({{s("/"), s("ROOT")}, {y, s("nas:/export"), s("/"), s("nfs4")}});
        // The sentence names the last folder of the old and the new place, and here both are
        // "Music".
        QCOMPARE(libint::followDrives(m_db), QStringList{s("Your music on Music is now on Music. Everything moved with it.")});
        QCOMPARE(anchorPlace(3), y + s("/Music|nas:/export|/Music"));
    }

    void anchorWithoutIdentityStaysWhenItCannotLearn_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("identified");
        QTest::addColumn<int>("present");
        QTest::addRow("place is no folder") << false << true << 0;
        QTest::addRow("volume without identity") << true << false << 3;
        QTest::addRow("the drive lacks its records") << true << true << 1;
    }

    // The anchor stays without identity in every row. When the folder is missing, or the volume
    // has no uuid, nothing is logged. With only 1 of 3 records present, one "[loc]" line explains
    // the refusal.
    void anchorWithoutIdentityStaysWhenItCannotLearn()
    {
        QFETCH(bool, folderExists);
        QFETCH(bool, identified);
        QFETCH(int, present);
        const QString x = at(QStringLiteral("mnt/X"));
        addAnchor(3, QString(), x + s("/Music"));
        addAlbums(s("@3"), 3);
        if (folderExists)
            makeAlbums(x + s("/Music"), present);
        m_drives->mount({{x, identified ? s("XVOL") : QString()}});
        lfx::LogCapture log;
        QCOMPARE(libint::followDrives(m_db), QStringList());
        QCOMPARE(anchorPlace(3), x + s("/Music||"));
        const QStringList lines = log.starting(s("[loc]"));
        if (present == 1) {
            QCOMPARE(lines, QStringList{QStringLiteral("[loc] anchor @3 (%1/Music): the drive there holds 1 of 3 of its "
                                                       "records — not taken as its own")
                                            .arg(x)});
        } else {
            QCOMPARE(lines, QStringList());
        }
    }

    // Two anchors should move in one run: U from E to F, and V from G to H. Anchor 4 has no
    // records, so it passes the records test. The trigger refuses only anchor 4's update, yet
    // anchor 2 is rolled back too, which shows both updates are saved together or not at all.
    void refusedMoveSavesNothing()
    {
        const QString e = at(QStringLiteral("mnt/E"));
        const QString f = at(QStringLiteral("mnt/F"));
        addAnchor(2, s("U"), e);
        addAnchor(4, s("V"), at(QStringLiteral("mnt/G")));
        addAlbums(s("@2"), 3);
        makeAlbums(f, 3);
        makeAlbums(at(QStringLiteral("mnt/H")), 1);
        run(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF at ON anchor WHEN NEW.id=4 BEGIN "
                           "SELECT RAISE(ABORT, 'refused'); END"));
        m_drives->mount({{f, s("U")}, {at(QStringLiteral("mnt/H")), s("V")}});
        lfx::LogCapture log;
        QCOMPARE(libint::followDrives(m_db), QStringList());
        // Both moves or none: anchor 2's move is rolled back with anchor 4's.
        QCOMPARE(anchorPlace(2), e + s("|U|"));
        QCOMPARE(anchorPlace(4), at(QStringLiteral("mnt/G")) + s("|V|"));
        QVERIFY(log.has(s("[loc] the drives' new places were NOT saved — tried again next launch")));
        QCOMPARE(log.starting(s("[db] loc: drive moved failed:")).size(), 1);
        QVERIFY(log.starting(s("[loc] drive @")).isEmpty());
    }

    // The stop callable returns true, which ends the run before any move and gives no sentences. A
    // second run without the stop moves the anchor.
    void stopEndsTheRunBeforeAnyMove()
    {
        const QString f = at(QStringLiteral("mnt/F"));
        addAnchor(2, s("U"), at(QStringLiteral("mnt/E")));
        addAlbums(s("@2"), 3);
        makeAlbums(f, 3);
        m_drives->mount({{f, s("U")}});
        QCOMPARE(libint::followDrives(m_db, [] { return true; }), QStringList());
        QCOMPARE(anchorPlace(2), at(QStringLiteral("mnt/E")) + s("|U|"));
        // Asked once more without the stop, it moves.
        QCOMPARE(libint::followDrives(m_db).size(), 1);
        QCOMPARE(anchorPlace(2), f + s("|U|"));
    }

    // With an empty anchor table, a mounted drive produces no sentences.
    void noAnchorsNoWork()
    {
        m_drives->mount({{at(QStringLiteral("mnt/F")), s("U")}});
        QCOMPARE(libint::followDrives(m_db), QStringList());
    }
};

// Runs the test class with a non-GUI application object.
QTEST_GUILESS_MAIN(TestDriveFollow)
#include "tst_drivefollow.moc"
