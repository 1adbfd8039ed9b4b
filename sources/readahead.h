#pragma once

// Read-ahead input: a thread of its own reads a file ahead of its consumer into a large in-memory
// ring, so a disk that stalls for a moment does not starve playback. One Shared per opened file,
// owned jointly by its fill thread and its one Reader; the process-wide registry holds only weak
// references (anyRunningLow asks it).

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVInputFormat;

namespace quenlet::readahead {

// Asked, with the current read position, whether a reader should give up waiting for bytes.
using StopPredicate = std::function<bool(qint64)>;

// One buffer. Every field is guarded by lock.
struct Shared
{
    std::mutex lock;
    std::condition_variable dataReady; // fill thread -> readers: bytes, the end or an error arrived
    std::condition_variable spaceFree; // readers, seeks, close -> fill thread: there may be work
    std::unique_ptr<char[]> ring;      // file byte p lives at ring[p % capacity]; freed by close
    qint64 capacity = 0;
    qint64 keepBehind = 0;
    qint64 fileSize = 0; // as measured when the buffer was made
    qint64 windowStart = 0;
    qint64 filledTo = 0;
    qint64 readPos = 0;
    quint32 generation = 0; // raised by every seek that leaves the window
    bool atEnd = false;
    bool closed = false;
    quint32 error = 0; // 0 none, 2 the file could not be opened, 5 a read or seek failed
    // The fill thread has ended (failed open, or after close). Seeks never clear it, so a read that
    // finds nothing buffered answers -1 instead of waiting for a thread that is gone.
    bool fillEnded = false;
    std::string path; // UTF-8

    // Marks the buffer closed, frees the ring and wakes the fill thread, which ends. No read after it.
    void close();
};

// The consumer's handle; destroying it closes the buffer. One thread reads through it at a time.
class Reader final
{
public:
    Reader(std::shared_ptr<Shared> shared, StopPredicate stop);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Up to n bytes: the count, 0 at the end of the file, -1 when the file could not be opened or
    // read, -2 when the stop predicate said stop. Waits (in 50 ms slices) for bytes to arrive.
    int read(char *buffer, int n);
    // Moves the read position; false for a negative position. Never waits for data.
    bool seek(qint64 position);

    Shared &shared() const { return *m_shared; }

private:
    std::shared_ptr<Shared> m_shared;
    StopPredicate m_stop;
};

// Makes a buffer for the file positioned at max(startOffset, 0) and starts its fill thread.
// Empty when the ring cannot be allocated or the thread cannot be started.
std::shared_ptr<Shared> start(const QString &path, qint64 startOffset = 0);
// start, then a Reader over it with the predicate; null when start gave nothing.
std::unique_ptr<Reader> openReader(const QString &path, StopPredicate stop, qint64 startOffset = 0);

// The fill thread of a buffer (started detached by start; it holds its own share until it ends).
void fill(std::shared_ptr<Shared> shared);
// The copy out of the ring, under the buffer's lock; see Reader::read for the answers.
int takeBuffered(Shared &shared, const StopPredicate &stop, char *buffer, int n);
// Moves the read position to target (>= 0): a target outside [windowStart, filledTo] starts a new
// window there (new generation, end and error marks cleared).
void seekTo(Shared &shared, qint64 target);

// True when some live buffer that is not closed, not at its end, without error and still filling
// holds less than 4 MiB ahead of its reader. The library scan holds back its own reading meanwhile.
bool anyRunningLow();

// The FFmpeg custom-I/O callbacks; opaque is the Reader.
int avioRead(void *opaque, uint8_t *buffer, int size);
int64_t avioSeek(void *opaque, int64_t offset, int whence);

// Ring size and kept-behind size for a file of fileSize bytes (<= 0: unknown).
qint64 capacityFor(qint64 fileSize);
qint64 keepBehindFor(qint64 capacity);

} // namespace quenlet::readahead

namespace quenlet {

// False for an empty text, a text holding "://", and one beginning "subfile," or "concat:"; otherwise
// whether the path is an existing file. Only such paths go through openReadAheadInput.
bool isPlainLocalFile(const QString &path);

// Opens the file as an FFmpeg input that reads through a read-ahead buffer, allocating the format
// context (*context must be null on entry). format and options may be null. Returns FFmpeg's result; AVERROR(ENOMEM) with *context left null when the buffer, the
// thread or FFmpeg's objects cannot be made (the caller then opens the path directly).
int openReadAheadInput(AVFormatContext **context, const QString &path, const AVInputFormat *format,
                       AVDictionary **options, readahead::StopPredicate stop);

// After FFmpeg closed an input over a custom I/O context: frees it and its buffer when it belongs
// to a read-ahead input (true); otherwise does nothing (false).
bool closeReadAheadInput(AVIOContext *context);

} // namespace quenlet
