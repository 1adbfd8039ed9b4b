#pragma once

// The mounted volumes, read from the kernel's mount table (/proc/self/mountinfo), with the lasting
// identity of each: the file-system UUID of a block device (from /dev/disk/by-uuid), or the source
// of a network mount. The library places its anchors on these and follows a drive that comes back
// at another mount point by its identity. Callable on any thread; it keeps no state apart from the
// two source paths that tests may change.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace quenlet::desktop {

// One mount of a volume. A volume mounted at two places gives two entries with the same uuid.
struct VolumeMount
{
    QString path;  // the mount point: "/" separators, no trailing "/"; empty for the mount at "/"
    QString uuid;  // the volume's lasting identity; empty when none can be read
    QString inner; // the folder of the volume shown at path ("/Music" for a bind mount), empty for its root
};

using VolumeMounts = QList<VolumeMount>;

// Every mounted volume that can hold files: first the local ones, then the network ones, each in
// the kernel's order; a mount point covered by a later mount counts only once, for the later one.
// Kernel file systems (proc, sysfs, cgroup, ...) are left out. Never fails: an unreadable mount
// table gives the empty list.
VolumeMounts volumeMounts();

// The same from a mountinfo-shaped file and a folder of by-uuid links.
VolumeMounts volumeMountsFrom(const QString &mountInfoFile, const QString &byUuidFolder);
// The mount table's text, with identities from a map of resolved device file → UUID. Lines that
// do not have the table's shape are skipped.
VolumeMounts parseMountInfo(const QByteArray &text, const QHash<QString, QString> &uuidByDevice);

// Points volumeMounts at other sources (tests move a "drive" this way without root). Empty texts
// give back the system's own.
void setVolumeSources(const QString &mountInfoFile, const QString &byUuidFolder);
// The mount table volumeMounts reads now.
QString mountInfoFile();

} // namespace quenlet::desktop

namespace quenlet::platform {
using Mount = desktop::VolumeMount;
} // namespace quenlet::platform
