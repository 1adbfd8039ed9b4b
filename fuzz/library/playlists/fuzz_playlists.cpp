// Arbitrary bytes as a playlists file: the read, then every track through its stored and shown
// forms, as loading and showing the playlists do.

#include "library/playlistrows.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QVariantList playlists;
    QString error;
    if (!quenlet::art::readPlaylists(bytes, &playlists, &error))
        return 0;
    for (const QVariant &p : std::as_const(playlists)) {
        const QVariantList tracks = p.toMap().value(QStringLiteral("tracks")).toList();
        for (const QVariant &t : tracks)
            quenlet::art::shownPlaylistRow(quenlet::art::storedPlaylistRow(t.toMap()));
    }
    return 0;
}
