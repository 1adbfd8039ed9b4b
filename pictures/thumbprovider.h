#pragma once

// The "thumb" image provider: "image://thumb/" and a percent-encoded cover address (a file URL or
// a plain path) gives a scaled copy of the cover at the size the Image asks for. Thumbnails are
// made on the provider's own low-priority pool in the order asked and kept as files in the
// thumbnail folder, named by a hash of the cover's path, time, size and the side, so the next
// request reads one small file. A cover that cannot be decoded is reported through a process-wide
// callback.

#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace quenlet {

class ThumbProvider : public QQuickAsyncImageProvider
{
public:
    // The pool's parent is the application object; quitting drops the queued requests and waits
    // for the running ones.
    explicit ThumbProvider(const QString &thumbFolder);
    ~ThumbProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // Called on a pool thread with the local path of a cover that does not decode. Set once at
    // start-up, before the window is loaded.
    static void setOnUnreadable(std::function<void(const QString &path)> callback);

private:
    QString m_folder;
    QPointer<QThreadPool> m_pool;
};

} // namespace quenlet
