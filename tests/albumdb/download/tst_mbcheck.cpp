// The check for a newer album database and the weekly look, against the test file server on
// 127.0.0.1 (http and https with certificates made here), with catalogs signed by the test's key.

#include "albumdbfixture.h"
#include "logcapture.h"
#include "serverfixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/adoption.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

const QString catalogPath = QStringLiteral("/records/latest.json");
// Expected text when no usable answer arrives: a 404 on the catalog or on its signature, an
// untrusted certificate, or a redirect that is not followed.
const QString cannotReach = QStringLiteral(
    "Quenlet cannot reach the album database. Check the connection and try again. Nothing has been downloaded yet.");
// Expected text when an answer arrives but is refused: a signature that does not verify, a serial
// older than one already seen, or a body or signature over its size limit.
const QString general = QStringLiteral("Couldn't check for a newer album database. Try again later.");

} // namespace

class TestMbCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void offerAndCache();
    void cacheRules_data();
    void cacheRules();
    void signatureRetries();
    void signatureBeforeParse();
    void refusedCatalog();
    void httpFailures_data();
    void httpFailures();
    void noBaseTexts_data();
    void noBaseTexts();
    void staleCatalog();
    void upToDateWithTheInstalledMark();
    void tlsClockAndTrust();
    void unprotectedAddress();
    void redirects();
    void lockHeldElsewhere();
    void cancelWithTheRealTick();
    void weeklyLook_data();
    void weeklyLook();
    void weeklyLookBadSignature();
    void keysUnusable();

private:
    // Builds a downloader that trusts only m_key, sets the wanted fold, and uses a wait tick of
    // tickMs: 1 ms by default so that pauses pass quickly, while cancelWithTheRealTick passes 100.
    std::unique_ptr<MbDownload> make(int tickMs = 1);
    // Puts body at path and a signature at path + ".sig"; with no signature given it signs the
    // body with m_key, so a test makes verification fail by passing a signature it has tampered
    // with.
    void publish(TestServer &server, const QByteArray &body, const QByteArray &signature = QByteArray(),
                 const QString &path = catalogPath);
    // True only if settled fires within 30 s and the downloader is no longer active by then;
    // schema defaults to 11, the schema that the mb/checkFor key ends with.
    bool runCheck(MbDownload &dl, const QString &url, int schema = 11);

    // Holds the config folder, certificates, key, server roots and the per-test data folders;
    // QTemporaryDir removes it all when the test object goes.
    QTemporaryDir m_home;
    TestKey m_key;
    TestCerts m_certs;
    // Each server serves files from its own folder under m_home: m_http plain, m_https with the
    // good certificate, m_expired and m_untrusted with the two bad ones, and m_other plain on
    // 127.0.0.2.
    std::unique_ptr<TestServer> m_http;
    std::unique_ptr<TestServer> m_https;
    std::unique_ptr<TestServer> m_expired;
    std::unique_ptr<TestServer> m_untrusted;
    std::unique_ptr<TestServer> m_other;
    // The data folder of the running test, renewed by init.
    QString m_data;
};

void TestMbCheck::initTestCase()
{
    // Set before any Settings object exists, so the app's settings file lands under m_home/config,
    // where offerAndCache reads it back from disk.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    LogCapture::install();
    QVERIFY(m_key.make(m_home.path()));
    QVERIFY(m_certs.make(m_home.filePath(QStringLiteral("certs"))));
    // Trusts the generated certificates in this process so that m_https passes verification;
    // tlsClockAndTrust still expects m_untrusted to fail it.
    m_certs.trust();
    m_http = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("http")));
    m_https = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("https")));
    m_expired = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("expired")));
    m_untrusted = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("untrusted")));
    // A second loopback address, which the redirects test uses as a target that is not followed.
    m_other = std::make_unique<TestServer>(m_home.filePath(QStringLiteral("other")), QStringLiteral("127.0.0.2"));
    QVERIFY(m_http->start());
    QVERIFY(m_https->start(TestServer::Tls::Good, &m_certs));
    QVERIFY(m_expired->start(TestServer::Tls::Expired, &m_certs));
    QVERIFY(m_untrusted->start(TestServer::Tls::Untrusted, &m_certs));
    QVERIFY(m_other->start());
}

void TestMbCheck::init()
{
    // Empty settings for each test, so no cached check, serial or weekly-look time survives from
    // an earlier one.
    quenlet::Settings().clear();
    quenlet::Settings().setValue(QStringLiteral("app/webHost"), QStringLiteral("www.example.org"));
    // A new data folder per test, named by the current millisecond, so records files and locks
    // left by earlier tests are not seen.
    m_data = m_home.filePath(QStringLiteral("data-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    QDir().mkpath(m_data + QStringLiteral("/records"));
    mb::setDataDir(m_data);
    // Rules and logs belong to each server and would otherwise carry over; the request counts the
    // tests compare start from the last clearLog, as the second half of offerAndCache shows.
    for (TestServer *s : {m_http.get(), m_https.get(), m_expired.get(), m_untrusted.get(), m_other.get()}) {
        s->clearRules();
        s->clearLog();
    }
    // Clears captured log lines so that the counts in each test cover only that test.
    LogCapture::clear();
}

void TestMbCheck::cleanup()
{
}

std::unique_ptr<MbDownload> TestMbCheck::make(int tickMs)
{
    auto dl = std::make_unique<MbDownload>();
    dl->addTrustedKeyForTests(m_key.publicKey());
    dl->setWaitTickForTests(tickMs);
    dl->setWantFold(QStringLiteral("e966d1190dd7"));
    return dl;
}

void TestMbCheck::publish(TestServer &server, const QByteArray &body, const QByteArray &signature, const QString &path)
{
    QVERIFY(server.put(path, body));
    // With an empty signature argument the real one is made here, so the tamper tests pass their
    // own bytes instead.
    QVERIFY(server.put(path + QStringLiteral(".sig"), signature.isEmpty() ? m_key.sign(body) : signature));
}

bool TestMbCheck::runCheck(MbDownload &dl, const QString &url, int schema)
{
    // The spy is made before check() so that a settled emitted early is still recorded.
    QSignalSpy settled(&dl, &MbDownload::settled);
    dl.check(url, schema);
    return settled.wait(30000) && !dl.active();
}

void TestMbCheck::offerAndCache()
{
    // One base on m_https, serial 5, published today, so the stale warning that staleCatalog
    // triggers does not apply.
    const QByteArray body = catalogBytes({catalogBase(m_https->url(QStringLiteral("/db.zst")))}, 5,
                                         {{QStringLiteral("published"), QDate::currentDate().toString(Qt::ISODate)}});
    publish(*m_https, body);
    auto dl = make();
    QSignalSpy finished(dl.get(), &MbDownload::finished);
    const QString url = m_https->url(catalogPath);
    // Lower bound for the mb/checkAt and app/checkedAt times written during the check.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(runCheck(*dl, url));
    QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
    QVERIFY(dl->hasOffer());
    QVERIFY(!dl->upToDate());
    QVERIFY(!dl->checking());
    // The offered day is not today, the catalog's published date, so it is not taken from that
    // field.
    QCOMPARE(dl->offerDay(), QStringLiteral("15 March 2024"));
    // No sizes are passed to catalogBase, so 1000 and 4000 are the sizes it writes by default.
    QCOMPARE(dl->offerBytes(), 1000);
    QCOMPARE(dl->offerPlainBytes(), 4000);
    // A check ends with settled alone.
    QCOMPARE(finished.size(), 0);
    // Two requests: the catalog, then its signature.
    QCOMPARE(m_https->requests(), 2);
    QVERIFY(m_https->log().contains(QStringLiteral("GET /records/latest.json.sig HTTP/1.1")));
    {
        quenlet::Settings s;
        QVERIFY(s.value(QStringLiteral("mb/checkAt")).toLongLong() >= before);
        // The cache key is the catalog address plus '#' and the schema, e.g. ".../latest.json#11",
        // so a check for schema 12 misses it (see cacheRules).
        QCOMPARE(s.value(QStringLiteral("mb/checkFor")).toString(), QString(url + QStringLiteral("#11")));
        // The cached base is kept as JSON text and read back with mb::baseFromJson.
        QCOMPARE(mb::baseFromJson(QJsonDocument::fromJson(s.value(QStringLiteral("mb/checkBase")).toString().toUtf8()).object())
                     .epoch,
                 QStringLiteral("0123456789ab"));
        // The serial is kept so that a later catalog with a lower serial is refused (see
        // refusedCatalog).
        QCOMPARE(s.value(QStringLiteral("mb/catalogSerial")).toLongLong(), 5);
    }
    // The app keys are on the disk at once (flushed), not only in this process's store.
    const QByteArray stored = readFile(m_home.filePath(QStringLiteral("config/Quenlet/Quenlet.conf")));
    QVERIFY2(stored.contains("checkedAt=") && stored.contains("notice=") && stored.contains("published="),
             stored.constData());
    const qint64 lookedAt = quenlet::Settings().value(QStringLiteral("app/checkedAt")).toLongLong();
    QVERIFY(lookedAt >= before);

    // Within the hour: no request, and the time of the last look stays.
    m_https->clearLog();
    // A new downloader finds the same cached check in Settings, so the cache outlives the object
    // that made it.
    auto again = make();
    QVERIFY(runCheck(*again, url));
    QVERIFY(again->hasOffer());
    QCOMPARE(again->offerBytes(), 1000);
    // Served from the cache: no request, and app/checkedAt keeps the time of the first look.
    QCOMPARE(m_https->requests(), 0);
    QCOMPARE(quenlet::Settings().value(QStringLiteral("app/checkedAt")).toLongLong(), lookedAt);
}

void TestMbCheck::cacheRules_data()
{
    QTest::addColumn<qint64>("age"); // ms before now of the cached check; negative: in the future
    QTest::addColumn<int>("schema");
    QTest::addColumn<bool>("fetches");
    // Rows traced: 60000 ms is under the hour, so the answer comes from the cache with its stored
    // bytes of 1; 3600000 is not under it, so the catalog is fetched and the published 1000 is
    // offered; a time in the future is fetched again; schema 12 does not match the "#11" key.
    QTest::addRow("a minute old") << qint64(60000) << 11 << false;
    QTest::addRow("exactly an hour") << qint64(3600000) << 11 << true;
    QTest::addRow("in the future") << qint64(-60000) << 11 << true;
    QTest::addRow("another schema") << qint64(60000) << 12 << true;
}

void TestMbCheck::cacheRules()
{
    QFETCH(qint64, age);
    QFETCH(int, schema);
    QFETCH(bool, fetches);
    // Two bases, one with the default schema and one with schema 12, so a fetch for either schema
    // finds an offer.
    QJsonArray bases{catalogBase(m_http->url(QStringLiteral("/db.zst")))};
    bases.append(catalogBase(m_http->url(QStringLiteral("/db.zst")), {{QStringLiteral("schema"), 12}}));
    publish(*m_http, catalogBytes(bases));
    const QString url = m_http->url(catalogPath);
    {
        quenlet::Settings s;
        // A cached check aged by age and keyed to schema 11, whose base has bytes 1, so a cached
        // answer can be told from a fetched one (1000).
        s.setValue(QStringLiteral("mb/checkAt"), QDateTime::currentMSecsSinceEpoch() - age);
        s.setValue(QStringLiteral("mb/checkFor"), QString(url + QStringLiteral("#11")));
        s.setValue(QStringLiteral("mb/checkBase"),
                   QStringLiteral("{\"epoch\":\"0123456789ab\",\"version\":7,\"bytes\":1,\"plain_bytes\":2}"));
    }
    auto dl = make();
    QVERIFY(runCheck(*dl, url, schema));
    // Any request at all means the cache was not used.
    QCOMPARE(m_http->requests() > 0, fetches);
    QVERIFY(dl->hasOffer());
    QCOMPARE(dl->offerBytes(), fetches ? 1000 : 1);
}

void TestMbCheck::signatureRetries()
{
    const QByteArray body = catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))});
    QByteArray sig = m_key.sign(body);
    // Flips one bit of the signature, so it no longer verifies while the body stays intact.
    sig[3] = char(sig[3] ^ 0x20);
    publish(*m_http, body, sig);
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QVERIFY(dl->failed());
    QCOMPARE(dl->errorText(), general);
    QVERIFY(dl->errorOffersCheck());
    // Two attempts, each logged with its number.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the catalog signature does not verify (attempt 1)")), 1);
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the catalog signature does not verify (attempt 2)")), 1);
    // 4 = two attempts, each fetching the catalog and its signature.
    QCOMPARE(m_http->requests(), 4);
    // Nothing of the refused catalog was kept.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/catalogSerial"), 0).toLongLong(), 0);
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/checkAt")));
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("app/checkedAt")));
    QVERIFY(!dl->hasOffer());
}

void TestMbCheck::signatureBeforeParse()
{
    // A body that is not JSON: if it were parsed before the signature was checked, the failure
    // would be logged as a refusal rather than as a signature failure.
    const QByteArray body("this is not json at all");
    QByteArray sig = m_key.sign(body);
    sig[0] = char(sig[0] ^ 1);
    publish(*m_http, body, sig);
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QCOMPARE(dl->errorText(), general);
    // 2 counts both attempts; no "catalog refused" line shows that the body was not parsed.
    QCOMPARE(LogCapture::count(QStringLiteral("the catalog signature does not verify")), 2);
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] catalog refused:")), 0);
}

void TestMbCheck::refusedCatalog()
{
    // Signed, but older than a catalog already seen.
    quenlet::Settings().setValue(QStringLiteral("mb/catalogSerial"), 9);
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))}, 5));
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QCOMPARE(dl->errorText(), general);
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] catalog refused: catalog serial 5 is older than 9 already seen")), 1);
    // The stored serial is not lowered to 5.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/catalogSerial")).toLongLong(), 9);
}

void TestMbCheck::httpFailures_data()
{
    // path is the file the rule applies to; padding is appended to the catalog, or served as the
    // whole signature on .sig rows; requests is how many reach the server.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QByteArray>("padding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("refusedUnread");
    // A 404 on the catalog ends after one request, a 404 on the signature after two (catalog, then
    // signature).
    QTest::addRow("catalog 404") << catalogPath << QJsonObject{{QStringLiteral("status"), 404}} << QByteArray()
                                 << cannotReach << 1 << false;
    QTest::addRow("signature 404") << catalogPath + QStringLiteral(".sig") << QJsonObject{{QStringLiteral("status"), 404}}
                                   << QByteArray() << cannotReach << 2 << false;
    // A declared length of 2,000,000 bytes is refused before the body is read, after one request.
    QTest::addRow("announces 2,000,000 bytes") << catalogPath << QJsonObject{{QStringLiteral("length"), 2000000}}
                                               << QByteArray() << general << 1 << true;
    // 1,100,000 chunked bytes carry no declared length, so the 1 MiB (1,048,576) limit is passed
    // while reading; on the next row 70,000 bytes pass 64 KiB (65,536) for the signature.
    QTest::addRow("chunked past 1 MiB") << catalogPath << QJsonObject{{QStringLiteral("chunked"), true}}
                                        << QByteArray(1100000, ' ') << general << 1 << true;
    QTest::addRow("chunked signature past 64 KiB") << catalogPath + QStringLiteral(".sig")
                                                   << QJsonObject{{QStringLiteral("chunked"), true}}
                                                   << QByteArray(70000, 's') << general << 2 << true;
}

void TestMbCheck::httpFailures()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, rule);
    QFETCH(QByteArray, padding);
    QFETCH(QString, text);
    QFETCH(int, requests);
    QFETCH(bool, refusedUnread);
    const QByteArray body = catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))});
    // On a .sig row with padding, the padding is published as the signature; otherwise padding,
    // which may be empty, is appended to the catalog, and publish signs the padded body.
    if (path.endsWith(QLatin1String(".sig")) && !padding.isEmpty())
        publish(*m_http, body, padding);
    else
        publish(*m_http, body + padding);
    // The rule is set after publishing, so the files exist and only the way they are served
    // changes.
    m_http->setRule(path, rule);
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QCOMPARE(dl->errorText(), text);
    QVERIFY(dl->errorOffersCheck());
    QCOMPARE(m_http->requests(), requests);
    // The "refused unread" line is logged only on the size rows.
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the catalog or its signature is larger than allowed — refused unread")),
             refusedUnread ? 1 : 0);
}

void TestMbCheck::noBaseTexts_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("text");
    QTest::addRow("newer program published")
        << QStringLiteral("0.9.8")
        << QStringLiteral("The album database has changed shape. Quenlet 0.9.8 reads it - get it from Settings, under Quenlet.");
    QTest::addRow("nothing newer")
        << QStringLiteral("0.9.6")
        << QStringLiteral("This version of Quenlet can't read any album database published today. Update Quenlet and it "
                          "will download the right one.");
}

void TestMbCheck::noBaseTexts()
{
    QFETCH(QString, published);
    QFETCH(QString, text);
    // Program news for linux naming the version given by the row.
    const QJsonObject app{{QStringLiteral("linux"),
                           QJsonObject{{QStringLiteral("version"), published},
                                       {QStringLiteral("date"), QStringLiteral("2026-01-02")},
                                       {QStringLiteral("page"), QStringLiteral("https://www.example.org/get")}}}};
    // The only base has schema 12 while the check asks for 11, so the catalog has no base for this
    // program.
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")), {{QStringLiteral("schema"), 12}})},
                                  6, {{QStringLiteral("app"), app}}));
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QCOMPARE(dl->errorText(), text);
    // The offer is withdrawn by a message posted right after the ending.
    QTRY_VERIFY(!dl->errorOffersCheck());
    // A catalog with no base for this program still raises the serial and refreshes the news.
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/catalogSerial")).toLongLong(), 6);
    QTRY_VERIFY(dl->appKnown());
    QCOMPARE(dl->appLatest(), published);
    // With no base found, no check time is cached.
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/checkAt")));
}

void TestMbCheck::staleCatalog()
{
    // Published 121 days before today, and the base carries a distill stamp whose month field
    // reads 13.
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")),
                                               {{QStringLiteral("distill"), QStringLiteral("20241315-120000")}})},
                                  5,
                                  {{QStringLiteral("published"), QDate::currentDate().addDays(-121).toString(Qt::ISODate)}}));
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QVERIFY(dl->hasOffer());
    // The offer still stands, but its day reads empty.
    QVERIFY(dl->offerDay().isEmpty());
    QCOMPARE(LogCapture::count(QStringLiteral("[mb] the catalog was published 121 days ago — served stale?")), 1);
}

void TestMbCheck::upToDateWithTheInstalledMark()
{
    // A records file made with a default Stamp is installed as the current database; the data
    // folder is set again afterwards, and the path is checked to still be current.
    const QString path = makeRecordsFile(Stamp{}, true);
    QVERIFY(mb::setCurrentDatabase(path));
    mb::setDataDir(m_data);
    QCOMPARE(mb::currentDatabasePath(), path);
    // The installed id_epoch is longer; its first 12 characters are compared.
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))}));
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    // Same epoch and version as installed: up to date, nothing offered.
    QVERIFY(dl->upToDate());
    QVERIFY(!dl->hasOffer());

    // Another version on offer is newer.
    quenlet::Settings().remove(QStringLiteral("mb/checkAt"));
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")), {{QStringLiteral("version"), 8}})}));
    // The same downloader runs a second check after the first has settled.
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QVERIFY(dl->hasOffer());
    QVERIFY(!dl->upToDate());
}

void TestMbCheck::tlsClockAndTrust()
{
    // The same signed body on both bad servers.
    const QByteArray body = catalogBytes({catalogBase(m_https->url(QStringLiteral("/db.zst")))});
    publish(*m_expired, body);
    publish(*m_untrusted, body);
    auto dl = make();
    QVERIFY(runCheck(*dl, m_expired->url(catalogPath)));
    QVERIFY2(dl->errorText().startsWith(QStringLiteral("Your computer's clock says ")), qPrintable(dl->errorText()));
    QVERIFY(dl->errorText().endsWith(QStringLiteral(". The connection can't be verified until the clock is fixed.")));
    // The clock text contains the current year, read from this machine's clock.
    QVERIFY(dl->errorText().contains(QString::number(QDate::currentDate().year())));

    // In date but not trusted: the errors are not ignored, and it is not a clock matter.
    QVERIFY(runCheck(*dl, m_untrusted->url(catalogPath)));
    QCOMPARE(dl->errorText(), cannotReach);
    // No request reaches the server's log: the TLS handshake fails before any HTTP request is
    // sent.
    QCOMPARE(m_untrusted->requests(), 0);
}

void TestMbCheck::unprotectedAddress()
{
    auto dl = make();
    QVERIFY(runCheck(*dl, QStringLiteral("http://192.168.77.1/records/latest.json")));
    QCOMPARE(dl->errorText(),
             QStringLiteral("The album database was offered over an unprotected connection. Quenlet will not download it."));
    // This refusal still offers to check again.
    QVERIFY(dl->errorOffersCheck());
}

void TestMbCheck::redirects()
{
    const QByteArray body = catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))});
    publish(*m_other, body);
    // The same signed body under /moved/ on m_http, with its .sig beside it.
    publish(*m_http, body, QByteArray(), QStringLiteral("/moved/latest.json"));
    // To a loopback address the rule does not allow: refused, and the other server sees nothing.
    m_http->setRule(catalogPath, {{QStringLiteral("redirect"), m_other->url(catalogPath)}});
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QCOMPARE(dl->errorText(), cannotReach);
    QCOMPARE(m_other->requests(), 0);
    // To an allowed address: followed.
    m_http->setRule(catalogPath, {{QStringLiteral("redirect"), m_http->url(QStringLiteral("/moved/latest.json"))}});
    // The signature request is redirected on its own, to its own moved path.
    m_http->setRule(catalogPath + QStringLiteral(".sig"),
                    {{QStringLiteral("redirect"), m_http->url(QStringLiteral("/moved/latest.json.sig"))}});
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QVERIFY2(!dl->failed(), qPrintable(dl->errorText()));
    QVERIFY(dl->hasOffer());
}

void TestMbCheck::lockHeldElsewhere()
{
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))}));
    // A folder lock held by this process, which the check then reports as held elsewhere.
    mb::FolderLock holder;
    QVERIFY(holder.tryLock());
    auto dl = make();
    QVERIFY(runCheck(*dl, m_http->url(catalogPath)));
    QVERIFY(dl->lockedElsewhere());
    QVERIFY(!dl->checking());
    QVERIFY(!dl->failed());
    // No request at all: the lock is tried before any network use.
    QCOMPARE(m_http->requests(), 0);
}

void TestMbCheck::cancelWithTheRealTick()
{
    // A 100 ms tick instead of the 1 ms default.
    auto dl = make(100);
    // A request that stalls: cancel aborts it at the next 200 ms look.
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))}));
    // The server stops sending after 10, as its log line records, and holds the connection open.
    m_http->setRule(catalogPath, {{QStringLiteral("stallAfter"), 10}});
    QSignalSpy settled(dl.get(), &MbDownload::settled);
    dl->check(m_http->url(catalogPath), 11);
    // Waits until the request is really stalled before cancelling.
    QTRY_VERIFY_WITH_TIMEOUT(m_http->log().contains(QStringLiteral("stalled after 10")), 10000);
    QElapsedTimer clock;
    clock.start();
    dl->cancel();
    QVERIFY(settled.wait(5000));
    // The 250 ms bound allows one 200 ms look plus slack.
    QVERIFY2(clock.elapsed() <= 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(dl->errorText(), QStringLiteral("Stopped."));

    // During the 3 s pause after a signature that does not verify: the pause ends within 100 ms, and
    // the next request is aborted at its first 200 ms look.
    m_http->clearRules();
    const QByteArray body = catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))});
    QByteArray sig = m_key.sign(body);
    sig[5] = char(sig[5] ^ 1);
    publish(*m_http, body, sig);
    // Counters reset so that the waits below see only the second run.
    LogCapture::clear();
    settled.clear();
    dl->check(m_http->url(catalogPath), 11);
    // Waits until the first attempt has failed, which starts the pause.
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(QStringLiteral("(attempt 1)")) == 1, 10000);
    m_http->clearLog();
    clock.restart();
    dl->cancel();
    QVERIFY(settled.wait(5000));
    // Up to 100 ms for the pause to notice the cancel, plus the 250 ms of the first part.
    QVERIFY2(clock.elapsed() <= 100 + 250, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(dl->errorText(), QStringLiteral("Stopped."));
    // No second attempt is made after the cancel.
    QCOMPARE(LogCapture::count(QStringLiteral("(attempt 2)")), 0);
}

void TestMbCheck::weeklyLook_data()
{
    QTest::addColumn<qint64>("age"); // of "app/checkedAt"; negative: in the future; 0: absent
    QTest::addColumn<bool>("looks");
    // 604800000 ms is 7 × 24 × 3600 × 1000, one week; 604800000 − 3600000 = 601200000 is 6 days 23
    // hours and not yet due; exactly a week is due; an hour in the future is not.
    QTest::addRow("never looked") << qint64(0) << true;
    QTest::addRow("6 days 23 hours") << qint64(604800000 - 3600000) << false;
    QTest::addRow("exactly a week") << qint64(604800000) << true;
    QTest::addRow("in the future") << qint64(-3600000) << false;
}

void TestMbCheck::weeklyLook()
{
    QFETCH(qint64, age);
    QFETCH(bool, looks);
    const QJsonObject app{{QStringLiteral("linux"),
                           QJsonObject{{QStringLiteral("version"), QStringLiteral("0.9.8")},
                                       {QStringLiteral("date"), QStringLiteral("2026-01-02")},
                                       {QStringLiteral("page"), QStringLiteral("https://www.example.org/get")}}}};
    // Catalog serial 8 with program news naming 0.9.8.
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))}, 8, {{QStringLiteral("app"), app}}));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 stored = now - age;
    // For age 0 nothing is written, so the "never looked" row has no key at all.
    if (age != 0)
        quenlet::Settings().setValue(QStringLiteral("app/checkedAt"), stored);
    auto dl = make();
    // The weekly look uses the address and schema set here.
    dl->setManifest(m_http->url(catalogPath), 11);
    QSignalSpy changed(dl.get(), &MbDownload::changed);
    dl->weeklyCatalogLook();
    if (looks) {
        // A look in progress ends with changed.
        QVERIFY(changed.wait(10000));
        QTRY_VERIFY(dl->appKnown());
        QCOMPARE(dl->appLatest(), QStringLiteral("0.9.8"));
        QTRY_COMPARE(LogCapture::count(QStringLiteral("[app] the weekly look at the catalog: done")), 1);
        // The look stores its own time.
        QVERIFY(quenlet::Settings().value(QStringLiteral("app/checkedAt")).toLongLong() >= now);
        QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/catalogSerial")).toLongLong(), 8);
        // The look touches neither the check cache nor the offer.
        QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/checkAt")));
        QVERIFY(!dl->hasOffer());
        QVERIFY(!dl->active());
    } else {
        dl.reset(); // joins a weekly thread if one had started
        QCOMPARE(m_http->requests(), 0);
        const qint64 after = quenlet::Settings().value(QStringLiteral("app/checkedAt")).toLongLong();
        // A time in the future is not kept: it is replaced by one at or after now and before the
        // stored one.
        if (age < 0)
            QVERIFY(after >= now && after < stored);
        else
            QCOMPARE(after, stored);
    }
}

void TestMbCheck::weeklyLookBadSignature()
{
    const QByteArray body = catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))});
    QByteArray sig = m_key.sign(body);
    sig[1] = char(sig[1] ^ 4);
    publish(*m_http, body, sig);
    auto dl = make();
    dl->setManifest(m_http->url(catalogPath), 11);
    QSignalSpy changed(dl.get(), &MbDownload::changed);
    dl->weeklyCatalogLook();
    // Waits until the catalog and its signature have both been requested.
    QTRY_COMPARE_WITH_TIMEOUT(m_http->requests(), 2, 10000);
    // Destroying the downloader joins the weekly thread before the results are read.
    dl.reset();
    // A failed look leaves nothing: no signal, no stored time or serial, and no log line under
    // either prefix.
    QCOMPARE(changed.size(), 0);
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("app/checkedAt")));
    QVERIFY(!quenlet::Settings().contains(QStringLiteral("mb/catalogSerial")));
    QCOMPARE(LogCapture::count(QStringLiteral("[app]")), 0);
    QCOMPARE(LogCapture::count(QStringLiteral("[mb]")), 0);
}

void TestMbCheck::keysUnusable()
{
    publish(*m_http, catalogBytes({catalogBase(m_http->url(QStringLiteral("/db.zst")))}));
    // libcrypto loads any 32 bytes as an Ed25519 key; with only the null provider it cannot.
    const QString conf = m_home.filePath(QStringLiteral("null-provider.cnf"));
    // The configuration activates only the null provider.
    QVERIFY(writeAll(conf, "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                           "[provider_sect]\nnull = null_sect\n[null_sect]\nactivate = 1\n"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENSSL_CONF"), conf);
    // A config folder of its own, so the child does not write into this test's settings.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("child-config")));
    child.setProcessEnvironment(env);
    // QUENLET_MBDL_CHILD is a helper program path set at build time; its "check" mode takes the
    // data folder, the catalog address and the trusted key in hex, and prints name=value lines on
    // standard output.
    child.start(QStringLiteral(QUENLET_MBDL_CHILD),
                {QStringLiteral("check"), m_data, m_http->url(catalogPath), QString::fromLatin1(m_key.publicKey().toHex())});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("errorText=This copy of Quenlet can't verify downloads, so it won't fetch the "
                                         "album database. Reinstall Quenlet.")),
             qPrintable(out + QString::fromUtf8(child.readAllStandardError())));
    // The error comes without the offer to check again.
    QVERIFY(out.contains(QStringLiteral("offerCheck=0")));
}

QTEST_GUILESS_MAIN(TestMbCheck)
#include "tst_mbcheck.moc"
