/*
 * Splits an album's artist credit into separate known artists and stores them in the album_artist
 * table. splitPart divides on " & " and "/" only when every part is a known solo artist. split
 * handles semicolon lists and featuring markers, and drops special-purpose names and repeated
 * keys. rebuild reads candidate albums and answers the "known" and "key" questions from the albums
 * table through caches. It rewrites album_artist in one transaction, and only when the wanted rows
 * differ from the stored ones.
 */
#include "librarian/artistcredits.h"

#include "library/db.h"
#include "text/artistwords.h"
#include "text/fold.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::artists {

namespace {

// A bare "feat" counts only in lower case and before white space; the other forms in any case.
const QRegularExpression &featuring()
{
    // A marker may start only at the text's start or after white space or an opening bracket. The
    // trailing \s*(?=\S) takes in the gap, so in "A feat. B" the match is "feat. " and the next
    // name follows it.
    static const QRegularExpression re(
        u"(?:^|(?<=[\\s(\\[]))(?:feat\\.|(?-i:feat)(?=\\s)|ft\\.|featuring(?=\\s))\\s*(?=\\S)"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString keyWith(const KeyOf &keyOf, const QString &name)
{
    return keyOf ? keyOf(name) : artistKey(name);
}

bool special(const QString &name)
{
    return names::isSpecialPurposeArtist(name);
}

} // namespace

QString cleanName(const QString &text)
{
    QString s = text.trimmed();
    // Trailing openers and dashes go first, then trailing closers. For example, "Abc -(" becomes
    // "Abc", and "Abc )]" becomes "Abc".
    while (!s.isEmpty() && (s.endsWith(u'(') || s.endsWith(u'[') || s.endsWith(u'-'))) {
        s.chop(1);
        s = s.trimmed();
    }
    while (!s.isEmpty() && (s.endsWith(u')') || s.endsWith(u']'))) {
        s.chop(1);
        s = s.trimmed();
    }
    return s;
}

QList<Piece> splitPart(const QString &text, const KnownKey &known, const KeyOf &keyOf)
{
    // " & " needs blanks on both sides but "/" does not, so "Simon&Garfunkel" stays one part while
    // "A/B" splits.
    static const QRegularExpression joins(u"\\s+&\\s+|\\s*/\\s*"_s);
    const QString cleaned = cleanName(text);
    if (cleaned.isEmpty())
        return {};
    const Piece whole{cleaned, keyWith(keyOf, cleaned)};
    const QStringList parts = cleaned.split(joins);
    // No join found: the cleaned credit is a single piece.
    if (parts.size() < 2)
        return {whole};
    QList<Piece> pieces;
    QSet<QString> seen;
    for (const QString &raw : parts) {
        const QString part = raw.trimmed();
        // A part with a comma or " and " keeps the credit whole, and so do an empty key, a
        // repeated key, or a part not known as a solo artist. With no known callback, nothing
        // splits.
        if (part.isEmpty() || part.contains(u',') || part.contains(u" and "_s, Qt::CaseInsensitive))
            return {whole};
        const QString key = keyWith(keyOf, part);
        if (key.isEmpty() || seen.contains(key) || !known || !known(key))
            return {whole};
        seen.insert(key);
        pieces.append({part, key});
    }
    return pieces;
}

QList<Piece> split(const QString &credit, const KnownKey &known, const KeyOf &keyOf, const Piece &lead)
{
    // Semicolon list: the text before the first ';' is the lead, and the rest is split on commas,
    // semicolons, slashes, " & " and featuring markers.
    const qsizetype semicolon = credit.indexOf(u';');
    if (semicolon >= 0) {
        const QString first = credit.left(semicolon).trimmed();
        if (first.isEmpty())
            return {};
        Piece l = lead;
        // A lead passed in wins over the first name; only when its key is empty is the first name
        // used.
        if (l.key.isEmpty())
            l = {first, keyWith(keyOf, first)};
        // A special-purpose lead or first name voids the whole split.
        if (l.key.isEmpty() || special(l.name) || special(first))
            return {};
        static const QRegularExpression separators(u"\\s*[,;/]\\s*|\\s+&\\s+"_s);
        QString rest = credit.mid(semicolon + 1);
        // Markers become commas so they split like any separator. For example, rest " B feat. C"
        // becomes " B ,C", which gives the parts "B" and "C".
        rest.replace(featuring(), u","_s);
        QList<Piece> out{l};
        QSet<QString> seen{l.key};
        for (const QString &raw : rest.split(separators)) {
            const QString part = cleanName(raw);
            if (part.isEmpty() || special(part))
                continue;
            const QString key = keyWith(keyOf, part);
            if (key.isEmpty() || seen.contains(key))
                continue;
            // Unlike splitPart, an unknown name here is just skipped and does not keep the credit
            // whole.
            if (known && known(key)) {
                seen.insert(key);
                out.append({part, key});
            }
        }
        // Fewer than two pieces means nothing was split, so the result is empty.
        return out.size() < 2 ? QList<Piece>() : out;
    }

    const QRegularExpressionMatch m = featuring().match(credit);
    // Without a semicolon, the text before the first featuring marker and the text after it are
    // each split by splitPart.
    QList<Piece> pieces = splitPart(m.hasMatch() ? credit.left(m.capturedStart()) : credit, known, keyOf);
    // A lead that was passed in replaces the main part only when that part stayed one piece.
    if (pieces.size() == 1 && !lead.key.isEmpty())
        pieces[0] = lead;
    if (m.hasMatch())
        pieces += splitPart(credit.mid(m.capturedEnd()), known, keyOf);
    QList<Piece> out;
    QSet<QString> kept;
    for (const Piece &p : std::as_const(pieces)) {
        // Drops empty keys, special-purpose names and repeated keys; the first piece with a key is
        // the one kept.
        if (p.key.isEmpty() || special(p.name) || kept.contains(p.key))
            continue;
        kept.insert(p.key);
        out.append(p);
    }
    return out.size() < 2 ? QList<Piece>() : out;
}

bool rebuild(const QSqlDatabase &db, bool *changed, int *count)
{
    bool changedLocal = false;
    int countLocal = 0;
    // Null out-pointers are pointed at locals so the code below can always write through them.
    if (!changed)
        changed = &changedLocal;
    if (!count)
        count = &countLocal;
    *changed = false;
    *count = 0;

    struct Shared
    {
        QString dir, credit, shelf, key;
    };
    QList<Shared> albums;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // A coarse pre-filter: only credits containing " & ", "/", "feat", "ft." or ";" are read,
        // and split makes the final decision.
        if (!db::run(q,
                     u"SELECT dir, coalesce(artist,''), coalesce(shelf_artist,''), coalesce(artist_search,'') FROM albums "
                     "WHERE artist LIKE '% & %' OR artist LIKE '%/%' OR artist LIKE '%feat%' OR artist LIKE '%ft.%' "
                     "OR artist LIKE '%;%'"_s,
                     {}, "album_artist: read"))
            return false;
        while (q.next())
            albums.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
    }

    QHash<QString, bool> knownCache;
    QSqlQuery knownQ(db), keyQ(db);
    knownQ.setForwardOnly(true);
    keyQ.setForwardOnly(true);
    // If a prepare fails, known answers false and keys come from artistKey alone.
    const bool knownReady = knownQ.prepare(u"SELECT artist FROM albums WHERE artist_search=? LIMIT 200"_s);
    const bool keyReady = keyQ.prepare(u"SELECT artist_search FROM albums WHERE artist=? AND artist_search<>'' LIMIT 1"_s);
    // A key is known when at least one of up to 200 albums under it credits the artist alone, with
    // no " & ", "/" or featuring marker. Each answer is cached per key, false answers included.
    const KnownKey known = [&](const QString &key) {
        if (const auto it = knownCache.constFind(key); it != knownCache.cend())
            return it.value();
        bool alone = false;
        if (knownReady) {
            knownQ.addBindValue(key);
            if (knownQ.exec()) {
                while (!alone && knownQ.next()) {
                    const QString credit = knownQ.value(0).toString();
                    alone = !credit.contains(u" & "_s) && !credit.contains(u'/') && !credit.contains(featuring());
                }
            }
            // finish closes the result set before the same prepared query is bound and run again.
            knownQ.finish();
        }
        knownCache.insert(key, alone);
        return alone;
    };
    QHash<QString, QString> keyCache;
    // A name's key is the stored artist_search of an album credited exactly with that name, and
    // artistKey otherwise; the result is cached per name.
    const KeyOf keyOf = [&](const QString &name) {
        if (const auto it = keyCache.constFind(name); it != keyCache.cend())
            return it.value();
        QString key;
        if (keyReady) {
            keyQ.addBindValue(name);
            if (keyQ.exec() && keyQ.next())
                key = keyQ.value(0).toString();
            keyQ.finish();
        }
        if (key.isEmpty())
            key = artistKey(name);
        keyCache.insert(name, key);
        return key;
    };

    // Dir, key and name are joined with character 0x1f into one set entry, so whole rows compare
    // as strings; the entry is split on the same character before insert.
    const QChar unit(0x1f);
    QSet<QString> wanted;
    for (const Shared &a : std::as_const(albums)) {
        Piece lead;
        // The lead comes from the shelf artist when set, else from the text before ';' with the
        // stored key; otherwise split derives it itself.
        if (!a.shelf.isEmpty())
            lead = {a.shelf, a.key};
        else if (a.credit.contains(u';') && !a.key.isEmpty())
            lead = {a.credit.left(a.credit.indexOf(u';')).trimmed(), a.key};
        const QList<Piece> pieces = split(a.credit, known, keyOf, lead);
        if (pieces.isEmpty())
            continue;
        // count is the number of albums whose credit split, not the number of rows written.
        ++*count;
        for (const Piece &p : pieces)
            wanted.insert(a.dir + unit + p.key + unit + p.name);
    }

    QSet<QString> current;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q, u"SELECT dir, akey, name FROM album_artist"_s, {}, "album_artist: current"))
            return false;
        while (q.next())
            current.insert(q.value(0).toString() + unit + q.value(1).toString() + unit + q.value(2).toString());
    }
    // When the stored rows already match, nothing is written and changed stays false.
    if (current == wanted)
        return true;

    // BEGIN IMMEDIATE opens the write transaction up front, so the clear and the refill land
    // together; any later failure rolls back and leaves the old rows in place.
    if (!::execOn(db, "BEGIN IMMEDIATE", "album_artist"))
        return false;
    const auto fail = [&db] {
        ::execOn(db, "ROLLBACK", "album_artist");
        return false;
    };
    if (!::execOn(db, "DELETE FROM album_artist", "album_artist: clear"))
        return fail();
    {
        QSqlQuery ins(db);
        // INSERT OR IGNORE skips rows that break a table constraint instead of failing the
        // rebuild.
        if (!ins.prepare(u"INSERT OR IGNORE INTO album_artist(dir, akey, name) VALUES(?,?,?)"_s)) {
            qWarning().noquote() << u"[db] %1 failed: %2"_s.arg(u"album_artist: insert"_s, ins.lastError().text());
            return fail();
        }
        for (const QString &row : std::as_const(wanted)) {
            const QStringList parts = row.split(unit);
            ins.bindValue(0, parts.value(0));
            ins.bindValue(1, parts.value(1));
            ins.bindValue(2, parts.value(2));
            if (!ins.exec()) {
                qWarning().noquote() << u"[db] %1 failed: %2"_s.arg(u"album_artist: insert"_s, ins.lastError().text());
                return fail();
            }
        }
    }
    // A failed COMMIT also rolls back; changed is set only after the commit succeeds.
    if (!::execOn(db, "COMMIT", "album_artist"))
        return fail();
    *changed = true;
    return true;
}

} // namespace quenlet::artists
