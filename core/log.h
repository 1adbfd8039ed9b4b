#pragma once

#include <QtGlobal>
#include <QString>

// The process-wide message handler: cleans control characters out of the text, writes the line to
// "quenlet.log" (or the early buffer), hands it to the problem-report ring and then to the handler
// that was installed before. Any thread.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// Installs messageHandler, keeping the previous handler. Called first thing in the process.
void installMessageHandler();

// Formats one log line and writes it to the file, or keeps it in the early buffer (2000 lines).
void writeLogLine(QtMsgType type, const QString &text);

// Starts the file log in "<data folder>/logs": rotates the last two runs' logs and writes the early
// buffer. Called once by start-up, after the library lock.
void startFileLog();

// Rotates the logs in folder and opens a fresh "quenlet.log". Called with the log mutex held.
void openLogFile(const QString &folder);

// The "logs" folder when the log file is open, else "".
QString logFolder();

// The level word of a message type ("debug", "warning", "critical", "fatal", "info").
QString logLevelWord(QtMsgType type);

// Tests only: forget the file log so that startFileLog can run again, and set the byte count.
void resetFileLogForTests();
void setLogBytesWrittenForTests(qint64 bytes);
