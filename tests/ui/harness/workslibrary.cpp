// The works harness's library: three records of one string quartet by movement, each by other
// players, and an album database that knows the quartet's movements.
//   workslibrary make DATA MUSIC     the album database in DATA (the program's album-database folder)
//                                    as the one in use, and the three records' FLAC files in MUSIC
//   workslibrary write DATA LIBDB    the works of the three records written through the works writer
//                                    into the program's library file (the program is not running),
//                                    then the answers of the works views over that file, one line
//                                    per fact, for the harness to grep
#include "tests/albumdb/identify/identfixture.h"
#include "tests/librarian/librarianfixture.h"
#include "tests/scan/scanfixture.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "library/library.h"
#include "text/fold.h"
#include "versions/works.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

using namespace Qt::Literals::StringLiterals;

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

// Prints the message on stderr with the tool's prefix and returns 1, which main passes on as the
// exit code so the harness can tell a failed step from a usage error (2).
int fail(const QString &what)
{
    err << "workslibrary: " << what << Qt::endl;
    return 1;
}

// The same title goes into the album database's composition rows, into the files' title tags and
// into the works written by write, so all three must stay equal.
const QString work = u"String Quartet in D"_s;
const QStringList movements{u"I. Allegro moderato"_s, u"II. Adagio cantabile"_s, u"III. Menuetto"_s,
                            u"IV. Finale: Vivace"_s};
struct Record
{
    QString folder, album, artist;
};
// `folder` is the folder under MUSIC that make fills and that write looks up again by the
// library's stored dir, so its names must be unique as dir suffixes.
const QList<Record> records{{u"Aurora Quartet - Quartets"_s, u"Quartets"_s, u"Aurora Quartet"_s},
                            {u"Borealis Quartet - Haydn"_s, u"Haydn Quartets"_s, u"Borealis Quartet"_s},
                            {u"Cedar Quartet - Late Quartets"_s, u"Late Quartets"_s, u"Cedar Quartet"_s}};

// Builds the album database (20 generated releases plus the quartet as composition 100 and its
// movements as 101 to 104, each with parent 100 and ordinal 1 to 4), then five FLAC files for each
// record.
int make(const QString &data, const QString &music)
{
    const QString albumDb = libfix::useAlbumDatabaseIn(data);
    if (albumDb.isEmpty())
        return fail(u"the album database could not be put in use under "_s + data);
    quenlet::testing::AlbumDbOptions options;
    options.releases = 20;
    QStringList rows{u"INSERT INTO composition(id,title,type,catno,canon) VALUES(100,'%1',14,'Op. 64 No. 5',100)"_s.arg(work)};
    for (int i = 0; i < movements.size(); ++i) {
        rows.append(u"INSERT INTO composition(id,title,canon) VALUES(%1,'%2: %3',%1)"_s.arg(101 + i).arg(work, movements[i]));
        rows.append(u"INSERT INTO composition_parent(composition,parent,ordinal) VALUES(%1,100,%2)"_s.arg(101 + i).arg(i + 1));
    }
    QString error;
    if (!quenlet::testing::writeAlbumDb(albumDb, options, &error) || !quenlet::testing::runSql(albumDb, rows, &error))
        return fail(error);
    for (const Record &r : records) {
        // Runs movements.size() + 1 = 5 times: indexes 0 to 3 are the quartet's movements, index 4
        // is the lone Minuet in G.
        for (int i = 0; i < movements.size() + 1; ++i) {
            const QString title = i < movements.size() ? work + u": "_s + movements[i] : u"Minuet in G"_s;
            // Files are named by two-digit track numbers; for example i = 4 gives "05.flac", a 550
            // Hz sine (330 + 55·4) lasting 6 s, so every track differs in pitch and length.
            const QString e = scanfix::makeAudio(
                u"%1/%2/%3.flac"_s.arg(music, r.folder).arg(i + 1, 2, 10, QLatin1Char('0')),
                u"sine=frequency=%1:d=%2"_s.arg(330 + 55 * i).arg(2 + i),
                {{u"album"_s, r.album}, {u"artist"_s, r.artist}, {u"title"_s, title}, {u"track"_s, i + 1},
                 {u"genre"_s, u"Classical"_s}, {u"composer"_s, u"Joseph Haydn"_s}});
            if (!e.isEmpty())
                return fail(e);
        }
    }
    // The database path goes to stdout for the harness to read.
    out << albumDb << Qt::endl;
    return 0;
}

// Opens the library read-write, since the works writer stores into it, so the scan must already
// have stored the three records; then it prints the views' answers.
int write(const QString &data, const QString &libraryDb)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"harness"_s);
    db.setDatabaseName(libraryDb);
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=8000"_s);
    if (!db.open())
        return fail(u"cannot open "_s + libraryDb);
    QList<quenlet::WorksItem> items;
    QStringList keys;
    const QString composer = artistKey(u"Joseph Haydn"_s);
    for (const Record &r : records) {
        QSqlQuery q(db);
        // The pattern "%/" + folder matches any dir ending in that folder, and only the first
        // matching row is used.
        q.prepare(u"SELECT id, dir FROM albums WHERE dir LIKE ?"_s);
        q.addBindValue(QString(u"%/"_s + r.folder));
        if (!q.exec() || !q.next())
            return fail(u"the scan did not store "_s + r.folder);
        quenlet::WorksItem item;
        item.album = q.value(0).toLongLong();
        // The performance key is "a:" followed by the album's id.
        item.perf = u"a:"_s + q.value(0).toString();
        // Each record's stored dir is kept as its key; keys.first(), the Aurora record, is the one
        // the album and others views are asked about.
        keys.append(q.value(1).toString());
        for (int i = 0; i < movements.size(); ++i)
            item.tracks.append({i, 101 + i, 101 + i, 100, composer});
        quenlet::AlbumWork quartet;
        quartet.composition = quartet.canon = 100;
        quartet.title = work;
        quartet.catno = u"Op. 64 No. 5"_s;
        quartet.composer = composer;
        quartet.composerName = u"Joseph Haydn"_s;
        // With four movements, partsHere = partsAll = 4 and lastIdx = 3.
        quartet.partsHere = quartet.partsAll = int(movements.size());
        quartet.lastIdx = int(movements.size()) - 1;
        quartet.classical = true;
        item.works.append(quartet);
        // The minuet stands alone on its track: a work of one part, never a heading.
        const int minuet = int(movements.size());
        item.tracks.append({minuet, 200, 200, 200, composer});
        // The single starts as a copy of the quartet, so its composer fields carry over and only
        // the id, title, catalogue number, part counts and index range are replaced.
        quenlet::AlbumWork single = quartet;
        single.composition = single.canon = 200;
        single.title = u"Minuet in G"_s;
        single.catno.clear();
        single.partsHere = single.partsAll = 1;
        single.firstIdx = single.lastIdx = minuet;
        single.classical = false;
        item.works.append(single);
        items.append(item);
    }
    // The callback returns 1 for any int it is given; if the writer returns false, the tool stops
    // with exit code 1.
    if (!Library::writeCompositions(db, items, u"mb"_s, u"stepCompositions"_s, [](int) { return 1; }))
        return fail(u"the works writer failed"_s);

    // The data folder must be set before currentDatabasePath is asked for, or the matcher opens no
    // database in use.
    quenlet::mb::setDataDir(data);
    quenlet::mb::Matcher matcher(quenlet::mb::currentDatabasePath());
    if (!matcher.isOpen())
        return fail(u"no album database in use under "_s + data);
    for (const QString &key : std::as_const(keys))
        out << "record " << key << '\n';
    const QVariantMap album = quenlet::works::albumWorksCompute(keys.first(), db, &matcher);
    const QVariantMap heads = album.value(u"heads"_s).toMap();
    // The heads come from a QVariantMap, which keeps its keys sorted, so the lines come out in a
    // stable order for the harness to grep.
    for (auto it = heads.cbegin(); it != heads.cend(); ++it) {
        const QVariantMap h = it.value().toMap();
        out << "head " << it.key() << " | " << h.value(u"title"_s).toString() << " | " << h.value(u"catno"_s).toString()
            << " | " << h.value(u"composer"_s).toString() << " | parts " << h.value(u"parts"_s).toInt() << '\n';
    }
    const QVariantMap moves = album.value(u"movements"_s).toMap();
    for (auto it = moves.cbegin(); it != moves.cend(); ++it)
        out << "movement " << it.key() << " | " << it.value().toString() << '\n';
    const QVariantMap others = Library::workAlbumsCompute(keys.first(), db);
    out << "others " << others.value(u"rows"_s).toList().size() << '\n';
    const QVariantMap shelf = quenlet::works::composerWorksCompute(u"Joseph Haydn"_s, db, &matcher);
    out << "composer tiles " << shelf.value(u"total"_s).toInt() << '\n';
    // Asks for the performances of composition 100 alone and prints how many rows and how many
    // part columns come back.
    const QVariantMap perfs = quenlet::works::worksPerformancesCompute({100}, db, &matcher);
    out << "performances " << perfs.value(u"rows"_s).toList().size() << " | columns "
        << perfs.value(u"parts"_s).toList().size() << '\n';
    out.flush();
    return 0;
}

} // namespace

// Only the exact argument counts of make and write are accepted; anything else prints the usage
// and exits with 2.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments().mid(1);
    if (a.size() == 3 && a.at(0) == u"make"_s)
        return make(a.at(1), a.at(2));
    if (a.size() == 3 && a.at(0) == u"write"_s)
        return write(a.at(1), a.at(2));
    err << "usage: workslibrary make DATA MUSIC | write DATA LIBDB" << Qt::endl;
    return 2;
}
