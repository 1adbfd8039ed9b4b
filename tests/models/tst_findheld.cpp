// The grouped find answered from the texts it holds between finds against the same find read from
// the tables by its statements alone: every group, its order and totals, for a table of terms over
// a generated library with Greek, Cyrillic and CJK names, LIKE's own characters, texts in capitals,
// families, hidden shelves and composers, with each readiness flag on and off. Then the held texts
// follow what is written to the library, by another connection and by the finding one.

#include "albumdb/latinspellings.h"
#include "library/namefold.h"
#include "models/findquery.h"
#include "tests/models/libraryhome.h"
#include "text/fold.h"

#include <QJsonDocument>

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QJsonObject toJson(const QVariantMap &row)
{
    return QJsonObject::fromVariantMap(row);
}

QString text(const QJsonObject &answer)
{
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented));
}

} // namespace

class TestFindHeld : public QObject
{
    Q_OBJECT

    libhome::Home m_home;
    const QString m_greek = s("Μάνος Χατζιδάκις");

    QSqlDatabase finder()
    {
        const QString name = QStringLiteral("finder");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        return genlib::connect(m_home.path(), name);
    }

    // Rewrites album i with these texts, its full-text rows too; `raw` stores the search texts as
    // given instead of folded.
    void setAlbum(int i, const QString &artist, const QString &title, const QStringList &tracks,
                  const QVariant &nameLatin = QVariant(), bool raw = false)
    {
        QJsonArray list;
        QVariantList variants;
        for (const QString &t : tracks) {
            list.append(QJsonObject{{s("title"), t}, {s("time"), s("3:00")}, {s("path"), s("t.flac")}});
            variants.append(list.last().toObject().toVariantMap());
        }
        const QString key = genlib::albumKey(i);
        const QString search = raw ? title + QLatin1Char(' ') + artist : Library::fold(title + QLatin1Char(' ') + artist);
        const QString trackSearch = raw ? tracks.join(QLatin1Char(' ')) : trackSearchText(variants);
        QCOMPARE(m_home.run(s("UPDATE albums SET artist=?, artist_search=?, title=?, search=?, name_latin=?, tracklist=?, "
                              "track_search=? WHERE dir=?"),
                            {artist, artistKey(artist), title, search, nameLatin,
                             QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)), trackSearch, key}),
                 QString());
        QCOMPARE(m_home.run(s("UPDATE albums_fts SET search=? WHERE rowid=(SELECT id FROM albums WHERE dir=?)"), {search, key}),
                 QString());
        QCOMPARE(m_home.run(s("UPDATE tracks_fts SET track=? WHERE rowid=(SELECT id FROM albums WHERE dir=?)"),
                            {trackSearch, key}),
                 QString());
    }

    QJsonObject held(const QSqlDatabase &db, const QString &term, const QString &kind, int offset, bool hideFamilies)
    {
        return findModelRows(db, term, kind, 12, 100, offset, {}, toJson, hideFamilies);
    }

    QJsonObject fromTables(const QSqlDatabase &db, const QString &term, const QString &kind, int offset,
                           bool hideFamilies)
    {
        return findModelRowsFromTables(db, term, kind, 12, 100, offset, {}, toJson, hideFamilies);
    }

private slots:
    void initTestCase()
    {
        genlib::Options options;
        options.albums = 700;
        options.familyEvery = 20;
        const QString error = m_home.open(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString latin = mbtext::latinSpellings(m_greek, {1, 2}).value(0);
        QVERIFY(!latin.isEmpty());
        setAlbum(30, m_greek, s("Η Νύχτα της Θάλασσας"), {s("Θάλασσα πλατιά"), s("Νύχτα"), s("Ουρανός")});
        setAlbum(31, s("Manos Hatzidakis"), s("Kapetan Zeppos"), {s("Intro")}, latin);
        setAlbum(32, s("Сергей Петров"), s("Река и Ночь"), {s("Река"), s("Ночь над рекой"), s("Зима")});
        setAlbum(33, s("坂本龍一"), s("東京 夜"), {s("東京の夜"), s("京都"), s("夜")});
        setAlbum(34, s("Percent Band"), s("100% a_b back\\slash"), {s("100% pure"), s("a_b side"), s("back\\slash blues")});
        // Texts left in capitals: LIKE matches their ASCII letters in either case, not the others.
        setAlbum(35, s("MiXed CASE"), s("LOUD Record ÉCHO"), {s("LOUD Love Song"), s("ÉCHO ÉCHO")}, QVariant(), true);
        setAlbum(36, s("Ζαχαρίου Σπύρος"), s("Ρεμπέτικα"), {s("Ζεϊμπέκικο"), s("Αγάπη μου")},
                 mbtext::latinSpellings(s("Ζαχαρίου Σπύρος"), {1, 2}).value(0));
        // Families: in one only a member holds the word, in the other the face holds it too.
        QCOMPARE(m_home.run(s("UPDATE albums SET family='w:x', face=1, family_n=2 WHERE dir=?"), {genlib::albumKey(40)}),
                 QString());
        QCOMPARE(m_home.run(s("UPDATE albums SET family='w:x', face=NULL, family_n=2 WHERE dir=?"), {genlib::albumKey(41)}),
                 QString());
        QCOMPARE(m_home.run(s("UPDATE albums SET family='w:y', face=1, family_n=2 WHERE dir=?"), {genlib::albumKey(42)}),
                 QString());
        QCOMPARE(m_home.run(s("UPDATE albums SET family='w:y', face=NULL, family_n=2 WHERE dir=?"), {genlib::albumKey(43)}),
                 QString());
        setAlbum(40, s("Face Only"), s("Plain Face"), {s("nothing here")});
        setAlbum(41, s("Member Band"), s("qqfam Member"), {s("qqfam track")});
        setAlbum(42, s("Both Band"), s("qqboth Face"), {s("qqboth one")});
        setAlbum(43, s("Both Band"), s("qqboth Member"), {s("qqboth two")});
        // Shelves hidden behind their face.
        QCOMPARE(m_home.run(s("UPDATE album_genre SET hidden=1 WHERE dir IN (?,?)"),
                            {genlib::albumKey(41), genlib::albumKey(43)}),
                 QString());
        // A shown composer of works on two records, one of them credited to nobody else by that name.
        QCOMPARE(m_home.run(s("INSERT INTO composer(akey,name,perfs,classical,shown,shelf) VALUES(?,?,2,1,1,1)"),
                            {artistKey(s("Manos Kompositor")), s("Manos Kompositor")}),
                 QString());
        for (int i : {50, 51}) {
            QCOMPARE(m_home.run(s("INSERT INTO album_composition(album,composition,canon,perf,title,composer,"
                                  "composer_name,nparts_here,nparts_all,first_idx,last_idx,own,classical) SELECT id,1,1,"
                                  "'a:'||id,'Suite',?,?,1,1,0,0,0,1 FROM albums WHERE dir=?"),
                                {artistKey(s("Manos Kompositor")), s("Manos Kompositor"), genlib::albumKey(i)}),
                     QString());
        }
    }

    void init() { libhome::Home::setReady(); }

    void sameAnswers_data()
    {
        QTest::addColumn<QString>("term");
        const char *const terms[] = {
            "lo",        "love",      "Love Song", "ka",         "mor",        "kas lo",     "ann",     "Ann Arbor",
            "blue notes", "θά",       "νύχτα",     "Μάνος",      "Χατζιδάκις", "Ζαχαρίου",  "ре",      "река",
            "ночь",      "東京",      "京",        "夜",         "%",          "_",          "\\",      "100%",
            "a_b",       "back\\s",   "mi",        "MIXED",      "loud",       "éc",         "écho",    "qqfam",
            "qqboth",    "manos",     "kompositor", "zz",        "zqxv",       "e",          "ab night", "café",
        };
        for (const char *term : terms)
            QTest::addRow("%s", term) << s(term);
    }

    // Every group and its pages, with the full-text index, the track index and the family rule on
    // or off, and families counted once or not.
    void sameAnswers()
    {
        QFETCH(QString, term);
        QSqlDatabase db = finder();
        struct Flags
        {
            bool fts, trackFts, hiding, hideFamilies;
        };
        const Flags flagSets[] = {{true, true, true, true},
                                  {true, true, true, false},
                                  {false, false, true, true},
                                  {true, false, false, false}};
        for (const Flags &f : flagSets) {
            libhome::Home::setReady(f.fts, f.trackFts, f.hiding);
            const QString where = QStringLiteral("fts %1, tracks %2, hiding %3, families once %4")
                                      .arg(f.fts)
                                      .arg(f.trackFts)
                                      .arg(f.hiding)
                                      .arg(f.hideFamilies);
            const QJsonObject expected = fromTables(db, term, QString(), 0, f.hideFamilies);
            const QJsonObject got = held(db, term, QString(), 0, f.hideFamilies);
            QVERIFY2(text(got) == text(expected), qPrintable(where + QLatin1Char('\n') + text(got) + QStringLiteral("\nexpected\n") + text(expected)));
            for (const char *kind : {"artists", "albums", "tracks", "genres"}) {
                for (int offset : {0, 5, 100}) {
                    const QJsonObject page = held(db, term, QLatin1String(kind), offset, f.hideFamilies);
                    const QJsonObject want = fromTables(db, term, QLatin1String(kind), offset, f.hideFamilies);
                    QVERIFY2(text(page) == text(want), qPrintable(QStringLiteral("%1 at %2, %3\n").arg(QLatin1String(kind)).arg(offset).arg(where)
                                                                  + text(page) + QStringLiteral("\nexpected\n") + text(want)));
                }
            }
        }
    }

    // The fixture's rows are found at all, so the comparison above compares something.
    void fixtureRowsAreFound_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("total");
        QTest::addRow("a word in capitals") << s("loud love") << s("tracksTotal") << 1;
        QTest::addRow("a percent sign") << s("100% pure") << s("tracksTotal") << 1;
        QTest::addRow("a backslash") << s("back\\slash b") << s("tracksTotal") << 1;
        QTest::addRow("Cyrillic") << s("ночь над") << s("tracksTotal") << 1;
        QTest::addRow("CJK") << s("東京の") << s("tracksTotal") << 1;
        QTest::addRow("a member whose face does not match") << s("qqfam") << s("tracksTotal") << 1;
        QTest::addRow("a face and its member") << s("qqboth") << s("tracksTotal") << 1;
        QTest::addRow("a composer") << s("kompositor") << s("artistsTotal") << 1;
        QTest::addRow("a Latin-letter name") << m_greek << s("artistsTotal") << 2;
    }

    void fixtureRowsAreFound()
    {
        QFETCH(QString, term);
        QFETCH(QString, group);
        QFETCH(int, total);
        QCOMPARE(held(finder(), term, QString(), 0, true).value(group).toInt(), total);
    }

    // What is written after a find is in the next one (albums of no family): by another connection, by the finding one,
    // and before the finding connection is opened again under its name.
    void writesAreSeen()
    {
        QSqlDatabase db = finder();
        QCOMPARE(held(db, s("zzfresh"), QString(), 0, true).value(s("tracksTotal")).toInt(), 0);

        setAlbum(65, s("Fresh Band"), s("First Title"), {s("zzfresh one")});
        QCOMPARE(held(db, s("zzfresh"), QString(), 0, true).value(s("tracksTotal")).toInt(), 1);
        QCOMPARE(held(db, s("fresh band"), s("artists"), 0, true).value(s("artistsTotal")).toInt(), 1);

        QSqlQuery own(db);
        QVERIFY(own.exec(s("UPDATE albums SET track_search='zzfresh two', title='Second Title' WHERE dir='%1'")
                             .arg(genlib::albumKey(66))));
        QCOMPARE(held(db, s("zzfresh"), QString(), 0, true).value(s("tracksTotal")).toInt(), 2);
        QVERIFY(own.exec(s("INSERT INTO album_genre(dir,genre,share,top) VALUES('%1','Zzgenre',1000,1)").arg(genlib::albumKey(66))));
        QCOMPARE(held(db, s("zzgenre"), s("genres"), 0, true).value(s("genresTotal")).toInt(), 1);
        own.finish();

        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("finder"));
        setAlbum(67, s("Fresh Band"), s("Third Title"), {s("zzfresh three")});
        QVERIFY(genlib::connect(m_home.path(), QStringLiteral("finder")).isOpen());
        QCOMPARE(held(finder(), s("zzfresh"), QString(), 0, true).value(s("tracksTotal")).toInt(), 3);
        QCOMPARE(held(finder(), s("fresh band"), s("artists"), 0, true).value(s("artists")).toArray().at(0)[s("count")].toInt(),
                 2);
    }
};

QTEST_GUILESS_MAIN(TestFindHeld)
#include "tst_findheld.moc"
