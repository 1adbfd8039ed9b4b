#include "library/namefold.h"

#include "library/library.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>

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

const QRegularExpression &leadArtistPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\s+(feat\\.?|ft\\.?|featuring|with|vs\\.?|x|and|pres\\.?|presents)\\s+|\\s*[;,&/]\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

QString Library::fold(const QString &s)
{
    const QString decomposed = s.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size() + 4);
    for (const QChar ch : decomposed) {
        const char16_t c = ch.unicode();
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

QString artistKey(const QString &credit)
{
    const qsizetype semicolon = credit.indexOf(QLatin1Char(';'));
    QString folded = Library::fold(semicolon >= 1 ? credit.left(semicolon) : credit);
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
        const QString lead = (m.hasMatch() ? name.left(m.capturedStart()) : name).trimmed();
        ++leads[lead];
    }
    if (leads.size() < 5)
        return false;
    const int most = *std::max_element(leads.cbegin(), leads.cend());
    return 4 * qsizetype(most) <= trackArtists.size();
}

} // namespace quenlet::names
