// Artists of a release, the bands and members of a name, all names of a set of artists, and the
// Latin-script form of composer names held in another script. Statements here are prepared plainly:
// a failure answers empty without a warning.

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/people/people.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <mutex>

namespace quenlet::mb {

namespace {

// Both caches are emptied whole, not trimmed, once they hold more than this many artists, and that
// check runs just before a new batch is added.
constexpr int cacheLimit = 20000;

// Name lists per artist id, kept for the process and valid only for the database whose name is in
// file; the mutex guards both file and names.
struct NameCache
{
    std::mutex lock;
    QString file;
    QHash<qint64, QStringList> names;
};

// The Latin name chosen for each composer id. An empty string is stored when no variant serves, so
// that id is not read again.
struct LatinCache
{
    std::mutex lock;
    QString file;
    QHash<qint64, QString> names;
};

NameCache &nameCache()
{
    static NameCache cache;
    return cache;
}

LatinCache &latinCache()
{
    static LatinCache cache;
    return cache;
}

} // namespace

// One compiled pattern shared by every caller. It matches a single separator character
// (punctuation, brackets, quotes and their wide forms), a dash with blanks on both sides, or a
// joining word between blanks, ignoring case. So "Simon and Garfunkel" matches at " and ", while
// "Anderson" does not, because the word needs whitespace around it.
const QRegularExpression &artistSeparatorPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("[;,/&+|\u00b7\u3001\uff0c\uff0f\uff06()\\[\\]\u00ab\u00bb\"]|\\s[-\u2013\u2014]\\s|"
                       "\\s(?:feat\\.?|ft\\.?|featuring|with|and|vs\\.?|und|et|y|e)\\s"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

namespace {

// True when every blank-separated word has at least two characters and does not end with a period.
// "J. S. Bach" fails and "Johann Sebastian Bach" passes; text with no words passes.
bool isFullName(const QString &candidate)
{
    const QStringList words = candidate.split(u' ', Qt::SkipEmptyParts);
    for (const QString &w : words)
        if (w.size() < 2 || w.endsWith(u'.'))
            return false;
    return true;
}

// A candidate name. support counts the variants whose folded form equals folded or starts with
// folded followed by a blank.
struct Ranked
{
    QString name;
    QString folded;
    int support = 0;
};

// The order of ties: fewer non-ASCII code units, then shorter, then the smaller text.
bool betterThan(const Ranked &a, const Ranked &b)
{
    // Support decides first, and the higher count wins.
    if (a.support != b.support)
        return a.support > b.support;
    const int na = countNonAscii(a.name);
    const int nb = countNonAscii(b.name);
    if (na != nb)
        return na < nb;
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return a.name < b.name;
}

// Reads the whole artist_name table once for the wanted ids, in the order read.
bool gatherNames(const QSqlDatabase &db, const QSet<qint64> &wanted, QHash<qint64, QStringList> &out)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The whole table is scanned and filtered in memory. False only when prepare or exec fails; a
    // row error simply ends the loop and still answers true.
    if (!q.prepare(QStringLiteral("select artist, name from artist_name")) || !q.exec())
        return false;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        // Rows for ids outside wanted are skipped, and each artist's names keep the order the rows
        // were read.
        if (wanted.contains(id))
            out[id].append(q.value(1).toString());
    }
    return true;
}

} // namespace

// A named binding lets a statement that uses ":w" several times take the same id, as the names
// statement of namesAndBands does three times. finish() frees the result so the same query can run
// for the next id. A failed exec answers an empty list.
QStringList stringsForWord(QSqlQuery &query, qint64 id)
{
    query.bindValue(QStringLiteral(":w"), id);
    QStringList out;
    if (query.exec())
        while (query.next())
            out.append(query.value(0).toString());
    query.finish();
    return out;
}

// Only letters above the end of Latin Extended-B count against the text. Digits, punctuation and
// symbols are ignored at any code point, so empty text counts as Latin.
bool isLatinScript(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0x024F && c.isLetter())
            return false;
    return true;
}

QString chooseLatinName(const QStringList &variants)
{
    QList<Ranked> candidates;
    for (const QString &variant : variants) {
        const QString name = variant.simplified();
        // A variant is dropped when it is empty after simplifying, has a letter outside Latin
        // script, or contains an artist separator that would mark it as several credits.
        if (name.isEmpty() || !isLatinScript(name) || artistSeparatorPattern().match(name).hasMatch())
            continue;
        // One-word names are never candidates.
        if (name.split(u' ', Qt::SkipEmptyParts).size() < 2)
            continue;
        candidates.append({name, QString(), 0});
    }
    QList<Ranked> full;
    for (const Ranked &c : candidates)
        if (isFullName(c.name))
            full.append(c);
    // Full names are preferred; only when none exists do initialled forms such as "J. S. Bach"
    // stay in the running.
    if (!full.isEmpty())
        candidates = full;
    if (candidates.isEmpty())
        return {};

    // Support is counted against the folded forms of all variants, including the non-Latin and
    // rejected ones.
    QStringList folded;
    folded.reserve(variants.size());
    for (const QString &v : variants)
        folded.append(foldName(v));
    for (Ranked &c : candidates) {
        c.folded = foldName(c.name);
        // The trailing blank keeps a longer word from counting as support: "clara schumann" is
        // supported by "clara schumann wieck" but not by "clara schumanno".
        const QString prefix = c.folded + u' ';
        for (const QString &f : folded)
            if (f == c.folded || f.startsWith(prefix))
                ++c.support;
    }

    // betterThan is strict, so the first of several equal candidates stays best.
    Ranked best = candidates.first();
    for (const Ranked &c : candidates)
        if (betterThan(c, best))
            best = c;

    // A fuller form that ends with the best name takes over while a fifth as many variants support it.
    for (int round = 0; round < 4; ++round) {
        // The leading blank means only whole trailing words match. If best is "sebastian bach"
        // with support 10, then "johann sebastian bach" with support 2 (2 × 5 = 10) takes over,
        // but with support 1 it does not. A name never ends with a blank plus itself, so best
        // cannot choose itself, and each round moves to a longer name.
        const QString tail = u' ' + best.folded;
        const Ranked *chosen = nullptr;
        for (const Ranked &c : candidates) {
            if (!c.folded.endsWith(tail) || c.support * 5 < best.support)
                continue;
            if (!chosen || betterThan(c, *chosen))
                chosen = &c;
        }
        if (!chosen)
            break;
        best = *chosen;
    }
    return best.name;
}

void dropArtistNameCaches()
{
    {
        // Each cache is locked on its own, never both at once.
        std::lock_guard lock(nameCache().lock);
        nameCache().names.clear();
        nameCache().file.clear();
    }
    std::lock_guard lock(latinCache().lock);
    latinCache().names.clear();
    latinCache().file.clear();
}

// Artists whose name equals the release's artist text (ignoring case), plus those linked to the
// release through rel_artist, and then one step of band ties in either direction.
QSet<qint64> Matcher::relatedArtistIds(const QString &mbid)
{
    QSet<qint64> ids;
    if (!m_d->open || mbid.isEmpty())
        return ids;
    const QSqlDatabase db = m_d->database();
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("select n.artist from release r join artist_name n on n.name = r.artist collate "
                                  "nocase where r.gid = ? union select x.artist from release r join rel_artist x on "
                                  "x.release = r.id where r.gid = ?")))
        return ids;
    // The same id blob fills both positional placeholders, in order.
    const QByteArray gid = blobFromUuid(mbid);
    q.addBindValue(gid);
    q.addBindValue(gid);
    if (!q.exec())
        return ids;
    while (q.next())
        ids.insert(q.value(0).toLongLong());
    q.finish();
    if (ids.isEmpty())
        return ids;
    QSqlQuery ties(db);
    if (!ties.prepare(QStringLiteral("select artist from artist_band where band = ? union select band from "
                                     "artist_band where artist = ?")))
        return ids;
    // The loop walks a copy, so ids added here are not expanded again and inserting does not
    // disturb the loop.
    const QSet<qint64> direct = ids;
    for (qint64 id : direct) {
        ties.addBindValue(id);
        ties.addBindValue(id);
        // A failed exec skips only that id.
        if (!ties.exec())
            continue;
        while (ties.next())
            ids.insert(ties.value(0).toLongLong());
        ties.finish();
    }
    return ids;
}

QList<ArtistTies> Matcher::namesAndBands(const QString &name)
{
    QList<ArtistTies> answer;
    if (!m_d->open || name.isEmpty())
        return answer;
    const QSqlDatabase db = m_d->database();
    QList<qint64> ids;
    {
        QSqlQuery q(db);
        // At most four artists who share the name are answered.
        if (!q.prepare(QStringLiteral("select distinct artist from artist_name where name = ? collate nocase limit 4")))
            return answer;
        q.addBindValue(name);
        if (!q.exec())
            return answer;
        while (q.next())
            ids.append(q.value(0).toLongLong());
    }
    if (ids.isEmpty())
        return answer;
    QSqlQuery names(db);
    // "is not" leaves out an alternate name equal to the primary one, and it also compares nulls.
    if (!names.prepare(QStringLiteral("select name from artist where id = :w union all select name from artist_name "
                                      "where artist = :w and name is not (select name from artist where id = :w)")))
        return answer;
    QSqlQuery bands(db);
    QSqlQuery members(db);
    // If either statement fails to prepare, that list stays empty, but each id still gets its
    // entry.
    const bool bandsReady = bands.prepare(QStringLiteral("select band from artist_band where artist = ? limit 40"));
    const bool membersReady = members.prepare(QStringLiteral("select artist from artist_band where band = ? limit 80"));
    // All ids are collected and the query is finished before the names statement runs for each id,
    // so the two result sets never interleave.
    auto tiesOf = [&names](QSqlQuery &query, qint64 id) {
        QList<qint64> found;
        query.addBindValue(id);
        if (query.exec())
            while (query.next())
                found.append(query.value(0).toLongLong());
        query.finish();
        QList<QStringList> out;
        for (qint64 other : found)
            out.append(stringsForWord(names, other));
        return out;
    };
    for (qint64 id : ids) {
        ArtistTies ties;
        if (bandsReady)
            ties.alsoIn = tiesOf(bands, id);
        if (membersReady)
            ties.members = tiesOf(members, id);
        answer.append(ties);
    }
    return answer;
}

QHash<qint64, QStringList> Matcher::namesOfArtists(const QSet<qint64> &ids)
{
    QHash<qint64, QStringList> answer;
    if (!m_d->open || ids.isEmpty())
        return answer;
    const QSqlDatabase db = m_d->database();
    const QString file = db.databaseName();
    NameCache &cache = nameCache();
    QSet<qint64> missing;
    {
        std::lock_guard lock(cache.lock);
        // The cache is tied to the database name, and switching files drops every entry.
        if (cache.file != file) {
            cache.names.clear();
            cache.file = file;
        }
        for (qint64 id : ids) {
            const auto it = cache.names.constFind(id);
            if (it != cache.names.constEnd())
                answer.insert(id, *it);
            else if (id > 0)
                missing.insert(id);
        }
    }
    if (missing.isEmpty())
        return answer;
    QHash<qint64, QStringList> found;
    // On failure only the cached hits are answered and nothing is stored, so the next call tries
    // again. The lock is not held during the scan, so two callers may scan for the same ids; the
    // later insert replaces the earlier one.
    if (!gatherNames(db, missing, found))
        return answer;
    std::lock_guard lock(cache.lock);
    if (cache.names.size() > cacheLimit)
        cache.names.clear();
    for (qint64 id : missing) {
        // An id with no names is cached as an empty list and still appears in the answer.
        const QStringList list = found.value(id);
        cache.names.insert(id, list);
        answer.insert(id, list);
    }
    return answer;
}

void Matcher::latiniseNames(QHash<qint64, Composition> &compositions)
{
    if (!m_d->open || compositions.isEmpty())
        return;
    const QSqlDatabase db = m_d->database();
    const QString file = db.databaseName();
    LatinCache &cache = latinCache();
    QSet<qint64> wanted;
    {
        std::lock_guard lock(cache.lock);
        if (cache.file != file) {
            cache.names.clear();
            cache.file = file;
        }
        // Only composers with a positive id and a non-empty, non-Latin name that is not yet cached
        // are read.
        for (const Composition &c : std::as_const(compositions))
            if (c.composerId > 0 && !c.composer.isEmpty() && !isLatinScript(c.composer) &&
                !cache.names.contains(c.composerId))
                wanted.insert(c.composerId);
    }
    if (!wanted.isEmpty()) {
        QHash<qint64, QStringList> found;
        if (gatherNames(db, wanted, found)) {
            std::lock_guard lock(cache.lock);
            if (cache.names.size() > cacheLimit)
                cache.names.clear();
            for (qint64 id : std::as_const(wanted))
                cache.names.insert(id, chooseLatinName(found.value(id)));
        }
    }
    // Composers with no cached entry, or an empty one, keep the name they had. After a failed read
    // nothing changes.
    std::lock_guard lock(cache.lock);
    for (Composition &c : compositions) {
        if (c.composerId <= 0 || isLatinScript(c.composer))
            continue;
        const QString latin = cache.names.value(c.composerId);
        if (!latin.isEmpty())
            c.composer = latin;
    }
}

} // namespace quenlet::mb
