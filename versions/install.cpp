#include "versions/install.h"

#include "library/db.h"
#include "library/library.h"
#include "library/coveraddress.h"
#include "library/versionswork.h"
#include "versions/align.h"
#include "versions/parts.h"
#include "versions/versionchoices.h"
#include "versions/workids.h"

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

    int stepParts(const Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int limit) const override
    {
        return family::stepParts(
            db, matcher, limit, [&library] { return library.librarianStopped(); }, art::coversUrlPrefix(),
            family::namesFlip());
    }

    void versionChoice(Library &library, VersionChoice kind, const QString &dir, const QString &wayKey,
                       bool on) const override
    {
        family::ChoiceBody body;
        switch (kind) {
        case VersionChoice::Star:
            body = [dir, wayKey, on](const QSqlDatabase &db, const QString &workId) {
                return family::storeStar(db, dir, workId, wayKey, on);
            };
            break;
        case VersionChoice::Separate:
            body = [dir, on](const QSqlDatabase &db, const QString &workId) {
                return family::storeSeparate(db, dir, workId, on);
            };
            break;
        case VersionChoice::CdsApart:
            body = [dir, on](const QSqlDatabase &db, const QString &) { return family::storeCdsApart(db, dir, on); };
            break;
        case VersionChoice::NotAVersion:
            body = [dir, on](const QSqlDatabase &db, const QString &workId) {
                return family::storeApart(db, dir, workId, on);
            };
            break;
        }
        family::launchChoice(library, dir, body);
    }
};

} // namespace

void install(Library &library)
{
    library.installVersionsWork(std::make_unique<VersionsWorkImpl>());
}

} // namespace quenlet::versions
