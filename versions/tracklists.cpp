/*
 * Helpers that turn stored tracklist JSON, track titles and artist names into comparable values,
 * plus one database read. Titles pass through titleKey, whose patterns strip numbering and
 * bracketed remarks. titleKeys and tracklistKeys gather those keys for keyedTracklistsDiffer,
 * which weighs title overlap, per-position lengths and total length together. artistsAgree reduces
 * names through usableArtist and compares them with namesAgree. The compiled patterns and the word
 * set are function-local statics built on first call.
 */
#include "versions/tracklists.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "library/db.h"
#include "text/variousartists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlQuery>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quenlet::family {

namespace {

// Bad JSON or a JSON object yields an empty array, so callers see an empty tracklist.
QJsonArray arrayOf(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    return doc.isArray() ? doc.array() : QJsonArray();
}

// The four title patterns, compiled once (a function-local static is safe for concurrent first
// callers) and only matched afterwards.
struct TitlePatterns
{
    // The closing bracket is optional, so an unclosed "(" removes everything after it: "Song
    // (Live" keeps "Song ".
    QRegularExpression bracketed{QStringLiteral("[\\(\\[\\{][^\\)\\]\\}]*[\\)\\]\\}]?")};
    // A Roman numeral of up to five letters or a number, followed by ".", ")" or ":" and
    // whitespace: "IV. Allegro" and "3) Allegro" both lose their prefix.
    QRegularExpression leadingNumber{QStringLiteral("^\\s*([IVXLCivxlc]{1,5}|\\d+)\\s*[\\.\\):]\\s+")};
    // Runs of space-separated numbers at the start: "01 02 Song" leaves "Song".
    QRegularExpression leadingDigits{QStringLiteral("^(\\d+\\s+)+")};
    // Both parts are optional, so an empty text also counts as generic and gives no key.
    QRegularExpression generic{
        QStringLiteral("^(track|titre|piste|untitled|no title|unknown|audio track|title)?\\s*\\d*$")};
};

const TitlePatterns &titlePatterns()
{
    static const TitlePatterns patterns;
    return patterns;
}

const QRegularExpression &discPattern()
{
    // The negative look-ahead stops "disc 123" from reading as 12; "CD02" gives 2 because 0* skips
    // the zero.
    static const QRegularExpression pattern(
        QStringLiteral("(?:\\bcd|\\bdisc|\\bdisk|\\bδίσκος)\\s*[-_#.]?\\s*0*(\\d{1,2})(?!\\d)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Folded names that stand for no artist at all.
const QSet<QString> &unknownArtistWords()
{
    static const QSet<QString> words{QStringLiteral("unknown artist"), QStringLiteral("unknown")};
    return words;
}

// The folded, simplified artist, or empty when it names nobody in particular.
QString usableArtist(const QString &raw)
{
    const QString folded = mb::foldName(raw).simplified();
    // Various-artists names count as nobody here; artistsAgree handles two various-artists names
    // before calling this.
    if (folded.isEmpty() || unknownArtistWords().contains(folded) || names::isVariousArtists(folded))
        return QString();
    return folded;
}

} // namespace

int timeSeconds(const QString &time)
{
    qint64 total = 0;
    for (const QString &part : time.split(QLatin1Char(':'), Qt::KeepEmptyParts)) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        // Bounded at every step, so a long run of parts cannot overflow.
        total = std::clamp<qint64>(total * 60 + (ok ? value : 0), INT_MIN, INT_MAX);
    }
    // The clamp keeps total inside int, so the cast cannot wrap; "-1:30" gives -1 × 60 + 30 = -30.
    return int(total);
}

bool tracklistOf(QSqlQuery &query, const QString &dir, QString &out)
{
    out.clear();
    // The query must already be prepared with one placeholder; finish releases its result so it
    // can be bound again for the next folder.
    query.bindValue(0, dir);
    if (!db::execOrLog(query, "family: tracklist"))
        return false;
    if (query.next())
        out = query.value(0).toString();
    query.finish();
    return true;
}

QList<int> tracklistSeconds(const QString &json)
{
    const QJsonArray entries = arrayOf(json);
    QList<int> seconds;
    seconds.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        const QJsonValue time = entry.toObject().value(QLatin1String("time"));
        // A number rather than a text in "time" also counts as 0.
        seconds.append(time.isString() ? timeSeconds(time.toString()) : 0);
    }
    return seconds;
}

QStringList tracklistTitles(const QString &json)
{
    const QJsonArray entries = arrayOf(json);
    QStringList titles;
    titles.reserve(entries.size());
    for (const QJsonValue &entry : entries)
        titles.append(entry.toObject().value(QLatin1String("title")).toString());
    return titles;
}

int waysOfRecord(const QString &badge, const QString &json)
{
    const bool dvd = badge.startsWith(QLatin1String("DVD"));
    const bool sacd = badge == QLatin1String("SACD");
    const bool bd = badge.startsWith(QLatin1String("Blu"));
    // Any other badge, including an empty one, is a single-sound record.
    if (!dvd && !sacd && !bd)
        return 1;
    const QJsonArray entries = arrayOf(json);
    if ((dvd || bd) && !entries.isEmpty()) {
        // Only the first track's "ways" is read, and only for DVD and Blu-ray; a missing or
        // non-positive value falls through to the channel checks.
        const int ways = entries.first().toObject().value(QLatin1String("ways")).toVariant().toInt();
        if (ways > 0)
            return ways;
    }
    bool stereo = false;
    bool sixChannels = false;
    bool surround = false;
    for (const QJsonValue &entry : entries) {
        const QJsonObject track = entry.toObject();
        stereo = stereo || track.value(QLatin1String("hasStereo")).toBool();
        sixChannels = sixChannels || track.value(QLatin1String("channels")).toInt() == 6;
        surround = surround || track.value(QLatin1String("mchChannels")).toInt() > 2;
    }
    // Without a stereo track there is no second sound beside the main one.
    if (!stereo)
        return 1;
    // For SACD and Blu-ray, any track with more than two multichannel channels counts as surround;
    // a DVD needs a track with exactly six channels.
    if ((sacd || bd) && surround)
        return 2;
    return dvd && sixChannels ? 2 : 1;
}

QString titleKey(const QString &title)
{
    const TitlePatterns &p = titlePatterns();
    QString text = title;
    text.remove(p.bracketed);
    // Repeated so that stacked numbering goes: "1. II. Adagio" loses "1. " and then "II. ".
    for (QRegularExpressionMatch m = p.leadingNumber.match(text); m.hasMatch(); m = p.leadingNumber.match(text))
        text.remove(m.capturedStart(), m.capturedLength());
    text = mb::foldName(text).simplified();
    // The generic test works on a copy stripped of leading digit runs; the key below is built from
    // the unstripped text.
    if (p.generic.match(QString(text).remove(p.leadingDigits)).hasMatch())
        return QString();
    QString key = mb::foldSkeleton(text).simplified();
    key.remove(p.leadingDigits);
    // A one-character key is too weak to match on and is dropped.
    return key.size() > 1 ? key : QString();
}

QStringList titleKeys(const QString &title)
{
    QStringList keys;
    const QString first = titleKey(title);
    if (!first.isEmpty())
        keys.append(first);
    QString spaced = title;
    // Underscored file names are spaced first: "Artist_-_Song" becomes "Artist - Song", and the
    // part after the last " - " gives the second key.
    spaced.replace(QLatin1String("_-_"), QLatin1String(" - "));
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    const qsizetype dash = spaced.lastIndexOf(QLatin1String(" - "));
    // dash > 0 ignores a title that begins with " - ", which has nothing before it.
    if (dash > 0) {
        const QString second = titleKey(spaced.mid(dash + 3));
        if (!second.isEmpty() && !keys.contains(second))
            keys.append(second);
    }
    return keys;
}

QList<QStringList> tracklistKeys(const QStringList &titles)
{
    QList<QStringList> out;
    out.reserve(titles.size());
    for (const QString &title : titles) {
        QStringList keys = titleKeys(title);
        // Titles without keys are dropped, so the size tests later count keyed titles only, while
        // the seconds lists stay full length.
        if (!keys.isEmpty())
            out.append(std::move(keys));
    }
    return out;
}

bool tracklistsDiffer(const QStringList &titlesA, const QList<int> &secondsA, const QStringList &titlesB,
                      const QList<int> &secondsB)
{
    return keyedTracklistsDiffer(tracklistKeys(titlesA), secondsA, tracklistKeys(titlesB), secondsB);
}

bool keyedTracklistsDiffer(const QList<QStringList> &keysA, const QList<int> &secondsA,
                           const QList<QStringList> &keysB, const QList<int> &secondsB)
{
    // Each test below can only answer false. True needs the title overlap, the positional lengths
    // and the totals all to point to different albums, and short lists never qualify.
    if (keysA.size() < 4 || keysB.size() < 4)
        return false;

    const bool aLonger = keysA.size() > keysB.size();
    const QList<QStringList> &longer = aLonger ? keysA : keysB;
    const QList<QStringList> &shorter = aLonger ? keysB : keysA;
    QSet<QString> known;
    for (const QStringList &keys : longer)
        for (const QString &key : keys)
            known.insert(key);
    // A title of the shorter side counts as shared when any of its keys occurs anywhere on the
    // longer side. With 10 shorter titles, 1 shared goes on (100 > 150 is false) but 2 stop it
    // (200 > 150).
    qint64 shared = 0;
    for (const QStringList &keys : shorter)
        if (std::any_of(keys.cbegin(), keys.cend(), [&known](const QString &k) { return known.contains(k); }))
            ++shared;
    // Compared in whole numbers: shared / |S| > 0.15.
    if (shared * 100 > 15 * shorter.size())
        return false;

    // Positions are compared in order up to the shorter seconds list; a length of 0 on either side
    // never counts as close.
    const qsizetype n = std::min(secondsA.size(), secondsB.size());
    if (n >= 1) {
        qint64 close = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const int a = secondsA.at(i);
            const int b = secondsB.at(i);
            if (a > 0 && b > 0 && std::llabs(qint64(a) - b) <= 3)
                ++close;
        }
        // With n = 10, 4 close positions (400 ≥ 340) mean the albums are not plainly different,
        // while 3 (300) do not.
        if (close * 100 >= 34 * qint64(n))
            return false;
    }

    qint64 totalA = 0;
    qint64 totalB = 0;
    for (int s : secondsA)
        totalA += s;
    for (int s : secondsB)
        totalB += s;
    // A side with no total length gives no verdict.
    if (totalA <= 0 || totalB <= 0)
        return false;
    // 3000 s against 2950 s: 50 × 100 = 5000 is not above 3 × 3000 = 9000, so they do not differ.
    return std::llabs(totalA - totalB) * 100 > 3 * std::max(totalA, totalB);
}

bool artistsAgree(const QString &folderArtist, const QString &releaseArtist)
{
    // Two various-artists names agree even though usableArtist would empty both.
    if (names::isVariousArtists(folderArtist) && names::isVariousArtists(releaseArtist))
        return true;
    const QString folder = usableArtist(folderArtist);
    if (folder.isEmpty())
        return false;
    const QString release = usableArtist(releaseArtist);
    if (release.isEmpty())
        return false;
    if (namesAgree(folder, release))
        return true;
    // The skeletons are compared as a second chance only when either raw name has a non-zero
    // firstNonLatinScript.
    if (mb::firstNonLatinScript(folderArtist) != 0 || mb::firstNonLatinScript(releaseArtist) != 0)
        return namesAgree(mb::foldSkeleton(folderArtist).simplified(), mb::foldSkeleton(releaseArtist).simplified());
    return false;
}

bool namesAgree(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Containment makes "abba" agree with "abba gold".
    if (a == b || a.contains(b) || b.contains(a))
        return true;
    return longWords(a).intersects(longWords(b));
}

QSet<QString> longWords(const QString &text)
{
    QSet<QString> words;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (word.size() > 2)
            words.insert(word);
    return words;
}

int discNumberNamed(const QString &folder, const QString &title)
{
    // With no "/", lastIndexOf gives -1 and the whole folder text is used; the joining space keeps
    // a match from spanning folder and title.
    const QString text = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1Char(' ') + title;
    const QRegularExpressionMatch m = discPattern().match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace quenlet::family
