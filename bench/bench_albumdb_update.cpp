// One update run on the compressed fixture of a generated album database (1,000,000 releases by
// default), served by the test file server on 127.0.0.1: the download in MB/s, the compressed part's
// SHA-256 check beside `sha256sum`, and unpacking beside `zstd -d` of the same file.
//
//   bench_albumdb_update [releases] [zstd level]

#include "albumdbgen.h"
#include "serverfixture.h"
#include "updatefixture.h"

#include "albumdb/download/mbdownload.h"
#include "albumdb/store/recordsfiles.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>

using namespace quenlet;
using namespace quenlet::testing;

namespace {

// Converts to MiB per second. For example, 52,428,800 bytes in 2000 ms gives 50 / 2 = 25.0. A zero
// or negative time gives 0 rather than a division by zero.
double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1048576.0 / (double(ms) / 1000.0) : 0.0;
}

// Returns the wall time in milliseconds of one run of the tool, or -1 when run reports failure.
qint64 timeTool(const QString &program, const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    if (!run(program, args))
        return -1;
    return t.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing argument falls back to the default, but a non-numeric one becomes 0 through toInt.
    const int releases = args.size() > 1 ? args.at(1).toInt() : 1000000;
    const int level = args.size() > 2 ? args.at(2).toInt() : 19;
    // The temporary home sits under the current directory, and both the config and data paths
    // point into it. So the run reads and writes nothing outside it, and everything is removed
    // when the directory goes out of scope.
    QTemporaryDir home(QDir::currentPath() + QStringLiteral("/bench-update-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    // The data directory is set and the records folder created before the download object exists,
    // so the update has somewhere to place its files.
    mb::setDataDir(home.filePath(QStringLiteral("data")));
    QDir().mkpath(mb::recordsDir());

    AlbumDbOptions options;
    options.releases = releases;
    options.lookupIndexes = false;
    PackedBase base;
    std::printf("generating %d releases and packing them with zstd -%d ...\n", releases, level);
    std::fflush(stdout);
    if (!base.make(home.path(), QStringLiteral("base"), options, level)) {
        std::fprintf(stderr, "could not make the fixture\n");
        return 1;
    }
    std::printf("database %.1f MB, packed %.1f MB\n", double(base.plainBytes) / 1048576.0, double(base.packedBytes) / 1048576.0);

    TestKey key;
    TestServer server(home.filePath(QStringLiteral("server")));
    if (!key.make(home.path()) || !server.start()) {
        std::fprintf(stderr, "could not start the server\n");
        return 1;
    }
    // The server reads the packed file from its own folder.
    QFile::copy(base.packedPath, server.root() + QStringLiteral("/base.zst"));
    // The catalog holds a single entry that points at the served file. Its signature is made over
    // these exact bytes with the test key, which the downloader is told to trust below; changing
    // the catalog after signing would break the check.
    const QByteArray catalog = catalogBytes({base.entry(server.url(QStringLiteral("/base.zst")))});
    server.put(QStringLiteral("/records/latest.json"), catalog);
    server.put(QStringLiteral("/records/latest.json.sig"), key.sign(catalog));

    MbDownload dl;
    dl.addTrustedKeyForTests(key.publicKey());
    dl.setWantFold(QStringLiteral("e966d1190dd7"));
    QElapsedTimer clock;
    qint64 getting = -1, checking = -1, unpacking = -1, done = -1;
    // Each stage text marks the start of a phase. The download runs from getting to checking, the
    // hash check from checking to unpacking, and unpacking from unpacking to settled. The texts
    // must match exactly, or the time stays -1 and the run is reported as failed.
    QObject::connect(&dl, &MbDownload::stage, &app, [&](const QString &s) {
        if (s == QLatin1String("Getting the album database"))
            getting = clock.elapsed();
        else if (s == QLatin1String("Checking what arrived"))
            checking = clock.elapsed();
        else if (s == QLatin1String("Unpacking the album database"))
            unpacking = clock.elapsed();
    });
    QEventLoop loop;
    QObject::connect(&dl, &MbDownload::settled, &loop, [&] {
        done = clock.elapsed();
        loop.quit();
    });
    // The clock starts just before the request, so every stage time is an offset from the start of
    // the update.
    clock.start();
    dl.startFromManifest(server.url(QStringLiteral("/records/latest.json")), 11);
    loop.exec();
    // A stage that never arrived counts as a failure, since the differences printed below would be
    // meaningless.
    if (dl.failed() || getting < 0 || checking < 0 || unpacking < 0) {
        std::fprintf(stderr, "the run failed: %s\n", qPrintable(dl.errorText()));
        return 1;
    }
    // The reference tools run after the update on the same packed file. A tool that fails gives
    // -1, which mbPerSecond prints as 0.0 MB/s.
    const qint64 sumMs = timeTool(QStringLiteral("sha256sum"), {base.packedPath});
    const qint64 zstdMs = timeTool(QStringLiteral("zstd"), {QStringLiteral("-d"), QStringLiteral("-q"), QStringLiteral("-f"),
                                                         base.packedPath, QStringLiteral("-o"),
                                                         home.filePath(QStringLiteral("zstd-out.db"))});
    // Download and check rates divide the packed size by their interval. Unpacking divides the
    // plain database size, so it is a rate of output.
    std::printf("download from 127.0.0.1: %.1f MB/s (%lld ms)\n", mbPerSecond(base.packedBytes, checking - getting),
                checking - getting);
    std::printf("compressed SHA-256 check: %.1f MB/s (%lld ms); sha256sum: %.1f MB/s (%lld ms)\n",
                mbPerSecond(base.packedBytes, unpacking - checking), unpacking - checking,
                mbPerSecond(base.packedBytes, sumMs), sumMs);
    std::printf("unpacking and placing: %.1f MB/s of output (%lld ms); zstd -d: %.1f MB/s (%lld ms)\n",
                mbPerSecond(base.plainBytes, done - unpacking), done - unpacking, mbPerSecond(base.plainBytes, zstdMs),
                zstdMs);
    return 0;
}
