// libbluray's account of a disc's playlists, kept in a file of its own: its C header declares a
// global "bluray" that the disc reader's namespace of that name would clash with.

#include "tests/sources/bluray/libblurayplaylists.h"

#include <QFile>

extern "C" {
#include <libbluray/bluray.h>
#include <libbluray/log_control.h>
}

namespace bdtest {

bool libblurayPlaylists(const QString &imagePath, const QList<int> &playlists, QList<LibblurayPlaylist> &out)
{
    bd_set_debug_mask(0); // its notes about the tests' short clip information files
    BLURAY *bd = bd_open(QFile::encodeName(imagePath).constData(), nullptr);
    if (!bd)
        return false;
    bool ok = bd_get_titles(bd, TITLES_ALL, 0) > 0;
    for (const int number : playlists) {
        BLURAY_TITLE_INFO *info = ok ? bd_get_playlist_info(bd, quint32(number), 0) : nullptr;
        if (!info) {
            ok = false;
            break;
        }
        out.append({number, qint64(info->duration / 90), int(info->chapter_count)});
        bd_free_title_info(info);
    }
    bd_close(bd);
    return ok;
}

} // namespace bdtest
