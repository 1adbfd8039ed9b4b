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

} // namespace scanfix
