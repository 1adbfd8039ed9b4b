#pragma once

// Which edition of which album a folder holds: the listener's choice, how sure the identification
// is, the guess, the edition's facts from the album database, how many editions of the album the
// library holds and whether the folder's own medium contradicts the edition's formats. Reads only;
// the caller's thread, connection and matcher; nothing is logged.

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSqlDatabase;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::family {

// The answer map of one folder (keys "chosen", "state", "gid", "label", "format", "ourMedium"...).
// Empty for an empty folder, no matcher or no identification row.
QVariantMap editionCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher);

// The catalogue number shown for an edition: the first whose letters and digits are not the barcode
// (nor its tail, nor end with it); without a barcode the first with any letter or digit.
QString chosenCatalogueNumber(const QStringList &catalogueNumbers, const QString &barcode);
// The distinct format names (the text before a parenthesis, trimmed) joined with " + ".
QString formatText(const QStringList &formats);
// The numbers of layers and editions an identification verdict names; 1 when it names none.
int layersOfWhy(const QString &why);
int editionsOfWhy(const QString &why);

} // namespace quenlet::family
