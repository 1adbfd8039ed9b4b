// A UDF image from arbitrary bytes. The input starts at the anchor (sector 256): the sectors before
// it are zeros, so seeds stay small and every byte the fuzzer changes is one the reader looks at.
#include "sources/bluray/udf.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray image(256 * quenlet::udf::kBlockSize, '\0');
    image.append(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer device(&image);
    device.open(QIODevice::ReadOnly);
    QString error;
    const QList<quenlet::udf::File> files = quenlet::udf::listFilesOn(device, &error);
    int read = 0;
    for (const quenlet::udf::File &file : files) {
        if (read++ < 8)
            quenlet::udf::readFileOn(device, file);
        quenlet::udf::fileAddress(QStringLiteral("/image.iso"), file);
    }
    return 0;
}
