/*
 * Runs the radio across two threads. RadioStation lives on the GUI thread and forwards each
 * request to a StationWorker on its own thread through queued invokeMethod calls. The worker opens
 * a read-only library connection on each begin, builds a StationPlanner over it, and answers with
 * ready or dry signals carrying the generation it was asked under. RadioStation bumps m_generation
 * on start, stop and replan and ignores answers from older generations; m_asking keeps at most one
 * batch request outstanding from more. A shared atomic flag, set when the facade is destroyed, is
 * handed to each planner.
 */
#include "radio/station.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "library/db.h"
#include "library/locations/locationkeys.h"
#include "radio/planner.h"
#include "radio/pulse.h"

#include <QMetaObject>

namespace quenlet::radio {

// The map keys mirror the StationPick fields. answer builds one map per pick for the ready signal.
QVariantMap pickMap(const StationPick &pick)
{
    QVariantMap map;
    map.insert(QStringLiteral("dir"), pick.dir);
    map.insert(QStringLiteral("trackIndex"), pick.trackIndex);
    map.insert(QStringLiteral("title"), pick.title);
    map.insert(QStringLiteral("artist"), pick.artist);
    map.insert(QStringLiteral("albumTitle"), pick.albumTitle);
    map.insert(QStringLiteral("why"), pick.why);
    map.insert(QStringLiteral("seconds"), pick.seconds);
    map.insert(QStringLiteral("era"), pick.era);
    map.insert(QStringLiteral("pulse"), pick.pulse);
    return map;
}

// ---- worker ----

StationWorker::StationWorker(bool guest_, std::shared_ptr<std::atomic_bool> stopped_)
    : connectionName(QStringLiteral("quenlet-radio-station-%1").arg(quintptr(this), 0, 16))
    , guest(guest_)
    , stopped(stopped_ ? std::move(stopped_) : std::make_shared<std::atomic_bool>(false))
{
}

StationWorker::~StationWorker()
{
    // The planner was built over db, so it is dropped before the connection is closed and removed.
    planner.reset();
    closeConnection();
    matcher.reset();
    // The pulse cache connection is named after this thread and reused across starts; once the
    // station is gone nothing else may use it, and a later thread at the same address must not find
    // a connection owned by a dead one.
    const QString pulseName = QStringLiteral("quenlet-radio-pulse-%1").arg(quintptr(QThread::currentThread()), 0, 16);
    if (QSqlDatabase::contains(pulseName)) {
        {
            QSqlDatabase pulse = QSqlDatabase::database(pulseName, false);
            pulse.close();
        }
        QSqlDatabase::removeDatabase(pulseName);
    }
}

void StationWorker::closeConnection()
{
    if (db.isOpen())
        db.close();
    // For the same reason, db is emptied before its named connection is removed.
    db = QSqlDatabase();
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
}

void StationWorker::begin(int gen, QString dir, QString trackTitle, int trackIndex, int minutes)
{
    // Each begin starts over with a fresh planner and connection. If the open fails, dry is sent
    // and planner stays null, so later next calls answer that the station is not on.
    planner.reset();
    closeConnection();

    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(libraryDbPath());
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        emit dry(gen, tr("the library could not be opened"));
        return;
    }
    connectionPragmas(db, 8000);

    // The matcher is opened once per worker. If it failed to open, later begins pass null instead
    // of retrying.
    if (!matcherTried) {
        matcherTried = true;
        matcher = std::make_unique<mb::Matcher>(mb::currentDatabasePath());
    }
    mb::Matcher *usable = matcher && matcher->isOpen() ? matcher.get() : nullptr;

    std::shared_ptr<const LibraryProfile> profile;
    // Only a guest station passes a profile. Otherwise it stays null and the planner is told
    // !guest.
    if (guest)
        profile = profileFor(sharedProfile(), db, usable);
    planner = std::make_unique<StationPlanner>(db, usable, profile, !guest);
    planner->stopped = stopped;
    // wanderValue and step stay 0 until wander or transitions are first called, so the planner
    // keeps its own defaults until then. Once set, the values are reapplied on every begin.
    if (wanderValue > 0)
        planner->setWanderScale(wanderValue);
    if (step > 0)
        planner->setPulseLimits(step, plateau);

    const QList<StationPick> picks = readSeed(*planner, dir, trackTitle, minutes, trackIndex);
    answer(gen, picks, tr("that record could not be read"));
}

// Non-empty picks go out as ready. An empty batch logs the planner's problem text, if any, and
// sends dry with the fallback text.
void StationWorker::answer(int gen, const QList<StationPick> &picks, const QString &fallback)
{
    if (!picks.isEmpty()) {
        QVariantList list;
        for (const StationPick &pick : picks)
            list.append(pickMap(pick));
        emit ready(gen, list);
        return;
    }
    if (planner && !planner->problem.isEmpty())
        qWarning().noquote() << QStringLiteral("[radio] ") + planner->problem;
    emit dry(gen, fallback);
}

void StationWorker::next(int gen, int count)
{
    if (!planner) {
        emit dry(gen, tr("the station is not on"));
        return;
    }
    answer(gen, planner->next(count), tr("nothing else in the library goes with this"));
}

void StationWorker::skip(QString dir)
{
    if (planner)
        planner->skip(dir);
}

void StationWorker::listened(int seconds)
{
    if (planner)
        planner->listened(seconds);
}

void StationWorker::wander(bool on)
{
    // wanderScale multiplies the shelf sample size in gatherCandidates, so wandering (50) samples
    // fewer rows per shelf than 400 does, down to the floor of 40.
    wanderValue = on ? 50 : 400;
    if (planner)
        planner->setWanderScale(wanderValue);
}

void StationWorker::transitions(QString mode)
{
    const int baseStep = pulseStep();
    const int basePlateau = pulsePlateau();
    if (mode == QLatin1String("gentle")) {
        // Integer arithmetic: a base of 12 gives 8 when gentle and 20 when free. Any other mode
        // restores the base values.
        step = baseStep * 2 / 3;
        plateau = basePlateau * 2 / 3;
    } else if (mode == QLatin1String("free")) {
        step = baseStep * 5 / 3;
        plateau = basePlateau * 5 / 3;
    } else {
        step = baseStep;
        plateau = basePlateau;
    }
    if (planner)
        planner->setPulseLimits(step, plateau);
}

void StationWorker::end()
{
    planner.reset();
    closeConnection();
}

// ---- facade ----

RadioStation::RadioStation(QObject *parent, bool guest)
    : QObject(parent)
    , m_stopped(std::make_shared<std::atomic_bool>(false))
{
    // The worker has no parent. It is deleted on its own thread by deleteLater once the thread
    // finishes.
    m_worker = new StationWorker(guest, m_stopped);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &StationWorker::ready, this, &RadioStation::onReady);
    connect(m_worker, &StationWorker::dry, this, &RadioStation::onDry);
    m_thread.start(QThread::InheritPriority);
}

RadioStation::~RadioStation()
{
    // The batch under way would be dropped anyway: let it end between draws and decode packets so
    // the GUI thread is not held for a whole cold-cache batch.
    m_stopped->store(true);
    // quit lets queued calls already running finish; wait blocks until the thread ends, which also
    // runs the worker's deleteLater.
    m_thread.quit();
    m_thread.wait();
}

void RadioStation::start(const QString &dir, const QString &trackTitle, int trackIndex, int minutes)
{
    if (dir.isEmpty())
        return;
    // The generation bump makes any answer still coming from an earlier station be ignored.
    ++m_generation;
    if (!trackTitle.isEmpty()) {
        // The seed title is the track title when one is given, otherwise the last path part of the
        // resolved dir.
        m_seedTitle = trackTitle;
    } else {
        const QString real = libint::resolveLoose(dir);
        m_seedTitle = real.section(QLatin1Char('/'), -1);
    }
    m_on = true;
    m_asking = true;
    emit onChanged();
    QMetaObject::invokeMethod(m_worker, "begin", Qt::QueuedConnection, Q_ARG(int, m_generation), Q_ARG(QString, dir),
                              Q_ARG(QString, trackTitle), Q_ARG(int, trackIndex), Q_ARG(int, minutes));
}

void RadioStation::more(int count)
{
    // more is ignored while the station is off or while a request is still outstanding.
    if (!m_on || m_asking)
        return;
    m_asking = true;
    QMetaObject::invokeMethod(m_worker, "next", Qt::QueuedConnection, Q_ARG(int, m_generation), Q_ARG(int, count));
}

void RadioStation::skipped(const QString &dir)
{
    if (!m_on || dir.isEmpty())
        return;
    QMetaObject::invokeMethod(m_worker, "skip", Qt::QueuedConnection, Q_ARG(QString, dir));
}

void RadioStation::heard(int seconds)
{
    if (!m_on || seconds <= 0)
        return;
    QMetaObject::invokeMethod(m_worker, "listened", Qt::QueuedConnection, Q_ARG(int, seconds));
}

void RadioStation::stop()
{
    if (!m_on)
        return;
    // The bump drops any answer in flight, and the worker is told to release its planner and
    // connection.
    ++m_generation;
    m_on = false;
    m_asking = false;
    m_seedTitle.clear();
    emit onChanged();
    QMetaObject::invokeMethod(m_worker, "end", Qt::QueuedConnection);
}

void RadioStation::setWander(bool on)
{
    QMetaObject::invokeMethod(m_worker, "wander", Qt::QueuedConnection, Q_ARG(bool, on));
}

void RadioStation::setTransitions(const QString &mode)
{
    QMetaObject::invokeMethod(m_worker, "transitions", Qt::QueuedConnection, Q_ARG(QString, mode));
}

void RadioStation::replan()
{
    if (!m_on)
        return;
    // Bumps the generation and clears m_asking without telling the worker. The answer in flight is
    // then ignored, and more may send a fresh request at once.
    ++m_generation;
    m_asking = false;
}

void RadioStation::onReady(int gen, QVariantList list)
{
    // A stale answer is ignored. A current one ends the wait, and its picks are passed on only
    // while the station is on.
    if (gen != m_generation)
        return;
    m_asking = false;
    if (m_on)
        emit picks(list);
}

void RadioStation::onDry(int gen, QString why)
{
    if (gen != m_generation)
        return;
    m_asking = false;
    // A current dry answer turns the station off and reports why.
    if (m_on) {
        m_on = false;
        emit onChanged();
        emit dry(why);
    }
}

} // namespace quenlet::radio
