#pragma once

// A release's pictures through its listing (the archive's JSON, mirrored by the metadata service):
// the front picture's bytes, and the release's other faces recorded in the picture cache as the
// ".expect" file "mb-<MBID>.expect" in the release's bucket. Blocking; worker threads only.

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <atomic>

class QNetworkAccessManager;

namespace quenlet::art {

// The release's front picture (the "1200"/"large" thumbnail when large, else "500"/"small"), empty
// when there is none or the download failed. Writes the ".expect" file whenever a listing was read.
// *noArt: the service knows no such release, or the listing has no front. *frontUnreachable: the
// listing has a front but no address of it may be fetched.
QByteArray releasePictures(QNetworkAccessManager &manager, const QString &mbid, bool large,
                           const std::atomic<bool> *stop = nullptr, bool *noArt = nullptr,
                           bool *frontUnreachable = nullptr);

// What a listing says: its extra faces, and the address of each front image in listing order for
// the size asked (empty when the image gives none). Bytes that are not a JSON object list nothing.
struct ListingReading {
    QStringList faces;
    QStringList frontAddresses;
};
ListingReading readListing(const QByteArray &listing, bool large);

// The names of the extra faces of a listing's "images", in order of first appearance: "back",
// "disc", and the pages "p01" to "p40".
QStringList extraFaceNames(const QJsonArray &images);

// Replaces the release's ".expect" file through a ".part" file; failures are silent.
void writeExpectedFaces(const QString &mbid, const QStringList &faces);
// The faces of the release's ".expect" file (the folder being left during a cache move counts);
// empty when there is no such file or it cannot be read.
QStringList expectedFaces(const QString &mbid);

// Whether the text can stand in a cache file name and an address: hex digits and "-" only.
bool plainMbid(const QString &mbid);

} // namespace quenlet::art
