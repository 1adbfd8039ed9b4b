// The listener's playlists: one JSON file in the data folder, read once at construction and
// written in full after every change. Tracks are kept with location keys and stored picture
// addresses, so a playlist survives a drive that comes back somewhere else.

#include "library/library.h"

#include "core/settings.h"
#include "library/locations/foldermoves.h"
#include "library/playlistrows.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace {

// A function-local static builds each key once and hands out references to it.
const QString &nameKey()
{
    static const QString k = QStringLiteral("name");
    return k;
}

const QString &tracksKey()
{
    static const QString k = QStringLiteral("tracks");
    return k;
}

QString backupFile()
{
    return Library::playlistsFile() + QStringLiteral(".unreadable");
}

// Where the bytes of an unreadable file are kept: the backup name, or, when that already holds
// other bytes from an earlier failure, the first free numbered name after it. `kept` tells whether
// the answer already holds exactly these bytes.
QString backupFor(const QByteArray &bytes, bool *kept)
{
    *kept = false;
    // The candidates are base, then base.2, base.3 and so on up to base.999; an empty result means
    // every one of them holds other bytes.
    const QString base = backupFile();
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(n);
        QFile f(candidate);
        if (!f.exists())
            return candidate;
        // A file that cannot be opened counts as holding other bytes, so the search moves on to
        // the next name.
        if (f.open(QIODevice::ReadOnly) && f.readAll() == bytes) {
            *kept = true;
            return candidate;
        }
    }
    return QString();
}

// Example: "  <Mix>  " becomes "Mix".
QString cleanedName(const QString &name)
{
    QString out = name.trimmed();
    out.remove(QLatin1Char('<'));
    out.remove(QLatin1Char('>'));
    // A cut inside a surrogate pair would store half a character, which the JSON file gives back
    // changed, and the name would no longer find its playlist.
    constexpr qsizetype most = 200;
    // The length is in UTF-16 units. Example: in a 250-unit name whose unit at index 199 is a high
    // surrogate, the name is cut to 199 units, not 200.
    if (out.size() > most)
        out.truncate(out.at(most - 1).isHighSurrogate() ? most - 1 : most);
    return out;
}

// Every failed write of the file: logged, and told to the listener, since the change lives only
// until the program ends.
void notSaved(Library &library, const QString &log)
{
    qWarning().noquote() << log;
    library.noteNotSaved(Library::tr("your playlists"));
}

// A value equal to the folder, or below it at a "/" boundary, moved to the new folder.
bool followValue(QVariant &value, const QString &from, const QString &to)
{
    // movedPath gives an empty string when the value is neither the folder nor below it, and the
    // value is then left alone.
    const QString moved = quenlet::libint::movedPath(value.toString(), from, to);
    if (moved.isEmpty())
        return false;
    value = moved;
    return true;
}

} // namespace

QString Library::playlistsFile()
{
    return dataFolder() + QStringLiteral("/playlists.json");
}

// Applies the same cleaning that createPlaylist uses before it stores a name.
QString Library::playlistName(const QString &typed) const
{
    return cleanedName(typed);
}

// An exact, case-sensitive match on the stored name. It takes no lock itself; every caller in this
// file holds m_playlistsLock.
int Library::playlistIndex(const QString &name) const
{
    for (int i = 0; i < m_storedPlaylists.size(); ++i) {
        if (m_storedPlaylists.at(i).toMap().value(nameKey()).toString() == name)
            return i;
    }
    return -1;
}

// Reads the file into m_storedPlaylists. A missing or empty file leaves the list as it was. A file
// that has bytes but cannot be opened, read or parsed sets m_playlistsUnreadable, and
// savePlaylists then keeps those bytes before it replaces them.
void Library::loadPlaylists()
{
    m_playlistsUnreadable = false;
    const QString path = playlistsFile();
    // QFileInfo gives a size of 0 for a missing file, so only a file with content is flagged when
    // it will not open.
    const qint64 size = QFileInfo(path).size();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (size > 0) {
            m_playlistsUnreadable = true;
            qWarning().noquote() << QStringLiteral("playlists: ΥΠΑΡΧΕΙ αρχείο %1 bytes αλλά ΔΕΝ ανοίγει — %2 · δεν θα "
                                                   "γραφτεί από πάνω χωρίς αντίγραφο")
                                        .arg(size)
                                        .arg(file.errorString());
        }
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty()) {
        if (size > 0) {
            m_playlistsUnreadable = true;
            qWarning().noquote()
                << QStringLiteral("playlists: το αρχείο είναι %1 bytes αλλά διαβάστηκε ΑΔΕΙΟ — δεν θα γραφτεί από πάνω")
                       .arg(size);
        }
        return;
    }

    QVariantList list;
    QString error;
    // On success the shown cache is cleared, so playlists() rebuilds it from the new list.
    if (quenlet::art::readPlaylists(bytes, &list, &error)) {
        std::lock_guard lock(m_playlistsLock);
        m_storedPlaylists = list;
        m_shownPlaylists.clear();
        return;
    }

    m_playlistsUnreadable = true;
    bool kept = false;
    // The bytes are copied, not renamed: the unreadable file stays in place until savePlaylists
    // deals with it.
    const QString backup = backupFor(bytes, &kept);
    if (!kept && !backup.isEmpty())
        kept = QFile::copy(path, backup);
    qWarning().noquote() << QStringLiteral("playlists could not be read ( %1 ) %2 %3")
                                .arg(error,
                                     kept ? QStringLiteral("— the file as it stands was kept at")
                                          : QStringLiteral("— ΚΑΙ ΤΟ ΑΝΤΙΓΡΑΦΟ ΑΠΕΤΥΧΕ:"),
                                     backup.isEmpty() ? backupFile() : backup);
}

// Writes the whole list from a copy taken under the lock, so the file is written while
// m_playlistsLock is free.
void Library::savePlaylists()
{
    QVariantList stored;
    {
        std::lock_guard lock(m_playlistsLock);
        m_shownPlaylists.clear();
        stored = m_storedPlaylists;
    }
    const QString path = playlistsFile();

    if (m_playlistsUnreadable) {
        // The file on disk was never read: its bytes are kept before anything replaces them.
        QString backup = backupFile();
        bool kept = true;
        QFile current(path);
        // A file that no longer exists leaves kept true and nothing to back up.
        if (current.exists()) {
            const QByteArray bytes = current.open(QIODevice::ReadOnly) ? current.readAll() : QByteArray();
            current.close();
            backup = backupFor(bytes, &kept);
            if (!kept && !backup.isEmpty())
                kept = QFile::rename(path, backup) || QFile::copy(path, backup);
        }
        // Without a kept copy nothing is written and the flag stays set, so the next save tries
        // the backup again.
        if (!kept) {
            notSaved(*this, QStringLiteral("playlists: ΔΕΝ ΑΠΟΘΗΚΕΥΩ — δεν διάβασα το υπάρχον αρχείο %1 και "
                                           "δεν μπόρεσα να το φυλάξω στο %2 · η αλλαγή μένει μόνο σε αυτό "
                                           "το άνοιγμα.")
                                .arg(path, backup.isEmpty() ? backupFile() : backup));
            return;
        }
        qWarning().noquote() << QStringLiteral("playlists: το αρχείο δεν διαβάστηκε · τα παλιά μπάιτ φυλάχτηκαν στο %1 "
                                               "και γράφω καινούριο.")
                                    .arg(backup);
        // Cleared only after the bytes are kept, so later saves write straight away.
        m_playlistsUnreadable = false;
    }

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        notSaved(*this, QStringLiteral("playlists NOT saved — cannot write %1 : %2").arg(path, out.errorString()));
        return;
    }
    const QByteArray content = QJsonDocument(QJsonArray::fromVariantList(stored)).toJson(QJsonDocument::Compact);
    if (out.write(content) != content.size()) {
        const QString why = out.errorString();
        // cancelWriting makes the QSaveFile discard its temporary file instead of committing it.
        out.cancelWriting();
        notSaved(*this, QStringLiteral("playlists NOT saved: %1").arg(why));
        return;
    }
    if (!out.commit())
        notSaved(*this, QStringLiteral("playlists NOT saved: %1").arg(out.errorString()));
}

// Builds the display rows lazily from the stored rows and caches them; each change clears the
// cache. The list is returned as a copy made under the lock.
QVariantList Library::playlists()
{
    std::lock_guard lock(m_playlistsLock);
    // An empty stored list leaves the cache empty, so it is rebuilt, to nothing, on each call.
    if (m_shownPlaylists.isEmpty()) {
        for (const QVariant &entry : std::as_const(m_storedPlaylists)) {
            QVariantMap playlist = entry.toMap();
            QVariantList shown;
            const QVariantList tracks = playlist.value(tracksKey()).toList();
            shown.reserve(tracks.size());
            for (const QVariant &t : tracks)
                shown.append(quenlet::art::shownPlaylistRow(t.toMap()));
            playlist.insert(tracksKey(), shown);
            m_shownPlaylists.append(playlist);
        }
    }
    return m_shownPlaylists;
}

// Every change ends here: the file is written before the window is told.
void Library::playlistsEdited()
{
    savePlaylists();
    emit playlistsChanged();
}

void Library::createPlaylist(const QString &name)
{
    // A name that is empty after cleaning, or already used, changes nothing and saves nothing.
    const QString clean = cleanedName(name);
    {
        std::lock_guard lock(m_playlistsLock);
        if (clean.isEmpty() || playlistIndex(clean) >= 0)
            return;
        m_storedPlaylists.append(QVariantMap{{nameKey(), clean}, {tracksKey(), QVariantList()}});
    }
    // Called only after the lock is released, because savePlaylists takes m_playlistsLock itself.
    playlistsEdited();
}

void Library::deletePlaylist(const QString &name)
{
    {
        std::lock_guard lock(m_playlistsLock);
        const int i = playlistIndex(name);
        if (i < 0)
            return;
        m_storedPlaylists.removeAt(i);
    }
    playlistsEdited();
}

// Adds tracks to a playlist and creates it first when the name is not found; the tracks are stored
// through storedPlaylistRow.
void Library::addToPlaylist(const QString &name, const QVariantList &tracks)
{
    QString target = name;
    bool exists = false;
    {
        std::lock_guard lock(m_playlistsLock);
        exists = playlistIndex(name) >= 0;
    }
    // createPlaylist saves and emits on its own, so a new playlist is written twice: once empty
    // and once with its tracks.
    if (!exists) {
        createPlaylist(name);
        // createPlaylist stores the cleaned name, so the lookup below uses the same cleaning; an
        // existing name is used exactly as given.
        target = cleanedName(name);
    }
    {
        std::lock_guard lock(m_playlistsLock);
        const int i = playlistIndex(target);
        // An empty cleaned name creates nothing, and the call ends here without a save.
        if (i < 0)
            return;
        QVariantMap playlist = m_storedPlaylists.at(i).toMap();
        QVariantList list = playlist.value(tracksKey()).toList();
        for (const QVariant &t : tracks)
            list.append(quenlet::art::storedPlaylistRow(t.toMap()));
        playlist.insert(tracksKey(), list);
        m_storedPlaylists[i] = playlist;
    }
    playlistsEdited();
}

// An unknown name or an index outside the list changes nothing and saves nothing.
void Library::removeFromPlaylist(const QString &name, int index)
{
    {
        std::lock_guard lock(m_playlistsLock);
        const int i = playlistIndex(name);
        if (i < 0)
            return;
        QVariantMap playlist = m_storedPlaylists.at(i).toMap();
        QVariantList list = playlist.value(tracksKey()).toList();
        if (index < 0 || index >= list.size())
            return;
        list.removeAt(index);
        playlist.insert(tracksKey(), list);
        m_storedPlaylists[i] = playlist;
    }
    playlistsEdited();
}

// Entries that are not numbers, that fall outside the list or that repeat are passed over; the
// rest are removed in one change and one save.
void Library::removeManyFromPlaylist(const QString &name, const QVariantList &indices)
{
    if (indices.isEmpty())
        return;
    {
        std::lock_guard lock(m_playlistsLock);
        const int i = playlistIndex(name);
        if (i < 0)
            return;
        QVariantMap playlist = m_storedPlaylists.at(i).toMap();
        QVariantList list = playlist.value(tracksKey()).toList();
        QList<int> positions;
        for (const QVariant &v : indices) {
            bool ok = false;
            const int at = v.toInt(&ok);
            // An entry that is no number is passed over rather than read as position 0.
            if (ok && at >= 0 && at < list.size() && !positions.contains(at))
                positions.append(at);
        }
        // Descending order keeps each earlier position valid while the later ones are removed.
        // Example: indices [1, 3, 1, "x"] give positions 3 then 1.
        std::sort(positions.begin(), positions.end(), std::greater<int>());
        for (int at : std::as_const(positions))
            list.removeAt(at);
        playlist.insert(tracksKey(), list);
        m_storedPlaylists[i] = playlist;
    }
    playlistsEdited();
}

void Library::moveInPlaylist(const QString &name, int from, int to)
{
    {
        std::lock_guard lock(m_playlistsLock);
        const int i = playlistIndex(name);
        if (i < 0)
            return;
        QVariantMap playlist = m_storedPlaylists.at(i).toMap();
        QVariantList list = playlist.value(tracksKey()).toList();
        const int n = int(list.size());
        // Both positions must be inside the list, and from == to returns without a save.
        // QList::move takes the item out at from and puts it at to.
        if (from < 0 || from >= n || to < 0 || to >= n || from == to)
            return;
        list.move(from, to);
        playlist.insert(tracksKey(), list);
        m_storedPlaylists[i] = playlist;
    }
    playlistsEdited();
}

// Rewrites every stored track through storedPlaylistRow and saves only when some row changed; the
// shown cache is cleared either way.
void Library::playlistsToKeys()
{
    bool changed = false;
    {
        std::lock_guard lock(m_playlistsLock);
        for (QVariant &entry : m_storedPlaylists) {
            QVariantMap playlist = entry.toMap();
            QVariantList tracks = playlist.value(tracksKey()).toList();
            bool touched = false;
            for (QVariant &t : tracks) {
                const QVariantMap before = t.toMap();
                const QVariantMap after = quenlet::art::storedPlaylistRow(before);
                if (after != before) {
                    t = after;
                    touched = true;
                }
            }
            if (touched) {
                playlist.insert(tracksKey(), tracks);
                entry = playlist;
                changed = true;
            }
        }
        m_shownPlaylists.clear();
    }
    if (changed) {
        qInfo().noquote() << QStringLiteral("[loc] the playlists no longer carry the drives' addresses");
        savePlaylists();
    }
}

// Moves the four path-like fields of each track from one folder to another. count counts tracks,
// not fields, and the file is saved only when at least one track moved.
void Library::playlistsFollowMove(const QString &from, const QString &to)
{
    static const QStringList fields{QStringLiteral("path"), QStringLiteral("iso"), QStringLiteral("bdDisc"),
                                    QStringLiteral("cover")};
    int count = 0;
    {
        std::lock_guard lock(m_playlistsLock);
        for (QVariant &entry : m_storedPlaylists) {
            QVariantMap playlist = entry.toMap();
            QVariantList tracks = playlist.value(tracksKey()).toList();
            bool touched = false;
            for (QVariant &t : tracks) {
                QVariantMap track = t.toMap();
                bool moved = false;
                for (const QString &field : fields) {
                    const auto it = track.find(field);
                    // Example: with from "/a" and to "/b", "/a/x.flac" becomes "/b/x.flac" and
                    // "/ab/x.flac" is left alone.
                    if (it != track.end() && followValue(*it, from, to))
                        moved = true;
                }
                if (moved) {
                    t = track;
                    ++count;
                    touched = true;
                }
            }
            if (touched) {
                playlist.insert(tracksKey(), tracks);
                entry = playlist;
            }
        }
    }
    if (count > 0) {
        qInfo().noquote() << QStringLiteral("[loc] %1 playlist tracks follow the moved folder").arg(count);
        savePlaylists();
    }
}
