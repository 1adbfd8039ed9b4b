#pragma once

// Anchors on real volumes: placing a new anchor, following a drive that came back at another mount
// point, converting an old library's paths to location keys, and the small folder-key operations
// that renames and moves share. Everything here works on the connection it is given, on the
// caller's thread, inside the caller's transaction when there is one; the pure functions run on
// any thread. Paths compare case-sensitively, as the file system does.

#include "core/desktop/volumes.h"
#include "library/locations/locationkeys.h"
#include "library/schema/schema.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <span>

class QSqlDatabase;

namespace quenlet::libint {

using Volumes = QList<platform::Mount>;
// Whether a file or folder exists at a path.
using ExistsTest = std::function<bool(const QString &path)>;
// Asked between units of work; true ends the work early.
using StopTest = std::function<bool()>;

// ---- Placing anchors ----

// The anchor a path gets: the whole volume at its mount point when the path lies on a listed
// volume; a path on the file system root's volume keeps its own place (with the volume's identity
// when it exists); off every volume, the path itself without identity. Pure.
loc::Anchor anchorForPath(const Volumes &volumes, const QString &path, const ExistsTest &exists);
// The id of an identical anchor of the list, or of a newly inserted row (appended to the list);
// 0 when the insert failed.
qint64 insertAnchor(const QSqlDatabase &db, loc::AnchorList &list, const loc::Anchor &candidate);
// True when the path already lies under an anchor of the list or one now exists for it (at its
// parent folder, or at the path itself right below a root). Updates the caller's list only.
bool placeAnchor(const QSqlDatabase &db, loc::AnchorList &list, const Volumes &volumes, const QString &path);

// ---- Folder-key operations ----

// The tables keyed by album folder that exist, in their fixed order; with leaveListenerTables the
// three that hold the listener's own decisions are left out.
QStringList pathTables(const QSqlDatabase &db, bool leaveListenerTables);
// Rows whose column is the key or lies below it; -1 on failure. Table and column come from the code.
qint64 countUnderFolder(const QSqlDatabase &db, const QString &table, const QString &column, const QString &key);
// Pairs of paths renamed only in letter case, sorted; none with case-sensitive comparison.
QList<QPair<QString, QString>> caseOnlyRenames(const QStringList &before, const QStringList &after,
                                               Qt::CaseSensitivity sensitivity);
// Copies the per-disc settings of Blu-ray and DVD-Audio sources to their new 16-character names.
void carryDiscSettings(const QHash<QString, QString> &newNames);
// The tables that have a column of exactly that name, in catalogue order.
QStringList tablesWithColumn(const QSqlDatabase &db, const QString &column);
// The 40 lower-case hexadecimal digits of the SHA-1 of the text's UTF-8.
QString sha1Hex(const QString &text);

// ---- Converting an old library (ladder steps 49 to 54) ----

// The music folders of the setting "library/folders", blank ones left out, each cleaned.
QStringList foldersFromSettings();
bool stepLocAnchors(const QSqlDatabase &db, const schema::Progress &progress);
bool stepLocPeople(const QSqlDatabase &db, const schema::Progress &progress);
bool stepLocCorrections(const QSqlDatabase &db, const schema::Progress &progress);
bool stepLocRest(const QSqlDatabase &db, const schema::Progress &progress);
bool stepLocTracks(const QSqlDatabase &db, const schema::Progress &progress);
bool stepLocCovers(const QSqlDatabase &db, const schema::Progress &progress);
// The six rungs above with their versions and descriptions, in ladder order.
std::span<const schema::Step> locationSteps();

// Rewrites every path of a column that lies under an anchor of the list into its key, innermost
// place first, with the column's other indexes set aside meanwhile.
bool rewriteColumnToKeys(const QSqlDatabase &db, const QString &table, const QString &column,
                         const loc::AnchorList &list);
// Whether enough sampled album folders below the folder exist on disk (true with none).
bool driveHoldsRecords(const QSqlDatabase &db, const QString &folder);
// Values of the column that are neither empty nor keys; -1 when they cannot be counted.
qint64 countPathsNotKeys(const QSqlDatabase &db, const QString &table, const QString &column);
// Carries per-disc settings to the names made from keys; never fails the step.
bool carryDiscChoices(const QSqlDatabase &db, const loc::AnchorList &list);
// Copies pictures cached under names made from album paths to names made from their keys.
bool carryEmbeddedPictures(const QSqlDatabase &db, const loc::AnchorList &list);

// ---- Following drives ----

struct AnchorState
{
    enum State { AtPlace = 0, FoundElsewhere = 1, SeveralPlaces = 2, NotConnected = 3 };
    qint64 id = 0;
    State state = AtPlace;
    QString candidate;               // the one place the folder is found now (FoundElsewhere)
    bool otherVolumeAtPlace = false; // another identified volume is mounted at the anchor's place
};

struct RecordSample
{
    qint64 total = 0;  // albums under the anchor
    QStringList rests; // sampled album folders, each as the key's part after "@<id>"
};

struct RecordsPresent
{
    int present = 0;
    int sampled = 0;
    qint64 total = 0;
};

struct DriveMove
{
    qint64 id = 0;
    QString from;
    QString to;
};

// One state per anchor with an identity, in list order. Pure.
QList<AnchorState> anchorStates(const loc::AnchorList &anchorList, const Volumes &volumes);
// The anchors whose drive is not at their place. Pure.
AnchorIds displacedAnchorIds(const loc::AnchorList &anchorList, const Volumes &volumes);
// Up to n album folders under "@<id><rest>", spread evenly in id order.
RecordSample sampleAnchorRecords(const QSqlDatabase &db, qint64 id, int n, const QString &rest);
RecordsPresent countRecordsPresent(const QSqlDatabase &db, qint64 id, const QString &place, int n);
RecordsPresent countSamplePresent(const RecordSample &sample, const QString &place);
// The records test: enough sampled folders exist, or the anchor holds no records at all.
bool holdsRecords(const RecordsPresent &r);
// Learns the drives of anchors without identity, and moves anchors whose drive is now elsewhere
// (one transaction for all moves). Answers the sentences for the listener. A stop test that
// answers true between anchors ends the run early without moving anything.
QStringList followDrives(const QSqlDatabase &db, const StopTest &stop = {});

} // namespace quenlet::libint
