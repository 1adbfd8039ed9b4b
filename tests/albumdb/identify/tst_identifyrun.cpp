// Identification through the real scan: a generated album database with fixture releases is the one
// in use, the scan reads music folders under an anchor, and its quick pass identifies them.

#include "identfixture.h"

#include "albumdb/identify/run.h"
#include "albumdb/matcher/matcher.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "tests/albumdb/albumdbfixture.h"
#include "tests/scan/scanfixture.h"
#include "sacdwriter.h"
#include "text/organisetext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a UUID-shaped text from an id, zero-padded to 12 decimal digits. For example, 900101
// gives "00000000-0000-4000-8000-000000900101". The expected mbid of a verdict is compared against
// this same text.
QString gidOf(qint64 id)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(id, 12, 10, QLatin1Char('0'));
}

// Returns two inserts, an album row and a release row that share the id. The album's gid comes
// from id + 500000, so it differs from the release's gid. The barcode is a quoted literal when
// given and SQL NULL when empty.
QStringList release(qint64 id, const QString &artist, const QString &title, int tracks, const QString &barcode = {})
{
    return {u"insert into album(id, gid, title, artist, type, first_year, stypes) values (%1, %2, '%3', '%4', 1, "
           u"2001, 0)"_s.arg(id).arg(quenlet::testing::gidLiteral(gidOf(id + 500000)), title, artist),
           u"insert into release(id, gid, album, artist, title, ntracks, date, art, status, formats, barcode) values "
           u"(%1, %2, %1, '%3', '%4', %5, '2001-05-01', 0, 1, '', %6)"_s.arg(id)
        .arg(quenlet::testing::gidLiteral(gidOf(id)), artist, title)
        .arg(tracks)
        .arg(barcode.isEmpty() ? u"NULL"_s : u"'"_s + barcode + u"'"_s)};
}

// Encodes each length as two bytes, low byte first, in an SQL blob literal. For example, 301 is
// 0x012D and becomes "2d01", so {301, 122} gives x'2d017a00'. Lengths above 65535 lose their high
// bits.
QString hexOf(const QList<int> &lengths)
{
    QString hex;
    for (int s : lengths)
        hex += u"%1%2"_s.arg(s & 0xFF, 2, 16, QLatin1Char('0')).arg((s >> 8) & 0xFF, 2, 16, QLatin1Char('0'));
    return u"x'"_s + hex + u"'"_s;
}

// Doubles every single quote so the text is a valid SQL string literal, for example O'Hara becomes
// 'O''Hara'. The parameter is taken by value, so the caller's string is left unchanged.
QString quoted(QString text)
{
    return u"'"_s + text.replace(u'\'', u"''"_s) + u"'"_s;
}

// A release with its track lengths and titles (numbered after the title when none are given).
QStringList releaseWithTracks(qint64 id, const QString &artist, const QString &title, const QList<int> &lengths,
                              QStringList titles = {}, const QString &discs = {})
{
    // With no titles given, tracks are named after the release title, for example "Brindlemoor 1"
    // to "Brindlemoor 9".
    if (titles.isEmpty())
        for (int i = 1; i <= lengths.size(); ++i)
            titles << u"%1 %2"_s.arg(title).arg(i);
    // The sum of the lengths is stored as the release's dur. For spreadLengths it is 445.
    int total = 0;
    for (int s : lengths)
        total += s;
    // Three inserts are returned: album, release (formats '1', ntracks = number of lengths) and
    // tracklist. When discs is empty, the tracklist's discs column is the track count as one disc,
    // for example '9'. The box set passes "5,5,5" instead.
    return {u"insert into album(id, gid, title, artist, type, first_year, stypes) values (%1, %2, %3, %4, 1, "
            u"2001, 0)"_s.arg(id).arg(quenlet::testing::gidLiteral(gidOf(id + 500000)), quoted(title), quoted(artist)),
            u"insert into release(id, gid, album, artist, title, ntracks, date, art, status, formats, dur) values "
            u"(%1, %2, %1, %3, %4, %5, '2001-05-01', 0, 1, '1', %6)"_s.arg(id)
                .arg(quenlet::testing::gidLiteral(gidOf(id)), quoted(artist), quoted(title))
                .arg(lengths.size())
                .arg(total),
            u"insert into tracklist(id, secs, discs, titles) values (%1, %2, '%3', %4)"_s.arg(id).arg(
                hexOf(lengths), discs.isEmpty() ? QString::number(lengths.size()) : discs,
                quoted(titles.join(quenlet::testing::titleSeparator)))};
}

// The disc id of a table of contents, worked out here from the published recipe (sectors, lead-in
// of 150 included).
QString discIdOf(const QList<int> &offsets, int leadOut)
{
    // Builds the header: first track 1, then the track count, then the lead-out plus 150, each as
    // upper-case hex padded to 2, 2 and 8 digits. For {0, 750, 1500} and 2250 the text starts
    // "0103" "00000960".
    QByteArray text = QByteArray::number(1, 16).rightJustified(2, '0')
                      + QByteArray::number(offsets.size(), 16).rightJustified(2, '0')
                      + QByteArray::number(leadOut + 150, 16).rightJustified(8, '0');
    // Fills all 99 track slots. Each offset is shifted by 150, so the three offsets become 96, 384
    // and 672 in hex. Unused slots are eight zeros.
    for (int i = 0; i < 99; ++i)
        text += QByteArray::number(i < offsets.size() ? offsets.at(i) + 150 : 0, 16).rightJustified(8, '0');
    // The SHA-1 of the upper-cased text is base64-encoded. Then '+', '/' and '=' are swapped for
    // '.', '_' and '-'.
    QByteArray id = QCryptographicHash::hash(text.toUpper(), QCryptographicHash::Sha1).toBase64();
    id.replace('+', '.').replace('/', '_').replace('=', '-');
    return QString::fromLatin1(id);
}

// A cue sheet for one image file, its tracks starting at the given seconds.
QByteArray cueSheet(const QString &performer, const QString &title, const QList<int> &starts,
                    const QString &catalog = {})
{
    // Each line ends in CRLF. The performer and title are UTF-8, and the track lines are Latin-1.
    QByteArray cue;
    // CATALOG is written only when a catalogue text is given, so the CueImage sheet has none.
    if (!catalog.isEmpty())
        cue += "CATALOG " + catalog.toLatin1() + "\r\n";
    cue += "PERFORMER \"" + performer.toUtf8() + "\"\r\nTITLE \"" + title.toUtf8() + "\"\r\n";
    cue += "FILE \"image.flac\" WAVE\r\n";
    for (int i = 0; i < starts.size(); ++i) {
        // Track numbers are two digits. INDEX 01 is minutes:seconds with zero frames, so a start
        // of 22 s becomes "00:22:00".
        cue += QStringLiteral("  TRACK %1 AUDIO\r\n    TITLE \"Part %2\"\r\n    INDEX 01 %3:%4:00\r\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(i + 1)
                   .arg(starts.at(i) / 60, 2, 10, QLatin1Char('0'))
                   .arg(starts.at(i) % 60, 2, 10, QLatin1Char('0'))
                   .toLatin1();
    }
    return cue;
}

// Spread lengths (fewer than 4 in 5 near their median), for the release the untagged folders carry.
const QList<int> spreadLengths{20, 31, 42, 53, 64, 25, 36, 47, 58, 69};
// Ten titles for release 900107, in the same order as spreadLengths.
const QStringList longTitles{
    u"The Slow Return of Amber Harbour Lights"_s,   u"Where the Copper Rivers Finally Sleep"_s,
    u"A Lantern Left Burning Upon the Stair"_s,     u"Seven Gulls Above the Drowned Orchard"_s,
    u"Letters Written Under a Paper Moon"_s,        u"The Ferryman Counts His Quiet Coins"_s,
    u"Snowfall Across the Empty Cathedral Square"_s, u"All the Clocks of Marrowgate Stopped"_s,
    u"Small Bright Fires on the Northern Shore"_s,  u"Goodnight to the Keeper of Tides"_s};
// A permutation of 0..9. The Shuffled folder's i-th file takes the length and title at index
// shuffledOrder[i].
const QList<int> shuffledOrder{3, 7, 0, 9, 5, 1, 8, 2, 6, 4};
// Fifteen lengths for the three-disc set 900111, five per disc as its "5,5,5" tracklist says.
const QList<int> boxLengths{53, 47, 66, 50, 60, 44, 57, 64, 48, 54, 67, 46, 60, 52, 63};

// Stored for 900104 with NULL secs and used as the Zephyr file names, so that release can only be
// matched by its titles.
const QStringList zephyrTitles{u"Glassy Fjordlight"_s, u"Wandering Pellucid"_s, u"Cobalt Sarabande"_s,
                               u"Thistledown Waltz"_s, u"Orrery of Dusk"_s,     u"Lanternfish Hymn"_s};

// A day back, so the run does not take the folder for one still being written.
bool ageFolder(const QString &folder)
{
    // Every file in the folder gets a modification time one day before now.
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    // Only plain files directly in the folder are listed; subfolders are not aged.
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(info.absoluteFilePath());
        // The file is opened read-write because setFileTime works on an open file. The first file
        // that fails to open or to take the time makes the whole call false.
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(dayAgo, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

} // namespace

// Builds a music tree and a current album database in initTestCase. The tests then run in order
// against the one library, each relying on the state the one before it left.
class TestIdentifyRun : public QObject
{
    Q_OBJECT

    store::Home m_home;
    // Created by scanfix::libraryWithScan once the music tree and the database are in place. It is
    // reset in cleanupTestCase.
    std::unique_ptr<Library> m_lib;
    QString music(const QString &rel) const { return m_home.music() + u"/"_s + rel; }

    // Reads a folder's verdict from enrich_album as [mb_status, mb_why, mbid], looked up by its
    // location key. It returns an empty list when the query fails or the folder has no row.
    QStringList verdict(const QString &folder)
    {
        QSqlQuery q(store::mainDbForTest());
        q.prepare(u"SELECT mb_status, mb_why, mbid FROM enrich_album WHERE dir = ?"_s);
        q.addBindValue(quenlet::libint::keyOrPath(music(folder)));
        if (!q.exec() || !q.next())
            return {};
        return {q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    }

private slots:
    // Order matters here. The database is generated, given the fixture rows, marked ok and only
    // then made current. The folders are written and aged before Fresh is written, and the library
    // is built last.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The album database in use: the generator's releases and one fixture release per folder.
        quenlet::mb::setDataDir(m_home.path(u"albumdata"_s));
        QVERIFY(QDir().mkpath(quenlet::mb::recordsDir()));
        const quenlet::testing::Stamp stamp;
        const QString db = quenlet::mb::recordsDir() + u"/"_s + quenlet::testing::recordsName(stamp);
        quenlet::testing::AlbumDbOptions options;
        // 300 generated releases surround the fixture ones, so each match has to single its
        // release out from others.
        options.releases = 300;
        // Folded under other rules, so the quick pass writes the non-Latin index.
        options.fold = u"other-rules"_s;
        QString error;
        QVERIFY2(quenlet::testing::writeAlbumDb(db, options, &error), qPrintable(error));
        QStringList rows;
        // The barcode is stored with 13 digits and a leading zero, while the folder's tag at 210
        // has 12 digits. ABC12 and XY1234 are stored without the punctuation their folders carry.
        rows << release(900101, u"Sable Orchard"_s, u"Undertow Letters"_s, 2, u"0036000291452"_s)
             << release(900102, u"Corvin Ashdale"_s, u"Meridian Quarries"_s, 2)
             << u"insert into catno(release, catno) values (900102, 'ABC12')"_s
             << release(900103, u"Lysander Moth"_s, u"Parchment Tides"_s, 2)
             << u"insert into catno(release, catno) values (900103, 'XY1234')"_s
             << release(900104, u"Quorvath Ensemble"_s, u"Zephyrine Lullabies"_s, 6)
             << u"insert into tracklist(id, secs, discs, titles) values (900104, NULL, '6', '%1')"_s.arg(
                zephyrTitles.join(quenlet::testing::titleSeparator));
        // 900108 and 900109 share the title Brindlemoor under different artists. 900110 is in
        // Greek while its folder is tagged in Latin letters. 900111 is three five-track media.
        rows << release(900105, u"Tessaly Brook"_s, u"Harbour of Small Lights"_s, 3)
             << u"insert into discid(release, discid) values (900105, '%1')"_s.arg(
                    discIdOf({0, 750, 1500}, 2250))
             << release(900106, u"Odessa Quill"_s, u"Lantern Street Almanac"_s, 4, u"4006381333931"_s)
             << releaseWithTracks(900107, u"Halcyon Verge"_s, u"Quiet Engines of Morning"_s, spreadLengths, longTitles)
             << releaseWithTracks(900108, u"Kestrava Lune"_s, u"Brindlemoor"_s,
                                  {301, 122, 433, 214, 355, 176, 287, 398, 239})
             << releaseWithTracks(900109, u"Odrik Pellam"_s, u"Brindlemoor"_s,
                                  {131, 442, 223, 364, 185, 296, 317, 248, 409})
             << releaseWithTracks(900110, u"Νίκος Καρβέλας"_s, u"Θαλασσινά Όνειρα"_s,
                                  {191, 372, 233, 314, 255, 436, 177, 298})
             << releaseWithTracks(900111, u"Merrow Tandis"_s, u"Halvoric Chronicles"_s, boxLengths, {}, u"5,5,5"_s)
             << u"insert into boxmedium(release, album, pos, format, ntracks, medium) values (900111, 900111, 1, 0, 5, "
                u"1), (900111, 900111, 2, 0, 5, 2), (900111, 900111, 3, 0, 5, 3)"_s
             // One barcode on a CD and on an SACD edition.
             << release(900112, u"Ysolde Marr"_s, u"Velvet Cartography"_s, 1, u"4988005123456"_s)
             << release(900113, u"Ysolde Marr"_s, u"Velvet Cartography"_s, 1, u"4988005123456"_s)
             << u"update release set formats = '1' where id = 900112"_s
             << u"update release set formats = '4' where id = 900113"_s;
        // Appends the fixture rows to the generated database.
        QVERIFY2(quenlet::testing::runSql(db, rows, &error), qPrintable(error));
        // The ok mark for this stamp is written before the database is made current.
        QVERIFY(quenlet::mb::writeOkMark(db, quenlet::testing::markOf(stamp)));
        // The next line confirms the database in use is this one.
        QVERIFY(quenlet::mb::setCurrentDatabase(db, &error));
        QCOMPARE(quenlet::mb::currentDatabasePath(), db);

        // Writes a one-second 440 Hz tone at 8000 Hz with the given tags. It returns an error
        // text, empty on success, hence the comparisons with QString().
        auto flac = [&](const QString &path, const QVariantMap &tags) {
            return scanfix::makeAudio(music(path), u"sine=frequency=440:d=1:sample_rate=8000"_s, tags);
        };
        const QVariantMap undertow{{u"album"_s, u"Undertow Letters"_s}, {u"artist"_s, u"Sable Orchard"_s}};
        QVariantMap barcode = undertow;
        // The tag has twelve digits: the stored barcode without its leading zero.
        barcode.insert(u"BARCODE"_s, u"036000291452"_s);
        QCOMPARE(flac(u"Barcode/01 One.flac"_s, barcode), QString());
        QCOMPARE(flac(u"Barcode/02 Two.flac"_s, barcode), QString());
        // "abc-12" differs in case and punctuation from the stored ABC12, and the expected reason
        // names the stored form.
        const QVariantMap meridian{{u"album"_s, u"Meridian Quarries"_s}, {u"artist"_s, u"Corvin Ashdale"_s},
                                   {u"CATALOGNUMBER"_s, u"abc-12"_s}};
        QCOMPARE(flac(u"Catalogue/01 One.flac"_s, meridian), QString());
        QCOMPARE(flac(u"Catalogue/02 Two.flac"_s, meridian), QString());
        const QVariantMap parchment{{u"album"_s, u"Parchment Tides"_s}, {u"artist"_s, u"Lysander Moth"_s}};
        QCOMPARE(flac(u"Nfo/01 One.flac"_s, parchment), QString());
        QCOMPARE(flac(u"Nfo/02 Two.flac"_s, parchment), QString());
        // The file is created first, then reopened write-only, which truncates it, and the release
        // name and its catalogue number are written in.
        QVERIFY(scanfix::writeFile(music(u"Nfo/release.nfo"_s), 0));
        {
            QFile nfo(music(u"Nfo/release.nfo"_s));
            QVERIFY(nfo.open(QIODevice::WriteOnly));
            nfo.write("Parchment Tides\r\nCat. No.: XY-1234\r\n");
        }
        const QVariantMap zephyr{{u"album"_s, u"Zephyrine Lullabies"_s}, {u"artist"_s, u"Quorvath Ensemble"_s}};
        // The names look like "01 - Glassy Fjordlight.flac". The tags give only album and artist.
        for (int i = 0; i < zephyrTitles.size(); ++i)
            QCOMPARE(flac(u"Zephyr/%1 - %2.flac"_s.arg(i + 1, 2, 10, QLatin1Char('0')).arg(zephyrTitles.at(i)), zephyr),
                     QString());
        // No fixture release carries this album or artist, so it is expected to find no match.
        const QVariantMap unknown{{u"album"_s, u"Ottermarsh Sundry"_s}, {u"artist"_s, u"Blevin Craw"_s}};
        QCOMPARE(flac(u"Unknown/01 One.flac"_s, unknown), QString());
        QCOMPARE(flac(u"Unknown/02 Two.flac"_s, unknown), QString());
        // Like flac, but the duration and sample rate are chosen, so file lengths can carry a
        // release's track lengths.
        auto tone = [&](const QString &path, int seconds, int rate, const QVariantMap &tags = {}) {
            return scanfix::makeAudio(music(path), u"sine=frequency=440:d=%1:sample_rate=%2"_s.arg(seconds).arg(rate),
                                      tags);
        };
        // True only when the file opens and every byte is written.
        auto writeText = [&](const QString &path, const QByteArray &bytes) {
            QFile f(music(path));
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // A CD image and its sheet: the disc id of its table is the release's.
        QCOMPARE(tone(u"CueImage/image.flac"_s, 30, 44100), QString());
        // Starts at 0, 10 and 20 s in a 30 s image give 0, 750 and 1500 sectors at 75 per second,
        // with the lead-out at 2250. These are the numbers behind 900105's disc id.
        QVERIFY(writeText(u"CueImage/image.cue"_s, cueSheet(u"Tessaly Brook"_s, u"Harbour of Small Lights"_s, {0, 10, 20})));
        // Another image whose sheet names the barcode.
        QCOMPARE(tone(u"CueCatalog/image.flac"_s, 30, 44100), QString());
        // The sheet's CATALOG is 900106's barcode.
        QVERIFY(writeText(u"CueCatalog/image.cue"_s, cueSheet(u"Odessa Quill"_s, u"Lantern Street Almanac"_s,
                                                               {0, 7, 15, 22}, u"4006381333931"_s)));
        // Untagged tracks with the release's lengths, in order and shuffled under its titles.
        for (int i = 0; i < spreadLengths.size(); ++i) {
            // untitled files are numbered 01..10 with no tags and take the lengths in release
            // order.
            QCOMPARE(tone(u"untitled/%1.flac"_s.arg(i + 1, 2, 10, QLatin1Char('0')), spreadLengths.at(i), 8000), QString());
            // For example i = 0 gives t = 3, so "01 Seven Gulls Above the Drowned Orchard" runs 53
            // s.
            const int t = shuffledOrder.at(i);
            QCOMPARE(tone(u"Shuffled/%1 %2.flac"_s.arg(i + 1, 2, 10, QLatin1Char('0')).arg(longTitles.at(t)),
                          spreadLengths.at(t), 8000),
                     QString());
        }
        // An album tag alone, named as the folder; two artists carry that title.
        for (int i = 1; i <= 9; ++i)
            QCOMPARE(tone(u"Brindlemoor/%1.flac"_s.arg(i), 1, 8000, {{u"album"_s, u"Brindlemoor"_s}}), QString());
        // Latin letters for a release written in Greek.
        for (int i = 1; i <= 8; ++i)
            QCOMPARE(tone(u"Thalassina/%1 Track.flac"_s.arg(i, 2, 10, QLatin1Char('0')), 1, 8000,
                          {{u"album"_s, u"Thalassina Oneira"_s}, {u"artist"_s, u"Nikos Karvelas"_s}}),
                     QString());
        // The second disc of a three-disc set alone, untagged, one track a second longer.
        QList<int> disc2 = boxLengths.mid(5, 5);
        // The disc is boxLengths[5..9] = {44, 57, 64, 48, 54}, and its third track becomes 65, one
        // second off.
        disc2[2] += 1;
        // Files are named 1..5 with no tags at all.
        for (int i = 0; i < disc2.size(); ++i)
            QCOMPARE(tone(u"Halvoric disc 2/%1.flac"_s.arg(i + 1), disc2.at(i), 8000), QString());
        // An SACD image whose album catalogue number is the shared barcode.
        {
            // One two-channel area with a single track. The album title, artist and catalogue
            // number are set at disc level.
            sacdtest::SacdImageSpec spec;
            spec.areas[0].present = true;
            spec.areas[0].channels = 2;
            spec.areas[0].tracks = {sacdtest::SacdTrackSpec{2, "Meridian", "Ysolde Marr"}};
            spec.areas[0].frames = sacdtest::dsdFrames(2, 2, 7);
            spec.albumTitle = "Velvet Cartography";
            spec.albumArtist = "Ysolde Marr";
            // The same barcode as both 900112 (formats '1') and 900113 (formats '4'); the SACD is
            // expected to pick 900113.
            spec.albumCatalog = "4988005123456";
            QDir().mkpath(music(u"Sacd"_s));
            QVERIFY2(sacdtest::writeSacdImage(music(u"Sacd/disc.iso"_s), spec, nullptr, &error), qPrintable(error));
        }
        // These thirteen folders are aged; Fresh, written after this loop, is not.
        for (const QString &folder : {u"Barcode"_s, u"Catalogue"_s, u"Nfo"_s, u"Zephyr"_s, u"Unknown"_s, u"CueImage"_s,
                                      u"CueCatalog"_s, u"untitled"_s, u"Shuffled"_s, u"Brindlemoor"_s, u"Thalassina"_s,
                                      u"Halvoric disc 2"_s, u"Sacd"_s})
            QVERIFY(ageFolder(music(folder)));
        // Touched right before the scan: still being written as far as the run can tell.
        QCOMPARE(flac(u"Fresh/01 One.flac"_s, unknown), QString());

        // The music folder is the one library folder.
        quenlet::Settings().setValue(u"library/folders"_s, QStringList{m_home.music()});
        m_lib = scanfix::libraryWithScan(m_home.music());
        // Identification is installed on the library built over the scanned tree.
        quenlet::mb::installIdentify(*m_lib);
    }
    // The library is released before the home it points into goes away.
    void cleanupTestCase() { m_lib.reset(); }

    void scanIdentifiesArrivals()
    {
        // The spy exists before the scan is asked for, so a quick settle cannot be missed.
        QSignalSpy settled(m_lib.get(), &Library::scanSettled);
        m_lib->requestScan(false);
        // The scan may take up to two minutes to settle, then up to one more to stop scanning.
        QVERIFY(QTest::qWaitFor([&] { return settled.size() >= 1; }, 120000));
        QVERIFY(QTest::qWaitFor([&] { return !m_lib->scanning(); }, 60000));
        // The records are stored under their location keys, and the run found them by those.
        QVERIFY(quenlet::libint::keyOrPath(music(u"Barcode"_s)).startsWith(u'@'));

        // The folder with an album tag alone is stored without an artist.
        {
            // Only album is tagged in Brindlemoor, so its stored artist is expected to be empty.
            QSqlQuery q(store::mainDbForTest());
            q.prepare(u"SELECT artist FROM albums WHERE dir = ?"_s);
            q.addBindValue(quenlet::libint::keyOrPath(music(u"Brindlemoor"_s)));
            QVERIFY(q.exec() && q.next());
            QCOMPARE(q.value(0).toString(), QString());
        }
        struct Expected
        {
            QString folder;
            QString status;
            QString why; // exact, or a prefix ending with "…"
            // A positive value is the release whose gid must be the mbid, 0 means the mbid must be
            // empty, and -1 leaves the mbid unchecked.
            qint64 release;
        };
        const QList<Expected> expected{
            {u"Barcode"_s, u"MB_OK"_s, u"barcode 0…"_s, 900101},
            {u"Catalogue"_s, u"MB_OK"_s, u"catalogue number ABC12"_s, 900102},
            {u"CueImage"_s, u"MB_OK"_s, u"disc id "_s + discIdOf({0, 750, 1500}, 2250), 900105},
            {u"CueCatalog"_s, u"MB_OK"_s, u"barcode …"_s, 900106},
            {u"Nfo"_s, u"MB_OK"_s, u"catalogue number XY1234"_s, 900103},
            {u"untitled"_s, u"MB_OK"_s, u"same lengths, 10 tracks within 0 s"_s, 900107},
            {u"Shuffled"_s, u"MB_OK"_s, u"same lengths in another order, 10 tracks within 0 s"_s, 900107},
            {u"Zephyr"_s, u"MB_OK"_s, u"same tracks 100%"_s, 900104},
            {u"Brindlemoor"_s, u"MB_MAYBE"_s, u"1 others match as well"_s, -1},
            {u"Thalassina"_s, u"MB_OK"_s, u"common writing · …"_s, 900110},
            {u"Halvoric disc 2"_s, u"MB_OK"_s, u"disc 2 of 3 in a set, same lengths within 1 s"_s, 900111},
            {u"Sacd"_s, u"MB_OK"_s, u"barcode …"_s, 900113},
            {u"Unknown"_s, u"MB_NOMATCH"_s, QString(), 0},
        };
        for (const Expected &e : expected) {
            const QStringList got = verdict(e.folder);
            // This text names the folder and what was read, for any failure message.
            const QString seen = e.folder + u": "_s + got.join(u" | "_s);
            QVERIFY2(got.value(0) == e.status, qPrintable(seen));
            // A reason ending in "…" is checked as a prefix with the "…" removed. For example,
            // "barcode …" accepts any text starting "barcode ".
            if (e.why.endsWith(u'…'))
                QVERIFY2(got.value(1).startsWith(e.why.chopped(1)), qPrintable(seen));
            else
                QVERIFY2(got.value(1) == e.why, qPrintable(seen));
            if (e.release > 0)
                QVERIFY2(got.value(2) == gidOf(e.release), qPrintable(seen));
            else if (e.release == 0)
                QVERIFY2(got.value(2).isEmpty(), qPrintable(seen));
        }
        // The folder touched just before the scan has no verdict row at all.
        QCOMPARE(verdict(u"Fresh"_s), QStringList());
        // That folder is the one counted as held back.
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->heldBackCount(), 1, 30000);
        // The one record without a verdict is the held-back one, so the counts are settled.
        QTRY_VERIFY_WITH_TIMEOUT(m_lib->countsReady(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_lib->organiseLog().contains(
                u"1 records are still being written to. Left for later, so they are not recognised from half a file"_s),
            30000);
        // The thirteen aged folders, with Fresh left out.
        QTRY_VERIFY_WITH_TIMEOUT(m_lib->organiseLog().contains(
                                     u"Working out which records these are: 13 of them, against the copy on this "
                                     "machine. Nothing leaves it."_s),
                                 30000);
    }

    // Once settled, the held-back folder is taken by the next run; the listener said it is none of
    // the editions, so it is not looked up at all.
    void listenerSaidNone()
    {
        // Aging Fresh makes it eligible for a run.
        QVERIFY(ageFolder(music(u"Fresh"_s)));
        const QString key = quenlet::libint::keyOrPath(music(u"Fresh"_s));
        QSqlQuery q(store::mainDbForTest());
        // A chosen_mbid of '-' records that the listener picked none of the editions.
        QVERIFY(q.exec(u"INSERT INTO listener_version(dir, chosen_mbid) VALUES('%1', '-')"_s.arg(key)));
        // A matcher is opened straight on the current database so identifyAlbums can be called
        // directly.
        quenlet::mb::Matcher matcher(quenlet::mb::currentDatabasePath());
        QVERIFY(matcher.isOpen());
        // Zero is expected here even though a verdict is written for Fresh.
        QCOMPARE(m_lib->identifyAlbums(store::mainDbForTest(), matcher, {key}), 0);
        QCOMPARE(verdict(u"Fresh"_s), (QStringList{u"MB_NOMATCH"_s, u"you said none of these"_s, QString()}));
        // Once it has a verdict, Fresh is no longer held back.
        QTRY_COMPARE_WITH_TIMEOUT(m_lib->heldBackCount(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_lib->countsReady(), 30000);
        // A second run finds nothing without a verdict: no line, nothing written.
        const qsizetype lines = m_lib->organiseLog().size();
        // The key already has a verdict, so this call is expected to change nothing.
        QCOMPARE(m_lib->identifyAlbums(store::mainDbForTest(), matcher, {key}), 0);
        // Queued events are delivered first, so any log line from the second call would show up in
        // the count.
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->organiseLog().size(), lines);
    }

    // Every index is there now: nothing to build, nothing said, identification may run.
    void indexesAlreadyReady()
    {
        // The scan's quick pass has already written the indexes, including the non-Latin one the
        // fold option asks for.
        quenlet::mb::Matcher matcher(quenlet::mb::currentDatabasePath());
        QVERIFY(matcher.isOpen());
        // Pending events are delivered before the log is taken, so later lines are all from the
        // call below.
        QCoreApplication::processEvents();
        const QStringList before = m_lib->organiseLog();
        bool mayIdentify = false;
        // The call must succeed and allow identification without adding a log line, a problem or
        // any build progress.
        QVERIFY(m_lib->ensureMatcherIndexes(store::mainDbForTest(), matcher, &mayIdentify));
        QVERIFY(mayIdentify);
        QCoreApplication::processEvents();
        QCOMPARE(m_lib->organiseLog(), before);
        QCOMPARE(m_lib->prepProblem(), QString());
        QCOMPARE(m_lib->buildDone(), 0);
        QCOMPARE(m_lib->buildTotal(), 0);
    }
};

// Runs the test slots in declared order, which the shared library state depends on.
QTEST_MAIN(TestIdentifyRun)
#include "tst_identifyrun.moc"
