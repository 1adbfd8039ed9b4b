// The grouped find over a generated library of 3,000 albums with a few albums of known names and
// tracks: each group against the sqlite3 program's rows, see-all pages, the loose album clause,
// the Latin fallback of the artists, track ranks, genres and playlists, and the empty answers.

#include "albumdb/latinspellings.h"
#include "library/namefold.h"
#include "models/findquery.h"
#include "tests/models/libraryhome.h"
#include "text/fold.h"

#include <QJsonDocument>

#include <map>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Collects one key of every entry as text, in order, so the find's rows can be compared line by
// line with the reference. An entry without the key gives an empty string.
QStringList field(const QJsonArray &entries, const char *key)
{
    QStringList out;
    for (const QJsonValue &v : entries)
        out.append(v.toObject().value(QLatin1String(key)).toVariant().toString());
    return out;
}

} // namespace

// Each test calls the find directly on a shared 3,000-album library and checks it against rows
// from m_home.reference, whose lines join columns with '|'.
class TestFindQuery : public QObject
{
    Q_OBJECT

    libhome::Home m_home;
    // Its Latin spelling is stored as name_latin on album 20, so Greek terms can reach a
    // Latin-lettered artist.
    const QString m_greek = s("Μάνος Χατζιδάκις");

    // Groups are limited to 12 rows and a see-all page to 100. Each row is turned into JSON as it
    // is, and the last argument follows the schema's genreHidingReady().
    QJsonObject find(const QString &term, const QString &kind = QString(), int offset = 0,
                     const QJsonArray &playlists = {})
    {
        return findModelRows(m_home.db(), term, kind, 12, 100, offset, playlists,
                             [](const QVariantMap &row) { return QJsonObject::fromVariantMap(row); },
                             quenlet::schema::genreHidingReady());
    }

    // Besides the new texts, it clears family, face and family_n so the album stands alone, and it
    // refreshes albums_fts. tracks_fts keeps its generated row.
    void setAlbum(int i, const QString &artist, const QString &title, const QVariant &nameLatin, const QStringList &tracks)
    {
        QJsonArray list;
        QVariantList variants;
        for (const QString &t : tracks) {
            list.append(QJsonObject{{s("title"), t}, {s("time"), s("3:00")}, {s("path"), s("t.flac")}});
            variants.append(list.last().toObject().toVariantMap());
        }
        const QString key = genlib::albumKey(i);
        // Holds the folded title and then the artist, which is the text the album clauses match
        // with LIKE.
        const QString search = Library::fold(title + QLatin1Char(' ') + artist);
        QCOMPARE(m_home.run(s("UPDATE albums SET artist=?, artist_search=?, title=?, search=?, name_latin=?, tracklist=?, "
                              "track_search=?, family=NULL, face=NULL, family_n=NULL WHERE dir=?"),
                            {artist, artistKey(artist), title, search, nameLatin,
                             QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)),
                             trackSearchText(variants), key}),
                 QString());
        QCOMPARE(m_home.run(s("UPDATE albums_fts SET search=? WHERE rowid=(SELECT id FROM albums WHERE dir=?)"), {search, key}),
                 QString());
    }

    // The albums the find lists for these where terms, ranked as it ranks them.
    QStringList referenceAlbums(const QString &where, const QString &e, int limit, int offset)
    {
        // n is the length of the folded term. With substr it tests whether a key or the search
        // text starts with the term; for "mor", n is 3. Rank 1 is such a start, rank 2 a later
        // word starting with it after a space, and rank 3 anything else, then by artist, title and
        // dir.
        const QString n = QString::number(e.size());
        // The nested subquery applies the same where terms to the face, so a family member is
        // listed only when no face of its family matches.
        return m_home.reference(
            s("SELECT dir FROM albums a WHERE (%1) AND (family IS NULL OR face IS NOT NULL OR NOT EXISTS (SELECT 1 FROM "
              "albums f WHERE f.family=a.family AND f.face IS NOT NULL AND f.id IN (SELECT id FROM albums a WHERE %1))) "
              "ORDER BY CASE WHEN substr(artist_search,1,%3)='%2' OR substr(search,1,%3)='%2' THEN 1 WHEN "
              "instr(search,' %2')>0 THEN 2 ELSE 3 END, lower(artist), lower(title), dir LIMIT %4 OFFSET %5;")
                .arg(where, e, n, QString::number(limit), QString::number(offset)));
    }

private slots:
    // Album 20 gets the Latin spelling of m_greek as its name_latin. Album 21 gets five titles of
    // known rank for "love song". Folk shelves are renamed Unspecified so the genres test has that
    // genre to sort last.
    void initTestCase()
    {
        genlib::Options options;
        options.albums = 3000;
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A Latin-lettered artist whose Latin name is the skeleton of the Greek one, and tracks of known ranks.
        setAlbum(20, s("Manos Hatzidakis"), s("Kapetan Zeppos"),
                 mbtext::latinSpellings(m_greek, {1, 2}).value(0), {s("Intro")});
        setAlbum(21, s("Zeta Quill"), s("Plain Record"), QVariant(),
                 {s("Xlove song"), s("My Love Song"), s("Love Songs"), s("Love Song, Reprise"), s("Love Song")});
        QCOMPARE(m_home.run(s("UPDATE album_genre SET genre='Unspecified' WHERE genre='Folk'")), QString());
    }

    void init() { libhome::Home::setReady(); }

    void nothingToFind_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("kind");
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("only combining accents") << s("\u0301\u0308") << QString();
        QTest::addRow("an unknown group") << s("love") << s("composers");
    }

    // An empty term, a term of combining accents only, and an unknown kind all give an object with
    // no keys at all.
    void nothingToFind()
    {
        QFETCH(QString, term);
        QFETCH(QString, kind);
        QCOMPARE(find(term, kind), QJsonObject());
    }

    void words_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("words");
        // Edge punctuation and repeated spaces fall away, and the words come back folded to lower
        // case.
        QTest::addRow("punctuation at the edges") << s(" (Love)  night!! ") << QStringList{s("love"), s("night")};
        QTest::addRow("punctuation only") << s("!! ?? --") << QStringList();
        // At most four words are kept, longest first, with equal lengths in term order. "morning"
        // (7) comes first, then "night" and "river" (5), then "love" (4) ahead of "blue" and
        // "song", so "blue", "song" and "ab" are dropped.
        QTest::addRow("four longest, equal lengths in order")
            << s("ab love night blue river song morning") << QStringList{s("morning"), s("night"), s("river"), s("love")};
        // The apostrophes inside the word keep it whole.
        QTest::addRow("inner punctuation stays") << s("rock'n'roll") << QStringList{s("rock'n'roll")};
    }

    void words()
    {
        QFETCH(QString, term);
        QFETCH(QStringList, words);
        QCOMPARE(findWords(term), words);
    }

    void albumClauses()
    {
        const FindClause none = findAlbumClause({});
        // With no words, both forms are the constant false "0", so they list nothing.
        QCOMPARE(none.where, s("0"));
        QCOMPARE(findAlbumLooseClause({}).where, s("0"));

        // Here "lo\"ve" and "ab" become LIKE patterns wrapped in %, and "night" goes to the
        // full-text MATCH quoted as a phrase. The quote inside a LIKE value is kept as it is.
        const FindClause strict = findAlbumClause({s("lo\"ve"), s("ab"), s("night")});
        QCOMPARE(strict.where, s("search LIKE ? ESCAPE '\\' AND search LIKE ? ESCAPE '\\' AND id IN (SELECT rowid FROM "
                                 "albums_fts WHERE albums_fts MATCH ?)"));
        QCOMPARE(strict.values, (QVariantList{s("%lo\"ve%"), s("%ab%"), s("\"night\"")}));

        // The first word "_b" fills the three-way OR with its underscore escaped, so LIKE reads it
        // as a character and not a wildcard. The Greek word's last value is its Latin spelling,
        // which begins with "man".
        const FindClause loose = findAlbumLooseClause({s("_b"), Library::fold(m_greek).section(QLatin1Char(' '), 0, 0)});
        QCOMPARE(loose.where, s("(search LIKE ? ESCAPE '\\' OR artist_search LIKE ? ESCAPE '\\' OR name_latin LIKE ? "
                                "ESCAPE '\\') AND (id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH ?) OR "
                                "artist_search LIKE ? ESCAPE '\\' OR name_latin LIKE ? ESCAPE '\\' OR name_latin LIKE ? "
                                "ESCAPE '\\')"));
        QCOMPARE(loose.values.size(), 7);
        QCOMPARE(loose.values.at(0), QVariant(s("%\\_b%")));
        QCOMPARE(loose.values.at(5).toString(), QLatin1Char('%') + Library::fold(m_greek).section(QLatin1Char(' '), 0, 0) + QLatin1Char('%'));
        QVERIFY(loose.values.at(6).toString().startsWith(s("%man")));
    }

    void albumsAndTheirPages_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("where");
        QTest::addRow("one word") << s("love") << s("instr(search,'love')>0");
        // The brackets and "!" fall away, so the reference needs both "mor" and "kas".
        QTest::addRow("two words, punctuation") << s("(Mor) kas!") << s("instr(search,'mor')>0 AND instr(search,'kas')>0");
        QTest::addRow("a common syllable, several pages") << s("mor") << s("instr(search,'mor')>0");
        QTest::addRow("a short word") << s("ka") << s("instr(search,'ka')>0");
    }

    void albumsAndTheirPages()
    {
        QFETCH(QString, term);
        QFETCH(QString, where);
        const QString e = Library::fold(term);
        const int total = m_home.reference(s("SELECT count(*) FROM albums a WHERE %1 AND (family IS NULL OR face IS NOT "
                                             "NULL OR NOT EXISTS (SELECT 1 FROM albums f WHERE f.family=a.family AND "
                                             "f.face IS NOT NULL AND f.id IN (SELECT id FROM albums a WHERE %1)));")
                                               .arg(where))
                              .value(0)
                              .toInt();
        QVERIFY(total > 0);
        const QJsonObject groups = find(term);
        QCOMPARE(field(groups.value(s("albums")).toArray(), "path"), referenceAlbums(where, e, 12, 0));
        QCOMPARE(groups.value(s("albumsTotal")).toInt(), total);
        // Offset 100 is the second page. The "mor" case has well over 100 albums there, while
        // other terms may compare two empty lists.
        for (int offset : {0, 100}) {
            const QJsonObject page = find(term, s("albums"), offset);
            // A see-all page carries only its own group and its total.
            QCOMPARE(page.keys(), (QStringList{s("albums"), s("albumsTotal")}));
            QCOMPARE(field(page.value(s("albums")).toArray(), "path"), referenceAlbums(where, e, 100, offset));
        }
    }

    void looseAlbumsWhenNothingMatches()
    {
        // No album text holds the Latin skeleton, but the Latin-letter name does.
        const QString spelled = mbtext::latinSpellings(m_greek, {1, 2}).value(0);
        const QString word = spelled.section(QLatin1Char(' '), 1, 1);
        QVERIFY(!word.isEmpty());
        // No album's search holds the second Latin word, so only the loose clause can list album
        // 20.
        QCOMPARE(m_home.reference(s("SELECT count(*) FROM albums WHERE instr(search,'%1')>0;").arg(word)).value(0), s("0"));
        const QJsonObject groups = find(word, s("albums"));
        QCOMPARE(field(groups.value(s("albums")).toArray(), "path"), QStringList{genlib::albumKey(20)});
        QCOMPARE(groups.value(s("albumsTotal")).toInt(), 1);
    }

    void artists()
    {
        const QJsonObject groups = find(s("Ann"), s("artists"));
        const QStringList names = field(groups.value(s("artists")).toArray(), "artist");
        QCOMPARE(names.value(0), s("Ann Arbor"));
        // Reference: every key holding the text, with its albums (credits counted for each artist).
        const QStringList keys = m_home.reference(
            s("SELECT k, count(*) FROM (SELECT artist_search k FROM albums WHERE artist<>'' AND dir NOT IN (SELECT dir "
              "FROM album_artist) UNION ALL SELECT x.akey FROM album_artist x JOIN albums a ON a.dir=x.dir WHERE "
              "a.artist<>'') WHERE instr(k,'ann')>0 GROUP BY k;"));
        QCOMPARE(groups.value(s("artistsTotal")).toInt(), int(keys.size()));
        std::map<QString, int> expected;
        for (const QString &line : keys)
            expected[line.section(QLatin1Char('|'), 0, 0)] = line.section(QLatin1Char('|'), 1).toInt();
        std::map<QString, int> got;
        for (const QJsonValue &v : groups.value(s("artists")).toArray())
            got[artistKey(v.toObject().value(s("artist")).toString())] = v.toObject().value(s("count")).toInt();
        // Compared only when every key fits on one 100-row page.
        if (expected.size() <= 100)
            QCOMPARE(got, expected);
        // Keys starting with the text first.
        bool starting = true;
        // Once a name not starting with "ann" appears, no later name may start with it.
        for (const QString &name : names) {
            const bool starts = artistKey(name).startsWith(s("ann"));
            QVERIFY2(!(starts && !starting), qPrintable(names.join(s(", "))));
            starting = starts;
        }
    }

    void latinArtistsForAGreekTerm()
    {
        // The key of the Greek term is in no album: the Latin spelling finds the Latin-lettered artist.
        const QJsonObject groups = find(m_greek, s("artists"));
        QCOMPARE(field(groups.value(s("artists")).toArray(), "artist"), QStringList{s("Manos Hatzidakis")});
        QCOMPARE(groups.value(s("artistsTotal")).toInt(), 1);
        // Never on a later page.
        const QJsonObject later = find(m_greek, s("artists"), 1);
        QVERIFY(later.value(s("artists")).toArray().isEmpty());
        QCOMPARE(later.value(s("artistsTotal")).toInt(), 0);
    }

    void tracksByRank()
    {
        const QJsonObject groups = find(s("love song"), s("tracks"));
        const QJsonArray tracks = groups.value(s("tracks")).toArray();
        QStringList ours;
        for (const QJsonValue &v : tracks) {
            if (v.toObject().value(s("dir")).toString() == genlib::albumKey(21))
                ours.append(v.toObject().value(s("title")).toString());
        }
        // Album 21's titles are expected in this order: the exact title, then the titles starting
        // with the words, then one holding them after a space, and last one holding them inside a
        // word.
        QCOMPARE(ours, (QStringList{s("Love Song"), s("Love Song, Reprise"), s("Love Songs"), s("My Love Song"),
                                    s("Xlove song")}));
        // trackHits counts matching tracks, at least album 21's five, while tracksTotal counts
        // albums, with families counted through their face.
        QVERIFY(groups.value(s("trackHits")).toInt() >= 5);
        QCOMPARE(groups.value(s("tracksTotal")).toInt(),
                 m_home.reference(s("SELECT count(*) FROM albums a WHERE instr(track_search,'love song')>0 AND (family "
                                    "IS NULL OR face IS NOT NULL OR NOT EXISTS (SELECT 1 FROM albums f WHERE "
                                    "f.family=a.family AND f.face IS NOT NULL AND instr(f.track_search,'love song')>0));"))
                     .value(0)
                     .toInt());
        // An exact title comes first, whatever its album.
        QCOMPARE(Library::fold(tracks.first().toObject().value(s("title")).toString()), s("love song"));
    }

    void genres()
    {
        // The term is "E", while the reference lowercases genre names before looking for "e", so
        // the match is expected to ignore case.
        const QJsonObject groups = find(s("E"), s("genres"));
        QStringList expected;
        for (const QString &line : m_home.reference(
                 s("SELECT s.genre, COUNT(*) c FROM album_shelf s JOIN albums ON albums.dir=s.dir GROUP BY s.genre "
                   "ORDER BY (s.genre='Unspecified'), c DESC, s.genre;"))) {
            if (line.section(QLatin1Char('|'), 0, 0).toLower().contains(QLatin1Char('e')))
                expected.append(line);
        }
        QStringList got;
        for (const QJsonValue &v : groups.value(s("genres")).toArray())
            got.append(v.toObject().value(s("genre")).toString() + QLatin1Char('|')
                       + QString::number(v.toObject().value(s("count")).toInt()));
        QCOMPARE(got, expected);
        // "Unspecified" sorts last whatever its count, as the reference's ORDER BY on
        // genre='Unspecified' puts it.
        QCOMPARE(got.last().section(QLatin1Char('|'), 0, 0), s("Unspecified"));
        QCOMPARE(groups.value(s("genresTotal")).toInt(), int(expected.size()));
    }

    void playlistPages()
    {
        QJsonArray playlists;
        // All 250 names hold "love", and the track counts run 0 to 249 in order, so a row's tracks
        // value gives its position.
        for (int i = 0; i < 250; ++i)
            playlists.append(QJsonObject{{s("name"), s("love %1").arg(i)}, {s("tracks"), i}});
        const QJsonObject second = find(s("love"), s("playlists"), 100, playlists);
        QCOMPARE(second.keys(), (QStringList{s("playlists"), s("playlistsTotal")}));
        QCOMPARE(second.value(s("playlists")).toArray().size(), 100);
        // Offset 100 starts at the playlist with 100 tracks.
        QCOMPARE(second.value(s("playlists")).toArray().first().toObject().value(s("tracks")).toInt(), 100);
        QCOMPARE(second.value(s("playlistsTotal")).toInt(), 250);
        // Without a kind the offset does not move the playlists: the first 12 come back, starting
        // at 0 tracks.
        const QJsonObject all = find(s("love"), QString(), 100, playlists);
        QCOMPARE(all.value(s("playlists")).toArray().size(), 12);
        QCOMPARE(all.value(s("playlists")).toArray().first().toObject().value(s("tracks")).toInt(), 0);
        // The grouped answer has eleven keys, against the two of a single page.
        QCOMPARE(all.keys().size(), 11);
    }

    void termsStayValues()
    {
        // The quote, "OR 1=1" and "--" are matched as text inside bound values, so the find lists
        // fewer than all albums and the table keeps its 3,000 rows.
        const QJsonObject groups = find(s("love' OR 1=1 --"));
        QVERIFY(groups.value(s("albumsTotal")).toInt() < 3000);
        QCOMPARE(m_home.value(s("SELECT count(*) FROM albums")).toInt(), 3000);
        // Words of punctuation only: the album clause is "0" in both forms.
        const QJsonObject punctuation = find(s("% _"));
        // Even with no usable words, the albums group and its total are present, empty and 0.
        QVERIFY(punctuation.contains(s("albums")));
        QVERIFY(punctuation.value(s("albums")).toArray().isEmpty());
        QCOMPARE(punctuation.value(s("albumsTotal")).toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFindQuery)
#include "tst_findquery.moc"
