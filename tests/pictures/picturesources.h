/*
 * Runs one HTTPS server on a thread of its own, and start must come first: it makes the
 * certificate, widens the process's default trust and only then begins listening. For each
 * connection, read first answers the CONNECT in plain text and switches the socket to TLS. It then
 * parses one request head into a SeenRequest, asks the handler from setHandler for a CannedReply,
 * and writes that reply at once, after a delay or never. The handler and the list of seen requests
 * are shared between the test's thread and the server's thread under one mutex, so seen, count and
 * forget may be called at any time.
 */
#pragma once

// Stand-ins for the outside picture sources and the metadata service: one HTTPS server on
// 127.0.0.1, on a thread of its own, that first answers an HTTP CONNECT (the client's manager uses
// it as its proxy, so the addresses keep their own host names) and then speaks TLS with a
// self-signed certificate made by the openssl tool for the test's host names. The test trusts that
// certificate in its own process only. Each request is answered by the test's handler.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace quenlet::testing {

// What the server saw of one request.
struct SeenRequest {
    QByteArray host;   // the Host header, without a port
    QByteArray path;   // the request target as sent
    QByteArray userAgent;
    qint64 connectMs = 0; // when the CONNECT arrived (test clock)
    qint64 requestMs = 0; // when the request head was complete
    qint64 doneMs = 0;    // when the answer had been handed to the socket
};

// The answer to one request.
struct CannedReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 declaredLength = -1; // the Content-Length sent; -1 gives the body's size, -2 none
    bool hang = false;          // never answer
    // Milliseconds before the reply is written, counted by a timer on the socket's thread; 0
    // writes it at once.
    int delayMs = 0;

    // Both factories leave the headers empty, the length taken from the body and no delay; for
    // example CannedReply::ok(bytes) gives status 200 with Content-Length equal to bytes.size().
    static CannedReply ok(const QByteArray &body) { return CannedReply{200, {}, body}; }
    static CannedReply answer(int code, const QByteArray &body = QByteArray()) { return CannedReply{code, {}, body}; }
    // Returns the reply itself so calls chain, as in CannedReply::ok(bytes).header("Content-Type",
    // "image/jpeg"); headers are written in the order they were added.
    CannedReply &header(const char *name, const QByteArray &value)
    {
        headers.append({QByteArray(name), value});
        return *this;
    }
};

using Handler = std::function<CannedReply(const SeenRequest &)>;

// Each connection carries exactly one tunnelled request, and every answer closes the connection
// with "Connection: close".
class PictureSources final : public QTcpServer
{
public:
    // Host names the certificate is made for.
    static QStringList names()
    {
        return {QStringLiteral("caa.test"),  QStringLiteral("img.caa.test"), QStringLiteral("ia.test"),
                QStringLiteral("files.ia.test"), QStringLiteral("wm.test"), QStringLiteral("commons.wm.test"),
                QStringLiteral("vatd.test"), QStringLiteral("outside.test")};
    }

    // Makes the certificate (openssl), trusts it in this process and starts the server's thread.
    bool start(const QString &folder)
    {
        const QString cert = folder + QStringLiteral("/sources.pem");
        const QString key = folder + QStringLiteral("/sources.key");
        // Builds one subjectAltName entry per name, such as "DNS:caa.test,DNS:img.caa.test,...",
        // so a single certificate is valid for every host the client may ask for.
        QStringList san;
        for (const QString &n : names())
            san << QStringLiteral("DNS:") + n;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=picture sources"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + san.join(QLatin1Char(','))});
        // A failed or non-zero openssl run logs its error output and returns before any TLS
        // setting has been changed.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            qWarning().noquote() << "openssl:" << openssl.readAllStandardError();
            return false;
        }
        QFile certFile(cert);
        QFile keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        if (chain.isEmpty())
            return false;
        // Holds the server side's settings: no client certificate is asked for, and ALPN offers
        // only http/1.1, so clients do not negotiate a protocol that read cannot parse.
        m_tls = QSslConfiguration::defaultConfiguration();
        m_tls.setLocalCertificateChain(chain);
        m_tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});

        // Replaces the process-wide default configuration, so managers made after this point
        // accept the self-signed certificate; the destructor does not undo it.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificates(chain);
        QSslConfiguration::setDefaultConfiguration(trusted);

        m_clock.start();
        // The object moves to the running thread, and listen runs there through a blocking call,
        // so the listening socket belongs to that thread; capturing listening by reference works
        // only because the call waits until the lambda has returned.
        m_thread.start();
        moveToThread(&m_thread);
        bool listening = false;
        QMetaObject::invokeMethod(
            this, [this, &listening] { listening = listen(QHostAddress::LocalHost); }, Qt::BlockingQueuedConnection);
        return listening;
    }

    // Closing, deleting the sockets and moving back to the application's thread all have to happen
    // on the server's thread, because moveToThread is only allowed from the thread that owns the
    // object; if start never got as far as starting the thread, nothing is done.
    ~PictureSources() override
    {
        if (m_thread.isRunning()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    close();
                    qDeleteAll(findChildren<QSslSocket *>());
                    moveToThread(QCoreApplication::instance()->thread());
                },
                Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
        }
    }

    // A manager of the calling thread that reaches the sources through this server.
    std::unique_ptr<QNetworkAccessManager> manager() const
    {
        auto m = std::make_unique<QNetworkAccessManager>();
        // With an HTTP proxy the manager sends a CONNECT naming the URL's own host, so the TLS
        // handshake and the Host header carry the names the certificate covers. The caller owns
        // the manager.
        m->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), serverPort()));
        return m;
    }

    void setHandler(Handler handler)
    {
        QMutexLocker lock(&m_mutex);
        m_handler = std::move(handler);
    }
    QList<SeenRequest> seen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }
    // Counts only requests already passed to remember, that is ones answered or set to hang; a
    // request still waiting out its delayMs is not counted yet.
    int count(const QByteArray &host) const
    {
        int n = 0;
        for (const SeenRequest &r : seen())
            n += r.host == host ? 1 : 0;
        return n;
    }
    void forget()
    {
        QMutexLocker lock(&m_mutex);
        m_seen.clear();
    }
    qint64 now() const { return m_clock.elapsed(); }

protected:
    void incomingConnection(qintptr handle) override
    {
        // The socket is a child of the server, so the destructor's findChildren reaches it. TLS is
        // configured here but is not started until the CONNECT has been answered.
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_tls);
        // The per-connection state is shared with the readyRead lambda and lives as long as that
        // connection lives.
        auto state = std::make_shared<Connection>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, state] { read(socket, *state); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, socket, [] {});
    }

private:
    // The buffer collects bytes across readyRead calls; tunnelled becomes true after the CONNECT,
    // and asked becomes true after the single request, once any later bytes are left unread.
    struct Connection {
        QByteArray buffer;
        bool tunnelled = false;
        bool asked = false;
        SeenRequest request;
    };

    void read(QSslSocket *socket, Connection &c)
    {
        c.buffer += socket->readAll();
        const qsizetype end = c.buffer.indexOf("\r\n\r\n");
        // Waits until a blank line ends the head; the body of a request is never read.
        if (end < 0 || c.asked)
            return;
        const QByteArray head = c.buffer.left(end);
        c.buffer.remove(0, end + 4);
        if (!c.tunnelled) {
            c.tunnelled = true;
            c.request.connectMs = now();
            // The 200 goes out in plain text before the encryption starts, and any bytes after the
            // CONNECT head have already been removed from the buffer.
            socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
            socket->startServerEncryption();
            return;
        }
        c.asked = true;
        const QList<QByteArray> lines = head.split('\n');
        // A request line such as "GET /cover.jpg HTTP/1.1" splits on spaces into three parts, and
        // the target is the second one.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        c.request.path = first.value(1);
        for (const QByteArray &line : lines.mid(1)) {
            // Each line still ends in '\r' after the split on '\n', which trimmed removes. A Host
            // of "img.caa.test:443" is cut at its last colon to give "img.caa.test"; a value
            // without a colon is kept whole.
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "host")
                c.request.host = value.left(value.lastIndexOf(':') > 0 ? value.lastIndexOf(':') : value.size());
            else if (name == "user-agent")
                c.request.userAgent = value;
        }
        c.request.requestMs = now();
        // The handler is copied under the lock and called outside it, so a handler may call seen
        // or setHandler without blocking on the non-recursive mutex. Without any handler the
        // answer is 404.
        Handler handler;
        {
            QMutexLocker lock(&m_mutex);
            handler = m_handler;
        }
        const CannedReply reply = handler ? handler(c.request) : CannedReply::answer(404);
        // A hanging request is recorded at once with doneMs left at 0, and its socket stays open
        // without ever getting an answer.
        if (reply.hang) {
            remember(c.request);
            return;
        }
        // The lambda copies the reply and the request, so a delayed answer does not depend on the
        // Connection state.
        auto answer = [this, socket, reply, request = c.request]() mutable {
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\nConnection: close\r\n";
            for (const auto &h : reply.headers)
                out += h.first + ": " + h.second + "\r\n";
            // declaredLength -1 sends the body's size, so a 500-byte body gives "Content-Length:
            // 500"; a value of 0 or more is sent as given even when it differs from the body's
            // size; -2 leaves the header out.
            if (reply.declaredLength != -2)
                out += "Content-Length: "
                       + QByteArray::number(reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size())
                       + "\r\n";
            out += "\r\n";
            socket->write(out);
            socket->write(reply.body);
            request.doneMs = now();
            remember(request);
            // disconnectFromHost waits until the queued bytes are written before it closes, and
            // the disconnected signal then deletes the socket.
            socket->disconnectFromHost();
        };
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, socket, answer);
        else
            answer();
    }

    void remember(const SeenRequest &request)
    {
        QMutexLocker lock(&m_mutex);
        m_seen.append(request);
    }

    // Mutable so that the const seen can lock it; it guards m_handler and m_seen, which the test's
    // thread and the server's thread both use.
    mutable QMutex m_mutex;
    Handler m_handler;
    QList<SeenRequest> m_seen;
    QSslConfiguration m_tls;
    QThread m_thread;
    QElapsedTimer m_clock;
};

} // namespace quenlet::testing
