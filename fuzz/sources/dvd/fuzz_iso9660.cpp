// The ISO 9660 directory reader over any bytes taken for an image.
#include "sources/dvd/iso9660.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer image(&bytes);
    if (!image.open(QIODevice::ReadOnly))
        return 0;
    for (const char *name : {"AUDIO_TS", "VIDEO_TS"}) {
        for (const auto &e : quenlet::iso9660::filesInDirectory(image, QString::fromLatin1(name)))
            quenlet::iso9660::readSectors(image, e.sector, e.size > 4096 ? 2 : 1);
    }
    // Every sector as a directory extent of one and of two sectors.
    for (qint64 sector = 0; sector * 2048 < bytes.size() && sector < 64; ++sector)
        quenlet::iso9660::readDirectory(image, sector, 4096);
    return 0;
}
