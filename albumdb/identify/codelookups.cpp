/*
 * Identifies a release from codes read off a folder or its files: a disc id, a barcode, a
 * catalogue number or an MBID. Barcode and catalogue lookups rank candidates in this order:
 * matching track count, dated before undated, earliest date, then cover art. On SACD, DVD-Audio or
 * Blu-ray folders, chooseRow overrides that order with the best format fit. acceptable then drops
 * the pick when its track count or artist plainly disagrees with the folder. artistsConflict and
 * isVariousOrSoundtrack are the name tests behind that rejection, and fillFromRow turns the chosen
 * row into a Match of kind 2.
 */
#include "albumdb/identify/codelookups.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/match.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/lookups.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/matcher/matcher_p.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

namespace quenlet::mb {

namespace {

// Columns id, gid, artist, title, ntracks, date, art in that order.
void fillFromRow(Match &match, const QSqlQuery &q, const QString &verdict)
{
    // The year is the first four characters of the date, and the lowest bit of art sets coverArt.
    match.kind = 2;
    match.releaseId = q.value(0).toLongLong();
    match.mbid = uuidFromBlob(q.value(1).toByteArray());
    match.artist = q.value(2).toString();
    match.title = q.value(3).toString();
    match.trackCount = q.value(4).toInt();
    match.year = q.value(5).toString().left(4);
    match.coverArt = (q.value(6).toLongLong() & 1) != 0;
    match.verdict = verdict;
}

bool specialMedium(int medium)
{
    return medium == MediumSacd || medium == MediumDvdAudio || medium == MediumBluray;
}

// The release's track count fits the folder's (at most twice, or exactly three times) and the
// artists do not plainly differ.
bool acceptable(const Match &match, int folderTracks, const QString &folderArtist)
{
    const int n = folderTracks;
    // A folder count of 0 or less skips the count test; 10 folder tracks accept up to 20 release
    // tracks, or exactly 30.
    const bool tracksFit = n <= 0 || match.trackCount <= 2 * n || match.trackCount == 3 * n;
    return tracksFit && !artistsConflict(folderArtist, match.artist);
}

// On a special medium the first row with the smallest format fit, else the first row; the query is
// left on the chosen row. False when there is no row.
bool chooseRow(Matcher &matcher, QSqlQuery &q, int medium, int *chosenAt)
{
    // Off special media the first row wins, since the query's order already ranks the rows.
    if (!specialMedium(medium)) {
        *chosenAt = 0;
        return q.next();
    }
    int best = 99;
    int bestAt = -1;
    // Lower fit is better, and the strict comparison keeps the earliest row among equals. Seeking
    // back needs a query that is not forward-only, so callers leave forward-only off on special
    // media.
    for (int at = 0; q.next(); ++at) {
        const int fit = formatsFit(medium, matcher.formatNames(q.value(7).toString()));
        if (fit < best) {
            best = fit;
            bestAt = at;
        }
    }
    if (bestAt < 0)
        return false;
    *chosenAt = bestAt;
    return q.seek(bestAt);
}

} // namespace

bool isVariousOrSoundtrack(const QString &artist)
{
    // Built once; the anchors make the whole trimmed credit match, so "VA Records" is not a
    // various-artists credit.
    static const QRegularExpression pattern(QStringLiteral("^(various artists?|va|soundtrack)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(artist.trimmed()).hasMatch();
}

bool artistsConflict(const QString &folderArtist, const QString &releaseArtist)
{
    // A missing credit, or a various-artists or soundtrack credit on either side, never conflicts.
    if (folderArtist.isEmpty() || releaseArtist.isEmpty() || isVariousOrSoundtrack(folderArtist)
        || isVariousOrSoundtrack(releaseArtist))
        return false;
    const QSet<QString> a = significantWords(foldName(folderArtist));
    const QSet<QString> b = significantWords(foldName(releaseArtist));
    // A shared significant word settles it; otherwise only a folded similarity under 0.55 counts
    // as a conflict.
    if (a.intersects(b))
        return false;
    return foldedSimilarity(folderArtist, releaseArtist).first < 0.55;
}

Match Matcher::releaseByDiscId(const QString &discId)
{
    // Disc ids are 28 characters long. Among releases sharing one, a release with cover art comes
    // first.
    if (!m_d->open || discId.size() != 28)
        return {};
    QSqlQuery q(m_d->database());
    prepareOrWarn(q,
                  QStringLiteral("select r.id, r.gid, r.artist, r.title, r.ntracks, r.date, r.art from discid d "
                                 "join release r on r.id = d.release where d.discid = ? order by (r.art & 1) desc "
                                 "limit 1"),
                  "a release by its disc id");
    q.addBindValue(discId);
    Match match;
    if (q.exec() && q.next())
        fillFromRow(match, q, QStringLiteral("disc id %1").arg(discId));
    return match;
}

Match Matcher::releaseByBarcode(const QString &barcode, int folderTracks, const QString &folderArtist, int medium)
{
    // Only digits are kept, so spaces and dashes in a printed code do not matter.
    QString digits;
    for (QChar c : barcode)
        if (c.isDigit())
            digits.append(c);
    if (!m_d->open || digits.size() < 8)
        return {};
    // A 12-digit code is also tried with a leading zero, and a 13-digit code starting with zero is
    // also tried without it. So 012345678905 is tried as is, then as 0012345678905.
    QStringList forms{digits};
    if (digits.size() == 12)
        forms.append(u'0' + digits);
    else if (digits.size() == 13 && digits.front() == u'0')
        forms.append(digits.mid(1));

    QSqlQuery q(m_d->database());
    q.setForwardOnly(!specialMedium(medium));
    prepareOrWarn(q,
                  QStringLiteral("select id, gid, artist, title, ntracks, date, art, formats from release where "
                                 "barcode = ? order by (ntracks = ?) desc, (date is null or date = '') asc, date "
                                 "asc, (art & 1) desc limit 8"),
                  "a release by its barcode");
    // The first form that returns a row decides. A pick that fails acceptable ends the lookup with
    // no match rather than trying the next form.
    for (const QString &form : forms) {
        q.bindValue(0, form);
        q.bindValue(1, folderTracks);
        if (!q.exec())
            continue;
        int chosenAt = 0;
        if (!chooseRow(*this, q, medium, &chosenAt))
            continue;
        Match match;
        fillFromRow(match, q, QStringLiteral("barcode %1").arg(form));
        if (!acceptable(match, folderTracks, folderArtist))
            return {};
        return match;
    }
    return {};
}

Match Matcher::releaseByCatalogueNumber(const QString &catalogueNumber, int folderTracks,
                                        const QString &folderArtist, int medium)
{
    // Numbers are compared upper-cased with letters and digits only, so "abc-1234" becomes
    // "ABC1234"; at least four characters and one digit are required.
    QString number;
    bool hasDigit = false;
    for (QChar c : catalogueNumber.toUpper()) {
        if (c.isLetter() || c.isDigit()) {
            number.append(c);
            hasDigit = hasDigit || c.isDigit();
        }
    }
    if (!m_d->open || number.size() < 4 || !hasDigit)
        return {};
    QSqlQuery q(m_d->database());
    q.setForwardOnly(false);
    prepareOrWarn(q,
                  QStringLiteral("select r.id, r.gid, r.artist, r.title, r.ntracks, r.date, r.art, r.formats from "
                                 "catno c join release r on r.id = c.release where c.catno = ? order by (r.ntracks "
                                 "= ?) desc, (r.date is null or r.date = '') asc, r.date asc, (r.art & 1) desc "
                                 "limit 8"),
                  "a release by its catalogue number");
    q.addBindValue(number);
    q.addBindValue(folderTracks);
    if (!q.exec())
        return {};
    int chosenAt = 0;
    if (!chooseRow(*this, q, medium, &chosenAt))
        return {};
    Match match;
    QSet<QString> artists;
    // Rewinds to walk every returned row (at most 8): each row adds its folded artist, and the
    // chosen row fills the match.
    q.seek(QSql::BeforeFirstRow);
    for (int at = 0; q.next(); ++at) {
        artists.insert(foldName(q.value(2).toString()));
        if (at == chosenAt) {
            fillFromRow(match, q, QStringLiteral("catalogue number %1").arg(number));
            if (!acceptable(match, folderTracks, folderArtist))
                return {};
        }
    }
    // Different artists under one catalogue number make it ambiguous, so no match is returned.
    if (artists.size() != 1)
        return {};
    return match;
}

Match Matcher::releaseByMbid(const QString &mbid)
{
    if (!m_d->open || mbid.isEmpty())
        return {};
    QSqlQuery q(m_d->database());
    prepareOrWarn(q,
                  QStringLiteral("select id, gid, artist, title, ntracks, date, art from release where gid = ? "
                                 "limit 1"),
                  "a release by its MBID");
    q.addBindValue(blobFromUuid(mbid));
    Match match;
    if (q.exec() && q.next()) {
        // The verdict stays empty, and the MBID as given replaces the one read back from the blob.
        fillFromRow(match, q, QString());
        match.mbid = mbid;
    }
    return match;
}

} // namespace quenlet::mb
