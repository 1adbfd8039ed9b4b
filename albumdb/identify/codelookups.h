#pragma once

// The name tests the lookups by code apply before they accept a release.

#include <QString>

namespace quenlet::mb {

// A various-artists or soundtrack credit ("Various Artists", "VA", "Soundtrack", any case).
bool isVariousOrSoundtrack(const QString &artist);
// The folder's artist and the release's artist plainly name different artists.
bool artistsConflict(const QString &folderArtist, const QString &releaseArtist);

} // namespace quenlet::mb
