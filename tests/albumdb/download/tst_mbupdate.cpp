// The update run against the test file server: the transfer with its resumption and each of its
// outcomes, the run's choice of base, its stored target, its retries and its pause, unpacking with
// its comparison of an old part and each of its refusals, and placing. The fixture is a generated
// database packed with `zstd -19`, its sizes and sha256sum figures in a catalog signed by the test key.

#include "albumdbfixture.h"
#include "logcapture.h"
#include "updatefixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// The catalog is served at this path. publish puts its signature beside it, at the same path with
// ".sig" added.
const QString catalogPath = QStringLiteral("/records/latest.json");
// Before each test, init puts m_base.packed at this path on every server. Tests then replace those
// bytes with a short, long or cut copy, or attach a rule to the path.
const QString filePath = QStringLiteral("/db/base.zst");
// The file name the placed database is expected to have in the records folder. Tests compare its
// sha256 with the fixture's plain digest, and compare the stored target name against it.
const QString placedName = QStringLiteral("records-0123456789ab-v7.db");
// The exact error text storedTargetOverPlainHttp expects when a stored target on a plain http
// address is refused.
const QString general = QStringLiteral("Couldn't check for a newer album database. Try again later.");
// Shared by two rows: the wrong compressed digest row in transferOutcomes and the unpacked digest
// row in unpackOutcomes. Both mismatches are expected to give this same text.
const QString firstDamage = QStringLiteral(
    "What arrived is not what was published. The download was changed on the way. It has been thrown away; try again.");

} // namespace

// A Qt Test case. Each private slot is one test, and init runs before every one. A slot ending in
// _data fills the rows that the slot of the same name fetches with QFETCH, so each row runs as a
// separate case.
class TestMbUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before any test: it sets up the settings location, the signing key, the
    // certificates, three packed fixtures and three servers.
    void initTestCase();
    // Runs before every test, so no test sees another test's settings, data folder, server rules,
    // server log or captured log lines.
    void init();
    void firstDownloadIsPlaced();
    void resumesAcrossAKilledServer();
    void transferOutcomes_data();
    void transferOutcomes();
    void expiredCertificateKeepsThePart();
    void redirectToAnotherLoopbackAddress();
    void stopDuringTheWaitPauses();
    void storedTargetOverPlainHttp();
    void abandonedDatabaseIsRemoved();
    void folderLock();
    void staleTargetFile_data();
    void staleTargetFile();
    void spaceNeed_data();
    void spaceNeed();
    void unpackOutcomes_data();
    void unpackOutcomes();
    void stopDuringUnpackingCarriesOn();
    void unpackedRecordName_data();
    void unpackedRecordName();

private:
    // tickMs is handed to setWaitTickForTests. Tests that watch a retry countdown pass 10 or 20,
    // and the rest use 1. The fold set here is the one m_base and m_schema12 are built with, so
    // only m_otherFold differs from it.
    std::unique_ptr<MbDownload> make(int tickMs = 1);
    // Replaces the catalog with one that holds this single entry, signed by m_key. Each call
    // overwrites the catalog published before it.
    void publish(const QJsonObject &entry);
    // Returns true only if settled arrived within timeoutMs and the downloader then reports it is
    // no longer active. A timeout returns false.
    bool runFrom(MbDownload &dl, int timeoutMs = 60000);
    QString records(const QString &name) const { return mb::recordsDir() + QLatin1Char('/') + name; }
    // Simulates a transfer left from an earlier run: the part file holds bytes, and the note holds
    // the address that part was fetched from. Rows with a note for another address pass a
    // different URL here.
    void prePart(const QByteArray &bytes, const QString &noteUrl);

    // The temporary home under which the settings, key, certificates, fixtures and data folders
    // all live. It is removed when the test object is destroyed.
    QTemporaryDir m_home;
    TestKey m_key;
    TestCerts m_certs;
    // The packed database most tests publish. It is built with its unpacked file delivered ready.
    PackedBase m_base;
    // Built with the fold "aaaaaaaaaaaa", which differs from the one make asks for.
    PackedBase m_otherFold;
    // Built with the wanted fold but with schema "12".
    PackedBase m_schema12;
    std::unique_ptr<TestServer> m_http;
    // Started with expired TLS, for the clock message test.
    std::unique_ptr<TestServer> m_expired;
    std::unique_ptr<TestServer> m_other;
    // The data folder for the current test. init sets it afresh and hands it to mb::setDataDir.
    QString m_data;
};

void TestMbUpdate::initTestCase()
{
    // Set before any Settings object is used, so the settings file is written under the temporary
    // home. abandonedDatabaseIsRemoved opens that file directly from the path below this folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    // Captures log lines so tests can count exact messages. init clears the capture, so each count
    // covers one test only.
    LogCapture::install();
    QVERIFY(m_key.make(m_home.path()));
    QVERIFY(m_certs.make(m_home.filePath(QStringLiteral("certs"))));
    // Trusting the test certificates means the expired server is not rejected for an unknown
    // issuer. expiredCertificateKeepsThePart then expects the message that starts with the clock.
    m_certs.trust();
    AlbumDbOptions options;
    // 2000 releases keeps the fixtures small. The epoch and data version set here are shared by
    // the later fixtures, since options is reused.
    options.releases = 2000;
    options.idEpoch = QStringLiteral("0123456789abcdef0123");
    options.dataVersion = QStringLiteral("7");
    // Delivered ready: the installed file is byte for byte the unpacked one.
    QVERIFY(m_base.make(m_home.path(), QStringLiteral("base"), options, 19, true));
    // Only the fold changes for m_otherFold, so the "another fold" row differs from m_base in that
    // one field.
    options.fold = QStringLiteral("aaaaaaaaaaaa");
    QVERIFY(m_otherFold.make(m_home.path(), QStringLiteral("otherfold"), options));
    // The fold is set back to the wanted one, so m_schema12 differs from the wanted database only
    // in its schema.
    options.fold = QStringLiteral("e966d1190dd7");
    options.schema = QStringLiteral("12");
    QVERIFY(m_schema12.make(m_home.path(), QStringLiteral("schema12"), options));
    m_http = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("http")));
    m_expired = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("expired")));
    m_other = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("other")), QStringLiteral("127.0.0.2"));
    QVERIFY(m_http->start());
    // Uses m_certs for TLS, with an expired certificate.
    QVERIFY(m_expired->start(TestServer::Tls::Expired, &m_certs));
    QVERIFY(m_other->start());
}

void TestMbUpdate::init()
{
    // Clears values such as mb/target and mb/unpacked, so a target stored by a failing test does
    // not steer the next one.
    quenlet::Settings().clear();
    // A new folder named by the current time in milliseconds. Part, note and database files left
    // by an earlier test lie in another folder and are not seen.
    m_data = m_home.filePath(QStringLiteral("data-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    // The records folder is created before setDataDir is called, and records() builds paths inside
    // it.
    QDir().mkpath(m_data + QStringLiteral("/records"));
    mb::setDataDir(m_data);
    // Every server is reset, because tests overwrite filePath with short, long or cut bytes and
    // attach rules such as status, redirect or stallAfter. Restoring m_base.packed here undoes
    // that.
    for (TestServer *s : {m_http.get(), m_expired.get(), m_other.get()}) {
        s->clearRules();
        s->clearLog();
        QVERIFY(s->put(filePath, m_base.packed));
    }
    LogCapture::clear();
}

std::unique_ptr<MbDownload> TestMbUpdate::make(int tickMs)
{
    auto dl = std::make_unique<MbDownload>();
    // The catalog signature from m_key verifies only because this key is trusted. publish signs
    // each catalog body with it.
    dl->addTrustedKeyForTests(m_key.publicKey());
    dl->setWaitTickForTests(tickMs);
    dl->setWantFold(QStringLiteral("e966d1190dd7"));
    // The manifest points at the catalog on the plain http server. runFrom restarts from this same
    // URL.
    dl->setManifest(m_http->url(catalogPath), 11);
    return dl;
}

void TestMbUpdate::publish(const QJsonObject &entry)
{
    // The signature is computed over the exact body bytes that are served, so the signed file
    // matches what is published.
    const QByteArray body = catalogBytes({entry});
    QVERIFY(m_http->put(catalogPath, body));
    QVERIFY(m_http->put(catalogPath + QStringLiteral(".sig"), m_key.sign(body)));
}

bool TestMbUpdate::runFrom(MbDownload &dl, int timeoutMs)
{
    // The spy is created before the start call, so a settled emitted quickly is still recorded.
    QSignalSpy settled(&dl, &MbDownload::settled);
    dl.startFromManifest(dl.manifestUrl(), 11);
    return settled.wait(timeoutMs) && !dl.active();
}

void TestMbUpdate::prePart(const QByteArray &bytes, const QString &noteUrl)
{
    // The part is written before the note. The downloader is expected to reuse a part only when
    // the note names the address it is fetching.
    QVERIFY(writeAll(mb::downloadPartPath(), bytes));
    QVERIFY(writeAll(mb::downloadNotePath(), noteUrl.toUtf8()));
}

void TestMbUpdate::firstDownloadIsPlaced()
{
    // Nothing is left from earlier, so this is one whole transfer followed by unpacking and
    // placing.
    publish(m_base.entry(m_http->url(filePath)));
    auto dl = make();
    QStringList stages;
    connect(dl.get(), &MbDownload::stage, this, [&stages](const QString &s) { stages << s; });
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    QVERIFY(runFrom(*dl));
    QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
    QCOMPARE(sha256sumOf(records(placedName)), m_base.plainSha);
    // The ready fixture is expected to log exactly one line announcing its structures, naming the
    // wanted fold.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the album database brings its six structures ready (text e966d1190dd7)")), 1);
    // Installed: marked, the target gone, read back as published.
    mb::OkMark mark;
    QVERIFY(mb::readOkMark(records(placedName), &mark));
    QCOMPARE(mark.plainSha256, m_base.plainSha);
    QVERIFY(MbDownload::targetFileName().isEmpty());
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());
    // After a successful placing, finalCheck is expected to be 1 and phase to be empty.
    QCOMPARE(dl->finalCheck(), 1);
    QVERIFY(dl->phase().isEmpty());
    QCOMPARE(dl->offerBytes(), m_base.packedBytes);
    QVERIFY(stages.contains(QStringLiteral("Getting the album database")));
    // Checking what arrived must come before unpacking in the stage order.
    QVERIFY(stages.indexOf(QStringLiteral("Checking what arrived"))
            < stages.indexOf(QStringLiteral("Unpacking the album database")));
    // After placing, none of the four scratch files may remain: the download part, the download
    // note, the unpack part and the unpack note.
    for (const QString &p : {mb::downloadPartPath(), mb::downloadNotePath(), mb::unpackPartPath(), mb::unpackNotePath()})
        QVERIFY(!QFile::exists(p));
    QVERIFY(MbDownload::readUnpackedRecord().path.isEmpty());
    // "-" in the server log marks a request that carried no Range header. A first download with no
    // part sends none.
    QVERIFY(m_http->log().contains(QStringLiteral("GET /db/base.zst HTTP/1.1 | Range: -")));
}

void TestMbUpdate::resumesAcrossAKilledServer()
{
    publish(m_base.entry(m_http->url(filePath)));
    // The server stops sending after 100000 bytes. This leaves a part of exactly that size, which
    // the retry must carry on from.
    m_http->setRule(filePath, {{QStringLiteral("stallAfter"), 100000}});
    // A 10 ms tick shortens each counted second. The stage texts still count seconds, which is why
    // the expected countdown below runs from 15 to 1.
    auto dl = make(10);
    QStringList stages;
    connect(dl.get(), &MbDownload::stage, this, [&stages](const QString &s) { stages << s; });
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    dl->startFromManifest(dl->manifestUrl(), 11);
    // The test waits first for the stall to be logged, then for the part on disk to reach 100000
    // bytes. Only then is the server restarted, so the retry starts from that size.
    QTRY_VERIFY_WITH_TIMEOUT(m_http->log().contains(QStringLiteral("stalled after 100000")), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(mb::downloadPartPath()).size(), 100000, 20000);
    // Clearing the rules and restarting on the same port lets the retry reach the same URL, which
    // the note names. That is what allows the download to carry on instead of starting over.
    m_http->clearRules();
    QVERIFY(m_http->restartSamePort());
    QVERIFY(settled.wait(60000));
    QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
    QStringList countdown;
    for (const QString &s : std::as_const(stages)) {
        if (s.startsWith(QStringLiteral("The connection broke. Trying again in ")))
            countdown << s;
    }
    QStringList expected;
    // The countdown stages must appear once each, in order, from 15 down to 1, with nothing
    // repeated or skipped.
    for (int n = 15; n >= 1; --n)
        expected << QStringLiteral("The connection broke. Trying again in %1 seconds").arg(n);
    QCOMPARE(countdown, expected);
    QVERIFY(stages.contains(QStringLiteral("Getting the album database, carrying on from where it stopped")));
    // The retry asks for the rest from byte 100000, the size of the part.
    QVERIFY(m_http->log().contains(QStringLiteral("| Range: bytes=100000-")));
    // Qt reports a connection closed before its Content-Length either as an error or as a short end.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the connection broke with 100000 bytes here — trying again by itself"))
                 + LogCapture::count(QStringLiteral("[mb] the download ended early with 100000 bytes — trying again by itself")),
             1);
    QCOMPARE(sha256sumOf(records(placedName)), m_base.plainSha);
}

void TestMbUpdate::transferOutcomes_data()
{
    // A JSON rule for the server, set on filePath; an empty object sets no rule.
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QString>("serverFile"); // full, short, long
    QTest::addColumn<int>("already");        // bytes of the real file already here; -1 none, -2 real + junk
    QTest::addColumn<bool>("noteMatches");
    // Fields that override the published entry, for example a wrong sha256.
    QTest::addColumn<QJsonObject>("overrides");
    QTest::addColumn<QString>("text");       // "" for a placed file
    QTest::addColumn<QString>("partAfter");  // kept, gone, any
    QTest::addColumn<bool>("targetKept");
    // When not empty, the test checks that this Range value appears in a logged GET line.
    QTest::addColumn<QString>("range");      // the Range header logged, "" for no request
    // The expected number of GET requests for the file.
    QTest::addColumn<int>("requests");

    const QString none;
    const QJsonObject nothing;
    // The part holds 100000 bytes and asks from there, but the server answers with the whole file.
    // One request is expected, after which the file is placed.
    QTest::addRow("server ignores Range") << QJsonObject{{QStringLiteral("noRange"), true}} << QStringLiteral("full") << 100000
                                          << true << nothing << none << QStringLiteral("any") << true
                                          << QStringLiteral("bytes=100000-") << 1;
    // The server now holds 200000 bytes while the part already has 300000. The range asked for
    // lies past its end. The part is expected to be discarded, but the target kept for the next
    // try.
    QTest::addRow("416 for a shorter file") << nothing << QStringLiteral("short") << 300000 << true << nothing
                                            << QStringLiteral("The album database has changed since this download "
                                                              "started. Press try again and it will fetch the new one.")
                                            << QStringLiteral("gone") << true << QStringLiteral("bytes=300000-") << 1;
    const QString noLonger = QStringLiteral("The album database file is no longer on the server. Press Check for newer "
                                            "and it will fetch the one published now.");
    // With a part of 100000 bytes, a 404 discards both the part and the target.
    QTest::addRow("404") << QJsonObject{{QStringLiteral("status"), 404}} << QStringLiteral("full") << 100000 << true
                         << nothing << noLonger << QStringLiteral("gone") << false << QStringLiteral("bytes=100000-") << 1;
    // The same text as the 404 row, here with no part at all, so the request carries no Range.
    QTest::addRow("410") << QJsonObject{{QStringLiteral("status"), 410}} << QStringLiteral("full") << -1 << true << nothing
                         << noLonger << QStringLiteral("gone") << false << QStringLiteral("-") << 1;
    // A 500 keeps the part and the target. The end of transferOutcomes checks that no retry
    // countdown started.
    QTest::addRow("500, no wait") << QJsonObject{{QStringLiteral("status"), 500}} << QStringLiteral("full") << 100000
                                  << true << nothing
                                  << QStringLiteral("The server answered with an error (500). What has arrived is kept. "
                                                    "Try again later.")
                                  << QStringLiteral("kept") << true << QStringLiteral("bytes=100000-") << 1;
    // The server holds 50000 extra bytes past the signed size. The part is expected to stay a
    // prefix of the packed file, and the run to stop with a log line naming the signed size.
    QTest::addRow("body past the signed size")
        << nothing << QStringLiteral("long") << -1 << true << nothing
        << QStringLiteral("The album database server sent more than the file it promised. Nothing extra was kept; Quenlet "
                          "will try again later.")
        << QStringLiteral("kept") << true << QStringLiteral("-") << 1;
    // left() with a count past the array's size returns the whole array. The part is therefore
    // complete, no GET is expected, and the empty range skips the Range check.
    QTest::addRow("complete part, no request") << nothing << QStringLiteral("full") << int(1 << 30) << true << nothing
                                               << none << QStringLiteral("any") << true << QString() << 0;
    // The note names another address, so the 100000-byte part is not reused. The single request
    // carries no Range.
    QTest::addRow("note for another address") << nothing << QStringLiteral("full") << 100000 << false << nothing << none
                                              << QStringLiteral("any") << true << QStringLiteral("-") << 1;
    // -2 writes the packed file plus 10 junk bytes, larger than the signed size. The part is
    // dropped and fetched again from the start.
    QTest::addRow("part above the size") << nothing << QStringLiteral("full") << -2 << true << nothing << none
                                         << QStringLiteral("any") << true << QStringLiteral("-") << 1;
    // The published compressed digest does not match what arrives. The part and target are
    // expected to be dropped and the damaged count to reach 1.
    QTest::addRow("wrong compressed digest")
        << nothing << QStringLiteral("full") << -1 << true
        << QJsonObject{{QStringLiteral("sha256"), QString(64, QLatin1Char('0'))}} << firstDamage << QStringLiteral("gone")
        << false << QStringLiteral("-") << 1;
    // Every request ends short after 100000 bytes. Four GETs are expected: the first and three
    // retries, with countdowns of 15 and 180 seconds among them. The text's %1 placeholder marks
    // this row for the branch in transferOutcomes.
    QTest::addRow("clean short bodies, retried")
        << QJsonObject{{QStringLiteral("cutAfter"), 100000}, {QStringLiteral("length"), 100000}} << QStringLiteral("full")
        << -1 << true << nothing
        << QStringLiteral("The connection broke with %1 of %2 GB here. It will carry on next time, nothing is lost. "
                          "Quenlet already tried again three times.")
        << QStringLiteral("kept") << true << QString() << 4;
}

void TestMbUpdate::transferOutcomes()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QString, serverFile);
    QFETCH(int, already);
    QFETCH(bool, noteMatches);
    QFETCH(QJsonObject, overrides);
    QFETCH(QString, text);
    QFETCH(QString, partAfter);
    QFETCH(bool, targetKept);
    QFETCH(QString, range);
    QFETCH(int, requests);

    const QString url = m_http->url(filePath);
    QByteArray served = m_base.packed;
    // Only the served bytes change. The catalog still describes the full packed file, so "short"
    // and "long" differ from the signed size.
    if (serverFile == QLatin1String("short"))
        served = m_base.packed.left(200000);
    else if (serverFile == QLatin1String("long"))
        served = m_base.packed + QByteArray(50000, 'x');
    QVERIFY(m_http->put(filePath, served));
    m_http->setRule(filePath, rule);
    publish(m_base.entry(url, overrides));
    // -1 writes no part, -2 writes an oversized part, and any count of 0 or more writes that many
    // leading bytes.
    if (already == -2)
        prePart(m_base.packed + QByteArray(10, 'j'), url);
    else if (already >= 0)
        prePart(m_base.packed.left(already), noteMatches ? url : QStringLiteral("http://127.0.0.1:1/elsewhere.zst"));

    auto dl = make();
    QStringList stages;
    connect(dl.get(), &MbDownload::stage, this, [&stages](const QString &s) { stages << s; });
    QVERIFY(runFrom(*dl));
    if (text.isEmpty()) {
        QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
        QCOMPARE(sha256sumOf(records(placedName)), m_base.plainSha);
    } else if (text.contains(QStringLiteral("%1"))) {
        QVERIFY2(dl->errorText().endsWith(QStringLiteral(" Quenlet already tried again three times.")),
                 qPrintable(dl->errorText()));
        QVERIFY(dl->errorText().startsWith(QStringLiteral("The connection broke with 0.00 of 0.00 GB here.")));
        QVERIFY(stages.contains(QStringLiteral("The connection broke. Trying again in 15 seconds")));
        QVERIFY(stages.contains(QStringLiteral("The connection broke. Trying again in 180 seconds")));
        // Three early ends are logged: one for each request before the last.
        QCOMPARE(LogCapture::count(QStringLiteral("[mb] the download ended early with")), 3);
    } else {
        // Every other failing row must give its text exactly and leave nothing placed.
        QCOMPARE(dl->errorText(), text);
        QVERIFY(!QFile::exists(records(placedName)));
    }
    if (partAfter == QLatin1String("gone")) {
        QVERIFY(!QFile::exists(mb::downloadPartPath()));
        QVERIFY(!QFile::exists(mb::downloadNotePath()));
    } else if (partAfter == QLatin1String("kept")) {
        QVERIFY(QFile::exists(mb::downloadPartPath()));
        // A kept part must be no longer than the packed file and a prefix of it, even in the row
        // where the server sent extra bytes.
        const QByteArray part = readAll(mb::downloadPartPath());
        QVERIFY(part.size() <= m_base.packedBytes);
        QVERIFY(m_base.packed.startsWith(part));
    }
    // A placed file is installed, which ends the target.
    QCOMPARE(!MbDownload::targetFileName().isEmpty(), targetKept && !text.isEmpty());
    // count() counts occurrences in the log, so with one request per line it equals the number of
    // GETs.
    QCOMPARE(m_http->log().count(QStringLiteral("GET /db/base.zst")), requests);
    if (!range.isEmpty())
        QVERIFY2(m_http->log().contains(QStringLiteral("GET /db/base.zst HTTP/1.1 | Range: ") + range), qPrintable(m_http->log()));
    if (rule.contains(QStringLiteral("noRange")))
        QVERIFY(stages.contains(QStringLiteral("The server cannot carry on from the middle, so starting again")));
    if (serverFile == QLatin1String("long"))
        QCOMPARE(LogCapture::count(QStringLiteral("[mb] the download ran past its signed size (%1 bytes): stopped")
                                       .arg(m_base.packedBytes)),
                 1);
    if (overrides.contains(QStringLiteral("sha256")))
        QCOMPARE(MbDownload::damagedDownloadsCount(), 1);
    if (rule.value(QStringLiteral("status")).toInt() == 500)
        QVERIFY(!stages.contains(QStringLiteral("The connection broke. Trying again in 15 seconds")));
}

// The part and its note point at the expired server. The run must end with the clock message,
// leaving both the 100000-byte part and the stored target as they were.
void TestMbUpdate::expiredCertificateKeepsThePart()
{
    const QString url = m_expired->url(filePath);
    publish(m_base.entry(url));
    prePart(m_base.packed.left(100000), url);
    auto dl = make();
    QVERIFY(runFrom(*dl));
    QVERIFY2(dl->errorText().startsWith(QStringLiteral("Your computer's clock says ")), qPrintable(dl->errorText()));
    QVERIFY(dl->errorText().endsWith(
        QStringLiteral("can't be verified until the clock is fixed. What has arrived is kept, and it will carry on once "
                       "the clock is right.")));
    QCOMPARE(QFileInfo(mb::downloadPartPath()).size(), 100000);
    QCOMPARE(MbDownload::targetFileName(), placedName);
}

void TestMbUpdate::redirectToAnotherLoopbackAddress()
{
    const QString url = m_http->url(filePath);
    publish(m_base.entry(url));
    prePart(m_base.packed.left(100000), url);
    // m_http answers with a redirect to the same path on m_other, which serves plain http on
    // 127.0.0.2.
    m_http->setRule(filePath, {{QStringLiteral("redirect"), m_other->url(filePath)}});
    auto dl = make();
    QStringList stages;
    connect(dl.get(), &MbDownload::stage, this, [&stages](const QString &s) { stages << s; });
    QVERIFY(runFrom(*dl));
    // The redirect is expected to end the run with the unprotected connection text.
    QCOMPARE(dl->errorText(),
             QStringLiteral("The album database was offered over an unprotected connection. Quenlet will not download it."));
    // m_other must receive no request at all, and the part must keep its 100000 bytes.
    QCOMPARE(m_other->requests(), 0);
    QCOMPARE(QFileInfo(mb::downloadPartPath()).size(), 100000);
    // Ended at once, not retried.
    QCOMPARE(m_http->log().count(QStringLiteral("GET /db/base.zst")), 1);
    QVERIFY(!stages.contains(QStringLiteral("The connection broke. Trying again in 15 seconds")));
}

void TestMbUpdate::stopDuringTheWaitPauses()
{
    // The server holds only 150000 bytes while the catalog promises the full size. The single
    // transfer therefore ends early and a retry countdown starts.
    QVERIFY(m_http->put(filePath, m_base.packed.left(150000)));
    publish(m_base.entry(m_http->url(filePath)));
    // A 20 ms tick leaves time for the cancel in the stage handler to land during the countdown.
    auto dl = make(20);
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    // Cancelling at the 14-second stage, one second into the wait, stops the retry before a second
    // GET is sent.
    connect(dl.get(), &MbDownload::stage, this, [&dl](const QString &s) {
        if (s == QLatin1String("The connection broke. Trying again in 14 seconds"))
            dl->cancel();
    });
    QVERIFY(runFrom(*dl));
    // A cancel during the wait is expected to pause, not fail. The offer, the 150000 bytes already
    // here and the stored target all remain, and finished is not emitted.
    QVERIFY(dl->pausedDownload());
    QVERIFY(dl->hasOffer());
    QVERIFY(!dl->failed());
    QVERIFY(dl->errorText().isEmpty());
    QVERIFY(dl->phase().isEmpty());
    QCOMPARE(dl->bytesHave(), 150000);
    QCOMPARE(dl->bytesTotal(), m_base.packedBytes);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(m_http->log().count(QStringLiteral("GET /db/base.zst")), 1);
    QCOMPARE(MbDownload::targetFileName(), placedName);
}

void TestMbUpdate::storedTargetOverPlainHttp()
{
    // The round trip through baseFromJson and baseToJson gives the stored form of a target. Its
    // URL is a plain http address, not the test server.
    QJsonObject target = mb::baseToJson(mb::baseFromJson(m_base.entry(QStringLiteral("http://192.168.1.20/db/base.zst"))));
    quenlet::Settings().setValue(QStringLiteral("mb/target"),
                                 QString::fromUtf8(QJsonDocument(target).toJson(QJsonDocument::Compact)));
    auto dl = make();
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    // With no offer, update is expected to carry on with the stored target. The run must refuse it
    // with the general text, remove mb/target and send nothing to m_http.
    dl->update(); // no offer, a stored target: carries on with it
    QVERIFY(settled.wait(20000));
    QCOMPARE(dl->errorText(), general);
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/target")));
    QCOMPARE(m_http->requests(), 0);
}

void TestMbUpdate::abandonedDatabaseIsRemoved()
{
    // An older database, version "3", made current before the run.
    Stamp old;
    old.version = QStringLiteral("3");
    const QString oldPath = makeRecordsFile(old, true);
    QVERIFY(mb::setCurrentDatabase(oldPath));
    mb::setDataDir(m_data);
    QCOMPARE(mb::currentDatabasePath(), oldPath);
    publish(m_base.entry(m_http->url(filePath)));
    // The transfer fails with the target kept, so that it can be read from the disk afterwards.
    m_http->setRule(filePath, {{QStringLiteral("status"), 500}});
    auto dl = make();
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    // Right after downloadAgain returns, and before the run settles, the current database path is
    // expected to be empty already.
    dl->downloadAgain();
    QVERIFY(mb::currentDatabasePath().isEmpty());
    QVERIFY(settled.wait(60000));
    // Both the old file and its mark file must be gone once the run settles.
    QVERIFY(!QFile::exists(oldPath));
    QVERIFY(!QFile::exists(mb::markPath(oldPath)));
    // The target was written and synced: another store reads it from the disk.
    QSettings onDisk(m_home.filePath(QStringLiteral("config/Quenlet/Quenlet.conf")), QSettings::IniFormat);
    QCOMPARE(mb::baseFromJson(QJsonDocument::fromJson(onDisk.value(QStringLiteral("mb/target")).toString().toUtf8()).object())
                 .sha256,
             m_base.packedSha);
}

void TestMbUpdate::folderLock()
{
    publish(m_base.entry(m_http->url(filePath)));
    auto dl = make();
    {
        // While holder keeps the folder lock, the run is expected to report lockedElsewhere
        // without failing and without sending any request.
        mb::FolderLock holder;
        QVERIFY(holder.tryLock());
        QVERIFY(runFrom(*dl));
        QVERIFY(dl->lockedElsewhere());
        QVERIFY(!dl->failed());
        QCOMPARE(m_http->requests(), 0);
    }
    // The holder is gone. Replacing the .lock file with a directory of that name means the lock
    // cannot be taken at all. The run must then fail with a text naming the records folder.
    QFile::remove(records(QStringLiteral(".lock")));
    QVERIFY(QDir().mkpath(records(QStringLiteral(".lock"))));
    QVERIFY(runFrom(*dl));
    QCOMPARE(dl->errorText(), QStringLiteral("The album database folder can't be locked (%1). If it is on a network drive, "
                                             "move Quenlet's data to a local disk.")
                                  .arg(mb::recordsDir()));
}

void TestMbUpdate::staleTargetFile_data()
{
    QTest::addColumn<bool>("baseHasFold");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<bool>("downloads");
    QTest::addColumn<bool>("fileKept");
    // Each row gives: whether the published entry has a fold, whether the stale file is the
    // current database, whether a download follows, and whether the stale file survives.
    QTest::addRow("our rules, not in use: fetched again") << true << false << true << false;
    QTest::addRow("our rules, in use: forgotten and fetched again") << true << true << true << false;
    QTest::addRow("no fold, in use: kept serving") << false << true << false << true;
    QTest::addRow("no fold, not in use: removed") << false << false << false << false;
}

void TestMbUpdate::staleTargetFile()
{
    QFETCH(bool, baseHasFold);
    QFETCH(bool, inUse);
    QFETCH(bool, downloads);
    QFETCH(bool, fileKept);
    // The target's own name, built with other text rules.
    Stamp stale;
    stale.epoch = QStringLiteral("0123456789abcdef0123");
    stale.version = QStringLiteral("7");
    const QString path = records(placedName);
    AlbumDbOptions o;
    o.releases = 20;
    o.fold = QStringLiteral("aaaaaaaaaaaa");
    QVERIFY(writeAlbumDb(path, o));
    if (inUse) {
        // In use means marked with the stale stamp and set as the current database.
        QVERIFY(mb::writeOkMark(path, markOf(stale)));
        QVERIFY(mb::setCurrentDatabase(path));
        mb::setDataDir(m_data);
        QCOMPARE(mb::currentDatabasePath(), path);
    }
    QJsonObject entry = m_base.entry(m_http->url(filePath));
    // Without a fold in the entry, the rows expect no download: the error text for an unreadable
    // database and no GET.
    if (!baseHasFold)
        entry.remove(QStringLiteral("fold"));
    publish(entry);
    auto dl = make();
    QVERIFY(runFrom(*dl));
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] %1 was built with text rules «aaaaaaaaaaaa», this Quenlet has "
                                              "e966d1190dd7 — not adopted")
                                   .arg(placedName)),
             1);
    if (downloads) {
        QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
        // The stale file is replaced by m_base's unpacked database, and the same path is still the
        // current database.
        QCOMPARE(sha256sumOf(path), m_base.plainSha);
        // Installed as the database in use: the stale copy was let go of first.
        QVERIFY(MbDownload::targetFileName().isEmpty());
        QCOMPARE(mb::currentDatabasePath(), path);
    } else {
        QCOMPARE(dl->errorText(), QStringLiteral("This version of Quenlet can't read any album database published today. "
                                                 "Update Quenlet and it will download the right one."));
        // QTRY_VERIFY polls, because errorOffersCheck is only required to settle to false after
        // the run.
        QTRY_VERIFY(!dl->errorOffersCheck());
        QVERIFY(MbDownload::targetFileName().isEmpty());
        // The stale file is kept only when it is the current database; otherwise it is expected to
        // be removed.
        QCOMPARE(QFile::exists(path), fileKept);
        QCOMPARE(m_http->log().count(QStringLiteral("GET /db/base.zst")), 0);
        if (inUse)
            QCOMPARE(mb::currentDatabasePath(), path);
    }
}

void TestMbUpdate::spaceNeed_data()
{
    // Each row gives the packed size, the unpacked size (0 when not published), whether the
    // unpacked file arrives ready, and the space the rows expect updateSpaceNeed to return.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("plainBytes");
    QTest::addColumn<bool>("readyHere");
    QTest::addColumn<qint64>("need");
    // 500 MiB, written out in bytes: 500 × 1048576.
    const qint64 mib500 = 524288000;
    QTest::addRow("ready, small") << qint64(100) << qint64(1000) << true << mib500 + 1000;
    // Ready and large: 2700486985 + 6795575296 = 9496062281, the two sizes added together.
    QTest::addRow("ready, large") << qint64(2700486985) << qint64(6795575296) << true << qint64(2700486985) + 6795575296;
    // Built here: 0.8 × 6795575296 truncates to 5436460236 when converted to qint64, and adding
    // 6795575296 gives 12232035532.
    QTest::addRow("built here") << qint64(2700486985) << qint64(6795575296) << false
                                << qint64(0.8 * 6795575296.0) + 6795575296;
    // In the two small rows, 0.8 × 1000 and 100 fall far below 500 MiB. The expected value is
    // 524288000 + 1000 in both.
    QTest::addRow("built here, small") << qint64(100) << qint64(1000) << false << mib500 + 1000;
    // With no plain size, the row expects three times the packed size in its place: 0.8 × 3e9 +
    // 3e9 = 5.4e9.
    QTest::addRow("no plain size") << qint64(1000000000) << qint64(0) << false
                                   << qint64(0.8 * 3000000000.0) + 3000000000;
}

void TestMbUpdate::spaceNeed()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, plainBytes);
    QFETCH(bool, readyHere);
    QFETCH(qint64, need);
    QCOMPARE(mb::updateSpaceNeed(bytes, plainBytes, readyHere), need);
    // Free space equal to the need, or -1, is expected to produce no text. One byte short produces
    // a message, and the bool chooses which of the two openings it has.
    QVERIFY(mb::updateSpaceText(need, need, true).isEmpty());
    QVERIFY(mb::updateSpaceText(need, -1, true).isEmpty());
    const QString shortText = mb::updateSpaceText(need, need - 1, true);
    QVERIFY(shortText.startsWith(QStringLiteral("The album database needs about ")));
    QVERIFY(mb::updateSpaceText(need, need - 1, false).startsWith(QStringLiteral("The update can't start: it needs about ")));
}

void TestMbUpdate::unpackOutcomes_data()
{
    QTest::addColumn<QString>("fixture");     // base, otherfold, schema12
    QTest::addColumn<int>("cutTail");         // bytes cut off the end of the packed file (catalog agrees)
    // "differs" flips byte 1000, "longer" adds 5000 bytes past the whole plain file, and
    // "othernote" writes a note that names no fixture's digest.
    QTest::addColumn<QString>("oldPart");     // none, differs, longer, othernote
    QTest::addColumn<QJsonObject>("overrides");
    // An empty text means placed. A leading '*' means only the start of the error text is
    // compared.
    QTest::addColumn<QString>("text");        // "" placed; "*" begins with
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("offersCheck");

    const QJsonObject nothing;
    // The old unpack part's byte 1000 is altered. The run is still expected to place the right
    // file and log that 300000 bytes were compared.
    QTest::addRow("old part differs at byte k") << QStringLiteral("base") << 0 << QStringLiteral("differs") << nothing
                                                << QString() << false << true;
    // The old unpack part is longer than the whole plain file. The run must still place the right
    // file, logging the full old length as compared.
    QTest::addRow("old part longer") << QStringLiteral("base") << 0 << QStringLiteral("longer") << nothing << QString()
                                     << false << true;
    // The note does not match this download's digest, so no comparison is logged. The file is
    // still placed.
    QTest::addRow("old part of another download") << QStringLiteral("base") << 0 << QStringLiteral("othernote") << nothing
                                                  << QString() << false << true;
    // The catalog describes the cut file, so the transfer passes its checks. Unpacking then comes
    // up short, and the text later names the full plain size.
    QTest::addRow("cut by 1000 bytes") << QStringLiteral("base") << 1000 << QStringLiteral("none") << nothing
                                       << QStringLiteral("*The album database arrived incomplete: ") << true << true;
    // Per the row name, cutting the last 4 bytes removes only the checksum. The text is then the
    // short incomplete message with no counts.
    QTest::addRow("only the checksum cut")
        << QStringLiteral("base") << 4 << QStringLiteral("none") << nothing
        << QStringLiteral("The album database arrived incomplete. It has been thrown away; try again.") << true << true;
    // The published plain size, 100000 bytes, is smaller than what unpacks, which gives the larger
    // than published text.
    QTest::addRow("plain size too small")
        << QStringLiteral("base") << 0 << QStringLiteral("none") << QJsonObject{{QStringLiteral("plain_bytes"), 100000}}
        << QStringLiteral("*The album database is larger than what was published (") << true << true;
    QTest::addRow("unpacked digest differs")
        << QStringLiteral("base") << 0 << QStringLiteral("none")
        << QJsonObject{{QStringLiteral("plain_sha256"), QString(64, QLatin1Char('1'))}} << firstDamage << true << true;
    // The published epoch differs from the stamp inside the database, so the download is thrown
    // away and counted as damaged.
    QTest::addRow("stamp differs from the promise")
        << QStringLiteral("base") << 0 << QStringLiteral("none")
        << QJsonObject{{QStringLiteral("epoch"), QStringLiteral("0123456789ac")}}
        << QStringLiteral("What arrived is not the album database that was published. It has been thrown away; press "
                          "Check for newer.")
        << true << true;
    // The fold is removed from the entry, and the database carries another fold. This is refused
    // without damage and without offering a check.
    QTest::addRow("another fold") << QStringLiteral("otherfold") << 0 << QStringLiteral("none")
                                  << QJsonObject{{QStringLiteral("fold"), QJsonValue::Null}}
                                  << QStringLiteral("This version of Quenlet can't read any album database published "
                                                    "today. Update Quenlet and it will download the right one.")
                                  << false << false;
    // Schema 12 gives its own text, again counted as no damage and with no check offered.
    QTest::addRow("schema 12") << QStringLiteral("schema12") << 0 << QStringLiteral("none") << nothing
                               << QStringLiteral("This version of Quenlet cannot read the album database that is published "
                                                 "today. Update Quenlet and it will download the right one.")
                               << false << false;
}

void TestMbUpdate::unpackOutcomes()
{
    QFETCH(QString, fixture);
    QFETCH(int, cutTail);
    QFETCH(QString, oldPart);
    QFETCH(QJsonObject, overrides);
    QFETCH(QString, text);
    QFETCH(bool, damaged);
    QFETCH(bool, offersCheck);
    // Selects which prebuilt fixture this row serves and unpacks.
    const PackedBase &base = fixture == QLatin1String("otherfold") ? m_otherFold
                             : fixture == QLatin1String("schema12") ? m_schema12
                                                                     : m_base;
    QByteArray packed = base.packed;
    if (cutTail > 0) {
        // As `head -c -N` would leave it; the catalog describes the cut file.
        const QString cut = m_home.filePath(QStringLiteral("cut.zst"));
        QByteArray out;
        // head with a negative count drops that many bytes from the end. The cut copy's digest and
        // size then replace the catalog's. bytes is inserted as a double because JSON numbers are
        // doubles.
        QVERIFY(run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c -%1 '%2' > '%3'")
                                                                    .arg(cutTail)
                                                                    .arg(base.packedPath, cut)}));
        packed = readAll(cut);
        QCOMPARE(packed.size(), base.packedBytes - cutTail);
        overrides.insert(QStringLiteral("sha256"), sha256sumOf(cut));
        overrides.insert(QStringLiteral("bytes"), double(packed.size()));
    }
    QVERIFY(m_http->put(filePath, packed));
    QJsonObject entry = base.entry(m_http->url(filePath), overrides);
    // value() of a key that is absent is Undefined, not Null. So only a fold set explicitly to
    // Null removes the key, leaving the published entry with no fold.
    if (overrides.value(QStringLiteral("fold")).isNull() && overrides.contains(QStringLiteral("fold")))
        entry.remove(QStringLiteral("fold"));
    publish(entry);

    const QByteArray plain = readAll(base.plainPath);
    if (oldPart != QLatin1String("none")) {
        // What an interrupted unpacking of this download left.
        prePart(packed, m_http->url(filePath));
        // The leftover unpack part is the first 300000 bytes of the real plain file, altered in
        // the rows that ask for it.
        QByteArray old = plain.left(300000);
        if (oldPart == QLatin1String("differs"))
            old[1000] = char(old[1000] ^ 0x5a);
        if (oldPart == QLatin1String("longer"))
            old = plain + QByteArray(5000, 'z');
        QVERIFY(writeAll(mb::unpackPartPath(), old));
        // The note holds the packed digest of this download, except in the othernote row, where 64
        // 'f' characters name no fixture.
        QVERIFY(writeAll(mb::unpackNotePath(), oldPart == QLatin1String("othernote") ? QByteArray(64, 'f')
                                                                                       : base.packedSha.toUtf8()));
    }
    auto dl = make();
    QVERIFY(runFrom(*dl));
    if (text.isEmpty()) {
        QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
        QCOMPARE(sha256sumOf(records(placedName)), base.plainSha);
        // The logged count is the old part's full size: the plain size plus 5000 in the longer
        // row, and 300000 otherwise.
        const qint64 kept = oldPart == QLatin1String("longer") ? plain.size() + 5000 : 300000;
        QCOMPARE(LogCapture::count(QStringLiteral("[mb] carrying on unpacking: %1 bytes already there are compared, not "
                                                  "rewritten")
                                       .arg(kept)),
                 oldPart == QLatin1String("othernote") ? 0 : 1);
        QCOMPARE(m_http->log().count(QStringLiteral("GET /db/base.zst")), 0);
        return;
    }
    if (text.startsWith(QLatin1Char('*')))
        QVERIFY2(dl->errorText().startsWith(text.mid(1)), qPrintable(dl->errorText()));
    else
        QCOMPARE(dl->errorText(), text);
    // The cut row's text must end with the full plain size of the fixture.
    if (cutTail == 1000)
        QVERIFY(dl->errorText().endsWith(QStringLiteral(" of %1 bytes. It has been thrown away; try again.").arg(base.plainBytes)));
    // QTRY_COMPARE polls, because the value is only required to reach the expected one after
    // settled.
    QTRY_COMPARE(dl->errorOffersCheck(), offersCheck);
    QCOMPARE(MbDownload::damagedDownloadsCount(), damaged ? 1 : 0);
    // After any refusal, all four scratch files must be gone, along with the target and the placed
    // file.
    for (const QString &p : {mb::downloadPartPath(), mb::downloadNotePath(), mb::unpackPartPath(), mb::unpackNotePath()})
        QVERIFY2(!QFile::exists(p), qPrintable(p));
    QVERIFY(MbDownload::targetFileName().isEmpty());
    QVERIFY(!QFile::exists(records(placedName)));
}

void TestMbUpdate::stopDuringUnpackingCarriesOn()
{
    // Large enough that unpacking lasts long after the stage reaches the window.
    AlbumDbOptions options;
    // 150000 releases make a database large enough that unpacking is still running when the cancel
    // lands.
    options.releases = 150000;
    options.idEpoch = QStringLiteral("0123456789abcdef0123");
    PackedBase big;
    QVERIFY(big.make(m_home.path(), QStringLiteral("big"), options, 1, true));
    const QString url = m_http->url(filePath);
    QVERIFY(m_http->put(filePath, big.packed));
    publish(big.entry(url));
    // The download part is already complete, so both runs go straight to unpacking and no GET is
    // expected.
    prePart(big.packed, url);

    auto dl = make();
    bool unpackingStarted = false;
    connect(dl.get(), &MbDownload::stage, this, [&unpackingStarted](const QString &s) {
        // The flag follows the latest stage, so it is true only while the most recent stage starts
        // with Unpacking.
        unpackingStarted = s.startsWith(QLatin1String("Unpacking"));
    });
    connect(dl.get(), &MbDownload::progress, this, [&dl, &unpackingStarted](qlonglong have, qlonglong) {
        // The first progress report with bytes after unpacking starts cancels the run, leaving a
        // partial unpack part.
        if (unpackingStarted && have > 0)
            dl->cancel();
    });
    QVERIFY(runFrom(*dl));
    // A cancel during unpacking pauses. The unpack part, its note and the download part all stay,
    // and nothing is placed yet.
    QVERIFY(dl->pausedDownload());
    QVERIFY(!dl->failed());
    QVERIFY(QFile::exists(mb::unpackPartPath()));
    QVERIFY(QFile::exists(mb::unpackNotePath()));
    QVERIFY(QFile::exists(mb::downloadPartPath()));
    const qint64 kept = QFileInfo(mb::unpackPartPath()).size();
    // The kept size must lie strictly between 0 and the full plain size; otherwise the resumption
    // is not exercised.
    QVERIFY2(kept > 0 && kept < big.plainBytes, qPrintable(QString::number(kept)));
    QVERIFY(!QFile::exists(records(placedName)));

    auto again = make();
    QList<qint64> unpacked;
    bool unpacking = false;
    connect(again.get(), &MbDownload::stage, this, [&unpacking](const QString &s) {
        unpacking = s.startsWith(QLatin1String("Unpacking"));
    });
    // Records the unpacking progress reported while the phase reads "download".
    connect(again.get(), &MbDownload::progress, this, [&again, &unpacking, &unpacked](qlonglong have, qlonglong) {
        if (unpacking && again->phase() == QLatin1String("download"))
            unpacked << have;
    });
    QVERIFY(runFrom(*again));
    QVERIFY2(!again->failed(), qPrintable(again->errorText()));
    // The second run is expected to compare the kept bytes rather than rewrite them, then place
    // the right file.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] carrying on unpacking: %1 bytes already there are compared, not "
                                              "rewritten")
                                   .arg(kept)),
             1);
    QCOMPARE(m_http->log().count(QStringLiteral("GET /db/base.zst")), 0);
    QCOMPARE(sha256sumOf(records(placedName)), big.plainSha);
    QVERIFY(unpacked.size() >= 2);
    // Progress during unpacking is expected in steps of at least 4194304 bytes (4 MiB), and at
    // least two reports must arrive.
    for (qsizetype i = 1; i < unpacked.size(); ++i)
        QVERIFY(unpacked.at(i) - unpacked.at(i - 1) >= 4194304);
}

void TestMbUpdate::unpackedRecordName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");
    QTest::addRow("plain name") << QStringLiteral("records-0123456789ab-v7.db") << true;
    // A name holding "/", "\\" or nothing at all must not be read. Only a plain file name inside
    // the records folder is accepted.
    QTest::addRow("slash") << QStringLiteral("../records-0123456789ab-v7.db") << false;
    QTest::addRow("backslash") << QStringLiteral("..\\records-0123456789ab-v7.db") << false;
    QTest::addRow("empty") << QString() << false;
}

void TestMbUpdate::unpackedRecordName()
{
    QFETCH(QString, name);
    QFETCH(bool, read);
    // The stored record carries a size of 5, an mtime of 6 and plain "p". The test only checks
    // that these come back when the name is accepted.
    quenlet::Settings().setValue(QStringLiteral("mb/unpacked"),
                                 QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                                                             {QStringLiteral("size"), 5},
                                                                             {QStringLiteral("mtime"), 6},
                                                                             {QStringLiteral("plain"), QStringLiteral("p")}})
                                                       .toJson(QJsonDocument::Compact)));
    const mb::UnpackedRecord r = MbDownload::readUnpackedRecord();
    // A refused record gives an empty path and -1 for both size and mtime.
    QCOMPARE(r.path.isEmpty(), !read);
    QCOMPARE(r.size, read ? 5 : -1);
    QCOMPARE(r.mtime, read ? 6 : -1);
    if (read)
        QCOMPARE(r.path, records(name));
}

// Runs the tests with a QCoreApplication, without a GUI. The moc include below is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMbUpdate)
#include "tst_mbupdate.moc"
