// The credits of an identified record and the related artists of a name, over the album database.

#include "librarian/credits.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "albumdb/store/currentdb.h"
#include "library/library.h"
#include "library/peoplework.h"
#include "text/fold.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

namespace quenlet::librarian {

namespace {

// The PeopleWork that Library receives through installPeople; it keeps only the face path
// function, and every query runs on the database connection and Matcher the caller passes in.
class PeopleWorkImpl final : public PeopleWork
{
public:
    // facePath may be an empty function, in which case creditList leaves every credit's face
    // empty.
    explicit PeopleWorkImpl(FacePath facePath)
        : m_facePath(std::move(facePath))
    {
    }

    QString foldName(const QString &name) const override { return mb::foldName(name); }

    // Opens a new Matcher on the current album database file on every call and hands shared
    // ownership to the caller. It returns null when no path is set, the file is missing or it
    // fails to open, so callers must check before use.
    std::shared_ptr<mb::Matcher> openMatcher() override
    {
        const QString path = mb::currentDatabasePath();
        if (path.isEmpty() || !QFileInfo::exists(path))
            return nullptr;
        auto matcher = std::make_shared<mb::Matcher>(path);
        if (!matcher->isOpen())
            return nullptr;
        return matcher;
    }

    // Each ArtistTies entry that namesAndBands gives for the name is scored by how many of its
    // bands and members relatedInLibrary finds in the library, and the highest score wins. A tie
    // at the top, or no entry in the library at all, gives an empty map, so an ambiguous name
    // shows nothing. Example: scores 2, 2, 1 give an empty map; scores 3, 2 give the first entry's
    // lists.
    QVariantMap relatedArtists(const QString &name, const QSqlDatabase &db, mb::Matcher &matcher) override
    {
        if (name.isEmpty() || !db.isOpen() || !matcher.isOpen())
            return {};
        const QList<mb::ArtistTies> ties = matcher.namesAndBands(name);
        if (ties.isEmpty())
            return {};
        // One prepared statement, reused for every lookup: for an artist_search key it returns the
        // shelf name (shelf_artist when set, else artist) and the number of records.
        QSqlQuery count(db);
        if (!count.prepare(QStringLiteral("SELECT max(coalesce(nullif(shelf_artist,''), artist)), count(*) FROM albums "
                                          "WHERE artist_search=?")))
            return {};
        const QString askedKey = ::artistKey(name);
        int best = 0;
        // tie is reset whenever a strictly higher score arrives, so only a tie at the final best
        // score counts.
        bool tie = false;
        QStringList bands;
        QStringList members;
        for (const mb::ArtistTies &t : ties) {
            const QStringList a = relatedInLibrary(askedKey, count, t.alsoIn);
            const QStringList m = relatedInLibrary(askedKey, count, t.members);
            // Bands and members count together, so an entry with one band and two members in the
            // library scores 3.
            const int g = int(a.size() + m.size());
            if (g <= 0)
                continue;
            if (g > best) {
                best = g;
                bands = a;
                members = m;
                tie = false;
            } else if (g == best) {
                tie = true;
            }
        }
        if (tie || best == 0)
            return {};
        QVariantMap out;
        if (!bands.isEmpty())
            out.insert(QStringLiteral("alsoIn"), bands);
        if (!members.isEmpty())
            out.insert(QStringLiteral("members"), members);
        return out;
    }

    // Finds the MusicBrainz id of the folder's record (only when its status is MB_OK), asks the
    // matcher for that release's credits and turns each one into a map for the view, with alsoHere
    // from Library::countPersonAlbums.
    QVariantList creditList(Library &library, const QString &dir, const QSqlDatabase &db, mb::Matcher &matcher,
                            const QHash<QString, int> &artists) override
    {
        Q_UNUSED(library);
        if (dir.isEmpty() || !db.isOpen())
            return {};
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("SELECT mbid FROM enrich_album WHERE dir=? AND mb_status='MB_OK'")))
            return {};
        q.addBindValue(dir);
        if (!q.exec() || !q.next())
            return {};
        const QString mbid = q.value(0).toString();
        // Releases the result set before countPersonAlbums runs further queries on the same
        // connection.
        q.finish();
        if (mbid.isEmpty())
            return {};
        QVariantList out;
        for (const mb::Credit &c : matcher.creditsByMbid(mbid, &artists)) {
            QString face;
            // face is a file URL only when the photo file exists on disk, while hasPhoto only says
            // the credit names a photo, so the two differ when the file is absent.
            if (!c.photoFile.isEmpty() && m_facePath) {
                const QString file = m_facePath(c.photoFile);
                if (!file.isEmpty() && QFileInfo::exists(file))
                    face = QUrl::fromLocalFile(file).toString();
            }
            out.append(QVariantMap{
                {QStringLiteral("name"), c.name},
                {QStringLiteral("role"), c.role},
                {QStringLiteral("alsoHere"), Library::countPersonAlbums(c.gid, dir, c.name, db)},
                {QStringLiteral("gid"), c.gid},
                {QStringLiteral("face"), face},
                {QStringLiteral("hasPhoto"), !c.photoFile.isEmpty()},
                {QStringLiteral("photoAuthor"), c.photoAuthor},
                {QStringLiteral("photoLicence"), c.photoLicence},
                {QStringLiteral("photoFile"), c.photoFile},
            });
        }
        return out;
    }

private:
    FacePath m_facePath;
};

} // namespace

// Hands ownership of a new PeopleWorkImpl to the library. library is also the context object of
// the connection, so the lambda that holds a reference to it is disconnected when the library is
// destroyed.
void installPeople(Library &library, FacePath facePath)
{
    library.installPeopleWork(std::make_unique<PeopleWorkImpl>(std::move(facePath)));
    QObject::connect(&library, &Library::scanSettled, &library, [&library] { library.dropLibraryArtists(); });
}

} // namespace quenlet::librarian
