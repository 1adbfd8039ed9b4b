// Preparing a placed records file (the six local structures, each skipped when complete) and
// finishing it: the journal folded in, the final check (read back against the published digest when
// untouched since unpacking, quick_check otherwise) and the installation.

#include "albumdb/download/mbdownload.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/opening.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/placing.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>

namespace quenlet {

namespace {

// The connection has a fixed name and is removed after each use, so every call can open it afresh.
const QString checkpointConnection = QStringLiteral("quenlet-mb-checkpoint");

// Folds the journal into the file; false when the checkpoint did not run through.
bool foldJournal(const QString &path)
{
    bool folded = false;
    {
        // The QSqlDatabase handle lives in an inner block so it is destroyed before
        // removeDatabase, which Qt requires for a connection that is no longer in use.
        QSqlDatabase db;
        if (mb::openAlbumDatabase(db, checkpointConnection, path, mb::OpenMode::Writable)) {
            QSqlQuery q(db);
            // wal_checkpoint returns a row whose first column is 0 when the checkpoint was not
            // blocked. The journal counts as folded only when the statement ran, returned a row
            // and that value is 0.
            folded = q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && q.next() && q.value(0).toInt() == 0;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(checkpointConnection);
    return folded;
}

} // namespace

// Steps 2 to 6 share one rule: a step is skipped when an earlier one failed, the run was stopped,
// or its structure is already complete. An interrupted preparation therefore resumes at the first
// incomplete step. A stop settles quietly, success goes on to finishPrepared, and a failure sends
// the file to checkFile.
void MbDownload::prepareStructures(const QString &path, const mb::CatalogBase &base)
{
    // Once a records file is placed, the compressed download, the unpacking part and their notes
    // are no longer needed.
    for (const QString &part : {mb::downloadPartPath(), mb::downloadNotePath(), mb::unpackPartPath(), mb::unpackNotePath()})
        QFile::remove(part);

    QString failure;
    bool stopped = false;
    {
        // The Matcher is destroyed at the end of this block, before the file is checked or
        // installed below.
        mb::Matcher matcher(path);
        if (!matcher.isOpen()) {
            failure = tr("The album database can't be opened: %1.").arg(matcher.error());
        } else {
            const mb::KeepGoing keepGoing = [this] { return !m_stop.load(); };
            QString why;
            // Step 1 runs only when checkIndex reports nonzero. It is uninterruptible, and a stop
            // request is not looked at during it.
            if (matcher.checkIndex() != 0) {
                setStep(QStringLiteral("fixed"), 1);
                setUninterruptible(true);
                const bool built = matcher.prepareLookup(&why);
                setUninterruptible(false);
                if (!built)
                    failure = why.isEmpty() ? tr("Step 1 of 6 couldn't finish. Try again.") : why;
            }
            const bool trigram = matcher.hasTrigram();
            if (!trigram)
                qWarning().noquote() << QStringLiteral(
                    "[mb] step 2 skipped: this SQLite has no trigram search (records are still found by number, track "
                    "lengths, box and barcode, not by name)");
            // When a builder returns false, a pending stop turns that into a quiet stop rather
            // than an error. Otherwise its message becomes the failure. For example, step 3
            // failing with no text gives "Step 3 of 6 couldn't finish. Try again.".
            const auto runStep = [&](int step, bool complete, const std::function<bool(QString *)> &builder) {
                if (!failure.isEmpty() || stopped || complete)
                    return;
                setStep(QStringLiteral("steps"), step);
                QString error;
                if (builder(&error))
                    return;
                if (m_stop.load())
                    stopped = true;
                else
                    failure = error.isEmpty() ? tr("Step %1 of 6 couldn't finish. Try again.").arg(step) : error;
            };
            // Without trigram support, step 2 counts as complete, so it is skipped rather than
            // failed.
            runStep(2, !trigram || matcher.searchIndexState() == mb::IndexState::Complete, [&](QString *e) {
                return matcher.buildSearchIndex(keepGoing, {}, e);
            });
            runStep(3, matcher.wordBagState() == mb::IndexState::Complete,
                    [&](QString *e) { return matcher.buildWordBag(keepGoing, {}, e); });
            runStep(4, matcher.lengthsIndexState() == mb::IndexState::Complete,
                    [&](QString *e) { return matcher.buildLengthsIndex(keepGoing, {}, e); });
            runStep(5, matcher.boxIndexState() == mb::IndexState::Complete,
                    [&](QString *e) { return matcher.buildBoxIndex(keepGoing, {}, e); });
            // Step 6 is never reported as complete, so it runs every time. It checks for a stop
            // itself, because its builder takes no keepGoing.
            runStep(6, false, [&](QString *e) {
                if (m_stop.load())
                    return false;
                return mb::Matcher::buildArtistNocaseIndex(path, e);
            });
        }
    }

    if (stopped) {
        onGui([this] {
            m_phase.clear();
            m_active.store(false);
            Q_EMIT changed();
            Q_EMIT settled();
        });
        return;
    }
    if (failure.isEmpty()) {
        finishPrepared(path, base, false);
        return;
    }
    qWarning().noquote() << QStringLiteral("[mb] preparing %1 failed: %2 — checking the file")
                                .arg(QFileInfo(path).fileName(), failure);
    // After a failed preparation, the file is checked. Only a damage verdict goes to
    // handleDamaged, with one rebuild allowed. An unclear answer keeps the file, and the original
    // failure is shown.
    const QString answer = checkFile(path);
    if (isDamageVerdict(answer)) {
        handleDamaged(path, base, failure + QStringLiteral(" · quick_check: ") + answer, false);
        return;
    }
    if (answer != QLatin1String("ok"))
        qWarning().noquote() << QStringLiteral("[mb] the check could not tell (not treated as damage): ") + answer;
    sayFinished(false, failure);
}

void MbDownload::finishPrepared(const QString &path, const mb::CatalogBase &base, bool alreadyMarked)
{
    if (!alreadyMarked) {
        setStep(QStringLiteral("fixed"), 6);
        // A failed fold is only logged. The check below still sees the data through the journal.
        if (!foldJournal(path))
            qWarning().noquote() << QStringLiteral("[mb] the journal could not be folded into the album database before "
                                                   "its check — the check still reads it through the journal");
        // The unpacked record held in memory is used when set; otherwise it is read back from
        // disk.
        const mb::UnpackedRecord record = m_unpacked.path.isEmpty() ? readUnpackedRecord() : m_unpacked;
        const QFileInfo info(path);
        const QFileInfo wal(path + QStringLiteral("-wal"));
        // The file counts as untouched only when every condition holds: it has a recorded plain
        // digest for this same path that equals the published one, its size and mtime match the
        // record from unpacking, and there is no non-empty WAL. Any difference sends it to
        // quick_check instead.
        const bool untouched = !record.plain.isEmpty() && record.path == path && record.plain == base.plainSha256
                               && info.size() == record.size && info.lastModified().toMSecsSinceEpoch() == record.mtime
                               && (!wal.exists() || wal.size() == 0);
        // This records which final check runs: 1 for the read-back, 2 for quick_check.
        m_finalCheck.store(untouched ? 1 : 2);
        const QString cannotCheck = tr("The album database couldn't be checked just now (%1). Nothing was lost. Try again.");
        if (untouched) {
            QElapsedTimer clock;
            clock.start();
            // The read-back hashes the whole file from the disk and compares it with the published
            // plain SHA-256.
            const mb::ReadBack read = readBackFile(path, info.size());
            // A cancelled read-back settles quietly, with no message.
            if (read.cancelled) {
                onGui([this] {
                    m_phase.clear();
                    m_active.store(false);
                    Q_EMIT changed();
                    Q_EMIT settled();
                });
                return;
            }
            // A read error is not taken as damage. The file stays in place and the run fails with
            // the cannotCheck text.
            if (!read.ok) {
                forgetUnpacked();
                sayFinished(false, cannotCheck.arg(read.error));
                return;
            }
            // A digest that differs from the published one is definite damage, so the file is
            // removed at once. The log shows the first 12 hex characters of each digest.
            if (read.sha256 != base.plainSha256) {
                handleDamaged(path, base,
                              QStringLiteral("read back from the disk, it is not what was published (%1 instead of %2)")
                                  .arg(base.plainSha256.left(12), read.sha256.left(12)),
                              true);
                return;
            }
            // The size is shown in whole megabytes by integer division, so 1,572,864,000 bytes
            // prints as 1500.
            qInfo().noquote() << QStringLiteral("[mb] read back from the disk: %1 MB in %2 s, exactly as published")
                                     .arg(read.bytesRead / 1048576)
                                     .arg(QString::number(double(clock.elapsed()) / 1000.0, 'f', 1));
        } else {
            qInfo().noquote() << QStringLiteral("[mb] checking the album database with quick_check (it was written to here)");
            const QString answer = checkFile(path);
            if (isDamageVerdict(answer)) {
                handleDamaged(path, base, QStringLiteral("quick_check: ") + answer, false);
                return;
            }
            // An answer that is neither a damage verdict nor "ok" leaves the file in place and
            // only fails the run.
            if (answer != QLatin1String("ok")) {
                sayFinished(false, cannotCheck.arg(answer));
                return;
            }
        }
        QString error;
        // A failed installation raises the place-failure count that resumePending reads through
        // mb/placeFails.
        if (!mb::installPrepared(path, base.plainSha256, &error)) {
            countPlaceFailure();
            sayFinished(false, tr("The album database could not be put in place (%1). Nothing was lost. Try again.").arg(error));
            return;
        }
        forgetUnpacked();
        quenlet::Settings().remove(QStringLiteral("mb/damagedHere"));
    } else {
        QString error;
        // An already marked file only needs recording as current. A failure to record it is
        // logged, and the run still finishes.
        if (!mb::setCurrentDatabase(path, &error))
            qWarning().noquote() << QStringLiteral("[records] could not record the prepared database as current: ") + error;
    }

    {
        quenlet::Settings settings;
        // Every key that tracks an update in progress is cleared here, including the place-failure
        // count, so automatic resuming is allowed again.
        for (const char *key : {"mb/target", "mb/quickCheckFails", "mb/quickCheckFor", "mb/checkAt", "mb/placeFails",
                                "mb/damagedHere"})
            settings.remove(QLatin1String(key));
        settings.sync();
    }
    // If the file just prepared is the database in use, the state becomes up to date and the run
    // finishes with success. Otherwise a restart is offered and the run settles without a finish
    // message.
    const bool inUse = mb::currentDatabasePath() == path;
    const QString day = mb::dayOfDistill(base.distill);
    onGui([this, inUse, day] {
        m_phase.clear();
        m_step = 0;
        m_resuming = false;
        m_hasOffer = false;
        if (inUse) {
            m_noDatabase = false;
            m_olderVersion = false;
            m_olderTextRules = false;
            m_localDay = day;
            m_upToDate = true;
        } else {
            m_readyToRestart = true;
        }
        Q_EMIT changed();
    });
    sayStage(tr("The album database is ready"));
    if (inUse) {
        sayFinished(true, QString());
    } else {
        onGui([this] {
            m_active.store(false);
            Q_EMIT changed();
            Q_EMIT settled();
        });
    }
}

} // namespace quenlet
