/*
 * Folds names for comparison: lower case, canonical decomposition, combining marks dropped, and a
 * few letters without a decomposition spelled out. Artist keys build on that fold by cutting at
 * the first semicolon, removing one leading article and turning each run of other characters into
 * one blank.
 */
#include "text/fold.h"

#include <QStringList>

namespace {

const QStringList &leadingArticles()
{
    static const QStringList articles = {
        QStringLiteral("the "), QStringLiteral("los "), QStringLiteral("las "), QStringLiteral("les "),
        QStringLiteral("die "), QStringLiteral("der "), QStringLiteral("das "), QStringLiteral("la "),
        QStringLiteral("le "),  QStringLiteral("el "),  QStringLiteral("a "),
    };
    return articles;
}

} // namespace

namespace quenlet::text {

QString fold(const QString &s)
{
    // Lower-casing before decomposition turns "É" into "e" plus a combining acute, which the range
    // test below drops.
    const QString decomposed = s.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size() + 4);
    for (const QChar ch : decomposed) {
        const char16_t c = ch.unicode();
        // This is the combining diacritical marks block; marks outside it are kept.
        if (c >= 0x0300 && c <= 0x036F)
            continue;
        switch (c) {
        case 0x00DF: out.append(QLatin1String("ss")); break;
        case 0x00E6: out.append(QLatin1String("ae")); break;
        case 0x0153: out.append(QLatin1String("oe")); break;
        case 0x00FE: out.append(QLatin1String("th")); break;
        case 0x00F0:
        case 0x0111: out.append(QLatin1Char('d')); break;
        case 0x00F8: out.append(QLatin1Char('o')); break;
        case 0x0127: out.append(QLatin1Char('h')); break;
        case 0x0131: out.append(QLatin1Char('i')); break;
        case 0x0142: out.append(QLatin1Char('l')); break;
        case 0x03C2: out.append(QChar(0x03C3)); break;
        default: out.append(ch); break;
        }
    }
    return out;
}

} // namespace quenlet::text

QString artistKey(const QString &credit)
{
    const qsizetype semicolon = credit.indexOf(QLatin1Char(';'));
    // A credit that starts with ";" is folded whole, since index 0 fails the test.
    QString folded = quenlet::text::fold(semicolon >= 1 ? credit.left(semicolon) : credit);
    // At most one article goes, tried in list order after folding: "The Beatles" keys as
    // "beatles".
    for (const QString &article : leadingArticles()) {
        if (folded.startsWith(article)) {
            folded.remove(0, article.size());
            break;
        }
    }
    QString key;
    key.reserve(folded.size());
    bool gap = false;
    for (const QChar ch : std::as_const(folded)) {
        if (!ch.isLetterOrNumber()) {
            // Leading and trailing non-letters never add a blank, and "AC/DC" gives "ac dc".
            gap = !key.isEmpty();
            continue;
        }
        if (gap) {
            key.append(QLatin1Char(' '));
            gap = false;
        }
        key.append(ch);
    }
    return key;
}
