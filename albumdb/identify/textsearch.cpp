/*
 * Turns a folder's title and artist into short search phrases and runs them against a full-text
 * index of releases in the album database. searchProbes picks the phrases, using longestWords to
 * rank words. Matcher::searchCandidates runs each phrase as a quoted match, merges releases across
 * phrases and marks which phrases returned all their matches. Matcher::albumsByText runs
 * title-only phrases on the "ftx" index to turn free text into distinct album ids, and each kind
 * of failure warning prints at most once per process.
 */
#include "albumdb/identify/textsearch.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/identify/titles.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>

namespace quenlet::mb {

namespace {

std::atomic<bool> searchNotPreparedWarned{false};
std::atomic<bool> probeFailedWarned{false};

// True for the one caller that turns the flag from false to true.
bool firstTime(std::atomic<bool> &flag)
{
    bool expected = false;
    return flag.compare_exchange_strong(expected, true);
}

// The index name is spliced into the statement, so only these two are ever taken.
bool knownIndex(const QString &index)
{
    return index == QLatin1String("ftx") || index == QLatin1String("ftg");
}

} // namespace

QStringList longestWords(const QSet<QString> &words, int n)
{
    QStringList list(words.begin(), words.end());
    // Sorts longer words first and breaks ties by text order, so the result doesn't depend on
    // QSet's iteration order. A negative n gives an empty list, and an n at least as large as the
    // set keeps every word.
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    if (n < list.size())
        list.resize(std::max(0, n));
    return list;
}

QStringList searchProbes(const QString &title, const QString &artist)
{
    QStringList probes;
    // Probes of 3 characters or fewer are dropped, as are repeats; the order in which probes are
    // kept is the order in which they are searched.
    const auto keep = [&probes](const QString &probe) {
        if (probe.size() > 3 && !probes.contains(probe))
            probes.append(probe);
    };
    const QString foldedTitle = foldName(title);
    const QString foldedArtist = foldName(artist);
    if (!foldedTitle.isEmpty())
        keep(foldedTitle);
    // An empty or placeholder artist gives no whole-artist probe, though its longest significant
    // word can still be taken below.
    if (!foldedArtist.isEmpty() && !isPlaceholderName(artist))
        keep(foldedArtist);
    for (const QString &word : longestWords(significantWords(foldedTitle), 2))
        keep(word);
    for (const QString &word : longestWords(significantWords(foldedArtist), 1))
        keep(word);
    const QStringList words = foldedTitle.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() >= 2)
        keep(words.at(0) + QLatin1Char(' ') + words.at(1));
    return probes;
}

QList<Candidate> Matcher::searchCandidates(const QString &index, const QStringList &probes, int limit,
                                           int requiredTracks, QByteArray *complete)
{
    // Starts with one zero byte per probe, so a closed database, an unknown index or a failed
    // prepare leaves every probe marked incomplete.
    if (complete)
        *complete = QByteArray(probes.size(), '\0');
    if (!m_d->open || !knownIndex(index))
        return {};
    // %1 is the index table; %2 adds the track-count condition only when requiredTracks is at
    // least 1; %3 reads the album's track words when the database has them and is null otherwise.
    // The parameters are therefore the match term, then the track count when used, then the limit,
    // which is the order they are bound in below.
    const QString sql =
        QStringLiteral("select r.id, r.artist, r.title, r.ntracks, r.date, %3, r.art, r.gid, r.status, r.formats "
                       "from %1 join release r on r.id = %1.rowid left join album al on al.id = r.album "
                       "where %1 match ?%2 limit ?")
            .arg(index, requiredTracks >= 1 ? QStringLiteral(" and r.ntracks = ?") : QString(),
                 m_d->hasWordBag ? QStringLiteral("al.tracks") : QStringLiteral("null"));
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        if (firstTime(searchNotPreparedWarned))
            qWarning().noquote() << QStringLiteral(
                                        "MusicBrainz database: the candidate search could not be prepared — %1. "
                                        "Fuzzy matching is off; records are still found by barcode, disc id and "
                                        "track lengths.")
                                        .arg(q.lastError().text());
        return {};
    }
    QList<Candidate> found;
    QSet<qint64> seen;
    for (qsizetype p = 0; p < probes.size(); ++p) {
        QString term = probes.at(p);
        // Doubles inner quotes and wraps the whole probe in quotes, so the probe is matched as one
        // phrase rather than read as match syntax.
        term.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        int at = 0;
        q.bindValue(at++, QString(QLatin1Char('"') + term + QLatin1Char('"')));
        if (requiredTracks >= 1)
            q.bindValue(at++, requiredTracks);
        q.bindValue(at, limit);
        if (!q.exec()) {
            if (firstTime(probeFailedWarned))
                qWarning().noquote() << QStringLiteral("MusicBrainz database: a search probe failed — %1. Fuzzy "
                                                       "matching is degraded.")
                                            .arg(q.lastError().text());
            continue;
        }
        int rows = 0;
        // rows counts every returned row, including releases already taken by an earlier probe,
        // while seen keeps each release once across all probes, in first-found order.
        while (q.next()) {
            ++rows;
            const qint64 id = q.value(0).toLongLong();
            if (seen.contains(id))
                continue;
            seen.insert(id);
            Candidate c;
            c.releaseId = id;
            c.artist = q.value(1).toString();
            c.title = q.value(2).toString();
            c.trackCount = q.value(3).toInt();
            // The year is the first four characters of the date, and bit 1 of art marks cover art.
            c.year = q.value(4).toString().left(4);
            c.albumTrackWords = q.value(5).toString();
            c.coverArt = (q.value(6).toLongLong() & 1) != 0;
            c.mbid = uuidFromBlob(q.value(7).toByteArray());
            c.status = q.value(8).toInt();
            c.formats = q.value(9).toString();
            found.append(c);
        }
        // A probe whose rows stop with an error gave an incomplete answer.
        if (q.lastError().isValid()) {
            if (firstTime(probeFailedWarned))
                qWarning().noquote() << QStringLiteral("MusicBrainz database: a search probe failed — %1. Fuzzy "
                                                       "matching is degraded.")
                                            .arg(q.lastError().text());
            continue;
        }
        // A probe counts as complete only when it returned fewer rows than limit; a probe that
        // reached the limit, failed or stopped early stays 0.
        if (complete && rows < limit)
            (*complete)[p] = 1;
    }
    return found;
}

QList<qint64> Matcher::albumsByText(const QString &text, int largest)
{
    QList<qint64> albums;
    if (!m_d->open || text.trimmed().isEmpty() || largest < 1)
        return albums;
    // Uses title-only probes with no track count and at most 120 releases per probe, and asks for
    // no completeness flags.
    const QList<Candidate> candidates = searchCandidates(QStringLiteral("ftx"), searchProbes(text, QString()), 120, 0);
    if (candidates.isEmpty())
        return albums;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!prepareOrWarn(q, QStringLiteral("select album from release where id = ?"), "a release's album"))
        return albums;
    // Albums come out in candidate order. A release that can't be read, or whose album id isn't
    // positive, is skipped, and the loop stops once `largest` distinct albums are found.
    for (const Candidate &c : candidates) {
        q.bindValue(0, c.releaseId);
        if (!q.exec() || !q.next())
            continue;
        const qint64 album = q.value(0).toLongLong();
        if (album > 0 && !albums.contains(album)) {
            albums.append(album);
            if (albums.size() >= largest)
                break;
        }
    }
    return albums;
}

} // namespace quenlet::mb
