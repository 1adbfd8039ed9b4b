// An update run on a small tmpfs (in a user and mount namespace of the test's own) ends before any
// request with the free-space text, in GB to one decimal.

#include "logcapture.h"
#include "ownnamespace.h"
#include "serverfixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;

namespace {
// Set once in main, before QCoreApplication exists, and read by the test slot; false when the
// process could not get a mount namespace of its own.
bool ownNamespace = false;
}

class TestUpdateSpace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The catalog declares 300 MiB packed and 900 MiB plain, which the 64 MiB mount cannot hold,
    // so update() must settle with the free-space message without the server seeing a single
    // request.
    void smallDiskEndsBeforeAnyRequest()
    {
        if (!ownNamespace)
            QSKIP("no user namespaces here: a small tmpfs cannot be mounted without root");
        QTemporaryDir home;
        // Points the XDG config directory into the temporary home, so the mb/target value written
        // through Settings below lands there.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        const QString data = home.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(mountSmallTmpfs(QFile::encodeName(data), "64m"));
        mb::setDataDir(data);
        TestServer server(home.filePath(QStringLiteral("server")));
        QVERIFY(server.start());
        // These sizes exist only in the catalog entry; no file of that size is served, because the
        // test expects no request at all.
        const qint64 bytes = 300 * 1048576LL;
        const qint64 plain = 900 * 1048576LL;
        QJsonObject target = catalogBase(server.url(QStringLiteral("/db/base.zst")),
                                         {{QStringLiteral("bytes"), double(bytes)}, {QStringLiteral("plain_bytes"), double(plain)}});
        quenlet::Settings().setValue(QStringLiteral("mb/target"),
                                     QString::fromUtf8(QJsonDocument(target).toJson(QJsonDocument::Compact)));
        MbDownload dl;
        dl.setManifest(server.url(QStringLiteral("/records/latest.json")), 11);
        QSignalSpy settled(&dl, &MbDownload::settled);
        dl.update();
        // Waits up to 20 s for settled; the error text is read only after that signal.
        QVERIFY(settled.wait(20000));
        // Measured at the records folder on the small mount, the place whose free space the
        // message reports; a 64 MiB mount gives 0.0625 GB, which prints as 0.1.
        const qint64 available = QStorageInfo(data + QStringLiteral("/records")).bytesAvailable();
        // The expected need comes from the same mb::updateSpaceNeed call with the packed and plain
        // sizes, converted from bytes to GB by 1024³ and printed to one decimal.
        const double need = double(mb::updateSpaceNeed(bytes, plain, false)) / (1024.0 * 1024.0 * 1024.0);
        QCOMPARE(dl.errorText(), QStringLiteral("The album database needs about %1 GB free, and there are %2 GB here. Make "
                                                "room and start again.")
                                     .arg(QString::number(need, 'f', 1),
                                          QString::number(double(available) / (1024.0 * 1024.0 * 1024.0), 'f', 1)));
        // Zero requests shows that the space check ends the run before even the manifest is
        // fetched.
        QCOMPARE(server.requests(), 0);
        QVERIFY(!MbDownload::targetFileName().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Entered before QCoreApplication and its threads exist, because the kernel refuses a new user
    // namespace to a multithreaded process.
    ownNamespace = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestUpdateSpace test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatespace.moc"
