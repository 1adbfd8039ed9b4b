#pragma once

// The update-run tests' fixture: generated album databases compressed with the zstd tool, their
// sizes and sha256sum figures, and signed catalogs offering them from the test server.

#include "albumdbgen.h"
#include "serverfixture.h"

#include "albumdb/matcher/matcher.h"

#include <QFileInfo>
#include <QString>

namespace quenlet::testing {

// The sha256sum tool's digest of a file.
inline QString sha256sumOf(const QString &path)
{
    QByteArray out;
    if (!run(QStringLiteral("sha256sum"), {path}, QString(), &out))
        return QString();
    return QString::fromLatin1(out.left(64));
}

struct PackedBase
{
    QString plainPath;
    QString packedPath;
    QString plainSha;
    QString packedSha;
    qint64 plainBytes = 0;
    qint64 packedBytes = 0;
    QByteArray packed;
    bool ready = false;

    // Generates the database and packs it with zstd at the level; false when a tool failed. A ready
    // base brings its local structures built, so that the placed file stays as it was unpacked.
    bool make(const QString &folder, const QString &name, const AlbumDbOptions &options, int level = 19,
              bool withStructures = false)
    {
        plainPath = folder + QLatin1Char('/') + name + QStringLiteral(".db");
        packedPath = plainPath + QStringLiteral(".zst");
        if (!writeAlbumDb(plainPath, options))
            return false;
        ready = withStructures;
        if (withStructures) {
            {
                mb::Matcher m(plainPath);
                if (!m.isOpen() || !m.buildSearchIndex({}, {}, nullptr) || !m.buildWordBag({}, {}, nullptr)
                    || !m.buildLengthsIndex({}, {}, nullptr) || !m.buildBoxIndex({}, {}, nullptr))
                    return false;
            }
            if (!mb::Matcher::buildArtistNocaseIndex(plainPath)
                || !run(QStringLiteral("sqlite3"), {plainPath, QStringLiteral("pragma wal_checkpoint(truncate)")}))
                return false;
        }
        if (!run(QStringLiteral("zstd"),
                 {QStringLiteral("-%1").arg(level), QStringLiteral("-T0"), QStringLiteral("-q"), QStringLiteral("-f"),
                  plainPath, QStringLiteral("-o"), packedPath},
                 QString(), nullptr, -1))
            return false;
        plainSha = sha256sumOf(plainPath);
        packedSha = sha256sumOf(packedPath);
        plainBytes = QFileInfo(plainPath).size();
        packedBytes = QFileInfo(packedPath).size();
        packed = readAll(packedPath);
        return plainSha.size() == 64 && packedSha.size() == 64;
    }

    // The catalog entry offering it from url.
    QJsonObject entry(const QString &url, const QJsonObject &overrides = {}) const
    {
        QJsonObject o{{QStringLiteral("url"), url},
                      {QStringLiteral("sha256"), packedSha},
                      {QStringLiteral("bytes"), double(packedBytes)},
                      {QStringLiteral("plain_sha256"), plainSha},
                      {QStringLiteral("plain_bytes"), double(plainBytes)},
                      {QStringLiteral("fold"), QStringLiteral("e966d1190dd7")}};
        if (ready)
            o.insert(QStringLiteral("ready"), QStringLiteral("e966d1190dd7"));
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            o.insert(it.key(), it.value());
        return catalogBase(url, o);
    }
};

} // namespace quenlet::testing
