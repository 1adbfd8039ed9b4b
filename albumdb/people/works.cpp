// Composers and works: the composer index, composers named in a text, the composition of each track of
// a release, compositions with their parent works, and the work of a composer a title points to.
// Statements here are prepared plainly: a failure answers empty without a warning.

#include "albumdb/foldsim.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/people/people.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

namespace quenlet::mb {

namespace {

// The per-matcher works cache is emptied whole once it holds this many composers.
constexpr int workCacheLimit = 300;

QStringList foldedWords(const QString &text)
{
    return foldName(text).split(u' ', Qt::SkipEmptyParts);
}

// True when the word before position at ends with a credit word, so that ["arr", "liszt"] at 1
// names an arranger, not a composer. The \b keeps "barr" from matching, and position 0 is always
// false.
bool creditedAfter(const QStringList &words, qsizetype at)
{
    static const QRegularExpression guard(
        QStringLiteral("\\b(ed|arr|orch|transcr|after|arranged|edited|orchestrated)$"));
    return at > 0 && guard.match(words.at(at - 1)).hasMatch();
}

int romanValue(const QString &roman)
{
    auto value = [](QChar c) { return c == u'I' ? 1 : c == u'V' ? 5 : 10; };
    int sum = 0;
    for (qsizetype i = 0; i < roman.size(); ++i) {
        const int v = value(roman.at(i));
        if (i + 1 < roman.size() && v < value(roman.at(i + 1)))
            sum -= v;
        else
            sum += v;
    }
    return sum;
}

} // namespace

QSet<QString> catalogueNumbers(const QString &folded)
{
    // A known prefix, an optional dot, optional blanks, then digits with an optional letter.
    // "bwv1007" gives "bwv 1007", and "kv 331" becomes "k 331" so it equals "k. 331".
    static const QRegularExpression pattern(
        QStringLiteral("\\b(bwv|hwv|rv|kv|k|op|hob|d|wq|sz|l|fs|wwv|twv|s|m|z|bb)\\.?\\s*(\\d+[a-z]?)"));
    QSet<QString> out;
    for (auto it = pattern.globalMatch(folded); it.hasNext();) {
        const auto m = it.next();
        QString prefix = m.captured(1);
        if (prefix == QLatin1String("kv"))
            prefix = QStringLiteral("k");
        out.insert(prefix + u' ' + m.captured(2));
    }
    return out;
}

QSet<QString> titleWords(const QString &folded)
{
    // Runs of lowercase Latin, Greek or Cyrillic letters, so the input is expected folded. Only
    // words longer than two characters that are not in the common set are kept. For example,
    // "sonata in b flat major" gives {sonata, flat}.
    static const QRegularExpression pattern(QStringLiteral("[a-z\\x{0370}-\\x{03ff}\\x{0400}-\\x{04ff}]+"));
    static const QSet<QString> common = [] {
        QSet<QString> set;
        for (const char *w : {"in",  "no", "nr", "num", "number", "op", "major", "minor", "dur", "moll", "and", "the",
                              "for", "of", "de", "la", "le",  "du",     "des", "di",    "del", "et",  "und", "from",
                              "version"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    QSet<QString> out;
    for (auto it = pattern.globalMatch(folded); it.hasNext();) {
        const QString word = it.next().captured(0);
        if (word.size() > 2 && !common.contains(word))
            out.insert(word);
    }
    return out;
}

int movementNumber(const QString &text)
{
    // Either a Roman numeral after the start, a blank, a colon, an underscore or a dash, or one or
    // two digits after a colon or an underscore; each must be followed by a period, whitespace and
    // a letter. "Suite: II. Allemande" gives 2.
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|[\\s:_\\-\u2013])([IVX]{1,6})\\.\\s+\\p{L}|[:_]\\s*(\\d{1,2})\\.\\s+\\p{L}"));
    int answer = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const int value = m.hasCaptured(1) && !m.captured(1).isEmpty() ? romanValue(m.captured(1))
                                                                       : m.captured(2).toInt();
        // Values outside 1 to 40 are ignored, and the last match in range wins.
        if (value >= 1 && value <= 40)
            answer = value;
    }
    return answer;
}

const ComposerIndex &Matcher::composerIndex()
{
    // A closed matcher answers this shared empty index.
    static const ComposerIndex none;
    if (!m_d->open)
        return none;
    if (!m_d->composers)
        m_d->composers = std::make_unique<ComposerCache>();
    ComposerCache &cache = *m_d->composers;
    if (cache.built)
        return cache.index;
    // built is set before any query, so a failure leaves a partial or empty index that is never
    // rebuilt.
    cache.built = true;
    ComposerIndex &index = cache.index;
    const QSqlDatabase db = m_d->database();

    QList<QPair<qint64, int>> prolific;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Composers are artists with at least 15 role-1 composition rows; "not indexed" forces a
        // plain scan.
        if (!q.prepare(QStringLiteral("select ca.artist, count(*) from composition_artist ca not indexed where "
                                      "ca.role = 1 group by ca.artist having count(*) >= 15")) ||
            !q.exec())
            return index;
        while (q.next())
            prolific.append({q.value(0).toLongLong(), q.value(1).toInt()});
    }
    QSqlQuery artist(db);
    QSqlQuery relations(db);
    const bool artistReady = artist.prepare(QStringLiteral("select name, type from artist where id = ?"));
    const bool relationsReady = relations.prepare(QStringLiteral("select count(*) from rel_artist where artist = ?"));
    if (!artistReady)
        return index;
    QHash<QString, int> surnameCounts;
    for (const auto &[id, count] : std::as_const(prolific)) {
        artist.addBindValue(id);
        // Only artists whose type is exactly 1 are kept; a null type is skipped.
        if (!artist.exec() || !artist.next() || artist.value(1).isNull() || artist.value(1).toInt() != 1) {
            artist.finish();
            continue;
        }
        const QString name = artist.value(0).toString();
        artist.finish();
        // Below 100 works, an artist with more than three relations per work is skipped: 20 works
        // with 61 relations is dropped, while 60 relations is kept. A failed count reads as 0.
        if (count < 100 && relationsReady) {
            relations.addBindValue(id);
            const bool ok = relations.exec() && relations.next();
            const qint64 related = ok ? relations.value(0).toLongLong() : 0;
            relations.finish();
            if (related > 3 * qint64(count))
                continue;
        }
        // The surname is the last folded word, and only names of two or more words get one.
        // bySurname takes surnames of at least four characters from composers with at least 300
        // works. When a surname is shared, the composer with the most works holds it, and on equal
        // counts the first one read keeps it.
        const QStringList words = foldedWords(name);
        if (words.size() >= 2) {
            const QString surname = words.last();
            index.surnames.insert(id, surname);
            if (surname.size() >= 4 && count >= 300) {
                const auto it = surnameCounts.constFind(surname);
                if (it == surnameCounts.constEnd() || count > *it) {
                    index.bySurname.insert(surname, id);
                    surnameCounts.insert(surname, count);
                }
            }
        }
        // Membership in workCounts marks an indexed composer, and the names pass below relies on
        // it.
        index.workCounts.insert(id, count);
    }

    QSqlQuery names(db);
    names.setForwardOnly(true);
    if (!names.prepare(QStringLiteral("select artist, name from artist_name")) || !names.exec())
        return index;
    while (names.next()) {
        const qint64 id = names.value(0).toLongLong();
        if (!index.workCounts.contains(id))
            continue;
        const QString folded = foldName(names.value(1).toString());
        const qsizetype blanks = folded.count(u' ');
        // Only names of two to four words are kept, matching the window lengths findComposer
        // tries.
        if (folded.isEmpty() || blanks < 1 || blanks > 3)
            continue;
        QList<qint64> &bearers = index.names[folded];
        if (!bearers.contains(id))
            bearers.append(id);
    }
    return index;
}

QList<qint64> Matcher::findComposer(const QString &text, bool *sure)
{
    // sure is cleared first, so every early return leaves it false.
    if (sure)
        *sure = false;
    if (!m_d->open)
        return {};
    const ComposerIndex &index = composerIndex();
    const QStringList words = foldedWords(text);
    QHash<qint64, int> strength;
    QList<qint64> order; // the order marked, for the first-kept rule
    auto mark = [&](qint64 id, int value) {
        if (!strength.contains(id))
            order.append(id);
        if (strength.value(id) < value)
            strength.insert(id, value);
    };
    // Every window of two to four words is looked up. A full-name hit gives strength 2 unless a
    // credit word comes just before it.
    for (int length = 2; length <= 4; ++length)
        for (qsizetype at = 0; at + length <= words.size(); ++at) {
            const auto it = index.names.constFind(words.mid(at, length).join(u' '));
            if (it == index.names.constEnd() || creditedAfter(words, at))
                continue;
            for (qint64 id : *it)
                mark(id, 2);
        }
    for (qsizetype at = 0; at < words.size(); ++at) {
        const auto it = index.bySurname.constFind(words.at(at));
        if (it == index.bySurname.constEnd() || creditedAfter(words, at))
            continue;
        // A surname hit gives strength 1, and only to composers not already marked.
        if (!strength.contains(*it))
            mark(*it, 1);
    }
    if (strength.isEmpty())
        return {};
    int top = 0;
    for (int s : std::as_const(strength))
        top = std::max(top, s);
    // sure is true only when the strongest match was a full name.
    if (sure)
        *sure = top == 2;
    // Among the top-strength ids, those sharing a surname (or, without one, their id as text)
    // collapse to the one with more works; equal counts keep the earlier id. Keys keep the order
    // of first marking.
    QHash<QString, qint64> byKey;
    QList<QString> keys;
    for (qint64 id : std::as_const(order)) {
        if (strength.value(id) != top)
            continue;
        const QString key = index.surnames.value(id, QString::number(id));
        const auto it = byKey.constFind(key);
        if (it == byKey.constEnd()) {
            byKey.insert(key, id);
            keys.append(key);
        } else if (index.workCounts.value(id) > index.workCounts.value(*it)) {
            byKey.insert(key, id);
        }
    }
    QList<qint64> out;
    for (const QString &key : std::as_const(keys))
        out.append(byKey.value(key));
    return out;
}

QList<qint64> Matcher::releaseCompositions(const QString &mbid)
{
    if (!m_d->open || mbid.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    if (!q.prepare(QStringLiteral("select t.compositions, t.titles from release r join tracklist t on t.id = r.id "
                                  "where r.gid = ? limit 1")))
        return {};
    q.addBindValue(blobFromUuid(mbid));
    if (!q.exec() || !q.next())
        return {};
    const QByteArray blob = q.value(0).toByteArray();
    // The track count comes from titles split on the unit separator, so an empty title string
    // still counts as one track.
    const qsizetype tracks = q.value(1).toString().split(QChar(0x1f)).size();
    if (blob.isEmpty())
        return {};
    // One entry per track, with 0 where no composition is recorded.
    QList<qint64> out(tracks, 0);
    qsizetype pos = 0;
    // Seven bits per byte, low bits first, and a set high bit means another byte follows. For
    // example, 0x96 0x01 gives 0x16 + (1 << 7) = 150. Reading fails at the end of the blob, or
    // after nine bytes that all continue.
    auto readVarint = [&blob, &pos](quint64 &value) {
        value = 0;
        for (int i = 0; i < 9; ++i) {
            if (pos >= blob.size())
                return false;
            const auto byte = quint8(blob.at(pos++));
            value |= quint64(byte & 0x7f) << (7 * i);
            if (!(byte & 0x80))
                return true;
        }
        return false; // more than nine bytes
    };
    qsizetype track = 0;
    // Each pair is a count of tracks to skip, then the composition id. With 5 tracks, the pairs
    // (1, A) and (2, B) put A on track 1 and B on track 4.
    while (pos < blob.size()) {
        quint64 skip = 0;
        quint64 composition = 0;
        if (!readVarint(skip) || !readVarint(composition))
            return {};
        // The first test keeps the cast from wrapping. Any pair past the last track discards the
        // whole answer, not just the rest.
        if (skip >= quint64(tracks) || track + qsizetype(skip) >= tracks)
            return {};
        track += qsizetype(skip);
        out[track] = qint64(composition);
        ++track;
    }
    return out;
}

QHash<qint64, Composition> Matcher::compositionWithParents(const QList<qint64> &ids)
{
    QHash<qint64, Composition> answer;
    if (!m_d->open)
        return answer;
    const QSqlDatabase db = m_d->database();
    QSqlQuery row(db);
    QSqlQuery parents(db);
    QSqlQuery composer(db);
    // canon falls back to the composition's own id.
    if (!row.prepare(QStringLiteral("select title, coalesce(type,0), coalesce(catno,''), coalesce(canon, id) from "
                                    "composition where id = ?")))
        return answer;
    // Parents come in id order, and each carries its ordinal, title, canon and its count of child
    // parts.
    const bool parentsReady = parents.prepare(QStringLiteral(
        "select p.parent, coalesce(p.ordinal,0), x.title, coalesce(x.canon, x.id), (select count(*) from "
        "composition_parent y where y.parent = p.parent) from composition_parent p join composition x on x.id = "
        "p.parent where p.composition = ? order by p.parent"));
    const bool composerReady = composer.prepare(
        QStringLiteral("select ar.name, ar.id from composition_artist ca join artist ar on ar.id = ca.artist where "
                       "ca.composition = ? and ca.role in (1, 2) order by ca.role, ca.artist limit 1"));
    // Role 1 is preferred over role 2, then the lowest artist id. The answer is whether a
    // non-empty composer name was set.
    auto composerOf = [&composer](qint64 id, Composition &c) {
        composer.addBindValue(id);
        if (composer.exec() && composer.next()) {
            c.composer = composer.value(0).toString();
            c.composerId = composer.value(1).toLongLong();
        }
        composer.finish();
        return !c.composer.isEmpty();
    };
    for (qint64 id : ids) {
        // Ids below 1 and repeats are skipped, and ids without a row are left out of the answer.
        if (id < 1 || answer.contains(id))
            continue;
        row.addBindValue(id);
        if (!row.exec() || !row.next()) {
            row.finish();
            continue;
        }
        Composition c;
        c.id = id;
        c.title = row.value(0).toString();
        c.type = row.value(1).toInt();
        c.catno = row.value(2).toString();
        c.canon = row.value(3).toLongLong();
        row.finish();
        if (parentsReady) {
            parents.addBindValue(id);
            if (parents.exec())
                while (parents.next()) {
                    ParentWork p;
                    p.id = parents.value(0).toLongLong();
                    p.ordinal = parents.value(1).toInt();
                    p.title = parents.value(2).toString();
                    p.canon = parents.value(3).toLongLong();
                    p.parts = parents.value(4).toInt();
                    c.parents.append(p);
                }
            parents.finish();
        }
        // Without a composer of its own, the parents are tried in order and the first one with a
        // composer wins. composerId is reset because a row with an empty name may have set it.
        if (composerReady && !composerOf(id, c)) {
            c.composerId = 0;
            for (const ParentWork &p : std::as_const(c.parents))
                if (composerOf(p.id, c))
                    break;
        }
        answer.insert(id, c);
    }
    // Non-Latin composer names are swapped for the Latin forms that latiniseNames finds, where one
    // exists.
    latiniseNames(answer);
    return answer;
}

qint64 Matcher::bestComposerWork(qint64 composerId, const QString &title, const QString &movementText)
{
    if (!m_d->open || composerId < 1)
        return 0;
    // Called so that m_d->composers exists; the open check above ensures it does.
    composerIndex();
    QHash<qint64, QList<ComposerWork>> &cache = m_d->composers->index.worksByComposer;
    if (!cache.contains(composerId)) {
        if (cache.size() >= workCacheLimit)
            cache.clear();
        QList<ComposerWork> works;
        QSqlQuery q(m_d->database());
        if (q.prepare(QStringLiteral("select c.id, c.title, coalesce(c.catno, '') from composition_artist ca join "
                                     "composition c on c.id = ca.composition where ca.artist = ? and ca.role in (1, "
                                     "2)"))) {
            q.addBindValue(composerId);
            if (q.exec())
                while (q.next()) {
                    ComposerWork w;
                    w.id = q.value(0).toLongLong();
                    const QString stored = q.value(1).toString();
                    const QString folded = foldName(stored);
                    // Catalogue numbers are read from the title and the catno column together.
                    w.catalogueNumbers = catalogueNumbers(foldName(stored + u' ' + q.value(2).toString()));
                    w.titleWords = titleWords(folded);
                    w.movement = movementNumber(stored);
                    works.append(w);
                }
        }
        // An empty list is cached too, even after a failed query, so that composer is not queried
        // again.
        cache.insert(composerId, works);
    }
    const QList<ComposerWork> &works = cache[composerId];
    const QString folded = foldName(title);
    const QSet<QString> numbers = catalogueNumbers(folded);
    const QSet<QString> words = titleWords(folded);
    const int movement = movementNumber(movementText.isEmpty() ? title : movementText);
    qint64 best = 0;
    double bestScore = 0;
    for (const ComposerWork &w : works) {
        double score = 0;
        // Any catalogue match scores 10 plus the shared title words, which beats every share-only
        // score.
        if (!numbers.isEmpty() && !w.catalogueNumbers.isEmpty() && numbers.intersects(w.catalogueNumbers)) {
            score = 10 + double(QSet<QString>(words).intersect(w.titleWords).size());
        } else if (!w.titleWords.isEmpty()) {
            // Otherwise at least two shared words must cover 60% of the work's words: 2 of 3
            // scores 0.67, while 2 of 4 is skipped. A work with no words and no catalogue match
            // stays at 0.
            const int shared = int(QSet<QString>(words).intersect(w.titleWords).size());
            const double share = double(shared) / double(w.titleWords.size());
            if (shared < 2 || share < 0.6)
                continue;
            score = share;
        }
        // The movement bonus or penalty applies only when both numbers are known and the score is
        // already positive; 0.6 − 0.5 still leaves 0.1.
        if (score > 0 && movement > 0 && w.movement > 0)
            score += movement == w.movement ? 0.5 : -0.5;
        // Strictly greater, so ties keep the earlier work, and 0 is answered when nothing scores.
        if (score > bestScore) {
            bestScore = score;
            best = w.id;
        }
    }
    return best;
}

} // namespace quenlet::mb
