#pragma once

// The window's two event filters. SpacePauses turns a press of Space outside text fields into one
// call of the root window's QML function "spacePauses" (auto-repeats and the release are consumed,
// Space with Shift, Control, Alt or Meta passes). LocalHands notes that the listener is at the
// computer again (a mouse button, key or touch) by clearing the engine's started-remotely flag.
// Both run on the GUI thread for every event of the window and decide from the event type first.

#include <QObject>

#include <QString>

class AudioEngine;
class QQuickWindow;

// The output as a problem report names it: the device, then " · " and the format when one is known.
QString outputDescription(const AudioEngine *engine);

class SpacePauses final : public QObject
{
    Q_OBJECT

public:
    explicit SpacePauses(QQuickWindow *window);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QQuickWindow *window;
};

class LocalHands final : public QObject
{
    Q_OBJECT

public:
    LocalHands(QQuickWindow *window, AudioEngine *engine);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AudioEngine *engine;
};
