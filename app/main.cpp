#include "app/startup.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

int main(int argc, char **argv)
{
    return runQuenlet(argc, argv);
}
