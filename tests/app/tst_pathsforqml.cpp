// The window's path operations on real paths and location keys.

#include "app/pathsforqml.h"
#include "library/locations/locationkeys.h"

#include <QTemporaryDir>
#include <QTest>

class TestPathsForQml final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void display_data();
    void display();
    void leaf_data();
    void leaf();
    void tail_data();
    void tail();
    void parentOf_data();
    void parentOf();
    void fromUrl();
    void keys();
};

void TestPathsForQml::init()
{
    // Runs before each test and resets the anchor list of the shared instance, so anchor 3 always
    // maps to the mount folder used by the rows.
    quenlet::libint::setAnchors({quenlet::loc::Anchor{3, QString(), QString(), QStringLiteral("/media/ann/Disk")}});
}

void TestPathsForQml::display_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    // A path under a known mount prefix is shown as the disk name in brackets, two spaces, then
    // the remaining parts joined by " / ". For example, Disk with Music and Album gives "[Disk]
    // Music / Album".
    QTest::addRow("media mount") << "/media/ann/Disk/Music/Album" << "[Disk]  Music / Album";
    QTest::addRow("run media mount") << "/run/media/ann/Disk/Music" << "[Disk]  Music";
    QTest::addRow("volumes") << "/Volumes/Disk/Music" << "[Disk]  Music";
    // With only two parts after the prefix there is no disk name, so the path is shown plainly.
    QTest::addRow("media with two parts") << "/media/ann" << "media / ann";
    QTest::addRow("home") << "/home/ann/Music" << "home / ann / Music";
    QTest::addRow("drive alone") << "C:" << "[C:]  ";
    // The prefix must match in case; otherwise the path is shown as ordinary parts.
    QTest::addRow("case counts") << "/MEDIA/ann/Disk" << "MEDIA / ann / Disk";
    // The two rows that only a drive-letter system has, in their Linux form.
    QTest::addRow("mount with a trailing slash") << "/media/ann/Disk/Music/Album/" << "[Disk]  Music / Album";
    // Empty parts from doubled slashes are dropped.
    QTest::addRow("doubled slashes") << "//srv//share/Music" << "srv / share / Music";
    QTest::addRow("key") << "@3/Music/Album" << "[Disk]  Music / Album";
    // A key whose anchor is not set shows as empty text, the same as an empty path.
    QTest::addRow("key of no anchor") << "@9/Music" << "";
    QTest::addRow("empty") << "" << "";
}

void TestPathsForQml::display()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(PathsForQml::instance()->display(path), shown);
}

void TestPathsForQml::leaf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("leaf");
    // A drive root keeps the drive as its leaf, while the plain root has none and a trailing slash
    // is ignored.
    QTest::addRow("drive root") << "C:/" << "C:";
    QTest::addRow("root") << "/" << "";
    QTest::addRow("folder") << "/home/ann/Music/" << "Music";
    QTest::addRow("key") << "@3/Music/Album" << "Album";
}

void TestPathsForQml::leaf()
{
    QFETCH(QString, path);
    QFETCH(QString, leaf);
    QCOMPARE(PathsForQml::instance()->leaf(path), leaf);
}

void TestPathsForQml::tail_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("tail");
    // Keeps the last n parts behind an ellipsis. CD1, Album and Artist are kept and Music is cut.
    // When the path has no more than n parts it is returned whole with a leading slash, even
    // before a drive letter.
    QTest::addRow("cut") << "C:/Music/Artist/Album/CD1" << 3 << QStringLiteral("\u2026/Artist/Album/CD1");
    QTest::addRow("whole with a drive") << "C:/Music/Album" << 3 << "/C:/Music/Album";
    QTest::addRow("shorter than n") << "/home/ann" << 5 << "/home/ann";
    QTest::addRow("none asked") << "C:/Music" << 0 << QStringLiteral("\u2026/");
    // An unknown key leaves no parts at all, so only the slash is left.
    QTest::addRow("key of no anchor") << "@9/x" << 2 << "/";
}

void TestPathsForQml::tail()
{
    QFETCH(QString, path);
    QFETCH(int, n);
    QFETCH(QString, tail);
    QCOMPARE(PathsForQml::instance()->tail(path, n), tail);
}

void TestPathsForQml::parentOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    // A trailing slash is ignored before the last part is cut off.
    QTest::addRow("trailing slash") << "C:/Music/Album/" << "C:/Music";
    QTest::addRow("drive keeps no slash") << "C:/Music" << "C:";
    QTest::addRow("drive root") << "C:/" << "";
    QTest::addRow("top folder") << "/home" << "/";
    // The parent of the root is the root itself, while a bare name and a drive root have no parent
    // and give empty text.
    QTest::addRow("root") << "/" << "/";
    QTest::addRow("bare name") << "Album" << "";
    // A key is expanded through its anchor first, so the parent comes back as a full path and not
    // as a key.
    QTest::addRow("key gives a path") << "@3/Music/Album" << "/media/ann/Disk/Music";
}

void TestPathsForQml::parentOf()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QCOMPARE(PathsForQml::instance()->parentOf(path), parent);
}

void TestPathsForQml::fromUrl()
{
    PathsForQml *paths = PathsForQml::instance();
    QCOMPARE(paths->fromUrl(QUrl(QStringLiteral("file:///home/ann/Music"))), QStringLiteral("/home/ann/Music"));
    // Only local-file URLs give a path; any other scheme gives empty text.
    QCOMPARE(paths->fromUrl(QUrl(QStringLiteral("https://example.org/Music"))), QString());
}

void TestPathsForQml::keys()
{
    PathsForQml *paths = PathsForQml::instance();
    // A key is returned unchanged. A path under an anchor's folder is turned into that anchor's
    // key, and any other path is returned as it is.
    QCOMPARE(paths->key(QStringLiteral("@3/Music")), QStringLiteral("@3/Music"));
    QCOMPARE(paths->key(QStringLiteral("/media/ann/Disk/Music")), QStringLiteral("@3/Music"));
    QCOMPARE(paths->key(QStringLiteral("/elsewhere/Music")), QStringLiteral("/elsewhere/Music"));
    QCOMPARE(paths->key(QString()), QString());
    QCOMPARE(paths->full(QStringLiteral("@3/Music")), QStringLiteral("/media/ann/Disk/Music"));
    // A backslash is kept as part of the name, not turned into a separator.
    QCOMPARE(paths->full(QStringLiteral("/a\\b")), QStringLiteral("/a\\b"));
    // An unknown anchor gives empty text rather than the key.
    QCOMPARE(paths->full(QStringLiteral("@9/Music")), QString());
}

QTEST_GUILESS_MAIN(TestPathsForQml)
#include "tst_pathsforqml.moc"
