#pragma once

// What a wall tile shows about its album's family: the number of versions, the family's title, year
// and sleeve on a face, the boxed face a member belongs to, the discs of a set that are present,
// whether the album is a newer version, and the folder a click opens. Runs inside pool jobs on the
// job's connection; keeps no state between calls.

#include <QList>
#include <QString>
#include <QVariantMap>

class QSqlDatabase;

// Adds the tile keys to each album row in place. withNewVersion asks the newer-version test (the
// recent shelf); ungroupMembers keeps a member that is not its family's face from being grouped
// (the grouped find). Does nothing while the genre hiding is not ready. A statement that fails
// leaves its keys unset.
void attachTileVersions(const QSqlDatabase &db, QList<QVariantMap> &rows, bool withNewVersion, bool ungroupMembers);

// The timing line of one pass, logged from 100 ms on.
void reportTileVersionTime(int tiles, int looked, qint64 elapsedMs);

namespace quenlet::models {

// The playable test handed to the version choice (quenlet::family::askPlayable's shape).
using PlayableTest = bool (*)(bool dsd, int rate, int bits, int channels, bool *known);
// The version choice of a folder in its family: (connection, folder key, family id, playable test)
// → the folder to open.
using VersionToShow = QString (*)(const QSqlDatabase &db, const QString &folder, const QString &family,
                                  PlayableTest playable);

// The one way the tiles ask which version a grouped tile opens. Until the versions subsystem
// installs its choice, every family answers as one without a default version: the asked folder.
QString tileVersionToShow(const QSqlDatabase &db, const QString &folder, const QString &family);
// Installs the choice (nullptr removes it). Any thread; takes effect for the next tile.
void setTileVersionToShow(VersionToShow choice);

} // namespace quenlet::models
