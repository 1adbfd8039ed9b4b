/*
 * Writes bytes into a temporary beside the target and renames it into place, so the target never
 * holds a partial write. PartName decides whether an existing target is removed first.
 */
#include "pictures/partwrite.h"

#include <QFile>
#include <QThread>

namespace quenlet::art {

bool writeThroughPart(const QString &path, const QByteArray &bytes, PartName name)
{
    QString part = path + QStringLiteral(".part");
    if (name == PartName::PerThread)
        part += QLatin1Char('-') + QString::number(quintptr(QThread::currentThreadId()), 16);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QFile::remove(part);
        return false;
    }
    const bool whole = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!whole || file.error() != QFileDevice::NoError) {
        QFile::remove(part);
        return false;
    }
    // Only Shared removes the target, because QFile::rename does not overwrite an existing file;
    // with PerThread, an existing target makes the rename fail.
    if (name == PartName::Shared)
        QFile::remove(path);
    if (QFile::rename(part, path))
        return true;
    QFile::remove(part);
    return false;
}

} // namespace quenlet::art
