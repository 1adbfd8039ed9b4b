// The mount table parser: mount points carry names that come from outside (a drive's label
// becomes its folder under /media), written with the kernel's octal escapes.

#include "core/desktop/volumes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QHash<QString, QString> uuids = {{QStringLiteral("/dev/sdb1"), QStringLiteral("2222-USB")}};
    const quenlet::desktop::VolumeMounts mounts = quenlet::desktop::parseMountInfo(text, uuids);
    for (const quenlet::desktop::VolumeMount &m : mounts) {
        // Every mount point is absolute (or the root's empty text) and has no trailing slash.
        if (m.path.endsWith(QLatin1Char('/')))
            __builtin_trap();
    }
    return 0;
}
