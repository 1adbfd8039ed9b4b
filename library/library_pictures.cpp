// The pictures' Library members: forwarders to the work the pictures layer installs (picturework.h),
// and the folder-art worker that answers the window off the GUI thread.
//
// Threads: folderArtLater runs on the GUI thread; the FolderArt worker takes the one waiting
// request under m_folderArtLock, reads on its own connection and queues the answer back. The lock
// guards m_folderArtWanted and m_folderArtBusy only, never the reading.

#include "library/library.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/guistall.h"
#include "library/picturework.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QVariantList>

#include <atomic>
#include <thread>

namespace {

// One warning per process for calls made while no picture work is installed.
void noPicturesInstalled(const char *what)
{
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qWarning().noquote() << QStringLiteral("[art] not available: %1 asked before the pictures were installed")
                                    .arg(QString::fromLatin1(what));
}

QVariantMap emptyFolderArt()
{
    return {{QStringLiteral("disc"), QString()},
            {QStringLiteral("back"), QString()},
            {QStringLiteral("booklet"), QVariantList()}};
}

} // namespace

void Library::installPictureWork(std::unique_ptr<quenlet::PictureWork> work)
{
    m_pictureWork = std::move(work);
}

QVariantMap Library::folderArt(const QString &dir)
{
    GuiStallTimer stall("folderArt");
    return folderArt(dir, QSqlDatabase::database(QString::fromLatin1(mainConnectionName), false));
}

QVariantMap Library::folderArt(const QString &dir, const QSqlDatabase &db)
{
    if (!m_pictureWork) {
        noPicturesInstalled("folder pictures");
        return emptyFolderArt();
    }
    return m_pictureWork->folderArt(dir, db);
}

void Library::folderArtLater(const QString &dir)
{
    {
        std::lock_guard guard(m_folderArtLock);
        m_folderArtWanted = dir;
        if (m_folderArtBusy || dir.isEmpty())
            return;
        m_folderArtBusy = true;
    }
    startWorker(Worker::FolderArt, [this] { runFolderArt(); });
}

void Library::runFolderArt()
{
    reserveCrashStack();
    quenlet::db::WorkerConnection connection(QStringLiteral("quenlet_folderart"));
    for (;;) {
        QString dir;
        {
            std::lock_guard guard(m_folderArtLock);
            dir = std::exchange(m_folderArtWanted, QString());
            if (dir.isEmpty() || !connection.isOpen() || m_fetchStop.load()) {
                m_folderArtBusy = false;
                break;
            }
        }
        const QVariantMap art = folderArt(dir, connection.database());
        QMetaObject::invokeMethod(
            this, [this, dir, art] { emit folderArtReady(dir, art); }, Qt::QueuedConnection);
    }
}

int Library::fillCoversFromFolders(const QSqlDatabase &db, bool again, int *looked)
{
    if (looked)
        *looked = 0;
    if (!m_pictureWork) {
        noPicturesInstalled("the sleeve fill");
        return 0;
    }
    return m_pictureWork->fillCoversFromFolders(db, again, looked);
}

void Library::yieldWhileListening() const
{
    if (m_listening.load())
        std::this_thread::yield();
}
