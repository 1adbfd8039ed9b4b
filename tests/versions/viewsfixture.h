/*
 * Builds the library and album-database rows that the versions views' tests start from, through
 * the connection `store::testDb()` returns. A list of `Release` values goes through `releaseRows`,
 * which turns it into SQL insert statements for a hand-made album database and numbers formats and
 * labels in order of first use across the whole list. `tracklist` and `lengths` make the JSON
 * track lists the albums carry. A `Folder` describes one album row plus an optional enrich row,
 * and `add` writes both. `clearLibrary` empties the library tables between cases.
 */
#pragma once

// Records of one family in a real library file, and a hand-made album database, for the versions
// views' tests: each version row written the way the families and parts steps leave it.

#include "tests/albumdb/identify/identfixture.h"
#include "tests/library/storefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace views {

using namespace Qt::Literals::StringLiterals;

// Pads the id to twelve digits, so 7 gives "00000000-0000-4000-8000-000000000007".
inline QString gidOf(int id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Doubles each single quote and wraps the text in quotes, so O'Neil becomes 'O''Neil'.
inline QString quoted(const QString &text)
{
    return u"'"_s + QString(text).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// One release of the album database; formats get ids from 901 in order of first use.
struct Release
{
    Release(int releaseId, int albumId)
        : id(releaseId)
        , album(albumId)
    {
    }
    int id = 0;
    int album = 0;
    QString title = u"Album X"_s;
    QString date = u"2001-03-04"_s;
    QString barcode;
    int tracks = 8;
    QStringList formats;
    QStringList catnos;
    QList<QPair<QString, QString>> labels; // label name, catalogue number
    QString country = u"GB"_s;
    int status = 1;
    QString disamb;
};

// Format and label numbers are shared across the whole list, so two releases using the same format
// name point at one row.
inline QStringList releaseRows(const QList<Release> &releases)
{
    QStringList rows;
    QStringList formatNames;
    QStringList labelNames;
    for (const Release &r : releases) {
        QStringList ids;
        for (const QString &f : r.formats) {
            if (!formatNames.contains(f)) {
                formatNames.append(f);
                // A new format's id is 900 plus the list size after appending, so the first new
                // name gets 901, matching the 901 + indexOf lookup just below.
                rows.append(u"insert into format(id, name) values (%1, %2)"_s.arg(900 + formatNames.size()).arg(quoted(f)));
            }
            // For formats {"CD"} then {"Vinyl", "CD"}, CD is 901 and Vinyl 902, so the second
            // release stores '902,901'.
            ids.append(QString::number(901 + formatNames.indexOf(f)));
        }
        // The multi-string arg call fills %6 to %9; %10 and %11 come through the earlier calls
        // intact because arg replaces the lowest-numbered markers first. A null barcode becomes
        // SQL null, while an empty but non-null one is stored as ''.
        rows.append(u"insert into release(id, gid, album, artist, title, ntracks, date, formats, barcode, country, "
                    "status, disamb) values (%1, %2, %3, 'Band', %4, %5, %6, '%7', %8, %9, %10, %11)"_s.arg(r.id)
                        .arg(quenlet::testing::gidLiteral(gidOf(r.id)))
                        .arg(r.album)
                        .arg(quoted(r.title))
                        .arg(r.tracks)
                        .arg(quoted(r.date), ids.join(u','), r.barcode.isNull() ? u"null"_s : quoted(r.barcode),
                             quoted(r.country))
                        .arg(r.status)
                        .arg(quoted(r.disamb)));
        for (const QString &c : r.catnos)
            rows.append(u"insert into catno(release, catno) values (%1, %2)"_s.arg(r.id).arg(quoted(c)));
        for (const auto &l : r.labels) {
            if (!labelNames.contains(l.first)) {
                labelNames.append(l.first);
                // Label ids start at 1 in order of first use, so a label's id is its index in
                // labelNames plus 1.
                rows.append(u"insert into label(id, name) values (%1, %2)"_s.arg(labelNames.size()).arg(quoted(l.first)));
            }
            rows.append(u"insert into rel_label(release, label, catno) values (%1, %2, %3)"_s.arg(r.id)
                            .arg(labelNames.indexOf(l.first) + 1)
                            .arg(quoted(l.second)));
        }
    }
    return rows;
}

// A tracklist of the given lengths ("m:ss"; 0 leaves the time out); `first` joins the first entry.
inline QString tracklist(const QList<int> &lengths, const QJsonObject &first = {})
{
    QJsonArray a;
    for (int i = 0; i < lengths.size(); ++i) {
        QJsonObject t{{u"title"_s, u"Track %1"_s.arg(i + 1)}};
        // Seconds become "m:ss", so 200 gives "3:20" and 65 gives "1:05"; a length of 0 or less
        // leaves the time key out.
        if (lengths.at(i) > 0)
            t.insert(u"time"_s, u"%1:%2"_s.arg(lengths.at(i) / 60).arg(lengths.at(i) % 60, 2, 10, QLatin1Char('0')));
        // Keys from `first` are added to entry 0 after the title and time, so they can override
        // either.
        if (i == 0)
            for (auto it = first.begin(); it != first.end(); ++it)
                t.insert(it.key(), it.value());
        a.append(t);
    }
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// Each track is 11 seconds longer than the one before, so 8 tracks from 200 give 200, 211, …, 277
// and no two tracks share a length.
inline QList<int> lengths(int tracks, int base = 200)
{
    QList<int> out;
    for (int i = 0; i < tracks; ++i)
        out.append(base + 11 * i);
    return out;
}

// One version folder of a family.
struct Folder
{
    explicit Folder(const QString &folder)
        : dir(folder)
    {
    }
    QString dir;
    QString family = u"rg:10"_s;
    bool face = false;
    int familyN = 0;
    QString badge = u"FLAC"_s;
    QString tracklist = views::tracklist(lengths(8));
    QString soundprint;
    QString mbid;
    QString status = u"MB_OK"_s;
    QString workId = u"rg:10"_s;
    // With -2 the part columns, and part_from, are written as null.
    int partFirst = -2; // -2: no placement written
    int partLast = 0;
    int partOf = 0;
    QString boxAlbum;
    qint64 firstSeen = 1;
    QString title = u"Album X"_s;
};

inline QString add(const Folder &f)
{
    QSqlDatabase db = store::testDb();
    // The track count is taken from the JSON array, so it always matches the tracklist written
    // with it.
    const int tracks = int(QJsonDocument::fromJson(f.tracklist.toUtf8()).array().size());
    QString error = fixture::run(
        db,
        u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,first_seen,"
        "search,artist_search,family,face,family_n,sound_fp,sound_fp_at) VALUES(?,5,?,'Band','g','',?,'#000','#fff',?,"
        "?,?,'','',?,?,?,?,?)"_s,
        {f.dir, f.title, f.badge, tracks, f.tracklist, f.firstSeen, f.family.isEmpty() ? QVariant() : f.family,
         f.face ? 1 : 0, f.familyN, f.soundprint.isEmpty() ? QVariant() : f.soundprint,
         f.soundprint.isEmpty() ? QVariant() : QVariant(5)});
    // An empty status writes the album row only, with no enrich row; an insert error is returned
    // at once.
    if (!error.isEmpty() || f.status.isEmpty())
        return error;
    // The same string fills derived_from and, when a placement is written, part_from.
    const QString derived = f.mbid + u"|stamp1"_s;
    return fixture::run(db,
                        u"INSERT INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from,part_first,"
                        "part_last,part_of,part_from,box_album) VALUES(?,?,?,?,'Band',?,?,?,?,?,?)"_s,
                        {f.dir, f.mbid, f.status, f.workId.isEmpty() ? QVariant() : f.workId, derived,
                         f.partFirst == -2 ? QVariant() : f.partFirst, f.partFirst == -2 ? QVariant() : f.partLast,
                         f.partFirst == -2 ? QVariant() : f.partOf, f.partFirst == -2 ? QVariant() : derived,
                         f.boxAlbum.isEmpty() ? QVariant() : f.boxAlbum});
}

// Stops at the first failing delete and returns its message; an empty string means all four tables
// were emptied.
inline QString clearLibrary()
{
    QSqlDatabase db = store::testDb();
    for (const char *table : {"albums", "enrich_album", "listener_version", "family_dirty"}) {
        const QString error = fixture::run(db, u"DELETE FROM %1"_s.arg(QString::fromLatin1(table)));
        if (!error.isEmpty())
            return error;
    }
    return {};
}

} // namespace views
