// The album database's text rules. Their results are stored in every album database and every local
// text index, so the tables here are golden values: a change of any row is a change of the rules.

#include "albumdb/mbtext.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

namespace {

// Copies the UTF-8 bytes of the text into a std::string, the form the mbtext functions take.
std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// The view points into the array's own buffer with no copy, so it is valid only while that array
// lives; each use here passes an array that outlives the call.
std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// Decodes UTF-8 from mbtext back into a QString so results compare against the QStringLiteral
// rows.
QString qt(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QStringList words(const QString &text)
{
    QStringList out;
    // The words keep the order wordsOf returns them in, and the words rows pin that order.
    for (const std::string &w : mbtext::wordsOf(utf8(text)))
        out.append(qt(w));
    return out;
}

} // namespace

// Each slot pins one mbtext rule against fixed rows; the *_data slots feed their same-named slot.
class TestMbText final : public QObject
{
    Q_OBJECT

private slots:
    void revision();
    void fold_data();
    void fold();
    void illFormed_data();
    void illFormed();
    void longDecomposition();
    void words_data();
    void words();
    void scripts_data();
    void scripts();
    void skeleton_data();
    void skeleton();
    void searchKeys_data();
    void searchKeys();
    void nonLatinSkeleton_data();
    void nonLatinSkeleton();
    void patterns();
    void everyCodePoint();
};

void TestMbText::revision()
{
    // The revision string and the default scripts {1, 2} are pinned exactly; the Unicode version
    // is only checked for being non-empty.
    QCOMPARE(QByteArray(mbtext::revision()), QByteArray("e966d1190dd7"));
    QVERIFY(!QByteArray(mbtext::unicodeVersion()).isEmpty());
    QCOMPARE(mbtext::defaultScripts(), (std::vector<int>{1, 2}));
}

void TestMbText::fold_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("folded");

    // "é" and "à" lose their accents, "&" becomes "and", and both "-" and "—" separate words.
    QTest::addRow("accents, ampersand, dash") << QStringLiteral("Beyoncé & Jay-Z — Déjà Vu").toUtf8()
                                               << QStringLiteral("beyonce and jay z deja vu");
    // The accents go and each final "ς" is written as "σ".
    QTest::addRow("greek accents and final sigma") << QStringLiteral("Μάνος Χατζιδάκις").toUtf8()
                                                   << QStringLiteral("μανοσ χατζιδακισ");
    // This row and the next two keep letters that have no base letter plus accent form: "ß", the
    // "fi" ligature and "ø" are left as they are.
    QTest::addRow("sharp s stays") << QStringLiteral("Straße").toUtf8() << QStringLiteral("straße");
    QTest::addRow("ligature stays") << QStringLiteral("\uFB01nal").toUtf8() << QStringLiteral("\uFB01nal");
    QTest::addRow("o with stroke stays") << QStringLiteral("Røyksopp").toUtf8() << QStringLiteral("røyksopp");
    QTest::addRow("apostrophe separates") << QStringLiteral("Don’t Stop").toUtf8() << QStringLiteral("don t stop");
    QTest::addRow("slash separates") << QByteArray("AC/DC") << QStringLiteral("ac dc");
    // "&" becomes " and " even with no spaces round it.
    QTest::addRow("ampersand inside a word") << QByteArray("R&B") << QStringLiteral("r and b");
    QTest::addRow("punctuation only") << QStringLiteral("— / —").toUtf8() << QString();
    // 0xC3 with no valid continuation decodes to U+FFFD and "(" is punctuation; both separate, so
    // nothing is left.
    QTest::addRow("broken sequence") << QByteArray("\xC3\x28") << QString();
    QTest::addRow("empty") << QByteArray() << QString();
    // "İ" folds to a plain "i" with no combining dot left behind.
    QTest::addRow("dotted capital I") << QStringLiteral("İSTANBUL").toUtf8() << QStringLiteral("istanbul");
    QTest::addRow("zero byte separates") << QByteArray("a\0b", 3) << QStringLiteral("a b");
    // The syllable splits into its three jamo.
    QTest::addRow("hangul decomposes") << QStringLiteral("한").toUtf8() << QStringLiteral("\u1112\u1161\u11AB");
    // "²" is kept as it is and is not turned into "2".
    QTest::addRow("superscript two is a number") << QStringLiteral("x²y").toUtf8() << QStringLiteral("x²y");
    // A spacing mark survives the base fold but separates like any mark in the fold.
    QTest::addRow("spacing mark") << QStringLiteral("\u0915\u093F\u0915").toUtf8() << QStringLiteral("\u0915 \u0915");
}

void TestMbText::fold()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, folded);
    // Each row's bytes go through foldUtf8, and the result is compared after decoding back to
    // UTF-16.
    QCOMPARE(qt(mbtext::foldUtf8(view(text))), folded);
}

void TestMbText::illFormed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoded");

    const QString r(QChar(0xFFFD));
    // Each byte of an ill-formed sequence gives its own U+FFFD: the two bytes of a cut-short
    // three-byte sequence give two, then "A" follows.
    QTest::addRow("truncated three-byte sequence") << QByteArray("\xE2\x82" "A") << r + r + QStringLiteral("A");
    // Overlong encodings and encoded surrogates are rejected rather than decoded, one U+FFFD per
    // byte.
    QTest::addRow("overlong nul") << QByteArray("\xC0\x80") << r + r;
    QTest::addRow("surrogate") << QByteArray("\xED\xA0\x80") << r + r + r;
    // The four bytes of a value past U+10FFFF give four replacements.
    QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << r + r + r + r;
    QTest::addRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << r + r + r;
    QTest::addRow("lone continuation") << QByteArray("a\x80" "b") << QStringLiteral("a") + r + QStringLiteral("b");
    // A well-formed four-byte sequence decodes to one code point outside the BMP.
    QTest::addRow("four bytes") << QStringLiteral("\U0001D11E").toUtf8() << QStringLiteral("\U0001D11E");
}

void TestMbText::illFormed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoded);
    const std::u32string cps = mbtext::decodeUtf8(view(bytes));
    QCOMPARE(QString::fromUcs4(cps.data(), qsizetype(cps.size())), decoded);
    // Every U+FFFD separates words like any other sign.
    const QString folded = qt(mbtext::foldUtf8(view(bytes)));
    QVERIFY(!folded.contains(QChar(0xFFFD)));
    // Code points beyond Unicode produce no bytes.
    QCOMPARE(mbtext::encodeUtf8(std::u32string{U'a', char32_t(0x110000), U'b'}), std::string("ab"));
}

void TestMbText::longDecomposition()
{
    // U+1F82 is three bytes and four code points once decomposed: the buffer must grow.
    const QByteArray text = QString(QChar(0x1F82)).repeated(40).toUtf8();
    const std::u32string base = mbtext::baseFold(view(text));
    // Each U+1F82 ends as a single "α": its accent marks are Mn and go, so 40 characters in gives
    // 40 out.
    QCOMPARE(base.size(), size_t(40));
    QVERIFY(std::all_of(base.begin(), base.end(), [](char32_t c) { return c == U'α'; }));

    // Spacing marks (Mc) stay in the base fold; nonspacing ones (Mn) go.
    QCOMPARE(mbtext::baseFold(utf8(QStringLiteral("\u0915\u093F"))), std::u32string(U"\u0915\u093F"));
    QCOMPARE(mbtext::baseFold(utf8(QStringLiteral("e\u0301"))), std::u32string(U"e"));
}

void TestMbText::words_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");

    // "track", "intro", "live" and "1" are dropped; only two words survive.
    QTest::addRow("stop words and numbers go") << QStringLiteral("Track 1: Intro / Dancing Queen (Live)")
                                               << QStringList{QStringLiteral("dancing"), QStringLiteral("queen")};
    // The words come out sorted by bytes, not by position: "dark" < "moon" < "remaster" < "side",
    // with "the", "of" and "2011" gone.
    QTest::addRow("byte order") << QStringLiteral("The Dark Side of the Moon (2011 Remaster)")
                                << QStringList{QStringLiteral("dark"), QStringLiteral("moon"),
                                               QStringLiteral("remaster"), QStringLiteral("side")};
    // "4th" holds a decimal digit, so the whole word goes and not just the digit.
    QTest::addRow("a digit takes the word") << QStringLiteral("4th Street") << QStringList{QStringLiteral("street")};
    QTest::addRow("superscript is no decimal digit") << QStringLiteral("x²y") << QStringList{QStringLiteral("x²y")};
    // "R&B" folds to "r and b", and none of those words is kept.
    QTest::addRow("too short") << QStringLiteral("R&B") << QStringList{};
    // "zorba" and "ZORBA" fold to one word, "και" goes, and the Greek word sorts after the Latin
    // one because its UTF-8 bytes are all above 0x7F.
    QTest::addRow("duplicates once, greek after latin")
        << QStringLiteral("Ζορμπάς zorba ZORBA και")
        << QStringList{QStringLiteral("zorba"), QStringLiteral("ζορμπασ")};
    QTest::addRow("empty") << QString() << QStringList{};
}

void TestMbText::words()
{
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QCOMPARE(::words(text), words);
}

void TestMbText::scripts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("script");
    QTest::addColumn<int>("flags");

    // The script is the first non-Latin one met, 1 Greek, 2 Cyrillic, 3 Hebrew, 4 Arabic, 0 none;
    // the flags set bit 1 << script for each non-Latin script present, so Cyrillic then Greek
    // gives script 2 and flags 4 | 2 = 6.
    QTest::addRow("latin then greek") << QStringLiteral("Beethoven: Σονάτα") << 1 << 2;
    QTest::addRow("first script decides") << QStringLiteral("Моцарт / Μότσαρτ") << 2 << 6;
    QTest::addRow("hebrew") << QStringLiteral("שלום") << 3 << 8;
    QTest::addRow("arabic") << QStringLiteral("سلام") << 4 << 16;
    // Greek Extended letters with breathing marks still count as Greek.
    QTest::addRow("greek extended") << QStringLiteral("ἀγάπη") << 1 << 2;
    QTest::addRow("latin") << QStringLiteral("Abba") << 0 << 0;
    QTest::addRow("empty") << QString() << 0 << 0;
}

void TestMbText::scripts()
{
    QFETCH(QString, text);
    QFETCH(int, script);
    QFETCH(int, flags);
    QCOMPARE(mbtext::scriptOfFolded(utf8(text)), script);
    QCOMPARE(mbtext::scriptFlags(utf8(text)), flags);
}

void TestMbText::skeleton_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("skeleton");

    // Greek maps to Latin letters: "χ" to "x" and the final "ς" to "s".
    QTest::addRow("greek") << QStringLiteral("Μάνος Χατζιδάκις") << QStringLiteral("manos xatzidakis");
    QTest::addRow("latin h stays") << QStringLiteral("Manos Hatzidakis") << QStringLiteral("manos hatzidakis");
    // "и" followed by "й" ends as a single "i", and "ч" becomes "c".
    QTest::addRow("cyrillic i runs collapse") << QStringLiteral("Чайковский") << QStringLiteral("caikovski");
    // The Latin spelling gives "txekovski" where the Cyrillic one gives "caikovski"; searchKeys
    // supplies the readings that meet.
    QTest::addRow("latin digraphs") << QStringLiteral("Tchaikovsky") << QStringLiteral("txekovski");
    // Greek "μπ" and Latin "b" both become "v", so the two spellings share "zorvas".
    QTest::addRow("greek mp") << QStringLiteral("Ζορμπάς") << QStringLiteral("zorvas");
    QTest::addRow("latin b") << QStringLiteral("Zorbas") << QStringLiteral("zorvas");
    QTest::addRow("cyrillic shch") << QStringLiteral("Борис Гребенщиков") << QStringLiteral("boris grebensikov");
    // A run of one letter or digit collapses to one: "bb" gives a single "v", and "2001" gives
    // "201".
    QTest::addRow("digits collapse") << QStringLiteral("Abba 2001") << QStringLiteral("ava 201");
    QTest::addRow("digits as letters") << QStringLiteral("4 Non Blondes") << QStringLiteral("ps non vlondes");
    // "q" becomes "k" and "ee" a single "e".
    QTest::addRow("q and doubled e") << QStringLiteral("Queen") << QStringLiteral("kuen");
    // "ö" loses its diaeresis, "b" becomes "v" and "j" becomes "i".
    QTest::addRow("diaeresis dropped") << QStringLiteral("Björk") << QStringLiteral("viork");
    // A text of only these signs gives an empty skeleton.
    QTest::addRow("hard and soft signs vanish") << QStringLiteral("ъь") << QString();
    QTest::addRow("cyrillic ye digraph") << QStringLiteral("Васильев") << QStringLiteral("vasilev");
    // Latin words in mixed text are only lowercased, while the Greek "ου" becomes "u".
    QTest::addRow("latin in a greek text passes") << QStringLiteral("Various Artists: Τα τραγούδια μας")
                                                  << QStringLiteral("various artists ta tragudia mas");
}

void TestMbText::skeleton()
{
    QFETCH(QString, text);
    QFETCH(QString, skeleton);
    QCOMPARE(qt(mbtext::skeleton(utf8(text))), skeleton);
}

void TestMbText::searchKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("keys");
    // The flags pick readings for Latin text: bit 2 adds Greek readings, bit 4 Cyrillic ones; here
    // "h" is read both as "i" and as "x", and the order of the keys is part of the expected
    // result.
    QTest::addRow("greek h readings") << QStringLiteral("Manos Hatzidakis") << 2
                                      << QStringList{QStringLiteral("manos iatzidakis"), QStringLiteral("manos xatzidakis")};
    // Readings that give the same key appear once.
    QTest::addRow("tch, kept once") << QStringLiteral("Tchaikovsky") << 4 << QStringList{QStringLiteral("caikovski")};
    QTest::addRow("ch readings") << QStringLiteral("Chaikovsky") << 4
                                 << QStringList{QStringLiteral("caikovski"), QStringLiteral("haikovski")};
    // With both bits set, the Greek readings come first, then the Cyrillic one.
    QTest::addRow("both scripts") << QStringLiteral("Boris Grebenshchikov") << 6
                                  << QStringList{QStringLiteral("voris grevensikikov"),
                                                 QStringLiteral("voris grevensxkxikov"),
                                                 QStringLiteral("boris grebensikov")};
    QTest::addRow("lone h reads as i") << QStringLiteral("h kardia mou") << 2
                                       << QStringList{QStringLiteral("i kardia mu"), QStringLiteral("i kardia mi")};
    // Non-Latin text gives just its own skeleton, even with flags 0.
    QTest::addRow("greek text: its skeleton, whatever the flags") << QStringLiteral("Μάνος Χατζιδάκις") << 0
                                                                  << QStringList{QStringLiteral("manos xatzidakis")};
    QTest::addRow("cyrillic text") << QStringLiteral("Чайковский") << 6 << QStringList{QStringLiteral("caikovski")};
    QTest::addRow("latin, no flags") << QStringLiteral("Manos Hatzidakis") << 0 << QStringList{};
    // Bits 1, 8 and 16 select no readings, so Latin text gets no keys.
    QTest::addRow("other bits ignored") << QStringLiteral("Abba") << (1 | 8 | 16) << QStringList{};
    QTest::addRow("ai left out in half the readings") << QStringLiteral("Kaiti") << 2
                                                      << QStringList{QStringLiteral("keti"), QStringLiteral("kaiti")};
}

void TestMbText::searchKeys()
{
    QFETCH(QString, text);
    QFETCH(int, flags);
    QFETCH(QStringList, keys);
    QStringList got;
    for (const std::string &key : mbtext::searchKeys(utf8(text), flags))
        got << qt(key);
    // Compared as lists, so the order of the keys counts.
    QCOMPARE(got, keys);
}

void TestMbText::nonLatinSkeleton_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("row");
    QTest::addColumn<QString>("text");
    // True when the artist or the title holds Greek or Cyrillic text; the text is then the
    // skeleton of the artist and the title joined by a space.
    QTest::addRow("various artists, greek title") << QStringLiteral("Various Artists") << QStringLiteral("Τα τραγούδια μας")
                                                  << true << QStringLiteral("various artists ta tragudia mas");
    QTest::addRow("latin names") << QStringLiteral("Abba") << QStringLiteral("Gold") << false << QString();
    // Hebrew or Arabic in either name gives false, even with a Greek title.
    QTest::addRow("hebrew artist, greek title") << QStringLiteral("שלום") << QStringLiteral("Θάλασσα") << false
                                                << QString();
    QTest::addRow("arabic artist") << QStringLiteral("سلام") << QStringLiteral("Ζορμπάς") << false << QString();
    QTest::addRow("greek artist, latin title") << QStringLiteral("Ζορμπάς") << QStringLiteral("Zorba Dance") << true
                                               << QStringLiteral("zorvas zorba dance");
    QTest::addRow("cyrillic artist") << QStringLiteral("Борис Гребенщиков") << QStringLiteral("Радио Африка") << true
                                     << QStringLiteral("boris grebensikov radio afrika");
    QTest::addRow("hard and soft signs") << QStringLiteral("Объявление") << QStringLiteral("Мальчик") << true
                                         << QStringLiteral("obavlenie malcik");
    // The result is true even though the skeleton is empty.
    QTest::addRow("signs alone") << QStringLiteral("ъь") << QStringLiteral("ьъ") << true << QString();
}

void TestMbText::nonLatinSkeleton()
{
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(bool, row);
    QFETCH(QString, text);
    // Seeded with a marker so that a false result can be seen to leave the output string alone.
    std::string out = "untouched";
    QCOMPARE(mbtext::nonLatinSkeleton(utf8(artist), utf8(title), &out), row);
    QCOMPARE(qt(out), row ? text : QStringLiteral("untouched"));
    // The overload without an output pointer must give the same answer.
    QCOMPARE(mbtext::nonLatinSkeleton(utf8(artist), utf8(title)), row);
}

void TestMbText::patterns()
{
    const QString various = QString::fromLatin1(mbtext::variousArtistsPattern());
    const QString edition = QString::fromLatin1(mbtext::editionSuffixPattern());
    // The pattern lengths are pinned, so any edit to either pattern fails here.
    QCOMPARE(various.size(), 261);
    QCOMPARE(edition.size(), 368);

    const QRegularExpression va(various, QRegularExpression::CaseInsensitiveOption);
    QVERIFY(va.isValid());
    // Names that must count as various artists, including web addresses, disc labels and bare
    // numbers.
    for (const char *name : {"Various Artists", "V.A.", "va", "www.example.com", "mp3.gr", "CD 2", "12", "O.S.T."})
        QVERIFY2(va.match(QString::fromLatin1(name)).hasMatch(), name);
    // A longer band name and "Disc" alone must not match.
    for (const char *name : {"Abba", "Various Artist Band", "Disc"})
        QVERIFY2(!va.match(QString::fromLatin1(name)).hasMatch(), name);

    const QRegularExpression ed(edition, QRegularExpression::CaseInsensitiveOption);
    QVERIFY(ed.isValid());
    // A trailing edition note is removed together with the space before it, and a plain title is
    // left as it is.
    QCOMPARE(QStringLiteral("Abbey Road (2009 Remaster)").remove(ed), QStringLiteral("Abbey Road"));
    QCOMPARE(QStringLiteral("Kind of Blue [Legacy] FLAC").remove(ed), QStringLiteral("Kind of Blue"));
    QCOMPARE(QStringLiteral("Requiem CD 2").remove(ed), QStringLiteral("Requiem"));
    QCOMPARE(QStringLiteral("Help!").remove(ed), QStringLiteral("Help!"));
}

// Every code point of Unicode through the base fold, the fold and the skeleton, hashed: the rules
// and the character data under them are pinned as a whole.
void TestMbText::everyCodePoint()
{
    QCryptographicHash base(QCryptographicHash::Sha1);
    QCryptographicHash folded(QCryptographicHash::Sha1);
    QCryptographicHash skeletons(QCryptographicHash::Sha1);
    // Surrogates are skipped because they have no UTF-8 form, which leaves 0x110000 - 0x800 =
    // 1,112,064 code points.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string text = mbtext::encodeUtf8(std::u32string(1, cp));
        const std::u32string b = mbtext::baseFold(text);
        // The base fold is hashed as its raw 4-byte code units.
        base.addData(QByteArrayView(reinterpret_cast<const char *>(b.data()), qsizetype(b.size() * 4)));
        // The "|" after each code point keeps the outputs apart, so an empty result, or output
        // moving from one code point to the next, changes the digest.
        base.addData("|");
        const std::string f = mbtext::foldUtf8(text);
        folded.addData(QByteArrayView(f.data(), qsizetype(f.size())));
        folded.addData("|");
        const std::string s = mbtext::skeleton(text);
        skeletons.addData(QByteArrayView(s.data(), qsizetype(s.size())));
        skeletons.addData("|");
    }
    const QByteArrayList digests{base.result().toHex(), folded.result().toHex(), skeletons.result().toHex()};
    // Unicode 15.0 character data (utf8proc 2.8).
    QCOMPARE(digests, (QByteArrayList{"966ee9381ac424336b99522817be42e66489342a",
                                      "743c3f0310e042acfacb325c350d2a56c61114b8",
                                      "11bb60d0f68891686dad2c248e854b4a7837037b"}));
}

QTEST_GUILESS_MAIN(TestMbText)
#include "tst_mbtext.moc"
