/*
 * Implements the Library's versions interface by passing each call on to the family and works code
 * and adapting the arguments on the way. Tracklists are decoded before alignment. The Library's
 * stop and listening state become callbacks for the background steps. Each kind of listener choice
 * becomes a store function handed to launchChoice. install gives the Library one new instance of
 * the adapter.
 */
#include "versions/install.h"

#include "library/db.h"
#include "library/library.h"
#include "library/coveraddress.h"
#include "library/versionswork.h"
#include "core/playablehook.h"
#include "versions/align.h"
#include "versions/defaultversion.h"
#include "versions/editionview.h"
#include "versions/parts.h"
#include "versions/versionchoices.h"
#include "versions/versionviews.h"
#include "versions/workids.h"
#include "versions/works.h"

namespace quenlet::versions {

namespace {

// Has no fields, and every override is const, so a call depends only on its arguments and the
// Library it is given.
class VersionsWorkImpl final : public VersionsWork
{
public:
    VersionTrack alignTrack(const QByteArray &fromTracklist, int fromIndex, const QByteArray &toTracklist) const override
    {
        QList<int> fromSeconds;
        QList<int> toSeconds;
        QStringList fromTitles;
        QStringList toTitles;
        // Both tracklists are decoded into parallel lists of seconds and titles, and alignOne
        // matches positions across them.
        family::readTracklist(fromTracklist, fromSeconds, fromTitles);
        family::readTracklist(toTracklist, toSeconds, toTitles);
        const family::AlignHit hit = family::alignOne(fromSeconds, fromIndex, toSeconds, fromTitles, toTitles);
        VersionTrack track;
        track.index = hit.index;
        track.same = hit.same;
        // A negative hit index, or one past the decoded durations, gives 0 seconds instead of
        // reading out of range.
        track.secs = hit.index >= 0 && hit.index < toSeconds.size() ? toSeconds.at(hit.index) : 0;
        return track;
    }

    int stepWorkIds(const Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                    const QStringList &dirs) const override
    {
        // The lambdas capture the Library by reference, so the step reads librarianStopped and
        // isListening afresh each time it asks. The Library must outlive the call.
        return family::stepWorkIds(
            db, matcher, dirs, [&library] { return library.librarianStopped(); },
            [&library] { return library.isListening(); });
    }

    int stepParts(const Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int limit) const override
    {
        // The cover address prefix and namesFlip() are read once, when the call starts, not for
        // each item the step handles.
        return family::stepParts(
            db, matcher, limit, [&library] { return library.librarianStopped(); }, art::coversUrlPrefix(),
            family::namesFlip());
    }

    void versionChoice(Library &library, VersionChoice kind, const QString &dir, const QString &wayKey,
                       bool on) const override
    {
        // Each body captures dir, wayKey and on by value, so it can still run after this call
        // returns. launchChoice supplies the connection and the work id.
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
            // The CDs-apart choice is stored per folder, so it ignores the work id that
            // launchChoice passes in.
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

    QVariantMap editionCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher) const override
    {
        return family::editionCompute(dir, db, matcher);
    }

    QVariantMap boxContents(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher,
                            bool *ownFamily) const override
    {
        return family::boxContents(dir, db, matcher, ownFamily);
    }

    QVariantMap versionsOfFamily(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full,
                                 bool *more, const QString &boxAlbum) const override
    {
        return family::versionsOfFamily(dir, db, matcher, full, more, boxAlbum);
    }

    QVariantMap versionsCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher, bool full,
                                bool *more) const override
    {
        return family::versionsCompute(dir, db, matcher, full, more);
    }

    QVariantMap albumWorksCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher) const override
    {
        return works::albumWorksCompute(dir, db, matcher);
    }
    QVariantMap workCompute(const QString &dir, int index, const QSqlDatabase &db, mb::Matcher *matcher) const override
    {
        return works::workCompute(dir, index, db, matcher);
    }
    QVariantMap performancesCompute(const QString &dir, int index, const QSqlDatabase &db,
                                    mb::Matcher *matcher) const override
    {
        return works::performancesCompute(dir, index, db, matcher);
    }
    QVariantMap composerWorksCompute(const QString &name, const QSqlDatabase &db, mb::Matcher *matcher) const override
    {
        return works::composerWorksCompute(name, db, matcher);
    }
    QVariantMap worksPerformancesCompute(const QList<qint64> &canons, const QSqlDatabase &db,
                                         mb::Matcher *matcher) const override
    {
        return works::worksPerformancesCompute(canons, db, matcher);
    }
    VersionToShow versionToShow() const override
    {
        // Returns a function rather than a result, so the caller can run it later with its own
        // connection. askPlayable is bound in as the playability check.
        return [](const QSqlDatabase &db, const QString &dir, const QString &familyKey) {
            return family::versionToShow(db, dir, familyKey, &family::askPlayable);
        };
    }
};

} // namespace

// The Library receives a freshly made adapter through a unique pointer.
void install(Library &library)
{
    library.installVersionsWork(std::make_unique<VersionsWorkImpl>());
}

} // namespace quenlet::versions
