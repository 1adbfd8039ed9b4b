#pragma once

// The works views of a record: headings and movement names of its works, and the work a playing
// track belongs to. Read only, on the caller's thread, connection and matcher (may be null).

#include <QList>
#include <QString>
#include <QVariantMap>

class QJsonArray;
class QSqlDatabase;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet {

// Whole seconds of track `index` of a tracklist: its "time" text read as "m:s" or "h:m:s", each
// piece a decimal number (an unreadable piece reads 0); any other shape (a bare number among them),
// a missing "time" or an index outside the list gives 0.
int trackSeconds(const QJsonArray &tracklist, int index);

} // namespace quenlet

namespace quenlet::works {

// The rest of a composition title after its work's title, leading ":", "," and blanks removed;
// empty when the title does not start with the work title (case counts) or adds nothing.
QString movementName(const QString &compositionTitle, const QString &workTitle);

QVariantMap albumWorksCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher);
QVariantMap workCompute(const QString &dir, int index, const QSqlDatabase &db, mb::Matcher *matcher);
QVariantMap performancesCompute(const QString &dir, int index, const QSqlDatabase &db, mb::Matcher *matcher);

// A part's own name: the text after the last ": " of "Work: Movement" when something stands on
// both sides of it, else the whole title.
QString partTitle(const QString &title);
// The short name of a larger work: its nickname in straight or curly double quotes, else its
// "No. N" (any case), else its whole title.
QString workNickname(const QString &title);

// The works of one composer in the library as tiles (parts of one larger work grouped when the
// album database knows it), with the composer's life years.
QVariantMap composerWorksCompute(const QString &name, const QSqlDatabase &db, mb::Matcher *matcher);
// Every performance of the given works, with one column per part when the album database is open.
QVariantMap worksPerformancesCompute(const QList<qint64> &canons, const QSqlDatabase &db, mb::Matcher *matcher);

// The statements that read a work's rows by its canonical id (kept here so their plans can be checked).
namespace sql {
extern const char16_t *const othersOfWork;
extern const char16_t *const performanceCandidates;
extern const char16_t *const performancesOfWork;
extern const char16_t *const composerRows;
} // namespace sql

} // namespace quenlet::works
