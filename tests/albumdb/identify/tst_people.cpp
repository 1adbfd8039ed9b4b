// The people lookups on a generated album database: photographs and their licences, names carried by
// several artists, the artist of a set of releases, life dates, birth years and first years.

#include "albumdbfixture.h"
#include "identfixture.h"

#include "albumdb/foldsim.h"
#include "albumdb/identify/names.h"
#include "albumdb/identify/people.h"
#include "albumdb/identify/stamps.h"
#include "albumdb/matcher/matcher.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quenlet;
using namespace quenlet::testing;
using namespace Qt::StringLiterals;

namespace {

// For example, mbid(7) is "00000000-0000-4000-8000-000000000007". Releases use mbid(1000 + n),
// which keeps their MBIDs apart from the artist ids used here.
QString mbid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QString artistRow(int id, QAnyStringView nameView, const QString &begin = {}, const QString &end = {})
{
    const QString name = nameView.toString();
    // An empty date becomes SQL null, and any other date is quoted.
    const auto text = [](const QString &s) { return s.isEmpty() ? QStringLiteral("null") : u"'" + s + u"'"; };
    return QStringLiteral("insert into artist(id, gid, name, life_begin, life_end) values (%1, %2, '%3', %4, %5)")
        .arg(id)
        .arg(gidLiteral(mbid(id)), name, text(begin), text(end));
}

QString nameRow(int artist, QAnyStringView name)
{
    return QStringLiteral("insert into artist_name(artist, name) values (%1, '%2')").arg(artist).arg(name.toString());
}

QString photoRow(int artist, QAnyStringView file, QAnyStringView licence)
{
    // The author is always "Author <artist id>", which creditsKeepUnlicensedPhoto checks as
    // "Author 4". An empty licence is stored as '' rather than null.
    return QStringLiteral("insert into photo(artist, file, author, licence) values (%1, '%2', 'Author %1', '%3')")
        .arg(artist)
        .arg(file.toString(), licence.toString());
}

// Release id n with MBID mbid(1000 + n), credited to the text, naming the artist id as its own.
QString releaseRow(int n, QAnyStringView artistText, int artistId, int album = 0)
{
    // Every release has 10 tracks and the title "Record <id>". An artistId of 0 writes a null
    // artist_gid, which release 40 relies on.
    return QStringLiteral("insert into release(id, gid, album, artist, artist_gid, title, ntracks) values "
                          "(%1, %2, %3, '%4', %5, 'Record %1', 10)")
        .arg(n)
        .arg(gidLiteral(mbid(1000 + n)))
        .arg(album)
        .arg(artistText.toString(), artistId ? gidLiteral(mbid(artistId)) : QStringLiteral("null"));
}

QStringList fixture()
{
    QStringList rows;
    // Photographs: Alpha and Beta licensed, Gamma none, Delta's without a licence.
    rows << artistRow(1, "Alpha") << nameRow(1, "Alpha") << photoRow(1, "Alpha.jpg", "CC BY 4.0");
    // Beta's name is looked up as "bETA" below, to show the name lookup ignores case.
    rows << artistRow(2, "Beta") << nameRow(2, "Beta") << photoRow(2, "Beta.jpg", "CC0");
    rows << artistRow(3, "Gamma") << nameRow(3, "Gamma");
    // Delta's photograph has an empty licence. The photo lookups refuse it, but the credits still
    // report it.
    rows << artistRow(4, "Delta") << nameRow(4, "Delta") << photoRow(4, "Delta.jpg", "");
    // Echo: two artists, both with photographs. Fox: two artists, one with a photograph.
    rows << artistRow(5, "Echo") << nameRow(5, "Echo") << photoRow(5, "Echo5.jpg", "CC BY-SA 3.0");
    // Both artists named Echo have a licensed photograph, so a lookup by that name cannot choose
    // and returns nothing.
    rows << artistRow(6, "Echo") << nameRow(6, "Echo") << photoRow(6, "Echo6.jpg", "CC BY-SA 3.0");
    rows << artistRow(7, "Fox") << nameRow(7, "Fox") << photoRow(7, "Fox.jpg", "CC BY 2.0");
    // Only the first Fox has a photograph, so the name lookup settles on it.
    rows << artistRow(8, "Fox") << nameRow(8, "Fox");
    // Golf: one of two artists has a birth date. Hotel: both have one.
    rows << artistRow(9, "Golf", u"1950-03-02"_s, u"2001"_s) << nameRow(9, "Golf") << nameRow(9, "G. Olf");
    // Only artist 9 has dates, so "Golf" resolves to 1950 and 2001. Its second name, "G. Olf",
    // finds the same artist.
    rows << artistRow(10, "Golf") << nameRow(10, "Golf");
    rows << artistRow(11, "Hotel", u"1960"_s) << nameRow(11, "Hotel");
    // Both Hotels have a birth date, which makes the name ambiguous and yields nothing.
    rows << artistRow(12, "Hotel", u"1970-05"_s) << nameRow(12, "Hotel");
    // India: two uncredited artists. Juliet: one credited, one not. Kilo: one artist.
    rows << artistRow(13, "India") << artistRow(14, "India");
    // None of these artists gets a name row; only the credit below tells the two Juliets apart.
    rows << artistRow(15, "Juliet") << artistRow(16, "Juliet") << artistRow(17, "Kilo");
    // Album 1's '0000' date is not counted as a year, so Juliet's first year comes from album 2,
    // 1987.
    rows << u"insert into album(id, title, first_date) values (1, 'Old', '0000'), (2, 'First', '1987-05'), "
            "(3, 'Later', '1990'), (4, 'Kilo One', '2003-01-01'), (5, 'Juliet Two', '1975')"_s;
    // Release 104's text "Juliet & Kilo" is not the exact name. Its 1975 album therefore does not
    // lower Juliet's first year below 1987, while Kilo gets 2003 from album 4.
    rows << releaseRow(101, "Juliet", 15, 1) << releaseRow(102, "Juliet", 15, 2) << releaseRow(103, "Juliet", 15, 3)
         << releaseRow(104, "Juliet & Kilo", 15, 5) << releaseRow(105, "Kilo", 17, 4);
    // This credit marks artist 15 as the one Juliet with a credit, which is what lets
    // artistFirstYear answer for the name.
    rows << u"insert into credit(release, artist, role) values (101, 15, 1)"_s;
    // Votes: releases 1..10 six Alpha four Beta; 11..18 four Gamma four Beta; 21..28 four Alpha four
    // Beta; 31..34 two Gamma two Delta.
    for (int i = 1; i <= 10; ++i)
        rows << releaseRow(i, i <= 6 ? "Alpha" : "Beta", i <= 6 ? 1 : 2);
    // Each release names its artist's gid, and releaseArtistGid counts these as votes. This block
    // gives Gamma and Beta four each, and only Beta has a licensed photograph.
    for (int i = 11; i <= 18; ++i)
        rows << releaseRow(i, i <= 14 ? "Gamma" : "Beta", i <= 14 ? 3 : 2);
    // Alpha and Beta tie at four, and both are licensed, so no artist is chosen.
    for (int i = 21; i <= 28; ++i)
        rows << releaseRow(i, i <= 24 ? "Alpha" : "Beta", i <= 24 ? 1 : 2);
    // Gamma and Delta tie at two. Delta's unlicensed photograph does not break the tie.
    for (int i = 31; i <= 34; ++i)
        rows << releaseRow(i, i <= 32 ? "Gamma" : "Delta", i <= 32 ? 3 : 4);
    // With artistId 0, release 40 has no artist gid to vote with.
    rows << releaseRow(40, "Nobody", 0);
    // Release 50: Lima (names "Lima", "LIMA Trio") and 30 related artists.
    rows << artistRow(18, "Lima", u"1944-07-01"_s) << nameRow(18, "Lima") << nameRow(18, "LIMA Trio");
    // The credited text "lima trio" is one of Lima's names in other case, making Lima the
    // release's own artist.
    rows << releaseRow(50, "lima trio", 18);
    for (int i = 0; i < 30; ++i) {
        // Players with i % 3 nonzero get the birth year "19" + (40 + i), from 1941 to 1969. Every
        // third player, ten of the thirty, has no dates.
        rows << artistRow(200 + i, QStringLiteral("Player %1").arg(i), i % 3 ? QStringLiteral("19%1").arg(40 + i)
                                                                             : QString())
             << nameRow(200 + i, QStringLiteral("Player %1").arg(i))
             << QStringLiteral("insert into rel_artist(release, artist) values (50, %1)").arg(200 + i);
    }
    // Release 60: credits with a photograph lacking a licence.
    rows << u"insert into role(id, name) values (1, 'producer'), (2, 'instrument (piano)')"_s;
    // Delta is credited on role 2, 'instrument (piano)', which the credits report as "piano".
    rows << releaseRow(60, "Alpha", 1) << u"insert into credit(release, artist, role) values (60, 4, 2)"_s;
    // Credits: 70 special-purpose names only, 71 the own artist also credited, 72 two names joined by
    // ";", 73 one name, 74 the credit order, 75 role texts.
    rows << artistRow(300, "[unknown]") << artistRow(301, "[anonymous]");
    // Zed alone of the three has a licensed photograph. The library map in credits() counts only
    // Xia.
    rows << artistRow(310, "Zed") << photoRow(310, "Zed.jpg", "CC0") << artistRow(311, "Yan") << artistRow(312, "Xia");
    // The nested text of role 4 is reported as "lead vocals", and role 5's '(piano)' as "piano".
    rows << u"insert into role(id, name) values (3, 'violin'), (4, 'guest (lead vocals (uncredited))'), "
            "(5, '(piano)')"_s;
    rows << releaseRow(70, "[unknown]", 300) << releaseRow(71, "Alpha", 1) << releaseRow(72, "Alpha; Beta", 1)
         << releaseRow(73, "Gamma", 3) << releaseRow(74, "Various", 0) << releaseRow(75, "Various", 0);
    // Release 70 credits only the two bracketed names, and release 71 credits its own artist Alpha
    // as producer.
    rows << u"insert into credit(release, artist, role) values (70, 300, 1), (70, 301, 3), (71, 1, 1), "
            "(74, 310, 1), (74, 311, 3), (74, 312, 2), (75, 2, 4), (75, 3, 5)"_s;
    return rows;
}

// This is the blob form of an artist's MBID, the form releaseArtistGid returns.
QByteArray raw(int artist)
{
    return mb::blobFromUuid(mbid(artist));
}

QStringList releases(std::initializer_list<int> ids)
{
    QStringList out;
    for (int id : ids)
        out << mbid(1000 + id);
    return out;
}

} // namespace

class TestPeople : public QObject
{
    Q_OBJECT

private:
    // QTemporaryDir removes its directory when destroyed, so every database here lasts only for
    // the run.
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("people.db"));
        QString error;
        // Built once before any test slot. Each test then opens its own Matcher on this shared
        // file.
        QVERIFY2(makeRowsDatabase(m_path, fixture(), &error), qPrintable(error));
    }

    void photographs_data()
    {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("licence");
        QTest::newRow("by name, licensed") << "name" << "Alpha" << "Alpha.jpg" << "CC BY 4.0";
        QTest::newRow("by name, any case") << "name" << "bETA" << "Beta.jpg" << "CC0";
        QTest::newRow("by name, no photograph") << "name" << "Gamma" << "" << "";
        // Delta has a photograph but no licence, so the lookup gives nothing.
        QTest::newRow("by name, no licence") << "name" << "Delta" << "" << "";
        // Two Echos with photographs make the name ambiguous.
        QTest::newRow("by name, two with photographs") << "name" << "Echo" << "" << "";
        QTest::newRow("by name, one of two has one") << "name" << "Fox" << "Fox.jpg" << "CC BY 2.0";
        QTest::newRow("by name, unknown") << "name" << "Zulu" << "" << "";
        QTest::newRow("by name, empty") << "name" << "" << "" << "";
        QTest::newRow("by gid") << "gid" << mbid(2) << "Beta.jpg" << "CC0";
        QTest::newRow("by gid, no licence") << "gid" << mbid(4) << "" << "";
        QTest::newRow("by gid, none") << "gid" << mbid(3) << "" << "";
        // A credit lookup by file returns the photograph and its licence whichever artist carries
        // it.
        QTest::newRow("credit") << "credit" << "Echo5.jpg" << "Echo5.jpg" << "CC BY-SA 3.0";
        QTest::newRow("credit, no licence") << "credit" << "Delta.jpg" << "" << "";
        QTest::newRow("credit, unknown file") << "credit" << "Nope.jpg" << "" << "";
    }
    void photographs()
    {
        QFETCH(QString, lookup);
        QFETCH(QString, key);
        QFETCH(QString, file);
        QFETCH(QString, licence);
        mb::Matcher m(m_path);
        QVERIFY2(m.isOpen(), qPrintable(m.error()));
        // The three lookups are checked alike: an empty result has no file, licence or author.
        const mb::Photo p = lookup == u"name"  ? m.artistPhotoByName(key)
                            : lookup == u"gid" ? m.artistPhotoByGid(mb::blobFromUuid(key))
                                               : m.photoCredit(key);
        QCOMPARE(p.file, file);
        QCOMPARE(p.licence, licence);
        // An author comes back exactly when a file does, so a refused photograph returns no author
        // either.
        QCOMPARE(p.author.isEmpty(), file.isEmpty());
        QCOMPARE(p.isEmpty(), file.isEmpty());
    }

    // The credits still report a photograph without a licence; only the photo lookups refuse it.
    void creditsKeepUnlicensedPhoto()
    {
        mb::Matcher m(m_path);
        // Release 60 is Alpha's own, with Delta credited on piano, so it has two credits.
        const QList<mb::Credit> credits = m.creditsByMbid(mbid(1060));
        QCOMPARE(credits.size(), 2);
        const auto delta = std::find_if(credits.begin(), credits.end(), [](const mb::Credit &c) {
            return c.name == u"Delta";
        });
        QVERIFY(delta != credits.end());
        QCOMPARE(delta->role, QStringLiteral("piano"));
        QCOMPARE(delta->photoFile, QStringLiteral("Delta.jpg"));
        QCOMPARE(delta->photoAuthor, QStringLiteral("Author 4"));
        QVERIFY(delta->photoLicence.isEmpty());
    }

    void credits_data()
    {
        QTest::addColumn<int>("release");
        QTest::addColumn<QStringList>("expected"); // "name|role" in order
        // Credits carrying only bracketed special-purpose names give an empty list.
        QTest::newRow("special-purpose only") << 1070 << QStringList();
        QTest::newRow("own artist also credited") << 1071 << QStringList{u"Alpha|producer"_s};
        // Release 72 has no credit rows. Its text "Alpha; Beta" still yields Alpha, as composer.
        QTest::newRow("two names joined by ;") << 1072 << QStringList{u"Alpha|composer"_s};
        // A release with no credits still lists its credited artist, with an empty role.
        QTest::newRow("one name") << 1073 << QStringList{u"Gamma|"_s};
        // Xia, counted 2 in the library, comes first. Yan, a player, comes next, and Zed,
        // photographed, comes last.
        QTest::newRow("library, then players, then photographed")
            << 1074 << QStringList{u"Xia|piano"_s, u"Yan|violin"_s, u"Zed|producer"_s};
        QTest::newRow("role texts") << 1075 << QStringList{u"Beta|lead vocals"_s, u"Gamma|piano"_s};
        // 1999 maps to a release that was never inserted.
        QTest::newRow("unknown release") << 1999 << QStringList();
    }
    void credits()
    {
        QFETCH(int, release);
        QFETCH(QStringList, expected);
        mb::Matcher m(m_path);
        // Keys are folded names, so the map must be built with foldName to match.
        const QHash<QString, int> library{{mb::foldName(u"Xia"_s), 2}};
        QStringList got;
        for (const mb::Credit &c : m.creditsByMbid(mbid(release), &library))
            got << c.name + u'|' + c.role;
        QCOMPARE(got, expected);
    }

    void releaseArtist_data()
    {
        QTest::addColumn<QStringList>("mbids");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("six Alpha, four Beta") << releases({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) << raw(1);
        // The 4–4 tie between Gamma and Beta is broken by Beta's licensed photograph.
        QTest::newRow("tie, only Beta photographed") << releases({11, 12, 13, 14, 15, 16, 17, 18}) << raw(2);
        QTest::newRow("tie, both photographed") << releases({21, 22, 23, 24, 25, 26, 27, 28}) << QByteArray();
        // Delta's photograph has no licence, so it cannot break the tie with Gamma.
        QTest::newRow("tie, a photograph without licence") << releases({31, 32, 33, 34}) << QByteArray();
        // A single release is enough for a vote.
        QTest::newRow("one release") << releases({7}) << raw(2);
        QTest::newRow("no artist id") << releases({40}) << QByteArray();
        QTest::newRow("unknown releases") << releases({900, 901}) << QByteArray();
        QTest::newRow("empty list") << QStringList() << QByteArray();
    }
    void releaseArtist()
    {
        QFETCH(QStringList, mbids);
        QFETCH(QByteArray, expected);
        mb::Matcher m(m_path);
        QCOMPARE(m.releaseArtistGid(mbids), expected);
    }

    void lifeDates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("born");
        QTest::newRow("one of two born") << "Golf" << "1950-03-02" << "2001" << 1950;
        // A lowercased second name still finds Golf.
        QTest::newRow("by another name") << "g. olf" << "1950-03-02" << "2001" << 1950;
        // Two dated Hotels give empty dates and a birth year of 0.
        QTest::newRow("two born: ambiguous") << "Hotel" << "" << "" << 0;
        QTest::newRow("no birth date") << "Gamma" << "" << "" << 0;
        QTest::newRow("unknown") << "Zulu" << "" << "" << 0;
        // A living artist has an empty end date.
        QTest::newRow("alive") << "Lima" << "1944-07-01" << "" << 1944;
    }
    void lifeDates()
    {
        QFETCH(QString, name);
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(int, born);
        mb::Matcher m(m_path);
        const mb::LifeDates d = m.lifeDatesByName(name);
        QCOMPARE(d.begin, begin);
        QCOMPARE(d.end, end);
        QCOMPARE(m.bornYear(name), born);
    }

    void yearOf_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("year");
        QTest::newRow("date") << "1950-03-02" << 1950;
        QTest::newRow("year") << "1888" << 1888;
        QTest::newRow("empty") << "" << 0;
        // A text that is not a number gives 0.
        QTest::newRow("not a number") << "19x0" << 0;
    }
    void yearOf()
    {
        QFETCH(QString, date);
        QFETCH(int, year);
        QCOMPARE(mb::yearOf(date), year);
    }

    // The release's own artist (its credited text is one of its names) and its related artists, 24 at most.
    void releaseArtistBirths()
    {
        mb::Matcher m(m_path);
        const QList<mb::ArtistBirth> births = m.releaseArtistBirths(mbid(1050));
        // Lima and the thirty players make 31 candidates, and 24 come back. Which players are
        // dropped is not fixed here, so the loop checks each returned entry on its own.
        QCOMPARE(births.size(), 24);
        const auto lima = std::find_if(births.begin(), births.end(), [](const mb::ArtistBirth &b) {
            return b.artist == 18;
        });
        QVERIFY(lima != births.end());
        QCOMPARE(lima->born, 1944);
        QCOMPARE(lima->names, QStringList({u"Lima"_s, u"LIMA Trio"_s}));
        for (const mb::ArtistBirth &b : births) {
            if (b.artist == 18)
                continue;
            const int i = int(b.artist) - 200;
            QVERIFY(i >= 0 && i < 30);
            // The index comes from the artist id. Players with i % 3 == 0 were given no dates and
            // must show 0.
            QCOMPARE(b.born, i % 3 ? 1940 + i : 0);
            QCOMPARE(b.names, QStringList{QStringLiteral("Player %1").arg(i)});
        }
        // Release 40 has no own artist and no related artists, and an empty MBID finds nothing.
        QVERIFY(m.releaseArtistBirths(mbid(1040)).isEmpty());
        QVERIFY(m.releaseArtistBirths(QString()).isEmpty());
    }

    void firstYear_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("year");
        // Neither India has a credit, so the name is not resolved.
        QTest::newRow("two uncredited artists") << "India" << 0;
        // The '0000' album is passed over, and 1987 from album 2 is the earliest kept.
        QTest::newRow("one credited of two, 0000 left out") << "Juliet" << 1987;
        QTest::newRow("one artist") << "Kilo" << 2003;
        // Matching here is exact, so a lowercased name finds nothing.
        QTest::newRow("exact name only") << "juliet" << 0;
        QTest::newRow("no albums") << "Gamma" << 0;
        QTest::newRow("unknown") << "Zulu" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void firstYear()
    {
        QFETCH(QString, name);
        QFETCH(int, year);
        mb::Matcher m(m_path);
        QCOMPARE(m.artistFirstYear(name), year);
    }

    // The generator's own releases name their artist's MBID, so the vote finds the artist.
    void generatedDatabase()
    {
        const QString path = m_dir.filePath(QStringLiteral("generated.db"));
        QString error;
        QVERIFY2(writeAlbumDb(path, AlbumDbOptions{}, &error), qPrintable(error));
        // One release's gid and its artist's gid are read as hex and joined by '|' so they come
        // back in a single row.
        const QStringList row = sqliteTool(path, QStringLiteral("select hex(r.gid) || '|' || hex(a.gid) from release r "
                                                                "join artist a on a.id = r.artist_id limit 1"))
                                    .split(u'|');
        QCOMPARE(row.size(), 2);
        // releaseArtistGid takes MBID texts, so the release's blob is turned into UUID text. The
        // artist's blob is compared as raw bytes.
        const auto uuid = [](const QString &hex) { return mb::uuidFromBlob(QByteArray::fromHex(hex.toLatin1())); };
        mb::Matcher m(path);
        QVERIFY2(m.isOpen(), qPrintable(m.error()));
        QCOMPARE(m.releaseArtistGid({uuid(row[0])}), QByteArray::fromHex(row[1].toLatin1()));
    }

    void closedMatcher()
    {
        // The file is never created, so the Matcher stays closed and every lookup returns an empty
        // result or 0.
        mb::Matcher m(m_dir.filePath(QStringLiteral("missing.db")));
        QVERIFY(!m.isOpen());
        QVERIFY(m.artistPhotoByName(QStringLiteral("Alpha")).isEmpty());
        QVERIFY(m.releaseArtistGid(releases({1})).isEmpty());
        QCOMPARE(m.artistFirstYear(QStringLiteral("Kilo")), 0);
        QVERIFY(m.lifeDatesByName(QStringLiteral("Golf")).begin.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPeople)
#include "tst_people.moc"
