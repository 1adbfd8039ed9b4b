#include "app/albumdbstart.h"

#include "albumdb/download/catalog.h"
#include "albumdb/download/mbdownload.h"
#include "albumdb/matcher/opening.h"
#include "albumdb/mbtext.h"
#include "core/settings.h"
#include "library/library.h"

#include <QTimer>

QString wireAlbumDatabase(Library *library, quenlet::MbDownload *download)
{
    Q_UNUSED(library);
    QString manifest;
    bool firstDone = false;
    {
        quenlet::Settings settings;
        manifest = settings.value(QStringLiteral("mb/manifest"), quenlet::mb::defaultManifestUrl()).toString();
        firstDone = settings.value(QStringLiteral("first/done"), false).toBool();
    }
    download->setManifest(manifest, quenlet::mb::currentSchema);
    if (firstDone) {
        // Once per launch, a minute after start.
        auto *weekly = new QTimer(download);
        weekly->setObjectName(QStringLiteral("weeklyCatalogLook"));
        weekly->setSingleShot(true);
        weekly->setInterval(60000);
        QObject::connect(weekly, &QTimer::timeout, download, [download] { download->weeklyCatalogLook(); });
        weekly->start();
    }
    download->setWantFold(QString::fromLatin1(mbtext::revision()));
    return manifest;
}
