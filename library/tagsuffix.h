#pragma once

#include <QString>

namespace quenlet::scan {

// Whether tags may be written into a track file with this lower-case suffix: not into DFF files
// (no tag chunk every player reads) nor into disc images ("dff" and "iso"), into any other.
// The tag writer lists such files to the listener by name instead.
bool suffixTakesTags(const QString &suffix);

} // namespace quenlet::scan
