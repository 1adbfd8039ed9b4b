/*
 * Loads a JSON genre map into regions with fine shelves, coarse shelves, skip words and
 * nationality words, and maps genre tags and free text onto shelf names. Text is reduced with
 * keyOf before each lookup, and the map's words are reduced the same way when loaded. Region
 * shelves answer first, under their own name only while their region is in the open set and as
 * "World" otherwise; coarse shelves answer after them. The open set is a shared pointer swapped
 * under a mutex, and RegionTally counts, per region, the albums whose genres name it.
 */
#include "text/genrecatalog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>

namespace {

// A word of the map as kept: its key, with a trailing "*" kept outside the key for stems.
QString wordKey(const QString &word, bool stemsAllowed)
{
    // keyOf would turn the "*" into a trailing blank and chop it, so the key is made from the rest
    // and the star is put back.
    if (stemsAllowed && word.endsWith(QLatin1Char('*')))
        return GenreCatalog::keyOf(word.chopped(1)) + QLatin1Char('*');
    return GenreCatalog::keyOf(word);
}

QStringList stringsOf(const QJsonValue &value)
{
    QStringList out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &v : array) {
        // Non-string members are skipped; a missing value or one that is not an array gives an
        // empty list.
        if (v.isString())
            out.append(v.toString());
    }
    return out;
}

bool isStem(const QString &word)
{
    return word.endsWith(QLatin1Char('*'));
}

// The titled form of a tag no shelf takes: every blank-separated piece lower-cased with its first
// character upper-cased.
QString titled(const QString &tag)
{
    const QString trimmed = tag.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // Empty parts are skipped, so every piece has a first character: "hard  ROCK " gives "Hard
    // Rock".
    QStringList pieces = trimmed.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &piece : pieces)
        piece[0] = piece.at(0).toUpper();
    return pieces.join(QLatin1Char(' '));
}

} // namespace

GenreCatalog::GenreCatalog(const QString &path)
    : m_openSet(std::make_shared<const QSet<QString>>())
{
    QFile file(path);
    // An unreadable file leaves no regions or shelves and an empty map version.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    // The version is the first 12 hex digits of the SHA-1 of the raw bytes, so any change to the
    // file, spacing included, changes it.
    m_mapVersion = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12));

    // Invalid JSON gives an empty object, so every section below is absent.
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();

    const QJsonValue minAlbums = top.value(QLatin1String("regionMinAlbums"));
    if (minAlbums.isDouble()) {
        const double d = minAlbums.toDouble();
        // Only a whole number is taken; 3.5 leaves the default.
        if (d == double(int(d)))
            m_regionMinAlbums = int(d);
    }

    for (const QString &word : stringsOf(top.value(QLatin1String("strictSkip"))))
        m_strictSkip.insert(keyOf(word));

    // QJsonObject keeps its members in ascending key order, which is the order the catalog keeps.
    const QJsonObject regions = top.value(QLatin1String("regions")).toObject();
    for (auto it = regions.begin(); it != regions.end(); ++it) {
        const QJsonObject r = it.value().toObject();
        Region region;
        region.code = it.key();
        region.name = r.value(QLatin1String("name")).toString();
        for (const QString &c : stringsOf(r.value(QLatin1String("countries"))))
            region.countries.insert(c.toUpper());
        for (const QString &l : stringsOf(r.value(QLatin1String("languages"))))
            region.languages.insert(l.toLower());
        const QJsonObject shelves = r.value(QLatin1String("shelves")).toObject();
        for (auto s = shelves.begin(); s != shelves.end(); ++s) {
            Shelf shelf;
            shelf.name = s.key();
            // Region words use keyOf directly, so a trailing "*" is just dropped and a region word
            // never acts as a stem.
            for (const QString &word : stringsOf(s.value()))
                shelf.words.append(keyOf(word));
            // The shelf's own name counts as one of its words.
            shelf.words.append(keyOf(shelf.name));
            region.shelves.append(shelf);
        }
        m_regions.append(region);
    }

    const QJsonArray coarse = top.value(QLatin1String("coarse")).toArray();
    for (const QJsonValue &entry : coarse) {
        const QJsonArray pair = entry.toArray();
        Shelf shelf;
        // Each coarse entry is a pair of name and words; a malformed entry gives an empty name and
        // no words.
        shelf.name = pair.at(0).toString();
        for (const QString &word : stringsOf(pair.at(1)))
            shelf.words.append(wordKey(word, true));
        m_coarse.append(shelf);
    }

    const QJsonObject nationality = top.value(QLatin1String("nationality")).toObject();
    for (auto it = nationality.begin(); it != nationality.end(); ++it) {
        for (const QString &word : stringsOf(it.value()))
            m_nationality.insert(wordKey(word, true), it.key());
    }
}

QString GenreCatalog::keyOf(const QString &text)
{
    const QString lowered = text.normalized(QString::NormalizationForm_D).toLower();
    QString out;
    out.reserve(lowered.size());
    bool blank = true; // no blank at the start
    for (const QChar c : lowered) {
        // Non-spacing marks left by the decomposition are dropped, and final sigma is read as
        // ordinary sigma.
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        QChar k = c == QChar(0x03C2) ? QChar(0x03C3) : c;
        // Each run of non-letters becomes one blank, with none at the start and a trailing one
        // chopped below, so "Hip-Hop!" gives "hip hop".
        if (k.isLetterOrNumber()) {
            out.append(k);
            blank = false;
        } else if (!blank) {
            out.append(QLatin1Char(' '));
            blank = true;
        }
    }
    if (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

QSet<QString> GenreCatalog::openSet() const
{
    std::lock_guard guard(m_openLock);
    return *m_openSet;
}

void GenreCatalog::setOpenSet(const QSet<QString> &regions)
{
    // The set is built before the lock is taken, so the lock covers only the pointer swap.
    auto fresh = std::make_shared<const QSet<QString>>(regions);
    std::lock_guard guard(m_openLock);
    m_openSet = std::move(fresh);
}

bool GenreCatalog::isOpen(const QString &code) const
{
    std::shared_ptr<const QSet<QString>> open;
    {
        std::lock_guard guard(m_openLock);
        // The copied pointer keeps the old set alive for this call, even if setOpenSet replaces it
        // meanwhile.
        open = m_openSet;
    }
    return open->contains(code);
}

QString GenreCatalog::shelfForGenre(const QString &tag) const
{
    const QString k = keyOf(tag);
    if (k.isEmpty())
        return QString();

    // Here the whole key must be a shelf word; the first region in code order and the first shelf
    // in map order win.
    for (const Region &region : m_regions) {
        for (const Shelf &shelf : region.shelves) {
            if (shelf.words.contains(k))
                return isOpen(region.code) ? shelf.name : QStringLiteral("World");
        }
    }
    // An exact word of a later coarse shelf beats a stem or a contained word of an earlier one.
    for (const Shelf &shelf : m_coarse) {
        for (const QString &word : shelf.words) {
            if (!isStem(word) && word == k)
                return shelf.name;
        }
    }
    // Padding with blanks turns whole-word tests into plain substring searches.
    const QString t = QLatin1Char(' ') + k + QLatin1Char(' ');
    for (const Shelf &shelf : m_coarse) {
        for (const QString &word : shelf.words) {
            if (isStem(word)) {
                // A stem matches the start of any word in the key: "jazz*" answers for "acid
                // jazzy" as well as for "jazz".
                if (t.contains(QLatin1Char(' ') + QStringView(word).chopped(1)))
                    return shelf.name;
            } else if (t.contains(QLatin1Char(' ') + word + QLatin1Char(' '))) {
                return shelf.name;
            }
        }
    }
    return QString();
}

QString GenreCatalog::shelfForTagText(const QString &tag) const
{
    const QString shelf = shelfForGenre(tag);
    // A tag that no shelf takes comes back titled, and empty only when it is blank.
    return shelf.isEmpty() ? titled(tag) : shelf;
}

QString GenreCatalog::knownShelfFor(const QString &text) const
{
    const QString k = keyOf(text);
    if (k.isEmpty())
        return QString();
    const QString t = QLatin1Char(' ') + k + QLatin1Char(' ');

    for (const Region &region : m_regions) {
        for (const Shelf &shelf : region.shelves) {
            for (const QString &word : shelf.words) {
                // Any region word of four or more characters found as a whole word inside the text
                // answers; shorter words are never looked for.
                if (word.size() >= 4 && t.contains(QLatin1Char(' ') + word + QLatin1Char(' ')))
                    return isOpen(region.code) ? shelf.name : QStringLiteral("World");
            }
        }
    }
    for (const Shelf &shelf : m_coarse) {
        for (const QString &word : shelf.words) {
            // Stems, words under three characters and strict-skip words are never looked for in
            // free text.
            if (isStem(word) || word.size() < 3 || m_strictSkip.contains(word))
                continue;
            // A nationality word says where music comes from; while its region is open the fine
            // shelves speak for it.
            const auto nat = m_nationality.constFind(word);
            if (nat != m_nationality.constEnd() && isOpen(nat.value()))
                continue;
            if (t.contains(QLatin1Char(' ') + word + QLatin1Char(' ')))
                return shelf.name;
        }
    }
    return QString();
}

QSet<QString> GenreCatalog::openRegions() const
{
    const QLocale system = QLocale::system();
    QStringList languages;
    // Underscores become dashes, so both spellings compare alike with the map's language codes.
    for (const QString &l : system.uiLanguages())
        languages.append(QString(l).replace(QLatin1Char('_'), QLatin1Char('-')));
    return openRegionsFor(QLocale::territoryToCode(system.territory()), languages);
}

QSet<QString> GenreCatalog::openRegionsFor(const QString &country, const QStringList &languages) const
{
    const QString c = country.toUpper();
    QStringList langs;
    for (const QString &l : languages)
        langs.append(l.toLower());

    QSet<QString> open;
    for (const Region &region : m_regions) {
        // A region opens on its country or on a matching language: a bare region language such as
        // "pt" also accepts "pt-br", but "pt-br" in the map does not accept "pt".
        bool isOpenHere = !c.isEmpty() && region.countries.contains(c);
        for (const QString &regionLang : region.languages) {
            if (isOpenHere)
                break;
            const bool bare = !regionLang.contains(QLatin1Char('-'));
            for (const QString &lang : std::as_const(langs)) {
                if (lang == regionLang || (bare && lang.startsWith(regionLang + QLatin1Char('-')))) {
                    isOpenHere = true;
                    break;
                }
            }
        }
        if (isOpenHere)
            open.insert(region.code);
    }
    return open;
}

QString GenreCatalog::regionOfWord(const QString &key) const
{
    if (key.isEmpty())
        return QString();
    // When several regions share a word, the first in map key order wins.
    for (const Region &region : m_regions) {
        for (const Shelf &shelf : region.shelves) {
            if (shelf.words.contains(key))
                return region.code;
        }
    }
    return QString();
}

QSet<QString> GenreCatalog::knownNames() const
{
    QSet<QString> names;
    for (const Region &region : m_regions) {
        for (const Shelf &shelf : region.shelves) {
            names.insert(keyOf(shelf.name));
            for (const QString &word : shelf.words)
                names.insert(word);
        }
    }
    for (const Shelf &shelf : m_coarse) {
        names.insert(keyOf(shelf.name));
        for (const QString &word : shelf.words)
            names.insert(isStem(word) ? word.chopped(1) : word);
    }
    return names;
}

GenreCatalog::RegionTally::RegionTally(const GenreCatalog &catalog)
    : m_catalog(catalog)
{
}

void GenreCatalog::RegionTally::add(const QStringList &genreTexts)
{
    // A set per call, so an album whose genres name one region several times counts once for it.
    QSet<QString> seen;
    for (const QString &text : genreTexts) {
        const QString region = m_catalog.regionOfWord(GenreCatalog::keyOf(text));
        if (!region.isEmpty())
            seen.insert(region);
    }
    for (const QString &region : std::as_const(seen))
        ++m_counts[region];
}

QSet<QString> GenreCatalog::RegionTally::regionsWithAtLeast(int n) const
{
    // A negative n means the catalog's own regionMinAlbums.
    const int least = n < 0 ? m_catalog.regionMinAlbums() : n;
    QSet<QString> out;
    for (auto it = m_counts.begin(); it != m_counts.end(); ++it) {
        if (it.value() >= least)
            out.insert(it.key());
    }
    return out;
}

namespace quenlet::genres {

GenreCatalog &catalog()
{
    // A function-local static, initialised once on first call even when threads call at the same
    // time, and shared by every caller.
    static GenreCatalog instance;
    return instance;
}

} // namespace quenlet::genres
