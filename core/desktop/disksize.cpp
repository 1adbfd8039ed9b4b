#include "core/desktop/disksize.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlet::desktop {

qint64 sizeOnDisk(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return -1;
    const qint64 size = st.st_size;
    if (!S_ISREG(st.st_mode) || size == 0)
        return size;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return size;
    qint64 data = 0;
    off_t at = 0;
    while (at < size) {
        const off_t start = ::lseek(fd, at, SEEK_DATA);
        if (start < 0) {
            if (errno == ENXIO) // the rest is a hole
                break;
            data = size; // no hole support here
            break;
        }
        off_t end = ::lseek(fd, start, SEEK_HOLE);
        if (end < 0) {
            data = size;
            break;
        }
        if (end > size)
            end = size;
        data += end - start;
        at = end;
    }
    ::close(fd);
    return data;
}

} // namespace quenlet::desktop
