#include "albumdb/download/mbdownload.h"

#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quenlet {

QString MbDownload::targetFileName()
{
    quenlet::Settings settings;
    const QJsonObject target =
        QJsonDocument::fromJson(settings.value(QStringLiteral("mb/target")).toString().toUtf8()).object();
    const QString epoch = target.value(QLatin1String("epoch")).toString();
    const qint64 version = qint64(target.value(QLatin1String("version")).toDouble(0));
    if (!mb::isEpochId(epoch) || !mb::isDataVersion(version))
        return QString();
    return QStringLiteral("records-%1-v%2.db").arg(epoch).arg(version);
}

} // namespace quenlet
