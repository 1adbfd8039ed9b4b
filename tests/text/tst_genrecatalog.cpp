/*
 * Checks GenreCatalog, which loads a genre map from a JSON resource. The tests cover the counts in
 * the shipped map, a version string taken from the file's SHA-1, and what happens when the file is
 * missing or malformed. They also cover the key form that tag text is reduced to, tag lookups
 * whose answer depends on which regions are open, opening regions from a country and a list of
 * languages, and tallying regions across albums. Most tests build their own catalog, so calling
 * setOpenSet on one leaves the others alone; quenlet::genres::catalog() hands back one shared
 * instance.
 */
#include "text/genrecatalog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// s reads UTF-8, which the Greek and accented literals need; set reads Latin-1, which is enough
// for ASCII region codes such as "GR".
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QSet<QString> set(std::initializer_list<const char *> items)
{
    QSet<QString> out;
    for (const char *i : items)
        out.insert(QString::fromLatin1(i));
    return out;
}

} // namespace

class TestGenreCatalog : public QObject
{
    Q_OBJECT

private slots:
    // The counts pin the contents of the shipped genres.json, so editing that file means updating
    // them. A fresh catalog starts with no open regions.
    void shippedMapIsComplete()
    {
        const GenreCatalog catalog;
        QCOMPARE(catalog.regions().size(), 13);
        int fine = 0;
        for (const GenreCatalog::Region &r : catalog.regions())
            fine += int(r.shelves.size());
        QCOMPARE(fine, 47);
        QCOMPARE(catalog.coarse().size(), 18);
        int coarseWords = 0;
        for (const GenreCatalog::Shelf &shelf : catalog.coarse())
            coarseWords += int(shelf.words.size());
        QCOMPARE(coarseWords, 345);
        // 38 words, of which "poesia" and "poesía" share one key.
        QCOMPARE(catalog.strictSkip().size(), 37);
        QCOMPARE(catalog.regionMinAlbums(), 10);
        QCOMPARE(catalog.regions().first().code, s("AR"));
        QCOMPARE(catalog.coarse().first().name, s("Metal"));
        QCOMPARE(catalog.coarse().last().name, s("Spoken"));
        QVERIFY(catalog.openSet().isEmpty());
    }

    // The version is the first 12 hex digits of the SHA-1 of the resource's bytes. The last check
    // shows that catalog() returns the same object on every call.
    void mapVersionIsTheFilesHash()
    {
        QFile file(QStringLiteral(":/genres/genres.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray sha = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        QCOMPARE(quenlet::genres::catalog().mapVersion(), QString::fromLatin1(sha.left(12)));
        QCOMPARE(&quenlet::genres::catalog(), &quenlet::genres::catalog());
    }

    // A missing file gives an empty version and no regions. shelfForTagText still tidies unknown
    // text by trimming it, collapsing inner blanks and capitalising each word, so "  sea   SHANTY
    // " becomes "Sea Shanty".
    void missingFileLeavesAnEmptyCatalog()
    {
        const GenreCatalog empty(QStringLiteral(":/genres/no-such.json"));
        QVERIFY(empty.mapVersion().isEmpty());
        QVERIFY(empty.regions().isEmpty());
        QCOMPARE(empty.shelfForGenre(s("Rock")), QString());
        QCOMPARE(empty.shelfForTagText(s("  sea   SHANTY ")), s("Sea Shanty"));
        QVERIFY(empty.openRegionsFor(s("GR"), {s("el")}).isEmpty());
    }

    // The version is still computed from the raw bytes even though the JSON does not parse.
    // regionMinAlbums reports 10 here, the same value as the shipped map.
    void malformedFileKeepsItsVersion()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
        f.close();
        const GenreCatalog bad(path);
        QCOMPARE(bad.mapVersion().size(), 12);
        QVERIFY(bad.coarse().isEmpty());
        QCOMPARE(bad.regionMinAlbums(), 10);
    }

    // Keys are lower-cased with accents removed, including the Greek dialytika and the macron. A
    // final sigma becomes σ, each run of non-letters such as "-", "&", an emoji or a spacing mark
    // becomes one space, and the result is trimmed. Punctuation alone gives an empty key.
    void keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addRow("hyphen") << s("Hip-Hop") << s("hip hop");
        QTest::addRow("ampersand") << s("R&B") << s("r b");
        QTest::addRow("greek accents") << s("λαϊκό") << s("λαικο");
        QTest::addRow("macron") << s("Kayōkyoku") << s("kayokyoku");
        QTest::addRow("final sigma") << s("Ρεμπέτικος") << s("ρεμπετικοσ");
        QTest::addRow("outside the BMP") << s("jazz\U0001F3B7funk") << s("jazz funk");
        QTest::addRow("spacing mark") << s("a\u0903b") << s("a b");
        QTest::addRow("punctuation only") << s(" --- ") << QString();
    }

    void keys()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(GenreCatalog::keyOf(text), key);
    }

    // A regional shelf such as Fado, Folklore, Ρεμπέτικο or MPB is given only while its region is
    // open; otherwise the tag goes to World. shelfForGenre can match a stem inside a longer tag
    // ("funk metal" goes to Metal), while knownShelfFor returns empty for those. An exact coarse
    // word beats a stem. The two lookups may also disagree, as with "baroque pop": Pop versus
    // Classical.
    void tagLookups_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<QString>("shelf");
        QTest::addColumn<QString>("strict");
        const QStringList none;
        QTest::addRow("fado open") << s("Fado") << QStringList{s("PT")} << s("Fado") << s("Fado");
        QTest::addRow("fado closed") << s("Fado") << none << s("World") << s("World");
        QTest::addRow("rebetiko open") << s("Rebetiko") << QStringList{s("GR")} << s("Ρεμπέτικο") << s("Ρεμπέτικο");
        QTest::addRow("folklore open") << s("folklore") << QStringList{s("AR")} << s("Folklore") << s("Folklore");
        QTest::addRow("folklore closed") << s("folklore") << none << s("World") << s("World");
        QTest::addRow("exact coarse beats a stem") << s("soul jazz") << none << s("Soul / R&B") << s("Soul / R&B");
        QTest::addRow("stem in a word") << s("funk metal") << none << s("Metal") << QString();
        QTest::addRow("baroque pop") << s("baroque pop") << none << s("Pop") << s("Classical");
        QTest::addRow("dream pop") << s("dream pop") << none << s("Pop") << s("Pop");
        QTest::addRow("Hip-Hop") << s("Hip-Hop") << none << s("Hip-Hop") << s("Hip-Hop");
        QTest::addRow("hip hop") << s("hip hop") << none << s("Hip-Hop") << s("Hip-Hop");
        QTest::addRow("HIPHOP") << s("HIPHOP") << none << s("Hip-Hop") << s("Hip-Hop");
        QTest::addRow("R&B") << s("R&B") << none << s("Soul / R&B") << s("Soul / R&B");
        QTest::addRow("soul kitchen") << s("Soul Kitchen") << none << s("Soul / R&B") << QString();
        QTest::addRow("symphonic poems") << s("Symphonic Poems") << none << s("Classical") << QString();
        QTest::addRow("greek songs open") << s("Greek Songs") << QStringList{s("GR")} << s("World") << QString();
        QTest::addRow("greek songs closed") << s("Greek Songs") << none << s("World") << s("World");
        QTest::addRow("chanson folk") << s("chanson folk") << QStringList{s("FR")} << s("Folk") << s("Chanson");
        QTest::addRow("chanson folk closed") << s("chanson folk") << none << s("Folk") << s("World");
        QTest::addRow("short fine word strict") << s("mpb") << QStringList{s("BR")} << s("MPB") << QString();
        QTest::addRow("empty") << QString() << none << QString() << QString();
        QTest::addRow("punctuation") << s("?!") << none << QString() << QString();
    }

    void tagLookups()
    {
        QFETCH(QString, tag);
        QFETCH(QStringList, open);
        QFETCH(QString, shelf);
        QFETCH(QString, strict);
        GenreCatalog catalog;
        // Both lookups depend on the open set, so it is set before either runs.
        catalog.setOpenSet(QSet<QString>(open.begin(), open.end()));
        QCOMPARE(catalog.shelfForGenre(tag), shelf);
        QCOMPARE(catalog.knownShelfFor(tag), strict);
    }

    // A known word maps to its coarse shelf, an unknown one is kept in tidied form, and a blank
    // tag gives an empty string.
    void tagTextKeepsUnknownWords()
    {
        const GenreCatalog catalog;
        QCOMPARE(catalog.shelfForTagText(s("sea shanty")), s("Sea Shanty"));
        QCOMPARE(catalog.shelfForTagText(s("   ")), QString());
        QCOMPARE(catalog.shelfForTagText(s("Techno")), s("Electronic"));
    }

    // The country code is upper-cased before use. "el-GR" opens GR through the language, a bare
    // "pt" opens nothing, and "pt-BR" opens BR. Country and language can open two regions at once,
    // so TR comes from the country and DE from "de-AT".
    void openRegions_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("open");
        QTest::addRow("cyprus") << s("CY") << QStringList{s("en-GB")} << QStringList{s("GR")};
        QTest::addRow("greek language") << s("US") << QStringList{s("el-GR"), s("en")} << QStringList{s("GR")};
        QTest::addRow("bare pt opens nothing") << s("US") << QStringList{s("pt")} << QStringList();
        QTest::addRow("pt-BR exactly") << s("US") << QStringList{s("pt-BR")} << QStringList{s("BR")};
        QTest::addRow("lower-case country") << s("jp") << QStringList() << QStringList{s("JP")};
        QTest::addRow("two regions") << s("TR") << QStringList{s("de-AT")} << QStringList{s("DE"), s("TR")};
    }

    void openRegions()
    {
        QFETCH(QString, country);
        QFETCH(QStringList, languages);
        QFETCH(QStringList, open);
        const GenreCatalog catalog;
        QCOMPARE(catalog.openRegionsFor(country, languages), QSet<QString>(open.begin(), open.end()));
    }

    // Three genres passed in one add call give GR 1 and PT 1, so each call counts a region at most
    // once; "Rock" adds no region. A negative threshold returns an empty set rather than every
    // region. knownNames holds keys rather than display names, so "Soul / R&B" appears as "soul r
    // b".
    void regionTallyAndNames()
    {
        const GenreCatalog catalog;
        GenreCatalog::RegionTally tally(catalog);
        tally.add({s("rebetiko"), s("laiko"), s("fado")});
        tally.add({s("Rock")});
        QCOMPARE(tally.counts().value(s("GR")), 1);
        QCOMPARE(tally.counts().value(s("PT")), 1);
        QCOMPARE(tally.counts().size(), 2);
        QCOMPARE(tally.regionsWithAtLeast(1), set({"GR", "PT"}));
        QVERIFY(tally.regionsWithAtLeast(-1).isEmpty());

        QCOMPARE(catalog.regionOfWord(s("tango")), s("AR"));
        QCOMPARE(catalog.regionOfWord(s("rock")), QString());
        const QSet<QString> names = catalog.knownNames();
        QVERIFY(names.contains(s("metal")));
        QVERIFY(names.contains(s("soul r b")));
        QVERIFY(names.contains(s("ρεμπετικο")));
        QVERIFY(!names.contains(s("metal*")));
    }
};

QTEST_GUILESS_MAIN(TestGenreCatalog)
#include "tst_genrecatalog.moc"
