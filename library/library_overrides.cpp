// The listener's corrections of a record's names: stored as overrides rows, applied to the
// record's row at once with its search columns and full-text rows, each in one write transaction.

#include "library/library.h"

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/schema/genretags.h"
#include "library/libraryflags.h"
#include "text/libtext.h"
#include "library/locations/locationkeys.h"
#include "library/namefold.h"
#include "text/placeholders.h"
#include "library/schema/schema_genres.h"
#include "library/storeutil.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QVariant>

using quenlet::store::mainDb;
using quenlet::store::nonNull;
using quenlet::store::nowSecs;

namespace {

// These are the texts handed back to the editor; an empty return from the setters below means the
// change was saved.
QString notOpenText()
{
    return Library::tr("The library database is not open.");
}

QString notReadText()
{
    return Library::tr("The library database could not be read just now. Nothing was changed.");
}

QString goneText()
{
    return Library::tr("That album is no longer in the library.");
}

QString notSavedText()
{
    return Library::tr("Could not save the correction.");
}

// Runs every statement of one correction and remembers whether all of them succeeded, and the
// driver's text of the last one that did not.
class Writes
{
public:
    // Keeps its own copy of the connection handle, so every statement runs on the connection that
    // holds the transaction.
    explicit Writes(const QSqlDatabase &db)
        : m_db(db)
    {
    }

    // Still runs after an earlier failure. m_ok stays false once it is set, and m_error keeps the
    // driver text of the latest failure.
    void run(const QString &statement, const QVariantList &binds)
    {
        QSqlQuery q(m_db);
        // Unlogged here: a failed correction logs once, with the writer's name, when it ends.
        if (!quenlet::db::run(q, statement, binds, {})) {
            m_ok = false;
            m_error = quenlet::store::errorText(q);
        }
    }

    // Merges in the result of a write that was done outside run, such as the genre rows, with a
    // fixed reason text.
    void fold(bool ok, const QString &what)
    {
        if (!ok) {
            m_ok = false;
            m_error = what;
        }
    }

    bool ok() const { return m_ok; }
    const QString &error() const { return m_error; }

private:
    QSqlDatabase m_db;
    bool m_ok = true;
    QString m_error;
};

// Ends a correction: commits when every statement succeeded, else logs and rolls back.
QString finish(const QSqlDatabase &db, quenlet::DbTransaction &tx, bool began, const Writes &writes, const char *name,
               Library *library)
{
    // Success returns an empty string, and shelvesChanged is emitted only after a commit that went
    // through. A failed commit returns the not-saved text without a log line.
    if (began && writes.ok()) {
        if (tx.commit()) {
            emit library->shelvesChanged();
            return QString();
        }
        return notSavedText();
    }
    // When the transaction never began, Writes ran nothing, so the reason is taken from the
    // connection's last error instead.
    QString why = began ? writes.error() : db.lastError().text().trimmed();
    if (why.isEmpty())
        why = QStringLiteral("the write transaction could not begin");
    qWarning().noquote() << QString::fromLatin1(name) + QStringLiteral(" failed:") << why;
    // The rollback happens after the log, on every path that does not commit, including a
    // transaction that never began.
    tx.rollback();
    return notSavedText();
}

// The record's id and its tracklist array; an empty text when both were read.
QString readRecord(const QSqlDatabase &db, const QString &dir, qint64 *id, QJsonArray *tracks)
{
    // A failed query and a missing row are told apart: the first gives notReadText, the second
    // goneText.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id,tracklist FROM albums WHERE dir=?"));
    q.addBindValue(dir);
    if (!q.exec())
        return notReadText();
    if (!q.next())
        return goneText();
    *id = q.value(0).toLongLong();
    // A tracklist that is not a JSON array (empty, NULL or malformed) becomes an empty array, and
    // every track index then counts as gone.
    const QJsonDocument doc = QJsonDocument::fromJson(q.value(1).toString().toUtf8());
    *tracks = doc.isArray() ? doc.array() : QJsonArray();
    return QString();
}

// readRecord for an edit of one track: also refuses a track the tracklist no longer holds.
QString readRecordTrack(const QSqlDatabase &db, const QString &dir, int index, qint64 *id, QJsonArray *tracks)
{
    if (const QString refused = readRecord(db, dir, id, tracks); !refused.isEmpty())
        return refused;
    // Only the upper bound is checked here; the setters refuse a negative index before they read.
    if (index >= tracks->size())
        return Library::tr("That track is no longer in the album.");
    return QString();
}

} // namespace

// Builds the folded search text of a record from its title, its artist and the folder names on its
// path.
QString Library::albumSearchText(const QString &dir, const QString &title, const QString &artist) const
{
    // A location key is turned back into a path before it is compared with the library folders.
    const QString path = quenlet::libint::isKey(dir) ? quenlet::libint::pathForKey(dir) : dir;
    QString text = title + QLatin1Char(' ') + artist;
    QString relative;
    for (QString folder : folders()) {
        // The trailing slash keeps a folder from matching a sibling that only shares its prefix;
        // "/music" alone would match "/musical/x".
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // The first listed folder that holds the path wins, and only the part below it counts.
        if (path.startsWith(folder, Qt::CaseSensitive)) {
            relative = path.mid(folder.size());
            break;
        }
    }
    QStringList pieces;
    if (!relative.isEmpty()) {
        pieces = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Example: "/mnt/d/Jazz/Miles/Kind of Blue", outside every library folder, keeps only
        // Jazz, Miles and Kind of Blue.
        if (pieces.size() > 3)
            pieces = pieces.mid(pieces.size() - 3);
    }
    // Example: folder "/m", path "/m/Jazz/Miles Davis/Kind of Blue", title "Kind of Blue" and
    // artist "Miles Davis" give "Kind of Blue Miles Davis Jazz Miles Davis Kind of Blue" before
    // folding, less any piece that isFolderWord accepts.
    for (const QString &piece : pieces) {
        if (!quenlet::names::isFolderWord(piece))
            text += QLatin1Char(' ') + piece;
    }
    return fold(text);
}

// Saves the listener's title, artist and genre for a record in one transaction. The writes are an
// overrides row with track_index -1, the record's own columns and its full-text row. It returns an
// empty string on success or a text to show.
QString Library::setAlbumTags(const QString &dir, const QString &title, const QString &artist, const QString &genre)
{
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return notOpenText();
    if (const QString refused = writeRefusal(); !refused.isEmpty())
        return refused;
    qint64 id = 0;
    QString shownGenre;
    {
        QSqlQuery q(db);
        // coalesce turns a NULL genre into '', so the comparison with the typed genre works on
        // text.
        q.prepare(QStringLiteral("SELECT id, coalesce(genre,'') FROM albums WHERE dir=?"));
        q.addBindValue(dir);
        if (!q.exec())
            return notReadText();
        if (!q.next())
            return goneText();
        id = q.value(0).toLongLong();
        shownGenre = q.value(1).toString();
    }
    const QString cleanTitle = title.trimmed();
    const QString cleanArtist = artist.trimmed();
    const QString typedGenre = genre.trimmed();
    // The editor offers the record's label ("Jazz · Soul") as its genre text: handed back as it is,
    // it asks for no change, and the record keeps every genre row the label stands for.
    const bool genreKept = !typedGenre.isEmpty() && typedGenre == shownGenre.trimmed();
    // Example: an empty typed genre normalises to empty, so the genre rows get the unspecifiedText
    // label.
    const QString normalised = quenlet::genres::normaliseTag(typedGenre);
    const QString label = normalised.isEmpty() ? unspecifiedText() : normalised;
    const QString search = albumSearchText(dir, cleanTitle, cleanArtist);

    quenlet::DbTransaction tx(db, "setAlbumTags");
    const bool began = tx.begin();
    Writes writes(db);
    // With the genre kept, the upsert leaves the override's genre column out, so any genre already
    // stored there stays as it was.
    if (began && genreKept) {
        writes.run(QStringLiteral("INSERT INTO overrides(dir,track_index,title,artist,updated_at) "
                                  "VALUES(?,-1,?,?,?) ON CONFLICT(dir,track_index) DO UPDATE SET "
                                  "title=excluded.title,artist=excluded.artist,"
                                  "updated_at=excluded.updated_at,source=NULL,was=NULL"),
                   {dir, nonNull(cleanTitle), nonNull(cleanArtist), nowSecs()});
    } else if (began) {
        // This upsert replaces title, artist and genre and clears source and was in one statement.
        writes.run(QStringLiteral("INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at) "
                                  "VALUES(?,-1,?,?,?,?) ON CONFLICT(dir,track_index) DO UPDATE SET "
                                  "title=excluded.title,artist=excluded.artist,genre=excluded.genre,"
                                  "updated_at=excluded.updated_at,source=NULL,was=NULL"),
                   {dir, nonNull(cleanTitle), nonNull(cleanArtist), nonNull(normalised), nowSecs()});
        bool genresOk = true;
        // writeTagGenres reports through genresOk and not through Writes, so its result is folded
        // in by hand.
        quenlet::schema::writeTagGenres(db, dir, label, typedGenre, &genresOk);
        writes.fold(genresOk, QStringLiteral("the record's genre rows could not be written"));
    }
    if (began) {
        // artist_search follows the new artist only when no shelf_artist is set; a record shelved
        // under another artist keeps its search key.
        writes.run(QStringLiteral("UPDATE albums SET title=?,artist=?,search=?,artist_search=CASE WHEN "
                                  "coalesce(shelf_artist,'')<>'' THEN artist_search ELSE ? END WHERE id=?"),
                   {nonNull(cleanTitle), nonNull(cleanArtist), nonNull(search), nonNull(artistKey(cleanArtist)), id});
        // The full-text row is replaced only when the FTS tables exist. It is deleted and inserted
        // again, with the album's id as its rowid.
        if (m_ftsMade.load() && quenlet::ftsReady()) {
            writes.run(QStringLiteral("DELETE FROM albums_fts WHERE rowid=?"), {id});
            writes.run(QStringLiteral("INSERT INTO albums_fts(rowid,search) VALUES(?,?)"), {id, search});
        }
    }
    return finish(db, tx, began, writes, "setAlbumTags", this);
}

// Sets one track's title in the overrides table and in the record's stored tracklist, and rebuilds
// the track search text and its full-text row in the same transaction.
QString Library::setTrackTitle(const QString &dir, int index, const QString &title)
{
    if (index < 0)
        return tr("Invalid track.");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return notOpenText();
    if (const QString refused = writeRefusal(); !refused.isEmpty())
        return refused;
    qint64 id = 0;
    QJsonArray tracks;
    if (const QString refused = readRecordTrack(db, dir, index, &id, &tracks); !refused.isEmpty())
        return refused;
    const QString cleanTitle = title.trimmed();
    QJsonObject entry = tracks[index].toObject();
    // An empty title is stored as an empty string and not removed, unlike the performer in
    // setTrackArtist.
    entry.insert(QStringLiteral("title"), cleanTitle);
    tracks[index] = entry;
    // The search text is rebuilt from the whole tracklist, since track_search covers every track
    // of the record.
    const QString trackSearch = trackSearchText(tracks.toVariantList());
    const QString json = QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact));

    quenlet::DbTransaction tx(db, "setTrackTitle");
    const bool began = tx.begin();
    Writes writes(db);
    if (began) {
        // The upsert is keyed on (dir, track_index), so a second edit of the same track replaces
        // the first.
        writes.run(QStringLiteral("INSERT INTO overrides(dir,track_index,title,updated_at) VALUES(?,?,?,?) ON "
                                  "CONFLICT(dir,track_index) DO UPDATE SET title=excluded.title,"
                                  "updated_at=excluded.updated_at,source=NULL,was=NULL"),
                   {dir, index, nonNull(cleanTitle), nowSecs()});
        writes.run(QStringLiteral("UPDATE albums SET tracklist=?,track_search=? WHERE id=?"), {json, trackSearch, id});
        if (m_ftsMade.load() && quenlet::ftsReady()) {
            writes.run(QStringLiteral("DELETE FROM tracks_fts WHERE rowid=?"), {id});
            writes.run(QStringLiteral("INSERT INTO tracks_fts(rowid,track) VALUES(?,?)"), {id, trackSearch});
        }
    }
    return finish(db, tx, began, writes, "setTrackTitle", this);
}

// Sets or clears one track's performer in the overrides table and in the tracklist; no search
// column or full-text row is rewritten here.
QString Library::setTrackArtist(const QString &dir, int index, const QString &artist)
{
    if (index < 0)
        return tr("Invalid track.");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return notOpenText();
    if (const QString refused = writeRefusal(); !refused.isEmpty())
        return refused;
    qint64 id = 0;
    QJsonArray tracks;
    if (const QString refused = readRecordTrack(db, dir, index, &id, &tracks); !refused.isEmpty())
        return refused;
    const QString cleanArtist = artist.trimmed();
    QJsonObject entry = tracks[index].toObject();
    // An empty performer drops the key from the track's JSON entry instead of storing an empty
    // value there.
    if (cleanArtist.isEmpty())
        entry.remove(QStringLiteral("artist"));
    else
        entry.insert(QStringLiteral("artist"), cleanArtist);
    tracks[index] = entry;
    const QString json = QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact));

    quenlet::DbTransaction tx(db, "setTrackArtist");
    const bool began = tx.begin();
    Writes writes(db);
    // Unlike the title's upsert, the overrides upsert below leaves source and was as they stand.
    if (began) {
        // An empty performer is stored as '' (not NULL): later scans keep the track under the record's artist.
        writes.run(QStringLiteral("INSERT INTO overrides(dir,track_index,artist,updated_at) VALUES(?,?,?,?) ON "
                                  "CONFLICT(dir,track_index) DO UPDATE SET artist=excluded.artist,"
                                  "updated_at=excluded.updated_at"),
                   {dir, index, nonNull(cleanArtist), nowSecs()});
        writes.run(QStringLiteral("UPDATE albums SET tracklist=? WHERE id=?"), {json, id});
    }
    return finish(db, tx, began, writes, "setTrackArtist", this);
}
