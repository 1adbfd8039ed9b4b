/*
 * Data-driven Qt tests pin the text helpers of the library: name folding, artist keys, track
 * search text and time lists, the compilation guess, clock formatting, search keys, composer
 * targets and a set of fixed strings. Each `_data` slot adds rows of input and expected output,
 * and the slot of the same name fetches them with QFETCH and compares. Some helpers are called as
 * free or static functions. Others need a Library object and go through `library()`, which builds
 * one instance on first use with `XDG_DATA_HOME` pointed at a temporary directory. A few calls go
 * through `QMetaObject::invokeMethod` or `property()`, which also checks that the window can reach
 * them by name.
 */
#include "text/libtext.h"
#include "library/library.h"
#include "library/namefold.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// Builds QStrings from UTF-8 literals, so the accented and non-Latin test data reads as written.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Each pair becomes one track map. A null value leaves the map empty, so the row stands for a
// track lacking that field, while an empty string still inserts the key with an empty value.
QVariantList tracks(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    QVariantList list;
    for (const auto &[key, value] : rows) {
        QVariantMap entry;
        if (value)
            entry.insert(QString::fromUtf8(key), QString::fromUtf8(value));
        list.append(entry);
    }
    return list;
}

} // namespace

class TestNameFold : public QObject
{
    Q_OBJECT

private slots:
    // These outputs are stored in the library; a change here breaks every stored key.
    void fold_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("folded");
        QTest::addRow("empty") << QString() << QString();
        // Sharp s expands to two letters, so the folded text can be longer than the input.
        QTest::addRow("sharp s") << s("Straße") << s("strasse");
        QTest::addRow("capitals") << s("STRASSE") << s("strasse");
        QTest::addRow("ae and o slash") << s("Ærø") << s("aero");
        QTest::addRow("l stroke, acute") << s("Łódź") << s("lodz");
        QTest::addRow("thorn") << s("Þór") << s("thor");
        QTest::addRow("punctuation stays") << s("AC/DC") << s("ac/dc");
        // The final sigma is folded to the ordinary sigma and the accent is dropped, so both
        // spellings of a word end up with one key.
        QTest::addRow("greek final sigma") << s("Οδυσσεύς") << s("οδυσσευσ");
        QTest::addRow("eth, d stroke, h stroke, dotless i") << s("ÐđĦı") << s("ddhi");
        QTest::addRow("oe") << s("Œuvre") << s("oeuvre");
        QTest::addRow("blanks stay") << s("  Sigur  Rós ") << s("  sigur  ros ");
        // This row and the next expect compatibility forms to stay: folding lowercases them but
        // does not split the ligature or turn full-width letters into ASCII, as NFKC would.
        QTest::addRow("ligature not decomposed") << s("ﬁne") << s("ﬁne");
        QTest::addRow("full-width kept") << s("ＡＢ") << s("ａｂ");
        // Per the row name, a base letter followed by a combining accent must fold to the same
        // text as the precomposed letter.
        QTest::addRow("precomposed and combining agree") << s("Cafe\xCC\x81") << s("cafe");
    }
    void fold()
    {
        QFETCH(QString, input);
        QFETCH(QString, folded);
        // The static form is tested here; windowCalls checks that the same fold is reachable by
        // name on the object.
        QCOMPARE(Library::fold(input), folded);
    }

    void artistKey_data()
    {
        QTest::addColumn<QString>("credit");
        QTest::addColumn<QString>("key");
        // An article is stripped only at the very start and only when a blank follows. So "The
        // The" keeps its second word, "A-ha" keeps its A, and leading blanks stop the strip.
        QTest::addRow("article") << s("The Beatles") << s("beatles");
        QTest::addRow("slash") << s("AC/DC") << s("ac dc");
        // Only the text before the semicolon counts, yet a leading semicolon does not give an
        // empty key: ";Foo" still gives "foo".
        QTest::addRow("semicolon cuts") << s("Los Lobos; Los Lonely Boys") << s("lobos");
        QTest::addRow("leading semicolon") << s(";Foo") << s("foo");
        QTest::addRow("one article only") << s("The The") << s("the");
        QTest::addRow("article needs blank") << s("A-ha") << s("a ha");
        QTest::addRow("no article after blanks") << s("  The Who") << s("the who");
        QTest::addRow("accents") << s("Sigur Rós") << s("sigur ros");
        QTest::addRow("only punctuation") << s("...!!!") << QString();
        // Runs of blanks and punctuation collapse to one blank and trailing ones vanish, so "Simon
        // &  Garfunkel!" gives "simon garfunkel". Unlike fold, a slash becomes a blank.
        QTest::addRow("runs become one blank") << s("Simon  &  Garfunkel!") << s("simon garfunkel");
        // Articles of other languages (Les, El) are stripped too, and the rest is folded like fold
        // does.
        QTest::addRow("article in order") << s("Les Négresses Vertes") << s("negresses vertes");
        QTest::addRow("el") << s("El Último") << s("ultimo");
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("digits kept") << s("Blink-182") << s("blink 182");
    }
    void artistKey()
    {
        QFETCH(QString, credit);
        QFETCH(QString, key);
        QCOMPARE(::artistKey(credit), key);
    }

    void trackSearchText()
    {
        // Titles are folded and joined with single blanks. An empty title adds nothing, so
        // "Intro", "" and "Ça va" give "intro ca va" with no doubled blank.
        QCOMPARE(::trackSearchText(tracks({{"title", "Intro"}, {"title", ""}, {"title", "Ça va"}})), s("intro ca va"));
        // A track with no title key is skipped the same way.
        QCOMPARE(::trackSearchText(tracks({{"title", nullptr}, {"title", "Straße"}})), s("strasse"));
        QCOMPARE(::trackSearchText({}), QString());
    }

    void trackTimes()
    {
        // An empty list counts as all known, since no track lacks a time.
        TrackTimes t = ::trackTimes({});
        QCOMPARE(t.count, 0);
        QCOMPARE(t.times, QString());
        QVERIFY(t.allKnown);

        // Every track keeps its comma slot even without a time, so positions line up: three tracks
        // give two commas. The missing time clears allKnown.
        t = ::trackTimes(tracks({{"time", "3:05"}, {"time", nullptr}, {"time", "4:00"}}));
        QCOMPARE(t.count, 3);
        QCOMPARE(t.times, s("3:05,,4:00"));
        QVERIFY(!t.allKnown);

        // Times are trimmed. "0:00" is kept in the list but counts as unknown.
        t = ::trackTimes(tracks({{"time", " 3:05 "}, {"time", "0:00"}}));
        QCOMPARE(t.times, s("3:05,0:00"));
        QVERIFY(!t.allKnown);

        t = ::trackTimes(tracks({{"time", " 1:00:01"}, {"time", "0:01"}}));
        QCOMPARE(t.times, s("1:00:01,0:01"));
        QVERIFY(t.allKnown);

        // The JSON form takes an array of track objects, ignores other keys and trims the times
        // like the list form.
        t = trackTimesOfJson(s(R"([{"time":"3:05","title":"a"},{"time":" 4:00 "}])"));
        QCOMPARE(t.count, 2);
        QCOMPARE(t.times, s("3:05,4:00"));
        QVERIFY(t.allKnown);
        // Input that is not a parseable JSON array (empty, not JSON, a lone object, truncated)
        // gives the same result as an empty list: count 0 and allKnown true.
        for (const char *bad : {"", "not json", "{\"time\":\"3:00\"}", "[1,"}) {
            t = trackTimesOfJson(s(bad));
            QCOMPARE(t.count, 0);
            QVERIFY(t.allKnown);
        }
    }

    void looksLikeCompilation_data()
    {
        QTest::addColumn<QStringList>("artists");
        QTest::addColumn<QString>("albumArtist");
        QTest::addColumn<bool>("compilation");
        // Read together, the rows expect true only with at least five different lead names and no
        // lead on three or more entries. Four names are too few, while two entries sharing a lead
        // still pass.
        QTest::addRow("too few") << QStringList{s("A"), s("B"), s("C"), s("D")} << QString() << false;
        QTest::addRow("eight artists")
            << QStringList{s("A"), s("B"), s("C"), s("D"), s("E"), s("F"), s("G"), s("H")} << QString() << true;
        QTest::addRow("one leads three of eight")
            << QStringList{s("A"), s("A"), s("A"), s("D"), s("E"), s("F"), s("G"), s("H")} << QString() << false;
        QTest::addRow("one leads two of eight")
            << QStringList{s("A"), s("A feat. Z"), s("C"), s("D"), s("E"), s("F"), s("G"), s("H")} << QString()
            << true;
        // Different spellings of one duo ("and", "&", comma, case) count as the same lead, so
        // three of them block the guess.
        QTest::addRow("duo spellings lead alike")
            << QStringList{s("Simon and Garfunkel"), s("Simon & Garfunkel"), s("simon, garfunkel"), s("X"), s("Y"),
                           s("Z"), s("W"), s("V")}
            << QString() << false;
        // A "feat." part and a leading "The" are ignored when finding the lead, so "The Pogues
        // feat. Kirsty MacColl" and "Pogues" share one.
        QTest::addRow("feat and the")
            << QStringList{s("The Pogues feat. Kirsty MacColl"), s("Pogues"), s("Q"), s("R"), s("S"), s("T"), s("U"),
                           s("V")}
            << QString() << true;
        QTest::addRow("feat and the, three")
            << QStringList{s("The Pogues feat. Kirsty MacColl"), s("Pogues"), s("THE POGUES with X"), s("R"), s("S"),
                           s("T"), s("U"), s("V")}
            << QString() << false;
        // Empty artist entries take the album artist, so three empty entries make "Album Guy" lead
        // three of eight.
        QTest::addRow("empty entries take album artist")
            << QStringList{QString(), QString(), QString(), s("D"), s("E"), s("F"), s("G"), s("H")} << s("Album Guy")
            << false;
        QTest::addRow("only four leads")
            << QStringList{s("A"), s("B"), s("C"), s("D"), s("A x B")} << QString() << false;
        // Only an "x" between blanks separates names. Names that merely start with X stay whole
        // and give five different leads.
        QTest::addRow("x needs blanks")
            << QStringList{s("Xa"), s("Xb"), s("Xc"), s("Xd"), s("Xe")} << QString() << true;
    }
    void looksLikeCompilation()
    {
        QFETCH(QStringList, artists);
        QFETCH(QString, albumArtist);
        QFETCH(bool, compilation);
        QCOMPARE(quenlet::names::looksLikeCompilation(artists, albumArtist), compilation);
    }

    void clockText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Negative seconds clamp to 0:00. Below an hour the form is m:ss with unpadded minutes;
        // from 3600 on it is h:mm:ss, so 3665 gives 1:01:05.
        QTest::addRow("negative") << qint64(-5) << s("0:00");
        QTest::addRow("zero") << qint64(0) << s("0:00");
        QTest::addRow("seconds padded") << qint64(65) << s("1:05");
        QTest::addRow("minutes unpadded") << qint64(600) << s("10:00");
        QTest::addRow("under an hour") << qint64(3599) << s("59:59");
        QTest::addRow("one hour") << qint64(3600) << s("1:00:00");
        QTest::addRow("hours pad minutes") << qint64(3600 + 65) << s("1:01:05");
        QTest::addRow("ten hours") << qint64(36000) << s("10:00:00");
    }
    void clockText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(Library::clockText(seconds), text);
    }

    void clock_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // The double overload cuts the fraction (59.99 gives 0:59, 3600.7 gives 1:00:00), and NaN,
        // both infinities and negatives give 0:00.
        QTest::addRow("fraction cut") << 59.99 << s("0:59");
        QTest::addRow("not a number") << std::numeric_limits<double>::quiet_NaN() << s("0:00");
        QTest::addRow("infinite") << std::numeric_limits<double>::infinity() << s("0:00");
        QTest::addRow("minus infinite") << -std::numeric_limits<double>::infinity() << s("0:00");
        QTest::addRow("negative fraction") << -0.5 << s("0:00");
        QTest::addRow("hour") << 3600.7 << s("1:00:00");
        // A double far beyond qint64 must give the same text as the integer form for 10^15
        // seconds, so huge values are capped there.
        QTest::addRow("huge") << 1e300 << Library::clockText(Q_INT64_C(1000000000000000));
    }
    void clock()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        // The window calls it through the meta-object.
        QString out;
        // invokeMethod returns false when no invokable method of that name takes a double, so this
        // also checks that the method is exposed to the meta-object.
        QVERIFY(QMetaObject::invokeMethod(&library(), "clock", Qt::DirectConnection, Q_RETURN_ARG(QString, out),
                                          Q_ARG(double, seconds)));
        QCOMPARE(out, text);
    }

    void trackClock_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Stored m:ss with 60 or more minutes is rewritten as h:mm:ss (75:30 gives 1:15:30), and
        // h:m:s is padded. Anything other than two or three plain non-negative numbers comes back
        // unchanged, as does a value too large to convert.
        QTest::addRow("long minutes") << s("75:30") << s("1:15:30");
        QTest::addRow("sixty-one minutes") << s("61:00") << s("1:01:00");
        QTest::addRow("h:m:s padded") << s("1:2:3") << s("1:02:03");
        QTest::addRow("under an hour") << s("4:05") << s("4:05");
        QTest::addRow("h:m:s under an hour") << s("0:59:59") << s("0:59:59");
        QTest::addRow("one piece") << s("3605") << s("3605");
        QTest::addRow("four pieces") << s("1:00:00:00") << s("1:00:00:00");
        QTest::addRow("letters") << s("7x:00") << s("7x:00");
        QTest::addRow("negative") << s("-61:00") << s("-61:00");
        QTest::addRow("empty piece") << s("61:") << s("61:");
        // Blanks around the whole value and around each piece are trimmed before the pieces are
        // read.
        QTest::addRow("blanks trimmed") << s(" 61 : 00 ") << s("1:01:00");
        QTest::addRow("overflow") << s("999999999999999999:0:0") << s("999999999999999999:0:0");
        QTest::addRow("empty") << QString() << QString();
    }
    void trackClock()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(library().trackClock(stored), shown);
    }

    void searchFold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        // Unlike fold, the search key drops blanks and punctuation altogether and keeps accents,
        // only lowercasing.
        QTest::addRow("blanks, hyphens, brackets") << s("Symphony No. 5 (Allegro - con brio) [Live]")
                                                   << s("symphonyno5allegroconbriolive");
        QTest::addRow("accent stays") << s("Dvořák") << s("dvořák");
        QTest::addRow("final sigma") << s("Οδυσσεύς") << s("οδυσσεύσ");
        // Per the row names, a letter outside the Basic Multilingual Plane is lowercased as one
        // code point, not as two surrogate halves, while the emoji is removed.
        QTest::addRow("non-BMP letter kept whole") << s("a\xF0\x90\x90\x80" "b") << s("a\xF0\x90\x90\xA8" "b");
        QTest::addRow("emoji dropped") << s("x\xF0\x9F\x8E\xB5y") << s("xy");
        QTest::addRow("empty") << QString() << QString();
    }
    void searchFold()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(::searchFold(text), key);
    }

    void composerTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("target");
        // The rows expect the first candidate that contains the name case-folded and differs from
        // it. Equal and empty candidates are passed over, and a name with fewer than four letters
        // stays as it is, with punctuation not counted toward the four.
        QTest::addRow("surname to full name")
            << s("Bach") << QStringList{s("Johann Sebastian Bach"), s("Bach")} << s("Johann Sebastian Bach");
        QTest::addRow("equal one passed over")
            << s("Bach") << QStringList{s("Bach"), QString(), s("J. S. Bach")} << s("J. S. Bach");
        QTest::addRow("four letters are enough") << s("Orff") << QStringList{s("Carl Orff")} << s("Carl Orff");
        QTest::addRow("no candidates") << s("Ives") << QStringList{} << s("Ives");
        QTest::addRow("short name unchanged") << s("Cui") << QStringList{s("César Cui")} << s("Cui");
        QTest::addRow("punctuation does not count") << s("B.a.c") << QStringList{s("Bach")} << s("B.a.c");
        QTest::addRow("no match") << s("Mozart") << QStringList{s("Haydn")} << s("Mozart");
        QTest::addRow("first match wins")
            << s("Strauss") << QStringList{s("Richard Strauss"), s("Johann Strauss II")} << s("Richard Strauss");
        QTest::addRow("case-folded match") << s("dvořák") << QStringList{s("Antonín DVOŘÁK")} << s("Antonín DVOŘÁK");
    }
    void composerTarget()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, candidates);
        QFETCH(QString, target);
        // The static and member forms must agree on every row.
        QCOMPARE(Library::composerTargetFor(name, candidates), target);
        QCOMPARE(library().composerTarget(name, candidates), target);
    }

    void constants()
    {
        // The lists are compared in order, so adding or reordering an entry fails here.
        QCOMPARE(quenlet::audioSuffixes(),
                 (QStringList{s("flac"), s("wav"), s("dsf"), s("dff"), s("aiff"), s("aif"), s("ape"), s("wv"), s("m4a"),
                              s("alac"), s("mp3"), s("ogg"), s("oga"), s("opus"), s("wma"), s("aac")}));
        QCOMPARE(QString(quenlet::variousArtistsName), s("Various Artists"));
        QCOMPARE(unspecifiedText(), s("Unspecified"));
        QCOMPARE(Library::faceOrder(), (QStringList{s("front"), s("back"), s("booklet"), s("disc")}));
        const QVariantMap words = Library::uiWords();
        QCOMPARE(words.size(), 4);
        QCOMPARE(words.value(s("unknownArtist")).toString(), s("Unknown artist"));
        QCOMPARE(words.value(s("newArrivals")).toString(), s("New arrivals"));
        QCOMPARE(words.value(s("versions")).toString(), s("Versions"));
        QCOMPARE(words.value(s("unspecified")).toString(), s("Unspecified"));
        const QStringList names{s("Unknown"), s("Open"), s("InShare"), s("InShareFlag"), s("Never")};
        // Indices 0 to 4 have names. Any other index, above or below, gives "?".
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(shareStateName(i), names.at(i));
        QCOMPARE(shareStateName(5), s("?"));
        QCOMPARE(shareStateName(-1), s("?"));
    }

    // The window reaches these through the meta-object.
    void windowCalls()
    {
        QString out;
        QVERIFY(QMetaObject::invokeMethod(&library(), "fold", Qt::DirectConnection, Q_RETURN_ARG(QString, out),
                                          Q_ARG(QString, s("Ærø"))));
        QCOMPARE(out, s("aero"));
        QVERIFY(QMetaObject::invokeMethod(&library(), "trackClock", Qt::DirectConnection, Q_RETURN_ARG(QString, out),
                                          Q_ARG(QString, s("75:30"))));
        QCOMPARE(out, s("1:15:30"));
        // property() gives an invalid QVariant for an unknown name, so a size of 4 shows that both
        // lists are exposed as properties.
        QCOMPARE(library().property("faceOrder").toStringList().size(), 4);
        QCOMPARE(library().property("uiWords").toMap().size(), 4);
    }

private:
    // One Library for the calls that need an object; its data folder is a temporary one.
    Library &library()
    {
        // Runs once, on first use. XDG_DATA_HOME is set before the Library is constructed. The
        // directory is a function static, so it stays for the whole run, and the Library is
        // parented to the application object.
        static Library *lib = [] {
            static QTemporaryDir home;
            qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
            return new Library(QCoreApplication::instance());
        }();
        return *lib;
    }
};

// QTEST_GUILESS_MAIN creates the QCoreApplication that `library()` uses as the parent.
QTEST_GUILESS_MAIN(TestNameFold)
#include "tst_namefold.moc"
