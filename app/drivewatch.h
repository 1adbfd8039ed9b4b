#pragma once

// Notices disks coming and going and tells the program which music folders are back. A change of
// the mount table (or the application becoming active) starts a 1500 ms quiet timer; when it runs
// out, a thread of its own checks which music folders are there, and the answer comes back on the
// GUI thread: folderBack when a missing folder is there again, drivesChanged after every check but
// the first. Published to QML as "drives".

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace quenlet::desktop {
class MountWatch;
}

namespace quenlet {

class DriveWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DriveWatch)

public:
    using FolderSource = std::function<QStringList()>;

    explicit DriveWatch(FolderSource folderSource, QObject *parent = nullptr);
    ~DriveWatch() override;

    // A device or mount change: (re)starts the quiet timer. GUI thread.
    void deviceChanged();
    // Starts a check now (or notes one more when a check runs). GUI thread.
    void startCheck();

    // Whether a folder counts as there: it exists and holds at least one entry that is not hidden.
    // Any thread; may block on a slow disk.
    static bool folderPresent(const QString &folder);

signals:
    void folderBack();
    void drivesChanged();

private:
    void applyCheck(const QStringList &folders, const QSet<QString> &nowMissing);

    // GUI thread only.
    FolderSource folderSource;
    QSet<QString> missing;
    bool known = false;
    bool busy = false;
    bool again = false;
    QTimer debounce;
    std::unique_ptr<quenlet::desktop::MountWatch> mounts;
};

} // namespace quenlet
