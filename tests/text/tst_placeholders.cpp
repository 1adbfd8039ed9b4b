// Placeholder titles from the packaged resource, folder words, years and numbers, the artist and
// title split of folder names, the naming folder and artist-key equality.

#include "text/placeholders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each slot pair named X_data and X is a data-driven test: QTest runs X once for every row that
// X_data adds.
class TestPlaceholders final : public QObject
{
    Q_OBJECT

private slots:
    void resourceLoads();

    void isPlaceholderTitle_data();
    void isPlaceholderTitle();
    void isFolderWord_data();
    void isFolderWord();
    void isYearOrNumber_data();
    void isYearOrNumber();

    void splitFolderName_data();
    void splitFolderName();
    void namingFolder();
    void sameFoldedName_data();
    void sameFoldedName();
};

// Reads the packaged JSON directly and compares it with what placeholderPatterns built from it:
// the junk collection holds as many entries as the JSON array, and the prefix and numbered lists
// become valid regular expressions.
void TestPlaceholders::resourceLoads()
{
    QFile file(u":/data/placeholders.json"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(root.value(u"wmpPrefix"_s).toArray().size(), 25);
    QCOMPARE(root.value(u"junk"_s).toArray().size(), 34);
    QCOMPARE(root.value(u"numbered"_s).toArray().size(), 15);

    const quenlet::names::PlaceholderPatterns &p = quenlet::names::placeholderPatterns();
    QVERIFY(p.prefix.isValid());
    QVERIFY(p.numbered.isValid());
    QCOMPARE(p.junk.size(), 34);
    // Both patterns are tried on lower-case samples, one plain prefix phrase and one word followed
    // by a track number.
    QVERIFY(p.prefix.match(u"unknown album"_s).hasMatch());
    QVERIFY(p.numbered.match(u"track 7"_s).hasMatch());
    // The notes for maintainers are no placeholder word.
    QVERIFY(!p.junk.contains(root.value(u"_"_s).toString()));
}

// The rows cover unwrapped brackets, empty and blank text, player phrases in several languages
// with or without a rip date, numbered track titles, lone numbers, folder words, junk and garbled
// text; "Unknown Shores" and "Track of the Year" show that a leading unknown or track word alone
// is not enough.
void TestPlaceholders::isPlaceholderTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::addRow("angle brackets") << u"<Unknown Artist>"_s << true;
    QTest::addRow("square brackets") << u"[Untitled]"_s << true;
    QTest::addRow("round brackets") << u"(track)"_s << true;
    // Nested brackets are unwrapped until nothing is left, and the empty result counts as a
    // placeholder like the empty text below.
    QTest::addRow("empty after unwrapping") << u"((  ))"_s << true;
    QTest::addRow("empty") << QString() << true;
    QTest::addRow("blanks") << u"   "_s << true;
    QTest::addRow("rip date") << u"Unknown Album (14/3/2009 21:07:45)"_s << true;
    QTest::addRow("greek player words") << u"Άγνωστο άλμπουμ (2009)"_s << true;
    QTest::addRow("russian player words") << u"Неизвестный альбом"_s << true;
    QTest::addRow("german player words") << u"Unbekannter Künstler"_s << true;
    QTest::addRow("unknown shores") << u"Unknown Shores"_s << false;
    QTest::addRow("Track 5") << u"Track 5"_s << true;
    QTest::addRow("track no. 5") << u"track no. 5"_s << true;
    QTest::addRow("Audio Track 14") << u"Audio Track 14"_s << true;
    QTest::addRow("audiotrack 3") << u"audiotrack 3"_s << true;
    QTest::addRow("Piste 3 (2)") << u"Piste 3 (2)"_s << true;
    QTest::addRow("japanese") << u"トラック 3"_s << true;
    // The Greek word carries an accent, so the title is folded before the numbered pattern can
    // match it.
    QTest::addRow("greek numbered, folded") << u"Κομμάτι 5"_s << true;
    QTest::addRow("with unknown artist") << u"track 01 unknown artist"_s << true;
    QTest::addRow("Track of the Year") << u"Track of the Year"_s << false;
    // In these rows a bare 7 or 07 is a placeholder but 17 is not: a leading zero is allowed, a
    // second significant digit is not.
    QTest::addRow("7") << u"7"_s << true;
    QTest::addRow("07") << u"07"_s << true;
    QTest::addRow("17") << u"17"_s << false;
    QTest::addRow("folder word") << u"FLAC"_s << true;
    QTest::addRow("junk with accents") << u"Ningún Título"_s << true;
    QTest::addRow("junk") << u"Various Artists"_s << true;
    QTest::addRow("garbled") << u"??????"_s << true;
    QTest::addRow("control character") << u"Abc\u0001"_s << true;
    // "Disc 1" stays a real title here, and isFolderWord_data rejects it as a folder word too
    // because of its number.
    QTest::addRow("Disc 1") << u"Disc 1"_s << false;
    QTest::addRow("a real title") << u"Kind of Blue"_s << false;
    QTest::addRow("a real greek title") << u"Ωδή στη χαρά"_s << false;
}

void TestPlaceholders::isPlaceholderTitle()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(quenlet::names::isPlaceholderTitle(text), expected);
}

// The whole trimmed text must be one folder word, compared regardless of case: "mp3s" is one,
// "Flacs" is not, "Disc 1" with its number is not, and empty text is not.
void TestPlaceholders::isFolderWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::addRow("FLAC") << u"FLAC"_s << true;
    QTest::addRow("Songs with blanks") << u"  Songs "_s << true;
    QTest::addRow("disc") << u"disc"_s << true;
    QTest::addRow("mp3s") << u"mp3s"_s << true;
    QTest::addRow("Disc 1") << u"Disc 1"_s << false;
    QTest::addRow("Flacs") << u"Flacs"_s << false;
    QTest::addRow("empty") << QString() << false;
}

void TestPlaceholders::isFolderWord()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(quenlet::names::isFolderWord(text), expected);
}

// Four-digit years between 1899 and 2100 pass, those two bounds both rejected, as do one- or
// two-digit numbers after trimming; three digits or a trailing letter fail.
void TestPlaceholders::isYearOrNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::addRow("1999") << u"1999"_s << true;
    QTest::addRow("2099") << u"2099"_s << true;
    QTest::addRow("07") << u"07"_s << true;
    QTest::addRow("7 with blanks") << u" 7 "_s << true;
    QTest::addRow("1899") << u"1899"_s << false;
    QTest::addRow("2100") << u"2100"_s << false;
    QTest::addRow("123") << u"123"_s << false;
    QTest::addRow("1999a") << u"1999a"_s << false;
}

void TestPlaceholders::isYearOrNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(quenlet::names::isYearOrNumber(text), expected);
}

// Each row gives a folder name, a fallback used for disc folders, and the expected artist and
// title; an empty artist means no artist was found.
void TestPlaceholders::splitFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");

    // The split is at the en dash, and bracketed groups such as (Remastered) and [FLAC] are
    // dropped from the title.
    QTest::addRow("en dash, brackets removed") << u"Some Band – Some Album (Remastered) [FLAC]"_s << QString()
                                               << u"Some Band"_s << u"Some Album"_s;
    // A year on the artist side leaves the artist empty rather than taking the year as a name.
    QTest::addRow("year before the dash") << u"1979 - Some Album"_s << QString() << QString() << u"Some Album"_s;
    // A disc folder like CD2 names no album, so the fallback name is split instead; without a
    // fallback the folder name stays the title.
    QTest::addRow("disc folder takes the fallback") << u"CD2"_s << u"Some Band - Some Album"_s << u"Some Band"_s
                                                    << u"Some Album"_s;
    QTest::addRow("disc folder without fallback") << u"CD2"_s << QString() << QString() << u"CD2"_s;
    QTest::addRow("no separator") << u"Greatest Hits"_s << QString() << QString() << u"Greatest Hits"_s;
    // The dash needs a blank before it to separate, so "- Intro" here and "Jean-Michel Jarre"
    // below stay whole titles.
    QTest::addRow("dash without blank before") << u"- Intro"_s << QString() << QString() << u"- Intro"_s;
    // Removing the brackets would leave nothing, so the text is kept as it was for the title.
    QTest::addRow("only brackets") << u"(2001)"_s << QString() << QString() << u"(2001)"_s;
    QTest::addRow("year after the dash") << u"Band - 1999 - Album"_s << QString() << u"Band"_s << u"Album"_s;
    QTest::addRow("disc word before the dash") << u"CD1 - Album"_s << QString() << QString() << u"Album"_s;
    QTest::addRow("blank before a dash only") << u"Band -Album"_s << QString() << u"Band"_s << u"Album"_s;
    QTest::addRow("em dash") << u"Band — Album"_s << QString() << u"Band"_s << u"Album"_s;
    // The en dash is preferred even though a spaced hyphen comes first, so the artist keeps "A -
    // B".
    QTest::addRow("en dash wins over hyphen") << u"A - B – C"_s << QString() << u"A - B"_s << u"C"_s;
    QTest::addRow("hyphen inside a word") << u"Jean-Michel Jarre"_s << QString() << QString() << u"Jean-Michel Jarre"_s;
}

void TestPlaceholders::splitFolderName()
{
    QFETCH(QString, name);
    QFETCH(QString, fallback);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    // Both outputs start as "stale", so the rows prove that splitFolderName writes both, empty
    // strings included.
    QString gotArtist = u"stale"_s;
    QString gotTitle = u"stale"_s;
    quenlet::scan::splitFolderName(name, fallback, gotArtist, gotTitle);
    QCOMPARE(gotArtist, artist);
    QCOMPARE(gotTitle, title);
}

// Builds FLAC directly under the root, Album/mp3s and Other in a temporary directory: the mp3s
// folder is named by its parent Album, while FLAC stays itself because stepping up would reach the
// root.
void TestPlaceholders::namingFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path();
    for (const QString &dir : {u"FLAC"_s, u"Album/mp3s"_s, u"Other"_s})
        QVERIFY(QDir().mkpath(root + u'/' + dir));

    const auto naming = [&root](const QString &dir) {
        return quenlet::scan::namingFolder(QFileInfo(root + u'/' + dir), root).absoluteFilePath();
    };
    QCOMPARE(naming(u"FLAC"_s), root + u"/FLAC"_s);
    QCOMPARE(naming(u"Album/mp3s"_s), root + u"/Album"_s);
    QCOMPARE(naming(u"Other"_s), root + u"/Other"_s);
    // The root given with a trailing slash is still the root.
    QCOMPARE(quenlet::scan::namingFolder(QFileInfo(root + u"/FLAC"_s), root + u'/').absoluteFilePath(),
             root + u"/FLAC"_s);
}

// Names are folded before comparing: a leading article is dropped, punctuation turns into blanks,
// accents and case are removed; an empty name equals nothing, not even another empty one.
void TestPlaceholders::sameFoldedName_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("expected");

    QTest::addRow("article dropped") << u"The Band"_s << u"Band"_s << true;
    QTest::addRow("punctuation") << u"AC/DC"_s << u"ac dc"_s << true;
    QTest::addRow("accents") << u"Sigur Rós"_s << u"sigur ros"_s << true;
    QTest::addRow("against empty") << u"Band"_s << QString() << false;
    QTest::addRow("both empty") << QString() << QString() << false;
    QTest::addRow("different") << u"Foo"_s << u"Bar"_s << false;
}

void TestPlaceholders::sameFoldedName()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, expected);
    QCOMPARE(quenlet::names::sameFoldedName(a, b), expected);
}

QTEST_GUILESS_MAIN(TestPlaceholders)
#include "tst_placeholders.moc"
