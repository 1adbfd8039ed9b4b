/*
 * Builds the word bag: for each album, the sorted, space-separated set of words from the track
 * titles of all its releases, written into album.tracks. The build runs in two phases that can
 * each stop and resume. Gathering reads releases in id batches and stores one row of words per
 * release in a separate SQLite work file beside the database, with its resume marks in the work
 * file's table st. Writing then merges those rows per album and updates album ids range by range,
 * each range in one transaction that also moves tracksbag_meta.last. wordBagState reads
 * tracksbag_meta to tell Missing, Stale, Partial or Complete, and the work file is deleted only
 * after done=1 is stamped.
 */
#include "albumdb/index/buildframe_p.h"
#include "albumdb/index/textindexes.h"
#include "albumdb/foldsim.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <utility>
#include <vector>

namespace quenlet::mb {

namespace {

// Deletes the work file together with the journal, WAL and shared-memory files SQLite may leave
// beside it, so a fresh start finds none of them.
void removeWorkFile(const QString &workPath)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(workPath + QLatin1String(suffix));
}

// The work file of the gathering phase on a connection of its own.
class WorkFile
{
public:
    WorkFile(QString name, QString path)
        : m_name(std::move(name))
        , m_path(std::move(path))
    {
    }
    // The destructor only closes, so the file stays on disk for a stopped build to resume from;
    // only remove() deletes it.
    ~WorkFile() { close(); }

    // A failed open still goes through close(), so the named connection is not left registered and
    // a later open under the same name can add it again.
    bool open(QString *error)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(m_path);
        if (m_db.open())
            return true;
        if (error)
            *error = m_db.lastError().text();
        close();
        return false;
    }
    void close()
    {
        if (m_db.isValid())
            m_db.close();
        // m_db is reset before removeDatabase so this object no longer holds the connection when
        // Qt drops it; Qt warns when a connection still in use is removed.
        m_db = QSqlDatabase();
        if (QSqlDatabase::contains(m_name))
            QSqlDatabase::removeDatabase(m_name);
    }
    void remove()
    {
        close();
        removeWorkFile(m_path);
    }
    QSqlDatabase &db() { return m_db; }

private:
    QString m_name;
    QString m_path;
    QSqlDatabase m_db;
};

// Writes a resume mark into the work file's st table; insert or replace keeps one value per key,
// which readBuildStamp reads back.
bool storeNumber(QSqlDatabase &db, const QString &key, qint64 value)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("insert or replace into st(k,v) values(?,?)"));
    q.addBindValue(key);
    q.addBindValue(value);
    return q.exec();
}

} // namespace

// Also refreshes hasWordBag from whether the column exists. A missing or unreadable tracksbag_meta
// gives Stale, as does a schema other than 1 or an ident other than indexIdent; only when both
// match does done choose between Complete and Partial.
IndexState Matcher::wordBagState()
{
    if (!m_d->open)
        return IndexState::Missing;
    QSqlDatabase db = m_d->database();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select 1 from pragma_table_info('album') where name='tracks'")) || !q.next()) {
        m_d->hasWordBag = false;
        return IndexState::Missing;
    }
    m_d->hasWordBag = true;
    if (!q.exec(QStringLiteral("select schema, ident, last, done from tracksbag_meta")) || !q.next())
        return IndexState::Stale;
    if (q.value(0).toInt() == 1 && q.value(1).toString() == indexIdent(db))
        return q.value(3).toLongLong() != 0 ? IndexState::Complete : IndexState::Partial;
    return IndexState::Stale;
}

bool Matcher::buildWordBag(const KeepGoing &keepGoing, const BuildProgress &progress, QString *why)
{
    return buildWordBagRanged(*this, wordBagWriteRange, keepGoing, progress, why);
}

bool buildWordBagRanged(Matcher &matcher, int writeRange, const KeepGoing &keepGoing, const BuildProgress &progress,
                        QString *why)
{
    Matcher::Private *d = matcher.d();
    // Only errors go through fail and fill *why; a stop asked by keepGoing returns false with *why
    // untouched, which the build convention reads as not finished.
    const auto fail = [why](const QString &text) {
        if (why)
            *why = describeSqliteError(text.trimmed());
        return false;
    };
    // Held until return, so builds taking the mutex buildMutexFor gives for this path run one at a
    // time.
    QMutexLocker lock(buildMutexFor(d->path));
    // The check comes first, even for a bag that is complete.
    if (!checkFreeSpace(d->path, 0.41, qint64(300) * 1024 * 1024, "the word bag", why))
        return false;
    if (!d->open)
        return fail(QStringLiteral("the album database is not open"));
    const IndexState state = matcher.wordBagState();
    if (state == IndexState::Complete)
        return true;
    // Only a Partial bag resumes; Stale or Missing starts over, dropping the meta table and
    // deleting any old work file.
    const bool resume = state == IndexState::Partial;

    const QString name = d->connectionName + QStringLiteral("-bag");
    ConnectionRemover remover(name);
    QSqlDatabase db;
    if (!openForBuilding(db, name, d->path))
        return fail(QStringLiteral("the album database would not open for writing"));
    QSqlQuery q(db);
    // hasWordBag was just refreshed by wordBagState, so the column is added only when it is
    // absent.
    if (!d->hasWordBag && !q.exec(QStringLiteral("alter table album add column tracks text"))) {
        const QString text = q.lastError().text();
        qWarning().noquote() << QStringLiteral("[mb] the word bag column could not be added — ") + text;
        return fail(text);
    }
    if (!resume)
        q.exec(QStringLiteral("drop table if exists tracksbag_meta"));
    q.exec(QStringLiteral("create table if not exists tracksbag_meta(schema int, ident text, last int, done int, at int)"));

    qint64 last = 0;
    if (resume && q.exec(QStringLiteral("select last from tracksbag_meta")) && q.next())
        last = q.value(0).toLongLong();
    qint64 max = 0;
    if (q.exec(QStringLiteral("select max(id) from album")) && q.next())
        max = q.value(0).toLongLong();
    q.finish();
    // max(id) is null on an empty album table, which reads as 0 and stops the build here.
    if (max <= 0)
        return fail(QStringLiteral("the album database has no records in it"));

    QSqlQuery bagUpdate(db);
    bagUpdate.prepare(QStringLiteral("update album set tracks=? where id=?"));
    QSqlQuery metaInsert(db);
    metaInsert.prepare(QStringLiteral("insert into tracksbag_meta(schema,ident,last,done,at) values(?,?,?,?,?)"));
    const QString ident = indexIdent(db);
    // This first row, with last 0 and done 0, makes wordBagState report Partial from now on, so a
    // build stopped during gathering resumes instead of starting over.
    if (!resume) {
        QSqlQuery first(db);
        first.prepare(QStringLiteral("insert into tracksbag_meta(schema,ident,last,done,at) values(?,?,0,0,?)"));
        first.addBindValue(1);
        first.addBindValue(ident);
        first.addBindValue(QDateTime::currentSecsSinceEpoch());
        if (!first.exec())
            return fail(first.lastError().text());
    }

    const QString workPath = d->path + QStringLiteral(".bag-tmp");
    if (!resume)
        removeWorkFile(workPath);
    WorkFile work(name + QStringLiteral("-tmp"), workPath);
    QString workError;
    if (!work.open(&workError)) {
        removeWorkFile(workPath);
        return fail(QStringLiteral("work file: ") + workError);
    }
    // quick_check(1) returns "ok" or the first problem found; a damaged work file is deleted and
    // reopened empty, and its missing maxid then makes the block below start gathering afresh.
    if (resume) {
        QSqlQuery check(work.db());
        QString result;
        if (check.exec(QStringLiteral("PRAGMA quick_check(1)")) && check.next())
            result = check.value(0).toString();
        else
            result = check.lastError().text().trimmed();
        check.finish();
        if (result != QLatin1String("ok")) {
            qWarning().noquote() << "[mb] the step-3 work file is damaged (" << result << ") - starting step 3 over";
            work.remove();
            if (!work.open(&workError)) {
                removeWorkFile(workPath);
                return fail(QStringLiteral("work file: ") + workError);
            }
        }
    }
    {
        QSqlQuery w(work.db());
        QString folder = QFileInfo(d->path).absolutePath();
        // The folder is placed inside an SQL string literal, so each single quote is doubled.
        folder.replace(QLatin1Char('\''), QStringLiteral("''"));
        for (const QString &statement :
             {QStringLiteral("PRAGMA journal_mode=TRUNCATE"), QStringLiteral("PRAGMA synchronous=NORMAL"),
              QStringLiteral("PRAGMA temp_store=FILE"), QStringLiteral("PRAGMA temp_store_directory='%1'").arg(folder),
              QStringLiteral("create table if not exists st(k text primary key, v)"),
              QStringLiteral("create table if not exists raw(album integer, words text)")})
            w.exec(statement);
        // A new work file has no maxid, so readBuildStamp gives -1, which never equals max; the
        // file is emptied and stamped. A work file gathered when the album table had another max
        // id is discarded the same way, its rel and sorted marks with it.
        if (readBuildStamp(work.db(), QStringLiteral("maxid")) != max) {
            w.exec(QStringLiteral("delete from raw"));
            w.exec(QStringLiteral("drop index if exists raw_album"));
            w.exec(QStringLiteral("delete from st"));
            storeNumber(work.db(), QStringLiteral("maxid"), max);
        }
    }
    // Deletes the whole work file, so the next run gathers from the first release again.
    const auto workFailure = [&](const QString &text) {
        work.db().rollback();
        work.remove();
        return fail(QStringLiteral("work file: ") + text);
    };

    // Gathering: the words of every release, into the work file.
    if (readBuildStamp(work.db(), QStringLiteral("sorted")) != 1) {
        // An absent rel reads as -1 and is raised to 0.
        qint64 from = std::max<qint64>(0, readBuildStamp(work.db(), QStringLiteral("rel")));
        qint64 maxRelease = 0;
        {
            QSqlQuery m(db);
            if (m.exec(QStringLiteral("select max(id) from release")) && m.next())
                maxRelease = m.value(0).toLongLong();
        }
        // Example: a max release id of 500000 gives 10000 per page, 3000000 gives 60000 cut to
        // 20000, and 5000 gives 100 raised to 200.
        const qint64 batch = std::clamp<qint64>(maxRelease / 50, 200, 20000);
        QSqlQuery rawInsert(work.db());
        rawInsert.prepare(QStringLiteral("insert into raw(album, words) values(?,?)"));
        for (;;) {
            std::vector<std::pair<qint64, QString>> kept;
            bool any = false;
            {
                QSqlQuery source(db);
                source.setForwardOnly(true);
                // Pages by ids after the last one seen rather than by offset; releases with no
                // tracklist row drop out of the join.
                source.prepare(QStringLiteral("select r.id, r.album, t.titles from release r join tracklist t on "
                                              "t.id = r.id where r.id > ? order by r.id limit ?"));
                source.addBindValue(from);
                source.addBindValue(batch);
                if (!source.exec())
                    return fail(source.lastError().text());
                while (source.next()) {
                    any = true;
                    // from moves on for every row, including releases whose titles yield no words,
                    // so none is read twice.
                    from = source.value(0).toLongLong();
                    QString titles = source.value(2).toString();
                    titles.replace(QChar(0x1F), QLatin1Char(' '));
                    const QSet<QString> words = wordSet(titles);
                    if (!words.isEmpty())
                        kept.emplace_back(source.value(1).toLongLong(), QStringList(words.begin(), words.end()).join(u' '));
                }
                if (source.lastError().isValid())
                    return fail(source.lastError().text());
            }
            // An empty page means gathering is finished; raw_album is built once, after all
            // inserts, and then sorted is stored.
            if (!any) {
                QSqlQuery w(work.db());
                if (!w.exec(QStringLiteral("create index if not exists raw_album on raw(album)")))
                    return workFailure(w.lastError().text());
                if (!storeNumber(work.db(), QStringLiteral("sorted"), 1))
                    return workFailure(work.db().lastError().text());
                break;
            }
            // A page's rows and its new rel commit together, so after a stop the resume point
            // matches the stored words exactly.
            if (!work.db().transaction())
                return workFailure(work.db().lastError().text());
            for (const auto &[album, words] : kept) {
                rawInsert.bindValue(0, album);
                rawInsert.bindValue(1, words);
                if (!rawInsert.exec())
                    return workFailure(rawInsert.lastError().text());
            }
            if (!storeNumber(work.db(), QStringLiteral("rel"), from) || !work.db().commit())
                return workFailure(work.db().lastError().text());
            // Stopping here leaves the work file and the Partial meta row in place for the next
            // run.
            if (keepGoing && !keepGoing())
                return false;
        }
    }

    // Writing: the bags of each range of album ids, one transaction per range.
    QSqlQuery clear(db);
    // Nulls the bags of a range before writing it, so an album that no longer yields words loses
    // its old bag.
    clear.prepare(QStringLiteral("update album set tracks=null where id > ? and id <= ? and tracks is not null"));
    bool wrote = false;
    const auto writingDone = [&] {
        if (wrote || last >= max)
            d->hasWordBag = true;
    };
    // Example: last 0, writeRange 50000 and max 120000 give the ranges (0,50000], (50000,100000]
    // and (100000,120000].
    while (last < max) {
        wrote = true;
        d->hasWordBag = true;
        const qint64 end = std::min(last + writeRange, max);
        std::vector<std::pair<qint64, QString>> bags;
        {
            QSqlQuery raw(work.db());
            raw.setForwardOnly(true);
            raw.prepare(QStringLiteral("select album, words from raw where album > ? and album <= ? order by album"));
            raw.addBindValue(last);
            raw.addBindValue(end);
            if (!raw.exec())
                return fail(QStringLiteral("work file: ") + raw.lastError().text());
            // Rows come ordered by album, so a change of album closes the previous one; an album
            // with several releases merges their words, duplicates collapse in the set, and the
            // bag is sorted before it is joined.
            qint64 current = -1;
            QSet<QString> words;
            const auto close = [&] {
                if (current >= 0 && !words.isEmpty()) {
                    QStringList sorted(words.begin(), words.end());
                    std::sort(sorted.begin(), sorted.end());
                    bags.emplace_back(current, sorted.join(u' '));
                }
                words.clear();
            };
            while (raw.next()) {
                const qint64 album = raw.value(0).toLongLong();
                if (album != current) {
                    close();
                    current = album;
                }
                for (const QString &word : raw.value(1).toString().split(u' ', Qt::SkipEmptyParts))
                    words.insert(word);
            }
            if (raw.lastError().isValid())
                return fail(QStringLiteral("work file: ") + raw.lastError().text());
            close();
        }
        // The clearing, the bags and the new meta row share one transaction, so meta last reaches
        // end only when that range's bags are committed.
        if (!db.transaction())
            return fail(db.lastError().text());
        clear.bindValue(0, last);
        clear.bindValue(1, end);
        if (!clear.exec()) {
            const QString text = clear.lastError().text();
            db.rollback();
            return fail(text);
        }
        for (const auto &[album, bag] : bags) {
            bagUpdate.bindValue(0, bag);
            bagUpdate.bindValue(1, album);
            if (!bagUpdate.exec()) {
                const QString text = bagUpdate.lastError().text();
                db.rollback();
                return fail(text);
            }
        }
        QSqlQuery wipe(db);
        // tracksbag_meta holds a single row, replaced rather than updated.
        wipe.exec(QStringLiteral("delete from tracksbag_meta"));
        metaInsert.bindValue(0, 1);
        metaInsert.bindValue(1, ident);
        metaInsert.bindValue(2, end);
        metaInsert.bindValue(3, 0);
        metaInsert.bindValue(4, QDateTime::currentSecsSinceEpoch());
        if (!metaInsert.exec()) {
            db.rollback();
            return false;
        }
        if (!db.commit()) {
            const QString text = db.lastError().text();
            db.rollback();
            return fail(text);
        }
        last = end;
        if (progress)
            progress(end, max);
        // Checked only while ranges remain, so after the last range the build always goes on to
        // the done stamp.
        if (keepGoing && !keepGoing() && last < max)
            return false;
    }
    writingDone();

    QSqlQuery done(db);
    // Marks the bag finished; when no row was updated, a finished row is inserted instead.
    done.prepare(QStringLiteral("update tracksbag_meta set last=?, done=1"));
    done.addBindValue(max);
    bool ok = done.exec();
    if (ok && done.numRowsAffected() == 0) {
        metaInsert.bindValue(0, 1);
        metaInsert.bindValue(1, ident);
        metaInsert.bindValue(2, max);
        metaInsert.bindValue(3, 1);
        metaInsert.bindValue(4, QDateTime::currentSecsSinceEpoch());
        ok = metaInsert.exec();
    }
    if (!ok) {
        qWarning().noquote() << QStringLiteral("[mb] the word bag was built but its stamp could not be written — it "
                                               "will be built again next time");
        return false;
    }
    // The work file is deleted only once the done stamp is written; a failed stamp keeps it.
    work.remove();
    return true;
}

} // namespace quenlet::mb
