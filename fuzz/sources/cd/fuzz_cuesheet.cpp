// The cue sheet reader of disc ids: decoded text, sheet, and the disc id of what it found.
#include "text/scantext.h"
#include "sources/cd/cuesheet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const quenlet::cue::Sheet sheet = quenlet::cue::parseText(quenlet::text::decodeTextFile(bytes));
    if (!sheet.offsets.isEmpty()) {
        const qint32 count = qint32(sheet.offsets.size());
        quenlet::cue::discId(1, count, sheet.offsets.last() + 1, sheet.offsets);
    }
    return 0;
}
