// Clip information from arbitrary bytes.
#include "sources/bluray/bluray_playlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying. The parse result is dropped; only a
    // crash counts.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    bluray::parseClpi(bytes);
    return 0;
}
