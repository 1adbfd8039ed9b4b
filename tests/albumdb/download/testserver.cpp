// A small HTTP and HTTPS file server for the album-database download tests, run as a separate
// process on a loopback address. It prints "PORT <n>" once it listens. Files come from --root; per
// path, a rules file (JSON, read again for every request) can ask for a fixed status, a false
// Content-Length, a body cut or stalled after N bytes, no Range support, a chunked body or a
// redirect. Every request line is logged to --log with its Range header.
//
//   albumdb_testserver --root DIR --rules FILE --log FILE [--host H] [--port N] [--cert C --key K]

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

// Serves one request per connection. main fills the global options from argument pairs and builds
// either a TLS server, from the PEM certificate and EC key, or a plain TCP server. Each pending
// socket becomes an Exchange that owns it. The Exchange gathers bytes up to the blank line, logs
// the request line, looks up that path's rule and writes the status and headers. pump then feeds
// the body from the file and runs again on every bytesWritten. The rules and log files are opened
// anew on each call, so a test can change the rules between requests without restarting the
// process.
struct Options
{
    QString root, rules, log, host = QStringLiteral("127.0.0.1"), cert, key;
    quint16 port = 0;
};

// Filled once by main before listening, then only read by each Exchange.
Options options;

// Parses the whole rules file again on each call. A missing file, bad JSON or a path with no entry
// all give an empty object, which means plain serving. Keys are matched against the decoded URL
// path, such as "/db/a.zst".
QJsonObject rulesFor(const QString &path)
{
    QFile f(options.rules);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(path).toObject();
}

// Opens in append mode for each line and flushes, so a test that reads the log between requests
// sees every line already written. A file that cannot be opened is silently skipped.
void logLine(const QByteArray &line)
{
    QFile f(options.log);
    if (f.open(QIODevice::Append)) {
        f.write(line + '\n');
        f.flush();
    }
}

// Only the reason phrase. Any code not listed here goes out with the generic word, so a rule
// status of 500 gives "500 Status".
QByteArray statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
    }
}

// One connection: reads the request, answers, and writes the body as the socket drains.
class Exchange : public QObject
{
public:
    // The socket is parented to this object, so deleting the Exchange frees it, and a disconnect
    // or any socket error schedules that deletion. bytesWritten drives pump, so the body keeps
    // flowing in steps without blocking the event loop.
    explicit Exchange(QTcpSocket *socket)
        : m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { readRequest(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] { deleteLater(); });
    }

private:
    // Appends reads until the header end appears. Only the first request on a connection is
    // answered, because m_answered stays set and later bytes are ignored. The Range header name is
    // matched in any case, the last one wins, and a missing one is logged as "-".
    void readRequest()
    {
        if (m_answered)
            return;
        m_request += m_socket->readAll();
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_answered = true;
        const QList<QByteArray> lines = m_request.left(end).split('\n');
        const QByteArray requestLine = lines.value(0).trimmed();
        QByteArray range;
        for (const QByteArray &l : lines.mid(1)) {
            const QByteArray line = l.trimmed();
            if (line.toLower().startsWith("range:"))
                range = line.mid(6).trimmed();
        }
        logLine(requestLine + " | Range: " + (range.isEmpty() ? QByteArray("-") : range));
        // Takes the second word of the request line. For "GET /a%20b.zst?x=1 HTTP/1.1" this gives
        // "/a b.zst", because QUrl::path decodes percent escapes and leaves out the query.
        const QString path = QUrl(QString::fromLatin1(requestLine.split(' ').value(1))).path();
        answer(path, range);
    }

    // Every response says Connection: close, so the client never sends a second request on this
    // socket, in line with the one-request rule in readRequest.
    void head(int status, const QList<QByteArray> &headers)
    {
        QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
        for (const QByteArray &line : headers)
            h += line + "\r\n";
        h += "Connection: close\r\n\r\n";
        m_socket->write(h);
    }

    // Rules are checked in a fixed order. A redirect wins over everything, then a status of 400 or
    // more, then the file itself. A status rule below 400 is ignored, and the file is served as
    // usual.
    void answer(const QString &path, const QByteArray &range)
    {
        const QJsonObject rule = rulesFor(path);
        if (rule.contains(QLatin1String("redirect"))) {
            head(302, {"Location: " + rule.value(QLatin1String("redirect")).toString().toUtf8(), "Content-Length: 0"});
            m_socket->disconnectFromHost();
            return;
        }
        const int fixed = rule.value(QLatin1String("status")).toInt(0);
        if (fixed >= 400) {
            const QByteArray body = "status " + QByteArray::number(fixed);
            head(fixed, {"Content-Length: " + QByteArray::number(body.size())});
            m_socket->write(body);
            m_socket->disconnectFromHost();
            return;
        }
        // The path is joined straight onto --root. Any path containing "..", or a file that cannot
        // be opened, gets an empty 404.
        m_file = std::make_unique<QFile>(options.root + path);
        if (path.contains(QLatin1String("..")) || !m_file->open(QIODevice::ReadOnly)) {
            head(404, {"Content-Length: 0"});
            m_socket->disconnectFromHost();
            return;
        }
        const qint64 size = m_file->size();
        qint64 from = 0;
        int status = 200;
        QList<QByteArray> headers;
        // Only the open-ended form "bytes=N-" is honoured. Anything else, or a noRange rule, gives
        // a full 200 answer. With a file of 1000 bytes, "bytes=400-" gives 206 with Content-Range
        // bytes 400-999/1000 and 600 bytes left, while "bytes=1000-" gives 416.
        if (!range.isEmpty() && !rule.value(QLatin1String("noRange")).toBool() && range.startsWith("bytes=")
            && range.endsWith('-')) {
            from = range.mid(6).chopped(1).toLongLong();
            if (from >= size) {
                head(416, {"Content-Range: bytes */" + QByteArray::number(size), "Content-Length: 0"});
                m_socket->disconnectFromHost();
                return;
            }
            status = 206;
            headers << "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) + '/'
                           + QByteArray::number(size);
        }
        m_file->seek(from);
        m_left = size - from;
        m_chunked = rule.value(QLatin1String("chunked")).toBool();
        if (m_chunked)
            headers << "Transfer-Encoding: chunked";
        else {
            // The length rule lets the header lie. With 600 bytes left and length 900, the client
            // is told 900 while only 600 exist. Without the rule, the header carries the true
            // remainder.
            m_announced = qint64(rule.value(QLatin1String("length")).toDouble(double(m_left)));
            headers << "Content-Length: " + QByteArray::number(m_announced);
        }
        // Both limits count body bytes sent on this connection from its start offset, not file
        // positions. -1 turns a limit off.
        m_cutAfter = qint64(rule.value(QLatin1String("cutAfter")).toDouble(-1));
        m_stallAfter = qint64(rule.value(QLatin1String("stallAfter")).toDouble(-1));
        head(status, headers);
        pump();
    }

    // Reads at most 64 KiB at a time while less than 256 KiB waits in the socket, then returns
    // until the next bytesWritten. Each step asks for the smallest of what is left and what the
    // cut and stall limits still allow. With stallAfter 100000, it sends 65536, then 34464, then
    // want is 0 with data left, so the stall is logged and the socket stays open with nothing more
    // written.
    void pump()
    {
        if (!m_file || m_done)
            return;
        while (m_socket->bytesToWrite() < 262144) {
            qint64 want = qMin<qint64>(65536, m_left);
            if (m_cutAfter >= 0)
                want = qMin(want, m_cutAfter - m_sent);
            if (m_stallAfter >= 0)
                want = qMin(want, m_stallAfter - m_sent);
            // want is zero when the file is used up or a limit was reached. The branches below
            // choose between stalling, ending the body, or holding the line.
            if (want <= 0) {
                if (m_stallAfter >= 0 && m_sent >= m_stallAfter && m_left > 0) {
                    logLine("stalled after " + QByteArray::number(m_sent));
                    m_done = true; // keep the connection open, send nothing more
                    return;
                }
                // A chunked body gets its zero-length terminator only when the whole file went
                // out. A chunked body that was cut just closes without it.
                if (m_chunked && m_left == 0)
                    m_socket->write("0\r\n\r\n");
                m_done = true;
                // Promised more than there is: hold the line like a slow server. Closing would
                // make the client's network stack ask again on its own.
                if (m_cutAfter < 0 && m_announced > m_sent)
                    return;
                m_socket->disconnectFromHost();
                return;
            }
            const QByteArray data = m_file->read(want);
            // An empty read while m_left is still above zero means the file gave less than its
            // size, so the connection is closed.
            if (data.isEmpty()) {
                m_done = true;
                m_socket->disconnectFromHost();
                return;
            }
            if (m_chunked)
                m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            else
                m_socket->write(data);
            m_sent += data.size();
            m_left -= data.size();
        }
    }

    QTcpSocket *m_socket;
    QByteArray m_request;
    bool m_answered = false;
    bool m_done = false;
    bool m_chunked = false;
    std::unique_ptr<QFile> m_file;
    // Body bytes still to send from the file, counted down from the start offset.
    qint64 m_left = 0;
    qint64 m_sent = 0;
    // Stays -1 for chunked bodies, so the hold-open check in pump never fires for them.
    qint64 m_announced = -1;
    qint64 m_cutAfter = -1;
    qint64 m_stallAfter = -1;
};

} // namespace

// Reads arguments strictly as key and value pairs from index 1. An unknown key is skipped together
// with its value, and a trailing lone key is ignored. Port 0 lets the system pick a free port,
// which is why the bound port is printed rather than the one asked for.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString &k = args.at(i);
        const QString &v = args.at(i + 1);
        if (k == QLatin1String("--root")) options.root = v;
        else if (k == QLatin1String("--rules")) options.rules = v;
        else if (k == QLatin1String("--log")) options.log = v;
        else if (k == QLatin1String("--host")) options.host = v;
        else if (k == QLatin1String("--port")) options.port = quint16(v.toUInt());
        else if (k == QLatin1String("--cert")) options.cert = v;
        else if (k == QLatin1String("--key")) options.key = v;
    }
    std::unique_ptr<QTcpServer> server;
    if (!options.cert.isEmpty()) {
        auto tls = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile certFile(options.cert);
        QFile keyFile(options.key);
        // Exit code 2 means an unreadable certificate or key file, kept apart from 1, which means
        // a failed listen.
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return 2;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        config.setLocalCertificateChain(chain);
        // The key is parsed only as an elliptic-curve PEM key. The client is never asked for a
        // certificate.
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls->setSslConfiguration(config);
        // A failed handshake (the client refusing the certificate) is only logged.
        QObject::connect(tls.get(), &QSslServer::errorOccurred, tls.get(),
                         [](QSslSocket *, QAbstractSocket::SocketError) {});
        server = std::move(tls);
    } else {
        server = std::make_unique<QTcpServer>();
    }
    // For QSslServer, a socket reaches the pending queue only after its handshake, so each
    // Exchange starts on a ready connection. Each Exchange deletes itself later, so nothing here
    // deletes what new creates.
    QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, server.get(), [&server] {
        while (QTcpSocket *s = server->nextPendingConnection())
            new Exchange(s);
    });
    if (!server->listen(QHostAddress(options.host), options.port)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server->errorString()));
        return 1;
    }
    // Flushed at once so a reader on a pipe gets the port before the event loop starts.
    std::printf("PORT %u\n", unsigned(server->serverPort()));
    std::fflush(stdout);
    return app.exec();
}
