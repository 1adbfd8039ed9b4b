#pragma once

// Where the picture cache is, and the address the window shows for a stored cover. A stored cover
// is empty, "cache:" and a path inside the cache folder, a location key of a picture inside a music
// folder, or anything else (a file URL, a path, a resource), which is shown as it is.
// Safe on any thread.

#include <QString>

namespace quenlet::art {

// The picture cache folder: the setting "storage/coversDir" when set, else "covers" beside the
// library database. Read at the first call and remembered for the process.
QString coversDir();
// The folder a cache move is leaving ("storage/coversMovingFrom"), read at the first call and
// remembered; empty when no move is under way.
QString rememberedMovingFrom();

// The displayable address of a stored cover: a file URL for "cache:" addresses (in the folder
// being left while a move has not copied the file yet) and for keys with a live path; empty for a
// key whose drive is away; anything else unchanged.
QString coverUrl(const QString &stored);

} // namespace quenlet::art
