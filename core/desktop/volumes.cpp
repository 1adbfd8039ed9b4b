/*
 * Lists mounted volumes. It reads a mountinfo file and maps resolved device files to names found
 * in a by-uuid folder. Each line is parsed, kernel file systems are dropped, and a later mount on
 * the same point replaces earlier ones. Local entries come out before network entries. The two
 * source paths live in a mutex-guarded static; empty paths fall back to the system's own.
 */
#include "core/desktop/volumes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <mutex>

namespace quenlet::desktop {

namespace {

const QString &systemMountInfo()
{
    static const QString path = QStringLiteral("/proc/self/mountinfo");
    return path;
}

const QString &systemByUuid()
{
    static const QString path = QStringLiteral("/dev/disk/by-uuid");
    return path;
}

// volumeMounts holds the lock only while copying the two paths, so file reading happens outside
// it.
struct Sources
{
    std::mutex lock;
    QString mountInfo;
    QString byUuid;
};

Sources &sources()
{
    static Sources s;
    return s;
}

// File systems of the kernel itself: they hold no music and only crowd the list.
bool isKernelFileSystem(const QByteArray &type)
{
    static const QSet<QByteArray> kinds = {
        "proc",     "sysfs",  "devtmpfs",  "devpts",   "cgroup",      "cgroup2", "securityfs", "pstore",
        "debugfs",  "tracefs", "bpf",      "configfs", "fusectl",     "hugetlbfs", "mqueue",   "binfmt_misc",
        "autofs",   "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs",    "ramfs",
    };
    return kinds.contains(type);
}

bool isNetworkFileSystem(const QByteArray &type)
{
    static const QSet<QByteArray> kinds = {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs", "9p"};
    return kinds.contains(type);
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as three octal digits.
QString unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // Escapes need three following characters. Example: "My\040Disk" has octal 040 = 32, a
        // blank, which gives "My Disk". A backslash without three octal digits after it is kept as
        // it is.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    // decodeName turns the raw path bytes into a QString using the local file-name encoding.
    return QFile::decodeName(out);
}

// Device file (resolved) → file-system UUID, from the links of a by-uuid folder.
QHash<QString, QString> uuidsByDevice(const QString &folder)
{
    QHash<QString, QString> out;
    const QFileInfoList links =
        QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        // Resolves the link to its device file, for example a by-uuid entry to /dev/sda1. A
        // dangling link gives an empty path and is skipped.
        const QString device = link.canonicalFilePath();
        // When two links lead to one device, the first in name order wins.
        if (!device.isEmpty() && !out.contains(device))
            out.insert(device, link.fileName());
    }
    return out;
}

} // namespace

VolumeMounts volumeMountsFrom(const QString &mountInfoPath, const QString &byUuidFolder)
{
    QFile file(mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report no size; readAll reads them to their end.
    return parseMountInfo(file.readAll(), uuidsByDevice(byUuidFolder));
}

VolumeMounts parseMountInfo(const QByteArray &text, const QHash<QString, QString> &uuids)
{
    struct Entry
    {
        VolumeMount mount;
        bool network = false;
    };
    QList<Entry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
        // A line needs both a type and a source after the dash. Blank or truncated lines are
        // dropped here.
        if (fields.size() < 7 || dash < 0 || dash + 2 >= fields.size())
            continue;
        const QByteArray type = fields.at(dash + 1);
        if (isKernelFileSystem(type))
            continue;
        const QString root = unescape(fields.at(3));
        QString point = unescape(fields.at(4));
        if (!point.startsWith(QLatin1Char('/')))
            continue;
        // "/" becomes empty, which matches VolumeMount's rule for the root mount.
        while (point.endsWith(QLatin1Char('/')))
            point.chop(1);
        const QString source = unescape(fields.at(dash + 2));

        Entry e;
        e.network = isNetworkFileSystem(type);
        e.mount.path = point;
        // A bind mount of a volume's "/Music" folder keeps "/Music"; the volume's own root gives
        // empty.
        e.mount.inner = root == QLatin1String("/") ? QString() : root;
        if (e.network) {
            // For a network mount the source string itself is the identity.
            e.mount.uuid = source;
        } else if (source.startsWith(QLatin1Char('/'))) {
            const QString device = QFileInfo(source).canonicalFilePath();
            // Links such as those under /dev/mapper resolve to the real device before the lookup.
            // If resolution fails, the raw source is tried. Sources that are not paths get an
            // empty uuid.
            e.mount.uuid = uuids.value(device.isEmpty() ? source : device);
        }
        // A later mount on the same point hides the earlier one.
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            if (entries.at(i).mount.path == point)
                entries.removeAt(i);
        }
        entries.append(e);
    }

    VolumeMounts out;
    // Two passes put local volumes first and network ones after, each keeping the kernel's order.
    for (const Entry &e : entries) {
        if (!e.network)
            out.append(e.mount);
    }
    for (const Entry &e : entries) {
        if (e.network)
            out.append(e.mount);
    }
    return out;
}

VolumeMounts volumeMounts()
{
    QString mountInfo;
    QString byUuid;
    {
        std::lock_guard guard(sources().lock);
        mountInfo = sources().mountInfo;
        byUuid = sources().byUuid;
    }
    return volumeMountsFrom(mountInfo.isEmpty() ? systemMountInfo() : mountInfo,
                            byUuid.isEmpty() ? systemByUuid() : byUuid);
}

void setVolumeSources(const QString &mountInfoPath, const QString &byUuidFolder)
{
    std::lock_guard guard(sources().lock);
    sources().mountInfo = mountInfoPath;
    sources().byUuid = byUuidFolder;
}

QString mountInfoFile()
{
    std::lock_guard guard(sources().lock);
    // Returns the same path volumeMounts would read, taken under the same lock.
    return sources().mountInfo.isEmpty() ? systemMountInfo() : sources().mountInfo;
}

} // namespace quenlet::desktop
