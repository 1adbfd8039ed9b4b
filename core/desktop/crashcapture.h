#pragma once

// Crash capture: when the process dies of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or an abort,
// the first fatal signal writes one short record, "crash.txt" in the logs folder, naming what
// happened and the stopping thread's frames module by module. The next start rotates it to
// "crash.previous.txt", which a problem report may read.

#include <QByteArray>
#include <QString>

namespace quenlet::desktop {

// Rotates the crash files in logsFolder, prepares the record's header (header, then " · exe " and
// the executable's GNU build id) and installs the handlers on the alternate signal stack. GUI
// thread, once, at start-up. When anything cannot be prepared nothing is installed, silently.
void installCrashHandler(const QString &logsFolder, const QByteArray &header);

// The text of "crash.previous.txt" headed by "When: <ISO time>\n", or "" when the file is missing,
// more than maxDays day boundaries old, unreadable, or not a crash record. Any thread.
QString readPreviousCrash(const QString &logsFolder, int maxDays);

// The executable's GNU build id in lower-case hexadecimal, "" when it has none.
QByteArray executableBuildId();

} // namespace quenlet::desktop
