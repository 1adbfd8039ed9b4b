// Writing a record's names into its audio files, after keeping a copy of what each file's tags said
// before the program's first write, and putting that copy back. All of it runs on the GUI thread,
// one file after another.

#include "library/library.h"

#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/filetags.h"
#include "library/guistall.h"
#include "library/locations/locationkeys.h"
#include "library/schema/schema_genres.h"
#include "library/storeutil.h"
#include "library/tagsuffix.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

#include <optional>

using quenlet::store::lastPart;
using quenlet::store::mainDb;
using quenlet::store::nonNull;
using quenlet::store::nowSecs;

namespace {

bool takesTags(const QString &path)
{
    // Only the lowercased suffix decides, so "FLAC" and "flac" get the same answer.
    return quenlet::scan::suffixTakesTags(QFileInfo(path).suffix().toLower());
}

// Distinct non-empty "path" values of a resolved tracklist, in order.
QStringList filesOf(const QVariantList &tracks)
{
    // Keeps the first-seen order: tracks with paths a, b, a and "" give a, b.
    QStringList files;
    for (const QVariant &track : tracks) {
        const QString path = track.toMap().value(QStringLiteral("path")).toString();
        if (!path.isEmpty() && !files.contains(path))
            files.append(path);
    }
    return files;
}

bool inForce(const QVariant &source)
{
    // A null source counts as in force; only the exact string "mb-off" switches a correction off.
    return source.isNull() || source.toString() != QLatin1String("mb-off");
}

// The genre to write into the files: the listener's own correction when in force, else the first of
// the record's top genres in crown order. Never the joined label (the next scan would read it as one
// new genre), never the mixtape shelf or the no-genre label. Absent: the files keep their genre.
std::optional<QString> genreToWrite(const QSqlDatabase &db, const QString &dir, const QString &corrected)
{
    // A non-empty correction wins without any query.
    if (!corrected.isEmpty())
        return corrected;
    QSqlQuery q(db);
    // Among the record's top genres, the mixtape and unspecified labels are excluded and the
    // alphabetically first name is taken.
    q.prepare(QStringLiteral("SELECT genre FROM album_genre WHERE dir=? AND top=1 AND genre<>? AND genre<>? "
                             "ORDER BY genre LIMIT 1"));
    q.addBindValue(dir);
    q.addBindValue(QString::fromLatin1(quenlet::schema::mixtapeGenre));
    q.addBindValue(QString::fromLatin1(quenlet::schema::unspecifiedGenre));
    // An empty genre value counts as no genre, so the files keep theirs.
    if (q.exec() && q.next() && !q.value(0).toString().isEmpty())
        return q.value(0).toString();
    return std::nullopt;
}

// Drops the corrections now carried by the files themselves; a row with the listener's marks stays,
// emptied of its names.
void dropWrittenCorrections(const QSqlDatabase &db, const QString &dir, const QList<int> &indexes)
{
    // With nothing to drop, no transaction is opened.
    if (indexes.isEmpty())
        return;
    quenlet::DbTransaction tx(db, "writeTagsToFiles");
    bool ok = tx.begin();
    // The two WHERE clauses split the rows: one with a mark (all_here or mixtape) is kept with its
    // names nulled, and one without is deleted. Each row is touched by exactly one statement.
    for (int index : indexes) {
        if (!ok)
            break;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE overrides SET title=NULL,artist=NULL,genre=NULL,was=NULL,source=NULL WHERE "
                                 "dir=? AND track_index=? AND (all_here IS NOT NULL OR mixtape IS NOT NULL)"));
        q.addBindValue(dir);
        q.addBindValue(index);
        ok = quenlet::db::execOrLog(q, "tags: keep the marks");
        if (!ok)
            break;
        q.prepare(QStringLiteral("DELETE FROM overrides WHERE dir=? AND track_index=? AND all_here IS NULL AND mixtape "
                                 "IS NULL"));
        q.addBindValue(dir);
        q.addBindValue(index);
        ok = quenlet::db::execOrLog(q, "tags: written corrections");
    }
    // At this point the files are already written; a failed step or commit only warns, and the
    // corrections are not committed away.
    if (!ok || !tx.commit()) {
        qWarning().noquote() << QStringLiteral("[tags] %1: the names are in the files, but the library keeps its "
                                               "corrections too")
                                    .arg(dir);
    }
}

} // namespace

QString Library::writeTagsToFiles(const QString &dir, const QStringList &busyPaths)
{
    // The return value is a message for the listener; an empty string means everything succeeded.
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return tr("The library database is not open.");
    // The files' tags and the library's rows change together: neither while the library may not be written.
    if (const QString refused = writeRefusal(); !refused.isEmpty())
        return refused;

    QString recordTitle;
    QString recordArtist;
    QVariantList tracks;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT title,artist,genre,tracklist FROM albums WHERE dir=?"));
        q.addBindValue(dir);
        if (!q.exec())
            return tr("The library database could not be read just now. Nothing was changed.");
        if (!q.next())
            return tr("That album is no longer in the library.");
        recordTitle = q.value(0).toString();
        recordArtist = q.value(1).toString();
        const QJsonDocument doc = QJsonDocument::fromJson(q.value(3).toString().toUtf8());
        // A tracklist that is not a JSON array is resolved from an empty list, which ends at the
        // "no taggable files" message below.
        tracks = quenlet::libint::resolveTracklist(dir, doc.isArray() ? doc.array().toVariantList() : QVariantList());
    }

    // The corrections in force: track titles, and which rows there are at all.
    QHash<int, QString> correctedTitles;
    QList<int> rowsInForce;
    QString correctedGenre;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT track_index,title,source,genre FROM overrides WHERE dir=?"));
        q.addBindValue(dir);
        // A failed read of overrides is not an error: the write goes ahead with no corrections.
        if (q.exec()) {
            while (q.next()) {
                if (!inForce(q.value(2)))
                    continue;
                const int index = q.value(0).toInt();
                rowsInForce.append(index);
                // A negative index is the record-wide row, whose genre is the correction. Rows
                // with an index of 0 or more are tracks, and give a title only when it is
                // non-empty.
                if (index < 0) {
                    correctedGenre = q.value(3).toString();
                } else if (!q.value(1).toString().isEmpty()) {
                    correctedTitles.insert(index, q.value(1).toString());
                }
            }
        }
    }

    QStringList files;
    QHash<QString, int> trackCount;
    QHash<QString, QString> fileTitle;
    QHash<QString, QString> filePerformer;
    QHash<int, QString> fileOfEntry;
    // Several tracks can share one file, such as a whole-disc file, and trackCount counts them.
    // The index i matches track_index in overrides.
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QVariantMap entry = tracks[i].toMap();
        const QString path = entry.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        if (!files.contains(path))
            files.append(path);
        ++trackCount[path];
        fileOfEntry.insert(int(i), path);
        if (correctedTitles.contains(int(i)))
            fileTitle.insert(path, correctedTitles.value(int(i)));
        const QString performer = entry.value(QStringLiteral("artist")).toString();
        // A later track in the same file overwrites the performer, but it is used only when the
        // file holds one track.
        if (!performer.isEmpty())
            filePerformer.insert(path, performer);
    }
    if (files.isEmpty())
        return tr("This album has no taggable files. Its details come from the disc itself.");
    // Any busy file refuses the whole write before a single file is touched.
    for (const QString &file : files) {
        if (busyPaths.contains(file, Qt::CaseSensitive)) {
            return tr("Stop playback first. Quenlet is currently reading a file from this album, and writing to it "
                      "could damage what you hear.");
        }
    }

    // The genre is worked out once and goes into every file.
    const std::optional<QString> genre = genreToWrite(db, dir, correctedGenre);
    QStringList skipped;
    QStringList notBackedUp;
    QStringList failed;
    for (const QString &file : files) {
        const QString name = lastPart(file);
        if (!takesTags(file)) {
            skipped.append(name);
            continue;
        }
        // The current tags are read and then backed up. INSERT OR IGNORE keeps the first backup
        // for a path, so later writes never replace the copy made before the first write.
        const quenlet::scan::FileTags now = quenlet::scan::readFileTags(file);
        QSqlQuery backup(db);
        backup.prepare(QStringLiteral("INSERT OR IGNORE INTO tag_backup(path,title,artist,album,genre,saved_at,"
                                      "track_artist,album_artist) VALUES(?,?,?,?,?,?,?,?)"));
        for (const QVariant &value :
             QVariantList{quenlet::libint::keyOrPath(file), nonNull(now.title), nonNull(now.artist), nonNull(now.album),
                          nonNull(now.genre), nowSecs(), nonNull(now.trackArtist), nonNull(now.albumArtist)})
            backup.addBindValue(value);
        // A file whose backup failed is left untouched.
        if (!quenlet::db::execOrLog(backup, "tags: backup")) {
            notBackedUp.append(name);
            continue;
        }

        // A 12-track whole-disc file has a count of 12, so it gets no title, a false title flag
        // and the record artist. A one-track file whose performer is X gets artist X, with the
        // record artist as album artist.
        const bool single = trackCount.value(file) == 1;
        const QString title = single ? fileTitle.value(file) : QString();
        const bool titleFlag = single && fileTitle.contains(file);
        QString artist = recordArtist;
        std::optional<QString> albumArtist;
        if (single && filePerformer.contains(file)) {
            artist = filePerformer.value(file);
            albumArtist = recordArtist;
        }
        // A failed write is recorded and the loop moves on to the next file.
        if (!quenlet::tags::writeFileTags(file, recordTitle, artist, genre, title, titleFlag, albumArtist))
            failed.append(name);
    }

    // Emitted even when some files failed, because others may have changed.
    emit shelvesChanged();

    // Not-backed-up files are reported first, then failed writes. Corrections are dropped only
    // when neither happened and no file was skipped.
    if (!notBackedUp.isEmpty()) {
        return tr("Left %1 file(s) untouched (%2), because the library could not first keep a copy of what their tags "
                  "said, and a change nobody can undo is not worth making. Is another Quenlet open?")
            .arg(notBackedUp.size())
            .arg(notBackedUp.join(QStringLiteral(", ")));
    }
    if (!failed.isEmpty()) {
        return tr("Could not write %1 of %2 files: %3. The library keeps your fix.")
            .arg(failed.size())
            .arg(files.size())
            .arg(failed.join(QStringLiteral(", ")));
    }
    if (skipped.isEmpty()) {
        // Only what went into every file it applies to leaves the library: the record's own row, and
        // the rows of tracks that have a file to themselves. Tracks inside a whole-disc file keep theirs.
        QList<int> written;
        for (int index : rowsInForce) {
            // Suppose rows -1, 0 and 3 are in force, track 0 has its own file and track 3 is
            // inside a 12-track file: -1 and 0 are dropped. An index with no entry maps to an
            // empty path, whose count is 0, so that row is kept.
            if (index < 0 || trackCount.value(fileOfEntry.value(index)) == 1)
                written.append(index);
        }
        dropWrittenCorrections(db, dir, written);
    }
    return QString();
}

QString Library::revertFileTags(const QString &dir, const QStringList &busyPaths)
{
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return tr("The library database is not open.");
    // The files' tags and the library's rows change together: neither while the library may not be written.
    if (const QString refused = writeRefusal(); !refused.isEmpty())
        return refused;
    const QStringList files = filesOf(tracksFor(dir));
    for (const QString &file : files) {
        if (busyPaths.contains(file, Qt::CaseSensitive))
            return tr("Stop playback first. Quenlet is currently reading a file from this album.");
    }
    int restored = 0;
    QStringList failed;
    for (const QString &file : files) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT title,artist,album,genre,track_artist,album_artist FROM tag_backup WHERE path=?"));
        q.addBindValue(quenlet::libint::keyOrPath(file));
        // A file with no backup row is skipped silently and does not count as a failure.
        if (!q.exec() || !q.next())
            continue;
        const QString title = q.value(0).toString();
        const QString album = q.value(2).toString();
        const QString genre = q.value(3).toString();
        bool written = false;
        // A null track_artist puts the plain artist column back with no album artist; otherwise
        // the track and album artists are restored separately.
        if (q.value(4).isNull()) {
            written = quenlet::tags::writeFileTags(file, album, q.value(1).toString(), genre, title, true);
        } else {
            written = quenlet::tags::writeFileTags(file, album, q.value(4).toString(), genre, title, true,
                                                   q.value(5).toString());
        }
        if (written)
            ++restored;
        else
            failed.append(lastPart(file));
    }
    if (!failed.isEmpty())
        return tr("Restored %1 file(s); failed: %2.").arg(restored).arg(failed.join(QStringLiteral(", ")));
    // No file had a backup, so nothing was restored and the message says the files were never
    // written.
    if (restored == 0)
        return tr("Quenlet has never written to this album's files.");
    return QString();
}

bool Library::hasFileBackup(const QString &dir) const
{
    const GuiStallTimer stall("hasFileBackup");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    // Prepared once and rebound for each track; the first track path with a backup row answers
    // true.
    q.prepare(QStringLiteral("SELECT 1 FROM tag_backup WHERE path=?"));
    for (const QVariant &track : tracksFor(dir)) {
        const QString path = track.toMap().value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        q.addBindValue(quenlet::libint::keyOrPath(path));
        if (q.exec() && q.next())
            return true;
    }
    return false;
}

QVariantMap Library::fileWriteInfo(const QString &dir) const
{
    int writable = 0;
    QStringList blocked;
    // A closed database gives all-zero counts and an empty blocked list.
    const QStringList files = mainDb().isOpen() ? filesOf(tracksFor(dir)) : QStringList();
    for (const QString &file : files) {
        if (takesTags(file))
            ++writable;
        else
            blocked.append(lastPart(file));
    }
    // total counts distinct files, and writable plus the blocked entries always equals total.
    return {{QStringLiteral("total"), int(files.size())},
            {QStringLiteral("writable"), writable},
            {QStringLiteral("blocked"), blocked}};
}
