// Starting the library afresh: everything worked out about the records goes, so that the next scan
// and the librarian build it again; the listener's corrections and the tag backups stay.

#include "library/library.h"

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/storeutil.h"

#include <QDebug>
#include <QSqlQuery>

using quenlet::store::mainDb;

QString Library::freshStart()
{
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return tr("the library database is not open");
    // Clearing a newer library would also drop its version, and the next launch would climb over it.
    if (const QString refused = writeRefusal(); !refused.isEmpty())
        return refused;

    const qint64 records = queryNumber(db, QStringLiteral("SELECT COUNT(*) FROM albums"), 0);
    const qint64 corrections = queryNumber(db, QStringLiteral("SELECT COUNT(*) FROM overrides"), 0);
    const qint64 backups = queryNumber(db, QStringLiteral("SELECT COUNT(*) FROM tag_backup"), 0);

    quenlet::DbTransaction tx(db, "freshStart");
    if (!tx.begin())
        return tr("could not start clearing (the library is busy)");

    bool ok = true;
    // Each statement names itself in the log when it fails.
    const auto run = [&db, &ok](const QString &statement) -> int {
        QSqlQuery q(db);
        if (!quenlet::db::run(q, statement, {}, statement)) {
            ok = false;
            return 0;
        }
        return q.numRowsAffected();
    };
    // Shares name records by id, and ids are never given again: a lent record that is cleared
    // leaves its shares, rather than leaving them pointing at nothing.
    int unshared = 0;
    if (tableExists(db, QStringLiteral("share_album")))
        unshared = run(QStringLiteral("DELETE FROM share_album WHERE album_id IN (SELECT id FROM albums)"));
    run(QStringLiteral("DELETE FROM album_person"));
    run(QStringLiteral("DELETE FROM enrich_album"));
    run(QStringLiteral("DELETE FROM albums"));
    run(QStringLiteral("DELETE FROM meta WHERE key='schema_version'"));
    for (const char *statement : {"DELETE FROM albums_fts", "DELETE FROM tracks_fts", "DELETE FROM family_dirty"})
        QSqlQuery(db).exec(QString::fromLatin1(statement));
    if (!ok) {
        tx.rollback();
        return tr("could not clear the derived tables");
    }
    if (!tx.commit())
        return tr("could not clear the derived tables (the commit was refused)");

    QSqlQuery(db).exec(QStringLiteral("VACUUM"));
    countAlbums();
    countCoversLater();
    emit shelvesChanged();

    QString answer = tr("Cleared %1 albums and everything derived from them. Kept %2 tag corrections and %3 backups — "
                        "the only things here that nothing could make again. Playlists and listening history were "
                        "never in this database and are untouched; pictures already fetched are still in their "
                        "folder, and will be found again by whatever puts them there.")
                         .arg(records)
                         .arg(corrections)
                         .arg(backups);
    if (unshared > 0)
        answer += tr(" Albums lent to guests were taken out of their shares.");
    qInfo().noquote() << QStringLiteral("[fresh] ") + answer;
    return answer;
}
