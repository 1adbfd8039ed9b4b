/*
 * Every request here ends in guardedGet, which follows redirects by hand, checking each hop, and
 * gives up on the caller's budget, a stop flag, an oversized body or a length mismatch. pacedGet
 * wraps it in a GateHold: gateLock is held for the whole request and lastPacedStart, touched only
 * under that lock, spaces starts a second apart. politeGet tries the service up to three times,
 * steered by classifyAnswer, and on a non-answer sets silenceDeadline, an atomic every thread
 * reads, then asks the source through pacedGet. The hosts live in one static store behind a
 * read-write lock and are copied out on each call.
 */
#include "pictures/fetch/politefetch.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QReadWriteLock>
#include <QTimer>
#include <QDebug>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace quenlet::art {

namespace {

constexpr int gateSpacingMs = 1000;
// Gate waits and spacing sleeps are cut into 200 ms slices so a stop is noticed within about that
// time.
constexpr int gateSliceMs = 200;
constexpr qint64 silenceMs = 60000;
// After the third busy reply politeGet gives up with empty bytes; it does not fall back to the
// source.
constexpr int busyAttempts = 3;
constexpr int longestWaitMs = 60000;
constexpr int waitSliceMs = 250;
constexpr int serviceBudgetMs = 35000;
constexpr int mostRedirects = 5;
constexpr qint64 largestBody = 33554432;
constexpr int stopPollMs = 200;

qint64 nowMs()
{
    using namespace std::chrono;
    // A steady clock, so pacing and silence are unaffected when the wall clock is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool stopped(const std::atomic<bool> *stop)
{
    // A null flag means the call cannot be stopped.
    return stop && stop->load();
}

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The hosts; written at start-up or by a test, read by every worker.
QReadWriteLock hostsLock;
PictureHosts &hostsStore()
{
    // Initialised once on first use; reached only through pictureHosts and setPictureHosts under
    // hostsLock. The order of the domains matters: serviceDomain takes the fourth.
    static PictureHosts hosts{s("coverartarchive.org"), s("commons.wikimedia.org"), s("vatd.quenlet.invalid"),
                              {s("coverartarchive.org"), s("archive.org"), s("wikimedia.org"),
                               s("vatd.quenlet.invalid")}};
    return hosts;
}

QString serviceDomain()
{
    const PictureHosts hosts = pictureHosts();
    // With fewer than four domains the service domain is empty, isServiceHost is false for every
    // address and every pictureGet is paced.
    return hosts.domains.size() > 3 ? hosts.domains.at(3) : QString();
}

// The gate: held by the one paced request in flight; the last start is written under it.
std::timed_mutex gateLock;
// Read and written only while gateLock is held.
qint64 lastPacedStart = 0;
// Steady-clock ms until which the service is skipped; 0 means it was never silenced.
std::atomic<qint64> silenceDeadline{0};
// Set once, so the bad-address warning appears once per process.
std::atomic<int> badAddressNoted{0};

// Holds the gate for one request, also when the request throws.
struct GateHold {
    bool held;
    // held is false when passGate gave up on the stop flag; passGate then never took the lock or
    // already released it, so the destructor leaves it alone.
    explicit GateHold(const std::atomic<bool> *stop) : held(passGate(stop)) {}
    ~GateHold()
    {
        if (held)
            leaveGate();
    }
    GateHold(const GateHold &) = delete;
    GateHold &operator=(const GateHold &) = delete;
};

// Only whole seconds count: a date, a sign, inner spaces, "0" or more than 9 digits give 0; the
// 9-digit cap keeps toInt within int range.
int retryAfterOf(const QByteArray &raw)
{
    const QByteArray text = raw.trimmed();
    if (text.isEmpty() || text.size() > 9)
        return 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
    }
    const int secs = text.toInt();
    return secs >= 1 ? secs : 0;
}

bool isRedirect(int status)
{
    // Only these five statuses are followed; 304 and every other code are treated as answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

PictureHosts pictureHosts()
{
    QReadLocker lock(&hostsLock);
    return hostsStore();
}

void setPictureHosts(const PictureHosts &hosts)
{
    QWriteLocker lock(&hostsLock);
    hostsStore() = hosts;
}

QByteArray pictureUserAgent()
{
    return QByteArrayLiteral("Quenlet/0.1 ( pictures@quenlet.invalid )");
}

bool isPictureSource(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const PictureHosts hosts = pictureHosts();
    for (const QString &domain : hosts.domains) {
        if (domain.isEmpty())
            continue;
        const QString d = domain.toLower();
        // The dot keeps look-alike hosts out: for domain "b.org", "a.b.org" passes and "ab.org"
        // fails.
        if (host == d || host.endsWith(QLatin1Char('.') + d))
            return true;
    }
    return false;
}

bool isServiceHost(const QUrl &url)
{
    const QString domain = serviceDomain().toLower();
    return !domain.isEmpty() && url.host().toLower().endsWith(domain);
}

QByteArray guardedGet(QNetworkAccessManager &manager, const QUrl &url, int budgetMs, int *status,
                      ServiceAnswer *answer, const std::atomic<bool> *stop)
{
    // Every exit goes through give, so *status never keeps an older value.
    const auto give = [status](int code, QByteArray body = QByteArray()) {
        if (status)
            *status = code;
        return body;
    };
    if (!isPictureSource(url))
        return give(0);
    // Service requests get at least 35 s whatever the caller asked for.
    if (isServiceHost(url))
        budgetMs = std::max(budgetMs, serviceBudgetMs);

    QElapsedTimer clock;
    clock.start();
    QUrl current = url;
    int redirects = 0;
    for (;;) {
        // One budget for the whole redirect chain: with 10000 ms and a first hop of 7000 ms, the
        // next hop has 3000 ms.
        const qint64 remaining = budgetMs - clock.elapsed();
        if (remaining < 1 || stopped(stop))
            return give(0);

        QNetworkRequest request(current);
        request.setRawHeader(QByteArrayLiteral("User-Agent"), pictureUserAgent());
        // Manual redirects, so each target is checked against the picture sources before it is
        // asked.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The reply is deleted at the end of each pass, redirect hops included.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));

        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QNetworkReply *r = reply.get();
        bool tooBig = false;
        // The flag keeps the reason, because the abort otherwise looks like any other network
        // error.
        QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, &tooBig](qint64 received, qint64) {
            if (received > largestBody) {
                tooBig = true;
                r->abort();
            }
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, r, &QNetworkReply::abort);
        limit.start(int(remaining));
        QTimer poll;
        if (stop) {
            // The event loop cannot see the flag by itself, so it is polled every 200 ms and the
            // reply aborted.
            QObject::connect(&poll, &QTimer::timeout, r, [r, stop] {
                if (stop->load())
                    r->abort();
            });
            poll.start(stopPollMs);
        }
        // A reply that has already finished has already sent its finished signal, so waiting for
        // it would hang until the time limit.
        if (!r->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        limit.stop();
        poll.stop();

        const QVariant code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No HTTP status (no connection, for one) becomes 0.
        int httpStatus = code.isValid() ? code.toInt() : 0;
        const bool networkError = r->error() != QNetworkReply::NoError;
        if (answer) {
            // Overwritten on each hop, so it describes the last reply only.
            answer->answered = r->hasRawHeader(QByteArrayLiteral("X-Vatd-Answer"));
            answer->retryAfterSecs = retryAfterOf(r->rawHeader(QByteArrayLiteral("Retry-After")));
        }

        if (isRedirect(httpStatus)) {
            if (networkError)
                return give(0);
            const QUrl target = r->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (target.isEmpty() || redirects >= mostRedirects) {
                qWarning().noquote() << s("[art] %1: ανακατεύθυνση %2 %3")
                                            .arg(current.toString(), QString::number(httpStatus),
                                                 target.isEmpty() ? s("χωρίς προορισμό") : s("— πάρα πολλά άλματα"));
                return give(0);
            }
            // A relative target is resolved against the current hop's address.
            const QUrl next = current.resolved(target);
            if (!isPictureSource(next)) {
                qWarning().noquote()
                    << s("[art] %1: η ανακατεύθυνση δείχνει έξω από τις πηγές εικόνων — σταματά").arg(current.toString());
                return give(0);
            }
            current = next;
            ++redirects;
            continue;
        }

        QByteArray body = networkError ? QByteArray() : r->readAll();
        // A transfer cut short (stop, time limit, size cap) is no answer at all.
        if (networkError && httpStatus >= 200 && httpStatus <= 299)
            httpStatus = 0;
        // The last piece can land together with the end of the reply, too late for the abort.
        if (tooBig || body.size() > largestBody)
            return give(0);
        // With Content-Encoding the declared length counts encoded bytes while readAll gives
        // decoded ones, so the check is skipped.
        if (!networkError && r->hasRawHeader(QByteArrayLiteral("Content-Length"))
            && !r->hasRawHeader(QByteArrayLiteral("Content-Encoding"))) {
            bool ok = false;
            const qint64 declared = r->rawHeader(QByteArrayLiteral("Content-Length")).trimmed().toLongLong(&ok);
            // A short or padded body is dropped: a declared 1000 bytes with 900 received gives
            // empty bytes and status 0.
            if (!ok || declared != body.size()) {
                qWarning().noquote() << s("[art] %1: ο σέρβερ είπε %2 μπάιτ και ήρθαν %3 — δεν κρατιέται")
                                            .arg(current.toString(),
                                                 QString::fromLatin1(r->rawHeader(QByteArrayLiteral("Content-Length"))),
                                                 QString::number(body.size()));
                return give(0);
            }
        }
        return give(httpStatus, body);
    }
}

// First takes the lock in 200 ms tries, then sleeps until a second after the last paced start.
// With the last start at 10000 ms and now 10300, the 700 ms wait is slept as 200, 200, 200 and
// 100. The start time is written on passing, so spacing runs start to start.
bool passGate(const std::atomic<bool> *stop)
{
    if (stopped(stop))
        return false;
    for (;;) {
        if (stopped(stop))
            return false;
        if (gateLock.try_lock_for(std::chrono::milliseconds(gateSliceMs)))
            break;
    }
    for (;;) {
        if (stopped(stop)) {
            gateLock.unlock();
            return false;
        }
        const qint64 now = nowMs();
        const qint64 wait = lastPacedStart + gateSpacingMs - now;
        if (wait <= 0) {
            lastPacedStart = now;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(wait, gateSliceMs)));
    }
}

void leaveGate()
{
    gateLock.unlock();
}

QByteArray pacedGet(QNetworkAccessManager &manager, const QUrl &url, int budgetMs, const std::atomic<bool> *stop)
{
    // An unusable address returns before the gate and takes no slot.
    if (!url.isValid() || url.isEmpty())
        return QByteArray();
    GateHold gate(stop);
    if (!gate.held)
        return QByteArray();
    return guardedGet(manager, url, budgetMs, nullptr, nullptr, stop);
}

QByteArray pictureGet(QNetworkAccessManager &manager, const QUrl &url, int budgetMs, const std::atomic<bool> *stop)
{
    // The service's own hosts skip the gate; every other source is paced.
    if (isServiceHost(url))
        return guardedGet(manager, url, budgetMs, nullptr, nullptr, stop);
    return pacedGet(manager, url, budgetMs, stop);
}

void silenceService()
{
    const qint64 now = nowMs();
    // Any thread may extend the silence; the warning is logged only when none was running, so
    // failures within one window log once.
    const qint64 old = silenceDeadline.exchange(now + silenceMs);
    if (old <= now)
        qWarning().noquote()
            << s("[art] το vatd δεν απαντά — σιωπή %1 δευτ. για ΟΛΑ τα νήματα, και οι πηγές ρωτιούνται μία τη φορά")
                   .arg(silenceMs / 1000);
}

bool serviceSilenced()
{
    return nowMs() < silenceDeadline.load();
}

// A 200 without a body and status 0 without the service's header both fall back; a 404 without
// that header counts as a rejected address, not a missing release; other statuses are busy with
// the header and fall back without it.
int classifyAnswer(int status, bool answered, bool hasBody)
{
    switch (status) {
    case 200:
        return hasBody ? ServiceOutcome::Ok : ServiceOutcome::FellBack;
    case 403:
        return ServiceOutcome::Refused;
    case 400:
        return ServiceOutcome::BadAddress;
    case 404:
        return answered ? ServiceOutcome::NotFound : ServiceOutcome::BadAddress;
    case 429:
        return ServiceOutcome::Busy;
    default:
        return answered ? ServiceOutcome::Busy : ServiceOutcome::FellBack;
    }
}

// The wait is uniform between half and one and a half times the base. Attempt 0 with no
// Retry-After: base 5000, wait 2500 to 7499 ms. A Retry-After of 120: base capped at 60000, and
// the result capped at 60000 too.
int busyWaitMs(int attempt, int retryAfterSecs, quint32 r)
{
    const qint64 base = retryAfterSecs > 0 ? std::min<qint64>(qint64(retryAfterSecs) * 1000, 60000)
                                           : (attempt == 0 ? 5000 : 30000);
    const qint64 wait = base / 2 + ((base * qint64(r)) >> 32);
    return int(std::min<qint64>(wait, longestWaitMs));
}

QByteArray politeGet(QNetworkAccessManager &manager, const QUrl &serviceUrl, const QUrl &sourceUrl, int budgetMs,
                     const std::atomic<bool> *stop, int *outcome)
{
    const auto setOutcome = [outcome](int value) {
        if (outcome)
            *outcome = value;
    };
    if (serviceSilenced()) {
        setOutcome(ServiceOutcome::FellBack);
        return pacedGet(manager, sourceUrl, budgetMs, stop);
    }
    // attempt counts service tries only; the fallback is not one of them.
    for (int attempt = 0;; ++attempt) {
        ServiceAnswer answer;
        int status = 0;
        QByteArray body = guardedGet(manager, serviceUrl, budgetMs, &status, &answer, stop);
        const int result = classifyAnswer(status, answer.answered, !body.isEmpty());
        setOutcome(result);
        switch (result) {
        case ServiceOutcome::Ok:
            return body;
        case ServiceOutcome::NotFound:
        case ServiceOutcome::Refused:
            return QByteArray();
        case ServiceOutcome::BadAddress: {
            int expected = 0;
            if (badAddressNoted.compare_exchange_strong(expected, 1))
                qWarning().noquote() << s("[art] το vatd απέρριψε τη διεύθυνσή ΜΑΣ (%1) — %2. Δεν είναι δικό του "
                                          "πρόβλημα· ο κώδικας που χτίζει τη διεύθυνση θέλει διόρθωση.")
                                            .arg(QString::number(status), serviceUrl.toString());
            return QByteArray();
        }
        case ServiceOutcome::Busy: {
            // The third busy reply ends the call without asking the source.
            if (attempt + 1 >= busyAttempts)
                return QByteArray();
            int wait = busyWaitMs(attempt, answer.retryAfterSecs, QRandomGenerator::global()->generate());
            // Slept in 250 ms slices so a stop ends the wait early.
            while (wait > 0) {
                if (stopped(stop))
                    return QByteArray();
                const int slice = std::min(wait, waitSliceMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(slice));
                wait -= slice;
            }
            // Another thread may have silenced the service during the wait; the source is then
            // asked at once.
            if (serviceSilenced()) {
                setOutcome(ServiceOutcome::FellBack);
                return pacedGet(manager, sourceUrl, budgetMs, stop);
            }
            continue;
        }
        // Checking the stop first matters: a request cut short by the stop comes back as status 0,
        // which would otherwise silence the service for everyone and queue at the gate.
        default:
            if (stopped(stop))
                return QByteArray();
            silenceService();
            return pacedGet(manager, sourceUrl, budgetMs, stop);
        }
    }
}

int snapPhotoWidth(int width)
{
    // Any width is snapped up: 300 gives 500, 641 gives 1280, zero or negative gives 200.
    if (width <= 200)
        return 200;
    if (width <= 500)
        return 500;
    if (width <= 640)
        return 640;
    return 1280;
}

QString photoId(const QString &fileName)
{
    // The 32 lower-case hex digits grouped 8-4-4-4-12.
    const QString hex =
        QString::fromLatin1(QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Md5).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
           + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QUrl caaReleaseUrl(const QString &mbid)
{
    return QUrl(s("https://%1/release/%2").arg(pictureHosts().archiveHost, mbid), QUrl::TolerantMode);
}

QUrl serviceReleaseUrl(const QString &mbid)
{
    // The id is lower-cased for the service address but not for the archive address.
    return QUrl(s("https://%1/v1/release/%2").arg(pictureHosts().serviceHost, mbid.toLower()), QUrl::TolerantMode);
}

QUrl commonsPhotoUrl(const QString &fileName, int width)
{
    // The whole name is percent-encoded, so a slash or space in it stays inside one path segment.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(fileName));
    return QUrl(s("https://%1/wiki/Special:FilePath/%2?width=%3")
                    .arg(pictureHosts().commonsHost, name, QString::number(snapPhotoWidth(width))),
                QUrl::TolerantMode);
}

QUrl servicePhotoUrl(const QString &fileName, int width)
{
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(fileName));
    return QUrl(s("https://%1/v1/photo/%2/%3/%4")
                    .arg(pictureHosts().serviceHost, photoId(fileName), QString::number(snapPhotoWidth(width)), name),
                QUrl::TolerantMode);
}

} // namespace quenlet::art
