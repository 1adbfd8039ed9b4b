// After a new album database: every identified record compared once with it, page by page, with the
// refresh line in the window.

#include "librarian/steps.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/refresh/refresh.h"
#include "library/library.h"
#include "text/organisetext.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// When set, it is called with the running count of records asked about, just before each yield.
std::function<void(int)> yieldWatch;

} // namespace

void watchRefreshYieldsForTest(std::function<void(int asked)> watch)
{
    yieldWatch = std::move(watch);
}

// Both numbers use English digit grouping whatever the user's locale: 1234 of 5000 reads "1,234 of
// 5,000". An empty dayText leaves out the album database's date.
QString refreshLine(const QString &dayText, int done, int total)
{
    const QLocale english(QLocale::English);
    const QString line = Library::tr("Updating shelves and credits · %1 of %2 records")
                             .arg(english.toString(done), english.toString(total));
    return dayText.isEmpty() ? line : Library::tr("Your album database is from %1. ").arg(dayText) + line;
}

// True only when refreshIdentified answers RefreshDone; a stop or a failure clears the refresh
// line and answers false, so the caller writes no new stamp.
bool refreshFromNewDatabase(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, bool idsChanged)
{
    QElapsedTimer clock;
    clock.start();
    const QString dayText = mb::distillDay(matcher.stamp());
    int lastTotal = 0;
    int asked = 0;
    // Asked before each record; the thread yields at most once per page of 100 while music plays,
    // never before the first page.
    const mb::RefreshKeepGoing keepGoing = [&library, &asked](int) {
        // asked counts the records already asked about, so the first yield comes before record
        // 101, the next before record 201, and so on.
        if (asked > 0 && asked % 100 == 0) {
            if (yieldWatch)
                yieldWatch(asked);
            library.yieldWhileListening();
        }
        ++asked;
        return !library.librarianStopped();
    };
    const mb::RefreshProgress progress = [&](int done, int total) {
        // The last total reported is kept for the log line, which reports it as the number of
        // records compared against.
        lastTotal = total;
        library.progressEta(u"refresh"_s, done, total, -1);
        library.publishRefreshState(refreshLine(dayText, done, total));
    };
    mb::RefreshCounts counts;
    const int result = mb::refreshIdentified(db, matcher, idsChanged, keepGoing, progress, &counts, 100);
    if (result != mb::RefreshDone) {
        library.publishRefreshState(QString());
        return false;
    }
    qInfo().noquote() << u"[refresh] %1 of %2 records compared in %3: %4 with other shelves, %5 with other credits, "
                         "%6 sleeves to look for again, %7 unknown to this database (left as they were)%8"_s
                             .arg(counts.compared)
                             .arg(lastTotal)
                             .arg(elapsedText(clock.elapsed()))
                             .arg(counts.shelves)
                             .arg(counts.credits)
                             .arg(counts.sleeves)
                             .arg(counts.unknown)
                             .arg(idsChanged ? u" — another epoch, all rewritten"_s : QString());
    // Queued on the library object, so shelvesChanged is emitted from the library's thread's event
    // loop rather than from this worker thread; it is emitted only when some credits changed.
    if (counts.credits > 0)
        QMetaObject::invokeMethod(&library, [&library] { emit library.shelvesChanged(); }, Qt::QueuedConnection);
    return true;
}

} // namespace quenlet::librarian
