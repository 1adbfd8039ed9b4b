#pragma once

// Asking again and the proposal pictures behind Library. The run asks the album database and the
// picture fetch reaches the picture sources, both above the library store, so the Library members
// that start them forward to the object start-up installs (quenlet::librarian::installAskAgain).
// Without one nothing is asked again and no picture is fetched.

#include <QString>
#include <QStringList>

class Library;
class QSqlDatabase;

namespace quenlet {

class AskAgainWork
{
public:
    virtual ~AskAgainWork() = default;

    // The re-identification thread's body up to its end (posted by Library): its own connection,
    // the re-check, the suggested names of the changed folders. Librarian thread.
    virtual void runReIdentify(Library &library, const QString &albumDbPath) = 0;
    // Re-identifies the sure records on the caller's connection; answers the changes saved.
    virtual int recheckIdentified(Library &library, const QSqlDatabase &db, int *proposed, int *applied,
                                  QStringList *changed) = 0;
    // Fetches the front pictures of the releases into the sleeve cache; ends at the stop flag.
    // ProposalArt thread.
    virtual void runProposalArtFetch(Library &library, const QStringList &mbids) = 0;
};

} // namespace quenlet
