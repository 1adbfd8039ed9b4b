/*
 * Recomputes the hidden wall genre rows in one transaction on a pool thread, over a connection
 * named after that thread. It then posts a queued call to the application object, which warns on
 * failure and emits shelvesChanged, but only if the Library still exists. The QPointer is only
 * tested inside that queued call, never on the pool thread.
 */
#include "library/wallhidden.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/library.h"
#include "library/schema/schema_genres.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>

namespace quenlet {

namespace {

bool recomputeHidden()
{
    // The thread id in hex makes the connection name differ between pool threads, so jobs running
    // at once never share a connection.
    const QString name = QStringLiteral("quenlet_wallhide_%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
    db::WorkerConnection connection(name);
    if (!connection.isOpen())
        return false;
    const QSqlDatabase &db = connection.database();
    // BEGIN IMMEDIATE takes the write lock before hideWallGenres runs any statement, so the
    // recompute is all or nothing.
    if (!execOn(db, "BEGIN IMMEDIATE", "wall: refresh hidden"))
        return false;
    if (!schema::hideWallGenres(db)) {
        execOn(db, "ROLLBACK", "wall: refresh hidden");
        return false;
    }
    // A failed COMMIT is followed by a ROLLBACK so the worker connection is not left inside an
    // open transaction.
    if (!execOn(db, "COMMIT", "wall: refresh hidden")) {
        execOn(db, "ROLLBACK", "wall: refresh hidden");
        return false;
    }
    return true;
}

} // namespace

void refreshWallHidden(QPointer<Library> library)
{
    QThreadPool::globalInstance()->start([library] {
        ::reserveCrashStack();
        const bool ok = recomputeHidden();
        // Without an application object (during shutdown) there is no thread to post to, and the
        // result is dropped.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        // The queued lambda runs on the application object's thread, so the warning and the signal
        // happen there, not on the pool thread.
        QMetaObject::invokeMethod(
            app,
            [library, ok] {
                if (!library)
                    return;
                if (!ok)
                    qWarning().noquote()
                        << QStringLiteral("[wall] the shelf threshold changed but the wall could not follow — a few "
                                          "albums may be missing from, or doubled on, a shelf until it is changed again");
                // Emitted after a failure too, so the wall redraws from whatever rows the table
                // now holds.
                emit library->shelvesChanged();
            },
            Qt::QueuedConnection);
    });
}

} // namespace quenlet
