// The window's Space and local-input filters, on a real window under X.

#include "app/windowfilters.h"
#include "audio/audioengine.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// The window counts calls of spacePauses in presses and exposes the text field's text as typed.
// The plain item starts with focus, so keys do not go to the text field.
const QByteArray windowQml = R"(
import QtQuick
Window {
    width: 300; height: 200; visible: true
    property int presses: 0
    property alias typed: field.text
    function spacePauses() { presses += 1 }
    TextInput { id: field; objectName: "field"; width: 200; height: 40 }
    Item { id: plain; objectName: "plain"; y: 100; width: 100; height: 40; focus: true }
}
)";

} // namespace

class TestWindowFilters final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void space_data();
    void space();
    void autoRepeatAndRelease();
    void textFieldTakesSpace();
    void localInputClearsRemoteStart();
    void outputWithoutFormat();

private:
    int presses() const { return window->property("presses").toInt(); }
    void focus(const char *name);

    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    // Handed to the input filter, which clears its started-from-remote flag.
    std::unique_ptr<AudioEngine> player;
};

void TestWindowFilters::initTestCase()
{
    engine.loadData(windowQml);
    QVERIFY(!engine.rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QVERIFY(window);
    player = std::make_unique<AudioEngine>();
    // Both filters are created with the window as parent. Qt runs the filter installed last first,
    // so the input filter sees each event before the Space filter.
    window->installEventFilter(new SpacePauses(window));
    window->installEventFilter(new LocalHands(window, player.get()));
    // Keys and clicks only reach a window that is exposed and active, so every test depends on
    // these waits.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Gives the named item active focus and waits until it has it, since focus changes are not
// immediate.
void TestWindowFilters::focus(const char *name)
{
    auto *item = window->findChild<QQuickItem *>(QString::fromLatin1(name));
    QVERIFY(item);
    item->forceActiveFocus();
    QTRY_VERIFY(item->hasActiveFocus());
}

void TestWindowFilters::space_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("calls");
    QTest::addRow("plain space") << int(Qt::NoModifier) << 1;
    // The keypad modifier still counts as a plain Space, while Shift or Control makes the key pass
    // through.
    QTest::addRow("keypad space") << int(Qt::KeypadModifier) << 1;
    QTest::addRow("shift passes") << int(Qt::ShiftModifier) << 0;
    QTest::addRow("control passes") << int(Qt::ControlModifier) << 0;
}

void TestWindowFilters::space()
{
    QFETCH(int, modifiers);
    QFETCH(int, calls);
    focus("plain");
    const int before = presses();
    QTest::keyClick(window, Qt::Key_Space, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(presses() - before, calls);
}

void TestWindowFilters::autoRepeatAndRelease()
{
    focus("plain");
    const int before = presses();
    // A held key: one press, auto-repeats, one release: one call.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The return value is ignored; the count below is the only check.
    QVERIFY(QCoreApplication::sendEvent(window, &press) || true);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendEvent(window, &repeat);
    QCoreApplication::sendEvent(window, &release);
    // A press, three auto-repeats and a release give one call, so repeats and the release must not
    // call.
    QCOMPARE(presses() - before, 1);
}

void TestWindowFilters::textFieldTakesSpace()
{
    focus("field");
    const int before = presses();
    QTest::keyClick(window, Qt::Key_A, Qt::NoModifier);
    QTest::keyClick(window, Qt::Key_Space, Qt::NoModifier);
    QTest::keyClick(window, Qt::Key_B, Qt::NoModifier);
    QCOMPARE(window->property("typed").toString(), QStringLiteral("a b"));
    // With the text field focused, the space is typed as text and spacePauses is never called.
    QCOMPARE(presses(), before);
}

void TestWindowFilters::localInputClearsRemoteStart()
{
    std::atomic_bool &remote = player->startedFromRemote();
    remote.store(true);
    QTest::mouseMove(window, QPoint(50, 150));
    // The flag is a reference into the player, so the test sees each change at once. A click and a
    // key press clear it, but a mouse move does not.
    QVERIFY(remote.load()); // a move is not the listener's hand
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(50, 150));
    QVERIFY(!remote.load());
    remote.store(true);
    focus("plain");
    QTest::keyClick(window, Qt::Key_A);
    QVERIFY(!remote.load());
}

void TestWindowFilters::outputWithoutFormat()
{
    // Nothing plays: the description is the device name alone, with no separator.
    QVERIFY(player->formatInfo().isEmpty());
    // With no playback format, the description must equal the device name exactly.
    QCOMPARE(outputDescription(player.get()), player->currentDevice());
}

QTEST_MAIN(TestWindowFilters)
#include "tst_windowfilters.moc"
