/*
 * Computes a difference hash of a local picture. The picture is read, shrunk when wide, turned
 * grey and scaled to 9 x 8. Each row's eight neighbour comparisons are then packed into one byte.
 */
#include "library/fingerprint.h"

#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <algorithm>

namespace quenlet::art {

qint64 pictureFingerprint(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isLocalFile())
        return -1;
    QImageReader reader(url.toLocalFile());
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 128)
        reader.setScaledSize(QSize(64, std::max(1, 64 * size.height() / size.width())));
    QImage image = reader.read();
    if (image.isNull())
        return -1;
    image = image.convertToFormat(QImage::Format_Grayscale8)
                .scaled(9, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    quint64 hash = 0;
    for (int y = 0; y < 8; ++y) {
        const uchar *row = image.constScanLine(y);
        quint64 byte = 0;
        for (int x = 0; x < 8; ++x) {
            if (row[x + 1] < row[x])
                byte |= quint64(1) << (7 - x);
        }
        hash = (hash << 8) | byte;
    }
    const qint64 result = qint64(hash);
    return result == -1 ? -2 : result;
}

} // namespace quenlet::art
