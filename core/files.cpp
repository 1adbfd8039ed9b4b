/*
 * Rejects a null or empty path or mode, otherwise passes both to fopen unchanged.
 */
#include "core/files.h"

std::FILE *openFileUtf8(const char *path, const char *mode)
{
    if (!path || !mode || !*path || !*mode)
        return nullptr;
    return std::fopen(path, mode);
}
