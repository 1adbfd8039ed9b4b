// Listening history and the mixtape answer over a real library: recency by artist key and by
// genre text, the stored form and its loading, the 5 s save timer and the save at destruction,
// and the mixtape row of overrides with its rollback on failure.

#include "tests/library/storefixture.h"

#include "core/settings.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using fixture::run;
using fixture::value;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QJsonObject storedHistory(const QString &key)
{
    // Text that is not JSON, or JSON that is not an object, comes back as an empty object.
    return QJsonDocument::fromJson(quenlet::Settings().value(key).toString().toUtf8()).object();
}

void storeHistory(const QString &key, const QJsonObject &o)
{
    // History is stored as compact JSON text; twoPlaysLeadToOneSaveFiveSecondsLater checks that
    // form.
    quenlet::Settings().setValue(key, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void clearHistory()
{
    quenlet::Settings settings;
    // Called from init so no test starts with history stored by an earlier one.
    settings.remove(s("history"));
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;

    // The one record, Kind of Blue by Miles Davis, gets artist_search set to the lower-case form,
    // which a play given only its folder uses to find the artist.
    std::unique_ptr<Library> library()
    {
        store::prepareLibrary(m_home->music());
        store::addAlbum({s("@1/Jazz/Kind of Blue"), s("Kind of Blue"), s("Miles Davis"),
                         {store::track(s("So What"), m_home->music() + s("/Jazz/Kind of Blue/01.flac"))}});
        auto lib = store::openedLibrary();
        run(store::testDb(), s("UPDATE albums SET artist_search='miles davis' WHERE dir='@1/Jazz/Kind of Blue'"));
        return lib;
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
    }

    void init()
    {
        clearHistory();
    }

    void cleanup()
    {
        store::closeTestDb();
    }

    // ---- Recency ----

    void recencyBoundary_data()
    {
        QTest::addColumn<qint64>("agoMs"); // -1: never noted
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("expected");
        // 86,400,000 ms in a day; the 2000 ms below one day leaves room for the time the test
        // itself takes.
        const qint64 day = 86400000;
        QTest::addRow("inside one day") << day - 2000 << 1 << true;
        QTest::addRow("one millisecond past one day") << day + 1 << 1 << false;
        QTest::addRow("inside thirty days") << 30 * day - 2000 << 30 << true;
        QTest::addRow("past thirty days") << 30 * day + 1 << 30 << false;
        // 3650 days is 315,360,000,000 ms, beyond a 32-bit int, so the span must be worked out in
        // 64 bits.
        QTest::addRow("a long span in 64 bits") << 100 * day << 3650 << true;
        QTest::addRow("never noted") << qint64(-1) << 3650 << false;
    }

    void recencyBoundary()
    {
        QFETCH(qint64, agoMs);
        QFETCH(int, days);
        QFETCH(bool, expected);
        auto lib = library();
        if (agoMs >= 0) {
            // Stored as a JSON number, hence the double; the artist is stored under its displayed
            // form, not its key.
            const double at = double(QDateTime::currentMSecsSinceEpoch() - agoMs);
            storeHistory(s("history/artists"), QJsonObject{{s("Miles Davis"), at}});
            storeHistory(s("history/genres"), QJsonObject{{s("Jazz"), at}});
        }
        lib->loadHistory();
        QCOMPARE(lib->artistRecent(s("Miles Davis"), days), expected);
        QCOMPARE(lib->genreRecent(s("Jazz"), days), expected);
    }

    void notingAPlay()
    {
        auto lib = library();
        QSignalSpy recency(lib.get(), &Library::recencyChanged);
        lib->notePlayed(s("The Beatles"), s("Rock"));
        // Each play raises historyTick by one and emits recencyChanged once.
        QCOMPARE(lib->historyTick(), 1);
        QCOMPARE(recency.size(), 1);
        for (const QString &form : {s("The Beatles"), s("the beatles"), s("Beatles"), s("BEATLES")})
            QVERIFY2(lib->artistRecent(form, 1), qPrintable(form));
        QVERIFY(!lib->artistRecent(s("The Rolling Stones"), 1));
        QVERIFY(lib->genreRecent(s("Rock"), 1));
        // Genres match by their exact text: a different case or a trailing blank is another genre.
        QVERIFY(!lib->genreRecent(s("rock"), 1));
        QVERIFY(!lib->genreRecent(s("Rock "), 1));
    }

    void aPlayWithoutArtistCountsForTheRecordsArtist()
    {
        auto lib = library();
        lib->notePlayed(QString(), s("Jazz"), s("@1/Jazz/Kind of Blue"));
        QVERIFY(lib->artistRecent(s("Miles Davis"), 1));
        // A folder given as its real path finds the record by its key.
        lib->loadHistory();
        // loadHistory reloads from Settings, which init cleared and no 5 s save has filled yet, so
        // the play above is forgotten.
        QVERIFY(!lib->artistRecent(s("Miles Davis"), 1));
        lib->notePlayed(QString(), QString(), m_home->music() + s("/Jazz/Kind of Blue"));
        QVERIFY(lib->artistRecent(s("Miles Davis"), 1));
        // An unknown folder only loses that key.
        lib->notePlayed(s("Chet Baker"), QString(), s("@1/Nowhere"));
        QVERIFY(lib->artistRecent(s("Chet Baker"), 1));
        // Three plays give 3; the reload in between did not reset the tick.
        QCOMPARE(lib->historyTick(), 3);
    }

    // ---- Stored form ----

    void loadingTheStoredHistory()
    {
        auto lib = library();
        storeHistory(s("history/artists"), QJsonObject{{s("The Beatles"), 1000.0},
                                                         {s("beatles"), 5000.9},
                                                         {s("BEATLES"), 3000.0},
                                                         {s("!!!"), 42.0}});
        // All three spellings fold to the key "beatles", and the latest time wins, 5000.9 cut to
        // 5000; "!!!" is dropped.
        const QHash<QString, qint64> artists = Library::loadArtistHistory();
        QCOMPARE(artists.size(), 1);
        QCOMPARE(artists.value(s("beatles")), qint64(5000));

        // A JSON array is not the stored form, so nothing is loaded from it.
        quenlet::Settings().setValue(s("history/artists"), s("[1,2]"));
        QVERIFY(Library::loadArtistHistory().isEmpty());
        quenlet::Settings().setValue(s("history/artists"), s("not json"));
        QVERIFY(Library::loadArtistHistory().isEmpty());
    }

    void twoPlaysLeadToOneSaveFiveSecondsLater()
    {
        auto lib = library();
        lib->notePlayed(s("Miles Davis"), s("Jazz"));
        lib->notePlayed(s("John Coltrane"), s("Hard bop"));
        // Nothing is written at the time of the plays; both are saved together once the timer
        // fires.
        QVERIFY(!quenlet::Settings().contains(s("history/artists")));
        // 8 s leaves room past the 5 s timer.
        QTRY_VERIFY_WITH_TIMEOUT(quenlet::Settings().contains(s("history/artists")), 8000);
        const QJsonObject artists = storedHistory(s("history/artists"));
        // Artists are saved under their lower-case key, genres under the text given.
        QVERIFY(artists.contains(s("miles davis")));
        QVERIFY(artists.contains(s("john coltrane")));
        QVERIFY(storedHistory(s("history/genres")).contains(s("Hard bop")));
        // Compact text: no blanks or line breaks between members.
        QVERIFY(!quenlet::Settings().value(s("history/genres")).toString().contains(QLatin1Char('\n')));
    }

    void destructionSavesAPendingHistory()
    {
        auto lib = library();
        lib->notePlayed(s("Bill Evans"), s("Cool jazz"));
        // Destroying the library writes the pending history without waiting for the timer.
        lib.reset();
        QVERIFY(storedHistory(s("history/artists")).contains(s("bill evans")));
        QVERIFY(storedHistory(s("history/genres")).contains(s("Cool jazz")));

        // And the next library reads it back.
        auto again = library();
        QVERIFY(again->artistRecent(s("Bill Evans"), 1));
        QVERIFY(again->genreRecent(s("Cool jazz"), 1));
    }

    // ---- Mixtape answer ----

    void isMixtapeReadsTheStoredValue_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::addRow("1") << QVariant(1) << true;
        QTest::addRow("0") << QVariant(0) << false;
        // Only a stored 1 means a mixtape; 2 and NULL both answer false.
        QTest::addRow("2") << QVariant(2) << false;
        QTest::addRow("NULL") << QVariant() << false;
    }

    void isMixtapeReadsTheStoredValue()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        auto lib = library();
        QCOMPARE(run(store::testDb(), s("UPDATE albums SET mixtape=? WHERE dir='@1/Jazz/Kind of Blue'"), {stored}),
                 QString());
        QCOMPARE(lib->isMixtape(s("@1/Jazz/Kind of Blue")), expected);
        // An unknown folder is never a mixtape.
        QVERIFY(!lib->isMixtape(s("@1/Nowhere")));
    }

    void setMixtapeKeepsOneRowWithTheLaterAnswer()
    {
        auto lib = library();
        const QString dir = s("@1/Jazz/Kind of Blue");
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        QVERIFY(lib->setMixtape(dir, true));
        // Setting the answer also sets the record's mtime to 0.
        QCOMPARE(value(store::testDb(), s("SELECT mtime FROM albums WHERE dir=?"), {dir}).toInt(), 0);
        QCOMPARE(value(store::testDb(), s("SELECT mixtape FROM overrides WHERE dir=? AND track_index=-1"), {dir}).toInt(), 1);
        QVERIFY(lib->setMixtape(dir, false));
        // The second answer updates the same row with track_index -1 rather than adding one.
        QCOMPARE(value(store::testDb(), s("SELECT count(*) FROM overrides WHERE dir=?"), {dir}).toInt(), 1);
        QCOMPARE(value(store::testDb(), s("SELECT mixtape FROM overrides WHERE dir=? AND track_index=-1"), {dir}).toInt(), 0);
        const qint64 at = value(store::testDb(), s("SELECT updated_at FROM overrides WHERE dir=?"), {dir}).toLongLong();
        // updated_at is in seconds since the epoch, within a minute of now.
        QVERIFY(qAbs(at - QDateTime::currentSecsSinceEpoch()) < 60);
        QCOMPARE(failed.size(), 0);
    }

    void setMixtapeFailureRollsBack_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("label");
        // The first row refuses the insert of the answer into overrides; the second refuses the
        // change to albums, so either step can fail.
        QTest::addRow("answer refused") << s("BEFORE INSERT ON overrides") << true << s("«This is a mixtape»");
        QTest::addRow("touch refused") << s("BEFORE UPDATE ON albums") << false << s("«This is a record»");
    }

    void setMixtapeFailureRollsBack()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, answer);
        QFETCH(QString, label);
        auto lib = library();
        const QString dir = s("@1/Jazz/Kind of Blue");
        // RAISE(ABORT) makes the statement the trigger guards fail with the message "refused".
        QCOMPARE(run(store::testDb(), s("CREATE TRIGGER refuse_test %1 BEGIN SELECT RAISE(ABORT,'refused'); END").arg(trigger)),
                 QString());
        QSignalSpy failed(lib.get(), &Library::saveFailed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^\\[db\\] setMixtape: .* failed")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("NOT SAVED")));
        QVERIFY(!lib->setMixtape(dir, answer));
        // The failure is reported once through saveFailed, with a label naming the answer that was
        // not saved.
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains(label));
        QCOMPARE(value(store::testDb(), s("SELECT count(*) FROM overrides WHERE dir=?"), {dir}).toInt(), 0);
        // Neither write is kept: no overrides row exists and the mtime is still 1, so the albums
        // change was rolled back as well.
        QCOMPARE(value(store::testDb(), s("SELECT mtime FROM albums WHERE dir=?"), {dir}).toInt(), 1);
    }
};

// Runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
