#pragma once

// Shared by the scan's tests: a Library over a prepared library file (the store's fixture) with the
// scan installed, and small helpers to lay out music folders.

#include "library/library.h"
#include "scan/install.h"
#include "scan/scanner.h"
#include "tests/library/storefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>

namespace scanfix {

inline quenlet::scan::Scanner &scannerOf(Library &lib)
{
    return *static_cast<quenlet::scan::Scanner *>(lib.scanWork());
}

// A Library over a fresh library file whose anchor @1 is `music`, with the scan installed.
inline std::unique_ptr<Library> libraryWithScan(const QString &music, const QStringList &roots = {QStringLiteral("@1")})
{
    store::prepareLibrary(music, roots);
    auto lib = store::openedLibrary();
    quenlet::scan::install(*lib);
    return lib;
}

// Writes a file of `size` bytes (a repeating pattern, so it is no hollow file).
inline bool writeFile(const QString &path, qint64 size = 16)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(4096, 'q');
    for (qint64 left = size; left > 0; left -= chunk.size())
        f.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    return true;
}

// An audio file made by FFmpeg's own encoders: `source` is a lavfi source ("sine=d=1"), the
// format follows the suffix; tags become the file's tags. Empty on success, else FFmpeg's words.
inline QString makeAudio(const QString &path, const QString &source, const QVariantMap &tags = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        args << QStringLiteral("-metadata") << it.key() + QLatin1Char('=') + it.value().toString();
    args << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QString::fromLocal8Bit(ffmpeg.readAllStandardError()) + QStringLiteral(" (ffmpeg failed)");
    return {};
}

// A FLAC of `seconds` seconds of a tone with album, artist, title and genre tags.
inline QString makeFlac(const QString &path, const QString &album, const QString &artist, const QString &title,
                        double seconds = 1.0, const QString &genre = QString())
{
    QVariantMap tags{{QStringLiteral("album"), album}, {QStringLiteral("artist"), artist}, {QStringLiteral("title"), title}};
    if (!genre.isEmpty())
        tags.insert(QStringLiteral("genre"), genre);
    return makeAudio(path, QStringLiteral("sine=frequency=440:d=%1").arg(seconds), tags);
}

} // namespace scanfix
