// The work and box harness's library and album database.
//   workboxlibrary make DATA MUSIC   the album database in DATA (the program's album-database folder)
//                                    as the one in use, and in MUSIC, as FFmpeg-made FLAC folders:
//                                    - Beethoven's fifth symphony three times whole (tracks of 1, 2 and
//                                      3 s, so each performance has its own length), a compilation
//                                      holding its second movement and an album holding the last two;
//                                    - CDs 2, 5, 6 and 9 of an 18-disc box of different albums, each a
//                                      folder of its own in the folder "Great Box", tagged with the
//                                      box's barcode, at 44.1 kHz so the test sound system takes their
//                                      samples as they are.
//   workboxlibrary make DATA MUSIC --suite
//                                    also Bach's first cello suite in two complete performances of
//                                    2-min movements (A, and B slower and 6 dB down) and a copy of A
//                                    6 dB down, a version of it, for comparisons that become ready.
//                                    Prints one line per box CD: "cd N FOLDER".
#include "tests/librarian/worksfixture.h"
#include "tests/scan/scanfixture.h"
#include "tests/ui/harness/workboxsuite.h"
#include "tests/versions/partsfixture.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::Literals::StringLiterals;
using namespace worksfix;

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

int fail(const QString &what)
{
    err << "workboxlibrary: " << what << Qt::endl;
    return 1;
}

// A valid EAN-13 from its first twelve digits.
QString ean13(const QString &twelve)
{
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += twelve.at(i).digitValue() * (i % 2 ? 3 : 1);
    return twelve + QString::number((10 - sum % 10) % 10);
}

struct Record
{
    int release;
    QString title;
    QStringList tracks;
    QList<qint64> compositions;
    int seconds;
    int year; // 0: the release has no date
};

constexpr int boxRelease = 900302;
constexpr int suiteRelease = 900401;
// Long enough for the harness to look at a comparison while it plays.
constexpr int suiteSeconds = 120;
constexpr int boxAlbum = 91000;
const QString boxBarcode = u"4012345678901"_s;

// Disc d's four lengths: every disc its own, so each folder fits one disc only.
QList<int> discLengths(int d)
{
    return {8 + 5 * d, 9 + 5 * d, 10 + 5 * d, 11 + 5 * d};
}

int make(const QString &data, const QString &music, bool suite)
{
    const QString albumDb = libfix::useAlbumDatabaseIn(data);
    if (albumDb.isEmpty())
        return fail(u"the album database could not be put in use under "_s + data);
    quenlet::testing::AlbumDbOptions options;
    options.releases = 40;
    QString error;
    if (!quenlet::testing::writeAlbumDb(albumDb, options, &error))
        return fail(error);

    const QStringList movements{u"I. Allegro con brio"_s, u"II. Andante con moto"_s, u"III. Scherzo. Allegro"_s,
                                u"IV. Allegro"_s};
    const QList<Record> records{
        {900201, u"Fifth One"_s, movements, {allegro, andante, scherzo, finale}, 1, 1963},
        {900202, u"Fifth Two"_s, movements, {allegro, andante, scherzo, finale}, 2, 1958},
        {900203, u"Fifth Three"_s, movements, {allegro, andante, scherzo, finale}, 3, 0},
        {900204, u"Slow Movements"_s, {u"Air"_s, u"II. Andante con moto"_s, u"Nocturne"_s}, {0, andante, 0}, 2, 1970},
        {900205, u"Scherzo and Finale"_s, {u"III. Scherzo. Allegro"_s, u"IV. Allegro"_s}, {scherzo, finale}, 1, 1975}};
    {
        SqlFile file(albumDb);
        if (!file.isValid() || !addWorks(file))
            return fail(u"the works could not be written into "_s + albumDb);
        for (const Record &r : records) {
            const int n = int(r.tracks.size());
            QList<int> secs;
            for (int i = 0; i < n; ++i)
                secs << r.seconds;
            const bool ok =
                file.exec(u"INSERT INTO album(id,gid,title,artist,type,first_year) VALUES(?,?,?,'Orchestra Vale',1,?)"_s,
                          {r.release, quenlet::mb::blobFromUuid(libfix::mbid(r.release + 50)), r.title,
                           r.year > 0 ? QVariant(r.year) : QVariant()})
                && file.exec(u"INSERT INTO release(id,gid,album,artist,title,ntracks,date,art,status,formats,barcode) "
                             "VALUES(?,?,?,'Orchestra Vale',?,?,?,0,1,'',?)"_s,
                             {r.release, quenlet::mb::blobFromUuid(libfix::mbid(r.release)), r.release, r.title, n,
                              r.year > 0 ? QVariant(u"%1-05-01"_s.arg(r.year)) : QVariant(),
                              ean13(u"400000%1"_s.arg(r.release))})
                && file.exec(u"INSERT INTO tracklist(id,secs,discs,titles,compositions) VALUES(?,?,?,?,?)"_s,
                             {r.release, secsBlob(secs), QString::number(n), r.tracks.join(QChar(0x1f)),
                              compositionsBlob(r.compositions)});
            if (!ok)
                return fail(u"the release of "_s + r.title + u" could not be written"_s);
        }
        if (suite) {
            if (const QString e = suitefix::addReleases(file, suiteRelease, suiteSeconds); !e.isEmpty())
                return fail(e);
        }
    }

    parts::Release box{boxRelease, boxAlbum, {}, {}, u"Great Box"_s, boxBarcode, {}};
    for (int d = 1; d <= 18; ++d) {
        box.media.append(discLengths(d));
        box.formats.append(u"CD"_s);
    }
    QStringList rows = parts::releaseRows({box});
    rows << u"insert into album(id, gid, title, artist, type, first_year) values (%1, x'1b', 'Great Box', "
            u"'Band', 1, 2020)"_s.arg(boxAlbum);
    for (int d = 1; d <= 18; ++d) {
        rows << u"insert into album(id, gid, title, artist, type, first_year) values (%1, x'%2', 'Record %3', "
                u"'Band', 1, %4)"_s.arg(boxAlbum + d).arg(0x40 + d, 2, 16, QLatin1Char('0')).arg(d).arg(1960 + d)
             << u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (%1, %2, %3, 901, 4, "
                u"%3)"_s.arg(boxRelease).arg(boxAlbum + d).arg(d);
    }
    if (!quenlet::testing::runSql(albumDb, rows, &error))
        return fail(error);

    for (const Record &r : records) {
        for (int i = 0; i < r.tracks.size(); ++i) {
            const QVariantMap tags{{u"album"_s, r.title}, {u"artist"_s, u"Orchestra Vale"_s}, {u"title"_s, r.tracks.at(i)},
                             {u"tracknumber"_s, i + 1}, {u"composer"_s, u"Ludwig van Beethoven"_s},
                             {u"genre"_s, u"Classical"_s},
                             {u"BARCODE"_s, ean13(u"400000%1"_s.arg(r.release))}};
            const QString e = scanfix::makeAudio(
                u"%1/%2/0%3.flac"_s.arg(music, r.title).arg(i + 1),
                u"sine=frequency=%1:d=%2:sample_rate=8000"_s.arg(300 + 40 * i).arg(r.seconds), tags);
            if (!e.isEmpty())
                return fail(e);
        }
    }
    if (suite) {
        if (const QString e = suitefix::makeFolders(music, suiteRelease, suiteSeconds, u"Suite Plain quieter"_s); !e.isEmpty())
            return fail(e);
    }
    // The box's folder holds its CDs' folders, of unrelated names: siblings named alike would be
    // joined into one record of four discs.
    const QList<int> here{2, 5, 6, 9};
    const QStringList names{u"crimson"_s, u"amber"_s, u"indigo"_s, u"olive"_s};
    for (int n = 0; n < here.size(); ++n) {
        const int d = here.at(n);
        const QList<int> lengths = discLengths(d);
        const QString folder = music + u"/Great Box/"_s + names.at(n);
        for (int i = 0; i < lengths.size(); ++i) {
            const QVariantMap tags{{u"album"_s, u"Great Box"_s}, {u"artist"_s, u"Band"_s},
                                   {u"title"_s, u"Song %1"_s.arg(i + 1)}, {u"BARCODE"_s, boxBarcode},
                                   {u"tracknumber"_s, i + 1}};
            const QString e = scanfix::makeAudio(
                folder + u"/0%1.flac"_s.arg(i + 1),
                u"sine=frequency=%1:d=%2:sample_rate=44100"_s.arg(200 + 30 * d + 7 * i).arg(lengths.at(i)), tags);
            if (!e.isEmpty())
                return fail(e);
        }
        out << "cd " << d << ' ' << folder << '\n';
    }
    out.flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments().mid(1);
    if ((a.size() == 3 || (a.size() == 4 && a.at(3) == u"--suite"_s)) && a.at(0) == u"make"_s)
        return make(a.at(1), a.at(2), a.size() == 4);
    err << "usage: workboxlibrary make DATA MUSIC [--suite]" << Qt::endl;
    return 2;
}
