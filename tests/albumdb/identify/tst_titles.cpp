// Readings of a folder's title from its tags and path, and the cleaning of titles and artists.

#include "albumdb/identify/titles.h"

#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;

using Readings = QList<TitleReading>;
// Runs the title and artist helpers through Qt's data-driven tests: each _data slot fills a table
// of inputs and expected results, and its partner slot fetches every row and compares one call
// against it. Q_DECLARE_METATYPE lets a list of TitleReading travel as a table column, so the
// readings rows can give the exact order of readings expected for a folder path, a tag title and a
// tag artist. atMostSeven checks that a path rich in candidates yields exactly seven readings, all
// distinct without regard to case, with the tag reading first.
Q_DECLARE_METATYPE(TitleReading)

class TestTitles : public QObject
{
    Q_OBJECT

private slots:
    void cleanTitle_data();
    void cleanTitle();
    void cleanArtist_data();
    void cleanArtist();
    void placeholder_data();
    void placeholder();
    void readings_data();
    void readings();
    void atMostSeven();
};

void TestTitles::cleanTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    // Bracketed and parenthesised notes are dropped whole, so the remaster year and the format
    // both go, along with the blank before them.
    QTest::newRow("remaster note and format") << u"Golden River (2011 Remaster) [FLAC]"_s << u"Golden River"_s;
    QTest::newRow("leading year") << u"1977 - Golden River"_s << u"Golden River"_s;
    QTest::newRow("underscores") << u"Golden_River_"_s << u"Golden River"_s;
    QTest::newRow("disc note") << u"Golden River CD2"_s << u"Golden River"_s;
    QTest::newRow("trailing dash") << u"Golden River - Deluxe"_s << u"Golden River"_s;
    QTest::newRow("edge dashes and dots") << u"· Golden River ·"_s << u"Golden River"_s;
    // A title made only of a year comes back as it is, unlike the leading year in '1977 - Golden
    // River', which is stripped.
    QTest::newRow("year alone stays") << u"1999"_s << u"1999"_s;
    // Several trailing notes in a row, including a bare '24bit', all go, leaving only 'Night'.
    QTest::newRow("nested notes") << u"Night (Deluxe Edition) (Bonus) 24bit"_s << u"Night"_s;
    // An empty input gives an empty result rather than failing.
    QTest::newRow("empty") << QString() << QString();
}

void TestTitles::cleanTitle()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(cleanTitleText(text), cleaned);
}

void TestTitles::cleanArtist_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("va dash name") << u"VA - Blue Note"_s << u"Blue Note"_s;
    // The various-artists prefix is found regardless of case and dots, and an en dash also serves
    // as the separator.
    QTest::newRow("v.a.") << u"v.a.–Blue Note"_s << u"Blue Note"_s;
    QTest::newRow("underscores and blanks") << u"  Miles__Davis "_s << u"Miles Davis"_s;
    // A name that merely begins with 'Va' is not the prefix, so the whole text, dash included, is
    // returned.
    QTest::newRow("vast is a name") << u"Vast - Band"_s << u"Vast - Band"_s;
}

void TestTitles::cleanArtist()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(cleanArtistText(text), cleaned);
}

void TestTitles::placeholder_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<bool>("placeholder");
    // Placeholders cover blank text, various-artists and unknown forms in several spellings and
    // languages, soundtrack markers, web addresses, disc or track labels, bare numbers and
    // 'compilation'.
    const char *yes[] = {"", "  ", "VA", "v.a.", "Various", "various artists", "Unknown", "Unbekannt", "No Artist",
                         "noartist", "O.S.T.", "Original Soundtrack", "www.example.org", "http://x", "site.gr",
                         "CD 1", "disc2", "Track 12", "42", "compilation"};
    // The row name is the artist text itself, so a failing row names the input that failed.
    for (const char *s : yes)
        QTest::newRow(s) << QString::fromUtf8(s) << true;
    // Names that contain a placeholder word ('Unknown', 'Disco' beside 'disc') or begin with 'Va'
    // must not be taken for placeholders.
    const char *no[] = {"Miles Davis", "Vangelis", "The Unknown Band", "Mixed Emotions", "Disco"};
    for (const char *s : no)
        QTest::newRow(s) << QString::fromUtf8(s) << false;
}

void TestTitles::placeholder()
{
    QFETCH(QString, artist);
    QFETCH(bool, placeholder);
    QCOMPARE(isPlaceholderName(artist), placeholder);
}

void TestTitles::readings_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<Readings>("expected");

    // The leaf 'CD1' is a disc folder, so the parent is read instead: split on ' - ' both ways
    // round, then taken whole with no artist.
    QTest::newRow("disc folder in artist - album")
        << u"/music/Miles Davis - Kind of Blue/CD1"_s << QString() << QString()
        << Readings{{u"Kind of Blue"_s, u"Miles Davis"_s},
                    {u"Miles Davis"_s, u"Kind of Blue"_s},
                    {u"Miles Davis - Kind of Blue"_s, QString()}};
    // The tag title equals the cleaned leaf, so a single reading results and the same pair is not
    // repeated.
    QTest::newRow("year - title leaf") << u"/music/1977 - Golden River"_s << u"Golden River"_s << u"Band"_s
                                       << Readings{{u"Golden River"_s, u"Band"_s}};
    // With no tag title the leaf supplies the title, first paired with the tag artist and then
    // with none.
    QTest::newRow("album in music") << u"/home/me/Music/Night Songs"_s << QString() << u"Someone"_s
                                    << Readings{{u"Night Songs"_s, u"Someone"_s}, {u"Night Songs"_s, QString()}};
    // A 'flac' leaf is passed over like a disc folder, so the album folder above it is read.
    QTest::newRow("flac inside album") << u"/x/Night Songs/flac"_s << QString() << u"Someone"_s
                                       << Readings{{u"Night Songs"_s, u"Someone"_s}, {u"Night Songs"_s, QString()}};
    // A placeholder tag artist still gives the first reading, and the parent folder supplies a
    // real artist for a second one.
    QTest::newRow("placeholder artist, album in artist")
        << u"/music/Nina Simone/Pastel Blues"_s << u"Pastel Blues"_s << u"Various"_s
        << Readings{{u"Pastel Blues"_s, u"Various"_s}, {u"Pastel Blues"_s, u"Nina Simone"_s}};
    // With no folder path only the tag pair is offered.
    QTest::newRow("tags alone") << QString() << u"T"_s << u"A"_s << Readings{{u"T"_s, u"A"_s}};
    // Underscores split the name: 'Artist' is read as the artist of 'Name - Title', then the first
    // two parts give a reading the other way round, and finally the whole name, underscores turned
    // to blanks, is tried with the tag artist and with none.
    QTest::newRow("underscore splitter") << u"/m/Artist_Name_Title"_s << QString() << u"Zed"_s
                                         << Readings{{u"Name - Title"_s, u"Artist"_s},
                                                     {u"Artist"_s, u"Name"_s},
                                                     {u"Artist Name Title"_s, u"Zed"_s},
                                                     {u"Artist Name Title"_s, QString()}};
}

void TestTitles::readings()
{
    QFETCH(QString, folder);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(Readings, expected);
    QCOMPARE(titleReadings(folder, title, artist), expected);
}

void TestTitles::atMostSeven()
{
    // Two dash-split folder names, a disc prefix and the tag values give plenty of candidates; the
    // result must hold exactly seven.
    const Readings got = titleReadings(u"/m/Alpha - Beta - Gamma/CD1 - Delta - Epsilon"_s, u"Tag Title"_s,
                                       u"unknown"_s);
    QCOMPARE(got.size(), 7);
    QSet<QString> keys;
    for (const TitleReading &r : got)
        keys.insert(r.title.toLower() + u'|' + r.artist.toLower());
    QCOMPARE(keys.size(), 7);
    // The tag reading comes first even though its artist is a placeholder.
    QCOMPARE(got.first(), (TitleReading{u"Tag Title"_s, u"unknown"_s}));
}

QTEST_GUILESS_MAIN(TestTitles)
#include "tst_titles.moc"
