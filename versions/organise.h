#pragma once

// The family steps of the organising pass, in its order: edition dates (years stage), work ids (and,
// after a new album database, again until done, then the stamp that ends the refresh), and the
// closing drains of the family queue with the soundprints step between them.

#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::family {

// Edition dates in batches of 2000 while the step answers 1; logs "[organise] edition years for %1
// folders" when any were written. Answers that total, or -1 when a batch failed.
int editionYearsStep(const QSqlDatabase &db, mb::Matcher &matcher, const std::function<bool()> &stop);

// Work ids of the whole library. With `newDatabase` the step runs again while it answers 1, and once
// it answers 0 the album database's stamp is stored as meta "mb_db_stamp". Answers the last answer.
int workIdsStep(const QSqlDatabase &db, mb::Matcher &matcher, bool newDatabase, const std::function<bool()> &stop,
                const std::function<bool()> &playing);

// The closing drains: the queue, the soundprints step, and the queue again when a soundprint changed.
// Answers the families recomputed, or -1 when a drain failed.
int closingDrains(const QSqlDatabase &db, const QString &stamp, const std::function<bool()> &stop);

// All of the above on the caller's connection; `albumDatabase` is the album database file (may be
// missing: the steps that need it are left out and the drains run without a stamp).
void organiseFamilies(const QSqlDatabase &db, const QString &albumDatabase, const std::function<bool()> &stop,
                      const std::function<bool()> &playing);

} // namespace quenlet::family
