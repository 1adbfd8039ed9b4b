#pragma once

// Album databases of a few hand-made releases for the parts and shared-editions tests: each release
// has its media as lists of track lengths, optional format names per medium, and an album id; and a
// library record identified as one of them the way the work ids step leaves it.

#include "tests/albumdb/identify/identfixture.h"
#include "tests/library/storefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace parts {

using namespace Qt::Literals::StringLiterals;

inline QString gidOf(int id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Eight lengths starting at `base` seconds, each track 7 s longer than the one before.
inline QList<int> disc(int base, int tracks = 8)
{
    QList<int> out;
    for (int i = 0; i < tracks; ++i)
        out.append(base + 7 * i);
    return out;
}

inline QList<int> shifted(QList<int> lengths, int at, int by)
{
    lengths[at] += by;
    return lengths;
}

struct Release
{
    int id = 0;
    int album = 0;
    QList<QList<int>> media;
    QStringList formats; // one name per medium, or empty
    QString title = u"Album X"_s;
    QString barcode;
    QStringList titles; // all track titles; generated when empty
};

inline QString hexOf(const QList<int> &lengths)
{
    QString hex;
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

inline QString quoted(const QString &text)
{
    return u"'"_s + QString(text).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// The rows of the releases; format names get ids from 901 in order of first use (above the
// generator's own).
inline QStringList releaseRows(const QList<Release> &releases)
{
    QStringList rows;
    QStringList formatNames;
    for (const Release &r : releases) {
        QList<int> all;
        QStringList counts;
        for (const QList<int> &m : r.media) {
            all += m;
            counts.append(QString::number(m.size()));
        }
        QStringList formatIds;
        for (const QString &f : r.formats) {
            if (!formatNames.contains(f)) {
                formatNames.append(f);
                rows.append(u"insert into format(id, name) values (%1, %2)"_s.arg(900 + formatNames.size()).arg(quoted(f)));
            }
            formatIds.append(QString::number(901 + formatNames.indexOf(f)));
        }
        QStringList titles = r.titles;
        for (int i = int(titles.size()); i < all.size(); ++i)
            titles.append(u"Song number %1 of release %2"_s.arg(QChar(u'a' + i % 26)).arg(r.id));
        rows.append(u"insert into release(id, gid, album, artist, title, ntracks, date, formats, barcode) values "
                    u"(%1, %2, %3, 'Band', %4, %5, '2001', '%6', %7)"_s.arg(r.id)
                        .arg(quenlet::testing::gidLiteral(gidOf(r.id)))
                        .arg(r.album)
                        .arg(quoted(r.title))
                        .arg(all.size())
                        .arg(formatIds.join(u','))
                        .arg(r.barcode.isEmpty() ? u"null"_s : quoted(r.barcode)));
        if (!r.media.isEmpty()) {
            QStringList quotedTitles;
            for (const QString &t : titles)
                quotedTitles.append(quoted(t));
            rows.append(u"insert into tracklist(id, titles, secs, discs) values (%1, %2, %3, '%4')"_s.arg(r.id)
                            .arg(quotedTitles.join(u" || char(31) || "_s), hexOf(all), counts.join(u',')));
        }
    }
    return rows;
}

// A tracklist of the lengths, titles "Track i" unless given.
inline QString tracklistOf(const QList<int> &lengths, const QStringList &titles = {})
{
    QJsonArray a;
    for (int i = 0; i < lengths.size(); ++i) {
        const int s = lengths.at(i);
        a.append(QJsonObject{{u"title"_s, i < titles.size() ? titles.at(i) : u"Track %1"_s.arg(i + 1)},
                             {u"time"_s, u"%1:%2"_s.arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'))}});
    }
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// A record identified as release `release` with the work id of its album, as the work ids step leaves
// it (derived_from = mbid|stamp, no placement yet).
inline QString addRecord(const QString &dir, const QList<int> &lengths, int release, int album,
                         const QString &title = u"Album X"_s, const QStringList &titles = {})
{
    QSqlDatabase db = store::testDb();
    const QString tracklist = tracklistOf(lengths, titles);
    QString error = fixture::run(
        db,
        u"INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,first_seen,"
        "search,artist_search) VALUES(?,5,?,'Band','g','','FLAC','#000','#fff',?,?,1,'','')"_s,
        {dir, title, int(lengths.size()), tracklist});
    if (!error.isEmpty())
        return error;
    const QString mbid = gidOf(release);
    return fixture::run(db,
                        u"INSERT INTO enrich_album(dir,mbid,mb_status,work_id,mb_artist,derived_from) "
                        "VALUES(?,?,'MB_OK',?,'Band',?)"_s,
                        {dir, mbid, u"rg:%1"_s.arg(album), QString(mbid + u"|stamp1"_s)});
}

// "first last of soft why box" of the record's placement, "-" for NULL.
inline QString placement(const QString &dir)
{
    return fixture::value(store::testDb(),
                          u"SELECT coalesce(part_first,'-')||' '||coalesce(part_last,'-')||' '||coalesce(part_of,'-')"
                          "||' '||coalesce(part_soft,'-')||' '||coalesce(part_why,'-')||' '||coalesce(box_album,'-')"
                          " FROM enrich_album WHERE dir=?"_s,
                          {dir})
        .toString();
}

} // namespace parts
