// Start-up's album-database step on the real Library and downloader: the catalog address with its
// default, the wanted schema and text rules, and the weekly look asked for only once set-up is done.

#include "albumdb/download/catalog.h"
#include "albumdb/download/mbdownload.h"
#include "albumdb/mbtext.h"
#include "albumdb/store/recordsfiles.h"
#include "app/albumdbstart.h"
#include "core/settings.h"
#include "library/library.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quenlet;

// Each row clears the settings and wires a new Library and downloader, so no state carries over
// between rows.
class TestAlbumDbWiring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void wiring_data();
    void wiring();

private:
    QTemporaryDir m_home;
};

void TestAlbumDbWiring::initTestCase()
{
    // Both homes are set before any Settings or data path is used, so the rows never touch the
    // real user folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
    QDir().mkpath(m_home.filePath(QStringLiteral("data/Quenlet")));
    mb::setDataDir(m_home.filePath(QStringLiteral("data/quenlet")));
}

void TestAlbumDbWiring::wiring_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QVariant>("firstDone");
    QTest::addColumn<bool>("weekly");
    // With no address and no first/done, the default address is used and no weekly timer is made.
    QTest::addRow("defaults") << QString() << QVariant() << false;
    QTest::addRow("first run not done") << QStringLiteral("http://127.0.0.1:9/records/latest.json") << QVariant(false)
                                        << false;
    QTest::addRow("first run done") << QStringLiteral("https://mirror.example.org/records/latest.json") << QVariant(true)
                                    << true;
}

void TestAlbumDbWiring::wiring()
{
    QFETCH(QString, manifest);
    QFETCH(QVariant, firstDone);
    QFETCH(bool, weekly);
    {
        quenlet::Settings s;
        // The settings are changed in their own scope, so this object is gone before wiring reads
        // them.
        s.clear();
        if (!manifest.isEmpty())
            s.setValue(QStringLiteral("mb/manifest"), manifest);
        if (firstDone.isValid())
            s.setValue(QStringLiteral("first/done"), firstDone);
    }
    Library library;
    MbDownload download;
    const QString used = wireAlbumDatabase(&library, &download);
    // An empty address in a row means the built-in default is expected.
    const QString expected = manifest.isEmpty() ? QStringLiteral("https://data.quenlet.invalid/records/latest.json")
                                                : manifest;
    QCOMPARE(used, expected);
    QCOMPARE(mb::defaultManifestUrl(), QStringLiteral("https://data.quenlet.invalid/records/latest.json"));
    QCOMPARE(download.manifestUrl(), expected);
    // The wanted schema is 11, and the text-folding rule must match the current mbtext revision.
    QCOMPARE(download.wantSchema(), 11);
    QCOMPARE(download.wantFold(), QString::fromLatin1(mbtext::revision()));
    // The weekly look exists as a child timer found by object name, and only once first/done is
    // true.
    auto *timer = download.findChild<QTimer *>(QStringLiteral("weeklyCatalogLook"));
    QCOMPARE(timer != nullptr, weekly);
    if (timer) {
        QVERIFY(timer->isActive());
        QVERIFY(timer->isSingleShot());
        // Expected to be pending as a single shot set to fire after 60 s.
        QCOMPARE(timer->interval(), 60000);
    }
}

QTEST_MAIN(TestAlbumDbWiring)
#include "tst_albumdbwiring.moc"
