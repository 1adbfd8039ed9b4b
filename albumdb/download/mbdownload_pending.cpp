// The jobs whose procedures are not built yet: preparation and installation hand the run back
// with the placed file unmarked and the target kept; verification and the re-check end at once.

#include "albumdb/download/mbdownload.h"

namespace quenlet {

void MbDownload::prepareStructures(const QString &, const mb::CatalogBase &)
{
    onGui([this] {
        m_phase.clear();
        m_active.store(false);
        Q_EMIT changed();
        Q_EMIT settled();
    });
}

void MbDownload::finishPrepared(const QString &path, const mb::CatalogBase &base, bool)
{
    prepareStructures(path, base);
}

void MbDownload::runVerify(const QString &)
{
    sayFinished(false, tr("Couldn't check for a newer album database. Try again later."));
}

void MbDownload::recheckUnopenable(const QString &)
{
    sayFinished(false, tr("Couldn't check for a newer album database. Try again later."));
}

void MbDownload::resumePending(const QString &manifestUrl, int wantSchema)
{
    setManifest(manifestUrl, wantSchema);
}

} // namespace quenlet
