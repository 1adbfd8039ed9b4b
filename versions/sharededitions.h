#pragma once

// Shared editions: the discs of one set that sit side by side in one parent folder (CD1, CD2...) but
// were identified as different editions of the album are moved onto the one edition whose media fit
// every disc as the disc it already is. A moved disc keeps the family of its siblings and is placed
// again by the parts step.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::family {

// Switches a folder's suggested names back to its own when they are shown (nothing otherwise), in the
// caller's transaction; a negative answer is a failure. A disc that changes release must not keep
// names that came from the old one while the record says it has none to switch back.
using NamesFlip = std::function<int(const QSqlDatabase &db, const QString &dir)>;

// The flip the organising pass hands to the move (the librarian's suggested-names switch), installed
// once at start-up; empty until then and after an empty install. Any thread.
void setNamesFlip(NamesFlip flip);
NamesFlip namesFlip();

// Moves the discs of the sibling groups of `dirs` onto one edition, one transaction per group ("shared
// edition"). `coversPrefix` is the sleeve cache's file URL with a trailing "/"; `flip` may be empty.
// Answers the discs moved, 0 for an empty list or a closed matcher, -1 on any failure (the group in
// hand rolled back, earlier groups kept). The organising pass's thread.
int sharedEditions(const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs,
                   const QString &coversPrefix, const NamesFlip &flip);

// The one full sweep owed after the library learnt to share editions (meta "sharedEditionsOwed"): every
// placed part of a set, then the key is deleted unless the sweep failed. Answers the moves (0 also when
// nothing was owed) or -1.
int sharedEditionsSweep(const QSqlDatabase &db, mb::Matcher &matcher, const QString &coversPrefix,
                        const NamesFlip &flip);

} // namespace quenlet::family
