#pragma once

// Location keys: every folder and file path the library stores is "@<anchor id>[/rest]", the rest
// being the path below the anchor's place. Anchors follow a drive that comes back somewhere else, so
// stored keys never need rewriting. Every function here may be called from any thread; the
// process-wide anchor list and displaced set are copied under one lock and never held while paths
// are compared.
//
// Paths use "/" separators and no trailing "/". On Linux a path is absolute only when it begins
// with "/", and places match case-sensitively at a "/" boundary.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QJsonArray;
class QSqlDatabase;

namespace quenlet::loc {

// One row of the table anchor, as held in memory.
struct Anchor
{
    qint64 id = 0;
    QString uuid;  // the volume's lasting identity; empty when it has none (NULL in the table)
    QString inner; // the anchor's folder inside its volume ("/Music"), empty for the volume's root
    QString at;    // where the anchor's folder is reachable now
};

using AnchorList = QList<Anchor>;

} // namespace quenlet::loc

namespace quenlet::libint {

using AnchorIds = QSet<qint64>;

// True when the first character is "@".
bool isKey(const QString &text);
// The anchor id of a key; 0 when the text is no key or the id does not parse.
qint64 anchorIdOf(const QString &text);
// False for an absolute path (begins with "/"), true for everything else, keys included.
bool isRelative(const QString &text);
// Length of `folder` when `path` is the folder or lies below it (a "/" boundary), else -1.
// Case-sensitive: that is the file system's rule here.
int prefixLength(const QString &folder, const QString &path);
bool isUnder(const QString &folder, const QString &path);
// The text before the last "/", empty when there is none.
QString parentOf(const QString &text);

// The process-wide anchor list and displaced set (copies, taken under the anchor lock).
loc::AnchorList anchors();
void setAnchors(const loc::AnchorList &list);
AnchorIds displacedAnchors();
void setDisplacedAnchors(const AnchorIds &ids);

// Reads the table anchor on the caller's connection; empty when the query fails.
loc::AnchorList readAnchorTable(const QSqlDatabase &db);
// readAnchorTable, then setAnchors; true when the list is not empty.
bool loadAnchors(const QSqlDatabase &db);

// The key of a path under the given anchors: the innermost place wins, then the anchor that is not
// displaced, then the lower id. Empty for an empty path, a key, or a path under no anchor.
QString keyForPathIn(const loc::AnchorList &list, const QString &path, const AnchorIds &displaced);
QString keyForPath(const QString &path);
// The text to store: itself when empty or already a key, else its key, else itself.
QString keyOrPath(const QString &text);
// The recorded path of a key (the anchor's place and the rest); empty for a non-key or an unknown id.
QString pathForKeyIn(const loc::AnchorList &list, const QString &key);
QString pathForKey(const QString &key);
// The path only while it keys back to the same anchor; empty when another anchor now covers it.
QString livePathForKey(const QString &key);
// The path to open, play or scan: livePathForKey for a key, the text itself otherwise.
QString resolve(const QString &text);
// The recorded path even while its drive is away: pathForKey for a key, the text itself otherwise.
QString resolveLoose(const QString &text);

// Tracklist values ("path", "iso", "bdDisc"): stored relative to the record's folder key ("./" before
// a name that begins with "@"), or as a key of their own outside that folder.
QString trackPathFor(const QString &albumKey, const QString &value);
QString trackPathStored(const QString &albumKey, const QString &value);
// The per-value functions over the three path fields of every entry (a list of QVariantMap);
// an entry is replaced only when one of its values changed.
QVariantList resolveTracklist(const QString &albumKey, const QVariantList &tracks);
QVariantList storeTracklist(const QString &albumKey, const QVariantList &tracks);
QJsonArray resolveTracklistJson(const QString &albumKey, const QJsonArray &tracks);

// Reads of the caller's connection.
QStringList readRoots(const QSqlDatabase &db);  // music folder keys in order; empty on failure
bool locKeysDone(const QSqlDatabase &db);       // meta loc_keys is exactly "1"
bool locStepsDone(const QSqlDatabase &db);      // loc_keys, loc_tracks and loc_covers are all "1"

} // namespace quenlet::libint
