// The shelf step: the person behind each record's credit is found in the album database, and the
// record is filed under that person's name in the script the listener's records mostly write it in.
// A filing name in Greek, Cyrillic, Hebrew or Arabic letters also gets a Latin skeleton, so a search
// typed in Latin letters finds it. The credit itself is never changed.

#include "librarian/shelving.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/store/currentdb.h"
#include "librarian/mbconnection.h"
#include "librarian/namehelpers.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/library.h"
#include "library/peoplework.h"
#include "library/schema/schema.h"
#include "text/artistwords.h"
#include "text/fold.h"
#include "text/organisetext.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::librarian {

namespace {

// The select list every pick shares; callers append their own JOIN or WHERE. The last column joins
// works_from and guess_from with '|', so a change in either one changes it.
const QString recordColumns =
    u"SELECT a.id, a.dir, a.artist, COALESCE(a.genre,''), COALESCE(e.mbid,''), COALESCE(a.shelf_artist,''), "
    "COALESCE(a.name_latin,''), COALESCE(a.artist_search,''), (COALESCE(e.works_from,'') || '|' || "
    "COALESCE(e.guess_from,'')) FROM albums a LEFT JOIN enrich_album e ON e.dir=a.dir "_s;

// The signature shelfSignature computes, in SQL, so that a whole pass picks only changed records.
const QString signatureSql =
    u"CAST(a.id AS TEXT) || char(31) || a.artist || char(31) || COALESCE(a.genre,'') || char(31) || "
    "COALESCE(e.mbid,'') || char(31) || (COALESCE(e.works_from,'') || '|' || COALESCE(e.guess_from,'')) || "
    "char(31) || :stamp || char(31) || COALESCE(a.shelf_artist,'') || char(31) || COALESCE(a.name_latin,'') || "
    "char(31) || COALESCE(a.artist_search,'')"_s;

// Script of the first letter, as an int. 0 as a wanted script means no preference in shelfNameOf.
int scriptOf(const QString &text)
{
    return int(firstLetterScript(text));
}

// The one artist known under the name (any letter case); 0 for none or several.
ShelfFound byName(QSqlQuery &q, const QString &name)
{
    // The name query groups by artist id and stops at two rows, so two rows mean two different
    // artists. Only exactly one row gives a person, with fromWork false.
    q.addBindValue(name);
    QList<ShelfFound> found;
    if (q.exec())
        while (q.next())
            found.append({q.value(0).toLongLong(), q.value(1).toString(), false});
    q.finish();
    return found.size() == 1 ? found.constFirst() : ShelfFound();
}

// The person's name in the wanted script, from the canon or the aliases.
QString shelfNameOf(const QString &canon, int wanted, QSqlQuery *aliases, qint64 person)
{
    // A canon containing ';' is treated as a list of names and is returned only when no usable
    // alias exists.
    const bool listCanon = canon.contains(u';');
    if (!listCanon && (wanted == 0 || scriptOf(canon) == wanted))
        return canon;
    // Each candidate is the shortest alias of its kind. The order of preference is: one with a
    // space in the wanted script, then any in the wanted script, then (for a list canon only) any
    // at all, then the canon. For example, with aliases "XY" and "X Y" both in the wanted script,
    // the answer is "X Y" even though it is longer.
    QString shortest, inScript, twoWords;
    if (aliases) {
        aliases->addBindValue(person);
        if (aliases->exec()) {
            while (aliases->next()) {
                const QString alias = aliases->value(0).toString();
                // Aliases that look like several artists are never candidates.
                if (alias.isEmpty() || looksLikeSeveralArtists(alias))
                    continue;
                if (shortest.isEmpty() || alias.size() < shortest.size())
                    shortest = alias;
                if (scriptOf(alias) != wanted)
                    continue;
                if (inScript.isEmpty() || alias.size() < inScript.size())
                    inScript = alias;
                if (alias.simplified().contains(u' ') && (twoWords.isEmpty() || alias.size() < twoWords.size()))
                    twoWords = alias;
            }
        }
        // Finishing lets the same prepared alias query serve the next person.
        aliases->finish();
    }
    if (!twoWords.isEmpty())
        return twoWords;
    if (!inScript.isEmpty())
        return inScript;
    if (listCanon && !shortest.isEmpty())
        return shortest;
    return canon;
}

} // namespace

// Files records under the person behind their credit, writing shelf_artist, the artist_search key
// and the Latin skeleton in name_latin. A whole pass picks records whose signature is not in
// shelf_seen. It then adds every other seen record of each person found now or last time, so that
// a person's shelf name is decided over all of their records. With dirs given, only those records
// are worked on. It returns without writing when nothing is picked, the album database cannot be
// opened, or neither lookup can be prepared.
void stepShelf(Library &library, const QSqlDatabase &db, const QStringList &dirs)
{
    QElapsedTimer clock;
    clock.start();
    const bool wholePass = dirs.isEmpty();
    const auto stopped = [&library] { return library.librarianStopped() || library.isClosing(); };

    QString stamp;
    if (wholePass) {
        // Drops shelf_seen rows whose folder is no longer in albums.
        if (!ensureShelfSeenTable(db))
            qWarning().noquote() << u"[shelf] shelf_seen could not be made"_s;
        ::execOn(db,
               "DELETE FROM shelf_seen WHERE NOT EXISTS (SELECT 1 FROM albums a WHERE a.dir=shelf_seen.dir)",
               "shelf_seen: gone");
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The album database stamp is part of every signature, so a new stamp makes the whole pass
        // pick every record again.
        if (db::run(q, u"SELECT value FROM meta WHERE key='mb_db_stamp'"_s, {}, "shelf: stamp") && q.next())
            stamp = q.value(0).toString();
    }

    // 2. The records whose inputs changed (whole pass) or the given folders.
    QList<ShelfRow> work;
    QSet<QString> inWork;
    if (wholePass) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // A record is picked when no shelf_seen row for its folder carries the same signature,
        // which covers both new folders and any changed input.
        if (q.prepare(recordColumns
                      + u"WHERE a.artist<>'' AND NOT EXISTS (SELECT 1 FROM shelf_seen s WHERE s.dir=a.dir AND s.sig="_s
                      + signatureSql + u")"_s)) {
            q.bindValue(u":stamp"_s, stamp);
            if (db::execOrLog(q, "shelf: pick"))
                while (q.next())
                    work.append(readShelfRow(q));
        } else {
            qWarning().noquote() << u"[db] %1 failed: %2"_s.arg(u"shelf: pick"_s, q.lastError().text());
        }
    } else {
        // A dir that is not in albums, or whose artist is empty, simply drops out.
        for (const QString &dir : dirs) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (db::run(q, recordColumns + u"WHERE a.artist<>'' AND a.dir=?"_s, {dir}, "shelf: pick") && q.next())
                work.append(readShelfRow(q));
        }
    }
    if (work.isEmpty())
        return;
    // inWork keeps step 7 from adding a record twice.
    for (const ShelfRow &row : std::as_const(work))
        inWork.insert(row.dir);

    QSqlQuery insertSeen(db);
    insertSeen.prepare(u"INSERT OR REPLACE INTO shelf_seen(dir, sig, person, canon, fromwork) VALUES(?,?,?,?,?)"_s);
    ShelfSeenNotes notes(insertSeen, stamp, [wholePass] { return wholePass; });

    // 3. What the whole pass saw last time.
    if (wholePass) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // foundThen holds the person, canon and composer flag the last whole pass noted for each
        // picked record.
        if (q.prepare(u"SELECT person, COALESCE(canon,''), COALESCE(fromwork,0) FROM shelf_seen WHERE dir=?"_s)) {
            for (const ShelfRow &row : std::as_const(work)) {
                q.addBindValue(row.dir);
                if (q.exec() && q.next())
                    notes.foundThen.insert(row.dir,
                                           {q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toInt() != 0});
                q.finish();
            }
        }
    }

    QHash<qint64, QString> shelfName;
    QHash<qint64, bool> personFromWork;
    QHash<QString, qint64> recordPerson;
    int keys = 0, skeletons = 0, found = 0, fromComposer = 0, fromName = 0, wentBack = 0;
    {
        // The album database is opened on a connection of its own name. If it cannot be opened,
        // nothing is written.
        MbConnection mbDb(u"quenlet_mb_shelf"_s, mb::currentDatabasePath());
        if (!mbDb.isOpen())
            return;
        QSqlQuery releaseArtist(mbDb.database()), nameQ(mbDb.database()), aliasQ(mbDb.database());
        releaseArtist.setForwardOnly(true);
        nameQ.setForwardOnly(true);
        aliasQ.setForwardOnly(true);
        // The MBID is bound as its 16 bytes: this SQLite has no unhex().
        const bool releaseReady =
            releaseArtist.prepare(u"SELECT ar.id, ar.name FROM release r JOIN artist ar ON ar.gid=r.artist_gid WHERE "
                                  "r.gid=? AND r.artist_gid IS NOT NULL"_s);
        // Grouping by artist and stopping at two rows is enough to tell one artist from several.
        const bool nameReady = nameQ.prepare(u"SELECT ar.id, ar.name FROM artist_name n JOIN artist ar ON "
                                             "ar.id=n.artist WHERE n.name=? COLLATE NOCASE GROUP BY ar.id LIMIT 2"_s);
        const bool aliasReady = aliasQ.prepare(u"SELECT name FROM artist_name WHERE artist=?"_s);
        if (!aliasReady)
            qWarning().noquote() << u"[shelf] δεν μπορώ να ρωτήσω για εναλλακτικές γραφές: %1"_s.arg(
                aliasQ.lastError().text());
        // Without either lookup no person can be found.
        if (!releaseReady && !nameReady)
            return;
        QSqlQuery composerQ(db);
        composerQ.setForwardOnly(true);
        // The composer named most often among the record's classical works that are not its own.
        const bool composerReady =
            composerQ.prepare(u"SELECT composer_name, count(*) n FROM album_composition WHERE album=? AND classical=1 "
                              "AND own=0 AND composer_name IS NOT NULL GROUP BY composer ORDER BY n DESC LIMIT 1"_s);

        // 5. The person behind each picked credit.
        for (const ShelfRow &row : std::as_const(work)) {
            if (stopped())
                return;
            ShelfFound result;
            // The release artist is asked for only when the genre text contains "Classical" in any
            // letter case and the record has an MBID.
            const bool classical = row.genre.contains(u"Classical"_s, Qt::CaseInsensitive);
            if (classical && !row.mbid.isEmpty() && releaseReady) {
                releaseArtist.addBindValue(mb::blobFromUuid(row.mbid));
                if (releaseArtist.exec() && releaseArtist.next())
                    result = {releaseArtist.value(0).toLongLong(), releaseArtist.value(1).toString(), true};
                releaseArtist.finish();
            }
            // The composer is tried only when endsWithName accepts the credit and that name.
            // fromWork is set only if the composer's name gives exactly one person.
            if (result.person == 0 && composerReady && nameReady) {
                composerQ.addBindValue(row.id);
                QString composer;
                if (composerQ.exec() && composerQ.next())
                    composer = composerQ.value(0).toString();
                composerQ.finish();
                if (!composer.isEmpty() && endsWithName(row.artist, composer)) {
                    result = byName(nameQ, composer);
                    result.fromWork = result.person != 0;
                }
            }
            // Last, the credit itself is looked up by name.
            if (result.person == 0 && nameReady)
                result = byName(nameQ, row.artist);
            // Every picked record gets an entry, even an empty one, so that step 10 can take a
            // shelf away when no person is found any more.
            notes.foundNow.insert(row.dir, result);
        }

        // 6. The persons concerned.
        QSet<qint64> concerned;
        for (const ShelfFound &f : std::as_const(notes.foundNow))
            if (f.person != 0)
                concerned.insert(f.person);
        // Persons found last time are concerned too, so a person who lost a record has their shelf
        // name decided again over the rest.
        for (const ShelfRow &row : std::as_const(work))
            if (const ShelfFound then = notes.foundThen.value(row.dir); then.person != 0)
                concerned.insert(then.person);

        // 7. Their other records, so that their shelf name is decided over all of them.
        if (wholePass && !concerned.isEmpty()) {
            // Added records take their last noted canon and composer flag from shelf_seen. If that
            // read fails, they keep the person with an empty canon.
            QSqlQuery q(db), seen(db);
            q.setForwardOnly(true);
            seen.setForwardOnly(true);
            if (q.prepare(recordColumns + u"JOIN shelf_seen s ON s.dir=a.dir WHERE a.artist<>'' AND s.person=?"_s)
                && seen.prepare(u"SELECT COALESCE(canon,''), COALESCE(fromwork,0) FROM shelf_seen WHERE dir=?"_s)) {
                for (const qint64 person : std::as_const(concerned)) {
                    q.addBindValue(person);
                    if (!q.exec())
                        continue;
                    while (q.next()) {
                        const ShelfRow row = readShelfRow(q);
                        if (inWork.contains(row.dir))
                            continue;
                        inWork.insert(row.dir);
                        work.append(row);
                        ShelfFound then{person, {}, false};
                        seen.addBindValue(row.dir);
                        if (seen.exec() && seen.next())
                            then = {person, seen.value(0).toString(), seen.value(1).toInt() != 0};
                        seen.finish();
                        notes.foundThen.insert(row.dir, then);
                    }
                    q.finish();
                }
            }
        }

        // 8. Each person's records, counted by the script their credit begins in.
        QHash<qint64, QString> personCanon;
        QHash<qint64, QHash<int, int>> scripts;
        for (const ShelfRow &row : std::as_const(work)) {
            // The finding from this pass wins; records added in step 7 fall back to what was noted
            // last time.
            const ShelfFound f = notes.foundNow.contains(row.dir) ? notes.foundNow.value(row.dir)
                                                                   : notes.foundThen.value(row.dir);
            if (f.person == 0 || !concerned.contains(f.person))
                continue;
            recordPerson.insert(row.dir, f.person);
            // Across one person's records, the last record read sets the canon and composer flag.
            personCanon.insert(f.person, f.canon);
            personFromWork.insert(f.person, f.fromWork);
            // Counted by the script of the credit's first letter.
            ++scripts[f.person][scriptOf(row.artist)];
        }

        // 9. The shelf name of each person.
        for (auto it = personCanon.cbegin(); it != personCanon.cend(); ++it) {
            const QString &canon = it.value();
            const int canonScript = scriptOf(canon);
            int wanted = 0;
            int most = -1;
            const QHash<int, int> counts = scripts.value(it.key());
            // The most common script wins. A tie goes to the canon's script, otherwise to the
            // lower script number, whatever the hash order. For example, with counts {1:3, 2:3},
            // canonScript 2 gives wanted 2, while canonScript 5 gives wanted 1 in either order.
            for (auto s = counts.cbegin(); s != counts.cend(); ++s) {
                const bool better = s.value() > most
                                    || (s.value() == most
                                        && (s.key() == canonScript || (wanted != canonScript && s.key() < wanted)));
                if (better) {
                    most = s.value();
                    wanted = s.key();
                }
            }
            // Without the alias query, shelfNameOf can only return the canon.
            QString name = shelfNameOf(canon, wanted, aliasReady ? &aliasQ : nullptr, it.key());
            // An empty name leaves the person's records filed under their own credit.
            if (looksLikeSeveralArtists(name))
                name.clear();
            shelfName.insert(it.key(), name);
        }

        // 10. Write what changed, and what was seen.
        DbTransaction tx(db, "shelf");
        // All writes go in one transaction. A stop breaks out of the loop and still commits what
        // was done.
        if (!tx.begin())
            return;
        QSqlQuery update(db);
        update.prepare(u"UPDATE albums SET shelf_artist=?, artist_search=?, name_latin=? WHERE id=?"_s);
        for (const ShelfRow &row : std::as_const(work)) {
            if (stopped())
                break;
            const qint64 person = recordPerson.value(row.dir);
            // A record with no finding from this pass is written only when it belongs to a
            // concerned person.
            if (!notes.foundNow.contains(row.dir) && person == 0)
                continue;
            QString shelf = person != 0 ? shelfName.value(person) : QString();
            if (person != 0 && !shelf.isEmpty()) {
                // A shelf that matches the credit by key adds nothing. A special-purpose name does
                // not replace a normal credit.
                if (artistKey(shelf) == artistKey(row.artist))
                    shelf.clear();
                else if (names::isSpecialPurposeArtist(shelf) && !names::isSpecialPurposeArtist(row.artist))
                    shelf.clear();
            }
            const QString filing = shelf.isEmpty() ? row.artist : shelf;
            // The skeleton is made only when the filing name has non-Latin letters; otherwise
            // name_latin is written as NULL.
            const QString skeleton = mb::firstNonLatinScript(filing) != 0 ? mb::foldSkeleton(filing) : QString();
            // artist_search always holds the key of the name the record is filed under.
            const QString key = artistKey(filing);
            // When nothing differs, only the seen note is written.
            if (shelf == row.shelfArtist && skeleton == row.nameLatin && key == row.artistKey) {
                notes.noteShelfSeen(row, row.shelfArtist, row.nameLatin, row.artistKey);
                continue;
            }
            update.addBindValue(shelf);
            update.addBindValue(key);
            update.addBindValue(skeleton.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(skeleton));
            update.addBindValue(row.id);
            update.exec();
            notes.noteShelfSeen(row, shelf, skeleton, key);
            // An unchanged shelf counts as a key fix or a skeleton fix. A new, non-empty shelf
            // counts as found, split by how the person was found. A cleared shelf counts as went
            // back.
            if (shelf == row.shelfArtist) {
                if (skeleton == row.nameLatin)
                    ++keys;
                else
                    ++skeletons;
            } else if (!shelf.isEmpty()) {
                ++found;
                if (personFromWork.value(person))
                    ++fromComposer;
                else
                    ++fromName;
            } else {
                ++wentBack;
            }
        }
        if (!tx.commit())
            return;
    }

    if (keys > 0)
        qInfo().noquote() << u"[organise] Κλειδιά ραφιού που είχαν ξεφύγει από το όνομά του: %1"_s.arg(keys);
    if (skeletons > 0)
        qInfo().noquote() << u"[organise] Σκελετοί ονομάτων: %1 (για να βρίσκονται και γραμμένα με λατινικά)"_s.arg(
            skeletons);
    if (found > 0 || wentBack > 0)
        qInfo().noquote() << u"[organise] Ράφια: %1 δίσκοι βρήκαν το όνομα πίσω από την πίστωση (%2 από τον συνθέτη, %3 "
                             "από το όνομα)%4 — %5 ms"_s.arg(found)
                                 .arg(fromComposer)
                                 .arg(fromName)
                                 .arg(wentBack > 0 ? u", %1 γύρισαν πίσω"_s.arg(wentBack) : QString())
                                 .arg(clock.elapsed());
}

} // namespace quenlet::librarian
