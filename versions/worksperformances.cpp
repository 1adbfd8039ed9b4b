// Every performance of one work, or of the several works of a tile, in the library: its record,
// time and completeness, and with the album database one column per part (movement) holding each
// performance's time for it.

#include "versions/works.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::works {

namespace sql {
// One row per record holding a part of the work; first_idx and last_idx are the track range it
// covers there.
const char16_t *const performancesOfWork =
    u"SELECT ac.perf, a.dir, coalesce(a.face,0), ac.nparts_here, ac.nparts_all, ac.first_idx, ac.last_idx, "
    "coalesce(a.tracklist,''), a.id, ac.composition FROM album_composition ac JOIN albums a ON a.id=ac.album "
    "WHERE ac.canon=? LIMIT 300";
} // namespace sql

namespace {

// Only the first 60 asked works are read; the rest are ignored.
constexpr int mostWorks = 60;
// Columns are cut to 120 after sorting, so the dropped ones are those sorted last.
constexpr int mostColumns = 120;

// One performance, gathered over every asked work it holds; dir is the record shown for it.
struct Entry
{
    QString dir;
    int rank = 0;
    QSet<qint64> works;
    int parts = 0;
    int secs = 0;
    bool complete = true;
    QString partDir;
    QHash<qint64, int> partSecs;
    QHash<qint64, qint64> partComposition;
    QHash<qint64, int> partIndex; // only for parts on the record partDir
    QList<qint64> partList;
};

struct Part
{
    qint64 canon = 0;
    qint64 composition = 0;
    QString title;
    QString of;
    int parent = 0;  // index of its larger work among the asked ones; -1 not asked; 0 also when unknown
    int ordinal = 0; // its number within that larger work; 0 when none
    // The order in which the part was first met, the last tie-break of the sort.
    int sequence = 0;
};

struct Column
{
    QList<qint64> canons;
    qint64 key = 0;
    QString title;
    QString of;
    int ordinal = 0;
};

} // namespace

// Example: "Symphony No. 9: II. Molto vivace" gives "II. Molto vivace"; a title starting or ending
// with ": " is returned whole.
QString partTitle(const QString &title)
{
    const qsizetype at = title.lastIndexOf(u": "_s);
    return at > 0 && at + 2 < title.size() ? title.mid(at + 2) : title;
}

// Example: 'Symphony No. 6 "Pastoral"' gives "Pastoral"; without quotes it would give "No. 6".
QString workNickname(const QString &title)
{
    static const QRegularExpression quoted(u"[\"\u201C]([^\u201D\"]+)[\u201D\"]"_s);
    static const QRegularExpression number(u"\\bno\\.\\s*\\d+"_s, QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = quoted.match(title); m.hasMatch())
        return m.captured(1);
    if (const QRegularExpressionMatch m = number.match(title); m.hasMatch())
        return m.captured(0);
    return title;
}

QVariantMap worksPerformancesCompute(const QList<qint64> &canons, const QSqlDatabase &db, mb::Matcher *matcher)
{
    if (canons.isEmpty() || !db.isOpen())
        return {};
    QSqlQuery perfQ(db), partsQ(db);
    perfQ.setForwardOnly(true);
    partsQ.setForwardOnly(true);
    if (!perfQ.prepare(QString::fromUtf16(sql::performancesOfWork)))
        return {};
    // A failed prepare here only means rows carry no parts.
    const bool partsReady = partsQ.prepare(
        u"SELECT canon, composition, idx FROM track_composition WHERE album=? AND grp=? ORDER BY idx"_s);

    QHash<QString, qsizetype> entryOf;
    QList<Entry> entries; // in order of first appearance
    for (qsizetype w = 0; w < std::min<qsizetype>(canons.size(), mostWorks); ++w) {
        const qint64 canon = canons.at(w);
        perfQ.addBindValue(canon);
        if (!perfQ.exec())
            return {};
        QSet<QString> seenHere;
        while (perfQ.next()) {
            const QString perf = perfQ.value(0).toString();
            const QString dir = perfQ.value(1).toString();
            // Rows are merged by performance key, so one performance met under several works
            // becomes one entry.
            qsizetype at = entryOf.value(perf, -1);
            if (at < 0) {
                at = entries.size();
                entryOf.insert(perf, at);
                entries.append(Entry{});
            }
            Entry &e = entries[at];
            // A record with face set to 1 outranks others; among equal ranks the first record met
            // keeps dir.
            const int rank = perfQ.value(2).toInt() == 1 ? 2 : 1;
            if (rank > e.rank) {
                e.rank = rank;
                e.dir = dir;
            }
            // One row per performance and work: another copy of the work there adds nothing.
            if (seenHere.contains(perf))
                continue;
            seenHere.insert(perf);
            e.works.insert(canon);
            const int here = perfQ.value(3).toInt();
            e.parts += here;
            // One work with fewer parts here than it has in all marks the whole performance
            // incomplete.
            if (here < perfQ.value(4).toInt())
                e.complete = false;
            const QJsonArray tracks = QJsonDocument::fromJson(perfQ.value(7).toString().toUtf8()).array();
            // The range is clamped to the tracklist; an empty tracklist makes last -1, so nothing
            // is added.
            const int first = std::max(0, perfQ.value(5).toInt());
            const int last = std::min(int(tracks.size()) - 1, perfQ.value(6).toInt());
            for (int i = first; i <= last; ++i)
                e.secs += trackSeconds(tracks, i);

            // partDir is set whenever a matcher is given, even a closed one; columns below need it
            // open.
            if (!matcher)
                continue;
            if (e.partDir.isEmpty())
                e.partDir = dir;
            if (!partsReady)
                continue;
            // Reads the parts of this work on this record: album id and group composition of the
            // row.
            partsQ.addBindValue(perfQ.value(8));
            partsQ.addBindValue(perfQ.value(9));
            if (!partsQ.exec())
                continue; // this row goes without parts
            QSet<qint64> metHere;
            qint64 previous = 0;
            bool any = false;
            while (partsQ.next()) {
                const qint64 part = partsQ.value(0).toLongLong();
                // The work recorded a second time on this record: its first recording is enough.
                if (any && part != previous && metHere.contains(part))
                    break;
                any = true;
                previous = part;
                metHere.insert(part);
                const int idx = partsQ.value(2).toInt();
                e.partSecs[part] += trackSeconds(tracks, idx);
                if (!e.partComposition.contains(part)) {
                    e.partComposition.insert(part, partsQ.value(1).toLongLong());
                    e.partList.append(part);
                    // partIndex only holds parts met on partDir's record, so the column indices
                    // all point into one tracklist.
                    if (e.partDir == dir)
                        e.partIndex.insert(part, idx);
                }
            }
            partsQ.finish();
        }
        perfQ.finish();
    }

    QList<Column> columns;
    QSet<qint64> wholeWorks;
    if (matcher && matcher->isOpen()) {
        QList<Part> parts;
        QSet<qint64> collected;
        for (const Entry &e : std::as_const(entries))
            for (qint64 canon : e.partList)
                if (!collected.contains(canon)) {
                    collected.insert(canon);
                    // Parts are collected in the order entries first met them; sequence records
                    // that order.
                    parts.append(Part{canon, e.partComposition.value(canon), {}, {}, 0, 0, int(parts.size())});
                }
        QList<qint64> ids;
        for (const Part &p : std::as_const(parts))
            ids.append(p.composition);
        const QHash<qint64, mb::Composition> found = matcher->compositionWithParents(ids);
        for (Part &p : parts) {
            const mb::Composition c = found.value(p.composition);
            p.title = partTitle(c.title);
            QList<mb::ParentWork> parents = c.parents;
            std::stable_sort(parents.begin(), parents.end(),
                             [](const mb::ParentWork &a, const mb::ParentWork &b) { return a.id < b.id; });
            // The first parent with more than one part, lowest id first, is the larger work the
            // part is numbered in.
            const auto parent = std::find_if(parents.cbegin(), parents.cend(),
                                             [](const mb::ParentWork &w) { return w.parts > 1; });
            if (parent == parents.cend())
                continue;
            p.ordinal = parent->ordinal;
            p.parent = int(canons.indexOf(parent->canon));
            // "of" names the larger work only when several works are asked, where parts from
            // different works stand side by side.
            if (canons.size() >= 2)
                p.of = workNickname(parent->title);
        }
        // Order: index of the asked larger work (-1 first), numbered parts before unnumbered ones,
        // then by number, then by first appearance.
        std::stable_sort(parts.begin(), parts.end(), [](const Part &a, const Part &b) {
            if (a.parent != b.parent)
                return a.parent < b.parent;
            if ((a.ordinal > 0) != (b.ordinal > 0))
                return a.ordinal > 0;
            if (a.ordinal != b.ordinal)
                return a.ordinal < b.ordinal;
            return a.sequence < b.sequence;
        });
        if (parts.size() > mostColumns)
            parts.resize(mostColumns);

        // Two compositions under one number of one asked work share a column.
        QHash<QPair<int, int>, qsizetype> columnOf;
        for (const Part &p : std::as_const(parts)) {
            // Example: two parts both under asked work 0 with number 2 share one column;
            // unnumbered parts, or those of a work not asked, each get a column of their own.
            const bool numbered = p.ordinal > 0 && p.parent >= 0;
            const QPair<int, int> pair{p.parent, p.ordinal};
            if (numbered) {
                if (const auto it = columnOf.constFind(pair); it != columnOf.cend()) {
                    columns[*it].canons.append(p.canon);
                    continue;
                }
                columnOf.insert(pair, columns.size());
            }
            columns.append(Column{{p.canon}, p.canon, p.title, p.of, p.ordinal});
        }
        // A track holding a whole asked work, beside works recorded by movement, is no column.
        if (std::any_of(columns.cbegin(), columns.cend(), [](const Column &c) { return c.ordinal > 0; })) {
            QList<Column> kept;
            for (const Column &c : std::as_const(columns)) {
                // A part whose canon is an asked work is that whole work on one track; it leaves
                // the columns and is remembered in wholeWorks.
                if (canons.contains(c.key))
                    wholeWorks.insert(c.key);
                else
                    kept.append(c);
            }
            columns = kept;
        }
    }

    QVariantList rows;
    for (const Entry &e : std::as_const(entries)) {
        // An entry with part data counts as by parts only when at least one part is not a whole
        // asked work.
        const bool byParts = e.partList.isEmpty()
                             || std::any_of(e.partList.cbegin(), e.partList.cend(),
                                            [&](qint64 c) { return !wholeWorks.contains(c); });
        // complete also needs every asked work present in this performance.
        QVariantMap row{{u"dir"_s, e.dir},
                        {u"works"_s, int(e.works.size())},
                        {u"parts"_s, e.parts},
                        {u"secs"_s, e.secs},
                        {u"complete"_s, e.complete && e.works.size() == canons.size() && byParts}};
        if (!columns.isEmpty()) {
            QVariantList ps, pi;
            qint64 sum = 0;
            for (const Column &c : std::as_const(columns)) {
                int secs = 0;
                int index = -1;
                // A shared column adds the seconds of all its compositions; its index is the first
                // one found on partDir's record, -1 when none.
                for (qint64 canon : c.canons) {
                    secs += e.partSecs.value(canon);
                    if (index < 0)
                        index = e.partIndex.value(canon, -1);
                }
                ps.append(secs);
                pi.append(index);
                sum += secs;
            }
            // With columns, secs becomes their sum unless that sum is 0, when the track-range
            // total stays.
            if (sum > 0)
                row.insert(u"secs"_s, int(sum));
            row.insert(u"ps"_s, ps);
            row.insert(u"pi"_s, pi);
            row.insert(u"pdir"_s, e.partDir);
        }
        rows.append(row);
    }

    QVariantMap answer{{u"works"_s, int(canons.size())}, {u"rows"_s, rows}};
    if (!columns.isEmpty()) {
        QVariantList list;
        for (const Column &c : std::as_const(columns))
            list.append(QVariantMap{{u"key"_s, c.key}, {u"title"_s, c.title}, {u"of"_s, c.of}});
        answer.insert(u"parts"_s, list);
    }
    return answer;
}

} // namespace quenlet::works
