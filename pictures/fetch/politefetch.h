#pragma once

// The one road by which pictures and release listings come from the network. guardedGet asks an
// allowed picture source over HTTPS (checked redirects, a time budget, a 32 MiB cap, a stop flag,
// a length check); pacedGet puts the same behind a process-wide gate so that the outside sources
// see one request at a time, starts at least a second apart; politeGet asks the maker's metadata
// service first (not paced), backs off while it is busy and falls back to the outside source,
// silencing the service for every thread for 60 s when it does not answer.
//
// Every call blocks its worker thread (a local event loop on the manager's thread) and is never
// made on the GUI thread. The manager belongs to the calling thread. Failures give empty bytes.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>

class QNetworkAccessManager;

namespace quenlet::art {

// The hosts of the three services and the four picture-source domains (the Cover Art Archive's,
// the Internet Archive's, Wikimedia's and the metadata service's, in that order).
struct PictureHosts {
    QString archiveHost;
    QString commonsHost;
    QString serviceHost;
    QStringList domains;
};

// The hosts in use; the built-in ones until setPictureHosts.
PictureHosts pictureHosts();
// Replaces the hosts for the whole process (start-up configuration, tests). Any thread.
void setPictureHosts(const PictureHosts &hosts);

// What the metadata service said of itself in a reply.
struct ServiceAnswer {
    bool answered = false;  // the reply carried "X-Vatd-Answer"
    int retryAfterSecs = 0; // a plain "Retry-After" of 1 or more, else 0
};

namespace ServiceOutcome {
enum : int { Ok = 0, NotFound = 1, Busy = 2, Refused = 3, BadAddress = 4, FellBack = 5 };
}

// The User-Agent of every picture request.
QByteArray pictureUserAgent();

// Whether the address is "https" at one of the picture-source domains or a host below one.
bool isPictureSource(const QUrl &url);
// Whether the host ends with the metadata service's domain (a plain suffix, no dot needed).
bool isServiceHost(const QUrl &url);

// One GET with manual redirects (5 at most, each checked). *status gets the final HTTP status or 0;
// *answer the service's marks of the last reply. A 4xx or 5xx keeps its status but not its body.
QByteArray guardedGet(QNetworkAccessManager &manager, const QUrl &url, int budgetMs, int *status = nullptr,
                      ServiceAnswer *answer = nullptr, const std::atomic<bool> *stop = nullptr);
// guardedGet behind the pacing gate, held for the whole request.
QByteArray pacedGet(QNetworkAccessManager &manager, const QUrl &url, int budgetMs,
                    const std::atomic<bool> *stop = nullptr);
// A picture address found in a listing: the service's own hosts directly, anything else paced.
QByteArray pictureGet(QNetworkAccessManager &manager, const QUrl &url, int budgetMs,
                      const std::atomic<bool> *stop = nullptr);
// The service address first, then, when the service is silenced or does not answer, the source
// address paced. *outcome gets a ServiceOutcome value.
QByteArray politeGet(QNetworkAccessManager &manager, const QUrl &serviceUrl, const QUrl &sourceUrl, int budgetMs,
                     const std::atomic<bool> *stop = nullptr, int *outcome = nullptr);

// The pacing gate. True with the gate held; false, not held, when the stop flag was set. Every
// true answer is matched by exactly one leaveGate.
bool passGate(const std::atomic<bool> *stop = nullptr);
void leaveGate();

// Silences the metadata service for 60 s from now (a running silence is extended).
void silenceService();
bool serviceSilenced();

// What a service reply means.
int classifyAnswer(int status, bool answered, bool hasBody);
// The wait before the next try after the busy attempt (0-based), r a uniform 32-bit number; ms.
int busyWaitMs(int attempt, int retryAfterSecs, quint32 r);

// Photo widths in use: 200, 500, 640, 1280, the given width snapped up.
int snapPhotoWidth(int width);
// The photo id of the service: the MD5 of the file name's UTF-8 bytes in the form of a UUID.
QString photoId(const QString &fileName);

// The four addresses in use.
QUrl caaReleaseUrl(const QString &mbid);
QUrl serviceReleaseUrl(const QString &mbid);
QUrl commonsPhotoUrl(const QString &fileName, int width);
QUrl servicePhotoUrl(const QString &fileName, int width);

} // namespace quenlet::art
