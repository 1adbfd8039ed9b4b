// Another record of a Blu-ray chosen on the record page: once its old identity is dropped, the record
// worker identifies the disc again against the album database in use, and says so when that database
// cannot be used.

#include "identfixture.h"

#include "albumdb/identify/run.h"
#include "albumdb/store/currentdb.h"
#include "albumdb/store/recordsfiles.h"
#include "sources/bluray/bluray.h"
#include "tests/albumdb/albumdbfixture.h"
#include "tests/scan/recordfixtures.h"
#include "tests/scan/scanfixture.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

using namespace Qt::StringLiterals;

class TestIdentifyBluray : public QObject
{
    Q_OBJECT

    store::Home m_home;
    std::unique_ptr<Library> m_lib;
    QString m_db;

    QString statusOf(const QString &key)
    {
        QSqlQuery q(store::testDb());
        q.prepare(u"SELECT mb_status FROM enrich_album WHERE dir = ?"_s);
        q.addBindValue(key);
        return q.exec() && q.next() ? q.value(0).toString() : u"(no row)"_s;
    }
    // A disc with two records whose second is chosen now; its verdict row is there before.
    QString chooseSecondRecord(const QString &name)
    {
        const QString root = m_home.music() + u"/"_s + name;
        if (!recordtest::writeBluray(root, {{u"00800"_s, u"00001"_s, {bdtest::ClipAudio{0x80, 3, 4}}, 12, 200000},
                                            {u"00801"_s, u"00002"_s, {bdtest::ClipAudio{0x80, 6, 4}}, 5, 300000}}))
            return {};
        const QString key = u"@1/"_s + name;
        store::addAlbum({key, name, u"Nobody Here"_s, {store::track(u"Track 1"_s, root)}});
        QSqlQuery q(store::testDb());
        if (!q.exec(u"INSERT INTO enrich_album(dir, mb_status, mb_why) VALUES('%1', 'MB_OK', 'old')"_s.arg(key)))
            return {};
        return m_lib->chooseBlurayRecord(root, 1) ? key : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        quenlet::mb::setDataDir(m_home.path(u"albumdata"_s));
        QVERIFY(QDir().mkpath(quenlet::mb::recordsDir()));
        const quenlet::testing::Stamp stamp;
        m_db = quenlet::mb::recordsDir() + u"/"_s + quenlet::testing::recordsName(stamp);
        quenlet::testing::AlbumDbOptions options;
        options.releases = 100;
        QString error;
        QVERIFY2(quenlet::testing::writeAlbumDb(m_db, options, &error), qPrintable(error));
        QVERIFY(quenlet::mb::writeOkMark(m_db, quenlet::testing::markOf(stamp)));
        QVERIFY(quenlet::mb::setCurrentDatabase(m_db, &error));
        QCOMPARE(quenlet::mb::currentDatabasePath(), m_db);

        m_lib = scanfix::libraryWithScan(m_home.music());
        quenlet::mb::installIdentify(*m_lib);
    }
    void cleanupTestCase() { m_lib.reset(); }

    // The old verdict goes and the run gives the disc a new one.
    void identifiedAgain()
    {
        const QString key = chooseSecondRecord(u"Two Records"_s);
        QVERIFY(!key.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(key) == u"MB_NOMATCH"_s, 60000);
        // A scan the new record set off settles before the next case, and the run's summary line,
        // which reaches the log through the event loop, is in before the next case counts lines.
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->scanning(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_lib->organiseLog().filter(u"Recognised"_s).isEmpty(), 60000);
    }

    // A newer album database came into use and then went bad: one line says so, and the disc keeps
    // no verdict.
    void refusedDatabase()
    {
        quenlet::testing::Stamp stamp;
        stamp.version = u"8"_s;
        const QString db = quenlet::mb::recordsDir() + u"/"_s + quenlet::testing::recordsName(stamp);
        QVERIFY(quenlet::testing::makeDatabase(db, stamp));
        QVERIFY(quenlet::mb::writeOkMark(db, quenlet::testing::markOf(stamp)));
        QString error;
        QVERIFY(quenlet::mb::setCurrentDatabase(db, &error));
        quenlet::mb::setDataDir(m_home.path(u"albumdata"_s)); // looked for again
        QCOMPARE(quenlet::mb::currentDatabasePath(), db);
        {
            QFile f(db);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.write(QByteArray(4096, 'x')) == 4096);
        }
        const qsizetype from = m_lib->organiseLog().size();
        const QString key = chooseSecondRecord(u"Other Records"_s);
        QVERIFY(!key.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), u"(no row)"_s, 60000);
        // One line per call (a scan that settles meanwhile may ask too), and nothing was identified.
        const auto refusals = [&] {
            return m_lib->organiseLog().mid(from).filter(QRegularExpression(u"^The album database cannot be used: .+"_s));
        };
        QTRY_VERIFY_WITH_TIMEOUT(!refusals().isEmpty(), 60000);
        QVERIFY(m_lib->organiseLog().mid(from).filter(u"Recognised"_s).isEmpty());
    }
};

QTEST_MAIN(TestIdentifyBluray)
#include "tst_identifybluray.moc"
