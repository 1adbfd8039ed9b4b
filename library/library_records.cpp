// Reads of single records for the window, the remote server and start-up, and the corrections the
// scan writer carries onto freshly read records. Every read answers empty, never an error.

#include "library/library.h"

#include "library/albumrows.h"
#include "library/guistall.h"
#include "library/locations/locationkeys.h"
#include "library/storeutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

using quenlet::store::lastPart;
using quenlet::store::mainDb;

// Answers the window's single-record reads from the main database connection and writes stored
// user corrections onto records. albumByDir, tracksFor and countAlbums query the albums table, and
// albumByDir also pulls two enrich_album fields. An empty key, a closed database or a failed query
// gives an empty result. readOverrides gathers the overrides table into one entry per folder, and
// applyOverrides writes an entry onto a record's album fields and tracklist. Here albumByDir looks
// up one album by its key and adds the year, the not-all-here reason and the not-all-here file
// name.
QVariantMap Library::albumByDir(const QString &dir) const
{
    const GuiStallTimer stall("albumByDir");
    const QString key = quenlet::libint::keyOrPath(dir);
    if (key.isEmpty())
        return {};
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString extra = QStringLiteral(",year,(SELECT e.nah_why FROM enrich_album e WHERE e.dir=albums.dir),"
                                         "(SELECT e.nah_file FROM enrich_album e WHERE e.dir=albums.dir)");
    if (!q.prepare(QStringLiteral("SELECT %1 FROM albums WHERE dir=?")
                       .arg(albumRowColumns(extra, true, QStringLiteral("albums")))))
        return {};
    q.addBindValue(key);
    if (!q.exec() || !q.next())
        return {};
    QVariantMap row = albumRowFromQuery(q, true);
    // The extra columns are read at 10, 11 and 12, so this relies on albumRowColumns putting
    // exactly ten columns before them. A NULL year leaves the key out instead of storing 0.
    if (!q.value(10).isNull())
        row.insert(QStringLiteral("year"), q.value(10).toInt());
    row.insert(QStringLiteral("notAllHereWhy"), q.value(11).toString());
    const QString nahFile = q.value(12).toString();
    // Only the last path part of the resolved file is shown, and an empty stored file stays an
    // empty string without being resolved.
    row.insert(QStringLiteral("notAllHereFile"),
               nahFile.isEmpty() ? QString() : lastPart(quenlet::libint::resolveLoose(nahFile)));
    return row;
}

// Lists at most 50 albums in folders below dir, in dir order. Unlike the other reads, dir is bound
// as given, without keyOrPath, and an empty dir returns nothing.
QVariantList Library::albumsUnder(const QString &dir) const
{
    const GuiStallTimer stall("albumsUnder");
    QVariantList out;
    if (dir.isEmpty())
        return out;
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM albums WHERE dir > ? AND dir < ? ORDER BY dir LIMIT 50")
                       .arg(albumRowColumns(QString(), true, QStringLiteral("albums")))))
        return out;
    // Every folder strictly below: "0" is the character after "/".
    q.addBindValue(QString(dir + QLatin1Char('/')));
    // For dir "/m/a" the bounds are "/m/a/" and "/m/a0", so "/m/a/x" and "/m/a/y/z" match, while
    // "/m/a" itself and "/m/ab" do not.
    q.addBindValue(QString(dir + QLatin1Char('0')));
    if (!q.exec())
        return out;
    while (q.next())
        out.append(albumRowFromQuery(q, true));
    return out;
}

QVariantList Library::tracksFor(const QString &dir) const
{
    const GuiStallTimer stall("tracksFor");
    const QString key = quenlet::libint::keyOrPath(dir);
    const QSqlDatabase db = mainDb();
    if (key.isEmpty() || !db.isOpen())
        return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT tracklist FROM albums WHERE dir=?"));
    q.addBindValue(key);
    if (!q.exec() || !q.next())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(q.value(0).toString().toUtf8());
    // Invalid JSON or a tracklist that is not an array becomes an empty list, which is still
    // passed to resolveTracklist with the key.
    const QVariantList tracks = doc.isArray() ? doc.array().toVariantList() : QVariantList();
    return quenlet::libint::resolveTracklist(key, tracks);
}

void Library::countAlbums()
{
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return;
    QSqlQuery q(db);
    int count = 0;
    // A failed query publishes 0. Only a closed database leaves the previous count untouched.
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM albums")) && q.next())
        count = q.value(0).toInt();
    setAlbumCount(count);
}

// Collects every override row whose source is not 'mb-off' into one entry per folder, so several
// rows for one dir merge. A failed query returns an empty hash.
QHash<QString, OverrideEntry> Library::readOverrides(const QSqlDatabase &db)
{
    QHash<QString, OverrideEntry> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT dir,track_index,title,artist,genre,source FROM overrides WHERE source IS NULL OR "
                               "source <> 'mb-off'")))
        return {};
    while (q.next()) {
        OverrideEntry &entry = out[q.value(0).toString()];
        const int index = q.value(1).toInt();
        // A negative track_index marks the album-level row. Its genre counts as ours only when it
        // is non-empty and the source is 'mb'.
        if (index < 0) {
            entry.title = q.value(2).toString();
            entry.artist = q.value(3).toString();
            entry.genre = q.value(4).toString();
            entry.genreOurs = !entry.genre.isEmpty() && q.value(5).toString() == QLatin1String("mb");
            continue;
        }
        // An empty title is skipped, but for artists only NULL is skipped. An empty artist is kept
        // so that applyOverrides removes that track's artist.
        const QString title = q.value(2).toString();
        if (!title.isEmpty())
            entry.trackTitles.insert(index, title);
        if (!q.value(3).isNull())
            entry.trackArtists.insert(index, q.value(3).toString());
    }
    return out;
}

// Empty album fields leave the record's value alone, and genreOurs is set only together with a
// non-empty genre.
void applyOverrides(QVariantMap &record, const OverrideEntry &entry)
{
    if (!entry.title.isEmpty())
        record.insert(QStringLiteral("title"), entry.title);
    if (!entry.artist.isEmpty())
        record.insert(QStringLiteral("artist"), entry.artist);
    if (!entry.genre.isEmpty()) {
        record.insert(QStringLiteral("genre"), entry.genre);
        if (entry.genreOurs)
            record.insert(QStringLiteral("genreOurs"), true);
    }
    // The tracklist is copied and written back only when a track correction exists.
    if (entry.trackTitles.isEmpty() && entry.trackArtists.isEmpty())
        return;
    QVariantList tracks = record.value(QStringLiteral("tracklist")).toList();
    const QString titleKey = QStringLiteral("title");
    const QString artistKey = QStringLiteral("artist");
    for (auto it = entry.trackTitles.cbegin(); it != entry.trackTitles.cend(); ++it) {
        // Indices outside the tracklist are skipped: with three tracks, a correction at index 5
        // changes nothing.
        if (it.key() < 0 || it.key() >= tracks.size())
            continue;
        QVariantMap track = tracks[it.key()].toMap();
        track.insert(titleKey, it.value());
        tracks[it.key()] = track;
    }
    for (auto it = entry.trackArtists.cbegin(); it != entry.trackArtists.cend(); ++it) {
        if (it.key() < 0 || it.key() >= tracks.size())
            continue;
        QVariantMap track = tracks[it.key()].toMap();
        if (it.value().isEmpty())
            track.remove(artistKey);
        else
            track.insert(artistKey, it.value());
        tracks[it.key()] = track;
    }
    record.insert(QStringLiteral("tracklist"), tracks);
}
