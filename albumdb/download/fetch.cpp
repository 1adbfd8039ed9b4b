/*
 * Runs one bounded GET on the calling thread. prepareRequest sets the agent, a transfer timeout
 * and user-verified redirects. guardRedirects and watchClockErrors attach handlers that write into
 * flags on the caller's stack. fetchBounded then spins a local event loop until the reply
 * finishes. A size overrun, a stop request and a refused redirect all end by aborting the reply,
 * and afterwards the flags, in a fixed order, decide the result.
 */
#include "albumdb/download/fetch.h"

#include "albumdb/download/catalog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace quenlet::mb {

void prepareRequest(QNetworkRequest &request, int transferTimeoutMs)
{
    request.setRawHeader(QByteArrayLiteral("User-Agent"), QByteArray(userAgent));
    request.setTransferTimeout(transferTimeoutMs);
    // Qt would follow http redirects on its own; each target must pass the transport rule first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
}

// The reply is the connection's context, so the handler and its raw flag pointer go away with the
// reply. abort() makes the reply finish with an error, which ends the caller's loop.
void guardRedirects(QNetworkReply *reply, bool *refused)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refused](const QUrl &target) {
        if (transportAllowed(target)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        *refused = true;
        reply->abort();
    });
}

// Only records the finding. The errors are not ignored, so the handshake still fails.
void watchClockErrors(QNetworkReply *reply, bool *clockSuspect)
{
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [clockSuspect](const QList<QSslError> &errors) {
        for (const QSslError &e : errors) {
            if (e.error() == QSslError::CertificateNotYetValid || e.error() == QSslError::CertificateExpired)
                *clockSuspect = true;
        }
    });
}

// Flushes the DeferredDelete events posted to this thread, which would otherwise wait for an event
// loop that never runs again here.
void releaseDeferred()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The bound is enforced twice: first against Content-Length when the headers arrive, then against
// the growing body. With bound 65536, a header saying 70000 aborts before any body is read. A
// lying or missing header is caught by the body check.
FetchResult fetchBounded(QNetworkAccessManager &manager, const QString &url, qint64 bound,
                         const std::atomic<bool> &stop, QByteArray &body, QDateTime *clock)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    prepareRequest(request, 30000);

    bool tooLarge = false;
    bool clockSuspect = false;
    bool redirectRefused = false;
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QNetworkReply *r = reply.get();
    guardRedirects(r, &redirectRefused);
    watchClockErrors(r, &clockSuspect);

    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > bound && !tooLarge) {
            tooLarge = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::readyRead, &loop, [&] {
        if (tooLarge)
            return;
        body.append(r->readAll());
        if (body.size() > bound) {
            tooLarge = true;
            r->abort();
        }
    });
    QTimer tick;
    tick.setInterval(200);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (stop.load())
            r->abort();
    });
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    tick.start();
    // exec() only if the reply has not already finished. Otherwise finished was emitted before the
    // quit connection existed, and the loop would never end.
    if (!r->isFinished())
        loop.exec();
    tick.stop();

    // The error is read before the reply is destroyed.
    const QNetworkReply::NetworkError error = r->error();
    if (!tooLarge && error == QNetworkReply::NoError)
        body.append(r->readAll());
    // The worker runs no event loop after this: release the reply here, on its own thread.
    reply.reset();
    releaseDeferred();

    // Stop wins over everything, even a complete body. A refused redirect is reported as
    // Unreachable, not as its abort error.
    if (stop.load())
        return FetchResult::Stopped;
    if (tooLarge || body.size() > bound)
        return FetchResult::TooLarge;
    if (redirectRefused)
        return FetchResult::Unreachable;
    // ClockWrong needs both a failed handshake and an expired or not-yet-valid certificate seen
    // during it.
    if (error == QNetworkReply::SslHandshakeFailedError && clockSuspect) {
        if (clock)
            *clock = QDateTime::currentDateTime();
        return FetchResult::ClockWrong;
    }
    if (error != QNetworkReply::NoError)
        return FetchResult::Unreachable;
    return FetchResult::Ok;
}

QString clockText(const QDateTime &when)
{
    return QStringLiteral("Your computer's clock says %1. The connection can't be verified until the clock is fixed.")
        .arg(QLocale(QLocale::English).toString(when, QStringLiteral("d MMMM yyyy, HH:mm")));
}

} // namespace quenlet::mb
