// The picture cache sweep's start and end, and the entry and ends of cover repair. The work runs
// in the pictures layer (picturework.h): the sweep on its own thread, the repairs on the serial
// pool; everything here that touches the Library or the repair sets runs on the GUI thread.

#include "library/library.h"

#include "core/desktop/crashstack.h"
#include "core/settings.h"
#include "library/cachebuckets.h"
#include "library/coveraddress.h"
#include "library/crateday.h"
#include "library/locations/coverpaths.h"
#include "library/picturework.h"
#include "text/variousartists.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace {

// Process-wide; GUI thread only.
QSet<QString> coverRepairQueued;  // stored addresses whose job is queued or running
// The given-up set lasts as long as the process. An address given up once is not queued again
// until a restart.
QSet<QString> coverRepairGivenUp; // given up in this run
QSet<QString> coverWarnedPaths;   // music-folder pictures already reported in this run

// A repair that reports 3 or more tries is given up. Log messages number the next try as tries + 1
// of 3.
constexpr int maxRepairs = 3;

} // namespace

// At most one sweep starts. It waits until a scan has settled once, and it does not start while
// listening, moving, stopping, fetch-stopping or closing.
void Library::maybeSweepCache()
{
    if (m_sweepRunning.load() || !m_scanSettledOnce.load())
        return;
    if (m_listening.load() || m_cacheMoving.load() || m_librarianStopped.load() || m_fetchStop.load()
        || m_closing.load())
        return;
    // An unfinished move: the sweep would count the folder being left.
    if (!quenlet::art::coversMovingFrom().isEmpty())
        return;
    if (!m_pictureWork)
        return;
    // The earlier load is a quick exit. The exchange is what keeps two callers from both starting
    // a sweep.
    if (m_sweepRunning.exchange(true))
        return;
    // The previous sweep thread is joined before the member is reassigned, because assigning to a
    // joinable std::thread calls std::terminate.
    if (m_sweepThread.joinable())
        m_sweepThread.join();
    // The roots are computed on the calling thread and copied into the thread.
    const QList<quenlet::cache::Root> roots = quenlet::art::pictureFolders();
    m_sweepThread = std::thread([this, roots] { m_pictureWork->runCacheSweep(roots); });
}

// While closing, it returns with the running mark still set, so no new sweep starts.
void Library::sweepEnded(bool removed, bool stopped)
{
    if (m_closing.load())
        return;
    // Removed files change the cache size, so a measurement is posted to the Library's thread.
    if (removed)
        QMetaObject::invokeMethod(this, [this] { measureCache(); }, Qt::QueuedConnection);
    // A sweep that ran to its end is not repeated in this run.
    if (stopped)
        m_sweepRunning = false;
}

// Takes a URL or a plain path. image: and qrc: addresses are skipped, and file: URLs become local
// paths. The rest is posted to the GUI thread, where the repair sets live.
void Library::coverUnreadable(const QString &urlOrPath)
{
    if (urlOrPath.startsWith(QLatin1String("image:")) || urlOrPath.startsWith(QLatin1String("qrc:")))
        return;
    const QString path =
        urlOrPath.startsWith(QLatin1String("file:")) ? QUrl(urlOrPath).toLocalFile() : urlOrPath;
    if (path.isEmpty())
        return;
    QMetaObject::invokeMethod(this, [this, path] { coverUnreadableOnGui(path); }, Qt::QueuedConnection);
}

void Library::coverUnreadableOnGui(const QString &path)
{
    // The path is turned back into its stored form. cache: pictures go to repair with the flag
    // true; other pictures are warned about once and repaired with the flag false.
    const QString stored = quenlet::art::storedCoverForm(QUrl::fromLocalFile(path).toString());
    if (stored.startsWith(QLatin1String("cache:"))) {
        // While a move is remembered, no cache repair is queued.
        if (!quenlet::art::rememberedMovingFrom().isEmpty() || coverRepairQueued.contains(stored)
            || coverRepairGivenUp.contains(stored) || !m_pictureWork)
            return;
        coverRepairQueued.insert(stored);
        m_pictureWork->startCoverRepair(stored, path, true);
        return;
    }
    // Each music-folder path is warned about at most once in a run, even when no repair follows.
    if (coverWarnedPaths.contains(path))
        return;
    coverWarnedPaths.insert(path);
    qWarning().noquote()
        << QStringLiteral("[cover] a picture in your music folder does not open: %1 (the file is never touched)").arg(path);
    if (stored.isEmpty() || coverRepairQueued.contains(stored) || coverRepairGivenUp.contains(stored) || !m_pictureWork)
        return;
    coverRepairQueued.insert(stored);
    m_pictureWork->startCoverRepair(stored, path, false);
}

// The address leaves the queue whatever the outcome, so a later unreadable report can queue it
// again unless it is given up.
void Library::cachedCoverRepaired(const QString &stored, int tries, int rows, bool committed)
{
    coverRepairQueued.remove(stored);
    if (tries >= maxRepairs) {
        coverRepairGivenUp.insert(stored);
        qWarning().noquote()
            << QStringLiteral("[cover] %1 still does not open after %2 tries — left as it is").arg(stored).arg(tries);
        return;
    }
    // An uncommitted repair changes nothing here and leaves the address free to be queued again.
    if (!committed)
        return;
    if (rows > 0) {
        qInfo().noquote() << QStringLiteral("[cover] %1 did not open: removed, and it will be fetched or taken from the "
                                            "music files again (try %2 of %3, %4 records)")
                                 .arg(stored)
                                 .arg(tries + 1)
                                 .arg(maxRepairs)
                                 .arg(rows);
        // The tick changes so views reload their covers. The sleeve fetch then brings new pictures
        // for the affected records.
        ++m_markTick;
        emit markTickChanged();
        emit shelvesChanged();
        startSleeveFetch();
    } else {
        qInfo().noquote() << QStringLiteral("[cover] %1 did not open and no record used it: removed").arg(stored);
    }
}

// Only a non-picture that has reached maxRepairs tries is given up. Any other outcome leaves the
// address free to be queued again.
void Library::folderCoverForgotten(const QString &stored, const QString &path, int tries, int rows, bool committed,
                                   bool notPicture)
{
    coverRepairQueued.remove(stored);
    if (notPicture && tries >= maxRepairs) {
        coverRepairGivenUp.insert(stored);
        return;
    }
    // This path does not start a sleeve fetch, unlike cachedCoverRepaired.
    if (committed && rows > 0) {
        qInfo().noquote() << QStringLiteral("[cover] %1 is not a picture: the record no longer uses it, and its sleeve "
                                            "will come from the music files or the archive (the file itself is left "
                                            "as it is; %2 records)")
                                 .arg(path)
                                 .arg(rows);
        ++m_markTick;
        emit markTickChanged();
        emit shelvesChanged();
    }
}

void Library::measureCache()
{
    // A move's end asks for a measurement itself.
    if (m_cacheMoving.load())
        return;
    // A finished move's thread is joined before a new one starts.
    if (m_moveThread.joinable())
        m_moveThread.join();
    const QString dir = quenlet::art::coversDir();
    const QString movingFrom = quenlet::art::coversMovingFrom();
    bool idle = false;
    // The exchange succeeds only when no measurement runs. Otherwise m_measureAgain is set, so
    // measureEnded starts one more measurement afterwards.
    if (!m_measureRunning.compare_exchange_strong(idle, true)) {
        m_measureAgain = true;
        return;
    }
    // The previous measure thread is joined before the member is reassigned.
    if (m_measureThread.joinable())
        m_measureThread.join();
    m_measureThread = std::thread([this, dir, movingFrom] {
        reserveCrashStack();
        qint64 files = 0;
        qint64 bytes = 0;
        bool stopped = false;
        // Counts the covers folder and any unfinished move's source together. With no move,
        // movingFrom is empty and only dir is walked.
        for (const QString &folder : {dir, movingFrom}) {
            if (folder.isEmpty() || stopped)
                continue;
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                if (m_librarianStopped.load() || m_closing.load()) {
                    stopped = true;
                    break;
                }
                it.next();
                ++files;
                bytes += it.fileInfo().size();
            }
        }
        // Counts from a cut-short walk are dropped, and the previous totals stay.
        if (!stopped) {
            m_cacheFileCount = files;
            m_cacheByteCount = bytes;
        }
        // A measurement cut short still ends: it clears its running mark, so a later ask measures.
        QMetaObject::invokeMethod(this, [this, stopped] {
            if (!stopped)
                emit cacheChanged();
            measureEnded();
        }, Qt::QueuedConnection);
    });
}

void Library::measureEnded()
{
    m_measureRunning = false;
    // exchange(false) clears the request, so any number of asks during one measurement lead to a
    // single repeat.
    if (m_measureAgain.exchange(false))
        measureCache();
}

QVariantMap Library::cacheInfo() const
{
    // Both answers come from the picture work using the stored totals. Without that work they are
    // empty.
    return m_pictureWork ? m_pictureWork->cacheInfo(m_cacheFileCount.load(), m_cacheByteCount.load()) : QVariantMap();
}

QVariantList Library::storageVolumes() const
{
    return m_pictureWork ? m_pictureWork->storageVolumes(m_cacheByteCount.load()) : QVariantList();
}

// Returns an empty string when the move has started. Otherwise it returns the reason shown to the
// listener.
QString Library::moveCache(const QString &target)
{
    if (m_cacheMoving.load())
        return tr("The pictures are being moved already.");
    if (!quenlet::art::coversMovingFrom().isEmpty())
        return tr("A move was left unfinished. Finish that one first.");
    if (coversFetching())
        return tr("Sleeves are arriving right now. Let them finish, then move.");
    const QString from = QDir::cleanPath(quenlet::art::coversDir());
    const QString to = quenlet::art::cacheFolderFor(target);
    if (to.isEmpty())
        return tr("No folder chosen.");
    if (to == from)
        return tr("The pictures are already there.");
    // Refuses either folder inside the other. Appending "/" keeps "/a/covers2" from counting as
    // inside "/a/covers".
    if (to.startsWith(from + QLatin1Char('/')) || from.startsWith(to + QLatin1Char('/')))
        return tr("Choose a folder outside the current one.");
    if (!QDir().mkpath(to))
        return tr("Quenlet cannot create that folder. Check the disk is connected and writable.");
    {
        // A probe file is written and removed to test that the folder is writable.
        QFile probe(to + QStringLiteral("/.quenlet-write-test"));
        if (!probe.open(QIODevice::WriteOnly))
            return tr("Quenlet cannot write into that folder.");
        probe.close();
        probe.remove();
    }
    const qint64 bytes = m_cacheByteCount.load();
    const QStorageInfo volume(to);
    // Needs the cache size plus 5% free: 100 MB of pictures needs 105 MB. The check is skipped
    // when the size is 0 or the volume is invalid.
    if (bytes > 0 && volume.isValid() && volume.bytesAvailable() < bytes + bytes / 20)
        return tr("There is not enough room: the pictures are %1 and only %2 is free there.")
            .arg(quenlet::art::bytesTextUp(bytes), quenlet::art::bytesTextDown(std::uint64_t(volume.bytesAvailable())));
    {
        // Both the source and the new folder are stored and synced before anything moves. A move
        // cut short is then still recorded as unfinished.
        quenlet::Settings settings;
        settings.setValue(QStringLiteral("storage/coversMovingFrom"), from);
        settings.setValue(QStringLiteral("storage/coversDir"), to);
        settings.sync();
    }
    quenlet::art::rememberCoversDir(to);
    quenlet::art::rememberMovingFrom(from);
    continueMove();
    return QString();
}

void Library::continueMove()
{
    const QString from = quenlet::art::coversMovingFrom();
    // Also resumes a move left unfinished: it runs only while a source is remembered and no move
    // runs.
    if (from.isEmpty() || m_cacheMoving.load() || !m_pictureWork)
        return;
    bool idle = false;
    if (!m_cacheMoving.compare_exchange_strong(idle, true))
        return;
    if (m_moveThread.joinable())
        m_moveThread.join();
    // Progress is reset before the thread starts. An eta of -1 means no estimate.
    m_cacheMoveDone = 0;
    m_cacheMoveTotal = 0;
    m_cacheMoveEta = -1;
    emit cacheChanged();
    const QString to = quenlet::art::coversDir();
    m_moveThread = std::thread([this, from, to] { m_pictureWork->runCacheMove(from, to); });
}

// With signal false the values are stored without emitting.
void Library::noteMoveProgress(int done, int total, int eta, bool signal)
{
    m_cacheMoveDone = done;
    m_cacheMoveTotal = total;
    m_cacheMoveEta = eta;
    if (signal)
        emit cacheChanged();
}

void Library::cacheMoveEnded(const QString &from, const QString &to, int moved, bool complete)
{
    // The moving mark is cleared first, because the measureCache call below returns at once while
    // it is set.
    m_cacheMoving = false;
    m_cacheMoveEta = -1;
    emit cacheChanged();
    if (complete) {
        noteOrganise(tr("Moved %1 pictures to their new home").arg(moved));
        // Playlists keep the sleeves they show; only once every picture is in its new place.
        playlistsFollowMove(from, to);
    } else {
        noteOrganise(tr("Moved %1 pictures. The rest are still in the old place, and Quenlet will finish when you "
                        "ask it to")
                         .arg(moved));
    }
    measureCache();
    emit shelvesChanged();
}

// Views compare this counter with the last computed crate generation.
std::atomic<int> quenlet::art::shelvesGeneration{0};

// Returns the fronts for key from the last computed set. When the day or generation changed and no
// job runs, a job starts at most once per 3000 ms. Called 1200 ms after the last start, it arms
// one timer for 1800 ms, which calls again with an empty key only to retry.
QVariantList Library::crateFront(const QString &key)
{
    const qint64 day = quenlet::art::crateDay();
    const int generation = quenlet::art::shelvesGeneration.load();
    if ((day != m_crateDay || generation != m_crateGeneration) && !m_cratesComputing && m_pictureWork) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 since = now - m_crateStartMs;
        if (since >= 3000) {
            m_cratesComputing = true;
            m_crateStartMs = now;
            m_pictureWork->startCrateJob(day);
        } else if (!m_crateRetryArmed) {
            m_crateRetryArmed = true;
            QTimer::singleShot(int(3000 - since), this, [this] {
                m_crateRetryArmed = false;
                crateFront(QString());
            });
        }
    }
    QVariantList out;
    // Only the path and cover of each entry are passed on.
    for (const QVariant &entry : m_crateFronts.value(key)) {
        const QVariantMap row = entry.toMap();
        out.append(QVariantMap{{QStringLiteral("path"), row.value(QStringLiteral("path"))},
                               {QStringLiteral("cover"), row.value(QStringLiteral("cover"))}});
    }
    return out;
}

void Library::cratesArrived(const QHash<QString, QVariantList> &fronts, int generation, qint64 day)
{
    m_cratesComputing = false;
    // A negative generation only clears the computing mark and keeps the old fronts.
    if (generation < 0)
        return;
    const bool differ = fronts != m_crateFronts;
    m_crateFronts = fronts;
    m_crateGeneration = generation;
    m_crateDay = day;
    if (differ) {
        ++m_cratesTick;
        emit cratesChanged();
    }
}

QStringList Library::artistCrate(const QString &name)
{
    // Only names that isVariousArtists accepts get a crate. The cache is cleared when the day
    // changes.
    if (name.isEmpty() || !quenlet::names::isVariousArtists(name))
        return {};
    const qint64 day = quenlet::art::crateDay();
    if (day != m_fanDay) {
        m_fanDay = day;
        m_fanCovers.clear();
        m_fanFolders.clear();
    }
    const auto it = m_fanCovers.constFind(name);
    if (it != m_fanCovers.constEnd())
        return *it;
    // At most 16 jobs run at once, and never two for the same name. The caller gets an empty list
    // until the answer arrives.
    if (m_pictureWork && !m_fansInFlight.contains(name) && m_fansInFlight.size() < 16) {
        m_fansInFlight.insert(name);
        m_pictureWork->startArtistCrateJob(name, m_fanDay);
    }
    return {};
}

void Library::artistCrateArrived(const QString &name, qint64 day, const QStringList &covers,
                                 const QStringList &folders)
{
    m_fansInFlight.remove(name);
    // Answers computed for an earlier day are dropped.
    if (day != m_fanDay)
        return;
    m_fanCovers.insert(name, covers);
    m_fanFolders.insert(name, folders);
    if (!covers.isEmpty())
        emit facesReady(QStringLiteral(":artists"));
}

QStringList Library::artistCrateFront(const QString &name) const
{
    if (quenlet::art::crateDay() != m_fanDay)
        return {};
    // Takes the first five folders. For k=5 the distances are 4,2,0,2,4, giving order 2,1,3,0,4.
    // For k=4 they are 3,1,1,3, and the stable sort gives 1,2,0,3.
    const QStringList folders = m_fanFolders.value(name).mid(0, 5);
    const qsizetype k = folders.size();
    QList<qsizetype> order(k);
    std::iota(order.begin(), order.end(), 0);
    // Middle first (the fan draws the middle position in front); distances from (k - 1) / 2 are
    // compared doubled, so an even count's middle falls between two positions.
    const auto distance = [k](qsizetype i) { return std::abs(2 * i - (k - 1)); };
    std::stable_sort(order.begin(), order.end(),
                     [&distance](qsizetype a, qsizetype b) { return distance(a) < distance(b); });
    QStringList out;
    for (qsizetype i : order)
        out.append(folders.at(i));
    return out;
}
