// The disc-folder join over real folders: which records are discs of one album, what the joined
// record says, where the members' stamps go, and which groups stay apart.

#include "text/discnames.h"
#include "scan/records.h"
#include "tests/scan/recordfixtures.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quenlet::scan;

namespace {

// Turns an ASCII literal into the QString used as a record map key, for example key("tracklist").
QString key(const char *k)
{
    return QString::fromLatin1(k);
}

} // namespace

class TestRecordJoin final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void discSubfolders();
    void titledSiblings();
    void discTitles();
    void leftAlone_data();
    void leftAlone();
    void unrelatedArtists_data();
    void unrelatedArtists();
    void discOrder();
    void variousArtists();
    void folderWordTitle_data();
    void folderWordTitle();
    void sleeveGenreBadge();

private:
    // init() replaces this before each test function. Dropping the old QTemporaryDir removes its
    // folder, so every test starts with an empty music folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The root is passed to joinDiscFolders as the music folder. Records and stamps all use
    // absolute paths built by path().
    QString root() const { return m_dir->path(); }
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // A record as the folder reader hands it over for the folder at `relative` (made on disk), with
    // `count` tracks titled after the folder.
    QVariantMap member(const QString &relative, const QString &title, const QString &artist, int count = 2,
                       const QString &genre = QStringLiteral("Unspecified"), const QString &badge = QStringLiteral("44.1kHz"));
    // Both helpers read the record's "tracklist" entries in stored order. That order lets the
    // tests check how discs were sorted after a join.
    static QStringList titlesOf(const QVariantMap &record);
    static QList<int> discsOf(const QVariantMap &record);
};

// QtTest calls init() before every test function, including once per data row.
void TestRecordJoin::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// mkpath makes only the folder. Tracks are named "<n> <last path part>.flac", so "Album/CD1" with
// count 2 gives "1 CD1.flac" and "2 CD1.flac", each of 60000. The map comes from folderRecord, the
// same builder the folder reader's records come from.
QVariantMap TestRecordJoin::member(const QString &relative, const QString &title, const QString &artist, int count,
                                   const QString &genre, const QString &badge)
{
    const QString folder = path(relative);
    QDir().mkpath(folder);
    QVariantList tracks;
    for (int i = 1; i <= count; ++i)
        tracks.append(looseTrackEntry(folder + QStringLiteral("/%1 %2.flac").arg(i).arg(relative.section(u'/', -1)),
                                      60000, QString()));
    return folderRecord(folder, title, artist, genre, badge, tracks);
}

QStringList TestRecordJoin::titlesOf(const QVariantMap &record)
{
    QStringList out;
    for (const QVariant &e : record.value(key("tracklist")).toList())
        out.append(e.toMap().value(key("title")).toString());
    return out;
}

QList<int> TestRecordJoin::discsOf(const QVariantMap &record)
{
    QList<int> out;
    for (const QVariant &e : record.value(key("tracklist")).toList())
        out.append(e.toMap().value(key("disc")).toInt());
    return out;
}

// Two disc folders under one parent with equal title and artist are joined, while Other stays as
// it was. After the join the untouched record stays first and the joined one comes after it.
void TestRecordJoin::discSubfolders()
{
    QVariantList records{member(QStringLiteral("Album/CD1"), QStringLiteral("Album"), QStringLiteral("Band")),
                         member(QStringLiteral("Album/CD2"), QStringLiteral("Album"), QStringLiteral("Band")),
                         member(QStringLiteral("Other"), QStringLiteral("Other"), QStringLiteral("Else"))};
    Stamps stamps{{path(QStringLiteral("Album/CD1")), 11}, {path(QStringLiteral("Album/CD2")), 12},
                  {path(QStringLiteral("Other")), 13}};
    // ignoreMessage both hides this info line and makes the test fail if the join never logs it.
    QTest::ignoreMessage(QtInfoMsg, "[scan] 2 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(records, root(), &stamps);

    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).toMap().value(key("path")).toString(), path(QStringLiteral("Other")));
    const QVariantMap joined = records.at(1).toMap();
    // The keys come back sorted. The joined record has exactly these fields.
    QCOMPARE(joined.keys(), (QStringList{key("accent"), key("artist"), key("badge"), key("base"), key("cover"),
                                         key("genre"), key("path"), key("title"), key("tracklist"), key("tracks")}));
    QCOMPARE(joined.value(key("path")).toString(), path(QStringLiteral("Album")));
    QCOMPARE(joined.value(key("title")).toString(), QStringLiteral("Album"));
    QCOMPARE(joined.value(key("artist")).toString(), QStringLiteral("Band"));
    // The joined record holds 2 + 2 = 4 tracks. The disc numbers come from the member order, CD1
    // before CD2.
    QCOMPARE(joined.value(key("tracks")), QVariant(4));
    QCOMPARE(discsOf(joined), (QList<int>{1, 1, 2, 2}));
    QCOMPARE(titlesOf(joined), (QStringList{QStringLiteral("CD1"), QStringLiteral("CD1"), QStringLiteral("CD2"),
                                            QStringLiteral("CD2")}));
    for (const QVariant &e : joined.value(key("tracklist")).toList())
        QVERIFY(!e.toMap().contains(key("discTitle")));
    // The joined record's base colour must equal the fallback colours worked out for the set
    // folder's own path.
    QVariantMap colours{{key("path"), path(QStringLiteral("Album"))}};
    setFallbackColours(colours);
    QCOMPARE(joined.value(key("base")), colours.value(key("base")));

    // The members' stamps move to the set's folder: the newest of it and its disc folders.
    QVERIFY(!stamps.contains(path(QStringLiteral("Album/CD1"))));
    // Both member stamps are gone, and the stamp of Other, which was not joined, is untouched.
    QVERIFY(!stamps.contains(path(QStringLiteral("Album/CD2"))));
    QCOMPARE(stamps.value(path(QStringLiteral("Other"))), 13);
    // discFoldersStamp returns the newest modification time among the folder and its disc folders.
    // A folder with no disc folders under it, like Other, gives 0.
    QCOMPARE(stamps.value(path(QStringLiteral("Album"))), discFoldersStamp(path(QStringLiteral("Album"))));
    const qint64 newest = std::max({QFileInfo(path(QStringLiteral("Album"))).lastModified().toMSecsSinceEpoch(),
                                    QFileInfo(path(QStringLiteral("Album/CD1"))).lastModified().toMSecsSinceEpoch(),
                                    QFileInfo(path(QStringLiteral("Album/CD2"))).lastModified().toMSecsSinceEpoch()});
    QCOMPARE(discFoldersStamp(path(QStringLiteral("Album"))), newest);
    QCOMPARE(discFoldersStamp(path(QStringLiteral("Other"))), 0);
}

// The members are siblings in the music folder, read Disc 2 first, and their tags give two
// different artists.
void TestRecordJoin::titledSiblings()
{
    QVariantList records{
        member(QStringLiteral("Some Band - Some Album (Disc 2)"), QStringLiteral("Some Album"), QStringLiteral("Alice Smith")),
        member(QStringLiteral("Some Band - Some Album (Disc 1)"), QStringLiteral("Some Album"), QStringLiteral("Bob Jones"))};
    Stamps stamps;
    QTest::ignoreMessage(QtInfoMsg, "[scan] 2 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(records, root(), &stamps);
    QCOMPARE(records.size(), 1);
    const QVariantMap joined = records.first().toMap();
    // Disc 1 leads, whatever the reading order; the tags name no single artist, so the names do.
    QCOMPARE(joined.value(key("path")).toString(), path(QStringLiteral("Some Band - Some Album (Disc 1)")));
    QCOMPARE(joined.value(key("title")).toString(), QStringLiteral("Some Album"));
    QCOMPARE(joined.value(key("artist")).toString(), QStringLiteral("Some Band"));
    QCOMPARE(discsOf(joined), (QList<int>{1, 1, 2, 2}));
    // The stamps started empty and end with one entry for the Disc 1 folder. Its value is the
    // newest stamp among the sibling disc folders, and it is above zero.
    QCOMPARE(stamps.size(), 1);
    QCOMPARE(stamps.value(path(QStringLiteral("Some Band - Some Album (Disc 1)"))),
             newestSiblingDiscStamp(path(QStringLiteral("Some Band - Some Album (Disc 1)"))));
    QVERIFY(stamps.value(path(QStringLiteral("Some Band - Some Album (Disc 1)"))) > 0);
}

// A nullptr stamps map is accepted. The first member's folder "CD1 - Studio" gives "Studio" to
// both of its tracks. CD2's own title "Set CD2 Live at Home" says more than the album title, so it
// is kept with its disc word removed. The "-" marks tracks that have no disc title.
void TestRecordJoin::discTitles()
{
    const QVariantMap studio = member(QStringLiteral("Set/CD1 - Studio"), QStringLiteral("Set"), QStringLiteral("Band"));
    const QVariantMap second = member(QStringLiteral("Set/CD2"), QStringLiteral("Set CD2 Live at Home"), QStringLiteral("Band"));
    // A disc title the member carried from before goes when this disc has none.
    QVariantMap third = member(QStringLiteral("Set/CD3"), QStringLiteral("Set"), QStringLiteral("Band"));
    QVariantList thirdTracks = third.value(key("tracklist")).toList();
    QVariantMap stale = thirdTracks.first().toMap();
    stale.insert(key("discTitle"), QStringLiteral("Old"));
    thirdTracks[0] = stale;
    third.insert(key("tracklist"), thirdTracks);
    QVariantList records{studio, second, third};
    QTest::ignoreMessage(QtInfoMsg, "[scan] 3 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(records, root(), nullptr);
    QCOMPARE(records.size(), 1);
    QStringList discTitles;
    for (const QVariant &e : records.first().toMap().value(key("tracklist")).toList())
        discTitles.append(e.toMap().value(key("discTitle"), QStringLiteral("-")).toString());
    // The folder's subtitle, else the disc's own title without its disc words when it says more.
    QCOMPARE(discTitles, (QStringList{QStringLiteral("Studio"), QStringLiteral("Studio"),
                                      QStringLiteral("Set Live at Home"), QStringLiteral("Set Live at Home"),
                                      QStringLiteral("-"), QStringLiteral("-")}));
}

// Every member in these rows has the same title and artist, so only the folder layout, or a
// missing tracklist, keeps the records apart.
void TestRecordJoin::leftAlone_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("reused"); // the second record came from the store: no tracklist
    QTest::addRow("disc folders directly in the music folder")
        << QStringList{QStringLiteral("CD1"), QStringLiteral("CD2")} << false;
    QTest::addRow("the parent has music of its own")
        << QStringList{QStringLiteral("Album"), QStringLiteral("Album/CD1"), QStringLiteral("Album/CD2")} << false;
    QTest::addRow("a lone disc folder") << QStringList{QStringLiteral("Album/CD1"), QStringLiteral("Other")} << false;
    QTest::addRow("a reused member") << QStringList{QStringLiteral("Album/CD1"), QStringLiteral("Album/CD2")} << true;
    QTest::addRow("titled siblings of two albums")
        << QStringList{QStringLiteral("X CD1"), QStringLiteral("Y CD2")} << false;
}

void TestRecordJoin::leftAlone()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, reused);
    QVariantList records;
    for (const QString &f : folders)
        records.append(member(f, QStringLiteral("Album"), QStringLiteral("Band")));
    if (reused) {
        QVariantMap r = records[1].toMap();
        r.remove(key("tracklist"));
        records[1] = r;
    }
    // The copy taken before the join lets the test check that both the records and the stamps come
    // through unchanged.
    const QVariantList before = records;
    Stamps stamps{{path(folders.first()), 5}};
    // Any qWarning during the join fails the test. The join's own log line is an info message, so
    // an unwanted join shows up instead in the comparisons below.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    joinDiscFolders(records, root(), &stamps);
    QCOMPARE(records, before);
    QCOMPARE(stamps, (Stamps{{path(folders.first()), 5}}));
}

// The three members sit under Shelf with different titles. They join only when at least two
// artists are alike: one name inside another, a shared word, or Greek and Latin spellings of the
// same name. When that happens, all three become one record, the unrelated artist included.
void TestRecordJoin::unrelatedArtists_data()
{
    QTest::addColumn<QStringList>("artists");
    QTest::addColumn<int>("records");
    QTest::addRow("three unrelated artists stay apart")
        << QStringList{QStringLiteral("Miles Davis"), QStringLiteral("Björk"), QStringLiteral("Slayer")} << 3;
    QTest::addRow("two alike by name") << QStringList{QStringLiteral("Miles Davis"), QStringLiteral("Björk"),
                                                      QStringLiteral("Miles Davis Quintet")}
                                       << 1;
    QTest::addRow("two alike by a shared word")
        << QStringList{QStringLiteral("Karajan"), QStringLiteral("Berliner Philharmoniker"),
                       QStringLiteral("Philharmoniker Wien Extra")}
        << 1;
    QTest::addRow("greek and latin spellings are alike")
        << QStringList{QStringLiteral("Μάνος Χατζιδάκις"), QStringLiteral("Manos Xatzidakis"), QStringLiteral("Slayer")}
        << 1;
}

void TestRecordJoin::unrelatedArtists()
{
    QFETCH(QStringList, artists);
    QFETCH(int, records);
    QVariantList list;
    const QStringList titles{QStringLiteral("Kind of Blue"), QStringLiteral("Homogenic"), QStringLiteral("Reign in Blood")};
    for (int i = 0; i < 3; ++i)
        list.append(member(QStringLiteral("Shelf/CD%1").arg(i + 1), titles.at(i), artists.at(i)));
    // The join log line is expected only for rows that end as one record. For the other rows no
    // message is declared.
    if (records == 1)
        QTest::ignoreMessage(QtInfoMsg, "[scan] 3 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(list, root(), nullptr);
    QCOMPARE(list.size(), records);
    if (records == 1)
        QCOMPARE(list.first().toMap().value(key("artist")).toString(), QString());
}

// The members are read Disc 10 first. Disc numbers are taken from the folder names and sorted as
// numbers, giving 1, 2, 10 rather than 1, 10, 2.
void TestRecordJoin::discOrder()
{
    QVariantList records{member(QStringLiteral("Opera/Disc 10"), QStringLiteral("Opera"), QStringLiteral("Cast"), 1),
                         member(QStringLiteral("Opera/Disc 2"), QStringLiteral("Opera"), QStringLiteral("Cast"), 1),
                         member(QStringLiteral("Opera/Disc 1"), QStringLiteral("Opera"), QStringLiteral("Cast"), 1)};
    QTest::ignoreMessage(QtInfoMsg, "[scan] 3 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(records, root(), nullptr);
    QCOMPARE(discsOf(records.first().toMap()), (QList<int>{1, 2, 10}));
    QCOMPARE(titlesOf(records.first().toMap()),
             (QStringList{QStringLiteral("Disc 1"), QStringLiteral("Disc 2"), QStringLiteral("Disc 10")}));
}

// "VA" and "Various Artists" both count as various-artist names, so the set keeps the artist
// instead of going empty. The joined artist reads "Various Artists", not "VA".
void TestRecordJoin::variousArtists()
{
    QVariantList records{member(QStringLiteral("Hits/CD1"), QStringLiteral("Hits"), QStringLiteral("VA")),
                         member(QStringLiteral("Hits/CD2"), QStringLiteral("Hits"), QStringLiteral("Various Artists"))};
    QTest::ignoreMessage(QtInfoMsg, "[scan] 2 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(records, root(), nullptr);
    QCOMPARE(records.first().toMap().value(key("artist")).toString(), QStringLiteral("Various Artists"));
}

// The members sit under a parent named FLAC. When their titles still differ after the disc marker
// is removed, the set takes the parent folder's name as its title.
void TestRecordJoin::folderWordTitle_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("title");
    QTest::addRow("different titles keep the folder word") << QStringLiteral("Blue") << QStringLiteral("Red")
                                                           << QStringLiteral("FLAC");
    QTest::addRow("one title without its disc marker") << QStringLiteral("Requiem (CD 1)")
                                                       << QStringLiteral("Requiem (CD 2)") << QStringLiteral("Requiem");
}

void TestRecordJoin::folderWordTitle()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, title);
    QVariantList records{member(QStringLiteral("FLAC/CD1"), first, QStringLiteral("Band")),
                         member(QStringLiteral("FLAC/CD2"), second, QStringLiteral("Band"))};
    QTest::ignoreMessage(QtInfoMsg, "[scan] 2 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(records, root(), nullptr);
    QCOMPARE(records.first().toMap().value(key("title")).toString(), title);
}

// The picture is written before member() builds the records, so CD2's folder exists with a sleeve
// in it. "Unspecified" gives way to CD2's "Jazz", and CD1's empty badge gives way to "96kHz".
void TestRecordJoin::sleeveGenreBadge()
{
    QVERIFY(recordtest::writePicture(path(QStringLiteral("Set/CD2/front.jpg"))));
    QVariantList records{member(QStringLiteral("Set/CD1"), QStringLiteral("Set"), QStringLiteral("Band"), 1,
                                QStringLiteral("Unspecified"), QString()),
                         member(QStringLiteral("Set/CD2"), QStringLiteral("Set"), QStringLiteral("Band"), 1,
                                QStringLiteral("Jazz"), QStringLiteral("96kHz"))};
    // joinDiscFolders changes its list in place, so an untouched copy is kept for the second run.
    // That run comes after the set folder gets a sleeve of its own.
    QVariantList again = records;
    QTest::ignoreMessage(QtInfoMsg, "[scan] 2 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(records, root(), nullptr);
    QVariantMap joined = records.first().toMap();
    QCOMPARE(joined.value(key("genre")).toString(), QStringLiteral("Jazz"));
    QCOMPARE(joined.value(key("badge")).toString(), QStringLiteral("96kHz"));
    // CD1 has no sleeve of its own but borrows CD2's; the first member's cover counts.
    QCOMPARE(joined.value(key("cover")).toString(),
             QUrl::fromLocalFile(path(QStringLiteral("Set/CD2/front.jpg"))).toString());

    // The set's own sleeve comes first.
    QVERIFY(recordtest::writePicture(path(QStringLiteral("Set/folder.png"))));
    QTest::ignoreMessage(QtInfoMsg, "[scan] 2 disc folder(s) joined into 1 record(s) of more than one disc");
    joinDiscFolders(again, root(), nullptr);
    joined = again.first().toMap();
    // With folder.png in the set folder, the set's own sleeve takes the place of the one borrowed
    // from CD2.
    QCOMPARE(joined.value(key("cover")).toString(), QUrl::fromLocalFile(path(QStringLiteral("Set/folder.png"))).toString());
}

QTEST_GUILESS_MAIN(TestRecordJoin)
#include "tst_recordjoin.moc"
