/*
 * Serves scaled cover thumbnails to QML asynchronously. requestImageResponse turns the id into a
 * ThumbResponse and queues it on a low-priority pool owned by the application object. On a pool
 * thread, the response derives a cache file name from the cover's path, modification time, byte
 * size, side and suffix marks. It loads a stored thumbnail under that name when one decodes, and
 * otherwise decodes the cover scaled down and saves it. Every response shares two process-wide
 * values: the closing flag, raised once at quit, and the callback for covers that fail to decode.
 */
#include "pictures/thumbprovider.h"

#include "library/pictureroom.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRunnable>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quenlet {

namespace {

// Raised at quit and never lowered. Once it is up, no thumbnail is written, no new request is
// queued and no unreadable cover is reported.
std::atomic<bool> closing{false};
// Read on pool threads without a lock; setOnUnreadable replaces it.
std::function<void(const QString &)> onUnreadable;

constexpr int kDefaultSide = 256;
constexpr int kJpegQuality = 86;

int sideFor(const QSize &requested)
{
    const int s = std::max(requested.width(), requested.height());
    if (s <= 0)
        return kDefaultSide;
    // Takes the larger requested dimension, rounds it up to a multiple of 64 and holds it to
    // 64..1024: 200 x 150 gives 256, 1 gives 64 and 3000 gives 1024. An invalid or zero size gives
    // the default 256.
    return std::clamp((s + 63) / 64 * 64, 64, 1024);
}

// One request. It runs once on the pool, fills m_image or m_error, then announces finished. The
// engine reads the image through textureFactory afterwards, so a null image goes out when making
// failed or was cancelled.
class ThumbResponse : public QQuickImageResponse, public QRunnable
{
public:
    ThumbResponse(const QString &cover, const QString &folder, int side)
        : m_cover(cover)
        , m_folder(folder)
        , m_side(side)
    {
        // The engine deletes the response after finished.
        setAutoDelete(false);
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }
    // The flag is checked only before making starts. A cancel that arrives mid-make lets the work
    // finish, and finished is still announced.
    void cancel() override { m_cancelled.exchange(true); }

    void run() override
    {
        if (!m_cancelled.load())
            make();
        // Announced on the response's own thread, so a listener that connects right after the
        // request never misses it.
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

    // Used when no pool will run the response. As in run, finished is queued so it arrives after
    // the caller has connected.
    void refuse(const QString &why)
    {
        m_error = why;
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

private:
    void make();
    bool loadStored(const QString &base);
    void store(const QString &base);

    QString m_cover;
    QString m_folder;
    QString m_error;
    int m_side;
    std::atomic<bool> m_cancelled{false};
    QImage m_image;
};

bool ThumbResponse::loadStored(const QString &base)
{
    // The JPEG name is tried first. A file that no longer decodes is deleted and the next suffix
    // is tried; when none loads, the caller makes the thumbnail anew.
    for (const char *suffix : {".jpg", ".png"}) {
        const QString file = base + QLatin1String(suffix);
        if (!QFileInfo::exists(file))
            continue;
        QImage image(file);
        if (!image.isNull()) {
            m_image = image;
            return true;
        }
        // A thumbnail that no longer loads is made again.
        QFile::remove(file);
    }
    return false;
}

void ThumbResponse::store(const QString &base)
{
    // Nothing is stored while quitting or when the room check for the thumbnail folder fails, but
    // the image already made is still handed out.
    if (closing.load() || !art::roomForPictures(m_folder))
        return;
    if (!QDir().mkpath(m_folder))
        return;
    // A picture with alpha goes to PNG and anything else to JPEG at quality 86. QSaveFile replaces
    // the target only on commit, so a failed save leaves no partial file under the cache name.
    const bool alpha = m_image.hasAlphaChannel();
    QSaveFile file(base + (alpha ? QStringLiteral(".png") : QStringLiteral(".jpg")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    const bool written = alpha ? m_image.save(&file, "PNG") : m_image.save(&file, "JPG", kJpegQuality);
    if (written)
        file.commit();
    else
        file.cancelWriting();
}

void ThumbResponse::make()
{
    const QUrl url(m_cover, QUrl::TolerantMode);
    // A file URL gives its local path. Anything else is taken as a path as it stands.
    const QString path = url.isLocalFile() ? url.toLocalFile() : m_cover;
    const QFileInfo info(path);
    if (!info.isFile()) {
        m_error = QStringLiteral("no such cover");
        return;
    }

    const QString suffix = info.suffix().toLower();
    // A change to the cover's time or size gives a new name, so a replaced cover never gets an old
    // thumbnail.
    QString key = path + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch()) +
                  QLatin1Char('|') + QString::number(info.size());
    // The side enters the key only when it differs from the default, so default-size names carry
    // no side part. Changing any part of the key makes every stored thumbnail miss once.
    if (m_side != kDefaultSide)
        key += QLatin1Char('|') + QString::number(m_side);
    static const QStringList mayHaveAlpha{QStringLiteral("png"), QStringLiteral("webp"), QStringLiteral("gif"),
                                          QStringLiteral("tif"), QStringLiteral("tiff")};
    // These marks depend only on the file suffix, so the same picture under another suffix is
    // cached under another name.
    if (mayHaveAlpha.contains(suffix))
        key += QStringLiteral("|a");
    if (suffix != QLatin1String("png") && suffix != QLatin1String("gif"))
        key += QStringLiteral("|o");
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    const QString base = m_folder + QLatin1Char('/') + name;
    if (loadStored(base))
        return;

    QImageReader reader(path);
    // Orientation metadata is not applied; the pixels are decoded as stored.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        const double shorter = std::min(size.width(), size.height());
        const double longer = std::max(size.width(), size.height());
        // The shorter side is brought to the side, and the longer side may reach twice it. For
        // 3000 x 1000 at side 256, min(0.256, 0.171) = 0.171 gives 512 x 171; 1000 x 1000 gives
        // 256 x 256.
        const double factor = std::min(m_side / shorter, 2.0 * m_side / longer);
        // Decoded small inside the reader; a small picture is never enlarged.
        if (factor < 1.0) {
            // Each dimension is kept at 1 pixel or more, so a very thin picture never scales to
            // zero.
            reader.setScaledSize(QSize(std::max(1L, std::lround(size.width() * factor)),
                                       std::max(1L, std::lround(size.height() * factor))));
        }
    }
    m_image = reader.read();
    if (m_image.isNull()) {
        m_error = reader.errorString();
        // Nothing is stored for a failed decode, so the next request tries the cover again.
        if (onUnreadable && !closing.load())
            onUnreadable(path);
        return;
    }
    store(base);
}

} // namespace

ThumbProvider::ThumbProvider(const QString &thumbFolder)
    : m_folder(thumbFolder)
    , m_pool(new QThreadPool(QCoreApplication::instance()))
{
    // Leaves one core free and runs at most four threads: eight ideal threads give 4, two give 1
    // and one gives 1.
    m_pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 4));
    m_pool->setThreadPriority(QThread::LowPriority);
    QThreadPool *pool = m_pool;
    // The pool is the connection's context, so the handler is dropped if the pool is destroyed
    // first.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, pool, [pool] {
        closing.store(true);
        // The window is closing: requests not yet started never run.
        pool->clear();
        pool->waitForDone();
    });
}

ThumbProvider::~ThumbProvider() = default;

QQuickImageResponse *ThumbProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ThumbResponse(QUrl::fromPercentEncoding(id.toUtf8()), m_folder, sideFor(requestedSize));
    // The QPointer is null once the pool is gone. Then, as while quitting, the response is refused
    // so that it still finishes.
    if (m_pool && !closing.load())
        m_pool->start(response, 0);
    else
        response->refuse(QStringLiteral("closing"));
    return response;
}

void ThumbProvider::setOnUnreadable(std::function<void(const QString &path)> callback)
{
    // Replaces the one callback shared by every provider and response in the process.
    onUnreadable = std::move(callback);
}

} // namespace quenlet
