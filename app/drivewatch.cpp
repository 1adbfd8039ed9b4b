/*
 * Tracks which music folders are missing by probing them off the GUI thread. Mount changes and the
 * application becoming active restart a 1500 ms single-shot timer that calls startCheck. The probe
 * thread posts its result back to the GUI thread, where applyCheck compares it with the previous
 * set and emits the signals. busy and again keep one probe running at a time, with at most one
 * follow-up however many requests arrive meanwhile.
 */
#include "app/drivewatch.h"

#include "core/desktop/mountwatch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QGuiApplication>
#include <QPointer>

#include <thread>

namespace quenlet {

DriveWatch::DriveWatch(FolderSource source, QObject *parent)
    : QObject(parent)
    , folderSource(std::move(source))
{
    debounce.setSingleShot(true);
    debounce.setInterval(1500);
    connect(&debounce, &QTimer::timeout, this, &DriveWatch::startCheck);
    // The mount table stands in for the system's device-change messages.
    mounts = std::make_unique<quenlet::desktop::MountWatch>();
    connect(mounts.get(), &quenlet::desktop::MountWatch::mountsChanged, this, &DriveWatch::deviceChanged);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                deviceChanged();
        });
    }
    // The check at construction only sets the baseline: known becomes true without drivesChanged
    // or any missing-folder log.
    startCheck();
}

DriveWatch::~DriveWatch() = default;

void DriveWatch::deviceChanged()
{
    debounce.start();
}

bool DriveWatch::folderPresent(const QString &folder)
{
    // Hidden entries and special files (sockets, devices) do not count.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot);
    // An empty or unreadable folder counts as not present, just like a missing one.
    return it.hasNext();
}

void DriveWatch::startCheck()
{
    if (busy) {
        again = true;
        return;
    }
    const QStringList folders = folderSource ? folderSource() : QStringList();
    // An empty folder list starts nothing and leaves busy false.
    if (folders.isEmpty())
        return;
    busy = true;
    // The queued result checks self, so a watch destroyed during the probe receives nothing.
    QPointer<DriveWatch> self(this);
    // A slow or sleeping disk must never hold the window: probes run on a thread of their own.
    std::thread([self, folders] {
        QSet<QString> nowMissing;
        for (const QString &folder : folders) {
            // Blank entries are skipped and never count as missing.
            if (folder.trimmed().isEmpty())
                continue;
            if (!folderPresent(folder))
                nowMissing.insert(folder);
        }
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [self, folders, nowMissing] {
                if (self)
                    self->applyCheck(folders, nowMissing);
            }, Qt::QueuedConnection);
        }
    }).detach();
}

void DriveWatch::applyCheck(const QStringList &folders, const QSet<QString> &nowMissing)
{
    busy = false;
    const bool wasKnown = known;
    QStringList back;
    // A folder is back when it was missing, is still in the list and was found now. With missing
    // {A,B}, folders [A,C] and nowMissing {C}, back is [A]; B is no longer listed, so it is not
    // back.
    for (const QString &folder : std::as_const(missing)) {
        if (folders.contains(folder) && !nowMissing.contains(folder))
            back.append(folder);
    }
    back.sort();
    // Missing folders are logged only after the first check, and only when newly missing.
    if (wasKnown && nowMissing != missing) {
        for (const QString &folder : folders) {
            if (nowMissing.contains(folder) && !missing.contains(folder))
                qInfo().noquote() << QStringLiteral("[drives] a music folder is not there: ") + folder;
        }
    }
    missing = nowMissing;
    known = true;
    if (!back.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[drives] a music folder is back: ") + back.join(QStringLiteral(", "));
        emit folderBack();
    }
    // drivesChanged follows every check after the first, even when nothing changed.
    if (wasKnown)
        emit drivesChanged();
    // A request that came during the probe runs a fresh check with the current folder list.
    if (again) {
        again = false;
        startCheck();
    }
}

} // namespace quenlet
