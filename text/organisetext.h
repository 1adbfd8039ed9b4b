#pragma once

// Small texts of the organise log and the helpers other steps share. Pure functions; the patterns
// are compiled once per process, so any thread may call them.

#include <QChar>
#include <QElapsedTimer>
#include <QString>

#include <utility>

namespace quenlet {

// "999 ms", "59 s", "1 min", "1 min 1 s" (not translated).
QString elapsedText(qint64 ms);
// The text starts with a count such as "30 of 60 ": a progress line that replaces the previous one.
bool hasPositionPrefix(const QString &text);
// Whether an album title names the medium word; "CD" only as the title's last word.
bool titleMentionsMedium(const QString &title, const QString &word);
// The script of the first letter of the text; QChar::Script_Unknown when it has none.
QChar::Script firstLetterScript(const QString &text);

// Logs "[organise] step <label>: <ms> ms" at info level.
void logStepTime(const QString &label, qint64 ms);

// Runs one organising step and logs how long it took; hands back what the step returns.
template<typename Step>
decltype(auto) timedStep(const QString &label, Step &&step)
{
    QElapsedTimer clock;
    clock.start();
    struct Report
    {
        const QString &label;
        QElapsedTimer &clock;
        ~Report() { logStepTime(label, clock.elapsed()); }
    } report{label, clock};
    return std::forward<Step>(step)();
}

} // namespace quenlet
