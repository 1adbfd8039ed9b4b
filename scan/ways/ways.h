#pragma once

// What kind of edition ("way") an album folder is: a vinyl rip, its bit depth, the remarks in its
// name; the medium word of a badge ("Hi-res 24/44.1", "Vinyl 96kHz", "CD") and the one-line
// description the versions views show. The hints of a folder are cached by path and modification
// time. Any thread.

#include <QString>
#include <QVariantMap>

namespace quenlet::ways {

struct WayHints
{
    int bitsPerSample = 0;
    bool vinyl = false;
    QString note;
};

// The hints of a folder (location key or path), read once per modification time.
WayHints wayOfFolder(const QString &keyOrPath);
// The hints read afresh.
WayHints readWayHints(const QString &folder);
// The folder's first audio file by plain name order, or "".
QString firstAudioFile(const QString &folder);
// The cleaned bracketed remarks of a folder name, joined by ", ".
QString folderNote(const QString &name);
// The medium word of a badge.
QString badgeText(const QString &badge, int bits, bool vinyl);
// The one-line description of a way map ("badge", "medium", "sound", "wayKind", "yearFits", "note").
QString describeWay(const QVariantMap &way, const QString &year);
// Entries in the cache (tests).
int cachedWays();

} // namespace quenlet::ways
