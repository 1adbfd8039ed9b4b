#include "versions/install.h"

#include "library/library.h"
#include "library/versionswork.h"
#include "versions/align.h"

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
};

} // namespace

void install(Library &library)
{
    library.installVersionsWork(std::make_unique<VersionsWorkImpl>());
}

} // namespace quenlet::versions
