// DSDIFF headers and audio.
#include "fuzz_dsdfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzDsdFile(data, size, "FRM8");
    return 0;
}
