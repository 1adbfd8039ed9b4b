#pragma once

// The text rules of the album database: the fold by which names and titles are searched, the words
// of a text, the writing system of a text, the skeleton (a transliteration key that does not depend
// on the writing system) and two pattern texts. The album database's folded names and every local
// text index are made with these rules, so they are a stored format: a change of any result is a
// change of revision(), and databases folded under another revision are refused.
//
// Input is UTF-8 that need not be well formed: each byte at which no well-formed sequence begins
// reads as U+FFFD. Pure functions without Qt; the tables are built once on first use and only read
// afterwards, so every function may run on any thread. Nothing here fails or logs.

#include <string>
#include <string_view>
#include <vector>

namespace mbtext {

// Script numbers of the writing systems the rules know; 0 for every other text.
inline constexpr int kGreek = 1;
inline constexpr int kCyrillic = 2;
inline constexpr int kHebrew = 3;
inline constexpr int kArabic = 4;

// "e966d1190dd7": names this exact set of rules.
const char *revision();
// The Unicode version of the character data the rules run on (utf8proc's).
const char *unicodeVersion();

// UTF-8 to code points (U+FFFD for every byte that starts no well-formed sequence) and back
// (code points outside 0 … U+10FFFF give no bytes).
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

// Simple lower case, canonical decomposition with marks in canonical order, nonspacing marks (Mn)
// dropped, final sigma written as sigma. Punctuation, spaces and symbols stay.
std::u32string baseFold(std::string_view text);
// Runs of letters and digits (L*, Nd, Nl, No) joined by single spaces; everything else separates.
std::u32string lettersAndDigits(std::u32string_view text);
// The fold: the base fold with "&" read as " and ", then only letters and digits.
std::string foldUtf8(std::string_view text);
// The folded words of at least three code points, without decimal digits and stop words, sorted
// by their bytes, each once.
std::vector<std::string> wordsOf(std::string_view text);
// The script of the first code point of the base fold that belongs to Greek, Cyrillic, Hebrew or
// Arabic; 0 when none does.
int scriptOfFolded(std::string_view text);
// One bit (1 << script) per script met anywhere in the raw bytes; 0 when none.
int scriptFlags(std::string_view text);
// The scripts always expected in names: Greek and Cyrillic.
const std::vector<int> &defaultScripts();

// Regular-expression texts for album identification, compiled there without regard to case:
// a whole artist name that names no artist, and an edition, medium or format note in a title.
const char *variousArtistsPattern();
const char *editionSuffixPattern();

// The skeleton: the base fold transliterated by the tables of its script (Greek, Cyrillic, else
// Latin), then only letters and digits, runs of one code point collapsed.
std::string skeleton(std::string_view text);

// For the index of non-Latin names: when the artist's script (or, for an artist without one, the
// title's) is Greek or Cyrillic, true with the skeleton of "artist title" in *out (when given).
bool nonLatinSkeleton(std::string_view artist, std::string_view title, std::string *out = nullptr);

// The keys under which a name may meet the skeletons of Greek or Cyrillic names: the skeleton alone
// for a Greek or Cyrillic text; for a Latin one, its Greek readings (flag 2) and Cyrillic readings
// (flag 4), each once, in that order; at most twelve.
std::vector<std::string> searchKeys(std::string_view text, int scriptFlags);

} // namespace mbtext
