/*
 * Defines the six plain lookup indexes and their CREATE INDEX text, and keeps the album database
 * in line with them. checkIndex compares each stored definition from sqlite_master with the
 * expected one and then asks the query planner whether it would use the index. prepareLookup opens
 * a separate writable connection and drops and recreates only the indexes whose definition
 * differs, after its own free-space check. buildArtistNocaseIndex first probes read-only for the
 * case-insensitive artist index and opens a writer only when the probe does not find it.
 */
#include "albumdb/index/lookupindexes.h"

namespace quenlet::mb {

const std::vector<LookupIndex> &lookupIndexes()
{
    // The order here sets the order of checks and rebuilds, so the first entry that fails is the
    // one reported.
    static const std::vector<LookupIndex> list = {
        {"i_cr", "credit", "release"},          {"i_ca", "credit", "artist"},
        {"i_rel_album", "release", "album"},    {"i_rl_release", "rel_label", "release"},
        {"i_catno_release", "catno", "release"}, {"i_an_artist", "artist_name", "artist"},
    };
    return list;
}

QString createIndexSql(const LookupIndex &index)
{
    // The exact text sameDefinition compares against, so any change here makes every stored index
    // read as different and be rebuilt.
    return QStringLiteral("CREATE INDEX %1 ON %2(%3)")
        .arg(QLatin1String(index.name), QLatin1String(index.table), QLatin1String(index.column));
}

QStringList lookupIndexNames()
{
    QStringList names;
    for (const LookupIndex &index : lookupIndexes())
        names << QLatin1String(index.name);
    return names;
}

} // namespace quenlet::mb

#include "albumdb/index/buildframe.h"
#include "albumdb/index/buildframe_p.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"
#include "albumdb/matcher/opening.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

namespace quenlet::mb {

namespace {

// Each call gets a fresh connection name, so concurrent probes or builds never collide on a name
// in Qt's connection registry.
std::atomic<int> nocaseProbeSequence{0};
std::atomic<int> nocaseWriterSequence{0};

// Blanks simplified, lower case, then every blank gone.
QString normalised(const QString &definition)
{
    // Makes cosmetic spacing and case irrelevant: "CREATE INDEX i_cr ON credit(release)" and
    // "create index i_cr on credit ( release )" both become "createindexi_croncredit(release)".
    return definition.simplified().toLower().remove(QLatin1Char(' '));
}

// The stored definition of the index, or a null text when it is not there.
QString storedDefinition(const QSqlDatabase &db, const char *name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select sql from sqlite_master where type='index' and name=?"));
    q.addBindValue(QLatin1String(name));
    if (!q.exec() || !q.next())
        return QString();
    const QString sql = q.value(0).toString();
    // A row with a null sql column still means the index exists, so it is returned as empty rather
    // than null; an empty text never equals an expected definition.
    return sql.isNull() ? QStringLiteral("") : sql;
}

bool sameDefinition(const QString &stored, const LookupIndex &index)
{
    return !stored.isNull() && normalised(stored) == normalised(createIndexSql(index));
}

} // namespace

// Returns 0 when all six are present, defined as expected and used by the planner; 1 when one is
// absent or defined differently, which a rebuild can fix; 2 when the database is closed, the
// planner cannot be asked, or it ignores the index.
int Matcher::checkIndex(QString *why) const
{
    if (!m_d->open) {
        if (why)
            *why = QStringLiteral("the album database is not open");
        return 2;
    }
    const QSqlDatabase db = m_d->database();
    for (const LookupIndex &index : lookupIndexes()) {
        const QString name = QLatin1String(index.name);
        const QString stored = storedDefinition(db, index.name);
        if (stored.isNull()) {
            if (why)
                *why = QStringLiteral("%1 is not there").arg(name);
            return 1;
        }
        if (!sameDefinition(stored, index)) {
            if (why)
                *why = QStringLiteral("%1 is there but over the wrong column").arg(name);
            return 1;
        }
        QSqlQuery plan(db);
        // Comparing against 0 is enough for the planner to choose an index on that column; only
        // the plan matters, not any rows.
        if (!plan.exec(QStringLiteral("explain query plan select 1 from %1 where %2 = 0")
                           .arg(QLatin1String(index.table), QLatin1String(index.column)))) {
            if (why)
                *why = QStringLiteral("could not ask how %1 would be used").arg(name);
            return 2;
        }
        bool used = false;
        while (plan.next()) {
            // The last column of an explain-query-plan row is its detail text, which names any
            // index the plan uses.
            const int last = plan.record().count() - 1;
            if (plan.value(last).toString().contains(name))
                used = true;
        }
        if (!used) {
            if (why)
                *why = QStringLiteral("%1 is there but the database will not use it").arg(name);
            return 2;
        }
    }
    return 0;
}

bool Matcher::prepareLookup(QString *why)
{
    if (!m_d->open) {
        if (why)
            *why = QStringLiteral("the album database is not open");
        return false;
    }
    // Its own check: index builds need their sort space, without a label or a log line.
    const qint64 available = availableBytes(m_d->path);
    const qint64 need = freeSpaceNeed(QFileInfo(m_d->path).size(), 0.44, qint64(300) * 1024 * 1024);
    if (available >= 0 && available < need) {
        if (why)
            *why = freeSpaceText(need, available);
        return false;
    }
    const QString name = m_d->connectionName + QStringLiteral("-lookup");
    // Declared before db and q, so it is destroyed after them and the connection is removed only
    // once its queries have ended.
    ConnectionRemover remover(name);
    QSqlDatabase db;
    if (!openForBuilding(db, name, m_d->path)) {
        if (why)
            *why = QStringLiteral("the album database would not open for writing");
        return false;
    }
    QSqlQuery q(db);
    for (const LookupIndex &index : lookupIndexes()) {
        // Indexes that already match are left alone, so a repeat run writes nothing.
        if (sameDefinition(storedDefinition(db, index.name), index))
            continue;
        // Dropping first replaces an index that has the right name but the wrong definition; when
        // the index is absent, the drop does nothing.
        if (!q.exec(QStringLiteral("drop index if exists %1").arg(QLatin1String(index.name)))
            || !q.exec(createIndexSql(index))) {
            if (why)
                *why = describeSqliteError(q.lastError().text()).trimmed();
            // Give back what the failed statement left in the journal and the free pages.
            QSqlQuery tidy(db);
            tidy.exec(QStringLiteral("pragma wal_checkpoint(truncate)"));
            tidy.exec(QStringLiteral("pragma incremental_vacuum"));
            return false;
        }
    }
    return true;
}

bool Matcher::buildArtistNocaseIndex(const QString &path, QString *why)
{
    bool there = false;
    {
        // The probe lives in its own scope, so its read-only connection is removed before the
        // writer below opens.
        const QString probe = QStringLiteral("quenlet-mb-nocase-probe-%1").arg(nocaseProbeSequence.fetch_add(1));
        ConnectionRemover remover(probe);
        QSqlDatabase db;
        // If the probe cannot open, there stays false and the build is attempted anyway.
        if (openAlbumDatabase(db, probe, path, OpenMode::ReadOnly)) {
            QSqlQuery q(db);
            there = q.exec(QStringLiteral("select 1 from sqlite_master where type='index' and name='i_artist_nocase'"))
                    && q.next();
        }
    }
    if (there)
        return true;
    if (!checkFreeSpace(path, 0.1, qint64(200) * 1024 * 1024, "the artist name index", why))
        return false;
    const QString name = QStringLiteral("quenlet-mb-nocase-%1").arg(nocaseWriterSequence.fetch_add(1));
    ConnectionRemover remover(name);
    QSqlDatabase db;
    if (!openForBuilding(db, name, path)) {
        if (why)
            *why = QStringLiteral("the album database could not be opened for writing");
        return false;
    }
    QSqlQuery q(db);
    // The statement uses IF NOT EXISTS, so it also succeeds when another build created the index
    // after the probe.
    if (q.exec(QLatin1String(artistNocaseIndexSql)))
        return true;
    if (why)
        *why = describeSqliteError(q.lastError().text());
    return false;
}

} // namespace quenlet::mb
