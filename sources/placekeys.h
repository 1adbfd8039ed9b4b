#pragma once

// Location keys as the sources see them. The keys belong to the library (its anchors turn a path
// into "@N/rest" and back); readers that remember choices per disc, or take a stored key, ask
// through these two functions, which the library installs as soon as it knows its anchors. Until
// then a path is its own key and no key resolves. Any thread.

#include <QString>

namespace quenlet::sources {

using PlaceFunction = QString (*)(const QString &);

// Installs the library's key functions; null restores the plain forms.
void setPlaceKeyFunctions(PlaceFunction keyOrPath, PlaceFunction resolve);

// The location key of a path under an anchor, else the text itself.
QString placeKeyOrPath(const QString &text);

// The real path of a key or path; "" for a key no anchor resolves.
QString resolvePlace(const QString &text);

} // namespace quenlet::sources
