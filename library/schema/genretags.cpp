/*
 * Turns raw genre tag text into the genre word the library shelves by, and decides when a tag
 * value names no genre at all. Two lazily built tables back it: variant spellings mapped to a
 * genre word, kept again with their keys folded, and a folded list of placeholder words.
 * normaliseTag cuts the text at a separator, tries the spelling table, cleans prefixes, edge
 * punctuation and a trailing "music" word, and tries again before passing the result to the genre
 * catalog. isEmptyGenre checks the text's length against the catalog and then the placeholder
 * list.
 */
#include "library/schema/genretags.h"

#include "text/genrecatalog.h"
#include "library/library.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <utility>

namespace quenlet::genres {

namespace {

using Pair = std::pair<const char *, const char *>;

// Variant spellings and translations → the genre word they stand for.
const QHash<QString, QString> &spellings()
{
    // Built once, on the first call, as a function-local static. A key listed twice ("musica
    // classica", "electronica") leaves one entry, because insert replaces the value and both give
    // the same genre word.
    static const QHash<QString, QString> table = [] {
        static const Pair pairs[] = {
            {"metal", "Metal"}, {"heavy metal", "Metal"}, {"thrash metal", "Metal"}, {"death metal", "Metal"},
            {"black metal", "Metal"}, {"power metal", "Metal"}, {"speed metal", "Metal"}, {"doom metal", "Metal"},
            {"nu metal", "Metal"}, {"metalcore", "Metal"}, {"groove metal", "Metal"}, {"trash metal", "Metal"},
            {"метал", "Metal"}, {"heavy", "Metal"}, {"thrash", "Metal"}, {"symphonic thrash", "Metal"},
            {"progressive metal", "Metal"}, {"alternative metal", "Metal"}, {"μέταλ", "Metal"},

            {"hard rock", "Rock"}, {"classic rock", "Rock"}, {"rock & roll", "Rock"}, {"rock and roll", "Rock"},
            {"prog rock", "Rock"}, {"progressive rock", "Rock"}, {"psychedelic rock", "Rock"},
            {"album rock", "Rock"}, {"рок", "Rock"}, {"glam rock", "Rock"}, {"stoner rock", "Rock"},
            {"gothic rock", "Rock"}, {"country rock", "Rock"}, {"grunge", "Rock"}, {"ροκ", "Rock"},
            {"ร็อค", "Rock"}, {"ロック", "Rock"}, {"록", "Rock"}, {"摇滚", "Rock"},

            {"classique", "Classical"}, {"klassik", "Classical"}, {"classica", "Classical"},
            {"musique classique", "Classical"}, {"musica classica", "Classical"}, {"klasik", "Classical"},
            {"классика", "Classical"}, {"классическая", "Classical"}, {"symphonische musik", "Classical"},
            {"orchestral", "Classical"}, {"symphonies", "Classical"}, {"symphony", "Classical"},
            {"chamber music", "Classical"}, {"art song", "Classical"}, {"κλασική", "Classical"},
            {"κλασσική", "Classical"}, {"clasica", "Classical"}, {"clásica", "Classical"},
            {"clássica", "Classical"}, {"klassisch", "Classical"}, {"klassische", "Classical"},
            {"klasik muzik", "Classical"}, {"クラシック", "Classical"}, {"古典", "Classical"},
            {"musica classica", "Classical"},

            {"jazz musique", "Jazz"}, {"джаз", "Jazz"}, {"jazz contemporain", "Jazz"}, {"jazz vocal", "Jazz"},
            {"vocal jazz", "Jazz"}, {"vocal jazz blues", "Jazz"}, {"τζαζ", "Jazz"}, {"แจ๊ส", "Jazz"},
            {"ジャズ", "Jazz"}, {"재즈", "Jazz"}, {"爵士", "Jazz"},

            {"elektronik", "Electronic"}, {"électronique", "Electronic"}, {"electronica", "Electronic"},
            {"электроника", "Electronic"}, {"ηλεκτρονική", "Electronic"}, {"elektronische", "Electronic"},
            {"electronica", "Electronic"},

            {"hip hop", "Hip-Hop"}, {"hiphop", "Hip-Hop"}, {"hip-hop", "Hip-Hop"},
            {"rhythm and blues", "R&B"}, {"rhythm & blues", "R&B"}, {"r&b", "R&B"},

            {"ost", "Soundtrack"}, {"o.s.t.", "Soundtrack"}, {"o.s.t", "Soundtrack"},
            {"original soundtrack", "Soundtrack"}, {"bande originale", "Soundtrack"},
            {"colonna sonora", "Soundtrack"}, {"filmmusik", "Soundtrack"}, {"саундтрек", "Soundtrack"},
            {"banda sonora", "Soundtrack"}, {"trilha sonora", "Soundtrack"}, {"musique du film", "Soundtrack"},

            {"поп", "Pop"}, {"variété internationale", "Pop"}, {"variété", "Pop"}, {"ποπ", "Pop"},
            {"ป๊อป", "Pop"}, {"popular", "Pop"}, {"ポップ", "Pop"},

            {"έντεχνο", "Entehno"},
            {"ellinika", "Greek"}, {"ελληνικά", "Greek"}, {"greek instrumental", "Greek"}, {"rizitika", "Greek"},
            {"synth pop", "Synth-Pop"}, {"synthpop", "Synth-Pop"}, {"synth-pop", "Synth-Pop"},
            {"psy-trance", "Psytrance"}, {"psy trance", "Psytrance"},
            {"trip hop", "Trip-Hop"}, {"trip-hop", "Trip-Hop"},
            {"world music", "World"}, {"ethnic", "World"}, {"world fusion", "World"}, {"raga", "World"},
            {"dhrupad", "World"}, {"morna", "World"},
            {"alternative & indie", "Alternative"}, {"alternative rock", "Alternative"}, {"indie", "Alternative"},
            {"neo soul", "Soul"}, {"neo-soul", "Soul"},
            {"μπλουζ", "Blues"}, {"บลูส์", "Blues"}, {"блюз", "Blues"},
            {"народная", "Folk"}, {"volksmusik", "Folk"},
        };
        QHash<QString, QString> t;
        for (const Pair &p : pairs)
            t.insert(QString::fromUtf8(p.first), QString::fromUtf8(p.second));
        return t;
    }();
    return table;
}

// The keys folded once, beside their genre words, so a lookup folds only the text it is given.
const QList<std::pair<QString, QString>> &foldedSpellings()
{
    // Filled from spellings() on first use, in the hash's iteration order, so every lookup
    // compares against keys that are already folded.
    static const QList<std::pair<QString, QString>> folded = [] {
        QList<std::pair<QString, QString>> out;
        const QHash<QString, QString> &table = spellings();
        for (auto it = table.begin(); it != table.end(); ++it)
            out.append({Library::fold(it.key()), it.value()});
        return out;
    }();
    return folded;
}

// Placeholder words, folded once. They are matched against the whole folded value, so "other"
// counts as empty but "other rock" does not.
const QStringList &emptyWords()
{
    static const QStringList words = [] {
        static const char *const raw[] = {
            "other", "others", "misc", "miscellaneous", "genre", "unclassifiable", "unclassified", "none",
            "na", "no genre", "undefined", "default", "unknown", "unknown genre", "user defined",
            "userdefined", "user-defined", "n/a", "not set", "untitled", "blank", "genre name", "αγνωστο",
            "αγνωστο ειδος", "неизвестно", "прочее", "otros", "otro", "autre", "autres", "sonstige",
            "altro", "outros", "diversen", "diverse", "bilinmeyen", "その他",
        };
        QStringList out;
        for (const char *w : raw)
            out.append(Library::fold(QString::fromUtf8(w)));
        return out;
    }();
    return words;
}

} // namespace

// Folds the input and scans the folded keys one by one. Only a whole-key match counts: "hard rock"
// gives "Rock", but "hard rock live" gives nothing. Blank input, or input that folds to nothing,
// gives an empty string.
QString canonicalSpelling(const QString &text)
{
    const QString f = Library::fold(text);
    if (f.isEmpty())
        return QString();
    for (const auto &[key, value] : foldedSpellings()) {
        if (key == f)
            return value;
    }
    return QString();
}

QString normaliseTag(const QString &raw)
{
    // The first '/', ',' or ';' ends the genre part of a multi-genre tag.
    static const QRegularExpression separator(QStringLiteral("[/,;]"));
    static const QRegularExpression generalPrefix(QStringLiteral("^(general|generic)\\s+"),
                                                  QRegularExpression::CaseInsensitiveOption);
    // Strips leading characters that are not letters or digits, and trailing ones except ')' and
    // ']': "--Jazz!!" becomes "Jazz", while "Rock (Live)" keeps its closing bracket.
    static const QRegularExpression edges(QStringLiteral("^[^\\p{L}\\p{N}]+|[^\\p{L}\\p{N})\\]]+$"));
    // A trailing language word for "music", matched only after whitespace, so a bare "musik" is
    // left alone.
    static const QRegularExpression musicEnding(QStringLiteral("\\s+(music|musik|musique|musica|müzik)$"),
                                                QRegularExpression::CaseInsensitiveOption);
    const GenreCatalog &cat = catalog();

    QString t = raw.trimmed();
    if (t.isEmpty())
        return QString();

    // The text is cut only when the separator comes after the first character. "Heavy Metal/Rock"
    // keeps "Heavy Metal", while "/Rock" is left whole for the edge cleanup to strip.
    const QRegularExpressionMatch cut = separator.match(t);
    if (cut.hasMatch() && cut.capturedStart() > 0)
        t = t.left(cut.capturedStart()).trimmed();

    // The table is tried before any cleanup, so keys that carry punctuation, such as "o.s.t." or
    // "r&b", match exactly as written.
    QString c = canonicalSpelling(t);
    if (!c.isEmpty())
        return cat.shelfForTagText(c);

    // "General Rock" and "generic rock" both become "Rock"; the prefix is matched without regard
    // to case.
    const QRegularExpressionMatch prefix = generalPrefix.match(t);
    if (prefix.hasMatch())
        t.remove(prefix.capturedStart(), prefix.capturedLength());
    t.remove(edges);
    // Collapses any inner runs of whitespace left after the removals. Text that was all
    // punctuation ends up empty here and gives no genre.
    t = t.simplified();
    if (t.isEmpty())
        return QString();

    // v is the cleaned text without its music ending: "klassik musik" becomes "klassik", which is
    // a table key. t stays as it was for the fallback.
    QString v = t;
    const QRegularExpressionMatch ending = musicEnding.match(v);
    if (ending.hasMatch())
        v.remove(ending.capturedStart(), ending.capturedLength());
    v = v.simplified();

    // The second lookup happens only when the ending was actually cut and something is left.
    if (v != t && !v.isEmpty()) {
        c = canonicalSpelling(v);
        if (!c.isEmpty())
            return cat.shelfForTagText(c);
    }
    // The cleaned text is looked up once more, so "General Hip Hop" resolves through "Hip Hop" to
    // "Hip-Hop". When nothing matches, the cleaned text itself goes to the catalog for its display
    // spelling.
    c = canonicalSpelling(t);
    return cat.shelfForTagText(c.isEmpty() ? t : c);
}

bool isEmptyGenre(const QString &value)
{
    // The value is trimmed before folding, so blank or whitespace-only input is empty at once.
    const QString f = Library::fold(value.trimmed());
    if (f.isEmpty())
        return true;

    int letters = 0;
    bool wide = false;
    // Counts the letters and digits in the folded text. Any character at U+2E80 or above marks the
    // text as wide, which exempts it from the short-text test.
    for (const QChar c : f) {
        if (c.isLetterOrNumber())
            ++letters;
        if (c.unicode() >= 0x2E80)
            wide = true;
    }
    // A short value is a genre only when the catalog gives it a shelf ("R&B"); "Oi" always is.
    if (letters < 3 && !wide && f != QLatin1String("oi")) {
        // The catalog is asked with the original value, not the folded one. "R&B" has two letters
        // but a shelf, so it goes on to the list check; "XY" has no shelf and counts as empty.
        if (catalog().shelfForGenre(value).isEmpty())
            return true;
    }
    // A longer value, or a short one the catalog knows, is empty only when its whole folded text
    // is one of the placeholder words.
    return emptyWords().contains(f);
}

} // namespace quenlet::genres
