#pragma once

// Text decoding and repair for everything the scan reads as text: cue sheets, CD-image tables
// and tag texts that were decoded in the wrong character set on their way to us.
// Every function is pure, keeps no state beyond constants built once, and is safe on any thread.

#include <QByteArray>
#include <QString>

#include <array>

namespace quenlet::text {

// The writing system of one character, a word or a text. The numbers are part of the
// interface: callers pass them as script hints.
enum class Script : int {
    None = 0,
    Latin = 1,
    Greek = 2,
    Cyrillic = 3,
    Hebrew = 4,
    Arabic = 5,
    Thai = 6,
    Cjk = 7,
};

// The bytes 0x80..0xFF of a single-byte code page; 0 where the code page leaves a byte unmapped.
using CodePageTable = std::array<char16_t, 128>;

struct CodePage {
    const char *name; // ASCII, such as "CP1252"
    CodePageTable table;
    Script script;
};

// The eleven code pages a misread text is tried in, in the order they are tried:
// CP1253, CP1251, KOI8-R, CP1250, CP1252, CP1254, CP1257, CP1255, CP1256, CP874, CP1258.
extern const std::array<CodePage, 11> codePages;

// The text of a text file (or of tag bytes) whose encoding is unknown: byte-order marks,
// UTF-16 without a mark, UTF-8, else the most natural reading among the code pages.
QString decodeTextFile(const QByteArray &bytes);

// The best reading of a text that may have been decoded in the wrong character set.
// A hint of None or Latin means: take the system locale's script.
QString repairMojibake(const QString &text, Script hint);

// For texts already beyond Latin-1: undoes UTF-8 read as CP1253/CP1251, and Latin text read
// in a Cyrillic or Greek code page. Returns the text unchanged when no reading is clearly better.
QString repairGreekCyrillic(const QString &text);

// How naturally a text reads; higher is better. About 1 per letter for natural Latin words,
// 2 for Greek or Cyrillic ones (2.3 in the hinted script); misread text scores below 0.
double plausibility(const QString &text, Script hint = Script::None);

Script scriptClass(char16_t unit);

// The script of most of the text's letters, or None when no script has half of them.
Script dominantScript(const QString &text);

// The script of the system locale's language, or None.
Script localeScript();
// The same for a locale name of the language_territory form ("el_GR").
Script scriptOfLocaleName(const QString &localeName);

bool isVowel(char16_t unit);

// True when a word of the text looks like Latin text misread in the given script.
bool hasMisreadLatinWord(const QString &text, Script script);

QString decodeWithCodePage(const QByteArray &bytes, const CodePageTable &table);

// The low byte of every code unit, for texts whose code units are all U+00FF or below.
QByteArray latin1Bytes(const QString &text);

// An album title or artist name without web and e-mail addresses; may come back empty.
QString stripWebAddresses(const QString &name);

// True for texts that look damaged: control characters, mostly question marks, or runs of
// question marks next to non-ASCII letters (a lossy conversion to a code page).
bool looksGarbled(const QString &text);

// A path usable by the platform's file calls at any length. On Linux paths have no length
// prefix and files open with UTF-8 names, so this is the identity.
QString longPathW(const QString &path);

} // namespace quenlet::text
