/*
 * Turns arbitrary UTF-8 into comparable keys. Bytes are checked and repaired by wellFormedAt and
 * decodeUtf8, lower-cased and decomposed through utf8proc in baseFold, and then reduced to runs of
 * letters and digits. Words, script numbers and script flags are read from that fold or from the
 * raw bytes. skeleton chooses transliteration tables by the first code point of a known script and
 * runs skeletonPass. searchKeys expands a Latin text into several readings through those same
 * passes. The only shared state is the stop-word set and the tables, which are built on first use
 * and only read afterwards.
 */
#include "albumdb/mbtext.h"

#include <utf8proc.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace mbtext {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Continuation bytes have the form 10xxxxxx; the mask keeps the top two bits. Example: 0xA9 & 0xC0
// = 0x80.
bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the well-formed sequence that starts at i, and its code point; 0 when none starts there.
int wellFormedAt(std::string_view text, size_t i, char32_t &cp)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    const size_t left = text.size() - i;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // Lead bytes 0xC0 and 0xC1 fall outside this range, because any code point they could start
    // fits in one byte (an overlong form). Every other byte from 0x80 up to 0xC1 also ends at the
    // final return 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !isContinuation(byte(i + 1)))
            return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3)
            return 0;
        const unsigned char b1 = byte(i + 1);
        // A second byte of at least 0xA0 after 0xE0 rejects overlong three-byte forms. The 0x9F
        // limit after 0xED rejects ED A0 80, which would be U+D800. Worked example: E2 82 AC gives
        // (2<<12)|(2<<6)|0x2C = U+20AC.
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF; // no surrogates
        if (b1 < lo || b1 > hi || !isContinuation(byte(i + 2)))
            return 0;
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4)
            return 0;
        const unsigned char b1 = byte(i + 1);
        // A second byte of at least 0x90 after 0xF0 rejects overlong four-byte forms. Lead bytes
        // 0xF5 and above reach the final return 0.
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        if (b1 < lo || b1 > hi || !isContinuation(byte(i + 2)) || !isContinuation(byte(i + 3)))
            return 0;
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) | (char32_t(byte(i + 2) & 0x3F) << 6)
             | (byte(i + 3) & 0x3F);
        return 4;
    }
    return 0;
}

// Stops at the first byte where no sequence starts; baseFold uses this to skip the repair pass
// when the input is already valid.
bool isWellFormed(std::string_view text)
{
    char32_t cp = 0;
    for (size_t i = 0; i < text.size();) {
        const int n = wellFormedAt(text, i, cp);
        if (n == 0)
            return false;
        i += size_t(n);
    }
    return true;
}

// Case mapping callback for utf8proc_decompose_custom, applied to each code point; the data
// pointer is not used.
utf8proc_int32_t lowerOf(utf8proc_int32_t codePoint, void *)
{
    return utf8proc_tolower(codePoint);
}

// Letters, decimal digits, letter numbers and other numbers count; marks, punctuation, symbols and
// spaces all act as separators.
bool isLetterOrDigit(char32_t cp)
{
    switch (utf8proc_category(utf8proc_int32_t(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

// Only these blocks count. Greek includes Greek Extended; supplement blocks such as U+0500 give 0.
int scriptOf(char32_t cp)
{
    if ((cp >= 0x0370 && cp <= 0x03FF) || (cp >= 0x1F00 && cp <= 0x1FFF))
        return kGreek;
    if (cp >= 0x0400 && cp <= 0x04FF)
        return kCyrillic;
    if (cp >= 0x0590 && cp <= 0x05FF)
        return kHebrew;
    if (cp >= 0x0600 && cp <= 0x06FF)
        return kArabic;
    return 0;
}

// The fold up to the letters-and-digits pass, as code points.
std::u32string foldedCodePoints(std::string_view text)
{
    const std::u32string base = baseFold(text);
    std::u32string spelled;
    spelled.reserve(base.size());
    for (char32_t cp : base) {
        if (cp == U'&')
            spelled += U" and ";
        else
            spelled += cp;
    }
    return lettersAndDigits(spelled);
}

struct Digraph
{
    std::u32string key;
    std::u32string value;
};
using Digraphs = std::vector<Digraph>;
using Letters = std::unordered_map<char32_t, std::u32string>;

// The digraph rows are applied in vector order, each over the whole text, so one row's output can
// match a later row's key. The translit list puts "shch" before "sch" and "sh" so that the longer
// sequence is taken whole.
struct SkeletonTables
{
    Digraphs greekDigraphs;
    Letters greekLetters;
    Digraphs cyrillicDigraphs;
    Letters cyrillicLetters;
    Digraphs latinDigraphs;
    Letters latinLetters;
    Digraphs latinDigraphsWithoutAi;
    // Latin transliterations of Cyrillic, for the search keys of a Latin-script name.
    Digraphs translitDigraphs;
    Letters translitLetters;
};

const SkeletonTables &skeletonTables()
{
    static const SkeletonTables tables = [] {
        SkeletonTables t;
        t.greekDigraphs = {{U"ου", U"u"}, {U"αυ", U"av"}, {U"ευ", U"ev"}, {U"ηυ", U"iv"}, {U"αι", U"e"},
                           {U"ει", U"i"}, {U"οι", U"i"},  {U"υι", U"i"},  {U"μπ", U"v"},  {U"γκ", U"g"},
                           {U"γγ", U"g"}, {U"τσ", U"ts"}, {U"τζ", U"tz"}};
        t.greekLetters = {{U'α', U"a"}, {U'β', U"v"}, {U'γ', U"g"}, {U'δ', U"d"}, {U'ε', U"e"},  {U'ζ', U"z"},
                          {U'η', U"i"}, {U'θ', U"t"}, {U'ι', U"i"}, {U'κ', U"k"}, {U'λ', U"l"},  {U'μ', U"m"},
                          {U'ν', U"n"}, {U'ξ', U"x"}, {U'ο', U"o"}, {U'π', U"p"}, {U'ρ', U"r"},  {U'σ', U"s"},
                          {U'τ', U"t"}, {U'υ', U"i"}, {U'φ', U"f"}, {U'χ', U"x"}, {U'ψ', U"ps"}, {U'ω', U"o"}};
        t.cyrillicDigraphs = {{U"ье", U"e"}, {U"ъе", U"e"}};
        t.cyrillicLetters = {{U'а', U"a"}, {U'б', U"b"}, {U'в', U"v"}, {U'г', U"g"}, {U'д', U"d"}, {U'е', U"e"},
                             {U'ж', U"j"}, {U'з', U"z"}, {U'и', U"i"}, {U'к', U"k"}, {U'л', U"l"}, {U'м', U"m"},
                             {U'н', U"n"}, {U'о', U"o"}, {U'п', U"p"}, {U'р', U"r"}, {U'с', U"s"}, {U'т', U"t"},
                             {U'у', U"u"}, {U'ф', U"f"}, {U'х', U"h"}, {U'ц', U"c"}, {U'ч', U"c"}, {U'ш', U"s"},
                             {U'щ', U"s"}, {U'ъ', U""},  {U'ы', U"i"}, {U'ь', U""},  {U'э', U"e"}, {U'ю', U"u"},
                             {U'я', U"a"}, {U'і', U"i"}, {U'є', U"e"}, {U'ґ', U"g"}, {U'ђ', U"d"}, {U'ј', U"i"},
                             {U'љ', U"l"}, {U'њ', U"n"}, {U'ћ', U"c"}, {U'џ', U"j"}};
        t.latinDigraphs = {{U"oy", U"u"},  {U"ou", U"u"}, {U"ay", U"av"}, {U"au", U"av"}, {U"ey", U"ev"},
                           {U"eu", U"ev"}, {U"ai", U"e"}, {U"ei", U"i"},  {U"oi", U"i"},  {U"yi", U"i"},
                           {U"th", U"t"},  {U"ch", U"x"}, {U"kh", U"x"},  {U"ks", U"x"},  {U"gk", U"g"},
                           {U"gg", U"g"},  {U"mp", U"v"}};
        t.latinLetters = {{U'y', U"i"}, {U'w', U"o"}, {U'8', U"t"}, {U'9', U"t"}, {U'3', U"x"},
                          {U'4', U"ps"}, {U'b', U"v"}, {U'c', U"k"}, {U'q', U"k"}, {U'j', U"i"}};
        // Copies every row except "ai", keeping the order, for the second Greek reading in
        // searchKeys.
        for (const Digraph &row : t.latinDigraphs) {
            if (row.key != U"ai")
                t.latinDigraphsWithoutAi.push_back(row);
        }
        t.translitDigraphs = {{U"shch", U"s"}, {U"sch", U"s"}, {U"tch", U"c"}, {U"zh", U"j"}, {U"kh", U"h"},
                              {U"sh", U"s"},   {U"ts", U"c"},  {U"ya", U"a"},  {U"ja", U"a"}, {U"yu", U"u"},
                              {U"ju", U"u"},   {U"yo", U"e"},  {U"jo", U"e"},  {U"ye", U"e"}, {U"je", U"e"},
                              {U"yi", U"i"}};
        t.translitLetters = {{U'y', U"i"}, {U'x', U"h"}, {U'q', U"k"}, {U'w', U"v"}};
        return t;
    }();
    return tables;
}

// One digraph row: every occurrence of its key, scanned from the start without overlap; the value
// just put in is not looked at again by this row.
std::u32string replaceAll(const std::u32string &text, const Digraph &row)
{
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, row.key.size(), row.key) == 0) {
            out += row.value;
            i += row.key.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Runs in four steps: digraph rows in order, then a per-code-point letter map (a letter may map to
// nothing, as with ъ and ь), then letters and digits only, then removal of adjacent repeats.
// Example: "matthew" becomes "mattew" by "th", then "matteo" by w→o, then "mateo" by the collapse.
std::u32string skeletonPass(std::u32string text, const Digraphs &digraphs, const Letters &letters)
{
    for (const Digraph &row : digraphs)
        text = replaceAll(text, row);
    std::u32string mapped;
    mapped.reserve(text.size());
    for (char32_t cp : text) {
        const auto hit = letters.find(cp);
        if (hit != letters.end())
            mapped += hit->second;
        else
            mapped += cp;
    }
    const std::u32string kept = lettersAndDigits(mapped);
    std::u32string collapsed;
    collapsed.reserve(kept.size());
    for (char32_t cp : kept) {
        if (collapsed.empty() || collapsed.back() != cp)
            collapsed += cp;
    }
    return collapsed;
}

} // namespace

const char *revision()
{
    return "e966d1190dd7";
}

const char *unicodeVersion()
{
    return utf8proc_unicode_version();
}

// Advances one byte past each bad byte, so each bad byte yields one U+FFFD. Example: a trailing E2
// 82 gives two replacement characters, since E2 lacks its third byte and 0x82 starts nothing.
std::u32string decodeUtf8(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    char32_t cp = 0;
    for (size_t i = 0; i < text.size();) {
        const int n = wellFormedAt(text, i, cp);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out += cp;
            i += size_t(n);
        }
    }
    return out;
}

// The reserve counts one byte per code point; longer encodings grow the string as needed.
std::string encodeUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp <= 0x10FFFF) {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u32string baseFold(std::string_view text)
{
    if (text.empty())
        return {};
    std::string repaired;
    std::string_view input = text;
    // utf8proc expects valid UTF-8, so invalid input is first rewritten with U+FFFD in place of
    // each bad byte.
    if (!isWellFormed(text)) {
        repaired = encodeUtf8(decodeUtf8(text));
        input = repaired;
    }
    const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(input.data());
    const auto length = utf8proc_ssize_t(input.size());
    const auto options = utf8proc_option_t(UTF8PROC_DECOMPOSE);

    // One slot per input byte is nearly always enough; the rare longer decomposition runs again.
    std::vector<utf8proc_int32_t> buffer(input.size());
    utf8proc_ssize_t n = utf8proc_decompose_custom(bytes, length, buffer.data(), utf8proc_ssize_t(buffer.size()),
                                                   options, lowerOf, nullptr);
    if (n > utf8proc_ssize_t(buffer.size())) {
        buffer.resize(size_t(n));
        n = utf8proc_decompose_custom(bytes, length, buffer.data(), utf8proc_ssize_t(buffer.size()), options,
                                      lowerOf, nullptr);
    }
    // A negative n is a utf8proc error code; either that or a second count still above the buffer
    // gives an empty fold.
    if (n < 0 || n > utf8proc_ssize_t(buffer.size()))
        return {};

    std::u32string out;
    out.reserve(size_t(n));
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
        const utf8proc_int32_t cp = buffer[size_t(i)];
        // Example: É lowers to é, decomposes to e plus U+0301, and the Mn mark is dropped, leaving
        // "e". U+03C2 (final sigma) becomes U+03C3.
        if (utf8proc_category(cp) == UTF8PROC_CATEGORY_MN)
            continue;
        out += cp == 0x03C2 ? char32_t(0x03C3) : char32_t(cp);
    }
    return out;
}

// A separator is written only once another letter or digit follows, so leading and trailing
// separators vanish and runs collapse. Example: " a--b " gives "a b".
std::u32string lettersAndDigits(std::u32string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    bool pending = false;
    for (char32_t cp : text) {
        if (isLetterOrDigit(cp)) {
            if (pending)
                out += U' ';
            out += cp;
            pending = false;
        } else if (!out.empty()) {
            pending = true;
        }
    }
    return out;
}

std::string foldUtf8(std::string_view text)
{
    return encodeUtf8(foldedCodePoints(text));
}

// Example: "The Wall (Part 2)" folds to "the wall part 2". "the" and "part" are stop words and "2"
// is too short, leaving ["wall"]. Word length counts code points, not bytes, and only Nd digits
// exclude a word.
std::vector<std::string> wordsOf(std::string_view text)
{
    static const std::unordered_set<std::string> stopWords = [] {
        std::unordered_set<std::string> words;
        for (const char *w : {"the", "and", "les", "des", "los", "der", "die", "das", "und", "και", "του", "της", "των",
                              "στο", "στη", "για", "part", "disc", "track", "feat", "live", "version", "remix", "intro",
                              "outro", "untitled", "bonus", "mix", "edit"})
            words.insert(w);
        return words;
    }();

    const std::u32string folded = foldedCodePoints(text);
    std::vector<std::string> words;
    size_t start = 0;
    // The <= bound lets the last word, which has no trailing space, be read. An empty fold yields
    // one empty word, which the length test drops.
    while (start <= folded.size()) {
        size_t end = folded.find(U' ', start);
        if (end == std::u32string::npos)
            end = folded.size();
        const std::u32string_view word(folded.data() + start, end - start);
        const bool hasDigit = std::any_of(word.begin(), word.end(), [](char32_t cp) {
            return utf8proc_category(utf8proc_int32_t(cp)) == UTF8PROC_CATEGORY_ND;
        });
        if (word.size() >= 3 && !hasDigit) {
            std::string bytes = encodeUtf8(word);
            if (!stopWords.contains(bytes))
                words.push_back(std::move(bytes));
        }
        start = end + 1;
    }
    // std::string compares its bytes as unsigned values, shorter common prefix first.
    std::sort(words.begin(), words.end());
    // unique removes only adjacent duplicates, so it must follow the sort.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// Works on the base fold, so case and decomposition do not matter; the scan returns at the first
// code point of a known script.
int scriptOfFolded(std::string_view text)
{
    for (char32_t cp : baseFold(text)) {
        if (const int script = scriptOf(cp))
            return script;
    }
    return 0;
}

// Decodes the raw bytes without the range checks of wellFormedAt. Any byte that does not start a
// complete sequence is skipped by one byte. Example: "Αλ" sets bit 1 << kGreek, giving 2.
int scriptFlags(std::string_view text)
{
    int flags = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        }
        bool whole = length > 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) {
            if (!isContinuation(byte(i + k)))
                whole = false;
            else
                cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        if (!whole) {
            ++i;
            continue;
        }
        if (const int script = scriptOf(cp))
            flags |= 1 << script;
        i += length;
    }
    return flags;
}

const std::vector<int> &defaultScripts()
{
    static const std::vector<int> scripts{kGreek, kCyrillic};
    return scripts;
}

const char *variousArtistsPattern()
{
    return R"(^(va|v\.?a\.?|various(\s+artists)?|unknown|unbekannt|verschiedene|artist|album|untitled|no\s*artist|soundtrack|ost|o\.?s\.?t\.?|original\s+soundtrack|various\s+composers|compilation|mixed|(www\.|http).*|.*\.(com|gr|net|org)|cd\s*\d+|disc\s*\d+|track\s*\d+|\d+)$)";
}

const char *editionSuffixPattern()
{
    return R"(\s*(\[[^\]]*\]|\([^)]*(?:remaster|deluxe|expanded|edition|bonus|reissue|promo|anniversary|digipak|limited)[^)]*\)|\((?:cd|disc|disk)\s*\d+[^)]*\)|\((?:19|20)\d\d[^)]*\)|\b(?:cd|disc|disk)\s*\d+\b|\b\d+\s*cds?\b|\b(?:remaster(?:ed)?|deluxe|expanded|bonus|promo|advance|retail|reissue)\b|\b(?:flac|mp3|ape|wv|24\s*bit|\d+khz|vinyl|web|sacd|dsd)\b|\bo\.?s\.?t\.?(?=\s|$)))";
}

// Only the first code point of a known script decides the tables. Hebrew and Arabic text, like
// text with no known script, uses the Latin tables.
std::string skeleton(std::string_view text)
{
    const std::u32string base = baseFold(text);
    int script = 0;
    for (char32_t cp : base) {
        if ((script = scriptOf(cp)) != 0)
            break;
    }
    const SkeletonTables &t = skeletonTables();
    switch (script) {
    case kGreek:
        return encodeUtf8(skeletonPass(base, t.greekDigraphs, t.greekLetters));
    case kCyrillic:
        return encodeUtf8(skeletonPass(base, t.cyrillicDigraphs, t.cyrillicLetters));
    default:
        return encodeUtf8(skeletonPass(base, t.latinDigraphs, t.latinLetters));
    }
}

namespace {

// Every occurrence of key in the bytes, left to right without overlap, becomes value.
std::string replaceBytes(const std::string &text, std::string_view key, std::string_view value)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, key.size(), key) == 0) {
            out += value;
            i += key.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Bytes at 0x80 and above are not word bytes, so an "h" next to a non-ASCII letter counts as
// standing alone.
bool isAsciiWordByte(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// Empty keys are dropped and a repeated key is kept once, in order of first appearance.
void addKey(std::vector<std::string> &keys, std::string key)
{
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(std::move(key));
}

} // namespace

bool nonLatinSkeleton(std::string_view artist, std::string_view title, std::string *out)
{
    // The title is consulted only when the artist has no known script. A Hebrew or Arabic artist
    // therefore returns false even when the title is Greek.
    int script = scriptOfFolded(artist);
    if (script == 0)
        script = scriptOfFolded(title);
    const std::vector<int> &expected = defaultScripts();
    if (std::find(expected.begin(), expected.end(), script) == expected.end())
        return false;
    if (out) {
        std::string both;
        both.reserve(artist.size() + title.size() + 1);
        both.append(artist);
        both += ' ';
        both.append(title);
        *out = skeleton(both);
    }
    return true;
}

std::vector<std::string> searchKeys(std::string_view text, int scriptFlagsWanted)
{
    const std::string folded = encodeUtf8(baseFold(text));
    // Any code point of the four known scripts gives the single skeleton key, and
    // scriptFlagsWanted is then not consulted.
    if (scriptOfFolded(folded) != 0)
        return {skeleton(folded)};
    const SkeletonTables &t = skeletonTables();
    std::vector<std::string> keys;

    if (scriptFlagsWanted & (1 << kGreek)) {
        // An "h" standing alone is the Greek article "η".
        std::string lone = folded;
        for (size_t i = 0; i < lone.size(); ++i) {
            if (lone[i] != 'h')
                continue;
            // The neighbours are read from folded, not lone, so an earlier replacement does not
            // change how the next "h" is judged. Example: "h kardia" becomes "i kardia".
            const bool before = i > 0 && isAsciiWordByte(static_cast<unsigned char>(folded[i - 1]));
            const bool after = i + 1 < folded.size() && isAsciiWordByte(static_cast<unsigned char>(folded[i + 1]));
            if (!before && !after)
                lone[i] = 'i';
        }
        // Two h readings, two u readings and two digraph sets give eight candidates; the Cyrillic
        // branch adds four, which is where the limit of twelve comes from.
        for (const char *hReading : {"i", "x"}) {
            for (const char *uReading : {"u", "i"}) {
                for (const Digraphs *digraphs : {&t.latinDigraphs, &t.latinDigraphsWithoutAi}) {
                    const std::string read = replaceBytes(replaceBytes(lone, "h", hReading), "u", uReading);
                    addKey(keys, encodeUtf8(skeletonPass(decodeUtf8(read), *digraphs, t.latinLetters)));
                }
            }
        }
    }

    if (scriptFlagsWanted & (1 << kCyrillic)) {
        for (const char *chReading : {"c", "h"}) {
            for (const char *jReading : {"j", "i"}) {
                std::string read = folded;
                for (const Digraph &row : t.translitDigraphs)
                    read = replaceBytes(read, encodeUtf8(row.key), encodeUtf8(row.value));
                read = replaceBytes(read, "ch", chReading);
                // An empty digraph list leaves only the letter map, the filter and the collapse;
                // "j" is re-read only after the collapse. Example: "tchaikovsky" becomes
                // "caikovsky" by "tch", then "caikovski" by y→i. All four readings agree, so
                // addKey keeps one key.
                const std::string key = encodeUtf8(skeletonPass(decodeUtf8(read), {}, t.translitLetters));
                addKey(keys, replaceBytes(key, "j", jReading));
            }
        }
    }
    return keys;
}

} // namespace mbtext
