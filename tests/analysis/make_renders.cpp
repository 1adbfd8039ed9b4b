// The setup step of the analysis tests' fixture: makes every render once per test run into the
// folder given as the only argument, starting from an empty folder.

#include "renders.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_renders <folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir(dir).removeRecursively();
    QString error;
    if (!renders::makeAll(dir, &error)) {
        std::fprintf(stderr, "make_renders: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
