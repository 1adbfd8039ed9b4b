#pragma once

#include <QList>
#include <QString>

namespace bdtest {

struct LibblurayPlaylist
{
    int number = 0;
    qint64 lengthMs = 0;
    int chapters = 0;
};

// What libbluray, opening the image through libudfread, says of the given playlists; false when
// it cannot open the image or one of them.
bool libblurayPlaylists(const QString &imagePath, const QList<int> &playlists, QList<LibblurayPlaylist> &out);

} // namespace bdtest
