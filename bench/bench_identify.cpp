// Identification speed: the generator's album database of 100,000 releases (or N) with every index
// built, plus one release per folder, and 200 folders of every kind the ladder decides (a cue sheet's
// barcode, a rip note's catalogue number, a CD image's disc id, lengths in order and shuffled, track
// names, a title two artists share, Latin tags of a Greek release, one disc of a set, nothing known).
// bench_identify [N] [cache folder]. The database and the folders are kept in the cache folder and
// made again only when missing.
//
// Prints folders identified per second through Library::identifyAlbums, the median and
// 99th-percentile milliseconds of one folder per deciding rule, and the most readings and candidate
// rows one folder needed.
#include "albumdbgen.h"

#include "albumdb/identify/foldercodes.h"
#include "albumdb/identify/folderevidence.h"
#include "albumdb/identify/identify.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "library/library.h"
#include "sources/cd/cuesheet.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// All output goes through this stream. prepare flushes it after its timings and main flushes it at
// the end.
QTextStream out(stdout);

// Folder i takes kind i % KindCount, so 200 folders give 20 of each of the ten kinds.
constexpr int folderCount = 200;
// Fixture release ids start here and rise with the folder index; the shared-title kind adds a
// second release 100,000 higher.
constexpr qint64 firstFixture = 50000000;

// KindCount ends the list and counts the kinds rather than being one. Folder 0 is Barcode, folder
// 9 is Nothing, and folder 10 is Barcode again.
enum Kind { Barcode, Catalogue, DiscId, Lengths, Shuffled, Names, SharedTitle, Greek, BoxDisc, Nothing, KindCount };

struct Folder
{
    // An empty lengths list means the folder gives no track lengths; main then assumes nine
    // tracks.
    Kind kind = Nothing;
    QString path;
    QString title;
    QString artist;
    QList<int> lengths;
};

// Gives a UUID-shaped text whose last group is the id zero-padded to 12 digits: 50000003 gives
// "00000000-0000-4000-8000-000050000003".
QString gidOf(qint64 id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

QString gidLiteral(qint64 id)
{
    // Removes the dashes, leaving 32 hex digits as an SQLite blob literal.
    return u"x'%1'"_s.arg(gidOf(id).remove(u'-'));
}

QString quoted(QString text)
{
    // Wraps the text in single quotes and doubles any inside: O'Hara becomes 'O''Hara'.
    return u"'"_s + text.replace(u'\'', u"''"_s) + u"'"_s;
}

QString hexOf(const QList<int> &lengths)
{
    QString hex;
    // Each length becomes two bytes, low byte first: 300 (0x12C) gives "2c01". Only the low 16
    // bits are kept.
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

// Builds three insert statements sharing one id: the album, its single release and that release's
// tracklist.
QStringList releaseRows(qint64 id, const QString &artist, const QString &title, const QList<int> &lengths,
                        const QStringList &titles, const QString &discs = {}, const QString &barcode = {})
{
    int total = 0;
    for (int s : lengths)
        total += s;
    // The album's gid comes from id + 500000, so it never equals the release's gid.
    return {u"insert into album(id, gid, title, artist, type, first_year, stypes) values (%1, %2, %3, %4, 1, 2001, 0)"_s
                .arg(id)
                .arg(gidLiteral(id + 500000), quoted(title), quoted(artist)),
            u"insert into release(id, gid, album, artist, title, ntracks, date, art, status, formats, dur, barcode) "
            u"values (%1, %2, %1, %3, %4, %5, '2001-05-01', 0, 1, '1', %6, %7)"_s.arg(id)
                .arg(gidLiteral(id), quoted(artist), quoted(title))
                .arg(lengths.size())
                .arg(total)
                .arg(barcode.isEmpty() ? u"NULL"_s : quoted(barcode)),
            u"insert into tracklist(id, secs, discs, titles) values (%1, %2, '%3', %4)"_s.arg(id).arg(
                hexOf(lengths), discs.isEmpty() ? QString::number(lengths.size()) : discs,
                quoted(titles.join(quenlet::testing::titleSeparator)))};
}

const QStringList words{u"Amber"_s,  u"Harbour"_s, u"Lantern"_s, u"Copper"_s,  u"Orchard"_s, u"Meridian"_s,
                        u"Thistle"_s, u"Cobalt"_s,  u"Quarry"_s,  u"Willow"_s,  u"Ember"_s,   u"Saltmarsh"_s,
                        u"Vesper"_s,  u"Juniper"_s, u"Hollow"_s,  u"Bramble"_s, u"Cinder"_s,  u"Lattice"_s};

// A name of its own for folder i: three words picked by the digits of i, and i spelt out.
QString nameOf(int i, int salt)
{
    // Example: i = 2 and salt = 1 give n = 15 and word indexes 15, 10 and 10, so the result is
    // "Bramble Ember Ember Zq1002x". Words can repeat within a name; the Zq number, i + 1000·salt,
    // keeps names apart for i below 1000.
    const int n = i * 7 + salt;
    return u"%1 %2 %3 %4"_s.arg(words.at(n % words.size()), words.at((n / 3 + 5) % words.size()),
                                words.at((n / 11 + 9) % words.size()))
        .arg(u"Zq%1x"_s.arg(i + salt * 1000));
}

QList<int> lengthsOf(int i, int n)
{
    QList<int> lengths;
    for (int t = 0; t < n; ++t)
        lengths << 20 + (t * 37 + i * 13) % 300 + t;
    return lengths;
}

QStringList titlesOf(int i, int n)
{
    QStringList titles;
    for (int t = 0; t < n; ++t)
        titles << u"The %1 Song of %2 Over %3 Nights"_s.arg(words.at((t + i) % words.size()),
                                                            words.at((t * 5 + i) % words.size()))
                      .arg(t + 1);
    return titles;
}

bool writeFile(const QString &path, const QByteArray &bytes = {})
{
    // Creates missing parent folders. Returns true only when every byte was written, so an empty
    // file counts as written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The database and the folders; false when something could not be written.
bool prepare(const QString &cache, int releases, QList<Folder> *folders, QString *error)
{
    const QString db = cache + u"/records.db"_s;
    const QString music = cache + u"/music"_s;
    // ready is written last; while it is missing, the folders' files and the database are made
    // again. The folder list is built on every run because main needs it.
    const bool cached = QFile::exists(cache + u"/ready"_s);
    QStringList rows;
    for (int i = 0; i < folderCount; ++i) {
        Folder f;
        f.kind = Kind(i % KindCount);
        f.path = music + u"/%1"_s.arg(i, 3, 10, QLatin1Char('0'));
        const qint64 id = firstFixture + i;
        const QString artist = nameOf(i, 1);
        const QString title = nameOf(i, 2);
        const QList<int> lengths = lengthsOf(i, 10);
        const QStringList titles = titlesOf(i, 10);
        switch (f.kind) {
        case Barcode: {
            // "59" plus i padded to 11 digits gives 13 characters; folder 0 gets "5900000000000".
            // The cue sheet carries it on its CATALOG line.
            const QString code = u"59%1"_s.arg(i, 11, 10, QLatin1Char('0'));
            rows << releaseRows(id, artist, title, lengthsOf(i, 4), titlesOf(i, 4), {}, code);
            f.title = title;
            f.artist = artist;
            if (!cached && !writeFile(f.path + u"/disc.cue"_s, "CATALOG " + code.toLatin1() + "\r\nFILE \"x.flac\" WAVE\r\n"))
                return false;
            break;
        }
        case Catalogue:
            rows << releaseRows(id, artist, title, lengthsOf(i, 4), titlesOf(i, 4))
                 << u"insert into catno(release, catno) values (%1, 'QB%2')"_s.arg(id).arg(1000 + i);
            f.title = title;
            f.artist = artist;
            if (!cached && !writeFile(f.path + u"/release.nfo"_s, "Cat. No.: QB-" + QByteArray::number(1000 + i) + "\r\n"))
                return false;
            break;
        case DiscId: {
            // The release lists three one-second tracks; the folder gets a 3 s image and a cue
            // sheet that splits it into three tracks.
            rows << releaseRows(id, artist, title, {1, 1, 1}, titlesOf(i, 3));
            f.title = title;
            f.artist = artist;
            if (!cached) {
                QDir().mkpath(f.path);
                QProcess ffmpeg;
                ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                           u"sine=frequency=440:d=3:sample_rate=44100"_s, f.path + u"/image.flac"_s});
                if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
                    *error = u"ffmpeg failed"_s;
                    return false;
                }
                // In a cue time mm:ss:ff the last field counts frames, so track 2 starts one
                // second plus 10 to 59 frames in, which varies the disc id from folder to folder.
                const int second = 10 + i % 50;
                const QByteArray cue = "FILE \"image.flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                                       "  TRACK 02 AUDIO\r\n    INDEX 01 00:01:" + QByteArray::number(second) +
                                       "\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:02:00\r\n";
                if (!writeFile(f.path + u"/image.cue"_s, cue))
                    return false;
            }
            // Read back from the folder's own files on every run, cached or not, and stored
            // against the release.
            const QString disc = quenlet::cue::discIdForFolder(f.path);
            if (disc.isEmpty()) {
                *error = u"no disc id for "_s + f.path;
                return false;
            }
            rows << u"insert into discid(release, discid) values (%1, '%2')"_s.arg(id).arg(disc);
            break;
        }
        // Only the lengths, in order, identify this kind; the folder is empty and its title says
        // nothing.
        case Lengths:
            rows << releaseRows(id, artist, title, lengths, titles);
            f.title = u"untitled"_s;
            f.lengths = lengths;
            if (!cached)
                QDir().mkpath(f.path);
            break;
        case Shuffled: {
            rows << releaseRows(id, artist, title, lengths, titles);
            f.title = u"Shuffled"_s;
            // File t carries release track order[t]: the first file is named after title 3 and
            // given length 3.
            QList<int> order{3, 7, 0, 9, 5, 1, 8, 2, 6, 4};
            for (int t = 0; t < 10; ++t) {
                f.lengths << lengths.at(order.at(t));
                if (!cached && !writeFile(f.path + u"/%1 %2.flac"_s.arg(t + 1, 2, 10, QLatin1Char('0'))
                                                      .arg(titles.at(order.at(t)))))
                    return false;
            }
            break;
        }
        case Names:
            rows << releaseRows(id, artist, title, lengthsOf(i, 6), titlesOf(i, 6));
            f.title = title;
            f.artist = artist;
            for (int t = 0; t < 6; ++t)
                if (!cached && !writeFile(f.path + u"/%1 - %2.flac"_s.arg(t + 1, 2, 10, QLatin1Char('0'))
                                                      .arg(titlesOf(i, 6).at(t))))
                    return false;
            break;
        case SharedTitle:
            // A second release shares the title under another artist and other lengths. The folder
            // gives only the title, with no artist and no lengths.
            rows << releaseRows(id, artist, title, lengthsOf(i, 9), titlesOf(i, 9))
                 << releaseRows(id + 100000, nameOf(i, 3), title, lengthsOf(i + 1, 9), titlesOf(i + 1, 9));
            f.title = title;
            if (!cached)
                QDir().mkpath(f.path);
            break;
        case Greek:
            // The release is stored in Greek while the folder's tags use a Latin spelling.
            rows << releaseRows(id, u"Νίκος Καρβέλας %1"_s.arg(i), u"Θαλασσινά Όνειρα %1"_s.arg(i), lengthsOf(i, 8),
                                titlesOf(i, 8));
            f.title = u"Thalassina Oneira %1"_s.arg(i);
            f.artist = u"Nikos Karvelas %1"_s.arg(i);
            if (!cached)
                QDir().mkpath(f.path);
            break;
        case BoxDisc: {
            const QList<int> box = lengthsOf(i, 15);
            // One release of fifteen tracks on three discs of five ("5,5,5"), each disc with its
            // own boxmedium row.
            rows << releaseRows(id, artist, nameOf(i, 4), box, titlesOf(i, 15), u"5,5,5"_s)
                 << u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (%1, %1, 1, 0, 5, 1), "
                    u"(%1, %1, 2, 0, 5, 2), (%1, %1, 3, 0, 5, 3)"_s.arg(id);
            // The folder holds disc 2, tracks 6 to 10, with its third track one second longer, so
            // its lengths come close to the release's but never match exactly.
            f.lengths = box.mid(5, 5);
            f.lengths[2] += 1;
            f.title = nameOf(i, 4).section(u' ', 0, 0) + u" disc 2"_s;
            if (!cached)
                QDir().mkpath(f.path);
            break;
        }
        default:
            // No database rows for this kind, and a title and artist found nowhere.
            f.title = u"Xylvq Brrtzom %1"_s.arg(i);
            f.artist = u"Qwppa Zendrix %1"_s.arg(i);
            if (!cached)
                QDir().mkpath(f.path);
            break;
        }
        *folders << f;
    }
    // A cached run stops here: files, database and indexes already exist.
    if (cached)
        return true;
    // A day old, so the run does not take them for folders still being written.
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    QDirIterator files(music, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // Setting the modification time requires opening the file for writing; any file that
        // cannot be aged fails preparation.
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(dayAgo, QFileDevice::FileModificationTime)) {
            *error = u"could not age "_s + file.fileName();
            return false;
        }
    }

    QElapsedTimer timer;
    timer.start();
    quenlet::testing::AlbumDbOptions options;
    options.releases = releases;
    options.fold = u"other-rules"_s;
    // The generated releases are written first, and the fixture rows go into the same file
    // afterwards.
    if (!quenlet::testing::writeAlbumDb(db, options, error))
        return false;
    {
        QSqlDatabase w = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bench-fixtures"_s);
        w.setDatabaseName(db);
        // All fixture rows share one transaction; the loop stops at the first failing statement
        // and records it with the database's error text.
        bool ok = w.open() && w.transaction();
        QSqlQuery q(w);
        for (const QString &sql : std::as_const(rows)) {
            if (!ok)
                break;
            ok = q.exec(sql);
            if (!ok)
                *error = sql + u": "_s + q.lastError().text();
        }
        ok = ok && w.commit();
        // The query is finished and the connection closed, and w leaves scope at the end of the
        // block, before removeDatabase, which expects nothing still using the connection.
        q.finish();
        w.close();
        if (!ok)
            return false;
    }
    QSqlDatabase::removeDatabase(u"bench-fixtures"_s);
    out << "generated " << releases << " releases in " << timer.elapsed() / 1000.0 << " s\n";
    timer.restart();
    // The indexes are built after the fixture rows are in, so they cover the fixtures too.
    quenlet::mb::Matcher m(db);
    if (!m.isOpen()) {
        *error = m.error();
        return false;
    }
    if (!m.buildSearchIndex({}, {}, error) || !m.buildNonLatinIndex({}, error) || !m.buildWordBag({}, {}, error)
        || !m.buildLengthsIndex({}, {}, error) || !m.buildBoxIndex({}, {}, error))
        return false;
    out << "built every index in " << timer.elapsed() / 1000.0 << " s\n";
    out.flush();
    // The ready marker is written only when every earlier step succeeded.
    return writeFile(cache + u"/ready"_s);
}

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds p·(n − 1) to the nearest index: with 10 values, the median is index 5 (the sixth
    // smallest) and p99 is index 9.
    const qsizetype at = std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values.at(at);
}

QString tracklistOf(const QList<int> &lengths, int count)
{
    QJsonArray tracks;
    // A JSON array of count tracks named "Track n". A track with a known length gets "m:ss", so 75
    // becomes "1:15"; folders without lengths get nine untimed tracks.
    for (int t = 0; t < count; ++t) {
        QJsonObject track{{u"title"_s, u"Track %1"_s.arg(t + 1)}};
        if (t < lengths.size())
            track.insert(u"time"_s, u"%1:%2"_s.arg(lengths.at(t) / 60).arg(lengths.at(t) % 60, 2, 10, QLatin1Char('0')));
        tracks.append(track);
    }
    return QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The first argument is the number of releases, 100000 by default, and a non-numeric value
    // reads as 0. The second is the cache folder, named by default in the temp folder after the
    // release count.
    const int releases = app.arguments().value(1, u"100000"_s).toInt();
    const QString cache =
        app.arguments().value(2, QDir::tempPath() + u"/quenlet-bench-identify-%1"_s.arg(releases));
    QDir().mkpath(cache);
    QList<Folder> folders;
    QString error;
    if (!prepare(cache, releases, &folders, &error)) {
        out << "could not prepare " << cache << ": " << error << '\n';
        return 1;
    }
    const QString db = cache + u"/records.db"_s;

    // One folder at a time through the ladder, as the run gathers its facts.
    QMap<QString, QList<double>> byRule;
    int mostReadings = 0;
    int mostCandidates = 0;
    QMap<QString, int> verdicts;
    {
        quenlet::mb::Matcher matcher(db);
        // The same scripts setting is used for this per-folder pass and for the whole run below.
        matcher.setScripts({1});
        for (const Folder &f : std::as_const(folders)) {
            quenlet::mb::FolderFacts facts;
            facts.folder = f.path;
            facts.title = f.title;
            facts.artist = f.artist;
            // Every folder gets every fact, each read from its files in the same way, so each rule
            // has to find its evidence among whatever the folder offers.
            facts.trackCount = f.lengths.isEmpty() ? 9 : int(f.lengths.size());
            facts.barcode = quenlet::folderBarcode(f.path);
            facts.catalogueNumber = quenlet::codeFromTextFiles(f.path, 0);
            facts.discId = quenlet::cue::discIdForFolder(f.path);
            facts.lengths = f.lengths;
            // Medium 2 is set for every folder, the disc the box folder holds.
            facts.medium = 2;
            quenlet::mb::IdentifyTrace trace;
            QElapsedTimer one;
            one.start();
            const quenlet::mb::Match match = quenlet::mb::identifyFolder(matcher, facts, &trace);
            // Timings are grouped by the rule the trace names as deciding, not by the folder's
            // kind.
            byRule[trace.rule] << double(one.nsecsElapsed()) / 1e6;
            mostReadings = std::max(mostReadings, trace.readings);
            mostCandidates = std::max(mostCandidates, trace.mostCandidates);
            // Kind 2 counts as sure, 1 as uncertain, and anything else as not found.
            ++verdicts[match.kind == 2 ? u"sure"_s : match.kind == 1 ? u"uncertain"_s : u"not found"_s];
        }
    }

    // The whole run over a library holding the 200 folders.
    QTemporaryDir home(QDir::tempPath() + u"/bench-identify-home-XXXXXX"_s);
    // Set before the Library is made, so its data and config land in the temporary home, which is
    // removed when home leaves scope.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    Library library;
    // Nothing touches the library until its tidying thread has stopped and pending events are
    // handled.
    while (library.tidyingThreadRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    quenlet::mb::installIdentify(library);
    QSqlDatabase main = QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
    QStringList dirs;
    {
        QSqlQuery q(main);
        // Albums go straight into the library's main table with each folder's title, artist, track
        // count and tracklist; the other columns get fixed placeholder values.
        q.prepare(u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,year,"
                  u"first_seen,search,artist_search) VALUES(?,1,?,?,'','','FLAC','#101010','#c0c0c0',?,?,NULL,1,'','')"_s);
        for (const Folder &f : std::as_const(folders)) {
            const int count = f.lengths.isEmpty() ? 9 : int(f.lengths.size());
            q.addBindValue(f.path);
            q.addBindValue(f.title);
            q.addBindValue(f.artist);
            q.addBindValue(count);
            q.addBindValue(tracklistOf(f.lengths, count));
            if (!q.exec()) {
                out << "could not add an album: " << q.lastError().text() << '\n';
                return 1;
            }
            dirs << f.path;
        }
    }
    quenlet::mb::Matcher matcher(db);
    matcher.setScripts({1});
    QElapsedTimer run;
    run.start();
    // A fresh Matcher on the same database. The timing covers identifyAlbums alone, which returns
    // the number of sure identifications.
    const int sure = library.identifyAlbums(main, matcher, dirs);
    const double seconds = double(run.nsecsElapsed()) / 1e9;

    out << "album database: " << releases << " generated releases, every index built (" << cache << ")\n";
    out << "identifyAlbums: " << folders.size() << " folders in " << QString::number(seconds, 'f', 2) << " s, "
        << QString::number(double(folders.size()) / seconds, 'f', 1) << " folders per second (" << sure
        << " sure)\n";
    out << "identify per deciding rule (ms):\n";
    // QMap iterates in key order, so rules print alphabetically.
    for (auto it = byRule.cbegin(); it != byRule.cend(); ++it)
        out << "  " << it.key().leftJustified(18) << " n=" << QString::number(it.value().size()).rightJustified(3)
            << "  median " << QString::number(percentile(it.value(), 0.5), 'f', 2).rightJustified(8) << "  p99 "
            << QString::number(percentile(it.value(), 0.99), 'f', 2).rightJustified(8) << '\n';
    out << "verdicts: " << verdicts.value(u"sure"_s) << " sure, " << verdicts.value(u"uncertain"_s) << " uncertain, "
        << verdicts.value(u"not found"_s) << " not found\n";
    out << "most readings of one folder: " << mostReadings << " (cap 7)\n";
    out << "most candidate rows of one reading: " << mostCandidates
        << " (up to 400 a probe, then at most 3 searches of 60)\n";
    out.flush();
    return 0;
}
