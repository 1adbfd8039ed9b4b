// An hour of listening on a library made the way the running program makes one: tagged audio files
// made by FFmpeg (a constant level per track, so pulses spread), the library's scan, an album
// database in use whose releases the records match by their BARCODE tags (with genres and their
// shares, credits shared between records and first dates), and the organising pass with its later
// steps (genres, people, work ids, families, parts, damage). Then the hour runs through a station
// driven as the window drives it and through a planner driven pick by pick. Picks are driven by
// calls: the hour is a sum of seconds, not a clock.

#include "tests/albumdb/identify/identfixture.h"
#include "tests/librarian/librarianfixture.h"
#include "tests/scan/scanfixture.h"
#include "tests/radio/hourfixture.h"
#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "librarian/install.h"
#include "library/schema/genretags.h"
#include "radio/planner.h"
#include "radio/profile.h"
#include "radio/pulse.h"
#include "radio/station.h"
#include "versions/install.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <QJsonArray>
#include <QMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

using fixture::value;
using namespace quenlet::radio;
using namespace hour;
using namespace Qt::Literals::StringLiterals;

namespace {

// The album database's genre names (as its releases carry them), one per artist group.
const QStringList genreNames{u"jazz"_s, u"rock"_s, u"blues"_s, u"folk"_s, u"soul"_s, u"pop"_s,
                             u"electronic"_s, u"classical"_s, u"country"_s, u"reggae"_s, u"funk"_s, u"rebetiko"_s};

// Track lengths in seconds. tracksOf picks one at random for each track, so templates exist only
// for the pairs of level and length that the records actually use.
const QList<int> lengths{150, 180, 240, 300, 360};

// One planned audio file. Its title is what a pick must report, and its length is what a pick's
// seconds must match within one second.
struct Track
{
    QString title;
    // Drawn from lengths, except 60 for an interlude and 240 for the two seeds' first tracks.
    int seconds = 0;
    // Index into levels: the record's base level plus or minus one, clamped to the valid indexes.
    int level = 0;
};

// One planned folder under the music folder, with the tags its files carry and the album database
// rows that describe it.
struct Record
{
    QString folder; // under the music folder
    QString artist;
    QString title;
    QList<int> genres; // indexes into genreNames; the first has the biggest share
    QList<int> shares; // per mille, as the album database gives them
    QStringList persons; // credited besides the artist
    QList<Track> tracks;
    // Written as DATE and used as the release date, except for MP3 editions, whose release is
    // dated twenty years later.
    int year = 0;
    // Its files are copied from the MP3 templates, and its folder ends in " [MP3]".
    bool mp3 = false;
    int album = 0;   // the album database's album id
    int release = 0; // and release id
    int discs = 0;   // a box: its tracks in as many disc folders
    // Its last track is replaced by noise with a zeroed middle, and its folder is dated back
    // fourteen days instead of one.
    bool damaged = false;
    // Titles come from greekWords; the planner is expected to report "el" as the language of such
    // a record.
    bool greek = false;
};

// The id is padded to twelve decimal digits after a fixed prefix, so release 500000 gets
// 00000000-0000-4000-8000-000000500000. Album gids use id + 1000000, so they never equal the gid
// of a release with the same number.
QString gidOf(int id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// "40" followed by the release id padded to eleven digits: release 500000 gives the
// thirteen-character 4000000500000.
QString barcodeOf(int release)
{
    return u"40%1"_s.arg(release, 11, 10, QLatin1Char('0'));
}

// Makes an SQL string literal by doubling single quotes: O'Neil becomes 'O''Neil'.
QString quoted(const QString &text)
{
    return u"'"_s + QString(text).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// Blocks for up to three minutes. It is true only on a normal exit with code zero, so a program
// that fails to start or times out counts as a failure.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Fixture and tests for the whole hour. initTestCase plans the records, writes the album database
// and then the tagged files, scans and organises a library over them, and maps each library dir
// key back to its planned record. The test slots then check the organised library and play an hour
// through a station and through a planner. Every member below is filled in that order, and the
// tests read them only after initTestCase has run.
class TestStationRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Created after the files exist; it is reset before the test database is closed.
    std::unique_ptr<Library> m_lib;
    // Path of the album database file in use, set by writeAlbumDatabase and opened again by the
    // planner's matcher.
    QString m_albumDb;
    // The plan. Indexes stay fixed once planRecords returns, because the seed indexes and both
    // hashes depend on them.
    QList<Record> m_records;
    QHash<QString, int> m_byFolder; // folder name under music -> index
    QHash<QString, int> m_byDir;    // the library's dir key -> index
    // Artist to the year of the "First" album written for it: the artist's decade minus three,
    // e.g. 1957 for a 1960s artist.
    QHash<QString, int> m_firstYears;
    // Keys are built as level-seconds.ext, e.g. "3-240.flac", and matched exactly by templateFor.
    QHash<QString, QString> m_templates; // "level/seconds/ext" -> file
    // Library dir keys of the two seed records, found after the scan.
    QString m_seed, m_greekSeed;
    // Hold folder names until the scan, then the dir keys of those folders.
    QSet<QString> m_mp3, m_damaged;
    // Indexes into m_records of the first record of artist 1 and of artist 112.
    int m_seedIndex = -1, m_greekIndex = -1;

    // One file per level, length and format the records use, made by a few FFmpeg runs side by side
    // (one run per file would spend most of its time starting FFmpeg).
    QString makeTemplates()
    {
        // A map per format keyed by level and length, so each combination is encoded only once
        // however many tracks use it.
        QMap<QString, std::pair<int, int>> wanted[2]; // flac, mp3: key -> level, seconds
        for (const Record &r : std::as_const(m_records)) {
            for (const Track &t : r.tracks)
                wanted[r.mp3 ? 1 : 0].insert(u"%1-%2"_s.arg(t.level).arg(t.seconds), {t.level, t.seconds});
        }
        QDir().mkpath(m_home->path(u"templates"_s));
        // The processes run at the same time and are waited on together after all have started.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int f = 0; f < 2; ++f) {
            const QString ext = f == 0 ? u"flac"_s : u"mp3"_s;
            QStringList inputs, outputs;
            int n = 0;
            // Starts one ffmpeg with the inputs and outputs gathered so far and then clears them.
            // It does nothing when none are pending, so the final call after the loop is harmless.
            const auto start = [&] {
                if (n == 0)
                    return;
                auto p = std::make_unique<QProcess>();
                p->start(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-v"_s, u"error"_s, u"-y"_s} + inputs + outputs);
                runs.push_back(std::move(p));
                inputs.clear();
                outputs.clear();
                n = 0;
            };
            for (auto it = wanted[f].constBegin(); it != wanted[f].constEnd(); ++it) {
                // Decibels to linear amplitude: a level of -20 gives 0.1. The source writes this
                // constant as every sample, so each file has one steady level.
                const double amplitude = std::pow(10.0, levels.at(it->first) / 20.0);
                inputs << u"-f"_s << u"lavfi"_s << u"-i"_s
                       << u"aevalsrc=%1:s=8000:d=%2"_s.arg(amplitude, 0, 'f', 5).arg(it->second);
                const QString path = m_home->path(u"templates/%1.%2"_s.arg(it.key(), ext));
                // Pairs the n-th input with the output that follows, since one run carries several
                // inputs and outputs.
                outputs << u"-map"_s << u"%1:a"_s.arg(n++);
                if (f == 0)
                    outputs << u"-c:a"_s << u"flac"_s << u"-frame_size"_s << u"32768"_s;
                else
                    outputs << u"-c:a"_s << u"libmp3lame"_s << u"-b:a"_s << u"8k"_s;
                outputs << path;
                // The extension joins the key here in the same form templateFor builds.
                m_templates.insert(it.key() + u'.' + ext, path);
                // At most ten files per process: 23 FLAC combinations make runs of 10, 10 and 3.
                if (n == 10)
                    start();
            }
            start();
        }
        QString error;
        // Every run is waited on. If several fail, the error holds the stderr of the last one.
        for (const auto &p : runs) {
            if (!p->waitForFinished(180000) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                error = u"ffmpeg could not make the templates: "_s + QString::fromLocal8Bit(p->readAllStandardError());
        }
        return error;
    }

    // Empty when no template was made for the combination; writeFiles reports that as an error.
    QString templateFor(int level, int seconds, const QString &ext) const
    {
        return m_templates.value(u"%1-%2.%3"_s.arg(level).arg(seconds).arg(ext));
    }

    // A fixed seed makes the same plan on every run. There are 120 artists with two records each,
    // or three when the index is divisible by four (30 artists), giving 270. Adding 8
    // compilations, 8 MP3 editions, a box, a damaged record and 5 best-ofs gives 293, which falls
    // inside the range initTestCase checks.
    void planRecords()
    {
        QRandomGenerator rng(79);
        int nextAlbum = 600000;
        int nextRelease = 500000;
        // Makes count tracks named from a running word counter shared by the caller, which is why
        // word is passed by pointer. One time in six it adds a sixty-second interlude that
        // checkPick's 90-second floor keeps out of any hour.
        const auto tracksOf = [&](int count, int base, bool greek, int *word) {
            QList<Track> tracks;
            for (int t = 0; t < count; ++t) {
                const QStringList &words = greek ? greekWords : songWords;
                const int w = (*word)++;
                // Two words per title. The second index shifts by one each time the counter wraps
                // the list. With ten words, w = 3 gives words 3 and 3, and w = 13 gives words 3
                // and 4, so titles differ across wraps.
                QString title = words.at(w % words.size()) + u' ' + words.at((w / words.size() + w) % words.size());
                if (greek)
                    title = u"Το "_s + title;
                // A record's tracks vary by one level around its base. Clamping keeps base 0 or
                // the top base within levels.
                const int level = std::clamp(base + int(rng.bounded(3)) - 1, 0, int(levels.size()) - 1);
                tracks.append({title, lengths.at(int(rng.bounded(int(lengths.size())))), level});
            }
            if (rng.bounded(6) == 0) // an interlude too short for the radio
                tracks.append({u"Interlude"_s, 60, base});
            return tracks;
        };
        QHash<int, QList<int>> byArtist;
        // Artists 112 to 119 are the eight Greek ones, named from greekArtists. The rest are named
        // from two word lists.
        for (int a = 0; a < 120; ++a) {
            const bool greek = a >= 112;
            const QString artist = greek ? greekArtists.at(a - 112)
                                         : firstWords.at(a % firstWords.size()) + u' '
                                               + secondWords.at(a / firstWords.size());
            // Greek artists share shelf 11 (rebetiko). The others cycle over the first eleven
            // genres, so artists a, a + 11 and a + 22 share a shelf.
            const int shelf = greek ? 11 : a % 11;
            // Decades from 1950 to 2010 by a % 7; the artist's first year in the album database is
            // three years earlier.
            const int decade = 1950 + 10 * (a % 7);
            m_firstYears.insert(artist, decade - 3);
            const QStringList members{u"%1 (member one)"_s.arg(artist), u"%1 (member two)"_s.arg(artist)};
            const int albums = 2 + (a % 4 == 0 ? 1 : 0);
            int word = a * 7;
            for (int n = 0; n < albums; ++n) {
                Record r;
                r.artist = artist;
                r.greek = greek;
                r.title = greek ? u"Τα τραγούδια της %1 %2"_s.arg(greekWords.at((a + n) % greekWords.size())).arg(n + 1)
                                : albumWords.at((a + n) % albumWords.size()) + u' '
                                      + albumNouns.at((a * 3 + n) % albumNouns.size());
                r.folder = artist + u" - "_s + r.title;
                r.genres = {shelf};
                r.shares = {1000};
                // Half of the non-Greek records also carry the next shelf, at 600 and 400 per
                // mille. A Greek artist's second record also carries folk at 700 and 300.
                if (!greek && rng.bounded(2) == 0) {
                    r.genres = {shelf, (shelf + 1) % 11};
                    r.shares = {600, 400};
                } else if (greek && n == 1) {
                    r.genres = {11, 3};
                    r.shares = {700, 300};
                }
                // Both members are credited on every record of the artist, which is why so many
                // persons show up on more than one album.
                r.persons = members;
                // Zero to two session players, named by shelf and a number from 0 to 3, so players
                // recur across artists of one shelf.
                const int sessions = int(rng.bounded(3));
                for (int s = 0; s < sessions; ++s)
                    r.persons.append(u"Session player %1-%2"_s.arg(shelf).arg(rng.bounded(4)));
                r.year = decade + int(rng.bounded(10));
                // Three to six tracks, possibly plus an interlude, around a base level from 0 to
                // 7.
                r.tracks = tracksOf(3 + int(rng.bounded(4)), int(rng.bounded(8)), greek, &word);
                r.album = nextAlbum++;
                r.release = nextRelease++;
                byArtist[a].append(int(m_records.size()));
                m_records.append(r);
            }
        }
        // The seed's first track is fixed at 240 seconds; throughThePlanner expects the planner's
        // target to be 240 within one second.
        m_seedIndex = byArtist.value(1).first();
        m_records[m_seedIndex].tracks[0].seconds = 240;
        m_greekIndex = byArtist.value(112).first();
        m_records[m_greekIndex].tracks[0].seconds = 240;

        // Compilations of eight shelves, crediting members of that shelf's artists.
        for (int c = 0; c < 8; ++c) {
            // Artist c, c + 11 and c + 22 are all on shelf c, so each compilation credits the
            // first member of three artists from its own shelf. Its artist is "Various Artists",
            // which gets no artist id or artist credit.
            Record r;
            r.artist = u"Various Artists"_s;
            r.title = u"%1 Collection Vol. %2"_s.arg(genreNames.at(c)).arg(c + 1);
            r.folder = u"Various Artists - "_s + r.title;
            r.genres = {c};
            r.shares = {1000};
            for (const int a : {c, c + 11, c + 22})
                r.persons.append(m_records.at(byArtist.value(a).first()).persons.first());
            r.year = 1960 + 10 * int(rng.bounded(6)) + int(rng.bounded(10));
            int word = 500 + c * 11;
            r.tracks = tracksOf(5, int(rng.bounded(8)), false, &word);
            r.album = nextAlbum++;
            r.release = nextRelease++;
            m_records.append(r);
        }

        // Records in two editions of one album: the FLAC one and an MP3 one (another release).
        for (int k = 0; k < 8; ++k) {
            // Artists 3, 13, …, 73. The copy keeps the album id, so both editions share one album
            // and its genres, but it gets a new release and therefore a new barcode.
            const Record &flac = m_records.at(byArtist.value(3 + 10 * k).first());
            Record mp3 = flac;
            mp3.folder = flac.folder + u" [MP3]"_s;
            mp3.mp3 = true;
            mp3.release = nextRelease++;
            m_records.append(mp3);
        }

        // A box set: one release of three media, its discs in three folders of one record.
        {
            // Copies artist 5's first record for its artist and genres under a new album and
            // release.
            Record r = m_records.at(byArtist.value(5).first());
            r.title = u"The Complete Sessions"_s;
            r.folder = r.artist + u" - The Complete Sessions"_s;
            r.album = nextAlbum++;
            r.release = nextRelease++;
            r.discs = 3;
            int word = 700;
            r.tracks = tracksOf(12, 3, false, &word);
            // Drops the interlude tracksOf may add, so the box has exactly twelve tracks: four per
            // disc.
            r.tracks.erase(r.tracks.begin() + 12, r.tracks.end());
            m_records.append(r);
        }

        // A damaged record, identified but in no family.
        {
            Record r = m_records.at(byArtist.value(7).first());
            r.title = u"Broken Takes"_s;
            r.folder = r.artist + u" - Broken Takes"_s;
            r.damaged = true;
            r.album = nextAlbum++;
            r.release = nextRelease++;
            int word = 900;
            r.tracks = tracksOf(4, 4, false, &word);
            // Keeps four tracks; a possible interlude is dropped.
            r.tracks.erase(r.tracks.begin() + 4, r.tracks.end());
            m_records.append(r);
        }

        // Best-ofs that repeat their artist's songs.
        for (int a = 10; a <= 50; a += 10) {
            const QList<int> own = byArtist.value(a);
            Record r = m_records.at(own.first());
            r.title = u"Greatest Hits"_s;
            r.folder = r.artist + u" - Greatest Hits"_s;
            r.tracks.clear();
            for (const int i : own)
                r.tracks.append(m_records.at(i).tracks.first());
            r.album = nextAlbum++;
            r.release = nextRelease++;
            m_records.append(r);
        }
        // Keyed by folder name. Every planned folder name is distinct, so each maps to one record.
        for (int i = 0; i < m_records.size(); ++i)
            m_byFolder.insert(m_records.at(i).folder, i);
    }

    // The track files: copies of the level templates, each tagged as its record with its barcode.
    QString writeFiles()
    {
        // The templates are made first. Every track file is a copy that is then tagged, so only
        // the templates need encoding.
        QElapsedTimer clock;
        clock.start();
        const QString error = makeTemplates();
        if (!error.isEmpty())
            return error;
        qInfo("templates made in %lld ms", qint64(clock.elapsed()));
        for (const Record &r : std::as_const(m_records)) {
            const QString folder = m_home->music() + u'/' + r.folder;
            QDir().mkpath(folder);
            for (int t = 0; t < r.tracks.size(); ++t) {
                const Track &track = r.tracks.at(t);
                const QString ext = r.mp3 ? u"mp3"_s : u"flac"_s;
                const QString from = templateFor(track.level, track.seconds, ext);
                if (from.isEmpty())
                    return u"no template for "_s + track.title;
                // A box splits its tracks evenly into discs: with twelve tracks and three discs, t
                // = 5 lands on disc 2 as number 2, in CD2/02 ….
                const int perDisc = r.discs > 0 ? int(r.tracks.size()) / r.discs : 0;
                const int disc = r.discs > 0 ? t / perDisc + 1 : 0;
                const int number = r.discs > 0 ? t % perDisc + 1 : t + 1;
                const QString path = folder + (disc > 0 ? u"/CD%1"_s.arg(disc) : QString())
                                     + u"/%1 %2.%3"_s.arg(number, 2, 10, QLatin1Char('0')).arg(track.title, ext);
                QDir().mkpath(QFileInfo(path).path());
                if (!QFile::copy(from, path))
                    return u"could not copy "_s + path;
                // TagLib is given the path in the file system's encoding, so Greek names open.
                TagLib::FileRef file(QFile::encodeName(path).constData());
                if (file.isNull())
                    return u"TagLib could not open "_s + path;
                TagLib::PropertyMap tags;
                // Stores each value as UTF-8 text, so Greek titles keep their letters.
                const auto put = [&tags](const char *key, const QString &text) {
                    tags.insert(key, TagLib::StringList(TagLib::String(text.toStdString(), TagLib::String::UTF8)));
                };
                put("ALBUM", r.title);
                put("ARTIST", r.artist);
                put("ALBUMARTIST", r.artist);
                put("TITLE", track.title);
                put("TRACKNUMBER", QString::number(number));
                put("DATE", QString::number(r.year));
                // The barcode is what lets identification find this record's release in the album
                // database.
                put("BARCODE", barcodeOf(r.release));
                if (disc > 0)
                    put("DISCNUMBER", u"%1/%2"_s.arg(disc).arg(r.discs));
                // Replaces the file's properties with exactly this set.
                file.file()->setProperties(tags);
                if (!file.save())
                    return u"TagLib could not save "_s + path;
            }
            // The last track is regenerated as twenty seconds of noise. Then, from a fifth of its
            // size up to its last 4 KiB, every 4096-byte block is zeroed: a 200000-byte file is
            // zeroed from 40000 to 195904.
            if (r.damaged) {
                // A file whose middle was lost: zeros where its frames were.
                const QString path = folder + u"/%1 %2.flac"_s.arg(r.tracks.size(), 2, 10, QLatin1Char('0')).arg(r.tracks.constLast().title);
                QFile::remove(path);
                if (!run(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                       u"anoisesrc=a=0.3:r=8000:d=20"_s, u"-c:a"_s, u"flac"_s, path}))
                    return u"ffmpeg could not make the damaged file"_s;
                QFile f(path);
                if (!f.open(QIODevice::ReadWrite) || f.size() < 100000)
                    return u"the damaged file is too small"_s;
                const qint64 size = f.size();
                for (qint64 at = size / 5; at < size - 4096; at += 4096) {
                    f.seek(at);
                    f.write(QByteArray(4096, '\0'));
                }
            }
        }
        // Untouched for a day (the damaged record for two weeks), so nothing looks half-copied.
        if (!run(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d '1 day ago' {} +"_s, m_home->music()}))
            return u"touch failed"_s;
        for (const Record &r : std::as_const(m_records)) {
            if (r.damaged
                && !run(u"bash"_s, {u"-c"_s, u"find \"$0\" -exec touch -d '14 days ago' {} +"_s,
                                    m_home->music() + u'/' + r.folder}))
                return u"touch failed"_s;
        }
        // Empty means every file was written, tagged and dated.
        return {};
    }

    // The album database in use: the generator's file with every record's album and release (by its
    // barcode), genres with shares, credits, first dates, and for each artist an earlier album.
    QString writeAlbumDatabase()
    {
        // An empty path means the library has no album database to use, which stops the test at
        // its start.
        m_albumDb = libfix::useAlbumDatabaseIn(m_home->path(u"albumdata"_s));
        if (m_albumDb.isEmpty())
            return u"no album database in use"_s;
        // The generator writes its own base data first; the rows below are added to that file.
        quenlet::testing::AlbumDbOptions options;
        options.releases = 40;
        QString error;
        if (!quenlet::testing::writeAlbumDb(m_albumDb, options, &error))
            return error;
        QStringList rows;
        for (int g = 0; g < genreNames.size(); ++g)
            rows << u"insert into genre(id, name) values (%1, %2)"_s.arg(9001 + g).arg(quoted(genreNames.at(g)));
        QHash<QString, int> artistIds;
        // Assigns ids from 700000 in order of first use and writes the artist row then. Later
        // calls only return the id, so members credited on many records get one row.
        const auto artistId = [&](const QString &name) {
            if (!artistIds.contains(name)) {
                const int id = 700000 + int(artistIds.size());
                artistIds.insert(name, id);
                rows << u"insert into artist(id, gid, name, sort_name, type) values (%1, %2, %3, %3, 1)"_s.arg(id)
                            .arg(quenlet::testing::gidLiteral(gidOf(id)))
                            .arg(quoted(name));
            }
            return artistIds.value(name);
        };
        // Each artist's first album, long before the records in the library.
        int first = 800000;
        // Each "First" album uses id = release id from 800000, its gid offset by a million like
        // the others, and is dated 1 May of the first year.
        for (auto it = m_firstYears.constBegin(); it != m_firstYears.constEnd(); ++it, ++first) {
            artistId(it.key());
            rows << u"insert into album(id, gid, title, artist, type, first_year, stypes, first_date) values "
                    u"(%1, %2, 'First', %3, 1, %4, 0, '%4-05-01')"_s.arg(first)
                        .arg(quenlet::testing::gidLiteral(gidOf(first + 1000000)), quoted(it.key()))
                        .arg(it.value())
                 << u"insert into release(id, gid, album, artist, artist_id, title, date, ntracks, status, formats, art) "
                    u"values (%1, %2, %1, %3, %4, 'First', '%5', 1, 1, '', 0)"_s.arg(first)
                        .arg(quenlet::testing::gidLiteral(gidOf(first)), quoted(it.key()))
                        .arg(artistId(it.key()))
                        .arg(it.value());
        }
        QSet<int> albums, releases;
        for (const Record &r : std::as_const(m_records)) {
            // Several records share an album (the MP3 editions), so album rows and their genres
            // are written once per album id.
            if (!albums.contains(r.album)) {
                albums.insert(r.album);
                rows << u"insert into album(id, gid, title, artist, type, first_year, stypes, first_date) values "
                        u"(%1, %2, %3, %4, 1, %5, 0, '%5-03-01')"_s.arg(r.album)
                            .arg(quenlet::testing::gidLiteral(gidOf(r.album + 1000000)), quoted(r.title), quoted(r.artist))
                            .arg(r.year);
                for (int g = 0; g < r.genres.size(); ++g)
                    rows << u"insert into album_genre(album, genre, share) values (%1, %2, %3)"_s.arg(r.album)
                                .arg(9001 + r.genres.at(g))
                                .arg(r.shares.at(g));
            }
            // Each release id gets one release row, one tracklist and its credits.
            if (releases.contains(r.release))
                continue;
            releases.insert(r.release);
            // A box's release holds its discs as media.
            QList<Track> tracks;
            QStringList discs;
            for (const Record &o : std::as_const(m_records)) {
                if (o.release == r.release && tracks.isEmpty()) {
                    tracks = o.tracks;
                    for (int d = 0; d < std::max(1, o.discs); ++d)
                        discs << QString::number(o.tracks.size() / std::max(1, o.discs));
                }
            }
            QString secs;
            QStringList titles;
            int total = 0;
            for (const Track &t : std::as_const(tracks)) {
                // Each length is two bytes, low byte first, written in hex: 240 becomes f000 and
                // 300 becomes 2c01.
                secs += u"%1%2"_s.arg(t.seconds & 0xFF, 2, 16, QLatin1Char('0')).arg((t.seconds >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
                titles << quoted(t.title);
                total += t.seconds;
            }
            // A compilation's release has a null artist_id and no artist credit, only the members
            // it credits.
            const bool various = r.artist == u"Various Artists"_s;
            rows << u"insert into release(id, gid, album, artist, artist_id, title, date, barcode, ntracks, dur, status, "
                    u"formats, art) values (%1, %2, %3, %4, %5, %6, '%7', '%8', %9, %10, 1, '', 0)"_s.arg(r.release)
                        .arg(quenlet::testing::gidLiteral(gidOf(r.release)))
                        .arg(r.album)
                        .arg(quoted(r.artist))
                        .arg(various ? u"null"_s : QString::number(artistId(r.artist)))
                        .arg(quoted(r.title))
                        .arg(r.mp3 ? r.year + 20 : r.year)
                        .arg(barcodeOf(r.release))
                        .arg(tracks.size())
                        .arg(total)
                 << u"insert into tracklist(id, secs, discs, titles) values (%1, x'%2', '%3', %4)"_s.arg(r.release)
                        .arg(secs, discs.join(u','), titles.join(u" || char(31) || "_s));
            if (!various)
                rows << u"insert into credit(release, artist, role) values (%1, %2, 1)"_s.arg(r.release).arg(artistId(r.artist));
            for (const QString &p : r.persons)
                rows << u"insert into credit(release, artist, role) values (%1, %2, 1)"_s.arg(r.release).arg(artistId(p));
        }
        // One transaction: a statement each would wait on the disk for every row.
        rows.prepend(u"BEGIN"_s);
        rows.append(u"COMMIT"_s);
        // Runs all rows in the one BEGIN … COMMIT; the first error is returned.
        if (!quenlet::testing::runSql(m_albumDb, rows, &error))
            return error;
        return {};
    }

    // A scan, then an organising pass; empty when both ended in time.
    QString scanAndOrganise()
    {
        // The spy is attached before the scan starts, so a settle signal sent quickly is not lost.
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->incrementalScan();
        // A failed wait still passes when the signal arrived before waiting began, since the spy
        // already holds it.
        if (!settled.wait(240000) && settled.isEmpty())
            return u"the scan did not settle"_s;
        if (!QTest::qWaitFor([this] { return !m_lib->scanning(); }, 240000))
            return u"the scan did not end"_s;
        // The pass is over when scanning has stopped and its log's last line starts with "Done. ".
        m_lib->organiseLibrary();
        const bool done = QTest::qWaitFor(
            [this] {
                return !m_lib->scanning() && !m_lib->organiseLog().isEmpty()
                    && m_lib->organiseLog().constLast().startsWith(u"Done. "_s);
            },
            300000);
        // On a timeout the whole log is returned so the failure shows how far the pass got.
        return done ? QString() : u"the organising pass did not end: "_s + m_lib->organiseLog().join(u" | "_s);
    }

    // An unknown dir gives index 0, so callers check m_byDir first where that matters.
    const Record &recordOf(const QString &dir) const { return m_records.at(m_byDir.value(dir)); }

    // The era a pick must carry: the earlier of the library's year of the record (the road leaves
    // none today) and its artist's first year in the album database; a compilation has only its year.
    int eraOf(const QString &dir) const
    {
        const Record &r = recordOf(dir);
        const int first = m_firstYears.value(r.artist, 0);
        const int year = value(store::testDb(), u"SELECT coalesce(year,0) FROM albums WHERE dir=?"_s, {dir}).toInt();
        if (year <= 0)
            return first;
        return first > 0 ? std::min(first, year) : year;
    }

    // Reads the tracklist JSON the library stored for the dir and resolves it. An index outside
    // the list gives an empty map.
    QVariantMap entryOf(const QString &dir, int index)
    {
        const QString json = value(store::testDb(), u"SELECT tracklist FROM albums WHERE dir=?"_s, {dir}).toString();
        const QJsonArray tracks = quenlet::libint::resolveTracklistJson(dir, QJsonDocument::fromJson(json.toUtf8()).array());
        return index >= 0 && index < tracks.size() ? tracks.at(index).toObject().toVariantMap() : QVariantMap();
    }

    // The keys of every stored pulse. The connection lives in an inner scope so no handle to it is
    // left when it is removed; a failed query gives an empty set.
    QSet<QString> pulseKeys()
    {
        QSet<QString> keys;
        {
            QSqlDatabase pulse = fixture::openLibrary(pulseCachePath(), u"road-pulse"_s);
            QSqlQuery q(pulse);
            if (q.exec(u"SELECT key FROM pulse"_s)) {
                while (q.next())
                    keys.insert(q.value(0).toString());
            }
        }
        QSqlDatabase::removeDatabase(u"road-pulse"_s);
        return keys;
    }

    // What every pick must be, however it was made. The index is into the scanned track list.
    void checkPick(const QString &dir, int index, const QString &artist, const QString &title, int seconds,
                   QSet<QString> &songs, int seedSeconds)
    {
        QVERIFY2(m_byDir.contains(dir), qPrintable(dir));
        QVERIFY2(!m_damaged.contains(dir), qPrintable(dir));
        QVERIFY2(!m_mp3.contains(dir), qPrintable(dir)); // the family's default is the FLAC edition
        const Record &r = recordOf(dir);
        // For the box, the index runs over all twelve tracks across its discs.
        QVERIFY(index >= 0 && index < r.tracks.size());
        QCOMPARE(title, r.tracks.at(index).title);
        QCOMPARE(artist, r.artist);
        QVERIFY2(std::abs(seconds - r.tracks.at(index).seconds) <= 1, qPrintable(title));
        QVERIFY2(seconds >= 90 && seconds <= 3 * std::max(seedSeconds, 240), qPrintable(title));
        const QString key = song(artist, title);
        // The song key is checked before it is added, so a best-of repeat or a replay of the
        // seed's first track fails here.
        QVERIFY2(!songs.contains(key), qPrintable(key));
        songs.insert(key);
    }

private slots:
    // Without ffmpeg the whole class is skipped. The order matters: the album database and files
    // must exist before the library scans, and identify, versions and librarian are installed
    // before the organising pass.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
            QSKIP("ffmpeg is not installed");
        QElapsedTimer clock;
        clock.start();
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        planRecords();
        // The plan has 293 records; the range catches a change to the plan's shape.
        QVERIFY2(m_records.size() >= 290 && m_records.size() <= 310, qPrintable(QString::number(m_records.size())));
        for (const Record &r : std::as_const(m_records)) {
            if (r.damaged)
                m_damaged.insert(r.folder);
            if (r.mp3)
                m_mp3.insert(r.folder);
        }
        QCOMPARE(writeAlbumDatabase(), QString());
        qInfo("album database made in %lld ms", qint64(clock.elapsed()));
        QCOMPARE(writeFiles(), QString());
        qInfo("files and album database made in %lld ms", qint64(clock.restart()));

        // The music folder is set as the library's folder before the library is made.
        quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home->music()});
        m_lib = scanfix::libraryWithScan(m_home->music());
        quenlet::mb::installIdentify(*m_lib);
        quenlet::versions::install(*m_lib);
        quenlet::librarian::install(*m_lib);
        QCOMPARE(scanAndOrganise(), QString());
        qInfo("scan and organising pass in %lld ms", qint64(clock.restart()));

        // The library's dir keys of the records, and the sets keyed by them.
        QSqlDatabase db = store::testDb();
        QSqlQuery q(db);
        QVERIFY(q.exec(u"SELECT dir FROM albums"_s));
        while (q.next()) {
            const QString dir = q.value(0).toString();
            const QString folder = dir.mid(dir.lastIndexOf(u'/') + 1);
            QVERIFY2(m_byFolder.contains(folder), qPrintable(dir));
            m_byDir.insert(dir, m_byFolder.value(folder));
        }
        // Every planned folder has a dir and the sizes match, so each record is one library album.
        for (const Record &r : std::as_const(m_records))
            QVERIFY2(std::any_of(m_byDir.cbegin(), m_byDir.cend(), [&](int i) { return m_records.at(i).folder == r.folder; }),
                     qPrintable(r.folder));
        QCOMPARE(m_byDir.size(), m_records.size());
        // The folder-name sets are rebuilt as dir-key sets, the form the planner and picks use.
        QSet<QString> damaged, mp3;
        for (auto it = m_byDir.constBegin(); it != m_byDir.constEnd(); ++it) {
            if (m_damaged.contains(m_records.at(it.value()).folder))
                damaged.insert(it.key());
            if (m_mp3.contains(m_records.at(it.value()).folder))
                mp3.insert(it.key());
            if (it.value() == m_seedIndex)
                m_seed = it.key();
            if (it.value() == m_greekIndex)
                m_greekSeed = it.key();
        }
        m_damaged = damaged;
        m_mp3 = mp3;
        forgetProfile(sharedProfile());
    }
    // Torn down in reverse order of creation: the library, then the test database, then the home.
    void cleanupTestCase()
    {
        m_lib.reset();
        store::closeTestDb();
        m_home.reset();
    }

    // What the road left for the station: every record identified by its barcode, shelves from the
    // album database's genres with their shares, shared people, the editions in one family whose
    // default is the FLAC one, the damaged record marked and in no family; the Greek records read as
    // Greek.
    void theRoadLeftWhatTheHourNeeds()
    {
        QSqlDatabase db = store::testDb();
        for (auto it = m_byDir.constBegin(); it != m_byDir.constEnd(); ++it) {
            const Record &r = m_records.at(it.value());
            // Identification matched each record to its own release's gid, with status MB_OK.
            QCOMPARE(value(db, u"SELECT coalesce(mbid,'')||' '||coalesce(mb_status,'') FROM enrich_album WHERE dir=?"_s,
                           {it.key()})
                         .toString(),
                     gidOf(r.release) + u" MB_OK"_s);
            // Shelves: the album database's genres as the catalogue names them, the biggest on top.
            QStringList expected;
            // A single-genre record expects one row at 1000 marked top; a two-genre one expects
            // the larger share first.
            for (int g = 0; g < r.genres.size(); ++g)
                expected << quenlet::genres::normaliseTag(genreNames.at(r.genres.at(g)))
                                + u" %1"_s.arg(r.shares.at(g)) + (g == 0 ? u" top"_s : QString());
            QStringList got;
            QSqlQuery q(db);
            q.prepare(u"SELECT genre, share, top FROM album_genre WHERE dir=? ORDER BY share DESC"_s);
            q.addBindValue(it.key());
            QVERIFY(q.exec());
            while (q.next())
                got << q.value(0).toString() + u" %1"_s.arg(q.value(1).toInt())
                           + (q.value(2).toInt() == 1 ? u" top"_s : QString());
            // Guards against a genre name that normalises to nothing, which would make the two
            // lists match too easily.
            QVERIFY2(!expected.first().startsWith(u' '), qPrintable(genreNames.at(r.genres.first())));
            QCOMPARE(got, expected);
        }
        // Every artist's two members are credited on at least two records, so 240 persons are
        // shared; more than 100 is a loose floor.
        QVERIFY(value(db, u"SELECT COUNT(*) FROM (SELECT person FROM album_person GROUP BY person HAVING COUNT(*) > 1)"_s)
                    .toInt()
                > 100);

        StationPlanner planner(db, nullptr, nullptr, true);
        // The eight MP3 editions planned, and no others.
        QCOMPARE(m_mp3.size(), 8);
        for (const QString &mp3 : std::as_const(m_mp3)) {
            // Drops " [MP3]" from the dir key to get the FLAC edition's key, since a dir key ends
            // in its folder name.
            const QString flac = mp3.chopped(int(QStringLiteral(" [MP3]").size()));
            QVERIFY(m_byDir.contains(flac));
            const QString family = value(db, u"SELECT family FROM albums WHERE dir=?"_s, {flac}).toString();
            // The family is "rg:" followed by the album id, e.g. rg:600006, and both editions
            // carry it.
            QCOMPARE(family, u"rg:%1"_s.arg(recordOf(flac).album));
            QCOMPARE(value(db, u"SELECT family FROM albums WHERE dir=?"_s, {mp3}).toString(), family);
            QCOMPARE(planner.versionToPlay(mp3), flac);
            QCOMPARE(planner.versionToPlay(flac), flac);
            QCOMPARE(planner.identityOf(mp3), planner.identityOf(flac));
        }
        // The profile's set of albums with missing parts must be exactly the damaged record.
        QCOMPARE(planner.profile->notAllHere, m_damaged);
        for (const QString &dir : std::as_const(m_damaged))
            QVERIFY(value(db, u"SELECT family FROM albums WHERE dir=?"_s, {dir}).isNull());
        QCOMPARE(planner.languageOf(m_greekSeed), u"el"_s);
        QCOMPARE(planner.languageOf(m_seed), u"xx"_s);
    }

    // Warnings from the radio are collected for the whole run and the old handler is restored on
    // any exit. The station starts with two picks and is asked for four more whenever three or
    // fewer are queued.
    void throughTheStation()
    {
        radioWarnings.clear();
        previousHandler = qInstallMessageHandler(keepRadioWarnings);
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });

        RadioStation station;
        QSignalSpy picks(&station, &RadioStation::picks);
        QSignalSpy dry(&station, &RadioStation::dry);
        station.start(m_seed, QString(), 0, 8);
        QVERIFY(picks.wait(60000));
        QList<QVariantMap> queue;
        for (const QVariant &v : picks.takeFirst().first().toList())
            queue.append(v.toMap());
        QCOMPARE(queue.size(), 2);

        const Record &seed = recordOf(m_seed);
        // Starts with the seed's first track, so the station must never play it again.
        QSet<QString> songs{song(seed.artist, seed.tracks.first().title)};
        QSet<QString> measured;
        QSet<QString> artists;
        QStringList skipped;
        int heard = 0;
        int played = 0;
        while (heard < 3600) {
            if (queue.size() <= 3) {
                station.more(4);
                QVERIFY2(picks.wait(60000), "the station gave no more picks");
                for (const QVariant &v : picks.takeFirst().first().toList())
                    queue.append(v.toMap());
            }
            // A dry signal fails at once, with its reason.
            QVERIFY2(dry.isEmpty(), qPrintable(dry.isEmpty() ? QString() : dry.first().first().toString()));
            QVERIFY(!queue.isEmpty());
            const QVariantMap pick = queue.takeFirst();
            ++played;
            const QString dir = pick.value(u"dir"_s).toString();
            const int index = pick.value(u"trackIndex"_s).toInt();
            checkPick(dir, index, pick.value(u"artist"_s).toString(), pick.value(u"title"_s).toString(),
                      pick.value(u"seconds"_s).toInt(), songs, 240);
            // A failure inside checkPick must end the loop here.
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(pick.value(u"era"_s).toInt(), eraOf(dir));
            artists.insert(Library::fold(pick.value(u"artist"_s).toString()));
            // A pulse of -1 marks an unmeasured track. Each measured one must be stored in the
            // pulse cache by the end.
            if (pick.value(u"pulse"_s).toDouble() != -1)
                measured.insert(pulseKey(entryOf(dir, index)));
            qInfo().noquote() << u"%1. %2 — %3 (%4 s, pulse %5) %6"_s.arg(played)
                                     .arg(pick.value(u"artist"_s).toString(), pick.value(u"title"_s).toString())
                                     .arg(pick.value(u"seconds"_s).toInt())
                                     .arg(pick.value(u"pulse"_s).toDouble(), 0, 'f', 1)
                                     .arg(pick.value(u"why"_s).toString());
            // Every fifth pick counts as thirty seconds heard and a skip. With 240-second picks,
            // five picks add 4 × 240 + 30 = 990 seconds.
            if (played % 5 == 0) {
                station.heard(30);
                station.skipped(dir);
                skipped.append(dir);
                heard += 30;
            } else {
                const int seconds = pick.value(u"seconds"_s).toInt();
                station.heard(seconds);
                heard += seconds;
            }
        }
        QVERIFY(dry.isEmpty());
        QVERIFY(!measured.isEmpty());
        // At least one distinct artist for every two picks.
        QVERIFY2(artists.size() * 2 >= played, qPrintable(u"%1 artists in %2 picks"_s.arg(artists.size()).arg(played)));
        // The skips reached the planner: their artists now score lower.
        QSet<QString> skippedArtists;
        // The lambda runs on the worker's thread and the call waits for it, so the planner's state
        // is read where it is changed.
        QMetaObject::invokeMethod(
            station.stationWorker(), [&] { skippedArtists = station.stationWorker()->currentPlanner()->skippedArtists; },
            Qt::BlockingQueuedConnection);
        for (const QString &dir : std::as_const(skipped)) {
            const QString artist = Library::fold(recordOf(dir).artist);
            // Compilation artists are exempt from the skipped-artist check.
            QVERIFY2(isCompilationArtist(artist) || skippedArtists.contains(artist), qPrintable(artist));
        }
        station.stop();
        const QSet<QString> stored = pulseKeys();
        for (const QString &key : std::as_const(measured))
            QVERIFY2(stored.contains(key), qPrintable(key));
        // The handler may append from other threads, so the list is read under the mutex.
        const QMutexLocker lock(&warningsMutex);
        QVERIFY2(radioWarnings.isEmpty(), qPrintable(radioWarnings.join(u'\n')));
    }

    // The same hour on a planner, reading the relax level after each pick to learn the level it was
    // made at, and checking what that level allows.
    void throughThePlanner_data()
    {
        QTest::addColumn<bool>("greek");
        QTest::newRow("rock record") << false;
        QTest::newRow("Greek record") << true;
    }
    // Same hour and skips as the station's, but on a planner with the album database's matcher.
    // The guard destroys the planner first, then closes and removes the pulse connections it
    // opened.
    void throughThePlanner()
    {
        QFETCH(bool, greek);
        const QString seedDir = greek ? m_greekSeed : m_seed;
        QSqlDatabase db = store::testDb();
        quenlet::mb::Matcher matcher(m_albumDb);
        QVERIFY(matcher.isOpen());
        auto planner = std::make_unique<StationPlanner>(db, &matcher, nullptr, true);
        const auto closePulse = qScopeGuard([&planner] {
            planner.reset();
            for (const QString &name : QSqlDatabase::connectionNames().filter(u"quenlet-radio-pulse-"_s)) {
                QSqlDatabase::database(name, false).close();
                QSqlDatabase::removeDatabase(name);
            }
        });

        const Record &seed = recordOf(seedDir);
        // The seed's dir and identity count as used from the start, and its artist as the most
        // recent.
        QSet<QString> songs{song(seed.artist, seed.tracks.first().title)};
        QSet<QString> used{seedDir};
        QSet<QString> usedIdentities{planner->identityOf(seedDir)};
        QStringList recent{Library::fold(seed.artist)};
        QHash<int, int> atLevel;
        int heard = 0;
        int played = 0;
        // Four picks from the seed. The planner's target length must come out as the seed's
        // 240-second first track.
        QList<StationPick> batch = readSeed(*planner, seedDir, QString(), 4, 0);
        QVERIFY2(planner->problem.isEmpty(), qPrintable(planner->problem));
        QVERIFY(std::abs(planner->targetSeconds - 240) <= 1);
        while (heard < 3600) {
            if (batch.isEmpty())
                batch = planner->next(1);
            QVERIFY2(!batch.isEmpty(), "the planner ran dry");
            const StationPick pick = batch.takeFirst();
            ++played;
            // Level is relax plus one: relax 2 gives level 3.
            const int level = planner->relax == 0 ? 1 : planner->relax + 1;
            ++atLevel[level];
            checkPick(pick.dir, pick.trackIndex, pick.artist, pick.title, pick.seconds, songs, 240);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(pick.era, eraOf(pick.dir));
            const QString what = u"pick %1 (%2) at level %3"_s.arg(played).arg(pick.dir).arg(level);
            const QString identity = planner->identityOf(pick.dir);
            // Replaying a record, or another edition of one, needs level 3 or more.
            if (used.contains(pick.dir) || usedIdentities.contains(identity))
                QVERIFY2(level >= 3, qPrintable(what));
            const QString artist = Library::fold(pick.artist);
            // Distance from the end of the recent artists. With recent A, B, C, artist C is 1 and
            // needs level 4; A is 3 and needs level 2; an artist not yet heard is 1000 and has no
            // limit.
            const qsizetype at = recent.lastIndexOf(artist);
            const qsizetype fromEnd = at < 0 ? 1000 : recent.size() - at;
            if (fromEnd <= 2)
                QVERIFY2(level >= 4, qPrintable(what));
            else if (fromEnd <= 3)
                QVERIFY2(level >= 2, qPrintable(what));
            else if (fromEnd <= 5)
                QVERIFY2(level >= 1, qPrintable(what));
            // Crossing between Greek and non-Greek records needs level 5.
            if (recordOf(pick.dir).greek != seed.greek)
                QVERIFY2(level >= 5, qPrintable(what));
            qInfo().noquote() << u"%1. level %2, pulse %3: %4 — %5 (%6) %7"_s.arg(played)
                                     .arg(level)
                                     .arg(pick.pulse, 0, 'f', 1)
                                     .arg(pick.artist, pick.title, pick.albumTitle, pick.why);
            // A steering home (for the home flags) clears the flags and brings back the seed's people.
            if (planner->returnHome == 3) {
                QVERIFY(planner->homeFlags.isEmpty());
                QCOMPARE(planner->currentPersons, planner->seed.persons);
            }
            // Recorded after the checks, so a pick is measured against the picks before it.
            used.insert(pick.dir);
            usedIdentities.insert(identity);
            recent.append(artist);
            if (played % 5 == 0) {
                planner->listened(30);
                planner->skip(pick.dir);
                heard += 30;
            } else {
                planner->listened(pick.seconds);
                heard += pick.seconds;
            }
        }
        // How many picks were made at each level, for the log only.
        qInfo().noquote() << "picks by level:" << atLevel;
    }
};

// Runs without a GUI, with an event loop for the spies and waits.
QTEST_GUILESS_MAIN(TestStationRoad)
#include "tst_stationroad.moc"
