/*
 * Times a scope with QElapsedTimer and hands the duration to report at destruction. Examples: 29
 * ms logs nothing, while 30 ms logs one line.
 */
#include "core/guistall.h"

#include <QDebug>
#include <QString>

GuiStallTimer::GuiStallTimer(const char *label)
    : m_label(label)
{
    m_timer.start();
}

GuiStallTimer::~GuiStallTimer()
{
    report(m_label, m_timer.elapsed());
}

void GuiStallTimer::report(const char *label, qint64 elapsedMs)
{
    if (elapsedMs < 30)
        return;
    qInfo().noquote() << QStringLiteral("[ui] %1 held the window for %2 ms").arg(QString::fromUtf8(label)).arg(elapsedMs);
}
