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
// The same setting read afresh at every call.
QString coversMovingFrom();
// A cache move replaces the remembered cache folder and folder being left.
void rememberCoversDir(const QString &dir);
void rememberMovingFrom(const QString &dir);
// The file URL of the cache folder followed by "/", which older "file:" addresses into the cache
// begin with.
QString coversUrlPrefix();

// The displayable address of a stored cover: a file URL for "cache:" addresses (in the folder
// being left while a move has not copied the file yet) and for keys with a live path; empty for a
// key whose drive is away; anything else unchanged.
QString coverUrl(const QString &stored);

// The local file behind a stored cover: the file of coverUrl() when that is a file URL, the text
// itself when it is an absolute path, else empty (resources, provider and web addresses).
QString coverFile(const QString &stored);

// Whether an address names a file in the picture cache: "cache:" addresses, and file URLs whose
// stored form is one.
bool isCachedCover(const QString &text);

} // namespace quenlet::art
