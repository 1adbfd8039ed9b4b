#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(QuenletUiPlugin)

QUICK_TEST_MAIN(quenlet)
