// Birth years of the library's artists: per record, the album-database artist behind it and that
// artist's year (album_born); then, once no record waits, one year per artist key (artist_born),
// voted by the key's albums or, without any, looked up by name.

#include "librarian/steps.h"

#include "albumdb/identify/people.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "text/fold.h"

#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// Step results: Done when nothing waits, More when stopped or work remains (call again), Failed on
// any error.
constexpr int Done = int(Library::WorkIds::Done);
constexpr int More = int(Library::WorkIds::More);
constexpr int Failed = int(Library::WorkIds::Failed);

// One picked record: album id, folder, release, its derived_from value and artist key, then the
// database artist whose name folds to that key and its year; artist 0 means none matched.
struct Picked
{
    qint64 album = 0;
    QString dir;
    QString mbid;
    QString derived;
    QString akey;
    qint64 artist = 0;
    int born = 0;
};

// src is stored as 'albums' when the year came from a vote, otherwise the matcher's stamp.
struct Settled
{
    QString akey;
    int year = 0;
    bool fromAlbums = false;
};

QVariant yearOrNull(int year)
{
    // Zero or negative years are stored as NULL.
    return year > 0 ? QVariant(year) : QVariant(QMetaType::fromType<int>());
}

bool prepare(QSqlQuery &q, const QString &sql, const char *label)
{
    if (q.prepare(sql))
        return true;
    qWarning().noquote() << u"[db] %1 failed: %2"_s.arg(QLatin1String(label), q.lastError().text().trimmed());
    return false;
}

bool exec(QSqlQuery &q, const QVariantList &binds, const char *label)
{
    // Values bind by position in list order, so each list must follow its statement's
    // placeholders.
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
    return db::execOrLog(q, label);
}

// Stage 1: one batch of records. Sets *more when records wait beyond it and adds the keys to forget.
int recordBatch(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch, bool *more,
                QSet<QString> *forgot)
{
    QList<Picked> picked;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // A record waits while born_from differs from derived_from; IS NOT also picks a NULL
        // born_from. batch + 1 rows are read to learn cheaply whether more wait: with batch 50, 51
        // rows set *more and the last is dropped.
        if (!db::run(q,
                     u"SELECT a.id, e.dir, e.mbid, e.derived_from, coalesce(a.artist_search,'') FROM enrich_album e "
                     "INDEXED BY i_ea_born CROSS JOIN albums a ON a.dir=e.dir WHERE e.mb_status='MB_OK' AND e.mbid IS "
                     "NOT NULL AND e.derived_from IS NOT NULL AND e.born_from IS NOT e.derived_from LIMIT ?"_s,
                     {batch + 1}, "stepArtistBorn: pick"))
            return Failed;
        while (q.next())
            picked.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString(), q.value(4).toString()});
    }
    *more = picked.size() > batch;
    if (*more)
        picked.removeLast();
    if (picked.isEmpty())
        return Done;

    // Any new lookup failure during the release queries makes the whole batch Failed before
    // writing, so no record is stamped from incomplete data.
    const int failuresBefore = mb::lookupFailureCount();
    for (Picked &p : picked) {
        if (library.librarianStopped())
            return More;
        // A record without a key stays unmatched; it is still stamped below, and its old
        // album_born rows are deleted.
        if (p.akey.isEmpty())
            continue;
        bool found = false;
        // The first database artist with any name folding to the record's key wins.
        for (const mb::ArtistBirth &artist : matcher.releaseArtistBirths(p.mbid)) {
            for (const QString &name : artist.names) {
                if (artistKey(name) == p.akey) {
                    p.artist = artist.artist;
                    p.born = artist.born;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }
    if (mb::lookupFailureCount() != failuresBefore)
        return Failed;

    DbTransaction tx(db, "stepArtistBorn");
    if (!tx.begin())
        return Failed;
    QSqlQuery seen(db), old(db), del(db), ins(db), forget(db);
    if (!prepare(seen,
                 u"UPDATE enrich_album SET born_from=? WHERE dir=? AND derived_from=? AND EXISTS (SELECT 1 FROM albums "
                 "WHERE id=? AND dir=? AND coalesce(artist_search,'')=?)"_s,
                 "stepArtistBorn: seen")
        || !prepare(old, u"SELECT akey FROM album_born WHERE album=?"_s, "stepArtistBorn: old")
        || !prepare(del, u"DELETE FROM album_born WHERE album=?"_s, "stepArtistBorn: del")
        || !prepare(ins, u"INSERT OR REPLACE INTO album_born(album, akey, artist, born) VALUES(?,?,?,?)"_s,
                    "stepArtistBorn: ins")
        || !prepare(forget, u"DELETE FROM artist_born WHERE akey=?"_s, "stepArtistBorn: forget"))
        return Failed;
    QSet<QString> keys;
    bool ok = true;
    for (const Picked &p : std::as_const(picked)) {
        // Stamps born_from only while the record keeps the picked derived_from and the album keeps
        // its id, folder and key; this stamp is what stops re-picking.
        ok = exec(seen, {p.derived, p.dir, p.derived, p.album, p.dir, p.akey}, "stepArtistBorn: seen");
        if (!ok)
            break;
        // The record or its album changed since the pick: it waits for the next batch.
        if (seen.numRowsAffected() != 1)
            continue;
        // Keys of the album's old rows are gathered too, since their votes change when those rows
        // go.
        ok = exec(old, {p.album}, "stepArtistBorn: old");
        if (!ok)
            break;
        while (old.next())
            keys.insert(old.value(0).toString());
        old.finish();
        ok = exec(del, {p.album}, "stepArtistBorn: del");
        if (ok && p.artist != 0)
            ok = exec(ins, {p.album, p.akey, p.artist, yearOrNull(p.born)}, "stepArtistBorn: ins");
        if (!ok)
            break;
        keys.insert(p.akey);
    }
    // Each touched key, old or new, loses its artist_born year so that stage 2 settles it afresh.
    for (auto it = keys.cbegin(); ok && it != keys.cend(); ++it)
        ok = exec(forget, {*it}, "stepArtistBorn: forget");
    if (!ok) {
        tx.rollback();
        return Failed;
    }
    if (!tx.commit())
        return Failed;
    // Keys are handed to the caller only after the commit.
    forgot->unite(keys);
    return *more ? More : Done;
}

// Stage 2: one year per artist key, in pages; the signature says whether anything changed.
int settleKeys(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, bool forgotAny, int failuresBefore)
{
    QString signature;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The signature joins the album count, the highest album id, the count of shown composers
        // and the matcher's stamp; a change in any of them forces the pages to be walked again.
        if (!db::run(q,
                     u"SELECT (SELECT count(*) FROM albums)||'|'||(SELECT coalesce(max(id),0) FROM albums)||'|'||"
                     "(SELECT count(*) FROM composer WHERE shown=1)"_s,
                     {}, "stepArtistBorn: sig")
            || !q.next())
            return Failed;
        signature = q.value(0).toString() + u'|' + matcher.stamp();
    }
    // When stage 1 forgot keys, the stored signature is ignored and the pages are always walked.
    if (!forgotAny) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (db::run(q, u"SELECT value FROM meta WHERE key='born_sig'"_s, {}, "stepArtistBorn: old sig") && q.next()
            && q.value(0).toString() == signature)
            return Done;
    }
    const QString stamp = matcher.stamp();
    QSqlQuery have(db), vote(db), put(db);
    // A key counts as settled when its year came from albums or from this very matcher stamp; name
    // lookups from an older stamp are redone.
    if (!prepare(have, u"SELECT 1 FROM artist_born WHERE akey=? AND (src='albums' OR src=?)"_s, "stepArtistBorn: have")
        || !prepare(vote,
                    u"SELECT artist, max(born), count(*) c FROM album_born WHERE akey=? GROUP BY artist ORDER BY c "
                    "DESC LIMIT 2"_s,
                    "stepArtistBorn: vote")
        || !prepare(put, u"INSERT OR REPLACE INTO artist_born(akey, born, src) VALUES(?,?,?)"_s, "stepArtistBorn: put"))
        return Failed;

    // Keyset paging, 500 keys at a time: album artist keys with a shelf artist or artist name (max
    // picks one per key), then shown composers.
    const QString pages[] = {
        u"SELECT artist_search, max(coalesce(nullif(shelf_artist,''), artist)) FROM albums WHERE artist_search > ? "
        "GROUP BY artist_search ORDER BY artist_search LIMIT 500"_s,
        u"SELECT akey, name FROM composer WHERE shown=1 AND akey > ? ORDER BY akey LIMIT 500"_s,
    };
    int written = 0;
    int withYear = 0;
    for (const QString &pageSql : pages) {
        QString after = u""_s;
        for (;;) {
            if (library.librarianStopped())
                return More;
            QList<QPair<QString, QString>> rows;
            {
                QSqlQuery page(db);
                page.setForwardOnly(true);
                if (!db::run(page, pageSql, {after}, "stepArtistBorn: page"))
                    return Failed;
                while (page.next())
                    rows.append({page.value(0).toString(), page.value(1).toString()});
            }
            if (rows.isEmpty())
                break;
            // The cursor moves past the whole page, including skipped and settled keys.
            after = rows.constLast().first;
            QList<Settled> entries;
            for (const auto &[key, name] : std::as_const(rows)) {
                if (key.isEmpty())
                    continue;
                if (!exec(have, {key, stamp}, "stepArtistBorn: have"))
                    return Failed;
                const bool settled = have.next();
                have.finish();
                if (settled)
                    continue;
                if (!exec(vote, {key}, "stepArtistBorn: vote"))
                    return Failed;
                Settled entry{key, 0, false};
                if (vote.next()) {
                    entry.fromAlbums = true;
                    entry.year = vote.value(1).toInt();
                    // Votes are grouped per database artist, most albums first, each with its
                    // latest year. Example: artists behind 3 and 3 albums tie, so the key stores
                    // NULL with src 'albums'.
                    const qint64 count = vote.value(2).toLongLong();
                    // Two artists behind as many albums of one key: no year.
                    if (vote.next() && vote.value(2).toLongLong() == count)
                        entry.year = 0;
                } else {
                    // No album votes: the year is looked up by the name.
                    entry.year = matcher.bornYear(name);
                }
                vote.finish();
                entries.append(entry);
            }
            // A lookup failure fails before this page is written; pages committed earlier stay.
            if (mb::lookupFailureCount() != failuresBefore)
                return Failed;
            if (entries.isEmpty())
                continue;
            QSqlQuery q(db);
            // Each page commits in its own immediate transaction and then yields to playback.
            if (!db::run(q, u"BEGIN IMMEDIATE"_s, {}, "stepArtistBorn: fill"))
                return Failed;
            for (const Settled &e : std::as_const(entries)) {
                if (!exec(put, {e.akey, yearOrNull(e.year), e.fromAlbums ? u"albums"_s : stamp},
                          "stepArtistBorn: put")) {
                    q.exec(u"ROLLBACK"_s);
                    return Failed;
                }
            }
            if (!db::run(q, u"COMMIT"_s, {}, "stepArtistBorn: fill")) {
                q.exec(u"ROLLBACK"_s);
                return Failed;
            }
            written += int(entries.size());
            for (const Settled &e : std::as_const(entries))
                withYear += e.year > 0 ? 1 : 0;
            library.yieldWhileListening();
        }
    }
    // The signature is saved only after every page finished; a stop or failure returns earlier, so
    // the next call walks the pages again.
    db::run(db, u"INSERT OR REPLACE INTO meta(key,value) VALUES('born_sig',?)"_s, {signature}, "stepArtistBorn: sig");
    if (written > 0)
        qInfo().noquote() << u"[librarian] χρονιές καλλιτεχνών: %1 κοιτάχτηκαν, %2 με χρονιά"_s.arg(written).arg(withYear);
    return Done;
}

} // namespace

int stepArtistBorn(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch)
{
    // Stage 2 runs only when stage 1 reports Done, so per-key years are settled after no record
    // waits; the batch is at least 1.
    if (!matcher.isOpen())
        return Failed;
    const int failuresBefore = mb::lookupFailureCount();
    bool more = false;
    QSet<QString> forgot;
    const int first = recordBatch(library, db, matcher, qMax(1, batch), &more, &forgot);
    if (first != Done)
        return first;
    return settleKeys(library, db, matcher, !forgot.isEmpty(), failuresBefore);
}

} // namespace quenlet::librarian
