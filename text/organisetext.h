#pragma once

// Small texts of the organise log and the helpers other steps share. Pure functions; the patterns
// are compiled once per process, so any thread may call them.

#include <QChar>
#include <QString>

namespace quenlet {

// "999 ms", "59 s", "1 min", "1 min 1 s" (not translated).
QString elapsedText(qint64 ms);
// The text starts with a count such as "30 of 60 ": a progress line that replaces the previous one.
bool hasPositionPrefix(const QString &text);
// Whether an album title names the medium word; "CD" only as the title's last word.
bool titleMentionsMedium(const QString &title, const QString &word);
// The script of the first letter of the text; QChar::Script_Unknown when it has none.
QChar::Script firstLetterScript(const QString &text);

} // namespace quenlet
