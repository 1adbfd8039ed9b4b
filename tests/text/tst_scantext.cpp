// Text decoding and repair: real byte strings made with the C library's iconv, the published
// code pages checked byte for byte, and the scoring, repair and clean-up rules on their examples.

#include "text/scantext.h"

#include <QLocale>
#include <QTest>

#include <iconv.h>

using namespace Qt::StringLiterals;
using quenlet::text::Script;

// Registers Script with the meta-type system so it can be a QTest column type and be read back
// with QFETCH.
Q_DECLARE_METATYPE(quenlet::text::Script)

namespace {

// The bytes of a text in a character set, converted by iconv; empty when it cannot convert.
QByteArray encodeAs(const char *charset, const QString &text)
{
    // iconv_open takes the target charset first; an unknown charset returns iconv_t(-1) and the
    // helper gives an empty array, which initTestCase and shiftJisIsNotGuessed check for.
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == iconv_t(-1))
        return {};
    QByteArray in = text.toUtf8();
    // One iconv call is made with no retry on a full buffer, so the buffer gets four bytes per
    // input byte plus slack; a character iconv cannot convert makes it return -1 and the helper
    // return empty.
    QByteArray out(in.size() * 4 + 16, '\0');
    char *inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1))
        return {};
    // outLeft counts the unused tail, so the size minus outLeft is the number of bytes written.
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

// The text of bytes in a character set, converted by iconv; a null string when it cannot convert.
QString decodeAs(const char *charset, const QByteArray &bytes)
{
    // Converts into UTF-16LE so that the output bytes can be handed to QString::fromUtf16 as
    // char16_t units at the end.
    iconv_t cd = iconv_open("UTF-16LE", charset);
    if (cd == iconv_t(-1))
        return {};
    QByteArray in = bytes;
    // Eight bytes per input byte plus slack leaves room for two-byte units and for a character
    // released by the flush call.
    QByteArray out(in.size() * 8 + 16, '\0');
    char *inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // CP1255 and CP1258 hold a base letter back in case a combining mark follows: flush it.
    if (rc != size_t(-1))
        rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1))
        return {};
    // used counts bytes; halving it gives UTF-16 units, so 6 bytes make 3 characters.
    const qsizetype used = out.size() - qsizetype(outLeft);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(out.constData()), used / 2);
}

// Turns a string of hex digits into raw bytes, used for the byte rows below.
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

} // namespace

class TestScanText final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void codePagesMatchIconv();
    void decodeWithCodePage();

    void decodeTextFile_data();
    void decodeTextFile();
    void shiftJisIsNotGuessed();

    void scriptClass_data();
    void scriptClass();
    void dominantScript_data();
    void dominantScript();
    void scriptOfLocaleName_data();
    void scriptOfLocaleName();
    void isVowel_data();
    void isVowel();

    void plausibility_data();
    void plausibility();

    void repairMojibake_data();
    void repairMojibake();
    void hasMisreadLatinWord_data();
    void hasMisreadLatinWord();

    void stripWebAddresses_data();
    void stripWebAddresses();
    void looksGarbled_data();
    void looksGarbled();
    void longPathW_data();
    void longPathW();
};

void TestScanText::initTestCase()
{
    // The locale names no script (the test runs with LC_ALL=C.UTF-8), so a hint of None or Latin
    // stays without script and the rows below do not depend on the machine.
    QCOMPARE(quenlet::text::localeScript(), Script::None);
    // Fails early with a clear message when iconv lacks the Windows code pages, which the later
    // rows rely on.
    QVERIFY2(!encodeAs("CP1253", u"α"_s).isEmpty(), "iconv must know the Windows code pages");
}

// Checks every code page table entry against iconv: for bytes 0x80 to 0xFF the table must give
// iconv's character, or 0 where iconv refuses the byte; the order array fixes which index holds
// which code page.
void TestScanText::codePagesMatchIconv()
{
    // Eleven tables, one for each name in the order array below.
    QCOMPARE(quenlet::text::codePages.size(), size_t(11));
    const char *order[] = {"CP1253", "CP1251", "KOI8-R", "CP1250", "CP1252", "CP1254",
                           "CP1257", "CP1255", "CP1256", "CP874", "CP1258"};
    for (size_t p = 0; p < quenlet::text::codePages.size(); ++p) {
        const quenlet::text::CodePage &cp = quenlet::text::codePages[p];
        QCOMPARE(QByteArray(cp.name), QByteArray(order[p]));
        for (int b = 0x80; b <= 0xFF; ++b) {
            const QString viaIconv = decodeAs(cp.name, QByteArray(1, char(b)));
            // The tables cover only the upper half: byte 0x80 is index 0 and 0xFF is index 127.
            const char16_t ours = cp.table[b - 0x80];
            if (viaIconv.isNull()) {
                QVERIFY2(ours == 0, qPrintable(u"%1 byte %2 is unmapped"_s.arg(QLatin1String(cp.name)).arg(b, 0, 16)));
            } else {
                // A mapped byte must decode to exactly one UTF-16 unit, since each table entry
                // holds a single char16_t.
                QCOMPARE(viaIconv.size(), 1);
                QVERIFY2(ours == viaIconv.at(0).unicode(),
                         qPrintable(u"%1 byte %2"_s.arg(QLatin1String(cp.name)).arg(b, 0, 16)));
            }
        }
    }
    // A few scripts are spot-checked; index 10, CP1258, counts as Latin.
    QCOMPARE(quenlet::text::codePages[0].script, Script::Greek);
    QCOMPARE(quenlet::text::codePages[2].script, Script::Cyrillic);
    QCOMPARE(quenlet::text::codePages[7].script, Script::Hebrew);
    QCOMPARE(quenlet::text::codePages[8].script, Script::Arabic);
    QCOMPARE(quenlet::text::codePages[9].script, Script::Thai);
    QCOMPARE(quenlet::text::codePages[10].script, Script::Latin);
}

void TestScanText::decodeWithCodePage()
{
    // Index 4 is CP1252 by the order checked in codePagesMatchIconv.
    const auto &cp1252 = quenlet::text::codePages[4].table;
    // 0x81 is not defined in Windows-1252.
    QCOMPARE(quenlet::text::decodeWithCodePage(hex("41819320"), cp1252), u"A\uFFFD\u201C "_s);
    // latin1Bytes turns each unit up to U+00FF into the byte of the same value, U+0093 included,
    // so on this input it reverses QString::fromLatin1.
    QCOMPARE(quenlet::text::latin1Bytes(u"A\u00E9\u0093"_s), hex("41e993"));
}

// Byte order marks pick UTF-16 or UTF-8 and are stripped, some UTF-16 without a mark is
// recognised, broken units become U+FFFD, and other bytes are read as UTF-8, ASCII or one of the
// code pages.
void TestScanText::decodeTextFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::addRow("utf16le mark") << hex("fffe4100") << u"A"_s;
    QTest::addRow("utf16be mark") << hex("feff0041") << u"A"_s;
    // An odd last byte cannot form a unit and becomes a single U+FFFD after the A.
    QTest::addRow("utf16le mark, odd byte at the end") << hex("fffe410042") << u"A\uFFFD"_s;
    QTest::addRow("utf16le without mark") << hex("41004200") << u"AB"_s;
    QTest::addRow("utf16le lone high surrogate") << hex("fffe00d84100") << u"\uFFFDA"_s;
    QTest::addRow("utf16le lone low surrogate at the end") << hex("fffe410000dc") << u"A\uFFFD"_s;
    // The first high half is followed by another high half, so it alone is replaced, and the
    // second pairs with the low half after it.
    QTest::addRow("utf16be two high surrogates, then a pair")
        << hex("feffd800d83dde00") << (u"\uFFFD"_s + QString::fromUcs4(U"\U0001F600"));
    QTest::addRow("utf16le pair kept") << hex("fffe3dd800de") << QString::fromUcs4(U"\U0001F600");
    QTest::addRow("utf16le without mark, lone surrogate") << hex("4100420000dc") << u"AB\uFFFD"_s;
    // A zero in the first byte does not start UTF-16 detection; every byte, the zeros included,
    // becomes one unit, giving four characters.
    QTest::addRow("leading zero byte is not utf16") << hex("00410042") << QString(u"\0A\0B"_s);
    QTest::addRow("utf8 mark") << hex("efbbbf41") << u"A"_s;
    // After a UTF-8 mark the text stays UTF-8, so a bad byte becomes U+FFFD instead of sending the
    // text to a code page.
    QTest::addRow("utf8 mark, bad bytes stay bad") << hex("efbbbf41e9") << u"A\uFFFD"_s;
    QTest::addRow("utf8") << u"TITLE \"Ωδή στη χαρά\""_s.toUtf8() << u"TITLE \"Ωδή στη χαρά\""_s;
    QTest::addRow("ascii") << QByteArray("FILE \"a.wav\" WAVE") << u"FILE \"a.wav\" WAVE"_s;
    QTest::addRow("single byte") << hex("41") << u"A"_s;
    QTest::addRow("empty") << QByteArray() << QString();
    QTest::addRow("cp1253 greek") << hex("c1ede4f1dde1f2") << u"Ανδρέας"_s;
    QTest::addRow("cp1253 greek via iconv") << encodeAs("CP1253", u"Θάλασσα"_s) << u"Θάλασσα"_s;
    QTest::addRow("cp1251 cyrillic") << encodeAs("CP1251", u"Россия"_s) << u"Россия"_s;
    QTest::addRow("koi8-r cyrillic") << encodeAs("KOI8-R", u"Привет"_s) << u"Привет"_s;
    QTest::addRow("cp1252 quotes") << encodeAs("CP1252", u"TITLE “Hello”"_s) << u"TITLE “Hello”"_s;
    // With a single accent the Latin-1 reading wins over the other code pages.
    QTest::addRow("cp1252 one accent stays latin-1") << encodeAs("CP1252", u"Café"_s) << u"Café"_s;
}

void TestScanText::decodeTextFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(quenlet::text::decodeTextFile(bytes), expected);
}

void TestScanText::shiftJisIsNotGuessed()
{
    // Shift-JIS is none of the code pages: the text comes back as one of the single-byte
    // readings, every byte kept, never as Japanese.
    const QByteArray bytes = encodeAs("SHIFT_JIS", u"トラック 1"_s);
    QVERIFY(!bytes.isEmpty());
    const QString text = quenlet::text::decodeTextFile(bytes);
    // One unit per byte shows that a single-byte reading was chosen.
    QCOMPARE(text.size(), bytes.size());
    // Every candidate reading, Latin-1 plus each code page; the result must be one of them.
    QStringList readings{QString::fromLatin1(bytes)};
    for (const auto &cp : quenlet::text::codePages)
        readings.append(quenlet::text::decodeWithCodePage(bytes, cp.table));
    QVERIFY2(readings.contains(text), qPrintable(text));
}

// Each row classifies one UTF-16 unit; digits, blanks, the multiplication sign, the ideographic
// space and surrogate halves belong to no script.
void TestScanText::scriptClass_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<Script>("expected");

    QTest::addRow("ascii letter") << 0x41 << Script::Latin;
    QTest::addRow("digit") << 0x31 << Script::None;
    QTest::addRow("blank") << 0x20 << Script::None;
    QTest::addRow("e acute") << 0xE9 << Script::Latin;
    QTest::addRow("multiplication sign") << 0xD7 << Script::None;
    QTest::addRow("greek alpha") << 0x03B1 << Script::Greek;
    // U+037E is punctuation, yet it is Greek because the Greek range is tested before any letter
    // test.
    QTest::addRow("greek question mark, range before letter test") << 0x037E << Script::Greek;
    QTest::addRow("greek extended") << 0x1F00 << Script::Greek;
    QTest::addRow("cyrillic") << 0x0416 << Script::Cyrillic;
    QTest::addRow("hebrew") << 0x05D0 << Script::Hebrew;
    QTest::addRow("arabic") << 0x0627 << Script::Arabic;
    QTest::addRow("arabic presentation") << 0xFB50 << Script::Arabic;
    QTest::addRow("thai") << 0x0E01 << Script::Thai;
    QTest::addRow("katakana") << 0x30C8 << Script::Cjk;
    QTest::addRow("katakana middle dot") << 0x30FB << Script::Cjk;
    QTest::addRow("ideographic space") << 0x3000 << Script::None;
    QTest::addRow("han") << 0x4E2D << Script::Cjk;
    QTest::addRow("hangul") << 0xAC00 << Script::Cjk;
    QTest::addRow("hangul jamo") << 0x1100 << Script::Cjk;
    // Armenian falls under Latin rather than getting a script of its own.
    QTest::addRow("armenian counts as latin") << 0x0561 << Script::Latin;
    QTest::addRow("surrogate half") << 0xD83C << Script::None;
}

void TestScanText::scriptClass()
{
    QFETCH(int, unit);
    QFETCH(Script, expected);
    QCOMPARE(quenlet::text::scriptClass(char16_t(unit)), expected);
}

// Letters are counted per script, and a script wins with at least half of them, ties going to
// Greek; "ab αβ аб" has 2 of 6 for each script, below half, so None, "Hello Привет" has 6 of 11
// Cyrillic, and "ÀÉÎÕÜ" counts no letter at all.
void TestScanText::dominantScript_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Script>("expected");

    QTest::addRow("empty") << QString() << Script::None;
    QTest::addRow("no letters") << u"12 - 34!"_s << Script::None;
    QTest::addRow("latin") << u"Hello world"_s << Script::Latin;
    QTest::addRow("greek") << u"Καλημέρα"_s << Script::Greek;
    QTest::addRow("greek ties cyrillic") << u"αβ аб"_s << Script::Greek;
    QTest::addRow("cyrillic majority") << u"Hello Привет"_s << Script::Cyrillic;
    QTest::addRow("accented capitals vote for nothing") << u"ÀÉÎÕÜ"_s << Script::None;
    QTest::addRow("less than half") << u"ab αβ аб"_s << Script::None;
    QTest::addRow("japanese") << u"トラック"_s << Script::Cjk;
}

void TestScanText::dominantScript()
{
    QFETCH(QString, text);
    QFETCH(Script, expected);
    QCOMPARE(quenlet::text::dominantScript(text), expected);
}

// The language code decides: Greek, the Cyrillic and Arabic lists, Hebrew and Yiddish; other
// languages and the C locale give None, Japanese included.
void TestScanText::scriptOfLocaleName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Script>("expected");

    QTest::addRow("el_GR") << u"el_GR"_s << Script::Greek;
    for (const char *name : {"ru_RU", "uk_UA", "bg_BG", "sr_RS", "mk_MK", "be_BY"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << Script::Cyrillic;
    QTest::addRow("he_IL") << u"he_IL"_s << Script::Hebrew;
    QTest::addRow("yi") << u"yi"_s << Script::Hebrew;
    for (const char *name : {"ar_EG", "fa_IR", "ur_PK"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << Script::Arabic;
    QTest::addRow("en_US") << u"en_US"_s << Script::None;
    QTest::addRow("ja_JP") << u"ja_JP"_s << Script::None;
    QTest::addRow("C") << u"C"_s << Script::None;
}

void TestScanText::scriptOfLocaleName()
{
    QFETCH(QString, name);
    QFETCH(Script, expected);
    QCOMPARE(quenlet::text::scriptOfLocaleName(name), expected);
}

// The rows expect Latin vowels with y, their accented forms, Greek vowels with tonos and Cyrillic
// vowels such as ё to count, while ñ, й, σ and the unlisted ō do not.
void TestScanText::isVowel_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("expected");

    QTest::addRow("a") << u"a"_s << true;
    QTest::addRow("Y") << u"Y"_s << true;
    QTest::addRow("b") << u"b"_s << false;
    QTest::addRow("e acute") << u"é"_s << true;
    QTest::addRow("capital y acute") << u"Ý"_s << true;
    QTest::addRow("n tilde") << u"ñ"_s << false;
    QTest::addRow("small y acute") << u"ý"_s << true;
    QTest::addRow("greek omega tonos") << u"ώ"_s << true;
    QTest::addRow("greek sigma") << u"σ"_s << false;
    QTest::addRow("cyrillic yo") << u"ё"_s << true;
    QTest::addRow("cyrillic short i") << u"й"_s << false;
    QTest::addRow("o macron is not listed") << u"ō"_s << false;
}

void TestScanText::isVowel()
{
    QFETCH(QString, unit);
    QFETCH(bool, expected);
    // Only the first unit is passed; every row holds a single unit.
    QCOMPARE(quenlet::text::isVowel(unit.at(0).unicode()), expected);
}

// Plain ASCII scores 0 and tab, newline and return are free; each control character or U+FFFD
// costs 6 and ¤ costs 3; a natural Greek word earns 2, or 2.3 under a Greek hint; Greek bytes
// shown as Latin-1 score -2.5; a Latin word with one accent earns 1; mixed scripts score -2.
void TestScanText::plausibility_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Script>("hint");
    QTest::addColumn<double>("expected");

    QTest::addRow("empty") << QString() << Script::None << 0.0;
    QTest::addRow("ascii words and punctuation") << u"Hello, world! (Live)"_s << Script::None << 0.0;
    QTest::addRow("tab newline return cost nothing") << u"a\tb\nc\r"_s << Script::None << 0.0;
    QTest::addRow("one control character") << u"ab\u0001"_s << Script::None << -6.0;
    // U+0085 counts as a control character like U+0002, so the two together cost 12.
    QTest::addRow("two control characters") << u"\u0002ab\u0085"_s << Script::None << -12.0;
    QTest::addRow("replacement character") << u"ab\uFFFD"_s << Script::None << -6.0;
    QTest::addRow("suspicious symbol") << u"ab ¤"_s << Script::None << -3.0;
    QTest::addRow("natural greek") << u"Ανδρέας"_s << Script::None << 2.0;
    QTest::addRow("greek in the hinted script") << u"Ανδρέας"_s << Script::Greek << 2.3;
    QTest::addRow("greek read as latin-1") << u"ÁíäñÝáò"_s << Script::None << -2.5;
    QTest::addRow("latin word with one accent") << u"Café"_s << Script::None << 1.0;
    QTest::addRow("mixed scripts") << u"Cafй"_s << Script::None << -2.0;
    QTest::addRow("vowelless cyrillic") << u"бвгд"_s << Script::None << 0.5;
}

void TestScanText::plausibility()
{
    QFETCH(QString, text);
    QFETCH(Script, hint);
    QFETCH(double, expected);
    // Compared within 1e-9, since sums of doubles such as 2.3 need not be exact; the message shows
    // the actual score.
    QVERIFY2(qAbs(quenlet::text::plausibility(text, hint) - expected) < 1e-9,
             qPrintable(QString::number(quenlet::text::plausibility(text, hint))));
}

void TestScanText::repairMojibake_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Script>("hint");
    QTest::addColumn<QString>("expected");

    // latin1Of shows bytes one character per byte, as a tag read as Latin-1 would; misread shows
    // them through a code page by way of iconv.
    const auto latin1Of = [](const QByteArray &bytes) { return QString::fromLatin1(bytes); };
    const auto misread = [](const char *charset, const QByteArray &bytes) { return decodeAs(charset, bytes); };

    QTest::addRow("empty") << QString() << Script::None << QString();
    QTest::addRow("ascii") << u"Plain Title"_s << Script::Greek << u"Plain Title"_s;
    QTest::addRow("utf8 read as latin-1") << latin1Of(u"Café Noir"_s.toUtf8()) << Script::None << u"Café Noir"_s;
    QTest::addRow("correct latin-1 with one accent") << u"Café"_s << Script::None << u"Café"_s;
    QTest::addRow("spanish stays") << latin1Of(encodeAs("CP1252", u"Señor Niño Año"_s)) << Script::None
                                   << u"Señor Niño Año"_s;
    // With one accented letter, or two under a Latin hint, only the UTF-8 reinterpretation is
    // tried, so these stay; a Greek hint with two letters opens the code pages and "áá" becomes
    // "αα".
    QTest::addRow("one accented letter tries utf8 only") << u"á"_s << Script::Latin << u"á"_s;
    QTest::addRow("two letters and a latin hint try utf8 only") << u"áá"_s << Script::Latin << u"áá"_s;
    QTest::addRow("two letters and a greek hint open the code pages") << u"áá"_s << Script::Greek << u"αα"_s;
    QTest::addRow("cp1253 greek read as latin-1") << latin1Of(encodeAs("CP1253", u"Ανδρέας"_s)) << Script::None
                                                  << u"Ανδρέας"_s;
    QTest::addRow("koi8-r read as latin-1") << latin1Of(encodeAs("KOI8-R", u"Привет"_s)) << Script::None
                                            << u"Привет"_s;
    QTest::addRow("cp1251 with a cyrillic hint") << latin1Of(encodeAs("CP1251", u"Привет"_s)) << Script::Cyrillic
                                                 << u"Привет"_s;
    QTest::addRow("cp1252 quotes open the code pages") << latin1Of(encodeAs("CP1252", u"“Hello”"_s)) << Script::None
                                                       << u"“Hello”"_s;
    // ō and € lie beyond Latin-1, so the text cannot be bytes shown as Latin-1, and the row
    // expects it unchanged.
    QTest::addRow("beyond latin-1 without greek or cyrillic") << u"Tōkyō €"_s << Script::None << u"Tōkyō €"_s;
    QTest::addRow("utf8 cyrillic read as cp1251") << misread("CP1251", u"Привет"_s.toUtf8()) << Script::None
                                                  << u"Привет"_s;
    // The UTF-8 bytes carry и with a separate combining breve, and the repaired text has them
    // composed into й.
    QTest::addRow("repaired cyrillic is composed")
        << misread("CP1251", u"Мои\u0306 путь"_s.toUtf8()) << Script::None << u"Мой путь"_s;
    QTest::addRow("utf8 greek read as cp1253") << misread("CP1253", u"θάλασσα"_s.toUtf8()) << Script::None
                                               << u"θάλασσα"_s;
    // Latin text whose CP1252 bytes were shown as Cyrillic or Greek gets its accent back.
    QTest::addRow("latin read as cp1251") << misread("CP1251", encodeAs("CP1252", u"Café"_s)) << Script::None
                                          << u"Café"_s;
    QTest::addRow("latin read as cp1253") << misread("CP1253", encodeAs("CP1252", u"Café"_s)) << Script::None
                                          << u"Café"_s;
    // The o and e here are Cyrillic look-alikes inside Latin words, and these words stay as they
    // are.
    QTest::addRow("cyrillic look-alikes are left alone") << u"Pеtеr Sоn"_s << Script::None << u"Pеtеr Sоn"_s;
    QTest::addRow("real cyrillic is left alone") << u"Привет"_s << Script::None << u"Привет"_s;
    QTest::addRow("real greek is left alone") << u"Καλημέρα"_s << Script::None << u"Καλημέρα"_s;
}

void TestScanText::repairMojibake()
{
    QFETCH(QString, text);
    QFETCH(Script, hint);
    QFETCH(QString, expected);
    QCOMPARE(quenlet::text::repairMojibake(text, hint), expected);
}

// True when a mostly Latin word holds a letter of the given script where an accented Latin letter
// belongs; look-alikes alone, a mostly Cyrillic word or a different script give false, and any
// word in the text may qualify.
void TestScanText::hasMisreadLatinWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("expected");

    QTest::addRow("short i for e acute") << u"Cafй"_s << Script::Cyrillic << true;
    QTest::addRow("look-alikes only") << u"Pеter"_s << Script::Cyrillic << false;
    QTest::addRow("mostly cyrillic") << u"Moй"_s.append(u"ка"_s) << Script::Cyrillic << false;
    QTest::addRow("other script") << u"Cafй"_s << Script::Greek << false;
    QTest::addRow("greek iota for e acute") << u"Cafι"_s << Script::Greek << true;
    QTest::addRow("second word qualifies") << u"Ёж Cafй"_s << Script::Cyrillic << true;
}

void TestScanText::hasMisreadLatinWord()
{
    QFETCH(QString, text);
    QFETCH(Script, script);
    QFETCH(bool, expected);
    QCOMPARE(quenlet::text::hasMisreadLatinWord(text, script), expected);
}

// Text without an address marker comes back untouched, blanks included; otherwise the address with
// its brackets, or the tail after a dash, is removed and blanks are tidied, as "Live 1999" shows.
void TestScanText::stripWebAddresses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::addRow("no marker") << u"  Kind of  Blue "_s << u"  Kind of  Blue "_s;
    QTest::addRow("address in parentheses") << u"Greatest Hits (www.example.com)"_s << u"Greatest Hits"_s;
    QTest::addRow("address in square brackets") << u"Live [www.band-site.co.uk] 1999"_s << u"Live 1999"_s;
    QTest::addRow("url behind a dash") << u"Greatest Hits - http://example.com/rips?id=4"_s << u"Greatest Hits"_s;
    QTest::addRow("address in capitals") << u"WWW.EXAMPLE.COM Some Artist"_s << u"Some Artist"_s;
    QTest::addRow("e-mail") << u"Some Artist <rips@example.org>"_s << u"Some Artist"_s;
    // An @ with no address around it is not a marker, and neither is www inside a word.
    QTest::addRow("at sign without address") << u"Me @ Home"_s << u"Me @ Home"_s;
    // A name that is only an address leaves an empty result.
    QTest::addRow("only an address") << u"www.example.com"_s << QString();
    QTest::addRow("www inside a word") << u"Awww.ful"_s << u"Awww.ful"_s;
}

void TestScanText::stripWebAddresses()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(quenlet::text::stripWebAddresses(name), expected);
}

void TestScanText::looksGarbled_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::addRow("six question marks") << u"??????"_s << true;
    QTest::addRow("word ending in one question mark") << u"Help?"_s << false;
    QTest::addRow("two question marks between ascii") << u"ab?? cdef"_s << false;
    QTest::addRow("accented letter after the run") << u"ab??écdef"_s << true;
    QTest::addRow("accented letter before the run") << u"abcdé??xyzw"_s << true;
    QTest::addRow("run beside ascii only") << u"café ??x abcdef"_s << false;
    QTest::addRow("a quarter question marks") << u"ab?d?f?h"_s << true;
    QTest::addRow("line feed") << u"line\nbreak"_s << true;
    QTest::addRow("carriage return") << u"line\rbreak"_s << true;
    QTest::addRow("c1 control") << u"a\u0085b"_s << true;
    QTest::addRow("tab") << u"a\tb"_s << false;
    QTest::addRow("plain") << u"Kind of Blue"_s << false;
    QTest::addRow("empty") << QString() << false;
}

void TestScanText::looksGarbled()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(quenlet::text::looksGarbled(text), expected);
}

void TestScanText::longPathW_data()
{
    // Linux paths have no length prefix: every path comes back as it was.
    QTest::addColumn<QString>("path");

    QTest::addRow("absolute") << u"/music/Album/01.flac"_s;
    QTest::addRow("relative") << u"Album/../01.flac"_s;
    QTest::addRow("long") << QString(u"/music/"_s + QString(300, u'x') + u"/01.flac"_s);
    QTest::addRow("backslash is a file name character") << u"/music/a\\b.flac"_s;
}

void TestScanText::longPathW()
{
    QFETCH(QString, path);
    QCOMPARE(quenlet::text::longPathW(path), path);
}

QTEST_GUILESS_MAIN(TestScanText)
#include "tst_scantext.moc"
