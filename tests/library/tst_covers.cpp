// Which picture of an album folder is its sleeve: names, picture subfolders and discs of a set,
// over real folders and picture files.

#include "library/covers.h"
#include "tests/scan/recordfixtures.h"

#include <QTemporaryDir>
#include <QTest>

using recordtest::writeBytes;
using recordtest::writePicture;

class TestCovers final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void names_data();
    void names();
    void discNumbers_data();
    void discNumbers();
    void inTheFolder_data();
    void inTheFolder();
    void pictureFolders_data();
    void pictureFolders();
    void discsOfASet_data();
    void discsOfASet();
    void notAPicture();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Writes each named file (a picture, or the text "music" for names ending in .flac) and returns
    // the folder cover of `album`, relative to the test folder.
    QString coverOf(const QStringList &files, const QString &album);
};

void TestCovers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestCovers::coverOf(const QStringList &files, const QString &album)
{
    for (const QString &f : files) {
        if (f.endsWith(QLatin1Char('/')))
            QDir().mkpath(path(f));
        else if (f.endsWith(QStringLiteral(".flac")))
            writeBytes(path(f), "music");
        else
            writePicture(path(f));
    }
    const QString found = quenlet::art::folderCover(path(album));
    return found.isEmpty() ? QString() : QDir(m_dir->path()).relativeFilePath(found);
}

void TestCovers::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<int>("rank");
    QTest::addRow("front") << QStringLiteral("front.jpg") << true << 100;
    QTest::addRow("cover png") << QStringLiteral("cover.png") << true << 90;
    QTest::addRow("folder jpeg") << QStringLiteral("folder.jpeg") << true << 80;
    QTest::addRow("thumb beats all words") << QStringLiteral("front_thumb.jpg") << true << 0;
    QTest::addRow("booklet") << QStringLiteral("booklet 01.jpg") << true << 10;
    QTest::addRow("back") << QStringLiteral("back.jpg") << true << 6;
    QTest::addRow("label") << QStringLiteral("label.png") << true << 5;
    QTest::addRow("anything else") << QStringLiteral("scan.jpg") << true << 20;
    QTest::addRow("a track's own picture") << QStringLiteral("01 intro.flac.jpg") << false << 20;
    QTest::addRow("hidden") << QStringLiteral(".cover.jpg") << false << 90;
    QTest::addRow("webp") << QStringLiteral("cover.webp") << false << 90;
    QTest::addRow("one dot") << QStringLiteral("albumart.jpg") << true << 20;
}

void TestCovers::names()
{
    QFETCH(QString, name);
    QFETCH(bool, picture);
    QFETCH(int, rank);
    QCOMPARE(quenlet::art::isPictureName(name), picture);
    QCOMPARE(quenlet::art::pictureNameRank(name), rank);
}

void TestCovers::discNumbers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("disc");
    QTest::addRow("leading zero") << QStringLiteral("CD 02") << 2;
    QTest::addRow("no blank") << QStringLiteral("disc1") << 1;
    QTest::addRow("in brackets") << QStringLiteral("Live (disc 3)") << 3;
    QTest::addRow("range") << QStringLiteral("cd1-2") << -1;
    QTest::addRow("spaced range") << QStringLiteral("CD 1 – CD 2") << -1;
    QTest::addRow("no disc") << QStringLiteral("Cover") << -1;
    QTest::addRow("picture for a disc") << QStringLiteral("cd2 front.jpg") << 2;
}

void TestCovers::discNumbers()
{
    QFETCH(QString, name);
    QFETCH(int, disc);
    QCOMPARE(quenlet::art::discNumberOf(name), disc);
}

void TestCovers::inTheFolder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("cover");
    QTest::addRow("front wins") << QStringList{QStringLiteral("A/cover.png"), QStringLiteral("A/Front.JPG"),
                                               QStringLiteral("A/folder.jpg")}
                                << QStringLiteral("A/Front.JPG");
    QTest::addRow("a thumb beats nothing") << QStringList{QStringLiteral("A/thumb.jpg")} << QStringLiteral("A/thumb.jpg");
    QTest::addRow("equal ranks: the first in name order")
        << QStringList{QStringLiteral("A/b.png"), QStringLiteral("A/a.png")} << QStringLiteral("A/a.png");
    QTest::addRow("no pictures") << QStringList{QStringLiteral("A/01.flac"), QStringLiteral("A/01 intro.flac.jpg"),
                                                QStringLiteral("A/.cover.jpg")}
                                 << QString();
    QTest::addRow("missing folder") << QStringList{} << QString();
}

void TestCovers::inTheFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, cover);
    QCOMPARE(coverOf(files, QStringLiteral("A")), cover);
}

void TestCovers::pictureFolders_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("cover");
    QTest::addRow("scans") << QStringList{QStringLiteral("A/01.flac"), QStringLiteral("A/Scans/Front.jpg")}
                           << QStringLiteral("A/Scans/Front.jpg");
    QTest::addRow("the first picture folder that has any picture")
        << QStringList{QStringLiteral("A/Artwork/back.jpg"), QStringLiteral("A/Scans/front.jpg")}
        << QStringLiteral("A/Artwork/back.jpg");
    QTest::addRow("an empty picture folder is passed")
        << QStringList{QStringLiteral("A/Artwork/"), QStringLiteral("A/Scans/front.jpg")}
        << QStringLiteral("A/Scans/front.jpg");
    QTest::addRow("deeper and better") << QStringList{QStringLiteral("A/Scans/booklet.jpg"),
                                                      QStringLiteral("A/Scans/Inlay/x/front.jpg")}
                                       << QStringLiteral("A/Scans/Inlay/x/front.jpg");
    QTest::addRow("three levels at most") << QStringList{QStringLiteral("A/Scans/1/2/3/4/front.jpg")} << QString();
    QTest::addRow("other subfolders are not picture folders")
        << QStringList{QStringLiteral("A/Extras/front.jpg")} << QString();
}

void TestCovers::pictureFolders()
{
    QFETCH(QStringList, files);
    QFETCH(QString, cover);
    QCOMPARE(coverOf(files, QStringLiteral("A")), cover);
}

void TestCovers::discsOfASet_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("cover");
    QTest::addRow("borrows the other disc's front")
        << QStringList{QStringLiteral("Album/CD1/front.jpg"), QStringLiteral("Album/CD2/01.flac")}
        << QStringLiteral("Album/CD2") << QStringLiteral("Album/CD1/front.jpg");
    QTest::addRow("never a picture named for another disc")
        << QStringList{QStringLiteral("Album/CD1/cd1.jpg"), QStringLiteral("Album/CD2/01.flac")}
        << QStringLiteral("Album/CD2") << QString();
    QTest::addRow("a shelf of albums lends nothing")
        << QStringList{QStringLiteral("Album/CD1/front.jpg"), QStringLiteral("Album/CD2/01.flac"),
                       QStringLiteral("Album/Extras/")}
        << QStringLiteral("Album/CD2") << QString();
    QTest::addRow("the set's own picture for this disc")
        << QStringList{QStringLiteral("Set/Disc 1/01.flac"), QStringLiteral("Set/Disc 2/01.flac"),
                       QStringLiteral("Set/artwork/cd2 front.jpg"), QStringLiteral("Set/folder.jpg")}
        << QStringLiteral("Set/Disc 2") << QStringLiteral("Set/artwork/cd2 front.jpg");
    QTest::addRow("the set's folder picture")
        << QStringList{QStringLiteral("Set/Disc 1/01.flac"), QStringLiteral("Set/Disc 2/01.flac"),
                       QStringLiteral("Set/artwork/cd1 front.jpg"), QStringLiteral("Set/folder.jpg")}
        << QStringLiteral("Set/Disc 2") << QStringLiteral("Set/folder.jpg");
    QTest::addRow("any picture of a picture folder when nothing else")
        << QStringList{QStringLiteral("Set/Disc 1/01.flac"), QStringLiteral("Set/Disc 2/01.flac"),
                       QStringLiteral("Set/scans/page.jpg")}
        << QStringLiteral("Set/Disc 2") << QStringLiteral("Set/scans/page.jpg");
    QTest::addRow("not a disc folder") << QStringList{QStringLiteral("Set/Live/01.flac"), QStringLiteral("Set/front.jpg")}
                                       << QStringLiteral("Set/Live") << QString();
}

void TestCovers::discsOfASet()
{
    QFETCH(QStringList, files);
    QFETCH(QString, album);
    QFETCH(QString, cover);
    QCOMPARE(coverOf(files, album), cover);
}

void TestCovers::notAPicture()
{
    // A front.jpg holding text is passed over for the next best real picture.
    QVERIFY(writeBytes(path(QStringLiteral("A/front.jpg")), "not a picture at all"));
    QVERIFY(writePicture(path(QStringLiteral("A/cover.jpg"))));
    QCOMPARE(quenlet::art::folderCover(path(QStringLiteral("A"))), path(QStringLiteral("A/cover.jpg")));
    QVERIFY(!quenlet::art::opensAsPicture(path(QStringLiteral("A/front.jpg"))));
    // A file that cannot be opened at all is not refused.
    QVERIFY(quenlet::art::opensAsPicture(path(QStringLiteral("A/missing.jpg"))));
    QCOMPARE(quenlet::art::folderCover(QString()), QString());
}

QTEST_GUILESS_MAIN(TestCovers)
#include "tst_covers.moc"
