// The resumable transfer of the compressed album database into "download.zst.part", with its note
// of whose part it is, and the SHA-256 check of what arrived.

#include "albumdb/download/fetch.h"
#include "albumdb/download/mbdownload.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace quenlet {

namespace {

// Progress is reported at most once per 4 MiB received.
constexpr qint64 progressStep = 4194304;
constexpr double GiB = 1024.0 * 1024.0 * 1024.0;

// The size is shown in GiB with two decimals; for example, 1,610,612,736 bytes gives "1.50".
QString gb(qint64 bytes)
{
    return QString::number(double(bytes) / GiB, 'f', 2);
}

// A missing or unreadable note gives an empty array. An empty array never equals a non-empty URL,
// so the part file is treated as belonging to another download.
QByteArray readNote(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

// Only connection-level failures are worth retrying by themselves. Any other error, such as a TLS
// or content error, is final for this run.
bool retryableError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProtocolFailure:
        return true;
    default:
        return false;
    }
}

void removePart()
{
    QFile::remove(mb::downloadPartPath());
    QFile::remove(mb::downloadNotePath());
}

} // namespace

// Returns true only through unpackAndPlace. Every other path returns false: after a finish
// message, on a stop, or silently when a retry by itself is wanted, which the caller reads from
// m_retriesLeft and m_retryable.
bool MbDownload::downloadBase(const QString &url, const QString &sha256, qint64 plainBytes, qint64 bytes,
                              const QString &wantFold)
{
    const QString partPath = mb::downloadPartPath();
    const QString notePath = mb::downloadNotePath();
    // have is the number of bytes already on disk; the transfer resumes from there.
    qint64 have = QFileInfo::exists(partPath) ? QFileInfo(partPath).size() : 0;
    // A part left by a different URL is thrown away together with its note.
    if (have > 0 && readNote(notePath) != url.toUtf8()) {
        removePart();
        have = 0;
    }
    {
        // The note is rewritten on every run. Failing to write it is only logged; the next run
        // then cannot match the part and starts over.
        QFile note(notePath);
        const QByteArray text = url.toUtf8();
        if (!note.open(QIODevice::WriteOnly | QIODevice::Truncate) || note.write(text) != text.size() || !note.flush())
            qWarning().noquote() << QStringLiteral(
                "[mb] could not note which file is downloading — an interrupted download starts over");
    }

    bool complete = false;
    // With a signed size of 1000, a part of 1000 skips the network entirely. A part of 1200 is
    // deleted and the download starts over. A part of 600 resumes with "Range: bytes=600-".
    if (bytes > 0 && have >= bytes) {
        if (have == bytes) {
            complete = true;
        } else {
            QFile::remove(partPath);
            have = 0;
        }
    }

    if (!complete) {
        QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
        mb::prepareRequest(request, 60000);
        if (have > 0) {
            request.setRawHeader(QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(have) + '-');
            sayStage(tr("Getting the album database, carrying on from where it stopped"));
        } else {
            sayStage(tr("Getting the album database"));
        }
        QFile part(partPath);
        // The file is appended to when resuming and truncated when starting from zero.
        if (!part.open(have == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append)) {
            sayFinished(false, tr("Cannot write to %1. Is the disk full or read-only?").arg(QFileInfo(partPath).absolutePath()));
            return false;
        }

        // total stays -1 while the full length is unknown. status stays 0 until an HTTP error code
        // is seen.
        qint64 total = -1;
        int status = 0;
        QString failure;
        qint64 lastReport = -1;
        bool headersSeen = false;
        bool clockSuspect = false;
        bool redirectRefused = false;
        auto manager = std::make_unique<QNetworkAccessManager>();
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        QNetworkReply *r = reply.get();
        mb::guardRedirects(r, &redirectRefused);
        mb::watchClockErrors(r, &clockSuspect);

        // The read handler: every chunk goes to the part file as it arrives.
        const auto receiveChunk = [&] {
            if (!headersSeen) {
                headersSeen = true;
                const int code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // An error status aborts the transfer before any of the response body is written
                // to the part.
                if (code >= 400) {
                    status = code;
                    r->abort();
                    return;
                }
                // A 200 answer to a ranged request carries the whole file from the start, so the
                // part is emptied first. For example, with have at 600 it is resized to 0 and have
                // drops to 0.
                if (have > 0 && code == 200) {
                    part.resize(0);
                    have = 0;
                    sayStage(tr("The server cannot carry on from the middle, so starting again"));
                }
                const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
                // For a 206 answer, Content-Length covers only the rest of the file. With have at
                // 600 and a length of 400, total becomes 1000.
                if (length.isValid())
                    total = have + length.toLongLong();
            }
            // After an abort, any further readyRead signals are ignored.
            if (status >= 400 || !failure.isEmpty())
                return;
            const QByteArray data = r->readAll();
            // More bytes than the signed size aborts the transfer before the excess is written, so
            // the part never grows beyond bytes.
            if (bytes > 0 && have + data.size() > bytes) {
                failure = tr("The album database server sent more than the file it promised. Nothing extra was kept; "
                             "Quenlet will try again later.");
                qWarning().noquote() << QStringLiteral("[mb] the download ran past its signed size (%1 bytes): stopped")
                                            .arg(bytes);
                r->abort();
                return;
            }
            const qint64 written = part.write(data);
            if (written < data.size()) {
                failure = tr("The disk would not take the rest of the file. It is probably full.");
                r->abort();
                return;
            }
            have += written;
            // The first chunk always reports progress. The total shown is the header-derived total
            // if known, otherwise the signed size, otherwise -1.
            if (lastReport < 0 || have - lastReport >= progressStep) {
                sayProgress(have, total >= 0 ? total : (bytes > 0 ? bytes : -1));
                lastReport = have;
            }
            // A stop is checked on each chunk, and also by the 200 ms timer below, so a stalled
            // connection still notices it.
            if (m_stop.load())
                r->abort();
        };

        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::readyRead, &loop, receiveChunk);
        QTimer tick;
        tick.setInterval(200);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (m_stop.load())
                r->abort();
        });
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        tick.start();
        // The loop runs only if the reply has not already finished; a finished signal that was
        // already sent would never quit it.
        if (!r->isFinished())
            loop.exec();
        tick.stop();

        const bool stopped = m_stop.load();
        const QNetworkReply::NetworkError error = r->error();
        // A TLS handshake failure while the clock looks wrong is not retried. The part is kept, so
        // the download carries on once the clock is fixed.
        if (!stopped && error == QNetworkReply::SslHandshakeFailedError && clockSuspect) {
            part.flush();
            part.close();
            // The reply is released before its manager.
            reply.reset();
            manager.reset();
            mb::releaseDeferred();
            m_retryable = false;
            sayFinished(false, mb::clockText(QDateTime::currentDateTime())
                                   + tr(" What has arrived is kept, and it will carry on once the clock is right."));
            return false;
        }
        // When no data ever arrived, the headers were not inspected above, so the status code is
        // read here instead.
        if (status == 0) {
            const int code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (code >= 400)
                status = code;
        }
        // A failed final flush is reported as a full disk, unless an earlier failure already
        // explains the stop.
        if (!part.flush() && failure.isEmpty())
            failure = tr("The disk filled up during the download. What has arrived is kept; free some space and it will "
                         "carry on.");
        part.close();
        reply.reset();
        manager.reset();
        mb::releaseDeferred();

        // A stopped run returns without any message.
        if (stopped)
            return false;
        if (redirectRefused && failure.isEmpty())
            failure = tr("The album database was offered over an unprotected connection. Quenlet will not download it.");
        if (!failure.isEmpty()) {
            sayFinished(false, failure);
            return false;
        }
        if (status >= 400) {
            // 416 means the saved range no longer fits the file on the server, so the part is
            // dropped. 404 and 410 also forget the target, so the next check fetches what is
            // published now. Any other error status keeps the part.
            if (status == 416) {
                removePart();
                sayFinished(false, tr("The album database has changed since this download started. Press try again and "
                                      "it will fetch the new one."));
            } else if (status == 404 || status == 410) {
                removePart();
                {
                    quenlet::Settings settings;
                    settings.remove(QStringLiteral("mb/target"));
                    settings.sync();
                }
                sayFinished(false, tr("The album database file is no longer on the server. Press Check for newer and it "
                                      "will fetch the one published now."));
            } else {
                sayFinished(false, tr("The server answered with an error (%1). What has arrived is kept. Try again later.")
                                       .arg(status));
            }
            return false;
        }
        const QString lastTrySuffix = m_lastTry ? tr(" Quenlet already tried again three times.") : QString();
        if (error != QNetworkReply::NoError) {
            // m_retryable is set from the error class. While retries are left and the error can be
            // retried, the method returns silently so the caller can try again.
            m_retryable = retryableError(error);
            if (m_retriesLeft && m_retryable) {
                qInfo().noquote() << QStringLiteral("[mb] the connection broke with %1 bytes here — trying again by itself")
                                         .arg(have);
                return false;
            }
            const QString text =
                total >= 0 ? tr("The connection broke with %1 of %2 GB here. It will carry on next time, nothing is lost.")
                                 .arg(gb(have), gb(total))
                           : tr("The connection broke with %1 GB here. It will carry on next time, nothing is lost.")
                                 .arg(gb(have));
            sayFinished(false, text + lastTrySuffix);
            return false;
        }
        // A clean finish with a size other than the signed one is treated like a broken
        // connection: the part is kept and the transfer can be retried.
        const qint64 partSize = QFileInfo(partPath).size();
        if (bytes > 0 && partSize != bytes) {
            m_retryable = true;
            if (m_retriesLeft) {
                qInfo().noquote() << QStringLiteral("[mb] the download ended early with %1 bytes — trying again by itself")
                                         .arg(partSize);
                return false;
            }
            sayFinished(false,
                        tr("The connection broke with %1 of %2 GB here. It will carry on next time, nothing is lost.")
                                .arg(gb(partSize), gb(bytes))
                            + lastTrySuffix);
            return false;
        }
    }

    // The check of what arrived.
    sayStage(tr("Checking what arrived"));
    QFile part(partPath);
    if (!part.open(QIODevice::ReadOnly)) {
        sayFinished(false, tr("Cannot read back what was downloaded."));
        return false;
    }
    // The part is hashed in 1 MiB blocks, with a stop check between blocks.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qint64 size = part.size();
    qint64 done = 0;
    while (done < size) {
        if (m_stop.load()) {
            part.close();
            return false;
        }
        const QByteArray block = part.read(1048576);
        // An empty read before the recorded size is reached means the file could not be read back.
        if (block.isEmpty()) {
            part.close();
            sayFinished(false,
                        tr("The downloaded file could not be read back. The disk may be failing or was unplugged."));
            return false;
        }
        hash.addData(block);
        done += block.size();
    }
    part.close();
    const QString digest = QString::fromLatin1(hash.result().toHex());
    // The comparison ignores case and is skipped when no digest is given. A mismatch deletes the
    // part, raises the damaged-download count and shows damagedText().
    if (!sha256.isEmpty() && digest.compare(sha256, Qt::CaseInsensitive) != 0) {
        removePart();
        countDamagedDownload();
        sayFinished(false, damagedText());
        return false;
    }
    // The digest that was just computed is passed on, so unpacking works with the verified
    // download.
    return unpackAndPlace(digest, plainBytes, wantFold);
}

} // namespace quenlet
