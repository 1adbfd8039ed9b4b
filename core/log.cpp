/*
 * Formats each message as a timestamped line. Until startFileLog runs, lines are buffered in
 * memory; after that, each one is written and flushed under the mutex. The last two runs' logs are
 * rotated aside. If that fails, this run appends to the old file and remembers where it began. At
 * the size cap the file is cut back to that point, or otherwise reopened empty. A thread_local
 * flag keeps messages raised while logging from re-entering the locked path.
 */
#include "core/log.h"

#include "core/reportlog.h"
#include "core/settings.h"
#include "core/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// Lines beyond this count before the file opens are dropped.
constexpr qsizetype kEarlyLines = 2000;
// 20 × 1024 × 1024 bytes of this run's lines.
constexpr qint64 kSizeCap = 20971520;
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kCapNotice[] = "(this session passed 20 MB of log; started again from here)\n";
constexpr char kAppendNotice[] = "(the previous log could not be kept apart: this run is appended to it)\n";

// Guarded by mutex: everything but previous.
struct LogState
{
    std::mutex mutex;
    bool started = false;
    std::vector<QByteArray> early;
    std::FILE *file = nullptr;
    qint64 bytesWritten = 0;
    long runStart = 0; // offset where this run began in a log it appends to; 0 for a file of its own
    QByteArray path;
    QString folder;
    QtMessageHandler previous = nullptr; // set once before any thread of ours starts
};

LogState &state()
{
    static LogState s;
    return s;
}

// writeLogLine locks a non-recursive mutex. A message raised on the same thread while that lock or
// the flag is held would lock it again, so such messages skip the file.
thread_local bool writing = false;

struct WritingFlag
{
    WritingFlag() { writing = true; }
    ~WritingFlag() { writing = false; }
};

QString cleaned(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto keep = [](char16_t u) {
        return u == 0x09 || u == 0x0A || (u >= 0x20 && u <= 0x7E) || u >= 0xA0;
    };
    while (i < n && keep(text.at(i).unicode()))
        ++i;
    if (i == n)
        return text;
    QString out = text;
    for (; i < n; ++i) {
        if (!keep(out.at(i).unicode()))
            out[i] = QChar(0xFFFD);
    }
    return out;
}

void writeRaw(std::FILE *f, const char *bytes, size_t size)
{
    std::fwrite(bytes, 1, size, f);
}

} // namespace

QString logLevelWord(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("critical");
    case QtFatalMsg: return QStringLiteral("fatal");
    case QtInfoMsg: return QStringLiteral("info");
    case QtDebugMsg:
    default: return QStringLiteral("debug");
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString clean = cleaned(text);
    writeLogLine(type, clean);
    appendReportLog(logLevelWord(type) + QLatin1Char(' ') + clean);
    if (QtMessageHandler previous = state().previous) {
        // The earlier handler receives the cleaned text too. With none installed, the line goes to
        // stderr.
        previous(type, context, clean);
    } else {
        std::fprintf(stderr, "%s\n", clean.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

void installMessageHandler()
{
    // previous is read without the lock, so this must run before any other thread logs.
    state().previous = qInstallMessageHandler(messageHandler);
}

void writeLogLine(QtMsgType type, const QString &text)
{
    if (writing)
        return;
    WritingFlag flag;
    // The line is built before locking, so the mutex covers only the write.
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    line += ' ';
    line += logLevelWord(type).toUtf8();
    line += ' ';
    line += text.toUtf8();
    line += '\n';

    LogState &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        if (qsizetype(s.early.size()) < kEarlyLines)
            s.early.push_back(std::move(line));
        return;
    }
    // Started, but the file failed to open: lines are discarded.
    if (!s.file)
        return;
    // Example: runStart 5000 with the cap about to be passed truncates the file to 5000 bytes. The
    // earlier run survives, and this run restarts with the notice. If ftruncate fails, the next
    // check reopens the file with "wb", which empties it completely.
    if (s.bytesWritten + line.size() > kSizeCap && s.runStart > 0) {
        // Appended to the last run's log: cut back to where this run began, keeping that log.
        std::fflush(s.file);
        if (::ftruncate(::fileno(s.file), s.runStart) == 0) {
            std::fseek(s.file, 0, SEEK_END);
            s.bytesWritten = 0;
            writeRaw(s.file, kCapNotice, sizeof kCapNotice - 1);
        }
    }
    if (s.bytesWritten + line.size() > kSizeCap) {
        std::fclose(s.file);
        // "wb" empties the file. The kBom bytes and the notice go in before the next line.
        s.file = openFileUtf8(s.path.constData(), "wb");
        s.bytesWritten = 0;
        if (!s.file)
            return;
        writeRaw(s.file, kBom, 3);
        writeRaw(s.file, kCapNotice, sizeof kCapNotice - 1);
    }
    writeRaw(s.file, line.constData(), size_t(line.size()));
    // Flushing each line keeps the file current up to an abrupt exit.
    std::fflush(s.file);
    s.bytesWritten += line.size();
}

void openLogFile(const QString &folder)
{
    LogState &s = state();
    const QString current = folder + QStringLiteral("/quenlet.log");
    const QString previous = folder + QStringLiteral("/quenlet.previous.log");
    const QString previous2 = folder + QStringLiteral("/quenlet.previous-2.log");
    bool rotated = true;
    if (QFile::exists(current)) {
        if (QFile::exists(previous)) {
            // Order matters: previous-2 is removed, then previous moves to previous-2, then
            // current moves to previous. A failed rename leaves rotated false.
            QFile::remove(previous2);
            rotated = QFile::rename(previous, previous2) && QFile::rename(current, previous);
        } else {
            rotated = QFile::rename(current, previous);
        }
    }
    s.path = current.toUtf8();
    s.bytesWritten = 0;
    s.runStart = 0;
    if (rotated) {
        s.file = openFileUtf8(s.path.constData(), "wb");
        if (s.file)
            writeRaw(s.file, kBom, 3);
        return;
    }
    // The last run's log could not move aside: append to it rather than empty it.
    s.file = openFileUtf8(s.path.constData(), "ab");
    if (!s.file)
        return;
    // The kBom bytes go in only when ftell reports position 0.
    if (std::ftell(s.file) == 0)
        writeRaw(s.file, kBom, 3);
    std::fflush(s.file);
    // runStart is taken after the flush and before the append notice, so a later cut removes the
    // notice along with this run's lines.
    s.runStart = std::ftell(s.file);
    writeRaw(s.file, kAppendNotice, sizeof kAppendNotice - 1);
}

void startFileLog()
{
    const QString data = dataFolder();
    // Without a data folder nothing starts, and lines keep buffering up to the early limit.
    if (data.isEmpty())
        return;
    const QString logs = data + QStringLiteral("/logs");
    // Messages raised by mkpath or by rotation while the mutex is held would otherwise deadlock in
    // writeLogLine.
    WritingFlag flag;
    QDir().mkpath(logs);
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    openLogFile(logs);
    s.started = true;
    for (const QByteArray &line : s.early) {
        if (s.file) {
            writeRaw(s.file, line.constData(), size_t(line.size()));
            s.bytesWritten += line.size();
        }
    }
    // Swapping with an empty vector releases the buffer's memory, which clear would keep.
    std::vector<QByteArray>().swap(s.early);
    if (s.file) {
        std::fflush(s.file);
        // folder is set only when a file is open, so logFolder returns "" after a failed open.
        s.folder = logs;
    }
}

QString logFolder()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.folder;
}

void resetFileLogForTests()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    if (s.file)
        std::fclose(s.file);
    s.file = nullptr;
    s.started = false;
    s.early.clear();
    s.bytesWritten = 0;
    s.path.clear();
    s.folder.clear();
}

void setLogBytesWrittenForTests(qint64 bytes)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.bytesWritten = bytes;
}
