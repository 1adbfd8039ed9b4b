/*
 * Finds one disc of a multi-disc set that sits in a folder of its own, using the shape of its
 * track lengths, and maps a release's medium to an album row. boxSetByShape narrows the candidates
 * through the box index by the disc's track count and a bucket of its summed length. It then
 * checks each candidate's stored lengths track by track. Before taking a candidate it requires a
 * name token shared between the folder's words and the release's artist or title, and nameTokens
 * supplies those tokens. The box index must be complete; once it is found complete, that result is
 * remembered in the private data.
 */
#include "albumdb/identify/boxlookup.h"

#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QSqlQuery>

#include <algorithm>
#include <cstdlib>

namespace quenlet::mb {

namespace {

// The secs blob holds one little-endian 16-bit length per track, so track index sits at bytes
// 2*index and 2*index+1; bytes 0x2C 0x01 give 44 + 256 = 300. The caller must check that the blob
// reaches that far.
int lengthAt(const QByteArray &secs, qsizetype index)
{
    const auto *b = reinterpret_cast<const uchar *>(secs.constData());
    return int(b[2 * index]) | (int(b[2 * index + 1]) << 8);
}

} // namespace

QSet<QString> nameTokens(const QString &text)
{
    // Form D splits accented letters into a base letter and a combining mark, and the mark ends
    // the run, so "Dvořák" yields "dvor"; the runs "a" and "k" are too short.
    const QString t = text.normalized(QString::NormalizationForm_D).toLower();
    QSet<QString> tokens;
    QString run;
    const auto flush = [&] {
        // Length is counted in UTF-16 units, so a character outside the basic plane counts as two.
        if (run.size() >= 3)
            tokens.insert(run);
        run.clear();
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        // Whole code points, so letters outside the basic plane stay one character.
        char32_t c = t.at(i).unicode();
        qsizetype width = 1;
        if (t.at(i).isHighSurrogate() && i + 1 < t.size() && t.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(t.at(i), t.at(i + 1));
            width = 2;
        }
        if (QChar::isLetterOrNumber(c) && QChar::combiningClass(c) == 0)
            run += t.mid(i, width);
        else
            flush();
        // Skips the low surrogate already taken with its high surrogate.
        i += width - 1;
    }
    flush();
    return tokens;
}

Match Matcher::boxSetByShape(const QList<int> &lengths, const QString &folderWords)
{
    const qsizetype n = lengths.size();
    // Fewer than four tracks give too little shape to tell one disc of a set from another.
    if (!m_d->open || n < 4)
        return {};
    qint64 total = 0;
    for (int x : lengths)
        total += x;
    // A missing or partial index is flagged and checked again on the next call; only a complete
    // index is remembered.
    if (!m_d->boxIndexChecked) {
        if (boxIndexState() != IndexState::Complete) {
            m_d->boxIndexMissing = true;
            return {};
        }
        m_d->boxIndexChecked = true;
    }
    QSqlDatabase db = m_d->database();
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    if (!prepareOrWarn(rows,
                       QStringLiteral("select b.tl, b.off, t.secs from boxdisc b join tracklist t on t.id = b.tl "
                                      "where b.n = ? and b.bucket between ? and ?"),
                       "a box set by its shape"))
        return {};
    // The bucket is the total length over ten, widened by n/5+1 on each side: 12 tracks totalling
    // 3605 s give bucket 360, spread 3, so buckets 357 to 363.
    const qint64 spread = n / 5 + 1;
    rows.addBindValue(qint64(n));
    rows.addBindValue(total / 10 - spread);
    rows.addBindValue(total / 10 + spread);
    if (!rows.exec())
        return {};
    const QSet<QString> folder = nameTokens(folderWords);
    QSqlQuery release(db);
    release.setForwardOnly(true);
    if (!prepareOrWarn(release,
                       QStringLiteral("select r.id, r.gid, r.artist, r.title, r.ntracks, r.date, r.art, t.discs from "
                                      "release r join tracklist t on t.id = r.id where t.id = ?"),
                       "the releases of a box set"))
        return {};

    Match match;
    // Accepted differences are at most 2, so 1000 lets the first fit through; later rows must beat
    // the best strictly, so ties keep the earlier row.
    int best = 1000;
    while (rows.next()) {
        const qint64 tl = rows.value(0).toLongLong();
        const int off = rows.value(1).toInt();
        const QByteArray secs = rows.value(2).toByteArray();
        // off is the disc's first track within the release's track list; a blob too short for n
        // tracks from off is skipped.
        if (off < 0 || secs.size() / 2 < off + n)
            continue;
        int largest = 0;
        bool fits = true;
        for (qsizetype k = 0; k < n && fits; ++k) {
            const int c = lengthAt(secs, off + k);
            largest = std::max(largest, std::abs(c - lengths.at(k)));
            // A stored zero never fits, and the scan stops at the first track more than 2 s away.
            fits = c != 0 && largest <= 2;
        }
        if (!fits || largest >= best)
            continue;
        release.bindValue(0, tl);
        if (!release.exec() || !release.next())
            continue;
        const QSet<QString> names = nameTokens(release.value(2).toString()) + nameTokens(release.value(3).toString());
        if (!names.intersects(folder))
            continue;
        best = largest;
        // The discs column holds per-disc track counts; the disc is the one whose running start
        // equals off. With "10,12,11" and off 10 this gives disc 2 of 3. If no start equals off,
        // disc stays 1.
        const QStringList parts = release.value(7).toString().split(QLatin1Char(','));
        int disc = 1;
        int before = 0;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            if (before == off)
                disc = int(p) + 1;
            before += parts.at(p).trimmed().toInt();
        }
        match = Match();
        match.kind = 2;
        match.releaseId = release.value(0).toLongLong();
        match.mbid = uuidFromBlob(release.value(1).toByteArray());
        match.artist = release.value(2).toString();
        match.title = release.value(3).toString();
        match.trackCount = release.value(4).toInt();
        match.year = release.value(5).toString().left(4);
        match.coverArt = (release.value(6).toLongLong() & 1) != 0;
        match.verdict = QStringLiteral("disc %1 of %2 in a set, same lengths within %3 s")
                            .arg(disc)
                            .arg(parts.size())
                            .arg(largest);
    }
    return match;
}

qint64 Matcher::boxMediumAlbum(const QString &mbid, int medium)
{
    // Media count from 1; any failure, including no row, gives 0.
    if (!m_d->open || mbid.isEmpty() || medium < 1)
        return 0;
    QSqlQuery q(m_d->database());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select bm.album from boxmedium bm join release r on r.id = bm.release where "
                                  "r.gid = ? and bm.medium = ? limit 1")))
        return 0;
    q.addBindValue(blobFromUuid(mbid));
    q.addBindValue(medium);
    if (!q.exec() || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

} // namespace quenlet::mb
