#pragma once

// The signed catalog of published album databases: its reader, the app-news block it carries, the
// signature check with the built-in keys, the transport rule for every address fetched, version
// numbers, the base record with its stored JSON form, and the highest catalog serial seen. Pure
// checking and conversion; any thread (the serial keeper serialises itself).

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <optional>

class QJsonObject;
class QJsonValue;
class QUrl;

namespace quenlet::mb {

// One album database offered by the catalog.
struct CatalogBase
{
    int schema = 0;
    QString epoch;
    qint64 version = 0;
    QString distill;
    QString url;
    QString sha256;
    qint64 bytes = 0;
    QString plainSha256;
    qint64 plainBytes = 0;
    QString fold;
    QString ready;
};

enum class CatalogResult { Accepted, Refused, OlderSerial, NoBase };

// News of program versions for one platform.
struct AppNews
{
    bool known = false;
    QString version;
    QString date;
    QString page;
    QString insecureBelow;
    QString published;
};

enum class SignatureResult { Verified, NotVerified, KeysUnusable };

inline constexpr qint64 catalogMaxBytes = 1048576;
inline constexpr qint64 signatureMaxBytes = 65536;

// Reads the catalog bytes for the wanted schema and text rules. base is filled only on Accepted,
// serial on Accepted and NoBase, reason (a developer text for the log) on every other result.
CatalogResult readCatalog(const QByteArray &bytes, const QString &wantName, int wantSchema, qint64 minSerial,
                          CatalogBase *base, qint64 *serial, QString *reason, const QString &wantFold);

// The app block for the platform; the maker's web host from its setting, or given.
AppNews readAppNews(const QByteArray &bytes, const QString &platform);
AppNews readAppNews(const QByteArray &bytes, const QString &platform, const QString &webHost);

// https to any named host; http only to this machine (127.0.0.1, localhost, ::1).
bool transportAllowed(const QUrl &url);

bool validVersion(const QString &text);
// Negative, zero or positive as a is below, equal to or above b; 0 when either is not a version.
int compareVersions(const QString &a, const QString &b);

// The built-in Ed25519 public keys, decoded from hex each call.
QList<QByteArray> catalogKeys();
SignatureResult verifyCatalogSignature(const QByteArray &data, const QByteArray &signature,
                                       const QList<QByteArray> &keys);

// The last segment of the address's fully decoded path.
QString catalogNameFor(const QString &url);
// "linux" in this build.
QString platformKey();
bool isSha256Hex(const QString &text);
std::optional<qint64> wholeNumberIn(const QJsonValue &value, qint64 low, qint64 high);

QJsonObject baseToJson(const CatalogBase &base);
CatalogBase baseFromJson(const QJsonObject &object);

// Raises "mb/catalogSerial" to serial when that is higher; one process-wide lock.
void raiseCatalogSerial(qint64 serial);

// The first eight characters of a distill stamp (yyyyMMdd) as "5 March 2025"; "" when not a date.
QString dayOfDistill(const QString &distill);
// An ISO date as "5 March 2025"; "" when not a valid date.
QString dayText(const QString &isoDate);
// A text that matches YYYY-MM-DD and is a real date.
std::optional<QDate> isoDay(const QString &text);

// The maker's hosts, from their settings; their defaults name no real server.
QString defaultManifestUrl();
QString makerWebHost();

// Whether this build's version is unreleased: a build id ending in "+" or a version number that is
// not a version. The pure form takes both.
bool unreleasedBuild();
bool unreleasedBuild(const QString &versionNumber, const QString &buildId);

} // namespace quenlet::mb
