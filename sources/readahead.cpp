/*
 * A fill thread per file reads ahead into the ring of a Shared, while a Reader, or FFmpeg through
 * avioRead and avioSeek, takes bytes out. The buffered bytes are the window [windowStart,
 * filledTo), and readPos lies inside it. The fill thread writes only while the ring has
 * kStreamRead bytes free beyond the part kept behind the reader. A seek that leaves the window
 * raises the generation, so a file read already in progress is thrown away. openReadAheadInput
 * wraps a Reader in a registered FFmpeg custom I/O context, and closeReadAheadInput deletes the
 * Reader and frees that context.
 */
#include "sources/readahead.h"

#include "core/desktop/crashstack.h"
#include "core/desktop/realtime.h"
#include "core/files.h"
#include "sources/addresses.h"
#include "sources/ffmpeg/ffmpeg.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace quenlet::readahead {

namespace {

// capacityFor also adds this size to the file size, so a full file still leaves room for the read
// that finds its end.
constexpr qint64 kStreamRead = 262144; // file reads while streaming; also the free space a read needs
constexpr qint64 kFirstRead = 65536;   // the first read after a start or a seek: the reader waits on it
constexpr qint64 kMaxCapacity = 50331648;
// Ring sizes run from 512 KiB up to 48 MiB.
constexpr qint64 kMinCapacity = 524288;
// The kept-behind part is capped at 2 MiB; anyRunningLow counts a buffer as low below 4 MiB ahead.
constexpr qint64 kMaxKeepBehind = 2097152;
constexpr qint64 kLowWater = 4194304;
// The buffer size handed to avio_alloc_context, allocated with av_malloc.
constexpr int kAvioBufferSize = 65536;

// Holds weak references, so a buffer is freed as soon as its fill thread and its Reader both let
// go; start prunes expired entries.
struct BufferRegistry
{
    std::mutex mutex;
    std::vector<std::weak_ptr<Shared>> buffers;
};

BufferRegistry &bufferRegistry()
{
    static BufferRegistry registry;
    return registry;
}

// Copies count bytes of the file from position p into the ring (two pieces across the wrap).
void copyIntoRing(Shared &s, qint64 p, const char *from, qint64 count)
{
    // Worked example: capacity 1000, p 2950, count 100 gives at 950, so 50 bytes go to
    // ring[950..999] and 50 to ring[0..49]. count never exceeds the free space the fill thread
    // checked, so nothing still readable is overwritten.
    const qint64 at = p % s.capacity;
    const qint64 first = std::min(count, s.capacity - at);
    std::memcpy(s.ring.get() + at, from, size_t(first));
    if (count > first)
        std::memcpy(s.ring.get(), from + first, size_t(count - first));
}

void copyOutOfRing(const Shared &s, qint64 p, char *to, qint64 count)
{
    // The bytes from readPos up to filledTo stay within one capacity of windowStart, so they have
    // not been overwritten yet.
    const qint64 at = p % s.capacity;
    const qint64 first = std::min(count, s.capacity - at);
    std::memcpy(to, s.ring.get() + at, size_t(first));
    if (count > first)
        std::memcpy(to + first, s.ring.get(), size_t(count - first));
}

} // namespace

// The fill thread. It holds a share of the buffer until it ends; file reads and seeks happen
// outside the lock, and the generation tells it afterwards whether what it read still counts.
void fill(std::shared_ptr<Shared> shared)
{
    reserveCrashStack();
    // Started from the music thread, it would read at that thread's real-time priority.
    quenlet::desktop::useNormalPriority();
    Shared &s = *shared;
    std::FILE *file = openFileUtf8(s.path.c_str(), "rb");
    std::unique_ptr<char[]> transfer;
    if (file)
        transfer.reset(new (std::nothrow) char[kStreamRead]());
    if (!file || !transfer) {
        if (file)
            std::fclose(file);
        std::lock_guard guard(s.lock);
        // 2 means the file could not be opened; 5 means the transfer buffer could not be
        // allocated.
        s.error = file ? 5 : 2;
        // fillEnded tells takeBuffered to answer -1 instead of waiting for a thread that has gone.
        s.fillEnded = true;
        s.dataReady.notify_all();
        return;
    }

    // These pick the read size: the first read of a generation asks for kFirstRead so a waiting
    // reader gets bytes sooner, and later reads ask for kStreamRead.
    bool haveLastGeneration = false;
    quint32 lastGeneration = 0;
    // The file's own position after the last seek or read; -1 means unknown, which forces an
    // fseeko.
    qint64 filePos = 0;
    std::unique_lock lock(s.lock);
    for (;;) {
        // windowStart trails readPos by at most keepBehind, and bytes before it may be
        // overwritten. Example: readPos 3,000,000 and keepBehind 2,097,152 give windowStart at
        // least 902,848.
        s.windowStart = std::max(s.windowStart, s.readPos - s.keepBehind);
        if (s.closed)
            break;
        // Free space is windowStart + capacity - filledTo. Example: capacity 524,288, windowStart
        // 0, filledTo 300,000 leave 224,288, which is under 262,144, so the thread waits. It also
        // waits at the end or after an error until a seek clears them or close ends it.
        if (s.atEnd || s.error != 0 || s.windowStart + s.capacity - s.filledTo < kStreamRead) {
            s.spaceFree.wait(lock);
            continue;
        }
        const qint64 offset = s.filledTo;
        const quint32 generation = s.generation;
        // offset and generation are captured before unlocking, so the slow fseeko and fread run
        // without holding up readers.
        lock.unlock();

        if (filePos != offset) {
            if (fseeko(file, off_t(offset), SEEK_SET) != 0) {
                filePos = -1; // unknown: seek again next time
                lock.lock();
                // A failed seek counts only if no seek has started a new window since; the error
                // then parks the loop until seekTo clears it.
                if (s.generation == generation) {
                    s.error = 5;
                    s.dataReady.notify_all();
                }
                continue;
            }
            filePos = offset;
        }
        const qint64 wanted = (haveLastGeneration && generation == lastGeneration) ? kStreamRead : kFirstRead;
        const qint64 got = qint64(std::fread(transfer.get(), 1, size_t(wanted), file));
        bool failed = false;
        bool ended = false;
        if (got < wanted) {
            // A short read is a failure only when ferror says so; otherwise it is the end of the
            // file. clearerr resets both flags for the next read.
            failed = std::ferror(file) != 0;
            ended = !failed;
            std::clearerr(file);
        }

        lock.lock();
        // close may have freed the ring while the thread was reading, so nothing is copied after
        // it.
        if (s.closed)
            break;
        // Bytes read for an older generation are dropped, because a seek has moved filledTo to a
        // new window.
        if (s.generation == generation) {
            copyIntoRing(s, offset, transfer.get(), got);
            s.filledTo += got;
            if (failed)
                s.error = 5;
            else if (ended)
                s.atEnd = true;
            s.dataReady.notify_all();
        }
        // This is kept even when the bytes were dropped, since the file really moved, and it saves
        // an fseeko if the next offset matches.
        filePos = failed ? -1 : offset + got;
        lastGeneration = generation;
        haveLastGeneration = true;
    }
    s.fillEnded = true;
    s.dataReady.notify_all();
    lock.unlock();
    // The file is closed after unlocking, and only on the path that ends the loop.
    std::fclose(file);
}

void Shared::close()
{
    // The fill thread and takeBuffered both check closed under this lock before they touch ring,
    // so freeing it here is never seen halfway.
    std::lock_guard guard(lock);
    closed = true;
    ring.reset();
    spaceFree.notify_all();
    dataReady.notify_all();
}

qint64 capacityFor(qint64 fileSize)
{
    // Examples: a size of 1,000,000 gives 1,262,144; 100,000 gives 362,144, raised to 524,288; 0
    // or less (unknown) and very large files get 50,331,648.
    qint64 capacity = fileSize <= 0 ? kMaxCapacity : std::min(fileSize + kStreamRead, kMaxCapacity);
    return std::max(capacity, kMinCapacity);
}

qint64 keepBehindFor(qint64 capacity)
{
    // Examples: a capacity of 1,262,144 keeps 157,768 behind; 50,331,648 gives 6,291,456, which is
    // capped at 2,097,152.
    return std::min(capacity / 8, kMaxKeepBehind);
}

std::shared_ptr<Shared> start(const QString &path, qint64 startOffset)
{
    auto shared = std::make_shared<Shared>();
    shared->path = path.toStdString();
    shared->fileSize = QFileInfo(path).size();
    shared->capacity = capacityFor(shared->fileSize);
    shared->keepBehind = keepBehindFor(shared->capacity);
    // nothrow turns an allocation failure into an empty result instead of an exception.
    shared->ring.reset(new (std::nothrow) char[size_t(shared->capacity)]);
    if (!shared->ring)
        return {};
    const qint64 offset = std::max<qint64>(startOffset, 0);
    // Every position starts at the offset: an empty window there.
    shared->windowStart = shared->filledTo = shared->readPos = offset;
    try {
        // The thread takes its own share; if it cannot be created, the buffer goes away when
        // shared is dropped.
        std::thread(fill, shared).detach();
    } catch (const std::system_error &) {
        return {};
    }

    BufferRegistry &registry = bufferRegistry();
    std::lock_guard guard(registry.mutex);
    std::erase_if(registry.buffers, [](const std::weak_ptr<Shared> &w) { return w.expired(); });
    registry.buffers.push_back(shared);
    return shared;
}

std::unique_ptr<Reader> openReader(const QString &path, StopPredicate stop, qint64 startOffset)
{
    std::shared_ptr<Shared> shared = start(path, startOffset);
    if (!shared)
        return {};
    return std::make_unique<Reader>(std::move(shared), std::move(stop));
}

int takeBuffered(Shared &s, const StopPredicate &stop, char *buffer, int n)
{
    std::unique_lock lock(s.lock);
    for (;;) {
        if (s.closed)
            return -1;
        const qint64 available = s.filledTo - s.readPos;
        if (available > 0) {
            const qint64 count = std::min<qint64>(available, n);
            copyOutOfRing(s, s.readPos, buffer, count);
            s.readPos += count;
            // Taking bytes lets windowStart move on and so frees ring space, which is why the fill
            // thread is woken.
            s.spaceFree.notify_all();
            return int(count);
        }
        // Bytes already buffered are handed out before an error, the end or a finished fill thread
        // is reported.
        if (s.error != 0)
            return -1;
        if (s.atEnd)
            return 0;
        if (s.fillEnded)
            return -1;
        if (stop && stop(s.readPos))
            return -2;
        // The 50 ms slice is how often the stop predicate is asked again while no data arrives.
        s.dataReady.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void seekTo(Shared &s, qint64 target)
{
    std::lock_guard guard(s.lock);
    // A target inside the window only moves readPos and keeps the buffered bytes. Example: with
    // window [1000, 5000), 3000 and 5000 stay, while 6000 starts an empty window at 6000 in a new
    // generation.
    if (target < s.windowStart || target > s.filledTo) {
        ++s.generation;
        s.windowStart = s.filledTo = target;
        s.atEnd = false;
        s.error = 0;
    }
    s.readPos = target;
    // Either a new window or a moved readPos can free ring space, so the fill thread is woken.
    s.spaceFree.notify_all();
}

Reader::Reader(std::shared_ptr<Shared> shared, StopPredicate stop)
    : m_shared(std::move(shared)), m_stop(std::move(stop))
{
}

Reader::~Reader()
{
    // The fill thread sees closed and ends on its own, dropping its share of the buffer.
    m_shared->close();
}

int Reader::read(char *buffer, int n)
{
    if (n <= 0)
        return 0;
    return takeBuffered(*m_shared, m_stop, buffer, n);
}

bool Reader::seek(qint64 position)
{
    if (position < 0)
        return false;
    seekTo(*m_shared, position);
    return true;
}

bool anyRunningLow()
{
    BufferRegistry &registry = bufferRegistry();
    std::lock_guard guard(registry.mutex);
    for (const std::weak_ptr<Shared> &weak : registry.buffers) {
        const std::shared_ptr<Shared> s = weak.lock();
        if (!s)
            continue;
        std::lock_guard bufferGuard(s->lock);
        // A buffer whose fill thread has ended cannot fill again: holding the scan back for it helps nobody.
        if (!s->closed && !s->atEnd && s->error == 0 && !s->fillEnded && s->filledTo - s->readPos < kLowWater)
            return true;
    }
    return false;
}

int avioRead(void *opaque, uint8_t *buffer, int size)
{
    // opaque is the Reader that openReadAheadInput passed to avio_alloc_context.
    auto *reader = static_cast<Reader *>(opaque);
    const int got = reader->read(reinterpret_cast<char *>(buffer), size);
    if (got > 0)
        return got;
    // End of file becomes AVERROR_EOF, and a stop becomes AVERROR_EXIT so FFmpeg abandons the
    // operation; anything else is an I/O error.
    if (got == 0)
        return AVERROR_EOF;
    if (got == -2)
        return AVERROR_EXIT;
    return AVERROR(EIO);
}

int64_t avioSeek(void *opaque, int64_t offset, int whence)
{
    auto *reader = static_cast<Reader *>(opaque);
    Shared &s = reader->shared();
    // AVSEEK_FORCE is dropped; seekTo never waits, so the flag changes nothing here.
    whence &= ~AVSEEK_FORCE;
    qint64 fileSize = 0;
    qint64 readPos = 0;
    {
        // The size and the read position are copied under the lock; SEEK_CUR counts from readPos.
        std::lock_guard guard(s.lock);
        fileSize = s.fileSize;
        readPos = s.readPos;
    }
    if (whence == AVSEEK_SIZE)
        return fileSize >= 0 ? fileSize : AVERROR(ENOSYS);
    qint64 target = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = readPos + offset;
        break;
    case SEEK_END:
        if (fileSize < 0)
            return AVERROR(EINVAL);
        // Example: fileSize 1000 and offset -100 give 900.
        target = fileSize + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    seekTo(s, target);
    return target;
}

} // namespace quenlet::readahead

namespace quenlet {

namespace {

// The AVIOContexts that openReadAheadInput opened; closeReadAheadInput uses this set to tell its
// own contexts from anyone else's.
struct InputRegistry
{
    std::mutex mutex;
    std::set<AVIOContext *> inputs;
};

InputRegistry &inputRegistry()
{
    static InputRegistry registry;
    return registry;
}

void freeIo(AVIOContext *io)
{
    if (!io)
        return;
    // io->buffer is freed rather than the original allocation, because FFmpeg may have swapped it.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

} // namespace

bool isPlainLocalFile(const QString &path)
{
    // Only real files on disk qualify; URLs and program-built addresses do not.
    if (path.isEmpty() || path.contains(QLatin1String("://")) || isProtocolAddress(path))
        return false;
    return QFileInfo(path).isFile();
}

int openReadAheadInput(AVFormatContext **context, const QString &path, const AVInputFormat *format,
                       AVDictionary **options, readahead::StopPredicate stop)
{
    std::shared_ptr<readahead::Shared> shared = readahead::start(path, 0);
    if (!shared)
        return AVERROR(ENOMEM);
    auto reader = std::make_unique<readahead::Reader>(std::move(shared), std::move(stop));

    auto *buffer = static_cast<unsigned char *>(av_malloc(readahead::kAvioBufferSize));
    // The write flag is 0 and there is no write callback: the context is read-only.
    AVIOContext *io = buffer ? avio_alloc_context(buffer, readahead::kAvioBufferSize, 0, reader.get(),
                                                  readahead::avioRead, nullptr, readahead::avioSeek)
                             : nullptr;
    AVFormatContext *formatContext = io ? avformat_alloc_context() : nullptr;
    // Once io exists it owns buffer, and freeIo frees io->buffer; otherwise the bare buffer is
    // freed directly.
    if (!formatContext) {
        reader.reset();
        if (io)
            freeIo(io);
        else
            av_free(buffer);
        return AVERROR(ENOMEM);
    }
    formatContext->pb = io;
    formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;

    // A probed playlist demuxer may try to open further resources: files only, never the network.
    AVDictionary *local = nullptr;
    AVDictionary **opts = options ? options : &local;
    av_dict_set(opts, "protocol_whitelist", "file", 0);
    const int result = avformat_open_input(&formatContext, path.toUtf8().constData(), format, opts);
    av_dict_free(&local);
    // The reader is destroyed first, which closes its buffer, before the I/O context is freed.
    if (result < 0) {
        // FFmpeg has freed the format context; the custom I/O is still ours.
        reader.reset();
        freeIo(io);
        return result;
    }
    {
        InputRegistry &registry = inputRegistry();
        std::lock_guard guard(registry.mutex);
        // The context is registered before the Reader is released, so closeInput can find it as
        // soon as the caller holds the input.
        registry.inputs.insert(io);
    }
    // From here on, io->opaque is the only pointer to the Reader.
    static_cast<void>(reader.release()); // owned by the I/O context from here on, freed by closeReadAheadInput
    *context = formatContext;
    return result;
}

bool closeReadAheadInput(AVIOContext *context)
{
    if (!context)
        return false;
    {
        InputRegistry &registry = inputRegistry();
        std::lock_guard guard(registry.mutex);
        // A context that is not in the set is not touched, and the caller is told false.
        if (registry.inputs.erase(context) == 0)
            return false;
    }
    // Deleting the Reader closes its buffer; the I/O context and its buffer are freed after that.
    delete static_cast<readahead::Reader *>(context->opaque);
    freeIo(context);
    return true;
}

} // namespace quenlet
