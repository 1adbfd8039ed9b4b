/*
 * Implements the window's two event filters and the output text. Each filter takes the window as
 * its QObject parent, so it is deleted with the window. A filter returns false for any event it
 * does not take.
 */
#include "app/windowfilters.h"

#include "audio/audioengine.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

SpacePauses::SpacePauses(QQuickWindow *w)
    : QObject(w)
    , window(w)
{
}

bool SpacePauses::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Space)
        return false;
    // The keypad modifier is masked out, so Space from a numeric keypad still counts. Any other
    // modifier lets the key pass.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A focused text input or text edit keeps Space for typing.
    if (QQuickItem *focus = window->activeFocusItem()) {
        if (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"))
            return false;
    }
    // The function is called by name, so the root window must declare spacePauses. AutoConnection
    // calls it directly on the GUI thread.
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
        QMetaObject::invokeMethod(window, "spacePauses", Qt::AutoConnection);
    return true;
}

LocalHands::LocalHands(QQuickWindow *window, AudioEngine *e)
    : QObject(window)
    , engine(e)
{
}

bool LocalHands::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
        engine->clearStartedRemotely();
        break;
    default:
        break;
    }
    // Always false, so the event still reaches the window and this filter only observes it.
    return false;
}

QString outputDescription(const AudioEngine *engine)
{
    const QString device = engine->currentDevice();
    const QString format = engine->formatInfo();
    return format.isEmpty() ? device : device + QStringLiteral(" \u00B7 ") + format;
}
