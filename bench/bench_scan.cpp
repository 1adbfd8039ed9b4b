// The library scan's speed: a first full scan and an unchanged second scan of generated album
// folders (10 short tagged FLAC tracks and a cover each, made once and kept), measured beside MPD's
// rescan and update of the same folder when mpd and mpc are installed; and the write of one folder
// added by hand into a library of 50,000 records.
//
// bench_scan [albums] [cache folder]   (defaults: 2000, /tmp/quenlet-bench-scan)

#include "library/db.h"
#include "library/filetags.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "scan/install.h"
#include "scan/scanner.h"
#include "scan/writer/writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

QTextStream out(stdout);

bool run(const QString &program, const QStringList &args, int timeoutMs = 600000)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One album folder per album: copies of ten template tracks, retagged, and a cover.
bool makeCollection(const QString &music, int albums)
{
    const QString marker = music + u"/.complete-%1"_s.arg(albums);
    if (QFile::exists(marker))
        return true;
    QDir(music).removeRecursively();
    QDir().mkpath(music);
    const QString templ = music + u"/.template.flac"_s;
    if (!run(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                           u"sine=frequency=440:d=1"_s, templ}))
        return false;
    QFile cover(music + u"/.cover.jpg"_s);
    cover.open(QIODevice::WriteOnly);
    cover.write(QByteArray(20000, 'j'));
    cover.close();
    for (int a = 0; a < albums; ++a) {
        const QString artist = u"Artist %1"_s.arg(a / 4);
        const QString album = u"Album %1"_s.arg(a);
        const QString folder = music + u"/%1/%2 - %3"_s.arg(a % 50).arg(artist, album);
        QDir().mkpath(folder);
        QFile::copy(cover.fileName(), folder + u"/cover.jpg"_s);
        for (int t = 1; t <= 10; ++t) {
            const QString file = folder + u"/%1 Track %1.flac"_s.arg(t, 2, 10, QLatin1Char('0'));
            QFile::copy(templ, file);
            quenlet::tags::writeFileTags(file, album, artist, u"Jazz"_s, u"Track %1"_s.arg(t), true);
        }
        if (a % 200 == 199)
            out << "  made " << a + 1 << " album folders\n" << Qt::flush;
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return true;
}

double perSecond(int albums, qint64 ms)
{
    return ms <= 0 ? 0 : albums * 1000.0 / double(ms);
}

// Runs the event loop until done() holds, looking every 20 ms (no busy loop: a spinning main thread
// would take a core from the scan it measures).
void waitUntil(const std::function<bool()> &done)
{
    while (!done()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

qint64 timedScan(Library &lib, bool full)
{
    QElapsedTimer t;
    t.start();
    qint64 ms = -1;
    auto c = QObject::connect(&lib, &Library::scanSettled, [&ms, &t] {
        if (ms < 0)
            ms = t.elapsed();
    });
    if (full)
        lib.rescan();
    else
        lib.incrementalScan();
    waitUntil([&ms] { return ms >= 0; });
    QObject::disconnect(c);
    // Let the owed check end before the next pass.
    waitUntil([&lib] { return !lib.scanning(); });
    return ms;
}

void mpdFigures(const QString &music, int albums, const QString &work)
{
    if (QStandardPaths::findExecutable(u"mpd"_s).isEmpty() || QStandardPaths::findExecutable(u"mpc"_s).isEmpty()) {
        out << "MPD: not installed (mpd, mpc), no comparison\n";
        return;
    }
    const QString conf = work + u"/mpd.conf"_s;
    QFile f(conf);
    f.open(QIODevice::WriteOnly);
    f.write(u"music_directory \"%1\"\ndb_file \"%2/mpd.db\"\nstate_file \"%2/state\"\npid_file \"%2/pid\"\n"
            "bind_to_address \"127.0.0.1\"\nport \"6619\"\naudio_output {\n type \"null\"\n name \"none\"\n}\n"_s.arg(music, work)
                .toUtf8());
    f.close();
    // MPD runs at the niceness of the scan's threads, so on a busy machine both get the same share.
    QProcess mpd;
    mpd.start(u"nice"_s, {u"-n"_s, u"10"_s, u"mpd"_s, u"--no-daemon"_s, conf});
    const QStringList port{u"-p"_s, u"6619"_s, u"-q"_s};
    for (int i = 0; i < 100 && !run(u"mpc"_s, port + QStringList{u"status"_s}, 2000); ++i)
        QThread::msleep(100);
    QElapsedTimer t;
    t.start();
    run(u"mpc"_s, port + QStringList{u"rescan"_s, u"--wait"_s});
    const qint64 rescan = t.elapsed();
    t.restart();
    run(u"mpc"_s, port + QStringList{u"update"_s, u"--wait"_s});
    const qint64 update = t.elapsed();
    out << u"MPD rescan:         %1 albums/s (%2 ms)\n"_s.arg(perSecond(albums, rescan), 0, 'f', 0).arg(rescan);
    out << u"MPD update:         %1 albums/s (%2 ms)\n"_s.arg(perSecond(albums, update), 0, 'f', 0).arg(update);
    mpd.terminate();
    mpd.waitForFinished(5000);
}

// One folder written with empty known maps (as a folder added by hand) into 50,000 records.
void addRootWrite(Library &lib, const QString &music)
{
    QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
    {
        QSqlQuery q(db);
        q.exec(u"BEGIN"_s);
        q.prepare(u"INSERT OR IGNORE INTO albums(dir,mtime,title,artist,genre,badge,track_count,tracklist,search,"
                  "track_search,artist_search,base,accent) VALUES(?,1,?,?,'Jazz','44.1kHz',1,'[]',?,?,?,'#000000','#ffffff')"_s);
        for (int i = 0; i < 50000; ++i) {
            q.addBindValue(u"@1/gen/%1"_s.arg(i));
            q.addBindValue(u"Album %1"_s.arg(i));
            q.addBindValue(u"Artist %1"_s.arg(i / 5));
            q.addBindValue(u"album %1 artist %2"_s.arg(i).arg(i / 5));
            q.addBindValue(u"track"_s);
            q.addBindValue(u"artist %1"_s.arg(i / 5));
            q.exec();
        }
        QSqlQuery(db).exec(u"COMMIT"_s);
    }
    const QString folder = music + u"/0/Artist 0 - Album 0"_s;
    QVariantList tracks;
    for (int t = 1; t <= 10; ++t)
        tracks.append(QVariantMap{{u"title"_s, QString(u"Track %1"_s.arg(t))},
                                  {u"time"_s, u"0:01"_s},
                                  {u"path"_s, QString(folder + u"/%1 Track %1.flac"_s.arg(t, 2, 10, QLatin1Char('0')))}});
    QVariantMap record = quenlet::scan::folderRecord(folder, u"Album 0"_s, u"Artist 0"_s, u"Jazz"_s, u"44.1kHz"_s, tracks);
    QElapsedTimer t;
    t.start();
    const bool ok = quenlet::scan::writeScanResults(lib, db, {record}, {{folder, 5}}, {}, {}, true, {});
    out << u"addRoot write into 50,000 records: %1 ms%2\n"_s.arg(t.elapsed()).arg(ok ? QString() : u" (NOT SAVED)"_s);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int albums = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const QString cache = argc > 2 ? QString::fromLocal8Bit(argv[2]) : u"/tmp/quenlet-bench-scan"_s;
    const QString music = cache + u"/music-%1"_s.arg(albums);
    out << "making " << albums << " album folders in " << music << " (kept for the next run)\n" << Qt::flush;
    if (!makeCollection(music, albums)) {
        out << "could not make the album folders (ffmpeg?)\n";
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    QSettings(u"Quenlet"_s, u"Quenlet"_s).setValue(u"library/folders"_s, QStringList{music});
    // Warm cache: one listing of every file before anything is timed.
    run(u"sh"_s, {u"-c"_s, u"cat \"%1\"/*/*/*.flac > /dev/null"_s.arg(music)});
    {
        Library lib;
        quenlet::scan::install(lib);
        waitUntil([&lib] { return !lib.tidyingThreadRunning(); });
        QCoreApplication::processEvents();
        const qint64 first = timedScan(lib, true);
        const qint64 second = timedScan(lib, false);
        out << u"Quenlet full scan:  %1 albums/s (%2 ms, %3 albums stored)\n"_s.arg(perSecond(albums, first), 0, 'f', 0)
                   .arg(first)
                   .arg(lib.albumCount());
        out << u"Quenlet unchanged:  %1 albums/s (%2 ms)\n"_s.arg(perSecond(albums, second), 0, 'f', 0).arg(second);
        addRootWrite(lib, music);
    }
    mpdFigures(music, albums, home.path());
    return 0;
}
