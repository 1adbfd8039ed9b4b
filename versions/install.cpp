#include "versions/install.h"

#include "albumdb/store/currentdb.h"
#include "core/desktop/crashstack.h"
#include "core/desktop/threads.h"
#include "library/db.h"
#include "library/library.h"
#include "library/versionswork.h"
#include "versions/align.h"
#include "versions/organise.h"
#include "versions/workids.h"

#include <QFileInfo>

namespace quenlet::versions {

namespace {

class VersionsWorkImpl final : public VersionsWork
{
public:
    VersionTrack alignTrack(const QByteArray &fromTracklist, int fromIndex, const QByteArray &toTracklist) const override
    {
        QList<int> fromSeconds;
        QList<int> toSeconds;
        QStringList fromTitles;
        QStringList toTitles;
        family::readTracklist(fromTracklist, fromSeconds, fromTitles);
        family::readTracklist(toTracklist, toSeconds, toTitles);
        const family::AlignHit hit = family::alignOne(fromSeconds, fromIndex, toSeconds, fromTitles, toTitles);
        VersionTrack track;
        track.index = hit.index;
        track.same = hit.same;
        track.secs = hit.index >= 0 && hit.index < toSeconds.size() ? toSeconds.at(hit.index) : 0;
        return track;
    }

    int stepWorkIds(const Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                    const QStringList &dirs) const override
    {
        return family::stepWorkIds(
            db, matcher, dirs, [&library] { return library.librarianStopped(); },
            [&library] { return library.isListening(); });
    }

    void organiseFamilies(const Library &library) const override
    {
        ::reserveCrashStack();
        desktop::lowerThreadPriority();
        db::WorkerConnection connection(QStringLiteral("quenlet_families"));
        if (!connection.isOpen())
            return;
        const QString albumDatabase = mb::currentDatabasePath();
        family::organiseFamilies(
            connection.database(), QFileInfo::exists(albumDatabase) ? albumDatabase : QString(),
            [&library] { return library.librarianStopped(); }, [&library] { return library.isListening(); });
    }
};

} // namespace

void install(Library &library)
{
    library.installVersionsWork(std::make_unique<VersionsWorkImpl>());
}

} // namespace quenlet::versions
