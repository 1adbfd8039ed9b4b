// A UDF image from arbitrary bytes. The input starts at the anchor (sector 256): the sectors before
// it read as zeros without being stored, so seeds stay small, every byte the fuzzer changes is one
// the reader looks at, and no input costs a large allocation.
#include "sources/bluray/udf.h"

#include <QIODevice>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Zeros up to `hole`, then the input's bytes.
class HoleThenBytes final : public QIODevice
{
public:
    HoleThenBytes(const uint8_t *data, qint64 size, qint64 hole) : data_(data), size_(size), hole_(hole) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return hole_ + size_; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 at = pos();
        const qint64 n = std::clamp<qint64>(size() - at, 0, max);
        const qint64 zeros = std::clamp<qint64>(hole_ - at, 0, n);
        std::memset(out, 0, size_t(zeros));
        if (n > zeros)
            std::memcpy(out + zeros, data_ + (at + zeros - hole_), size_t(n - zeros));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const uint8_t *data_;
    qint64 size_;
    qint64 hole_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HoleThenBytes device(data, qint64(size), 256 * quenlet::udf::kBlockSize);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QString error;
    const QList<quenlet::udf::File> files = quenlet::udf::listFilesOn(device, &error);
    int read = 0;
    for (const quenlet::udf::File &file : files) {
        if (read++ < 8)
            quenlet::udf::readFileOn(device, file);
        quenlet::udf::fileAddress(QStringLiteral("/image.iso"), file);
    }
    return 0;
}
