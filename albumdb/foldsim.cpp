/*
 * Scores how alike two names are. Text goes through the byte-level rules in mbtext by way of
 * UTF-8, and `matching` counts shared characters by taking the longest common run and recursing on
 * the pieces to its left and to its right. `nameSimilarity` keeps the highest of three scores: the
 * character ratio, the overlap of space-separated word sets, and a bonus when the shorter string
 * sits in the longer one as whole words. `foldedSimilarity` folds both names first and returns
 * that combined score together with the plain character ratio. `significantWords` drops short,
 * numeric and listed common words.
 */
#include "albumdb/foldsim.h"

#include "albumdb/mbtext.h"

#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace quenlet::mb {

namespace {

// The mbtext rules work on UTF-8 bytes, so the text is converted to UTF-8 and back around the
// rule.
QString throughUtf8(const QString &text, std::string (*rule)(std::string_view))
{
    const QByteArray bytes = text.toUtf8();
    const std::string out = rule(std::string_view(bytes.constData(), size_t(bytes.size())));
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

// Letters and digits count as parts of a word when deciding whether a match is bounded by whole
// words.
bool isWordUnit(QChar c)
{
    return c.isLetter() || c.isDigit();
}

QSet<QString> spaceSeparated(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(parts.begin(), parts.end());
}

// For example, "abcd" against "bcxd" gives the run "bc" (2). The left pieces "a" and "" add 0, and
// the right pieces "d" and "xd" add 1, for a total of 3. Each level uses two rows of b.size()+1
// ints.
int matching(QStringView a, QStringView b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    // The longest common run; a later run replaces it only when strictly longer, so the first in a,
    // then the first in b, wins among runs of one length.
    std::vector<int> previous(size_t(b.size()) + 1, 0);
    std::vector<int> current(size_t(b.size()) + 1, 0);
    qsizetype bestLength = 0;
    qsizetype bestA = 0;
    qsizetype bestB = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        for (qsizetype j = 0; j < b.size(); ++j) {
            const int run = a[i] == b[j] ? previous[size_t(j)] + 1 : 0;
            current[size_t(j) + 1] = run;
            if (run > bestLength) {
                bestLength = run;
                bestA = i + 1 - run;
                bestB = j + 1 - run;
            }
        }
        std::swap(previous, current);
    }
    if (bestLength == 0)
        return 0;
    return int(bestLength) + matching(a.first(bestA), b.first(bestB))
           + matching(a.sliced(bestA + bestLength), b.sliced(bestB + bestLength));
}

} // namespace

QString foldName(const QString &text)
{
    return throughUtf8(text, mbtext::foldUtf8);
}

QString foldSkeleton(const QString &text)
{
    return throughUtf8(text, mbtext::skeleton);
}

const QSet<QString> &commonNameWords()
{
    // Built once on first use.
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char *w :
             {"orchestra", "symphony", "symphonie", "philharmonic", "philharmonia", "orchestre", "quartet", "quintet",
              "quartett", "kvartet", "kvartett", "kvintet", "orkestr", "orkester", "orkestra", "simfonicheskii",
              "filarmonicheskii", "trio", "chamber", "kammerorchester", "ensemble", "choir", "chorus", "chorale", "coro",
              "band", "singers", "players", "conductor", "the", "and", "of", "with", "sir", "dame", "piano", "violin",
              "records", "recordings", "various", "artists", "concerto", "sonata", "suite", "works", "complete",
              "edition"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words;
}

// For example, "the berlin philharmonic 1963" keeps only "berlin". "the" is too short,
// "philharmonic" is a listed word and "1963" is all digits.
QSet<QString> significantWords(const QString &folded)
{
    QSet<QString> words;
    const QSet<QString> &common = commonNameWords();
    for (const QString &piece : folded.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (piece.size() < 4 || common.contains(piece))
            continue;
        if (std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        words.insert(piece);
    }
    return words;
}

QSet<QString> nameWords(const QString &name)
{
    return significantWords(foldName(name));
}

int matchingCharacters(const QString &a, const QString &b)
{
    return matching(QStringView(a), QStringView(b));
}

double nameSimilarity(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0.0;
    if (a == b)
        return 1.0;
    // Twice the matched characters over the total length.
    double r = 2.0 * matchingCharacters(a, b) / double(a.size() + b.size());

    const QSet<QString> wordsA = spaceSeparated(a);
    const QSet<QString> wordsB = spaceSeparated(b);
    if (!wordsA.isEmpty() && !wordsB.isEmpty()) {
        const qsizetype both = QSet<QString>(wordsA).intersect(wordsB).size();
        const qsizetype either = QSet<QString>(wordsA).unite(wordsB).size();
        // The word score is the share of distinct words the two strings have in common.
        r = std::max(r, double(both) / double(either));
    }

    const QString &shorter = a.size() <= b.size() ? a : b;
    const QString &longer = a.size() <= b.size() ? b : a;
    // Every occurrence is tried, overlapping ones included, until one has no letter or digit on
    // either side. For example, "bach" in "js bach" scores 0.55 + 0.45×4/7 ≈ 0.81, which beats
    // 8/11 ≈ 0.73 for characters and 1/2 for words.
    for (qsizetype at = longer.indexOf(shorter); at >= 0; at = longer.indexOf(shorter, at + 1)) {
        const qsizetype end = at + shorter.size();
        const bool clearBefore = at == 0 || !isWordUnit(longer.at(at - 1));
        const bool clearAfter = end >= longer.size() || !isWordUnit(longer.at(end));
        if (clearBefore && clearAfter) {
            r = std::max(r, 0.55 + 0.45 * double(shorter.size()) / double(longer.size()));
            break;
        }
    }
    return r;
}

std::pair<double, double> foldedSimilarity(const QString &a, const QString &b)
{
    const QString fa = foldName(a);
    const QString fb = foldName(b);
    // When folding leaves either name empty, both scores are 0.
    const double characters
        = fa.isEmpty() || fb.isEmpty() ? 0.0 : 2.0 * matchingCharacters(fa, fb) / double(fa.size() + fb.size());
    return {nameSimilarity(fa, fb), characters};
}

QSet<QString> wordSet(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QSet<QString> words;
    // Repeated words collapse into one entry of the set.
    for (const std::string &word : mbtext::wordsOf(std::string_view(bytes.constData(), size_t(bytes.size()))))
        words.insert(QString::fromUtf8(word.data(), qsizetype(word.size())));
    return words;
}

} // namespace quenlet::mb
