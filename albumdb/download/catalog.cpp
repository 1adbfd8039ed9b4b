/*
 * Checks and converts the catalog of published album databases. readCatalog walks a size-capped
 * JSON document, refuses it at the first malformed field, and picks the first base whose schema
 * matches and whose fold is absent, equal, or not asked for. readAppNews pulls one platform's
 * version block out of the same kind of document and returns an empty result on any doubt. A
 * signature is checked by trying each 32-byte key in turn through verifyEd25519. The regular
 * expressions are function-local statics built once, and the stored serial is raised under one
 * process-wide mutex.
 */
#include "albumdb/download/catalog.h"

#include "albumdb/download/ed25519.h"
#include "core/settings.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace quenlet::mb {

namespace {

// 2^53, the largest integer a double holds exactly, so every serial in range survives the JSON
// number round trip.
constexpr qint64 maxSerial = qint64(1) << 53;
// 2^40 bytes (1 TiB), the ceiling for both the compressed and the plain size of a base.
constexpr qint64 maxFileBytes = qint64(1) << 40;
// A bases[] longer than this is refused before any entry is looked at.
constexpr int maxBases = 8;

// Built-in verification keys, in order. Their private halves are kept by the publisher only.
constexpr const char *keyHex[] = {
    "50ebbf84f92d50f11e35722aabe47c16c26a9a26e9e2c8ee91e3f40758dbe47b",
    "fdcae04182e399851a63b6229ccf3e8ffdf841c8365a9a05e7d7242237ea081f",
};

// Exactly twelve lowercase hex digits; uppercase fails. Used for epoch, fold and ready.
const QRegularExpression &hex12()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{12}$"));
    return pattern;
}

const QRegularExpression &hex64()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern;
}

// Only the shape is checked: eight digits, a dash, six digits. Whether the digits form a real date
// and time is not checked.
const QRegularExpression &distillPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{8}-\\d{6}$"));
    return pattern;
}

const QRegularExpression &datePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return pattern;
}

// Two to four dot-separated groups of one to four digits, with an optional -alpha.N, -beta.N or
// -rc.N tail. So "1.2" and "1.2.3-rc.1" match, while "1" and "1.2.3-dev" do not.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{1,4}(\\.\\d{1,4}){1,3}(-(alpha|beta|rc)\\.\\d{1,4})?$"));
    return pattern;
}

// Shared by every raiseCatalogSerial call, so that read, compare and write of the stored serial do
// not interleave between threads of this process.
QMutex &serialMutex()
{
    static QMutex mutex;
    return mutex;
}

bool isHex12(const QString &text)
{
    return hex12().match(text).hasMatch();
}

// reason may be null for callers that want only the result.
void refuse(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

} // namespace

// Accepts only a JSON number (a string "5" fails) that is finite, integral and inside [low, high].
// The ±9.2e18 gate keeps the qint64 cast defined, and the round trip through double rejects any
// value that changed on the way. For example, 3.5 fails trunc, 1e19 fails the gate, and 7 fails
// the range 1..5.
std::optional<qint64> wholeNumberIn(const QJsonValue &value, qint64 low, qint64 high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    const qint64 n = qint64(d);
    if (double(n) != d || n < low || n > high)
        return std::nullopt;
    return n;
}

bool isSha256Hex(const QString &text)
{
    return hex64().match(text).hasMatch();
}

// The 2048 limit applies to the fully encoded form. The scheme is compared case-insensitively.
// https needs any non-empty host, while http is allowed only to the three loopback names.
bool transportAllowed(const QUrl &url)
{
    if (!url.isValid() || url.toString(QUrl::FullyEncoded).size() > 2048)
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("http")) {
        const QString host = url.host();
        return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
               || host == QLatin1String("::1");
    }
    return false;
}

bool validVersion(const QString &text)
{
    return text.size() <= 40 && versionPattern().match(text).hasMatch() && text != QLatin1String("0.0.0");
}

// Numeric groups are compared first, with missing groups counted as 0, so "1.2" equals "1.2.0" and
// "1.10" is above "1.9" (10 > 9). Only when the numbers tie does a pre-release tail matter: it
// ranks below the plain release. The tail's kind and number are not compared, so "1.2-alpha.1"
// equals "1.2-rc.3".
int compareVersions(const QString &a, const QString &b)
{
    if (!validVersion(a) || !validVersion(b))
        return 0;
    const QStringList pa = a.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    const QStringList pb = b.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const int x = i < pa.size() ? pa.at(i).toInt() : 0;
        const int y = i < pb.size() ? pb.at(i).toInt() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    const bool preA = a.contains(QLatin1Char('-'));
    const bool preB = b.contains(QLatin1Char('-'));
    if (preA == preB)
        return 0;
    return preA ? -1 : 1;
}

// A fresh list each call, in the table's order, so verifyCatalogSignature tries the first key
// first.
QList<QByteArray> catalogKeys()
{
    QList<QByteArray> keys;
    for (const char *hex : keyHex)
        keys.append(QByteArray::fromHex(QByteArray(hex)));
    return keys;
}

// The first key that verifies wins. A key that is not 32 bytes is skipped silently. KeysUnusable
// is reported only when no key verified and at least one could not be loaded. An empty list, or
// one holding only wrong-length keys, gives NotVerified.
SignatureResult verifyCatalogSignature(const QByteArray &data, const QByteArray &signature,
                                       const QList<QByteArray> &keys)
{
    bool unusable = false;
    for (const QByteArray &key : keys) {
        if (key.size() != 32)
            continue;
        switch (verifyEd25519(key, data, signature)) {
        case Ed25519Check::Verified:
            return SignatureResult::Verified;
        case Ed25519Check::KeyUnusable:
            unusable = true;
            break;
        case Ed25519Check::NotVerified:
            break;
        }
    }
    return unusable ? SignatureResult::KeysUnusable : SignatureResult::NotVerified;
}

// Percent-escapes are decoded before the split. A path "/a/b/latest.json" gives "latest.json", and
// a path ending in "/" gives an empty name.
QString catalogNameFor(const QString &url)
{
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString platformKey()
{
    return QStringLiteral("linux");
}

// Integers are stored as JSON doubles, which is exact for every size readCatalog accepts (at most
// 2^40). ready is written only when set.
QJsonObject baseToJson(const CatalogBase &base)
{
    QJsonObject o;
    o.insert(QLatin1String("schema"), base.schema);
    o.insert(QLatin1String("epoch"), base.epoch);
    o.insert(QLatin1String("version"), double(base.version));
    o.insert(QLatin1String("distill"), base.distill);
    o.insert(QLatin1String("url"), base.url);
    o.insert(QLatin1String("sha256"), base.sha256);
    o.insert(QLatin1String("bytes"), double(base.bytes));
    o.insert(QLatin1String("plain_sha256"), base.plainSha256);
    o.insert(QLatin1String("plain_bytes"), double(base.plainBytes));
    if (!base.ready.isEmpty())
        o.insert(QLatin1String("ready"), base.ready);
    return o;
}

// Lenient, unlike readCatalog: a missing or wrong-typed field becomes 0 or an empty string, and
// the number helper truncates fractions and maps non-finite or huge values to 0. Callers tell a
// stored base from nothing by checking the sizes, as in bytes > 0.
CatalogBase baseFromJson(const QJsonObject &o)
{
    const auto number = [&o](const char *key) {
        const double d = o.value(QLatin1String(key)).toDouble(0);
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? qint64(d) : qint64(0);
    };
    CatalogBase base;
    base.schema = o.value(QLatin1String("schema")).toInt(0);
    base.epoch = o.value(QLatin1String("epoch")).toString();
    base.version = number("version");
    base.distill = o.value(QLatin1String("distill")).toString();
    base.url = o.value(QLatin1String("url")).toString();
    base.sha256 = o.value(QLatin1String("sha256")).toString();
    base.bytes = number("bytes");
    base.plainSha256 = o.value(QLatin1String("plain_sha256")).toString();
    base.plainBytes = number("plain_bytes");
    base.ready = o.value(QLatin1String("ready")).toString();
    return base;
}

// Checks run in this order: size, JSON, name, serial range, serial freshness, then bases. Because
// freshness comes before the bases, a stale catalog returns OlderSerial even when its bases are
// malformed.
CatalogResult readCatalog(const QByteArray &bytes, const QString &wantName, int wantSchema, qint64 minSerial,
                          CatalogBase *base, qint64 *serial, QString *reason, const QString &wantFold)
{
    if (bytes.size() > catalogMaxBytes) {
        refuse(reason, QStringLiteral("catalog larger than 1 MiB"));
        return CatalogResult::Refused;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        refuse(reason, QStringLiteral("catalog is not a JSON object"));
        return CatalogResult::Refused;
    }
    const QJsonObject root = doc.object();
    const QString name = root.value(QLatin1String("name")).toString();
    if (name != wantName) {
        refuse(reason, QStringLiteral("catalog says it is «%1», asked for «%2»").arg(name.left(40), wantName));
        return CatalogResult::Refused;
    }
    const std::optional<qint64> docSerial = wholeNumberIn(root.value(QLatin1String("serial")), 1, maxSerial);
    if (!docSerial) {
        refuse(reason, QStringLiteral("catalog serial missing or out of range"));
        return CatalogResult::Refused;
    }
    // An equal serial passes, so reading the same catalog again is accepted. With minSerial 7,
    // serial 6 gives OlderSerial and serial 7 goes on.
    if (*docSerial < minSerial) {
        refuse(reason, QStringLiteral("catalog serial %1 is older than %2 already seen").arg(*docSerial).arg(minSerial));
        return CatalogResult::OlderSerial;
    }
    const QJsonValue basesValue = root.value(QLatin1String("bases"));
    if (!basesValue.isArray()) {
        refuse(reason, QStringLiteral("catalog has no bases[]"));
        return CatalogResult::Refused;
    }
    const QJsonArray bases = basesValue.toArray();
    if (bases.size() > maxBases) {
        refuse(reason, QStringLiteral("catalog lists %1 bases, more than %2").arg(bases.size()).arg(maxBases));
        return CatalogResult::Refused;
    }

    // Every entry up to the chosen one must be an object with a schema in 1..1000000, even when
    // that schema is not wanted. Entries after the choice are never examined. An entry with no
    // fold is taken at once, whatever wantFold is. For example, with wantFold set, the list
    // [schema 3 with another fold, schema 3 with no fold] marks otherRules on the first entry and
    // takes the second.
    QJsonObject taken;
    bool found = false;
    bool otherRules = false;
    for (const QJsonValue &entry : bases) {
        if (!entry.isObject()) {
            refuse(reason, QStringLiteral("a catalog entry is not an object"));
            return CatalogResult::Refused;
        }
        const QJsonObject o = entry.toObject();
        const std::optional<qint64> schema = wholeNumberIn(o.value(QLatin1String("schema")), 1, 1000000);
        if (!schema) {
            refuse(reason, QStringLiteral("a catalog entry has no valid schema"));
            return CatalogResult::Refused;
        }
        if (*schema != wantSchema)
            continue;
        if (!o.contains(QLatin1String("fold"))) {
            taken = o;
            found = true;
            break;
        }
        const QString fold = o.value(QLatin1String("fold")).toString();
        if (!isHex12(fold)) {
            refuse(reason, QStringLiteral("catalog fold is not 12 hex digits"));
            return CatalogResult::Refused;
        }
        if (wantFold.isEmpty() || wantFold == fold) {
            taken = o;
            found = true;
            break;
        }
        otherRules = true;
    }
    // serial is still reported so the caller can record how fresh the catalog was, even though no
    // base is usable.
    if (!found) {
        if (serial)
            *serial = *docSerial;
        refuse(reason, otherRules ? QStringLiteral("no base for schema %1 built with text rules %2").arg(wantSchema).arg(wantFold)
                                  : QStringLiteral("no base for schema %1").arg(wantSchema));
        return CatalogResult::NoBase;
    }

    // ready is optional, but when present it must be twelve hex digits.
    if (taken.contains(QLatin1String("ready")) && !isHex12(taken.value(QLatin1String("ready")).toString())) {
        refuse(reason, QStringLiteral("catalog ready is not 12 hex digits"));
        return CatalogResult::Refused;
    }
    if (!isHex12(taken.value(QLatin1String("epoch")).toString())) {
        refuse(reason, QStringLiteral("catalog epoch is not 12 hex digits"));
        return CatalogResult::Refused;
    }
    const std::optional<qint64> version = wholeNumberIn(taken.value(QLatin1String("version")), 1, 99999);
    if (!version) {
        refuse(reason, QStringLiteral("catalog version outside 1..99999"));
        return CatalogResult::Refused;
    }
    if (!distillPattern().match(taken.value(QLatin1String("distill")).toString()).hasMatch()) {
        refuse(reason, QStringLiteral("catalog distill is not YYYYMMDD-HHMMSS"));
        return CatalogResult::Refused;
    }
    const QString url = taken.value(QLatin1String("url")).toString();
    // The raw length is checked before parsing. transportAllowed also lets http to a loopback host
    // through.
    if (url.size() > 2048 || !transportAllowed(QUrl(url, QUrl::TolerantMode))) {
        refuse(reason, QStringLiteral("catalog url is not https"));
        return CatalogResult::Refused;
    }
    if (!isSha256Hex(taken.value(QLatin1String("sha256")).toString())
        || !isSha256Hex(taken.value(QLatin1String("plain_sha256")).toString())) {
        refuse(reason, QStringLiteral("catalog checksums are not 64 lowercase hex digits"));
        return CatalogResult::Refused;
    }
    // Both sizes must lie in 1..2^40, so a zero-byte file is refused.
    const std::optional<qint64> size = wholeNumberIn(taken.value(QLatin1String("bytes")), 1, maxFileBytes);
    const std::optional<qint64> plainSize = wholeNumberIn(taken.value(QLatin1String("plain_bytes")), 1, maxFileBytes);
    if (!size || !plainSize) {
        refuse(reason, QStringLiteral("catalog sizes missing or out of range"));
        return CatalogResult::Refused;
    }

    // schema comes from wantSchema, which equals the entry's. fold stays empty when the entry had
    // none.
    if (base) {
        CatalogBase b;
        b.schema = wantSchema;
        b.epoch = taken.value(QLatin1String("epoch")).toString();
        b.version = *version;
        b.distill = taken.value(QLatin1String("distill")).toString();
        b.url = url;
        b.sha256 = taken.value(QLatin1String("sha256")).toString();
        b.bytes = *size;
        b.plainSha256 = taken.value(QLatin1String("plain_sha256")).toString();
        b.plainBytes = *plainSize;
        b.fold = taken.value(QLatin1String("fold")).toString();
        b.ready = taken.value(QLatin1String("ready")).toString();
        *base = b;
    }
    if (serial)
        *serial = *docSerial;
    return CatalogResult::Accepted;
}

// The pattern alone lets impossible days through, such as day 30 of month 02. QDate rejects those.
std::optional<QDate> isoDay(const QString &text)
{
    if (!datePattern().match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Reads the web host from settings on every call.
AppNews readAppNews(const QByteArray &bytes, const QString &platform)
{
    return readAppNews(bytes, platform, makerWebHost());
}

// published is recorded as soon as it parses, so it survives every later failure. After that, any
// doubt returns with known still false. page must be https to exactly webHost, with no user info
// and no explicit port, at most 256 characters. insecure_below is optional, but when present it
// must be an object, and its platform entry must be empty or a valid version.
AppNews readAppNews(const QByteArray &bytes, const QString &platform, const QString &webHost)
{
    AppNews news;
    if (bytes.size() > catalogMaxBytes)
        return news;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return news;
    const QJsonObject root = doc.object();
    const QJsonValue published = root.value(QLatin1String("published"));
    if (published.isString() && isoDay(published.toString()))
        news.published = published.toString();

    const QJsonValue app = root.value(QLatin1String("app"));
    if (!app.isObject())
        return news;
    const QJsonValue block = app.toObject().value(platform);
    if (!block.isObject())
        return news;
    const QJsonObject o = block.toObject();
    const QString version = o.value(QLatin1String("version")).toString();
    const QString date = o.value(QLatin1String("date")).toString();
    const QString pageText = o.value(QLatin1String("page")).toString();
    if (!validVersion(version) || !isoDay(date) || pageText.size() > 256)
        return news;
    const QUrl page(pageText, QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host() != webHost
        || !page.userInfo().isEmpty() || page.port() != -1)
        return news;
    QString insecure;
    const QJsonValue below = app.toObject().value(QLatin1String("insecure_below"));
    if (!below.isUndefined()) {
        if (!below.isObject())
            return news;
        insecure = below.toObject().value(platform).toString();
        if (!insecure.isEmpty() && !validVersion(insecure))
            return news;
    }
    news.known = true;
    news.version = version;
    news.date = date;
    news.page = page.toString();
    news.insecureBelow = insecure;
    return news;
}

// Only raises, never lowers. The sync writes the value out at once. The mutex covers threads of
// this process only.
void raiseCatalogSerial(qint64 serial)
{
    QMutexLocker lock(&serialMutex());
    quenlet::Settings settings;
    if (settings.value(QStringLiteral("mb/catalogSerial"), 0).toLongLong() < serial) {
        settings.setValue(QStringLiteral("mb/catalogSerial"), serial);
        settings.sync();
    }
}

// Only the first eight characters are parsed. The English locale is fixed, whatever the system
// locale is.
QString dayOfDistill(const QString &distill)
{
    const QDate date = QDate::fromString(distill.left(8), QStringLiteral("yyyyMMdd"));
    return date.isValid() ? QLocale(QLocale::English).toString(date, QStringLiteral("d MMMM yyyy")) : QString();
}

QString dayText(const QString &isoDate)
{
    const QDate date = QDate::fromString(isoDate, Qt::ISODate);
    return date.isValid() ? QLocale(QLocale::English).toString(date, QStringLiteral("d MMMM yyyy")) : QString();
}

QString defaultManifestUrl()
{
    return QStringLiteral("https://data.quenlet.invalid/records/latest.json");
}

// The "app/webHost" setting, or the built-in default when it is unset.
QString makerWebHost()
{
    quenlet::Settings settings;
    return settings.value(QStringLiteral("app/webHost"), QStringLiteral("www.quenlet.invalid")).toString();
}

// Unreleased when the build id ends in "+" or the number fails validVersion.
bool unreleasedBuild(const QString &number, const QString &buildId)
{
    return buildId.endsWith(QLatin1Char('+')) || !validVersion(number);
}

bool unreleasedBuild()
{
    // versionText() is "<number> (<build id>)".
    const QString text = versionText();
    // The id is the text after the first "(", with a trailing ")" dropped when present. With no
    // "(", the id is empty. "1.4.0 (abc+)" gives id "abc+", so the build is unreleased.
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const QString id = open < 0 ? QString() : text.mid(open + 1).chopped(text.endsWith(QLatin1Char(')')) ? 1 : 0);
    return unreleasedBuild(versionNumber(), id);
}

} // namespace quenlet::mb
