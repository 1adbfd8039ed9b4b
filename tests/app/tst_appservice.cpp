// AppService as the window and start-up use it: its constant answers, minimising that keeps a
// maximised window maximised underneath, and quitting through the event loop.
#include "app/appservice.h"
#include "library/library.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

// Each service is built inside its test function, so settings and signals do not carry over
// between cases.
class TestAppService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The XDG variables point data and config into the temporary folder before anything reads
        // them, so the run never touches the user's own files.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        QCoreApplication::setApplicationName(QStringLiteral("Quenlet"));
    }

    void answers_data()
    {
        QTest::addColumn<bool>("startHidden");
        QTest::addRow("shown") << false;
        QTest::addRow("hidden") << true;
    }

    void answers()
    {
        QFETCH(bool, startHidden);
        // The constructor argument is the only input; the other answers are checked as they are
        // right after construction.
        AppService service(startHidden);
        QCOMPARE(service.property("startHidden").toBool(), startHidden);
        QCOMPARE(service.property("serving").toBool(), false);
        QCOMPARE(service.property("closeHides").toBool(), false);
        QVERIFY(service.relaunchArguments().isEmpty());
        service.setRelaunchArguments({QStringLiteral("--hidden"), QStringLiteral("--no-remote")});
        QCOMPARE(service.relaunchArguments(), (QStringList{QStringLiteral("--hidden"), QStringLiteral("--no-remote")}));
        // An empty list clears the relaunch arguments again rather than being ignored.
        service.setRelaunchArguments({});
        QVERIFY(service.relaunchArguments().isEmpty());

        // The window binds to these: constant ones never change, serving tells when it does.
        const QMetaObject *meta = service.metaObject();
        // Constant properties have no notify signal, so bindings read them only once; serving must
        // name servingChanged, or bindings would not update.
        QVERIFY(meta->property(meta->indexOfProperty("startHidden")).isConstant());
        QVERIFY(meta->property(meta->indexOfProperty("closeHides")).isConstant());
        QCOMPARE(meta->property(meta->indexOfProperty("serving")).notifySignal().name(), QByteArray("servingChanged"));
    }

    void minimizeKeepsOtherStates_data()
    {
        QTest::addColumn<int>("before");
        // The states are stored as ints for the data table and turned back into WindowStates in
        // the test.
        QTest::addRow("maximised") << int(Qt::WindowMaximized);
        QTest::addRow("windowed") << int(Qt::WindowNoState);
        QTest::addRow("full screen") << int(Qt::WindowFullScreen);
    }

    void minimizeKeepsOtherStates()
    {
        QFETCH(int, before);
        QWindow window;
        window.resize(300, 200);
        window.show();
        window.setWindowStates(Qt::WindowStates(before));
        AppService service(false);
        // Calling by name checks that minimize is reachable through the meta-object with a
        // QObject* argument, as the window would call it.
        QVERIFY(QMetaObject::invokeMethod(&service, "minimize", Q_ARG(QObject *, &window)));
        // Minimised is added to the earlier state rather than replacing it, so a restored window
        // returns maximised or full screen.
        QCOMPARE(window.windowStates(), Qt::WindowStates(before) | Qt::WindowMinimized);
        // The platform reports visibility later, so QTRY polls until it reads Minimized.
        QTRY_COMPARE(window.visibility(), QWindow::Minimized);
    }

    void minimizeIgnoresWhatIsNotAWindow()
    {
        AppService service(false);
        QObject plain;
        QWindow bystander;
        bystander.show();
        // A plain object, a null pointer and the service itself are not windows; the untouched
        // bystander shows that no other window was minimised in their place.
        service.minimize(&plain);
        service.minimize(nullptr);
        service.minimize(&service);
        QCOMPARE(bystander.windowStates(), Qt::WindowStates(Qt::WindowNoState));
    }

    // quit: one log line, quitting (the library stops its background work), then the event loop
    // ends with 0.
    void quitEndsTheEventLoop()
    {
        Library library;
        AppService service(false);
        // The connection stands in for start-up wiring, so the librarian's stop message and
        // stopped flag follow from quitting.
        QObject::connect(&service, &AppService::quitting, &library, &Library::stopForNow);
        QSignalSpy quitting(&service, &AppService::quitting);
        // Both log lines must appear word for word, or the test fails on an unexpected message.
        QTest::ignoreMessage(QtInfoMsg, "[quit] ζητήθηκε έξοδος από το κουμπί");
        QTest::ignoreMessage(QtInfoMsg, "[librarian] stopped until the next launch");
        // The zero-delay timer runs quit only once exec() below has started the loop.
        QTimer::singleShot(0, &service, [&service] { QMetaObject::invokeMethod(&service, "quit"); });
        // A loop that does not end ends the test with another code instead of hanging it.
        QTimer guard;
        guard.setSingleShot(true);
        // Exit code 7 can only come from this guard after 10 s, so a stuck loop shows up as a
        // failing comparison.
        QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(10000);
        const int code = QGuiApplication::exec();
        QCOMPARE(code, 0);
        QCOMPARE(quitting.count(), 1);
        // The library stops only through the quitting connection, so this shows the signal reached
        // it before the loop ended.
        QVERIFY(library.librarianStopped());
    }
};

QTEST_MAIN(TestAppService)
#include "tst_appservice.moc"
