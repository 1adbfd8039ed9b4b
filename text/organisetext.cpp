/*
 * Formats durations and step timings for the organise log, and answers small questions about
 * texts: whether a line carries a progress count, whether a title names a medium, and which script
 * its first letter uses.
 */
#include "text/organisetext.h"

#include <QDebug>
#include <QRegularExpression>

namespace quenlet {

QString elapsedText(qint64 ms)
{
    // Units are truncated, not rounded: 59999 ms gives "59 s", 61500 ms gives "1 min 1 s" and
    // 120000 ms gives "2 min".
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    if (ms < 60000)
        return QStringLiteral("%1 s").arg(ms / 1000);
    const qint64 minutes = ms / 60000;
    const qint64 seconds = (ms % 60000) / 1000;
    if (seconds != 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds);
    return QStringLiteral("%1 min").arg(minutes);
}

void logStepTime(const QString &label, qint64 ms)
{
    qInfo().noquote() << QStringLiteral("[organise] step %1: %2 ms").arg(label).arg(ms);
}

bool hasPositionPrefix(const QString &text)
{
    static const QRegularExpression prefix(QStringLiteral("^\\d+ of \\d+ "));
    return prefix.match(text).hasMatch();
}

bool titleMentionsMedium(const QString &title, const QString &word)
{
    if (word.isEmpty())
        return false;
    if (word != QLatin1String("CD"))
        return title.contains(word, Qt::CaseInsensitive);
    // "CD" must be the whole trimmed title or come after whitespace or a hyphen at its end, so
    // "Hits-CD" matches and "ABCD" does not.
    static const QRegularExpression cdAtEnd(QStringLiteral("(^|[\\s-])CD$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return cdAtEnd.match(title.trimmed()).hasMatch();
}

QChar::Script firstLetterScript(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        // A well-formed surrogate pair is read as one code point, so a letter outside the BMP
        // reports its own script; a lone surrogate is no letter and is skipped.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (QChar::isLetter(c))
            return QChar::script(c);
    }
    return QChar::Script_Unknown;
}

} // namespace quenlet
