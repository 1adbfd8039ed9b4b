#pragma once

// Pictures kept in music files' tags, and whether downloaded picture bytes are whole. Free of
// shared state; any thread.

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

namespace quenlet::art {

// One picture taken from tags: the picture file's bytes and the image reader's lower-cased format.
struct TagPicture {
    QByteArray bytes;
    QString format;
};

// How much a picture type counts as the front sleeve: front 100, untyped and "Other" 50,
// illustrations 40, booklet pages and the rest 20, back and media 5, artists and bands 3, icons 0.
int pictureTypeWeight(const QString &type);

// The bytes of the front picture in the file's tags, empty when none (pictures under 100 x 100 or
// unreadable are skipped). The other pictures go to *extras as "back", "disc" and pages "p01",
// "p02", ...; *extras is left alone when there are none.
QByteArray picturesInTags(const QString &path, QString *format = nullptr, QMap<QString, TagPicture> *extras = nullptr);

// Writes the non-front pictures of the album folder's first audio file into the picture cache
// (never rewriting one already there) and gives the kinds its tags hold; empty when there is no
// room, no audio file or no such picture. The folder text is its stored key or path as given.
QSet<QString> cacheTagPictures(const QString &dir);

// Whether the bytes end where their format says they end (JPEG, PNG, WebP; others pass).
bool pictureBytesComplete(const QByteArray &bytes);
// Whether the bytes are a whole picture that decodes.
bool isDecodablePicture(const QByteArray &bytes);

} // namespace quenlet::art
