// The loudness of the versions of the record in focus: which record that is, the request worker's
// prepare answer handed to the queue, and the queue's reports turned into signals. The measuring
// itself is the analysis layer's work, installed at start-up.

#include "library/db.h"
#include "library/library.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSqlDatabase>

#include <mutex>

namespace {

// Posts through the application object, which outlives the library: a report of a queue thread
// that ends after the library must reach nothing.
void postToLibrary(const QPointer<Library> &guard, std::function<void(Library *)> call)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [guard, call = std::move(call)] {
            if (guard)
                call(guard.data());
        },
        Qt::QueuedConnection);
}

} // namespace

void Library::installLoudnessWork(std::unique_ptr<quenlet::LoudnessWork> work)
{
    m_loudnessWork = std::move(work);
}

void Library::measureVersions(const QString &pageDir)
{
    m_pageRecord = pageDir;
    repickPreparedRecord();
}

void Library::noteRemoteRecord(const QString &dir)
{
    m_remoteRecord = dir;
    repickPreparedRecord();
}

void Library::repickPreparedRecord()
{
    m_preparedRecord = !m_pageRecord.isEmpty() ? m_pageRecord : m_remoteRecord;
    if (m_preparedRecord.isEmpty()) {
        {
            std::lock_guard lock(m_requestLock);
            m_pendingPrepare.clear();
        }
        if (m_loudnessQueue)
            m_loudnessQueue->clear();
        return;
    }
    {
        std::lock_guard lock(m_requestLock);
        m_pendingPrepare = m_preparedRecord;
    }
    creditsKick();
}

void Library::queueLoudness(const QString &dir, const std::any &targets)
{
    // The listener has moved on: the answer makes no queue.
    if (dir != m_preparedRecord || !m_loudnessWork || m_closing.load())
        return;
    if (!m_loudnessQueue) {
        const QPointer<Library> guard(this);
        m_loudnessQueue = m_loudnessWork->makeQueue(
            libraryDbPath(),
            [guard](const QString &d, const QString &sound) {
                postToLibrary(guard, [d, sound](Library *l) { emit l->loudnessChanged(d, sound); });
            },
            [guard](const QString &d, const QString &sound, double fraction) {
                postToLibrary(guard, [d, sound, fraction](Library *l) { emit l->loudnessProgress(d, sound, fraction); });
            });
    }
    if (m_loudnessQueue)
        m_loudnessQueue->enqueue(dir, targets);
}

void Library::servePrepare(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher)
{
    if (!m_loudnessWork)
        return;
    QVariantMap map = versionsCompute(dir, db, matcher, true, nullptr);
    std::any targets;
    m_loudnessWork->versionSounds(map, dir, db, &targets);
    QMetaObject::invokeMethod(
        this, [this, dir, targets] { queueLoudness(dir, targets); }, Qt::QueuedConnection);
}

void Library::addVersionSounds(QVariantMap &answer, const QString &dir, const QSqlDatabase &db) const
{
    if (m_loudnessWork)
        m_loudnessWork->versionSounds(answer, dir, db, nullptr);
}
