#pragma once

#include <QIcon>
#include <QSettings>
#include <QString>

namespace quenlet {

// The one settings store of the program: organisation and application "Quenlet", native format,
// user scope. Make one on the stack for each read or write, on the thread that uses it.
class Settings final : public QSettings
{
public:
    Settings();
    ~Settings() override;
};

} // namespace quenlet

// Full path of the per-user data folder (forward slashes, no trailing slash), or "" when the
// platform has none. Neither creates nor checks it; valid once the application name is set.
QString dataFolder();

// "0.9.6".
QString versionNumber();

// "0.9.6 (<build id>)".
QString versionText();

// The window icon, built from the eight ":/icons/quenlet-%1.png" pictures.
QIcon appIcon();
