#pragma once

// The scan writer: one pass's records into the library database in one write transaction, saved
// whole or not at all. It also protects what the library knows of albums whose folders moved (the
// relocation brake, the moved-folder matching), lays corrections over the records, drops verdicts
// that no longer fit, and writes the mixtape rows.

#include "scan/records.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>

class Library;
class QSqlDatabase;

namespace quenlet::scan {

// Writes the records on the caller's connection and thread. seen: every album folder the pass met,
// with its new stamp; known and ids: the stored rows' stamps and ids by real path (empty for a folder
// added by hand); full: every record is rewritten; keep: folders (paths or keys) whose stored records
// stay as they are. True only after a successful COMMIT.
bool writeScanResults(Library &library, const QSqlDatabase &db, const QVariantList &records, const Stamps &seen,
                      const Stamps &known, const QHash<QString, qint64> &ids, bool full, const QStringList &keep);

} // namespace quenlet::scan
