// Arbitrary bytes as the start of a FLAC file: the soundprints' signature reader over them, as a
// file it can seek in.

#include "versions/soundprints.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer file(&bytes);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray signature;
    const quenlet::family::FlacSignature found = quenlet::family::readFlacSignature(file, signature);
    if (found == quenlet::family::FlacSignature::Found && signature.size() != 16)
        __builtin_trap();
    return 0;
}
