#pragma once

// Runs the DSF/DFF reader over bytes held in an anonymous in-memory file: open, read it all, seek
// to a few places and read again.

#include "sources/dsd/dsdfile.h"

#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

inline void fuzzDsdFile(const uint8_t *data, size_t size, const char magic[4])
{
    const int fd = memfd_create("fuzz-dsd", 0);
    if (fd < 0)
        return;
    // The first four bytes are the format's own, so the fuzzer works on the rest.
    if (size >= 4) {
        if (write(fd, magic, 4) != 4 || write(fd, data + 4, size - 4) != ssize_t(size - 4)) {
            close(fd);
            return;
        }
    }
    quenlet::dsd::FileReader reader;
    reader.useReadAhead = false;
    if (quenlet::dsd::openFile(reader, QStringLiteral("/proc/self/fd/%1").arg(fd))) {
        unsigned char buffer[9000];
        int rounds = 0;
        while (quenlet::dsd::read(reader, buffer, int(sizeof buffer)) > 0 && ++rounds < 10000) {
        }
        for (const quint64 at : {quint64(0), quint64(1), quint64(8191), quint64(10000), ~quint64(0)}) {
            quenlet::dsd::seek(reader, at);
            quenlet::dsd::read(reader, buffer, 777);
        }
    }
    quenlet::dsd::closeFile(reader);
    close(fd);
}
