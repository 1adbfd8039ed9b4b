// The pure text rules the schema ladder and the launch repairs lean on: genre tags, empty genres
// and the various-artists words.

#include "library/schema/genretags.h"
#include "text/variousartists.h"

#include <QTest>

namespace {

// Builds the test strings from UTF-8 literals, so the accented, Greek and Japanese rows reach the
// code under test as the same characters.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

class TestSchemaText : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a raw tag with the genre expected back, and a null QString means no genre at
    // all. Only the piece before the first slash, semicolon or comma counts: "Heavy Metal/Rock"
    // keeps "Heavy Metal", which is then spelled "Metal". A separator in first place cuts off
    // nothing, so ";Jazz" still gives "Jazz".
    void normaliseTag_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("genre");
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("blanks") << s("   ") << QString();
        QTest::addRow("cut at slash") << s("Heavy Metal/Rock") << s("Metal");
        QTest::addRow("cut at semicolon") << s("Jazz; Blues") << s("Jazz");
        QTest::addRow("cut at comma") << s("Sea Shanty, Folk") << s("Sea Shanty");
        QTest::addRow("separator first cuts nothing") << s(";Jazz") << s("Jazz");
        QTest::addRow("french words") << s("MUSIQUE CLASSIQUE") << s("Classical");
        QTest::addRow("accented") << s("Clásica") << s("Classical");
        QTest::addRow("greek capitals") << s("ΚΛΑΣΙΚΗ") << s("Classical");
        QTest::addRow("general prefix") << s("General Rock") << s("Rock");
        QTest::addRow("music ending, no spelling") << s("Jazz Music") << s("Jazz");
        QTest::addRow("music ending with spelling") << s("Trip Hop Music") << s("Downtempo");
        QTest::addRow("classical music") << s("Classical Music") << s("Classical");
        // Runs of dashes and spaces at both edges go, the bracketed part stays, and its word comes
        // back lower-cased: "(Live)" becomes "(live)".
        QTest::addRow("edges trimmed, brackets kept") << s("--- Sea Shanty (Live) ---") << s("Sea Shanty (live)");
        QTest::addRow("unknown words capitalised") << s("sea shanty") << s("Sea Shanty");
        QTest::addRow("japanese") << s("ジャズ") << s("Jazz");
        // A tag with no letters left after trimming gives no genre rather than an empty name.
        QTest::addRow("punctuation only") << s("?!") << QString();
        QTest::addRow("soundtrack abbreviation") << s("O.S.T.") << s("Soundtrack");
    }

    void normaliseTag()
    {
        QFETCH(QString, raw);
        QFETCH(QString, genre);
        QCOMPARE(quenlet::genres::normaliseTag(raw), genre);
    }

    // A spelling with no mapping gives a null string, and that includes a name that is already
    // canonical, such as "Rock", as well as null input.
    void canonicalSpelling()
    {
        QCOMPARE(quenlet::genres::canonicalSpelling(s("Musica Classica")), s("Classical"));
        QCOMPARE(quenlet::genres::canonicalSpelling(s("ELECTRONICA")), s("Electronic"));
        QCOMPARE(quenlet::genres::canonicalSpelling(s("Rock")), QString());
        QCOMPARE(quenlet::genres::canonicalSpelling(QString()), QString());
    }

    // Placeholder words count as empty whatever their case or padding, in Latin, Greek and
    // Japanese script. A genre with no shelf ("DJ") is empty too, while short real genres ("Oi",
    // "R&B") and a single CJK character are kept.
    void isEmptyGenre_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("empty");
        QTest::addRow("empty") << QString() << true;
        QTest::addRow("blanks") << s("  ") << true;
        QTest::addRow("unknown") << s("Unknown") << true;
        QTest::addRow("n/a") << s("N/A") << true;
        QTest::addRow("padded misc") << s("  misc  ") << true;
        QTest::addRow("greek unknown") << s("Άγνωστο") << true;
        QTest::addRow("japanese other") << s("その他") << true;
        QTest::addRow("oi") << s("Oi") << false;
        QTest::addRow("dj has no shelf") << s("DJ") << true;
        QTest::addRow("r&b has a shelf") << s("R&B") << false;
        QTest::addRow("one cjk character") << s("演") << false;
        QTest::addRow("jazz") << s("Jazz") << false;
        QTest::addRow("other cased") << s("OTHER") << true;
    }

    void isEmptyGenre()
    {
        QFETCH(QString, value);
        QFETCH(bool, empty);
        QCOMPARE(quenlet::genres::isEmptyGenre(value), empty);
    }

    void variousArtists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("various");
        QTest::addRow("padded") << s("  Various Artists ") << true;
        QTest::addRow("capitals") << s("VARIOUS") << true;
        QTest::addRow("singular") << s("Various Artist") << false;
        QTest::addRow("greek capitals") << s("ΣΥΛΛΟΓΉ") << true;
        QTest::addRow("va") << s("V.A.") << true;
        QTest::addRow("an artist") << s("Miles Davis") << false;
    }

    // Besides each row's answer, this pins the word list at 21 entries, so adding or dropping a
    // word breaks this test on purpose.
    void variousArtists()
    {
        QFETCH(QString, name);
        QFETCH(bool, various);
        QCOMPARE(quenlet::names::isVariousArtists(name), various);
        QCOMPARE(quenlet::names::variousArtistsWords().size(), 21);
    }
};

QTEST_GUILESS_MAIN(TestSchemaText)
#include "tst_schematext.moc"
