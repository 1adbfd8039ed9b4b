#pragma once

// Shared by the picture tests over whole libraries: picture files made here and FLAC files whose
// tags carry pictures (ffmpeg makes the music, metaflac imports the pictures).

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <utility>

namespace picfix {

inline bool toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("metaflac")).isEmpty();
}

// The bytes of a side × side picture of one colour in the given format ("JPG", "PNG").
inline QByteArray picture(QColor colour, int side = 120, const char *format = "JPG")
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << args.join(QLatin1Char(' ')) << p.readAllStandardError();
        return false;
    }
    return true;
}

// Imports a picture into a FLAC file's tags with its picture type (3 front, 4 back, 5 leaflet, 6 media).
inline bool addPicture(const QString &flac, int type, const QByteArray &bytes)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/picXXXXXX.img"));
    if (!file.open() || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return run(QStringLiteral("metaflac"),
               {QStringLiteral("--import-picture-from=%1||||%2").arg(type).arg(file.fileName()), flac});
}

inline bool removePictures(const QString &flac)
{
    return run(QStringLiteral("metaflac"), {QStringLiteral("--remove"), QStringLiteral("--block-type=PICTURE"), flac});
}

// A short FLAC with album, artist and title tags, then the given pictures (type, bytes) in order.
inline bool makeFlac(const QString &path, const QString &album, const QString &artist, const QString &title,
                     const QList<std::pair<int, QByteArray>> &pictures = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=0.5"),
              QStringLiteral("-metadata"), QStringLiteral("album=") + album, QStringLiteral("-metadata"),
              QStringLiteral("artist=") + artist, QStringLiteral("-metadata"), QStringLiteral("title=") + title,
              path}))
        return false;
    for (const auto &[type, bytes] : pictures) {
        if (!addPicture(path, type, bytes))
            return false;
    }
    return true;
}

} // namespace picfix
