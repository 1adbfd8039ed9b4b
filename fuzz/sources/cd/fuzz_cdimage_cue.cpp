// The cue sheet of a raw CD image.
#include "text/scantext.h"
#include "sources/cd/cdimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = quenlet::text::decodeTextFile(bytes);
    // Parsed twice: with an image size of 0, and with the input's length times 2352, the byte size
    // of one raw CD sector.
    quenlet::cdimage::parseCue(text, 0);
    quenlet::cdimage::parseCue(text, qint64(size) * 2352);
    return 0;
}
