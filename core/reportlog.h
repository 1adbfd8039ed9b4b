#pragma once

#include <QString>
#include <QStringList>

// Appends one log line, time-stamped "yyyy-MM-dd HH:mm:ss.zzz ", to the process-wide ring of recent
// lines that problem reports carry. Any thread. The ring keeps at most 6000 lines and 2,097,152
// characters, dropping the oldest first.
void appendReportLog(const QString &line);

// A copy of the ring, oldest line first.
QStringList reportLogLines();
