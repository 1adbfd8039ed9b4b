// The radio's library profile on small library files: the eight tables, which enrich rows count as
// written by the librarian (current or recorded album-database stamp) and which are asked of the
// generated album database, and the shared holder under two threads.

#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "radio/profile.h"
#include "tests/albumdb/gen/albumdbgen.h"
#include "tests/library/storefixture.h"

#include <QSqlQuery>
#include <QTest>

#include <thread>

using fixture::run;
using namespace quenlet::radio;
using namespace Qt::Literals::StringLiterals;
namespace gen = quenlet::testing;

namespace {

// Tests that LibraryProfile::build turns a small library plus a generated album database into the
// expected profile. Before each test, init creates a fresh home with the library and writes a
// 30-release album database. It also reads back the first four releases, so that enrich rows can
// name releases the matcher knows. Each test fills the library tables through the member helpers,
// builds a profile and compares its hashes and sets with hand-worked values. The identities cases
// are data-driven over the combinations of recorded stamp, derived-from and work id.
struct Release
{
    // The release gid, turned from its blob into the uuid string form that enrich rows store as
    // mbid.
    QString mbid;
    // The release's album column; an asked row's identity is built from it as "rg:<album>".
    qint64 album = 0;
};

// Returns at most four releases in id order. It returns an empty list if the file won't open, and
// init's size check of 4 then reports that.
QList<Release> releasesOf(const QString &path)
{
    QList<Release> out;
    {
        QSqlDatabase a = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"gen"_s);
        a.setDatabaseName(path);
        if (!a.open())
            return out;
        QSqlQuery q(a);
        // hex(gid) brings the blob back as text; fromHex restores the raw bytes that uuidFromBlob
        // expects.
        q.exec(u"SELECT hex(gid), album FROM release ORDER BY id LIMIT 4"_s);
        while (q.next())
            out.append({quenlet::mb::uuidFromBlob(QByteArray::fromHex(q.value(0).toByteArray())),
                        q.value(1).toLongLong()});
    }
    // The inner scope has already destroyed the connection handle and the query, so removing the
    // "gen" connection here finds nothing still using it.
    QSqlDatabase::removeDatabase(u"gen"_s);
    return out;
}

} // namespace

// QtTest calls init before and cleanup after every private slot, so each test starts with a new
// home, library and album database.
class TestProfile : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Path of the generated album database inside the current home; each test's matchers open it.
    QString m_albumDb;
    // identities uses entry 1 and askedCount entries 0 to 2, which is why init requires exactly
    // four.
    QList<Release> m_releases;
    // The fixture's library connection; cleanup closes it through store::closeTestDb.
    QSqlDatabase db() const { return store::testDb(); }

    // An invalid year QVariant is stored as NULL. The genre that addAlbum files is deleted, so
    // only genres added through genre() count.
    void album(const QString &dir, const QVariant &year = {})
    {
        store::Album a{dir, u"Title "_s + dir, u"Artist"_s, {}};
        a.year = year;
        store::addAlbum(a);
        // addAlbum files the record under one genre; these tests set genres themselves.
        QCOMPARE(run(db(), u"DELETE FROM album_genre WHERE dir=?"_s, {dir}), QString());
    }
    // run returns an error text that is empty on success, which is why every call is compared with
    // QString().
    void genre(const QString &dir, const QString &name, int share, int top)
    {
        QCOMPARE(run(db(), u"INSERT INTO album_genre(dir,genre,share,top,source) VALUES(?,?,?,?,'tag')"_s,
                     {dir, name, share, top}),
                 QString());
    }
    // mb_status is always 'MB_OK' here. Invalid QVariants become NULL, which is how rows lack a
    // work id, artist or derived-from.
    void enrich(const QString &dir, const QVariant &mbid, const QVariant &workId, const QVariant &artist,
                const QVariant &derivedFrom)
    {
        QCOMPARE(run(db(),
                     u"INSERT OR REPLACE INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from) "
                     "VALUES(?,?,'MB_OK',?,?,?)"_s,
                     {dir, mbid, workId, artist, derivedFrom}),
                 QString());
    }

private slots:
    void init()
    {
        // The home is replaced before the library is prepared, so nothing from an earlier test
        // remains.
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        m_albumDb = m_home->path(u"mb.db"_s);
        gen::AlbumDbOptions options;
        options.releases = 30;
        QString error;
        QVERIFY2(gen::writeAlbumDb(m_albumDb, options, &error), qPrintable(error));
        m_releases = releasesOf(m_albumDb);
        QCOMPARE(m_releases.size(), 4);
    }
    void cleanup()
    {
        // The library connection is closed before the home that holds its file is released.
        store::closeTestDb();
        m_home.reset();
    }

    // Even with an open matcher, a library with no albums yields a non-null profile whose tables
    // are all empty.
    void emptyLibrary()
    {
        quenlet::mb::Matcher matcher(m_albumDb);
        QVERIFY(matcher.isOpen());
        const auto p = LibraryProfile::build(db(), &matcher);
        QVERIFY(p);
        QVERIFY(p->genreCounts.isEmpty() && p->personCounts.isEmpty() && p->genreShareSums.isEmpty());
        QVERIFY(p->years.isEmpty() && p->topGenres.isEmpty() && p->notAllHere.isEmpty());
        QVERIFY(p->identities.isEmpty() && p->albumDbArtists.isEmpty());
    }

    void tables()
    {
        // Only 1999 survives in years: the year 0 on @1/b and the NULL year on @1/c are both left
        // out.
        album(u"@1/a"_s, 1999);
        album(u"@1/b"_s, 0);
        album(u"@1/c"_s);
        // Worked sums: @1/a has 700 + 300 = 1000 and @1/b has 1000. Jazz is counted once per
        // folder, giving 2, and the top = 1 row gives each folder's topGenre.
        genre(u"@1/a"_s, u"Jazz"_s, 700, 1);
        genre(u"@1/a"_s, u"Soul"_s, 300, 0);
        genre(u"@1/b"_s, u"Jazz"_s, 1000, 1);
        genre(u"@1/c"_s, u"Unspecified"_s, 1000, 1);
        for (const auto &[dir, person] : {std::pair{"@1/a", "Miles"}, std::pair{"@1/b", "Miles"}, std::pair{"@1/b", "Bill"}})
            QCOMPARE(run(db(), u"INSERT INTO album_person(dir,person) VALUES(?,?)"_s,
                         {QString::fromUtf8(dir), QString::fromUtf8(person)}),
                     QString());
        // Only a not_all_here of 1 puts a folder in notAllHere; the NULL on @1/c keeps it out.
        QCOMPARE(run(db(), u"INSERT INTO enrich_album(dir,not_all_here) VALUES('@1/b',1),('@1/c',NULL)"_s), QString());

        // No matcher is passed, and none of these rows has an mbid, so nothing is asked of the
        // album database.
        const auto p = LibraryProfile::build(db(), nullptr);
        QCOMPARE(p->genreCounts, (QHash<QString, int>{{u"Jazz"_s, 2}, {u"Soul"_s, 1}, {u"Unspecified"_s, 1}}));
        QCOMPARE(p->personCounts, (QHash<QString, int>{{u"Miles"_s, 2}, {u"Bill"_s, 1}}));
        // A folder whose only genre is "Unspecified" has no sum.
        QCOMPARE(p->genreShareSums, (QHash<QString, int>{{u"@1/a"_s, 1000}, {u"@1/b"_s, 1000}}));
        QCOMPARE(p->years, (QHash<QString, int>{{u"@1/a"_s, 1999}}));
        QCOMPARE(p->topGenres,
                 (QHash<QString, QString>{{u"@1/a"_s, u"Jazz"_s}, {u"@1/b"_s, u"Jazz"_s}, {u"@1/c"_s, u"Unspecified"_s}}));
        QCOMPARE(p->notAllHere, QSet<QString>{u"@1/b"_s});
    }

    void identities_data()
    {
        // The derived string has the form "mbid|stamp". A row counts as written when it has a work
        // id and names this mbid with either the matcher's current stamp or the recorded one.
        QTest::addColumn<bool>("withMatcher");
        QTest::addColumn<QString>("recorded");   // meta mb_db_stamp; "current" names the matcher's stamp
        QTest::addColumn<QString>("derivedFrom"); // "%m" is the row's mbid, "%s" the current stamp
        QTest::addColumn<QString>("workId");
        QTest::addColumn<bool>("knownMbid");
        QTest::addColumn<QString>("identity");    // "work", "rg", "mb" or "" (absent)
        QTest::addColumn<bool>("asked");

        QTest::addRow("written for the current stamp") << true << "" << "%m|%s" << "w1" << true << "work" << false;
        QTest::addRow("written for the recorded stamp, no album database")
            << false << "old-stamp" << "%m|old-stamp" << "w1" << true << "work" << false;
        QTest::addRow("written for the recorded stamp, album database open")
            << true << "old-stamp" << "%m|old-stamp" << "w1" << true << "work" << false;
        QTest::addRow("empty work id is asked") << true << "" << "%m|%s" << "" << true << "rg" << true;
        QTest::addRow("empty derived-from is asked") << true << "" << "" << "w1" << true << "rg" << true;
        QTest::addRow("another mbid is asked") << true << "" << "00000000-0000-0000-0000-000000000000|%s" << "w1"
                                               << true << "rg" << true;
        // The recorded stamp "other" and the row's "third" differ, and neither is the current
        // stamp, so the row is asked.
        QTest::addRow("another stamp is asked") << true << "other" << "%m|third" << "w1" << true << "rg" << true;
        // With no stamp recorded, an empty stamp after the bar matches nothing.
        QTest::addRow("empty stamp counts as changed") << true << "" << "%m|" << "w1" << true << "rg" << true;
        QTest::addRow("unknown mbid gives mb:") << true << "" << "" << "" << false << "mb" << true;
        QTest::addRow("not written, no album database: absent") << false << "" << "" << "w1" << true << "" << false;
        // "%s" is still replaced with the real current stamp, but without a matcher build has no
        // current stamp to compare with, and nothing is recorded, so the identity is absent.
        QTest::addRow("not written, no recorded stamp: absent") << false << "" << "%m|%s" << "w1" << true << ""
                                                                << false;
    }

    void identities()
    {
        QFETCH(bool, withMatcher);
        QFETCH(QString, recorded);
        QFETCH(QString, derivedFrom);
        QFETCH(QString, workId);
        QFETCH(bool, knownMbid);
        QFETCH(QString, identity);
        QFETCH(bool, asked);

        std::unique_ptr<quenlet::mb::Matcher> matcher;
        // The current stamp is read from a short-lived matcher even in rows that pass none, so
        // "%s" can be substituted in every case.
        const QString current = quenlet::mb::Matcher(m_albumDb).stamp();
        QVERIFY(!current.isEmpty());
        if (withMatcher) {
            matcher = std::make_unique<quenlet::mb::Matcher>(m_albumDb);
            QVERIFY(matcher->isOpen());
        }
        if (!recorded.isEmpty())
            QCOMPARE(run(db(), u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp',?)"_s, {recorded}),
                     QString());
        const Release release = m_releases.at(1);
        // When knownMbid is false, an mbid the generated releases don't contain is used; the row
        // is then given "mb:<mbid>" with no artist.
        const QString mbid = knownMbid ? release.mbid : u"11111111-2222-3333-4444-555555555555"_s;
        const QString derived = QString(derivedFrom).replace(u"%m"_s, mbid).replace(u"%s"_s, current);
        album(u"@1/x"_s);
        enrich(u"@1/x"_s, mbid, workId.isEmpty() ? QVariant() : QVariant(workId), u"Row Artist"_s,
               derived.isEmpty() ? QVariant() : QVariant(derived));
        // A row without an mbid is never looked at.
        album(u"@1/y"_s);
        // @1/y has a work id but no mbid. Every case checks that it never gets an identity.
        enrich(u"@1/y"_s, QVariant(), u"w9"_s, u"Nobody"_s, QVariant());

        // ignoreMessage makes the test fail unless build logs this info line once, with the count
        // 1.
        if (asked)
            QTest::ignoreMessage(QtInfoMsg, "[radio] 1 δίσκοι ρωτήθηκαν στη MusicBrainz — ο βιβλιοθηκάριος δεν "
                                            "τους έχει γράψει ακόμη");
        const auto p = LibraryProfile::build(db(), matcher.get());
        QVERIFY(!p->identities.contains(u"@1/y"_s));
        if (identity.isEmpty()) {
            QVERIFY(p->identities.isEmpty());
            QVERIFY(p->albumDbArtists.isEmpty());
        } else if (identity == u"work"_s) {
            QCOMPARE(p->identities.value(u"@1/x"_s), workId);
            QCOMPARE(p->albumDbArtists.value(u"@1/x"_s), u"Row Artist"_s);
        } else if (identity == u"rg"_s) {
            // An album of at least 1 makes the expected "rg:" identity a real number taken from
            // the release row.
            QVERIFY(release.album >= 1);
            QCOMPARE(p->identities.value(u"@1/x"_s), u"rg:%1"_s.arg(release.album));
            // Only matcher rows reach "rg", so matcher is non-null here.
            const QString artist = matcher->releaseArtist(mbid);
            QVERIFY(!artist.isEmpty());
            QCOMPARE(p->albumDbArtists.value(u"@1/x"_s), artist);
        } else {
            QCOMPARE(p->identities.value(u"@1/x"_s), u"mb:"_s + mbid);
            QVERIFY(!p->albumDbArtists.contains(u"@1/x"_s));
        }
    }

    // Three rows with known mbids and no work id or derived-from are all asked. A single summary
    // line carries the count 3.
    void askedCount()
    {
        quenlet::mb::Matcher matcher(m_albumDb);
        for (int i = 0; i < 3; ++i) {
            const QString dir = u"@1/r%1"_s.arg(i);
            album(dir);
            enrich(dir, m_releases.at(i).mbid, QVariant(), QVariant(), QVariant());
        }
        QTest::ignoreMessage(QtInfoMsg, "[radio] 3 δίσκοι ρωτήθηκαν στη MusicBrainz — ο βιβλιοθηκάριος δεν "
                                        "τους έχει γράψει ακόμη");
        const auto p = LibraryProfile::build(db(), &matcher);
        QCOMPARE(p->identities.size(), 3);
    }

    void missingTablesLeaveTablesEmpty()
    {
        // A connection to a file without the library's tables: every statement fails, nothing throws.
        QSqlDatabase other = fixture::openLibrary(m_home->path(u"empty.db"_s), u"empty"_s);
        {
            // With no library tables, every statement fails, yet build still returns a profile
            // whose tables are empty.
            const auto p = LibraryProfile::build(other, nullptr);
            QVERIFY(p->genreCounts.isEmpty() && p->identities.isEmpty() && p->years.isEmpty());
        }
        other.close();
        // The handle is dropped before removeDatabase, so the connection is no longer in use when
        // it is removed.
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"empty"_s);
    }

    // Two threads, each with its own connection to the same file, call profileFor on one holder.
    void sharedHolder()
    {
        album(u"@1/a"_s, 1980);
        ProfileHolder holder;
        std::shared_ptr<const LibraryProfile> got[2];
        const QString file = libraryDbPath();
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            // Each thread writes only its own slot of got, and join completes before any slot is
            // read.
            threads.emplace_back([&got, &holder, file, t] {
                const QString name = u"profile-thread-%1"_s.arg(t);
                {
                    QSqlDatabase own = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
                    own.setDatabaseName(file);
                    own.open();
                    got[t] = profileFor(holder, own, nullptr);
                }
                QSqlDatabase::removeDatabase(name);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(got[0]);
        // Both threads receive the same object, so the holder builds a single profile for both.
        QCOMPARE(got[0].get(), got[1].get());
        QCOMPARE(got[0]->years.value(u"@1/a"_s), 1980);
        // A later call on the test connection returns the held object rather than building again.
        QCOMPARE(profileFor(holder, db(), nullptr).get(), got[0].get());

        // Forgotten, the profile lives on while held; the next start sees the library as it is now.
        forgetProfile(holder);
        QVERIFY(!holder.profile);
        QCOMPARE(got[0]->years.value(u"@1/a"_s), 1980);
        album(u"@1/b"_s, 1990);
        const auto fresh = profileFor(holder, db(), nullptr);
        // The fresh build reads the library as it is now: 1980 and 1990 give two years, while the
        // earlier profile still has one.
        QVERIFY(fresh.get() != got[0].get());
        QCOMPARE(fresh->years.size(), 2);
        QCOMPARE(got[0]->years.size(), 1);
        // sharedProfile hands out the same holder on each call.
        QCOMPARE(&sharedProfile(), &sharedProfile());
    }
};

// Runs the tests under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
