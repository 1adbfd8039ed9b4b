#pragma once

// Shared by the works steps' tests: a small album database of composers and their works (a symphony
// with its four movements, a cello suite, a song, a Cyrillic-named composer with Latin variants),
// releases whose track lists carry composition blobs, and library records tied to them or left
// unplaced.

#include "tests/librarian/librarianfixture.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace worksfix {

// Composers.
inline constexpr int beethoven = 9010;
inline constexpr int bach = 9011;
inline constexpr int tchaikovsky = 9012;
inline constexpr int mozart = 9013;
// The symphony (Op. 67) and its movements.
inline constexpr qint64 symphony = 500;
inline constexpr qint64 allegro = 501, andante = 502, scherzo = 503, finale = 504;
inline constexpr qint64 victory = 520;
// Bach: a cello suite with two movements, and a song (no parent, no catalogue number, type 3).
inline constexpr qint64 suite = 610, prelude = 611, allemande = 612;
inline constexpr qint64 song = 600;
// A cycle of 12 parts the first movement also belongs to (for the grouping of shared parents).
inline constexpr qint64 cycle = 450;

// Track lengths as stored in tracklist.secs (little-endian 16 bits each).
inline QByteArray secsBlob(const QList<int> &secs)
{
    QByteArray out;
    for (int s : secs) {
        out.append(char(s & 0xff));
        out.append(char((s >> 8) & 0xff));
    }
    return out;
}

// The compositions of a track list: one (skip, id) pair of varints per track with a composition.
inline QByteArray compositionsBlob(const QList<qint64> &perTrack)
{
    QByteArray out;
    auto varint = [&out](quint64 v) {
        do {
            const quint8 low = v & 0x7f;
            v >>= 7;
            out.append(char(v ? (low | 0x80) : low));
        } while (v);
    };
    int next = 0;
    for (int i = 0; i < perTrack.size(); ++i) {
        if (perTrack.at(i) <= 0)
            continue;
        varint(quint64(i - next));
        varint(quint64(perTrack.at(i)));
        next = i + 1;
    }
    return out;
}

// An existing album database file written row by row (the generator's, say).
class SqlFile
{
public:
    explicit SqlFile(const QString &path)
        : m_name(QStringLiteral("works-sqlfile-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_ok = db.open();
    }
    ~SqlFile()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isValid() const { return m_ok; }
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
    bool artist(int id, const QString &name, int born, const QStringList &moreNames = {})
    {
        bool ok = exec(QStringLiteral("INSERT INTO artist(id,gid,name,sort_name,type,life_begin) VALUES(?,?,?,?,1,?)"),
                       {id, quenlet::mb::blobFromUuid(libfix::mbid(1000 + id)), name, name,
                        QStringLiteral("%1-05-01").arg(born)});
        for (const QString &n : QStringList{name} + moreNames)
            ok = ok && exec(QStringLiteral("INSERT INTO artist_name(artist,name) VALUES(?,?)"), {id, n});
        return ok;
    }

private:
    QString m_name;
    bool m_ok = false;
};

// Fills the composers and works.
template<typename Db>
bool addWorks(Db &db)
{
    bool ok = db.artist(beethoven, QStringLiteral("Ludwig van Beethoven"), 1770)
              && db.artist(bach, QStringLiteral("Johann Sebastian Bach"), 1685, {QStringLiteral("J. S. Bach")})
              && db.artist(tchaikovsky, QString::fromUtf8("Пётр Ильич Чайковский"), 1840,
                           {QStringLiteral("Pyotr Ilyich Tchaikovsky"), QStringLiteral("Piotr Tchaikovsky"),
                            QStringLiteral("PIOTR TCHAIKOVSKY"), QString::fromUtf8("Пётр Чайковский"),
                            QStringLiteral("Tchaikovsky & Friends")})
              && db.artist(mozart, QStringLiteral("Wolfgang Amadeus Mozart"), 1756);
    const QString s5 = QStringLiteral("Symphony No. 5 in C minor, Op. 67");
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type,catno) VALUES(?,?,16,'Op. 67')"), {symphony, s5});
    const QStringList movements{QStringLiteral("I. Allegro con brio"), QStringLiteral("II. Andante con moto"),
                                QStringLiteral("III. Scherzo. Allegro"), QStringLiteral("IV. Allegro")};
    for (int m = 0; m < movements.size(); ++m) {
        ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type) VALUES(?,?,NULL)"),
                           {allegro + m, QString(s5 + QStringLiteral(": ") + movements.at(m))});
        ok = ok && db.exec(QStringLiteral("INSERT INTO composition_parent(composition,parent,ordinal) VALUES(?,?,?)"),
                           {allegro + m, symphony, m + 1});
    }
    // A classical work (it has a catalogue number) whose title has no classical word.
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type,catno) VALUES(?,'Wellington''s Victory',1,"
                                      "'Op. 91')"),
                       {victory});
    // Beethoven's other works: enough for the composer index (15 or more), too few for his surname.
    for (int i = 0; i < 15; ++i)
        ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type) VALUES(?,?,3)"),
                           {700 + i, QStringLiteral("Bagatelle in the key of %1").arg(i + 1)});
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition_artist(composition,artist,role) SELECT id,?,1 FROM "
                                      "composition WHERE id BETWEEN 500 AND 504 OR id BETWEEN 700 AND 714 OR id=520"),
                       {beethoven});
    // Bach: the suite, the song and 300 more works, so that his surname alone finds him.
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type,catno) VALUES(?,'Cello Suite No. 1 in G "
                                      "major, BWV 1007',24,'BWV 1007')"),
                       {suite});
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type) VALUES(?,'Cello Suite No. 1 in G major, "
                                      "BWV 1007: I. Prelude',NULL),(?,'Cello Suite No. 1 in G major, BWV 1007: II. "
                                      "Allemande',NULL)"),
                       {prelude, allemande});
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition_parent(composition,parent,ordinal) VALUES(?,?,1),(?,?,2)"),
                       {prelude, suite, allemande, suite});
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type) VALUES(?,'Bist du bei mir',3)"), {song});
    ok = ok && db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) INSERT "
                                      "INTO composition(id,title,type) SELECT 100000+i,'Chorale setting '||i,3 FROM n"));
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition_artist(composition,artist,role) SELECT id,?,1 FROM "
                                      "composition WHERE id IN (600,610,611,612) OR id > 100000"),
                       {bach});
    // The cycle the first movement also belongs to.
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition(id,title,type) VALUES(?,'Twelve Favourite Movements',1)"),
                       {cycle});
    ok = ok && db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<11) INSERT "
                                      "INTO composition(id,title,type) SELECT 800+i,'Favourite '||i,1 FROM n"));
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition_parent(composition,parent,ordinal) SELECT id,?,id-799 FROM "
                                      "composition WHERE id BETWEEN 801 AND 811"),
                       {cycle});
    ok = ok && db.exec(QStringLiteral("INSERT INTO composition_parent(composition,parent,ordinal) VALUES(?,?,12)"),
                       {allegro, cycle});
    return ok;
}

// Release `id` (MBID libfix::mbid(id)) with its track list: titles, lengths, disc sizes and the
// composition of each track (0: none).
inline bool addRelease(libfix::MiniAlbumDb &db, int id, const QStringList &titles, const QList<int> &secs,
                       const QList<qint64> &compositions, const QList<int> &discs = {}, const QList<int> &artists = {})
{
    QStringList discText;
    for (int d : discs.isEmpty() ? QList<int>{int(titles.size())} : discs)
        discText << QString::number(d);
    return db.release(id, QStringLiteral("Various"), QStringLiteral("Release %1").arg(id), artists, int(titles.size()))
           && db.exec(QStringLiteral("INSERT INTO tracklist(id,secs,discs,titles,compositions) VALUES(?,?,?,?,?)"),
                      {id, secsBlob(secs), discText.join(u','), titles.join(QChar(0x1f)), compositionsBlob(compositions)});
}

// A track as the scan stores it, with its length in seconds.
inline QVariantMap track(const QString &title, const QString &path, int secs, const QVariantMap &more = {})
{
    QVariantMap t = store::track(title, path);
    t.insert(QStringLiteral("time"), QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0')));
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        t.insert(it.key(), it.value());
    return t;
}

// A record tied for sure to release `release`, its disc parts handled (part_from = derived_from).
inline qint64 identifiedRecord(const QString &dir, const QString &artist, int release, const QVariantList &tracks,
                               int partFirst = -1, int partLast = -1)
{
    const qint64 id = store::addAlbum({dir, dir.section(QLatin1Char('/'), -1), artist, tracks, QStringLiteral("Classical")});
    QSqlDatabase db = store::testDb();
    const QString derived = libfix::mbid(release) + QStringLiteral("|1");
    const QString error = fixture::run(
        db,
        QStringLiteral("INSERT INTO enrich_album(dir,mbid,mb_status,confidence,derived_from,part_from,part_first,"
                       "part_last,fetched_at) VALUES(?,?,'MB_OK',1.0,?,?,?,?,1)"),
        {dir, libfix::mbid(release), derived, derived, partFirst < 0 ? QVariant() : QVariant(partFirst),
         partLast < 0 ? QVariant() : QVariant(partLast)});
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    fixture::run(db, QStringLiteral("UPDATE albums SET artist_search=? WHERE id=?"), {artistKey(artist), id});
    return id;
}

// A record the album database could not place.
inline qint64 unplacedRecord(const QString &dir, const QVariantList &tracks, const QString &genre = QStringLiteral("Other"),
                             const QString &artist = QStringLiteral("Some Orchestra"),
                             const QString &status = QStringLiteral("MB_NOMATCH"))
{
    const qint64 id = store::addAlbum({dir, dir.section(QLatin1Char('/'), -1), artist, tracks, genre});
    QSqlDatabase db = store::testDb();
    const QString error = fixture::run(
        db, QStringLiteral("INSERT INTO enrich_album(dir,mb_status,confidence,fetched_at) VALUES(?,?,0,1)"), {dir, status});
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    fixture::run(db, QStringLiteral("UPDATE albums SET artist_search=? WHERE id=?"), {artistKey(artist), id});
    return id;
}

} // namespace worksfix
