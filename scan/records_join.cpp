// The disc-folder join: records of one album's discs become one record of several discs.

#include "scan/records.h"

#include "albumdb/foldsim.h"
#include "text/discnames.h"
#include "text/libtext.h"
#include "library/library.h"
#include "library/namefold.h"
#include "text/placeholders.h"
#include "text/scantext.h"
#include "text/variousartists.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenlet::scan {

namespace {

// A candidate set of discs. Disc-word subfolders are keyed by their parent folder, and titled
// siblings by their parent plus the folded common title.
struct Group
{
    bool parentKind = false; // disc-word folders under one parent; else titled siblings
    QString parent;
    // Members are added in record order, which later decides ties between equal disc numbers.
    QList<int> members;      // indexes into the records
};

struct Member
{
    int index = 0;
    // This number comes from the folder name and stays below 1 when none could be read; such
    // numbers are filled in after sorting.
    int disc = 0;
    QString name;            // the member folder's own name
};

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/music" gives "/", and a path with no slash gives an empty parent, which matches no group.
    return slash > 0 ? path.left(slash) : (slash == 0 ? u"/"_s : QString());
}

QString nameOf(const QString &path)
{
    // With no slash, lastIndexOf gives -1, so the whole path is the name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isUsableArtist(const QString &artist)
{
    // Various-artists names and placeholders say nothing about who made the set, so they are kept
    // out of the artist vote.
    return !artist.isEmpty() && !quenlet::names::isVariousArtists(artist)
           && !quenlet::names::isPlaceholderTitle(artist);
}

// Two artists are alike when their skeletons are close or they share a significant word.
bool alike(const QString &a, const QString &b)
{
    // Only the similarity score (.first) is compared, against a threshold of 0.5.
    if (quenlet::mb::foldedSimilarity(quenlet::mb::foldSkeleton(a), quenlet::mb::foldSkeleton(b)).first >= 0.5)
        return true;
    const QSet<QString> wordsA = quenlet::mb::nameWords(a);
    return wordsA.intersects(quenlet::mb::nameWords(b));
}

int unlikeArtists(const QStringList &artists)
{
    int count = 0;
    // Each artist counts unless it is alike some earlier one. Because alikeness is not transitive,
    // the count can depend on list order.
    for (qsizetype i = 0; i < artists.size(); ++i) {
        bool isNew = true;
        for (qsizetype j = 0; j < i && isNew; ++j)
            isNew = !alike(artists.at(i), artists.at(j));
        if (isNew)
            ++count;
    }
    return count;
}

} // namespace

qint64 discFoldersStamp(const QString &folder)
{
    // Only subdirectories are read, sorted by name; files are ignored.
    const QFileInfoList subs = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    qint64 newest = 0;
    int discs = 0;
    for (const QFileInfo &sub : subs) {
        if (discFolderNumber(sub.fileName()) < 1)
            continue;
        ++discs;
        newest = std::max(newest, sub.lastModified().toMSecsSinceEpoch());
    }
    // A folder with fewer than two disc subfolders is not a set, which 0 marks.
    if (discs < 2)
        return 0;
    // The folder's own modification time counts alongside its disc subfolders'.
    return std::max(newest, QFileInfo(folder).lastModified().toMSecsSinceEpoch());
}

void joinDiscFolders(QVariantList &records, const QString &root, Stamps *stamps)
{
    // Cleaning the root lets it compare equal to parentOf results, which never end in a slash.
    const QString rootPath = QDir::cleanPath(root);
    QSet<QString> paths;
    // Record paths are gathered first, so a disc folder whose parent is itself a record can be
    // told apart.
    for (const QVariant &r : std::as_const(records))
        paths.insert(r.toMap().value(u"path"_s).toString());

    // Groups in the order their first member was met, so joined records come out in a fixed order.
    QHash<QString, Group> groups;
    QStringList order;
    for (int i = 0; i < records.size(); ++i) {
        const QString path = records.at(i).toMap().value(u"path"_s).toString();
        const QString parent = parentOf(path);
        const QString name = nameOf(path);
        QString key;
        bool parentKind = false;
        QString title;
        if (discFolderNumber(name) >= 1) {
            // A folder with music of its own keeps its disc folders as records of their own.
            if (parent == rootPath || parent.size() <= rootPath.size() || paths.contains(parent))
                continue;
            key = parent;
            parentKind = true;
        } else if (titledDiscFolderNumber(name, &title) >= 1) {
            // Siblings such as "Title (Disc 1)" and "Title (Disc 2)" share a parent and a folded
            // title, so they land under one key; the 0x1F character separates the two parts of the
            // key.
            key = parent + QChar(0x1F) + Library::fold(title);
        } else {
            continue;
        }
        auto it = groups.find(key);
        if (it == groups.end()) {
            it = groups.insert(key, Group{parentKind, parent, {}});
            order.append(key);
        }
        it->members.append(i);
    }

    QSet<int> joinedMembers;
    QVariantList joined;
    for (const QString &key : std::as_const(order)) {
        const Group &group = groups[key];
        // A group with only one member has nothing to join.
        if (group.members.size() < 2)
            continue;
        bool complete = true;
        for (int i : group.members)
            complete = complete && records.at(i).toMap().contains(u"tracklist"_s);
        if (!complete)
            continue;

        QList<Member> members;
        for (int i : group.members) {
            const QString name = nameOf(records.at(i).toMap().value(u"path"_s).toString());
            const int disc = group.parentKind ? discFolderNumber(name) : titledDiscFolderNumber(name);
            members.append(Member{i, disc, name});
        }
        // Members in disc order; a member of the same number keeps its reading order.
        std::stable_sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.disc < b.disc; });
        // Numbers below 1 are filled from the previous member, so 0, 0, 2 become 0, 1, 2.
        for (qsizetype m = 1; m < members.size(); ++m) {
            if (members[m].disc < 1)
                members[m].disc = members[m - 1].disc + 1;
        }

        QSet<QString> titles;
        QStringList artists;
        QSet<QString> artistKeys;
        bool allVarious = true;
        for (const Member &m : std::as_const(members)) {
            const QVariantMap r = records.at(m.index).toMap();
            // Titles are compared without disc words, so "X CD1" and "X CD2" count as one title.
            titles.insert(Library::fold(dropDiscWords(r.value(u"title"_s).toString())));
            const QString artist = r.value(u"artist"_s).toString();
            allVarious = allVarious && quenlet::names::isVariousArtists(artist);
            if (!isUsableArtist(artist))
                continue;
            // artistKey merges spellings of the same artist, so one artist is listed only once.
            const QString akey = artistKey(artist);
            if (artistKeys.contains(akey))
                continue;
            artistKeys.insert(akey);
            artists.append(artist);
        }
        // A folder holding three or more unrelated albums by different artists is no set of discs.
        if (members.size() > 2 && titles.size() > 2 && unlikeArtists(artists) > 2)
            continue;

        const QVariantMap first = records.at(members.first().index).toMap();
        const QString parentName = nameOf(group.parent);
        QString folderArtist;
        QString folderTitle;
        QString titlePart; // of the titled siblings: their common title
        if (group.parentKind) {
            // The parent folder's name is split into artist and title, with the grandparent's name
            // passed along as well.
            splitFolderName(parentName, nameOf(parentOf(group.parent)), folderArtist, folderTitle);
            if (folderTitle.isEmpty())
                folderTitle = parentName;
        } else {
            // The common title of titled siblings is read back from the first member's name.
            titledDiscFolderNumber(members.first().name, &titlePart);
            splitFolderName(titlePart, parentName, folderArtist, folderTitle);
            if (folderTitle.isEmpty())
                folderTitle = titlePart;
        }

        QVariantMap record;
        // Disc-word sets take the parent's path; titled siblings take the path of the member that
        // sorted first.
        record.insert(u"path"_s, group.parentKind ? group.parent : first.value(u"path"_s).toString());

        QString title = quenlet::text::stripWebAddresses(dropFormatWord(folderTitle).trimmed());
        if (title.isEmpty() || quenlet::names::isFolderWord(title) || quenlet::names::isPlaceholderTitle(title)) {
            // A disc's own tag title is used only when every disc has the same title.
            if (titles.size() == 1)
                title = dropDiscWords(first.value(u"title"_s).toString());
            if (title.trimmed().isEmpty())
                title = dropFormatWord(group.parentKind ? parentName : titlePart);
        }
        record.insert(u"title"_s, title);

        QString artist;
        // With one artist across the discs, the first usable artist is taken as written on that
        // record.
        if (artistKeys.size() == 1) {
            for (const Member &m : std::as_const(members)) {
                const QString a = records.at(m.index).toMap().value(u"artist"_s).toString();
                if (isUsableArtist(a)) {
                    artist = a;
                    break;
                }
            }
        } else {
            artist = quenlet::text::stripWebAddresses(folderArtist);
            if (artist.isEmpty())
                artist = folderArtist;
            // The library's various-artists name is used only when every disc says various artists
            // and no usable artist exists.
            if (artistKeys.isEmpty() && allVarious)
                artist = quenlet::variousArtistsName;
        }
        record.insert(u"artist"_s, artist);

        const QString foldedTitle = Library::fold(title);
        QVariantList tracklist;
        QString genre;
        QString cover;
        QString badge;
        for (const Member &m : std::as_const(members)) {
            const QVariantMap r = records.at(m.index).toMap();
            QString discTitle;
            if (group.parentKind)
                discFolderNumber(m.name, &discTitle);
            if (discTitle.isEmpty()) {
                const QString own = dropDiscWords(r.value(u"title"_s).toString());
                // A disc's own title is kept only when it differs from the album title and is not
                // a placeholder.
                if (!own.isEmpty() && Library::fold(own) != foldedTitle && !quenlet::names::isPlaceholderTitle(own))
                    discTitle = own;
            }
            for (const QVariant &e : r.value(u"tracklist"_s).toList()) {
                QVariantMap entry = e.toMap();
                entry.insert(u"disc"_s, m.disc);
                if (discTitle.isEmpty())
                    entry.remove(u"discTitle"_s);
                else
                    entry.insert(u"discTitle"_s, discTitle);
                tracklist.append(entry);
            }
            const QString g = r.value(u"genre"_s).toString();
            // The first real genre in disc order wins, and the unspecified genre is skipped.
            if (genre.isEmpty() && !g.isEmpty() && g != unspecifiedText())
                genre = g;
            if (cover.isEmpty())
                cover = r.value(u"cover"_s).toString();
            if (badge.isEmpty())
                badge = r.value(u"badge"_s).toString();
        }
        if (group.parentKind) {
            // The set's own sleeve comes before any disc's.
            const QString setCover = folderCoverUrl(group.parent);
            if (!setCover.isEmpty())
                cover = setCover;
        }
        record.insert(u"genre"_s, genre.isEmpty() ? unspecifiedText() : genre);
        record.insert(u"cover"_s, cover);
        record.insert(u"badge"_s, badge);
        // The count is recomputed because the tracklist now spans every disc.
        record.insert(u"tracks"_s, int(tracklist.size()));
        record.insert(u"tracklist"_s, tracklist);
        // The colour pair follows the joined path, not any member's path.
        setFallbackColours(record);

        if (stamps) {
            for (const Member &m : std::as_const(members))
                stamps->remove(records.at(m.index).toMap().value(u"path"_s).toString());
            const qint64 stamp = group.parentKind ? discFoldersStamp(group.parent)
                                                  : newestSiblingDiscStamp(first.value(u"path"_s).toString());
            stamps->insert(record.value(u"path"_s).toString(), stamp);
        }
        for (const Member &m : std::as_const(members))
            joinedMembers.insert(m.index);
        joined.append(record);
    }

    // When nothing was joined, the records stay untouched and nothing is logged.
    if (joined.isEmpty())
        return;
    QVariantList kept;
    for (int i = 0; i < records.size(); ++i) {
        if (!joinedMembers.contains(i))
            kept.append(records.at(i));
    }
    // Joined records come after the kept ones, in the order their groups were first met.
    kept.append(joined);
    records = kept;
    qInfo().noquote() << u"[scan] %1 disc folder(s) joined into %2 record(s) of more than one disc"_s
                             .arg(joinedMembers.size())
                             .arg(joined.size());
}

} // namespace quenlet::scan
