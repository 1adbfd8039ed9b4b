// Genres and album types of a release from the album database, and the presence tests that let
// callers skip what an older database lacks.

#include "identfixture.h"

#include "albumdb/identify/genrelookups.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;
using quenlet::testing::makeRowsDatabase;
using quenlet::testing::runSql;

namespace {

QString mbid(int n)
{
    // The number fills the last group to 12 digits, so mbid(5) is
    // 00000000-0000-0000-0000-000000000005.
    return u"00000000-0000-0000-0000-%1"_s.arg(n, 12, 10, QLatin1Char('0'));
}

QString gid(int n)
{
    // An SQLite blob literal of 32 digits. Its hex reads the same as mbid(n) without the hyphens,
    // which is how mbid(n) finds release n.
    return u"x'%1'"_s.arg(n, 32, 10, QLatin1Char('0'));
}

QStringList rows()
{
    // Album 1 has jazz 400, blues 400 and rock 200. The albums' stypes are 3, 4, null, 0 and 0.
    return {
        u"insert into genre(id, name) values (1, 'rock'), (2, 'jazz'), (3, 'blues'), (4, 'folk')"_s,
        u"insert into album(id, title, artist, stypes) values (1, 'One', 'Alpha', 3), (2, 'Two', 'Alpha', 4), "
        u"(3, 'Three', 'Alpha', null), (4, 'Four', '', 0), (5, 'Five', '', 0)"_s,
        u"insert into album_genre(album, genre, share) values (1, 2, 400), (1, 3, 400), (1, 1, 200), "
        u"(2, 4, 1000), (3, 1, 500), (5, 2, 900)"_s,
        // Album 2 has two releases, album 3 one; 4 and 5 have no artist text.
        u"insert into release(id, gid, album, artist, title) values (1, "_s + gid(1) + u", 1, 'Alpha', 'One'), (2, "_s
            + gid(2) + u", 2, 'Alpha', 'Two'), (3, "_s + gid(3) + u", 2, 'Alpha', 'Two again'), (4, "_s + gid(4)
            + u", 3, 'Alpha', 'Three'), (5, "_s + gid(5) + u", 4, '', 'Four'), (6, "_s + gid(6)
            + u", 5, '', 'Five')"_s,
    };
}

} // namespace

class TestGenreLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void genres();
    void otherGenres();
    void soundtrack_data();
    void soundtrack();
    void olderDatabase();
    void generated();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestGenreLookups::initTestCase()
{
    m_path = m_dir.filePath(u"mb.db"_s);
    QString error;
    QVERIFY2(makeRowsDatabase(m_path, rows(), &error), qPrintable(error));
}

void TestGenreLookups::genres()
{
    Matcher m(m_path);
    QVERIFY2(m.isOpen(), qPrintable(m.error()));
    // The expected order is the id order of the insert, not alphabetical.
    QCOMPARE(m.genreNames(), (QStringList{u"rock"_s, u"jazz"_s, u"blues"_s, u"folk"_s}));
    // Equal shares by name.
    QCOMPARE(m.releaseGenres(mbid(1)),
             (QList<ReleaseGenre>{{u"blues"_s, 400}, {u"jazz"_s, 400}, {u"rock"_s, 200}}));
    QCOMPARE(m.releaseGenres(mbid(99)), QList<ReleaseGenre>());
    QCOMPARE(m.releaseGenres(QString()), QList<ReleaseGenre>());
    QCOMPARE(m.releaseArtist(mbid(2)), u"Alpha"_s);
    QCOMPARE(m.releaseArtist(mbid(99)), QString());
    QVERIFY(m.hasAlbumGenres());
    QVERIFY(m.hasAlbumTypes());
    QVERIFY(m.hasPhotos());
}

void TestGenreLookups::otherGenres()
{
    Matcher m(m_path);
    // Album 2's genre comes once per release of it; album 1 itself is left out.
    QList<ArtistAlbumGenre> got = m.artistOtherGenres(mbid(1));
    std::sort(got.begin(), got.end(), [](const ArtistAlbumGenre &a, const ArtistAlbumGenre &b) {
        return std::tie(a.album, a.name) < std::tie(b.album, b.name);
    });
    QCOMPARE(got, (QList<ArtistAlbumGenre>{{2, u"folk"_s, 1000}, {2, u"folk"_s, 1000}, {3, u"rock"_s, 500}}));
    // An empty artist text gives nothing, although another release has one too.
    QCOMPARE(m.artistOtherGenres(mbid(5)), QList<ArtistAlbumGenre>());
}

void TestGenreLookups::soundtrack_data()
{
    QTest::addColumn<int>("release");
    QTest::addColumn<bool>("soundtrack");
    // Rows are release numbers. Release 1 is album 1 (stypes 3), release 2 is album 2 (4) and
    // release 4 is album 3 (null).
    QTest::newRow("stypes 3") << 1 << true;
    QTest::newRow("stypes 4") << 2 << false;
    QTest::newRow("stypes null") << 4 << false;
    QTest::newRow("no release") << 99 << false;
}

void TestGenreLookups::soundtrack()
{
    QFETCH(int, release);
    QFETCH(bool, soundtrack);
    Matcher m(m_path);
    QCOMPARE(m.isSoundtrack(mbid(release)), soundtrack);
}

void TestGenreLookups::olderDatabase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"old.db"_s);
    QStringList older = rows();
    // This removes the genre and photo tables and the album type column, so each presence test
    // must report them missing.
    older << u"drop table album_genre"_s << u"drop table photo"_s << u"alter table album drop column stypes"_s;
    QString error;
    QVERIFY2(makeRowsDatabase(path, older, &error), qPrintable(error));
    Matcher m(path);
    QVERIFY2(m.isOpen(), qPrintable(m.error()));
    QVERIFY(!m.hasAlbumGenres());
    QVERIFY(!m.hasAlbumTypes());
    QVERIFY(!m.hasPhotos());
    // Each of the two lookups below must add one failure and log a warning that matches.
    // ignoreMessage fails the test if the warning does not appear.
    const int before = lookupFailureCount();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^MusicBrainz database: cannot ask about a release's "
                                                          u"genres — .*album_genre"_s));
    QCOMPARE(m.releaseGenres(mbid(1)), QList<ReleaseGenre>());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^MusicBrainz database: cannot ask about a release's "
                                                          u"album type — .*stypes"_s));
    QVERIFY(!m.isSoundtrack(mbid(1)));
    QCOMPARE(lookupFailureCount(), before + 2);
    // The lone-genre list still answers.
    QCOMPARE(m.genreNames().size(), 4);

    // No database file at this path: every presence test is false and the lookups come back empty.
    Matcher closed(dir.filePath(u"none.db"_s));
    QVERIFY(!closed.hasAlbumGenres() && !closed.hasPhotos() && !closed.hasAlbumTypes());
    QVERIFY(closed.genreNames().isEmpty() && closed.releaseArtist(mbid(1)).isEmpty());
}

void TestGenreLookups::generated()
{
    // The shared generator's database answers the same questions.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"gen.db"_s);
    quenlet::testing::AlbumDbOptions options;
    options.releases = 300;
    QVERIFY(quenlet::testing::writeAlbumDb(path, options));
    Matcher m(path);
    QVERIFY(m.isOpen() && m.hasAlbumTypes() && m.hasAlbumGenres());
    QVERIFY(!m.genreNames().isEmpty());
    // Stores the first release whose album has stypes 2 or 3, with its gid as lowercase hex.
    QVERIFY(runSql(path, {u"create table probe as select lower(hex(r.gid)) g, a.stypes s from release r join album a "
                          u"on a.id = r.album where a.stypes in (2, 3) limit 1"_s}));
    // The generator marks some albums as soundtracks; the first of them answers true.
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"probe"_s);
    db.setDatabaseName(path);
    QVERIFY(db.open());
    QString hex;
    {
        QSqlQuery q(u"select g from probe"_s, db);
        QVERIFY(q.next());
        hex = q.value(0).toString();
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"probe"_s);
    // Splits the 32 hex digits 8-4-4-4-12 into the hyphenated form that mbid uses.
    const QString text = hex.left(8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-'
                         + hex.mid(20);
    // The chosen row may have stypes 2 or 3, and either one is expected to answer as a soundtrack.
    QVERIFY(m.isSoundtrack(text));
    QVERIFY(!m.releaseArtist(text).isEmpty());
}

QTEST_GUILESS_MAIN(TestGenreLookups)
#include "tst_genrelookups.moc"
