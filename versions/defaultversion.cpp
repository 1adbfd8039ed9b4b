/*
 * Picks the default version of a family of album folders. defaultVersion reads every folder of the
 * family (at most 264) with its enrichment row and listener star, and works out part coverage per
 * release. It turns each folder into one candidate per sound it offers: one for plain files, one
 * per audio stream for DVD and Blu-ray, and stereo and multichannel areas for SACD. pickVersion
 * ranks the candidates with betterVersion and reports the deciding reason. versionToShow uses the
 * pick to send a folder to the default version when both cover the same parts; parseBadge and
 * rateClass turn badge text into the sound properties the ranking compares.
 */
#include "versions/defaultversion.h"

#include "library/db.h"
#include "library/locations/locationkeys.h"
#include "sources/bluray/bluray_choice.h"
#include "sources/dvd/dvdaudio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace quenlet::family {

namespace {

QJsonObject firstTrack(const QString &tracklist)
{
    // Bad JSON, a non-array or an empty array give an empty object, whose values then read as 0,
    // false or empty.
    const QJsonDocument doc = QJsonDocument::fromJson(tracklist.toUtf8());
    if (!doc.isArray() || doc.array().isEmpty())
        return {};
    return doc.array().first().toObject();
}

// The part fields stay -1, -1 and 0 unless the enrichment's part_from matches its derived_from, as
// the SQL's CASE arranges.
struct Row
{
    QString dir;
    QString badge;
    QString tracklist;
    int trackCount = 0;
    qint64 firstSeen = 0;
    int partFirst = -1;
    int partLast = -1;
    int partOf = 0;
    bool notAllHere = false;
    QString editionDate;
    bool starred = false;
    QString starredWay;
    QString mbid;
};

QString coverageKey(const QString &mbid, int parts)
{
    // The key pairs the release with its part count, so neither two releases nor two part counts
    // of one release share coverage.
    return mbid + u'|' + QString::number(parts);
}

// The sounds a folder offers, by its badge and first track.
QList<Sound> soundsOf(const Row &row, const QJsonObject &first)
{
    QList<Sound> sounds;
    // Disc folders list their audio streams in the first track's "sounds"; a stream without a
    // "lossless" value counts as lossless.
    if (row.badge.startsWith(u"DVD"_s) || row.badge.startsWith(u"Blu"_s)) {
        for (const QJsonValue &v : first.value(u"sounds"_s).toArray()) {
            const QJsonObject o = v.toObject();
            Sound s;
            s.key = o.value(u"key"_s).toString();
            s.rate = o.value(u"rate"_s).toInt();
            s.bits = o.value(u"bits"_s).toInt();
            s.channels = o.value(u"ch"_s).toInt();
            s.lossless = o.value(u"lossless"_s).toBool(true);
            sounds.append(s);
        }
        // A disc with no streams listed still gives one sound, with rate 0, so the folder stays a
        // candidate.
        if (sounds.isEmpty())
            sounds.append(Sound{});
        QString remembered;
        if (row.badge.startsWith(u"DVD"_s)) {
            const QString iso = first.value(u"iso"_s).toString();
            if (!iso.isEmpty())
                remembered = dvdaudio::rememberedChoice(libint::trackPathFor(row.dir, iso));
        } else {
            const QString disc = first.value(u"bdDisc"_s).toString();
            if (!disc.isEmpty())
                remembered = bluray::rememberedStreamKey(libint::trackPathFor(row.dir, disc),
                                                         first.value(u"record"_s).toInt());
        }
        // A remembered stream choice narrows the folder to that one sound; a key not among the
        // streams leaves all of them.
        if (!remembered.isEmpty()) {
            for (const Sound &s : std::as_const(sounds)) {
                if (s.key == remembered)
                    return {s};
            }
        }
        return sounds;
    }
    if (row.badge == u"SACD"_s) {
        // For example, hasStereo true and mchChannels 6 give two sounds, stereo and six-channel,
        // both at the DSD64 rate.
        if (first.value(u"hasStereo"_s).toBool())
            sounds.append(Sound{u"sacd/0"_s, true, 2822400, 1, 2, true});
        const int mch = first.value(u"mchChannels"_s).toInt();
        if (mch > 2)
            sounds.append(Sound{u"sacd/1"_s, true, 2822400, 1, mch, true});
        // When neither area is flagged, a stereo area is assumed.
        if (sounds.isEmpty())
            sounds.append(Sound{u"sacd/0"_s, true, 2822400, 1, 2, true});
        return sounds;
    }
    Sound s;
    parseBadge(row.badge, s.dsd, s.rate, s.bits, s.lossless);
    const int channels = first.value(u"channels"_s).toInt();
    // Any other badge gives one sound read from the badge, with 2 channels when the first track
    // names none.
    s.channels = channels >= 1 ? channels : 2;
    return {s};
}

} // namespace

// DSD rates fall between PCM classes: DSD64 (2822400) ranks 4, above 176.4 kHz PCM (3) but below
// 352.8 kHz (5). 96000 gives 2; a rate of 0 or less gives 0.
int rateClass(bool dsd, int rate)
{
    if (rate <= 0)
        return 0;
    if (dsd) {
        if (rate >= 22579200)
            return 8;
        if (rate >= 11289600)
            return 7;
        if (rate >= 5644800)
            return 6;
        return 4;
    }
    if (rate >= 352800)
        return 5;
    if (rate >= 176400)
        return 3;
    if (rate >= 88200)
        return 2;
    return 1;
}

void parseBadge(const QString &badge, bool &dsd, int &rate, int &bits, bool &lossless)
{
    static const QSet<QString> lossyWords{u"MP3"_s, u"AAC"_s, u"WMA"_s, u"OGG"_s, u"OPUS"_s};
    const QString b = badge.trimmed();
    // The outputs are reset first, so an unknown badge leaves rate 0, bits 0 and lossless true.
    dsd = false;
    rate = 0;
    bits = 0;
    lossless = true;
    if (lossyWords.contains(b.toUpper())) {
        lossless = false;
        rate = 44100;
        bits = 16;
    } else if (b.startsWith(u"DSD"_s, Qt::CaseInsensitive)) {
        dsd = true;
        bits = 1;
        QString number = b.mid(3);
        // A range badge such as "DSD64–256" with an en dash takes the last number: 256 × 44100 =
        // 11289600.
        const qsizetype dash = number.lastIndexOf(QChar(0x2013));
        if (dash >= 0)
            number = number.mid(dash + 1);
        bool ok = false;
        const int multiple = number.trimmed().toInt(&ok);
        rate = ok && multiple > 0 ? 44100 * multiple : 0;
    } else if (b.compare(u"SACD"_s, Qt::CaseInsensitive) == 0) {
        dsd = true;
        rate = 2822400;
        bits = 1;
    } else if (b.endsWith(u"kHz"_s, Qt::CaseInsensitive)) {
        bool ok = false;
        const double khz = b.chopped(3).trimmed().toDouble(&ok);
        // "88.2 kHz" gives 88200 and 24 bits; "48kHz" gives 48000 and 16 bits; a badge that does
        // not parse gives rate 0 and 16 bits.
        rate = ok && khz > 0 ? int(khz * 1000 + 0.5) : 0;
        bits = rate > 48000 ? 24 : 16;
    } else if (b.compare(u"CD"_s, Qt::CaseInsensitive) == 0 || b.compare(u"FLAC"_s, Qt::CaseInsensitive) == 0
               || b.compare(u"WAV"_s, Qt::CaseInsensitive) == 0) {
        rate = 44100;
        bits = 16;
    }
}

bool discSoundUnknown(const QString &tracklist)
{
    const QJsonDocument doc = QJsonDocument::fromJson(tracklist.toUtf8());
    if (!doc.isArray() || doc.array().isEmpty())
        return false;
    const QJsonObject first = doc.array().first().toObject();
    // A DVD-Audio first track with neither ways nor channels counts as unknown sound.
    return first.value(u"dvda"_s).toBool() && first.value(u"ways"_s).toInt() == 0
        && first.value(u"channels"_s).toInt() == 0;
}

bool betterVersion(const VersionCandidate &a, const VersionCandidate &b, int *why)
{
    auto decided = [why](int code, bool aWins) {
        if (why)
            *why = code;
        return aWins;
    };
    // The keys are tried in a fixed order, and the first one that differs decides and is reported
    // through why. Known sound ranks above everything, even a star.
    if (a.soundKnown != b.soundKnown)
        return decided(SoundKnown, a.soundKnown);
    if (a.starred != b.starred)
        return decided(Starred, a.starred);
    if (a.complete != b.complete)
        return decided(Complete, a.complete);
    if (a.lossless != b.lossless)
        return decided(Lossless, a.lossless);
    // Native playback counts only when both sides know it; -1 on either side skips this key.
    if (a.native >= 0 && b.native >= 0 && a.native != b.native)
        return decided(PlaysNatively, a.native > b.native);
    if (a.wholeRecord != b.wholeRecord)
        return decided(WholeRecord, a.wholeRecord);
    if (a.rateClass != b.rateClass)
        return decided(HigherRate, a.rateClass > b.rateClass);
    // The later-added folder wins before edition dates are looked at.
    if (a.firstSeen != b.firstSeen)
        return decided(AddedLast, a.firstSeen > b.firstSeen);
    if (a.editionDate != b.editionDate) {
        // A dated edition beats an undated one; two dates are compared as strings.
        if (a.editionDate.isEmpty() || b.editionDate.isEmpty())
            return decided(NewerEdition, !a.editionDate.isEmpty());
        return decided(NewerEdition, a.editionDate > b.editionDate);
    }
    // The last key compares ids ascending, so candidates with distinct ids always get an order.
    return decided(FolderOrder, a.id < b.id);
}

int pickVersion(const QList<VersionCandidate> &candidates, int *why)
{
    // Zero or one candidate reports OnlyOne; an empty list gives -1.
    if (why)
        *why = OnlyOne;
    if (candidates.size() <= 1)
        return candidates.isEmpty() ? -1 : 0;
    int best = 0;
    for (int i = 1; i < candidates.size(); ++i) {
        if (betterVersion(candidates.at(i), candidates.at(best), nullptr))
            best = i;
    }
    // The runner-up is the best of the rest; the reason reported is the key on which best beat it.
    int runnerUp = best == 0 ? 1 : 0;
    for (int i = 0; i < candidates.size(); ++i) {
        if (i != best && i != runnerUp && betterVersion(candidates.at(i), candidates.at(runnerUp), nullptr))
            runnerUp = i;
    }
    int code = FolderOrder;
    betterVersion(candidates.at(best), candidates.at(runnerUp), &code);
    // A starred winner with known sound is always reported as Starred, whichever key separated it
    // from the runner-up.
    if (candidates.at(best).starred && candidates.at(best).soundKnown)
        code = Starred;
    if (why)
        *why = code;
    return best;
}

bool allPartsHere(const PartCoverage &coverage, const QString &mbid, int parts)
{
    // A release needs at least two parts for this to hold, and every part from 1 to parts must be
    // covered under its key.
    if (parts < 2)
        return false;
    const auto it = coverage.constFind(coverageKey(mbid, parts));
    if (it == coverage.constEnd())
        return false;
    for (int p = 1; p <= parts; ++p) {
        if (!it->contains(p))
            return false;
    }
    return true;
}

QPair<int, int> partRangeOf(const QSqlDatabase &db, const QString &dir)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The first value is -1 unless part_from matches derived_from; a missing row or a failed query
    // gives (-1, -1).
    if (!db::run(q,
                 u"SELECT CASE WHEN part_from IS derived_from THEN coalesce(part_first,-1) ELSE -1 END, "
                 u"coalesce(part_last,-1) FROM enrich_album WHERE dir=?"_s,
                 {dir}, "default version: parts")
        || !q.next())
        return {-1, -1};
    return {q.value(0).toInt(), q.value(1).toInt()};
}

DefaultVersion defaultVersion(const QSqlDatabase &db, const QString &family, const PlayableFn &playable)
{
    // An empty family has no default.
    if (family.isEmpty())
        return {};
    QList<Row> rows;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!db::run(q,
                     u"SELECT a.dir, coalesce(a.badge,''), coalesce(a.tracklist,''), coalesce(a.track_count,0), "
                     u"coalesce(a.first_seen, a.mtime, 0), "
                     u"CASE WHEN e.part_from IS e.derived_from THEN coalesce(e.part_first,-1) ELSE -1 END, "
                     u"coalesce(e.not_all_here,0), "
                     u"CASE WHEN e.edition_of IS e.mbid THEN coalesce(e.edition_date,'') ELSE '' END, "
                     u"l.starred IS NOT NULL AND (l.sig IS NULL OR l.sig = coalesce(e.mbid,'')), "
                     u"coalesce(l.starred_way,''), "
                     u"CASE WHEN e.part_from IS e.derived_from THEN coalesce(e.part_last,-1) ELSE -1 END, "
                     u"CASE WHEN e.part_from IS e.derived_from THEN coalesce(e.part_of,0) ELSE 0 END, "
                     u"coalesce(e.mbid,'') "
                     u"FROM albums a LEFT JOIN enrich_album e ON e.dir=a.dir LEFT JOIN listener_version l ON l.dir=a.dir "
                     u"WHERE a.family=? LIMIT 264"_s,
                     {family}, "default version"))
            return {};
        while (q.next()) {
            Row r;
            r.dir = q.value(0).toString();
            r.badge = q.value(1).toString();
            r.tracklist = q.value(2).toString();
            r.trackCount = q.value(3).toInt();
            r.firstSeen = q.value(4).toLongLong();
            r.partFirst = q.value(5).toInt();
            r.notAllHere = q.value(6).toInt() != 0;
            r.editionDate = q.value(7).toString();
            r.starred = q.value(8).toBool();
            r.starredWay = q.value(9).toString();
            r.partLast = q.value(10).toInt();
            r.partOf = q.value(11).toInt();
            r.mbid = q.value(12).toString();
            rows.append(r);
        }
    }

    PartCoverage coverage;
    for (const Row &r : std::as_const(rows)) {
        // Coverage is gathered from all rows first, because a part folder's completeness depends
        // on its siblings.
        if (r.partFirst > 0 && r.partOf > 1) {
            QSet<int> &parts = coverage[coverageKey(r.mbid, r.partOf)];
            for (int p = r.partFirst; p <= r.partLast; ++p)
                parts.insert(p);
        }
    }

    QList<VersionCandidate> candidates;
    QList<QPair<QString, QString>> picks;
    for (const Row &r : std::as_const(rows)) {
        const QJsonObject first = firstTrack(r.tracklist);
        VersionCandidate base;
        base.soundKnown = !discSoundUnknown(r.tracklist);
        // A part folder is complete only when the family holds every part of its release; other
        // folders go by not_all_here.
        if (r.partFirst > 0 && !allPartsHere(coverage, r.mbid, r.partOf))
            base.complete = false;
        else
            base.complete = !r.notAllHere;
        base.firstSeen = r.firstSeen;
        base.editionDate = r.editionDate;

        const QList<Sound> sounds = soundsOf(r, first);
        int starredSound = -1;
        // The starred sound is the one whose key equals starred_way, else the folder's first
        // sound.
        if (r.starred) {
            starredSound = 0;
            if (!r.starredWay.isEmpty()) {
                for (int n = 0; n < sounds.size(); ++n) {
                    if (sounds.at(n).key == r.starredWay) {
                        starredSound = n;
                        break;
                    }
                }
            }
        }
        const bool disc = r.badge.startsWith(u"DVD"_s) || r.badge.startsWith(u"Blu"_s) || r.badge == u"SACD"_s;
        for (int n = 0; n < sounds.size(); ++n) {
            const Sound &s = sounds.at(n);
            VersionCandidate c = base;
            c.starred = n == starredSound;
            c.lossless = s.lossless;
            if (s.rate > 0 && playable) {
                bool known = true;
                // Only sounds with a known rate are asked about; 0 bits are passed as 24, and an
                // answer that is not known leaves native at -1.
                const bool plays = playable(s.dsd, s.rate, s.bits > 0 ? s.bits : 24, s.channels, &known);
                c.native = known ? (plays ? 1 : 0) : -1;
            }
            // Discs always count as whole records, and so do folders with more than one track.
            c.wholeRecord = disc || r.trackCount > 1;
            c.rateClass = rateClass(s.dsd, s.rate);
            // The id "dir#n" makes the last tiebreak go by folder path, then by sound index, as
            // strings.
            c.id = r.dir + u'#' + QString::number(n);
            candidates.append(c);
            // picks runs in step with candidates, so the winning index gives its folder and sound
            // key.
            picks.append({r.dir, s.key});
        }
    }

    int why = OnlyOne;
    const int best = pickVersion(candidates, &why);
    // Known sound is the first key, so a winner with unknown sound means no candidate's sound is
    // known, and no default is given.
    if (best < 0 || !candidates.at(best).soundKnown)
        return {};
    return {true, picks.at(best).first, picks.at(best).second, why};
}

QString versionToShow(const QSqlDatabase &db, const QString &dir, const QString &family, const PlayableFn &playable)
{
    // Without a family, a default, or a default different from dir, the folder shows itself.
    if (family.isEmpty())
        return dir;
    const DefaultVersion d = defaultVersion(db, family, playable);
    if (!d.found || d.dir.isEmpty() || d.dir == dir)
        return dir;
    const QPair<int, int> asked = partRangeOf(db, dir);
    const QPair<int, int> shown = partRangeOf(db, d.dir);
    // The default is shown when neither folder is a part, or when both cover the same part range.
    // Asked (2, 3) against shown (-1, -1) keeps the asked folder.
    if ((asked.first < 1 && shown.first < 1) || asked == shown)
        return d.dir;
    return dir;
}

} // namespace quenlet::family
