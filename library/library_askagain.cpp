// Asking again and the proposals as the window sees them: starting a run and its end on the GUI
// thread, the proposal list, accepting and keeping, and the start of the proposal picture fetch. The
// run and the fetch themselves are the librarian's work (askagainwork.h), installed at start-up.

#include "library/library.h"

#include "library/coveraddress.h"
#include "library/db.h"
#include "library/dbtransaction.h"
#include "library/guistall.h"
#include "library/locations/coverpaths.h"
#include "library/scanwork.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <system_error>

namespace {

// Returns the registered main connection without opening it, because the second argument is false.
// Callers check isOpen themselves and return early when the connection is not open.
QSqlDatabase mainDb()
{
    return QSqlDatabase::database(QString::fromLatin1(Library::mainConnectionName), false);
}

// The MBID becomes a cache file name: hex digits and "-" only.
bool plainId(const QString &mbid)
{
    // Rejects an empty id, or one longer than 64 characters, before the character loop runs. A
    // 36-character id of hex groups joined by dashes passes. An id containing "/" or "." fails, so
    // no path separator can reach the file name.
    if (mbid.isEmpty() || mbid.size() > 64)
        return false;
    for (QChar c : mbid) {
        const char16_t u = c.unicode();
        // Upper- and lower-case hex letters are both accepted. Any other character, including a
        // space, ends the check with false.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F') || u == u'-'))
            return false;
    }
    return true;
}

// Builds the cache name from the "mb-" prefix, the id and ".jpg". Both callers pass only ids that
// plainId accepted, and both still test whether the file exists before using it.
QString proposalPicture(const QString &mbid)
{
    return quenlet::art::existingShardedPath(QStringLiteral("mb-") + mbid, QStringLiteral(".jpg"));
}

} // namespace

// Takes ownership of the ask-again work. Until this is called, a run only posts its end, and
// recheckIdentified reports zero.
void Library::installAskAgainWork(std::unique_ptr<quenlet::AskAgainWork> work)
{
    m_askAgainWork = std::move(work);
}

// A run starts only when no scan or run is going and the album database file exists. m_scanning is
// set and announced before the librarian thread starts, so a second call made during the run
// returns at once.
void Library::reIdentify()
{
    if (m_scanning)
        return;
    const QString path = albumDatabasePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    m_scanning = true;
    emit scanningChanged();
    // lookAgain reads m_scanning right after this call to tell whether the run began.
    startLibrarianThread([this, path] { runReIdentify(path); }, "asking again");
}

// The guards repeat reIdentify's own. Without them, a call made during a running scan would set
// m_lookAgainPending. m_scanning would still read true afterwards, so the mark would never be
// cleared.
void Library::lookAgain()
{
    if (m_scanning)
        return;
    const QString path = albumDatabasePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // The mark is set before the run starts. It is then in place when endReIdentify later runs on
    // the GUI thread and picks organising over the sleeve fetch.
    m_lookAgainPending = true;
    reIdentify();
    // A thread that could not start leaves nothing to follow.
    if (!m_scanning)
        m_lookAgainPending = false;
}

// Runs on the librarian thread. The end is posted even when no work is installed, so m_scanning is
// cleared on every path.
void Library::runReIdentify(const QString &albumDbPath)
{
    if (m_askAgainWork)
        m_askAgainWork->runReIdentify(*this, albumDbPath);
    // The queued call makes endReIdentify run on the Library's own thread, where it changes state
    // and emits signals.
    QMetaObject::invokeMethod(this, [this] { endReIdentify(); }, Qt::QueuedConnection);
}

// Each out-parameter that is not null is reset first, so callers see zeros and an empty list when
// no work is installed. The count returned otherwise comes from the installed work.
int Library::recheckIdentified(const QSqlDatabase &db, int *proposed, int *applied, QStringList *changed)
{
    if (proposed)
        *proposed = 0;
    if (applied)
        *applied = 0;
    if (changed)
        changed->clear();
    if (!m_askAgainWork)
        return 0;
    return m_askAgainWork->recheckIdentified(*this, db, proposed, applied, changed);
}

void Library::endReIdentify()
{
    // Cleared before any signal goes out, so anything reacting to scanningChanged reads false.
    m_scanning = false;
    refreshProposalCount();
    countCoversLater();
    emit shelvesChanged();
    emit scanningChanged();
    // After a look-again run, organising follows instead of the sleeve fetch. While the scan work
    // reports an unsettled scan, neither organising nor the fetch starts here.
    if (m_lookAgainPending) {
        m_lookAgainPending = false;
        if (m_scanWork && m_scanWork->scanUnsettled())
            return;
        m_askAgainPending = true;
        organiseLibrary();
        return;
    }
    // Only a run with no look-again pending reaches the sleeve fetch.
    startSleeveFetch();
}

void Library::refreshProposalCount()
{
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return;
    // A failed query yields the -1 default, which leaves the stored count and the signal
    // untouched.
    const int count = int(queryNumber(db, QStringLiteral("SELECT COUNT(*) FROM enrich_proposal"), -1));
    if (count < 0)
        return;
    // exchange stores the new count and returns the old one in a single step. A change from 3 to 2
    // emits proposalsChanged; 2 to 2 does not.
    if (m_proposalCount.exchange(count) != count)
        emit proposalsChanged();
}

QVariantList Library::proposals(int limit)
{
    GuiStallTimer stall("proposals");
    QVariantList list;
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return list;
    // A negative limit is clamped to 0, which yields an empty list. Rows come newest proposal
    // first, then by the album's current artist and title.
    QSqlQuery q(db);
    // The join leaves out the proposals of folders that left the library; they still count.
    if (!quenlet::db::run(q,
                          QStringLiteral("SELECT p.dir, a.artist, a.title, a.cover, p.why, p.artist, p.title, p.date, "
                                         "p.mbid FROM enrich_proposal p JOIN albums a ON a.dir = p.dir "
                                         "ORDER BY p.made_at DESC, a.artist, a.title LIMIT ?"),
                          {qMax(0, limit)}, "proposals"))
        return list;
    // Columns are read by position. Columns 0 to 3 are the album as it stands and 4 to 8 are the
    // proposal, so each map pairs the current artist, title and cover with the proposed ones.
    while (q.next()) {
        const QString mbid = q.value(8).toString();
        QString newCover;
        // newCover stays empty unless the id passes plainId and its picture has already been
        // fetched to disk.
        if (plainId(mbid)) {
            const QString file = proposalPicture(mbid);
            if (QFileInfo::exists(file))
                newCover = QUrl::fromLocalFile(file).toString();
        }
        list.append(QVariantMap{{QStringLiteral("dir"), q.value(0).toString()},
                                {QStringLiteral("artist"), q.value(1).toString()},
                                {QStringLiteral("title"), q.value(2).toString()},
                                {QStringLiteral("cover"), quenlet::art::coverUrl(q.value(3).toString())},
                                {QStringLiteral("why"), q.value(4).toString()},
                                {QStringLiteral("newArtist"), q.value(5).toString()},
                                {QStringLiteral("newTitle"), q.value(6).toString()},
                                {QStringLiteral("newDate"), q.value(7).toString()},
                                {QStringLiteral("newCover"), newCover}});
    }
    return list;
}

// Returns 1 when the proposal was applied and -1 on any query failure, so the caller rolls back.
// It returns 0 when the folder has no proposal or the proposal no longer applies; in that case the
// row is deleted. It must run inside the caller's transaction.
int Library::acceptOneProposal(const QSqlDatabase &db, const QString &dir)
{
    QSqlQuery read(db);
    if (!quenlet::db::run(read, QStringLiteral("SELECT mbid, was_mbid, why FROM enrich_proposal WHERE dir=?"), {dir},
                          "acceptProposal: question"))
        return -1;
    if (!read.next())
        return 0;
    const QString mbid = read.value(0).toString();
    const QVariant was = read.value(1);
    const QString why = read.value(2).toString();
    // The read's result is closed before the same connection writes.
    read.finish();
    // Only over the identity the proposal was made against: a folder whose music changed (the scan
    // dropped its verdict) or that the listener placed by hand meanwhile is not forced to it. The
    // proposal's own evidence becomes the verdict text.
    QSqlQuery update(db);
    // An empty why is bound as a null string, so mb_why becomes NULL rather than an empty text.
    // "mbid IS ?" also matches when both the stored id and was_mbid are null.
    if (!quenlet::db::run(update,
                          QStringLiteral("UPDATE enrich_album SET mbid=?, mb_status='MB_OK', confidence=1.0, mb_why=? "
                                         "WHERE dir=? AND mb_status='MB_OK' AND mbid IS ? AND NOT EXISTS (SELECT 1 "
                                         "FROM listener_version v WHERE v.dir=enrich_album.dir AND v.chosen_mbid IS "
                                         "NOT NULL)"),
                          {mbid, why.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(why), dir, was},
                          "acceptProposal: identity"))
        return -1;
    // Zero rows means a guard in the update did not hold. The stale proposal is still removed so
    // it stops showing, and 0 tells the caller nothing was applied.
    if (update.numRowsAffected() == 0) {
        qInfo().noquote() << QStringLiteral("[identify] a proposal no longer applies (the record changed): %1").arg(dir);
        return quenlet::db::run(db, QStringLiteral("DELETE FROM enrich_proposal WHERE dir=?"), {dir},
                                "acceptProposal: stale question")
                   ? 0
                   : -1;
    }
    // Without names work, the proposal row is deleted here. With it, this function deletes nothing
    // itself, and forgetIdentity's result alone decides between 1 and -1.
    if (!m_namesWork)
        return quenlet::db::run(db, QStringLiteral("DELETE FROM enrich_proposal WHERE dir=?"), {dir},
                                "acceptProposal: question")
                   ? 1
                   : -1;
    return m_namesWork->forgetIdentity(db, dir, quenlet::art::coversUrlPrefix()) ? 1 : -1;
}

// Shared by both accept paths after a commit. It recounts proposals, schedules a cover count,
// refreshes the shelves, then fetches sleeves for the new identities.
void Library::afterAccepting()
{
    refreshProposalCount();
    countCoversLater();
    emit shelvesChanged();
    startSleeveFetch();
}

// Returns true only when an identity was applied and committed.
bool Library::acceptProposal(const QString &dir)
{
    const QString what = tr("the new identity for this record");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return noteNotSaved(what);
    // When suggestedNamesState is 1, the toggle runs first, outside the transaction. If it fails,
    // nothing is written.
    if (suggestedNamesState(dir) == 1 && !toggleSuggestedNames(dir))
        return false;
    quenlet::DbTransaction transaction(db, "acceptProposal");
    if (!transaction.begin())
        return noteNotSaved(what);
    const int outcome = acceptOneProposal(db, dir);
    if (outcome < 0) {
        transaction.rollback();
        return noteNotSaved(what);
    }
    if (!transaction.commit())
        return noteNotSaved(what);
    // Outcome 0 still commits, because a stale row may have been deleted. Only the count is
    // refreshed, and the shelves are not touched.
    if (outcome == 0) {
        // The list on screen was stale.
        refreshProposalCount();
        return false;
    }
    afterAccepting();
    return true;
}

bool Library::acceptAllProposals()
{
    const QString what = tr("the new identities");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return noteNotSaved(what);
    QStringList dirs;
    {
        // The read lives in its own scope, so its query is gone before the writes begin.
        QSqlQuery q(db);
        if (!quenlet::db::run(q, QStringLiteral("SELECT dir FROM enrich_proposal ORDER BY made_at DESC, dir"), {},
                              "acceptAllProposals: questions"))
            return noteNotSaved(what);
        while (q.next())
            dirs << q.value(0).toString();
    }
    // Names are toggled for every folder before the transaction begins. The first failure returns
    // with no identity written.
    for (const QString &dir : std::as_const(dirs))
        if (suggestedNamesState(dir) == 1 && !toggleSuggestedNames(dir))
            return false;
    quenlet::DbTransaction transaction(db, "acceptAllProposals");
    if (!transaction.begin())
        return noteNotSaved(what);
    // All-or-nothing: one -1 rolls back every identity accepted so far. Stale folders (0) are
    // passed over, and the call still returns true.
    for (const QString &dir : std::as_const(dirs)) {
        if (acceptOneProposal(db, dir) < 0) {
            transaction.rollback();
            return noteNotSaved(what);
        }
    }
    if (!transaction.commit())
        return noteNotSaved(what);
    afterAccepting();
    return true;
}

// Copies each dismissed proposal's dir and mbid into enrich_refused, then deletes the proposals,
// within one transaction. OR IGNORE makes rows that the table's constraints reject be skipped
// instead of failing the step.
bool Library::dismissProposals(const QString &dir, bool all)
{
    const QString what = all ? tr("«keep what is there», for all") : tr("«keep what is there»");
    const QSqlDatabase db = mainDb();
    if (!db.isOpen())
        return noteNotSaved(what);
    quenlet::DbTransaction transaction(db, all ? "dismissAllProposals" : "dismissProposal");
    if (!transaction.begin())
        return noteNotSaved(what);
    // With all, the filter and binds are empty, so both statements cover every proposal. Otherwise
    // both bind the same dir, so only what was recorded gets deleted.
    const QString where = all ? QString() : QStringLiteral(" WHERE dir=?");
    const QVariantList binds = all ? QVariantList() : QVariantList{dir};
    const bool ok =
        quenlet::db::run(db, QStringLiteral("INSERT OR IGNORE INTO enrich_refused(dir, mbid) SELECT dir, mbid FROM "
                                            "enrich_proposal") + where,
                         binds, all ? "dismissAll: remember" : "dismissProposal: remember")
        && quenlet::db::run(db, QStringLiteral("DELETE FROM enrich_proposal") + where, binds,
                            all ? "dismissAll: questions" : "dismissProposal: question");
    if (!ok) {
        transaction.rollback();
        return noteNotSaved(what);
    }
    if (!transaction.commit())
        return noteNotSaved(what);
    refreshProposalCount();
    return true;
}

bool Library::dismissProposal(const QString &dir)
{
    return dismissProposals(dir, false);
}

bool Library::dismissAllProposals()
{
    return dismissProposals(QString(), true);
}

// Collects distinct, valid ids whose picture is not yet on disk, newest first. With none, or no
// work installed, it only emits proposalsChanged so the view rereads.
void Library::fetchProposalArt()
{
    QStringList wanted;
    const QSqlDatabase db = mainDb();
    if (db.isOpen()) {
        QSqlQuery q(db);
        if (quenlet::db::run(q, QStringLiteral("SELECT mbid FROM enrich_proposal ORDER BY made_at DESC, dir"), {},
                             "fetchProposalArt"))
            while (q.next()) {
                const QString mbid = q.value(0).toString();
                if (plainId(mbid) && !wanted.contains(mbid) && !QFileInfo::exists(proposalPicture(mbid)))
                    wanted << mbid;
            }
    }
    if (wanted.isEmpty() || !m_askAgainWork) {
        emit proposalsChanged();
        return;
    }
    // exchange sets the flag and returns its old value, so a call made while a fetch runs returns
    // without starting another. The flag is cleared on the worker before proposalArtEnded is
    // posted, or in the catch when the thread cannot start.
    if (m_proposalArtRunning.exchange(true))
        return;
    quenlet::AskAgainWork *work = m_askAgainWork.get();
    try {
        // The work object lives as long as this Library, whose destructor joins the thread.
        startWorker(Worker::ProposalArt, [this, work, wanted] {
            work->runProposalArtFetch(*this, wanted);
            m_proposalArtRunning = false;
            QMetaObject::invokeMethod(this, [this] { proposalArtEnded(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &e) {
        qWarning().noquote() << QStringLiteral("[librarian] the proposal pictures could not start: %1")
                                    .arg(QString::fromLocal8Bit(e.what()));
        m_proposalArtRunning = false;
    }
}

void Library::proposalArtEnded()
{
    emit proposalsChanged();
}
