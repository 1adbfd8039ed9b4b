#pragma once

// Asking again: every record with a sure verdict the listener did not choose by hand is identified
// anew; a better answer is applied at once when no cached sleeve would be swapped on screen, else it
// becomes a proposal for the listener. Also the proposal pictures' fetch. Installed behind Library
// at start-up (library/askagainwork.h).

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
struct EditionFolderFit;

// True when fit a is better than fit b in at least one measured part and worse in none (a length
// difference counts above 2 seconds, a share of names above 0.05); false unless both were found.
bool dominates(const EditionFolderFit &a, const EditionFolderFit &b);
} // namespace mb

// How strong the evidence behind a verdict text is, 1 (anything else) to 6 (the listener's own).
int whyStrength(const QString &why);

// One better answer for a record.
struct AskAgainChange
{
    QString dir;
    QString mbid;    // the new release
    QString wasMbid; // the stored one
    QString why;     // the new verdict text
    QString artist;
    QString title;
    QString year;
    bool apply = false; // true: applied at once; false: proposed
};

namespace librarian {

// What a run did; a batch adds its counts only when it was saved.
struct AskAgainTally
{
    int applied = 0;
    int proposed = 0;
    int saved = 0;
    int keptStronger = 0;
    int keptFit = 0;
    int left = 0;
    QStringList changed; // folders whose identity was applied
};

// Writes batches of changes on one connection with its statements prepared once.
class AskAgainWriter final
{
public:
    AskAgainWriter(const Library &library, const QSqlDatabase &db, qint64 madeAt);
    // Writes the batch in one transaction and empties it; false when it was rolled back (its counts
    // are then dropped). An empty batch counts as saved.
    bool applyAskAgain(QList<AskAgainChange> &batch, AskAgainTally &tally);

private:
    const Library &m_library;
    QSqlDatabase m_db;
    qint64 m_madeAt;
    QSqlQuery m_apply;
    QSqlQuery m_propose;
    bool m_ready = false;
};

// The re-check on the caller's connection; answers the changes saved.
int recheckIdentified(Library &library, const QSqlDatabase &db, int *proposed, int *applied, QStringList *changed);

// Start-up: Library's asking-again members reach the run and the picture fetch from now on.
void installAskAgain(Library &library);

} // namespace librarian
} // namespace quenlet
