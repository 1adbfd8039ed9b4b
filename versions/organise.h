#pragma once

// The family steps of the organising pass, at their places in it: edition dates (after the years
// step) and the closing steps (the family queue's drain, the soundprints step, and the drain again
// when a soundprint changed). The work ids between them are Library::stepWorkIds.

#include <QSqlDatabase>
#include <QString>

#include <functional>

class Library;

namespace quenlet::mb {
class Matcher;
}

namespace quenlet::family {

// Edition dates in batches of 2000 while the step answers 1 and `stop` stays false, yielding once
// before each batch while `playing` answers true; logs "[organise] edition years for %1 folders"
// when any were written. Answers that total, or -1 when a batch failed.
int editionYearsStep(const QSqlDatabase &db, mb::Matcher &matcher, const std::function<bool()> &stop,
                     const std::function<bool()> &playing = {});

// The pass's closing steps, unless the librarian is stopped: the drain with the album database's
// `stamp` (empty without one); when it recomputed any family, "[librarian] εκδοχές: %1 δίσκοι
// ξαναϋπολογίστηκαν" and, when a standing box family's sleeve is not its box's, the sleeve download
// on the GUI thread; then the soundprints step and, when it printed any folder, the drain again.
// Each loop reads the librarian's stop flag and yields while music plays. Answers the families
// recomputed, or -1 when a drain failed. The pass's thread and connection.
int closingDrains(Library &library, const QSqlDatabase &db, const QString &stamp);

} // namespace quenlet::family
