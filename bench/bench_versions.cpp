// The versions answer of a record over a generated library of 50,000 records (families of one to six
// like the families benchmark's), with three measured families of 2, 5 and 10 versions that are real
// folders: FFmpeg-made FLAC files (their bit depth is read as the window's answer reads it) and, in
// the larger two, a Blu-ray folder whose sounds the full mode reads. Each family's answer is asked in
// quick and in full mode; prints the median and the 99th percentile of each.
// Usage: bench_versions [albums] [rounds]

#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/schema/schema.h"
#include "tests/albumdb/identify/identfixture.h"
#include "tests/library/schemafixture.h"
#include "tests/scan/recordfixtures.h"
#include "versions/versionviews.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// gidOf(7) gives "00000000-0000-4000-8000-000000000007"; the album database's release gids and the
// measured rows' mbids both come from it, so they match.
QString gidOf(int id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Track i lasts 180 + 7i + shift seconds: track 1 with shift 0 is "3:07". Versions with shift 1
// differ by a second per track, and first's keys are merged into track 1 only.
QString tracklist(int tracks, int shift, const QJsonObject &first = {})
{
    QJsonArray a;
    for (int i = 1; i <= tracks; ++i) {
        const int secs = 180 + i * 7 + shift;
        QJsonObject t{{u"title"_s, u"Song %1"_s.arg(i)},
                      {u"time"_s, u"%1:%2"_s.arg(secs / 60).arg(secs % 60, 2, 10, QChar(u'0'))}};
        if (i == 1)
            for (auto it = first.begin(); it != first.end(); ++it)
                t.insert(it.key(), it.value());
        a.append(t);
    }
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// Writes a tenth of a second of 44.1 kHz stereo silence in the given sample format, waiting at
// most a minute for ffmpeg.
bool writeFlac(const QString &path, const QString &sampleFormat)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess p;
    p.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"anullsrc=r=44100:cl=stereo"_s, u"-t"_s, u"0.1"_s, u"-sample_fmt"_s, sampleFormat,
                          u"-c:a"_s, u"flac"_s, path});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// A default Row has a FLAC badge and an empty print, which insert stores as NULL.
struct Row
{
    QString dir;
    QString badge = u"FLAC"_s;
    QString tracklist;
    QString family;
    bool face = false;
    int familyN = 0;
    QString mbid;
    QString print;
    qint64 firstSeen = 0;
};

bool insert(QSqlQuery &album, QSqlQuery &enrich, const Row &r)
{
    album.addBindValue(r.dir);
    album.addBindValue(r.badge);
    album.addBindValue(r.tracklist);
    album.addBindValue(r.family);
    album.addBindValue(r.face ? 1 : 0);
    album.addBindValue(r.familyN);
    album.addBindValue(r.firstSeen);
    // An empty print binds typed nulls, leaving sound_fp and sound_fp_at NULL; otherwise the print
    // and 5.
    album.addBindValue(r.print.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(r.print));
    album.addBindValue(r.print.isEmpty() ? QVariant(QMetaType::fromType<int>()) : QVariant(5));
    if (!album.exec())
        return false;
    enrich.addBindValue(r.dir);
    enrich.addBindValue(r.mbid);
    enrich.addBindValue(r.family);
    // derived_from is the mbid followed by "|stamp".
    enrich.addBindValue(QString(r.mbid + u"|stamp"_s));
    return enrich.exec();
}

// Takes v by value so the caller's order is untouched; the index is p * (n - 1) rounded. With 200
// rounds, 0.99 gives index 197 and 0.5 gives index 100.
qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Fewer than 100 albums or 10 rounds, or a non-number that atoi reads as 0, are raised to
    // those minimums.
    const int albums = argc > 1 ? std::max(100, atoi(argv[1])) : 50000;
    const int rounds = argc > 2 ? std::max(10, atoi(argv[2])) : 200;
    QLoggingCategory::setFilterRules(u"*.info=false\n*.warning=false"_s);
    QTextStream out(stdout);

    QTemporaryDir home;
    // The library path is asked for only after these are set, so the database lives in the
    // temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));

    // The album database: one release per measured version, each of its family's album.
    QStringList rows{u"insert into format(id, name) values (901, 'CD')"_s};
    const int measured[] = {2, 5, 10};
    for (int f = 0; f < 3; ++f)
        for (int m = 0; m < measured[f]; ++m) {
            // Release ids are 100 * (family + 1) + version, so the family of 5 uses 200 to 204,
            // and its album column is 2.
            const int id = 100 * (f + 1) + m;
            rows.append(u"insert into release(id, gid, album, artist, title, ntracks, date, formats, barcode, "
                        "country, status) values (%1, %2, %3, 'Band', 'Album %3', 10, '2001', '901', null, 'GB', 1)"_s
                            .arg(id)
                            .arg(quenlet::testing::gidLiteral(gidOf(id)))
                            .arg(f + 1));
        }
    const QString albumDb = home.filePath(u"albumdb.sqlite"_s);
    QString error;
    if (!quenlet::testing::makeRowsDatabase(albumDb, rows, &error)) {
        out << "could not make the album database: " << error << "\n";
        return 1;
    }

    QSqlDatabase db = fixture::openLibrary(libraryDbPath(), u"bench"_s);
    if (!fixture::climb(db, quenlet::schema::currentVersion, &error)) {
        out << "climb failed: " << error << "\n";
        return 1;
    }
    QSqlQuery q(db);
    q.exec(u"BEGIN"_s);
    QSqlQuery album(db);
    album.prepare(u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,"
                  "family,face,family_n,first_seen,search,artist_search,sound_fp,sound_fp_at) VALUES(?,5,'Album',"
                  "'Band','Jazz','',?,'#101010','#c0c0c0',10,?,?,?,?,?,'','',?,?)"_s);
    QSqlQuery enrich(db);
    enrich.prepare(u"INSERT INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from) VALUES(?,?,'MB_OK',"
                   "?,'Band',?)"_s);
    // The pattern repeats every ten families and makes 25 records; the last family is cut to fit,
    // so exactly albums rows are made.
    static const int sizes[] = {1, 2, 1, 3, 2, 6, 4, 1, 2, 3};
    int made = 0;
    for (int f = 0; made < albums; ++f) {
        const int size = std::min(sizes[f % 10], albums - made);
        for (int m = 0; m < size; ++m, ++made) {
            Row r;
            // f / 4 puts four families under each artist folder.
            r.dir = u"@1/Artist %1/Album %2/v%3"_s.arg(f / 4).arg(f).arg(m);
            r.tracklist = tracklist(10, m % 2);
            r.family = size > 1 ? u"rg:%1"_s.arg(1000 + f) : QString();
            // Singletons get no family and no face; in a larger family only version 0 is the face.
            r.face = m == 0 && size > 1;
            r.familyN = size;
            r.mbid = u"rel-%1-%2"_s.arg(f).arg(m);
            // Every fifth record gets its family's print, so some versions share a print with
            // another in the same family.
            r.print = made % 5 == 0 ? u"print-%1"_s.arg(f) : QString();
            r.firstSeen = made;
            if (!insert(album, enrich, r)) {
                out << "could not make the library\n";
                return 1;
            }
        }
    }

    // The measured families: real folders.
    const QString music = home.filePath(u"music"_s);
    QStringList asked;
    for (int f = 0; f < 3; ++f) {
        const QString family = u"rg:%1"_s.arg(f + 1);
        for (int m = 0; m < measured[f]; ++m) {
            Row r;
            r.dir = music + u"/family%1/version%2"_s.arg(measured[f]).arg(m);
            r.family = family;
            r.face = m == 0;
            r.familyN = measured[f];
            r.mbid = gidOf(100 * (f + 1) + m);
            r.firstSeen = m;
            // Version 1 of each measured family carries a print of its own.
            r.print = m == 1 ? u"s:copy%1"_s.arg(f) : QString();
            // Only the last version of the families of 5 and 10 is a Blu-ray folder; the family of
            // 2 is all FLAC.
            if (m == measured[f] - 1 && measured[f] >= 5) {
                r.badge = u"Blu-ray"_s;
                r.tracklist = tracklist(10, 0, {{u"ways"_s, 3}, {u"bdDisc"_s, u"."_s}, {u"record"_s, 0}});
                if (!recordtest::writeBluray(r.dir, {{u"00800"_s, u"00001"_s,
                                                      {bdtest::ClipAudio{0x80, 3, 1}, bdtest::ClipAudio{0x80, 6, 1},
                                                       bdtest::ClipAudio{0x80, 6, 4}}}})) {
                    out << "could not write the Blu-ray folder\n";
                    return 1;
                }
            } else {
                // Versions 2, 5 and 8 get the 96kHz badge with s32 files; the rest are 44.1kHz
                // with s16.
                r.badge = m % 3 == 2 ? u"96kHz"_s : u"44.1kHz"_s;
                r.tracklist = tracklist(10, m % 2);
                if (!writeFlac(r.dir + u"/01.flac"_s, m % 3 == 2 ? u"s32"_s : u"s16"_s)) {
                    out << "ffmpeg could not make the files\n";
                    return 1;
                }
            }
            if (!insert(album, enrich, r)) {
                out << "could not make the library\n";
                return 1;
            }
        }
        // Each family is asked for by version 0, its face.
        asked.append(music + u"/family%1/version0"_s.arg(measured[f]));
    }
    // Empties family_dirty before the commit so the measured answers start with nothing there.
    q.exec(u"DELETE FROM family_dirty"_s);
    q.exec(u"COMMIT"_s);
    out << made << " records, and families of 2, 5 and 10 versions in real folders\n";

    quenlet::mb::Matcher matcher(albumDb);
    if (!matcher.isOpen()) {
        out << "the album database did not open\n";
        return 1;
    }
    bool allMet = true;
    for (int f = 0; f < 3; ++f) {
        for (bool full : {false, true}) {
            std::vector<qint64> us;
            int rowsSeen = 0;
            for (int i = 0; i < rounds; ++i) {
                // In full mode this also runs at round 0, so each family's full series starts
                // without cached disc ways.
                if (full && i % 50 == 0)
                    quenlet::family::clearDiscWays(); // some answers read the disc again
                QElapsedTimer t;
                t.start();
                bool more = false;
                const QVariantMap answer = quenlet::family::versionsCompute(asked.at(f), db, &matcher, full, &more);
                us.push_back(t.nsecsElapsed() / 1000);
                // Reset each round, so the printed count is the last round's.
                rowsSeen = 0;
                for (const QVariant &g : answer.value(u"groups"_s).toList())
                    rowsSeen += int(g.toMap().value(u"rows"_s).toList().size());
            }
            // Times were kept in microseconds and are printed in milliseconds.
            const double median = percentile(us, 0.5) / 1000.0;
            const double p99 = percentile(us, 0.99) / 1000.0;
            out << "family of " << measured[f] << (full ? ", full " : ", quick") << ": " << rowsSeen
                << " rows; median " << median << " ms, 99th percentile " << p99 << " ms\n";
            // Only the quick mode's 99th percentile decides the goal; full mode is printed but not
            // judged.
            if (!full && p99 >= 300.0)
                allMet = false;
        }
    }
    out << "goal: the quick answer under 300 ms: " << (allMet ? "met" : "MISSED") << "\n";
    // The queries finish and the handle is emptied before removeDatabase, so no query or copy
    // still holds the connection.
    q.finish();
    album.finish();
    enrich.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"bench"_s);
    return 0;
}
