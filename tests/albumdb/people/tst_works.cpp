// Composers and works: the composer index, composers named in a text, the compositions of a release's
// tracks, a composer's work that a title points to, and the text helpers they use.

#include "albumdbfixture.h"
#include "peoplefixture.h"

#include "albumdb/matcher/matcher.h"
#include "albumdb/people/people.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;
using namespace Qt::StringLiterals;

namespace {

// count compositions in role 1 for the artist, ids from base + 1.
QString worksOf(int artist, int count, int base)
{
    // Links the artist, in role 1, to compositions base+1 to base+count. For example, worksOf(10,
    // 300, 100000) writes 100001 to 100300. No composition rows are written for these ids.
    return manyRows(count, QStringLiteral("insert into composition_artist(composition, artist, role) select %1 + i, "
                                          "%2, 1 from n")
                               .arg(base)
                               .arg(artist));
}

// Relates the artist to releases 1 to count. Artists 20 and 21 both get the same 400.
QString relationsOf(int artist, int count)
{
    return manyRows(count, QStringLiteral("insert into rel_artist(release, artist) select i, %1 from n").arg(artist));
}

// Sets up the composer index thresholds. The two Bachs have 300 and 320 works, and Clara has 40.
// Anna has 99 works and Berta 100, each with 400 relations. A group has 50 and Rare Writer 14. The
// index test expects only 10, 11, 12 and 21 to be kept. Artist 30's works are for the title
// matching, and one of them, 303, is tied in role 2.
QStringList indexRows()
{
    return {
        artistOf(10, u"Johann Sebastian Bach"_s), variantOf(10, u"Johann Sebastian Bach"_s),
        variantOf(10, u"J. S. Bach"_s), worksOf(10, 300, 100000),
        artistOf(11, u"Carl Philipp Emanuel Bach"_s), variantOf(11, u"Carl Philipp Emanuel Bach"_s),
        variantOf(11, u"Emanuel Bach"_s), worksOf(11, 320, 200000),
        artistOf(12, u"Clara Wieck Schumann"_s), variantOf(12, u"Clara Schumann"_s), worksOf(12, 40, 300000),
        // 99 against 100 compositions, each with 400 relations.
        artistOf(20, u"Anna Ninety"_s), variantOf(20, u"Anna Ninety"_s), worksOf(20, 99, 400000), relationsOf(20, 400),
        artistOf(21, u"Berta Hundred"_s), variantOf(21, u"Berta Hundred"_s), worksOf(21, 100, 500000),
        relationsOf(21, 400),
        // Type 2 (a group) never becomes a composer; 14 works are too few.
        artistOf(22, u"Choir Of Many"_s, 2), variantOf(22, u"Choir Of Many"_s), worksOf(22, 50, 600000),
        artistOf(23, u"Rare Writer"_s), variantOf(23, u"Rare Writer"_s), worksOf(23, 14, 700000),
        // Works chosen by title.
        artistOf(30, u"Ludwig Works"_s),
        u"insert into composition(id, title, catno) values (301, 'Cello Suite No. 1 in G major', 'BWV 1007'), "
        "(302, 'Cello Suite No. 2 in D minor', 'BWV 1008'), (303, 'Piano Sonata Moonlight: I. Adagio sostenuto', "
        "null), (304, 'Piano Sonata Moonlight: II. Presto agitato', null), (305, 'Violin Partita Chaconne Grand', "
        "null), (306, 'Prelude', 'BWV 1008')"_s,
        u"insert into composition_artist(composition, artist, role) values (301, 30, 1), (302, 30, 1), (303, 30, 2), "
        "(304, 30, 1), (305, 30, 1), (306, 30, 1)"_s,
    };
}

// Release n (MBID personMbid(1000 + n)) of three tracks with the blob as hex.
QStringList trackRows(int n, const QString &hex, int tracks = 3)
{
    // Joins the track titles in SQL with char(31) between them. For three tracks this gives
    // 't0'||char(31)||'t1'||char(31)||'t2'.
    QStringList titles;
    for (int t = 0; t < tracks; ++t)
        titles << QStringLiteral("'t%1'").arg(t);
    return {releaseOf(n, u"X"_s),
            QStringLiteral("insert into tracklist(id, titles, compositions) values (%1, %2, X'%3')")
                .arg(n)
                .arg(titles.join(u"||char(31)||"_s), hex)};
}

// Lowercases the 32 hex digits and splits them 8-4-4-4-12 into the MBID text form.
QString uuidFromBlobHex(const QString &hex)
{
    const QString h = hex.toLower();
    return h.mid(0, 8) + u'-' + h.mid(8, 4) + u'-' + h.mid(12, 4) + u'-' + h.mid(16, 4) + u'-' + h.mid(20);
}

} // namespace

class TestWorks : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(u"works.db"_s);
        QStringList rows = indexRows();
        const QList<QPair<int, QString>> blobs = {
            {1, u"00050107"_s},             // 5, none, 7
            {2, u"00050207"_s},             // the second entry past the last track
            {3, u"0085"_s},                 // a truncated integer
            {4, u"00FFFFFFFFFFFFFFFFFF01"_s}, // an integer of ten bytes
            {5, u""_s},                     // an empty blob
            {6, u"00AC02"_s},               // 300 on two bytes
        };
        // Gives each blob its own release n, which is why release n's MBID is personMbid(1000 +
        // n).
        for (const auto &[n, hex] : blobs)
            rows += trackRows(n, hex);
        QString error;
        QVERIFY2(makeRowsDatabase(m_path, rows, &error), qPrintable(error));
    }

    // Clara counts in workCounts and in surnames but not in bySurname. There, "bach" goes to 11,
    // which has 320 works against 300. Names are keyed by the lowercased full name.
    void index()
    {
        mb::Matcher m(m_path);
        QVERIFY(m.isOpen());
        const mb::ComposerIndex &index = m.composerIndex();
        QCOMPARE(QSet<qint64>(index.workCounts.keyBegin(), index.workCounts.keyEnd()),
                 (QSet<qint64>{10, 11, 12, 21}));
        QCOMPARE(index.workCounts.value(11), 320);
        QCOMPARE(index.bySurname.value(u"bach"_s), 11);
        QVERIFY(!index.bySurname.contains(u"schumann"_s)); // only 40 works
        QCOMPARE(index.surnames.value(12), u"schumann"_s);
        QCOMPARE(index.names.value(u"johann sebastian bach"_s), QList<qint64>{10});
        QCOMPARE(index.names.value(u"clara schumann"_s), QList<qint64>{12});
        // The same object on every call.
        QCOMPARE(&m.composerIndex(), &index);
    }

    void findComposer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<bool>("sure");
        QTest::newRow("full name") << u"Goldberg Variations - Johann Sebastian Bach"_s << QList<qint64>{10} << true;
        // The full name after "arr" is not taken; the surname alone still is.
        QTest::newRow("after arr") << u"Air, arr Johann Sebastian Bach for brass"_s << QList<qint64>{11} << false;
        QTest::newRow("after arr but named again")
            << u"Clara Schumann: Romance (orch Johann Sebastian Bach)"_s << QList<qint64>{12} << true;
        QTest::newRow("surname only") << u"Bach: Toccata"_s << QList<qint64>{11} << false;
        QTest::newRow("full name drops surname hits")
            << u"Bach: Romance by Clara Schumann"_s << QList<qint64>{12} << true;
        QTest::newRow("two of one surname, more works wins")
            << u"Johann Sebastian Bach and Carl Philipp Emanuel Bach"_s << QList<qint64>{11} << true;
        QTest::newRow("nothing") << u"Unknown piece"_s << QList<qint64>{} << false;
        QTest::newRow("99 works with 400 relations left out") << u"Anna Ninety"_s << QList<qint64>{} << false;
        QTest::newRow("100 works with 400 relations kept") << u"Berta Hundred"_s << QList<qint64>{21} << true;
        QTest::newRow("a group is no composer") << u"Choir Of Many"_s << QList<qint64>{} << false;
    }
    // found starts as the opposite of the expected value, so the test proves findComposer writes
    // it. The ids are sorted because their order is not compared.
    void findComposer()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, ids);
        QFETCH(bool, sure);
        mb::Matcher m(m_path);
        bool found = !sure;
        QList<qint64> answer = m.findComposer(text, &found);
        std::sort(answer.begin(), answer.end());
        QCOMPARE(answer, ids);
        QCOMPARE(found, sure);
    }

    // The truncated, too long, overrunning and empty blobs each give an empty list, not a partial
    // one. An unknown release and a missing MBID give an empty list too.
    void releaseCompositions_data()
    {
        QTest::addColumn<QString>("mbid");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("sparse pairs") << personMbid(1001) << QList<qint64>{5, 0, 7};
        QTest::newRow("past the last track") << personMbid(1002) << QList<qint64>{};
        QTest::newRow("truncated integer") << personMbid(1003) << QList<qint64>{};
        QTest::newRow("more than nine bytes") << personMbid(1004) << QList<qint64>{};
        QTest::newRow("empty blob") << personMbid(1005) << QList<qint64>{};
        QTest::newRow("two-byte integer") << personMbid(1006) << QList<qint64>{300, 0, 0};
        QTest::newRow("unknown release") << personMbid(1999) << QList<qint64>{};
        QTest::newRow("no MBID") << QString() << QList<qint64>{};
    }
    void releaseCompositions()
    {
        QFETCH(QString, mbid);
        QFETCH(QList<qint64>, ids);
        mb::Matcher m(m_path);
        QCOMPARE(m.releaseCompositions(mbid), ids);
    }

    // Catalogue numbers count however they are written. A movement given apart or read from the
    // title raises the matching work. A share of 0.75 of the title's words is enough, but 0.5 and
    // a single shared word are not. A composer id below 1 gives 0.
    void bestWork_data()
    {
        QTest::addColumn<qint64>("composer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("movement");
        QTest::addColumn<qint64>("work");
        QTest::newRow("shared catalogue number, more shared words")
            << qint64(30) << u"Cello Suite BWV 1008: Prelude"_s << QString() << qint64(302);
        QTest::newRow("catalogue number written bwv.1007") << qint64(30) << u"Suite bwv.1007"_s << QString() << qint64(301);
        QTest::newRow("movement bonus") << qint64(30) << u"Moonlight Piano Sonata"_s << u"II. Presto"_s << qint64(304);
        QTest::newRow("movement from the title") << qint64(30) << u"Moonlight Piano Sonata: I. Adagio"_s << QString()
                                                 << qint64(303);
        QTest::newRow("share 0.75") << qint64(30) << u"Violin Partita Grand"_s << QString() << qint64(305);
        QTest::newRow("share 0.5 passed over") << qint64(30) << u"Violin Partita"_s << QString() << qint64(0);
        QTest::newRow("one shared word") << qint64(30) << u"Chaconne"_s << QString() << qint64(0);
        QTest::newRow("composer below 1") << qint64(0) << u"Cello Suite BWV 1008"_s << QString() << qint64(0);
    }
    void bestWork()
    {
        QFETCH(qint64, composer);
        QFETCH(QString, title);
        QFETCH(QString, movement);
        QFETCH(qint64, work);
        mb::Matcher m(m_path);
        QCOMPARE(m.bestComposerWork(composer, title, movement), work);
    }

    // Asking for 300 distinct composers fills worksByComposer to 300. The next new composer, 30,
    // empties it and leaves only its own entry, so the count drops to 1.
    void workCacheEmptiedAt300()
    {
        mb::Matcher m(m_path);
        for (qint64 id = 1000; id < 1300; ++id)
            m.bestComposerWork(id, u"Anything at all"_s, QString());
        QCOMPARE(m.composerIndex().worksByComposer.size(), 300);
        QCOMPARE(m.bestComposerWork(30, u"Cello Suite BWV 1008"_s, QString()), 302);
        QCOMPARE(m.composerIndex().worksByComposer.size(), 1);
    }

    // The written forms bwv 1007, bwv.1007 and bwv1007 all become "bwv 1007". kv is written as
    // "k", op keeps its letter, and a prefix inside a longer word does not count. The result is a
    // set, so it is sorted before comparing.
    void catalogueNumbers_data()
    {
        QTest::addColumn<QString>("folded");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("bwv 1007") << u"suite bwv 1007"_s << QStringList{u"bwv 1007"_s};
        QTest::newRow("bwv.1007") << u"suite bwv.1007"_s << QStringList{u"bwv 1007"_s};
        QTest::newRow("bwv1007") << u"suite bwv1007"_s << QStringList{u"bwv 1007"_s};
        QTest::newRow("kv written k") << u"sonata kv 331"_s << QStringList{u"k 331"_s};
        QTest::newRow("op with letter") << u"op 27a no 2"_s << QStringList{u"op 27a"_s};
        QTest::newRow("two") << u"hob 16 and d 960"_s << QStringList{u"d 960"_s, u"hob 16"_s};
        QTest::newRow("none inside a word") << u"dbwv 3"_s << QStringList{};
    }
    void catalogueNumbers()
    {
        QFETCH(QString, folded);
        QFETCH(QStringList, numbers);
        QStringList got = mb::catalogueNumbers(folded).values();
        got.sort();
        QCOMPARE(got, numbers);
    }

    // Common words and words of two letters or fewer are dropped. Greek and Cyrillic words are
    // kept.
    void titleWords_data()
    {
        QTest::addColumn<QString>("folded");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("common words and short ones dropped")
            << u"sonata no 14 in c sharp minor for the piano"_s << QStringList{u"piano"_s, u"sharp"_s, u"sonata"_s};
        QTest::newRow("greek and cyrillic") << u"συμφωνια симфония ab"_s
                                            << QStringList{u"συμφωνια"_s, u"симфония"_s};
        QTest::newRow("empty") << QString() << QStringList{};
    }
    void titleWords()
    {
        QFETCH(QString, folded);
        QFETCH(QStringList, words);
        QStringList got = mb::titleWords(folded).values();
        got.sort();
        QCOMPARE(got, words);
    }

    // XXXXI reads as 41 and is ignored. When there are several markers, the last usable one wins.
    // A marker may follow an en dash. A digit marker counts only after a colon.
    void movementNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("IV. Allegro") << u"IV. Allegro"_s << 4;
        QTest::newRow("Suite: 3. Gigue") << u"Suite: 3. Gigue"_s << 3;
        QTest::newRow("XXXXI is 41, ignored") << u"XXXXI. Finale"_s << 0;
        QTest::newRow("no marker") << u"Sonata in C"_s << 0;
        QTest::newRow("last usable wins") << u"II. Allegro - IX. Coda"_s << 9;
        QTest::newRow("after an en dash") << u"Partita–XIV. Fuga"_s << 14;
        QTest::newRow("digits need a colon") << u"Sonata 3. Gigue"_s << 0;
    }
    void movementNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(mb::movementNumber(text), number);
    }

    // Builds the same seed twice, with and without works, and compares a digest of counts and
    // weighted sums over release, artist_name and tracklist. The file without works must also have
    // no compositions.
    void generatedWorks()
    {
        // The generator's works leave every other table as it was for the same seed.
        AlbumDbOptions options;
        options.releases = 3000;
        const QString plain = m_dir.filePath(u"plain.db"_s);
        const QString works = m_dir.filePath(u"works-gen.db"_s);
        QVERIFY(writeAlbumDb(plain, options));
        options.works = true;
        QVERIFY(writeAlbumDb(works, options));
        const QString digest = u"select (select count(*) || ':' || total(id * length(title)) from release) || '/' || "
                               "(select count(*) || ':' || total(artist * length(name)) from artist_name) || '/' || "
                               "(select total(length(titles)) from tracklist)"_s;
        QCOMPARE(sqliteTool(works, digest), sqliteTool(plain, digest));
        QCOMPARE(sqliteTool(plain, u"select count(*) from composition"_s), u"0"_s);

        mb::Matcher m(works);
        QVERIFY(m.isOpen());
        QVERIFY(!m.composerIndex().workCounts.isEmpty());
        // gid is stored as a blob, so its hex is turned back into MBID text before the lookup.
        const QString gid = uuidFromBlobHex(sqliteTool(works, u"select hex(gid) from release where id = 5"_s));
        const QList<qint64> tracks = m.releaseCompositions(gid);
        QCOMPARE(tracks.size(), sqliteTool(works, u"select ntracks from release where id = 5"_s).toInt());
        QVERIFY(tracks.first() > 0);
        const qint64 movement = sqliteTool(works, u"select composition from composition_parent limit 1"_s).toLongLong();
        const mb::Composition c = m.compositionWithParents({movement}).value(movement);
        QCOMPARE(c.parents.size(), 1);
        QVERIFY(c.composerId > 0);
        QVERIFY(m.bestComposerWork(c.composerId, c.title, QString()) > 0);
    }

    // Every works query on a missing file returns an empty or zero answer.
    void closedMatcher()
    {
        mb::Matcher m(m_dir.filePath(u"missing.db"_s));
        QVERIFY(m.composerIndex().workCounts.isEmpty());
        QVERIFY(m.findComposer(u"Johann Sebastian Bach"_s).isEmpty());
        QVERIFY(m.compositionWithParents({301}).isEmpty());
        QCOMPARE(m.bestComposerWork(30, u"Cello Suite BWV 1008"_s, QString()), 0);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestWorks)
#include "tst_works.moc"
