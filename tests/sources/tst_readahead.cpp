#include "tests/sources/corehelpers.h"
#include "sources/input.h"
#include "sources/readahead.h"

#include <QDir>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace ra = quenlet::readahead;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;

// The threads of this process by id.
QSet<long> taskIds()
{
    QSet<long> ids;
    for (const QString &name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toLong());
    return ids;
}

// Set by the handler below: 1 when it ran on an alternate signal stack, 2 when on the thread's own.
std::atomic<int> g_ranOnAltStack{0};
void noteStack(int)
{
    stack_t current{};
    sigaltstack(nullptr, &current);
    g_ranOnAltStack.store((current.ss_flags & SS_ONSTACK) ? 1 : 2);
}

// A FIFO nobody writes to: the fill thread blocks in its open, so a reader finds nothing buffered.
// unblock() lets the thread through (it then meets the end at once).
class StalledFile
{
public:
    explicit StalledFile(const QString &path) : m_path(path)
    {
        m_ok = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    ~StalledFile() { unblock(); }
    bool ok() const { return m_ok; }
    void unblock()
    {
        if (!m_ok || m_unblocked)
            return;
        m_unblocked = true;
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    }

private:
    QString m_path;
    bool m_ok = false;
    bool m_unblocked = false;
};

struct Window
{
    qint64 windowStart = 0;
    qint64 filledTo = 0;
    qint64 readPos = 0;
    quint32 generation = 0;
    bool atEnd = false;
};

Window windowOf(ra::Shared &s)
{
    std::lock_guard lock(s.lock);
    return Window{s.windowStart, s.filledTo, s.readPos, s.generation, s.atEnd};
}

// Reads exactly n bytes (or up to the end) through the reader.
QByteArray readExactly(ra::Reader &reader, qint64 n)
{
    QByteArray out;
    QByteArray chunk(64 * KiB, Qt::Uninitialized);
    while (out.size() < n) {
        const int got = reader.read(chunk.data(), int(std::min<qint64>(chunk.size(), n - out.size())));
        if (got <= 0)
            break;
        out.append(chunk.constData(), got);
    }
    return out;
}

} // namespace

class TestReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sizing_data();
    void sizing();
    void smallFileWhole();
    void missingFile();
    void seekAfterFailedOpenDoesNotWait();
    void seeksInsideAndOutsideTheWindow();
    void stopPredicateEndsAWait();
    void cleanStopEndsTheFillThread();
    void fillThreadHasACrashStack();
    void anyRunningLow();
    void sizeQueryAnswersTheMeasuredSize();
    void avioSeekWhence();
    void isPlainLocalFile();
    void flacThroughReadAheadMatchesDirect();
    void ffmpegSeesStop();
    void closeInputOfOtherInputs();

private:
    QTemporaryDir m_dir;
    QString m_flac;
};

void TestReadAhead::initTestCase()
{
    av_log_set_level(AV_LOG_FATAL); // byte seeks land inside frames: the decoder's complaints are expected
    QVERIFY(m_dir.isValid());
    m_flac = m_dir.filePath(QStringLiteral("noise.flac"));
    // Noise compresses badly: the file is large enough that its start falls out of the kept window.
    QVERIFY(testing::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("aevalsrc=exprs=0.8*(random(0)-0.5)|0.8*(random(1)-0.5):d=20:s=44100"),
                                QStringLiteral("-sample_fmt"), QStringLiteral("s16"), QStringLiteral("-c:a"),
                                QStringLiteral("flac"), m_flac}));
    QVERIFY(QFileInfo(m_flac).size() > MiB);
}

void TestReadAhead::sizing_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("keepBehind");
    QTest::addRow("100 KiB") << 100 * KiB << 512 * KiB << 64 * KiB;
    QTest::addRow("1 MiB") << MiB << MiB + 256 * KiB << 160 * KiB;
    QTest::addRow("100 MiB") << 100 * MiB << 48 * MiB << 2 * MiB;
    QTest::addRow("unknown size") << qint64(0) << 48 * MiB << 2 * MiB;
    QTest::addRow("negative size") << qint64(-1) << 48 * MiB << 2 * MiB;
    QTest::addRow("just under the cap") << 48 * MiB - 256 * KiB << 48 * MiB << 2 * MiB;
}

void TestReadAhead::sizing()
{
    QFETCH(qint64, fileSize);
    QFETCH(qint64, capacity);
    QFETCH(qint64, keepBehind);
    QCOMPARE(ra::capacityFor(fileSize), capacity);
    QCOMPARE(ra::keepBehindFor(capacity), keepBehind);
}

void TestReadAhead::smallFileWhole()
{
    const QString path = m_dir.filePath(QStringLiteral("small.bin"));
    const QByteArray bytes = testing::patternBytes(0, 300 * KiB);
    QVERIFY(testing::writeFile(path, bytes));

    std::unique_ptr<ra::Reader> reader = ra::openReader(path, {});
    QVERIFY(reader);
    QCOMPARE(reader->shared().capacity, 556 * KiB);
    QCOMPARE(readExactly(*reader, 400 * KiB), bytes);
    char byte = 0;
    QCOMPARE(reader->read(&byte, 1), 0);
    QCOMPARE(reader->read(&byte, 0), 0);
    QVERIFY(windowOf(reader->shared()).atEnd);

    // Started at an offset: the window begins there.
    std::unique_ptr<ra::Reader> late = ra::openReader(path, {}, 100 * KiB);
    QVERIFY(late);
    QCOMPARE(readExactly(*late, 400 * KiB), bytes.mid(100 * KiB));
}

void TestReadAhead::missingFile()
{
    std::unique_ptr<ra::Reader> reader = ra::openReader(m_dir.filePath(QStringLiteral("absent.bin")), {});
    QVERIFY(reader);
    QCOMPARE(reader->shared().capacity, 48 * MiB);
    char buffer[16];
    QCOMPARE(reader->read(buffer, 16), -1);
    std::lock_guard lock(reader->shared().lock);
    QCOMPARE(reader->shared().error, quint32(2));
}

void TestReadAhead::seekAfterFailedOpenDoesNotWait()
{
    // No stop predicate: a read that waited for the ended fill thread would never come back.
    std::unique_ptr<ra::Reader> reader = ra::openReader(m_dir.filePath(QStringLiteral("gone.bin")), {});
    QVERIFY(reader);
    char buffer[16];
    QCOMPARE(reader->read(buffer, 16), -1);
    QVERIFY(reader->seek(100000));
    {
        std::lock_guard lock(reader->shared().lock);
        QCOMPARE(reader->shared().error, quint32(0)); // the seek cleared it, as seeks do
    }
    QCOMPARE(reader->read(buffer, 16), -1);
    QVERIFY(!reader->seek(-1));
    QCOMPARE(reader->read(buffer, 16), -1);
}

void TestReadAhead::seeksInsideAndOutsideTheWindow()
{
    const QString path = m_dir.filePath(QStringLiteral("three.bin"));
    const qint64 size = 3 * MiB;
    QVERIFY(testing::writeFile(path, testing::patternBytes(0, size)));
    std::unique_ptr<ra::Reader> reader = ra::openReader(path, {});
    QVERIFY(reader);
    ra::Shared &s = reader->shared();
    QCOMPARE(s.keepBehind, (size + 256 * KiB) / 8);

    QCOMPARE(readExactly(*reader, 2 * MiB), testing::patternBytes(0, 2 * MiB));
    // The fill thread moves the window up behind the reader once it looks again.
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(s).atEnd, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(s).windowStart == 2 * MiB - s.keepBehind, 10000);
    const quint32 generation = windowOf(s).generation;

    // Back by less than keepBehind: served from the ring.
    const qint64 back = 2 * MiB - s.keepBehind + 10;
    QVERIFY(reader->seek(back));
    QCOMPARE(windowOf(s).generation, generation);
    QCOMPARE(readExactly(*reader, 1000), testing::patternBytes(back, 1000));

    // Before the window: a new generation starting at the target.
    QVERIFY(reader->seek(1000));
    Window w = windowOf(s);
    QCOMPARE(w.generation, generation + 1);
    QCOMPARE(w.windowStart, qint64(1000));
    QCOMPARE(readExactly(*reader, 70 * KiB), testing::patternBytes(1000, 70 * KiB));

    // Forward past what is buffered, then into the last bytes: a short read at the end.
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(s).atEnd, 10000);
    QVERIFY(reader->seek(size - 5));
    const quint32 before = windowOf(s).generation;
    QCOMPARE(readExactly(*reader, 100), testing::patternBytes(size - 5, 5));
    QCOMPARE(windowOf(s).generation, before);
    QVERIFY(reader->seek(size + 100)); // past the end: a new window that meets the end at once
    QCOMPARE(windowOf(s).generation, before + 1);
    char byte = 0;
    QCOMPARE(reader->read(&byte, 1), 0);
}

void TestReadAhead::stopPredicateEndsAWait()
{
    const QString path = m_dir.filePath(QStringLiteral("stall.fifo"));
    StalledFile stall(path);
    QVERIFY(stall.ok());
    std::atomic<bool> stop{false};
    std::atomic<qint64> askedAt{-1};
    std::unique_ptr<ra::Reader> reader = ra::openReader(path, [&](qint64 position) {
        askedAt = position;
        return stop.load();
    }, 123);
    QVERIFY(reader);
    stop = true;
    char buffer[8];
    QCOMPARE(reader->read(buffer, 8), -2);
    QCOMPARE(askedAt.load(), qint64(123));

    stall.unblock();
    reader.reset();
}

void TestReadAhead::fillThreadHasACrashStack()
{
    // A handler installed like the crash handler (SA_ONSTACK) tells which stack the fill thread lends it.
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = noteStack;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    QCOMPARE(sigaction(SIGUSR2, &action, &previous), 0);
    const auto restore = qScopeGuard([&previous] { sigaction(SIGUSR2, &previous, nullptr); });

    const QString path = m_dir.filePath(QStringLiteral("small.bin"));
    QVERIFY(testing::writeFile(path, testing::patternBytes(0, 64 * KiB)));
    const QSet<long> before = taskIds();
    std::unique_ptr<ra::Reader> reader = ra::openReader(path, {});
    QVERIFY(reader);
    // Once bytes arrived the thread is past its set-up and waits for space until the reader closes.
    char buffer[16];
    QCOMPARE(reader->read(buffer, 16), 16);
    const QSet<long> added = taskIds() - before;
    QCOMPARE(added.size(), 1);
    g_ranOnAltStack = 0;
    QCOMPARE(syscall(SYS_tgkill, getpid(), *added.cbegin(), SIGUSR2), 0L);
    QTRY_VERIFY(g_ranOnAltStack.load() != 0);
    QCOMPARE(g_ranOnAltStack.load(), 1);
}

void TestReadAhead::cleanStopEndsTheFillThread()
{
    const QString path = m_dir.filePath(QStringLiteral("long.bin"));
    QVERIFY(testing::writeFile(path, testing::patternBytes(0, 4 * MiB)));
    std::weak_ptr<ra::Shared> weak;
    {
        std::unique_ptr<ra::Reader> reader = ra::openReader(path, {});
        QVERIFY(reader);
        char buffer[10];
        QCOMPARE(reader->read(buffer, 10), 10);
        std::shared_ptr<ra::Shared> shared = ra::start(path, 0); // a second buffer, closed by hand
        QVERIFY(shared);
        weak = shared;
        shared->close();
        std::lock_guard lock(shared->lock);
        QVERIFY(shared->closed);
        QVERIFY(!shared->ring);
    }
    // The fill thread sees the mark, closes the file and drops its share.
    QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 10000);
}

void TestReadAhead::anyRunningLow()
{
    // Buffers of other tests may still be ending; none of them counts once closed.
    QTRY_VERIFY_WITH_TIMEOUT(!ra::anyRunningLow(), 10000);

    // Holding 4 MiB or more ahead: not low. A sparse 60 MiB file fills to the 48 MiB cap and waits.
    const QString big = m_dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(60 * MiB));
    }
    std::unique_ptr<ra::Reader> reader = ra::openReader(big, {});
    QVERIFY(reader);
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(reader->shared()).filledTo >= 4 * MiB, 10000);
    QVERIFY(!ra::anyRunningLow());
    reader.reset();

    // Nothing buffered, still filling: low.
    const QString fifo = m_dir.filePath(QStringLiteral("low.fifo"));
    StalledFile stall(fifo);
    QVERIFY(stall.ok());
    std::unique_ptr<ra::Reader> stalled = ra::openReader(fifo, {});
    QVERIFY(stalled);
    QVERIFY(ra::anyRunningLow());
    stalled.reset();
    QVERIFY(!ra::anyRunningLow());
    stall.unblock();

    // Less than 4 MiB ahead but at the end of its file: not low.
    const QString small = m_dir.filePath(QStringLiteral("short.bin"));
    QVERIFY(testing::writeFile(small, testing::patternBytes(0, 100 * KiB)));
    std::unique_ptr<ra::Reader> ended = ra::openReader(small, {});
    QVERIFY(ended);
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(ended->shared()).atEnd, 10000);
    QVERIFY(!ra::anyRunningLow());

    // A file that never opened cannot fill again: not low, even after a seek cleared its error.
    std::unique_ptr<ra::Reader> missing = ra::openReader(m_dir.filePath(QStringLiteral("nothing.bin")), {});
    QVERIFY(missing);
    char byte = 0;
    QCOMPARE(missing->read(&byte, 1), -1);
    QVERIFY(missing->seek(5000));
    QVERIFY(!ra::anyRunningLow());
}

void TestReadAhead::sizeQueryAnswersTheMeasuredSize()
{
    const QString path = m_dir.filePath(QStringLiteral("grows.bin"));
    QVERIFY(testing::writeFile(path, testing::patternBytes(0, 1000)));
    std::unique_ptr<ra::Reader> reader = ra::openReader(path, {});
    QVERIFY(reader);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(testing::patternBytes(1000, 5000));
    }
    QCOMPARE(ra::avioSeek(reader.get(), 0, AVSEEK_SIZE), int64_t(1000));
    QCOMPARE(ra::avioSeek(reader.get(), 0, AVSEEK_SIZE | AVSEEK_FORCE), int64_t(1000));
}

void TestReadAhead::avioSeekWhence()
{
    const QString path = m_dir.filePath(QStringLiteral("whence.bin"));
    QVERIFY(testing::writeFile(path, testing::patternBytes(0, 10000)));
    std::unique_ptr<ra::Reader> reader = ra::openReader(path, {});
    QVERIFY(reader);
    uint8_t buffer[100];
    QCOMPARE(ra::avioRead(reader.get(), buffer, 100), 100);
    QCOMPARE(ra::avioSeek(reader.get(), 50, SEEK_CUR), int64_t(150));
    QCOMPARE(ra::avioSeek(reader.get(), -10, SEEK_END), int64_t(9990));
    QCOMPARE(ra::avioRead(reader.get(), buffer, 100), 10);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 10), testing::patternBytes(9990, 10));
    QCOMPARE(ra::avioRead(reader.get(), buffer, 100), AVERROR_EOF);
    QCOMPARE(ra::avioSeek(reader.get(), 7, SEEK_SET | AVSEEK_FORCE), int64_t(7));
    QCOMPARE(ra::avioSeek(reader.get(), -1, SEEK_SET), int64_t(AVERROR(EINVAL)));
    QCOMPARE(ra::avioSeek(reader.get(), -100, SEEK_CUR), int64_t(AVERROR(EINVAL)));
    QCOMPARE(ra::avioSeek(reader.get(), 0, 42), int64_t(AVERROR(EINVAL)));
    QCOMPARE(ra::avioRead(reader.get(), buffer, 3), 3);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 3), testing::patternBytes(7, 3));

    std::unique_ptr<ra::Reader> missing = ra::openReader(m_dir.filePath(QStringLiteral("none.bin")), {});
    QVERIFY(missing);
    QCOMPARE(ra::avioRead(missing.get(), buffer, 10), AVERROR(EIO));
}

void TestReadAhead::isPlainLocalFile()
{
    const QString file = m_dir.filePath(QStringLiteral("plain.bin"));
    QVERIFY(testing::writeFile(file, "x"));
    QVERIFY(quenlet::isPlainLocalFile(file));
    QVERIFY(!quenlet::isPlainLocalFile(QString()));
    QVERIFY(!quenlet::isPlainLocalFile(m_dir.path()));
    QVERIFY(!quenlet::isPlainLocalFile(m_dir.filePath(QStringLiteral("absent"))));
    QVERIFY(!quenlet::isPlainLocalFile(QStringLiteral("subfile,,start,0,end,1,,:") + file));
    QVERIFY(!quenlet::isPlainLocalFile(QStringLiteral("concat:subfile,,start,0,end,1,,:") + file));
    QVERIFY(!quenlet::isPlainLocalFile(QStringLiteral("file://") + file));

    // A real file whose name holds "://" is still refused.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("a:")));
    const QString odd = m_dir.filePath(QStringLiteral("a:/x.bin"));
    QVERIFY(testing::writeFile(odd, "x"));
    QVERIFY(quenlet::isPlainLocalFile(odd));
    QVERIFY(!quenlet::isPlainLocalFile(m_dir.filePath(QStringLiteral("a:")) + QStringLiteral("//x.bin")));
}

void TestReadAhead::flacThroughReadAheadMatchesDirect()
{
    AVFormatContext *directRaw = nullptr;
    QCOMPARE(quenlet::openInput(&directRaw, m_flac, quenlet::InputOrigin::PlainPath), 0);
    quenlet::ff::Input direct(directRaw);
    QCOMPARE(avformat_find_stream_info(direct.get(), nullptr) >= 0, true);

    AVFormatContext *aheadRaw = nullptr;
    QCOMPARE(quenlet::openReadAheadInput(&aheadRaw, m_flac, nullptr, nullptr, {}), 0);
    QVERIFY(aheadRaw);
    quenlet::ff::Input ahead(aheadRaw);
    QVERIFY(ahead->flags & AVFMT_FLAG_CUSTOM_IO);
    QCOMPARE(avformat_find_stream_info(ahead.get(), nullptr) >= 0, true);
    ra::Shared &shared = static_cast<ra::Reader *>(ahead->pb->opaque)->shared();

    QByteArray all;
    QByteArray allAhead;
    QCOMPARE(testing::decodeInto(direct.get(), all), AVERROR_EOF);
    QCOMPARE(testing::decodeInto(ahead.get(), allAhead), AVERROR_EOF);
    QCOMPARE(all.size(), 20 * 44100 * 4);
    QVERIFY(allAhead == all);

    // Byte seeks (the file has no seek table): the FLAC parser finds the next frame from there.
    const qint64 size = QFileInfo(m_flac).size();
    const auto compareAfterSeek = [&](qint64 target) {
        QByteArray fromDirect;
        QByteArray fromAhead;
        const bool seeked = av_seek_frame(direct.get(), -1, target, AVSEEK_FLAG_BYTE) >= 0
                            && av_seek_frame(ahead.get(), -1, target, AVSEEK_FLAG_BYTE) >= 0;
        testing::decodeInto(direct.get(), fromDirect, 8);
        testing::decodeInto(ahead.get(), fromAhead, 8);
        return seeked && !fromAhead.isEmpty() && fromAhead == fromDirect && all.contains(fromAhead);
    };

    // Near the end: inside the kept window, served from the ring.
    const quint32 generation = windowOf(shared).generation;
    QVERIFY(compareAfterSeek(size - 20 * KiB));
    QCOMPARE(windowOf(shared).generation, generation);

    // The start: far behind the window, a fresh generation from the file.
    QVERIFY(compareAfterSeek(size / 10));
    QVERIFY(windowOf(shared).generation > generation);

    // Closing frees the custom input; a second close of the same pointer is a no-op.
    AVFormatContext *released = ahead.release();
    quenlet::closeInput(&released);
    QCOMPARE(released, nullptr);
    quenlet::closeInput(&released);
    quenlet::closeInput(nullptr);
}

void TestReadAhead::ffmpegSeesStop()
{
    const QString path = m_dir.filePath(QStringLiteral("ffstall.fifo"));
    StalledFile stall(path);
    QVERIFY(stall.ok());
    AVFormatContext *context = nullptr;
    const int result = quenlet::openReadAheadInput(&context, path, nullptr, nullptr, [](qint64) { return true; });
    QCOMPARE(result, AVERROR_EXIT);
    QCOMPARE(context, nullptr);
    stall.unblock();

    // A missing file: FFmpeg sees an I/O error and nothing is left open.
    QVERIFY(quenlet::openReadAheadInput(&context, m_dir.filePath(QStringLiteral("no.flac")), nullptr, nullptr, {}) < 0);
    QCOMPARE(context, nullptr);
}

void TestReadAhead::closeInputOfOtherInputs()
{
    AVFormatContext *context = nullptr;
    QCOMPARE(quenlet::openInput(&context, m_flac, quenlet::InputOrigin::PlainPath), 0);
    QVERIFY(!(context->flags & AVFMT_FLAG_CUSTOM_IO));
    quenlet::closeInput(&context);
    QCOMPARE(context, nullptr);

    // A custom input that is not a read-ahead input is left to its owner.
    quenlet::ff::IoContext io(avio_alloc_context(static_cast<unsigned char *>(av_malloc(4096)), 4096, 0, nullptr,
                                                 nullptr, nullptr, nullptr));
    QVERIFY(io);
    QVERIFY(!quenlet::closeReadAheadInput(io.get()));
}

QTEST_GUILESS_MAIN(TestReadAhead)
#include "tst_readahead.moc"
