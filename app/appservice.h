#pragma once

#include <QObject>
#include <QStringList>

// The window's handle on the life of the program: quitting, minimising, and whether the program
// keeps serving devices when its window closes. Made once by start-up and shown to the window as
// "appService". Every member runs on the GUI thread.
class AppService final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool startHidden READ startHidden CONSTANT)
    Q_PROPERTY(bool serving READ serving NOTIFY servingChanged)
    Q_PROPERTY(bool closeHides READ closeHides CONSTANT)

public:
    // startHidden: the accepted arguments hold "--hidden"; the window is then created invisible.
    explicit AppService(bool startHidden, QObject *parent = nullptr);
    ~AppService() override;

    bool startHidden() const { return m_startHidden; }
    // False until the remote server is attached and decides otherwise.
    bool serving() const { return m_serving; }
    // Closing while serving minimises: a hidden window on a Linux desktop without a tray entry
    // could only come back through a second launch.
    bool closeHides() const { return false; }

    // The arguments a restart passes to the new process: start-up's accepted ones less the program.
    void setRelaunchArguments(const QStringList &arguments);
    QStringList relaunchArguments() const { return m_arguments; }

    // Logs, emits quitting (the library stops its background work) and ends the event loop with 0.
    Q_INVOKABLE void quit();
    // Adds the minimised state to a window's states, so a maximised window stays maximised
    // underneath. Anything that is not a window is ignored.
    Q_INVOKABLE void minimize(QObject *window);

signals:
    void servingChanged();
    void quitting();

private:
    QStringList m_arguments;
    bool m_startHidden = false;
    bool m_serving = false;
};
