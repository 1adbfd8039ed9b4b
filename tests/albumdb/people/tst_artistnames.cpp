// Artist names and ties: the Latin-script choice among name variants, composer names given their Latin
// form, the process-wide name caches across database files, a release's artists and a name's bands.

#include "peoplefixture.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;
using namespace Qt::StringLiterals;

namespace {

// Builds the ties database: band 50 (type 2) with two name variants, members 51 and 52, member 51
// also in band 53, and guest 54. Release 2 is credited to "the band" in lower case and related to
// the guest; release 3 is credited to "The Band" and related to member 51.
QStringList tiesRows()
{
    return {
        artistOf(50, QStringLiteral("The Band"), 2), variantOf(50, QStringLiteral("The Band")),
        variantOf(50, QStringLiteral("Band, The")),
        artistOf(51, QStringLiteral("Ann Member")), variantOf(51, QStringLiteral("Ann Member")),
        artistOf(52, QStringLiteral("Bob Member")), variantOf(52, QStringLiteral("Bob Member")),
        artistOf(53, QStringLiteral("Side Project"), 2), variantOf(53, QStringLiteral("Side Project")),
        artistOf(54, QStringLiteral("Guest Player")), variantOf(54, QStringLiteral("Guest Player")),
        QStringLiteral("insert into artist_band(artist, band) values (51, 50), (52, 50), (51, 53)"),
        releaseOf(2, QStringLiteral("the band")), QStringLiteral("insert into rel_artist values (2, 54)"),
        releaseOf(3, QStringLiteral("The Band")), QStringLiteral("insert into rel_artist values (3, 51)"),
        // Five artists share the name Echo; the first plays in The Band.
        artistOf(60, QStringLiteral("Echo")), artistOf(61, QStringLiteral("Echo")), artistOf(62, QStringLiteral("Echo")),
        artistOf(63, QStringLiteral("Echo")), artistOf(64, QStringLiteral("Echo")),
        variantOf(60, QStringLiteral("Echo")), variantOf(61, QStringLiteral("echo")), variantOf(62, QStringLiteral("Echo")),
        variantOf(63, QStringLiteral("Echo")), variantOf(64, QStringLiteral("Echo")),
        QStringLiteral("insert into artist_band(artist, band) values (60, 50)"),
    };
}

// The composer and the Dvořák rows, with one Latin variant of artist 40 passed in so that two
// files can differ only in that name. Composition 401 is movement 5 of parent 400, and only the
// parent names a composer.
QStringList composerRows(const QString &latin)
{
    return {
        artistOf(40, QStringLiteral("Дмитрий Шостакович")), variantOf(40, QStringLiteral("Дмитрий Шостакович")),
        variantOf(40, latin), variantOf(40, QStringLiteral("D. Shostakovich")), variantOf(40, QStringLiteral("Shostakovich")),
        artistOf(41, QStringLiteral("Antonín Dvořák")), variantOf(41, QStringLiteral("Antonín Dvořák")),
        variantOf(41, QStringLiteral("Antonin Dvorak")),
        QStringLiteral("insert into composition(id, title) values (400, 'Symphonies'), (401, 'Symphony No. 5'), "
                       "(410, 'Slavonic Dance')"),
        QStringLiteral("insert into composition_parent(composition, parent, ordinal) values (401, 400, 5)"),
        QStringLiteral("insert into composition_artist(composition, artist, role) values (400, 40, 1), (410, 41, 1)"),
    };
}

} // namespace

class TestArtistNames : public QObject
{
    Q_OBJECT

private slots:
    // Empties the process-wide name caches before each test function, so that names cached from
    // one database file cannot answer a later test.
    void init() { mb::dropArtistNameCaches(); }

    // A longer full Latin name wins over initials or a bare surname. A name of one word is never
    // chosen. Ampersand and "surname, given name" forms lose even when they are the most frequent
    // variant. Initials are taken only when no full name is left. Runs of blanks are collapsed and
    // trimmed.
    void latinChoice_data()
    {
        QTest::addColumn<QStringList>("variants");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("four variants of one person")
            << QStringList{u"Пётр Ильич Чайковский"_s, u"Pyotr Ilyich Tchaikovsky"_s, u"P. I. Tchaikovsky"_s,
                           u"Tchaikovsky"_s}
            << u"Pyotr Ilyich Tchaikovsky"_s;
        QTest::newRow("A B C against B C") << QStringList{u"Anna Maria Berg"_s, u"Maria Berg"_s}
                                           << u"Anna Maria Berg"_s;
        QTest::newRow("one-word names only") << QStringList{u"Berg"_s, u"Webern"_s} << QString();
        QTest::newRow("non-Latin names only") << QStringList{u"Пётр Чайковский"_s, u"Πέτρος Τσαϊκόφσκι"_s}
                                              << QString();
        QTest::newRow("ampersand never chosen")
            << QStringList{u"Simon & Garfunkel"_s, u"Simon & Garfunkel"_s, u"Paul Simon"_s} << u"Paul Simon"_s;
        QTest::newRow("surname, given name never chosen")
            << QStringList{u"Bach, Johann"_s, u"Bach, Johann"_s, u"Johann Bach"_s} << u"Johann Bach"_s;
        QTest::newRow("initials only when no full name") << QStringList{u"J. S. Bach"_s, u"Бах"_s}
                                                         << u"J. S. Bach"_s;
        QTest::newRow("extra blanks made single") << QStringList{u"  Clara   Schumann "_s} << u"Clara Schumann"_s;
    }
    // Runs each row through chooseLatinName alone, with no database, so only the choosing rules
    // are tested.
    void latinChoice()
    {
        QFETCH(QStringList, variants);
        QFETCH(QString, chosen);
        QCOMPARE(mb::chooseLatinName(variants), chosen);
    }

    // Letters up to U+024F count as Latin, as do punctuation, dashes and symbols from higher
    // blocks. Cyrillic does not. The empty string counts as Latin.
    void latinScript_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("latin");
        QTest::newRow("accented up to U+024F") << u"Antonín Dvořák ȳ"_s << true;
        QTest::newRow("Cyrillic") << u"Шостакович"_s << false;
        QTest::newRow("punctuation and digits above") << u"Op. 5 — № 3 ‰"_s << true;
        QTest::newRow("empty") << QString() << true;
    }
    void latinScript()
    {
        QFETCH(QString, text);
        QFETCH(bool, latin);
        QCOMPARE(mb::isLatinScript(text), latin);
    }

    // The asked ids include a duplicate 401, zero, a negative id and the unknown 999. Only 401 and
    // 410 are expected in the answer. The rows give the compositions no type or catalogue number,
    // hence 0 and an empty string.
    void composerGetsLatinName()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"a.db"_s);
        QString error;
        QVERIFY2(makeRowsDatabase(path, composerRows(u"Dmitri Shostakovich"_s), &error), qPrintable(error));
        mb::Matcher m(path);
        QVERIFY(m.isOpen());
        const auto answer = m.compositionWithParents({401, 410, 401, 0, -3, 999});
        QCOMPARE(answer.size(), 2);
        const mb::Composition five = answer.value(401);
        QCOMPARE(five.title, u"Symphony No. 5"_s);
        QCOMPARE(five.canon, 401);
        QCOMPARE(five.type, 0);
        QCOMPARE(five.catno, QString());
        // The composer comes from the parent work, in its Latin form.
        QCOMPARE(five.composer, u"Dmitri Shostakovich"_s);
        QCOMPARE(five.composerId, 40);
        QCOMPARE(five.parents.size(), 1);
        QCOMPARE(five.parents.first().id, 400);
        QCOMPARE(five.parents.first().ordinal, 5);
        QCOMPARE(five.parents.first().parts, 1);
        QCOMPARE(five.parents.first().title, u"Symphonies"_s);
        // A Latin name with accents is never replaced.
        QCOMPARE(answer.value(410).composer, u"Antonín Dvořák"_s);
    }

    // The two files differ only in the Latin variant of artist 40. The first matcher is destroyed
    // before the second opens. The second must still answer "Dmitry" and not the "Dmitri" cached
    // from the first file.
    void cachesFollowTheDatabaseFile()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(u"first.db"_s);
        const QString second = dir.filePath(u"second.db"_s);
        QString error;
        QVERIFY2(makeRowsDatabase(first, composerRows(u"Dmitri Shostakovich"_s), &error), qPrintable(error));
        QVERIFY2(makeRowsDatabase(second, composerRows(u"Dmitry Shostakovich"_s), &error), qPrintable(error));
        {
            mb::Matcher m(first);
            QCOMPARE(m.compositionWithParents({401}).value(401).composer, u"Dmitri Shostakovich"_s);
            QVERIFY(m.namesOfArtists({40}).value(40).contains(u"Dmitri Shostakovich"_s));
        }
        mb::Matcher m(second);
        QCOMPARE(m.compositionWithParents({401}).value(401).composer, u"Dmitry Shostakovich"_s);
        // Artist 41 has two variants, 77 has no rows at all, and 0 is passed as well.
        const auto names = m.namesOfArtists({40, 41, 77, 0});
        QVERIFY(names.value(40).contains(u"Dmitry Shostakovich"_s));
        QVERIFY(!names.value(40).contains(u"Dmitri Shostakovich"_s));
        QCOMPARE(names.value(41).size(), 2);
        // An artist without names is answered (and kept) as an empty list; id 0 is not asked for.
        QVERIFY(names.contains(77));
        QVERIFY(names.value(77).isEmpty());
        QVERIFY(!names.contains(0));
    }

    // Release 2 reaches band 50 by its credited name despite the case difference. Through the band
    // it reaches members 51, 52 and 60, and through rel_artist the guest 54. Band 53 is left out
    // because its member 51 is related to the band, not to the release.
    void releaseArtistsOneLevel()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"t.db"_s);
        QString error;
        QVERIFY2(makeRowsDatabase(path, tiesRows(), &error), qPrintable(error));
        mb::Matcher m(path);
        // The band by its credited name (any case), its members, and the related guest; not the
        // member's other band.
        QCOMPARE(m.relatedArtistIds(personMbid(1002)), (QSet<qint64>{50, 51, 52, 54, 60}));
        // A member related to the release itself brings its other band along.
        QCOMPARE(m.relatedArtistIds(personMbid(1003)), (QSet<qint64>{50, 51, 52, 53, 60}));
        // An empty MBID and the MBID of a release with no row both give an empty set.
        QVERIFY(m.relatedArtistIds(QString()).isEmpty());
        QVERIFY(m.relatedArtistIds(personMbid(1999)).isEmpty());
    }

    // "ECHO" is asked in upper case, and four entries are expected. Only the first, the Echo that
    // plays in The Band, lists that band's variants under alsoIn. Asking for the band lists each
    // member as its variants, in the order Ann, Bob, Echo.
    void namesAndBands()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"t.db"_s);
        QString error;
        QVERIFY2(makeRowsDatabase(path, tiesRows(), &error), qPrintable(error));
        mb::Matcher m(path);
        const QList<mb::ArtistTies> echo = m.namesAndBands(u"ECHO"_s);
        QCOMPARE(echo.size(), 4);
        QCOMPARE(echo.first().alsoIn, (QList<QStringList>{{u"The Band"_s, u"Band, The"_s}}));
        QVERIFY(echo.first().members.isEmpty());
        QVERIFY(echo.at(1).alsoIn.isEmpty());
        QVERIFY(echo.at(1).members.isEmpty());
        const QList<mb::ArtistTies> band = m.namesAndBands(u"The Band"_s);
        QCOMPARE(band.size(), 1);
        QCOMPARE(band.first().members, (QList<QStringList>{{u"Ann Member"_s}, {u"Bob Member"_s}, {u"Echo"_s}}));
        // An empty name and a name absent from the file both give an empty list.
        QVERIFY(m.namesAndBands(QString()).isEmpty());
        QVERIFY(m.namesAndBands(u"Nobody"_s).isEmpty());
    }

    // The file does not exist, so the matcher stays closed. Each query must still return an empty
    // answer.
    void closedMatcherAnswersNothing()
    {
        QTemporaryDir dir;
        mb::Matcher m(dir.filePath(u"missing.db"_s));
        QVERIFY(!m.isOpen());
        QVERIFY(m.relatedArtistIds(personMbid(1002)).isEmpty());
        QVERIFY(m.namesAndBands(u"Echo"_s).isEmpty());
        QVERIFY(m.namesOfArtists({40}).isEmpty());
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestArtistNames)
#include "tst_artistnames.moc"
