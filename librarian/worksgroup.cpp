// What both works steps do once a record's tracks are tied to compositions: the composer spellings
// the library already uses, and the grouping of tracks under the works the record holds.

#include "librarian/worksteps.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "library/peoplework.h"
#include "text/fold.h"

#include <QSqlQuery>

namespace quenlet {

// Gives each track its composition's canon, its composer key and a group id, and builds one
// AlbumWork per group in order of first appearance. Tracks whose composition is missing from
// compositions are removed from tracks. The first pass counts how many of the record's tracks each
// parent work covers, and the second pass uses those counts to choose each track's group.
void groupTrackWorks(const QHash<qint64, mb::Composition> &compositions, const QSet<qint64> *related,
                     const QString &albumArtistKey, QList<TrackWork> &tracks, QList<AlbumWork> &works)
{
    QHash<qint64, int> parentCounts;
    for (const TrackWork &t : std::as_const(tracks)) {
        const auto it = compositions.constFind(t.composition);
        if (it == compositions.constEnd())
            continue;
        for (const mb::ParentWork &p : it->parents)
            ++parentCounts[p.id];
    }

    QHash<qint64, qsizetype> workAt;
    QList<TrackWork> kept;
    kept.reserve(tracks.size());
    for (TrackWork t : std::as_const(tracks)) {
        const auto it = compositions.constFind(t.composition);
        if (it == compositions.constEnd())
            continue;
        const mb::Composition &c = *it;
        t.canon = c.canon;
        t.composer = c.composer.isEmpty() ? QString() : artistKey(c.composer);

        // The parent more of this record's tracks share; then the smaller work; then the lower id.
        const mb::ParentWork *group = nullptr;
        for (const mb::ParentWork &p : c.parents) {
            if (!group) {
                group = &p;
                continue;
            }
            const int mine = parentCounts.value(p.id);
            const int best = parentCounts.value(group->id);
            // For example, a parent shared by 4 of the record's tracks beats one shared by 1, even
            // if the latter has fewer parts.
            if (mine > best || (mine == best && (p.parts < group->parts || (p.parts == group->parts && p.id < group->id))))
                group = &p;
        }
        // A track with no parent is its own group, under its composition id.
        t.grp = group ? group->id : c.id;

        const auto at = workAt.constFind(t.grp);
        if (at != workAt.constEnd()) {
            // Later tracks of a group only move lastIdx, so firstIdx stays at the first track. The
            // tracks of a group need not be contiguous.
            AlbumWork &w = works[*at];
            ++w.partsHere;
            w.lastIdx = t.idx;
        } else {
            AlbumWork w;
            w.composition = t.grp;
            w.canon = group ? group->canon : c.canon;
            w.title = group ? group->title : c.title;
            w.catno = c.catno;
            w.composer = t.composer;
            w.composerName = c.composer;
            w.partsAll = group && group->parts > 1 ? group->parts : 1;
            w.partsHere = 1;
            w.firstIdx = w.lastIdx = t.idx;
            // A work is classical when its group has several parts, its type is in
            // classicalWorkTypes or it has a catalogue number. Only non-classical works are tested
            // for own: a composer related to the release (related may be null) or equal to the
            // album artist key.
            if ((group && group->parts > 1) || classicalWorkTypes.contains(c.type) || !c.catno.isEmpty()) {
                w.classical = true;
            } else {
                w.own = (c.composerId > 0 && related && related->contains(c.composerId))
                        || (!t.composer.isEmpty() && t.composer == albumArtistKey);
            }
            workAt.insert(t.grp, works.size());
            works.append(w);
        }
        kept.append(t);
    }
    tracks = kept;
}

namespace librarian {

namespace {

// The script of the text's first letter; Script_Unknown when it has none.
QChar::Script firstLetterScript(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isLetter(c))
            return QChar::script(c);
    }
    return QChar::Script_Unknown;
}

bool allCapitals(const QString &text)
{
    // True when uppercasing changes nothing and lowercasing does: "ABBA" qualifies, while "Abba"
    // and "123" do not, since "123" has no cased letter.
    return text.toUpper() == text && text.toLower() != text;
}

// The first is the better spelling of two with equal counts.
bool betterSpelling(const QString &a, const QString &b)
{
    // Mixed case beats all capitals. Otherwise, case-sensitive code-unit order decides.
    const bool capsA = allCapitals(a);
    const bool capsB = allCapitals(b);
    if (capsA != capsB)
        return !capsA;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

// For composers whose spelling matches no album's artist_search, replaces the composer name in
// every composition with the variant from matcher.namesOfArtists that the library uses on the most
// albums. Counts are cached by key, so each key is queried once. If prepare fails, nothing
// changes.
void countComposerAlbums(QHash<qint64, mb::Composition> &compositions, const QSqlDatabase &db, mb::Matcher &matcher)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT count(*) FROM albums WHERE artist_search=?")))
        return;
    QHash<QString, int> counted;
    auto albumsOf = [&](const QString &key) {
        if (key.isEmpty())
            return 0;
        const auto it = counted.constFind(key);
        if (it != counted.constEnd())
            return *it;
        q.addBindValue(key);
        const int n = q.exec() && q.next() ? q.value(0).toInt() : 0;
        q.finish();
        counted.insert(key, n);
        return n;
    };

    QHash<qint64, QString> unknown;
    QSet<qint64> seen;
    for (const mb::Composition &c : std::as_const(compositions)) {
        // Each composer id is checked once, with the name from the first composition seen for it.
        if (c.composerId <= 0 || c.composer.isEmpty() || seen.contains(c.composerId))
            continue;
        seen.insert(c.composerId);
        if (albumsOf(artistKey(c.composer)) == 0)
            unknown.insert(c.composerId, c.composer);
    }
    if (unknown.isEmpty())
        return;

    const QHash<qint64, QStringList> variants = matcher.namesOfArtists(QSet<qint64>(unknown.keyBegin(), unknown.keyEnd()));
    QHash<qint64, QString> chosen;
    for (auto it = unknown.cbegin(); it != unknown.cend(); ++it) {
        const QChar::Script current = firstLetterScript(it.value());
        QString best;
        int bestCount = 0;
        for (const QString &raw : variants.value(it.key())) {
            const QString name = raw.simplified();
            // Variants whose first letter is in the same script as the current name are skipped,
            // so only a spelling in another script can replace it. Names that look like several
            // artists are skipped too.
            if (name.isEmpty() || looksLikeSeveralArtists(name) || firstLetterScript(name) == current)
                continue;
            const int n = albumsOf(artistKey(name));
            if (n <= 0)
                continue;
            // The variant with the most albums wins, and ties go to betterSpelling. With no
            // variant on any album, the name is left unchanged.
            if (n > bestCount || (n == bestCount && betterSpelling(name, best))) {
                best = name;
                bestCount = n;
            }
        }
        if (bestCount > 0)
            chosen.insert(it.key(), best);
    }
    for (mb::Composition &c : compositions) {
        const auto it = chosen.constFind(c.composerId);
        if (it != chosen.constEnd())
            c.composer = *it;
    }
}

} // namespace librarian
} // namespace quenlet
