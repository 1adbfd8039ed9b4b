#pragma once

// The works views of a record: headings and movement names of its works, and the work a playing
// track belongs to. Read only, on the caller's thread, connection and matcher (may be null).

#include <QString>
#include <QVariantMap>

class QSqlDatabase;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet {

// Whole seconds of a track's "time" text: "m:s" or "h:m:s", each piece a decimal number (an
// unreadable piece reads 0); any other shape, a bare number among them, gives 0.
int trackSeconds(const QString &time);

} // namespace quenlet

namespace quenlet::works {

// The rest of a composition title after its work's title, leading ":", "," and blanks removed;
// empty when the title does not start with the work title (case counts) or adds nothing.
QString movementName(const QString &compositionTitle, const QString &workTitle);

QVariantMap albumWorksCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher);
QVariantMap workCompute(const QString &dir, int index, const QSqlDatabase &db, mb::Matcher *matcher);
QVariantMap performancesCompute(const QString &dir, int index, const QSqlDatabase &db, mb::Matcher *matcher);

} // namespace quenlet::works
