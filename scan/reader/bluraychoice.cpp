// A Blu-ray's record chosen on the record page: the row's tracklist is rewritten at once, the choice
// remembered, and a worker drops the identity the old record had.

#include "scan/scanner.h"

#include "core/desktop/crashstack.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/guistall.h"
#include "library/library.h"
#include "library/locations/locationkeys.h"
#include "library/namefold.h"
#include "scan/records.h"
#include "sources/bluray/bluray.h"
#include "sources/bluray/bluray_choice.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <chrono>
#include <optional>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

bool Scanner::chooseBlurayRecord(const QString &discRoot, int record)
{
    GuiStallTimer stall("chooseBlurayRecord");
    // The resolved path is what is read from disk. The key finds the albums row and is what the
    // worker later works on.
    const QString path = libint::resolve(discRoot);
    const QString key = libint::keyOrPath(discRoot);
    const bluray::Disc disc = bluray::readDisc(path);
    // A disc with no streams, or a record index out of range, changes nothing.
    if (disc.streams.isEmpty() || record < 0 || record >= disc.recordCount)
        return false;
    // The stream chosen earlier for this record wins. Otherwise bestStream picks one, and without
    // any stream nothing changes.
    int stream = bluray::rememberedStream(disc, path, record);
    if (stream < 0)
        stream = bluray::bestStream(disc, record, 2);
    if (stream < 0)
        return false;
    const QString what = Library::tr("the record chosen on this disc");
    // The main connection is only looked up, not opened here. A closed one is reported as not
    // saved.
    QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
    if (!db.isOpen())
        return m_lib.noteNotSaved(what);
    QSqlQuery find(db);
    find.prepare(u"SELECT id FROM albums WHERE dir=?"_s);
    find.addBindValue(key);
    if (!find.exec() || !find.next())
        return false;
    const qint64 id = find.value(0).toLongLong();
    find.finish();
    const QVariantList entries = blurayTrackEntries(disc, path, record, stream);
    QSqlQuery up(db);
    up.prepare(u"UPDATE albums SET tracklist=?,track_count=?,track_search=? WHERE id=?"_s);
    // Tracklist, track count and search text are rewritten together in one UPDATE.
    up.addBindValue(QString::fromUtf8(tracklistJson(libint::storeTracklist(key, entries))));
    up.addBindValue(int(entries.size()));
    up.addBindValue(trackSearchText(entries));
    up.addBindValue(id);
    if (!db::execOrLog(up, "chooseBlurayRecord: tracklist"))
        return m_lib.noteNotSaved(what);
    // The choice is remembered only after the row is written.
    bluray::rememberRecord(path, disc, record);
    emit m_lib.shelvesChanged();
    // Each choice takes a new generation. A worker that finds a newer generation on entry does
    // nothing, so quick successive choices leave the identity work to the newest.
    const quint64 generation = m_recordGeneration.fetch_add(1) + 1;
    std::lock_guard guard(m_blurayThreadsLock);
    m_blurayWorkers.emplace_back([this, key, generation] { dropOldBlurayIdentity(key, generation); });
    return true;
}

void Scanner::dropOldBlurayIdentity(const QString &discKey, quint64 generation)
{
    reserveCrashStack();
    // Workers run one at a time.
    std::lock_guard serial(m_blurayLock);
    if (m_recordGeneration.load() != generation)
        return;
    {
        db::WorkerConnection connection(u"quenlet_bdrecord"_s);
        if (connection.isOpen()) {
            const QSqlDatabase &db = connection.database();
            // If BEGIN IMMEDIATE fails, one more try follows 200 ms later through a DbTransaction.
            // If that fails too, the old identity is left for a later pass.
            bool begun = execOn(db, "BEGIN IMMEDIATE", "chooseBlurayRecord: old identity");
            std::optional<DbTransaction> second;
            if (!begun) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                second.emplace(db, "chooseBlurayRecord: old identity");
                begun = second->begin();
                if (!begun)
                    qWarning().noquote() << u"bluray: the database was busy, the new record's names wait for the next pass"_s;
            }
            if (begun) {
                // The old identity goes first: the disc's own names back, then what it brought.
                const bool ok = m_lib.reidentifyBlurayFolder(db, discKey);
                QSqlQuery del(db);
                del.prepare(u"DELETE FROM enrich_album WHERE dir=?"_s);
                del.addBindValue(discKey);
                // The delete runs only after reidentifying succeeded. Either failure rolls the
                // whole transaction back on both paths below.
                const bool deleted = ok && db::execOrLog(del, "chooseBlurayRecord: old identity");
                del.finish();
                bool committed = false;
                if (second) {
                    if (deleted)
                        committed = second->commit();
                    else
                        second->rollback();
                } else if (!deleted || !execOn(db, "COMMIT", "chooseBlurayRecord: old identity")) {
                    execOn(db, "ROLLBACK", "chooseBlurayRecord: old identity");
                } else {
                    committed = true;
                }
                // The record now holds other music: identify it again at once.
                if (committed)
                    m_lib.identifyArrivals(db, {discKey});
            }
        }
    }
    // The shelves are told only if no newer choice has arrived meanwhile.
    if (m_recordGeneration.load() == generation)
        post([this] { emit m_lib.shelvesChanged(); });
}

} // namespace quenlet::scan
