#pragma once

// Credits of several artists (A & B, A feat. B, A / B, A; B; C) split into their artists, and the
// table album_artist kept equal to the split of the library's credits, so that such a record stands
// under each of its artists.

#include <QList>
#include <QString>

#include <functional>

class QSqlDatabase;

namespace quenlet::artists {

struct Piece
{
    QString name; // as written in the credit, cleaned
    QString key;  // its artist key
};

using KnownKey = std::function<bool(const QString &key)>;
using KeyOf = std::function<QString(const QString &name)>;

// Without surrounding blanks and without dangling brackets and dashes at its end.
QString cleanName(const QString &text);
// The pieces of one run of a credit; one piece for the whole run unless every part is a known artist.
QList<Piece> splitPart(const QString &text, const KnownKey &known, const KeyOf &keyOf = {});
// The pieces of a credit, or none when it names fewer than two artists. A lead with a key names the
// credit's first artist.
QList<Piece> split(const QString &credit, const KnownKey &known, const KeyOf &keyOf = {}, const Piece &lead = {});

// Recomputes album_artist and rewrites it in one transaction when its rows differ. False when it
// could not be read or written (nothing changed then); *changed only when rewritten and committed;
// *count the records whose credit splits.
bool rebuild(const QSqlDatabase &db, bool *changed, int *count);

} // namespace quenlet::artists
