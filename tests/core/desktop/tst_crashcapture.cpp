// Crash capture: a child run that dies leaves one record; the next start rotates it.

#include "core/desktop/crashcapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <utime.h>

namespace {

// Passed as the header to installCrashHandler; the first line of a record must start with it and
// end with the executable's hex build id.
const QByteArray header = QByteArrayLiteral("Quenlet 9.9 \xC2\xB7 Test OS \xC2\xB7 x86_64");

// Returns an empty array when the file cannot be opened, so an absent file compares as empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// With daysBack above zero, sets both access and modification times that many days into the past,
// so age checks see an old file.
void writeFile(const QString &path, const QByteArray &bytes, int daysBack = 0)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (daysBack > 0) {
        const qint64 when = QDateTime::currentDateTime().addDays(-daysBack).toSecsSinceEpoch();
        utimbuf times{time_t(when), time_t(when)};
        QCOMPARE(utime(QFile::encodeName(path).constData(), &times), 0);
    }
}

// noinline keeps this frame on the stack, so a segv record's first frame is named after this
// executable; volatile keeps the store from being dropped.
[[gnu::noinline]] void writeThroughNull(volatile int *p)
{
    *p = 7;
}

// The child: installs the handler, then dies as asked.
int crashChild(const char *folder, const char *how)
{
    quenlet::desktop::installCrashHandler(QString::fromLocal8Bit(folder), header);
    if (std::strcmp(how, "abort") == 0)
        std::abort();
    if (std::strcmp(how, "segv") == 0)
        writeThroughNull(nullptr);
    // Two threads abort at nearly the same moment; the record must still hold only one header.
    if (std::strcmp(how, "two") == 0) {
        std::thread other([] { std::abort(); });
        std::abort();
    }
    // Any other how returns normally, which runChild reports as a failure.
    return 0;
}

} // namespace

class TestCrashCapture final : public QObject
{
    Q_OBJECT

private slots:
    void deathsLeaveOneRecord_data();
    void deathsLeaveOneRecord();
    void rotation();
    void previousCrash();
    void buildId();

private:
    QString runChild(const QString &folder, const QString &how);
};

QString TestCrashCapture::runChild(const QString &folder, const QString &how)
{
    QProcess child;
    // Starts this same executable in child mode; an empty result means it ended by a crash,
    // otherwise the text says what went wrong.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), folder, how});
    if (!child.waitForFinished(20000))
        return QStringLiteral("child did not end");
    if (child.exitStatus() != QProcess::CrashExit)
        return QStringLiteral("child ended normally");
    return {};
}

void TestCrashCapture::deathsLeaveOneRecord_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("what");
    QTest::addRow("abort") << "abort" << "closed by itself: abort";
    QTest::addRow("write through null") << "segv" << "closed by itself: signal SIGSEGV writing 0x0";
    QTest::addRow("two threads at once") << "two" << "closed by itself: abort";
}

void TestCrashCapture::deathsLeaveOneRecord()
{
    QFETCH(QString, how);
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const QString failure = runChild(logs, how);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Expected layout: header, cause, the stopped-thread line, then one "  name+0xoffset" frame
    // per line up to a blank line or the end.
    const QStringList lines = QString::fromUtf8(readAll(logs + QStringLiteral("/crash.txt"))).split(u'\n');
    QVERIFY(lines.size() > 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^Quenlet 9\\.9 · Test OS · x86_64 · exe [0-9a-f]+$"))
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), what);
    QCOMPARE(lines.at(2), QStringLiteral("the thread that stopped:"));
    const QRegularExpression frame(QStringLiteral("^  [^ ]+\\+0x[0-9a-f]+$"));
    int frames = 0;
    for (int i = 3; i < lines.size() && !lines.at(i).isEmpty(); ++i, ++frames)
        QVERIFY2(frame.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    QVERIFY(frames >= 1 && frames <= 64);
    // The frame where it stopped is named by its file.
    if (how == QLatin1String("segv"))
        QVERIFY2(lines.at(3).startsWith(QStringLiteral("  tst_crashcapture+0x")), qPrintable(lines.at(3)));
    // Only one record, and only one header line in it.
    QCOMPARE(QString::fromUtf8(readAll(logs + QStringLiteral("/crash.txt"))).count(QStringLiteral("Quenlet 9.9")), 1);
    // No temporary file may remain once the record is written.
    QVERIFY(!QFile::exists(logs + QStringLiteral("/crash.txt.tmp")));
}

void TestCrashCapture::rotation()
{
    QTemporaryDir dir;
    const QString logs = dir.path();
    writeFile(logs + QStringLiteral("/crash.previous.txt"), "older");
    writeFile(logs + QStringLiteral("/crash.txt"), "last crash");
    writeFile(logs + QStringLiteral("/crash.txt.tmp"), "half");
    quenlet::desktop::installCrashHandler(logs, header);
    // Installing the handler moves the last record over the previous one and deletes any leftover
    // temporary file.
    QCOMPARE(readAll(logs + QStringLiteral("/crash.previous.txt")), QByteArray("last crash"));
    QVERIFY(!QFile::exists(logs + QStringLiteral("/crash.txt")));
    QVERIFY(!QFile::exists(logs + QStringLiteral("/crash.txt.tmp")));

    // Without a new crash: an old previous record goes after 7 days, a newer one stays.
    writeFile(logs + QStringLiteral("/crash.previous.txt"), "three days", 3);
    quenlet::desktop::installCrashHandler(logs, header);
    QVERIFY(QFile::exists(logs + QStringLiteral("/crash.previous.txt")));
    writeFile(logs + QStringLiteral("/crash.previous.txt"), "eight days", 8);
    quenlet::desktop::installCrashHandler(logs, header);
    QVERIFY(!QFile::exists(logs + QStringLiteral("/crash.previous.txt")));
}

void TestCrashCapture::previousCrash()
{
    QTemporaryDir dir;
    const QString logs = dir.path();
    const QString previous = logs + QStringLiteral("/crash.previous.txt");
    // With 2 as the second argument, no file gives an empty string, a one-day-old record comes
    // back behind a "When: " line, a three-day-old one gives an empty string, and so does text
    // without stack frames.
    QCOMPARE(quenlet::desktop::readPreviousCrash(logs, 2), QString());
    const QByteArray record = "Quenlet\nclosed by itself: abort\nthe thread that stopped:\n  x+0x1\n";
    writeFile(previous, record, 1);
    const QString text = quenlet::desktop::readPreviousCrash(logs, 2);
    QVERIFY2(text.startsWith(QStringLiteral("When: ")), qPrintable(text));
    QVERIFY(text.endsWith(QString::fromUtf8(record)));
    writeFile(previous, record, 3);
    QCOMPARE(quenlet::desktop::readPreviousCrash(logs, 2), QString());
    writeFile(previous, "no stack here\n", 0);
    QCOMPARE(quenlet::desktop::readPreviousCrash(logs, 2), QString());
}

void TestCrashCapture::buildId()
{
    // The build always links with a GNU build id; the crash header carries it.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16,}$"))
                .match(QString::fromLatin1(quenlet::desktop::executableBuildId()))
                .hasMatch());
}

int main(int argc, char **argv)
{
    // Child mode is checked before QCoreApplication exists, so the crash child runs only the
    // handler install and its chosen death.
    if (argc == 4 && std::strcmp(argv[1], "--crash-child") == 0)
        return crashChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TestCrashCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashcapture.moc"
