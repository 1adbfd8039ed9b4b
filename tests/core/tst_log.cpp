/*
 * Tests the logging layer: the message handler that cleans each message and passes it on to the
 * handler installed before it, the report log kept in memory, and the file log under
 * XDG_DATA_HOME/Quenlet/logs. startFileLog moves quenlet.log to quenlet.previous.log and that file
 * to quenlet.previous-2.log. It then writes a byte-order mark and the lines buffered before it
 * started. init gives every test a fresh data folder and a reset file log, so rotation and the
 * byte count start over. FFmpeg messages reach the log through ffmpegLogCallback, and only errors
 * get through.
 */
#include "core/log.h"
#include "core/reportlog.h"
#include "sources/checkfile.h"
#include "sources/ffmpeg/ffmpeg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <memory>

namespace {

// Holds every text that reaches captureHandler, which sits behind the installed logging handler;
// init clears it for each test.
QStringList captured;

void captureHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    captured << text;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleaning_data();
    void cleaning();
    void levelWords();
    void earlyBufferKeepsFirst2000();
    void rotation_data();
    void rotation();
    void failedRotationAppends();
    void sizeCap();
    void ffmpegErrorsOnly();

private:
    QString logs() const { return dir->filePath(QStringLiteral("Quenlet/logs")); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestLog::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Quenlet"));
    qInstallMessageHandler(captureHandler);
    // qInstallMessageHandler has to run first: in the other order captureHandler would replace the
    // logging handler instead of receiving the cleaned text from it.
    installMessageHandler(); // captureHandler becomes the previous handler
    av_log_set_callback(ffmpegLogCallback);
}

void TestLog::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Moves the log folder to <tmp>/Quenlet/logs, which logs() expects; resetFileLogForTests then
    // drops any state left by the previous test.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir->path()));
    resetFileLogForTests();
    captured.clear();
}

void TestLog::cleanup()
{
    resetFileLogForTests();
    dir.reset();
}

void TestLog::cleaning_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Each control character except tab and line feed becomes one U+FFFD: CR, DEL, NEL and NUL.
    // The no-break space, the accent and the four-byte character pass through unchanged.
    const QString bad(QChar(0xFFFD));
    QTest::addRow("plain") << QStringLiteral("[db] fine") << QStringLiteral("[db] fine");
    QTest::addRow("crlf") << QStringLiteral("a\r\nb") << QString(QStringLiteral("a") + bad + QStringLiteral("\nb"));
    QTest::addRow("tab kept") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
    QTest::addRow("del and nel") << QString(QStringLiteral("x") + QChar(0x7F) + QChar(0x85))
                                 << QString(QStringLiteral("x") + bad + bad);
    QTest::addRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                         << QString(QStringLiteral("a") + bad + QStringLiteral("b"));
    QTest::addRow("nbsp, accents, astral kept")
        << QString(QChar(0xA0) + QStringLiteral("é") + QString::fromUtf8("\xF0\x9D\x84\x9E"))
        << QString(QChar(0xA0) + QStringLiteral("é") + QString::fromUtf8("\xF0\x9D\x84\x9E"));
}

void TestLog::cleaning()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    startFileLog();
    qWarning().noquote() << input;
    QCOMPARE(captured.size(), 1);
    QCOMPARE(captured.first(), expected);
    // The same cleaned text must end the in-memory report log after the level word, and end the
    // file as its last line.
    QVERIFY(reportLogLines().last().endsWith(QString(QStringLiteral("warning ") + expected)));
    const QByteArray file = readAll(logs() + QStringLiteral("/quenlet.log"));
    QVERIFY(file.endsWith(QByteArray(" warning " + expected.toUtf8() + '\n')));
}

void TestLog::levelWords()
{
    QCOMPARE(logLevelWord(QtDebugMsg), QStringLiteral("debug"));
    QCOMPARE(logLevelWord(QtWarningMsg), QStringLiteral("warning"));
    QCOMPARE(logLevelWord(QtCriticalMsg), QStringLiteral("critical"));
    QCOMPARE(logLevelWord(QtFatalMsg), QStringLiteral("fatal"));
    QCOMPARE(logLevelWord(QtInfoMsg), QStringLiteral("info"));
    startFileLog();
    qInfo("hello");
    const QByteArray file = readAll(logs() + QStringLiteral("/quenlet.log"));
    // "yyyy-MM-dd HH:mm:ss.zzz info hello\n" after the byte-order mark
    QVERIFY(file.startsWith("\xEF\xBB\xBF"));
    const QByteArray line = file.mid(3);
    // 23 bytes of "yyyy-MM-dd HH:mm:ss.zzz", one space, the 10 bytes "info hello" and a line feed
    // make 35; byte 4 is the date's first dash and byte 19 the dot before the milliseconds.
    QCOMPARE(line.size(), 23 + 1 + 10 + 1);
    QCOMPARE(line.mid(23), QByteArray(" info hello\n"));
    QCOMPARE(line.at(4), '-');
    QCOMPARE(line.at(19), '.');
}

void TestLog::earlyBufferKeepsFirst2000()
{
    for (int i = 1; i <= 2001; ++i)
        qDebug("early %d", i);
    startFileLog();
    const QList<QByteArray> lines = readAll(logs() + QStringLiteral("/quenlet.log")).mid(3).split('\n');
    // 2001 messages came before startFileLog but only 2000 were buffered; the checks show the
    // first ones are kept and the 2001st is dropped.
    QCOMPARE(lines.size(), 2001); // 2000 lines and the empty tail after the last line feed
    QVERIFY(lines.first().endsWith(" debug early 1"));
    QVERIFY(lines.at(1999).endsWith(" debug early 2000"));
    QCOMPARE(logFolder(), logs());
}

void TestLog::rotation_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("previousHolds");
    // previousHolds gives what previous.log and previous-2.log hold after rotation; each old file
    // was written with its own name, so its contents show where it moved. With all three present,
    // the oldest is discarded.
    QTest::addRow("nothing there") << QStringList() << QStringList{QString(), QString()};
    QTest::addRow("only the last log") << QStringList{QStringLiteral("quenlet.log")}
                                       << QStringList{QStringLiteral("quenlet.log"), QString()};
    QTest::addRow("all three")
        << QStringList{QStringLiteral("quenlet.log"), QStringLiteral("quenlet.previous.log"),
                       QStringLiteral("quenlet.previous-2.log")}
        << QStringList{QStringLiteral("quenlet.log"), QStringLiteral("quenlet.previous.log")};
    QTest::addRow("last two")
        << QStringList{QStringLiteral("quenlet.log"), QStringLiteral("quenlet.previous.log")}
        << QStringList{QStringLiteral("quenlet.log"), QStringLiteral("quenlet.previous.log")};
}

void TestLog::rotation()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, previousHolds);
    QDir().mkpath(logs());
    for (const QString &name : before)
        writeFile(logs() + QLatin1Char('/') + name, name.toUtf8());
    startFileLog();
    const QByteArray fresh = readAll(logs() + QStringLiteral("/quenlet.log"));
    QCOMPARE(fresh, QByteArray("\xEF\xBB\xBF")); // no notice line: the rotation worked
    QCOMPARE(QString::fromUtf8(readAll(logs() + QStringLiteral("/quenlet.previous.log"))), previousHolds.at(0));
    QCOMPARE(QString::fromUtf8(readAll(logs() + QStringLiteral("/quenlet.previous-2.log"))), previousHolds.at(1));
}

void TestLog::failedRotationAppends()
{
    // "quenlet.previous-2.log" is a folder that cannot be removed, so neither older log can move:
    // the last run's log must be kept and this run appended to it.
    QDir().mkpath(logs() + QStringLiteral("/quenlet.previous-2.log/inside"));
    writeFile(logs() + QStringLiteral("/quenlet.previous.log"), "older run\n");
    writeFile(logs() + QStringLiteral("/quenlet.log"), "\xEF\xBB\xBF" "last run\n");
    startFileLog();
    qInfo("this run");
    const QByteArray log = readAll(logs() + QStringLiteral("/quenlet.log"));
    QVERIFY2(log.startsWith("\xEF\xBB\xBF" "last run\n"
                            "(the previous log could not be kept apart: this run is appended to it)\n"),
             log.constData());
    QCOMPARE(log.count("\xEF\xBB\xBF"), 1);
    QVERIFY(log.endsWith(" info this run\n"));
    QCOMPARE(readAll(logs() + QStringLiteral("/quenlet.previous.log")), QByteArray("older run\n"));

    // Passing the cap in an appended log cuts back to where this run began: the last run stays.
    setLogBytesWrittenForTests(20971500);
    qInfo("past the cap");
    const QByteArray capped = readAll(logs() + QStringLiteral("/quenlet.log"));
    QVERIFY2(capped.startsWith("\xEF\xBB\xBF" "last run\n"
                               "(this session passed 20 MB of log; started again from here)\n"),
             capped.constData());
    QVERIFY(capped.endsWith(" info past the cap\n"));
    // Three line feeds remain: the last run's line, the notice and the new line; only this run's
    // part was cut, so "this run" is gone.
    QCOMPARE(capped.count('\n'), 3);
    QVERIFY(!capped.contains("this run\n"));

    // The next start, with the obstacle gone, rotates as usual.
    resetFileLogForTests();
    QVERIFY(QDir(logs() + QStringLiteral("/quenlet.previous-2.log")).removeRecursively());
    startFileLog();
    // Once rotation can work, the capped appended log becomes previous.log and "older run" moves
    // down to previous-2.log.
    QCOMPARE(readAll(logs() + QStringLiteral("/quenlet.previous.log")), capped);
    QCOMPARE(readAll(logs() + QStringLiteral("/quenlet.previous-2.log")), QByteArray("older run\n"));
}

void TestLog::sizeCap()
{
    startFileLog();
    qInfo("0123456789"); // 23 + 6 + 10 + 1 = 40 bytes
    const QByteArray first = readAll(logs() + QStringLiteral("/quenlet.log"));
    QCOMPARE(first.size(), 3 + 40);

    // 20971480 plus the next 40-byte line is 20971520, so that line lands exactly on the cap.
    setLogBytesWrittenForTests(20971480);
    qInfo("0123456789"); // brings the count to exactly 20 MiB: still in this file
    QCOMPARE(readAll(logs() + QStringLiteral("/quenlet.log")).size(), 3 + 80);

    qInfo("abcdefghij"); // passes the cap: the file starts again
    const QByteArray restarted = readAll(logs() + QStringLiteral("/quenlet.log"));
    QVERIFY(restarted.startsWith("\xEF\xBB\xBF(this session passed 20 MB of log; started again from here)\n"));
    QVERIFY(restarted.endsWith(" info abcdefghij\n"));
    // The restarted file holds only the notice and the line that passed the cap, after the
    // byte-order mark.
    QCOMPARE(restarted.count('\n'), 2);
}

void TestLog::ffmpegErrorsOnly()
{
    startFileLog();
    av_log(nullptr, AV_LOG_WARNING, "a warning\n");
    // A warning and a blank error are both dropped, so nothing is captured; the error below is
    // passed on without its line feed, prefixed "[ffmpeg]" and logged as a warning.
    av_log(nullptr, AV_LOG_ERROR, "   \n");
    QVERIFY(captured.isEmpty());
    av_log(nullptr, AV_LOG_ERROR, "bad packet %d\n", 7);
    QCOMPARE(captured, QStringList{QStringLiteral("[ffmpeg] bad packet 7")});
    const QByteArray log = readAll(logs() + QStringLiteral("/quenlet.log"));
    QVERIFY(log.endsWith(" warning [ffmpeg] bad packet 7\n"));

    // Errors of the watched decoder are counted; quieter messages and other contexts are not.
    AVCodecContext *decoder = avcodec_alloc_context3(nullptr);
    // Ties the counter to this one context: of the three messages, only the error logged with
    // decoder counts. Watching nullptr afterwards detaches it before the context is freed.
    quenlet::audio::watchDecodeErrors(decoder);
    const int before = quenlet::audio::decodeErrorCount();
    av_log(decoder, AV_LOG_ERROR, "invalid frame\n");
    av_log(decoder, AV_LOG_WARNING, "just a warning\n");
    av_log(nullptr, AV_LOG_ERROR, "someone else\n");
    QCOMPARE(quenlet::audio::decodeErrorCount(), before + 1);
    quenlet::audio::watchDecodeErrors(nullptr);
    avcodec_free_context(&decoder);
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
