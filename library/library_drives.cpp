// Following drives while the program runs: a re-check on a thread of its own with its own
// connection, never beside a scan, a relocation check or another re-check, and the library's view
// of the drives brought up to date on the GUI thread when it ends.

#include "library/library.h"

#include "core/desktop/crashstack.h"
#include "core/desktop/volumes.h"
#include "library/db.h"
#include "library/libraryflags.h"
#include "library/locations/locations.h"
#include "library/storeutil.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QTimer>

using namespace quenlet;

namespace {

const QString driveConnectionName()
{
    return QStringLiteral("quenlet-drives");
}

} // namespace

void Library::installDisplacedAnchors()
{
    libint::setDisplacedAnchors(libint::displacedAnchorIds(libint::anchors(), desktop::volumeMounts()));
}

void Library::followDrivesAtOpening(const QSqlDatabase &db)
{
    const QStringList texts = libint::followDrives(db);
    if (texts.isEmpty())
        return;
    m_placeNote = texts.join(QLatin1Char('\n'));
    emit placeNoteChanged();
}

void Library::recheckDrives()
{
    // Following a drive rewrites its anchor.
    if (!locKeysActive() || !writeRefusal().isEmpty())
        return;
    if (m_scanning || m_relocationChecking || m_driveCheckRunning) {
        if (!m_recheckWanted) {
            QTimer::singleShot(5000, this, [this] {
                if (!m_recheckWanted)
                    return;
                m_recheckWanted = false;
                recheckDrives();
            });
        }
        m_recheckWanted = true;
        return;
    }
    m_driveCheckRunning = true;
    m_recheckWanted = false;

    const QString dbPath = libraryDbPath();
    std::atomic<bool> *closing = &m_closing;
    // The thread reaches the library only through the closing flag and the queued end; the
    // destructor joins it, so both outlive it.
    m_driveCheck.start([this, dbPath, closing] {
        reserveCrashStack();
        const auto stop = [closing] { return closing->load(); };
        QStringList texts;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), driveConnectionName());
            db.setDatabaseName(dbPath);
            if (openDatabase(db, libraryBusyTimeoutMs))
                texts = libint::followDrives(db, stop);
            db.close();
        }
        QSqlDatabase::removeDatabase(driveConnectionName());
        if (stop())
            return;
        QMetaObject::invokeMethod(this, [this, texts] { endDriveCheck(texts); }, Qt::QueuedConnection);
    });
}

void Library::endDriveCheck(const QStringList &texts)
{
    QSqlDatabase db = store::mainDb();
    if (db.isOpen()) {
        libint::loadAnchors(db);
        installDisplacedAnchors();
        writeFolderSetting(libint::readRoots(db));
        emit foldersChanged();
        if (!texts.isEmpty()) {
            m_placeNote = texts.join(QLatin1Char('\n'));
            emit placeNoteChanged();
        }
    }
    m_driveCheckRunning = false;
    qInfo().noquote() << QStringLiteral("[loc] drives checked again while running");
    if (m_recheckWanted) {
        recheckDrives();
    } else if (m_scanAfterDrives) {
        m_scanAfterDrives = false;
        incrementalScan();
    }
}
