#pragma once

#include <QString>
#include <QStringList>

namespace quenlet::names {

// The words that stand for "various artists" in several languages, lower-case, in a fixed order.
const QStringList &variousArtistsWords();

// True when the trimmed, lower-cased name is one of those words ("Various Artists", " VARIOUS ",
// "ΣΥΛΛΟΓΉ"). Pure; any thread.
bool isVariousArtists(const QString &name);

} // namespace quenlet::names
