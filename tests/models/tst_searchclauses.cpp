// Search and filter clauses: the forms each search text takes under the readiness flags, the values
// they bind, and the albums they find on a generated library compared with reference queries run by
// the sqlite3 program itself.

#include "library/libraryflags.h"
#include "library/namefold.h"
#include "library/schema/schema.h"
#include "models/albumpagequeries.h"
#include "models/searchclauses.h"
#include "tests/models/genlibrary.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The three readiness switches that decide which form a search text takes: the album full-text
// index, the track full-text index and genre hiding.
struct Flags
{
    bool fts;
    bool trackFts;
    bool hiding;
};

// The switches are global, so each row sets all three, and cleanup() puts them back to allReady
// after every test so no row's setting leaks into the next.
void setFlags(const Flags &flags)
{
    quenlet::setFtsReady(flags.fts);
    quenlet::setTrackFtsReady(flags.trackFts);
    quenlet::schema::setGenreHidingReady(flags.hiding);
}

const Flags allReady{true, true, true};

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

// Needed so Flags can be a column type in the data-driven tests.
Q_DECLARE_METATYPE(Flags)

class TestSearchClauses : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The generated library file, opened both by m_db and by the sqlite3 program for the reference
    // answers.
    QString m_path;
    QSqlDatabase m_db;

    // Runs the clause built for text against albums and returns their dirs in order. The clause
    // text starts with " AND" or is empty, hence the "WHERE 1=1" it is appended to: an empty or
    // blank text gives an empty clause and every album. A failing prepare or exec comes back as a
    // single line naming the SQL, so a comparison shows it instead of an empty list.
    QStringList ours(const QString &text)
    {
        const SearchClause c = searchClause(text);
        QSqlQuery q(m_db);
        if (!q.prepare(QStringLiteral("SELECT dir FROM albums WHERE 1=1%1 ORDER BY dir").arg(c.sql)))
            return {QStringLiteral("prepare failed: ") + c.sql};
        // Binding comes after prepare, since the values go into the statement the clause text
        // produced.
        bindSearchQuery(q, text, c);
        QStringList out;
        if (!q.exec())
            return {QStringLiteral("exec failed: ") + c.sql};
        while (q.next())
            out.append(q.value(0).toString());
        return out;
    }

    // The artist filter clause is built once with an empty argument, and the artist itself goes in
    // only as a bound value; an empty artist must narrow nothing, as emptyArtistFilterPassesAll
    // checks.
    QStringList byArtist(const QString &artist)
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT dir FROM albums WHERE 1=1%1 ORDER BY dir").arg(artistFilterAnd(QString())));
        bindArtistFilter(q, artist);
        QStringList out;
        if (!q.exec())
            return {QStringLiteral("exec failed")};
        while (q.next())
            out.append(q.value(0).toString());
        return out;
    }

    // Gives album i other search texts, in the album row and in both full-text indexes.
    QString rewriteTexts(int album, const QString &search, const QString &tracks)
    {
        QSqlQuery q(m_db);
        if (!q.prepare(QStringLiteral("SELECT id FROM albums WHERE dir=?")))
            return q.lastError().text();
        // genlib::albumKey gives the dir of the generated album with that number, which is how an
        // album is found here.
        q.addBindValue(genlib::albumKey(album));
        if (!q.exec() || !q.next())
            return QStringLiteral("no album %1").arg(album);
        const qint64 id = q.value(0).toLongLong();
        // The row is updated first; then each index loses its entry for the id before getting the
        // new one, so a test can rewrite the same album again and still leave one entry per rowid.
        for (const char *sql : {"UPDATE albums SET search=:s, track_search=:t WHERE id=:id",
                                "DELETE FROM albums_fts WHERE rowid=:id", "DELETE FROM tracks_fts WHERE rowid=:id",
                                "INSERT INTO albums_fts(rowid,search) VALUES(:id,:s)",
                                "INSERT INTO tracks_fts(rowid,track) VALUES(:id,:t)"}) {
            const QString text = QString::fromLatin1(sql);
            if (!q.prepare(text))
                return q.lastError().text();
            q.bindValue(QStringLiteral(":id"), id);
            // Each statement is given only the names its text holds, e.g. the DELETE statements
            // get just :id.
            if (text.contains(QLatin1String(":s")))
                q.bindValue(QStringLiteral(":s"), search);
            if (text.contains(QLatin1String(":t")))
                q.bindValue(QStringLiteral(":t"), tracks);
            if (!q.exec())
                return q.lastError().text();
        }
        // An empty string means every step worked; callers compare against QString().
        return QString();
    }

    // The reference answer: the sqlite3 program on the same file, with the where text as given.
    QStringList reference(const QString &where)
    {
        // -readonly keeps the reference run from changing the file; its output is one dir per
        // line, and SkipEmptyParts drops the trailing newline.
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), m_path,
                                                 QStringLiteral("SELECT dir FROM albums WHERE %1 ORDER BY dir;").arg(where)});
        // A timeout or a nonzero exit comes back as one line starting with "sqlite3 failed", which
        // can never equal a real list of dirs.
        if (!sqlite.waitForFinished(60000) || sqlite.exitCode() != 0)
            return {QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(sqlite.readAllStandardError())};
        return QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Every reference answer depends on the sqlite3 program, so without it the whole test
        // stops here.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(), "the sqlite3 program is needed");
        m_path = m_dir.filePath(QStringLiteral("library.db"));
        genlib::Options options;
        // The counts of 3000 checked below rest on this number of albums.
        options.albums = 3000;
        const QString error = genlib::generate(m_path, options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_db = genlib::connect(m_path, QStringLiteral("clauses"));
        QVERIFY(m_db.isOpen());
    }

    void cleanup() { setFlags(allReady); }

    // Each row gives a text, the switches, the exact clause text expected and the values it binds.
    // A prefix range ends one code point past the prefix: "Ab" folds to "ab" and binds :plo "ab"
    // and :phi "ac"; "Love Song" without the index binds "love song" and "love sonh"; 東京 binds 東京
    // and 東亭 as its range. Words too short for the index, or holding a double quote, fall back to
    // LIKE with escaped wildcards.
    void forms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantMap>("values");

        QTest::addRow("empty") << QString() << allReady << QString() << QVariantMap();
        QTest::addRow("blanks") << s("  \t ") << allReady << QString() << QVariantMap();
        QTest::addRow("two letters: artist prefix")
            << s("Ab") << allReady << s(" AND (artist_search >= :plo AND artist_search < :phi)")
            << QVariantMap{{s(":plo"), s("ab")}, {s(":phi"), s("ac")}};
        QTest::addRow("long word without the index: prefix of the whole text")
            << s("Love Song") << Flags{false, true, true}
            << s(" AND (artist_search >= :plo AND artist_search < :phi)")
            << QVariantMap{{s(":plo"), s("love song")}, {s(":phi"), s("love sonh")}};
        QTest::addRow("CJK: substring, tracks too")
            << s("東京") << allReady
            << s(" AND (id IN (SELECT doc FROM albums_fts_places WHERE term >= :cjklo AND term < :cjkhi UNION ALL "
                 "SELECT id FROM albums WHERE lower(substr(search,-2)) = lower(:cjkend) UNION ALL SELECT doc FROM "
                 "tracks_fts_places WHERE term >= :cjklt AND term < :cjkht UNION ALL SELECT id FROM albums WHERE "
                 "lower(substr(track_search,-2)) = lower(:cjkent)) AND (search LIKE :like ESCAPE '\\' OR track_search "
                 "LIKE :likt ESCAPE '\\'))")
            << QVariantMap{{s(":like"), s("%東京%")}, {s(":likt"), s("%東京%")},  {s(":cjklo"), s("東京")},
                           {s(":cjkhi"), s("東亭")},   {s(":cjkend"), s("東京")}, {s(":cjklt"), s("東京")},
                           {s(":cjkht"), s("東亭")},   {s(":cjkent"), s("東京")}};
        QTest::addRow("CJK without track search")
            << s("東京") << Flags{true, false, true}
            << s(" AND (id IN (SELECT doc FROM albums_fts_places WHERE term >= :cjklo AND term < :cjkhi UNION ALL "
                 "SELECT id FROM albums WHERE lower(substr(search,-2)) = lower(:cjkend)) AND (search LIKE :like "
                 "ESCAPE '\\'))")
            << QVariantMap{{s(":like"), s("%東京%")}, {s(":cjklo"), s("東京")}, {s(":cjkhi"), s("東亭")},
                           {s(":cjkend"), s("東京")}};
        QTest::addRow("CJK without the index: substring only")
            << s("東京") << Flags{false, true, true}
            << s(" AND (search LIKE :like ESCAPE '\\' OR track_search LIKE :likt ESCAPE '\\')")
            << QVariantMap{{s(":like"), s("%東京%")}, {s(":likt"), s("%東京%")}};
        QTest::addRow("one CJK character: substring only")
            << s("東") << allReady << s(" AND (search LIKE :like ESCAPE '\\' OR track_search LIKE :likt ESCAPE '\\')")
            << QVariantMap{{s(":like"), s("%東%")}, {s(":likt"), s("%東%")}};
        QTest::addRow("short CJK words: the whole text as a phrase")
            << s("東 京") << allReady
            << s(" AND (id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH :cjkq UNION ALL SELECT rowid FROM "
                 "tracks_fts WHERE tracks_fts MATCH :cjkt) AND (search LIKE :like ESCAPE '\\' OR track_search LIKE "
                 ":likt ESCAPE '\\'))")
            << QVariantMap{{s(":like"), s("%東 京%")}, {s(":likt"), s("%東 京%")}, {s(":cjkq"), s("\"東 京\"")},
                           {s(":cjkt"), s("\"東 京\"")}};
        QTest::addRow("full-text word and a short word")
            << s("love ab") << allReady
            << s(" AND (id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH :ftsq0 UNION ALL SELECT "
                 "rowid FROM tracks_fts WHERE tracks_fts MATCH :ftst0) AND (search LIKE :like1 ESCAPE '\\' OR "
                 "track_search LIKE :likt1 ESCAPE '\\'))")
            << QVariantMap{{s(":ftsq0"), s("\"love\"")},
                           {s(":ftst0"), s("\"love\"")},
                           {s(":like1"), s("%ab%")},
                           {s(":likt1"), s("%ab%")}};
        QTest::addRow("a double quote never reaches MATCH")
            << s("say\"hi love") << Flags{true, false, true}
            << s(" AND ((search LIKE :like0 ESCAPE '\\') AND id IN (SELECT rowid FROM albums_fts WHERE "
                 "albums_fts MATCH :ftsq1 UNION ALL SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH :ftst1))")
            << QVariantMap{{s(":like0"), s("%say\"hi%")}, {s(":ftsq1"), s("\"love\"")}, {s(":ftst1"), s("\"love\"")}};
        QTest::addRow("LIKE wildcards in a short word are escaped")
            << s("love _%") << Flags{true, false, true}
            << s(" AND (id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH :ftsq0 UNION ALL SELECT "
                 "rowid FROM tracks_fts WHERE tracks_fts MATCH :ftst0) AND (search LIKE :like1 ESCAPE '\\'))")
            << QVariantMap{{s(":ftsq0"), s("\"love\"")}, {s(":ftst0"), s("\"love\"")}, {s(":like1"), s("%\\_\\%%")}};
        QTest::addRow("several full-text words meet in one list")
            << s("night love") << allReady
            << s(" AND (id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH :ftsall UNION ALL SELECT a.id FROM "
                 "albums_fts_content a LEFT JOIN tracks_fts_content t ON t.id=a.id WHERE a.id IN (SELECT rowid FROM "
                 "albums_fts WHERE albums_fts MATCH :ftsany) AND (instr(a.c0,:ftsa0)>0 OR instr(t.c0,:ftsb0)>0) AND "
                 "(instr(a.c0,:ftsa1)>0 OR instr(t.c0,:ftsb1)>0)))")
            << QVariantMap{{s(":ftsall"), s("\"night\" AND \"love\"")},
                           {s(":ftsany"), s("\"night\" OR \"love\"")},
                           {s(":ftsa0"), s("night")},
                           {s(":ftsb0"), s("night")},
                           {s(":ftsa1"), s("love")},
                           {s(":ftsb1"), s("love")}};
    }

    // Besides the text and values, the two predicates must agree with the clause:
    // drivesFromFullText holds exactly when it has an :ftsq or :ftsa name, and fullTextWordsMeet
    // exactly when it has :ftsall.
    void forms()
    {
        QFETCH(QString, text);
        QFETCH(Flags, flags);
        QFETCH(QString, sql);
        QFETCH(QVariantMap, values);
        setFlags(flags);
        const SearchClause c = searchClause(text);
        QCOMPARE(c.sql, sql);
        // The clause's values are compared as a QVariantMap, so names and bound values must both
        // match.
        QCOMPARE(QVariantMap(c.values), values);
        QCOMPARE(drivesFromFullText(c), sql.contains(QStringLiteral(":ftsq")) || sql.contains(QStringLiteral(":ftsa")));
        QCOMPARE(fullTextWordsMeet(c), sql.contains(QStringLiteral(":ftsall")));
    }

    void fourLongestWordsKeepTheirOrder()
    {
        // Lengths 4 5 4 5 4 7: morning, then night and river in text order, then the first of the fours.
        const SearchClause c = searchClause(s("love night blue river song morning"));
        QStringList kept;
        // Each of :ftsa0 to :ftsa5 is looked up, and only the names present are collected, in
        // index order.
        for (int i = 0; i < 6; ++i) {
            if (c.values.contains(QStringLiteral(":ftsa%1").arg(i)))
                kept.append(c.values.value(QStringLiteral(":ftsa%1").arg(i)).toString());
        }
        QCOMPARE(kept, (QStringList{s("morning"), s("night"), s("river"), s("love")}));
        QCOMPARE(fullTextWordCount(c), 4);
        QCOMPARE(c.values.value(s(":ftsall")).toString(), s("\"morning\" AND \"night\" AND \"river\" AND \"love\""));
    }

    // A word is searchable when it has at least three code points and no double quote: "sk" is too
    // short, while 𝄞𝄞𝄞 counts as three even though it is six UTF-16 units.
    void ftsStrings_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("searchable");
        QTest::addRow("three letters") << s("sky") << true;
        QTest::addRow("two letters") << s("sk") << false;
        QTest::addRow("three code points outside the BMP") << s("𝄞𝄞𝄞") << true;
        QTest::addRow("double quote") << s("a\"bc") << false;
    }

    void ftsStrings()
    {
        QFETCH(QString, word);
        QFETCH(bool, searchable);
        QCOMPARE(ftsSearchable(word), searchable);
        // With the album index not ready no word is searchable at all; cleanup() turns it back on.
        quenlet::setFtsReady(false);
        QVERIFY(!ftsSearchable(word));
        // ftsString wraps a word in double quotes and doubles any quote inside it, so a"b becomes
        // "a""b".
        QCOMPARE(ftsString(s("a\"b")), s("\"a\"\"b\""));
    }

    // A backslash, percent or underscore each gains one backslash in front, in a single pass, so
    // \%_ becomes \\\%\_ and plain text is left as it is.
    void escapeLikeOnce_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::addRow("backslash") << s("a\\b") << s("a\\\\b");
        QTest::addRow("percent") << s("100%") << s("100\\%");
        QTest::addRow("underscore") << s("a_b") << s("a\\_b");
        QTest::addRow("all three") << s("\\%_") << s("\\\\\\%\\_");
        QTest::addRow("plain") << s("plain") << s("plain");
    }

    void escapeLikeOnce()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(escapeLike(text), escaped);
    }

    void withoutGenreHiding()
    {
        // With genre hiding off, a null text does not count as word-free, no hidden-shelf
        // condition is added, and the genre test goes through album_shelf.
        setFlags({true, true, false});
        QVERIFY(!hasNoWords(QString()));
        QCOMPARE(shelfHiddenClause(QString(), QString()), QString());
        QCOMPARE(genreClause(false, QString(), QString()), s("dir IN (SELECT dir FROM album_shelf WHERE genre=:g)"));
        // With hiding on, only a blank text counts as word-free, the hidden condition is added
        // only when the first argument is empty, and the wall form tests album_wall.
        setFlags(allReady);
        QVERIFY(hasNoWords(s("  ")));
        QVERIFY(!hasNoWords(s("x")));
        QCOMPARE(shelfHiddenClause(QString(), QString()), s(" AND s.hidden IS NULL"));
        QCOMPARE(shelfHiddenClause(s("x"), QString()), QString());
        QCOMPARE(genreClause(true, QString(), QString()),
                 s("EXISTS (SELECT 1 FROM album_wall g WHERE g.dir=albums.dir AND g.genre=:g)"));
    }

    // The same albums as the sqlite3 program finds with plain substring tests.
    void sameAlbumsAsReference_data()
    {
        // The where column is the plain substring test the search should equal, over the folded
        // texts: lower case, accents folded (CAFÉ as cafe), a repeated word kept once. Single
        // quotes are doubled inside the literals, so "love' OR '1'='1" stays three words of text.
        // Without the index the whole text becomes an artist prefix of its own length, e.g.
        // substr(artist_search,1,4)='love'.
        QTest::addColumn<QString>("text");
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<QString>("where");
        auto both = [](const char *w) {
            return QStringLiteral("(instr(search,'%1')>0 OR instr(track_search,'%1')>0)").arg(s(w));
        };
        QTest::addRow("one word") << s("love") << allReady << both("love");
        QTest::addRow("two words, any case") << s("Love NIGHT") << allReady << both("love") + s(" AND ") + both("night");
        QTest::addRow("accents fold") << s("CAFÉ") << allReady << both("cafe");
        QTest::addRow("percent sign in a word") << s("100%") << allReady << both("100%");
        QTest::addRow("underscore in a short word") << s("love _b") << allReady
                                                    << both("love") + s(" AND ") + both("_b");
        QTest::addRow("percent as a short word") << s("gold %") << allReady << both("gold") + s(" AND ") + both("%");
        QTest::addRow("CJK") << s("東京") << allReady << both("東京");
        QTest::addRow("CJK without track search") << s("東京") << Flags{true, false, true}
                                                  << s("instr(search,'東京')>0");
        QTest::addRow("artist prefix") << s("bl") << allReady << s("substr(artist_search,1,2)='bl'");
        QTest::addRow("four longest of six") << s("love night blue river song morning") << allReady
                                             << both("morning") + s(" AND ") + both("night") + s(" AND ")
                                                    + both("river") + s(" AND ") + both("love");
        QTest::addRow("quotes stay text") << s("love' OR '1'='1") << allReady
                                          << both("love''") + s(" AND ") + both("''1''=''1") + s(" AND ") + both("or");
        QTest::addRow("double quote") << s("\"love night") << allReady
                                      << both("\"love") + s(" AND ") + both("night");
        QTest::addRow("without the index") << s("love") << Flags{false, true, true}
                                           << s("substr(artist_search,1,4)='love'");
        QTest::addRow("two common words") << s("river night") << allReady
                                          << both("river") + s(" AND ") + both("night");
        QTest::addRow("a word with an s") << s("blue sky") << allReady << both("blue") + s(" AND ") + both("sky");
        QTest::addRow("three words") << s("winter song live") << allReady
                                     << both("winter") + s(" AND ") + both("song") + s(" AND ") + both("live");
        QTest::addRow("two full-text words and a short one")
            << s("night ka love") << allReady << both("night") + s(" AND ") + both("ka") + s(" AND ") + both("love");
        QTest::addRow("the same word twice") << s("love LOVE") << allReady << both("love");
        QTest::addRow("CJK beside a word") << s("東京 night") << allReady
                                           << both("東京") + s(" AND ") + both("night");
    }

    void sameAlbumsAsReference()
    {
        QFETCH(QString, text);
        QFETCH(Flags, flags);
        QFETCH(QString, where);
        setFlags(flags);
        const QStringList expected = reference(where);
        // Only the texts that cannot match anything may come back empty.
        if (!text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"')) && flags.fts)
            QVERIFY(!expected.isEmpty());
        // Fewer than 3000 albums means the search really narrowed the library.
        QVERIFY(expected.size() < 3000);
        QCOMPARE(ours(text), expected);
        // Nothing the search text says changes the library.
        QCOMPARE(reference(s("1=1")).size(), 3000);
    }

    // Several words are looked for in the texts the indexes hold, yet the albums are always those the
    // indexes find word by word, also where a text holds a letter the index folds further: the long
    // s (folded to s) in an album's own text, the micro sign (folded to the Greek mu) in its tracks.
    void severalWordsFindWhatTheIndexesFind_data()
    {
        // Albums 3 and 5 are rewritten by the test: album 3's own text holds a long s in "ſong",
        // and album 5's track text holds the micro sign in "µ-ziq", which the text passes as the
        // Greek mu.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mustFind");
        QTest::addRow("long s in the album text") << s("river song") << genlib::albumKey(3);
        QTest::addRow("micro sign in the track titles") << s("night \u03BC-ziq") << genlib::albumKey(5);
        QTest::addRow("plain words") << s("river night") << QString();
        QTest::addRow("three words, one with an s") << s("garden sky love") << QString();
    }

    void severalWordsFindWhatTheIndexesFind()
    {
        QFETCH(QString, text);
        QFETCH(QString, mustFind);
        // The rewrite runs for every row; it replaces the index entries rather than adding to
        // them, so repeating it is harmless.
        QCOMPARE(rewriteTexts(3, s("lone river \u017Fong"), s("one two three")), QString());
        QCOMPARE(rewriteTexts(5, s("dark night"), s("\u00B5-ziq remix")), QString());
        QStringList perWord;
        // The reference asks the indexes themselves, one quoted phrase per word on either index,
        // joined with AND, so their own folding decides which albums count.
        for (const QString &word : searchWords(text)) {
            perWord.append(QStringLiteral("id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH '\"%1\"' UNION ALL "
                                          "SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH '\"%1\"')")
                               .arg(word));
        }
        const QStringList expected = reference(perWord.join(s(" AND ")));
        QVERIFY(!expected.isEmpty());
        QVERIFY(expected.size() < 3000);
        if (!mustFind.isEmpty())
            QVERIFY(expected.contains(mustFind));
        // The text must take the form in which the words meet in one list, so this row tests that
        // form rather than a per-word one.
        QVERIFY(fullTextWordsMeet(searchClause(text)));
        QCOMPARE(ours(text), expected);
    }

    // The pages of a searched shelf hold the albums the sqlite3 program finds, in its order, read
    // through whichever index the page query picks.
    void searchPagesKeepTheReferenceOrder_data()
    {
        // Each search is run on the Pop shelf in the three orders (the empty order named artist)
        // and on the wall, with no genre, in title order.
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("where");
        auto both = [](const char *w) {
            return QStringLiteral("(instr(search,'%1')>0 OR instr(track_search,'%1')>0)").arg(s(w));
        };
        const struct
        {
            const char *name;
            const char *text;
            QString where;
        } searches[] = {
            {"one word", "love", both("love")},
            {"two words", "river night", both("river") + s(" AND ") + both("night")},
            {"three words", "winter song live", both("winter") + s(" AND ") + both("song") + s(" AND ") + both("live")},
            {"artist prefix", "ka", s("substr(artist_search,1,2)='ka'")},
            {"CJK", "東京", both("東京")},
        };
        for (const auto &search : searches) {
            for (const char *order : {"", "title", "year"}) {
                QTest::addRow("Pop, %s, %s order", search.name, *order ? order : "artist")
                    << s("Pop") << s(search.text) << s(order) << search.where;
            }
            QTest::addRow("wall, %s", search.name) << QString() << s(search.text) << s("title") << search.where;
        }
    }

    void searchPagesKeepTheReferenceOrder()
    {
        QFETCH(QString, genre);
        QFETCH(QString, text);
        QFETCH(QString, order);
        QFETCH(QString, where);
        // The reference SQL repeats the ordering the page query is expected to use, each ending in
        // lower(title) and then dir so that every album has one place.
        QString sql = where;
        if (!genre.isEmpty())
            sql += QStringLiteral(" AND dir IN (SELECT dir FROM album_shelf WHERE genre='%1')").arg(genre);
        if (order.isEmpty())
            sql += s(" ORDER BY coalesce(artist,'')='', CASE WHEN coalesce(artist,'')='' THEN '' ELSE lower(artist) END, "
                     "lower(title), dir");
        else if (order == s("year"))
            sql += s(" ORDER BY (year IS NULL OR year=0), CASE WHEN face=1 AND family_year > 0 THEN family_year ELSE year "
                     "END, lower(title), dir");
        else
            sql += s(" ORDER BY lower(title), dir");
        QProcess sqlite;
        sqlite.start(s("sqlite3"), {s("-readonly"), m_path, QStringLiteral("SELECT dir FROM albums WHERE %1;").arg(sql)});
        QVERIFY(sqlite.waitForFinished(60000) && sqlite.exitCode() == 0);
        const QStringList expected =
            QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!expected.isEmpty());

        const ShelfFilter shelf{false, false, genre, QString(), text};
        // The count found here must equal the reference count, and it is passed to each page read
        // as the total.
        const int rest = countShelfAlbums(m_db, shelf, {});
        QCOMPARE(rest, int(expected.size()));
        // Both values of scanWins must give the same albums in the same order, whichever plan the
        // page query takes.
        for (const bool scanWins : {false, true}) {
            QStringList got;
            // Pages are read until the total is covered: with a page size of 50 and 120 albums,
            // pages 0, 1 and 2 would be read.
            for (int page = 0; page * albumPageSize < rest; ++page) {
                for (const QVariantMap &row : albumPageRows(m_db, shelf, scanWins, page, rest, order, {}))
                    got.append(row.value(s("path")).toString());
            }
            QCOMPARE(got, expected);
        }
    }

    // Two CJK characters are found wherever a text holds them: followed by more text, ending the
    // album's own text or its track titles, or as the whole text; a pair no album holds finds none.
    void twoCjkCharactersFoundAnywhere()
    {
        // The pair ends an album text, sits inside one, ends the track titles, or is the whole
        // text; album 29 holds the two characters only in separate texts and must not be found.
        const struct
        {
            int album;
            const char *search;
            const char *tracks;
        } texts[] = {{21, "\u4eac\u90fd walk", "one two"},
                     {23, "night in \u4eac\u90fd", "one two"},
                     {25, "plain", "rain over \u4eac\u90fd"},
                     {27, "\u4eac\u90fd", "\u4eac\u90fd"},
                     {29, "\u4eac", "\u90fd"}};
        for (const auto &t : texts)
            QCOMPARE(rewriteTexts(t.album, s(t.search), s(t.tracks)), QString());

        const QString pair = s("\u4eac\u90fd");
        const QStringList expected =
            reference(QStringLiteral("instr(search,'%1')>0 OR instr(track_search,'%1')>0").arg(pair));
        // Albums 21, 23, 25 and 27 hold the pair; the reversed pair is held by none.
        QCOMPARE(expected.size(), 4);
        QCOMPARE(ours(pair), expected);
        QCOMPARE(ours(s("\u90fd\u4eac")), QStringList());
        // A statement walking an order's index tests each album it passes instead.
        QCOMPARE(searchClause(pair, true).sql, s(" AND (search LIKE :like ESCAPE '\\' OR track_search LIKE :likt ESCAPE '\\')"));
        setFlags(Flags{true, false, true});
        // Without track search only album texts count, so album 25, which holds the pair only in
        // its tracks, drops out.
        QCOMPARE(ours(pair), reference(QStringLiteral("instr(search,'%1')>0").arg(pair)));
    }

    // A text without words narrows nothing, whether null, empty or blank.
    void textWithoutWordsKeepsEveryAlbum()
    {
        for (const QString &text : {QString(), s(""), s(" \t ")})
            QCOMPARE(ours(text).size(), 3000);
    }

    void artistFilter_data()
    {
        // Each row names an artist credit as the generated library spells it, or a form the artist
        // key folds to the same key.
        QTest::addColumn<QString>("artist");
        QTest::addRow("exact credit") << s("Ann Arbor");
        QTest::addRow("by key only") << s("ANN  ARBOR!");
        QTest::addRow("article dropped in the key") << s("Blue Notes");
        QTest::addRow("second credit of shared records") << s("Frank Gale");
    }

    void artistFilter()
    {
        QFETCH(QString, artist);
        const QString key = artistKey(artist);
        // The reference: an album with credit rows matches by the key alone, and an album without
        // any falls back to its artist column, exactly or by key.
        const QString where =
            QStringLiteral("(dir IN (SELECT dir FROM album_artist WHERE akey='%2')) OR (dir NOT IN (SELECT dir FROM "
                           "album_artist) AND (artist='%1' OR artist_search='%2'))")
                .arg(artist, key);
        const QStringList expected = reference(where);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(byArtist(artist), expected);
    }

    void emptyArtistFilterPassesAll()
    {
        // A null and an empty artist both narrow nothing.
        QCOMPARE(byArtist(QString()).size(), 3000);
        QCOMPARE(byArtist(s("")).size(), 3000);
    }
};

QTEST_GUILESS_MAIN(TestSearchClauses)
#include "tst_searchclauses.moc"
