// A child process for the downloader tests that must run apart: a check under an OpenSSL
// configuration of the test's choosing, and the destructor inside a step that cannot pause.
//
//   mbdl_child check <data folder> <catalog url> <extra key hex>
//   mbdl_child uninterruptible <data folder>

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace quenlet;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    mb::setDataDir(args.at(2));
    auto download = std::make_unique<MbDownload>();
    if (args.at(1) == QLatin1String("check") && args.size() >= 5) {
        download->addTrustedKeyForTests(QByteArray::fromHex(args.at(4).toLatin1()));
        QEventLoop loop;
        QObject::connect(download.get(), &MbDownload::settled, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        download->check(args.at(3), 11);
        loop.exec();
        // What the run posted after its ending (the withdrawn offer) lands here.
        QCoreApplication::processEvents();
        std::printf("errorText=%s\nofferCheck=%d\n", qPrintable(download->errorText()),
                    download->errorOffersCheck() ? 1 : 0);
        return 0;
    }
    if (args.at(1) == QLatin1String("uninterruptible")) {
        std::atomic<bool> inside{false};
        download->beginRun([&download, &inside] {
            download->setUninterruptible(true);
            inside.store(true);
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        while (!inside.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Written and left pending in a store that is never destroyed: only the downloader's sync
        // before it ends the process can keep it.
        auto *pending = new quenlet::Settings;
        pending->setValue(QStringLiteral("test/keptOnExit"), 1);
        download.reset();
        std::printf("destructor returned\n");
        return 3;
    }
    return 2;
}
