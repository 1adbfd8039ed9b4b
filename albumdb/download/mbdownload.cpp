/*
 * Drives the album-database download from a Qt object on the GUI thread plus one worker
 * std::thread. Public calls such as startFromManifest, update, check and retry set up fields and
 * hand a job to the worker. The worker reports back only through onGui, which queues lambdas onto
 * this object's thread, where fields change and changed() is emitted. m_active lets one run at a
 * time claim the worker, and m_stop is polled by the worker to end it early. Counters and the
 * pending target live in settings under mb/ keys and are read fresh each time.
 */
#include "albumdb/download/mbdownload.h"

#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace quenlet {

namespace {

// The sizes shown before any check has said otherwise.
constexpr qint64 kKnownBaseBytes = 2700486985;
// These two shown sizes hold until a stored target or check base carries positive sizes of its
// own.
constexpr qint64 kKnownBasePlainBytes = 6795575296;

// Stored as JSON text. Missing or malformed text gives an empty object.
QJsonObject settingObject(const QString &key)
{
    quenlet::Settings settings;
    return QJsonDocument::fromJson(settings.value(key).toString().toUtf8()).object();
}

int settingInt(const QString &key)
{
    quenlet::Settings settings;
    return settings.value(key, 0).toInt();
}

} // namespace

// mb/target wins over mb/checkBase. A base counts only when both of its sizes are positive.
MbDownload::MbDownload(QObject *parent)
    : QObject(parent)
{
    m_offerBytes = kKnownBaseBytes;
    m_offerPlainBytes = kKnownBasePlainBytes;
    for (const QString &key : {QStringLiteral("mb/target"), QStringLiteral("mb/checkBase")}) {
        const mb::CatalogBase base = mb::baseFromJson(settingObject(key));
        if (base.bytes > 0 && base.plainBytes > 0) {
            m_offerBytes = base.bytes;
            m_offerPlainBytes = base.plainBytes;
            break;
        }
    }
    loadAppNews();
}

// The weekly thread is joined first. The worker is not joined straight away but polled every 20
// ms, so that entering an uninterruptible step can be noticed. In that case settings are synced
// and stdio flushed before _exit(0), because _exit runs no destructors.
MbDownload::~MbDownload()
{
    m_weeklyStop.store(true);
    if (m_weekly.joinable())
        m_weekly.join();
    m_stop.store(true);
    while (m_worker.joinable() && !m_workerDone.load()) {
        if (m_uninterruptible.load()) {
            {
                quenlet::Settings settings;
                settings.sync();
            }
            qWarning().noquote() << QStringLiteral(
                "[mb] closing inside a step that cannot pause — it starts over next time");
            std::fflush(nullptr);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_worker.joinable())
        m_worker.join();
}

// These keys are tried after the built-in ones, as trustedKeys shows.
void MbDownload::addTrustedKeyForTests(const QByteArray &publicKey)
{
    m_extraKeys.append(publicKey);
}

// Clamped to at least 1 ms.
void MbDownload::setWaitTickForTests(int ms)
{
    m_tickMs = qMax(1, ms);
}

QList<QByteArray> MbDownload::trustedKeys() const
{
    return mb::catalogKeys() + m_extraKeys;
}

// Built from mb/target's epoch and version as "records-<epoch>-v<version>.db". The result is empty
// when either value fails its check, which callers treat as no pending download.
QString MbDownload::targetFileName()
{
    const QJsonObject target = settingObject(QStringLiteral("mb/target"));
    const QString epoch = target.value(QLatin1String("epoch")).toString();
    const qint64 version = qint64(target.value(QLatin1String("version")).toDouble(0));
    if (!mb::isEpochId(epoch) || !mb::isDataVersion(version))
        return QString();
    return QStringLiteral("records-%1-v%2.db").arg(epoch).arg(version);
}

int MbDownload::damagedHereCount()
{
    return settingInt(QStringLiteral("mb/damagedHere"));
}

int MbDownload::damagedDownloadsCount()
{
    return settingInt(QStringLiteral("mb/damagedDownloads"));
}

// Damage on this computer is checked before damaged downloads, so two local failures outrank any
// number of bad downloads.
QString MbDownload::damagedText()
{
    if (damagedHereCount() >= 2)
        return tr("The album database was damaged on this computer twice. The computer's disk or memory may be "
                  "failing. Try again to download it fresh.");
    if (damagedDownloadsCount() >= 2)
        return tr("The download keeps arriving damaged. Try again later, or from another network.");
    return tr("What arrived is not what was published. The download was changed on the way. It has been thrown "
              "away; try again.");
}

// "ok" is never damage. An open or quick_check failure is damage only when it names corruption.
// Otherwise, a text naming an environmental cause (locks, full disk, permissions, memory) is not
// damage, and any other text is. So "could not open: database is locked" gives false, and an
// unrecognised integrity message gives true.
bool MbDownload::isDamageVerdict(const QString &text)
{
    if (text == QLatin1String("ok"))
        return false;
    const QString t = text.toLower();
    if (t.startsWith(QLatin1String("could not open: ")) || t.startsWith(QLatin1String("quick_check could not run: ")))
        return t.contains(QLatin1String("malformed")) || t.contains(QLatin1String("not a database"))
               || t.contains(QLatin1String("corrupt"));
    static const char *const environment[] = {
        "locked",      "busy",          "disk i/o",          "disk is full",         "database or disk is full",
        "readonly",    "read-only",     "unable to open",    "could not be opened",  "permission",
        "access denied", "out of memory",
    };
    for (const char *word : environment) {
        if (t.contains(QLatin1String(word)))
            return false;
    }
    return true;
}

// ---- what the worker posts ----------------------------------------------------------------------

void MbDownload::onGui(std::function<void()> fn)
{
    // Always queued, even from the GUI thread, so posted updates run later and in the order they
    // were posted.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void MbDownload::sayStage(const QString &text)
{
    onGui([this, text] {
        m_stageText = text;
        Q_EMIT changed();
        Q_EMIT stage(text);
    });
}

void MbDownload::sayProgress(qlonglong have, qlonglong total)
{
    onGui([this, have, total] {
        m_bytesHave = have;
        m_bytesTotal = total;
        Q_EMIT changed();
        Q_EMIT progress(have, total);
    });
}

void MbDownload::setStep(const QString &phase, int step)
{
    onGui([this, phase, step] {
        m_phase = phase;
        m_step = step;
        Q_EMIT changed();
    });
}

// The atomic is set at once because the destructor reads it. The shown flag goes through the queue
// like every other field.
void MbDownload::setUninterruptible(bool on)
{
    m_uninterruptible.store(on);
    onGui([this, on] {
        m_uninterruptibleShown = on;
        Q_EMIT changed();
    });
}

void MbDownload::sayFinished(bool ok, const QString &text)
{
    endRun(ok, text, true);
}

void MbDownload::sayFinishedNoButton(const QString &text)
{
    // One message, so that whoever reacts to finished or settled already sees the offer withdrawn.
    endRun(false, text, false);
}

// mb/placeFails is cleared from the calling thread right away. m_active is released only inside
// the queued lambda, so no new run can start before finished and settled are delivered.
void MbDownload::endRun(bool ok, const QString &text, bool offersCheck)
{
    if (ok) {
        quenlet::Settings settings;
        settings.remove(QStringLiteral("mb/placeFails"));
    } else {
        qWarning().noquote() << QStringLiteral("[mb] finished with a failure: ") + text;
    }
    onGui([this, ok, text, offersCheck] {
        m_active.store(false);
        m_failed = !ok;
        m_errorText = text;
        m_errorOffersCheck = offersCheck;
        Q_EMIT changed();
        Q_EMIT finished(ok, text);
        Q_EMIT settled();
    });
}

// Marked uninterruptible because quickCheck takes no stop callback, unlike readBack below.
QString MbDownload::checkFile(const QString &path)
{
    sayProgress(0, 0);
    onGui([this] {
        m_verifying = true;
        Q_EMIT changed();
    });
    setUninterruptible(true);
    const QString answer = mb::quickCheck(path);
    setUninterruptible(false);
    onGui([this] {
        m_verifying = false;
        Q_EMIT changed();
    });
    return answer;
}

// readBack polls m_stop and reports each step of progress against total.
mb::ReadBack MbDownload::readBackFile(const QString &path, qint64 total)
{
    sayProgress(0, total);
    onGui([this] {
        m_verifying = true;
        Q_EMIT changed();
    });
    const mb::ReadBack result = mb::readBack(
        path, [this] { return m_stop.load(); }, [this, total](qint64 have) { sayProgress(have, total); });
    onGui([this] {
        m_verifying = false;
        Q_EMIT changed();
    });
    return result;
}

// Dropping mb/target stops the next run from resuming the damaged file.
void MbDownload::countDamagedDownload()
{
    quenlet::Settings settings;
    settings.setValue(QStringLiteral("mb/damagedDownloads"), damagedDownloadsCount() + 1);
    settings.remove(QStringLiteral("mb/target"));
    settings.sync();
}

void MbDownload::countPlaceFailure()
{
    quenlet::Settings settings;
    const int count = settings.value(QStringLiteral("mb/placeFails"), 0).toInt() + 1;
    settings.setValue(QStringLiteral("mb/placeFails"), count);
    settings.sync();
    qWarning().noquote() << QStringLiteral("[mb] putting the album database in place failed (%1 in a row)").arg(count);
}

// ---- runs ---------------------------------------------------------------------------------------

bool MbDownload::beginRun(std::function<void()> job)
{
    // exchange claims the run atomically. When a run is already active, nothing is reset and false
    // is returned.
    if (m_active.exchange(true))
        return false;
    m_stop.store(false);
    m_failed = false;
    m_errorText.clear();
    m_errorOffersCheck = true;
    m_lockedElsewhere = false;
    m_pausedDownload = false;
    m_phase.clear();
    m_step = 0;
    m_stageText.clear();
    m_resuming = false;
    Q_EMIT changed();
    startWorker(std::move(job));
    return true;
}

// A finished worker may still be joinable. Joining here before reusing m_worker avoids assigning
// over a joinable thread.
void MbDownload::startWorker(std::function<void()> job)
{
    if (m_worker.joinable())
        m_worker.join();
    m_workerDone.store(false);
    m_worker = std::thread([this, job = std::move(job)] {
        job();
        m_workerDone.store(true);
    });
}

// Returns false as soon as stop is seen. Five ticks at 200 ms wait about one second.
bool MbDownload::pauseTicks(int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        if (m_stop.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_tickMs));
    }
    return !m_stop.load();
}

// Claims the run itself instead of through beginRun, so a refusal emits finished at once. The
// fold, offer and abandoned path are copied for the worker so it never reads these GUI-thread
// fields.
void MbDownload::startFromManifest(const QString &manifestUrl, int wantSchema)
{
    if (m_active.exchange(true)) {
        qWarning().noquote() << QStringLiteral("[mb] not starting: a download is already running");
        Q_EMIT finished(false, tr("A download is already running."));
        return;
    }
    m_stop.store(false);
    m_failed = false;
    m_errorText.clear();
    m_manifestUrl = manifestUrl;
    m_wantSchema = wantSchema;
    Q_EMIT changed();
    const QString fold = m_wantFold;
    const QJsonObject offered = m_offered;
    const QString abandoned = m_abandoned;
    m_abandoned.clear();
    startWorker([this, manifestUrl, wantSchema, fold, offered, abandoned] {
        runUpdate(manifestUrl, wantSchema, FromCatalog, fold, offered, abandoned);
    });
}

// With no unopenable database, this starts a fresh catalog run, or reports failure when no address
// is known. An unopenable database whose file is gone is downloaded again. Otherwise, the file is
// checked again.
void MbDownload::retry()
{
    qInfo().noquote() << QStringLiteral("[mb] Try again pressed (running=%1)").arg(m_active.load() ? 1 : 0);
    {
        quenlet::Settings settings;
        settings.remove(QStringLiteral("mb/placeFails"));
    }
    if (m_cannotOpen.isEmpty() || m_manifestUrl.isEmpty()) {
        if (m_manifestUrl.isEmpty()) {
            const QString text = tr("Quenlet does not know where to ask for the album database.");
            m_failed = true;
            m_errorText = text;
            Q_EMIT changed();
            Q_EMIT finished(false, text);
        } else {
            startFromManifest(m_manifestUrl, m_wantSchema);
        }
        return;
    }
    const QString path = mb::currentDatabasePath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        downloadAgain();
        return;
    }
    beginRun([this, path] { recheckUnopenable(path); });
}

void MbDownload::check(const QString &manifestUrl, int wantSchema)
{
    m_manifestUrl = manifestUrl;
    m_wantSchema = wantSchema;
    const QString fold = m_wantFold;
    beginRun([this, manifestUrl, wantSchema, fold] { runCheck(manifestUrl, wantSchema, fold); });
}

void MbDownload::checkForNewer()
{
    check(m_manifestUrl, m_wantSchema);
}

void MbDownload::checkApp()
{
    check(m_manifestUrl, m_wantSchema);
}

// An offered catalog entry gives FromCheck, a pending target alone gives Resume, and with neither
// nothing starts.
void MbDownload::update()
{
    const QString target = targetFileName();
    if (!m_hasOffer && target.isEmpty())
        return;
    const Mode mode = !m_offered.isEmpty() ? FromCheck : (!target.isEmpty() ? Resume : FromCheck);
    const QString url = m_manifestUrl;
    const int schema = m_wantSchema;
    const QString fold = m_wantFold;
    const QJsonObject offered = m_offered;
    const QString abandoned = m_abandoned;
    // m_abandoned is cleared only when the run really started, so a refused start keeps it for the
    // next attempt.
    if (beginRun([this, url, schema, mode, fold, offered, abandoned] {
            runUpdate(url, schema, mode, fold, offered, abandoned);
        }))
        m_abandoned.clear();
}

// The current path is kept as abandoned before the database is forgotten, and an empty offer makes
// the worker read the catalog anew.
void MbDownload::downloadAgain()
{
    m_abandoned = mb::currentDatabasePath();
    mb::forgetCurrentDatabase();
    m_cannotOpen.clear();
    const QString url = m_manifestUrl;
    const int schema = m_wantSchema;
    const QString fold = m_wantFold;
    const QString abandoned = m_abandoned;
    if (beginRun([this, url, schema, fold, abandoned] {
            runUpdate(url, schema, FromCatalog, fold, QJsonObject(), abandoned);
        }))
        m_abandoned.clear();
}

void MbDownload::verifyAdopted(const QString &dbPath)
{
    beginRun([this, dbPath] { runVerify(dbPath); });
}

// Shows a failure without a run and without emitting finished.
void MbDownload::presentFailure(const QString &text)
{
    qWarning().noquote() << QStringLiteral("[mb] waiting for the listener: ") + text;
    m_failed = true;
    m_errorText = text;
    m_errorOffersCheck = true;
    Q_EMIT changed();
}

void MbDownload::presentDamaged()
{
    presentFailure(damagedText());
}

void MbDownload::setManifest(const QString &url, int wantSchema)
{
    m_manifestUrl = url;
    m_wantSchema = wantSchema;
}

void MbDownload::setWantFold(const QString &fold)
{
    m_wantFold = fold;
}

void MbDownload::cancel()
{
    m_stop.store(true);
}

// ---- start-up findings and the lock holder ------------------------------------------------------

void MbDownload::noteLocalState(bool noDatabase, bool olderVersion, const QString &cannotOpen)
{
    m_noDatabase = noDatabase;
    m_olderVersion = olderVersion;
    m_cannotOpen = cannotOpen;
    // m_olderTextRules is set only when a fold is wanted, the stamp reads, and it carries a
    // different fold. An unreadable stamp never counts as older.
    const QString path = mb::currentDatabasePath();
    const mb::DatabaseStamp stamp = path.isEmpty() ? mb::DatabaseStamp() : mb::readRecordsMeta(path, false);
    m_localDay = path.isEmpty() ? QString() : mb::dayOfDistill(stamp.distill);
    m_olderTextRules = !m_wantFold.isEmpty() && stamp.ok && !stamp.fold.isEmpty() && stamp.fold != m_wantFold;
    if (m_olderTextRules)
        qInfo().noquote() << QStringLiteral("[mb] the album database was built with text rules %1, this Quenlet has "
                                            "%2 — it is used, and Settings suggests updating it")
                                 .arg(stamp.fold, m_wantFold);
    Q_EMIT changed();
}

// The timer is made once and reused; each call restarts the 10-second poll.
void MbDownload::watchLockHolder()
{
    m_lockedElsewhere = true;
    Q_EMIT changed();
    if (!m_lockTimer) {
        m_lockTimer = new QTimer(this);
        m_lockTimer->setInterval(10000);
        connect(m_lockTimer, &QTimer::timeout, this, &MbDownload::lockFreeAgain);
    }
    m_lockTimer->start();
}

// The lock lives in an inner scope so it is released before any run starts. A lock attempt that
// failed outright, rather than being held elsewhere, counts as free. Afterwards, nothing runs when
// a run is active or no address is known; two damaged results show a failure instead of fetching;
// a pending target resumes; a missing database is fetched; otherwise only the flag clears.
void MbDownload::lockFreeAgain()
{
    {
        mb::FolderLock lock;
        if (!lock.tryLock() && !lock.failed())
            return;
    }
    if (m_lockTimer)
        m_lockTimer->stop();
    m_lockedElsewhere = false;
    Q_EMIT changed();
    if (m_active.load() || m_manifestUrl.isEmpty())
        return;
    if (damagedDownloadsCount() >= 2 || damagedHereCount() >= 2) {
        qInfo().noquote() << QStringLiteral(
            "[mb] the album database is free again, but not fetching on its own: the last two arrived or became "
            "damaged");
        presentFailure(damagedText());
        return;
    }
    if (!targetFileName().isEmpty()) {
        qInfo().noquote() << QStringLiteral("[mb] the album database is free again — carrying on with the update");
        resumePending(m_manifestUrl, m_wantSchema);
        return;
    }
    if (mb::currentDatabasePath().isEmpty()) {
        qInfo().noquote() << QStringLiteral("[mb] the album database is free again — fetching it");
        startFromManifest(m_manifestUrl, m_wantSchema);
    }
}

// ---- app news -----------------------------------------------------------------------------------

MbDownload::AppView MbDownload::appView(const mb::AppNews &news, qint64 checkedAtMs, const QString &versionNumber,
                                        bool unreleased, const QDateTime &now)
{
    // Pure, so it can be tested with a fixed now. For unreleased builds, newer, ahead, same and
    // insecure all stay false. same uses string equality, so "1.2" against "1.2.0" is neither
    // newer, ahead nor same. insecure also needs a newer version. newsDay is filled only when
    // published lies 46 or more days before today.
    AppView v;
    const QLocale english(QLocale::English);
    v.known = news.known;
    if (news.known) {
        v.latest = news.version;
        v.page = news.page;
        v.day = mb::dayText(news.date);
        const bool released = !unreleased;
        const int cmp = mb::compareVersions(news.version, versionNumber);
        v.newer = released && cmp > 0;
        v.ahead = released && cmp < 0;
        v.same = released && news.version == versionNumber;
        v.insecure = released && !news.insecureBelow.isEmpty() && v.newer
                     && mb::compareVersions(versionNumber, news.insecureBelow) < 0;
    }
    if (checkedAtMs > 0) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(checkedAtMs).toLocalTime();
        v.checkedAt = at.date() == now.toLocalTime().date()
                          ? english.toString(at, QStringLiteral("HH:mm"))
                          : english.toString(at, QStringLiteral("d MMMM, HH:mm"));
    }
    if (const std::optional<QDate> published = mb::isoDay(news.published)) {
        if (published->daysTo(now.toLocalTime().date()) >= 46)
            v.newsDay = mb::dayText(news.published);
    }
    return v;
}

namespace {

// Recomputed on every accessor call from the current time, version and build.
MbDownload::AppView viewNow(const mb::AppNews &news, qint64 checkedAt)
{
    return MbDownload::appView(news, checkedAt, versionNumber(), mb::unreleasedBuild(), QDateTime::currentDateTime());
}

} // namespace

// Read straight from the field; unlike the accessors below, it needs no view.
bool MbDownload::appKnown() const { return m_appNews.known; }
QString MbDownload::appLatest() const { return viewNow(m_appNews, m_checkedAt).latest; }
QString MbDownload::appDay() const { return viewNow(m_appNews, m_checkedAt).day; }
bool MbDownload::appNewer() const { return viewNow(m_appNews, m_checkedAt).newer; }
bool MbDownload::appAhead() const { return viewNow(m_appNews, m_checkedAt).ahead; }
bool MbDownload::appSame() const { return viewNow(m_appNews, m_checkedAt).same; }
bool MbDownload::appInsecure() const { return viewNow(m_appNews, m_checkedAt).insecure; }
QString MbDownload::appCheckedAt() const { return viewNow(m_appNews, m_checkedAt).checkedAt; }
QString MbDownload::appNewsDay() const { return viewNow(m_appNews, m_checkedAt).newsDay; }
QString MbDownload::appPage() const { return viewNow(m_appNews, m_checkedAt).page; }

} // namespace quenlet
