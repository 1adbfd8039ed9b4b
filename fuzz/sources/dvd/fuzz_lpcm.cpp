// DVD-Audio LPCM: the packet headers of every sector, then the packet reader streaming and seeking
// over the bytes as one title's object file.
#include "sources/addresses.h"
#include "sources/dvd/dvdalpcm.h"
#include "sources/dvd/dvdaudio.h"

#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (qsizetype at = 0; at + 2048 <= bytes.size(); at += 2048) {
        // Every whole 2048-byte sector is read as a packet, whose payload must lie inside that
        // sector.
        if (const auto p = dvdaudio::readLpcmPacket(bytes.sliced(at, 2048))) {
            if (p->data < 0 || p->size < 0 || p->data + p->size > 2048)
                __builtin_trap();
        }
    }
    if (bytes.size() < 2048)
        return 0;

    // The reader opens its image by file name, so the bytes are written to a temporary file and
    // flushed before the reader is made.
    QTemporaryFile file;
    if (!file.open() || file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush())
        return 0;
    quenlet::DvdaLpcmFields fields;
    fields.s = bytes.size() > 4096 ? 1 : 0;
    fields.z = bytes.size() / 2048 + 1;
    fields.f0 = 100;
    fields.f1 = 100 + 5000;
    fields.set = {quenlet::ByteSpan{0, bytes.size()}};
    fields.image = file.fileName();
    // The fields go through their address text and back, so both formatting and parsing are
    // exercised before the reader is built.
    auto reader = quenlet::parseDvdaLpcmAddress(quenlet::formatDvdaLpcmAddress(fields));
    if (!reader)
        return 0;
    unsigned char buffer[4096];
    qint64 total = 0;
    for (int n = 0; (n = reader->read(buffer, sizeof buffer)) > 0;)
        total += n;
    // Reading to the end may yield at most (5100 - 100) * 6 = 30,000 bytes.
    if (total > (fields.f1 - fields.f0) * 6)
        __builtin_trap();
    // Seeks to 777 past the start bound, then reads to the end.
    if (reader->seekToSample(fields.f0 + 777, -1)) {
        while (reader->read(buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}
