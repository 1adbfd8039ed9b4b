/*
 * Writes a short text record of a fatal signal to a file, using only storage prepared before any
 * crash. installCrashHandler rotates the earlier crash file, fills the record's header and paths,
 * runs backtrace once, installs onFatalSignal for each signal in kSignals and reserves an
 * alternate stack for the calling thread. On a fatal signal, the first thread to claim the record
 * builds the text from the header, the signal and the frames. appendFrame resolves each frame
 * against a copy of /proc/self/maps into file plus offset. The text goes to a temporary file that
 * is renamed into place, and the signal is then raised again with its default action.
 * readPreviousCrash reads the rotated file on a later start.
 */
#include "core/desktop/crashcapture.h"

#include "core/desktop/crashstack.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstring>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <ucontext.h>
#include <unistd.h>

namespace quenlet::desktop {

namespace {

// Everything a handler touches lives here, prepared at install: the handlers allocate nothing,
// take no lock and call only async-signal-safe system calls (backtrace was called once at install,
// so its unwinder is already loaded).
struct CrashRecord
{
    // The text being built; append drops whatever no longer fits in 8192 bytes, so a long trace is
    // cut short instead of overflowing.
    char text[8192];
    // Bytes used in text, reset to 0 each time a handler claims the record.
    std::size_t length;
    // 0 until a handler claims the record by exchanging it to 1; a second faulting thread then
    // finds 1 and waits.
    std::atomic<int> handling;
    // Filled at install with at most 511 bytes over zeros, so it stays zero-ended for append's
    // strlen.
    char header[512];
    // Zero-ended; it is four bytes shorter than tempPath, so it fits whenever the size check at
    // install lets tempPath through.
    char finalPath[1024];
    char tempPath[1024];
    // Room for 80 return addresses; at most kMaxFrames of them are printed, counting from the
    // interrupted instruction, so up to 16 of the handler's own frames can come first.
    void *frames[80];
    // A copy of /proc/self/maps taken at crash time; a longer map is truncated, and frames in
    // mappings past the cut print as "?".
    char maps[262144];
};

// Static storage, so the handler allocates nothing and the record starts zeroed.
CrashRecord record;

constexpr int kMaxFrames = 64;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Copies up to n bytes and silently drops the rest once text is full; it never writes a
// terminating zero.
void append(const char *s, std::size_t n)
{
    for (std::size_t i = 0; i < n && record.length < sizeof record.text; ++i)
        record.text[record.length++] = s[i];
}

void append(const char *s)
{
    append(s, std::strlen(s));
}

// Digits come out least significant first and are appended in reverse, e.g. 0x1a3 gives
// '3','a','1' and then "0x1a3"; the do-while makes 0 print as "0x0".
void appendHex(std::uintptr_t value)
{
    char digits[2 + 16];
    int n = 0;
    do {
        const int d = int(value & 0xF);
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value >>= 4;
    } while (value != 0);
    append("0x");
    while (n > 0)
        append(&digits[--n], 1);
}

// Reads lower-case hex digits and leaves p on the first other character; returns 0 when there are
// none.
std::uintptr_t parseHex(const char *&p, const char *end)
{
    std::uintptr_t v = 0;
    while (p < end) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        v = (v << 4) | std::uintptr_t(d);
        ++p;
    }
    return v;
}

// One mapping of /proc/self/maps: [start, end), its file offset, and its path (not zero-ended).
struct Mapping
{
    std::uintptr_t start = 0, end = 0, offset = 0;
    const char *path = nullptr;
    std::size_t pathLength = 0;
};

// Parses one "start-end perms offset dev inode path" line, splitting fields on spaces; it returns
// false only at the end of the buffer, so a malformed line still yields a Mapping holding whatever
// parsed.
bool nextMapping(const char *&p, const char *end, Mapping &m)
{
    while (p < end) {
        const char *lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        const char *q = p;
        m.start = parseHex(q, lineEnd);
        if (q < lineEnd && *q == '-')
            ++q;
        m.end = parseHex(q, lineEnd);
        // Skip the permissions, then read the offset.
        while (q < lineEnd && *q != ' ')
            ++q;
        while (q < lineEnd && *q == ' ')
            ++q;
        while (q < lineEnd && *q != ' ')
            ++q;
        while (q < lineEnd && *q == ' ')
            ++q;
        m.offset = parseHex(q, lineEnd);
        // Device and inode, then the path (may be absent).
        for (int field = 0; field < 2; ++field) {
            while (q < lineEnd && *q == ' ')
                ++q;
            while (q < lineEnd && *q != ' ')
                ++q;
        }
        while (q < lineEnd && *q == ' ')
            ++q;
        m.path = q;
        m.pathLength = std::size_t(lineEnd - q);
        // Moves past the newline so the next call starts on the next line; a last line without a
        // newline ends the buffer.
        p = lineEnd < end ? lineEnd + 1 : end;
        return true;
    }
    return false;
}

// Reads /proc/self/maps into the record with plain system calls; its length, 0 when unreadable.
std::size_t readMaps()
{
    // Only open, read and close are used here, so this can run inside the handler.
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t used = 0;
    // A read may return part of the file, so it loops until end of file, an error, or a full
    // buffer.
    while (used < sizeof record.maps) {
        const ssize_t n = ::read(fd, record.maps + used, sizeof record.maps - used);
        if (n <= 0)
            break;
        used += std::size_t(n);
    }
    ::close(fd);
    return used;
}

// "  <file>+0x<offset>\n" for one frame: the file that maps the address, and the offset from that
// file's load base (the start of its mapping at file offset 0); "?" and the whole address outside
// every file.
void appendFrame(std::uintptr_t address, std::size_t mapsLength)
{
    const char *end = record.maps + mapsLength;
    const char *p = record.maps;
    Mapping m;
    const char *path = nullptr;
    std::size_t pathLength = 0;
    // First pass: the first mapping that contains the address and has an absolute path; anonymous
    // entries have no path and are skipped.
    while (nextMapping(p, end, m)) {
        if (address >= m.start && address < m.end && m.pathLength > 0 && m.path[0] == '/') {
            path = m.path;
            pathLength = m.pathLength;
            break;
        }
    }
    append("  ");
    if (!path) {
        append("?+");
        appendHex(address);
        append("\n");
        return;
    }
    // Second pass: the base is the lowest start among mappings of that same path at file offset 0.
    // For example, with a file mapped at 0x7f0000 from offset 0, an address of 0x7f1234 prints as
    // its name and "+0x1234".
    std::uintptr_t base = 0;
    bool found = false;
    p = record.maps;
    while (nextMapping(p, end, m)) {
        if (m.offset == 0 && m.pathLength == pathLength && std::memcmp(m.path, path, pathLength) == 0
            && (!found || m.start < base)) {
            base = m.start;
            found = true;
        }
    }
    // Only the file name after the last slash is printed.
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < pathLength; ++i)
        if (path[i] == '/')
            nameStart = i + 1;
    append(path + nameStart, pathLength - nameStart);
    append("+");
    // With no offset-0 mapping of the file, the whole address is printed.
    appendHex(found ? address - base : address);
    append("\n");
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeCrashFile()
{
    const int fd = ::open(record.tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::size_t written = 0;
    while (written < record.length) {
        const ssize_t n = ::write(fd, record.text + written, record.length - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    ::close(fd);
    if (written == record.length)
        ::rename(record.tempPath, record.finalPath);
}

void onFatalSignal(int sig, siginfo_t *info, void *contextPointer)
{
    int expected = 0;
    // Only the first thread to take the record writes it; the record is never released, so a later
    // fault goes to the waiting branch.
    if (record.handling.compare_exchange_strong(expected, 1)) {
        record.length = 0;
        append(record.header);
        append("closed by itself: ");
        if (sig == SIGABRT) {
            append("abort");
        } else {
            append("signal ");
            append(signalName(sig));
            // The address only means something for a fault the kernel raised, not for a kill.
            if ((sig == SIGSEGV || sig == SIGBUS) && info && info->si_code > 0) {
                bool writing = false;
#if defined(__x86_64__)
                // Bit 1 of the page-fault error code marks a write.
                if (contextPointer) {
                    const auto *uc = static_cast<const ucontext_t *>(contextPointer);
                    // REG_ERR holds the fault's error code on x86-64; on other targets every fault
                    // reads as " reading ".
                    writing = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
                }
#endif
                append(writing ? " writing " : " reading ");
                appendHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
            }
        }
        append("\nthe thread that stopped:\n");

        const int count = backtrace(record.frames, int(std::size(record.frames)));
        // Start at the interrupted instruction, leaving out this handler's own frames.
        int first = 0;
#if defined(__x86_64__)
        if (contextPointer) {
            const auto *uc = static_cast<const ucontext_t *>(contextPointer);
            const auto pc = std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
            // The frame equal to the saved program counter starts the output; when none matches,
            // first stays 0 and the handler's frames are printed too.
            for (int i = 0; i < count; ++i) {
                if (reinterpret_cast<std::uintptr_t>(record.frames[i]) == pc) {
                    first = i;
                    break;
                }
            }
        }
#endif
        // Read at crash time, so libraries loaded after install are named.
        const std::size_t mapsLength = readMaps();
        // Example: count 70 and first 3 print frames 3 to 66, which is 64 frames.
        for (int i = first; i < count && i - first < kMaxFrames; ++i)
            appendFrame(reinterpret_cast<std::uintptr_t>(record.frames[i]), mapsLength);
        writeCrashFile();
    } else {
        // Another thread is writing the record: wait for it to end the process.
        for (;;)
            ::pause();
    }
    // The default action, with the signal blocked until this handler returns, ends the process.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
}

// Runs once for the first loaded object, then returns 1 to stop dl_iterate_phdr; id stays empty
// when that object has no GNU build-id note.
int noteBuildId(struct dl_phdr_info *info, size_t, void *data)
{
    // The first object is the executable itself.
    auto *out = static_cast<QByteArray *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const char *p = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
        const char *end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(p);
            const char *name = p + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes: n_namesz 4 puts desc at name+4, and
            // n_namesz 5 would put it at name+8.
            const char *desc = name + ((note->n_namesz + 3) & ~3u);
            // A note running past the end of its segment stops the scan of that segment.
            if (desc + note->n_descsz > end)
                break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                *out = QByteArray(desc, qsizetype(note->n_descsz)).toHex();
                return 1;
            }
            p = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;
}

} // namespace

QByteArray executableBuildId()
{
    QByteArray id;
    dl_iterate_phdr(noteBuildId, &id);
    return id;
}

void installCrashHandler(const QString &logsFolder, const QByteArray &header)
{
    if (logsFolder.isEmpty() || !QDir().mkpath(logsFolder))
        return;
    const QString finalPath = QDir(logsFolder).absoluteFilePath(QStringLiteral("crash.txt"));
    const QString previous = QDir(logsFolder).absoluteFilePath(QStringLiteral("crash.previous.txt"));
    // A crash.txt from the last run becomes crash.previous.txt; if the rename fails it is deleted,
    // so the old record does not linger as the current one. With no new record, a previous one
    // more than 7 calendar days old is removed.
    if (QFile::exists(finalPath)) {
        QFile::remove(previous);
        if (!QFile::rename(finalPath, previous))
            QFile::remove(finalPath);
    } else {
        const QFileInfo old(previous);
        if (old.exists() && old.lastModified().date().daysTo(QDate::currentDate()) > 7)
            QFile::remove(previous);
    }
    // A temporary file left by a write that did not finish.
    QFile::remove(finalPath + QStringLiteral(".tmp"));

    QByteArray line = header;
    const QByteArray id = executableBuildId();
    if (!id.isEmpty())
        line += QByteArrayLiteral(" \xC2\xB7 exe ") + id;
    // 510 bytes plus the newline fill at most 511 of header's 512, which leaves the terminating
    // zero.
    line = line.left(510) + '\n';

    const QByteArray nativeFinal = QFile::encodeName(finalPath);
    const QByteArray nativeTemp = nativeFinal + ".tmp";
    if (nativeTemp.size() + 1 > qsizetype(sizeof record.tempPath))
        return;

    std::memset(record.header, 0, sizeof record.header);
    std::memcpy(record.header, line.constData(), size_t(line.size()));
    std::memset(record.finalPath, 0, sizeof record.finalPath);
    std::memcpy(record.finalPath, nativeFinal.constData(), size_t(nativeFinal.size()));
    std::memset(record.tempPath, 0, sizeof record.tempPath);
    std::memcpy(record.tempPath, nativeTemp.constData(), size_t(nativeTemp.size()));
    record.length = 0;
    record.handling.store(0);

    // The first call of backtrace loads the unwinder; a handler must not be the one to do that.
    void *warm[2];
    backtrace(warm, 2);

    struct sigaction action = {};
    action.sa_sigaction = onFatalSignal;
    // SA_ONSTACK runs the handler on the stack from reserveCrashStack; without SA_NODEFER the
    // caught signal stays blocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals)
        sigaction(sig, &action, nullptr);
    // Reserves the alternate stack only for the calling thread.
    reserveCrashStack();
}

QString readPreviousCrash(const QString &logsFolder, int maxDays)
{
    const QString path = QDir(logsFolder).absoluteFilePath(QStringLiteral("crash.previous.txt"));
    const QFileInfo info(path);
    const QDateTime when = info.lastModified();
    // daysTo counts calendar-day boundaries: a file written yesterday at 23:59 is 1 day old.
    if (!info.exists() || !when.isValid() || when.date().daysTo(QDate::currentDate()) > maxDays)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.read(65536));
    // The marker line that onFatalSignal writes; at most the first 64 KiB are read.
    if (!text.contains(QLatin1String("the thread that stopped:")))
        return {};
    return QStringLiteral("When: ") + when.toString(Qt::ISODate) + QLatin1Char('\n') + text;
}

} // namespace quenlet::desktop
