#pragma once

#include <cstdio>

// Opens a file through the C library with a UTF-8 path and mode; null on failure.
// On Linux the path bytes go to the kernel unchanged.
std::FILE *openFileUtf8(const char *path, const char *mode);
