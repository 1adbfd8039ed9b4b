#pragma once

// Opening files by UTF-8 path, for the readers that work on C streams.

#include <cstdio>

// Opens a file through the C library with a UTF-8 path and mode; null on failure.
// On Linux the path bytes go to the kernel unchanged.
std::FILE *openFileUtf8(const char *path, const char *mode);
