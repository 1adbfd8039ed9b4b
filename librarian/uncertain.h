#pragma once

#include <QVariantList>

class QSqlDatabase;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::librarian {

// The albums with an uncertain verdict whose guessed release the album database still has, oldest
// verdict first, then by artist and title; one map each as the window shows it. GUI thread.
QVariantList uncertainAlbums(const QSqlDatabase &db, mb::Matcher &matcher);

} // namespace quenlet::librarian
