#pragma once

// A playlist track as the playlists file stores it (paths as location keys, covers in their stored
// form) and as the window receives it (live paths, displayable picture URLs). Pure; any thread.

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace quenlet::art {

QVariantMap storedPlaylistRow(const QVariantMap &row);
QVariantMap shownPlaylistRow(const QVariantMap &row);

// The playlists of a file's bytes: true with one map per element when they are a JSON array;
// otherwise false with the parser's text.
bool readPlaylists(const QByteArray &bytes, QVariantList *playlists, QString *error);

} // namespace quenlet::art
