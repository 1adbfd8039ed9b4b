// Mixtape votes: a mixtape has no album of its own, so its tracks vote. Each track found by its
// artist and title on a release of the album database votes with that album's genres, spread over
// the genre map's shelves; the shelves with votes become the mixtape's 'vote' genre rows.

#include "librarian/shelving.h"

#include "albumdb/index/buildframe.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "librarian/mbconnection.h"
#include "librarian/namehelpers.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "library/schema/genretags.h"
#include "text/genrecatalog.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// One candidate artist and title to look up.
struct Pair
{
    QString artist;
    QString title;
};

// Reads colon-separated time as seconds: "3:25" gives 205 and "1:02:03" gives 3723. Blank gives 0,
// which switches off the length check below, and a non-numeric piece counts as 0.
int secondsOf(const QString &time)
{
    if (time.trimmed().isEmpty())
        return 0;
    int seconds = 0;
    for (const QString &piece : time.split(u':'))
        seconds = seconds * 60 + piece.trimmed().toInt();
    return seconds;
}

// The candidate (artist, title) pairs of one track, in the order they are tried.
QList<Pair> pairsOf(const QString &artist, const QString &title, const QString &folderArtist)
{
    QList<Pair> pairs;
    // Without an artist tag the title is split at " - ". "A - Song" gives (A, Song), three or more
    // pieces take the first and last ("A - Live - Song" gives A, Song), and a single piece gives
    // no pair.
    if (artist.isEmpty()) {
        const QStringList pieces = title.split(u" - "_s);
        if (pieces.size() >= 3)
            pairs.append({pieces.first().trimmed(), pieces.last().trimmed()});
        else if (pieces.size() == 2)
            pairs.append({pieces.at(0), pieces.at(1)});
    } else {
        // A leading "artist - " is stripped from the title. Any further " - " adds a second pair
        // with what follows it, so "Live - Song" also tries "Song".
        QString rest = title;
        const QString prefix = artist + u" - "_s;
        if (rest.startsWith(prefix, Qt::CaseInsensitive))
            rest = rest.mid(prefix.size());
        pairs.append({artist, rest});
        if (const qsizetype dash = rest.indexOf(u" - "_s); dash >= 0)
            pairs.append({artist, rest.mid(dash + 3)});
    }
    // The folder's artist is tried last, with the whole title.
    if (!folderArtist.isEmpty())
        pairs.append({folderArtist, title});
    return pairs;
}

// One mixtape's delete, vote rows and stamp in one transaction: a failure leaves it unvoted and
// unstamped, so the next pass takes it whole.
bool writeVotes(const QSqlDatabase &db, const QString &dir, const QMap<QString, qint32> &votes, qint64 total,
                const QString &stamp, bool stampIt)
{
    DbTransaction tx(db, "mixtape votes");
    if (!tx.begin())
        return false;
    QSqlQuery q(db);
    // With no votes, the existing vote rows stay and only the stamp may be written.
    if (!votes.isEmpty()) {
        if (!db::run(q, u"DELETE FROM album_genre WHERE dir=? AND source='vote'"_s, {dir}, "mixtape votes: clear"))
            return false;
        // Each shelf's share is its votes in thousandths of the total, and every shelf tied for
        // most votes gets top=1. For example, Rock 1500 and Pop 500 out of 2000 give shares 750
        // and 250, with Rock on top.
        qint32 most = 0;
        for (const qint32 v : votes)
            most = std::max(most, v);
        const QString mapv = genres::catalog().mapVersion();
        for (auto it = votes.cbegin(); it != votes.cend(); ++it) {
            if (!db::run(q,
                         u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,?,?,'vote',?,?) "
                         "ON CONFLICT(dir,genre) DO UPDATE SET share=excluded.share, top=excluded.top, source='vote'"_s,
                         {dir, it.key(), qint64(it.value()) * 1000 / total, it.value() == most ? 1 : 0, it.key(), mapv},
                         "mixtape votes: shelf"))
                return false;
        }
    }
    // The stamp is written only when the lookups answered; without it, the mixtape is picked again
    // on a later pass.
    if (stampIt
        && !db::run(q, u"UPDATE enrich_album SET mixvote_from=? WHERE dir=?"_s, {stamp, dir}, "mixtape votes: stamp"))
        return false;
    return tx.commit();
}

} // namespace

// Gives up to 50 unstamped mixtapes genre votes from the album database, stamping each one with
// the matcher's stamp once its lookups answered.
void stepMixtapeVotes(Library &library, const QSqlDatabase &db, mb::Matcher &matcher)
{
    if (!matcher.isOpen())
        return;
    const QString stamp = matcher.stamp();

    QList<QPair<QString, QString>> batch;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q,
                     u"SELECT a.dir, a.tracklist, coalesce(a.mix_votes,'') FROM albums a JOIN enrich_album e ON "
                     "e.dir=a.dir WHERE a.mixtape=1 AND (e.mixvote_from IS NULL OR e.mixvote_from<>?) LIMIT 50"_s,
                     {stamp}, "mixtape votes: pick"))
            return;
        while (q.next())
            batch.append({q.value(0).toString(), q.value(1).toString()});
    }
    if (batch.isEmpty())
        return;

    const QString path = mb::currentDatabasePath();
    QString why;
    // The nocase artist index is built only when checkFreeSpace allows. Otherwise the user gets a
    // note, and the lookups go on without the index.
    if (mb::checkFreeSpace(path, 0.1, 209715200, "the artist name index", &why)) {
        QString error;
        if (!mb::Matcher::buildArtistNocaseIndex(path, &error))
            qWarning().noquote() << u"[mb] the artist name index was not built: %1"_s.arg(error);
    } else {
        library.noteOrganise(Library::tr("Sorting artists by name is not done: %1. Free some space and Quenlet will do "
                                         "it next time it opens.")
                                 .arg(why));
    }

    // Strips a leading track number of one to three digits and an optional separator: "07. Song"
    // gives "Song". The lookahead keeps "2001 Song" whole.
    static const QRegularExpression trackNumber(u"^\\s*\\d{1,3}(?!\\d)\\s*[-._)\\]]?\\s*"_s);
    const GenreCatalog &catalog = genres::catalog();
    int voted = 0;
    {
        // lookups and genreQ are declared after mbDb, so they are destroyed before it at the end
        // of this block.
        MbConnection mbDb(u"mixvote-mb"_s, path);
        if (!mbDb.isOpen())
            return;
        MixtapeLookups lookups(mbDb.database());
        QSqlQuery genreQ(mbDb.database());
        genreQ.setForwardOnly(true);
        const bool genreReady = genreQ.prepare(u"SELECT gn.name, ag.share FROM album_genre ag JOIN genre gn ON "
                                               "gn.id=ag.genre WHERE ag.album=?"_s);
        if (!genreReady) {
            // Static, so the warning is given once per process, however many passes fail.
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                qWarning().noquote() << u"[κασέτες] δεν μπορώ να ρωτήσω για είδη: %1"_s.arg(genreQ.lastError().text());
        }

        for (const auto &[dir, tracklist] : std::as_const(batch)) {
            if (library.librarianStopped())
                break;
            if (batch.size() > 1)
                library.yieldWhileListening();
            const int failures = mb::lookupFailureCount();

            // A mixtape that already has vote rows is not looked up again; it only gets its stamp.
            bool hasVotes = false;
            {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                hasVotes = db::run(q, u"SELECT 1 FROM album_genre WHERE dir=? AND source='vote' LIMIT 1"_s, {dir},
                                   "mixtape votes: voted")
                           && q.next();
            }

            QMap<QString, qint32> votes;
            qint64 total = 0;
            if (!hasVotes) {
                // The folder's artist is the last path part before " - ": ".../Artist - Best Of"
                // gives "Artist". Only its unique spelling in the album database is used.
                const QString folderPath = libint::resolveLoose(dir);
                QString folderArtist = folderPath.mid(folderPath.lastIndexOf(u'/') + 1);
                if (const qsizetype dash = folderArtist.indexOf(u" - "_s); dash >= 0)
                    folderArtist = folderArtist.left(dash);
                folderArtist = folderArtist.trimmed();
                if (!folderArtist.isEmpty())
                    folderArtist = uniqueArtistSpelling(mbDb.database(), folderArtist);

                QHash<qint64, int> perAlbum;
                int matched = 0;
                const QJsonArray tracks = QJsonDocument::fromJson(tracklist.toUtf8()).array();
                for (const QJsonValue &value : tracks) {
                    const QJsonObject track = value.toObject();
                    const QString artist = track.value(u"artist"_s).toString().trimmed();
                    QString title = track.value(u"title"_s).toString().trimmed();
                    title.remove(trackNumber);
                    const int seconds = secondsOf(track.value(u"time"_s).toVariant().toString());
                    for (const Pair &pair : pairsOf(artist, title, folderArtist)) {
                        const QString spelled = uniqueArtistSpelling(mbDb.database(), pair.artist);
                        if (spelled.isEmpty())
                            continue;
                        const QString want = Library::fold(pair.title);
                        // Folded titles shorter than three characters are too weak to match on and
                        // are skipped.
                        if (want.size() < 3)
                            continue;
                        qint64 best = 0;
                        bool found = false;
                        // A release track whose folded title is equal counts, unless both lengths
                        // are known and differ by more than 10 seconds. Among the hits, the album
                        // already chosen most often for earlier tracks wins, and ties keep the
                        // first hit, so tracks gather on one album.
                        for (const auto &[album, release] : lookups.releasesOfArtist(spelled)) {
                            if (release <= 0)
                                continue;
                            const MixtapeLookups::Titles titles = lookups.releaseTitlesAndLengths(release);
                            // Release titles come joined by U+001F, and their lengths line up by
                            // index.
                            const QStringList names = titles.titles.split(QChar(0x1f));
                            for (qsizetype i = 0; i < names.size(); ++i) {
                                if (Library::fold(names.at(i)) != want)
                                    continue;
                                const int length = i < titles.secs.size() ? titles.secs.at(i) : 0;
                                if (seconds != 0 && length != 0 && std::abs(seconds - length) > 10)
                                    continue;
                                if (!found || perAlbum.value(album) > perAlbum.value(best)) {
                                    best = album;
                                    found = true;
                                }
                            }
                        }
                        if (!found)
                            continue;
                        ++matched;
                        ++perAlbum[best];
                        // Each genre votes with its share in thousandths of the album's share sum:
                        // shares 3 and 1 give 750 and 250. A genre goes to its known shelf, else
                        // to its normalised tag when that differs from the name ignoring case,
                        // else it is dropped.
                        if (genreReady) {
                            genreQ.addBindValue(best);
                            QList<QPair<QString, qint64>> genres;
                            qint64 sum = 0;
                            if (genreQ.exec()) {
                                while (genreQ.next()) {
                                    genres.append({genreQ.value(0).toString(), genreQ.value(1).toLongLong()});
                                    sum += genres.last().second;
                                }
                            }
                            genreQ.finish();
                            for (const auto &[name, share] : std::as_const(genres)) {
                                QString shelf = catalog.knownShelfFor(name);
                                if (shelf.isEmpty()) {
                                    const QString normalised = quenlet::genres::normaliseTag(name);
                                    if (!normalised.isEmpty() && normalised.compare(name, Qt::CaseInsensitive) != 0)
                                        shelf = normalised;
                                }
                                if (shelf.isEmpty())
                                    continue;
                                const qint32 v = qint32(share * 1000 / std::max<qint64>(sum, 1));
                                votes[shelf] += v;
                                total += v;
                            }
                        }
                        // Only the first pair that finds an album counts for the track.
                        break;
                    }
                }
                // Fewer than three matched tracks, or no vote weight, leaves the mixtape without
                // votes.
                if (matched < 3 || total < 1)
                    votes.clear();
            }

            // A failed lookup while handling this mixtape withholds its stamp.
            const bool stampIt = mb::lookupFailureCount() == failures;
            if (!stampIt)
                qWarning().noquote() << u"[librarian] η βάση της MusicBrainz δεν απάντησε — η κασέτα ΔΕΝ σημαδεύεται ως "
                                        "δοκιμασμένη, θα ξαναδοκιμαστεί"_s;
            // Nothing is written when there are no votes and the lookups failed. A failed write
            // leaves the mixtape uncounted and unstamped.
            if ((votes.isEmpty() && !stampIt) || !writeVotes(db, dir, votes, total, stamp, stampIt))
                continue;
            if (!votes.isEmpty())
                ++voted;
        }
    }
    if (voted > 0)
        qInfo().noquote() << u"[librarian] είδη κασετών από τη MusicBrainz: %1 σακιά"_s.arg(voted);
}

} // namespace quenlet::librarian
