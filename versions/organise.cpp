#include "versions/organise.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "versions/editiondates.h"
#include "versions/families.h"
#include "versions/soundprints.h"
#include "versions/workids.h"

#include <QSqlQuery>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

int editionYearsStep(const QSqlDatabase &db, mb::Matcher &matcher, const std::function<bool()> &stop)
{
    const ReleaseText date = [&matcher](const QString &mbid) {
        const mb::EditionFacts facts = matcher.editionFacts(mbid);
        return facts.found ? facts.date : QString();
    };
    const ReleaseText title = [&matcher](const QString &mbid) { return matcher.releaseByMbid(mbid).title; };
    int total = 0;
    int answer = 1;
    while (answer == 1 && !(stop && stop())) {
        int count = 0;
        answer = editionDates(db, date, 2000, count, title);
        total += count;
    }
    if (total > 0)
        qInfo().noquote() << u"[organise] edition years for %1 folders"_s.arg(total);
    return answer == 2 ? -1 : total;
}

int workIdsStep(const QSqlDatabase &db, mb::Matcher &matcher, bool newDatabase, const std::function<bool()> &stop,
                const std::function<bool()> &playing)
{
    int answer = stepWorkIds(db, matcher, {}, stop, playing);
    if (!newDatabase)
        return answer;
    while (answer == 1 && !(stop && stop())) {
        std::this_thread::yield();
        answer = stepWorkIds(db, matcher, {}, stop, playing);
    }
    if (answer == 0)
        db::run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('mb_db_stamp',?)"_s, {matcher.stamp()},
                "stepWorkIds: stamp");
    return answer;
}

int closingDrains(const QSqlDatabase &db, const QString &stamp, const std::function<bool()> &stop)
{
    const int first = drainPass(db, stamp, stop);
    if (first < 0 || (stop && stop()))
        return first;
    if (soundprintsPass(db, stop) <= 0 || (stop && stop()))
        return first;
    const int second = drainPass(db, stamp, stop);
    return second < 0 ? -1 : first + second;
}

void organiseFamilies(const QSqlDatabase &db, const QString &albumDatabase, const std::function<bool()> &stop,
                      const std::function<bool()> &playing)
{
    QString stamp;
    if (!albumDatabase.isEmpty()) {
        mb::Matcher matcher(albumDatabase);
        if (matcher.isOpen()) {
            stamp = matcher.stamp();
            QSqlQuery q(db);
            const bool newDatabase = !(q.exec(u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s) && q.next()
                                       && q.value(0).toString() == stamp);
            q.finish();
            editionYearsStep(db, matcher, stop);
            if (!(stop && stop()))
                workIdsStep(db, matcher, newDatabase, stop, playing);
        }
    }
    if (!(stop && stop()))
        closingDrains(db, stamp, stop);
}

} // namespace quenlet::family
