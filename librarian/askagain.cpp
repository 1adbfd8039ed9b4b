/*
 * Re-identifies, against the downloaded album database, each record with an MB_OK verdict that the
 * listener did not pick by hand, and saves better answers. recheckIdentified reads all candidates
 * first. For each one it gathers the folder's evidence (disc id, catalogue number, barcode, track
 * lengths) and asks the Matcher. It drops answers that were refused, rest on weaker evidence or
 * fit no better, and queues the rest in an AskAgainWriter, which commits them in transactions of
 * up to 25. The writer applies a change at once or stores it as a proposal. Its SQL re-checks the
 * read-time conditions, so records changed meanwhile count as left. AskAgainImpl hands the run,
 * the re-check and the proposal picture fetch to Library.
 */
#include "librarian/askagain.h"

#include "librarian/suggestednames.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/foldercodes.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "core/desktop/crashstack.h"
#include "library/askagainwork.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/locations/coverpaths.h"
#include "library/locations/locationkeys.h"
#include "library/pictureroom.h"
#include "pictures/fetch/releaselisting.h"
#include "pictures/partwrite.h"
#include "pictures/tagpictures.h"
#include "sources/cd/cuesheet.h"
#include "versions/versionchoices.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSqlError>

#include <memory>

using namespace Qt::StringLiterals;

namespace quenlet {

int whyStrength(const QString &why)
{
    // The prefixes are tested from strongest to weakest and the first hit wins, so a text starting
    // with "barcode" scores 4 even if it also contains " in a set"; "same lengths …" gives 2 and
    // an unrecognised text gives 1.
    if (why.startsWith("confirmed by you"_L1))
        return 6;
    if (why.startsWith("disc id"_L1))
        return 5;
    if (why.startsWith("barcode"_L1) || why.startsWith("catalogue number"_L1))
        return 4;
    if (why.contains(" in a set"_L1) || why.startsWith("the same edition as"_L1))
        return 3;
    if (why.startsWith("same lengths"_L1))
        return 2;
    return 1;
}

namespace mb {

bool dominates(const EditionFolderFit &a, const EditionFolderFit &b)
{
    if (!a.found || !b.found)
        return false;
    int better = 0;
    int worse = 0;
    // lower: smaller is better; slack: a difference must exceed it to count.
    auto weigh = [&](double x, double y, bool lower, double slack) {
        // A negative value marks a measure as not taken, and such a pair counts neither way.
        if (x < 0 || y < 0)
            return;
        // The gain is positive when a is better, whichever direction is good. Example:
        // lengthDifference 10 against 13 gives gain 3 > 2, so better; namesShare 0.80 against 0.78
        // gives 0.02, inside the 0.05 slack, so neither.
        const double gain = lower ? y - x : x - y;
        if (gain > slack)
            ++better;
        else if (-gain > slack)
            ++worse;
    };
    weigh(a.formatFit, b.formatFit, true, 0);
    weigh(a.trackDifference, b.trackDifference, true, 0);
    weigh(a.lengthDifference, b.lengthDifference, true, 2);
    weigh(a.namesShare, b.namesShare, false, 0.05);
    return better > 0 && worse == 0;
}

} // namespace mb

namespace librarian {

namespace {

// One candidate row, with its track lengths already parsed and its stored verdict text in why; all
// candidates are read into a list before any write begins.
struct StoredAlbum
{
    QString dir;
    QString title;
    QString artist;
    QString cover;
    QString mbid;
    int trackCount = 0;
    QList<int> lengths;
    QString badge;
    QString why;
};

QVariant textOrNull(const QString &text)
{
    // An empty text binds as a typed SQL NULL rather than an empty string.
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

bool failed(QSqlQuery &q, const char *label)
{
    // Always answers false, so it can be chained as prepare(...) || failed(...) to log and still
    // yield false.
    qWarning().noquote() << u"[db] %1 failed: %2"_s.arg(QString::fromLatin1(label), q.lastError().text());
    return false;
}

} // namespace

AskAgainWriter::AskAgainWriter(const Library &library, const QSqlDatabase &db, qint64 madeAt)
    : m_library(library), m_db(db), m_madeAt(madeAt), m_apply(db), m_propose(db)
{
    // Besides the new release, the update clears art_status and the people, spelling, names and
    // genres stamps. Its WHERE clause re-checks that the stored mbid is still the one read, the
    // status is MB_OK, the listener has chosen no version and the new mbid was never refused; a
    // record changed meanwhile matches no row.
    m_ready = m_apply.prepare(
                  u"UPDATE enrich_album SET mbid=?, confidence=1.0, mb_why=?, art_status=NULL, people_at=NULL, "
                  "spell_at=NULL, names_at=NULL, genres_at=NULL WHERE dir=? AND mbid=? AND mb_status='MB_OK' AND NOT "
                  "EXISTS (SELECT 1 FROM listener_version v WHERE v.dir=enrich_album.dir AND v.chosen_mbid IS NOT "
                  "NULL) AND NOT EXISTS (SELECT 1 FROM enrich_refused r WHERE r.dir=enrich_album.dir AND r.mbid=?)"_s)
              || failed(m_apply, "ask again: apply");
    // The proposal is inserted through SELECT … WHERE, so it is written only under the same guards
    // as the update. The trailing && m_ready keeps an earlier prepare failure.
    m_ready = (m_propose.prepare(
                   u"INSERT OR REPLACE INTO enrich_proposal(dir, mbid, was_mbid, artist, title, date, why, made_at) "
                   "SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM enrich_album e WHERE e.dir=? AND "
                   "e.mbid=? AND e.mb_status='MB_OK') AND NOT EXISTS (SELECT 1 FROM listener_version v WHERE v.dir=? "
                   "AND v.chosen_mbid IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM enrich_refused r WHERE r.dir=? AND "
                   "r.mbid=?)"_s)
               || failed(m_propose, "ask again: propose"))
              && m_ready;
}

bool AskAgainWriter::applyAskAgain(QList<AskAgainChange> &batch, AskAgainTally &tally)
{
    if (batch.isEmpty())
        return true;
    // The caller's batch is emptied before the readiness check, so a batch given to an unready
    // writer is dropped, not kept for a retry.
    const QList<AskAgainChange> changes = std::exchange(batch, {});
    if (!m_ready)
        return false;
    // Counts go into a local tally and reach the caller's tally only after a commit.
    AskAgainTally mine;
    const QString prefix = art::coversUrlPrefix();
    DbTransaction transaction(m_db, "ask again");
    if (!transaction.begin())
        return false;
    bool ok = true;
    for (const AskAgainChange &c : changes) {
        if (c.apply) {
            // Bind order follows the placeholders: new mbid, verdict, folder, then the stored mbid
            // for the guard and the new mbid for the refusal check.
            for (const QVariant &v : {QVariant(c.mbid), textOrNull(c.why), QVariant(c.dir), QVariant(c.wasMbid),
                                      QVariant(c.mbid)})
                m_apply.addBindValue(v);
            if (!m_apply.exec()) {
                ok = failed(m_apply, "ask again: apply");
                break;
            }
            const int rows = m_apply.numRowsAffected();
            m_apply.finish();
            // No row touched means a guard failed: the record changed since it was read.
            if (rows == 0) {
                ++mine.left;
                continue;
            }
            // A negative answer from flipSuggestedNames aborts the loop, and the whole batch is
            // rolled back below.
            if (suggestedNamesCounts(m_db, c.dir) == 1 && flipSuggestedNames(m_library, m_db, c.dir, true) < 0) {
                ok = false;
                break;
            }
            if (!family::forgetIdentity(m_db, c.dir, prefix)) {
                ok = false;
                break;
            }
            mine.changed << c.dir;
            ++mine.applied;
        } else {
            // Thirteen values: the eight inserted columns, then folder and stored mbid for the
            // enrich_album check, folder for the listener_version check, and folder and new mbid
            // for the refusal check.
            for (const QVariant &v : {QVariant(c.dir), QVariant(c.mbid), QVariant(c.wasMbid), textOrNull(c.artist),
                                      textOrNull(c.title), textOrNull(c.year), textOrNull(c.why), QVariant(m_madeAt),
                                      QVariant(c.dir), QVariant(c.wasMbid), QVariant(c.dir), QVariant(c.dir),
                                      QVariant(c.mbid)})
                m_propose.addBindValue(v);
            if (!m_propose.exec()) {
                ok = failed(m_propose, "ask again: propose");
                break;
            }
            const int rows = m_propose.numRowsAffected();
            m_propose.finish();
            if (rows == 0)
                ++mine.left;
            else
                ++mine.proposed;
        }
    }
    // When any statement or the commit fails, nothing of this batch is saved or counted.
    if (!ok || !transaction.commit()) {
        transaction.rollback();
        return false;
    }
    tally.applied += mine.applied;
    tally.proposed += mine.proposed;
    // saved covers both outcomes, applied and proposed.
    tally.saved += mine.applied + mine.proposed;
    tally.left += mine.left;
    tally.changed += mine.changed;
    return true;
}

int recheckIdentified(Library &library, const QSqlDatabase &db, int *proposed, int *applied, QStringList *changed)
{
    // The library's own album database path is preferred; the current downloaded one is the
    // fallback.
    QString path = library.albumDatabasePath();
    if (path.isEmpty())
        path = mb::currentDatabasePath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        library.noteOrganise(Library::tr("The album database has not been downloaded yet."));
        return 0;
    }
    mb::Matcher matcher(path);
    if (!matcher.isOpen()) {
        library.noteOrganise(Library::tr("The album database cannot be used: %1").arg(matcher.error()));
        return 0;
    }
    {
        // Up to 20000 albums add two entries each: artist and title joined by a space, then the
        // folder. The scripts found there are added to the system's before matching.
        QStringList texts;
        QSqlQuery q(db);
        if (q.exec(u"SELECT artist, title, dir FROM albums LIMIT 20000"_s))
            while (q.next())
                texts << q.value(0).toString() + u' ' + q.value(1).toString() << q.value(2).toString();
        matcher.setScripts(mb::systemScripts().unite(mb::libraryScripts(texts, 2)));
    }

    QList<StoredAlbum> albums;
    {
        QSqlQuery q(db);
        // ORDER BY a.id walks candidates in a stable order, and listener-chosen records are left
        // out here as well as in the writer's guards.
        if (!db::run(q,
                     u"SELECT a.dir, a.title, a.artist, a.cover, e.mbid, a.track_count, a.tracklist, a.badge, e.mb_why "
                     "FROM albums a JOIN enrich_album e ON e.dir = a.dir WHERE e.mb_status = 'MB_OK' AND e.mbid IS NOT "
                     "NULL AND NOT EXISTS (SELECT 1 FROM listener_version v WHERE v.dir = a.dir AND v.chosen_mbid IS "
                     "NOT NULL) ORDER BY a.id"_s,
                     {}, "ask again: albums"))
            return 0;
        while (q.next()) {
            StoredAlbum a;
            a.dir = q.value(0).toString();
            a.title = q.value(1).toString();
            a.artist = q.value(2).toString();
            a.cover = q.value(3).toString();
            a.mbid = q.value(4).toString();
            a.trackCount = q.value(5).toInt();
            a.lengths = parseTracklist(q.value(6).toString());
            a.badge = q.value(7).toString();
            a.why = q.value(8).toString();
            albums << a;
        }
    }
    if (albums.isEmpty())
        return 0;

    AskAgainWriter writer(library, db, QDateTime::currentMSecsSinceEpoch());
    QSqlQuery refused(db);
    const bool refusedReady =
        refused.prepare(u"SELECT 1 FROM enrich_refused WHERE dir = ? AND mbid = ?"_s) || failed(refused, "ask again: refused");
    AskAgainTally tally;
    QList<AskAgainChange> batch;
    bool writeFailed = false;
    for (const StoredAlbum &album : std::as_const(albums)) {
        // Closing stops the walk, but the changes already queued are still written after the loop.
        if (library.isClosing())
            break;
        const int medium = mediumOfBadge(album.badge);
        const QString discId = cue::discIdForFolder(album.dir);
        // The catalogue number comes from the SACD image, then an audio file tag, then text files,
        // whichever is first non-empty.
        QString catalogue = sacdImageCatalogue(album.dir);
        if (catalogue.isEmpty())
            catalogue = tagFromAudioFiles(album.dir, u"CATALOGNUMBER"_s);
        if (catalogue.isEmpty())
            catalogue = codeFromTextFiles(album.dir, 0);
        const QString barcode = folderBarcode(album.dir);
        const QString folder = libint::resolve(album.dir);
        const mb::Match match = matcher.identify(folder, album.title, album.artist, album.trackCount, barcode,
                                                 catalogue, discId, album.lengths, medium);
        // Only kind-2 matches that name a different, non-empty release go further.
        if (match.kind != 2 || match.mbid.isEmpty() || match.mbid == album.mbid)
            continue;
        // If the refusal query could not be prepared, this check is skipped; the writer's SQL
        // still excludes refused releases.
        if (refusedReady) {
            refused.addBindValue(album.dir);
            refused.addBindValue(match.mbid);
            const bool wasRefused = refused.exec() && refused.next();
            refused.finish();
            if (wasRefused)
                continue;
        }
        const int stored = whyStrength(album.why);
        const int fresh = whyStrength(match.verdict);
        // A listener-confirmed answer (strength 6) whose release is gone from the database is not
        // protected: the strength and fit tests are skipped for it.
        const bool confirmedButGone =
            album.why.startsWith("confirmed by you"_L1) && !matcher.editionFacts(album.mbid).found;
        if (!confirmedButGone) {
            // Example: stored "barcode …" (4) against a fresh "same lengths …" (2) keeps the
            // stored release.
            if (fresh < stored) {
                ++tally.keptStronger;
                continue;
            }
            if (fresh == stored) {
                const mb::EditionFolderFit was =
                    matcher.editionFolderFit(album.mbid, folder, album.trackCount, album.lengths, medium);
                const mb::EditionFolderFit now =
                    matcher.editionFolderFit(match.mbid, folder, album.trackCount, album.lengths, medium);
                // With equal strength, the new edition must dominate the stored one. When the
                // stored edition's fit cannot be found, the change goes ahead.
                if (was.found && !mb::dominates(now, was)) {
                    ++tally.keptFit;
                    continue;
                }
            }
        }
        AskAgainChange change;
        change.dir = album.dir;
        change.mbid = match.mbid;
        change.wasMbid = album.mbid;
        change.why = match.verdict;
        change.artist = match.artist;
        change.title = match.title;
        // Only the leading year is kept, e.g. "1997-05-12" becomes "1997".
        change.year = match.year.left(4);
        // Applied directly only when the record has no cover or its cover is not a cached one;
        // otherwise the listener gets a proposal.
        change.apply = album.cover.isEmpty() || !art::isCachedCover(album.cover);
        batch << change;
        // Every 25 changes are flushed. A failed write stops the run, and the unread candidates
        // are asked again next time.
        if (batch.size() >= 25 && !writer.applyAskAgain(batch, tally)) {
            writeFailed = true;
            break;
        }
    }
    // The final, possibly partial batch; an empty one counts as saved.
    if (!writeFailed && !writer.applyAskAgain(batch, tally))
        writeFailed = true;
    if (writeFailed)
        qWarning().noquote() << u"[identify] asked again: a write failed — that batch was not saved, %1 changes saved "
                                "before it, the rest asked again next time"_s.arg(tally.saved);
    qInfo().noquote() << u"[identify] asked again: %1 kept because their answer rests on stronger evidence, %2 kept "
                         "because the other edition fits no better, %3 left because the record changed meanwhile"_s
                             .arg(tally.keptStronger)
                             .arg(tally.keptFit)
                             .arg(tally.left);
    if (proposed)
        *proposed = tally.proposed;
    if (applied)
        *applied = tally.applied;
    if (changed)
        *changed = tally.changed;
    return tally.saved;
}

namespace {

void runReIdentifyBody(Library &library, const QString &albumDbPath)
{
    ::reserveCrashStack();
    backgroundPriority();
    // Runs on its own named worker connection at background priority.
    db::WorkerConnection connection(u"quenlet_reidentify"_s);
    if (!connection.isOpen())
        return;
    const QSqlDatabase &db = connection.database();
    int proposed = 0;
    int applied = 0;
    QStringList changed;
    const int saved = recheckIdentified(library, db, &proposed, &applied, &changed);
    qInfo().noquote() << u"[identify] asked again: %1 answers changed — %2 applied (nothing was on screen to lose), %3 "
                         "held as questions"_s.arg(saved)
                             .arg(applied)
                             .arg(proposed);
    // Changed folders get their names stepped with a matcher opened on the given albumDbPath,
    // which may differ from the path the re-check chose.
    if (!changed.isEmpty()) {
        mb::Matcher matcher(albumDbPath);
        if (matcher.isOpen())
            library.stepNames(db, matcher, changed);
    }
}

void fetchProposalPictures(Library &library, const QStringList &mbids)
{
    ::reserveCrashStack();
    backgroundPriority();
    QNetworkAccessManager manager;
    // Each release's picture is stored under a sharded path named "mb-" plus the mbid. Bytes that
    // are empty or undecodable, a full picture room or a folder that cannot be made skip that
    // release.
    for (const QString &mbid : mbids) {
        if (library.fetchStopped())
            break;
        const QByteArray bytes = art::releasePictures(manager, mbid, true, library.fetchStopFlag());
        if (bytes.isEmpty() || !art::isDecodablePicture(bytes))
            continue;
        const QString target = art::shardedPath(u"mb-"_s + mbid, u".jpg"_s);
        if (!art::roomForPictures(QFileInfo(target).absolutePath()))
            continue;
        if (!art::ensureFolderOf(target))
            continue;
        art::writeThroughPart(target, bytes);
    }
}

// Thin adapter: each override forwards to the free functions above.
class AskAgainImpl final : public AskAgainWork
{
public:
    void runReIdentify(Library &library, const QString &albumDbPath) override
    {
        runReIdentifyBody(library, albumDbPath);
    }
    int recheckIdentified(Library &library, const QSqlDatabase &db, int *proposed, int *applied,
                          QStringList *changed) override
    {
        return librarian::recheckIdentified(library, db, proposed, applied, changed);
    }
    void runProposalArtFetch(Library &library, const QStringList &mbids) override
    {
        fetchProposalPictures(library, mbids);
    }
};

} // namespace

void installAskAgain(Library &library)
{
    // Library takes ownership of the implementation through the unique_ptr.
    library.installAskAgainWork(std::make_unique<AskAgainImpl>());
}

} // namespace librarian
} // namespace quenlet
