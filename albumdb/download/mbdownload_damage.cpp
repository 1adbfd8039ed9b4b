// Damage, verification and resumption: the counts that keep the downloader from looping on a
// failing disk or network, the rebuild-or-remove rule for a damaged file, the verification of an
// adopted database, the re-check of one that would not open, and carrying on an interrupted update.

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/placing.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace quenlet {

void MbDownload::handleDamaged(const QString &path, const mb::CatalogBase &base, const QString &reason, bool definite)
{
    // Only the file name is stored, not the folder, so the failure count follows the name of the
    // file.
    const QString name = QFileInfo(path).fileName();
    int fails = 0;
    {
        quenlet::Settings settings;
        // When the stored name is a different file, the name is replaced and the old count is
        // dropped, so failures of an earlier file never count toward this one. For example, if "a"
        // is stored and "b" fails now, fails becomes 0 + 1 = 1.
        if (settings.value(QStringLiteral("mb/quickCheckFor")).toString() != name) {
            settings.setValue(QStringLiteral("mb/quickCheckFor"), name);
            settings.remove(QStringLiteral("mb/quickCheckFails"));
        }
        // fails is the number of this failure in a row: the stored count plus one. It is written
        // back only on the rebuild branch below.
        fails = settings.value(QStringLiteral("mb/quickCheckFails"), 0).toInt() + 1;
    }
    qWarning().noquote() << QStringLiteral("[mb] %1 is damaged (%2): %3").arg(path).arg(fails).arg(reason);

    // The first quick_check failure gives fails 1 and a rebuild. If the rebuilt file fails again,
    // fails reaches 2 and the file is removed. A definite verdict, such as a digest that does not
    // match, skips the second chance.
    if (fails >= 2 || definite) {
        {
            // Before anything is deleted, every counter and the target are cleared and damagedHere
            // is raised, then synced. The next try therefore starts a fresh download and not a
            // resume of this file.
            quenlet::Settings settings;
            settings.remove(QStringLiteral("mb/quickCheckFails"));
            settings.remove(QStringLiteral("mb/quickCheckFor"));
            settings.remove(QStringLiteral("mb/target"));
            settings.setValue(QStringLiteral("mb/damagedHere"), damagedHereCount() + 1);
            settings.sync();
        }
        // SQLite's write-ahead log and shared-memory files and the temporary files beside the
        // database go first, then the check mark, then the database itself.
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral(".bag-tmp"),
                                      QStringLiteral(".bag-tmp-journal")})
            QFile::remove(path + suffix);
        QFile::remove(mb::markPath(path));
        QFile::remove(path);
        // Success is judged by whether the file is gone afterwards, not by what QFile::remove
        // returns. The unpacked record is forgotten only once the file is really gone.
        if (!QFileInfo::exists(path)) {
            forgetUnpacked();
        } else {
            qWarning().noquote() << QStringLiteral("[mb] the damaged album database could not be removed: ") + path;
            // A file that cannot be deleted is counted with countPlaceFailure, the same count that
            // a failed installation raises.
            countPlaceFailure();
            sayFinished(false, tr("The album database was damaged on this computer, and something is holding the file (an "
                                  "antivirus, perhaps). Restart the computer and try again."));
            return;
        }
        qWarning().noquote() << QStringLiteral("[mb] the damaged album database was removed; the next try downloads it again");
        // When damagedHereCount() is below two, the user is told to simply try again. From two on,
        // damagedText() is shown instead.
        sayFinished(false, damagedHereCount() < 2
                               ? tr("The album database was damaged on this computer and couldn't be prepared, so it has "
                                    "been removed. Try again to download it fresh. If this keeps happening, the "
                                    "computer's disk or memory may be failing.")
                               : damagedText());
        return;
    }

    {
        // On a first failure the count is stored, so that the next failure of the same name
        // reaches two and removes the file.
        quenlet::Settings settings;
        settings.setValue(QStringLiteral("mb/quickCheckFails"), fails);
        settings.sync();
    }
    QString error;
    // A failure to drop the old structures is only logged; the rebuild still runs.
    if (!mb::dropLocalStructures(path, &error))
        qWarning().noquote() << QStringLiteral("[mb] could not drop the local structures: ") + error;
    // A stop request arriving here ends the run quietly with the offer standing, instead of
    // starting a rebuild that would have to be interrupted.
    if (m_stop.load()) {
        onGui([this] {
            m_phase.clear();
            m_hasOffer = true;
            m_active.store(false);
            Q_EMIT changed();
            Q_EMIT settled();
        });
        return;
    }
    qInfo().noquote() << QStringLiteral("[mb] building the local structures again");
    // prepareStructures can call back into handleDamaged if the rebuilt file fails its check. By
    // then the stored count makes fails 2, so the second pass removes the file instead of looping.
    prepareStructures(path, base);
}

void MbDownload::runVerify(const QString &path)
{
    // The rest of this method runs under the records folder lock. tryLock succeeding means this
    // process holds it. Not succeeding but not failed means another holder has it. failed() means
    // locking itself did not work.
    mb::lowerWorkerPriority();
    mb::FolderLock lock;
    if (lock.tryLock()) {
        setStep(QStringLiteral("fixed"), 1);
        // quick_check cannot be stopped part way, so the run is marked uninterruptible just around
        // it.
        setUninterruptible(true);
        const QString text = mb::quickCheck(path);
        setUninterruptible(false);
        // Only the exact answer "ok" passes. Any other text, including an error message from the
        // check itself, takes the failure branch.
        if (text == QLatin1String("ok")) {
            onGui([this] {
                m_phase.clear();
                m_step = 0;
                Q_EMIT changed();
            });
            QString error;
            if (mb::markChecked(path, &error)) {
                // A verified database clears the damagedHere count, so a later damage starts again
                // from the first, milder message.
                quenlet::Settings().remove(QStringLiteral("mb/damagedHere"));
                sayFinished(true, QString());
            } else {
                qWarning().noquote() << QStringLiteral("[mb] the adopted database passed its check but the mark was not "
                                                       "written: ") + error;
                countPlaceFailure();
                sayFinished(false, tr("The album database could not be put in place (%1). Nothing was lost. Try again.")
                                       .arg(error));
            }
        } else {
            qWarning().noquote() << QStringLiteral("[mb] quick_check of the adopted %1 failed: %2").arg(path, text);
            onGui([this] {
                m_phase.clear();
                m_step = 0;
                // No finish message is said here. The reason is put in m_cannotOpen and the run
                // settles with active cleared.
                m_cannotOpen = QStringLiteral("it did not pass its check");
                m_active.store(false);
                Q_EMIT changed();
                Q_EMIT settled();
            });
        }
    } else if (!lock.failed()) {
        // Another holder has the folder, so the run ends without a message and watchLockHolder is
        // asked to follow the holder.
        onGui([this] {
            m_active.store(false);
            watchLockHolder();
            Q_EMIT settled();
        });
    } else {
        sayFinished(false, tr("The album database folder can't be locked (%1). If it is on a network drive, move "
                              "Quenlet's data to a local disk.")
                               .arg(mb::recordsDir()));
    }
}

void MbDownload::recheckUnopenable(const QString &path)
{
    // checkFile decides the outcome. A damage verdict leads to a new download. Anything else
    // leaves the file untouched and only the message differs.
    const QString text = checkFile(path);
    if (isDamageVerdict(text)) {
        qWarning().noquote() << QStringLiteral("[mb] the album database that would not open is damaged (") + text
                                    + QStringLiteral(") - downloading it again");
        // Active is cleared on the GUI thread before downloadAgain is called, so the new download
        // starts from an idle downloader.
        onGui([this] {
            m_active.store(false);
            downloadAgain();
        });
        return;
    }
    qWarning().noquote() << QStringLiteral("[mb] the album database that would not open is not damaged: ") + text;
    // A file that now checks "ok" but would not open before is kept, and the user is asked to
    // restart Quenlet. Any other answer is shown as a passing failure.
    sayFinished(false, text == QLatin1String("ok")
                           ? tr("The album database is fine now. Close Quenlet and open it again to use it.")
                           : tr("The album database couldn't be opened just now (%1). Nothing was deleted. Try again in a "
                                "moment.")
                                 .arg(text));
}

void MbDownload::resumePending(const QString &manifestUrl, int wantSchema)
{
    setManifest(manifestUrl, wantSchema);
    // With no target file remembered, there is no interrupted update to resume, and nothing is
    // said.
    if (targetFileName().isEmpty())
        return;
    // Automatic resuming stops once mb/placeFails reaches 3. The count is cleared by a successful
    // finishPrepared.
    if (quenlet::Settings().value(QStringLiteral("mb/placeFails"), 0).toInt() < 3) {
        // The members are copied now so the lambda captures their current values, independent of
        // later changes before the worker runs.
        const QString fold = m_wantFold;
        const QJsonObject offered = m_offered;
        const QString abandoned = m_abandoned;
        // m_abandoned is cleared only when beginRun accepts the run. A refused start keeps it for
        // the next attempt.
        if (beginRun([this, manifestUrl, wantSchema, fold, offered, abandoned] {
                runUpdate(manifestUrl, wantSchema, Resume, fold, offered, abandoned);
            }))
            m_abandoned.clear();
        return;
    }
    qWarning().noquote() << QStringLiteral(
        "[mb] not resuming by itself: putting the database in place failed three times in a row");
    // Shown as a failed run: the active flag is set so that the ending's clearing means something.
    if (m_active.exchange(true))
        return;
    sayFinished(false, tr("The album database could not be put in place three times in a row. Something on this computer "
                          "may be holding the file, such as an antivirus. Nothing was lost. Press Try again when it is "
                          "free."));
}

} // namespace quenlet
