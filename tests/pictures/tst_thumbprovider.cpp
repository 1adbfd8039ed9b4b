// The thumbnail provider over real picture files: the side steps, the file names, the sizes it
// decodes at, the stored format, reuse of a stored thumbnail, undecodable covers and quitting.

#include "core/settings.h"
#include "pictures/thumbprovider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <mutex>

using namespace quenlet;

namespace {

// Turns a UTF-8 literal into a QString; every path, suffix and expected error text below goes
// through it.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// What one request gives back: the image from the texture factory, or a null image, together with
// the response's error string, which stays empty on success.
struct Answer {
    QImage image;
    QString error;
};

// Percent-encodes the cover so that slashes, spaces and the colon of a file URL all reach the
// provider as one image id. If finished has not been seen yet, it waits up to 20 000 ms, and a
// timeout becomes the error "timed out" with a null image.
Answer ask(ThumbProvider &provider, const QString &cover, QSize size)
{
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(cover));
    // The test owns the response, so it is deleted on every return, the timeout included.
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (finished.isEmpty() && !finished.wait(20000))
        return {QImage(), s("timed out")};
    Answer out;
    out.error = response->errorString();
    // The caller owns the factory; a failed response gives none, and the image then stays null.
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    if (factory)
        out.image = factory->image();
    return out;
}

// The thumbnail's expected base name for a cover path and a key tail ("|320|o").
QString nameFor(const QString &path, const QString &tail)
{
    // Key: path, then '|', then the modification time in ms, then '|', then the byte size, then
    // the tail. Its SHA-1 in hex is the file's base name, so changing the time or the size changes
    // the name.
    const QFileInfo info(path);
    const QString key = path + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch()) +
                        QLatin1Char('|') + QString::number(info.size()) + tail;
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Paints the top-left quarter yellow over the fill so the picture is not one flat colour. Returns
// the path when the save worked and an empty string when it failed, which callers check with
// isEmpty.
QString writePicture(const QString &path, QSize size, QImage::Format format = QImage::Format_RGB32,
                     QColor fill = Qt::darkCyan)
{
    QImage image(size, format);
    image.fill(fill);
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::yellow);
    return image.save(path) ? path : QString();
}

// Paths handed to the unreadable-cover callback; the callback and the checks in failures both hold
// reportedLock while touching the list.
std::mutex reportedLock;
QStringList reported;

} // namespace

class TestThumbProvider : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Thumbnail folder inside the temporary directory; init deletes it before every test, and the
    // later asks expect the provider to write into it again.
    QString m_thumbs;
    // A 3000x3000 square JPEG shared by several tests, large enough to exceed every requested
    // side.
    QString m_big;
    std::unique_ptr<ThumbProvider> m_provider;

    // File names only, sorted, so a list compares equal to a single expected name.
    QStringList thumbFiles() const { return QDir(m_thumbs).entryList(QDir::Files, QDir::Name); }
    void clearThumbs() { QDir(m_thumbs).removeRecursively(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Data and config paths point into the temporary directory before the provider exists, so
        // anything written through them stays inside it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(s("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(s("config"))));
        m_thumbs = m_dir.filePath(s("thumbs"));
        m_big = writePicture(m_dir.filePath(s("big.jpg")), QSize(3000, 3000));
        QVERIFY(!m_big.isEmpty());
        // One provider serves the whole run; quittingRefusesNewRequests relies on that same
        // instance outliving the quit.
        m_provider = std::make_unique<ThumbProvider>(m_thumbs);
        // The callback is set once through a static setter and appends each unreadable path under
        // the lock.
        ThumbProvider::setOnUnreadable([](const QString &path) {
            std::lock_guard guard(reportedLock);
            reported.append(path);
        });
    }

    void init() { clearThumbs(); }

    // The larger requested dimension is rounded up to a step (65 → 128, 300 → 320) and capped at
    // 1024 (2000 → 1024). An empty or negative size falls back to 256.
    void sideSteps_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<int>("side");
        QTest::addRow("no size") << QSize(0, 0) << 256;
        QTest::addRow("invalid size") << QSize(-1, -1) << 256;
        QTest::addRow("1") << QSize(1, 1) << 64;
        QTest::addRow("64") << QSize(64, 10) << 64;
        QTest::addRow("65") << QSize(10, 65) << 128;
        QTest::addRow("300x200") << QSize(300, 200) << 320;
        QTest::addRow("1000") << QSize(1000, 1000) << 1024;
        QTest::addRow("2000") << QSize(2000, 0) << 1024;
    }

    void sideSteps()
    {
        QFETCH(QSize, asked);
        QFETCH(int, side);
        // m_big is square, so the expected thumbnail is square too.
        const Answer a = ask(*m_provider, m_big, asked);
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        QCOMPARE(a.image.size(), QSize(side, side));
        // The side stands in the key only when it is not the default, before the suffix mark.
        const QString tail = side == 256 ? s("|o") : QStringLiteral("|%1|o").arg(side);
        QCOMPARE(thumbFiles(), QStringList{nameFor(m_big, tail) + s(".jpg")});
    }

    void storedThumbnailIsReused()
    {
        // 256 is the default side, so the stored name uses the tail "|o" with no side in it.
        QVERIFY(ask(*m_provider, m_big, QSize(256, 256)).error.isEmpty());
        const QString stored = m_thumbs + QLatin1Char('/') + nameFor(m_big, s("|o")) + s(".jpg");
        QVERIFY(QFileInfo::exists(stored));
        // Put a marker in its place: a second request must read the file, not the cover.
        QVERIFY(QImage(7, 5, QImage::Format_RGB32).save(stored, "JPG"));
        // The 7x5 marker comes back unscaled, so the stored file is returned as it stands instead
        // of decoding the 3000x3000 cover.
        QCOMPARE(ask(*m_provider, m_big, QSize(256, 256)).image.size(), QSize(7, 5));
        // The same cover as a file URL shares the thumbnail.
        QCOMPARE(ask(*m_provider, QUrl::fromLocalFile(m_big).toString(), QSize(200, 100)).image.size(),
                 QSize(7, 5));
        // A thumbnail that no longer loads is deleted and made again.
        QFile broken(stored);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a picture");
        broken.close();
        // After the file is overwritten with text, the request again yields 256x256, and the
        // stored file below decodes once more.
        QCOMPARE(ask(*m_provider, m_big, QSize(256, 256)).image.size(), QSize(256, 256));
        QVERIFY(!QImage(stored).isNull());
    }

    // Sizes at the default side 256. The shorter side becomes 256 (1024x768 → 341x256) unless the
    // longer side would then pass 512, in which case the longer side is held at 512 (4000x1000 →
    // 512x128). Small pictures are not enlarged, and a side never goes below 1 (3000x2 → 512x1).
    void decodedSizes_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("want");
        QTest::addRow("wide") << QSize(4000, 1000) << QSize(512, 128);
        QTest::addRow("tall") << QSize(300, 1200) << QSize(128, 512);
        QTest::addRow("shorter side decides") << QSize(1024, 768) << QSize(341, 256);
        QTest::addRow("already small") << QSize(200, 200) << QSize(200, 200);
        QTest::addRow("thin strip") << QSize(3000, 2) << QSize(512, 1);
    }

    void decodedSizes()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, want);
        const QString path = writePicture(
            m_dir.filePath(QStringLiteral("p%1x%2.jpg").arg(picture.width()).arg(picture.height())), picture);
        QVERIFY(!path.isEmpty());
        QCOMPARE(ask(*m_provider, path, QSize()).image.size(), want);
    }

    // Only the PNG with translucent pixels is expected to be stored as .png; the opaque PNG and
    // both JPEG files are stored as .jpg. The key tails differ per case: the .webp-named JPEG gets
    // "|a|o", while the .jpeg file gets "|o".
    void storedFormat_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("stored");
        QTest::addRow("png with transparency") << s("clear.png") << int(QImage::Format_ARGB32) << s("|a") << s(".png");
        QTest::addRow("opaque png") << s("solid.png") << int(QImage::Format_RGB32) << s("|a") << s(".jpg");
        QTest::addRow("webp-named jpeg") << s("odd.webp") << int(QImage::Format_RGB32) << s("|a|o") << s(".jpg");
        QTest::addRow("jpeg") << s("plain.jpeg") << int(QImage::Format_RGB32) << s("|o") << s(".jpg");
    }

    void storedFormat()
    {
        QFETCH(QString, file);
        QFETCH(int, format);
        QFETCH(QString, tail);
        QFETCH(QString, stored);
        const QString path = m_dir.filePath(file);
        // 600x600 exceeds the default side, so the answer is 256x256 in every case.
        QImage image(QSize(600, 600), QImage::Format(format));
        // Alpha 60 makes every pixel translucent in the ARGB case; the other cases are fully
        // opaque red.
        image.fill(format == QImage::Format_ARGB32 ? QColor(0, 0, 255, 60) : QColor(Qt::red));
        // The format comes from the content, not the name.
        QVERIFY(image.save(path, file.endsWith(s(".png")) ? "PNG" : "JPG"));
        const Answer a = ask(*m_provider, path, QSize());
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        QCOMPARE(a.image.size(), QSize(256, 256));
        QCOMPARE(thumbFiles(), QStringList{nameFor(path, tail) + stored});
    }

    void changedCoverGetsNewThumbnail()
    {
        const QString path = writePicture(m_dir.filePath(s("changing.jpg")), QSize(400, 400));
        QVERIFY(ask(*m_provider, path, QSize()).error.isEmpty());
        const QStringList before = thumbFiles();
        QCOMPARE(before.size(), 1);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Setting the modification time an hour back changes the time part of the key, so the next
        // request misses the old name.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        f.close();
        QVERIFY(ask(*m_provider, path, QSize()).error.isEmpty());
        const QStringList after = thumbFiles();
        QCOMPARE(after.size(), 2); // the old one stays for the sweep
        // The first thumbnail is still on disk next to the new one.
        QVERIFY(after.contains(before.first()));
    }

    // Clears paths left by earlier tests, so only this test's reports are compared.
    void failures()
    {
        {
            std::lock_guard guard(reportedLock);
            reported.clear();
        }
        // A missing file, a directory and a remote URL all answer "no such cover", and none of
        // them reaches the unreadable callback.
        QCOMPARE(ask(*m_provider, m_dir.filePath(s("missing.jpg")), QSize()).error, s("no such cover"));
        QCOMPARE(ask(*m_provider, m_dir.path(), QSize()).error, s("no such cover"));
        QCOMPARE(ask(*m_provider, s("https://example.org/a.jpg"), QSize()).error, s("no such cover"));

        // The space in the name checks that a file URL with an escaped space is decoded back to
        // the local path.
        const QString junk = m_dir.filePath(s("junk cover.jpg"));
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(500, '\x01'));
        f.close();
        const Answer a = ask(*m_provider, QUrl::fromLocalFile(junk).toString(), QSize());
        QVERIFY(!a.error.isEmpty());
        QVERIFY(a.image.isNull());
        {
            std::lock_guard guard(reportedLock);
            // Only the undecodable file is reported, and as its local path, even though it was
            // asked for as a file URL.
            QCOMPARE(reported, QStringList{junk});
        }
        QVERIFY(thumbFiles().isEmpty());
    }

    // Last: quitting is for the rest of the process.
    void quittingRefusesNewRequests()
    {
        // The queued quit makes exec return as soon as the loop runs; from then on the provider
        // answers "closing" and writes nothing.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QGuiApplication::exec();
        const Answer a = ask(*m_provider, m_big, QSize());
        QCOMPARE(a.error, s("closing"));
        QVERIFY(a.image.isNull());
        QVERIFY(thumbFiles().isEmpty());
    }
};

QTEST_MAIN(TestThumbProvider)
#include "tst_thumbprovider.moc"
