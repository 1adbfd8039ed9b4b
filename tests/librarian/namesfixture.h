/*
 * Builds name and edition data for these tests. AlbumDb writes a generated album database, then
 * opens its own connection so tests can add releases through add. record stores a library album
 * with chosen track titles and lengths, identified as one of those releases. trackTitles and
 * overrideRows read back what the librarian changed. The connection is opened in the constructor
 * and closed and removed in the destructor, so an AlbumDb must outlive every add call made on it.
 */
#pragma once

// Shared by the names, spellings, which-album and edition-choice tests: the generator's album
// database with releases added row by row (track titles, lengths, discs, formats, labels), and
// library records with chosen track titles and lengths, identified as one of those releases.

#include "tests/librarian/librarianfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace namesfix {

// Releases added by the tests take ids from here on, above everything the generator made.
inline constexpr int firstId = 900000;

class AlbumDb
{
public:
    // generated is the number of releases the generator writes. m_ok turns false if writing or
    // opening fails, which callers check through isValid.
    explicit AlbumDb(const QString &path, int generated = 60) : m_path(path)
    {
        quenlet::testing::AlbumDbOptions options;
        options.releases = generated;
        QString error;
        m_ok = quenlet::testing::writeAlbumDb(path, options, &error);
        if (!m_ok)
            qWarning("album database: %s", qPrintable(error));
        // Named after the object's address, so two live instances get separate connections.
        m_name = QStringLiteral("namesdb-%1").arg(quintptr(this));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_ok = m_ok && db.open();
    }
    ~AlbumDb()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isValid() const { return m_ok; }
    QString path() const { return m_path; }

    // Binds values positionally, in list order. A failed prepare or exec logs the SQL with the
    // driver's error and returns false.
    bool exec(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.prepare(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (!q.exec()) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    }

    struct Release
    {
        int id = 0;
        int album = 0; // 0: the release's own id
        QString artist;
        QString title;
        QStringList titles;
        QList<int> secs;
        QString discs;   // "" one disc, "5,5" two
        QString formats; // names, joined by ","
        QString date = QStringLiteral("2001-02-03");
        QString country = QStringLiteral("GB");
        QString label;
        QString catno;
        QString discId;
    };

    bool add(const Release &r)
    {
        // INSERT OR IGNORE lets several releases share one album row; the first release's title
        // and artist stay on it.
        const int album = r.album > 0 ? r.album : r.id;
        bool ok = exec(QStringLiteral("INSERT OR IGNORE INTO album(id,gid,title,artist,type,first_year) "
                                      "VALUES(?,?,?,?,1,2001)"),
                       {album, quenlet::mb::blobFromUuid(libfix::mbid(5000000 + album)), r.title, r.artist});
        QStringList formatIds;
        // Each format name is inserted once, then its id is looked up; the ids, joined by commas,
        // go into release.formats.
        for (const QString &f : r.formats.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            ok = ok && exec(QStringLiteral("INSERT INTO format(name) SELECT ? WHERE NOT EXISTS "
                                           "(SELECT 1 FROM format WHERE name=?)"),
                            {f, f});
            formatIds << QString::number(formatId(f));
        }
        // The track count is the longer of the two lists, so a release may give only titles or
        // only lengths.
        const int tracks = int(std::max(r.titles.size(), r.secs.size()));
        int total = 0;
        for (int s : r.secs)
            total += s;
        ok = ok && exec(QStringLiteral("INSERT INTO release(id,gid,album,artist,title,date,country,ntracks,dur,status,"
                                       "formats,art) VALUES(?,?,?,?,?,?,?,?,?,1,?,1)"),
                        {r.id, quenlet::mb::blobFromUuid(libfix::mbid(r.id)), album, r.artist, r.title, r.date,
                         r.country, tracks, total, formatIds.join(QLatin1Char(','))});
        // Each length takes two bytes, low byte first: 300 s is 0x012C, stored as 0x2C then 0x01.
        QByteArray secs;
        for (int s : r.secs) {
            secs.append(char(s & 0xff));
            secs.append(char((s >> 8) & 0xff));
        }
        // With no discs given, one disc of every track is stored, e.g. "3". Titles are joined with
        // U+001F; an empty title list stores NULL.
        ok = ok && exec(QStringLiteral("INSERT INTO tracklist(id,secs,discs,titles) VALUES(?,?,?,?)"),
                        {r.id, secs, r.discs.isEmpty() ? QString::number(tracks) : r.discs,
                         r.titles.isEmpty() ? QVariant() : QVariant(r.titles.join(QChar(0x1F)))});
        if (!r.label.isEmpty()) {
            // A label gets its own row per release, its gid made from 7000000 plus the release id;
            // rel_label then takes max(id), the label just inserted.
            ok = ok && exec(QStringLiteral("INSERT INTO label(gid,name) VALUES(?,?)"),
                            {quenlet::mb::blobFromUuid(libfix::mbid(7000000 + r.id)), r.label});
            ok = ok && exec(QStringLiteral("INSERT INTO rel_label(release,label,catno) SELECT ?, max(id), ? FROM label"),
                            {r.id, r.catno});
        }
        if (!r.discId.isEmpty())
            ok = ok && exec(QStringLiteral("INSERT INTO discid(release,discid) VALUES(?,?)"), {r.id, r.discId});
        return ok;
    }

private:
    // Answers 0 when the name is not found or the query fails.
    int formatId(const QString &name)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(QStringLiteral("SELECT id FROM format WHERE name=?"));
        q.addBindValue(name);
        return q.exec() && q.next() ? q.value(0).toInt() : 0;
    }

    QString m_path;
    QString m_name;
    bool m_ok = false;
};

inline QString clock(int secs)
{
    // Minutes and zero-padded seconds: 125 gives "2:05".
    return QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0'));
}

// A record with these track titles and lengths (0: no time), identified for sure as `release`
// with the verdict text; answers its album id. names_at is left due.
inline qint64 record(const QString &dir, const QString &artist, const QString &title, const QStringList &titles,
                     const QList<int> &secs, int release, const QString &verdict = QStringLiteral("disc id"))
{
    QVariantList tracks;
    for (int i = 0; i < titles.size(); ++i) {
        // secs.value(i) answers 0 past the end of the list, so tracks beyond a shorter secs list
        // carry no time.
        QVariantMap t = store::track(titles.at(i), dir + QStringLiteral("/%1.flac").arg(i + 1));
        if (secs.value(i) > 0)
            t.insert(QStringLiteral("time"), clock(secs.value(i)));
        else
            t.remove(QStringLiteral("time"));
        tracks << t;
    }
    const qint64 id = store::addAlbum({dir, title, artist, tracks});
    QSqlDatabase db = store::testDb();
    fixture::run(db, QStringLiteral("UPDATE albums SET artist_search=? WHERE id=?"), {artistKey(artist), id});
    // A release of 0 writes no enrich_album row, leaving the record unidentified.
    if (release > 0) {
        const QString error =
            fixture::run(db,
                         QStringLiteral("INSERT INTO enrich_album(dir,mbid,mb_status,confidence,fetched_at,mb_why) "
                                        "VALUES(?,?,'MB_OK',1.0,1,?)"),
                         {dir, libfix::mbid(release), verdict});
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
    }
    return id;
}

inline QStringList trackTitles(const QString &dir)
{
    // The tracklist column is read as a JSON array of objects; text that does not parse gives an
    // empty list.
    const QString json =
        fixture::value(store::testDb(), QStringLiteral("SELECT tracklist FROM albums WHERE dir=?"), {dir}).toString();
    QStringList titles;
    for (const QJsonValue &v : QJsonDocument::fromJson(json.toUtf8()).array())
        titles << v.toObject().value(QStringLiteral("title")).toString();
    return titles;
}

// "index|title|source|was" per overrides row, by position.
inline QStringList overrideRows(const QString &dir)
{
    // A NULL source shows as "NULL" and a NULL title or was as empty, so a missing source can be
    // told apart from an empty one.
    return fixture::column(store::testDb(),
                           QStringLiteral("SELECT track_index||'|'||coalesce(title,'')||'|'||coalesce(source,'NULL')||'|'"
                                          "||coalesce(was,'') FROM overrides WHERE dir=? ORDER BY track_index"),
                           {dir});
}

} // namespace namesfix
