#pragma once

// The bounded one-shot GET of the catalog and its signature, run on the calling worker thread with
// a local event loop, and the listener's words for a wrong computer clock.

#include <QByteArray>
#include <QString>

#include <atomic>

class QDateTime;
class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;
class QUrl;

namespace quenlet::mb {

enum class FetchResult { Ok, Unreachable, TooLarge, ClockWrong, Stopped };

inline constexpr const char *userAgent = "Quenlet/1.0 (album database)";

// Fetches url into body (appending) with at most bound bytes. stop is polled every 200 ms. A
// redirect is followed only to an address the transport rule allows; any other ends as Unreachable.
// On ClockWrong *clock (when given) is set to the local time now. The reply is gone when it returns;
// the manager stays the caller's (made and deleted on this thread).
FetchResult fetchBounded(QNetworkAccessManager &manager, const QString &url, qint64 bound,
                         const std::atomic<bool> &stop, QByteArray &body, QDateTime *clock = nullptr);

// The redirect rule of every album-database request: a reply made with manager.get of a request
// prepared by prepareRequest follows a redirect only when the target passes the transport rule,
// and aborts otherwise, setting *refused.
void prepareRequest(QNetworkRequest &request, int transferTimeoutMs);
void guardRedirects(QNetworkReply *reply, bool *refused);

// "Your computer's clock says %1. The connection can't be verified until the clock is fixed."
QString clockText(const QDateTime &when);

// Whether any of the reply's TLS errors says the certificate is not yet valid or has expired.
void watchClockErrors(QNetworkReply *reply, bool *clockSuspect);

// Deletes what the network stack left for this thread's event loop to release.
void releaseDeferred();

} // namespace quenlet::mb
