/*
 * Supplies small shared texts: a fixed list of audio file suffixes built on first use, the label
 * for a record without a genre, a strict letters-and-digits search key, and diagnostic names for
 * share states.
 */
#include "text/libtext.h"

#include <QList>

namespace quenlet {

const QStringList &audioSuffixes()
{
    // A function-local static, so the list is built once, on the first call, even when several
    // threads make that call at the same time.
    static const QStringList suffixes = {
        QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("dsf"),  QStringLiteral("dff"),
        QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("ape"),  QStringLiteral("wv"),
        QStringLiteral("m4a"),  QStringLiteral("alac"), QStringLiteral("mp3"), QStringLiteral("ogg"),
        QStringLiteral("oga"),  QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("aac"),
    };
    return suffixes;
}

} // namespace quenlet

QString unspecifiedText()
{
    return QStringLiteral("Unspecified");
}

QString searchFold(const QString &text)
{
    // Lower-casing comes before the walk over code points, so every kept letter is already lower
    // case; for example "Rock & Roll 2" folds to "rockroll2".
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    const QList<uint> codePoints = lower.toUcs4();
    for (uint u : codePoints) {
        char32_t c = char32_t(u);
        if (c == U'\u03C2')
            c = U'\u03C3';
        if (!QChar::isLetterOrNumber(c))
            continue;
        // A code point outside the BMP is written back as its surrogate pair, so such letters
        // survive whole rather than being dropped.
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(c));
        }
    }
    return out;
}

QString shareStateName(int state)
{
    switch (state) {
    case 0: return QStringLiteral("Unknown");
    case 1: return QStringLiteral("Open");
    case 2: return QStringLiteral("InShare");
    case 3: return QStringLiteral("InShareFlag");
    case 4: return QStringLiteral("Never");
    default: return QStringLiteral("?");
    }
}
