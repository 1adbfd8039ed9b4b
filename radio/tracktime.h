#pragma once

#include <QString>

namespace quenlet::radio {

// Seconds of a track-list "time" text: its ":"-separated parts read as decimal integers (a part
// that is no number counts 0) and folded as total × 60 + part; "4:05" is 245, "1:02:03" is 3723,
// an empty text 0.
int trackSeconds(const QString &time);

} // namespace quenlet::radio
