// The catalog reader, the app news, the transport rule, versions, the signature check, the stored
// base form and the serial keeper, on catalog bodies made here.

#include "serverfixture.h"

#include "albumdb/download/catalog.h"
#include "core/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Tests the mb catalog functions against JSON bodies built in memory with serverfixture's
// catalogBytes and catalogBase. The local helpers add, replace or drop one key, either at document
// level or in a single base. Each data slot lists inputs with their expected outcome, including
// the exact refusal text, and the matching slot makes one mb call per row and compares.
// initTestCase points the configuration root at a temporary directory before any test runs, so the
// settings written by serialOnlyGrows stay inside it. fold is the text-rules value most rows ask
// readCatalog for.
const QString fold = QStringLiteral("e966d1190dd7");
const QString httpsUrl = QStringLiteral("https://data.example.org/db/records-1.db.zst");

// Returns a copy of o with key set to value, or with key removed when value is Undefined. This
// lets a row describe a missing key with QJsonValue::Undefined.
QJsonObject withKey(QJsonObject o, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return o;
}

// Parses the default one-base catalog, changes one top-level key such as name, serial or bases,
// and serialises it again in compact form.
QByteArray docWith(const QString &key, const QJsonValue &value)
{
    QJsonObject doc = QJsonDocument::fromJson(catalogBytes({catalogBase(httpsUrl)})).object();
    return QJsonDocument(withKey(doc, key, value)).toJson(QJsonDocument::Compact);
}

// A catalog with a single base in which one key is changed or dropped, used by the rows that check
// each base field.
QByteArray oneBase(const QString &key, const QJsonValue &value)
{
    return catalogBytes({withKey(catalogBase(httpsUrl), key, value)});
}

// Builds {"app": {"linux": block, "insecure_below": ...}, "published": ...}. insecure_below is
// added inside app only when given, so Undefined means the key is absent.
QByteArray appDoc(const QJsonObject &platformBlock, const QJsonValue &insecure = QJsonValue::Undefined,
                  const QString &published = QStringLiteral("2026-01-10"))
{
    QJsonObject app{{QStringLiteral("linux"), platformBlock}};
    if (!insecure.isUndefined())
        app.insert(QStringLiteral("insecure_below"), insecure);
    return QJsonDocument(QJsonObject{{QStringLiteral("app"), app}, {QStringLiteral("published"), published}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject block(const QString &page = QStringLiteral("https://www.example.org/get"),
                  const QString &version = QStringLiteral("0.9.8"), const QString &date = QStringLiteral("2026-01-09"))
{
    return QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("date"), date}, {QStringLiteral("page"), page}};
}

} // namespace

class TestCatalog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void reading_data();
    void reading();
    void takesTheFirstFittingBase();
    void sizeBound();
    void appNews_data();
    void appNews();
    void transport_data();
    void transport();
    void versions_data();
    void versions();
    void signatures();
    void names_data();
    void names();
    void wholeNumbers();
    void storedForm();
    void serialOnlyGrows();
    void days_data();
    void days();
    void unreleased_data();
    void unreleased();

private:
    // Holds the configuration root for the whole run. Removing it at teardown drops whatever
    // settings the tests wrote.
    QTemporaryDir m_home;
};

void TestCatalog::initTestCase()
{
    // Set before the first test, so configuration stored during the run goes under the temporary
    // directory rather than the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
}

void TestCatalog::reading_data()
{
    // Each row gives a body, the lowest serial already seen, the fold wanted, the expected result
    // as an int and the exact reason. An empty reason means readCatalog must leave why empty.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("minSerial");
    QTest::addColumn<QString>("wantFold");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason");

    // The enum values are stored as ints because the data column is typed int. reading converts
    // the result the same way before comparing.
    const int accepted = int(mb::CatalogResult::Accepted);
    const int refused = int(mb::CatalogResult::Refused);
    const int older = int(mb::CatalogResult::OlderSerial);
    const int noBase = int(mb::CatalogResult::NoBase);
    const QString serialRange = QStringLiteral("catalog serial missing or out of range");

    QTest::addRow("good") << catalogBytes({catalogBase(httpsUrl)}) << qint64(0) << fold << accepted << QString();
    QTest::addRow("not json") << QByteArray("{nope") << qint64(0) << fold << refused
                              << QStringLiteral("catalog is not a JSON object");
    QTest::addRow("array") << QByteArray("[1]") << qint64(0) << fold << refused
                           << QStringLiteral("catalog is not a JSON object");
    // The refusal quotes only the first 40 characters of a bad name: the 20 x and then 20 of the
    // 40 y.
    QTest::addRow("wrong name, 60 chars")
        << docWith(QStringLiteral("name"), QString(QString(20, QLatin1Char('x')) + QString(40, QLatin1Char('y')))) << qint64(0)
        << fold << refused
        << QStringLiteral("catalog says it is «%1», asked for «latest.json»")
               .arg(QString(20, QLatin1Char('x')) + QString(20, QLatin1Char('y')));
    // Names are compared with case: "Latest.json" is refused.
    QTest::addRow("name differs in case") << docWith(QStringLiteral("name"), QStringLiteral("Latest.json")) << qint64(0)
                                          << fold << refused
                                          << QStringLiteral("catalog says it is «Latest.json», asked for «latest.json»");
    // The serial must be a JSON number holding a whole value from 1 to 2^53. 0, 3.5, the text "5"
    // and 2^53+2 are refused, while 2^53 itself is accepted.
    QTest::addRow("serial 0") << docWith(QStringLiteral("serial"), 0) << qint64(0) << fold << refused << serialRange;
    QTest::addRow("serial 2^53+2") << docWith(QStringLiteral("serial"), 9007199254740994.0) << qint64(0) << fold
                                   << refused << serialRange;
    QTest::addRow("serial 3.5") << docWith(QStringLiteral("serial"), 3.5) << qint64(0) << fold << refused << serialRange;
    QTest::addRow("serial as text") << docWith(QStringLiteral("serial"), QStringLiteral("5")) << qint64(0) << fold
                                    << refused << serialRange;
    QTest::addRow("serial 2^53") << docWith(QStringLiteral("serial"), 9007199254740992.0) << qint64(0) << fold
                                 << accepted << QString();
    // A serial equal to the one already seen is accepted. Only a smaller one gives OlderSerial,
    // with both numbers in the reason.
    QTest::addRow("serial equal to seen") << catalogBytes({catalogBase(httpsUrl)}, 5) << qint64(5) << fold << accepted
                                          << QString();
    QTest::addRow("serial older") << catalogBytes({catalogBase(httpsUrl)}, 4) << qint64(5) << fold << older
                                  << QStringLiteral("catalog serial 4 is older than 5 already seen");
    // A missing bases key is a format refusal. An empty array is not: it gives NoBase and names
    // the schema asked for, 11.
    QTest::addRow("no bases") << docWith(QStringLiteral("bases"), QJsonValue::Undefined) << qint64(0) << fold << refused
                              << QStringLiteral("catalog has no bases[]");
    QTest::addRow("empty bases") << catalogBytes({}) << qint64(0) << fold << noBase
                                 << QStringLiteral("no base for schema 11");
    // eight ends up as seven schema-3 bases followed by one schema-11 base. Eight schema-3 copies
    // are appended, a schema-11 base is added as a ninth, and then the first entry is removed. At
    // eight entries, the fitting base at the end is still found. nine has nine entries and is
    // refused on its count, with no fitting base in it.
    QJsonArray eight;
    QJsonArray nine;
    for (int i = 0; i < 9; ++i) {
        const QJsonObject b = catalogBase(httpsUrl, {{QStringLiteral("schema"), 3}});
        if (i < 8)
            eight.append(b);
        nine.append(b);
    }
    eight.append(catalogBase(httpsUrl));
    eight.removeFirst();
    QTest::addRow("eight bases") << catalogBytes(eight) << qint64(0) << fold << accepted << QString();
    QTest::addRow("nine bases") << catalogBytes(nine) << qint64(0) << fold << refused
                                << QStringLiteral("catalog lists 9 bases, more than 8");
    // One entry that is not an object refuses the whole catalog, even though a valid base follows
    // it.
    QTest::addRow("entry not an object") << catalogBytes({QJsonValue(3), catalogBase(httpsUrl)}) << qint64(0) << fold
                                         << refused << QStringLiteral("a catalog entry is not an object");
    // Entries for other schemas are not checked field by field. This schema-12 entry with an ftp
    // url and a bad epoch is passed over, and the schema-11 base after it is taken.
    QTest::addRow("broken other schema is passed over")
        << catalogBytes({catalogBase(QStringLiteral("ftp://x"), {{QStringLiteral("schema"), 12},
                                                                 {QStringLiteral("epoch"), QStringLiteral("X")}}),
                         catalogBase(httpsUrl)})
        << qint64(0) << fold << accepted << QString();
    // Unlike the other fields, an entry's schema is always checked. Schema 0 or a text schema
    // refuses the catalog even when a good base comes later.
    QTest::addRow("schema 0 anywhere before")
        << catalogBytes({catalogBase(httpsUrl, {{QStringLiteral("schema"), 0}}), catalogBase(httpsUrl)}) << qint64(0)
        << fold << refused << QStringLiteral("a catalog entry has no valid schema");
    QTest::addRow("schema as text")
        << catalogBytes({catalogBase(httpsUrl, {{QStringLiteral("schema"), QStringLiteral("11")}})}) << qint64(0)
        << fold << refused << QStringLiteral("a catalog entry has no valid schema");
    // An entry without a fold fits whatever fold is wanted, here one the base could not match.
    QTest::addRow("no fold, any rules wanted") << oneBase(QStringLiteral("fold"), QJsonValue::Undefined) << qint64(0)
                                               << QStringLiteral("ffffffffffff") << accepted << QString();
    // The fold must be 12 lowercase hex digits, so an upper-case fold is a refusal, not a
    // mismatch.
    QTest::addRow("fold upper case") << oneBase(QStringLiteral("fold"), QStringLiteral("E966D1190DD7")) << qint64(0)
                                     << fold << refused << QStringLiteral("catalog fold is not 12 hex digits");
    // A well-formed fold that differs from the one wanted makes the entry unfit. With no other
    // base the result is NoBase, and the reason adds the wanted fold.
    QTest::addRow("fold other rules") << oneBase(QStringLiteral("fold"), QStringLiteral("aaaaaaaaaaaa")) << qint64(0)
                                      << fold << noBase
                                      << QStringLiteral("no base for schema 11 built with text rules e966d1190dd7");
    // An empty wanted fold accepts an entry with any fold.
    QTest::addRow("fold other rules, none wanted") << oneBase(QStringLiteral("fold"), QStringLiteral("aaaaaaaaaaaa"))
                                                   << qint64(0) << QString() << accepted << QString();
    // ready may be absent. When present it must be a 12-hex-digit string, so null and numbers are
    // refused.
    QTest::addRow("ready null") << oneBase(QStringLiteral("ready"), QJsonValue::Null) << qint64(0) << fold << refused
                                << QStringLiteral("catalog ready is not 12 hex digits");
    QTest::addRow("ready absent") << oneBase(QStringLiteral("ready"), QJsonValue::Undefined) << qint64(0) << fold
                                  << accepted << QString();
    QTest::addRow("ready number") << oneBase(QStringLiteral("ready"), 5) << qint64(0) << fold << refused
                                  << QStringLiteral("catalog ready is not 12 hex digits");
    QTest::addRow("epoch upper") << oneBase(QStringLiteral("epoch"), QStringLiteral("0123456789AB")) << qint64(0) << fold
                                 << refused << QStringLiteral("catalog epoch is not 12 hex digits");
    // The version bounds are inclusive: 0 and 100000 are the first values outside them.
    QTest::addRow("version 0") << oneBase(QStringLiteral("version"), 0) << qint64(0) << fold << refused
                               << QStringLiteral("catalog version outside 1..99999");
    QTest::addRow("version 100000") << oneBase(QStringLiteral("version"), 100000) << qint64(0) << fold << refused
                                    << QStringLiteral("catalog version outside 1..99999");
    // The distill value lacks its seconds, so it does not match the YYYYMMDD-HHMMSS pattern.
    QTest::addRow("distill short") << oneBase(QStringLiteral("distill"), QStringLiteral("20240315-1200")) << qint64(0)
                                   << fold << refused << QStringLiteral("catalog distill is not YYYYMMDD-HHMMSS");
    const QString notHttps = QStringLiteral("catalog url is not https");
    // Plain http is accepted only for a loopback host such as localhost, on any port. A LAN
    // address or another scheme gives the https refusal.
    QTest::addRow("url http localhost any port")
        << oneBase(QStringLiteral("url"), QStringLiteral("http://localhost:8123/x.zst")) << qint64(0) << fold << accepted
        << QString();
    QTest::addRow("url http lan") << oneBase(QStringLiteral("url"), QStringLiteral("http://192.168.1.4/x.zst"))
                                  << qint64(0) << fold << refused << notHttps;
    QTest::addRow("url ftp") << oneBase(QStringLiteral("url"), QStringLiteral("ftp://example.org/x.zst")) << qint64(0)
                             << fold << refused << notHttps;
    QTest::addRow("url 2049 chars")
        << oneBase(QStringLiteral("url"), QString(QStringLiteral("https://example.org/") + QString(2029, QLatin1Char('a'))))
        << qint64(0) << fold << refused << notHttps;
    // Both checksums must be 64 lowercase hex digits. Upper case and 63 digits share one reason.
    QTest::addRow("sha256 upper") << oneBase(QStringLiteral("sha256"), QString(64, QLatin1Char('A'))) << qint64(0)
                                  << fold << refused
                                  << QStringLiteral("catalog checksums are not 64 lowercase hex digits");
    QTest::addRow("plain_sha256 short") << oneBase(QStringLiteral("plain_sha256"), QString(63, QLatin1Char('a')))
                                        << qint64(0) << fold << refused
                                        << QStringLiteral("catalog checksums are not 64 lowercase hex digits");
    // 2^40+1 = 1099511627777 is out of range for bytes, and a missing plain_bytes gets the same
    // reason.
    QTest::addRow("bytes 2^40+1") << oneBase(QStringLiteral("bytes"), 1099511627777.0) << qint64(0) << fold << refused
                                  << QStringLiteral("catalog sizes missing or out of range");
    QTest::addRow("plain_bytes missing") << oneBase(QStringLiteral("plain_bytes"), QJsonValue::Undefined) << qint64(0)
                                         << fold << refused << QStringLiteral("catalog sizes missing or out of range");
}

// Seeds base.epoch and serial with marker values to tell whether readCatalog wrote them. On
// acceptance, the epoch and schema come from the chosen entry and the serial from the document. On
// any refusal, the base stays untouched. NoBase still reports the document's serial, 5 for the
// default catalog, while other failures leave serial at -1.
void TestCatalog::reading()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, minSerial);
    QFETCH(QString, wantFold);
    QFETCH(int, result);
    QFETCH(QString, reason);
    mb::CatalogBase base;
    base.epoch = QStringLiteral("untouched");
    qint64 serial = -1;
    QString why;
    const mb::CatalogResult got = mb::readCatalog(body, QStringLiteral("latest.json"), 11, minSerial, &base, &serial,
                                                  &why, wantFold);
    QCOMPARE(int(got), result);
    QCOMPARE(why, reason);
    if (got == mb::CatalogResult::Accepted) {
        QCOMPARE(base.epoch, QStringLiteral("0123456789ab"));
        QCOMPARE(base.schema, 11);
        QCOMPARE(serial, QJsonDocument::fromJson(body).object().value(QStringLiteral("serial")).toInteger());
    } else {
        QCOMPARE(base.epoch, QStringLiteral("untouched"));
        QCOMPARE(serial, got == mb::CatalogResult::NoBase ? 5 : -1);
    }
}

void TestCatalog::takesTheFirstFittingBase()
{
    // The first entry has another fold and a higher version, so it is passed over. The second fits
    // and wins even though the third, with no fold, would also fit with version 9. Order, not
    // version, decides. The expected sizes, 1000 and 4000, are those catalogBase supplies, since
    // no entry sets them.
    const QByteArray body =
        catalogBytes({catalogBase(httpsUrl, {{QStringLiteral("fold"), QStringLiteral("aaaaaaaaaaaa")},
                                             {QStringLiteral("version"), 99}}),
                      catalogBase(httpsUrl, {{QStringLiteral("fold"), fold}, {QStringLiteral("version"), 8},
                                             {QStringLiteral("ready"), fold}}),
                      catalogBase(httpsUrl, {{QStringLiteral("version"), 9}})});
    mb::CatalogBase base;
    // Null output pointers are allowed. Here only the base is wanted.
    QCOMPARE(mb::readCatalog(body, QStringLiteral("latest.json"), 11, 0, &base, nullptr, nullptr, fold),
             mb::CatalogResult::Accepted);
    QCOMPARE(base.version, 8);
    QCOMPARE(base.fold, fold);
    QCOMPARE(base.ready, fold);
    QCOMPARE(base.bytes, 1000);
    QCOMPARE(base.plainBytes, 4000);
}

void TestCatalog::sizeBound()
{
    // Pads a valid catalog with spaces to exactly 1 MiB, 1048576 bytes, which is still read. One
    // more byte goes over the limit. Trailing spaces keep the JSON valid, so size is the only
    // cause of the refusal.
    QByteArray body = catalogBytes({catalogBase(httpsUrl)});
    body.append(QByteArray(1048576 - body.size(), ' '));
    QCOMPARE(body.size(), 1048576);
    QCOMPARE(mb::readCatalog(body, QStringLiteral("latest.json"), 11, 0, nullptr, nullptr, nullptr, fold),
             mb::CatalogResult::Accepted);
    body.append(' ');
    QString why;
    QCOMPARE(mb::readCatalog(body, QStringLiteral("latest.json"), 11, 0, nullptr, nullptr, &why, fold),
             mb::CatalogResult::Refused);
    QCOMPARE(why, QStringLiteral("catalog larger than 1 MiB"));
}

void TestCatalog::appNews_data()
{
    // known says whether a usable linux entry was found. insecure and published are checked apart
    // from it, so a published value that is not a date only empties published and the entry stays
    // known.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("insecure");
    QTest::addColumn<QString>("published");

    const QString day = QStringLiteral("2026-01-10");
    QTest::addRow("good") << appDoc(block()) << true << QString() << day;
    // insecure_below is an object keyed by platform. An empty string there means no bound, while a
    // non-object or a value that is not a valid version makes the whole news unknown.
    QTest::addRow("insecure below") << appDoc(block(), QJsonObject{{QStringLiteral("linux"), QStringLiteral("0.9.7")}})
                                    << true << QStringLiteral("0.9.7") << day;
    QTest::addRow("insecure empty") << appDoc(block(), QJsonObject{{QStringLiteral("linux"), QString()}}) << true
                                    << QString() << day;
    QTest::addRow("insecure not an object") << appDoc(block(), QStringLiteral("0.9.7")) << false << QString() << day;
    QTest::addRow("insecure bad version")
        << appDoc(block(), QJsonObject{{QStringLiteral("linux"), QStringLiteral("nine")}}) << false << QString() << day;
    QTest::addRow("page with port") << appDoc(block(QStringLiteral("https://www.example.org:444/get"))) << false
                                    << QString() << day;
    QTest::addRow("page with user") << appDoc(block(QStringLiteral("https://me@www.example.org/get"))) << false
                                    << QString() << day;
    QTest::addRow("page other host") << appDoc(block(QStringLiteral("https://evil.example.org/get"))) << false
                                     << QString() << day;
    QTest::addRow("page http") << appDoc(block(QStringLiteral("http://www.example.org/get"))) << false << QString()
                               << day;
    QTest::addRow("page too long")
        << appDoc(block(QStringLiteral("https://www.example.org/") + QString(240, QLatin1Char('a')))) << false
        << QString() << day;
    // 0.0.0 is not a valid version, and 2026-02-30 is not a real date. Either makes the entry
    // unknown.
    QTest::addRow("bad version") << appDoc(block(QStringLiteral("https://www.example.org/get"), QStringLiteral("0.0.0")))
                                 << false << QString() << day;
    QTest::addRow("bad date")
        << appDoc(block(QStringLiteral("https://www.example.org/get"), QStringLiteral("1.0"), QStringLiteral("2026-02-30")))
        << false << QString() << day;
    QTest::addRow("published not a date") << appDoc(block(), QJsonValue::Undefined, QStringLiteral("2026-13-01")) << true
                                          << QString() << QString();
    // Entries for other platforms are ignored, so a document with only windows has nothing known
    // for linux.
    QTest::addRow("only other platforms")
        << QJsonDocument(QJsonObject{{QStringLiteral("app"), QJsonObject{{QStringLiteral("windows"), block()}}},
                                     {QStringLiteral("published"), day}})
               .toJson()
        << false << QString() << day;
    QTest::addRow("not json") << QByteArray("x") << false << QString() << QString();
}

void TestCatalog::appNews()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, known);
    QFETCH(QString, insecure);
    QFETCH(QString, published);
    const mb::AppNews news = mb::readAppNews(body, QStringLiteral("linux"), QStringLiteral("www.example.org"));
    QCOMPARE(news.known, known);
    QCOMPARE(news.insecureBelow, insecure);
    QCOMPARE(news.published, published);
    if (known) {
        QCOMPARE(news.version, QStringLiteral("0.9.8"));
        QCOMPARE(news.page, QStringLiteral("https://www.example.org/get"));
    } else {
        // When the entry is not known, version, page and date must all be empty, so no part of a
        // refused entry comes through.
        QVERIFY(news.version.isEmpty() && news.page.isEmpty() && news.date.isEmpty());
    }
}

void TestCatalog::transport_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::addRow("https") << QStringLiteral("https://data.example.org/x") << true;
    QTest::addRow("https no host") << QStringLiteral("https:///x") << false;
    QTest::addRow("http 127.0.0.1") << QStringLiteral("http://127.0.0.1:5000/x") << true;
    QTest::addRow("http localhost") << QStringLiteral("http://localhost/x") << true;
    QTest::addRow("http ::1") << QStringLiteral("http://[::1]:80/x") << true;
    QTest::addRow("http 127.0.0.2") << QStringLiteral("http://127.0.0.2/x") << false;
    QTest::addRow("http lan") << QStringLiteral("http://192.168.0.2/x") << false;
    QTest::addRow("ftp") << QStringLiteral("ftp://127.0.0.1/x") << false;
    QTest::addRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::addRow("2049 long") << QStringLiteral("https://a.org/") + QString(2035, QLatin1Char('b')) << false;
}

void TestCatalog::transport()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    // TolerantMode parses each string as a user would type it.
    QCOMPARE(mb::transportAllowed(QUrl(url, QUrl::TolerantMode)), allowed);
}

void TestCatalog::versions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    // Pieces are compared as numbers, so 0.10 is above 0.9.6, and a missing piece counts as 0. A
    // prerelease label sorts below the plain release, but two labels are not ordered against each
    // other. 0.0.0, a single number and five pieces are invalid and compare as 0 against 1.0.
    QTest::addRow("rc below release") << QStringLiteral("1.0-rc.1") << QStringLiteral("1.0") << -1;
    QTest::addRow("labels not compared") << QStringLiteral("1.0-alpha.1") << QStringLiteral("1.0-beta.2") << 0;
    QTest::addRow("0.10 above 0.9.6") << QStringLiteral("0.10") << QStringLiteral("0.9.6") << 1;
    QTest::addRow("missing piece is 0") << QStringLiteral("1.2") << QStringLiteral("1.2.0") << 0;
    QTest::addRow("0.9.6.0 equals 0.9.6") << QStringLiteral("0.9.6.0") << QStringLiteral("0.9.6") << 0;
    QTest::addRow("0.0.0 invalid") << QStringLiteral("0.0.0") << QStringLiteral("1.0") << 0;
    QTest::addRow("single number invalid") << QStringLiteral("2") << QStringLiteral("1.0") << 0;
    QTest::addRow("five pieces invalid") << QStringLiteral("1.2.3.4.5") << QStringLiteral("1.0") << 0;
}

void TestCatalog::versions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    const int c = mb::compareVersions(a, b);
    // Checks the sign in both directions, so compareVersions(b, a) must be the opposite of
    // compareVersions(a, b) for every row.
    QCOMPARE(c > 0 ? 1 : c < 0 ? -1 : 0, sign);
    QCOMPARE(-(mb::compareVersions(b, a) > 0 ? 1 : mb::compareVersions(b, a) < 0 ? -1 : 0), sign);
}

void TestCatalog::signatures()
{
    QTemporaryDir dir;
    TestKey key;
    QVERIFY(key.make(dir.path()));
    const QByteArray data = catalogBytes({catalogBase(httpsUrl)});
    const QByteArray sig = key.sign(data);
    // Signatures must be exactly 64 raw bytes. One byte short, one byte extra, hex-encoded text or
    // one flipped bit all fail.
    QCOMPARE(sig.size(), 64);
    QCOMPARE(mb::verifyCatalogSignature(data, sig, {key.publicKey()}), mb::SignatureResult::Verified);
    QCOMPARE(mb::verifyCatalogSignature(data, sig.left(63), {key.publicKey()}), mb::SignatureResult::NotVerified);
    QCOMPARE(mb::verifyCatalogSignature(data, sig + 'x', {key.publicKey()}), mb::SignatureResult::NotVerified);
    QCOMPARE(mb::verifyCatalogSignature(data, sig.toHex(), {key.publicKey()}), mb::SignatureResult::NotVerified);
    // A list of keys verifies when any key matches. A 31-byte key ahead of the right one does not
    // stop verification, while an empty list never verifies.
    QCOMPARE(mb::verifyCatalogSignature(data, sig, {key.publicKey().left(31), key.publicKey()}),
             mb::SignatureResult::Verified);
    QCOMPARE(mb::verifyCatalogSignature(data, sig, {}), mb::SignatureResult::NotVerified);
    QByteArray flipped = sig;
    flipped[10] = char(flipped[10] ^ 1);
    QCOMPARE(mb::verifyCatalogSignature(data, flipped, {key.publicKey()}), mb::SignatureResult::NotVerified);
    // The built-in keys never verify the test key's signatures.
    QCOMPARE(mb::catalogKeys().size(), 2);
    for (const QByteArray &k : mb::catalogKeys())
        QCOMPARE(k.size(), 32);
    QCOMPARE(mb::verifyCatalogSignature(data, sig, mb::catalogKeys()), mb::SignatureResult::NotVerified);
}

void TestCatalog::names_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    // catalogNameFor returns the last path segment with escapes decoded and any query dropped. A
    // bare name comes back unchanged.
    QTest::addRow("plain") << QStringLiteral("https://h/records/latest.json") << QStringLiteral("latest.json");
    QTest::addRow("encoded dot") << QStringLiteral("https://h/records/latest%2Ejson") << QStringLiteral("latest.json");
    QTest::addRow("no slash") << QStringLiteral("latest.json") << QStringLiteral("latest.json");
    QTest::addRow("query ignored") << QStringLiteral("https://h/a/b.json?x=1") << QStringLiteral("b.json");
}

void TestCatalog::names()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(mb::catalogNameFor(url), name);
}

void TestCatalog::wholeNumbers()
{
    // Accepts only a JSON number with no fractional part inside the inclusive range. A fraction,
    // 10 above a top of 9, text, an undefined value and 1e300 all give an empty optional.
    QCOMPARE(mb::wholeNumberIn(QJsonValue(7.0), 1, 9).value_or(-1), 7);
    QVERIFY(!mb::wholeNumberIn(QJsonValue(7.5), 1, 9));
    QVERIFY(!mb::wholeNumberIn(QJsonValue(10), 1, 9));
    QVERIFY(!mb::wholeNumberIn(QJsonValue(QStringLiteral("7")), 1, 9));
    QVERIFY(!mb::wholeNumberIn(QJsonValue(), 1, 9));
    QVERIFY(!mb::wholeNumberIn(QJsonValue(1e300), 1, 9));
}

void TestCatalog::storedForm()
{
    mb::CatalogBase base;
    base.schema = 11;
    base.epoch = QStringLiteral("0123456789ab");
    base.version = 42;
    base.distill = QStringLiteral("20250305-101010");
    base.url = httpsUrl;
    base.sha256 = QString(64, QLatin1Char('c'));
    base.bytes = 1099511627776;
    base.plainSha256 = QString(64, QLatin1Char('d'));
    base.plainBytes = 6795575296;
    base.fold = fold;
    // fold is never written to the stored form, and ready is written only when set. Reading back
    // therefore gives an empty fold even though the base had one.
    const QJsonObject o = mb::baseToJson(base);
    QVERIFY(!o.contains(QStringLiteral("fold")));
    QVERIFY(!o.contains(QStringLiteral("ready")));
    base.ready = fold;
    const mb::CatalogBase back = mb::baseFromJson(mb::baseToJson(base));
    QCOMPARE(back.schema, 11);
    QCOMPARE(back.version, 42);
    // Sizes beyond 32 bits, 2^40 and 6795575296, survive the round trip.
    QCOMPARE(back.bytes, 1099511627776);
    QCOMPARE(back.plainBytes, 6795575296);
    QCOMPARE(back.ready, fold);
    QVERIFY(back.fold.isEmpty());
    // An empty object is read without error into a base with version 0 and an empty url.
    const mb::CatalogBase empty = mb::baseFromJson(QJsonObject());
    QCOMPARE(empty.version, 0);
    QVERIFY(empty.url.isEmpty());
}

void TestCatalog::serialOnlyGrows()
{
    // Removes the stored serial first, so an earlier run cannot affect the result. Then 3 after 7
    // leaves 7, and 2^53 is stored exactly.
    quenlet::Settings().remove(QStringLiteral("mb/catalogSerial"));
    mb::raiseCatalogSerial(7);
    mb::raiseCatalogSerial(3);
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/catalogSerial")).toLongLong(), 7);
    mb::raiseCatalogSerial(9007199254740992);
    QCOMPARE(quenlet::Settings().value(QStringLiteral("mb/catalogSerial")).toLongLong(), 9007199254740992);
}

void TestCatalog::days_data()
{
    QTest::addColumn<QString>("distill");
    QTest::addColumn<QString>("day");
    // The date part YYYYMMDD is shown as day, month name and year. Month 13, 30 February and empty
    // input give an empty string, and a value with no time part still gives its day.
    QTest::addRow("5 March 2025") << QStringLiteral("20250305-101010") << QStringLiteral("5 March 2025");
    QTest::addRow("month 13") << QStringLiteral("20251305-101010") << QString();
    QTest::addRow("30 February") << QStringLiteral("20250230-000000") << QString();
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("no time part") << QStringLiteral("20241231") << QStringLiteral("31 December 2024");
}

void TestCatalog::days()
{
    QFETCH(QString, distill);
    QFETCH(QString, day);
    QCOMPARE(mb::dayOfDistill(distill), day);
}

void TestCatalog::unreleased_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("unreleased");
    // A build counts as unreleased when its id ends in "+" or its version number is invalid, as
    // 0.0.0 is.
    QTest::addRow("released") << QStringLiteral("0.9.6") << QStringLiteral("1a2b3c4d5e") << false;
    QTest::addRow("plus") << QStringLiteral("0.9.6") << QStringLiteral("1a2b3c4d5e+") << true;
    QTest::addRow("bad number") << QStringLiteral("0.0.0") << QStringLiteral("dev") << true;
}

void TestCatalog::unreleased()
{
    QFETCH(QString, number);
    QFETCH(QString, id);
    QFETCH(bool, unreleased);
    QCOMPARE(mb::unreleasedBuild(number, id), unreleased);
}

QTEST_GUILESS_MAIN(TestCatalog)
#include "tst_catalog.moc"
