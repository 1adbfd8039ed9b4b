#pragma once

#include <QByteArray>
#include <QString>

namespace quenlet::art {

// How the temporary beside a picture is named.
enum class PartName {
    // "<file>.part", renamed over whatever is there: one writer at a time.
    Shared,
    // "<file>.part-<thread>", renamed only onto an empty place: writers that may race leave the
    // first whole file standing and never meet each other's half-written one.
    PerThread,
};

// Writes the bytes beside the file and renames them into place; true when the file now holds them.
// A failed write or rename leaves no temporary behind and the old file as it was.
bool writeThroughPart(const QString &path, const QByteArray &bytes, PartName name = PartName::Shared);

} // namespace quenlet::art
