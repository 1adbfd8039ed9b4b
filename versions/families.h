#pragma once

// Album families: the records of the library that hold one album work (editions, media, layers, the
// discs of a box belonging to it). A family is keyed by a work id ("rg:<album>" / "mb:<mbid>") or a
// box id; its records carry the key in albums.family, one of them is the face (face = 1) with the
// version count, and the discs of a release the listener keeps apart are extra faces (face = 2).
// Changes queue keys in family_dirty (schema triggers); the organising pass drains the queue.

#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace quenlet::family {

// One candidate record during a recompute.
struct Member
{
    QString folder;
    QString badge;
    QString previousFamily;
    QString title;
    QString soundprint;
    qint64 firstSeen = 0;
    qint64 modified = 0;
    bool starred = false;
    int partFirst = -1;
    int partLast = -1;
    int partOf = 0;
    bool softPart = false;
    QString release;
    QString editionTitle;
    int editionYear = 0;
    int ways = 1;
};

// "s" for a single, "w" for a whole-set record, "p<first>-<last>" for a part.
QString partLabel(const Member &member);

// Puts the key on the family queue (once). Label "family: enqueue".
bool enqueue(const QSqlDatabase &db, const QString &key);

// Works out one family from scratch inside the caller's write transaction: its members, face,
// version count, title, year and box, or that it does not stand (or is shown separately). False as
// soon as a statement fails; the caller rolls back. `stamp` may be empty (no stamp check).
bool recompute(const QSqlDatabase &db, const QString &key, const QString &stamp);

// One batch of the queue: up to `n` keys, each dequeued and recomputed in one write transaction,
// ending early once `budgetMs` is used (checked before each family after the first, counting the
// call's time so far and a reserve for the commit, the largest of the recent commits) or `stop`
// answers true. 0: the queue is empty; 1: keys remain; 2: the batch failed and kept nothing.
// `count`, when given, is 0 unless a batch committed, then the families done. No transaction open.
int drainDirty(const QSqlDatabase &db, int n, int budgetMs, const QString &stamp,
               const std::function<bool()> &stop, int *count = nullptr);

// Dequeues and recomputes one family at once in its own transaction; true when committed.
bool recomputeNow(const QSqlDatabase &db, const QString &key, const QString &stamp);

// The pause between two batches of a drain. A mere yield between batches is a gap of microseconds
// that a writer waiting for the lock almost never hits, so it would wait across many batches; the
// library's connections try again every millisecond (library/db.h), so a few of those do.
inline constexpr int drainGapMs = 20;

// While it lives, commits on the connection leave the write-ahead log to leaveDrainGap instead of
// copying it back themselves once it is long: such a commit takes tens of milliseconds more, after
// the lock is let go but inside the drain call, and the next batch would start that much later in
// its budget. At the end the connection's own setting comes back and the log is copied back once.
class CheckpointsBetweenBatches final
{
public:
    explicit CheckpointsBetweenBatches(const QSqlDatabase &db);
    ~CheckpointsBetweenBatches();
    CheckpointsBetweenBatches(const CheckpointsBetweenBatches &) = delete;
    CheckpointsBetweenBatches &operator=(const CheckpointsBetweenBatches &) = delete;

private:
    QSqlDatabase m_db;
    qint64 m_pages;
};

// Between two batches: copies the log back (a passive checkpoint, which blocks no other connection)
// and sleeps `drainGapMs` on the calling thread, letting a waiting writer take the lock.
void leaveDrainGap(const QSqlDatabase &db);

// The organising pass's drain: batches of 500 with a 250 ms budget while the drain answers 1 and
// `stop` stays false, yielding once before each batch while `playing` answers true, with
// leaveDrainGap between batches and CheckpointsBetweenBatches throughout. Answers the families
// recomputed, or -1 when a batch failed (its keys stay queued). The pass's thread.
int drainPass(const QSqlDatabase &db, const QString &stamp, const std::function<bool()> &stop,
              const std::function<bool()> &playing = {});

} // namespace quenlet::family
