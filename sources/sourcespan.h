#pragma once

#include <QString>

#include <cstdint>

namespace quenlet {

// One stretch of a source: a file path or an FFmpeg address ("subfile,", "concat:", "dvdalpcm:")
// and where the stretch starts and ends within it, in milliseconds.
struct SourcePiece
{
    QString input;
    int64_t startMs = 0;
    int64_t endMs = 0;
};

} // namespace quenlet
