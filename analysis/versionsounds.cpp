/*
 * Adds loudness facts to each version row of a versions answer and collects the sounds still to
 * measure. Folders reads each row's folder once (tracklist, mtime, lengths, titles). For every
 * row, versionSounds then picks the sound and the song to compare, marks sounds it cannot handle,
 * and reads the stored loudness rows whose stamp matches the folder's current mtime. It then picks
 * one reference row, and for every other measurable row with figures in a shared scope it lets
 * verdictOf word the comparison into "relLoud" and the row's hint. Rows are copies inside QVariant
 * lists, so each changed level is written back at the end.
 */
#include "analysis/versionsounds.h"

#include "library/locations/locationkeys.h"
#include "versions/align.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>

#include <cmath>

namespace quenlet::loud {

namespace {

// Figures that differ by exactly one tenth still match.
constexpr double sameTolerance = 0.100000001;
// extendedHint strips this ending from an existing hint before appending a verdict, so the hint no
// longer says the loudness is unmeasured once a verdict follows.
const QString notMeasuredSuffix = QStringLiteral(". Loudness has not been measured yet");

// A folder without an albums row, or with a tracklist that is not a JSON array, keeps empty lists;
// the first case also keeps mtime 0.
struct FolderFacts
{
    QList<QVariantMap> tracks;
    qint64 mtime = 0;
    QList<int> lengths;
    QStringList titles;
};

bool lossyBadge(const QString &badge)
{
    static const QSet<QString> lossy{QStringLiteral("MP3"), QStringLiteral("AAC"), QStringLiteral("OGG"),
                                     QStringLiteral("WMA"), QStringLiteral("OPUS")};
    return lossy.contains(badge.toUpper());
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

int totalSeconds(const QList<int> &lengths)
{
    int total = 0;
    for (int s : lengths)
        total += s;
    return total;
}

// The tolerance is the larger of 3 s and 1 % of the longer total. Example: 3600 vs 3630 s gives a
// tolerance of 36, so they agree; 200 vs 204 s gives a tolerance of 3, so they do not. An unknown
// (non-positive) total never agrees, which rules out the album scope.
bool lengthsAgree(int a, int b)
{
    if (a <= 0 || b <= 0)
        return false;
    const int tolerance = std::max(3, std::max(a, b) / 100);
    return std::abs(a - b) <= tolerance;
}

// Columns 2 … 6 follow the SELECT order in versionSounds. NULL columns are left out, so figuresOf
// keeps its defaults for them.
QVariantMap figuresMap(const QSqlQuery &query)
{
    QVariantMap map;
    const auto put = [&](const char *key, int column) {
        if (!query.isNull(column))
            map.insert(QString::fromLatin1(key), query.value(column));
    };
    put("lufs", 2);
    put("lra", 3);
    put("dr", 4);
    put("peak", 5);
    put("secs", 6);
    return map;
}

struct Verdict
{
    RelLoud texts;
    QString sentence; // without the scope sentence
};

// Without lra and DR on both sides there is no verdict. Otherwise the checks run in order: all
// three figures match within tolerance; DR differs by more than 1; loudness ranges within 0.5 LU;
// and a different range. Example: the reference has −14.0 LUFS, 7.0 LU, DR 9 and the row has
// −16.3, 7.2, DR 10; then d = 2.3, w = 0.2 and k = 1, giving "played 2.3 dB quieter".
Verdict verdictOf(const SoundFigures &r, const SoundFigures &o, const QString &name)
{
    if (std::isnan(r.lra) || std::isnan(o.lra) || r.dr < 0 || o.dr < 0)
        return {};
    const double d = std::abs(o.lufs - r.lufs);
    const double w = std::abs(o.lra - r.lra);
    const int k = std::abs(o.dr - r.dr);
    const QString same = QStringLiteral("same");
    const QString diff = QStringLiteral("diff");
    if (d <= sameTolerance && w <= sameTolerance && k == 0) {
        // The row's own lossiness is checked first, so when both sides are lossy, this row is the
        // one called the lossy copy.
        if (o.lossy)
            return {{same, QStringLiteral("Same mastering, lossy copy"), QString()},
                    QStringLiteral("The numbers match %1, so this is most likely the same mastering; this one is a "
                                   "lossy compressed copy.")
                        .arg(name)};
        if (r.lossy)
            return {{same, QStringLiteral("Same mastering, %1 is the lossy copy").arg(name), QString()},
                    QStringLiteral("The numbers match %1, so this is most likely the same mastering; %1 is a lossy "
                                   "compressed copy of it.")
                        .arg(name)};
        return {{same, QStringLiteral("Same sound"), QString()},
                QStringLiteral("The numbers match %1, so this is most likely the same sound in another container.")
                    .arg(name)};
    }
    if (k > 1)
        return {{diff, QStringLiteral("Probably a different mastering"),
                 QStringLiteral("DR %1 here, %2 in %3").arg(o.dr).arg(r.dr).arg(name)},
                QStringLiteral("Probably a different mastering from %1: DR %2 here and %3 in %1.")
                    .arg(name)
                    .arg(o.dr)
                    .arg(r.dr)};
    if (w <= 0.5) {
        QString phrase = QStringLiteral("at about the same level");
        QString detail = QStringLiteral("same level");
        if (d >= 0.5) {
            const QString way = o.lufs - r.lufs > 0 ? QStringLiteral("louder") : QStringLiteral("quieter");
            phrase = QStringLiteral("played %1 dB %2").arg(oneDecimal(d), way);
            detail = QStringLiteral("%1 dB %2").arg(oneDecimal(d), way);
        }
        QString sentence =
            QStringLiteral("The loudness range and DR match %1, so this is probably the same mastering, %2.")
                .arg(name, phrase);
        // The DSD note is added only when exactly one side is DSD and the levels differ by at
        // least 0.5 dB.
        if (r.dsd != o.dsd && d >= 0.5) {
            sentence += QStringLiteral(" SACD and DSD read about 6 dB lower than CD by convention.");
            detail += QStringLiteral(" (DSD reads about 6 dB lower by convention)");
        }
        return {{same, QStringLiteral("Same mastering"), detail}, sentence};
    }
    return {{diff, QStringLiteral("Probably a different mastering"),
             QStringLiteral("loudness range %1 LU here, %2 in %3").arg(oneDecimal(o.lra), oneDecimal(r.lra), name)},
            QStringLiteral("Probably a different mastering from %1: loudness range %2 LU here and %3 LU in %1.")
                .arg(name, oneDecimal(o.lra), oneDecimal(r.lra))};
}

// Example: the hint "Remastered. Loudness has not been measured yet" becomes "Remastered."
// followed by the sentence; an empty hint becomes the sentence alone.
QString extendedHint(QString hint, const QString &sentence)
{
    if (hint.endsWith(notMeasuredSuffix))
        hint.chop(notMeasuredSuffix.size());
    if (hint.isEmpty())
        return sentence;
    if (!hint.endsWith(u'.'))
        hint += u'.';
    return hint + u' ' + sentence;
}

// The facts of the folders one call reads, each at most once.
class Folders
{
public:
    // The statement is prepared once; if that fails, m_prepared stays false and every lookup
    // yields empty facts.
    explicit Folders(const QSqlDatabase &db)
        : m_query(db)
    {
        m_prepared = m_query.prepare(QStringLiteral("SELECT tracklist, mtime FROM albums WHERE dir=?"));
    }

    const FolderFacts &of(const QString &dir)
    {
        auto it = m_facts.find(dir);
        if (it != m_facts.end())
            return *it;
        // Failed lookups are cached as empty facts as well, so each folder is queried at most once
        // per call.
        FolderFacts facts;
        if (m_prepared) {
            m_query.bindValue(0, dir);
            if (m_query.exec() && m_query.next()) {
                const QByteArray json = m_query.value(0).toByteArray();
                facts.mtime = m_query.value(1).toLongLong();
                const QJsonDocument doc = QJsonDocument::fromJson(json);
                if (doc.isArray()) {
                    const QVariantList resolved = libint::resolveTracklist(dir, doc.array().toVariantList());
                    for (const QVariant &track : resolved)
                        facts.tracks.append(track.toMap());
                    family::readTracklist(json, facts.lengths, facts.titles);
                }
            }
            // finish() releases the active result, so the prepared statement can be executed again
            // for the next folder.
            m_query.finish();
        }
        return *m_facts.insert(dir, facts);
    }

private:
    QSqlQuery m_query;
    bool m_prepared = false;
    QHash<QString, FolderFacts> m_facts;
};

} // namespace

// Missing keys keep the defaults (lufs 0, lra NaN, dr −1), and those defaults make verdictOf give
// no verdict. DSD is any badge containing "DSD" or exactly "SACD".
SoundFigures figuresOf(const QVariantMap &row, const QVariantMap &figures)
{
    SoundFigures out;
    if (figures.contains(QStringLiteral("lufs")))
        out.lufs = figures.value(QStringLiteral("lufs")).toDouble();
    if (figures.contains(QStringLiteral("lra")))
        out.lra = figures.value(QStringLiteral("lra")).toDouble();
    if (figures.contains(QStringLiteral("dr")))
        out.dr = figures.value(QStringLiteral("dr")).toInt();
    const QString badge = row.value(QStringLiteral("badge")).toString().toUpper();
    out.dsd = badge.contains(QStringLiteral("DSD")) || badge == QStringLiteral("SACD");
    out.lossy = lossyBadge(badge);
    return out;
}

QString relSentence(const SoundFigures &reference, const SoundFigures &row, bool album, const QString &refName)
{
    const Verdict verdict = verdictOf(reference, row, refName);
    if (verdict.sentence.isEmpty())
        return {};
    return verdict.sentence + u' '
           + (album ? QStringLiteral("Compared over the whole album.") : QStringLiteral("Compared on the same song."));
}

RelLoud relLoudOf(const SoundFigures &reference, const SoundFigures &row, const QString &refName)
{
    return verdictOf(reference, row, refName).texts;
}

void versionSounds(QVariantMap &answer, const QString &pageDir, QSqlDatabase db, QList<Queue::Target> *targets)
{
    QVariantList groups = answer.value(QStringLiteral("groups")).toList();
    if (groups.isEmpty())
        return;

    Folders folders(db);
    const FolderFacts page = folders.of(pageDir);

    // Counts rows per folder across all groups; the channel rule below uses this count.
    QHash<QString, int> rowsPerFolder;
    for (const QVariant &group : std::as_const(groups))
        for (const QVariant &row : group.toMap().value(QStringLiteral("rows")).toList())
            ++rowsPerFolder[row.toMap().value(QStringLiteral("dir")).toString()];

    QSqlQuery figures(db);
    // "track IN (?, -1)" fetches both the chosen song's row and the whole-album row (track −1) in
    // one query.
    const bool prepared = figures.prepare(QStringLiteral(
        "SELECT track, stamp, lufs, lra, dr, peak, secs, ch FROM loudness WHERE dir=? AND sound=? AND track IN (?, -1)"));

    // Where each row sits, whether it was found unsupported, and its folder's total seconds for
    // lengthsAgree.
    struct Seen
    {
        int group;
        int row;
        bool unsupported;
        int length;
    };
    QList<Seen> seen;
    QList<Queue::Target> ownTargets;
    QList<Queue::Target> otherTargets;
    QList<QVariantList> rowsOf;
    for (int g = 0; g < groups.size(); ++g) {
        QVariantList rows = groups.at(g).toMap().value(QStringLiteral("rows")).toList();
        for (int r = 0; r < rows.size(); ++r) {
            QVariantMap row = rows.at(r).toMap();
            const QString dir = row.value(QStringLiteral("dir")).toString();
            const FolderFacts &facts = folders.of(dir);
            Queue::Target target;
            target.dir = dir;
            target.tracks = facts.tracks;
            target.stamp = loudnessStamp(facts.mtime);

            // A row starts out unsupported if its folder has no tracks or the row says it is not
            // playable; a row without the "playable" key counts as playable.
            bool unsupported = facts.tracks.isEmpty() || !row.value(QStringLiteral("playable"), true).toBool();
            const QString kind = row.value(QStringLiteral("wayKind")).toString();
            QString sound;
            int channels = -1; // -1: not a disc stream
            // A disc area's sound key is "a" followed by its index; area 1 is treated as
            // unsupported.
            if (kind == QStringLiteral("sacd")) {
                target.area = row.value(QStringLiteral("wayIndex")).toInt();
                sound = QStringLiteral("a%1").arg(target.area);
                unsupported = unsupported || target.area == 1;
            } else if (!kind.isEmpty()) {
                sound = row.value(QStringLiteral("wayKey")).toString();
                channels = 0;
                if (!facts.tracks.isEmpty())
                    for (const QVariant &entry : facts.tracks.first().value(QStringLiteral("sounds")).toList()) {
                        const QVariantMap way = entry.toMap();
                        if (way.value(QStringLiteral("key")).toString() == sound)
                            channels = way.value(QStringLiteral("ch")).toInt();
                    }
                unsupported = unsupported || channels > 2 || (channels != 2 && rowsPerFolder.value(dir) >= 2);
            }
            target.sound = sound;

            // The page's own folder compares on track 0. Another folder compares on the track
            // family::alignOne reports as the same song; without such a match, firstSame is false
            // and haveFirst is set, so only missing album figures can keep the row a target.
            bool firstSame = true;
            int track = 0;
            if (dir != pageDir) {
                const family::AlignHit hit =
                    page.lengths.isEmpty() ? family::AlignHit{}
                                           : family::alignOne(page.lengths, 0, facts.lengths, page.titles, facts.titles);
                if (hit.same && hit.index >= 0) {
                    track = hit.index;
                } else {
                    firstSame = false;
                    target.haveFirst = true;
                }
            }
            target.track = track;

            QVariantMap loud;
            loud.insert(QStringLiteral("firstSame"), firstSame);
            if (!unsupported && prepared) {
                figures.bindValue(0, dir);
                // A null sound is bound as an empty string, because SQL "=" never matches NULL.
                figures.bindValue(1, sound.isNull() ? QStringLiteral("") : sound);
                figures.bindValue(2, track);
                if (figures.exec()) {
                    while (figures.next()) {
                        // Rows stored under another stamp belong to an older state of the folder
                        // and are ignored.
                        if (figures.value(1).toLongLong() != target.stamp)
                            continue;
                        // A stored row with more than 2 channels is skipped when the chosen stream
                        // is stereo; otherwise the sound is unsupported and reading stops.
                        if (figures.value(7).toInt() > 2) {
                            if (channels == 2)
                                continue;
                            unsupported = true;
                            break;
                        }
                        const int stored = figures.value(0).toInt();
                        // Track −1 is the album row; a song row counts only if it is the chosen
                        // track and the song was matched.
                        if (stored == -1) {
                            loud.insert(QStringLiteral("album"), figuresMap(figures));
                            target.haveAlbum = true;
                        } else if (stored == track && firstSame) {
                            loud.insert(QStringLiteral("first"), figuresMap(figures));
                            target.haveFirst = true;
                        }
                    }
                }
                figures.finish();
            }
            loud.insert(QStringLiteral("track"), firstSame ? track : 0);
            loud.insert(QStringLiteral("sound"), sound);
            loud.insert(QStringLiteral("unsupported"), unsupported);
            // Drops any figures read before an over-2-channel row turned the sound unsupported.
            if (unsupported) {
                loud.remove(QStringLiteral("first"));
                loud.remove(QStringLiteral("album"));
            }
            row.insert(QStringLiteral("loud"), loud);
            rows[r] = row;
            seen.append({g, r, unsupported, totalSeconds(facts.lengths)});
            // Unsupported and fully measured rows are not queued. Rows of the page's own folder go
            // to ownTargets, which the final list puts first.
            if (!unsupported && !(target.haveFirst && target.haveAlbum))
                (dir == pageDir ? ownTargets : otherTargets).append(target);
        }
        rowsOf.append(rows);
    }

    // The reference: the first row, else the page's first measurable row.
    int reference = -1;
    // The reference is row 0 of group 0, named "A", when it is measurable; otherwise it is the
    // first measurable row of the page's folder, named "this album". If there is neither, no
    // verdicts are made.
    QString name = QStringLiteral("A");
    if (!seen.isEmpty() && seen.first().group == 0 && seen.first().row == 0 && !seen.first().unsupported)
        reference = 0;
    if (reference < 0) {
        name = QStringLiteral("this album");
        for (int i = 0; i < seen.size() && reference < 0; ++i) {
            const QVariantMap row = rowsOf.at(seen.at(i).group).at(seen.at(i).row).toMap();
            if (!seen.at(i).unsupported && row.value(QStringLiteral("dir")).toString() == pageDir)
                reference = i;
        }
    }
    if (reference >= 0) {
        const Seen &ref = seen.at(reference);
        const QVariantMap refRow = rowsOf.at(ref.group).at(ref.row).toMap();
        const QVariantMap refLoud = refRow.value(QStringLiteral("loud")).toMap();
        for (int i = 0; i < seen.size(); ++i) {
            const Seen &other = seen.at(i);
            if (i == reference || other.unsupported)
                continue;
            QVariantMap row = rowsOf.at(other.group).at(other.row).toMap();
            const QVariantMap loud = row.value(QStringLiteral("loud")).toMap();
            QString scope;
            // The album scope is preferred when both sides have album figures and their folders'
            // total lengths agree; otherwise both sides need first-song figures. Without either,
            // the row gets no verdict.
            if (loud.contains(QStringLiteral("album")) && refLoud.contains(QStringLiteral("album"))
                && lengthsAgree(ref.length, other.length))
                scope = QStringLiteral("album");
            else if (loud.contains(QStringLiteral("first")) && refLoud.contains(QStringLiteral("first")))
                scope = QStringLiteral("first");
            if (scope.isEmpty())
                continue;
            const SoundFigures r = figuresOf(refRow, refLoud.value(scope).toMap());
            const SoundFigures o = figuresOf(row, loud.value(scope).toMap());
            const QString sentence = relSentence(r, o, scope == QStringLiteral("album"), name);
            if (sentence.isEmpty())
                continue;
            const RelLoud texts = relLoudOf(r, o, name);
            if (!texts.label.isEmpty())
                row.insert(QStringLiteral("relLoud"), QVariantMap{{QStringLiteral("kind"), texts.kind},
                                                                   {QStringLiteral("label"), texts.label},
                                                                   {QStringLiteral("detail"), texts.detail}});
            row.insert(QStringLiteral("hint"), extendedHint(row.value(QStringLiteral("hint")).toString(), sentence));
            // Only the compared row is written back; refRow and refLoud were copied before the
            // loop and stay unchanged.
            rowsOf[other.group][other.row] = row;
        }
    }

    // The groups and rows are QVariant copies, so every level is written back into the answer.
    for (int g = 0; g < groups.size(); ++g) {
        QVariantMap group = groups.at(g).toMap();
        group.insert(QStringLiteral("rows"), rowsOf.at(g));
        groups[g] = group;
    }
    answer.insert(QStringLiteral("groups"), groups);
    // The list is replaced only when a pointer was given; the early return for an answer without
    // groups leaves it untouched.
    if (targets)
        *targets = ownTargets + otherTargets;
}

} // namespace quenlet::loud
