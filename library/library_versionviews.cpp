// The versions views' Library members: the version notes (pure, here), and forwarders to the
// versions work for the edition view, the box contents, the versions list and the versions answer.

#include "library/library.h"

#include "library/versionnotes.h"
#include "library/versionswork.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace quenlet {

QString lengthText(int seconds)
{
    // Negative lengths read as zero; otherwise the same m:ss or h:mm:ss layout as
    // Library::clockText, but for int seconds.
    seconds = std::max(seconds, 0);
    const QChar zero(u'0');
    if (seconds < 3600)
        return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    return u"%1:%2:%3"_s.arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
}

} // namespace quenlet

namespace {

int totalOf(const QList<int> &seconds)
{
    qint64 total = 0;
    for (int s : seconds)
        total += s;
    // Summed in 64 bits and capped at INT_MAX, so a long list of large lengths cannot overflow the
    // int result.
    return int(std::min<qint64>(total, INT_MAX));
}

bool everyLengthKnown(const QList<int> &seconds)
{
    // A length of zero or less counts as unknown; an empty list counts as fully known.
    return std::all_of(seconds.cbegin(), seconds.cend(), [](int s) { return s >= 1; });
}

void noVersionViews(const char *what)
{
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qWarning().noquote() << u"[versions] not available: %1 asked before the versions work was installed"_s
                                    .arg(QString::fromLatin1(what));
}

} // namespace

QString Library::versionNotes(quenlet::VersionNoteContext &context, const quenlet::VersionLengths &version)
{
    using quenlet::lengthText;
    // Cleared first, so every early return leaves the relation empty unless an entry was written
    // on the way.
    context.relation.clear();
    const quenlet::VersionLengths *a = context.reference;
    if (!a)
        return {};
    QVariantMap &rel = context.relation;
    // Compared by address: only the reference object itself takes this branch, not an equal copy
    // of it.
    if (&version == a) {
        versionNoteEntry(rel, u"ref"_s, u"Reference"_s, QString());
        return u"A: the other versions in this list are compared with this one"_s;
    }
    // Versions are compared only when both are whole records (partFirst below 1) or cover the same
    // part range.
    const bool bothWhole = version.partFirst < 1 && a->partFirst < 1;
    if (!bothWhole && !(version.partFirst == a->partFirst && version.partLast == a->partLast))
        return {};

    const QList<int> &v = version.trackSeconds;
    const QList<int> &r = a->trackSeconds;
    const int totalV = totalOf(v);
    const int totalA = totalOf(r);
    const int d = std::abs(totalV - totalA);
    // A track of unknown length reads 0 s: no length claim is made from it.
    const bool lengthsKnown = everyLengthKnown(v) && everyLengthKnown(r);
    // Warns when the totals differ by more than a fifth of the longer one: 3000 s against 2300 s
    // gives d = 700, and 5 * 700 = 3500 > 3000. The product is taken in 64 bits.
    if (lengthsKnown && totalV > 0 && totalA > 0 && qint64(5) * d > std::max(totalV, totalA)) {
        versionNoteEntry(rel, u"warn"_s, u"Probably not the same record"_s,
                         u"%1 here, %2 in A"_s.arg(lengthText(totalV), lengthText(totalA)));
        return u"Very different length: %1 here, %2 in A, so the two are probably not the same record"_s.arg(
            lengthText(totalV), lengthText(totalA));
    }
    // This runs after the length test, so a single file of very different length still gets the
    // warning instead.
    if (v.size() == 1 || r.size() == 1) {
        versionNoteEntry(rel, u"none"_s, u"Compared as a whole"_s, u"one of the two is a single file"_s);
        if (v.size() == 1)
            return u"This version is a single file, so it can only be compared with A as a whole, not track by track"_s;
        return u"A is a single file, so this version can only be compared with it as a whole, not track by track"_s;
    }
    if (v.size() == r.size()) {
        if (!lengthsKnown)
            return {};
        // Finds the track with the largest gap; on a tie the earlier track is kept.
        int m = 0;
        int at = 0;
        for (qsizetype i = 0; i < v.size(); ++i) {
            const int diff = std::abs(v.at(i) - r.at(i));
            if (diff > m) {
                m = diff;
                at = int(i);
            }
        }
        // A track more than 2 s off while the totals differ by more than 3 s is read as a
        // different cut. With the totals within 3 s, the time moved between tracks, so the next
        // branch calls it the same recording split differently.
        if (m > 2 && d > 3) {
            versionNoteEntry(rel, u"diff"_s, u"A different cut"_s,
                             u"track %1: %2 here, %3 in A"_s.arg(at + 1).arg(lengthText(v.at(at)), lengthText(r.at(at))));
            return u"A different cut from A: track %1 lasts %2 here and %3 in A"_s.arg(at + 1).arg(
                lengthText(v.at(at)), lengthText(r.at(at)));
        }
        if (m > 2) {
            versionNoteEntry(rel, u"same"_s, u"Same recording, tracks split differently"_s, QString());
            return u"The same recording as A, but the tracks are divided at slightly different points"_s;
        }
        versionNoteEntry(rel, u"same"_s, u"Same lengths"_s, u"loudness not measured yet"_s);
        return u"Probably the same mastering as A, since every track has the same length. Loudness has not been "
               "measured yet"_s;
    }
    // Reached only when the track counts differ and neither version is a single file.
    versionNoteEntry(rel, u"diff"_s, u"Different track list"_s,
                     u"%1 tracks here, %2 in A"_s.arg(v.size()).arg(r.size()));
    return u"Different track list: %1 tracks here, %2 in A"_s.arg(v.size()).arg(r.size());
}

QVariantMap Library::editionCompute(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher) const
{
    if (!m_versionsWork) {
        noVersionViews("an edition");
        return {};
    }
    return m_versionsWork->editionCompute(dir, db, matcher);
}

QVariantMap Library::boxContents(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher,
                                 bool *ownFamily) const
{
    // The out-flag is reset before the no-work return, so callers read false whenever an empty map
    // comes back.
    if (ownFamily)
        *ownFamily = false;
    if (!m_versionsWork) {
        noVersionViews("the contents of a box");
        return {};
    }
    return m_versionsWork->boxContents(dir, db, matcher, ownFamily);
}

QVariantMap Library::versionsOfFamily(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher,
                                      bool full, bool *more, const QString &boxAlbum) const
{
    // Same rule for more: false unless the versions work sets it.
    if (more)
        *more = false;
    if (!m_versionsWork) {
        noVersionViews("the versions of a family");
        return {};
    }
    return m_versionsWork->versionsOfFamily(dir, db, matcher, full, more, boxAlbum);
}

QVariantMap Library::versionsCompute(const QString &dir, const QSqlDatabase &db, quenlet::mb::Matcher *matcher,
                                     bool full, bool *more) const
{
    if (more)
        *more = false;
    if (!m_versionsWork) {
        noVersionViews("the versions of a record");
        return {};
    }
    return m_versionsWork->versionsCompute(dir, db, matcher, full, more);
}
