/*
 * Builds the folded search text and the time summary of a tracklist, given either as maps or as
 * JSON. It also judges whether a record's track artists look like a compilation by counting their
 * distinct lead artists. The lead of each credit is the text before the first separator the shared
 * case-insensitive pattern finds.
 */
#include "library/namefold.h"

#include "library/library.h"
#include "text/fold.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>

namespace {

const QRegularExpression &leadArtistPattern()
{
    // Compiled once and shared. Word separators such as x or with only count between whitespace,
    // so a name like Xavier is not cut, while ; , & / split with or without spaces.
    static const QRegularExpression pattern(
        QStringLiteral("\\s+(feat\\.?|ft\\.?|featuring|with|vs\\.?|x|and|pres\\.?|presents)\\s+|\\s*[;,&/]\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

QString Library::fold(const QString &s)
{
    return quenlet::text::fold(s);
}

QString trackSearchText(const QVariantList &tracks)
{
    QStringList titles;
    titles.reserve(tracks.size());
    for (const QVariant &entry : tracks) {
        const QString title = entry.toMap().value(QStringLiteral("title")).toString();
        if (!title.isEmpty())
            titles.append(title);
    }
    return Library::fold(titles.join(QLatin1Char(' ')));
}

TrackTimes trackTimes(const QVariantList &tracks)
{
    TrackTimes result;
    result.count = int(tracks.size());
    QStringList pieces;
    pieces.reserve(tracks.size());
    for (const QVariant &entry : tracks) {
        const QString time = entry.toMap().value(QStringLiteral("time")).toString().trimmed();
        // An entry without a time still adds an empty piece, so the times 3:20, none and 4:00 give
        // "3:20,,4:00", a count of 3 and allKnown false.
        if (time.isEmpty() || time == QLatin1String("0:00"))
            result.allKnown = false;
        pieces.append(time);
    }
    result.times = pieces.join(QLatin1Char(','));
    return result;
}

TrackTimes trackTimesOfJson(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    return trackTimes(doc.isArray() ? doc.array().toVariantList() : QVariantList());
}

namespace quenlet::names {

bool looksLikeCompilation(const QStringList &trackArtists, const QString &albumArtist)
{
    if (trackArtists.size() < 5)
        return false;
    QHash<QString, int> leads;
    for (const QString &entry : trackArtists) {
        QString name = (entry.isEmpty() ? albumArtist : entry).trimmed().toCaseFolded();
        if (name.startsWith(QLatin1String("the ")))
            name.remove(0, 4);
        const QRegularExpressionMatch m = leadArtistPattern().match(name);
        // Example: "The Beatles feat. X" folds, loses its leading "the " and leads as "beatles".
        const QString lead = (m.hasMatch() ? name.left(m.capturedStart()) : name).trimmed();
        ++leads[lead];
    }
    if (leads.size() < 5)
        return false;
    const int most = *std::max_element(leads.cbegin(), leads.cend());
    // With 8 tracks and at most 2 on one lead, 8 <= 8 holds; 3 on one lead gives 12 > 8 and fails.
    return 4 * qsizetype(most) <= trackArtists.size();
}

} // namespace quenlet::names
