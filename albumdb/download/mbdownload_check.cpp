// The check for a newer album database, the catalog fetch it shares with the update run, the weekly
// look at the catalog and the app news kept from it.

#include "albumdb/download/fetch.h"
#include "albumdb/download/mbdownload.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>

namespace quenlet {

namespace {

// A cached check answer is trusted for one hour (3,600,000 ms); weekMs is seven days (604,800,000
// ms), the least gap between two weekly looks.
constexpr qint64 cacheLifeMs = 3600000;
constexpr qint64 weekMs = 604800000;

// Wall-clock time, so a clock set back can leave stored stamps in the future; the cache test (at
// <= now) and the weekly look (last > now) both allow for that.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Runs on the run's worker thread and touches GUI state only through onGui. Every return clears
// m_checking, but only the lock-held and success paths clear m_active and emit settled; a failed
// fetch leaves the ending to what fetchCatalog reported.
void MbDownload::runCheck(const QString &url, int wantSchema, const QString &wantFold)
{
    onGui([this] {
        m_checking = true;
        Q_EMIT changed();
    });
    {
        // The lock is only probed and is released at the end of the block. Another holder (tryLock
        // false, failed false) ends the check before any network use; a lock that failed outright
        // does not block the check.
        mb::FolderLock lock;
        if (!lock.tryLock() && !lock.failed()) {
            onGui([this] {
                m_checking = false;
                m_active.store(false);
                watchLockHolder();
                Q_EMIT settled();
            });
            return;
        }
    }

    const qint64 now = nowMs();
    // The cache key pairs the URL with the schema, e.g. "X" and schema 3 give "X#3", so changing
    // either misses the cache.
    const QString key = url + QLatin1Char('#') + QString::number(wantSchema);
    mb::CatalogBase base;
    bool cached = false;
    {
        quenlet::Settings settings;
        const qint64 at = settings.value(QStringLiteral("mb/checkAt"), 0).toLongLong();
        // The stored base is used only if stamped (at >= 1), not in the future, under an hour old
        // and made for the same key; a base whose epoch or version fails the checks counts as
        // uncached and is fetched anew.
        if (at >= 1 && at <= now && now - at < cacheLifeMs
            && settings.value(QStringLiteral("mb/checkFor")).toString() == key) {
            base = mb::baseFromJson(
                QJsonDocument::fromJson(settings.value(QStringLiteral("mb/checkBase")).toString().toUtf8()).object());
            cached = mb::isEpochId(base.epoch) && mb::isDataVersion(base.version);
        }
    }
    if (!cached) {
        if (!fetchCatalog(url, wantSchema, wantFold, base)) {
            onGui([this] {
                m_checking = false;
                Q_EMIT changed();
            });
            return;
        }
        // The stamp is the time taken before the fetch, so the hour runs from the start of this
        // check.
        quenlet::Settings settings;
        settings.setValue(QStringLiteral("mb/checkAt"), now);
        settings.setValue(QStringLiteral("mb/checkFor"), key);
        settings.setValue(QStringLiteral("mb/checkBase"),
                          QString::fromUtf8(QJsonDocument(mb::baseToJson(base)).toJson(QJsonDocument::Compact)));
    }

    // An offer stands unless the installed database is shown to be the same. The OK mark is read
    // first, the records metadata second; if neither reads, epoch stays empty and the offer
    // stands.
    bool newer = true;
    const QString current = mb::currentDatabasePath();
    if (!current.isEmpty()) {
        QString epoch;
        qint64 version = -1;
        mb::OkMark mark;
        if (mb::readOkMark(current, &mark)) {
            epoch = mark.idEpoch;
            version = mark.dataVersion;
        } else {
            const mb::DatabaseStamp stamp = mb::readRecordsMeta(current, false);
            if (stamp.ok) {
                epoch = stamp.idEpoch;
                version = stamp.dataVersion;
            }
        }
        // Only the first 12 characters of the local epoch are compared with the catalog's epoch,
        // and the data version must match exactly.
        if (!epoch.isEmpty() && base.epoch == epoch.left(12) && base.version == version)
            newer = false;
    }
    const QString day = mb::dayOfDistill(base.distill);
    const QJsonObject offered = mb::baseToJson(base);
    const qint64 bytes = base.bytes;
    const qint64 plainBytes = base.plainBytes;
    // Values are captured by copy because the worker's locals are gone by the time the GUI thread
    // runs the function.
    onGui([this, newer, day, offered, bytes, plainBytes] {
        m_checking = false;
        m_hasOffer = newer;
        m_upToDate = !newer;
        m_offerDay = day;
        m_offerBytes = bytes;
        m_offerPlainBytes = plainBytes;
        m_offered = offered;
        m_active.store(false);
        Q_EMIT changed();
        Q_EMIT settled();
    });
}

bool MbDownload::fetchCatalog(const QString &url, int wantSchema, const QString &wantFold, mb::CatalogBase &out)
{
    // The promised epoch, version and plain hash are cleared first and set only at the very end,
    // so any false return leaves them empty rather than holding an earlier run's values.
    m_promisedEpoch.clear();
    m_promisedVersion = 0;
    m_promisedPlain.clear();
    if (!mb::transportAllowed(QUrl(url, QUrl::TolerantMode))) {
        sayFinished(false, tr("The album database was offered over an unprotected connection. Quenlet will not "
                              "download it."));
        return false;
    }
    sayStage(tr("Asking what the album database is today"));
    const QString general = tr("Couldn't check for a newer album database. Try again later.");

    auto manager = std::make_unique<QNetworkAccessManager>();
    QByteArray body;
    int failures = 0;
    // Each attempt fetches the catalog, then its signature. Only a signature that fails to verify
    // leads to another attempt, after 30 wait ticks (3 s at the default 100 ms tick); the first
    // fetch failure of any kind ends the call.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0)
            pauseTicks(30);
        body.clear();
        QByteArray signature;
        QDateTime clock;
        // clock receives the time the server reported, which the ClockWrong text uses.
        mb::FetchResult result = mb::fetchBounded(*manager, url, mb::catalogMaxBytes, m_stop, body, &clock);
        if (result == mb::FetchResult::Ok)
            result = mb::fetchBounded(*manager, url + QStringLiteral(".sig"), mb::signatureMaxBytes, m_stop, signature,
                                      &clock);
        // Each place that drops the network manager here calls releaseDeferred straight after it.
        if (result != mb::FetchResult::Ok) {
            manager.reset();
            mb::releaseDeferred();
        }
        switch (result) {
        case mb::FetchResult::Stopped:
            if (!m_quietStop)
                sayFinished(false, tr("Stopped."));
            return false;
        case mb::FetchResult::ClockWrong:
            sayFinished(false, mb::clockText(clock));
            return false;
        case mb::FetchResult::Unreachable:
            sayFinished(false, tr("Quenlet cannot reach the album database. Check the connection and try again. "
                                  "Nothing has been downloaded yet."));
            return false;
        case mb::FetchResult::TooLarge:
            qWarning().noquote() << QStringLiteral(
                "[mb] the catalog or its signature is larger than allowed — refused unread");
            sayFinished(false, general);
            return false;
        case mb::FetchResult::Ok:
            break;
        }
        const mb::SignatureResult verdict = mb::verifyCatalogSignature(body, signature, trustedKeys());
        // Unusable keys cannot be helped by another attempt, so this ends at once with the
        // no-button text.
        if (verdict == mb::SignatureResult::KeysUnusable) {
            manager.reset();
            mb::releaseDeferred();
            sayFinishedNoButton(tr("This copy of Quenlet can't verify downloads, so it won't fetch the album database. "
                                   "Reinstall Quenlet."));
            return false;
        }
        if (verdict == mb::SignatureResult::Verified)
            break;
        body.clear();
        ++failures;
        qWarning().noquote() << QStringLiteral("[mb] the catalog signature does not verify (attempt %1)").arg(failures);
        // The first failed verification pauses and tries again; the second gives the general
        // error.
        if (failures >= 2) {
            manager.reset();
            mb::releaseDeferred();
            sayFinished(false, general);
            return false;
        }
    }
    manager.reset();
    mb::releaseDeferred();

    // readCatalog is given the highest serial accepted so far, and the stored serial is only ever
    // raised, never lowered.
    qint64 seen = 0;
    {
        quenlet::Settings settings;
        seen = settings.value(QStringLiteral("mb/catalogSerial"), 0).toLongLong();
    }
    mb::CatalogBase base;
    qint64 serial = 0;
    QString reason;
    const mb::CatalogResult read =
        mb::readCatalog(body, mb::catalogNameFor(url), wantSchema, seen, &base, &serial, &reason, wantFold);
    // NoBase is still a valid catalog: its serial is recorded and its app news kept, even though
    // it offers no database this build can read.
    if (read == mb::CatalogResult::Accepted || read == mb::CatalogResult::NoBase) {
        if (serial > seen)
            mb::raiseCatalogSerial(serial);
        noteCatalogBody(body);
    }
    if (read == mb::CatalogResult::NoBase) {
        // If the catalog names a newer Quenlet for this platform, the text points to that version;
        // otherwise it gives the general advice to update.
        const mb::AppNews news = mb::readAppNews(body, mb::platformKey());
        if (news.known && mb::compareVersions(news.version, versionNumber()) > 0)
            sayFinishedNoButton(tr("The album database has changed shape. Quenlet %1 reads it - get it from Settings, "
                                   "under Quenlet.")
                                    .arg(news.version));
        else
            sayFinishedNoButton(tr("This version of Quenlet can't read any album database published today. Update "
                                   "Quenlet and it will download the right one."));
        return false;
    }
    if (read != mb::CatalogResult::Accepted) {
        qWarning().noquote() << QStringLiteral("[mb] catalog refused: ") + reason;
        sayFinished(false, general);
        return false;
    }
    // Age is only logged, above 120 days; a missing or unreadable date skips the test, and the
    // catalog is accepted either way.
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    if (const std::optional<QDate> published = mb::isoDay(root.value(QLatin1String("published")).toString())) {
        const qint64 days = published->daysTo(QDate::currentDate());
        if (days > 120)
            qWarning().noquote() << QStringLiteral("[mb] the catalog was published %1 days ago — served stale?").arg(days);
    }
    out = base;
    m_promisedEpoch = base.epoch;
    m_promisedVersion = base.version;
    m_promisedPlain = base.plainSha256;
    return true;
}

// Called from the run thread or the weekly thread. The news goes through the settings and the GUI
// thread reloads it from there, so the properties read the same thing start-up does. Unknown news
// stores an empty notice, clearing an earlier one, and the check time is renewed either way.
void MbDownload::noteCatalogBody(const QByteArray &body)
{
    const mb::AppNews news = mb::readAppNews(body, mb::platformKey());
    QJsonObject notice;
    if (news.known) {
        notice.insert(QLatin1String("version"), news.version);
        notice.insert(QLatin1String("date"), news.date);
        notice.insert(QLatin1String("page"), news.page);
        notice.insert(QLatin1String("insecure_below"), news.insecureBelow);
    }
    {
        quenlet::Settings settings;
        settings.setValue(QStringLiteral("app/notice"),
                          QString::fromUtf8(QJsonDocument(notice).toJson(QJsonDocument::Compact)));
        settings.setValue(QStringLiteral("app/published"), news.published);
        settings.setValue(QStringLiteral("app/checkedAt"), nowMs());
        settings.sync();
    }
    onGui([this] {
        loadAppNews();
        Q_EMIT changed();
    });
}

// Rebuilds a small catalog-shaped document, {"app": {platform: notice, "insecure_below":
// {platform: value}}, "published": ...}, so that the same readAppNews parser reads the stored news
// back.
void MbDownload::loadAppNews()
{
    quenlet::Settings settings;
    const QJsonObject notice =
        QJsonDocument::fromJson(settings.value(QStringLiteral("app/notice")).toString().toUtf8()).object();
    const QString insecure = notice.value(QLatin1String("insecure_below")).toString();
    const QString published = settings.value(QStringLiteral("app/published")).toString();
    QJsonObject app;
    app.insert(mb::platformKey(), notice);
    if (!insecure.isEmpty())
        app.insert(QLatin1String("insecure_below"), QJsonObject{{mb::platformKey(), insecure}});
    QJsonObject doc;
    doc.insert(QLatin1String("app"), app);
    doc.insert(QLatin1String("published"), published);
    m_appNews = mb::readAppNews(QJsonDocument(doc).toJson(QJsonDocument::Compact), mb::platformKey());
    // Keeps the publish date even when no version news is known.
    if (!m_appNews.known)
        m_appNews.published = published;
    m_checkedAt = settings.value(QStringLiteral("app/checkedAt"), 0).toLongLong();
}

// Runs on the GUI thread. It skips while a run or an earlier look is busy, or before a manifest is
// set. A stamp of 0 means never looked, so the look runs now.
void MbDownload::weeklyCatalogLook()
{
    if (m_active.load() || m_weeklyBusy.load() || m_manifestUrl.isEmpty())
        return;
    const qint64 now = nowMs();
    quenlet::Settings settings;
    const qint64 last = settings.value(QStringLiteral("app/checkedAt"), 0).toLongLong();
    // A check time in the future (clock set back) is reset to now, which puts off the next look by
    // a week.
    if (last > now) {
        settings.setValue(QStringLiteral("app/checkedAt"), now);
        return;
    }
    if (last >= 1 && now - last < weekMs)
        return;
    if (!mb::transportAllowed(QUrl(m_manifestUrl, QUrl::TolerantMode)))
        return;
    // m_weeklyBusy is already false here, so the old thread has finished its work; it must be
    // joined before a new std::thread is assigned, since assigning over a joinable thread
    // terminates the process.
    if (m_weekly.joinable())
        m_weekly.join();
    m_weeklyBusy.store(true);
    // Copied on the GUI thread, which owns these members, before the thread starts.
    const QString url = m_manifestUrl;
    const int schema = m_wantSchema;
    const QString fold = m_wantFold;
    m_weekly = std::thread([this, url, schema, fold] {
        lookAtCatalog(url, schema, fold);
        m_weeklyBusy.store(false);
    });
}

// A quiet form of the catalog fetch: one attempt, no stage or finish messages, stoppable through
// m_weeklyStop, and no base or reason asked of readCatalog. Any failure returns silently without
// renewing app/checkedAt, so the next weekly call tries again.
void MbDownload::lookAtCatalog(const QString &url, int wantSchema, const QString &wantFold)
{
    QByteArray body;
    QByteArray signature;
    {
        auto manager = std::make_unique<QNetworkAccessManager>();
        mb::FetchResult result = mb::fetchBounded(*manager, url, mb::catalogMaxBytes, m_weeklyStop, body);
        if (result == mb::FetchResult::Ok)
            result = mb::fetchBounded(*manager, url + QStringLiteral(".sig"), mb::signatureMaxBytes, m_weeklyStop,
                                      signature);
        manager.reset();
        mb::releaseDeferred();
        if (result != mb::FetchResult::Ok)
            return;
    }
    if (mb::verifyCatalogSignature(body, signature, trustedKeys()) != mb::SignatureResult::Verified)
        return;
    qint64 seen = 0;
    {
        quenlet::Settings settings;
        seen = settings.value(QStringLiteral("mb/catalogSerial"), 0).toLongLong();
    }
    qint64 serial = 0;
    const mb::CatalogResult read =
        mb::readCatalog(body, mb::catalogNameFor(url), wantSchema, seen, nullptr, &serial, nullptr, wantFold);
    // NoBase still counts, as in fetchCatalog, because the app news does not depend on a usable
    // base.
    if (read != mb::CatalogResult::Accepted && read != mb::CatalogResult::NoBase)
        return;
    if (serial > seen)
        mb::raiseCatalogSerial(serial);
    noteCatalogBody(body);
    qInfo().noquote() << QStringLiteral("[app] the weekly look at the catalog: done");
}

} // namespace quenlet
