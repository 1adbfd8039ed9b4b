/*
 * Runs two steps of the organising pass. editionYearsStep fills edition dates in batches of 2000.
 * closingDrains drains the family queue, and asks for sleeves when a face's cover does not come
 * from its box. It then computes soundprints and drains once more. Both steps stop between batches
 * when the Library's librarian is stopped, and they yield while it is listening.
 */
#include "versions/organise.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/library.h"
#include "versions/editiondates.h"
#include "versions/families.h"
#include "versions/soundprints.h"

#include <QDebug>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

int editionYearsStep(const QSqlDatabase &db, mb::Matcher &matcher, const std::function<bool()> &stop,
                     const std::function<bool()> &playing)
{
    const ReleaseText date = [&matcher](const QString &mbid) {
        const mb::EditionFacts facts = matcher.editionFacts(mbid);
        // An edition the matcher does not find gives an empty date.
        return facts.found ? facts.date : QString();
    };
    const ReleaseText title = [&matcher](const QString &mbid) { return matcher.releaseByMbid(mbid).title; };
    int total = 0;
    int answer = 1;
    // Stop is checked before every batch, the first included. An answer of 0 or 2 ends the loop.
    while (answer == 1 && !(stop && stop())) {
        if (playing && playing())
            std::this_thread::yield();
        int count = 0;
        answer = editionDates(db, date, 2000, count, title);
        total += count;
    }
    if (total > 0)
        qInfo().noquote() << u"[organise] edition years for %1 folders"_s.arg(total);
    // A failing batch gives -1 even after earlier successes. For example, 2000 and 2000 followed
    // by a 2 answer -1, not 4000.
    return answer == 2 ? -1 : total;
}

int closingDrains(Library &library, const QSqlDatabase &db, const QString &stamp)
{
    const std::function<bool()> stop = [&library] { return library.librarianStopped(); };
    const std::function<bool()> playing = [&library] { return library.isListening(); };
    // Stopped before starting means nothing was done, so 0 and not -1.
    if (stop())
        return 0;
    const int first = drainPass(db, stamp, stop, playing);
    if (first > 0) {
        qInfo().noquote() << u"[librarian] εκδοχές: %1 δίσκοι ξαναϋπολογίστηκαν"_s.arg(first);
        // One face whose cover does not come from its box is enough. The fetch is posted to the
        // Library's thread, so this thread does not wait for it.
        if (::queryNumber(db,
                          u"SELECT 1 FROM albums WHERE face=1 AND family_box IS NOT NULL "
                          "AND family_cover_of IS NOT family_box LIMIT 1"_s,
                          0)
            > 0)
            QMetaObject::invokeMethod(&library, [&library] { library.startSleeveFetch(); }, Qt::QueuedConnection);
    }
    // The soundprints come whether or not the drain failed; its keys wait for the next pass.
    if (stop() || soundprintsPass(db, stop, playing) <= 0 || stop())
        return first;
    // Reached only when the soundprints pass reported more than zero and no stop came.
    const int second = drainPass(db, stamp, stop, playing);
    // Either drain failing gives -1. Otherwise the counts add, so 40 and 12 give 52.
    return first < 0 || second < 0 ? -1 : first + second;
}

} // namespace quenlet::family
