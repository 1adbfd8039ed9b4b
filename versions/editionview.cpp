/*
 * Builds one folder's edition answer map. It reads the identification row and the listener's
 * chosen MBID. An unsure identification adds only a guessed title, artist and year. A sure one
 * adds the edition's facts from the matcher and counts how many editions of that album, and how
 * many folders of them, the library holds. It then checks the folder's own medium, vinyl hint or
 * bit depth against the edition's formats and, on a mismatch, looks through the album's other
 * editions for one that would fit.
 */
#include "versions/editionview.h"

#include "albumdb/identify/editions.h"
#include "albumdb/identify/foldercodes.h"
#include "albumdb/identify/match.h"
#include "albumdb/matcher/matcher.h"
#include "library/db.h"
#include "scan/ways/ways.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

// Bounds the placeholders in each IN list: 450 editions are queried as 200, 200 and 50.
constexpr int inListSize = 200;

QString lettersAndDigits(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            out.append(c);
    return out;
}

QString digitsOnly(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.isDigit())
            out.append(c);
    return out;
}

// Returns 1 both when the pattern is absent and when the capture is not an integer.
int numberCaptured(const QRegularExpression &re, const QString &why)
{
    const QRegularExpressionMatch m = re.match(why);
    if (!m.hasMatch())
        return 1;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    return ok ? n : 1;
}

// The first other edition of the album that could be the folder's: found, a track count of one,
// two or three times the folder's (a disc lists its tracks once per layer), no bootleg or
// pseudo-release, and passing `formatsPass`.
bool otherEditionFits(mb::Matcher &matcher, const QStringList &mbids, const QString &own, int folderTracks,
                      const std::function<bool(const QStringList &)> &formatsPass)
{
    // A folder without a known track count never fits another edition.
    if (folderTracks < 1)
        return false;
    for (const QString &mbid : mbids) {
        if (mbid == own)
            continue;
        const mb::EditionFacts facts = matcher.editionFacts(mbid);
        if (!facts.found)
            continue;
        const int n = facts.trackCount;
        // For a folder of 10 tracks, editions of 10, 20 or 30 tracks are accepted.
        if (n != folderTracks && n != 2 * folderTracks && n != 3 * folderTracks)
            continue;
        if (facts.status == 3 || facts.status == 4)
            continue;
        if (formatsPass(facts.formats))
            return true;
    }
    return false;
}

} // namespace

QString chosenCatalogueNumber(const QStringList &catalogueNumbers, const QString &barcode)
{
    // Only the barcode's digits are compared with each catalogue number's letters and digits. With
    // barcode "0 12345 678901", the number "678901" is a tail of it and is skipped, while
    // "ABC-123" is returned.
    const QString d = digitsOnly(barcode);
    for (const QString &catno : catalogueNumbers) {
        const QString a = lettersAndDigits(catno);
        if (a.isEmpty())
            continue;
        if (d.isEmpty() || (a != d && !d.endsWith(a) && !a.endsWith(d)))
            return catno;
    }
    // The loop already returns the first usable entry when there is no barcode. This fallback is
    // reached only when no entry has any letter or digit, and it returns the first entry as it is.
    if (d.isEmpty() && !catalogueNumbers.isEmpty())
        return catalogueNumbers.first();
    return {};
}

QString formatText(const QStringList &formats)
{
    QStringList kept;
    for (const QString &name : formats) {
        // Only the text before "(" counts: ["CD", "CD", "DVD (NTSC)"] gives "CD + DVD".
        const QString head = name.section(u'(', 0, 0).trimmed();
        if (!head.isEmpty() && !kept.contains(head))
            kept.append(head);
    }
    return kept.join(u" + "_s);
}

int layersOfWhy(const QString &why)
{
    // For a verdict containing ", 2 layers" this gives 2.
    static const QRegularExpression re(u", (\\d+) layers"_s);
    return numberCaptured(re, why);
}

int editionsOfWhy(const QString &why)
{
    static const QRegularExpression re(u"one of (\\d+) editions"_s);
    return numberCaptured(re, why);
}

QVariantMap editionCompute(const QString &dir, const QSqlDatabase &db, mb::Matcher *matcher)
{
    QVariantMap info;
    if (dir.isEmpty() || !matcher)
        return info;

    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The LEFT JOIN lets a folder without a listener row still answer, with "chosen" as an empty
    // string.
    if (!db::run(q,
                 u"SELECT e.mbid, e.mb_why, e.mb_status, l.chosen_mbid FROM enrich_album e LEFT JOIN "
                 "listener_version l ON l.dir=e.dir WHERE e.dir=?"_s,
                 {dir}, {})
        || !q.next())
        return info;
    const QString mbid = q.value(0).toString();
    const QString why = q.value(1).toString();
    const QString status = q.value(2).toString();
    info.insert(u"chosen"_s, q.value(3).toString());
    // Releases the row before the later queries on the same connection.
    q.finish();

    // Any status other than sure, maybe or no match returns only "chosen".
    if (status != u"MB_OK"_s) {
        if (status != u"MB_MAYBE"_s && status != u"MB_NOMATCH"_s)
            return info;
        info.insert(u"state"_s, status == u"MB_MAYBE"_s ? u"maybe"_s : u"none"_s);
        if (!mbid.isEmpty()) {
            const mb::EditionFacts facts = matcher->editionFacts(mbid);
            const QPair<QString, QString> name = matcher->albumName(matcher->albumIdByMbid(mbid));
            // The guess is given only when the edition is found and its album has a title.
            if (facts.found && !name.first.isEmpty()) {
                info.insert(u"guessTitle"_s, name.first);
                info.insert(u"guessArtist"_s, name.second);
                info.insert(u"guessYear"_s, facts.date.left(4));
            }
        }
        return info;
    }

    info.insert(u"state"_s, u"sure"_s);
    if (mbid.isEmpty())
        return info;
    const mb::EditionFacts facts = matcher->editionFacts(mbid);
    if (!facts.found)
        return info;

    info.insert(u"gid"_s, mbid);
    info.insert(u"date"_s, facts.date);
    info.insert(u"year"_s, facts.date.left(4));
    info.insert(u"barcode"_s, facts.barcode);

    // A label that carries its own catalogue number replaces both the label and the number.
    // Otherwise the first label's name goes with the number chosen from the barcode rule.
    QString catno = chosenCatalogueNumber(facts.catalogueNumbers, facts.barcode);
    QString label = facts.labels.isEmpty() ? QString() : facts.labels.first().first;
    for (const auto &pair : facts.labels) {
        if (!pair.second.isEmpty()) {
            label = pair.first;
            catno = pair.second;
            break;
        }
    }
    info.insert(u"label"_s, label);
    info.insert(u"labels"_s, int(facts.labels.size()));
    info.insert(u"catno"_s, catno);
    info.insert(u"format"_s, formatText(facts.formats));
    info.insert(u"country"_s, facts.country);
    info.insert(u"status"_s, mb::releaseStatusWord(facts.status));
    info.insert(u"disamb"_s, facts.disambiguation);
    info.insert(u"why"_s, why);
    info.insert(u"layers"_s, layersOfWhy(why));
    info.insert(u"editions"_s, editionsOfWhy(why));

    const QStringList editions = matcher->editionsOfAlbum(facts.albumId);
    int copies = 0;
    QSet<QString> held;
    // `copies` counts matching rows and `held` counts distinct MBIDs: two folders of edition X and
    // one of Y give 3 copies and 2 editions. A batch whose query fails is skipped.
    for (qsizetype start = 0; start < editions.size(); start += inListSize) {
        const QStringList batch = editions.mid(start, inListSize);
        QString sql = u"SELECT mbid FROM enrich_album WHERE mb_status='MB_OK' AND mbid IN (?"_s;
        for (qsizetype i = 1; i < batch.size(); ++i)
            sql += u",?"_s;
        sql += u")"_s;
        QVariantList binds;
        for (const QString &m : batch)
            binds.append(m);
        QSqlQuery in(db);
        in.setForwardOnly(true);
        if (!db::run(in, sql, binds, {}))
            continue;
        while (in.next()) {
            ++copies;
            held.insert(in.value(0).toString());
        }
    }
    info.insert(u"familyEditions"_s, int(held.size()));
    info.insert(u"familyCopies"_s, copies);

    QString badge;
    int trackCount = 0;
    {
        QSqlQuery a(db);
        a.setForwardOnly(true);
        if (db::run(a, u"SELECT badge, track_count FROM albums WHERE dir=?"_s, {dir}, {}) && a.next()) {
            badge = a.value(0).toString();
            trackCount = a.value(1).toInt();
        }
    }
    const int medium = mediumOfBadge(badge);

    // A medium that contradicts the formats is answered here and returns early, so the vinyl and
    // bit-depth checks below do not run. Only other editions with a non-empty, non-contradicting
    // format list count as fitting.
    if (mb::formatsContradict(medium, facts.formats)) {
        const bool elsewhere = otherEditionFits(*matcher, editions, mbid, trackCount, [medium](const QStringList &f) {
            return !f.isEmpty() && !mb::formatsContradict(medium, f);
        });
        // Maps 6 to Blu-ray, 4 to SACD and any other medium to DVD-Audio.
        info.insert(u"ourMedium"_s, medium == 6 ? u"Blu-ray"_s : medium == 4 ? u"SACD"_s : u"DVD-Audio"_s);
        info.insert(elsewhere ? u"formatElsewhere"_s : u"formatUnknown"_s, true);
        return info;
    }

    // Without any formats there is nothing to compare against.
    if (facts.formats.isEmpty())
        return info;
    const ways::WayHints way = ways::wayOfFolder(dir);
    const auto anyVinyl = [](const QStringList &f) {
        for (const QString &name : f)
            if (name.contains(u"Vinyl"_s, Qt::CaseInsensitive))
                return true;
        return false;
    };
    QString word;
    std::function<bool(const QStringList &)> test;
    // The folder looks like vinyl but no format of the edition names vinyl, so a vinyl edition is
    // looked for.
    if (way.vinyl && !anyVinyl(facts.formats)) {
        word = u"Vinyl"_s;
        test = anyVinyl;
    } else if (!way.vinyl && way.bitsPerSample > 16 && (badge == u"44.1kHz"_s || badge == u"48kHz"_s)) {
        // Files with more than 16 bits at a CD rate cannot come from a CD edition.
        bool allCd = true;
        for (const QString &name : facts.formats)
            allCd = allCd && name.startsWith(u"CD"_s);
        // Only an edition whose every format starts with "CD" is questioned; a mixed "CD +
        // Digital" edition gives no word.
        if (allCd) {
            word = u"digital"_s;
            test = [](const QStringList &f) {
                for (const QString &name : f)
                    if (name.startsWith(u"Digital"_s, Qt::CaseInsensitive))
                        return true;
                return false;
            };
        }
    }
    // No mismatch was found, so no medium keys are added.
    if (word.isEmpty())
        return info;
    const bool elsewhere = otherEditionFits(*matcher, editions, mbid, trackCount, test);
    info.insert(u"ourMedium"_s, word);
    info.insert(u"ourWord"_s, ways::badgeText(badge, way.bitsPerSample, way.vinyl));
    // Exactly one of the two flags is set, telling whether another edition would fit.
    info.insert(elsewhere ? u"formatElsewhere"_s : u"formatUnknown"_s, true);
    return info;
}

} // namespace quenlet::family
