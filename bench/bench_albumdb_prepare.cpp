// The whole preparation of a generated album database (1,000,000 releases by default) through the
// downloader: the time of each of the six steps and of the final quick check; then the same file as a
// base delivered ready, whose final check reads it back against its digest (MB/s).
//
//   bench_albumdb_prepare [releases]

#include "albumdbgen.h"
#include "serverfixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Stores the target description as compact JSON under "mb/target". The epoch and version match the
// file name main creates, and plain_bytes and plain_sha256 describe the generated file as it is on
// disk.
void storeTarget(const QString &path, const QString &plainSha)
{
    const QJsonObject base{{QStringLiteral("schema"), 11},
                           {QStringLiteral("epoch"), QStringLiteral("0123456789ab")},
                           {QStringLiteral("version"), 7},
                           {QStringLiteral("distill"), QStringLiteral("20240315-120000")},
                           {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/db.zst")},
                           {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))},
                           {QStringLiteral("bytes"), 1000},
                           {QStringLiteral("plain_sha256"), plainSha},
                           {QStringLiteral("plain_bytes"), double(QFileInfo(path).size())}};
    quenlet::Settings().setValue(QStringLiteral("mb/target"), QString::fromUtf8(QJsonDocument(base).toJson(QJsonDocument::Compact)));
}

// Runs the update (which prepares the target found without a mark) and prints the phases' times.
void runAndTime(const char *title)
{
    // Each run gets a fresh downloader; the fold and the manifest address are fixed values.
    MbDownload dl;
    dl.setWantFold(QStringLiteral("e966d1190dd7"));
    dl.setManifest(QStringLiteral("http://127.0.0.1:1/records/latest.json"), 11);
    QElapsedTimer clock;
    QString last;
    qint64 since = 0;
    QEventLoop loop;
    // Closes the previous label when a new one arrives, printing the seconds since it started;
    // repeats of the same label are ignored.
    const auto mark = [&](const QString &now) {
        if (now == last)
            return;
        if (!last.isEmpty())
            std::printf("  %-12s %8.2f s\n", qPrintable(last), double(clock.elapsed() - since) / 1000.0);
        last = now;
        since = clock.elapsed();
    };
    QObject::connect(&dl, &MbDownload::changed, &loop, [&] {
        // Empty phases are skipped. The "fixed" phase at step 6 is reported as the final check,
        // and everything else as its step number.
        if (!dl.phase().isEmpty())
            mark(dl.phase() == QLatin1String("fixed") && dl.step() == 6 ? QStringLiteral("final check")
                                                                          : QStringLiteral("step %1").arg(dl.step()));
    });
    // "end" closes the last phase's timing, then the event loop returns.
    QObject::connect(&dl, &MbDownload::settled, &loop, [&] {
        mark(QStringLiteral("end"));
        loop.quit();
    });
    std::printf("%s\n", title);
    clock.start();
    // update only starts the work; loop.exec drives it until settled is emitted.
    dl.update();
    loop.exec();
    std::printf("  final check outcome %d%s%s\n", dl.finalCheck(), dl.failed() ? ", failed: " : "",
                qPrintable(dl.errorText()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument gives 0 releases.
    const int releases = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    QTemporaryDir home(QDir::currentPath() + QStringLiteral("/bench-prepare-XXXXXX"));
    // Set before any Settings object is made, so the values stored below go into the temporary
    // home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    mb::setDataDir(home.filePath(QStringLiteral("data")));
    QDir().mkpath(mb::recordsDir());
    // The epoch and version in the file name are the ones storeTarget declares.
    const QString path = mb::recordsDir() + QStringLiteral("/records-0123456789ab-v7.db");
    AlbumDbOptions options;
    options.releases = releases;
    options.lookupIndexes = false;
    std::printf("generating %d releases ...\n", releases);
    std::fflush(stdout);
    if (!writeAlbumDb(path, options))
        return 1;
    std::printf("database %.1f MB\n", double(QFileInfo(path).size()) / 1048576.0);
    // The digest of the file as generated becomes plain_sha256 for the first run.
    storeTarget(path, sha256Hex(readAll(path)));
    runAndTime("preparation (prepared here, final quick check):");

    // The same file as a base delivered ready: unmarked, its digest published, untouched since unpacking.
    QFile::remove(mb::markPath(path));
    QFile::remove(mb::recordsDir() + QStringLiteral("/current"));
    // The digest is taken again from the file as the first run left it.
    const QString plain = sha256Hex(readAll(path));
    storeTarget(path, plain);
    const QFileInfo info(path);
    // Records the unpacked file's name, size, modification time in ms and digest, describing the
    // file as delivered ready.
    quenlet::Settings().setValue(
        QStringLiteral("mb/unpacked"),
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("name"), info.fileName()},
                                                    {QStringLiteral("size"), double(info.size())},
                                                    {QStringLiteral("mtime"), double(info.lastModified().toMSecsSinceEpoch())},
                                                    {QStringLiteral("plain"), plain}})
                              .toJson(QJsonDocument::Compact)));
    QElapsedTimer t;
    t.start();
    runAndTime("delivered ready (final read-back):");
    // The rate divides the file size by the whole second run's time, which includes more than the
    // read-back itself.
    std::printf("read-back: %.1f MB/s over %.1f MB (see the \"read back from the disk\" log line above)\n",
                double(info.size()) / 1048576.0 / (double(t.elapsed()) / 1000.0), double(info.size()) / 1048576.0);
    return 0;
}
