#include "app/startup.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// This program links start-up without the window module, so "qrc:/QuenletUi/main.qml" is missing:
// the run must end with -1 (no event loop) and say why in the log.
int main(int, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char *args[] = {argv[0], nullptr};
    int argc = 1;
    const int code = runQuenlet(argc, args);
    if (code != -1) {
        std::fprintf(stderr, "FAIL: exit code %d, expected -1\n", code);
        return 1;
    }
    QFile log(home.filePath(QStringLiteral("Quenlet/logs/quenlet.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "FAIL: no log file\n");
        return 1;
    }
    const QByteArray text = log.readAll();
    if (!text.contains("[ui] the window could not be made from qrc:/QuenletUi/main.qml")
        || text.contains("[quit]")) {
        std::fprintf(stderr, "FAIL: log does not give the reason:\n%s\n", text.constData());
        return 1;
    }
    std::printf("PASS: a missing window file ends with -1\n");
    return 0;
}
