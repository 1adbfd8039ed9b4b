// The names work behind Library: the names and spellings steps, the suggested-names switch, the
// identity writes of an edition choice and the which-album answer.

#include "librarian/names.h"

#include "librarian/suggestednames.h"
#include "library/library.h"
#include "library/nameswork.h"
#include "versions/versionchoices.h"

#include <memory>

namespace quenlet::librarian {

namespace {

// Each override hands its arguments unchanged to the free function that does that job, in the
// librarian, quenlet or family namespace, and keeps no state of its own, so one instance can serve
// every call the Library makes through NamesWork.
class NamesWorkImpl final : public NamesWork
{
public:
    void stepNames(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs) override
    {
        librarian::stepNames(library, db, matcher, dirs);
    }
    void stepSpellings(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                       const QStringList &dirs) override
    {
        librarian::stepSpellings(library, db, matcher, dirs);
    }
    int suggestedNamesCounts(const QSqlDatabase &db, const QString &dir) override
    {
        return quenlet::suggestedNamesCounts(db, dir);
    }
    int flipSuggestedNames(const Library &library, const QSqlDatabase &db, const QString &dir, bool off) override
    {
        return quenlet::flipSuggestedNames(library, db, dir, off);
    }
    // The edition choice and the forgetting below are the identity writes; both pass the covers
    // prefix through untouched and answer whatever family::applyChoice and family::forgetIdentity
    // answer.
    bool applyChoice(const QSqlDatabase &db, const QString &dir, const QString &gid,
                     const QString &coversPrefix) override
    {
        return family::applyChoice(db, dir, gid, coversPrefix);
    }
    bool forgetIdentity(const QSqlDatabase &db, const QString &dir, const QString &coversPrefix) override
    {
        return family::forgetIdentity(db, dir, coversPrefix);
    }
    // Unlike the two steps, the matcher arrives here as a pointer and is passed on as it is, so
    // whichAlbumCompute decides what a null matcher means.
    QVariantMap whichAlbumCompute(const QString &dir, const QString &text, const QSqlDatabase &db,
                                  mb::Matcher *matcher) override
    {
        return librarian::whichAlbumCompute(dir, text, db, matcher);
    }
};

} // namespace

void installNames(Library &library)
{
    // The Library takes ownership of the new NamesWorkImpl through the unique_ptr, so this object
    // lives as long as the Library keeps it.
    library.installNamesWork(std::make_unique<NamesWorkImpl>());
}

} // namespace quenlet::librarian
