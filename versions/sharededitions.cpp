/*
 * Moves the discs of one set onto a single edition when they were identified as different ones; a
 * set is the sibling folders under one parent with the same work id and media count.
 * sharedEditions groups the given folders by parent and work id and reads each group's placed
 * members. It asks sharedEdition for the first edition, most carried first, on which every member
 * fits as exactly its own disc, then moves the other members to it in one transaction per group.
 * sharedEditionsSweep runs this once over every placed part while a meta key asks for it. The
 * names-flip callback lives in a mutex-guarded static, so any thread can install or read it.
 */
#include "versions/sharededitions.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/locations/locationkeys.h"
#include "versions/parts.h"
#include "versions/tracklists.h"
#include "versions/versionchoices.h"

#include <QDebug>
#include <QSet>
#include <QSqlQuery>

#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

// Guards installedFlip(); namesFlip() returns a copy, so the callback runs without the lock held.
std::mutex flipLock;

NamesFlip &installedFlip()
{
    static NamesFlip flip;
    return flip;
}

// One placed sibling. partFirst is the medium it sits on, chosen is whether a listener version row
// with a chosen mbid exists for the folder, and derived is its derived_from stamp.
struct Member
{
    QString dir;
    QString mbid;
    int partFirst = 0;
    QString tracklist;
    QString title;
    bool chosen = false;
    QString mbArtist;
    QString derived;
};

// The edition every member fits as exactly the disc it is: "" when none, "!" when a lookup failed.
QString sharedEdition(mb::Matcher &matcher, const QList<Member> &group, int partOf)
{
    // The candidate editions are the members' own mbids, tried most carried first; stable_sort
    // keeps first-seen order on ties. Example: members on A, B, A try A (2) before B (1).
    QStringList order;
    QHash<QString, int> carried;
    for (const Member &m : group) {
        if (!carried.contains(m.mbid))
            order.append(m.mbid);
        ++carried[m.mbid];
    }
    std::stable_sort(order.begin(), order.end(),
                     [&carried](const QString &a, const QString &b) { return carried.value(a) > carried.value(b); });
    for (const QString &mbid : std::as_const(order)) {
        const int failures = mb::lookupFailureCount();
        const mb::TrackList list = matcher.trackList(mbid);
        if (mb::lookupFailureCount() != failures)
            return u"!"_s;
        // Only an edition with exactly partOf media can hold every disc as it is.
        if (list.titles.isEmpty() || list.discEnds.size() != partOf)
            continue;
        const QStringList formats = matcher.editionFacts(mbid).formats;
        if (mb::lookupFailureCount() != failures)
            return u"!"_s;
        bool fitsAll = true;
        for (const Member &m : group) {
            const PartFit fit = fitRecord(tracklistSeconds(m.tracklist), list.lengths, list.discEnds, formats,
                                          discNumberNamed(m.dir, m.title));
            // Every member must come out as a plain length-based part on its current medium;
            // part-by-name, a tie or another medium rejects the edition.
            if (fit.why != u"part"_s || fit.first != m.partFirst || fit.last != m.partFirst) {
                fitsAll = false;
                break;
            }
        }
        if (fitsAll)
            return mbid;
    }
    return {};
}

} // namespace

void setNamesFlip(NamesFlip flip)
{
    std::lock_guard lock(flipLock);
    installedFlip() = std::move(flip);
}

NamesFlip namesFlip()
{
    std::lock_guard lock(flipLock);
    return installedFlip();
}

int sharedEditions(const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs,
                   const QString &coversPrefix, const NamesFlip &flip)
{
    if (dirs.isEmpty() || !matcher.isOpen())
        return 0;
    int moves = 0;
    QSet<QString> handled;
    for (const QString &dir : dirs) {
        QString workId;
        int partOf = 0;
        {
            QSqlQuery self(db);
            self.setForwardOnly(true);
            // A folder starts a group only when its placement is current and hard, on a set of
            // more than one medium.
            if (!db::run(self,
                         u"SELECT coalesce(work_id,''), part_of FROM enrich_album WHERE dir=? AND mb_status='MB_OK' "
                         u"AND derived_from IS NOT NULL AND part_from IS derived_from AND part_first > 0 "
                         u"AND part_of > 1"_s,
                         {dir}, "shared editions: self"))
                return -1;
            if (!self.next())
                continue;
            workId = self.value(0).toString();
            partOf = self.value(1).toInt();
        }
        const QString parent = libint::parentOf(dir);
        // Each parent and work id pair is handled once, even when several of its discs are in
        // dirs.
        if (parent.isEmpty() || workId.isEmpty())
            continue;
        const QString groupKey = parent + u'|' + workId;
        if (handled.contains(groupKey))
            continue;
        handled.insert(groupKey);

        QList<Member> group;
        {
            QSqlQuery siblings(db);
            siblings.setForwardOnly(true);
            // The range parent/ up to parent0 holds every path under parent/, because '0' follows
            // '/' in ASCII. Requiring no further '/' after the prefix keeps only direct children;
            // substr is 1-based, so size + 2 is the first character past the slash. Members must
            // share the work id and part_of; at most 200 are read, by medium, then path.
            if (!db::run(siblings,
                         u"SELECT e.dir, coalesce(e.mbid,''), e.part_first, coalesce(a.tracklist,''), "
                         u"coalesce(a.title,''), EXISTS(SELECT 1 FROM listener_version l WHERE l.dir=e.dir AND "
                         u"l.chosen_mbid IS NOT NULL), coalesce(e.mb_artist,''), coalesce(e.derived_from,'') "
                         u"FROM enrich_album e LEFT JOIN albums a ON a.dir=e.dir "
                         u"WHERE e.dir >= ? AND e.dir < ? AND instr(substr(e.dir, ?), '/')=0 AND e.work_id=? "
                         u"AND e.part_of=? AND e.mb_status='MB_OK' AND e.derived_from IS NOT NULL "
                         u"AND e.part_from IS e.derived_from AND e.part_first > 0 "
                         u"ORDER BY e.part_first, e.dir LIMIT 200"_s,
                         {QString(parent + u'/'), QString(parent + u'0'), int(parent.size()) + 2, workId, partOf},
                         "shared editions: siblings"))
                return -1;
            while (siblings.next())
                group.append({siblings.value(0).toString(), siblings.value(1).toString(), siblings.value(2).toInt(),
                              siblings.value(3).toString(), siblings.value(4).toString(), siblings.value(5).toBool(),
                              siblings.value(6).toString(), siblings.value(7).toString()});
        }
        if (group.size() < 2)
            continue;
        QSet<QString> mbids;
        bool listenerChose = false;
        for (const Member &m : std::as_const(group)) {
            mbids.insert(m.mbid);
            listenerChose = listenerChose || m.chosen;
        }
        // Nothing is done when the group already shares one edition, and a listener's choice for
        // any member leaves the whole group alone.
        if (mbids.size() < 2 || listenerChose)
            continue;

        const QString chosen = sharedEdition(matcher, group, partOf);
        if (chosen == u"!"_s)
            return -1;
        if (chosen.isEmpty())
            continue;
        // chosen is always one of the members' mbids, so a keeper is always found.
        const Member *keeper = nullptr;
        for (const Member &m : std::as_const(group)) {
            if (m.mbid == chosen) {
                keeper = &m;
                break;
            }
        }

        DbTransaction transaction(db, "shared edition");
        if (!transaction.begin())
            return -1;
        // A failure inside the group returns before the commit; groups committed earlier stay
        // written.
        for (const Member &m : std::as_const(group)) {
            if (m.mbid == chosen)
                continue;
            // The disc's own names come back before its identity is forgotten with the old release's
            // suggestions, or it would be left showing them with nothing to switch back to.
            if (flip && flip(db, m.dir) < 0)
                return -1;
            if (!setIdentity(db, m.dir, chosen, u"MB_OK"_s, 1.0, u"the same edition as the other CDs of this album"_s,
                             coversPrefix))
                return -1;
            // The moved disc takes the keeper's family: its work id, its artist (NULL when empty)
            // and its derived_from with the part before the first bar replaced by chosen. Example:
            // keeper 'K|x' gives 'chosen|x'. The new stamp no longer equals part_from, so the
            // parts step places the disc again.
            const qsizetype bar = keeper->derived.indexOf(u'|');
            if (bar >= 0) {
                QSqlQuery keep(db);
                if (!db::run(keep,
                             u"UPDATE enrich_album SET work_id=?, mb_artist=?, derived_from=? WHERE dir=?"_s,
                             {workId,
                              keeper->mbArtist.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                         : QVariant(keeper->mbArtist),
                              QVariant(chosen + keeper->derived.mid(bar)), m.dir},
                             "shared edition: keep the family"))
                    return -1;
            }
            ++moves;
            qInfo().noquote() << u"[librarian] ίδια έκδοση με τα άλλα CD: %1 → %2"_s.arg(m.dir, chosen);
        }
        if (!transaction.commit())
            return -1;
    }
    return moves;
}

int sharedEditionsSweep(const QSqlDatabase &db, mb::Matcher &matcher, const QString &coversPrefix,
                        const NamesFlip &flip)
{
    // The sweep runs only while the meta key is present. A failure returns before the key is
    // deleted, so the sweep is tried again later.
    if (!hasMetaKey(db, u"sharedEditionsOwed"_s))
        return 0;
    QStringList dirs;
    {
        QSqlQuery all(db);
        all.setForwardOnly(true);
        if (!db::run(all,
                     u"SELECT dir FROM enrich_album WHERE mb_status='MB_OK' AND derived_from IS NOT NULL "
                     u"AND part_from IS derived_from AND part_first > 0 AND part_of > 1 ORDER BY dir"_s,
                     {}, "shared editions: all"))
            return -1;
        while (all.next())
            dirs.append(all.value(0).toString());
    }
    const int moves = sharedEditions(db, matcher, dirs, coversPrefix, flip);
    if (moves < 0)
        return -1;
    if (!execOn(db, u"DELETE FROM meta WHERE key='sharedEditionsOwed'", "shared editions: done"))
        return -1;
    // The log counts moved discs against every placed part that was looked at.
    qInfo().noquote() << u"[librarian] ίδια έκδοση για τα CD κάθε δίσκου: %1 CD άλλαξαν (%2 κοιτάχτηκαν)"_s.arg(moves).arg(
        dirs.size());
    return moves;
}

} // namespace quenlet::family
