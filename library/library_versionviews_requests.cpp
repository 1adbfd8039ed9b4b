// The slow questions of the versions views: each method stores the newest question of its kind under
// m_requestLock and wakes the request worker (library_requests.cpp), which answers on the GUI
// thread. The folder to open needs no slot: every call is one job on the global pool.

#include "library/library.h"

#include "library/db.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>

using namespace Qt::Literals::StringLiterals;

namespace {

// The work questions are the only ones queued; past this length the oldest pending ones are
// dropped.
constexpr qsizetype workQueueLength = 8;

} // namespace

void Library::versionsLater(const QString &dir)
{
    {
        std::lock_guard lock(m_requestLock);
        // Each slot keeps only the newest question, so a later call replaces one not yet answered.
        // An empty folder clears the slot without waking the worker.
        m_viewRequests.versions = dir;
    }
    if (!dir.isEmpty())
        creditsKick();
}

void Library::editionLater(const QString &dir)
{
    {
        std::lock_guard lock(m_requestLock);
        m_viewRequests.edition = dir;
    }
    if (!dir.isEmpty())
        creditsKick();
}

void Library::whichAlbumLater(const QString &dir, const QString &text)
{
    {
        std::lock_guard lock(m_requestLock);
        m_viewRequests.whichDir = dir;
        m_viewRequests.whichText = text;
    }
    if (!dir.isEmpty())
        creditsKick();
}

void Library::workLater(const QString &dir, int index)
{
    // Invalid questions are ignored outright rather than clearing anything, unlike the single-slot
    // requests.
    if (dir.isEmpty() || index < 0)
        return;
    {
        std::lock_guard lock(m_requestLock);
        QList<QPair<QString, int>> &queue = m_viewRequests.work;
        const QPair<QString, int> pair(dir, index);
        // A repeated pair keeps its old place in the queue. Over eight entries, the oldest are
        // removed from the front.
        if (!queue.contains(pair))
            queue.append(pair);
        while (queue.size() > workQueueLength)
            queue.removeFirst();
    }
    creditsKick();
}

void Library::albumWorksLater(const QString &dir)
{
    {
        std::lock_guard lock(m_requestLock);
        m_viewRequests.albumWorks = dir;
    }
    if (!dir.isEmpty())
        creditsKick();
}

void Library::performancesLater(const QString &dir, int index)
{
    {
        std::lock_guard lock(m_requestLock);
        m_viewRequests.performancesDir = dir;
        // The pair is stored even when invalid, but the worker is woken only for a folder and an
        // index of at least 0.
        m_viewRequests.performancesIndex = index;
    }
    if (!dir.isEmpty() && index >= 0)
        creditsKick();
}

void Library::workAlbumsLater(const QString &dir)
{
    {
        std::lock_guard lock(m_requestLock);
        m_viewRequests.workAlbums = dir;
    }
    if (!dir.isEmpty())
        creditsKick();
}

void Library::composerWorksLater(const QString &name)
{
    {
        std::lock_guard lock(m_requestLock);
        m_viewRequests.composerWorks = name;
    }
    if (!name.isEmpty())
        creditsKick();
}

void Library::worksPerformancesLater(const QVariantList &canons)
{
    {
        std::lock_guard lock(m_requestLock);
        // The canon list replaces any earlier one whole; an empty list clears it without a
        // wake-up.
        m_viewRequests.worksCanons = canons;
    }
    if (!canons.isEmpty())
        creditsKick();
}

void Library::versionToOpenLater(const QString &dir)
{
    // The pointer, the database path and the show function are all taken on the calling thread and
    // copied into the job, which reads no Library member.
    QPointer<Library> self(this);
    const QString path = libraryDbPath();
    quenlet::VersionToShow show;
    if (m_versionsWork)
        show = m_versionsWork->versionToShow();
    QThreadPool::globalInstance()->start([self, path, dir, show] { runVersionToOpen(self, path, dir, show); });
}

void Library::runVersionToOpen(QPointer<Library> library, const QString &path, const QString &asked,
                               const quenlet::VersionToShow &show)
{
    QString answer = asked;
    if (!asked.isEmpty()) {
        // The connection is named after the pool thread's id, so jobs running at once on different
        // threads never share a name.
        const QString name = u"quenlet_open_%1"_s.arg(quintptr(QThread::currentThreadId()), 0, 16);
        quenlet::db::WorkerConnection connection(name, path);
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            QString family;
            {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                if (quenlet::db::run(q, u"SELECT family FROM albums WHERE dir=?"_s, {asked}, "versionToOpen: family")
                    && q.next())
                    family = q.value(0).toString();
            }
            // The show function may be empty; then, or when it answers an empty string, the asked
            // folder is the answer.
            if (show)
                answer = show(db, asked, family);
            if (answer.isEmpty())
                answer = asked;
        }
    }
    // Both the asked folder and the answer are sent, so receivers can tell which question this
    // reply belongs to.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [library, asked, answer] {
                if (Library *lib = library.data())
                    emit lib->versionToOpen(asked, answer);
            },
            Qt::QueuedConnection);
}

QVariantMap Library::viewRequestsForTest()
{
    // Taken under the request lock; each work pair becomes a two-item list so the snapshot is
    // plain variants.
    std::lock_guard lock(m_requestLock);
    QVariantList work;
    for (const auto &pair : std::as_const(m_viewRequests.work))
        work.append(QVariant(QVariantList{pair.first, pair.second}));
    return {{u"versions"_s, m_viewRequests.versions},
            {u"edition"_s, m_viewRequests.edition},
            {u"whichDir"_s, m_viewRequests.whichDir},
            {u"whichText"_s, m_viewRequests.whichText},
            {u"work"_s, work},
            {u"albumWorks"_s, m_viewRequests.albumWorks},
            {u"performancesDir"_s, m_viewRequests.performancesDir},
            {u"performancesIndex"_s, m_viewRequests.performancesIndex},
            {u"workAlbums"_s, m_viewRequests.workAlbums},
            {u"composerWorks"_s, m_viewRequests.composerWorks},
            {u"worksCanons"_s, m_viewRequests.worksCanons}};
}
