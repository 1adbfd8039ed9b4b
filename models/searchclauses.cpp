#include "models/searchclauses.h"

#include "library/library.h"
#include "library/libraryflags.h"
#include "library/namefold.h"
#include "library/schema/schema.h"
#include "models/offgui.h"

#include <QRegularExpression>
#include <QSqlQuery>

#include <algorithm>

namespace {

// At most this many words reach the SQL: the longest.
constexpr int maxSearchWords = 4;
// The first code unit of the CJK radicals block; from here on there is no useful prefix order.
constexpr char16_t firstUnalphabetic = 0x2E80;

QString partNumberOf(const QString &alias)
{
    return QStringLiteral("coalesce((SELECT CASE WHEN e.part_from IS e.derived_from AND e.part_first > 0 AND "
                          "(coalesce(e.part_soft,0)=0 OR e.part_why IS NOT 'single-medium') THEN e.part_first END "
                          "FROM enrich_album e WHERE e.dir=%1.dir),-1)")
        .arg(alias);
}

// Letters the full-text index folds that a folded text may still hold, each with the letter it
// folds to: the long s, the micro sign, the Greek symbol forms and two noncharacters. A text holds
// no capitals: it is folded before it is stored.
struct FurtherFold
{
    char16_t from;
    char16_t to;
};
constexpr FurtherFold furtherFolds[] = {
    {0x017F, u's'},    {0x00B5, 0x03BC}, {0x03C2, 0x03C3}, {0x03D0, 0x03B2}, {0x03D1, 0x03B8},
    {0x03D5, 0x03C6},  {0x03D6, 0x03C0}, {0x03F0, 0x03BA}, {0x03F1, 0x03C1}, {0x03F5, 0x03B5},
    {0x0345, 0x03B9},  {0x1FBE, 0x03B9}, {0x1E9B, 0x1E61}, {0xFFFE, 0xFFFD}, {0xFFFF, 0xFFFD},
};

// The index matches such a word exactly where it is a substring of a text without the letters
// that fold to one of its own.
bool substringMatches(const QString &word)
{
    return std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.toLower() == c
               && std::none_of(std::begin(furtherFolds), std::end(furtherFolds),
                               [c](const FurtherFold &f) { return f.from == c.unicode(); });
    });
}

// Several full-text words as one test: an album matches when each word is in its own text or in
// its track titles. The albums with every word in their track titles come from one query of the
// track index. The others hold a word in their own text; they are few, and each word is looked for
// in the texts the two indexes hold. A text with a letter that the index folds to one of the word's
// lets the word's own index queries decide, so the answer is always that of the indexes.
QString fullTextWordsClause(const QStringList &words, const QList<int> &indexes, QMap<QString, QVariant> &values)
{
    QStringList all;
    QStringList tests;
    for (const int i : indexes) {
        const QString &word = words.at(i);
        const QString n = QString::number(i);
        const QString fts = ftsString(word);
        all.append(fts);
        values.insert(QStringLiteral(":ftsa") + n, word);
        values.insert(QStringLiteral(":ftsb") + n, word);
        QString test = QStringLiteral("instr(a.c0,:ftsa%1)>0 OR instr(t.c0,:ftsb%1)>0").arg(n);
        // One pattern per letter: GLOB finds a single letter fast, a set of letters slowly.
        QStringList unlike;
        for (const FurtherFold &f : furtherFolds) {
            if (word.contains(QChar(f.to))) {
                const QString pattern = QStringLiteral("'*") + QChar(f.from) + QStringLiteral("*'");
                unlike.append(QStringLiteral("a.c0 GLOB ") + pattern);
                unlike.append(QStringLiteral("t.c0 GLOB ") + pattern);
            }
        }
        if (!unlike.isEmpty()) {
            values.insert(QStringLiteral(":ftsq") + n, fts);
            values.insert(QStringLiteral(":ftst") + n, fts);
            test += QStringLiteral(" OR ((%2) AND a.id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH :ftsq%1 "
                                   "UNION ALL SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH :ftst%1))")
                        .arg(n, unlike.join(QStringLiteral(" OR ")));
        }
        tests.append(QLatin1Char('(') + test + QLatin1Char(')'));
    }
    values.insert(QStringLiteral(":ftsall"), all.join(QStringLiteral(" AND ")));
    values.insert(QStringLiteral(":ftsany"), all.join(QStringLiteral(" OR ")));
    return QStringLiteral("id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH :ftsall UNION ALL SELECT a.id "
                          "FROM albums_fts_content a LEFT JOIN tracks_fts_content t ON t.id=a.id WHERE a.id IN "
                          "(SELECT rowid FROM albums_fts WHERE albums_fts MATCH :ftsany) AND %1)")
        .arg(tests.join(QStringLiteral(" AND ")));
}

// The albums whose texts may hold `text` (folded, two or more characters), found through the
// full-text index; empty when the index cannot tell. Every album that holds it is among them. A
// longer text is a phrase of the index. A two-character text is where a three-character run of
// the index starts with it, or at the end of a text (each text's last two characters are indexed).
QString substringCandidates(const QString &text, QMap<QString, QVariant> &values)
{
    const QList<uint> points = text.toUcs4();
    if (!quenlet::ftsReady() || points.size() < 2 || !substringMatches(text))
        return QString();
    const bool tracks = quenlet::trackFtsReady();
    if (points.size() > 2) {
        if (text.contains(QLatin1Char('"')))
            return QString();
        values.insert(QStringLiteral(":cjkq"), ftsString(text));
        if (!tracks)
            return QStringLiteral("SELECT rowid FROM albums_fts WHERE albums_fts MATCH :cjkq");
        values.insert(QStringLiteral(":cjkt"), ftsString(text));
        return QStringLiteral("SELECT rowid FROM albums_fts WHERE albums_fts MATCH :cjkq UNION ALL SELECT rowid FROM "
                              "tracks_fts WHERE tracks_fts MATCH :cjkt");
    }
    if (points.last() >= 0x10FFFF)
        return QString();
    const char32_t after[] = {char32_t(points.first()), char32_t(points.last() + 1)};
    const QString high = QString::fromUcs4(after, 2);
    values.insert(QStringLiteral(":cjklo"), text);
    values.insert(QStringLiteral(":cjkhi"), high);
    values.insert(QStringLiteral(":cjkend"), text);
    QString sql = QStringLiteral("SELECT doc FROM albums_fts_places WHERE term >= :cjklo AND term < :cjkhi UNION ALL "
                                 "SELECT id FROM albums WHERE lower(substr(search,-2)) = lower(:cjkend)");
    if (tracks) {
        values.insert(QStringLiteral(":cjklt"), text);
        values.insert(QStringLiteral(":cjkht"), high);
        values.insert(QStringLiteral(":cjkent"), text);
        sql += QStringLiteral(" UNION ALL SELECT doc FROM tracks_fts_places WHERE term >= :cjklt AND term < :cjkht UNION "
                              "ALL SELECT id FROM albums WHERE lower(substr(track_search,-2)) = lower(:cjkent)");
    }
    return sql;
}

} // namespace

QStringList searchWords(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return Library::fold(text).split(blanks, Qt::SkipEmptyParts);
}

bool hasNoWords(const QString &text)
{
    return quenlet::schema::genreHidingReady() && searchWords(text).isEmpty();
}

QString escapeLike(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    out.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return out;
}

bool ftsSearchable(const QString &word)
{
    return quenlet::ftsReady() && word.toUcs4().size() >= 3 && !word.contains(QLatin1Char('"'));
}

QString ftsString(const QString &word)
{
    QString inner = word;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString searchWordClause(const QString &word, int index, QMap<QString, QVariant> &values)
{
    const QString n = QString::number(index);
    if (ftsSearchable(word)) {
        const QString fts = ftsString(word);
        values.insert(QStringLiteral(":ftsq") + n, fts);
        values.insert(QStringLiteral(":ftst") + n, fts);
        return QStringLiteral("id IN (SELECT rowid FROM albums_fts WHERE albums_fts MATCH %1 UNION ALL SELECT rowid "
                              "FROM tracks_fts WHERE tracks_fts MATCH %2)")
            .arg(QStringLiteral(":ftsq") + n, QStringLiteral(":ftst") + n);
    }
    const QString pattern = QLatin1Char('%') + escapeLike(word) + QLatin1Char('%');
    values.insert(QStringLiteral(":like") + n, pattern);
    if (quenlet::trackFtsReady()) {
        values.insert(QStringLiteral(":likt") + n, pattern);
        return QStringLiteral("(search LIKE %1 ESCAPE '\\' OR track_search LIKE %2 ESCAPE '\\')")
            .arg(QStringLiteral(":like") + n, QStringLiteral(":likt") + n);
    }
    return QStringLiteral("(search LIKE %1 ESCAPE '\\')").arg(QStringLiteral(":like") + n);
}

SearchClause searchClause(const QString &text)
{
    return searchClause(text, false);
}

SearchClause searchClause(const QString &text, bool walksAnOrder)
{
    SearchClause clause;
    QStringList words = searchWords(text);
    // No condition at all without words: a guard such as ":sq='' OR ..." would keep SQLite from
    // driving the statement from the full-text matches, and every search would scan all albums.
    if (words.isEmpty())
        return clause;

    if (std::any_of(words.cbegin(), words.cend(), [](const QString &w) { return ftsSearchable(w); })) {
        // A long pasted text costs no more than four subqueries; equal lengths keep their order.
        std::stable_sort(words.begin(), words.end(),
                         [](const QString &a, const QString &b) { return a.size() > b.size(); });
        if (words.size() > maxSearchWords)
            words = words.mid(0, maxSearchWords);
        QList<int> fullText;
        for (int i = 0; i < words.size(); ++i) {
            if (ftsSearchable(words.at(i)))
                fullText.append(i);
        }
        // Separate lists for each word cost a list of thousands of albums per word; the words meet
        // in one test instead.
        const bool meet = fullText.size() > 1 && std::all_of(fullText.cbegin(), fullText.cend(), [&words](int i) {
            return substringMatches(words.at(i));
        });
        QStringList parts;
        for (int i = 0; i < words.size(); ++i) {
            if (!meet || !fullText.contains(i))
                parts.append(searchWordClause(words.at(i), i, clause.values));
            else if (i == fullText.first())
                parts.append(fullTextWordsClause(words, fullText, clause.values));
        }
        clause.sql = QStringLiteral(" AND (") + parts.join(QStringLiteral(" AND ")) + QLatin1Char(')');
        return clause;
    }

    const QString folded = Library::fold(text);
    const bool alphabetic = !folded.isEmpty() && std::all_of(folded.cbegin(), folded.cend(), [](QChar c) {
        return c.unicode() < firstUnalphabetic;
    });
    if (alphabetic) {
        // A short search lists the artists whose key starts with it: a range on the index.
        QString high = folded;
        high[high.size() - 1] = QChar(char16_t(high.at(high.size() - 1).unicode() + 1));
        clause.sql = QStringLiteral(" AND (artist_search >= :plo AND artist_search < :phi)");
        clause.values.insert(QStringLiteral(":plo"), folded);
        clause.values.insert(QStringLiteral(":phi"), high);
        return clause;
    }

    const QString pattern = QLatin1Char('%') + escapeLike(folded) + QLatin1Char('%');
    clause.values.insert(QStringLiteral(":like"), pattern);
    QString test = QStringLiteral("search LIKE :like ESCAPE '\\'");
    if (quenlet::trackFtsReady()) {
        clause.values.insert(QStringLiteral(":likt"), pattern);
        test += QStringLiteral(" OR track_search LIKE :likt ESCAPE '\\'");
    }
    // The albums that may hold the text come from the indexes; the substring test decides.
    const QString candidates = walksAnOrder ? QString() : substringCandidates(folded, clause.values);
    if (candidates.isEmpty())
        clause.sql = QStringLiteral(" AND (") + test + QLatin1Char(')');
    else
        clause.sql = QStringLiteral(" AND (id IN (%1) AND (%2))").arg(candidates, test);
    return clause;
}

bool drivesFromFullText(const SearchClause &clause)
{
    // Any word may take the full-text form: a short or quoted word before it keeps the LIKE form.
    const QStringList names = clause.values.keys();
    return fullTextWordCount(clause) > 0;
}

bool narrowsThroughIndex(const SearchClause &clause)
{
    return drivesFromFullText(clause) || clause.values.contains(QStringLiteral(":plo"))
           || clause.values.contains(QStringLiteral(":cjklo")) || clause.values.contains(QStringLiteral(":cjkq"));
}

bool fullTextWordsMeet(const SearchClause &clause)
{
    return clause.values.contains(QStringLiteral(":ftsall"));
}

int fullTextWordCount(const SearchClause &clause)
{
    // Each full-text word binds ":ftsa" and its index in the joint test, else ":ftsq" and its index.
    const QStringList names = clause.values.keys();
    return int(std::count_if(names.cbegin(), names.cend(), [&clause](const QString &name) {
        if (name.startsWith(QLatin1String(":ftsa")) && name != QLatin1String(":ftsall")
            && name != QLatin1String(":ftsany"))
            return true;
        return name.startsWith(QLatin1String(":ftsq"))
               && !clause.values.contains(QStringLiteral(":ftsa") + name.mid(5));
    }));
}

void bindSearchQuery(QSqlQuery &query, const QString &text, const SearchClause &clause)
{
    // The text itself is never a value of the statement: the clause holds all it needs.
    static_cast<void>(text);
    for (auto it = clause.values.cbegin(); it != clause.values.cend(); ++it)
        query.bindValue(it.key(), it.value());
}

QString artistFilterClause(const QString &alias)
{
    return QStringLiteral("((%1.artist=:af AND %1.dir NOT IN (SELECT dir FROM album_artist)) OR (%1.artist_search=:akey "
                          "AND %1.dir NOT IN (SELECT dir FROM album_artist)) OR %1.dir IN (SELECT dir FROM album_artist "
                          "WHERE akey=:akey))")
        .arg(alias);
}

QString artistFilterAnd(const QString &rest)
{
    return QStringLiteral(" AND (:af='' OR ") + artistFilterClause(QStringLiteral("albums")) + QLatin1Char(')') + rest;
}

QString artistFilterAnd(const QString &rest, const QString &artistFilter)
{
    // A guard such as ":af='' OR ..." would keep SQLite from using the artist indexes: an
    // artist's shelf in year order scanned every album.
    if (artistFilter.isEmpty())
        return rest;
    return QStringLiteral(" AND ") + artistFilterClause(QStringLiteral("albums")) + rest;
}

void bindArtistFilter(QSqlQuery &query, const QString &artistFilter)
{
    query.bindValue(QStringLiteral(":af"), nonNullString(artistFilter));
    query.bindValue(QStringLiteral(":akey"), nonNullString(artistKey(artistFilter)));
}

QString familyArtistMatch()
{
    return QStringLiteral("EXISTS (SELECT 1 FROM albums f WHERE f.family=albums.family AND f.face IS NOT NULL AND %1)")
        .arg(artistFilterClause(QStringLiteral("f")));
}

QString shelfHiddenClause(const QString &text, const QString &artistFilter)
{
    if (!hasNoWords(text))
        return QString();
    if (artistFilter.isEmpty())
        return QStringLiteral(" AND s.hidden IS NULL");
    return QStringLiteral(" AND (s.hidden IS NULL OR NOT %1)").arg(familyArtistMatch());
}

QString genreMembershipClause(bool existsForm, const QString &table)
{
    if (existsForm)
        return QStringLiteral("EXISTS (SELECT 1 FROM %1 g WHERE g.dir=albums.dir AND g.genre=:g)").arg(table);
    return QStringLiteral("dir IN (SELECT dir FROM %1 WHERE genre=:g)").arg(table);
}

QString genreClause(bool existsForm, const QString &text, const QString &artistFilter)
{
    if (hasNoWords(text)) {
        if (artistFilter.isEmpty())
            return genreMembershipClause(existsForm, QStringLiteral("album_wall"));
        return QStringLiteral("EXISTS (SELECT 1 FROM album_shelf g WHERE g.dir=albums.dir AND g.genre=:g AND "
                              "(g.hidden IS NULL OR NOT %1))")
            .arg(familyArtistMatch());
    }
    return genreMembershipClause(existsForm, QStringLiteral("album_shelf"));
}

QString familyFaceClause(const QString &alias, const QString &memberTest)
{
    if (memberTest.isEmpty())
        return QStringLiteral("(%1.family IS NULL OR %1.face IS NOT NULL)").arg(alias);
    return QStringLiteral("(%1.family IS NULL OR %1.face IS NOT NULL OR NOT EXISTS (SELECT 1 FROM albums f WHERE "
                          "f.family=%1.family AND f.face IS NOT NULL AND %2))")
        .arg(alias, memberTest);
}

QString familyPartClause()
{
    return QStringLiteral("EXISTS (SELECT 1 FROM albums b WHERE b.family=albums.family AND b.dir<>albums.dir AND "
                          "coalesce(b.first_seen,0) < coalesce(albums.first_seen,0) AND %1 = %2)")
        .arg(partNumberOf(QStringLiteral("b")), partNumberOf(QStringLiteral("albums")));
}
