// Soundprints of folders made here: FLAC files encoded by the flac tool at two settings, renamed,
// re-tagged and led by ID3v2 tags; MP3 files from FFmpeg; the digests checked against metaflac and
// the shell. Then the batches of the step on a real library file: picks, the retry walk and its
// cursor, the batch size, a folder changed between pick and write, and failures that keep nothing.

#include "tests/library/storefixture.h"
#include "versions/soundprints.h"

#include "library/locations/locationkeys.h"

#include <QBuffer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>

using fixture::run;
using fixture::value;
using quenlet::family::sizePrint;
using quenlet::family::soundprintOf;

namespace {

// Builds a QString from UTF-8 text; every literal in these tests goes through it.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Runs a program to its end; its standard output, or a null text when it failed.
QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // Waits up to 120000 ms. A timeout, a crash and a non-zero exit code all count as failure, and
    // each logs the tool's standard error.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
        return QString();
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // On success the answer is never null, because callers tell failure from success by isNull
    // alone. An empty output therefore becomes the empty literal.
    return out.isNull() ? QStringLiteral("") : out;
}

QString shell(const QString &command)
{
    // Runs the command through bash -c so that its pipes and globs work. Without pipefail, bash's
    // exit code, and so a null answer, follows only the last command of a pipeline.
    return runTool(s("bash"), {s("-c"), command});
}

bool copy(const QString &from, const QString &to)
{
    // QFile::copy makes no folders and will not overwrite an existing file. The target's folder is
    // therefore created first and any old target removed.
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate keeps a rewritten file from holding bytes of an earlier, longer one. Success needs
    // the whole array written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ID3v2 sizes are synchsafe: four bytes of seven bits each, most significant first. Example: 300 =
// 2×128 + 44 gives the bytes 00 00 02 2C.
QByteArray synchsafe(int n)
{
    QByteArray out(4, 0);
    // Fills the bytes from the last one backwards, shifting n right by seven bits per byte, so
    // bits above the 28th are dropped.
    for (int i = 3; i >= 0; --i, n >>= 7)
        out[i] = char(n & 0x7f);
    return out;
}

// An ID3v2 tag of `body` padding bytes: version 3, or version 4 with a footer.
QByteArray id3Tag(int version, int body, bool footer)
{
    // The header is ten bytes: "ID3", the major version, revision 0, a flags byte with 0x10 as the
    // footer flag, and the synchsafe body size. So id3Tag(3, 300, false) is 310 bytes long, and
    // id3Tag(4, 200, true) is 220, because its footer repeats the header under "3DI".
    QByteArray tag("ID3");
    tag.append(char(version)).append(char(0)).append(char(footer ? 0x10 : 0)).append(synchsafe(body));
    // The body is zero padding. The size field counts the body but not the header or the footer.
    tag.append(QByteArray(body, 0));
    if (footer)
        tag.append("3DI").append(char(version)).append(char(0)).append(char(0x10)).append(synchsafe(body));
    return tag;
}

QString printsPipeline(const QString &folder)
{
    // Builds the reference print with outside tools. Each file's STREAMINFO MD5 comes out as hex
    // and is sorted, so file order has no effect. The digits are turned to upper case for basenc's
    // base16 decoder and decoded to raw bytes, and the bytes are hashed with SHA-1 into 40 hex
    // digits.
    return shell(s("cd '%1' && for f in *.flac; do metaflac --show-md5sum \"$f\"; done | sort | tr a-f A-F "
                   "| basenc --base16 -d | sha1sum | cut -d' ' -f1")
                     .arg(folder));
}

} // namespace

// Tests soundprintOf and sizePrint on files made once in initTestCase, and the FLAC signature
// reader on hand-built bytes. It also tests the batch step soundprints and the pass
// soundprintsPass against the test library database.
class TestSoundprints final : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Filled by initTestCase and only read after that. Tests copy from it, so each may change its
    // own copies freely.
    QString m_src; // source files made once

    // Path of a made source file such as "a-8.flac".
    QString src(const char *name) const { return m_src + QLatin1Char('/') + s(name); }
    // Path under the test home's music folder, where the batch tests put the files their records
    // name.
    QString music(const QString &rel) const { return m_home->music() + QLatin1Char('/') + rel; }

    // A record of a family whose tracks are the given files (real paths), stored as the scan does.
    void addFolder(const QString &key, const QStringList &files, const QString &family = s("rg:1"))
    {
        // Each track gets the file's name and its real path, so the batch reads the actual files.
        // A file listed twice gives two tracks.
        QVariantList tracks;
        for (const QString &f : files)
            tracks.append(store::track(QFileInfo(f).fileName(), f));
        store::addAlbum({key, key, s("Artist"), tracks});
        // An empty family leaves the record outside every family, as "@1/Alone" needs. A failing
        // QCOMPARE here returns only from this helper, so the calling test goes on.
        if (!family.isEmpty())
            QCOMPARE(run(store::testDb(), s("UPDATE albums SET family=? WHERE dir=?"), {family, key}), QString());
    }

    // `count` records of family "rg:many" with an empty tracklist, keys `prefix` and 000, 001, ...
    void addEmptyFolders(const QString &prefix, int count)
    {
        // The recursive CTE counts i from 0 to count−1, and printf('%03d') pads it. Prefix
        // "@1/Many/" with count 3 gives "@1/Many/000" to "@1/Many/002". The binds follow the
        // placeholders, count first and prefix second. Every row has mtime 1, the tracklist "[]"
        // and no sound_fp, so all are due.
        QCOMPARE(run(store::testDb(),
                     s("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i+1<?) "
                       "INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,track_count,tracklist,"
                       "first_seen,search,artist_search,family) SELECT ?||printf('%03d',i),1,'t','a','g','','FLAC',"
                       "'#000','#fff',0,'[]',1,'','','rg:many' FROM n"),
                     {count, prefix}),
                 QString());
    }

    QString printOf(const QString &key) const
    {
        const QVariant v = value(store::testDb(), s("SELECT sound_fp FROM albums WHERE dir=?"), {key});
        // A NULL column reads as "<null>", which keeps a folder never printed apart from one
        // printed with the empty text.
        return v.isNull() ? s("<null>") : v.toString();
    }

    bool stamped(const QString &key) const
    {
        // True when the print was taken for the folder's current mtime. SQL IS yields true or
        // false even where a side is NULL, never NULL itself.
        return value(store::testDb(), s("SELECT sound_fp_at IS mtime FROM albums WHERE dir=?"), {key}).toBool();
    }

    // The retry walk's cursor from the meta table. The tests expect "" after a finished walk and
    // "<absent>" where the row is gone.
    QString cursor() const { return fixture::meta(store::testDb(), "soundfp_retry_after"); }

    // Runs one batch of at most size folders, in retry mode or normal mode. The tests below expect
    // 0 once nothing waits, 1 when more waits or the stop ended the batch, and 2 on a database
    // failure.
    int batch(int size, bool retry, int *made = nullptr, const std::function<bool()> &stop = {})
    {
        // Starts at −1, so a call that never sets the count shows in the comparisons.
        int count = -1;
        const int answer = quenlet::family::soundprints(store::testDb(), size, stop, count, retry);
        if (made)
            *made = count;
        return answer;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void flacDigestMatchesMetaflac();
    void sameAudioSamePrint();
    void missingSignatureFallsBackToSizes();
    void mp3FolderPrint();
    void edgesOfBothDigests_data();
    void edgesOfBothDigests();
    void signatureReaderOnBytes_data();
    void signatureReaderOnBytes();

    void batchPrintsTheFoldersOfFamilies();
    void goneFilesWaitForTheRetry();
    void retryWalksByKeyAndResetsItsCursor();
    void waitingFoldersInBatches();
    void folderChangedBetweenPickAndWrite();
    void stopBeforeTheFirstFolder();
    void failedUpdateKeepsNothing();
    void failedPick();
    void thePassRunsBothModes();
};

void TestSoundprints::initTestCase()
{
    // One test home serves the whole run, and init prepares its library again before each test.
    m_home = std::make_unique<store::Home>();
    QVERIFY(m_home->isValid());
    m_src = m_home->path(s("src"));
    QVERIFY(QDir().mkpath(m_src));
    // Gives true when ffmpeg failed, hence the negated checks. It writes a stereo, 44.1 kHz,
    // 16-bit PCM sine of the given pitch and length.
    const auto wav = [this](const char *name, int hz, double secs) {
        return runTool(s("ffmpeg"), {s("-nostdin"), s("-v"), s("error"), s("-y"), s("-f"), s("lavfi"), s("-i"),
                                     s("sine=frequency=%1:duration=%2").arg(hz).arg(secs), s("-ac"), s("2"),
                                     s("-ar"), s("44100"), s("-c:a"), s("pcm_s16le"), src(name)})
            .isNull();
    };
    // 440 Hz for 2 s and 660 Hz for 1.5 s, so the two tracks differ in both audio and size.
    QVERIFY(!wav("a.wav", 440, 2));
    QVERIFY(!wav("b.wav", 660, 1.5));
    // Encodes each WAV at the fastest and the strongest setting into a-0, a-8, b-0 and b-8 .flac.
    // The -s option silences the tool and -f overwrites earlier files.
    for (const char *level : {"-0", "-8"}) {
        for (const char *name : {"a", "b"}) {
            const QString out = src(name) + s(level) + s(".flac");
            QVERIFY(!runTool(s("flac"), {s("-s"), s("-f"), s(level), s("-o"), out, src(name) + s(".wav")}).isNull());
        }
    }
    // The two settings give different files of the same audio.
    QVERIFY(readAll(src("a-0.flac")) != readAll(src("a-8.flac")));
    // 128 kbit/s MP3s of the same sines, named a.mp3 and b.mp3, feed the size prints.
    for (const char *name : {"a", "b"}) {
        QVERIFY(!runTool(s("ffmpeg"), {s("-nostdin"), s("-v"), s("error"), s("-y"), s("-i"), src(name) + s(".wav"),
                                       s("-c:a"), s("libmp3lame"), s("-b:a"), s("128k"), src(name) + s(".mp3")})
                     .isNull());
    }
}

void TestSoundprints::init()
{
    // Runs before every test, so each test starts from a library prepared anew; cleanup closes the
    // test database after it.
    store::prepareLibrary(m_home->music());
}

void TestSoundprints::cleanup()
{
    store::closeTestDb();
}

void TestSoundprints::flacDigestMatchesMetaflac()
{
    const QString folder = m_home->path(s("digest"));
    QVERIFY(copy(src("a-8.flac"), folder + s("/01 First.flac")));
    QVERIFY(copy(src("b-8.flac"), folder + s("/02 Second.flac")));
    // The outside pipeline must agree, so the print is the SHA-1 of the folder's sorted raw MD5
    // signatures.
    const QString expected = printsPipeline(folder);
    QCOMPARE(expected.size(), 40);
    QCOMPARE(soundprintOf({folder + s("/01 First.flac"), folder + s("/02 Second.flac")}), expected);
    // Reversed input order must give the same print.
    QCOMPARE(soundprintOf({folder + s("/02 Second.flac"), folder + s("/01 First.flac")}), expected);
}

void TestSoundprints::sameAudioSamePrint()
{
    const QString base = m_home->path(s("same"));
    const QString fast = base + s("/fast");
    QVERIFY(copy(src("a-0.flac"), fast + s("/1.flac")));
    QVERIFY(copy(src("b-0.flac"), fast + s("/2.flac")));
    // The reference print comes from the files encoded at -0.
    const QString print = soundprintOf({fast + s("/1.flac"), fast + s("/2.flac")});
    QCOMPARE(print.size(), 40);

    // Encoded at -8, renamed and in another order.
    const QString small = base + s("/small");
    // The STREAMINFO MD5 covers the decoded audio. Encoding level, file name, suffix case and file
    // order therefore leave it unchanged.
    QVERIFY(copy(src("b-8.flac"), small + s("/Opening.FLAC")));
    QVERIFY(copy(src("a-8.flac"), small + s("/Zebra.flac")));
    QCOMPARE(soundprintOf({small + s("/Opening.FLAC"), small + s("/Zebra.flac")}), print);

    // Re-tagged by metaflac.
    const QString tagged = base + s("/tagged");
    QVERIFY(copy(src("a-8.flac"), tagged + s("/1.flac")));
    QVERIFY(copy(src("b-8.flac"), tagged + s("/2.flac")));
    // A new tag and 4096 bytes of padding change the file's bytes but not its audio.
    QVERIFY(!runTool(s("metaflac"), {s("--set-tag=TITLE=Something else"), s("--add-padding=4096"), tagged + s("/1.flac")})
                 .isNull());
    // Proves the metaflac edit took place, so the equal print below means something.
    QVERIFY(readAll(tagged + s("/1.flac")) != readAll(src("a-8.flac")));
    QCOMPARE(soundprintOf({tagged + s("/1.flac"), tagged + s("/2.flac")}), print);

    // An ID3v2 tag in front, with and without a footer.
    const QString id3 = base + s("/id3");
    // The reader must skip 310 bytes before "fLaC" in the first file. In the second it must skip
    // 220: header, body and the version 4 footer.
    QVERIFY(writeBytes(id3 + s("/1.flac"), id3Tag(3, 300, false) + readAll(src("a-8.flac"))));
    QVERIFY(writeBytes(id3 + s("/2.flac"), id3Tag(4, 200, true) + readAll(src("b-8.flac"))));
    QCOMPARE(soundprintOf({id3 + s("/1.flac"), id3 + s("/2.flac")}), print);
    // The footer flag counts from version 4 only.
    QVERIFY(writeBytes(id3 + s("/3.flac"), id3Tag(3, 200, false).replace(5, 1, "\x10") + readAll(src("b-8.flac"))));
    // Byte 5 is the flags byte. The version 3 tag keeps its footer bit set but is still skipped as
    // 210 bytes.
    QCOMPARE(soundprintOf({id3 + s("/1.flac"), id3 + s("/3.flac")}), print);

    // Other audio, another print.
    QVERIFY(soundprintOf({fast + s("/1.flac")}) != print);
    // One file alone prints differently from the pair, and the two audios print differently from
    // each other.
    QVERIFY(soundprintOf({fast + s("/1.flac")}) != soundprintOf({fast + s("/2.flac")}));
}

void TestSoundprints::missingSignatureFallsBackToSizes()
{
    const QString folder = m_home->path(s("zeroed"));
    QByteArray bytes = readAll(src("a-8.flac"));
    QVERIFY(bytes.startsWith("fLaC"));
    // Bytes 26 to 41 hold the 16-byte signature. They follow "fLaC" (4 bytes), the block header (4
    // bytes) and the first 18 bytes of STREAMINFO, the same layout signatureReaderOnBytes_data
    // builds.
    for (int i = 26; i <= 41; ++i)
        bytes[i] = 0;
    QVERIFY(writeBytes(folder + s("/1.flac"), bytes));
    QVERIFY(copy(src("b-8.flac"), folder + s("/2.flac")));
    const QStringList files{folder + s("/1.flac"), folder + s("/2.flac")};
    // One file without a signature leaves the whole folder without a FLAC print.
    QCOMPARE(soundprintOf(files), QString());
    // The size print still works for that folder and keeps its "s:" form.
    QVERIFY(sizePrint(files).startsWith(s("s:")));

    const QString mixed = m_home->path(s("mixed"));
    QVERIFY(copy(src("a-8.flac"), mixed + s("/1.flac")));
    QVERIFY(copy(src("b.mp3"), mixed + s("/2.mp3")));
    // A folder mixing FLAC and MP3 gets no FLAC print either.
    QCOMPARE(soundprintOf({mixed + s("/1.flac"), mixed + s("/2.mp3")}), QString());
}

void TestSoundprints::mp3FolderPrint()
{
    const QString folder = m_home->path(s("mp3"));
    QVERIFY(copy(src("a.mp3"), folder + s("/01.mp3")));
    QVERIFY(copy(src("b.mp3"), folder + s("/02.mp3")));
    // The reference is "s:" and then the SHA-1 of the byte sizes, sorted as numbers, each followed
    // by ';' with no line breaks. Sizes 1000 and 2000, for example, would hash "1000;2000;".
    const QString expected = shell(s("cd '%1' && printf 's:%s' \"$(stat -c %s *.mp3 | sort -n | sed 's/$/;/' "
                                     "| tr -d '\\n' | sha1sum | cut -d' ' -f1)\"")
                                       .arg(folder));
    // 2 characters for "s:" plus 40 hex digits.
    QCOMPARE(expected.size(), 42);
    // MP3 files never give a FLAC print.
    QCOMPARE(soundprintOf({folder + s("/01.mp3"), folder + s("/02.mp3")}), QString());
    QCOMPARE(sizePrint({folder + s("/01.mp3"), folder + s("/02.mp3")}), expected);

    // Renamed: the same; one byte more in a file: another.
    QVERIFY(QFile::rename(folder + s("/01.mp3"), folder + s("/z.mp3")));
    // Names play no part in the size print, only sizes do.
    QCOMPARE(sizePrint({folder + s("/02.mp3"), folder + s("/z.mp3")}), expected);
    {
        // The inner scope closes the file, so the appended byte is on disk before sizePrint reads
        // the size.
        QFile f(folder + s("/z.mp3"));
        QVERIFY(f.open(QIODevice::Append));
        f.write("x");
    }
    QVERIFY(sizePrint({folder + s("/02.mp3"), folder + s("/z.mp3")}) != expected);
}

void TestSoundprints::edgesOfBothDigests_data()
{
    QTest::addColumn<QStringList>("files"); // names in the test's folder; "dir/" names a folder
    QTest::addColumn<QString>("flac");
    QTest::addColumn<QString>("sizes");
    // In the columns below, "s:*" stands for any 42-character size print, and "!" and the empty
    // text are expected exactly. "#" in the flac column means the print of a.flac alone.
    const QString sizes = s("s:*");
    QTest::addRow("nothing") << QStringList{} << QString() << QString();
    // A missing file gives "!" in the digest that covers it.
    QTest::addRow("a missing FLAC file") << QStringList{s("a.flac"), s("gone.flac")} << s("!") << s("!");
    QTest::addRow("a missing MP3 file") << QStringList{s("a.mp3"), s("gone.mp3")} << QString() << s("!");
    // An empty path fails only the size print.
    QTest::addRow("an empty path") << QStringList{QString()} << QString() << s("!");
    // A folder whose name ends in .flac.
    QTest::addRow("a folder") << QStringList{s("dir.flac/")} << s("!") << QString();
    QTest::addRow("an empty file") << QStringList{s("empty.flac")} << QString() << QString();
    // MP3 bytes under a .flac name, or a file too short to hold a signature, lose the FLAC print
    // but keep a size print.
    QTest::addRow("MP3 bytes under a FLAC name") << QStringList{s("mp3.flac")} << QString() << sizes;
    QTest::addRow("a short FLAC file") << QStringList{s("short.flac")} << QString() << sizes;
    QTest::addRow("an ID3 tag as long as the file") << QStringList{s("id3only.flac")} << QString() << sizes;
    // An upper-case suffix still counts as FLAC, so A.FLAC prints like a.flac.
    QTest::addRow("upper-case suffix") << QStringList{s("A.FLAC")} << s("#") << sizes;
}

void TestSoundprints::edgesOfBothDigests()
{
    QFETCH(QStringList, files);
    QFETCH(QString, flac);
    QFETCH(QString, sizes);
    // All rows share one folder. The copies below remove and rewrite their targets, so no row sees
    // another's changes in them.
    const QString folder = m_home->path(s("edges"));
    QVERIFY(copy(src("a-8.flac"), folder + s("/a.flac")));
    QVERIFY(copy(src("a-8.flac"), folder + s("/A.FLAC")));
    QVERIFY(copy(src("a.mp3"), folder + s("/a.mp3")));
    QVERIFY(copy(src("a.mp3"), folder + s("/mp3.flac")));
    QVERIFY(writeBytes(folder + s("/empty.flac"), QByteArray()));
    // 41 bytes, one short of the 42 that end the signature.
    QVERIFY(writeBytes(folder + s("/short.flac"), readAll(src("a-8.flac")).left(41)));
    const QByteArray tag = id3Tag(3, 100, false);
    // The header declares a 100-byte body, but only 90 bytes follow it, so no FLAC data lies after
    // the tag's declared end.
    QVERIFY(writeBytes(folder + s("/id3only.flac"), tag.left(10) + QByteArray(90, 0)));
    // A folder named like a FLAC file.
    QVERIFY(QDir().mkpath(folder + s("/dir.flac")));

    QStringList paths;
    for (const QString &f : files)
        paths.append(f.isEmpty() ? QString() : folder + QLatin1Char('/') + (f.endsWith(QLatin1Char('/')) ? f.chopped(1) : f));
    const QString gotFlac = soundprintOf(paths);
    if (flac == s("#"))
        QCOMPARE(gotFlac, soundprintOf({folder + s("/a.flac")}));
    else
        QCOMPARE(gotFlac, flac);
    const QString gotSizes = sizePrint(paths);
    if (sizes == s("s:*"))
        QVERIFY2(gotSizes.startsWith(s("s:")) && gotSizes.size() == 42, qPrintable(gotSizes));
    else
        QCOMPARE(gotSizes, sizes);
}

void TestSoundprints::signatureReaderOnBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result"); // FlacSignature
    QByteArray head("fLaC");
    head.append(char(0x80)).append(char(0)).append(char(0)).append(char(34)); // last block, STREAMINFO, 34 bytes
    // The remaining 18 bytes of STREAMINFO come before the signature.
    head.append(QByteArray(18, 1));
    // Adds a signature of sixteen 7s; 4 + 4 + 18 + 16 = 42 bytes in all.
    QByteArray signed_ = head + QByteArray(16, 7);
    const int found = int(quenlet::family::FlacSignature::Found);
    const int none = int(quenlet::family::FlacSignature::None);
    QTest::addRow("42 bytes") << signed_ << found;
    // Cut one byte before the signature's end.
    QTest::addRow("41 bytes") << signed_.left(41) << none;
    QTest::addRow("zero signature") << head + QByteArray(16, 0) << none;
    QByteArray wrongType = signed_;
    // Keeps the last-block bit but sets block type 1.
    wrongType[4] = char(0x81);
    QTest::addRow("first block not STREAMINFO") << wrongType << none;
    QByteArray wrongLength = signed_;
    // Sets the low byte of the block's length to 33.
    wrongLength[7] = char(33);
    QTest::addRow("STREAMINFO of 33 bytes") << wrongLength << none;
    // A version 3 tag with a 5-byte body puts 15 bytes before "fLaC".
    QTest::addRow("ID3 v3") << id3Tag(3, 5, false) + signed_ << found;
    QTest::addRow("ID3 v4 with footer") << id3Tag(4, 5, true) + signed_ << found;
    // Sets the version 4 footer bit without adding a footer. The reader then skips ten bytes too
    // many and misses "fLaC".
    QTest::addRow("ID3 v4 footer flag without a footer") << id3Tag(4, 5, false).replace(5, 1, "\x10") + signed_ << none;
    // Version 3 ignores the bit and skips just 15 bytes.
    QTest::addRow("ID3 v3 footer flag is not a footer") << id3Tag(3, 5, false).replace(5, 1, "\x10") + signed_ << found;
    // Shorter than the ten-byte ID3 header.
    QTest::addRow("nine bytes of ID3") << QByteArray("ID3\x03\0\0\0\0\0", 9) << none;
    QTest::addRow("not FLAC") << QByteArray(64, 'x') << none;
}

void TestSoundprints::signatureReaderOnBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    // Feeds the row's bytes to the reader through a QBuffer.
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QByteArray signature;
    QCOMPARE(int(quenlet::family::readFlacSignature(buffer, signature)), result);
    // The signature is filled only on Found and stays empty otherwise.
    QCOMPARE(signature.isEmpty(), result != int(quenlet::family::FlacSignature::Found));
    if (!signature.isEmpty())
        QCOMPARE(signature, QByteArray(16, 7));
}

void TestSoundprints::batchPrintsTheFoldersOfFamilies()
{
    // FLAC album, MP3 album, a cue-like folder (two tracks of one file), one of no usable file, one
    // whose signatures are zero, one on a drive that is not there, one in no family.
    QVERIFY(copy(src("a-8.flac"), music(s("Flac/1.flac"))));
    QVERIFY(copy(src("b-8.flac"), music(s("Flac/2.flac"))));
    addFolder(s("@1/Flac"), {music(s("Flac/1.flac")), music(s("Flac/2.flac"))});
    QVERIFY(copy(src("a.mp3"), music(s("Mp3/1.mp3"))));
    QVERIFY(copy(src("b.mp3"), music(s("Mp3/2.mp3"))));
    addFolder(s("@1/Mp3"), {music(s("Mp3/1.mp3")), music(s("Mp3/2.mp3"))}, s("rg:2"));
    QVERIFY(copy(src("a-0.flac"), music(s("Cue/image.flac"))));
    addFolder(s("@1/Cue"), {music(s("Cue/image.flac")), music(s("Cue/image.flac"))});
    addFolder(s("@1/Nothing"), {});
    QByteArray zeroed = readAll(src("a-8.flac"));
    // Zeroes the 16 signature bytes at offsets 26 to 41, so this folder falls back to its size
    // print.
    zeroed.replace(26, 16, QByteArray(16, 0));
    QVERIFY(writeBytes(music(s("Zero/1.flac")), zeroed));
    addFolder(s("@1/Zero"), {music(s("Zero/1.flac"))});
    // Written directly, with a relative track path, mtime 5 and family rg:3. Its print comes out
    // "!" below.
    QCOMPARE(run(store::testDb(), s("INSERT INTO albums(dir,mtime,title,artist,genre,cover,badge,base,accent,"
                                    "track_count,tracklist,first_seen,search,artist_search,family) VALUES('@9/Away',5,"
                                    "'t','a','g','','FLAC','#000','#fff',1,'[{\"path\":\"1.flac\"}]',1,'','','rg:3')")),
             QString());
    addFolder(s("@1/Alone"), {music(s("Flac/1.flac"))}, QString());

    // Empties the family queue, so the check after the batch sees only what the batch queued.
    QCOMPARE(run(store::testDb(), s("DELETE FROM family_dirty")), QString());
    int made = -1;
    QCOMPARE(batch(200, false, &made), 0);
    // Six: every record in a family. "@1/Alone" belongs to none and is never picked.
    QCOMPARE(made, 6);
    // The files are given in reverse order to show that order does not matter.
    QCOMPARE(printOf(s("@1/Flac")), soundprintOf({music(s("Flac/2.flac")), music(s("Flac/1.flac"))}));
    QCOMPARE(printOf(s("@1/Flac")).size(), 40);
    QCOMPARE(printOf(s("@1/Mp3")), sizePrint({music(s("Mp3/1.mp3")), music(s("Mp3/2.mp3"))}));
    // A file listed twice counts once, giving the print of image.flac alone.
    QCOMPARE(printOf(s("@1/Cue")), soundprintOf({music(s("Cue/image.flac"))}));
    // No tracks gives the empty text, not NULL.
    QCOMPARE(printOf(s("@1/Nothing")), QStringLiteral(""));
    QCOMPARE(printOf(s("@1/Zero")), sizePrint({music(s("Zero/1.flac"))}));
    // "!" marks a folder whose files could not be read. It is still stamped, so normal mode passes
    // it by.
    QCOMPARE(printOf(s("@9/Away")), s("!"));
    QCOMPARE(printOf(s("@1/Alone")), s("<null>"));
    for (const char *key : {"@1/Flac", "@1/Mp3", "@1/Cue", "@1/Nothing", "@1/Zero", "@9/Away"})
        QVERIFY2(stamped(s(key)), key);
    // The families whose soundprints changed wait on the family queue.
    QCOMPARE(fixture::column(store::testDb(), s("SELECT family FROM family_dirty ORDER BY family")),
             (QStringList{s("rg:1"), s("rg:2"), s("rg:3")}));

    // Everything is current now.
    QCOMPARE(batch(200, false, &made), 0);
    // Every family folder is stamped for its mtime, so none is picked.
    QCOMPARE(made, 0);
    // A changed tracklist makes the folder due again.
    QCOMPARE(run(store::testDb(), s("UPDATE albums SET tracklist='[]' WHERE dir='@1/Flac'")), QString());
    // A stamped folder is due again when its tracklist changes. With "[]" the new print is the
    // empty text.
    QCOMPARE(batch(200, false, &made), 0);
    QCOMPARE(made, 1);
    QCOMPARE(printOf(s("@1/Flac")), QStringLiteral(""));
}

void TestSoundprints::goneFilesWaitForTheRetry()
{
    QVERIFY(copy(src("a-8.flac"), music(s("Gone/1.flac"))));
    addFolder(s("@1/Gone"), {music(s("Gone/1.flac"))});
    // Removes the file after the record is stored, so the batch finds it gone.
    QVERIFY(QFile::remove(music(s("Gone/1.flac"))));
    int made = -1;
    QCOMPARE(batch(200, false, &made), 0);
    QCOMPARE(made, 1);
    // The missing file gives "!".
    QCOMPARE(printOf(s("@1/Gone")), s("!"));
    // The normal mode passes it by; the retry mode finds it still gone.
    QCOMPARE(batch(200, false, &made), 0);
    QCOMPARE(made, 0);
    // The retry mode picks "!" folders only.
    QCOMPARE(batch(200, true, &made), 0);
    QCOMPARE(made, 0);
    QCOMPARE(printOf(s("@1/Gone")), s("!"));
    // The retry walk passed every "!" folder and left the cursor empty.
    QCOMPARE(cursor(), QStringLiteral(""));
    // Back again: the retry prints it.
    QVERIFY(copy(src("a-8.flac"), music(s("Gone/1.flac"))));
    // The file is back, so the retry mode prints and stamps the folder.
    QCOMPARE(batch(200, true, &made), 0);
    QCOMPARE(made, 1);
    QCOMPARE(printOf(s("@1/Gone")), soundprintOf({music(s("Gone/1.flac"))}));
    QVERIFY(stamped(s("@1/Gone")));
}

void TestSoundprints::retryWalksByKeyAndResetsItsCursor()
{
    // Made in the order R3, R1, R2, so the walk's key order differs from the insert order.
    for (const char *name : {"R3", "R1", "R2"}) {
        const QString file = music(s(name) + s("/1.mp3"));
        QVERIFY(copy(src("a.mp3"), file));
        addFolder(s("@1/") + s(name), {file});
        QVERIFY(QFile::remove(file));
    }
    // Normal mode marks all three "!".
    QCOMPARE(batch(200, false), 0);
    QCOMPARE(printOf(s("@1/R2")), s("!"));
    QVERIFY(copy(src("a.mp3"), music(s("R2/1.mp3"))));
    const QString r2 = sizePrint({music(s("R2/1.mp3"))});

    // One folder per batch, in key order, from the cursor on.
    int made = -1;
    // Batch of one: R1 is still gone, so nothing is made and the cursor rests on R1.
    QCOMPARE(batch(1, true, &made), 0);
    QCOMPARE(made, 0);
    QCOMPARE(cursor(), s("@1/R1"));
    // R2 is back and printed. It stops being "!", so only R1 and R3 stay in the walk.
    QCOMPARE(batch(1, true, &made), 0);
    QCOMPARE(made, 1);
    QCOMPARE(printOf(s("@1/R2")), r2);
    QCOMPARE(cursor(), s("@1/R2"));
    // R3 is still gone and is the last key, so the walk ends and the cursor returns to the empty
    // text.
    QCOMPARE(batch(1, true, &made), 0);
    QCOMPARE(made, 0);
    QCOMPARE(cursor(), QStringLiteral(""));
    // From the start again.
    QCOMPARE(batch(1, true, &made), 0);
    // An empty cursor starts the walk again at R1.
    QCOMPARE(cursor(), s("@1/R1"));

    // Nothing after a cursor: the cursor goes.
    QCOMPARE(run(store::testDb(), s("UPDATE meta SET value='@1/Z' WHERE key='soundfp_retry_after'")), QString());
    // The cursor lies past every key, so the batch finds nothing and removes the cursor's row.
    QCOMPARE(batch(1, true, &made), 0);
    QCOMPARE(made, 0);
    QCOMPARE(cursor(), s("<absent>"));
}

void TestSoundprints::waitingFoldersInBatches()
{
    QSqlDatabase db = store::testDb();
    // 450 due folders with a batch size of 200.
    addEmptyFolders(s("@1/Many/"), 450);
    QList<int> answers;
    QList<int> made;
    for (int i = 0; i < 3; ++i) {
        int m = -1;
        answers.append(batch(200, false, &m));
        made.append(m);
    }
    // The first two batches each fill up and answer 1; the third takes the last 50 and answers 0.
    QCOMPARE(answers, (QList<int>{1, 1, 0}));
    QCOMPARE(made, (QList<int>{200, 200, 50}));
    // Every one is printed with the empty text of an empty tracklist.
    QCOMPARE(value(db, s("SELECT count(*) FROM albums WHERE sound_fp=''")).toInt(), 450);
}

void TestSoundprints::folderChangedBetweenPickAndWrite()
{
    QVERIFY(copy(src("a.mp3"), music(s("C1/1.mp3"))));
    QVERIFY(copy(src("b.mp3"), music(s("C2/1.mp3"))));
    addFolder(s("@1/C1"), {music(s("C1/1.mp3"))});
    addFolder(s("@1/C2"), {music(s("C2/1.mp3"))});
    // Gives C1 an earlier print stamped for mtime 0, so a write that is dropped shows as "old".
    QCOMPARE(run(store::testDb(), s("UPDATE albums SET sound_fp='old', sound_fp_at=0 WHERE dir='@1/C1'")), QString());
    // The scan changes C1 while the batch works on its folders.
    bool changed = false;
    int made = -1;
    // The stop callback runs while the batch works. Here it changes C1's mtime once, as a scan
    // would, and returns false so the batch goes on.
    const auto scanMeanwhile = [&changed] {
        if (!changed)
            changed = run(store::testDb(), s("UPDATE albums SET mtime=mtime+1 WHERE dir='@1/C1'")).isEmpty();
        return false;
    };
    QCOMPARE(batch(200, false, &made, scanMeanwhile), 0);
    QVERIFY(changed);
    // C1's write is dropped because its mtime changed after the pick, so both its old print and
    // its old stamp stay. C2, in the same batch, is written.
    QCOMPARE(printOf(s("@1/C1")), s("old"));
    QCOMPARE(value(store::testDb(), s("SELECT sound_fp_at FROM albums WHERE dir='@1/C1'")).toInt(), 0);
    QCOMPARE(printOf(s("@1/C2")), sizePrint({music(s("C2/1.mp3"))}));
    // Picked again and printed for its new state.
    QCOMPARE(batch(200, false, &made), 0);
    // C1's stamp now differs from its new mtime, so it is picked again and printed for its new
    // state.
    QCOMPARE(made, 1);
    QCOMPARE(printOf(s("@1/C1")), sizePrint({music(s("C1/1.mp3"))}));
    QVERIFY(stamped(s("@1/C1")));
}

void TestSoundprints::stopBeforeTheFirstFolder()
{
    addFolder(s("@1/S1"), {});
    int made = -1;
    // A stop that answers true at once: the batch answers 1 and counts and writes no folder.
    QCOMPARE(batch(200, false, &made, [] { return true; }), 1);
    QCOMPARE(made, 0);
    QCOMPARE(printOf(s("@1/S1")), s("<null>"));
}

void TestSoundprints::failedUpdateKeepsNothing()
{
    QVERIFY(copy(src("a.mp3"), music(s("F1/1.mp3"))));
    addFolder(s("@1/F1"), {music(s("F1/1.mp3"))});
    addFolder(s("@1/F2"), {});
    // A print unstamped for F1's mtime, so a write that is rolled back shows as "kept".
    QCOMPARE(run(store::testDb(), s("UPDATE albums SET sound_fp='kept' WHERE dir='@1/F1'")), QString());
    // The trigger aborts only F2's update. The batch then undoes F1's write too, answers 2 and
    // logs the warning that ignoreMessage expects.
    QCOMPARE(run(store::testDb(), s("CREATE TRIGGER refuse BEFORE UPDATE OF sound_fp ON albums WHEN NEW.dir='@1/F2' "
                                    "BEGIN SELECT RAISE(ABORT,'refused'); END")),
             QString());
    int made = -1;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] soundprints: up failed: refused")));
    QCOMPARE(batch(200, false, &made), 2);
    QCOMPARE(made, 0);
    QCOMPARE(printOf(s("@1/F1")), s("kept"));
    QVERIFY(!stamped(s("@1/F1")));
    QCOMPARE(printOf(s("@1/F2")), s("<null>"));
    // The retry mode's cursor is not written either.
    QCOMPARE(run(store::testDb(), s("DROP TRIGGER refuse")), QString());
    // Stamps every folder "!" for its mtime, so only the retry mode picks them.
    QCOMPARE(run(store::testDb(), s("UPDATE albums SET sound_fp='!', sound_fp_at=mtime")), QString());
    QCOMPARE(run(store::testDb(), s("CREATE TRIGGER refuse BEFORE UPDATE OF sound_fp ON albums WHEN NEW.dir='@1/F2' "
                                    "BEGIN SELECT RAISE(ABORT,'refused'); END")),
             QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] soundprints: up failed: refused")));
    // In retry mode a failed batch also leaves no cursor row.
    QCOMPARE(batch(200, true, &made), 2);
    QCOMPARE(made, 0);
    QCOMPARE(cursor(), s("<absent>"));
    QCOMPARE(printOf(s("@1/F1")), s("!"));

    QCOMPARE(run(store::testDb(), s("DROP TRIGGER refuse")), QString());
    // Without the trigger, the retry prints both folders, finishes the walk and leaves the cursor
    // empty.
    QCOMPARE(batch(200, true, &made), 0);
    QCOMPARE(made, 2);
    QCOMPARE(cursor(), QStringLiteral(""));
    QCOMPARE(printOf(s("@1/F1")), sizePrint({music(s("F1/1.mp3"))}));
}

void TestSoundprints::failedPick()
{
    addFolder(s("@1/P1"), {});
    // Without this index the pick's query fails, as the expected warning shows. Nothing is counted
    // or written.
    QCOMPARE(run(store::testDb(), s("DROP INDEX i_al_soundfp")), QString());
    int made = -1;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] soundprints: pick failed: ")));
    QCOMPARE(batch(200, false, &made), 2);
    QCOMPARE(made, 0);
    QCOMPARE(printOf(s("@1/P1")), s("<null>"));
}

void TestSoundprints::thePassRunsBothModes()
{
    QSqlDatabase db = store::testDb();
    // 250 empty folders and one more whose file is then removed: 251 due in all.
    addEmptyFolders(s("@1/Pass/"), 250);
    QVERIFY(copy(src("a.mp3"), music(s("Later/1.mp3"))));
    addFolder(s("@1/Later"), {music(s("Later/1.mp3"))});
    QVERIFY(QFile::remove(music(s("Later/1.mp3"))));

    // Stopped from the start: nothing is printed.
    QCOMPARE(quenlet::family::soundprintsPass(db, [] { return true; }), 0);
    // A pass stopped from the start returns 0 and writes no print.
    QCOMPARE(value(db, s("SELECT count(*) FROM albums WHERE sound_fp IS NOT NULL")).toInt(), 0);

    QTest::ignoreMessage(QtInfoMsg, "[librarian] αποτυπώματα ήχου: 251 φάκελοι");
    // One pass prints all 251 folders, Later as "!", and logs their count at info level.
    QCOMPARE(quenlet::family::soundprintsPass(db, {}), 251);
    QCOMPARE(printOf(s("@1/Later")), s("!"));
    QVERIFY(copy(src("a.mp3"), music(s("Later/1.mp3"))));
    QTest::ignoreMessage(QtInfoMsg, "[librarian] αποτυπώματα ήχου: 1 φάκελοι");
    // The file is back, so the next pass prints Later and counts it.
    QCOMPARE(quenlet::family::soundprintsPass(db, {}), 1);
    QCOMPARE(printOf(s("@1/Later")), sizePrint({music(s("Later/1.mp3"))}));
    // Nothing is left in either mode.
    QCOMPARE(quenlet::family::soundprintsPass(db, {}), 0);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSoundprints)
#include "tst_soundprints.moc"
