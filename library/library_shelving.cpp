// The librarian's filing steps as Library members (forwarders to the work start-up installs,
// shelvingwork.h), the album-artists step's report to the window and the shelf threshold.

#include "library/library.h"

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/schema/schema.h"
#include "library/storeutil.h"
#include "library/wallhidden.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <thread>

using quenlet::store::mainDb;

namespace {

// Set by start-up before it makes the Library; tests that install nothing leave it down.
std::atomic<bool> filingWorkFollows{false};

} // namespace

void Library::setFilingWorkFollows(bool follows)
{
    // Kept in a namespace-level atomic, not on the Library, because start-up sets it before the
    // Library exists; stepAlbumArtists reads it to decide whether to wait for work.
    filingWorkFollows = follows;
}

void Library::installShelvingWork(std::unique_ptr<quenlet::ShelvingWork> work)
{
    m_shelvingWork = std::move(work);
    // The atomic copy lets the tidying thread see the work without touching the unique_ptr, which
    // keeps ownership.
    m_shelvingReady = m_shelvingWork.get();
}

void Library::stepShelf(const QSqlDatabase &db, const QStringList &dirs)
{
    // Without installed work this and the other forwarding steps are skipped silently.
    if (m_shelvingWork)
        m_shelvingWork->stepShelf(*this, db, dirs);
}

void Library::stepAlbumArtists(const QSqlDatabase &db)
{
    // The tidying thread starts while the Library is being made, before start-up installs the work.
    quenlet::ShelvingWork *work = m_shelvingReady.load();
    // Waits only when start-up said work would follow: it polls every 5 ms and gives up after 30 s
    // or as soon as the Library starts closing.
    if (!work && filingWorkFollows.load()) {
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!(work = m_shelvingReady.load()) && !m_closing.load() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // No work, or a close during the wait, ends the step without writing anything.
    if (!work || m_closing.load())
        return;
    QElapsedTimer clock;
    clock.start();
    bool changed = false;
    int count = 0;
    if (!work->rebuildAlbumArtists(db, &changed, &count)) {
        qWarning().noquote() << QStringLiteral("[artists] the albums by two artists could not be written — tried again "
                                               "next pass");
        return;
    }
    // An unchanged result produces no log line and no signals.
    if (!changed)
        return;
    qInfo().noquote() << QStringLiteral("[artists] %1 albums now stand under two artists (feat. / &) — %2 ms")
                             .arg(count)
                             .arg(clock.elapsed());
    // The tick and the signals are queued onto the Library's thread, since this step runs on the
    // tidying thread; bumping m_markTick gives views a changed value to notice.
    QMetaObject::invokeMethod(
        this,
        [this] {
            ++m_markTick;
            emit markTickChanged();
            emit shelvesChanged();
        },
        Qt::QueuedConnection);
}

void Library::stepMixtapeVotes(const QSqlDatabase &db, quenlet::mb::Matcher &matcher)
{
    if (m_shelvingWork)
        m_shelvingWork->stepMixtapeVotes(*this, db, matcher);
}

void Library::stepLoneGenres(const QSqlDatabase &db, quenlet::mb::Matcher *matcher)
{
    if (m_shelvingWork)
        m_shelvingWork->stepLoneGenres(*this, db, matcher);
}

void Library::stepYears(const QSqlDatabase &db, quenlet::mb::Matcher &matcher, const QStringList &dirs)
{
    if (m_shelvingWork)
        m_shelvingWork->stepYears(*this, db, matcher, dirs);
}

void Library::setGenreMinShare(int percent)
{
    const int old = genreMinShare();
    // Anything below 1 becomes 0 and anything above 100 becomes 100: -5 gives 0, 150 gives 100, 35
    // stays 35.
    const int v = percent < 1 ? 0 : std::min(percent, 100);
    if (v == old)
        return;
    const QString what = tr("the shelf threshold");
    const QSqlDatabase db = mainDb();
    bool saved = false;
    if (db.isOpen()) {
        quenlet::DbTransaction tx(db, "setGenreMinShare");
        if (tx.begin()) {
            QSqlQuery q(db);
            // INSERT OR REPLACE overwrites the single genreMinShare row in meta instead of adding
            // another.
            if (quenlet::db::run(q, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('genreMinShare',?)"),
                                 {QString::number(v)}, "setGenreMinShare: meta"))
                saved = tx.commit();
        }
    }
    // The changed signal fires even after a failed save, but shelvesChanged and the hidden-wall
    // refresh happen only after a commit.
    if (!saved) {
        noteNotSaved(what);
        emit genreMinShareChanged();
        return;
    }
    emit genreMinShareChanged();
    emit shelvesChanged();
    // The refresh runs only once genre hiding is ready in the schema; it receives a QPointer,
    // which goes null if the Library is destroyed.
    if (quenlet::schema::genreHidingReady())
        quenlet::refreshWallHidden(QPointer<Library>(this));
}
