// The read-back of an album database from the disk: readBack's MB/s beside the same disk read and
// hash done by `dd iflag=direct bs=4M | sha256sum`, on one generated file of at least 1 GiB.
// bench_albumdb_readback [FILE]   (without FILE one is generated beside the working folder)
#include "albumdbgen.h"

#include "albumdb/store/placing_p.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Created under the working folder; it holds the generated file when no FILE is given.
    QTemporaryDir dir(QStringLiteral("bench-readback-XXXXXX"));
    QString path = app.arguments().value(1);
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("records.db"));
        quenlet::testing::AlbumDbOptions options;
        // 1,700,000 releases are generated when no FILE is given; the size note below reports if
        // the result falls under 1 GiB.
        options.releases = 1700000;
        QString error;
        if (!quenlet::testing::writeAlbumDb(path, options, &error)) {
            out << "could not generate: " << error << '\n';
            return 1;
        }
    }
    const qint64 size = QFileInfo(path).size();
    const double mib = double(size) / (1024.0 * 1024.0);
    out << "file: " << path << ", " << qRound(mib) << " MiB" << (size < (qint64(1) << 30) ? " (below 1 GiB)" : "")
        << '\n';

    QElapsedTimer timer;
    timer.start();
    bool direct = false;
    // direct reports whether O_DIRECT was used; a failed read-back ends the run with exit code 1.
    const quenlet::mb::ReadBack r = quenlet::mb::detail::readBackWith(path, {}, {}, true, &direct);
    const double ours = double(timer.nsecsElapsed()) / 1e9;
    if (!r.ok) {
        out << "readBack failed: " << r.error << '\n';
        return 1;
    }

    timer.restart();
    QProcess shell;
    // The path goes in as the script's $1, not inside the command text, so spaces or quotes in it
    // need no escaping.
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dd if=\"$1\" iflag=direct bs=4M status=none | sha256sum"),
                                       QStringLiteral("sh"), path});
    // Waits with no time limit.
    shell.waitForFinished(-1);
    const double theirs = double(timer.nsecsElapsed()) / 1e9;
    // sha256sum prints the hex digest first; the text before the first space is kept.
    const QString ddSha = QString::fromLatin1(shell.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);

    out << "readBack: " << QString::number(mib / ours, 'f', 1) << " MB/s (" << QString::number(ours, 'f', 2)
        << " s), O_DIRECT " << (direct ? "used" : "not used (the file system refused it)") << '\n';
    out << "dd iflag=direct bs=4M | sha256sum: " << QString::number(mib / theirs, 'f', 1) << " MB/s ("
        << QString::number(theirs, 'f', 2) << " s)\n";
    out << "same hash: " << (ddSha == r.sha256 ? "yes" : "NO") << '\n';
    // The exit code is 0 only when both digests agree.
    return ddSha == r.sha256 ? 0 : 1;
}
