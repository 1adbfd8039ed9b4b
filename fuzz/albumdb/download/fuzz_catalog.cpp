// Arbitrary bytes through the catalog reader. An accepted base must satisfy every rule the reader
// promises to have checked, and a refusal must leave the base untouched.

#include "albumdb/download/catalog.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Runs the same bytes twice, once with no fold asked and once with one, so the fold rule at
    // the end is checked both ways.
    for (const QString &fold : {QString(), QStringLiteral("e966d1190dd7")}) {
        quenlet::mb::CatalogBase base;
        // A marker text: a refused read must leave base as it was, and the else branch checks for
        // this text.
        base.url = QStringLiteral("untouched");
        // Must stay -1 after any refusal other than NoBase; a NoBase refusal must still report a
        // serial of at least 3.
        qint64 serial = -1;
        QString reason;
        const auto result = quenlet::mb::readCatalog(bytes, QStringLiteral("latest.json"), 11, 3, &base, &serial,
                                                     &reason, fold);
        if (result == quenlet::mb::CatalogResult::Accepted) {
            require(reason.isEmpty());
            // The serial must be at least 3 and at most 2^53 (9,007,199,254,740,992).
            require(serial >= 3 && serial <= (qint64(1) << 53));
            require(base.version >= 1 && base.version <= 99999);
            require(base.bytes >= 1 && base.plainBytes >= 1);
            require(quenlet::mb::isSha256Hex(base.sha256) && quenlet::mb::isSha256Hex(base.plainSha256));
            require(quenlet::mb::transportAllowed(QUrl(base.url, QUrl::TolerantMode)));
            // With no fold asked, any fold passes; with one asked, the base carries either no fold
            // or exactly that one.
            require(fold.isEmpty() || base.fold.isEmpty() || base.fold == fold);
        } else {
            require(!reason.isEmpty());
            require(base.url == QLatin1String("untouched"));
            require(result == quenlet::mb::CatalogResult::NoBase ? serial >= 3 : serial == -1);
        }
    }
    return 0;
}
