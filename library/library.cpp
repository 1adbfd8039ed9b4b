#include "library/library.h"

#include "core/desktop/threads.h"
#include "core/serialpool.h"
#include "core/settings.h"
#include "library/crateday.h"
#include "library/db.h"
#include "library/scanwork.h"
#include "library/identifywork.h"
#include "library/picturework.h"
#include "library/pictureroom.h"
#include "library/schema/schema.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThreadPool>
#include <QTimer>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

QString mainName()
{
    return QString::fromLatin1(Library::mainConnectionName);
}

} // namespace

Library::Library(QObject *parent)
    : QObject(parent)
{
    // Joins here, before the history timer: the picture cache's low-space callback and the shelf
    // generation raised on shelvesChanged (pictures).
    quenlet::art::setLowSpaceCallback([] { return quenlet::art::pictureFolders(); });
    connect(this, &Library::shelvesChanged, this, [] { ++quenlet::art::shelvesGeneration; });
    m_historyTimer = new QTimer(this);
    m_historyTimer->setSingleShot(true);
    m_historyTimer->setInterval(5000);
    // Joins here: the timer's timeout saves the listening history (history).
    connect(m_historyTimer, &QTimer::timeout, this, &Library::saveHistory);
    // A scan asked for while one ran starts once the flag has dropped.
    connect(
        this, &Library::scanningChanged, this,
        [this] {
            if (!m_scanning)
                runQueuedScan();
        },
        Qt::QueuedConnection);

    loadFolders();
    // Joins here: loading the listening history and the playlists (locations).
    loadHistory();
    loadPlaylists();

    openLibrary();

    countAlbums();
    emit shelvesChanged();
    countCoversLater();

    QTimer::singleShot(3000, this, &Library::startFirstScan);
}

Library::~Library()
{
    if (m_unstoppable.load())
        endProcessNow();

    // The loudness queue stops first, within its own bound (analysis); a pending history save is
    // written now instead of waiting for the timer (history).
    m_loudnessQueue.reset();
    if (m_historyTimer->isActive()) {
        m_historyTimer->stop();
        saveHistory();
    }

    m_closing = true;
    m_fetchStop = true;
    m_librarianStopped = true;
    // The scan's stops go up and its Blu-ray record worker is joined (it holds this object).
    if (m_scanWork)
        m_scanWork->closing();

    // Joins here: waiting without a limit for the jobs of quenlet::serialPool (versions).
    quenlet::serialPool()->waitForDone();
    for (int w = 0; w <= static_cast<int>(Worker::Requests); ++w)
        joinWorker(static_cast<Worker>(w));
    m_healthStop = true;
    joinWorker(Worker::Health);
    joinWorker(Worker::Blame);
    if (m_sweepThread.joinable())
        m_sweepThread.join();
    for (std::thread *t : {&m_measureThread, &m_moveThread}) {
        if (t->joinable())
            t->join();
    }

    // Joins here: cancelling the comparison (analysis). Both waits then give up silently: closing
    // must not hang on a stuck job.
    compareCancel();
    m_comparePreps->waitForZero(compareWaitLimit());

    {
        QSqlDatabase db = QSqlDatabase::database(mainName(), false);
        // optimize may write its statistics: never into a library this program must not write.
        if (db.isOpen() && writeRefusal().isEmpty()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA analysis_limit=400"));
            q.exec(QStringLiteral("PRAGMA optimize"));
        }
    }
    closeMainConnection();
}

void Library::endProcessNow()
{
    // Joins here: at most 3000 ms for quenlet::serialPool, with its warning when that runs out
    // (versions), and saving the history when its timer runs (history).
    if (!quenlet::serialPool()->waitForDone(3000))
        qWarning().noquote() << QStringLiteral("[versions] a choice was not written before closing (the database was busy)");
    if (m_historyTimer->isActive()) {
        m_historyTimer->stop();
        saveHistory();
    }
    quenlet::Settings().sync();
    qWarning().noquote() << QStringLiteral("[mb] closing inside the album database's index build — it starts over next time");
    // The index build cannot pause and starts over next launch; no destructor or exit handler runs.
    std::_Exit(0);
}

void Library::closeMainConnection()
{
    if (!QSqlDatabase::contains(mainName()))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(mainName(), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(mainName());
}

void Library::startWorker(Worker which, std::function<void()> job)
{
    joinWorker(which);
    m_workers[static_cast<size_t>(which)] = std::thread(std::move(job));
}

void Library::joinWorker(Worker which)
{
    std::thread &t = m_workers[static_cast<size_t>(which)];
    if (t.joinable())
        t.join();
}

void Library::startFirstScan()
{
    if (m_firstScanAsked.exchange(true))
        return;
    incrementalScan();
}

void Library::stopForNow()
{
    m_librarianStopped = true;
    m_fetchStop = true;
    if (m_scanWork)
        m_scanWork->stopForNow();
    emit cacheChanged();
    qInfo().noquote() << QStringLiteral("[librarian] stopped until the next launch");
}

void Library::setListening(bool playing)
{
    m_listening = playing;
    // Joins here: when not playing, the picture cache sweep is asked for (pictures).
    if (!playing)
        maybeSweepCache();
}

void Library::setAlbumCount(int count)
{
    if (count == m_albumCount)
        return;
    m_albumCount = count;
    emit albumCountChanged();
}

void Library::progressEta(const QString &phase, int done, int total, int etaSec)
{
    progressEtaAt(phase, done, total, etaSec, QDateTime::currentMSecsSinceEpoch());
}

void Library::progressEtaAt(const QString &phase, int done, int total, int etaSec, qint64 nowMs)
{
    int eta = etaSec;
    {
        std::lock_guard guard(m_progressLock);
        if (phase != m_progressPhase || done < m_progressStartDone) {
            m_progressPhase = phase;
            m_progressStartMs = nowMs;
            m_progressStartDone = done;
        } else {
            const int sinceStart = done - m_progressStartDone;
            const qint64 elapsed = nowMs - m_progressStartMs;
            if (etaSec < 0 && phase != QLatin1String("albums") && done < total && sinceStart >= 8
                && elapsed >= 5000) {
                eta = int(double(elapsed) / double(sinceStart) * double(total - done) / 1000.0);
            }
        }
    }
    m_scanDone = done;
    m_scanTotal = total;
    m_scanEtaSec = eta;
    postScanPhase(phase);
}

void Library::postScanRoot(const QString &root)
{
    QMetaObject::invokeMethod(
        this,
        [this, root] {
            m_scanRoot = root;
            emit scanProgressChanged();
        },
        Qt::QueuedConnection);
}

void Library::postScanPhase(const QString &phase)
{
    QMetaObject::invokeMethod(
        this,
        [this, phase] {
            m_scanPhase = phase;
            emit scanProgressChanged();
        },
        Qt::QueuedConnection);
}

bool Library::noteNotSaved(const QString &what)
{
    if (m_unwritable.load()) {
        qWarning().noquote() << QStringLiteral("[db] NOT SAVED: %1 — the library cannot be written (%2)")
                                    .arg(what, m_unwritableWhy);
        emit saveFailed(tr("Not saved: %1. The library cannot be written: %2.").arg(what, m_unwritableWhy));
        return false;
    }
    qWarning().noquote() << QStringLiteral("[db] NOT SAVED: %1 — the library was busy or refused the write").arg(what);
    emit saveFailed(tr("Not saved: %1. The library was busy. Please try again in a moment.").arg(what));
    return false;
}

QString Library::writeRefusal() const
{
    if (quenlet::schema::libraryIsNewer())
        return quenlet::schema::newerLibraryNote();
    if (m_unwritable.load())
        return tr("The library cannot be written: %1.").arg(m_unwritableWhy);
    return QString();
}

bool Library::refuseWrite()
{
    const QString why = writeRefusal();
    if (why.isEmpty())
        return false;
    emit saveFailed(why);
    return true;
}

QStringList Library::faceOrder()
{
    static const QStringList faces = {QStringLiteral("front"), QStringLiteral("back"), QStringLiteral("booklet"),
                                      QStringLiteral("disc")};
    return faces;
}

QVariantMap Library::uiWords()
{
    static const QVariantMap words = {
        {QStringLiteral("unknownArtist"), QStringLiteral("Unknown artist")},
        {QStringLiteral("newArrivals"), QStringLiteral("New arrivals")},
        {QStringLiteral("versions"), QStringLiteral("Versions")},
        {QStringLiteral("unspecified"), QStringLiteral("Unspecified")},
    };
    return words;
}

void backgroundPriority()
{
    quenlet::desktop::lowerThreadPriority();
}
