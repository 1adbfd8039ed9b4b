/*
 * Builds the library profile with one pass of queries on the library database: count tables,
 * years, top genres, incomplete releases, and per-folder identities and artist names. For
 * identities, it takes the album database's stored work id when its stamp still holds and asks the
 * matcher otherwise. A process-wide holder keeps one shared copy of the profile. profileFor hands
 * out that copy or builds one under a lock. forgetProfile drops the copy and bumps a counter, so a
 * build that was under way when the library changed is returned to its caller but never stored.
 */
#include "radio/profile.h"

#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace quenlet::radio {

namespace {

template<typename Fill>
void eachRow(const QSqlDatabase &connection, const QString &statement, Fill fill)
{
    QSqlQuery query(connection);
    query.setForwardOnly(true);
    // A statement that fails yields no rows and no error, leaving its table empty.
    if (!query.exec(statement))
        return;
    while (query.next())
        fill(query);
}

void countsInto(const QSqlDatabase &connection, const QString &statement, QHash<QString, int> &table)
{
    eachRow(connection, statement,
            [&table](const QSqlQuery &q) { table.insert(q.value(0).toString(), q.value(1).toInt()); });
}

} // namespace

std::shared_ptr<const LibraryProfile> LibraryProfile::build(const QSqlDatabase &connection, mb::Matcher *matcher)
{
    auto profile = std::make_shared<LibraryProfile>();
    countsInto(connection, QStringLiteral("SELECT genre, COUNT(*) FROM album_genre GROUP BY genre"),
               profile->genreCounts);
    countsInto(connection, QStringLiteral("SELECT person, COUNT(*) FROM album_person GROUP BY person"),
               profile->personCounts);
    // The share sum per folder leaves out Unspecified.
    countsInto(connection,
               QStringLiteral("SELECT dir, SUM(share) FROM album_genre WHERE genre<>'Unspecified' GROUP BY dir"),
               profile->genreShareSums);
    countsInto(connection, QStringLiteral("SELECT dir, year FROM albums WHERE COALESCE(year,0)>0"), profile->years);
    eachRow(connection, QStringLiteral("SELECT dir, genre FROM album_genre WHERE top=1"), [&](const QSqlQuery &q) {
        profile->topGenres.insert(q.value(0).toString(), q.value(1).toString());
    });
    eachRow(connection, QStringLiteral("SELECT dir FROM enrich_album WHERE not_all_here IS NOT NULL"),
            [&](const QSqlQuery &q) { profile->notAllHere.insert(q.value(0).toString()); });

    const QString current = matcher ? matcher->stamp() : QString();
    QString recorded;
    eachRow(connection, QStringLiteral("SELECT value FROM meta WHERE key='mb_db_stamp'"),
            [&recorded](const QSqlQuery &q) { recorded = q.value(0).toString(); });

    int asked = 0;
    eachRow(connection,
            QStringLiteral("SELECT dir, mbid, work_id, mb_artist, derived_from FROM enrich_album WHERE mbid IS NOT NULL"),
            [&](const QSqlQuery &q) {
                const QString dir = q.value(0).toString();
                const QString mbid = q.value(1).toString();
                const QString workId = q.value(2).toString();
                const QString artist = q.value(3).toString();
                const QString derivedFrom = q.value(4).toString();
                const QString prefix = mbid + QLatin1Char('|');
                bool written = false;
                // The stored work id is used without asking the matcher when derived_from is the
                // mbid, a '|' and a stamp, and that stamp is unchanged against either the
                // matcher's current stamp or the one recorded in meta.
                if (!workId.isEmpty() && derivedFrom.startsWith(prefix)) {
                    const QString stamp = derivedFrom.mid(prefix.size());
                    written = !mb::dataChanged(stamp, current) || !mb::dataChanged(stamp, recorded);
                }
                if (written) {
                    profile->identities.insert(dir, workId);
                    if (!artist.isEmpty())
                        profile->albumDbArtists.insert(dir, artist);
                    return;
                }
                // Without a matcher, a folder whose work id can't be used gets no profile
                // identity, and identityOf falls back to its own fingerprint.
                if (!matcher)
                    return;
                const qint64 albumId = matcher->albumIdByMbid(mbid);
                // The identity is the release group id as "rg:" when the matcher knows one above
                // 0, else "mb:" with the mbid. Each such lookup adds to asked.
                profile->identities.insert(dir, albumId >= 1 ? QStringLiteral("rg:%1").arg(albumId)
                                                             : QStringLiteral("mb:") + mbid);
                const QString releaseArtist = matcher->releaseArtist(mbid);
                if (!releaseArtist.isEmpty())
                    profile->albumDbArtists.insert(dir, releaseArtist);
                ++asked;
            });
    if (asked > 0)
        qInfo().noquote() << QStringLiteral(
                                 "[radio] %1 δίσκοι ρωτήθηκαν στη MusicBrainz — ο βιβλιοθηκάριος δεν τους έχει γράψει ακόμη")
                                 .arg(asked);
    return profile;
}

ProfileHolder &sharedProfile()
{
    // A function-local static, so there is one holder per process, initialized once even when
    // first called from several threads.
    static ProfileHolder holder;
    return holder;
}

std::shared_ptr<const LibraryProfile> profileFor(ProfileHolder &holder, const QSqlDatabase &connection,
                                                 mb::Matcher *matcher)
{
    // buildMutex makes concurrent first callers wait for a single build. The inner mutex guards
    // profile and forgets only briefly, so forgetProfile is never blocked by a build.
    const std::lock_guard build(holder.buildMutex);
    quint64 forgets = 0;
    {
        const std::lock_guard lock(holder.mutex);
        if (holder.profile)
            return holder.profile;
        forgets = holder.forgets;
    }
    if (holder.whileBuilding)
        holder.whileBuilding();
    std::shared_ptr<const LibraryProfile> built = LibraryProfile::build(connection, matcher);
    const std::lock_guard lock(holder.mutex);
    // If forgetProfile ran during the build, forgets has moved on: this caller still gets its
    // build, but the holder stays empty and the next caller builds again.
    if (holder.forgets == forgets)
        holder.profile = built;
    return built;
}

void forgetProfile(ProfileHolder &holder)
{
    std::shared_ptr<const LibraryProfile> old;
    {
        const std::lock_guard lock(holder.mutex);
        old.swap(holder.profile);
        // forgets rises even when no profile was held, so a build in progress is still discarded.
        ++holder.forgets;
    }
    // The last reference, when it is this one, goes outside the lock.
}

} // namespace quenlet::radio
