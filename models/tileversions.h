#pragma once

// What a wall tile shows about its album's family: the number of versions, the family's title, year
// and sleeve on a face, the boxed face a member belongs to, the discs of a set that are present,
// whether the album is a newer version, and the folder a click opens. Runs inside pool jobs on the
// job's connection; keeps no state between calls.

#include <QList>
#include <QString>
#include <QVariantMap>

class QSqlDatabase;
class QSqlQuery;

// Adds the tile keys to each album row in place. withNewVersion asks the newer-version test (the
// recent shelf); ungroupMembers keeps a member that is not its family's face from being grouped
// (the grouped find). Does nothing while the genre hiding is not ready. A statement that fails
// leaves its keys unset.
void attachTileVersions(const QSqlDatabase &db, QList<QVariantMap> &rows, bool withNewVersion, bool ungroupMembers);

// A row's family columns, as the tile keys read them.
struct TileFacts
{
    bool known = false;
    int versions = 0;
    bool face = false;
    bool grouped = false;
    bool newVersion = false;
    QString familyId;
    QString title;
    int year = 0;
    QString cover;
    bool hasBox = false;
};

// The family columns of a select list over the albums table known as `albums`, beginning with a
// comma: a page that reads them with its rows needs no second look-up of its folders.
QString tileFactColumns(bool withNewVersion);
// The facts of the query's current row, read from column `first` on (where tileFactColumns begin).
TileFacts tileFactsFromQuery(const QSqlQuery &query, int first);
// The same as above with the facts each row was read with, in the rows' order (a row without
// known facts gets no keys). Asks nothing of the genre hiding: the caller read the columns only
// when it was ready.
void attachTileVersions(const QSqlDatabase &db, QList<QVariantMap> &rows, const QList<TileFacts> &facts,
                        bool ungroupMembers);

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
