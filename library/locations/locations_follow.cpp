// Following drives: where each anchor's volume is now, the records test that decides whether a
// place really holds an anchor's records, and moving anchors to where their drive is.

#include "library/locations/locations.h"

#include "library/db.h"
#include "library/dbtransaction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace quenlet::libint {

namespace {

// The longest volume path that is a folder prefix of the place (the first of equal lengths),
// among the entries the filter keeps.
template <typename Keep>
const platform::Mount *occupantOf(const Volumes &volumes, const QString &place, Keep keep)
{
    // Because the test is a strict ">", the first mount of the longest length is kept.
    const platform::Mount *best = nullptr;
    for (const platform::Mount &m : volumes) {
        if (!keep(m) || prefixLength(m.path, place) < 0)
            continue;
        if (!best || m.path.size() > best->path.size())
            best = &m;
    }
    return best;
}

// The last "/"-separated part of a place, or the place itself when that part is empty.
QString nameOf(const QString &place)
{
    // When there is no "/", lastIndexOf gives -1 and the whole text is used; for "/", the part is
    // empty, so the answer is "/".
    const QString last = place.mid(place.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() ? place : last;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Library", text);
}

} // namespace

QList<AnchorState> anchorStates(const loc::AnchorList &anchorList, const Volumes &volumes)
{
    QList<AnchorState> states;
    for (const loc::Anchor &a : anchorList) {
        // Anchors without an identity get no state, so displacedAnchorIds never counts them.
        if (a.uuid.isEmpty())
            continue;
        QStringList candidates;
        for (const platform::Mount &m : volumes) {
            if (m.uuid != a.uuid)
                continue;
            // The mount's inner folder must contain the anchor's inner folder. With mount path
            // "/run/x", mount inner "/Music" and anchor inner "/Music/Rock", the candidate is
            // "/run/x/Rock".
            const int len = prefixLength(m.inner, a.inner);
            if (len < 0)
                continue;
            const QString place = m.path + QStringView(a.inner).mid(len);
            // Two mount entries that lead to the same place count as one candidate.
            if (!candidates.contains(place))
                candidates.append(place);
        }
        AnchorState s;
        s.id = a.id;
        // This is the deepest mounted volume over the recorded place, whatever its identity; only
        // a different, identified volume there sets the flag.
        const platform::Mount *occupant = occupantOf(volumes, a.at, [](const platform::Mount &) { return true; });
        s.otherVolumeAtPlace =
            occupant && !occupant->path.isEmpty() && !occupant->uuid.isEmpty() && occupant->uuid != a.uuid;
        // The recorded place is checked first: a drive that is reachable there and somewhere else
        // as well is still AtPlace.
        if (candidates.contains(a.at)) {
            s.state = AnchorState::AtPlace;
        } else if (candidates.isEmpty()) {
            s.state = AnchorState::NotConnected;
        } else if (candidates.size() == 1) {
            s.state = AnchorState::FoundElsewhere;
            s.candidate = candidates.first();
        } else {
            s.state = AnchorState::SeveralPlaces;
        }
        states.append(s);
    }
    return states;
}

AnchorIds displacedAnchorIds(const loc::AnchorList &anchorList, const Volumes &volumes)
{
    AnchorIds ids;
    // Any state other than AtPlace counts as displaced, including SeveralPlaces and NotConnected.
    for (const AnchorState &s : anchorStates(anchorList, volumes)) {
        if (s.state != AnchorState::AtPlace)
            ids.insert(s.id);
    }
    return ids;
}

RecordSample sampleAnchorRecords(const QSqlDatabase &db, qint64 id, int n, const QString &rest)
{
    RecordSample sample;
    const QString p = QLatin1Char('@') + QString::number(id) + rest;
    const QString low = p + QLatin1Char('/');
    // In code-point order "0" comes right after "/", so [p + "/", p + "0") holds only the dirs
    // below p. "@1" does not pick up "@12/...", and p itself is excluded.
    const QString high = p + QLatin1Char('0');
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM albums WHERE dir >= ? AND dir < ?"));
        q.addBindValue(low);
        q.addBindValue(high);
        if (q.exec() && q.next())
            sample.total = q.value(0).toLongLong();
    }
    // With no albums, or with n of zero or less, only the total is filled in.
    if (sample.total <= 0 || n <= 0)
        return sample;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT dir FROM albums WHERE dir >= ? AND dir < ? ORDER BY id"));
    q.addBindValue(low);
    q.addBindValue(high);
    if (!q.exec())
        return sample;
    qint64 row = -1;
    for (int i = 0; i < n; ++i) {
        // The positions are spread evenly: total 10 with n 5 gives rows 0, 2, 4, 6, 8. Total 3
        // with n 5 gives 0, 0, 1, 1, 2, so repeated positions are skipped.
        const qint64 want = qint64(i) * sample.total / n;
        if (want <= row)
            continue; // each position once
        bool more = true;
        // row counts the rows already read from the forward-only cursor, starting at -1; this
        // moves it to row `want`.
        while (row < want && (more = q.next()))
            ++row;
        if (!more)
            break;
        // The tail is the dir with "@<id>" removed, so it begins with "/" and can be added
        // straight to a place.
        const QString tail = q.value(0).toString().mid(p.size());
        if (!sample.rests.contains(tail))
            sample.rests.append(tail);
    }
    return sample;
}

RecordsPresent countSamplePresent(const RecordSample &sample, const QString &place)
{
    RecordsPresent r;
    r.total = sample.total;
    r.sampled = int(sample.rests.size());
    for (const QString &rest : sample.rests) {
        if (QFileInfo::exists(place + rest))
            ++r.present;
    }
    return r;
}

RecordsPresent countRecordsPresent(const QSqlDatabase &db, qint64 id, const QString &place, int n)
{
    return countSamplePresent(sampleAnchorRecords(db, id, n, QString()), place);
}

bool holdsRecords(const RecordsPresent &r)
{
    // At least min(sampled, 3) folders must exist: with 5 sampled, 3 are needed; with 2 sampled,
    // both are.
    if (r.sampled > 0)
        return r.present >= std::min(r.sampled, 3);
    // When nothing was sampled, the test passes only for an anchor with no albums. Albums whose
    // sample query failed make it fail.
    return r.total == 0;
}

QStringList followDrives(const QSqlDatabase &db, const StopTest &stop)
{
    QStringList texts;
    // The table is read fresh on this connection; the shared in-memory list is not used or updated
    // here.
    loc::AnchorList list = readAnchorTable(db);
    if (list.isEmpty())
        return texts;
    const Volumes volumes = desktop::volumeMounts();
    const auto stopped = [&stop] { return stop && stop(); };

    // Anchors placed before their drive was known learn it once the drive holds their records.
    for (loc::Anchor &a : list) {
        if (stopped())
            return texts;
        if (!a.uuid.isEmpty())
            continue;
        // Only a mounted volume with an identity can be learned; the deepest one over the recorded
        // place is chosen.
        const platform::Mount *volume = occupantOf(volumes, a.at, [](const platform::Mount &m) {
            return !m.path.isEmpty() && !m.uuid.isEmpty();
        });
        // The recorded place must be an existing folder before its records are sampled.
        if (!volume || !QFileInfo(a.at).isDir())
            continue;
        const RecordsPresent r = countRecordsPresent(db, a.id, a.at, 5);
        if (!holdsRecords(r)) {
            qInfo().noquote() << QStringLiteral("[loc] anchor @%1 (%2): the drive there holds %3 of %4 of its records — "
                                                "not taken as its own")
                                     .arg(QString::number(a.id), a.at, QString::number(r.present),
                                          QString::number(r.sampled));
            continue;
        }
        a.uuid = volume->uuid;
        // With the mount at "/media/d", its inner "" and the place "/media/d/Music", the inner
        // becomes "/Music".
        a.inner = volume->inner + QStringView(a.at).mid(volume->path.size());
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE anchor SET uuid=?, inner=? WHERE id=?"));
        q.addBindValue(a.uuid);
        q.addBindValue(a.inner.isNull() ? QStringLiteral("") : a.inner);
        q.addBindValue(a.id);
        // This update runs outside any transaction of its own. If it fails, the in-memory anchor
        // still carries the learned uuid for the state pass below.
        if (quenlet::db::execOrLog(q, "loc: anchor learns its drive")) {
            qInfo().noquote() << QStringLiteral("[loc] anchor @%1 (%2) is on volume %3 — it will follow that drive from "
                                                "now on")
                                     .arg(QString::number(a.id), a.at, a.uuid);
        }
    }

    QList<DriveMove> moves;
    // States are worked out from the updated list, so an anchor that learned its drive above can
    // already be moved in this run.
    for (const AnchorState &s : anchorStates(list, volumes)) {
        if (stopped())
            return texts;
        // Every state id comes from this list, so the search finds an anchor.
        const auto found = std::find_if(list.cbegin(), list.cend(), [&s](const loc::Anchor &x) { return x.id == s.id; });
        const loc::Anchor &a = *found;
        switch (s.state) {
        case AnchorState::AtPlace:
            break;
        case AnchorState::SeveralPlaces:
            texts.append(tr("Your music drive %1 is connected twice. Nothing was moved; unplug one of them.")
                             .arg(nameOf(a.at)));
            break;
        case AnchorState::NotConnected:
            if (s.otherVolumeAtPlace) {
                texts.append(tr("The drive at %1 is not the one your music was on. Its records are kept as they were.")
                                 .arg(nameOf(a.at)));
            }
            break;
        case AnchorState::FoundElsewhere: {
            // Another anchor of the same drive and inner folder already recorded at the candidate
            // would share the place after the move, so this one is not moved.
            const bool taken = std::any_of(list.cbegin(), list.cend(), [&a, &s](const loc::Anchor &x) {
                return x.id != a.id && x.uuid == a.uuid && x.inner == a.inner && x.at == s.candidate;
            });
            if (taken) {
                qWarning().noquote() << QStringLiteral("[loc] @%1 would land where another anchor of the same drive "
                                                       "already is (%2) — not moved")
                                            .arg(QString::number(a.id), s.candidate);
                break;
            }
            const RecordsPresent r = countRecordsPresent(db, a.id, s.candidate, 5);
            if (holdsRecords(r)) {
                moves.append({a.id, a.at, s.candidate});
                break;
            }
            qWarning().noquote() << QStringLiteral("[loc] a drive like @%1 (%2) is at %3, but only %4 of %5 known "
                                                   "records are there — not moved")
                                        .arg(QString::number(a.id), a.at, s.candidate, QString::number(r.present),
                                             QString::number(r.sampled));
            texts.append(tr("A drive like %1 is at %2, but your music is not on it. Nothing was moved.")
                             .arg(nameOf(a.at), nameOf(s.candidate)));
            break;
        }
        }
    }
    // Stopping here still comes before anything is written.
    if (moves.isEmpty() || stopped())
        return texts;

    // All the moves share one transaction: the first failed update stops the loop, and everything
    // is rolled back.
    DbTransaction tx(db, "drives moved");
    bool ok = tx.begin();
    for (const DriveMove &m : moves) {
        if (!ok)
            break;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE anchor SET at=? WHERE id=?"));
        q.addBindValue(m.to);
        q.addBindValue(m.id);
        ok = quenlet::db::execOrLog(q, "loc: drive moved");
    }
    ok = ok && tx.commit();
    if (!ok) {
        tx.rollback();
        qWarning().noquote() << QStringLiteral("[loc] the drives' new places were NOT saved — tried again next launch");
        // The sentences gathered so far are still returned; the anchor table keeps its old places.
        return texts;
    }
    for (const DriveMove &m : moves) {
        qInfo().noquote() << QStringLiteral("[loc] drive @%1 moved: %2 → %3 — every record on it follows")
                                 .arg(QString::number(m.id), m.from, m.to);
        // canonicalFilePath resolves links and is empty for a missing place. The listener is told
        // only when the old place does not resolve to the new one.
        if (QFileInfo(m.from).canonicalFilePath() != m.to) {
            texts.append(tr("Your music on %1 is now on %2. Everything moved with it.").arg(nameOf(m.from), nameOf(m.to)));
        }
    }
    return texts;
}

} // namespace quenlet::libint
