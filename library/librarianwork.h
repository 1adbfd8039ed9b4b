#pragma once

// The librarian's work behind Library. The organising pass, the people links and the window-side
// matcher need the album database, which sits above the library store, so the Library members that
// run them are thin forwarders to the object start-up installs (quenlet::librarian::install).
// Without one they answer the "not available" form: no pass starts, lists are empty, answers false.

#include <QString>
#include <QVariantList>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

// What the end of a pass tells the GUI thread.
struct PassEnd
{
    bool stepsRan = false;   // the album database was ready and the steps were begun
    bool endedEarly = false; // the album database was not ready and the librarian was not stopped
};

class LibrarianWork
{
public:
    virtual ~LibrarianWork() = default;

    // The album database file in use; it may not exist. Any thread.
    virtual QString albumDatabasePath() const = 0;
    // The organising pass's body on the pass thread, with the album database captured at its start.
    virtual PassEnd runOrganisePass(Library &library, const QString &albumDbPath) = 0;
    // Compares every identified record with a new album database (pass thread).
    virtual bool refreshFromNewDatabase(Library &library, const QSqlDatabase &db, mb::Matcher &matcher,
                                        bool idsChanged) = 0;
    // Links the people of the records that wait for them (pass thread).
    virtual void stepLink(Library &library, const QSqlDatabase &db, mb::Matcher &matcher) = 0;
    // One call of the birth years step: 0 done, 1 more, 2 unable (pass thread).
    virtual int stepArtistBorn(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch) = 0;
    // The people index's body on its thread; answers the records looked at.
    virtual int runIndexPeople(Library &library) = 0;

    // The window-side matcher, opened on first use; null while the album database is missing or
    // refused. GUI thread.
    virtual mb::Matcher *windowMatcher() = 0;
    // The uncertain albums as the window lists them, on the main connection. GUI thread.
    virtual QVariantList uncertainAlbums(const QSqlDatabase &db, mb::Matcher &matcher) = 0;
    // The MBIDs of the people credited on a release, as a record links them. GUI thread.
    virtual QStringList creditedPeople(mb::Matcher &matcher, const QString &mbid) = 0;
};

} // namespace quenlet
