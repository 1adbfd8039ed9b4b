/*
 * Cleans title and artist texts, and derives an ordered list of title/artist readings to search
 * with from a folder's path and tags. All regular expressions live in one Patterns object, built
 * on the first call to patterns(). titleReadings starts from the tags and adds readings from the
 * last folder name and, for disc folders or when nothing else is usable, from its parent. It
 * splits names like "Artist - Album" both ways and drops repeats by folded text.
 */
#include "albumdb/identify/titles.h"

#include "albumdb/foldsim.h"
#include "albumdb/mbtext.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

namespace quenlet::mb {

namespace {

using RE = QRegularExpression;

// Every pattern is made once per process and only read afterwards.
struct Patterns
{
    RE generic{QStringLiteral("^\\s*(cd|disc|disk|dvd)\\s*\\d+\\s*$|^\\s*\\d{1,2}\\s*$|^(mp3|flac|music|albums?)$"),
               RE::CaseInsensitiveOption};
    RE discPrefix{QStringLiteral("^\\s*(cd|disc|disk|dvd)\\s*\\d+\\s*[-\\x{2013}\\x{2014}.]?\\s*"),
                  RE::CaseInsensitiveOption};
    RE year{QStringLiteral("^(19|20)\\d\\d$")};
    RE splitter{QStringLiteral("\\s+[-\\x{2013}\\x{2014}]\\s+")};
    RE splitterUnderscore{QStringLiteral("\\s+[-\\x{2013}\\x{2014}]\\s+|_+")};
    RE leadingVarious{QStringLiteral("^\\s*(va|v\\.a\\.)\\s*[-\\x{2013}]\\s*"), RE::CaseInsensitiveOption};
    RE leadingYear{QStringLiteral("^\\s*(19|20)\\d\\d\\s*[-\\x{2013}\\x{2014}]\\s*")};
    RE trailingDash{QStringLiteral("\\s*[-\\x{2013}\\x{2014}]\\s*$")};
    RE edgeDashes{QStringLiteral("^[-\\x{2013}\\x{2014}\\x{00B7} ]+|[-\\x{2013}\\x{2014}\\x{00B7} ]+$")};
    RE editionSuffix{QString::fromUtf8(mbtext::editionSuffixPattern()), RE::CaseInsensitiveOption};
    RE placeholder{QString::fromUtf8(mbtext::variousArtistsPattern()), RE::CaseInsensitiveOption};
};

const Patterns &patterns()
{
    static const Patterns p;
    return p;
}

bool isGeneric(const QString &name)
{
    return patterns().generic.match(name).hasMatch();
}

} // namespace

QString cleanArtistText(const QString &text)
{
    QString s = text;
    s.replace(u'_', u' ');
    s.remove(patterns().leadingVarious);
    return s.simplified();
}

QString cleanTitleText(const QString &text)
{
    const Patterns &p = patterns();
    QString s = text;
    s.replace(u'_', u' ');
    s.remove(p.leadingYear);
    // Replacing one edition note can leave another at the end, so the replacement repeats until
    // the text stops changing.
    for (;;) {
        const QString before = s;
        s.replace(p.editionSuffix, QStringLiteral(" "));
        if (s == before)
            break;
    }
    // When no edition note matches, "1973 - Album_Name -" loses its underscore, then the leading
    // "1973 - ", then the trailing " -", leaving "Album Name".
    s.remove(p.trailingDash);
    s = s.simplified();
    s.remove(p.edgeDashes);
    return s;
}

bool isPlaceholderName(const QString &artist)
{
    const QString trimmed = artist.trimmed();
    // Blank or whitespace-only text counts as a placeholder.
    return trimmed.isEmpty() || patterns().placeholder.match(trimmed).hasMatch();
}

QList<TitleReading> titleReadings(const QString &folder, const QString &tagsTitle, const QString &tagsArtist)
{
    const Patterns &p = patterns();
    QList<TitleReading> raw{{tagsTitle, tagsArtist}};

    const QStringList parts = QDir::cleanPath(QDir::fromNativeSeparators(folder)).split(u'/', Qt::SkipEmptyParts);
    const QString leaf = parts.isEmpty() ? QString() : parts.last();
    const QString parent = parts.size() < 2 ? QString() : parts.at(parts.size() - 2);
    QString stem = leaf;
    // Cuts a disc prefix from the leaf: "CD 2 - Extras" leaves "Extras", while a leaf that is only
    // "CD 2" leaves an empty stem.
    stem.remove(p.discPrefix);

    QStringList names;
    if (!stem.isEmpty() && !isGeneric(stem))
        names.append(stem);
    // The parent is added when the leaf was a disc folder. It is also the only name when the stem
    // is empty or generic, as with ".../Artist - Album/CD 2".
    if (!parent.isEmpty() && !isGeneric(parent) && stem != leaf)
        names.append(parent);
    if (names.isEmpty() && !parent.isEmpty())
        names.append(parent);

    // When the tags name no real artist, the parent folder is tried as the artist for the leaf's
    // title.
    if (!parent.isEmpty() && !isGeneric(parent) && isPlaceholderName(tagsArtist)) {
        const QString t = cleanTitleText(stem.isEmpty() ? leaf : stem);
        if (t.size() > 2)
            raw.append({t, parent});
    }

    for (const QString &name : names) {
        const QString cleaned = cleanTitleText(name);
        if (cleaned.size() <= 3)
            continue;
        const RE &split = name.contains(u'_') ? p.splitterUnderscore : p.splitter;
        QStringList pieces;
        // Drops pieces that are bare years, so "Artist - 1999 - Album" gives "Artist" and "Album".
        // These are then read both as "Album" by "Artist" and as "Artist" by "Album".
        for (const QString &piece : name.split(split, Qt::SkipEmptyParts)) {
            const QString c = cleanTitleText(piece);
            if (!c.isEmpty() && !p.year.match(c).hasMatch())
                pieces.append(c);
        }
        if (pieces.size() >= 2) {
            raw.append({pieces.mid(1).join(QStringLiteral(" - ")), pieces.first()});
            raw.append({pieces.first(), pieces.at(1)});
        }
        raw.append({cleaned, tagsArtist});
        if (cleaned != tagsTitle)
            raw.append({cleaned, QString()});
    }

    QList<TitleReading> readings;
    QSet<QString> seen;
    for (const TitleReading &r : raw) {
        if (r.title.isEmpty())
            continue;
        // The 0x1F separator keeps different title/artist splits of the same letters apart as
        // keys.
        const QString key = foldName(r.title) + QChar(0x1F) + foldName(r.artist);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        readings.append(r);
        if (readings.size() == 7)
            break;
    }
    return readings;
}

} // namespace quenlet::mb
