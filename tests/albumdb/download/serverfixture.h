/*
 * Test helpers that drive the tools and the server process through files. TestServer shares state
 * with the server process only through its folder: the server reads files from root(), takes
 * per-path rules from rules.json and appends requests to requests.log, and the test reads and
 * rewrites these between steps. TestCerts::make must succeed before trust() or a TLS start,
 * because both read the PEM files it writes. TestKey::make must run before sign(), which uses the
 * folder and private key it records. catalogBase builds one entry, and catalogBytes wraps a list
 * of them into a document whose bytes a test can sign and serve.
 */
#pragma once

// What the download tests share: the test file server as a separate process on a loopback address
// (its files, its per-path rules, its request log, a restart on the same port), certificates made
// with the openssl tool (a CA the test process trusts, a server certificate, an expired one and an
// untrusted one), the test's own Ed25519 key with signed catalogs, and settings and folders kept in
// a temporary folder.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

namespace quenlet::testing {

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs a tool; true when it exited 0.
inline bool run(const QString &program, const QStringList &args, const QString &folder = QString(),
                QByteArray *out = nullptr, int timeoutMs = 120000)
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    // A timeout returns false at once without reading output or logging stderr; a process left
    // running is ended when p is destroyed.
    if (!p.waitForFinished(timeoutMs))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    // Only a non-zero exit code logs stderr; a crash gives CrashExit and fails the return below
    // without a warning.
    if (p.exitCode() != 0)
        qWarning().noquote() << program << args << p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The test's own signing key (made fresh by openssl, kept in the temporary folder).
class TestKey
{
public:
    bool make(const QString &folder)
    {
        m_private = folder + QStringLiteral("/test-signing.pem");
        if (!run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                             QStringLiteral("ed25519"), QStringLiteral("-out"), m_private}))
            return false;
        QByteArray der;
        if (!run(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), m_private,
                                             QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")},
                 QString(), &der))
            return false;
        // The DER SubjectPublicKeyInfo of an Ed25519 key ends with the 32 raw key bytes, so
        // keeping the last 32 bytes gives the bare public key. The size check fails make if the
        // output was empty or short.
        m_public = der.right(32);
        m_folder = folder;
        return m_public.size() == 32;
    }
    QByteArray publicKey() const { return m_public; }
    // Each call writes and reads the same two files in m_folder, so every call overwrites the
    // previous call's input and signature. -rawin has pkeyutl sign the message bytes themselves,
    // as Ed25519 requires. Returns an empty array if writing or signing fails.
    QByteArray sign(const QByteArray &data) const
    {
        const QString in = m_folder + QStringLiteral("/to-sign.bin");
        const QString out = m_folder + QStringLiteral("/signed.sig");
        if (!writeAll(in, data)
            || !run(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                                QStringLiteral("-inkey"), m_private, QStringLiteral("-in"), in,
                                                QStringLiteral("-out"), out}))
            return QByteArray();
        return readAll(out);
    }

private:
    QString m_private;
    QString m_folder;
    QByteArray m_public;
};

// A CA, a certificate for 127.0.0.1 signed by it, one that expired in 2020, and a self-signed one.
class TestCerts
{
public:
    bool make(const QString &folder)
    {
        m_folder = folder;
        QDir().mkpath(folder + QStringLiteral("/ca/newcerts"));
        // These files make the minimal database that openssl ca needs: an empty index and a
        // starting serial of 1000. unique_subject = no lets the same CSR subject be signed twice,
        // once for server.pem and once for expired.pem. copy_extensions = copy carries the CSR's
        // subjectAltName into both certificates.
        writeAll(folder + QStringLiteral("/ca/index.txt"), QByteArray());
        writeAll(folder + QStringLiteral("/ca/serial"), "1000\n");
        writeAll(folder + QStringLiteral("/ca.cnf"),
                 "[ ca ]\ndefault_ca = test\n[ test ]\ndir = " + folder.toUtf8()
                     + "/ca\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/newcerts\nserial = $dir/serial\n"
                       "default_md = sha256\npolicy = any\ncopy_extensions = copy\nunique_subject = no\n"
                       "[ any ]\ncommonName = supplied\n");
        const QString o = QStringLiteral("openssl");
        auto f = [&folder](const char *name) -> QString { return folder + QLatin1Char('/') + QLatin1String(name); };
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const QStringList san = {QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,IP:127.0.0.2")};
        // The steps are joined with &&, so the first failing openssl run stops the rest and make
        // returns false. server.pem and expired.pem come from the same CSR and key, so both use
        // server.key. untrusted.pem is self-signed with its own key but has the same SAN, so only
        // the trust chain sets it apart.
        return run(o, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                          + QStringList{QStringLiteral("-keyout"), f("ca.key"), QStringLiteral("-out"), f("ca.pem"),
                                        QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                        QStringLiteral("/CN=Quenlet test CA")})
               && run(o, QStringList{QStringLiteral("req")} + ec + san
                             + QStringList{QStringLiteral("-keyout"), f("server.key"), QStringLiteral("-out"),
                                           f("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
               && run(o, {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), f("ca.cnf"),
                          QStringLiteral("-cert"), f("ca.pem"), QStringLiteral("-keyfile"), f("ca.key"),
                          QStringLiteral("-in"), f("server.csr"), QStringLiteral("-out"), f("server.pem"),
                          QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-notext")})
               && run(o, {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), f("ca.cnf"),
                          QStringLiteral("-cert"), f("ca.pem"), QStringLiteral("-keyfile"), f("ca.key"),
                          QStringLiteral("-in"), f("server.csr"), QStringLiteral("-out"), f("expired.pem"),
                          QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"), QStringLiteral("-enddate"),
                          QStringLiteral("20200201000000Z"), QStringLiteral("-notext")})
               && run(o, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec + san
                             + QStringList{QStringLiteral("-keyout"), f("untrusted.key"), QStringLiteral("-out"),
                                           f("untrusted.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                                           QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    }
    // Adds the CA to this process's default TLS configuration.
    void trust() const
    {
        // The change applies only to connections made later in this process that use the default
        // configuration.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromPath(path("ca.pem")));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    QString path(const char *name) const { return m_folder + QLatin1Char('/') + QLatin1String(name); }

private:
    QString m_folder;
};

// The file server process.
class TestServer
{
public:
    enum class Tls { None, Good, Expired, Untrusted };

    TestServer(const QString &folder, const QString &host = QStringLiteral("127.0.0.1"))
        : m_folder(folder), m_host(host)
    {
        // An empty JSON object is written as the rules file so the server always finds one, even
        // before any setRule.
        QDir().mkpath(root());
        writeAll(rulesPath(), "{}");
    }
    ~TestServer() { stop(); }

    bool start(Tls tls = Tls::None, const TestCerts *certs = nullptr, quint16 port = 0)
    {
        // m_tls is stored before launch so url() and restartSamePort use the mode asked for here,
        // even if the launch fails.
        m_tls = tls;
        m_process = std::make_unique<QProcess>();
        QStringList args = {QStringLiteral("--root"), root(), QStringLiteral("--rules"), rulesPath(),
                            QStringLiteral("--log"), logPath(), QStringLiteral("--host"), m_host,
                            QStringLiteral("--port"), QString::number(port)};
        // If no certs are given, no certificate arguments are passed, even when the mode is TLS.
        if (tls != Tls::None && certs) {
            const char *cert = tls == Tls::Good ? "server.pem" : tls == Tls::Expired ? "expired.pem" : "untrusted.pem";
            const char *key = tls == Tls::Untrusted ? "untrusted.key" : "server.key";
            args << QStringLiteral("--cert") << certs->path(cert) << QStringLiteral("--key") << certs->path(key);
        }
        m_process->start(QStringLiteral(QUENLET_TESTSERVER), args);
        if (!m_process->waitForStarted(10000))
            return false;
        QByteArray out;
        // With port 0 the server chooses the port and announces it on its first output line as
        // "PORT <n>". The loop waits at most 100 × 200 ms for a newline and stops early once the
        // process has exited.
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            if (!m_process->waitForReadyRead(200) && m_process->state() != QProcess::Running)
                break;
            out += m_process->readAllStandardOutput();
        }
        if (!out.startsWith("PORT "))
            return false;
        // For example, "PORT 43121\n" gives mid(5) = "43121\n", which is trimmed to 43121. Text
        // that is not a number gives 0, and start then fails.
        m_port = quint16(out.mid(5).trimmed().toUInt());
        return m_port != 0;
    }
    // Sends SIGKILL so the server gets no chance to shut down. m_process is kept, so state and the
    // port stay available for a restart.
    void kill()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(10000);
        }
    }
    // Asks politely first (terminate) and falls back to SIGKILL after 5 s. m_process is then
    // dropped, so a second stop does nothing.
    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000))
                kill();
        }
        m_process.reset();
    }
    // Reuses the last TLS mode and port, so URLs built earlier still point to the new server. The
    // caller must pass the certs again for a TLS mode. A start that fails is retried up to 50
    // times, 100 ms apart, about 5 s in all.
    bool restartSamePort(const TestCerts *certs = nullptr)
    {
        const quint16 port = m_port;
        kill();
        for (int i = 0; i < 50; ++i) {
            if (start(m_tls, certs, port))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    QString root() const { return m_folder + QStringLiteral("/root"); }
    QString rulesPath() const { return m_folder + QStringLiteral("/rules.json"); }
    QString logPath() const { return m_folder + QStringLiteral("/requests.log"); }
    QString log() const { return QString::fromUtf8(readAll(logPath())); }
    // Counts the log entries that contain this request-line pattern, not the lines of the log.
    int requests() const { return log().count(QStringLiteral(" HTTP/1.1 | Range:")); }
    void clearLog() const { writeAll(logPath(), QByteArray()); }
    quint16 port() const { return m_port; }
    QString url(const QString &path) const
    {
        return QStringLiteral("%1://%2:%3%4")
            .arg(m_tls == Tls::None ? QStringLiteral("http") : QStringLiteral("https"), m_host)
            .arg(m_port)
            .arg(path);
    }
    // The path is joined directly to root(), so "/a/b.json" becomes root()/a/b.json after any
    // missing parent folders are made.
    bool put(const QString &path, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(root() + path).absolutePath());
        return writeAll(root() + path, bytes);
    }
    // This reads, changes and rewrites the whole rules file. An empty rule removes the path's
    // entry. An unreadable file gives an empty object, so only the new rule is kept.
    void setRule(const QString &path, const QJsonObject &rule) const
    {
        QJsonObject rules = QJsonDocument::fromJson(readAll(rulesPath())).object();
        if (rule.isEmpty())
            rules.remove(path);
        else
            rules.insert(path, rule);
        writeAll(rulesPath(), QJsonDocument(rules).toJson());
    }
    void clearRules() const { writeAll(rulesPath(), "{}"); }

private:
    QString m_folder;
    QString m_host;
    Tls m_tls = Tls::None;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// A catalog document with one base (fields overridable), as bytes.
inline QJsonObject catalogBase(const QString &url, const QJsonObject &overrides = {})
{
    QJsonObject base{{QStringLiteral("schema"), 11},
                     {QStringLiteral("epoch"), QStringLiteral("0123456789ab")},
                     {QStringLiteral("version"), 7},
                     {QStringLiteral("distill"), QStringLiteral("20240315-120000")},
                     {QStringLiteral("url"), url},
                     {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))},
                     {QStringLiteral("bytes"), 1000},
                     {QStringLiteral("plain_sha256"), QString(64, QLatin1Char('b'))},
                     {QStringLiteral("plain_bytes"), 4000}};
    // A null override deletes the field; any other value replaces it or adds a new one. For
    // example, {"bytes": null, "version": 8} gives an entry with no bytes field and version 8.
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().isUndefined() || it.value().isNull())
            base.remove(it.key());
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

inline QByteArray catalogBytes(const QJsonArray &bases, qint64 serial = 5, const QJsonObject &extra = {},
                               const QString &name = QStringLiteral("latest.json"))
{
    // serial is stored as a double because JSON numbers are doubles.
    QJsonObject doc{{QStringLiteral("name"), name}, {QStringLiteral("serial"), double(serial)},
                    {QStringLiteral("bases"), bases}};
    // Keys in extra are inserted last, so they overwrite name, serial or bases if they share a
    // key.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        doc.insert(it.key(), it.value());
    // The output is compact JSON without whitespace, which is the exact byte sequence a test would
    // sign.
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

} // namespace quenlet::testing
