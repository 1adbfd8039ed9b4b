#pragma once

// The picture cache's size texts and the folder a move target stands for; and the one-time move
// of an old flat picture cache's release pictures into their two-character
// buckets. The library's opening runs it on its own connection, before the pictures layer is
// installed; once it completes, the marker ".sharded" in the cache folder makes it a no-op.

#include <QString>

#include <cstdint>

class QSqlDatabase;

namespace quenlet::art {

// The size texts of the picture cache, in decimal units: Down rounds down (free and total space),
// Up rounds up (the pictures' size, never understated).
QString bytesTextDown(std::uint64_t bytes);
QString bytesTextUp(qint64 bytes);

// The cache folder a chosen move target stands for: the cleaned target followed by "/covers",
// kept as it is when it already ends in "/covers", so the faces beside it never land among the
// listener's own files.
QString cacheFolderFor(const QString &target);

// Answers the pictures moved.
int moveIntoBuckets(const QSqlDatabase &db);

} // namespace quenlet::art
