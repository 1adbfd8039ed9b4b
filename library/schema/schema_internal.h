#pragma once

// Shared between the ladder's source files: the step operations and the trigger forms that more
// than one step makes. Not for use outside the schema code.

#include "library/schema/schema.h"

#include <QString>

class QSqlDatabase;

namespace quenlet::schema::detail {

// A trigger as replaceTrigger takes it: name, timing and event (with its WHEN), body.
struct Trigger {
    QString name;
    QString timing;
    QString body;
};

// "INSERT INTO family_dirty SELECT x FROM (<query>) ..." queueing the family keys the query yields.
QString queueStatement(const QString &query);
// The performance key of a record, given its folder, family and id expressions (box first).
QString performanceExpr(const QString &dir, const QString &family, const QString &id);

// Trigger forms, named by the step that makes them.
Trigger eaFamilyU15();
Trigger eaFamilyU16();
Trigger eaFamilyUFinal();
Trigger eaFamilyI();
Trigger eaFamilyD15();
Trigger eaFamilyDFinal();
Trigger alFamilyI();
Trigger alFamilyD15();
Trigger alFamilyD21();
Trigger alFamilyDFinal();
Trigger alFamilyU15();
Trigger alFamilyU16();
Trigger alFamilyUFinal();
Trigger lvFamily(char which); // 'i', 'u' or 'd'
Trigger alPartU();
Trigger alSoundfpU();
Trigger alSoundfpTl();
Trigger agHidden(char which); // 'i', 'd' or 's'
Trigger alHiddenU();
Trigger aaAlbumGone();
Trigger aaCreditChanged();
Trigger alCompD();
Trigger alCompI();
Trigger alCompTl();
Trigger alCompPerf34();
Trigger alCompPerfFinal();
Trigger alBornD();
Trigger alBornI();
Trigger alBornK();
Trigger alGuessTl();
Trigger eaGuessS();

// Drops and makes a trigger (both statements always run); clears ok when either fails.
void replace(const QSqlDatabase &db, bool &ok, const Trigger &t);
// "CREATE TRIGGER IF NOT EXISTS" of a trigger's form, logged under its name.
bool createIfMissing(const QSqlDatabase &db, const Trigger &t);

// The text of the connection's last SQLite error, or empty when the last call succeeded.
QString connectionError(const QSqlDatabase &db);

// Step operations.
bool albumsRebuild(const QSqlDatabase &db);
bool step1(const QSqlDatabase &db, const Progress &progress);
bool step13(const QSqlDatabase &db, const Progress &progress);
bool step15(const QSqlDatabase &db, const Progress &progress);
bool step16(const QSqlDatabase &db, const Progress &progress);
bool step17(const QSqlDatabase &db, const Progress &progress);
bool step18(const QSqlDatabase &db, const Progress &progress);
bool step19(const QSqlDatabase &db, const Progress &progress);
bool step20(const QSqlDatabase &db, const Progress &progress);
bool step21(const QSqlDatabase &db, const Progress &progress);
bool step22(const QSqlDatabase &db, const Progress &progress);
bool step25(const QSqlDatabase &db, const Progress &progress);
bool step27(const QSqlDatabase &db, const Progress &progress);
bool step29(const QSqlDatabase &db, const Progress &progress);
bool step31(const QSqlDatabase &db, const Progress &progress);
bool step32(const QSqlDatabase &db, const Progress &progress);
bool step33(const QSqlDatabase &db, const Progress &progress);
bool step34(const QSqlDatabase &db, const Progress &progress);
bool step35(const QSqlDatabase &db, const Progress &progress);
bool step36(const QSqlDatabase &db, const Progress &progress);
bool step37(const QSqlDatabase &db, const Progress &progress);
bool step38(const QSqlDatabase &db, const Progress &progress);
bool step39(const QSqlDatabase &db, const Progress &progress);
bool step44(const QSqlDatabase &db, const Progress &progress);
bool step45(const QSqlDatabase &db, const Progress &progress);
bool step46(const QSqlDatabase &db, const Progress &progress);
bool step47(const QSqlDatabase &db, const Progress &progress);
bool step55(const QSqlDatabase &db, const Progress &progress);
bool step56(const QSqlDatabase &db, const Progress &progress);
bool step57(const QSqlDatabase &db, const Progress &progress);
bool step58(const QSqlDatabase &db, const Progress &progress);
bool step59(const QSqlDatabase &db, const Progress &progress);
bool step60(const QSqlDatabase &db, const Progress &progress);

} // namespace quenlet::schema::detail
