#pragma once

// Keeps every log line of the test process (any thread) for the tests to read, and hands each on
// to the handler installed before (QTest's).

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

namespace quenlet::testing {

class LogCapture
{
public:
    static void install()
    {
        state().previous = qInstallMessageHandler(&LogCapture::handle);
    }
    static QStringList lines()
    {
        QMutexLocker lock(&state().mutex);
        return state().lines;
    }
    static QString text() { return lines().join(QLatin1Char('\n')); }
    static int count(const QString &part)
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    static void clear()
    {
        QMutexLocker lock(&state().mutex);
        state().lines.clear();
    }

private:
    struct State
    {
        QMutex mutex;
        QStringList lines;
        QtMessageHandler previous = nullptr;
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        {
            QMutexLocker lock(&state().mutex);
            state().lines.append(text);
        }
        if (state().previous)
            state().previous(type, context, text);
    }
};

} // namespace quenlet::testing
