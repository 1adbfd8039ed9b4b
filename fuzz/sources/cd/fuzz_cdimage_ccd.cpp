// CloneCD control files.
#include "text/scantext.h"
#include "sources/cd/cdimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The bytes go through the same text decoding used for files before the CloneCD parser sees
    // them.
    quenlet::cdimage::parseCcd(quenlet::text::decodeTextFile(bytes));
    return 0;
}
