#pragma once

// A decode job as the plain map a comparison carries from its preparation to playback, and back.
// Only the fields that name what is decoded travel (the eight below, and the further stretches of a
// track made of several clips); a rebuilt job has the defaults of a new Job everywhere else,
// including its origin (a plain path, for the stretches too), so an address written into a map by
// anyone does not open as one the program built.

#include "sources/transcoder/transcoder.h"

#include <QVariantMap>

namespace quenlet::cmp {

// The "job" map: "path", "startMs", "endMs", "isoArea", "isoTrack", "wantCodec", "wantChannels",
// "askDiscStereo", always all present; and "pieces", a list of [path, startMs, endMs], when the job
// has further stretches.
QVariantMap versionFromJob(const Transcoder::Job &job);
// A new job from such a map; absent keys read as the defaults of a new job (endMs and isoArea -1,
// no further stretches). A piece that is not a list of three is skipped.
Transcoder::Job jobFromVersion(const QVariantMap &version);

} // namespace quenlet::cmp
