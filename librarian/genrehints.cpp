// The genre hints step: records whose genre is "Unspecified" get a guessed one from the folder they
// sit in, their artist's other records (in the library, then in the album database) or a genre word
// in their names. Records nothing was found for are marked with their signature and left alone
// until it changes.

#include "librarian/genres.h"

#include "albumdb/identify/genrelookups.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/genrehints.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "library/schema/genretags.h"
#include "library/schema/schema.h"
#include "library/schema/schema_genres.h"
#include "text/genrecatalog.h"
#include "text/organisetext.h"
#include "text/variousartists.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QMap>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

// Only a whole-library pass (empty dirs) stores the map version in meta: a pass over given folders
// has not looked at every record, so the stored version is left as it was.
void stampHintMapVersion(const QSqlDatabase &db, const QStringList &dirs, const QString &mapVersion)
{
    if (!dirs.isEmpty())
        return;
    QSqlQuery q(db);
    db::run(q, u"INSERT OR REPLACE INTO meta(key,value) VALUES('hint_mapv',?)"_s, {mapVersion}, "genre hints: stamp");
}

namespace librarian {

namespace {

// The genre word that marks a record with no genre. It is matched in albums.genre, remembered as
// the old value and written back when guesses are withdrawn.
const QString unspecified = u"Unspecified"_s;

// One row of candidatesOf, in the column order of its SELECT; mbid is empty when the record has no
// MB_OK row, because of the LEFT JOIN.
struct HintCandidate
{
    qint64 id = 0;
    QString dir;
    QString artist;
    QString title;
    QString artistKey;
    QString mbid;
};

} // namespace

// The pending results of up to 25 records, written in one transaction.
class GenreHintBatch
{
public:
    // One record's result: empty genres means nothing was found, and flush then only marks it
    // tried. how names the hint that found the genres and picks which counter flush raises.
    struct Entry
    {
        qint64 id = 0;
        QString dir;
        QString artistKey;
        QStringList genres;
        QString how;
    };

    // ok is shared by reference with stepGenreHints. The first failing statement sets it false;
    // after that this flush and every later one write nothing, and the caller's loop stops. m_now
    // is read once, so every override this object writes has the same updated_at.
    GenreHintBatch(const QSqlDatabase &db, bool triedTable, const QString &mapVersion, const QString &stamp, bool &ok)
        : m_db(db), m_triedTable(triedTable), m_mapVersion(mapVersion), m_stamp(stamp), m_ok(ok),
          m_now(QDateTime::currentSecsSinceEpoch())
    {
    }

    QList<Entry> entries;
    // Raised only after a commit succeeds, so they count saved guesses and never guesses that were
    // rolled back.
    int folder = 0, kin = 0, kinDb = 0, word = 0;

    // True when an unwritten entry has genres for this artist key; the caller then flushes first,
    // so the kin query sees that guess.
    bool pendingGenresFor(const QString &artistKey) const
    {
        return std::any_of(entries.cbegin(), entries.cend(),
                           [&](const Entry &e) { return e.artistKey == artistKey && !e.genres.isEmpty(); });
    }

    // Writes every entry in one transaction and clears the list in all cases. When ok is already
    // false the entries are dropped unwritten; a failed statement ends the loop and the commit is
    // skipped.
    void flush()
    {
        if (entries.isEmpty() || !m_ok) {
            entries.clear();
            return;
        }
        DbTransaction transaction(m_db, "genre hints");
        m_ok = transaction.begin();
        for (const Entry &e : std::as_const(entries)) {
            if (!m_ok)
                break;
            if (!e.genres.isEmpty())
                writeGuess(e);
            else if (m_triedTable)
                markTried(e);
        }
        if (m_ok)
            m_ok = transaction.commit();
        if (m_ok) {
            for (const Entry &e : std::as_const(entries)) {
                if (e.genres.isEmpty())
                    continue;
                if (e.how == u"folder")
                    ++folder;
                else if (e.how == u"kin")
                    ++kin;
                else if (e.how == u"kin-db")
                    ++kinDb;
                else
                    ++word;
            }
        }
        entries.clear();
    }

private:
    // Chains on m_ok: once it is false, later steps run no SQL and return false, so writeGuess
    // needs no checks between its statements.
    bool step(const QString &sql, const QVariantList &binds, const char *label)
    {
        QSqlQuery q(m_db);
        m_ok = m_ok && db::run(q, sql, binds, label);
        return m_ok;
    }

    // The order is: clear the tried mark, write the album-level override with source 'mb' (a row
    // whose source is NULL, the listener's own, keeps NULL), remember Unspecified as the old
    // genre, clear top on every genre row, drop the Unspecified tag row, then add each guess as a
    // top 'hint' row. Example: {"Jazz","Blues"} is stored in the override as "Jazz · Blues".
    void writeGuess(const Entry &e)
    {
        if (m_triedTable)
            step(u"DELETE FROM genre_hint_tried WHERE dir=?"_s, {e.dir}, "genre hints: untried");
        step(u"INSERT INTO overrides(dir,track_index,title,artist,genre,updated_at,source) VALUES(?,-1,'','',?,?,'mb') "
             "ON CONFLICT(dir,track_index) DO UPDATE SET genre=excluded.genre,updated_at=excluded.updated_at,"
             "source=CASE WHEN overrides.source IS NULL THEN NULL ELSE 'mb' END"_s,
             {e.dir, e.genres.join(u" · "_s), m_now}, "genre hints: override");
        // rememberWas reports no failure, so it runs only while the earlier statements succeeded.
        if (m_ok)
            rememberWas(m_db, e.dir, {{u"genre"_s, unspecified}});
        // Every existing row loses top before the inserts, so only the guessed genres end up as
        // the record's top genres.
        step(u"UPDATE album_genre SET top=0 WHERE dir=?"_s, {e.dir}, "genre hints: untop");
        step(u"DELETE FROM album_genre WHERE dir=? AND source='tag' AND genre=?"_s, {e.dir, unspecified},
             "genre hints: drop Unspecified");
        for (const QString &genre : e.genres)
            step(u"INSERT INTO album_genre(dir,genre,share,top,source,raw,mapv) VALUES(?,?,0,1,'hint',?,?) "
                 "ON CONFLICT(dir,genre) DO UPDATE SET top=1, source='hint', raw=excluded.raw, mapv=excluded.mapv"_s,
                 {e.dir, genre, genre, m_mapVersion}, "genre hints: home");
    }

    // Stores the record's signature (the genreHintSignature expression, with the map version and
    // stamp bound by bindGenreHintValues). The genreHintNotTried filter in candidatesOf then skips
    // the record while that signature holds.
    void markTried(const Entry &e)
    {
        if (!m_ok)
            return;
        QSqlQuery q(m_db);
        if (!q.prepare(u"INSERT OR REPLACE INTO genre_hint_tried(dir, sig) SELECT a.dir, %1 FROM albums a "
                       "WHERE a.id=:id"_s.arg(genreHintSignature()))) {
            m_ok = db::execOrLog(q, "genre hints: tried");
            return;
        }
        bindGenreHintValues(q, m_mapVersion, m_stamp);
        q.bindValue(u":id"_s, e.id);
        m_ok = db::execOrLog(q, "genre hints: tried");
    }

    QSqlDatabase m_db;
    bool m_triedTable;
    QString m_mapVersion;
    QString m_stamp;
    bool &m_ok;
    qint64 m_now;
};

namespace {

// Returns an empty string when the key is absent or the query fails.
QString metaValue(const QSqlDatabase &db, const QString &key)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (db::run(q, u"SELECT value FROM meta WHERE key=?"_s, {key}, "genre hints: meta") && q.next())
        return q.value(0).toString();
    return {};
}

// Guesses made under another genre map go, except where the listener's own override holds them.
// False when a batch could not be written.
bool withdrawOldGuesses(const QSqlDatabase &db, const QString &mapVersion)
{
    // Nothing to withdraw when the stored map version is the current one.
    if (metaValue(db, u"hint_mapv"_s) == mapVersion)
        return true;
    // Guess rows whose album override is absent or the librarian's own ('mb'); folders whose
    // override has any other source keep their guess.
    QStringList dirs;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (db::run(q,
                    u"SELECT g.dir FROM album_genre g LEFT JOIN overrides o ON o.dir=g.dir AND o.track_index=-1 "
                    "WHERE g.source='hint' AND (o.dir IS NULL OR o.source='mb')"_s,
                    {}, "genre hints: old guesses"))
            while (q.next())
                dirs << q.value(0).toString();
    }
    bool allWritten = true;
    // Folders go 25 to a transaction; for example, 60 folders give transactions of 25, 25 and 10.
    // A failed batch is rolled back and the loop moves on, but the result is false, so the pass
    // stops and the map version is not stamped; the next whole pass tries again.
    for (qsizetype start = 0; start < dirs.size(); start += 25) {
        DbTransaction transaction(db, "genre hints: map changed");
        bool ok = transaction.begin();
        for (qsizetype i = start; i < std::min<qsizetype>(start + 25, dirs.size()) && ok; ++i) {
            const QString &dir = dirs.at(i);
            QSqlQuery q(db);
            ok = db::run(q, u"DELETE FROM album_genre WHERE dir=? AND source='hint'"_s, {dir},
                         "genre hints: forget the guess");
            // The folder's tag genres are rewritten as Unspecified through schema::writeTagGenres,
            // after its guess rows are gone.
            if (ok)
                schema::writeTagGenres(db, dir, unspecified, unspecified, &ok);
            // Only the genre of an 'mb' override is cleared; the row itself stays.
            ok = ok
                 && db::run(q, u"UPDATE overrides SET genre='' WHERE dir=? AND track_index=-1 AND source='mb'"_s, {dir},
                            "genre hints: clear the override");
        }
        ok = ok && transaction.commit();
        if (!ok) {
            transaction.rollback();
            allWritten = false;
        }
    }
    if (!allWritten) {
        qWarning().noquote()
            << "[genres] the old guesses were NOT all forgotten — the last batch rolled back; carried on next pass";
        return false;
    }
    qInfo().noquote() << u"[genres] %1 guessed homes to be guessed again — the map changed"_s.arg(dirs.size());
    return true;
}

// Fields in the order of candidatesOf's SELECT columns.
HintCandidate readCandidate(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
            q.value(3).toString(), q.value(4).toString(), q.value(5).toString()};
}

// Records whose genre is Unspecified and that have no hint row yet; with the tried table, those
// whose stored signature still matches are left out too. One prepared statement runs once for the
// whole library, or once per given folder with :dir bound.
QList<HintCandidate> candidatesOf(const QSqlDatabase &db, const QStringList &dirs, bool triedTable,
                                  const QString &mapVersion, const QString &stamp)
{
    QList<HintCandidate> out;
    QString sql = u"SELECT a.id, a.dir, a.artist, a.title, a.artist_search, e.mbid FROM albums a "
                  "LEFT JOIN enrich_album e ON e.dir=a.dir AND e.mb_status='MB_OK' WHERE a.genre=:unspec "
                  "AND NOT EXISTS (SELECT 1 FROM album_genre g WHERE g.dir=a.dir AND g.source='hint')"_s;
    if (triedTable)
        sql += u" AND "_s + genreHintNotTried();
    if (!dirs.isEmpty())
        sql += u" AND a.dir=:dir"_s;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        db::execOrLog(q, "genre hints: candidates");
        return out;
    }
    // Every execution binds all its values afresh, and finish frees the result before the next
    // folder's run.
    const auto runOnce = [&](const QString *dir) {
        q.bindValue(u":unspec"_s, unspecified);
        if (triedTable)
            bindGenreHintValues(q, mapVersion, stamp);
        if (dir)
            q.bindValue(u":dir"_s, *dir);
        if (db::execOrLog(q, "genre hints: candidates"))
            while (q.next())
                out << readCandidate(q);
        q.finish();
    };
    if (dirs.isEmpty())
        runOnce(nullptr);
    else
        for (const QString &dir : dirs)
            runOnce(&dir);
    return out;
}

// The innermost folder between a music folder and the record that names a shelf.
QString folderHint(const QString &dir, const QStringList &musicFolders)
{
    // Example: with music folder /music and record /music/Jazz/Artist/Album, the parts after the
    // last one is dropped are [Jazz, Artist]. They are checked from Artist outwards, and the first
    // one knownShelfFor maps wins. The record's own folder name is never read as a shelf.
    const QString path = libint::resolve(dir);
    const GenreCatalog &catalog = genres::catalog();
    for (QString root : musicFolders) {
        if (root.isEmpty())
            continue;
        // The added slash keeps /music from matching a record under /music2.
        if (!root.endsWith(u'/'))
            root += u'/';
        if (!path.startsWith(root))
            continue;
        QStringList parts = path.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            parts.removeLast();
        for (qsizetype i = parts.size() - 1; i >= 0; --i) {
            const QString shelf = catalog.knownShelfFor(parts.at(i));
            if (!shelf.isEmpty())
                return shelf;
        }
    }
    return {};
}

// The genre most of the artist's other records carry: at least three records, at least 60 %.
QString kinHint(const QSqlDatabase &db, const HintCandidate &c)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!db::run(q,
                 u"SELECT genre, COUNT(*) FROM albums WHERE artist_search=? AND dir<>? AND genre<>? AND genre<>'' "
                 "GROUP BY genre"_s,
                 {c.artistKey, c.dir, unspecified}, "genre hints: kin"))
        return {};
    int total = 0;
    int best = 0;
    QString bestGenre;
    while (q.next()) {
        const int n = q.value(1).toInt();
        total += n;
        if (n > best) {
            best = n;
            bestGenre = q.value(0).toString();
        }
    }
    return total > 2 && 5 * best >= 3 * total ? bestGenre : QString();
}

// The tags the artist's other albums in the album database vote for, most votes first.
QStringList kinDbHint(mb::Matcher &matcher, const QString &mbid)
{
    QMap<qint64, QHash<QString, int>> albums;
    QList<qint64> order;
    for (const mb::ArtistAlbumGenre &row : matcher.artistOtherGenres(mbid)) {
        if (!albums.contains(row.album))
            order << row.album;
        albums[row.album][genres::normaliseTag(row.name)] += row.share;
    }
    // Albums that cast no vote (empty tags, or three or more tied for top) still count in the 60 %
    // threshold.
    if (albums.size() < 3)
        return {};
    QHash<QString, int> votes;
    for (const QHash<QString, int> &tags : std::as_const(albums)) {
        int best = 0;
        for (int share : tags)
            best = std::max(best, share);
        QStringList winners;
        for (auto it = tags.cbegin(); it != tags.cend(); ++it)
            if (!it.key().isEmpty() && it.value() == best)
                winners << it.key();
        if (winners.size() <= 2)
            for (const QString &tag : std::as_const(winners))
                ++votes[tag];
    }
    QStringList qualified;
    for (auto it = votes.cbegin(); it != votes.cend(); ++it)
        if (5 * it.value() >= 3 * int(albums.size()))
            qualified << it.key();
    // Most votes first, then alphabetical, so the order is the same on every run.
    std::sort(qualified.begin(), qualified.end(), [&](const QString &a, const QString &b) {
        const int va = votes.value(a), vb = votes.value(b);
        return va != vb ? va > vb : a < b;
    });
    return qualified;
}

} // namespace

// A whole-library pass first withdraws guesses made under another map version and stops if that
// fails. Each candidate then tries the folder, kin, kin-db and word hints in turn, and the first
// that finds something wins; results are written 25 to a transaction.
void stepGenreHints(Library &library, const QSqlDatabase &db, mb::Matcher *matcher, const QStringList &dirs)
{
    QElapsedTimer clock;
    clock.start();
    const QString mapVersion = genres::catalog().mapVersion();
    if (dirs.isEmpty() && !withdrawOldGuesses(db, mapVersion))
        return;

    // When false, records with no answer are neither marked nor filtered out, so they are asked
    // again on every pass.
    const bool triedTable = ensureGenreHintTable(db);
    // Bound with the map version into the tried signature by bindGenreHintValues.
    const QString stamp = metaValue(db, u"mb_db_stamp"_s);
    const QList<HintCandidate> candidates = candidatesOf(db, dirs, triedTable, mapVersion, stamp);
    // With no candidates a whole pass still counts as complete and stamps the map version.
    if (candidates.isEmpty()) {
        stampHintMapVersion(db, dirs, mapVersion);
        return;
    }

    const QStringList musicFolders = library.folders();
    const GenreCatalog &catalog = genres::catalog();
    bool ok = true;
    GenreHintBatch batch(db, triedTable, mapVersion, stamp, ok);
    const bool several = candidates.size() > 1;
    for (const HintCandidate &c : candidates) {
        if (library.librarianStopped() || !ok)
            break;
        if (several)
            QThread::yieldCurrentThread();
        // Various-artists records skip both kin hints, because their artist key groups records by
        // many makers.
        const bool various = names::isVariousArtists(c.artist);
        QStringList genresFound;
        QString how;
        if (const QString shelf = folderHint(c.dir, musicFolders); !shelf.isEmpty()) {
            genresFound = {shelf};
            how = u"folder"_s;
        }
        if (genresFound.isEmpty() && !various && !c.artistKey.isEmpty()) {
            // A guess still pending for the same artist counts among the kin: write it first.
            if (batch.pendingGenresFor(c.artistKey)) {
                batch.flush();
                // A failed flush sets ok through the batch's shared reference.
                if (!ok)
                    break;
            }
            if (const QString genre = kinHint(db, c); !genre.isEmpty()) {
                genresFound = {genre};
                how = u"kin"_s;
            }
        }
        if (genresFound.isEmpty() && !various && matcher && !c.mbid.isEmpty()) {
            genresFound = kinDbHint(*matcher, c.mbid);
            if (!genresFound.isEmpty())
                how = u"kin-db"_s;
        }
        if (genresFound.isEmpty()) {
            // The word hint looks for a known shelf in the artist and title joined by a space.
            if (const QString shelf = catalog.knownShelfFor(c.artist + u' ' + c.title); !shelf.isEmpty()) {
                genresFound = {shelf};
                how = u"word"_s;
            }
        }
        // A hint that comes to Unspecified counts as nothing found, so the record is marked tried
        // instead of getting Unspecified as a guess.
        if (!genresFound.isEmpty() && genresFound.constFirst() == unspecified)
            genresFound.clear();
        batch.entries << GenreHintBatch::Entry{c.id, c.dir, c.artistKey, genresFound, how};
        // Flushes at 25 entries.
        if (batch.entries.size() > 24)
            batch.flush();
    }
    // Writes the remaining entries, fewer than 25.
    batch.flush();
    if (!ok)
        qWarning().noquote() << "[genres] a batch of guessed genres was NOT saved — rolled back; tried again next pass";
    // The map version is stamped only when the pass ran to its end with no stop and every batch
    // saved.
    if (!library.librarianStopped() && ok)
        stampHintMapVersion(db, dirs, mapVersion);
    const int total = batch.folder + batch.kin + batch.kinDb + batch.word;
    if (total > 0) {
        // The kin figure includes the album-database kin. Example: folder 2, kin 3, kinDb 1, word
        // 0 give a total of 6, with 4 shown as kin and 1 of those from the album database.
        library.noteOrganise(Library::tr("A genre for %1 records that had none: %2 from the folder they sit in, %3 "
                                         "from their maker's other records (%4 of those from the album database), %5 "
                                         "from a word in the title · %6")
                                 .arg(total)
                                 .arg(batch.folder)
                                 .arg(batch.kin + batch.kinDb)
                                 .arg(batch.kinDb)
                                 .arg(batch.word)
                                 .arg(elapsedText(clock.elapsed())));
        // Queued, so the signal is emitted on the library's own thread and not on this worker's
        // thread.
        QMetaObject::invokeMethod(&library, [&library] { emit library.shelvesChanged(); }, Qt::QueuedConnection);
    }
}

} // namespace librarian
} // namespace quenlet
