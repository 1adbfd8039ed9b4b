// Arbitrary bytes through the app block reader: known news always has a valid version, a real date
// and a page on the maker's host over https.

#include "albumdb/download/catalog.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto news = quenlet::mb::readAppNews(bytes, QStringLiteral("linux"), QStringLiteral("www.example.org"));
    if (news.known) {
        const QUrl page(news.page);
        if (!quenlet::mb::validVersion(news.version) || !quenlet::mb::isoDay(news.date)
            || page.scheme() != QLatin1String("https") || page.host() != QLatin1String("www.example.org")
            || (!news.insecureBelow.isEmpty() && !quenlet::mb::validVersion(news.insecureBelow)))
            std::abort();
    } else if (!news.version.isEmpty() || !news.page.isEmpty()) {
        std::abort();
    }
    return 0;
}
