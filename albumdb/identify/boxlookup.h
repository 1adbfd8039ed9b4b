#pragma once

// One disc of a set of several discs in a folder of its own (Matcher::boxSetByShape and
// Matcher::boxMediumAlbum live in boxlookup.cpp) and the name tokens that lookup compares.

#include <QSet>
#include <QString>

namespace quenlet::mb {

// Runs of 3 or more letters or digits of the text, decomposed and lower-cased; a combining mark ends
// a run. Pure; safe on any thread.
QSet<QString> nameTokens(const QString &text);

} // namespace quenlet::mb
