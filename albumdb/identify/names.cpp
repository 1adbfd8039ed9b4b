/*
 * Compares names for identification on top of the folds of foldsim.h and the script and key
 * functions of mbtext. Texts are folded and split into significant words or spelling keys before
 * they are compared. Writing systems are passed as sets of script numbers, which spellingKeys
 * turns into a bit mask for mbtext. preferredBefore orders credits with the help of crewRoles, a
 * fixed set built once on first use.
 */
#include "albumdb/identify/names.h"

#include "albumdb/foldsim.h"
#include "albumdb/mbtext.h"

#include <QRegularExpression>

namespace quenlet::mb {

const QSet<QString> &crewRoles()
{
    static const QSet<QString> roles = {
        QStringLiteral("producer"),    QStringLiteral("engineer"),    QStringLiteral("mastering"),
        QStringLiteral("recording"),   QStringLiteral("mix"),         QStringLiteral("photography"),
        QStringLiteral("design/illustration"), QStringLiteral("liner notes"), QStringLiteral("art direction")};
    return roles;
}

int firstNonLatinScript(const QString &text)
{
    return mbtext::scriptOfFolded(foldName(text).toUtf8().toStdString());
}

// x holds name words found in neither the candidate nor the extra name, and y holds candidate
// words absent from the name; when either word set holds the other, the two never disagree.
bool wordsDisagree(const QString &name, const QString &candidate, const QString &extra)
{
    const QSet<QString> wa = significantWords(foldName(name));
    const QSet<QString> wb = significantWords(foldName(candidate));
    const QSet<QString> wc = significantWords(foldName(extra));
    QSet<QString> x = wa;
    x.subtract(wb);
    x.subtract(wc);
    QSet<QString> y = wb;
    y.subtract(wa);
    return !x.isEmpty() && !y.isEmpty();
}

bool joinedNameDisagrees(const QString &first, const QString &second, const QString &candidate,
                         const QString &extra)
{
    const QString joined = first + u' ' + second;
    // Only the first value of foldedSimilarity's pair is used.
    return wordsDisagree(joined, candidate, extra) && foldedSimilarity(second, extra).first < 0.5;
}

QStringList spellingKeys(const QString &text, const QSet<int> &scripts)
{
    int mask = 0;
    // Script numbers 1 to 30 become bits of the mask, e.g. {1, 2} gives 6; any other number is
    // ignored, so the shift stays inside an int.
    for (int s : scripts)
        if (s > 0 && s < 31)
            mask |= 1 << s;
    QStringList keys;
    for (const std::string &key : mbtext::searchKeys(text.toUtf8().toStdString(), mask))
        keys.append(QString::fromUtf8(key.data(), qsizetype(key.size())));
    return keys;
}

double bestNameScore(const QSet<int> &scripts, const QString &name, const QString &text)
{
    const QString folded = foldName(text);
    double best = 0;
    // The name is passed to spellingKeys unfolded; only the keys and the text are folded.
    for (const QString &key : spellingKeys(name, scripts))
        best = std::max(best, nameSimilarity(foldName(key), folded));
    return best;
}

bool sameTitleIgnoringYear(const QString &a, const QString &b, const QSet<int> &scripts)
{
    if (a.trimmed().isEmpty() || b.trimmed().isEmpty())
        return false;
    // Takes a leading year of the form 19xx or 20xx with a dash or dot, such as "1999 - " or
    // "2004.", off the first title only.
    static const QRegularExpression leadingYear(QStringLiteral("^\\s*(19|20)\\d{2}\\s*[-–—.]\\s*"));
    QString withoutYear = a;
    const QRegularExpressionMatch m = leadingYear.match(withoutYear);
    if (m.hasMatch())
        withoutYear.remove(m.capturedStart(), m.capturedLength());
    const QString fa = foldName(withoutYear);
    const QString fb = foldName(b);
    if (fa.isEmpty() || fb.isEmpty())
        return false;
    if (fa == fb)
        return true;
    const int h = firstNonLatinScript(withoutYear);
    // Folded titles that differ and are written in the same script are not compared further.
    if (h == firstNonLatinScript(b))
        return false;
    // One side must be Latin (script 0); its spelling keys are matched against the skeleton of the
    // other, and any key at 0.9 or more makes the titles the same.
    const QString latin = h != 0 ? b : withoutYear;
    const QString other = h != 0 ? withoutYear : b;
    if (firstNonLatinScript(latin) != 0)
        return false;
    const QString skeleton = foldSkeleton(other);
    if (skeleton.isEmpty())
        return false;
    const QString foldedSkeleton = foldName(skeleton);
    for (const QString &key : spellingKeys(latin, scripts))
        if (nameSimilarity(foldName(key), foldedSkeleton) >= 0.9)
            return true;
    return false;
}

QString scriptOf(const QSet<QString> &words)
{
    qsizetype greek = 0;
    qsizetype latin = 0;
    for (const QString &word : words) {
        for (QChar c : word) {
            if (c.unicode() >= 0x3B1 && c.unicode() <= 0x3CE)
                ++greek;
            else if (c >= u'a' && c <= u'z')
                ++latin;
        }
    }
    // Fewer than 8 counted letters in all give "?"; one side with more than three times the
    // letters of the other names that script, else "mix".
    if (greek + latin < 8)
        return QStringLiteral("?");
    if (greek > 3 * latin)
        return QStringLiteral("gr");
    if (latin > 3 * greek)
        return QStringLiteral("lat");
    return QStringLiteral("mix");
}

int countNonAscii(const QString &text)
{
    int count = 0;
    for (QChar c : text)
        if (c.unicode() >= 128)
            ++count;
    return count;
}

QSet<int> numbersIn(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QSet<int> numbers;
    for (auto it = digits.globalMatch(text); it.hasNext();) {
        const QString run = it.next().captured(0);
        bool ok = false;
        const int value = run.toInt(&ok);
        const int number = ok ? value : 0;
        // Four-digit runs from 1900 to 2030 are taken as years and skipped, and a run too long for
        // an int becomes 0; "2 of 1999" gives {2}.
        if (run.size() == 4 && number >= 1900 && number <= 2030)
            continue;
        numbers.insert(number);
    }
    return numbers;
}

bool preferredBefore(const Credit &a, const Credit &b)
{
    const bool libA = a.libraryAlbums > 0;
    const bool libB = b.libraryAlbums > 0;
    if (libA != libB)
        return libA;
    const bool performerA = !crewRoles().contains(a.role);
    const bool performerB = !crewRoles().contains(b.role);
    if (performerA != performerB)
        return performerA;
    const bool photoA = !a.photoFile.isEmpty();
    const bool photoB = !b.photoFile.isEmpty();
    if (photoA != photoB)
        return photoA;
    return a.name < b.name;
}

} // namespace quenlet::mb
