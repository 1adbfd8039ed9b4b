// Opening the library database: the main connection, its journal, the ladder where a library lacks
// the basics, the location keys and folder list, search texts and full-text tables, and the start
// of the tidying thread. Runs once, on the GUI thread, inside the constructor.

#include "library/library.h"

#include "core/desktop/crashstack.h"
#include "library/cachebuckets.h"
#include "library/db.h"
#include "library/locations/foldermoves.h"
#include "library/libraryflags.h"
#include "library/locations/locationkeys.h"
#include "library/namefold.h"
#include "library/schema/schema.h"
#include "library/storeutil.h"
#include "library/schema/tidying.h"
#include "text/genrecatalog.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace quenlet {

namespace {

// Set false at the start of every opening and true only by prepareSearch, when both full-text
// tables exist, the album search texts were not just recomputed and meta holds fts_version "2".
// Being std::atomic, it can be read and written without a lock.
std::atomic<bool> g_ftsReady{false};
// Set false at each opening; prepareSearch raises it only when track_version is "4", or is absent
// on a library whose fts_version is "2", and only if both full-text tables exist.
std::atomic<bool> g_trackFtsReady{false};
// Set false at each opening and set again from libint::locKeysDone after the ladder has had its
// chance. openLibrary reads it to choose between following drives and moves, or showing the note
// that nothing is read in.
std::atomic<bool> g_locKeysActive{false};

// albums lacks its folder column or one of the columns every later query relies on.
bool albumsLacksBasics(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA table_info(albums)")))
        return true;
    bool hasDir = false;
    // Column 1 of table_info is the column name. A missing albums table yields no rows, so hasDir
    // stays false and a brand-new file also reports lacking basics.
    while (q.next())
        hasDir = hasDir || q.value(1).toString() == QLatin1String("dir");
    if (!hasDir)
        return true;
    // Each later column is checked separately. For example, an albums table with dir but no
    // first_seen still returns true.
    for (const char *column : {"search", "artist_search", "shelf_artist", "first_seen"}) {
        if (!hasColumn(db, QStringLiteral("albums"), QString::fromLatin1(column)))
            return true;
    }
    return false;
}

// A meta value, and whether the key was there.
QString metaValue(const QSqlDatabase &db, const QString &key, bool *present = nullptr)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key=?"));
    q.addBindValue(key);
    // A failed query, such as one on a file with no meta table yet, reads the same as an absent
    // key. In both cases *present is false and the value is empty.
    const bool found = q.exec() && q.next();
    if (present)
        *present = found;
    return found ? q.value(0).toString() : QString();
}

// The schema version the library notes, read without a word when there is none (a new file).
int storedSchemaVersion(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    // A missing meta table, a missing key or a non-numeric value all give 0. So a new or
    // unversioned file is never taken for one written by a newer program.
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key='schema_version'")) || !q.next())
        return 0;
    return q.value(0).toString().toInt();
}

} // namespace

bool ftsReady()
{
    return g_ftsReady.load();
}

void setFtsReady(bool ready)
{
    g_ftsReady = ready;
}

bool trackFtsReady()
{
    return g_trackFtsReady.load();
}

void setTrackFtsReady(bool ready)
{
    g_trackFtsReady = ready;
}

bool locKeysActive()
{
    return g_locKeysActive.load();
}

void setLocKeysActive(bool active)
{
    g_locKeysActive = active;
}

} // namespace quenlet

// Replaces the note rather than adding to it, so during opening the last caller's note is the one
// shown.
void Library::setDbNote(const QString &note)
{
    m_dbNote = note;
    emit dbNoteChanged();
}

// Returns whether the library can still be shown. True means it opens read-only with m_unwritable
// set; false means the caller gives up on the file. The order of checks sets which reason wins. A
// non-database file is never shown; a read-only file is blamed before its folder; an unwritable
// folder is blamed before SQLite's own read-only code.
bool Library::noteUnusable(const QString &path, const QString &code, const QString &reason)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // SQLite's own code for a file that is not a database.
    if (code == QLatin1String("26")) {
        qWarning().noquote() << QStringLiteral("[db] %1 is not a database (%2) — left as it is").arg(path, reason);
        setDbNote(tr("The library file %1 is not a database Quenlet can read, so nothing is shown. It has been left "
                     "as it is; move it away and Quenlet starts a new library.")
                      .arg(path));
        return false;
    }
    if (file.exists() && !file.isWritable()) {
        m_unwritableWhy = tr("the library file is read-only");
        m_unwritable = true;
        qWarning().noquote() << QStringLiteral("[db] %1 is read-only — the library is shown, nothing is saved").arg(path);
        setDbNote(tr("The library file %1 is read-only, so Quenlet shows the library but cannot save any change to "
                     "it. Make the file writable and open Quenlet again.")
                      .arg(path));
        return true;
    }
    // Reached only when the file is missing or writable. Without the file there is nothing to
    // show, so the result follows whether the file exists.
    if (!QFileInfo(folder).isWritable()) {
        m_unwritableWhy = tr("nothing can be written in its folder");
        m_unwritable = true;
        qWarning().noquote() << QStringLiteral("[db] nothing can be written in %1 — the library is not saved").arg(folder);
        setDbNote(file.exists()
                      ? tr("Nothing can be written in the library's folder %1, so Quenlet shows the library but cannot "
                           "save any change to it. Make the folder writable and open Quenlet again.")
                            .arg(folder)
                      : tr("Nothing can be written in the library's folder %1, so Quenlet cannot keep a library there. "
                           "Make the folder writable and open Quenlet again.")
                            .arg(folder));
        return file.exists();
    }
    // SQLite's own code for a database it may only read.
    if (code == QLatin1String("8")) {
        // The driver's message becomes the reason given for refusing changes.
        m_unwritableWhy = reason;
        m_unwritable = true;
        qWarning().noquote() << QStringLiteral("[db] %1 cannot be written (%2) — the library is shown, nothing is saved")
                                    .arg(path, reason);
        setDbNote(tr("The library file %1 cannot be written (%2), so Quenlet shows the library but cannot save any "
                     "change to it.")
                      .arg(path, reason));
        return true;
    }
    // Any other code leaves the file untouched and the library unopened.
    qWarning().noquote() << QStringLiteral("[db] %1 could not be used (%2) — left as it is").arg(path, reason);
    setDbNote(tr("The library file %1 could not be used (%2). It has been left as it is.").arg(path, reason));
    return false;
}

void Library::openLibrary()
{
    using namespace quenlet;

    // The tidying thread's object exists from here on, so that the ladder below can show its note.
    TidyingThread::Hooks hooks;
    // The thread polls this to learn that the library is shutting down.
    hooks.closing = [this] { return m_closing.load(); };
    hooks.threadStarted = [] {
        reserveCrashStack();
        backgroundPriority();
    };
    // The albums by two artists, once per launch right after the launch repairs.
    hooks.albumArtists = [this](const QSqlDatabase &db) { stepAlbumArtists(db); };
    // Clearing the flag lets startTidying run again and lets organiseLibrary stop waiting for the
    // tidying to end.
    hooks.ended = [this] { m_tidyingRunning = false; };
    m_tidy = new TidyingThread(std::move(hooks), libraryDbPath(), this);
    connect(m_tidy, &TidyingThread::tidyingNote, this, [this](bool on, const QString &note) {
        m_tidying = on;
        m_tidyingNote = note;
        emit tidyingChanged();
    });
    // Only a note that is showing is cleared, so an end without a note emits nothing.
    connect(m_tidy, &TidyingThread::tidyingOver, this, [this] {
        if (!m_tidying)
            return;
        m_tidying = false;
        m_tidyingNote.clear();
        emit tidyingChanged();
    });
    connect(m_tidy, &TidyingThread::dbNote, this, &Library::setDbNote);
    // Tidying can change the albums and covers, so both are counted again once the thread has
    // finished.
    connect(m_tidy, &TidyingThread::finished, this, [this] {
        countAlbums();
        countCoversLater();
        emit shelvesChanged();
    });

    // All three are lowered before anything is opened, so an opening that fails returns with
    // search on its fallback path and no location keys in use.
    setFtsReady(false);
    setTrackFtsReady(false);
    setLocKeysActive(false);

    const QString path = libraryDbPath();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(mainConnectionName));
    db.setDatabaseName(path);
    // Whatever noteUnusable decides, nothing was opened, so the method returns.
    if (!openDatabase(db, libraryBusyTimeoutMs)) {
        noteUnusable(path, db.lastError().nativeErrorCode(), db.lastError().text().trimmed());
        return;
    }

    // A library last written by a newer program keeps its journal as it is: switching it would
    // already write to it.
    const bool newerAtStart = storedSchemaVersion(db) > schema::currentVersion;
    if (!newerAtStart) {
        QSqlQuery q(db);
        // On failure, a true answer from noteUnusable means the library is still shown read-only
        // over this connection.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
            // The file itself cannot be used as it is: say why, and leave it untouched.
            if (!noteUnusable(path, q.lastError().nativeErrorCode(), q.lastError().text().trimmed())) {
                // The query and the local handle are released first, so nothing is left alive on
                // the connection when it is closed.
                q = QSqlQuery();
                db = QSqlDatabase();
                closeMainConnection();
                return;
            }
        } else if (QFileInfo(path).exists() && !QFileInfo(path).isWritable()) {
            // A read-only file already kept in WAL mode answers "wal" without writing anything.
            noteUnusable(path, QStringLiteral("8"), QString());
        } else {
            const QString mode = q.next() ? q.value(0).toString() : QString();
            if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                qWarning().noquote() << QStringLiteral("[db] the library did not take WAL mode (journal_mode=%1) — "
                                                       "reads will wait for writes; a network drive is the usual reason")
                                            .arg(mode.isEmpty() ? QStringLiteral("?") : mode);
                setDbNote(tr("The library is on a drive that cannot keep a write-ahead log (a network drive, usually). "
                             "Everything works, only slower while music is being read in."));
            }
        }
    }
    // The synchronous setting applies to this connection only, so it is also set on a newer or
    // read-only library.
    quenlet::db::run(db, QStringLiteral("PRAGMA synchronous=NORMAL"), {}, {});

    // noteUnusable may have raised this a few lines above, so it is read only after the journal
    // step.
    const bool unwritable = m_unwritable.load();
    // The meta table is created only where writing is allowed. If that fails, opening stops with
    // no ladder, locations or search.
    if (!newerAtStart && !unwritable
        && !execOn(db, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT)", "meta"))
        return;
    // Joins here: the tables of sharing (sharing).

    // A library last written by a newer program is shown as it is: nothing below writes to it.
    const bool newer = schema::markIfNewer(db);
    if (newer)
        setDbNote(schema::newerLibraryNote());
    // Nothing below writes to a library that is newer or cannot be written.
    const bool readOnly = newer || unwritable;

    // The ladder runs only when the albums table lacks its basics or the location steps are not
    // done. A fresh file has no albums table, so it always climbs.
    if (!readOnly && (albumsLacksBasics(db) || !libint::locStepsDone(db))) {
        QString error;
        // A failure is noted and opening goes on. The same condition holds at the next launch, so
        // the ladder is tried again then.
        if (!m_tidy->runMigrations(db, &error)) {
            setDbNote(schema::notPreparedNote(error));
            qWarning().noquote() << QStringLiteral("[db] the schema ladder did not finish (%1) — the library is used "
                                                   "as it is and the ladder is tried again at every launch")
                                        .arg(error);
        }
    }

    // Read after the ladder, because the ladder may just have made the location keys.
    setLocKeysActive(libint::locKeysDone(db));
    if (readOnly) {
        // Read the places only: following drives, pending moves and the folder setting all write.
        libint::loadAnchors(db);
    } else if (locKeysActive()) {
        // Order matters here. Drives are followed and any pending folder move is carried out
        // before the anchors are loaded, so the anchors and the folder setting reflect the move.
        // Playlists become keys before they follow the move.
        followDrivesAtOpening(db);
        QString movedFrom;
        QString movedTo;
        const QString moveNote = libint::runPendingFolderMove(db, &movedFrom, &movedTo);
        if (!moveNote.isEmpty()) {
            // A move note is added on its own line below any place note already there.
            m_placeNote = m_placeNote.isEmpty() ? moveNote : QString(m_placeNote + QLatin1Char('\n') + moveNote);
            emit placeNoteChanged();
        }
        libint::loadAnchors(db);
        installDisplacedAnchors();
        writeFolderSetting(libint::readRoots(db));
        playlistsToKeys();
        // The playlists follow only when the pending move reported both its old and its new
        // folder.
        if (!movedFrom.isEmpty() && !movedTo.isEmpty())
            playlistsFollowMove(movedFrom, movedTo);
    } else {
        setDbNote(tr("The library could not be moved to its new way of noting where your music is. Nothing has "
                     "been lost, and nothing will be read in until it is; it will be tried again the next time "
                     "Quenlet opens."));
        qWarning().noquote() << QStringLiteral("[loc] the library still notes folders by their full path — no scan "
                                               "until that is done");
    }

    schema::setGenreHidingReady(schema::albumGenreHasHidden(db));
    if (!readOnly)
        ensureAlbumArtistTable(db);
    {
        GenreCatalog &catalog = genres::catalog();
        catalog.setOpenSet(catalog.openRegions());
    }
    // Moving cached pictures into their buckets, once.
    if (!readOnly && !unwritable)
        quenlet::art::moveIntoBuckets(db);

    // Runs even for a read-only library, which then only reads the texts and full-text tables it
    // already has.
    prepareSearch(db, readOnly);
    // The tidying climbs and repairs: nothing of that can be done in a library that cannot be written.
    if (!unwritable)
        startTidying();
}

void Library::prepareSearch(const QSqlDatabase &db, bool readOnly)
{
    using namespace quenlet;

    QString ftsVersion;
    QString trackVersion;
    {
        QSqlQuery q(db);
        // One query reads both keys. Any row that is not fts_version is taken as track_version.
        if (q.exec(QStringLiteral("SELECT key,value FROM meta WHERE key IN ('fts_version','track_version')"))) {
            while (q.next()) {
                if (q.value(0).toString() == QLatin1String("fts_version"))
                    ftsVersion = q.value(1).toString();
                else
                    trackVersion = q.value(1).toString();
            }
        }
    }
    const QString searchVersion = metaValue(db, QStringLiteral("search_version"));
    bool numeric = false;
    // A missing or non-numeric search_version counts as 0. For example, an empty value gives 0,
    // which is below 4, so a recompute also resets track_version.
    int oldSearchNumber = searchVersion.toInt(&numeric);
    if (!numeric)
        oldSearchNumber = 0;

    QStringList roots = libint::readRoots(db);
    // The roots are sorted, so the same folders listed in another order give the same text and do
    // not force a recompute.
    std::sort(roots.begin(), roots.end());
    const QString rootsText = roots.join(QLatin1Char('\n'));
    bool rootsStored = false;
    QString storedRoots = metaValue(db, QStringLiteral("search_roots"), &rootsStored);
    const QString current = QStringLiteral("9");
    // A library already at version 9 that never stored its roots adopts the current ones instead
    // of being recomputed. When it is read-only, it adopts them in memory only.
    if (!rootsStored && searchVersion == current) {
        if (!readOnly) {
            quenlet::db::run(db, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('search_roots',?)"),
                             {rootsText}, {});
        }
        storedRoots = rootsText;
    }

    bool recomputed = false;
    // Recomputes when the version differs or the roots changed. For example, stored roots "/a\n/b"
    // against current roots "/a\n/c" trigger a full pass over albums.
    if (!readOnly && (searchVersion != current || storedRoots != rootsText)) {
        recomputed = true;
        // The row updates and the meta writes commit together.
        quenlet::db::run(db, QStringLiteral("BEGIN"), {}, {});
        struct Row
        {
            QString dir, title, artist, shelfArtist;
        };
        // All rows are collected and the reading query ends with its scope before any UPDATE
        // touches the same table.
        QList<Row> rows;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral("SELECT dir,title,artist,COALESCE(shelf_artist,'') FROM albums"))) {
                while (q.next()) {
                    rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                 q.value(3).toString()});
                }
            }
        }
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE albums SET search=?, artist_search=? WHERE dir=?"));
        for (const Row &row : rows) {
            update.addBindValue(albumSearchText(row.dir, row.title, row.artist));
            // A NULL shelf_artist comes back as empty through COALESCE, so the artist key falls
            // back to the album's artist.
            update.addBindValue(artistKey(row.shelfArtist.isEmpty() ? row.artist : row.shelfArtist));
            update.addBindValue(row.dir);
            update.exec();
        }
        quenlet::db::run(db,
                         QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('search_version',?),"
                                        "('search_roots',?)"),
                         {current, rootsText}, {});
        // Dropping fts_version keeps ftsReady false for this launch, because readiness below needs
        // the value "2".
        quenlet::db::run(db, QStringLiteral("DELETE FROM meta WHERE key='fts_version'"), {}, {});
        // Libraries whose search version was below 4 have their track search marked as outdated
        // with "0".
        if (oldSearchNumber < 4)
            quenlet::db::run(db, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('track_version','0')"), {}, {});
        quenlet::db::run(db, QStringLiteral("COMMIT"), {}, {});
    }

    QSqlQuery albumsFts(db);
    QSqlQuery tracksFts(db);
    bool albumsMade = false;
    bool tracksMade = false;
    // Read-only libraries only check that the tables exist; CREATE would write to the file.
    if (readOnly) {
        // A library that may not be written is searched through the tables it already has.
        albumsMade = tableExists(db, QStringLiteral("albums_fts"));
        tracksMade = tableExists(db, QStringLiteral("tracks_fts"));
    } else {
        albumsMade = albumsFts.exec(
            QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS albums_fts USING fts5(search, tokenize='trigram')"));
        tracksMade = tracksFts.exec(
            QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(track, tokenize='trigram')"));
    }
    const bool ftsMade = albumsMade && tracksMade;
    if (ftsMade) {
        m_ftsMade = true;
        // m_ftsMade can be true while ftsReady stays false after a recompute or with any
        // fts_version other than "2".
        if (!recomputed && ftsVersion == QLatin1String("2"))
            setFtsReady(true);
    } else if (!readOnly) {
        qWarning() << "FTS5 unavailable — search stays on the LIKE path:"
                   << (albumsMade ? QString() : albumsFts.lastError().text());
    }

    // Track search through tracks_fts only when that table was made.
    const bool recomputedOld = recomputed && oldSearchNumber < 4;
    // "4" follows whether the tables exist. An empty value on a library with fts_version "2" that
    // was not recomputed from below 4 counts as current and is stamped "4" when writable. Any
    // other stored value, or a recompute from below 4, leaves track search owed. For example,
    // search_version "3" recomputed gives recomputedOld, so the search is owed.
    if (trackVersion == QLatin1String("4")) {
        setTrackFtsReady(ftsMade);
    } else if (trackVersion.isEmpty() && !recomputedOld && ftsVersion == QLatin1String("2")) {
        setTrackFtsReady(ftsMade);
        if (!readOnly)
            quenlet::db::run(db, QStringLiteral("INSERT OR REPLACE INTO meta(key,value) VALUES('track_version',?)"),
                             {QStringLiteral("4")}, {});
    } else if (!trackVersion.isEmpty() || recomputedOld) {
        m_trackSearchOwed = true;
    }
}

void Library::startTidying()
{
    // The flag is raised here and lowered by the tidying thread's ended hook, so a second call
    // while it runs does nothing.
    if (m_tidyingRunning.load())
        return;
    m_tidyingRunning = true;
    // Only the pointer is captured, not the Library itself.
    quenlet::TidyingThread *tidy = m_tidy;
    startWorker(Worker::Tidy, [tidy] { tidy->run(); });
}
