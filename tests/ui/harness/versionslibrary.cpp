// The versions harness's library and album database, from the versions tests' own family fixture.
//   versionslibrary make DATA MUSIC     the album database in DATA (the program's album-database
//                                       folder) as the one in use, and in MUSIC the box disc, the other
//                                       performance and Album Y, dated a day back
//   versionslibrary remaster MUSIC      the remaster of album X, dated a day back
//   versionslibrary discs MUSIC         album X as an SACD image (stereo and 5.1 areas of its four
//                                       songs at their lengths) and as a Blu-ray folder of one record
//                                       with two streams, both carrying the remaster's barcode
//   versionslibrary answer DATA LIBDB KEY
//                                       the versions answer of the record KEY over the program's
//                                       library file, one line per fact, for the harness to grep
#include "tests/librarian/librarianfixture.h"
#include "tests/scan/recordfixtures.h"
#include "tests/versions/familyfixture.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "library/locations/locationkeys.h"
#include "versions/versionviews.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QTextStream>

using namespace Qt::Literals::StringLiterals;

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

int fail(const QString &what)
{
    err << "versionslibrary: " << what << Qt::endl;
    return 1;
}

int make(const QString &data, const QString &music)
{
    const QString albumDb = libfix::useAlbumDatabaseIn(data);
    if (albumDb.isEmpty())
        return fail(u"the album database could not be put in use under "_s + data);
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    QString error;
    if (!quenlet::testing::writeAlbumDb(albumDb, options, &error)
        || !quenlet::testing::runSql(albumDb, family::albumRows(), &error))
        return fail(error);
    for (const QString &e : {family::makeFolder(music + u"/The Box CD2"_s, family::X, family::box, 44100, 300),
                             family::makeFolder(music + u"/Album X live"_s, family::performance, family::other, 44100,
                                                500),
                             family::makeFolderY(music + u"/Album Y"_s)})
        if (!e.isEmpty())
            return fail(e);
    if (!family::touch(music, u"1 day ago"_s))
        return fail(u"touch failed"_s);
    out << albumDb << Qt::endl;
    return 0;
}

int remaster(const QString &music)
{
    const QString folder = music + u"/Album X remaster"_s;
    const QString e = family::makeFolder(folder, family::X, family::remaster, 96000, 700);
    if (!e.isEmpty())
        return fail(e);
    return family::touch(folder, u"1 day ago"_s) ? 0 : fail(u"touch failed"_s);
}

// The SACD image: the barcode in the Master TOC's catalogue field names the release, as a disc's does.
QString writeSacd(const QString &folder)
{
    sacdtest::SacdImageSpec spec;
    spec.albumTitle = "Album X";
    spec.albumArtist = "Band";
    spec.albumCatalog = family::barcodeOf(family::remaster).toStdString();
    int frames = 0;
    for (int i = 0; i < family::X.size(); ++i)
        frames += family::X.at(i) * 75;
    for (int a = 0; a < 2; ++a) {
        sacdtest::SacdAreaSpec &area = spec.areas[a];
        const int channels = a == 0 ? 2 : 6;
        area.present = true;
        area.channels = channels;
        for (int i = 0; i < family::X.size(); ++i)
            area.tracks.push_back({family::X.at(i) * 75, family::songs.at(i).toStdString(), "Band"});
        area.sourceFrames = frames;
        area.sourceFrameBytes = channels * 4704;
        area.frameSource = [channels, a](int frame) { return sacdtest::patternFrame(channels, frame, 3 + a); };
    }
    QDir().mkpath(folder);
    QString error;
    return sacdtest::writeSacdImage(folder + u"/Album X.iso"_s, spec, nullptr, &error) ? QString() : error;
}

// The Blu-ray folder: one record of four songs (a disc's record runs 20 minutes at least, so they are
// longer than X's) on a clip with a 5.1 and a stereo LPCM stream; the barcode in the folder's notes.
QString writeBluray(const QString &root)
{
    const QString clip = root + u"/BDMV/STREAM/00001.m2ts"_s;
    QDir().mkpath(QFileInfo(clip).absolutePath());
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=330:sample_rate=48000:duration=20"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=550:sample_rate=48000:duration=20"_s, u"-map"_s, u"0:a"_s,
                               u"-map"_s, u"1:a"_s, u"-ac:a:0"_s, u"6"_s, u"-ac:a:1"_s, u"2"_s, u"-c:a"_s,
                               u"pcm_bluray"_s, u"-f"_s, u"mpegts"_s, u"-mpegts_m2ts_mode"_s, u"1"_s, clip});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return u"ffmpeg could not make the clip: "_s + QString::fromUtf8(ffmpeg.readAllStandardError());
    recordtest::BdPlaylist playlist;
    playlist.audio = {bdtest::ClipAudio{0x80, 6, 1}, bdtest::ClipAudio{0x80, 3, 1}};
    playlist.tracks = family::X.size();
    playlist.trackMs = 301000;
    if (!recordtest::writeBluray(root, {playlist}))
        return u"could not write the BDMV files"_s;
    QFile notes(root + u"/info.txt"_s);
    if (!notes.open(QIODevice::WriteOnly))
        return u"could not write "_s + notes.fileName();
    notes.write("Album X by Band\nBarcode: " + family::barcodeOf(family::remaster).toUtf8() + "\n");
    return {};
}

int discs(const QString &music)
{
    for (const QString &e : {writeSacd(music + u"/Album X SACD"_s), writeBluray(music + u"/Album X Blu-ray"_s)})
        if (!e.isEmpty())
            return fail(e);
    return family::touch(music, u"1 day ago"_s) ? 0 : fail(u"touch failed"_s);
}

QString yesNo(const QVariant &v)
{
    return v.toBool() ? u"yes"_s : u"no"_s;
}

int answer(const QString &data, const QString &libraryDb, const QString &key)
{
    quenlet::mb::setDataDir(data);
    const QString albumDb = quenlet::mb::currentDatabasePath();
    if (albumDb.isEmpty())
        return fail(u"no album database in use under "_s + data);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"harness"_s);
    db.setDatabaseName(libraryDb);
    db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=8000"_s);
    if (!db.open())
        return fail(u"cannot open "_s + libraryDb);
    quenlet::libint::loadAnchors(db);
    quenlet::mb::Matcher matcher(albumDb);
    if (!matcher.isOpen())
        return fail(u"cannot open "_s + albumDb);
    const QVariantMap v = quenlet::family::versionsCompute(key, db, &matcher, false, nullptr);
    out << "badge " << v.value(u"badgeKind"_s).toString() << ' ' << v.value(u"badgeN"_s).toInt() << '\n';
    out << "count " << v.value(u"count"_s).toInt() << '\n';
    const QVariantMap box = v.value(u"box"_s).toMap();
    if (!box.isEmpty())
        out << "box " << box.value(u"title"_s).toString() << " · " << box.value(u"discs"_s).toInt() << '\n';
    for (const QVariant &g : v.value(u"groups"_s).toList())
        for (const QVariant &r : g.toMap().value(u"rows"_s).toList()) {
            const QVariantMap row = r.toMap();
            out << "row " << row.value(u"dir"_s).toString() << " | label "
                << row.value(u"rel"_s).toMap().value(u"label"_s).toString() << " | boxPart "
                << row.value(u"boxPart"_s).toString() << " | default " << yesNo(row.value(u"byDefault"_s))
                << " | starred " << yesNo(row.value(u"starred"_s)) << " | here " << yesNo(row.value(u"here"_s))
                << '\n';
        }
    out.flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments().mid(1);
    if (a.size() == 3 && a.at(0) == u"make"_s)
        return make(a.at(1), a.at(2));
    if (a.size() == 2 && a.at(0) == u"remaster"_s)
        return remaster(a.at(1));
    if (a.size() == 2 && a.at(0) == u"discs"_s)
        return discs(a.at(1));
    if (a.size() == 4 && a.at(0) == u"answer"_s)
        return answer(a.at(1), a.at(2), a.at(3));
    err << "usage: versionslibrary make DATA MUSIC | remaster MUSIC | discs MUSIC | answer DATA LIBDB KEY" << Qt::endl;
    return 2;
}
