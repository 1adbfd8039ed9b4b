// Arbitrary bytes as a release listing: its extra faces and front addresses in both sizes, and
// each address through the picture-source test, as the sleeve fetch reads them.

#include "pictures/fetch/politefetch.h"
#include "pictures/fetch/releaselisting.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (bool large : {true, false}) {
        const quenlet::art::ListingReading reading = quenlet::art::readListing(bytes, large);
        if (reading.faces.size() > 42)
            __builtin_trap();
        for (const QString &address : reading.frontAddresses)
            quenlet::art::isPictureSource(QUrl(address, QUrl::TolerantMode));
    }
    return 0;
}
