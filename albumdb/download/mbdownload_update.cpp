// The update run: the folder lock, the base to fetch, the stored target that lets a run carry on,
// the free-space rule, and the download loop with its automatic retries.

#include "albumdb/download/mbdownload.h"
#include "albumdb/index/buildframe.h"
#include "albumdb/mbtext.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <thread>

namespace quenlet::mb {

QString downloadPartPath()
{
    // The compressed download is written here piece by piece. `unpackAndPlace` reads it from this
    // path.
    return recordsDir() + QStringLiteral("/download.zst.part");
}

QString downloadNotePath()
{
    // The ".whose" note beside the download part.
    return downloadPartPath() + QStringLiteral(".whose");
}

QString unpackPartPath()
{
    // The file being unpacked. It is renamed only by `placeUnpacked`.
    return recordsDir() + QStringLiteral("/download.db.part");
}

QString unpackNotePath()
{
    // Holds the download's sha256, which `unpackAndPlace` compares before reusing the part.
    return unpackPartPath() + QStringLiteral(".whose");
}

qint64 updateSpaceNeed(qint64 bytes, qint64 plainBytes, bool readyHere)
{
    // 500 MiB.
    constexpr qint64 minimumRoom = 524288000;
    // When the structures come ready-made, the need is the larger of the download and 500 MiB,
    // plus the decoded size.
    if (readyHere)
        return qMax(bytes, minimumRoom) + plainBytes;
    // An unknown decoded size is estimated as three times the download. Otherwise the room is 80%
    // of the decoded size, but at least 500 MiB. For example, a 2 GiB download that decodes to 6
    // GiB needs max(2, 4.8) + 6 = 10.8 GiB.
    const qint64 p = plainBytes > 0 ? plainBytes : 3 * bytes;
    const qint64 room = qMax(qint64(0.8 * double(p)), minimumRoom);
    return qMax(bytes, room) + p;
}

QString updateSpaceText(qint64 need, qint64 available, bool noDatabase)
{
    // Returns an empty string, meaning no complaint, when the space is enough or the available
    // space is unknown (negative).
    if (available < 0 || available >= need)
        return QString();
    // Sizes are divided by 2^30 and shown with one decimal.
    constexpr double GiB = 1024.0 * 1024.0 * 1024.0;
    const QString n = QString::number(double(need) / GiB, 'f', 1);
    const QString a = QString::number(double(available) / GiB, 'f', 1);
    // `noDatabase` picks the wording used when no database is in use yet.
    return noDatabase
               ? QStringLiteral("The album database needs about %1 GB free, and there are %2 GB here. Make room and "
                                "start again.")
                     .arg(n, a)
               : QStringLiteral("The update can't start: it needs about %1 GB free here and there are %2 GB. Make "
                                "room and try again.")
                     .arg(n, a);
}

} // namespace quenlet::mb

namespace quenlet {

namespace {

bool baseUsable(const mb::CatalogBase &base)
{
    // Both checksums must be exactly 64 lowercase hex digits.
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    // 2^40 bytes, the upper limit for both sizes.
    constexpr qint64 maxBytes = qint64(1) << 40;
    return mb::isEpochId(base.epoch) && mb::isDataVersion(base.version) && base.bytes >= 1 && base.bytes <= maxBytes
           && base.plainBytes >= 1 && base.plainBytes <= maxBytes
           && mb::transportAllowed(QUrl(base.url, QUrl::TolerantMode)) && hex64.match(base.sha256).hasMatch()
           && hex64.match(base.plainSha256).hasMatch();
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    // A missing file counts as 0 bytes, so the space check below subtracts nothing for it.
    return info.exists() ? info.size() : 0;
}

} // namespace

// The run goes in this order: take the folder lock, choose the base, validate it, store it as the
// target, and deal with a file already present. Only after that does it check free space and
// download with retries. Each outcome ends in exactly one of the finish, prepare or settle paths.
void MbDownload::runUpdate(const QString &manifestUrl, int wantSchema, Mode mode, const QString &wantFold,
                           const QJsonObject &offered, const QString &abandoned)
{
    m_finalCheck.store(0);
    QDir().mkpath(mb::recordsDir());
    mb::lowerWorkerPriority();

    mb::FolderLock lock;
    // When the lock is held elsewhere (`failed` is false), the run settles quietly on the GUI
    // thread and watches the holder. A real locking failure is reported.
    if (!lock.tryLock()) {
        if (!lock.failed()) {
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
        return;
    }

    if (!abandoned.isEmpty())
        mb::removeRecordsFileIfNamed(abandoned);
    onGui([this, mode] {
        m_resuming = mode == Resume;
        Q_EMIT changed();
    });

    const QString general = tr("Couldn't check for a newer album database. Try again later.");
    mb::CatalogBase base;
    const QJsonObject target = QJsonDocument::fromJson(
                                   quenlet::Settings().value(QStringLiteral("mb/target")).toString().toUtf8())
                                   .object();
    // Resume uses the stored target. FromCheck with an offer uses the base the check already
    // fetched. Every other case fetches the catalog.
    if (mode == Resume && !target.isEmpty()) {
        base = mb::baseFromJson(target);
        m_promisedEpoch.clear();
        m_promisedPlain.clear();
    } else if (mode == FromCheck && !offered.isEmpty()) {
        base = mb::baseFromJson(offered);
    } else {
        // Stops during this fetch are quiet only in FromCheck mode.
        m_quietStop = mode == FromCheck;
        m_readyHere.store(false);
        const bool fetched = fetchCatalog(manifestUrl, wantSchema, wantFold, base);
        m_quietStop = false;
        if (!fetched) {
            // A FromCheck fetch ended by a stop clears the error state and settles. Any other
            // failed fetch only clears `m_resuming`.
            const bool quiet = mode == FromCheck && m_stop.load();
            onGui([this, quiet] {
                m_resuming = false;
                if (quiet) {
                    m_failed = false;
                    m_errorText.clear();
                    m_active.store(false);
                }
                Q_EMIT changed();
                if (quiet)
                    Q_EMIT settled();
            });
            return;
        }
    }

    // The stored target is dropped, so a base that fails validation is not resumed again.
    if (!baseUsable(base)) {
        {
            quenlet::Settings settings;
            settings.remove(QStringLiteral("mb/target"));
            settings.sync();
        }
        sayFinished(false, general);
        return;
    }

    m_promisedEpoch = base.epoch;
    m_promisedVersion = base.version;
    m_promisedPlain = base.plainSha256;
    const QString revision = QString::fromLatin1(mbtext::revision());
    // Ready-made structures count only when built for this build's mbtext revision. The flag
    // lowers the space need and is logged below.
    m_readyHere.store(!base.ready.isEmpty() && base.ready == revision);
    if (!base.ready.isEmpty()) {
        if (m_readyHere.load())
            qInfo().noquote() << QStringLiteral("[mb] the album database brings its six structures ready (text %1)")
                                     .arg(base.ready);
        else
            qInfo().noquote() << QStringLiteral("[mb] the album database brings structures for text %1, this Quenlet "
                                                "has %2, so they are built here")
                                     .arg(base.ready, revision);
    }
    onGui([this, bytes = base.bytes, plain = base.plainBytes] {
        m_offerBytes = bytes;
        m_offerPlainBytes = plain;
        Q_EMIT changed();
    });
    {
        // The target is stored before any download, so an interrupted run can Resume toward the
        // same base.
        quenlet::Settings settings;
        settings.setValue(QStringLiteral("mb/target"),
                          QString::fromUtf8(QJsonDocument(mb::baseToJson(base)).toJson(QJsonDocument::Compact)));
        settings.sync();
    }

    const QString path = mb::recordsFilePath(base.epoch, base.version);
    if (!wantFold.isEmpty() && QFileInfo::exists(path)) {
        const mb::DatabaseStamp stamp = mb::readRecordsMeta(path, false);
        if (stamp.ok && stamp.fold != wantFold) {
            qWarning().noquote() << QStringLiteral("[mb] %1 was built with text rules «%2», this Quenlet has %3 — not "
                                                   "adopted")
                                        .arg(QFileInfo(path).fileName(), stamp.fold, wantFold);
            const bool inUse = mb::currentDatabasePath() == path;
            // When the catalog's base uses our rules, only the copy here is stale: it is deleted
            // and downloaded again. Otherwise no published file suits this build, and the run
            // stops without a retry button.
            if (base.fold == wantFold) {
                // The catalog builds this base with our rules: the file here is a stale copy. Fetch it again,
                // first letting go of it when it is the database in use.
                if (inUse)
                    mb::forgetCurrentDatabase();
                mb::removeRecordsFile(path);
            } else {
                // The database in use keeps serving until the listener replaces it.
                if (!inUse)
                    mb::removeRecordsFile(path);
                {
                    quenlet::Settings settings;
                    settings.remove(QStringLiteral("mb/target"));
                    settings.sync();
                }
                sayFinishedNoButton(tr("This version of Quenlet can't read any album database published today. "
                                       "Update Quenlet and it will download the right one."));
                return;
            }
        }
    }

    // A file with the ok mark goes straight to `finishPrepared`. A file without it goes to
    // `prepareStructures`. Only a missing file leads to a download.
    if (mb::readOkMark(path)) {
        finishPrepared(path, base, true);
        return;
    }
    if (QFileInfo::exists(path)) {
        prepareStructures(path, base);
        return;
    }

    QDir().mkpath(mb::recordsDir());
    const qint64 partSize = fileSize(mb::downloadPartPath());
    // Bytes already downloaded are subtracted from the need. For example, 10.8 GiB needed with 3
    // GiB already in the part asks for 7.8 GiB free.
    const qint64 need = mb::updateSpaceNeed(base.bytes, base.plainBytes, m_readyHere.load()) - partSize;
    const QString spaceText =
        mb::updateSpaceText(need, mb::availableBytes(mb::downloadPartPath()), mb::currentDatabasePath().isEmpty());
    if (!spaceText.isEmpty()) {
        sayFinished(false, spaceText);
        return;
    }

    setStep(QStringLiteral("download"), 0);
    m_quietStop = true;
    bool ok = false;
    // Up to four calls to `downloadBase` are made. After the first three failures the run waits
    // 15, 60 and then 180 seconds, and it retries only when `m_retryable` was set during the
    // failed call.
    static constexpr int delays[] = {15, 60, 180};
    for (int attempt = 0;; ++attempt) {
        m_retriesLeft = attempt < 3;
        m_lastTry = attempt >= 3;
        m_retryable = false;
        ok = downloadBase(base.url, base.sha256, base.plainBytes, base.bytes, wantFold);
        m_retriesLeft = false;
        m_lastTry = false;
        if (ok || attempt >= 3 || m_stop.load() || !m_retryable)
            break;
        const int delay = delays[attempt];
        bool stopped = false;
        // The wait is split into delay×10 ticks of `m_tickMs` each, so a stop is noticed within
        // one tick. The countdown text changes every tenth tick.
        for (int tick = 0; tick < delay * 10; ++tick) {
            if (m_stop.load()) {
                stopped = true;
                break;
            }
            if (tick % 10 == 0)
                sayStage(tr("The connection broke. Trying again in %1 seconds").arg(delay - tick / 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(m_tickMs));
        }
        if (stopped)
            break;
    }
    m_quietStop = false;

    if (ok) {
        // A download counts as successful only if it placed the file at the path expected for this
        // base.
        if (m_placedPath == path)
            prepareStructures(path, base);
        else
            sayFinished(false, general);
        return;
    }
    // A stopped download is shown as paused, with the bytes already in the part against the total,
    // and the offer is kept.
    if (m_stop.load()) {
        const qint64 have = fileSize(mb::downloadPartPath());
        onGui([this, have, bytes = base.bytes] {
            m_failed = false;
            m_errorText.clear();
            m_pausedDownload = true;
            m_hasOffer = true;
            m_phase.clear();
            m_bytesHave = have;
            m_bytesTotal = bytes;
            m_active.store(false);
            Q_EMIT changed();
            Q_EMIT settled();
        });
    }
}

} // namespace quenlet
