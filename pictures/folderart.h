#pragma once

// The faces of a record other than its sleeve, as the record page shows them: the disc label, the
// back and the booklet pages found in the album folder and its picture subfolders, else those taken
// from the tags into the picture cache, else those downloaded for the record's release; and the
// kinds the release has that are not here yet. Keeps no state; any thread with its own connection.

#include <QString>
#include <QVariantMap>

class QSqlDatabase;

namespace quenlet::art {

// The first of stem-kind .jpg, .jpeg, .png in the cache as a file URL, or "".
QString cachedTagPictureUrl(const QString &stem, const QString &kind);
// The downloaded face "mb-<mbid>-<kind>.jpg" as a file URL when it exists (also in the folder a
// cache move is leaving), or "".
QString cachedReleasePictureUrl(const QString &mbid, const QString &kind);

// The map of a record's other faces: "disc" and "back" (file URLs or ""), "booklet" (at most 60
// file URLs), "gid" (only for an identified record) and "pending" (kinds still on their way; left
// out for an empty dir). dir is the stored key or path; db may be closed, and then the release is
// not looked at. Missing folders read as empty.
QVariantMap folderArt(const QString &dir, const QSqlDatabase &db);

} // namespace quenlet::art
