#pragma once

// A scoped timer for handlers that run on the GUI thread: when the handler held the window for
// 30 ms or more, one info line names it. Nothing is logged below that.

#include <QElapsedTimer>

class GuiStallTimer final
{
public:
    // The label must outlive the timer (a string literal).
    explicit GuiStallTimer(const char *label);
    ~GuiStallTimer();
    GuiStallTimer(const GuiStallTimer &) = delete;
    GuiStallTimer &operator=(const GuiStallTimer &) = delete;

    // The end's rule on its own: logs "[ui] <label> held the window for <ms> ms" from 30 ms on.
    static void report(const char *label, qint64 elapsedMs);

private:
    const char *m_label;
    QElapsedTimer m_timer;
};
