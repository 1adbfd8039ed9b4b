/*
 * Decides which track of tracklist B matches a given track of A. The six-argument alignOne
 * searches a window of three tracks either side and tries four things in order: a strict title
 * match, a length match at the same position, the closest length under 4 s, and a loose title
 * match with lengths within a quarter. The five-argument alignOne first asks durationScale for a
 * steady speed ratio and scales A's lengths by it. If that finds nothing, it retries with the
 * unscaled lengths, and then with later tracks of A. Titles are compared through alignTitle, whose
 * patterns are compiled once.
 */
#include "versions/align.h"

#include "albumdb/foldsim.h"
#include "versions/tracklists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace quenlet::family {

namespace {

struct AlignPatterns
{
    // Runs from an opening bracket to the next closing one, or to the end when none closes, so
    // "song (live" loses " (live".
    QRegularExpression bracketed{QStringLiteral("[\\(\\[\\{][^\\)\\]\\}]*[\\)\\]\\}]?")};
    // One or more leading words of digits or lower-case Roman-numeral letters, each followed by a
    // space: "2 iv allegro" becomes "allegro".
    QRegularExpression leadingNumbers{QStringLiteral("^((\\d+|[ivxlc]+)\\s+)+")};
    // Unlike a title key's, this one does not know "audio track" and "title".
    QRegularExpression generic{QStringLiteral("^(track|titre|piste|untitled|no title|unknown)?\\s*\\d*$")};
};

const AlignPatterns &alignPatterns()
{
    static const AlignPatterns patterns;
    return patterns;
}

bool longEnough(int seconds)
{
    // Tracks of 30 s or less are left out of ratio work: one second of rounding on a 20 s track
    // already moves the ratio by 5 %.
    return seconds > 30;
}

bool agrees(double ratio, double scale)
{
    // Within 1 % of the scale: a ratio of 1.0408 against a scale of 1.04 is 0.08 % off and agrees.
    return std::fabs(ratio / scale - 1.0) <= 0.01;
}

int at(const QList<int> &list, int i)
{
    // An index outside the list reads as 0, the same as an unknown length.
    return i >= 0 && i < list.size() ? list.at(i) : 0;
}

// The nearest track of the window whose comparison text equals `text` and that `fits`; at equal
// distance the earlier one.
template<typename Fits>
int nearestTitle(const QString &text, const QStringList &titlesB, int index, int low, int high, bool loose, Fits fits)
{
    int best = -1;
    for (int j = low; j <= high; ++j) {
        if (alignTitle(titlesB, j, loose) != text || !fits(j))
            continue;
        // j rises, so a strict < keeps the earlier track when two are equally near.
        if (best < 0 || std::abs(j - index) < std::abs(best - index))
            best = j;
    }
    return best;
}

} // namespace

void readTracklist(const QByteArray &json, QList<int> &durations, QStringList &titles)
{
    // Text that does not parse gives a null document, which is not an array, so nothing is
    // appended. An element that is not an object still appends a 0 and an empty title, so both
    // lists stay as long as the array.
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isArray())
        return;
    const QJsonArray entries = doc.array();
    for (const QJsonValue &entry : entries) {
        const QJsonObject track = entry.toObject();
        const QJsonValue time = track.value(QLatin1String("time"));
        durations.append(time.isString() ? timeSeconds(time.toString()) : 0);
        titles.append(track.value(QLatin1String("title")).toString());
    }
}

QString alignTitle(const QStringList &titles, int index, bool loose)
{
    const AlignPatterns &p = alignPatterns();
    QString text = index >= 0 && index < titles.size() ? titles.at(index) : QString();
    // Brackets come off before folding; leading numbers come off after it, when simplified() has
    // left single spaces.
    if (loose)
        text.remove(p.bracketed);
    text = mb::foldName(text).simplified();
    if (loose) {
        const QRegularExpressionMatch m = p.leadingNumbers.match(text);
        if (m.hasMatch())
            text.remove(m.capturedStart(), m.capturedLength());
    }
    // Texts under two characters are dropped, as are "track 4", "piste", a bare "12", or an empty
    // text left after stripping.
    if (text.size() < 2 || p.generic.match(text).hasMatch())
        return QString();
    return text;
}

int shiftAgreement(const QList<int> &durationsA, const QList<int> &durationsB, double ratio, int shift)
{
    int count = 0;
    for (int k = 0; k < durationsA.size(); ++k) {
        const int j = k + shift;
        if (j < 0 || j >= durationsB.size())
            continue;
        const int a = durationsA.at(k);
        const int b = durationsB.at(j);
        if (longEnough(a) && longEnough(b) && agrees(double(b) / a, ratio))
            ++count;
    }
    return count;
}

double durationScale(const QList<int> &durationsA, const QList<int> &durationsB)
{
    const qsizetype shorter = std::min(durationsA.size(), durationsB.size());
    QList<double> ratios;
    // Only positions both lists share are paired; a bonus track at the end of B is never looked
    // at.
    for (qsizetype k = 0; k < shorter; ++k) {
        const int a = durationsA.at(k);
        const int b = durationsB.at(k);
        if (longEnough(a) && longEnough(b))
            ratios.append(double(b) / a);
    }
    const qsizetype n = ratios.size();
    // With fewer than three usable pairs, no speed change is claimed.
    if (n < 3)
        return 1.0;
    std::sort(ratios.begin(), ratios.end());
    // For an even count this is the upper middle: with 4 ratios it is the one at index 2.
    const double median = ratios.at(n / 2);
    // A median within 0.5 % counts as the same speed, and one beyond 5 % as no steady speed
    // change; 1.04 is kept.
    if (std::fabs(median - 1.0) < 0.005 || std::fabs(median - 1.0) > 0.05)
        return 1.0;
    const qsizetype agreeing = std::count_if(ratios.cbegin(), ratios.cend(),
                                             [median](double r) { return agrees(r, median); });
    // At least three ratios, and at least 60 % of them, must agree with the median: with n = 5,
    // three are enough (30 ≥ 30).
    if (agreeing < 3 || 10 * agreeing < 6 * n)
        return 1.0;
    // A steady ratio one track apart means the lists are offset by a track, not sped up.
    for (int shift : {1, -1}) {
        // If the ratio holds one track apart for at least half as many tracks, the lists are
        // offset by a track rather than sped up.
        if (2 * shiftAgreement(durationsA, durationsB, median, shift) >= agreeing)
            return 1.0;
    }
    return median;
}

int alignOne(const QList<int> &durationsA, int index, const QList<int> &durationsB, const QStringList &titlesA,
             const QStringList &titlesB, int tolerancePercent)
{
    const int f = at(durationsA, index);
    const int low = std::max(0, index - 3);
    // When B is shorter than index + 1, high can fall below low and the window loops run empty; an
    // empty B gives high = -1.
    const int high = std::min(int(durationsB.size()) - 1, index + 3);

    const QString strict = alignTitle(titlesA, index, false);
    // Step 1: an exact strict title in the window wins before any length is looked at.
    if (!strict.isEmpty()) {
        const int hit = nearestTitle(strict, titlesB, index, low, high, false, [](int) { return true; });
        if (hit >= 0)
            return hit;
    }

    if (index >= 0 && index < durationsB.size()) {
        const int g = durationsB.at(index);
        // Step 2: an unknown length on either side accepts the same position outright.
        if (f <= 0 || g <= 0)
            return index;
        // For example, 2 % of 250 s gives 5 s. A tolerance of 0 leaves only the 3 s floor. The
        // qint64 keeps the product from overflowing.
        const int tolerance = std::max(3, int(qint64(tolerancePercent) * f / 100));
        if (std::abs(qint64(g) - f) <= tolerance)
            return index;
    }

    // Step 3: the window track whose length is closest to A's, ties going to the one nearer the
    // index.
    if (f > 0) {
        // Only differences below 4 s are taken: the best starts at 4 and must be beaten.
        qint64 bestDifference = 4;
        int best = -1;
        for (int j = low; j <= high; ++j) {
            // j never exceeds high, which is at most durationsB.size() - 1, so this read stays in
            // range.
            const int g = durationsB.at(j);
            if (g <= 0)
                continue;
            const qint64 difference = std::abs(qint64(g) - f);
            if (difference < bestDifference
                || (best >= 0 && difference == bestDifference && std::abs(j - index) < std::abs(best - index))) {
                bestDifference = difference;
                best = j;
            }
        }
        if (best >= 0)
            return best;
    }

    // Step 4: loose titles, with lengths allowed to differ by up to a quarter of the longer one:
    // 200 s against 240 s gives 4 × 40 = 160 ≤ 240 and fits.
    const QString loose = alignTitle(titlesA, index, true);
    if (!loose.isEmpty()) {
        const auto fits = [&](int j) {
            const int g = at(durationsB, j);
            if (f <= 0 || g <= 0)
                return true;
            return 4 * std::abs(qint64(f) - g) <= std::max(f, g);
        };
        const int hit = nearestTitle(loose, titlesB, index, low, high, true, fits);
        if (hit >= 0)
            return hit;
    }
    return -1;
}

AlignHit alignOne(const QList<int> &durationsA, int index, const QList<int> &durationsB, const QStringList &titlesA,
                  const QStringList &titlesB)
{
    // An out-of-range index or an empty B gives the empty hit {-1, false}.
    if (index < 0 || index >= durationsA.size() || durationsB.isEmpty())
        return {};
    const double scale = durationScale(durationsA, durationsB);
    const bool corrected = scale != 1.0;
    QList<int> scaled = durationsA;
    if (corrected) {
        for (int &d : scaled)
            if (d > 0)
                d = int(std::min(std::round(d * scale), double(INT_MAX))); // halves away from zero
    }
    const auto attempt = [&](int i) {
        // Scaled lengths are compared within 2 %; unscaled ones only within the 3 s floor.
        const int hit = alignOne(scaled, i, durationsB, titlesA, titlesB, corrected ? 2 : 0);
        if (hit >= 0 || !corrected)
            return hit;
        // Only after a failed corrected attempt are the raw lengths tried, so a misjudged scale
        // cannot hide a plain match.
        return alignOne(durationsA, i, durationsB, titlesA, titlesB, 0);
    };
    const int hit = attempt(index);
    if (hit >= 0)
        return {hit, true};
    // A's track has no counterpart; the first later track of A that has one answers, with same set
    // to false.
    for (int later = index + 1; later < durationsA.size(); ++later) {
        const int next = attempt(later);
        if (next >= 0)
            return {next, false};
    }
    return {};
}

} // namespace quenlet::family
