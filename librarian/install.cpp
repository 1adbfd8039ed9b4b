/*
 * Connects the librarian to the Library. install hands the Library a LibrarianWork whose methods
 * pass straight to the librarian's free functions, then installs the genre, name, shelving and
 * ask-again work in that order. The LibrarianWork also owns the window's matcher, which is opened
 * on the current album database the first time it is asked for.
 */
#include "librarian/install.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "librarian/askagain.h"
#include "librarian/genres.h"
#include "librarian/names.h"
#include "librarian/shelving.h"
#include "librarian/steps.h"
#include "librarian/uncertain.h"
#include "library/librarianwork.h"
#include "library/library.h"

#include <QFileInfo>

#include <memory>

namespace quenlet {

// Answers the current album database path, which may name a file that does not exist yet.
QString albumDatabaseFile()
{
    return mb::currentDatabasePath();
}

namespace librarian {

namespace {

class LibrarianWorkImpl final : public LibrarianWork
{
public:
    QString albumDatabasePath() const override { return mb::currentDatabasePath(); }

    PassEnd runOrganisePass(Library &library, const QString &albumDbPath) override
    {
        return librarian::runOrganisePass(library, albumDbPath);
    }

    bool refreshFromNewDatabase(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                                bool idsChanged) override
    {
        return librarian::refreshFromNewDatabase(library, db, matcher, idsChanged);
    }

    void stepLink(Library &library, const QSqlDatabase &db, mb::Matcher &matcher) override
    {
        librarian::stepLink(library, db, matcher);
    }

    int stepArtistBorn(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch) override
    {
        return librarian::stepArtistBorn(library, db, matcher, batch);
    }

    int runIndexPeople(Library &library) override { return librarian::runIndexPeople(library); }

    // Opens the matcher on first use and keeps it. Answers null while no current database file
    // exists or the file fails to open, and a later call tries again. Once open, it stays on the
    // file it opened, even if the current path changes.
    mb::Matcher *windowMatcher() override
    {
        if (m_matcher)
            return m_matcher.get();
        const QString path = mb::currentDatabasePath();
        if (path.isEmpty() || !QFileInfo::exists(path))
            return nullptr;
        m_matcher.reset();
        m_matcher = std::make_unique<mb::Matcher>(path);
        if (!m_matcher->isOpen()) {
            // Refused: the next call tries again.
            m_matcher.reset();
            return nullptr;
        }
        return m_matcher.get();
    }

    QVariantList uncertainAlbums(const QSqlDatabase &db, mb::Matcher &matcher) override
    {
        return librarian::uncertainAlbums(db, matcher);
    }

    QStringList creditedPeople(mb::Matcher &matcher, const QString &mbid) override
    {
        return librarian::peopleOf(matcher, mbid);
    }

private:
    std::unique_ptr<mb::Matcher> m_matcher; // the window-side matcher; GUI thread only
};

} // namespace

// The LibrarianWork is installed before the genre, name, shelving and ask-again work.
void install(Library &library)
{
    library.installLibrarianWork(std::make_unique<LibrarianWorkImpl>());
    installGenres(library);
    installNames(library);
    installShelving(library);
    installAskAgain(library);
}

} // namespace librarian
} // namespace quenlet
