/*
 * Checks the settings helpers inside a throwaway home. initTestCase points the config and data
 * environment variables at a QTemporaryDir and sets the application name before any test runs, so
 * every path dataFolder and Settings build lands under that directory. The tests then check the
 * version strings, the data folder's name, that two Settings objects see one store, and the icon's
 * sizes.
 */
#include "core/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void versionTexts();
    void dataFolderIsNamedAfterTheApp();
    void instancesShareOneStore();
    void iconHoldsEightSizes();

private:
    // Kept as a member so the directory outlives every test function; it is removed when the test
    // object goes.
    QTemporaryDir home;
};

void TestSettings::initTestCase()
{
    QVERIFY(home.isValid());
    // Set in initTestCase so the variables are in place before the first test reads a path.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    QCoreApplication::setApplicationName(QStringLiteral("Quenlet"));
}

void TestSettings::versionTexts()
{
    QCOMPARE(versionNumber(), QStringLiteral("0.9.6"));
    const QString text = versionText();
    QVERIFY(text.startsWith(QStringLiteral("0.9.6 (")));
    QVERIFY(text.endsWith(QLatin1Char(')')));
    // "0.9.6 ()" has 8 characters, so a longer text proves something stands between the
    // parentheses.
    QVERIFY(text.size() > QStringLiteral("0.9.6 ()").size());
}

void TestSettings::dataFolderIsNamedAfterTheApp()
{
    const QString folder = dataFolder();
    QCOMPARE(QFileInfo(folder).fileName(), QStringLiteral("Quenlet"));
    QVERIFY(!folder.endsWith(QLatin1Char('/')));
    QVERIFY(folder.startsWith(home.path()));
}

void TestSettings::instancesShareOneStore()
{
    quenlet::Settings first;
    quenlet::Settings second;
    first.setValue(QStringLiteral("ui/test"), 42);
    // The value written through one instance is read back through the other, so both use the same
    // store.
    QCOMPARE(second.value(QStringLiteral("ui/test")).toInt(), 42);
    QVERIFY(first.fileName().startsWith(home.path()));
    QVERIFY(first.fileName().endsWith(QStringLiteral("Quenlet/Quenlet.conf")));
}

void TestSettings::iconHoldsEightSizes()
{
    const QIcon icon = appIcon();
    const QList<QSize> sizes = icon.availableSizes();
    QCOMPARE(sizes.size(), 8);
    QCOMPARE(sizes.first(), QSize(16, 16));
    QCOMPARE(sizes.last(), QSize(512, 512));
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
