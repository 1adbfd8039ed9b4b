#pragma once

#include <QMutex>
#include <QStringList>

// Keeps every log message the test raises (on any thread) and passes it on to Qt's handler.
namespace testlog {

inline QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

inline QStringList &store()
{
    static QStringList lines;
    return lines;
}

inline QtMessageHandler &previous()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void keep(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker locker(&lock());
        store().append(text);
    }
    if (previous())
        previous()(type, context, text);
}

inline void install()
{
    previous() = qInstallMessageHandler(keep);
}

inline QStringList lines()
{
    QMutexLocker locker(&lock());
    return store();
}

} // namespace testlog
