/*
 * Rebuilds families from a queue of dirty keys in family_dirty. drainDirty takes a batch of keys
 * and, inside one transaction, removes each key and calls recompute for it. recompute reads the
 * candidate rows for the key, filters and groups them, and decides whether a family stands. It
 * then clears the key's old family columns and either writes family, face, version count, title,
 * year and box for each member, or marks the members as kept separate. drainPass repeats batches
 * with automatic WAL checkpoints switched off, and between batches it runs a passive checkpoint
 * and a pause. The recent commit times that size each batch's reserve are shared by all threads
 * through atomics.
 */
#include "versions/families.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/stamps.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "versions/choices.h"
#include "versions/tracklists.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

// Candidate rows come in folder-key order, so the outcome never depends on the query plan.
const QString candidatesSql = uR"(SELECT e.dir, coalesce(a.artist,''), coalesce(a.badge,''), coalesce(a.first_seen,0),
 coalesce(a.mtime,0), coalesce(a.family,''), coalesce(e.mb_artist,''), coalesce(e.mbid,''), coalesce(e.derived_from,''),
 coalesce(e.mb_status,''), l.starred IS NOT NULL, coalesce(l.separate,0), coalesce(l.not_this,0),
 coalesce(l.separate_of,''), coalesce(e.part_first,-1), coalesce(e.part_last,-1), coalesce(e.part_soft,0),
 coalesce(e.part_of,0), e.part_from IS e.derived_from, coalesce(a.title,''),
 CASE WHEN a.sound_fp_at IS a.mtime THEN coalesce(a.sound_fp,'') ELSE '' END, l.sig, coalesce(e.mbid,''),
 coalesce(e.part_why,''), coalesce(l.apart,0), coalesce(e.box_album,''), coalesce(e.work_id,''),
 coalesce(l.cds_apart,0), coalesce(e.edition_title,''),
 CASE WHEN e.edition_of IS e.mbid THEN coalesce(CAST(substr(e.edition_date,1,4) AS INTEGER),0) ELSE 0 END
 FROM enrich_album e JOIN albums a ON a.dir=e.dir LEFT JOIN listener_version l ON l.dir=e.dir
 WHERE e.work_id=? OR (e.box_album=? AND e.part_from IS e.derived_from) ORDER BY e.dir)"_s;

// Used both for the key being rebuilt and for any member's previous family.
const QString clearSql = u"UPDATE albums SET family=NULL, face=NULL, family_n=NULL WHERE family=?"_s;
const QString tracklistSql = u"SELECT coalesce(tracklist,'') FROM albums WHERE dir=?"_s;

QString simplifiedFold(const QString &text)
{
    return mb::foldName(text).simplified();
}

// Text before the last "/"; empty when there is none or it is the first character.
QString parentOf(const QString &key)
{
    // "a/b/c" gives "a/b"; "/x" and "x" give an empty string.
    const qsizetype slash = key.lastIndexOf(u'/');
    return slash <= 0 ? QString() : key.left(slash);
}

// 0 whole-set record, 1 single, 2 part: the face order's classes.
int classOf(const Member &m)
{
    // A record whose partOf is 1 or less is always class 1, whatever its partFirst.
    if (m.partFirst == 0 && m.partOf > 1)
        return 0;
    if (m.partFirst > 0 && m.partOf > 1)
        return 2;
    return 1;
}

bool sameSeconds(const QList<int> &a, const QList<int> &b)
{
    // Empty lists never match, and each track may differ by up to 2 seconds: [180,240] and
    // [182,238] match, but [180] and [183] do not.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (std::abs(a.at(i) - b.at(i)) > 2)
            return false;
    }
    return true;
}

// The later first seen, then the later modified time, then the greater folder key.
bool laterRecord(const Member &a, const Member &b)
{
    if (a.firstSeen != b.firstSeen)
        return a.firstSeen > b.firstSeen;
    if (a.modified != b.modified)
        return a.modified > b.modified;
    return a.folder > b.folder;
}

// Always returns false, so callers can write `return warnFailed(...)`.
bool warnFailed(const QSqlQuery &q, const char *label)
{
    qWarning().noquote() << u"[db] %1 failed: %2"_s.arg(QString::fromLatin1(label), q.lastError().text().trimmed());
    return false;
}

} // namespace

QString partLabel(const Member &m)
{
    // partFirst -1 gives "s", as does 0 with partOf 1; 0 with partOf 3 gives "w"; partFirst 2 with
    // partLast 3 gives "p2-3".
    if (m.partFirst < 1 && (m.partFirst != 0 || m.partOf < 2))
        return u"s"_s;
    if (m.partFirst == 0 && m.partOf >= 2)
        return u"w"_s;
    return u"p%1-%2"_s.arg(m.partFirst).arg(m.partLast);
}

bool enqueue(const QSqlDatabase &db, const QString &key)
{
    QSqlQuery q(db);
    // Inserts only when the key is absent, so repeated enqueues leave one row; it runs inside
    // whatever transaction the caller holds.
    return db::run(q, u"INSERT INTO family_dirty SELECT ? WHERE NOT EXISTS (SELECT 1 FROM family_dirty WHERE family=?)"_s,
                   {key, key}, "family: enqueue");
}

bool recompute(const QSqlDatabase &db, const QString &key, const QString &stamp)
{
    QList<Member> members;
    // Rows whose artist does not agree wait here, grouped by MBID and folded artist, and are used
    // only if no row joined directly.
    QMap<QString, QList<Member>> groups; // by release and folded artist, visited in key order
    QStringList otherBoxes;
    QSet<QString> cdsApart;
    int boxExtras = 0;
    // Counts non-part and soft-part members toward the cap of 20.
    int counted = 0;
    bool separate = false;
    bool joinedDirectly = false;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q, candidatesSql, {key, key}, "family: members"))
            return false;
        while (q.next()) {
            const QString folder = q.value(0).toString();
            const QString mbid = q.value(7).toString();
            const QString derivedFrom = q.value(8).toString();
            // Only sure identifications that carry an MBID can be members.
            if (q.value(9).toString() != u"MB_OK"_s || mbid.isEmpty())
                continue;
            const QString prefix = mbid + u'|';
            // derived_from must begin with the MBID and "|"; when a stamp is given, the rest must
            // still be valid against it.
            if (!derivedFrom.startsWith(prefix))
                continue;
            if (!stamp.isEmpty() && !mb::idsStillValid(derivedFrom.mid(prefix.size()), stamp))
                continue;
            const QVariant sig = q.value(21);
            // Listener marks (star, not-this, apart, separate) count only when the saved choices
            // are still current for this MBID.
            const bool current = choicesCurrent(sig, mbid);
            // A CDs-apart mark speaks for its release, even from a row that is not a member.
            if (q.value(27).toInt() != 0)
                cdsApart.insert(cdsApartRelease(sig, mbid));
            if (current && (q.value(12).toInt() != 0 || q.value(24).toInt() != 0))
                continue;
            const bool fitted = q.value(18).toBool();
            // A box counts only when part_from equals derived_from, that is, when the part fit is
            // current.
            const QString box = fitted ? q.value(25).toString() : QString();
            const QString workId = q.value(26).toString();
            // A row reached through its box but belonging to another work is not a member; when it
            // is boxed into this key, it adds one version as an extra.
            if (!box.isEmpty() && workId != key) {
                if (box == key)
                    ++boxExtras;
                continue;
            }
            // Other boxes seen among the members are enqueued after the read, so their own
            // families are rebuilt.
            if (!box.isEmpty() && box != key && !otherBoxes.contains(box))
                otherBoxes.append(box);
            if (current) {
                const int sep = q.value(11).toInt();
                // Separate mark 1 always applies; mark 2 applies only when it names this key.
                if (sep == 1 || (sep == 2 && q.value(13).toString() == key))
                    separate = true;
            }

            Member m;
            m.folder = folder;
            m.badge = q.value(2).toString();
            m.firstSeen = q.value(3).toLongLong();
            m.modified = q.value(4).toLongLong();
            m.previousFamily = q.value(5).toString();
            m.starred = current && q.value(10).toBool();
            // Part fields are taken only from a fitted row or one whose part verdict starts with
            // "name-"; otherwise the Member keeps its defaults.
            if (fitted || q.value(23).toString().startsWith(u"name-"_s)) {
                m.partFirst = q.value(14).toInt();
                m.partLast = q.value(15).toInt();
                m.softPart = q.value(16).toInt() != 0;
                m.partOf = q.value(17).toInt();
            }
            m.title = q.value(19).toString();
            m.soundprint = q.value(20).toString();
            m.release = q.value(22).toString();
            m.editionTitle = q.value(28).toString();
            m.editionYear = q.value(29).toInt();

            const int fittedFirst = q.value(14).toInt();
            const bool fittedPart = fitted && fittedFirst >= 1 && q.value(17).toInt() > 1;
            if (fittedPart || artistsAgree(q.value(1).toString(), q.value(6).toString())) {
                joinedDirectly = true;
                members.append(m);
                if (m.partFirst < 1 || m.softPart)
                    ++counted;
                // Reading stops past 20 counted records or 200 members; overFull then keeps the
                // family from standing and keeps the separate marks from being written.
                if (counted > 20 || members.size() > 200)
                    break;
            } else {
                QList<Member> &group = groups[mbid + u'|' + simplifiedFold(q.value(1).toString())];
                // Each group keeps at most 21 rows.
                if (group.size() <= 20)
                    group.append(m);
            }
        }
    }
    if (!joinedDirectly) {
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            // Groups are visited in key order; a group of two or more is added whole only while
            // the total stays at most 21 members.
            if (it->size() >= 2 && members.size() + it->size() <= 21)
                members.append(*it);
        }
    }
    for (const QString &box : std::as_const(otherBoxes)) {
        if (!enqueue(db, box))
            return false;
    }
    const bool overFull = counted > 20 || members.size() > 200;

    QSqlQuery tracklists(db);
    tracklists.setForwardOnly(true);
    if (!tracklists.prepare(tracklistSql))
        return warnFailed(tracklists, "family: songs");

    // Records that are not parts stay only when some other member's tracklist is not plainly another album.
    const bool anySingle = std::any_of(members.cbegin(), members.cend(), [](const Member &m) { return m.partFirst < 1; });
    // The tracklist filter runs only when some member is not a part, the family is not separated
    // and the cap was not hit.
    if (!separate && anySingle && members.size() >= 2 && !overFull) {
        QList<QList<QStringList>> keys;
        QList<QList<int>> seconds;
        for (const Member &m : std::as_const(members)) {
            tracklists.bindValue(0, m.folder);
            if (!db::execOrLog(tracklists, "family: songs"))
                return false;
            const QString json = tracklists.next() ? tracklists.value(0).toString() : QString();
            // Releases the result so the prepared query can be bound again for the next folder.
            tracklists.finish();
            keys.append(tracklistKeys(tracklistTitles(json)));
            seconds.append(tracklistSeconds(json));
        }
        QList<Member> kept;
        for (qsizetype i = 0; i < members.size(); ++i) {
            // Parts always stay. A single stays if its tracklist is not plainly different from any
            // other member's, judged against all members, including ones that are dropped
            // themselves.
            bool stays = members.at(i).partFirst >= 1;
            for (qsizetype j = 0; !stays && j < members.size(); ++j) {
                if (j != i && !keyedTracklistsDiffer(keys.at(i), seconds.at(i), keys.at(j), seconds.at(j)))
                    stays = true;
            }
            if (stays)
                kept.append(members.at(i));
        }
        members = kept;
    }

    // One member stands only with a boxed extra: a lone folder with none is not a family.
    const bool stands = !separate && !overFull && (members.size() >= 2 || (members.size() == 1 && boxExtras >= 1));

    {
        QSqlQuery clear(db);
        // Cleared before writing, so the members of a family that no longer stands lose their
        // columns.
        if (!db::run(clear, clearSql, {key}, "family: clear"))
            return false;
    }

    if (stands) {
        for (const Member &m : std::as_const(members)) {
            // A member taken from another family dissolves that family, which is queued to be
            // rebuilt without it.
            if (m.previousFamily.isEmpty() || m.previousFamily == key)
                continue;
            QSqlQuery old(db);
            if (!db::run(old, clearSql, {m.previousFamily}, "family: dissolve old") || !enqueue(db, m.previousFamily))
                return false;
        }

        QHash<QString, QString> read; // folder -> tracklist, read once in the steps below
        // Caches each folder's tracklist; a read failure makes recompute return false.
        auto tracklistFor = [&](const QString &folder, QString &out) {
            const auto it = read.constFind(folder);
            if (it != read.cend()) {
                out = *it;
                return true;
            }
            if (!tracklistOf(tracklists, folder, out))
                return false;
            read.insert(folder, out);
            return true;
        };

        for (Member &m : members) {
            // Only DVD, SACD and Blu-ray badges get their ways from the tracklist; other members
            // keep the ways they were read with.
            if (m.badge.startsWith(u"DVD"_s) || m.badge == u"SACD"_s || m.badge.startsWith(u"Blu"_s)) {
                QString json;
                if (!tracklistFor(m.folder, json))
                    return false;
                m.ways = waysOfRecord(m.badge, json);
            }
        }

        // A soft part that sounds like every other numbered disc is one album, not a disc of it.
        for (qsizetype i = 0; i < members.size(); ++i) {
            Member &soft = members[i];
            if (!soft.softPart || soft.partFirst < 1)
                continue;
            QString softJson;
            if (!tracklistFor(soft.folder, softJson))
                return false;
            const QList<int> softSeconds = tracklistSeconds(softJson);
            bool keeps = false;
            for (qsizetype j = 0; j < members.size() && !keeps; ++j) {
                const Member &other = members.at(j);
                if (j == i || other.partFirst < 1 || other.partFirst == soft.partFirst)
                    continue;
                QString json;
                if (!tracklistFor(other.folder, json))
                    return false;
                // One differing numbered disc keeps the soft part. If every other disc sounds the
                // same, or there is no other disc, it becomes a non-part (-1), e.g. a soft disc 2
                // timed like disc 1.
                if (!sameSeconds(softSeconds, tracklistSeconds(json)))
                    keeps = true;
            }
            if (!keeps) {
                soft.partFirst = -1;
                soft.partLast = -1;
            }
        }

        QHash<QString, QSet<int>> coverage;
        for (const Member &m : std::as_const(members)) {
            if (m.partFirst <= 0)
                continue;
            // std::max makes a member whose partLast is below partFirst still cover its first
            // part: members 1–2 and 3 of one release cover {1,2,3}.
            for (int p = m.partFirst; p <= std::max(m.partFirst, m.partLast); ++p)
                coverage[m.release].insert(p);
        }

        // Face order: starred first, then whole-set records, singles and parts in that order.
        // Among parts, the release covering more discs comes first, then the lower first disc, and
        // finally the later record.
        auto before = [&coverage](const Member &a, const Member &b) {
            if (a.starred != b.starred)
                return a.starred;
            const int ca = classOf(a);
            const int cb = classOf(b);
            if (ca != cb)
                return ca < cb;
            if (ca == 2) {
                const qsizetype na = coverage.value(a.release).size();
                const qsizetype nb = coverage.value(b.release).size();
                if (na != nb)
                    return na > nb;
                if (a.partFirst != b.partFirst)
                    return a.partFirst < b.partFirst;
            }
            return laterRecord(a, b);
        };
        qsizetype face = 0;
        // laterRecord ends on the folder key, so the order is total and the face does not depend
        // on member order.
        for (qsizetype i = 1; i < members.size(); ++i) {
            if (before(members.at(i), members.at(face)))
                face = i;
        }

        QSet<QString> seen;
        for (Member &m : members) {
            // Empty and "!" soundprints never count as duplicates. Members come in folder-key
            // order, so the first folder with a given part label and soundprint keeps its ways and
            // later ones count zero.
            if (m.soundprint.isEmpty() || m.soundprint == u"!"_s)
                continue;
            const QString print = partLabel(m) + u'\x1f' + m.soundprint;
            if (seen.contains(print))
                m.ways = 0;
            else
                seen.insert(print);
        }

        int versions = 0;
        int largestLast = 0;
        for (const Member &m : std::as_const(members)) {
            versions += m.ways;
            largestLast = std::max(largestLast, m.partLast);
        }
        // With numbered discs, versions is the largest number of ways over any single disc,
        // counting whole-set members on every disc. Disc 1 in two folders, disc 2 in one and a
        // whole set, all with one way each, give max(3, 2) = 3.
        if (largestLast > 0) {
            int best = 0;
            for (int i = 1; i <= largestLast; ++i) {
                int sum = 0;
                for (const Member &m : std::as_const(members)) {
                    if ((m.partFirst > 0 && m.partFirst <= i && i <= m.partLast) || (m.partFirst == 0 && m.partOf > 1))
                        sum += m.ways;
                }
                best = std::max(best, sum);
            }
            versions = best;
            for (const Member &m : std::as_const(members)) {
                if (!(m.partFirst < 0 || (m.partFirst == 0 && m.partOf <= 1)))
                    continue;
                // A single counts as related to the set when its name gives a disc number, when it
                // shares a parent folder with a part, or when one folder is the other's parent;
                // only unrelated singles add their ways.
                bool related = discNumberNamed(m.folder, m.title) > 0;
                const QString parent = parentOf(m.folder);
                for (const Member &p : std::as_const(members)) {
                    if (related)
                        break;
                    if (p.partFirst <= 0)
                        continue;
                    const QString partParent = parentOf(p.folder);
                    related = parent == partParent || partParent == m.folder || parent == p.folder;
                }
                if (!related)
                    versions += m.ways;
            }
        }
        versions += boxExtras;

        // Faces: the family's face, and one extra face per disc of a release kept apart.
        QList<QVariant> faces(members.size());
        faces[face] = 1;
        if (!cdsApart.isEmpty()) {
            QHash<QString, qsizetype> holders;
            const Member &f = members.at(face);
            // The face reserves its own disc slot, so no other folder of that disc becomes an
            // extra face.
            if (f.partFirst >= 1 && cdsApart.contains(f.release))
                holders.insert(f.release + u'|' + partLabel(f), face);
            for (qsizetype i = 0; i < members.size(); ++i) {
                const Member &m = members.at(i);
                if (i == face || m.partFirst <= 0 || !cdsApart.contains(m.release))
                    continue;
                const QString discKey = m.release + u'|' + partLabel(m);
                const auto it = holders.find(discKey);
                if (it == holders.end()) {
                    holders.insert(discKey, i);
                    continue;
                }
                if (*it == face)
                    continue;
                const Member &holder = members.at(*it);
                // Within one disc slot a starred record wins; otherwise the later record does.
                if (m.starred != holder.starred ? m.starred : laterRecord(m, holder))
                    *it = i;
            }
            for (const qsizetype i : std::as_const(holders)) {
                if (i != face)
                    faces[i] = 2;
            }
        }

        const Member &f = members.at(face);
        const bool inSet = f.partOf >= 2 && f.partFirst >= 0;
        QVariant familyTitle;
        if (inSet && !f.editionTitle.isEmpty()) {
            const QString edition = simplifiedFold(f.editionTitle);
            const QString title = simplifiedFold(f.title);
            // Compared in folded form: with the title "Beethoven Complete Symphonies" and the
            // edition title "Complete Symphonies", the title already ends with it, so no family
            // title is written.
            const bool ending = !edition.isEmpty() && edition.size() < title.size() && title.endsWith(edition);
            if (!ending)
                familyTitle = f.editionTitle;
        }
        // Year and box are written only when the face is in a set and at least two other boxes
        // were seen.
        const bool boxed = inSet && otherBoxes.size() >= 2;
        const QVariant familyYear = boxed && f.editionYear > 0 ? QVariant(f.editionYear) : QVariant();
        const QVariant familyBox = boxed && !f.release.isEmpty() ? QVariant(f.release) : QVariant();

        QSqlQuery write(db);
        if (!write.prepare(u"UPDATE albums SET family=?, face=?, family_n=?, family_title=?, family_year=?, "
                           u"family_box=? WHERE dir=?"_s))
            return warnFailed(write, "family: write");
        for (qsizetype i = 0; i < members.size(); ++i) {
            const bool isFace = i == face;
            write.bindValue(0, key);
            write.bindValue(1, faces.at(i).isValid() ? faces.at(i) : QVariant(QMetaType::fromType<int>()));
            // Only the face carries the version count, title, year and box; other members get
            // typed NULLs.
            write.bindValue(2, isFace ? QVariant(versions) : QVariant(QMetaType::fromType<int>()));
            write.bindValue(3, isFace && familyTitle.isValid() ? familyTitle : QVariant(QMetaType::fromType<QString>()));
            write.bindValue(4, isFace && familyYear.isValid() ? familyYear : QVariant(QMetaType::fromType<int>()));
            write.bindValue(5, isFace && familyBox.isValid() ? familyBox : QVariant(QMetaType::fromType<QString>()));
            write.bindValue(6, members.at(i).folder);
            if (!write.exec())
                return warnFailed(write, "family: write");
        }
        return true;
    }

    // When the family does not stand because of a separate mark, each remaining member is marked 2
    // with this key. A mark of 1, or the same mark already present, is left unchanged.
    if (separate && !overFull) {
        QSqlQuery mark(db);
        if (!mark.prepare(u"INSERT INTO listener_version(dir, separate, separate_of) VALUES(?,2,?) ON CONFLICT(dir) DO "
                          u"UPDATE SET separate=2, separate_of=excluded.separate_of WHERE separate IS NOT 1 AND "
                          u"(separate IS NOT 2 OR separate_of IS NOT excluded.separate_of)"_s))
            return warnFailed(mark, "family: separate");
        for (const Member &m : std::as_const(members)) {
            mark.bindValue(0, m.folder);
            mark.bindValue(1, key);
            if (!db::execOrLog(mark, "family: separate"))
                return false;
        }
    }
    // When the family neither stands nor is separated, it ends up only cleared.
    return true;
}

namespace {

// What the recent commits of drain batches cost. The budget has to hold the commit as well, or a
// full batch keeps the write lock past it by the commit's time. The largest of the last few, and
// half as much again, is what a batch keeps in reserve, and never less than a tenth of the budget:
// on a busy machine a commit now and then takes several times its usual time (the thread is set
// aside, the file system is slow to take the pages). Before any commit is known, an eighth.
constexpr int commitsKept = 16;
// Holds the last 16 commit times, shared by every thread that drains; slots are written in turn.
std::array<std::atomic<qint64>, commitsKept> recentCommitNs{};
std::atomic<int> commitsSeen{0};

void noteCommit(qint64 ns)
{
    // Relaxed order is enough: only the largest value is read back, not which commit came last.
    const int seen = commitsSeen.fetch_add(1, std::memory_order_relaxed);
    recentCommitNs[std::size_t(seen % commitsKept)].store(ns, std::memory_order_relaxed);
}

qint64 commitReserveNs(qint64 budgetNs)
{
    // A 250 ms budget reserves 31.25 ms before any commit has been timed.
    if (commitsSeen.load(std::memory_order_relaxed) == 0)
        return budgetNs / 8;
    qint64 largest = 0;
    for (const std::atomic<qint64> &ns : recentCommitNs)
        largest = std::max(largest, ns.load(std::memory_order_relaxed));
    // With half as much again, as commits vary from batch to batch; never more than half the
    // budget, so one very slow commit cannot cut batches to one family.
    return std::clamp(largest + largest / 2, budgetNs / 10, budgetNs / 2);
}

} // namespace

// Returns 0 when the queue is empty after the batch, 1 when keys remain or the batch was cut
// short, and 2 on failure with everything rolled back.
int drainDirty(const QSqlDatabase &db, int n, int budgetMs, const QString &stamp, const std::function<bool()> &stop,
               int *count)
{
    if (count)
        *count = 0;
    // From the start of the call: the pick is part of the time the caller waits for.
    QElapsedTimer timer;
    timer.start();
    // A negative budget counts as 0, which still lets one family run.
    const qint64 budgetNs = qint64(std::max(budgetMs, 0)) * 1000000;
    const qint64 reserveNs = commitReserveNs(budgetNs);
    QStringList keys;
    {
        QSqlQuery pick(db);
        pick.setForwardOnly(true);
        // Asks for one key more than the batch so that leftovers are known without a count query.
        if (!db::run(pick, u"SELECT family FROM family_dirty LIMIT ?"_s, {n + 1}, "family: pick"))
            return 2;
        while (pick.next())
            keys.append(pick.value(0).toString());
    }
    if (keys.isEmpty())
        return 0;
    bool more = false;
    if (keys.size() > n) {
        keys.removeLast();
        more = true;
    }
    // The whole batch is one transaction; any failure rolls back, so the dequeued keys return to
    // the queue.
    DbTransaction transaction(db, "family");
    if (!transaction.begin())
        return 2;
    QSqlQuery dequeue(db);
    if (!dequeue.prepare(u"DELETE FROM family_dirty WHERE family=?"_s)) {
        warnFailed(dequeue, "family: dequeue");
        return 2;
    }
    int done = 0;
    for (const QString &key : std::as_const(keys)) {
        // A stop before the first key commits an empty batch and returns 1.
        if (stop && stop()) {
            more = true;
            break;
        }
        // Checked before the family is started, with the commit kept in reserve, so that the batch
        // ends inside the budget rather than a commit after it.
        if (done > 0 && timer.nsecsElapsed() + reserveNs >= budgetNs) {
            // The done > 0 test lets the first family run even when the reserve alone fills the
            // budget.
            more = true;
            break;
        }
        dequeue.bindValue(0, key);
        // Removed before recompute, so a key that recompute enqueues during this batch is taken by
        // a later batch.
        if (!db::execOrLog(dequeue, "family: dequeue") || !recompute(db, key, stamp)) {
            transaction.rollback();
            return 2;
        }
        ++done;
    }
    dequeue.finish();
    QElapsedTimer committing;
    committing.start();
    if (!transaction.commit())
        return 2;
    // Only successful commits are recorded for the reserve.
    noteCommit(committing.nsecsElapsed());
    if (count)
        *count = done;
    // recompute may have enqueued previous families and boxes, so an exhausted pick is checked
    // again: 3 picked out of 500 can still return 1.
    if (!more) {
        QSqlQuery exists(db);
        more = db::run(exists, u"SELECT EXISTS(SELECT 1 FROM family_dirty)"_s, {}, "family: pick") && exists.next()
               && exists.value(0).toBool();
    }
    return more ? 1 : 0;
}

bool recomputeNow(const QSqlDatabase &db, const QString &key, const QString &stamp)
{
    QSqlQuery q(db);
    // Takes the write lock at once, outside drainDirty's batching, for a single key.
    if (!execLogged(q, u"BEGIN IMMEDIATE", "family now"))
        return false;
    bool ok = false;
    {
        QSqlQuery dequeue(db);
        ok = db::run(dequeue, u"DELETE FROM family_dirty WHERE family=?"_s, {key}, "family now: dequeue")
             && recompute(db, key, stamp);
    }
    if (ok) {
        if (execLogged(q, u"COMMIT", "family now"))
            return true;
    }
    QSqlQuery rollback(db);
    // Reached on any failure, including a failed commit; the rollback's own result is not checked.
    rollback.exec(u"ROLLBACK"_s);
    return false;
}

int drainPass(const QSqlDatabase &db, const QString &stamp, const std::function<bool()> &stop,
              const std::function<bool()> &playing)
{
    // Automatic checkpoints stay off for the whole pass and are restored by the destructor on
    // every return.
    const CheckpointsBetweenBatches checkpoints(db);
    int total = 0;
    for (;;) {
        if (playing && playing())
            std::this_thread::yield();
        int done = 0;
        // Each batch takes at most 500 keys and 250 ms.
        const int answer = drainDirty(db, 500, 250, stamp, stop, &done);
        total += done;
        // Returns -1 on failure, even though earlier batches stay committed.
        if (answer == 2)
            return -1;
        if (answer == 0 || (stop && stop()))
            return total;
        leaveDrainGap(db);
        if (stop && stop())
            return total;
    }
}

CheckpointsBetweenBatches::CheckpointsBetweenBatches(const QSqlDatabase &db)
    : m_db(db)
    , m_pages(queryNumber(db, u"PRAGMA wal_autocheckpoint"_s, -1))
{
    if (m_pages > 0)
        execOn(db, u"PRAGMA wal_autocheckpoint=0", "family: checkpoint");
}

CheckpointsBetweenBatches::~CheckpointsBetweenBatches()
{
    if (m_pages <= 0)
        return;
    // Restores the saved page count, then folds what the pass wrote into the database.
    execOn(m_db, u"PRAGMA wal_autocheckpoint=%1"_s.arg(m_pages), "family: checkpoint");
    execOn(m_db, u"PRAGMA wal_checkpoint(PASSIVE)", "family: checkpoint");
}

void leaveDrainGap(const QSqlDatabase &db)
{
    // Readers and writers go on beside a passive checkpoint; only this thread waits for it.
    execOn(db, u"PRAGMA wal_checkpoint(PASSIVE)", "family: checkpoint");
    // The pause leaves the write lock free for other writers between batches.
    std::this_thread::sleep_for(std::chrono::milliseconds(drainGapMs));
}

} // namespace quenlet::family
