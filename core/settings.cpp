/*
 * Settings fixes the native store's organisation and application names, while the free functions
 * give the data folder, the version texts and the window icon made from the bundled pictures.
 */
#include "core/settings.h"

#include <QStandardPaths>

#ifndef QUENLET_BUILD_ID
// Builds that don't define the id show "dev", e.g. versionText() gives "0.9.6 (dev)".
#define QUENLET_BUILD_ID "dev"
#endif

namespace quenlet {

Settings::Settings()
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenlet"),
                QStringLiteral("Quenlet"))
{
}

Settings::~Settings() = default;

} // namespace quenlet

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString versionNumber()
{
    return QStringLiteral("0.9.6");
}

QString versionText()
{
    return versionNumber() + QStringLiteral(" (") + QStringLiteral(QUENLET_BUILD_ID) + QLatin1Char(')');
}

QIcon appIcon()
{
    QIcon icon;
    // Each side is added with an empty QSize, so no size is stated here; the icon gets one file
    // entry per listed side, eight in all.
    for (int side : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/quenlet-%1.png").arg(side), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}
