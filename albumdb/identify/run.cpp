/*
 * Identifies the library's albums against a local album database, writing one verdict per folder
 * into enrich_album and the credited people into album_person. installIdentify hands an
 * IdentifyRun to the Library. identifyArrivals opens a Matcher on the current database and readies
 * its indexes through ensureMatcherIndexes. It then calls the Library's identifyAlbums and
 * retryWithBoxIndex, followed by the Library's name, spelling, genre and year steps.
 * identifyAlbums first sets aside folders still being written, then matches the rest in batches of
 * 25, each saved in its own transaction. A chosen_mbid in listener_version replaces the matcher's
 * answer, and the upsert never overwrites it with a different edition.
 */
#include "albumdb/identify/run.h"

#include "albumdb/identify/foldercodes.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/editions.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/identifywork.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "sources/cd/cuesheet.h"
#include "sources/checkfile.h"
#include "text/libtext.h"
#include "text/organisetext.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>

namespace quenlet {

// Returns FolderSettled when unfinishedFile finds nothing across the given number of probes.
// Otherwise the newest audio file's modification time decides. If it is less than 604801 seconds
// (one week plus one second) old, the folder is FolderBeingWritten; if older, it is
// FolderDamagedLongAgo. For example, a newest file modified three days ago gives 259200, which is
// below the limit, so the folder is being written.
FolderWriteState folderWriteState(const QString &folderKey, int probes, QString *culprit)
{
    const QString folder = libint::resolve(folderKey);
    if (!unfinishedFile(folder, probes, culprit))
        return FolderSettled;
    qint64 newest = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo &info : entries) {
        // Hidden files are skipped, and so are symlinks, which are also excluded by the NoSymLinks
        // filter.
        if (info.fileName().startsWith(u'.') || info.isSymLink())
            continue;
        if (!audioSuffixes().contains(info.suffix().toLower()))
            continue;
        // With no audio file in the folder, newest stays 0, so the age is huge and the folder
        // counts as damaged long ago.
        newest = std::max(newest, info.lastModified().toSecsSinceEpoch());
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // std::min clamps a modification time in the future to now, which gives an age of 0 and so
    // FolderBeingWritten.
    return now - std::min(newest, now) < 604801 ? FolderBeingWritten : FolderDamagedLongAgo;
}

namespace mb {

namespace {

// One albums row as needed for matching. lengths comes from parseTracklist, and badge is turned
// into a medium by mediumOfBadge.
struct AlbumToIdentify
{
    QString dir;
    QString title;
    QString artist;
    int trackCount = 0;
    QList<int> lengths;
    QString badge;
};

// The verdict for one folder, held in memory until its batch is written. people holds credit gids,
// not names.
struct VerdictRow
{
    QString dir;
    QString mbid;
    QString status;
    QString why;
    double confidence = 0;
    QStringList people;
};

// Credits that name a person the library can link to.
QStringList peopleOf(Matcher &matcher, const QString &mbid)
{
    QStringList people;
    // Duplicate gids are kept here; the album_person insert ignores repeated pairs.
    for (const Credit &c : matcher.creditsByMbid(mbid))
        if (!c.gid.isEmpty() && c.name != QLatin1String("[unknown]"))
            people << c.gid;
    return people;
}

QVariant textOrNull(const QString &text)
{
    // An empty string becomes a typed null, so the column is stored as SQL NULL rather than ''.
    // This matters for the COALESCE in the upsert.
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// The identification steps that the Library runs. The Library's own methods of the same names are
// used for the calls between steps.
class IdentifyRun final : public IdentifyWork
{
public:
    int identifyAlbums(Library &library, const QSqlDatabase &db, Matcher &matcher, const QStringList &dirs) override;
    int identifyArrivals(Library &library, const QSqlDatabase &db, const QStringList &dirs) override;
    bool ensureMatcherIndexes(Library &library, const QSqlDatabase &db, Matcher &matcher, bool *mayIdentify) override;
    int retryWithBoxIndex(Library &library, const QSqlDatabase &db, Matcher &matcher, const QStringList &dirs,
                          int mode) override;
};

// Collects albums that have no enrich_album row with mb_status set. With no dirs it returns every
// such album, newest id first. With dirs it runs one bound query per dir and takes at most one row
// each. Dirs that are unknown or already have a verdict are skipped silently, and a failed prepare
// returns an empty list.
QList<AlbumToIdentify> albumsWithoutVerdict(const QSqlDatabase &db, const QStringList &dirs)
{
    QList<AlbumToIdentify> albums;
    QSqlQuery q(db);
    const QString columns = QStringLiteral("SELECT a.dir, a.title, a.artist, a.track_count, a.tracklist, a.badge "
                                           "FROM albums a WHERE NOT EXISTS (SELECT 1 FROM enrich_album e WHERE "
                                           "e.dir = a.dir AND e.mb_status IS NOT NULL)");
    auto take = [&] {
        AlbumToIdentify a;
        a.dir = q.value(0).toString();
        a.title = q.value(1).toString();
        a.artist = q.value(2).toString();
        a.trackCount = q.value(3).toInt();
        a.lengths = parseTracklist(q.value(4).toString());
        a.badge = q.value(5).toString();
        albums << a;
    };
    if (dirs.isEmpty()) {
        if (q.prepare(columns + QStringLiteral(" ORDER BY a.id DESC")) && db::execOrLog(q, "identify: albums"))
            while (q.next())
                take();
        return albums;
    }
    if (!q.prepare(columns + QStringLiteral(" AND a.dir = ?")))
        return albums;
    for (const QString &dir : dirs) {
        q.addBindValue(dir);
        if (db::execOrLog(q, "identify: albums") && q.next())
            take();
    }
    return albums;
}

QSet<QString> foldersOf(const QSqlDatabase &db, const QString &sql)
{
    QSet<QString> folders;
    QSqlQuery q(db);
    if (q.exec(sql))
        while (q.next())
            folders.insert(q.value(0).toString());
    return folders;
}

// Returns the number of albums recognised for sure, and the listener's own choices of an edition
// count among these.
int IdentifyRun::identifyAlbums(Library &library, const QSqlDatabase &db, Matcher &matcher, const QStringList &dirs)
{
    QList<AlbumToIdentify> albums = albumsWithoutVerdict(db, dirs);
    // Folders the listener declared complete (a track_index -1 override with all_here) and folders
    // already flagged are both kept out of markNotAllHere.
    const QSet<QString> saidComplete =
        foldersOf(db, QStringLiteral("SELECT dir FROM overrides WHERE track_index = -1 AND all_here = 1"));
    const QSet<QString> alreadyMarked =
        foldersOf(db, QStringLiteral("SELECT dir FROM enrich_album WHERE not_all_here IS NOT NULL"));

    // Folders still being written are left for later; old damage is identified from what can be read.
    const int taken = int(albums.size());
    library.progressEta(QStringLiteral("check"), 0, taken, -1);
    // A run of 200 albums or fewer probes each folder three times; a larger run probes each folder
    // once.
    const int probes = taken < 201 ? 3 : 1;
    int heldBack = 0;
    int damaged = 0;
    int walked = 0;
    // The list is walked from the end so that removeAt(i) never shifts entries that have not been
    // visited yet.
    for (qsizetype i = albums.size() - 1; i >= 0; --i) {
        QString culprit;
        const AlbumToIdentify &album = albums.at(i);
        const FolderWriteState state = folderWriteState(album.dir, probes, &culprit);
        if (state == FolderBeingWritten) {
            albums.removeAt(i);
            ++heldBack;
        } else if (state == FolderDamagedLongAgo) {
            ++damaged;
            // A folder damaged long ago is still identified. Its culprit file is flagged only if
            // checkFile finds it broken and neither of the two sets above holds the folder.
            if (!culprit.isEmpty() && !saidComplete.contains(album.dir) && !alreadyMarked.contains(album.dir)) {
                const audio::FileCheck check = audio::checkFile(culprit);
                if (check.broken)
                    library.markNotAllHere(db, album.dir, culprit, check.why);
            }
        }
        // Progress is reported every 25 folders.
        if (++walked % 25 == 0)
            library.progressEta(QStringLiteral("check"), walked, taken, -1);
    }
    if (damaged > 0)
        qInfo().noquote() << QStringLiteral("[organise] %1 records have damaged files (untouched for over a week): "
                                            "recognised from what can be read")
                                 .arg(damaged);
    // The held-back count is posted even when it is zero.
    library.postHeldBackCount(heldBack);
    if (heldBack > 0)
        library.noteOrganise(Library::tr("%1 records are still being written to. Left for later, so they are not "
                                         "recognised from half a file")
                                 .arg(heldBack));
    if (albums.isEmpty())
        return 0;

    const int total = int(albums.size());
    library.noteOrganise(
        Library::tr("Working out which records these are: %1 of them, against the copy on this machine. Nothing "
                    "leaves it.")
            .arg(total));
    library.progressEta(QStringLiteral("identify"), 0, total, -1);
    QElapsedTimer run;
    run.start();
    QElapsedTimer sinceReport;
    sinceReport.start();
    // One timestamp serves every row of this run, for both fetched_at and people_at.
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch();

    QSqlQuery choice(db);
    // If this prepare fails, no choice is read and every album goes to the matcher. The upsert's
    // own WHERE clause still protects a stored choice.
    const bool choiceReady =
        choice.prepare(QStringLiteral("SELECT chosen_mbid FROM listener_version WHERE dir = ? AND chosen_mbid IS NOT NULL"));
    QSqlQuery upsert(db);
    // On conflict, the update also clears spell_at, names_at and genres_at, so those later steps
    // run again for the new verdict. The WHERE skips the update when the listener chose a
    // different mbid, and a null mbid compares as '-'. For example, if the listener chose X and
    // the matcher found Y, no row is affected; a stored '-' with a null mbid does update. A folder
    // without an existing row is always inserted.
    upsert.prepare(QStringLiteral(
        "INSERT INTO enrich_album(dir, mbid, mb_status, confidence, fetched_at, people_at, mb_why, spell_at, names_at, "
        "genres_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL, NULL) ON CONFLICT(dir) DO UPDATE SET "
        "mbid = excluded.mbid, mb_status = excluded.mb_status, confidence = excluded.confidence, "
        "fetched_at = excluded.fetched_at, people_at = excluded.people_at, mb_why = excluded.mb_why, "
        "spell_at = NULL, names_at = NULL, genres_at = NULL WHERE NOT EXISTS (SELECT 1 FROM listener_version v "
        "WHERE v.dir = excluded.dir AND v.chosen_mbid IS NOT NULL AND v.chosen_mbid <> COALESCE(excluded.mbid, '-'))"));
    QSqlQuery person(db);
    // OR IGNORE keeps a rerun from adding the same dir and person pair twice.
    person.prepare(QStringLiteral("INSERT OR IGNORE INTO album_person(dir, person) VALUES (?, ?)"));

    int handled = 0;
    int sure = 0;
    int uncertain = 0;
    int notFound = 0;
    int peopleCount = 0;
    int albumsWithPeople = 0;
    bool stopped = false;
    // Gives -1 until more than 8 albums are done, then the average milliseconds per album times
    // the albums left, in seconds. For example, 10 done in 5000 ms out of 110 gives 500 × 100 /
    // 1000 = 50 seconds.
    auto eta = [&] {
        if (handled <= 8)
            return -1;
        return int(run.elapsed() / handled * (total - handled) / 1000);
    };

    // Batches of 25. A stop ends the loop only after the current, possibly partial, batch has been
    // saved.
    for (qsizetype start = 0; start < albums.size() && !stopped; start += 25) {
        QList<VerdictRow> batch;
        for (qsizetype i = start; i < albums.size() && i < start + 25; ++i) {
            const AlbumToIdentify &album = albums.at(i);
            QString chosen;
            if (choiceReady) {
                choice.addBindValue(album.dir);
                if (choice.exec() && choice.next())
                    chosen = choice.value(0).toString();
                // finish() ends the active statement before the next album reuses the prepared
                // query.
                choice.finish();
            }
            VerdictRow row;
            row.dir = album.dir;
            if (!chosen.isEmpty()) {
                // The listener's own answer stands in for the matcher's.
                if (chosen == QLatin1String("-")) {
                    row.status = QStringLiteral("MB_NOMATCH");
                    row.why = QStringLiteral("you said none of these");
                } else if (!matcher.editionFacts(chosen).found) {
                    row.status = QStringLiteral("MB_NOMATCH");
                    row.why = QStringLiteral("the edition you chose is no longer listed");
                    row.mbid = chosen;
                } else {
                    row.status = QStringLiteral("MB_OK");
                    ++sure; // the listener's own choices count among the recognised
                    row.why = QStringLiteral("chosen by you");
                    row.confidence = 1.0;
                    row.mbid = chosen;
                    row.people = peopleOf(matcher, chosen);
                }
                batch << row;
                ++handled;
                // continue skips the progress report, the stop check and the yield for albums the
                // listener chose. Those albums are not counted as not found, and their people are
                // not added to peopleCount.
                continue;
            }
            // The evidence passed to the matcher. The catalogue number is tried from an SACD
            // image, then from audio tags, then from text files in the folder.
            const int medium = mediumOfBadge(album.badge);
            const QString discId = cue::discIdForFolder(album.dir);
            QString catalogue = sacdImageCatalogue(album.dir);
            if (catalogue.isEmpty())
                catalogue = tagFromAudioFiles(album.dir, QStringLiteral("CATALOGNUMBER"));
            if (catalogue.isEmpty())
                catalogue = codeFromTextFiles(album.dir, 0);
            const QString barcode = folderBarcode(album.dir);
            const QString path = libint::resolve(album.dir);
            // Matching uses the resolved path, while album.dir stays as the key under which the
            // verdict is stored.
            const Match match = matcher.identify(path, album.title, album.artist, album.trackCount, barcode,
                                                 catalogue, discId, album.lengths, medium);
            row.mbid = match.mbid;
            row.why = match.verdict;
            // kind 2 is a sure match with confidence 1.0, kind 1 is uncertain with 0.5, and any
            // other value is not found and keeps confidence 0.
            if (match.kind == 2) {
                row.status = QStringLiteral("MB_OK");
                row.confidence = 1.0;
                ++sure;
            } else if (match.kind == 1) {
                row.status = QStringLiteral("MB_MAYBE");
                row.confidence = 0.5;
                ++uncertain;
            } else {
                row.status = QStringLiteral("MB_NOMATCH");
                ++notFound;
            }
            // People are collected and noteIdentified is called only for sure matches that have an
            // mbid.
            if (match.kind == 2 && !match.mbid.isEmpty()) {
                row.people = peopleOf(matcher, match.mbid);
                peopleCount += int(row.people.size());
                if (!row.people.isEmpty())
                    ++albumsWithPeople;
                library.noteIdentified(album.artist, album.title);
            }
            batch << row;
            ++handled;
            // Progress is reported at most once every 250 ms.
            if (sinceReport.elapsed() >= 250) {
                library.progressEta(QStringLiteral("identify"), handled, total, eta());
                sinceReport.restart();
            }
            // A stop leaves the albums handled so far in the batch, and they are still written
            // below.
            if (library.librarianStopped()) {
                stopped = true;
                break;
            }
            if (taken > 1)
                QThread::yieldCurrentThread();
            // An interim summary every 50 albums, but not when the last album has just been
            // handled.
            if (handled % 50 == 0 && handled < total)
                library.noteOrganise(Library::tr("%1 of %2: %3 recognised, %4 uncertain, %5 not found · %6 people")
                                         .arg(handled)
                                         .arg(total)
                                         .arg(sure)
                                         .arg(uncertain)
                                         .arg(notFound)
                                         .arg(peopleCount));
        }

        // One transaction per batch, so a long run never holds the write lock for long.
        bool written = false;
        {
            // Rows from a batch that fails are rolled back, so none of that batch is left half
            // written.
            DbTransaction transaction(db, "identify");
            if (transaction.begin()) {
                bool ok = true;
                for (const VerdictRow &row : std::as_const(batch)) {
                    upsert.addBindValue(row.dir);
                    upsert.addBindValue(textOrNull(row.mbid));
                    upsert.addBindValue(row.status);
                    upsert.addBindValue(row.confidence);
                    upsert.addBindValue(stamp);
                    // people_at is set only for MB_OK rows; every other status stores NULL.
                    upsert.addBindValue(row.status == QLatin1String("MB_OK") ? QVariant(stamp)
                                                                           : QVariant(QMetaType::fromType<qint64>()));
                    upsert.addBindValue(textOrNull(row.why));
                    if (!upsert.exec()) {
                        qWarning().noquote()
                            << QStringLiteral("[db] %1 failed: %2").arg(QStringLiteral("identify: mark"), upsert.lastError().text());
                        ok = false;
                        break;
                    }
                    // No affected row means a different chosen edition blocked the update, so this
                    // row's people are not inserted either.
                    if (upsert.numRowsAffected() == 0)
                        continue; // the listener's choice refused it
                    for (const QString &gid : row.people) {
                        person.addBindValue(row.dir);
                        person.addBindValue(gid);
                        if (!person.exec()) {
                            qWarning().noquote() << QStringLiteral("[db] %1 failed: %2")
                                                        .arg(QStringLiteral("identify: ins"), person.lastError().text());
                            ok = false;
                            break;
                        }
                    }
                    // A failed person insert ends the whole batch, not just this row, so it rolls
                    // back.
                    if (!ok)
                        break;
                }
                if (ok)
                    written = transaction.commit();
                else
                    transaction.rollback();
            }
        }
        library.progressEta(QStringLiteral("identify"), handled, total, eta());
        // A batch that was not saved also covers a transaction that could not begin. Its albums
        // keep no verdict and are picked up again by albumsWithoutVerdict, but this run ends.
        if (!written) {
            qWarning().noquote() << QStringLiteral("[identify] a batch was NOT saved — rolled back; asked again next pass");
            stopped = true;
        }
    }

    // sure is reported out of handled, and handled includes the albums the listener chose.
    library.noteOrganise(Library::tr("Recognised %1 of %2 · %3 uncertain · %4 could not be found · %5")
                             .arg(sure)
                             .arg(handled)
                             .arg(uncertain)
                             .arg(notFound)
                             .arg(elapsedText(run.elapsed())));
    if (albumsWithPeople > 0)
        library.noteOrganise(
            Library::tr("Who plays on them: %1 names across %2 of those albums").arg(peopleCount).arg(albumsWithPeople));
    if (stopped && handled < total)
        library.noteOrganise(Library::tr("%1 albums still to go").arg(total - handled));
    // A fresh count of the records without a verdict; countsReady follows it.
    QMetaObject::invokeMethod(&library, [&library] { library.countCoversLater(); }, Qt::QueuedConnection);
    return sure;
}

// Entry point for newly arrived folders. It returns the sure count from both identification
// passes, or 0 when there is nothing to do or the database cannot be opened.
int IdentifyRun::identifyArrivals(Library &library, const QSqlDatabase &db, const QStringList &dirs)
{
    if (dirs.isEmpty())
        return 0;
    const QString path = currentDatabasePath();
    // With no current database file, it returns without a note.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return 0;
    // The scan hands folder paths, the Blu-ray record worker location keys; the albums are stored
    // under their keys.
    QStringList keys;
    // Each dir becomes its stored key. Duplicates are dropped and the first order is kept.
    for (const QString &dir : dirs) {
        const QString key = libint::keyOrPath(dir);
        if (!keys.contains(key))
            keys << key;
    }
    Matcher matcher(path);
    if (!matcher.isOpen()) {
        library.noteOrganise(Library::tr("The album database cannot be used: %1").arg(matcher.error()));
        return 0;
    }
    QStringList texts;
    {
        QSqlQuery q(db);
        // At most 20000 albums are read. texts alternates an "artist title" entry with the dir for
        // each album.
        if (q.exec(QStringLiteral("SELECT artist, title, dir FROM albums LIMIT 20000")))
            while (q.next())
                texts << q.value(0).toString() + u' ' + q.value(1).toString() << q.value(2).toString();
    }
    // The matcher's scripts are those of the system joined with those found in the library's text.
    matcher.setScripts(systemScripts().unite(libraryScripts(texts, 2)));
    library.regroupRegions(db);

    bool mayIdentify = true;
    // A false return skips everything below, including the genre hints.
    if (!library.ensureMatcherIndexes(db, matcher, &mayIdentify))
        return 0;
    int count = 0;
    if (mayIdentify) {
        count = library.identifyAlbums(db, matcher, keys) + library.retryWithBoxIndex(db, matcher, keys, 0);
        // The name, spelling, genre and year steps run only when at least one album was recognised
        // for sure.
        if (count > 0) {
            library.stepNames(db, matcher, keys);
            library.stepSpellings(db, matcher, keys);
            library.stepGenres(db, matcher, keys);
            library.stepYears(db, matcher, keys);
        }
    }
    // Genre hints run even when identification was withheld by mayIdentify.
    library.stepGenreHints(db, &matcher, keys);
    library.regroupRegions(db);
    return count;
}

// Returns false only when stopped before the lookup is usable, or when checkIndex still fails
// after preparing. Any other index that is not ready leaves the result true but may clear
// *mayIdentify, which may be null. The steps run in a fixed order: lookup, name search, non-Latin
// names, word bag, lengths, box sets. Each step after the lookup checks for a stop again.
bool IdentifyRun::ensureMatcherIndexes(Library &library, const QSqlDatabase &, Matcher &matcher, bool *mayIdentify)
{
    if (mayIdentify)
        *mayIdentify = true;
    library.postIndexProgress(QString());
    auto problem = [&library](const QString &text) {
        library.noteOrganise(text);
        library.postIndexProgress(text);
    };
    const KeepGoing keepGoing = [&library] {
        library.yieldWhileListening();
        return !library.librarianStopped();
    };
    const BuildProgress progress = [&library](qint64 done, qint64 total) { library.setBuildProgress(done, total); };
    auto stopped = [&library] { return library.librarianStopped(); };

    // When already stopped, it returns true only if the lookup passes checkIndex and the search,
    // lengths and box indexes are all complete.
    if (stopped()) {
        if (matcher.checkIndex() == 0 && matcher.searchIndexState() == IndexState::Complete
            && matcher.lengthsIndexState() == IndexState::Complete && matcher.boxIndexState() == IndexState::Complete)
            return true;
        problem(Library::tr("Paused. The album database is not ready yet, and getting it ready was stopped. Press the "
                            "button again when you want Quenlet to carry on."));
        return false;
    }

    QString reason;
    if (matcher.checkIndex(&reason) != 0) {
        QElapsedTimer clock;
        clock.start();
        library.noteOrganise(Library::tr("Getting the album database ready. The last part of it is worked out here "
                                         "rather than downloaded, once."));
        // Preparing the lookup cannot be stopped midway, and the flag is cleared again whether or
        // not it succeeds.
        library.setUnstoppable(true);
        QString error;
        const bool prepared = matcher.prepareLookup(&error);
        library.setUnstoppable(false);
        const QString failed = Library::tr("The album database could not be got ready (%1). Your records are safe and "
                                           "nothing was lost. Quenlet will try again next time it opens.");
        if (!prepared) {
            qWarning().noquote() << QStringLiteral("[mb] the lookup indexes could not be built: %1").arg(error);
            problem(failed.arg(error));
            return false;
        }
        QString still;
        // The lookup is checked again after preparing, since a successful build can still leave it
        // unusable.
        if (matcher.checkIndex(&still) != 0) {
            qWarning().noquote() << QStringLiteral("[mb] the lookup indexes were built and still are not usable: %1").arg(still);
            problem(failed.arg(still));
            return false;
        }
        library.noteOrganise(Library::tr("Ready. %1.").arg(elapsedText(clock.elapsed())));
    }

    if (!stopped() && matcher.searchIndexState() != IndexState::Complete) {
        QElapsedTimer clock;
        clock.start();
        library.noteOrganise(Library::tr("Making the album database searchable by name, and it is worked out here "
                                         "rather than downloaded, once."));
        QString error;
        // The message depends on the outcome. An error text points to disk space, a Partial state
        // resumes next time, trigram present without an error is a failure, and no trigram means
        // name search is unavailable on this system.
        if (matcher.buildSearchIndex(keepGoing, progress, &error))
            library.noteOrganise(Library::tr("That is ready. %1.").arg(elapsedText(clock.elapsed())));
        else if (!error.isEmpty())
            problem(Library::tr("Records are not looked up yet: %1. Free some space and Quenlet will do it next time "
                                "it opens. Artwork, genres and the rest carry on as usual.")
                        .arg(error));
        else if (matcher.searchIndexState() == IndexState::Partial)
            library.noteOrganise(Library::tr("That is not finished. It carries on where it stopped, next time."));
        else if (matcher.hasTrigram())
            problem(Library::tr("Records are not looked up yet: the album database could not be made searchable by "
                                "name. Quenlet will try again next time it opens. Artwork, genres and the rest carry "
                                "on as usual."));
        else
            problem(Library::tr("Records cannot be looked up by name on this system. Those with a barcode, a disc id "
                                "or matching track lengths are still recognised."));
    }

    // The non-Latin index is rebuilt only where trigram search exists and the matcher reports its
    // fold rules do not match.
    if (!stopped() && matcher.hasTrigram() && !matcher.foldRulesMatch()) {
        QElapsedTimer clock;
        clock.start();
        library.noteOrganise(Library::tr("Rewriting the album database's index of non-Latin names for this version of "
                                         "Quenlet, once."));
        QString error;
        if (matcher.buildNonLatinIndex(keepGoing, &error))
            library.noteOrganise(Library::tr("That is ready. %1.").arg(elapsedText(clock.elapsed())));
        else if (error.isEmpty())
            library.noteOrganise(Library::tr("That is not finished. It starts again next time."));
        else
            problem(Library::tr("Records are not looked up yet: the index of non-Latin names could not be rewritten "
                                "(%1). Quenlet will try again next time it opens.")
                        .arg(error));
    }

    if (!stopped() && matcher.wordBagState() != IndexState::Complete) {
        QElapsedTimer clock;
        clock.start();
        library.noteOrganise(Library::tr("Writing down the words in every record's songs, and it is worked out here "
                                         "rather than downloaded, once."));
        QString error;
        const bool built = matcher.buildWordBag(keepGoing, progress, &error);
        // The word bag counts as written only if the build succeeds and its state is Complete.
        // Anything else withholds identification for this run.
        if (built && matcher.wordBagState() == IndexState::Complete) {
            library.noteOrganise(Library::tr("That is written. %1.").arg(elapsedText(clock.elapsed())));
        } else {
            if (stopped() || error.isEmpty()) {
                library.noteOrganise(Library::tr(
                    "That is not finished yet. It carries on where it stopped, next time. Artwork and genres carry on "
                    "as usual; only looking records up waits, because without it Quenlet would confidently name the "
                    "wrong record."));
            } else {
                qWarning().noquote() << QStringLiteral("[mb] the word bag could not be written: %1").arg(error);
                problem(Library::tr("The words in each record's songs could not be written down (%1). Your music and "
                                    "your library are untouched, and artwork, genres and the rest carry on as usual. "
                                    "But records are not looked up until this works, because without it Quenlet would "
                                    "confidently name the wrong record. The usual cause is a full disk.")
                            .arg(error));
            }
            if (mayIdentify)
                *mayIdentify = false;
        }
    }

    if (!stopped() && matcher.lengthsIndexState() != IndexState::Complete) {
        QElapsedTimer clock;
        clock.start();
        library.noteOrganise(Library::tr("Writing down the shape of every record's lengths, once for this album "
                                         "database, so the comparing stops opening thousands of them."));
        QString error;
        if (matcher.buildLengthsIndex(keepGoing, progress, &error))
            library.noteOrganise(Library::tr("That is written. %1.").arg(elapsedText(clock.elapsed())));
        else if (error.isEmpty())
            library.noteOrganise(Library::tr("That is not finished. It carries on where it stopped, next time."));
        else
            library.noteOrganise(
                Library::tr("That is not written: %1. Free some space and Quenlet will do it next time it opens.").arg(error));
    }

    if (!stopped() && matcher.boxIndexState() != IndexState::Complete) {
        QElapsedTimer clock;
        clock.start();
        library.noteOrganise(Library::tr("Working out which records are discs inside box sets, and the list is made "
                                         "once for this album database, then never again."));
        QString error;
        if (matcher.buildBoxIndex(keepGoing, progress, &error))
            library.noteOrganise(Library::tr("The list is ready. %1.").arg(elapsedText(clock.elapsed())));
        else if (error.isEmpty())
            library.noteOrganise(Library::tr("That list is not finished. It carries on where it stopped."));
        else
            library.noteOrganise(
                Library::tr("That list is not made: %1. Free some space and Quenlet will do it next time it opens.").arg(error));
    }

    // Clears the build progress once all the steps are done.
    library.setBuildProgress(0, 0);
    const bool trigram = matcher.hasTrigram();
    // Final gate on identifying. The search index and fold rules matter only with trigram. For
    // example, with no trigram, a Partial search index and complete lengths and box indexes,
    // *mayIdentify stays true.
    if (mayIdentify
        && ((matcher.searchIndexState() != IndexState::Complete && trigram) || (!matcher.foldRulesMatch() && trigram)
            || matcher.lengthsIndexState() != IndexState::Complete || matcher.boxIndexState() != IndexState::Complete))
        *mayIdentify = false;
    return true;
}

// The trailing mode argument is ignored. It does nothing when stopped or when the matcher reports
// no box index is missing.
int IdentifyRun::retryWithBoxIndex(Library &library, const QSqlDatabase &db, Matcher &matcher,
                                   const QStringList &dirs, int)
{
    if (library.librarianStopped() || !matcher.boxIndexMissing())
        return 0;
    QElapsedTimer clock;
    clock.start();
    library.noteOrganise(Library::tr("Working out which records are discs inside box sets, and the list is made once "
                                     "for this album database, then never again."));
    QString error;
    const KeepGoing keepGoing = [&library] {
        library.yieldWhileListening();
        return !library.librarianStopped();
    };
    // Built without a progress callback. If the build fails, the earlier verdicts stand and it
    // returns 0.
    if (!matcher.buildBoxIndex(keepGoing, {}, &error)) {
        if (error.isEmpty())
            library.noteOrganise(Library::tr("That list is not finished. It carries on where it stopped, next time."));
        else
            library.noteOrganise(
                Library::tr("That list is not made: %1. Free some space and Quenlet will do it next time it opens.").arg(error));
        return 0;
    }
    QSqlQuery clear(db);
    if (dirs.isEmpty()) {
        // Clearing mb_status on MB_NOMATCH rows makes albumsWithoutVerdict return those folders
        // again, either all of them or only the given dirs.
        clear.prepare(QStringLiteral("UPDATE enrich_album SET mb_status=NULL WHERE mb_status='MB_NOMATCH'"));
        db::execOrLog(clear, "identify: box retry");
    } else {
        clear.prepare(QStringLiteral("UPDATE enrich_album SET mb_status=NULL WHERE mb_status='MB_NOMATCH' AND dir=?"));
        for (const QString &dir : dirs) {
            clear.addBindValue(dir);
            db::execOrLog(clear, "identify: box retry");
        }
    }
    library.noteOrganise(Library::tr("The list is ready. %1. Asking again about the records that found nothing.")
                             .arg(elapsedText(clock.elapsed())));
    // The second pass goes through the Library, and its sure count is what this returns.
    return library.identifyAlbums(db, matcher, dirs);
}

} // namespace

// Gives the Library its identification steps; the Library takes ownership of them.
void installIdentify(Library &library)
{
    library.installIdentifyWork(std::make_unique<IdentifyRun>());
}

} // namespace mb
} // namespace quenlet
