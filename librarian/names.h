#pragma once

// The names and spellings steps, the which-album answer and the names work that start-up installs
// behind Library (names.cpp, whichalbum.cpp, nameswork.cpp).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class Library;
class QSqlDatabase;

namespace quenlet {

namespace mb {
class Matcher;
}

// The largest difference in whole seconds between lengths at equal positions; -1 when the lists
// differ in size or are empty, or when any length is below 1.
int maxLengthGap(const QList<int> &a, const QList<int> &b);

namespace librarian {

// Records written per transaction by the names and spellings steps.
inline constexpr int namesBatchSize = 500;

// The album database's names where a record's own say nothing, and its spellings where they are
// nearly right; dirs empty: every due record. The caller's thread, connection and matcher.
void stepNames(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs);
void stepSpellings(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, const QStringList &dirs);

// Tests: called on the step's thread after each committed batch that has another one after it.
void setNamesBatchGapForTest(std::function<void()> hook);

// The candidates for "Which album is this?"; empty when it cannot be asked. Writes nothing.
QVariantMap whichAlbumCompute(const QString &dir, const QString &text, const QSqlDatabase &db, mb::Matcher *matcher);

// Gives the Library its names work; librarian::install calls it.
void installNames(Library &library);

} // namespace librarian
} // namespace quenlet
