// The jobs whose procedures are not built yet end at once with a plain failure.

#include "albumdb/download/mbdownload.h"

namespace quenlet {

void MbDownload::runUpdate(const QString &, int, Mode, const QString &, const QJsonObject &, const QString &)
{
    sayFinished(false, tr("Couldn't check for a newer album database. Try again later."));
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
