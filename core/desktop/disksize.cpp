/*
 * Measures a file's data regions with SEEK_DATA and SEEK_HOLE. sizeOnDisk adds them up, zerosToEnd
 * reads only them while checking for zero bytes, and firstHole reports where the first hole
 * starts. Each function opens its own descriptor and closes it before returning, and none keeps
 * state.
 */
#include "core/desktop/disksize.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>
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
    // Non-regular and empty files return their stat size without being opened.
    if (!S_ISREG(st.st_mode) || size == 0)
        return size;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return size;
    qint64 data = 0;
    off_t at = 0;
    // Example: size 100 with data in [0,40), a hole in [40,70) and data in [70,100) gives 40 + 30
    // = 70.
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
        // A region reaching beyond the stat size counts only up to that size.
        if (end > size)
            end = size;
        data += end - start;
        at = end;
    }
    ::close(fd);
    return data;
}

bool zerosToEnd(const QString &path, qint64 from, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(1 << 16);
    bool zeros = true;
    qint64 at = from;
    // Stops at the first non-zero chunk, so only data up to the first difference is read.
    while (zeros && at < size) {
        off_t start = ::lseek(fd, at, SEEK_DATA);
        if (start < 0) {
            if (errno == ENXIO)
                break; // a hole to the end
            start = at; // no hole support: read everything
        }
        off_t end = ::lseek(fd, start, SEEK_HOLE);
        // When SEEK_HOLE fails, the data region is taken to run to size.
        if (end < 0 || end > size)
            end = size;
        for (qint64 pos = start; zeros && pos < end;) {
            const ssize_t got = ::pread(fd, buffer.data(), size_t(std::min<qint64>(qint64(buffer.size()), end - pos)), pos);
            // A read error or an early end of file counts as not all zeros.
            if (got <= 0) {
                zeros = false;
                break;
            }
            zeros = std::all_of(buffer.data(), buffer.data() + got, [](char c) { return c == 0; });
            pos += got;
        }
        at = end;
    }
    ::close(fd);
    return zeros;
}

qint64 firstHole(const QString &path, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return size;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    // Clamped to size, so a hole reported past size still yields size.
    return hole < 0 ? size : std::min<qint64>(hole, size);
}

} // namespace quenlet::desktop
