#pragma once

// The versions layer's work behind Library. That layer sits above the library store, so the Library
// members that need it (the track of another version) are thin forwarders to the object start-up
// installs (quenlet::versions::install). Without one they answer the "not available" form and log
// one warning.

#include "library/versionnotes.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class Library;
class QSqlDatabase;

namespace quenlet {
namespace mb {
class Matcher;
}

// A track of another version: its index (-1 when none), whether it is the asked song itself rather
// than the song after a missing one, and its length in seconds (0 when the index is out of range).
// The listener's version choices that launchChoice writes.
enum class VersionChoice : int { Star, Separate, CdsApart, NotAVersion };

// The folder to open when the listener opens `dir` of `family` (the family's default version when
// it covers the same parts, else `dir`), on the caller's connection. Any thread.
using VersionToShow = std::function<QString(const QSqlDatabase &db, const QString &dir, const QString &family)>;

struct VersionTrack
{
    int index = -1;
    bool same = false;
    int secs = 0;
};

class VersionsWork
{
public:
    virtual ~VersionsWork() = default;

    // The track of the version whose tracklist JSON is `toTracklist` that matches track `fromIndex`
    // of the version whose tracklist is `fromTracklist`. Pure; any thread.
    virtual VersionTrack alignTrack(const QByteArray &fromTracklist, int fromIndex,
                                    const QByteArray &toTracklist) const = 0;

    // One batch of the work ids step on the caller's connection and matcher, with the library's
    // librarian stop flag and listening state: 0 done, 1 call again, 2 unable. The caller's thread.
    virtual int stepWorkIds(const Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                            const QStringList &dirs) const = 0;

    // One batch of the parts step and the shared editions of what it placed, on the caller's
    // connection and matcher, with the library's stop flag: 0 done, 1 call again, 2 failed.
    virtual int stepParts(const Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int limit) const = 0;

    // Queues one of the listener's version choices for the folder (wayKey only for the star). GUI thread.
    virtual void versionChoice(Library &library, VersionChoice kind, const QString &dir, const QString &wayKey,
                               bool on) const = 0;

    // The versions views (Library::editionCompute, boxContents, versionsOfFamily, versionsCompute):
    // read only, on the caller's thread, connection and matcher (may be null).
    virtual QVariantMap editionCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher) const = 0;
    virtual QVariantMap boxContents(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher,
                                    bool *ownFamily) const = 0;
    virtual QVariantMap versionsOfFamily(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full,
                                         bool *more, const QString &boxAlbum) const = 0;
    virtual QVariantMap versionsCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full,
                                        bool *more) const = 0;
    // The works views (Library::albumWorksCompute, workCompute, performancesCompute, composerWorksCompute,
    // worksPerformancesCompute); same rules as above.
    virtual QVariantMap albumWorksCompute(const QString &, const QSqlDatabase &, mb::Matcher *) const { return {}; }
    virtual QVariantMap workCompute(const QString &, int, const QSqlDatabase &, mb::Matcher *) const { return {}; }
    virtual QVariantMap performancesCompute(const QString &, int, const QSqlDatabase &, mb::Matcher *) const
    {
        return {};
    }
    virtual QVariantMap composerWorksCompute(const QString &, const QSqlDatabase &, mb::Matcher *) const { return {}; }
    virtual QVariantMap worksPerformancesCompute(const QList<qint64> &, const QSqlDatabase &, mb::Matcher *) const
    {
        return {};
    }
    // The folder-to-open question as a function that outlives this object (it holds no state).
    virtual VersionToShow versionToShow() const = 0;
};

} // namespace quenlet
