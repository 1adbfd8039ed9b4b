// Disc folder names, disc and title patterns, cue-sheet file references, the album-folder guard
// and hidden entries, on name tables and on real folders.

#include "text/discnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using quenlet::scan::DiscTagCut;

namespace {

// Creates the parent folders first, so nested paths such as "Album/sub/y.flac" can be written in
// one call. Returns true only when the open succeeds and every byte is written. The one-byte
// default keeps every fixture file non-empty.
bool makeFile(const QString &path, const QByteArray &bytes = "x")
{
    // The mkpath result is not checked here; if it fails, the open below fails and makeFile
    // returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Sets both the access time (times[0]) and the modification time (times[1]) from milliseconds
// since the epoch. For example, 1700000000456 splits into tv_sec 1700000000 and tv_nsec 456 *
// 1000000 = 456000000. Flag 0 follows symlinks.
bool setModified(const QString &path, qint64 msecs)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(msecs / 1000);
    times[0].tv_nsec = times[1].tv_nsec = long(msecs % 1000) * 1000000L;
    // encodeName converts the path to the local 8-bit file-name encoding that the C call expects.
    // AT_FDCWD only matters for relative paths, and the callers pass absolute ones.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Builds the track maps that the scan functions read. Each is a QVariantMap with "title" set to
// the name and "path" under one fixed folder, so only the name part varies. A name holding a
// slash, such as "CD1/01.flac", puts CD1 into both title and path as a folder.
QVariantList tracksOf(const QStringList &fileNames)
{
    QVariantList list;
    for (const QString &name : fileNames)
        list.append(QVariantMap{{u"title"_s, name}, {u"path"_s, QString(u"/music/Live/"_s + name)}});
    return list;
}

} // namespace

// Each slot with a _data twin follows the QtTest data-driven pattern: the _data slot adds rows,
// and the plain slot runs once per row, reading the columns with QFETCH.
class TestDiscNames final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void discFolderNumber_data();
    void discFolderNumber();
    void titledDiscFolderNumber_data();
    void titledDiscFolderNumber();
    void discNumbersInFileNames_data();
    void discNumbersInFileNames();
    void discNumbersFromFileNames_data();
    void discNumbersFromFileNames();

    void dropDiscTag_data();
    void dropDiscTag();
    void dropFormatWord_data();
    void dropFormatWord();
    void dropDiscWords_data();
    void dropDiscWords();
    void bareTrackTitle_data();
    void bareTrackTitle();

    void siblingDiscFolders();
    void newestSiblingDiscStamp();

    void belongsToAlbumFolder_data();
    void belongsToAlbumFolder();
    void albumTrackFolders();

    void cueFileAsWritten_data();
    void cueFileAsWritten();
    void resolveCueFile_data();
    void resolveCueFile();

    void dropHiddenEntries();

private:
    // One temporary folder for the whole run. initTestCase fills it, the data slots build paths
    // into it, and it is removed when the object is destroyed. QtTest runs initTestCase before any
    // other slot, which these paths rely on.
    QTemporaryDir tmp_;
};

void TestDiscNames::initTestCase()
{
    QVERIFY(tmp_.isValid());
    // Album folders for the path guard: letter case, look-alike names, links and disc siblings.
    const QString m = tmp_.filePath(u"M"_s);
    // ALBUM differs from Album only in letter case, and AlbumExtra shares its prefix. Opera CD1
    // and Opera CD2 are disc siblings, and Opera CD2/deeper sits one level below a sibling. Opera
    // Highlights shares the title but has no disc marker, and Other CD2 is a disc folder of
    // another title. Each feeds one row of belongsToAlbumFolder_data.
    for (const QString &file : {u"Album/x.flac"_s, u"Album/sub/y.flac"_s, u"ALBUM/x.flac"_s, u"AlbumExtra/z.flac"_s,
                                u"Opera CD1/a.flac"_s, u"Opera CD2/b.flac"_s, u"Opera CD2/deeper/c.flac"_s,
                                u"Opera Highlights/c.flac"_s, u"Other CD2/d.flac"_s})
        QVERIFY(makeFile(m + u'/' + file));
    // QFile::link makes a symbolic link on Unix. Album/link.flac resolves to AlbumExtra/z.flac,
    // which is how the "link leads out" row escapes the folder.
    QVERIFY(QFile::link(m + u"/AlbumExtra/z.flac"_s, m + u"/Album/link.flac"_s));

    // A cue sheet's folder with a file outside it and a link that leads there.
    const QString cue = tmp_.filePath(u"cue"_s);
    // Album.flac and Disc.ape exist so that .wav references to them can be answered by base name.
    // cover.jpg is not audio, .Hidden.flac is hidden, image.bin is a disc image, and secret.flac
    // sits one level above Album.
    for (const QString &file : {u"Album/Album.flac"_s, u"Album/Track 01.wav"_s, u"Album/Disc.ape"_s,
                                u"Album/sub/inner.flac"_s, u"Album/cover.jpg"_s, u"Album/.Hidden.flac"_s,
                                u"Album/image.bin"_s, u"secret.flac"_s})
        QVERIFY(makeFile(cue + u'/' + file));
    // A directory whose name ends in .flac, so a reference can match it by name and still must be
    // refused for not being a regular file.
    QVERIFY(QDir().mkpath(cue + u"/Album/dir.flac"_s));
    // escape.flac lies inside Album by name, but its target is secret.flac outside it.
    QVERIFY(QFile::link(cue + u"/secret.flac"_s, cue + u"/Album/escape.flac"_s));
    // Reading a FIFO named by a sheet would block the scan for good.
    QCOMPARE(::mkfifo(QFile::encodeName(cue + u"/Album/pipe.wav"_s).constData(), 0600), 0);
}

// A result of 0 means the name is not a disc folder. Leading zeros are read ("cd 01" gives 1), but
// 0 and 00 are refused. Roman numerals are accepted up to XII, so XIII gives 0. A dash or an
// underscore may separate the word from the number, and three digits are refused. A name with text
// before the marker, such as "Album CD1", is left to titledDiscFolderNumber.
void TestDiscNames::discFolderNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("subtitle");

    QTest::addRow("CD1") << u"CD1"_s << 1 << QString();
    QTest::addRow("cd 01") << u"cd 01"_s << 1 << QString();
    QTest::addRow("subtitle") << u"Disc 2 - Live"_s << 2 << u"Live"_s;
    QTest::addRow("subtitle after colon") << u"Disc II: The Night"_s << 2 << u"The Night"_s;
    QTest::addRow("Discovery") << u"Discovery"_s << 0 << QString();
    QTest::addRow("Disc 0") << u"Disc 0"_s << 0 << QString();
    QTest::addRow("Disc 00") << u"Disc 00"_s << 0 << QString();
    QTest::addRow("Disc IV") << u"Disc IV"_s << 4 << QString();
    QTest::addRow("Disc XII") << u"Disc XII"_s << 12 << QString();
    QTest::addRow("Disc XIII") << u"Disc XIII"_s << 0 << QString();
    QTest::addRow("dvd with dash") << u"DVD-3"_s << 3 << QString();
    QTest::addRow("disk with underscore") << u"disk_12"_s << 12 << QString();
    QTest::addRow("three digits") << u"CD 123"_s << 0 << QString();
    QTest::addRow("title first") << u"Album CD1"_s << 0 << QString();
}

void TestDiscNames::discFolderNumber()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, subtitle);
    // The sentinel shows whether the subtitle out-parameter was written. The rows expect it to be
    // set only when a number above 0 is found; for example, "Discovery" returns 0 and got stays
    // "untouched".
    QString got = u"untouched"_s;
    QCOMPARE(quenlet::scan::discFolderNumber(name, &got), number);
    QCOMPARE(got, number > 0 ? subtitle : u"untouched"_s);
    // The form without the out-parameter must return the same number.
    QCOMPARE(quenlet::scan::discFolderNumber(name), number);
}

// The marker must follow a title. "CD 2", with nothing before it, gives 0 here, the opposite of
// what discFolderNumber returns. Brackets and a dash before the marker are cut off the returned
// title, and XIII is still refused.
void TestDiscNames::titledDiscFolderNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("title");

    QTest::addRow("empty title part") << u"CD 2"_s << 0 << QString();
    QTest::addRow("square brackets") << u"Album [CD 3]"_s << 3 << u"Album"_s;
    QTest::addRow("round brackets") << u"Album (Disc 2)"_s << 2 << u"Album"_s;
    QTest::addRow("plain") << u"X CD1"_s << 1 << u"X"_s;
    QTest::addRow("roman after a dash") << u"Requiem - CD II"_s << 2 << u"Requiem"_s;
    QTest::addRow("two digits") << u"Album CD13"_s << 13 << u"Album"_s;
    QTest::addRow("no marker") << u"Album"_s << 0 << QString();
    QTest::addRow("roman beyond twelve") << u"Album Disc XIII"_s << 0 << QString();
}

void TestDiscNames::titledDiscFolderNumber()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, title);
    // got starts empty, and every row with number 0 expects it to stay empty, so a miss must not
    // write a partial title.
    QString got;
    QCOMPARE(quenlet::scan::titledDiscFolderNumber(name, &got), number);
    QCOMPARE(got, title);
}

// Gathers the distinct disc numbers found in file names into a set. "Discography" yields none,
// "disc 007" yields 7, and the three-digit "CD100" yields none.
void TestDiscNames::discNumbersInFileNames_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<int>>("numbers");

    QTest::addRow("two discs") << QStringList{u"Album CD1 - 01.flac"_s, u"Album CD2 - 01.flac"_s} << QList<int>{1, 2};
    QTest::addRow("discography") << QStringList{u"Discography.flac"_s} << QList<int>{};
    QTest::addRow("leading zeros") << QStringList{u"disc 007.flac"_s} << QList<int>{7};
    QTest::addRow("three digits") << QStringList{u"CD100.flac"_s} << QList<int>{};
}

void TestDiscNames::discNumbersInFileNames()
{
    QFETCH(QStringList, files);
    QFETCH(QList<int>, numbers);
    // Compared as sets, so neither order nor repeats in the expected list matter.
    QCOMPARE(quenlet::scan::discNumbersInFileNames(tracksOf(files)), QSet<int>(numbers.cbegin(), numbers.cend()));
}

// The rows show when a "disc" key is written. Each file name must yield exactly one number; a
// number repeated in one name, as in "cd1 (cd 01)", still counts as one. At least two different
// numbers must appear across the files. Otherwise every track is left exactly as it was.
void TestDiscNames::discNumbersFromFileNames_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<int>>("discs"); // empty: nothing changes

    QTest::addRow("two discs") << QStringList{u"Live CD1 01.flac"_s, u"Live CD1 02.flac"_s, u"Live CD2 01.flac"_s}
                               << QList<int>{1, 1, 2};
    QTest::addRow("one name without number") << QStringList{u"CD1.flac"_s, u"Intro.flac"_s} << QList<int>{};
    QTest::addRow("one number only") << QStringList{u"CD2 a.flac"_s, u"CD2 b.flac"_s} << QList<int>{};
    QTest::addRow("three digits") << QStringList{u"CD100.flac"_s, u"CD1.flac"_s} << QList<int>{};
    QTest::addRow("two numbers in one name") << QStringList{u"cd1 cd2.flac"_s, u"cd1.flac"_s} << QList<int>{};
    QTest::addRow("the same number twice") << QStringList{u"cd1 (cd 01).flac"_s, u"cd2.flac"_s} << QList<int>{1, 2};
    // Here CD1 and CD2 stand before a slash in both title and path, and nothing changes, so only
    // the text after the last slash is read.
    QTest::addRow("folder names do not count") << QStringList{u"CD1/01.flac"_s, u"CD2/01.flac"_s} << QList<int>{};
}

void TestDiscNames::discNumbersFromFileNames()
{
    QFETCH(QStringList, files);
    QFETCH(QList<int>, discs);
    QVariantList tracks = tracksOf(files);
    // Keeps an exact copy, so the no-change rows can prove the list is untouched rather than
    // merely lacking disc keys.
    const QVariantList before = tracks;
    quenlet::scan::discNumbersFromFileNames(tracks);
    if (discs.isEmpty()) {
        QCOMPARE(tracks, before);
        return;
    }
    QCOMPARE(tracks.size(), discs.size());
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QVariant disc = tracks.at(i).toMap().value(u"disc"_s);
        // The disc value must be stored as an int, not as a string such as "1".
        QCOMPARE(disc.typeId(), QMetaType::Int);
        QCOMPARE(disc.toInt(), discs.at(i));
    }
}

// By default the tag is cut together with the separators around it. TagsOnly removes just the tag,
// so "Title - disc 3 -" keeps "Title - -". When the tag is the whole title, the default returns
// the title unchanged, while TagsOnly returns an empty string. The Cyrillic word is recognised
// after a blank or a bracket, but not when it is glued to a preceding word.
void TestDiscNames::dropDiscTag_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("whole");
    QTest::addColumn<QString>("tagsOnly");

    QTest::addRow("round") << u"Symphonies (CD 2)"_s << u"Symphonies"_s << u"Symphonies"_s;
    QTest::addRow("square with zero") << u"Symphonies [Disc 02]"_s << u"Symphonies"_s << u"Symphonies"_s;
    QTest::addRow("tag alone") << u"CD 1"_s << u"CD 1"_s << QString();
    QTest::addRow("trailing separators") << u"Title - disc 3 -"_s << u"Title"_s << u"Title - -"_s;
    QTest::addRow("cyrillic") << u"Альбом (Диск 2)"_s << u"Альбом"_s << u"Альбом"_s;
    QTest::addRow("cyrillic after a blank") << u"Альбом диск 2"_s << u"Альбом"_s << u"Альбом"_s;
    QTest::addRow("cyrillic inside a word") << u"Альбомдиск 2"_s << u"Альбомдиск 2"_s << u"Альбомдиск 2"_s;
    QTest::addRow("word that begins with disc") << u"Discovery 2"_s << u"Discovery 2"_s << u"Discovery 2"_s;
    QTest::addRow("three digits") << u"Album CD100"_s << u"Album CD100"_s << u"Album CD100"_s;
}

void TestDiscNames::dropDiscTag()
{
    QFETCH(QString, title);
    QFETCH(QString, whole);
    QFETCH(QString, tagsOnly);
    QCOMPARE(quenlet::scan::dropDiscTag(title), whole);
    QCOMPARE(quenlet::scan::dropDiscTag(title, DiscTagCut::TagsOnly), tagsOnly);
}

// The format word is dropped only as a whole word at the very end, and never when it is the whole
// title. The run of spaces before it goes too, so "Album  dsd128" becomes "Album".
void TestDiscNames::dropFormatWord_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");

    QTest::addRow("flac") << u"Kind of Blue FLAC"_s << u"Kind of Blue"_s;
    QTest::addRow("word alone") << u"FLAC"_s << u"FLAC"_s;
    QTest::addRow("dsd128") << u"Album  dsd128"_s << u"Album"_s;
    QTest::addRow("not at the end") << u"Album FLAC 24"_s << u"Album FLAC 24"_s;
    QTest::addRow("part of a word") << u"Album Flacco"_s << u"Album Flacco"_s;
}

void TestDiscNames::dropFormatWord()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(quenlet::scan::dropFormatWord(title), expected);
}

// Unlike dropDiscTag, a title that is only the marker becomes empty ("CD 2" gives an empty
// string). A marker in the middle is removed by itself, leaving the text around it and its colon,
// so "Best of Disc IV: Live" becomes "Best of : Live". A leading marker takes the following en
// dash with it, and "Disco" is not taken for a marker.
void TestDiscNames::dropDiscWords_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");

    QTest::addRow("roman") << u"Requiem - CD II"_s << u"Requiem"_s;
    QTest::addRow("alone") << u"CD 2"_s << QString();
    QTest::addRow("bracketed") << u"Album (Disc 1)"_s << u"Album"_s;
    QTest::addRow("middle") << u"Best of Disc IV: Live"_s << u"Best of : Live"_s;
    QTest::addRow("disco") << u"Disco Inferno"_s << u"Disco Inferno"_s;
    QTest::addRow("leading dash") << u"DVD 1 – Concert"_s << u"Concert"_s;
}

void TestDiscNames::dropDiscWords()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(quenlet::scan::dropDiscWords(title), expected);
}

// The rows show that leading artist, album, track-number and disc-tag parts are stripped. Names
// are compared with case and accents folded, even when folding changes the length, as with
// "Straße" against "STRASSE". The original is returned when what would remain is empty, only
// punctuation, an unbalanced bracket, or the bracketed "(live)" behind "01". A two-letter artist
// is not stripped, and a bare 1999 is not taken for a track number.
void TestDiscNames::bareTrackTitle_data()
{
    QTest::addColumn<QString>("track");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("expected");

    QTest::addRow("artist album number") << u"Artist - Album - 01 - Song"_s << u"Album"_s << u"Artist"_s << u"Song"_s;
    QTest::addRow("bracket left") << u"01 (live)"_s << u"Album"_s << u"Artist"_s << u"01 (live)"_s;
    QTest::addRow("nothing left") << u"Album"_s << u"Album"_s << u"Artist"_s << u"Album"_s;
    QTest::addRow("number and dot") << u"03. Song"_s << u"X"_s << u"Y"_s << u"Song"_s;
    QTest::addRow("disc tag and number") << u"CD2 - 05 - Song"_s << u"Album"_s << u"Artist"_s << u"Song"_s;
    QTest::addRow("folding changes the length") << u"Straße - Song"_s << u"STRASSE"_s << QString() << u"Song"_s;
    QTest::addRow("accents and case") << u"CAFÉ NOIR - Song"_s << u"Cafe Noir"_s << QString() << u"Song"_s;
    QTest::addRow("short names are not removed") << u"AB - Song"_s << u"X"_s << u"AB"_s << u"AB - Song"_s;
    QTest::addRow("unbalanced bracket") << u"Album - Song)"_s << u"Album"_s << QString() << u"Album - Song)"_s;
    QTest::addRow("a year is no track number") << u"1999"_s << u"Album"_s << QString() << u"1999"_s;
    QTest::addRow("only punctuation left") << u"Album - !!"_s << u"Album"_s << QString() << u"Album - !!"_s;
}

void TestDiscNames::bareTrackTitle()
{
    QFETCH(QString, track);
    QFETCH(QString, album);
    QFETCH(QString, artist);
    QFETCH(QString, expected);
    QCOMPARE(quenlet::scan::bareTrackTitle(track, album, artist), expected);
}

// Sibling lists hold folders beside the given one that share its title, with the title's case
// ignored, and carry a disc marker. The hidden ".X CD5" and the plain file "X CD4" are left out.
// The given folder itself is part of the list, and a marker may be bracketed or Roman. When only
// one folder would be listed, as with "Lone CD1", or the given folder has no marker, as with root,
// the list is empty.
void TestDiscNames::siblingDiscFolders()
{
    const QString root = tmp_.filePath(u"siblings"_s);
    for (const QString &name : {u"X CD1"_s, u"X CD2"_s, u"x cd 3"_s, u"Y CD1"_s, u".X CD5"_s, u"Lone CD1"_s,
                                u"Z Disc II"_s, u"Z (Disc I)"_s})
        QVERIFY(QDir().mkpath(root + u'/' + name));
    QVERIFY(makeFile(root + u"/X CD4"_s)); // a file, not a folder

    const QStringList x = quenlet::scan::siblingDiscFolders(root + u"/X CD1"_s);
    QCOMPARE(x, (QStringList{root + u"/X CD1"_s, root + u"/X CD2"_s, root + u"/x cd 3"_s}));
    // Asking from any member of the group gives the same list in the same order.
    QCOMPARE(quenlet::scan::siblingDiscFolders(root + u"/X CD2"_s), x);
    QCOMPARE(quenlet::scan::siblingDiscFolders(root + u"/Z Disc II"_s),
             (QStringList{root + u"/Z (Disc I)"_s, root + u"/Z Disc II"_s}));
    QVERIFY(quenlet::scan::siblingDiscFolders(root + u"/Lone CD1"_s).isEmpty());
    QVERIFY(quenlet::scan::siblingDiscFolders(root + u"/Y CD1"_s).isEmpty());
    QVERIFY(quenlet::scan::siblingDiscFolders(root).isEmpty());
}

// The result is the newest modification time, in milliseconds, among the given folder's disc
// siblings. It is 0 when there are no siblings or the folder does not exist.
void TestDiscNames::newestSiblingDiscStamp()
{
    const QString root = tmp_.filePath(u"stamps"_s);
    for (const QString &name : {u"Opera CD1"_s, u"Opera CD2"_s, u"Lone CD1"_s})
        QVERIFY(QDir().mkpath(root + u'/' + name));
    // These are milliseconds; setModified splits 1600000000123 into 1600000000 seconds and
    // 123000000 nanoseconds. The expected value keeps its last three digits, so the millisecond
    // part must survive the round trip.
    const qint64 older = 1600000000123;
    const qint64 newer = 1700000000456;
    // CD1 gets the newer stamp while the query names CD2, so the answer must come from a sibling
    // other than the given folder.
    QVERIFY(setModified(root + u"/Opera CD1"_s, newer));
    QVERIFY(setModified(root + u"/Opera CD2"_s, older));
    // Lone CD1 also gets the newer stamp, yet its query expects 0, so a folder without siblings
    // does not report its own time.
    QVERIFY(setModified(root + u"/Lone CD1"_s, newer));

    QCOMPARE(quenlet::scan::newestSiblingDiscStamp(root + u"/Opera CD2"_s), newer);
    QCOMPARE(quenlet::scan::newestSiblingDiscStamp(root + u"/Lone CD1"_s), qint64(0));
    QCOMPARE(quenlet::scan::newestSiblingDiscStamp(root + u"/Missing CD1"_s), qint64(0));
}

// A path is accepted when it resolves to the album folder itself or to something below it.
// Comparison is by whole path components and is case-sensitive, and both .. and links are resolved
// first. Missing files and empty inputs are refused. A listed sibling admits only files directly
// inside it, not in deeper folders, and only when that sibling is a disc folder of the same title.
void TestDiscNames::belongsToAlbumFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QStringList>("discs");
    QTest::addColumn<bool>("expected");

    const QString m = tmp_.filePath(u"M"_s);
    const QStringList opera{m + u"/Opera CD1"_s, m + u"/Opera CD2"_s};

    QTest::addRow("file in the folder") << m + u"/Album/x.flac"_s << m + u"/Album"_s << QStringList() << true;
    QTest::addRow("the folder itself") << m + u"/Album"_s << m + u"/Album"_s << QStringList() << true;
    QTest::addRow("folder with a trailing slash") << m + u"/Album/x.flac"_s << m + u"/Album/"_s << QStringList() << true;
    QTest::addRow("file in a subfolder") << m + u"/Album/sub/y.flac"_s << m + u"/Album"_s << QStringList() << true;
    QTest::addRow("other letter case") << m + u"/ALBUM/x.flac"_s << m + u"/Album"_s << QStringList() << false;
    QTest::addRow("name merely begins alike") << m + u"/AlbumExtra/z.flac"_s << m + u"/Album"_s << QStringList() << false;
    // The text begins with the album path, yet it is refused, so the check works on the resolved
    // path rather than on a string prefix.
    QTest::addRow("dot-dot climbs out") << m + u"/Album/../AlbumExtra/z.flac"_s << m + u"/Album"_s << QStringList()
                                        << false;
    QTest::addRow("link leads out") << m + u"/Album/link.flac"_s << m + u"/Album"_s << QStringList() << false;
    QTest::addRow("missing file") << m + u"/Album/none.flac"_s << m + u"/Album"_s << QStringList() << false;
    QTest::addRow("empty path") << QString() << m + u"/Album"_s << QStringList() << false;
    QTest::addRow("empty folder") << m + u"/Album/x.flac"_s << QString() << QStringList() << false;
    QTest::addRow("listed sibling disc") << m + u"/Opera CD2/b.flac"_s << m + u"/Opera CD1"_s << opera << true;
    QTest::addRow("unlisted sibling disc") << m + u"/Opera CD2/b.flac"_s << m + u"/Opera CD1"_s
                                           << QStringList{m + u"/Opera CD1"_s} << false;
    QTest::addRow("below a listed sibling") << m + u"/Opera CD2/deeper/c.flac"_s << m + u"/Opera CD1"_s << opera
                                            << false;
    QTest::addRow("listed but no disc folder") << m + u"/Opera Highlights/c.flac"_s << m + u"/Opera CD1"_s
                                               << QStringList{m + u"/Opera Highlights"_s} << false;
    QTest::addRow("listed but another title") << m + u"/Other CD2/d.flac"_s << m + u"/Opera CD1"_s
                                              << QStringList{m + u"/Other CD2"_s} << false;
}

void TestDiscNames::belongsToAlbumFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, album);
    QFETCH(QStringList, discs);
    QFETCH(bool, expected);
    QCOMPARE(quenlet::scan::belongsToAlbumFolder(path, album, discs), expected);
}

// None of these paths exist on disk, so the folders are taken from the path strings alone. Each
// folder is listed once, and a track with no "path" key adds nothing.
void TestDiscNames::albumTrackFolders()
{
    const QVariantList tracks{
        QVariantMap{{u"path"_s, u"/m/Opera CD1/01.flac"_s}},
        QVariantMap{{u"path"_s, u"/m/Opera CD1/02.flac"_s}},
        QVariantMap{{u"path"_s, u"/m/Opera CD2/01.flac"_s}},
        QVariantMap{{u"title"_s, u"no path"_s}},
    };
    QCOMPARE(quenlet::scan::albumTrackFolders(tracks), (QStringList{u"/m/Opera CD1"_s, u"/m/Opera CD2"_s}));
}

// The reference is taken literally, relative to the album folder. Backslashes become slashes and
// "." parts are dropped. Any ".." is refused, even one that climbs back in, and so are absolute
// paths, a leading backslash and a drive letter. Letter case must match exactly. The target must
// be an existing regular file of any suffix inside the folder: not a link leading out, not a
// folder and not a FIFO.
void TestDiscNames::cueFileAsWritten_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expected"); // relative to the album folder; empty for refused

    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("audio file") << u"Track 01.wav"_s << u"Track 01.wav"_s;
    QTest::addRow("disc image of any suffix") << u"image.bin"_s << u"image.bin"_s;
    QTest::addRow("subfolder") << u"sub/inner.flac"_s << u"sub/inner.flac"_s;
    QTest::addRow("windows subfolder") << u"sub\\inner.flac"_s << u"sub/inner.flac"_s;
    QTest::addRow("harmless dot") << u"./sub/./inner.flac"_s << u"sub/inner.flac"_s;
    QTest::addRow("other letter case") << u"track 01.WAV"_s << QString();
    QTest::addRow("missing") << u"missing.bin"_s << QString();
    QTest::addRow("dot-dot") << u"../secret.flac"_s << QString();
    QTest::addRow("dot-dot that comes back") << u"sub/../Track 01.wav"_s << QString();
    QTest::addRow("windows dot-dot") << u"..\\secret.flac"_s << QString();
    QTest::addRow("absolute") << QString(tmp_.filePath(u"cue/secret.flac"_s)) << QString();
    QTest::addRow("leading backslash") << u"\\Track 01.wav"_s << QString();
    QTest::addRow("drive letter") << u"C:Track 01.wav"_s << QString();
    QTest::addRow("link out of the folder") << u"escape.flac"_s << QString();
    QTest::addRow("folder") << u"dir.flac"_s << QString();
    QTest::addRow("fifo") << u"pipe.wav"_s << QString();
}

void TestDiscNames::cueFileAsWritten()
{
    QFETCH(QString, reference);
    QFETCH(QString, expected);
    const QString folder = tmp_.filePath(u"cue/Album"_s);
    // The expected path is the folder, a slash and the tidied relative path. For example,
    // "./sub/./inner.flac" gives folder + "/sub/inner.flac".
    QCOMPARE(quenlet::scan::cueFileAsWritten(folder, reference),
             expected.isEmpty() ? QString() : QString(folder + u'/' + expected));
}

// The reference is tried as written first. After that a file in the album folder may answer by
// base name, with case ignored and any audio suffix, so "Album.wav" finds "Album.flac" and
// "Disc.wav" finds "Disc.ape". That fallback also answers references that carry .., an absolute
// path or a drive letter. Answers must be audio, regular, not hidden and not a link leading out.
// The base-name search does not reach sub/inner.flac, so it looks only at the folder's own files.
void TestDiscNames::resolveCueFile_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expected"); // relative to the album folder; empty for none

    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("as written") << u"Track 01.wav"_s << u"Track 01.wav"_s;
    QTest::addRow("other letter case finds by base name") << u"track 01.WAV"_s << u"Track 01.wav"_s;
    QTest::addRow("wav named, flac beside") << u"Album.wav"_s << u"Album.flac"_s;
    QTest::addRow("wav named, ape beside") << u"Disc.wav"_s << u"Disc.ape"_s;
    QTest::addRow("subfolder") << u"sub/inner.flac"_s << u"sub/inner.flac"_s;
    QTest::addRow("windows subfolder") << u"sub\\inner.flac"_s << u"sub/inner.flac"_s;
    QTest::addRow("dot-dot out of the folder") << u"../secret.flac"_s << QString();
    QTest::addRow("dot-dot back in answers by base name") << u"../Album/Track 01.flac"_s << u"Track 01.wav"_s;
    QTest::addRow("absolute path answers by base name") << u"/elsewhere/Track 01.wav"_s << u"Track 01.wav"_s;
    QTest::addRow("drive letter answers by base name") << u"C:\\Rips\\Album.wav"_s << u"Album.flac"_s;
    QTest::addRow("leading backslash is not used as written") << u"\\sub\\inner.flac"_s << QString();
    QTest::addRow("link out of the folder") << u"escape.flac"_s << QString();
    QTest::addRow("not an audio file") << u"cover.jpg"_s << QString();
    QTest::addRow("a folder is no file") << u"dir.flac"_s << QString();
    QTest::addRow("a fifo is no file") << u"pipe.flac"_s << QString();
    QTest::addRow("a disc image is no audio file") << u"image.bin"_s << QString();
    QTest::addRow("hidden files do not answer by base name") << u"../.Hidden.wav"_s << QString();
}

void TestDiscNames::resolveCueFile()
{
    QFETCH(QString, reference);
    QFETCH(QString, expected);
    const QString folder = tmp_.filePath(u"cue/Album"_s);
    const QString got = quenlet::scan::resolveCueFile(folder, reference);
    QCOMPARE(got, expected.isEmpty() ? QString() : QString(folder + u'/' + expected));
}

// Entries whose names start with a dot are dropped and the rest keep their order; an empty list
// gives an empty list.
void TestDiscNames::dropHiddenEntries()
{
    const QString root = tmp_.filePath(u"hidden"_s);
    for (const QString &name : {u".a"_s, u"b"_s, u".c"_s, u"d"_s})
        QVERIFY(makeFile(root + u'/' + name));
    // Without QDir::Hidden the dot files would not be listed at all, and the filter would have
    // nothing to drop. QDir::Name fixes the input order, so the kept order can be compared.
    const QFileInfoList all = QDir(root).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    // Confirms that all four files, the hidden ones included, reached the filter.
    QCOMPARE(all.size(), 4);
    const QFileInfoList shown = quenlet::scan::dropHiddenEntries(all);
    QStringList names;
    for (const QFileInfo &info : shown)
        names.append(info.fileName());
    QCOMPARE(names, (QStringList{u"b"_s, u"d"_s}));
    QVERIFY(quenlet::scan::dropHiddenEntries({}).isEmpty());
}

QTEST_GUILESS_MAIN(TestDiscNames)
#include "tst_discnames.moc"
