#include "library/locations/coverpaths.h"

#include "library/coveraddress.h"
#include "library/locations/locationkeys.h"

#include <QDir>
#include <QUrl>

namespace quenlet::art {

QString shardedPath(const QString &name, const QString &suffix)
{
    return coversDir() + QLatin1Char('/') + name.mid(3, 2).toLower() + QLatin1Char('/') + name + suffix;
}

QString storedCoverForm(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1String("cache:")) || libint::isKey(text))
        return text;
    QString local;
    if (text.startsWith(QLatin1String("file:"))) {
        const QUrl url(text);
        if (!url.isLocalFile())
            return text;
        local = url.toLocalFile();
        if (local.isEmpty())
            return text;
    } else if (!libint::isRelative(text)) {
        local = text;
    } else {
        return text;
    }
    local = QDir::cleanPath(local);

    for (const QString &folder : {coversDir(), rememberedMovingFrom()}) {
        if (folder.isEmpty())
            continue;
        const QString clean = QDir::cleanPath(folder);
        if (libint::isUnder(clean, local) && local.size() > clean.size())
            return QStringLiteral("cache:") + local.mid(clean.size() + 1);
    }
    const QString key = libint::keyForPath(local);
    return key.isEmpty() ? text : key;
}

} // namespace quenlet::art
