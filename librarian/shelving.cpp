/*
 * Connects the librarian's filing functions to the Library's ShelvingWork interface. Each override
 * passes its arguments on unchanged to the function of the same step, and album-artist rebuilding
 * goes to artists::rebuild. installShelving hands the Library one instance it then owns, and the
 * Library reaches the steps through it.
 */
#include "librarian/shelving.h"

#include "librarian/artistcredits.h"
#include "library/library.h"
#include "library/shelvingwork.h"

#include <memory>

namespace quenlet::librarian {

namespace {

class ShelvingWorkImpl final : public ShelvingWork
{
public:
    void stepShelf(Library &library, const QSqlDatabase &db, const QStringList &dirs) override
    {
        librarian::stepShelf(library, db, dirs);
    }
    bool rebuildAlbumArtists(const QSqlDatabase &db, bool *changed, int *count) override
    {
        return artists::rebuild(db, changed, count);
    }
    void stepMixtapeVotes(Library &library, const QSqlDatabase &db, mb::Matcher &matcher) override
    {
        librarian::stepMixtapeVotes(library, db, matcher);
    }
    void stepLoneGenres(Library &library, const QSqlDatabase &db, mb::Matcher *matcher) override
    {
        librarian::stepLoneGenres(library, db, matcher);
    }
    void stepYears(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs) override
    {
        librarian::stepYears(library, db, matcher, dirs);
    }
};

} // namespace

void installShelving(Library &library)
{
    // Ownership of the new instance passes to the Library.
    library.installShelvingWork(std::make_unique<ShelvingWorkImpl>());
}

} // namespace quenlet::librarian
