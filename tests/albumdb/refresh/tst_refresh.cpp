// Identified albums asked about again after a new album database: what is marked, rewritten and left
// alone, on a real library file and generated album databases; stops, pauses and the pages they keep;
// the genre tags of a release and the day of a database.

#include "identfixture.h"

#include "albumdb/identify/genrelookups.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/refresh/refresh.h"
#include "library/schema/genretags.h"
#include "tests/library/schemafixture.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenlet;
using namespace quenlet::mb;
using namespace quenlet::testing;
using namespace Qt::StringLiterals;

namespace {

// Tests refreshIdentified, which walks the identified albums of a library file against a Matcher
// over an album database. For each album it can mark genres for the genre step, rewrite people, or
// clear a sleeve status so the sleeve is looked for again. The file also tests genreTagSet and
// distillDay. Each test makes a fresh library through newLibrary and fills its albums,
// enrich_album, album_genre and album_person rows with LibraryFile's helpers. It then opens a
// Matcher on an album database made in initTestCase or generated, and runs a pass through refresh,
// which records every keepGoing question and progress tick in a Pass. Outcomes are read back as
// rows and through countsOf's fixed order of the five counters.
QString mbid(int n)
{
    // Pads n into the 12-digit last group, so mbid(101) gives
    // "00000000-0000-4000-8000-000000000101"; distinct n give distinct ids, and the hand-made
    // database uses 1–3 for releases and 101–104 for artists.
    return u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'));
}

// The hand-made album database. Release 1: "rock" and "Rock" (one tag, 1100 in all), credits of two
// artists sharing one MBID, "[unknown]" and an artist without an MBID; cover art. Release 2: two genres,
// one credit, no cover art. Release 3: nothing but cover art.
QStringList handRows()
{
    // Every gid column is filled through gidLiteral; releases 1 and 2 name mbid(101), artist 1's
    // own MBID, as artist_gid, while release 3 has a null artist_gid and an empty artist.
    return {
        u"insert into genre(id, name) values (1, 'rock'), (2, 'Rock'), (3, 'jazz'), (4, 'blues')"_s,
        u"insert into album(id, title, artist) values (1, 'One', 'Alba'), (2, 'Two', 'Alba'), (3, 'Three', '')"_s,
        u"insert into album_genre(album, genre, share) values (1, 1, 600), (1, 2, 500), (2, 3, 700), (2, 4, 300)"_s,
        u"insert into role(id, name) values (1, 'performer'), (2, 'producer')"_s,
        u"insert into artist(id, gid, name) values (1, %1, 'Alba'), (2, %2, '[unknown]'), (3, null, 'Nobody Known'), "
        u"(4, %3, 'Twin'), (5, %3, 'Twin Again')"_s.arg(gidLiteral(mbid(101)), gidLiteral(mbid(102)),
                                                         gidLiteral(mbid(104))),
        u"insert into release(id, gid, album, artist, artist_gid, title, ntracks, art) values "
        u"(1, %1, 1, 'Alba', %4, 'One', 10, 1), (2, %2, 2, 'Alba', %4, 'Two', 10, 0), "
        u"(3, %3, 3, '', null, 'Three', 10, 1)"_s.arg(gidLiteral(mbid(1)), gidLiteral(mbid(2)), gidLiteral(mbid(3)),
                                                       gidLiteral(mbid(101))),
        u"insert into credit(release, artist, role) values (1, 1, 1), (1, 2, 1), (1, 3, 2), (1, 4, 1), (1, 5, 2), "
        u"(2, 1, 1)"_s,
    };
}

// The people expected once release 1's credits are written: artists 4 and 5 share mbid(104) and
// count once, and neither "[unknown]" (mbid(102)) nor the artist with a null gid appears.
const QSet<QString> releaseOnePeople{mbid(101), mbid(104)};

// A library connection for one test, opened on construction and removed on destruction, with
// helpers that write rows and read single values or sets back.
struct LibraryFile
{
    QString path;
    QString name;
    QSqlDatabase db;

    LibraryFile(const QString &file, const QString &connection)
        : path(file)
        , name(connection)
    {
        db = fixture::openLibrary(file, connection);
    }
    // Closing and dropping this handle before removeDatabase leaves no live copy of the
    // connection, which Qt would otherwise warn about when removing it.
    ~LibraryFile()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    // Returns the fixture's error text, empty on success, which is why the tests compare these
    // calls with QString().
    QString run(const QString &sql, const QVariantList &binds = {}) const { return fixture::run(db, sql, binds); }

    // An identified album: its row, its mark (genres_at and people_at 5) and what it stores.
    QString addAlbum(const QString &dir, const QString &id, const QString &cover = {},
                     const QString &artStatus = u"OK"_s, const QString &status = u"MB_OK"_s) const
    {
        // The dir string also serves as the title; the enrich_album row is only added if this
        // insert succeeded, so the first error is the one returned.
        QString error = run(u"INSERT INTO albums(dir,mtime,title,artist,cover,first_seen) VALUES(?,1,?,'Alba',?,1)"_s,
                            {dir, dir, cover});
        // An empty id or art status is bound as a null string, so the column holds SQL NULL rather
        // than ''; onlyIdentifiedAlbums relies on a null mbid.
        if (error.isEmpty())
            error = run(u"INSERT INTO enrich_album(dir,mbid,mb_status,art_status,genres_at,people_at) "
                        u"VALUES(?,?,?,?,5,5)"_s,
                        {dir, id.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(id), status,
                         artStatus.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(artStatus)});
        return error;
    }
    // oneAlbum splits its "genre|share|source|raw" rows into these four arguments.
    QString addGenre(const QString &dir, const QString &genre, int share, const QString &source,
                     const QString &raw) const
    {
        return run(u"INSERT INTO album_genre(dir,genre,share,source,raw) VALUES(?,?,?,?,?)"_s,
                   {dir, genre, share, source, raw});
    }
    QString addPerson(const QString &dir, const QString &person) const
    {
        return run(u"INSERT INTO album_person(dir,person) VALUES(?,?)"_s, {dir, person});
    }

    // Gives an invalid QVariant when the statement fails or yields no row, so toBool reads false
    // and toLongLong 0 for a missing album.
    QVariant value(const QString &sql, const QVariantList &binds = {}) const
    {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &b : binds)
            q.addBindValue(b);
        return q.exec() && q.next() ? q.value(0) : QVariant();
    }
    // Collects the first column of every row; a failed statement yields an empty set rather than
    // an error.
    QSet<QString> strings(const QString &sql, const QVariantList &binds = {}) const
    {
        QSet<QString> out;
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (q.exec())
            while (q.next())
                out.insert(q.value(0).toString());
        return out;
    }
    QSet<QString> people(const QString &dir) const
    {
        return strings(u"SELECT person FROM album_person WHERE dir=?"_s, {dir});
    }
    // True once the pass has marked the album's genres by setting genres_at to NULL.
    bool genresCleared(const QString &dir) const
    {
        return value(u"SELECT genres_at IS NULL FROM enrich_album WHERE dir=?"_s, {dir}).toBool();
    }
    // Starts at 5 from addAlbum; a rewrite of the album's people stores a larger value, which the
    // tests check with > 5.
    qint64 peopleAt(const QString &dir) const
    {
        return value(u"SELECT people_at FROM enrich_album WHERE dir=?"_s, {dir}).toLongLong();
    }
    // Null after the pass asks for the sleeve again; otherwise whatever addAlbum stored.
    QVariant artStatus(const QString &dir) const
    {
        return value(u"SELECT art_status FROM enrich_album WHERE dir=?"_s, {dir});
    }
};

// What one pass leaves behind: result is -1 until refreshIdentified returns, progress holds every
// (done, total) tick and asked every count keepGoing was given.
struct Pass
{
    int result = -1;
    RefreshCounts counts;
    QList<QPair<int, int>> progress;
    QList<int> asked;
};

// One refresh; keepGoing answers no from the stopAt-th question on (0: never).
Pass refresh(const LibraryFile &lib, Matcher &matcher, bool otherEpoch, int pageSize, int stopAt = 0)
{
    Pass pass;
    pass.result = refreshIdentified(
        lib.db, matcher, otherEpoch,
        [&](int count) {
            pass.asked.append(count);
            // asked grows before the answer, so with stopAt 4 the first three calls answer yes and
            // the fourth and later no; with stopAt 0 the answer is always yes.
            return stopAt == 0 || pass.asked.size() < stopAt;
        },
        [&](int done, int total) { pass.progress.append({done, total}); }, &pass.counts, pageSize);
    return pass;
}

// Fixed order compared, shelves, credits, sleeves, unknown, matching the QList<int> columns of the
// test data: {1, 1, 0, 0, 0} reads as one album compared and one shelf mark.
QList<int> countsOf(const RefreshCounts &c)
{
    return {c.compared, c.shelves, c.credits, c.sleeves, c.unknown};
}

} // namespace

class TestRefresh : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Paths of the three album databases made once in initTestCase and shared by every test's
    // Matcher.
    QString m_hand;
    QString m_noGenres;
    QString m_noAnswer;
    // Counts libraries made, giving each file and connection its own name.
    int m_libraries = 0;

    // A new library file at the current schema.
    std::unique_ptr<LibraryFile> newLibrary()
    {
        // For example, the third call makes "refresh-lib-3.db" with connection "refresh-lib-3", so
        // no two libraries share a connection name.
        const QString name = u"refresh-lib-%1"_s.arg(++m_libraries);
        auto lib = std::make_unique<LibraryFile>(m_dir.filePath(name + u".db"_s), name);
        QString error;
        // climb brings the empty file up to schema::currentVersion; a failure only logs a warning,
        // and the library is returned either way.
        if (!fixture::climb(lib->db, schema::currentVersion, &error))
            qWarning("climb failed: %s", qPrintable(error));
        return lib;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the XDG data and config locations into the temporary directory, so anything
        // resolved through these variables during the tests lands there.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(u"data"_s)));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
        QString error;
        m_hand = m_dir.filePath(u"hand.db"_s);
        QVERIFY2(makeRowsDatabase(m_hand, handRows(), &error), qPrintable(error));
        m_noGenres = m_dir.filePath(u"nogenres.db"_s);
        // The same rows with album_genre dropped afterwards, so the matcher has no album genres at
        // all.
        QVERIFY2(makeRowsDatabase(m_noGenres, QStringList(handRows()) << u"drop table album_genre"_s, &error),
                 qPrintable(error));
        // A credit table without its role: the credits lookup cannot be asked.
        m_noAnswer = m_dir.filePath(u"noanswer.db"_s);
        // The drop and re-create run after handRows filled credit, so the new table is empty as
        // well as lacking its role column.
        QVERIFY2(makeRowsDatabase(m_noAnswer,
                                  QStringList(handRows()) << u"drop table credit"_s
                                                          << u"create table credit(release int, artist int)"_s,
                                  &error),
                 qPrintable(error));
    }

    // A pause or a failed statement nobody expected is a fault.
    void init() { QTest::failOnWarning(QRegularExpression(u"^\\[(refresh|db)\\]"_s)); }

    // Each row gives release genres in their order, then the expected tags with their shares and
    // raw names listed in the tags' order.
    void genreTags_data()
    {
        QTest::addColumn<QList<ReleaseGenre>>("genres");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QList<int>>("shares");
        QTest::addColumn<QStringList>("raws");
        QTest::addRow("none") << QList<ReleaseGenre>{} << QStringList{} << QList<int>{} << QStringList{};
        QTest::addRow("order of first sight")
            << QList<ReleaseGenre>{{u"jazz"_s, 300}, {u"rock"_s, 700}} << QStringList{u"Jazz"_s, u"Rock"_s}
            << QList<int>{300, 700} << QStringList{u"jazz"_s, u"rock"_s};
        // rock 600 and Rock 500 normalise to one tag "Rock" with share 1100, keeping the raw name
        // "rock" and its first-seen place ahead of Jazz.
        QTest::addRow("one tag from two names sums, first name kept")
            << QList<ReleaseGenre>{{u"rock"_s, 600}, {u"jazz"_s, 100}, {u"Rock"_s, 500}}
            << QStringList{u"Rock"_s, u"Jazz"_s} << QList<int>{1100, 100} << QStringList{u"rock"_s, u"jazz"_s};
        // A whitespace-only name yields no tag, so its 400 is dropped and Blues stands alone.
        QTest::addRow("a name without a genre is skipped")
            << QList<ReleaseGenre>{{u"   "_s, 400}, {u"blues"_s, 600}} << QStringList{u"Blues"_s}
            << QList<int>{600} << QStringList{u"blues"_s};
    }
    void genreTags()
    {
        QFETCH(QList<ReleaseGenre>, genres);
        QFETCH(QStringList, tags);
        QFETCH(QList<int>, shares);
        QFETCH(QStringList, raws);
        // The library's own normalising decides the spelling; the rows above assume its display case.
        QCOMPARE(genres::normaliseTag(u"rock"_s), u"Rock"_s);
        // Tags come back as an ordered list while shares and raws are keyed by tag, so the sizes
        // are checked and each lookup uses the tag at position i.
        const GenreTags got = genreTagSet(genres);
        QCOMPARE(got.tags, tags);
        QCOMPARE(got.shares.size(), tags.size());
        QCOMPARE(got.raws.size(), tags.size());
        for (int i = 0; i < tags.size(); ++i) {
            QCOMPARE(got.shares.value(tags[i]), shares[i]);
            QCOMPARE(got.raws.value(tags[i]), raws[i]);
        }
    }

    void day_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("day");
        // The distill value's date part "20240315" is read as year, month and day; the day is
        // written without a leading zero, as the first-of-the-month row shows with "1 March 2025".
        QTest::addRow("generated stamp") << u"data_version=7 · distill=20240315-120000 · fold=e9 · schema=11"_s
                                         << u"15 March 2024"_s;
        QTest::addRow("first of the month") << u"distill=20250301"_s << u"1 March 2025"_s;
        QTest::addRow("no distill") << u"data_version=7 · schema=11"_s << QString();
        QTest::addRow("empty stamp") << QString() << QString();
        // Every row from here expects an empty string: a letter among the digits, month 13, only
        // six digits, the key in another case, or a value that is not digits.
        QTest::addRow("not a date") << u"distill=2024x315 · schema=11"_s << QString();
        QTest::addRow("no such day") << u"distill=20241345"_s << QString();
        QTest::addRow("too short") << u"distill=202403"_s << QString();
        QTest::addRow("other case") << u"Distill=20240315"_s << QString();
        QTest::addRow("missing value") << u"distill=<κενό> · schema=11"_s << QString();
    }
    void day()
    {
        QFETCH(QString, stamp);
        QFETCH(QString, day);
        QCOMPARE(distillDay(stamp), day);
    }

    // One album against the hand-made database: what is marked, rewritten and left alone.
    void oneAlbum_data()
    {
        QTest::addColumn<int>("release");
        QTest::addColumn<QStringList>("storedGenres"); // genre|share|source|raw
        QTest::addColumn<QStringList>("storedPeople");
        QTest::addColumn<QString>("cover");
        QTest::addColumn<QString>("art");
        QTest::addColumn<bool>("otherEpoch");
        QTest::addColumn<QList<int>>("counts"); // compared, shelves, credits, sleeves, unknown

        // Release 1's genres as the pass stores them: the 1100 summed share capped to 1000 and the
        // first name seen, "rock", as raw; both holds release 1's expected people.
        const QStringList same{u"Rock|1000|mb|rock"_s};
        const QStringList both{mbid(101), mbid(104)};
        QTest::addRow("equal, summed share capped at 1000")
            << 1 << same << both << u"front.jpg"_s << u"OK"_s << false << QList<int>{1, 0, 0, 0, 0};
        QTest::addRow("share differs") << 1 << QStringList{u"Rock|900|mb|rock"_s} << both << u"front.jpg"_s
                                       << u"OK"_s << false << QList<int>{1, 1, 0, 0, 0};
        // Only the raw name differs from the database's first name, which is still enough for a
        // shelf mark.
        QTest::addRow("raw name differs") << 1 << QStringList{u"Rock|1000|mb|Rock"_s} << both << u"front.jpg"_s
                                          << u"OK"_s << false << QList<int>{1, 1, 0, 0, 0};
        QTest::addRow("database genre no longer given")
            << 1 << QStringList{u"Rock|1000|mb|rock"_s, u"Jazz|200|mb|jazz"_s} << both << u"front.jpg"_s << u"OK"_s
            << false << QList<int>{1, 1, 0, 0, 0};
        // Only genres stored with source mb are compared: an extra tags-source Jazz is ignored.
        QTest::addRow("another source's genre is no reason")
            << 1 << QStringList{u"Rock|1000|mb|rock"_s, u"Jazz|200|tags|jazz"_s} << both << u"front.jpg"_s << u"OK"_s
            << false << QList<int>{1, 0, 0, 0, 0};
        // A tags-source "ROCK" row at 400 still counts as holding the Rock tag, so no mark
        // follows.
        QTest::addRow("a tag stored by another source counts as stored")
            << 1 << QStringList{u"Rock|400|tags|ROCK"_s} << both << u"front.jpg"_s << u"OK"_s << false
            << QList<int>{1, 0, 0, 0, 0};
        QTest::addRow("tag not stored") << 1 << QStringList{} << both << u"front.jpg"_s << u"OK"_s << false
                                        << QList<int>{1, 1, 0, 0, 0};
        QTest::addRow("a person missing") << 1 << same << QStringList{mbid(101)} << u"front.jpg"_s << u"OK"_s
                                          << false << QList<int>{1, 0, 1, 0, 0};
        QTest::addRow("a person too many") << 1 << same << QStringList{mbid(101), mbid(104), mbid(999)}
                                           << u"front.jpg"_s << u"OK"_s << false << QList<int>{1, 0, 1, 0, 0};
        // Release 3 has no credits, so the stored mbid(555) stays and people_at keeps 5.
        QTest::addRow("no people in the database leaves the stored ones")
            << 3 << QStringList{} << QStringList{mbid(555)} << u"front.jpg"_s << u"OK"_s << false
            << QList<int>{1, 0, 0, 0, 0};
        // Release 3 has cover art in the database, and the album has no cover file and art status
        // NONE, so the status is cleared; each of the next three rows breaks one of these
        // conditions.
        QTest::addRow("sleeve looked for again") << 3 << QStringList{} << QStringList{} << QString() << u"NONE"_s
                                                 << false << QList<int>{1, 0, 0, 1, 0};
        QTest::addRow("album with a sleeve") << 3 << QStringList{} << QStringList{} << u"front.jpg"_s << u"NONE"_s
                                             << false << QList<int>{1, 0, 0, 0, 0};
        QTest::addRow("art status other than NONE") << 3 << QStringList{} << QStringList{} << QString() << u"OK"_s
                                                    << false << QList<int>{1, 0, 0, 0, 0};
        QTest::addRow("no art status") << 3 << QStringList{} << QStringList{} << QString() << QString() << false
                                       << QList<int>{1, 0, 0, 0, 0};
        // Release 2 has no cover art; its stored genres (700 and 300) and its one person already
        // match, so only the compare is counted.
        QTest::addRow("release without cover art") << 2 << QStringList{u"Jazz|700|mb|jazz"_s, u"Blues|300|mb|blues"_s}
                                                   << QStringList{mbid(101)} << QString() << u"NONE"_s << false
                                                   << QList<int>{1, 0, 0, 0, 0};
        // otherEpoch rewrites genres and people even when equal, yet release 3, with nothing in
        // the database to write, still changes nothing.
        QTest::addRow("another epoch rewrites what is equal")
            << 1 << same << both << u"front.jpg"_s << u"OK"_s << true << QList<int>{1, 1, 1, 0, 0};
        QTest::addRow("another epoch, nothing in the database")
            << 3 << QStringList{} << QStringList{mbid(555)} << u"front.jpg"_s << u"OK"_s << true
            << QList<int>{1, 0, 0, 0, 0};
        // mbid(9) is not in the hand-made database: only the unknown counter moves, in either
        // epoch, and the stored Polka and mbid(555) stay.
        QTest::addRow("unknown to the database") << 9 << QStringList{u"Polka|1000|mb|polka"_s}
                                                 << QStringList{mbid(555)} << QString() << u"NONE"_s << false
                                                 << QList<int>{1, 0, 0, 0, 1};
        QTest::addRow("unknown, another epoch") << 9 << QStringList{u"Polka|1000|mb|polka"_s}
                                                << QStringList{mbid(555)} << QString() << u"NONE"_s << true
                                                << QList<int>{1, 0, 0, 0, 1};
    }
    void oneAlbum()
    {
        QFETCH(int, release);
        QFETCH(QStringList, storedGenres);
        QFETCH(QStringList, storedPeople);
        QFETCH(QString, cover);
        QFETCH(QString, art);
        QFETCH(bool, otherEpoch);
        QFETCH(QList<int>, counts);

        auto lib = newLibrary();
        const QString dir = u"@1/Alba/One"_s;
        QCOMPARE(lib->addAlbum(dir, mbid(release), cover, art), QString());
        for (const QString &g : storedGenres) {
            const QStringList f = g.split(u'|');
            QCOMPARE(lib->addGenre(dir, f[0], f[1].toInt(), f[2], f[3]), QString());
        }
        for (const QString &p : storedPeople)
            QCOMPARE(lib->addPerson(dir, p), QString());

        Matcher matcher(m_hand);
        QVERIFY2(matcher.isOpen(), qPrintable(matcher.error()));
        // Page size 100 holds the one album, so progress is {0,1} then {1,1}, and keepGoing is
        // asked once, with 1.
        const Pass pass = refresh(*lib, matcher, otherEpoch, 100);
        QCOMPARE(pass.result, int(RefreshDone));
        QCOMPARE(countsOf(pass.counts), counts);
        QCOMPARE(pass.progress, (QList<QPair<int, int>>{{0, 1}, {1, 1}}));
        QCOMPARE(pass.asked, QList<int>{1});

        // Each counter here is 0 or 1, so it selects what is read back: a shelf mark leaves
        // genres_at NULL, a credit rewrite swaps in release 1's people and raises people_at, and a
        // sleeve mark nulls art_status. Otherwise the stored values stand, with an empty art
        // string read back as NULL.
        QCOMPARE(lib->genresCleared(dir), counts[1] == 1);
        const QSet<QString> stored(storedPeople.cbegin(), storedPeople.cend());
        if (counts[2] == 1) {
            QCOMPARE(lib->people(dir), releaseOnePeople);
            QVERIFY(lib->peopleAt(dir) > 5);
        } else {
            QCOMPARE(lib->people(dir), stored);
            QCOMPARE(lib->peopleAt(dir), 5);
        }
        QCOMPARE(lib->artStatus(dir), counts[3] == 1 ? QVariant(QMetaType(QMetaType::QString))
                                                     : (art.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                                      : QVariant(art)));
        // Stored genres are left for the genre step to derive again.
        QCOMPARE(lib->value(u"SELECT count(*) FROM album_genre WHERE dir=?"_s, {dir}).toInt(),
                 storedGenres.size());
    }

    void emptyLibrary()
    {
        // With no albums the pass still reports {0,0} once, never asks keepGoing and counts
        // nothing.
        auto lib = newLibrary();
        Matcher matcher(m_hand);
        const Pass pass = refresh(*lib, matcher, false, 100);
        QCOMPARE(pass.result, int(RefreshDone));
        QCOMPARE(pass.progress, (QList<QPair<int, int>>{{0, 0}}));
        QVERIFY(pass.asked.isEmpty());
        QCOMPARE(countsOf(pass.counts), (QList<int>{0, 0, 0, 0, 0}));
    }

    void pageSizeBelowOne_data()
    {
        QTest::addColumn<int>("pageSize");
        QTest::addRow("zero") << 0;
        QTest::addRow("negative") << -5;
    }
    void pageSizeBelowOne()
    {
        QFETCH(int, pageSize);
        auto lib = newLibrary();
        for (const char *dir : {"@1/a", "@1/b", "@1/c"})
            QCOMPARE(lib->addAlbum(QString::fromLatin1(dir), mbid(3)), QString());
        Matcher matcher(m_hand);
        // A page size below one still walks all three albums, ticking after each one as pages of
        // one would.
        const Pass pass = refresh(*lib, matcher, false, pageSize);
        QCOMPARE(pass.result, int(RefreshDone));
        QCOMPARE(pass.progress, (QList<QPair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    }

    // Only sure identifications with an MBID are walked; the counters are added to, not reset.
    void onlyIdentifiedAlbums()
    {
        auto lib = newLibrary();
        // Only @1/sure has mb_status MB_OK and an MBID; release 3 has cover art and this album
        // none, so its NONE status is cleared. Counters 10 and 4 become 11 and 5, showing the pass
        // adds to what the caller passed.
        QCOMPARE(lib->addAlbum(u"@1/sure"_s, mbid(3), {}, u"NONE"_s), QString());
        QCOMPARE(lib->addAlbum(u"@1/maybe"_s, mbid(3), {}, u"NONE"_s, u"MB_MAYBE"_s), QString());
        QCOMPARE(lib->addAlbum(u"@1/no mbid"_s, QString(), {}, u"NONE"_s), QString());
        Matcher matcher(m_hand);
        RefreshCounts counts;
        counts.compared = 10;
        counts.sleeves = 4;
        const int result = refreshIdentified(
            lib->db, matcher, false, [](int) { return true; }, [](int, int) {}, &counts, 100);
        QCOMPARE(result, int(RefreshDone));
        QCOMPARE(countsOf(counts), (QList<int>{11, 0, 0, 5, 0}));
        QVERIFY(lib->artStatus(u"@1/sure"_s).isNull());
        QCOMPARE(lib->artStatus(u"@1/maybe"_s).toString(), u"NONE"_s);
        QCOMPARE(lib->artStatus(u"@1/no mbid"_s).toString(), u"NONE"_s);

        // Without counters of the caller's the pass keeps its own.
        QCOMPARE(refreshIdentified(
                     lib->db, matcher, true, [](int) { return true; }, [](int, int) {}, nullptr, 100),
                 int(RefreshDone));
    }

    void databaseWithoutGenres()
    {
        auto lib = newLibrary();
        QCOMPARE(lib->addAlbum(u"@1/one"_s, mbid(1), u"front.jpg"_s), QString());
        QCOMPARE(lib->addAlbum(u"@1/two"_s, mbid(2), u"front.jpg"_s), QString());
        QCOMPARE(lib->addGenre(u"@1/two"_s, u"Polka"_s, 1000, u"mb"_s, u"polka"_s), QString());
        Matcher matcher(m_noGenres);
        QVERIFY2(matcher.isOpen(), qPrintable(matcher.error()));
        // album_genre was dropped from this database.
        QVERIFY(!matcher.hasAlbumGenres());
        // otherEpoch is true: both albums get their people rewritten, but no album gets a shelf
        // mark, not even @1/two whose stored Polka the database does not give.
        const Pass pass = refresh(*lib, matcher, true, 100);
        QCOMPARE(pass.result, int(RefreshDone));
        QCOMPARE(countsOf(pass.counts), (QList<int>{2, 0, 2, 0, 0}));
        QCOMPARE(lib->value(u"SELECT count(*) FROM enrich_album WHERE genres_at IS NULL"_s).toInt(), 0);
    }

    // keepGoing answering no drops the current page; committed pages stay, and a later pass finds them
    // equal.
    void stopKeepsCommittedPages()
    {
        auto lib = newLibrary();
        const QStringList dirs{u"@1/a"_s, u"@1/b"_s, u"@1/c"_s, u"@1/d"_s};
        for (const QString &dir : dirs) {
            QCOMPARE(lib->addAlbum(dir, mbid(1), {}, u"NONE"_s), QString());
            QCOMPARE(lib->addGenre(dir, u"Rock"_s, 1000, u"mb"_s, u"rock"_s), QString());
            QCOMPARE(lib->addPerson(dir, mbid(999)), QString());
        }
        Matcher matcher(m_hand);
        // Page size 2 with a no on the fourth question, which comes before the second page is
        // committed. The first page, @1/a and @1/b, stays and is counted: two compares, two credit
        // rewrites replacing mbid(999) and two sleeve marks. The second page leaves no row or
        // counter behind, so progress stops at {2,4}.
        const Pass stopped = refresh(*lib, matcher, false, 2, 4);
        QCOMPARE(stopped.result, int(RefreshStopped));
        QCOMPARE(stopped.asked, (QList<int>{4, 4, 4, 4}));
        QCOMPARE(stopped.progress, (QList<QPair<int, int>>{{0, 4}, {2, 4}}));
        QCOMPARE(countsOf(stopped.counts), (QList<int>{2, 0, 2, 2, 0}));
        for (int i = 0; i < dirs.size(); ++i) {
            const bool written = i < 2;
            QCOMPARE(lib->people(dirs[i]), written ? releaseOnePeople : QSet<QString>{mbid(999)});
            QCOMPARE(lib->artStatus(dirs[i]).isNull(), written);
        }

        // The first two albums now match and count only as compared, while @1/c and @1/d get the
        // two credit rewrites and two sleeve marks.
        const Pass resumed = refresh(*lib, matcher, false, 2);
        QCOMPARE(resumed.result, int(RefreshDone));
        QCOMPARE(countsOf(resumed.counts), (QList<int>{4, 0, 2, 2, 0}));
        for (const QString &dir : dirs)
            QCOMPARE(lib->people(dir), releaseOnePeople);
        const qint64 stamped = lib->peopleAt(dirs[0]);

        // A third pass finds all four equal, and @1/a's people_at keeps the resumed pass's stamp,
        // so equal albums are not rewritten.
        const Pass again = refresh(*lib, matcher, false, 2);
        QCOMPARE(countsOf(again.counts), (QList<int>{4, 0, 0, 0, 0}));
        QCOMPARE(lib->peopleAt(dirs[0]), stamped);
    }

    void databaseDoesNotAnswer()
    {
        auto lib = newLibrary();
        QCOMPARE(lib->addAlbum(u"@1/a"_s, mbid(3), {}, u"NONE"_s), QString());
        QCOMPARE(lib->addAlbum(u"@1/b"_s, mbid(1), {}, u"NONE"_s), QString());
        Matcher matcher(m_noAnswer);
        QVERIFY2(matcher.isOpen(), qPrintable(matcher.error()));
        // The re-created credit table lacks role, so the matcher's credit question fails with this
        // warning and the pass pauses.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^MusicBrainz database: cannot ask about an album's credits"_s));
        QTest::ignoreMessage(QtWarningMsg, "[refresh] the album database did not answer — stopping without the stamp");
        const Pass pass = refresh(*lib, matcher, false, 10);
        QCOMPARE(pass.result, int(RefreshPaused));
        // Only the start tick: the failed question ends the pass before any page is committed.
        QCOMPARE(pass.progress, (QList<QPair<int, int>>{{0, 2}}));
        // Release 3 came first and would have asked for its sleeve again.
        QCOMPARE(lib->artStatus(u"@1/a"_s).toString(), u"NONE"_s);
        QCOMPARE(lib->artStatus(u"@1/b"_s).toString(), u"NONE"_s);
    }

    void libraryBusy()
    {
        auto lib = newLibrary();
        QCOMPARE(lib->addAlbum(u"@1/a"_s, mbid(3), {}, u"NONE"_s), QString());
        // The pass's connection waits only briefly; another connection holds the write lock.
        QVERIFY(connectionPragmas(lib->db, 50));
        // A second connection to the same file; BEGIN IMMEDIATE there takes the write lock, so the
        // pass's own begin fails as locked.
        LibraryFile other(lib->path, u"refresh-other"_s);
        QCOMPARE(other.run(u"BEGIN IMMEDIATE"_s), QString());
        Matcher matcher(m_hand);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] refresh: begin failed: .*locked"_s));
        QTest::ignoreMessage(QtWarningMsg, "[refresh] paused: library busy — carries on next launch");
        const Pass pass = refresh(*lib, matcher, false, 100);
        QCOMPARE(pass.result, int(RefreshPaused));
        // Rolling back releases the lock; the paused pass wrote nothing, so @1/a keeps NONE and no
        // sleeve was counted.
        QCOMPARE(other.run(u"ROLLBACK"_s), QString());
        QCOMPARE(lib->artStatus(u"@1/a"_s).toString(), u"NONE"_s);
        QCOMPARE(pass.counts.sleeves, 0);
    }

    // A failing statement rolls the whole page back, the changes before it included.
    void writeFails()
    {
        auto lib = newLibrary();
        QCOMPARE(lib->addAlbum(u"@1/a"_s, mbid(3), {}, u"NONE"_s), QString());
        QCOMPARE(lib->addAlbum(u"@1/b"_s, mbid(1), u"front.jpg"_s), QString());
        // The temporary trigger lives on this connection and aborts every insert into album_person
        // with the given message. @1/b (release 1, no people stored) needs its people written, so
        // its page fails; @1/a's sleeve mark and @1/b's genre mark go back with it.
        QCOMPARE(lib->run(u"CREATE TEMP TRIGGER refuse_people BEFORE INSERT ON main.album_person "
                          u"BEGIN SELECT RAISE(ABORT, 'no room left on the disk'); END"_s),
                 QString());
        Matcher matcher(m_hand);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^\\[db\\] refresh: people in failed: no room"_s));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^\\[refresh\\] paused: a write failed \\(no room left on the disk.*\\) "
                                                u"— carries on next launch$"_s));
        const Pass pass = refresh(*lib, matcher, false, 100);
        QCOMPARE(pass.result, int(RefreshPaused));
        QCOMPARE(lib->artStatus(u"@1/a"_s).toString(), u"NONE"_s);
        QVERIFY(!lib->genresCleared(u"@1/b"_s));
        // Counters of a rolled-back page are not added, so all five stay 0.
        QCOMPARE(countsOf(pass.counts), (QList<int>{0, 0, 0, 0, 0}));
        QCOMPARE(lib->run(u"DROP TRIGGER temp.refuse_people"_s), QString());
        // With the trigger gone, the next pass completes and @1/a's status is cleared.
        QCOMPARE(refresh(*lib, matcher, false, 100).result, int(RefreshDone));
        QVERIFY(lib->artStatus(u"@1/a"_s).isNull());
    }

    // A generated album database whose genres, credits and cover flags differ from what the library
    // stores, over several pages.
    void generatedDatabase()
    {
        const QString path = m_dir.filePath(u"generated.db"_s);
        AlbumDbOptions options;
        // 250 releases from a fixed seed, so the same data comes back on each run.
        options.releases = 250;
        options.seed = 55;
        QString error;
        QVERIFY2(writeAlbumDb(path, options, &error), qPrintable(error));
        Matcher matcher(path);
        QVERIFY2(matcher.isOpen(), qPrintable(matcher.error()));

        // The release MBIDs are read in id order on a separate connection; the inner scope ends
        // the QSqlDatabase and QSqlQuery before removeDatabase runs.
        QStringList ids;
        {
            const QString name = u"refresh-gen-read"_s;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QSqlQuery q(u"select gid from release order by id"_s, db);
                while (q.next())
                    ids << uuidFromBlob(q.value(0).toByteArray());
            }
            QSqlDatabase::removeDatabase(name);
        }
        QCOMPARE(ids.size(), 250);

        auto lib = newLibrary();
        QSet<QString> wantGenres, wantPeople, wantSleeves, withArt;
        QHash<QString, QSet<QString>> newPeople;
        int mbGenreRows = 0;
        for (int i = 0; i < ids.size(); ++i) {
            const QString dir = u"@1/Album %1"_s.arg(i, 3, 10, QLatin1Char('0'));
            const QString &id = ids[i];
            // Expectations come from the matcher itself: the release's tag set, its distinct
            // non-empty credit MBIDs in first-seen order, and its cover-art flag.
            const GenreTags tags = genreTagSet(matcher.releaseGenres(id));
            QStringList people;
            for (const Credit &c : matcher.creditsByMbid(id))
                if (!c.gid.isEmpty() && !people.contains(c.gid))
                    people << c.gid;
            newPeople.insert(dir, QSet<QString>(people.cbegin(), people.cend()));
            const bool art = matcher.releaseByMbid(id).coverArt;

            // Stored genres and people: 0 both as the database says, 1 genres differ, 2 people differ,
            // 3 nothing stored. Sleeves: 0 none found, 1 has one, 2 found before.
            const int kind = i % 4;
            // The two cycles vary independently: album 5 is kind 1 and sleeve 2, so it has a wrong
            // Polka genre, the database's people, no cover and art status OK.
            const int sleeve = i % 3;
            QCOMPARE(lib->addAlbum(dir, id, sleeve == 1 ? u"front.jpg"_s : QString(),
                                   sleeve == 2 ? u"OK"_s : u"NONE"_s),
                     QString());
            if (kind == 0 || kind == 2)
                for (const QString &tag : tags.tags) {
                    // Shares are stored capped at 1000, as the equal-summed-share row in oneAlbum
                    // expects, so kind 0 and 2 albums hold genres equal to the database's.
                    QCOMPARE(lib->addGenre(dir, tag, qMin(1000, tags.shares.value(tag)), u"mb"_s,
                                           tags.raws.value(tag)),
                             QString());
                    ++mbGenreRows;
                }
            if (kind == 1) {
                QCOMPARE(lib->addGenre(dir, u"Polka"_s, 1000, u"mb"_s, u"polka"_s), QString());
                ++mbGenreRows;
            }
            if (kind == 0 || kind == 1)
                for (const QString &p : people)
                    QCOMPARE(lib->addPerson(dir, p), QString());
            if (kind == 2)
                QCOMPARE(lib->addPerson(dir, mbid(999)), QString());

            // A genre mark is expected only where the release gives tags and the stored ones
            // differ or are missing. A people rewrite is expected only where it credits someone
            // and the stored set differs or is empty. A sleeve mark is expected only for releases
            // with cover art whose album has no cover and status NONE.
            if (!tags.tags.isEmpty() && (kind == 1 || kind == 3))
                wantGenres.insert(dir);
            if (!people.isEmpty() && (kind == 2 || kind == 3))
                wantPeople.insert(dir);
            if (art && sleeve == 0)
                wantSleeves.insert(dir);
            if (art)
                withArt.insert(dir);
        }
        // Albums the database does not know.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(lib->addAlbum(u"@1/Unknown %1"_s.arg(i), mbid(7000 + i), {}, u"NONE"_s), QString());
        // The generated data must show every kind of change.
        QVERIFY(wantGenres.size() > 20);
        QVERIFY(wantPeople.size() > 20);
        QVERIFY(wantSleeves.size() > 10);

        // 255 albums at page size 100 tick at 0, 100, 200 and 255, once at the start and after
        // each committed page.
        const Pass pass = refresh(*lib, matcher, false, 100);
        QCOMPARE(pass.result, int(RefreshDone));
        QCOMPARE(pass.progress, (QList<QPair<int, int>>{{0, 255}, {100, 255}, {200, 255}, {255, 255}}));
        QCOMPARE(countsOf(pass.counts),
                 (QList<int>{255, int(wantGenres.size()), int(wantPeople.size()), int(wantSleeves.size()), 5}));
        QCOMPARE(lib->strings(u"SELECT dir FROM enrich_album WHERE genres_at IS NULL"_s), wantGenres);
        QCOMPARE(lib->value(u"SELECT count(*) FROM enrich_album WHERE genres_at IS NULL"_s).toInt(),
                 int(wantGenres.size()));
        QCOMPARE(lib->strings(u"SELECT dir FROM enrich_album WHERE people_at > 5"_s), wantPeople);
        QCOMPARE(lib->strings(u"SELECT dir FROM enrich_album WHERE art_status IS NULL"_s), wantSleeves);
        // Albums whose release credits nobody keep what they had.
        for (auto it = newPeople.cbegin(); it != newPeople.cend(); ++it)
            if (!it.value().isEmpty())
                QCOMPARE(lib->people(it.key()), it.value());
        // Only marks: the stored genres wait for the genre step.
        QCOMPARE(lib->value(u"SELECT count(*) FROM album_genre WHERE source='mb'"_s).toInt(), mbGenreRows);

        // Again: people and sleeves are now as the database says; the genres still differ.
        const Pass again = refresh(*lib, matcher, false, 100);
        // The pass only marks genres and leaves album_genre as it was, so the same albums differ
        // and are marked again, and the five unknown albums are counted again too.
        QCOMPARE(countsOf(again.counts), (QList<int>{255, int(wantGenres.size()), 0, 0, 5}));
    }
};

QTEST_GUILESS_MAIN(TestRefresh)
#include "tst_refresh.moc"
