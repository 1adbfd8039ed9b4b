// The music folder list as the library keeps it in memory: loaded from the settings at
// construction, rebuilt from table root when the library opens, read by any thread.

#include "library/library.h"

#include "core/settings.h"
#include "library/locations/locationkeys.h"

#include <QDebug>

namespace {

const QString foldersSetting()
{
    return QStringLiteral("library/folders");
}

} // namespace

QString Library::folderKeyOf(const FolderEntry &entry)
{
    // Entries loaded from the settings carry no key, so one is derived from the path; entries
    // written from the root table keep theirs.
    if (!entry.key.isEmpty())
        return entry.key;
    return quenlet::libint::keyForPath(entry.path);
}

QStringList Library::folders() const
{
    // Paths are copied under the lock, so any thread gets a consistent snapshot.
    std::lock_guard guard(m_folderListLock);
    QStringList out;
    out.reserve(m_folders.size());
    for (const FolderEntry &entry : m_folders)
        out.append(entry.path);
    return out;
}

QStringList Library::folderKeys() const
{
    std::lock_guard guard(m_folderListLock);
    QStringList out;
    out.reserve(m_folders.size());
    for (const FolderEntry &entry : m_folders)
        out.append(folderKeyOf(entry));
    return out;
}

void Library::loadFolders()
{
    const QStringList paths = quenlet::Settings().value(foldersSetting()).toStringList();
    std::lock_guard guard(m_folderListLock);
    m_folders.clear();
    for (const QString &path : paths) {
        // Blank paths are dropped; keys stay empty until writeFolderSetting replaces the list.
        if (!path.trimmed().isEmpty())
            m_folders.append({QString(), path});
    }
}

void Library::writeFolderSetting(const QStringList &rootKeys)
{
    // An empty root list leaves the current folders as they are.
    if (rootKeys.isEmpty())
        return;
    QList<FolderEntry> fresh;
    for (const QString &key : rootKeys) {
        const QString path = quenlet::libint::pathForKey(key);
        // A key with no path is left out of the new list.
        if (path.isEmpty()) {
            qWarning().noquote() << QStringLiteral("[loc] a music folder whose anchor is missing:") << key;
            continue;
        }
        fresh.append({key, path});
    }
    bool changed = false;
    QStringList paths;
    {
        std::lock_guard guard(m_folderListLock);
        // Compared in order, so a reordering counts as a change: [A,B] followed by [B,A] writes
        // the setting. The list is replaced either way.
        changed = fresh.size() != m_folders.size();
        for (qsizetype i = 0; !changed && i < fresh.size(); ++i)
            changed = fresh[i].key != m_folders[i].key || fresh[i].path != m_folders[i].path;
        m_folders = fresh;
        for (const FolderEntry &entry : fresh)
            paths.append(entry.path);
    }
    if (!changed)
        return;
    // The setting is written and the signal sent after the lock is released, and only on change.
    quenlet::Settings().setValue(foldersSetting(), paths);
    emit foldersChanged();
}
