// Track names read from record folders made here (FLAC files from FFmpeg, cue sheets in a Greek code
// page, disc subfolders, sibling disc folders, links that lead back up) and their fit to a release's
// track titles.

#include "albumdb/identify/foldernames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlet::mb;
using namespace Qt::StringLiterals;

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // Unlike writeBytes in the codes test, this one creates any missing parent folders first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Greek text in code page 1253 (U+0390..U+03CE are 0xC0..0xFE there); ASCII stays as it is.
QByteArray cp1253(const QString &text)
{
    // Code points from U+0390 to U+03CE shift to bytes 0xC0 to 0xFE. For example, U+03B1 becomes
    // 0x3B1 − 0x390 + 0xC0 = 0xE1. Any other character keeps only its low byte, which is right
    // only for ASCII.
    QByteArray out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        out.append(u >= 0x0390 && u <= 0x03CE ? char(u - 0x0390 + 0xC0) : char(u));
    }
    return out;
}

// n words that fold to themselves and are not stop words: "kx" and two letters from `from`.
QStringList words(int from, int n)
{
    // Index i gives "kx" plus the letters for i / 26 and i % 26. So 0 gives "kxaa", 27 gives
    // "kxbb" and 100 gives "kxdw". The words(100, …) range therefore never meets words(0, 10).
    QStringList out;
    for (int i = from; i < from + n; ++i)
        out << u"kx"_s + QChar(u'a' + i / 26) + QChar(u'a' + i % 26);
    return out;
}

} // namespace

class TestFolderNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numberedFiles();
    void cueSheetInGreekCodePage();
    void largeCueReadOnlyToItsCap();
    void discSubfolders();
    void siblingDiscs();
    void linksBackUpAnswerAtOnce();
    void linkedDiscFolderGivesItsNames();
    void neverMoreThanTwoLevelsDown();
    void unreadableFolder();
    void wordSetOfNames();
    void fit_data();
    void fit();

private:
    // Copies of one FLAC file made by FFmpeg under the given names.
    void flacs(const QString &folder, const QStringList &names);
    // Every fixture folder lives under this one temporary directory, and m_flac is the single
    // FFmpeg file copied into them.
    QTemporaryDir m_dir;
    QString m_flac;
};

// QTest runs initTestCase once before the other slots, so each slot can copy m_flac.
void TestFolderNames::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_flac = m_dir.filePath(u"source.flac"_s);
    QProcess p;
    p.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"sine=frequency=440:duration=0.2"_s, u"-c:a"_s, u"flac"_s, m_flac});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
}

void TestFolderNames::flacs(const QString &folder, const QStringList &names)
{
    // A failing QVERIFY returns from this helper only, records the failure, and leaves the calling
    // slot running.
    QVERIFY(QDir().mkpath(folder));
    for (const QString &name : names)
        QVERIFY(QFile::copy(m_flac, folder + u'/' + name));
}

void TestFolderNames::numberedFiles()
{
    const QString folder = m_dir.filePath(u"numbered"_s);
    // Prefixes such as "01 - ", "02. " and "04_" are stripped, but "(3) " is kept. The upper-case
    // .FLAC is read, while the hidden file and the image are skipped. The expected list follows
    // file-name order, where "(" sorts before "0".
    flacs(folder, {u"01 - Dancing Queen.flac"_s, u"02. Money Money.flac"_s, u"(3) Knowing Me.flac"_s,
                   u"04_Fourth Song.FLAC"_s, u".hidden.flac"_s});
    QVERIFY(writeBytes(folder + u"/cover.jpg"_s, "jpeg"));
    QCOMPARE(folderTrackNames(folder),
             QStringList({u"(3) Knowing Me"_s, u"Dancing Queen"_s, u"Money Money"_s, u"Fourth Song"_s}));
}

void TestFolderNames::cueSheetInGreekCodePage()
{
    const QString folder = m_dir.filePath(u"image"_s);
    flacs(folder, {u"CDImage.flac"_s});
    // The expected names are the FLAC file's own name followed by the two track TITLEs. The album
    // TITLE and PERFORMER are not included.
    const QString sheet = u"PERFORMER \"Μάνος Χατζιδάκις\"\r\nTITLE \"Ο Μεγάλος Ερωτικός\"\r\n"
                          u"FILE \"CDImage.flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"Θάλασσα πλατιά\"\r\n"
                          u"    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    TITLE \"Ουρανός και νύχτα\"\r\n"
                          u"    INDEX 01 03:00:00\r\n"_s;
    QVERIFY(writeBytes(folder + u"/CDImage.cue"_s, cp1253(sheet)));
    QCOMPARE(folderTrackNames(folder),
             QStringList({u"CDImage"_s, u"Θάλασσα πλατιά"_s, u"Ουρανός και νύχτα"_s}));
}

void TestFolderNames::largeCueReadOnlyToItsCap()
{
    const QString folder = m_dir.filePath(u"bigcue"_s);
    QVERIFY(QDir().mkpath(folder));
    QByteArray sheet = "TITLE \"Album\"\nTRACK 01 AUDIO\nTITLE \"Early\"\n";
    // Each filler line is 125 bytes, repeated until the sheet passes 3 MiB. The second track after
    // that is never read.
    const QByteArray filler = "REM " + QByteArray(120, 'x') + '\n';
    while (sheet.size() < 3 * 1024 * 1024)
        sheet += filler;
    sheet += "TRACK 02 AUDIO\nTITLE \"Late\"\n";
    QVERIFY(writeBytes(folder + u"/big.cue"_s, sheet));
    QCOMPARE(folderTrackNames(folder), QStringList{u"Early"_s});
}

void TestFolderNames::discSubfolders()
{
    const QString folder = m_dir.filePath(u"set"_s);
    // Disc 1 is listed before disc 2 even though it was created after it, and the "bonus" folder
    // is not read.
    flacs(folder + u"/disc 2"_s, {u"01 Second One.flac"_s});
    flacs(folder + u"/disc 1"_s, {u"01 First One.flac"_s, u"02 First Two.flac"_s});
    flacs(folder + u"/bonus"_s, {u"01 Extra.flac"_s});
    QCOMPARE(folderTrackNames(folder), QStringList({u"First One"_s, u"First Two"_s, u"Second One"_s}));
}

void TestFolderNames::siblingDiscs()
{
    const QString parent = m_dir.filePath(u"siblings"_s);
    // Starting from disc 1, the sibling folders of the same album are gathered in disc order,
    // whether the brackets are square or round. "Other Album" is left out.
    flacs(parent + u"/Album [disc 1]"_s, {u"01 One.flac"_s});
    flacs(parent + u"/Album (disc 3)"_s, {u"01 Three.flac"_s});
    flacs(parent + u"/Album [disc 2]"_s, {u"01 Two.flac"_s});
    flacs(parent + u"/Other Album [disc 2]"_s, {u"01 Elsewhere.flac"_s});
    QCOMPARE(folderTrackNames(parent + u"/Album [disc 1]"_s),
             QStringList({u"One"_s, u"Two"_s, u"Three"_s}));
    // Disc 2 asked by itself reads only itself.
    QCOMPARE(folderTrackNames(parent + u"/Album [disc 2]"_s), QStringList{u"Two"_s});
}

void TestFolderNames::linksBackUpAnswerAtOnce()
{
    const QString folder = m_dir.filePath(u"loop"_s);
    QVERIFY(QDir().mkpath(folder));
    // Both links point at the folder that holds them, so walking into them would loop forever.
    QVERIFY(QFile::link(u"."_s, folder + u"/cd 1"_s));
    QVERIFY(QFile::link(u"."_s, folder + u"/cd 2"_s));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(folderTrackNames(folder).isEmpty());
    // Generous: without the rule the call would not come back at all.
    QVERIFY(clock.elapsed() < 30000);
}

void TestFolderNames::linkedDiscFolderGivesItsNames()
{
    const QString real = m_dir.filePath(u"elsewhere/real disc"_s);
    flacs(real, {u"01 Linked Song.flac"_s});
    // Below the linked folder nothing is read, as the scan's walk treats linked folders.
    flacs(real + u"/disc 1"_s, {u"01 Below Link.flac"_s});
    const QString folder = m_dir.filePath(u"linkedset"_s);
    QVERIFY(QDir().mkpath(folder));
    // The link itself is read, but the "disc 1" folder inside its target is not.
    QVERIFY(QFile::link(real, folder + u"/disc 1"_s));
    QCOMPARE(folderTrackNames(folder), QStringList{u"Linked Song"_s});
}

void TestFolderNames::neverMoreThanTwoLevelsDown()
{
    const QString folder = m_dir.filePath(u"deep"_s);
    // Two levels down is read, and three levels down is not.
    flacs(folder + u"/cd 1/cd 1"_s, {u"01 Level Two.flac"_s});
    flacs(folder + u"/cd 2/cd 1/cd 1"_s, {u"01 Level Three.flac"_s});
    QCOMPARE(folderTrackNames(folder), QStringList{u"Level Two"_s});
}

void TestFolderNames::unreadableFolder()
{
    QVERIFY(folderTrackNames(m_dir.filePath(u"missing"_s)).isEmpty());
    QVERIFY(folderTrackNames(QString()).isEmpty());
}

void TestFolderNames::wordSetOfNames()
{
    // Words are lowercased and split at punctuation. "queen", which appears twice, is kept once,
    // and the stop word "of" is dropped.
    const QSet<QString> set = folderWordSet({u"Dancing Queen"_s, u"Money, Money!"_s, u"Queen of Hearts"_s});
    QVERIFY(set.contains(u"dancing"_s));
    QVERIFY(set.contains(u"queen"_s));
    QVERIFY(set.contains(u"money"_s));
    QVERIFY(set.contains(u"hearts"_s));
    QVERIFY(!set.contains(u"of"_s));
    QVERIFY(folderWordSet({}).isEmpty());
}

void TestFolderNames::fit_data()
{
    QTest::addColumn<QStringList>("folder");
    QTest::addColumn<QString>("release");
    QTest::addColumn<int>("answer");
    QTest::addColumn<double>("score");

    // The score is the share of folder words found in the release, for example 6 of 10 = 0.6.
    // Answer 2 means a fit, 0 a contradiction and 1 that it cannot tell. With five words on either
    // side, and for Greek against Latin, the score is -1 and the answer is 1.
    const QStringList ten = words(0, 10);
    // 40 release words of which the first k are the folder's.
    const auto release = [&ten](int k) {
        QStringList r = ten.mid(0, k) + words(100, 40 - k);
        return r.join(u" | "_s);
    };
    QTest::addRow("6 of 10 fit") << ten << release(6) << 2 << 0.6;
    QTest::addRow("1 of 10 contradicts") << ten << release(1) << 0 << 0.1;
    QTest::addRow("3 of 10 cannot tell") << ten << release(3) << 1 << 0.3;
    QTest::addRow("5 folder words") << ten.mid(0, 5) << release(5) << 1 << -1.0;
    QTest::addRow("5 release words") << ten << ten.mid(0, 5).join(u" | "_s) << 1 << -1.0;
    QTest::addRow("Greek against Latin, same count")
        << QStringList({u"θάλασσα"_s, u"ουρανός"_s, u"αγάπη"_s, u"τραγούδια"_s, u"νύχτα"_s, u"καρδιά"_s, u"δρόμος"_s})
        << u"thalassa | ouranos | agapi | tragoudia | nychta | kardia | dromos"_s << 1 << -1.0;
    QTest::addRow("Greek against Greek") << QStringList({u"θάλασσα"_s, u"ουρανός"_s, u"αγάπη"_s, u"τραγούδια"_s,
                                                         u"νύχτα"_s, u"καρδιά"_s})
                                         << u"θάλασσα | ουρανός | αγάπη | τραγούδια | νύχτα | καρδιά"_s << 2 << 1.0;
}

void TestFolderNames::fit()
{
    QFETCH(QStringList, folder);
    QFETCH(QString, release);
    QFETCH(int, answer);
    QFETCH(double, score);
    // Starting at 7 shows that namesFit wrote the score. The call without a pointer must give the
    // same answer.
    double got = 7;
    QCOMPARE(namesFit(folderWordSet(folder), release, &got), answer);
    QCOMPARE(got, score);
    QCOMPARE(namesFit(folderWordSet(folder), release), answer);
}

QTEST_GUILESS_MAIN(TestFolderNames)
#include "tst_foldernames.moc"
