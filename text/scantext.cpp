/*
 * Detects and repairs text decoded with the wrong encoding, and cleans names of web addresses and
 * of marks left by lossy conversion. Letters are sorted into coarse script classes, and
 * plausibility scores a text word by word from those classes, vowels and casing. repairMojibake
 * and repairGreekCyrillic encode a text back to bytes, decode the bytes again as UTF-8 or through
 * the tables in codePages, and keep a candidate only when its score beats the original by more
 * than 0.35. decodeTextFile reads file bytes by their byte-order mark or as UTF-8, and hands
 * failures to that repair.
 */
#include "text/scantext.h"

#include <QChar>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenlet::text {

namespace {

// The Unicode replacement character; decoders produce it for invalid input, and plausibility and
// looksGarbled treat it as noise.
constexpr char16_t kReplacement = 0xFFFD;
// stripWebAddresses writes it where an address was, so the enclosure and mark-run patterns can
// find that spot; markRun consumes every mark, so none is left in the result.
constexpr char16_t kMark = 0x0001;

// Indexes into codePages.
constexpr int kCp1253 = 0;
constexpr int kCp1251 = 1;
constexpr int kCp1252 = 4;

bool isControl(char16_t u)
{
    return u <= 0x1F || (u >= 0x80 && u <= 0x9F);
}

bool isLetter(char16_t u)
{
    return QChar::isLetter(char32_t(u));
}

// A fixed set of Latin-1 symbols that plausibility charges 3 each.
bool isSuspiciousSymbol(char16_t u)
{
    switch (u) {
    case 0x00A4: case 0x00A6: case 0x00AC: case 0x00AD: case 0x00AF: case 0x00B8:
    case 0x00B9: case 0x00BC: case 0x00BD: case 0x00BE: case 0x00D7: case 0x00F7:
        return true;
    default:
        return false;
    }
}

bool inAccentedLatinRange(char16_t u)
{
    return u >= 0x00C0 && u <= 0x024F;
}

bool isForeign(Script s)
{
    return int(s) >= int(Script::Greek);
}

bool contains(QStringView list, char16_t u)
{
    return list.contains(QChar(u));
}

// Capital and small letters that look like Latin ones; hasMisreadLatinWord ignores them because
// they prove nothing about a misreading.
QStringView greekLookAlikes()
{
    return u"ΑΒΕΖΗΙΚΜΝΟΡΤΥΧονρκυτε";
}

QStringView cyrillicLookAlikes()
{
    return u"АВЕЅІЈКМНОРСТУХаеорсухіѕј";
}

// UTF-8 with every byte accounted for: a byte-order mark stays a character and a sequence cut
// off at the end counts as invalid.
QString decodeUtf8(QByteArrayView bytes, bool *valid = nullptr)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString out = decoder.decode(bytes);
    if (valid)
        *valid = !decoder.hasError();
    return out;
}

QString decodeUtf16(QByteArrayView bytes, QStringDecoder::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // The decoder lets a lone surrogate through; it is no character, so it reads as U+FFFD like any
    // other invalid sequence.
    char16_t *units = reinterpret_cast<char16_t *>(text.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (QChar::isHighSurrogate(units[i]) && i + 1 < n && QChar::isLowSurrogate(units[i + 1]))
            ++i;
        else if (QChar::isSurrogate(units[i]))
            units[i] = kReplacement;
    }
    return text;
}

} // namespace

// Classifies one UTF-16 unit by fixed block ranges, with Hangul counted as Cjk. Any other letter
// counts as Latin and any other non-letter as None, so a non-letter inside a block, such as
// U+037E, still takes that block's class.
Script scriptClass(char16_t u)
{
    if ((u >= 0x0370 && u <= 0x03FF) || (u >= 0x1F00 && u <= 0x1FFF))
        return Script::Greek;
    if (u >= 0x0400 && u <= 0x04FF)
        return Script::Cyrillic;
    if (u >= 0x0590 && u <= 0x05FF)
        return Script::Hebrew;
    if ((u >= 0x0600 && u <= 0x06FF) || (u >= 0xFB50 && u <= 0xFDFF))
        return Script::Arabic;
    if (u >= 0x0E00 && u <= 0x0E7F)
        return Script::Thai;
    if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF)
        || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xAC00 && u <= 0xD7AF) || (u >= 0x1100 && u <= 0x11FF))
        return Script::Cjk;
    return isLetter(u) ? Script::Latin : Script::None;
}

// Accented Latin letters add to the total but vote for no class, and the winner needs at least
// half of all letters: "éèab" gives Latin 2 votes of 4 letters and Latin wins, while "éèéab" gives
// 2 of 5 and None.
Script dominantScript(const QString &text)
{
    int counts[8] = {};
    int total = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isLetter(u))
            continue;
        ++total;
        const Script s = scriptClass(u);
        // Accented Latin letters fill misread text, so they weigh in the total but vote for no class.
        if (s == Script::Latin && inAccentedLatinRange(u))
            continue;
        ++counts[int(s)];
    }
    if (total == 0)
        return Script::None;
    int winner = 1;
    // Ties keep the lower class index, because only a strictly larger count replaces the winner.
    for (int s = 2; s <= 7; ++s) {
        if (counts[s] > counts[winner])
            winner = s;
    }
    if (2 * counts[winner] < total)
        return Script::None;
    return Script(winner);
}

Script scriptOfLocaleName(const QString &localeName)
{
    // Only the first two characters are compared, so "el_GR" gives Greek, and a three-letter
    // language code never matches.
    const QString lang = localeName.left(2);
    if (lang == u"el")
        return Script::Greek;
    if (lang == u"ru" || lang == u"uk" || lang == u"bg" || lang == u"sr" || lang == u"mk" || lang == u"be")
        return Script::Cyrillic;
    if (lang == u"he" || lang == u"yi")
        return Script::Hebrew;
    if (lang == u"ar" || lang == u"fa" || lang == u"ur")
        return Script::Arabic;
    return Script::None;
}

Script localeScript()
{
    return scriptOfLocaleName(QLocale::system().name());
}

bool isVowel(char16_t u)
{
    if (contains(u"aeiouyAEIOUY", u))
        return true;
    if (u >= 0x00C0 && u <= 0x00FF && contains(u"àáâãäåæèéêëìíîïòóôõöøùúûüýÿÀÁÂÃÄÅÆÈÉÊËÌÍÎÏÒÓÔÕÖØÙÚÛÜÝ", u))
        return true;
    return contains(u"αεηιουωάέήίόύώΐΰϊϋΆΈΉΊΌΎΏΑΕΗΙΟΥΩΪΫ", u) || contains(u"аеёиоуыэюяАЕЁИОУЫЭЮЯ", u);
}

// Scores each run of letters and averages the scores over those letters, then subtracts a penalty
// that is not averaged: 6 for each replacement character or control other than tab and line
// breaks, 3 for each suspicious symbol. A run that mixes scripts, or mixes Latin with another
// script, costs 2 per letter; a run in another script alone earns 2 per letter, plus 0.3 per
// letter when its script matches the hint. A Latin run earns 1 per plain letter, and 1 per
// accented letter while those make up at most a third of it, otherwise −1.5 each. An empty text
// scores 0.
double plausibility(const QString &text, Script hint)
{
    if (text.isEmpty())
        return 0.0;
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype len = text.size();
    double penalty = 0.0;
    double sum = 0.0;
    qint64 letters = 0;

    qsizetype i = 0;
    while (i < len) {
        const char16_t u = p[i];
        if (!isLetter(u)) {
            if (u == kReplacement || (isControl(u) && u != u'\t' && u != u'\n' && u != u'\r'))
                penalty += 6.0;
            else if (isSuspiciousSymbol(u))
                penalty += 3.0;
            ++i;
            continue;
        }

        int n = 0, plain = 0, accented = 0, foreign = 0, vowels = 0, run = 0, longestRun = 0;
        Script wordScript = Script::None;
        bool mixed = false, ascii = true, upperAfterFirst = false, allUpper = true;
        for (; i < len && isLetter(p[i]); ++i) {
            const char16_t c = p[i];
            if (c >= 0x80)
                ascii = false;
            const Script s = scriptClass(c);
            if (s == Script::Latin) {
                if (inAccentedLatinRange(c))
                    ++accented;
                else
                    ++plain;
            } else if (isForeign(s)) {
                ++foreign;
                if (wordScript == Script::None)
                    wordScript = s;
                else if (s != wordScript)
                    mixed = true;
            }
            if (isVowel(c)) {
                ++vowels;
                run = 0;
            } else {
                longestRun = std::max(longestRun, ++run);
            }
            if (QChar::isUpper(char32_t(c))) {
                if (n > 0)
                    upperAfterFirst = true;
            } else {
                allUpper = false;
            }
            ++n;
        }
        // An ASCII-only run adds neither letters nor score, so plain English text scores only
        // minus its penalty, which is 0 at best.
        if (ascii)
            continue;

        letters += n;
        if (mixed || (foreign > 0 && plain + accented > 0)) {
            sum -= 2.0 * n;
            continue;
        }
        // Capitals inside a word that is not all upper case cost one per letter. Worked: "café"
        // scores 3 plain + 1 accented = 4 over 4 letters, which is 1.0, while in "cafÃ©" the run
        // "cafÃ" scores 3 + 1 − 4 = 0, and © adds no penalty, so the total is 0.0.
        const double caseTerm = (n >= 3 && upperAfterFirst && !allUpper) ? -double(n) : 0.0;
        double vowelTerm = 0.0;
        // For Latin, Greek and Cyrillic runs of four or more letters: no vowel costs 1.5 per
        // letter, fewer than one vowel in five costs 0.8 per letter, and five or more non-vowels
        // in a row cost one more per letter.
        if (n >= 4 && (wordScript == Script::None || wordScript == Script::Greek || wordScript == Script::Cyrillic)) {
            if (vowels == 0)
                vowelTerm = -1.5 * n;
            else if (5 * vowels < n)
                vowelTerm = -0.8 * n;
            if (longestRun >= 5)
                vowelTerm -= n;
        }
        if (foreign > 0) {
            sum += 2.0 * n + vowelTerm + caseTerm;
            if (hint != Script::None && hint == wordScript)
                sum += 0.3 * n;
        } else {
            sum += plain + vowelTerm + caseTerm + (3 * accented <= n ? double(accented) : -1.5 * accented);
        }
    }
    return letters > 0 ? sum / double(letters) - penalty : -penalty;
}

QString decodeWithCodePage(const QByteArray &bytes, const CodePageTable &table)
{
    // Writes one unit per byte, so the result is exactly as long as the input; bytes below 0x80
    // read as ASCII, the rest index the table at b − 0x80, and a zero entry gives U+FFFD.
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        if (b < 0x80) {
            d[i] = b;
        } else {
            const char16_t mapped = table[b - 0x80];
            d[i] = mapped ? mapped : kReplacement;
        }
    }
    return out;
}

// Keeps the low byte of each unit, which reverses a Latin-1 reading only when every unit is at
// most 0xFF; repairMojibake checks that before calling it.
QByteArray latin1Bytes(const QString &text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = char(text.at(i).unicode() & 0xFF);
    return out;
}

// True when some word has more Latin letters than letters of the given script, and at least one of
// those script letters has no look-alike in either list.
bool hasMisreadLatinWord(const QString &text, Script script)
{
    const qsizetype len = text.size();
    qsizetype i = 0;
    while (i < len) {
        if (!isLetter(text.at(i).unicode())) {
            ++i;
            continue;
        }
        int latin = 0, ofScript = 0;
        bool unlike = false;
        for (; i < len && isLetter(text.at(i).unicode()); ++i) {
            const char16_t c = text.at(i).unicode();
            const Script s = scriptClass(c);
            if (s == Script::Latin) {
                ++latin;
            } else if (s == script) {
                ++ofScript;
                if (!contains(greekLookAlikes(), c) && !contains(cyrillicLookAlikes(), c))
                    unlike = true;
            }
        }
        if (ofScript > 0 && unlike && latin > ofScript)
            return true;
    }
    return false;
}

QString repairGreekCyrillic(const QString &text)
{
    // Without any Greek or Cyrillic unit this repair has nothing to reverse, so the text comes
    // back unchanged.
    const bool greekOrCyrillic = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const Script s = scriptClass(c.unicode());
        return s == Script::Greek || s == Script::Cyrillic;
    });
    if (!greekOrCyrillic)
        return text;

    double score = plausibility(text, Script::None);
    QString best = text;
    // Each page is tried on its own; a candidate from the second page must beat the score of
    // whatever the first page already put in best.
    for (const int page : {kCp1253, kCp1251}) {
        const CodePage &cp = codePages[page];
        QByteArray bytes;
        bytes.reserve(text.size());
        bool encodable = true;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                bytes.append(char(u));
                continue;
            }
            const auto at = std::find(cp.table.begin(), cp.table.end(), u);
            // A character missing from the page means the text cannot have come through it, so
            // that page is skipped.
            if (at == cp.table.end()) {
                encodable = false;
                break;
            }
            bytes.append(char(0x80 + (at - cp.table.begin())));
        }
        if (!encodable)
            continue;

        bool valid = false;
        const QString utf8 = decodeUtf8(bytes, &valid);
        // A real UTF-8 reading must shrink the text, since every multi-byte sequence becomes fewer
        // units than it has bytes; equal length would mean only ASCII was decoded.
        if (valid && !utf8.contains(QChar(kReplacement)) && utf8.size() < text.size()) {
            // The 0.5 bonus favours a UTF-8 reading, and the 0.35 margin keeps the current best
            // unless the new reading is clearly better; a win skips the Western reading for this
            // page.
            const double s = plausibility(utf8, Script::None) + 0.5;
            if (s > score + 0.35) {
                best = utf8.normalized(QString::NormalizationForm_C);
                score = s;
                continue;
            }
        }
        // Latin text that went through this code page: read the bytes back as Western.
        if (hasMisreadLatinWord(text, cp.script)) {
            const QString western = decodeWithCodePage(bytes, codePages[kCp1252].table);
            const double s = plausibility(western, Script::None);
            if (s > score + 0.35) {
                best = western;
                score = s;
            }
        }
    }
    return best;
}

QString repairMojibake(const QString &text, Script hint)
{
    if (text.isEmpty())
        return text;
    bool beyondLatin1 = false;
    bool beyondAscii = false;
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            beyondLatin1 = true;
        if (c.unicode() >= 0x80)
            beyondAscii = true;
    }
    // A unit above 0xFF cannot come from a Latin-1 reading of bytes, so only the Greek and
    // Cyrillic repair can apply.
    if (beyondLatin1)
        return repairGreekCyrillic(text);
    if (!beyondAscii)
        return text;

    int controls = 0;
    int highLetters = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == kReplacement || (isControl(u) && u != u'\t'))
            ++controls;
        if (u >= 0x80 && isLetter(u))
            ++highLetters;
    }

    // A Latin or missing hint gives way to the system locale's script, so under a Greek locale
    // Greek readings earn the hint bonus.
    const Script working = (hint == Script::None || hint == Script::Latin) ? localeScript() : hint;
    const bool nonLatinHint = working != Script::None && working != Script::Latin;
    const QByteArray bytes = latin1Bytes(text);

    QString best;
    double bestScore = -1e9;
    bool haveBest = false;
    auto consider = [&](const QString &candidate, double candidateScore) {
        if (candidateScore > bestScore) {
            best = candidate;
            bestScore = candidateScore;
            haveBest = true;
        }
    };

    bool valid = false;
    const QString utf8 = decodeUtf8(bytes, &valid);
    // Worked: "cafÃ©" gives the bytes of "caf" followed by C3 A9, which decode as UTF-8 to "café";
    // that reading is valid and shorter, so it enters with 1.0 + 1.0 = 2.0.
    if (valid && !utf8.contains(QChar(kReplacement)) && utf8.size() < text.size())
        consider(utf8, plausibility(utf8, working) + 1.0);

    // The code pages are worth trying only when the text shows enough of them.
    if (controls >= 1 || highLetters >= 3 || (highLetters >= 2 && nonLatinHint)) {
        // The threshold is one control or replacement character, or three letters above ASCII, or
        // two when the working script is neither Latin nor None; "cafÃ©" has one such letter, so
        // no page is tried.
        for (const CodePage &cp : codePages) {
            const QString candidate = decodeWithCodePage(bytes, cp.table);
            consider(candidate, plausibility(candidate, working));
        }
    }

    // For "cafÃ©" the best score 2.0 beats 0.0 + 0.35, so "café" is returned.
    if (haveBest && bestScore > plausibility(text, working) + 0.35)
        return best;
    return text;
}

// Tries, in order: a UTF-16 mark, a UTF-16LE guess for text without a mark, a UTF-8 mark, then
// plain UTF-8. The guess needs at least four bytes with the second and fourth zero; "ab" in
// UTF-16LE, 61 00 62 00, passes it.
QString decodeTextFile(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    const auto at = [&bytes](qsizetype i) { return uchar(bytes.at(i)); };
    const QByteArrayView view(bytes);

    if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        return decodeUtf16(view.sliced(2), QStringDecoder::Utf16LE);
    if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF)
        return decodeUtf16(view.sliced(2), QStringDecoder::Utf16BE);
    // UTF-16 without a mark: ASCII text shows as every other byte zero.
    if (n >= 4 && at(0) != 0 && at(1) == 0 && at(3) == 0)
        return decodeUtf16(view, QStringDecoder::Utf16LE);
    if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return decodeUtf8(view.sliced(3));

    const QString utf8 = decodeUtf8(view);
    // Otherwise the bytes are read as Latin-1, which keeps one unit per byte so latin1Bytes can
    // restore them, and passed to the repair.
    if (!utf8.contains(QChar(kReplacement)))
        return utf8;
    return repairMojibake(QString::fromLatin1(bytes), Script::None);
}

QString stripWebAddresses(const QString &name)
{
    if (!name.contains(u"www."_s, Qt::CaseInsensitive) && !name.contains(u'@') && !name.contains(u"://"_s))
        return name;

    static const QRegularExpression address(
        uR"((?:https?://)?(?<![\p{L}\p{N}])www\.(?:[\p{L}\p{N}\-]+\.)+?[a-z]{2,6}(?:\.[a-z]{2,3})?(?![\p{L}\p{N}\-]))"
        uR"(|https?://[^\s)\]}>\x{00BB}\x{201D}"']+)"
        uR"(|(?<![\p{L}\p{N}._%+\-])[\p{L}\p{N}._%+]+@[\p{L}\p{N}\-]+(?:\.[\p{L}\p{N}\-]+)*\.\p{L}{2,})"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Brackets or quotes that now hold only marks and separators.
    static const QRegularExpression enclosure(
        uR"([\[(\{<\x{00AB}\x{201C}"'][\s_\-.:|/~,;*=+\x{2013}\x{2014}\x01]*\x01[\s_\-.:|/~,;*=+\x{2013}\x{2014}\x01]*[\])\}>\x{00BB}\x{201D}"'])"_s);
    // A mark with the separators around it.
    static const QRegularExpression markRun(
        uR"([\s_\-.:|/~,;*=+<>\x{2013}\x{2014}]*\x01[\s_\-.:|/~,;*=+<>\x{2013}\x{2014}\x01]*)"_s);

    if (!address.match(name).hasMatch())
        return name;
    QString out = name;
    // The three replacements must run in this order: each address becomes a mark, then brackets or
    // quotes holding only marks and separators shrink to one mark, then each mark with the
    // separators around it becomes one space; so an address in square brackets after "Artist -
    // Album" leaves "Artist - Album".
    out.replace(address, QString(QChar(kMark)));
    out.replace(enclosure, QString(QChar(kMark)));
    out.replace(markRun, u" "_s);
    return out.simplified();
}

bool looksGarbled(const QString &text)
{
    const qsizetype len = text.size();
    qsizetype questions = 0;
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t u = text.at(i).unicode();
        if (isControl(u) && u != u'\t')
            return true;
        if (u == u'?')
            ++questions;
    }
    if (len >= 6 && 4 * questions >= len)
        return true;

    // A run of "?" beside a non-ASCII character is what a lossy conversion to a code page leaves.
    qsizetype i = 0;
    while (i < len) {
        if (text.at(i) != u'?') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < len && text.at(end) == u'?')
            ++end;
        if (end - i >= 2) {
            const bool before = i > 0 && text.at(i - 1).unicode() > 0x7F;
            const bool after = end < len && text.at(end).unicode() > 0x7F;
            if (before || after)
                return true;
        }
        i = end;
    }
    return false;
}

// Returns the path exactly as it was passed in.
QString longPathW(const QString &path)
{
    return path;
}

} // namespace quenlet::text
