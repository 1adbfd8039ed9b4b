// The guessed works step: records the album database could not place get their works from what the
// folder says (folder, file and track names), only when they look like classical music and a
// composer is named, and only works that count as classical are kept. A record is done for as long
// as the album database keeps the stamp it was guessed with.

#include "librarian/worksteps.h"

#include "albumdb/foldsim.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"
#include "library/db.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

namespace {

// The number of leading tracks whose titles and file base names join the text that looksClassical
// tests. Later tracks are still searched for works below but add nothing to this test.
constexpr int classicalTestTracks = 60;

// completeBaseName drops the directory and only the last suffix, so "/a/01 Allegro.flac" gives "01
// Allegro" and "b.live.flac" gives "b.live".
QString baseName(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

// True when the folded text holds one of the listed words as a whole word, or "op" followed by a
// digit with an optional dot and spaces, so both "Op. 27" and "op27" count. Both patterns run on
// what mb::foldName returns, never on the raw text.
bool looksClassical(const QString &text)
{
    static const QRegularExpression words(
        u"\\b(classical|opera|baroque|symphon\\w*|concert[oi]|sonat[ae]|suite|allegro|adagio|andante|largo|presto|"
        "scherzo|menuet\\w*|minuet|rondo|aria|overture|requiem|cantat[ae]|mass|nocturne|prelude|fugue|etude|"
        "orchest\\w*|quartet\\w*|philharmon\\w*|ensemble|consort|bwv|rv|kv|hwv|hob)\\b"_s);
    static const QRegularExpression opus(u"\\bop\\.?\\s*\\d"_s);
    const QString folded = mb::foldName(text);
    return words.match(folded).hasMatch() || opus.match(folded).hasMatch();
}

// The name a track is guessed from: its title for disc images and tracks without a file of their
// own, else its file name.
QString trackName(const QJsonObject &track)
{
    // A missing path, a disc image suffix, or a SACD or DVD-A flag means the file name does not
    // name this one track, so the tag title is used instead.
    const QString path = track.value(u"path"_s).toString();
    const QString lower = path.toLower();
    if (path.isEmpty() || lower.endsWith(u".iso"_s) || lower.endsWith(u".mdf"_s) || lower.endsWith(u".img"_s)
        || lower.endsWith(u".bin"_s) || track.value(u"sacd"_s).toBool() || track.value(u"dvda"_s).toBool())
        return track.value(u"title"_s).toString();
    return baseName(path);
}

// Clears every track's canon, grp and composer and empties the works, then groups again from the
// same described compositions. This way, after tracks are removed, no work keeps members or
// numbering from the earlier grouping.
void regroup(const QHash<qint64, mb::Composition> &described, const QString &albumArtistKey, WorksItem &item)
{
    for (TrackWork &t : item.tracks) {
        t.canon = 0;
        t.grp = 0;
        t.composer.clear();
    }
    item.works.clear();
    groupTrackWorks(described, nullptr, albumArtistKey, item.tracks, item.works);
}

// Finds the work whose composition equals the track's grp. A grp that no work carries counts as
// not classical, so the filters below drop such a track.
bool groupIsClassical(const WorksItem &item, qint64 grp)
{
    for (const AlbumWork &w : item.works)
        if (w.composition == grp)
            return w.classical;
    return false;
}

} // namespace

// Fills item with the guessed tracks and works. Answers "folder" when more tracks took their
// composer from the folder than from their own names, else "file". Answers empty, with item left
// empty, when the text does not look classical, no track got a work, or no classical work
// survived.
QString guessWorks(mb::Matcher &matcher, const QSqlDatabase &db, WorksItem &item, const QString &tracklist,
                   const QString &genre, const QString &artist, const QString &title, const QString &dir,
                   const QString &albumArtistKey)
{
    item.tracks.clear();
    item.works.clear();
    const QJsonArray tracks = QJsonDocument::fromJson(tracklist.toUtf8()).array();

    // Genre, artist, title, folder path and the first 60 tracks' titles and file names are tested
    // as one text, so one matching word anywhere is enough.
    QString text = genre + u' ' + artist + u' ' + title + u' ' + dir;
    for (qsizetype i = 0; i < tracks.size() && i < classicalTestTracks; ++i) {
        const QJsonObject t = tracks.at(i).toObject();
        text += u' ' + t.value(u"title"_s).toString() + u' ' + baseName(t.value(u"path"_s).toString());
    }
    if (!looksClassical(text))
        return {};

    // Only the last two folder levels are searched for a composer: "Music/Bach/Cello Suites" gives
    // "Bach / Cello Suites", and a one-level dir gives itself.
    const QStringList parts = dir.split(u'/', Qt::SkipEmptyParts);
    const QString folderText = parts.mid(std::max<qsizetype>(0, parts.size() - 2)).join(u" / "_s);
    bool folderSure = false;
    const QList<qint64> folderComposers = matcher.findComposer(folderText, &folderSure);

    QList<qint64> ids;
    QSet<int> unsure;
    int fromFiles = 0;
    int fromFolder = 0;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QString name = trackName(tracks.at(i).toObject());
        bool sure = false;
        QList<qint64> composers = matcher.findComposer(name, &sure);
        bool byFolder = false;
        // The folder's composer stands in only for a track that names none itself, and only when
        // the folder names exactly one composer. The folder's sureness goes with it.
        if (composers.isEmpty() && folderComposers.size() == 1) {
            composers = folderComposers;
            sure = folderSure;
            byFolder = true;
        }
        // A track naming several composers, or none even after the folder fallback, gets no work.
        if (composers.size() != 1)
            continue;
        // For a composer borrowed from the folder, the work search also sees the folder text,
        // because the track name alone may not name the work.
        const qint64 work =
            matcher.bestComposerWork(composers.first(), byFolder ? name + u' ' + folderText : name, name);
        if (work <= 0)
            continue;
        TrackWork t;
        t.idx = int(i);
        t.composition = work;
        item.tracks.append(t);
        ids.append(work);
        // Tracks whose composer match was unsure are remembered by index for the first filter
        // below.
        if (!sure)
            unsure.insert(int(i));
        // These counts decide the returned source; a tie such as 3 from files and 3 from the
        // folder answers "file".
        ++(byFolder ? fromFolder : fromFiles);
    }
    if (item.tracks.isEmpty())
        return {};

    // The compositions and their parents are described and the composers' album counts added
    // before grouping, so groups and classical flags rest on both.
    QHash<qint64, mb::Composition> described = matcher.compositionWithParents(ids);
    librarian::countComposerAlbums(described, db, matcher);
    groupTrackWorks(described, nullptr, albumArtistKey, item.tracks, item.works);

    // A composer found by surname alone only stands for a classical work.
    const auto before = item.tracks.size();
    // Removing tracks can change the groups, so the remaining tracks are grouped again before the
    // classical check that follows.
    item.tracks.removeIf(
        [&](const TrackWork &t) { return unsure.contains(t.idx) && !groupIsClassical(item, t.grp); });
    if (item.tracks.size() != before)
        regroup(described, albumArtistKey, item);

    const auto kept = item.tracks.size();
    // Every track still outside a classical group goes. When none remain, regrouping is skipped
    // and the works are cleared below instead.
    item.tracks.removeIf([&](const TrackWork &t) { return !groupIsClassical(item, t.grp); });
    if (item.tracks.size() != kept && !item.tracks.isEmpty())
        regroup(described, albumArtistKey, item);

    if (item.tracks.isEmpty()) {
        item.works.clear();
        return {};
    }
    return fromFiles < fromFolder ? u"folder"_s : u"file"_s;
}

namespace librarian {

namespace {

// One picked record, in the column order of the pick query, with missing text read as empty.
struct Picked
{
    qint64 album = 0;
    QString dir;
    QString tracklist;
    QString genre;
    QString artist;
    QString title;
    // The album's family, or "a:" followed by its id when it has none.
    QString perf;
    QString akey;
    QString status;
};

} // namespace

// Picks up to batch records that have status no match, maybe or mixtape and were never guessed
// under the matcher's current stamp. Guesses each record, writes the file round and then the
// folder round, and marks each one seen. Answers More when rows remain or a stop came, Done when
// none remain, and Failed on a closed matcher, a failed statement or a failed lookup.
Library::WorkIds stepGuessWorks(Library &library, const QSqlDatabase &db, mb::Matcher &matcher, int batch)
{
    if (!matcher.isOpen())
        return Library::WorkIds::Failed;
    const QString stamp = matcher.stamp();

    QList<Picked> picked;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The two stamp comparisons together select rows whose guess_from is anything but the
        // current stamp. LIMIT batch+1 shows whether more remain without counting: with batch 100,
        // 101 rows mean More, and the extra row is dropped.
        if (!db::run(q,
                     u"SELECT a.id, e.dir, coalesce(a.tracklist,''), coalesce(a.genre,''), coalesce(a.artist,''), "
                     "coalesce(a.title,''), coalesce(a.family, 'a:'||a.id), coalesce(a.artist_search,''), e.mb_status "
                     "FROM enrich_album e INDEXED BY i_ea_guess CROSS JOIN albums a ON a.dir=e.dir WHERE e.mb_status "
                     "IN ('MB_NOMATCH','MB_MAYBE','MB_MIXTAPE') AND (e.guess_from IS NULL OR e.guess_from < ? OR "
                     "e.guess_from > ?) LIMIT ?"_s,
                     {stamp, stamp, batch + 1}, "stepGuessWorks: pick"))
            return Library::WorkIds::Failed;
        while (q.next())
            picked.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                           q.value(6).toString(), q.value(7).toString(), q.value(8).toString()});
    }
    if (picked.isEmpty())
        return Library::WorkIds::Done;
    const bool more = picked.size() > batch;
    if (more)
        picked.removeLast();

    const int failuresBefore = mb::lookupFailureCount();
    QList<WorksItem> items;
    QStringList sources;
    for (const Picked &p : std::as_const(picked)) {
        // A stop returns before anything is written, so the same records are picked again next
        // time.
        if (library.librarianStopped())
            return Library::WorkIds::More;
        WorksItem item;
        item.album = p.album;
        item.perf = p.perf;
        sources.append(guessWorks(matcher, db, item, p.tracklist, p.genre, p.artist, p.title, p.dir, p.akey));
        items.append(item);
    }
    // Any lookup failure during guessing discards the whole batch unwritten, so no record is
    // stamped on a guess made without full answers.
    if (mb::lookupFailureCount() != failuresBefore)
        return Library::WorkIds::Failed;

    QSqlQuery seen(db);
    // The stamp lands only when the record's folder, status and tracklist still equal what was
    // picked, so a record changed meanwhile stays unstamped and is picked again.
    if (!seen.prepare(u"UPDATE enrich_album SET guess_from=? WHERE dir=? AND mb_status=? AND EXISTS (SELECT 1 FROM "
                      "albums WHERE id=? AND dir=? AND coalesce(tracklist,'')=?)"_s)) {
        qWarning().noquote() << u"[db] stepGuessWorks: seen failed: %1"_s.arg(seen.lastError().text().trimmed());
        return Library::WorkIds::Failed;
    }
    for (const QString &source : {u"file"_s, u"folder"_s}) {
        QList<WorksItem> round;
        QList<int> from;
        for (int i = 0; i < items.size(); ++i) {
            // A record with no guess joins the file round, so each picked record falls in exactly
            // one round.
            if (sources.at(i) == source || (source == u"file"_s && sources.at(i).isEmpty())) {
                round.append(items.at(i));
                from.append(i);
            }
        }
        if (round.isEmpty())
            continue;
        // Marks record i of the round guessed; a record changed since the pick changes no row.
        const auto markGuessSeen = [&](int i) {
            const Picked &p = picked.at(from.at(i));
            for (const QVariant &v : QVariantList{stamp, p.dir, p.status, p.album, p.dir, p.tracklist})
                seen.addBindValue(v);
            if (!db::execOrLog(seen, "stepGuessWorks: seen"))
                return -1;
            return seen.numRowsAffected() == 1 ? 1 : 0;
        };
        if (!Library::writeCompositions(db, round, source, u"stepGuessWorks"_s, markGuessSeen))
            return Library::WorkIds::Failed;
    }

    int withWorks = 0;
    int tracks = 0;
    for (const WorksItem &item : std::as_const(items)) {
        if (!item.tracks.isEmpty())
            ++withWorks;
        tracks += int(item.tracks.size());
    }
    qInfo().noquote() << u"[librarian] έργα από ονόματα αρχείων: %1 δίσκοι κοιτάχτηκαν, %2 με έργα (%3 κομμάτια)"_s
                             .arg(items.size())
                             .arg(withWorks)
                             .arg(tracks);
    // More only when the pick found the extra row.
    return more ? Library::WorkIds::More : Library::WorkIds::Done;
}

} // namespace librarian
} // namespace quenlet
