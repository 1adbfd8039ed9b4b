/*
 * Builds two resumable indexes inside the album database from release track lengths, and reports
 * their state. durfp holds one lengths fingerprint per release; boxdisc holds one row per disc of
 * at least four tracks in a release of several discs. Each build is a BatchBuild description
 * (tables, space needs, source and insert SQL, a row function) handed to runBatchBuild, which
 * pages through release ids. Both stamp their meta table with layout 3 and the database's stamp.
 * stateOf reads that stamp back with the same two values, so a stamp written by a build matches
 * until either one changes.
 */
#include "albumdb/index/lengthsindex.h"

#include "albumdb/index/buildframe_p.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/matcher/opening.h"

#include <QSqlQuery>

#include <algorithm>

namespace quenlet::mb {

namespace {

// Written into both stamp tables; when it changes, every existing durfp and boxdisc stamp reads as
// Stale.
constexpr int layout = 3;
constexpr qint64 minimumFree = qint64(200) * 1024 * 1024;

// Reads track i as an unsigned 16-bit little-endian value from bytes 2i and 2i+1; bytes 0x2C, 0x01
// give 44 + 256 = 300. The caller must keep i below secs.size() / 2.
int lengthAt(const QByteArray &secs, int i)
{
    return int(quint8(secs[2 * i])) | (int(quint8(secs[2 * i + 1])) << 8);
}

// Adapts readStamp to the BatchBuild::ident signature, so the build stamps the same ident that
// stateOf compares against.
QString stampOf(QSqlDatabase &db)
{
    return readStamp(db);
}

BatchBuild lengthsBuild(Matcher &m, int batchSize)
{
    Matcher::Private *d = m.d();
    BatchBuild b;
    b.dropWhenStartingOver = {QStringLiteral("drop table if exists durfp_meta"),
                              QStringLiteral("drop table if exists durfp")};
    // The primary key covers every column, so the insert-or-ignore below skips an identical row
    // written again after a resume instead of failing.
    b.createTables = {QStringLiteral("create table if not exists durfp(n int, dur int, s1 int, s2 int, smin int, "
                                     "smin2 int, rid int, primary key(n, dur, s1, s2, smin, smin2, rid)) without rowid")};
    b.stampTable = QStringLiteral("durfp_meta");
    b.schema = layout;
    b.factor = 0.1;
    // Resumes give no size factor, so by the header's rule only the 200 MiB minimum has to be
    // free.
    b.resumeFactor = 0;
    b.minimum = minimumFree;
    b.label = "the lengths index";
    b.suffix = QStringLiteral("-lenwrite");
    // Pages by release id; releases with no total duration or no tracklist row never reach the row
    // function.
    b.sourceSql = QStringLiteral("select r.id, r.ntracks, r.dur, t.secs from release r join tracklist t on t.id = r.id "
                                 "where r.id > ? and r.dur is not null order by r.id limit ?");
    b.batchSize = batchSize;
    b.lookupLabel = "the durations of a release";
    // A release whose fingerprint is refused adds no row, but its id still moves the batch cursor
    // on, since the cursor comes from column 0 of the query.
    b.rows = [](const QSqlQuery &q, std::vector<BuildRow> &out) {
        LengthsRow row;
        if (lengthsFingerprint(q.value(0).toLongLong(), q.value(1).toInt(), q.value(2).toInt(),
                               q.value(3).toByteArray(), row))
            out.push_back({row.n, row.dur, row.s1, row.s2, row.smin, row.smin2, row.rid});
    };
    b.insertSql = QStringLiteral("insert or ignore into durfp(n,dur,s1,s2,smin,smin2,rid) values(?,?,?,?,?,?,?)");
    b.ident = stampOf;
    // Run after a successful build, so later checks see the lengths index as present.
    b.onSuccess = [d] {
        d->lengthsIndexChecked = true;
        d->lengthsIndexMissed = false;
    };
    return b;
}

BatchBuild boxBuild(Matcher &m, int batchSize)
{
    Matcher::Private *d = m.d();
    BatchBuild b;
    b.dropWhenStartingOver = {QStringLiteral("drop table if exists boxdisc_meta"),
                              QStringLiteral("drop index if exists i_boxdisc"),
                              QStringLiteral("drop table if exists boxdisc")};
    b.createTables = {QStringLiteral("create table if not exists boxdisc(n int, bucket int, tl int, off int, "
                                     "primary key(n, bucket, tl, off)) without rowid")};
    b.stampTable = QStringLiteral("boxdisc_meta");
    b.schema = layout;
    b.factor = 0.1;
    b.resumeFactor = 0;
    b.minimum = minimumFree;
    b.label = "the box-set index";
    b.suffix = QStringLiteral("-boxwrite");
    b.sourceSql = QStringLiteral("select id, discs, secs from tracklist where id > ? order by id limit ?");
    b.batchSize = batchSize;
    b.lookupLabel = "the track lists of a box set";
    // Single-disc releases (no comma in the disc counts) are skipped before any lengths are read.
    b.rows = [](const QSqlQuery &q, std::vector<BuildRow> &out) {
        const QString discs = q.value(1).toString();
        if (!discs.contains(QLatin1Char(',')))
            return;
        std::vector<BoxDiscRow> rows;
        boxDiscRows(q.value(0).toLongLong(), discs, q.value(2).toByteArray(), rows);
        for (const BoxDiscRow &r : rows)
            out.push_back({r.n, r.bucket, r.tl, r.off});
    };
    b.insertSql = QStringLiteral("insert or ignore into boxdisc(n,bucket,tl,off) values(?,?,?,?)");
    b.ident = stampOf;
    b.onSuccess = [d] {
        d->boxIndexChecked = true;
        d->boxIndexMissing = false;
    };
    return b;
}

IndexState stateOf(const Matcher::Private *d, const QString &table)
{
    // A closed matcher has no connection to read a stamp from.
    if (!d->open)
        return IndexState::Missing;
    QSqlDatabase db = d->database();
    return readIndexState(db, table, layout, readStamp(db));
}

} // namespace

bool lengthsFingerprint(qint64 rid, int ntracks, int dur, const QByteArray &secs, LengthsRow &out)
{
    // Each length takes two bytes; an odd trailing byte is ignored. Example: 6 bytes with ntracks
    // 3 give count 3; ntracks 4 is refused.
    const int count = int(secs.size() / 2);
    if (count < 1 || count != ntracks)
        return false;
    std::vector<int> lengths(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        lengths[size_t(i)] = lengthAt(secs, i);
        // A zero length means an unknown track length, so the release gets no fingerprint at all.
        if (lengths[size_t(i)] == 0)
            return false;
    }
    std::vector<int> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    out.n = count;
    out.dur = dur;
    out.s1 = lengths[0];
    // With one track, the second-track and second-shortest fields repeat the first. Lengths 200,
    // 180, 240 give s1 200, s2 180, smin 180, smin2 200.
    out.s2 = count > 1 ? lengths[1] : lengths[0];
    out.smin = sorted[0];
    out.smin2 = count > 1 ? sorted[1] : sorted[0];
    out.rid = rid;
    return true;
}

void boxDiscRows(qint64 id, const QString &discs, const QByteArray &secs, std::vector<BoxDiscRow> &out)
{
    const int total = int(secs.size() / 2);
    // Fewer than four tracks in total cannot hold a disc of four or more.
    if (total < 4 || discs.isEmpty())
        return;
    const QStringList parts = discs.split(QLatin1Char(','));
    std::vector<int> counts;
    int sum = 0;
    for (const QString &part : parts) {
        // A part that is not a number counts as 0, which will usually make the sum disagree and
        // drop the release.
        const int c = part.toInt();
        counts.push_back(c);
        sum += c;
    }
    // Disc counts that do not account for exactly every track make the offsets unreliable, so the
    // release gives no rows.
    if (sum != total)
        return;
    int offset = 0;
    for (const int c : counts) {
        // Discs of three or fewer tracks get no row, but their tracks still advance the offset.
        // For "12,10,14" the offsets are 0, 12 and 22.
        if (c >= 4 && offset + c <= total) {
            qint64 seconds = 0;
            for (int i = offset; i < offset + c; ++i)
                seconds += lengthAt(secs, i);
            // The bucket is whole ten-second steps, so a disc of 2,735 s goes to bucket 273. The
            // release id goes into tl.
            out.push_back({c, int(seconds / 10), id, offset});
        }
        offset += c;
    }
}

bool buildLengthsIndexBatched(Matcher &matcher, int batchSize, const KeepGoing &keepGoing,
                              const BuildProgress &progress, QString *why)
{
    return runBatchBuild(matcher, lengthsBuild(matcher, batchSize), keepGoing, progress, why);
}

bool buildBoxIndexBatched(Matcher &matcher, int batchSize, const KeepGoing &keepGoing, const BuildProgress &progress,
                          QString *why)
{
    return runBatchBuild(matcher, boxBuild(matcher, batchSize), keepGoing, progress, why);
}

IndexState Matcher::lengthsIndexState() const
{
    return stateOf(m_d, QStringLiteral("durfp_meta"));
}

IndexState Matcher::boxIndexState() const
{
    return stateOf(m_d, QStringLiteral("boxdisc_meta"));
}

bool Matcher::buildLengthsIndex(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why)
{
    return buildLengthsIndexBatched(*this, lengthsBatchSize, keepGoing, progress, why);
}

bool Matcher::buildBoxIndex(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why)
{
    return buildBoxIndexBatched(*this, boxBatchSize, keepGoing, progress, why);
}

bool Matcher::boxIndexMissing() const
{
    return m_d->boxIndexMissing;
}

bool Matcher::lengthsIndexMissed() const
{
    return m_d->lengthsIndexMissed;
}

} // namespace quenlet::mb
