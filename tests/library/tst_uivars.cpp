// Interface variables: reads from the cache before the store, the word rules of uiBool and uiInt,
// one store write 500 ms after a burst, and the flush when the application quits.

#include "tests/library/storefixture.h"

#include "core/settings.h"

#include <QSignalSpy>
#include <QTimer>

namespace {

// Shorthand for QString::fromUtf8, used for every name and value in the rows below.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Reads the key straight from quenlet::Settings under the "ui/" prefix, going past the library's
// cache, so a test sees only what has reached the store.
QVariant stored(const QString &name)
{
    return quenlet::Settings().value(QStringLiteral("ui/") + name);
}

// Uses contains rather than value, so a missing key is told apart from one stored as an empty
// value.
bool storeHas(const QString &name)
{
    return quenlet::Settings().contains(QStringLiteral("ui/") + name);
}

} // namespace

// Every test shares the one Library made in initTestCase, so rows that write pick names that no
// other row reads, and rows that read stored values use names no row writes.
class TestUiVars : public QObject
{
    Q_OBJECT

    std::unique_ptr<store::Home> m_home;
    // Opened once in initTestCase and released in cleanupTestCase, before the test database
    // closes.
    std::unique_ptr<Library> m_lib;

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<store::Home>();
        QVERIFY(m_home->isValid());
        store::prepareLibrary(m_home->music());
        {
            // Written by an earlier run: read from the store until this run writes them.
            quenlet::Settings settings;
            // Blanks and upper case around FALSE: the first uiBool row expects false here, even
            // with a default of true.
            settings.setValue(s("ui/storedFalse"), s(" FALSE "));
            settings.setValue(s("ui/storedYes"), s("yes"));
            settings.setValue(s("ui/storedOne"), s("1"));
            settings.setValue(s("ui/storedWord"), s("many"));
            settings.setValue(s("ui/storedSeven"), s("7"));
        }
        // Opened only after the store holds the values above, so to the library they are values an
        // earlier run left behind.
        m_lib = store::openedLibrary();
    }

    void cleanupTestCase()
    {
        m_lib.reset();
        store::closeTestDb();
    }

    void uiBoolWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("written"); // invalid: not written in this run
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        // Between them the rows fix the rules: blanks and case around FALSE are ignored, 1 reads
        // as true, a stored yes is expected to give the default, and a written text yes with
        // default false gives false.
        QTest::addRow("stored FALSE with blanks") << s("storedFalse") << QVariant() << true << false;
        QTest::addRow("stored yes gives the default") << s("storedYes") << QVariant() << true << true;
        QTest::addRow("stored 1") << s("storedOne") << QVariant() << false << true;
        QTest::addRow("never written, default true") << s("neverBool") << QVariant() << true << true;
        QTest::addRow("never written, default false") << s("neverBool") << QVariant() << false << false;
        QTest::addRow("written true") << s("wBoolTrue") << QVariant(true) << false << true;
        QTest::addRow("written false") << s("wBoolFalse") << QVariant(false) << true << false;
        // A written number is judged by its value: 0 gives false even though the default is true.
        QTest::addRow("written 0 as a number") << s("wBoolZero") << QVariant(0) << true << false;
        QTest::addRow("written text TRUE") << s("wBoolText") << QVariant(s("TRUE")) << false << true;
        QTest::addRow("written text yes") << s("wBoolYes") << QVariant(s("yes")) << false << false;
    }

    void uiBoolWords()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, written);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        // Only rows with a valid written value call setUiVar. The others read what initTestCase
        // stored, or nothing at all.
        if (written.isValid())
            m_lib->setUiVar(name, written);
        QCOMPARE(m_lib->uiBool(name, def), expected);
    }

    void uiIntValues_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("written");
        QTest::addColumn<int>("expected");
        // Text that is not a number gives 0 rather than the default 5, whether it was stored or
        // written. Only a name with no value at all gives the default.
        QTest::addRow("stored text not a number") << s("storedWord") << QVariant() << 0;
        QTest::addRow("stored number text") << s("storedSeven") << QVariant() << 7;
        QTest::addRow("never stored") << s("neverInt") << QVariant() << 5;
        QTest::addRow("written int") << s("wInt") << QVariant(42) << 42;
        QTest::addRow("written text not a number") << s("wIntWord") << QVariant(s("abc")) << 0;
    }

    void uiIntValues()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, written);
        QFETCH(int, expected);
        if (written.isValid())
            m_lib->setUiVar(name, written);
        // The default is 5 for every row, which is where the never-stored row's 5 comes from.
        QCOMPARE(m_lib->uiInt(name, 5), expected);
    }

    void writtenValuesComeBackWithTheirType()
    {
        m_lib->setUiInt(s("npIndex"), 12);
        // Read back right after the write, so the Int type comes from the cached value, not from
        // text in the store.
        QCOMPARE(m_lib->uiVar(s("npIndex")).typeId(), QMetaType::Int);
        m_lib->setUiVar(s("winMax"), true);
        QCOMPARE(m_lib->uiVar(s("winMax")).typeId(), QMetaType::Bool);
        const QVariantList searches{s("blue"), s("train")};
        m_lib->setUiVar(s("recentSearches"), searches);
        QCOMPARE(m_lib->uiVar(s("recentSearches")).toList(), searches);
        // A name never written gives the fallback when one is passed, and an invalid QVariant when
        // none is.
        QCOMPARE(m_lib->uiVar(s("neverAny"), s("fallback")).toString(), s("fallback"));
        QVERIFY(!m_lib->uiVar(s("neverAny")).isValid());
    }

    void burstIsWrittenOnceAfterItEnds()
    {
        m_lib->setUiVar(s("winW"), 800);
        m_lib->setUiVar(s("winW"), 1024);
        // Nothing reaches the store during the burst.
        QVERIFY(!storeHas(s("winW")));
        // Polls for up to 3 s. Only the last value of the burst, 1024 and not 800, is expected to
        // reach the store.
        QTRY_COMPARE_WITH_TIMEOUT(stored(s("winW")).toInt(), 1024, 3000);
    }

    void aLaterWriteWinsOverAnEarlierFlush()
    {
        m_lib->setUiVar(s("screen"), s("wall"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(s("screen")).toString(), s("wall"), 3000);
        // This second write comes after the first has already reached the store, so it has to set
        // off a delayed write of its own.
        m_lib->setUiVar(s("screen"), s("record"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(s("screen")).toString(), s("record"), 3000);
        QCOMPARE(m_lib->uiVar(s("screen")).toString(), s("record"));
    }

    void quitFlushesPendingWrites()
    {
        m_lib->setUiVar(s("lastLibrary"), s("@1/Jazz"));
        m_lib->setUiVar(s("winH"), 600);
        // Checked before the quit signal: the write is still pending.
        QVERIFY(!storeHas(s("lastLibrary")));
        // The application's about-to-quit, as the event loop's end emits it.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        // Written before the signal's handlers return: no waiting here.
        QCOMPARE(stored(s("lastLibrary")).toString(), s("@1/Jazz"));
        // Both pending names are written, not only the most recent one.
        QCOMPARE(stored(s("winH")).toInt(), 600);
    }

    void shelfSwitches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("versions shelf") << s("versionsShelf");
        QTest::addRow("composers") << s("showComposers");
    }

    void shelfSwitches()
    {
        QFETCH(QString, name);
        // Picks which getter and setter the two lambdas use, so one test body covers both
        // switches.
        const bool versions = name == s("versionsShelf");
        const auto held = [this, versions] { return versions ? m_lib->versionsShelf() : m_lib->showComposers(); };
        const auto set = [this, versions](bool v) {
            if (versions)
                m_lib->setVersionsShelf(v);
            else
                m_lib->setShowComposers(v);
        };
        // On from construction, before the window hands over what it read.
        QVERIFY(held());
        set(false);
        QVERIFY(!held());
        // The setter also records a Bool ui variable under the same name as the row.
        QCOMPARE(m_lib->uiVar(name).typeId(), QMetaType::Bool);
        QCOMPARE(m_lib->uiBool(name, true), false);
        // toString gives the word false for the bool as read back from the store.
        QTRY_COMPARE_WITH_TIMEOUT(stored(name).toString(), s("false"), 3000);
        set(true);
        QVERIFY(held());
        // The default passed is false, so the true can only come from the value just set.
        QCOMPARE(m_lib->uiBool(name, false), true);
        QTRY_COMPARE_WITH_TIMEOUT(stored(name).toString(), s("true"), 3000);
    }

    void uiMarkLogs()
    {
        // Declared before the call. QTest fails the test if uiMark does not log exactly this info
        // line.
        QTest::ignoreMessage(QtInfoMsg, "[ui] mark: opened the record page");
        m_lib->uiMark(s("opened the record page"));
    }
};

// GUILESS_MAIN still provides the QCoreApplication whose event loop drives the delayed writes and
// whose aboutToQuit signal is invoked above.
QTEST_GUILESS_MAIN(TestUiVars)
#include "tst_uivars.moc"
