// The organising pass: one long job on the librarian's thread that turns a scanned library into an
// organised one. Each step runs at its place below; a step that another part of the program owns
// joins where it is marked.

#include "librarian/steps.h"
#include "librarian/worksteps.h"

#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"
#include "core/desktop/crashstack.h"
#include "library/coveraddress.h"
#include "library/db.h"
#include "library/library.h"
#include "text/organisetext.h"
#include "versions/organise.h"
#include "versions/sharededitions.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

int batchLoop(Library &library, const std::function<int()> &step)
{
    int answer = int(Library::WorkIds::More);
    while (!library.librarianStopped()) {
        library.yieldWhileListening();
        answer = step();
        if (answer != int(Library::WorkIds::More))
            break;
    }
    return answer;
}

namespace {

QString metaValue(const QSqlDatabase &db, const QString &key)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (db::run(q, u"SELECT value FROM meta WHERE key=?"_s, {key}, "organise: meta") && q.next())
        return q.value(0).toString();
    return {};
}

// The writing systems the matcher should expect: the system's and those of the library's names.
void tellScripts(const QSqlDatabase &db, mb::Matcher &matcher)
{
    QStringList texts;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (db::run(q, u"SELECT artist,title,dir FROM albums LIMIT 20000"_s, {}, "organise: scripts")) {
        while (q.next()) {
            texts << q.value(0).toString() + u' ' + q.value(1).toString();
            texts << q.value(2).toString();
        }
    }
    matcher.setScripts(mb::systemScripts() | mb::libraryScripts(texts, 2));
}

// The records whose works wait, then the compositions step (its progress as the phase "works",
// told at most every 250 ms) and the guessed works step.
void worksSteps(Library &library, const QSqlDatabase &db, mb::Matcher &matcher)
{
    const qint64 owed = ::queryNumber(
        db,
        u"SELECT count(*) FROM enrich_album e INDEXED BY i_ea_works CROSS JOIN albums a ON a.dir=e.dir WHERE "
        "e.mb_status='MB_OK' AND e.mbid IS NOT NULL AND e.derived_from IS NOT NULL AND e.works_from IS NOT "
        "e.derived_from AND e.part_from IS e.derived_from AND substr(e.derived_from, 1, length(e.mbid) + 1) = e.mbid "
        "|| '|'"_s,
        0);
    const int total = int(std::max<qint64>(0, owed));
    if (total > 0)
        library.progressEta(u"works"_s, 0, total, -1);
    std::function<void()> progress;
    if (total > 0)
        progress = worksProgress(total, [&library, total](int done) { library.progressEta(u"works"_s, done, total, -1); });
    batchLoop(library, [&] { return int(stepCompositions(library, db, matcher, 500, progress)); });
    library.progressEta(u"organise"_s, 0, 0, -1);
    batchLoop(library, [&] { return int(stepGuessWorks(library, db, matcher, 100)); });
}

// Steps 3 to 25: everything that needs an open album database. Answers the two result flags.
PassEnd organise(Library &library, const QSqlDatabase &db, mb::Matcher &matcher)
{
    PassEnd end;
    const auto stopped = [&library] { return library.librarianStopped(); };

    tellScripts(db, matcher);

    if (library.takeAskAgain()) {
        const int n = library.forgetUnmatched(db);
        qInfo().noquote() << u"[identify] asking again about %1 records that could not be placed"_s.arg(n);
    }

    const qint64 albums = ::queryNumber(db, u"SELECT COUNT(*) FROM albums"_s, 0);
    library.noteOrganise(Library::tr("%1 albums in your library folders").arg(albums));

    timedStep(u"regions (start)"_s, [&] { library.regroupRegions(db); });

    const QString stamp = matcher.stamp();
    const QString stored = metaValue(db, u"mb_db_stamp"_s);
    const bool newDatabase = !stamp.isEmpty() && stamp != stored;
    if (newDatabase) {
        const int n = library.forgetUnmatched(db);
        if (n > 0)
            library.noteOrganise(
                Library::tr("The album database is newer than last time, asking again about %1 records it could not place before")
                    .arg(n));
    }

    bool mayIdentify = true;
    if (!library.ensureMatcherIndexes(db, matcher, &mayIdentify)) {
        end.endedEarly = !stopped();
        return end;
    }
    end.stepsRan = true;

    if (mayIdentify) {
        library.identifyAlbums(db, matcher, {});
        library.retryWithBoxIndex(db, matcher, {});
    }

    bool refreshed = false;
    if (newDatabase) {
        if (!stopped())
            refreshed = library.refreshFromNewDatabase(db, matcher, !mb::idsStillValid(stored, stamp));
        library.progressEta(u"organise"_s, 0, 0, -1);
    }

    if (!stopped())
        library.stepNames(db, matcher, {});
    if (mayIdentify && !stopped())
        library.stepSpellings(db, matcher, {});
    if (!stopped())
        library.stepGenres(db, matcher, {});
    if (!stopped())
        timedStep(u"years"_s, [&] { library.stepYears(db, matcher, {}); });

    family::editionYearsStep(db, matcher, stopped, [&library] { return library.isListening(); });

    // Work ids. After a new album database the refresh ends here: the stamp is written only once
    // the work ids are done, so a refresh that was stopped or failed runs again next pass.
    int workIds = int(Library::WorkIds::More);
    if (!stopped())
        workIds = library.stepWorkIds(db, matcher, {});
    if (refreshed) {
        while (workIds == int(Library::WorkIds::More) && !stopped())
            workIds = library.stepWorkIds(db, matcher, {});
        if (workIds == int(Library::WorkIds::Done) && !stopped()) {
            QSqlQuery q(db);
            q.prepare(u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp',?)"_s);
            q.addBindValue(stamp);
            if (db::execOrLog(q, "refresh: mb_db_stamp"))
                qInfo().noquote() << u"[refresh] finished — the library now answers to this album database"_s;
        }
    }

    // Disc parts, then the one full sweep of shared editions while the library owes it; discs it
    // moved are placed again.
    if (batchLoop(library, [&] { return library.stepParts(db, matcher, 2000); }) == 0 && !stopped()
        && family::sharedEditionsSweep(db, matcher, art::coversUrlPrefix(), family::namesFlip()) > 0)
        batchLoop(library, [&] { return library.stepParts(db, matcher, 2000); });
    worksSteps(library, db, matcher);

    batchLoop(library, [&] { return library.stepArtistBorn(db, matcher, 1000); });

    if (!stopped())
        timedStep(u"shelf"_s, [&] { library.stepShelf(db, {}); });
    if (!stopped())
        timedStep(u"album artists"_s, [&] { library.stepAlbumArtists(db); });
    if (!stopped())
        library.stepMixtapeVotes(db, matcher);
    if (!stopped())
        timedStep(u"lone genres"_s, [&] { library.stepLoneGenres(db, &matcher); });
    if (!stopped())
        timedStep(u"genre hints"_s, [&] { library.stepGenreHints(db, &matcher, {}); });

    // Logged even after a stop.
    timedStep(u"regions (end)"_s, [&] { library.regroupRegions(db); });
    if (!stopped())
        library.stepLink(db, matcher);
    if (!stopped())
        library.reportMissingSleeves(db);
    return end;
}

} // namespace

PassEnd runOrganisePass(Library &library, const QString &albumDbPath)
{
    ::reserveCrashStack();
    backgroundPriority();
    QElapsedTimer clock;
    clock.start();
    PassEnd end;
    {
        db::WorkerConnection connection(u"quenlet_organise"_s);
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            QString stamp;
            {
                mb::Matcher matcher(albumDbPath);
                if (matcher.isOpen()) {
                    stamp = matcher.stamp();
                    end = organise(library, db, matcher);
                } else {
                    library.noteOrganise(Library::tr("The album database cannot be used: %1").arg(matcher.error()));
                }
            }
            // Families and soundprints, whatever the album database's state.
            family::closingDrains(library, db, stamp);
        }
    }
    library.publishRefreshState(QString());
    if (end.stepsRan)
        library.noteOrganise(Library::tr("Done. %1 in all").arg(elapsedText(clock.elapsed())));
    return end;
}

} // namespace quenlet::librarian
